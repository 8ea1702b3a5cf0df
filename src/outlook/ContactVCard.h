#pragma once

// How a store item and a vCard map onto each other: the store's import and save-as (format 6).
//
// The store's own vCard reader (with VCardLines), apart from the contact model of carddav/vcard on
// purpose: this one reads every dialect users' files come in into store properties; the model reads and
// writes what servers exchange. Mend a fault in how a file becomes a stored contact here, one in what goes
// to or comes from a server in carddav/vcard.

#include "outlook/ContactData.h"
#include "outlook/VCardLines.h"

#include <QDateTime>

namespace mrby {

// The item's content as read from the card: every line that maps to no property, or to a property
// already filled by an earlier line, is kept in extraLines (as a 3.0 line) so that save-as writes it
// back.
ContactData cardToContact(vcf::Card card);

// Reads the vCard of the bytes. Throws Error for bytes that are no vCard or hold more than one; lines
// that are no property are skipped and named in skippedLines.
ContactData readContactVCard(QByteArray bytes);

// vCard 3.0, UTF-8 without a byte-order mark, CR LF line ends. REV is the item's last modification
// when it has one.
QByteArray writeContactVCard(const ContactData& data, const QDateTime& lastModified = {});

// The vCard form of a day or a day with a time: "yyyy-MM-dd" or "yyyyMMdd", optionally followed by
// "T" and a time (any zone suffix is dropped: birthdays and anniversaries are days, not moments).
// Returns the store's form, or an empty text when the value is no full date.
QString vcardDateToStored(const QString& value);

} // namespace mrby
