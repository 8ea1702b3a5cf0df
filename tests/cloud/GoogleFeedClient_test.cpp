// The feed client against a scripted loopback server that plays the Google contacts feed: request
// lines and headers checked, answers replayed.

#include "cloud/GoogleAtom.h"
#include "cloud/GoogleFeedClient.h"
#include "cloud/GoogleSignIn.h"
#include "cloud/WebClient.h"
#include "support/ScriptedHttpPeer.h"

#include <gtest/gtest.h>

using namespace mrby;
using mrby::test::HttpRequest;
using mrby::test::Reply;
using mrby::test::ScriptedHttpPeer;
using mrby::test::Step;

namespace {

// kClientId doubles as the API key: the fixture sets it as the client ID, and every expected feed
// target carries it in kKey, so the two change together.
const QString kClientId = QStringLiteral("123-abc.apps.example.com");
const QByteArray kKey = "key=123-abc.apps.example.com";

// Builds an Atom feed whose id is the owner. A non-empty next adds a next link whose ampersands
// are escaped as &amp; so the XML stays well formed and the client reads back the plain URL, e.g.
// "?a=1&b=2" is written as "?a=1&amp;b=2". An empty next gives a single-page feed.
QByteArray Feed(const QByteArray& owner, const QByteArray& entries, const QByteArray& next = {}) {
    QByteArray nextLink = next.isEmpty() ? QByteArray()
                                         : "<link rel='next' type='application/atom+xml' href='" +
                                               QByteArray(next).replace("&", "&amp;") + "'/>";
    return "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
           "xmlns:gd='http://schemas.google.com/g/2005' "
           "xmlns:gContact='http://schemas.google.com/contact/2008'>"
           "<id>" +
           owner + "</id><link rel='self' href='x'/>" + nextLink + entries + "</feed>";
}

// Entry n has an id ending in "c" plus n (the test expects ID "c0" from entry 0), title "Contact
// n" and given name "Given" plus n. The owner segment of the id stays percent-encoded.
QByteArray ContactEntry(int n) {
    return "<entry><id>http://www.google.com/m8/feeds/contacts/jo%40example.org/base/c" +
           QByteArray::number(n) + "</id><title>Contact " + QByteArray::number(n) +
           "</title><gd:name><gd:givenName>Given" + QByteArray::number(n) +
           "</gd:givenName></gd:name></entry>";
}

// Status defaults to 200, so error rows pass their own.
Reply Atom(const QByteArray& body, int status = 200) {
    return Reply::status(status).withBody(body, "application/atom+xml; charset=UTF-8");
}

// Members are built in declaration order: the peer exists before settings takes its URL, and
// signIn and client are built from finished settings. Reordering them would read an unbuilt
// member.
struct FeedFixture : ::testing::Test {
    ScriptedHttpPeer google;
    // The lambda runs during member initialization and reads google, which is already built
    // because it is declared above.
    GoogleSettings settings = [this] {
        GoogleSettings s;
        s.FeedBase = google.url("/m8/feeds/");
        s.ClientId = kClientId;
        return s;
    }();
    GoogleSignIn signIn{settings};
    GoogleFeedClient client{settings, signIn};

    // Each test starts with access token "tok-1", no refresh token, and the user whose address
    // appears in the entry ids.
    void SetUp() override {
        signIn.SetTokens("tok-1", "");
        client.SetUserEmail("jo@example.org");
    }
    // Every feed GET must carry the bearer token, a JSON content type and the settings' agent. The
    // peer records a problem when any of them differs, and the last check of each test reads those
    // problems.
    Step FeedGet(const QByteArray& target) {
        return Step("GET", target)
            .header("Authorization", "Bearer tok-1")
            .header("Content-Type", "application/json")
            .header("User-Agent", settings.Agent);
    }
    // The first page of the full list asks for up to 5000 entries in version 3.0.
    static QByteArray AllContacts() {
        return "/m8/feeds/contacts/default/full?" + kKey + "&max-results=5000&v=3.0";
    }
};

} // namespace

// Group "6" is sent as its full group URL, built from the user's address and percent-encoded into
// the query.
TEST_F(FeedFixture, ContactsOfAGroupAcrossPages) {
    const QByteArray first =
        "/m8/feeds/contacts/default/full?" + kKey +
        "&max-results=5000&v=3.0&group=http%3A%2F%2Fwww.google.com%2Fm8%2Ffeeds%2Fgroups%2F"
        "jo%40example.org%2Fbase%2F6";
    // A full page of 5,000 entries and the rest behind the next link.
    QByteArray entries;
    // 5000 entries fill max-results exactly. The second page starts at the 1-based index 5001, so
    // entries 5000 and 5001 bring the total to 5002.
    for (int i = 0; i < 5000; ++i)
        entries += ContactEntry(i);
    const QByteArray second =
        "/m8/feeds/contacts/default/full?" + kKey + "&start-index=5001&max-results=5000&v=3.0";
    // The next link is an absolute URL on the same peer, and the client requests it as given. The
    // peer consumes expectations in order.
    google.expect(FeedGet(first).reply(Atom(Feed("jo@example.org", entries, google.url(second).toUtf8()))))
        .expect(FeedGet(second).reply(Atom(Feed("jo@example.org", ContactEntry(5000) + ContactEntry(5001)))));
    client.GetContacts("6");
    ASSERT_EQ(client.Contacts().size(), 5002u);
    EXPECT_EQ(client.Contacts().front().ID, "c0");
    EXPECT_EQ(client.Contacts().back().ID, "c5001");
    EXPECT_EQ(client.Contacts().back().FirstName, "Given5001");
    EXPECT_EQ(client.Contacts()[4999].Title, "Contact 4999");
    // Every contact, including those from the second page, takes OwnerName from the feed's id.
    for (const TGContact& c : client.Contacts())
        ASSERT_EQ(c.OwnerName, "jo@example.org");
    EXPECT_EQ(google.problems(), QStringList());
}

// After one good read, each failure must throw an Error naming its cause, must keep the single
// contact from that read, and must keep the token out of the message.
TEST_F(FeedFixture, FailedReadsLeaveTheListAsItWas) {
    google.expect(FeedGet(AllContacts()).reply(Atom(Feed("jo@example.org", ContactEntry(1)))));
    client.GetContacts();
    ASSERT_EQ(client.Contacts().size(), 1u);

    // This is the next link's target, which the client requests exactly as written.
    const QByteArray page2 = "/m8/feeds/contacts/default/full?" + kKey + "&start-index=2";
    const struct {
        const char* name;
        std::vector<Reply> replies; // one per page requested
        std::vector<QByteArray> targets;
        const char* error;
    } rows[] = {
        {"not XML",
         {Atom("<feed xmlns='http://www.w3.org/2005/Atom'><entry>")},
         {AllContacts()},
         "not valid XML"},
        {"not a feed", {Atom("<html><body>Sign in</body></html>")}, {AllContacts()}, "not a feed"},
        {"server error", {Atom("oops", 500)}, {AllContacts()}, "500"},
        {"second page fails",
         {Atom(Feed("jo@example.org", ContactEntry(7) + ContactEntry(8), google.url(page2).toUtf8())),
          Reply::status(503)},
         {AllContacts(), page2},
         "503"},
        {"next page elsewhere",
         {Atom(Feed("jo@example.org", ContactEntry(7), "https://elsewhere.example/m8/feeds/contacts?p=2"))},
         {AllContacts()},
         "another server"},
        {"next page loops",
         {Atom(Feed("jo@example.org", ContactEntry(7), google.url(page2).toUtf8())),
          Atom(Feed("jo@example.org", ContactEntry(8), google.url(page2).toUtf8()))},
         {AllContacts(), page2},
         "same next page"},
    };
    // All rows share one client, so each row starts from the list the first read left. A row that
    // replaced the list would break the checks of later rows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Targets and replies pair by index. A row scripts only the pages the client should fetch
        // before it fails; in "second page fails", entries 7 and 8 are read and must then be
        // dropped.
        for (size_t i = 0; i < row.replies.size(); ++i)
            google.expect(FeedGet(row.targets[i]).reply(row.replies[i]));
        try {
            client.GetContacts();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(row.error)) << e.message().toStdString();
            // The bearer token must not appear in any error text.
            EXPECT_FALSE(e.message().contains("tok-1"));
        }
        ASSERT_EQ(client.Contacts().size(), 1u);
        EXPECT_EQ(client.Contacts()[0].ID, "c1");
    }
    EXPECT_EQ(google.problems(), QStringList());
}

// Group reads also send GData-Version 3.0. A group's ID is the last path segment of its entry id,
// and "&amp;" in the title is decoded.
TEST_F(FeedFixture, Groups) {
    google.expect(FeedGet("/m8/feeds/groups/default/full?" + kKey + "&max-results=5000&v=3.0")
                      .header("GData-Version", "3.0")
                      .reply(Atom(Feed(
                          "jo@example.org",
                          "<entry><id>http://www.google.com/m8/feeds/groups/jo%40example.org/base/6</id>"
                          "<title>System Group: My Contacts</title>"
                          "<gContact:systemGroup id='Contacts'/></entry>"
                          "<entry><id>http://www.google.com/m8/feeds/groups/jo%40example.org/base/1a2b</id>"
                          "<title>Friends &amp; Family</title></entry>"))));
    client.GetContactGroups();
    ASSERT_EQ(client.Groups().size(), 2);
    EXPECT_EQ(client.Groups()[0].ID, "6");
    EXPECT_EQ(client.Groups()[0].Summary, "System Group: My Contacts");
    EXPECT_EQ(client.Groups()[1].ID, "1a2b");
    EXPECT_EQ(client.Groups()[1].Summary, "Friends & Family");

    // A 401 throws HttpStatusError, and the groups already read stay as they were.
    google.expect(FeedGet("/m8/feeds/groups/default/full?" + kKey + "&max-results=5000&v=3.0")
                      .reply(Reply::status(401)));
    EXPECT_THROW(client.GetContactGroups(), HttpStatusError);
    EXPECT_EQ(client.Groups().size(), 2) << "kept after a failure";
    EXPECT_EQ(google.problems(), QStringList());
}

// The name and email contain "&" to check XML escaping. The expected body comes from
// WriteGoogleEntry with the same feed base and groups link the settings hold, so the peer compares
// the posted body byte for byte.
TEST_F(FeedFixture, AddSendsTheEntryAndKeepsTheNewId) {
    TGContact& c = client.Contacts().emplace_back();
    c.FirstName = "Ann & Bob";
    c.Emails = {{"ann&bob@example.org", ftHome, {}, true}};
    c.OwnerName = "jo@example.org";
    c.Groups = {{"6"}};
    const QByteArray expectedBody =
        WriteGoogleEntry(c, settings.FeedBase + "contacts/", settings.GroupsFeedLink).toUtf8();
    EXPECT_TRUE(expectedBody.contains("address='ann&amp;bob@example.org'"));
    // Each Add posts to the contacts feed with key and version, and the peer checks these exact
    // headers and this body.
    const auto post = [&] {
        return Step("POST", "/m8/feeds/contacts/default/full?" + kKey + "&v=3.0")
            .header("Authorization", "Bearer tok-1")
            .header("Content-Type", "application/atom+xml;")
            .header("charset", "UTF-8")
            .header("type", "feed")
            .body(expectedBody);
    };
    // There are three replies, one per Add call, in order: created with an id and an updated
    // stamp, a 400 refusal, and a 201 whose body is not XML.
    google
        .expect(post().reply(
            Atom("<entry xmlns='http://www.w3.org/2005/Atom'><id>http://www.google.com/m8/feeds/"
                 "contacts/jo%40example.org/base/new1</id><updated>2024-01-02T03:04:05.000Z</updated>"
                 "</entry>",
                 201)))
        .expect(post().reply(Reply::status(400, "Bad Request").withBody("Invalid entry")))
        .expect(post().reply(Atom("created, but not XML", 201)));

    // On 201 the contact takes the id's last segment "new1" and the updated stamp, and Add returns
    // the status.
    EXPECT_EQ(client.Add(c), 201);
    EXPECT_EQ(c.ID, "new1");
    EXPECT_EQ(c.Updated, "2024-01-02T03:04:05.000Z");
    EXPECT_EQ(c.AddStatus, 201);

    // ID is cleared so the next calls show whether Add sets it.
    c.ID.clear();
    const QByteArray before = expectedBody;
    // The refusal comes back as the return value and AddStatus, with the status line in AddError.
    EXPECT_EQ(client.Add(c), 400) << "a refusal is a status, not an error";
    EXPECT_TRUE(c.ID.isEmpty());
    EXPECT_EQ(c.AddStatus, 400);
    EXPECT_EQ(c.AddError, "HTTP/1.1 400 Bad Request");

    // A 201 whose body cannot be read still returns 201, but it sets no ID and records an error.
    EXPECT_EQ(client.Add(c), 201);
    EXPECT_TRUE(c.ID.isEmpty());
    EXPECT_FALSE(c.AddError.isEmpty());
    EXPECT_EQ(google.problems(), QStringList());
}

// Any 200 counts as valid, even with no entries. A 401 or 403 means invalid whatever the body
// says. A 500 throws.
TEST_F(FeedFixture, TestTokensByStatus) {
    const struct {
        int status;
        QByteArray body;
        bool valid;
        bool throws;
    } rows[] = {
        {200, Feed("jo@example.org", ContactEntry(1)), true, false},
        {200, Feed("jo@example.org", ""), true, false}, // an account without contacts
        {401, "<HTML>Token invalid - Invalid token: Token not found</HTML>", false, false},
        {403, "entry", false, false}, // "entry" in a refusal means nothing
        {500, "", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        google.expect(FeedGet(AllContacts()).reply(Atom(row.body, row.status)));
        if (row.throws) {
            EXPECT_THROW(client.TestTokens(), HttpStatusError);
        } else {
            EXPECT_EQ(client.TestTokens(), row.valid);
        }
    }
    // Once the tokens are forgotten, TestTokens answers false without a request, so the count
    // stays at the five rows.
    signIn.ForgetTokens();
    EXPECT_FALSE(client.TestTokens());
    EXPECT_EQ(google.requestCount(), 5u) << "without a token nothing is asked";
    EXPECT_EQ(google.problems(), QStringList());
}

// The bearer token goes only to the feed's peer. A link on another peer, which differs from the
// feed base at least in port, must arrive without Authorization. An empty PhotoLink returns empty
// bytes with no request, and a 404 throws.
TEST_F(FeedFixture, PhotoTokenOnlyToTheFeedsOwnServer) {
    ScriptedHttpPeer elsewhere;
    google
        .expect(Step("GET", "/m8/feeds/photos/media/jo%40example.org/c1")
                    .header("Authorization", "Bearer tok-1")
                    .reply(Reply::status(200).withBody("\xFF\xD8jpeg", "image/jpeg")))
        .expect(Step("GET", "/m8/feeds/photos/media/jo%40example.org/c2").reply(Reply::status(404)));
    elsewhere.expect(
        Step("GET", "/photo/c3").noHeader("Authorization").reply(Reply::status(200).withBody("png")));

    TGContact c;
    EXPECT_TRUE(client.DownloadPhoto(c).isEmpty()) << "no photo, no request";
    c.PhotoLink = google.url("/m8/feeds/photos/media/jo%40example.org/c1");
    EXPECT_EQ(client.DownloadPhoto(c), QByteArray("\xFF\xD8jpeg"));
    c.PhotoLink = google.url("/m8/feeds/photos/media/jo%40example.org/c2");
    EXPECT_THROW(client.DownloadPhoto(c), HttpStatusError);
    c.PhotoLink = elsewhere.url("/photo/c3");
    EXPECT_EQ(client.DownloadPhoto(c), "png");
    EXPECT_EQ(google.problems(), QStringList());
    EXPECT_EQ(elsewhere.problems(), QStringList());
}

// With the peer stopped the connection fails. The message names the feed path, but not the query,
// which holds the key.
TEST_F(FeedFixture, UnreachableServer) {
    google.stop();
    try {
        client.GetContacts();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith("Cannot open URL " + settings.FeedBase + "contacts/default/full"))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains("key=")) << "the query stays out of messages";
    }
}
