/*
 * Reads contacts and groups from the Google People API through a WebClient, and creates contacts
 * there in batches. Every request goes through Send, which adds the bearer token, renews it once
 * through the refresh callback after a 401, and waits and retries after 429 or 503; GetJson adds
 * status and JSON checks on top of it. GetContactGroups fills FGroups and the member counts, and
 * GetContacts uses those counts to choose between paging through all connections and reading one
 * group's members in batches. Add queues contacts until BatchSize is reached, Flush sends the
 * rest, and SendChunk records each contact's outcome in AddStatus and AddError.
 */
#include "cloud/PeopleContacts.h"

#include "cloud/PeoplePerson.h"
#include "cloud/WebClient.h"
#include "platform/Errors.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <thread>

namespace mrby {

namespace {

// Uses Qt's default set, so '/', '?', '&' and '=' inside a key, a value or an ID become %XX and
// cannot split a path or a query.
QByteArray encode(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// https anywhere; plain http only to this machine (a local test server or a debugging proxy).
bool isAcceptable(const QUrl& url) {
    // A relative or malformed address has no host and is refused before its scheme is looked at.
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopback(url);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Milliseconds from a Retry-After value (seconds or an HTTP date); -1 when there is none.
qint64 retryAfterMs(const QByteArray& value) {
    // A header of "120" gives 120000 and "-5" gives -1. A date in RFC 2822 form gives the
    // milliseconds until that time, or 0 when it lies in the past. Any other text gives -1.
    if (value.isEmpty()) return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    if (ok) return seconds < 0 ? -1 : seconds * 1000;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid()) return -1;
    return std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

// Rounds up for a positive b: ceilDiv(250, 100) = 3 and ceilDiv(0, 100) = 0.
int ceilDiv(qint64 a, qint64 b) {
    return int((a + b - 1) / b);
}

// memberCount is the field GetContacts needs to weigh the two ways of reading a group.
const char* kGroupFields = "name,groupType,memberCount,metadata";
// Kept in FGroups next to the user groups. Its member count stands for the whole account when
// GetContacts prices the connection list.
const QString kAllContactsGroup = QStringLiteral("myContacts");

} // namespace

QString PeopleErrorText(const TPeopleContacts::Response& response) {
    QString text = QStringLiteral("HTTP %1").arg(response.status);
    const QJsonObject error =
        QJsonDocument::fromJson(response.body).object().value(QLatin1String("error")).toObject();
    const QString message = error.value(QLatin1String("message")).toString();
    if (!message.isEmpty()) text += QStringLiteral(": ") + message;
    return text;
}

// Delegating runs the base-address check and the clamping first. Send leaves FAccessToken as it is
// when a token source is set.
TPeopleContacts::TPeopleContacts(PeopleOptions options, TokenSource token, RefreshToken refresh)
    : TPeopleContacts(std::move(options), QString(), std::move(refresh)) {
    FTokenSource = std::move(token);
}

TPeopleContacts::TPeopleContacts(PeopleOptions options, QString accessToken, RefreshToken refresh)
    : FOptions(std::move(options)), FAccessToken(std::move(accessToken)), FRefresh(std::move(refresh)),
      FWeb(std::make_unique<WebClient>()) {
    // The trailing slash matters because Url simply appends the path: ".../v1" becomes ".../v1/",
    // and "people/me" then lands at ".../v1/people/me" instead of replacing "v1".
    QString base = FOptions.Base.trimmed();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    FBase = QUrl(base, QUrl::StrictMode);
    // Throwing here means no object ever exists with an unusable base address.
    if (!isAcceptable(FBase))
        throw Error(QStringLiteral("The Google People API address \"%1\" is not usable: it must be an https "
                                   "address (plain http only on this computer).")
                        .arg(FOptions.Base));
    // ceilDiv in GetContacts divides by PageSize and BatchSize, so both are kept at 1 or more:
    // 1..1000 and 1..200. MaxAttempts of at least 1 means every call sends at least once.
    FOptions.PageSize = std::clamp(FOptions.PageSize, 1, 1000);
    FOptions.BatchSize = std::clamp(FOptions.BatchSize, 1, 200);
    FOptions.MaxAttempts = std::max(1, FOptions.MaxAttempts);
    FWeb->SetTimeout(FOptions.TimeoutSeconds);
}

TPeopleContacts::~TPeopleContacts() = default;

void TPeopleContacts::Log(const QString& line) const {
    if (FLog) FLog(line);
}

// Repeated keys are kept as separate pairs, which ReadMembers relies on to send one resourceNames
// pair per name. The first pair gets '?' and every later one '&'.
QUrl TPeopleContacts::Url(const QString& path, const QList<QPair<QString, QString>>& query) const {
    QByteArray text = FBase.toEncoded() + path.toUtf8();
    char separator = '?';
    for (const auto& [key, value] : query) {
        text += separator + encode(key) + '=' + encode(value);
        separator = '&';
    }
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// The deadline comes from the steady clock, so changing the wall clock does not stretch the wait.
// Each slice lasts at most 50 ms: a cancel during a 2000 ms wait is noticed within about 50 ms as
// an Error. A value of zero or less returns after a single cancel check.
void TPeopleContacts::Wait(int ms) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(ms);
    // The cancel check is a question, not an event, so it is asked every few tens of milliseconds.
    for (;;) {
        if (FCancelCheck && FCancelCheck())
            throw Error(
                QStringLiteral("Cancelled while waiting for the Google service to accept requests again."));
        const auto left = duration_cast<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return;
        std::this_thread::sleep_for(std::min(left, milliseconds(50)));
    }
}

// Sends one request with no renewal and no retry. FRequests counts every attempt, including the
// rounds Send repeats after a renewal or a busy answer.
TPeopleContacts::Response TPeopleContacts::SendOnce(const QByteArray& method, const QUrl& url,
                                                    const QByteArray& body, bool withToken) {
    WebHeaders headers{{"Accept", "application/json"}};
    if (withToken)
        headers.append(
            std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + AccessToken().toUtf8()));
    // Only request bodies are labelled as JSON; a GET carries none.
    if (method != "GET")
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json; charset=UTF-8"));
    ++FRequests;
    const WebResponse answer = FWeb->Send(method, url, headers, body);
    // Retry-After feeds Send's wait, and Location feeds DownloadPhoto's redirections.
    return Response{answer.Status, answer.Body, answer.header("Retry-After"), answer.header("Location")};
}

TPeopleContacts::Response TPeopleContacts::Send(const QByteArray& method, const QUrl& url,
                                                const QByteArray& body, Auth auth) {
    // refreshed allows one renewal per call, so a second 401 is handed back to the caller. A
    // renewal does not use up one of the busy-retry attempts counted by attempt.
    bool refreshed = false;
    int attempt = 1;
    qint64 backoff = FOptions.FirstBackoffMs;
    for (;;) {
        Response r = SendOnce(method, url, body, auth == Auth::Send);
        // Renews only when a token was sent and a refresh callback is set; Auth::Omit requests get
        // their 401 back unchanged.
        if (r.status == 401 && auth == Auth::Send && FRefresh && !refreshed) {
            refreshed = true;
            Log(QStringLiteral("The Google access token was refused; renewing it."));
            // An empty token from the callback ends the call with an Error instead of sending
            // again without a usable token.
            const QString token = FRefresh();
            if (token.isEmpty())
                throw Error(QStringLiteral("The Google access token has expired and could not be renewed. "
                                           "Sign in again."));
            // With a token source set, the next round reads the token through AccessToken()
            // instead.
            if (!FTokenSource) FAccessToken = token;
            continue;
        }
        // Example with FirstBackoffMs 1000, MaxWaitMs 8000, MaxAttempts 4 and no Retry-After: the
        // waits are 1000, 2000 and 4000 ms, then the fourth busy answer is returned. A Retry-After
        // of 3 makes that round's wait 3000 ms while the backoff still doubles. A Retry-After
        // beyond MaxWaitMs returns the busy answer at once.
        if ((r.status == 429 || r.status == 503) && attempt < FOptions.MaxAttempts) {
            qint64 wait = std::min<qint64>(backoff, FOptions.MaxWaitMs);
            const qint64 asked = retryAfterMs(r.retryAfter);
            if (asked > FOptions.MaxWaitMs) return r; // longer than we are prepared to wait
            if (asked >= 0) wait = asked;
            backoff = std::min<qint64>(backoff * 2, FOptions.MaxWaitMs);
            ++attempt;
            Log(QStringLiteral("The Google service is busy (HTTP %1); trying again in %2 ms.")
                    .arg(r.status)
                    .arg(wait));
            Wait(int(wait));
            continue;
        }
        return r;
    }
}

// A 401 reaching this point means Send's single renewal has already been tried, or could not be.
// error.offset is 0 when the body parsed but is not an object.
QJsonObject TPeopleContacts::GetJson(const QUrl& url, const QString& what) {
    const Response r = Send("GET", url);
    if (r.status == 401)
        throw Error(
            QStringLiteral("%1 failed: the Google service refused the access token (%2). Sign in again.")
                .arg(what, PeopleErrorText(r)));
    if (!isSuccess(r.status)) throw Error(QStringLiteral("%1 failed: %2").arg(what, PeopleErrorText(r)));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Error(
            QStringLiteral("%1 failed: the Google service's answer is not readable JSON (%2 at offset %3).")
                .arg(what, error.error != QJsonParseError::NoError ? error.errorString()
                                                                   : QStringLiteral("not an object"))
                .arg(error.offset));
    return doc.object();
}

// Asks only for metadata, the smallest answer. 2xx gives true and 401 or 403 gives false; any
// other status, 429 included, throws, because SendOnce neither retries nor renews.
bool TPeopleContacts::TestTokens() {
    // No token: nothing to test, and a request would only be refused (or fail on the network).
    if (AccessToken().isEmpty()) return false;
    // No refresh here: the caller asks precisely to decide whether to refresh or sign in.
    const Response r = SendOnce(
        "GET",
        Url(QStringLiteral("people/me"), {{QStringLiteral("personFields"), QStringLiteral("metadata")}}), {},
        true);
    if (isSuccess(r.status)) return true;
    if (r.status == 401 || r.status == 403) return false;
    throw Error(QStringLiteral("Checking the Google sign-in failed: %1").arg(PeopleErrorText(r)));
}

// Pages through people/me/connections, following nextPageToken; the page number only labels error
// texts. With a groupId set, a person is kept when any membership names that group, either by
// contactGroupId or by the ID taken from contactGroupResourceName.
void TPeopleContacts::ReadAllConnections(TGContacts& into, const QString& groupId) {
    QString token;
    for (int page = 1;; ++page) {
        QList<QPair<QString, QString>> query{
            {QStringLiteral("personFields"), PeoplePersonFields()},
            {QStringLiteral("pageSize"), QString::number(FOptions.PageSize)}};
        if (!token.isEmpty()) query.append({QStringLiteral("pageToken"), token});
        const QJsonObject answer =
            GetJson(Url(QStringLiteral("people/me/connections"), query),
                    QStringLiteral("Reading page %1 of the Google contacts").arg(page));
        for (const auto& v : answer.value(QLatin1String("connections")).toArray()) {
            const QJsonObject person = v.toObject();
            if (!groupId.isEmpty()) {
                bool member = false;
                for (const auto& m : person.value(QLatin1String("memberships")).toArray()) {
                    const QJsonObject g =
                        m.toObject().value(QLatin1String("contactGroupMembership")).toObject();
                    QString id = g.value(QLatin1String("contactGroupId")).toString();
                    if (id.isEmpty())
                        id = PeopleIdFromResourceName(
                            g.value(QLatin1String("contactGroupResourceName")).toString());
                    if (id == groupId) {
                        member = true;
                        break;
                    }
                }
                if (!member) continue;
            }
            // emplace_back appends a default contact and PersonToContact fills it in place.
            PersonToContact(person, into.emplace_back());
        }
        const QString next = answer.value(QLatin1String("nextPageToken")).toString();
        if (next.isEmpty()) return;
        // A token equal to the one just sent would ask for the same page again without end, so it
        // throws instead.
        if (next == token)
            throw Error(
                QStringLiteral("Reading the Google contacts failed: the service sent the same page twice."));
        token = next;
    }
}

// Example: 450 names at BatchSize 200 take three people:batchGet requests of 200, 200 and 50
// names. A member that cannot be read is counted and logged rather than thrown, so one bad member
// does not lose the rest of the group.
void TPeopleContacts::ReadMembers(TGContacts& into, const QStringList& names) {
    int skipped = 0;
    for (qsizetype start = 0; start < names.size(); start += FOptions.BatchSize) {
        QList<QPair<QString, QString>> query{{QStringLiteral("personFields"), PeoplePersonFields()}};
        const qsizetype end = std::min<qsizetype>(names.size(), start + FOptions.BatchSize);
        for (qsizetype i = start; i < end; ++i)
            query.append({QStringLiteral("resourceNames"), names[i]});
        const QJsonObject answer = GetJson(Url(QStringLiteral("people:batchGet"), query),
                                           QStringLiteral("Reading the members of a Google group"));
        const QJsonArray responses = answer.value(QLatin1String("responses")).toArray();
        for (const auto& v : responses) {
            const QJsonObject r = v.toObject();
            const QJsonObject person = r.value(QLatin1String("person")).toObject();
            const int code = r.value(QLatin1String("status")).toObject().value(QLatin1String("code")).toInt();
            // An entry without a person, or with a nonzero status code, is skipped.
            if (person.isEmpty() || code != 0) {
                ++skipped;
                Log(QStringLiteral("The group member %1 could not be read: %2")
                        .arg(r.value(QLatin1String("requestedResourceName")).toString(),
                             r.value(QLatin1String("status"))
                                 .toObject()
                                 .value(QLatin1String("message"))
                                 .toString()));
                continue;
            }
            PersonToContact(person, into.emplace_back());
        }
        // Names the answer left out also count as skipped: 200 asked and 195 answered adds 5.
        if (responses.size() < end - start) {
            skipped += int(end - start - responses.size());
            Log(QStringLiteral("The Google service answered for %1 of %2 group members asked for.")
                    .arg(responses.size())
                    .arg(end - start));
        }
    }
    if (skipped) Log(QStringLiteral("%1 members of the Google group could not be read.").arg(skipped));
}

// Counts are kept for every group that is not deleted, but FGroups gets only user groups plus the
// myContacts group, with the system group first. Both are stored only after the last page, so an
// error keeps the previous list and counts.
void TPeopleContacts::LoadGroupCounts() {
    TGGroups system, user;
    std::map<QString, int> counts;
    QString token;
    for (;;) {
        QList<QPair<QString, QString>> query{{QStringLiteral("pageSize"), QString::number(FOptions.PageSize)},
                                             {QStringLiteral("groupFields"), QLatin1String(kGroupFields)}};
        if (!token.isEmpty()) query.append({QStringLiteral("pageToken"), token});
        const QJsonObject answer =
            GetJson(Url(QStringLiteral("contactGroups"), query), QStringLiteral("Reading the Google groups"));
        for (const auto& v : answer.value(QLatin1String("contactGroups")).toArray()) {
            const QJsonObject g = v.toObject();
            if (g.value(QLatin1String("metadata")).toObject().value(QLatin1String("deleted")).toBool())
                continue;
            const QString id = PeopleIdFromResourceName(g.value(QLatin1String("resourceName")).toString());
            if (id.isEmpty()) continue;
            counts[id] = g.value(QLatin1String("memberCount")).toInt();
            // Falls back to the plain name when the service gives no formatted name.
            QString title = g.value(QLatin1String("formattedName")).toString();
            if (title.isEmpty()) title = g.value(QLatin1String("name")).toString();
            const QString type = g.value(QLatin1String("groupType")).toString();
            if (type == QLatin1String("USER_CONTACT_GROUP"))
                user.append(TGGroup{id, title});
            else if (id == kAllContactsGroup)
                system.append(TGGroup{id, title});
        }
        const QString next = answer.value(QLatin1String("nextPageToken")).toString();
        if (next.isEmpty()) break;
        if (next == token)
            throw Error(
                QStringLiteral("Reading the Google groups failed: the service sent the same page twice."));
        token = next;
    }
    FMemberCounts = std::move(counts);
    FGroups = system + user;
}

// Replaces the group list and the member counts together.
void TPeopleContacts::GetContactGroups() {
    LoadGroupCounts();
}

// Contacts are built in fresh and swapped in only at the end, so an error leaves FContacts as it
// was.
void TPeopleContacts::GetContacts(const QString& groupId) {
    TGContacts fresh;
    if (groupId.isEmpty()) {
        ReadAllConnections(fresh, {});
    } else {
        // The counts are needed for the choice below, but loading them would also replace FGroups.
        if (FMemberCounts.empty()) {
            const TGGroups groups = FGroups; // the list the caller sees stays as it was
            LoadGroupCounts();
            FGroups = groups;
        }
        // Requests each road costs: the connection list pages through every contact of the account;
        // the member road reads the group once and then its members in batches.
        const auto member = FMemberCounts.find(groupId);
        const auto all = FMemberCounts.find(kAllContactsGroup);
        bool viaList = false;
        // Example: 3000 contacts with PageSize 1000 cost 3 requests; a group of 450 with BatchSize
        // 200 costs 1 + 3 = 4, so the list road wins. A group of 100 costs 2 and takes the member
        // road. A tie, or an unknown count, goes to the member road.
        if (member != FMemberCounts.end() && all != FMemberCounts.end()) {
            const int listCost = std::max(1, ceilDiv(all->second, FOptions.PageSize));
            const int memberCost = 1 + ceilDiv(member->second, FOptions.BatchSize);
            viaList = listCost < memberCost;
        }
        if (viaList) {
            ReadAllConnections(fresh, groupId);
        } else {
            // maxMembers asks for the larger of the known count and 100000.
            const int expected = member != FMemberCounts.end() ? member->second : 0;
            const QUrl url =
                Url(QStringLiteral("contactGroups/") + QString::fromLatin1(encode(groupId)),
                    {{QStringLiteral("maxMembers"), QString::number(std::max(expected, 100000))}});
            const Response r = Send("GET", url);
            // A missing group gets its own message; any other failure status throws with the
            // service's error text.
            if (r.status == 404)
                throw Error(QStringLiteral("The Google group \"%1\" no longer exists.").arg(groupId));
            QJsonObject group;
            if (isSuccess(r.status)) {
                QJsonParseError error;
                group = QJsonDocument::fromJson(r.body, &error).object();
                if (error.error != QJsonParseError::NoError)
                    throw Error(QStringLiteral(
                                    "Reading the Google group failed: the answer is not readable JSON (%1).")
                                    .arg(error.errorString()));
            } else {
                throw Error(QStringLiteral("Reading the Google group failed: %1").arg(PeopleErrorText(r)));
            }
            QStringList names;
            for (const auto& v : group.value(QLatin1String("memberResourceNames")).toArray())
                names.append(v.toString());
            // When the service sends no memberCount, it defaults to the number of names received,
            // which then never exceeds the list.
            const int count = group.value(QLatin1String("memberCount")).toInt(int(names.size()));
            if (count > names.size()) // the service cut the list short: the connection list has them all
                ReadAllConnections(fresh, groupId);
            else
                ReadMembers(fresh, names);
        }
    }
    FPending.clear(); // held contacts went with the old list
    FContacts.swap(fresh);
}

// Only a pointer is queued, so item must stay alive until its batch is sent. Returns 0 while the
// queue is below BatchSize. The call that fills it sends the whole batch and returns this item's
// AddStatus, 201 when created. The batch has already left FPending when SendChunk throws.
int TPeopleContacts::Add(TGContact& item) {
    item.AddStatus = 0;
    item.AddError.clear();
    FPending.push_back(&item);
    if (int(FPending.size()) < FOptions.BatchSize) return 0;
    std::vector<TGContact*> chunk;
    chunk.swap(FPending);
    SendChunk(std::move(chunk));
    return item.AddStatus;
}

// Each slice is removed before it is sent, so a throw leaves the later slices queued for another
// Flush.
void TPeopleContacts::Flush() {
    while (!FPending.empty()) {
        const size_t n = std::min<size_t>(FPending.size(), size_t(FOptions.BatchSize));
        std::vector<TGContact*> chunk(FPending.begin(), FPending.begin() + qsizetype(n));
        FPending.erase(FPending.begin(), FPending.begin() + qsizetype(n));
        SendChunk(std::move(chunk));
    }
}

// Example: in a chunk of 5 where indices 1 and 3 are refused, those two get the status and their
// message, and 0, 2 and 4 are sent again as round 1. In round 1, any failure, or a refusal naming
// none or all of the contacts, marks the whole chunk and returns.
void TPeopleContacts::SendChunk(std::vector<TGContact*> chunk) {
    // A refused batch names the contacts it refused; the others are sent once more without them.
    for (int round = 0; !chunk.empty(); ++round) {
        QJsonArray contacts;
        for (const TGContact* c : chunk)
            contacts.append(QJsonObject{{QStringLiteral("contactPerson"), ContactToPerson(*c)}});
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("contacts"), contacts},
                                      {QStringLiteral("readMask"), QStringLiteral("metadata")}})
                .toJson(QJsonDocument::Compact);
        Response r;
        try {
            r = Send("POST", Url(QStringLiteral("people:batchCreateContacts")), body);
        } catch (const Error& e) {
            for (TGContact* c : chunk)
                c->AddError = e.message();
            throw;
        }
        const QString reason = PeopleErrorText(r);
        // A 401 after Send's renewal ends the whole sending: every contact of the chunk is marked
        // and an Error is thrown.
        if (r.status == 401) {
            for (TGContact* c : chunk) {
                c->AddStatus = r.status;
                c->AddError = reason;
            }
            throw Error(
                QStringLiteral("Sending contacts to Google failed: the service refused the access token "
                               "(%1). Sign in again.")
                    .arg(reason));
        }
        if (!isSuccess(r.status)) {
            std::map<int, QString> refused;
            const QJsonArray details = QJsonDocument::fromJson(r.body)
                                           .object()
                                           .value(QLatin1String("error"))
                                           .toObject()
                                           .value(QLatin1String("details"))
                                           .toArray();
            for (const auto& d : details) {
                const QJsonObject errors = d.toObject().value(QLatin1String("contactErrors")).toObject();
                for (auto it = errors.begin(); it != errors.end(); ++it) {
                    bool ok = false;
                    const int index = it.key().toInt(&ok);
                    // The keys are decimal indices into this chunk; keys that are not numbers or
                    // are out of range are ignored.
                    if (ok && index >= 0 && index < int(chunk.size()))
                        refused[index] = it.value().toObject().value(QLatin1String("message")).toString();
                }
            }
            if (refused.empty() || round > 0 || refused.size() == chunk.size()) {
                for (size_t i = 0; i < chunk.size(); ++i) {
                    chunk[i]->AddStatus = r.status;
                    const auto it = refused.find(int(i));
                    // Each contact gets its own message when the service gave one, otherwise the
                    // overall error text.
                    chunk[i]->AddError = it != refused.end() && !it->second.isEmpty() ? it->second : reason;
                    Log(QStringLiteral("Google refused the contact \"%1\": %2")
                            .arg(chunk[i]->FullName, chunk[i]->AddError));
                }
                return;
            }
            std::vector<TGContact*> rest;
            for (size_t i = 0; i < chunk.size(); ++i) {
                const auto it = refused.find(int(i));
                if (it == refused.end()) {
                    rest.push_back(chunk[i]);
                    continue;
                }
                chunk[i]->AddStatus = r.status;
                chunk[i]->AddError = it->second.isEmpty() ? reason : it->second;
                Log(QStringLiteral("Google refused the contact \"%1\": %2")
                        .arg(chunk[i]->FullName, chunk[i]->AddError));
            }
            chunk.swap(rest);
            continue;
        }

        // An unreadable body on success is only logged: created is then empty and every contact
        // ends in the not-confirmed branch below.
        QJsonParseError error;
        const QJsonObject answer = QJsonDocument::fromJson(r.body, &error).object();
        const QJsonArray created = answer.value(QLatin1String("createdPeople")).toArray();
        if (error.error != QJsonParseError::NoError)
            Log(QStringLiteral("The answer to a batch of new contacts is not readable JSON (%1).")
                    .arg(error.errorString()));
        for (size_t i = 0; i < chunk.size(); ++i) {
            TGContact& c = *chunk[i];
            // The i-th created person is matched to the i-th contact by position.
            const QJsonObject entry =
                qsizetype(i) < created.size() ? created[qsizetype(i)].toObject() : QJsonObject();
            const QJsonObject person = entry.value(QLatin1String("person")).toObject();
            const QJsonObject status = entry.value(QLatin1String("status")).toObject();
            const QString resource = person.value(QLatin1String("resourceName")).toString();
            if (status.value(QLatin1String("code")).toInt() != 0 || resource.isEmpty()) {
                // Not confirmed: not counted as sent, whatever the service may have done.
                const int code = entry.value(QLatin1String("httpStatusCode")).toInt();
                // Takes the entry's httpStatusCode when it is a nonzero failure code, otherwise
                // the batch status, for example 200.
                c.AddStatus = code && !isSuccess(code) ? code : r.status;
                c.AddError = status.value(QLatin1String("message")).toString();
                if (c.AddError.isEmpty())
                    c.AddError = QStringLiteral("The service did not confirm this contact.");
                Log(QStringLiteral("Google did not create the contact \"%1\": %2")
                        .arg(c.FullName, c.AddError));
                continue;
            }
            // Reads the new person back through PersonToContact to take its ID and Updated fields.
            TGContact reread;
            PersonToContact(person, reread);
            c.ID = reread.ID;
            c.Updated = reread.Updated;
            c.AddStatus = 201;
            c.AddError.clear();
            // The photo is sent only after creation because it needs c.ID. A photo failure leaves
            // AddStatus at 201.
            if (!c.PhotoData.isEmpty()) SendPhoto(c);
        }
        return;
    }
}

// Sends PhotoData, base64-encoded, to people/<ID>:updateContactPhoto. A failure is noted in
// AddError and logged, not thrown. On success PhotoLink is replaced only when the returned person
// carries one.
void TPeopleContacts::SendPhoto(TGContact& c) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("photoBytes"), QString::fromLatin1(c.PhotoData.toBase64())},
                                  {QStringLiteral("personFields"), QStringLiteral("photos")}})
            .toJson(QJsonDocument::Compact);
    const Response r = Send("PATCH",
                            Url(QStringLiteral("people/") + QString::fromLatin1(encode(c.ID)) +
                                QStringLiteral(":updateContactPhoto")),
                            body);
    if (!isSuccess(r.status)) {
        c.AddError =
            QStringLiteral("The contact was created, but its photo was not stored: ") + PeopleErrorText(r);
        Log(QStringLiteral("The photo of \"%1\" was not stored: %2").arg(c.FullName, PeopleErrorText(r)));
        return;
    }
    TGContact reread;
    PersonToContact(QJsonDocument::fromJson(r.body).object().value(QLatin1String("person")).toObject(),
                    reread);
    if (!reread.PhotoLink.isEmpty()) c.PhotoLink = reread.PhotoLink;
}

// Follows at most six answers, resolving each 3xx Location against the current address. The
// acceptability and token checks are made again at every hop, so a redirection to another host
// gets no token, and plain http away from this machine is refused. An empty PhotoLink gives an
// empty array without a request.
QByteArray TPeopleContacts::DownloadPhoto(const TGContact& contact) {
    if (contact.PhotoLink.isEmpty()) return {};
    QUrl url(contact.PhotoLink, QUrl::StrictMode);
    for (int hop = 0; hop < 6; ++hop) {
        if (!isAcceptable(url))
            throw Error(QStringLiteral("The photo of \"%1\" is at an address that is not used: %2")
                            .arg(contact.FullName, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        // The access token goes only to the service itself and to Google's photo hosts.
        const QString host = url.host().toLower();
        // The host matches when it is googleusercontent.com itself or ends in
        // .googleusercontent.com, and only over https.
        const bool google = url.scheme() == QLatin1String("https") &&
                            (host == QLatin1String("googleusercontent.com") ||
                             host.endsWith(QLatin1String(".googleusercontent.com")));
        // With Auth::Omit no token is sent, and a 401 gets no renewal.
        const Response r = Send("GET", url, {}, sameOrigin(url, FBase) || google ? Auth::Send : Auth::Omit);
        // A 3xx answer without a Location is not followed and ends as an error below.
        if (r.status >= 300 && r.status < 400 && !r.location.isEmpty()) {
            url = url.resolved(QUrl::fromEncoded(r.location));
            continue;
        }
        if (isSuccess(r.status)) return r.body;
        throw Error(QStringLiteral("The photo of \"%1\" could not be downloaded: %2")
                        .arg(contact.FullName, PeopleErrorText(r)));
    }
    // Reached after the sixth hop was still a redirection.
    throw Error(QStringLiteral("The photo of \"%1\" could not be downloaded: too many redirections.")
                    .arg(contact.FullName));
}

} // namespace mrby
