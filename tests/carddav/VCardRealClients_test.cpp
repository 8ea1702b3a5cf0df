// Cards as real clients write them (Outlook 2.1, feature phones, iOS, Android, Evolution): what the
// model reads from their bytes, what it writes back, and that writing what it wrote changes nothing.

#include "VCardTestSupport.h"

#include "carddav/vcard/VCardFile.h"
#include "platform/TextCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace mrby;
using vcardtest::Lines;
using vcardtest::Parsed;
using namespace Qt::StringLiterals;

namespace {

// Raw byte lines, each ended by CR LF, between BEGIN:VCARD and END:VCARD; bytes rather than text
// let a row hold non-UTF-8 octets or a fold written inside one line, as "a\r\n b".
QByteArray card(std::initializer_list<QByteArray> lines) {
    QByteArray out = "BEGIN:VCARD\r\n";
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out + "END:VCARD\r\n";
}

// Passes only the bytes to VCardBytesToText, as for a card of unknown origin; the file reader
// tests also pass what the reader knows about UTF-8.
std::unique_ptr<TCDContact> fromBytes(const QByteArray& bytes) {
    return Parsed(VCardBytesToText(bytes));
}

// Parses text and writes it back; a written card is stable when regen(out) equals out.
QString regen(const QString& text) {
    return Parsed(text)->vCard();
}

} // namespace

TEST(VCardRealClients, ReadsValuesAsTheirWritersMeantThem) {
    using Get = QString (*)(const TCDContact&);
    struct Row {
        const char* what;
        QByteArray bytes;
        // A plain function pointer that each captureless lambda of the rows converts to; for the
        // SOUND row it yields "an object" when Sound() is set, so the expected text matches only
        // when the line is kept as an other field with its values joined.
        Get get;
        const char* expected;
    } rows[] = {
        {"a fold inside a UTF-8 character",
         card({"VERSION:3.0", "FN:\xD0\xB1\xD0\xBE\xD0\r\n \xBB\xD0\xB5\xD0\xB5"}),
         [](const TCDContact& c) { return c.FormattedName(); }, "\u0431\u043e\u043b\u0435\u0435"},
        {"a quoted-printable soft line break",
         card({"VERSION:2.1",
               "NOTE;ENCODING=QUOTED-PRINTABLE:Cresent moon drive=0D=0A=", "Albaney, New York  12345"}),
         [](const TCDContact& c) { return c.Notes(); }, "Cresent moon drive\r\nAlbaney, New York  12345"},
        {"a soft line break before a line that starts with a blank",
         card({"VERSION:2.1", "NOTE;QUOTED-PRINTABLE:one=", " two"}),
         [](const TCDContact& c) { return c.Notes(); }, "one two"},
        {"a fold that cuts an escape", card({"VERSION:3.0", "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=", " A9"}),
         [](const TCDContact& c) { return c.Notes(); }, "caf\u00e9"},
        {"a value that ends in \"=\" before the next property",
         card({"VERSION:2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:abc=", "TITLE:Boss"}),
         [](const TCDContact& c) { return c.Notes() + u'|' + c.Title(); }, "abc|Boss"},
        {"CHARSET=SHIFT_JIS on a plain value",
         card({"VERSION:2.1", "N;CHARSET=SHIFT_JIS:\x88\xC0\x93\xA1;\x91\xBE\x98\x59"}),
         [](const TCDContact& c) { return c.LastName() + u'|' + c.FirstName(); },
         "\u5b89\u85e4|\u592a\u90ce"},
        {"CHARSET=SHIFT_JIS in quoted-printable",
         card({"VERSION:2.1", "FN;CHARSET=SHIFT_JIS;QUOTED-PRINTABLE:=88=C0=93=A1"}),
         [](const TCDContact& c) { return c.FormattedName(); }, "\u5b89\u85e4"},
        {"CHARSET=windows-1252", card({"VERSION:2.1", "TITLE;CHARSET=windows-1252:Caf\xE9 \x80"}),
         [](const TCDContact& c) { return c.Title(); }, "Caf\u00e9 \u20ac"},
        {"CHARSET=ISO-8859-2 beside UTF-8",
         card({"VERSION:3.0", "FN:\xC5\x81ukasz", "ORG;CHARSET=ISO-8859-2:\xA3\xF3\x64\xBC"}),
         [](const TCDContact& c) { return c.FormattedName() + u'|' + c.Organization(); },
         "\u0141ukasz|\u0141\u00f3d\u017a"},
        {"windows-1252 without CHARSET", card({"VERSION:2.1", "FN:J\xFCrgen"}),
         [](const TCDContact& c) { return c.FormattedName(); }, "J\u00fcrgen"},
        {"2.1 keeps its backslashes", card({"VERSION:2.1", "NOTE:C:\\new\\temp\\; done"}),
         [](const TCDContact& c) { return c.Notes(); }, "C:\\new\\temp; done"},
        {"ADR components are unescaped",
         card({"VERSION:3.0", "ADR:;;Rua A\\, 12\\nBloco B;S\\;o\\\\Paulo;;;"}),
         [](const TCDContact& c) { return c.GetAddress(0)->StreetAddress + u'|' + c.GetAddress(0)->City; },
         "Rua A, 12\r\nBloco B|S;o\\Paulo"},
        {"N and ORG components are unescaped",
         card({"VERSION:3.0", "N:O\\, Brien;Se\\;an;;;", "ORG:A\\nB;C\\\\D"}),
         [](const TCDContact& c) {
             // Joining with '|' checks all four values, and where each one ends, in a single
             // comparison.
             return c.LastName() + u'|' + c.FirstName() + u'|' + c.Organization() + u'|' + c.Divisions();
         },
         "O, Brien|Se;an|A\r\nB|C\\D"},
        {"a URL's escaped colon", card({"VERSION:3.0", "URL:http\\://example.com/a\\,b"}),
         [](const TCDContact& c) { return c.GetURL(0)->URL; }, "http://example.com/a,b"},
        {"a tel: URI keeps its \";\"", card({"VERSION:3.0", "TEL;VALUE=uri:tel:+1-418-656-9254;ext=102"}),
         [](const TCDContact& c) { return c.GetPhoneNumber(0)->Number; }, "tel:+1-418-656-9254;ext=102"},
        {"a SOUND that holds a spoken name",
         card({"VERSION:2.1", "SOUND;X-IRMC-N;CHARSET=UTF-8:"
                              "\xEF\xBD\xB1\xEF\xBE\x9D\xEF\xBE\x84\xEF\xBE\x9E\xEF\xBD\xB3\xEF\xBE\x9B\xEF"
                              "\xBD\xB2\xEF\xBE\x84\xEF\xBE\x9E"
                              "3;;;;"}),
         [](const TCDContact& c) { return c.Sound() ? u"an object"_s : c.GetOtherField(0)->JoinedValues(); },
         "\uff71\uff9d\uff84\uff9e\uff73\uff9b\uff72\uff84\uff9e3;;;;"},
    };
    for (const Row& r : rows) {
        // All rows share one test, so the row's description is attached to any failure, and the
        // UTF-8 expected literal is decoded before comparing.
        SCOPED_TRACE(r.what);
        auto c = fromBytes(r.bytes);
        EXPECT_EQ(r.get(*c), QString::fromUtf8(r.expected));
    }
}

// Version 2.1 writes parameters without "TYPE=", and PREF, JPEG and BASE64 stand alone too; each
// must land in its own place in the model.
TEST(VCardRealClients, BareParametersOfVersion21) {
    auto c = fromBytes(card({"VERSION:2.1", "TEL;WORK;VOICE:1", "ADR;WORK:;;s;c;;;",
                             "EMAIL;PREF;INTERNET:a@x", "PHOTO;JPEG;BASE64:SGVsbG8="}));
    ASSERT_EQ(c->PhoneNumbersCount(), 1);
    EXPECT_EQ(c->GetPhoneNumber(0)->PhoneAttributes, TVCardPhoneAttributes({tpaWork, tpaVoice}));
    ASSERT_EQ(c->AddressesCount(), 1);
    EXPECT_EQ(c->GetAddress(0)->AddressAttributes, TVCardAddressAttributes({tatWork}));
    ASSERT_EQ(c->EMailAddressesCount(), 1);
    // PREF sets the Preferred flag and is not kept among EMailTypes, which hold only INTERNET.
    EXPECT_TRUE(c->GetEMailAddress(0)->Preferred);
    EXPECT_EQ(c->GetEMailAddress(0)->EMailTypes, TVCardEMailTypes({ematInternet}));
    ASSERT_NE(c->Photo(), nullptr);
    EXPECT_EQ(c->Photo()->ObjectType, "JPEG");
    EXPECT_EQ(c->Photo()->Data(), QByteArray("Hello"));
}

// A property the model holds once, twice in a card: the first is the model's, the second is written
// back as it came; nothing is overwritten or lost.
TEST(VCardRealClients, SecondOccurrencesAreKept) {
    const char* lines[] = {"NOTE:one",
                           "ORG:A;B",
                           "TITLE:t",
                           "ROLE:r",
                           "BDAY;VALUE=DATE:1980-01-02",
                           "FN:f",
                           "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0K",
                           "LOGO;VALUE=uri:http://l/x.png",
                           "SOUND;ENCODING=b:AAAA",
                           "NICKNAME:n"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        QByteArray second = QByteArray(line);
        second.insert(second.indexOf(':') + 1, "2");
        const QString out = fromBytes(card({"VERSION:3.0", "FN:x", line, second}))->vCard();
        const QStringList written = Lines(out);
        // The text before the first colon, parameters included, as "BDAY;VALUE=DATE".
        const QString name = QString::fromLatin1(QByteArray(line).left(QByteArray(line).indexOf(':')));
        // For FN the card's own FN:x is the first occurrence, so only the last copy is looked for.
        if (name != u"FN") {
            EXPECT_TRUE(written.contains(QString::fromUtf8(line))) << out.toStdString();
        }
        EXPECT_TRUE(written.contains(QString::fromUtf8(second))) << out.toStdString();
    }
}

// Kinds the model has no flag for, other parameters and lines without TYPE come back as they came.
TEST(VCardRealClients, KindsAndParametersComeBackAsTheyCame) {
    // TYPE=CELL comes back lower-cased ahead of a kind with no flag, a quoted "work,voice" becomes
    // two TYPE parameters while a quoted name with a blank stays quoted, a typed EMAIL gains
    // internet and a typed URL gains other, and untyped lines gain nothing.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"TEL;TYPE=MAIN:1", "TEL;TYPE=MAIN:1"},
        {"TEL;TYPE=other:1", "TEL;TYPE=other:1"},
        {"TEL;TYPE=WhatsApp;TYPE=CELL:1", "TEL;TYPE=cell;TYPE=WhatsApp:1"},
        {"TEL;TYPE=\"work,voice\":1", "TEL;TYPE=work;TYPE=voice:1"},
        {"TEL;TYPE=\"my phone\":1", "TEL;TYPE=\"my phone\":1"},
        {"TEL:1", "TEL:1"},
        {"TEL;VALUE=uri:tel:+1-418-656-9254;ext=102", "TEL;VALUE=uri:tel:+1-418-656-9254;ext=102"},
        {"EMAIL:a@x", "EMAIL:a@x"},
        {"EMAIL;TYPE=INTERNET:a@x", "EMAIL;TYPE=internet:a@x"},
        {"EMAIL;TYPE=x-school;PREF=1:a@x", "EMAIL;TYPE=internet;TYPE=x-school;PREF=1:a@x"},
        {"URL:http://x", "URL:http://x"},
        {"URL;TYPE=blog:http://x", "URL;TYPE=other;TYPE=blog:http://x"},
        {"ADR:;;s;c;;;", "ADR:;;s;c;;;"},
        {"ADR;TYPE=home;LABEL=\"1 Main\\nTown\":;;s;c;;;", "ADR;TYPE=home;LABEL=\"1 Main\\nTown\":;;s;c;;;"},
        {"LABEL:x", "LABEL:x"},
        {"IMPP;TYPE=WhatsApp:x:y", "IMPP;TYPE=WhatsApp:x:y"},
    };
    for (const Row& r : rows) {
        // FN:x is the same in every row, so a difference between rows comes from the row's line
        // alone.
        const QString out = fromBytes(card({"VERSION:3.0", "FN:x", r.in}))->vCard();
        EXPECT_TRUE(Lines(out).contains(QString::fromUtf8(r.out))) << r.in << "\n" << out.toStdString();
    }
}

// A 2.1 card is written as a valid 3.0 card: its version, escapes and character set.
TEST(VCardRealClients, Version21IsWrittenAs30) {
    // The 2.1 input mixes quoted-printable with a charset, a CR LF escape, backslashes under
    // windows-1252, base64 and a bare type.
    const QByteArray in =
        card({"VERSION:2.1", "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen",
              "NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab, c", "X-PATH;CHARSET=windows-1252:C:\\Daten\\; \xFC",
              "X-DATA;ENCODING=BASE64:SGVsbG8=", "TEL;HOME:1"});
    const QString out = fromBytes(in)->vCard();
    const QStringList lines = Lines(out);
    EXPECT_TRUE(lines.contains("VERSION:3.0")) << out.toStdString();
    EXPECT_FALSE(out.contains(u"2.1"));
    EXPECT_FALSE(out.contains(u"QUOTED-PRINTABLE", Qt::CaseInsensitive));
    EXPECT_FALSE(out.contains(u"CHARSET", Qt::CaseInsensitive));
    // The two N components are written as all five, ending in ";;;".
    EXPECT_TRUE(lines.contains(u"N:M\u00fcller;J\u00fcrgen;;;"_s));
    // =0D=0A decodes to CR LF, written as the escape "\n", and the comma gains a backslash.
    EXPECT_TRUE(lines.contains("NOTE:a\\nb\\, c"));
    // Reading 2.1 turned "\;" into ";" and kept other backslashes; written as 3.0 each backslash
    // is doubled and ";" escaped, so "C:\Daten\;" becomes "C:\\Daten\;".
    EXPECT_TRUE(lines.contains(u"X-PATH:C:\\\\Daten\\; \u00fc"_s));
    EXPECT_TRUE(lines.contains("X-DATA;ENCODING=b:SGVsbG8="));
    EXPECT_TRUE(lines.contains("TEL;TYPE=home:1"));
}

// Lines are folded at 75 octets of UTF-8; a character or a quoted-printable escape is never cut.
TEST(VCardRealClients, FoldsAtSeventyFiveOctets) {
    struct Row {
        const char* what;
        QString line;
    } rows[] = {
        {"Cyrillic", u"NOTE:"_s + QString(120, QChar(0x0431))},
        {"CJK", u"NOTE:"_s + QString(90, QChar(0x5b89))},
        {"outside the basic plane", u"NOTE:a"_s + QString::fromUtf8("\U0001F600").repeated(40)},
        {"quoted-printable", u"X-Q;ENCODING=QUOTED-PRINTABLE:"_s + QString(80, QChar(0x00e9))},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Built as text, not bytes, so the writer alone decides where folds fall.
        auto c = Parsed(u"BEGIN:VCARD\r\nVERSION:3.0\r\n"_s + r.line + u"\r\nEND:VCARD\r\n"_s);
        const QString out = c->vCard();
        for (const QString& l : Lines(out)) {
            // The 75 counts the UTF-8 octets of the whole physical line, the leading blank of a
            // continuation included.
            EXPECT_LE(text::toUtf8(l).size(), 75) << l.toStdString();
            // A surrogate pair must not be split: no line ends on a high surrogate, nor starts on
            // a low one, directly or after the fold's blank.
            EXPECT_FALSE(l.back().isHighSurrogate());
            EXPECT_FALSE(l.front().isLowSurrogate() || (l.size() > 1 && l[1].isLowSurrogate()));
            const qsizetype eq = l.lastIndexOf(u'=');
            // On continuation lines of the quoted-printable row, the last "=" must have two
            // characters after it, so an "=XX" escape stays whole; only the last "=" per line is
            // checked.
            if (r.line.startsWith(u"X-Q") && l.front() == u' ') {
                EXPECT_TRUE(eq < 0 || eq + 2 < l.size()) << l.toStdString();
            }
        }
        EXPECT_EQ(regen(out), out) << "a fixed point";
        auto back = Parsed(out);
        if (r.line.startsWith(u"NOTE")) {
            // Reading back must restore the value the row started from, with every fold undone.
            EXPECT_EQ(u"NOTE:"_s + back->Notes(), r.line);
        } else {
            // The property has no field of its own in the model, so its value is the first string
            // of the first other field.
            EXPECT_EQ(back->GetOtherField(0)->Values.Strings(0), r.line.sliced(r.line.indexOf(u':') + 1));
        }
    }
}

// Writing what was written gives the same bytes, for every card of every fixture.
TEST(VCardRealClients, RegenIsAFixedPoint) {
    QDir dir(QStringLiteral(MRBY_TEST_DATA "/vcard"));
    // Sorted by name so the cards are met in the same order on every run.
    const QStringList files = dir.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    int cards = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        VCardFileReader reader(file);
        QByteArrayView bytes;
        while (reader.Next(bytes)) {
            // The first regen writes the raw card; stability is checked on writing that output
            // once more.
            const QString once = regen(VCardBytesToText(bytes, reader.KnownUtf8()));
            EXPECT_EQ(vcardtest::FirstDifference(once, regen(once)), std::string());
            ++cards;
        }
    }
    // A floor on the count, so an empty or missing folder cannot pass unnoticed.
    EXPECT_GE(cards, 20);
}

TEST(VCardRealClients, FileReaderCutsCardsAndCountsStrayLines) {
    // A UTF-8 byte order mark and a stray line, card a, a blank line, card b holding a nested card
    // after AGENT, and card c with no END:VCARD.
    QByteArray data = "\xEF\xBB\xBFstray\r\n" + card({"FN:a"}) + "\r\n" +
                      card({"FN:b", "AGENT:", "BEGIN:VCARD", "FN:inner", "END:VCARD"}) +
                      "BEGIN:VCARD\r\nFN:c";
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    VCardFileReader reader(buffer);
    QStringList names;
    QByteArrayView bytes;
    while (reader.Next(bytes))
        names << Parsed(VCardBytesToText(bytes, reader.KnownUtf8()))->FormattedName();
    // The nested card is not cut out on its own, and the unended last card still counts.
    EXPECT_EQ(names, (QStringList{"a", "b", "c"}));
    // The data starts with the UTF-8 byte order mark, and the reader reports KnownUtf8.
    EXPECT_TRUE(reader.KnownUtf8());
    // Only "stray" is counted; the blank line between the first two cards is not.
    EXPECT_EQ(reader.SkippedLines(), 1);
    EXPECT_EQ(reader.Cards(), 3);
}
