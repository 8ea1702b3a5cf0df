// The group list of page 3 for both accounts, and the iCloud sign-in loop with the login dialog played
// by the test.

#include "cloud/GroupLists.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace mrby;

namespace {

// A Google client whose group list is given by the test.
struct FakeGoogle : IGoogleContacts {
    TGGroups next;
    bool fail = false;
    QString Protocol() const override { return "fake"; }
    bool TestTokens() override { return true; }
    void GetContacts(const QString&) override {}
    void GetContactGroups() override {
        if (fail) throw Error("HTTP/1.1 401 Unauthorized");
        FGroups = next;
    }
    int Add(TGContact&) override { return 0; }
    void Flush() override {}
    QByteArray DownloadPhoto(const TGContact&) override { return {}; }
};

// Enough of a CardDAV address book for the list and the sign-in loop.
struct FakeBook {
    std::vector<std::unique_ptr<TCDContact>> cards;
    QString user, password;
    QString goodUser = "jo@icloud.example", goodPassword = "abcd-efgh-ijkl-mnop";
    int requests = 0;
    int loads = 0;

    int ContactCount() const { return int(cards.size()); }
    TCDContact* GetContact(int i) const { return cards[size_t(i)].get(); }
    void add(const QString& lines) {
        cards.push_back(std::make_unique<TCDContact>());
        cards.back()->SetvCard("BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n");
    }
    QString UserName() const { return user; }
    QString Password() const { return password; }
    void SetUserName(const QString& v) { user = v; }
    void SetPassword(const QString& v) { password = v; }
    void GetiCloudAddressbookURL() {
        if (user.trimmed().isEmpty() || password.trimmed().isEmpty()) throw Error("Credentials not set");
        ++requests;
        if (user != goodUser || password != goodPassword) throw Error("HTTP/1.1 401 Unauthorized");
    }
    void LoadAllContacts() { ++loads; }
};

} // namespace

// GetEContacts replaces whatever the list held before, so the old "(all contacts)" and "stale"
// rows vanish. It keeps the service's order and duplicate names, pairs each entry with the ID at
// the same index, selects row 0, and calls the checkpoint once per group: three groups give 3.
TEST(GroupLists, GoogleGroupsInTheServicesOrder) {
    FakeGoogle google;
    google.next = {{"6", "System Group: My Contacts"}, {"1a", "Friends"}, {"2b", "Friends"}};
    GroupList list;
    list.Entries << "(all contacts)"
                 << "stale";
    int checkpoints = 0;
    GetEContacts(google, list, [&] { ++checkpoints; });
    EXPECT_EQ(list.Entries, QStringList({"System Group: My Contacts", "Friends", "Friends"}));
    EXPECT_EQ(list.GroupIDs, QStringList({"6", "1a", "2b"}));
    EXPECT_EQ(list.Selected, 0);
    EXPECT_EQ(checkpoints, 3);

    // A failure of the group list leaves the list empty, nothing selected.
    google.fail = true;
    // After a throw the list is emptied and Selected drops from 0 to -1, so no selection from the
    // previous fill survives.
    EXPECT_THROW(GetEContacts(google, list), Error);
    EXPECT_TRUE(list.Entries.isEmpty());
    EXPECT_TRUE(list.GroupIDs.isEmpty());
    EXPECT_EQ(list.Selected, -1);

    // An account without groups: nothing to choose.
    google.fail = false;
    google.next.clear();
    GetEContacts(google, list);
    EXPECT_TRUE(list.Entries.isEmpty());
    EXPECT_EQ(list.Selected, -1);

    // A checkpoint that fails drops that group only; the two lists stay parallel.
    google.next = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    // n counts checkpoint calls and the second call throws. Only group B is dropped from both
    // lists, and GetEContacts must not rethrow, since the call is not wrapped in EXPECT_THROW.
    int n = 0;
    GetEContacts(google, list, [&] {
        if (++n == 2) throw Error("window gone");
    });
    EXPECT_EQ(list.Entries, QStringList({"A", "C"}));
    EXPECT_EQ(list.GroupIDs, QStringList({"a", "c"}));
}

// FilliCloudGroupList starts with an "(all contacts)" row whose card is null, then adds the group
// cards in book order. Ann has no kind and is left out. The card whose kind is written "Group" is
// also left out, while a lower-case property name still counts. A group named "(all contacts)" and
// a repeated "Friends" are both kept, so the entries map to cards 1, 3 and 4.
TEST(GroupLists, iCloudGroupCardsAfterAllContacts) {
    FakeBook book;
    book.add("FN:Ann\r\nUID:1\r\n");
    book.add("FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:1\r\n");
    book.add("FN:Capital\r\nX-ADDRESSBOOKSERVER-KIND:Group\r\n");
    book.add("FN:(all contacts)\r\nx-addressbookserver-kind:group\r\n");
    book.add("FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n");
    GroupList list;
    FilliCloudGroupList(book, list);
    EXPECT_EQ(list.Entries, QStringList({"(all contacts)", "Friends", "(all contacts)", "Friends"}));
    ASSERT_EQ(list.Cards.size(), 4);
    EXPECT_EQ(list.Cards[0], nullptr);
    EXPECT_EQ(list.Cards[1], book.GetContact(1));
    EXPECT_EQ(list.Cards[3], book.GetContact(4));
    EXPECT_TRUE(list.GroupIDs.isEmpty());
    EXPECT_EQ(list.Selected, 0);

    // A book without cards still gets the leading row, and the four earlier entries are gone, so
    // the list is refilled rather than appended to.
    FakeBook empty;
    FilliCloudGroupList(empty, list);
    EXPECT_EQ(list.Entries, QStringList({"(all contacts)"}));
}

// The second row expects three dialogs but only two requests, because the blank answer fails
// before any request is counted. With only a user name held the dialog opens at once, and closing
// it ends the loop with no request. With the right pair held no dialog is shown and one request
// succeeds.
TEST(GroupLists, iCloudSignInAsksUntilItWorksOrTheUserGivesUp) {
    // Each row: what the dialog answers, one per time it is shown (false: closed without OK).
    struct Answer {
        bool ok;
        const char* user;
        const char* password;
    };
    const struct {
        const char* name;
        const char* user;
        const char* password;
        std::vector<Answer> answers;
        bool signedIn;
        int requests;
    } rows[] = {
        {"no credentials: the dialog at once",
         "",
         "",
         {{true, "jo@icloud.example", "abcd-efgh-ijkl-mnop"}},
         true,
         1},
        {"wrong, then empty, then right",
         "",
         "",
         {{true, "jo@icloud.example", "wrong"},
          {true, "", ""},
          {true, "jo@icloud.example", "abcd-efgh-ijkl-mnop"}},
         true,
         2},
        {"only a user name held", "jo@icloud.example", "", {{false, "", ""}}, false, 0},
        {"right credentials held", "jo@icloud.example", "abcd-efgh-ijkl-mnop", {}, true, 1},
        {"gives up", "", "", {{true, "x", "y"}, {false, "", ""}}, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeBook book;
        book.user = row.user;
        book.password = row.password;
        size_t shown = 0;
        QStringList failures;
        const bool ok = DoContactsAuth(
            book,
            [&](QString& user, QString& password) {
                // A showing beyond the scripted answers fails the test and answers as if the
                // dialog were closed, so a loop that keeps asking still ends.
                if (shown >= row.answers.size()) {
                    ADD_FAILURE() << "the dialog came once too often";
                    return false;
                }
                const Answer& a = row.answers[shown++];
                user = a.user;
                password = a.password;
                return a.ok;
            },
            [&](const QString& why) { failures << why; });
        EXPECT_EQ(ok, row.signedIn);
        EXPECT_EQ(shown, row.answers.size());
        EXPECT_EQ(book.requests, row.requests);
        // The address book is loaded exactly once, and only after a successful sign-in.
        EXPECT_EQ(book.loads, row.signedIn ? 1 : 0);
        for (const QString& f : failures)
            EXPECT_FALSE(f.contains("abcd-efgh") || f.contains("wrong")) << f.toStdString();
    }
}
