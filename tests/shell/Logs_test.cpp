/*
 * Checks the user-file and logging layer: where the user folder lives and how SetUpUserFiles
 * prepares it, how AppendLogLine adds time-stamped lines to a plain text log, and how LogFile
 * formats, parses, trims and saves its records. Unhandled exceptions are followed from
 * aAppEventsException into error64.log and, once a notifier is registered, into a LogFile as well.
 * Error reports are checked from the mail fields BuildErrorReport fills in through SendErrorReport
 * handing them to an xdg-email found on PATH. PathGuard swaps PATH for one scope so each step
 * controls which programs can be found.
 */
#include "TemporaryHome.h"

#include "platform/Errors.h"
#include "platform/ProgramVersion.h"
#include "platform/TextCodec.h"
#include "shell/ErrorReport.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mrby;

namespace {

// Returns "<missing>" when the file cannot be opened, so a missing file fails a comparison with
// real content instead of matching an empty expectation.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

using mrby::test::TemporaryHome;

// Sets PATH for the lifetime of the guard and puts the earlier value back when the guard is
// destroyed.
class PathGuard {
public:
    explicit PathGuard(const QString& path) : m_old(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
    ~PathGuard() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// Matches any non-empty text on one line, so the expectations fix the layout around the time stamp
// without tying them to its format or to the clock.
QString timePattern() {
    return QStringLiteral("[^\\r\\n]+");
}

} // namespace

TEST(UserFiles, FolderVersionAndSetUp) {
    TemporaryHome home;
    EXPECT_EQ(UserDataFolder(), home.userFolder());
    // With XDG_CONFIG_HOME removed, the folder falls back to .config under the home folder.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDataFolder(), home.path(".config/Brisel/Marrowby")) << "~/.config without XDG_CONFIG_HOME";
    // Points XDG_CONFIG_HOME at the config folder under the temporary home, so that UserDataFolder
    // again equals home.userFolder(), which the checks below rely on.
    qputenv("XDG_CONFIG_HOME", home.path("config").toLocal8Bit());

    // First run: the folder and its parents are created; nothing else is written yet.
    LogFile log;
    Settings settings;
    SetUpUserFiles(UserDataFolder(), log, settings);
    EXPECT_TRUE(QFileInfo(home.userFolder()).isDir());
    EXPECT_EQ(log.fileName(), home.userFolder() + "/error.log");
    EXPECT_EQ(settings.fileName(), home.userFolder() + "/config.xml");
    EXPECT_TRUE(QDir(home.userFolder()).entryList(QDir::Files).isEmpty());

    // A damaged settings file is put aside and the fact is logged; an existing log is read back.
    writeFile(home.userFolder() + "/config.xml", "<Configuration><MainForm>");
    // The settings file is cut off inside MainForm, so it cannot be parsed; the log line uses the
    // record layout that LogFile::parseLine reads back.
    writeFile(home.userFolder() + "/error.log", "[1/2/24 10:00:00]Error>old>\r\n");
    LogFile log2;
    Settings settings2;
    SetUpUserFiles(UserDataFolder(), log2, settings2);
    EXPECT_EQ(settings2.setAsideFileName(), home.userFolder() + "/config.xml.damaged");
    // The setting-aside is reported through error64.log, not through the LogFile records, which
    // hold only the one older line.
    EXPECT_TRUE(readAll(home.userFolder() + "/error64.log").contains("config.xml.damaged"));
    ASSERT_EQ(log2.records().size(), 1u);
    EXPECT_EQ(log2.records()[0].title, "old");

    // The folder cannot be made below a file.
    writeFile(home.path("file"), "x");
    // A regular file named "file" sits where a folder would be needed, so creating "file/sub"
    // fails and SetUpUserFiles throws FileError.
    EXPECT_THROW(SetUpUserFiles(home.path("file/sub"), log2, settings2), FileError);

    // Each number packs two 16-bit parts, 3 and 22 in the first and 6552 and 43447 in the second;
    // only the first three parts appear, giving "3.22.6552".
    EXPECT_EQ(FormatFileVersion({(3u << 16) | 22u, (6552u << 16) | 43447u}), "3.22.6552");
    EXPECT_EQ(
        GetProgramVersion(),
        QStringLiteral("%1.%2.%3").arg(MRBY_VERSION_MAJOR).arg(MRBY_VERSION_MINOR).arg(MRBY_VERSION_PATCH));
}

TEST(AppendLogLine, AppendsTimeStampedLinesInTheFilesEncoding) {
    // With the ANSI code page set to windows-1252, a new log is written in that single-byte
    // encoding, so é is one byte and reads back the same through fromLatin1.
    text::setAnsiCodePage("windows-1252");
    QTemporaryDir dir;
    const QString file = dir.filePath("sub/error64.log");
    AppendLogLine(QString::fromUtf8("first \u00E9"), file);
    // The lone LF inside the message becomes CR LF in the file, and the folder "sub", which did
    // not exist, is created by the first call.
    AppendLogLine("two\nlines", file);
    const QString expected = "^" + timePattern() + QString::fromUtf8("   first \u00E9\r\n") + timePattern() +
                             "   two\r\nlines\r\n$";
    EXPECT_TRUE(QRegularExpression(expected).match(QString::fromLatin1(readAll(file))).hasMatch())
        << readAll(file).toStdString();

    // A file in UTF-16 with a mark stays so; a last line without a break is ended first.
    const QString wide = dir.filePath("wide.log");
    writeFile(wide, text::bomBytes(text::Bom::Utf16LE) + text::toUtf16(u"old line", false));
    AppendLogLine(QString::fromUtf8("\u0141"), wide);
    const QByteArray bytes = readAll(wide);
    // FF FE is the UTF-16 little-endian byte order mark, and it must still lead the file after the
    // append.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString content = text::fromUtf16(bytes.mid(2), false);
    EXPECT_TRUE(QRegularExpression("^old line\r\n" + timePattern() + QString::fromUtf8("   \u0141\r\n$"))
                    .match(content)
                    .hasMatch())
        << content.toStdString();
    // Clears the code page set above so that later tests do not inherit windows-1252.
    text::setAnsiCodePage({});

    // A path naming an existing folder cannot be opened as a file, so AppendLogLine throws
    // FileError.
    EXPECT_THROW(AppendLogLine("x", dir.path()), FileError) << "a folder is not a log";
}

TEST(LogFile, RecordLinesDoubleTheMarkAndReadBack) {
    LogRecord r;
    r.time = "12/31/24 23:59:59";
    r.title = "a > b >> c>";
    r.description = "desc > kept";
    const QString line = LogFile::formatLine(r);
    // Each ">" in the title is doubled, so "a > b >> c>" becomes "a >> b >>>> c>>", and one more
    // ">" ends the title; the description is the last field and keeps its single ">".
    EXPECT_EQ(line, "[12/31/24 23:59:59]Error>a >> b >>>> c>>>desc > kept");
    const LogRecord back = LogFile::parseLine(line);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.title, r.title);
    EXPECT_EQ(back.description, r.description);
    EXPECT_TRUE(back.foreignLine.isNull());

    r.severity = LogSeverity::Warning;
    r.title = "line\r\nbreak";
    // The CR LF pair in the title becomes one space, so the record stays on one line of the file.
    EXPECT_EQ(LogFile::formatLine(r), "[12/31/24 23:59:59]Warning>line break>desc > kept");
    r.severity = LogSeverity::Information;
    EXPECT_EQ(LogFile::parseLine(LogFile::formatLine(r)).severity, LogSeverity::Information);

    // Lines that do not fit the record layout are kept verbatim in foreignLine and written back
    // unchanged: plain text, an unknown severity word, a title with no closing mark, and an empty
    // line.
    for (const char* foreign : {"plain text", "[time]Fatal>x>y", "[time]Error>no end of title", ""}) {
        const LogRecord f = LogFile::parseLine(foreign);
        EXPECT_EQ(f.foreignLine, foreign);
        EXPECT_EQ(LogFile::formatLine(f), foreign) << "kept as it was";
    }
}

TEST(LogFile, KeepsTheNewestRecordsWithinTheLimit) {
    QTemporaryDir dir;
    const QString file = dir.filePath("error.log");
    // The file starts with one line that is not in record layout; it counts as the oldest entry
    // and is the first dropped when the size limit is reached.
    writeFile(file, "a line that is not ours\r\n");
    LogFile log;
    log.setFileName(file);
    log.setAutoSave(true);
    const QString big(100000, QLatin1Char('x'));
    // Titles start with a two-digit index from 00 to 11, so the kept range can be read off their
    // first characters.
    for (int i = 0; i < 12; ++i)
        log.add(QString::number(i).rightJustified(2, '0') + big, "d");
    const auto records = log.records();
    // Each line is a little over 100,000 characters: the eleventh newest reaches the limit and is
    // the oldest kept.
    ASSERT_EQ(records.size(), 11u);
    EXPECT_TRUE(records.front().title.startsWith("01"));
    EXPECT_TRUE(records.back().title.startsWith("11"));
    // Sums the ten newest lines plus 2 for each CR LF; staying under kSizeLimit shows that record
    // 01 was still needed to reach the limit, so trimming stopped at the right record.
    qsizetype withoutOldest = 0;
    for (size_t i = 1; i < records.size(); ++i)
        withoutOldest += LogFile::formatLine(records[i]).size() + 2;
    EXPECT_LT(withoutOldest, LogFile::kSizeLimit);

    // The file holds exactly the records, one CR LF line each, and reads back the same.
    const QByteArray bytes = readAll(file);
    // With autosave on, the file is rewritten on each add, so eleven CR LF pairs mean the foreign
    // line and record 00 are gone from disk too.
    EXPECT_EQ(bytes.count("\r\n"), 11);
    EXPECT_TRUE(bytes.startsWith("[")) << "the foreign line was the oldest and went first";
    LogFile again;
    again.setFileName(file);
    // A new LogFile given the same name loads the records from disk with no further call.
    ASSERT_EQ(again.records().size(), 11u);
    EXPECT_EQ(again.records().back().title, records.back().title);
}

TEST(LogFile, UnhandledErrorsGoToBothLogs) {
    TemporaryHome home;
    LogFile log;
    Settings settings;
    SetUpUserFiles(UserDataFolder(), log, settings);

    // Reported before any notifier is registered, so this error reaches only error64.log.
    aAppEventsException(FileError("Cannot open the file \"x\": gone."));
    EXPECT_TRUE(log.records().empty()) << "no notifier registered yet";
    RegisterExceptionNotifier(&log);
    aAppEventsException(std::make_exception_ptr(std::runtime_error("plain")));
    // A thrown int carries no message: the plain log writes "Unknown error" and LogFile titles it
    // "Exception unknown".
    aAppEventsException(std::make_exception_ptr(42));
    UnregisterExceptionNotifier();

    // error64.log holds one line per exception, including the one reported before registration.
    const QString lines = QString::fromUtf8(readAll(home.userFolder() + "/error64.log"));
    EXPECT_TRUE(QRegularExpression("^" + timePattern() + "   Cannot open the file \"x\": gone.\r\n" +
                                   timePattern() + "   plain\r\n" + timePattern() + "   Unknown error\r\n$")
                    .match(lines)
                    .hasMatch())
        << lines.toStdString();

    const auto records = log.records();
    // Records 0 to 3 come from the runtime_error, with the exception title second and a location
    // line third, and records 4 to 7 come from the int.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0].title, "");
    EXPECT_EQ(records[1].title, "Exception std::runtime_error: plain");
    EXPECT_EQ(records[2].title,
              "  Exception occured at $0000000000000000 (Module \"\", Procedure \"\", Unit \"\", Line 0)");
    EXPECT_EQ(records[3].title, "");
    EXPECT_EQ(records[5].title, "Exception unknown");
    // error.log holds the record in the "]Error>title>description" layout, here with an empty
    // description.
    EXPECT_TRUE(readAll(home.userFolder() + "/error.log")
                    .contains("]Error>Exception std::runtime_error: plain>\r\n"));
}

TEST(LogFile, ReportExceptionToLogFormat) {
    LogFile log;
    const QString message = "went wrong";
    // The last argument adds "(OS Exception)" to the title; a null message pointer leaves out the
    // ": message" part.
    ReportExceptionToLog(log, "EOleSysError", &message, nullptr, true);
    ReportExceptionToLog(log, "TObject", nullptr, nullptr, false);
    const auto r = log.records();
    // Each call adds four records, so the two exception titles sit at indexes 1 and 5.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[1].title, "Exception EOleSysError: went wrong (OS Exception)");
    EXPECT_EQ(r[5].title, "Exception TObject");
    for (const LogRecord& rec : r) {
        EXPECT_EQ(rec.severity, LogSeverity::Error);
        EXPECT_TRUE(rec.description.isEmpty());
    }
    // The class name is given with its namespace.
    EXPECT_EQ(ExceptionClassName(FileError("x")), "mrby::FileError");
}

TEST(ErrorReport, SubjectBodyAndAttachments) {
    QTemporaryDir dir;
    // A folder whose name holds ".log" must not change where error64.log is looked for.
    const QString folder = dir.filePath("my.logs");
    QDir().mkpath(folder);
    const QString log = folder + "/error.log", config = folder + "/config.xml",
                  log64 = folder + "/error64.log";

    // The subject carries the program version, and the body ends with the second version string
    // followed by "64-bit".
    MailMessage m = BuildErrorReport("help@example.org", "1.2.3", "16.0", log, config);
    EXPECT_EQ(m.to, QStringList{"help@example.org"});
    EXPECT_EQ(m.subject, "Marrowby 1.2.3 support request");
    EXPECT_TRUE(m.body.startsWith("Please describe your problem here.\r\n\r\nWindows version: "));
    EXPECT_TRUE(m.body.endsWith("\r\nOffice version: 16.0 64-bit"));
    EXPECT_TRUE(m.attachments.isEmpty()) << "before the first settings write";

    writeFile(config, "<Configuration/>");
    // Only files that exist are attached, so with just config.xml present that is the whole list.
    EXPECT_EQ(BuildErrorReport("a@b", "1", "", log, config).attachments, QStringList{config});
    writeFile(log64, "x");
    writeFile(log, "x");
    // Attachments keep a fixed order, log then config then error64.log, even though error64.log
    // was created first.
    EXPECT_EQ(BuildErrorReport("a@b", "1", "", log, config).attachments, (QStringList{log, config, log64}));
}

TEST(ErrorReport, HandsTheMailToTheDesktopOrSaysWhereTheFilesAre) {
    QTemporaryDir dir;
    const QString log = dir.filePath("error.log"), config = dir.filePath("config.xml");
    writeFile(log, "x");
    writeFile(config, "y");
    {
        // PATH names a folder that does not exist, so no xdg-email is found and SendErrorReport
        // returns instructions instead of throwing.
        PathGuard path(dir.filePath("empty-bin"));
        const QString text = SendErrorReport("help@example.org", "1.0.0", "", log, config);
        EXPECT_TRUE(text.contains("No e-mail program")) << text.toStdString();
        // The instructions name all three files, error64.log included although it does not exist
        // here, and the support address.
        for (const char* part : {"\"error.log\"", "\"config.xml\"", "\"error64.log\"", "help@example.org"})
            EXPECT_TRUE(text.contains(part)) << part;
        // The folder is given with native separators so the user can find the files in it.
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(dir.path())));
    }

    // A stand-in for xdg-email that records its arguments, one per line, and ends as told.
    QDir().mkpath(dir.filePath("bin"));
    const QString script = dir.filePath("bin/xdg-email");
    const QString record = dir.filePath("args.txt");
    // Reading the exit status from the file "code" lets each later step change the outcome without
    // rewriting the script.
    writeFile(script, ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() +
                       "'\nexit $(cat '" + dir.filePath("code").toUtf8() + "')\n"));
    // Owner permissions alone are enough for the test process to run the script.
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // /usr/bin and /bin stay on PATH so that the cat in the script can still be found.
    PathGuard path(dir.filePath("bin") + ":/usr/bin:/bin");

    writeFile(dir.filePath("code"), "0");
    // Exit status 0 means the mail was handed over, which SendErrorReport reports with an empty
    // string.
    EXPECT_EQ(SendErrorReport("help@example.org", "1.0.0", "", log, config), "");
    const QByteArray args = readAll(record);
    EXPECT_TRUE(
        args.startsWith("--utf8\n--subject\nMarrowby 1.0.0 support request\n--body\nPlease describe"));
    // error64.log does not exist here and is not attached; the address comes last, after all the
    // options.
    EXPECT_TRUE(args.endsWith("--attach\n" + log.toUtf8() + "\n--attach\n" + config.toUtf8() +
                              "\nhelp@example.org\n"))
        << args.toStdString();

    // Exit status 3 is treated like a missing mail program and yields the instructions again.
    writeFile(dir.filePath("code"), "3");
    EXPECT_TRUE(SendErrorReport("help@example.org", "1.0.0", "", log, config).contains("No e-mail program"));
    writeFile(dir.filePath("code"), "2");
    // Exit status 2 is a failure and makes SendErrorReport throw Error.
    EXPECT_THROW(SendErrorReport("help@example.org", "1.0.0", "", log, config), Error);
    EXPECT_THROW(SendErrorReport("--help", "1.0.0", "", log, config), Error) << "an option is no address";
}
