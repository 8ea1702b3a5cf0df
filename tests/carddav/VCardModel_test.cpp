/*
 * Tests the contact model TCDContact: looking up and editing fields by name, the "other" fields
 * outside the model, typed lists, objects fetched through an address-book link, server operations,
 * reading a card at first use, and Compact. Contacts are built from text with vcardtest::Card and
 * Parsed, or constructed directly, and checked through getters, vText and list counts.
 * FakeAddressbook implements TCDAddressbookLink and records the URLs it is asked for and the UIDs
 * it is given, so a test can see which calls reached the link and how often.
 */
#include "VCardTestSupport.h"

#include "platform/Errors.h"

#include <functional>

using namespace mrby;
using namespace Qt::StringLiterals;
using vcardtest::Card;
using vcardtest::Parsed;

namespace {

// An address book that serves one object and records what it was asked.
class FakeAddressbook : public TCDAddressbookLink {
public:
    // Each URL is recorded before answering, so a test can count fetches; a URL containing
    // "missing" throws an Error carrying a 404 status line, and every other URL returns the same
    // six bytes with content type image/jpeg.
    QByteArray DownloadObject(const QString& url, QString& contentType) override {
        requested << url;
        if (url.contains(u"missing")) throw Error(QStringLiteral("HTTP/1.1 404 Not Found"));
        contentType = QStringLiteral("image/jpeg");
        return QByteArray("\xFF\xD8jpeg", 6);
    }
    // Each stored contact is logged by UID, prefixed with "batch " when batch is true.
    void StoreContact(TCDContact& contact, bool batch) override {
        stored << (batch ? "batch " : "") + contact.UID();
    }
    void DeleteContact(TCDContact&, bool) override {}
    // With this link Reload is expected to return false, as checked in
    // ServerOperationsNeedAnAddressbook.
    bool ReloadContact(TCDContact&) override { return false; }

    QStringList requested, stored;
};

// Collects the vText of every vCard field in order, so a whole card can be compared as one list of
// lines.
QStringList fieldTexts(const TCDContact& c) {
    QStringList l;
    for (qsizetype i = 0; i < c.VCardFieldsCount(); ++i)
        l << c.GetVCardField(i)->vText();
    return l;
}

} // namespace

TEST(VCardModel, FieldAccess) {
    // The item3 label does not appear in the field list checked below, yet FindFieldByPrefix finds
    // it later, so prefix lookup also covers other fields.
    auto c = Parsed(Card({"BEGIN:VCARD", "FN:A", "item1.TEL:1", "item3.X-ABLabel:x", "END:VCARD"}));
    TVCardField* f = c->FieldWithName(QStringLiteral("FN"));
    EXPECT_EQ(f->Values.Strings(0), "A");
    // An absent name gets a new empty field, placed before END:VCARD; asking again returns that
    // same pointer rather than adding a second one.
    TVCardField* added = c->FieldWithName(QStringLiteral("X-NEW"));
    EXPECT_EQ(fieldTexts(*c), (QStringList{"BEGIN:VCARD", "FN:A", "item1.TEL:1", "X-NEW:", "END:VCARD"}));
    EXPECT_EQ(added, c->FieldWithName(QStringLiteral("X-NEW")));

    // With the third argument true the text is kept as given, escapes included; with false it is
    // split on line breaks, CRLF and LF alike, so "one\r\ntwo\nthree" gives three values.
    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral("a;b\\;c"), true);
    EXPECT_EQ(c->FieldWithName(QStringLiteral("NOTE"))->vText(), "NOTE:a;b\\;c");
    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral("one\r\ntwo\nthree"), false);
    EXPECT_EQ(c->FieldWithName(QStringLiteral("NOTE"))->Values.Count(), 3);
    // A value of only whitespace removes the field, which is why NOTE is absent from the list
    // checked below.
    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral(" \t\r\n"), true);
    c->DeleteField(u"X-NEW");
    EXPECT_EQ(fieldTexts(*c), (QStringList{"BEGIN:VCARD", "FN:A", "item1.TEL:1", "END:VCARD"}));

    // Names are held upper-cased, so the label written "X-ABLabel" reads back as "X-ABLABEL"; a
    // prefix no field has gives null.
    EXPECT_EQ(c->FindFieldByPrefix(u"item1")->FieldName, "TEL");
    EXPECT_EQ(c->FindFieldByPrefix(u"item3")->FieldName, "X-ABLABEL");
    EXPECT_EQ(c->FindFieldByPrefix(u"item2"), nullptr);
    // item1 and item3 are taken, so the lowest free number is chosen: item2.
    EXPECT_EQ(c->NewFieldPrefix(), "item2");
}

TEST(VCardModel, OtherValues) {
    auto c = Parsed(Card({"BEGIN:VCARD", "X-ADDRESSBOOKSERVER-KIND:  group ", "END:VCARD"}));
    // The name matches case-insensitively and the value is trimmed: "  group " reads as "group".
    EXPECT_EQ(c->GetOtherValue(u"x-addressbookserver-kind"), "group");
    // Setting an existing name replaces its value, so the count stays 1; a new name appends a
    // field, written upper-cased.
    c->SetOtherValue(QStringLiteral("x-addressbookserver-kind"), QStringLiteral("individual"));
    EXPECT_EQ(c->OtherFieldsCount(), 1);
    c->SetOtherValue(QStringLiteral("X-Phonetic-First-Name"), QStringLiteral("a;b"));
    ASSERT_EQ(c->OtherFieldsCount(), 2);
    EXPECT_EQ(c->GetOtherField(1)->vText(), "X-PHONETIC-FIRST-NAME:a;b");
    // NewOtherField parses a whole line, taking item9 as its prefix.
    EXPECT_EQ(c->NewOtherField(u"item9.X-ABLabel:Work")->FieldPrefix, "item9");
    // item1 is still free despite item9, so the lowest unused number is returned, not one past the
    // highest.
    EXPECT_EQ(c->NewFieldPrefix(), "item1");
    c->DeleteOtherField(qsizetype(0));
    EXPECT_EQ(c->OtherFieldWithName(u"X-ADDRESSBOOKSERVER-KIND"), nullptr);
    // An index past the end throws Error instead of returning null.
    EXPECT_THROW(c->GetOtherField(5), Error);
}

TEST(VCardModel, TypedLists) {
    TCDContact c;
    // Each New* call appends an entry with defaults: no address attributes, e-mail type Internet,
    // URL type utOther, IM service imstNone.
    TVCardAddress* a = c.NewAddress();
    TVCardAddress* b = c.NewAddress();
    EXPECT_TRUE(a->AddressAttributes.IsEmpty());
    EXPECT_EQ(c.NewEMailAddress()->EMailTypes, TVCardEMailTypes({ematInternet}));
    EXPECT_EQ(c.NewURL()->URLType, utOther);
    EXPECT_EQ(c.NewIM()->OCIMServiceType, imstNone);
    // Deleting by pointer removes that entry, and b moves down to index 0.
    c.DeleteAddress(a);
    ASSERT_EQ(c.AddressesCount(), 1);
    EXPECT_EQ(c.GetAddress(0), b);
    EXPECT_THROW(c.GetAddress(1), Error);
    // Deleting by index from an empty list throws like a bad get.
    EXPECT_THROW(c.DeletePhoneNumber(qsizetype(0)), Error);
    c.DeleteAddress(qsizetype(0));
    EXPECT_EQ(c.AddressesCount(), 0);
}

TEST(VCardModel, LinkedObjectsComeThroughTheAddressbook) {
    // Both objects are links (VALUE=uri), so their data can only come through the contact's
    // address book.
    auto c = Parsed(Card({"BEGIN:VCARD", "PHOTO;VALUE=uri:https://p.example/1.jpg",
                          "LOGO;VALUE=uri:https://p.example/missing.png", "END:VCARD"}));
    ASSERT_NE(c->Photo(), nullptr);
    // Without an address book, reading the data throws an Error whose message names the URL.
    try {
        c->Photo()->DataStream();
        FAIL() << "no address book, yet the data was read";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(u"https://p.example/1.jpg")) << e.what();
    }

    FakeAddressbook book;
    c->SetAddressbook(&book);
    // With the book set, the first read downloads, takes the content type the link reports as
    // ObjectType, and hands back a stream at position 0.
    QBuffer& stream = c->Photo()->DataStream();
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_EQ(stream.readAll(), QByteArray("\xFF\xD8jpeg", 6));
    EXPECT_EQ(c->Photo()->ObjectType, "image/jpeg");
    // A second read rewinds the held stream without fetching again, so requested still holds one
    // URL.
    EXPECT_EQ(c->Photo()->DataStream().pos(), 0) << "rewound on every read";
    EXPECT_EQ(book.requested, QStringList{"https://p.example/1.jpg"}) << "fetched once";
    // The LOGO URL contains "missing", so the link throws and Data passes that Error on.
    EXPECT_THROW(c->Logo()->Data(), Error);

    // The link is still what is written back.
    EXPECT_TRUE(vcardtest::Lines(c->vCard()).contains("PHOTO;VALUE=uri:https://p.example/1.jpg"));
}

TEST(VCardModel, ServerOperationsNeedAnAddressbook) {
    TCDContact loose;
    // Store, Delete and Reload each throw when the contact has no address book.
    EXPECT_THROW(loose.Store(false), Error);
    EXPECT_THROW(loose.Delete(true), Error);
    EXPECT_THROW(loose.Reload(), Error);

    FakeAddressbook book;
    TCDContact c(&book);
    // Store(true) reaches the link with batch set, giving the "batch " entry.
    c.Store(true);
    EXPECT_EQ(book.stored, QStringList{"batch " + c.UID()});
    EXPECT_FALSE(c.Reload());
    c.SetToStore(true);
    c.SetToDelete(true);
    // ResetBatchStoring clears both the store and the delete flags.
    c.ResetBatchStoring();
    EXPECT_FALSE(c.ToStore() || c.ToDelete());
}

// A card is read into the model at the contact's first use, whichever use that is: each row below is
// the first thing done with a contact that holds the card read last, and a second card set afterwards
// replaces the first one whole. A setter used first changes the card read, not a model the reading
// later overwrites.
TEST(VCardModel, TheFirstUseOfAContactSeesItsCard) {
    // Of the card's 16 lines, X-LIKES and item1.X-ABLabel are other fields, leaving 14 vCard
    // fields, the count one row expects.
    const QString card =
        Card({"BEGIN:VCARD", "VERSION:3.0", "UID:u-1", "FN:Ann Lee", "N:Lee;Ann;;;", "ORG:Acme;Sales",
              "TEL;TYPE=WORK:+1 555 0100", "EMAIL;TYPE=INTERNET:ann@example.com",
              "ADR;TYPE=HOME:;;1 Main St;Town;;;", "URL:https://ann.example", "IMPP:xmpp:ann@example.com",
              "REV:2024-05-06T07:08:09Z", "PHOTO;VALUE=uri:https://p.example/ann.jpg", "X-LIKES:tea",
              "item1.X-ABLabel:own", "END:VCARD"});
    const QString other = Card({"BEGIN:VCARD", "VERSION:3.0", "UID:u-2", "FN:Bo", "END:VCARD"});
    // Each row names a first use, the call made, and its result as text; counts and dates are
    // turned into strings.
    struct Row {
        const char* use;
        std::function<QString(TCDContact&)> first;
        const char* expected;
    };
    const Row rows[] = {
        {"UID", [](TCDContact& c) { return c.UID(); }, "u-1"},
        {"FormattedName", [](TCDContact& c) { return c.FormattedName(); }, "Ann Lee"},
        {"FirstName", [](TCDContact& c) { return c.FirstName(); }, "Ann"},
        {"Divisions", [](TCDContact& c) { return c.Divisions(); }, "Sales"},
        {"phone", [](TCDContact& c) { return c.GetPhoneNumber(0)->Number; }, "+1 555 0100"},
        {"e-mail", [](TCDContact& c) { return c.GetEMailAddress(0)->Address; }, "ann@example.com"},
        {"address", [](TCDContact& c) { return c.GetAddress(0)->City; }, "Town"},
        {"URL", [](TCDContact& c) { return c.GetURL(0)->URL; }, "https://ann.example"},
        {"IM", [](TCDContact& c) { return c.GetIM(0)->Value; }, "ann@example.com"},
        {"photo", [](TCDContact& c) { return c.Photo()->ObjectURL; }, "https://p.example/ann.jpg"},
        {"LastModified", [](TCDContact& c) { return FormatVCardDate(c.LastModified(), false); },
         "2024-05-06T07:08:09Z"},
        {"GetOtherValue", [](TCDContact& c) { return c.GetOtherValue(u"x-likes"); }, "tea"},
        {"OtherFieldsCount", [](TCDContact& c) { return QString::number(c.OtherFieldsCount()); }, "2"},
        {"VCardFieldsCount", [](TCDContact& c) { return QString::number(c.VCardFieldsCount()); }, "14"},
        {"FindFieldByPrefix", [](TCDContact& c) { return c.FindFieldByPrefix(u"item1")->vText(); },
         "item1.X-ABLABEL:own"},
        {"NewFieldPrefix", [](TCDContact& c) { return c.NewFieldPrefix(); }, "item2"},
        {"FieldWithName",
         [](TCDContact& c) {
             // TITLE is absent, so an empty "TITLE:" is added; ORG keeps both components.
             return c.FieldWithName(u"TITLE"_s)->vText() + c.FieldWithName(u"ORG"_s)->vText();
         },
         "TITLE:ORG:Acme;Sales"},
        {"SetFirstName",
         [](TCDContact& c) {
             c.SetFirstName(u"Eve"_s);
             // The setter must change only the given name in N while the rest of the read card,
             // such as UID, stays; on failure the whole card is returned so the message shows it.
             return c.vCard().contains(u"\r\nN:Lee;Eve;;;\r\n") && c.UID() == u"u-1" ? u"kept"_s : c.vCard();
         },
         "kept"},
        {"NewPhoneNumber",
         [](TCDContact& c) {
             // A phone added first joins the card's one phone, giving 2.
             c.NewPhoneNumber()->Number = u"2"_s;
             return QString::number(c.PhoneNumbersCount());
         },
         "2"},
        {"vCard", [](TCDContact& c) { return c.vCard().section(u"\r\n"_s, 2, 3); }, "UID:u-1\r\nFN:Ann Lee"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.use);
        // A fresh contact per row makes the row's call the contact's first use.
        TCDContact c;
        c.SetvCard(card);
        // Setting a card marks the contact as stored.
        EXPECT_TRUE(c.Stored());
        EXPECT_EQ(r.first(c), QString::fromUtf8(r.expected));
        // A second card set after the first use must replace every list and field.
        c.SetvCard(other);
        EXPECT_EQ(c.UID(), "u-2");
        EXPECT_EQ(c.PhoneNumbersCount(), 0) << "nothing of the card before stays";
        EXPECT_EQ(c.OtherFieldsCount(), 0);
    }
}

// A card keeps its text exactly whether it waits for its first use (held as UTF-8: characters of
// one to four bytes) or is read at once (a lone surrogate, which UTF-8 cannot carry; a card too
// large to wait).
TEST(VCardModel, CardsKeepTheirTextWhetherReadLaterOrAtOnce) {
    // The names are mixed characters of two, three and four UTF-8 bytes, an unpaired 0xD800, and a
    // 70000-character string.
    const QString names[] = {u"a\u00e9\u6771\U0001F600b"_s, u"a"_s + QChar(0xD800) + u"b"_s,
                             QString(70000, u'x')};
    for (const QString& name : names) {
        auto c = Parsed(Card({"BEGIN:VCARD", "VERSION:3.0"}) + u"FN:"_s + name + u"\r\nEND:VCARD\r\n"_s);
        EXPECT_EQ(c->FormattedName(), name);
    }
}

// Compacting lets go of the model and keeps what it holds as its card: a change made before stays,
// the card written is the same, and the server bookkeeping is untouched.
TEST(VCardModel, CompactKeepsWhatTheModelHolds) {
    const QString cards[] = {
        Card({"BEGIN:VCARD", "VERSION:3.0", "UID:u-1", "FN:Ann Lee", "N:Lee;Ann;;;", "TEL;TYPE=WORK:1",
              "X-LIKES:tea", "END:VCARD"}),
        Card({"BEGIN:VCARD", "VERSION:2.1", "N:Lee;Bo", "TEL;WORK;VOICE:2",
              "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9", "END:VCARD"}),
    };
    for (const QString& card : cards) {
        TCDContact c;
        c.SetvCard(card);
        // Server bookkeeping is set before the change, so the checks show Compact leaves it as it
        // was.
        c.SetHRef(u"/book/a.vcf"_s);
        c.SetETag(u"\"1\""_s);
        c.SetStored(false);
        c.SetFirstName(u"Eve"_s);
        // The card as written after the change; Compact must reproduce exactly this text.
        const QString before = c.vCard();
        c.Compact();
        EXPECT_EQ(c.FirstName(), "Eve") << "a change made before stays";
        EXPECT_EQ(c.vCard(), before);
        EXPECT_EQ(c.HRef(), "/book/a.vcf");
        EXPECT_EQ(c.ETag(), "\"1\"");
        EXPECT_FALSE(c.Stored());
        // The second Compact in a row finds no model read since the first.
        c.Compact();
        c.Compact(); // a contact not read since is left as it is
        EXPECT_EQ(c.vCard(), before);
    }
}
