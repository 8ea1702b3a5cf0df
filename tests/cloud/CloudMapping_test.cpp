// The field mapping between a store contact and a Google contact record, both ways, against a real
// store in a temporary folder.

#include "carddav/vcard/Codecs.h"
#include "cloud/CloudMapping.h"
#include "outlook/StoreTestSupport.h"

#include <QDir>

namespace mrby {
namespace {

using P = ContactProperty;
using test::StoreTest;

// Fixture over a real store in a temporary folder; each test builds its own contact items, and the
// folder path doubles as the working folder that picture handling is given.
class MappingTest : public StoreTest {
protected:
    // Adds a new item to the store's contacts folder and wraps it in ContactView; the item is not
    // written until the test calls Save.
    std::shared_ptr<IRDOContactItem> newContact() { return ContactView(contacts()->Items()->Add()); }
    QString work() { return dir.path(); }
    // True when every plain file in the folder starts with "contacts.sqlite", so any picture file
    // left behind by the mapping makes it false; subfolders are not checked because only
    // QDir::Files is listed.
    bool workFolderHoldsOnlyTheStore() {
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString& name : left)
            if (!name.startsWith(QLatin1String("contacts.sqlite"))) return false;
        return true;
    }
};

// --- Store to Google ------------------------------------------------------------------------------

struct ToGoogleRow {
    // Label for the row, used both to build the value written and as the failure message.
    const char* what;
    P property;
    // Picks the record field the row's property is expected to land in.
    std::function<QString(const TGContact&)> read;
};

// Each row pairs one store property with one record field, so a property mapped to the wrong
// field, or to none, fails with that row's label.
TEST_F(MappingTest, EveryStoreFieldArrivesInItsRecordField) {
    auto c = newContact();
    const QVector<ToGoogleRow> rows = {
        {"full name", P::FullName, [](const TGContact& g) { return g.FullName; }},
        {"first name", P::FirstName, [](const TGContact& g) { return g.FirstName; }},
        {"middle name", P::MiddleName, [](const TGContact& g) { return g.MiddleName; }},
        {"last name", P::LastName, [](const TGContact& g) { return g.LastName; }},
        {"suffix", P::Suffix, [](const TGContact& g) { return g.NameSuffix; }},
        {"nickname", P::NickName, [](const TGContact& g) { return g.Nickname; }},
        {"company", P::CompanyName, [](const TGContact& g) { return g.Company; }},
        {"job title", P::JobTitle, [](const TGContact& g) { return g.JobTitle; }},
        {"e-mail 1", P::Email1Address, [](const TGContact& g) { return g.Emails.value(0).Address; }},
        {"e-mail 2", P::Email2Address, [](const TGContact& g) { return g.Emails.value(1).Address; }},
        {"e-mail 3", P::Email3Address, [](const TGContact& g) { return g.Emails.value(2).Address; }},
        {"web page", P::WebPage, [](const TGContact& g) { return g.Websites.value(0).URL; }},
        {"messenger", P::IMAddress, [](const TGContact& g) { return g.InstantMessengers.value(0).ID; }},
        {"notes", P::Body, [](const TGContact& g) { return g.Notes; }},
    };
    // Every property gets a different value ("value of job title" and so on), so a value that
    // lands in another row's field shows up as a mismatch.
    for (const ToGoogleRow& row : rows)
        c->SetText(row.property, QStringLiteral("value of ") + QLatin1String(row.what));
    // Title is set only to check below that NamePrefix stays empty.
    c->SetText(P::Title, QStringLiteral("Dr.")); // not copied
    // A fax number is set only to check that PhoneNumbers stays empty.
    c->SetText(P::BusinessFaxNumber, QStringLiteral("555 0199"));
    // The birthday goes in as midnight UTC through ToTDateTime and is expected back as the plain
    // date 1970-02-28.
    c->SetBirthday(ToTDateTime(QDateTime(QDate(1970, 2, 28), QTime(0, 0), Qt::UTC)));
    c->Save();

    // A default record, so every field the mapping does not touch keeps its default and the
    // emptiness checks below mean something.
    TGContact g;
    OutlookContactToGoogle(*c, g);
    // QVector::value returns a default element past the end, so a missing e-mail, site or
    // messenger gives an empty string and a labelled failure instead of an out-of-range access.
    for (const ToGoogleRow& row : rows)
        EXPECT_EQ(row.read(g), QStringLiteral("value of ") + QLatin1String(row.what)) << row.what;
    EXPECT_EQ(g.BirthDay, QDate(1970, 2, 28));
    EXPECT_TRUE(g.NamePrefix.isEmpty());
    EXPECT_TRUE(g.PhoneNumbers.isEmpty()); // a fax has no place
    // Every e-mail sent is expected to be a work address, not primary and without a custom label,
    // whichever of the three slots it came from.
    for (const TGEmail& e : g.Emails) {
        EXPECT_EQ(e.EmailType, ftWork);
        EXPECT_FALSE(e.Primary);
        EXPECT_TRUE(e.CustomType.isEmpty());
    }
    // Only the first web page and messenger are checked; they are expected to go out as a profile
    // site and as Google Talk.
    EXPECT_EQ(g.Websites.value(0).WebsiteType, wtProfile);
    EXPECT_EQ(g.InstantMessengers.value(0).InstantMessengerType, itGoogleTalk);
    EXPECT_TRUE(g.Groups.isEmpty());
    EXPECT_TRUE(g.PhotoData.isEmpty());
}

// A contact with only a mobile number and one e-mail, to check that unset fields produce no
// entries rather than empty ones.
TEST_F(MappingTest, OnlyAMobileAndAnAddressGiveOneNumberOneEmailAndEmptyNames) {
    auto c = newContact();
    c->SetMobileTelephoneNumber(QStringLiteral("+1 555 0100"));
    c->SetEmail1Address(QStringLiteral("a@example.org"));
    c->Save();

    TGContact g;
    OutlookContactToGoogle(*c, g);
    // ASSERT rather than EXPECT, so the index 0 reads below run only when the entry exists.
    ASSERT_EQ(g.PhoneNumbers.size(), 1);
    EXPECT_EQ(g.PhoneNumbers[0].Number, "+1 555 0100");
    EXPECT_EQ(g.PhoneNumbers[0].PhoneType, ptMobile);
    ASSERT_EQ(g.Emails.size(), 1);
    EXPECT_EQ(g.Emails[0].EmailType, ftWork);
    EXPECT_TRUE(g.FirstName.isEmpty() && g.LastName.isEmpty() && g.MiddleName.isEmpty());
    // No birthday was set, so the record's QDate is expected to stay invalid.
    EXPECT_FALSE(g.BirthDay.isValid());
    EXPECT_TRUE(g.Websites.isEmpty() && g.InstantMessengers.isEmpty() && g.PostalAddresses.isEmpty());
}

// Checks both the phone kind each store number maps to and the order of the entries, which follows
// the mapping table rather than the order the setters were called in.
TEST_F(MappingTest, TelephonesAndAddressesGoToTheirKindsInTableOrder) {
    auto c = newContact();
    // Set in another order than the table's, so the test sees the table's order.
    c->SetOtherTelephoneNumber(QStringLiteral("5"));
    c->SetPrimaryTelephoneNumber(QStringLiteral("4"));
    c->SetHomeTelephoneNumber(QStringLiteral("3"));
    c->SetBusinessTelephoneNumber(QStringLiteral("2"));
    c->SetMobileTelephoneNumber(QStringLiteral("1"));
    // The pager is expected to be dropped, which is why only five numbers are expected below.
    c->SetPagerNumber(QStringLiteral("not sent"));
    // The blocks are filled in reverse of the expected output order, for the same reason as the
    // telephones.
    const struct {
        AddressBlock block;
        const char* city;
    } blocks[] = {{AddressBlock::Mailing, "Mailing City"},
                  {AddressBlock::Other, "Other City"},
                  {AddressBlock::Home, "Home City"},
                  {AddressBlock::Business, "Work City"}};
    for (const auto& b : blocks) {
        // addressFields gives the property IDs of one address block, so the same six setters fill
        // each block.
        const AddressFields& f = addressFields(b.block);
        c->SetText(f.city, QLatin1String(b.city));
        c->SetText(f.country, QStringLiteral("Country"));
        c->SetText(f.poBox, QStringLiteral("PO 1"));
        c->SetText(f.postalCode, QStringLiteral("12345"));
        c->SetText(f.street, QStringLiteral("1 Main St"));
        c->SetText(f.state, QStringLiteral("State"));
    }
    c->Save();

    TGContact g;
    OutlookContactToGoogle(*c, g);
    // Five numbers: mobile, business, home, primary and other, matching the values "1" to "5" set
    // above.
    ASSERT_EQ(g.PhoneNumbers.size(), 5);
    // Parallel to the numbers: entry i holds number i + 1 and kind kinds[i], so the other number
    // is the one that goes out as ptCustom.
    const TGPhoneType kinds[] = {ptMobile, ptWork, ptHome, ptMain, ptCustom};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g.PhoneNumbers[i].Number, QString::number(i + 1));
        EXPECT_EQ(g.PhoneNumbers[i].PhoneType, kinds[i]);
        EXPECT_TRUE(g.PhoneNumbers[i].CustomType.isEmpty()); // the other number: custom without a label
        EXPECT_FALSE(g.PhoneNumbers[i].Primary);
    }
    ASSERT_EQ(g.PostalAddresses.size(), 4);
    // The expected order is business, home, other, mailing; other goes out as a work address and
    // mailing as a home one, so AddressType alone cannot tell the four blocks apart, and City is
    // what identifies them.
    const struct {
        const char* city;
        TGFieldType kind;
    } expected[] = {
        {"Work City", ftWork}, {"Home City", ftHome}, {"Other City", ftWork}, {"Mailing City", ftHome}};
    for (int i = 0; i < 4; ++i) {
        const TGPostalAddress& a = g.PostalAddresses[i];
        EXPECT_EQ(a.City, QLatin1String(expected[i].city));
        EXPECT_EQ(a.AddressType, expected[i].kind) << expected[i].city;
        EXPECT_EQ(a.Country, "Country");
        EXPECT_EQ(a.POBox, "PO 1");
        EXPECT_EQ(a.PostCode, "12345");
        EXPECT_EQ(a.Street, "1 Main St");
        EXPECT_EQ(a.Region, "State");
        // The store blocks have no source for these two record fields, so they stay empty.
        EXPECT_TRUE(a.Address.isEmpty() && a.Neighborhood.isEmpty());
    }
}

// A picture added to the store item is expected to come out as the record's PhotoData, byte for
// byte.
TEST_F(MappingTest, AStorePictureTravelsAsTheRecordsPhotoData) {
    auto c = newContact();
    c->SetFullName(QStringLiteral("Pictured"));
    // The same literal and explicit size are used here and in the check below, so the comparison
    // covers exactly these bytes.
    AddPictureBytes(*c, QByteArray("\xFF\xD8\xFF\xE0 a jpeg", 12), work());
    c->Save();
    // Adding and saving the picture is expected to leave no file of its own in the working folder.
    EXPECT_TRUE(workFolderHoldsOnlyTheStore());

    TGContact g;
    OutlookContactToGoogle(*c, g);
    EXPECT_EQ(g.PhotoData, QByteArray("\xFF\xD8\xFF\xE0 a jpeg", 12));
}

// --- Google to store ------------------------------------------------------------------------------

TGContact fullRecord() {
    // Fills every field the mapping reads, plus several it is expected to ignore, so one record
    // serves both kinds of checks.
    TGContact g;
    g.FullName = QStringLiteral("Ada King");
    g.FirstName = QStringLiteral("Ada");
    g.MiddleName = QStringLiteral("Augusta");
    g.LastName = QStringLiteral("King");
    // Expected not to reach the store: Title stays empty.
    g.NamePrefix = QStringLiteral("Lady");
    g.NameSuffix = QStringLiteral("Countess");
    g.Nickname = QStringLiteral("Ada");
    g.BirthDay = QDate(1815, 12, 10);
    g.Company = QStringLiteral("Analytical Engines");
    g.JobTitle = QStringLiteral("Programmer");
    // The CRLF line break is expected to reach the store's body unchanged.
    g.Notes = QStringLiteral("first line\r\nsecond line");
    // Four home e-mails with only the second marked primary; the store is expected to get the
    // first three in record order, not the primary one first.
    for (int i = 1; i <= 4; ++i)
        g.Emails.push_back(TGEmail{QStringLiteral("ada%1@example.org").arg(i), ftHome, QString(), i == 2});
    // Two sites and two messengers; only the first of each is expected in the store.
    g.Websites = {TGWebsite{QStringLiteral("https://one.example"), wtBlog, QString()},
                  TGWebsite{QStringLiteral("https://two.example"), wtWork, QString()}};
    g.InstantMessengers = {TGInstantMessenger{QStringLiteral("ada@im"), itJabber, QString()},
                           TGInstantMessenger{QStringLiteral("second@im"), itSkype, QString()}};
    // Custom items, relations and groups are expected to leave Spouse and Categories empty.
    g.CustomItems = {TGCustomData{QStringLiteral("key"), QStringLiteral("value")}};
    g.Relations = {TGRelation{grSpouse, QString(), QStringLiteral("William")}};
    g.Groups = {TGContactGroup{QStringLiteral("g1")}};
    return g;
}

// Maps the full record into a new item and compares each store field with the value the record
// carried.
TEST_F(MappingTest, EveryRecordFieldArrivesInItsStoreField) {
    auto c = newContact();
    // An empty downloader is passed; the record has no photo link, so no download is expected.
    GoogleContactToOutlook(fullRecord(), *c, {}, work());
    c->Save();

    const struct {
        P property;
        const char* value;
    } rows[] = {
        {P::FullName, "Ada King"},
        {P::FirstName, "Ada"},
        {P::MiddleName, "Augusta"},
        {P::LastName, "King"},
        {P::Suffix, "Countess"},
        {P::NickName, "Ada"},
        {P::CompanyName, "Analytical Engines"},
        {P::JobTitle, "Programmer"},
        {P::Email1Address, "ada1@example.org"},
        {P::Email2Address, "ada2@example.org"},
        {P::Email3Address, "ada3@example.org"}, // the fourth is dropped
        {P::WebPage, "https://one.example"},
        {P::IMAddress, "ada@im"},
        {P::Body, "first line\r\nsecond line"},
        {P::Title, ""}, // the prefix is not copied
        {P::Spouse, ""},
        {P::Categories, ""},
    };
    // propertyName turns the property into text so a failing row is named in the output.
    for (const auto& row : rows)
        EXPECT_EQ(c->GetText(row.property), QString::fromUtf8(row.value))
            << propertyName(row.property).toStdString();
    // The stored birthday is turned back into a QDateTime and only its date part is compared.
    EXPECT_EQ(FromTDateTime(c->Birthday()).date(), QDate(1815, 12, 10));
    EXPECT_FALSE(c->HasPicture());
}

// Several numbers and addresses share a kind; the store has one field per kind, and the test
// expects the last entry of a kind to fill it.
TEST_F(MappingTest, NumbersAndAddressesOfAKindSetTheirFieldTheLastOneWinning) {
    TGContact g;
    // "mobile 2" is both the later mobile and the primary one; the store's mobile field is
    // expected to hold it.
    g.PhoneNumbers = {
        {QStringLiteral("mobile 1"), ptMobile, {}, false},
        {QStringLiteral("mobile 2"), ptMobile, {}, true},
        {QStringLiteral("work"), ptWork, {}, false},
        {QStringLiteral("home"), ptHome, {}, false},
        {QStringLiteral("main"), ptMain, {}, false},
        {QStringLiteral("other"), ptCustom, QStringLiteral("Boat"), false},
        {QStringLiteral("home fax"), ptHomeFax, {}, false},
        {QStringLiteral("work fax"), ptWorkFax, {}, false},
        {QStringLiteral("work mobile"), ptWorkMobile, {}, false},
        {QStringLiteral("pager"), ptPager, {}, false},
    };
    // Every field is derived from the city, so a field that moves to another block, or to another
    // field of the same block, shows as a mismatch.
    auto address = [](TGFieldType kind, const QString& city) {
        TGPostalAddress a;
        a.AddressType = kind;
        a.City = city;
        a.Country = city + QStringLiteral(" country");
        a.POBox = city + QStringLiteral(" box");
        a.PostCode = city + QStringLiteral(" code");
        a.Street = city + QStringLiteral(" street");
        a.Region = city + QStringLiteral(" region");
        // Neighborhood has no store field and is expected to be dropped.
        a.Neighborhood = QStringLiteral("not used");
        return a;
    };
    // Two work addresses (W1 then W2), one home, one custom and one of kind value 3; W2 is
    // expected to win the business block, the custom one to fill Other and the kind-3 one to fill
    // Mailing.
    g.PostalAddresses = {address(ftWork, QStringLiteral("W1")), address(ftHome, QStringLiteral("H")),
                         address(ftCustom, QStringLiteral("O")), address(ftWork, QStringLiteral("W2")),
                         address(TGFieldType(3), QStringLiteral("M"))};
    auto c = newContact();
    int keptAlive = 0;
    // The last argument is a callback; the test counts how often the mapping calls it.
    GoogleContactToOutlook(g, *c, {}, work(), [&] { ++keptAlive; });
    c->Save();

    // 15 calls: one for each of the 10 numbers and the 5 addresses.
    EXPECT_EQ(keptAlive, 15); // once per number and per address
    EXPECT_EQ(c->MobileTelephoneNumber(), "mobile 2");
    EXPECT_EQ(c->BusinessTelephoneNumber(), "work");
    EXPECT_EQ(c->HomeTelephoneNumber(), "home");
    EXPECT_EQ(c->PrimaryTelephoneNumber(), "main");
    EXPECT_EQ(c->OtherTelephoneNumber(), "other");
    // The fax, pager and work-mobile kinds are expected to leave these store fields empty, as is
    // the car number, which nothing in the record feeds.
    for (P p : {P::HomeFaxNumber, P::BusinessFaxNumber, P::PagerNumber, P::Business2TelephoneNumber,
                P::CarTelephoneNumber})
        EXPECT_TRUE(c->GetText(p).isEmpty()) << propertyName(p).toStdString();

    const struct {
        AddressBlock block;
        const char* city;
    } blocks[] = {{AddressBlock::Business, "W2"},
                  {AddressBlock::Home, "H"},
                  {AddressBlock::Other, "O"},
                  {AddressBlock::Mailing, "M"}};
    // Each block is checked field by field against the city-derived values of the address expected
    // to win it.
    for (const auto& b : blocks) {
        const AddressFields& f = addressFields(b.block);
        const QString city = QLatin1String(b.city);
        EXPECT_EQ(c->GetText(f.city), city);
        EXPECT_EQ(c->GetText(f.country), city + " country");
        EXPECT_EQ(c->GetText(f.poBox), city + " box");
        EXPECT_EQ(c->GetText(f.postalCode), city + " code");
        EXPECT_EQ(c->GetText(f.street), city + " street");
        EXPECT_EQ(c->GetText(f.state), city + " region");
    }
}

// The downloader passed in receives the whole record, and its bytes are expected to become the
// store item's picture.
TEST_F(MappingTest, APhotoIsDownloadedIntoTheStoresPictureAndItsFileRemoved) {
    TGContact g = fullRecord();
    g.PhotoLink = QStringLiteral("https://photos.example/ada");
    // Explicit size so the bytes after the start of the literal are kept in full.
    const QByteArray png("\x89PNG\r\n\x1A\n picture bytes", 22);
    QStringList asked;
    auto c = newContact();
    // The downloader records each link it is asked for and returns the same bytes for every call.
    GoogleContactToOutlook(
        g, *c,
        [&](const TGContact& r) {
            asked << r.PhotoLink;
            return png;
        },
        work());
    c->Save();
    // Exactly one download, for the record's link.
    EXPECT_EQ(asked, QStringList{"https://photos.example/ada"});
    EXPECT_EQ(c->Picture(), png);
    // The picture file written during the mapping is expected to be removed again.
    EXPECT_TRUE(workFolderHoldsOnlyTheStore());

    // A record without a photo link asks for nothing.
    g.PhotoLink.clear();
    auto d = newContact();
    // This downloader fails the test if it is ever called.
    GoogleContactToOutlook(
        g, *d,
        [&](const TGContact&) -> QByteArray {
            ADD_FAILURE() << "downloaded without a link";
            return {};
        },
        work());
    EXPECT_FALSE(d->HasPicture());
}

// An Error thrown by the downloader is expected to pass out of GoogleContactToOutlook unchanged,
// ending the mapping part way.
TEST_F(MappingTest, AFailedDownloadEndsTheMappingWithItsError) {
    TGContact g = fullRecord();
    g.PhotoLink = QStringLiteral("https://photos.example/gone");
    auto c = newContact();
    try {
        GoogleContactToOutlook(
            g, *c, [](const TGContact&) -> QByteArray { throw Error(QStringLiteral("404 Not Found")); },
            work());
        // Reached only if the mapping returned without throwing.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "404 Not Found");
    }
    EXPECT_TRUE(c->Body().isEmpty()); // the notes come after the picture
}

TEST_F(MappingTest, BirthdaysKeepTheirDayBothWaysAndNoneStaysNone) {
    // Each date is mapped into a new item, saved and mapped back into a fresh record, so the day
    // is checked through both directions.
    for (const QDate day :
         {QDate(1999, 1, 1), QDate(1800, 2, 29) /* kept without year */, QDate(2024, 12, 31)}) {
        TGContact g;
        g.BirthDay = day;
        auto c = newContact();
        GoogleContactToOutlook(g, *c, {}, work());
        c->Save();
        TGContact back;
        OutlookContactToGoogle(*c, back);
        EXPECT_EQ(back.BirthDay, day) << day.toString(Qt::ISODate).toStdString();
    }
    auto none = newContact();
    // A default record carries no birthday, and the store's Birthday is expected to stay 0.
    GoogleContactToOutlook(TGContact{}, *none, {}, work());
    EXPECT_EQ(none->Birthday(), 0);
}

// The other address goes out as a work address and comes back as the business one; a round trip of
// everything else the table names gives the same fields.
TEST_F(MappingTest, ARoundTripThroughARecordKeepsTheMappedFields) {
    // Only fields named in the mapping are set, so the round trip can be compared field for field.
    auto c = newContact();
    c->SetFullName(QStringLiteral("Grace Hopper"));
    c->SetFirstName(QStringLiteral("Grace"));
    c->SetLastName(QStringLiteral("Hopper"));
    // The ampersands and angle brackets are expected to come back exactly as written.
    c->SetCompanyName(QStringLiteral("Navy & Co <R&D>"));
    c->SetEmail1Address(QStringLiteral("grace@example.org"));
    c->SetMobileTelephoneNumber(QStringLiteral("+1 555 0100"));
    c->SetOtherAddressCity(QStringLiteral("Arlington"));
    // Non-ASCII body text is expected to survive both directions unchanged.
    c->SetBody(QStringLiteral("Ünïcödé ✓"));
    c->Save();

    TGContact g;
    OutlookContactToGoogle(*c, g);
    auto d = newContact();
    GoogleContactToOutlook(g, *d, {}, work());
    d->Save();
    // Each of these properties is compared between the original item and the one rebuilt from the
    // record.
    for (P p : {P::FullName, P::FirstName, P::LastName, P::CompanyName, P::Email1Address,
                P::MobileTelephoneNumber, P::Body})
        EXPECT_EQ(d->GetText(p), c->GetText(p)) << propertyName(p).toStdString();
    // The city set on the other address comes back in the business block, and the other block is
    // left empty.
    EXPECT_EQ(d->BusinessAddressCity(), "Arlington");
    EXPECT_TRUE(d->OtherAddressCity().isEmpty());
}

} // namespace
} // namespace mrby
