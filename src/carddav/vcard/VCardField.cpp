#include "carddav/vcard/VCardField.h"

#include "carddav/vcard/Codecs.h"
#include "platform/TextCodec.h"

#include <QHash>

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

// The property names the reader dispatches on, shared so that the fields of a card need no text of
// their own for them.
const QString& internName(QStringView upper, bool& found) {
    static const QString names[] = {u"BEGIN"_s,
                                    u"END"_s,
                                    u"VERSION"_s,
                                    u"REV"_s,
                                    u"UID"_s,
                                    u"PRODID"_s,
                                    u"CLASS"_s,
                                    u"BDAY"_s,
                                    u"MAILER"_s,
                                    u"CATEGORIES"_s,
                                    u"NOTE"_s,
                                    u"FN"_s,
                                    u"NICKNAME"_s,
                                    u"TITLE"_s,
                                    u"ROLE"_s,
                                    u"N"_s,
                                    u"ORG"_s,
                                    u"GEO"_s,
                                    u"TZ"_s,
                                    u"PHOTO"_s,
                                    u"LOGO"_s,
                                    u"SOUND"_s,
                                    u"KEY"_s,
                                    u"ADR"_s,
                                    u"LABEL"_s,
                                    u"TEL"_s,
                                    u"EMAIL"_s,
                                    u"URL"_s,
                                    u"IMPP"_s,
                                    u"SORT-STRING"_s,
                                    u"X-ABLABEL"_s,
                                    u"X-ABUID"_s,
                                    u"X-ADDRESSBOOKSERVER-KIND"_s,
                                    u"X-ADDRESSBOOKSERVER-MEMBER"_s,
                                    u"X-ABSHOWAS"_s,
                                    u"X-ABADR"_s,
                                    u"X-ABDATE"_s,
                                    u"X-SOCIALPROFILE"_s,
                                    u"TYPE"_s,
                                    u"ENCODING"_s,
                                    u"VALUE"_s,
                                    u"CHARSET"_s,
                                    u"X-SERVICE-TYPE"_s};
    static const QString none;
    for (const QString& n : names)
        if (n.size() == upper.size() && QStringView(n) == upper) {
            found = true;
            return n;
        }
    found = false;
    return none;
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

QString fieldName(QStringView s) {
    if (s.size() <= 64) {
        char16_t buf[64];
        for (qsizetype i = 0; i < s.size(); ++i) {
            char16_t c = s[i].unicode();
            buf[i] = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
        }
        bool found = false;
        const QString& shared = internName(QStringView(buf, s.size()), found);
        if (found) return shared;
    }
    return asciiUpper(s);
}

// The first ":" that is not inside a double-quoted parameter value; when the quotes never close, the
// first ":" of all (so a stray quote cannot hide the value).
qsizetype findColon(QStringView line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        char16_t c = line[i].unicode();
        if (c == u'"')
            quoted = !quoted;
        else if (c == u':' && !quoted)
            return i;
    }
    return quoted ? line.indexOf(u':') : -1;
}

// The first ";" outside double quotes, or -1.
qsizetype findSemicolon(QStringView s) {
    bool quoted = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c == u'"')
            quoted = !quoted;
        else if (c == u';' && !quoted)
            return i;
    }
    return -1;
}

// Cuts the name-and-parameters part at ";" outside double quotes (at every ";" when the quotes do not
// balance).
void splitHead(QStringView head, QList<QStringView>& out) {
    const bool balanced = head.count(u'"') % 2 == 0;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < head.size(); ++i) {
        char16_t c = head[i].unicode();
        if (c == u'"' && balanced)
            quoted = !quoted;
        else if (c == u';' && !quoted) {
            out.append(head.sliced(start, i - start));
            start = i + 1;
        }
    }
    out.append(head.sliced(start));
}

// Appends s with every line break replaced, so that no value can start a line of its own.
void appendNoBreaks(QString& out, QStringView s, QStringView replacement) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c != u'\r' && c != u'\n') continue;
        out.append(s.sliced(start, i - start)).append(replacement);
        if (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start == 0)
        out.append(s);
    else
        out.append(s.sliced(start));
}

void appendParameterElement(QString& out, QStringView element) {
    bool needsQuotes = false;
    for (QChar c : element) {
        char16_t u = c.unicode();
        if (u == u',' || u == u';' || u == u':' || isBlankChar(u)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        appendNoBreaks(out, element, u" ");
        return;
    }
    QString inner = element.toString();
    inner.replace(u'"', u"\"\""_s);
    out += u'"';
    appendNoBreaks(out, inner, u" ");
    out += u'"';
}

// Quoted-printable text of the value as one line: line breaks of the value are written =0D=0A instead
// of as real line breaks, and no soft line breaks are kept, because a line that does not start with a
// blank would otherwise be read back as a property of its own. Folding keeps the line short.
QString quotedPrintableLine(const QString& joined) {
    const QByteArray bytes = text::toAnsi(joined);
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
    return text::fromAnsi(out);
}

} // namespace

void SplitVCardValues(QStringView text, TVCStringList& out) {
    out.Clear();
    if (text.isEmpty()) return;
    qsizetype start = 0;
    qsizetype from = 0;
    for (;;) {
        qsizetype semi = text.indexOf(u';', from);
        if (semi < 0) {
            out.Add(text.sliced(start).toString());
            return;
        }
        qsizetype backslashes = 0;
        for (qsizetype j = semi - 1; j >= start && text[j] == u'\\'; --j)
            ++backslashes;
        if (backslashes % 2 == 1) { // an escaped ";" belongs to the component
            from = semi + 1;
            continue;
        }
        out.Add(text.sliced(start, semi - start).toString());
        start = from = semi + 1;
    }
}

QList<QString> SplitParameterElements(QStringView v) {
    QList<QString> out;
    const qsizetype n = v.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && isBlankChar(v[i].unicode()))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        if (v[i] == u'"') {
            QString s;
            ++i;
            while (i < n) {
                if (v[i] == u'"') {
                    if (i + 1 < n && v[i + 1] == u'"') {
                        s += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += v[i++];
            }
            out.append(std::move(s));
        } else {
            qsizetype start = i;
            while (i < n && !isBlankChar(v[i].unicode()) && v[i] != u',')
                ++i;
            out.append(v.sliced(start, i - start).toString());
        }
        skipBlanks();
        if (i < n && v[i] == u',') {
            if (i + 1 == n) out.append(QString());
            ++i;
            skipBlanks();
        }
    }
    return out;
}

void TVCardField::SetValueText(QStringView text) {
    SplitVCardValues(text, Values);
}

void TVCardField::SetValueLines(QStringView text) {
    Values.SetLines(text);
}

void TVCardField::SetvText(QStringView line) {
    QuotedPrintable = false;
    FieldName.clear();
    FieldPrefix.clear();
    Attributes.Clear();
    Values.Clear();
    if (isBlank(line)) return;

    qsizetype c = findColon(line);
    if (c == 0) return;

    // A group prefix stands before the name; a "." inside a parameter value is not one.
    qsizetype d = line.indexOf(u'.');
    if (d >= 0) {
        qsizetype head = c < 0 ? line.size() : c;
        qsizetype semi = findSemicolon(line.first(head));
        if (d < head && (semi < 0 || d < semi)) {
            FieldPrefix = line.first(d).toString();
            line = line.sliced(d + 1);
            if (c >= 0) c = findColon(line);
        }
    }

    if (c < 0) {
        FieldName = fieldName(line);
        return;
    }

    QList<QStringView> pieces;
    splitHead(line.first(c), pieces);
    FieldName = fieldName(pieces.front());

    if (pieces.size() > 1) {
        // Parameters of the same name merge into the first, values joined by "," (equal ones once).
        struct Param {
            QString name, value;
        };
        std::vector<Param> params;
        params.reserve(pieces.size() - 1);
        QHash<QString, qsizetype> index; // only once there are many parameters, so that merging stays linear
        bool indexed = false;
        for (qsizetype k = 1; k < pieces.size(); ++k) {
            QStringView p = pieces[k];
            qsizetype eq = p.indexOf(u'=');
            Param param;
            if (eq >= 0) {
                param.name = fieldName(p.first(eq));
                param.value = p.sliced(eq + 1).toString();
            }
            qsizetype found = -1;
            if (indexed) {
                found = index.value(param.name, -1);
            } else {
                for (qsizetype j = 0; j < qsizetype(params.size()); ++j)
                    if (params[j].name == param.name) {
                        found = j;
                        break;
                    }
            }
            if (found >= 0) {
                if (params[found].value != param.value) {
                    params[found].value += u',';
                    params[found].value += param.value;
                }
                continue;
            }
            params.push_back(std::move(param));
            if (indexed) {
                index.insert(params.back().name, qsizetype(params.size()) - 1);
            } else if (params.size() >= 16) {
                indexed = true;
                for (qsizetype j = 0; j < qsizetype(params.size()); ++j)
                    index.insert(params[j].name, j);
            }
        }
        Attributes.Reserve(qsizetype(params.size()));
        for (Param& p : params) {
            if (p.name.isEmpty() && p.value.isEmpty()) {
                Attributes.Add(u"="_s);
                continue;
            }
            QString entry;
            entry.reserve(p.name.size() + 1 + p.value.size());
            entry.append(p.name).append(u'=').append(p.value);
            Attributes.Add(std::move(entry));
        }
    }

    if (c + 1 < line.size()) SplitVCardValues(line.sliced(c + 1), Values);
    if (Values.IsEmpty()) Values.Add(QString());

    qsizetype enc = Attributes.IndexOfName(u"ENCODING");
    if (enc >= 0 && QStringView(Attributes.Strings(enc)).sliced(9) == u"QUOTED-PRINTABLE") {
        QuotedPrintable = true;
        Attributes.Delete(enc);
        for (qsizetype k = 0; k < Values.Count(); ++k) {
            QString& v = Values.Item(k);
            v = text::fromAnsi(DecodeQuotedPrintable(text::toAnsi(v)));
        }
    }
}

void TVCardField::AppendText(QString& out) const {
    if (FieldName.isEmpty() && FieldPrefix.isEmpty() && Attributes.IsEmpty() && Values.IsEmpty() &&
        !QuotedPrintable)
        return; // a blank line: nothing to write
    if (!isBlank(FieldPrefix)) {
        appendNoBreaks(out, FieldPrefix, u" ");
        out += u'.';
    }
    appendNoBreaks(out, FieldName, u" ");
    for (const QString& entry : Attributes) {
        qsizetype eq = entry.indexOf(u'=');
        QStringView name = eq < 0 ? QStringView() : QStringView(entry).first(eq);
        QStringView value = eq < 0 ? QStringView() : QStringView(entry).sliced(eq + 1);
        if (value.isEmpty()) continue;
        for (const QString& element : SplitParameterElements(value)) {
            out += u';';
            appendNoBreaks(out, name, u" ");
            out += u'=';
            appendParameterElement(out, element);
        }
    }
    if (QuotedPrintable) {
        out += u";ENCODING=QUOTED-PRINTABLE:"_s;
        if (!Values.IsEmpty()) out += quotedPrintableLine(Values.DelimitedText());
        return;
    }
    out += u':';
    for (qsizetype i = 0; i < Values.Count(); ++i) {
        if (i) out += u';';
        appendNoBreaks(out, Values.Strings(i), u"\\n");
    }
}

QString TVCardField::vText() const {
    QString out;
    AppendText(out);
    return out;
}

} // namespace mrby
