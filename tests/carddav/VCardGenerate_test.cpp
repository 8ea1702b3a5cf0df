/*
 * Tests how a TCDContact turns into vCard text. It covers new contacts, contacts parsed from a
 * card and changed through the model's setters, folding, escaping, embedded objects, lines the
 * model cannot represent and golden files. Most tests trace one card and check that the output
 * parses back to the same values, or that generating again from the parsed output gives the same
 * text. Tests whose quoted-printable text depends on the code page set it and restore it.
 */
#include "VCardTestSupport.h"

#include "carddav/vcard/VCardFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>

using namespace mrby;
using vcardtest::Card;
using vcardtest::FirstDifference;
using vcardtest::Lines;
using vcardtest::Parsed;

namespace {

// The generated lines between BEGIN/VERSION and END, for short expectations.
QStringList generatedLines(TCDContact& c) {
    // Lines keeps each continuation line as an entry of its own, which the folding test relies on
    // when it indexes the pieces.
    return Lines(c.vCard());
}

QString readUtf8(const QString& path) {
    QFile f(path);
    // An unreadable file gives an empty string, which the golden test stops on as missing expected
    // output.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return text::fromUtf8(f.readAll());
}

} // namespace

// A new contact is not yet stored and already has a UID. Its text starts with BEGIN, VERSION 3.0,
// UID, FN and N. Even an empty contact writes an empty FN and an N of five empty components. The
// text ends with CR LF.
TEST(VCardGenerate, NewContact) {
    TCDContact c;
    EXPECT_FALSE(c.Stored());
    EXPECT_TRUE(c.UID().contains(u'T') && c.UID().contains(u'Z')) << c.UID().toStdString();
    c.SetFormattedName(QStringLiteral("F"));
    c.SetLastName(QStringLiteral("L"));
    EXPECT_EQ(generatedLines(c),
              (QStringList{"BEGIN:VCARD", "VERSION:3.0", "UID:" + c.UID(), "FN:F", "N:L;;;;", "END:VCARD"}));
    EXPECT_TRUE(c.vCard().endsWith(u"END:VCARD\r\n"));
    TCDContact empty;
    EXPECT_EQ(generatedLines(empty), (QStringList{"BEGIN:VCARD", "VERSION:3.0", "UID:" + empty.UID(),
                                                  "FN:", "N:;;;;", "END:VCARD"}));
}

// Fields the model knows are written first, in the model's own order. Unknown lines follow in
// their original order just before END. The item1 group survives on both kinds of line. The name
// is upper-cased, and the known TYPE value is lower-cased.
TEST(VCardGenerate, KeepsUnknownLinesBeforeEnd) {
    auto c = Parsed(
        Card({"BEGIN:VCARD", "VERSION:3.0", "X-ABUID:22D7:ABPerson", "FN:A", "item1.X-ABLabel:_$!<Other>!$_",
              "item1.EMAIL;type=INTERNET:a@x", "N:A;;;;", "END:VCARD"}));
    EXPECT_EQ(generatedLines(*c),
              (QStringList{"BEGIN:VCARD", "VERSION:3.0", "FN:A", "N:A;;;;", "item1.EMAIL;TYPE=internet:a@x",
                           "X-ABUID:22D7:ABPerson", "item1.X-ABLABEL:_$!<Other>!$_", "END:VCARD"}));
}

// Traced values: "Paul,Peter" becomes the third N component as "Paul Peter". The note's CR LF
// becomes \n, and its comma, semicolon and backslash are escaped. Divisions split at commas into
// extra ORG components. The birthday keeps only its date, and a line break splits the categories.
// Phone types are written in a fixed order, not the order set, and an email with no types but
// marked preferred writes an empty TYPE and then pref.
TEST(VCardGenerate, ModelValuesBecomeLines) {
    auto c = Parsed(Card({"BEGIN:VCARD", "VERSION:3.0", "FN:x", "END:VCARD"}));
    c->SetOtherNames(QStringLiteral("Paul,Peter"));
    c->SetLastName(QStringLiteral("Doe"));
    c->SetNotes(QStringLiteral("one\r\ntwo, three; four\\"));
    c->SetOrganization(QStringLiteral("Smith, Jones"));
    c->SetDivisions(QStringLiteral("Sales,East"));
    c->SetBirthDay(ToTDateTime(QDateTime(QDate(1980, 5, 3), QTime(13, 14))));
    c->SetLatitude(QStringLiteral("1.5"));
    c->SetLongitude(QStringLiteral("2.5"));
    c->SetCategories(QStringLiteral("a\r\nb"));
    c->SetTimeZoneStr(QStringLiteral("-05:00"));
    TVCardPhoneNumber* p = c->NewPhoneNumber();
    p->PhoneAttributes = {tpaCellular, tpaVoice};
    p->Number = QStringLiteral("555");
    TVCardEMailAddress* e = c->NewEMailAddress();
    e->EMailTypes.Clear();
    e->Preferred = true;
    e->Address = QStringLiteral("a@x");
    e = c->NewEMailAddress();
    e->EMailTypes = {ematHome, ematInternet};
    e->Preferred = true;
    e->Address = QStringLiteral("b@x");
    e->FieldPrefix = QStringLiteral("item1");
    TVCardAddress* a = c->NewAddress();
    a->AddressAttributes = {tatWork, tatHome};
    a->StreetAddress = QStringLiteral("1 Main");
    TVCardAddressLabel* l = c->NewAddressLabel();
    l->MailingLabel = QStringLiteral("1 Main\nTown");
    TVCardURL* u = c->NewURL();
    u->URLType = utWork;
    u->Preferred = true;
    u->URL = QStringLiteral("http://x");
    TVCardIM* im = c->NewIM();
    im->OCIMServiceType = imstYahoo;
    im->IMType = imtWork;
    im->Value = QStringLiteral("me");
    im = c->NewIM();
    im->Preferred = true;
    im->Protocol = QStringLiteral("sip");
    im->Value = QStringLiteral("you@x");

    EXPECT_EQ(generatedLines(*c),
              (QStringList{
                  "BEGIN:VCARD", "VERSION:3.0", "FN:x", "N:Doe;;Paul Peter;;", "BDAY;VALUE=DATE:1980-05-03",
                  "CATEGORIES:a;b", "NOTE:one\\ntwo\\, three\\; four\\\\", "ORG:Smith\\, Jones;Sales;East",
                  "TZ:-05:00", "GEO:1.5;2.5", "ADR;TYPE=home;TYPE=work:;;1 Main;;;;", "LABEL:1 Main\\nTown",
                  "TEL;TYPE=voice;TYPE=cell:555", "EMAIL;TYPE=;TYPE=pref:a@x",
                  "item1.EMAIL;TYPE=internet;TYPE=home;TYPE=pref:b@x", "URL;TYPE=work;TYPE=PREF:http://x",
                  "IMPP;TYPE=work;X-SERVICE-TYPE=yahoo:ymsgr:me", "IMPP;TYPE=PREF:sip:you@x", "END:VCARD"}));
    const QString first = c->vCard();
    // Generating does not change the contact, so a second call gives the same text.
    EXPECT_EQ(c->vCard(), first) << "generating twice gives the same text";

    // Emptied values remove their lines; a group card writes its name as N.
    c->SetNotes(QStringLiteral("  "));
    // Zero clears the birthday, and a note of blanks only counts as empty.
    c->SetBirthDay(0);
    c->SetOrganization(QString());
    c->SetDivisions(QString());
    c->SetLatitude(QString());
    c->SetLongitude(QString());
    c->ClearPhoneNumbers();
    c->ClearEMailAddresses();
    c->ClearAddresses();
    c->ClearAddressLabels();
    c->ClearURLs();
    c->ClearIMs();
    c->SetCategories(QString());
    c->SetTimeZoneStr(QString());
    c->SetFormattedName(QStringLiteral("Team; A"));
    // With the group kind set, N is written as a copy of FN, escaped the same way.
    c->SetOtherValue(QStringLiteral("X-ADDRESSBOOKSERVER-KIND"), QStringLiteral("group"));
    EXPECT_EQ(generatedLines(*c), (QStringList{"BEGIN:VCARD", "VERSION:3.0", "FN:Team\\; A", "N:Team\\; A",
                                               "X-ADDRESSBOOKSERVER-KIND:group", "END:VCARD"}));
}

TEST(VCardGenerate, FoldsAtSeventyFiveCharacters) {
    auto c = Parsed(Card({"BEGIN:VCARD", "END:VCARD"}));
    c->SetNotes(QString(195, u'a')); // "NOTE:" makes it 200
    QStringList lines = generatedLines(*c);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[3].size(), 75);
    EXPECT_EQ(lines[4], u' ' + QString(74, u'a'));
    EXPECT_EQ(lines[5], u' ' + QString(51, u'a'));

    // A character outside the basic plane is never cut in two.
    c->SetNotes(QString(69, u'a') + QString::fromUtf8("\U0001F600") + QStringLiteral("bc"));
    lines = generatedLines(*c);
    EXPECT_EQ(lines[3], "NOTE:" + QString(69, u'a'));
    EXPECT_EQ(lines[4], " " + QString::fromUtf8("\U0001F600") + "bc");
}

TEST(VCardGenerate, RunsOfBlanksSurviveFolding) {
    // A continuation line of blanks only would be dropped by the reader as a blank line.
    auto c = Parsed(Card({"BEGIN:VCARD", "END:VCARD"}));
    // Long runs of blanks and tabs, with trailing blanks, force folds to land inside the runs.
    const QString note = QStringLiteral("start") + QString(200, u' ') + QStringLiteral("middle") +
                         QString(80, u'\t') + QStringLiteral("end") + QString(100, u' ');
    c->SetNotes(note);
    // "FN:" plus 74 blanks puts the fold inside the blanks as well.
    c->SetFormattedName(QString(74, u' ') + QStringLiteral("x"));
    const QString out = c->vCard();
    auto back = Parsed(out);
    EXPECT_EQ(back->Notes(), note);
    EXPECT_EQ(back->FormattedName(), c->FormattedName());
}

// Each line must come back verbatim. An escaped semicolon in a text field stays escaped rather
// than splitting the value, while the plain semicolons of N and ORG stay component separators.
TEST(VCardGenerate, TextValuesRoundTripWithEscapedSemicolons) {
    const char* lines[] = {"NOTE:a\\;b",
                           "NOTE:a\\\\\\;b\\,c\\nd",
                           "FN:a\\;b",
                           "NICKNAME:a\\;b",
                           "TITLE:a\\;b",
                           "ROLE:a\\;b",
                           "SORT-STRING:a\\;b",
                           "N:D\\;E;J\\;K;P Q;;S",
                           "ORG:A\\;B\\, Inc.;C\\;D;E",
                           "LABEL;TYPE=HOME:x\\;y"};
    for (const char* line : lines) {
        auto c = Parsed(Card({"BEGIN:VCARD", "FN:f", line, "END:VCARD"}));
        const QString out = c->vCard();
        EXPECT_TRUE(Lines(out).contains(QString::fromUtf8(line))) << line << "\n" << out.toStdString();
    }
}

TEST(VCardGenerate, UnreadableDatesAreWrittenBackUnchanged) {
    // Neither BDAY value nor the REV value reads as a date, and each line is written back exactly
    // as read.
    auto c = Parsed(Card({"BEGIN:VCARD", "BDAY:--0503", "REV:not a date",
                          "BDAY;X-APPLE-OMIT-YEAR=1604:--05-03", "END:VCARD"}));
    QStringList lines = generatedLines(*c);
    EXPECT_TRUE(lines.contains("BDAY:--0503"));
    EXPECT_TRUE(lines.contains("BDAY;X-APPLE-OMIT-YEAR=1604:--05-03"));
    EXPECT_TRUE(lines.contains("REV:not a date"));

    // A readable birthday is written as a date line.
    c->SetBirthDay(ToTDateTime(QDateTime(QDate(2001, 2, 3), QTime(0, 0))));
    lines = generatedLines(*c);
    EXPECT_TRUE(lines.contains("BDAY;VALUE=DATE:2001-02-03"));
    // The second BDAY is a line of its own, which the model's birthday does not touch.
    c->SetBirthDay(0);
    for (const QString& l : generatedLines(*c))
        if (l.startsWith(u"BDAY")) {
            EXPECT_EQ(l, "BDAY;X-APPLE-OMIT-YEAR=1604:--05-03");
        }
}

TEST(VCardGenerate, EmbeddedObjects) {
    // A link photo keeps all of its parameters. Other encodings are decoded, so the escaped comma
    // gives "ab,c". BASE64 is written as ENCODING=b, and the KEY's TYPE follows it.
    auto c = Parsed(
        Card({"BEGIN:VCARD", "PHOTO;VALUE=uri;X-CROP=1:https://p/x.jpg", "LOGO;ENCODING=8bit:ab\\,c",
              "SOUND;ENCODING=QUOTED-PRINTABLE:hi", "KEY;ENCODING=BASE64;TYPE=PGP:SGVsbG8=", "END:VCARD"}));
    QStringList lines = generatedLines(*c);
    EXPECT_TRUE(lines.contains("PHOTO;VALUE=uri;X-CROP=1:https://p/x.jpg"));
    EXPECT_TRUE(lines.contains("LOGO;ENCODING=b:YWIsYw==")) << "other encodings are written as Base64";
    EXPECT_TRUE(lines.contains("SOUND;ENCODING=b:aGk="));
    EXPECT_TRUE(lines.contains("KEY;ENCODING=b;TYPE=PGP:SGVsbG8="));

    // Replacing a link by data drops VALUE=uri, so the data is not read back as a link.
    auto photo = std::make_unique<TVCardEmbeddedObject>();
    photo->ObjectType = QStringLiteral("PNG");
    photo->SetData("png");
    // The setter takes ownership of the object and points it back at this contact. SetKey with
    // nullptr removes the KEY line.
    c->SetPhoto(std::move(photo));
    EXPECT_EQ(c->Photo()->Contact(), c.get());
    c->SetKey(nullptr);
    lines = generatedLines(*c);
    // X-CROP survives and VALUE=uri is dropped. ENCODING=b and TYPE=PNG are appended after it, and
    // cG5n is "png" in Base64.
    EXPECT_TRUE(lines.contains("PHOTO;X-CROP=1;ENCODING=b;TYPE=PNG:cG5n")) << lines.join(u'\n').toStdString();
    for (const QString& l : lines)
        EXPECT_FALSE(l.startsWith(u"KEY")) << l.toStdString();
    auto back = Parsed(c->vCard());
    ASSERT_NE(back->Photo(), nullptr);
    EXPECT_EQ(back->Photo()->Data(), QByteArray("png"));
}

TEST(VCardGenerate, KeepsWhatTheModelCannotRepresent) {
    // A GEO in URI form, an ORG whose first component is empty and an IMPP without a protocol do
    // not fit the model. All three are written back as read.
    auto c = Parsed(
        Card({"BEGIN:VCARD", "GEO:geo:37.386013,-122.082932", "ORG:;Research", "IMPP:handle", "END:VCARD"}));
    const QStringList lines = generatedLines(*c);
    EXPECT_TRUE(lines.contains("GEO:geo:37.386013,-122.082932"));
    EXPECT_TRUE(lines.contains("ORG:;Research"));
    EXPECT_TRUE(lines.contains("IMPP:handle")) << "no protocol: no \":\" in front of the address";
}

// A written line that started with a blank would be read as the end of the line before it.
TEST(VCardGenerate, NoLineStartsWithABlankThatWasNotFolded) {
    struct Case {
        const char* what;
        QString card;
        const char* otherLine; // a line a caller adds, or nullptr
    };
    const Case cases[] = {
        {"blanks before the first line", Card({"  BEGIN:VCARD", "N:Doe;Jo;;;", "X-A:a", "END:VCARD"}),
         nullptr},
        {"a caller's line with blanks in front", Card({"BEGIN:VCARD", "N:Doe;Jo;;;", "X-A:a", "END:VCARD"}),
         " X-B:b"},
    };
    // For both cases the output starts with exactly one BEGIN line, and no line starts with a
    // blank. The values read back intact, including the caller's X-B, despite its leading blanks.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = Parsed(k.card);
        if (k.otherLine) c->NewOtherField(QString::fromUtf8(k.otherLine));
        const QString out = c->vCard();
        const QStringList lines = Lines(out);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.front(), "BEGIN:VCARD");
        EXPECT_EQ(lines.count("BEGIN:VCARD"), 1) << out.toStdString();
        for (const QString& l : lines)
            EXPECT_FALSE(l.startsWith(u' ')) << out.toStdString();
        auto back = Parsed(out);
        EXPECT_EQ(back->LastName(), "Doe");
        EXPECT_EQ(back->FirstName(), "Jo");
        EXPECT_EQ(back->GetOtherValue(u"X-A"), "a");
        if (k.otherLine) {
            EXPECT_EQ(back->GetOtherValue(u"X-B"), "b");
        }
    }
}

TEST(VCardGenerate, QuotedPrintableFieldsReadBackTheSame) {
    // The value holds CR LF pairs and is long enough to need folding when written.
    const QString card =
        Card({"BEGIN:VCARD", "FN:x",
              "X-LONG;ENCODING=QUOTED-PRINTABLE:line one=0D=0Aline two, which is long enough to need "
              "folding across several lines of the card=0D=0A",
              "END:VCARD"});
    auto c = Parsed(card);
    ASSERT_EQ(c->OtherFieldsCount(), 1);
    const QString value = c->GetOtherField(0)->Values.Strings(0);
    // After parsing, the value holds real line breaks, not the encoded bytes.
    EXPECT_TRUE(value.startsWith(u"line one\r\nline two"));
    const QString out = c->vCard();
    auto back = Parsed(out);
    ASSERT_EQ(back->OtherFieldsCount(), 1) << out.toStdString();
    EXPECT_TRUE(back->GetOtherField(0)->QuotedPrintable);
    EXPECT_EQ(back->GetOtherField(0)->Values.Strings(0), value);
    // Generating from the read-back card reproduces the text exactly.
    EXPECT_EQ(back->vCard(), out);
}

// Golden round trips: every tests/data/vcard/NAME.vcf is read and written, and must give
// NAME.expected.vcf; writing what was written must give the same text again.
TEST(VCardGenerate, GoldenRoundTrips) {
    // Quoted-printable text depends on the code page; the expected files are written for UTF-8.
    text::setAnsiCodePage("UTF-8");
    // The destructor clears the code page on every way out of the test, including the ASSERTs
    // below that return early.
    struct Restore {
        ~Restore() { text::setAnsiCodePage({}); }
    } restore;
    QDir dir(QStringLiteral(MRBY_TEST_DATA "/vcard"));
    // Files are listed by name, so the order is stable. The pattern also matches the expected
    // files, which the loop skips.
    const QStringList inputs = dir.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    int checked = 0;
    for (const QString& name : inputs) {
        if (name.endsWith(u".expected.vcf")) continue;
        SCOPED_TRACE(name.toStdString());
        // The bytes become text as the tools read them, so files in other character sets and with
        // folds inside a character are golden files too.
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString input = VCardBytesToText(file.readAll());
        // The expected text is compared with CR LF line ends whatever an editor made of the file's.
        QString expected = readUtf8(dir.filePath(name.chopped(4) + QStringLiteral(".expected.vcf")));
        // CR LF first becomes LF, then every LF becomes CR LF. A file with mixed line ends thus
        // ends up uniform, without doubled CRs.
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
        ASSERT_FALSE(input.isEmpty());
        ASSERT_FALSE(expected.isEmpty()) << "no expected output";
        auto c = Parsed(input);
        const QString out = c->vCard();
        // An empty string means the two texts are equal.
        EXPECT_EQ(FirstDifference(expected, out), std::string());
        EXPECT_EQ(FirstDifference(out, Parsed(out)->vCard()), std::string()) << "not stable";
        ++checked;
    }
    // Requiring at least five files checked makes a missing or empty data directory fail instead
    // of passing with nothing checked.
    EXPECT_GE(checked, 5);
}
