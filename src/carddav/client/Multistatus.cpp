/*
 * Turns a WebDAV multistatus answer into one record per child of the document element: its first
 * href, plus the first getcontenttype, getlastmodified, getetag and address-data inside its first
 * propstat's first prop. ReadDavResources can first drop the colon of each "c:dt=", then runs
 * TMultistatusScanner, which checks a strict subset of XML and notes only where each wanted value
 * lies; ContentText decodes those spans. Answers the scanner declines go to ReadDavResourcesQt, a
 * QXmlStreamReader pass with the same depth and first-only rules. Small DOM helpers serve other
 * answers.
 */
#include "carddav/client/Multistatus.h"

#include "platform/Errors.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstring>

namespace mrby {

// Rewrites every "c:dt=" in any letter case to the lower-case "cdt=", so "C:DT=" also becomes
// "cdt=".
QString FilterResponseXml(const QString& text) {
    QString out = text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = out.indexOf(QLatin1String("c:dt="), from, Qt::CaseInsensitive);
        if (at < 0) break;
        out.replace(at, 5, QStringLiteral("cdt="));
        // Searching resumes right after the four replaced characters, so text just written is
        // never matched again.
        from = at + 4;
    }
    return out;
}

// Parses with namespace processing on; an answer that is not well-formed throws Error with Qt's
// message, line and column instead of returning an empty document.
QDomDocument ParseMultistatus(const QByteArray& answer, bool filter) {
    QDomDocument doc;
    QString text = QString::fromUtf8(answer);
    if (filter) text = FilterResponseXml(text);
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(text, true, &message, &line, &column))
        throw Error(QStringLiteral("The server's answer is not well-formed XML: %1 (line %2, column %3)")
                        .arg(message)
                        .arg(line)
                        .arg(column));
    return doc;
}

// Gives the first child element with this local name, or a null element when parent is null or
// nothing matches. A null ns accepts any namespace, while an empty but non-null ns demands an
// element with no namespace.
QDomElement ChildElement(const QDomElement& parent, const QString& localName, const QString& ns) {
    if (parent.isNull()) return {};
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // Elements parsed without namespace processing have no local name, so their tag name is
        // compared instead.
        const QString name = e.localName().isEmpty() ? e.tagName() : e.localName();
        if (name != localName) continue;
        if (!ns.isNull() && e.namespaceURI() != ns) continue;
        return e;
    }
    return {};
}

QString ElementValue(const QDomElement& element) {
    // A null element gives a null QString, not an empty one; otherwise the text of the element and
    // all its descendants.
    return element.isNull() ? QString() : element.text();
}

namespace {

// "c:dt=" is ASCII, so it can be replaced in the UTF-8 bytes directly.
QByteArray FilteredBytes(QByteArray answer) {
    // Drops the colon from each "c:dt=" and keeps the letters' own case, so "C:Dt=" becomes
    // "CDt=".
    const char* p = answer.constData();
    const qsizetype n = answer.size();
    QByteArray filtered;
    qsizetype kept = 0;
    // The search starts at 1 because a "c" must precede the colon, and memchr looks no further
    // than n - 4, so p[i + 3] always exists. With n = 6 and "xc:dt=", only indices 1 and 2 are
    // searched and the colon is found at 2.
    for (qsizetype i = 1; i + 4 <= n;) {
        const void* colon = std::memchr(p + i, ':', size_t(n - 3 - i));
        if (!colon) break;
        i = qsizetype(static_cast<const char*>(colon) - p);
        if ((p[i - 1] | 0x20) == 'c' && (p[i + 1] | 0x20) == 'd' && (p[i + 2] | 0x20) == 't' &&
            p[i + 3] == '=') {
            // The copy is made only at the first match; an answer without one is never copied.
            if (filtered.isNull()) filtered.reserve(n);
            filtered.append(p + kept, i - kept); // up to and including the "c"
            kept = i + 1;                        // the ":" is dropped
            // Skips "dt=" so scanning resumes after the "=".
            i += 4;
        } else {
            ++i;
        }
    }
    // kept stays 0 only when nothing matched, because every match sets it to at least 2; the input
    // then comes back unchanged.
    if (kept == 0) return answer;
    filtered.append(p + kept, n - kept);
    return filtered;
}

// --- The two-pass reader ----------------------------------------------------------------------------

// Where an element's content lies: the bytes between its start tag and its end tag.
struct TSpan {
    // Offsets into the answer bytes, To being the '<' of the end tag; an empty element has From ==
    // To.
    qsizetype From = -1, To = -1; // From < 0: no such element
};

// The scanner's result for one child of the document element, later decoded by ContentText.
struct TResourceSpans {
    TSpan HRef, ContentType, LastModified, ETag, AddressData;
    bool HasPropstat = false;
};

// Compared byte for byte with a prefix's declared URI, so any other spelling of a namespace does
// not match.
const QByteArrayView kDavNSBytes = "DAV:";
const QByteArrayView kCardDavNSBytes = "urn:ietf:params:xml:ns:carddav";
const QByteArrayView kXmlNSBytes = "http://www.w3.org/XML/1998/namespace";

// Valid UTF-8 of XML characters only: no control characters but tab, line feed and carriage return,
// no surrogates, no U+FFFE or U+FFFF.
bool IsXmlUtf8(const char* text, qsizetype n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    qsizetype i = 0;
    while (i < n) {
        // Eight printable ASCII bytes at a time: none with the high bit, none below 0x20.
        if (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, p + i, 8);
            constexpr quint64 high = 0x8080808080808080ULL;
            // Adding 0x60 to each byte's low seven bits sets its high bit exactly when the byte is
            // at least 0x20; no carry crosses bytes because 0x7F + 0x60 = 0xDF. The second test
            // refuses any byte with the high bit set. A byte of 0x1F gives 0x7F, so the word falls
            // back to the byte-by-byte path.
            if (((w | ((w & ~high) + 0x6060606060606060ULL)) & high) == high && !(w & high)) {
                i += 8;
                continue;
            }
        }
        const unsigned c = p[i];
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and its own payload bits; a stray
        // continuation byte or a lead of 0xF8 and up is refused.
        int more;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more, so a sequence cut off by the end of the
        // text is refused.
        if (i + more >= n) return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms are refused: C0 80 decodes to 0, below the 0x80 a two-byte form must
        // reach.
        static const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF)
            return false;
        i += more + 1;
    }
    return true;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Only ASCII letters and underscore may start a name, so any name with other characters makes the
// scanner decline.
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsXmlChar(quint32 c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the entity or character reference at text[i] == '&'; gives the character and the index after
// the ';', or false for anything but the five predefined entities and a reference to an XML character.
bool ReadReference(const char* text, qsizetype n, qsizetype i, quint32& c, qsizetype& after) {
    // The ';' must come within 12 bytes of the '&', which allows names up to ten characters such
    // as "#x0010FFFF".
    const void* found = std::memchr(text + i, ';', size_t(std::min<qsizetype>(n - i, 12)));
    if (!found) return false;
    const qsizetype semi = qsizetype(static_cast<const char*>(found) - text);
    const QByteArrayView name(text + i + 1, semi - i - 1);
    // after is written before the name is checked, so callers must ignore it when false is
    // returned.
    after = semi + 1;
    if (name == "lt")
        c = '<';
    else if (name == "gt")
        c = '>';
    else if (name == "amp")
        c = '&';
    else if (name == "quot")
        c = '"';
    else if (name == "apos")
        c = '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        // Only a lower-case "x" marks hex, as XML requires; "&#X41;" fails because 'X' is not a
        // decimal digit. Eight digits at most keep the value inside 32 bits.
        const bool hex = name[1] == 'x';
        const QByteArrayView digits = name.sliced(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > 8) return false;
        quint32 v = 0;
        for (char d : digits) {
            int x;
            if (d >= '0' && d <= '9')
                x = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                x = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                x = d - 'A' + 10;
            else
                return false;
            v = v * (hex ? 16 : 10) + quint32(x);
        }
        // A reference must name an allowed character: "&#0;" and "&#xFFFE;" fail.
        if (!IsXmlChar(v)) return false;
        c = v;
    } else {
        return false;
    }
    return true;
}

// The first pass. It accepts plain, well-formed XML in UTF-8 only and declines everything else (the
// caller then falls back to Qt's reader): a DOCTYPE, another declared encoding, names beyond ASCII,
// entities other than the predefined ones, and every fault.
class TMultistatusScanner {
public:
    // Works on the caller's bytes without copying; every view it keeps, and every span it writes,
    // points into them.
    TMultistatusScanner(const char* text, qsizetype size) : p(text), n(size) {}

    // Returns true only for a whole document it accepted, leaving one entry in out per child of
    // the document element; on false, out may hold partial entries.
    bool Scan(std::vector<TResourceSpans>& out) {
        if (!IsXmlUtf8(p, n)) return false;
        // A UTF-8 byte order mark is skipped; the later checks read from i.
        if (n >= 3 && QByteArrayView(p, 3) == "\xEF\xBB\xBF") i = 3;
        // A declaration counts only at the very start and followed by white space; "<?xml"
        // elsewhere reaches Instruction, which refuses the reserved target.
        if (QByteArrayView(p + i, n - i).startsWith("<?xml") && i + 5 < n && IsSpace(p[i + 5]) &&
            !Declaration())
            return false;
        bool rootSeen = false;
        while (i < n) {
            if (IsSpace(p[i])) {
                ++i;
                continue;
            }
            if (p[i] != '<') return false; // text outside the document element
            if (Starts("<!--")) {
                if (!Comment()) return false;
            } else if (Starts("<?")) {
                if (!Instruction()) return false;
            } else if (Starts("<!") || Starts("</") || rootSeen) {
                return false;
            } else {
                rootSeen = true;
                if (!Element(out)) return false;
            }
        }
        // A document with no element, even if only white space and comments, declines.
        return rootSeen;
    }

private:
    struct TNamespace {
        // Depth is one more than the number of open ancestors of the element that declared it, so
        // it goes out of scope when that element closes.
        QByteArrayView Prefix, URI; // an empty prefix: the default namespace
        size_t Depth;
    };
    struct TOpen {
        QByteArrayView QName;
        TSpan* Capture; // the value this element's content gives, or none
        // Role is false for everything inside a captured element, whose content matters only as
        // text.
        bool Role;      // whether it counts for the resource structure (not inside a captured value)
    };

    bool Starts(const char* s) const { return QByteArrayView(p + i, n - i).startsWith(s); }

    bool Declaration() {
        // The declaration must end with "?>"; the regex then sees the text before it.
        const qsizetype end = QByteArrayView(p + i, n - i).indexOf("?>");
        if (end < 0) return false;
        // Made per document: workers read answers at the same time.
        const QRegularExpression form(
            QStringLiteral(
                "^<\\?xml\\s+version\\s*=\\s*(\"1\\.0\"|'1\\.0')(\\s+encoding\\s*=\\s*(\"utf-8\"|'utf-8'))?"
                "(\\s+standalone\\s*=\\s*(\"(yes|no)\"|'(yes|no)'))?\\s*$"),
            QRegularExpression::CaseInsensitiveOption);
        if (!form.match(QString::fromLatin1(p + i, end)).hasMatch()) return false;
        i += end + 2;
        return true;
    }

    bool Comment() {
        // The first "--" after "<!--" must be followed by '>', as XML forbids "--" inside a
        // comment.
        const qsizetype dashes = QByteArrayView(p + i + 4, n - i - 4).indexOf("--");
        if (dashes < 0) return false;
        const qsizetype at = i + 4 + dashes;
        if (at + 2 >= n || p[at + 2] != '>') return false;
        i = at + 3;
        return true;
    }

    bool Instruction() {
        qsizetype j = i + 2;
        // The target must be a name; "<?>" or "<? x?>" declines.
        if (j >= n || !IsNameStart(p[j])) return false;
        while (j < n && (IsNameChar(p[j]) || p[j] == ':'))
            ++j;
        // "xml" in any case is reserved, so a declaration anywhere but at the start declines.
        if (QByteArrayView(p + i + 2, j - i - 2).compare("xml", Qt::CaseInsensitive) == 0) return false;
        // After the target only white space or the closing "?" may follow.
        if (j < n && !IsSpace(p[j]) && p[j] != '?') return false;
        const qsizetype end = QByteArrayView(p + j, n - j).indexOf("?>");
        if (end < 0) return false;
        i = j + end + 2;
        return true;
    }

    // A name of ASCII characters with at most one colon, not at either end.
    bool Name(QByteArrayView& qname) {
        // Leaves i after the name. "D:href" passes, while "a:b:c" and "a:" are refused.
        const qsizetype from = i;
        if (i >= n || !IsNameStart(p[i])) return false;
        int colons = 0;
        while (i < n && (IsNameChar(p[i]) || p[i] == ':')) {
            if (p[i] == ':') {
                if (++colons > 1 || i + 1 >= n || !IsNameStart(p[i + 1])) return false;
            }
            ++i;
        }
        qname = QByteArrayView(p + from, i - from);
        return true;
    }

    static QByteArrayView PrefixOf(QByteArrayView qname) {
        const qsizetype c = qname.indexOf(':');
        return c < 0 ? QByteArrayView() : qname.first(c);
    }
    static QByteArrayView LocalOf(QByteArrayView qname) {
        const qsizetype c = qname.indexOf(':');
        return c < 0 ? qname : qname.sliced(c + 1);
    }

    bool Resolve(QByteArrayView prefix, QByteArrayView& uri) const {
        // The "xml" prefix is bound without a declaration.
        if (prefix == "xml") {
            uri = kXmlNSBytes;
            return true;
        }
        // Searching from the back finds the innermost declaration, so an inner rebinding of a
        // prefix hides the outer one.
        for (auto it = FNamespaces.rbegin(); it != FNamespaces.rend(); ++it)
            if (it->Prefix == prefix) {
                uri = it->URI;
                return true;
            }
        // An unprefixed name with no default namespace in scope gets an empty URI; an undeclared
        // prefix declines.
        if (!prefix.isEmpty()) return false; // undeclared
        uri = QByteArrayView();
        return true;
    }

    // Text up to the next markup; it must hold only valid references and no "]]>".
    bool Text(bool insideRoot) {
        // Moves i to the next '<', or the end when there is none.
        const char* lt = static_cast<const char*>(std::memchr(p + i, '<', size_t(n - i)));
        const qsizetype end = lt ? qsizetype(lt - p) : n;
        if (!insideRoot) {
            for (qsizetype k = i; k < end; ++k)
                if (!IsSpace(p[k])) return false;
        } else {
            // Each '&' must begin a valid reference ending before the next '<'.
            for (qsizetype k = i; k < end;) {
                const void* amp = std::memchr(p + k, '&', size_t(end - k));
                if (!amp) break;
                k = qsizetype(static_cast<const char*>(amp) - p);
                quint32 c;
                if (!ReadReference(p, end, k, c, k)) return false;
            }
            for (qsizetype k = i; k + 3 <= end;) {
                // The search stops at end - 3 so p[k + 2] stays inside the text.
                const void* br = std::memchr(p + k, ']', size_t(end - 2 - k));
                if (!br) break;
                k = qsizetype(static_cast<const char*>(br) - p);
                if (p[k + 1] == ']' && p[k + 2] == '>') return false;
                ++k;
            }
        }
        i = end;
        return true;
    }

    // The document element and everything in it.
    bool Element(std::vector<TResourceSpans>& out) {
        // The flags follow one resource at a time: whether its href was captured, whether the
        // cursor is inside its first propstat, and inside that propstat's first prop.
        std::vector<TOpen> open;
        bool hrefSeen = false, inPropstat = false, propSeen = false, inProp = false;
        // Runs until the document element closes; on entry i is at the '<' of its start tag, as
        // Scan checked.
        do {
            if (i >= n) return false;
            if (p[i] != '<') {
                if (!Text(true)) return false;
                continue;
            }
            if (Starts("<!--")) {
                if (!Comment()) return false;
            } else if (Starts("<![CDATA[")) {
                // CDATA content is not looked at further; IsXmlUtf8 already checked its
                // characters.
                const qsizetype end = QByteArrayView(p + i + 9, n - i - 9).indexOf("]]>");
                if (end < 0) return false;
                i += 9 + end + 3;
            } else if (Starts("<!")) {
                return false;
            } else if (Starts("<?")) {
                if (!Instruction()) return false;
            } else if (Starts("</")) {
                const qsizetype tag = i;
                i += 2;
                QByteArrayView qname;
                if (!Name(qname)) return false;
                while (i < n && IsSpace(p[i]))
                    ++i;
                // The end tag must repeat the innermost start tag's qualified name exactly, prefix
                // included.
                if (i >= n || p[i] != '>' || open.empty() || open.back().QName != qname) return false;
                if (open.back().Capture) open.back().Capture->To = tag;
                const bool role = open.back().Role;
                open.pop_back();
                ++i;
                // After the pop, open.size() is the closed element's depth: the root's
                // declarations carry Depth 1 and are removed when open.size() falls to 0.
                while (!FNamespaces.empty() && FNamespaces.back().Depth > open.size())
                    FNamespaces.pop_back();
                if (role) {
                    // Closing a counted element at depth 3 ends the prop and at depth 2 the
                    // propstat, exactly as ReadDavResourcesQt does on EndElement.
                    if (open.size() == 3) inProp = false;
                    if (open.size() == 2) inPropstat = false;
                }
            } else {
                // A start tag.
                ++i;
                QByteArrayView qname;
                if (!Name(qname)) return false;
                // The number of open ancestors: 0 for the document element, 1 for a resource, 4
                // for a property.
                const size_t depth = open.size();
                // Reused per start tag; the views inside point into the answer.
                FAttributes.clear();
                for (;;) {
                    const qsizetype before = i;
                    while (i < n && IsSpace(p[i]))
                        ++i;
                    if (i >= n) return false;
                    if (p[i] == '>' || p[i] == '/') break;
                    // Fails when an attribute follows the tag name or the previous value with no
                    // white space.
                    if (i == before) return false; // attributes are set apart by white space
                    QByteArrayView name;
                    if (!Name(name)) return false;
                    while (i < n && IsSpace(p[i]))
                        ++i;
                    if (i >= n || p[i] != '=') return false;
                    ++i;
                    while (i < n && IsSpace(p[i]))
                        ++i;
                    if (i >= n || (p[i] != '"' && p[i] != '\'')) return false;
                    const char quote = p[i++];
                    const qsizetype from = i;
                    while (i < n && p[i] != quote) {
                        if (p[i] == '<') return false;
                        if (p[i] == '&') {
                            quint32 c;
                            // References in values must be valid; the value keeps them undecoded.
                            if (!ReadReference(p, n, i, c, i)) return false;
                        } else {
                            ++i;
                        }
                    }
                    if (i >= n) return false;
                    const QByteArrayView value(p + from, i - from);
                    ++i;
                    // A repeated qualified name declines, and so do two prefixed names with the
                    // same local part, because their prefixes might resolve to one namespace.
                    for (const auto& [other, v] : FAttributes)
                        if (other == name || (LocalOf(other) == LocalOf(name) && !PrefixOf(other).isEmpty() &&
                                              !PrefixOf(name).isEmpty()))
                            return false;
                    FAttributes.push_back({name, value});
                    if (name == "xmlns" || PrefixOf(name) == "xmlns") {
                        const QByteArrayView prefix = name == "xmlns" ? QByteArrayView() : LocalOf(name);
                        // Values that need decoding or normalising are left to the full reader.
                        for (char c : value)
                            if (c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
                        // Binding "xml" or "xmlns", or undeclaring a prefix with an empty value,
                        // declines; xmlns="" is kept and makes unprefixed names namespace-free.
                        if (prefix == "xml" || prefix == "xmlns" || (!prefix.isEmpty() && value.isEmpty()))
                            return false;
                        // Declared while attributes are still being read, so a declaration applies
                        // to the whole tag whatever its place.
                        FNamespaces.push_back({prefix, value, depth + 1});
                    }
                }
                // Prefixes are resolved only after the whole tag is read, since a later attribute
                // may declare them.
                for (const auto& [name, v] : FAttributes) {
                    const QByteArrayView prefix = PrefixOf(name);
                    QByteArrayView uri;
                    if (!prefix.isEmpty() && prefix != "xmlns" && !Resolve(prefix, uri)) return false;
                }
                if (PrefixOf(qname) == "xmlns") return false;
                QByteArrayView ns;
                if (!Resolve(PrefixOf(qname), ns)) return false;
                const QByteArrayView local = LocalOf(qname);
                // The attribute loop only stops at '>' or '/', so p[i] exists here.
                const bool empty = p[i] == '/';
                if (empty && (i + 1 >= n || p[i + 1] != '>')) return false;
                i += empty ? 2 : 1;

                // What the element is to the resource structure (as ReadDavResourcesQt reads it).
                TSpan* capture = nullptr;
                // An element counts only when its parent counts; the document element always does.
                const bool role = open.empty() || open.back().Role;
                if (role) {
                    if (depth == 1) {
                        // Every counted child of the document element starts a resource, whatever
                        // its name.
                        out.emplace_back();
                        hrefSeen = inPropstat = propSeen = inProp = false;
                    } else if (depth == 2) {
                        // out.back() is this element's resource, added when its depth-1 parent
                        // opened.
                        TResourceSpans& res = out.back();
                        // href is matched by local name only, in any namespace; a later href is
                        // not captured.
                        if (local == "href" && !hrefSeen) {
                            hrefSeen = true;
                            capture = &res.HRef;
                        } else if (local == "propstat" && ns == kDavNSBytes && !res.HasPropstat) {
                            res.HasPropstat = true;
                            inPropstat = true;
                        }
                    } else if (depth == 3 && inPropstat && local == "prop" && !propSeen) {
                        propSeen = true;
                        inProp = true;
                    } else if (depth == 4 && inProp) {
                        TResourceSpans& res = out.back();
                        TSpan* slot = nullptr;
                        if (ns == kDavNSBytes && local == "getcontenttype")
                            slot = &res.ContentType;
                        else if (ns == kDavNSBytes && local == "getlastmodified")
                            slot = &res.LastModified;
                        else if (ns == kDavNSBytes && local == "getetag")
                            slot = &res.ETag;
                        else if (ns == kCardDavNSBytes && local == "address-data")
                            slot = &res.AddressData;
                        // Only the first occurrence of each property is captured; a repeat is
                        // walked as ordinary content.
                        if (slot && slot->From < 0) capture = slot;
                    }
                }
                // From and To both start after the start tag, so an empty element leaves an empty
                // span that still marks the property as present.
                if (capture) capture->From = capture->To = i;
                if (empty) {
                    while (!FNamespaces.empty() && FNamespaces.back().Depth > depth)
                        FNamespaces.pop_back();
                    // An empty element opens and closes at once; depth stays.
                    if (role && !capture) {
                        if (depth == 3) inProp = false;
                        if (depth == 2) inPropstat = false;
                    }
                } else {
                    open.push_back({qname, capture, role && !capture});
                }
                // An empty document element is the whole document.
                if (depth == 0 && empty) return true;
            }
        } while (!open.empty());
        return true;
    }

    const char* p;
    qsizetype n;
    // The cursor, shared by every reading method; each one leaves it after what it read.
    qsizetype i = 0;
    std::vector<TNamespace> FNamespaces;
    std::vector<std::pair<QByteArrayView, QByteArrayView>> FAttributes;
};

void AppendUtf8(QByteArray& out, quint32 c) {
    // The character is an XML character, never a surrogate, so the UCS-4 conversion gives its
    // UTF-8 form.
    const char32_t one[1] = {char32_t(c)};
    out += QString::fromUcs4(one, 1).toUtf8();
}

// The text content of an element whose content the scanner checked: its text and CDATA, references
// replaced, line ends made "\n", the markup of child elements, comments and instructions left out.
QString ContentText(const char* p, const TSpan& span) {
    // Relies on the scanner's checks: every reference is valid and every comment, instruction and
    // CDATA section in the span is closed.
    if (span.From < 0) return {};
    const QByteArrayView raw(p + span.From, span.To - span.From);
    // Content without markup, references or carriage returns is decoded as it stands.
    if (raw.indexOf('<') < 0 && raw.indexOf('&') < 0 && raw.indexOf('\r') < 0) return QString::fromUtf8(raw);
    QByteArray out;
    out.reserve(raw.size());
    const qsizetype n = span.To;
    // Line ends are normalised: "a\r\nb\rc" becomes "a\nb\nc". Decoded references skip this, so
    // "&#13;" stays a carriage return.
    auto appendRaw = [&](qsizetype from, qsizetype to) {
        while (from < to) {
            const void* cr = std::memchr(p + from, '\r', size_t(to - from));
            const qsizetype end = cr ? qsizetype(static_cast<const char*>(cr) - p) : to;
            out.append(p + from, end - from);
            if (end == to) break;
            out += '\n';
            from = end + 1;
            if (from < to && p[from] == '\n') ++from;
        }
    };
    for (qsizetype k = span.From; k < n;) {
        const char c = p[k];
        if (c == '&') {
            quint32 ch;
            qsizetype after;
            // The result is ignored because the scanner already accepted every reference in the
            // span.
            ReadReference(p, n, k, ch, after);
            if (ch < 0x80)
                out += char(ch);
            else
                AppendUtf8(out, ch);
            k = after;
        } else if (c == '<') {
            const QByteArrayView rest(p + k, n - k);
            if (rest.startsWith("<![CDATA[")) {
                // CDATA content is copied with line ends normalised but no references replaced.
                const qsizetype end = k + 9 + QByteArrayView(p + k + 9, n - k - 9).indexOf("]]>");
                appendRaw(k + 9, end);
                k = end + 3;
            } else if (rest.startsWith("<!--")) {
                k = k + 4 + QByteArrayView(p + k + 4, n - k - 4).indexOf("-->") + 3;
            } else if (rest.startsWith("<?")) {
                k = k + 2 + QByteArrayView(p + k + 2, n - k - 2).indexOf("?>") + 2;
            } else {
                // A tag: up to its '>', quoted attribute values skipped.
                char quote = 0;
                for (++k; k < n; ++k) {
                    if (quote) {
                        if (p[k] == quote) quote = 0;
                    } else if (p[k] == '"' || p[k] == '\'') {
                        quote = p[k];
                    } else if (p[k] == '>') {
                        break;
                    }
                }
                ++k;
            }
        } else {
            // A run of plain text reaches to the next '<' or '&', whichever comes first.
            const qsizetype from = k;
            const void* lt = std::memchr(p + k, '<', size_t(n - k));
            const qsizetype end = lt ? qsizetype(static_cast<const char*>(lt) - p) : n;
            const void* amp = std::memchr(p + k, '&', size_t(end - k));
            k = amp ? qsizetype(static_cast<const char*>(amp) - p) : end;
            appendRaw(from, k);
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

// Calls take once per resource in document order; whatever path is taken, take is only called
// after the whole answer was read without error.
void ReadDavResources(QByteArray answer, bool filter, const std::function<void(TDavResource&)>& take) {
    // The answer is filtered once here, so both readers see the same bytes.
    if (filter) answer = FilteredBytes(std::move(answer));
    std::vector<TResourceSpans> spans;
    if (!TMultistatusScanner(answer.constData(), answer.size()).Scan(spans)) {
        // false stops the fallback from filtering again; it throws Error on a malformed answer
        // before take is called.
        std::vector<TDavResource> resources = ReadDavResourcesQt(std::move(answer), false);
        for (TDavResource& r : resources)
            take(r);
        return;
    }
    const char* p = answer.constData();
    // Each absent span gives an empty value with its Has flag false.
    for (const TResourceSpans& s : spans) {
        TDavResource r;
        r.HRef = ContentText(p, s.HRef);
        r.HasPropstat = s.HasPropstat;
        r.HasContentType = s.ContentType.From >= 0;
        r.ContentType = ContentText(p, s.ContentType);
        r.HasLastModified = s.LastModified.From >= 0;
        r.LastModified = ContentText(p, s.LastModified);
        r.HasETag = s.ETag.From >= 0;
        r.ETag = ContentText(p, s.ETag);
        r.HasAddressData = s.AddressData.From >= 0;
        r.AddressData = ContentText(p, s.AddressData);
        take(r);
    }
}

// True when the scanner alone would read the answer unfiltered; no records are made.
bool IsPlainDavAnswer(const QByteArray& answer) {
    std::vector<TResourceSpans> spans;
    return TMultistatusScanner(answer.constData(), answer.size()).Scan(spans);
}

std::vector<TDavResource> ReadDavResources(QByteArray answer, bool filter) {
    std::vector<TDavResource> out;
    // Each record is moved out of the callback's argument into the list.
    ReadDavResources(std::move(answer), filter, [&](TDavResource& r) { out.push_back(std::move(r)); });
    return out;
}

// Walks the answer token by token; depth counts the open ancestors of the element being started,
// so 1 is a resource and 4 a property.
std::vector<TDavResource> ReadDavResourcesQt(QByteArray answer, bool filter) {
    if (filter) answer = FilteredBytes(std::move(answer));
    std::vector<TDavResource> out;
    QXmlStreamReader r(answer);
    int depth = 0;
    bool hrefSeen = false, inPropstat = false, propSeen = false, inProp = false;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const QStringView name = r.name();
            const QStringView ns = r.namespaceUri();
            if (depth == 1) {
                out.emplace_back();
                hrefSeen = inPropstat = propSeen = inProp = false;
            } else if (depth == 2) {
                TDavResource& res = out.back();
                if (name == u"href" && !hrefSeen) {
                    hrefSeen = true;
                    // readElementText consumes the element up to its end tag, so continue skips
                    // ++depth and no EndElement follows for it.
                    res.HRef = r.readElementText(QXmlStreamReader::IncludeChildElements);
                    continue;
                }
                if (name == u"propstat" && ns == kDavNS && !res.HasPropstat) {
                    res.HasPropstat = true;
                    inPropstat = true;
                }
            } else if (depth == 3 && inPropstat && name == u"prop" && !propSeen) {
                propSeen = true;
                inProp = true;
            } else if (depth == 4 && inProp) {
                TDavResource& res = out.back();
                // Returns false for a property already taken, so a repeat falls through and is
                // walked as ordinary elements.
                auto take = [&](bool& has, QString& value) {
                    if (has) return false;
                    has = true;
                    value = r.readElementText(QXmlStreamReader::IncludeChildElements);
                    return true;
                };
                if (ns == kDavNS && name == u"getcontenttype" && take(res.HasContentType, res.ContentType))
                    continue;
                if (ns == kDavNS && name == u"getlastmodified" && take(res.HasLastModified, res.LastModified))
                    continue;
                if (ns == kDavNS && name == u"getetag" && take(res.HasETag, res.ETag)) continue;
                if (ns == kCardDavNS && name == u"address-data" && take(res.HasAddressData, res.AddressData))
                    continue;
            }
            ++depth;
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
            // After an end tag depth is the closed element's own depth: 3 closes a prop, 2 a
            // propstat.
            if (depth == 3) inProp = false;
            if (depth == 2) inPropstat = false;
        }
    }
    // Qt's error, with line and column, becomes an Error; records read before it are dropped.
    if (r.hasError())
        throw Error(QStringLiteral("The server's answer is not well-formed XML: %1 (line %2, column %3)")
                        .arg(r.errorString())
                        .arg(r.lineNumber())
                        .arg(r.columnNumber()));
    return out;
}

} // namespace mrby
