// The CardDAV client against scripted loopback servers: the answers no real server gives on demand
// (orderly closes, interim answers, redirects to the well-known place, odd multi-status texts, refused
// MKCOLs, the iCloud sign-in service) and what must never leave the client (credentials, cookies).

#include "CardDAVTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace mrby;
using namespace mrby::test;
using namespace davtest;

namespace {

// A 404 on the given base makes the client try the well-known path on the same host and follow its
// 301. The base URL then stays at the well-known URL, not the redirect target. The "/dav" base is
// requested as "/dav/", and the principal href with a space comes back percent-encoded.
TEST(CardDAVDiscovery, NotFoundThenWellKnownRedirectFindsPrincipal) {
    ScriptedHttpPeer peer;
    // Each Step fixes method, path, headers and exact body. Any request that does not match is
    // recorded in problems(), which must stay empty.
    peer.expect(Step("PROPFIND", "/dav/")
                    .header("Depth", "0")
                    .header("Content-Type", "application/xml; charset=\"utf-8\"")
                    .body(kPrincipalBody)
                    .reply(Reply::status(404)))
        .expect(Step("PROPFIND", "/.well-known/carddav/")
                    .body(kPrincipalBody)
                    .reply(Reply::status(301).header("Location", "/ctx/")))
        .expect(Step("PROPFIND", "/ctx/")
                    .body(kPrincipalBody)
                    .reply(Reply::multistatus(PrincipalAnswer("/ctx/my user/"))));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/dav"));
    EXPECT_EQ(book.UserPrincipalURL(), peer.url("/ctx/my%20user/"));
    EXPECT_EQ(book.BaseURL(), peer.url("/.well-known/carddav/"));
    EXPECT_EQ(peer.problems(), QStringList());
}

// An unauthenticated principal sends the client once to the well-known path. A second such answer
// there ends in the error instead of further tries.
TEST(CardDAVDiscovery, UnauthenticatedTwiceIsAnError) {
    const QByteArray unauthenticated =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/"
        "</d:href><d:propstat><d:prop><d:current-user-principal><d:unauthenticated/>"
        "</d:current-user-principal></d:prop></d:propstat></d:response></d:multistatus>";
    ScriptedHttpPeer peer;
    peer.expect(Step("PROPFIND", "/a/").reply(Reply::multistatus(unauthenticated)))
        .expect(Step("PROPFIND", "/.well-known/carddav/").reply(Reply::multistatus(unauthenticated)));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/a/"));
    ExpectError([&] { book.UserPrincipalURL(); }, "Unauthenticated");
    EXPECT_EQ(peer.problems(), QStringList());
}

TEST(CardDAVDiscovery, InterimAnswerUndeclaredPrefixAndAbsoluteHrefs) {
    // The principal answer comes after a 102 and carries an attribute with an undeclared prefix; the
    // home set is absolute already and has a space.
    const QByteArray principal =
        "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response c:dt=\"x\"><href>/</href>"
        "<propstat><prop><current-user-principal><href>http://127.0.0.1:1/p/</href>"
        "</current-user-principal></prop></propstat></response></multistatus>";
    ScriptedHttpPeer peer;
    // withInterim(102) sends a 102 before the real answer, which the client must skip. The "c:"
    // prefix on the response attribute is never declared.
    peer.expect(Step("PROPFIND", "/").reply(Reply::multistatus(principal).withInterim(102)));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/"));
    // An absolute href is kept as it is, not joined with the peer's host.
    EXPECT_EQ(book.UserPrincipalURL(), "http://127.0.0.1:1/p/");

    // A new base URL makes the same book discover again, now against the second peer. The home set
    // there is absolute on another host; it is kept, with only the space encoded.
    ScriptedHttpPeer second;
    second.expect(Step("PROPFIND", "/").reply(Reply::multistatus(PrincipalAnswer("/p/"))))
        .expect(Step("PROPFIND", "/p/")
                    .header("Depth", "0")
                    .body(kHomeSetBody)
                    .reply(Reply::multistatus(HomeSetAnswer("https://elsewhere.example/home set/"))));
    book.SetBaseURL(second.url("/"));
    EXPECT_EQ(book.AddressbookHomeSetURL(), "https://elsewhere.example/home%20set/");
    EXPECT_EQ(peer.problems(), QStringList());
    EXPECT_EQ(second.problems(), QStringList());
}

// An empty multi-status for the home-set query means no home set, which is an error rather than an
// empty URL.
TEST(CardDAVDiscovery, HomeSetMissingIsAnError) {
    ScriptedHttpPeer peer;
    peer.expect(Step("PROPFIND", "/").reply(Reply::multistatus(PrincipalAnswer("/p/"))))
        .expect(Step("PROPFIND", "/p/").reply(Reply::multistatus("<multistatus xmlns=\"DAV:\"/>")));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/"));
    ExpectError([&] { book.AddressbookHomeSetURL(); }, "Address book home set not found");
}

// Every guarded request ends quietly on an orderly close, without changing what it would change.
TEST(CardDAVRequests, OrderlyCloseEndsGuardedRequestsWithoutEffect) {
    // Every request, whatever it asks, gets an orderly close.
    ScriptedHttpPeer peer([](const HttpRequest&) { return Reply::orderlyClose(); });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/book/"));
    // A contact marked for the next multiget shows that the failed reads leave the list alone.
    // Afterwards it is still the only contact and the same pointer.
    TCDContact* kept = book.NewContact();
    kept->SetHRef(QStringLiteral("/book/kept.vcf"));
    kept->SetGetOnNextMultiget(true);

    // Guarded reads give empty values on an orderly close rather than throwing.
    EXPECT_EQ(book.UserPrincipalURL(), "");
    EXPECT_EQ(book.BaseURL(), peer.url("/book/")) << "no fallback after an orderly close";
    EXPECT_EQ(book.AddressbookDisplayName(), "");
    EXPECT_FALSE(book.BaseURLIsAddressbook());
    EXPECT_NO_THROW(book.LoadAllContacts());
    EXPECT_NO_THROW(book.LoadContactsETags());
    EXPECT_NO_THROW(book.MultiGet());
    // A lookup by id gives nullptr and adds nothing.
    EXPECT_EQ(book.LoadContactById(QStringLiteral("nobody")), nullptr);
    ASSERT_EQ(book.ContactCount(), 1);
    EXPECT_EQ(book.GetContact(0), kept);
    // Writing is not guarded: an orderly close is an error there.
    EXPECT_THROW(book.RenameAddressbook(QStringLiteral("x")), Error);
}

// Malformed and empty answers, errors of the server and of the network: each a clear error, the list
// unchanged, nothing hanging.
TEST(CardDAVRequests, BadAnswersAndNetworkFaults) {
    // contactsAfter is the count after loading. One contact is added before each load, so 1 means
    // the list was left alone and 0 means the empty multi-status replaced it.
    struct Case {
        const char* name;
        Reply reply;
        const char* error; // empty: no error
        int contactsAfter;
    };
    // The "cut answer" sends 6 body bytes against a Content-Length of 100. Only the error type is
    // checked for it, not the text.
    const Case cases[] = {
        {"malformed XML", Reply::multistatus("<multistatus xmlns=\"DAV:\"><response>"), "not well-formed XML",
         1},
        {"empty multi-status", Reply::multistatus("<multistatus xmlns=\"DAV:\"/>"), "", 0},
        {"server error", Reply::status(500), "HTTP/1.1 500 Internal Server Error", 1},
        {"status line kept", Reply::raw("HTTP/1.1 503 Try Later Please\r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 503 Try Later Please", 1},
        {"cut answer", Reply::raw("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100\r\n\r\n<multi"), "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer;
        peer.expect(Step("REPORT", "/book/").header("Depth", "1").body(kLoadAllBody).reply(c.reply));
        TCDAddressbook book;
        // The base URL lacks its closing slash, yet the REPORT goes to "/book/" and BaseURL reads
        // back with the slash.
        book.SetBaseURL(peer.url("/book"));
        book.NewContact();
        if (std::string(c.name) == "cut answer")
            EXPECT_THROW(book.LoadAllContacts(), Error);
        else if (*c.error)
            ExpectError([&] { book.LoadAllContacts(); }, c.error);
        else
            EXPECT_NO_THROW(book.LoadAllContacts());
        EXPECT_EQ(book.ContactCount(), c.contactsAfter);
        EXPECT_EQ(book.BaseURL(), peer.url("/book/")) << "the closing \"/\" is kept";
        EXPECT_EQ(peer.problems(), QStringList());
    }

    TCDAddressbook book;
    // Nothing listens on a fresh free port, and the connection error names the host.
    book.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort()));
    ExpectError([&] { book.LoadAllContacts(); }, "127.0.0.1");

    // The reply is held back 4000 against read timeouts of 1000, so the read must time out first.
    ScriptedHttpPeer silent([](const HttpRequest&) { return Reply::status(207).after(4000); });
    book.SetBaseURL(silent.url("/"));
    book.SetReadTimeouts(1000, 1000);
    EXPECT_THROW(book.LoadAllContacts(), ReadTimeoutError);

    // A base URL of blanks counts as empty.
    book.SetBaseURL(QStringLiteral("  "));
    ExpectError([&] { book.LoadAllContacts(); }, "Base URL can not be empty");
}

// The collection itself and a collection without the addressbook type are skipped, so the "9" CTag
// never shows. A book without a display name is named after its last path segment ("work"). An
// absolute href on another host is kept. A book without a CTag gets an empty string, keeping both
// lists aligned.
TEST(CardDAVAddressbooks, ListingSkipsOtherCollectionsAndKeepsCTagsAligned) {
    const QByteArray listing =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
        "xmlns:card=\"urn:ietf:params:xml:ns:carddav\" "
        "xmlns:cs=\"http://calendarserver.org/ns/\">"
        "<d:response><d:href>/home/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></"
        "d:resourcetype>"
        "</d:prop></d:propstat></d:response>"
        "<d:response><d:href>/home/work/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/"
        "><card:addressbook/>"
        "</d:resourcetype><cs:getctag>7</cs:getctag></d:prop><d:status>HTTP/1.1 200 "
        "OK</d:status></d:propstat>"
        "</d:response>"
        "<d:response><d:href>http://other.example/b/</d:href><d:propstat><d:prop><d:displayname>Family</"
        "d:displayname>"
        "<d:resourcetype><card:addressbook/></d:resourcetype></d:prop></d:propstat></d:response>"
        "<d:response><d:href>/home/cal/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></"
        "d:resourcetype>"
        "<cs:getctag>9</cs:getctag></d:prop></d:propstat></d:response></d:multistatus>";
    // The handler routes by request body and Depth header. Any other request gets 400, which would
    // surface as an error.
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        if (r.body.contains("current-user-principal")) return Reply::multistatus(PrincipalAnswer("/p/"));
        if (r.body.contains("addressbook-home-set")) return Reply::multistatus(HomeSetAnswer("/home/"));
        if (r.header("Depth") == "1") return Reply::multistatus(listing);
        return Reply::status(400);
    });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/"));
    // Listing twice must replace the lists, not append to them.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(book.GetAddressbooks(), QStringList({QStringLiteral("work=") + peer.url("/home/work/"),
                                                       QStringLiteral("Family=http://other.example/b/")}));
        EXPECT_EQ(book.AddressbooksCTags(), QStringList({QStringLiteral("7"), QString()}));
    }
    EXPECT_EQ(peer.problems(), QStringList());
}

// The first propstat is a 404 with empty properties; the second holds "42" and "B". Both reads
// still return empty, so only the first propstat counts. The steps are a resource-type check, then
// one PROPFIND each for the CTag and the display name.
TEST(CardDAVAddressbooks, CTagAndDisplayNameReadOnlyTheFirstPropstat) {
    const QByteArray isBook =
        "<multistatus xmlns=\"DAV:\"><response><href>/b/</href><propstat><prop><resourcetype>"
        "<addressbook xmlns=\"urn:ietf:params:xml:ns:carddav\"/></resourcetype></prop>"
        "</propstat></response></multistatus>";
    const QByteArray twoPropstats =
        "<multistatus xmlns=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><response><href>/b/</href>"
        "<propstat><prop><cs:getctag/><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
        "<propstat><prop><cs:getctag>42</cs:getctag><displayname>B</displayname></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    ScriptedHttpPeer peer;
    peer.expect(Step("PROPFIND", "/b/").header("Depth", "0").reply(Reply::multistatus(isBook)))
        .expect(Step("PROPFIND", "/b/")
                    .header("Content-Type", "application/xml; charset=utf-8")
                    .reply(Reply::multistatus(twoPropstats)))
        .expect(Step("PROPFIND", "/b/").reply(Reply::multistatus(twoPropstats)));
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/b/"));
    EXPECT_EQ(book.GetAddressbookCTag(), "");
    EXPECT_EQ(book.AddressbookDisplayName(), "");
    EXPECT_EQ(peer.problems(), QStringList());

    // A 404 on the type check is reported as the URL not being an address book.
    ScriptedHttpPeer notBook;
    notBook.expect(Step("PROPFIND", "/x").reply(Reply::status(404)));
    book.SetBaseURL(notBook.url("/x"));
    ExpectError([&] { book.GetAddressbookCTag(); }, "URL is not addressbook");
}

// A MKCOL carrying the display name is refused with 403. The client retries under a new target
// without the name, then sets the name with a PROPPATCH.
TEST(CardDAVAddressbooks, MkcolRefusedWithNameIsRetriedWithoutAndNamedAfterwards) {
    const QString name = QStringLiteral("Team & <Co>");
    std::vector<QByteArray> mkcols;
    QByteArray proppatch;
    ScriptedHttpPeer peer([&](const HttpRequest& r) {
        if (r.body.contains("current-user-principal")) return Reply::multistatus(PrincipalAnswer("/p/"));
        if (r.body.contains("addressbook-home-set")) return Reply::multistatus(HomeSetAnswer("/home/"));
        if (r.method == "MKCOL") {
            mkcols.push_back(r.target);
            // The name goes into the MKCOL body inside CDATA, so the named attempt is recognised
            // by that exact text.
            return r.body.contains("<![CDATA[Team & <Co>]]>") ? Reply::status(403) : Reply::status(201);
        }
        // A PROPFIND without a Depth header gets an empty display name, so the name must come from
        // the PROPPATCH.
        if (r.method == "PROPFIND" && !r.hasHeader("Depth"))
            return Reply::multistatus(
                "<multistatus xmlns=\"DAV:\"><response><href>" + r.target +
                "</href><propstat><prop><displayname/></prop></propstat></response></multistatus>");
        if (r.method == "PROPPATCH") {
            proppatch = r.body;
            return Reply::multistatus("<multistatus xmlns=\"DAV:\"/>");
        }
        if (r.method == "DELETE") return Reply::status(404);
        return Reply::status(400);
    });
    TCDAddressbook book;
    book.SetBaseURL(peer.url("/"));
    book.CreateAddressbook(name);
    ASSERT_EQ(mkcols.size(), 2u);
    EXPECT_NE(mkcols[0], mkcols[1]) << "each attempt has its own GUID";
    EXPECT_TRUE(mkcols[1].startsWith("/home/") && mkcols[1].endsWith('/'));
    const QString url = peer.url(QString::fromUtf8(mkcols[1]));
    EXPECT_EQ(book.Addressbooks(), QStringList(name + u'=' + url));
    // A book just created has no CTag yet, so its entry is an empty string.
    EXPECT_EQ(book.AddressbooksCTags(), QStringList(QString()));
    QDomDocument doc;
    // A namespace-aware parse finds displayname in the DAV: namespace. Its text must equal the
    // name with '&' and '<' intact.
    ASSERT_TRUE(doc.setContent(proppatch, true)) << proppatch.toStdString();
    EXPECT_EQ(doc.documentElement()
                  .elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("displayname"))
                  .item(0)
                  .toElement()
                  .text(),
              name);

    // Deleting: the server answers 404; the line goes all the same and the status line is raised.
    book.SetBaseURL(url);
    ExpectError([&] { book.DeleteAddressbook(); }, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(book.Addressbooks(), QStringList());
    EXPECT_EQ(book.AddressbooksCTags(), QStringList());
    EXPECT_EQ(peer.problems(), QStringList());
}

// A username of blanks counts as unset, so not a single request reaches the peer.
TEST(CardDAViCloud, BlankCredentialsSendNothing) {
    ScriptedHttpPeer peer;
    TCDAddressbook book;
    book.iCloudContactsRoot = peer.url("/");
    book.SetUserName(QStringLiteral("   "));
    book.SetPassword(QStringLiteral("pw"));
    ExpectError([&] { book.GetiCloudAddressbookURL(); }, "Credentials not set");
    EXPECT_EQ(peer.requestCount(), 0u);
}

// The Authorization header is required on the very first request, without waiting for a 401. The
// home set href "/123/carddavhome" lacks a closing slash, and the base URL becomes
// "/123/carddavhome/card/".
TEST(CardDAViCloud, AddressbookFoundWithBasicFromTheFirstRequest) {
    const QByteArray basic = "Basic " + QByteArray("me@example.com:app-pw").toBase64();
    ScriptedHttpPeer peer;
    peer.expect(Step("PROPFIND", "/")
                    .header("Authorization", basic)
                    .reply(Reply::multistatus(PrincipalAnswer("/123/principal/"))))
        .expect(Step("PROPFIND", "/123/principal/")
                    .header("Authorization", basic)
                    .reply(Reply::multistatus(HomeSetAnswer("/123/carddavhome"))));
    TCDAddressbook book;
    book.iCloudContactsRoot = peer.url("/");
    book.SetUserName(QStringLiteral("me@example.com"));
    book.SetPassword(QStringLiteral("app-pw"));
    book.GetiCloudAddressbookURL();
    EXPECT_EQ(book.BaseURL(), peer.url("/123/carddavhome/card/"));
    EXPECT_EQ(peer.problems(), QStringList());
}

// The sign-in: a JSON body any password survives, the two cookies kept only when both came, and sent
// on only to hosts of the service; credentials never follow a link or a redirect to another host; the
// traffic log holds none of these secrets.
TEST(CardDAViCloud, SignInCookiesAndCredentialsStayWithTheirHosts) {
    // The quote, backslash and accented letter check that the password is escaped correctly in the
    // JSON sign-in body.
    const QString password = QStringLiteral("pa\"ss\\word\u00e9");
    // These counters and flags are shared between the test body and the peers' handlers.
    std::atomic<int> signIns{0};
    std::atomic<bool> giveCookies{false};
    Problems problems;
    // This peer stands for any foreign host and records every cookie or credential it receives.
    ScriptedHttpPeer elsewhere([&](const HttpRequest& r) {
        if (r.hasHeader("Cookie")) problems.add(QStringLiteral("cookie sent to another host"));
        if (r.hasHeader("Authorization")) problems.add(QStringLiteral("credentials sent to another host"));
        return Reply::status(200).withBody("OTHER", "image/png");
    });
    const QByteArray elsewhereRoot = "http://localhost:" + QByteArray::number(elsewhere.port());
    ScriptedHttpPeer service([&](const HttpRequest& r) {
        if (r.method == "POST") {
            ++signIns;
            const QUrl url(QString::fromUtf8(r.target));
            const QUrlQuery q(url);
            // The sign-in must carry clientBuildNumber 135 and a 36-character clientId.
            if (url.path() != u"/setup/ws/1/login" ||
                q.queryItemValue(QStringLiteral("clientBuildNumber")) != u"135" ||
                q.queryItemValue(QStringLiteral("clientId")).size() != 36)
                problems.add(QStringLiteral("sign-in target ") + url.toString());
            if (r.header("Origin") != "https://www.icloud.com") problems.add(QStringLiteral("no Origin"));
            if (r.hasHeader("Authorization"))
                problems.add(QStringLiteral("Basic credentials sent with the sign-in"));
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            if (o.value(u"apple_id").toString() != u"me@example.com" ||
                o.value(u"password").toString() != password ||
                o.value(u"extended_login") != QJsonValue(false))
                problems.add(QStringLiteral("sign-in body ") + QString::fromUtf8(r.body));
            // Without giveCookies the answer sets no cookies, so nothing is kept and the next
            // photo signs in again.
            Reply reply = Reply::status(200).withBody("{}");
            if (giveCookies)
                reply = std::move(reply)
                            .header("Set-Cookie", "X-APPLE-WEBAUTH-TOKEN=\"tok-secret\"; Path=/")
                            .header("Set-Cookie", "X-APPLE-WEBAUTH-USER=\"usr-secret\"; Path=/");
            return reply;
        }
        // Once both cookies are known, a photo request to the service must carry both, joined by
        // "; ". Before that it must carry none.
        if (r.target == "/photo/a") {
            const QByteArray expected =
                giveCookies ? "X-APPLE-WEBAUTH-TOKEN=\"tok-secret\"; X-APPLE-WEBAUTH-USER=\"usr-secret\""
                            : "";
            if (r.header("Cookie").value_or("") != expected)
                problems.add(QStringLiteral("cookie to the service: ") +
                             QString::fromUtf8(r.header("Cookie").value_or("none")));
            return Reply::status(200).withBody("JPEGDATA", "image/jpeg");
        }
        if (r.target == "/redirect") return Reply::status(302).header("Location", elsewhereRoot + "/moved");
        return Reply::status(404);
    });
    QTemporaryDir dir;
    TCDAddressbook book;
    book.SetLogFileName(dir.filePath(QStringLiteral("traffic.log")));
    // Hosts matching iCloudServiceDomain count as the service. The setup host is the service
    // peer's root, so the sign-in POST goes there.
    book.iCloudServiceDomain = QStringLiteral("127.0.0.1");
    book.iCloudSetupHost = service.url(QString());
    book.SetBaseURL(service.url("/123/carddavhome/card/"));
    book.SetUserName(QStringLiteral("me@example.com"));
    book.SetPassword(password);
    // Preemptive Basic puts Authorization on requests up front. Links and redirects to the foreign
    // host would therefore show any credential leak.
    book.HTTP().Settings().PreemptiveBasic = true;
    // The helper builds a contact whose vCard PHOTO is a URI. Photo() then fetches that URI, and
    // an empty array stands for a missing photo.
    auto photoOf = [&](const QString& url) {
        TCDContact* c = book.NewContact();
        c->SetvCard(QStringLiteral(
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:x\r\nFN:X\r\nPHOTO;VALUE=uri:%1\r\nEND:VCARD\r\n")
                        .arg(url));
        EXPECT_NE(c->Photo(), nullptr);
        return c->Photo() ? c->Photo()->Data() : QByteArray();
    };

    EXPECT_EQ(photoOf(service.url("/photo/a")), "JPEGDATA");
    EXPECT_EQ(signIns.load(), 1);
    EXPECT_EQ(book.iCloudWebAuthToken(), "") << "nothing kept from an answer without the cookies";

    giveCookies = true;
    EXPECT_EQ(photoOf(service.url("/photo/a")), "JPEGDATA");
    EXPECT_EQ(signIns.load(), 2) << "the sign-in is tried again";
    EXPECT_EQ(book.iCloudWebAuthToken(), "tok-secret");
    EXPECT_EQ(book.iCloudWebAuthUser(), "usr-secret");

    // A photo on the foreign host must arrive without cookies or credentials. The redirect below
    // must drop them as well.
    EXPECT_EQ(photoOf(QString::fromUtf8(elsewhereRoot) + QStringLiteral("/p.png")), "OTHER");
    QString type;
    EXPECT_EQ(book.DownloadObject(service.url("/redirect"), type), "OTHER");
    EXPECT_EQ(signIns.load(), 2) << "both cookies known: no further sign-in";
    // Two requests reach the foreign host: the photo and the followed redirect.
    EXPECT_EQ(elsewhere.requestCount(), 2u);
    EXPECT_EQ(problems.all(), QStringList());

    book.SetLogFileName(QString());
    QFile log(dir.filePath(QStringLiteral("traffic.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The Authorization value is logged masked. The request line itself still appears.
    EXPECT_TRUE(text.contains("Authorization: ***")) << text.left(3000).toStdString();
    EXPECT_TRUE(text.contains("GET /photo/a"));
    // The secrets include the password as escaped in JSON and the Base64 user:password pair of the
    // Basic header.
    for (const QByteArray& secret :
         {QByteArray("tok-secret"), QByteArray("usr-secret"), password.toUtf8(), QByteArray("pa\\\"ss"),
          ("me@example.com:" + password.toUtf8()).toBase64()})
        EXPECT_FALSE(text.contains(secret)) << "the log holds " << secret.toStdString();
}

} // namespace
