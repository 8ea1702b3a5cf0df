// The Google sign-in against scripted loopback peers that play the authorization, token and user-info
// endpoints; the test plays the browser by following the consent address to the callback.

#include "cloud/GoogleFeedClient.h"
#include "cloud/GoogleSignIn.h"
#include "cloud/PeopleContacts.h"
#include "cloud/WebClient.h"
#include "support/ScriptedHttpPeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace mrby;
using mrby::test::HttpRequest;
using mrby::test::Reply;
using mrby::test::ScriptedHttpPeer;
using mrby::test::Step;

namespace {

// The callback listener's reply bodies are compared byte for byte, so these must match exactly.
const QByteArray kSuccessPage =
    "<BODY><HTML>Application succesfully authorized. You can close this browser window</HTML></BODY>";
const QByteArray kFailurePage = "<BODY><HTML>Authorization failed</HTML></BODY>";
// This is the User-Agent the token and user-info requests must carry.
const QByteArray kAgent = "Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101";
const QString kClientId = QStringLiteral("123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example.com");
// The secret holds "&", "=" and "+", which must be percent-encoded in a form body. The checks look
// for the encoded form in the token request, and for its absence in the consent address and in
// errors.
const QString kSecret = QStringLiteral("s3cret-&=+value");

// The sign-in queues its events to the owner's thread; they are seen only through an event loop.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "test_cloud";
    static char* argv[] = {name, nullptr};
    // QCoreApplication keeps references to argc and argv, so both are static to outlive it.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv); // lives for the whole test program
}

// Spins the event loop in slices of up to 20 ms until done() holds or ms pass. It then asks done()
// once more, so a condition met in the last slice still counts.
template <typename F> bool ProcessEventsUntil(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Percent-encodes all but unreserved characters, e.g. "4/0Ab_code" becomes "4%2F0Ab_code", the
// encoding the checks below expect in queries and form bodies.
QByteArray Form(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

// Plays Google's authorization endpoint: checks the consent address and sends the browser back to
// the callback with a query made from the consent request's own.
class ConsentPage {
public:
    using CallbackQuery = std::function<QByteArray(const QUrlQuery& consent)>;

    // The peer's handler calls Answer on this object. The lock in Answer and in the getters lets
    // the test read the consent query and the problems while the peer serves requests.
    explicit ConsentPage(CallbackQuery query)
        : FQuery(std::move(query)), FPeer([this](const HttpRequest& r) { return Answer(r); }) {}

    QString url() const { return FPeer.url("/o/oauth2/auth"); }
    QStringList problems() const {
        std::lock_guard lock(FLock);
        return FProblems + FPeer.problems();
    }
    QUrlQuery consent() const {
        std::lock_guard lock(FLock);
        return FConsent;
    }
    size_t requests() const { return FPeer.requestCount(); }

private:
    // Records the query, collects each mismatch in FProblems instead of failing, then answers 302
    // to the redirect_uri. The query appended to it comes from FQuery, so a row can echo the state
    // or leave out the code.
    Reply Answer(const HttpRequest& r) {
        const QUrl url(QString::fromLatin1(r.target));
        const QUrlQuery q(url.query());
        std::lock_guard lock(FLock);
        FConsent = q;
        const auto expect = [&](bool ok, const QString& what) {
            if (!ok) FProblems << what + QStringLiteral(" in ") + QString::fromLatin1(r.target);
        };
        expect(r.method == "GET" && url.path() == "/o/oauth2/auth", "method or path");
        // The order of the parts is the one the service has always been sent.
        const QStringList names = [&] {
            QStringList n;
            for (const auto& item : q.queryItems())
                n << item.first;
            return n;
        }();
        expect(names ==
                   QStringList({"scope", "state", "redirect_uri", "response_type", "client_id",
                                "approval_prompt", "access_type", "code_challenge", "code_challenge_method"}),
               "parts " + names.join(','));
        expect(r.target.contains("scope=https%3A%2F%2Fwww.google.com%2Fm8%2Ffeeds%2F+https%3A%2F%2Fwww."
                                 "googleapis.com%2Fauth%2Fuserinfo.email&"),
               "scopes");
        expect(q.queryItemValue("response_type") == "code", "response_type");
        expect(q.queryItemValue("client_id", QUrl::FullyDecoded) == kClientId, "client_id");
        expect(q.queryItemValue("approval_prompt") == "force", "approval_prompt");
        expect(q.queryItemValue("access_type") == "offline", "access_type");
        expect(q.queryItemValue("code_challenge_method") == "S256", "code_challenge_method");
        // An S256 challenge is the base64url SHA-256 without padding: 32 bytes give 43 characters.
        expect(q.queryItemValue("code_challenge").size() == 43, "code_challenge");
        expect(q.queryItemValue("state").size() >= 43, "state");
        const QUrl redirect(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        expect(redirect.scheme() == "http" && redirect.host() == "127.0.0.1" && redirect.path() == "/",
               "redirect_uri");
        expect(!r.target.contains(Form(kSecret)), "the client secret in the consent address");
        // FQuery returns an already encoded query, appended as it is.
        return Reply::status(302).header("Location", redirect.toEncoded() + "?" + FQuery(q));
    }

    CallbackQuery FQuery;
    mutable std::mutex FLock; // guards FConsent and FProblems
    QUrlQuery FConsent;
    QStringList FProblems;
    ScriptedHttpPeer FPeer; // last: stopped first, before the members its handler uses
};

// Decodes and re-encodes the state so it can be put into a callback query.
QByteArray StateOf(const QUrlQuery& q) {
    return Form(q.queryItemValue("state", QUrl::FullyDecoded));
}

// The browser: a GET of the consent address, whose answer sends it to the callback; returns the
// callback's page. Each hop is its own request, so the test sees them all.
struct Browser {
    WebResponse page;
    QUrl callback;

    void Follow(const QString& address) {
        WebClient web;
        web.SetTimeout(20);
        const WebResponse consent = web.Get(QUrl(address), {});
        // The Location is read as encoded bytes so the callback query keeps its percent-encoding.
        callback = QUrl::fromEncoded(consent.header("Location"));
        page = web.Get(callback, {});
    }
};

// Consent runs on its own peer. Token, user info and feed share the google peer, so one script
// orders all those requests.
GoogleSettings SettingsFor(const ConsentPage& consent, const ScriptedHttpPeer& google) {
    GoogleSettings s;
    // These scripted endpoints play the contacts feed, with the feed's default scopes.
    s.Protocol = QStringLiteral("feed");
    s.Scopes = GoogleSettings::DefaultFeedScopes();
    s.AuthorizationEndpoint = consent.url();
    s.TokenEndpoint = google.url("/o/oauth2/token");
    s.UserInfoEndpoint = google.url("/oauth2/v1/userinfo");
    s.FeedBase = google.url("/m8/feeds/");
    s.Protocol = QStringLiteral("feed");
    s.Scopes = GoogleSettings::DefaultFeedScopes();
    s.ClientId = kClientId;
    s.ClientSecret = kSecret;
    return s;
}

// The token endpoint's answer to the code: checks the form, PKCE included.
Step CodeExchange(const ConsentPage& consent, const QString& code, Reply reply) {
    return Step("POST", "/o/oauth2/token")
        .header("Content-Type", "application/x-www-form-urlencoded")
        .header("User-Agent", kAgent)
        .noHeader("Authorization")
        .check([&consent, code](const HttpRequest& r) {
            const QUrlQuery c = consent.consent();
            const QList<QByteArray> parts = r.body.split('&');
            // The body must be exactly six "&"-separated parts in a fixed order. The first five
            // are compared in encoded form, and the sixth must be the verifier.
            if (parts.size() != 6)
                return QStringLiteral("six parts expected: ") + QString::fromLatin1(r.body);
            const QByteArray redirect = Form(c.queryItemValue("redirect_uri", QUrl::FullyDecoded));
            const QList<QByteArray> expected = {"code=" + Form(code), "client_id=" + Form(kClientId),
                                                "client_secret=" + Form(kSecret), "redirect_uri=" + redirect,
                                                "grant_type=authorization_code"};
            for (int i = 0; i < 5; ++i)
                if (parts[i] != expected[i])
                    return QStringLiteral("part %1: %2").arg(i).arg(QString::fromLatin1(parts[i]));
            if (!parts[5].startsWith("code_verifier=")) return QStringLiteral("no code_verifier");
            // mid(14) skips "code_verifier=", which is 14 characters.
            const QByteArray verifier = QByteArray::fromPercentEncoding(parts[5].mid(14));
            // The challenge is recomputed from the verifier and must equal the consent address's
            // code_challenge. This shows both came from the same sign-in.
            const QByteArray challenge =
                QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (challenge != c.queryItemValue("code_challenge").toLatin1())
                return QStringLiteral("the verifier does not match the challenge");
            // An empty string means the request passed.
            return QString();
        })
        .reply(std::move(reply));
}

Reply Json(int status, const QByteArray& body) {
    return Reply::status(status).withBody(body, "application/json; charset=utf-8");
}

// The code exchange's answer carries a refresh token, and the access token becomes the Bearer
// value of later requests.
const QByteArray kTokens =
    R"({"access_token": "ya29.AccessToken", "expires_in": 3599, "refresh_token": "1//RefreshToken",
        "scope": "https://www.google.com/m8/feeds/ https://www.googleapis.com/auth/userinfo.email",
        "token_type": "Bearer"})";

// A feed with no entries shows that a working token is accepted for an account without contacts.
const QByteArray kEmptyFeed = R"(<?xml version='1.0' encoding='UTF-8'?>
<feed xmlns='http://www.w3.org/2005/Atom'>
<id>jo@example.org</id><title>Jo's Contacts</title></feed>)";

class GoogleSignInTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
};

} // namespace

TEST_F(GoogleSignInTest, FullSignInWithTheTestAsBrowser) {
    ConsentPage consent(
        [](const QUrlQuery& q) { return "state=" + StateOf(q) + "&code=4%2F0Ab_code&scope=x"; });
    ScriptedHttpPeer google;
    google.expect(CodeExchange(consent, "4/0Ab_code", Json(200, kTokens)))
        .expect(Step("GET", "/oauth2/v1/userinfo")
                    .header("Authorization", "Bearer ya29.AccessToken")
                    .header("User-Agent", kAgent)
                    .reply(Json(200, R"({"id": "1077", "email": "jo@example.org", "verified_email": true,
                                        "name": "Jo Bloggs", "given_name": "Jo", "family_name": "Bloggs",
                                        "picture": "https://p.example/jo.jpg", "locale": "en"})")))
        .expect(
            Step("GET", "/m8/feeds/contacts/default/full?key=" + Form(kClientId) + "&max-results=5000&v=3.0")
                .header("Authorization", "Bearer ya29.AccessToken")
                .reply(Reply::status(200).withBody(kEmptyFeed, "application/atom+xml")));

    GoogleSignIn signIn(SettingsFor(consent, google));
    // A port is chosen before consent so the redirect URI can name it.
    signIn.ChooseCallbackPort();
    QString opened;
    // The opener only records the consent address, so the test can follow it itself.
    signIn.SetBrowserOpener([&](const QString& address) { opened = address; });
    int received = 0;
    QStringList denied;
    QObject::connect(&signIn, &GoogleSignIn::ReceivedAccessToken, [&] { ++received; });
    QObject::connect(&signIn, &GoogleSignIn::AccessDenied, [&](const QString& why) { denied << why; });
    GoogleFeedClient contacts(signIn.Settings(), signIn);

    // A fresh run holds no token: no request tests it, no refresh is possible, the consent page opens.
    ASSERT_EQ(signIn.SignInStep(contacts), GoogleSignIn::ConsentStarted);
    // The address starts with the scope, matching the parameter order ConsentPage checks.
    EXPECT_TRUE(opened.startsWith(consent.url() + "?scope=")) << opened.toStdString();
    EXPECT_TRUE(signIn.Profile().Email.isEmpty()) << "nothing is known before the user answers";
    EXPECT_EQ(google.requestCount(), 0u);

    Browser browser;
    browser.Follow(opened);
    // The redirect must land on the port the listener took.
    EXPECT_EQ(browser.callback.port(), signIn.CallBackPort());
    EXPECT_EQ(browser.page.Status, 200);
    EXPECT_EQ(browser.page.Body, kSuccessPage);
    // By the time WaitForCallback reports Received, the code has been exchanged and the tokens are
    // held, as the next checks show.
    ASSERT_EQ(signIn.WaitForCallback(5000), GoogleSignIn::CallbackOutcome::Received);
    EXPECT_EQ(signIn.AccessToken(), "ya29.AccessToken");
    EXPECT_TRUE(signIn.HasRefreshToken());
    EXPECT_TRUE(signIn.LastError().isEmpty());
    // ReceivedAccessToken is queued, so it is counted only once the event loop runs.
    EXPECT_TRUE(ProcessEventsUntil([&] { return received == 1; }));
    EXPECT_TRUE(denied.isEmpty());

    // What the received-token handler does next.
    ASSERT_TRUE(signIn.GetUserInfo());
    EXPECT_EQ(signIn.Profile().Email, "jo@example.org");
    EXPECT_EQ(signIn.Profile().GivenName, "Jo");
    EXPECT_TRUE(signIn.Profile().VerifiedEmail);

    // The listener stopped with the code: the same callback again reaches nobody.
    EXPECT_THROW(WebClient().Get(browser.callback, {}), Error);

    // The next page-2 step finds the token working, even for an account without any contact.
    EXPECT_EQ(signIn.SignInStep(contacts), GoogleSignIn::SignedIn);
    EXPECT_EQ(received, 1);

    EXPECT_EQ(consent.problems(), QStringList());
    EXPECT_EQ(google.problems(), QStringList());
    // Tokens travel only in headers and bodies, never in request targets.
    for (const HttpRequest& r : google.requests())
        EXPECT_FALSE(r.target.contains("ya29") || r.target.contains("Refresh")) << r.target.toStdString();
}

// Each row builds its own peers. Tokens are set before DoAuth to show that a consent request
// clears them.
TEST_F(GoogleSignInTest, CallbacksThatEndWithoutAToken) {
    // Each row: the query the browser is sent back with, and what the token endpoint answers (if asked).
    const struct {
        const char* name;
        std::function<QByteArray(const QUrlQuery&)> query;
        std::optional<Reply> exchange;
        const char* error;
    } rows[] = {
        {"refused consent",
         [](const QUrlQuery& q) { return "error=access_denied&state=" + StateOf(q); },
         {},
         "access_denied"},
        {"no code", [](const QUrlQuery& q) { return "state=" + StateOf(q); }, {}, "no code"},
        {"empty code", [](const QUrlQuery& q) { return "code=&state=" + StateOf(q); }, {}, "no code"},
        {"exchange refused", [](const QUrlQuery& q) { return "code=4%2Fx&state=" + StateOf(q); },
         Json(400, R"({"error": "invalid_grant", "error_description": "Bad Request"})"), "invalid_grant"},
        {"answer without token", [](const QUrlQuery& q) { return "code=4%2Fx&state=" + StateOf(q); },
         Json(200, R"({"token_type": "Bearer"})"), "200"},
        {"answer not JSON", [](const QUrlQuery& q) { return "code=4%2Fx&state=" + StateOf(q); },
         Reply::status(200).withBody("<html>oops</html>", "text/html"), "200"},
        {"token endpoint gone", [](const QUrlQuery& q) { return "code=4%2Fx&state=" + StateOf(q); },
         Reply::orderlyClose(), "Cannot open URL"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConsentPage consent(row.query);
        ScriptedHttpPeer google;
        // A row without an exchange scripts no token step, so any code posted to the token
        // endpoint shows up as a problem.
        if (row.exchange) google.expect(CodeExchange(consent, "4/x", *row.exchange));
        GoogleSignIn signIn(SettingsFor(consent, google));
        signIn.ChooseCallbackPort();
        signIn.SetTokens("old", "old-refresh");
        QString opened;
        signIn.SetBrowserOpener([&](const QString& address) { opened = address; });
        QStringList denied;
        QObject::connect(&signIn, &GoogleSignIn::AccessDenied, [&](const QString& why) { denied << why; });
        signIn.DoAuth();
        EXPECT_TRUE(signIn.AccessToken().isEmpty()) << "a consent request forgets the tokens";
        EXPECT_FALSE(signIn.HasRefreshToken());

        Browser browser;
        browser.Follow(opened);
        EXPECT_EQ(browser.page.Body, kFailurePage);
        // Every row ends Denied, with the failure page and a LastError that names the cause and
        // never the secret. AccessDenied is emitted exactly once.
        EXPECT_EQ(signIn.WaitForCallback(5000), GoogleSignIn::CallbackOutcome::Denied);
        EXPECT_TRUE(signIn.AccessToken().isEmpty());
        EXPECT_TRUE(signIn.LastError().contains(row.error)) << signIn.LastError().toStdString();
        EXPECT_FALSE(signIn.LastError().contains(kSecret));
        EXPECT_TRUE(ProcessEventsUntil([&] { return denied.size() == 1; }));
        EXPECT_EQ(consent.problems(), QStringList());
        EXPECT_EQ(google.problems(), QStringList());
    }
}

// The listener answers 400 to a callback with a wrong or missing state, 404 to another path and
// 405 to another method, and keeps waiting for the real callback.
TEST_F(GoogleSignInTest, ListenerRefusesWhatIsNotThePendingCallback) {
    ConsentPage consent([](const QUrlQuery& q) { return "state=" + StateOf(q) + "&code=c1"; });
    ScriptedHttpPeer google;
    google.expect(CodeExchange(consent, "c1", Json(200, kTokens)));
    GoogleSignIn signIn(SettingsFor(consent, google));
    signIn.ChooseCallbackPort();
    QString opened;
    signIn.SetBrowserOpener([&](const QString& address) { opened = address; });
    QStringList refused;
    QObject::connect(&signIn, &GoogleSignIn::CallbackRefused, [&](const QString& why) { refused << why; });
    signIn.DoAuth();

    WebClient web;
    const QString base = signIn.CallBackURL();
    const struct {
        const char* method;
        QString target;
        int status;
    } rows[] = {
        {"GET", base + "?state=forged&code=evil", 400},
        {"GET", base + "?code=evil", 400},
        {"GET", base + "favicon.ico", 404},
        {"GET", base + "other?state=x&code=y", 404},
        {"POST", base + "?state=x&code=y", 405},
    };
    for (const auto& row : rows) {
        // Every request goes out with body "x" from the same client, whatever the method.
        const WebResponse r = web.Send(row.method, QUrl(row.target), {}, "x");
        EXPECT_EQ(r.Status, row.status) << row.target.toStdString();
    }
    // None of that ended the pending request, and no code went to the token endpoint.
    EXPECT_EQ(signIn.WaitForCallback(50), GoogleSignIn::CallbackOutcome::TimedOut);
    EXPECT_EQ(google.requestCount(), 0u);
    // Only the two state rows emit CallbackRefused; the 404 and 405 answers do not.
    EXPECT_TRUE(ProcessEventsUntil([&] { return refused.size() == 2; }));

    // A connection that never finishes its request does not hold the listener up.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, quint16(signIn.CallBackPort()));
    ASSERT_TRUE(idle.waitForConnected(2000));
    // The request line is cut off without a line end, so that connection never forms a full
    // request.
    idle.write("GET /?state=");
    ASSERT_TRUE(idle.waitForBytesWritten(2000));
    Browser browser;
    browser.Follow(opened);
    EXPECT_EQ(browser.page.Body, kSuccessPage);
    EXPECT_EQ(signIn.WaitForCallback(5000), GoogleSignIn::CallbackOutcome::Received);

    // A second consent request makes the first one's state worthless.
    const QUrlQuery first = consent.consent();
    // The new consent request makes a new state. The old state gets 400, and since the only token
    // step is already used, an exchange would show up as a problem.
    signIn.DoAuth();
    const WebResponse stale =
        web.Get(QUrl(signIn.CallBackURL() + "?state=" + StateOf(first) + "&code=c1"), {});
    EXPECT_EQ(stale.Status, 400);
    EXPECT_EQ(signIn.WaitForCallback(50), GoogleSignIn::CallbackOutcome::TimedOut);
    EXPECT_EQ(google.problems(), QStringList());
}

TEST_F(GoogleSignInTest, RefreshDecidesWhenTheTokenIsRefused) {
    ConsentPage consent([](const QUrlQuery&) { return QByteArray(); });
    ScriptedHttpPeer google;
    const QByteArray feed =
        "/m8/feeds/contacts/default/full?key=" + Form(kClientId) + "&max-results=5000&v=3.0";
    // The script has two rounds. First, a 401 on the feed leads to a refresh whose form carries
    // four parts, with "1//keep" encoded as 1%2F%2Fkeep and no verifier or redirect_uri. Second, a
    // 403 leads to a refused refresh.
    google.expect(Step("GET", feed).header("Authorization", "Bearer expired").reply(Reply::status(401)))
        .expect(Step("POST", "/o/oauth2/token")
                    .header("Content-Type", "application/x-www-form-urlencoded")
                    .body("client_id=" + Form(kClientId) + "&client_secret=" + Form(kSecret) +
                          "&refresh_token=1%2F%2Fkeep&grant_type=refresh_token")
                    .reply(Json(200, R"({"access_token": "fresh", "expires_in": 3599})")))
        // Later: the refresh token was revoked, so consent is asked for again.
        .expect(Step("GET", feed).header("Authorization", "Bearer fresh").reply(Reply::status(403)))
        .expect(Step("POST", "/o/oauth2/token").reply(Json(400, R"({"error": "invalid_grant"})")));

    GoogleSignIn signIn(SettingsFor(consent, google));
    signIn.ChooseCallbackPort();
    int opened = 0;
    signIn.SetBrowserOpener([&](const QString&) { ++opened; });
    GoogleFeedClient contacts(signIn.Settings(), signIn);
    // An expired access token and a working refresh token are held, so the first step can refresh
    // without consent.
    signIn.SetTokens("expired", "1//keep");

    EXPECT_EQ(signIn.SignInStep(contacts), GoogleSignIn::SignedIn);
    EXPECT_EQ(signIn.AccessToken(), "fresh");
    EXPECT_TRUE(signIn.HasRefreshToken()) << "a refresh answer without a new refresh token keeps the old one";
    EXPECT_EQ(opened, 0);

    // A 403 is treated like a 401. With the refresh refused, the token is cleared and consent
    // opens once.
    EXPECT_EQ(signIn.SignInStep(contacts), GoogleSignIn::ConsentStarted);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(signIn.AccessToken().isEmpty());
    EXPECT_EQ(google.problems(), QStringList());
}

// A missing client ID stops DoAuth with "Missing application key". A plain-http token endpoint
// makes DoAuth and RefreshAccess throw, and the opener is never called in any of these cases.
TEST_F(GoogleSignInTest, SettingsThatStopTheSignIn) {
    GoogleSettings s;
    s.ClientId.clear();
    GoogleSignIn noKey(s);
    int opened = 0;
    noKey.SetBrowserOpener([&](const QString&) { ++opened; });
    try {
        noKey.DoAuth();
        FAIL() << "no error without a client ID";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Missing application key");
    }

    s.ClientId = kClientId;
    s.TokenEndpoint = "http://accounts.example.com/o/oauth2/token";
    GoogleSignIn plain(s);
    plain.SetBrowserOpener([&](const QString&) { ++opened; });
    EXPECT_THROW(plain.DoAuth(), Error);
    plain.SetTokens("a", "r");
    EXPECT_THROW(plain.RefreshAccess(), Error) << "no refresh token goes out over plain http";
    EXPECT_EQ(opened, 0);
}

// A fresh run of either protocol: without a client ID the step says so before any request, even with
// tokens held; with one, the consent page opens without a request, as there is no token to test.
TEST_F(GoogleSignInTest, FirstStepOfBothProtocolsBeforeAnyRequest) {
    ScriptedHttpPeer google; // no step: any request is a problem
    for (const QString& protocol : {QStringLiteral("feed"), QStringLiteral("people")}) {
        for (const bool withClient : {false, true}) {
            for (const bool tokensHeld : {false, true}) {
                if (withClient && tokensHeld) continue; // tested against the feed in the refresh test
                SCOPED_TRACE(protocol.toStdString() + (withClient ? " with" : " without") + " a client ID" +
                             (tokensHeld ? ", tokens held" : ""));
                GoogleSettings s;
                s.Protocol = protocol;
                s.AuthorizationEndpoint = google.url("/o/oauth2/auth");
                s.TokenEndpoint = google.url("/o/oauth2/token");
                s.UserInfoEndpoint = google.url("/oauth2/v1/userinfo");
                s.FeedBase = google.url("/m8/feeds/");
                s.PeopleBase = google.url("/v1/");
                s.ClientId = withClient ? kClientId : QString();
                GoogleSignIn signIn(s);
                signIn.ChooseCallbackPort();
                QStringList opened;
                signIn.SetBrowserOpener([&](const QString& address) { opened << address; });
                if (tokensHeld) signIn.SetTokens("held", "held-refresh");
                // The people client reads the sign-in's current access token through the first
                // callback.
                std::unique_ptr<IGoogleContacts> contacts;
                if (protocol == "feed") {
                    contacts = std::make_unique<GoogleFeedClient>(s, signIn);
                } else {
                    PeopleOptions people;
                    people.Base = s.PeopleBase;
                    contacts = std::make_unique<TPeopleContacts>(
                        people, [&signIn] { return signIn.AccessToken(); }, [] { return QString(); });
                }
                // With a client ID and no tokens, the step opens consent and sends nothing.
                if (withClient) {
                    EXPECT_EQ(signIn.SignInStep(*contacts), GoogleSignIn::ConsentStarted);
                    EXPECT_EQ(opened.size(), 1);
                } else {
                    try {
                        signIn.SignInStep(*contacts);
                        ADD_FAILURE() << "no error without a client ID";
                    } catch (const Error& e) {
                        EXPECT_EQ(e.message(), "Missing application key");
                    }
                    EXPECT_TRUE(opened.isEmpty());
                }
                EXPECT_EQ(google.requestCount(), 0u);
            }
        }
    }
    EXPECT_EQ(google.problems(), QStringList());
}

// IsPortActive reports a listening port as active and a released one as not.
TEST_F(GoogleSignInTest, CallbackPortIsFreeAndTakenPortsAreAvoided) {
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(IsPortActive("127.0.0.1", busy.serverPort()));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // A port a listener has just released serves as a known free port.
    const int freePort = closed.serverPort();
    closed.close();
    EXPECT_FALSE(IsPortActive("127.0.0.1", freePort));

    GoogleSettings s;
    s.ClientId = kClientId;
    GoogleSignIn signIn(s);
    // Twenty draws all fall in 49152 to 65534, and each callback URL is the loopback root with
    // that port.
    for (int i = 0; i < 20; ++i) {
        signIn.ChooseCallbackPort();
        EXPECT_GE(signIn.CallBackPort(), 49152);
        EXPECT_LE(signIn.CallBackPort(), 65534);
        EXPECT_EQ(signIn.CallBackURL(), QStringLiteral("http://127.0.0.1:%1/").arg(signIn.CallBackPort()));
    }

    // A port taken after start-up: the consent request listens on another one and names it.
    signIn.SetCallbackPort(busy.serverPort());
    QString opened;
    signIn.SetBrowserOpener([&](const QString& address) { opened = address; });
    signIn.DoAuth();
    EXPECT_NE(signIn.CallBackPort(), busy.serverPort());
    EXPECT_TRUE(IsPortActive("127.0.0.1", signIn.CallBackPort()));
    EXPECT_TRUE(opened.contains(Form(signIn.CallBackURL())));
}
