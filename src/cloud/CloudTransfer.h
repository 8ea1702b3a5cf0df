#pragma once

// The two cloud tasks of the wizard: the contacts of a Google group, or of an iCloud address book or
// group, into a contacts folder of the store; and the contacts of a folder into a Google group or an
// iCloud address book and group. Both run without a toolkit and talk only to their TaskHost, so the
// wizard's Finish, the command line and the tests run the same code.

#include <QStringList> // TaskHost.h needs it before itself

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

#include <QString>
#include <functional>

namespace mrby {

class IRDOSession;
class IGoogleContacts;
class TCDAddressbook;

// The wizard's values that a cloud transfer reads besides those of every task: Edit1 (the folder as
// shown, for the result text), ComboBox1 (the chosen group as shown), ImportOptions, the date filter
// (TimeLimitCheckBox, FromDate, ToDate, SFilter) and the folder (FolderPathArgument, or FolderEntryID
// and FolderStoreID).
struct CloudTaskInputs : TaskInputs {
    CloudTaskInputs() = default;
    explicit CloudTaskInputs(const TaskInputs& common) : TaskInputs(common) {}

    bool IsGoogle = true;
    // The selected entry of the group list; -1 when none is.
    int GroupIndex = -1;
    // Google: the group IDs, one per entry of the group list, in its order.
    QStringList GroupIDs;
    // Google: the signed-in account's e-mail address, the owner in group links.
    QString UserEmail;
};

// What the transfers work on. Only the account the inputs name needs to be there.
struct CloudServices {
    IRDOSession* session = nullptr;
    // Signed in.
    IGoogleContacts* google = nullptr;
    // Signed in, its contacts loaded.
    TCDAddressbook* icloud = nullptr;
    // Told one line for every contact that did not arrive or arrived without something, with the
    // reason.
    std::function<void(const QString&)> log;
};

struct CloudTaskResult {
    // False when the contacts folder could not be opened: the host was told, nothing else ran.
    bool folderOpened = false;
    // The number in the result text: contacts imported; or items exported (contacts and others).
    int count = 0;
    // Contacts the service refused (Google), not counted in `count`.
    int refused = 0;
    // A line for every contact that did not arrive, with the reason.
    QStringList failures;
    // A line for every contact that arrived without something (a picture that could not be read, a
    // group it could not be added to).
    QStringList warnings;
};

// The message shown when the contacts folder cannot be opened (the import's own).
QString CloudFolderUnavailableMessage();

// Every contact of the chosen Google group (GroupIDs at GroupIndex), or every card of the iCloud
// address book that the group card named ComboBox1 lists (all cards when no group card has that
// name), becomes a new contact of the folder; duplicates are handled by ImportOptions as the import
// does. A contact that cannot be read or stored is skipped, named in `failures` and not counted. A
// failure to list the Google group ends the run after the closing steps and is passed on.
CloudTaskResult TransferFromCloud(const CloudTaskInputs& inputs, TaskHost& host,
                                  const CloudServices& services);

// Every contact of the folder (only those of the date filter when TimeLimitCheckBox is set) is added
// anew to the account: to Google as a member of the chosen group, to iCloud as a new card that the
// group card named ComboBox1 then lists. Distribution lists are counted but not sent. A contact that
// cannot be sent, or that the service refuses, is named in `failures` and not counted.
CloudTaskResult TransferToCloud(const CloudTaskInputs& inputs, TaskHost& host, const CloudServices& services);

} // namespace mrby
