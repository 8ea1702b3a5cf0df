/*
 * Holds the in-memory side of a contact: embedded objects that fetch linked bytes through the
 * address book when first asked, the constructor that builds a minimal card, the typed lists, and
 * access to known and other fields. Almost every method calls Ensure() first, so a card set by
 * SetvCard is read into fields only on first use, and a change made before that reading cannot be
 * overwritten by it. FVCardFields keeps its last field (END) last: new fields go in before it.
 * Fields removed from the card are emptied and kept in a spare pool that NewFieldObject draws
 * from. Server operations go to the TCDAddressbookLink and throw when there is none.
 */
#include "carddav/vcard/Contact.h"

#include "carddav/vcard/TextScan.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

// Copies the view trimmed by text::trimmedControls, so callers get an owning QString.
QString trimmed(QStringView s) {
    return text::trimmedControls(s).toString();
}

// Bounds check shared by all Get and Delete methods; for example, index 3 in a list of 3 throws
// "There is no address at index 3 (the contact has 3)."
template <class T> T* itemAt(const std::vector<std::unique_ptr<T>>& list, qsizetype index, const char* what) {
    if (index < 0 || index >= qsizetype(list.size()))
        throw Error(QStringLiteral("There is no %1 at index %2 (the contact has %3).")
                        .arg(QLatin1StringView(what))
                        .arg(index)
                        .arg(list.size()));
    return list[std::size_t(index)].get();
}

template <class T> void eraseAt(std::vector<std::unique_ptr<T>>& list, qsizetype index, const char* what) {
    // Called only for its check, so an index outside the list throws before anything is erased.
    itemAt(list, index, what);
    list.erase(list.begin() + index);
}

template <class T> void eraseItem(std::vector<std::unique_ptr<T>>& list, const T* item) {
    // Matches by pointer identity; a pointer not in the list, or null, leaves the list unchanged
    // without an error.
    auto it = std::find_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
    if (it != list.end()) list.erase(it);
}

template <class T> T* append(std::vector<std::unique_ptr<T>>& list) {
    // The list owns the new default item; the returned pointer stays valid until that item is
    // erased or the list is cleared.
    list.push_back(std::make_unique<T>());
    return list.back().get();
}

} // namespace

// --- TVCardEmbeddedObject -----------------------------------------------------------------------

TVCardEmbeddedObject::~TVCardEmbeddedObject() = default;

void TVCardEmbeddedObject::FetchIfNeeded() {
    // Nothing is fetched when bytes are held or there is no link; a download that returns no bytes
    // leaves FData empty, so the next call downloads again.
    if (!FData.isEmpty() || ObjectURL.isEmpty()) return;
    TCDAddressbookLink* addressbook = FContact ? FContact->Addressbook() : nullptr;
    if (!addressbook)
        throw Error(
            QStringLiteral("The data at \"%1\" cannot be loaded: the contact belongs to no address book.")
                .arg(ObjectURL));
    QString contentType;
    QByteArray bytes = addressbook->DownloadObject(ObjectURL, contentType);
    // SetData drops any open stream before the bytes change; ObjectType is replaced only after the
    // download succeeded.
    SetData(std::move(bytes));
    ObjectType = contentType;
}

QBuffer& TVCardEmbeddedObject::DataStream() {
    FetchIfNeeded();
    if (!FStream) {
        // The buffer works directly on FData, so writes through the stream change the bytes Data()
        // returns.
        FStream = std::make_unique<QBuffer>(&FData);
        FStream->open(QIODevice::ReadWrite);
    }
    // Rewound on every call, so each caller reads from the start whatever an earlier caller left.
    FStream->seek(0);
    return *FStream;
}

const QByteArray& TVCardEmbeddedObject::Data() {
    FetchIfNeeded();
    return FData;
}

void TVCardEmbeddedObject::SetData(QByteArray data) {
    // Drops the stream so that the next DataStream opens a new buffer over the new bytes.
    FStream.reset();
    FData = std::move(data);
}

// --- TCDContact: life and simple values ---------------------------------------------------------

TCDContact::TCDContact(TCDAddressbookLink* addressbook) : FAddressbook(addressbook) {
    const TDateTime now = ToTDateTime(QDateTime::currentDateTime());
    // The UID is the basic-format time followed by a random number below 1000000, such as the time
    // stamp followed by "482913".
    FUID = FormatVCardDate(now, true) + QString::number(QRandomGenerator::global()->bounded(1000000));
    SetvCard(u"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:"_s + FUID + u"\r\nFN:\r\nN:;;;;\r\nEND:VCARD\r\n"_s);
    // SetvCard marks the contact as stored, so this is reset afterwards: a new contact is not yet
    // on the server.
    FStored = false;
}

TCDContact::~TCDContact() {
    // Releases the four embedded objects first, before the field lists and the rest are destroyed.
    FPhoto.reset();
    FSound.reset();
    FLogo.reset();
    FKey.reset();
}

void TCDContact::SetBirthDay(TDateTime v) {
    // Reads a pending card first, so its BDAY cannot replace the value set here.
    Ensure();
    FBirthDay = v;
    // From now on the model value is written, not an unreadable BDAY kept as it stood.
    FBirthDayKept = false;
}

TDateTime TCDContact::LastModifiedInLocalTZ() const {
    return UtcToLocal(LastModified());
}

void TCDContact::Adopt(std::unique_ptr<TVCardEmbeddedObject>& slot,
                       std::unique_ptr<TVCardEmbeddedObject> object) {
    // The back pointer lets the object fetch linked bytes through this contact's address book; the
    // assignment then frees the object held before.
    if (object) object->SetContact(this);
    slot = std::move(object);
}

void TCDContact::Store(bool batch) {
    // Each of the three server operations throws here when no address book is set, before anything
    // is sent.
    if (!FAddressbook) throw Error(u"The contact cannot be stored: it belongs to no address book."_s);
    FAddressbook->StoreContact(*this, batch);
}

void TCDContact::Delete(bool batch) {
    if (!FAddressbook) throw Error(u"The contact cannot be deleted: it belongs to no address book."_s);
    FAddressbook->DeleteContact(*this, batch);
}

bool TCDContact::Reload() {
    if (!FAddressbook) throw Error(u"The contact cannot be reloaded: it belongs to no address book."_s);
    return FAddressbook->ReloadContact(*this);
}

// --- Typed lists ----------------------------------------------------------------------------------

TVCardAddress* TCDContact::NewAddress() {
    // Each list method calls Ensure so a pending card is read before the list changes, not over
    // the change.
    Ensure();
    return append(FAddresses);
}
void TCDContact::DeleteAddress(qsizetype index) {
    Ensure();
    eraseAt(FAddresses, index, "address");
}
void TCDContact::DeleteAddress(const TVCardAddress* item) {
    Ensure();
    eraseItem(FAddresses, item);
}
TVCardAddress* TCDContact::GetAddress(qsizetype index) const {
    Ensure();
    return itemAt(FAddresses, index, "address");
}

TVCardAddressLabel* TCDContact::NewAddressLabel() {
    Ensure();
    return append(FAddressLabels);
}
void TCDContact::DeleteAddressLabel(qsizetype index) {
    Ensure();
    eraseAt(FAddressLabels, index, "address label");
}
void TCDContact::DeleteAddressLabel(const TVCardAddressLabel* item) {
    Ensure();
    eraseItem(FAddressLabels, item);
}
TVCardAddressLabel* TCDContact::GetAddressLabel(qsizetype index) const {
    Ensure();
    return itemAt(FAddressLabels, index, "address label");
}

TVCardPhoneNumber* TCDContact::NewPhoneNumber() {
    Ensure();
    return append(FPhoneNumbers);
}
void TCDContact::DeletePhoneNumber(qsizetype index) {
    Ensure();
    eraseAt(FPhoneNumbers, index, "phone number");
}
void TCDContact::DeletePhoneNumber(const TVCardPhoneNumber* item) {
    Ensure();
    eraseItem(FPhoneNumbers, item);
}
TVCardPhoneNumber* TCDContact::GetPhoneNumber(qsizetype index) const {
    Ensure();
    return itemAt(FPhoneNumbers, index, "phone number");
}

TVCardEMailAddress* TCDContact::NewEMailAddress() {
    Ensure();
    return append(FEMailAddresses);
}
void TCDContact::DeleteEMailAddress(qsizetype index) {
    Ensure();
    eraseAt(FEMailAddresses, index, "e-mail address");
}
void TCDContact::DeleteEMailAddress(const TVCardEMailAddress* item) {
    Ensure();
    eraseItem(FEMailAddresses, item);
}
TVCardEMailAddress* TCDContact::GetEMailAddress(qsizetype index) const {
    Ensure();
    return itemAt(FEMailAddresses, index, "e-mail address");
}

TVCardURL* TCDContact::NewURL() {
    Ensure();
    return append(FURLs);
}
void TCDContact::DeleteURL(qsizetype index) {
    Ensure();
    eraseAt(FURLs, index, "URL");
}
void TCDContact::DeleteURL(const TVCardURL* item) {
    Ensure();
    eraseItem(FURLs, item);
}
TVCardURL* TCDContact::GetURL(qsizetype index) const {
    Ensure();
    return itemAt(FURLs, index, "URL");
}

TVCardIM* TCDContact::NewIM() {
    Ensure();
    return append(FIMs);
}
void TCDContact::DeleteIM(qsizetype index) {
    Ensure();
    eraseAt(FIMs, index, "IM address");
}
void TCDContact::DeleteIM(const TVCardIM* item) {
    Ensure();
    eraseItem(FIMs, item);
}
TVCardIM* TCDContact::GetIM(qsizetype index) const {
    Ensure();
    return itemAt(FIMs, index, "IM address");
}

TVCardField* TCDContact::NewOtherField(QStringView vText) {
    Ensure();
    // Made directly from the given text, not from the spare pool.
    FOtherFields.push_back(std::make_unique<TVCardField>(vText));
    return FOtherFields.back().get();
}
void TCDContact::DeleteOtherField(qsizetype index) {
    Ensure();
    eraseAt(FOtherFields, index, "other field");
}
void TCDContact::DeleteOtherField(const TVCardField* field) {
    Ensure();
    eraseItem(FOtherFields, field);
}
TVCardField* TCDContact::GetOtherField(qsizetype index) const {
    Ensure();
    return itemAt(FOtherFields, index, "other field");
}

const TVCardField* TCDContact::GetVCardField(qsizetype index) const {
    Ensure();
    return itemAt(FVCardFields, index, "field");
}

// --- Field access -------------------------------------------------------------------------------

std::unique_ptr<TVCardField> TCDContact::NewFieldObject() {
    // Reuses an emptied field when one is spare; the pool fills only through Recycle.
    if (FSpareFields.empty()) return std::make_unique<TVCardField>();
    std::unique_ptr<TVCardField> f = std::move(FSpareFields.back());
    FSpareFields.pop_back();
    return f;
}

void TCDContact::Recycle(std::unique_ptr<TVCardField> field) {
    // At 256 spares the field is not kept and is destroyed when the parameter goes out of scope.
    if (FSpareFields.size() >= 256) return;
    // Emptied before pooling, so a reused field carries nothing of its old line.
    field->SetvText(QStringView());
    FSpareFields.push_back(std::move(field));
}

void TCDContact::InsertBeforeLast(std::unique_ptr<TVCardField> field) {
    // An empty list just gets the field; otherwise it goes before the last field so END stays
    // last.
    if (FVCardFields.empty())
        FVCardFields.push_back(std::move(field));
    else
        FVCardFields.insert(FVCardFields.end() - 1, std::move(field));
}

TVCardField* TCDContact::FieldWithName(const QString& fieldName) {
    Ensure();
    for (const auto& f : FVCardFields)
        if (f->FieldName == fieldName) return f.get();
    auto field = NewFieldObject();
    // A new field holds no value: its text is only the name and ":".
    field->SetvText(QString(fieldName + u':'));
    TVCardField* result = field.get();
    InsertBeforeLast(std::move(field));
    return result;
}

void TCDContact::DeleteField(QStringView name) {
    Ensure();
    std::size_t kept = 0;
    // Compacts in place; for [BEGIN, NOTE, FN, NOTE, END] and "NOTE", both NOTE fields are
    // recycled, FN moves to slot 1 and END to slot 2, and kept ends at 3.
    for (std::size_t i = 0; i < FVCardFields.size(); ++i) {
        if (FVCardFields[i]->FieldName == name)
            Recycle(std::move(FVCardFields[i]));
        else if (kept++ != i)
            FVCardFields[kept - 1] = std::move(FVCardFields[i]);
    }
    // Cuts off the moved-from null slots.
    FVCardFields.resize(kept);
}

void TCDContact::SetFieldValue(const QString& name, const QString& text, bool split) {
    Ensure();
    // Blank text removes every field of that name instead of leaving an empty property.
    if (scan::IsBlank(text)) {
        DeleteField(name);
        return;
    }
    TVCardField* f = FieldWithName(name);
    if (split)
        f->SetValueText(text);
    else
        f->SetValueLines(text);
}

TVCardField* TCDContact::OtherFieldWithName(QStringView name) const {
    Ensure();
    for (const auto& f : FOtherFields)
        if (scan::EqualsNoCase(f->FieldName, name)) return f.get();
    return nullptr;
}

bool TCDContact::MayHaveProperty(QLatin1StringView name) const {
    if (!FUnread) {
        auto named = [name](const FieldList& fields) {
            return std::any_of(fields.begin(), fields.end(),
                               [name](const auto& f) { return scan::EqualsNoCase(f->FieldName, name); });
        };
        // A read card is checked exactly, in both the known and the other fields.
        return named(FVCardFields) || named(FOtherFields);
    }
    // The name may be cut by a fold: a line break, then (after any blank lines, which the reader
    // drops) a line that starts with a blank. Any such run is passed over; taking a few more runs for
    // folds than the reader does only makes the answer "may" more often.
    const char* b = FUnreadBytes.constData();
    const char* want = name.data();
    const qsizetype n = FUnreadBytes.size(), m = name.size();
    // An empty name matches at once.
    if (m == 0) return true;
    // ASCII upper-casing only, matching the Latin-1 name without regard to case.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    // Any position counts, also inside a value or a longer name, so false is certain but true only
    // means "may".
    for (qsizetype start = 0; start + m <= n; ++start) {
        if (upper(b[start]) != upper(want[0])) continue;
        qsizetype i = start, j = 0;
        while (j < m && i < n) {
            // A line break after the first matched byte may be a fold; the run of bytes up to 32
            // after it is skipped.
            if (j > 0 && (b[i] == '\r' || b[i] == '\n')) {
                qsizetype k = i;
                while (k < n && static_cast<unsigned char>(b[k]) <= 32)
                    ++k;
                // For "NI\r\n CKNAME" the run ends with a blank, a fold, and matching goes on at
                // "C"; for "NI\r\nCK" it ends with a line break, so the match fails.
                if (b[k - 1] == '\r' || b[k - 1] == '\n') break; // the next line starts a property
                i = k;
                continue;
            }
            if (upper(b[i]) != upper(want[j])) break;
            ++i;
            ++j;
        }
        if (j == m) return true;
    }
    return false;
}

QString TCDContact::GetOtherValue(QStringView name) const {
    Ensure();
    const TVCardField* f = OtherFieldWithName(name);
    // A missing field and a field whose values trim to nothing both give empty text.
    return f ? trimmed(f->JoinedValues()) : QString();
}

void TCDContact::SetOtherValue(const QString& name, const QString& value) {
    Ensure();
    TVCardField* f = OtherFieldWithName(name);
    // Lookup ignores case; a missing field is made from the name as given, while an existing one
    // keeps its own spelling.
    if (!f) f = NewOtherField(QString(name + u':'));
    f->SetValueText(value);
}

TVCardField* TCDContact::FindFieldByPrefix(QStringView prefix) const {
    Ensure();
    // Exact comparison; known fields are searched before other fields.
    for (const auto& f : FVCardFields)
        if (f->FieldPrefix == prefix) return f.get();
    for (const auto& f : FOtherFields)
        if (f->FieldPrefix == prefix) return f.get();
    return nullptr;
}

QString TCDContact::NewFieldPrefix() const {
    Ensure();
    QSet<QString> used;
    for (const auto& f : FVCardFields)
        used.insert(f->FieldPrefix);
    for (const auto& f : FOtherFields)
        used.insert(f->FieldPrefix);
    // The loop ends because the used set is finite; for example, with item1 and item3 used it
    // returns "item2".
    for (qsizetype i = 1;; ++i) {
        QString candidate = u"item"_s + QString::number(i);
        if (!used.contains(candidate)) return candidate;
    }
}

} // namespace mrby
