/*
 * Serves a fake Google People API for client tests: every request reaches handle, which first
 * hands out any queued fault, then serves stored photos without a token, then demands the bearer
 * token and routes by method and path. People live in a vector with a name-to-position index, and
 * store gives each new person a generated name, metadata and membership of the all-contacts group,
 * so groups, batch reads and photo updates all work on that one list. Lists are paged with tokens
 * of the form "o<offset>", capped by setMaxPage. One mutex covers all of this state, so the test's
 * setters and readers can run while the peer answers.
 */
#pragma once

// A small in-memory Google People API on 127.0.0.1, for the People client's tests and benchmark. It
// keeps people (as the service's JSON), contact groups and photos, and answers the requests the client
// makes: the connection list and the group list in pages, one group with its member names, batch reads,
// batch creates (refusing, as the service does, a whole batch that holds an invalid contact and naming
// it), photo uploads and photo downloads. Faults are queued per path: the next request whose path
// begins with the prefix gets the queued reply instead.

#include "ScriptedHttpPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <deque>
#include <map>
#include <mutex>

namespace mrby::test {

class FakePeopleService {
public:
    // A group by its short ID; groups added through addGroup are user groups, while the
    // constructor adds two system groups.
    struct Group {
        QString id, name, type = QStringLiteral("USER_CONTACT_GROUP");
    };

    // The handler lambda calls handle on this object; m_peer is declared last, so the data the
    // handler uses is built before it.
    FakePeopleService() : m_peer([this](const HttpRequest& r) { return handle(r); }) {
        std::lock_guard lock(m_mutex);
        m_groups.push_back({QStringLiteral("myContacts"), QStringLiteral("My Contacts"),
                            QStringLiteral("SYSTEM_CONTACT_GROUP")});
        m_groups.push_back(
            {QStringLiteral("starred"), QStringLiteral("Starred"), QStringLiteral("SYSTEM_CONTACT_GROUP")});
    }

    // The client's base address, ending in /v1/ as the routes in handle expect.
    QString base() const { return m_peer.url(QStringLiteral("/v1/")); }
    QString url(const QString& path) const { return m_peer.url(path); }
    ScriptedHttpPeer& peer() { return m_peer; }

    // Every request except photo downloads must carry exactly "Bearer " followed by this token, or
    // it gets a 401.
    void setToken(const QString& token) {
        std::lock_guard lock(m_mutex);
        m_token = token;
    }
    // The most the service gives in one page whatever the client asks for.
    void setMaxPage(int n) {
        std::lock_guard lock(m_mutex);
        m_maxPage = n;
    }
    void addGroup(const QString& id, const QString& name) {
        std::lock_guard lock(m_mutex);
        m_groups.push_back({id, name});
    }
    // Adds a person (its resourceName is set when missing) and returns its resource name.
    QString addPerson(QJsonObject person) {
        std::lock_guard lock(m_mutex);
        return store(std::move(person));
    }
    void addPhoto(const QString& path, const QByteArray& bytes) {
        std::lock_guard lock(m_mutex);
        m_photos[path] = bytes;
    }
    // The next request whose path (without the query) begins with prefix gets this reply.
    void failNext(const QByteArray& prefix, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_faults.push_back({prefix, std::move(reply)});
    }
    // A contact whose given name is this is refused by a batch create.
    void refuseGivenName(const QString& name) {
        std::lock_guard lock(m_mutex);
        m_refused = name;
    }

    // A copy taken under the lock, so the test can inspect it while requests keep arriving.
    std::vector<QJsonObject> people() const {
        std::lock_guard lock(m_mutex);
        return m_people;
    }
    QByteArray photo(const QString& path) const {
        std::lock_guard lock(m_mutex);
        auto it = m_photos.find(path);
        return it == m_photos.end() ? QByteArray() : it->second;
    }
    std::vector<HttpRequest> requests() const { return m_peer.requests(); }
    size_t requestCount() const { return m_peer.requestCount(); }
    // Requests whose path (without the query) begins with prefix.
    int countRequests(const QByteArray& prefix) const {
        int n = 0;
        for (const auto& r : m_peer.requests())
            if (r.target.startsWith(prefix)) ++n;
        return n;
    }

    // The error body shape the service uses: code, message and status under "error".
    static QJsonObject error(int code, const QString& message, const QString& status) {
        return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                 {QStringLiteral("message"), message},
                                                                 {QStringLiteral("status"), status}}}};
    }
    static Reply json(int code, const QJsonObject& body) {
        return Reply::status(code).withBody(QJsonDocument(body).toJson(QJsonDocument::Compact),
                                            "application/json; charset=UTF-8");
    }

private:
    // A missing resourceName becomes people/c followed by the next counter value, so the first
    // such person is people/c1. The index entry is the position before the push, and a repeated
    // name points the index to the newest copy while both stay in the connection list.
    QString store(QJsonObject person) {
        if (!person.contains(QStringLiteral("resourceName")))
            person.insert(QStringLiteral("resourceName"), QStringLiteral("people/c%1").arg(++m_nextId));
        if (!person.contains(QStringLiteral("metadata")))
            person.insert(
                QStringLiteral("metadata"),
                QJsonObject{{QStringLiteral("sources"),
                             QJsonArray{QJsonObject{
                                 {QStringLiteral("type"), QStringLiteral("CONTACT")},
                                 {QStringLiteral("updateTime"), QStringLiteral("2026-01-02T03:04:05Z")}}}}});
        // Every contact is in the group of all contacts.
        QJsonArray memberships = person.value(QStringLiteral("memberships")).toArray();
        bool inAll = false;
        for (const auto& m : memberships)
            if (groupOf(m.toObject()) == QLatin1String("myContacts")) inAll = true;
        if (!inAll) {
            memberships.append(
                QJsonObject{{QStringLiteral("contactGroupMembership"),
                             QJsonObject{{QStringLiteral("contactGroupId"), QStringLiteral("myContacts")},
                                         {QStringLiteral("contactGroupResourceName"),
                                          QStringLiteral("contactGroups/myContacts")}}}});
            person.insert(QStringLiteral("memberships"), memberships);
        }
        const QString name = person.value(QStringLiteral("resourceName")).toString();
        m_index[name] = m_people.size();
        m_people.push_back(person);
        return name;
    }

    // Prefers contactGroupId; without it the resource name's last segment is used, so
    // "contactGroups/friends" gives "friends".
    static QString groupOf(const QJsonObject& membership) {
        const QJsonObject g = membership.value(QStringLiteral("contactGroupMembership")).toObject();
        QString id = g.value(QStringLiteral("contactGroupId")).toString();
        if (id.isEmpty())
            id = g.value(QStringLiteral("contactGroupResourceName")).toString().section(u'/', -1);
        return id;
    }
    // Positions in m_people order; the break keeps a person with two memberships in one group from
    // being counted twice.
    std::vector<size_t> membersOf(const QString& id) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < m_people.size(); ++i)
            for (const auto& m : m_people[i].value(QStringLiteral("memberships")).toArray())
                if (groupOf(m.toObject()) == id) {
                    out.push_back(i);
                    break;
                }
        return out;
    }

    // A page of n items from the page token ("o<offset>").
    std::pair<size_t, size_t> page(const QUrlQuery& q, size_t total) const {
        // A missing or malformed token reads as offset 0, since the text after "o" does not parse.
        const size_t from = q.queryItemValue(QStringLiteral("pageToken")).mid(1).toULongLong();
        int size = q.queryItemValue(QStringLiteral("pageSize")).toInt();
        if (size <= 0) size = 100;
        size = std::min(size, m_maxPage);
        // Both ends are clamped to total: with 250 people, pageSize 100 and token o200, the page
        // is positions 200 to 250, and an offset past the end gives an empty page.
        return {std::min(from, total), std::min(total, from + size_t(size))};
    }

    Reply handle(const HttpRequest& r) {
        std::lock_guard lock(m_mutex);
        const qsizetype q = r.target.indexOf('?');
        const QByteArray path = q < 0 ? r.target : r.target.left(q);
        const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : r.target.mid(q + 1)));
        // Checked before anything else, so a fault can stand in for any route, even a photo
        // download or a request with a wrong token.
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it)
            if (path.startsWith(it->first)) {
                Reply reply = it->second;
                m_faults.erase(it);
                return reply;
            }
        // Photo downloads need no token; an unknown path gives a bare 404.
        if (path.startsWith("/photos/")) {
            auto it = m_photos.find(QString::fromUtf8(path));
            return it == m_photos.end() ? Reply::status(404)
                                        : Reply::status(200).withBody(it->second, "image/jpeg");
        }
        if (r.header("Authorization") != ("Bearer " + m_token.toUtf8()))
            return json(401, error(401, QStringLiteral("Request had invalid authentication credentials."),
                                   QStringLiteral("UNAUTHENTICATED")));

        if (r.method == "GET" && path == "/v1/people/me")
            return json(200, QJsonObject{{QStringLiteral("resourceName"), QStringLiteral("people/me")}});
        // nextPageToken is given only while people remain: with 250 people and pages of 100, the
        // pages end with o100, o200 and then no token.
        if (r.method == "GET" && path == "/v1/people/me/connections") {
            auto [from, to] = page(query, m_people.size());
            QJsonArray list;
            for (size_t i = from; i < to; ++i)
                list.append(m_people[i]);
            QJsonObject answer{{QStringLiteral("connections"), list},
                               {QStringLiteral("totalPeople"), int(m_people.size())},
                               {QStringLiteral("totalItems"), int(m_people.size())}};
            if (to < m_people.size())
                answer.insert(QStringLiteral("nextPageToken"), QStringLiteral("o%1").arg(to));
            return json(200, answer);
        }
        // memberCount is counted from the people's memberships on each request, so it follows
        // people added later.
        if (r.method == "GET" && path == "/v1/contactGroups") {
            auto [from, to] = page(query, m_groups.size());
            QJsonArray list;
            for (size_t i = from; i < to; ++i)
                list.append(QJsonObject{
                    {QStringLiteral("resourceName"), QStringLiteral("contactGroups/") + m_groups[i].id},
                    {QStringLiteral("groupType"), m_groups[i].type},
                    {QStringLiteral("name"), m_groups[i].name},
                    {QStringLiteral("formattedName"), m_groups[i].name},
                    {QStringLiteral("memberCount"), int(membersOf(m_groups[i].id).size())}});
            QJsonObject answer{{QStringLiteral("contactGroups"), list},
                               {QStringLiteral("totalItems"), int(m_groups.size())}};
            if (to < m_groups.size())
                answer.insert(QStringLiteral("nextPageToken"), QStringLiteral("o%1").arg(to));
            return json(200, answer);
        }
        if (r.method == "GET" && path.startsWith("/v1/contactGroups/")) {
            // Strips the 18 characters of "/v1/contactGroups/" and decodes the rest as the group's
            // ID.
            const QString id = QUrl::fromPercentEncoding(path.mid(18));
            for (const auto& g : m_groups) {
                if (g.id != id) continue;
                const auto members = membersOf(id);
                // A missing maxMembers reads as 0, so no member names are listed, though
                // memberCount still gives the full count.
                const size_t max = query.queryItemValue(QStringLiteral("maxMembers")).toULongLong();
                QJsonArray names;
                for (size_t i = 0; i < std::min(max, members.size()); ++i)
                    names.append(m_people[members[i]].value(QStringLiteral("resourceName")));
                return json(
                    200, QJsonObject{{QStringLiteral("resourceName"), QStringLiteral("contactGroups/") + id},
                                     {QStringLiteral("name"), g.name},
                                     {QStringLiteral("memberCount"), int(members.size())},
                                     {QStringLiteral("memberResourceNames"), names}});
            }
            return json(404, error(404, QStringLiteral("Requested entity was not found."),
                                   QStringLiteral("NOT_FOUND")));
        }
        if (r.method == "GET" && path == "/v1/people:batchGet") {
            const QStringList names =
                query.allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded);
            // More than 200 names refuse the whole request; unknown names get their own 404 entry
            // inside an otherwise successful reply, in the order asked.
            if (names.size() > 200)
                return json(400, error(400, QStringLiteral("Too many resource names."),
                                       QStringLiteral("INVALID_ARGUMENT")));
            QJsonArray responses;
            for (const auto& n : names) {
                auto it = m_index.find(n);
                if (it == m_index.end())
                    responses.append(
                        QJsonObject{{QStringLiteral("requestedResourceName"), n},
                                    {QStringLiteral("httpStatusCode"), 404},
                                    {QStringLiteral("status"),
                                     QJsonObject{{QStringLiteral("code"), 5},
                                                 {QStringLiteral("message"), QStringLiteral("Not found")}}}});
                else
                    responses.append(QJsonObject{{QStringLiteral("requestedResourceName"), n},
                                                 {QStringLiteral("httpStatusCode"), 200},
                                                 {QStringLiteral("person"), m_people[it->second]},
                                                 {QStringLiteral("status"), QJsonObject()}});
            }
            return json(200, QJsonObject{{QStringLiteral("responses"), responses}});
        }
        if (r.method == "POST" && path == "/v1/people:batchCreateContacts") {
            QJsonParseError e;
            const QJsonObject body = QJsonDocument::fromJson(r.body, &e).object();
            const QJsonArray contacts = body.value(QStringLiteral("contacts")).toArray();
            // A parse error, an empty or oversized batch or a missing readMask refuses the batch
            // with one error and no contact details.
            if (e.error != QJsonParseError::NoError || contacts.isEmpty() || contacts.size() > 200 ||
                body.value(QStringLiteral("readMask")).toString().isEmpty())
                return json(400,
                            error(400, QStringLiteral("Invalid batch."), QStringLiteral("INVALID_ARGUMENT")));
            QJsonObject contactErrors;
            for (qsizetype i = 0; i < contacts.size(); ++i) {
                const QJsonObject p =
                    contacts[i].toObject().value(QStringLiteral("contactPerson")).toObject();
                // A contact without names gives an undefined value at index 0 and so an empty
                // given name.
                const QString given = p.value(QStringLiteral("names"))
                                          .toArray()
                                          .at(0)
                                          .toObject()
                                          .value(QStringLiteral("givenName"))
                                          .toString();
                if (!m_refused.isEmpty() && given == m_refused)
                    contactErrors.insert(
                        QString::number(i),
                        QJsonObject{{QStringLiteral("code"), 3},
                                    {QStringLiteral("message"), QStringLiteral("Invalid contact ") + given}});
            }
            // Any refused contact fails the whole batch before anything is stored; contactErrors
            // keys are the contacts' positions in the batch as text.
            if (!contactErrors.isEmpty()) {
                QJsonObject answer = error(400, QStringLiteral("Request contains an invalid argument."),
                                           QStringLiteral("INVALID_ARGUMENT"));
                QJsonObject err = answer.value(QStringLiteral("error")).toObject();
                err.insert(QStringLiteral("details"),
                           QJsonArray{QJsonObject{
                               {QStringLiteral("@type"),
                                QStringLiteral(
                                    "type.googleapis.com/google.people.v1.BatchCreateContactsErrorDetails")},
                               {QStringLiteral("contactErrors"), contactErrors}}});
                answer.insert(QStringLiteral("error"), err);
                return json(400, answer);
            }
            QJsonArray created;
            for (const auto& c : contacts) {
                const QString name = store(c.toObject().value(QStringLiteral("contactPerson")).toObject());
                // Read back through the index, so the reply carries the metadata store generated.
                const QJsonObject& stored = m_people[m_index[name]];
                created.append(QJsonObject{
                    {QStringLiteral("httpStatusCode"), 200},
                    {QStringLiteral("person"),
                     QJsonObject{{QStringLiteral("resourceName"), name},
                                 {QStringLiteral("etag"), QStringLiteral("e1")},
                                 {QStringLiteral("metadata"), stored.value(QStringLiteral("metadata"))}}}});
            }
            return json(200, QJsonObject{{QStringLiteral("createdPeople"), created}});
        }
        // "/v1/people/" is 11 characters and ":updateContactPhoto" is 19, so
        // "/v1/people/c3:updateContactPhoto" gives the name people/c3.
        if (r.method == "PATCH" && path.startsWith("/v1/people/") && path.endsWith(":updateContactPhoto")) {
            const QString name =
                QStringLiteral("people/") + QUrl::fromPercentEncoding(path.mid(11, path.size() - 11 - 19));
            auto it = m_index.find(name);
            if (it == m_index.end())
                return json(404, error(404, QStringLiteral("Requested entity was not found."),
                                       QStringLiteral("NOT_FOUND")));
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            const QByteArray bytes =
                QByteArray::fromBase64(body.value(QStringLiteral("photoBytes")).toString().toLatin1());
            // A missing or empty photoBytes field is refused, and nothing is stored.
            if (bytes.isEmpty())
                return json(400, error(400, QStringLiteral("No photo."), QStringLiteral("INVALID_ARGUMENT")));
            const QString photoPath =
                QStringLiteral("/photos/") + name.section(u'/', -1) + QStringLiteral(".jpg");
            // The photo is stored under /photos/ plus the name's last segment, and the person's
            // photos list is replaced with one URL to it, so a later download is served by the
            // photo route above.
            m_photos[photoPath] = bytes;
            QJsonObject& person = m_people[it->second];
            person.insert(QStringLiteral("photos"),
                          QJsonArray{QJsonObject{{QStringLiteral("url"), m_peer.url(photoPath)}}});
            return json(200, QJsonObject{{QStringLiteral("person"),
                                          QJsonObject{{QStringLiteral("resourceName"), name},
                                                      {QStringLiteral("photos"),
                                                       person.value(QStringLiteral("photos"))}}}});
        }
        // Any other method and path combination gets a 404.
        return json(404, error(404, QStringLiteral("No such method."), QStringLiteral("NOT_FOUND")));
    }

    mutable std::mutex m_mutex; // guards every member below
    QString m_token = QStringLiteral("token-1");
    // A page never holds more than this, whatever pageSize asks for.
    int m_maxPage = 1000;
    // Only grows, so generated resource names are never reused.
    int m_nextId = 0;
    QString m_refused;
    std::vector<QJsonObject> m_people;
    std::map<QString, size_t> m_index; // resource name -> position in m_people
    std::vector<Group> m_groups;
    std::map<QString, QByteArray> m_photos; // path -> bytes
    // Prefix and reply, in the order queued.
    std::deque<std::pair<QByteArray, Reply>> m_faults;
    ScriptedHttpPeer m_peer; // last: stopped first, before the data its handler uses goes
};

} // namespace mrby::test
