#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"
#include "tasks/SplitCombine.h"
#include "tasks/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace mrby;

namespace {

struct AnsiGuard {
    explicit AnsiGuard(const char* name) { text::setAnsiCodePage(name); }
    ~AnsiGuard() { text::setAnsiCodePage({}); }
};

// Counts checkpoints and asks to cancel from the n-th one on.
class CountingHost : public NullTaskHost {
public:
    explicit CountingHost(int cancelFrom = 0) : m_cancelFrom(cancelFrom) {}
    bool checkpoint() override { return m_cancelFrom > 0 && ++checkpoints >= m_cancelFrom; }
    int checkpoints = 0;

private:
    int m_cancelFrom;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Every file of a folder, name -> content.
std::map<QString, QByteArray> folderContents(const QString& folder) {
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        out[name] = readAll(QDir(folder).filePath(name));
    return out;
}

QByteArray utf16(const char16_t* text, bool bigEndian, bool mark) {
    const QString s = QString::fromUtf16(text);
    return (mark ? text::bomBytes(bigEndian ? text::Bom::Utf16BE : text::Bom::Utf16LE) : QByteArray()) +
           text::toUtf16(s, bigEndian);
}

QString data(const char* name) {
    return QStringLiteral(MRBY_TEST_DATA "/split/") + QLatin1String(name);
}

} // namespace

TEST(SplitVCardFile, CutsContactBlocksLineByLine) {
    struct Row {
        const char* name;
        QByteArray input;
        int encoding;
        const char* ansi;
        std::vector<QByteArray> files; // in number order: in.vcf.1.vcf, in.vcf.2.vcf, ...
    } rows[] = {
        {"two cards, LF ends become CR LF",
         "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n",
         0,
         "",
         {"BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n", "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n"}},
        {"no begin line, no file", "FN:A\r\nEND:VCARD\r\n\r\n", 0, "", {}},
        {"empty file", "", 0, "", {}},
        {"empty lines dropped, blank lines kept",
         "BEGIN:X\r\n\r\nA:1\r\n \r\n\t\r\n\r\nEND:X\r\n",
         0,
         "",
         {"BEGIN:X\r\nA:1\r\n \r\n\t\r\nEND:X\r\n"}},
        {"any begin and end line, not only vCards",
         "BEGIN:VCALENDAR\r\nX:1\r\nEND:VEVENT\r\nY:2\r\n",
         0,
         "",
         {"BEGIN:VCALENDAR\r\nX:1\r\nEND:VEVENT\r\n"}},
        {"a begin line split between CR and LF keeps its name",
         "BEGIN:A\rB:1\r\nEND:A",
         0,
         "",
         {"BEGIN:A\r\nB:1\r\nEND:A\r\n"}},
        {"a UTF-8 mark wins over the Unicode choice and is not copied",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\r\nFN:Zo\xC3\xAB\r\nEND:VCARD\r\n",
         2,
         "",
         {"BEGIN:VCARD\r\nFN:Zo\xC3\xAB\r\nEND:VCARD\r\n"}},
        {"UTF-16 LE with its mark under Default",
         utf16(u"BEGIN:VCARD\r\nFN:\u0141\u00F3d\u017A\r\nEND:VCARD\r\n", false, true),
         0,
         "windows-1252",
         {"BEGIN:VCARD\r\nFN:\xC5\x81\xC3\xB3"
          "d\xC5\xBA\r\nEND:VCARD\r\n"}},
        {"UTF-16 LE without a mark under Unicode",
         utf16(u"begin:vcard\nFN:\u00E9\nend:vcard\n", false, false),
         2,
         "",
         {"begin:vcard\r\nFN:\xC3\xA9\r\nend:vcard\r\n"}},
        {"Default on a UTF-8 system keeps valid UTF-8",
         "BEGIN:VCARD\nFN:Ren\xC3\xA9"
         "e \xE2\x82\xAC\nEND:VCARD\n",
         0,
         "UTF-8",
         {"BEGIN:VCARD\r\nFN:Ren\xC3\xA9"
          "e \xE2\x82\xAC\r\nEND:VCARD\r\n"}},
        {"Default on a UTF-8 system reads other bytes as windows-1252",
         "BEGIN:VCARD\nFN:Ren\xE9"
         "e \x80\nEND:VCARD\n",
         0,
         "UTF-8",
         {"BEGIN:VCARD\r\nFN:Ren\xC3\xA9"
          "e \xE2\x82\xAC\r\nEND:VCARD\r\n"}},
        {"Default under windows-1257 decodes by that code page",
         "BEGIN:VCARD\nFN:\xC0\xE8\nEND:VCARD\n",
         0,
         "windows-1257",
         {"BEGIN:VCARD\r\nFN:\xC4\x84\xC4\x8D\r\nEND:VCARD\r\n"}},
        {"the UTF8 choice marks broken bytes instead of guessing",
         "BEGIN:VCARD\nFN:Ren\xE9\nEND:VCARD\n",
         1,
         "UTF-8",
         {"BEGIN:VCARD\r\nFN:Ren\xEF\xBF\xBD\r\nEND:VCARD\r\n"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AnsiGuard ansi(r.ansi);
        QTemporaryDir dir;
        const QString in = dir.filePath("in.vcf");
        writeFile(in, r.input);
        NullTaskHost host;
        const QString out = dir.filePath("out");
        EXPECT_EQ(SplitVCardFile(in, out, r.encoding, host), int(r.files.size()));
        std::map<QString, QByteArray> expected;
        for (size_t i = 0; i < r.files.size(); ++i)
            expected[QStringLiteral("in.vcf.%1.vcf").arg(i + 1)] = r.files[i];
        EXPECT_EQ(folderContents(out), expected);
    }
}

TEST(SplitVCardFile, MatchesTheGoldenFiles) {
    AnsiGuard ansi("UTF-8");
    QTemporaryDir dir;
    NullTaskHost host;
    EXPECT_EQ(SplitVCardFile(data("mixed.vcf"), dir.path() + "/", 0, host), 4);
    const auto expected = folderContents(data("mixed.expected"));
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(folderContents(dir.path()), expected);

    // Splitting again into the same folder replaces the first run's files.
    writeFile(dir.filePath("mixed.vcf.1.vcf"), QByteArray(5000, 'x'));
    EXPECT_EQ(SplitVCardFile(data("mixed.vcf"), dir.path(), 0, host), 4);
    EXPECT_EQ(folderContents(dir.path()), expected);

    for (const char* name : {"utf16be-bom", "western"}) {
        QTemporaryDir out;
        SplitVCardFile(data(name) + ".vcf", out.path(), 0, host);
        EXPECT_EQ(readAll(out.filePath(QLatin1String(name) + ".vcf.1.vcf")),
                  readAll(data(name) + ".expected.vcf"))
            << name;
    }
}

// The reader works in blocks of 1 MiB; what straddles a block's end must come out whole.
TEST(SplitCombine, LinesAndCharactersAcrossBlockEnds) {
    AnsiGuard ansi("UTF-8");
    const qsizetype block = qsizetype(1) << 20;
    QByteArray input = "BEGIN:VCARD\r\nNOTE:";
    input += QByteArray(block - 1 - input.size(), 'a'); // its CR ends block one, its LF opens block two
    input += "\r\nFN:";
    input += QByteArray(2 * block - 1 - input.size(), 'b');
    input += "\xE2\x82\xAC"; // the euro sign, cut after its first byte at the end of block two
    input += "\r\nPHOTO:" + QByteArray(3 * block, 'p') + "\r\n"; // one line longer than any buffer
    input += "END:VCARD\r\n";
    QByteArray longBegin = "BEGIN:" + QByteArray(200000, 'L') + "\n" + "X:1\n";

    QTemporaryDir dir;
    writeFile(dir.filePath("big.vcf"), input + longBegin);
    NullTaskHost host;
    EXPECT_EQ(SplitVCardFile(dir.filePath("big.vcf"), dir.filePath("out"), 0, host), 2);
    EXPECT_EQ(readAll(dir.filePath("out/big.vcf.1.vcf")), input);
    EXPECT_EQ(readAll(dir.filePath("out/big.vcf.2.vcf")), "BEGIN:" + QByteArray(200000, 'L') + "\r\nX:1\r\n");

    // The combine copies whole blocks; a CR alone at a block's end is still a line end of its own.
    QDir().mkpath(dir.filePath("in"));
    QFile::rename(dir.filePath("big.vcf"), dir.filePath("in/1.vcf"));
    writeFile(dir.filePath("in/2.vcf"), QByteArray(block - 1, 'c') + "\rd\n\r\n\n");
    EXPECT_EQ(CombineVCardFiles(dir.filePath("all.vcf"), dir.filePath("in"), 0, host), 2);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), input + "BEGIN:" + QByteArray(200000, 'L') + "\r\nX:1\r\n" +
                                                    QByteArray(block - 1, 'c') + "\r\nd\r\n\r\n\r\n");
}

// Under Default on a UTF-8 system a file is read as windows-1252 when any of it is not UTF-8, also
// when that shows only long after the first output was written.
TEST(SplitCombine, LateNonUtf8ByteRereadsTheWholeFileAsWestern) {
    AnsiGuard ansi("UTF-8");
    // Valid UTF-8, but also two windows-1252 letters.
    const QByteArray card =
        "BEGIN:VCARD\r\nFN:\xC3\xA9\r\nNOTE:" + QByteArray(4000, 'n') + "\r\nEND:VCARD\r\n";
    QByteArray input;
    while (input.size() < 3 * (1 << 20))
        input += card;
    const int cards = int(input.size() / card.size()) + 1;
    input += "BEGIN:VCARD\r\nFN:Ren\xE9\r\nEND:VCARD\r\n";

    QTemporaryDir dir;
    writeFile(dir.filePath("late.vcf"), input);
    NullTaskHost host;
    EXPECT_EQ(SplitVCardFile(dir.filePath("late.vcf"), dir.filePath("out"), 0, host), cards);
    QByteArray first = card;
    first.replace("\xC3\xA9", "\xC3\x83\xC2\xA9");
    EXPECT_EQ(readAll(dir.filePath("out/late.vcf.1.vcf")), first);
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("out/late.vcf.%1.vcf").arg(cards))),
              "BEGIN:VCARD\r\nFN:Ren\xC3\xA9\r\nEND:VCARD\r\n");
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files).size(), cards);

    // The combine rewinds its target to where that file began; the file before it is untouched.
    QDir().mkpath(dir.filePath("in"));
    writeFile(dir.filePath("in/1.vcf"), card);
    QFile::rename(dir.filePath("late.vcf"), dir.filePath("in/2.vcf"));
    EXPECT_EQ(CombineVCardFiles(dir.filePath("all.vcf"), dir.filePath("in"), 0, host), 2);
    QByteArray western = input;
    western.replace("\xC3\xA9", "\xC3\x83\xC2\xA9");
    western.replace("\xE9\r\n", "\xC3\xA9\r\n");
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), card + western);
}

TEST(SplitVCardFile, CancelStopsAtTheNextContact) {
    QTemporaryDir dir;
    writeFile(dir.filePath("c.vcf"), "BEGIN:A\nX:1\nEND:A\nBEGIN:A\nX:2\nEND:A\nBEGIN:A\nX:3\nEND:A\n");
    // Checkpoints: one for the block, then one per begin line; the third cancels at the second contact.
    CountingHost host(3);
    EXPECT_EQ(SplitVCardFile(dir.filePath("c.vcf"), dir.filePath("out"), 0, host), 1);
    EXPECT_EQ(folderContents(dir.filePath("out")),
              (std::map<QString, QByteArray>{{"c.vcf.1.vcf", "BEGIN:A\r\nX:1\r\nEND:A\r\n"}}));
}

TEST(SplitVCardFile, BadInputGivesAClearErrorAndKeepsWhatWasWritten) {
    QTemporaryDir dir;
    NullTaskHost host;
    writeFile(dir.filePath("file"), "x");
    writeFile(dir.filePath("c.vcf"), "BEGIN:A\nEND:A\n");
    static const char binary[] = "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nPHOTO:\x01\x00\x02";
    writeFile(dir.filePath("binary.vcf"), QByteArray(binary, sizeof binary - 1));
    struct Row {
        const char* name;
        QString source;
        QString target;
        const char* messagePart;
    } rows[] = {
        {"missing source", dir.filePath("none.vcf"), dir.filePath("out"), "none.vcf"},
        {"source is a folder", dir.path(), dir.filePath("out"), "is a folder"},
        {"no source given", "", dir.filePath("out"), "No vCard file"},
        {"no target given", dir.filePath("c.vcf"), " ", "No folder"},
        {"target below a file", dir.filePath("c.vcf"), dir.filePath("file/sub"), "Cannot create the folder"},
        {"target name too long", dir.filePath("c.vcf"), dir.filePath(QString(300, 'n')), "Cannot create"},
        {"not a text file", dir.filePath("binary.vcf"), dir.filePath("bin"), "not a text file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            SplitVCardFile(r.source, r.target, 0, host);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(r.messagePart))) << e.message().toStdString();
        }
    }
    // The card before the broken one was written in full.
    EXPECT_EQ(readAll(dir.filePath("bin/binary.vcf.1.vcf")), "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
    EXPECT_THROW(SplitVCardFile(dir.filePath("c.vcf"), dir.filePath("out"), 3, host), Error);
}

TEST(NaturalLess, DigitRunsCompareAsNumbersAndLettersIgnoreCase) {
    const std::pair<const char*, const char*> ordered[] = {
        {"2.vcf", "10.vcf"},
        {"card9.vcf", "card10.vcf"},
        {"a.vcf", "B.vcf"},
        {"B.vcf", "c.vcf"},
        {"x2y3.vcf", "x2y10.vcf"},
        {"7.vcf", "007.vcf"},
        {"A.vcf", "a.vcf"},
        {"a.vcf", "a1.vcf"},
        {"99999999999999999999.vcf", "100000000000000000000.vcf"},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(NaturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(NaturalLess(b, a)) << b << " !< " << a;
    }
    EXPECT_FALSE(NaturalLess("same.vcf", "same.vcf"));
}

TEST(CombineVCardFiles, JoinsTheFolderInNaturalOrder) {
    AnsiGuard ansi("UTF-8");
    QTemporaryDir dir;
    const QString in = dir.filePath("in");
    QDir().mkpath(in + "/sub");
    writeFile(in + "/10.vcf", "TEN\r\n");
    writeFile(in + "/2.vcf", "TWO\n\nwith an empty line\n");
    writeFile(in + "/a.VCF", "upper-case mask\rlast line without break");
    writeFile(in + "/B.vcf", utf16(u"UTF-16 \u00E9\r\n", true, true));
    writeFile(in + "/c.vcf", "Western \xE9\r\n");
    writeFile(in + "/d.vcf", "");
    writeFile(in + "/notes.txt", "not a vCard\r\n");
    writeFile(in + "/sub/1.vcf", "in a sub-folder\r\n");
    NullTaskHost host;
    EXPECT_EQ(CombineVCardFiles(dir.filePath("out/all.vcf"), in + "/", 0, host), 6);
    EXPECT_EQ(readAll(dir.filePath("out/all.vcf")),
              "TWO\r\n\r\nwith an empty line\r\nTEN\r\nupper-case mask\r\nlast line without break\r\n"
              "UTF-16 \xC3\xA9\r\nWestern \xC3\xA9\r\n");

    // An empty folder gives an empty file.
    QDir().mkpath(dir.filePath("empty"));
    EXPECT_EQ(CombineVCardFiles(dir.filePath("empty.vcf"), dir.filePath("empty"), 0, host), 0);
    EXPECT_TRUE(QFileInfo(dir.filePath("empty.vcf")).isFile());
    EXPECT_EQ(QFileInfo(dir.filePath("empty.vcf")).size(), 0);
}

TEST(CombineVCardFiles, NeverReadsItsOwnTarget) {
    QTemporaryDir dir;
    writeFile(dir.filePath("1.vcf"), "ONE\r\n");
    writeFile(dir.filePath("all.vcf"), "OLD CONTENT\r\n");
    ASSERT_TRUE(QFile::link(dir.filePath("all.vcf"), dir.filePath("link-to-all.vcf")));
    NullTaskHost host;
    // Relative and absolute spellings of the same target.
    EXPECT_EQ(CombineVCardFiles(dir.filePath("./all.vcf"), dir.path(), 0, host), 1);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), "ONE\r\n");
    EXPECT_EQ(CombineVCardFiles(dir.filePath("all.vcf"), dir.path(), 0, host), 1);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), "ONE\r\n");
}

TEST(CombineVCardFiles, ErrorsLeaveAnExistingTargetAlone) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    writeFile(in + "/1.vcf", "ONE\r\n");
    writeFile(in + "/2.vcf", QByteArray("TWO\0", 4));
    writeFile(dir.filePath("all.vcf"), "KEEP ME\r\n");
    NullTaskHost host;
    EXPECT_THROW(CombineVCardFiles(dir.filePath("all.vcf"), in, 0, host), FileError);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), "KEEP ME\r\n");

    // A missing folder is an error, and no target is created.
    EXPECT_THROW(CombineVCardFiles(dir.filePath("new.vcf"), dir.filePath("missing"), 0, host), FileError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new.vcf")));
    // The target cannot be a folder.
    EXPECT_THROW(CombineVCardFiles(in, dir.path(), 0, host), FileError);
}

TEST(CombineVCardFiles, CancelKeepsWhatWasJoined) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    for (int i = 1; i <= 3; ++i)
        writeFile(in + QStringLiteral("/%1.vcf").arg(i), QByteArray::number(i) + "\r\n");
    // One checkpoint before each file and one per block: the third falls before file 2.
    CountingHost host(3);
    EXPECT_EQ(CombineVCardFiles(dir.filePath("all.vcf"), in, 0, host), 1);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), "1\r\n");
}

TEST(RunTask, DispatchesTheFileTasksAndRefusesWhatIsNotBuilt) {
    QTemporaryDir dir;
    writeFile(dir.filePath("in.vcf"), "BEGIN:A\nEND:A\n");

    TaskInputs split;
    split.Providers = Provider::SplitCombine;
    split.Tasks = FileTask::Split;
    split.Edit1 = dir.filePath("in.vcf");
    split.Edit2 = dir.filePath("a<b>&c") + "/";
    NullTaskHost host;
    EXPECT_EQ(RunTask(split, host), TaskOutcome::Ran);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_EQ(host.resultText, "Task completed successfully.<p>Separate vCards can be found in <b>" +
                                   split.Edit2.toHtmlEscaped() + "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("a<b>&c/in.vcf.1.vcf")));

    TaskInputs combine = split;
    combine.Providers = Provider::VCardFiles;
    combine.Tasks = FileTask::Combine;
    combine.Edit1 = dir.filePath("a<b>&c");
    combine.Edit2 = dir.filePath("all.vcf");
    NullTaskHost combineHost;
    EXPECT_EQ(RunTask(combine, combineHost), TaskOutcome::Ran);
    EXPECT_EQ(combineHost.resultText, "Task completed successfully.<p>Combined vCard can be found in <b>" +
                                          combine.Edit2 + "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(readAll(combine.Edit2), "BEGIN:A\r\nEND:A\r\n");

    struct Row {
        int providers, tasks, cloudTasks;
        TaskOutcome outcome;
        const char* message;
    } rows[] = {
        {0, 0, 0, TaskOutcome::NotAvailable, "Importing vCard files to Outlook contacts is not available"},
        {3, 1, 0, TaskOutcome::NotAvailable, "Exporting Outlook contacts to vCard files is not available"},
        {1, 0, 0, TaskOutcome::NotAvailable, "from Google to Outlook is not available"},
        {2, 3, 1, TaskOutcome::NotAvailable, "from Outlook to iCloud is not available"},
        {0, -1, 0, TaskOutcome::NoTask, nullptr},
        {4, 2, 0, TaskOutcome::NoTask, nullptr},
    };
    for (const Row& r : rows) {
        TaskInputs inputs;
        // Cast, not clamped: a provider outside the list must not run anything either.
        inputs.Providers = static_cast<Provider>(r.providers);
        inputs.Tasks = static_cast<FileTask>(r.tasks);
        inputs.CloudTasks = static_cast<CloudTask>(r.cloudTasks);
        NullTaskHost h;
        EXPECT_EQ(RunTask(inputs, h), r.outcome) << r.providers << "/" << r.tasks;
        if (r.message) {
            ASSERT_EQ(h.messages.size(), 1);
            EXPECT_TRUE(h.messages[0].contains(QLatin1String(r.message))) << h.messages[0].toStdString();
            EXPECT_TRUE(h.resultText.startsWith("Nothing was done: "));
        } else {
            EXPECT_TRUE(h.messages.isEmpty());
            EXPECT_TRUE(h.resultText.isEmpty());
        }
    }

    // A cloud runner handed in is used.
    bool ranWith = false;
    CloudRunners cloud;
    cloud.transferToCloud = [&](const TaskInputs&, TaskHost&, bool isGoogle) { ranWith = isGoogle; };
    TaskInputs google;
    google.Providers = Provider::Google;
    google.CloudTasks = CloudTask::ToCloud;
    EXPECT_EQ(RunTask(google, host, cloud), TaskOutcome::Ran);
    EXPECT_TRUE(ranWith);
}

// --- Faults -----------------------------------------------------------------------------------

namespace {

struct WriteFault {
    WriteFault(qint64 bytes, int error) { raw::SetWriteFaultForTests(bytes, error); }
    ~WriteFault() { raw::SetWriteFaultForTests(-1, 0); }
};

QByteArray contact(int n, qsizetype padding = 0) {
    return "BEGIN:VCARD\r\nFN:Person " + QByteArray::number(n) + "\r\nNOTE:" + QByteArray(padding, 'n') +
           "\r\nEND:VCARD\r\n";
}

} // namespace

// A full disk (a write that fails part way) in any output: the error names the system's reason, every
// file that existed keeps its content, no temporary file stays, and what was complete before the
// fault is whole.
TEST(FileTaskFaults, AFullDiskNeverLeavesAFileEmptierThanItWas) {
    struct Row {
        const char* name;
        bool split;
        qint64 faultAfter;
    } rows[] = {
        {"combine, at once", false, 0},
        {"combine, after a megabyte", false, 1 << 20},
        {"split, in the first contact", true, 10},
        {"split, in the second contact", true, 2 << 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString in = dir.filePath("in");
        // Big contacts, so that the fault strikes after real writes.
        writeFile(dir.filePath("c.vcf"), contact(1, 1800000) + contact(2, 1800000));
        QDir().mkpath(in);
        writeFile(in + "/a.vcf", contact(1, 1800000));
        writeFile(in + "/b.vcf", contact(2, 1800000));
        // What an earlier run left.
        const QString out = dir.filePath("out");
        QDir().mkpath(out);
        writeFile(out + "/c.vcf.1.vcf", "OLD ONE\r\n");
        writeFile(out + "/c.vcf.2.vcf", "OLD TWO\r\n");
        writeFile(out + "/all.vcf", "OLD ALL\r\n");
        std::map<QString, QByteArray> before = folderContents(out);

        NullTaskHost host;
        try {
            WriteFault fault(r.faultAfter, ENOSPC);
            if (r.split)
                SplitVCardFile(dir.filePath("c.vcf"), out, 0, host);
            else
                CombineVCardFiles(out + "/all.vcf", in, 0, host);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
        }
        std::map<QString, QByteArray> after = folderContents(out);
        if (r.split && r.faultAfter > (1 << 20)) {
            // The first contact was whole before the fault; it took the place of the old file.
            EXPECT_EQ(after["c.vcf.1.vcf"], contact(1, 1800000));
            before["c.vcf.1.vcf"] = contact(1, 1800000);
        }
        EXPECT_EQ(after, before);
    }
}

#ifdef Q_OS_UNIX
// A link planted at a name the split or the combine writes is replaced, never written through.
TEST(FileTaskFaults, PlantedLinksAreReplacedNotFollowed) {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    writeFile(victim, "PRECIOUS\r\n");
    writeFile(dir.filePath("c.vcf"), contact(1) + contact(2));
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    for (const char* name : {"/c.vcf.1.vcf", "/c.vcf.2.vcf", "/all.vcf"})
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(out + name).constData()),
                  0);
    NullTaskHost host;
    EXPECT_EQ(SplitVCardFile(dir.filePath("c.vcf"), out, 0, host), 2);
    // The combine reads the split's files and writes all.vcf, which was a link too.
    EXPECT_EQ(CombineVCardFiles(out + "/all.vcf", out, 0, host), 2);
    EXPECT_EQ(readAll(victim), "PRECIOUS\r\n");
    for (const char* name : {"/c.vcf.1.vcf", "/c.vcf.2.vcf", "/all.vcf"})
        EXPECT_FALSE(QFileInfo(out + name).isSymLink()) << name;
    EXPECT_EQ(readAll(out + "/c.vcf.2.vcf"), contact(2));
    EXPECT_EQ(readAll(out + "/all.vcf"), contact(1) + contact(2));
}

// A split killed in the middle of a contact (here by itself, between two blocks of a large one): every
// file it had finished is whole, and the file it was writing still holds what an earlier run left.
TEST(FileTaskFaults, AKilledSplitLeavesNoFileCutShort) {
    QTemporaryDir dir;
    writeFile(dir.filePath("c.vcf"), contact(1) + contact(2, 5 << 20) + contact(3));
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    writeFile(out + "/c.vcf.2.vcf", "OLD TWO\r\n");

    class KillingHost : public NullTaskHost {
    public:
        bool checkpoint() override {
            if (++calls == 4) ::kill(::getpid(), SIGKILL); // in the third block: inside contact 2
            return false;
        }
        int calls = 0;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KillingHost host;
        try {
            SplitVCardFile(dir.filePath("c.vcf"), out, 0, host);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the split was not killed";
    EXPECT_EQ(readAll(out + "/c.vcf.1.vcf"), contact(1));
    EXPECT_EQ(readAll(out + "/c.vcf.2.vcf"), "OLD TWO\r\n");
    EXPECT_FALSE(QFileInfo::exists(out + "/c.vcf.3.vcf"));
    // The temporary file of the killed run is recognisable as such, and nobody takes it for a card.
    for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden)) {
        if (!name.startsWith("c.vcf.")) {
            EXPECT_TRUE(raw::IsTemporaryName(name)) << name.toStdString();
        }
    }
    EXPECT_EQ(FindVCardFiles(out).size(), 2);
}
#endif

// Cancel never cuts a contact: a split asked to stop inside a contact finishes that contact first,
// and a combine asked to stop inside a file finishes that file.
TEST(FileTaskFaults, CancelInsideAContactFinishesIt) {
    QTemporaryDir dir;
    writeFile(dir.filePath("c.vcf"), contact(1, 3 << 20) + contact(2));
    // Checkpoints: the first block, the first begin line, then the next block, inside contact 1.
    CountingHost split(3);
    EXPECT_EQ(SplitVCardFile(dir.filePath("c.vcf"), dir.filePath("out"), 0, split), 1);
    EXPECT_EQ(readAll(dir.filePath("out/c.vcf.1.vcf")), contact(1, 3 << 20));

    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    writeFile(in + "/1.vcf", contact(1, 3 << 20));
    writeFile(in + "/2.vcf", contact(2));
    CountingHost combine(2); // before file 1, then inside it
    EXPECT_EQ(CombineVCardFiles(dir.filePath("all.vcf"), in, 0, combine), 1);
    EXPECT_EQ(readAll(dir.filePath("all.vcf")), contact(1, 3 << 20));
}
