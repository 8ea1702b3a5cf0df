#pragma once

// Files straight through the system: every raw open, read, write and rename of the program goes
// through here, so that interrupted calls, short writes, closing errors and replacing a file in place
// are handled once. On POSIX this is the system's own calls (Qt's file engine costs about twice the
// calls per file, which shows when a split writes a hundred thousand files); on Windows, QFile.
//
// Errors are FileError with a text that names the file and the system's reason ("No space left on
// device").

#include "platform/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#ifndef Q_OS_UNIX
#include <QFile>
#endif

#include <memory>

namespace mrby::raw {

// Which file a path or an open file is, beyond its name (links, a second name of the same file).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool known = false;
    bool operator==(const FileIdentity& o) const {
        return known && o.known && device == o.device && inode == o.inode;
    }
};

// The identity of what `path` names after following links; unknown when it does not exist.
FileIdentity IdentityOf(const QString& path);

// The system's text for an error number ("No space left on device").
QString SystemReason(int error);

// An open file. Move-only; closed when it goes (a close error there is lost: call close() to see it).
class File {
public:
    enum class Mode {
        Read,      // an existing file, for reading
        ReadWrite, // an existing file, for reading and writing
    };

    File() = default;
    File(const QString& path, Mode mode);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const;
    const QString& path() const { return m_path; }

    // Fills as much of [data, data + size) as the file still holds; 0 at the end.
    qsizetype read(char* data, qsizetype size);
    // Everything from the current position to the end.
    QByteArray readAll();
    // All of it, or a FileError.
    void write(QByteArrayView bytes);
    // All of it at `offset`, leaving the position alone.
    void writeAt(QByteArrayView bytes, qint64 offset);
    void seek(qint64 offset);
    void resize(qint64 size);
    qint64 size() const;
    // Puts what was written on the disk.
    void sync();
    FileIdentity identity() const;
    // Closes, reporting a failed close (on some file systems the first word of a full disk).
    void close();

private:
    friend class ReplacingFile;
    [[noreturn]] void fail(const char* verb, const QString& reason) const;
    [[noreturn]] void failWrite() const;

    QString m_path;
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    std::unique_ptr<QFile> m_file;
#endif
};

// The whole of a file. A regular file is read with one open, one fstat and one read.
QByteArray ReadWholeFile(const QString& path);

// Whether a replaced file is forced to the disk before it takes its name. One file that holds much
// (a combined file, the settings) is; the thousands of small files of a split or an export are not:
// a sync each would make them take minutes, and a killed program leaves them whole either way.
enum class Durability { Sync, NoSync };

// The new content of a file, written to a temporary file beside it (created new, never through a
// link) and renamed into place by commit() only when every write and the close succeeded. Until then
// the old file stays as it was; a file dropped without commit() is removed. A link at the target's
// name is replaced, never written through. Writes are collected and handed on in large pieces.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString& target, Durability durability = Durability::Sync);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    const QString& target() const { return m_target; }
    qint64 size() const { return m_flushed + m_buffer.size(); }
    void write(QByteArrayView bytes);
    // Drops everything written after `size`.
    void truncate(qint64 size);
    // Puts the new content in place of the target. Any failure removes the temporary file, leaves the
    // target as it was and throws.
    void commit();
    // Removes the temporary file; the target stays as it was.
    void discard() noexcept;

private:
    void flush();

    QString m_target;
    QString m_temp;
    Durability m_durability;
    File m_file;
    QByteArray m_buffer;
    qint64 m_flushed = 0;
    bool m_keepMode = false;
    unsigned m_mode = 0;
};

// Replaces the content of `path` with `bytes` as ReplacingFile does.
void WriteFileReplacing(const QString& path, QByteArrayView bytes, Durability durability);

// The temporary files of ReplacingFile are named ".<target name>.<random>.part": never "*.vcf", and
// hidden, so that nobody takes one that a killed program left behind for a real file.
bool IsTemporaryName(const QString& fileName);

// Removes a file (a link itself, not what it points to); false when it could not be removed.
bool RemoveFile(const QString& path) noexcept;

// Creates a folder (not its parents) that only the user can enter (0700); a FileError if it cannot,
// or if something already has that name.
void CreatePrivateFolder(const QString& path);

// For tests that stand in for a full disk: after `bytesBeforeFault` more bytes were written through
// this layer, every write fails with the system error `error`. A negative count turns it off.
void SetWriteFaultForTests(qint64 bytesBeforeFault, int error);

} // namespace mrby::raw
