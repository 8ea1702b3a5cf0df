/*
 * Checks Settings, the XML settings store: the exact document it writes, which values survive a
 * restart, how RestoreFormValues turns stored text into TaskInputs, and how element names are made
 * valid. A Settings object is given its file with setFileName and is then read and written by
 * section path and key. A file that cannot be used is renamed aside when loaded, and defaults are
 * served until the next write creates a fresh file. A write rereads the file if another object has
 * changed it, and a failing write, injected through raw::SetWriteFaultForTests, must leave the old
 * file intact. The last tests cover the WebAddresses and Google sections, whose fields fall back
 * to built-in defaults.
 */
#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "shell/Settings.h"
#include "tasks/TaskInputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace mrby;

namespace {

// A missing file reads as "<missing>", which no expected document equals.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A full set of form values; Split and Replace appear in the file as item indexes 2 and 1.
TaskInputs sampleValues() {
    TaskInputs v;
    v.Tasks = FileTask::Split;
    v.Edit1 = QStringLiteral("/home/u/contacts.vcf");
    v.Edit2 = QStringLiteral("/home/u/out/");
    v.ImportOptions = DuplicatesMode::Replace;
    v.TimeLimitCheckBox = true;
    v.OneFileCheckBox = false;
    v.FromDate = QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7, 123));
    v.ToDate = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    v.EncodingExp = 2;
    v.EncodingImp = 1;
    return v;
}

} // namespace

TEST(Settings, WritesTheDocumentShapeInOrder) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    Settings s;
    s.setFileName(file);
    EXPECT_FALSE(QFileInfo::exists(file)) << "created only at the first write";
    // Elements appear in the order of their first write, so these two lead MainForm.
    s.writeString(kFormPath, "FolderEntryID", "00000000ABCD");
    s.writeString(kFormPath, "FolderStoreID", "0000STORE");
    s.StoreFormValues(sampleValues());
    // Placement is stored as Left, Top, Width, Height and Maximized inside MainForm, after the
    // form values.
    s.writePlacement({10, 20, 632, 404, false});
    // An empty path writes at the root, after the MainForm section, while later keys for MainForm
    // still go inside it.
    s.writeString({}, "UserEmail", "someone@example.org");
    // A key written to an existing section is added at its end; ">" is escaped as &gt; while the
    // single quotes are written as they are.
    s.writeString(kFormPath, "SQLFilter", "LastModificationTime >= '2024-02-29'");

    EXPECT_EQ(readAll(file), QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<Configuration>
  <MainForm>
    <FolderEntryID>00000000ABCD</FolderEntryID>
    <FolderStoreID>0000STORE</FolderStoreID>
    <Tasks_ItemIndex>2</Tasks_ItemIndex>
    <Edit1_Text>/home/u/contacts.vcf</Edit1_Text>
    <Edit2_Text>/home/u/out/</Edit2_Text>
    <ImportOptions_ItemIndex>1</ImportOptions_ItemIndex>
    <TimeLimitCheckBox_Checked>TRUE</TimeLimitCheckBox_Checked>
    <OneFileCheckBox_Checked>FALSE</OneFileCheckBox_Checked>
    <FromDate_Date>2024-02-29T13:05:07.123</FromDate_Date>
    <ToDate_Date>2024-03-01T00:00:00.000</ToDate_Date>
    <EncodingExp_ItemIndex>2</EncodingExp_ItemIndex>
    <EncodingImp_ItemIndex>1</EncodingImp_ItemIndex>
    <Left>10</Left>
    <Top>20</Top>
    <Width>632</Width>
    <Height>404</Height>
    <Maximized>FALSE</Maximized>
    <SQLFilter>LastModificationTime &gt;= '2024-02-29'</SQLFilter>
  </MainForm>
  <UserEmail>someone@example.org</UserEmail>
</Configuration>
)"));
    // A path is not a value: writing one must not wipe what it holds.
    const QByteArray before = readAll(file);
    // MainForm holds elements, so using it as a key throws Error and nothing is saved.
    EXPECT_THROW(s.writeString({}, "MainForm", "x"), Error);
    EXPECT_EQ(readAll(file), before);
}

TEST(Settings, ValuesSurviveARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    // Leading and trailing spaces, CR LF, a lone CR, a tab, markup characters, a letter outside
    // ASCII and one outside the Basic Multilingual Plane must all come back unchanged.
    const QString odd = QString::fromUtf8("  lead and trail \r\nCR LF\rCR\ttab <&>\"' \u0141\U0001F600 ");
    {
        Settings s;
        s.setFileName(file);
        TaskInputs v = sampleValues();
        v.Edit1 = odd;
        // A value made only of spaces must not be trimmed to empty.
        v.Edit2 = QStringLiteral("   ");
        s.StoreFormValues(v);
        // Backslashes separate section names; the trailing one adds no level, and the space in "B
        // C" is replaced to make a valid name.
        s.writeString("A\\B C\\", "key", "nested");
        // Two literals end the hex escape after 01, because "b" would otherwise be read as one
        // more hex digit; the control character is then dropped on write.
        s.writeString(kFormPath, "Control",
                      QString("a\x01"
                              "b"));
        // A negative left edge and Maximized set to true must also round-trip.
        s.writePlacement({-5, 7, 800, 600, true});
    }
    // A new object on the same file, so every value below comes from disk.
    Settings s;
    s.setFileName(file);
    TaskInputs v;
    s.RestoreFormValues(v);
    TaskInputs expected = sampleValues();
    EXPECT_EQ(v.Tasks, expected.Tasks);
    EXPECT_EQ(v.Edit1, odd);
    EXPECT_EQ(v.Edit2, "   ");
    EXPECT_EQ(v.ImportOptions, expected.ImportOptions);
    EXPECT_EQ(v.TimeLimitCheckBox, expected.TimeLimitCheckBox);
    EXPECT_EQ(v.OneFileCheckBox, expected.OneFileCheckBox);
    EXPECT_EQ(v.FromDate, expected.FromDate);
    EXPECT_EQ(v.ToDate, expected.ToDate);
    EXPECT_EQ(v.EncodingExp, expected.EncodingExp);
    EXPECT_EQ(v.EncodingImp, expected.EncodingImp);
    EXPECT_EQ(s.readString("A\\B C", "key"), "nested");
    // Lookup applies the same renaming to the path, so the original and the made-valid spelling
    // reach the same element.
    EXPECT_EQ(s.readString("A\\B_C", "key"), "nested") << "the path's names were made valid";
    EXPECT_EQ(s.readString(kFormPath, "Control"), "ab") << "what XML cannot hold is left out";
    EXPECT_EQ(s.readPlacement(), (WindowPlacement{-5, 7, 800, 600, true}));
    // Values that other code does not restore still read back.
    EXPECT_EQ(s.readString(kFormPath, "Missing", "fallback"), "fallback");
}

TEST(Settings, RestoreReadsLikeTheWizardControls) {
    // Each row gives elements placed under MainForm and a change to the starting values that
    // yields the expected result.
    struct Row {
        const char* name;
        QByteArray mainForm; // elements under MainForm
        std::function<void(TaskInputs&)> expect;
    } rows[] = {
        {"a task index above the list becomes the last task", "<Tasks_ItemIndex>7</Tasks_ItemIndex>",
         [](TaskInputs& v) {
             // Index 7 is past the last entry, so the task becomes Combine; because the task
             // changed, edits not given in the file are cleared.
             v.Tasks = FileTask::Combine;
             v.Edit1.clear();
             v.Edit2.clear();
         }},
        {"an index below -1 becomes none", "<Tasks_ItemIndex>-5</Tasks_ItemIndex><Edit1_Text>x</Edit1_Text>",
         [](TaskInputs& v) {
             // Edit1 comes from the file, while Edit2, which is absent, is cleared because the
             // task changed.
             v.Tasks = FileTask::None;
             v.Edit1 = "x";
             v.Edit2.clear();
         }},
        {"the same task keeps the edits", "<Tasks_ItemIndex>1</Tasks_ItemIndex>", [](TaskInputs&) {}},
        {"not a number is ignored",
         "<Tasks_ItemIndex>two</Tasks_ItemIndex><ImportOptions_ItemIndex>1.0</ImportOptions_ItemIndex>",
         [](TaskInputs&) {}},
        {"Boolean spellings",
         "<TimeLimitCheckBox_Checked>yes</TimeLimitCheckBox_Checked><OneFileCheckBox_Checked>N</"
         "OneFileCheckBox_Checked>",
         [](TaskInputs& v) {
             // "yes" and "N" are accepted spellings of true and false; the next row shows that "1"
             // and "maybe" are not.
             v.TimeLimitCheckBox = true;
             v.OneFileCheckBox = false;
         }},
        {"other words keep the default",
         "<TimeLimitCheckBox_Checked>1</TimeLimitCheckBox_Checked><OneFileCheckBox_Checked>maybe</"
         "OneFileCheckBox_Checked>",
         [](TaskInputs&) {}},
        {"an encoding outside the list is ignored",
         "<EncodingExp_ItemIndex>3</EncodingExp_ItemIndex><EncodingImp_ItemIndex>-1</EncodingImp_ItemIndex>",
         [](TaskInputs&) {}},
        {"duplicate options are clamped", "<ImportOptions_ItemIndex>9</ImportOptions_ItemIndex>",
         [](TaskInputs& v) { v.ImportOptions = DuplicatesMode::Keep; }},
        {"a date that does not parse is ignored",
         "<FromDate_Date>yesterday</FromDate_Date><ToDate_Date>2024-01-02T03:04:05.006</ToDate_Date>",
         [](TaskInputs& v) { v.ToDate = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)); }},
    };
    // Each row gets its own folder and file, so a set-aside or a write in one row cannot affect
    // the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        writeFile(dir.filePath("config.xml"), "<?xml version=\"1.0\"?><Configuration><MainForm>" +
                                                  r.mainForm + "</MainForm></Configuration>");
        Settings s;
        s.setFileName(dir.filePath("config.xml"));
        TaskInputs start;
        // Export is index 1, so the row that stores 1 leaves the task, and with it the edits,
        // unchanged.
        start.Tasks = FileTask::Export;
        start.Edit1 = "e1";
        start.Edit2 = "e2";
        start.OneFileCheckBox = true;
        start.FromDate = QDateTime(QDate(2020, 5, 5), QTime(5, 5));
        // The expected values start as a copy of the starting values, so a row lists only what its
        // file changes.
        TaskInputs expected = start;
        r.expect(expected);
        TaskInputs v = start;
        s.RestoreFormValues(v);
        EXPECT_EQ(v.Tasks, expected.Tasks);
        EXPECT_EQ(v.Edit1, expected.Edit1);
        EXPECT_EQ(v.Edit2, expected.Edit2);
        EXPECT_EQ(v.ImportOptions, expected.ImportOptions);
        EXPECT_EQ(v.TimeLimitCheckBox, expected.TimeLimitCheckBox);
        EXPECT_EQ(v.OneFileCheckBox, expected.OneFileCheckBox);
        EXPECT_EQ(v.FromDate, expected.FromDate);
        EXPECT_EQ(v.ToDate, expected.ToDate);
        EXPECT_EQ(v.EncodingExp, expected.EncodingExp);
        EXPECT_EQ(v.EncodingImp, expected.EncodingImp);
    }
}

TEST(Settings, ADamagedFileIsKeptAsideAndDefaultsAreUsed) {
    // Each input must be rejected as a whole: unparsable or cut-off text, another root element, an
    // empty file, any DOCTYPE with or without entities, nesting deeper than settings use, and
    // values holding child elements or mixed text and elements.
    const QByteArray damaged[] = {
        "not xml at all",
        "<?xml version=\"1.0\"?><Configuration><MainForm><Edit1_Text>cut off",
        "<?xml version=\"1.0\"?><Settings><UserEmail>a@b</UserEmail></Settings>",
        "",
        // Entities, internal (each doubling the last) and external.
        "<?xml version=\"1.0\"?><!DOCTYPE Configuration [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">"
        "]><Configuration><UserEmail>&b;</UserEmail></Configuration>",
        "<?xml version=\"1.0\"?><!DOCTYPE Configuration [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<Configuration><UserEmail>&x;</UserEmail></Configuration>",
        "<?xml version=\"1.0\"?><!DOCTYPE Configuration><Configuration/>",
        // Far deeper than any setting.
        "<Configuration>" + QByteArray("<a>").repeated(40) + QByteArray("</a>").repeated(40) +
            "</Configuration>",
        // A value that holds elements could never be written again.
        "<Configuration><MainForm><Tasks_ItemIndex><x>1</x></Tasks_ItemIndex></MainForm></Configuration>",
        "<Configuration><UserEmail><x/></UserEmail></Configuration>",
        "<Configuration><WebAddresses>text<HelpPage>h</HelpPage></WebAddresses></Configuration>",
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir dir;
        const QString file = dir.filePath("config.xml");
        writeFile(file, bytes);
        // An older set-aside file already holds the ".damaged" name, so the new one gets the "-2"
        // suffix and the old one is left alone.
        writeFile(file + ".damaged", "an earlier one");
        Settings s;
        s.setFileName(file);
        EXPECT_EQ(s.setAsideFileName(), file + ".damaged-2");
        EXPECT_EQ(readAll(file + ".damaged-2"), bytes);
        EXPECT_EQ(readAll(file + ".damaged"), "an earlier one");
        // The damaged file is moved, not copied, so the settings name is free for a fresh file.
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(s.readString({}, "UserEmail", "default"), "default");
        // The first write after a set-aside creates a new file from scratch.
        s.writeString({}, "UserEmail", "new@example.org");
        Settings again;
        again.setFileName(file);
        // The new file loads without trouble, so nothing is set aside the second time.
        EXPECT_TRUE(again.setAsideFileName().isEmpty());
        EXPECT_EQ(again.readString({}, "UserEmail"), "new@example.org");
    }
}

// A save that fails (a full disk, here injected below the file layer) throws with the system's reason
// and leaves the old file whole; the next reader still finds the old values.
TEST(Settings, AFailedSaveKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    Settings s;
    s.setFileName(file);
    s.StoreFormValues(sampleValues());
    const QByteArray before = readAll(file);
    // Faults at 0, at 20 and one short of the old file's size cover failing at the start, partway
    // through and at the very end of the save.
    for (qint64 after : {qint64(0), qint64(20), before.size() - 1}) {
        SCOPED_TRACE(after);
        TaskInputs changed = sampleValues();
        changed.Edit2 = QStringLiteral("/elsewhere/") + QString::number(after);
        // ENOSPC makes the injected failure carry the system's "No space left on device" text.
        raw::SetWriteFaultForTests(after, ENOSPC);
        try {
            s.StoreFormValues(changed);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
        }
        // Passing -1 switches the fault off, so the checks and the next iteration write normally.
        raw::SetWriteFaultForTests(-1, 0);
        EXPECT_EQ(readAll(file), before);
        // The listing includes hidden files, so a temporary file left by the failed save would
        // show up here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.xml"});
        Settings reader;
        reader.setFileName(file);
        TaskInputs restored;
        reader.RestoreFormValues(restored);
        EXPECT_EQ(restored.Edit2, sampleValues().Edit2);
    }
}

TEST(Settings, ReadsTheFileAgainWhenItChangedOnDisk) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    Settings first, second;
    first.setFileName(file);
    second.setFileName(file);
    // Each write goes to disk at once, so the other object sees it on its next read.
    first.writeString(kFormPath, "FolderEntryID", "one");
    EXPECT_EQ(second.readString(kFormPath, "FolderEntryID"), "one");
    second.writeString({}, "UserEmail", "x@example.org");
    // A write after the other's write keeps the other's value.
    first.writeString(kFormPath, "FolderStoreID", "store");
    Settings third;
    third.setFileName(file);
    EXPECT_EQ(third.readString({}, "UserEmail"), "x@example.org");
    // Both values are on disk, so first reloaded the file before adding FolderStoreID instead of
    // saving over it from its older copy.
    EXPECT_EQ(third.readString(kFormPath, "FolderStoreID"), "store");
}

TEST(Settings, ElementNamesAreMadeValid) {
    // Characters that cannot be in a name become "_", as does a first character that cannot start
    // one (a digit, "-", or µ); "." and "-" are kept later in a name, letters outside ASCII are
    // kept, and an empty name becomes "_".
    const std::pair<QString, QString> rows[] = {
        {"Tasks_ItemIndex", "Tasks_ItemIndex"},
        {"two words", "two_words"},
        {"tab\there", "tab_here"},
        {"1st", "_st"},
        {"-dash.ok-", "_dash.ok-"},
        {"a:b/c?d", "a_b_c_d"},
        {QString::fromUtf8("Łódź"), QString::fromUtf8("Łódź")},
        {QString::fromUtf8("\u00B5m"), "_m"},
        {"", "_"},
    };
    QTemporaryDir dir;
    Settings s;
    s.setFileName(dir.filePath("config.xml"));
    for (const auto& [name, valid] : rows) {
        EXPECT_EQ(MakeValidElementName(name), valid) << name.toStdString();
        // Values are written under the original names, and writeString makes them valid itself.
        s.writeString(kFormPath, name, "v:" + name);
    }
    // Every name written above must read back from a file that an XML reader accepts.
    Settings again;
    again.setFileName(dir.filePath("config.xml"));
    // An empty setAsideFileName shows the file parsed, so the reader accepted every made-valid
    // name.
    EXPECT_TRUE(again.setAsideFileName().isEmpty());
    // Reading by the original name finds the value stored under its made-valid form.
    EXPECT_EQ(again.readString(kFormPath, QString::fromUtf8("\u00B5m")), QString::fromUtf8("v:\u00B5m"));
    EXPECT_EQ(again.readString(kFormPath, "two words"), "v:two words");
}

TEST(Settings, WebAddressesHaveDefaultsAndCanBeChanged) {
    QTemporaryDir dir;
    Settings s;
    s.setFileName(dir.filePath("config.xml"));
    // With no file, defaults are returned: the product page is an https address and the support
    // e-mail holds an "@".
    EXPECT_TRUE(s.webAddress(WebAddress::ProductPage).startsWith("https://"));
    EXPECT_TRUE(s.webAddress(WebAddress::SupportEmail).contains('@'));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("config.xml"))) << "reading a default writes nothing";
    // A value in the WebAddresses section replaces the default for that address.
    s.writeString("WebAddresses", "HelpPage", "https://help.example.org/");
    EXPECT_EQ(s.webAddress(WebAddress::HelpPage), "https://help.example.org/");
}

TEST(Settings, GoogleSectionOverridesOnlyWhatIsGiven) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<Configuration>
  <Google>
    <TokenEndpoint> http://127.0.0.1:5000/token </TokenEndpoint>
    <FeedBase></FeedBase>
    <Scopes>  https://a.example/one
      https://a.example/two </Scopes>
    <ClientId>123-abc.apps.example</ClientId>
    <ClientSecret> s3cr et </ClientSecret>
  </Google>
</Configuration>
)");
    Settings s;
    s.setFileName(file);
    const GoogleSettings g = s.googleSettings();
    const GoogleSettings defaults;
    // Spaces around the endpoint are trimmed.
    EXPECT_EQ(g.TokenEndpoint, "http://127.0.0.1:5000/token");
    EXPECT_EQ(g.AuthorizationEndpoint, defaults.AuthorizationEndpoint);
    EXPECT_EQ(g.UserInfoEndpoint, defaults.UserInfoEndpoint);
    EXPECT_EQ(g.FeedBase, defaults.FeedBase) << "an empty value keeps the default";
    EXPECT_EQ(g.GroupsFeedLink, defaults.GroupsFeedLink);
    // Scopes are split on whitespace, line breaks included, with empty parts dropped.
    EXPECT_EQ(g.Scopes, QStringList({"https://a.example/one", "https://a.example/two"}));
    EXPECT_EQ(g.ClientId, "123-abc.apps.example");
    // The client secret is taken exactly as written, spaces included.
    EXPECT_EQ(g.ClientSecret, " s3cr et ");

    Settings empty;
    // This file does not exist, so every field keeps its default.
    empty.setFileName(dir.filePath("none.xml"));
    const GoogleSettings d = empty.googleSettings();
    EXPECT_TRUE(d.ClientId.isEmpty()) << "no client identifier is built in";
    EXPECT_TRUE(d.ClientSecret.isEmpty());
    EXPECT_EQ(d.Scopes, GoogleSettings::DefaultPeopleScopes());
    EXPECT_EQ(d.Protocol, "people");
    EXPECT_EQ(d.PeopleBase, "https://people.googleapis.com/v1/");
}

TEST(Settings, GoogleProtocolChoosesTheDefaultScopes) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<Configuration><Google><Protocol> Feed </Protocol><PeopleBase>http://127.0.0.1:8080/v1/</PeopleBase></Google></Configuration>
)");
    Settings s;
    s.setFileName(file);
    const GoogleSettings g = s.googleSettings();
    // The protocol is trimmed and lowercased, and with no Scopes given, "feed" selects the feed
    // default scopes.
    EXPECT_EQ(g.Protocol, "feed");
    EXPECT_EQ(g.Scopes, GoogleSettings::DefaultFeedScopes());
    EXPECT_EQ(g.PeopleBase, "http://127.0.0.1:8080/v1/");
}
