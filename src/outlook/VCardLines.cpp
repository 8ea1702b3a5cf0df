#include "outlook/VCardLines.h"

#include "carddav/vcard/Codecs.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <optional>

namespace mrby::vcf {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isBase64Text(const QByteArray& line) {
    if (line.isEmpty()) return false;
    for (char c : line) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || isBlank(c);
        if (!ok) return false;
    }
    return true;
}

QList<QByteArray> physicalLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines << bytes.mid(start, i - start);
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < n) lines << bytes.mid(start);
    return lines;
}

// Where the header (name and parameters) ends: the first colon outside double quotes.
qsizetype headerEnd(const QByteArray& line) {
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

QStringList splitOutsideQuotes(const QString& text, QChar separator) {
    QStringList parts;
    QString current;
    bool quoted = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (c == separator && !quoted) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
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

Header parseHeader(const QString& header) {
    Header h;
    QStringList parts = splitOutsideQuotes(header, QLatin1Char(';'));
    QString name = parts.takeFirst().trimmed();
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        h.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    h.name = name.toUpper();
    for (const QString& part : parts) {
        QString p = part.trimmed();
        if (p.isEmpty()) continue;
        Param param;
        qsizetype eq = p.indexOf(QLatin1Char('='));
        QString valueText;
        if (eq < 0) { // a 2.1 bare word
            QString upper = p.toUpper();
            param.name = isEncodingWord(upper) ? QStringLiteral("ENCODING") : QStringLiteral("TYPE");
            valueText = p;
        } else {
            param.name = p.left(eq).trimmed().toUpper();
            valueText = p.mid(eq + 1);
        }
        for (QString v : splitOutsideQuotes(valueText, QLatin1Char(','))) {
            v = v.trimmed();
            if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                v = v.mid(1, v.size() - 2);
            v = uncaret(v);
            if (param.name == QLatin1String("TYPE")) {
                // 4.0 allows a quoted list: TYPE="work,voice".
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
        if (!merged) h.params << param;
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

struct Pending {
    QByteArray header, value;
    Header parsed;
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

Card readCard(const QByteArray& input) {
    // Bring the bytes to one 8-bit form: UTF-16 files become UTF-8; the default reading of values
    // without CHARSET is UTF-8 when the file is (or says so by its mark), else the ANSI code page.
    QByteArray bytes = input;
    bool utf8 = false;
    text::Bom bom = text::detectBom(bytes.left(4));
    if (bom == text::Bom::Utf16LE || bom == text::Bom::Utf16BE) {
        QString decoded = text::fromUtf16(bytes.mid(2), bom == text::Bom::Utf16BE);
        bytes = text::toUtf8(decoded);
        utf8 = true;
    } else if (bom == text::Bom::Utf8) {
        bytes = bytes.mid(3);
        utf8 = true;
    } else {
        utf8 = text::isValidUtf8(bytes);
    }
    auto decodeDefault = [utf8](QByteArrayView b) {
        return utf8 ? text::fromUtf8(b) : text::decodeDefault(b);
    };

    const QList<QByteArray> lines = physicalLines(bytes);
    qsizetype begin = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0) {
            begin = i;
            break;
        }
    }
    if (begin < 0) throw Error(QStringLiteral("Not a vCard: no BEGIN:VCARD line."));

    Card card;
    // The version decides how folded lines join, so find it before unfolding.
    for (qsizetype i = begin + 1; i < lines.size(); ++i) {
        QByteArray t = lines[i].trimmed();
        if (t.compare("END:VCARD", Qt::CaseInsensitive) == 0 || t.toUpper().startsWith("BEGIN:VCARD")) break;
        if (t.toUpper().startsWith("VERSION:")) {
            card.version = QString::fromLatin1(t.mid(8).trimmed());
            break;
        }
    }
    const bool v21 = card.version == QLatin1String("2.1");

    auto addLine = [&](const Pending& p) {
        Line line;
        line.group = p.parsed.group;
        line.name = p.parsed.name;
        line.params = p.parsed.params;
        line.lineNumber = p.lineNumber;
        if (isBase64(p.parsed.params)) {
            line.binary = true;
            line.data = Base64Decode(p.value);
        } else {
            QByteArray raw = isQuotedPrintable(p.parsed.params) ? DecodeQuotedPrintable(p.value) : p.value;
            QString charset = paramValue(p.parsed.params, "CHARSET");
            if (!charset.isEmpty() && text::isKnownCharset(charset.toLatin1()))
                line.value = text::decodeCharset(raw, charset.toLatin1());
            else
                line.value = decodeDefault(raw); // an unknown character set is read like the rest of the file
        }
        // Drop the parameters that only described the transfer form.
        QList<Param> kept;
        for (const Param& prm : line.params) {
            if (prm.name == QLatin1String("CHARSET")) continue;
            if (prm.name == QLatin1String("ENCODING") && !line.binary) continue;
            kept << prm;
        }
        line.params = kept;
        if (line.name != QLatin1String("VERSION")) card.lines << line;
    };

    const qsizetype n = lines.size();
    auto startsBlank = [&](qsizetype k) { return !lines[k].isEmpty() && isBlank(lines[k][0]); };
    int depth = 1;
    bool ended = false;
    qsizetype i = begin + 1;
    while (i < n) {
        const int number = int(i + 1);
        QByteArray trimmed = lines[i].trimmed();
        if (depth > 1) { // an embedded card (2.1 AGENT) is not ours to map
            if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0)
                ++depth;
            else if (trimmed.compare("END:VCARD", Qt::CaseInsensitive) == 0)
                --depth;
            ++i;
            continue;
        }
        if (trimmed.isEmpty()) {
            ++i;
            continue;
        }
        if (trimmed.compare("END:VCARD", Qt::CaseInsensitive) == 0) {
            ended = true;
            break;
        }
        if (trimmed.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0) {
            depth = 2;
            ++i;
            continue;
        }
        // One logical line: the physical line and its folded continuations. A header may itself be
        // folded (a long 4.0 LABEL parameter), so it is read only once they are joined.
        QByteArray logical = lines[i++];
        std::optional<Pending> p;
        for (;;) {
            while (i < n && startsBlank(i))
                logical += v21 ? lines[i++] : lines[i++].mid(1);
            qsizetype colon = headerEnd(logical);
            if (colon <= 0) break;
            if (!p) {
                p.emplace();
                p->header = logical.left(colon);
                p->parsed = parseHeader(decodeDefault(p->header));
                p->lineNumber = number;
            }
            if (i < n && isQuotedPrintable(p->parsed.params) && logical.endsWith('=')) { // a soft line break
                logical.chop(1);
                logical += lines[i++];
                continue;
            }
            // Some writers leave Base64 lines unindented; they cannot be anything else.
            if (i < n && isBase64(p->parsed.params) && headerEnd(lines[i]) < 0 && isBase64Text(lines[i])) {
                logical += lines[i++];
                continue;
            }
            p->value = logical.mid(colon + 1);
            break;
        }
        if (!p)
            throw Error(QStringLiteral("Not a vCard: line %1 is no property (\"%2\").")
                            .arg(number)
                            .arg(decodeDefault(logical.left(60))));
        if (p->parsed.name.isEmpty())
            throw Error(QStringLiteral("Not a vCard: line %1 has a property without a name.").arg(number));
        addLine(*p);
    }
    if (!ended) throw Error(QStringLiteral("The vCard is incomplete: it has no END:VCARD line."));
    return card;
}

QString unescapeValue(const QString& raw, const QString& version) {
    if (!raw.contains(QLatin1Char('\\'))) return raw;
    const bool v21 = version == QLatin1String("2.1");
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            QChar n = raw[i + 1];
            if (n == QLatin1Char(';')) {
                out += n;
                ++i;
                continue;
            }
            if (!v21) {
                if (n == QLatin1Char('\\') || n == QLatin1Char(',') || n == QLatin1Char(':')) {
                    out += n;
                    ++i;
                    continue;
                }
                if (n == QLatin1Char('n') || n == QLatin1Char('N')) {
                    out += QLatin1String("\r\n");
                    ++i;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

namespace {

QStringList splitUnescaped(const QString& raw, QChar separator) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            current += c;
            current += raw[++i];
        } else if (c == separator) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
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
// where a reader sees the name end.
bool isValidName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) return false;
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
    value.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out += value;
    return out;
}

} // namespace mrby::vcf
