#pragma once

// Reading and writing the Atom entries of the Google contacts feed (GData 3.0): one entry element
// into a TGContact, a TGContact into the entry text that adds it, and the whole feed answer.
//
// Elements are found by namespace and local name, so a feed that binds other prefixes reads the same.
// Every value written into an entry is escaped for its place (text or attribute value, quotes too);
// characters that XML cannot carry at all are left out.

#include "cloud/GoogleContact.h"

#include <QDomElement>
#include <QString>
#include <QStringList>

namespace mrby {

namespace gdata {
inline const QString kAtomNS = QStringLiteral("http://www.w3.org/2005/Atom");
inline const QString kGdNS = QStringLiteral("http://schemas.google.com/g/2005");
inline const QString kContactNS = QStringLiteral("http://schemas.google.com/contact/2008");
inline const QString kBatchNS = QStringLiteral("http://schemas.google.com/gdata/batch");
// Kinds are this followed by a fragment ("#work").
inline const QString kKindNS = QStringLiteral("http://schemas.google.com/g/2005");
inline const QString kPhotoRel = QStringLiteral("http://schemas.google.com/contacts/2008/rel#photo");
} // namespace gdata

// What follows the last "/" of a text (all of it when there is none).
QString LastPathSegment(const QString& text);

// The birthday of a "when" attribute: "YYYY-MM-DD", or a year-less "--MM-DD", which becomes that day in
// the year 1800. Anything else, or a day that does not exist, gives a null date.
QDate ParseGoogleBirthday(const QString& when);

// Fills `contact` from one Atom entry element. Only fields whose element or attribute exists are set.
void ReadGoogleEntry(const QDomElement& entry, TGContact& contact);

// The entry text that adds `contact`. contactsBase is the prefix of a contact's id
// ("<feed base>contacts/"); groupsFeedLink the prefix of group links (used when OwnerName is set).
QString WriteGoogleEntry(const TGContact& contact, const QString& contactsBase,
                         const QString& groupsFeedLink);

// Escapes a value for an entry: "&", "<", ">" and "%" as the service has always received them, and the
// quotes and the line-break characters as references so that attribute values and text survive whole.
QString EscapeEntryValue(const QString& value);

// One page of a feed answer.
struct GoogleFeedPage {
    QString Owner; // text of the feed's id
    QList<QDomElement> Entries;
    QString NextLink;      // href of the link with rel "next"; empty on the last page
    QDomDocument Document; // keeps the entries alive
};

// Parses a feed answer. Throws Error when the bytes are not XML or the root is not an Atom feed.
GoogleFeedPage ParseGoogleFeed(const QByteArray& bytes);

// Parses an answer holding one entry (or a feed whose first entry is taken); a null element when there
// is none. Throws Error when the bytes are not XML.
QDomDocument ParseGoogleXml(const QByteArray& bytes);

} // namespace mrby
