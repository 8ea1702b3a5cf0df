// The transfers between the store and a CardDAV address book, against a real
// store and a real server (Radicale on 127.0.0.1) playing the iCloud account.

#include "RecordingHost.h"
#include "TemporaryHome.h"
#include "carddav/client/CardDAV.h"
#include "carddav/vcard/Codecs.h"
#include "cloud/CloudGroups.h"
#include "cloud/CloudMapping.h"
#include "cloud/CloudTransfer.h"
#include "outlook/StoreTestSupport.h"
#include "platform/TextCodec.h"
#include "support/RadicaleServer.h"

#include <QDir>

#include <map>
#include <optional>

namespace mrby {
namespace {

using test::RecordingHost;

// Default folder for names() and contactNamed(). In the C++ source the doubled backslashes stand
// for single ones, so the path begins with two backslashes before the store name.
const QString kContactsPath = QStringLiteral("\\\\Personal Folders\\Contacts");

// Builds a minimal vCard 3.0 with CRLF line ends. The name goes into both FN and the family part
// of N. The extra text is pasted in as is just before END, so every line in it must bring its own
// CRLF. For example, card("a", "Ann") gives the lines UID:a, FN:Ann and N:Ann;;;; between BEGIN
// and END.
QString card(const QString& uid, const QString& fullName, const QString& more = {}) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;"
                          ";;;\r\n%3END:VCARD\r\n")
        .arg(uid, fullName, more);
}

// Builds a group card as an address book server lists one. The kind line marks it as a group, and
// each member UID becomes its own member line with the urn:uuid: prefix. So {"a", "b"} gives two
// member lines, and an empty list gives only the kind line. N holds the whole name, unsplit.
QString groupCard(const QString& uid, const QString& name, const QStringList& members) {
    QString lines = QStringLiteral("X-ADDRESSBOOKSERVER-KIND:group\r\n");
    for (const QString& m : members)
        lines += QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:") + m + QStringLiteral("\r\n");
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%"
                          "2\r\n%3END:VCARD\r\n")
        .arg(uid, name, lines);
}

// A picture big enough to be folded over many lines.
QByteArray picture() {
    // Four fixed lead bytes followed by 3000 generated ones, 3004 bytes in all, which base64 turns
    // into 1002 groups of four, 4008 characters.
    QByteArray bytes("\xFF\xD8\xFF\xE0", 4);
    // Because 7 and 256 share no factor, i * 7 % 256 runs through every byte value once in each
    // 256 steps; i = 40 gives 280 % 256 = 24. So bytes above 127 and control bytes are included,
    // and any text conversion of the picture would change it.
    for (int i = 0; i < 3000; ++i)
        bytes += char(i * 7 % 256);
    return bytes;
}

// Each test gets a store from StoreTest, a private TMPDIR, a running Radicale server with a newly
// created Contacts address book, and task inputs pointing at the store's contacts folder with no
// group chosen. Tests fill the server and the store and run TransferFromCloud or TransferToCloud
// with the shared book and host. They then check the store, the server through a separate client,
// the host's record, and that TMPDIR was left empty.
class ICloudTransferTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // TMPDIR is pointed at a folder inside the test's own directory, so noWorkFolderLeft can
        // tell whether a transfer removed its working files; the folder is made before the
        // variable is set.
        tmp = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        tmpVariable.emplace("TMPDIR", QFile::encodeName(tmp));

        // An assertion in SetUp ends the test here when the server does not start, printing the
        // server's error.
        ASSERT_TRUE(radicale.start()) << radicale.error().toStdString();
        connect(book, radicale.url(QStringLiteral("/")));
        // The book is first connected to the server root, where the address book is created. The
        // field after the first '=' in the last listed entry is taken as the new book's URL, and
        // the client is rebased onto it, so every later load and store goes to that book.
        book.CreateAddressbook(QStringLiteral("Contacts"));
        bookUrl = book.Addressbooks().last().section(u'=', 1);
        book.SetBaseURL(bookUrl);

        // IsGoogle false sends the transfers to services.icloud. kAllContactsEntry with GroupIndex
        // 0 means no group is chosen; single tests change this.
        inputs.IsGoogle = false;
        inputs.Edit1 = QStringLiteral("Contacts");
        inputs.FolderEntryID = contacts()->EntryID();
        inputs.FolderStoreID = contacts()->StoreID();
        inputs.ComboBox1 = kAllContactsEntry;
        inputs.GroupIndex = 0;
        services.session = session.get();
        services.icloud = &book;
        // Each logged line is collected so a test can compare the log with the failures the task
        // returned.
        services.log = [this](const QString& line) { logged << line; };
    }
    // The code page is reset after every test, since several tests switch to windows-1252 and the
    // setting would otherwise reach the next test.
    void TearDown() override { text::setAnsiCodePage(""); }

    // Sets the base URL and the server's credentials; used both for the test's book and for the
    // separate clients that put and read cards.
    void connect(TCDAddressbook& b, const QString& url) {
        b.SetBaseURL(url);
        b.SetUserName(radicale.user);
        b.SetPassword(radicale.password);
    }

    // Puts cards on the server through an address book of their own, then loads
    // the test's one.
    void putCards(const QStringList& cards) {
        // Cards go through a separate client so the test's book has not seen them; the loop stores
        // each card as a new one.
        TCDAddressbook other;
        connect(other, bookUrl);
        for (const QString& text : cards) {
            TCDContact* c = other.NewContact();
            c->SetvCard(text);
            c->SetStored(false);
            c->Store(false);
        }
        // The test's book reloads afterwards so its list matches the server before a transfer
        // runs; putCards({}) is used for this reload alone.
        book.LoadAllContacts();
    }

    // What the server holds now, by UID.
    std::map<QString, QString> serverCards() {
        // A fresh client reads the server, so the result does not depend on what the test's book
        // holds in its list. Keyed by UID, the map is ordered by UID.
        TCDAddressbook other;
        connect(other, bookUrl);
        other.LoadAllContacts();
        std::map<QString, QString> cards;
        for (int i = 0; i < other.ContactCount(); ++i)
            cards[other.GetContact(i)->UID()] = other.GetContact(i)->vCard();
        return cards;
    }

    QStringList names(const QString& path = kContactsPath) {
        // Items are numbered from 1. The names are sorted so the store's order does not matter,
        // and a contact without a full name gives an empty string.
        QStringList rows;
        auto items = session->GetFolderFromPath(path)->Items();
        for (int i = 1; i <= items->Count(); ++i)
            rows << ContactView(items->Item(i))->FullName();
        rows.sort();
        return rows;
    }
    std::shared_ptr<IRDOContactItem> contactNamed(const QString& name, const QString& path = kContactsPath) {
        // Returns the first contact whose full name matches exactly, or null when none does.
        auto items = session->GetFolderFromPath(path)->Items();
        for (int i = 1; i <= items->Count(); ++i) {
            auto c = ContactView(items->Item(i));
            if (c->FullName() == name) return c;
        }
        return nullptr;
    }
    bool noWorkFolderLeft() const {
        // True only when TMPDIR holds no entry at all, hidden ones included.
        return QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // A store contact read from a vCard, as an import would make it.
    void importCard(const QByteArray& text) {
        // The card is written to a file and imported into a new item of the contacts folder, which
        // lets a test make a store contact whose card carries a UID already on the server.
        const QString file = dir.filePath(QStringLiteral("in.vcf"));
        test::writeBytes(file, text);
        auto item = contacts()->Items()->Add();
        item->Import(file, olVCard);
        item->Save();
    }

    std::optional<test::ScopedEnvironmentVariable> tmpVariable; // TMPDIR pointing into the test's folder
    QString tmp;
    test::RadicaleServer radicale;
    // The client the transfers use through services.icloud; putCards reloads it after adding
    // cards.
    TCDAddressbook book;
    QString bookUrl;
    CloudTaskInputs inputs;
    CloudServices services;
    RecordingHost host;
    QStringList logged;
};

// --- From iCloud
// ----------------------------------------------------------------------------------

TEST_F(ICloudTransferTest, OnlyTheChosenGroupsMembersArriveWholeWithTheirPictures) {
    // Under a single-byte code page, so that a character it cannot hold would
    // show.
    text::setAnsiCodePage("windows-1252");
    // Base64 output is plain ASCII, so Latin-1 decoding keeps it unchanged.
    const QString photo = QString::fromLatin1(Base64Encode(picture()));
    // Four cards are put. The member has an email, a note with characters outside windows-1252,
    // and the picture. A second card's UID is only a prefix of the member's, so membership must
    // match whole UIDs. An unlisted card, and the Friends group, which also names a UID that is
    // not in the book.
    putCards({card(QStringLiteral("member-1"), QStringLiteral("Ann Member"),
                   QStringLiteral("EMAIL;TYPE=INTERNET:ann@example.org\r\nNOTE:Grüße "
                                  "✓ Ω\r\nPHOTO;ENCODING=b;TYPE=JPEG:") +
                       photo + QStringLiteral("\r\n")),
              card(QStringLiteral("member"),
                   QStringLiteral("Only A Prefix")), // part of the member's UID
              card(QStringLiteral("outsider"), QStringLiteral("Not Listed")),
              groupCard(QStringLiteral("g1"), QStringLiteral("Friends"),
                        {QStringLiteral("member-1"), QStringLiteral("not-in-the-book")})});
    // Stops early if the test's book does not list all four cards.
    ASSERT_EQ(book.ContactCount(), 4);

    inputs.ComboBox1 = QStringLiteral("Friends");
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    // Progress runs over every card read, the group card included, while a step is counted only
    // for the one member imported.
    EXPECT_EQ(host.progressMaximum, 4); // all cards, members or not
    EXPECT_EQ(host.steps, 1);
    EXPECT_EQ(names(), QStringList{"Ann Member"});
    auto ann = contactNamed(QStringLiteral("Ann Member"));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->Email1Address(), "ann@example.org");
    EXPECT_EQ(ann->Body(), QString::fromUtf8("Grüße ✓ Ω"));
    // The picture arrives byte for byte after being stored on the server as base64.
    EXPECT_EQ(ann->Picture(), picture());
    EXPECT_EQ(host.resultText, "Task completed successfully.<p>1 contacts imported to <b>Contacts</b>."
                               "<p>Click Finish to exit the Wizard.");
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ICloudTransferTest, AllContactsBringsEveryCardGroupCardsIncluded) {
    putCards({card(QStringLiteral("a"), QStringLiteral("Ann")),
              card(QStringLiteral("b"), QStringLiteral("Bob")),
              groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {QStringLiteral("a")})});
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    // With no group chosen, the group card is imported like any other card, so three contacts
    // arrive, one named after the group.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(names(), (QStringList{"Ann", "Bob", "Friends"}));
}

TEST_F(ICloudTransferTest, DuplicatesAreHandledAsTheImportDoes) {
    putCards(
        {card(QStringLiteral("a"), QStringLiteral("Ann")), card(QStringLiteral("b"), QStringLiteral("Bob"))});
    // A store contact ANN already exists. The expected names show Ann's card was taken as its
    // duplicate despite the different letter case, and in Keep mode the store's ANN stays.
    addContact(QStringLiteral("ANN"));
    inputs.ImportOptions = DuplicatesMode::Keep;
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    EXPECT_EQ(r.count, 2); // the deleted duplicate counts, as in the import
    EXPECT_EQ(names(), (QStringList{"ANN", "Bob"}));
}

TEST_F(ICloudTransferTest, ACancelStopsAtTheNextContact) {
    putCards({card(QStringLiteral("a"), QStringLiteral("Ann")),
              card(QStringLiteral("b"), QStringLiteral("Bob")),
              card(QStringLiteral("c"), QStringLiteral("Cid"))});
    // With cancelAt 2, the test expects the run to stop before the second of three cards, keep the
    // one already imported, and still report success with its count.
    host.cancelAt = 2;
    const CloudTaskResult r = TransferFromCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(names().size(), 1);
    EXPECT_TRUE(host.resultText.startsWith("Task completed successfully.<p>1 contacts imported"));
}

// --- To iCloud
// ------------------------------------------------------------------------------------

TEST_F(ICloudTransferTest, NewCardsAreStoredAndTheChosenGroupListsThem) {
    // The server already holds member-1 and a Friends group listing it; the export must add to
    // that list without dropping it.
    putCards({card(QStringLiteral("member-1"), QStringLiteral("Ann Member")),
              groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {QStringLiteral("member-1")})});
    text::setAnsiCodePage("windows-1252");
    auto ada = addContact(QStringLiteral("Ada King"));
    ada->SetFirstName(QStringLiteral("Ada"));
    ada->SetLastName(QStringLiteral("King"));
    ada->SetEmail1Address(QStringLiteral("ada@example.org"));
    ada->SetBody(QString::fromUtf8("Grüße ✓ Ω"));
    // The picture is added through a file under the test's folder before the contact is saved with
    // its fields.
    AddPictureBytes(*ada, picture(), dir.path());
    ada->Save();
    // Besides Ada: a contact with no name, a distribution list, and an item of a custom contact
    // class, to show which kinds of item become cards.
    addContact(QString()); // nothing to name it by
    addContact(QStringLiteral("Team list"), QStringLiteral("IPM.DistList"));
    addContact(QStringLiteral("Special"), QStringLiteral("IPM.Contact.Special"));

    inputs.ComboBox1 = QStringLiteral("Friends");
    inputs.GroupIndex = 1;
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 4); // the distribution list is counted, not sent
    // One step per store item, the list included.
    EXPECT_EQ(host.steps, 4);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_EQ(host.resultText, "Task completed successfully.<p>4 contacts exported to <b>Friends</b>."
                               "<p>Click Finish to exit the Wizard.");
    // The 2 cards put before plus 3 new ones: Ada, the nameless contact and Special.
    EXPECT_EQ(book.ContactCount(), 5); // the new cards stay in the list

    const auto cards = serverCards();
    ASSERT_EQ(cards.size(), 5u);
    QStringList newUids;
    for (const auto& [uid, text] : cards) {
        // Every stored card has a non-blank UID and an N line, the nameless one included.
        EXPECT_FALSE(uid.trimmed().isEmpty());
        EXPECT_TRUE(text.contains(QStringLiteral("\r\nN:"))) << text.toStdString(); // even without names
        if (uid != QLatin1String("member-1") && uid != QLatin1String("g1")) newUids << uid;
    }
    // Three new UIDs; the distribution list made no card.
    ASSERT_EQ(newUids.size(), 3);
    // The stored group card is parsed, and each new UID plus the earlier member-1 must be listed
    // in it; only the UID is set on each member checked.
    TCDContact group;
    group.SetvCard(cards.at(QStringLiteral("g1")));
    for (const QString& uid : newUids + QStringList{QStringLiteral("member-1")}) {
        TCDContact member;
        member.SetUID(uid);
        EXPECT_TRUE(ContactIsInGroup(member, &group)) << uid.toStdString();
    }

    // And back into another folder: the group's members, with what they carried.
    auto back = session->CreateFolder(QStringLiteral("\\\\Personal Folders\\Back"));
    inputs.FolderEntryID = back->EntryID();
    inputs.ImportOptions = DuplicatesMode::Accept;
    // A freshly loaded client serves the import, so the cards come from the server rather than
    // from the list the export just updated.
    TCDAddressbook fresh;
    connect(fresh, bookUrl);
    fresh.LoadAllContacts();
    services.icloud = &fresh;
    const CloudTaskResult home = TransferFromCloud(inputs, host, services);
    // The group's four members come back: the three new cards and member-1. The group card itself
    // is not imported when a group is chosen.
    EXPECT_EQ(home.count, 4);
    const QString backPath = QStringLiteral("\\\\Personal Folders\\Back");
    // Sorted, the nameless contact's empty string comes first.
    EXPECT_EQ(names(backPath), (QStringList{"", "Ada King", "Ann Member", "Special"}));
    auto adaBack = contactNamed(QStringLiteral("Ada King"), backPath);
    ASSERT_TRUE(adaBack);
    EXPECT_EQ(adaBack->Email1Address(), "ada@example.org");
    EXPECT_EQ(adaBack->Body(), QString::fromUtf8("Grüße ✓ Ω"));
    EXPECT_EQ(adaBack->Picture(), picture());
    EXPECT_TRUE(noWorkFolderLeft());
}

TEST_F(ICloudTransferTest, AGroupChangedOnTheServerMeanwhileKeepsBothMembers) {
    // The group starts empty and is loaded into the test's book by putCards.
    putCards({groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {})});
    // Another device adds a member after we loaded the group.
    {
        // A separate client adds a member line to the group and stores it, so the test's book now
        // holds an older copy of the group.
        TCDAddressbook other;
        connect(other, bookUrl);
        other.LoadAllContacts();
        TCDContact* g = other.GetContact(0);
        g->NewOtherField(GroupMemberLine(QStringLiteral("from-elsewhere")));
        g->Store(false);
    }
    addContact(QStringLiteral("Ada King"));
    inputs.ComboBox1 = QStringLiteral("Friends");
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    const auto cards = serverCards();
    ASSERT_EQ(cards.size(), 2u);
    const QString group = cards.at(QStringLiteral("g1"));
    EXPECT_TRUE(group.contains(QStringLiteral("urn:uuid:from-elsewhere"))) << group.toStdString();
    // Two member lines, the one added elsewhere and Ada's, so the export's change did not replace
    // the server's newer card with the book's older copy.
    EXPECT_EQ(group.count(QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER")), 2) << group.toStdString();
}

TEST_F(ICloudTransferTest, ACardAlreadyOnTheServerIsNotOverwrittenAndTheOthersGoOn) {
    putCards({card(QStringLiteral("taken"), QStringLiteral("Original")),
              groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {})});
    const auto before = serverCards();
    // The imported card has the UID of a card already on the server but a different name, so
    // sending it as new would clash with that card.
    importCard("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:taken\r\nFN:Copy\r\nN:Copy;;;;"
               "\r\nEND:VCARD\r\n");
    addContact(QStringLiteral("Fresh"));
    inputs.ComboBox1 = QStringLiteral("Friends");
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.failures.size(), 1);
    // The failure names the contact by its full name and carries the server's reason, here HTTP
    // status 412, Precondition Failed.
    EXPECT_TRUE(r.failures[0].startsWith("\"Copy\" was not exported: ")) << r.failures[0].toStdString();
    EXPECT_TRUE(r.failures[0].contains("412")) << r.failures[0].toStdString();
    // Each failure was also sent to services.log, in the same order.
    EXPECT_EQ(logged, r.failures);
    const auto after = serverCards();
    EXPECT_EQ(after.at(QStringLiteral("taken")), before.at(QStringLiteral("taken")));
    // The cards taken, g1 and Fresh.
    EXPECT_EQ(after.size(), 3u);
    TCDContact group;
    group.SetvCard(after.at(QStringLiteral("g1")));
    // The member line belongs to Fresh; the refused card was never added to the group.
    EXPECT_EQ(group.vCard().count(QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER")),
              1);                      // only the fresh card
    // The refused card does not stay in the book's list; only taken, g1 and Fresh remain.
    EXPECT_EQ(book.ContactCount(), 3); // the refused card left the list again
}

TEST_F(ICloudTransferTest, AServerThatGoesAwayMidRunCostsOnlyTheContactsAfterIt) {
    // An empty list only loads the empty book.
    putCards({});
    for (const char* name : {"One", "Two", "Three"})
        addContact(QString::fromUtf8(name));
    // The server stops while the second contact is about to go.
    struct StoppingHost : RecordingHost {
        test::RadicaleServer* server = nullptr;
        // Counts checkpoints and stops the server at the second, just before Two is sent.
        // Returning false never asks for a cancel, so the run goes on and meets the stopped
        // server.
        bool checkpoint() override {
            if (++checkpoints == 2) server->stop();
            return false;
        }
    } stopping;
    stopping.server = &radicale;
    const CloudTaskResult r = TransferToCloud(inputs, stopping, services);
    // One was sent; Two and Three each fail with their own message, and the run still reports
    // success for the one.
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(stopping.steps, 1);
    ASSERT_EQ(r.failures.size(), 2);
    EXPECT_TRUE(r.failures[0].startsWith("\"Two\" was not exported: ")) << r.failures[0].toStdString();
    EXPECT_TRUE(stopping.resultText.startsWith("Task completed successfully.<p>1 contacts exported"));
    // Only One stays in the book's list, and the store keeps all three items.
    EXPECT_EQ(book.ContactCount(), 1);
    EXPECT_EQ(contacts()->Items()->Count(), 3); // nothing in the store changed
}

TEST_F(ICloudTransferTest, AllContactsLeavesEveryGroupCardAlone) {
    // The group lists a member x that is not in the book.
    putCards({groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {QStringLiteral("x")})});
    const auto before = serverCards();
    addContact(QStringLiteral("Ada King"));
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    // With all contacts chosen, the group card on the server is exactly what it was.
    EXPECT_EQ(serverCards().at(QStringLiteral("g1")), before.at(QStringLiteral("g1")));
    EXPECT_TRUE(host.resultText.contains(QStringLiteral("exported to <b>(all contacts)</b>")));
}

TEST_F(ICloudTransferTest, ACancelWhileExportingKeepsWhatWasSentAndItsMembership) {
    putCards({groupCard(QStringLiteral("g1"), QStringLiteral("Friends"), {})});
    for (const char* name : {"One", "Two", "Three"})
        addContact(QString::fromUtf8(name));
    host.cancelAt = 2; // before the second contact
    inputs.ComboBox1 = QStringLiteral("Friends");
    const CloudTaskResult r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    // A cancel is not reported as a failure.
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_TRUE(
        host.resultText.startsWith("Task completed successfully.<p>1 contacts exported to <b>Friends"))
        << host.resultText.toStdString();
    const auto cards = serverCards();
    ASSERT_EQ(cards.size(), 2u);
    QString sentUid;
    // The one card besides g1 is the sent one; its FN shows it was One.
    for (const auto& [uid, text] : cards)
        if (uid != QLatin1String("g1")) sentUid = uid;
    EXPECT_TRUE(cards.at(sentUid).contains(QStringLiteral("FN:One"))) << cards.at(sentUid).toStdString();
    TCDContact group, member;
    group.SetvCard(cards.at(QStringLiteral("g1")));
    member.SetUID(sentUid);
    // The first contact's membership reached the group before the cancel took effect.
    EXPECT_TRUE(ContactIsInGroup(member, &group));
    EXPECT_TRUE(noWorkFolderLeft());
}

// Two group cards of one name: both tasks take the same one, the last in the address book's order,
// and leave the other as it was.
TEST_F(ICloudTransferTest, TwoGroupsOfOneNameBothTasksTakeTheSameOne) {
    // Two groups share the name Family, each listing a different member.
    putCards({card(QStringLiteral("a"), QStringLiteral("Ann")),
              card(QStringLiteral("b"), QStringLiteral("Bob")),
              groupCard(QStringLiteral("g1"), QStringLiteral("Family"), {QStringLiteral("a")}),
              groupCard(QStringLiteral("g2"), QStringLiteral("Family"), {QStringLiteral("b")})});
    // The last of the two in the order the server listed them.
    QString chosenUid;
    // Only the group cards have UIDs starting with g here, so after the loop chosenUid is the last
    // group in the book's order, the one both tasks are expected to take.
    for (int i = 0; i < book.ContactCount(); ++i)
        if (book.GetContact(i)->UID().startsWith(u'g')) chosenUid = book.GetContact(i)->UID();
    const bool first = chosenUid == QLatin1String("g1");
    const QString otherUid = first ? QStringLiteral("g2") : QStringLiteral("g1");
    const auto before = serverCards();

    inputs.ComboBox1 = QStringLiteral("Family");
    inputs.GroupIndex = 2; // the second entry of that name in the list; the card is found by name
    CloudTaskResult r = TransferFromCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    // The import brings only the chosen group's member: Ann for g1, Bob for g2.
    EXPECT_EQ(names(), QStringList{first ? QStringLiteral("Ann") : QStringLiteral("Bob")});

    const QString outPath = QStringLiteral("\\\\Personal Folders\\Out");
    // Cid is exported from a separate folder, so only one contact goes to the same Family group.
    auto out = session->CreateFolder(outPath);
    auto cid = ContactView(out->Items()->Add());
    cid->SetFullName(QStringLiteral("Cid"));
    cid->Save();
    inputs.FolderEntryID = out->EntryID();
    r = TransferToCloud(inputs, host, services);
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    const auto after = serverCards();
    // The cards a, b, g1, g2 and Cid.
    ASSERT_EQ(after.size(), 5u);
    // The other Family card is untouched, and the chosen one now lists its old member and Cid.
    EXPECT_EQ(after.at(otherUid), before.at(otherUid));
    EXPECT_EQ(after.at(chosenUid).count(QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER")), 2)
        << after.at(chosenUid).toStdString();
}

} // namespace
} // namespace mrby
