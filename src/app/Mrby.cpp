// The program: the wizard, or with "-x" as the first argument the unattended run, which needs no
// display and so never creates a widget application.

#include "shell/Unattended.h"
#include "shell/gui/Application.h"
#include "shell/gui/MainForm.h"

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-x") == 0)
        return mrby::RunUnattendedMain(argc, argv); // makes a window-less application object itself
    mrby::Application app(argc, argv);
    mrby::TMainForm form;
    form.show();
    return app.exec();
}
