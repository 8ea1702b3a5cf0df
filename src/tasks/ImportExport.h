#pragma once

// The two contact-store tasks of the wizard: every "*.vcf" file of a folder into a contacts folder of
// the store, and a contacts folder out to vCard files. Neither parses a vCard: the import cuts files
// into one file per contact and cleans them as text, the store reads and writes the vCards.

#include <QStringList> // TaskHost.h needs it before itself

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

#include <QDate>
#include <QString>

namespace mrby {

class IRDOSession;

struct FileTaskResult {
    // False when the contacts folder could not be opened: the host was told, and nothing else ran.
    bool folderOpened = false;
    // The number shown in the result text: imported files, or exported items (contacts and others).
    int count = 0;
    // Export in one-file mode: the combined file.
    QString combinedFile;
    // When the folder could not be opened: the store's reason, for a caller that can show it beside
    // the folder-unavailable message (empty when there is none).
    QString folderError;
};

// The message shown when neither the folder path nor the stored IDs lead to a folder.
inline constexpr const char16_t* kFolderUnavailableMessage =
    u"Contacts folder unavailable. Try running the wizard again.";

// Imports every "*.vcf" file of inputs.Edit2 into the folder named by inputs.FolderPathArgument (a
// path beginning with two backslashes) or else by inputs.FolderEntryID and inputs.FolderStoreID.
// Duplicates are handled by inputs.ImportOptions (0 accept, 1 replace existing, 2 keep existing),
// comparing full names without regard to case with the contacts the folder held before the run.
// A file that cannot be split, read or imported is skipped, not counted, and named to
// host.notArrived with the reason; so is each line that the store's reader left out of a contact it
// took (the contact is counted). The work files live in a
// new temporary folder that is removed whatever happens; errors other than those of single files are
// passed on after the closing steps. With inputs.CheckBox1 the replacement lines are padded to the
// number of texts to find and handed to host.setMemo2. A null session counts as a
// folder that cannot be opened.
FileTaskResult ImportVCardFiles(const TaskInputs& inputs, TaskHost& host, IRDOSession* session);

// Exports the items of the folder (opened as for the import) to inputs.Edit2: one file per contact
// named after its full name, or with inputs.OneFileCheckBox all in "<folder> (<n> items).vcf".
// inputs.TimeLimitCheckBox restricts the items to inputs.SFilter, or when that is empty to those
// modified from inputs.FromDate to inputs.ToDate, both days included.
FileTaskResult ExportVCardFiles(const TaskInputs& inputs, TaskHost& host, IRDOSession* session);

// Replaces each of : / * \ ? > < | & " by `replacement`; nothing else changes.
QString MakeValidFileName(const QString& text, const QString& replacement);

// `name` when no file of that name exists, else the first free one of "name (2).ext", "name (3).ext",
// ... (the extension begins at the last "." of the last path element; without one the number goes at
// the end).
QString MakeUniqueFileName(const QString& name);

// "LastModificationTime >= 'yyyy-mm-dd' and LastModificationTime <= 'yyyy-mm-dd'"; the store reads a
// day as the whole day, so both ends are included.
QString ExportDateFilter(const QDate& from, const QDate& to);

// A new name for a work folder: a GUID in registry form, "{8-4-4-4-12}" in upper-case hexadecimal.
QString NewWorkFolderName();

// Removes the work folders that runs killed long ago left in `tempFolder`: only folders of the user
// named as NewWorkFolderName names them, holding our mark, and untouched for a day.
void RemoveStaleWorkFolders(const QString& tempFolder);

} // namespace mrby
