#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace mrby {

// The choices of the wizard's radio lists, each value being the item's place in its list; None is a
// list without a selection.
enum class Provider { None = -1, VCardFiles = 0, Google = 1, ICloud = 2, SplitCombine = 3 };
enum class FileTask { None = -1, Import = 0, Export = 1, Split = 2, Combine = 3 };
enum class CloudTask { None = -1, FromCloud = 0, ToCloud = 1 };
// What the import does with a contact whose full name the folder already held.
enum class DuplicatesMode { None = -1, Accept = 0, Replace = 1, Keep = 2 };

template <class E> constexpr E LastChoice();
template <> constexpr Provider LastChoice<Provider>() {
    return Provider::SplitCombine;
}
template <> constexpr FileTask LastChoice<FileTask>() {
    return FileTask::Combine;
}
template <> constexpr CloudTask LastChoice<CloudTask>() {
    return CloudTask::ToCloud;
}
template <> constexpr DuplicatesMode LastChoice<DuplicatesMode>() {
    return DuplicatesMode::Keep;
}

// The place of a choice in its list (-1 for None), as the list and the settings file keep it.
template <class E> constexpr int ChoiceIndex(E choice) {
    return static_cast<int>(choice);
}
// A list index as a choice; like the radio list, an index past the end selects the last item and one
// below -1 selects none.
template <class E> constexpr E ChoiceFromIndex(int index) {
    return static_cast<E>(std::clamp(index, -1, ChoiceIndex(LastChoice<E>())));
}

// The wizard's values that the task runners read, copied out of the controls (or filled by the
// unattended run from the stored values and the command line).
struct TaskInputs {
    Provider Providers = Provider::VCardFiles;
    FileTask Tasks = FileTask::None;
    CloudTask CloudTasks = CloudTask::FromCloud;
    QString Edit1;     // the contacts folder's display path, or the vCard file to split
    QString Edit2;     // the file-system folder (or the target file of a combine)
    QString ComboBox1; // the chosen online group
    DuplicatesMode ImportOptions = DuplicatesMode::Accept;
    int EncodingImp = 0; // 0 "Default (recommended)", 1 "UTF8", 2 "Unicode"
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

    bool IsCloudProvider() const { return Providers == Provider::Google || Providers == Provider::ICloud; }
};

} // namespace mrby
