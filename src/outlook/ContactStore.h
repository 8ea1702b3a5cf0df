#pragma once

// The contact-store interface the tasks work through: a session, message stores, folders, item
// collections and items with their contact view. It is shaped after Outlook's object model so that an
// Outlook binding can sit behind it; the embedded SQLite store (CreateSession) is the one we ship.
//
// Every operation reports failure by throwing mrby::Error (or a subclass) with a text for the user.
// Objects are handed out as shared pointers and stay usable as long as the caller holds them; one that
// refers to a folder or item deleted in the meantime throws on use. A session and everything obtained
// from it belong to one thread.

#include "outlook/ContactFields.h"
#include "platform/DateTimeValue.h"
#include "platform/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace mrby {

class IRDOSession;
class IRDOStore;
class IRDOFolder;
class IRDOItems;
class IRDOMail;
class IRDOContactItem;

// The one file format of the import and save-as operations: vCard.
inline constexpr int olVCard = 6;

// Flags of IRDOMail::Delete.
inline constexpr int dfSoftDelete = 0;         // removed for good
inline constexpr int dfMoveToDeletedItems = 1; // moved to its store's "Deleted Items"; there: removed
inline constexpr int dfHardDelete = 2;         // removed for good

// A filter text that cannot be read; position is 1-based, counted in characters of the filter.
class FilterError : public Error {
public:
    FilterError(const QString& message, int position) : Error(message), m_position(position) {}
    int position() const { return m_position; }

private:
    int m_position;
};

// The user's choice of a folder, asked by IRDOSession::PickFolder. The wizard implements it with a
// dialog; without one nothing is chosen.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // nullptr when the user cancels.
    virtual std::shared_ptr<IRDOFolder> ChooseFolder(IRDOSession& session) = 0;
};

class IRDOSession {
public:
    virtual ~IRDOSession() = default;

    // Makes the session usable; on a new store it creates "Personal Folders" with "Contacts" and
    // "Deleted Items". Calling it again does nothing.
    virtual void LogOn() = 0;
    virtual bool LoggedOn() const = 0;
    virtual void Logoff() = 0;
    // The "Outlook version" of this store.
    virtual QString Version() const = 0;

    // Saves and deletes made while a batch is open are committed together, at CommitBatch and
    // EndBatch, instead of one by one: a command that imports many files commits every few hundred
    // items. Until a commit other programs do not see them, and a kill or a crash loses them, but
    // never half an item: each change is whole or absent. A change that fails undoes only itself.
    // Batches do not nest.
    virtual void BeginBatch() = 0;
    // Commits what the open batch holds so far; the batch stays open. Nothing without a batch.
    virtual void CommitBatch() = 0;
    // Commits what the batch holds and closes it. Nothing without a batch.
    virtual void EndBatch() = 0;

    virtual void SetFolderChooser(std::shared_ptr<FolderChooser> chooser) = 0;
    // The chooser's folder, or nullptr when it cancels or there is none.
    virtual std::shared_ptr<IRDOFolder> PickFolder() = 0;

    virtual std::vector<std::shared_ptr<IRDOStore>> Stores() = 0;
    virtual std::shared_ptr<IRDOStore> DefaultStore() = 0;
    // An empty storeID searches every store.
    virtual std::shared_ptr<IRDOFolder> GetFolderFromID(const QString& entryID,
                                                        const QString& storeID = {}) = 0;
    // A path such as "\\Personal Folders\Contacts"; names are compared without regard to case.
    virtual std::shared_ptr<IRDOFolder> GetFolderFromPath(const QString& path) = 0;
    virtual std::shared_ptr<IRDOMail> GetMessageFromID(const QString& entryID,
                                                       const QString& storeID = {}) = 0;

    // Conveniences over IRDOFolder for tools that work with paths; the parent must exist.
    virtual std::shared_ptr<IRDOFolder> CreateFolder(const QString& path) = 0;
    virtual void DeleteFolder(const QString& path) = 0;
};

class IRDOStore {
public:
    virtual ~IRDOStore() = default;
    virtual QString Name() const = 0;
    virtual QString StoreID() const = 0;
    // The top of the store's folder tree; its display path is "\\" + the store's name.
    virtual std::shared_ptr<IRDOFolder> RootFolder() = 0;
    virtual std::shared_ptr<IRDOFolder> ContactsFolder() = 0;
    virtual std::shared_ptr<IRDOFolder> DeletedItemsFolder() = 0;
};

class IRDOFolder {
public:
    virtual ~IRDOFolder() = default;
    virtual QString EntryID() const = 0;
    virtual QString StoreID() const = 0;
    virtual QString Name() const = 0;
    // "\\Personal Folders\Contacts".
    virtual QString FolderPath() const = 0;
    // nullptr for the top of a store.
    virtual std::shared_ptr<IRDOFolder> Parent() = 0;
    virtual std::shared_ptr<IRDOItems> Items() = 0;
    // Sub-folders by name.
    virtual std::vector<std::shared_ptr<IRDOFolder>> Folders() = 0;
    virtual std::shared_ptr<IRDOFolder> AddFolder(const QString& name) = 0;
    // Refuses the store's own folders and a folder that still holds items or folders.
    virtual void Delete() = 0;
};

// The items of a folder. It is live: Count and Item see items saved or deleted since it was made.
class IRDOItems {
public:
    virtual ~IRDOItems() = default;
    virtual int Count() = 0;
    // 1-based.
    virtual std::shared_ptr<IRDOMail> Item(int index) = 0;
    // A new, unsaved item of this folder; an empty class gives "IPM.Contact".
    virtual std::shared_ptr<IRDOMail> Add(const QString& messageClass = QStringLiteral("IPM.Contact")) = 0;
    // "LastModificationTime", "CreationTime", "FullName" or "MessageClass", with or without [brackets].
    virtual void Sort(const QString& property, bool descending = false) = 0;
    // A new collection of the items that match; this one is unchanged. Throws FilterError.
    virtual std::shared_ptr<IRDOItems> Restrict(const QString& filter) = 0;
};

class IRDOMail {
public:
    virtual ~IRDOMail() = default;
    virtual QString MessageClass() const = 0;
    virtual void SetMessageClass(const QString& messageClass) = 0;
    // Empty until the item is first saved.
    virtual QString EntryID() const = 0;
    virtual QString StoreID() const = 0;
    virtual std::shared_ptr<IRDOFolder> Parent() = 0;
    // UTC; invalid until the item is first saved.
    virtual QDateTime LastModificationTime() const = 0;
    virtual QDateTime CreationTime() const = 0;
    virtual bool Saved() const = 0;

    // Replaces the item's content by the file's (format 6: a vCard). Nothing changes on error.
    virtual void Import(const QString& path, int format) = 0;
    // The same with the content of such a file, already in memory. Pass it moved when it is big: the
    // bytes are let go as soon as they are read.
    virtual void ImportData(QByteArray bytes, int format) = 0;
    // What the last import left out of its file while taking the rest (lines that were no property),
    // each named with its line number; empty when it took everything or nothing was imported.
    virtual QStringList ImportNotes() const = 0;
    // Format 6: vCard 3.0, UTF-8 without a byte-order mark.
    virtual void SaveAs(const QString& path, int format) = 0;
    virtual void Save() = 0;
    virtual void Delete(int flags = dfSoftDelete) = 0;

    // The contact view of the item; every item of the embedded store has one.
    virtual std::shared_ptr<IRDOContactItem> AsContact() = 0;
};

class IRDOContactItem : public IRDOMail {
public:
    virtual QString GetText(ContactProperty property) const = 0;
    virtual void SetText(ContactProperty property, const QString& value) = 0;
    // Dates as day numbers; 0 means no date and clears it.
    virtual TDateTime GetDate(ContactProperty property) const = 0;
    virtual void SetDate(ContactProperty property, TDateTime value) = 0;

    // Attaches the image file as the contact's picture (replacing one it had).
    virtual void AddPicture(const QString& path) = 0;
    virtual bool HasPicture() const = 0;
    virtual QByteArray Picture() const = 0;
    virtual void RemovePicture() = 0;

#define MRBY_TEXT_ACCESSOR(n)                                                                                \
    QString n() const {                                                                                      \
        return GetText(ContactProperty::n);                                                                  \
    }                                                                                                        \
    void Set##n(const QString& value) {                                                                      \
        SetText(ContactProperty::n, value);                                                                  \
    }
#define MRBY_DATE_ACCESSOR(n)                                                                                \
    TDateTime n() const {                                                                                    \
        return GetDate(ContactProperty::n);                                                                  \
    }                                                                                                        \
    void Set##n(TDateTime value) {                                                                           \
        SetDate(ContactProperty::n, value);                                                                  \
    }
    MRBY_CONTACT_PROPERTIES(MRBY_TEXT_ACCESSOR, MRBY_DATE_ACCESSOR)
#undef MRBY_TEXT_ACCESSOR
#undef MRBY_DATE_ACCESSOR
};

// A batch for the length of a scope that commits every `size` saved items. Callers report an item as
// stored only once a commit took it: saved() returns true when that just happened for every item
// counted so far. end() commits the rest and reports a failure; leaving the scope without it (an
// error or a cancel on the way) commits the rest too, but a failure there cannot be reported.
class StoreBatch {
public:
    explicit StoreBatch(IRDOSession& session, int size = 500) : m_session(session), m_size(size) {
        m_session.BeginBatch();
    }
    ~StoreBatch() {
        if (!m_open) return;
        try {
            m_session.EndBatch();
        } catch (const std::exception&) {
            // Already leaving through an error or a cancel: the items since the last commit are lost
            // whole, as after a kill.
        }
    }
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    bool saved() {
        if (++m_pending < m_size) return false;
        commit();
        return true;
    }
    void commit() {
        m_session.CommitBatch();
        m_pending = 0;
    }
    void end() {
        m_open = false;
        m_session.EndBatch();
        m_pending = 0;
    }

private:
    IRDOSession& m_session;
    int m_size;
    int m_pending = 0;
    bool m_open = true;
};

// The contact view of an item (Outlook's query for the contact interface).
inline std::shared_ptr<IRDOContactItem> ContactView(const std::shared_ptr<IRDOMail>& item) {
    return item ? item->AsContact() : nullptr;
}

// Opens (creating when missing) the embedded store at databasePath. A file there that is not a store
// of ours, or one of a later schema, is a FileError and is left untouched.
std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath);
// The same with the clock that stamps CreationTime and LastModificationTime (UTC), for callers that
// replay changes with their original times.
using StoreClock = std::function<QDateTime()>;
std::unique_ptr<IRDOSession> CreateSession(const QString& databasePath, StoreClock clock);

// The version text of the embedded store.
QString StoreVersionText();

} // namespace mrby
