#pragma once

// The error report: the logs and the settings file mailed to the maker's support through the user's
// own mail program, where the user describes the problem and sends it.

#include "platform/MailHandoff.h"

#include <QString>

namespace mrby {

// Subject "<AppName> <version> support request", the fixed body with the system's and the contact
// store's versions, and as attachments, in this order and each only when it exists: the log file
// ("error.log"), the settings file ("config.xml") and the log's name with ".log" turned into "64.log"
// ("error64.log").
MailMessage BuildErrorReport(const QString& supportAddress, const QString& programVersion,
                             const QString& officeVersion, const QString& logFileName,
                             const QString& settingsFileName);

// Hands the report to the mail program. Returns an empty text when it did; when the desktop has no
// mail program, the text to show the user, which says where the three files are. Other failures
// throw Error.
QString SendErrorReport(const QString& supportAddress, const QString& programVersion,
                        const QString& officeVersion, const QString& logFileName,
                        const QString& settingsFileName);

} // namespace mrby
