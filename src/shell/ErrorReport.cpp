/*
 * Assembles the support mail, with the log and settings files attached, and hands it to the
 * desktop's mail program. SendErrorReport builds the message with BuildErrorReport. Only when the
 * handoff does not report Handed does it return a text instead, naming the three files and their
 * folder.
 */
#include "shell/ErrorReport.h"

#include "shell/UserFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace mrby {

namespace {

// "error.log" -> "error64.log". Only the file's own name changes: a folder whose name holds ".log"
// must not send the report looking for a file that was never there.
QString sixtyFourLogName(const QString& logFileName) {
    // The replacement runs on the bare file name and the folder is then put back, so
    // "/home/u/logs.log/error.log" gives "/home/u/logs.log/error64.log".
    const QFileInfo info(logFileName);
    QString name = info.fileName();
    name.replace(QStringLiteral(".log"), QStringLiteral("64.log"));
    return info.dir().filePath(name);
}

} // namespace

MailMessage BuildErrorReport(const QString& supportAddress, const QString& programVersion,
                             const QString& officeVersion, const QString& logFileName,
                             const QString& settingsFileName) {
    MailMessage mail;
    mail.to << supportAddress;
    mail.subject = AppName + QLatin1Char(' ') + programVersion + QStringLiteral(" support request");
    mail.body = QStringLiteral("Please describe your problem here.\r\n\r\nWindows version: ") +
                QSysInfo::prettyProductName() + QStringLiteral("\r\n") + QStringLiteral("Office version: ") +
                officeVersion + QStringLiteral(" 64-bit");
    // Attached in the order log, settings, 64 log, each only if it exists as a regular file. Empty
    // names are skipped, and the paths are made absolute.
    for (const QString& file : {logFileName, settingsFileName, sixtyFourLogName(logFileName)})
        if (!file.isEmpty() && QFileInfo(file).isFile())
            mail.attachments << QFileInfo(file).absoluteFilePath();
    return mail;
}

QString SendErrorReport(const QString& supportAddress, const QString& programVersion,
                        const QString& officeVersion, const QString& logFileName,
                        const QString& settingsFileName) {
    const MailMessage mail =
        BuildErrorReport(supportAddress, programVersion, officeVersion, logFileName, settingsFileName);
    // Any result other than Handed, not only a missing mail program, leads to the fallback text.
    if (HandMailToMailProgram(mail) == MailHandoffResult::Handed) return {};
    // The text gives only the files' own names, with the log's folder as the place of all three.
    const QString folder = QDir::toNativeSeparators(QFileInfo(logFileName).absolutePath());
    return QStringLiteral("No e-mail program was found to send the error report.\n\n"
                          "Please send the files \"%1\", \"%2\" and \"%3\" from the folder \"%4\" to %5 "
                          "with a description of your problem.")
        .arg(QFileInfo(logFileName).fileName(), QFileInfo(settingsFileName).fileName(),
             QFileInfo(sixtyFourLogName(logFileName)).fileName(), folder, supportAddress);
}

} // namespace mrby
