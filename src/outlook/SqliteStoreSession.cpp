// The session of the embedded contact store: logging on, finding stores, folders and items by ID or
// path, and opening a store file.

#include "outlook/SqliteStoreIds.h"
#include "outlook/SqliteStorePrivate.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace mrby::sqlstore {

namespace {

// Each SqlSession method works on the shared Db behind m_db: the connection plus the loggedOn,
// batchOpen, batch and chooser state. Every method that reads the store calls requireLogOn first,
// either directly or through Stores() or GetFolderFromPath().
class SqlSession final : public IRDOSession {
public:
    explicit SqlSession(DbPtr db) : m_db(std::move(db)) {}

    // A second LogOn() returns at once. The first one adds the default store only when the stores
    // table is empty, so an existing file keeps its stores. It also bumps localChanges once.
    void LogOn() override {
        Db& db = *m_db;
        if (db.loggedOn) return;
        sql::Transaction t(db.conn);
        if (db.conn.scalar("SELECT count(*) FROM stores") == 0) createDefaultStore(db);
        // The commit runs only after the store row and all three of its folders are inserted, so
        // they are committed in one step.
        t.commit();
        ++db.localChanges;
        db.loggedOn = true;
    }

    bool LoggedOn() const override { return m_db->loggedOn; }
    // Only the flag is cleared. The connection, the chooser and any pending batch are left as they
    // are.
    void Logoff() override { m_db->loggedOn = false; }
    QString Version() const override { return StoreVersionText(); }

    void BeginBatch() override {
        m_db->requireLogOn();
        // Batches do not nest: a second BeginBatch() before EndBatch() throws.
        if (m_db->batchOpen) throw Error(QStringLiteral("A batch of changes is open already."));
        m_db->batchOpen = true;
    }

    void CommitBatch() override { commitBatch(*m_db); }

    void EndBatch() override {
        // The flag is cleared before the commit, so the batch counts as closed even when
        // commitBatch throws.
        m_db->batchOpen = false;
        commitBatch(*m_db);
    }

    void SetFolderChooser(std::shared_ptr<FolderChooser> chooser) override {
        m_db->chooser = std::move(chooser);
    }

    std::shared_ptr<IRDOFolder> PickFolder() override {
        m_db->requireLogOn();
        auto chooser = m_db->chooser; // the chooser may replace itself while it runs
        return chooser ? chooser->ChooseFolder(*this) : nullptr;
    }

    std::vector<std::shared_ptr<IRDOStore>> Stores() override {
        m_db->requireLogOn();
        std::vector<std::shared_ptr<IRDOStore>> out;
        auto q = m_db->conn.query("SELECT id, entry_id, name FROM stores ORDER BY id");
        while (q->step())
            out.push_back(makeStore(m_db, q->integer(0), q->text(1), q->text(2)));
        return out;
    }

    // Stores() is ordered by id, so the default is the store with the lowest id, which is usually
    // the one LogOn created.
    std::shared_ptr<IRDOStore> DefaultStore() override {
        auto stores = Stores();
        if (stores.empty()) throw Error(QStringLiteral("The contact store holds no message store."));
        return stores.front();
    }

    std::shared_ptr<IRDOFolder> GetFolderFromID(const QString& entryID, const QString& storeID) override {
        m_db->requireLogOn();
        // Normalising the ID first lets the lookup and the error messages use one form of the ID.
        auto id = normalizeEntryId(entryID);
        if (!id) throw Error(QStringLiteral("\"%1\" is not a folder entry ID.").arg(entryID));
        std::int64_t folder;
        QString store;
        {
            auto q = m_db->conn.query("SELECT f.id, s.entry_id FROM folders f JOIN stores s ON s.id = "
                                      "f.store WHERE f.entry_id = ?1",
                                      *id);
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
        // An empty part inside the path, as in \\Store\\Contacts, is refused rather than skipped.
        if (parts.isEmpty() || parts.contains(QString()))
            throw Error(QStringLiteral("\"%1\" is not a folder path.").arg(path));
        std::optional<std::int64_t> current;
        // Names are matched trimmed and without case, and the first store in id order wins.
        for (const auto& store : Stores()) {
            if (store->Name().compare(parts.first().trimmed(), Qt::CaseInsensitive) == 0) {
                auto root = store->RootFolder();
                current = idOf(*root);
                break;
            }
        }
        if (!current) throw Error(QStringLiteral("No store is named \"%1\".").arg(parts.first()));
        // Each further part descends one level, taking the first child whose name matches. A child
        // that loadFolderRow cannot load is passed over.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            std::optional<std::int64_t> next;
            for (std::int64_t child : childFolderIds(*m_db, *current)) {
                auto row = loadFolderRow(*m_db, child);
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

    std::shared_ptr<IRDOMail> GetMessageFromID(const QString& entryID, const QString& storeID) override {
        m_db->requireLogOn();
        auto id = normalizeEntryId(entryID);
        if (!id) throw Error(QStringLiteral("\"%1\" is not an item entry ID.").arg(entryID));
        std::int64_t item = 0;
        QString store;
        // When the entry ID encodes a row number, that row is read directly. The query also
        // requires the stored entry_id to match, so an ID whose row now holds a different item is
        // not accepted.
        if (const std::optional<std::int64_t> row = itemRowId(m_db->itemPrefix, *id)) {
            auto q =
                m_db->conn.query("SELECT i.id, s.entry_id FROM items i JOIN folders f ON f.id = i.folder "
                                 "JOIN stores s ON s.id = f.store WHERE i.id = ?1 AND i.entry_id = ?2",
                                 *row, *id);
            if (q->step()) {
                item = q->integer(0);
                store = q->text(1);
            }
        } else if (m_db->randomItemIds) {
            auto q =
                m_db->conn.query("SELECT i.id, s.entry_id FROM items i JOIN folders f ON f.id = i.folder "
                                 "JOIN stores s ON s.id = f.store WHERE i.entry_id = ?1",
                                 *id);
            if (q->step()) {
                item = q->integer(0);
                store = q->text(1);
            }
        }
        // item keeps its 0 only when neither query found a row.
        if (item == 0) throw Error(QStringLiteral("No item has the entry ID %1.").arg(*id));
        checkStore(storeID, store, *id);
        return loadItem(m_db, item);
    }

    std::shared_ptr<IRDOFolder> CreateFolder(const QString& path) override {
        QString p = path;
        while (p.endsWith(QLatin1Char('\\')) && p.size() > 2)
            p.chop(1);
        qsizetype cut = p.lastIndexOf(QLatin1Char('\\'));
        // For \\S the last backslash is at index 1, so the path names only a store.
        if (cut < 2) throw Error(QStringLiteral("\"%1\" names a store, not a folder in one.").arg(path));
        return GetFolderFromPath(p.left(cut))->AddFolder(p.mid(cut + 1));
    }

    void DeleteFolder(const QString& path) override { GetFolderFromPath(path)->Delete(); }

private:
    // Without a pending batch this does nothing. On failure the batch is dropped and then
    // rethrown, so a later commit never retries it.
    static void commitBatch(Db& db) {
        if (!db.batch) return;
        try {
            db.batch->commit();
        } catch (...) {
            db.batch.reset(); // rolled back: what it held is lost, as a kill would lose it
            throw;
        }
        db.batch.reset();
    }

    static void checkStore(const QString& wanted, const QString& actual, const QString& entryId) {
        // A blank store ID accepts any store. Otherwise it must equal the found store's entry ID,
        // trimmed and compared without case.
        if (wanted.trimmed().isEmpty()) return;
        if (wanted.trimmed().compare(actual, Qt::CaseInsensitive) != 0)
            throw Error(
                QStringLiteral("The entry ID %1 is not in the store %2.").arg(entryId, wanted.trimmed()));
    }

    // This maps a folder object back to its row id through its entry ID, which fails if the row
    // was deleted meanwhile.
    std::int64_t idOf(IRDOFolder& folder) {
        auto q = m_db->conn.query("SELECT id FROM folders WHERE entry_id = ?1", folder.EntryID());
        if (!q->step()) throw Error(QStringLiteral("The folder no longer exists."));
        return q->integer(0);
    }

    // The root folder has no parent; Contacts and Deleted Items sit under it. Each row id is read
    // with lastInsertRowId right after its own insert, before any other statement runs.
    static void createDefaultStore(Db& db) {
        QString storeEntry = newEntryId();
        {
            auto q = db.conn.query("INSERT INTO stores(entry_id, name) VALUES(?1, ?2)", storeEntry,
                                   QString::fromLatin1(kStoreName));
            q->step();
        }
        std::int64_t store = db.conn.lastInsertRowId();
        // Each folder gets a fresh entry ID. The lambda returns the new row id so that children
        // can name their parent.
        auto addFolder = [&](std::optional<std::int64_t> parent, const char* name, const QString& role) {
            auto q = db.conn.query(
                "INSERT INTO folders(entry_id, store, parent, name, role) VALUES(?1, ?2, ?3, ?4, ?5)",
                newEntryId(), store, parent, QString::fromLatin1(name), role);
            q->step();
            return db.conn.lastInsertRowId();
        };
        std::int64_t root = addFolder(std::nullopt, kStoreName, kRoleRoot);
        addFolder(root, kContactsName, kRoleContacts);
        addFolder(root, kDeletedItemsName, kRoleDeleted);
    }

    DbPtr m_db;
};

} // namespace

} // namespace mrby::sqlstore

namespace mrby {

QString StoreVersionText() {
    return QStringLiteral("Marrowby Store 1.0");
}

std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath) {
    return CreateSession(databasePath, {});
}

std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath, StoreClock clock) {
    // An empty path is refused before any file or folder work is done.
    if (databasePath.isEmpty()) throw FileError(QStringLiteral("No contact store file was given."));
    sqlstore::checkExistingFile(databasePath);
    QFileInfo info(databasePath);
    // The parent folder is created only when the file does not exist yet, so a new store can be
    // placed in a new directory.
    if (!info.exists() && !QDir().mkpath(info.absolutePath()))
        throw FileError(QStringLiteral("Cannot create the folder \"%1\".").arg(info.absolutePath()));
    auto db = std::make_shared<sqlstore::Db>(databasePath, std::move(clock));
    sqlstore::initialise(*db);
    // The session starts logged off; LogOn() must be called before most methods.
    return std::make_unique<sqlstore::SqlSession>(std::move(db));
}

} // namespace mrby
