// mrby-cloud run as a user runs it, with its settings in the config.xml of a temporary home: iCloud
// against Radicale through the <iCloud> settings, Google through the <Google> settings against a
// scripted server playing the sign-in endpoints and the contacts feed. For Google the test is the
// browser: it reads the consent address the tool prints and follows it to the tool's callback.

#include "cloud/WebClient.h"
#include "outlook/ContactStore.h"
#include "shell/Settings.h"
#include "support/QtPrinters.h"
#include "support/RadicaleServer.h"
#include "support/ScriptedHttpPeer.h"
#include "support/TemporaryHome.h"
#include "support/ToolRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

namespace mrby {
namespace {

using test::HttpRequest;
using test::Reply;
using test::ScriptedHttpPeer;
using test::TemporaryHome;
using test::Tool;
using test::ToolOptions;
using test::ToolRun;

// kContacts is the folder the tool reads and writes by default in these stores. kDeleted receives
// what the duplicate modes set aside.
const QString kContacts = QStringLiteral("\\\\Personal Folders\\Contacts");
const QString kDeleted = QStringLiteral("\\\\Personal Folders\\Deleted Items");
// kDone and kClickFinish frame every successful result the tool prints on standard output.
const QString kDone = QStringLiteral("Task completed successfully.\n");
const QString kClickFinish = QStringLiteral("\nClick Finish to exit the Wizard.\n");

// The fields the round trips compare; an empty class is a contact.
struct Person {
    // Empty strings stand for fields left unset. A birthday that is not valid means no birthday.
    QString fullName, first, last, email, mobile, company;
    QDate birthday;
    // "IPM.DistList" in this field makes fillStore add a distribution list instead of a contact.
    QString messageClass = QStringLiteral("IPM.Contact");
};

// Birthdays are stored as days counted from this day: 1899-12-31 is 1.0, and 1900-01-01 is 2.0.
const QDate kDayZero(1899, 12, 30);

// Writes each Person into Contacts as an item of its message class. The birthday is only set when
// valid, so an unset one stays 0, which readStore reads back as none.
void fillStore(const QString& path, const std::vector<Person>& people) {
    auto session = CreateSession(path);
    session->LogOn();
    auto items = session->GetFolderFromPath(kContacts)->Items();
    for (const Person& p : people) {
        auto c = ContactView(items->Add(p.messageClass));
        c->SetFullName(p.fullName);
        c->SetFirstName(p.first);
        c->SetLastName(p.last);
        c->SetEmail1Address(p.email);
        c->SetMobileTelephoneNumber(p.mobile);
        c->SetCompanyName(p.company);
        if (p.birthday.isValid()) c->SetBirthday(double(kDayZero.daysTo(p.birthday)));
        c->Save();
    }
}

// The contacts of a folder, by full name.
std::map<QString, Person> readStore(const QString& path, const QString& folder = kContacts) {
    // Keyed by full name, so tests look people up directly.
    std::map<QString, Person> out;
    auto session = CreateSession(path);
    session->LogOn();
    auto items = session->GetFolderFromPath(folder)->Items();
    for (int i = 1; i <= items->Count(); ++i) {
        auto item = items->Item(i);
        auto c = ContactView(item);
        Person p{c->FullName(),
                 c->FirstName(),
                 c->LastName(),
                 c->Email1Address(),
                 c->MobileTelephoneNumber(),
                 c->CompanyName(),
                 {},
                 item->MessageClass()};
        // Zero means no birthday and leaves the QDate invalid, matching a Person sent with {}.
        if (c->Birthday() != 0) p.birthday = kDayZero.addDays(qint64(c->Birthday()));
        // The map would silently keep only the last of two same-named contacts, so a repeated name
        // fails here.
        EXPECT_EQ(out.count(p.fullName), 0u) << "twice: " << p.fullName.toStdString();
        out[p.fullName] = p;
    }
    return out;
}

// Counts every item in the folder, contacts and anything else, after a fresh log-on.
int countItems(const QString& path, const QString& folder) {
    auto session = CreateSession(path);
    session->LogOn();
    return session->GetFolderFromPath(folder)->Items()->Count();
}

// Compares every round-tripped field. It also requires the class to be "IPM.Contact" whatever was
// sent, so a distribution list arriving as a contact with that class would pass, but one keeping
// its own class would not.
void expectSamePerson(const Person& got, const Person& sent) {
    SCOPED_TRACE(sent.fullName.toStdString());
    EXPECT_EQ(got.fullName, sent.fullName);
    EXPECT_EQ(got.first, sent.first);
    EXPECT_EQ(got.last, sent.last);
    EXPECT_EQ(got.email, sent.email);
    EXPECT_EQ(got.mobile, sent.mobile);
    EXPECT_EQ(got.company, sent.company);
    EXPECT_EQ(got.birthday, sent.birthday);
    EXPECT_EQ(got.messageClass, QStringLiteral("IPM.Contact"));
}

// Creates the parent folders first. An ASSERT failing inside this void helper only returns from
// it, and the test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Returns an empty array when the file cannot be opened, such as when the tool never wrote it.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The settings file where the tool looks for it without --config.
void writeConfig(const TemporaryHome& home, const QString& sections) {
    // Puts the given sections inside <Configuration> in the user folder, where the tool finds them
    // without --config.
    writeFile(QDir(home.userFolder()).filePath(QStringLiteral("config.xml")),
              (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>") + sections +
               QStringLiteral("</Configuration>\n"))
                  .toUtf8());
}

// HTTP basic credentials: "Basic " followed by base64 of "user:password".
QByteArray basicAuthorization(const QString& user, const QString& password) {
    return "Basic " + (user + u':' + password).toUtf8().toBase64();
}

// --- iCloud ------------------------------------------------------------------------------------------

QByteArray vCard(const QString& uid, const QString& name, const QString& more = {}) {
    // A vCard 3.0 whose N puts the whole name in the family-name slot. The extra lines go in just
    // before END:VCARD and must each end with CRLF.
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n%3END:VCARD\r\n")
        .arg(uid, name, more)
        .toUtf8();
}

// A group card: its kind line plus one member line per UID, as urn:uuid:<uid>.
QByteArray groupCard(const QString& uid, const QString& name, const QStringList& members) {
    QString lines = QStringLiteral("X-ADDRESSBOOKSERVER-KIND:group\r\n");
    for (const QString& m : members)
        lines += QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:") + m + QStringLiteral("\r\n");
    return vCard(uid, name, lines);
}

class CloudToolICloud : public ::testing::Test {
protected:
    // Starts Radicale and creates the address book "card" under the user's home with an extended
    // MKCOL. The config then points the iCloud root at the server's root, from which sign-in has
    // to discover the book.
    void SetUp() override {
        ASSERT_TRUE(radicale.start()) << radicale.error().toStdString();
        // The sign-in finds the home set under the root and the address book "card" in it.
        bookUrl = radicale.url(QStringLiteral("/%1/card/").arg(radicale.user));
        const WebResponse made = dav("MKCOL", bookUrl,
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D:mkcol xmlns:D=\"DAV:\" "
                                     "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                                     "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                                     "</D:prop></D:set></D:mkcol>",
                                     "application/xml; charset=utf-8");
        // 201 is MKCOL's "created", so an address book that failed to be made stops the test here.
        ASSERT_EQ(made.Status, 201) << made.Body.toStdString();
        writeConfig(home, QStringLiteral("<iCloud><ContactsRoot>%1</ContactsRoot></iCloud>")
                              .arg(radicale.url(QStringLiteral("/"))));
    }

    // Every request carries the test user's basic credentials. Content-Type is sent only when one
    // is given.
    WebResponse dav(const QByteArray& method, const QString& url, const QByteArray& body = {},
                    const QByteArray& type = {}) {
        WebClient web;
        web.SetTimeout(30);
        WebHeaders headers{{"Authorization", basicAuthorization(radicale.user, radicale.password)}};
        if (!type.isEmpty()) headers.append({"Content-Type", type});
        return web.Send(method, QUrl(url), headers, body);
    }
    // Cards are stored as <name>.vcf in the book, and getCard reads them back by the same name.
    void putCard(const QString& name, const QByteArray& card) {
        const WebResponse r =
            dav("PUT", bookUrl + name + QStringLiteral(".vcf"), card, "text/vcard; charset=utf-8");
        ASSERT_EQ(r.Status, 201) << r.Body.toStdString();
    }
    QByteArray getCard(const QString& name) {
        const WebResponse r = dav("GET", bookUrl + name + QStringLiteral(".vcf"));
        EXPECT_EQ(r.Status, 200);
        return r.Body;
    }

    // The password travels through MRBY_PASSWORD. A null password leaves it out, while an empty
    // one would still be set. --user and the provider "icloud" always come before args.
    ToolRun run(const QStringList& args, const QString& password = QStringLiteral("secret")) {
        ToolOptions options;
        options.environment = home.environment();
        if (!password.isNull()) options.environment.insert(QStringLiteral("MRBY_PASSWORD"), password);
        return test::runTool(
            Tool::MrbyCloud,
            QStringList{QStringLiteral("--user"), radicale.user, QStringLiteral("icloud")} + args, options);
    }

    TemporaryHome home;
    test::RadicaleServer radicale;
    QString bookUrl;
};

// Two person cards and two group cards make up the book, so sign-in reports 4 contacts.
TEST_F(CloudToolICloud, SignInGroupsAndExitStatuses) {
    putCard("ann", vCard("u-ann", "Ann"));
    putCard("bob", vCard("u-bob", "Bob"));
    putCard("family", groupCard("g-family", "Family", {"u-ann"}));
    putCard("work", groupCard("g-work", "Work & Co", {}));

    ToolRun r = run({"signin"});
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), "alice\n4 contacts\n");

    r = run({"groups"});
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const QStringList groups = r.outText().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(groups.size(), 3) << r.outText().toStdString();
    // The list opens with the pseudo-group for the whole book, then the book's own groups.
    EXPECT_EQ(groups[0], "(all contacts)");
    // In the address book's order, which the server chooses.
    EXPECT_EQ(QStringList(groups.mid(1)).size(), 2);
    EXPECT_TRUE(groups.contains("Family") && groups.contains("Work & Co")) << groups.join(u'|').toStdString();

    // A settings file given by --config, naming a root where nothing listens.
    const QString elsewhere = home.path(QStringLiteral("elsewhere.xml"));
    // The root names a free loopback port, so the connection is refused rather than answered.
    writeFile(elsewhere, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><iCloud>"
                                        "<ContactsRoot>http://127.0.0.1:%1/</ContactsRoot></iCloud>"
                                        "</Configuration>\n")
                             .arg(test::FreeLoopbackPort())
                             .toUtf8());

    // Each row holds a run's arguments, its password, the exit status expected and a fragment of
    // standard error.
    const struct {
        const char* name;
        QStringList args;
        QString password; // null: none in the environment
        int status;
        const char* message; // what standard error says, in part
    } rows[] = {
        {"wrong password", {"signin"}, "wrong-one", 1, "401"},
        {"no password", {"signin"}, QString(), 2, "MRBY_PASSWORD"},
        {"nothing listens", {"--config", elsewhere, "signin"}, "secret", 1, "127.0.0.1"},
        {"unknown command", {"sync"}, "secret", 2, "unknown command sync"},
        {"no command", {}, "secret", 2, "no command given"},
        {"signin with an argument", {"signin", "now"}, "secret", 2, "signin takes no arguments"},
        {"duplicates out of range", {"from", "--duplicates", "3"}, "secret", 2, "--duplicates is 0, 1 or 2"},
        {"no such group", {"to", "--group", "Nobody"}, "secret", 2, "No group is named \"Nobody\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Options before the provider go before it; the rest after it.
        QStringList args = row.args;
        ToolOptions options;
        options.environment = home.environment();
        if (!row.password.isNull()) options.environment.insert(QStringLiteral("MRBY_PASSWORD"), row.password);
        QStringList before{QStringLiteral("--user"), radicale.user};
        if (args.value(0) == "--config") {
            before << args.mid(0, 2);
            args = args.mid(2);
        }
        r = test::runTool(Tool::MrbyCloud, before + QStringList{QStringLiteral("icloud")} + args, options);
        EXPECT_EQ(r.exitCode, row.status) << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(QLatin1String(row.message))) << r.errText().toStdString();
        // Failed runs print nothing on standard output; everything goes to standard error.
        EXPECT_TRUE(r.outText().isEmpty()) << r.outText().toStdString();
        // The wrong password must never be echoed back.
        EXPECT_FALSE(r.errText().contains(QStringLiteral("wrong-one")));
    }
}

// Ann Old is already in Family and Zed is in no group, so the group's membership, not the whole
// book, decides what "from" brings back.
TEST_F(CloudToolICloud, StoreToAGroupAndBackWithEachDuplicateMode) {
    putCard("old", vCard("u-old", "Ann Old", "EMAIL;TYPE=INTERNET:ann@example.org\r\n"));
    putCard("zed", vCard("u-zed", "Zed Outside"));
    putCard("family", groupCard("g-family", "Family", {"u-old"}));

    // The distribution list is mixed in to check it is counted but not uploaded.
    const std::vector<Person> sent = {
        {"Ada King", "Ada", "King", "ada@example.org", "+44 20 7946 0001", "Analytical & Co",
         QDate(1990, 5, 17)},
        {"Bob Stone", "Bob", "Stone", "bob@example.com", "+1 555 0100", "", {}},
        {"Team list", "", "", "", "", "", {}, "IPM.DistList"},
    };
    const QString a = home.path(QStringLiteral("a.sqlite"));
    fillStore(a, sent);

    // After the export, Family lists three members: u-old plus Ada and Bob.
    ToolRun r = run({"to", "--group", "Family", "--folder", "//Personal Folders/Contacts", "--store", a});
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    // The distribution list is counted, not sent.
    EXPECT_EQ(r.outText(), kDone + "3 contacts exported to Family." + kClickFinish);
    const QByteArray family = getCard("family");
    EXPECT_EQ(family.count("X-ADDRESSBOOKSERVER-MEMBER:"), 3) << family.toStdString();
    EXPECT_TRUE(family.contains("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:u-old"));

    const QString b = home.path(QStringLiteral("b.sqlite"));
    fillStore(b, {});
    // Importing Family into the empty store b yields Ann Old, Ada and Bob. Zed, outside the group,
    // stays behind.
    r = run({"from", "--group", "Family", "--folder", kContacts, "--store", b});
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), kDone + "3 contacts imported to " + kContacts + '.' + kClickFinish);
    auto got = readStore(b);
    ASSERT_EQ(got.size(), 3u);
    expectSamePerson(got["Ada King"], sent[0]);
    expectSamePerson(got["Bob Stone"], sent[1]);
    EXPECT_EQ(got["Ann Old"].email, "ann@example.org");
    EXPECT_EQ(got.count("Zed Outside"), 0u) << "not a member of the group";

    // The same group again, once in each duplicate mode.
    const struct {
        const char* mode;
        int contacts, deleted; // afterwards
    } modes[] = {
        {"2", 3, 3}, // keep the old ones: the new copies go to Deleted Items
        {"1", 3, 6}, // replace: the old ones go to Deleted Items
        {"0", 6, 6}, // accept: both stay
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        r = run({"from", "--group", "Family", "--folder", kContacts, "--store", b, "--duplicates", m.mode});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        EXPECT_EQ(r.outText(), kDone + "3 contacts imported to " + kContacts + '.' + kClickFinish);
        EXPECT_EQ(countItems(b, kContacts), m.contacts);
        EXPECT_EQ(countItems(b, kDeleted), m.deleted);
        // Only with three contacts is every name unique, so readStore can look people up without
        // hitting its twice check.
        if (m.contacts == 3) {
            // One of each: whichever copy stayed is whole.
            got = readStore(b);
            expectSamePerson(got["Ada King"], sent[0]);
            expectSamePerson(got["Bob Stone"], sent[1]);
        }
    }

    // Without --store and --folder: the wizard's store and the folder it keeps.
    const QString wizardStore = QDir(home.userFolder()).filePath(QStringLiteral("contacts.sqlite"));
    {
        auto session = CreateSession(wizardStore);
        session->LogOn();
        const auto friends = session->CreateFolder(kContacts + QStringLiteral("\\Friends"));
        Settings settings;
        settings.setFileName(QDir(home.userFolder()).filePath(QStringLiteral("config.xml")));
        settings.writeString(kFormPath, QStringLiteral("FolderEntryID"), friends->EntryID());
        settings.writeString(kFormPath, QStringLiteral("FolderStoreID"), friends->StoreID());
    }
    r = run({"from", "--group", "Family"});
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), kDone + "3 contacts imported to " + kContacts + "\\Friends." + kClickFinish);
    EXPECT_EQ(countItems(wizardStore, kContacts + QStringLiteral("\\Friends")), 3);

    // Without a group, every card of the address book, the group card included.
    const QString c = home.path(QStringLiteral("c.sqlite"));
    fillStore(c, {});
    // The pseudo-group takes every card, including group cards, so the four people each arrive
    // exactly once.
    r = run({"from", "--group", "(all contacts)", "--folder", kContacts, "--store", c});
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const auto all = readStore(c);
    for (const char* name : {"Ada King", "Bob Stone", "Ann Old", "Zed Outside"})
        EXPECT_EQ(all.count(name), 1u) << name;
}

// --- Google ------------------------------------------------------------------------------------------

const QString kClientId = QStringLiteral("123-abc.apps.example.com");
// The client values the scripted service checks. kSecret must appear only where the test wrote it.
const QString kSecret = QStringLiteral("client-s3cret");
const QString kEmail = QStringLiteral("jo@example.org");
// Group membership links in the contacts feed start with this address; the group's path follows.
const QString kGroupsFeedLink = QStringLiteral("http://www.google.com/m8/feeds/groups/");
// The tool prints this prefix on standard error before the consent address, and Browser watches
// for it.
const QByteArray kConsentLine = "Open this address in a browser to sign in: ";

// Plays Google for the feed protocol: the consent page (sending the browser back with a code), the
// token endpoint (checking the code and its PKCE verifier), the user information, the group feed, and
// a contacts feed that keeps what is posted to it and lists it again, by group.
class FeedService {
public:
    // The peer runs the handler on its own threads and hands every request to answer().
    FeedService() : m_peer([this](const HttpRequest& r) { return answer(r); }) {}

    QString url(const QString& path) const { return m_peer.url(path); }
    size_t requestCount() const { return m_peer.requestCount(); }
    // Joins the service's own complaints with the peer's, under the lock because the peer's
    // threads add to them.
    QStringList problems() const {
        std::lock_guard lock(m_lock);
        return m_problems + m_peer.problems();
    }
    std::vector<QByteArray> entries() const {
        std::lock_guard lock(m_lock);
        return m_entries;
    }
    QStringList tokensIssued() const {
        std::lock_guard lock(m_lock);
        return m_tokens;
    }
    // The consent page refuses instead of sending a code.
    void refuseConsent() {
        // Stays set for every later consent request on this service.
        std::lock_guard lock(m_lock);
        m_refuse = true;
    }

    // A <Google> section whose every endpoint is on this peer. An empty clientId builds the
    // "missing key" settings.
    QString settings(const QString& protocol = QStringLiteral("feed"),
                     const QString& clientId = kClientId) const {
        return QStringLiteral("<Google><Protocol>%1</Protocol><ClientId>%2</ClientId><ClientSecret>%3"
                              "</ClientSecret><AuthorizationEndpoint>%4</AuthorizationEndpoint>"
                              "<TokenEndpoint>%5</TokenEndpoint><UserInfoEndpoint>%6</UserInfoEndpoint>"
                              "<FeedBase>%7</FeedBase><PeopleBase>%8</PeopleBase></Google>")
            .arg(protocol, clientId, kSecret, url("/o/oauth2/auth"), url("/o/oauth2/token"),
                 url("/oauth2/v1/userinfo"), url("/m8/feeds/"), url("/v1/"));
    }

private:
    // The consent and token endpoints need no token. Every other path needs an "Authorization"
    // value whose part after the first 7 characters ("Bearer ") is a token issued here. Otherwise
    // the request is logged as a problem and answered with 401.
    Reply answer(const HttpRequest& r) {
        const qsizetype q = r.target.indexOf('?');
        const QByteArray path = q < 0 ? r.target : r.target.left(q);
        const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : r.target.mid(q + 1)));
        std::lock_guard lock(m_lock);
        if (r.method == "GET" && path == "/o/oauth2/auth") return consent(query);
        if (r.method == "POST" && path == "/o/oauth2/token") return token(r);
        const bool known =
            m_tokens.contains(QString::fromUtf8(r.header("Authorization").value_or("").mid(7)));
        if (!known) {
            m_problems << QStringLiteral("no valid token on ") + QString::fromUtf8(r.target);
            return Reply::status(401);
        }
        if (r.method == "GET" && path == "/oauth2/v1/userinfo")
            return Reply::status(200).withBody(
                R"({"id": "1077", "email": "jo@example.org", "verified_email": true})", "application/json");
        // The two groups have IDs "6" and "2a". Contacts posted to "Friends" carry a link ending
        // in base/2a.
        if (r.method == "GET" && path == "/m8/feeds/groups/default/full")
            return atom(feed(group("6", "System Group: My Contacts") + group("2a", "Friends")));
        // The group parameter is matched against each kept entry's membership href. With no
        // parameter, every entry is listed.
        if (r.method == "GET" && path == "/m8/feeds/contacts/default/full") {
            const QString link = query.queryItemValue(QStringLiteral("group"), QUrl::FullyDecoded);
            QByteArray listed;
            for (const QByteArray& e : m_entries)
                if (link.isEmpty() || e.contains("href='" + link.toUtf8() + "'")) listed += e;
            return atom(feed(listed));
        }
        if (r.method == "POST" && path == "/m8/feeds/contacts/default/full") return add(r.body);
        // Any other request is recorded so the test's final problems() check catches it.
        m_problems << QStringLiteral("unexpected ") + QString::fromUtf8(r.method + ' ' + r.target);
        return Reply::status(404);
    }

    // Logs a problem when the consent address lacks the client ID, S256, a state or a loopback
    // redirect, but still answers. It redirects back with the state and either a fresh code or
    // access_denied.
    Reply consent(const QUrlQuery& q) {
        const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        const QString state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        if (q.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != kClientId ||
            q.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") ||
            state.isEmpty() || !redirect.startsWith(QLatin1String("http://127.0.0.1:")))
            m_problems << QStringLiteral("consent address: ") + q.toString();
        QUrlQuery back;
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        if (m_refuse) {
            back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        } else {
            // Each code carries a running number. The challenge is kept for token() to check the
            // verifier against.
            m_code = QStringLiteral("code-%1").arg(++m_issued);
            m_challenge = q.queryItemValue(QStringLiteral("code_challenge"));
            back.addQueryItem(QStringLiteral("code"), m_code);
        }
        return Reply::status(302).header("Location", (redirect + u'?' + back.toString()).toUtf8());
    }

    // The code must be the one last issued and unused. The verifier's SHA-256, base64url without
    // padding, must equal the stored challenge, and the client secret must match. Any mismatch
    // logs a problem and returns invalid_grant.
    Reply token(const HttpRequest& r) {
        const QUrlQuery form(QString::fromUtf8(r.body));
        const QByteArray verifier =
            form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        const QByteArray challenge =
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (m_code.isEmpty() || form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) != m_code ||
            challenge != m_challenge.toLatin1() ||
            form.queryItemValue(QStringLiteral("client_secret"), QUrl::FullyDecoded) != kSecret) {
            m_problems << QStringLiteral("token request: ") + QString::fromUtf8(r.body);
            return Reply::status(400).withBody(R"({"error": "invalid_grant"})", "application/json");
        }
        m_code.clear(); // a code is good once
        // The access token shares the number of the code it was exchanged for, and the refresh
        // token is numbered the same way.
        m_tokens << QStringLiteral("ya29.token-%1").arg(m_issued);
        return Reply::status(200).withBody(
            QJsonDocument(QJsonObject{{"access_token", m_tokens.last()},
                                      {"refresh_token", QStringLiteral("1//refresh-%1").arg(m_issued)},
                                      {"expires_in", 3599},
                                      {"token_type", "Bearer"}})
                .toJson(),
            "application/json");
    }

    // A posted body must parse with namespaces and have an entry root, or it is refused with 400.
    // A given name of "Refused" gets 403 and is not kept. Otherwise the entry is kept and echoed
    // with 201.
    Reply add(const QByteArray& body) {
        QDomDocument doc;
        if (!doc.setContent(body, true) || doc.documentElement().localName() != QLatin1String("entry")) {
            m_problems << QStringLiteral("posted entry is not an Atom entry: ") + QString::fromUtf8(body);
            return Reply::status(400);
        }
        if (body.contains("<gd:givenName>Refused</gd:givenName>")) return Reply::status(403);
        // The posted entry as the feed lists it: with the ID the service gives it.
        QByteArray entry = body.mid(body.indexOf("<entry"));
        // Every <id> element in the entry is rewritten to a service ID numbered by its position:
        // the first kept entry is c1.
        static const QRegularExpression id(QStringLiteral("<id>[^<]*</id>"));
        const QString stored = QString::fromUtf8(entry).replace(
            id, QStringLiteral("<id>http://www.google.com/m8/feeds/contacts/jo%40example.org/base/c%1</id>")
                    .arg(m_entries.size() + 1));
        m_entries.push_back(stored.toUtf8());
        return atom(m_entries.back(), 201);
    }

    // The title comes back as the group's name, which "groups" prints.
    static QByteArray group(const QByteArray& id, const QByteArray& title) {
        return "<entry><id>http://www.google.com/m8/feeds/groups/jo%40example.org/base/" + id +
               "</id><title>" + title + "</title></entry>";
    }
    // The feed declares the gd and gContact prefixes, so entries kept from posts still parse
    // inside it.
    static QByteArray feed(const QByteArray& entries) {
        return "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
               "xmlns:gd='http://schemas.google.com/g/2005' "
               "xmlns:gContact='http://schemas.google.com/contact/2008'><id>jo@example.org</id>" +
               entries + "</feed>";
    }
    static Reply atom(const QByteArray& body, int status = 200) {
        return Reply::status(status).withBody(body, "application/atom+xml; charset=UTF-8");
    }

    mutable std::mutex m_lock; // guards the members below, which the peer's threads use
    QStringList m_problems;
    std::vector<QByteArray> m_entries;
    QStringList m_tokens;
    QString m_code, m_challenge;
    int m_issued = 0;
    bool m_refuse = false;
    ScriptedHttpPeer m_peer; // last: stopped first, before the members its handler uses
};

// The user's browser: opens the consent address the tool prints and follows the service's answer to
// the tool's callback; keeps the page the callback showed.
struct Browser {
    // visits counts consent lines seen, page is the last callback page, and failures collects
    // anything that went wrong.
    int visits = 0;
    QByteArray page;
    QStringList failures;

    // Called for each line of the tool's standard error, and ignores all but the consent line. The
    // service's answer must be the 302 itself with a loopback Location, which is then fetched so
    // the tool's local callback receives the code or error.
    void operator()(const QByteArray& line) {
        if (!line.startsWith(kConsentLine)) return;
        ++visits;
        try {
            WebClient web;
            web.SetTimeout(30);
            const WebResponse consent = web.Get(QUrl::fromEncoded(line.mid(kConsentLine.size())), {});
            const QUrl callback = QUrl::fromEncoded(consent.header("Location"));
            if (consent.Status != 302 || callback.host() != QLatin1String("127.0.0.1")) {
                failures << QStringLiteral("consent answered %1, to %2")
                                .arg(consent.Status)
                                .arg(callback.toString());
                return;
            }
            page = web.Get(callback, {}).Body;
        } catch (const Error& e) {
            failures << e.message();
        }
    }
};

class CloudToolGoogle : public ::testing::Test {
protected:
    // The long timeout covers waiting for the browser. Without a browser, nobody follows the
    // consent address.
    ToolRun run(const QStringList& args, Browser* browser = nullptr) {
        ToolOptions options;
        options.environment = home.environment();
        options.timeoutMs = 90000;
        if (browser) options.onErrorLine = [browser](const QByteArray& line) { (*browser)(line); };
        return test::runTool(Tool::MrbyCloud, args, options);
    }

    TemporaryHome home;
    FeedService google;
};

// Each run of the tool signs in through the browser, and the consent service counts every visit.
TEST_F(CloudToolGoogle, SignInGroupsAndAStoreToFeedToStoreRoundTrip) {
    writeConfig(home, google.settings());
    const QString config = QDir(home.userFolder()).filePath(QStringLiteral("config.xml"));

    Browser browser;
    ToolRun r = run({"google", "signin"}, &browser);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), kEmail + '\n');
    EXPECT_EQ(browser.visits, 1);
    EXPECT_EQ(browser.failures, QStringList());
    EXPECT_TRUE(browser.page.contains("succesfully authorized")) << browser.page.toStdString();
    // The account is kept; the tokens and the client secret are not written anywhere the tool keeps.
    const QByteArray stored = readFile(config);
    EXPECT_TRUE(stored.contains("<UserEmail>jo@example.org</UserEmail>")) << stored.toStdString();
    for (const QString& token : google.tokensIssued()) {
        EXPECT_FALSE(stored.contains(token.toUtf8()));
        EXPECT_FALSE(r.err.contains(token.toUtf8()));
    }
    EXPECT_FALSE(stored.contains("refresh-"));
    EXPECT_EQ(stored.count(kSecret.toUtf8()), 1) << "only where the user put it";

    r = run({"google", "groups"}, &browser);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), "System Group: My Contacts\nFriends\n");

    // The apostrophe and angle brackets must survive the trip through Atom XML. "Refused Person"
    // has the given name the service rejects with 403.
    const std::vector<Person> sent = {
        {"Ada King", "Ada", "King", "ada@example.org", "+44 20 7946 0001", "Analytical & Co",
         QDate(1990, 5, 17)},
        {"Bob O'Neil", "Bob", "O'Neil", "bob<1>@example.com", "+1 555 0100", "", {}},
        {"Team list", "", "", "", "", "", {}, "IPM.DistList"},
        {"Refused Person", "Refused", "Person", "", "", "", {}}, // the service answers 403
    };
    const QString a = home.path(QStringLiteral("a.sqlite"));
    fillStore(a, sent);
    r = run({"google", "to", "--group", "Friends", "--folder", kContacts, "--store", a}, &browser);
    // Done, but not everything arrived: the refused contact is named and not counted.
    EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString();
    EXPECT_EQ(r.outText(),
              kDone + "3 contacts exported to Friends.\n1 contact was refused by Google." + kClickFinish);
    EXPECT_TRUE(r.errText().contains("\"Refused Person\" was refused by Google: 403"))
        << r.errText().toStdString();
    // Two contacts kept by the service, each a member of the chosen group.
    const auto entries = google.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const QByteArray& e : entries)
        EXPECT_TRUE(e.contains("href='" + kGroupsFeedLink.toUtf8() + "jo@example.org/base/2a'"))
            << e.toStdString();

    const QString b = home.path(QStringLiteral("b.sqlite"));
    fillStore(b, {});
    r = run({"google", "from", "--group", "Friends", "--folder", "//Personal Folders/Contacts", "--store", b},
            &browser);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), kDone + "2 contacts imported to " + kContacts + '.' + kClickFinish);
    auto got = readStore(b);
    ASSERT_EQ(got.size(), 2u);
    expectSamePerson(got["Ada King"], sent[0]);
    expectSamePerson(got["Bob O'Neil"], sent[1]);

    // The first group is the default; nobody is in it here.
    r = run({"google", "from", "--folder", kContacts, "--store", b}, &browser);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(r.outText(), kDone + "0 contacts imported to " + kContacts + '.' + kClickFinish);
    // signin, groups, to and two "from" runs each visit the consent page once.
    EXPECT_EQ(browser.visits, 5) << "every run signs in anew: no token is kept between runs";
    EXPECT_EQ(google.problems(), QStringList());
}

// Each row must fail before any contact is read. Missing client settings must end before any
// request leaves the tool.
TEST_F(CloudToolGoogle, RunsThatEndWithoutASignIn) {
    const struct {
        const char* name;
        QString settings;
        QStringList args;
        bool browser, refuse;
        int status;
        const char* message;
    } rows[] = {
        // No request may go out before the missing client is named, whichever protocol.
        {"no client, people",
         google.settings("people", QString()),
         {"google", "signin"},
         true,
         false,
         1,
         "Missing application key"},
        {"no client, feed",
         google.settings("feed", QString()),
         {"google", "groups"},
         true,
         false,
         1,
         "Missing application key"},
        {"consent refused", google.settings(), {"google", "signin"}, true, true, 1, "access_denied"},
        {"nobody answers",
         google.settings(),
         {"--timeout", "1", "google", "signin"},
         false,
         false,
         1,
         "No answer from the browser within 1 seconds"},
        {"bad timeout",
         google.settings(),
         {"--timeout", "soon", "google", "signin"},
         false,
         false,
         2,
         "--timeout takes a number of seconds"},
        {"unknown provider",
         google.settings(),
         {"yahoo", "signin"},
         false,
         false,
         2,
         "unknown provider yahoo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rewrites the config, so rows do not inherit each other's settings.
        writeConfig(home, row.settings);
        if (row.refuse) google.refuseConsent();
        // The request count is taken before the run so a "missing key" row can prove nothing was
        // sent.
        const size_t before = google.requestCount();
        Browser browser;
        const ToolRun r = run(row.args, row.browser ? &browser : nullptr);
        EXPECT_EQ(r.exitCode, row.status) << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(QLatin1String(row.message))) << r.errText().toStdString();
        EXPECT_TRUE(r.outText().isEmpty()) << r.outText().toStdString();
        if (QByteArray(row.message) == "Missing application key") {
            EXPECT_EQ(google.requestCount(), before);
            EXPECT_FALSE(r.err.contains(kConsentLine));
        }
        // The refused sign-in must still show the browser a failure page from the tool's callback.
        if (row.refuse) {
            EXPECT_TRUE(browser.page.contains("Authorization failed")) << browser.page.toStdString();
        }
    }
    // No row may have sent the service anything it did not expect.
    EXPECT_EQ(google.problems(), QStringList());
}

} // namespace
} // namespace mrby
