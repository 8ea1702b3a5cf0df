/*
 * A CardDAV address-book client that discovers the user principal, the address-book home set and
 * the address books with PROPFIND, loads contacts with REPORT or PROPFIND, and writes or deletes
 * them with PUT and DELETE. Contacts are owned by FContacts and guarded by FCriticalSection. The
 * main connection FHTTP serves the synchronous calls. MultiGet and BatchStore start detached
 * worker threads, each with its own connection built from FHTTP's settings; the workers report
 * back through a shared TWaitEvent and the FLiveWorkers count. Discovery runs in the order
 * UserPrincipalURL, AddressbookHomeSetURL, GetAddressbooks, and the destructor waits until every
 * worker has ended.
 */
#include "carddav/client/CardDAV.h"

#include "carddav/client/Multistatus.h"
#include "carddav/vcard/Codecs.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <thread>
#include <utility>

namespace mrby {

namespace {

// Two spellings of the XML content type. The quoted-charset form goes with most requests; the
// plain form goes only with the ctag query and ReloadContact.
const QByteArray kXmlQuoted = "application/xml; charset=\"utf-8\"";
const QByteArray kXmlPlain = "application/xml; charset=utf-8";

QString Trimmed(const QString& s) {
    return s.trimmed();
}

// Adds a slash only when one is missing: "a" becomes "a/", while "a/" is returned as it is.
QString WithSlash(const QString& url) {
    return url.endsWith(u'/') ? url : url + u'/';
}

// Only spaces are encoded; every other character is left alone, so "/dav/My Book/" becomes
// "/dav/My%20Book/".
QString SpacesEncoded(QString s) {
    return s.replace(u' ', QStringLiteral("%20"));
}

// A substring test, not a suffix test, so an href containing ".vcf" anywhere, such as "x.vcf.bak",
// also counts.
bool IsVCardName(const QString& href) {
    return href.contains(QLatin1String(".vcf")) || href.contains(QLatin1String(".eml"));
}

// A path segment made of outside text: every character that could change the path is encoded.
QString SegmentEncoded(const QString& text) {
    // QUrl::toPercentEncoding keeps only unreserved characters, so "a/b c" becomes "a%2Fb%20c" and
    // the slash can no longer split the path.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// HTML escaping covers &, <, > and the double quote, which lets hrefs and UIDs sit inside XML
// text; the result is UTF-8 for the request body.
QByteArray XmlEscaped(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

// --- TWaitEvent -------------------------------------------------------------------------------------

void TWaitEvent::Set() {
    // An auto-reset event: Set raises the flag and wakes every waiter under the mutex, so a waiter
    // cannot miss the signal between its check and its sleep.
    std::lock_guard lock(FMutex);
    FSignalled = true;
    FCondition.notify_all();
}

// Drops a signal that no waiter has consumed yet; BatchStore calls this at the start of each pass.
void TWaitEvent::Reset() {
    std::lock_guard lock(FMutex);
    FSignalled = false;
}

void TWaitEvent::Wait() {
    std::unique_lock lock(FMutex);
    // Returns at once if Set came first. Clearing the flag after waking means several Sets before
    // one Wait count as a single signal, so a waiter must recount the state after every wake.
    FCondition.wait(lock, [this] { return FSignalled; });
    FSignalled = false;
}

// --- Workers ----------------------------------------------------------------------------------------

class TMultigetThread {
public:
    // The batch of href lines is stored as given. The connection uses the multiget read timeout.
    // The collection URL is taken on the creating thread, so Run never reads FBaseURL;
    // CollectionURL throws here if the base URL is blank.
    TMultigetThread(TCDAddressbook& book, QByteArray multiget, std::shared_ptr<TWaitEvent> event)
        : FMultiget(std::move(multiget)), FAddressBook(book), FWaitEvent(std::move(event)),
          FHTTP(std::make_unique<THttpConnection>(book.WorkerSettings(book.FMultigetReadTimeoutMs))),
          FBaseURL(book.CollectionURL()) {}

    // Sends one addressbook-multiget REPORT for its batch and merges the answer into the book. It
    // then unregisters itself and signals, in that order, so the woken MultiGet already sees the
    // shorter worker list.
    void Run() {
        try {
            THttpRequest r;
            r.Method = "REPORT";
            r.URL = FBaseURL;
            r.ContentType = kXmlQuoted;
            r.HasBody = true;
            r.Body =
                "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<C:addressbook-multiget xmlns:D=\"DAV:\" "
                "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\r\n  <D:prop>\r\n    <D:getetag/>\r\n    "
                "<D:getlastmodified/>\r\n    <D:getcontenttype/>\r\n    <C:address-data/>\r\n  "
                "</D:prop>\r\n" +
                FMultiget + "</C:addressbook-multiget>";
            FResponse = FHTTP->Perform(r).Body;
            // Cancellation is checked again once the answer has arrived; ApplyAnswer also checks
            // it for each resource while parsing.
            if (!FAddressBook.FCancelMultiget.load()) FAddressBook.ApplyAnswer(FResponse);
        } catch (const std::exception&) {
            // A failed batch only leaves its contacts unloaded.
        }
        {
            // The worker leaves FMultigetThreads under the lock. While it is still listed,
            // StopAllThreads and a cancelled MultiGet may call HTTP() on it, so it must not be
            // freed before this point.
            std::lock_guard lock(FAddressBook.FCriticalSection);
            auto& list = FAddressBook.FMultigetThreads;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        FWaitEvent->Set();
    }

    // Used only to Abort the request in flight, always under FCriticalSection while the worker is
    // still listed.
    THttpConnection& HTTP() { return *FHTTP; }

private:
    QByteArray FResponse;
    QByteArray FMultiget;
    TCDAddressbook& FAddressBook;
    std::shared_ptr<TWaitEvent> FWaitEvent;
    std::unique_ptr<THttpConnection> FHTTP;
    QString FBaseURL;
};

class TCardDAVStoreThread {
public:
    // Store workers use the main connection's read timeout. The MIME type is copied under
    // FMimeMutex because Accept may change FUsedMIMEType from multiget workers at the same time.
    TCardDAVStoreThread(TCDAddressbook& book, TCDContact& item, std::shared_ptr<TWaitEvent> event)
        : FItem(item), FAddressBook(book), FWaitEvent(std::move(event)),
          FHTTP(std::make_unique<THttpConnection>(book.WorkerSettings(book.FHTTP->Settings().ReadTimeoutMs))),
          FBaseURL(book.CollectionURL()) {
        std::lock_guard lock(book.FMimeMutex);
        FMimeType = book.FUsedMIMEType;
    }

    // The outcome is written to the contact's StoreError: "OK" on success, otherwise the error
    // text. BatchStore reads an empty StoreError as "not yet done", so a failure must never leave
    // the text empty.
    void Run() {
        QString result = QStringLiteral("OK");
        try {
            if (FItem.ToDelete()) {
                // A contact marked for deletion that was never stored has no href. No request is
                // sent for it, and it is reported as "OK".
                if (!FItem.HRef().isEmpty()) {
                    THttpRequest r;
                    r.Method = "DELETE";
                    r.URL = FBaseURL + TCDAddressbook::ResourceFileName(FItem.HRef());
                    FHTTP->Perform(r);
                }
            } else if (FItem.ToStore()) {
                TCDAddressbook::WriteContact(*FHTTP, FItem, FBaseURL, FMimeType);
            }
        } catch (const Error& e) {
            result = e.message();
        } catch (const std::exception& e) {
            result = QString::fromLocal8Bit(e.what());
        }
        // An exception with an empty message would look like pending work and be started again by
        // BatchStore, so it gets a fixed text.
        if (result.isEmpty()) result = QStringLiteral("Unknown error");
        {
            // The error, the removal from FStoreThreads and the cleared StoreThread change
            // together under the lock. BatchStore counts running workers by StoreThread() under
            // the same lock.
            std::lock_guard lock(FAddressBook.FCriticalSection);
            FItem.SetStoreError(result);
            auto& list = FAddressBook.FStoreThreads;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            FItem.SetStoreThread(nullptr);
        }
        // The connection is released before the waiter is woken; HTTP() then returns null, which
        // StopAllThreads checks for.
        FHTTP.reset();
        FWaitEvent->Set();
    }

    THttpConnection* HTTP() { return FHTTP.get(); }

private:
    TCDContact& FItem;
    TCDAddressbook& FAddressBook;
    std::shared_ptr<TWaitEvent> FWaitEvent;
    std::unique_ptr<THttpConnection> FHTTP;
    QString FBaseURL;
    QString FMimeType;
};

// --- Construction and settings ----------------------------------------------------------------------

TCDAddressbook::TCDAddressbook() : FHTTP(std::make_unique<THttpConnection>(THttpSettings())) {}

// Workers hold a reference to this object, so it must not go away while any of them runs. Abort
// everything first, then wait on FWorkersGone until FLiveWorkers reaches zero.
TCDAddressbook::~TCDAddressbook() {
    StopAllThreads();
    std::unique_lock lock(FCriticalSection);
    FWorkersGone.wait(lock, [this] { return FLiveWorkers == 0; });
}

void TCDAddressbook::WorkerStarted() {
    std::lock_guard lock(FCriticalSection);
    ++FLiveWorkers;
}

// Called by each worker thread after its worker object is destroyed. The notify wakes the
// destructor and a cancelled MultiGet, both of which wait on FWorkersGone.
void TCDAddressbook::WorkerEnded() {
    std::lock_guard lock(FCriticalSection);
    --FLiveWorkers;
    FWorkersGone.notify_all();
}

// Each proxy setter stores its own field and then rewrites all five proxy settings of FHTTP from
// the fields. Workers copy these settings when they are created, so a change reaches only workers
// started afterwards.
static void ApplyProxy(THttpSettings& s, TCardDavProxyType type, const QString& server, quint16 port,
                       const QString& user, const QString& password) {
    s.ProxyType = type;
    s.ProxyServer = server;
    s.ProxyPort = port;
    s.ProxyUsername = user;
    s.ProxyPassword = password;
}

void TCDAddressbook::SetProxyType(TCardDavProxyType v) {
    FProxyType = v;
    ApplyProxy(FHTTP->Settings(), FProxyType, FProxyServer, FProxyPort, FProxyUsername, FProxyPassword);
}
void TCDAddressbook::SetProxyServer(const QString& v) {
    FProxyServer = v;
    ApplyProxy(FHTTP->Settings(), FProxyType, FProxyServer, FProxyPort, FProxyUsername, FProxyPassword);
}
void TCDAddressbook::SetProxyPort(quint16 v) {
    FProxyPort = v;
    ApplyProxy(FHTTP->Settings(), FProxyType, FProxyServer, FProxyPort, FProxyUsername, FProxyPassword);
}
void TCDAddressbook::SetProxyUsername(const QString& v) {
    FProxyUsername = v;
    ApplyProxy(FHTTP->Settings(), FProxyType, FProxyServer, FProxyPort, FProxyUsername, FProxyPassword);
}
void TCDAddressbook::SetProxyPassword(const QString& v) {
    FProxyPassword = v;
    ApplyProxy(FHTTP->Settings(), FProxyType, FProxyServer, FProxyPort, FProxyUsername, FProxyPassword);
}

// Setting the same name again does nothing, and a blank or whitespace-only name drops the log. The
// new log is built before the fields change, so a constructor that throws leaves the old name and
// log in place.
void TCDAddressbook::SetLogFileName(const QString& fileName) {
    if (fileName == FLogFileName) return;
    if (!fileName.trimmed().isEmpty()) {
        auto log = std::make_shared<TTrafficLog>(fileName);
        FLogFileName = fileName;
        FLogFile = std::move(log);
    } else {
        FLogFileName = fileName;
        FLogFile.reset();
    }
    // The shared log pointer is copied into the settings, so workers created later write to the
    // same log.
    FHTTP->Settings().Log = FLogFile;
}

// The sync timeout goes to the main connection, which store workers also copy; the multiget
// timeout is used only by multiget workers.
void TCDAddressbook::SetReadTimeouts(int syncMs, int multigetMs) {
    FHTTP->Settings().ReadTimeoutMs = syncMs;
    FMultigetReadTimeoutMs = multigetMs;
}

// A full copy of the main settings, with the same credentials, proxy and log, differing only in
// the read timeout.
THttpSettings TCDAddressbook::WorkerSettings(int readTimeoutMs) const {
    THttpSettings s = FHTTP->Settings();
    s.ReadTimeoutMs = readTimeoutMs;
    return s;
}

// --- Requests ---------------------------------------------------------------------------------------

THttpResponse TCDAddressbook::Send(const QByteArray& method, const QString& url, const QByteArray& body,
                                   const QByteArray& contentType, const QByteArray& depth,
                                   const QList<QByteArray>& extraHeaders) {
    // Clears any abort left over from StopAllThreads, which would otherwise fail this request at
    // once.
    FHTTP->ResetAbort();
    THttpRequest r;
    r.Method = method;
    r.URL = url;
    r.Body = body;
    // Whether a body is sent depends on the array being null, not empty: callers pass QByteArray()
    // for GET and DELETE, and an empty but non-null array would still be sent as a body.
    r.HasBody = !body.isNull();
    r.ContentType = contentType;
    r.Depth = depth;
    r.ExtraHeaders = extraHeaders;
    return FHTTP->Perform(r);
}

// Throws when the base URL is blank or only whitespace. Otherwise it adds the trailing slash to
// FBaseURL itself, so the change outlasts this call.
QString TCDAddressbook::CollectionURL() {
    if (Trimmed(FBaseURL).isEmpty()) throw Error(QStringLiteral("Base URL can not be empty"));
    if (!FBaseURL.endsWith(u'/')) FBaseURL += u'/';
    return FBaseURL;
}

QString TCDAddressbook::ServerRoot(const QString& url) {
    const qsizetype at = url.indexOf(QLatin1String("://"));
    if (at < 0) return {};
    return url.left(at + 3) + ServerName(url);
}

QString TCDAddressbook::ServerName(const QString& url) {
    const qsizetype at = url.indexOf(QLatin1String("://"));
    const QString rest = at < 0 ? url : url.mid(at + 3);
    const qsizetype slash = rest.indexOf(u'/');
    return slash < 0 ? rest : rest.left(slash);
}

QString TCDAddressbook::NewGuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Splits on slashes and whitespace and keeps the last non-blank piece, so "/books/work/" gives
// "work". When there is no such piece, as for "/", the input is returned unchanged.
QString TCDAddressbook::LastPathSegment(const QString& text) {
    QString last;
    QString piece;
    for (QChar ch : text) {
        if (ch == u'/' || ch.isSpace()) {
            if (!piece.trimmed().isEmpty()) last = piece.trimmed();
            piece.clear();
        } else {
            piece += ch;
        }
    }
    if (!piece.trimmed().isEmpty()) last = piece.trimmed();
    return last.isEmpty() ? text : last;
}

// The text after the last slash: "/a/b.vcf" gives "b.vcf" and "x.vcf" stays "x.vcf". A path ending
// in a slash gives an empty string.
QString TCDAddressbook::ResourceFileName(const QString& path) {
    QString s = path;
    for (;;) {
        const qsizetype slash = s.indexOf(u'/');
        if (slash < 0) return s;
        if (slash == s.size() - 1) return {};
        s = s.mid(slash + 1);
    }
}

// --- Discovery --------------------------------------------------------------------------------------

QString TCDAddressbook::PrincipalAttempt() {
    // A depth-0 PROPFIND on FBaseURL for the current user principal. Only the first response,
    // propstat and prop are followed.
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"><D:prop>   "
        "<D:current-user-principal/></D:prop></D:propfind>";
    const THttpResponse answer = Send("PROPFIND", FBaseURL, body, kXmlQuoted, "0");
    const QDomDocument doc = ParseMultistatus(answer.Body, true);
    const QDomElement principal = ChildElement(
        ChildElement(ChildElement(ChildElement(doc.documentElement(), QStringLiteral("response")),
                                  QStringLiteral("propstat")),
                     QStringLiteral("prop")),
        QStringLiteral("current-user-principal"));
    // This Error is what sends UserPrincipalURL to its well-known fallback.
    if (!ChildElement(principal, QStringLiteral("unauthenticated")).isNull())
        throw Error(QStringLiteral("Unauthenticated"));
    const QDomElement href = ChildElement(principal, QStringLiteral("href"));
    // A missing href gives an empty string, which callers read as "no principal".
    if (href.isNull()) return {};
    QString result = ElementValue(href);
    // A relative href is joined to the server root of FBaseURL, which may already point at the
    // well-known path by the second attempt.
    if (!result.contains(QLatin1String("://"))) result = ServerRoot(FBaseURL) + result;
    return SpacesEncoded(result);
}

// CollectionURL is called only to check for a blank base URL and add the trailing slash. An
// orderly close on either attempt gives an empty result, which callers read as "nothing found".
QString TCDAddressbook::UserPrincipalURL() {
    CollectionURL();
    try {
        return PrincipalAttempt();
    } catch (const OrderlyCloseError&) {
        return {};
    } catch (const SocksProxyError&) {
        // Caught before the general Error case, so a SOCKS failure propagates instead of starting
        // the fallback.
        throw;
    } catch (const Error&) {
        FBaseURL = ServerRoot(FBaseURL) + QStringLiteral("/.well-known/carddav/");
    }
    try {
        return PrincipalAttempt();
    } catch (const OrderlyCloseError&) {
        return {};
    }
}

// Depends on a successful principal lookup; an empty principal gives an empty result without a
// request. A missing home-set href throws.
QString TCDAddressbook::AddressbookHomeSetURL() {
    const QString principal = UserPrincipalURL();
    if (principal.isEmpty()) return {};
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"><D:prop>   "
        "<C:addressbook-home-set xmlns:C=\"urn:ietf:params:xml:ns:carddav\"/></D:prop></D:propfind>";
    THttpResponse answer;
    try {
        answer = Send("PROPFIND", principal, body, kXmlQuoted, "0");
    } catch (const OrderlyCloseError&) {
        return {};
    }
    const QDomDocument doc = ParseMultistatus(answer.Body, true);
    const QDomElement prop =
        ChildElement(ChildElement(ChildElement(doc.documentElement(), QStringLiteral("response")),
                                  QStringLiteral("propstat")),
                     QStringLiteral("prop"));
    QString result =
        ElementValue(ChildElement(ChildElement(prop, QStringLiteral("addressbook-home-set"), kCardDavNS),
                                  QStringLiteral("href"), kDavNS));
    if (result.isEmpty()) throw Error(QStringLiteral("Address book home set not found"));
    // A relative href is joined to the root of the principal's server, which is not necessarily
    // the base URL's server.
    if (!result.contains(QLatin1String("://"))) result = ServerRoot(principal) + result;
    return SpacesEncoded(result);
}

// Discovery for the iCloud service. It needs non-blank credentials, switches the main connection
// to preemptive Basic auth and starts from iCloudContactsRoot. When discovery finds nothing,
// FBaseURL is left empty; otherwise "card/" is appended to the home set.
void TCDAddressbook::GetiCloudAddressbookURL() {
    if (Trimmed(UserName()).isEmpty() || Trimmed(Password()).isEmpty())
        throw Error(QStringLiteral("Credentials not set"));
    FHTTP->Settings().PreemptiveBasic = true;
    FBaseURL = iCloudContactsRoot;
    FBaseURL = AddressbookHomeSetURL();
    if (FBaseURL.isEmpty()) return;
    FBaseURL = WithSlash(FBaseURL) + QStringLiteral("card/");
}

// Case-insensitive. The domain must be followed by "/" or ":", so a host that merely begins with
// the domain text and continues with more letters does not match.
bool TCDAddressbook::IsiCloudURL() const {
    const QString url = FBaseURL.toLower();
    const QString domain = iCloudServiceDomain.toLower();
    if (domain.isEmpty()) return false;
    return url.contains(domain + u'/') || url.contains(domain + u':');
}

void TCDAddressbook::SignInToiCloud() {
    // Signs in only for service URLs, and only while either of the two web-auth cookies is still
    // missing.
    if (!IsiCloudURL() || (!FiCloudWebAuthToken.isEmpty() && !FiCloudWebAuthUser.isEmpty())) return;
    // A JSON writer, so that any character of the password arrives as typed.
    QJsonObject o;
    o.insert(QStringLiteral("apple_id"), UserName());
    o.insert(QStringLiteral("password"), Password());
    o.insert(QStringLiteral("extended_login"), false);
    THttpRequest r;
    r.Method = "POST";
    const QString host = iCloudSetupHost.contains(QLatin1String("://"))
                             ? iCloudSetupHost
                             : QStringLiteral("https://") + iCloudSetupHost;
    // Each sign-in uses a fresh lowercase GUID as its client id.
    r.URL = host + QStringLiteral("/setup/ws/1/login?clientBuildNumber=135&clientId=") + NewGuidText();
    r.Body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    r.HasBody = true;
    r.ContentType = "application/json";
    r.ExtraHeaders = {"Origin: " + iCloudWebOrigin.toUtf8()};
    r.SecretBody = true;
    r.KeepCookies = false;
    // Its own connection: a fresh cookie store for this request only.
    THttpSettings s = FHTTP->Settings();
    // Credentials are cleared so no Basic header goes to the setup host; the password travels only
    // in the JSON body.
    s.PreemptiveBasic = false;
    s.UserName.clear();
    s.Password.clear();
    THttpConnection signIn(s);
    const THttpResponse answer = signIn.Perform(r);
    // Name and value are copied, so removing the quotes does not change the answer.
    for (auto [name, value] : answer.Cookies) {
        // Surrounding quotes are stripped, so "\"abc\"" is stored as abc; DownloadObject puts them
        // back when it builds the Cookie header.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (name == QLatin1String("X-APPLE-WEBAUTH-TOKEN")) FiCloudWebAuthToken = value;
        if (name == QLatin1String("X-APPLE-WEBAUTH-USER")) FiCloudWebAuthUser = value;
    }
}

QByteArray TCDAddressbook::DownloadObject(const QString& url, QString& contentType) {
    // Signs in first; for a non-service base URL this does nothing.
    SignInToiCloud();
    QList<QByteArray> extra;
    // The sign-in cookies belong to the iCloud service and go to its hosts only.
    const QString host = QUrl(url).host().toLower();
    const QString domain = iCloudServiceDomain.toLower();
    // The host must equal the service domain or be a subdomain of it.
    const bool serviceHost = !domain.isEmpty() && (host == domain || host.endsWith(u'.' + domain));
    if (serviceHost && !FiCloudWebAuthToken.isEmpty() && !FiCloudWebAuthUser.isEmpty())
        extra << ("Cookie: X-APPLE-WEBAUTH-TOKEN=\"" + FiCloudWebAuthToken.toUtf8() +
                  "\"; X-APPLE-WEBAUTH-USER=\"" + FiCloudWebAuthUser.toUtf8() + "\"");
    // A link in a card may name any host; the account's credentials go to the account's host only.
    const bool accountHost = QUrl(url).host().compare(QUrl(FBaseURL).host(), Qt::CaseInsensitive) == 0 &&
                             QUrl(url).port() == QUrl(FBaseURL).port();
    THttpResponse answer;
    if (accountHost) {
        answer = Send("GET", url, QByteArray(), {}, {}, extra);
    } else {
        // Other hosts get a separate connection with the same proxy and log but no user name or
        // password.
        THttpSettings s = FHTTP->Settings();
        s.UserName.clear();
        s.Password.clear();
        THttpConnection other(s);
        THttpRequest r;
        r.URL = url;
        r.ExtraHeaders = extra;
        answer = other.Perform(r);
    }
    // The raw Content-Type header, including any parameters, is handed back through the out
    // parameter.
    contentType = QString::fromLatin1(answer.Header("Content-Type"));
    return answer.Body;
}

// --- Address books ----------------------------------------------------------------------------------

const QStringList& TCDAddressbook::GetAddressbooks() {
    // For a service URL the base URL is listed directly; otherwise the home set is discovered
    // first. An empty URL returns the previous list unchanged.
    const QString url = IsiCloudURL() ? FBaseURL : AddressbookHomeSetURL();
    if (url.isEmpty()) return FAddressbooks;
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" xmlns:cs=\"" +
        kCalendarServerNS.toUtf8() +
        "\"> <D:prop>  <D:displayname/>  <cs:getctag/>\r\n  <D:resourcetype/> </D:prop></D:propfind>";
    THttpResponse answer;
    try {
        // Depth 1 lists the home set and its direct children.
        answer = Send("PROPFIND", url, body, kXmlQuoted, "1");
    } catch (const OrderlyCloseError&) {
        return FAddressbooks;
    }
    const QDomDocument doc = ParseMultistatus(answer.Body, true);
    QStringList books, tags;
    for (QDomElement response = doc.documentElement().firstChildElement(); !response.isNull();
         response = response.nextSiblingElement()) {
        const QDomElement hrefElement = ChildElement(response, QStringLiteral("href"), kDavNS);
        const QString hrefText = ElementValue(hrefElement);
        QString collection;
        if (!hrefElement.isNull())
            collection = hrefText.contains(QLatin1String("://")) ? hrefText : ServerRoot(FBaseURL) + hrefText;
        const QDomElement propstat = ChildElement(response, QStringLiteral("propstat"), kDavNS);
        const QDomElement prop = ChildElement(propstat, QStringLiteral("prop"));
        const QString ctag = ElementValue(ChildElement(prop, QStringLiteral("getctag"), kCalendarServerNS));
        const QDomElement type = ChildElement(prop, QStringLiteral("resourcetype"), kDavNS);
        // Only responses whose resourcetype holds a CardDAV addressbook element are kept, which
        // skips the home set itself.
        if (ChildElement(type, QStringLiteral("addressbook"), kCardDavNS).isNull()) continue;
        const QDomElement display = ChildElement(prop, QStringLiteral("displayname"), kDavNS);
        // Without a displayname, the last path segment of the href is used: "/dav/books/work/"
        // gives "work".
        const QString name = display.isNull() ? LastPathSegment(hrefText) : ElementValue(display);
        // Each entry is "name=url", and FCTags holds the ctag at the same index.
        books << name + u'=' + collection;
        tags << ctag;
    }
    // Both lists are replaced only after the whole answer has been read, so a parse error that
    // throws earlier leaves them as they were.
    FAddressbooks = books;
    FCTags = tags;
    return FAddressbooks;
}

// A depth-0 PROPFIND on the base URL, reading its resourcetype. Errors in general count as a plain
// "no"; SOCKS and read-timeout errors are passed on to the caller instead.
bool TCDAddressbook::BaseURLIsAddressbook() {
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"> <D:prop>  "
        "<D:resourcetype/> </D:prop></D:propfind>";
    try {
        const THttpResponse answer = Send("PROPFIND", FBaseURL, body, kXmlQuoted, "0");
        const QDomDocument doc = ParseMultistatus(answer.Body, false);
        const QDomElement first = doc.documentElement().firstChildElement();
        const QDomElement prop =
            ChildElement(ChildElement(first, QStringLiteral("propstat"), kDavNS), QStringLiteral("prop"));
        return !ChildElement(ChildElement(prop, QStringLiteral("resourcetype"), kDavNS),
                             QStringLiteral("addressbook"), kCardDavNS)
                    .isNull();
    } catch (const SocksProxyError&) {
        throw;
    } catch (const ReadTimeoutError&) {
        throw;
    } catch (const Error&) {
        return false;
    }
}

// A depth-0 PROPFIND on the base URL that returns one property of the first response. The result
// is empty on an orderly close, or when the first propstat's status lacks "200 OK": "HTTP/1.1 404
// Not Found" gives an empty string.
QString TCDAddressbook::CollectionProperty(const QByteArray& body, const QByteArray& contentType, bool filter,
                                           const QString& name, const QString& ns) {
    THttpResponse answer;
    try {
        answer = Send("PROPFIND", FBaseURL, body, contentType, "0");
    } catch (const OrderlyCloseError&) {
        return {};
    }
    const QDomDocument doc = ParseMultistatus(answer.Body, filter);
    const QDomElement propstat =
        ChildElement(doc.documentElement().firstChildElement(), QStringLiteral("propstat"));
    if (!ElementValue(ChildElement(propstat, QStringLiteral("status"))).contains(QLatin1String("200 OK")))
        return {};
    return ElementValue(ChildElement(ChildElement(propstat, QStringLiteral("prop")), name, ns));
}

// Takes two requests: the address-book check, which throws on a non-address book, and then the
// ctag query.
QString TCDAddressbook::GetAddressbookCTag() {
    if (!BaseURLIsAddressbook()) throw Error(QStringLiteral("URL is not addressbook"));
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<D:propfind xmlns:D=\"DAV:\" xmlns:cs=\"" +
        kCalendarServerNS.toUtf8() + "\">\r\n  <D:prop>\r\n    <cs:getctag/>\r\n  </D:prop>\r\n</D:propfind>";
    return CollectionProperty(body, kXmlPlain, false, QStringLiteral("getctag"), kCalendarServerNS);
}

QString TCDAddressbook::AddressbookDisplayName() {
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<D:propfind xmlns:D=\"DAV:\">\r\n  "
        "<D:prop>\r\n    <D:displayname/>\r\n  </D:prop>\r\n</D:propfind>";
    return CollectionProperty(body, kXmlQuoted, true, QStringLiteral("displayname"));
}

void TCDAddressbook::CreateAddressbook(const QString& NewAddressbookName) {
    auto mkcolBody = [](const QString& name) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<D:mkcol xmlns:D=\"DAV:\" "
               "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\r\n  <D:set>\r\n    <D:prop>\r\n      "
               "<D:resourcetype>\r\n        <D:collection/>\r\n        <C:addressbook/>\r\n      "
               "</D:resourcetype>\r\n      <D:displayname><![CDATA[" +
               name.toUtf8() + "]]></D:displayname>\r\n    </D:prop>\r\n  </D:set>\r\n</D:mkcol>";
    };
    // Each attempt runs home-set discovery again and picks a new GUID. The address book's name
    // appears only in the MKCOL body, never in its URL.
    auto attempt = [&](const QString& name) {
        const QString homeSet = WithSlash(AddressbookHomeSetURL());
        // The home set is decoded before the GUID is added and encoded once more, so an already
        // encoded "/dav/My%20Books/" comes back as "My%20Books", not "My%2520Books".
        const QString decoded = QUrl::fromPercentEncoding(homeSet.toUtf8()) + NewGuidText();
        const QString url = QUrl(decoded, QUrl::TolerantMode).toString(QUrl::FullyEncoded) + u'/';
        Send("MKCOL", url, mkcolBody(name), kXmlQuoted, {});
        return url;
    };
    QString url;
    try {
        // If the named attempt fails with an Error, a second one is made with an empty display
        // name at a new URL; a failure there propagates.
        url = attempt(NewAddressbookName);
    } catch (const Error&) {
        url = attempt(QString());
    }
    // The local lists grow without a new listing, with an empty ctag at the matching index.
    FAddressbooks << NewAddressbookName + u'=' + url;
    FCTags << QString();

    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" xmlns:cs=\"" +
        kCalendarServerNS.toUtf8() + "\"> <D:prop>  <D:displayname/> </D:prop></D:propfind>";
    // Reads back the name the server stored and renames the collection through PROPPATCH when it
    // differs, for example after the unnamed retry.
    const THttpResponse answer = Send("PROPFIND", url, body, kXmlQuoted, {});
    const QDomDocument doc = ParseMultistatus(answer.Body, true);
    const QString current = ElementValue(ChildElement(
        ChildElement(ChildElement(ChildElement(doc.documentElement(), QStringLiteral("response"), kDavNS),
                                  QStringLiteral("propstat"), kDavNS),
                     QStringLiteral("prop"), kDavNS),
        QStringLiteral("displayname"), kDavNS));
    if (current != NewAddressbookName) {
        try {
            SetCollectionDisplayName(url, NewAddressbookName);
        } catch (const Error&) {
            // The collection exists; a name the server will not take is not worth failing over.
        }
    }
}

void TCDAddressbook::RenameAddressbook(const QString& NewAddressbookName) {
    SetCollectionDisplayName(FBaseURL, NewAddressbookName);
}

// The name is added as a DOM text node, so the DOM writer escapes characters that are special in
// XML. The template is parsed with namespace processing on.
void TCDAddressbook::SetCollectionDisplayName(const QString& url, const QString& name) {
    QDomDocument doc;
    doc.setContent(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<D:propertyupdate "
                       "xmlns:D=\"DAV:\">\r\n  <D:set>\r\n    <D:prop>\r\n      <D:displayname/>\r\n    "
                       "</D:prop>\r\n  </D:set>\r\n</D:propertyupdate>"),
        true);
    QDomElement display = ChildElement(
        ChildElement(ChildElement(doc.documentElement(), QStringLiteral("set")), QStringLiteral("prop")),
        QStringLiteral("displayname"));
    display.appendChild(doc.createTextNode(name));
    Send("PROPPATCH", url, doc.toByteArray(), kXmlQuoted, {});
}

void TCDAddressbook::DeleteAddressbook() {
    // Removes every entry whose URL part equals FBaseURL exactly, trailing slash included. It
    // walks from the end so removeAt leaves the indexes still to visit unchanged, and keeps FCTags
    // aligned.
    auto removeLines = [this] {
        for (qsizetype i = FAddressbooks.size() - 1; i >= 0; --i) {
            const QString& line = FAddressbooks[i];
            const qsizetype eq = line.indexOf(u'=');
            if ((eq < 0 ? QString() : line.mid(eq + 1)) == FBaseURL) {
                FAddressbooks.removeAt(i);
                FCTags.removeAt(i);
            }
        }
    };
    // The entries are removed whether or not the DELETE succeeds; a failure is then rethrown.
    try {
        Send("DELETE", FBaseURL, QByteArray(), {}, {});
    } catch (...) {
        removeLines();
        throw;
    }
    removeLines();
}

// --- Contacts ---------------------------------------------------------------------------------------

TCDContact* TCDAddressbook::NewContact() {
    // The contact is created outside the lock and owned by FContacts. The returned pointer stays
    // valid until ClearContacts, DeleteContact or BatchStore removes the contact.
    auto c = std::make_unique<TCDContact>(this);
    TCDContact* raw = c.get();
    std::lock_guard lock(FCriticalSection);
    FContacts.push_back(std::move(c));
    return raw;
}

int TCDAddressbook::ContactCount() const {
    std::lock_guard lock(FCriticalSection);
    return int(FContacts.size());
}

TCDContact* TCDAddressbook::GetContact(int index) const {
    std::lock_guard lock(FCriticalSection);
    // Negative or too-large indexes throw, with the index in the message.
    if (index < 0 || size_t(index) >= FContacts.size())
        throw Error(QStringLiteral("Contact index out of bounds (%1)").arg(index));
    return FContacts[size_t(index)].get();
}

TCDContact* TCDAddressbook::ContactWithHRef(const QString& href) const {
    std::lock_guard lock(FCriticalSection);
    // A linear search for an exact, case-sensitive match; the first contact with that href wins.
    for (const auto& c : FContacts)
        if (c->HRef() == href) return c.get();
    return nullptr;
}

void TCDAddressbook::ClearContacts() {
    // The contacts are moved out under the lock and destroyed after it is released, when the local
    // vector goes out of scope. Any pointer handed out earlier is then invalid.
    std::vector<std::unique_ptr<TCDContact>> gone;
    {
        std::lock_guard lock(FCriticalSection);
        gone.swap(FContacts);
        FHRefIndex.clear();
    }
}

bool TCDAddressbook::Accept(const TDavResource& r) {
    // A resource qualifies by the exact type "text/x-vcard" or by a vCard-like href, so
    // "text/vcard" with a ".vcf" href is accepted by its name.
    if (!(r.ContentType == QLatin1String("text/x-vcard") || IsVCardName(r.HRef))) return false;
    if (r.HasContentType) {
        // Only the media type: uploads add their own charset parameter.
        const QString mediaType = r.ContentType.section(u';', 0, 0).trimmed();
        std::lock_guard lock(FMimeMutex);
        if (!mediaType.isEmpty() && mediaType != FUsedMIMEType) FUsedMIMEType = mediaType;
    }
    return true;
}

void TCDAddressbook::ReadCommon(TCDContact& c, const TDavResource& r) {
    c.SetHRef(r.HRef);
    // A missing getlastmodified gives 0.
    c.SetLastModified(r.HasLastModified ? ParseInternetDate(r.LastModified) : 0);
    c.SetETag(r.ETag);
}

TCDContact* TCDAddressbook::AddContact(TDavResource& r) {
    // Always adds a new contact; a resource whose href is already in the list becomes a second
    // contact.
    TCDContact* c = NewContact();
    c->SetGetOnNextMultiget(false);
    ReadCommon(*c, r);
    if (r.HasAddressData) {
        c->SetETagOnly(false);
        // The card text is moved out of the resource, leaving it empty, so large cards are not
        // copied.
        c->SetvCard(std::exchange(r.AddressData, QString()));
    } else {
        // The server named the card without sending it: the contact holds its href and ETag only, as
        // after LoadContactsETags, so the new contact's own card is never taken for the server's.
        c->SetETagOnly(true);
        c->SetStored(true);
    }
    return c;
}

void TCDAddressbook::LoadList(const QByteArray& method, const QByteArray& body, const QByteArray& depth,
                              const std::function<void(TDavResource&)>& add) {
    // Throws on a blank base URL before any request is sent.
    const QString url = CollectionURL();
    THttpResponse answer;
    try {
        answer = Send(method, url, body, kXmlQuoted, depth);
    } catch (const OrderlyCloseError&) {
        return;
    }
    // Each card is read into its contact as soon as its text is decoded, so the answer never exists
    // twice over; a malformed answer throws before the first one, and the list stays as it was.
    bool cleared = false;
    ReadDavResources(std::move(answer.Body), true, [&](TDavResource& r) {
        if (!cleared) ClearContacts();
        cleared = true;
        // The callback sees only resources that have a propstat and pass Accept; the first
        // resource empties the list even when it is rejected.
        if (r.HasPropstat && Accept(r)) add(r);
    });
    // An answer without any resource still empties the list, so it matches an empty collection.
    if (!cleared) ClearContacts();
}

void TCDAddressbook::LoadAllContacts() {
    // An addressbook-query with an empty filter at depth 1 returns every card together with its
    // data.
    LoadList("REPORT",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<C:addressbook-query "
             "xmlns:C=\"urn:ietf:params:xml:ns:carddav\" xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    "
             "<D:getcontenttype/>\r\n    <D:getetag/>\r\n    <D:getlastmodified/>\r\n    "
             "<C:address-data/>\r\n  </D:prop>\r\n  <C:filter/>\r\n</C:addressbook-query>",
             "1", [this](TDavResource& r) { AddContact(r); });
}

void TCDAddressbook::LoadContactsETags() {
    // Loads only hrefs, ETags and dates. Each contact is marked ETag-only and stored, and its card
    // stays empty.
    LoadList("PROPFIND",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<D:propfind xmlns:D=\"DAV:\">\r\n  "
             "<D:prop>\r\n    <D:getcontenttype/>\r\n    <D:getetag/>\r\n    "
             "<D:getlastmodified/>\r\n  </D:prop>\r\n</D:propfind>",
             "1", [this](TDavResource& r) {
                 TCDContact* c = NewContact();
                 ReadCommon(*c, r);
                 c->SetETagOnly(true);
                 c->SetStored(true);
             });
}

void TCDAddressbook::MultiGet() {
    // The single-request form: the hrefs of all flagged contacts go into one REPORT. With none
    // flagged, nothing is sent.
    QByteArray lines;
    {
        std::lock_guard lock(FCriticalSection);
        for (const auto& c : FContacts)
            if (c->GetOnNextMultiget())
                lines += "  <D:href xmlns:D=\"DAV:\">" + XmlEscaped(c->HRef()) + "</D:href>\r\n";
    }
    if (lines.isEmpty()) return;
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<C:addressbook-multiget "
        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\r\n  <D:prop xmlns:D=\"DAV:\">\r\n    "
        "<D:getetag/>\r\n    <D:getlastmodified/>\r\n    <D:getcontenttype/>\r\n    "
        "<C:address-data/>\r\n  </D:prop>\r\n" +
        lines + "</C:addressbook-multiget>";
    // LoadList clears the list first, so afterwards it holds only the cards in this answer, and
    // unflagged contacts are gone.
    LoadList("REPORT", body, {}, [this](TDavResource& r) { AddContact(r); });
}

void TCDAddressbook::MultiGet(quint16 MaxThreads, quint16 ItemsInThread,
                              const TWorkBeginEvent& OnWorkBeginEvent, const TWorkEvent& OnWorkEvent) {
    // Every contact's Loaded flag is reset and the flagged ones are counted. The href index is
    // rebuilt so ApplyAnswer updates existing contacts instead of adding new ones.
    FCancelMultiget = false;
    qint64 n = 0;
    {
        std::lock_guard lock(FCriticalSection);
        for (const auto& c : FContacts) {
            if (c->GetOnNextMultiget()) ++n;
            c->SetLoaded(false);
        }
        RebuildHRefIndex();
    }
    // With nothing flagged there are no callbacks and no threads.
    if (n == 0) return;
    if (OnWorkBeginEvent) OnWorkBeginEvent(*this, TWorkMode::wmRead, n);
    // A MaxThreads of 0 is treated as 1, and an ItemsInThread of 0 below is treated as 1.
    const size_t maxThreads = MaxThreads == 0 ? 1 : MaxThreads;
    auto event = std::make_shared<TWaitEvent>();
    size_t next = 0; // contacts before this index have been put into a batch or were not flagged
    bool cancelled = false;
    for (;;) {
        bool startNext = true;
        // Starts batches while fewer than maxThreads workers are listed. Each flag is cleared as
        // its href enters a batch, so a contact goes into one batch only. With 10 flagged,
        // ItemsInThread 4 and MaxThreads 2, batches of 4 and 4 start; after a wake the remaining 2
        // start.
        while (startNext) {
            QByteArray batch;
            int count = 0;
            {
                std::lock_guard lock(FCriticalSection);
                for (; next < FContacts.size(); ++next) {
                    TCDContact* c = FContacts[next].get();
                    if (!c->GetOnNextMultiget()) continue;
                    batch += "    <D:href xmlns:D=\"DAV:\">" + XmlEscaped(c->HRef()) + "</D:href>\r\n";
                    c->SetGetOnNextMultiget(false);
                    ++count;
                    if (count >= std::max<int>(1, ItemsInThread)) {
                        // The break skips the loop's own increment, so the next batch would
                        // otherwise start at a contact already taken.
                        ++next;
                        break;
                    }
                }
            }
            startNext = false;
            // An empty batch means every flagged contact has been sent out.
            if (!batch.isEmpty()) {
                auto worker = std::make_unique<TMultigetThread>(*this, batch, event);
                std::lock_guard lock(FCriticalSection);
                // The worker is listed and counted under the lock before its thread exists, so its
                // own removal and WorkerEnded can never come first.
                FMultigetThreads.push_back(worker.get());
                ++FLiveWorkers;
                // The thread owns the worker and destroys it before WorkerEnded, so anyone waiting
                // on FLiveWorkers also waits for the worker's destruction.
                std::thread([this, w = std::move(worker)]() mutable {
                    w->Run();
                    w.reset();
                    WorkerEnded();
                }).detach();
                startNext = FMultigetThreads.size() < maxThreads;
            }
        }
        {
            std::lock_guard lock(FCriticalSection);
            // The loop ends only when no worker is listed and, from the inner loop, nothing is
            // left to send.
            if (FMultigetThreads.empty()) break;
        }
        // One wake may follow several finished workers because signals collapse; the next pass
        // refills up to maxThreads.
        event->Wait();
        // Progress counts contacts marked Loaded, including new ones that ApplyAnswer added for
        // unknown hrefs.
        if (OnWorkEvent) {
            qint64 loaded = 0;
            {
                std::lock_guard lock(FCriticalSection);
                for (const auto& c : FContacts)
                    if (c->Loaded()) ++loaded;
            }
            OnWorkEvent(*this, TWorkMode::wmRead, loaded);
        }
        if (FCancelMultiget.load()) {
            cancelled = true;
            break;
        }
    }
    if (cancelled) {
        // The list is the caller's again once this returns: cut off the workers still running and wait
        // until none of them can touch it.
        std::unique_lock lock(FCriticalSection);
        for (TMultigetThread* w : FMultigetThreads)
            w->HTTP().Abort();
        // Woken through WorkerEnded, and ends once every listed worker has unregistered.
        FWorkersGone.wait(lock, [this] { return FMultigetThreads.empty(); });
    }
}

void TCDAddressbook::RebuildHRefIndex() {
    std::lock_guard lock(FCriticalSection);
    FHRefIndex.clear();
    for (const auto& c : FContacts)
        if (!FHRefIndex.contains(c->HRef())) FHRefIndex.insert(c->HRef(), c.get());
}

// Applies a multiget answer from outside the worker threads, after building the index that
// ApplyAnswer looks contacts up in.
void TCDAddressbook::ApplyMultigetResponse(const QByteArray& text) {
    RebuildHRefIndex();
    ApplyAnswer(text);
}

void TCDAddressbook::ApplyAnswer(const QByteArray& text) {
    // Runs on worker threads, several at once. After cancellation has been seen, the remaining
    // resources are skipped, though parsing still runs to the end.
    bool stop = false;
    ReadDavResources(text, false, [&](TDavResource& r) {
        if (stop || FCancelMultiget.load()) {
            stop = true;
            return;
        }
        // Parsing happens outside the lock, and only the contact update below takes it.
        if (!r.HasPropstat || !Accept(r)) return;
        // One contact may be named by answers of two workers; every write to it is made under the lock.
        std::lock_guard lock(FCriticalSection);
        // An href not in the index becomes a new contact and is indexed, so a later answer naming
        // it updates the same contact.
        TCDContact* c = FHRefIndex.value(r.HRef, nullptr);
        if (!c) {
            c = NewContact();
            FHRefIndex.insert(r.HRef, c);
        }
        ReadCommon(*c, r);
        // Without address-data, the card already held is kept, and only href, date and ETag
        // change.
        if (r.HasAddressData) {
            c->SetETagOnly(false);
            c->SetvCard(std::exchange(r.AddressData, QString()));
        }
        // Loaded is set even when no card text came back.
        c->SetLoaded(true);
    });
}

TCDContact* TCDAddressbook::LoadContactById(const QString& uid) {
    {
        std::lock_guard lock(FCriticalSection);
        for (const auto& c : FContacts)
            if (c->UID() == uid) return c.get();
    }
    try {
        const THttpResponse answer =
            Send("GET", FBaseURL + SegmentEncoded(uid) + QStringLiteral(".vcf"), QByteArray(), {}, {});
        // The new contact stays in the list whether or not its UID matches; it gets no href.
        TCDContact* c = NewContact();
        c->SetvCard(QString::fromUtf8(answer.Body));
        if (c->UID() == uid) return c;
    } catch (const Error&) {
        // Not at the usual place: ask the address book below.
    }
    const QString url = CollectionURL();
    // Falls back to an addressbook-query filtering UID for case-insensitive equality under the
    // unicode-casemap collation.
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<C:addressbook-query "
        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\" "
        "xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    <D:getcontenttype/>\r\n    <D:getetag/>\r\n    "
        "<D:getlastmodified/>\r\n    <C:address-data/>\r\n  </D:prop>\r\n  <C:filter test=\"anyof\">\r\n    "
        "<C:prop-filter name=\"UID\">\r\n      <C:text-match collation=\"i;unicode-casemap\" "
        "match-type=\"equals\">" +
        XmlEscaped(uid) +
        "</C:text-match>\r\n    </C:prop-filter>\r\n  </C:filter>\r\n</C:addressbook-query>";
    THttpResponse answer;
    try {
        answer = Send("REPORT", url, body, kXmlQuoted, "1");
    } catch (const OrderlyCloseError&) {
        return nullptr;
    }
    // Every accepted resource becomes a new contact. The result is the last one whose UID matches
    // exactly, or null when none does or the connection closed.
    std::vector<TDavResource> resources = ReadDavResources(std::move(answer.Body), true);
    TCDContact* result = nullptr;
    for (TDavResource& r : resources) {
        if (!r.HasPropstat || !Accept(r)) continue;
        TCDContact* c = AddContact(r);
        if (c->UID() == uid) result = c;
    }
    return result;
}

bool TCDAddressbook::ReloadContact(TCDContact& contact) {
    // A contact without an href was never stored; there is nothing to reload, and the call counts
    // as success.
    if (contact.HRef().isEmpty()) return true;
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<C:addressbook-query "
        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\r\n  <D:prop xmlns:D=\"DAV:\">\r\n    <D:getetag/>\r\n  "
        "  "
        "<D:getlastmodified/>\r\n    <C:address-data/>\r\n  </D:prop>\r\n  <C:filter>\r\n    <C:prop-filter "
        "name=\"UID\">\r\n      <C:text-match collation=\"i;unicode-casemap\" match-type=\"equals\">" +
        XmlEscaped(contact.UID()) +
        "</C:text-match>\r\n    </C:prop-filter>\r\n  </C:filter>\r\n</C:addressbook-query>";
    QString result;
    try {
        const THttpResponse answer = Send("REPORT", FBaseURL, body, kXmlPlain, "1");
        const QDomDocument doc = ParseMultistatus(answer.Body, false);
        // The answer is matched to this contact by resource file name, ignoring case, and the href
        // must look like a vCard name.
        const QString own = ResourceFileName(contact.HRef()).toLower();
        for (QDomElement response = doc.documentElement().firstChildElement(); !response.isNull();
             response = response.nextSiblingElement()) {
            const QDomElement propstat = ChildElement(response, QStringLiteral("propstat"), kDavNS);
            if (propstat.isNull()) continue;
            const QString href = ElementValue(ChildElement(response, QStringLiteral("href")));
            if (ResourceFileName(href).toLower() != own || !IsVCardName(href)) continue;
            const QDomElement prop = ChildElement(propstat, QStringLiteral("prop"));
            const QDomElement modified = ChildElement(prop, QStringLiteral("getlastmodified"));
            // The date and ETag are updated on the match even when no address-data follows.
            if (!modified.isNull()) contact.SetLastModified(ParseInternetDate(ElementValue(modified)));
            const QDomElement etag = ChildElement(prop, QStringLiteral("getetag"), kDavNS);
            if (!etag.isNull()) contact.SetETag(ElementValue(etag));
            const QDomElement data = ChildElement(prop, QStringLiteral("address-data"), kCardDavNS);
            if (!data.isNull()) {
                result = ElementValue(data);
                break;
            }
        }
    } catch (const Error&) {
        // Any Error gives false; updates made before it stay in place.
        return false;
    }
    // A missing or empty card gives false, and the vCard is left as it was.
    if (result.isEmpty()) return false;
    contact.SetvCard(result);
    return true;
}

// --- Storing ----------------------------------------------------------------------------------------

QString TCDAddressbook::ResourceURL(const TCDContact& contact, const QString& baseURL) {
    if (!contact.HRef().isEmpty()) return baseURL + ResourceFileName(contact.HRef());
    if (!contact.UID().trimmed().isEmpty())
        return baseURL + SegmentEncoded(contact.UID()) + QStringLiteral(".vcf");
    return baseURL + FormatVCardDate(ToTDateTime(QDateTime::currentDateTime()), true) +
           QString::number(QRandomGenerator::global()->bounded(1000000)) + QStringLiteral(".vcf");
}

void TCDAddressbook::WriteContact(THttpConnection& http, TCDContact& contact, const QString& baseURL,
                                  const QString& mimeType) {
    // Static, so store workers can call it with their own connection and a copied MIME type.
    const QString url = ResourceURL(contact, baseURL);
    THttpRequest put;
    put.Method = "PUT";
    put.URL = url;
    put.Body = contact.vCard().toUtf8();
    put.HasBody = true;
    put.ContentType = mimeType.toUtf8() + "; charset=UTF-8";
    // A contact never stored is sent with If-None-Match: *, so the PUT fails instead of replacing
    // a resource already at that URL. A stored contact without an ETag is sent with no condition.
    if (!contact.Stored())
        put.ExtraHeaders << "If-None-Match: *";
    else if (!contact.ETag().isEmpty())
        // Another device may have changed the card since we read it; do not overwrite that.
        put.ExtraHeaders << "If-Match: " + contact.ETag().toUtf8();
    THttpResponse answer;
    try {
        answer = http.Perform(put);
    } catch (const HttpStatusError& e) {
        // Only a failed If-Match gets the extended message; the status stays 412.
        if (e.Status() == 412 && contact.Stored() && !contact.ETag().isEmpty())
            throw HttpStatusError(
                e.message() + QStringLiteral(": the contact was changed on the server since it was read"),
                412);
        throw;
    }
    // After a successful PUT: the last-modified time is the current local time converted to UTC,
    // and the href becomes the full URL, from which ResourceFileName later takes the file name.
    contact.SetLastModified(LocalToUtc(ToTDateTime(QDateTime::currentDateTime())));
    contact.SetHRef(url);
    contact.SetStored(true);
    if (answer.HasHeader("ETag")) {
        contact.SetETag(QString::fromLatin1(answer.Header("ETag")));
        return;
    }
    // Without an ETag header, a second request to the same URL fetches the ETag, and its body
    // replaces the local card text.
    THttpRequest get;
    get.URL = url;
    const THttpResponse copy = http.Perform(get);
    contact.SetETag(QString::fromLatin1(copy.Header("ETag")));
    contact.SetvCard(QString::fromUtf8(copy.Body));
}

void TCDAddressbook::StoreContact(TCDContact& contact, bool batch) {
    // Batch mode only marks the contact; ToStore and ToDelete exclude each other, and BatchStore
    // does the work.
    if (batch) {
        contact.SetToStore(true);
        contact.SetToDelete(false);
        return;
    }
    FHTTP->ResetAbort();
    // Synchronous, on the main connection, with the MIME type last seen by Accept.
    WriteContact(*FHTTP, contact, CollectionURL(), FUsedMIMEType);
}

void TCDAddressbook::DeleteContact(TCDContact& contact, bool batch) {
    // Batch mode only marks the contact, clearing any store mark.
    if (batch) {
        contact.SetToDelete(true);
        contact.SetToStore(false);
        return;
    }
    if (!contact.HRef().isEmpty())
        Send("DELETE", CollectionURL() + ResourceFileName(contact.HRef()), QByteArray(), {}, {});
    // The contact object is destroyed here, so the caller's reference is invalid afterwards.
    // Because it is declared before the lock, it is destroyed after the lock is released.
    std::unique_ptr<TCDContact> gone;
    std::lock_guard lock(FCriticalSection);
    FHRefIndex.clear(); // rebuilt by the next multiget
    for (auto it = FContacts.begin(); it != FContacts.end(); ++it)
        if (it->get() == &contact) {
            gone = std::move(*it);
            FContacts.erase(it);
            break;
        }
}

void TCDAddressbook::ResetBatchStoring() {
    std::lock_guard lock(FCriticalSection);
    for (auto it = FContacts.rbegin(); it != FContacts.rend(); ++it)
        (*it)->ResetBatchStoring();
}

void TCDAddressbook::BatchStore(int MaxThreads) {
    // StoreError works as a state: empty means pending, "OK" means done, and any other text is a
    // failure. Each pass starts workers for pending marked contacts up to MaxThreads, reports
    // progress, waits for one signal and reports failures. Passes repeat until a pass ran nothing
    // or the batch is cancelled.
    FCancelStore = false;
    auto event = std::make_shared<TWaitEvent>();
    int started = 0;
    int running = 0;
    std::exception_ptr failure;
    try {
        do {
            event->Reset();
            running = 0;
            quint32 total = 0, current = 0;
            {
                std::lock_guard lock(FCriticalSection);
                // The workers alive now, counted under the lock they end under: a signal left over from
                // a worker of an earlier pass must not let more than MaxThreads run at once.
                started = 0;
                for (const auto& owned : FContacts)
                    if (owned->StoreThread()) ++started;
                for (const auto& owned : FContacts) {
                    TCDContact* c = owned.get();
                    const bool marked = c->ToStore() || c->ToDelete();
                    // A contact with a live worker counts as running. Progress counts marked
                    // contacts that already carry any StoreError.
                    if (c->StoreThread()) {
                        ++running;
                        if (marked) {
                            ++total;
                            if (!c->StoreError().isEmpty()) ++current;
                        }
                    } else if (marked) {
                        ++total;
                        // A contact that already has a result, success or failure, is never
                        // started again within this call.
                        if (!c->StoreError().isEmpty())
                            ++current;
                        else if (started < MaxThreads && !FCancelStore.load()) {
                            auto worker = std::make_unique<TCardDAVStoreThread>(*this, *c, event);
                            ++running;
                            ++started;
                            // The worker is linked to its contact and listed under the lock before
                            // its thread exists, matching the order in which it unlinks.
                            c->SetStoreThread(worker.get());
                            FStoreThreads.push_back(worker.get());
                            ++FLiveWorkers;
                            std::thread([this, w = std::move(worker)]() mutable {
                                w->Run();
                                w.reset();
                                WorkerEnded();
                            }).detach();
                        }
                    }
                }
            }
            started = running;
            // The callback may set its cancel argument; once cancelled, the batch stays cancelled
            // and no new workers start.
            if (OnBatchStoreProgress) {
                bool cancel = FCancelStore.load();
                OnBatchStoreProgress(*this, current, total, cancel);
                if (cancel) FCancelStore = true;
            }
            if (running > 0) event->Wait();
            // Failures are collected under the lock and reported without it. A failure keeps its
            // text, so it is collected again on every later pass.
            std::vector<std::pair<TCDContact*, QString>> failed;
            {
                std::lock_guard lock(FCriticalSection);
                for (auto it = FContacts.rbegin(); it != FContacts.rend(); ++it) {
                    const QString& e = (*it)->StoreError();
                    if (!e.isEmpty() && e != QLatin1String("OK")) failed.emplace_back(it->get(), e);
                }
            }
            for (const auto& [c, e] : failed) {
                // Without an error handler, the first failure throws; it is held and rethrown only
                // after every worker has ended.
                if (!OnBatchStoreError) throw Error(e);
                OnBatchStoreError(*c, e);
            }
            --started;
        } while (running > 0 && !FCancelStore.load());
    } catch (...) {
        failure = std::current_exception();
    }
    bool waited = false;
    // Workers hold references to contacts that may be removed below, so every worker must have
    // ended first.
    for (;;) {
        {
            std::lock_guard lock(FCriticalSection);
            running = 0;
            for (const auto& c : FContacts)
                if (c->StoreThread()) ++running;
        }
        if (running == 0) break;
        event->Wait();
        waited = true;
    }
    // Workers that ended after the last pass (a cancelled batch) have not been reported yet.
    if (waited && !failure) {
        try {
            std::vector<std::pair<TCDContact*, QString>> failed;
            {
                std::lock_guard lock(FCriticalSection);
                for (auto it = FContacts.rbegin(); it != FContacts.rend(); ++it) {
                    const QString& e = (*it)->StoreError();
                    if (!e.isEmpty() && e != QLatin1String("OK")) failed.emplace_back(it->get(), e);
                }
            }
            for (const auto& [c, e] : failed) {
                if (!OnBatchStoreError) throw Error(e);
                OnBatchStoreError(*c, e);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    {
        std::vector<std::unique_ptr<TCDContact>> gone;
        std::lock_guard lock(FCriticalSection);
        FHRefIndex.clear(); // rebuilt by the next multiget
        // The walk goes backwards so an erase never shifts an index still to visit. Only "OK"
        // entries are cleared; failures keep their text and marks.
        for (size_t i = FContacts.size(); i-- > 0;) {
            TCDContact* c = FContacts[i].get();
            if (c->StoreError() != QLatin1String("OK")) continue;
            c->SetStoreError(QString());
            c->SetToStore(false);
            if (c->ToDelete()) {
                // Deleted contacts are moved out and destroyed after the lock is released, since
                // the vector is declared before the lock.
                gone.push_back(std::move(FContacts[i]));
                FContacts.erase(FContacts.begin() + qsizetype(i));
            }
        }
    }
    // The first held failure is rethrown only after the cleanup.
    if (failure) std::rethrow_exception(failure);
}

void TCDAddressbook::StopAllThreads() {
    // Sets the cancel flags and aborts every connection in flight but does not wait; the
    // destructor and a cancelled MultiGet do the waiting.
    FHTTP->Abort();
    FCancelMultiget = true;
    FCancelStore = true;
    std::lock_guard lock(FCriticalSection);
    for (auto it = FMultigetThreads.rbegin(); it != FMultigetThreads.rend(); ++it)
        (*it)->HTTP().Abort();
    for (auto it = FStoreThreads.rbegin(); it != FStoreThreads.rend(); ++it)
        if (THttpConnection* h = (*it)->HTTP()) h->Abort();
}

} // namespace mrby
