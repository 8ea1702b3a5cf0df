/*
 * Finds the program's standard folders through Qt and the environment, and falls back wherever the
 * first answer can be empty.
 */
#include "platform/StandardFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace mrby {

QString RoamingAppDataFolder() {
#ifdef Q_OS_WIN
    return QDir::cleanPath(qEnvironmentVariable("APPDATA"));
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // When the platform reports no desktop, the answer is empty and the home folder is used
    // instead.
    return desktop.isEmpty() ? QDir::homePath() : desktop;
}

QString TempFolder() {
    return QDir::tempPath();
}

QString ProgramFolder() {
    // applicationDirPath needs the application object; without it Linux reads /proc/self/exe, and
    // any other case falls back to the working folder.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    // Before the application object exists (start-up, tools) the kernel still knows.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty()) return QFileInfo(self).absolutePath();
#endif
    return QDir::currentPath();
}

} // namespace mrby
