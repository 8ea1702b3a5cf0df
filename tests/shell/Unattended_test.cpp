/*
 * Checks the unattended (-x) mode at three levels: ApplyUnattendedArguments and
 * ReadCommandLineBoolean turning command-line text into a task's inputs, RunUnattended running a
 * whole task on files in a temporary folder and answering with a status and collected messages,
 * and the built program started without a display. The arguments are positional in the full list:
 * the task index at 2, the folder's entry ID or path at 3, its store ID at 4, the second edit at
 * 5, then task options from 6 on, where -1 or an empty text means not given. Runs read and write
 * the settings file that the fixture's store and restored helpers use, so tests seed stored values
 * first and then check what a run kept.
 */
#include "TemporaryHome.h"
#include "ToolRunner.h"

#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "shell/Settings.h"
#include "shell/Unattended.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include <sqlite3.h>

using namespace mrby;

namespace {

// An unreadable file gives the text "<missing>" rather than empty bytes, so a comparison with
// expected content, even empty content, fails visibly when the file was never written.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The folder is created first so tests can name files in folders that do not exist yet; a failed
// open fails the test, though the ASSERT only returns from this helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Prefixes the program name and -x, so the first given argument lands at position 2, the task
// index, matching the positions the rows and their names use.
QStringList commandLine(std::initializer_list<const char*> arguments) {
    QStringList list{QStringLiteral("Mrby"), QStringLiteral("-x")};
    for (const char* a : arguments)
        list << QString::fromUtf8(a);
    return list;
}

// A fixed clock handed to every run, so date limits derived from a number of days can be compared
// exactly.
const QDateTime kNow(QDate(2024, 6, 15), QTime(12, 0, 0));

// The values a run starts from, as if restored from the settings.
TaskInputs stored(int task) {
    // Every field a row may change starts from a value that differs from what the arguments would
    // set, so a change that should not happen shows up.
    TaskInputs v;
    v.Tasks = ChoiceFromIndex<FileTask>(task);
    v.Edit1 = QStringLiteral("stored edit 1");
    v.Edit2 = QStringLiteral("stored edit 2");
    v.ImportOptions = DuplicatesMode::Replace;
    v.TimeLimitCheckBox = true;
    v.OneFileCheckBox = false;
    v.FromDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    v.ToDate = QDateTime(QDate(2020, 1, 2), QTime(0, 0));
    return v;
}

} // namespace

// Each row starts from stored(storedTask), copies it, and lets expect apply only the changes the
// arguments should make; the run must then match that copy field by field, and settings must be
// written only when a folder was given.
TEST(Unattended, ArgumentRules) {
    struct Row {
        const char* name;
        int storedTask;
        QStringList arguments;
        std::function<void(TaskInputs&)> expect;                          // applied to the stored values
        std::optional<std::pair<QString, QString>> folder = std::nullopt; // stored entry and store ID
    } rows[] = {
        {"no arguments keep the stored values", 2, commandLine({}), [](TaskInputs&) {}},
        // The options apply only after a task of exactly "1"; here it is "-1", so nothing changes.
        {"-1 and empty are not given", 1, commandLine({"-1", "", "-1", "-1", "", "-1", "-1"}),
         [](TaskInputs&) {}},
        {"the same task keeps the edits", 2, commandLine({"2"}), [](TaskInputs&) {}},
        {"another task empties the edits", 1, commandLine({"2"}),
         [](TaskInputs& v) {
             v.Tasks = FileTask::Split;
             v.Edit1.clear();
             v.Edit2.clear();
         }},
        {"an index above 3 becomes combine", 0, commandLine({"7"}),
         [](TaskInputs& v) {
             // Index 7 is above the highest task, 3, so it is clamped to Combine; since that
             // differs from stored task 0, both edits are emptied.
             v.Tasks = FileTask::Combine;
             v.Edit1.clear();
             v.Edit2.clear();
         }},
        {"an index below -1 becomes none", 2, commandLine({"-5"}),
         [](TaskInputs& v) {
             v.Tasks = FileTask::None;
             v.Edit1.clear();
             v.Edit2.clear();
         }},
        {"split into a folder from the command line", 2, commandLine({"2", "-1", "-1", "/out/"}),
         [](TaskInputs& v) { v.Edit2 = "/out/"; }},
        {"split after another stored task leaves Edit1 empty", 0, commandLine({"2", "-1", "-1", "/out/"}),
         [](TaskInputs& v) {
             // Stored task 0 differs from the given 2, so Edit1 is emptied as for any task change,
             // while Edit2 then takes the given folder.
             v.Tasks = FileTask::Split;
             v.Edit1.clear();
             v.Edit2 = "/out/";
         }},
        {"a folder ID names Outlook in Edit1 and is stored", 2, commandLine({"2", "ENTRY", "STORE"}),
         [](TaskInputs& v) {
             // Giving a folder at position 3 replaces Edit1 with the literal "Outlook" and keeps
             // the IDs both in the values and in the settings file.
             v.Edit1 = "Outlook";
             v.FolderEntryID = "ENTRY";
             v.FolderStoreID = "STORE";
         },
         std::pair<QString, QString>{"ENTRY", "STORE"}},
        {"a folder path without a store ID", 0, commandLine({"0", "\\\\Store\\Contacts"}),
         [](TaskInputs& v) {
             v.Edit1 = "Outlook";
             v.FolderEntryID = "\\\\Store\\Contacts";
             v.FolderStoreID = "";
         },
         std::pair<QString, QString>{"\\\\Store\\Contacts", ""}},
        {"a store ID of -1 is not given", 0, commandLine({"0", "\\\\Store\\Contacts", "-1"}),
         [](TaskInputs& v) {
             v.Edit1 = "Outlook";
             v.FolderEntryID = "\\\\Store\\Contacts";
             v.FolderStoreID = "";
         },
         std::pair<QString, QString>{"\\\\Store\\Contacts", ""}},
        {"import option", 0, commandLine({"0", "-1", "-1", "-1", "2"}),
         [](TaskInputs& v) { v.ImportOptions = DuplicatesMode::Keep; }},
        {"import option clamped", 0, commandLine({"0", "", "", "", "9"}),
         [](TaskInputs& v) { v.ImportOptions = DuplicatesMode::Keep; }},
        {"\"00\" picks import but applies no option", 1, commandLine({"00", "-1", "-1", "-1", "2"}),
         [](TaskInputs& v) {
             v.Tasks = FileTask::Import;
             v.Edit1.clear();
             v.Edit2.clear();
         }},
        {"options of another task are not even read", 2, commandLine({"2", "-1", "-1", "-1", "x", "maybe"}),
         [](TaskInputs&) {}},
        {"export of the last 7 days, one file per contact", 1,
         commandLine({"1", "-1", "-1", "-1", "7", "false"}),
         [](TaskInputs& v) {
             // Seven days are 7 × 24 = 168 hours, so the limit runs from 2024-06-08 12:00 to kNow,
             // 2024-06-15 12:00.
             v.TimeLimitCheckBox = true;
             v.ToDate = kNow;
             v.FromDate = kNow.addSecs(-168 * 3600);
             v.OneFileCheckBox = false;
         }},
        {"export: no days clears the limit, -1 is true", 1, commandLine({"1", "-1", "-1", "-1", "-1", "-1"}),
         [](TaskInputs& v) {
             // A days value of -1 turns the limit off, while -1 for the one-file flag is a nonzero
             // number and so reads as true.
             v.TimeLimitCheckBox = false;
             v.OneFileCheckBox = true;
         }},
        {"export: an absent argument 7 keeps the stored choice", 1, commandLine({"1"}),
         [](TaskInputs& v) { v.TimeLimitCheckBox = false; }},
        {"export: Boolean words and numbers", 1, commandLine({"1", "", "", "", "", "TrUe"}),
         [](TaskInputs& v) {
             v.TimeLimitCheckBox = false;
             v.OneFileCheckBox = true;
         }},
        {"export: zero written as a decimal is false", 1, commandLine({"1", "", "", "", "", "0.0"}),
         [](TaskInputs& v) { v.TimeLimitCheckBox = false; }},
        {"export: the filter", 1, commandLine({"1", "", "", "", "", "", "[FullName] = 'A'"}),
         [](TaskInputs& v) {
             v.TimeLimitCheckBox = false;
             v.SFilter = "[FullName] = 'A'";
         }},
    };
    // Each row gets its own temporary folder and Settings, so a file written by one row cannot
    // satisfy the check of another.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        Settings settings;
        settings.setFileName(dir.filePath("config.xml"));
        TaskInputs values = stored(r.storedTask);
        TaskInputs expected = values;
        r.expect(expected);
        // kNow is passed in rather than read from the clock, which keeps FromDate and ToDate exact
        // in the export rows.
        ApplyUnattendedArguments(r.arguments, values, settings, kNow);
        EXPECT_EQ(values.Tasks, expected.Tasks);
        EXPECT_EQ(values.Edit1, expected.Edit1);
        EXPECT_EQ(values.Edit2, expected.Edit2);
        EXPECT_EQ(values.ImportOptions, expected.ImportOptions);
        EXPECT_EQ(values.TimeLimitCheckBox, expected.TimeLimitCheckBox);
        EXPECT_EQ(values.FromDate, expected.FromDate);
        EXPECT_EQ(values.ToDate, expected.ToDate);
        EXPECT_EQ(values.OneFileCheckBox, expected.OneFileCheckBox);
        EXPECT_EQ(values.SFilter, expected.SFilter);
        EXPECT_EQ(values.FolderEntryID, expected.FolderEntryID);
        EXPECT_EQ(values.FolderStoreID, expected.FolderStoreID);
        // Only rows that give a folder expect it written under kFormPath; for all others the
        // settings file must not even exist after the call.
        if (r.folder) {
            EXPECT_EQ(settings.readString(kFormPath, "FolderEntryID", "<none>"), r.folder->first);
            EXPECT_EQ(settings.readString(kFormPath, "FolderStoreID", "<none>"), r.folder->second);
        } else {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("config.xml"))) << "nothing stored";
        }
    }
}

TEST(Unattended, ArgumentsThatAreNotNumbersOrBooleansFail) {
    // Whole numbers must be exact: a decimal point, a leading space, a value past the int range or
    // trailing letters all fail, as does a Boolean word other than true or false.
    const QStringList bad[] = {
        commandLine({"abc"}),
        commandLine({"1.0"}),
        commandLine({" 1"}),
        commandLine({"99999999999"}),
        commandLine({"0", "", "", "", "two"}),
        commandLine({"1", "", "", "", "7d"}),
        commandLine({"1", "", "", "", "", "yes"}),
    };
    // The stored task is 1, yet the conversion fails before anything is applied, whichever
    // position holds the bad text.
    for (const QStringList& arguments : bad) {
        TaskInputs values = stored(1);
        Settings settings;
        EXPECT_THROW(ApplyUnattendedArguments(arguments, values, settings, kNow), ConversionError)
            << arguments.join(' ').toStdString();
    }
    // Any nonzero number counts as true, including a negative, a signed, a fractional or an
    // exponent form.
    for (const char* number : {"1", "-1", "+2", "0.5", "1e3"})
        EXPECT_TRUE(ReadCommandLineBoolean(number)) << number;
    // Zero in any spelling, including negative zero and a decimal, is false, and the words are
    // matched without regard to case.
    for (const char* zero : {"0", "-0", "0.000", "FALSE"})
        EXPECT_FALSE(ReadCommandLineBoolean(zero)) << zero;
}

class UnattendedRun : public ::testing::Test {
protected:
    // The messages callback collects what a run would print, so tests can count and read them in
    // order; now is the same fixed clock as in the argument tests.
    void SetUp() override {
        // The error handler writes to the user's folder: keep it inside the test.
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        // XDG_CONFIG_HOME is pointed into the temporary folder before any run, so the error logs
        // and the config.xml that folder() names land there.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
        environment.userDataFolder = folder();
        environment.message = [this](const QString& text) { messages << text; };
        environment.now = kNow;
    }
    // Restores the variable exactly: unset when it was unset before, otherwise its old value.
    void TearDown() override {
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    QString folder() const { return m_dir.filePath("config/Brisel/Marrowby"); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes the values a run will restore, into the same config.xml that RunUnattended reads
    // through the redirected configuration home.
    void store(int task, const QString& edit1, const QString& edit2) {
        Settings s;
        s.setFileName(folder() + "/config.xml");
        TaskInputs v;
        v.Tasks = ChoiceFromIndex<FileTask>(task);
        v.Edit1 = edit1;
        v.Edit2 = edit2;
        v.FromDate = v.ToDate = kNow;
        s.StoreFormValues(v);
    }
    // Reads back what the last run stored, to check which arguments persist.
    TaskInputs restored() {
        Settings s;
        s.setFileName(folder() + "/config.xml");
        TaskInputs v;
        s.RestoreFormValues(v);
        return v;
    }

    UnattendedEnvironment environment;
    QStringList messages;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
};

TEST_F(UnattendedRun, SplitsAndCombinesAndKeepsTheValuesForNextTime) {
    writeFile(path("in/contacts.vcf"), "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n");
    store(2, path("in/contacts.vcf"), path("old/"));

    // The split folder is given without a trailing slash; card B, the second of two, goes to
    // contacts.vcf.2.vcf with CRLF line endings.
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "2", "-1", "-1", path("split")}, environment),
              UnattendedSucceeded);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(readAll(path("split/contacts.vcf.2.vcf")), "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n");
    // Checks that the folder given on the command line replaced the stored old/ folder.
    EXPECT_EQ(restored().Edit2, path("split")) << "the argument persists into the next run";

    // Combine the split files back: with argument 2 "-1" the stored task and folder are used.
    store(3, path("split/"), "");
    // Task -1 keeps the stored Combine task and its source folder; only the output file comes from
    // the command line.
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "-1", "", "", path("all.vcf")}, environment),
              UnattendedSucceeded);
    EXPECT_EQ(readAll(path("all.vcf")),
              "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n");
}

TEST_F(UnattendedRun, FailuresEndWithAStatusAndAMessage) {
    // The stored source does not exist, so the split fails with a file error after its arguments
    // were applied.
    store(2, path("missing.vcf"), path("out"));
    // A task error: reported, logged, and the values of the run are still kept.
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "2", "-1", "-1", path("out2")}, environment),
              UnattendedFailed);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("missing.vcf")) << messages[0].toStdString();
    // The task's reason goes to error64.log, while error.log records the exception's type.
    EXPECT_TRUE(readAll(folder() + "/error64.log").contains("missing.vcf"));
    EXPECT_TRUE(readAll(folder() + "/error.log").contains("Exception mrby::FileError"));
    EXPECT_EQ(restored().Edit2, path("out2"));

    // A conversion error: nothing runs and the stored values stay as they were.
    messages.clear();
    // A snapshot of the settings, to prove a conversion error writes nothing back.
    const QByteArray before = readAll(folder() + "/config.xml");
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "two", "-1", "-1", path("elsewhere")}, environment),
              UnattendedFailed);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("\"two\" is not a valid whole number"));
    EXPECT_EQ(readAll(folder() + "/config.xml"), before);

    // A store task whose contacts folder cannot be opened says so, fails and forgets the folder's
    // name; no task at all runs nothing.
    messages.clear();
    // Store ID -1 is not given, so only the entry ID "0000" is tried; when the folder cannot be
    // opened its name is cleared from the stored values.
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "1", "0000", "-1"}, environment), UnattendedFailed);
    EXPECT_TRUE(restored().Edit1.isEmpty());
    // Task -7 is below -1 and becomes no task, which runs nothing and reports UnattendedNotRun
    // rather than a failure.
    EXPECT_EQ(RunUnattended(QStringList{"Mrby", "-x", "-7"}, environment), UnattendedNotRun);
    // Two messages come from the failed folder and one from the task-less run, in that order.
    ASSERT_EQ(messages.size(), 3) << messages.join('\n').toStdString();
    // The store's reason first, then the task's own message.
    EXPECT_TRUE(messages[0].contains("0000")) << messages[0].toStdString();
    EXPECT_EQ(messages[1], "Contacts folder unavailable. Try running the wizard again.");
    EXPECT_TRUE(messages[2].contains("No task is selected"));
}

// What a user running -x from a scheduled job must be able to trust: the status says whether
// everything arrived, each thing that did not is named on standard error and in the error log, and
// no file is left emptier than it was.
TEST_F(UnattendedRun, FaultsAreReportedByStatusAndMessage) {
    // Two backslashes open the text, the form the unattended arguments take for a folder path.
    const QString contacts = QStringLiteral("\\\\Personal Folders\\Contacts");
    const QByteArray good = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Good\r\nEND:VCARD\r\n";
    // The second card has no END line, so the import keeps the first and reports the second as
    // refused.
    writeFile(path("in/a.vcf"), good + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bad\r\n"); // cut off: refused
    writeFile(path("parts/1.vcf"), good);
    // A plain file, so an export below it cannot create its folder.
    writeFile(path("file"), "a file, not a folder");
    // Content that every faulting row must leave intact, including the combine that hits a full
    // disk.
    writeFile(path("all.vcf"), "AN EARLIER COMBINE\r\n");
    struct Row {
        const char* name;
        QStringList arguments;
        // Bytes allowed before writes fail with ENOSPC; 0 makes the first write fail.
        qint64 faultAfter; // bytes written before the disk is full; -1 for no fault
        int status;
        const char* message; // a part of the last message before any about the settings
    } rows[] = {
        {"import with a card the store refuses",
         {"Mrby", "-x", "0", contacts, "-1", path("in")},
         -1,
         UnattendedIncomplete,
         "Contact 2 of"},
        {"export below a file",
         {"Mrby", "-x", "1", contacts, "-1", path("file/out"), "-1", "false"},
         -1,
         UnattendedFailed,
         "Cannot create the folder"},
        {"combine on a full disk",
         {"Mrby", "-x", "3", "-1", "-1", path("all.vcf")},
         0,
         UnattendedFailed,
         "No space left on device"},
        {"everything arrives",
         {"Mrby", "-x", "0", contacts, "-1", path("parts")},
         -1,
         UnattendedSucceeded,
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from the same stored Combine task and a settings snapshot, so the rows
        // do not depend on each other's order.
        store(3, path("parts"), "");
        const QByteArray config = readAll(folder() + "/config.xml");
        messages.clear();
        // Removing the log first means the log check below sees only this row's run.
        QFile::remove(folder() + "/error64.log");
        raw::SetWriteFaultForTests(r.faultAfter, ENOSPC);
        const int status = RunUnattended(r.arguments, environment);
        // The fault is reset before any expectation, so it cannot reach later rows or the checks
        // of this one.
        raw::SetWriteFaultForTests(-1, 0);
        EXPECT_EQ(status, r.status) << messages.join('\n').toStdString();
        if (!r.message) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
            continue;
        }
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_TRUE(messages[0].contains(r.message)) << messages.join('\n').toStdString();
        EXPECT_TRUE(readAll(folder() + "/error64.log").contains(r.message));
        // No run may shorten the output of an earlier combine, not even the combine whose writes
        // fail.
        EXPECT_EQ(readAll(path("all.vcf")), "AN EARLIER COMBINE\r\n");
        // With a write fault the settings cannot be saved either, so the old config.xml must be
        // byte for byte the same and the last message must name it.
        if (r.faultAfter >= 0) {
            // The settings could not be saved either: the old file is whole, and says so.
            EXPECT_EQ(readAll(folder() + "/config.xml"), config);
            EXPECT_TRUE(messages.last().contains("config.xml")) << messages.join('\n').toStdString();
        }
    }
}

#ifdef Q_OS_UNIX
// A second program holds the store's lock for the whole run: the run fails and says why.
TEST_F(UnattendedRun, AStoreHeldByAnotherProgramIsNamedAsSuch) {
    const QString contacts = QStringLiteral("\\\\Personal Folders\\Contacts");
    writeFile(path("in/a.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Good\r\nEND:VCARD\r\n");
    // The first run creates contacts.sqlite in the user data folder, which the second connection
    // below then locks.
    ASSERT_EQ(RunUnattended({"Mrby", "-x", "0", contacts, "-1", path("in")}, environment),
              UnattendedSucceeded);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(folder() + "/contacts.sqlite").constData(), &other), SQLITE_OK);
    // An exclusive transaction in exclusive locking mode keeps the file locked until the rollback,
    // for the whole second run.
    ASSERT_EQ(
        sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    messages.clear();
    const int status = RunUnattended({"Mrby", "-x", "0", contacts, "-1", path("in")}, environment);
    // The lock is released before any assertion that could end the test early, so the temporary
    // folder can go.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(status, UnattendedFailed);
    ASSERT_FALSE(messages.isEmpty());
    // Said as such, with the store's file and SQLite's own word, before the folder's message.
    const QString said = "The contact store \"" + QDir::toNativeSeparators(folder() + "/contacts.sqlite") +
                         "\" is in use by another program (";
    // The message names the store's file in native separators and must come first, ahead of the
    // folder's own message.
    EXPECT_TRUE(messages[0].startsWith(said)) << messages.join('\n').toStdString();
    EXPECT_TRUE(readAll(folder() + "/error64.log").contains(said.toUtf8()));
}
#endif

// The built program, started as a user would, with no display at all.
TEST(UnattendedProgram, RunsWithoutADisplay) {
    // The tool runs in a temporary home whose environment the runner passes on, so its settings
    // and logs stay inside it.
    mrby::test::TemporaryHome home;
    const QDir dir(home.path());
    // Byte 0xE9 alone is not valid UTF-8; read as windows-1252 it is é, written out as the UTF-8
    // bytes C3 A9.
    writeFile(dir.filePath("in.vcf"), "BEGIN:VCARD\r\nFN:\xE9\r\nEND:VCARD\r\n");
    mrby::test::ToolOptions options;
    options.environment = home.environment();
    // Returns the tool's exit code and, when asked, its standard error.
    auto run = [&](const QStringList& arguments, QByteArray* err = nullptr) {
        const mrby::test::ToolRun r = mrby::test::runTool(mrby::test::Tool::Mrby, arguments, options);
        if (err) *err = r.err;
        return r.exitCode;
    };

    // First run on a new account: no settings, so the split is chosen and both places given. The
    // source is not valid UTF-8 and is read as windows-1252.
    {
        // Seeds the settings file under the home's configuration folder, where the tool looks,
        // with a split of in.vcf.
        Settings s;
        s.setFileName(dir.filePath("config/Brisel/Marrowby/config.xml"));
        TaskInputs v;
        v.Tasks = FileTask::Split;
        v.Edit1 = dir.filePath("in.vcf");
        s.StoreFormValues(v);
    }
    // An exit code of 0 is expected for a run that succeeded.
    EXPECT_EQ(run({"-x", "2", "-1", "-1", dir.filePath("out/")}), 0);
    EXPECT_EQ(readAll(dir.filePath("out/in.vcf.1.vcf")), "BEGIN:VCARD\r\nFN:\xC3\xA9\r\nEND:VCARD\r\n");

    QByteArray err;
    // A conversion error ends the tool with exit code 1 and its message on standard error.
    EXPECT_EQ(run({"-x", "x2"}, &err), 1);
    EXPECT_TRUE(err.contains("\"x2\" is not a valid whole number")) << err.toStdString();
    // An import with no folder given or stored fails with exit code 1 and still leaves an error
    // log.
    EXPECT_EQ(run({"-x", "0"}, &err), 1);
    EXPECT_TRUE(err.contains("Contacts folder unavailable.")) << err.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("config/Brisel/Marrowby/error64.log")).isFile());
}
