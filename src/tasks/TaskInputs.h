#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mrby {

// The wizard's values that the task runners read, copied out of the controls (or filled by the
// unattended run from the stored values and the command line). Indexes are -1 when nothing is chosen.
struct TaskInputs {
    int Providers = 0;     // 0 vCard files, 1 Google, 2 iCloud, 3 split/combine
    int Tasks = -1;        // 0 import, 1 export, 2 split, 3 combine
    int CloudTasks = 0;    // 0 from the cloud to the store, 1 the other way
    QString Edit1;         // the contacts folder's display path, or the vCard file to split
    QString Edit2;         // the file-system folder (or the target file of a combine)
    QString ComboBox1;     // the chosen online group
    int ImportOptions = 0; // the duplicate mode of the import
    int EncodingImp = 0;   // 0 "Default (recommended)", 1 "UTF8", 2 "Unicode"
    int EncodingExp = 0;
    bool CheckBox1 = false; // text replacements on
    QStringList Memo1;      // texts to find
    QStringList Memo2;      // their replacements, line by line
    bool TimeLimitCheckBox = false;
    QDateTime FromDate;
    QDateTime ToDate;
    bool OneFileCheckBox = false;
    QString SFilter;       // the hand-edited export filter
    QString FolderEntryID; // the stored contacts folder
    QString FolderStoreID;
    // A contacts folder path (\\Personal Folders\Contacts) given on the command line in place of
    // the entry ID; when set, the store tasks open the folder by it.
    QString FolderPathArgument;
};

} // namespace mrby
