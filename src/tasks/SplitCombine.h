#pragma once

// Line-level vCard file routines: cutting one file into one file per contact, and joining the vCard
// files of a folder into one. They never parse a vCard; they only look at where lines begin.

#include "tasks/TaskHost.h"
#include "tasks/TaskInputs.h"

namespace mrby {

// The encoding lists of the options page: 0 "Default (recommended)", 1 "UTF8", 2 "Unicode".
// A byte-order mark at the start of a file wins over the choice.
enum EncodingIndex { EncodingDefault = 0, EncodingUtf8 = 1, EncodingUnicode = 2 };

// Writes every contact block of `source` (a "BEGIN:" line up to its "END:" line) to its own file in
// `targetFolder`, named after the source file plus ".<n>.vcf" (contacts.vcf gives contacts.vcf.1.vcf,
// contacts.vcf.2.vcf, ...). The folder is created when it is missing. Output is UTF-8 without a mark,
// lines ending in CR LF. Returns the number of files written. Stops at the next contact when
// host.checkpoint() asks to cancel. Throws FileError for a source or target that cannot be used and
// for a source that is not text; files written before the error stay.
int SplitVCardFile(const QString& source, const QString& targetFolder, int encodingIndex, TaskHost& host);

// Writes every line of every "*.vcf" file of `sourceFolder` (not its sub-folders; the mask ignores
// letter case) into `target`, in natural name order, never reading `target` itself. The target is
// replaced only when the run ends without an error (a cancelled run keeps what was joined so far);
// after an error an existing target is left as it was. Returns the number of files joined.
int CombineVCardFiles(const QString& target, const QString& sourceFolder, int encodingIndex, TaskHost& host);

// The "*.vcf" files directly in `folder`, in natural name order, leaving out `exclude` (a path).
// Throws FileError when the folder does not exist or cannot be listed.
QStringList FindVCardFiles(const QString& folder, const QString& exclude = {});

// Name order in which runs of digits compare as numbers ("2.vcf" before "10.vcf") and letters
// without regard to case; a strict weak order with ties broken by the plain text.
bool NaturalLess(const QString& a, const QString& b);

// The two wizard tasks: progress text, the routine, then the result on the last page.
void RunSplitTask(const TaskInputs& inputs, TaskHost& host);
void RunCombineTask(const TaskInputs& inputs, TaskHost& host);

} // namespace mrby
