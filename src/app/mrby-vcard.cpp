// mrby-vcard: reads the cards of a vCard file with the contact model.
//
//   mrby-vcard dump FILE    prints a JSON array with the model values of every card
//   mrby-vcard regen FILE   writes every card as the model generates it again
//
// The file is read as a stream, card by card, so memory stays that of the largest card. Its bytes
// become text by the byte-order mark (UTF-8, UTF-16 LE or BE) when it has one; otherwise each card is
// read as UTF-8, or, when it is not valid UTF-8, as the default text of files of unknown origin.

#include "carddav/vcard/Contact.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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
    QByteArray bytes = text::toUtf8(u"mrby-vcard: "_s + message + u'\n');
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

// Cuts the input into cards at BEGIN:VCARD and END:VCARD lines (a card inside a card stays in it).
class CardReader {
public:
    explicit CardReader(QFile& file) : FFile(file) {}

    // The bytes of the next card, from its BEGIN line to its END line, as they stand in the input
    // (UTF-16 input turned into UTF-8); false at the end of the input. The view stays valid until the
    // next call.
    bool Next(QByteArrayView& card) {
        int depth = 0;
        FCardStart = -1;
        qsizetype start = 0, end = 0;
        while (NextLine(start, end)) {
            QByteArrayView t = trimmed(QByteArrayView(FBuffer).sliced(start, end - start));
            if (isMarker(t, "BEGIN:VCARD")) {
                if (depth++ == 0) FCardStart = start;
            } else if (depth == 0) {
                if (!t.isEmpty()) ++FSkippedLines;
                continue;
            }
            if (isMarker(t, "END:VCARD") && --depth == 0) {
                card = QByteArrayView(FBuffer).sliced(FCardStart, end - FCardStart);
                return true;
            }
        }
        if (depth == 0) return false;
        card = QByteArrayView(FBuffer).sliced(FCardStart); // a last card without END is read all the same
        return true;
    }

    // Whether the text of a card is known to be UTF-8 (a byte-order mark said so).
    bool KnownUtf8() const { return FBom != text::Bom::None; }
    qsizetype SkippedLines() const { return FSkippedLines; }

private:
    static QByteArrayView trimmed(QByteArrayView s) {
        qsizetype b = 0, e = s.size();
        while (b < e && uchar(s[b]) <= 32)
            ++b;
        while (e > b && uchar(s[e - 1]) <= 32)
            --e;
        return s.sliced(b, e - b);
    }
    static bool isMarker(QByteArrayView t, const char* marker) {
        return t.size() == qsizetype(std::strlen(marker)) && t.compare(marker, Qt::CaseInsensitive) == 0;
    }

    // Reads more input; false at its end. UTF-16 input is turned into UTF-8 on the way.
    bool Fill() {
        if (FEnd) return false;
        QByteArray chunk = FFile.read(1 << 20);
        if (chunk.isEmpty() && FFile.error() != QFileDevice::NoError)
            throw FileError(u"cannot read %1: %2"_s.arg(FFile.fileName(), FFile.errorString()));
        if (!FStarted) {
            FStarted = true;
            // A mark may be cut by a tiny first read; read until three bytes or the end are seen.
            while (chunk.size() < 3) {
                QByteArray more = FFile.read(3 - chunk.size());
                if (more.isEmpty()) break;
                chunk += more;
            }
            FBom = text::detectBom(chunk);
            chunk.remove(0, text::bomLength(FBom));
            if (FBom == text::Bom::Utf16LE || FBom == text::Bom::Utf16BE)
                FDecoder.emplace(text::encodingOfBom(FBom));
        }
        if (chunk.isEmpty()) {
            FEnd = true;
            if (FDecoder) {
                FBuffer += text::toUtf8(FDecoder->finish());
                return true;
            }
            return false;
        }
        if (FDecoder)
            FBuffer += text::toUtf8(FDecoder->decode(chunk));
        else
            FBuffer += chunk;
        return true;
    }

    // The next line as offsets into FBuffer (without its line break); false at the end of the input.
    bool NextLine(qsizetype& start, qsizetype& end) {
        for (;;) {
            const char* base = FBuffer.constData();
            const qsizetype n = FBuffer.size();
            qsizetype i = n;
            if (FScan < n) {
                const void* lf = std::memchr(base + FScan, '\n', std::size_t(n - FScan));
                if (lf) i = static_cast<const char*>(lf) - base;
                // A CR may end the line before the LF (or on its own): look for one only up to there.
                const void* cr = std::memchr(base + FScan, '\r', std::size_t(i - FScan));
                if (cr) i = static_cast<const char*>(cr) - base;
            }
            if (i < n) {
                start = FPos;
                end = i;
                // A CR at the end of the buffer is a line end on its own; a LF that follows it then
                // ends an empty line, which nobody minds.
                FPos = i + 1;
                if (base[i] == '\r' && FPos < n && base[FPos] == '\n') ++FPos;
                FScan = FPos;
                return true;
            }
            FScan = n;
            // Drop what is read and not part of the current card; the part of a line seen so far is
            // not scanned again.
            const qsizetype keep = FCardStart >= 0 ? std::min(FCardStart, FPos) : FPos;
            if (keep > 0) {
                FBuffer.remove(0, keep);
                FPos -= keep;
                FScan -= keep;
                if (FCardStart >= 0) FCardStart -= keep;
            }
            if (!Fill()) {
                if (FPos >= FBuffer.size()) return false;
                start = FPos; // a last line without a line break
                end = FBuffer.size();
                FPos = FScan = end;
                return true;
            }
        }
    }

    QFile& FFile;
    QByteArray FBuffer;
    qsizetype FPos = 0, FScan = 0;
    qsizetype FCardStart = -1; // where the card being read starts in FBuffer, or -1
    bool FStarted = false, FEnd = false;
    text::Bom FBom = text::Bom::None;
    std::optional<text::Decoder> FDecoder;
    qsizetype FSkippedLines = 0;
};

// --- JSON -----------------------------------------------------------------------------------------

class Json {
public:
    explicit Json(QString& out) : FOut(out) {}

    void BeginObject() { Open(u'{'); }
    void EndObject() { Close(u'}'); }
    void BeginArray() { Open(u'['); }
    void EndArray() { Close(u']'); }
    void Key(QStringView key) {
        Separate();
        String(key);
        FOut += u": "_s;
        FAfterKey = true;
    }
    void Value(QStringView s) {
        Separate();
        String(s);
    }
    void Value(bool b) {
        Separate();
        FOut += b ? u"true"_s : u"false"_s;
    }
    void Value(qint64 n) {
        Separate();
        FOut += QString::number(n);
    }
    void Null() {
        Separate();
        FOut += u"null"_s;
    }

private:
    void Open(QChar c) {
        Separate();
        FOut += c;
        FFirst.push_back(true);
    }
    void Close(QChar c) {
        bool empty = FFirst.back();
        FFirst.pop_back();
        if (!empty) Indent();
        FOut += c;
    }
    void Separate() {
        if (FAfterKey) {
            FAfterKey = false;
            return;
        }
        if (FFirst.empty()) return;
        if (!FFirst.back()) FOut += u',';
        FFirst.back() = false;
        Indent();
    }
    void Indent() {
        FOut += u'\n';
        FOut += QString(2 * FFirst.size(), u' ');
    }
    // Valid JSON for any text: quotes, backslashes and control characters escaped, and a lone
    // surrogate written as an escape so the UTF-8 form stays exact.
    void String(QStringView s) {
        static const char hex[] = "0123456789abcdef";
        FOut += u'"';
        for (qsizetype i = 0; i < s.size(); ++i) {
            char16_t c = s[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
                FOut += s[i];
                FOut += s[++i];
                continue;
            }
            switch (c) {
            case u'"':
                FOut += u"\\\""_s;
                break;
            case u'\\':
                FOut += u"\\\\"_s;
                break;
            case u'\n':
                FOut += u"\\n"_s;
                break;
            case u'\r':
                FOut += u"\\r"_s;
                break;
            case u'\t':
                FOut += u"\\t"_s;
                break;
            default:
                if (c < 0x20 || QChar::isSurrogate(c)) {
                    FOut += u"\\u"_s;
                    for (int shift = 12; shift >= 0; shift -= 4)
                        FOut += QChar(hex[(c >> shift) & 0xF]);
                } else {
                    FOut += QChar(c);
                }
            }
        }
        FOut += u'"';
    }

    QString& FOut;
    std::vector<bool> FFirst; // per open level: nothing written in it yet
    bool FAfterKey = false;
};

void dateValue(Json& j, TDateTime value) {
    if (value == 0) {
        j.Null();
        return;
    }
    QDateTime dt = FromTDateTime(value);
    if (!dt.isValid()) {
        j.Null();
        return;
    }
    if (dt.time() == QTime(0, 0))
        j.Value(dt.date().toString(Qt::ISODate));
    else
        j.Value(dt.toString(u"yyyy-MM-ddTHH:mm:ss"_s));
}

template <class E, std::size_t N>
void kindsValue(Json& j, TVCardSet<E> set, const std::array<QLatin1StringView, N>& table) {
    j.BeginArray();
    for (std::size_t i = 0; i < N; ++i)
        if (set.Contains(E(i))) j.Value(QString(table[i]));
    j.EndArray();
}

void stringList(Json& j, const TVCStringList& list) {
    j.BeginArray();
    for (const QString& s : list)
        j.Value(s);
    j.EndArray();
}

void fieldValue(Json& j, const TVCardField& f) {
    j.BeginObject();
    j.Key(u"FieldPrefix");
    j.Value(f.FieldPrefix);
    j.Key(u"FieldName");
    j.Value(f.FieldName);
    j.Key(u"Attributes");
    stringList(j, f.Attributes);
    j.Key(u"Values");
    stringList(j, f.Values);
    j.Key(u"QuotedPrintable");
    j.Value(f.QuotedPrintable);
    j.EndObject();
}

void objectValue(Json& j, const TVCardEmbeddedObject* o) {
    if (!o) {
        j.Null();
        return;
    }
    j.BeginObject();
    j.Key(u"ObjectType");
    j.Value(o->ObjectType);
    j.Key(u"ObjectURL");
    j.Value(o->ObjectURL);
    j.Key(u"Encoding");
    j.Value(o->Encoding);
    j.Key(u"Size");
    j.Value(qint64(o->HeldData().size())); // a link is not fetched
    j.EndObject();
}

void dumpContact(Json& j, const TCDContact& c, const QString* error) {
    auto text = [&](QStringView key, const QString& value) {
        j.Key(key);
        j.Value(value);
    };
    j.BeginObject();
    if (error) text(u"error", *error);
    text(u"UID", c.UID());
    text(u"FormattedName", c.FormattedName());
    text(u"FirstName", c.FirstName());
    text(u"LastName", c.LastName());
    text(u"OtherNames", c.OtherNames());
    text(u"Prefix", c.Prefix());
    text(u"Suffix", c.Suffix());
    text(u"NickNames", c.NickNames());
    text(u"SortString", c.SortString());
    j.Key(u"BirthDay");
    dateValue(j, c.BirthDay());
    j.Key(u"LastRevised");
    dateValue(j, c.LastRevised());
    text(u"Notes", c.Notes());
    text(u"Categories", c.Categories());
    text(u"EMailProgram", c.EMailProgram());
    text(u"Classification", c.Classification());
    text(u"ProductID", c.ProductID());
    text(u"VCardVersion", c.VCardVersion());
    text(u"Organization", c.Organization());
    text(u"Divisions", c.Divisions());
    text(u"Title", c.Title());
    text(u"Role", c.Role());
    text(u"TimeZoneStr", c.TimeZoneStr());
    text(u"Latitude", c.Latitude());
    text(u"Longitude", c.Longitude());
    j.Key(u"Photo");
    objectValue(j, c.Photo());
    j.Key(u"Logo");
    objectValue(j, c.Logo());
    j.Key(u"Sound");
    objectValue(j, c.Sound());
    j.Key(u"Key");
    objectValue(j, c.Key());

    j.Key(u"Addresses");
    j.BeginArray();
    for (qsizetype i = 0; i < c.AddressesCount(); ++i) {
        const TVCardAddress& a = *c.GetAddress(i);
        j.BeginObject();
        j.Key(u"AddressAttributes");
        kindsValue(j, a.AddressAttributes, VCardAddressAttributeTexts);
        text(u"POBox", a.POBox);
        text(u"ExtendedAddress", a.ExtendedAddress);
        text(u"StreetAddress", a.StreetAddress);
        text(u"City", a.City);
        text(u"Region", a.Region);
        text(u"PostalCode", a.PostalCode);
        text(u"Country", a.Country);
        text(u"FieldPrefix", a.FieldPrefix);
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"AddressLabels");
    j.BeginArray();
    for (qsizetype i = 0; i < c.AddressLabelsCount(); ++i) {
        const TVCardAddressLabel& l = *c.GetAddressLabel(i);
        j.BeginObject();
        j.Key(u"AddressAttributes");
        kindsValue(j, l.AddressAttributes, VCardAddressAttributeTexts);
        text(u"MailingLabel", l.MailingLabel);
        text(u"FieldPrefix", l.FieldPrefix);
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"PhoneNumbers");
    j.BeginArray();
    for (qsizetype i = 0; i < c.PhoneNumbersCount(); ++i) {
        const TVCardPhoneNumber& p = *c.GetPhoneNumber(i);
        j.BeginObject();
        j.Key(u"PhoneAttributes");
        kindsValue(j, p.PhoneAttributes, VCardPhoneAttributeTexts);
        text(u"Number", p.Number);
        text(u"FieldPrefix", p.FieldPrefix);
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"EMailAddresses");
    j.BeginArray();
    for (qsizetype i = 0; i < c.EMailAddressesCount(); ++i) {
        const TVCardEMailAddress& e = *c.GetEMailAddress(i);
        j.BeginObject();
        j.Key(u"EMailTypes");
        kindsValue(j, e.EMailTypes, VCardEMailTypeTexts);
        j.Key(u"Preferred");
        j.Value(e.Preferred);
        text(u"Address", e.Address);
        text(u"FieldPrefix", e.FieldPrefix);
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"URLs");
    j.BeginArray();
    for (qsizetype i = 0; i < c.URLsCount(); ++i) {
        const TVCardURL& u = *c.GetURL(i);
        j.BeginObject();
        text(u"URLType", QString(VCardURLTypeTexts[u.URLType]));
        j.Key(u"Preferred");
        j.Value(u.Preferred);
        text(u"URL", u.URL);
        text(u"FieldPrefix", u.FieldPrefix);
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"IMs");
    j.BeginArray();
    for (qsizetype i = 0; i < c.IMsCount(); ++i) {
        const TVCardIM& im = *c.GetIM(i);
        j.BeginObject();
        j.Key(u"IMType");
        if (im.IMType == imtNone)
            j.Null();
        else
            j.Value(QString(VCardIMTypeTexts[im.IMType]));
        j.Key(u"Preferred");
        j.Value(im.Preferred);
        text(u"Value", im.Value);
        text(u"FieldPrefix", im.FieldPrefix);
        text(u"Protocol", im.Protocol);
        j.Key(u"OCIMServiceType");
        if (im.OCIMServiceType == imstNone)
            j.Null();
        else
            j.Value(QString(VCardIMServiceTexts[im.OCIMServiceType]));
        j.EndObject();
    }
    j.EndArray();

    j.Key(u"OtherFields");
    j.BeginArray();
    for (qsizetype i = 0; i < c.OtherFieldsCount(); ++i)
        fieldValue(j, *c.GetOtherField(i));
    j.EndArray();

    j.Key(u"Fields");
    j.BeginArray();
    for (qsizetype i = 0; i < c.VCardFieldsCount(); ++i)
        fieldValue(j, *c.GetVCardField(i));
    j.EndArray();
    j.EndObject();
}

// --- Commands -------------------------------------------------------------------------------------

class Output {
public:
    Output() {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY); // the cards' CR LF must not become CR CR LF
#endif
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    // Converted piece by piece, so a card with a huge value needs no second copy of it in UTF-8.
    void Write(QStringView text) {
        constexpr qsizetype piece = 1 << 20;
        while (!text.isEmpty()) {
            qsizetype n = std::min(piece, text.size());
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

QString cardText(QByteArrayView bytes, bool knownUtf8) {
    if (knownUtf8 || text::isValidUtf8(bytes)) return text::fromUtf8(bytes);
    return text::decodeDefault(bytes);
}

int run(const QString& command, const QString& path) {
    if (QFileInfo(path).isDir()) throw FileError(u"cannot read %1: it is a folder"_s.arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"cannot read %1: %2"_s.arg(path, file.errorString()));

    CardReader reader(file);
    Output out;
    TCDContact contact;
    QByteArrayView bytes;
    qsizetype failed = 0;

    if (command == u"regen") {
        while (reader.Next(bytes)) {
            try {
                contact.SetvCard(cardText(bytes, reader.KnownUtf8()));
                out.Write(contact.vCard());
            } catch (const Error& e) {
                // The card is passed on as it came rather than lost.
                ++failed;
                printError(u"a card could not be regenerated and is written unchanged: "_s + e.message());
                out.Write(QByteArrayView(bytes));
            }
        }
    } else {
        QString json;
        out.Write(u"["_s);
        bool first = true;
        while (reader.Next(bytes)) {
            json.resize(0);
            json += first ? u"\n"_s : u",\n"_s;
            first = false;
            Json j(json);
            try {
                contact.SetvCard(cardText(bytes, reader.KnownUtf8()));
                dumpContact(j, contact, nullptr);
            } catch (const Error& e) {
                ++failed;
                dumpContact(j, contact, &e.message());
            }
            out.Write(json);
        }
        out.Write(first ? u"]\n"_s : u"\n]\n"_s);
    }
    out.Finish();
    if (reader.SkippedLines() > 0)
        printError(u"%1 line(s) outside BEGIN:VCARD and END:VCARD were skipped"_s.arg(reader.SkippedLines()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: mrby-vcard dump FILE    print the cards of FILE as a JSON array\n"
                        "       mrby-vcard regen FILE   write the cards of FILE as generated again\n";
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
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
