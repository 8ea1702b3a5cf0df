// The file of the embedded contact store: its schema, the checks that keep us from opening another
// program's file, the upgrade of older stores, and the connection's settings.

#include "outlook/SqliteStoreIds.h"
#include "outlook/SqliteStorePrivate.h"
#include "platform/RawFile.h"

#include <QFileInfo>

namespace mrby::sqlstore {

namespace {

constexpr std::int32_t kApplicationId = 0x4D524259; // "MRBY" in the file header
// 1: the first layout, items with random entry IDs behind a unique index (later ones with the prefix);
// 2: every store has an item-ID prefix, and 'random-item-ids' in meta marks one whose older items
//    keep the random IDs they had.
constexpr int kSchemaVersion = 2;

constexpr sql::Sql kSchema(R"sql(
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
)sql");

quint32 bigEndian32(const QByteArray& b, int at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

QString notOurs(const QString& path, const QString& why) {
    return QStringLiteral("\"%1\" is not a Marrowby contact store (%2); it was left unchanged.")
        .arg(path, why);
}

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

// Brings a store of an earlier schema to the current one, once: the first connection to get the write
// lock does it, the others find it done. Items keep their entry IDs, since callers may have kept them.
void upgrade(sql::Connection& c) {
    if (c.scalar("PRAGMA user_version") >= kSchemaVersion) return;
    sql::Transaction t(c);
    if (c.scalar("PRAGMA user_version") < 2) {
        // A store made before item IDs carried the row id: its items' random IDs stay findable through
        // the unique index on entry_id, and new items get IDs with the row id like everywhere else.
        if (c.scalar("SELECT count(*) FROM meta WHERE key = 'item-id-prefix'") == 0) {
            auto q = c.query("INSERT INTO meta(key, value) VALUES('item-id-prefix', ?1), "
                             "('random-item-ids', '1')",
                             newItemPrefix());
            q->step();
        }
        c.exec("PRAGMA user_version = 2");
    }
    t.commit();
}

} // namespace

void checkExistingFile(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) return;
    if (info.isDir()) throw FileError(QStringLiteral("The contact store \"%1\" is a folder.").arg(path));
    raw::File file(path, raw::File::Mode::Read);
    if (file.size() == 0) return; // nothing to lose: a new store is made in it
    QByteArray head(100, '\0');
    head.truncate(file.read(head.data(), head.size()));
    file.close();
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

void initialise(Db& db) {
    sql::Connection& c = db.conn;
    auto isBlank = [&] {
        return c.scalar("PRAGMA application_id") == 0 && c.scalar("SELECT count(*) FROM sqlite_schema") == 0;
    };
    if (isBlank()) {
        // A new file. The header fields are written before WAL is switched on, so that they sit in the
        // file itself where checkExistingFile reads them. Two processes creating the store at once
        // meet at the write lock; the second finds the schema made.
        sql::Transaction t(c);
        if (isBlank()) {
            c.exec("PRAGMA application_id = 1297236569"); // kApplicationId
            c.exec("PRAGMA user_version = 2");            // kSchemaVersion
            c.exec(kSchema);
            {
                auto q = c.query("INSERT INTO meta(key, value) VALUES('created-by', ?1)", StoreVersionText());
                q->step();
            }
            auto q = c.query("INSERT INTO meta(key, value) VALUES('item-id-prefix', ?1)", newItemPrefix());
            q->step();
        }
        t.commit();
    }
    checkOurs(c);
    upgrade(c);
    {
        auto q = c.query("SELECT value FROM meta WHERE key = 'item-id-prefix'");
        if (!q->step() || q->text(0).size() != 16)
            throw FileError(
                QStringLiteral("The contact store \"%1\" is damaged (no item-ID prefix).").arg(c.path()));
        db.itemPrefix = q->text(0);
    }
    db.randomItemIds = c.scalar("SELECT count(*) FROM meta WHERE key = 'random-item-ids'") > 0;
    // Readers see the last commit while a writer works, and commits need no sync of their own. A file
    // system that cannot share the log's index between processes keeps the mode the file had; the
    // store still works there, with every commit synced.
    const QString mode = c.text("PRAGMA journal_mode = WAL");
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        // In WAL mode NORMAL never loses consistency; at most the last commits before a power cut.
        c.exec("PRAGMA synchronous = NORMAL");
    else
        c.exec("PRAGMA synchronous = FULL");
    // Each checkpoint syncs the file, and an import saves thousands of small items: let the log grow
    // to about 64 MB between checkpoints (a few seconds of importing), and cut it back after one.
    c.exec("PRAGMA wal_autocheckpoint = 16384");
    c.exec("PRAGMA journal_size_limit = 67108864");
    c.exec("PRAGMA foreign_keys = ON");
    // Scans of large folders read pages straight from the mapped file instead of a system call each.
    c.exec("PRAGMA mmap_size = 268435456");
}

static_assert(kApplicationId == 1297236569);
static_assert(kSchemaVersion == 2);

} // namespace mrby::sqlstore
