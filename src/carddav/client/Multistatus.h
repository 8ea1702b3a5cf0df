#pragma once

// Reading WebDAV multi-status answers: the text filter, the namespace-aware document, and child
// lookups that take the first match in document order.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <functional>
#include <vector>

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

// One resource of a multi-status answer, as the contact loads read it: the text of the response's
// first href (any namespace); whether it has a propstat in "DAV:"; and from the prop of that first
// propstat, the first getcontenttype, getlastmodified and getetag in "DAV:" and address-data in the
// CardDAV namespace (Has... tells a missing element from an empty one).
struct TDavResource {
    QString HRef;
    bool HasPropstat = false;
    bool HasContentType = false, HasLastModified = false, HasETag = false, HasAddressData = false;
    QString ContentType, LastModified, ETag, AddressData;
};

// Reads every child of the document element as a resource, in order (the same lookups as the tree
// above, without building the tree), and hands each to take, which may move its texts away. Nothing
// is handed over unless the whole answer is well-formed: text that is not throws mrby::Error first.
//
// Answers are read in two passes over the UTF-8 bytes: the first checks the document and notes where
// each wanted value lies, the second decodes one resource at a time, so an answer of 10,000 cards
// never exists a second time as text. Anything outside the plain XML that servers send (a DOCTYPE,
// another encoding, a name beyond ASCII, a fault of any kind) is left to ReadDavResourcesQt, which
// gives the same resources or the parser's error.
void ReadDavResources(QByteArray answer, bool filter, const std::function<void(TDavResource&)>& take);
std::vector<TDavResource> ReadDavResources(QByteArray answer, bool filter);

// The same reading with Qt's streaming XML reader, for every document.
std::vector<TDavResource> ReadDavResourcesQt(QByteArray answer, bool filter);

// Whether the first pass takes the (already filtered) answer itself instead of leaving it to Qt's
// reader.
bool IsPlainDavAnswer(const QByteArray& answer);

} // namespace mrby
