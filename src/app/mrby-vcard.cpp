// mrby-vcard: reads the cards of a vCard file with the contact model.
//
//   mrby-vcard dump FILE    prints a JSON array with the model values of every card
//   mrby-vcard regen FILE   writes every card as the model generates it again
//
// The file is read as a stream, card by card, so memory stays that of the largest card (see
// carddav/vcard/VCardFile.h for how its bytes become text).

#include "carddav/vcard/Contact.h"
#include "carddav/vcard/VCardFile.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace mrby;
using namespace Qt::StringLiterals;

namespace {

void printError(const QString& message) {
    // Unlike mrby-store, this tool writes its error text to standard error as UTF-8.
    QByteArray bytes = text::toUtf8(u"mrby-vcard: "_s + message + u'\n');
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

QJsonValue dateValue(TDateTime value) {
    // Zero means no date, and so does a value that FromTDateTime cannot turn into a valid
    // QDateTime. Both give JSON null.
    if (value == 0) return QJsonValue::Null;
    const QDateTime dt = FromTDateTime(value);
    if (!dt.isValid()) return QJsonValue::Null;
    // A time of exactly midnight prints as a bare date, such as 2001-02-03. Any other time keeps
    // its seconds and has no zone. A value at 00:00 therefore cannot be told apart from a
    // date-only value.
    if (dt.time() == QTime(0, 0)) return dt.date().toString(Qt::ISODate);
    return dt.toString(u"yyyy-MM-ddTHH:mm:ss"_s);
}

// Each enum value i is looked up at table[i], so the table must list its texts in enum order with
// N entries. Kinds come out in enum order, not in the order the card gave them.
template <class E, std::size_t N>
QJsonArray kindsValue(TVCardSet<E> set, const std::array<QLatin1StringView, N>& table) {
    QJsonArray a;
    for (std::size_t i = 0; i < N; ++i)
        if (set.Contains(E(i))) a.append(QString(table[i]));
    return a;
}

QJsonArray stringList(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QJsonArray stringList(const TVCStringList& list) {
    return QJsonArray::fromStringList(list.Items());
}

QJsonObject fieldValue(const TVCardField& f) {
    return QJsonObject{{u"FieldPrefix"_s, f.FieldPrefix},
                       {u"FieldName"_s, f.FieldName},
                       {u"Attributes"_s, stringList(f.Attributes)},
                       {u"Values"_s, stringList(f.Values)},
                       {u"QuotedPrintable"_s, f.QuotedPrintable}};
}

QJsonValue objectValue(const TVCardEmbeddedObject* o) {
    // A card without this object gives null rather than an empty object.
    if (!o) return QJsonValue::Null;
    return QJsonObject{{u"ObjectType"_s, o->ObjectType},
                       {u"ObjectURL"_s, o->ObjectURL},
                       {u"Encoding"_s, o->Encoding},
                       {u"Size"_s, qint64(o->HeldData().size())}}; // a link is not fetched
}

// What every typed item keeps beyond its kinds.
template <class T> void addKept(QJsonObject& o, const T& item) {
    // These are the values a typed item keeps beyond its known kinds: types and parameters it did
    // not map, plus its prefix.
    o.insert(u"OtherTypes"_s, stringList(item.OtherTypes));
    o.insert(u"Parameters"_s, stringList(item.Parameters));
    o.insert(u"NoTypeParameter"_s, item.NoTypeParameter);
    o.insert(u"FieldPrefix"_s, item.FieldPrefix);
}

// The model's text values, by the names the dump gives them.
using TextValue = const QString& (TCDContact::*)() const;
// Each entry pairs a JSON key with a getter returning const QString&. QJsonObject sorts its keys,
// so this order does not show in the output.
const std::pair<QStringView, TextValue> kTextValues[] = {
    {u"UID", &TCDContact::UID},
    {u"FormattedName", &TCDContact::FormattedName},
    {u"FirstName", &TCDContact::FirstName},
    {u"LastName", &TCDContact::LastName},
    {u"OtherNames", &TCDContact::OtherNames},
    {u"Prefix", &TCDContact::Prefix},
    {u"Suffix", &TCDContact::Suffix},
    {u"NickNames", &TCDContact::NickNames},
    {u"SortString", &TCDContact::SortString},
    {u"Notes", &TCDContact::Notes},
    {u"Categories", &TCDContact::Categories},
    {u"EMailProgram", &TCDContact::EMailProgram},
    {u"Classification", &TCDContact::Classification},
    {u"ProductID", &TCDContact::ProductID},
    {u"VCardVersion", &TCDContact::VCardVersion},
    {u"Organization", &TCDContact::Organization},
    {u"Divisions", &TCDContact::Divisions},
    {u"Title", &TCDContact::Title},
    {u"Role", &TCDContact::Role},
    {u"TimeZoneStr", &TCDContact::TimeZoneStr},
    {u"Latitude", &TCDContact::Latitude},
    {u"Longitude", &TCDContact::Longitude},
};

QJsonObject dumpContact(const TCDContact& c, const QString* error) {
    QJsonObject o;
    // The error is added only when given. The object still lists whatever values the contact holds
    // after the failed parse.
    if (error) o.insert(u"error"_s, *error);
    for (const auto& [name, value] : kTextValues)
        o.insert(name, (c.*value)());
    o.insert(u"BirthDay"_s, dateValue(c.BirthDay()));
    o.insert(u"LastRevised"_s, dateValue(c.LastRevised()));
    o.insert(u"Photo"_s, objectValue(c.Photo()));
    o.insert(u"Logo"_s, objectValue(c.Logo()));
    o.insert(u"Sound"_s, objectValue(c.Sound()));
    o.insert(u"Key"_s, objectValue(c.Key()));

    // c.Get*(i) for i below count, each made into an object.
    const auto items = [](qsizetype count, auto get, auto make) {
        QJsonArray list;
        // get returns a pointer that is dereferenced for make, so every index below count must
        // yield an item.
        for (qsizetype i = 0; i < count; ++i)
            list.append(make(*get(i)));
        return list;
    };
    // The same for the typed items, with what every one of them keeps beyond its kinds.
    const auto typedItems = [&items](qsizetype count, auto get, auto make) {
        // This wraps make so every object also gets the kept values. OtherFields and Fields call
        // items directly, since their TVCardField entries carry none.
        return items(count, get, [&make](const auto& item) {
            QJsonObject o = make(item);
            addKept(o, item);
            return o;
        });
    };

    o.insert(u"Addresses"_s,
             typedItems(
                 c.AddressesCount(), [&](qsizetype i) { return c.GetAddress(i); },
                 [](const TVCardAddress& a) {
                     return QJsonObject{{u"AddressAttributes"_s,
                                         kindsValue(a.AddressAttributes, VCardAddressAttributeTexts)},
                                        {u"POBox"_s, a.POBox},
                                        {u"ExtendedAddress"_s, a.ExtendedAddress},
                                        {u"StreetAddress"_s, a.StreetAddress},
                                        {u"City"_s, a.City},
                                        {u"Region"_s, a.Region},
                                        {u"PostalCode"_s, a.PostalCode},
                                        {u"Country"_s, a.Country}};
                 }));
    o.insert(u"AddressLabels"_s,
             typedItems(
                 c.AddressLabelsCount(), [&](qsizetype i) { return c.GetAddressLabel(i); },
                 [](const TVCardAddressLabel& l) {
                     return QJsonObject{{u"AddressAttributes"_s,
                                         kindsValue(l.AddressAttributes, VCardAddressAttributeTexts)},
                                        {u"MailingLabel"_s, l.MailingLabel}};
                 }));
    o.insert(u"PhoneNumbers"_s,
             typedItems(
                 c.PhoneNumbersCount(), [&](qsizetype i) { return c.GetPhoneNumber(i); },
                 [](const TVCardPhoneNumber& p) {
                     return QJsonObject{
                         {u"PhoneAttributes"_s, kindsValue(p.PhoneAttributes, VCardPhoneAttributeTexts)},
                         {u"Number"_s, p.Number}};
                 }));
    o.insert(u"EMailAddresses"_s,
             typedItems(
                 c.EMailAddressesCount(), [&](qsizetype i) { return c.GetEMailAddress(i); },
                 [](const TVCardEMailAddress& e) {
                     return QJsonObject{{u"EMailTypes"_s, kindsValue(e.EMailTypes, VCardEMailTypeTexts)},
                                        {u"Preferred"_s, e.Preferred},
                                        {u"Address"_s, e.Address}};
                 }));
    o.insert(u"URLs"_s, typedItems(
                            c.URLsCount(), [&](qsizetype i) { return c.GetURL(i); },
                            [](const TVCardURL& u) {
                                // URLType indexes the table directly, with no none case, unlike
                                // IMType below.
                                return QJsonObject{{u"URLType"_s, QString(VCardURLTypeTexts[u.URLType])},
                                                   {u"Preferred"_s, u.Preferred},
                                                   {u"URL"_s, u.URL}};
                            }));
    o.insert(u"IMs"_s,
             typedItems(
                 c.IMsCount(), [&](qsizetype i) { return c.GetIM(i); },
                 [](const TVCardIM& im) {
                     // imtNone and imstNone become JSON null instead of a lookup in their tables.
                     return QJsonObject{{u"IMType"_s, im.IMType == imtNone
                                                          ? QJsonValue()
                                                          : QJsonValue(QString(VCardIMTypeTexts[im.IMType]))},
                                        {u"Preferred"_s, im.Preferred},
                                        {u"Value"_s, im.Value},
                                        {u"Protocol"_s, im.Protocol},
                                        {u"OCIMServiceType"_s,
                                         im.OCIMServiceType == imstNone
                                             ? QJsonValue()
                                             : QJsonValue(QString(VCardIMServiceTexts[im.OCIMServiceType]))}};
                 }));
    o.insert(u"OtherFields"_s,
             items(
                 c.OtherFieldsCount(), [&](qsizetype i) { return c.GetOtherField(i); }, fieldValue));
    o.insert(u"Fields"_s,
             items(
                 c.VCardFieldsCount(), [&](qsizetype i) { return c.GetVCardField(i); }, fieldValue));
    return o;
}

// --- Commands -------------------------------------------------------------------------------------

class Output {
public:
    // Constructed once per run, before anything is written to standard output.
    Output() {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY); // the cards' CR LF must not become CR CR LF
#endif
        // A 64 KiB full buffer is set here, because setvbuf must come before any other operation
        // on the stream.
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    // Converted piece by piece, so a card with a huge value needs no second copy of it in UTF-8.
    void Write(QStringView text) {
        // Each piece is at most 1 MiB of UTF-16 code units.
        constexpr qsizetype piece = 1 << 20;
        while (!text.isEmpty()) {
            qsizetype n = std::min(piece, text.size());
            // A piece never ends between the two halves of a surrogate pair. If index 1048575
            // holds a high surrogate and more text follows, n becomes 1048577, so the pair is
            // converted together.
            if (n < text.size() && text[n - 1].isHighSurrogate()) ++n;
            const QByteArray bytes = text::toUtf8(text.first(n));
            Write(QByteArrayView(bytes));
            text = text.sliced(n);
        }
    }
    void Write(QByteArrayView bytes) {
        if (std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size()))
            throw FileError(u"cannot write to standard output"_s);
    }
    void Finish() {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw FileError(u"cannot write to standard output"_s);
    }
};

int run(const QString& command, const QString& path) {
    // A folder is rejected with its own message before opening is tried.
    if (QFileInfo(path).isDir()) throw FileError(u"cannot read %1: it is a folder"_s.arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"cannot read %1: %2"_s.arg(path, file.errorString()));

    // contact is reused for every card. bytes is only a view, so each card is handled before the
    // next call to Next.
    VCardFileReader reader(file);
    Output out;
    TCDContact contact;
    QByteArrayView bytes;

    if (command == u"regen") {
        while (reader.Next(bytes)) {
            try {
                // KnownUtf8 tells VCardBytesToText whether this card's bytes are already known to
                // be UTF-8.
                contact.SetvCard(VCardBytesToText(bytes, reader.KnownUtf8()));
                out.Write(contact.vCard());
            } catch (const Error& e) {
                // The card is passed on as it came rather than lost.
                printError(u"a card could not be regenerated and is written unchanged: "_s + e.message());
                // The card's original bytes are written unchanged, so regen keeps every card in
                // order even when one fails.
                out.Write(QByteArrayView(bytes));
            }
        }
    } else {
        // One card at a time: the array is written as it goes, so memory stays that of one card.
        out.Write(u"["_s);
        bool first = true;
        while (reader.Next(bytes)) {
            QJsonObject card;
            try {
                contact.SetvCard(VCardBytesToText(bytes, reader.KnownUtf8()));
                card = dumpContact(contact, nullptr);
            } catch (const Error& e) {
                // Even a card that fails to parse still gets an object, so the array holds one
                // entry per card read.
                card = dumpContact(contact, &e.message());
            }
            // Indented toJson ends the object with a line break, which chop removes.
            QByteArray json = QJsonDocument(card).toJson(QJsonDocument::Indented);
            json.chop(1); // the line break after the object; the separator below brings its own
            // For example, two cards give "[\n{...},\n{...}\n]\n", and no cards give "[]\n".
            out.Write(QByteArrayView(first ? "\n" : ",\n"));
            out.Write(QByteArrayView(json));
            first = false;
        }
        out.Write(first ? u"]\n"_s : u"\n]\n"_s);
    }
    out.Finish();
    // Skipped lines are only reported, after all output is flushed; the exit status stays 0.
    if (reader.SkippedLines() > 0)
        printError(u"%1 line(s) outside BEGIN:VCARD and END:VCARD were skipped"_s.arg(reader.SkippedLines()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: mrby-vcard dump FILE    print the cards of FILE as a JSON array\n"
                        "       mrby-vcard regen FILE   write the cards of FILE as generated again\n";
    // Exactly a command and a file are required; anything else prints the usage and returns 2.
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The command is decoded as local 8-bit text, and the path with the file system's encoding
    // through QFile::decodeName.
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString path = QFile::decodeName(argv[2]);
    if (command != u"dump" && command != u"regen") {
        printError(u"unknown command \"%1\""_s.arg(command));
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        return run(command, path);
    } catch (const Error& e) {
        printError(e.message());
        return 1;
    } catch (const std::exception& e) {
        printError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
