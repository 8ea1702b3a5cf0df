#include "StoreTestSupport.h"

#include <QFileInfo>
#include <QProcess>

namespace mrby::test {
namespace {

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

class MrbyStoreTool : public ::testing::Test {
protected:
    void SetUp() override {
        tool = QStringLiteral(MRBY_BINARY_DIR "/src/app/mrby-store");
        if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "mrby-store is not built in this build folder";
        store = dir.filePath("tool.sqlite");
    }

    ToolRun run(QStringList args, const QString& storeFile = {}) {
        args.prepend(storeFile.isEmpty() ? store : storeFile);
        args.prepend("--store");
        QProcess p;
        p.start(tool, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    QTemporaryDir dir;
    QString tool, store;
};

TEST_F(MrbyStoreTool, ImportListShowAndDeleteWithExitCodes) {
    const QString contacts = "\\\\Personal Folders\\Contacts";
    ToolRun r = run({"import", "//Personal Folders/Contacts", dataFile("contact-3.0-bom.vcf"),
                     dir.filePath("missing.vcf"), dataFile("contact-4.0-utf16le.vcf")});
    EXPECT_EQ(r.exitCode, 1); // one file failed; the others are in
    EXPECT_TRUE(r.err.contains("missing.vcf")) << r.err.toStdString();
    const QStringList imported = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(imported.size(), 2);
    const QString firstId = imported[0].section('\t', 0, 0);

    r = run({"list", contacts, "--sort-modified", "--filter", "[FullName] >= 'T'"});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 1);
    const QStringList fields = rows[0].split('\t');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[1], "IPM.Contact");
    EXPECT_EQ(fields[2], "Zoë Ångström");

    r = run({"list", contacts, "--filter", "[FullName] >= T"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("position 15")) << r.err.toStdString();

    r = run({"show", firstId});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    EXPECT_TRUE(r.out.contains("FN:Siobhán Ó Briain\r\n"));

    EXPECT_EQ(run({"delete", firstId}).out, "moved to Deleted Items\n");
    EXPECT_EQ(run({"delete", firstId}).out, "deleted for good\n");
    EXPECT_EQ(run({"delete", firstId}).exitCode, 1);

    r = run({"folders"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(contacts + "\t")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\t1 items\n")); // Contacts holds the second import only

    EXPECT_EQ(run({"mkdir", contacts + "\\Friends"}).exitCode, 0);
    EXPECT_EQ(run({"rmdir", contacts}).exitCode, 1); // the store's own folder
    EXPECT_EQ(run({"rmdir", contacts + "\\Friends"}).exitCode, 0);
    EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(run({"show"}).exitCode, 2);
}

TEST_F(MrbyStoreTool, AFileThatIsNoStoreIsRefusedUnchanged) {
    const QString other = dir.filePath("notes.txt");
    writeBytes(other, "not a database at all\n");
    ToolRun r = run({"folders"}, other);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("is not a Marrowby contact store")) << r.err.toStdString();
    EXPECT_EQ(readBytes(other), "not a database at all\n");
}

} // namespace
} // namespace mrby::test
