// Folders and message stores of the embedded contact store.

#include "outlook/SqliteStoreIds.h"
#include "outlook/SqliteStorePrivate.h"

#include <QStringList>

namespace mrby::sqlstore {

// Joins the folder to its store so the row also carries the store's entry ID. Because the join is
// inner, nullopt comes back when the folder id is unknown or its store row is missing. A NULL
// parent leaves parent empty, marking a top folder, and a NULL role becomes an empty text.
std::optional<FolderRow> loadFolderRow(Db& db, std::int64_t id) {
    auto q = db.conn.query("SELECT f.entry_id, f.store, f.parent, f.name, ifnull(f.role, ''), s.entry_id "
                           "FROM folders f JOIN stores s ON s.id = f.store WHERE f.id = ?1",
                           id);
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

std::vector<std::int64_t> childFolderIds(Db& db, std::int64_t parent) {
    std::vector<std::int64_t> ids;
    auto q =
        db.conn.query("SELECT id FROM folders WHERE parent = ?1 ORDER BY name COLLATE NOCASE, id", parent);
    while (q->step())
        ids.push_back(q->integer(0));
    return ids;
}

std::optional<std::int64_t> roleFolderId(Db& db, std::int64_t store, const QString& role) {
    // If several folders of the store held the role, only the first row returned would be used.
    auto q = db.conn.query("SELECT id FROM folders WHERE store = ?1 AND role = ?2", store, role);
    if (!q->step()) return std::nullopt;
    return q->integer(0);
}

QString folderPath(Db& db, std::int64_t id) {
    QStringList names;
    std::optional<std::int64_t> current = id;
    // Walks parent links to the top, prepending each name. A root "Store" holding "Contacts" gives
    // "\\Store\Contacts". The guard ends the walk after 1000 levels, so a parent cycle cannot loop
    // forever. A folder missing on the way throws.
    for (int guard = 0; current && guard < 1000; ++guard) {
        auto row = loadFolderRow(db, *current);
        if (!row) throw Error(QStringLiteral("The folder no longer exists."));
        names.prepend(row->name);
        current = row->parent;
    }
    return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}

namespace {

// Keeps only the ids and entry IDs of its folder. Name, parent and children are read again on each
// call, so a rename or deletion made through another handle shows at once.
class SqlFolder final : public IRDOFolder {
public:
    SqlFolder(DbPtr db, const FolderRow& row)
        : m_db(std::move(db)), m_id(row.id), m_entryId(row.entryId), m_storeEntryId(row.storeEntryId) {}

    QString EntryID() const override { return m_entryId; }
    QString StoreID() const override { return m_storeEntryId; }
    QString Name() const override { return row().name; }
    QString FolderPath() const override { return folderPath(*m_db, m_id); }

    std::shared_ptr<IRDOFolder> Parent() override {
        FolderRow r = row();
        return r.parent ? makeFolder(m_db, *r.parent) : nullptr;
    }

    std::shared_ptr<IRDOItems> Items() override {
        // Called only for its checks: it throws when logged off or when the folder is gone.
        row();
        return makeItems(m_db, m_id);
    }

    std::vector<std::shared_ptr<IRDOFolder>> Folders() override {
        row();
        std::vector<std::shared_ptr<IRDOFolder>> out;
        for (std::int64_t id : childFolderIds(*m_db, m_id))
            out.push_back(makeFolder(m_db, id));
        return out;
    }

    std::shared_ptr<IRDOFolder> AddFolder(const QString& name) override {
        // The name is trimmed before the checks. A backslash is refused because folderPath uses it
        // to separate names.
        QString n = name.trimmed();
        if (n.isEmpty()) throw Error(QStringLiteral("A folder needs a name."));
        if (n.contains(QLatin1Char('\\')))
            throw Error(QStringLiteral("A folder name cannot hold a backslash (\"%1\").").arg(name));
        Db& db = *m_db;
        // The transaction is opened before the duplicate check, so the check and the insert see
        // the same rows.
        sql::Transaction t = db.change();
        FolderRow parent = row();
        for (std::int64_t id : childFolderIds(db, m_id)) {
            auto sibling = loadFolderRow(db, id);
            // Names are compared ignoring case, as childFolderIds sorts them, so an existing
            // "Work" blocks a new "work".
            if (sibling && sibling->name.compare(n, Qt::CaseInsensitive) == 0)
                throw Error(QStringLiteral("The folder \"%1\" already exists.").arg(folderPath(db, id)));
        }
        QString entryId = newEntryId();
        {
            auto q =
                db.conn.query("INSERT INTO folders(entry_id, store, parent, name) VALUES(?1, ?2, ?3, ?4)",
                              entryId, parent.store, m_id, n);
            q->step();
        }
        std::int64_t id = db.conn.lastInsertRowId();
        t.commit();
        // The change counter is raised only after the commit, so a failed insert is never counted.
        ++db.localChanges;
        return makeFolder(m_db, id);
    }

    void Delete() override {
        Db& db = *m_db;
        sql::Transaction t = db.change();
        FolderRow r = row();
        // Any folder with a role, such as the root, contacts or deleted-items folder, is refused.
        if (!r.role.isEmpty())
            throw Error(QStringLiteral("\"%1\" belongs to its store and cannot be deleted.")
                            .arg(folderPath(db, m_id)));
        {
            // One query adds the item and child-folder counts. Any total above zero blocks the
            // delete, so no item or subfolder is left without its parent.
            auto q = db.conn.query("SELECT (SELECT count(*) FROM items WHERE folder = ?1) + "
                                   "(SELECT count(*) FROM folders WHERE parent = ?1)",
                                   m_id);
            if (q->step() && q->integer(0) > 0)
                throw Error(
                    QStringLiteral("The folder \"%1\" is not empty; move or delete what it holds first.")
                        .arg(folderPath(db, m_id)));
        }
        auto q = db.conn.query("DELETE FROM folders WHERE id = ?1", m_id);
        q->step();
        t.commit();
        ++db.localChanges;
    }

private:
    // Every read of live data passes here: it requires a logon, rereads the row and throws if the
    // folder was deleted.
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

class SqlStore final : public IRDOStore {
public:
    SqlStore(DbPtr db, std::int64_t id, QString entryId, QString name)
        : m_db(std::move(db)), m_id(id), m_entryId(std::move(entryId)), m_name(std::move(name)) {}

    QString Name() const override { return m_name; }
    QString StoreID() const override { return m_entryId; }
    std::shared_ptr<IRDOFolder> RootFolder() override { return roleFolder(kRoleRoot); }
    std::shared_ptr<IRDOFolder> ContactsFolder() override { return roleFolder(kRoleContacts); }
    std::shared_ptr<IRDOFolder> DeletedItemsFolder() override { return roleFolder(kRoleDeleted); }

private:
    // The role folder is looked up on every call rather than kept. A store lacking one is reported
    // as damaged rather than returning null.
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

} // namespace

std::shared_ptr<IRDOFolder> makeFolder(const DbPtr& db, std::int64_t id) {
    // The row is loaded first so a handle is only made for an existing folder, with its entry IDs
    // taken from that row.
    auto row = loadFolderRow(*db, id);
    if (!row) throw Error(QStringLiteral("The folder no longer exists."));
    return std::make_shared<SqlFolder>(db, *row);
}

std::shared_ptr<IRDOStore> makeStore(const DbPtr& db, std::int64_t id, QString entryId, QString name) {
    return std::make_shared<SqlStore>(db, id, std::move(entryId), std::move(name));
}

} // namespace mrby::sqlstore
