#pragma once

// The folders the program keeps its files in, found the way the desktop expects.

#include <QString>

namespace mrby {

// The per-user settings folder that roams with the user: %APPDATA% on Windows, the XDG config home
// ($XDG_CONFIG_HOME, else ~/.config) on POSIX.
QString RoamingAppDataFolder();
// The user's desktop, where the file dialogs start.
QString DesktopFolder();
// The folder for the work files of a task.
QString TempFolder();
// The folder of the running program's own file.
QString ProgramFolder();

} // namespace mrby
