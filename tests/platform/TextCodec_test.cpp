/*
 * Tests the text codec layer: conversion through a process-wide ANSI code page, byte-order marks,
 * UTF-16 in both orders, UTF-8 validation, named charsets, a streaming decoder, control trimming
 * and exact-capacity UTF-8. The code page is shared state. Tests that name a page hold an
 * AnsiGuard to put it back, and tests that need the system page set an empty one first. Rows are
 * checked in loops, with the input printed in hex so a failing case can be identified.
 */
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

using namespace mrby::text;
using namespace Qt::StringLiterals;

namespace {

// An empty name returns to the locale's code page, as SystemCodePageFollowsTheLocale checks, so
// each guard ends with the system page again.
struct AnsiGuard {
    explicit AnsiGuard(const char* name) { setAnsiCodePage(name); }
    ~AnsiGuard() { setAnsiCodePage({}); }
};

} // namespace

TEST(TextCodec, SingleByteCodePagesRoundTrip) {
    struct Row {
        const char* codePage;
        QByteArray bytes;
        QString text;
    } rows[] = {
        {"windows-1252", "\x80\xA0\xE9\x9F", QString::fromUtf8("\u20AC\u00A0\u00E9\u0178")},
        {"windows-1257", "\xC0\xE8\xFF\xA8", QString::fromUtf8("\u0104\u010D\u02D9\u00D8")},
        {"ISO-8859-1", "\x80\xE9", QString::fromUtf8("\u0080\u00E9")},
    };
    // The guard lives for one row only, so each page is set and cleared before the next row; none
    // of the named pages counts as UTF-8.
    for (const auto& r : rows) {
        AnsiGuard g(r.codePage);
        EXPECT_EQ(fromAnsi(r.bytes), r.text) << r.codePage;
        EXPECT_EQ(toAnsi(r.text), r.bytes) << r.codePage;
        EXPECT_FALSE(ansiIsUtf8());
    }
}

TEST(TextCodec, UnrepresentableCharactersBecomeQuestionMarks) {
    AnsiGuard g("windows-1252");
    // Each character the page lacks turns into a single '?', including the one outside the basic
    // plane that QString holds as two code units, so five characters give five bytes.
    EXPECT_EQ(toAnsi(QString::fromUtf8("a\u0104b\U0001F600c")), QByteArray("a?b?c"));
}

TEST(TextCodec, SystemCodePageFollowsTheLocale) {
    // Starts from the system page whatever an earlier test left set.
    setAnsiCodePage({});
    // The tests run under C.UTF-8; C and POSIX count as UTF-8 too.
    EXPECT_TRUE(ansiIsUtf8());
    EXPECT_EQ(ansiCodePage(), QByteArray("UTF-8"));
    // An unknown page name throws rather than leaving the page unchanged silently.
    EXPECT_THROW(setAnsiCodePage("no-such-code-page"), mrby::ConversionError);
}

TEST(TextCodec, ByteOrderMarks) {
    EXPECT_EQ(detectBom("\xEF\xBB\xBFx"), Bom::Utf8);
    EXPECT_EQ(detectBom("\xFF\xFEx"), Bom::Utf16LE);
    EXPECT_EQ(detectBom("\xFE\xFFx"), Bom::Utf16BE);
    // Two of the three UTF-8 mark bytes are not a mark, and empty input has none either.
    EXPECT_EQ(detectBom("\xEF\xBB"), Bom::None);
    EXPECT_EQ(detectBom(""), Bom::None);
    // bomBytes and detectBom invert each other for every kind of mark.
    for (Bom b : {Bom::Utf8, Bom::Utf16LE, Bom::Utf16BE})
        EXPECT_EQ(detectBom(bomBytes(b)), b);
}

TEST(TextCodec, Utf16BothOrders) {
    const QString s = QString::fromUtf8("B\u00E9\U0001F600");
    EXPECT_EQ(decode(encode(s, Encoding::Utf16LE), Encoding::Utf16LE), s);
    EXPECT_EQ(decode(encode(s, Encoding::Utf16BE), Encoding::Utf16BE), s);
    // Big-endian puts the high byte first; the explicit length keeps the leading zero byte that a
    // C string would end at.
    EXPECT_EQ(encode(QStringLiteral("A"), Encoding::Utf16BE), QByteArray("\0A", 2));
}

TEST(TextCodec, Utf8Validation) {
    struct Row {
        QByteArray bytes;
        bool valid;
    } rows[] = {
        {"plain ascii text that is longer than eight bytes", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"caf\xE9", false},          // windows-1252 e-acute
        {"\xC0\x80", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xE2\x82", false},         // cut short
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
    };
    // Valid rows cover one-, two- and four-byte sequences; invalid ones are each rejected for the
    // reason noted beside them.
    for (const auto& r : rows)
        EXPECT_EQ(isValidUtf8(r.bytes), r.valid) << r.bytes.toHex().constData();
}

TEST(TextCodec, DefaultReadingNeverLosesBytes) {
    setAnsiCodePage({});
    EXPECT_EQ(decodeDefault("caf\xC3\xA9"), QString::fromUtf8("caf\u00E9"));
    // Bytes that are not valid UTF-8 are still turned into characters, not dropped, even though
    // the system page here is UTF-8.
    EXPECT_EQ(decodeDefault("caf\xE9 \x80"), QString::fromUtf8("caf\u00E9 \u20AC"));
    AnsiGuard g("windows-1257");
    // With a named page set, a byte that is not UTF-8 follows that page.
    EXPECT_EQ(decodeDefault("\xE8"), QString::fromUtf8("\u010D"));
}

TEST(TextCodec, NamedCharsets) {
    EXPECT_EQ(decodeCharset("\xE9", "ISO-8859-1"), QString::fromUtf8("\u00E9"));
    EXPECT_EQ(decodeCharset("\xC3\xA9", "utf8"), QString::fromUtf8("\u00E9"));
    // Charset names are accepted in several spellings, as "utf8" and "CP1252" show.
    EXPECT_EQ(decodeCharset("\x80", "CP1252"), QString::fromUtf8("\u20AC"));
    EXPECT_TRUE(isKnownCharset("windows-1257"));
    EXPECT_FALSE(isKnownCharset("x-unheard-of"));
    // An unknown name is reported by isKnownCharset and throws when used to decode.
    EXPECT_THROW(decodeCharset("a", "x-unheard-of"), mrby::ConversionError);
}

TEST(TextCodec, StreamingDecoderJoinsCharactersCutBetweenChunks) {
    const QByteArray utf8 = QString::fromUtf8("\u00E9\U0001F600z").toUtf8();
    // Cuts run from 0 to the full size inclusive, so an empty first or second chunk and every
    // split inside a multi-byte sequence are tried; the decoder must keep a partial sequence until
    // the next call.
    for (qsizetype cut = 0; cut <= utf8.size(); ++cut) {
        Decoder d(Encoding::Utf8);
        QString out = d.decode(QByteArrayView(utf8).first(cut));
        out += d.decode(QByteArrayView(utf8).sliced(cut));
        EXPECT_EQ(out, QString::fromUtf8("\u00E9\U0001F600z")) << cut;
    }
    const QByteArray utf16 = encode(QStringLiteral("xy"), Encoding::Utf16LE);
    Decoder d(Encoding::Utf16LE);
    // Three bytes end halfway through the second UTF-16 code unit.
    QString out = d.decode(utf16.first(3));
    out += d.decode(utf16.sliced(3));
    EXPECT_EQ(out, QStringLiteral("xy"));
}

// Control characters and spaces go at both ends, nothing else: not a byte above 127 (signed char)
// nor a no-break space, and nothing inside.
TEST(TextCodec, TrimmedControlsTakesCodesUpToSpaceOnly) {
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\x01", ""},
        {"\x1F a b \x7F", "a b \x7F"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {QByteArray("\t\xC3\xA9\x00", 4), "\xC3\xA9"},
    };
    // Each case runs on the bytes and, through Latin-1, on a QString, so both overloads trim the
    // same codes; 0xA0 read as Latin-1 is a no-break space and must stay.
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedControls(QByteArrayView(c.in)).toByteArray(), c.out) << c.in.toHex().constData();
        const QString text = QString::fromLatin1(c.in);
        EXPECT_EQ(trimmedControls(QStringView(text)).toString(), QString::fromLatin1(c.out))
            << c.in.toHex().constData();
    }
}

TEST(TextCodec, ExactUtf8TakesNoMoreRoomThanItsBytes) {
    const QString texts[] = {QString(),         u"plain"_s,        u"\u00e9t\u00e9"_s,
                             u"\u6771\u4eac"_s, u"a\U0001F600b"_s, u"mixed \u00e9 \u6771 \U0001F600 end"_s};
    for (const QString& t : texts) {
        // Besides matching toUtf8, the result must carry no spare allocation, down to the empty
        // string.
        const QByteArray exact = toUtf8Exact(t);
        EXPECT_EQ(exact, t.toUtf8()) << t.toStdString();
        EXPECT_EQ(exact.capacity(), exact.size()) << t.toStdString();
    }
}
