// One item of the embedded contact store: its properties, picture, import from and save as a vCard
// file, saving and deleting.

#include "outlook/ContactData.h"
#include "outlook/ContactVCard.h"
#include "outlook/SqliteStoreIds.h"
#include "outlook/SqliteStorePrivate.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"

#include <QRandomGenerator>
#include <sqlite3.h>
#include <utility>

namespace mrby::sqlstore {

namespace {

// The size of a stored form from which an item's properties are read back after saving rather than
// kept beside it.
constexpr qsizetype kLetGoBytes = qsizetype(4) << 20;

void checkFormat(int format) {
    // Any format other than vCard throws before a file is read or written.
    if (format != olVCard)
        throw Error(
            QStringLiteral("File format %1 is not supported; the contact store reads and writes format 6 "
                           "(vCard).")
                .arg(format));
}

// Stands for one item, saved or not. Summary columns (entry ID, full name, times) sit in members.
// Properties load into m_data on first use, and the picture loads separately into m_data->picture.
// Save and Delete write through one transaction each and update the members only after it commits.
class SqlItem final : public IRDOContactItem, public std::enable_shared_from_this<SqlItem> {
public:
    SqlItem(DbPtr db, std::int64_t folder, QString messageClass)
        : m_db(std::move(db)), m_folder(folder), m_class(std::move(messageClass)) {
        // A new item starts with empty properties and its picture counted as loaded, so nothing is
        // queried for row id 0.
        m_data = ContactData();
        m_pictureLoaded = true;
    }

    static std::shared_ptr<SqlItem> load(const DbPtr& db, std::int64_t id) {
        auto q = db->conn.query(
            "SELECT entry_id, folder, message_class, full_name, created, modified FROM items WHERE id = ?1",
            id);
        if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
        auto item = std::make_shared<SqlItem>(db, q->integer(1), q->text(2));
        item->m_id = id;
        item->m_entryId = q->text(0);
        item->m_fullName = q->text(3);
        item->m_created = q->integer(4);
        item->m_modified = q->integer(5);
        // A loaded item reads only its summary columns here; properties and picture are fetched on
        // first use.
        item->m_data.reset();
        item->m_pictureLoaded = false;
        return item;
    }

    // --- IRDOMail
    QString MessageClass() const override { return m_class; }
    void SetMessageClass(const QString& messageClass) override {
        if (messageClass.trimmed().isEmpty()) throw Error(QStringLiteral("A message class cannot be empty."));
        m_class = messageClass;
    }
    QString EntryID() const override { return m_entryId; }
    QString StoreID() const override {
        // The store is read through the folder row on each call, so it follows the item after a
        // move.
        auto row = loadFolderRow(*m_db, m_folder);
        if (!row) throw Error(QStringLiteral("The folder of the item no longer exists."));
        return row->storeEntryId;
    }
    std::shared_ptr<IRDOFolder> Parent() override { return makeFolder(m_db, m_folder); }
    QDateTime LastModificationTime() const override {
        // An unsaved item (id 0) has no times and returns an invalid QDateTime.
        return m_id ? QDateTime::fromMSecsSinceEpoch(m_modified, Qt::UTC) : QDateTime();
    }
    QDateTime CreationTime() const override {
        return m_id ? QDateTime::fromMSecsSinceEpoch(m_created, Qt::UTC) : QDateTime();
    }
    bool Saved() const override { return m_id != 0; }

    void Import(const QString& path, int format) override {
        checkFormat(format);
        requireAlive();
        QByteArray bytes = raw::ReadWholeFile(path);
        // Parse errors get the path added. A failure inside ReadWholeFile is outside the try and
        // passes on unchanged.
        try {
            importData(std::move(bytes));
        } catch (const Error& e) {
            throw Error(QStringLiteral("Cannot import \"%1\": %2").arg(path, e.message()));
        }
    }

    void ImportData(QByteArray bytes, int format) override {
        checkFormat(format);
        requireAlive();
        importData(std::move(bytes));
    }

    QStringList ImportNotes() const override { return m_importNotes; }

    void SaveAs(const QString& path, int format) override {
        checkFormat(format);
        requireAlive();
        // Properties and picture are both loaded first, so the written vCard carries the stored
        // picture too.
        const ContactData& d = data();
        loadPicture();
        QByteArray bytes = writeContactVCard(d, LastModificationTime());
        // No sync: an export writes thousands of files, and a sync for each would make it take minutes;
        // the rename still never leaves a file half written.
        raw::WriteFileReplacing(path, bytes, raw::Durability::NoSync);
    }

    void Save() override {
        requireAlive();
        const ContactData& d = data();
        if (m_pictureDirty) loadPicture();
        Db& db = *m_db;
        const std::int64_t now = db.now();
        const QString fullName = d.value(ContactProperty::FullName);
        const QByteArray json = d.toJson();
        // When the picture is clean it may be unloaded and empty here, but store only writes it
        // when m_pictureDirty is set.
        const QByteArray picture = d.picture;
        // An item this big is not held twice while SQLite copies its stored form: its properties are
        // let go here and read back from that form when next needed (put back at once if the save
        // fails).
        const bool letGo = json.size() >= kLetGoBytes;
        if (letGo) m_data.reset();
        try {
            store(json, fullName, picture, now);
        } catch (...) {
            if (letGo) {
                // On failure the properties and picture are rebuilt from the copies taken before
                // the save, then the error is passed on.
                m_data = ContactData::fromJson(json);
                m_data->picture = picture;
            }
            throw;
        }
        // With m_data gone the picture is gone too, so it is marked for reloading alongside the
        // properties.
        if (letGo) m_pictureLoaded = false;
    }

    void store(const QByteArray& json, const QString& fullName, const QByteArray& picture, std::int64_t now) {
        Db& db = *m_db;
        sql::Transaction t = db.change();
        std::int64_t id = m_id;
        QString entryId = m_entryId;
        std::int64_t created = m_created;
        if (id == 0) {
            created = now;
            // The folder's existence is checked by its foreign key, inside this transaction.
            try {
                // The row id is chosen here, as SQLite would choose it, so that the ID can carry it;
                // the write lock of the transaction keeps it ours.
                const quint32 check = QRandomGenerator::global()->generate();
                {
                    // The new row id is the highest id plus one, e.g. 8 when the highest is 7. An
                    // id freed by deleting the top row is reused, which is why the ID also carries
                    // a random check.
                    auto q = db.conn.query("SELECT ifnull(max(id), 0) + 1 FROM items");
                    q->step();
                    id = q->integer(0);
                }
                entryId = itemEntryId(db.itemPrefix, id, check);
                // Parameter ?6 fills both created and modified, so a new item's two times start
                // equal.
                auto q = db.conn.query("INSERT INTO items(id, entry_id, folder, message_class, "
                                       "full_name, created, modified, "
                                       "props) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
                                       id, entryId, m_folder, m_class, fullName, now, sql::Utf8{json});
                q->step();
            } catch (const Error&) {
                // A foreign-key failure means the folder was deleted; any other error is rethrown
                // unchanged.
                if (db.conn.extendedErrorCode() == SQLITE_CONSTRAINT_FOREIGNKEY)
                    throw Error(QStringLiteral("The folder of the item no longer exists."));
                throw;
            }
        } else {
            auto q = db.conn.query("UPDATE items SET message_class = ?2, full_name = ?3, modified = ?4, "
                                   "props = ?5 WHERE id = ?1",
                                   id, m_class, fullName, now, sql::Utf8{json});
            q->step();
            // No changed row means the item was deleted elsewhere since it was loaded.
            if (db.conn.changes() == 0) throw Error(QStringLiteral("The item no longer exists."));
        }
        if (m_pictureDirty) {
            // For a saved item the picture is replaced by a delete then an insert. An empty
            // picture leaves only the delete, which removes it.
            if (m_id != 0) { // a new item has no picture to replace
                auto q = db.conn.query("DELETE FROM pictures WHERE item = ?1", id);
                q->step();
            }
            if (!picture.isEmpty()) {
                auto q =
                    db.conn.query("INSERT INTO pictures(item, data) VALUES(?1, ?2)", id, sql::Blob{picture});
                q->step();
            }
        }
        t.commit();
        ++db.localChanges;
        // Members change only after the commit, so a failed save leaves the handle as it was, e.g.
        // a new item keeps id 0.
        m_id = id;
        m_entryId = entryId;
        m_created = created;
        m_modified = now;
        m_fullName = fullName;
        m_pictureDirty = false;
    }

    void Delete(int flags) override {
        // Only the three known flags pass. The soft and hard flags take the same path below and
        // remove the rows.
        if (flags != dfSoftDelete && flags != dfMoveToDeletedItems && flags != dfHardDelete)
            throw Error(QStringLiteral("Unknown delete flag %1; use 0 or 2 to delete, 1 to move to \"%2\".")
                            .arg(flags)
                            .arg(QLatin1String(kDeletedItemsName)));
        requireAlive();
        // An unsaved item has no rows, so marking it deleted is enough.
        if (m_id == 0) { // never saved: nothing stored to remove
            m_deleted = true;
            return;
        }
        Db& db = *m_db;
        sql::Transaction t = db.change();
        std::int64_t folder;
        {
            // The folder is read from the row, not m_folder, so a move made through another handle
            // is seen.
            auto q = db.conn.query("SELECT folder FROM items WHERE id = ?1", m_id);
            if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
            folder = q->integer(0);
        }
        auto row = loadFolderRow(db, folder);
        if (!row) throw Error(QStringLiteral("The folder of the item no longer exists."));
        // An item already in its deleted-items folder skips the move and falls through to
        // permanent removal.
        if (flags == dfMoveToDeletedItems && row->role != kRoleDeleted) {
            auto target = roleFolderId(db, row->store, kRoleDeleted);
            if (!target)
                throw Error(
                    QStringLiteral("The store has no \"%1\" folder.").arg(QLatin1String(kDeletedItemsName)));
            auto q = db.conn.query("UPDATE items SET folder = ?2 WHERE id = ?1", m_id, *target);
            q->step();
            t.commit();
            ++db.localChanges;
            m_folder = *target;
            return;
        }
        // The picture row is removed before the item row, in the same transaction as the item.
        for (sql::Sql sqlText : {sql::Sql("DELETE FROM pictures WHERE item = ?1"),
                                 sql::Sql("DELETE FROM items WHERE id = ?1")}) {
            auto q = db.conn.query(sqlText, m_id);
            q->step();
        }
        t.commit();
        ++db.localChanges;
        m_deleted = true;
    }

    std::shared_ptr<IRDOContactItem> AsContact() override { return shared_from_this(); }

    // --- IRDOContactItem
    QString GetText(ContactProperty p) const override {
        // Scans for duplicates read only the full name; it is kept beside the properties.
        if (p == ContactProperty::FullName && !m_data && m_id) return m_fullName;
        return data().value(p);
    }

    void SetText(ContactProperty p, const QString& value) override {
        // A non-empty date must convert to the stored form or the call throws. An empty value
        // clears the property.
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

    TDateTime GetDate(ContactProperty p) const override {
        requireDate(p);
        // Only date properties are accepted; requireDate throws for any other.
        return dateTextToDateTime(data().stored(p));
    }

    void SetDate(ContactProperty p, TDateTime value) override {
        requireDate(p);
        mutableData().set(p, dateTimeToDateText(value));
    }

    void AddPicture(const QString& path) override {
        QByteArray bytes = raw::ReadWholeFile(path);
        // An empty file is refused rather than stored as a picture.
        if (bytes.isEmpty()) throw FileError(QStringLiteral("The picture \"%1\" is empty.").arg(path));
        mutableData().picture = bytes;
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

    bool HasPicture() const override {
        if (m_pictureLoaded) return !data().picture.isEmpty();
        // When the picture is not loaded, this only tests for a row and does not read the blob.
        auto q = m_db->conn.query("SELECT 1 FROM pictures WHERE item = ?1", m_id);
        return q->step();
    }

    QByteArray Picture() const override {
        loadPicture();
        return data().picture;
    }

    void RemovePicture() override {
        mutableData().picture.clear();
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

private:
    void requireAlive() const {
        if (m_deleted) throw Error(QStringLiteral("The item was deleted."));
    }

    void importData(QByteArray bytes) {
        ContactData parsed = readContactVCard(std::move(bytes));
        // The skipped lines move into the notes and are cleared from the data that becomes the
        // item.
        m_importNotes = std::exchange(parsed.skippedLines, {});
        m_data = std::move(parsed);
        // An import replaces every property and the picture. Marking the picture dirty makes the
        // next Save replace the stored one, removing it when the vCard had none.
        m_pictureLoaded = true;
        m_pictureDirty = true;
    }

    static void requireDate(ContactProperty p) {
        if (propertyKind(p) != PropertyKind::Date)
            throw Error(QStringLiteral("%1 is not a date property.").arg(propertyName(p)));
    }

    const ContactData& data() const {
        if (!m_data) {
            // This also rereads an item whose properties a large Save let go.
            auto q = m_db->conn.query("SELECT props FROM items WHERE id = ?1", m_id);
            if (!q->step()) throw Error(QStringLiteral("The item no longer exists."));
            m_data = ContactData::fromJson(q->blob(0));
        }
        return *m_data;
    }

    ContactData& mutableData() {
        requireAlive();
        // The properties are loaded first, so a change to an unloaded item edits its full stored
        // data, not an empty set.
        data();
        // Keep the picture we have: a later Save writes only what was changed.
        return *m_data;
    }

    void loadPicture() const {
        if (m_pictureLoaded) return;
        data();
        auto q = m_db->conn.query("SELECT data FROM pictures WHERE item = ?1", m_id);
        // An item with no picture row gets an empty picture, which is still counted as loaded.
        m_data->picture = q->step() ? q->blob(0) : QByteArray();
        m_pictureLoaded = true;
    }

    DbPtr m_db;
    std::int64_t m_id = 0; // 0 until first saved
    std::int64_t m_folder;
    QString m_class;
    QString m_entryId;
    QString m_fullName; // as stored, for reads that need nothing else
    std::int64_t m_created = 0, m_modified = 0;
    mutable std::optional<ContactData> m_data; // loaded on first use
    mutable bool m_pictureLoaded = false;
    // Set by AddPicture, RemovePicture and import, and cleared by store. Only while it is set does
    // a save touch the pictures table.
    bool m_pictureDirty = false;
    // Set by Delete; requireAlive then refuses further reads of the file form and any change.
    bool m_deleted = false;
    QStringList m_importNotes; // of the last import
};

} // namespace

std::shared_ptr<IRDOMail> loadItem(const DbPtr& db, std::int64_t id) {
    return SqlItem::load(db, id);
}

std::shared_ptr<IRDOMail> newItem(const DbPtr& db, std::int64_t folder, QString messageClass) {
    return std::make_shared<SqlItem>(db, folder, std::move(messageClass));
}

} // namespace mrby::sqlstore
