#include "VCardTestSupport.h"

#include "platform/Errors.h"

using namespace mrby;
using vcardtest::Card;
using vcardtest::Parsed;

namespace {

// An address book that serves one object and records what it was asked.
class FakeAddressbook : public TCDAddressbookLink {
public:
    QByteArray DownloadObject(const QString& url, QString& contentType) override {
        requested << url;
        if (url.contains(u"missing")) throw Error(QStringLiteral("HTTP/1.1 404 Not Found"));
        contentType = QStringLiteral("image/jpeg");
        return QByteArray("\xFF\xD8jpeg", 6);
    }
    void StoreContact(TCDContact& contact, bool batch) override {
        stored << (batch ? "batch " : "") + contact.UID();
    }
    void DeleteContact(TCDContact&, bool) override {}
    bool ReloadContact(TCDContact&) override { return false; }

    QStringList requested, stored;
};

QStringList fieldTexts(const TCDContact& c) {
    QStringList l;
    for (qsizetype i = 0; i < c.VCardFieldsCount(); ++i)
        l << c.GetVCardField(i)->vText();
    return l;
}

} // namespace

TEST(VCardModel, FieldAccess) {
    auto c = Parsed(Card({"BEGIN:VCARD", "FN:A", "item1.TEL:1", "item3.X-ABLabel:x", "END:VCARD"}));
    TVCardField* f = c->FieldWithName(QStringLiteral("FN"));
    EXPECT_EQ(f->Values.Strings(0), "A");
    TVCardField* added = c->FieldWithName(QStringLiteral("X-NEW"));
    EXPECT_EQ(fieldTexts(*c), (QStringList{"BEGIN:VCARD", "FN:A", "item1.TEL:1", "X-NEW:", "END:VCARD"}));
    EXPECT_EQ(added, c->FieldWithName(QStringLiteral("X-NEW")));

    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral("a;b\\;c"), true);
    EXPECT_EQ(c->FieldWithName(QStringLiteral("NOTE"))->vText(), "NOTE:a;b\\;c");
    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral("one\r\ntwo\nthree"), false);
    EXPECT_EQ(c->FieldWithName(QStringLiteral("NOTE"))->Values.Count(), 3);
    c->SetFieldValue(QStringLiteral("NOTE"), QStringLiteral(" \t\r\n"), true);
    c->DeleteField(u"X-NEW");
    EXPECT_EQ(fieldTexts(*c), (QStringList{"BEGIN:VCARD", "FN:A", "item1.TEL:1", "END:VCARD"}));

    EXPECT_EQ(c->FindFieldByPrefix(u"item1")->FieldName, "TEL");
    EXPECT_EQ(c->FindFieldByPrefix(u"item3")->FieldName, "X-ABLABEL");
    EXPECT_EQ(c->FindFieldByPrefix(u"item2"), nullptr);
    EXPECT_EQ(c->NewFieldPrefix(), "item2");
}

TEST(VCardModel, OtherValues) {
    auto c = Parsed(Card({"BEGIN:VCARD", "X-ADDRESSBOOKSERVER-KIND:  group ", "END:VCARD"}));
    EXPECT_EQ(c->GetOtherValue(u"x-addressbookserver-kind"), "group");
    c->SetOtherValue(QStringLiteral("x-addressbookserver-kind"), QStringLiteral("individual"));
    EXPECT_EQ(c->OtherFieldsCount(), 1);
    c->SetOtherValue(QStringLiteral("X-Phonetic-First-Name"), QStringLiteral("a;b"));
    ASSERT_EQ(c->OtherFieldsCount(), 2);
    EXPECT_EQ(c->GetOtherField(1)->vText(), "X-PHONETIC-FIRST-NAME:a;b");
    EXPECT_EQ(c->NewOtherField(u"item9.X-ABLabel:Work")->FieldPrefix, "item9");
    EXPECT_EQ(c->NewFieldPrefix(), "item1");
    c->DeleteOtherField(qsizetype(0));
    EXPECT_EQ(c->OtherFieldWithName(u"X-ADDRESSBOOKSERVER-KIND"), nullptr);
    EXPECT_THROW(c->GetOtherField(5), Error);
}

TEST(VCardModel, TypedLists) {
    TCDContact c;
    TVCardAddress* a = c.NewAddress();
    TVCardAddress* b = c.NewAddress();
    EXPECT_TRUE(a->AddressAttributes.IsEmpty());
    EXPECT_EQ(c.NewEMailAddress()->EMailTypes, TVCardEMailTypes({ematInternet}));
    EXPECT_EQ(c.NewURL()->URLType, utOther);
    EXPECT_EQ(c.NewIM()->OCIMServiceType, imstNone);
    c.DeleteAddress(a);
    ASSERT_EQ(c.AddressesCount(), 1);
    EXPECT_EQ(c.GetAddress(0), b);
    EXPECT_THROW(c.GetAddress(1), Error);
    EXPECT_THROW(c.DeletePhoneNumber(qsizetype(0)), Error);
    c.DeleteAddress(qsizetype(0));
    EXPECT_EQ(c.AddressesCount(), 0);
}

TEST(VCardModel, LinkedObjectsComeThroughTheAddressbook) {
    auto c = Parsed(Card({"BEGIN:VCARD", "PHOTO;VALUE=uri:https://p.example/1.jpg",
                          "LOGO;VALUE=uri:https://p.example/missing.png", "END:VCARD"}));
    ASSERT_NE(c->Photo(), nullptr);
    try {
        c->Photo()->DataStream();
        FAIL() << "no address book, yet the data was read";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(u"https://p.example/1.jpg")) << e.what();
    }

    FakeAddressbook book;
    c->SetAddressbook(&book);
    QBuffer& stream = c->Photo()->DataStream();
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_EQ(stream.readAll(), QByteArray("\xFF\xD8jpeg", 6));
    EXPECT_EQ(c->Photo()->ObjectType, "image/jpeg");
    EXPECT_EQ(c->Photo()->DataStream().pos(), 0) << "rewound on every read";
    EXPECT_EQ(book.requested, QStringList{"https://p.example/1.jpg"}) << "fetched once";
    EXPECT_THROW(c->Logo()->Data(), Error);

    // The link is still what is written back.
    EXPECT_TRUE(vcardtest::Lines(c->vCard()).contains("PHOTO;VALUE=uri:https://p.example/1.jpg"));
}

TEST(VCardModel, ServerOperationsNeedAnAddressbook) {
    TCDContact loose;
    EXPECT_THROW(loose.Store(false), Error);
    EXPECT_THROW(loose.Delete(true), Error);
    EXPECT_THROW(loose.Reload(), Error);

    FakeAddressbook book;
    TCDContact c(&book);
    c.Store(true);
    EXPECT_EQ(book.stored, QStringList{"batch " + c.UID()});
    EXPECT_FALSE(c.Reload());
    c.SetToStore(true);
    c.SetToDelete(true);
    c.ResetBatchStoring();
    EXPECT_FALSE(c.ToStore() || c.ToDelete());
}
