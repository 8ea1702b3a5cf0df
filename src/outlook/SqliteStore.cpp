// The embedded contact store: one SQLite database holding message stores, a folder tree and items.
//
// Layout: stores(id, entry_id, name); folders(id, entry_id, store, parent, name, role) where role marks
// the folders a store cannot lose (its top, "Contacts", "Deleted Items"); items(id, entry_id, folder,
// message_class, full_name, created, modified, props) with the contact properties and the extra vCard
// lines as one JSON object in props, and the columns a scan or a filter needs beside it; pictures(item,
// data) apart, so scans never read image bytes. Times are milliseconds since 1970, UTC.

#include "outlook/ContactData.h"
#include "outlook/ContactStore.h"
#include "outlook/ContactVCard.h"
#include "outlook/Filter.h"
#include "outlook/Sqlite.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mrby {

namespace {

// Compared with the application_id in the file header by checkExistingFile and checkOurs;
// initialise writes the same value as a literal, and a static_assert at the end of the namespace
// ties the two together.
constexpr std::int32_t kApplicationId = 0x4D524259; // "MRBY" in the file header
// Files whose user_version is higher than this are refused before SQLite writes to them.
constexpr int kSchemaVersion = 1;
// Used as the name of the default store and also of its root folder, so that folder paths from
// folderPath begin with the store name that GetFolderFromPath looks up.
const char* const kStoreName = "Personal Folders";
const char* const kContactsName = "Contacts";
const char* const kDeletedItemsName = "Deleted Items";
// Values of folders.role; user folders have NULL there, which loadFolderRow turns into an empty
// string, and only folders with an empty role may be deleted.
const QString kRoleRoot = QStringLiteral("root");
const QString kRoleContacts = QStringLiteral("contacts");
const QString kRoleDeleted = QStringLiteral("deleted");

// Run by initialise as one multi-statement exec inside the creating transaction. The ON DELETE
// CASCADE of pictures and the REFERENCES checks take effect only because initialise turns
// foreign_keys on for the connection. items_by_folder_modified serves the bounded scan in
// SqlItems::ids.
const char* const kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE stores(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE folders(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL UNIQUE,
                     store INTEGER NOT NULL REFERENCES stores(id),
                     parent INTEGER REFERENCES folders(id), name TEXT NOT NULL, role TEXT);
CREATE INDEX folders_by_parent ON folders(parent);
CREATE TABLE items(id INTEGER PRIMARY KEY, entry_id TEXT NOT NULL,
                   folder INTEGER NOT NULL REFERENCES folders(id), message_class TEXT NOT NULL,
                   full_name TEXT NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,
                   props TEXT NOT NULL);
CREATE INDEX items_by_folder_modified ON items(folder, modified);
CREATE TABLE pictures(item INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE, data BLOB NOT NULL);
)sql";

QString newEntryId() {
    // 16 bytes: the time in milliseconds and a counter, then 8 random bytes. Opaque to callers, unique
    // across stores and machines, and increasing, so that the entry-ID index grows at its end instead
    // of touching a random page on every insert.
    static std::atomic<quint32> counter{0};
    // The top 48 bits of head hold the milliseconds and the low 16 bits the counter, which wraps
    // after 65536 IDs. For example, with ms = 1 and a counter value of 2, head is 0x10002 and
    // prints as 0000000000010002.
    const quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
    const quint64 head = (ms << 16) | (counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFF);
    const quint64 tail = QRandomGenerator::system()->generate64();
    // Two 16-digit hex fields give 32 upper-case hex digits, the shortest form normalizeEntryId
    // accepts.
    return QStringLiteral("%1%2")
        .arg(head, 16, 16, QLatin1Char('0'))
        .arg(tail, 16, 16, QLatin1Char('0'))
        .toUpper();
}

// An item's entry ID is the store's random prefix, the item's row id and a random check, all in hex, so
// that finding an item by its ID is a row-id lookup and saving one updates no separate ID index. The
// check keeps the ID of a deleted item from naming a later item that happens to get the same row id.
constexpr int kItemPrefixDigits = 16, kItemRowDigits = 16, kItemCheckDigits = 8;
constexpr int kItemIdDigits = kItemPrefixDigits + kItemRowDigits + kItemCheckDigits;

// Made once, when a new file is initialised, and kept in meta under item-id-prefix, so that every
// item ID of one store starts with the same 16 digits.
QString newItemPrefix() {
    return QStringLiteral("%1")
        .arg(QRandomGenerator::system()->generate64(), kItemPrefixDigits, 16, QLatin1Char('0'))
        .toUpper();
}

// For example, with prefix P, row id 42 and check 0xBEEF, the result is P followed by
// 000000000000002A and 0000BEEF, 40 characters in all. The prefix is already upper-case, so
// toUpper changes only the hex digits added here.
QString itemEntryId(const QString& prefix, std::int64_t rowId, quint32 check) {
    return (prefix + QStringLiteral("%1%2")
                         .arg(quint64(rowId), kItemRowDigits, 16, QLatin1Char('0'))
                         .arg(check, kItemCheckDigits, 16, QLatin1Char('0')))
        .toUpper();
}

// The row id an item entry ID of this store names, if it is one.
std::optional<std::int64_t> itemRowId(const QString& prefix, const QString& entryId) {
    // An empty prefix marks a store whose items have random IDs, and those can never be decoded.
    // Any length other than 40 characters cannot be an item ID of this scheme.
    if (prefix.isEmpty() || entryId.size() != kItemIdDigits || !entryId.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    // Characters 16 to 31 are the row id; the last 8 (the check) are not decoded here and are
    // compared only as part of the whole ID by the caller's query.
    const qulonglong row = QStringView(entryId).mid(kItemPrefixDigits, kItemRowDigits).toULongLong(&ok, 16);
    // Row 0 is rejected because the max(id) + 1 scheme in Save never produces it; values above the
    // int64 maximum would wrap in the cast.
    if (!ok || row == 0 || row > qulonglong(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(row);
}

// Entry IDs are compared as upper-case hex; anything else cannot name one of ours.
std::optional<QString> normalizeEntryId(const QString& text) {
    // Trimming and upper-casing let an ID typed in lower case or copied with spaces find the same
    // row. Anything shorter than 32 characters or holding a non-hex character is refused before
    // any query.
    QString t = text.trimmed().toUpper();
    if (t.size() < 32) return std::nullopt;
    for (QChar c : t)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return std::nullopt;
    return t;
}

// Writes the bytes aside and renames them into place, so that an existing file is never left half
// written. Unlike QSaveFile it does not force the bytes to the disk: an export writes thousands of
// files, and a sync for each would make it take minutes.
void writeFileReplacing(const QString& path, const QByteArray& bytes) {
    // A directory at the target path is refused up front, since renaming onto a directory would
    // fail with a less clear message.
    QFileInfo target(path);
    if (target.isDir()) throw FileError(QStringLiteral("Cannot write \"%1\": it is a folder.").arg(path));
    // The temporary file sits in the target's own folder so that the rename stays on one file
    // system and replaces the target in a single step.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.mrby-XXXXXX.tmp"));
    if (!temp.open())
        throw FileError(QStringLiteral("Cannot write \"%1\": %2").arg(path, temp.errorString()));
    // flush() moves Qt's buffer to the operating system; no sync to the disk follows.
    if (temp.write(bytes) != bytes.size() || !temp.flush())
        throw FileError(QStringLiteral("Cannot write \"%1\": %2").arg(path, temp.errorString()));
    // A temporary file is private to its owner; the result gets what a new file would.
    temp.setPermissions(target.exists()
                            ? target.permissions()
                            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Closed before the rename so that all bytes are written and, on platforms that lock open
    // files, the rename can proceed.
    temp.close();
    std::error_code error;
    // std::filesystem::rename replaces an existing target. If it fails, the error is reported and
    // the temporary file, still set to auto-remove, is deleted when temp goes out of scope.
    std::filesystem::rename(std::filesystem::path(temp.fileName().toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error)
        throw FileError(QStringLiteral("Cannot write \"%1\": %2").arg(path, text::fromAnsi(error.message())));
    // Without this, QTemporaryFile's destructor would delete the file that now has the target's
    // name.
    temp.setAutoRemove(false); // it is the target now
}

// Both Import and SaveAs call this before touching any file, so an unsupported format fails
// without reading or writing anything.
void checkFormat(int format) {
    if (format != olVCard)
        throw Error(
            QStringLiteral("File format %1 is not supported; the contact store reads and writes format 6 "
                           "(vCard).")
                .arg(format));
}

// SQLite stores header integers big-endian. b must hold at least at + 4 bytes; the caller passes
// the full 100-byte header.
quint32 bigEndian32(const QByteArray& b, int at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

// The whole of a file to import. An import opens many small files one after the other; a regular file
// is read with one open, one fstat and one read. Anything else (a failure included, so that its
// message is QFile's) goes through QFile.
QByteArray readFileToImport(const QString& path) {
#ifdef Q_OS_UNIX
    // QFile::encodeName gives the same byte form of the path that QFile would use, so both paths
    // open the same file.
    const QByteArray name = QFile::encodeName(path);
    // open is retried while a signal interrupts it; any other failure leaves fd negative and falls
    // through to QFile, which then reports the error.
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        QByteArray bytes;
        bool done = false;
        struct stat st;
        // Only regular files under 1 GiB take this path; pipes, devices and larger files skip it
        // and are read by QFile.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (qint64(1) << 30)) {
            // One byte more than the size, so that a file that grew since is noticed and read to its end.
            bytes.resize(qsizetype(st.st_size) + 1);
            qsizetype got = 0;
            for (;;) {
                // Doubling when the buffer is full keeps a file that grows after fstat readable to
                // its end. For example, a 10-byte file gets an 11-byte buffer: the first read
                // returns 10 and the next returns 0, so 10 bytes are kept. If it grew to 15 bytes,
                // the first read fills all 11, the buffer doubles to 22, a read returns 4, then 0.
                if (got == bytes.size()) bytes.resize(bytes.size() * 2);
                const ssize_t r = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
                if (r < 0 && errno == EINTR) continue;
                // A read of 0 is end of file and the bytes are used. A read error (r < 0 other
                // than EINTR) discards them, and the file is read again through QFile so that the
                // reported error is QFile's.
                if (r <= 0) {
                    done = r == 0;
                    break;
                }
                got += r;
            }
            bytes.truncate(got);
        }
        ::close(fd);
        if (done) return bytes;
    }
#endif
    // Reached on platforms other than Unix and on every case the fast path declined or failed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    return file.readAll();
}

// Shared by checkExistingFile and checkOurs so a foreign file gets the same message whether it is
// caught before or after opening.
QString notOurs(const QString& path, const QString& why) {
    return QStringLiteral("\"%1\" is not a Marrowby contact store (%2); it was left unchanged.")
        .arg(path, why);
}

// Looks at an existing file before SQLite touches it, so that a file of another program is never
// opened for writing (opening alone may create journal files or replay one into it).
void checkExistingFile(const QString& path) {
    // A missing path is left for CreateSession to create, and SQLite will make a new database in
    // it.
    QFileInfo info(path);
    if (!info.exists()) return;
    if (info.isDir()) throw FileError(QStringLiteral("The contact store \"%1\" is a folder.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("Cannot read the contact store \"%1\": %2").arg(path, file.errorString()));
    // A zero-length file is treated by SQLite as a new database, so nothing in it can belong to
    // another program.
    if (file.size() == 0) return; // nothing to lose: a new store is made in it
    QByteArray head = file.read(100);
    // 100 bytes is the size of the SQLite file header; its first 16 bytes are the format string
    // including its NUL.
    if (head.size() < 100 || !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw FileError(notOurs(path, QStringLiteral("not an SQLite database")));
    quint32 appId = bigEndian32(head, 68);
    quint32 version = bigEndian32(head, 60);
    if (appId != quint32(kApplicationId))
        throw FileError(notOurs(path, QStringLiteral("an SQLite database of another program")));
    if (version > quint32(kSchemaVersion))
        throw FileError(
            QStringLiteral("The contact store \"%1\" was made by a later version of Marrowby (schema %2; "
                           "this version knows %3); it was left unchanged.")
                .arg(path)
                .arg(version)
                .arg(kSchemaVersion));
}

// One Db is shared through DbPtr by the session and by every store, folder, item and collection
// made from it. The connection stays open as long as any of them lives, and all of them see the
// same loggedOn flag, chooser and prefix.
struct Db {
    Db(const QString& path, StoreClock c)
        : conn(path, sql::Connection::Mode::ReadWriteCreate), clock(std::move(c)) {}

    sql::Connection conn;
    StoreClock clock;
    bool loggedOn = false;
    std::shared_ptr<FolderChooser> chooser;
    // The prefix of item entry IDs (see itemEntryId). Empty in a store made before items carried their
    // row id in the ID: there items get random IDs, found through the unique index on entry_id.
    QString itemPrefix;
    // Commits of this connection; with SQLite's data_version (commits of others) it tells a cached
    // item list whether it is still current.
    std::int64_t localChanges = 0;

    // data_version changes only when another connection commits, so the second value counts this
    // connection's own commits. A cached list is current only while both match.
    std::pair<std::int64_t, std::int64_t> stamp() {
        return {conn.scalar("PRAGMA data_version"), localChanges};
    }
    // A StoreClock, when given, replaces the system clock for created and modified times.
    std::int64_t now() const {
        QDateTime t = clock ? clock() : QDateTime::currentDateTimeUtc();
        return t.toMSecsSinceEpoch();
    }
    // Called at the entry of most reads, so objects kept from before Logoff stop working until
    // LogOn is called again.
    void requireLogOn() const {
        if (!loggedOn) throw Error(QStringLiteral("The contact store session is not logged on."));
    }
};

using DbPtr = std::shared_ptr<Db>;

// A read that spans several statements sees one state of the database.
class ReadTransaction {
public:
    // Opens a deferred transaction only when none is open, and the destructor ends it with COMMIT
    // even after an error. Nothing has been written, so committing and rolling back end the
    // snapshot alike, and a failing COMMIT is ignored because a destructor must not throw.
    explicit ReadTransaction(sql::Connection& c) : m_conn(c), m_own(!c.inTransaction()) {
        if (m_own) m_conn.exec("BEGIN");
    }
    ~ReadTransaction() {
        // inTransaction() is checked again because an error inside may have ended the transaction
        // already.
        if (m_own && m_conn.inTransaction()) {
            try {
                m_conn.exec("COMMIT");
            } catch (const Error&) {
            }
        }
    }

private:
    sql::Connection& m_conn;
    bool m_own;
};

// One folders row joined with its store's entry ID; parent is empty for a store's root.
struct FolderRow {
    std::int64_t id = 0;
    QString entryId;
    std::int64_t store = 0;
    std::optional<std::int64_t> parent;
    QString name;
    QString role;
    QString storeEntryId;
};

// The join gives callers the store's entry ID without a second query. A folder whose id no longer
// exists yields std::nullopt rather than an error, and each caller chooses its own message.
std::optional<FolderRow> loadFolderRow(Db& db, std::int64_t id) {
    auto q = db.conn.query("SELECT f.entry_id, f.store, f.parent, f.name, ifnull(f.role, ''), s.entry_id "
                           "FROM folders f JOIN stores s ON s.id = f.store WHERE f.id = ?1");
    q->bind(1, id);
    if (!q->step()) return std::nullopt;
    FolderRow r;
    r.id = id;
    r.entryId = q->text(0);
    r.store = q->integer(1);
    if (!q->isNull(2)) r.parent = q->integer(2);
    r.name = q->text(3);
    r.role = q->text(4);
    r.storeEntryId = q->text(5);
    return r;
}

// Sorted case-insensitively by name, then by id for equal names, so Folders() and the path lookups
// see one stable order.
std::vector<std::int64_t> childFolderIds(Db& db, std::int64_t parent) {
    std::vector<std::int64_t> ids;
    auto q = db.conn.query("SELECT id FROM folders WHERE parent = ?1 ORDER BY name COLLATE NOCASE, id");
    q->bind(1, parent);
    while (q->step())
        ids.push_back(q->integer(0));
    return ids;
}

// Returns the first matching row, or std::nullopt when the store lacks a folder with that role.
std::optional<std::int64_t> roleFolderId(Db& db, std::int64_t store, const QString& role) {
    auto q = db.conn.query("SELECT id FROM folders WHERE store = ?1 AND role = ?2");
    q->bind(1, store);
    q->bind(2, role);
    if (!q->step()) return std::nullopt;
    return q->integer(0);
}

// Walks from the folder up through its parents and prepends each name, so the contacts folder of
// the default store yields \\Personal Folders\Contacts. The guard stops after 1000 steps should
// the parent links ever form a cycle.
QString folderPath(Db& db, std::int64_t id) {
    QStringList names;
    std::optional<std::int64_t> current = id;
    for (int guard = 0; current && guard < 1000; ++guard) {
        auto row = loadFolderRow(db, *current);
        if (!row) throw Error(QStringLiteral("The folder no longer exists."));
        names.prepend(row->name);
        current = row->parent;
    }
    // The C++ literal holds two backslashes, the prefix that GetFolderFromPath requires.
    return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}

class SqlFolder;
class SqlItem;

std::shared_ptr<IRDOFolder> makeFolder(const DbPtr& db, std::int64_t id);

// ------------------------------------------------------------------------------------------------

class SqlItem final : public IRDOContactItem, public std::enable_shared_from_this<SqlItem> {
public:
    // An unsaved item: m_id stays 0, its data starts empty and counts as loaded, and its picture
    // counts as loaded too, so no read ever queries the table with id 0.
    SqlItem(DbPtr db, std::int64_t folder, QString messageClass)
        : m_db(std::move(db)), m_folder(folder), m_class(std::move(messageClass)) {
        m_data = ContactData();
        m_pictureLoaded = true;
    }

    // Reads only the narrow columns. props and the picture stay unloaded until first needed, so
    // reading many items' full names never parses JSON or reads image bytes.
    static std::shared_ptr<SqlItem> load(const DbPtr& db, std::int64_t id) {
        auto q = db->conn.query(
            "SELECT entry_id, folder, message_class, full_name, created, modified FROM items WHERE id = ?1");
        q->bind(1, id);
        if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
        auto item = std::make_shared<SqlItem>(db, q->integer(1), q->text(2));
        item->m_id = id;
        item->m_entryId = q->text(0);
        item->m_fullName = q->text(3);
        item->m_created = q->integer(4);
        item->m_modified = q->integer(5);
        item->m_data.reset();
        item->m_pictureLoaded = false;
        return item;
    }

    // --- IRDOMail
    QString MessageClass() const override { return m_class; }
    // The new class is kept in memory only and written by the next Save.
    void SetMessageClass(const QString& messageClass) override {
        if (messageClass.trimmed().isEmpty()) throw Error(QStringLiteral("A message class cannot be empty."));
        m_class = messageClass;
    }
    QString EntryID() const override { return m_entryId; }
    // The folder is looked up anew on every call, so an item moved by Delete reports the store of
    // its current folder.
    QString StoreID() const override {
        auto row = loadFolderRow(*m_db, m_folder);
        if (!row) throw Error(QStringLiteral("The folder of the item no longer exists."));
        return row->storeEntryId;
    }
    std::shared_ptr<IRDOFolder> Parent() override { return makeFolder(m_db, m_folder); }
    // An unsaved item has no times and reports an invalid QDateTime.
    QDateTime LastModificationTime() const override {
        return m_id ? QDateTime::fromMSecsSinceEpoch(m_modified, Qt::UTC) : QDateTime();
    }
    QDateTime CreationTime() const override {
        return m_id ? QDateTime::fromMSecsSinceEpoch(m_created, Qt::UTC) : QDateTime();
    }
    bool Saved() const override { return m_id != 0; }

    // The whole parsed contact, picture included, replaces the item's data in memory; nothing is
    // stored until Save. Marking the picture dirty makes Save replace or delete the stored picture
    // row.
    void Import(const QString& path, int format) override {
        checkFormat(format);
        requireAlive();
        const QByteArray bytes = readFileToImport(path);
        ContactData parsed;
        try {
            parsed = readContactVCard(bytes);
        } catch (const Error& e) {
            throw Error(QStringLiteral("Cannot import \"%1\": %2").arg(path, e.message()));
        }
        m_data = std::move(parsed);
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

    // loadPicture is needed because the picture is held in m_data and written into the vCard. The
    // reference d stays valid because loadPicture fills the same object in place. An unsaved item
    // passes an invalid time.
    void SaveAs(const QString& path, int format) override {
        checkFormat(format);
        requireAlive();
        const ContactData& d = data();
        loadPicture();
        QByteArray bytes = writeContactVCard(d, LastModificationTime());
        writeFileReplacing(path, bytes);
    }

    // The time, full name and JSON are computed before the transaction opens, so the write lock is
    // held only for the statements themselves.
    void Save() override {
        requireAlive();
        const ContactData& d = data();
        if (m_pictureDirty) loadPicture();
        Db& db = *m_db;
        const std::int64_t now = db.now();
        const QString fullName = d.value(ContactProperty::FullName);
        const QByteArray json = d.toJson();
        // Inside a batch that already has a transaction open this is a savepoint, so a failure
        // here undoes only this item.
        sql::Transaction t(db.conn);
        std::int64_t id = m_id;
        QString entryId = m_entryId;
        std::int64_t created = m_created;
        // A new item's created and modified times are the same now.
        if (id == 0) {
            created = now;
            // The folder's existence is checked by its foreign key, inside this transaction.
            try {
                // A store without an item prefix gets a random entry ID, and SQLite chooses the
                // row id.
                if (db.itemPrefix.isEmpty()) {
                    entryId = newEntryId();
                    auto q = db.conn.query(
                        "INSERT INTO items(entry_id, folder, message_class, full_name, created, modified, "
                        "props) VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6)");
                    q->bind(1, entryId);
                    q->bind(2, m_folder);
                    q->bind(3, m_class);
                    q->bind(4, fullName);
                    q->bind(5, now);
                    q->bindUtf8(6, json);
                    q->step();
                    id = db.conn.lastInsertRowId();
                } else {
                    // The row id is chosen here, as SQLite would choose it, so that the ID can carry it;
                    // the write lock of the transaction keeps it ours.
                    const quint32 check = QRandomGenerator::global()->generate();
                    {
                        // For an empty table this yields 1; with rows 1 to 7 it yields 8. The
                        // write lock taken by BEGIN IMMEDIATE stops another connection from
                        // inserting between this SELECT and the INSERT below.
                        auto q = db.conn.query("SELECT ifnull(max(id), 0) + 1 FROM items");
                        q->step();
                        id = q->integer(0);
                    }
                    entryId = itemEntryId(db.itemPrefix, id, check);
                    auto q = db.conn.query("INSERT INTO items(id, entry_id, folder, message_class, "
                                           "full_name, created, modified, "
                                           "props) VALUES(?7, ?1, ?2, ?3, ?4, ?5, ?5, ?6)");
                    q->bind(1, entryId);
                    q->bind(2, m_folder);
                    q->bind(3, m_class);
                    q->bind(4, fullName);
                    q->bind(5, now);
                    q->bindUtf8(6, json);
                    q->bind(7, id);
                    q->step();
                }
            } catch (const Error&) {
                // The foreign key on items.folder is enforced only because initialise turns
                // foreign_keys on; such a failure means the folder was deleted after this item
                // object was made.
                if (sqlite3_extended_errcode(db.conn.handle()) == SQLITE_CONSTRAINT_FOREIGNKEY)
                    throw Error(QStringLiteral("The folder of the item no longer exists."));
                throw;
            }
        } else {
            // Zero changed rows means another object or process deleted the item; throwing here
            // lets the Transaction destructor undo the statement.
            auto q = db.conn.query("UPDATE items SET message_class = ?2, full_name = ?3, modified = ?4, "
                                   "props = ?5 WHERE id = ?1");
            q->bind(1, id);
            q->bind(2, m_class);
            q->bind(3, fullName);
            q->bind(4, now);
            q->bindUtf8(5, json);
            q->step();
            if (db.conn.changes() == 0) throw Error(QStringLiteral("The item no longer exists."));
        }
        // m_id, not id, tells whether an old picture row can exist, because id was already set for
        // a new item above. A cleared picture leaves only the delete, so RemovePicture followed by
        // Save removes the stored picture.
        if (m_pictureDirty) {
            if (m_id != 0) { // a new item has no picture to replace
                auto q = db.conn.query("DELETE FROM pictures WHERE item = ?1");
                q->bind(1, id);
                q->step();
            }
            if (!d.picture.isEmpty()) {
                auto q = db.conn.query("INSERT INTO pictures(item, data) VALUES(?1, ?2)");
                q->bind(1, id);
                q->bindBlob(2, d.picture);
                q->step();
            }
        }
        // Members are updated only after a successful commit, so a failed Save leaves the object
        // as it was and can be retried. Raising localChanges makes cached item lists on this
        // connection rebuild.
        t.commit();
        ++db.localChanges;
        m_id = id;
        m_entryId = entryId;
        m_created = created;
        m_modified = now;
        m_fullName = fullName;
        m_pictureDirty = false;
    }

    // dfSoftDelete and dfHardDelete both remove the rows; dfMoveToDeletedItems moves the item to
    // the Deleted Items folder of its own store.
    void Delete(int flags) override {
        if (flags != dfSoftDelete && flags != dfMoveToDeletedItems && flags != dfHardDelete)
            throw Error(QStringLiteral("Unknown delete flag %1; use 0 or 2 to delete, 1 to move to \"%2\".")
                            .arg(flags)
                            .arg(QLatin1String(kDeletedItemsName)));
        requireAlive();
        // Marking the object deleted makes later edits and saves fail through requireAlive, even
        // though nothing was stored.
        if (m_id == 0) { // never saved: nothing stored to remove
            m_deleted = true;
            return;
        }
        Db& db = *m_db;
        sql::Transaction t(db.conn);
        std::int64_t folder;
        {
            // The folder is read from the table rather than m_folder, since another object may
            // have moved the item.
            auto q = db.conn.query("SELECT folder FROM items WHERE id = ?1");
            q->bind(1, m_id);
            if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
            folder = q->integer(0);
        }
        auto row = loadFolderRow(db, folder);
        if (!row) throw Error(QStringLiteral("The folder of the item no longer exists."));
        // An item already in Deleted Items is not moved again; with dfMoveToDeletedItems it falls
        // through and is removed for good.
        if (flags == dfMoveToDeletedItems && row->role != kRoleDeleted) {
            auto target = roleFolderId(db, row->store, kRoleDeleted);
            if (!target)
                throw Error(
                    QStringLiteral("The store has no \"%1\" folder.").arg(QLatin1String(kDeletedItemsName)));
            auto q = db.conn.query("UPDATE items SET folder = ?2 WHERE id = ?1");
            q->bind(1, m_id);
            q->bind(2, *target);
            q->step();
            t.commit();
            ++db.localChanges;
            m_folder = *target;
            return;
        }
        // The picture row is deleted first, matching what the ON DELETE CASCADE on pictures would
        // do.
        for (const char* sqlText :
             {"DELETE FROM pictures WHERE item = ?1", "DELETE FROM items WHERE id = ?1"}) {
            auto q = db.conn.query(sqlText);
            q->bind(1, m_id);
            q->step();
        }
        t.commit();
        ++db.localChanges;
        m_deleted = true;
    }

    // shared_from_this requires the item to be owned by a shared_ptr, which load and SqlItems::Add
    // both provide.
    std::shared_ptr<IRDOContactItem> AsContact() override { return shared_from_this(); }

    // --- IRDOContactItem
    QString GetText(ContactProperty p) const override {
        // Scans for duplicates read only the full name; it is kept beside the properties.
        if (p == ContactProperty::FullName && !m_data && m_id) return m_fullName;
        return data().value(p);
    }

    void SetText(ContactProperty p, const QString& value) override {
        // A non-empty date is converted to the stored form, and text that cannot be converted
        // throws instead of being stored; an empty value clears the date.
        if (propertyKind(p) == PropertyKind::Date && !value.isEmpty()) {
            QString stored = vcardDateToStored(value);
            if (stored.isEmpty())
                throw ConversionError(QStringLiteral("\"%1\" is not a date for %2 (write yyyy-mm-dd).")
                                          .arg(value, propertyName(p)));
            mutableData().set(p, stored);
            return;
        }
        mutableData().set(p, value);
    }

    // The stored date text is converted to a TDateTime; only date properties are accepted.
    TDateTime GetDate(ContactProperty p) const override {
        requireDate(p);
        return dateTextToDateTime(data().stored(p));
    }

    void SetDate(ContactProperty p, TDateTime value) override {
        requireDate(p);
        mutableData().set(p, dateTimeToDateText(value));
    }

    // The whole file is read into memory and an empty file is refused. The bytes are not checked
    // as an image here, and they reach the table only on Save.
    void AddPicture(const QString& path) override {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(
                QStringLiteral("Cannot read the picture \"%1\": %2").arg(path, file.errorString()));
        QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) throw FileError(QStringLiteral("The picture \"%1\" is empty.").arg(path));
        mutableData().picture = bytes;
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

    // When the picture is not loaded, an existence query answers without reading the image bytes.
    // A new item always counts as loaded, so that query never runs with id 0.
    bool HasPicture() const override {
        if (m_pictureLoaded) return !data().picture.isEmpty();
        auto q = m_db->conn.query("SELECT 1 FROM pictures WHERE item = ?1");
        q->bind(1, m_id);
        return q->step();
    }

    QByteArray Picture() const override {
        loadPicture();
        return data().picture;
    }

    // Clearing the bytes and marking them loaded and dirty makes Save delete the stored row
    // without reading it first.
    void RemovePicture() override {
        mutableData().picture.clear();
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

private:
    void requireAlive() const {
        if (m_deleted) throw Error(QStringLiteral("The item was deleted."));
    }

    static void requireDate(ContactProperty p) {
        if (propertyKind(p) != PropertyKind::Date)
            throw Error(QStringLiteral("%1 is not a date property.").arg(propertyName(p)));
    }

    // Loads props on first use; m_data is mutable so that const readers can fill it. A row deleted
    // since load throws here.
    const ContactData& data() const {
        if (!m_data) {
            auto q = m_db->conn.query("SELECT props FROM items WHERE id = ?1");
            q->bind(1, m_id);
            if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
            m_data = ContactData::fromJson(q->blob(0));
        }
        return *m_data;
    }

    // Loads the stored properties first, so a change to one property is applied on top of the
    // others instead of replacing them.
    ContactData& mutableData() {
        requireAlive();
        data();
        // Keep the picture we have: a later Save writes only what was changed.
        return *m_data;
    }

    // data() runs first so that m_data exists before the picture is written into it.
    void loadPicture() const {
        if (m_pictureLoaded) return;
        data();
        auto q = m_db->conn.query("SELECT data FROM pictures WHERE item = ?1");
        q->bind(1, m_id);
        m_data->picture = q->step() ? q->blob(0) : QByteArray();
        m_pictureLoaded = true;
    }

    DbPtr m_db;
    // The table's row id; 0 marks an item that has never been saved, and Saved() and the time
    // getters rely on that.
    std::int64_t m_id = 0; // 0 until first saved
    // Changed in memory only by Delete's move to Deleted Items.
    std::int64_t m_folder;
    QString m_class;
    QString m_entryId;
    QString m_fullName; // as stored, for reads that need nothing else
    std::int64_t m_created = 0, m_modified = 0;
    mutable std::optional<ContactData> m_data; // loaded on first use
    mutable bool m_pictureLoaded = false;
    bool m_pictureDirty = false;
    bool m_deleted = false;
};

// ------------------------------------------------------------------------------------------------

class SqlItems final : public IRDOItems {
public:
    // A collection is a view over one folder: the ids it lists are read again whenever the store
    // has changed.
    SqlItems(DbPtr db, std::int64_t folder) : m_db(std::move(db)), m_folder(folder) {}

    // Each call may rebuild the list through ids(), so the count reflects the latest commits.
    int Count() override { return int(ids().size()); }

    // The index is 1-based. For example, when the list holds 3 ids, Item(3) loads list[2], while
    // Item(0) and Item(4) throw. Each call loads a new SqlItem object.
    std::shared_ptr<IRDOMail> Item(int index) override {
        const std::vector<std::int64_t>& list = ids();
        if (index < 1 || std::size_t(index) > list.size())
            throw Error(QStringLiteral("Item %1 does not exist; the collection holds %2.")
                            .arg(index)
                            .arg(list.size()));
        return SqlItem::load(m_db, list[std::size_t(index - 1)]);
    }

    // A blank class becomes IPM.Contact.
    std::shared_ptr<IRDOMail> Add(const QString& messageClass) override {
        // Nothing is stored until Save, which checks the folder is still there.
        QString cls = messageClass.trimmed().isEmpty() ? QStringLiteral("IPM.Contact") : messageClass;
        return std::make_shared<SqlItem>(m_db, m_folder, cls);
    }

    // Clearing m_valid makes the next read sort anew even though the store's stamp has not
    // changed.
    void Sort(const QString& property, bool descending) override {
        auto f = filter::sortField(property);
        if (!f)
            throw Error(QStringLiteral(
                            "Cannot sort by \"%1\"; sort by LastModificationTime, CreationTime, FullName or "
                            "MessageClass.")
                            .arg(property));
        m_sort = *f;
        m_descending = descending;
        m_valid = false;
    }

    // Returns a new collection and leaves this one unchanged. Parsing filterText alone first means
    // its errors point into it. A second Restrict joins both texts; for example FullName = 'A' and
    // then MessageClass = 'IPM.Contact' become (FullName = 'A') and (MessageClass =
    // 'IPM.Contact'), which is parsed again as one filter.
    std::shared_ptr<IRDOItems> Restrict(const QString& filterText) override {
        filter::Filter parsed = filter::Filter::parse(filterText); // errors carry positions in this text
        auto result = std::make_shared<SqlItems>(m_db, m_folder);
        result->m_sort = m_sort;
        result->m_descending = m_descending;
        if (m_filterText.isEmpty()) {
            result->m_filterText = filterText;
            result->m_filter = std::make_shared<filter::Filter>(std::move(parsed));
        } else {
            result->m_filterText = QStringLiteral("(%1) and (%2)").arg(m_filterText, filterText);
            result->m_filter = std::make_shared<filter::Filter>(filter::Filter::parse(result->m_filterText));
        }
        return result;
    }

private:
    // Distinguishes a deleted folder from one that is merely empty, which would otherwise both
    // give an empty list.
    void requireFolder() {
        auto q = m_db->conn.query("SELECT 1 FROM folders WHERE id = ?1");
        q->bind(1, m_folder);
        if (!q->step()) throw Error(QStringLiteral("The folder no longer exists."));
    }

    // Only what the filter and sort need; the text fields stay empty unless sorting by text.
    struct Row {
        std::int64_t id, modified, created;
        QString messageClass, fullName; // only when sorting by them
    };

    // The stamp is taken before the read transaction opens, so a commit that lands in between only
    // causes one extra rebuild on the next call.
    const std::vector<std::int64_t>& ids() {
        m_db->requireLogOn();
        auto stamp = m_db->stamp();
        if (m_valid && stamp == m_stamp) return m_ids;
        // The folder check and the scan read one state of the database.
        ReadTransaction read(m_db->conn);
        requireFolder();

        using filter::Field;
        filter::Filter::Range range;
        std::vector<Field> fields;
        if (m_filter) {
            range = m_filter->modifiedRange();
            fields = m_filter->fields();
        }
        const bool sortByText =
            m_sort && (m_sort->kind == Field::MessageClass || m_sort->kind == Field::Contact);
        // wide selects the query form that also returns message_class, full_name, entry_id and
        // props; the narrow form returns only id and times.
        bool wide = sortByText;
        // Where each field's value comes from: a column of the item, one property of its JSON, or (for
        // an address text composed from its parts) all of it.
        enum Source { FromRow, FromJson, FromAll };
        std::vector<Source> sources;
        std::vector<QByteArray> jsonKeys;
        // sources and jsonKeys get one entry per field, non-contact fields included, so that index
        // i matches fields[i] and values[i].
        for (const Field& f : fields) {
            Source source = FromRow;
            if (f.kind == Field::MessageClass || f.kind == Field::EntryID) wide = true;
            if (f.kind == Field::Contact) {
                wide = true;
                if (f.property == ContactProperty::BusinessAddress ||
                    f.property == ContactProperty::HomeAddress ||
                    f.property == ContactProperty::OtherAddress ||
                    f.property == ContactProperty::MailingAddress)
                    source = FromAll;
                else if (f.property != ContactProperty::FullName)
                    source = FromJson;
            }
            sources.push_back(source);
            jsonKeys.push_back(propertyName(f.property).toLatin1());
        }

        std::vector<Row> rows;
        // An empty range means no item can match, so the query is skipped and the list is empty.
        if (range.from < range.to) {
            // A bounded LastModificationTime goes through its index; anything else reads the table in
            // order, which beats an index lookup per item.
            const bool bounded = range.from != std::numeric_limits<std::int64_t>::min() ||
                                 range.to != std::numeric_limits<std::int64_t>::max();
            // NOT INDEXED forces a plain table scan for the unbounded form. Both forms return rows
            // in id order, which is the order equal sort keys keep.
            const char* sql =
                bounded ? (wide ? "SELECT id, modified, created, message_class, full_name, entry_id, props "
                                  "FROM items "
                                  "WHERE folder = ?1 AND modified >= ?2 AND modified < ?3 ORDER BY id"
                                : "SELECT id, modified, created FROM items "
                                  "WHERE folder = ?1 AND modified >= ?2 AND modified < ?3 ORDER BY id")
                        : (wide ? "SELECT id, modified, created, message_class, full_name, entry_id, props "
                                  "FROM items "
                                  "NOT INDEXED WHERE folder = ?1 ORDER BY id"
                                : "SELECT id, modified, created FROM items NOT INDEXED WHERE folder = ?1 "
                                  "ORDER BY id");
            auto q = m_db->conn.query(sql);
            q->bind(1, m_folder);
            // The unbounded statements have only ?1, so binding ?2 and ?3 there would throw.
            if (bounded) {
                q->bind(2, range.from);
                q->bind(3, range.to);
            }
            // One vector is reused for every row; each value is cleared before being filled, so
            // nothing carries over from the previous item.
            std::vector<filter::Value> values(fields.size());
            while (q->step()) {
                Row row{q->integer(0), q->integer(1), q->integer(2), {}, {}};
                if (m_filter) {
                    QByteArray props;
                    std::optional<ContactData> all;
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        const Field& f = fields[i];
                        filter::Value& v = values[i];
                        v.ms.reset();
                        v.text.clear();
                        switch (f.kind) {
                        case Field::LastModificationTime:
                            v.ms = row.modified;
                            break;
                        case Field::CreationTime:
                            v.ms = row.created;
                            break;
                        case Field::MessageClass:
                            v.text = q->text(3);
                            break;
                        case Field::EntryID:
                            v.text = q->text(5);
                            break;
                        case Field::Contact:
                            if (sources[i] == FromRow) {
                                v.text = q->text(4);
                            } else {
                                // props is read at most once per row and only when a field needs
                                // it.
                                if (props.isNull()) props = q->blob(6);
                                if (sources[i] == FromJson) {
                                    // A single key is taken from the JSON without parsing the
                                    // whole object.
                                    v.text = ContactData::jsonValue(props, jsonKeys[i]);
                                } else {
                                    // The composed address texts need the whole contact, which is
                                    // parsed once per row and shared by all such fields.
                                    if (!all) all = ContactData::fromJson(props);
                                    v.text = all->value(f.property);
                                }
                            }
                            // A stored date that does not parse leaves ms empty, which the filter
                            // treats as an item without that date.
                            if (f.isDate()) {
                                QDateTime d = parseStoredDate(v.text);
                                if (d.isValid()) v.ms = d.toMSecsSinceEpoch();
                            }
                            break;
                        }
                    }
                    // Rows that do not match are dropped before their sort keys are read.
                    if (!m_filter->matches(values)) continue;
                }
                if (sortByText) {
                    row.messageClass = q->text(3);
                    row.fullName = q->text(4);
                }
                rows.push_back(std::move(row));
            }
        }

        std::vector<std::size_t> order(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            order[r] = r;
        if (m_sort) {
            // Returns -1, 0 or 1. The default branch serves the contact sort key and compares the
            // stored full name, which is the only text fetched for it.
            auto key = [&](std::size_t a, std::size_t b) -> int {
                const Row& x = rows[a];
                const Row& y = rows[b];
                switch (m_sort->kind) {
                case Field::LastModificationTime:
                    return x.modified < y.modified ? -1 : x.modified > y.modified ? 1 : 0;
                case Field::CreationTime:
                    return x.created < y.created ? -1 : x.created > y.created ? 1 : 0;
                case Field::MessageClass:
                    return x.messageClass.compare(y.messageClass, Qt::CaseInsensitive);
                default:
                    return x.fullName.compare(y.fullName, Qt::CaseInsensitive);
                }
            };
            // Equal keys keep the order in which the items were added, in either direction.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                int c = key(a, b);
                return m_descending ? c > 0 : c < 0;
            });
        }
        m_ids.clear();
        m_ids.reserve(order.size());
        for (std::size_t r : order)
            m_ids.push_back(rows[r].id);
        // The list is stamped with the state it was built from, so the next call can reuse it.
        m_stamp = stamp;
        m_valid = true;
        return m_ids;
    }

    DbPtr m_db;
    std::int64_t m_folder;
    // Empty means no sort: the list stays in id order.
    std::optional<filter::Field> m_sort;
    bool m_descending = false;
    QString m_filterText;
    // Shared, so a collection made by Restrict and its copies use one parsed filter.
    std::shared_ptr<const filter::Filter> m_filter;
    std::vector<std::int64_t> m_ids;
    std::pair<std::int64_t, std::int64_t> m_stamp;
    bool m_valid = false;
};

// ------------------------------------------------------------------------------------------------

class SqlFolder final : public IRDOFolder {
public:
    // Only the entry IDs are cached, since they never change; the name and parent are read again
    // on each call.
    SqlFolder(DbPtr db, const FolderRow& row)
        : m_db(std::move(db)), m_id(row.id), m_entryId(row.entryId), m_storeEntryId(row.storeEntryId) {}

    QString EntryID() const override { return m_entryId; }
    QString StoreID() const override { return m_storeEntryId; }
    // Each call also checks logon and that the folder still exists.
    QString Name() const override { return row().name; }
    QString FolderPath() const override { return folderPath(*m_db, m_id); }

    // A root folder has no parent and gives nullptr.
    std::shared_ptr<IRDOFolder> Parent() override {
        FolderRow r = row();
        return r.parent ? makeFolder(m_db, *r.parent) : nullptr;
    }

    // Checks the folder exists now; the collection checks again on each read.
    std::shared_ptr<IRDOItems> Items() override {
        row();
        return std::make_shared<SqlItems>(m_db, m_id);
    }

    std::vector<std::shared_ptr<IRDOFolder>> Folders() override {
        row();
        std::vector<std::shared_ptr<IRDOFolder>> out;
        for (std::int64_t id : childFolderIds(*m_db, m_id))
            out.push_back(makeFolder(m_db, id));
        return out;
    }

    // A backslash is refused because it separates the parts of a folder path. The duplicate check
    // and the insert share one write transaction, so two processes cannot both add the same name;
    // names differing only in case, such as Work and work, count as the same.
    std::shared_ptr<IRDOFolder> AddFolder(const QString& name) override {
        QString n = name.trimmed();
        if (n.isEmpty()) throw Error(QStringLiteral("A folder needs a name."));
        if (n.contains(QLatin1Char('\\')))
            throw Error(QStringLiteral("A folder name cannot hold a backslash (\"%1\").").arg(name));
        Db& db = *m_db;
        sql::Transaction t(db.conn);
        FolderRow parent = row();
        for (std::int64_t id : childFolderIds(db, m_id)) {
            auto sibling = loadFolderRow(db, id);
            if (sibling && sibling->name.compare(n, Qt::CaseInsensitive) == 0)
                throw Error(QStringLiteral("The folder \"%1\" already exists.").arg(folderPath(db, id)));
        }
        QString entryId = newEntryId();
        {
            auto q =
                db.conn.query("INSERT INTO folders(entry_id, store, parent, name) VALUES(?1, ?2, ?3, ?4)");
            q->bind(1, entryId);
            q->bind(2, parent.store);
            q->bind(3, m_id);
            q->bind(4, n);
            q->step();
        }
        // Read before commit so that no other statement on the connection can change it first.
        std::int64_t id = db.conn.lastInsertRowId();
        t.commit();
        ++db.localChanges;
        return makeFolder(m_db, id);
    }

    // Folders with a role are refused, and so is a folder holding items or subfolders, so deleting
    // never removes anything beyond one empty row.
    void Delete() override {
        Db& db = *m_db;
        sql::Transaction t(db.conn);
        FolderRow r = row();
        if (!r.role.isEmpty())
            throw Error(QStringLiteral("\"%1\" belongs to its store and cannot be deleted.")
                            .arg(folderPath(db, m_id)));
        {
            // One query counts both items and subfolders; any non-zero total refuses the delete.
            auto q = db.conn.query("SELECT (SELECT count(*) FROM items WHERE folder = ?1) + "
                                   "(SELECT count(*) FROM folders WHERE parent = ?1)");
            q->bind(1, m_id);
            if (q->step() && q->integer(0) > 0)
                throw Error(
                    QStringLiteral("The folder \"%1\" is not empty; move or delete what it holds first.")
                        .arg(folderPath(db, m_id)));
        }
        auto q = db.conn.query("DELETE FROM folders WHERE id = ?1");
        q->bind(1, m_id);
        q->step();
        t.commit();
        ++db.localChanges;
    }

private:
    // Every use of the folder's mutable data passes through here, which checks logon and that the
    // row still exists.
    FolderRow row() const {
        m_db->requireLogOn();
        auto r = loadFolderRow(*m_db, m_id);
        if (!r) throw Error(QStringLiteral("The folder no longer exists."));
        return *r;
    }

    DbPtr m_db;
    std::int64_t m_id;
    QString m_entryId, m_storeEntryId;
};

// Throws if the folder is gone, so every folder object starts from an existing row.
std::shared_ptr<IRDOFolder> makeFolder(const DbPtr& db, std::int64_t id) {
    auto row = loadFolderRow(*db, id);
    if (!row) throw Error(QStringLiteral("The folder no longer exists."));
    return std::make_shared<SqlFolder>(db, *row);
}

// ------------------------------------------------------------------------------------------------

class SqlStore final : public IRDOStore {
public:
    // Name and entry ID are copied once from the stores row.
    SqlStore(DbPtr db, std::int64_t id, QString entryId, QString name)
        : m_db(std::move(db)), m_id(id), m_entryId(std::move(entryId)), m_name(std::move(name)) {}

    QString Name() const override { return m_name; }
    QString StoreID() const override { return m_entryId; }
    std::shared_ptr<IRDOFolder> RootFolder() override { return roleFolder(kRoleRoot); }
    std::shared_ptr<IRDOFolder> ContactsFolder() override { return roleFolder(kRoleContacts); }
    std::shared_ptr<IRDOFolder> DeletedItemsFolder() override { return roleFolder(kRoleDeleted); }

private:
    // A missing role folder is reported as a damaged store instead of returning null.
    std::shared_ptr<IRDOFolder> roleFolder(const QString& role) {
        m_db->requireLogOn();
        auto id = roleFolderId(*m_db, m_id, role);
        if (!id) throw Error(QStringLiteral("The store \"%1\" has lost one of its folders.").arg(m_name));
        return makeFolder(m_db, *id);
    }

    DbPtr m_db;
    std::int64_t m_id;
    QString m_entryId, m_name;
};

// ------------------------------------------------------------------------------------------------

class SqlSession final : public IRDOSession {
public:
    explicit SqlSession(DbPtr db) : m_db(std::move(db)) {}

    // Calling it twice is harmless. A file without any store gets the default store inside one
    // transaction, so a process that fails half-way leaves no partial store. loggedOn lives in the
    // shared Db, so every object of the session sees it.
    void LogOn() override {
        Db& db = *m_db;
        if (db.loggedOn) return;
        sql::Transaction t(db.conn);
        if (db.conn.scalar("SELECT count(*) FROM stores") == 0) createDefaultStore(db);
        t.commit();
        ++db.localChanges;
        db.loggedOn = true;
    }

    bool LoggedOn() const override { return m_db->loggedOn; }
    // Only the flag is cleared; the connection stays open and LogOn can be called again.
    void Logoff() override { m_db->loggedOn = false; }
    QString Version() const override { return StoreVersionText(); }

    void SetFolderChooser(std::shared_ptr<FolderChooser> chooser) override {
        m_db->chooser = std::move(chooser);
    }

    // A local copy of the shared_ptr keeps the chooser alive even if it calls SetFolderChooser
    // while running.
    std::shared_ptr<IRDOFolder> PickFolder() override {
        m_db->requireLogOn();
        auto chooser = m_db->chooser; // the chooser may replace itself while it runs
        return chooser ? chooser->ChooseFolder(*this) : nullptr;
    }

    // Ordered by id, so the first store is the one DefaultStore returns.
    std::vector<std::shared_ptr<IRDOStore>> Stores() override {
        m_db->requireLogOn();
        std::vector<std::shared_ptr<IRDOStore>> out;
        auto q = m_db->conn.query("SELECT id, entry_id, name FROM stores ORDER BY id");
        while (q->step())
            out.push_back(std::make_shared<SqlStore>(m_db, q->integer(0), q->text(1), q->text(2)));
        return out;
    }

    std::shared_ptr<IRDOStore> DefaultStore() override {
        auto stores = Stores();
        if (stores.empty()) throw Error(QStringLiteral("The contact store holds no message store."));
        return stores.front();
    }

    // The ID is normalised first so that case and spaces do not matter; the store check runs only
    // after the folder was found, so an unknown ID and a wrong store give different messages.
    std::shared_ptr<IRDOFolder> GetFolderFromID(const QString& entryID, const QString& storeID) override {
        m_db->requireLogOn();
        auto id = normalizeEntryId(entryID);
        if (!id) throw Error(QStringLiteral("\"%1\" is not a folder entry ID.").arg(entryID));
        std::int64_t folder;
        QString store;
        {
            auto q = m_db->conn.query("SELECT f.id, s.entry_id FROM folders f JOIN stores s ON s.id = "
                                      "f.store WHERE f.entry_id = ?1");
            q->bind(1, *id);
            if (!q->step()) throw Error(QStringLiteral("No folder has the entry ID %1.").arg(*id));
            folder = q->integer(0);
            store = q->text(1);
        }
        checkStore(storeID, store, *id);
        return makeFolder(m_db, folder);
    }

    std::shared_ptr<IRDOFolder> GetFolderFromPath(const QString& path) override {
        m_db->requireLogOn();
        if (!path.startsWith(QLatin1String("\\\\")))
            throw Error(QStringLiteral("\"%1\" is not a folder path; it begins with two backslashes, as in "
                                       "\\\\%2\\%3.")
                            .arg(path, QLatin1String(kStoreName), QLatin1String(kContactsName)));
        QStringList parts = path.mid(2).split(QLatin1Char('\\'));
        while (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast(); // a trailing backslash
        if (parts.isEmpty() || parts.contains(QString()))
            throw Error(QStringLiteral("\"%1\" is not a folder path.").arg(path));
        std::optional<std::int64_t> current;
        for (const auto& store : Stores()) {
            if (store->Name().compare(parts.first().trimmed(), Qt::CaseInsensitive) == 0) {
                auto root = store->RootFolder();
                current = idOf(*root);
                break;
            }
        }
        if (!current) throw Error(QStringLiteral("No store is named \"%1\".").arg(parts.first()));
        for (qsizetype i = 1; i < parts.size(); ++i) {
            std::optional<std::int64_t> next;
            for (std::int64_t child : childFolderIds(*m_db, *current)) {
                auto row = loadFolderRow(*m_db, child);
                // With several children of the same name, the first in childFolderIds order wins.
                if (row && row->name.compare(parts[i].trimmed(), Qt::CaseInsensitive) == 0) {
                    next = child;
                    break;
                }
            }
            if (!next) throw Error(QStringLiteral("The folder \"%1\" does not exist.").arg(path));
            current = next;
        }
        return makeFolder(m_db, *current);
    }

    // In a store with an item prefix, the row id is decoded from the ID and the whole ID must also
    // equal the stored entry_id, so an ID whose check digits differ from the row's is not found.
    // Stores without a prefix look the ID up in the entry_id column.
    std::shared_ptr<IRDOMail> GetMessageFromID(const QString& entryID, const QString& storeID) override {
        m_db->requireLogOn();
        auto id = normalizeEntryId(entryID);
        if (!id) throw Error(QStringLiteral("\"%1\" is not an item entry ID.").arg(entryID));
        std::int64_t item;
        QString store;
        const std::optional<std::int64_t> row = itemRowId(m_db->itemPrefix, *id);
        if (m_db->itemPrefix.isEmpty()) {
            auto q =
                m_db->conn.query("SELECT i.id, s.entry_id FROM items i JOIN folders f ON f.id = i.folder "
                                 "JOIN stores s ON s.id = f.store WHERE i.entry_id = ?1");
            q->bind(1, *id);
            if (!q->step()) throw Error(QStringLiteral("No item has the entry ID %1.").arg(*id));
            item = q->integer(0);
            store = q->text(1);
        } else {
            if (!row) throw Error(QStringLiteral("No item has the entry ID %1.").arg(*id));
            auto q =
                m_db->conn.query("SELECT i.id, s.entry_id FROM items i JOIN folders f ON f.id = i.folder "
                                 "JOIN stores s ON s.id = f.store WHERE i.id = ?1 AND i.entry_id = ?2");
            q->bind(1, *row);
            q->bind(2, *id);
            if (!q->step()) throw Error(QStringLiteral("No item has the entry ID %1.").arg(*id));
            item = q->integer(0);
            store = q->text(1);
        }
        checkStore(storeID, store, *id);
        return SqlItem::load(m_db, item);
    }

    std::shared_ptr<IRDOFolder> CreateFolder(const QString& path) override {
        QString p = path;
        while (p.endsWith(QLatin1Char('\\')) && p.size() > 2)
            p.chop(1);
        qsizetype cut = p.lastIndexOf(QLatin1Char('\\'));
        if (cut < 2) throw Error(QStringLiteral("\"%1\" names a store, not a folder in one.").arg(path));
        return GetFolderFromPath(p.left(cut))->AddFolder(p.mid(cut + 1));
    }

    // Folder::Delete enforces the role and emptiness checks.
    void DeleteFolder(const QString& path) override { GetFolderFromPath(path)->Delete(); }

private:
    // An empty or blank wanted store skips the check; otherwise it must equal the found store's
    // entry ID, ignoring case.
    static void checkStore(const QString& wanted, const QString& actual, const QString& entryId) {
        if (wanted.trimmed().isEmpty()) return;
        if (wanted.trimmed().compare(actual, Qt::CaseInsensitive) != 0)
            throw Error(
                QStringLiteral("The entry ID %1 is not in the store %2.").arg(entryId, wanted.trimmed()));
    }

    // Maps a folder object back to its row id through its entry ID, since IRDOFolder does not
    // expose the id.
    std::int64_t idOf(IRDOFolder& folder) {
        auto q = m_db->conn.query("SELECT id FROM folders WHERE entry_id = ?1");
        q->bind(1, folder.EntryID());
        if (!q->step()) throw Error(QStringLiteral("The folder no longer exists."));
        return q->integer(0);
    }

    // Runs inside LogOn's transaction. The root has a NULL parent and carries the store's name, so
    // folder paths begin with the store name.
    static void createDefaultStore(Db& db) {
        QString storeEntry = newEntryId();
        {
            auto q = db.conn.query("INSERT INTO stores(entry_id, name) VALUES(?1, ?2)");
            q->bind(1, storeEntry);
            q->bind(2, QString::fromLatin1(kStoreName));
            q->step();
        }
        std::int64_t store = db.conn.lastInsertRowId();
        // Each folder gets its own new entry ID; the root's NULL parent is bound as NULL.
        auto addFolder = [&](std::optional<std::int64_t> parent, const char* name, const QString& role) {
            auto q = db.conn.query(
                "INSERT INTO folders(entry_id, store, parent, name, role) VALUES(?1, ?2, ?3, ?4, ?5)");
            q->bind(1, newEntryId());
            q->bind(2, store);
            if (parent)
                q->bind(3, *parent);
            else
                q->bindNull(3);
            q->bind(4, QString::fromLatin1(name));
            q->bind(5, role);
            q->step();
            return db.conn.lastInsertRowId();
        };
        std::int64_t root = addFolder(std::nullopt, kStoreName, kRoleRoot);
        addFolder(root, kContactsName, kRoleContacts);
        addFolder(root, kDeletedItemsName, kRoleDeleted);
    }

    DbPtr m_db;
};

void checkOurs(sql::Connection& c) {
    std::int64_t appId = c.scalar("PRAGMA application_id");
    if (appId != kApplicationId)
        throw FileError(notOurs(c.path(), QStringLiteral("an SQLite database of another program")));
    std::int64_t version = c.scalar("PRAGMA user_version");
    if (version > kSchemaVersion)
        throw FileError(
            QStringLiteral("The contact store \"%1\" was made by a later version of Marrowby (schema "
                           "%2; this version knows %3); it was left unchanged.")
                .arg(c.path())
                .arg(version)
                .arg(kSchemaVersion));
}

void initialise(Db& db) {
    sql::Connection& c = db.conn;
    // A file SQLite has just made, or a zero-length one, has application_id 0 and no schema
    // objects.
    auto isBlank = [&] {
        return c.scalar("PRAGMA application_id") == 0 && c.scalar("SELECT count(*) FROM sqlite_schema") == 0;
    };
    if (isBlank()) {
        // A new file. The header fields are written before WAL is switched on, so that they sit in the
        // file itself where checkExistingFile reads them. Two processes creating the store at once
        // meet at the write lock; the second finds the schema made.
        sql::Transaction t(c);
        // Checked again under the write lock: a second process that waited for the first one's
        // transaction finds the schema made and skips creating it.
        if (isBlank()) {
            // The literal must equal kApplicationId, as the static_assert below checks; these
            // header writes are part of the transaction and are undone with it.
            c.exec("PRAGMA application_id = 1297236569"); // kApplicationId
            c.exec("PRAGMA user_version = 1");            // kSchemaVersion
            c.exec(kSchema);
            {
                auto q = c.query("INSERT INTO meta(key, value) VALUES('created-by', ?1)");
                q->bind(1, StoreVersionText());
                q->step();
            }
            auto q = c.query("INSERT INTO meta(key, value) VALUES('item-id-prefix', ?1)");
            q->bind(1, newItemPrefix());
            q->step();
        }
        t.commit();
    }
    checkOurs(c);
    {
        // A store without this key keeps itemPrefix empty, and its items get random entry IDs.
        auto q = c.query("SELECT value FROM meta WHERE key = 'item-id-prefix'");
        if (q->step()) db.itemPrefix = q->text(0);
    }
    // Switched on only after the new file's header was committed, so the header sits in the main
    // file where checkExistingFile reads it.
    c.exec("PRAGMA journal_mode = WAL");
    // In WAL mode NORMAL never loses consistency; at most the last commits before a power cut.
    c.exec("PRAGMA synchronous = NORMAL");
    // Each checkpoint syncs the file, and an import saves thousands of small items: let the log grow
    // to about 64 MB between checkpoints (a few seconds of importing), and cut it back after one.
    c.exec("PRAGMA wal_autocheckpoint = 16384");
    c.exec("PRAGMA journal_size_limit = 67108864");
    // foreign_keys is a per-connection setting and off by default; Save's folder check and the
    // cascade from items to pictures depend on it.
    c.exec("PRAGMA foreign_keys = ON");
    // Scans of large folders read pages straight from the mapped file instead of a system call each.
    c.exec("PRAGMA mmap_size = 268435456");
}

// Keeps the literals written by initialise equal to the constants that the checks compare against.
static_assert(kApplicationId == 1297236569);
static_assert(kSchemaVersion == 1);

} // namespace

// Written into meta as created-by for a new store and returned by Version().
QString StoreVersionText() {
    return QStringLiteral("Marrowby Store 1.0");
}

std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath) {
    return CreateSession(databasePath, {});
}

// checkExistingFile runs before SQLite opens the path, so a file of another program is refused
// before it is touched. A new file gets its parent folder made, then initialise creates or checks
// the schema.
std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath, StoreClock clock) {
    if (databasePath.isEmpty()) throw FileError(QStringLiteral("No contact store file was given."));
    checkExistingFile(databasePath);
    QFileInfo info(databasePath);
    if (!info.exists() && !QDir().mkpath(info.absolutePath()))
        throw FileError(QStringLiteral("Cannot create the folder \"%1\".").arg(info.absolutePath()));
    auto db = std::make_shared<Db>(databasePath, std::move(clock));
    initialise(*db);
    return std::make_unique<SqlSession>(std::move(db));
}

} // namespace mrby
