#include "platform/MailHandoff.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QProcess>
#include <QStandardPaths>

namespace mrby {

MailHandoffResult HandMailToMailProgram(const MailMessage& message) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) return MailHandoffResult::NoMailProgram;

    QStringList arguments;
    arguments << QStringLiteral("--utf8") << QStringLiteral("--subject") << message.subject
              << QStringLiteral("--body") << message.body;
    for (const QString& file : message.attachments)
        arguments << QStringLiteral("--attach") << file;
    // Addresses after the options; "--" would be taken as an address, so none may start with "-".
    for (const QString& to : message.to) {
        if (to.startsWith(QLatin1Char('-')))
            throw Error(QStringLiteral("\"%1\" is not an e-mail address.").arg(to));
        arguments << to;
    }

    // xdg-email returns once the mail program has the message; a mail program that runs in its
    // place is left running on its own.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start();
    if (!process->waitForStarted(10000)) {
        const QString error = process->errorString();
        delete process;
        throw Error(QStringLiteral("The mail program could not be started: %1.").arg(error));
    }
    if (!process->waitForFinished(10000)) return MailHandoffResult::Handed;
    const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    const QString output = text::fromAnsi(process->readAll()).trimmed();
    process->deleteLater();
    switch (code) {
    case 0:
        return MailHandoffResult::Handed;
    case 3: // "a required tool could not be found": no mail program is set up
        return MailHandoffResult::NoMailProgram;
    default:
        throw Error(QStringLiteral("The mail program did not take the message (xdg-email ended with %1)%2")
                        .arg(code)
                        .arg(output.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + output));
    }
}

} // namespace mrby
