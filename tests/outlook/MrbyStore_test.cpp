/*
 * Runs the mrby-store command-line tool through runTool against a store file in a fresh temporary
 * directory, and checks its output text and exit codes. The run helper puts "--store" and the
 * store path before every argument list, so successive calls work on the same file unless another
 * file is given. One test imports, lists with a filter, shows, deletes and manages folders, and
 * checks the exit codes 0, 1, 2 and 3 along the way. The others check that a file which is not a
 * store is refused unchanged, and that a multi-card file gives one item per card while its
 * unreadable lines are reported.
 */
#include "StoreTestSupport.h"

#include "ToolRunner.h"

namespace mrby::test {
namespace {

// What mrby-store wrote, as text.
struct StoreRun {
    int exitCode = -1;
    QString out, err;
};

class MrbyStoreTool : public ::testing::Test {
protected:
    void SetUp() override { store = dir.filePath("tool.sqlite"); }

    // args is taken by value, so the caller's list is untouched. The path is prepended first and
    // "--store" second, so the command line starts with "--store <path>".
    StoreRun run(QStringList args, const QString& storeFile = {}) {
        args.prepend(storeFile.isEmpty() ? store : storeFile);
        args.prepend("--store");
        const ToolRun r = runTool(Tool::MrbyStore, args);
        return {r.exitCode, r.outText(), r.errText()};
    }

    QTemporaryDir dir;
    QString store;
};

TEST_F(MrbyStoreTool, ImportListShowAndDeleteWithExitCodes) {
    // The folder is named with backslashes here and with forward slashes in the import, and both
    // forms reach the same Contacts folder.
    const QString contacts = "\\\\Personal Folders\\Contacts";
    StoreRun r = run({"import", "//Personal Folders/Contacts", dataFile("contact-3.0-bom.vcf"),
                      dir.filePath("missing.vcf"), dataFile("contact-4.0-utf16le.vcf")});
    // Exit status 3 reports a partial import: the missing file is named on standard error, and
    // each of the other two files prints one line whose first tab-separated field is the new
    // item's ID.
    EXPECT_EQ(r.exitCode, 3); // one file failed; the others are in
    EXPECT_TRUE(r.err.contains("missing.vcf")) << r.err.toStdString();
    const QStringList imported = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(imported.size(), 2);
    const QString firstId = imported[0].section('\t', 0, 0);

    // Only a name sorting at or after 'T' is kept. That leaves one of the two imported contacts,
    // listed as four tab-separated fields with the message class second and the full name third.
    r = run({"list", contacts, "--sort-modified", "--filter", "[FullName] >= 'T'"});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 1);
    const QStringList fields = rows[0].split('\t');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[1], "IPM.Contact");
    EXPECT_EQ(fields[2], "Zoë Ångström");

    // The value is not quoted. The error points at the T, at position 15 after the 14 characters
    // of "[FullName] >= ", and the tool exits with 1.
    r = run({"list", contacts, "--filter", "[FullName] >= T"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("position 15")) << r.err.toStdString();

    // show prints the stored item as a vCard 3.0 with CRLF line ends, whatever version and
    // encoding the imported file had.
    r = run({"show", firstId});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    EXPECT_TRUE(r.out.contains("FN:Siobhán Ó Briain\r\n"));

    // The ID still names the item after the first delete moves it to Deleted Items. The second
    // delete removes it for good, and a third finds nothing and exits with 1.
    EXPECT_EQ(run({"delete", firstId}).out, "moved to Deleted Items\n");
    EXPECT_EQ(run({"delete", firstId}).out, "deleted for good\n");
    EXPECT_EQ(run({"delete", firstId}).exitCode, 1);

    r = run({"folders"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(contacts + "\t")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\t1 items\n")); // Contacts holds the second import only

    EXPECT_EQ(run({"mkdir", contacts + "\\Friends"}).exitCode, 0);
    // Removing the store's own Contacts folder is refused. A folder made by mkdir can be removed
    // again, and an unknown command or show without an ID exits with 2.
    EXPECT_EQ(run({"rmdir", contacts}).exitCode, 1); // the store's own folder
    EXPECT_EQ(run({"rmdir", contacts + "\\Friends"}).exitCode, 0);
    EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(run({"show"}).exitCode, 2);
}

// The tool reports with exit code 1 that the file is not a store, and leaves its bytes as they
// were.
TEST_F(MrbyStoreTool, AFileThatIsNoStoreIsRefusedUnchanged) {
    const QString other = dir.filePath("notes.txt");
    writeBytes(other, "not a database at all\n");
    StoreRun r = run({"folders"}, other);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("is not a Marrowby contact store")) << r.err.toStdString();
    EXPECT_EQ(readBytes(other), "not a database at all\n");
}

// A file of several cards gives one item per card; a line that is no property is skipped and said.
TEST_F(MrbyStoreTool, ImportsEveryCardOfAFileAndReportsSkippedLines) {
    const QString file = dir.filePath("three.vcf");
    // The second card's third line is "FN" with no colon, so it is skipped and reported. That card
    // still becomes an item, named "Two" from its N property.
    writeBytes(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:One\r\nEND:VCARD\r\n"
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN\r\nN:Two;;;;\r\nEND:VCARD\r\n"
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Three\r\nEND:VCARD\r\n");
    StoreRun r = run({"import", "//Personal Folders/Contacts", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList imported = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(imported.size(), 3) << r.out.toStdString();
    // An import line for a file with several cards names the file and the card's place in it.
    EXPECT_TRUE(imported[1].endsWith("three.vcf (card 2 of 3)")) << imported[1].toStdString();
    EXPECT_TRUE(r.err.contains("(card 2 of 3): line 3 is no property")) << r.err.toStdString();

    r = run({"list", "\\\\Personal Folders\\Contacts"});
    EXPECT_EQ(r.exitCode, 0);
    // One row per card, each with its full name between tabs.
    EXPECT_EQ(r.out.count('\n'), 3) << r.out.toStdString();
    for (const char* name : {"One", "Two", "Three"})
        EXPECT_TRUE(r.out.contains(QLatin1String("\t") + QLatin1String(name) + QLatin1String("\t"))) << name;
}

} // namespace
} // namespace mrby::test
