/*
 * Tests the two-way mapping between a TGContact and the JSON person object. ContactToPerson builds
 * the object that would be sent, and PersonToContact fills a contact from one that came back. Some
 * tests parse a literal person with the local read helper and check the contact's fields. Others
 * build a contact, convert it out and inspect the JSON, or convert it out and back again. The full
 * contact and the field-by-field comparison come from PeopleTestContacts.h, so the round trip
 * covers a field only once it is set and compared there.
 */
#include "cloud/PeoplePerson.h"

#include "PeopleTestContacts.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace mrby;

namespace {

// Parses a JSON literal into an object. A syntax error fails the current test, naming the text,
// but the helper still returns the empty object that fromJson gives, so the test goes on.
QJsonObject json(const char* text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray(text), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return o;
}

// Reads a person given as JSON text into a default-constructed contact, so each check starts from
// an empty one.
TGContact read(const char* text) {
    TGContact c;
    PersonToContact(json(text), c);
    return c;
}

} // namespace

// The full contact goes out, gets a resourceName added, is written to bytes and parsed again, and
// is read back. Only what survives real JSON text counts.
TEST(PeoplePerson, EveryFieldSurvivesWritingAndReading) {
    const TGContact sent = test::FullPeopleContact();
    const QJsonObject person = ContactToPerson(sent);
    // What a server keeps and gives back is the person as sent, plus its own resource name.
    QJsonObject stored = person;
    // The ID read back is the part after people/, as the check below expects c42.
    stored.insert(QStringLiteral("resourceName"), QStringLiteral("people/c42"));
    TGContact back;
    PersonToContact(QJsonDocument::fromJson(QJsonDocument(stored).toJson()).object(), back);
    // An empty list means every compared field matched. Otherwise the failure output lists each
    // difference as name: expected | actual.
    EXPECT_EQ(test::PeopleContactDifferences(sent, back), QStringList());
    EXPECT_EQ(back.ID, QStringLiteral("c42"));
    // Only the first of two e-mails marked primary goes as primary.
    ASSERT_EQ(back.Emails.size(), 3);
    EXPECT_TRUE(back.Emails[0].Primary);
    EXPECT_FALSE(back.Emails[1].Primary);
}

// Checks the strings written for each list, in the order of the full contact's items. Known kinds
// give fixed service values, and a custom kind writes its own label (Gym, Boat & Car, Cabin,
// Coach, Matrix, Files) as the type.
TEST(PeoplePerson, WritesTheServicesTypeValues) {
    const QJsonObject p = ContactToPerson(test::FullPeopleContact());
    // Collects the value under key from each object of the named array, in array order. A missing
    // array yields an empty list.
    auto types = [&](const char* list, const char* key = "type") {
        QStringList out;
        for (const auto& v : p.value(QLatin1String(list)).toArray())
            out << v.toObject().value(QLatin1String(key)).toString();
        return out;
    };
    EXPECT_EQ(types("emailAddresses"), QStringList({"work", "home", "Gym"}));
    EXPECT_EQ(types("phoneNumbers"), QStringList({"mobile", "work", "home", "main", "homeFax", "workFax",
                                                  "workMobile", "pager", "Boat & Car"}));
    EXPECT_EQ(types("addresses"), QStringList({"work", "home", "Cabin"}));
    EXPECT_EQ(types("relations"), QStringList({"spouse", "child", "mother", "father", "parent", "brother",
                                               "sister", "partner", "Coach"}));
    EXPECT_EQ(types("imClients", "protocol"),
              QStringList({"googleTalk", "aim", "yahoo", "skype", "qq", "msn", "icq", "jabber", "Matrix"}));
    EXPECT_EQ(types("urls"), QStringList({"profile", "blog", "homePage", "work", "Files"}));
    // The second group, 4f3a2b, is written as a resource name with the contactGroups/ prefix; the
    // first group is not checked here.
    EXPECT_EQ(p.value("memberships")
                  .toArray()
                  .at(1)
                  .toObject()
                  .value("contactGroupMembership")
                  .toObject()
                  .value("contactGroupResourceName"),
              QStringLiteral("contactGroups/4f3a2b"));
    // Structured name parts go; the service's display name is not sent.
    const QJsonObject name = p.value("names").toArray().at(0).toObject();
    EXPECT_EQ(name.value("givenName"), QStringLiteral("Ana"));
    EXPECT_FALSE(name.contains("displayName"));
    EXPECT_FALSE(name.contains("unstructuredName"));
}

// Covers type values the mapping has no kind for, labels given only as formattedType, and items
// with no type at all.
TEST(PeoplePerson, UnknownTypeValuesAreKeptAsLabels) {
    const TGContact c = read(R"({
        "emailAddresses": [{"value": "a@x", "type": "other", "formattedType": "Other"},
                           {"value": "b@x", "formattedType": "Club"},
                           {"value": "c@x"}],
        "phoneNumbers": [{"value": "1", "type": "googleVoice"}, {"value": "2", "type": "otherFax"}, {"value": "3"},
                         {"value": "4", "type": "Mobile"}],
        "addresses": [{"city": "X", "type": "other"}],
        "relations": [{"person": "Kim", "type": "domesticPartner"}, {"person": "Lee"}],
        "imClients": [{"username": "u", "protocol": "netMeeting"}, {"username": "v"}],
        "urls": [{"value": "https://x", "type": "appInstallPage"}, {"value": "https://y"}]
    })");
    ASSERT_EQ(c.Emails.size(), 3);
    EXPECT_EQ(c.Emails[0].EmailType, ftCustom);
    EXPECT_EQ(c.Emails[0].CustomType, QStringLiteral("other")); // the value, so it goes back as it came
    EXPECT_EQ(c.Emails[1].EmailType, ftCustom);
    EXPECT_EQ(c.Emails[1].CustomType, QStringLiteral("Club"));
    EXPECT_EQ(c.Emails[2].EmailType, ftWork); // no type at all: the first kind, as the feed reads it
    EXPECT_TRUE(c.Emails[2].CustomType.isEmpty());
    ASSERT_EQ(c.PhoneNumbers.size(), 4);
    EXPECT_EQ(c.PhoneNumbers[0].PhoneType, ptCustom);
    EXPECT_EQ(c.PhoneNumbers[0].CustomType, QStringLiteral("googleVoice"));
    EXPECT_EQ(c.PhoneNumbers[1].CustomType, QStringLiteral("otherFax"));
    // A phone with no type reads as mobile.
    EXPECT_EQ(c.PhoneNumbers[2].PhoneType, ptMobile);
    EXPECT_EQ(c.PhoneNumbers[3].PhoneType, ptCustom); // type values are compared exactly
    EXPECT_EQ(c.PhoneNumbers[3].CustomType, QStringLiteral("Mobile"));
    EXPECT_EQ(c.PostalAddresses[0].AddressType, ftCustom);
    EXPECT_EQ(c.PostalAddresses[0].CustomType, QStringLiteral("other"));
    EXPECT_EQ(c.Relations[0].Relation, grCustom);
    EXPECT_EQ(c.Relations[0].CustomRelation, QStringLiteral("domesticPartner"));
    // A relation without a type reads as spouse.
    EXPECT_EQ(c.Relations[1].Relation, grSpouse);
    EXPECT_EQ(c.InstantMessengers[0].InstantMessengerType, itCustom);
    EXPECT_EQ(c.InstantMessengers[0].CustomType, QStringLiteral("netMeeting"));
    // An IM client without a protocol stays custom with an empty label, unlike the other lists,
    // which fall back to a fixed kind.
    EXPECT_EQ(c.InstantMessengers[1].InstantMessengerType, itCustom);
    EXPECT_TRUE(c.InstantMessengers[1].CustomType.isEmpty());
    EXPECT_EQ(c.Websites[0].WebsiteType, wtCustom);
    EXPECT_EQ(c.Websites[0].CustomType, QStringLiteral("appInstallPage"));
    // A URL without a type reads as profile.
    EXPECT_EQ(c.Websites[1].WebsiteType, wtProfile);

    // The labels go back as the type values they came as.
    const QJsonObject back = ContactToPerson(c);
    EXPECT_EQ(back.value("emailAddresses").toArray().at(0).toObject().value("type"), QStringLiteral("other"));
    EXPECT_EQ(back.value("phoneNumbers").toArray().at(0).toObject().value("type"),
              QStringLiteral("googleVoice"));
    EXPECT_EQ(back.value("relations").toArray().at(0).toObject().value("type"),
              QStringLiteral("domesticPartner"));
    EXPECT_EQ(back.value("imClients").toArray().at(0).toObject().value("protocol"),
              QStringLiteral("netMeeting"));
}

TEST(PeoplePerson, CustomItemsWithoutLabelStayCustom) {
    // An "other" telephone of the store arrives as a custom number without label; sent without a type
    // it would come back as a mobile number.
    TGContact c;
    // Each item is custom with an empty label. They must come back custom rather than as the
    // list's no-type default.
    c.PhoneNumbers = {{QStringLiteral("5"), ptCustom, {}, false}};
    c.Emails = {{QStringLiteral("e@x"), ftCustom, {}, false}};
    c.Relations = {{grCustom, {}, QStringLiteral("Max")}};
    TGContact back;
    PersonToContact(ContactToPerson(c), back);
    EXPECT_EQ(back.PhoneNumbers[0].PhoneType, ptCustom);
    EXPECT_EQ(back.Emails[0].EmailType, ftCustom);
    EXPECT_EQ(back.Relations[0].Relation, grCustom);
}

// Each row pairs a person text with the birthday it should read as; an invalid QDate means no
// birthday.
TEST(PeoplePerson, Birthdays) {
    struct Row {
        const char* person;
        QDate expected;
    };
    // A missing year reads as 1800, both in a structured date and in text with a leading --. An
    // unparsable text entry is passed over for the next entry. An impossible date such as month
    // 13, or no birthdays at all, gives no birthday.
    const Row rows[] = {
        {R"({"birthdays": [{"date": {"year": 1990, "month": 2, "day": 3}}]})", QDate(1990, 2, 3)},
        {R"({"birthdays": [{"date": {"month": 12, "day": 24}}]})", QDate(1800, 12, 24)},
        {R"({"birthdays": [{"text": "1970-01-31"}]})", QDate(1970, 1, 31)},
        {R"({"birthdays": [{"text": "--07-04"}]})", QDate(1800, 7, 4)},
        {R"({"birthdays": [{"text": "next spring"}, {"date": {"year": 2001, "month": 5, "day": 6}}]})",
         QDate(2001, 5, 6)},
        {R"({"birthdays": [{"date": {"year": 2001, "month": 13, "day": 6}}]})", QDate()},
        {R"({})", QDate()},
    };
    // The row's person text goes into the failure message, so a failing row can be told apart.
    for (const auto& row : rows)
        EXPECT_EQ(read(row.person).BirthDay, row.expected) << row.person;

    // The year 1800 stands for "no year" and is not sent.
    TGContact c;
    c.BirthDay = QDate(1800, 12, 24);
    const QJsonObject date =
        ContactToPerson(c).value("birthdays").toArray().at(0).toObject().value("date").toObject();
    EXPECT_FALSE(date.contains("year"));
    EXPECT_EQ(date.value("month").toInt(), 12);
    EXPECT_EQ(date.value("day").toInt(), 24);
}

TEST(PeoplePerson, NamesPhotosAndMetadata) {
    const TGContact c = read(R"({
        "resourceName": "people/c7",
        "metadata": {"sources": [{"type": "PROFILE", "updateTime": "2020-01-01T00:00:00Z"},
                                 {"type": "CONTACT", "updateTime": "2024-05-06T07:08:09Z"}]},
        "names": [{"displayName": "Ola Nordmann", "givenName": "Ola", "familyName": "Nordmann"}],
        "photos": [{"url": "https://lh3.googleusercontent.com/default", "default": true},
                   {"url": "https://lh3.googleusercontent.com/real"}],
        "memberships": [{"contactGroupMembership": {"contactGroupResourceName": "contactGroups/friends"}},
                        {"domainMembership": {"inViewerDomain": true}}]
    })");
    // ID is the resourceName after people/. Updated takes the CONTACT source's updateTime, not the
    // PROFILE one.
    EXPECT_EQ(c.ID, QStringLiteral("c7"));
    EXPECT_EQ(c.Updated, QStringLiteral("2024-05-06T07:08:09Z"));
    EXPECT_EQ(c.FullName, QStringLiteral("Ola Nordmann"));
    // Title is filled with the display name as well as FullName.
    EXPECT_EQ(c.Title, QStringLiteral("Ola Nordmann"));
    // The photo marked default is skipped in favour of the one that is not.
    EXPECT_EQ(c.PhotoLink, QStringLiteral("https://lh3.googleusercontent.com/real"));
    // Only the contactGroupMembership yields a group; the domainMembership adds none, and the
    // group ID loses its contactGroups/ prefix.
    ASSERT_EQ(c.Groups.size(), 1);
    EXPECT_EQ(c.Groups[0].ID, QStringLiteral("friends"));

    // Only the placeholder photo: none. No names: empty name fields, the rest still read.
    const TGContact bare = read(R"({"resourceName": "people/c8",
        "photos": [{"url": "https://lh3.googleusercontent.com/x", "default": true}],
        "emailAddresses": [{"value": "n@x"}]})");
    EXPECT_TRUE(bare.PhotoLink.isEmpty());
    EXPECT_TRUE(bare.FullName.isEmpty() && bare.FirstName.isEmpty() && bare.LastName.isEmpty());
    EXPECT_EQ(bare.Emails.size(), 1);

    // A full name alone is sent as the free-form name, for the service to split.
    TGContact only;
    only.FullName = QStringLiteral("Kari Nordmann");
    const QJsonObject name = ContactToPerson(only).value("names").toArray().at(0).toObject();
    EXPECT_EQ(name.value("unstructuredName"), QStringLiteral("Kari Nordmann"));
    // Nothing to say: no names at all.
    EXPECT_FALSE(ContactToPerson(TGContact()).contains("names"));
}
