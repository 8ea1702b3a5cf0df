#include "carddav/vcard/VCardField.h"

#include "carddav/vcard/Codecs.h"
#include "carddav/vcard/TextScan.h"
#include "platform/TextCodec.h"

#include <QHash>
#include <QVarLengthArray>
#include <array>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

bool isBlankChar(char16_t c) {
    return c >= 1 && c <= 32;
}

bool isBlank(QStringView s) {
    for (QChar c : s)
        if (c.unicode() > 32) return false;
    return true;
}

QString asciiUpper(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && !(s[i] >= u'a' && s[i] <= u'z'))
        ++i;
    if (i == s.size()) return s.toString();
    QString out = s.toString();
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (; i < out.size(); ++i)
        if (p[i] >= u'a' && p[i] <= u'z') p[i] = char16_t(p[i] - 32);
    return out;
}

bool asciiUpperEquals(QStringView upper, QStringView s) {
    if (upper.size() != s.size()) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (c != upper[i].unicode()) return false;
    }
    return true;
}

// Upper-cased names; the names the program knows share one text instead of each making its own.
// known receives the name's index among them, or -1.
QString fieldName(QStringView s, int* known = nullptr) {
    if (known) *known = -1;
    if (s.size() <= 32) {
        char16_t buf[32];
        for (qsizetype i = 0; i < s.size(); ++i) {
            char16_t c = s[i].unicode();
            buf[i] = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
        }
        int k = detail::KnownNameIndex(QStringView(buf, s.size()));
        if (known) *known = k;
        if (k >= 0) return detail::VCardKnownNames[k];
    }
    return asciiUpper(s);
}

using Pieces = QVarLengthArray<QStringView, 16>;
using Positions = QVarLengthArray<qsizetype, 16>;

// Walks the name and parameters of a line up to the first ":" that is not inside a double-quoted
// parameter value, the way the parameter elements are read: a quote opens only at the start of an
// element (after "=", "," or a blank), "" inside quotes is a quote, and anywhere else a quote is an
// ordinary character. Records the ";" between parameters and the first "." of the name. Returns the
// position of that ":" or -1; quoteOpen tells that the line ended inside quotes.
qsizetype scanHead(QStringView line, Positions& semicolons, qsizetype& dot, bool& quoteOpen) {
    enum { Name, ParameterName, ElementStart, Element, Quoted } state = Name;
    const char16_t* p = line.utf16();
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = p[i];
        switch (state) {
        case Quoted:
            if (ch == u'"') {
                if (i + 1 < n && p[i + 1] == u'"')
                    ++i;
                else
                    state = ElementStart;
            }
            continue;
        case Name:
            if (ch == u'.' && dot < 0) dot = i;
            break;
        case ParameterName:
            if (ch == u'=') {
                state = ElementStart;
                continue;
            }
            break;
        case ElementStart:
            if (ch == u'"') {
                state = Quoted;
                continue;
            }
            if (isBlankChar(ch) || ch == u',') continue;
            state = Element;
            break;
        case Element:
            if (isBlankChar(ch) || ch == u',') {
                state = ElementStart;
                continue;
            }
            break;
        }
        if (ch == u':') return i;
        if (ch == u';') {
            semicolons.append(i);
            state = ParameterName;
        }
    }
    quoteOpen = state == Quoted;
    return -1;
}

// A parameter value that holds a separator or a blank is written in double quotes, so that it reads
// back as the one value it is.
void putParameterElement(scan::TextWriter& w, QStringView element) {
    bool needsQuotes = element.startsWith(u'"');
    for (QChar c : element) {
        char16_t u = c.unicode();
        if (u == u',' || u == u';' || u == u':' || isBlankChar(u)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        w.PutNoBreaks(element, u" ");
        return;
    }
    QString inner = element.toString();
    inner.replace(u'"', u"\"\""_s);
    w.Put(u'"');
    w.PutNoBreaks(inner, u" ");
    w.Put(u'"');
}

// The bare words of vCard 2.1 that name an encoding rather than a type.
bool isEncodingWord(QStringView word) {
    return scan::EqualsNoCase(word, "QUOTED-PRINTABLE"_L1) || scan::EqualsNoCase(word, "BASE64"_L1) ||
           scan::EqualsNoCase(word, "B"_L1) || scan::EqualsNoCase(word, "8BIT"_L1) ||
           scan::EqualsNoCase(word, "7BIT"_L1);
}

// The decoded bytes of a quoted-printable value are text in the line's character set; without one (or
// with one no converter knows) they are UTF-8 when they are valid UTF-8, else the default text of files
// of unknown origin.
QString decodeQuotedPrintableText(const QString& value, const QString& charset) {
    const QByteArray bytes = DecodeQuotedPrintable(text::toUtf8(value));
    if (!charset.isEmpty()) {
        const QByteArray name = charset.toLatin1();
        if (text::isKnownCharset(name)) return text::decodeCharset(bytes, name);
    }
    return text::isValidUtf8(bytes) ? text::fromUtf8(bytes) : text::decodeDefault(bytes);
}

// Quoted-printable text of the value as one line: line breaks of the value are written =0D=0A instead
// of as real line breaks, and no soft line breaks are kept, because a line that does not start with a
// blank would otherwise be read back as a property of its own. Folding keeps the line short.
QString quotedPrintableLine(const QString& joined) {
    const QByteArray bytes = text::toUtf8(joined);
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2 + 8);
    qsizetype start = 0;
    bool first = true;
    for (;;) {
        qsizetype crlf = bytes.indexOf("\r\n", start);
        QByteArrayView segment =
            QByteArrayView(bytes).sliced(start, (crlf < 0 ? bytes.size() : crlf) - start);
        if (!first) out += "=0D=0A";
        first = false;
        if (!segment.isEmpty()) {
            QByteArray enc = EncodeQuotedPrintable(segment.toByteArray());
            if (enc.endsWith("\r\n")) enc.chop(2);
            enc.replace("=\r\n", "");
            out += enc;
        }
        if (crlf < 0) break;
        start = crlf + 2;
    }
    // The reader trims blanks at both ends before decoding.
    if (out.startsWith(' '))
        out.replace(0, 1, "=20");
    else if (out.startsWith('\t'))
        out.replace(0, 1, "=09");
    return QString::fromLatin1(out);
}

} // namespace

namespace detail {

const QString VCardKnownNames[] = {
    u"BEGIN"_s, u"END"_s, u"VERSION"_s, u"REV"_s, u"UID"_s, u"PRODID"_s, u"CLASS"_s, u"BDAY"_s, u"MAILER"_s,
    u"CATEGORIES"_s, u"NOTE"_s, u"FN"_s, u"NICKNAME"_s, u"TITLE"_s, u"ROLE"_s, u"N"_s, u"ORG"_s, u"GEO"_s,
    u"TZ"_s, u"PHOTO"_s, u"LOGO"_s, u"SOUND"_s, u"KEY"_s, u"ADR"_s, u"LABEL"_s, u"TEL"_s, u"EMAIL"_s,
    u"URL"_s, u"IMPP"_s, u"SORT-STRING"_s,
    // Shared only: frequent names of other lines and of parameters.
    u"X-ABLABEL"_s, u"X-ABUID"_s, u"X-ABADR"_s, u"X-ABDATE"_s, u"X-ABSHOWAS"_s, u"X-SOCIALPROFILE"_s,
    u"X-ADDRESSBOOKSERVER-KIND"_s, u"X-ADDRESSBOOKSERVER-MEMBER"_s, u"TYPE"_s, u"ENCODING"_s, u"VALUE"_s,
    u"CHARSET"_s, u"X-SERVICE-TYPE"_s};

int KnownNameIndex(QStringView name) {
    constexpr int count = int(sizeof(VCardKnownNames) / sizeof(VCardKnownNames[0]));
    constexpr qsizetype longest = 32;
    // The names grouped by length, built once (thread-safe as a static).
    static const auto byLength = [] {
        std::array<QVarLengthArray<int, 8>, longest + 1> table;
        for (int i = 0; i < count; ++i)
            table[std::size_t(VCardKnownNames[i].size())].append(i);
        return table;
    }();
    const qsizetype size = name.size();
    if (size == 0 || size > longest) return -1;
    const char16_t first = name.front().unicode();
    for (int i : byLength[std::size_t(size)]) {
        const QString& known = VCardKnownNames[i];
        if (known.front().unicode() == first && QStringView(known) == name) return i;
    }
    return -1;
}

} // namespace detail

namespace {

// The first ";" that no backslash escapes, from "from" on; -1 when there is none.
qsizetype firstUnescapedSemicolon(QStringView text, qsizetype from = 0) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (;;) {
        const qsizetype semi = scan::Find(p, from, n, u';');
        if (semi == n) return -1;
        qsizetype backslashes = 0;
        for (qsizetype j = semi - 1; j >= 0 && p[j] == u'\\'; --j)
            ++backslashes;
        if (backslashes % 2 == 0) return semi;
        from = semi + 1;
    }
}

} // namespace

void SplitVCardValues(QStringView text, TVCStringList& out) {
    out.Clear();
    if (text.isEmpty()) return;
    // A card holds thousands of these lists: each gets exactly the room it needs.
    qsizetype pieces = 1;
    for (qsizetype semi = firstUnescapedSemicolon(text); semi >= 0;
         semi = firstUnescapedSemicolon(text, semi + 1))
        ++pieces;
    out.Reserve(pieces);
    qsizetype start = 0;
    for (;;) {
        // A backslash run never crosses a ";" that splits, so counting from the text's start is right.
        const qsizetype semi = firstUnescapedSemicolon(text, start);
        if (semi < 0) {
            out.Add(text.sliced(start).toString());
            return;
        }
        out.Add(text.sliced(start, semi - start).toString());
        start = semi + 1;
    }
}

QList<QString> SplitParameterElements(QStringView v) {
    QList<QString> out;
    ForEachParameterElement(v, [&out](QStringView e) { out.append(e.toString()); });
    return out;
}

void TVCardField::SetValueText(QStringView text) {
    SplitVCardValues(text, Values);
}

void TVCardField::SetValueText(const QString& text) {
    if (firstUnescapedSemicolon(text) >= 0) {
        SplitVCardValues(text, Values);
        return;
    }
    Values.Clear();
    if (!text.isEmpty()) Values.Add(text);
}

void TVCardField::SetValueLines(QStringView text) {
    Values.SetLines(text);
}

void TVCardField::SetvText(QStringView line) {
    Read(line, nullptr);
}

void TVCardField::SetvText(QString&& line) {
    QString owned = std::move(line);
    Read(owned, &owned);
}

void TVCardField::Read(QStringView line, QString* owner) {
    FKnownName = -1;
    QuotedPrintable = false;
    FieldName.clear();
    FieldPrefix.clear();
    Attributes.Clear();
    Values.Clear();
    if (isBlank(line)) return;

    Positions semicolons;
    qsizetype d = -1;
    bool quoteOpen = false;
    qsizetype c = scanHead(line, semicolons, d, quoteOpen);
    if (c < 0 && (quoteOpen || line.contains(u':'))) {
        // Quotes that hide every ":" (one that never closes, or a line whose only ":" is quoted) hide
        // nothing: the first ":" ends the parameters, every ";" before it separates them.
        c = line.indexOf(u':');
        semicolons.clear();
        d = -1;
        const qsizetype end = c < 0 ? line.size() : c;
        for (qsizetype i = 0; i < end; ++i) {
            if (line[i] == u';')
                semicolons.append(i);
            else if (line[i] == u'.' && d < 0 && semicolons.isEmpty())
                d = i;
        }
    }
    if (c == 0) return;

    // A group prefix ends at the first "." of the name; one inside a parameter is no prefix.
    if (d >= 0) {
        FieldPrefix = line.first(d).toString();
        line = line.sliced(d + 1);
        if (c >= 0) c -= d + 1;
        for (qsizetype& semi : semicolons)
            semi -= d + 1;
    }

    // A line without any ":" is a name without values. Parameters it has are read as parameters (not
    // upper-cased into the name) with one empty value, as if the line ended in ":", so that it is
    // written back as it reads from then on.
    const bool noValue = c < 0 && semicolons.isEmpty();
    if (c < 0) c = line.size();

    Pieces pieces;
    qsizetype start = 0;
    for (qsizetype semi : semicolons) {
        pieces.append(line.sliced(start, semi - start));
        start = semi + 1;
    }
    pieces.append(line.sliced(start, c - start));
    FieldName = fieldName(pieces.front(), &FKnownName);

    // Parameters of the same name merge into the first, values joined by "," (an equal value once).
    // Past a handful of parameters names are looked up by hash, so that merging stays linear.
    QVarLengthArray<qsizetype, 16> nameLength;
    QHash<QString, qsizetype> byName;
    if (pieces.size() > 1) Attributes.Reserve(pieces.size() - 1);
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        QStringView p = pieces[k];
        const qsizetype eq = p.indexOf(u'=');
        QStringView name = eq < 0 ? QStringView() : p.first(eq);
        QStringView value = eq < 0 ? QStringView() : p.sliced(eq + 1);
        if (eq < 0 && !isBlank(p)) {
            // A bare word of vCard 2.1 (TEL;WORK;VOICE, PHOTO;JPEG;BASE64) names a type or an encoding.
            value = p.trimmed();
            name = isEncodingWord(value) ? QStringView(u"ENCODING") : QStringView(u"TYPE");
        }
        qsizetype found = -1;
        if (byName.isEmpty()) {
            for (qsizetype j = 0; j < Attributes.Count(); ++j)
                if (asciiUpperEquals(QStringView(Attributes.Strings(j)).first(nameLength[j]), name)) {
                    found = j;
                    break;
                }
        } else {
            found = byName.value(fieldName(name), -1);
        }
        if (found >= 0) {
            QString& entry = Attributes.Item(found);
            if (QStringView(entry).sliced(nameLength[found] + 1) != value) {
                entry += u',';
                entry += value;
            }
            continue;
        }
        QString entry;
        if (name.isEmpty() && value.isEmpty()) {
            entry = u"="_s;
        } else {
            entry.reserve(p.size());
            entry += fieldName(name);
            entry += u'=';
            entry += value;
        }
        nameLength.append(name.size());
        Attributes.Add(std::move(entry));
        if (!byName.isEmpty()) {
            byName.insert(Attributes.Strings(Attributes.Count() - 1).first(name.size()),
                          Attributes.Count() - 1);
        } else if (Attributes.Count() >= 16) {
            for (qsizetype j = 0; j < Attributes.Count(); ++j)
                byName.insert(Attributes.Strings(j).first(nameLength[j]), j);
        }
    }

    if (c + 1 < line.size()) {
        const QStringView rest = line.sliced(c + 1);
        if (owner && firstUnescapedSemicolon(rest) < 0) {
            // One value: the owned text becomes it, without a copy.
            owner->remove(0, rest.data() - owner->constData());
            Values.Reserve(1);
            Values.Add(std::move(*owner));
        } else {
            SplitVCardValues(rest, Values);
        }
    }
    if (Values.IsEmpty() && !noValue) {
        Values.Reserve(1);
        Values.Add(QString());
    }

    // A character set names how bytes became text; here the text is read already (or, for a
    // quoted-printable value, is read now by it), so it describes nothing any more and goes.
    QString charset;
    if (const qsizetype cs = Attributes.IndexOfName(u"CHARSET"); cs >= 0) {
        charset = Attributes.ValueFromIndex(cs);
        Attributes.Delete(cs);
    }
    qsizetype enc = Attributes.IndexOfName(u"ENCODING");
    if (enc >= 0 &&
        scan::EqualsNoCase(QStringView(Attributes.Strings(enc)).sliced(9), "QUOTED-PRINTABLE"_L1)) {
        QuotedPrintable = true;
        Attributes.Delete(enc);
        for (qsizetype k = 0; k < Values.Count(); ++k) {
            QString& v = Values.Item(k);
            v = decodeQuotedPrintableText(v, charset);
        }
    }
}

void TVCardField::AppendText(QString& out) const {
    const qsizetype start = out.size();
    AppendLine(out);
    // A line that starts with a blank is read as the continuation of the line before it, so a name
    // that came with leading blanks (the first line of a text, or one made by a caller) loses them.
    qsizetype blanks = start;
    while (blanks < out.size() && out.at(blanks) == u' ')
        ++blanks;
    if (blanks > start) out.remove(start, blanks - start);
}

void TVCardField::AppendLine(QString& out) const {
    if (FieldName.isEmpty() && FieldPrefix.isEmpty() && Attributes.IsEmpty() && Values.IsEmpty() &&
        !QuotedPrintable)
        return; // a blank line: nothing to write
    // A line break in any part would start a line of its own in the card: names and parameters get a
    // blank in its place, values the escape \n.
    scan::TextWriter w(out);
    if (!isBlank(FieldPrefix)) {
        w.PutNoBreaks(FieldPrefix, u" ");
        w.Put(u'.');
    } else if (FieldName.contains(u'.')) {
        w.Put(u'.'); // the name came after an empty group; without the "." it would be read as one
    }
    w.PutNoBreaks(FieldName, u" ");
    for (const QString& entry : Attributes) {
        const qsizetype eq = entry.indexOf(u'=');
        QStringView name = eq < 0 ? QStringView() : QStringView(entry).first(eq);
        QStringView value = eq < 0 ? QStringView() : QStringView(entry).sliced(eq + 1);
        if (value.isEmpty()) continue;
        ForEachParameterElement(value, [&](QStringView element) {
            w.Put(u';');
            w.PutNoBreaks(name, u" ");
            w.Put(u'=');
            putParameterElement(w, element);
        });
    }
    if (QuotedPrintable) {
        // The encoded bytes are UTF-8; a reader that does not assume so is told.
        const QString joined = Values.DelimitedText();
        bool ascii = true;
        for (QChar c : joined)
            ascii = ascii && c.unicode() < 0x80;
        if (!ascii) w.Put(";CHARSET=UTF-8"_L1);
        w.Put(";ENCODING=QUOTED-PRINTABLE:"_L1);
        if (!Values.IsEmpty()) w.Put(quotedPrintableLine(joined));
        return;
    }
    w.Put(u':');
    for (qsizetype i = 0; i < Values.Count(); ++i) {
        if (i) w.Put(u';');
        w.PutNoBreaks(Values.Strings(i), u"\\n");
    }
}

QString TVCardField::vText() const {
    QString out;
    AppendText(out);
    return out;
}

} // namespace mrby
