#pragma once

// The name and the version of the running program, as its build states it.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace mrby {

// The program's name: window titles, message boxes, the user data folder, the result texts.
inline const QString AppName = QStringLiteral("Marrowby");

// A fixed file version: four 16-bit numbers, major and minor in the most significant half, release
// and build in the least significant half.
struct FileVersion {
    quint32 mostSignificant = 0;
    quint32 leastSignificant = 0;
};

// "major.minor.release" of a fixed file version; the build number is not shown.
QString FormatFileVersion(const FileVersion& version);

// The running program's version; empty when the build carries none.
std::optional<FileVersion> ProgramFileVersion();

} // namespace mrby
