#include "carddav/client/Multistatus.h"

#include "platform/Errors.h"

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

} // namespace mrby
