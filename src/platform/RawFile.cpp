/*
 * Low-level file access behind a FileError-throwing interface. File wraps a POSIX descriptor (or
 * an unbuffered QFile elsewhere), retries interrupted calls and loops until short reads and writes
 * are complete. ReplacingFile writes the new version of a file into a hidden, randomly named
 * ".part" file beside the target, buffering in blocks; only commit renames it over the target,
 * after flushing, optionally syncing and restoring permissions. A failure or destruction before
 * commit deletes the temporary and leaves the target as it was. File's writes pass through a
 * process-wide fault budget that tests set to make writes fail after a given number of bytes.
 */
#include "platform/RawFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFile>
#include <filesystem>
#include <io.h>
#include <system_error>
#include <windows.h>
#endif

namespace mrby::raw {
namespace {

// 1 MiB: ReplacingFile::write hands its buffer to the file once it holds at least this many bytes.
constexpr qsizetype kBlockSize = qsizetype(1) << 20;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The test fault: bytes left before writes fail, or negative when there is no fault.
std::atomic<qint64> g_faultBudget{-1};
// The errno value reported once the budget is used up; SystemReason turns it into the message
// text.
std::atomic<int> g_faultError{0};

// How many of `wanted` bytes may be written now; 0 with `error` set when the fault has struck.
qsizetype allowedByFault(qsizetype wanted, int& error) {
    qint64 budget = g_faultBudget.load(std::memory_order_relaxed);
    // The loop retries when compare_exchange_weak fails, with budget refreshed to the current
    // value. Example: budget 10 and wanted 4 gives 4 and leaves 6; wanted 8 then gives 6 and
    // leaves 0; the next call gets 0 and the stored error.
    while (budget >= 0) {
        const qint64 take = std::min<qint64>(budget, wanted);
        if (take == 0) {
            error = g_faultError.load(std::memory_order_relaxed);
            return 0;
        }
        if (g_faultBudget.compare_exchange_weak(budget, budget - take, std::memory_order_relaxed))
            return qsizetype(take);
    }
    // A negative budget means no fault is set, so everything wanted may be written.
    return wanted;
}

// Same folder as the target, so the final rename stays within one file system. The leading dot and
// the ".part" suffix are what IsTemporaryName matches. For example, /home/u/a.vcf gives
// /home/u/.a.vcf.<hex>.part, with at most ten hex digits.
QString temporaryNameFor(const QString& target) {
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 16) +
           QStringLiteral(".part");
}

#ifdef Q_OS_UNIX
int openRetrying(const QByteArray& name, int flags, mode_t mode = 0) {
    int fd;
    // O_CLOEXEC keeps the descriptor out of processes started later.
    do
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

} // namespace

QString SystemReason(int error) {
    return qt_error_string(error);
}

FileIdentity IdentityOf(const QString& path) {
    FileIdentity id;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        id = {quint64(st.st_dev), quint64(st.st_ino), true};
#else
    Q_UNUSED(path);
#endif
    return id;
}

// --- File ---------------------------------------------------------------------------------------

File::File(const QString& path, Mode mode) : m_path(path) {
#ifdef Q_OS_UNIX
    // Opens existing files only: neither mode has O_CREAT, so a missing file fails with the
    // system's reason.
    m_fd = openRetrying(QFile::encodeName(path), mode == Mode::Read ? O_RDONLY : O_RDWR);
    if (m_fd < 0) fail("open", SystemReason(errno));
#else
    m_file = std::make_unique<QFile>(path);
    if (!m_file->open(mode == Mode::Read ? QIODevice::ReadOnly | QIODevice::Unbuffered
                                         : QIODevice::ReadWrite | QIODevice::Unbuffered))
        fail("open", m_file->errorString());
#endif
}

File::File(File&& other) noexcept : m_path(std::move(other.m_path)) {
#ifdef Q_OS_UNIX
    // The moved-from object is left with -1, so its destructor and close skip the descriptor.
    m_fd = std::exchange(other.m_fd, -1);
#else
    m_file = std::move(other.m_file);
#endif
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
#ifdef Q_OS_UNIX
        // The descriptor this object held is closed before it takes over the other's; an error
        // from that close is ignored.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
#else
        m_file = std::move(other.m_file);
#endif
        m_path = std::move(other.m_path);
    }
    return *this;
}

File::~File() {
#ifdef Q_OS_UNIX
    // Close errors are not reported here; ReadWholeFile and commit call close first so that such
    // errors are thrown.
    if (m_fd >= 0) ::close(m_fd);
#endif
}

bool File::isOpen() const {
#ifdef Q_OS_UNIX
    return m_fd >= 0;
#else
    return m_file && m_file->isOpen();
#endif
}

// Always throws. The message names the path with native separators, e.g. Cannot read the file
// "C:\x.vcf": <reason>.
void File::fail(const char* verb, const QString& reason) const {
    throw FileError(
        QStringLiteral("Cannot %1 the file \"%2\": %3.").arg(QLatin1String(verb), native(m_path), reason));
}

void File::failWrite() const {
#ifdef Q_OS_UNIX
    fail("write", SystemReason(errno));
#else
    fail("write", m_file->errorString());
#endif
}

qsizetype File::read(char* data, qsizetype size) {
    qsizetype total = 0;
    // Returns fewer than size bytes only at end of file, and 0 when already there; EINTR restarts
    // the call.
    while (total < size) {
#ifdef Q_OS_UNIX
        const ssize_t got = ::read(m_fd, data + total, size_t(size - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read", SystemReason(errno));
#else
        const qint64 got = m_file->read(data + total, size - total);
        if (got < 0) fail("read", m_file->errorString());
#endif
        if (got == 0) break;
        total += got;
    }
    return total;
}

QByteArray File::readAll() {
    QByteArray bytes;
#ifdef Q_OS_UNIX
    struct stat st {};
    // One byte more than the size, so that a file that grew since is noticed and read to its end.
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (qint64(1) << 40))
        bytes.resize(qsizetype(st.st_size) + 1);
#endif
    // Sizes that are unknown or too small (pipes, special files, over 1 TiB) start at 8 KiB.
    if (bytes.size() < 8192) bytes.resize(8192);
    qsizetype size = 0;
    for (;;) {
        // The buffer doubles when full. For a 20000-byte file the buffer has 20001 bytes; read
        // returns 20000, the next read returns 0, and the buffer never grows.
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);
        const qsizetype got = read(bytes.data() + size, bytes.size() - size);
        if (got == 0) break;
        size += got;
    }
    bytes.truncate(size);
    return bytes;
}

void File::write(QByteArrayView bytes) {
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    // Each round asks the fault budget how much may go now. A real write may take less than asked,
    // and the loop continues from where it stopped.
    while (left > 0) {
        int faultError = 0;
        const qsizetype now = allowedByFault(left, faultError);
        if (now == 0) fail("write", SystemReason(faultError));
#ifdef Q_OS_UNIX
        const ssize_t put = ::write(m_fd, p, size_t(now));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC; // a write that takes nothing and says nothing
            failWrite();
        }
#else
        const qint64 put = m_file->write(p, now);
        if (put <= 0) failWrite();
#endif
        p += put;
        left -= put;
    }
}

void File::writeAt(QByteArrayView bytes, qint64 offset) {
#ifdef Q_OS_UNIX
    const char* p = bytes.data();
    qsizetype done = 0;
    while (done < bytes.size()) {
        int faultError = 0;
        const qsizetype now = allowedByFault(bytes.size() - done, faultError);
        if (now == 0) fail("write", SystemReason(faultError));
        const ssize_t put = ::pwrite(m_fd, p + done, size_t(now), off_t(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            failWrite();
        }
        done += put;
    }
#else
    const qint64 at = m_file->pos();
    seek(offset);
    write(bytes);
    seek(at);
#endif
}

void File::seek(qint64 offset) {
#ifdef Q_OS_UNIX
    // lseek returns the new offset, which must equal the one asked for. A failure is reported as a
    // read error.
    if (::lseek(m_fd, off_t(offset), SEEK_SET) != off_t(offset)) fail("read", SystemReason(errno));
#else
    if (!m_file->seek(offset)) fail("read", m_file->errorString());
#endif
}

// The position is left unchanged, which is why ReplacingFile::truncate seeks after resizing.
void File::resize(qint64 size) {
#ifdef Q_OS_UNIX
    int r;
    do
        r = ::ftruncate(m_fd, off_t(size));
    while (r != 0 && errno == EINTR);
    if (r != 0) failWrite();
#else
    if (!m_file->resize(size)) failWrite();
#endif
}

qint64 File::size() const {
#ifdef Q_OS_UNIX
    struct stat st {};
    // Taken from the open descriptor, so it describes this file even if its name now leads
    // elsewhere.
    if (::fstat(m_fd, &st) != 0) fail("read", SystemReason(errno));
    return qint64(st.st_size);
#else
    return m_file->size();
#endif
}

void File::sync() {
#ifdef Q_OS_UNIX
    int r;
    do
        r = ::fsync(m_fd);
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINVAL && errno != EROFS) failWrite(); // some file systems cannot sync
#else
    if (!m_file->flush()) failWrite();
    // QFile::flush only empties Qt's buffer; FlushFileBuffers pushes the system's cache to the
    // disk.
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(m_file->handle()))))
        fail("write", qt_error_string(int(::GetLastError())));
#endif
}

FileIdentity File::identity() const {
    FileIdentity id;
#ifdef Q_OS_UNIX
    struct stat st {};
    // Same identity as IdentityOf, but of the open file; comparing the two tells whether a path
    // still leads to this file.
    if (::fstat(m_fd, &st) == 0) id = {quint64(st.st_dev), quint64(st.st_ino), true};
#endif
    return id;
}

void File::close() {
#ifdef Q_OS_UNIX
    if (m_fd < 0) return;
    // The object counts as closed before close is called, so even after a throw the destructor
    // does not close the number again.
    const int fd = std::exchange(m_fd, -1);
    // After EINTR the descriptor is gone all the same (Linux); trying again could close another one.
    if (::close(fd) != 0 && errno != EINTR) failWrite();
#else
    if (!m_file || !m_file->isOpen()) return;
    // The flush result is kept before close, so that a failed flush is still reported.
    const bool flushed = m_file->flush();
    m_file->close();
    if (!flushed || m_file->error() != QFileDevice::NoError) failWrite();
#endif
}

QByteArray ReadWholeFile(const QString& path) {
    File file(path, File::Mode::Read);
    QByteArray bytes = file.readAll();
    // An explicit close turns a close error into a throw instead of losing it in the destructor.
    file.close();
    return bytes;
}

// --- ReplacingFile ------------------------------------------------------------------------------

ReplacingFile::ReplacingFile(const QString& target, Durability durability)
    : m_target(target), m_durability(durability) {
    // Always throws, naming the target rather than the temporary.
    const auto failCreate = [&](const QString& reason) {
        throw FileError(QStringLiteral("Cannot create the file \"%1\": %2.").arg(native(target), reason));
    };
#ifdef Q_OS_UNIX
    struct stat st {};
    const QByteArray targetName = QFile::encodeName(target);
    // lstat looks at a link at the target's name without following it. A link to a folder passes
    // this check, and the rename later replaces the link itself. A missing target sets nothing.
    if (::lstat(targetName.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) failCreate(QStringLiteral("it is a folder"));
        // The new content keeps the old file's permissions; a link's are not the file's.
        if (S_ISREG(st.st_mode)) {
            m_keepMode = true;
            m_mode = unsigned(st.st_mode & 07777);
        }
    }
    int fd = -1;
    // Up to 101 names are tried. Only a clash (EEXIST) is retried with a new random name; any
    // other error fails at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        m_temp = temporaryNameFor(target);
        // New, never through a link; private until it holds everything. A new target gets what the
        // user's umask gives a new file.
        fd = openRetrying(QFile::encodeName(m_temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          m_keepMode ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            m_temp.clear();
            failCreate(SystemReason(errno));
        }
    }
    m_file.m_fd = fd;
#else
    const QFileInfo info(target);
    if (info.isDir() && !info.isSymLink()) failCreate(QStringLiteral("it is a folder"));
    // NewOnly refuses an existing name. A clash is retried as on POSIX; a failure where the name
    // does not exist ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        m_temp = temporaryNameFor(target);
        auto file = std::make_unique<QFile>(m_temp);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_file.m_file = std::move(file);
            break;
        }
        if (!QFileInfo::exists(m_temp) || attempt >= 100) {
            const QString reason = file->errorString();
            m_temp.clear();
            failCreate(reason);
        }
    }
#endif
    m_file.m_path = target; // errors name the file the user asked for
    m_buffer.reserve(kBlockSize);
}

// Destroying without commit removes the temporary and leaves the target untouched.
ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::write(QByteArrayView bytes) {
    // Nothing reaches the disk until the buffer holds a block; smaller pieces wait for flush or
    // commit.
    m_buffer.append(bytes);
    if (m_buffer.size() >= kBlockSize) flush();
}

void ReplacingFile::flush() {
    if (m_buffer.isEmpty()) return;
    // On a write failure the whole replacement is given up: the buffer is dropped and discard
    // deletes the temporary, so a later commit throws.
    try {
        m_file.write(m_buffer);
    } catch (...) {
        m_buffer.resize(0);
        discard();
        throw;
    }
    // m_flushed counts the bytes already in the temporary file; truncate depends on it.
    m_flushed += m_buffer.size();
    m_buffer.resize(0); // keeps its memory for the next block
}

void ReplacingFile::truncate(qint64 size) {
    // If the cut lies within the buffer, only the buffer shrinks: with 1048576 flushed, 500
    // buffered and size 1048700, 124 buffered bytes stay. Otherwise the buffer is dropped, the
    // file is cut and the position moved to size, so the next flush continues there.
    if (size >= m_flushed) {
        m_buffer.truncate(qsizetype(size - m_flushed));
        return;
    }
    m_buffer.resize(0);
    try {
        m_file.resize(size);
        m_file.seek(size);
    } catch (...) {
        discard();
        throw;
    }
    m_flushed = size;
}

void ReplacingFile::commit() {
    // A temporary name is held only between construction and either commit or discard.
    if (m_temp.isEmpty())
        throw FileError(QStringLiteral("Cannot write the file \"%1\": it was given up after an error.")
                            .arg(native(m_target)));
    try {
        // The order matters: data is flushed and optionally synced, permissions restored and the
        // file closed before the rename, so the target's name only ever leads to complete content.
        flush();
        if (m_durability == Durability::Sync) m_file.sync();
#ifdef Q_OS_UNIX
        // On EPERM the temporary keeps the 0600 it was created with.
        if (m_keepMode && ::fchmod(m_file.m_fd, mode_t(m_mode)) != 0 && errno != EPERM) m_file.failWrite();
#endif
        m_file.close();
#ifdef Q_OS_UNIX
        // The rename replaces a link at the target's name itself, never what it points to.
        if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
            m_file.failWrite();
        if (m_durability == Durability::Sync) {
            // The new name on the disk too; a file system that cannot sync a folder is no error.
            const int dir = openRetrying(QFile::encodeName(QFileInfo(m_target).absolutePath()), O_RDONLY);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
#else
        // std::filesystem::rename replaces an existing target file.
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(m_temp.toStdU16String()),
                                std::filesystem::path(m_target.toStdU16String()), error);
        if (error) m_file.fail("write", QString::fromLocal8Bit(error.message()));
#endif
    } catch (...) {
        // A failure at any step before the rename removes the temporary, and the target keeps its
        // old content.
        discard();
        throw;
    }
    // With the name cleared, the destructor's discard does nothing.
    m_temp.clear();
}

void ReplacingFile::discard() noexcept {
    // noexcept so that it can run from the destructor and inside catch blocks; close errors are
    // swallowed.
    if (m_temp.isEmpty()) return;
    try {
        m_file.close();
    } catch (...) {
        // It is being dropped; its content no longer matters.
    }
#ifdef Q_OS_UNIX
    ::unlink(QFile::encodeName(m_temp).constData());
#else
    QFile::remove(m_temp);
#endif
    m_temp.clear();
}

void WriteFileReplacing(const QString& path, QByteArrayView bytes, Durability durability) {
    // If write throws, commit is not reached and the destructor removes the temporary.
    ReplacingFile file(path, durability);
    file.write(bytes);
    file.commit();
}

bool IsTemporaryName(const QString& fileName) {
    // Matches any hidden file ending in ".part", not only names made by temporaryNameFor.
    return fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(QLatin1String(".part"));
}

bool RemoveFile(const QString& path) noexcept {
#ifdef Q_OS_UNIX
    // Returns false rather than throwing, and gives no reason.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
#else
    return QFile::remove(path);
#endif
}

void CreatePrivateFolder(const QString& path) {
#ifdef Q_OS_UNIX
    // Mode 0700 is further reduced by the umask. An existing folder fails with EEXIST instead of
    // being reused.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw FileError(
            QStringLiteral("Cannot create the folder \"%1\": %2.").arg(native(path), SystemReason(errno)));
#else
    // The user's temporary folder is already private to the user; what is made in it inherits that.
    if (QFileInfo::exists(path) || !QDir().mkdir(path))
        throw FileError(QStringLiteral("Cannot create the folder \"%1\".").arg(native(path)));
#endif
}

void SetWriteFaultForTests(qint64 bytesBeforeFault, int error) {
    g_faultError.store(error, std::memory_order_relaxed);
    // A negative count turns the fault off, and 0 fails the next write at once. The budget is
    // shared by every File in the process.
    g_faultBudget.store(bytesBeforeFault < 0 ? -1 : bytesBeforeFault, std::memory_order_relaxed);
}

} // namespace mrby::raw
