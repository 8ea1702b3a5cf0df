// mrby-cloud's "from" and "to": options, the group and folder choice, the printed result and the exit
// statuses, against a real store and an in-memory Google client.

#include "cloud/GoogleContactsApi.h"
#include "outlook/ContactStore.h"
#include "shell/CloudCommands.h"
#include "shell/Settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace mrby {
namespace {

// Plays the Google client in memory. GetContacts lists the names kept under the asked group ID.
// Add accepts every contact but one whose full name is "Refused", which gets 403. Each accepted
// contact is recorded as "name@firstGroupID".
class FakeGoogle : public IGoogleContacts {
public:
    QString Protocol() const override { return QStringLiteral("test"); }
    bool TestTokens() override { return true; }
    // Every asked ID is recorded so a test can check which group was chosen. FContacts is cleared
    // first so a second call does not pile onto the first. An unknown ID finds an empty list
    // through operator[] and yields no contacts.
    void GetContacts(const QString& groupId) override {
        asked << groupId;
        FContacts.clear();
        for (const QString& name : groups[groupId]) {
            TGContact c;
            c.FullName = name;
            FContacts.push_back(c);
        }
    }
    void GetContactGroups() override {}
    int Add(TGContact& item) override {
        // The status is kept on the item and also returned. For an accepted item with no groups,
        // value(0) gives a default group, so its empty ID follows the '@'.
        item.AddStatus = item.FullName == QLatin1String("Refused") ? 403 : 201;
        if (item.AddStatus == 201) sent << item.FullName + QLatin1Char('@') + item.Groups.value(0).ID;
        return item.AddStatus;
    }
    void Flush() override {}
    QByteArray DownloadPhoto(const TGContact&) override { return {}; }

    // groups maps a group ID to the full names in it. asked and sent collect what the command
    // requested, in order.
    std::map<QString, QStringList> groups;
    QStringList asked, sent;
};

class CloudCommandsTest : public ::testing::Test {
protected:
    // Builds a store with a Friends folder under Contacts. It writes the Contacts folder's EntryID
    // and StoreID under kFormPath, which makes Contacts the stored default folder. groupEntries
    // and groupIDs are parallel: entry i is answered by groupIDs[i].
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = dir.filePath(QStringLiteral("contacts.sqlite"));
        auto session = CreateSession(store);
        session->LogOn();
        session->CreateFolder(QStringLiteral("\\\\Personal Folders\\Contacts\\Friends"));
        settings.setFileName(dir.filePath(QStringLiteral("config.xml")));
        auto contacts = session->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"));
        settings.writeString(kFormPath, QStringLiteral("FolderEntryID"), contacts->EntryID());
        settings.writeString(kFormPath, QStringLiteral("FolderStoreID"), contacts->StoreID());

        google.groups[QStringLiteral("g-all")] = {QStringLiteral("Ann")};
        google.groups[QStringLiteral("g-work")] = {QStringLiteral("Bob"), QStringLiteral("Cid")};
        context.isGoogle = true;
        context.google = &google;
        context.groupEntries = {QStringLiteral("My Contacts"), QStringLiteral("Work & Play")};
        context.groupIDs = {QStringLiteral("g-all"), QStringLiteral("g-work")};
        context.userEmail = QStringLiteral("me@example.org");
        context.settings = &settings;
        context.defaultStorePath = store;
        // Every printed line is captured, so tests compare whole messages rather than reading the
        // console.
        context.out = [this](const QString& line) { out << line; };
        context.err = [this](const QString& line) { err << line; };
    }

    // Opens a fresh session on store, which may point at another file, so it sees what the command
    // saved. Items are numbered from 1 through Count().
    QStringList names(const QString& path) {
        auto session = CreateSession(store);
        session->LogOn();
        QStringList rows;
        auto items = session->GetFolderFromPath(path)->Items();
        for (int i = 1; i <= items->Count(); ++i)
            rows << ContactView(items->Item(i))->FullName();
        return rows;
    }
    // Adds the contact to Contacts, the folder a "to" run reads by default.
    void addContact(const QString& name) {
        auto session = CreateSession(store);
        session->LogOn();
        auto c = ContactView(
            session->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"))->Items()->Add());
        c->SetFullName(name);
        c->Save();
    }

    QTemporaryDir dir;
    QString store;
    Settings settings;
    FakeGoogle google;
    CloudCommandContext context;
    QStringList out, err;
};

// With no options the command picks the first group entry, "My Contacts", whose ID in the parallel
// list is "g-all". It picks the folder whose IDs SetUp stored in the settings, so Ann alone lands
// in Contacts.
TEST_F(CloudCommandsTest, FromTakesTheFirstGroupAndTheStoredFolderByDefault) {
    EXPECT_EQ(RunCloudTransferCommand(true, {}, context), 0);
    EXPECT_EQ(google.asked, QStringList{"g-all"});
    EXPECT_EQ(names(QStringLiteral("\\\\Personal Folders\\Contacts")), QStringList{"Ann"});
    EXPECT_EQ(out, QStringList{
                       "Task completed successfully.\n1 contacts imported to \\\\Personal Folders\\Contacts."
                       "\nClick Finish to exit the Wizard."});
    EXPECT_TRUE(err.isEmpty());
}

// The folder is given with forward slashes and is expected back in backslash form. The group "Work
// & Play" maps to "g-work", giving Bob and Cid.
TEST_F(CloudCommandsTest, FromWithAGroupAFolderInSlashesAndAnotherStore) {
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    {
        auto session = CreateSession(other);
        session->LogOn();
        session->CreateFolder(QStringLiteral("\\\\Personal Folders\\Contacts\\Friends"));
    }
    const int status = RunCloudTransferCommand(
        true, {"--group", "Work & Play", "--folder", "//Personal Folders/Contacts/Friends", "--store", other},
        context);
    EXPECT_EQ(status, 0) << err.join(u'\n').toStdString();
    EXPECT_EQ(google.asked, QStringList{"g-work"});
    EXPECT_EQ(out.value(0),
              "Task completed successfully.\n2 contacts imported to \\\\Personal Folders\\Contacts\\Friends."
              "\nClick Finish to exit the Wizard.");
    // names() reads from store, so it is pointed at the other file to check where the import went.
    store = other;
    EXPECT_EQ(names(QStringLiteral("\\\\Personal Folders\\Contacts\\Friends")), (QStringList{"Bob", "Cid"}));
}

// Ann is accepted with 201 and Refused gets 403. The result counts only Ann, adds a refused line
// and ends with 3, and standard error names the contact with its status.
TEST_F(CloudCommandsTest, ToSendsIntoTheGroupAndEndsWithThreeWhenSomethingWasRefused) {
    addContact(QStringLiteral("Ann"));
    addContact(QStringLiteral("Refused"));
    EXPECT_EQ(RunCloudTransferCommand(false, {"--group", "Work & Play"}, context), 3);
    EXPECT_EQ(google.sent, QStringList{"Ann@g-work"});
    EXPECT_EQ(out.value(0), "Task completed successfully.\n1 contacts exported to Work & Play.\n"
                            "1 contact was refused by Google.\nClick Finish to exit the Wizard.");
    EXPECT_EQ(err, QStringList{"\"Refused\" was refused by Google: 403"});

    google.sent.clear();
    // With no group the first one, g-all, is used. The filter's 'ann' still selects Ann, so the
    // comparison is expected to ignore case.
    EXPECT_EQ(RunCloudTransferCommand(false, {"--filter", "[FullName] = 'ann'"}, context), 0);
    EXPECT_EQ(google.sent, QStringList{"Ann@g-all"});
}

// Usage mistakes end with 2 and failures found while running end with 1. The last row's empty
// prefix matches any first line, so it only demands that something reached standard error.
TEST_F(CloudCommandsTest, WrongUsageAndFailures) {
    const struct {
        bool from;
        QStringList args;
        int status;
        const char* message; // the start of what standard error says
    } rows[] = {
        {true,
         {"--group", "Nobody"},
         2,
         "No group is named \"Nobody\"; the groups are: My Contacts, Work & Play"},
        {true, {"--duplicates", "3"}, 2, "--duplicates is 0, 1 or 2"},
        {true, {"--group"}, 2, "--group needs a value."},
        {true, {"--from", "2024-01-01"}, 2, "Unknown option --from."},
        {false, {"--duplicates", "1"}, 2, "Unknown option --duplicates."},
        {false, {"--from", "2024-01-01"}, 2, "--from and --to go together."},
        {false, {"--from", "2024-13-01", "--to", "2024-12-31"}, 2, "--from wants a day as YYYY-MM-DD"},
        {false, {"--from", "2024-01-01", "--to", "2024-12-31", "--filter", "x"}, 2, "Give either"},
        {false, {"--group", "a", "--group", "b"}, 2, "--group is given twice."},
        {true, {"--folder", "\\\\Personal Folders\\Nowhere"}, 1, "Contacts folder unavailable."},
        {false, {"--filter", "[FullName] ="}, 1, ""},
    };
    for (const auto& row : rows) {
        err.clear();
        EXPECT_EQ(RunCloudTransferCommand(row.from, row.args, context), row.status)
            << row.args.join(u' ').toStdString();
        ASSERT_FALSE(err.isEmpty()) << row.args.join(u' ').toStdString();
        EXPECT_TRUE(err.front().startsWith(QLatin1String(row.message))) << err.front().toStdString();
    }
    // With no group entries there is nothing to default to, and the run ends with 1.
    context.groupEntries.clear();
    EXPECT_EQ(RunCloudTransferCommand(true, {}, context), 1);
}

// The expectation shows both cases of <p> and <br> becoming line breaks, <b> being dropped and
// entities being decoded.
TEST(CloudCommands, PlainResultText) {
    EXPECT_EQ(
        PlainResultText(QStringLiteral("Task completed successfully.<p>2 contacts exported to <b>A &amp; B "
                                       "&lt;x&gt;</b>.<P>Click<br>Finish")),
        "Task completed successfully.\n2 contacts exported to A & B <x>.\nClick\nFinish");
}

} // namespace
} // namespace mrby
