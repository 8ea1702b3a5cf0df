// Import of vCard files into the store and export of the store to vCard files, against a real store in
// a temporary folder.

#include "QtPrinters.h"
#include "RecordingHost.h"
#include "TemporaryHome.h"
#include "ToolRunner.h"

#include "outlook/ContactStore.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"
#include "tasks/ImportExport.h"
#include "tasks/SplitCombine.h"
#include "tasks/TaskRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/time.h>
#endif

namespace mrby {
namespace {

using test::RecordingHost;

const QString kContactsPath = QStringLiteral("\\\\Personal Folders\\Contacts");
const QString kDeletedPath = QStringLiteral("\\\\Personal Folders\\Deleted Items");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray card(const QByteArray& fullName, const QByteArray& more = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + fullName + "\r\n" + more + "END:VCARD\r\n";
}

QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

class ImportExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The work folders go below the test's own folder, so the test sees whether they are removed.
        tmp = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        tmpVariable.emplace("TMPDIR",
                            QFile::encodeName(tmp + "//")); // as users write it, with a slash too many
        ASSERT_EQ(QDir::cleanPath(QDir::tempPath()), QDir::cleanPath(tmp));

        in = dir.filePath(QStringLiteral("in")) + QLatin1Char('/');
        out = dir.filePath(QStringLiteral("out")) + QLatin1Char('/');
        QDir().mkpath(in);
        QDir().mkpath(out);
        inputs.Providers = Provider::VCardFiles;
        inputs.Edit1 = QStringLiteral("Contacts & Co");
        inputs.Edit2 = in;
        openStore(QStringLiteral("contacts.sqlite"));
    }

    // A new store; the stored folder of the inputs is its Contacts folder.
    void openStore(const QString& name) {
        session = CreateSession(dir.filePath(name), [this] { return now; });
        session->LogOn();
        inputs.FolderEntryID = contacts()->EntryID();
        inputs.FolderStoreID = contacts()->StoreID();
    }

    void TearDown() override { text::setAnsiCodePage(""); }

    std::shared_ptr<IRDOFolder> contacts() { return session->GetFolderFromPath(kContactsPath); }

    std::shared_ptr<IRDOContactItem> addContact(const QString& fullName,
                                                const QString& cls = QStringLiteral("IPM.Contact"),
                                                const QString& company = {}) {
        auto item = ContactView(contacts()->Items()->Add(cls));
        item->SetFullName(fullName);
        if (!company.isEmpty()) item->SetCompanyName(company);
        item->Save();
        return item;
    }

    // "class|full name|company" of every item of a folder, in folder order.
    QStringList listing(const QString& path) {
        QStringList rows;
        auto items = session->GetFolderFromPath(path)->Items();
        for (int i = 1; i <= items->Count(); ++i) {
            auto item = ContactView(items->Item(i));
            QString row = item->MessageClass() + QLatin1Char('|') + item->FullName();
            if (!item->CompanyName().isEmpty()) row += QLatin1Char('|') + item->CompanyName();
            rows << row;
        }
        return rows;
    }

    bool noWorkFolderLeft() const {
        return QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    std::optional<test::ScopedEnvironmentVariable> tmpVariable; // TMPDIR pointing into the test's folder
    QString tmp, in, out;
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<IRDOSession> session;
    TaskInputs inputs;
    RecordingHost host;
};

// --- Import ------------------------------------------------------------------------------------

TEST_F(ImportExportTest, ImportCountsEveryContactOfEveryFileAndSkipsWhatTheStoreRefuses) {
    // Three contacts in one file; Apple's grouped lines; a contact the store cannot read between good
    // ones; a file that stops being text after its first contact; a file that is no vCard at all; a
    // mask that ignores letter case and a file that is not *.vcf.
    writeFile(in + "three.vcf", card("One") + card("Two") + card("Three"));
    writeFile(in + "apple.VCF", card("Apple Person", "item1.TEL;type=CELL:123\r\n"
                                                     "item1.X-ABLabel:_$!<Mobile>!$_\r\n"
                                                     "item2.X-FOO:kept\r\n"));
    writeFile(in + "broken.vcf", card("Before") +
                                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Broken\r\nno colon\r\nEND:VCARD\r\n" +
                                     card("After"));
    // A card cut off before its end: the store refuses it, the one before it arrives.
    writeFile(in + "cut.vcf", card("Whole") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut\r\n");
    writeFile(in + "binary.vcf", card("Early") + QByteArray("BEGIN:VCARD\r\nFN:\0\0\r\n", 18));
    writeFile(in + "notes.vcf", "just some text\r\n");
    writeFile(in + "other.txt", card("Ignored"));

    inputs.FolderPathArgument = kContactsPath;
    inputs.FolderEntryID = QStringLiteral("no such folder"); // the path wins
    const FileTaskResult r = ImportVCardFiles(inputs, host, session.get());

    EXPECT_TRUE(r.folderOpened);
    EXPECT_EQ(r.count, 9);
    EXPECT_EQ(host.steps, 9);
    // Every contact file cut out, the refused one and the one cut short included.
    EXPECT_EQ(host.progressMaximum, 11);
    EXPECT_FALSE(host.progressShown);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_EQ(host.resultText,
              "Task completed successfully.<p>9 vCards imported to <b>Contacts &amp; Co</b>.<p>Click "
              "Finish to exit the Wizard.");
    QStringList names = listing(kContactsPath);
    names.sort();
    EXPECT_EQ(names, (QStringList{"IPM.Contact|After", "IPM.Contact|Apple Person", "IPM.Contact|Before",
                                  "IPM.Contact|Broken", "IPM.Contact|Early", "IPM.Contact|One",
                                  "IPM.Contact|Three", "IPM.Contact|Two", "IPM.Contact|Whole"}));
    EXPECT_TRUE(noWorkFolderLeft());
    EXPECT_TRUE(host.messages.isEmpty());
    // What did not arrive is named, with the reason.
    // What did not arrive is named, with the reason: the rest of a file that stops being text (its
    // cut contact included), and the contact the store refused.
    const QString binary = QDir::toNativeSeparators(in + "binary.vcf");
    const QString broken = QDir::toNativeSeparators(in + "broken.vcf");
    const QString cut = QDir::toNativeSeparators(in + "cut.vcf");
    ASSERT_EQ(host.missing.size(), 4) << host.missing.join('\n').toStdString();
    EXPECT_TRUE(host.missing[0].startsWith("\"" + binary + "\" was read only as far as contact 2: "))
        << host.missing[0].toStdString();
    EXPECT_TRUE(host.missing[0].contains("NUL")) << host.missing[0].toStdString();
    EXPECT_TRUE(host.missing[1].startsWith("Contact 2 of \"" + binary + "\" was not imported: "))
        << host.missing[1].toStdString();
    // The line without a colon is left out by the store's reader; the rest of the card arrives.
    EXPECT_EQ(host.missing[2], "Contact 2 of \"" + broken +
                                   "\" was imported, but its line 4 is no property and was skipped "
                                   "(\"no colon\")");
    EXPECT_TRUE(host.missing[3].startsWith("Contact 2 of \"" + cut + "\" was not imported: "))
        << host.missing[3].toStdString();

    // The group prefixes went.
    auto items = contacts()->Items();
    for (int i = 1; i <= items->Count(); ++i) {
        auto c = ContactView(items->Item(i));
        if (c->FullName() != QLatin1String("Apple Person")) continue;
        EXPECT_EQ(c->MobileTelephoneNumber(), "123");
        const QString saved = dir.filePath("apple-out.vcf");
        c->SaveAs(saved, olVCard);
        const QByteArray bytes = readAll(saved);
        EXPECT_FALSE(bytes.contains("item")) << bytes.toStdString();
        EXPECT_TRUE(bytes.contains("X-FOO:kept\r\n")) << bytes.toStdString();
    }
}

TEST_F(ImportExportTest, ItemPrefixesLoseOnlyTheGroup) {
    // A quoted-printable note continues on lines of its own, so what happens to a line that begins
    // with "item" shows in the note: "item." goes, "item2" without a dot stays.
    writeFile(in + "a.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Q\r\n"
                            "NOTE;ENCODING=QUOTED-PRINTABLE:first=\r\n"
                            "item.second=\r\n"
                            "item2 third\r\n"
                            "END:VCARD\r\n");
    inputs.FolderPathArgument = kContactsPath;
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 1);
    auto c = ContactView(contacts()->Items()->Item(1));
    EXPECT_EQ(c->Body(), "firstseconditem2 third");
}

TEST_F(ImportExportTest, DuplicateModes) {
    // Existing: three of one name (told apart by their company), a derived class, a list, an unnamed
    // contact and one literally named "0". Imported: the name in two other letter cases, the derived
    // class's name, a new name twice, "0", and an unnamed one.
    struct Row {
        int mode;
        QStringList contacts; // what the folder holds afterwards, sorted
        QStringList deleted;  // what went to Deleted Items, sorted
    };
    const QStringList existing = {"IPM.Contact|Ann Lee|first",
                                  "IPM.Contact|Ann Lee|second",
                                  "IPM.Contact|Ann Lee|third",
                                  "IPM.Contact.Custom|Bob",
                                  "IPM.DistList|Dora",
                                  "IPM.Contact|",
                                  "IPM.Contact|0"};
    const QStringList imported = {"IPM.Contact|ann lee|new", "IPM.Contact|ANN LEE|new", "IPM.Contact|Bob|new",
                                  "IPM.Contact|Dora|new",    "IPM.Contact|Dora|new",    "IPM.Contact|0|new",
                                  "IPM.Contact||new"};
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    const Row rows[] = {
        {0, sorted(existing + imported), {}},
        // Each imported contact replaces one existing one, in folder order; only plain contacts count.
        {1,
         sorted(QStringList{"IPM.Contact|Ann Lee|third", "IPM.Contact.Custom|Bob", "IPM.DistList|Dora",
                            "IPM.Contact|"} +
                imported),
         sorted({"IPM.Contact|Ann Lee|first", "IPM.Contact|Ann Lee|second", "IPM.Contact|0"})},
        // Imported duplicates of existing contacts go; both new "Dora"s stay (a list is no contact).
        {2,
         sorted(existing + QStringList{"IPM.Contact|Bob|new", "IPM.Contact|Dora|new", "IPM.Contact|Dora|new",
                                       "IPM.Contact||new"}),
         sorted({"IPM.Contact|ann lee|new", "IPM.Contact|ANN LEE|new", "IPM.Contact|0|new"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        openStore(QStringLiteral("mode%1.sqlite").arg(row.mode));
        for (const QString& e : existing) {
            const QStringList parts = e.split(QLatin1Char('|'));
            addContact(parts[1], parts[0], parts.value(2));
        }
        QByteArray file;
        for (const QString& i : imported)
            file += card(i.section(QLatin1Char('|'), 1, 1).toUtf8(), "ORG:new\r\n");
        writeFile(in + "import.vcf", file);

        inputs.ImportOptions = DuplicatesMode(row.mode);
        const FileTaskResult r = ImportVCardFiles(inputs, host, session.get());
        EXPECT_EQ(r.count, 7); // deleted duplicates of mode 2 count too
        EXPECT_EQ(sorted(listing(kContactsPath)), row.contacts);
        EXPECT_EQ(sorted(listing(kDeletedPath)), row.deleted);
    }
}

TEST_F(ImportExportTest, ReplacementsPadMemo2AndTheCleanUpWorksOnTheAnsiReading) {
    // The user's replacements: three texts to find, one replacement; the other two are removed, and
    // the memo shows three lines afterwards. An empty text to find replaces nothing.
    text::setAnsiCodePage("windows-1252");
    writeFile(in + "a.vcf", card("J\xC3\xBCrgen", "NOTE:Foo-Bar-Baz\xC2\xA0"
                                                  "end\r\n"));
    inputs.EncodingImp = 1; // UTF8
    inputs.CheckBox1 = true;
    inputs.Memo1 = QStringList{"Foo", "", "Bar", "Baz"};
    inputs.Memo2 = QStringList{"Qux"};
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 1);
    EXPECT_EQ(host.memo2, (QStringList{"Qux", "", "", ""}));
    auto c = ContactView(contacts()->Items()->Item(1));
    // The no-break space became a space, the unchanged UTF-8 bytes went back as they were.
    EXPECT_EQ(c->Body(), "Qux-- end");
    EXPECT_EQ(c->FullName(), QString::fromUtf8("J\xC3\xBCrgen"));

    // Without the check box nothing is replaced and the memo is left alone.
    inputs.CheckBox1 = false;
    host.memo2.clear();
    writeFile(in + "a.vcf", card("Second", "NOTE:Foo\r\n"));
    ImportVCardFiles(inputs, host, session.get());
    EXPECT_TRUE(host.memo2.isEmpty());
    EXPECT_EQ(ContactView(contacts()->Items()->Item(2))->Body(), "Foo");
}

TEST_F(ImportExportTest, CleanUpTableByCodePage) {
    struct Row {
        const char* codePage;
        QByteArray note; // bytes of the NOTE value in the UTF-8 input file
        QString expected;
    } rows[] = {
        {"windows-1252",
         "a\xC2\xA0"
         "b",
         "a b"},                                // a no-break space
        {"windows-1252", "a\xC3\x82 b", "a b"}, // the start of a twice-encoded one, then a space
        {"windows-1257",
         "a\xC3\x82\xC2\xA0"
         "b",
         "a b"}, // a twice-encoded one under windows-1257
        {"windows-1252",
         "a\xC3\xA2\xC2\xA0"
         "b",
         QString::fromUtf8("a\xC3\xA2 b")},                                // after a non-ASCII letter
        {"windows-1252", "a\xC3\xA9 b", QString::fromUtf8("a\xC3\xA9 b")}, // nothing to clean
        {"UTF-8",
         "a\xC2\xA0"
         "b",
         QString::fromUtf8("a\xC2\xA0"
                           "b")}, // read as UTF-8 it is one character
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codePage);
        text::setAnsiCodePage(row.codePage);
        QDir(in).removeRecursively();
        writeFile(in + "a.vcf", card("N", "NOTE:" + row.note + "\r\n"));
        inputs.EncodingImp = 1;
        ASSERT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 1);
        EXPECT_EQ(ContactView(contacts()->Items()->Item(++n))->Body(), row.expected);
    }
}

TEST_F(ImportExportTest, AnEmptyFolderImportsNothing) {
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 0);
    EXPECT_EQ(host.resultText,
              "Task completed successfully.<p>0 vCards imported to <b>Contacts &amp; Co</b>.<p>Click "
              "Finish to exit the Wizard.");
    EXPECT_EQ(host.progressMaximum, 0);
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, CancelEndsTheImportAndTheClosingStepsStillRun) {
    for (int i = 1; i <= 3; ++i)
        writeFile(in + QStringLiteral("%1.vcf").arg(i), card("A") + card("B"));
    auto workFiles = [&] {
        int n = 0;
        for (QDirIterator it(tmp, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    };

    // During the split of the first file, once its first contact is cut out: the whole import ends.
    host.cancelWhen = [&] { return workFiles() > 0; };
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 0);
    EXPECT_EQ(contacts()->Items()->Count(), 0);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>0 vCards imported"));
    EXPECT_TRUE(noWorkFolderLeft());

    // During the import, after two contacts: those stay and count.
    host = RecordingHost();
    host.cancelWhen = [&] { return contacts()->Items()->Count() == 2; };
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 2);
    EXPECT_EQ(contacts()->Items()->Count(), 2);
    EXPECT_EQ(host.steps, 2);
    EXPECT_EQ(host.progressMaximum, 6);
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, AFolderThatCannotBeOpenedStopsBeforeAnything) {
    writeFile(in + "a.vcf", card("A"));
    struct Row {
        const char* what;
        QString entryId, path;
        bool withSession;
    } rows[] = {
        {"unknown entry ID", QStringLiteral("0000"), QString(), true},
        {"unknown path", QString(), QStringLiteral("\\\\Personal Folders\\Nowhere"), true},
        {"no session", QString(), QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (bool isImport : {true, false}) {
            TaskInputs in2 = inputs;
            in2.Tasks = isImport ? FileTask::Import : FileTask::Export;
            if (!row.entryId.isNull()) in2.FolderEntryID = row.entryId;
            in2.FolderPathArgument = row.path;
            NullTaskHost h;
            EXPECT_EQ(RunTask(in2, h, row.withSession ? session.get() : nullptr),
                      TaskOutcome::FolderUnavailable);
            EXPECT_EQ(h.messages, QStringList{"Contacts folder unavailable. Try running the wizard again."});
            EXPECT_TRUE(h.resultText.isEmpty());
        }
    }
    EXPECT_EQ(contacts()->Items()->Count(), 0);
    EXPECT_TRUE(filesIn(out).isEmpty());
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, AnErrorOutsideSingleFilesEndsTheRunAfterTheClosingSteps) {
    inputs.Edit2 = dir.filePath("missing");
    EXPECT_THROW(ImportVCardFiles(inputs, host, session.get()), FileError);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>0 vCards imported"));
    EXPECT_TRUE(noWorkFolderLeft());
}

// --- Export ------------------------------------------------------------------------------------

TEST_F(ImportExportTest, PerContactFilesAreNamedAfterTheContact) {
    addContact("A/B");
    addContact("A/B");
    addContact("");
    addContact("");
    addContact("Ann");
    addContact("Group", "IPM.DistList");
    addContact("Custom: \"x\" <y> | z? & *", "IPM.Contact.Custom");
    writeFile(out + "Ann.vcf", "left from an earlier run");

    inputs.Edit2 = out;
    inputs.OneFileCheckBox = false;
    const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
    EXPECT_EQ(r.count, 7); // the list counts, though nothing is written for it
    EXPECT_TRUE(r.combinedFile.isEmpty());
    EXPECT_EQ(filesIn(out), (QStringList{" (2).vcf", ".vcf", "A_B (2).vcf", "A_B.vcf", "Ann (2).vcf",
                                         "Ann.vcf", "Custom_ _x_ _y_ _ z_ _ _.vcf"}));
    EXPECT_EQ(readAll(out + "Ann.vcf"), "left from an earlier run");
    EXPECT_TRUE(readAll(out + "A_B.vcf").contains("FN:A/B\r\n"));
    EXPECT_EQ(host.resultText, "Task completed successfully.<p>7 contacts exported to <b>" +
                                   out.toHtmlEscaped() + "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_TRUE(noWorkFolderLeft());

    // Again into the same folder: every file gets a free name, nothing is overwritten.
    ExportVCardFiles(inputs, host, session.get());
    EXPECT_EQ(filesIn(out).size(), 13);
    EXPECT_TRUE(QFileInfo::exists(out + "A_B (4).vcf"));
    EXPECT_TRUE(QFileInfo::exists(out + " (4).vcf"));
}

TEST_F(ImportExportTest, OneFileHoldsTheContactsInFolderOrder) {
    for (int i = 1; i <= 25; ++i)
        addContact(QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0')),
                   i == 7 || i == 19 ? QStringLiteral("IPM.DistList") : QStringLiteral("IPM.Contact"));
    writeFile(out + "Contacts (25 items).vcf", "an older export\r\n");
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
    EXPECT_EQ(r.count, 25);
    EXPECT_EQ(r.combinedFile, out + "Contacts (25 items).vcf");
    EXPECT_EQ(filesIn(out), QStringList{"Contacts (25 items).vcf"});
    const QString all = QString::fromUtf8(readAll(r.combinedFile));
    QStringList names;
    for (const auto& m : QRegularExpression(QStringLiteral("FN:([^\r]*)\r\n")).globalMatch(all))
        names << m.captured(1);
    QStringList expected;
    for (int i = 1; i <= 25; ++i)
        if (i != 7 && i != 19) expected << QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(host.resultText, "Task completed successfully.<p>25 contacts exported to <b>" +
                                   out.toHtmlEscaped() + "</b>.<p>Click Finish to exit the Wizard.");
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, ACancelledOneFileExportStillJoinsWhatWasSaved) {
    for (int i = 1; i <= 5; ++i)
        addContact(QStringLiteral("P%1").arg(i));
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    host.cancelAt = 3; // before the third item
    const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.combinedFile, out + "Contacts (2 items).vcf");
    EXPECT_EQ(readAll(r.combinedFile).count("BEGIN:VCARD"), 2);
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, DateRangeAndFilter) {
    // Modified on three days (local time): the range takes in its whole end day.
    const QDate days[] = {QDate(2024, 5, 1), QDate(2024, 5, 3), QDate(2024, 5, 4)};
    const char* names[] = {"First", "Third", "Fourth"};
    for (int i = 0; i < 3; ++i) {
        now = QDateTime(days[i], QTime(15, 0)).toUTC();
        addContact(names[i]);
    }
    EXPECT_EQ(ExportDateFilter(QDate(2017, 5, 3), QDate(2017, 12, 1)),
              "LastModificationTime >= '2017-05-03' and LastModificationTime <= '2017-12-01'");

    struct Row {
        bool timeLimit;
        QString filter;
        QStringList files;
    } rows[] = {
        {true, QString(), {"First.vcf", "Third.vcf"}},
        {true, QStringLiteral("FullName = 'fourth'"), {"Fourth.vcf"}}, // the dates play no part
        {false, QStringLiteral("FullName = 'fourth'"), {"First.vcf", "Fourth.vcf", "Third.vcf"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter.toStdString());
        QDir(out).removeRecursively();
        inputs.Edit2 = out;
        inputs.OneFileCheckBox = false;
        inputs.TimeLimitCheckBox = row.timeLimit;
        inputs.FromDate = QDateTime(QDate(2024, 5, 1), QTime(23, 59));
        inputs.ToDate = QDateTime(QDate(2024, 5, 3), QTime(0, 1));
        inputs.SFilter = row.filter;
        EXPECT_EQ(ExportVCardFiles(inputs, host, session.get()).count, row.files.size());
        EXPECT_EQ(filesIn(out), row.files);
    }
}

TEST_F(ImportExportTest, AFilterTheStoreRefusesEndsTheRunButTheWorkFolderGoes) {
    addContact("A");
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    inputs.TimeLimitCheckBox = true;
    inputs.SFilter = QStringLiteral("LastModificationTime >>> yesterday");
    EXPECT_THROW(ExportVCardFiles(inputs, host, session.get()), FilterError);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>0 contacts exported"));
    // Nothing was visited: an empty combined file.
    EXPECT_EQ(filesIn(out), QStringList{"Contacts (0 items).vcf"});
    EXPECT_TRUE(readAll(out + "Contacts (0 items).vcf").isEmpty());
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, OutputNamesThatCannotBeWritten) {
    // A name the file system refuses skips that contact only.
    addContact(QString(300, QLatin1Char('x')));
    addContact("Fine");
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = false;
    EXPECT_EQ(ExportVCardFiles(inputs, host, session.get()).count, 1);
    EXPECT_EQ(filesIn(out), QStringList{"Fine.vcf"});
    ASSERT_EQ(host.missing.size(), 1);
    EXPECT_TRUE(
        host.missing[0].startsWith("\"" + QString(300, QLatin1Char('x')) + "\" (item 1) was not exported: "))
        << host.missing[0].toStdString();
    EXPECT_TRUE(host.missing[0].contains("File name too long")) << host.missing[0].toStdString();

    // A folder name that would lead the combined file out of the chosen folder is refused.
    auto sub = contacts()->AddFolder(QStringLiteral("../escape"));
    ContactView(sub->Items()->Add())->Save();
    inputs.FolderPathArgument = kContactsPath + QStringLiteral("\\../escape");
    inputs.OneFileCheckBox = true;
    EXPECT_THROW(ExportVCardFiles(inputs, host, session.get()), FileError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape (1 items).vcf")));
    EXPECT_EQ(filesIn(out), QStringList{"Fine.vcf"});
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ImportExportTest, ExportedTextSurvivesASingleByteCodePageAndImportsAgain) {
    // The store writes UTF-8; joined with the "Default" encoding under windows-1252 it must not come
    // out encoded twice, and the import as UTF-8 reads it back unchanged.
    text::setAnsiCodePage("windows-1252");
    const QString name = QString::fromUtf8("J\xC3\xBCrgen \xC3\x98ster");
    addContact(name, "IPM.Contact", "Acme");
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    inputs.EncodingExp = 0;
    const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
    EXPECT_TRUE(readAll(r.combinedFile).contains("FN:J\xC3\xBCrgen \xC3\x98ster\r\n"));

    contacts()->AddFolder(QStringLiteral("Again"));
    TaskInputs back = inputs;
    back.Edit2 = out;
    back.EncodingImp = 1; // without a mark, "Default" would read the UTF-8 file with the code page
    back.FolderPathArgument = kContactsPath + QStringLiteral("\\Again");
    EXPECT_EQ(ImportVCardFiles(back, host, session.get()).count, 1);
    EXPECT_EQ(listing(kContactsPath + QStringLiteral("\\Again")),
              QStringList{"IPM.Contact|" + name + "|Acme"});
}

// --- File names ---------------------------------------------------------------------------------

TEST(FileNames, MakeValidAndUnique) {
    EXPECT_EQ(MakeValidFileName(QStringLiteral(":/*\\?><|&\"ok. é"), QStringLiteral("_")), "__________ok. é");
    EXPECT_EQ(MakeValidFileName(QStringLiteral("a:b"), QStringLiteral("--")), "a--b");

    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/dotted.folder/");
    QDir().mkpath(base);
    struct Row {
        QString name;
        QStringList existing;
        QString expected;
    } rows[] = {
        {"Name.vcf", {}, "Name.vcf"},
        {"Name.vcf", {"Name.vcf"}, "Name (2).vcf"},
        {"Name.vcf", {"Name.vcf", "Name (2).vcf"}, "Name (3).vcf"},
        {"Name.vcf", {"Name.vcf", "Name (3).vcf"}, "Name (2).vcf"},
        {".vcf", {".vcf"}, " (2).vcf"},
        {"noext", {"noext"}, "noext (2)"}, // the "." of the folder is not an extension
        {"a.b.c", {"a.b.c"}, "a.b (2).c"},
    };
    for (const Row& row : rows) {
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        for (const QString& e : row.existing)
            writeFile(base + e, "x");
        EXPECT_EQ(MakeUniqueFileName(base + row.name), base + row.expected) << row.name.toStdString();
    }

    const QString guid = NewWorkFolderName();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                    .match(guid)
                    .hasMatch())
        << guid.toStdString();
    EXPECT_NE(guid, NewWorkFolderName());
}

// --- The unattended run of the built program ----------------------------------------------------

// The per-file guards hold for every error, not only ours: a contact the memory cannot hold is one
// contact that did not arrive, not the end of the run. A folder the store cannot give says why.
TEST_F(ImportExportTest, OneFileExportReadsTheStoresFilesAsUtf8WhateverTheChoice) {
    addContact(QString::fromUtf16(u"J\u00FCrgen \u0141\u00F3d\u017A \u6F22"));
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    for (int encoding : {int(EncodingDefault), int(EncodingUtf8), int(EncodingUnicode)}) {
        SCOPED_TRACE(encoding);
        inputs.EncodingExp = encoding;
        const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
        EXPECT_TRUE(QString::fromUtf8(readAll(r.combinedFile))
                        .contains(QString::fromUtf16(u"FN:J\u00FCrgen \u0141\u00F3d\u017A \u6F22\r\n")))
            << readAll(r.combinedFile).toStdString();
    }
    EXPECT_TRUE(host.missing.isEmpty());
}

// A full disk under the joined file of a one-file export: the run fails with the system's reason and
// the file of an earlier export keeps every byte.
TEST_F(ImportExportTest, AFullDiskKeepsTheEarlierOneFileExport) {
    for (int i = 1; i <= 3; ++i)
        addContact(QStringLiteral("P%1").arg(i));
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = true;
    writeFile(out + "Contacts (3 items).vcf", "AN EARLIER EXPORT\r\n");
    struct Fault {
        Fault() { raw::SetWriteFaultForTests(0, ENOSPC); }
        ~Fault() { raw::SetWriteFaultForTests(-1, 0); }
    };
    try {
        Fault fault;
        ExportVCardFiles(inputs, host, session.get());
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
    }
    EXPECT_EQ(filesIn(out), QStringList{"Contacts (3 items).vcf"});
    EXPECT_EQ(readAll(out + "Contacts (3 items).vcf"), "AN EARLIER EXPORT\r\n");
    EXPECT_TRUE(noWorkFolderLeft());
}

#ifdef Q_OS_UNIX
// The work folder is private to the user while the run uses it; folders that killed runs left are
// cleared away, and nothing else is.
TEST_F(ImportExportTest, WorkFoldersArePrivateAndStaleOnesGo) {
    writeFile(in + "a.vcf", card("A"));
    QStringList seen;
    host.cancelWhen = [&] {
        for (const QFileInfo& f : QDir(tmp).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::stat(QFile::encodeName(f.filePath()).constData(), &st) == 0)
                seen << QString::number(st.st_mode & 0777, 8);
        }
        return false;
    };
    EXPECT_EQ(ImportVCardFiles(inputs, host, session.get()).count, 1);
    ASSERT_FALSE(seen.isEmpty());
    seen.removeDuplicates();
    EXPECT_EQ(seen, QStringList{"700"});
    host.cancelWhen = {};

    const auto makeFolder = [&](const QString& name, bool mark, int ageHours) {
        const QString path = tmp + "/" + name;
        QDir().mkpath(path);
        writeFile(path + "/x.vcf", "x");
        if (mark) writeFile(path + "/.mrby-work", "");
        const qint64 when = QDateTime::currentSecsSinceEpoch() - qint64(ageHours) * 3600;
        struct timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ::utimes(QFile::encodeName(path).constData(), times);
        return path;
    };
    const QString stale = makeFolder("{0A1B2C3D-0000-1111-2222-333344445555}", true, 48);
    const QString young = makeFolder("{0A1B2C3D-0000-1111-2222-333344445556}", true, 1);
    const QString foreign = makeFolder("{0A1B2C3D-0000-1111-2222-333344445557}", false, 48);
    const QString otherName = makeFolder("{mine}", true, 48);
    inputs.OneFileCheckBox = true;
    inputs.Edit2 = out;
    ExportVCardFiles(inputs, host, session.get());
    EXPECT_FALSE(QFileInfo::exists(stale));
    for (const QString& kept : {young, foreign, otherName})
        EXPECT_TRUE(QFileInfo::exists(kept + "/x.vcf")) << kept.toStdString();
}
#endif

// A folder path given once in place of the entry ID is stored as such; the next run finds the folder
// by it again.
TEST_F(ImportExportTest, AStoredFolderPathFindsTheFolderAgain) {
    addContact("Stored Path");
    inputs.FolderEntryID = kContactsPath;
    inputs.FolderStoreID.clear();
    inputs.Edit2 = out;
    inputs.OneFileCheckBox = false;
    const FileTaskResult r = ExportVCardFiles(inputs, host, session.get());
    EXPECT_TRUE(r.folderOpened);
    EXPECT_EQ(filesIn(out), QStringList{"Stored Path.vcf"});

    // A folder that is not there: the reason goes beside the folder-unavailable message.
    inputs.FolderEntryID = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const FileTaskResult missing = ExportVCardFiles(inputs, host, session.get());
    EXPECT_FALSE(missing.folderOpened);
    EXPECT_FALSE(missing.folderError.isEmpty());
}

TEST(UnattendedImportExport, RunsFromTheCommandLine) {
    test::TemporaryHome home;
    const QString config = home.configFolder();
    const QString storePath = config + "/Brisel/Marrowby/contacts.sqlite";
    test::ToolOptions options;
    options.environment = home.environment();
    options.environment.insert("TMPDIR", home.path("tmp"));
    QDir().mkpath(home.path("tmp"));
    auto run = [&](const QStringList& arguments, QByteArray* err = nullptr) {
        const test::ToolRun r = test::runTool(test::Tool::Mrby, arguments, options);
        if (err) *err = r.err;
        return r.exitCode;
    };
    QTemporaryDir dir;

    const QString in = dir.filePath("in/");
    writeFile(in + "all.vcf", card("Ann") + card("Bob") + card("ann"));
    const QString path = QStringLiteral("\\\\Personal Folders\\Contacts");
    // Import by the folder path, keeping existing contacts: the second "ann" is a duplicate of nothing
    // that existed before the run, so all three stay.
    QByteArray err;
    EXPECT_EQ(run({"-x", "0", path, "-1", in, "2"}, &err), 0) << err.toStdString();
    {
        auto s = CreateSession(storePath);
        s->LogOn();
        EXPECT_EQ(s->GetFolderFromPath(path)->Items()->Count(), 3);
    }
    // Once more with "replace": each imported contact replaces one existing one of its name.
    EXPECT_EQ(run({"-x", "0", path, "-1", in, "1"}, &err), 0) << err.toStdString();
    QString entryId, storeId;
    {
        auto s = CreateSession(storePath);
        s->LogOn();
        auto folder = s->GetFolderFromPath(path);
        EXPECT_EQ(folder->Items()->Count(), 3);
        EXPECT_EQ(s->GetFolderFromPath("\\\\Personal Folders\\Deleted Items")->Items()->Count(), 3);
        entryId = folder->EntryID();
        storeId = folder->StoreID();
    }

    // Export by entry and store ID: one file per contact, then all in one file, only what changed in
    // the last day.
    const QString outDir = dir.filePath("out/");
    EXPECT_EQ(run({"-x", "1", entryId, storeId, outDir, "-1", "false"}, &err), 0) << err.toStdString();
    EXPECT_EQ(filesIn(outDir), (QStringList{"Ann.vcf", "Bob.vcf", "ann.vcf"}));
    QDir(outDir).removeRecursively();
    EXPECT_EQ(run({"-x", "1", entryId, storeId, outDir, "1", "1"}, &err), 0) << err.toStdString();
    EXPECT_EQ(filesIn(outDir), QStringList{"Contacts (3 items).vcf"});
    EXPECT_EQ(readAll(outDir + "Contacts (3 items).vcf").count("BEGIN:VCARD"), 3);

    // A folder that does not exist: the message, a failed run, and nothing written.
    QDir(outDir).removeRecursively();
    EXPECT_EQ(run({"-x", "1", "\\\\Personal Folders\\Nowhere", "-1", outDir}, &err), 1);
    EXPECT_TRUE(err.contains("Contacts folder unavailable. Try running the wizard again."))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(outDir + "Contacts (0 items).vcf"));
    EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());
}

// A line the store's reader leaves out of a card is named on standard error and in the error log, and
// the run ends with status 3, though the rest of the card arrives.
TEST(UnattendedImportExport, LinesTheStoreSkippedAreNamed) {
    test::TemporaryHome home;
    test::ToolOptions options;
    options.environment = home.environment();
    options.environment.insert("TMPDIR", home.path("tmp"));
    QDir().mkpath(home.path("tmp"));
    const QString storePath = home.configFolder() + "/Brisel/Marrowby/contacts.sqlite";
    const QString log = home.configFolder() + "/Brisel/Marrowby/error64.log";
    const QString path = QStringLiteral("\\\\Personal Folders\\Contacts");
    struct Row {
        const char* name;
        QByteArray cards;
        int status;
        QStringList said; // the lines named, in order
        int stored;       // items in the folder afterwards
    } rows[] = {
        {"a bare name as Evolution writes one",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN\r\nN:Doe;Jane\r\nEND:VCARD\r\n",
         3,
         {"Contact 1 of \"%1\" was imported, but its line 3 is no property and was skipped (\"FN\")"},
         1},
        {"two skipped lines in the second card",
         card("Ann") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nloose text\r\n:no name\r\nEND:VCARD\r\n",
         3,
         {"Contact 2 of \"%1\" was imported, but its line 4 is no property and was skipped (\"loose text\")",
          "Contact 2 of \"%1\" was imported, but its line 5 is no property and was skipped (\":no name\")"},
         2},
        {"nothing skipped", card("Ann") + card("Bob"), 0, {}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QFile::remove(storePath);
        QFile::remove(log);
        QTemporaryDir dir;
        const QString in = dir.filePath("in/");
        writeFile(in + "cards.vcf", r.cards);
        const QString source = QDir::toNativeSeparators(in + "cards.vcf");
        const test::ToolRun run = test::runTool(test::Tool::Mrby, {"-x", "0", path, "-1", in, "0"}, options);
        EXPECT_EQ(run.exitCode, r.status) << run.err.toStdString();
        const QString err = QString::fromUtf8(run.err);
        const QString logged = QString::fromUtf8(readAll(log));
        qsizetype after = 0;
        for (const QString& said : r.said) {
            const QString text = said.arg(source);
            const qsizetype at = err.indexOf(text, after);
            EXPECT_GE(at, 0) << "not said, or not in order: " << text.toStdString() << "\n"
                             << err.toStdString();
            after = std::max<qsizetype>(at, 0);
            EXPECT_TRUE(logged.contains(text)) << text.toStdString();
        }
        if (r.said.isEmpty()) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        auto s = CreateSession(storePath);
        s->LogOn();
        EXPECT_EQ(s->GetFolderFromPath(path)->Items()->Count(), r.stored);
    }
}

} // namespace
} // namespace mrby
