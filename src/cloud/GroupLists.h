#pragma once

// The group list of page 3 (ComboBox1 and GroupIDs), filled without a toolkit: the wizard copies a
// GroupList into its drop-down list, mrby-cloud prints it.
//
//   Google (when the access token arrives):  GetEContacts(google, list, checkpoint);
//   iCloud (page 2's Next, after signing in): FilliCloudGroupList(book, list, checkpoint);
//
// and the iCloud sign-in of page 2, with the login dialog given as a callback:
//
//   DoContactsAuth(book, [&](QString& user, QString& password) { return dialog ran with OK; });

#include "carddav/vcard/Contact.h"
#include "cloud/CloudGroups.h"
#include "cloud/GoogleContactsApi.h"
#include "platform/Errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace mrby {

struct GroupList {
    QStringList Entries;            // the texts of the drop-down list, in order
    QStringList GroupIDs;           // Google: the group ID of each entry
    QList<const TCDContact*> Cards; // iCloud: the group card of each entry (none for "(all contacts)")
    int Selected = -1;              // the selected entry; -1: none
    void Clear() { *this = GroupList(); }
};

// Lets the window process pending events while a list fills (may be empty).
using ListCheckpoint = std::function<void()>;

// The Google groups of the account, in the order of the service: the list is cleared first; the
// client's group list is replaced (an error there is passed on and leaves the list empty); then each
// group adds its title and its ID; the first entry is selected when there is one.
void GetEContacts(IGoogleContacts& google, GroupList& list, const ListCheckpoint& checkpoint = {});

// The iCloud group list: "(all contacts)" with no card, then the formatted name of every group card of
// the address book, in its order; the first entry is selected. `book` is anything with ContactCount()
// and GetContact(index). A card that cannot be looked at is left out.
template <class Book>
void FilliCloudGroupList(Book& book, GroupList& list, const ListCheckpoint& checkpoint = {}) {
    list.Clear();
    list.Entries << kAllContactsEntry;
    list.Cards << nullptr;
    const auto count = book.ContactCount();
    for (decltype(book.ContactCount()) i = 0; i < count; ++i) {
        try {
            const TCDContact* card = book.GetContact(i);
            if (card && IsGroup(*card)) {
                if (checkpoint) checkpoint();
                list.Entries << card->FormattedName();
                list.Cards << card;
            }
        } catch (const std::exception&) {
            // One card that cannot be read costs its entry only.
        }
    }
    list.Selected = 0;
}

// Asks for the user name and password (the login dialog); false when the user gave up.
using AskCredentials = std::function<bool(QString& user, QString& password)>;

// Signs in to iCloud and loads the whole address book; after any failure asks for credentials and
// tries again with them, until it works (true) or the user gives up (false; the book keeps what it
// held). With no credentials at all it asks at once, without a request. Each failure's text is handed
// to `failed` (for the log) when given; a password never is.
template <class Book>
bool DoContactsAuth(Book& book, const AskCredentials& ask,
                    const std::function<void(const QString&)>& failed = {}) {
    for (;;) {
        try {
            if (book.UserName().isEmpty() && book.Password().isEmpty()) throw Error(QStringLiteral("login"));
            book.GetiCloudAddressbookURL();
            book.LoadAllContacts();
            return true;
        } catch (const std::exception& e) {
            if (failed) {
                const auto* error = dynamic_cast<const Error*>(&e);
                failed(error ? error->message() : QString::fromLocal8Bit(e.what()));
            }
        }
        QString user = book.UserName(), password = book.Password();
        if (!ask(user, password)) return false;
        book.SetUserName(user);
        book.SetPassword(password);
    }
}

} // namespace mrby
