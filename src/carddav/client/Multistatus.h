#pragma once

// Reading WebDAV multi-status answers: the text filter, the namespace-aware document, and child
// lookups that take the first match in document order.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace mrby {

inline const QString kDavNS = QStringLiteral("DAV:");
inline const QString kCardDavNS = QStringLiteral("urn:ietf:params:xml:ns:carddav");
inline const QString kCalendarServerNS = QStringLiteral("http://calendarserver.org/ns/");

// Every "c:dt=" (any letter case) becomes "cdt=", so that a datatype attribute with an undeclared
// prefix does not stop the parser.
QString FilterResponseXml(const QString& text);

// Decodes the answer as UTF-8, filters it when asked, and parses it with namespaces. Throws
// mrby::Error with the parser's message for text that is not well-formed XML.
QDomDocument ParseMultistatus(const QByteArray& answer, bool filter);

// The first child element of parent with that local name; in that namespace only when ns is given.
QDomElement ChildElement(const QDomElement& parent, const QString& localName, const QString& ns = {});

// The element's text content (empty for a null element).
QString ElementValue(const QDomElement& element);

} // namespace mrby
