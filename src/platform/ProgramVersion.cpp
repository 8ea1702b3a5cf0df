#include "platform/ProgramVersion.h"

namespace mrby {

QString FormatFileVersion(const FileVersion& version) {
    return QStringLiteral("%1.%2.%3")
        .arg(version.mostSignificant >> 16)
        .arg(version.mostSignificant & 0xFFFF)
        .arg(version.leastSignificant >> 16);
}

std::optional<FileVersion> ProgramFileVersion() {
#if defined(MRBY_VERSION_MAJOR) && defined(MRBY_VERSION_MINOR) && defined(MRBY_VERSION_PATCH)
    // POSIX executables carry no version resource; the build's numbers stand in for it.
    return FileVersion{(quint32(MRBY_VERSION_MAJOR) << 16) | quint32(MRBY_VERSION_MINOR),
                       quint32(MRBY_VERSION_PATCH) << 16};
#else
    return std::nullopt;
#endif
}

} // namespace mrby
