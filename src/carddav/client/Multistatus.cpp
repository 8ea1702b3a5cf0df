#include "carddav/client/Multistatus.h"

#include "platform/Errors.h"

#include <QXmlStreamReader>

namespace mrby {

QString FilterResponseXml(const QString& text) {
    QString out = text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = out.indexOf(QLatin1String("c:dt="), from, Qt::CaseInsensitive);
        if (at < 0) break;
        out.replace(at, 5, QStringLiteral("cdt="));
        from = at + 4;
    }
    return out;
}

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

QDomElement ChildElement(const QDomElement& parent, const QString& localName, const QString& ns) {
    if (parent.isNull()) return {};
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString name = e.localName().isEmpty() ? e.tagName() : e.localName();
        if (name != localName) continue;
        if (!ns.isNull() && e.namespaceURI() != ns) continue;
        return e;
    }
    return {};
}

QString ElementValue(const QDomElement& element) {
    return element.isNull() ? QString() : element.text();
}

std::vector<TDavResource> ReadDavResources(QByteArray answer, bool filter) {
    if (filter) {
        // "c:dt=" is ASCII, so it can be replaced in the UTF-8 bytes directly.
        const char* p = answer.constData();
        const qsizetype n = answer.size();
        QByteArray filtered;
        qsizetype kept = 0;
        for (qsizetype i = 0; i + 5 <= n; ++i) {
            if ((p[i] | 0x20) == 'c' && p[i + 1] == ':' && (p[i + 2] | 0x20) == 'd' &&
                (p[i + 3] | 0x20) == 't' && p[i + 4] == '=') {
                if (filtered.isNull()) filtered.reserve(n);
                filtered.append(p + kept, i + 1 - kept); // up to and including the "c"
                kept = i + 2;                            // the ":" is dropped
                i += 4;
            }
        }
        if (kept > 0) {
            filtered.append(p + kept, n - kept);
            answer = std::move(filtered);
        }
    }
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
            if (depth == 3) inProp = false;
            if (depth == 2) inPropstat = false;
        }
    }
    if (r.hasError())
        throw Error(QStringLiteral("The server's answer is not well-formed XML: %1 (line %2, column %3)")
                        .arg(r.errorString())
                        .arg(r.lineNumber())
                        .arg(r.columnNumber()));
    return out;
}

} // namespace mrby
