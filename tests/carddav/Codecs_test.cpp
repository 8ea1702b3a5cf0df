/*
 * Table-driven tests of the vCard codecs: text escaping, quoted-printable, Base64 on byte arrays
 * and streams, and vCard and internet date reading and writing. They also cover time-zone rules
 * and the conversions between QVariant, QDateTime and TDateTime. Most tests fill a Row array with
 * input and exact output and loop over it, naming the input in each failure message. Random round
 * trips use fixed seeds, so a failing case repeats on every run. Offset tests install a zone
 * record through ZoneGuard, which removes it when the scope ends.
 */
#include "carddav/vcard/Codecs.h"
#include "platform/Errors.h"
#include "platform/TimeZone.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace mrby;

namespace {

// About a tenth of a millisecond: far below a second, far above rounding noise.
constexpr double kEps = 1e-9;

// Builds the TDateTime of a wall-clock time; the time defaults to midnight. ToTDateTime takes the
// fields as they stand (see DateTimeValues), so Qt::UTC here only fixes the fields, not an offset.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return ToTDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// Qt::Uninitialized skips zero-filling because every byte is overwritten. Each byte is the low
// eight bits of one 32-bit draw.
QByteArray randomBytes(std::mt19937& rng, qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(rng() & 0xFF);
    return b;
}

// Removes the injected record on scope exit, even when an ASSERT returns early, so the next test
// does not inherit the zone.
struct ZoneGuard {
    explicit ZoneGuard(const TimeZoneRecord& r) { setTimeZoneRecordForTesting(r); }
    ~ZoneGuard() { setTimeZoneRecordForTesting(std::nullopt); }
};

// Central European time as Windows describes it.
TimeZoneRecord centralEurope() {
    // As OffsetsOfInjectedZones shows, the offset comes out as minus the bias, adding minus the
    // daylight bias in summer. Here that gives 60 minutes in winter and 120 in summer.
    TimeZoneRecord r;
    r.bias = -60;
    r.standardDate = {10, 0, 5, 3, 0, 0, 0};
    r.daylightDate = {3, 0, 5, 2, 0, 0, 0};
    r.daylightBias = -60;
    return r;
}

// Eastern Australia: daylight time from the first Sunday of October to the first Sunday of April.
TimeZoneRecord eastAustralia() {
    // The daylight date here falls later in the year than the standard date, so daylight time
    // spans the new year. That gives 660 minutes in January and 600 in July.
    TimeZoneRecord r;
    r.bias = -600;
    r.standardDate = {4, 0, 1, 3, 0, 0, 0};
    r.daylightDate = {10, 0, 1, 2, 0, 0, 0};
    r.daylightBias = -60;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TEST(VCardEscaping, RoundTripsAndExactForms) {
    // Each pair is checked in both directions. Backslash, comma and line breaks are escaped;
    // semicolons, colons and angle brackets pass through. The last row shows non-ASCII and
    // characters outside the BMP passing through unchanged.
    struct Row {
        QString text;
        QString escaped;
    } rows[] = {
        {"", ""},
        {"plain text; with: colons", "plain text; with: colons"},
        {"a\\b,c\r\nd", "a\\\\b\\,c\\nd"},
        {"\\,\r\n", "\\\\\\,\\n"},
        {"end\\", "end\\\\"},
        {"x<y>z", "x<y>z"},
        {QString::fromUtf8("M\u00FCller, \u00C5sa\r\n\U0001F600"),
         QString::fromUtf8("M\u00FCller\\, \u00C5sa\\n\U0001F600")},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EscapeVCardText(r.text), r.escaped) << r.text.toStdString();
        EXPECT_EQ(UnescapeVCardText(r.escaped), r.text) << r.escaped.toStdString();
    }
}

TEST(VCardEscaping, LineBreaksAreNormalisedBeforeEscaping) {
    // CR, LF and CRLF each count as one break, but LF followed by CR is two breaks. So "\n\r"
    // before the e becomes "\n\n" in escaped form.
    EXPECT_EQ(EscapeVCardText("a\rb\nc\r\nd\n\re"), "a\\nb\\nc\\nd\\n\\ne");
}

TEST(VCardEscaping, UnescapeLeavesOtherPairsAlone) {
    struct Row {
        QString escaped;
        QString text;
    } rows[] = {
        {"a\\;b", "a\\;b"},   // a semicolon escape is not undone here
        {"\\t\\x", "\\t\\x"}, // unknown pairs stay
        {"x\\N", "x\r\n"},    // either case of n
        {"\\\\n", "\\n"},     // an escaped backslash followed by n
        {"\\\\\\,", "\\,"},   // an escaped backslash, then an escaped comma
        {"trailing\\", "trailing\\"},
    };
    // Unescaping reads pairs from left to right. In "\\n" the first two characters are an escaped
    // backslash, so the n stays a letter.
    for (const auto& r : rows)
        EXPECT_EQ(UnescapeVCardText(r.escaped), r.text) << r.escaped.toStdString();
}

TEST(VCardEscaping, ComponentEscapingAlsoCoversSemicolons) {
    struct Row {
        QString text;
        QString escaped;
    } rows[] = {
        {"a;b", "a\\;b"},
        {";;", "\\;\\;"},
        {"x\\;y,z\r\n", "x\\\\\\;y\\,z\\n"},
        {"plain", "plain"},
    };
    // The backslash is doubled before the semicolon is escaped. So x\;y becomes x\\\;y, and the
    // original backslash is never read as the start of an escape.
    for (const auto& r : rows)
        EXPECT_EQ(EscapeVCardComponent(r.text), r.escaped) << r.text.toStdString();
    // Plain text escaping keeps semicolons; that is the only difference from component escaping in
    // these rows.
    EXPECT_EQ(EscapeVCardText("a;b"), "a;b");
}

TEST(VCardEscaping, BackslashMarkerInTheTextStandsForABackslash) {
    // Both directions read the full <$backslash$> marker as one backslash. In the last check the
    // closing > is missing, so the text stays literal.
    EXPECT_EQ(UnescapeVCardText("a<$backslash$>b"), "a\\b");
    EXPECT_EQ(EscapeVCardText("a<$backslash$>b"), "a\\\\b");
    EXPECT_EQ(EscapeVCardText("a<$backslash$b"), "a<$backslash$b");
}

// ---------------------------------------------------------------------------------------------

TEST(QuotedPrintable, Encoding) {
    // Lines are cut after 70 characters with a soft break, =CRLF, and output ends with CRLF unless
    // the input is empty. For example, 100 a's become 70, a soft break, the other 30 and CRLF.
    // Exactly 70 a's still get a soft break before the closing CRLF.
    const QByteArray a70(70, 'a'), a30(30, 'a'), a69(69, 'a');
    // Trailing blanks and tabs before a line end are encoded (=20, =09), while inner ones stay. A
    // dot at the start of a line becomes =2E. A CRLF pair is kept as a hard break, but a lone LF
    // or CR is encoded.
    struct Row {
        QByteArray in;
        QByteArray out;
    } rows[] = {
        {"", ""},
        {QByteArray(100, 'a'), a70 + "=\r\n" + a30 + "\r\n"},
        {a70, a70 + "=\r\n\r\n"},
        {a69 + "\xE9"
               "b",
         a69 + "=E9=\r\nb\r\n"},             // an escape may take a line to 73 characters
        {a70 + ".x", a70 + "=\r\n=2Ex\r\n"}, // a dot after a soft break is at column 1 too
        {"a ", "a=20\r\n"},
        {"a\t", "a=09\r\n"},
        {"a b\tc", "a b\tc\r\n"},
        {".x", "=2Ex\r\n"},
        {"x.", "x.\r\n"},
        {"a=b", "a=3Db\r\n"},
        {"caf\xC3\xA9", "caf=C3=A9\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\r\n", "a\r\n"},
        {"\r\n", "\r\n"},
        {"a \r\n\r\nb", "a=20\r\n\r\nb\r\n"},
        {"a\nb\rc", "a=0Ab=0Dc\r\n"},
        {QByteArray("\0\x7F~", 3), "=00=7F~\r\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EncodeQuotedPrintable(r.in), r.out) << r.in.toStdString();
}

TEST(QuotedPrintable, Decoding) {
    struct Row {
        QByteArray in;
        QByteArray out;
    } rows[] = {
        {"caf=C3=A9", "caf\xC3\xA9"},
        {"caf=c3=a9", "caf\xC3\xA9"},
        {"ab=\r\ncd", "abcd"},
        {"ab=\ncd", "abcd"},
        {"ab=\r\n\r\ncd", "ab\r\ncd"}, // only one line break belongs to the soft break
        {"=4", "\x04"},
        {"=4x", "\x04x"},
        {"a=", "a"},
        {"a=zz", "azz"},
        {"  \r\n a=3Db \r\n\t", "a=b"},
        {"a\r\nb\nc", "a\r\nb\nc"},
        {"a=20\r\nb", "a \r\nb"},
        {"a=20\nb", "a \r\nb"},
        {"a=20b", "a b"},
        {"=00", QByteArray(1, '\0')},
        {"", ""},
        {"=", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(DecodeQuotedPrintable(r.in), r.out) << r.in.toStdString();
}

TEST(QuotedPrintable, RandomBytesRoundTrip) {
    std::mt19937 rng(7);
    // The lengths sit around the 70-character line limit and the 73 characters an escape can
    // reach, plus long inputs that span many lines.
    for (int len : {1, 2, 69, 70, 71, 72, 73, 200, 5000}) {
        for (int k = 0; k < 20; ++k) {
            // Inside the loop below, bytes with their low three bits not all zero (seven in eight)
            // are mapped into 0x20..0x7E. The rest stay raw and force escapes.
            QByteArray in = randomBytes(rng, len);
            // Mostly printable text with line breaks, as real values are.
            for (char& c : in)
                if ((c & 0x7) != 0) c = char(0x20 + (quint8(c) % 0x5F));
            // A CRLF every 37 bytes gives hard breaks that must survive. The bound i + 1 < size
            // keeps both bytes inside the buffer.
            for (qsizetype i = 0; i + 1 < in.size(); i += 37)
                in[i] = '\r', in[i + 1] = '\n';
            // The decoder drops blanks and control bytes at both ends, so none stand there.
            in[0] = 'x';
            in[in.size() - 1] = 'y';
            const QByteArray encoded = EncodeQuotedPrintable(in);
            EXPECT_EQ(DecodeQuotedPrintable(encoded), in) << len;
            for (const QByteArray& line : encoded.split('\n'))
                EXPECT_LE(line.size(), 74) << len; // 73 characters and the CR
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Base64, KnownForms) {
    struct Row {
        QByteArray bytes;
        QByteArray base64;
    } rows[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Base64Encode(r.bytes), r.base64);
        EXPECT_EQ(Base64Decode(r.base64), r.bytes);
    }
}

TEST(Base64, DecoderSkipsForeignCharactersAndStopsAtPadding) {
    struct Row {
        QByteArray base64;
        QByteArray bytes;
    } rows[] = {
        {"Zm9v\r\n YmFy", "foobar"},
        {"Z m\t9\nv", "foo"},
        {"!!Zm@9v#", "foo"},
        {"Zm9vY", "foo"},  // a last group of one character carries no byte
        {"Zm9vYm", "foo"}, // an incomplete last group is dropped
        {"Zg==Zm9v", "f"}, // the data ends at the padding
        {"Zm8=Zm9v", "fo"},
        {"Zm9v=Zm9v", "foo"},
        {"=Zm9v", ""},
        {"====", ""},
        {QByteArray("\xC3\xA9\0Zm9v", 7), "foo"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Base64Decode(r.base64), r.bytes) << r.base64.toStdString();
}

TEST(Base64, StreamsRoundTripAcrossTheirInternalSlices) {
    std::mt19937 rng(11);
    // Lengths just below, at and above 65536, and 300001, which leaves a remainder of one when
    // divided by three, so its encoding ends in ==.
    for (qsizetype len : {0, 1, 2, 3, 65534, 65535, 65536, 300001}) {
        const QByteArray data = randomBytes(rng, len);
        QByteArray withHeader = "HEADER" + data;
        QBuffer source(&withHeader);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(source.seek(6)); // encoding starts at the current position
        const QByteArray encoded = Base64FromStream(source);
        EXPECT_EQ(encoded, data.toBase64()) << len;

        // Folded as a vCard writes it: line breaks and a leading blank every 75 characters.
        QByteArray folded;
        // Each 75-character chunk is followed by CRLF and a blank, the last one included, so the
        // decoders must also skip a trailing fold.
        for (qsizetype i = 0; i < encoded.size(); i += 75)
            folded += encoded.mid(i, 75) + "\r\n ";
        // The sink already holds four bytes and is positioned after them. Writing must start at
        // the current position and leave those bytes alone.
        QByteArray target = "keep";
        QBuffer sink(&target);
        ASSERT_TRUE(sink.open(QIODevice::ReadWrite));
        ASSERT_TRUE(sink.seek(4));
        Base64ToStream(folded, sink);
        EXPECT_EQ(target, "keep" + data) << len;
        EXPECT_EQ(Base64Decode(folded), data) << len;
    }
}

TEST(Base64, WriteFailureIsReported) {
    QBuffer closedForWriting;
    ASSERT_TRUE(closedForWriting.open(QIODevice::ReadOnly));
    // A buffer opened read-only refuses writes, and the test expects that to surface as an Error.
    EXPECT_THROW(Base64ToStream("Zm9v", closedForWriting), Error);
}

// ---------------------------------------------------------------------------------------------

TEST(VCardDates, Formatting) {
    struct Row {
        TDateTime value;
        bool basic;
        QString text;
    } rows[] = {
        {at(2024, 5, 3), true, "20240503"},
        {at(2024, 5, 3), false, "2024-05-03"},
        {at(2024, 5, 3, 7, 8, 9), true, "20240503T070809Z"},
        {at(2024, 5, 3, 23, 59, 59), false, "2024-05-03T23:59:59Z"},
        {at(1, 1, 1), false, "0001-01-01"},
        {at(1850, 6, 1, 6, 0, 0), false, "1850-06-01T06:00:00Z"},
        {at(9999, 12, 31, 12, 0, 0), true, "99991231T120000Z"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatVCardDate(r.value, r.basic), r.text);
    // Neither NaN nor 1e12 days (far beyond year 9999) has a calendar date, so both must raise.
    EXPECT_THROW(FormatVCardDate(NAN, true), ConversionError);
    EXPECT_THROW(FormatVCardDate(1e12, true), ConversionError);
}

TEST(VCardDates, Parsing) {
    // 10:11:12 as a fraction of a day with no date part: 36672 / 86400, about 0.4244.
    const double noonish = (10 * 3600 + 11 * 60 + 12) / 86400.0;
    struct Row {
        QString text;
        TDateTime value;
    } rows[] = {
        {"", 0},
        {"2024-05-03", at(2024, 5, 3)},
        {"20240503", at(2024, 5, 3)},
        {"20240503T101112Z", at(2024, 5, 3, 10, 11, 12)},
        {"2024-05-03T10:11:12Z", at(2024, 5, 3, 10, 11, 12)},
        {"2024-05-03T10:11:12.250+02:00", at(2024, 5, 3, 10, 11, 12)}, // fractions and offsets ignored
        {"20240503T10:11:12", at(2024, 5, 3, 10, 11, 12)},
        {"20240229", at(2024, 2, 29)},
        {"101112", noonish}, // no "T" and not 8 or 10 long: a time
        {"10:11:12Z", noonish},
        {"T101112", noonish},              // no date before the "T"
        {"20240503T1011", at(2024, 5, 3)}, // a time shorter than six characters counts as none
        {"1011", 0},
        {"1850-06-01T06:00:00Z", at(1850, 6, 1, 6)},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(ParseVCardDate(r.text), r.value, kEps) << r.text.toStdString();
}

TEST(VCardDates, UnreadableDatesRaise) {
    // Each must raise: dates starting with --, month 13, 29 February 2023, day 32, year 0,
    // unpadded fields, letters, hour 24, minute 60, a letter in the time, and a sign before the
    // year.
    const char* bad[] = {
        "--0503",     "--05-03",  "2024-13-01",          "20230229",         "2024-05-32",      "0000-01-01",
        "2024-5-3T1", "abcdefgh", "2024-05-03T24:00:00", "20240503T106012Z", "20240503T10111x", "+2024-05-3",
        "10:11:12", // eight characters are a date
    };
    for (const char* t : bad) {
        EXPECT_THROW(ParseVCardDate(t), ConversionError) << t;
    }
    try {
        ParseVCardDate("--0503");
        FAIL();
    } catch (const ConversionError& e) {
        // The message must quote the text that failed to parse.
        EXPECT_TRUE(e.message().contains("--0503")) << e.message().toStdString();
    }
    // A huge value gives a short message.
    try {
        // 1 << 20 is 1048576 characters plus the T. A message quoting all of it would break the
        // 200-character limit below.
        ParseVCardDate(QString(1 << 20, u'x') + "T");
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_LT(e.message().size(), 200);
    }
}

TEST(VCardDates, FormatThenParseGivesTheValueBack) {
    // Includes one second after midnight, which must not collapse to a date only, and 1899-12-29
    // 06:00, whose TDateTime is negative.
    for (TDateTime v :
         {at(2024, 5, 3), at(2024, 5, 3, 0, 0, 1), at(1970, 1, 1, 13, 14, 15), at(1899, 12, 29, 6)})
        for (bool basic : {true, false})
            EXPECT_NEAR(ParseVCardDate(FormatVCardDate(v, basic)), v, kEps) << v;
}

TEST(InternetDates, Readings) {
    // Covers the three date forms HTTP allows, day names in any case and with no blank after the
    // comma, full month names, AM/PM and dotted times. Two-digit years 50 and 49 read as 1950 and
    // 2049, and the three-digit 124 as 1900 + 124 = 2024.
    struct Row {
        QString text;
        TDateTime value;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"sun,06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
        {"  Fri, 3 May 2024 10:11:12 +0200\r\n", at(2024, 5, 3, 10, 11, 12)}, // the offset is not applied
        {"3 may 2024", at(2024, 5, 3)},
        {"November 6 2049 8:05 PM", at(2049, 11, 6, 20, 5)},
        {"06 Nov 50 12:00:00 AM", at(1950, 11, 6, 0, 0)},
        {"06 Nov 49 12:30 PM", at(2049, 11, 6, 12, 30)},
        {"06 Sept 124 01.02.03", at(2024, 9, 6, 1, 2, 3)},
        {"xx Nov 2024", at(2024, 11, 1)},                 // a day that is no number counts as the first
        {"20240503T101112Z", at(2024, 5, 3, 10, 11, 12)}, // falls back to the vCard reading
        {"2024-05-03T10:11:12Z", at(2024, 5, 3, 10, 11, 12)},
        {"", 0},
        {" \t ", 0},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(ParseInternetDate(r.text), r.value, kEps) << r.text.toStdString();
}

TEST(InternetDates, StrictReading) {
    // Blank text returns false and sets the value to 0. Unreadable text throws, including the
    // vCard form that the lenient reader falls back to.
    QString empty = "   ";
    TDateTime v = 42;
    EXPECT_FALSE(ParseInternetDateStrict(empty, v));
    EXPECT_EQ(v, 0);

    QString text = "Wed, 01 Jan 2025 00:00:01 GMT";
    EXPECT_TRUE(ParseInternetDateStrict(text, v));
    EXPECT_NEAR(v, at(2025, 1, 1, 0, 0, 1), kEps);

    for (const char* bad : {"20240503T101112Z", "31 Feb 2024 10:00:00", "06 Foo 2024", "Sun",
                            "06 Nov 1994 25:00:00", "06 Nov nineteen 10:00"}) {
        QString t = bad;
        EXPECT_THROW(ParseInternetDateStrict(t, v), ConversionError) << bad;
    }
}

TEST(InternetDates, RaisesOnlyWhenBothReadingsFail) {
    // These read as neither an internet date nor a vCard date; 31 February fails both.
    for (const char* bad : {"Sun, 31 Feb 2024 10:00:00 GMT", "garbage", "yesterday at noon"})
        EXPECT_THROW(ParseInternetDate(bad), ConversionError) << bad;
}

// ---------------------------------------------------------------------------------------------

TEST(TimeZones, TransitionDates) {
    // A rule lists month, day of week (0 = Sunday), occurrence (5 = last), then hour, minute,
    // second and milliseconds, and gives that local moment in the year. The 500 ms row comes out
    // as 0.5 / 86400 of a day.
    struct Row {
        ZoneRule rule;
        int year;
        TDateTime value;
    } rows[] = {
        {{3, 0, 5, 2, 0, 0, 0}, 2024, at(2024, 3, 31, 2)},   // last Sunday of March
        {{10, 0, 5, 3, 0, 0, 0}, 2024, at(2024, 10, 27, 3)}, // last Sunday of October
        {{2, 0, 5, 0, 0, 0, 0}, 2023, at(2023, 2, 26)},      // February 2023 has four Sundays
        {{3, 0, 2, 2, 0, 0, 0}, 2024, at(2024, 3, 10, 2)},   // second Sunday of March
        {{11, 0, 1, 2, 0, 0, 0}, 2024, at(2024, 11, 3, 2)},
        {{9, 5, 1, 23, 59, 59, 0}, 2024, at(2024, 9, 6, 23, 59, 59)}, // first Friday
        {{1, 1, 1, 0, 0, 0, 500}, 2024, at(2024, 1, 1) + 0.5 / 86400.0},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(ZoneTransitionDate(r.rule, r.year), r.value, kEps) << r.rule.month << "/" << r.year;
    // Month 13 and weekday 7 are outside the ranges the valid rows use (months 1..12, weekdays
    // 0..6), so both raise.
    EXPECT_THROW(ZoneTransitionDate({13, 0, 1}, 2024), ConversionError);
    EXPECT_THROW(ZoneTransitionDate({3, 7, 1}, 2024), ConversionError);
}

TEST(TimeZones, OffsetsOfInjectedZones) {
    // With empty transition dates the zone never switches, so the offset is 540 on every date,
    // even in 1850.
    const TimeZoneRecord tokyo{-540, {}, 0, {}, 0};
    struct Row {
        TimeZoneRecord zone;
        TDateTime local;
        int offset;
    } rows[] = {
        {centralEurope(), at(2024, 7, 1, 12), 120},
        {centralEurope(), at(2024, 1, 15, 12), 60},
        {centralEurope(), at(2024, 3, 31, 1, 59, 59), 60},
        {centralEurope(), at(2024, 3, 31, 2), 120},
        {centralEurope(), at(2024, 10, 27, 2, 59, 59), 120},
        {centralEurope(), at(2024, 10, 27, 3), 60},
        {centralEurope(), at(2024, 12, 31, 23, 59, 59), 60},
        {eastAustralia(), at(2024, 1, 15, 12), 660},
        {eastAustralia(), at(2024, 7, 1, 12), 600},
        {eastAustralia(), at(2024, 4, 7, 2, 59, 59), 660},
        {eastAustralia(), at(2024, 4, 7, 3), 600},
        {eastAustralia(), at(2024, 10, 6, 2), 660},
        {tokyo, at(2024, 1, 15), 540},
        {tokyo, at(2024, 7, 1), 540},
        {tokyo, at(1850, 7, 1), 540},
    };
    for (const auto& r : rows) {
        // A fresh guard per row installs that row's zone and removes it before the next row.
        ZoneGuard g(r.zone);
        EXPECT_EQ(UtcOffsetForDate(r.local), r.offset) << FormatVCardDate(r.local, false).toStdString();
    }
}

TEST(TimeZones, LocalAndUtcConversions) {
    ZoneGuard g(centralEurope());
    // Summer noon at offset 120 is 10:00 UTC. The winter pair crosses the year: 00:30 local on 1
    // January is 23:30 UTC on 31 December.
    EXPECT_NEAR(LocalToUtc(at(2024, 7, 1, 12)), at(2024, 7, 1, 10), kEps);
    EXPECT_NEAR(UtcToLocal(at(2024, 7, 1, 10)), at(2024, 7, 1, 12), kEps);
    EXPECT_NEAR(LocalToUtc(at(2024, 1, 1, 0, 30)), at(2023, 12, 31, 23, 30), kEps);
    EXPECT_NEAR(UtcToLocal(at(2023, 12, 31, 23, 30)), at(2024, 1, 1, 0, 30), kEps);
}

// The record derived from the zone data must reproduce the zone's own offsets all year round.
TEST(TimeZones, DerivedRecordsAgreeWithTheZoneData) {
    // The record is derived from Qt's zone data for the current year, then compared at noon on
    // every day of that year, away from the night-time switches.
    const int year = QDate::currentDate().year();
    for (const char* id : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "America/Santiago",
                           "Pacific/Auckland", "Europe/Dublin", "Asia/Tokyo", "UTC"}) {
        const QTimeZone zone(id);
        ASSERT_TRUE(zone.isValid()) << id;
        ZoneGuard g(timeZoneRecordFor(zone, year));
        for (QDate d(year, 1, 1); d.year() == year; d = d.addDays(1)) {
            const QDateTime noon(d, QTime(12, 0), zone);
            // UtcOffsetForDate returns minutes and offsetFromUtc seconds, hence the factor of 60.
            // ASSERT ends the whole test at the first day that differs instead of repeating the
            // failure for hundreds of days.
            ASSERT_EQ(UtcOffsetForDate(at(year, d.month(), d.day(), 12)) * 60, zone.offsetFromUtc(noon))
                << id << " " << d.toString(Qt::ISODate).toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Variants, Text) {
    // Null and empty strings give empty text, numbers their decimal form, byte arrays are read as
    // UTF-8, and string lists are joined with commas.
    EXPECT_EQ(VariantToText(QVariant()), "");
    EXPECT_EQ(VariantToText(QVariant(QString())), "");
    EXPECT_EQ(VariantToText(QVariant(QStringLiteral("abc"))), "abc");
    EXPECT_EQ(VariantToText(QVariant(42)), "42");
    EXPECT_EQ(VariantToText(QVariant(37.5)), "37.5");
    EXPECT_EQ(VariantToText(QVariant(QByteArray("\xC3\xA9t\xC3\xA9"))), QString::fromUtf8("\u00E9t\u00E9"));
    EXPECT_EQ(VariantToText(QVariant(QStringList{"a", "b"})), "a,b");
    EXPECT_EQ(VariantToWideText(QVariant(QStringLiteral("x"))), "x");
}

TEST(DateTimeValues, ConversionsWithQt) {
    struct Row {
        QDateTime qt;
        TDateTime value;
    } rows[] = {
        {QDateTime(QDate(2024, 5, 3), QTime(12, 0), Qt::UTC), 45415.5},
        {QDateTime(QDate(1900, 1, 1), QTime(18, 0), Qt::UTC), 2.75},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC), -1.25},
        {QDateTime(QDate(1899, 12, 30), QTime(6, 0), Qt::UTC), 0.25},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(ToTDateTime(r.qt), r.value);
        EXPECT_EQ(FromTDateTime(r.value), r.qt) << r.value;
    }
    // Local fields are taken as they stand, with no zone applied.
    EXPECT_DOUBLE_EQ(ToTDateTime(QDateTime(QDate(2024, 5, 3), QTime(12, 0), QTimeZone("Asia/Tokyo"))),
                     45415.5);
    // An invalid QDateTime maps to 0, but 0 maps back to an invalid QDateTime, not to 1899-12-30
    // 00:00. NaN and out-of-range values also give an invalid one.
    EXPECT_EQ(ToTDateTime(QDateTime()), 0);
    EXPECT_FALSE(FromTDateTime(0).isValid());
    EXPECT_FALSE(FromTDateTime(NAN).isValid());
    EXPECT_FALSE(FromTDateTime(1e300).isValid());
}
