#include "platform/RawFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace mrby;

namespace {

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

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct FaultGuard {
    FaultGuard(qint64 bytes, int error) { raw::SetWriteFaultForTests(bytes, error); }
    ~FaultGuard() { raw::SetWriteFaultForTests(-1, 0); }
};

} // namespace

// Whatever goes wrong while the new content is written, the old file keeps every byte and no
// temporary file stays behind; the message carries the system's reason.
TEST(ReplacingFile, AFailedWriteLeavesTheOldFileAsItWas) {
    const QByteArray big(3 << 20, 'x'); // several blocks, so the fault strikes after real writes
    struct Case {
        const char* name;
        qint64 faultAfter;
        int error;
        QByteArray content;
        const char* reason;
    } cases[] = {
        {"full at once", 0, ENOSPC, "new", "No space left on device"},
        {"full after a block", 1 << 20, ENOSPC, big, "No space left on device"},
        {"full in the last bytes", (3 << 20) - 5, ENOSPC, big, "No space left on device"},
        {"quota", 10, EDQUOT, big, "quota"},
        {"input/output", 0, EIO, "new", "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath("target.vcf");
        writeFile(target, "OLD CONTENT\r\n");
        try {
            FaultGuard fault(c.faultAfter, c.error);
            raw::ReplacingFile out(target);
            out.write(c.content);
            out.commit();
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String("target.vcf"))) << e.message().toStdString();
        }
        EXPECT_EQ(readAll(target), "OLD CONTENT\r\n");
        EXPECT_EQ(namesIn(dir.path()), QStringList{"target.vcf"});
    }
}

TEST(ReplacingFile, ReplacesWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString target = dir.filePath("a.vcf");

    // New file.
    raw::WriteFileReplacing(target, "one", raw::Durability::Sync);
    EXPECT_EQ(readAll(target), "one");

    // Dropped without commit: the old content stays, the temporary file goes.
    {
        raw::ReplacingFile out(target, raw::Durability::NoSync);
        out.write("two");
        EXPECT_EQ(namesIn(dir.path()).size(), 2);
        for (const QString& name : namesIn(dir.path()))
            if (name != "a.vcf") {
                EXPECT_TRUE(raw::IsTemporaryName(name)) << name.toStdString();
            }
    }
    EXPECT_EQ(readAll(target), "one");
    EXPECT_EQ(namesIn(dir.path()), QStringList{"a.vcf"});

    // Truncating drops what was written after a point, also once it reached the disk.
    {
        raw::ReplacingFile out(target);
        out.write(QByteArray(3 << 20, 'a'));
        out.truncate(2);
        out.write("b");
        EXPECT_EQ(out.size(), 3);
        out.commit();
    }
    EXPECT_EQ(readAll(target), "aab");

    // A folder is never a target.
    EXPECT_THROW(raw::ReplacingFile(dir.path()), FileError);
    // Nor a place that cannot hold a file: a path whose parent is a file.
    EXPECT_THROW(raw::ReplacingFile(target + "/x.vcf"), FileError);
    EXPECT_EQ(readAll(target), "aab");
}

#ifdef Q_OS_UNIX
// A link placed at the target's name is replaced, not written through; the file it points to keeps
// its content. A replaced file keeps its permissions.
TEST(ReplacingFile, NeverWritesThroughALinkAndKeepsPermissions) {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    writeFile(victim, "PRECIOUS");
    const QString target = dir.filePath("out.vcf");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(target).constData()), 0);

    raw::WriteFileReplacing(target, "new", raw::Durability::NoSync);
    EXPECT_EQ(readAll(victim), "PRECIOUS");
    EXPECT_EQ(readAll(target), "new");
    EXPECT_FALSE(QFileInfo(target).isSymLink());

    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    raw::WriteFileReplacing(target, "newer", raw::Durability::Sync);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readAll(target), "newer");
}

TEST(RawFile, PrivateFolderAndWholeReads) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("work");
    raw::CreatePrivateFolder(folder);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Never an existing folder, which someone else may have made.
    EXPECT_THROW(raw::CreatePrivateFolder(folder), FileError);

    const QByteArray bytes(100000, 'z');
    writeFile(dir.filePath("f"), bytes);
    EXPECT_EQ(raw::ReadWholeFile(dir.filePath("f")), bytes);
    try {
        raw::ReadWholeFile(dir.filePath("missing"));
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.message().contains("No such file or directory")) << e.message().toStdString();
    }
}
#endif

// The read-and-rewrite-in-place of a work file: a shorter content cuts the file, a longer one grows it.
TEST(RawFile, WriteAtAndResize) {
    QTemporaryDir dir;
    const QString path = dir.filePath("w");
    writeFile(path, "0123456789");
    raw::File f(path, raw::File::Mode::ReadWrite);
    EXPECT_EQ(f.readAll(), "0123456789");
    f.writeAt("ab", 0);
    f.resize(4);
    EXPECT_EQ(f.size(), 4);
    f.close();
    EXPECT_EQ(readAll(path), "ab23");
    {
        FaultGuard fault(1, ENOSPC);
        raw::File g(path, raw::File::Mode::ReadWrite);
        EXPECT_THROW(g.writeAt("xyz", 0), FileError);
    }
}
