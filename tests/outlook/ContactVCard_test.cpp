/*
 * Tests vCard import and export of contact items in versions 2.1, 3.0 and 4.0, working through a
 * store-backed fixture. Each card file is imported into a newly added contact, and the stored
 * fields are checked. Items are then written out again with SaveAs, and the bytes are searched for
 * exact CR LF delimited lines. Several tests check two guarantees: lines that have no matching
 * field survive one or two round trips, and a failed import leaves the target item unchanged. The
 * remaining tests call the reader, date conversion, escaping, splitting and line-break functions
 * directly.
 */
#include "StoreTestSupport.h"

#include "outlook/ContactVCard.h"
#include "platform/TextCodec.h"

namespace mrby::test {
namespace {

using P = ContactProperty;

// Fixture that adds import and export helpers on top of StoreTest, which supplies contacts(), dir,
// dataFile and readBytes as used here.
class VCardTest : public StoreTest {
protected:
    // Adds a fresh item to the contacts folder, imports into it and saves, so later reads come
    // from the stored item; an exception from Import propagates before Save is reached.
    std::shared_ptr<IRDOContactItem> import(const QString& file) {
        auto item = ContactView(contacts()->Items()->Add());
        item->Import(file, olVCard);
        item->Save();
        return item;
    }

    // The counter is incremented before use, so the first export is out1.vcf and the next
    // out2.vcf. Tests that reimport the latest export rebuild this name from saved. Raw bytes are
    // returned so callers can match exact CR LF sequences.
    QByteArray saveAs(const std::shared_ptr<IRDOContactItem>& item) {
        const QString out = dir.filePath(QStringLiteral("out%1.vcf").arg(++saved));
        item->SaveAs(out, olVCard);
        return readBytes(out);
    }

    // Counts exports made through saveAs; only that helper advances it.
    int saved = 0;
};

// Checks every pair, even after a mismatch, because EXPECT_EQ does not stop the loop. Each failure
// is tagged with the property name.
void expectFields(IRDOContactItem& item, const std::vector<std::pair<P, QString>>& expected) {
    for (const auto& [p, value] : expected)
        EXPECT_EQ(item.GetText(p), value) << propertyName(p).toStdString();
}

// Version 2.1 sample: quoted-printable values with CHARSET, bare type words without TYPE=, and a
// base64 photo. FullName is expected to join the prefix, given, middle, last and suffix parts.
TEST_F(VCardTest, ImportsVersion21WithQuotedPrintableCharsetsBareTypesAndABase64Photo) {
    auto item = import(dataFile("contact-2.1.vcf"));
    expectFields(*item, {
                            {P::LastName, "Müller"},
                            {P::FirstName, "Jürgen"},
                            {P::MiddleName, "K."},
                            {P::Title, "Dr."},
                            {P::Suffix, "Jr."},
                            {P::FullName, "Dr. Jürgen K. Müller Jr."},
                            {P::CompanyName, "Acme GmbH"},
                            {P::Department, "Research"},
                            {P::JobTitle, "Chief Tester"},
                            {P::BusinessTelephoneNumber, "+49 30 1111"},
                            {P::HomeTelephoneNumber, "+49 30 2222"},
                            {P::MobileTelephoneNumber, "+49 170 3333"},
                            {P::BusinessFaxNumber, "+49 30 4444"},
                            {P::PagerNumber, "+49 30 5555"},
                            {P::PrimaryTelephoneNumber, "+49 30 6666"},
                            {P::BusinessAddressStreet, "Hauptstraße 1\r\nHinterhaus"},
                            {P::BusinessAddressCity, "Berlin"},
                            {P::BusinessAddressState, "BE"},
                            {P::BusinessAddressPostalCode, "10115"},
                            {P::BusinessAddressCountry, "Germany"},
                            {P::BusinessAddress, "Hauptstr. 1\r\n10115 Berlin"},
                            {P::HomeAddressStreet, "Home Street 2"},
                            {P::HomeAddressCity, "Potsdam"},
                            {P::Email1Address, "juergen@example.com"},
                            {P::Email2Address, "j.mueller@example.org"},
                            {P::WebPage, "http://www.example.com/"},
                            {P::Birthday, "1980-02-15"},
                            {P::Body, "First line\r\nSecond line with a long text that was softly broken"},
                        });
    // The picture is compared as decoded bytes, not as the base64 text in the file.
    EXPECT_EQ(item->Picture(), QByteArray::fromBase64("/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAAgGBgcG"));
    // A property the store has no field for is written back on save-as, in 3.0 form.
    EXPECT_TRUE(saveAs(item).contains("\r\nX-MS-OL-DESIGN:Grüße\r\n"));
}

// Version 3.0 sample with a leading byte order mark, folded lines, backslash escapes and grouped
// label lines. Labels choose the phone field, and an unrecognised label falls back to the
// other-number field.
TEST_F(VCardTest, ImportsVersion30WithByteOrderMarkFoldingEscapesAndAppleLabels) {
    auto item = import(dataFile("contact-3.0-bom.vcf"));
    expectFields(*item, {
                            {P::LastName, "Ó Briain"},
                            {P::FirstName, "Siobhán"},
                            {P::FullName, "Siobhán Ó Briain"},
                            {P::NickName, "Shiv"},
                            {P::CompanyName, "Caoimhe & Co, Ltd."},
                            {P::Department, "Sales; EMEA"},
                            {P::PrimaryTelephoneNumber, "+353 1 000 0001"}, // label Main
                            {P::MobileTelephoneNumber, "+353 87 000 0002"},
                            {P::HomeTelephoneNumber, "+353 1 000 0003"},
                            {P::HomeFaxNumber, "+353 1 000 0004"},        // label HomeFAX
                            {P::OtherTelephoneNumber, "+353 1 000 0005"}, // a label of the user's own
                            {P::Email1Address, "siobhan@example.ie"},
                            {P::Email2Address, "shiv@example.com"},
                            {P::Email3Address, "s3@example.net"},
                            {P::BusinessAddressStreet, "1 Grand Canal Sq"},
                            {P::BusinessAddressPostalCode, "D02 P820"},
                            {P::PersonalHomePage, "https://example.ie/~siobhan"},
                            {P::Spouse, "Cian"},
                            {P::Categories, "Work, VIP"},
                            {P::Body, "Met at the conference, 2023.\r\nLikes tea; not coffee."},
                            {P::Birthday, "1985-04-15"},
                        });
    EXPECT_EQ(item->Picture(), QByteArray::fromBase64("/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAAgGBgcG"));
    const QByteArray out = saveAs(item);
    // The fourth address keeps its group and label; lines of no field come back as they were.
    EXPECT_TRUE(out.contains("\r\nitem4.EMAIL;TYPE=INTERNET:s4@example.org\r\nitem4.X-ABLABEL:Old\r\n"))
        << out.constData();
    // A grouped line with no field, here item5's X-ABADR, is written back with its group prefix
    // intact.
    EXPECT_TRUE(out.contains("\r\nitem5.X-ABADR:ie\r\n"));
    EXPECT_TRUE(out.contains("\r\nUID:3F2504E0-4F89-11D3-9A0C-0305E82C3301\r\n"));
    EXPECT_FALSE(out.contains("Apple")); // our own PRODID replaces the file's
}

// Version 4.0 file in UTF-16 little-endian. Values given as URIs and a photo given as a data URI
// land in the same fields and picture bytes as in the older versions.
TEST_F(VCardTest, ImportsVersion40InUtf16WithUriValuesAndDataPhotos) {
    auto item = import(dataFile("contact-4.0-utf16le.vcf"));
    expectFields(*item, {
                            {P::FullName, "Zoë Ångström"},
                            {P::LastName, "Ångström"},
                            {P::MobileTelephoneNumber, "+46-70-000-0001"},
                            {P::BusinessTelephoneNumber, "+46-8-000-0002"},
                            {P::Email1Address, "zoe@example.se"},
                            {P::HomeAddressStreet, "Storgatan 5"},
                            {P::HomeAddressCountry, "Sweden"},
                            {P::HomeAddress, "Storgatan 5\r\n111 22 Stockholm"},
                            {P::Anniversary, "2010-06-12"},
                            {P::IMAddress, "xmpp:zoe@example.se"},
                            {P::Body, "Tack så mycket"},
                            {P::Birthday, ""}, // a day without a year is no date the store can hold...
                        });
    EXPECT_EQ(item->Picture(), QByteArray::fromBase64("iVBORw0KGgo="));
    const QByteArray out = saveAs(item);
    EXPECT_TRUE(out.contains("\r\nBDAY:--0415\r\n")); // ...so it stays as it was written
    // GENDER has no store field, so it only shows up in the export as a kept line.
    EXPECT_TRUE(out.contains("\r\nGENDER:F\r\n"));
}

// Fills every non-date property with text that needs escaping and folding, then exports the item
// and imports it into a second item. Every property and the picture must come back equal.
TEST_F(VCardTest, SaveAsThenImportLosesNoField) {
    auto item = ContactView(contacts()->Items()->Add());
    // Date properties are skipped here and set separately below through their numeric setters.
    for (int i = 0; i < kContactPropertyCount; ++i) {
        auto p = ContactProperty(i);
        if (propertyKind(p) == PropertyKind::Date) continue;
        // Every character a vCard value must escape, a line break, and text outside ASCII.
        item->SetText(p, propertyName(p) + QStringLiteral(": a;b,c\\d\r\nÿ€ 日本 ") +
                             QString(40, QLatin1Char('x')));
    }
    item->SetCategories("Business, Key Customer");
    item->SetWebPage("https://example.com/a,b;c");
    item->SetPersonalHomePage("https://example.org/~me");
    item->SetIMAddress("sip:me@example.com");
    // One whole value and one with a fraction, so both date properties take part in the round
    // trip.
    item->SetBirthday(31000.0);
    item->SetAnniversary(40000.25);
    const QString image = dir.filePath("p.png");
    // Eight header bytes plus 3000 filler bytes give a picture whose base64 spans many folded
    // lines.
    writeBytes(image, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, '\x07'));
    item->AddPicture(image);
    item->Save();

    const QByteArray text = saveAs(item);
    // The export carries no byte order mark and starts directly with BEGIN and VERSION:3.0.
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    EXPECT_TRUE(text::isValidUtf8(text));
    // Splitting on LF leaves the CR at the end of each piece, which is why the limit is 76 and not
    // 75.
    for (const QByteArray& line : text.split('\n'))
        EXPECT_LE(line.size(), 76) << line.constData(); // 75 octets and the CR

    auto back = ContactView(contacts()->Items()->Add());
    // Reimports the file saveAs just wrote, rebuilding its name from the current counter.
    back->Import(dir.filePath(QStringLiteral("out%1.vcf").arg(saved)), olVCard);
    for (int i = 0; i < kContactPropertyCount; ++i) {
        auto p = ContactProperty(i);
        EXPECT_EQ(back->GetText(p), item->GetText(p)) << propertyName(p).toStdString();
    }
    EXPECT_EQ(back->Picture(), item->Picture());

    // And once more through a file that had lines of no field: they survive the second trip too.
    auto apple = import(dataFile("contact-3.0-bom.vcf"));
    // The second item is read from an export of the first, so comparing their exports shows
    // whether kept lines survive a second trip unchanged.
    auto again = ContactView(contacts()->Items()->Add());
    saveAs(apple);
    again->Import(dir.filePath(QStringLiteral("out%1.vcf").arg(saved)), olVCard);
    again->Save();
    EXPECT_EQ(saveAs(again), saveAs(apple)); // same clock, so the same REV too
}

// Each malformed file must throw an Error whose message holds both the expected phrase and the
// file path. After every attempt, the item's full name must still be the original.
TEST_F(VCardTest, MalformedFilesAreClearErrorsAndLeaveTheItemAsItWas) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    // Plain text and an empty file both lack a BEGIN:VCARD line; a card cut off before END:VCARD
    // and a file holding two cards are refused as well.
    const Case cases[] = {
        {"no card", "hello\r\nworld\r\n", "no BEGIN:VCARD"},
        {"empty", "", "no BEGIN:VCARD"},
        {"truncated", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut\r\nTEL:1", "no END:VCARD"},
        {"two cards", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n",
         "holds 2 vCards"},
    };
    // The same item is reused across all cases, so a partial import in any one case would show up
    // in the FullName checks.
    auto item = addContact("Kept As Is");
    for (const Case& c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name) + ".vcf");
        writeBytes(file, c.bytes);
        try {
            item->Import(file, olVCard);
            // Reached only if Import returned normally, which counts as a failure for every case.
            ADD_FAILURE() << c.name << ": imported";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << c.name << ": " << e.what();
            EXPECT_TRUE(e.message().contains(file)) << c.name << ": the message names the file";
        }
        EXPECT_EQ(item->FullName(), "Kept As Is") << c.name;
    }
    // A missing file raises FileError. Import with format 5 and SaveAs with format 3 raise Error,
    // and the refused SaveAs must leave no file behind.
    EXPECT_THROW(item->Import(dir.filePath("missing.vcf"), olVCard), FileError);
    EXPECT_THROW(item->Import(dataFile("contact-3.0-bom.vcf"), 5), Error);
    EXPECT_THROW(item->SaveAs(dir.filePath("x.msg"), 3), Error);
    EXPECT_FALSE(QFile::exists(dir.filePath("x.msg")));
}

// Without the itemN. group, a label line applies to the TEL just above it. Mobile turns 111 into
// the mobile number despite type=pref, and WorkFAX makes 222 the business fax. The second label,
// with nothing left to label, is kept as a line of its own.
TEST_F(VCardTest, LabelsStrippedOfTheirGroupStillLabelTheLineBefore) {
    // The import task strips "itemN." before handing the file over.
    const QString file = dir.filePath("stripped.vcf");
    writeBytes(file,
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lab\r\nTEL;type=pref:111\r\nX-ABLabel:_$!<Mobile>!$_\r\n"
               "TEL:222\r\nX-ABLabel:_$!<WorkFAX>!$_\r\nX-ABLabel:orphan\r\nEND:VCARD\r\n");
    auto item = import(file);
    EXPECT_EQ(item->MobileTelephoneNumber(), "111");
    EXPECT_EQ(item->BusinessFaxNumber(), "222");
    // type=pref does not make 111 the primary number once a label has assigned it elsewhere.
    EXPECT_EQ(item->PrimaryTelephoneNumber(), "");
    EXPECT_TRUE(saveAs(item).contains("\r\nX-ABLABEL:orphan\r\n"));
}

// LF-only line ends, with a fold that splits a quoted LABEL parameter inside the property header,
// before the colon. The reader must join the pieces before it parses parameters.
TEST_F(VCardTest, FoldsInsideTheHeaderAndUnindentedBase64LinesAreJoined) {
    const QString file = dir.filePath("folded.vcf");
    writeBytes(file,
               "BEGIN:VCARD\nVERSION:4.0\nFN:Fold\nADR;TYPE=work;LABEL=\"Very Long Street Name 1234\\nSo\n"
               " mewhere Far Away\\nCountry\":;;Very Long Street Name 1234;Somewhere;;;Country\n"
               "END:VCARD\n");
    auto item = import(file);
    // The LABEL's \n escapes become CR LF in the stored address, while the structured ADR value
    // supplies the city on its own.
    EXPECT_EQ(item->BusinessAddress(), "Very Long Street Name 1234\r\nSomewhere Far Away\r\nCountry");
    EXPECT_EQ(item->BusinessAddressCity(), "Somewhere");

    // A 2.1 base64 photo whose second line has no indent. The empty line ends the value, so the
    // TEL after it is still read as a property.
    writeBytes(file,
               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Photo\r\nPHOTO;BASE64;JPEG:/9j/4AAQ\r\nSkZJRgAB\r\n\r\n"
               "TEL;CELL:1\r\nEND:VCARD\r\n");
    item = import(file);
    EXPECT_EQ(item->Picture(), QByteArray::fromBase64("/9j/4AAQSkZJRgAB"));
    EXPECT_EQ(item->MobileTelephoneNumber(), "1");
}

// Each value is decoded by its own CHARSET parameter, a quoted-printable value by its decoded
// bytes, and an unknown charset by the fallback reading.
TEST_F(VCardTest, CharsetWinsOverTheFileEncodingAndUnknownCharsetsFallBack) {
    const QString file = dir.filePath("mixed.vcf");
    // UTF-8 text in most lines, one value in ISO-8859-1, one quoted-printable in UTF-8, one in a
    // character set nobody knows.
    writeBytes(file,
               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ren\xc3\xa9\r\nORG;CHARSET=ISO-8859-1:Soci\xe9t\xe9\r\n"
               "TITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Direct=C3=A9ur\r\n"
               "NOTE;CHARSET=X-NOBODY:plain\r\nEND:VCARD\r\n");
    text::setAnsiCodePage("UTF-8"); // the file is not UTF-8 as a whole; each value is read by itself
    auto item = import(file);
    // Reset to the empty setting right after the import, so later tests run with the default code
    // page.
    text::setAnsiCodePage("");
    EXPECT_EQ(item->FullName(), "René");
    EXPECT_EQ(item->CompanyName(), "Société");
    EXPECT_EQ(item->JobTitle(), "Directéur");
    // The value is plain ASCII, so whatever fallback reads X-NOBODY gives the same text.
    EXPECT_EQ(item->Body(), "plain");
}

} // namespace
} // namespace mrby::test

namespace mrby::test {
namespace {

// Basic and extended forms and surrounding spaces are accepted. Zones and fractions are dropped
// without shifting the clock, so 10:30:05.250-05:00 stays 10:30:05, and midnight collapses to the
// date alone. Impossible days or hours, mixed forms, words and empty input all give an empty
// result.
TEST(VCardDates, DaysAndTimesReadAsTheStoreKeepsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"1985-04-15", "1985-04-15"},
        {"19850415", "1985-04-15"},
        {" 1985-04-15 ", "1985-04-15"},
        {"1985-04-15T10:30:00Z", "1985-04-15T10:30:00"},
        {"19850415T103000", "1985-04-15T10:30:00"},
        {"1985-04-15T10:30", "1985-04-15T10:30:00"},
        {"1985-04-15T10:30:05.250-05:00", "1985-04-15T10:30:05"},
        {"1985-04-15T00:00:00+0200", "1985-04-15"}, // midnight is the day alone
        {"--0415", ""},                             // no year: no date the store can hold
        {"1985-02-30", ""},
        {"1985-04-15T25:00:00", ""},
        {"1985-0415", ""},
        {"1985-04-15Tnoon", ""},
        {"soon", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(vcardDateToStored(QString::fromLatin1(in)), out) << in;
}

// One file mixes CR LF, LF and CR endings, with blank lines of each kind. The NOTE's \n escape
// becomes CR LF in the body.
TEST_F(VCardTest, EveryKindOfLineEndEndsALineAndErrorsCountThemAll) {
    // CR LF, LF alone and CR alone, mixed; blank lines of each kind between properties.
    const QString file = dir.filePath("line-ends.vcf");
    writeBytes(file, "BEGIN:VCARD\rVERSION:3.0\nFN:Mixed Ends\r\nNOTE:a\\nb\r\rTEL;TYPE=CELL:1\n\n"
                     "EMAIL:m@example.org\r\n\r\nEND:VCARD");
    auto item = import(file);
    expectFields(*item, {{P::FullName, "Mixed Ends"},
                         {P::Body, "a\r\nb"},
                         {P::MobileTelephoneNumber, "1"},
                         {P::Email1Address, "m@example.org"}});

    // A line that is no property is skipped, named by its number counted over every kind of end.
    const vcf::Card card =
        vcf::readCard("BEGIN:VCARD\rVERSION:3.0\r\n\nFN:A\rnot a property\r\nTEL:2\r\nEND:VCARD\r\n");
    ASSERT_EQ(card.skipped.size(), 1);
    EXPECT_TRUE(card.skipped[0].contains(QLatin1String("line 5"))) << card.skipped[0].toStdString();
    // Two entries land in lines, while the unparsable line goes to the skip report instead.
    EXPECT_EQ(card.lines.size(), 2);
}

// Cards as real clients export them, each with what the store makes of it.
TEST_F(VCardTest, CardsFromRealClients) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<std::pair<P, QString>> expected;
        const char* skipped; // a text the skip report holds, or nullptr
    };
    const Case cases[] = {
        {"CR CR LF line ends (iOS 5 and 6)",
         "BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nFN:Ann\r\r\nNOTE:one\r\r\n two\r\r\nEND:VCARD\r\r\n",
         {{P::FullName, "Ann"}, {P::Body, "onetwo"}},
         nullptr},
        {"a bare FN (Evolution)",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN\r\nN:Doe;Jo;;;\r\nEMAIL:jo@example.org\r\nEND:VCARD\r\n",
         {{P::LastName, "Doe"}, {P::FirstName, "Jo"}, {P::Email1Address, "jo@example.org"}},
         "line 3"},
        {"Windows Address Book",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Wab\r\nX-WAB-WEDDING_ANNIVERSARY:19990512\r\n"
         "X-WAB-SPOUSE_NAME:Kim\r\nX-WAB-GENDER:2\r\nEND:VCARD\r\n",
         {{P::Anniversary, "1999-05-12"}, {P::Spouse, "Kim"}},
         nullptr},
        {"a quoted-printable value that ends in \"=\" before the next property",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Qp\r\nNOTE;ENCODING=QUOTED-PRINTABLE:first=0D=0Asecond=\r\n"
         "ADR;HOME:;;Street 1;Town;;;\r\nTEL;HOME:1\r\nEND:VCARD\r\n",
         {{P::Body, "first\r\nsecond"}, {P::HomeAddressCity, "Town"}, {P::HomeTelephoneNumber, "1"}},
         nullptr},
        {"a soft line break (Outlook)",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Qp\r\nLABEL;WORK;ENCODING=QUOTED-PRINTABLE:Cresent moon "
         "drive=0D=0A=\r\n"
         "Albaney, New York  12345\r\nEND:VCARD\r\n",
         {{P::BusinessAddress, "Cresent moon drive\r\nAlbaney, New York  12345"}},
         nullptr},
        {"a tel: URI with an extension",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Uri\r\nTEL;VALUE=uri;TYPE=work:tel:+1-418-656-9254;ext=102\r\n"
         "END:VCARD\r\n",
         {{P::BusinessTelephoneNumber, "+1-418-656-9254;ext=102"}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("real.vcf"));
        writeBytes(file, c.bytes);
        auto item = import(file);
        expectFields(*item, c.expected);
        // Parses the same bytes directly to reach the skip report, which the imported item does
        // not expose.
        const ContactData data = readContactVCard(c.bytes);
        if (c.skipped) {
            ASSERT_EQ(data.skippedLines.size(), 1);
            EXPECT_TRUE(data.skippedLines[0].contains(QLatin1String(c.skipped)))
                << data.skippedLines[0].toStdString();
        } else {
            EXPECT_TRUE(data.skippedLines.isEmpty());
        }
        // Written again: no X-INVALID- names, no stray backslash in a number.
        const QByteArray out = saveAs(item);
        EXPECT_FALSE(out.contains("X-INVALID")) << out.constData();
        // A backslash before ;ext would mean the export escaped the semicolon inside the telephone
        // number.
        EXPECT_FALSE(out.contains("\\;ext")) << out.constData();
        // Only the address-book case carries a gender line, which has no field and must come back
        // verbatim.
        if (QByteArray(c.what).startsWith("Windows")) {
            EXPECT_TRUE(out.contains("\r\nX-WAB-GENDER:2\r\n")) << out.constData();
        }
    }
}

// Both a missing path and a directory must throw FileError, and the message must quote the path in
// the form shown. The item must be unchanged after each attempt.
TEST_F(VCardTest, FilesThatCannotBeReadAreFileErrorsNamingThem) {
    auto item = addContact("Kept As Is");
    for (const QString& path : {dir.filePath("missing.vcf"), dir.path()}) {
        try {
            item->Import(path, olVCard);
            ADD_FAILURE() << path.toStdString() << ": imported";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral(" the file \"%1\": ").arg(path))) << e.what();
        }
        EXPECT_EQ(item->FullName(), "Kept As Is");
    }
    // An empty file is read (and refused as no card), not taken for a failure to read.
    const QString empty = dir.filePath("empty.vcf");
    writeBytes(empty, "");
    try {
        item->Import(empty, olVCard);
        ADD_FAILURE() << "imported";
    } catch (const FileError& e) {
        // Reaching this handler would mean a zero-length read was reported as a file failure.
        ADD_FAILURE() << e.what();
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("no BEGIN:VCARD"))) << e.what();
    }
}

TEST(VCardValues, EscapesAndSeparatorsByVersion) {
    struct Case {
        const char* raw;
        const char* version;
        const char* text;
    };
    const Case unescaped[] = {
        {"plain", "3.0", "plain"},
        {"a\\;b\\,c\\:d\\\\e", "3.0", "a;b,c:d\\e"},
        {"line\\nbreak\\Nagain", "4.0", "line\r\nbreak\r\nagain"},
        {"a\\;b\\,c\\nd\\\\e", "2.1", "a;b\\,c\\nd\\\\e"},
        {"\\\\;", "2.1", "\\;"},
        {"unknown\\x and trailing\\", "3.0", "unknown\\x and trailing\\"},
        {"\\\\\\n", "3.0", "\\\r\n"},
    };
    for (const Case& c : unescaped)
        EXPECT_EQ(vcf::unescapeValue(QString::fromUtf8(c.raw), QString::fromLatin1(c.version)),
                  QString::fromUtf8(c.text))
            << c.raw << " (" << c.version << ")";

    // Splits on unescaped semicolons and leaves escapes inside the parts. In d\\\\; the doubled
    // backslash escapes itself, so the following semicolon still splits, and a trailing separator
    // gives an empty last part.
    EXPECT_EQ(vcf::splitStructured(QStringLiteral("a;b\\;c;;d\\\\;")),
              QStringList({"a", "b\\;c", "", "d\\\\", ""}));
    EXPECT_EQ(vcf::splitStructured(QStringLiteral(";x;")), QStringList({"", "x", ""}));
    // splitList works the same way with commas; a lone trailing backslash stays in the last part.
    EXPECT_EQ(vcf::splitList(QStringLiteral("one,two\\,three,")), QStringList({"one", "two\\,three", ""}));
    EXPECT_EQ(vcf::splitList(QStringLiteral("trailing\\")), QStringList({"trailing\\"}));

    // Each LF, CR or CR LF becomes one CR LF. For example, \r\r\n\n is CR, then CR LF, then LF,
    // giving three breaks.
    const std::pair<const char*, const char*> breaks[] = {
        {"none", "none"},         {"a\nb", "a\r\nb"},           {"a\rb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},     {"\r\r\n\n", "\r\n\r\n\r\n"}, {"end\r", "end\r\n"},
        {"\nstart", "\r\nstart"},
    };
    for (const auto& [in, out] : breaks)
        EXPECT_EQ(normalizeLineBreaks(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

// Folded lines and escapes are undone in the reader's own buffer (a huge value is not copied); a
// caller that still holds the bytes or the text keeps them as they were.
TEST(VCardValues, ReadingInPlaceLeavesTheCallersCopiesAlone) {
    // The NOTE is folded twice, once after an escaped \n and once after a literal =. The LABEL is
    // quoted-printable with a soft break before b.
    const QByteArray bytes = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nNOTE:one\\n\r\n two=\r\n  three\r\n"
                             "LABEL;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nEND:VCARD\r\n";
    const QByteArray before = bytes;
    const ContactData d = readContactVCard(bytes);
    // Unfolding removes the line end and one leading space, so "  three" keeps one space. The =
    // stays literal because NOTE is not quoted-printable.
    EXPECT_EQ(d.stored(ContactProperty::Body), "one\r\ntwo= three");
    // The caller's byte array must be unchanged after the read, and a second read of it gives the
    // same body.
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(readContactVCard(bytes).stored(ContactProperty::Body), d.stored(ContactProperty::Body));

    // raw and held share one string, so unescaping held must leave both holders with the original
    // escapes.
    const QString raw = QStringLiteral("a\\nb\\;c");
    const QString held = raw;
    EXPECT_EQ(vcf::unescapeValue(held, QStringLiteral("3.0")), "a\r\nb;c");
    EXPECT_EQ(held, QStringLiteral("a\\nb\\;c"));
    EXPECT_EQ(raw, held);
}

} // namespace
} // namespace mrby::test
