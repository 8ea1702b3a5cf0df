/*
 * Prepares the per-user data folder and reports the running program's version. The folder is
 * created with its parents, then the error log and the settings file inside it are attached. A
 * failure to attach either is recorded in the log rather than ending the program, so the program
 * can still start without them.
 */
#include "shell/UserFiles.h"

#include "platform/Errors.h"
#include "platform/ProgramVersion.h"
#include "platform/StandardFolders.h"
#include "shell/Logs.h"
#include "shell/Settings.h"

#include <QDir>

namespace mrby {

QString UserDataFolder() {
    return QDir(RoamingAppDataFolder()).filePath(QStringLiteral("Brisel/") + AppName);
}

void SetUpUserFiles(const QString& folder, LogFile& log, Settings& settings) {
    // mkpath also succeeds when the folder already exists; only a failure to create it is fatal.
    if (!QDir().mkpath(folder))
        throw FileError(
            QStringLiteral("Cannot create the folder \"%1\".").arg(QDir::toNativeSeparators(folder)));
    const QDir dir(folder);
    // A log or settings file that cannot be read must not stop the program: it starts without it,
    // and the error is noted.
    try {
        log.setFileName(dir.filePath(QStringLiteral("error.log")));
    } catch (const Error& e) {
        aAppEventsException(e);
    }
    log.setAutoSave(true);
    try {
        settings.setFileName(dir.filePath(QStringLiteral("config.xml")));
        // A non-empty set-aside name means the settings file was renamed while it was loaded; that
        // is recorded, not thrown.
        if (!settings.setAsideFileName().isEmpty())
            aAppEventsException(
                QStringLiteral("The settings file \"%1\" was damaged; it was renamed to \"%2\" "
                               "and the settings start from their defaults.")
                    .arg(QDir::toNativeSeparators(settings.fileName()),
                         QDir::toNativeSeparators(settings.setAsideFileName())));
    } catch (const Error& e) {
        aAppEventsException(e);
    }
}

QString GetProgramVersion() {
    const auto version = ProgramFileVersion();
    return version ? FormatFileVersion(*version) : QString();
}

} // namespace mrby
