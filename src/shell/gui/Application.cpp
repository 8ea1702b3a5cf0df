#include "shell/gui/Application.h"

#include "shell/gui/ShellBridge.h"

namespace mrby {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Marrowby"));
    setOrganizationName(QStringLiteral("Brisel"));
    setApplicationVersion(QStringLiteral(MRBY_VERSION));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    gui::guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace mrby
