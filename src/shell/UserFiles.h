#pragma once

// The user data folder with its settings and log files, and the program's name and version.

#include "platform/ProgramVersion.h" // AppName

#include <QString>

namespace mrby {

class LogFile;
class Settings;

// The folder named by AppName inside "Brisel" inside the user's roaming application-data folder
// (on POSIX the XDG config home: ~/.config/Brisel/Marrowby).
QString UserDataFolder();

// Creates `folder` with all missing parents, points the log at "error.log" in it (reading an existing
// one back, saving after every addition) and the settings at "config.xml". A settings file that had
// to be set aside because it was damaged is noted in "error64.log". Throws FileError when the folder
// cannot be created.
void SetUpUserFiles(const QString& folder, LogFile& log, Settings& settings);

// "major.minor.release" of the running program; empty when the build carries no version.
QString GetProgramVersion();

} // namespace mrby
