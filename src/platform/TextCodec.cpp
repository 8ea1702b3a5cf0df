/*
 * Converts between bytes and text for the whole program. A chosen Encoding or a charset name is
 * first resolved to a Charset, which holds a Kind and a name. decodeWith and encodeWith then
 * dispatch on the Kind: to this file's single-byte tables, to Qt's fixed UTF-8 and UTF-16
 * routines, or to a Qt converter found by name. The ANSI charset is read from the locale variables
 * on first use and cached in a shared pointer under a mutex; setAnsiCodePage replaces it, and an
 * empty name clears it so the locale is read again. Decoder keeps a Qt decoder alive between
 * chunks for the multi-byte forms.
 */
#include "platform/TextCodec.h"

#include "platform/Errors.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace mrby::text {
namespace {

// Upper halves (0x80..0xFF) of the Windows single-byte code pages we carry ourselves. Bytes a code
// page leaves undefined map to the code point of the same value, as Windows does.
constexpr std::array<char16_t, 128> kCp1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

// Laid out like kCp1252: entry i is the character for byte 0x80 + i.
constexpr std::array<char16_t, 128> kCp1257 = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x008A, 0x2039, 0x008C,
    0x00A8, 0x02C7, 0x00B8, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x009A, 0x203A, 0x009C, 0x00AF, 0x02DB, 0x009F, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00D8, 0x00A9, 0x0156, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00C6, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00F8, 0x00B9, 0x0157, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00E6, 0x0104,
    0x012E, 0x0100, 0x0106, 0x00C4, 0x00C5, 0x0118, 0x0112, 0x010C, 0x00C9, 0x0179, 0x0116, 0x0122, 0x0136,
    0x012A, 0x013B, 0x0160, 0x0143, 0x0145, 0x00D3, 0x014C, 0x00D5, 0x00D6, 0x00D7, 0x0172, 0x0141, 0x015A,
    0x016A, 0x00DC, 0x017B, 0x017D, 0x00DF, 0x0105, 0x012F, 0x0101, 0x0107, 0x00E4, 0x00E5, 0x0119, 0x0113,
    0x010D, 0x00E9, 0x017A, 0x0117, 0x0123, 0x0137, 0x012B, 0x013C, 0x0161, 0x0144, 0x0146, 0x00F3, 0x014D,
    0x00F5, 0x00F6, 0x00F7, 0x0173, 0x0142, 0x015B, 0x016B, 0x00FC, 0x017C, 0x017E, 0x02D9};

// A code page as two direct lookup arrays, toUnicode indexed by byte and fromUnicode indexed by
// UTF-16 code unit. Together they take about 66 KB, so each table is built once and shared.
struct SingleByte {
    std::array<char16_t, 256> toUnicode{};
    std::array<unsigned char, 65536> fromUnicode{}; // 0 = not representable (except U+0000)

    // A null upper half gives Latin-1, where every byte maps to the code point of the same value;
    // bytes below 128 are always ASCII.
    explicit SingleByte(const std::array<char16_t, 128>* upper) {
        for (int i = 0; i < 256; ++i)
            toUnicode[i] = (i < 128 || !upper) ? char16_t(i) : (*upper)[i - 128];
        // Filled from 255 down, so if two bytes gave the same character the lower byte is kept.
        // Byte 0 is skipped so that a zero entry can mean "not representable"; encode handles
        // U+0000 separately.
        for (int i = 255; i >= 1; --i)
            fromUnicode[toUnicode[i]] = static_cast<unsigned char>(i);
    }
    QString decode(QByteArrayView bytes) const {
        // Exactly one UTF-16 unit per byte, so the result is sized up front and written directly.
        QString out(bytes.size(), Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            o[i] = toUnicode[p[i]];
        return out;
    }
    QByteArray encode(QStringView text) const {
        // At most one byte per code unit. n ends below text.size() when surrogate pairs collapse,
        // hence the truncate.
        QByteArray out(text.size(), Qt::Uninitialized);
        qsizetype n = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char16_t c = text[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text[i + 1].unicode()))
                ++i; // one character outside the plane: one "?"
            // For a pair, c is still the high surrogate, which no table maps to a byte, so the
            // pair gives '?'. U+4E2D likewise has a zero entry and becomes '?'.
            unsigned char b = fromUnicode[c];
            out[n++] = (b || c == 0) ? char(b) : '?';
        }
        out.truncate(n);
        return out;
    }
};

// Each table is a function-local static: built on first use, with initialisation made thread-safe
// by the language, and only for the code pages actually used.
const SingleByte& cp1252() {
    static const SingleByte t(&kCp1252);
    return t;
}
const SingleByte& cp1257() {
    static const SingleByte t(&kCp1257);
    return t;
}
const SingleByte& latin1() {
    static const SingleByte t(nullptr);
    return t;
}

// Other marks a name that only Qt's converters handle; every other Kind is served by code in this
// file or by fixed Qt routines.
enum class Kind { Utf8, Utf16LE, Utf16BE, Cp1252, Cp1257, Latin1, Other };

struct Charset {
    Kind kind = Kind::Utf8;
    QByteArray name = "UTF-8";
};

// Normalises before comparing: " UTF_8 " becomes "utf-8" and resolves to Kind::Utf8. An empty
// name, and the C, POSIX and ASCII spellings, also count as UTF-8, and "utf-16" and "unicode" are
// taken as little-endian.
Charset lookup(QByteArrayView rawName) {
    QByteArray n = rawName.toByteArray().trimmed().toLower();
    n.replace('_', '-');
    if (n.isEmpty() || n == "utf-8" || n == "utf8" || n == "c" || n == "posix" || n == "ansi-x3.4-1968" ||
        n == "us-ascii" || n == "ascii" || n == "cp65001")
        return {Kind::Utf8, "UTF-8"};
    if (n == "windows-1252" || n == "cp1252" || n == "1252" || n == "x-cp1252")
        return {Kind::Cp1252, "windows-1252"};
    if (n == "windows-1257" || n == "cp1257" || n == "1257") return {Kind::Cp1257, "windows-1257"};
    if (n == "iso-8859-1" || n == "iso8859-1" || n == "latin1" || n == "latin-1" || n == "l1")
        return {Kind::Latin1, "ISO-8859-1"};
    if (n == "utf-16le" || n == "utf-16" || n == "unicode") return {Kind::Utf16LE, "UTF-16LE"};
    if (n == "utf-16be") return {Kind::Utf16BE, "UTF-16BE"};
    // An unknown name keeps its spelling, only trimmed, so that Qt can match it by its own rules;
    // nothing here checks that Qt knows it.
    return {Kind::Other, rawName.toByteArray().trimmed()};
}

Charset systemCharset() {
    // The first of LC_ALL, LC_CTYPE, LANG that is set decides, as for setlocale().
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        if (!value || !*value) continue;
        QByteArray locale(value);
        // Drops a modifier first: "en_US.ISO-8859-1@euro" becomes "en_US.ISO-8859-1", and the part
        // after the dot resolves to Kind::Latin1.
        int at = locale.indexOf('@');
        if (at >= 0) locale.truncate(at);
        int dot = locale.indexOf('.');
        if (dot < 0) return {Kind::Utf8, "UTF-8"}; // "C", "POSIX" or a locale without a character set
        Charset c = lookup(QByteArrayView(locale).sliced(dot + 1));
        // A set Qt cannot open falls back to UTF-8 instead of making every later conversion throw.
        if (c.kind == Kind::Other && !QStringDecoder(c.name.constData()).isValid())
            return {Kind::Utf8, "UTF-8"};
        return c;
    }
    // With none of the variables set, the program behaves as in the C locale.
    return {Kind::Utf8, "UTF-8"};
}

std::mutex g_ansiLock; // guards g_ansi
std::shared_ptr<const Charset> g_ansi;

// Hands out a copy of the pointer, so a caller keeps a valid Charset even if setAnsiCodePage swaps
// g_ansi meanwhile.
std::shared_ptr<const Charset> ansi() {
    std::lock_guard lock(g_ansiLock);
    if (!g_ansi) g_ansi = std::make_shared<const Charset>(systemCharset());
    return g_ansi;
}

// Our own table for the single-byte sets we carry; nullptr for the others.
const SingleByte* ownTable(Kind kind) {
    switch (kind) {
    case Kind::Cp1252:
        return &cp1252();
    case Kind::Cp1257:
        return &cp1257();
    case Kind::Latin1:
        return &latin1();
    default:
        return nullptr;
    }
}

// Qt's converter for a set of Kind::Other; throws when Qt does not know the name.
template <class Converter> Converter otherConverter(const Charset& c) {
    // A fresh converter on every call, so no state carries over between calls.
    Converter converter(c.name.constData());
    if (!converter.isValid())
        throw ConversionError(
            QStringLiteral("Unknown character set \"%1\"").arg(QString::fromLatin1(c.name)));
    return converter;
}

QString decodeWith(const Charset& c, QByteArrayView bytes) {
    // The own tables are tried first; the switch only sees Utf8, Utf16LE, Utf16BE and Other.
    if (const SingleByte* table = ownTable(c.kind)) return table->decode(bytes);
    switch (c.kind) {
    case Kind::Utf8:
        return QString::fromUtf8(bytes);
    case Kind::Utf16LE:
    case Kind::Utf16BE:
        return fromUtf16(bytes, c.kind == Kind::Utf16BE);
    default:
        return otherConverter<QStringDecoder>(c).decode(bytes);
    }
}

QByteArray encodeWith(const Charset& c, QStringView text) {
    if (const SingleByte* table = ownTable(c.kind)) return table->encode(text);
    switch (c.kind) {
    case Kind::Utf8:
        return text.toUtf8();
    case Kind::Utf16LE:
    case Kind::Utf16BE:
        return toUtf16(text, c.kind == Kind::Utf16BE);
    default:
        return otherConverter<QStringEncoder>(c).encode(text);
    }
}

// Encoding::Utf8 breaks out of the switch to the shared UTF-8 return at the end.
Charset charsetOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::Ansi:
        return *ansi();
    case Encoding::Utf8:
        break;
    case Encoding::Utf16LE:
        return {Kind::Utf16LE, "UTF-16LE"};
    case Encoding::Utf16BE:
        return {Kind::Utf16BE, "UTF-16BE"};
    }
    return {Kind::Utf8, "UTF-8"};
}

} // namespace

QByteArray ansiCodePage() {
    return ansi()->name;
}

// The name is checked before the lock is taken, so a bad name throws and leaves the current code
// page in force.
void setAnsiCodePage(QByteArrayView name) {
    std::shared_ptr<const Charset> next;
    // An empty name leaves next null, so the next ansi() call reads the locale again.
    if (!name.isEmpty()) {
        Charset c = lookup(name);
        if (c.kind == Kind::Other && !QStringDecoder(c.name.constData()).isValid())
            throw ConversionError(
                QStringLiteral("Unknown code page \"%1\"").arg(QString::fromLatin1(name.toByteArray())));
        next = std::make_shared<const Charset>(c);
    }
    std::lock_guard lock(g_ansiLock);
    g_ansi = next;
}

bool ansiIsUtf8() {
    return ansi()->kind == Kind::Utf8;
}

QString fromAnsi(QByteArrayView bytes) {
    return decodeWith(*ansi(), bytes);
}
QByteArray toAnsi(QStringView text) {
    return encodeWith(*ansi(), text);
}

QString fromUtf8(QByteArrayView bytes) {
    return QString::fromUtf8(bytes);
}
QByteArray toUtf8(QStringView text) {
    return text.toUtf8();
}

// Works in two passes: the first counts the exact size and the second writes into a buffer of that
// size. For example, "aé€" counts 1 + 2 + 3 = 6 bytes.
QByteArray toUtf8Exact(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype size = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // Both passes must classify each unit identically; otherwise the writes would overrun the
        // buffer or leave bytes unset.
        if (c < 0x80)
            size += 1;
        else if (c < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            size += 4;
            ++i;
        } else
            size += 3;
    }
    QByteArray out(size, Qt::Uninitialized);
    char* o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            // Only a high surrogate followed by a low one reaches this point. A lone surrogate
            // falls to the three-byte branch.
            c = QChar::surrogateToUcs4(char16_t(c), p[++i]);
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Checks strictly: no overlong forms, no surrogates and nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Skip ASCII eight bytes at a time: most vCard text is ASCII.
        while (i + 8 <= n) {
            quint64 w;
            memcpy(&w, p + i, 8);
            // A set top bit in any of the eight bytes stops the fast path, and the byte-by-byte
            // code below takes over.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF could only
        // give code points above U+10FFFF, so the else branch rejects them.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input counts as invalid.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // E0 80 80 gives 0, which is below 0x800, so it is overlong; ED A0 80 gives 0xD800, a
        // surrogate; F4 90 80 80 gives 0x110000, which is out of range.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// A stateless converter per call: each call stands alone, with nothing held for a later call.
QString fromUtf16(QByteArrayView bytes, bool bigEndian) {
    QStringDecoder d(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                     QStringConverter::Flag::Stateless);
    return d.decode(bytes);
}

QByteArray toUtf16(QStringView text, bool bigEndian) {
    QStringEncoder e(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                     QStringConverter::Flag::Stateless);
    return e.encode(text);
}

QString decode(QByteArrayView bytes, Encoding encoding) {
    return decodeWith(charsetOf(encoding), bytes);
}

QByteArray encode(QStringView text, Encoding encoding) {
    return encodeWith(charsetOf(encoding), text);
}

bool isKnownCharset(QByteArrayView name) {
    Charset c = lookup(name);
    return c.kind != Kind::Other || QStringDecoder(c.name.constData()).isValid();
}

QString decodeCharset(QByteArrayView bytes, QByteArrayView name) {
    return decodeWith(lookup(name), bytes);
}
QByteArray encodeCharset(QStringView text, QByteArrayView name) {
    return encodeWith(lookup(name), text);
}

// Only the first two or three bytes are examined, and a head shorter than a mark gives Bom::None.
// UTF-8 is tested first because its mark is the longest.
Bom detectBom(QByteArrayView head) {
    if (head.size() >= 3 && uchar(head[0]) == 0xEF && uchar(head[1]) == 0xBB && uchar(head[2]) == 0xBF)
        return Bom::Utf8;
    if (head.size() >= 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xFE) return Bom::Utf16LE;
    if (head.size() >= 2 && uchar(head[0]) == 0xFE && uchar(head[1]) == 0xFF) return Bom::Utf16BE;
    return Bom::None;
}

// The number of bytes to skip before the text; 0 for Bom::None.
int bomLength(Bom bom) {
    switch (bom) {
    case Bom::Utf8:
        return 3;
    case Bom::Utf16LE:
    case Bom::Utf16BE:
        return 2;
    case Bom::None:
        break;
    }
    return 0;
}

QByteArray bomBytes(Bom bom) {
    switch (bom) {
    case Bom::Utf8:
        return QByteArray("\xEF\xBB\xBF", 3);
    case Bom::Utf16LE:
        return QByteArray("\xFF\xFE", 2);
    case Bom::Utf16BE:
        return QByteArray("\xFE\xFF", 2);
    case Bom::None:
        break;
    }
    return {};
}

Encoding encodingOfBom(Bom bom) {
    switch (bom) {
    case Bom::Utf8:
        return Encoding::Utf8;
    case Bom::Utf16LE:
        return Encoding::Utf16LE;
    case Bom::Utf16BE:
        return Encoding::Utf16BE;
    case Bom::None:
        break;
    }
    return Encoding::Ansi;
}

// When the ANSI code page is UTF-8, a text holding a lone byte 0xE9 is not valid UTF-8, so the
// whole text goes through the windows-1252 table, one character per byte.
QString decodeDefault(QByteArrayView bytes) {
    if (ansiIsUtf8() && !isValidUtf8(bytes)) return cp1252().decode(bytes);
    return fromAnsi(bytes);
}

namespace {

// Bytes are read as uchar. A signed char would make a byte such as 0xE9 negative, and the ≤ 32
// test would then trim it.
uint codeAt(QStringView v, qsizetype i) {
    return v[i].unicode();
}
uint codeAt(QByteArrayView v, qsizetype i) {
    return uchar(v[i]);
}

// Returns a slice of the input without copying, so the result lives only as long as the caller's
// text. "\t x \r\n" gives "x", and input made only of such characters gives an empty view.
template <class View> View trimmedBelowSpace(View v) {
    qsizetype b = 0, e = v.size();
    while (b < e && codeAt(v, b) <= 32)
        ++b;
    while (e > b && codeAt(v, e - 1) <= 32)
        --e;
    return v.sliced(b, e - b);
}

} // namespace

QStringView trimmedControls(QStringView text) {
    return trimmedBelowSpace(text);
}
QByteArrayView trimmedControls(QByteArrayView bytes) {
    return trimmedBelowSpace(bytes);
}

// --- Decoder ------------------------------------------------------------------------------------

struct Decoder::Impl {
    Charset charset;
    // Null for the single-byte tables: each byte decodes alone, so there is nothing to carry
    // between chunks.
    std::unique_ptr<QStringDecoder> qt; // for the multi-byte forms, which keep state between chunks
};

// Kind::Other can only come from the ANSI charset here, and its name was already checked against
// Qt by systemCharset or setAnsiCodePage.
Decoder::Decoder(Encoding encoding) : d(std::make_unique<Impl>()) {
    d->charset = charsetOf(encoding);
    // Qt's decoders keep a character cut between two chunks; our tables need no state.
    switch (d->charset.kind) {
    case Kind::Utf8:
        d->qt = std::make_unique<QStringDecoder>(QStringConverter::Utf8);
        break;
    case Kind::Utf16LE:
    case Kind::Utf16BE:
        d->qt = std::make_unique<QStringDecoder>(
            d->charset.kind == Kind::Utf16BE ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        break;
    case Kind::Other:
        d->qt = std::make_unique<QStringDecoder>(d->charset.name.constData());
        break;
    default:
        break;
    }
}

// Defaulted here because Impl is complete only in this file, and the unique_ptr needs a complete
// type to destroy it.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

QString Decoder::decode(QByteArrayView chunk) {
    QString out;
    decodeAppend(chunk, out);
    return out;
}

// With a Qt decoder, a UTF-8 character split as C3 | A9 across two chunks is held back after the
// first chunk and completed by the second.
void Decoder::decodeAppend(QByteArrayView chunk, QString& out) {
    if (d->qt) {
        out += d->qt->decode(chunk);
        return;
    }
    out += decodeWith(d->charset, chunk);
}

// Returns empty once Qt has reported an error; the table-based decoders never hold anything back.
QString Decoder::finish() {
    if (d->qt && d->qt->hasError()) return {};
    if (d->qt) return d->qt->decode(QByteArrayView()); // flushes nothing new; the state is dropped
    return {};
}

} // namespace mrby::text
