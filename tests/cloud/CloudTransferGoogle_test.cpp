// The transfers between the store and a Google account, against a real store and an in-memory Google
// client that keeps what it was sent and answers as the test tells it.

#include "RecordingHost.h"
#include "TemporaryHome.h"
#include "cloud/CloudTransfer.h"
#include "cloud/GoogleContactsApi.h"
#include "outlook/StoreTestSupport.h"

#include <QDir>

#include <map>
#include <optional>

namespace mrby {
namespace {

using test::RecordingHost;

// Store paths of the contacts folder and of Deleted Items; names() reads items from either by
// path.
const QString kContactsPath = QStringLiteral("\\\\Personal Folders\\Contacts");
const QString kDeletedPath = QStringLiteral("\\\\Personal Folders\\Deleted Items");

// In-memory client: fetches serve the groups map, sends are answered from the refusals map, and
// each error string, when not empty, makes the matching call throw.
class FakeGoogle : public IGoogleContacts {
public:
    QString Protocol() const override { return QStringLiteral("test"); }
    // Always reports the tokens as valid, so the transfers never need a login.
    bool TestTokens() override { return true; }
    // The group ID is recorded before the error check, so a failed fetch still shows in
    // askedGroups; std::map::operator[] makes an unknown ID serve an empty list.
    void GetContacts(const QString& groupId) override {
        askedGroups << groupId;
        if (!fetchError.isEmpty()) throw Error(fetchError);
        FContacts.clear();
        for (const TGContact& c : groups[groupId])
            FContacts.push_back(c);
    }
    // Does nothing; the tests pass group IDs through inputs instead.
    void GetContactGroups() override {}
    // sendError throws before anything is held or answered; in batching mode only a pointer is
    // kept and 0 is returned, so the status arrives with Flush.
    int Add(TGContact& item) override {
        if (!sendError.isEmpty()) throw Error(sendError);
        if (batching) {
            // The pointer is into the caller's record, which must stay alive until Flush answers
            // it.
            held.push_back(&item);
            return 0;
        }
        answer(item);
        return item.AddStatus;
    }
    // Counts every call, even one with nothing held; flushError is thrown only when records are
    // waiting, and they stay held after the throw.
    void Flush() override {
        ++flushes;
        if (!flushError.isEmpty() && !held.empty()) throw Error(flushError);
        for (TGContact* item : held)
            answer(*item);
        held.clear();
    }
    // Looks the photo up by the record's link; a link with no entry throws the same "404 Not
    // Found" message the tests expect.
    QByteArray DownloadPhoto(const TGContact& contact) override {
        auto it = photos.find(contact.PhotoLink);
        if (it == photos.end()) throw Error(QStringLiteral("404 Not Found"));
        return it->second;
    }

    // What the service answers to a contact of that full name; 201 for all others.
    std::map<QString, std::pair<int, QString>> refusals;
    // Records served by GetContacts, keyed by group ID.
    std::map<QString, QVector<TGContact>> groups;
    // Photo bytes served by DownloadPhoto, keyed by link.
    std::map<QString, QByteArray> photos;
    // Each is empty for success; otherwise its text is thrown as an Error by its call.
    QString fetchError, sendError, flushError;
    bool batching = false;
    QStringList askedGroups;
    std::vector<TGContact> received; // copies of what was accepted
    // Records waiting for Flush in batching mode.
    std::vector<TGContact*> held;
    int flushes = 0;

private:
    // A refused record gets the configured status and error text but no ID, and is not copied into
    // received.
    void answer(TGContact& item) {
        auto it = refusals.find(item.FullName);
        if (it != refusals.end()) {
            item.AddStatus = it->second.first;
            item.AddError = it->second.second;
            return;
        }
        item.AddStatus = 201;
        // IDs count accepted records only: the first accepted gets "id1", the second "id2",
        // whatever was refused in between.
        item.ID = QStringLiteral("id%1").arg(received.size() + 1);
        received.push_back(item);
    }
};

// The first word becomes the first name and the rest the last name: "Photo Gone" gives "Photo" and
// "Gone", while a single word such as "Before" leaves LastName empty.
TGContact record(const QString& fullName) {
    TGContact g;
    g.FullName = fullName;
    g.FirstName = fullName.section(u' ', 0, 0);
    g.LastName = fullName.section(u' ', 1);
    return g;
}

// Wires the task inputs, the store session, the fake client and a recording host together, so each
// test only adjusts what it checks.
class GoogleTransferTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // TMPDIR points at a subfolder of the test folder, so temporary files made during a
        // transfer land where noWorkFolderLeft can see them.
        tmp = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        tmpVariable.emplace("TMPDIR", QFile::encodeName(tmp));
        inputs.IsGoogle = true;
        // The angle brackets let the import result check that the folder name is escaped as
        // "&lt;main&gt;".
        inputs.Edit1 = QStringLiteral("Contacts <main>");
        inputs.FolderEntryID = contacts()->EntryID();
        inputs.FolderStoreID = contacts()->StoreID();
        // GroupIndex 1 selects "friends"; a transfer is expected to use only this group.
        inputs.GroupIDs = {QStringLiteral("6"), QStringLiteral("friends"), QStringLiteral("work")};
        inputs.GroupIndex = 1;
        // The ampersand lets the export result check escaping to "&amp;".
        inputs.ComboBox1 = QStringLiteral("Friends & Family");
        inputs.UserEmail = QStringLiteral("me@example.org");
        // Each log line the transfer writes is kept in logged, for comparison with the result's
        // failures.
        services.session = session.get();
        services.google = &google;
        services.log = [this](const QString& line) { logged << line; };
    }

    // Full names of the items in the folder at path, in folder order; item positions start at 1.
    QStringList names(const QString& path = kContactsPath) {
        QStringList rows;
        auto items = session->GetFolderFromPath(path)->Items();
        for (int i = 1; i <= items->Count(); ++i)
            rows << ContactView(items->Item(i))->FullName();
        return rows;
    }
    // True when tmp holds no files or folders at all, hidden ones included.
    bool noWorkFolderLeft() const {
        return QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::optional<test::ScopedEnvironmentVariable> tmpVariable; // TMPDIR pointing into the test's folder
    QString tmp;
    FakeGoogle google;
    CloudTaskInputs inputs;
    CloudServices services;
    RecordingHost host;
    QStringList logged;
};

// --- From Google ----------------------------------------------------------------------------------

TEST_F(GoogleTransferTest, TheChosenGroupArrivesFieldByFieldWithItsPictures) {
    TGContact ada = record(QStringLiteral("Ada King"));
    ada.Emails = {TGEmail{QStringLiteral("ada@example.org"), ftHome, {}, true}};
    ada.PhoneNumbers = {TGPhoneNumber{QStringLiteral("555 0100"), ptMobile, {}, false}};
    ada.PhotoLink = QStringLiteral("https://photos.example/ada");
    // The photo is registered under the record's link, so the download succeeds for this contact
    // only.
    google.photos[ada.PhotoLink] = QByteArray("\xFF\xD8\xFF\xE0 ada", 8);
    google.groups[QStringLiteral("friends")] = {ada, record(QStringLiteral("Grace Hopper"))};
    // Group "6" holds a contact that must not arrive, because the chosen group is "friends".
    google.groups[QStringLiteral("6")] = {record(QStringLiteral("Not Chosen"))};

    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    EXPECT_TRUE(r.folderOpened);
    EXPECT_EQ(r.count, 2);
    // Only the group at GroupIndex is fetched, once.
    EXPECT_EQ(google.askedGroups, QStringList{"friends"});
    EXPECT_EQ(names(), (QStringList{"Ada King", "Grace Hopper"}));
    // One progress step per contact, and the progress display is expected to be hidden by the end.
    EXPECT_EQ(host.progressMaximum, 2);
    EXPECT_EQ(host.steps, 2);
    EXPECT_FALSE(host.progressShown);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    // The result page names the count and the escaped folder name.
    EXPECT_EQ(host.resultText,
              "Task completed successfully.<p>2 contacts imported to <b>Contacts &lt;main&gt;</b>."
              "<p>Click Finish to exit the Wizard.");
    auto first = ContactView(contacts()->Items()->Item(1));
    EXPECT_EQ(first->Email1Address(), "ada@example.org");
    EXPECT_EQ(first->MobileTelephoneNumber(), "555 0100");
    EXPECT_EQ(first->Picture(), QByteArray("\xFF\xD8\xFF\xE0 ada", 8));
    EXPECT_TRUE(r.failures.isEmpty());
    // The picture file used during the import is expected to be removed.
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(GoogleTransferTest, AContactThatCannotBeImportedIsNamedAndTheOthersGoOn) {
    TGContact broken = record(QStringLiteral("Photo Gone"));
    // This link has no entry in photos, so its download throws "404 Not Found".
    broken.PhotoLink = QStringLiteral("https://photos.example/gone");
    google.groups[QStringLiteral("friends")] = {record(QStringLiteral("Before")), broken,
                                                record(QStringLiteral("After"))};
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    // The contacts before and after the broken one are still imported; only the failed one is left
    // out of the count and of the steps.
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(host.steps, 2);
    EXPECT_EQ(names(), (QStringList{"Before", "After"})); // the unsaved item is not kept
    ASSERT_EQ(r.failures.size(), 1);
    // Each failure line quotes the full name and ends with the error text; the same line is
    // written to the log.
    EXPECT_EQ(r.failures[0], "\"Photo Gone\" was not imported: 404 Not Found");
    EXPECT_EQ(logged, r.failures);
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>2 contacts imported"));
}

// The store starts with "ann", "Ann" and an item of another message class named "Derived"; the
// import brings Ann, ANN, New, New and Derived, and full names are expected to match whatever
// their letter case.
TEST_F(GoogleTransferTest, TheThreeDuplicateModesCompareFullNamesWithWhatWasThere) {
    const struct {
        int mode;
        QStringList folder;  // afterwards, in folder order
        QStringList deleted; // moved to Deleted Items
        int count;
    } rows[] = {
        {0, {"ann", "Ann", "Derived", "Ann", "ANN", "New", "New", "Derived"}, {}, 5},
        // Each imported contact replaces one existing contact of its name, in folder order; the item of
        // a derived class is no candidate.
        {1, {"Derived", "Ann", "ANN", "New", "New", "Derived"}, {"ann", "Ann"}, 5},
        // Only contacts that were there before the run count: both new ones stay.
        {2, {"ann", "Ann", "Derived", "New", "New", "Derived"}, {"Ann", "ANN"}, 5},
    };
    // Each row starts from a new store file, so the rows cannot see each other's items.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        // The session is released before the file is removed, then open() creates a new store, and
        // the inputs and services are pointed at it again.
        session.reset();
        QFile::remove(path);
        open();
        inputs.FolderEntryID = contacts()->EntryID();
        inputs.FolderStoreID = contacts()->StoreID();
        services.session = session.get();
        addContact(QStringLiteral("ann"));
        addContact(QStringLiteral("Ann"));
        // An item of message class IPM.Contact.Special, used to check that it is never treated as
        // a duplicate candidate.
        addContact(QStringLiteral("Derived"), QStringLiteral("IPM.Contact.Special"));
        google.groups[QStringLiteral("friends")] = {
            record(QStringLiteral("Ann")), record(QStringLiteral("ANN")), record(QStringLiteral("New")),
            record(QStringLiteral("New")), record(QStringLiteral("Derived"))};
        // The row's integer is cast to the duplicates mode under test.
        inputs.ImportOptions = DuplicatesMode(row.mode);
        const CloudTaskResult r = TransferFromCloud(inputs, host, services);
        // Five contacts are counted in every mode, including those that replace or are set aside.
        EXPECT_EQ(r.count, row.count);
        EXPECT_EQ(names(), row.folder);
        EXPECT_EQ(names(kDeletedPath), row.deleted);
    }
}

// The fetch error ends the transfer, but the closing page and a zero count are expected to be set
// before the error leaves it.
TEST_F(GoogleTransferTest, AFailedFetchEndsTheRunWithItsErrorAfterTheClosingSteps) {
    google.fetchError = QStringLiteral("401 Unauthorized");
    try {
        TransferFromCloud(inputs, host, services);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "401 Unauthorized");
    }
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>0 contacts imported"));
    EXPECT_TRUE(names().isEmpty());
}

// With only three group IDs, index -1 and index 3 both have no ID, and both directions are
// expected to throw.
TEST_F(GoogleTransferTest, WithoutAGroupIdNothingIsFetchedOrSent) {
    // A list left over from another account: the position has no Google ID.
    for (int index : {-1, 3}) {
        inputs.GroupIndex = index;
        EXPECT_THROW(TransferFromCloud(inputs, host, services), Error);
        EXPECT_TRUE(google.askedGroups.isEmpty()); // never "every contact" in place of a group
        // A contact is added so the export would have something to send if it did not stop.
        addContact(QStringLiteral("Someone"));
        EXPECT_THROW(TransferToCloud(inputs, host, services), Error);
        // The client's contact list is expected to stay empty.
        EXPECT_TRUE(google.Contacts().empty());
        EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>0 contacts exported"));
    }
}

// Both directions are expected to show the same message, open nothing, leave the result page unset
// and make no fetch.
TEST_F(GoogleTransferTest, AFolderThatCannotBeOpenedStopsBeforeAnything) {
    inputs.FolderEntryID = QStringLiteral("no such folder");
    for (bool from : {true, false}) {
        host.messages.clear();
        const CloudTaskResult r =
            from ? TransferFromCloud(inputs, host, services) : TransferToCloud(inputs, host, services);
        EXPECT_FALSE(r.folderOpened);
        EXPECT_EQ(host.messages, QStringList{"Contacts folder unavailable. Try running the wizard again."});
        EXPECT_TRUE(host.resultText.isEmpty());
    }
    EXPECT_TRUE(google.askedGroups.isEmpty());
}

// Five contacts are offered and the host cancels at its third checkpoint.
TEST_F(GoogleTransferTest, ACancelKeepsWhatWasImportedSoFar) {
    for (int i = 0; i < 5; ++i)
        google.groups[QStringLiteral("friends")].push_back(record(QStringLiteral("Person %1").arg(i)));
    host.cancelAt = 3; // the third contact's checkpoint
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    // The two contacts imported before the cancel are kept and counted.
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(names(), (QStringList{"Person 0", "Person 1"}));
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>2 contacts imported"));
}

// --- To Google ------------------------------------------------------------------------------------

TEST_F(GoogleTransferTest, EveryContactGoesToTheChosenGroupAndListsAreCountedButNotSent) {
    auto ada = addContact(QStringLiteral("Ada King"));
    ada->SetEmail1Address(QStringLiteral("ada@example.org"));
    ada->Save();
    // A distribution list is expected to be counted and stepped but not sent.
    addContact(QStringLiteral("Team list"), QStringLiteral("IPM.DistList"));
    // An item of another contact message class is expected to be sent like a plain contact.
    addContact(QStringLiteral("Special"), QStringLiteral("IPM.Contact.Special"));

    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    // Three counted: the two contacts sent and the list.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(host.steps, 3);
    EXPECT_EQ(host.progressMaximum, 3);
    ASSERT_EQ(google.received.size(), 2u);
    EXPECT_EQ(google.received[0].FullName, "Ada King");
    EXPECT_EQ(google.received[0].Emails.value(0).Address, "ada@example.org");
    EXPECT_EQ(google.received[1].FullName, "Special");
    for (const TGContact& c : google.received) {
        // Every record sent carries the user's e-mail as owner and exactly one group, the chosen
        // one.
        EXPECT_EQ(c.OwnerName, "me@example.org");
        ASSERT_EQ(c.Groups.size(), 1);
        EXPECT_EQ(c.Groups[0].ID, "friends");
    }
    EXPECT_EQ(google.Contacts().size(), 2u); // the records stay in the client's list
    // The result names the chosen group by its escaped display name.
    EXPECT_EQ(host.resultText,
              "Task completed successfully.<p>3 contacts exported to <b>Friends &amp; Family</b>."
              "<p>Click Finish to exit the Wizard.");
    EXPECT_TRUE(r.failures.isEmpty());
}

TEST_F(GoogleTransferTest, RefusedAndUnsentContactsAreNotCountedAndTheResultSaysSo) {
    // Four contacts, two of which the fake refuses by full name.
    for (const char* name : {"One", "Refused", "Two", "Too Large"})
        addContact(QString::fromUtf8(name));
    google.refusals[QStringLiteral("Refused")] = {403, QStringLiteral("Forbidden")};
    // A refusal with an empty error text, so the failure line is expected to end at the status
    // code.
    google.refusals[QStringLiteral("Too Large")] = {413, QString()};

    // Both passes expect the same counts and lines whether statuses come from Add directly or from
    // Flush.
    for (bool batching : {false, true}) {
        SCOPED_TRACE(batching);
        google.batching = batching;
        // Reset between passes so each pass's checks see only its own sends and log lines.
        google.received.clear();
        google.Contacts().clear();
        logged.clear();
        const CloudTaskResult r = TransferToCloud(inputs, host, services);
        EXPECT_EQ(r.count, 2);
        EXPECT_EQ(r.refused, 2);
        EXPECT_EQ(google.received.size(), 2u);
        EXPECT_EQ(r.failures, (QStringList{"\"Refused\" was refused by Google: 403 Forbidden",
                                           "\"Too Large\" was refused by Google: 413"}));
        EXPECT_EQ(logged, r.failures);
        EXPECT_EQ(host.resultText,
                  "Task completed successfully.<p>2 contacts exported to <b>Friends &amp; Family</b>."
                  "<p>2 contacts were refused by Google.<p>Click Finish to exit the Wizard.");
    }
}

// When the batch cannot be flushed, every held contact is expected to count as refused and none as
// exported.
TEST_F(GoogleTransferTest, ABatchThatCannotBeSentCountsNothingOfIt) {
    for (const char* name : {"One", "Two"})
        addContact(QString::fromUtf8(name));
    google.batching = true;
    google.flushError = QStringLiteral("Could not connect to the server");
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.refused, 2);
    // The failure wording for an unsent batch differs from a refusal: "was not sent to Google".
    EXPECT_EQ(r.failures.value(0), "\"One\" was not sent to Google: Could not connect to the server");
}

// Cancelling at the fourth checkpoint leaves three contacts read, and they are still expected to
// go out in the one Flush.
TEST_F(GoogleTransferTest, ACancelSendsWhatWasReadAndCountsTheItemsVisited) {
    for (int i = 0; i < 5; ++i)
        addContact(QStringLiteral("Person %1").arg(i));
    google.batching = true;
    host.cancelAt = 4;
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(google.flushes, 1);
    ASSERT_EQ(google.received.size(), 3u);
    // The last contact sent is the third one read.
    EXPECT_EQ(google.received[2].FullName, "Person 2");
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>3 contacts exported"));
}

// An error thrown by Add skips that contact with the "was not exported" wording and leaves nothing
// counted.
TEST_F(GoogleTransferTest, APostThatFailsSkipsOnlyThatContact) {
    addContact(QStringLiteral("One"));
    google.sendError = QStringLiteral("Could not resolve host");
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.failures, QStringList{"\"One\" was not exported: Could not resolve host"});
    EXPECT_TRUE(google.Contacts().empty()); // nothing half-made is left in the client's list
}

// The fixture's now is moved before each addContact, giving one January item and two March items.
TEST_F(GoogleTransferTest, TheDateFilterOrTheHandWrittenFilterChoosesTheItems) {
    now = QDateTime(QDate(2024, 1, 10), QTime(12, 0), Qt::UTC);
    addContact(QStringLiteral("January"));
    now = QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
    addContact(QStringLiteral("March"));
    addContact(QStringLiteral("Also March"));

    inputs.TimeLimitCheckBox = true;
    // The range covers March only, so the January item is expected to be left out.
    inputs.FromDate = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    inputs.ToDate = QDateTime(QDate(2024, 3, 31), QTime(0, 0));
    CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 2);
    ASSERT_EQ(google.received.size(), 2u);
    EXPECT_EQ(google.received[0].FullName, "March");

    // received is cleared so the next check sees only the second run.
    google.received.clear();
    inputs.SFilter = QStringLiteral("[FullName] = 'January'"); // alone decides
    r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(google.received.size(), 1u);
    EXPECT_EQ(google.received[0].FullName, "January");

    // A filter that is cut short is expected to throw FilterError, with the closing page still
    // set.
    inputs.SFilter = QStringLiteral("[FullName] = ");
    EXPECT_THROW(TransferToCloud(inputs, host, services), FilterError);
    EXPECT_EQ(host.subtitle, "Completing Marrowby Wizard");
}

} // namespace
} // namespace mrby
