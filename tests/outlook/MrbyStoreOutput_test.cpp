// mrby-store's output under faults: a standard output that cannot be written, and a run killed in
// the middle of an import.

#include "StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>

namespace mrby::test {
namespace {

QString storeTool() {
    return QStringLiteral(MRBY_BINARY_DIR "/src/app/mrby-store");
}

QByteArray card(int n) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + QByteArray::number(n) + "\r\nEND:VCARD\r\n";
}

class MrbyStoreOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(storeTool()).isExecutable())
            << "mrby-store is not built: " << storeTool().toStdString();
        store = dir.filePath("tool.sqlite");
    }
    QTemporaryDir dir;
    QString store;
};

#ifdef Q_OS_UNIX
// Output that cannot be written is a failure, whatever the command, and says so.
TEST_F(MrbyStoreOutput, AFullOutputEndsWithStatusOne) {
    writeBytes(dir.filePath("a.vcf"), card(1));
    const QStringList commands[] = {
        {"folders"},
        {"import", "//Personal Folders/Contacts", dir.filePath("a.vcf")},
        {"list", "//Personal Folders/Contacts"},
        {"--help"},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(storeTool(), QStringList{"--store", store} + command);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains("No space left on device")) << err.toStdString();
    }
}

// A run killed in the middle of an import: every ID it printed is in the store, and at most the one
// item being saved at the moment of the kill is in the store without its ID printed.
TEST_F(MrbyStoreOutput, AKilledImportHasPrintedWhatItSaved) {
    QStringList args{"--store", store, "import", "//Personal Folders/Contacts"};
    for (int i = 1; i <= 3000; ++i) {
        const QString file = dir.filePath(QStringLiteral("c%1.vcf").arg(i));
        writeBytes(file, card(i));
        args << file;
    }
    const QString output = dir.filePath("out.txt");
    QProcess p;
    p.setStandardOutputFile(output);
    p.start(storeTool(), args);
    ASSERT_TRUE(p.waitForStarted());
    // Wait until it has printed a few, then kill it without warning.
    for (int i = 0; i < 6000 && readBytes(output).count('\n') < 20; ++i)
        QThread::msleep(5);
    p.kill();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitStatus(), QProcess::CrashExit) << "the import ended before it was killed";

    QSet<QString> printed;
    for (const QByteArray& line : readBytes(output).split('\n'))
        if (line.contains('\t')) printed.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
    ASSERT_GE(printed.size(), 20);

    QProcess list;
    list.start(storeTool(), {"--store", store, "list", "//Personal Folders/Contacts"});
    ASSERT_TRUE(list.waitForFinished(60000));
    ASSERT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
    QSet<QString> saved;
    for (const QByteArray& line : list.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) saved.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
    for (const QString& id : printed)
        EXPECT_TRUE(saved.contains(id)) << "printed but not saved: " << id.toStdString();
    EXPECT_LE(saved.size() - printed.size(), 1) << "saved without a word: " << saved.size() - printed.size();
}
#endif

} // namespace
} // namespace mrby::test
