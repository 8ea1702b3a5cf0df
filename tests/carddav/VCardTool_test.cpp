// mrby-vcard run as a process, on files written into a temporary folder.

#include "ToolRunner.h"
#include "VCardTestSupport.h"

#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace mrby;
using vcardtest::Card;

namespace {

using mrby::test::ToolRun;

// Runs mrby-vcard as its own process; ToolRun holds the exit code and what the tool wrote to
// standard output and error.
ToolRun runTool(const QStringList& args) {
    return mrby::test::runTool(mrby::test::Tool::MrbyVCard, args);
}

// Each test gets a fresh temporary folder; SetUp stops the test if it could not be made.
class VCardTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Returns the path even when opening failed, so the tool then reports a missing file instead
    // of the test stopping here.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Expects exit code 0 and a JSON array on standard output; a parse failure shows the first
    // 2000 bytes of that output, and anything not an array comes back as an empty array.
    QJsonArray dump(const QString& path) {
        ToolRun r = runTool({QStringLiteral("dump"), path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                         << r.out.left(2000).toStdString();
        EXPECT_TRUE(doc.isArray());
        return doc.array();
    }

    QTemporaryDir dir;
};

// Two full cards with a stray line between them, then a third card with bare LF breaks and no
// END:VCARD.
const QString kCards =
    Card({"BEGIN:VCARD", "VERSION:3.0", "N:Doe;John;Paul Peter;;", "FN:John Doe", "BDAY:1980-05-03",
          "REV:2024-05-03T10:11:12Z", "item1.TEL;type=CELL;type=VOICE:555", "item1.X-ABLabel:mobile",
          "EMAIL;type=INTERNET;type=pref:j@x", "IMPP;X-SERVICE-TYPE=skype:skype:jd", "IMPP:raw",
          "PHOTO;ENCODING=b;TYPE=JPEG:SGVsbG8=", "LOGO;VALUE=uri:https://l/x.png",
          "NOTE:a\\;b \"quoted\" \\\\", "END:VCARD"}) +
    QStringLiteral("stray text between cards\r\n") +
    Card({"BEGIN:VCARD", "VERSION:3.0", "FN:M\u00fcller", "BDAY:--0503", "END:VCARD"}) +
    QStringLiteral("BEGIN:VCARD\nFN:last without end\n");

} // namespace

TEST_F(VCardTool, DumpGivesOneObjectPerCard) {
    const QJsonArray cards = dump(write("cards.vcf", text::toUtf8(kCards)));
    ASSERT_EQ(cards.size(), 3);
    const QJsonObject a = cards[0].toObject();
    EXPECT_EQ(a["FormattedName"].toString(), "John Doe");
    // The blank-separated third N component comes back joined by commas.
    EXPECT_EQ(a["OtherNames"].toString(), "Paul,Peter");
    EXPECT_EQ(a["Notes"].toString(), "a;b \"quoted\" \\");
    EXPECT_EQ(a["BirthDay"].toString(), "1980-05-03");
    EXPECT_EQ(a["LastRevised"].toString(), "2024-05-03T10:11:12");
    EXPECT_TRUE(a["UID"].isString());
    const QJsonObject phone = a["PhoneNumbers"].toArray()[0].toObject();
    // CELL and VOICE come out in the model's order, not the line's.
    EXPECT_EQ(phone["PhoneAttributes"].toArray(), (QJsonArray{"VOICE", "CELL"}));
    EXPECT_EQ(phone["FieldPrefix"].toString(), "item1");
    const QJsonObject mail = a["EMailAddresses"].toArray()[0].toObject();
    // type=pref sets Preferred and is not listed among the types.
    EXPECT_EQ(mail["EMailTypes"].toArray(), QJsonArray{"INTERNET"});
    EXPECT_TRUE(mail["Preferred"].toBool());
    const QJsonArray ims = a["IMs"].toArray();
    // X-SERVICE-TYPE fills OCIMServiceType and leaves IMType null; the bare IMPP has no service
    // type.
    EXPECT_EQ(ims[0].toObject()["OCIMServiceType"].toString(), "skype");
    EXPECT_TRUE(ims[0].toObject()["IMType"].isNull());
    EXPECT_TRUE(ims[1].toObject()["OCIMServiceType"].isNull());
    // Size is the decoded length: "SGVsbG8=" is five bytes.
    EXPECT_EQ(a["Photo"].toObject()["Size"].toInt(), 5);
    EXPECT_EQ(a["Photo"].toObject()["ObjectType"].toString(), "JPEG");
    EXPECT_EQ(a["Logo"].toObject()["ObjectURL"].toString(), "https://l/x.png");
    EXPECT_EQ(a["Logo"].toObject()["Size"].toInt(), 0) << "a link is not fetched";
    EXPECT_TRUE(a["Sound"].isNull());
    const QJsonObject other = a["OtherFields"].toArray()[0].toObject();
    EXPECT_EQ(other["FieldName"].toString(), "X-ABLABEL");
    EXPECT_EQ(other["Values"].toArray(), QJsonArray{"mobile"});
    EXPECT_FALSE(other["QuotedPrintable"].toBool());
    // Fields starts with BEGIN, so it lists the card's raw lines from the first one.
    EXPECT_EQ(a["Fields"].toArray()[0].toObject()["FieldName"].toString(), "BEGIN");
    // The keys must be present even where the card has no such property, so every dumped card has
    // the same shape.
    for (const char* key :
         {"UID",          "FirstName",  "LastName",     "Prefix",         "Suffix",      "NickNames",
          "SortString",   "Categories", "EMailProgram", "Classification", "ProductID",   "VCardVersion",
          "Organization", "Divisions",  "Title",        "Role",           "TimeZoneStr", "Latitude",
          "Longitude",    "Key",        "Addresses",    "AddressLabels",  "URLs"})
        EXPECT_TRUE(a.contains(key)) << key;
    EXPECT_FALSE(a.contains("error"));

    const QJsonObject b = cards[1].toObject();
    EXPECT_EQ(b["FormattedName"].toString(), QString::fromUtf8("M\u00fcller"));
    EXPECT_TRUE(b["BirthDay"].isNull()) << "an unreadable birthday is no date";
    // The third card is read despite its LF breaks and missing END:VCARD.
    EXPECT_EQ(cards[2].toObject()["FormattedName"].toString(), "last without end");
}

TEST_F(VCardTool, RegenWritesEachCardAsTheModelDoes) {
    const QString path = write("cards.vcf", text::toUtf8(kCards));
    ToolRun r = runTool({QStringLiteral("regen"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("1 line(s) outside BEGIN:VCARD and END:VCARD were skipped"))
        << r.err.toStdString();

    // The same as the model gives for each card on its own.
    QString expected;
    // Cuts kCards into the three cards the tool sees: the stray line separates the first two, and
    // the third starts at its own BEGIN.
    const QStringList pieces = kCards.split(QStringLiteral("stray text between cards\r\n"));
    const qsizetype third = pieces[1].indexOf(u"BEGIN:VCARD\nFN:last");
    for (const QString& card : {pieces[0], pieces[1].left(third), pieces[1].mid(third)}) {
        TCDContact c;
        c.SetvCard(card);
        expected += c.vCard();
    }
    EXPECT_EQ(vcardtest::FirstDifference(expected, text::fromUtf8(r.out)), std::string());
    // The birthday that dumps as null is still written back unchanged.
    EXPECT_TRUE(r.out.contains("BDAY:--0503\r\n"));
}

TEST_F(VCardTool, ReadsByteOrderMarksAndNonUtf8Text) {
    const QString card = Card({"BEGIN:VCARD", "FN:Ren\u00e9e \U0001F600", "END:VCARD"});
    // UTF-16 in both byte orders behind their byte order marks; two cards make the reader find one
    // after the first, and the emoji needs a surrogate pair.
    for (bool bigEndian : {false, true}) {
        QByteArray bytes = text::bomBytes(bigEndian ? text::Bom::Utf16BE : text::Bom::Utf16LE) +
                           text::toUtf16(card + card, bigEndian);
        const QJsonArray cards = dump(write("utf16.vcf", bytes));
        ASSERT_EQ(cards.size(), 2);
        EXPECT_EQ(cards[1].toObject()["FormattedName"].toString(),
                  QString::fromUtf8("Ren\u00e9e \U0001F600"));
    }
    QJsonArray cards = dump(write("bom8.vcf", text::bomBytes(text::Bom::Utf8) + text::toUtf8(card)));
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].toObject()["FormattedName"].toString(), QString::fromUtf8("Ren\u00e9e \U0001F600"));

    // A card that is not UTF-8 is read the way files of unknown origin are.
    cards = dump(write("latin.vcf", QByteArray("BEGIN:VCARD\r\nFN:Ren\xE9"
                                               "e\r\nEND:VCARD\r\n")));
    ASSERT_EQ(cards.size(), 1);
    // 0xE9 before "e" is not valid UTF-8, so the name must equal what text::decodeDefault makes of
    // the same bytes; the literal is split so "e" is not read into the hex escape.
    EXPECT_EQ(cards[0].toObject()["FormattedName"].toString(), text::decodeDefault("Ren\xE9"
                                                                                   "e"));
}

TEST_F(VCardTool, HostileBytesGiveValidJson) {
    QByteArray bytes = "BEGIN:VCARD\r\nNOTE:";
    // Every byte value except CR and LF, so the NOTE stays one line.
    for (int i = 0; i < 256; ++i)
        if (i != '\r' && i != '\n') bytes += char(i);
    // A property name with control bytes, a quote and a backslash, all of which JSON must escape.
    bytes += "\r\nX-\x01\x7F\"\\:v\r\nEND:VCARD\r\n";
    const QJsonArray cards = dump(write("junk.vcf", bytes));
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].toObject()["OtherFields"].toArray().size(), 1);
    // An empty file dumps as an empty array with exit code 0.
    const QJsonArray empty = dump(write("empty.vcf", QByteArray()));
    EXPECT_TRUE(empty.isEmpty());
}

TEST_F(VCardTool, BadUseIsReportedOnStandardError) {
    ToolRun r = runTool({QStringLiteral("dump"), dir.filePath("missing.vcf")});
    // A missing file gives a non-zero exit, its name on standard error and nothing on standard
    // output.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("missing.vcf")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    r = runTool({QStringLiteral("regen"), dir.path()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("folder")) << r.err.toStdString();

    r = runTool({QStringLiteral("print"), write("a.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n")});
    // Exit code 2 for an unknown command and, below, for a missing path, each with the usage text.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("unknown command \"print\"")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("usage")) << r.err.toStdString();

    r = runTool({QStringLiteral("dump")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("usage"));
}
