/*
 * Talks to the Google contacts feed using the bearer token of the GoogleSignIn it was given. Each
 * public request first checks the configured endpoints, builds its address with FeedUrl and sends
 * it through one WebClient that is created on first use. Answers go to the Atom parser and the
 * entry reader, and FContacts or FGroups is replaced only after the whole request has succeeded.
 * SameOrigin decides where the token may go: next-page links that leave the feed's origin are
 * refused, and photo links outside it are fetched without the token.
 */
#include "cloud/GoogleFeedClient.h"

#include "cloud/GoogleAtom.h"
#include "cloud/GoogleSignIn.h"
#include "cloud/WebClient.h"

#include <QSet>

namespace mrby {

namespace {

// GetContacts throws when it is about to send request number 10001, so a feed whose next links
// never end stops after 10000 pages.
constexpr int kMaxPages = 10000;

// Never returns, so callers need no return after it. The answer's own status line is the message,
// and "HTTP <status> from <address>" is built only when that line is empty.
[[noreturn]] void ThrowStatus(const WebResponse& r, const QUrl& url) {
    throw HttpStatusError(r.Status,
                          r.StatusLine.isEmpty()
                              ? QStringLiteral("HTTP %1 from %2").arg(r.Status).arg(UrlForMessage(url))
                              : QString::fromLatin1(r.StatusLine));
}

} // namespace

GoogleFeedClient::GoogleFeedClient(const GoogleSettings& settings, GoogleSignIn& signIn)
    : FSettings(settings), FSignIn(signIn) {}

GoogleFeedClient::~GoogleFeedClient() = default;

// The value is stored as well as passed on, because Web() creates the WebClient only on first use
// and applies FTimeout then.
void GoogleFeedClient::SetTimeout(int seconds) {
    FTimeout = seconds;
    if (FWeb) FWeb->SetTimeout(seconds);
}

WebClient& GoogleFeedClient::Web() {
    if (!FWeb) {
        FWeb = std::make_unique<WebClient>();
        FWeb->SetTimeout(FTimeout);
        FWeb->SetUserAgent(FSettings.Agent);
    }
    return *FWeb;
}

QString GoogleFeedClient::UserEmail() const {
    return FUserEmail.isEmpty() ? FSignIn.Profile().Email : FUserEmail;
}

// For group ID "6" this gives GroupsFeedLink + <e-mail> + "/base/6". GetContacts percent-encodes
// it into the group query.
QString GoogleFeedClient::GroupLink(const QString& groupId) const {
    return FSettings.GroupsFeedLink + UserEmail() + QStringLiteral("/base/") + groupId;
}

// The parameters must already be encoded and must start with "&". For example,
// "contacts/default/full" with "&v=3.0" gives FeedBase + "contacts/default/full?key=<encoded
// id>&v=3.0".
QUrl GoogleFeedClient::FeedUrl(const char* path, const QByteArray& parameters) const {
    QUrl url(FSettings.FeedBase + QLatin1String(path));
    url.setQuery(QString::fromLatin1("key=" + QUrl::toPercentEncoding(FSettings.ClientId) + parameters),
                 QUrl::StrictMode);
    return url;
}

bool GoogleFeedClient::SameOrigin(const QUrl& url) const {
    const QUrl base(FSettings.FeedBase);
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80) ==
               base.port(base.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

QByteArray GoogleFeedClient::AuthorizationValue() const {
    return "Bearer " + FSignIn.AccessToken().toUtf8();
}

// 401 and 403 mean the token was rejected. Any other failure throws through ThrowStatus, which is
// why nothing follows it.
bool GoogleFeedClient::TestTokens() {
    if (FSignIn.AccessToken().isEmpty()) return false;
    CheckGoogleEndpoints(FSettings);
    const QUrl url = FeedUrl("contacts/default/full", "&max-results=5000&v=3.0");
    const WebResponse r =
        Web().Get(url, {{"Authorization", AuthorizationValue()}, {"Content-Type", "application/json"}});
    if (r.ok()) return true;
    if (r.Status == 401 || r.Status == 403) return false;
    ThrowStatus(r, url);
}

// Contacts collect in a local deque and replace FContacts only after the last page, so any throw
// leaves the previous list in place.
void GoogleFeedClient::GetContacts(const QString& groupId) {
    CheckGoogleEndpoints(FSettings);
    QByteArray parameters = "&max-results=5000&v=3.0";
    if (!groupId.isEmpty()) parameters += "&group=" + QUrl::toPercentEncoding(GroupLink(groupId));
    QUrl url = FeedUrl("contacts/default/full", parameters);

    TGContacts contacts;
    QString owner;
    QSet<QString> seen;
    for (int page = 0;; ++page) {
        if (page == kMaxPages)
            throw Error(QStringLiteral("The Google contacts feed did not end after %1 pages").arg(kMaxPages));
        const WebResponse r =
            Web().Get(url, {{"Authorization", AuthorizationValue()}, {"Content-Type", "application/json"}});
        if (!r.ok()) ThrowStatus(r, url);
        const GoogleFeedPage feed = ParseGoogleFeed(r.Body);
        // The owner comes from the first page's id only, and every contact on every page gets it
        // before its entry is read.
        if (page == 0) owner = feed.Owner;
        for (const QDomElement& entry : feed.Entries) {
            TGContact& c = contacts.emplace_back();
            c.OwnerName = owner;
            ReadGoogleEntry(entry, c);
        }
        if (feed.NextLink.isEmpty()) break;
        // Later pages go to the feed's own origin only, and a link seen before ends nothing but a loop.
        const QUrl next = url.resolved(QUrl(feed.NextLink));
        if (!SameOrigin(next))
            throw Error(QStringLiteral("The Google contacts feed named a next page on another server: %1")
                            .arg(UrlForMessage(next)));
        if (seen.contains(next.toString()))
            throw Error(QStringLiteral("The Google contacts feed named the same next page twice"));
        seen.insert(next.toString());
        url = next;
    }
    FContacts = std::move(contacts);
}

// Reads one page only and does not follow next links. Each Atom id is cut to its last path segment
// ("…/base/6" gives "6"), the Atom title becomes Summary, and elements in other namespaces are
// skipped.
void GoogleFeedClient::GetContactGroups() {
    CheckGoogleEndpoints(FSettings);
    const QUrl url = FeedUrl("groups/default/full", "&max-results=5000&v=3.0");
    const WebResponse r = Web().Get(url, {{"Authorization", AuthorizationValue()},
                                          {"Content-Type", "application/json"},
                                          {"GData-Version", "3.0"}});
    if (!r.ok()) ThrowStatus(r, url);
    const GoogleFeedPage feed = ParseGoogleFeed(r.Body);
    TGGroups groups;
    for (const QDomElement& entry : feed.Entries) {
        TGGroup g;
        for (QDomElement e = entry.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.namespaceURI() != gdata::kAtomNS) continue;
            if (e.localName() == QLatin1String("id"))
                g.ID = LastPathSegment(e.text());
            else if (e.localName() == QLatin1String("title"))
                g.Summary = e.text();
        }
        groups.append(g);
    }
    FGroups = std::move(groups);
}

// AddStatus and AddError are overwritten on every call. Any status other than 201 returns at once,
// with the status line as the error.
int GoogleFeedClient::Add(TGContact& item) {
    CheckGoogleEndpoints(FSettings);
    const QUrl url = FeedUrl("contacts/default/full", "&v=3.0");
    const QByteArray body =
        WriteGoogleEntry(item, FSettings.FeedBase + QStringLiteral("contacts/"), FSettings.GroupsFeedLink)
            .toUtf8();
    const WebResponse r = Web().Post(url,
                                     {{"Authorization", AuthorizationValue()},
                                      {"Content-Type", "application/atom+xml;"},
                                      {"charset", "UTF-8"},
                                      {"type", "feed"}},
                                     body);
    item.AddStatus = r.Status;
    item.AddError.clear();
    if (r.Status != 201) {
        item.AddError = QString::fromLatin1(r.StatusLine);
        return r.Status;
    }
    // ID and Updated are copied only when the root is an Atom entry that carries an id, so an
    // empty or foreign answer leaves item's ID as it was.
    try {
        const QDomDocument doc = ParseGoogleXml(r.Body);
        const QDomElement entry = doc.documentElement();
        if (entry.localName() == QLatin1String("entry") && entry.namespaceURI() == gdata::kAtomNS) {
            TGContact created;
            ReadGoogleEntry(entry, created);
            if (!created.ID.isEmpty()) {
                item.ID = created.ID;
                item.Updated = created.Updated;
            }
        }
    } catch (const Error& e) {
        // Created all the same; only the new ID is unknown.
        item.AddError = e.message();
    }
    return r.Status;
}

// A relative photo link is resolved against FeedBase. The Authorization header is attached only
// for the feed's own origin.
QByteArray GoogleFeedClient::DownloadPhoto(const TGContact& contact) {
    if (contact.PhotoLink.isEmpty()) return {};
    const QUrl url = QUrl(FSettings.FeedBase).resolved(QUrl(contact.PhotoLink));
    WebHeaders headers;
    if (SameOrigin(url)) headers.append({"Authorization", AuthorizationValue()});
    const WebResponse r = Web().Get(url, headers);
    if (!r.ok()) ThrowStatus(r, url);
    return r.Body;
}

} // namespace mrby
