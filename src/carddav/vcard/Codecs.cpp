/*
 * Converts vCard and mail values to and from text: vCard text escaping, quoted-printable, Base64
 * (whole buffers, or streamed through a QIODevice in slices), vCard and Internet-mail dates,
 * time-zone offsets from the current zone record, and QVariant and QDateTime values. Dates are
 * TDateTime, a double that counts days from 1899-12-30 and holds the time of day as its fraction.
 * encodeDate, encodeTime and combine build these values, and decodeDateTime splits them back,
 * accepting only years 1 to 9999. Text that cannot be parsed throws ConversionError, quoting at
 * most 60 characters of the input, and device failures throw Error. Base64Reader keeps a partial
 * group between calls, so decoding in slices gives the same bytes as decoding the whole text in
 * one call.
 */
#include "carddav/vcard/Codecs.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "platform/TimeZone.h"

#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QStringList>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mrby {

namespace {

// Turns day fractions into milliseconds and back; every time of day is handled at millisecond
// precision.
constexpr qint64 kMsPerDay = 86400000;
// Julian day of 1899-12-30, day 0 of TDateTime.
constexpr qint64 kEpochJulianDay = 2415019;
// Beyond year 9999 (or before year 1) a value is no date at all.
constexpr double kMaxDays = 2958466.0;
constexpr double kMinDays = -693594.0;

// ---------------------------------------------------------------------------------------------
// TDateTime arithmetic. Days before 1899-12-30 count negative while the time of day stays a
// positive fraction: -1.25 is 1899-12-29 06:00.

TDateTime combine(TDateTime date, double timeFraction) {
    // Before day 0 the day part counts down while the time still counts away from zero, so the
    // fraction is subtracted: date -1 with 06:00 (0.25) gives -1.25.
    return date < 0 ? date - timeFraction : date + timeFraction;
}

TDateTime encodeDate(const QDate& d) {
    // Subtracting Julian day numbers counts days from the epoch: 1900-01-01 has Julian day
    // 2415021, which gives 2.
    return static_cast<TDateTime>(d.toJulianDay() - kEpochJulianDay);
}

double encodeTime(qint64 h, qint64 m, qint64 s, qint64 ms) {
    // The time is counted in milliseconds and divided by a day: 06:00:00.000 is 21600000 ms,
    // giving 0.25.
    return static_cast<double>(((h * 60 + m) * 60 + s) * 1000 + ms) / kMsPerDay;
}

// The range check comes before llround so that the product cannot overflow. The absolute value
// makes the fraction the time of day for negative dates too: -1.25 gives 108000000 ms, which is
// day 1 and 21600000 ms, so the date is 1899-12-29 at 06:00. Rounding to whole milliseconds first
// makes a value less than half a millisecond short of midnight count as the next day.
bool decodeDateTime(TDateTime value, QDate& date, int& msOfDay) {
    if (!std::isfinite(value) || value >= kMaxDays || value <= kMinDays) return false;
    const qint64 total = std::llround(std::fabs(value) * kMsPerDay);
    qint64 days = total / kMsPerDay;
    msOfDay = static_cast<int>(total % kMsPerDay);
    if (value < 0) days = -days;
    date = QDate::fromJulianDay(kEpochJulianDay + days);
    return date.isValid() && date.year() >= 1 && date.year() <= 9999;
}

// Quotes a piece of input for a message, cut short so that a megabyte line makes a readable error.
QString quoted(QStringView text) {
    constexpr qsizetype kMax = 60;
    // A 61-character text keeps its first 60 characters inside the quotes, followed by "...".
    if (text.size() <= kMax) return u'\'' + text.toString() + u'\'';
    return u'\'' + text.left(kMax).toString() + QStringLiteral("...'");
}

// A number is one to nine ASCII digits, nothing else (no sign, no blanks).
bool readNumber(QStringView s, int& value) {
    // Nine digits at most keep v below 1,000,000,000, so it can never overflow an int.
    if (s.isEmpty() || s.size() > 9) return false;
    int v = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9') return false;
        v = v * 10 + (u - u'0');
    }
    value = v;
    return true;
}

[[noreturn]] void throwInvalidDate(QStringView text) {
    throw ConversionError(quoted(text) + QStringLiteral(" is not a valid date"));
}

[[noreturn]] void throwInvalidTime(QStringView text) {
    throw ConversionError(quoted(text) + QStringLiteral(" is not a valid time"));
}

// ---------------------------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Decode-table marks: kSkip for bytes the decoder ignores, kPad for "=". Both are negative, so a
// single sign test finds either.
constexpr signed char kSkip = -1;
constexpr signed char kPad = -2;

// Built at compile time. Each byte maps to its 6-bit value, to kSkip, or to kPad.
struct DecodeTable {
    signed char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = kSkip;
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
        v[static_cast<unsigned char>('=')] = kPad;
    }
};
constexpr DecodeTable kDecode;

qsizetype encodedSize(qsizetype n) {
    // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters, and 0 bytes
    // need none.
    return (n + 2) / 3 * 4;
}

// Encodes n bytes to out, which has room for encodedSize(n) characters; pads the last group.
void encodeBlock(const unsigned char* in, qsizetype n, char* out) {
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        out[0] = kBase64Alphabet[v >> 18];
        out[1] = kBase64Alphabet[(v >> 12) & 63];
        out[2] = kBase64Alphabet[(v >> 6) & 63];
        out[3] = kBase64Alphabet[v & 63];
        out += 4;
    }
    // The remaining bytes: one byte gives two characters and "==", two bytes give three characters
    // and "=".
    if (i < n) {
        const quint32 v = (quint32(in[i]) << 16) | (i + 1 < n ? quint32(in[i + 1]) << 8 : 0);
        out[0] = kBase64Alphabet[v >> 18];
        out[1] = kBase64Alphabet[(v >> 12) & 63];
        out[2] = i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

void appendEncoded(QByteArray& out, const char* in, qsizetype n) {
    // Grows out by exactly the encoded length and writes after what it already holds, so repeated
    // calls concatenate.
    const qsizetype at = out.size();
    out.resize(at + encodedSize(n));
    encodeBlock(reinterpret_cast<const unsigned char*>(in), n, out.data() + at);
}

// Characters outside the alphabet are skipped; the first "=" ends the data (after two or three
// characters of a group it finishes that group); an incomplete last group carries no byte.
struct Base64Reader {
    // acc holds the 6-bit values of the unfinished group, and count says how many there are (0 to
    // 3); both carry over to the next feed call.
    quint32 acc = 0;
    int count = 0;
    // Set once "=" has been read; from then on every later feed writes nothing.
    bool ended = false;

    // Writes at most len / 4 * 3 + 3 bytes to out (the carried characters of a group included) and
    // returns how many.
    qsizetype feed(const unsigned char* in, qsizetype len, char* out) {
        char* const start = out;
        qsizetype i = 0;
        while (i < len && !ended) {
            // The fast path runs only at a group boundary. It stops at the first group that holds
            // a skipped byte or a pad, and the single-character loop below then reads that group.
            if (count == 0) {
                // The common case: whole groups of four alphabet characters.
                while (i + 4 <= len) {
                    const int a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]], c = kDecode.v[in[i + 2]],
                              d = kDecode.v[in[i + 3]];
                    // A negative kSkip or kPad makes the OR negative, so one test rejects the
                    // whole group.
                    if ((a | b | c | d) < 0) break;
                    const quint32 v =
                        (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
                    out[0] = char(v >> 16);
                    out[1] = char(v >> 8);
                    out[2] = char(v);
                    out += 3;
                    i += 4;
                }
                // Fewer than four bytes are left, or none; this guard keeps in[i] in range for the
                // step below.
                if (i >= len) break;
            }
            const int x = kDecode.v[in[i++]];
            if (x == kSkip) continue;
            if (x == kPad) {
                // Two characters hold 12 bits, and their top 8 form one byte; three characters
                // hold 18 bits, giving two bytes. With values 16 and 16, acc is 1040 and 1040 >> 4
                // is 65. A pad after zero or one character adds nothing.
                if (count == 2) {
                    *out++ = char(acc >> 4);
                } else if (count == 3) {
                    *out++ = char(acc >> 10);
                    *out++ = char(acc >> 2);
                }
                ended = true;
                break;
            }
            acc = (acc << 6) | quint32(x);
            if (++count == 4) {
                out[0] = char(acc >> 16);
                out[1] = char(acc >> 8);
                out[2] = char(acc);
                out += 3;
                acc = 0;
                count = 0;
            }
        }
        // The number of bytes written in this call only; bytes written by earlier calls are not
        // counted.
        return out - start;
    }
};

// ---------------------------------------------------------------------------------------------
// Escaping

constexpr char16_t kMarker[] = u"<$backslash$>";
// The marker's length in UTF-16 units, without the terminating zero that the array also holds.
constexpr qsizetype kMarkerLength = 13;

bool markerAt(const QChar* p, qsizetype i, qsizetype n) {
    // Checks the remaining length first, so memcmp never reads past the end of the text.
    return n - i >= kMarkerLength && std::memcmp(p + i, kMarker, kMarkerLength * sizeof(char16_t)) == 0;
}

// Both letter cases are accepted. The quoted-printable decoder treats -1 as the sign of a soft
// line break.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Internet dates

bool isBlank(QChar c) {
    // Only the space counts as a blank; a tab is kept as part of a word.
    return c == u' ';
}

QString trimControl(const QString& s) {
    return text::trimmedControls(s).toString();
}

void dropLeadingBlanks(QString& s) {
    qsizetype i = 0;
    while (i < s.size() && isBlank(s.at(i)))
        ++i;
    s.remove(0, i);
}

// Cuts the text before the first separator off the front of rest; rest then starts after the
// separator and its following blanks.
QString takePart(QString& rest, QChar separator) {
    // With no separator, all of rest becomes the part and rest is left empty. For example, "12 Mar
    // 2024" split on a blank gives "12", and rest becomes "Mar  2024", with both blanks dropped.
    const qsizetype at = rest.indexOf(separator);
    QString part;
    if (at < 0) {
        part = std::move(rest);
        rest.clear();
    } else {
        part = rest.left(at);
        rest.remove(0, at + 1);
        dropLeadingBlanks(rest);
    }
    return part;
}

bool isDayName(QStringView s) {
    // Only the three-letter abbreviations are recognised, in any letter case.
    static const char* const names[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (const char* n : names)
        if (s.compare(QLatin1StringView(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// English month names and their usual abbreviations; 0 when the word is none of them.
int monthOf(QStringView word) {
    static const char* const names[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                          "MAY",       "JUNE",     "JULY",     "AUGUST",
                                          "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
    // A word matches either the full month name or its first three letters, so "Sep" and
    // "September" both give 9; "Sept" is handled separately below, and a word such as "Janu" gives
    // 0.
    if (word.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        const QLatin1StringView full(names[m]);
        if (word.compare(full.left(3), Qt::CaseInsensitive) == 0 ||
            word.compare(full, Qt::CaseInsensitive) == 0)
            return m + 1;
    }
    if (word.compare(QLatin1StringView("SEPT"), Qt::CaseInsensitive) == 0) return 9;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// The first scan looks for the first character that needs escaping; a '<' counts only where the
// whole marker begins. If there is none, the input comes back unchanged.
QString escapeText(const QString& text, bool semicolons) {
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    auto needsEscape = [semicolons](char16_t c) {
        return c == u'\\' || c == u',' || c == u'\r' || c == u'\n' || c == u'<' || (semicolons && c == u';');
    };
    qsizetype i = 0;
    while (i < n && !(needsEscape(p[i].unicode()) && (p[i] != u'<' || markerAt(p, i, n))))
        ++i;
    if (i == n) return text;

    QString out;
    out.reserve(n + n / 16 + 16);
    // Start of the stretch that needs no escaping and has not been copied yet; it is copied in one
    // append just before each escape.
    qsizetype run = 0;
    while (i < n) {
        const char16_t c = p[i].unicode();
        if (!needsEscape(c) || (c == u'<' && !markerAt(p, i, n))) {
            ++i;
            continue;
        }
        out.append(p + run, i - run);
        switch (c) {
        case u'\\':
        case u',':
        case u';':
            out.append(u'\\');
            out.append(p[i]);
            ++i;
            break;
        case u'\r':
        case u'\n': // a CR LF pair is one line break
            // A lone CR or LF is also written as a backslash followed by "n".
            out.append(u"\\n");
            ++i;
            if (c == u'\r' && i < n && p[i] == u'\n') ++i;
            break;
        // Only a '<' that starts the marker reaches this case; the whole marker is replaced by two
        // backslashes.
        default: // a marker already in the text stands for a backslash
            out.append(u"\\\\");
            i += kMarkerLength;
            break;
        }
        run = i;
    }
    out.append(p + run, n - run);
    return out;
}

} // namespace

// Semicolons stay as they are here; EscapeVCardComponent escapes them as well.
QString EscapeVCardText(const QString& text) {
    return escapeText(text, false);
}

QString EscapeVCardComponent(const QString& text) {
    return escapeText(text, true);
}

// Each marker becomes one backslash. "\n" and "\N" become CR LF, "\\" becomes a backslash and "\,"
// a comma. Because every escaped line break comes back as CR LF, a lone LF in the original text
// does not survive a round trip unchanged.
QString UnescapeVCardText(const QString& text) {
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && p[i] != u'\\' && !(p[i] == u'<' && markerAt(p, i, n)))
        ++i;
    if (i == n) return text;

    QString out;
    out.reserve(n);
    qsizetype run = 0;
    while (i < n) {
        const char16_t c = p[i].unicode();
        if (c == u'<' && markerAt(p, i, n)) {
            out.append(p + run, i - run);
            out.append(u'\\');
            i += kMarkerLength;
            run = i;
            continue;
        }
        // A backslash at the very end has no pair, so it is kept.
        if (c != u'\\' || i + 1 >= n) {
            ++i;
            continue;
        }
        const char16_t next = p[i + 1].unicode();
        if (next != u'\\' && next != u'n' && next != u'N' && next != u',') {
            ++i; // "\;" and every other pair stay as they are
            continue;
        }
        out.append(p + run, i - run);
        if (next == u'\\')
            out.append(u'\\');
        else if (next == u',')
            out.append(u',');
        else
            out.append(u"\r\n");
        i += 2;
        run = i;
    }
    out.append(p + run, n - run);
    return out;
}

// Works one line at a time, splitting on CR LF pairs only. Every output line ends in CR LF,
// including the last one even when the input did not. For example, "a b " becomes "a b=20\r\n",
// because only the trailing blank is encoded.
QByteArray EncodeQuotedPrintable(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const qsizetype n = bytes.size();
    if (n == 0) return out;
    // Written through a pointer: appending byte by byte costs more than the encoding itself.
    out.resize(n + n / 4 + 16);
    char* o = out.data();
    char* limit = o + out.size();
    // Grows the buffer by at least double and resets both pointers, because resize may move the
    // data. Each input byte reserves 6 bytes: up to three for the byte and three for a soft line
    // break.
    auto room = [&](qsizetype need) {
        if (limit - o < need) {
            const qsizetype used = o - out.data();
            out.resize(std::max(out.size() * 2, used + need));
            o = out.data() + used;
            limit = out.data() + out.size();
        }
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        // A CR or LF that is not part of a CR LF pair stays inside the line and is encoded as =0D
        // or =0A.
        while (end < n && !(p[end] == '\r' && end + 1 < n && p[end + 1] == '\n'))
            ++end;
        int column = 1;
        for (qsizetype i = start; i < end; ++i) {
            room(6);
            const unsigned char c = p[i];
            bool plain;
            if (c >= 33 && c <= 126 && c != '=')
                plain = !(c == '.' && column == 1); // a lone dot on a line ends messages in SMTP
            else if (c == '\t' || c == ' ')
                plain = i + 1 != end; // trailing blanks are stripped in transit
            else
                plain = false;
            if (plain) {
                *o++ = char(c);
                column += 1;
            } else {
                *o++ = '=';
                *o++ = hex[c >> 4];
                *o++ = hex[c & 15];
                column += 3;
            }
            // Column counts the next position, so the soft break "=" CR LF follows once the line
            // holds 70 characters or more; an encoded triple can push the line to 72 characters
            // before the "=".
            if (column > 70) {
                *o++ = '=';
                *o++ = '\r';
                *o++ = '\n';
                column = 1;
            }
        }
        room(2);
        *o++ = '\r';
        *o++ = '\n';
        // Steps over the CR LF pair. When the input ends in CR LF, the loop stops without writing
        // an extra empty line.
        start = end < n ? end + 2 : n;
    }
    out.resize(o - out.data());
    return out;
}

// Text between "=" signs is copied in bulk with memchr. "=" followed by two hex digits gives that
// byte, and a single hex digit gives its own value ("=4" at the end gives byte 4). "=" followed by
// a non-hex character is a soft break, and up to two CR or LF characters after it are skipped.
QByteArray DecodeQuotedPrintable(const QByteArray& bytes) {
    const QByteArrayView trimmed = text::trimmedControls(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(trimmed.data());
    qsizetype b = 0, n = trimmed.size();
    QByteArray out;
    out.reserve(n - b);
    auto skipLineBreaks = [&](qsizetype& i) {
        for (int k = 0; k < 2 && i < n && (p[i] == '\r' || p[i] == '\n'); ++k)
            ++i;
    };
    qsizetype i = b;
    while (i < n) {
        const void* eq = std::memchr(p + i, '=', size_t(n - i));
        const qsizetype at = eq ? static_cast<const unsigned char*>(eq) - p : n;
        out.append(reinterpret_cast<const char*>(p + i), at - i);
        if (at >= n) break;
        i = at + 1;
        if (i >= n) break; // a lone "=" at the very end
        const int high = hexValue(p[i]);
        if (high < 0) { // soft line break
            skipLineBreaks(i);
            continue;
        }
        int value = high;
        ++i;
        if (i < n) {
            const int low = hexValue(p[i]);
            if (low >= 0) {
                value = high * 16 + low;
                ++i;
            }
        }
        // An encoded space before a line break keeps the space and emits the break as CR LF, so
        // "=20\nX" becomes " \r\nX".
        if (value == 0x20 && i < n && (p[i] == '\r' || p[i] == '\n')) {
            out.append(" \r\n", 3);
            skipLineBreaks(i);
        } else {
            out.append(char(value));
        }
    }
    return out;
}

// The output is one unbroken line, padded with "=" where needed.
QByteArray Base64Encode(QByteArrayView bytes) {
    QByteArray out;
    appendEncoded(out, bytes.data(), bytes.size());
    return out;
}

QByteArray Base64Decode(QByteArrayView base64) {
    // feed writes at most size / 4 * 3 + 3 bytes, so this buffer always has room; it is then cut
    // to the count actually written. An incomplete last group without "=" produces no bytes.
    QByteArray out(base64.size() / 4 * 3 + 6, Qt::Uninitialized);
    Base64Reader reader;
    out.resize(reader.feed(reinterpret_cast<const unsigned char*>(base64.data()), base64.size(), out.data()));
    return out;
}

QByteArray Base64FromStream(QIODevice& stream) {
    QByteArray out;
    if (!stream.isSequential()) {
        const qint64 left = stream.size() - stream.pos();
        if (left > 0) out.reserve(encodedSize(left));
    }
    // 65535 bytes is a multiple of three, so every full buffer encodes without padding; only the
    // last, partial read can end in "=".
    std::vector<char> buffer(3 * 21845); // whole groups only until the last read
    const qint64 capacity = static_cast<qint64>(buffer.size());
    for (;;) {
        qint64 filled = 0;
        // The buffer is filled completely before encoding, because a short read in the middle of
        // the stream would otherwise put padding inside the output.
        while (filled < capacity) {
            const qint64 got = stream.read(buffer.data() + filled, capacity - filled);
            // On a failed read everything encoded so far is discarded along with the exception.
            if (got < 0)
                throw Error(QStringLiteral("Cannot read the data to encode: %1").arg(stream.errorString()));
            if (got == 0) break;
            filled += got;
        }
        if (filled > 0) appendEncoded(out, buffer.data(), filled);
        // A buffer left short means read returned 0. When the data exactly fills the buffer, the
        // next pass reads nothing, appends nothing and stops.
        if (filled < capacity) break;
    }
    return out;
}

void Base64ToStream(const QByteArray& base64, QIODevice& stream) {
    // Decoded in slices so that a large photo is not held twice.
    constexpr qsizetype kSlice = 4 * 16384;
    // Sized for feed's bound of kSlice / 4 * 3 + 3 bytes per slice. The reader carries a partial
    // group from one slice into the next.
    std::vector<char> buffer(kSlice / 4 * 3 + 6);
    Base64Reader reader;
    const auto* in = reinterpret_cast<const unsigned char*>(base64.constData());
    for (qsizetype at = 0; at < base64.size() && !reader.ended; at += kSlice) {
        const qsizetype len = std::min(kSlice, base64.size() - at);
        const qsizetype got = reader.feed(in + at, len, buffer.data());
        // A short write is treated as a failure; bytes already written to the stream stay there.
        if (got > 0 && stream.write(buffer.data(), got) != got)
            throw Error(QStringLiteral("Cannot write the decoded data: %1").arg(stream.errorString()));
    }
}

// Writes a four-digit year, then "YYYYMMDD" or "YYYY-MM-DD". Any nonzero fraction adds the time,
// with milliseconds dropped and "Z" appended. For example, 2.25 in extended form gives
// "1900-01-01T06:00:00Z".
QString FormatVCardDate(TDateTime value, bool basic) {
    QDate date;
    int ms = 0;
    if (!decodeDateTime(value, date, ms))
        throw ConversionError(QStringLiteral("%1 is not a valid date and time").arg(value));
    double whole;
    const bool hasTime = std::modf(value, &whole) != 0.0;
    // 24 characters cover the longest form, the 20 characters of the extended date with time.
    char buf[24];
    char* o = buf;
    auto put2 = [&](int v) {
        *o++ = char('0' + v / 10);
        *o++ = char('0' + v % 10);
    };
    const int y = date.year();
    put2(y / 100);
    put2(y % 100);
    if (!basic) *o++ = '-';
    put2(date.month());
    if (!basic) *o++ = '-';
    put2(date.day());
    if (hasTime) {
        const int secs = ms / 1000;
        *o++ = 'T';
        put2(secs / 3600);
        if (!basic) *o++ = ':';
        put2(secs / 60 % 60);
        if (!basic) *o++ = ':';
        put2(secs % 60);
        *o++ = 'Z';
    }
    return QString::fromLatin1(buf, o - buf);
}

// Text shorter than 8 characters gives 0 instead of an error. The extended form is chosen when the
// first '-' is at index 4. Characters after the day are ignored, so "20240315T101500" reads only
// the date, and "2024-02-30" throws.
TDateTime ParseVCardDatePart(const QString& text) {
    if (text.size() < 8) return 0;
    const QStringView s(text);
    const bool extended = text.indexOf(u'-') == 4;
    int y = 0, m = 0, d = 0;
    if (!readNumber(s.mid(0, 4), y) || !readNumber(s.mid(extended ? 5 : 4, 2), m) ||
        !readNumber(extended ? s.mid(8, 2) : s.mid(6, 2), d) || !QDate::isValid(y, m, d) || y < 1)
        throwInvalidDate(text);
    return encodeDate(QDate(y, m, d));
}

// Text shorter than 6 characters gives 0. The extended form is chosen when the first ':' is at
// index 2. Anything after the seconds, such as "Z" or an offset, is ignored.
TDateTime ParseVCardTimePart(const QString& text) {
    if (text.size() < 6) return 0;
    const QStringView s(text);
    const bool extended = text.indexOf(u':') == 2;
    int h = 0, m = 0, sec = 0;
    if (!readNumber(s.mid(0, 2), h) || !readNumber(s.mid(extended ? 3 : 2, 2), m) ||
        !readNumber(s.mid(extended ? 6 : 4, 2), sec) || h > 23 || m > 59 || sec > 59)
        throwInvalidTime(text);
    return encodeTime(h, m, sec, 0);
}

// A 'T' anywhere splits date from time; the date part is read from the start of the whole text.
// Without a 'T', only lengths 8 and 10 are dates, and any other length is read as a time such as
// "101500".
TDateTime ParseVCardDate(const QString& text) {
    if (text.isEmpty()) return 0;
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0) return combine(ParseVCardDatePart(text), ParseVCardTimePart(text.mid(t + 1)));
    if (text.size() == 8 || text.size() == 10) return ParseVCardDatePart(text);
    return ParseVCardTimePart(text);
}

// Reads an optional day name, then day and month in either order (separated by blanks or dashes),
// then a year and an optional time. On success text keeps whatever follows the time: "Fri, 15 Mar
// 2024 10:15:00 +0000" gives 2024-03-15 10:15 and leaves "+0000". Empty text returns false with
// text cleared; a missing year or an invalid date or time throws.
bool ParseInternetDateStrict(QString& text, TDateTime& value) {
    value = 0;
    const QString original = text;
    QString s = trimControl(text);
    if (s.isEmpty()) {
        text.clear();
        return false;
    }
    if (s.size() >= 3 && isDayName(QStringView(s).left(3))) {
        // "Fri,15 Mar" gets a blank after the comma so that dropping the day name does not take
        // the day with it.
        if (s.size() >= 5 && s.at(3) == u',' && !isBlank(s.at(4))) s.insert(4, u' ');
        takePart(s, u' ');
    }

    const qsizetype firstBlank = s.indexOf(u' ');
    const qsizetype dash = s.indexOf(u'-', 1);
    // The search for a dash starts at index 1 and counts only before the first blank. So
    // "15-Mar-2024 10:15" splits on dashes, while the dash in an offset such as "-0500" after the
    // time is left alone.
    const QChar separator = dash > 0 && (firstBlank < 0 || dash < firstBlank) ? u'-' : u' ';

    int day = 1, month = 0;
    const QString first = takePart(s, separator);
    if (const int m = monthOf(first)) {
        month = m;
        if (!readNumber(takePart(s, separator), day)) day = 1;
    } else {
        // A day that is not a number falls back to 1.
        if (!readNumber(first, day)) day = 1;
        month = monthOf(takePart(s, separator));
    }

    QString yearWord = takePart(s, u' ');
    int year = 0;
    // In "Fri Mar 15 10:15:00 2024" the word after the day is "10:15:00". That word becomes the
    // time, the next word is read as the year, and the time is put back in front of whatever is
    // left.
    if (!readNumber(yearWord, year)) {
        // asctime puts the time before the year
        QString time = std::move(yearWord);
        yearWord = takePart(s, u' ');
        if (!readNumber(yearWord, year))
            throw ConversionError(quoted(original) + QStringLiteral(" is not a valid date: no year"));
        s = s.isEmpty() ? time : time + u' ' + s;
    }
    // Two-digit years are windowed: 49 becomes 2049 and 50 becomes 1950. Three-digit years add
    // 1900, so 124 becomes 2024.
    if (yearWord.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearWord.size() == 3)
        year += 1900;
    if (month == 0 || year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        throwInvalidDate(original);
    TDateTime result = encodeDate(QDate(year, month, day));

    bool am = false, pm = false;
    // The search is case-sensitive and covers the whole rest; everything from "AM" or "PM" on is
    // dropped, including any zone after it.
    if (const qsizetype at = s.indexOf(QLatin1StringView("AM")); at >= 0) {
        am = true;
        s.truncate(at);
    } else if (const qsizetype at = s.indexOf(QLatin1StringView("PM")); at >= 0) {
        pm = true;
        s.truncate(at);
    }
    // A '.' anywhere makes '.' the time separator, as in "10.15". With no separator the result is
    // the date alone, and text keeps the rest.
    const QChar timeSeparator = s.contains(u'.') ? u'.' : u':';
    if (s.contains(timeSeparator)) {
        const QString word = takePart(s, u' ');
        const QStringList parts = word.split(timeSeparator);
        int h = 0, m = 0, sec = 0;
        // Missing parts count as 0, so "10:15" means 10:15:00. With AM, 12 becomes 0; with PM, 1
        // becomes 13, while 12 stays 12.
        if (!readNumber(parts.value(0), h)) h = 0;
        if (!readNumber(parts.value(1), m)) m = 0;
        if (!readNumber(parts.value(2), sec)) sec = 0;
        if (am && h == 12)
            h = 0;
        else if (pm && h < 12)
            h += 12;
        if (h > 23 || m > 59 || sec > 59) throwInvalidTime(original);
        result = combine(result, encodeTime(h, m, sec, 0));
    }
    text = s;
    value = result;
    return true;
}

// "2024-03-15" fails the strict reading because "03" is no month word, and the vCard form then
// reads it. Errors from that second reading reach the caller. Empty text gives 0.
TDateTime ParseInternetDate(const QString& text) {
    QString work = text;
    TDateTime value = 0;
    try {
        ParseInternetDateStrict(work, value);
        return value;
    } catch (const ConversionError&) {
        // Servers put blanks and line breaks around the text of an XML element.
        return ParseVCardDate(trimControl(text));
    }
}

// Finds the occurrence-th weekday (0 is Sunday) of the month; occurrences outside 1 to 5 are
// clamped, and a fifth that does not exist steps back to the fourth. March 2024 begins on a Friday
// (5), so the second Sunday is day 1 + (0 - 5 + 7) % 7 + 7 = 10. The rule's time of day is added
// to that date.
TDateTime ZoneTransitionDate(const ZoneRule& rule, int year) {
    if (rule.month < 1 || rule.month > 12 || rule.weekday < 0 || rule.weekday > 6 || year < 1 || year > 9999)
        throw ConversionError(
            QStringLiteral("The time-zone rule (month %1, weekday %2) for the year %3 is not valid")
                .arg(rule.month)
                .arg(rule.weekday)
                .arg(year));
    const QDate first(year, rule.month, 1);
    // QDate numbers Monday 1 to Sunday 7; taking it modulo 7 makes Sunday 0, matching
    // rule.weekday.
    const int firstWeekday = first.dayOfWeek() % 7;
    const int occurrence = std::clamp(rule.occurrence, 1, 5);
    int day = 1 + (rule.weekday - firstWeekday + 7) % 7 + (occurrence - 1) * 7;
    while (day > first.daysInMonth())
        day -= 7;
    return combine(encodeDate(QDate(year, rule.month, day)),
                   encodeTime(rule.hour, rule.minute, rule.second, rule.millisecond));
}

// Returns the minutes added to UTC to get local time, the negated sum of bias and the bias that
// applies. A standard month of 0 means no rules at all, and a daylight month of 0 means standard
// time all year. Otherwise value is compared with both transitions in its own year. For example,
// bias 300 with daylight bias -60 gives -240 in daylight time.
int UtcOffsetForDate(TDateTime value) {
    const TimeZoneRecord zone = currentTimeZoneRecord();
    if (zone.standardDate.month == 0) return -zone.bias;
    if (zone.daylightDate.month == 0) return -(zone.bias + zone.standardBias);
    QDate date;
    int ms = 0;
    if (!decodeDateTime(value, date, ms))
        throw ConversionError(QStringLiteral("%1 is not a valid date and time").arg(value));
    const TDateTime toStandard = ZoneTransitionDate(zone.standardDate, date.year());
    const TDateTime toDaylight = ZoneTransitionDate(zone.daylightDate, date.year());
    bool standard;
    // When daylight time begins in an earlier month, standard time lies outside the span from
    // toDaylight to toStandard; otherwise it lies inside the span from toStandard to toDaylight.
    if (zone.daylightDate.month < zone.standardDate.month) // northern hemisphere
        standard = value >= toStandard || value < toDaylight;
    else
        standard = value >= toStandard && value < toDaylight;
    return -(zone.bias + (standard ? zone.standardBias : zone.daylightBias));
}

TDateTime LocalToUtc(TDateTime value) {
    // Minutes become days by dividing by 1440: an offset of -240 adds 1/6 of a day.
    return value - UtcOffsetForDate(value) / 1440.0;
}

TDateTime UtcToLocal(TDateTime value) {
    return value + UtcOffsetForDate(value) / 1440.0;
}

// Invalid or null values give empty text. Byte arrays are decoded as UTF-8, string lists are
// joined with commas without escaping, and every other type goes through QVariant::toString.
QString VariantToText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return text::fromUtf8(value.toByteArray());
    case QMetaType::QStringList:
        return value.toStringList().join(u',');
    default:
        return value.toString();
    }
}

// Gives exactly what VariantToText gives.
QString VariantToWideText(const QVariant& value) {
    return VariantToText(value);
}

// An invalid value gives 0. The date and time fields are taken as they read in the value's own
// time spec, milliseconds included.
TDateTime ToTDateTime(const QDateTime& value) {
    if (!value.isValid()) return 0;
    const QTime t = value.time();
    return combine(encodeDate(value.date()), encodeTime(t.hour(), t.minute(), t.second(), t.msec()));
}

QDateTime FromTDateTime(TDateTime value) {
    QDate date;
    int ms = 0;
    // 0 is treated as "no value", so 1899-12-30 00:00 comes back as a null QDateTime, just like a
    // value out of range.
    if (value == 0 || !decodeDateTime(value, date, ms)) return {};
    // UTC only so that no daylight rule can move the fields.
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms), Qt::UTC);
}

} // namespace mrby
