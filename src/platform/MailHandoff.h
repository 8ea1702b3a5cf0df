#pragma once

// Hands a prepared e-mail to the desktop's mail program, which shows it for the user to complete and
// send.

#include <QString>
#include <QStringList>

namespace mrby {

struct MailMessage {
    QStringList to;
    QString subject;
    QString body;
    QStringList attachments; // full paths of files that exist
};

enum class MailHandoffResult {
    Handed,        // the mail program has the message
    NoMailProgram, // the desktop has no mail program to hand it to
};

// On POSIX through xdg-email, each part as its own argument (never a shell string). Throws Error when
// the mail program was found but refused the message (for instance an attachment vanished).
MailHandoffResult HandMailToMailProgram(const MailMessage& message);

} // namespace mrby
