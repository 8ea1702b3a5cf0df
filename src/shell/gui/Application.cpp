/*
 * Names the application and delivers each event inside guarded, so a handler's exception never
 * reaches Qt's loop.
 */
#include "shell/gui/Application.h"

#include "shell/UserFiles.h"
#include "shell/gui/Guarded.h"

namespace mrby {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(AppName);
    setOrganizationName(QStringLiteral("Brisel"));
    setApplicationVersion(QStringLiteral(MRBY_VERSION));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Stays false if delivery threw, so that event counts as unhandled.
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace mrby
