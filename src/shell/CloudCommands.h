#pragma once

// The "from" and "to" commands of mrby-cloud: the two transfers run by the same runners as the
// wizard's Finish, with the values pages 3 and 4 take given as options.
//
//   from [--group NAME] [--folder PATH] [--duplicates 0|1|2] [--store FILE]
//   to   [--group NAME] [--folder PATH] [--from YYYY-MM-DD --to YYYY-MM-DD | --filter TEXT] [--store FILE]
//
// The group is an entry of the group list as page 3 shows it (default: its first entry); the folder a
// path such as "\\Personal Folders\Contacts" (forward slashes too; default: the folder stored by the
// wizard). The result text is printed as plain text; every contact that did not arrive is named on
// standard error.

#include <QString>
#include <QStringList>

#include <functional>

namespace mrby {

class IGoogleContacts;
class TCDAddressbook;
class Settings;

struct CloudCommandContext {
    bool isGoogle = true;
    IGoogleContacts* google = nullptr; // signed in
    TCDAddressbook* icloud = nullptr;  // signed in, contacts loaded
    // The group list as page 3 shows it, and for Google the group ID of each entry.
    QStringList groupEntries;
    QStringList groupIDs;
    QString userEmail;
    // The stored wizard values (the folder); may be null.
    Settings* settings = nullptr;
    // The store used without --store.
    QString defaultStorePath;
    std::function<void(const QString&)> out; // a line of the result
    std::function<void(const QString&)> err; // a message, a contact that did not arrive
};

// Runs "from" (fromCloud) or "to" with the options that follow the command. Returns the exit status:
// 0 done, 1 failed, 2 wrong usage, 3 done but some contacts did not arrive.
int RunCloudTransferCommand(bool fromCloud, const QStringList& options, const CloudCommandContext& context);

// The result text of a run without its markup: paragraphs become lines, entities their characters.
QString PlainResultText(const QString& html);

} // namespace mrby
