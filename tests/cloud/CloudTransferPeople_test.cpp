// The Google transfers end to end through the People API client: store contacts go to a group of an
// in-memory People service on 127.0.0.1 and come back from it into another folder.

#include "carddav/vcard/Codecs.h"
#include "cloud/CloudMapping.h"
#include "cloud/CloudTransfer.h"
#include "cloud/PeopleContacts.h"
#include "outlook/StoreTestSupport.h"
#include "support/FakePeopleService.h"

#include <QDir>

namespace mrby {
namespace {

using P = ContactProperty;

// Options aimed at the fake service, with a short timeout and short waits so retries finish fast.
// A batch size of 2 makes three contacts go out in two batches.
PeopleOptions fastOptions(const QString& base) {
    PeopleOptions o;
    o.Base = base;
    o.TimeoutSeconds = 20;
    o.FirstBackoffMs = 10;
    o.MaxWaitMs = 2000;
    o.BatchSize = 2; // several batches from a few contacts
    return o;
}

// Each test has a fake People service with one group, Friends, and a client for it. The inputs
// pick that group through GroupIDs and GroupIndex, and both transfers reach the client through
// services.google.
class PeopleTransferTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        service.addGroup(QStringLiteral("friends"), QStringLiteral("Friends"));
        inputs.IsGoogle = true;
        inputs.Edit1 = QStringLiteral("Back");
        inputs.FolderEntryID = contacts()->EntryID();
        inputs.FolderStoreID = contacts()->StoreID();
        inputs.ComboBox1 = QStringLiteral("Friends");
        // GroupIDs run parallel to the group list: index 0 is myContacts, and index 1, chosen by
        // GroupIndex, is friends.
        inputs.GroupIDs = {QStringLiteral("myContacts"), QStringLiteral("friends")};
        inputs.GroupIndex = 1;
        inputs.UserEmail = QStringLiteral("me@example.org");
        services.session = session.get();
        services.google = &client;
    }

    test::FakePeopleService service;
    // Declared after service, so the fake's base URL exists when the client is built.
    TPeopleContacts client{fastOptions(service.base()), QStringLiteral("token-1")};
    CloudTaskInputs inputs;
    CloudServices services;
    NullTaskHost host;
};

TEST_F(PeopleTransferTest, StoreContactsGoToTheGroupAndComeBackWithTheMappedFields) {
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 a small picture", 21);
    auto ada = addContact(QStringLiteral("Ada King"));
    // Each property and value is set on Ada before the export and compared on the copy that comes
    // back, so one table drives both sides.
    const struct {
        P property;
        const char* value;
    } fields[] = {
        {P::FirstName, "Ada"},
        {P::MiddleName, "Augusta"},
        {P::LastName, "King"},
        {P::Suffix, "Countess"},
        {P::NickName, "Ada"},
        {P::CompanyName, "Analytical Engines"},
        {P::JobTitle, "Programmer"},
        {P::Email1Address, "ada@example.org"},
        {P::Email2Address, "ada@work.example"},
        {P::WebPage, "https://ada.example"},
        {P::MobileTelephoneNumber, "+44 20 7946 0000"},
        {P::HomeTelephoneNumber, "+44 20 7946 0001"},
        {P::BusinessAddressStreet, "1 Engine Row"},
        {P::BusinessAddressCity, "London"},
        {P::BusinessAddressPostalCode, "EC1"},
        {P::BusinessAddressCountry, "United Kingdom"},
        {P::Body, "Grüße ✓"},
    };
    for (const auto& f : fields)
        ada->SetText(f.property, QString::fromUtf8(f.value));
    // A birthday at midnight UTC, compared with the stored value after the round trip.
    ada->SetBirthday(ToTDateTime(QDateTime(QDate(1815, 12, 10), QTime(0, 0), Qt::UTC)));
    AddPictureBytes(*ada, jpeg, dir.path());
    ada->Save();
    addContact(QStringLiteral("Grace Hopper"))->Save();
    // A distribution list, counted by the export but never sent.
    addContact(QStringLiteral("Team"), QStringLiteral("IPM.DistList"));
    auto refused = addContact(QStringLiteral("Refused Person"));
    refused->SetFirstName(QStringLiteral("Refused"));
    refused->Save();
    // The fake refuses any person whose given name is Refused, so exactly one contact is turned
    // down.
    service.refuseGivenName(QStringLiteral("Refused"));

    const CloudTaskResult out = TransferToCloud(inputs, host, services);
    // The refused contact is counted apart, listed among the failures, and left out of count.
    EXPECT_EQ(out.refused, 1);
    EXPECT_EQ(out.count, 3); // Ada, Grace and the list; not the refused one
    EXPECT_EQ(out.failures.size(), 1);
    EXPECT_TRUE(host.resultText.contains(QStringLiteral("1 contact was refused by Google.")));

    // Back into another folder from the group.
    auto back = session->CreateFolder(QStringLiteral("\\\\Personal Folders\\Back"));
    inputs.FolderEntryID = back->EntryID();
    // Import from the Friends group into Back.
    const CloudTaskResult in = TransferFromCloud(inputs, host, services);
    // Only Ada and Grace come back; the list never reached the service.
    EXPECT_EQ(in.count, 2) << in.failures.join(u'\n').toStdString();
    auto items = back->Items();
    ASSERT_EQ(items->Count(), 2);
    std::shared_ptr<IRDOContactItem> adaBack;
    for (int i = 1; i <= items->Count(); ++i)
        if (ContactView(items->Item(i))->LastName() == QLatin1String("King"))
            adaBack = ContactView(items->Item(i));
    ASSERT_TRUE(adaBack);
    // Every table field must come back equal, and a mismatch is reported with the property's name.
    for (const auto& f : fields)
        EXPECT_EQ(adaBack->GetText(f.property), QString::fromUtf8(f.value))
            << propertyName(f.property).toStdString();
    EXPECT_EQ(adaBack->Birthday(), ada->Birthday());
    // The picture comes back byte for byte.
    EXPECT_EQ(adaBack->Picture(), jpeg);
    // The service makes the display name from the parts; this one keeps none.
    EXPECT_EQ(adaBack->FullName(), "Ada Augusta King Countess") << "the store composes it";
}

} // namespace
} // namespace mrby

namespace mrby {
namespace {

TEST_F(PeopleTransferTest, ABatchLostOnTheWayIsNotCountedAndEachOfItsContactsIsNamed) {
    for (const char* name : {"One", "Two", "Three"})
        addContact(QString::fromUtf8(name))->Save();
    // The first batch (One, Two) goes out while Two is added; the connection closes without an answer.
    service.failNext("/v1/people:batchCreateContacts", test::Reply::orderlyClose());
    // Three contacts make two batches. The fake closes the first without a reply, so only Three,
    // alone in the second batch, reaches the service.
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.failures.size(), 2);
    // Two is reported first, as failing while being exported, and One second, as not sent; each
    // failure names its contact.
    EXPECT_TRUE(r.failures[0].startsWith("\"Two\" was not exported: ")) << r.failures[0].toStdString();
    EXPECT_TRUE(r.failures[1].startsWith("\"One\" was not sent to Google: ")) << r.failures[1].toStdString();
    EXPECT_FALSE(r.failures[1].endsWith("no answer")) << "the batch's own error is named";
    // The service holds one person, named Three.
    ASSERT_EQ(service.people().size(), 1u);
    EXPECT_EQ(
        service.people()[0].value("names").toArray().at(0).toObject().value("unstructuredName").toString(),
        "Three");
    EXPECT_EQ(client.Contacts().size(), 2u); // the one that failed while being added is not kept
}

} // namespace
} // namespace mrby
