#include "outlook/VCardLines.h"

#include "carddav/vcard/Codecs.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace mrby::vcf {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

using View = QByteArrayView;

bool isBase64Text(View line) {
    if (line.isEmpty()) return false;
    for (char c : line) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || isBlank(c);
        if (!ok) return false;
    }
    return true;
}

// One line of the bytes, as a view (a card is read without copying its lines), found when it is
// needed: a list of every line of a card with one huge folded value would take a fifth of its size.
struct PhysicalLine {
    View text;
    qsizetype next = 0; // where the line after it starts
    int number = 0;     // 1-based
};

// The line that starts at `start`, or none at the end of the bytes. CR LF, LF and a lone CR each end
// a line; so does CR CR LF (as iOS 5 and 6 export), not a line end and an empty line that would part
// a folded line from its continuation.
std::optional<PhysicalLine> lineAt(View bytes, qsizetype start, int number) {
    const qsizetype n = bytes.size();
    if (start >= n) return std::nullopt;
    const char* p = bytes.data();
    // memchr finds the ends faster than a look at every byte.
    const void* nl = std::memchr(p + start, '\n', std::size_t(n - start));
    const qsizetype stop = nl ? static_cast<const char*>(nl) - p : n;
    const void* cr = std::memchr(p + start, '\r', std::size_t(stop - start));
    if (!cr) return PhysicalLine{bytes.sliced(start, stop - start), nl ? stop + 1 : n, number};
    const qsizetype at = static_cast<const char*>(cr) - p;
    qsizetype next = at + 1;
    if (nl && at + 1 == stop)
        next = stop + 1; // CR LF
    else if (nl && at + 2 == stop && p[at + 1] == '\r')
        next = stop + 1; // CR CR LF
    return PhysicalLine{bytes.sliced(start, at - start), next, number};
}

std::optional<PhysicalLine> lineAfter(View bytes, const PhysicalLine& line) {
    return lineAt(bytes, line.next, line.number + 1);
}

bool equalsNoCase(View a, const char* b) {
    const qsizetype n = qsizetype(qstrlen(b));
    return a.size() == n && qstrnicmp(a.data(), b, std::size_t(n)) == 0;
}

bool startsWithNoCase(View a, const char* b) {
    const qsizetype n = qsizetype(qstrlen(b));
    return a.size() >= n && qstrnicmp(a.data(), b, std::size_t(n)) == 0;
}

// Where the header (name and parameters) ends: the first colon outside double quotes.
qsizetype headerEnd(View line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted)
            return i;
    }
    return -1;
}

void splitOutsideQuotes(View text, char separator, std::vector<View>& parts) {
    parts.clear();
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == separator && !quoted) {
            parts.push_back(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.sliced(start));
}

// Most of a card is ASCII; that needs no decoder.
QString toText(View v, bool utf8) {
    for (char c : v) {
        if (quint8(c) < 0x80) continue;
        if (!utf8) return text::decodeDefault(v);
        QString out = text::fromUtf8(v);
        // The decoder takes a leading U+FEFF for a byte-order mark; inside a card it is a character.
        if (v.startsWith(QByteArrayView("\xEF\xBB\xBF", 3))) out.prepend(QChar(0xFEFF));
        return out;
    }
    return QString::fromLatin1(v);
}

QString toUpperTextSlow(View v, bool utf8);

// Names and parameter names: upper case, and in practice ASCII. The common ones come from a table of
// shared strings, so reading a card does not allocate a new "TEL" for every telephone number.
QString toUpperText(View v, bool utf8) {
    static const QString known[] = {
        QStringLiteral("TEL"),
        QStringLiteral("TYPE"),
        QStringLiteral("EMAIL"),
        QStringLiteral("ADR"),
        QStringLiteral("N"),
        QStringLiteral("FN"),
        QStringLiteral("ORG"),
        QStringLiteral("TITLE"),
        QStringLiteral("NOTE"),
        QStringLiteral("URL"),
        QStringLiteral("BDAY"),
        QStringLiteral("PHOTO"),
        QStringLiteral("X-ABLABEL"),
        QStringLiteral("ENCODING"),
        QStringLiteral("CHARSET"),
        QStringLiteral("VALUE"),
        QStringLiteral("HOME"),
        QStringLiteral("WORK"),
        QStringLiteral("CELL"),
        QStringLiteral("VOICE"),
        QStringLiteral("FAX"),
        QStringLiteral("PREF"),
        QStringLiteral("INTERNET"),
        QStringLiteral("PAGER"),
        QStringLiteral("OTHER"),
        QStringLiteral("VERSION"),
        QStringLiteral("UID"),
        QStringLiteral("REV"),
        QStringLiteral("PRODID"),
        QStringLiteral("CATEGORIES"),
        QStringLiteral("NICKNAME"),
        QStringLiteral("IMPP"),
        QStringLiteral("LABEL"),
        QStringLiteral("X-ABADR"),
        QStringLiteral("X-ABUID"),
        QStringLiteral("IPHONE"),
        QStringLiteral("MAIN"),
        QStringLiteral("B"),
        QStringLiteral("BASE64"),
        QStringLiteral("QUOTED-PRINTABLE"),
        QStringLiteral("JPEG"),
        QStringLiteral("PNG"),
        QStringLiteral("X-SERVICE-TYPE"),
        QStringLiteral("ROLE"),
        QStringLiteral("POSTAL"),
    };
    // The table by length, each entry with its bytes, so that a lookup compares a few entries with
    // memcmp instead of every entry character by character.
    constexpr qsizetype kLongest = 16;
    struct Entry {
        QByteArray upper;
        const QString* text;
    };
    static const auto byLength = [&] {
        std::array<std::vector<Entry>, kLongest + 1> table;
        for (const QString& k : known)
            if (k.size() <= kLongest) table[std::size_t(k.size())].push_back({k.toLatin1(), &k});
        return table;
    }();
    if (v.size() <= kLongest) {
        char upper[kLongest];
        bool ascii = true;
        for (qsizetype i = 0; i < v.size(); ++i) {
            const char c = v[i];
            ascii = ascii && quint8(c) < 0x80;
            upper[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        }
        if (ascii)
            for (const Entry& e : byLength[std::size_t(v.size())])
                if (std::memcmp(e.upper.constData(), upper, std::size_t(v.size())) == 0) return *e.text;
    }
    return toUpperTextSlow(v, utf8);
}

QString toUpperTextSlow(View v, bool utf8) {
    QString out(v.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (quint8(c) >= 0x80) return toText(v, utf8).toUpper();
        d[i] = QLatin1Char(c >= 'a' && c <= 'z' ? char(c - 32) : c);
    }
    return out;
}

// RFC 6868 caret escapes in parameter values (^n, ^^, ^').
QString uncaret(const QString& v) {
    if (!v.contains(QLatin1Char('^'))) return v;
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('^') && i + 1 < v.size()) {
            QChar n = v[i + 1];
            if (n == QLatin1Char('n') || n == QLatin1Char('N')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('^')) {
                out += QLatin1Char('^');
                ++i;
                continue;
            }
            if (n == QLatin1Char('\'')) {
                out += QLatin1Char('"');
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

// The bare words of 2.1 that name an encoding rather than a type.
bool isEncodingWord(const QString& upper) {
    return upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64") ||
           upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT") || upper == QLatin1String("B");
}

struct Header {
    QString group, name;
    QList<Param> params;
};

Header parseHeader(View header, bool utf8) {
    Header h;
    // Kept from card to card: a header is split for every line, and new lists for each cost more than
    // the splitting.
    thread_local std::vector<View> parts, values;
    splitOutsideQuotes(header, ';', parts);
    View name = text::trimmedControls(parts.front());
    qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        h.group = toText(name.first(dot), utf8);
        name = name.sliced(dot + 1);
    }
    h.name = toUpperText(name, utf8);
    for (std::size_t k = 1; k < parts.size(); ++k) {
        View p = text::trimmedControls(parts[k]);
        if (p.isEmpty()) continue;
        Param param;
        qsizetype eq = p.indexOf('=');
        View valueText;
        if (eq < 0) { // a 2.1 bare word
            QString upper = toUpperText(p, utf8);
            param.name = isEncodingWord(upper) ? QStringLiteral("ENCODING") : QStringLiteral("TYPE");
            valueText = p;
        } else {
            param.name = toUpperText(text::trimmedControls(p.first(eq)), utf8);
            valueText = p.sliced(eq + 1);
        }
        splitOutsideQuotes(valueText, ',', values);
        param.values.reserve(qsizetype(values.size()));
        for (View raw : values) {
            raw = text::trimmedControls(raw);
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
                raw = raw.sliced(1, raw.size() - 2);
            const bool isType = param.name == QLatin1String("TYPE");
            // 4.0 allows a quoted list: TYPE="work,voice". (Decoding and caret escapes make no commas.)
            if (isType && !raw.contains(',')) {
                QString v = toUpperText(text::trimmedControls(raw), utf8);
                if (!v.isEmpty()) param.values << v;
                continue;
            }
            QString v = uncaret(toText(raw, utf8));
            if (isType) {
                for (const QString& t : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
                    param.values << t.trimmed().toUpper();
                continue;
            }
            if (param.name == QLatin1String("ENCODING")) v = v.toUpper();
            param.values << v;
        }
        // Merge repeated parameters (TYPE=HOME;TYPE=VOICE) so that callers see one list.
        bool merged = false;
        for (Param& existing : h.params) {
            if (existing.name == param.name) {
                existing.values += param.values;
                merged = true;
                break;
            }
        }
        if (!merged) h.params << std::move(param);
    }
    return h;
}

QString paramValue(const QList<Param>& params, const char* name) {
    for (const Param& p : params)
        if (p.name == QLatin1String(name) && !p.values.isEmpty()) return p.values.first();
    return {};
}

bool isQuotedPrintable(const QList<Param>& params) {
    return paramValue(params, "ENCODING") == QLatin1String("QUOTED-PRINTABLE");
}

bool isBase64(const QList<Param>& params) {
    QString e = paramValue(params, "ENCODING");
    return e == QLatin1String("B") || e == QLatin1String("BASE64");
}

// Whether a line starts as a property does: [group "."] name, then ";" or ":", where the name is one
// of the vCard standards or an X- name.
bool looksLikeProperty(View line) {
    auto nameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    };
    qsizetype i = 0, nameStart = 0;
    while (i < line.size() && nameChar(line[i]))
        ++i;
    if (i > 0 && i < line.size() && line[i] == '.') {
        nameStart = ++i;
        while (i < line.size() && nameChar(line[i]))
            ++i;
    }
    if (i == nameStart || i >= line.size() || (line[i] != ';' && line[i] != ':')) return false;
    const View name = line.sliced(nameStart, i - nameStart);
    if (startsWithNoCase(name, "X-")) return true;
    static const char* const names[] = {
        "BEGIN",       "END",    "VERSION",   "FN",     "N",     "NICKNAME",    "PHOTO",        "BDAY",
        "ANNIVERSARY", "GENDER", "ADR",       "LABEL",  "TEL",   "EMAIL",       "IMPP",         "LANG",
        "TZ",          "GEO",    "TITLE",     "ROLE",   "LOGO",  "ORG",         "MEMBER",       "RELATED",
        "CATEGORIES",  "NOTE",   "PRODID",    "REV",    "SOUND", "UID",         "CLIENTPIDMAP", "URL",
        "KEY",         "FBURL",  "CALADRURI", "CALURI", "XML",   "SORT-STRING", "CLASS",        "MAILER",
        "AGENT",       "NAME",   "PROFILE",   "SOURCE", "KIND"};
    for (const char* known : names)
        if (equalsNoCase(name, known)) return true;
    return false;
}

struct Pending {
    Header parsed;
    View value;
    int lineNumber = 0;
};

} // namespace

bool Line::hasParam(const QString& n) const {
    for (const Param& p : params)
        if (p.name == n) return true;
    return false;
}

QString Line::param(const QString& n) const {
    for (const Param& p : params)
        if (p.name == n && !p.values.isEmpty()) return p.values.first();
    return {};
}

QStringList Line::types() const {
    QStringList out;
    for (const Param& p : params)
        if (p.name == QLatin1String("TYPE")) out += p.values;
    return out;
}

bool Line::hasType(const QString& type) const {
    return types().contains(type);
}

Card readCard(QByteArray input) {
    // Folded lines are joined where they stand, in the buffer the lines are read from (a huge folded
    // value is not copied to be joined), so that buffer is made our own before any line is found.
    input.data();
    // Bring the bytes to one 8-bit form: UTF-16 files become UTF-8; the default reading of values
    // without CHARSET is UTF-8 when the file is (or says so by its mark), else the ANSI code page.
    View bytes(input);
    QByteArray converted;
    bool utf8 = false;
    text::Bom bom = text::detectBom(bytes.first(std::min<qsizetype>(4, bytes.size())));
    if (bom == text::Bom::Utf16LE || bom == text::Bom::Utf16BE) {
        converted = text::toUtf8(text::fromUtf16(bytes.sliced(2), bom == text::Bom::Utf16BE));
        input = QByteArray();
        bytes = converted;
        utf8 = true;
    } else if (bom == text::Bom::Utf8) {
        bytes = bytes.sliced(3);
        utf8 = true;
    } else {
        utf8 = text::isValidUtf8(bytes);
    }

    // The lines are found one by one as the card is read (see lineAt).
    auto after = [&](const PhysicalLine& line) { return lineAfter(bytes, line); };
    std::optional<PhysicalLine> line = lineAt(bytes, 0, 1);
    while (line && !equalsNoCase(text::trimmedControls(line->text), "BEGIN:VCARD"))
        line = after(*line);
    if (!line) throw Error(QStringLiteral("Not a vCard: no BEGIN:VCARD line."));

    Card card;
    // The version decides how folded lines join, so find it before unfolding.
    for (auto l = after(*line); l; l = after(*l)) {
        View t = text::trimmedControls(l->text);
        if (equalsNoCase(t, "END:VCARD") || startsWithNoCase(t, "BEGIN:VCARD")) break;
        if (startsWithNoCase(t, "VERSION:")) {
            card.version = QString::fromLatin1(text::trimmedControls(t.sliced(8)));
            break;
        }
    }
    const bool v21 = card.version == QLatin1String("2.1");

    auto addLine = [&](Pending& p) {
        Line line;
        line.group = std::move(p.parsed.group);
        line.name = std::move(p.parsed.name);
        line.params = std::move(p.parsed.params);
        line.lineNumber = p.lineNumber;
        if (isBase64(line.params)) {
            line.binary = true;
            line.data = Base64Decode(p.value);
        } else {
            QByteArray qp;
            View raw = p.value;
            if (isQuotedPrintable(line.params)) {
                qp = DecodeQuotedPrintable(p.value.toByteArray());
                raw = qp;
            }
            QString charset = paramValue(line.params, "CHARSET");
            if (charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
                charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0)
                line.value = toText(raw, true);
            else if (!charset.isEmpty() && text::isKnownCharset(charset.toLatin1()))
                line.value = text::decodeCharset(raw, charset.toLatin1());
            else
                line.value = toText(raw, utf8); // an unknown character set is read like the rest of the file
        }
        // Drop the parameters that only described the transfer form.
        for (qsizetype k = line.params.size() - 1; k >= 0; --k) {
            const QString& name = line.params[k].name;
            if (name == QLatin1String("CHARSET") || (name == QLatin1String("ENCODING") && !line.binary))
                line.params.removeAt(k);
        }
        if (line.name != QLatin1String("VERSION")) card.lines.push_back(std::move(line));
    };

    auto startsBlank = [&](const std::optional<PhysicalLine>& l) {
        return l && !l->text.isEmpty() && isBlank(l->text[0]);
    };
    int depth = 1;
    bool ended = false;
    line = after(*line);
    while (line) {
        const int number = line->number;
        View trimmed = text::trimmedControls(line->text);
        if (depth > 1) { // an embedded card (2.1 AGENT) is not ours to map
            if (equalsNoCase(trimmed, "BEGIN:VCARD"))
                ++depth;
            else if (equalsNoCase(trimmed, "END:VCARD"))
                --depth;
            line = after(*line);
            continue;
        }
        if (trimmed.isEmpty()) {
            line = after(*line);
            continue;
        }
        if (equalsNoCase(trimmed, "END:VCARD")) {
            ended = true;
            // One card is one item: a file with more cards is refused rather than cut to its first.
            qsizetype more = 0;
            for (auto k = after(*line); k; k = after(*k))
                if (startsWithNoCase(text::trimmedControls(k->text), "BEGIN:VCARD")) ++more;
            if (more > 0)
                throw Error(QStringLiteral("The file holds %1 vCards; only a file of one can be imported "
                                           "as an item (split it first).")
                                .arg(more + 1));
            break;
        }
        if (equalsNoCase(trimmed, "BEGIN:VCARD")) {
            depth = 2;
            line = after(*line);
            continue;
        }
        // One logical line: the physical line and its folded continuations. A header may itself be
        // folded (a long 4.0 LABEL parameter), so it is read only once they are joined. Lines that
        // need no joining are used where they stand.
        View logical = line->text;
        line = after(*line);
        // The joined line is written over its own physical lines, each continuation moved back to
        // the end of what came before it: it never reaches a line not read yet, and the next line is
        // always found from where it starts, past what is written. The buffer is ours (see above),
        // so its bytes may be written through the views.
        char* const start = const_cast<char*>(logical.data());
        char* end = start + logical.size();
        auto append = [&](View more, bool chopLast) {
            if (chopLast) --end;
            std::memmove(end, more.data(), std::size_t(more.size()));
            end += more.size();
            logical = View(start, end - start);
        };
        // Takes the next line into the logical one.
        auto take = [&](bool unfold, bool chopLast) {
            const View more = line->text;
            line = after(*line);
            append(unfold && !v21 ? more.sliced(1) : more, chopLast);
        };
        std::optional<Pending> p;
        for (;;) {
            while (startsBlank(line))
                take(true, false);
            qsizetype colon = headerEnd(logical);
            if (colon <= 0) break;
            if (!p) {
                p.emplace();
                p->parsed = parseHeader(logical.first(colon), utf8);
                p->lineNumber = number;
            }
            // A soft line break; some writers end a value with "=" all the same, so a next line that
            // reads as a property of its own is never taken into the value.
            if (line && isQuotedPrintable(p->parsed.params) && logical.endsWith('=') &&
                !looksLikeProperty(text::trimmedControls(line->text))) {
                take(false, true);
                continue;
            }
            // Some writers leave Base64 lines unindented; they cannot be anything else.
            if (line && isBase64(p->parsed.params) && headerEnd(line->text) < 0 && isBase64Text(line->text)) {
                take(false, false);
                continue;
            }
            p->value = logical.sliced(colon + 1);
            break;
        }
        // A line that is no property (a bare "FN" as Evolution writes one) is skipped and said so;
        // the rest of the card is still read.
        if (!p) {
            card.skipped << QStringLiteral("line %1 is no property and was skipped (\"%2\")")
                                .arg(number)
                                .arg(toText(logical.first(std::min<qsizetype>(60, logical.size())), utf8));
            continue;
        }
        if (p->parsed.name.isEmpty()) {
            card.skipped
                << QStringLiteral("line %1 has a property without a name and was skipped").arg(number);
            continue;
        }
        addLine(*p);
    }
    if (!ended) throw Error(QStringLiteral("The vCard is incomplete: it has no END:VCARD line."));
    return card;
}

QString unescapeValue(QString raw, const QString& version) {
    qsizetype slash = raw.indexOf(QLatin1Char('\\'));
    if (slash < 0) return raw;
    const bool v21 = version == QLatin1String("2.1");
    // Written over itself: no escape grows ("\n" becomes CR LF, two for two), so the text written
    // never passes the text still to read, and a huge value is not copied.
    char16_t* const data = reinterpret_cast<char16_t*>(raw.data());
    const qsizetype size = raw.size();
    qsizetype out = slash;
    qsizetype i = slash;
    while (i < size) {
        const char16_t c = data[i];
        if (c != u'\\' || i + 1 == size) {
            data[out++] = c;
            ++i;
            continue;
        }
        const char16_t u = data[i + 1];
        if (u == u';' || (!v21 && (u == u'\\' || u == u',' || u == u':'))) {
            data[out++] = u;
        } else if (!v21 && (u == u'n' || u == u'N')) {
            data[out++] = u'\r';
            data[out++] = u'\n';
        } else {
            // A backslash that escapes nothing stays; what follows it is read on its own.
            data[out++] = c;
            ++i;
            continue;
        }
        i += 2;
    }
    raw.truncate(out);
    return raw;
}

namespace {

QStringList splitUnescaped(const QString& raw, QChar separator) {
    const QStringView in(raw);
    QStringList parts;
    parts.reserve(in.count(separator) + 1);
    if (!in.contains(QLatin1Char('\\'))) {
        qsizetype start = 0;
        for (qsizetype at; (at = in.indexOf(separator, start)) >= 0; start = at + 1)
            parts << in.sliced(start, at - start).toString();
        parts << in.sliced(start).toString();
        return parts;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in[i];
        if (c == QLatin1Char('\\') && i + 1 < in.size()) {
            ++i; // an escaped character, separator or not, stays in its part with its escape
        } else if (c == separator) {
            parts << in.sliced(start, i - start).toString();
            start = i + 1;
        }
    }
    parts << in.sliced(start).toString();
    return parts;
}

} // namespace

QStringList splitStructured(const QString& raw) {
    return splitUnescaped(raw, QLatin1Char(';'));
}

QStringList splitList(const QString& raw) {
    return splitUnescaped(raw, QLatin1Char(','));
}

QString escapeValue(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case ';':
            out += QLatin1String("\\;");
            break;
        case ',':
            out += QLatin1String("\\,");
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out += QLatin1String("\\n");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            out += c;
        }
    }
    return out;
}

void appendLine(QByteArray& out, const QString& unfoldedLine) {
    const QByteArray utf8 = text::toUtf8(unfoldedLine);
    constexpr qsizetype kMaxOctets = 75;
    qsizetype pos = 0;
    bool first = true;
    while (pos < utf8.size()) {
        qsizetype room = first ? kMaxOctets : kMaxOctets - 1; // a continuation starts with a space
        qsizetype end = std::min(pos + room, utf8.size());
        // Never cut inside a UTF-8 sequence: back off over continuation bytes.
        while (end < utf8.size() && end > pos + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!first) out += ' ';
        out += utf8.mid(pos, end - pos);
        out += "\r\n";
        pos = end;
        first = false;
    }
    if (utf8.isEmpty()) out += "\r\n";
}

namespace {

// Names in vCard are letters, digits and hyphens; anything else a sloppy writer put there would change
// where a reader sees the name end. An underscore changes nothing there, and real writers use it
// (X-WAB-WEDDING_ANNIVERSARY), so it is kept too.
bool isValidName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    return true;
}

QString safeName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) c = QLatin1Char('-');
    return out;
}

QString quoteParamValue(QString v) {
    v.replace(QLatin1Char('"'), QLatin1Char('\''));
    v.replace(QLatin1Char('\r'), QString());
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (v.contains(QLatin1Char(':')) || v.contains(QLatin1Char(';')) || v.contains(QLatin1Char(',')))
        return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

} // namespace

QString toV30Text(const Line& line, const QString& version) {
    QString out;
    if (isValidName(line.name) && (line.group.isEmpty() || isValidName(line.group))) {
        if (!line.group.isEmpty()) out += line.group + QLatin1Char('.');
        out += line.name;
    } else {
        // Kept, but under a name that cannot pass for a property (or a label of a group) it was not.
        out += QStringLiteral("X-INVALID-") +
               safeName(line.group.isEmpty() ? line.name : line.group + QLatin1Char('-') + line.name);
    }
    for (const Param& p : line.params) {
        if (p.name == QLatin1String("ENCODING")) continue; // written below for Base64 only
        out += QLatin1Char(';') + safeName(p.name);
        if (!p.values.isEmpty()) {
            QStringList quoted;
            for (const QString& v : p.values)
                quoted << quoteParamValue(v);
            out += QLatin1Char('=') + quoted.join(QLatin1Char(','));
        }
    }
    if (line.binary) {
        out += QLatin1String(";ENCODING=b:");
        out += QString::fromLatin1(Base64Encode(line.data));
        return out;
    }
    out += QLatin1Char(':');
    QString value = line.value;
    if (version == QLatin1String("2.1")) {
        // 2.1 has no escapes but "\;"; a backslash of its text must survive a 3.0 reader.
        QString escaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] == QLatin1Char('\\') && !(i + 1 < value.size() && value[i + 1] == QLatin1Char(';')))
                escaped += QLatin1String("\\\\");
            else
                escaped += value[i];
        }
        value = escaped;
    }
    // Line breaks of a decoded quoted-printable value become the 3.0 escape.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        value.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        value.replace(QLatin1Char('\r'), QLatin1String("\\n"));
        value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    out += value;
    return out;
}

} // namespace mrby::vcf
