#pragma once

// What the parts of the embedded contact store share: the open database of a session, the folder rows
// and the factories of the objects the interface hands out. Only the SqliteStore*.cpp files include it.
//
// Layout: stores(id, entry_id, name); folders(id, entry_id, store, parent, name, role) where role marks
// the folders a store cannot lose (its top, "Contacts", "Deleted Items"); items(id, entry_id, folder,
// message_class, full_name, created, modified, props) with the contact properties and the extra vCard
// lines as one JSON object in props, and the columns a scan or a filter needs beside it; pictures(item,
// data) apart, so scans never read image bytes. Times are milliseconds since 1970, UTC.

#include "outlook/ContactStore.h"
#include "outlook/Sqlite.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mrby::sqlstore {

inline const char* const kStoreName = "Personal Folders";
inline const char* const kContactsName = "Contacts";
inline const char* const kDeletedItemsName = "Deleted Items";
inline const QString kRoleRoot = QStringLiteral("root");
inline const QString kRoleContacts = QStringLiteral("contacts");
inline const QString kRoleDeleted = QStringLiteral("deleted");

// The database of one session, shared by every object obtained from it.
struct Db {
    Db(const QString& path, StoreClock c)
        : conn(path, sql::Connection::Mode::ReadWriteCreate), clock(std::move(c)) {}

    sql::Connection conn;
    // The open batch's transaction (IRDOSession::BeginBatch), begun at its first change after a commit
    // so that other writers get their turn between commits. Declared after conn: it goes first.
    bool batchOpen = false;
    std::optional<sql::Transaction> batch;
    StoreClock clock;
    bool loggedOn = false;
    std::shared_ptr<FolderChooser> chooser;
    // The prefix of item entry IDs (see itemEntryId); every store has one.
    QString itemPrefix;
    // True in a store whose earlier items have random entry IDs: those are found through the unique
    // index on entry_id.
    bool randomItemIds = false;
    // Commits of this connection; with SQLite's data_version (commits of others) it tells a cached
    // item list whether it is still current.
    std::int64_t localChanges = 0;

    std::pair<std::int64_t, std::int64_t> stamp() {
        return {conn.scalar("PRAGMA data_version"), localChanges};
    }
    std::int64_t now() const {
        QDateTime t = clock ? clock() : QDateTime::currentDateTimeUtc();
        return t.toMSecsSinceEpoch();
    }
    // The transaction of one change: on its own, or a savepoint in the open batch.
    sql::Transaction change() {
        if (batchOpen && !batch) batch.emplace(conn);
        return sql::Transaction(conn);
    }
    void requireLogOn() const {
        if (!loggedOn) throw Error(QStringLiteral("The contact store session is not logged on."));
    }
};

using DbPtr = std::shared_ptr<Db>;

// --- schema and file checks (SqliteStoreSchema.cpp)

// Looks at an existing file before SQLite touches it, so that a file of another program is never
// opened for writing (opening alone may create journal files or replay one into it).
void checkExistingFile(const QString& path);
// Creates the schema in a new file, checks an existing one is ours and brings it to the current
// version, and sets the connection up.
void initialise(Db& db);

// --- folders (SqliteStoreFolders.cpp)

struct FolderRow {
    std::int64_t id = 0;
    QString entryId;
    std::int64_t store = 0;
    std::optional<std::int64_t> parent;
    QString name;
    QString role;
    QString storeEntryId;
};

std::optional<FolderRow> loadFolderRow(Db& db, std::int64_t id);
// Sub-folders ordered by name.
std::vector<std::int64_t> childFolderIds(Db& db, std::int64_t parent);
std::optional<std::int64_t> roleFolderId(Db& db, std::int64_t store, const QString& role);
QString folderPath(Db& db, std::int64_t id);
std::shared_ptr<IRDOFolder> makeFolder(const DbPtr& db, std::int64_t id);
std::shared_ptr<IRDOStore> makeStore(const DbPtr& db, std::int64_t id, QString entryId, QString name);

// --- items (SqliteStoreItem.cpp, SqliteStoreItems.cpp)

std::shared_ptr<IRDOMail> loadItem(const DbPtr& db, std::int64_t id);
std::shared_ptr<IRDOMail> newItem(const DbPtr& db, std::int64_t folder, QString messageClass);
std::shared_ptr<IRDOItems> makeItems(const DbPtr& db, std::int64_t folder);

} // namespace mrby::sqlstore
