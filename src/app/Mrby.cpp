// The program: the wizard, or with "-x" as the first argument the unattended run, which needs no
// display and so never creates a widget application.

#include "shell/gui/Application.h"
#include "shell/gui/MainForm.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace {
int RunUnattendedMain(const QStringList&) {
    std::fputs("The unattended run is not available in this build.\n", stderr);
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-x") == 0) {
        QCoreApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Marrowby"));
        return RunUnattendedMain(app.arguments());
    }
    mrby::Application app(argc, argv);
    mrby::TMainForm form;
    form.show();
    return app.exec();
}
