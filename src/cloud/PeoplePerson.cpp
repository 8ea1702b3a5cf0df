/*
 * Converts between the service's JSON person records and the program's TGContact records, in both
 * directions. PersonToContact takes each single-valued field from the entry marked primary, or
 * else the first entry. It reads list fields item by item and maps each type value to a kind
 * through the lookup tables. ContactToPerson builds the reverse, leaving out empty fields and
 * marking at most one primary item per list. Both directions share the tables and the year-1800
 * rule for year-less birthdays, so a known kind or birthday goes out and comes back the same.
 */
#include "cloud/PeoplePerson.h"

#include <QJsonArray>

#include <iterator>

namespace mrby {

namespace {

// One kind of a record item and the type value the service uses for it.
template <typename Kind> struct TypeName {
    Kind kind;
    const char* type;
};

// Both emails and postal addresses use this table. A value not in it, such as "other", reads as
// ftCustom with "other" as its label, and writeKind sends that label back unchanged.
const TypeName<TGFieldType> kFieldTypes[] = {{ftWork, "work"}, {ftHome, "home"}};

const TypeName<TGPhoneType> kPhoneTypes[] = {{ptMobile, "mobile"},
                                             {ptWork, "work"},
                                             {ptHome, "home"},
                                             {ptMain, "main"},
                                             {ptHomeFax, "homeFax"},
                                             {ptWorkFax, "workFax"},
                                             {ptWorkMobile, "workMobile"},
                                             {ptPager, "pager"}};

const TypeName<TGIMType> kImProtocols[] = {{itGoogleTalk, "googleTalk"},
                                           {itAIM, "aim"},
                                           {itYahoo, "yahoo"},
                                           {itSkype, "skype"},
                                           {itGQ, "qq"},
                                           {itMSN, "msn"},
                                           {itICQ, "icq"},
                                           {itJabber, "jabber"}};

const TypeName<TGWebsiteType> kWebsiteTypes[] = {
    {wtProfile, "profile"}, {wtBlog, "blog"}, {wtHomePage, "homePage"}, {wtWork, "work"}};

const TypeName<TGRelationType> kRelationTypes[] = {
    {grSpouse, "spouse"}, {grChild, "child"},     {grMother, "mother"}, {grFather, "father"},
    {grParent, "parent"}, {grBrother, "brother"}, {grSister, "sister"}, {grPartner, "partner"}};

// The type value a label-less custom item is sent with, so that it comes back as a custom item and not
// as the kind an item without a type reads as.
const QString kOtherType = QStringLiteral("other");

// A missing key or a value that is not a string gives an empty text, because QJsonValue::toString
// returns one for any non-string.
QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// The item's type: the type value, or the service's formatted text of it when the value is missing.
QString typeOf(const QJsonObject& o, const char* key = "type", const char* formattedKey = "formattedType") {
    // For example, {"formattedType": "Mobile"} with no type gives "Mobile". The tables compare
    // exactly and case-sensitively, so it matches no entry and becomes a custom label.
    QString t = text(o, key);
    if (t.isEmpty()) t = text(o, formattedKey);
    return t;
}

// A known type value sets its kind; another one sets the custom kind with the value as its label; none
// leaves the item's first kind, as the feed client reads an item without a kind.
template <typename Kind, size_t N>
void readKind(const QString& type, const TypeName<Kind> (&table)[N], Kind custom, Kind& kind,
              QString& label) {
    // An empty type leaves both kind and label untouched, so a default the caller set beforehand
    // stands.
    if (type.isEmpty()) return;
    for (const auto& entry : table) {
        if (type == QLatin1String(entry.type)) {
            kind = entry.kind;
            return;
        }
    }
    // The label is written only on this custom path; a known kind leaves whatever label the item
    // already had.
    kind = custom;
    label = type;
}

// The reverse of readKind: the table's value for a listed kind. Any other kind sends its label, or
// customDefault when the label is empty.
template <typename Kind, size_t N>
QString writeKind(Kind kind, const QString& label, const TypeName<Kind> (&table)[N],
                  const QString& customDefault) {
    for (const auto& entry : table)
        if (kind == entry.kind) return QLatin1String(entry.type);
    return label.isEmpty() ? customDefault : label;
}

// Either flag counts; an item without a metadata object reads as not primary.
bool isPrimary(const QJsonObject& item) {
    const QJsonObject m = item.value(QLatin1String("metadata")).toObject();
    return m.value(QLatin1String("primary")).toBool() || m.value(QLatin1String("sourcePrimary")).toBool();
}

QJsonArray array(const QJsonObject& person, const char* key) {
    return person.value(QLatin1String(key)).toArray();
}

// The first entry of a single-valued field: the primary one when the service marks one.
QJsonObject firstOf(const QJsonObject& person, const char* key) {
    // Primary beats position: [{"value": "a"}, {"value": "b", "metadata": {"primary": true}}]
    // gives the "b" entry.
    const QJsonArray a = array(person, key);
    for (const auto& v : a)
        if (isPrimary(v.toObject())) return v.toObject();
    return a.isEmpty() ? QJsonObject() : a.first().toObject();
}

void put(QJsonObject& o, const char* key, const QString& value) {
    // An empty value leaves the key out instead of sending an empty text.
    if (!value.isEmpty()) o.insert(QLatin1String(key), value);
}

// Reads every item of the person's list `key` with `read` into a new entry of `out`; an entry that has
// a primary mark gets the service's.
template <typename List, typename Read>
void readList(const QJsonObject& person, const char* key, List& out, Read read) {
    for (const auto& v : array(person, key)) {
        const QJsonObject o = v.toObject();
        // A fresh, default-built item per entry, so fields the reader does not set keep their
        // defaults.
        typename List::value_type item;
        read(o, item);
        // Item types without a Primary member skip this at compile time.
        if constexpr (requires { item.Primary; }) item.Primary = isPrimary(o);
        out.append(item);
    }
}

// Sends every item of `items` as written by `write` under `key`, nothing when there is none. Of the
// items that have a primary mark, only the first one marked is sent as primary, as the feed client does.
template <typename List, typename Write>
void writeList(QJsonObject& person, const char* key, const List& items, Write write) {
    // Sent as sourcePrimary, which isPrimary reads back as primary.
    const QJsonObject primary{{QStringLiteral("sourcePrimary"), true}};
    QJsonArray out;
    bool primarySent = false;
    for (const auto& item : items) {
        QJsonObject o = write(item);
        if constexpr (requires { item.Primary; }) {
            // With three emails all marked primary, only the first gets the metadata and the other
            // two go unmarked.
            if (item.Primary && !primarySent) {
                o.insert(QStringLiteral("metadata"), primary);
                primarySent = true;
            }
        }
        out.append(o);
    }
    // An empty list sends no key at all rather than an empty array.
    if (!out.isEmpty()) person.insert(QLatin1String(key), out);
}

// A year-less birthday is kept in the year 1800, as the feed client keeps one.
QDate readBirthday(const QJsonObject& birthday) {
    const QJsonObject d = birthday.value(QLatin1String("date")).toObject();
    // A structured date wins over the text form. A missing or zero year becomes 1800, so {"month":
    // 3, "day": 14} gives 1800-03-14. A bad month or day gives an invalid date, which the caller
    // skips.
    if (!d.isEmpty()) {
        const int year = d.value(QLatin1String("year")).toInt();
        return QDate(year > 0 ? year : 1800, d.value(QLatin1String("month")).toInt(),
                     d.value(QLatin1String("day")).toInt());
    }
    const QString t = text(birthday, "text").trimmed();
    // A full date such as "1990-03-14".
    if (t.size() == 10) return QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    // A year-less text date: "--03-14" loses one dash to "-03-14" and becomes "1800-03-14".
    if (t.size() == 7 && t.startsWith(QLatin1String("--")))
        return QDate::fromString(QStringLiteral("1800") + t.mid(1), QStringLiteral("yyyy-MM-dd"));
    return {};
}

} // namespace

// The comma-separated person fields; it names every top-level key that PersonToContact reads.
QString PeoplePersonFields() {
    return QStringLiteral("names,nicknames,biographies,organizations,birthdays,emailAddresses,phoneNumbers,"
                          "addresses,userDefined,relations,imClients,urls,memberships,photos,metadata");
}

QString PeopleIdFromResourceName(const QString& resourceName) {
    // The text after the last slash: "people/c123" gives "c123". Without a slash, lastIndexOf
    // gives -1, so the whole text comes back.
    return resourceName.mid(resourceName.lastIndexOf(QLatin1Char('/')) + 1);
}

// Fields the person lacks keep the values c already had. Lists and groups are appended to, so
// items already in c stay.
void PersonToContact(const QJsonObject& person, TGContact& c) {
    c.ID = PeopleIdFromResourceName(text(person, "resourceName"));

    const QJsonArray sources =
        person.value(QLatin1String("metadata")).toObject().value(QLatin1String("sources")).toArray();
    for (const auto& s : sources) {
        const QJsonObject source = s.toObject();
        // The first source's update time holds until a CONTACT source's replaces it. With sources
        // [PROFILE t1, CONTACT t2] the result is t2; without a CONTACT source it stays t1.
        if (c.Updated.isEmpty() || text(source, "type") == QLatin1String("CONTACT"))
            c.Updated = text(source, "updateTime");
        // The CONTACT source is final, so later sources are not looked at.
        if (text(source, "type") == QLatin1String("CONTACT")) break;
    }

    const QJsonObject name = firstOf(person, "names");
    if (!name.isEmpty()) {
        c.FullName = text(name, "displayName");
        // Without a display name, the free-form name is used instead.
        if (c.FullName.isEmpty()) c.FullName = text(name, "unstructuredName");
        c.FirstName = text(name, "givenName");
        c.MiddleName = text(name, "middleName");
        c.LastName = text(name, "familyName");
        c.NamePrefix = text(name, "honorificPrefix");
        c.NameSuffix = text(name, "honorificSuffix");
        // The title mirrors the full name.
        c.Title = c.FullName;
    }

    const QJsonObject nickname = firstOf(person, "nicknames");
    if (!nickname.isEmpty()) c.Nickname = text(nickname, "value");
    const QJsonObject bio = firstOf(person, "biographies");
    if (!bio.isEmpty()) c.Notes = text(bio, "value");
    const QJsonObject org = firstOf(person, "organizations");
    if (!org.isEmpty()) {
        c.Company = text(org, "name");
        c.JobTitle = text(org, "title");
    }
    // The first birthday that parses to a valid date wins; unreadable ones are passed over.
    for (const auto& b : array(person, "birthdays")) {
        const QDate d = readBirthday(b.toObject());
        if (d.isValid()) {
            c.BirthDay = d;
            break;
        }
    }

    readList(person, "emailAddresses", c.Emails, [](const QJsonObject& o, TGEmail& e) {
        e.Address = text(o, "value");
        readKind(typeOf(o), kFieldTypes, ftCustom, e.EmailType, e.CustomType);
    });
    readList(person, "phoneNumbers", c.PhoneNumbers, [](const QJsonObject& o, TGPhoneNumber& p) {
        p.Number = text(o, "value");
        readKind(typeOf(o), kPhoneTypes, ptCustom, p.PhoneType, p.CustomType);
    });
    readList(person, "addresses", c.PostalAddresses, [](const QJsonObject& o, TGPostalAddress& a) {
        a.Address = text(o, "formattedValue");
        readKind(typeOf(o), kFieldTypes, ftCustom, a.AddressType, a.CustomType);
        a.Street = text(o, "streetAddress");
        a.City = text(o, "city");
        a.PostCode = text(o, "postalCode");
        a.Region = text(o, "region");
        a.Country = text(o, "country");
        a.Neighborhood = text(o, "extendedAddress");
        a.POBox = text(o, "poBox");
    });
    readList(person, "userDefined", c.CustomItems, [](const QJsonObject& o, TGCustomData& d) {
        d = TGCustomData{text(o, "key"), text(o, "value")};
    });
    readList(person, "relations", c.Relations, [](const QJsonObject& o, TGRelation& r) {
        r.Value = text(o, "person");
        readKind(typeOf(o), kRelationTypes, grCustom, r.Relation, r.CustomRelation);
    });
    // Memberships of other kinds have no contactGroupMembership object, read as empty, and are
    // dropped below.
    for (const auto& v : array(person, "memberships")) {
        const QJsonObject m = v.toObject().value(QLatin1String("contactGroupMembership")).toObject();
        QString id = text(m, "contactGroupId");
        // Without a bare group ID, the last segment of the group's resource name is used.
        if (id.isEmpty()) id = PeopleIdFromResourceName(text(m, "contactGroupResourceName"));
        if (!id.isEmpty()) c.Groups.append(TGContactGroup{id});
    }
    readList(person, "imClients", c.InstantMessengers, [](const QJsonObject& o, TGInstantMessenger& im) {
        im.ID = text(o, "username");
        // A messenger without a protocol has no kind of the feed's list: custom, without a label.
        im.InstantMessengerType = itCustom;
        // Overwrites the preset above only when a protocol or formatted protocol is present.
        readKind(typeOf(o, "protocol", "formattedProtocol"), kImProtocols, itCustom, im.InstantMessengerType,
                 im.CustomType);
    });
    readList(person, "urls", c.Websites, [](const QJsonObject& o, TGWebsite& w) {
        w.URL = text(o, "value");
        readKind(typeOf(o), kWebsiteTypes, wtCustom, w.WebsiteType, w.CustomType);
    });
    // The service gives every person a photo entry; "default" marks the placeholder it draws.
    for (const auto& v : array(person, "photos")) {
        const QJsonObject o = v.toObject();
        // The first real photo with a link wins. When every entry is the placeholder, PhotoLink
        // keeps its earlier value.
        if (!o.value(QLatin1String("default")).toBool() && !text(o, "url").isEmpty()) {
            c.PhotoLink = text(o, "url");
            break;
        }
    }
}

// Builds a person object from c, in which any empty field sends no key.
QJsonObject ContactToPerson(const TGContact& c) {
    QJsonObject person;

    QJsonObject name;
    put(name, "honorificPrefix", c.NamePrefix);
    put(name, "givenName", c.FirstName);
    put(name, "middleName", c.MiddleName);
    put(name, "familyName", c.LastName);
    put(name, "honorificSuffix", c.NameSuffix);
    // The display name is the service's own; a full name alone goes as the free-form name, which the
    // service splits itself.
    if (name.isEmpty()) put(name, "unstructuredName", c.FullName);
    // The names list is sent only when at least one part was filled in.
    if (!name.isEmpty()) person.insert(QStringLiteral("names"), QJsonArray{name});

    if (!c.Nickname.isEmpty())
        person.insert(QStringLiteral("nicknames"),
                      QJsonArray{QJsonObject{{QStringLiteral("value"), c.Nickname}}});
    if (!c.Notes.isEmpty())
        person.insert(QStringLiteral("biographies"),
                      QJsonArray{QJsonObject{{QStringLiteral("value"), c.Notes},
                                             {QStringLiteral("contentType"), QStringLiteral("TEXT_PLAIN")}}});
    if (!c.Company.isEmpty() || !c.JobTitle.isEmpty()) {
        QJsonObject org;
        put(org, "name", c.Company);
        put(org, "title", c.JobTitle);
        person.insert(QStringLiteral("organizations"), QJsonArray{org});
    }
    if (c.BirthDay.isValid()) {
        QJsonObject date{{QStringLiteral("month"), c.BirthDay.month()},
                         {QStringLiteral("day"), c.BirthDay.day()}};
        // 1800 stands for a year-less birthday, so the year is left out; readBirthday turns the
        // missing year back into 1800. For example, 1800-03-14 goes as {"month": 3, "day": 14}.
        if (c.BirthDay.year() != 1800) date.insert(QStringLiteral("year"), c.BirthDay.year());
        person.insert(QStringLiteral("birthdays"), QJsonArray{QJsonObject{{QStringLiteral("date"), date}}});
    }

    writeList(person, "emailAddresses", c.Emails, [](const TGEmail& e) {
        return QJsonObject{
            {QStringLiteral("value"), e.Address},
            {QStringLiteral("type"), writeKind(e.EmailType, e.CustomType, kFieldTypes, kOtherType)}};
    });
    writeList(person, "imClients", c.InstantMessengers, [](const TGInstantMessenger& im) {
        QJsonObject o{{QStringLiteral("username"), im.ID}};
        // A custom messenger without a label gets an empty protocol, which put leaves out. Read
        // back, it again becomes itCustom without a label.
        put(o, "protocol", writeKind(im.InstantMessengerType, im.CustomType, kImProtocols, QString()));
        return o;
    });
    writeList(person, "phoneNumbers", c.PhoneNumbers, [](const TGPhoneNumber& p) {
        return QJsonObject{
            {QStringLiteral("value"), p.Number},
            {QStringLiteral("type"), writeKind(p.PhoneType, p.CustomType, kPhoneTypes, kOtherType)}};
    });
    writeList(person, "addresses", c.PostalAddresses, [](const TGPostalAddress& a) {
        QJsonObject o{
            {QStringLiteral("type"), writeKind(a.AddressType, a.CustomType, kFieldTypes, kOtherType)}};
        put(o, "formattedValue", a.Address);
        put(o, "streetAddress", a.Street);
        put(o, "extendedAddress", a.Neighborhood);
        put(o, "poBox", a.POBox);
        put(o, "postalCode", a.PostCode);
        put(o, "city", a.City);
        put(o, "region", a.Region);
        put(o, "country", a.Country);
        return o;
    });
    writeList(person, "relations", c.Relations, [](const TGRelation& r) {
        QJsonObject o{{QStringLiteral("person"), r.Value}};
        put(o, "type", writeKind(r.Relation, r.CustomRelation, kRelationTypes, kOtherType));
        return o;
    });
    writeList(person, "userDefined", c.CustomItems, [](const TGCustomData& d) {
        return QJsonObject{{QStringLiteral("key"), d.Key}, {QStringLiteral("value"), d.Value}};
    });
    writeList(person, "urls", c.Websites, [](const TGWebsite& w) {
        return QJsonObject{
            {QStringLiteral("value"), w.URL},
            {QStringLiteral("type"), writeKind(w.WebsiteType, w.CustomType, kWebsiteTypes, kOtherType)}};
    });

    QJsonArray memberships;
    for (const auto& g : c.Groups) {
        // Groups with an empty ID are skipped.
        if (g.ID.isEmpty()) continue;
        // Takes either form: "abc" becomes "contactGroups/abc", and "contactGroups/abc" is kept as
        // it is.
        const QString resource =
            g.ID.startsWith(QLatin1String("contactGroups/")) ? g.ID : QStringLiteral("contactGroups/") + g.ID;
        memberships.append(
            QJsonObject{{QStringLiteral("contactGroupMembership"),
                         QJsonObject{{QStringLiteral("contactGroupResourceName"), resource}}}});
    }
    // No memberships key is sent when the contact is in no group.
    if (!memberships.isEmpty()) person.insert(QStringLiteral("memberships"), memberships);

    return person;
}

} // namespace mrby
