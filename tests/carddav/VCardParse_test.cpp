/*
 * Tests reading vCard text into TCDContact: single-valued properties and their escapes, line
 * unfolding, known versus other fields, typed lists with their TYPE parameters, embedded and
 * linked objects, dates, re-reading a card, and input that is malformed, empty or very large. Each
 * test parses through vcardtest::Parsed and checks getters; several also write the card with
 * vCard() and parse the output again to see that it survives.
 */
#include "VCardTestSupport.h"

#include "platform/TextCodec.h"

#include <QBuffer>
#include <QDateTime>
#include <cmath>

using namespace mrby;
using vcardtest::Card;
using vcardtest::Parsed;
using namespace Qt::StringLiterals;

namespace {

// Wraps the lines in BEGIN, VERSION:3.0 and END with CRLF endings, so field lists start with
// "BEGIN", "VERSION".
QString body(std::initializer_list<const char*> lines) {
    QString text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n");
    for (const char* l : lines)
        text += QString::fromUtf8(l) + QStringLiteral("\r\n");
    return text + QStringLiteral("END:VCARD\r\n");
}

// Lists the names of vCard fields in order; other fields are left out.
QStringList fieldNames(const TCDContact& c) {
    QStringList names;
    for (qsizetype i = 0; i < c.VCardFieldsCount(); ++i)
        names << c.GetVCardField(i)->FieldName;
    return names;
}

// Midnight of the given day as a TDateTime, for comparing parsed dates.
TDateTime date(int y, int m, int d) {
    return ToTDateTime(QDateTime(QDate(y, m, d), QTime(0, 0)));
}

} // namespace

TEST(VCardParse, SingleValuedProperties) {
    // Worked cases: N's third component "Paul Peter" reads as "Paul,Peter"; ORG divisions are the
    // components after the first, joined by commas; GEO with one component leaves Longitude empty;
    // UID keeps its ";"; CATEGORIES stops at the first unescaped ";"; a quoted-printable "=" at
    // the very end is dropped.
    struct TextRow {
        const char* line;
        const QString& (TCDContact::*get)() const;
        const char* expected;
    } rows[] = {
        {"N:Doe;John;Paul Peter;Dr.;Jr.", &TCDContact::OtherNames, "Paul,Peter"},
        {"N:Doe;John;Paul Peter;Dr.;Jr.", &TCDContact::Suffix, "Jr."},
        {"N:Doe", &TCDContact::LastName, "Doe"},
        {"N:Doe\\, Jr.;John", &TCDContact::LastName, "Doe, Jr."},
        {"ORG:Acme;Sales;East", &TCDContact::Organization, "Acme"},
        {"ORG:Acme;Sales;East", &TCDContact::Divisions, "Sales,East"},
        {"ORG:Acme;Sales\\\\n;East", &TCDContact::Divisions, "Sales\\n,East"},
        {"GEO:37.5", &TCDContact::Latitude, "37.5"},
        {"GEO:37.5", &TCDContact::Longitude, ""},
        {"GEO:37.5;-122.1", &TCDContact::Longitude, "-122.1"},
        {"TZ:-05:00", &TCDContact::TimeZoneStr, "-05:00"},
        {"UID:a;b", &TCDContact::UID, "a;b"},
        {"PRODID:-//x//y", &TCDContact::ProductID, "-//x//y"},
        {"CLASS:PUBLIC", &TCDContact::Classification, "PUBLIC"},
        {"MAILER:m", &TCDContact::EMailProgram, "m"},
        {"CATEGORIES:Work\\,Home;Other", &TCDContact::Categories, "Work,Home"},
        {"NOTE:one\\ntwo\\, three\\\\four", &TCDContact::Notes, "one\r\ntwo, three\\four"},
        {"NOTE;ENCODING=QUOTED-PRINTABLE:a=3Db", &TCDContact::Notes, "a=b"},
        {"NOTE;ENCODING=QUOTED-PRINTABLE:abc=", &TCDContact::Notes, "abc"},
        {"FN:Dr. Jane\\, PhD", &TCDContact::FormattedName, "Dr. Jane, PhD"},
        {"NICKNAME:JJ", &TCDContact::NickNames, "JJ"},
        {"TITLE:Boss", &TCDContact::Title, "Boss"},
        {"ROLE:Lead", &TCDContact::Role, "Lead"},
        {"SORT-STRING:Doe", &TCDContact::SortString, "Doe"},
        {"VERSION:2.1", &TCDContact::VCardVersion, "2.1"},
    };
    for (const TextRow& r : rows) {
        auto c = Parsed(Card({"BEGIN:VCARD", r.line, "END:VCARD"}));
        // The getter is called through its member pointer, and the card line is printed on
        // failure.
        EXPECT_EQ(((*c).*r.get)(), QString::fromUtf8(r.expected)) << r.line;
    }
}

TEST(VCardParse, EscapedSemicolonsBelongToTheText) {
    // An escaped ";" is text, not a component separator; in "\\\\;" the backslash pair is one
    // literal backslash, so the ";" after it is plain and, NOTE being unsplit, is kept as text.
    struct Row {
        const char* line;
        const QString& (TCDContact::*get)() const;
        const char* expected;
    } rows[] = {
        {"NOTE:a\\;b", &TCDContact::Notes, "a;b"},
        {"NOTE:a\\\\;b", &TCDContact::Notes, "a\\;b"}, // an escaped backslash, then a plain ";"
        {"FN:a\\;b", &TCDContact::FormattedName, "a;b"},
        {"NICKNAME:a\\;b", &TCDContact::NickNames, "a;b"},
        {"TITLE:a\\;b", &TCDContact::Title, "a;b"},
        {"ROLE:a\\;b", &TCDContact::Role, "a;b"},
        {"SORT-STRING:a\\;b", &TCDContact::SortString, "a;b"},
        {"N:Doe\\;Roe;John", &TCDContact::LastName, "Doe;Roe"},
        {"N:Doe\\;Roe;John", &TCDContact::FirstName, "John"},
        {"ORG:A\\;B;C\\;D;E", &TCDContact::Organization, "A;B"},
        {"ORG:A\\;B;C\\;D;E", &TCDContact::Divisions, "C;D,E"},
    };
    for (const auto& r : rows) {
        auto c = Parsed(Card({"BEGIN:VCARD", r.line, "END:VCARD"}));
        EXPECT_EQ(((*c).*r.get)(), QString::fromUtf8(r.expected)) << r.line;
    }
}

TEST(VCardParse, UnfoldsAndDropsBlankLines) {
    // A line starting with a space continues the one before with that space removed: "one " +
    // "two" + " three" gives "one two three"; a bare LF or CR also ends a line, and empty or
    // space-only lines are dropped.
    auto c = Parsed(QStringLiteral("BEGIN:VCARD\r\nNOTE:one \r\n two\r\n  three\n\r\n \r\nFN:x\rEND:VCARD"));
    EXPECT_EQ(c->Notes(), "one two three");
    EXPECT_EQ(c->FormattedName(), "x");
    EXPECT_EQ(fieldNames(*c), (QStringList{"BEGIN", "NOTE", "FN", "END"}));

    // A tab does not continue a line; a soft line break of quoted-printable does.
    c = Parsed(QStringLiteral(
        "BEGIN:VCARD\r\nNOTE:a\r\n\tb\r\nTITLE;ENCODING=QUOTED-PRINTABLE:x=\r\ny\r\nEND:VCARD"));
    // The line starting with a tab is not joined, so NOTE keeps only "a" and "\tb" becomes a field
    // of its own, its name upper-cased to "\tB".
    EXPECT_EQ(c->Notes(), "a");
    // "x=" at the end of a quoted-printable line joins the next line, giving "xy".
    EXPECT_EQ(c->Title(), "xy");
    ASSERT_EQ(c->OtherFieldsCount(), 1);
    EXPECT_EQ(c->GetOtherField(0)->FieldName, "\tB");
}

TEST(VCardParse, KnownAndOtherFields) {
    auto c =
        Parsed(body({"FN:One", "FN:Two", "item1.X-ABLabel:_$!<Other>!$_", "X-ABUID:abc", "item1.EMAIL:a"}));
    EXPECT_EQ(c->FormattedName(), "One") << "the first one is the model's";
    EXPECT_EQ(fieldNames(*c), (QStringList{"BEGIN", "VERSION", "FN", "EMAIL", "END"}));
    ASSERT_EQ(c->OtherFieldsCount(), 3);
    EXPECT_EQ(c->GetOtherField(0)->vText(), "FN:Two") << "the second one stays a line of its own";
    EXPECT_EQ(c->GetOtherField(1)->FieldPrefix, "item1");
    EXPECT_EQ(c->GetOtherField(1)->FieldName, "X-ABLABEL");
    EXPECT_EQ(c->GetOtherValue(u"x-abuid"), "abc");
    // A name with no other field gives a null QString.
    EXPECT_EQ(c->GetOtherValue(u"X-NONE"), QString());
    EXPECT_TRUE(c->Stored());
}

TEST(VCardParse, PhonesAddressesAndLabels) {
    // TEL types come from a bare 2.1 word, comma lists and repeated TYPE parameters combined; an
    // unknown X-OWN goes to OtherTypes, and an empty TYPE yields no attributes.
    auto c = Parsed(body({"TEL;CELL:555", "TEL;TYPE=cell,voice;TYPE=X-OWN:556", "TEL;TYPE=:557",
                          "ADR:;;1 Main St;Town;;123;Land", "item2.ADR;type=WORK;type=pref:a;b;c;d;e;f;g;h",
                          "ADR;TYPE=somewhere:x", "LABEL;TYPE=dom,postal:1 Main St\\nTown"}));
    ASSERT_EQ(c->PhoneNumbersCount(), 3);
    EXPECT_EQ(c->GetPhoneNumber(0)->PhoneAttributes, TVCardPhoneAttributes({tpaCellular}))
        << "a bare 2.1 type";
    EXPECT_EQ(c->GetPhoneNumber(0)->Number, "555");
    EXPECT_EQ(c->GetPhoneNumber(1)->PhoneAttributes, TVCardPhoneAttributes({tpaCellular, tpaVoice}));
    EXPECT_EQ(c->GetPhoneNumber(1)->OtherTypes, QStringList{"X-OWN"});
    EXPECT_TRUE(c->GetPhoneNumber(2)->PhoneAttributes.IsEmpty());

    ASSERT_EQ(c->AddressesCount(), 3);
    const TVCardAddress* a = c->GetAddress(0);
    // This ADR has no TYPE and still reads as home.
    EXPECT_EQ(a->AddressAttributes, TVCardAddressAttributes({tatHome}));
    EXPECT_EQ(a->StreetAddress, "1 Main St");
    EXPECT_EQ(a->City, "Town");
    EXPECT_EQ(a->PostalCode, "123");
    EXPECT_EQ(a->Country, "Land");
    a = c->GetAddress(1);
    EXPECT_EQ(a->FieldPrefix, "item2");
    EXPECT_EQ(a->AddressAttributes, TVCardAddressAttributes({tatWork, tatPreferred}));
    // Components map in order POBox, extended, street, city, region, postal code, country; an
    // eighth component "h" is not kept in any of them.
    EXPECT_EQ((QStringList{a->POBox, a->ExtendedAddress, a->StreetAddress, a->City, a->Region, a->PostalCode,
                           a->Country}),
              (QStringList{"a", "b", "c", "d", "e", "f", "g"}));
    // An unknown type word gives no attributes, and the single component leaves City empty.
    EXPECT_TRUE(c->GetAddress(2)->AddressAttributes.IsEmpty());
    EXPECT_EQ(c->GetAddress(2)->City, QString());

    ASSERT_EQ(c->AddressLabelsCount(), 1);
    EXPECT_EQ(c->GetAddressLabel(0)->AddressAttributes, TVCardAddressAttributes({tatDomestic, tatPostal}));
    // An escaped \n in LABEL becomes CRLF.
    EXPECT_EQ(c->GetAddressLabel(0)->MailingLabel, "1 Main St\r\nTown");
}

TEST(VCardParse, EMailsURLsAndIMs) {
    // EMAIL without a type gets Internet; pref is read as Preferred rather than as a type; IMPP
    // takes its service from X-SERVICE-TYPE and its IM type from TYPE.
    auto c = Parsed(body({"item1.EMAIL;type=INTERNET;type=pref:a@x", "EMAIL:b@x", "EMAIL;TYPE=HOME,WORK:c@x",
                          "EMAIL;TYPE=Prefer:d@x", "URL:http://a", "URL;TYPE=x,home,work;TYPE=PREF:http://b",
                          "IMPP;X-SERVICE-TYPE=Jabber;TYPE=home,pref:xmpp:me@x", "IMPP:aim:", "IMPP::x",
                          "IMPP;TYPE=mobile;X-SERVICE-TYPE=unknown:skype:y"}));
    ASSERT_EQ(c->EMailAddressesCount(), 4);
    const TVCardEMailAddress* e = c->GetEMailAddress(0);
    EXPECT_EQ(e->FieldPrefix, "item1");
    EXPECT_EQ(e->EMailTypes, TVCardEMailTypes({ematInternet}));
    EXPECT_TRUE(e->Preferred);
    EXPECT_EQ(e->Address, "a@x");
    EXPECT_EQ(c->GetEMailAddress(1)->EMailTypes, TVCardEMailTypes({ematInternet}));
    EXPECT_FALSE(c->GetEMailAddress(1)->Preferred);
    EXPECT_EQ(c->GetEMailAddress(2)->EMailTypes, TVCardEMailTypes({ematHome, ematWork}));
    EXPECT_TRUE(c->GetEMailAddress(3)->Preferred) << "PREF anywhere in the TYPE value";

    ASSERT_EQ(c->URLsCount(), 2);
    EXPECT_EQ(c->GetURL(0)->URLType, utOther);
    EXPECT_EQ(c->GetURL(1)->URLType, utHome) << "the first element found in the table";
    EXPECT_TRUE(c->GetURL(1)->Preferred);

    ASSERT_EQ(c->IMsCount(), 4);
    const TVCardIM* im = c->GetIM(0);
    EXPECT_EQ(im->OCIMServiceType, imstJabber);
    EXPECT_EQ(im->IMType, imtHome);
    EXPECT_TRUE(im->Preferred);
    EXPECT_EQ(im->Protocol, "xmpp");
    EXPECT_EQ(im->Value, "me@x");
    // The value is cut into protocol and value at ":" only when that ":" is neither the first nor
    // the last character.
    EXPECT_EQ(c->GetIM(1)->Protocol, QString()) << "a \":\" at the end does not cut";
    EXPECT_EQ(c->GetIM(1)->Value, "aim:");
    EXPECT_EQ(c->GetIM(2)->Value, ":x") << "nor one at the start";
    // An unknown service gives imstNone, yet the protocol is still cut from the value.
    EXPECT_EQ(c->GetIM(3)->OCIMServiceType, imstNone);
    EXPECT_EQ(c->GetIM(3)->IMType, imtMobile);
    EXPECT_EQ(c->GetIM(3)->Protocol, "skype");
}

TEST(VCardParse, EmbeddedObjects) {
    const QByteArray hello = "Hello world";
    // Base64 is recognised under four spellings, the value folded over two lines; Encoding keeps
    // the spelling given, so it is compared lower-cased.
    for (const char* encoding : {"b", "B", "BASE64", "base64"}) {
        auto c = Parsed(body(
            {qPrintable(QStringLiteral("PHOTO;ENCODING=%1;TYPE=JPEG:SGVsbG8gd29y").arg(encoding)), " bGQ="}));
        ASSERT_NE(c->Photo(), nullptr) << encoding;
        EXPECT_EQ(c->Photo()->ObjectType, "JPEG");
        EXPECT_EQ(c->Photo()->Encoding.toLower(), "b");
        EXPECT_EQ(c->Photo()->Data(), hello) << encoding;
        // Each object points back to the contact that owns it.
        EXPECT_EQ(c->Photo()->Contact(), c.get());
    }

    auto c = Parsed(body({"PHOTO;VALUE=uri:https://p.example/a;b.jpg", "LOGO:https://l.example/logo.png",
                          "SOUND;ENCODING=8bit:ab\\,c", "KEY;ENCODING=b:SGVsbG8gd29yb",
                          "KEY;ENCODING=QUOTED-PRINTABLE:k=00=FFey"}));
    ASSERT_NE(c->Photo(), nullptr);
    // With VALUE=uri the whole value, ";" included, is the URL and no data are held.
    EXPECT_EQ(c->Photo()->ObjectURL, "https://p.example/a;b.jpg");
    EXPECT_EQ(c->Photo()->Encoding, QString());
    EXPECT_TRUE(c->Photo()->HeldData().isEmpty());
    ASSERT_NE(c->Logo(), nullptr);
    EXPECT_EQ(c->Logo()->ObjectURL, "https://l.example/logo.png") << "a value with a scheme is a link";
    ASSERT_NE(c->Sound(), nullptr);
    EXPECT_EQ(c->Sound()->Encoding, "8bit");
    // An 8bit value is unescaped as text: "ab\\,c" holds "ab,c".
    EXPECT_EQ(c->Sound()->HeldData(), QByteArray("ab,c"));
    ASSERT_NE(c->Key(), nullptr);
    EXPECT_EQ(c->Key()->HeldData(), QByteArray("Hello wor"))
        << "the first KEY is the object; an incomplete group is dropped";
    ASSERT_EQ(c->OtherFieldsCount(), 1) << "the second KEY stays a line of its own";
    EXPECT_EQ(c->GetOtherField(0)->FieldName, "KEY");
}

TEST(VCardParse, QuotedPrintableObjectKeepsItsBytes) {
    // A card is read at its first use, so the code page stays set until then.
    text::setAnsiCodePage("windows-1252");
    auto c = Parsed(body({"KEY;ENCODING=QUOTED-PRINTABLE:k=00=FFey"}));
    const TVCardEmbeddedObject* key = c->Key();
    // Reset right after Key(), the contact's first use, so the code page does not carry over to
    // other tests.
    text::setAnsiCodePage({});
    ASSERT_NE(key, nullptr);
    // Each =XX escape becomes one raw byte, 0x00 and 0xFF included; the explicit length 5 is
    // needed because of the NUL.
    EXPECT_EQ(key->HeldData(), QByteArray("k\0\xFF"
                                          "ey",
                                          5));
}

TEST(VCardParse, DatesThatCannotBeReadDoNotEndTheCard) {
    // An unreadable BDAY or REV reads as 0, and parsing goes on: later fields are read and both
    // date lines stay in the field list.
    auto c = Parsed(body({"BDAY:--0503", "REV:yesterday", "FN:After", "TEL:1"}));
    EXPECT_EQ(c->BirthDay(), 0);
    EXPECT_EQ(c->LastRevised(), 0);
    EXPECT_EQ(c->FormattedName(), "After");
    EXPECT_EQ(c->PhoneNumbersCount(), 1);
    EXPECT_EQ(fieldNames(*c), (QStringList{"BEGIN", "VERSION", "BDAY", "REV", "FN", "TEL", "END"}));

    c = Parsed(body({"BDAY;VALUE=DATE:1980-05-03", "REV:20240503T101112Z"}));
    EXPECT_EQ(c->BirthDay(), date(1980, 5, 3));
    // The basic form with Z adds the time as a day fraction: 10:11:12 is 36672 seconds, divided by
    // 86400.
    EXPECT_NEAR(c->LastRevised(), date(2024, 5, 3) + (10 * 3600 + 11 * 60 + 12) / 86400.0, 1e-9);
    EXPECT_EQ(c->LastModified(), c->LastRevised()) << "no server time: the revision";
}

TEST(VCardParse, ReadingReplacesEverythingButTheServerState) {
    // The second card set below has only N, so everything from this card must be gone afterwards.
    auto c = Parsed(body({"FN:A", "TEL:1", "EMAIL:a", "PHOTO;ENCODING=b:AAAA", "X-A:1"}));
    c->SetHRef(QStringLiteral("/card/1.vcf"));
    c->SetETag(QStringLiteral("\"e\""));
    c->SetLastModified(5);
    c->SetToStore(true);
    // Stored is cleared here so the check below shows that reading sets it again.
    c->SetStored(false);
    c->SetvCard(body({"N:B"}));
    EXPECT_EQ(c->FormattedName(), QString());
    EXPECT_EQ(c->LastName(), "B");
    EXPECT_EQ(c->PhoneNumbersCount(), 0);
    EXPECT_EQ(c->EMailAddressesCount(), 0);
    EXPECT_EQ(c->Photo(), nullptr);
    EXPECT_EQ(c->OtherFieldsCount(), 0);
    EXPECT_EQ(c->HRef(), "/card/1.vcf");
    EXPECT_EQ(c->ETag(), "\"e\"");
    EXPECT_EQ(c->LastModified(), 5);
    EXPECT_TRUE(c->ToStore());
    EXPECT_TRUE(c->Stored());
}

TEST(VCardParse, TextWithoutCardStillGenerates) {
    // Empty text, blank lines and lines with no BEGIN or END still write a card framed by BEGIN
    // and END.
    for (const char* text : {"", "\r\n\r\n", "X-ONLY:1", "FN:x"}) {
        auto c = Parsed(QString::fromUtf8(text));
        const QString card = c->vCard();
        EXPECT_TRUE(card.startsWith(u"BEGIN:VCARD\r\n")) << text;
        EXPECT_TRUE(card.endsWith(u"END:VCARD\r\n")) << text << "\n" << card.toStdString();
    }
}

TEST(VCardParse, HostileInputNeitherCrashesNorLosesTheCard) {
    // Every code unit from 0 to 0x2FF (control characters, NUL, lone surrogate halves included),
    // stray quotes and backslashes, in names, parameters and values.
    QString junk;
    for (char16_t u = 0; u < 0x300; ++u)
        junk += QChar(u);
    junk += QChar(0xD800);
    junk += QChar(0xDFFF);
    const QString lines[] = {junk,
                             u"X-"_s + junk + u":v"_s,
                             u"NOTE;P=\""_s + junk + u":"_s + junk,
                             u"TEL;TYPE=\""_s + junk + u"\":"_s + junk,
                             u"\\\\\\;;;\\"_s,
                             u"PHOTO;ENCODING=b:"_s + junk,
                             u"NOTE;ENCODING=QUOTED-PRINTABLE:="_s,
                             u"NOTE;ENCODING=QUOTED-PRINTABLE:=4"_s,
                             u"BDAY:"_s + junk,
                             u"IMPP:"_s + junk};
    // Each hostile line sits before FN:after; FN must survive, the output must end with END, no
    // written line may pass 75 characters, and the output must parse again to the same FN.
    for (const QString& line : lines) {
        const QString card = u"BEGIN:VCARD\r\n"_s + line + u"\r\nFN:after\r\nEND:VCARD\r\n"_s;
        auto c = Parsed(card);
        EXPECT_EQ(c->FormattedName(), "after");
        const QString once = c->vCard();
        EXPECT_TRUE(once.endsWith(u"\r\nEND:VCARD\r\n"));
        for (const QString& l : vcardtest::Lines(once))
            EXPECT_LE(l.size(), 75);
        auto again = Parsed(once);
        EXPECT_EQ(again->FormattedName(), "after");
    }
}

TEST(VCardParse, LargeValuesAndManyLines) {
    // A 4 MB NOTE on one line and a 3 MB photo folded over 75-character lines.
    const QString note = QString(4 << 20, u'n');
    QByteArray photo(3 << 20, '\0');
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 7);
    QString folded;
    const QString base64 = QString::fromLatin1(photo.toBase64());
    for (qsizetype i = 0; i < base64.size(); i += 74)
        folded += u"\r\n "_s + base64.mid(i, 74);
    auto c = Parsed(u"BEGIN:VCARD\r\nNOTE:"_s + note + u"\r\nPHOTO;ENCODING=b;TYPE=JPEG:"_s + folded +
                    u"\r\nEND:VCARD"_s);
    EXPECT_EQ(c->Notes().size(), note.size());
    ASSERT_NE(c->Photo(), nullptr);
    EXPECT_EQ(c->Photo()->Data(), photo);
    const QString out = c->vCard();
    auto back = Parsed(out);
    EXPECT_EQ(back->Notes(), note);
    EXPECT_EQ(back->Photo()->Data(), photo);

    QString many = QStringLiteral("BEGIN:VCARD\r\n");
    for (int i = 0; i < 50000; ++i)
        many += QStringLiteral("TEL;TYPE=cell:%1\r\nX-N%1:%1\r\n").arg(i);
    c = Parsed(many + u"END:VCARD\r\n"_s);
    EXPECT_EQ(c->PhoneNumbersCount(), 50000);
    EXPECT_EQ(c->OtherFieldsCount(), 50000);
    // 50000 TEL lines and 50000 X-N lines give 100000, plus BEGIN, END, FN and N.
    EXPECT_EQ(vcardtest::Lines(c->vCard()).size(), 100004); // with FN and N added
}
