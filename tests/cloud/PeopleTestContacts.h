/*
 * Supplies the People mapping tests with a contact in which each list holds one item per known
 * kind plus a custom one. Its text carries characters such as &, <, quotes, newlines and non-ASCII
 * letters. PeopleContactDifferences walks the mapped fields in a fixed order and collects every
 * mismatch, so one assertion against an empty list reports them all at once. A field set in
 * FullPeopleContact but left out of the comparison goes unchecked by the round trip.
 */
#pragma once

// Google contact records for the People API tests: one that fills every field the client maps, and a
// field-by-field comparison that names what differs.

#include "cloud/GoogleContact.h"

#include <QStringList>

namespace mrby::test {

// Builds the contact used by the round-trip and type tests. List order matters, since the type
// test expects the service values in exactly this order.
inline TGContact FullPeopleContact() {
    TGContact c;
    c.FullName = QStringLiteral("Dr. Ana María Pérez-Ñúñez Jr."); // sent only when no part is set
    c.NamePrefix = QStringLiteral("Dr.");
    c.FirstName = QStringLiteral("Ana");
    c.MiddleName = QStringLiteral("María");
    c.LastName = QStringLiteral("Pérez-Ñúñez");
    c.NameSuffix = QStringLiteral("Jr.");
    c.Nickname = QStringLiteral("Ani \"&\" <co>");
    c.Notes = QStringLiteral("Line one\nLine two with 100% & <tags>");
    c.Company = QStringLiteral("Acme & Sons");
    c.JobTitle = QStringLiteral("Chief \"Builder\"");
    c.BirthDay = QDate(1975, 4, 30);
    // Two e-mails are marked primary, and the round trip expects only the first to come back
    // primary. E-mail primaries are not compared by PeopleContactDifferences, so that rule is
    // checked in the test itself.
    c.Emails = {{QStringLiteral("ana&co@example.com"), ftWork, {}, true},
                {QStringLiteral("ana@home.example"), ftHome, {}, true},
                {QStringLiteral("gym@example.com"), ftCustom, QStringLiteral("Gym"), false}};
    // One number per phone kind, in the order the type test expects, then a custom one whose label
    // holds an ampersand.
    c.PhoneNumbers = {{QStringLiteral("+1 555 0100"), ptMobile, {}, true},
                      {QStringLiteral("+1 555 0101"), ptWork, {}, false},
                      {QStringLiteral("+1 555 0102"), ptHome, {}, false},
                      {QStringLiteral("+1 555 0103"), ptMain, {}, false},
                      {QStringLiteral("+1 555 0104"), ptHomeFax, {}, false},
                      {QStringLiteral("+1 555 0105"), ptWorkFax, {}, false},
                      {QStringLiteral("+1 555 0106"), ptWorkMobile, {}, false},
                      {QStringLiteral("+1 555 0107"), ptPager, {}, false},
                      {QStringLiteral("+1 555 0108"), ptCustom, QStringLiteral("Boat & Car"), false}};
    // The work address fills every address part, and its Address text joins street and city with a
    // newline. Home and cabin leave most parts empty, so empty parts are compared too.
    TGPostalAddress work;
    work.Address = QStringLiteral("1 Main St\nSpringfield");
    work.AddressType = ftWork;
    work.Primary = true;
    work.Street = QStringLiteral("1 Main St");
    work.City = QStringLiteral("Springfield");
    work.PostCode = QStringLiteral("12345");
    work.Region = QStringLiteral("IL");
    work.Country = QStringLiteral("USA");
    work.Neighborhood = QStringLiteral("Suite 7");
    work.POBox = QStringLiteral("PO 9");
    TGPostalAddress home;
    home.AddressType = ftHome;
    home.City = QStringLiteral("Shelbyville");
    TGPostalAddress cabin;
    cabin.AddressType = ftCustom;
    cabin.CustomType = QStringLiteral("Cabin");
    cabin.Country = QStringLiteral("Norway");
    c.PostalAddresses = {work, home, cabin};
    // Keys and values carry & and < so those characters pass through the conversion.
    c.CustomItems = {{QStringLiteral("Shoe size"), QStringLiteral("42")},
                     {QStringLiteral("Key & lock"), QStringLiteral("<b>")}};
    // Each relation gives kind, custom label and name; the label is set only with grCustom.
    c.Relations = {{grSpouse, {}, QStringLiteral("Bo")},
                   {grChild, {}, QStringLiteral("Cy")},
                   {grMother, {}, QStringLiteral("Di")},
                   {grFather, {}, QStringLiteral("Ed")},
                   {grParent, {}, QStringLiteral("Fa")},
                   {grBrother, {}, QStringLiteral("Gus")},
                   {grSister, {}, QStringLiteral("Hal")},
                   {grPartner, {}, QStringLiteral("Ida")},
                   {grCustom, QStringLiteral("Coach"), QStringLiteral("Jo")}};
    // Groups are given by bare ID; the type test checks that 4f3a2b is written with the
    // contactGroups/ prefix.
    c.Groups = {{QStringLiteral("myContacts")}, {QStringLiteral("4f3a2b")}};
    // One messenger per known kind, matching the protocols listed in the type test, then a custom
    // one labelled Matrix.
    c.InstantMessengers = {{QStringLiteral("ana.talk"), itGoogleTalk, {}},
                           {QStringLiteral("ana.aim"), itAIM, {}},
                           {QStringLiteral("ana.y"), itYahoo, {}},
                           {QStringLiteral("ana.sk"), itSkype, {}},
                           {QStringLiteral("12345"), itGQ, {}},
                           {QStringLiteral("ana.msn"), itMSN, {}},
                           {QStringLiteral("6789"), itICQ, {}},
                           {QStringLiteral("ana@jabber"), itJabber, {}},
                           {QStringLiteral("ana.m"), itCustom, QStringLiteral("Matrix")}};
    // The custom website uses an ftp URL, so a non-http scheme is carried as well.
    c.Websites = {{QStringLiteral("https://p.example/ana"), wtProfile, {}},
                  {QStringLiteral("https://blog.example"), wtBlog, {}},
                  {QStringLiteral("https://ana.example"), wtHomePage, {}},
                  {QStringLiteral("https://acme.example"), wtWork, {}},
                  {QStringLiteral("ftp://files.example"), wtCustom, QStringLiteral("Files")}};
    return c;
}

// Every mapped field that differs, as "name: expected | actual". The display name is the service's
// own, so FullName and Title are not compared here.
inline QStringList PeopleContactDifferences(const TGContact& want, const TGContact& got) {
    QStringList out;
    // Records a string mismatch with both values; equal strings add nothing.
    auto same = [&](const char* name, const QString& a, const QString& b) {
        if (a != b) out << QStringLiteral("%1: %2 | %3").arg(QLatin1String(name), a, b);
    };
    // The same for integers. Enum kinds and bool flags are compared as their int values, so a
    // message shows numbers rather than names.
    auto sameInt = [&](const char* name, int a, int b) {
        if (a != b) out << QStringLiteral("%1: %2 | %3").arg(QLatin1String(name)).arg(a).arg(b);
    };
    same("FirstName", want.FirstName, got.FirstName);
    same("MiddleName", want.MiddleName, got.MiddleName);
    same("LastName", want.LastName, got.LastName);
    same("NamePrefix", want.NamePrefix, got.NamePrefix);
    same("NameSuffix", want.NameSuffix, got.NameSuffix);
    same("Nickname", want.Nickname, got.Nickname);
    same("Notes", want.Notes, got.Notes);
    same("Company", want.Company, got.Company);
    same("JobTitle", want.JobTitle, got.JobTitle);
    // Dates are compared as ISO text so a difference prints readably. An invalid date gives empty
    // text, so two missing birthdays match.
    same("BirthDay", want.BirthDay.toString(Qt::ISODate), got.BirthDay.toString(Qt::ISODate));
    // A size mismatch is reported first. Then only the shared prefix is compared item by item, so
    // an extra or missing tail item shows only in the count.
    sameInt("Emails", int(want.Emails.size()), int(got.Emails.size()));
    for (int i = 0; i < std::min(want.Emails.size(), got.Emails.size()); ++i) {
        same("Email.Address", want.Emails[i].Address, got.Emails[i].Address);
        sameInt("Email.Type", want.Emails[i].EmailType, got.Emails[i].EmailType);
        same("Email.CustomType", want.Emails[i].CustomType, got.Emails[i].CustomType);
    }
    sameInt("PhoneNumbers", int(want.PhoneNumbers.size()), int(got.PhoneNumbers.size()));
    for (int i = 0; i < std::min(want.PhoneNumbers.size(), got.PhoneNumbers.size()); ++i) {
        same("Phone.Number", want.PhoneNumbers[i].Number, got.PhoneNumbers[i].Number);
        sameInt("Phone.Type", want.PhoneNumbers[i].PhoneType, got.PhoneNumbers[i].PhoneType);
        same("Phone.CustomType", want.PhoneNumbers[i].CustomType, got.PhoneNumbers[i].CustomType);
        // Phone primaries are compared, unlike e-mail primaries.
        sameInt("Phone.Primary", want.PhoneNumbers[i].Primary, got.PhoneNumbers[i].Primary);
    }
    sameInt("PostalAddresses", int(want.PostalAddresses.size()), int(got.PostalAddresses.size()));
    for (int i = 0; i < std::min(want.PostalAddresses.size(), got.PostalAddresses.size()); ++i) {
        const auto &a = want.PostalAddresses[i], &b = got.PostalAddresses[i];
        same("Address.Address", a.Address, b.Address);
        sameInt("Address.Type", a.AddressType, b.AddressType);
        same("Address.CustomType", a.CustomType, b.CustomType);
        sameInt("Address.Primary", a.Primary, b.Primary);
        same("Address.Street", a.Street, b.Street);
        same("Address.City", a.City, b.City);
        same("Address.PostCode", a.PostCode, b.PostCode);
        same("Address.Region", a.Region, b.Region);
        same("Address.Country", a.Country, b.Country);
        same("Address.Neighborhood", a.Neighborhood, b.Neighborhood);
        same("Address.POBox", a.POBox, b.POBox);
    }
    sameInt("CustomItems", int(want.CustomItems.size()), int(got.CustomItems.size()));
    for (int i = 0; i < std::min(want.CustomItems.size(), got.CustomItems.size()); ++i) {
        same("Custom.Key", want.CustomItems[i].Key, got.CustomItems[i].Key);
        same("Custom.Value", want.CustomItems[i].Value, got.CustomItems[i].Value);
    }
    sameInt("Relations", int(want.Relations.size()), int(got.Relations.size()));
    for (int i = 0; i < std::min(want.Relations.size(), got.Relations.size()); ++i) {
        sameInt("Relation.Kind", want.Relations[i].Relation, got.Relations[i].Relation);
        same("Relation.CustomRelation", want.Relations[i].CustomRelation, got.Relations[i].CustomRelation);
        same("Relation.Value", want.Relations[i].Value, got.Relations[i].Value);
    }
    sameInt("Groups", int(want.Groups.size()), int(got.Groups.size()));
    // Groups are compared by ID only.
    for (int i = 0; i < std::min(want.Groups.size(), got.Groups.size()); ++i)
        same("Group.ID", want.Groups[i].ID, got.Groups[i].ID);
    sameInt("InstantMessengers", int(want.InstantMessengers.size()), int(got.InstantMessengers.size()));
    for (int i = 0; i < std::min(want.InstantMessengers.size(), got.InstantMessengers.size()); ++i) {
        same("IM.ID", want.InstantMessengers[i].ID, got.InstantMessengers[i].ID);
        sameInt("IM.Type", want.InstantMessengers[i].InstantMessengerType,
                got.InstantMessengers[i].InstantMessengerType);
        same("IM.CustomType", want.InstantMessengers[i].CustomType, got.InstantMessengers[i].CustomType);
    }
    sameInt("Websites", int(want.Websites.size()), int(got.Websites.size()));
    for (int i = 0; i < std::min(want.Websites.size(), got.Websites.size()); ++i) {
        same("Website.URL", want.Websites[i].URL, got.Websites[i].URL);
        sameInt("Website.Type", want.Websites[i].WebsiteType, got.Websites[i].WebsiteType);
        same("Website.CustomType", want.Websites[i].CustomType, got.Websites[i].CustomType);
    }
    // Empty when every compared field matched.
    return out;
}

} // namespace mrby::test
