/*
 * Checks the Google contacts Atom code: reading an entry into a TGContact, writing one out, and
 * reading a feed page. Read parses text with ParseGoogleXml and fills a contact from the document
 * element with ReadGoogleEntry. ReadBack feeds the output of WriteGoogleEntry through Read, so
 * round-trip tests show that what is written parses back to the same values. The read tests cover
 * each field, namespace prefixes, how rel and label choose a kind, photo links and birthdays. The
 * write tests pin the exact text, the escaping and the kinds, and the feed test covers paging and
 * replies that throw Error.
 */
#include "cloud/GoogleAtom.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

using namespace mrby;

namespace {

// An entry as the contacts feed sends it, with the usual prefixes.
QByteArray Entry(const QByteArray& body) {
    // The reader matches namespace URIs rather than prefixes, as OtherPrefixesReadTheSame shows
    // with a and x.
    return "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:gd='http://schemas.google.com/g/2005' "
           "xmlns:gContact='http://schemas.google.com/contact/2008'>" +
           body + "</entry>";
}

// Only the document element is read, so the entry may carry any prefix itself.
TGContact Read(const QByteArray& xml) {
    const QDomDocument doc = ParseGoogleXml(xml);
    TGContact c;
    ReadGoogleEntry(doc.documentElement(), c);
    return c;
}

// The two bases go in front of the ID and of the group hrefs; the written text is encoded to UTF-8
// before parsing.
TGContact ReadBack(const TGContact& c) {
    return Read(WriteGoogleEntry(c, "https://www.google.com/m8/feeds/contacts/",
                                 "http://www.google.com/m8/feeds/groups/")
                    .toUtf8());
}

const char* const G = "http://schemas.google.com/g/2005";

} // namespace

TEST(GoogleAtomRead, EveryFieldOfAFeedEntry) {
    // One entry using every element the reader knows, with a self link beside the photo link and a
    // label on the second email.
    const QByteArray xml = Entry(R"(
  <id>http://www.google.com/m8/feeds/contacts/jo%40example.org/base/7f3a</id>
  <updated>2011-06-01T10:00:00.000Z</updated>
  <title>Jo Bloggs</title>
  <content type='text'>Line one
Line two &amp; more</content>
  <link rel='http://schemas.google.com/contacts/2008/rel#photo' type='image/*'
        href='https://www.google.com/m8/feeds/photos/media/jo%40example.org/7f3a'
        gd:etag='"dxt2DAEZfCp7ImA-AV4zRxBoPG4UK3owXBM."'/>
  <link rel='self' href='https://www.google.com/m8/feeds/contacts/jo%40example.org/full/7f3a'/>
  <gd:name><gd:fullName>Dr. Jo Q Bloggs Jr.</gd:fullName><gd:givenName>Jo</gd:givenName>
    <gd:additionalName>Q</gd:additionalName><gd:familyName>Bloggs</gd:familyName>
    <gd:namePrefix>Dr.</gd:namePrefix><gd:nameSuffix>Jr.</gd:nameSuffix></gd:name>
  <gd:organization rel='http://schemas.google.com/g/2005#work'><gd:orgName>Acme</gd:orgName>
    <gd:orgTitle>Boss</gd:orgTitle></gd:organization>
  <gContact:birthday when='1970-02-28'/>
  <gContact:nickname>JB</gContact:nickname>
  <gd:email rel='http://schemas.google.com/g/2005#home' address='jo@home.example' primary='true'/>
  <gd:email label='Club' address='jo@club.example'/>
  <gd:phoneNumber rel='http://schemas.google.com/g/2005#work_fax'>+44 20 1234</gd:phoneNumber>
  <gd:structuredPostalAddress rel='http://schemas.google.com/g/2005#home' primary='true'>
    <gd:formattedAddress>1 High St
London</gd:formattedAddress><gd:street>1 High St</gd:street><gd:city>London</gd:city>
    <gd:postcode>N1</gd:postcode><gd:country>UK</gd:country><gd:region>Greater London</gd:region>
    <gd:neighborhood>Islington</gd:neighborhood><gd:pobox>PO 9</gd:pobox>
  </gd:structuredPostalAddress>
  <gContact:userDefinedField key='Shoe' value='42'/>
  <gContact:relation rel='child'>Sam</gContact:relation>
  <gContact:groupMembershipInfo deleted='false'
      href='http://www.google.com/m8/feeds/groups/jo%40example.org/base/6'/>
  <gd:im address='jo@jabber.example' protocol='http://schemas.google.com/g/2005#JABBER'
      rel='http://schemas.google.com/g/2005#other'/>
  <gContact:website href='https://jo.example/blog' rel='blog'/>
)");
    const TGContact c = Read(xml);
    // The ID is the last path segment of the id URL.
    EXPECT_EQ(c.ID, "7f3a");
    EXPECT_EQ(c.Updated, "2011-06-01T10:00:00.000Z");
    EXPECT_EQ(c.Title, "Jo Bloggs");
    // Character references are decoded, and the newline inside the content is kept.
    EXPECT_EQ(c.Notes, "Line one\nLine two & more");
    // The photo link is the one with the photo rel and a gd:etag; the self link is not taken.
    EXPECT_EQ(c.PhotoLink, "https://www.google.com/m8/feeds/photos/media/jo%40example.org/7f3a");
    EXPECT_EQ(c.FullName, "Dr. Jo Q Bloggs Jr.");
    EXPECT_EQ(c.FirstName, "Jo");
    EXPECT_EQ(c.MiddleName, "Q");
    EXPECT_EQ(c.LastName, "Bloggs");
    EXPECT_EQ(c.NamePrefix, "Dr.");
    EXPECT_EQ(c.NameSuffix, "Jr.");
    EXPECT_EQ(c.Company, "Acme");
    EXPECT_EQ(c.JobTitle, "Boss");
    EXPECT_EQ(c.BirthDay, QDate(1970, 2, 28));
    EXPECT_EQ(c.Nickname, "JB");
    ASSERT_EQ(c.Emails.size(), 2);
    EXPECT_EQ(c.Emails[0].Address, "jo@home.example");
    // The home rel gives ftHome, and primary='true' sets Primary.
    EXPECT_EQ(c.Emails[0].EmailType, ftHome);
    EXPECT_TRUE(c.Emails[0].Primary);
    // The second email has a label and no rel, so it is custom with the label as its type.
    EXPECT_EQ(c.Emails[1].EmailType, ftCustom);
    EXPECT_EQ(c.Emails[1].CustomType, "Club");
    EXPECT_FALSE(c.Emails[1].Primary);
    ASSERT_EQ(c.PhoneNumbers.size(), 1);
    EXPECT_EQ(c.PhoneNumbers[0].Number, "+44 20 1234");
    // The work_fax rel maps to ptWorkFax.
    EXPECT_EQ(c.PhoneNumbers[0].PhoneType, ptWorkFax);
    ASSERT_EQ(c.PostalAddresses.size(), 1);
    const TGPostalAddress& a = c.PostalAddresses[0];
    EXPECT_EQ(a.AddressType, ftHome);
    EXPECT_TRUE(a.Primary);
    // formattedAddress becomes Address with its newline, while each part fills its own field.
    EXPECT_EQ(a.Address, "1 High St\nLondon");
    EXPECT_EQ(a.Street, "1 High St");
    EXPECT_EQ(a.City, "London");
    EXPECT_EQ(a.PostCode, "N1");
    EXPECT_EQ(a.Country, "UK");
    EXPECT_EQ(a.Region, "Greater London");
    EXPECT_EQ(a.Neighborhood, "Islington");
    EXPECT_EQ(a.POBox, "PO 9");
    ASSERT_EQ(c.CustomItems.size(), 1);
    EXPECT_EQ(c.CustomItems[0].Key, "Shoe");
    EXPECT_EQ(c.CustomItems[0].Value, "42");
    ASSERT_EQ(c.Relations.size(), 1);
    EXPECT_EQ(c.Relations[0].Relation, grChild);
    EXPECT_EQ(c.Relations[0].Value, "Sam");
    ASSERT_EQ(c.Groups.size(), 1);
    // Group membership keeps only the last segment of the href.
    EXPECT_EQ(c.Groups[0].ID, "6");
    ASSERT_EQ(c.InstantMessengers.size(), 1);
    // The JABBER protocol gives itJabber, and rel blog on the website gives wtBlog.
    EXPECT_EQ(c.InstantMessengers[0].InstantMessengerType, itJabber);
    EXPECT_EQ(c.InstantMessengers[0].ID, "jo@jabber.example");
    ASSERT_EQ(c.Websites.size(), 1);
    EXPECT_EQ(c.Websites[0].WebsiteType, wtBlog);
    EXPECT_EQ(c.Websites[0].URL, "https://jo.example/blog");
}

TEST(GoogleAtomRead, OtherPrefixesReadTheSame) {
    // Prefix a stands for Atom and x for the gd namespace; a name element in another namespace
    // holds Not me and must be ignored.
    const TGContact c =
        Read(R"(<a:entry xmlns:a='http://www.w3.org/2005/Atom' xmlns:x='http://schemas.google.com/g/2005'>
        <a:id>x/y/z9</a:id><x:name><x:givenName>Ann</x:givenName></x:name>
        <x:email address='ann@example.org'/><name xmlns='urn:other'><givenName>Not me</givenName></name></a:entry>)");
    // The id need not be a URL; its last segment z9 is taken.
    EXPECT_EQ(c.ID, "z9");
    EXPECT_EQ(c.FirstName, "Ann");
    ASSERT_EQ(c.Emails.size(), 1);
    EXPECT_EQ(c.Emails[0].EmailType, ftWork) << "no rel: kind 0";
}

TEST(GoogleAtomRead, KindsRelAndLabel) {
    // Unknown or missing rel leaves kind 0; a label wins over any rel.
    const TGContact c = Read(Entry(R"(
      <gd:phoneNumber rel='http://schemas.google.com/g/2005#car'>1</gd:phoneNumber>
      <gd:phoneNumber>2</gd:phoneNumber>
      <gd:phoneNumber rel='http://schemas.google.com/g/2005#pager' label='Beeper'>3</gd:phoneNumber>
      <gd:phoneNumber rel='http://schemas.google.com/g/2005#WORK'>4</gd:phoneNumber>
      <gContact:relation rel='friend'>A</gContact:relation>
      <gContact:relation rel='Mother'>B</gContact:relation>
      <gContact:relation rel='sister' label='Sis'>C</gContact:relation>
      <gContact:website href='u1' rel='ftp'/>
      <gContact:website href='u2' rel='work' label='Shop'/>
      <gd:email rel='http://schemas.google.com/g/2005#other' address='e1'/>
      <gd:email rel='http://schemas.google.com/g/2005#home' label='' address='e2'/>
      <gd:structuredPostalAddress rel='http://schemas.google.com/g/2005#other'><gd:city>X</gd:city></gd:structuredPostalAddress>
      <gd:im address='i1' protocol='http://schemas.google.com/g/2005#SKYPE' label='Work Skype'/>
      <gd:im address='i2' protocol='http://example.org/#TOX'/>
      <gd:im address='i3'/>
    )"));
    ASSERT_EQ(c.PhoneNumbers.size(), 4);
    // car is not a known phone rel and the second phone has none, so both get the first kind,
    // ptMobile.
    EXPECT_EQ(c.PhoneNumbers[0].PhoneType, ptMobile);
    EXPECT_EQ(c.PhoneNumbers[1].PhoneType, ptMobile);
    // With a label present, the pager rel is ignored and the label becomes the custom type.
    EXPECT_EQ(c.PhoneNumbers[2].PhoneType, ptCustom);
    EXPECT_EQ(c.PhoneNumbers[2].CustomType, "Beeper");
    EXPECT_EQ(c.PhoneNumbers[3].PhoneType, ptMobile) << "kinds compare with letter case";
    ASSERT_EQ(c.Relations.size(), 3);
    // friend and Mother both fall back to grSpouse, the second because rels compare with letter
    // case.
    EXPECT_EQ(c.Relations[0].Relation, grSpouse);
    EXPECT_EQ(c.Relations[1].Relation, grSpouse) << "case-sensitive";
    EXPECT_EQ(c.Relations[2].Relation, grCustom);
    EXPECT_EQ(c.Relations[2].CustomRelation, "Sis");
    ASSERT_EQ(c.Websites.size(), 2);
    // ftp falls back to wtProfile; a label again gives custom.
    EXPECT_EQ(c.Websites[0].WebsiteType, wtProfile);
    EXPECT_EQ(c.Websites[1].WebsiteType, wtCustom);
    EXPECT_EQ(c.Websites[1].CustomType, "Shop");
    ASSERT_EQ(c.Emails.size(), 2);
    // For an email, the other rel reads as ftWork, and the label on the second email, though
    // empty, makes it custom with an empty type.
    EXPECT_EQ(c.Emails[0].EmailType, ftWork);
    EXPECT_EQ(c.Emails[1].EmailType, ftCustom) << "an empty label is a label";
    EXPECT_EQ(c.Emails[1].CustomType, "");
    ASSERT_EQ(c.PostalAddresses.size(), 1);
    // A postal address with the other rel also reads as ftWork.
    EXPECT_EQ(c.PostalAddresses[0].AddressType, ftWork);
    ASSERT_EQ(c.InstantMessengers.size(), 3);
    // A label makes an IM custom. An unknown protocol also makes it custom, with the whole
    // protocol text as its type, and no protocol at all gives itGoogleTalk.
    EXPECT_EQ(c.InstantMessengers[0].InstantMessengerType, itCustom);
    EXPECT_EQ(c.InstantMessengers[0].CustomType, "Work Skype");
    EXPECT_EQ(c.InstantMessengers[1].InstantMessengerType, itCustom);
    EXPECT_EQ(c.InstantMessengers[1].CustomType, "http://example.org/#TOX");
    EXPECT_EQ(c.InstantMessengers[2].InstantMessengerType, itGoogleTalk);
}

TEST(GoogleAtomRead, PhotoLinkOnlyWithEtag) {
    // A photo link without gd:etag is left out.
    const TGContact without = Read(
        Entry("<link rel='http://schemas.google.com/contacts/2008/rel#photo' href='https://p.example/1'/>"));
    EXPECT_TRUE(without.PhotoLink.isEmpty());
    const TGContact with = Read(Entry("<link rel='http://schemas.google.com/contacts/2008/rel#photo' "
                                      "href='https://p.example/1' gd:etag='x'/>"));
    // The same link with an etag is kept.
    EXPECT_EQ(with.PhotoLink, "https://p.example/1");
}

TEST(GoogleAtomRead, Birthdays) {
    // Each row pairs a when text with its expected date; a null QDate means no birthday.
    const struct {
        const char* when;
        QDate date;
    } rows[] = {
        {"1999-12-31", QDate(1999, 12, 31)},
        {"--05-17", QDate(1800, 5, 17)},
        {"2001-02-30", QDate()},
        {"0000-05-17", QDate()},
        {"1999-13-01", QDate()},
        {"1999-1x-01", QDate()},
        {"", QDate()},
        {"--5-17", QDate()},
        {"1999-01-00", QDate()},
    };
    // A year-less --MM-DD gets the year 1800. Impossible days or months, year 0000, non-digits,
    // empty text and a one-digit month all give a null date.
    for (const auto& row : rows)
        EXPECT_EQ(ParseGoogleBirthday(QString::fromLatin1(row.when)), row.date) << row.when;
    // 1800 is not a leap year: the year-less 29 February reads as no birthday rather than a wrong day.
    EXPECT_FALSE(ParseGoogleBirthday("--02-29").isValid());
}

TEST(GoogleAtomWrite, ExactTextOfAFullContact) {
    TGContact c;
    c.ID = "ab1";
    c.Notes = "Note";
    // FullName is set, but the expected text holds only the name parts.
    c.FullName = "ignored";
    c.FirstName = "Jo";
    c.LastName = "Bloggs";
    c.NamePrefix = "Dr.";
    c.Nickname = "JB";
    c.BirthDay = QDate(1800, 5, 17);
    c.Company = "Acme";
    // Both first emails are flagged primary, yet the expected text puts primary='true' on the
    // first alone.
    c.Emails = {{"jo@work.example", ftWork, {}, true},
                {"jo@home.example", ftHome, {}, true},
                {"x@y", ftCustom, "Club", false}};
    c.InstantMessengers = {{"jo@im", itSkype, {}}, {"jo2", itCustom, "TOX"}};
    c.PhoneNumbers = {{"123", ptWorkMobile, {}, false}, {"456", ptCustom, "Boat", true}};
    TGPostalAddress a;
    a.AddressType = ftHome;
    a.Street = "1 High St";
    a.City = "London";
    a.Country = "UK";
    // Address is set, but the expected text has only the street, city and country parts.
    a.Address = "not written";
    c.PostalAddresses = {a};
    c.Relations = {{grPartner, {}, "Al"}, {grCustom, "Boss", "Bo"}};
    c.CustomItems = {{"Shoe", "42"}};
    c.Websites = {{"https://jo.example", wtHomePage, {}}, {"https://b.example", wtCustom, "Band"}};
    // OwnerName goes into each group href: the groups base, the owner, /base/, then the group ID.
    c.OwnerName = "jo@example.org";
    c.Groups = {{"6"}, {"e1"}};
    // The id is the contacts base plus default/base/ plus the ID. Most elements end with CRLF, but
    // content and organization do not. A non-primary email or phone leaves a space before its
    // closing. The organization gets the other rel, each IM gets the other rel too, and a custom
    // IM protocol is written as bare text.
    const QString expected =
        "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom' "
        "xmlns:gContact='http://schemas.google.com/contact/2008' "
        "xmlns:batch='http://schemas.google.com/gdata/batch' "
        "xmlns:gd='http://schemas.google.com/g/2005'><id>https://www.google.com/m8/feeds/contacts/default/"
        "base/ab1</id>"
        "<content>Note</content><gd:name>\r\n<gd:namePrefix>Dr.</gd:namePrefix>\r\n<gd:givenName>Jo</"
        "gd:givenName>\r\n"
        "<gd:familyName>Bloggs</gd:familyName>\r\n</gd:name>\r\n<gContact:nickname>JB</gContact:nickname>\r\n"
        "<gContact:birthday when='1800-05-17'/>\r\n"
        "<gd:organization "
        "rel='http://schemas.google.com/g/2005#other'><gd:orgName>Acme</gd:orgName></gd:organization>"
        "<gd:email rel='http://schemas.google.com/g/2005#work' address='jo@work.example' primary='true'/>\r\n"
        "<gd:email rel='http://schemas.google.com/g/2005#home' address='jo@home.example' />\r\n"
        "<gd:email label='Club' address='x@y' />\r\n"
        "<gd:im address='jo@im' protocol='http://schemas.google.com/g/2005#SKYPE' "
        "rel='http://schemas.google.com/g/2005#other'/>\r\n"
        "<gd:im address='jo2' protocol='TOX' rel='http://schemas.google.com/g/2005#other'/>\r\n"
        "<gd:phoneNumber rel='http://schemas.google.com/g/2005#work_mobile' >123</gd:phoneNumber>\r\n"
        "<gd:phoneNumber label='Boat' primary='true'>456</gd:phoneNumber>\r\n"
        "<gd:structuredPostalAddress rel='http://schemas.google.com/g/2005#home' >\r\n"
        "<gd:street>1 High St</gd:street>\r\n<gd:city>London</gd:city>\r\n<gd:country>UK</gd:country>\r\n"
        "</gd:structuredPostalAddress>\r\n"
        "<gContact:relation rel='partner'>Al</gContact:relation>\r\n"
        "<gContact:relation label='Boss'>Bo</gContact:relation>\r\n"
        "<gContact:userDefinedField key='Shoe' value='42'/>\r\n"
        "<gContact:website href='https://jo.example' rel='home-page'/>\r\n"
        "<gContact:website href='https://b.example' label='Band'/>\r\n"
        "<gContact:groupMembershipInfo "
        "href='http://www.google.com/m8/feeds/groups/jo@example.org/base/6'/>\r\n"
        "<gContact:groupMembershipInfo "
        "href='http://www.google.com/m8/feeds/groups/jo@example.org/base/e1'/>\r\n"
        "</entry>";
    EXPECT_EQ(WriteGoogleEntry(c, "https://www.google.com/m8/feeds/contacts/",
                               "http://www.google.com/m8/feeds/groups/"),
              expected);
}

TEST(GoogleAtomWrite, EmptyContactAndGroupsWithoutOwner) {
    TGContact c;
    c.Groups = {{"6"}};
    // With no OwnerName the group is not written, and an empty ID leaves the id ending in
    // default/base/.
    EXPECT_EQ(WriteGoogleEntry(c, "B/", "G/"),
              "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom' "
              "xmlns:gContact='http://schemas.google.com/contact/2008' "
              "xmlns:batch='http://schemas.google.com/gdata/batch' "
              "xmlns:gd='http://schemas.google.com/g/2005'><id>B/default/base/</id></entry>");
    c.FullName = "Only Full";
    EXPECT_TRUE(WriteGoogleEntry(c, "B/", "G/").contains("<gd:name>\r\n</gd:name>"))
        << "a full name alone still opens the name element, which then holds no part";
}

TEST(GoogleAtomWrite, EveryValueEscapedForItsPlace) {
    TGContact c;
    // Every value holds characters that must be escaped where it goes, some shaped to end an
    // attribute or element early.
    c.FirstName = "A&B <C> 100%";
    c.Notes = "quote \" and ' and\r\nnew line\ttab";
    c.Emails = {{"o'hara&co@example.org\"/><gd:x a='", ftCustom, "Lab'el&", true}};
    c.PhoneNumbers = {{"1 & 2 </gd:phoneNumber>", ptCustom, "it's", false}};
    c.CustomItems = {{"k'\"<", "v\n&"}};
    c.Websites = {{"https://x.example/?a=1&b='2'", wtCustom, "<lbl>"}};
    c.Relations = {{grCustom, "a'b", "x<y"}};
    c.InstantMessengers = {{"im'1", itCustom, "pro'to"}};
    c.OwnerName = "o'wner";
    c.Groups = {{"g&1"}};
    // A control character and U+FFFE, neither of which XML can hold.
    c.Nickname = QString("bad") + QChar(0x01) + QChar(0xFFFE) + "char";
    const QString text = WriteGoogleEntry(c, "B/", "G/");
    // Element text escapes &, < and >, and % as &#37;.
    EXPECT_TRUE(text.contains("<gd:givenName>A&amp;B &lt;C&gt; 100&#37;</gd:givenName>"));
    // Attribute values also escape both kinds of quote.
    EXPECT_TRUE(text.contains("address='o&apos;hara&amp;co@example.org&quot;/&gt;&lt;gd:x a=&apos;'"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("label='Lab&apos;el&amp;'"));
    // The two characters XML cannot hold are dropped.
    EXPECT_TRUE(text.contains("<gContact:nickname>badchar</gContact:nickname>"));

    // Whatever the values, the entry is well-formed and every value reads back as it was.
    const TGContact back = ReadBack(c);
    EXPECT_EQ(back.FirstName, c.FirstName);
    // Notes keep CR, LF, tab and both quotes through the round trip.
    EXPECT_EQ(back.Notes, c.Notes);
    ASSERT_EQ(back.Emails.size(), 1);
    EXPECT_EQ(back.Emails[0].Address, c.Emails[0].Address);
    EXPECT_EQ(back.Emails[0].CustomType, "Lab'el&");
    ASSERT_EQ(back.PhoneNumbers.size(), 1);
    EXPECT_EQ(back.PhoneNumbers[0].Number, c.PhoneNumbers[0].Number);
    EXPECT_EQ(back.PhoneNumbers[0].CustomType, "it's");
    ASSERT_EQ(back.CustomItems.size(), 1);
    EXPECT_EQ(back.CustomItems[0].Key, "k'\"<");
    EXPECT_EQ(back.CustomItems[0].Value, "v\n&");
    ASSERT_EQ(back.Websites.size(), 1);
    EXPECT_EQ(back.Websites[0].URL, c.Websites[0].URL);
    EXPECT_EQ(back.Websites[0].CustomType, "<lbl>");
    ASSERT_EQ(back.Relations.size(), 1);
    EXPECT_EQ(back.Relations[0].CustomRelation, "a'b");
    EXPECT_EQ(back.Relations[0].Value, "x<y");
    ASSERT_EQ(back.InstantMessengers.size(), 1);
    EXPECT_EQ(back.InstantMessengers[0].ID, "im'1");
    EXPECT_EQ(back.InstantMessengers[0].CustomType, "pro'to");
    ASSERT_EQ(back.Groups.size(), 1);
    EXPECT_EQ(back.Groups[0].ID, "g&1");
    EXPECT_EQ(back.Nickname, "badchar");
}

TEST(GoogleAtomWrite, KindsReadBackAsWritten) {
    TGContact c;
    // Each loop adds one entry per kind in its range, with the kind's number as its value; custom
    // kinds get a label so they read back as custom.
    for (int k = grSpouse; k <= grPartner; ++k)
        c.Relations.append({TGRelationType(k), {}, QString::number(k)});
    for (int k = ptMobile; k <= ptPager; ++k)
        c.PhoneNumbers.append({QString::number(k), TGPhoneType(k), k == ptCustom ? "C" : "", false});
    for (int k = itGoogleTalk; k <= itCustom; ++k)
        c.InstantMessengers.append({QString::number(k), TGIMType(k), k == itCustom ? "Z" : ""});
    for (int k = wtProfile; k <= wtCustom; ++k)
        c.Websites.append({QString::number(k), TGWebsiteType(k), k == wtCustom ? "W" : ""});
    // Emails and postal addresses share TGFieldType, three kinds from ftWork to ftCustom.
    for (int k = ftWork; k <= ftCustom; ++k) {
        c.Emails.append({QString::number(k), TGFieldType(k), k == ftCustom ? "E" : "", false});
        TGPostalAddress a;
        a.AddressType = TGFieldType(k);
        a.CustomType = k == ftCustom ? "P" : "";
        a.City = QString::number(k);
        c.PostalAddresses.append(a);
    }
    const TGContact b = ReadBack(c);
    ASSERT_EQ(b.Relations.size(), c.Relations.size());
    for (qsizetype i = 0; i < c.Relations.size(); ++i)
        EXPECT_EQ(b.Relations[i].Relation, c.Relations[i].Relation) << i;
    ASSERT_EQ(b.PhoneNumbers.size(), c.PhoneNumbers.size());
    for (qsizetype i = 0; i < c.PhoneNumbers.size(); ++i)
        EXPECT_EQ(b.PhoneNumbers[i].PhoneType, c.PhoneNumbers[i].PhoneType) << i;
    ASSERT_EQ(b.InstantMessengers.size(), c.InstantMessengers.size());
    for (qsizetype i = 0; i < c.InstantMessengers.size(); ++i)
        EXPECT_EQ(b.InstantMessengers[i].InstantMessengerType, c.InstantMessengers[i].InstantMessengerType)
            << i;
    ASSERT_EQ(b.Websites.size(), c.Websites.size());
    for (qsizetype i = 0; i < c.Websites.size(); ++i)
        EXPECT_EQ(b.Websites[i].WebsiteType, c.Websites[i].WebsiteType) << i;
    ASSERT_EQ(b.Emails.size(), 3);
    ASSERT_EQ(b.PostalAddresses.size(), 3);
    // Index k holds the entry written with kind k, which holds since the three kinds start at 0.
    for (int k = ftWork; k <= ftCustom; ++k) {
        EXPECT_EQ(b.Emails[k].EmailType, k);
        EXPECT_EQ(b.PostalAddresses[k].AddressType, k);
    }
    EXPECT_EQ(b.Emails[2].CustomType, "E");
    EXPECT_EQ(b.PostalAddresses[2].CustomType, "P");
}

TEST(GoogleAtomFeed, PagesAndBadAnswers) {
    const GoogleFeedPage page = ParseGoogleFeed(R"(<feed xmlns='http://www.w3.org/2005/Atom'>
        <id>jo@example.org</id><link rel='self' href='s'/><link rel='next' href='https://n.example/2'/>
        <entry><id>a/1</id></entry><entry><id>a/2</id></entry></feed>)");
    // The owner comes from the feed's id and the next link from rel next; the self link is
    // ignored.
    EXPECT_EQ(page.Owner, "jo@example.org");
    EXPECT_EQ(page.NextLink, "https://n.example/2");
    EXPECT_EQ(page.Entries.size(), 2);

    // A truncated feed, JSON, an HTML sign-in page and empty text all throw Error instead of
    // giving an empty page.
    EXPECT_THROW(ParseGoogleFeed("<feed xmlns='http://www.w3.org/2005/Atom'><entry>"), Error);
    EXPECT_THROW(ParseGoogleFeed("{\"error\": 1}"), Error);
    EXPECT_THROW(ParseGoogleFeed("<html><body>Sign in</body></html>"), Error);
    EXPECT_THROW(ParseGoogleFeed(""), Error);
}
