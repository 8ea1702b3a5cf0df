#pragma once

// The in-memory contact of an address book and its vCard 3.0 text.
//
// Setting vCard (SetvCard) reads a card: every property line becomes a TVCardField; the properties the
// model knows are also offered as typed values (names, dates, addresses, phones, ...), and lines it does
// not know go to OtherFields, as does the second line of a property the model holds once. Reading vCard
// (vCard()) writes the card again: it updates the fields of the last reading from the typed values,
// rebuilds ADR, LABEL, TEL, EMAIL, URL and IMPP from the typed lists (with the kinds and parameters
// they came with), and prints every field, folded at 75 octets, with the other lines unchanged before
// END. A card read as vCard 2.1 is written as 3.0. Neither direction rejects a card; nothing of a line
// the model does not understand is dropped, and writing what was written gives the same text.
//
// The text comes from bytes through VCardBytesToText (VCardFile.h), which honours CHARSET and folds
// that cut a character.
//
// Contact.cpp holds the model itself (values, lists, field access), ContactRead.cpp the reading and
// ContactWrite.cpp the writing. Files users bring are read by outlook/'s own reader instead (see
// ContactRead.cpp for why there are two).

#include "carddav/vcard/Codecs.h"
#include "carddav/vcard/VCardField.h"
#include "carddav/vcard/VCardTypes.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace mrby {

class TCDContact;
class TCardDAVStoreThread;

// What a contact needs from the address book that holds it: the download of an object stored as a
// link, and the server operations on the contact itself. The address book implements it; a contact
// without one can do everything that happens in memory.
class TCDAddressbookLink {
public:
    virtual ~TCDAddressbookLink() = default;
    // The bytes at url; contentType receives the answer's content type. Throws mrby::Error.
    virtual QByteArray DownloadObject(const QString& url, QString& contentType) = 0;
    // Writes the contact to the server now, or only marks it for the next batch.
    virtual void StoreContact(TCDContact& contact, bool batch) = 0;
    // Deletes the contact on the server now (the address book then destroys it), or only marks it.
    virtual void DeleteContact(TCDContact& contact, bool batch) = 0;
    // Reads the contact again from the server; false when the server no longer has it.
    virtual bool ReloadContact(TCDContact& contact) = 0;
};

// A photo, logo, sound or key: bytes held in memory, or a link to them.
class TVCardEmbeddedObject {
public:
    explicit TVCardEmbeddedObject(TCDContact* contact = nullptr) : FContact(contact) {}
    TVCardEmbeddedObject(const TVCardEmbeddedObject&) = delete;
    TVCardEmbeddedObject& operator=(const TVCardEmbeddedObject&) = delete;
    ~TVCardEmbeddedObject();

    // The TYPE parameter ("JPEG") or a content type.
    QString ObjectType;
    // Set when the value is a link instead of data.
    QString ObjectURL;
    // "b" for Base64 (also on creation); other texts are kept as read.
    QString Encoding = QStringLiteral("b");

    // The bytes, rewound to the start. When there are none and ObjectURL is set, they are first fetched
    // through the contact's address book, and ObjectType becomes the answer's content type; without an
    // address book that throws mrby::Error.
    QBuffer& DataStream();
    // The same bytes as a byte array (fetched as above).
    const QByteArray& Data();
    // The bytes held now, without fetching anything.
    const QByteArray& HeldData() const { return FData; }
    void SetData(QByteArray data);

    TCDContact* Contact() const { return FContact; }
    void SetContact(TCDContact* contact) { FContact = contact; }

private:
    void FetchIfNeeded();

    QByteArray FData;
    std::unique_ptr<QBuffer> FStream; // made on first use; reads and writes FData
    TCDContact* FContact = nullptr;   // not owned
};

class TCDContact {
public:
    // A new contact: a UID made of the time and a random number, and the minimal card BEGIN, VERSION
    // 3.0, UID, FN, N and END. Stored() is false until a card is read or the address book says so.
    explicit TCDContact(TCDAddressbookLink* addressbook = nullptr);
    TCDContact(const TCDContact&) = delete;
    TCDContact& operator=(const TCDContact&) = delete;
    ~TCDContact();

    TCDAddressbookLink* Addressbook() const { return FAddressbook; }
    void SetAddressbook(TCDAddressbookLink* addressbook) { FAddressbook = addressbook; }

    // --- The card as text ---------------------------------------------------------------------------
    // Generates the card from the model (and updates the fields to match; model values stay).
    QString vCard();
    // Reads a card, replacing every model value; HRef, ETag, LastModified and the storing marks stay.
    // Sets Stored(). Never throws for the content of the card.
    //
    // The reading itself waits for the first use of the model: until then the contact holds the card's
    // text alone (as UTF-8), so an address book of thousands of contacts that are counted, listed by
    // href or handed on costs about the size of its cards. The server bookkeeping below never reads.
    // Like every other use of a contact, the first use must not race another thread's use of it.
    void SetvCard(QStringView text);
    // Lets go of the model, keeping what it holds as the card it writes (vCard()); the next use reads
    // that card again. For callers done with a contact of a large address book: the contact then
    // costs its text again. HRef, ETag, LastModified, Stored and the storing marks stay. What the
    // card cannot carry goes: the bytes of a linked object fetched so far (fetched again when asked
    // for), and the version of a card read as 2.1 (it reads as the 3.0 it is written as).
    void Compact();

    // --- Single values ------------------------------------------------------------------------------
    const QString& UID() const { return Model().FUID; }
    void SetUID(const QString& v) { Model().FUID = v; }
    const QString& FormattedName() const { return Model().FFormattedName; }
    void SetFormattedName(const QString& v) { Model().FFormattedName = v; }
    const QString& FirstName() const { return Model().FFirstName; }
    void SetFirstName(const QString& v) { Model().FFirstName = v; }
    const QString& LastName() const { return Model().FLastName; }
    void SetLastName(const QString& v) { Model().FLastName = v; }
    // Further given names, separated by ",".
    const QString& OtherNames() const { return Model().FOtherNames; }
    void SetOtherNames(const QString& v) { Model().FOtherNames = v; }
    const QString& Prefix() const { return Model().FPrefix; }
    void SetPrefix(const QString& v) { Model().FPrefix = v; }
    const QString& Suffix() const { return Model().FSuffix; }
    void SetSuffix(const QString& v) { Model().FSuffix = v; }
    const QString& SortString() const { return Model().FSortString; }
    void SetSortString(const QString& v) { Model().FSortString = v; }
    const QString& NickNames() const { return Model().FNickNames; }
    void SetNickNames(const QString& v) { Model().FNickNames = v; }
    const QString& Notes() const { return Model().FNotes; }
    void SetNotes(const QString& v) { Model().FNotes = v; }
    const QString& Categories() const { return Model().FCategories; }
    void SetCategories(const QString& v) { Model().FCategories = v; }
    const QString& EMailProgram() const { return Model().FEMailProgram; }
    void SetEMailProgram(const QString& v) { Model().FEMailProgram = v; }
    const QString& Classification() const { return Model().FClassification; }
    void SetClassification(const QString& v) { Model().FClassification = v; }
    const QString& ProductID() const { return Model().FProductID; }
    void SetProductID(const QString& v) { Model().FProductID = v; }
    const QString& VCardVersion() const { return Model().FVCardVersion; }
    void SetVCardVersion(const QString& v) { Model().FVCardVersion = v; }
    const QString& Organization() const { return Model().FOrganization; }
    void SetOrganization(const QString& v) { Model().FOrganization = v; }
    // The ORG components after the first, joined by ",".
    const QString& Divisions() const { return Model().FDivisions; }
    void SetDivisions(const QString& v) { Model().FDivisions = v; }
    const QString& Title() const { return Model().FTitle; }
    void SetTitle(const QString& v) { Model().FTitle = v; }
    const QString& Role() const { return Model().FRole; }
    void SetRole(const QString& v) { Model().FRole = v; }
    const QString& TimeZoneStr() const { return Model().FTimeZoneStr; }
    void SetTimeZoneStr(const QString& v) { Model().FTimeZoneStr = v; }
    const QString& Latitude() const { return Model().FLatitude; }
    void SetLatitude(const QString& v) { Model().FLatitude = v; }
    const QString& Longitude() const { return Model().FLongitude; }
    void SetLongitude(const QString& v) { Model().FLongitude = v; }

    // 0 = none. A BDAY that cannot be read as a date reads as 0 and is written back as it stood until
    // a birthday is set (setting 0 then removes it).
    TDateTime BirthDay() const { return Model().FBirthDay; }
    void SetBirthDay(TDateTime v);
    TDateTime LastRevised() const { return Model().FLastRevised; }
    void SetLastRevised(TDateTime v) { Model().FLastRevised = v; }
    // The server's last-modified time, or LastRevised when the server gave none.
    TDateTime LastModified() const { return FLastModified != 0 ? FLastModified : LastRevised(); }
    void SetLastModified(TDateTime v) { FLastModified = v; }
    TDateTime LastModifiedInLocalTZ() const;

    // --- Server bookkeeping (kept by the address book) ----------------------------------------------
    const QString& HRef() const { return FHRef; }
    void SetHRef(const QString& v) { FHRef = v; }
    const QString& ETag() const { return FETag; }
    void SetETag(const QString& v) { FETag = v; }
    bool GetOnNextMultiget() const { return FGetOnNextMultiget; }
    void SetGetOnNextMultiget(bool v) { FGetOnNextMultiget = v; }
    bool ETagOnly() const { return FETagOnly; }
    void SetETagOnly(bool v) { FETagOnly = v; }
    bool ToDelete() const { return FToDelete; }
    void SetToDelete(bool v) { FToDelete = v; }
    bool ToStore() const { return FToStore; }
    void SetToStore(bool v) { FToStore = v; }
    // True when the contact is taken to exist on the server (storing updates it instead of creating).
    bool Stored() const { return FStored; }
    void SetStored(bool v) { FStored = v; }
    bool Loaded() const { return FLoaded; }
    void SetLoaded(bool v) { FLoaded = v; }
    const QString& StoreError() const { return FStoreError; }
    void SetStoreError(const QString& v) { FStoreError = v; }
    TCardDAVStoreThread* StoreThread() const { return FStoreThread; }
    void SetStoreThread(TCardDAVStoreThread* thread) { FStoreThread = thread; }

    void ResetBatchStoring() {
        FToDelete = false;
        FToStore = false;
    }
    // Server operations through the address book; without one they throw mrby::Error.
    void Store(bool batch);
    void Delete(bool batch);
    bool Reload();

    // --- Embedded objects (owned; setting one frees the one held before) ----------------------------
    TVCardEmbeddedObject* Photo() const { return Model().FPhoto.get(); }
    void SetPhoto(std::unique_ptr<TVCardEmbeddedObject> object) { Model().Adopt(FPhoto, std::move(object)); }
    TVCardEmbeddedObject* Logo() const { return Model().FLogo.get(); }
    void SetLogo(std::unique_ptr<TVCardEmbeddedObject> object) { Model().Adopt(FLogo, std::move(object)); }
    TVCardEmbeddedObject* Sound() const { return Model().FSound.get(); }
    void SetSound(std::unique_ptr<TVCardEmbeddedObject> object) { Model().Adopt(FSound, std::move(object)); }
    TVCardEmbeddedObject* Key() const { return Model().FKey.get(); }
    void SetKey(std::unique_ptr<TVCardEmbeddedObject> object) { Model().Adopt(FKey, std::move(object)); }

    // --- Typed lists (owned; an index outside a list throws mrby::Error) ----------------------------
    qsizetype AddressesCount() const { return qsizetype(Model().FAddresses.size()); }
    TVCardAddress* NewAddress();
    void DeleteAddress(qsizetype index);
    void DeleteAddress(const TVCardAddress* item);
    void ClearAddresses() { Model().FAddresses.clear(); }
    TVCardAddress* GetAddress(qsizetype index) const;

    qsizetype AddressLabelsCount() const { return qsizetype(Model().FAddressLabels.size()); }
    TVCardAddressLabel* NewAddressLabel();
    void DeleteAddressLabel(qsizetype index);
    void DeleteAddressLabel(const TVCardAddressLabel* item);
    void ClearAddressLabels() { Model().FAddressLabels.clear(); }
    TVCardAddressLabel* GetAddressLabel(qsizetype index) const;

    qsizetype PhoneNumbersCount() const { return qsizetype(Model().FPhoneNumbers.size()); }
    TVCardPhoneNumber* NewPhoneNumber();
    void DeletePhoneNumber(qsizetype index);
    void DeletePhoneNumber(const TVCardPhoneNumber* item);
    void ClearPhoneNumbers() { Model().FPhoneNumbers.clear(); }
    TVCardPhoneNumber* GetPhoneNumber(qsizetype index) const;

    qsizetype EMailAddressesCount() const { return qsizetype(Model().FEMailAddresses.size()); }
    TVCardEMailAddress* NewEMailAddress();
    void DeleteEMailAddress(qsizetype index);
    void DeleteEMailAddress(const TVCardEMailAddress* item);
    void ClearEMailAddresses() { Model().FEMailAddresses.clear(); }
    TVCardEMailAddress* GetEMailAddress(qsizetype index) const;

    qsizetype URLsCount() const { return qsizetype(Model().FURLs.size()); }
    TVCardURL* NewURL();
    void DeleteURL(qsizetype index);
    void DeleteURL(const TVCardURL* item);
    void ClearURLs() { Model().FURLs.clear(); }
    TVCardURL* GetURL(qsizetype index) const;

    qsizetype IMsCount() const { return qsizetype(Model().FIMs.size()); }
    TVCardIM* NewIM();
    void DeleteIM(qsizetype index);
    void DeleteIM(const TVCardIM* item);
    void ClearIMs() { Model().FIMs.clear(); }
    TVCardIM* GetIM(qsizetype index) const;

    // Lines the model does not know, written back unchanged after the known ones.
    qsizetype OtherFieldsCount() const { return qsizetype(Model().FOtherFields.size()); }
    // Appends the field read from one line of text.
    TVCardField* NewOtherField(QStringView vText);
    void DeleteOtherField(qsizetype index);
    void DeleteOtherField(const TVCardField* field);
    void ClearOtherFields() { Model().FOtherFields.clear(); }
    TVCardField* GetOtherField(qsizetype index) const;

    // The known lines, BEGIN and END included, in card order (read-only view for callers that list them).
    qsizetype VCardFieldsCount() const { return qsizetype(Model().FVCardFields.size()); }
    const TVCardField* GetVCardField(qsizetype index) const;

    // --- Field access -------------------------------------------------------------------------------
    // The first known field named fieldName (exact); if none, a new empty one inserted before the last
    // known field (END).
    TVCardField* FieldWithName(const QString& fieldName);
    // Removes every known field named name.
    void DeleteField(QStringView name);
    // Deletes the fields named name when text is blank; otherwise FieldWithName(name) gets text as its
    // values, split at unescaped ";" (split) or one value per line (not split).
    void SetFieldValue(const QString& name, const QString& text, bool split);
    // The first other field named name without regard to case, or none.
    TVCardField* OtherFieldWithName(QStringView name) const;
    // False when the card has no property of that name (an ASCII name, without regard to case); true
    // when it has, or may have: a card not read yet is not read for this, its text is only looked
    // through for the name. A cheap first test before looking at many contacts.
    bool MayHaveProperty(QLatin1StringView name) const;
    // The joined values of that field, trimmed; empty text when there is none.
    QString GetOtherValue(QStringView name) const;
    // Gives that field (made from name + ":" when missing) the value split at ";".
    void SetOtherValue(const QString& name, const QString& value);
    // The first known, then other, field with that group prefix, or none.
    TVCardField* FindFieldByPrefix(QStringView prefix) const;
    // The first "item1", "item2", ... that no field uses.
    QString NewFieldPrefix() const;

private:
    using FieldList = std::vector<std::unique_ptr<TVCardField>>;

    // Reads the card set last if that has not happened yet, and gives the contact.
    void Ensure() const {
        if (FUnread) const_cast<TCDContact*>(this)->ReadUnread();
    }
    const TCDContact& Model() const {
        Ensure();
        return *this;
    }
    TCDContact& Model() {
        Ensure();
        return *this;
    }
    void ReadUnread();
    void Read(QStringView text);
    void Adopt(std::unique_ptr<TVCardEmbeddedObject>& slot, std::unique_ptr<TVCardEmbeddedObject> object);
    void Reset();
    void Parse(QStringView text);
    void TakeField(std::unique_ptr<TVCardField> field);
    std::unique_ptr<TVCardEmbeddedObject> ReadEmbeddedObject(const TVCardField& field);
    void ConvertFrom21();
    void Generate(QString& out);
    void WriteEmbeddedObject(const QString& fieldName, const TVCardEmbeddedObject* object);
    void InsertBeforeLast(std::unique_ptr<TVCardField> field);
    // Field objects are reused from card to card, which saves most of the allocations of a reading.
    std::unique_ptr<TVCardField> NewFieldObject();
    void Recycle(std::unique_ptr<TVCardField> field);

    TCDAddressbookLink* FAddressbook = nullptr; // not owned
    // The card set last and not read yet, as UTF-8.
    bool FUnread = false;
    QByteArray FUnreadBytes;
    QString FUID, FHRef, FETag;
    TDateTime FLastModified = 0;
    bool FGetOnNextMultiget = false, FETagOnly = false;
    FieldList FVCardFields;
    QString FFirstName, FLastName, FOtherNames, FPrefix, FSuffix, FFormattedName;
    TDateTime FLastRevised = 0;
    QString FSortString, FNickNames;
    TDateTime FBirthDay = 0;
    bool FBirthDayKept = false; // a BDAY that could not be read stays as it stood
    QString FNotes, FCategories, FEMailProgram, FClassification, FProductID, FVCardVersion;
    QString FDivisions, FRole, FTitle, FOrganization;
    QString FTimeZoneStr, FLatitude, FLongitude;
    std::unique_ptr<TVCardEmbeddedObject> FPhoto, FKey, FSound, FLogo;
    std::vector<std::unique_ptr<TVCardAddress>> FAddresses;
    std::vector<std::unique_ptr<TVCardAddressLabel>> FAddressLabels;
    std::vector<std::unique_ptr<TVCardPhoneNumber>> FPhoneNumbers;
    std::vector<std::unique_ptr<TVCardEMailAddress>> FEMailAddresses;
    FieldList FOtherFields;
    std::vector<std::unique_ptr<TVCardURL>> FURLs;
    std::vector<std::unique_ptr<TVCardIM>> FIMs;
    bool FToDelete = false, FToStore = false;
    TCardDAVStoreThread* FStoreThread = nullptr; // not owned
    QString FStoreError;
    bool FLoaded = false, FStored = false;
    FieldList FSpareFields; // emptied field objects for reuse
    // What the last reading made of N's third and ORG's further components, and those components as
    // they came: unchanged values are written back in their own form (a name or division holding a
    // comma stays one).
    QString FOtherNamesRead, FOtherNamesPart, FDivisionsRead;
    QStringList FDivisionParts;
    std::uint64_t FTaken = 0; // the single-valued properties the reading has taken, one bit each
    bool FRead21 = false;     // the card read last is vCard 2.1
};

} // namespace mrby
