/*
 * Checks TPeopleContacts against two kinds of HTTP test servers, covering paging the connection
 * list, listing groups, reading one group's members, sending new contacts in batches, retrying
 * busy answers, renewing the access token and moving photos. ScriptedHttpPeer either checks a
 * fixed sequence of expected requests, reporting mismatches through problems(), or answers every
 * request through one handler. FakePeopleService keeps people, groups, photos and per-path request
 * counts that the tests query afterwards, and failNext queues one reply for a path. Each test
 * builds a client from a base URL and a token, calls it, then inspects Contacts(), Groups() and
 * the requests the server saw.
 */
#include "cloud/PeopleContacts.h"

#include "PeopleTestContacts.h"
#include "cloud/PeoplePerson.h"
#include "platform/Errors.h"
#include "support/FakePeopleService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace mrby;
using mrby::test::FakePeopleService;
using mrby::test::HttpRequest;
using mrby::test::Reply;
using mrby::test::ScriptedHttpPeer;
using mrby::test::Step;

namespace {

// Short timings keep the retry tests quick. The Retry-After values of 1 s and 2 s used below fit
// within MaxWaitMs of 2000 ms, while 3600 s (3,600,000 ms) exceeds it.
PeopleOptions fastOptions(const QString& base) {
    PeopleOptions o;
    o.Base = base;
    o.TimeoutSeconds = 20;
    o.FirstBackoffMs = 10;
    o.MaxWaitMs = 2000;
    return o;
}

// Builds a person object with one names entry whose displayName is "given family", plus one
// contactGroupMembership per group ID. The memberships key is left out entirely when groups is
// empty.
QJsonObject person(const QString& given, const QString& family, const QStringList& groups = {}) {
    QJsonArray memberships;
    for (const auto& g : groups)
        memberships.append(QJsonObject{{"contactGroupMembership", QJsonObject{{"contactGroupId", g}}}});
    QJsonObject p{
        {"names", QJsonArray{QJsonObject{
                      {"displayName", given + ' ' + family}, {"givenName", given}, {"familyName", family}}}}};
    if (!memberships.isEmpty()) p.insert("memberships", memberships);
    return p;
}

Reply jsonReply(const char* text) {
    return Reply::status(200).withBody(text, "application/json");
}

// Gives one LastName per contact, in order, for compact comparison of whole lists; an empty string
// marks a person without names.
QStringList lastNames(const TGContacts& contacts) {
    QStringList out;
    for (const auto& c : contacts)
        out << c.LastName;
    return out;
}

} // namespace

// The connection list in three pages, each request as the service expects it.
TEST(PeopleContacts, ReadsEveryPageOfTheConnectionList) {
    // The expected steps must arrive in this order. The page token "t+2/=" has to come back as
    // t%2B2%2F%3D, so the client must percent-encode +, / and =. Every page repeats personFields
    // and pageSize=1000, and the third page carries no nextPageToken, which ends the paging.
    ScriptedHttpPeer peer;
    const QByteArray fields = QUrl::toPercentEncoding(PeoplePersonFields());
    const QByteArray first = "/v1/people/me/connections?personFields=" + fields + "&pageSize=1000";
    peer.expect(Step("GET", first)
                    .header("Authorization", "Bearer secret-token")
                    .reply(jsonReply(
                        R"({"connections": [{"resourceName": "people/c1", "names": [{"familyName": "A"}]},
                                                         {"resourceName": "people/c2", "names": [{"familyName": "B"}]}],
                                         "nextPageToken": "t+2/=", "totalPeople": 4})")))
        .expect(Step("GET", first + "&pageToken=t%2B2%2F%3D")
                    .reply(jsonReply(
                        R"({"connections": [{"resourceName": "people/c3", "names": [{"familyName": "C"}]}],
                                         "nextPageToken": "t3"})")))
        .expect(Step("GET", first + "&pageToken=t3")
                    .reply(jsonReply(R"({"connections": [{"resourceName": "people/c4"}]})")));
    TPeopleContacts client(fastOptions(peer.url("/v1/")), "secret-token");
    client.GetContacts();
    EXPECT_EQ(peer.problems(), QStringList());
    ASSERT_EQ(client.Contacts().size(), 4u);
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"A", "B", "C", ""}));
    // The ID is the resourceName with its "people/" prefix removed, so "people/c4" becomes "c4".
    EXPECT_EQ(client.Contacts()[3].ID, QStringLiteral("c4")); // a person without names still arrives
}

// A fault on any page leaves the list as it was and says what went wrong.
TEST(PeopleContacts, AFailedPageLeavesTheListAsItWas) {
    // second is the reply to the page-2 request, and message is a substring the thrown error must
    // contain.
    struct Row {
        const char* name;
        Reply second;
        const char* message;
    };
    const Row rows[] = {
        {"500", Reply::status(500).withBody(R"({"error": {"code": 500, "message": "Backend Error"}})"),
         "Reading page 2 of the Google contacts failed: HTTP 500: Backend Error"},
        {"malformed JSON", jsonReply(R"({"connections": [{"resourceName": )"),
         "Reading page 2 of the Google contacts failed: the Google service's answer is not readable JSON"},
        {"not an object", jsonReply("[1, 2]"), "not readable JSON (not an object"},
        {"same page again", jsonReply(R"({"connections": [], "nextPageToken": "p2"})"),
         "sent the same page twice"},
    };
    for (const auto& row : rows) {
        // Any request carrying pageToken=p2 gets the row's reply, and every other request gets
        // page 1, which points to p2. In the last row page 2 names p2 again, which the client has
        // to detect instead of looping.
        ScriptedHttpPeer peer([&](const HttpRequest& r) {
            return r.target.contains("pageToken=p2")
                       ? row.second
                       : jsonReply(
                             R"({"connections": [{"names": [{"familyName": "A"}]}], "nextPageToken": "p2"})");
        });
        TPeopleContacts client(fastOptions(peer.url("/v1/")), "t");
        // A contact held before the read must still be the only one after the failure, so the list
        // is replaced only once every page has succeeded.
        client.Contacts().emplace_back().LastName = "Kept";
        try {
            client.GetContacts();
            ADD_FAILURE() << row.name << ": no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(row.message)))
                << row.name << ": " << e.message().toStdString();
        }
        EXPECT_EQ(lastNames(client.Contacts()), QStringList({"Kept"})) << row.name;
    }
}

TEST(PeopleContacts, GroupListHoldsUserGroupsAndAllContactsAcrossPages) {
    FakePeopleService service;
    // With at most two groups per page the listing needs a second request that follows the page
    // token, which the request count at the end confirms.
    service.setMaxPage(2); // four groups: two pages
    service.addGroup("g1", "Family & Friends");
    service.addGroup("g2", "Work");
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    client.GetContactGroups();
    QStringList groups;
    for (const auto& g : client.Groups())
        groups << g.ID + '=' + g.Summary;
    // The group of all contacts first; other system groups ("starred") are not offered.
    EXPECT_EQ(groups, QStringList({"myContacts=My Contacts", "g1=Family & Friends", "g2=Work"}));
    EXPECT_EQ(service.countRequests("/v1/contactGroups"), 2);
}

// One group's members, read by the road that costs fewer requests, and a group that is gone.
TEST(PeopleContacts, ReadsTheMembersOfOneGroup) {
    FakePeopleService service;
    service.addGroup("small", "Small");
    service.addGroup("big", "Big");
    // i % 90 == 0 holds for 0, 90, 180, 270 and 360, so every person is in "big" and those five
    // are also in "small".
    for (int i = 0; i < 450; ++i) {
        QStringList groups{"big"};
        if (i % 90 == 0) groups << "small"; // 5 members
        service.addPerson(person("P", QString::number(i), groups));
    }
    PeopleOptions pages = fastOptions(service.base());
    // With 200 per page, 450 people take ceil(450/200) = 3 list pages. The group road costs one
    // group request plus ceil(members/200) batch reads: for small that is 1 + 1 = 2, below 3; for
    // big it is 1 + 3 = 4, above 3.
    pages.PageSize = 200; // the whole list costs 3 pages
    TPeopleContacts client(pages, "token-1");
    client.GetContactGroups();
    // before is taken after the group list was read, so the count below covers only the two member
    // reads.
    const size_t before = service.requestCount();

    // 5 of 450: the group and one batch read (2 requests) beat the list's 3 pages.
    client.GetContacts("small");
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"0", "90", "180", "270", "360"}));
    EXPECT_EQ(service.countRequests("/v1/contactGroups/small"), 1);
    EXPECT_EQ(service.countRequests("/v1/people:batchGet"), 1);
    EXPECT_EQ(service.countRequests("/v1/people/me/connections"), 0);

    client.GetContacts("big"); // 450 members: the group and 3 batch reads lose to 3 pages
    EXPECT_EQ(client.Contacts().size(), 450u);
    EXPECT_EQ(lastNames(client.Contacts()).mid(440),
              QStringList({"440", "441", "442", "443", "444", "445", "446", "447", "448", "449"}));
    EXPECT_EQ(service.countRequests("/v1/people/me/connections"), 3);
    EXPECT_EQ(service.countRequests("/v1/contactGroups/big"), 0);
    // Two requests went to "small" (one group read and one batch) and three list pages went to
    // "big": 5 in all.
    EXPECT_EQ(service.requestCount() - before, 5u);

    // Members in batches of at most 200 when the group road is taken.
    PeopleOptions small = fastOptions(service.base());
    // Now the list costs 45 pages against 1 + 3 for the group road. The batch reads hold 200, 200
    // and 50 names, added to the one batch read made earlier.
    small.PageSize = 10; // a 450-contact list would now cost 45 pages
    TPeopleContacts batched(small, "token-1");
    batched.GetContacts("big"); // loads the group counts itself
    EXPECT_EQ(batched.Contacts().size(), 450u);
    EXPECT_EQ(service.countRequests("/v1/people:batchGet"), 1 + 3);
    for (const auto& r : service.requests())
        if (r.target.startsWith("/v1/people:batchGet")) {
            // No batch request may name more than 200 resourceNames.
            EXPECT_LE(r.target.count("resourceNames="), 200);
        }

    // The group ID "gone" is unknown to the service. The error must quote it, and the held "Kept"
    // contact must survive the failure.
    client.Contacts().clear();
    client.Contacts().emplace_back().LastName = "Kept";
    try {
        client.GetContacts("gone");
        ADD_FAILURE() << "no error for a missing group";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The Google group \"gone\" no longer exists."));
    }
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"Kept"}));
}

TEST(PeopleContacts, AMemberThatCannotBeReadIsSkippedAndNamed) {
    // The steps require the group list first, then the single group with maxMembers=100000, then
    // one batch read naming both members, percent-encoded, in member order. The answer for c2 is a
    // 404 with a status message.
    ScriptedHttpPeer peer;
    // No group list was read yet: the client reads it first for the member counts.
    peer.expect(
            Step("GET",
                 "/v1/contactGroups?pageSize=1000&groupFields=name%2CgroupType%2CmemberCount%2Cmetadata")
                .reply(jsonReply(R"({"contactGroups": [{"resourceName": "contactGroups/g", "memberCount": 2,
                                                            "groupType": "USER_CONTACT_GROUP", "name": "G"}]})")))
        .expect(
            Step("GET", "/v1/contactGroups/g?maxMembers=100000")
                .reply(jsonReply(R"({"memberCount": 2, "memberResourceNames": ["people/c1", "people/c2"]})")))
        .expect(
            Step("GET", "/v1/people:batchGet?personFields=" + QUrl::toPercentEncoding(PeoplePersonFields()) +
                            "&resourceNames=people%2Fc1&resourceNames=people%2Fc2")
                .reply(jsonReply(R"({"responses": [
                        {"requestedResourceName": "people/c1", "person": {"resourceName": "people/c1", "names": [{"familyName": "One"}]}},
                        {"requestedResourceName": "people/c2", "httpStatusCode": 404, "status": {"code": 5, "message": "Not found"}}]})")));
    TPeopleContacts client(fastOptions(peer.url("/v1/")), "t");
    QStringList log;
    client.SetLog([&](const QString& line) { log << line; });
    client.GetContacts("g");
    EXPECT_EQ(peer.problems(), QStringList());
    // The unreadable member is skipped without a throw, and its resource name and the service's
    // message are written to the log.
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"One"}));
    EXPECT_TRUE(log.contains("The group member people/c2 could not be read: Not found"))
        << log.join('\n').toStdString();
    // Groups() stays empty because the counts read here serve only the choice between the list
    // road and the group road.
    EXPECT_TRUE(client.Groups().isEmpty()); // reading members does not fill the caller's group list
}

TEST(PeopleContacts, SendsNewContactsInBatchesOf200WithTheirGroup) {
    FakePeopleService service;
    service.addGroup("g7", "Imported");
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    int sentByAdd = 0;
    // Add queues each contact and returns a nonzero status only when that contact filled a batch
    // of 200 and sent it. This happens at i = 199 and i = 399, and Flush sends the remaining 50.
    for (int i = 0; i < 450; ++i) {
        TGContact& c = client.Contacts().emplace_back();
        c.FirstName = "N";
        c.LastName = QString::number(i);
        c.Groups.append({"g7"});
        const int status = client.Add(c);
        if (status) {
            EXPECT_EQ(status, 201);
            ++sentByAdd;
        }
    }
    EXPECT_EQ(sentByAdd, 2); // the 200th and the 400th went with their full batches
    EXPECT_EQ(service.countRequests("/v1/people:batchCreateContacts"), 2);
    client.Flush();
    // The second Flush has nothing queued. The total of 3 requests on the whole service shows that
    // no other request was made either.
    client.Flush(); // nothing held any more: no request
    EXPECT_EQ(service.countRequests("/v1/people:batchCreateContacts"), 3);
    EXPECT_EQ(service.requestCount(), 3u);

    QSet<QString> ids;
    // Every contact got 201, an ID and the Updated value from the fake. 450 distinct IDs show that
    // each ID went back to its own contact.
    for (const auto& c : client.Contacts()) {
        EXPECT_EQ(c.AddStatus, 201) << c.LastName.toStdString();
        EXPECT_FALSE(c.ID.isEmpty());
        EXPECT_EQ(c.Updated, QStringLiteral("2026-01-02T03:04:05Z"));
        ids.insert(c.ID);
    }
    EXPECT_EQ(ids.size(), 450);
    const auto people = service.people();
    ASSERT_EQ(people.size(), 450u);
    EXPECT_EQ(people[449].value("names").toArray().at(0).toObject().value("familyName"),
              QStringLiteral("449"));
    // The group ID "g7" is sent as the resource name "contactGroups/g7".
    const QJsonArray memberships = people[0].value("memberships").toArray();
    EXPECT_EQ(memberships.at(0)
                  .toObject()
                  .value("contactGroupMembership")
                  .toObject()
                  .value("contactGroupResourceName"),
              QStringLiteral("contactGroups/g7"));

    // Reading g7 back finds all 450 contacts as its members.
    client.GetContacts("g7");
    EXPECT_EQ(client.Contacts().size(), 450u);
}

TEST(PeopleContacts, ARefusedContactDoesNotSinkItsBatch) {
    FakePeopleService service;
    // The fake refuses any contact whose given name is Bad. Five contacts take two create requests
    // and three people end up stored. Each refused contact keeps its place with 400, the service's
    // text and no ID, while the others are stored.
    service.refuseGivenName("Bad");
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    QStringList log;
    client.SetLog([&](const QString& line) { log << line; });
    for (const char* given : {"Ann", "Bad", "Cid", "Bad", "Eve"}) {
        TGContact& c = client.Contacts().emplace_back();
        c.FirstName = given;
        c.FullName = QStringLiteral("%1 X").arg(given);
        client.Add(c);
    }
    client.Flush();
    QStringList outcome;
    for (const auto& c : client.Contacts())
        outcome << QStringLiteral("%1:%2").arg(c.FirstName).arg(c.AddStatus);
    EXPECT_EQ(outcome, QStringList({"Ann:201", "Bad:400", "Cid:201", "Bad:400", "Eve:201"}));
    EXPECT_EQ(client.Contacts()[1].AddError, QStringLiteral("Invalid contact Bad"));
    EXPECT_TRUE(client.Contacts()[1].ID.isEmpty());
    EXPECT_EQ(service.people().size(), 3u);
    EXPECT_EQ(service.countRequests("/v1/people:batchCreateContacts"), 2);
    // The log line quotes the contact's FullName and appears once for each of the two refused
    // contacts.
    EXPECT_EQ(log.filter("Google refused the contact \"Bad X\": Invalid contact Bad").size(), 2);

    // A batch refused without naming contacts: every contact of it is refused, none counted.
    service.failNext("/v1/people:batchCreateContacts",
                     FakePeopleService::json(403, FakePeopleService::error(403, "Quota exceeded for writes.",
                                                                           "PERMISSION_DENIED")));
    // A 403 that names no contacts marks d with the status and "HTTP 403: " plus the service
    // message, and Flush does not throw for it.
    TGContact& d = client.Contacts().emplace_back();
    client.Add(d);
    client.Flush();
    EXPECT_EQ(d.AddStatus, 403);
    EXPECT_EQ(d.AddError, QStringLiteral("HTTP 403: Quota exceeded for writes."));
}

// 429 and 503 are retried after Retry-After or a doubling wait; a cancel ends the wait.
TEST(PeopleContacts, BusyAnswersAreRetried) {
    FakePeopleService service;
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    // The first retry waits for Retry-After; the 503 has no header, so the doubling wait from
    // FirstBackoffMs applies. The third attempt succeeds, giving 3 requests and one stored person.
    service.failNext("/v1/people:batchCreateContacts", Reply::status(429, "Too Many Requests")
                                                           .header("Retry-After", "1")
                                                           .withBody(R"({"error": {"code": 429}})"));
    service.failNext("/v1/people:batchCreateContacts", Reply::status(503));
    TGContact& c = client.Contacts().emplace_back();
    c.LastName = "Patient";
    client.Add(c);
    client.Flush();
    EXPECT_EQ(c.AddStatus, 201);
    EXPECT_EQ(service.countRequests("/v1/people:batchCreateContacts"), 3);
    EXPECT_EQ(service.people().size(), 1u);

    // A busy answer while reading the list is retried too, and the list ends as the single person
    // stored.
    service.failNext("/v1/people/me/connections", Reply::status(503));
    client.GetContacts();
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"Patient"}));

    // Busy beyond the tries allowed: the contacts are not counted as sent.
    PeopleOptions two = fastOptions(service.base());
    // With MaxAttempts 2, two 429 answers use up every try. d keeps 429, and Flush does not throw.
    two.MaxAttempts = 2;
    TPeopleContacts impatient(two, "token-1");
    service.failNext("/v1/people:batchCreateContacts", Reply::status(429));
    service.failNext("/v1/people:batchCreateContacts", Reply::status(429));
    TGContact& d = impatient.Contacts().emplace_back();
    impatient.Add(d);
    impatient.Flush();
    EXPECT_EQ(d.AddStatus, 429);
    // A Retry-After longer than the longest wait allowed is not waited for.
    service.failNext("/v1/people/me/connections", Reply::status(429).header("Retry-After", "3600"));
    EXPECT_THROW(impatient.GetContacts(), Error);

    // Cancel while waiting.
    service.failNext("/v1/people/me/connections", Reply::status(429).header("Retry-After", "2"));
    int asked = 0;
    // The cancel check answers true from its third call on, so the client must poll it during the
    // 2 s wait. The error starts with "Cancelled while waiting" and the list is left unchanged.
    client.SetCancelCheck([&] { return ++asked > 2; });
    try {
        client.GetContacts();
        ADD_FAILURE() << "no error on cancel";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith("Cancelled while waiting")) << e.message().toStdString();
    }
    EXPECT_EQ(lastNames(client.Contacts()), QStringList({"Patient"}));
}

TEST(PeopleContacts, PhotosBothWaysAndTheTokenOnlyToTheService) {
    FakePeopleService service;
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    // A 5006-byte photo (4 + 5000 + 2), large enough to need a real upload.
    const QByteArray jpeg =
        QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, '\x7F') + QByteArray("\xFF\xD9", 2);
    TGContact& c = client.Contacts().emplace_back();
    c.LastName = "Pictured";
    c.PhotoData = jpeg;
    TGContact& plain = client.Contacts().emplace_back();
    plain.LastName = "Plain";
    client.Add(c);
    client.Add(plain);
    client.Flush();
    EXPECT_EQ(c.AddStatus, 201);
    // The "/v1/people/" prefix matches the per-person photo upload but not
    // "/v1/people:batchCreateContacts", so the count is photo uploads only. The fake stores each
    // photo under /photos/ followed by the contact ID.
    EXPECT_EQ(service.countRequests("/v1/people/"), 1); // one photo upload, none for the plain contact
    EXPECT_EQ(service.photo("/photos/" + c.ID + ".jpg"), jpeg);

    client.GetContacts();
    ASSERT_EQ(client.Contacts().size(), 2u);
    EXPECT_EQ(client.DownloadPhoto(client.Contacts()[0]), jpeg);
    // A contact without a photo link yields an empty array instead of an error.
    EXPECT_EQ(client.DownloadPhoto(client.Contacts()[1]), QByteArray()); // no photo
    const auto requests = service.requests();
    // The last request was the photo download from the service itself, and it carried the bearer
    // token.
    EXPECT_EQ(requests.back().header("Authorization"), QByteArray("Bearer token-1")); // the service itself

    // A photo elsewhere gets no token, also when the service's own address redirects there.
    ScriptedHttpPeer elsewhere([](const HttpRequest&) { return Reply::status(200).withBody("other-bytes"); });
    TGContact away;
    away.PhotoLink = elsewhere.url("/pic.jpg");
    EXPECT_EQ(client.DownloadPhoto(away), QByteArray("other-bytes"));
    service.failNext("/photos/moved",
                     Reply::status(302).header("Location", elsewhere.url("/moved.jpg").toUtf8()));
    TGContact moved;
    moved.PhotoLink = service.url("/photos/moved");
    EXPECT_EQ(client.DownloadPhoto(moved), QByteArray("other-bytes"));
    for (const auto& r : elsewhere.requests())
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.target.toStdString();
    EXPECT_EQ(elsewhere.requestCount(), 2u);

    TGContact odd;
    odd.PhotoLink = "file:///etc/passwd";
    // A file: link is refused with an error, and so is a service path that holds no photo.
    EXPECT_THROW(client.DownloadPhoto(odd), Error);
    TGContact missing;
    missing.PhotoLink = service.url("/photos/none.jpg");
    EXPECT_THROW(client.DownloadPhoto(missing), Error);
}

TEST(PeopleContacts, EveryMappedFieldSurvivesTheService) {
    FakePeopleService service;
    TPeopleContacts client(fastOptions(service.base()), "token-1");
    // FullPeopleContact fills every mapped field. An empty list from PeopleContactDifferences
    // means each compared field came back unchanged.
    const TGContact sent = test::FullPeopleContact();
    client.Contacts().push_back(sent);
    client.Add(client.Contacts().back());
    client.Flush();
    ASSERT_EQ(client.Contacts().back().AddStatus, 201);
    client.GetContacts();
    ASSERT_EQ(client.Contacts().size(), 1u);
    // The record names the group of all contacts already, so the service adds no membership.
    EXPECT_EQ(test::PeopleContactDifferences(sent, client.Contacts()[0]), QStringList());
    EXPECT_EQ(client.Contacts()[0].FullName, QString()); // the fake service makes no display name
}

TEST(PeopleContacts, AnExpiredTokenIsRenewedOnce) {
    FakePeopleService service;
    service.addPerson(person("A", "B"));
    // The fake now accepts only token-2. One refresh fixes the read, and the client keeps the new
    // token, as AccessToken shows.
    service.setToken("token-2"); // the client still holds token-1
    int refreshes = 0;
    TPeopleContacts client(fastOptions(service.base()), "token-1", [&] {
        ++refreshes;
        return QStringLiteral("token-2");
    });
    client.GetContacts();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(client.AccessToken(), QStringLiteral("token-2"));
    EXPECT_EQ(client.Contacts().size(), 1u);

    // Renewed, and refused again: a clear error, once.
    service.setToken("token-3");
    // With token-3 required, the renewed token-2 is refused again. The call makes one more refresh
    // (2 in total), throws, and the message does not quote the token.
    try {
        client.GetContacts();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains("refused the access token")) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains("token-2"));
    }
    EXPECT_EQ(refreshes, 2);

    // Nothing to renew with.
    TPeopleContacts stale(fastOptions(service.base()), "token-1", [] { return QString(); });
    EXPECT_THROW(stale.GetContactGroups(), Error);

    // Writing: the held contacts are marked and the run stops with the error.
    TPeopleContacts writer(fastOptions(service.base()), "token-1",
                           [] { return QStringLiteral("still-wrong"); });
    TGContact& c = writer.Contacts().emplace_back();
    writer.Add(c);
    // Flush marks the queued contact with 401 before the error ends the run.
    EXPECT_THROW(writer.Flush(), Error);
    EXPECT_EQ(c.AddStatus, 401);
}

// TestTokens asks /v1/people/me and maps a refused token to false without calling the refresh
// callback, so refreshes stays 0. With no token at all no request is made. A 500 answer throws
// instead of returning false.
TEST(PeopleContacts, TestTokensAsksTheServiceWithoutRenewing) {
    FakePeopleService service;
    int refreshes = 0;
    TPeopleContacts good(fastOptions(service.base()), "token-1", [&] { return ++refreshes, QString("x"); });
    EXPECT_TRUE(good.TestTokens());
    TPeopleContacts bad(fastOptions(service.base()), "nope", [&] { return ++refreshes, QString("x"); });
    EXPECT_FALSE(bad.TestTokens());
    EXPECT_EQ(refreshes, 0);
    // No token yet (a fresh run): nothing to ask the service.
    const int asked = service.countRequests("/v1/people/me");
    TPeopleContacts none(fastOptions(service.base()), QString(), [&] { return ++refreshes, QString("x"); });
    EXPECT_FALSE(none.TestTokens());
    EXPECT_EQ(service.countRequests("/v1/people/me"), asked);
    EXPECT_EQ(refreshes, 0);
    service.failNext("/v1/people/me", Reply::status(500));
    EXPECT_THROW(good.TestTokens(), Error);
    EXPECT_THROW(TPeopleContacts(PeopleOptions{.Base = "http://example.com/v1/"}, "t"),
                 Error); // plain http elsewhere
}
