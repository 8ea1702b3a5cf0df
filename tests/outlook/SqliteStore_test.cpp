/*
 * Tests the SQLite-backed session: the layout made at first log-on, entry IDs and folder paths,
 * saving and deleting items, schema upgrades, refusal of foreign files, batches, and what survives
 * concurrent access and killed writers. Most tests use the StoreTest fixture's session,
 * contacts(), reopen() and open(). Some open the database file through the SQLite C API to change
 * or inspect it beside the session; the schema tests reset the session before they do. The fork
 * tests run a writer in a child process, which reports progress through a pipe. The parent kills
 * it with SIGKILL, then checks the store with integrity_check and by reading each item back.
 */
#include "StoreTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mrby::test {
namespace {

// Entry IDs are uppercase hex of at least 32 digits. Item IDs of an upgraded store are 40 digits
// long.
const QRegularExpression kEntryId(QStringLiteral("^[0-9A-F]{32,}$"));

// Logging on to a store file that does not exist yet creates one store whose root holds Contacts
// and then Deleted Items.
TEST_F(StoreTest, FirstLogOnCreatesPersonalFoldersWithContactsAndDeletedItems) {
    auto stores = session->Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]->Name(), "Personal Folders");
    EXPECT_TRUE(kEntryId.match(stores[0]->StoreID()).hasMatch()) << stores[0]->StoreID().toStdString();

    auto root = stores[0]->RootFolder();
    EXPECT_EQ(root->FolderPath(), "\\\\Personal Folders");
    QStringList names;
    for (const auto& f : root->Folders())
        names << f->Name();
    EXPECT_EQ(names, QStringList({"Contacts", "Deleted Items"}));

    auto folder = contacts();
    EXPECT_EQ(folder->Name(), "Contacts");
    EXPECT_EQ(folder->FolderPath(), "\\\\Personal Folders\\Contacts");
    EXPECT_EQ(folder->StoreID(), stores[0]->StoreID());
    EXPECT_TRUE(kEntryId.match(folder->EntryID()).hasMatch());
    // A folder's entry ID is its own and never equal to the store ID it carries.
    EXPECT_NE(folder->EntryID(), folder->StoreID());
    EXPECT_EQ(session->Version(), "Marrowby Store 1.0");
}

TEST_F(StoreTest, IdsAndPathsAreStableAcrossSessionsAndFindTheSameFolder) {
    const QString folderId = contacts()->EntryID(), storeId = contacts()->StoreID();
    const QString itemId = addContact("Ada Lovelace")->EntryID();
    // reopen replaces the session with a fresh one on the same file.
    reopen(); // a second log-on must not create a second store
    ASSERT_EQ(session->Stores().size(), 1u);
    EXPECT_EQ(contacts()->EntryID(), folderId);
    EXPECT_EQ(session->GetFolderFromID(folderId, storeId)->FolderPath(), "\\\\Personal Folders\\Contacts");
    // IDs are matched without regard to case. An empty store ID searches any store.
    EXPECT_EQ(session->GetFolderFromID(folderId.toLower())->Name(), "Contacts"); // no store ID: any store
    // Folder paths match without regard to case and may end in a backslash.
    EXPECT_EQ(session->GetFolderFromPath("\\\\personal folders\\CONTACTS\\")->EntryID(), folderId);
    auto item = session->GetMessageFromID(itemId, storeId);
    EXPECT_EQ(ContactView(item)->FullName(), "Ada Lovelace");
    EXPECT_EQ(item->StoreID(), storeId);
}

// Each case checks only a fragment of the message. Any Error type is accepted, and a call that
// returns counts as a failure.
TEST_F(StoreTest, BadIdsAndPathsAreClearErrors) {
    const QString storeId = contacts()->StoreID();
    const QString missing = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const QString itemId = addContact("X")->EntryID();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // An item's entry ID does not name a folder, and reports the same way as an unknown folder ID.
    const Case cases[] = {
        {"unknown folder id", [&] { session->GetFolderFromID(missing, storeId); },
         "No folder has the entry ID"},
        {"not an id", [&] { session->GetFolderFromID("xyz", {}); }, "is not a folder entry ID"},
        {"folder id of another store", [&] { session->GetFolderFromID(contacts()->EntryID(), missing); },
         "is not in the store"},
        {"item id as folder", [&] { session->GetFolderFromID(itemId, storeId); },
         "No folder has the entry ID"},
        {"unknown item id", [&] { session->GetMessageFromID(missing, storeId); }, "No item has the entry ID"},
        {"path without backslashes", [&] { session->GetFolderFromPath("Personal Folders\\Contacts"); },
         "begins with two backslashes"},
        {"unknown store", [&] { session->GetFolderFromPath("\\\\Archive\\Contacts"); }, "No store is named"},
        {"unknown folder", [&] { session->GetFolderFromPath("\\\\Personal Folders\\Nope"); },
         "does not exist"},
        {"empty path part", [&] { session->GetFolderFromPath("\\\\Personal Folders\\\\Contacts"); },
         "is not a folder path"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << c.what << ": " << e.what();
        }
    }
}

// Add gives an unsaved item with no entry ID that the collection does not count. Only Save stores
// it and gives it an ID.
TEST_F(StoreTest, ItemsAreAddedUnsavedKeepTheirMessageClassAndAreIndexedFromOne) {
    auto items = contacts()->Items();
    auto fresh = items->Add("IPM.Contact");
    EXPECT_FALSE(fresh->Saved());
    EXPECT_TRUE(fresh->EntryID().isEmpty());
    EXPECT_EQ(items->Count(), 0); // not stored until saved

    for (const char* cls : {"IPM.Contact", "IPM.DistList", "IPM.Contact.Custom"}) {
        auto item = items->Add(cls);
        item->Save();
        EXPECT_TRUE(kEntryId.match(item->EntryID()).hasMatch());
    }
    // The collection was taken before the saves and still sees all three, in save order.
    ASSERT_EQ(items->Count(), 3); // the collection sees saves made after it was taken
    EXPECT_EQ(items->Item(1)->MessageClass(), "IPM.Contact");
    EXPECT_EQ(items->Item(2)->MessageClass(), "IPM.DistList");
    EXPECT_EQ(items->Item(3)->MessageClass(), "IPM.Contact.Custom");
    // Valid indexes run from 1 to Count, so 0 and 4 throw.
    EXPECT_THROW(items->Item(0), Error);
    EXPECT_THROW(items->Item(4), Error);
    // An empty message class becomes IPM.Contact.
    EXPECT_EQ(items->Add("")->MessageClass(), "IPM.Contact");
}

// Every text property is set to its own name followed by characters that need escaping in vCard or
// CSV. Date properties are skipped, because SetText on a date must parse its value.
TEST_F(StoreTest, EveryContactPropertyRoundTripsThroughTheDatabase) {
    auto item = ContactView(contacts()->Items()->Add());
    for (int i = 0; i < kContactPropertyCount; ++i) {
        auto p = ContactProperty(i);
        if (propertyKind(p) == PropertyKind::Date) continue;
        // A leading U+FEFF too: decoders like to take it for a byte-order mark and drop it.
        item->SetText(p, QChar(0xFEFF) + propertyName(p) +
                             QStringLiteral(" \u00e9;,\\ \"value\"\t\r\nline two"));
    }
    item->SetBirthday(30000.0);    // 1982-02-18
    item->SetAnniversary(45000.5); // 2023-03-15 12:00
    item->Save();
    const QString id = item->EntryID();
    reopen();
    auto back = ContactView(session->GetMessageFromID(id));
    for (int i = 0; i < kContactPropertyCount; ++i) {
        auto p = ContactProperty(i);
        if (propertyKind(p) == PropertyKind::Date) continue;
        EXPECT_EQ(back->GetText(p),
                  QChar(0xFEFF) + propertyName(p) + QStringLiteral(" \u00e9;,\\ \"value\"\t\r\nline two"))
            << propertyName(p).toStdString();
    }
    EXPECT_EQ(back->Birthday(), 30000.0);
    EXPECT_EQ(back->Anniversary(), 45000.5);
    // GetText on a date property gives the day as YYYY-MM-DD.
    EXPECT_EQ(back->GetText(ContactProperty::Birthday), "1982-02-18");
}

// Full name and address are composed from their parts while no one has set them. An explicit
// SetFullName then wins over the composed name.
TEST_F(StoreTest, NamesAndAddressTextsNeverSetAreComposedFromTheirParts) {
    auto item = ContactView(contacts()->Items()->Add());
    item->SetFirstName("Grace");
    item->SetMiddleName("Brewster");
    item->SetLastName("Hopper");
    item->SetSuffix("PhD");
    item->SetHomeAddressStreet("1 Navy Way");
    item->SetHomeAddressCity("Arlington");
    item->SetHomeAddressState("VA");
    item->SetHomeAddressPostalCode("22202");
    item->SetHomeAddressCountry("USA");
    EXPECT_EQ(item->FullName(), "Grace Brewster Hopper PhD");
    // The address is composed as street, then "city, state postal code", then country, separated
    // by CR LF. With no business parts set, the business address is empty.
    EXPECT_EQ(item->HomeAddress(), "1 Navy Way\r\nArlington, VA 22202\r\nUSA");
    EXPECT_EQ(item->BusinessAddress(), "");
    item->Save();
    // The composed name is what a scan of the folder sees too.
    EXPECT_EQ(ContactView(contacts()->Items()->Item(1))->FullName(), "Grace Brewster Hopper PhD");
    item->SetFullName("Amazing Grace");
    EXPECT_EQ(item->FullName(), "Amazing Grace");
    // Date text that cannot be parsed throws ConversionError and leaves the birthday at 0.0, which
    // means none.
    EXPECT_THROW(item->SetText(ContactProperty::Birthday, "next tuesday"), ConversionError);
    EXPECT_EQ(item->Birthday(), 0.0); // no birthday
}

TEST_F(StoreTest, PictureIsKeptWithTheItem) {
    const QString image = dir.filePath("face.jpg");
    // The explicit length of 27 keeps the embedded NUL byte and the bytes after it.
    const QByteArray bytes("\xFF\xD8\xFF\xE0 not really a jpeg \x00\x01\x02", 27);
    writeBytes(image, bytes);
    auto item = ContactView(contacts()->Items()->Add());
    item->SetFullName("Face");
    item->AddPicture(image);
    item->Save();
    item->SetJobTitle("changed"); // a later save without a new picture keeps it
    item->Save();
    reopen();
    auto back = ContactView(contacts()->Items()->Item(1));
    EXPECT_TRUE(back->HasPicture());
    EXPECT_EQ(back->Picture(), bytes);
    // A picture file that cannot be read throws FileError.
    EXPECT_THROW(back->AddPicture(dir.filePath("missing.jpg")), FileError);
}

// Deleting with dfMoveToDeletedItems keeps the item's entry ID, so it is found again in Deleted
// Items. Deleting it there with the same flag removes it for good, and the old handle can no
// longer save.
TEST_F(StoreTest, DeleteWithFlagOneMovesToDeletedItemsAndDeletingThereIsForGood) {
    auto item = addContact("Duplicate Dan");
    const QString id = item->EntryID();
    item->Delete(dfMoveToDeletedItems);
    EXPECT_EQ(contacts()->Items()->Count(), 0);
    auto deleted = session->GetFolderFromPath("\\\\Personal Folders\\Deleted Items");
    ASSERT_EQ(deleted->Items()->Count(), 1);
    auto moved = session->GetMessageFromID(id);
    EXPECT_EQ(moved->Parent()->Name(), "Deleted Items");
    EXPECT_EQ(ContactView(moved)->FullName(), "Duplicate Dan"); // recoverable as it was

    moved->Delete(dfMoveToDeletedItems);
    EXPECT_EQ(deleted->Items()->Count(), 0);
    EXPECT_THROW(session->GetMessageFromID(id), Error);
    EXPECT_THROW(moved->Save(), Error);

    auto other = addContact("Other");
    // An unknown flag throws. dfSoftDelete removes the item without putting it in Deleted Items.
    EXPECT_THROW(other->Delete(7), Error);
    other->Delete(dfSoftDelete);
    EXPECT_EQ(contacts()->Items()->Count(), 0);
    EXPECT_EQ(deleted->Items()->Count(), 0);
}

TEST_F(StoreTest, TheIdOfADeletedItemNeverNamesALaterItem) {
    addContact("First");
    auto last = addContact("Last");
    const QString gone = last->EntryID();
    last->Delete(dfHardDelete); // the highest row: the next item may take its place in the table
    auto next = addContact("Next");
    // Even if the new row takes the deleted one's place in the table, its entry ID differs, so the
    // old ID finds nothing.
    EXPECT_NE(next->EntryID(), gone);
    EXPECT_THROW(session->GetMessageFromID(gone), Error);
    EXPECT_EQ(ContactView(session->GetMessageFromID(next->EntryID()))->FullName(), "Next");

    // Every digit counts: an ID altered anywhere finds nothing.
    const QString id = next->EntryID();
    // Flips the first, middle and last digit between 0 and 1, so each altered ID differs from the
    // real one by one digit.
    for (qsizetype at : {qsizetype(0), id.size() / 2, id.size() - 1}) {
        QString altered = id;
        altered[at] = altered[at] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        EXPECT_THROW(session->GetMessageFromID(altered), Error) << altered.toStdString();
    }
    // Extra trailing digits are not ignored.
    EXPECT_THROW(session->GetMessageFromID(id + QStringLiteral("00")), Error);
}

std::int64_t userVersion(const QString& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &st, nullptr);
    std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return v;
}

// Makes a first-schema store by hand: the item-id-prefix meta row is removed, the one item gets a
// 32-digit ID with a unique index on it, and user_version is set to 1.
TEST_F(StoreTest, AStoreWhoseItemsHaveRandomIdsIsUpgradedOnceAndKeepsThem) {
    // Stores of the first schema whose items have random IDs: a unique index on them, no prefix.
    addContact("Old Timer");
    // Closes the fixture's connection before the file is edited beside it.
    session.reset();
    const QString oldId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    const QByteArray sql = "DELETE FROM meta WHERE key = 'item-id-prefix';"
                           "UPDATE items SET entry_id = '" +
                           oldId.toLatin1() +
                           "';"
                           "CREATE UNIQUE INDEX old_ids ON items(entry_id);"
                           "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    // The upgrade sets user_version to 2, keeps the old ID (found here in lower case), and gives
    // new items 40-digit IDs.
    reopen();
    EXPECT_EQ(userVersion(path), 2);
    EXPECT_EQ(ContactView(session->GetMessageFromID(oldId.toLower()))->FullName(), "Old Timer");
    const QString newId = addContact("Newcomer")->EntryID();
    EXPECT_TRUE(kEntryId.match(newId).hasMatch());
    EXPECT_EQ(newId.size(), 40) << "new items carry the row id like in any other store";

    // Once upgraded, the store keeps its prefix: both IDs still name their items.
    reopen();
    EXPECT_EQ(ContactView(session->GetMessageFromID(oldId))->FullName(), "Old Timer");
    EXPECT_EQ(ContactView(session->GetMessageFromID(newId))->FullName(), "Newcomer");
    EXPECT_EQ(contacts()->Items()->Count(), 2);
    // An ID one digit off the stored one finds nothing.
    EXPECT_THROW(session->GetMessageFromID(QStringLiteral("0123456789ABCDEF0123456789ABCDEE")), Error);
}

// Only user_version is set back to 1 and the prefix row stays, so the upgrade must keep the
// existing row-based IDs as they are.
TEST_F(StoreTest, AFirstSchemaStoreWithRowIdsIsUpgradedWithoutChangingIds) {
    const QString id = addContact("Kept")->EntryID();
    session.reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    reopen();
    EXPECT_EQ(userVersion(path), 2);
    EXPECT_EQ(ContactView(session->GetMessageFromID(id))->FullName(), "Kept");
    // An ID of the random kind names nothing here.
    EXPECT_THROW(session->GetMessageFromID(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")), Error);
}

// Sibling names compare without regard to case, a name may not hold a backslash, and a missing
// parent throws.
TEST_F(StoreTest, FoldersAreCreatedAndDeletedSafely) {
    auto sub = session->CreateFolder("\\\\Personal Folders\\Contacts\\Friends");
    EXPECT_EQ(sub->FolderPath(), "\\\\Personal Folders\\Contacts\\Friends");
    EXPECT_EQ(sub->Parent()->EntryID(), contacts()->EntryID());
    EXPECT_THROW(session->CreateFolder("\\\\Personal Folders\\Contacts\\friends"), Error); // exists
    EXPECT_THROW(contacts()->AddFolder("a\\b"), Error);
    EXPECT_THROW(session->CreateFolder("\\\\Personal Folders\\Nope\\X"), Error);

    auto item = ContactView(sub->Items()->Add());
    item->Save();
    // A folder that still holds an item cannot be deleted. After the item goes, the folder can,
    // and every handle to it then throws.
    EXPECT_THROW(sub->Delete(), Error); // not empty: nothing is lost
    item->Delete(dfHardDelete);
    session->DeleteFolder("\\\\Personal Folders\\Contacts\\Friends");
    EXPECT_THROW(sub->Name(), Error); // a deleted folder says so
    EXPECT_THROW(sub->Items(), Error);
    EXPECT_THROW(item->Save(), Error);

    // The root, Contacts and Deleted Items cannot be deleted.
    for (const char* own :
         {"\\\\Personal Folders", "\\\\Personal Folders\\Contacts", "\\\\Personal Folders\\Deleted Items"})
        EXPECT_THROW(session->DeleteFolder(own), Error) << own;
}

// The item stays unsaved and keeps no entry ID, so nothing half-made remains.
TEST_F(StoreTest, SavingIntoAFolderDeletedMeanwhileFailsAndStoresNothing) {
    auto sub = session->CreateFolder("\\\\Personal Folders\\Temp");
    auto item = ContactView(sub->Items()->Add());
    session->DeleteFolder("\\\\Personal Folders\\Temp");
    EXPECT_THROW(item->Save(), Error);
    EXPECT_FALSE(item->Saved());
}

// An item too big to be held twice lets its properties go while SQLite copies them and reads them
// back when asked; a save that fails leaves them in the item all the same.
TEST_F(StoreTest, AHugeItemReadsTheSameAfterASaveThatWorkedOrFailed) {
    // 5 << 20 gives 5,242,880 'n' characters, followed by CR LF and a non-ASCII tail that a lossy
    // round trip would change.
    const QString note = QString(5 << 20, QLatin1Char('n')) + QStringLiteral("\r\nend \u00E9");
    const QByteArray picture("\xFF\xD8 picture", 10);
    const QString image = dir.filePath("face.jpg");
    writeBytes(image, picture);

    auto sub = session->CreateFolder("\\\\Personal Folders\\Temp");
    auto lost = ContactView(sub->Items()->Add());
    lost->SetFullName("Lost");
    lost->SetBody(note);
    lost->AddPicture(image);
    // Deleting the folder first makes this Save fail after the data has been handed over, so the
    // item must still return its body and picture.
    session->DeleteFolder("\\\\Personal Folders\\Temp");
    EXPECT_THROW(lost->Save(), Error);
    EXPECT_EQ(lost->Body(), note);
    EXPECT_EQ(lost->Picture(), picture);

    auto item = ContactView(contacts()->Items()->Add());
    item->SetFullName("Huge");
    item->SetBody(note);
    item->AddPicture(image);
    item->Save();
    EXPECT_EQ(item->FullName(), "Huge");
    EXPECT_EQ(item->Body(), note);
    EXPECT_EQ(item->Picture(), picture);
    item->SetJobTitle("changed"); // saved again from what was read back
    item->Save();
    reopen();
    auto back = ContactView(contacts()->Items()->Item(1));
    EXPECT_EQ(back->Body(), note);
    EXPECT_EQ(back->JobTitle(), "changed");
    EXPECT_EQ(back->Picture(), picture);
}

// With no chooser set, PickFolder returns null. With one, it asks the chooser once and returns its
// folder.
TEST_F(StoreTest, PickFolderAsksTheChooserAndHeadlessChoosesNone) {
    EXPECT_EQ(session->PickFolder(), nullptr);
    struct Chooser : FolderChooser {
        std::shared_ptr<IRDOFolder> ChooseFolder(IRDOSession& s) override {
            ++asked;
            return s.DefaultStore()->ContactsFolder();
        }
        int asked = 0;
    };
    auto chooser = std::make_shared<Chooser>();
    session->SetFolderChooser(chooser);
    auto chosen = session->PickFolder();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->EntryID(), contacts()->EntryID());
    EXPECT_EQ(chooser->asked, 1);
}

// CreateSession alone does not log on, and folder lookups throw until LogOn has run.
TEST_F(StoreTest, OperationsBeforeLogOnAreRefused) {
    session.reset();
    auto fresh = CreateSession(path);
    EXPECT_THROW(fresh->GetFolderFromPath("\\\\Personal Folders\\Contacts"), Error);
    fresh->LogOn();
    EXPECT_NO_THROW(fresh->GetFolderFromPath("\\\\Personal Folders\\Contacts"));
}

// --- files that are not our store -----------------------------------------------------------------

void makeSqliteFile(const QString& path, const char* sql) {
    // Builds a plain SQLite file with its own connection. A failed ASSERT here returns only from
    // this helper, not from the test.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each case makes a file that is not a store. CreateSession must throw FileError with the given
// fragment, change no byte, and leave no journal or WAL file behind.
TEST(StoreFiles, AFileThatIsNotOurStoreIsRefusedAndLeftUntouched) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"garbage", [](const QString& p) { writeBytes(p, QByteArray(4096, 'x')); }, "not an SQLite database"},
        {"short", [](const QString& p) { writeBytes(p, "SQLite format 3"); }, "not an SQLite database"},
        {"other program's database",
         [](const QString& p) { makeSqliteFile(p, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"); },
         "another program"},
        {"other program's WAL database",
         [](const QString& p) {
             makeSqliteFile(p, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES(1);");
         },
         "another program"},
        {"newer schema",
         [](const QString& p) {
             CreateSession(p)->LogOn();
             // A real store is given a user_version higher than this code writes. Its journal mode
             // is set back to DELETE so that the file stands alone before the check lists the
             // directory.
             makeSqliteFile(p, "PRAGMA journal_mode=DELETE; PRAGMA user_version=7;");
         },
         "later version"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".sqlite");
        c.make(path);
        // The bytes and the directory listing are taken before the open attempt, to be compared
        // after it.
        const QByteArray before = readBytes(path);
        const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files);
        try {
            CreateSession(path);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << c.name << ": " << e.what();
        }
        EXPECT_EQ(readBytes(path), before) << c.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), filesBefore)
            << c.name << ": journal files appeared";
    }
}

// An empty file, and a path whose directories are missing, both become a new store; the
// directories are created.
TEST(StoreFiles, AnEmptyFileOrAMissingFolderBecomesANewStore) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.sqlite");
    writeBytes(empty, {});
    auto s = CreateSession(empty);
    s->LogOn();
    EXPECT_EQ(s->Stores().size(), 1u);
    auto nested = CreateSession(dir.filePath("a/b/contacts.sqlite"));
    nested->LogOn();
    EXPECT_TRUE(QFile::exists(dir.filePath("a/b/contacts.sqlite")));
}

// --- batches ---------------------------------------------------------------------------------------

std::int64_t countItemsOutside(const QString& path) {
    // Counts rows through a separate connection, which sees only committed changes. Returns -1 if
    // the query gives no row.
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM items", -1, &st, nullptr);
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return n;
}

TEST_F(StoreTest, ABatchCommitsTogetherAndAFailedChangeUndoesOnlyItself) {
    {
        auto sub = session->CreateFolder("\\\\Personal Folders\\Contacts\\Gone");
        auto doomed = ContactView(sub->Items()->Add());
        // 1000 is far above the saves made here, so only the explicit commit() and end() commit.
        StoreBatch batch(*session, 1000);
        addContact("First");
        addContact("Second");
        EXPECT_EQ(contacts()->Items()->Count(), 2); // this session sees its own changes at once
        EXPECT_EQ(countItemsOutside(path), 0);      // others only after a commit
        batch.commit();
        EXPECT_EQ(countItemsOutside(path), 2);

        addContact("Third");
        // The folder is deleted inside the batch, so saving the item made in it fails. Only that
        // save is undone: Third and Fourth, and the folder's deletion, are still committed by
        // end().
        sub->Delete();
        doomed->SetFullName("Nowhere");
        EXPECT_THROW(doomed->Save(), Error); // its folder went: this change alone is undone
        EXPECT_FALSE(doomed->Saved());
        addContact("Fourth");
        batch.end();
    }
    // First and Second from the explicit commit, and Third and Fourth from end().
    EXPECT_EQ(countItemsOutside(path), 4);
    reopen();
    {
        auto items = contacts()->Items();
        items->Sort("FullName");
        QStringList names;
        for (int i = 1; i <= items->Count(); ++i)
            names << ContactView(items->Item(i))->FullName();
        EXPECT_EQ(names, (QStringList{"First", "Fourth", "Second", "Third"}));
    }
    EXPECT_THROW(session->GetFolderFromPath("\\\\Personal Folders\\Contacts\\Gone"), Error);

    // BeginBatch is called directly here, and a second call while it is open throws.
    session->BeginBatch();
    EXPECT_THROW(session->BeginBatch(), Error); // batches do not nest
    addContact("Left Open");
    session.reset(); // a session that goes without committing loses its batch, as a kill would
    EXPECT_EQ(countItemsOutside(path), 4);
    // open starts a fresh session after the reset; the uncommitted "Left Open" is gone.
    open();
    EXPECT_EQ(contacts()->Items()->Count(), 4);
}

// --- concurrency and crashes ----------------------------------------------------------------------

TEST_F(StoreTest, AReaderSeesCommittedItemsWhileAnotherConnectionWrites) {
    // Another connection holds the write lock with an uncommitted rename. The session must still
    // read the one committed row with its committed name.
    addContact("Committed");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    // Hold the write lock with an uncommitted change, as a writer in the middle of an import does.
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE; UPDATE items SET full_name = 'Uncommitted';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    auto items = contacts()->Items();
    ASSERT_EQ(items->Count(), 1);
    EXPECT_EQ(ContactView(items->Item(1))->FullName(), "Committed");
    // Rolled back so that the rename never reaches the file.
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

TEST_F(StoreTest, AWriterKilledInTheMiddleOfAnImportLeavesAConsistentStore) {
    const QString image = dir.filePath("p.jpg");
    // A 20000-byte picture makes each save large, so the kill is likely to land during a write.
    writeBytes(image, QByteArray(20000, '\x5A'));
    session.reset(); // no connection of ours crosses the fork
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child saves contacts without end and writes one byte to the pipe after its 51st save (i
    // == 50).
    if (child == 0) {
        close(ready[0]);
        try {
            auto s = CreateSession(path);
            s->LogOn();
            auto items = s->GetFolderFromPath("\\\\Personal Folders\\Contacts")->Items();
            for (int i = 0;; ++i) {
                auto item = ContactView(items->Add());
                item->SetFirstName(QStringLiteral("N%1").arg(i));
                item->SetLastName(QStringLiteral("L%1").arg(i));
                item->AddPicture(image);
                item->Save();
                if (i == 50) (void)!write(ready[1], "x", 1);
            }
        } catch (...) {
        }
        // _exit leaves the child without running the test framework's exit code or destructors
        // copied from the parent.
        _exit(1);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(20000); // let it get well into further saves
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    // The child must have died from the signal, not from an error that ended its loop.
    ASSERT_TRUE(WIFSIGNALED(status));

    // A new session opens the file after the kill, then a separate connection runs the integrity
    // check.
    open();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(raw);

    auto items = contacts()->Items();
    const int count = items->Count();
    // At least the 51 saves made before the signal must be there.
    EXPECT_GT(count, 50);
    for (int i = 1; i <= count; ++i) { // every saved item is whole: its name and its picture
        auto item = ContactView(items->Item(i));
        // FirstName is "N" followed by the loop index. Dropping the N gives the index, so the
        // composed full name must be "N<i> L<i>", and the picture must be whole.
        const QString n = item->FirstName().mid(1);
        EXPECT_EQ(item->FullName(), QStringLiteral("N%1 L%1").arg(n));
        EXPECT_EQ(item->Picture().size(), 20000);
    }
}

TEST_F(StoreTest, AKilledBatchedImportLeavesExactlyTheCommittedBatchesWhole) {
    session.reset(); // no connection of ours crosses the fork
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(progress[0]);
        try {
            auto s = CreateSession(path);
            s->LogOn();
            auto items = s->GetFolderFromPath("\\\\Personal Folders\\Contacts")->Items();
            // Commits every 10 saves. saved() is true after a save that committed a batch, and
            // then the child writes one byte to the pipe.
            StoreBatch batch(*s, 10);
            for (int i = 0;; ++i) {
                auto item = ContactView(items->Add());
                item->SetFirstName(QStringLiteral("N%1").arg(i));
                item->SetLastName(QStringLiteral("L%1").arg(i));
                item->Save();
                if (batch.saved()) (void)!write(progress[1], "x", 1); // a batch is committed
            }
        } catch (...) {
        }
        _exit(1);
    }
    close(progress[1]);
    char c;
    int reported = 0;
    // Counts up to five committed batches, or fewer if the child dies first.
    while (reported < 5 && read(progress[0], &c, 1) == 1)
        ++reported;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    open();
    auto items = contacts()->Items();
    const int count = items->Count();
    // Each reported batch holds 10 items. A batch cut off by the kill leaves none of its items, so
    // the count is a multiple of 10.
    EXPECT_GE(count, 10 * reported); // everything reported as committed is there
    EXPECT_EQ(count % 10, 0) << "only whole batches";
    for (int i = 1; i <= count; ++i) {
        auto item = ContactView(items->Item(i));
        EXPECT_EQ(item->FullName(), QStringLiteral("N%1 L%1").arg(item->FirstName().mid(1)));
    }
}

} // namespace
} // namespace mrby::test
