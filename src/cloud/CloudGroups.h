#pragma once

// Contact groups of an iCloud address book. A group is itself a card, marked by the line
// "X-ADDRESSBOOKSERVER-KIND:group", that names its members in "X-ADDRESSBOOKSERVER-MEMBER" lines whose
// value is "urn:uuid:" followed by the member's UID. (Google groups are records of the client: their
// IDs travel with the group list and need nothing here.)

#include "carddav/vcard/Contact.h"

#include <QString>

namespace mrby {

// The first entry of the iCloud group list; it stands for the whole address book.
inline const QString kAllContactsEntry = QStringLiteral("(all contacts)");

// True for a group card: an other field named "X-ADDRESSBOOKSERVER-KIND" whose first value is
// "group" (both exactly as written; names are upper-cased when a card is read).
bool IsGroup(const TCDContact& contact);

// Whether the group card lists the contact as a member; always true without a group card. A member
// line names the contact when its value is "urn:uuid:" + the contact's UID, or the UID alone. A
// contact without a UID is nobody's member.
bool ContactIsInGroup(const TCDContact& contact, const TCDContact* group);

// The member line for a UID.
QString GroupMemberLine(const QString& uid);

// Adds the member line for the contact's UID to the group card (in memory only), unless the card
// lists it already or the UID is empty. True when a line was added.
bool AddGroupMember(TCDContact& group, const TCDContact& member);

// The group card whose formatted name is `name` exactly; of several, the last in the address book's
// order. None for a name no group card has (the normal case for "(all contacts)"). `book` is anything
// with ContactCount() and GetContact(index).
template <class Book> TCDContact* FindGroupCard(Book& book, const QString& name) {
    TCDContact* found = nullptr;
    const auto count = book.ContactCount();
    for (decltype(book.ContactCount()) i = 0; i < count; ++i) {
        TCDContact* card = book.GetContact(i);
        if (card && IsGroup(*card) && card->FormattedName() == name) found = card;
    }
    return found;
}

} // namespace mrby
