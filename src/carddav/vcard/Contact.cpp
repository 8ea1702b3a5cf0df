#include "carddav/vcard/Contact.h"

#include "carddav/vcard/TextScan.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QStringView s) {
    for (QChar c : s)
        if (c.unicode() > 32) return false;
    return true;
}

QString trimmed(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.sliced(b, e - b).toString();
}

const QString kBackslashMarker = u"<$backslash$>"_s;

// Text values (NOTE, FN, N, ORG, TITLE, ...): besides the escapes every reader knows, a semicolon
// escaped with a backslash is a semicolon of the text, so other clients see no stray backslash.
bool mayNeedUnescaping(const QString& s) {
    for (QChar c : s)
        if (c == u'\\' || c == u'<') return s.contains(u'\\') || s.contains(kBackslashMarker);
    return false;
}

QString unescapeText(const QString& s) {
    if (!mayNeedUnescaping(s)) return s;
    QString out;
    out.reserve(s.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != u'\\') continue;
        if (s[i + 1] == u';') {
            out += UnescapeVCardText(s.sliced(start, i - start));
            out += u';';
            start = i + 2;
        }
        ++i; // the escaped character is never the start of another escape
    }
    if (start == 0) return UnescapeVCardText(s);
    out += UnescapeVCardText(s.sliced(start));
    return out;
}

QString escapeText(const QString& s) {
    return EscapeVCardComponent(s);
}

bool equalsNoCase(QStringView a, QLatin1StringView b) {
    return scan::EqualsNoCase(a, b);
}

bool containsPref(QStringView typeValue) {
    return scan::ContainsNoCase(typeValue, "PREF"_L1);
}

// A value that names a scheme ("https:", "data:") is a link: Base64 text never holds a ":".
bool looksLikeUri(QStringView v) {
    v = v.trimmed();
    qsizetype colon = v.indexOf(u':');
    if (colon < 2) return false;
    if (!v[0].isLetter() || v[0].unicode() > 127) return false;
    for (qsizetype i = 1; i < colon; ++i) {
        char16_t c = v[i].unicode();
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  c == u'+' || c == u'-' || c == u'.';
        if (!ok) return false;
    }
    return true;
}

// "TYPE=" and the kinds of the set in table order joined by ",", then suffix; empty text when that
// would be no value at all. Built in a small buffer: this runs for every typed line written.
template <class E, std::size_t N>
QString typeEntry(TVCardSet<E> set, const std::array<QLatin1StringView, N>& table, bool lower,
                  QLatin1StringView suffix = {}) {
    char16_t buffer[256];
    qsizetype n = 0;
    auto put = [&](QLatin1StringView text, bool toLower) {
        for (char c : text)
            if (n < qsizetype(std::size(buffer)))
                buffer[n++] = char16_t(uchar(toLower && c >= 'A' && c <= 'Z' ? char(c + 32) : c));
    };
    put("TYPE="_L1, false);
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!set.Contains(E(i))) continue;
        if (any) put(","_L1, false);
        any = true;
        put(table[i], lower);
    }
    put(suffix, false);
    return n == 5 ? QString() : QString(reinterpret_cast<const QChar*>(buffer), n);
}

template <class E, class Lookup> TVCardSet<E> kindsOf(QStringView typeValue, Lookup lookup) {
    TVCardSet<E> set;
    ForEachParameterElement(typeValue, [&](QStringView element) {
        if (auto k = lookup(element)) set.Include(*k);
    });
    return set;
}

template <class E, class Lookup> std::optional<E> firstKindOf(QStringView typeValue, Lookup lookup) {
    std::optional<E> found;
    ForEachParameterElement(typeValue, [&](QStringView element) {
        if (!found) found = lookup(element);
    });
    return found;
}

// The dispatch of the reader, in the order of detail::VCardKnownNames.
enum class Known {
    Begin,
    End,
    Version,
    Rev,
    Uid,
    ProdId,
    Class,
    BDay,
    Mailer,
    Categories,
    Note,
    FN,
    NickName,
    Title,
    Role,
    N,
    Org,
    Geo,
    TZ,
    Photo,
    Logo,
    Sound,
    Key,
    Adr,
    Label,
    Tel,
    EMail,
    Url,
    Impp,
    SortString,
    Other
};

// A date that cannot be read does not end the reading of the card; the caller keeps the line.
bool readDate(const QString& text, TDateTime& value) {
    try {
        value = ParseVCardDate(text);
        return true;
    } catch (const ConversionError&) {
        value = 0;
        return false;
    }
}

template <class T> T* itemAt(const std::vector<std::unique_ptr<T>>& list, qsizetype index, const char* what) {
    if (index < 0 || index >= qsizetype(list.size()))
        throw Error(QStringLiteral("There is no %1 at index %2 (the contact has %3).")
                        .arg(QLatin1StringView(what))
                        .arg(index)
                        .arg(list.size()));
    return list[std::size_t(index)].get();
}

template <class T> void eraseAt(std::vector<std::unique_ptr<T>>& list, qsizetype index, const char* what) {
    itemAt(list, index, what);
    list.erase(list.begin() + index);
}

template <class T> void eraseItem(std::vector<std::unique_ptr<T>>& list, const T* item) {
    auto it = std::find_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
    if (it != list.end()) list.erase(it);
}

template <class T> T* append(std::vector<std::unique_ptr<T>>& list) {
    list.push_back(std::make_unique<T>());
    return list.back().get();
}

// Folds the line that stands at the end of out, from start on, at 75 UTF-16 units: each continuation
// starts with one blank, and the line ends with CR LF. A character outside the basic plane is never cut
// in two, and no continuation is blank. The line is moved in place from its end backwards, so a value of many
// megabytes is neither copied nor scanned twice.
void foldLine(QString& out, qsizetype start) {
    constexpr qsizetype width = 75;
    const qsizetype length = out.size() - start;
    if (length == 0) return;
    if (length <= width) {
        out += u"\r\n";
        return;
    }
    // The pieces: the first up to 75 units, every other up to 74 after its blank.
    QVarLengthArray<qsizetype, 64> ends;
    {
        const char16_t* t = reinterpret_cast<const char16_t*>(out.constData()) + start;
        qsizetype pos = 0;
        bool continued = false;
        while (length - pos + (continued ? 1 : 0) > width) {
            qsizetype take = continued ? width - 1 : width;
            if (QChar::isHighSurrogate(t[pos + take - 1]) && QChar::isLowSurrogate(t[pos + take])) --take;
            pos += take;
            ends.append(pos);
            continued = true;
        }
        ends.append(length);
        // A continuation made of blanks only would be read as a blank line and dropped: such a piece
        // stays on the line before it, which then runs past 75 units.
        qsizetype kept = 1;
        for (qsizetype k = 1; k < ends.size(); ++k) {
            bool blank = true;
            for (qsizetype i = ends[k - 1]; i < ends[k] && blank; ++i)
                blank = t[i] <= 32;
            if (blank)
                ends[kept - 1] = ends[k];
            else
                ends[kept++] = ends[k];
        }
        ends.resize(kept);
    }
    const qsizetype pieces = ends.size();
    out.resize(start + length + (pieces - 1) * 3 + 2);
    char16_t* t = reinterpret_cast<char16_t*>(out.data()) + start;
    qsizetype write = length + (pieces - 1) * 3 + 2;
    t[--write] = u'\n';
    t[--write] = u'\r';
    for (qsizetype k = pieces - 1; k >= 0; --k) {
        const qsizetype from = k == 0 ? 0 : ends[k - 1];
        const qsizetype size = ends[k] - from;
        write -= size;
        std::memmove(t + write, t + from, std::size_t(size) * sizeof(char16_t));
        if (k > 0) {
            t[--write] = u' ';
            t[--write] = u'\n';
            t[--write] = u'\r';
        }
    }
}

} // namespace

// --- TVCardEmbeddedObject -----------------------------------------------------------------------

TVCardEmbeddedObject::~TVCardEmbeddedObject() = default;

void TVCardEmbeddedObject::FetchIfNeeded() {
    if (!FData.isEmpty() || ObjectURL.isEmpty()) return;
    TCDAddressbookLink* addressbook = FContact ? FContact->Addressbook() : nullptr;
    if (!addressbook)
        throw Error(
            QStringLiteral("The data at \"%1\" cannot be loaded: the contact belongs to no address book.")
                .arg(ObjectURL));
    QString contentType;
    QByteArray bytes = addressbook->DownloadObject(ObjectURL, contentType);
    SetData(std::move(bytes));
    ObjectType = contentType;
}

QBuffer& TVCardEmbeddedObject::DataStream() {
    FetchIfNeeded();
    if (!FStream) {
        FStream = std::make_unique<QBuffer>(&FData);
        FStream->open(QIODevice::ReadWrite);
    }
    FStream->seek(0);
    return *FStream;
}

const QByteArray& TVCardEmbeddedObject::Data() {
    FetchIfNeeded();
    return FData;
}

void TVCardEmbeddedObject::SetData(QByteArray data) {
    FStream.reset();
    FData = std::move(data);
}

// --- TCDContact: life and simple values ---------------------------------------------------------

TCDContact::TCDContact(TCDAddressbookLink* addressbook) : FAddressbook(addressbook) {
    const TDateTime now = ToTDateTime(QDateTime::currentDateTime());
    FUID = FormatVCardDate(now, true) + QString::number(QRandomGenerator::global()->bounded(1000000));
    SetvCard(u"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:"_s + FUID + u"\r\nFN:\r\nN:;;;;\r\nEND:VCARD\r\n"_s);
    FStored = false;
}

TCDContact::~TCDContact() {
    FPhoto.reset();
    FSound.reset();
    FLogo.reset();
    FKey.reset();
}

void TCDContact::SetBirthDay(TDateTime v) {
    FBirthDay = v;
    FBirthDayKept = false;
}

TDateTime TCDContact::LastModifiedInLocalTZ() const {
    return UtcToLocal(LastModified());
}

void TCDContact::Adopt(std::unique_ptr<TVCardEmbeddedObject>& slot,
                       std::unique_ptr<TVCardEmbeddedObject> object) {
    if (object) object->SetContact(this);
    slot = std::move(object);
}

void TCDContact::Store(bool batch) {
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
    return append(FAddresses);
}
void TCDContact::DeleteAddress(qsizetype index) {
    eraseAt(FAddresses, index, "address");
}
void TCDContact::DeleteAddress(const TVCardAddress* item) {
    eraseItem(FAddresses, item);
}
TVCardAddress* TCDContact::GetAddress(qsizetype index) const {
    return itemAt(FAddresses, index, "address");
}

TVCardAddressLabel* TCDContact::NewAddressLabel() {
    return append(FAddressLabels);
}
void TCDContact::DeleteAddressLabel(qsizetype index) {
    eraseAt(FAddressLabels, index, "address label");
}
void TCDContact::DeleteAddressLabel(const TVCardAddressLabel* item) {
    eraseItem(FAddressLabels, item);
}
TVCardAddressLabel* TCDContact::GetAddressLabel(qsizetype index) const {
    return itemAt(FAddressLabels, index, "address label");
}

TVCardPhoneNumber* TCDContact::NewPhoneNumber() {
    return append(FPhoneNumbers);
}
void TCDContact::DeletePhoneNumber(qsizetype index) {
    eraseAt(FPhoneNumbers, index, "phone number");
}
void TCDContact::DeletePhoneNumber(const TVCardPhoneNumber* item) {
    eraseItem(FPhoneNumbers, item);
}
TVCardPhoneNumber* TCDContact::GetPhoneNumber(qsizetype index) const {
    return itemAt(FPhoneNumbers, index, "phone number");
}

TVCardEMailAddress* TCDContact::NewEMailAddress() {
    return append(FEMailAddresses);
}
void TCDContact::DeleteEMailAddress(qsizetype index) {
    eraseAt(FEMailAddresses, index, "e-mail address");
}
void TCDContact::DeleteEMailAddress(const TVCardEMailAddress* item) {
    eraseItem(FEMailAddresses, item);
}
TVCardEMailAddress* TCDContact::GetEMailAddress(qsizetype index) const {
    return itemAt(FEMailAddresses, index, "e-mail address");
}

TVCardURL* TCDContact::NewURL() {
    return append(FURLs);
}
void TCDContact::DeleteURL(qsizetype index) {
    eraseAt(FURLs, index, "URL");
}
void TCDContact::DeleteURL(const TVCardURL* item) {
    eraseItem(FURLs, item);
}
TVCardURL* TCDContact::GetURL(qsizetype index) const {
    return itemAt(FURLs, index, "URL");
}

TVCardIM* TCDContact::NewIM() {
    return append(FIMs);
}
void TCDContact::DeleteIM(qsizetype index) {
    eraseAt(FIMs, index, "IM address");
}
void TCDContact::DeleteIM(const TVCardIM* item) {
    eraseItem(FIMs, item);
}
TVCardIM* TCDContact::GetIM(qsizetype index) const {
    return itemAt(FIMs, index, "IM address");
}

TVCardField* TCDContact::NewOtherField(QStringView vText) {
    FOtherFields.push_back(std::make_unique<TVCardField>(vText));
    return FOtherFields.back().get();
}
void TCDContact::DeleteOtherField(qsizetype index) {
    eraseAt(FOtherFields, index, "other field");
}
void TCDContact::DeleteOtherField(const TVCardField* field) {
    eraseItem(FOtherFields, field);
}
TVCardField* TCDContact::GetOtherField(qsizetype index) const {
    return itemAt(FOtherFields, index, "other field");
}

const TVCardField* TCDContact::GetVCardField(qsizetype index) const {
    return itemAt(FVCardFields, index, "field");
}

// --- Field access -------------------------------------------------------------------------------

std::unique_ptr<TVCardField> TCDContact::NewFieldObject() {
    if (FSpareFields.empty()) return std::make_unique<TVCardField>();
    std::unique_ptr<TVCardField> f = std::move(FSpareFields.back());
    FSpareFields.pop_back();
    return f;
}

void TCDContact::Recycle(std::unique_ptr<TVCardField> field) {
    if (FSpareFields.size() >= 256) return;
    field->SetvText(QStringView());
    FSpareFields.push_back(std::move(field));
}

void TCDContact::InsertBeforeLast(std::unique_ptr<TVCardField> field) {
    if (FVCardFields.empty())
        FVCardFields.push_back(std::move(field));
    else
        FVCardFields.insert(FVCardFields.end() - 1, std::move(field));
}

TVCardField* TCDContact::FieldWithName(const QString& fieldName) {
    for (const auto& f : FVCardFields)
        if (f->FieldName == fieldName) return f.get();
    auto field = NewFieldObject();
    field->SetvText(QString(fieldName + u':'));
    TVCardField* result = field.get();
    InsertBeforeLast(std::move(field));
    return result;
}

void TCDContact::DeleteField(QStringView name) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FVCardFields.size(); ++i) {
        if (FVCardFields[i]->FieldName == name)
            Recycle(std::move(FVCardFields[i]));
        else if (kept++ != i)
            FVCardFields[kept - 1] = std::move(FVCardFields[i]);
    }
    FVCardFields.resize(kept);
}

void TCDContact::SetFieldValue(const QString& name, const QString& text, bool split) {
    if (isBlank(text)) {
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
    for (const auto& f : FOtherFields)
        if (scan::EqualsNoCase(f->FieldName, name)) return f.get();
    return nullptr;
}

QString TCDContact::GetOtherValue(QStringView name) const {
    const TVCardField* f = OtherFieldWithName(name);
    return f ? trimmed(f->JoinedValues()) : QString();
}

void TCDContact::SetOtherValue(const QString& name, const QString& value) {
    TVCardField* f = OtherFieldWithName(name);
    if (!f) f = NewOtherField(QString(name + u':'));
    f->SetValueText(value);
}

TVCardField* TCDContact::FindFieldByPrefix(QStringView prefix) const {
    for (const auto& f : FVCardFields)
        if (f->FieldPrefix == prefix) return f.get();
    for (const auto& f : FOtherFields)
        if (f->FieldPrefix == prefix) return f.get();
    return nullptr;
}

QString TCDContact::NewFieldPrefix() const {
    QSet<QString> used;
    for (const auto& f : FVCardFields)
        used.insert(f->FieldPrefix);
    for (const auto& f : FOtherFields)
        used.insert(f->FieldPrefix);
    for (qsizetype i = 1;; ++i) {
        QString candidate = u"item"_s + QString::number(i);
        if (!used.contains(candidate)) return candidate;
    }
}

// --- Reading a card -----------------------------------------------------------------------------

void TCDContact::Reset() {
    for (auto& f : FVCardFields)
        Recycle(std::move(f));
    FVCardFields.clear();
    for (auto& f : FOtherFields)
        Recycle(std::move(f));
    FUID.clear();
    FFirstName.clear();
    FLastName.clear();
    FOtherNames.clear();
    FPrefix.clear();
    FSuffix.clear();
    FFormattedName.clear();
    FSortString.clear();
    FNickNames.clear();
    FBirthDay = 0;
    FBirthDayKept = false;
    FNotes.clear();
    FCategories.clear();
    FEMailProgram.clear();
    FClassification.clear();
    FProductID.clear();
    FVCardVersion.clear();
    FDivisions.clear();
    FRole.clear();
    FTitle.clear();
    FOrganization.clear();
    FTimeZoneStr.clear();
    FLatitude.clear();
    FLongitude.clear();
    FLastRevised = 0;
    FPhoto.reset();
    FLogo.reset();
    FSound.reset();
    FKey.reset();
    FAddresses.clear();
    FAddressLabels.clear();
    FPhoneNumbers.clear();
    FEMailAddresses.clear();
    FURLs.clear();
    FIMs.clear();
    FOtherFields.clear();
}

void TCDContact::SetvCard(QStringView text) {
    struct MarkStored {
        bool& stored;
        ~MarkStored() { stored = true; }
    } mark{FStored};
    Reset();
    Parse(text);
    // Generation writes new lines before the last known line and that line last of all, so a card text
    // that brought no BEGIN or no END gets one.
    auto named = [this](QStringView name) {
        return std::any_of(FVCardFields.begin(), FVCardFields.end(),
                           [name](const auto& f) { return f->FieldName == name; });
    };
    if ((FVCardFields.empty() || FVCardFields.front()->FieldName != u"BEGIN") && !named(u"BEGIN")) {
        auto begin = NewFieldObject();
        begin->SetvText(u"BEGIN:VCARD");
        FVCardFields.insert(FVCardFields.begin(), std::move(begin));
    }
    if (FVCardFields.back()->FieldName != u"END" && !named(u"END")) {
        auto end = NewFieldObject();
        end->SetvText(u"END:VCARD");
        FVCardFields.push_back(std::move(end));
    }
}

void TCDContact::Parse(QStringView text) {
    // Lines end at CR LF, CR or LF. Blank lines go (except the very first line), and a line that starts
    // with a blank continues the line before it. The pieces of a continued line are measured first and
    // then appended into one buffer of that size, so a long folded value costs time and memory in
    // proportion to its size; the field then takes the buffer over.
    const qsizetype n = text.size();
    const char16_t* p = text.utf16();
    auto lineAt = [&](qsizetype pos, qsizetype& next) {
        const qsizetype end = scan::FindEither(p, pos, n, u'\r', u'\n');
        next = end + 1;
        if (end < n && p[end] == u'\r' && next < n && p[next] == u'\n') ++next;
        return text.sliced(pos, end - pos);
    };

    qsizetype pos = 0;
    bool first = true;
    bool have = false;
    bool joined = false;
    QStringView current;
    QString buffer;

    auto flush = [&] {
        if (!have) return;
        auto field = NewFieldObject();
        if (joined)
            field->SetvText(std::move(buffer));
        else
            field->SetvText(current);
        TakeField(std::move(field));
        have = false;
        joined = false;
    };

    while (pos < n) {
        qsizetype next = 0;
        const QStringView line = lineAt(pos, next);
        if (!first && isBlank(line)) {
            pos = next;
            continue;
        }
        if (!first && line.front() == u' ') {
            if (!joined) {
                qsizetype total = current.size();
                for (qsizetype at = pos, after = 0; at < n; at = after) {
                    const QStringView more = lineAt(at, after);
                    if (isBlank(more)) continue;
                    if (more.front() != u' ') break;
                    total += more.size() - 1;
                }
                buffer = QString();
                buffer.reserve(total);
                buffer.append(current);
                joined = true;
            }
            buffer.append(line.sliced(1));
            pos = next;
            continue;
        }
        flush();
        current = line;
        // Blanks in front of the first line continue nothing; kept, they would make the line a
        // continuation once written again.
        if (first)
            while (!current.isEmpty() && current.front() == u' ')
                current = current.sliced(1);
        have = true;
        first = false;
        pos = next;
    }
    flush();
}

void TCDContact::TakeField(std::unique_ptr<TVCardField> field) {
    TVCardField& f = *field;
    const TVCStringList& v = f.Values;
    // The reading has just looked the name up.
    const Known known =
        (f.FKnownName < 0 || f.FKnownName > int(Known::SortString)) ? Known::Other : Known(f.FKnownName);
    switch (known) {
    case Known::Other:
        FOtherFields.push_back(std::move(field));
        return;
    case Known::Version:
        FVCardVersion = v[0];
        break;
    case Known::Rev:
        readDate(v[0], FLastRevised);
        break;
    case Known::Uid:
        FUID = f.JoinedValues();
        break;
    case Known::ProdId:
        FProductID = f.JoinedValues();
        break;
    case Known::Class:
        FClassification = f.JoinedValues();
        break;
    case Known::BDay:
        FBirthDayKept = !readDate(v[0], FBirthDay);
        break;
    case Known::Mailer:
        FEMailProgram = f.JoinedValues();
        break;
    case Known::Categories:
        FCategories = mayNeedUnescaping(v[0]) ? UnescapeVCardText(v[0]) : v[0];
        break;
    case Known::Note:
        FNotes = unescapeText(f.JoinedValues());
        break;
    case Known::FN:
        FFormattedName = unescapeText(f.JoinedValues());
        break;
    case Known::NickName:
        FNickNames = unescapeText(f.JoinedValues());
        break;
    case Known::Title:
        FTitle = unescapeText(f.JoinedValues());
        break;
    case Known::Role:
        FRole = unescapeText(f.JoinedValues());
        break;
    case Known::SortString:
        FSortString = unescapeText(f.JoinedValues());
        break;
    case Known::N: {
        const qsizetype count = v.Count();
        FLastName = unescapeText(v[0]);
        if (count >= 2) FFirstName = unescapeText(v[1]);
        if (count >= 3) FOtherNames = unescapeText(QString(v[2]).replace(u' ', u','));
        if (count >= 4) FPrefix = unescapeText(v[3]);
        if (count >= 5) FSuffix = unescapeText(v[4]);
        break;
    }
    case Known::Org: {
        // Each component is unescaped once, so a backslash sequence of one division never meets
        // a second unescaping.
        FOrganization = unescapeText(v[0]);
        if (v.Count() >= 2) {
            FDivisions = unescapeText(v[1]);
            for (qsizetype k = 2; k < v.Count(); ++k) {
                FDivisions += u',';
                FDivisions += unescapeText(v[k]);
            }
        }
        break;
    }
    case Known::Geo:
        FLatitude = v[0];
        FLongitude = v[1];
        break;
    case Known::TZ:
        FTimeZoneStr = v[0];
        break;
    case Known::Photo:
        FPhoto = ReadEmbeddedObject(f);
        break;
    case Known::Logo:
        FLogo = ReadEmbeddedObject(f);
        break;
    case Known::Sound:
        FSound = ReadEmbeddedObject(f);
        break;
    case Known::Key:
        FKey = ReadEmbeddedObject(f);
        break;
    case Known::Adr: {
        TVCardAddress* a = NewAddress();
        a->FieldPrefix = f.FieldPrefix;
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t < 0)
            a->AddressAttributes = {tatHome};
        else
            a->AddressAttributes = kindsOf<TVCardAddressAttribute>(f.Attributes.ValueFromIndex(t),
                                                                   VCardAddressAttributeFromText);
        a->POBox = v[0];
        a->ExtendedAddress = v[1];
        a->StreetAddress = v[2];
        a->City = v[3];
        a->Region = v[4];
        a->PostalCode = v[5];
        a->Country = v[6];
        break;
    }
    case Known::Label: {
        TVCardAddressLabel* l = NewAddressLabel();
        l->FieldPrefix = f.FieldPrefix;
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t < 0)
            l->AddressAttributes = {tatHome};
        else
            l->AddressAttributes = kindsOf<TVCardAddressAttribute>(f.Attributes.ValueFromIndex(t),
                                                                   VCardAddressAttributeFromText);
        l->MailingLabel = unescapeText(f.JoinedValues());
        break;
    }
    case Known::Tel: {
        TVCardPhoneNumber* p = NewPhoneNumber();
        p->FieldPrefix = f.FieldPrefix;
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t < 0)
            p->PhoneAttributes = {tpaHome};
        else
            p->PhoneAttributes =
                kindsOf<TVCardPhoneAttribute>(f.Attributes.ValueFromIndex(t), VCardPhoneAttributeFromText);
        p->Number = f.JoinedValues();
        break;
    }
    case Known::EMail: {
        TVCardEMailAddress* e = NewEMailAddress();
        e->FieldPrefix = f.FieldPrefix;
        e->EMailTypes.Clear();
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t >= 0) {
            const QString type = f.Attributes.ValueFromIndex(t);
            e->Preferred = containsPref(type);
            e->EMailTypes = kindsOf<TVCardEMailType>(type, VCardEMailTypeFromText);
        }
        if (e->EMailTypes.IsEmpty()) e->EMailTypes = {ematInternet};
        e->Address = f.JoinedValues();
        break;
    }
    case Known::Url: {
        TVCardURL* u = NewURL();
        u->FieldPrefix = f.FieldPrefix;
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t >= 0) {
            const QString type = f.Attributes.ValueFromIndex(t);
            u->Preferred = containsPref(type);
            if (auto k = firstKindOf<TVCardURLType>(type, VCardURLTypeFromText)) u->URLType = *k;
        }
        u->URL = f.JoinedValues();
        break;
    }
    case Known::Impp: {
        TVCardIM* im = NewIM();
        im->FieldPrefix = f.FieldPrefix;
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t >= 0) {
            const QString type = f.Attributes.ValueFromIndex(t);
            im->Preferred = containsPref(type);
            if (auto k = firstKindOf<TVCardIMType>(type, VCardIMTypeFromText)) im->IMType = *k;
        }
        im->Value = f.JoinedValues();
        qsizetype colon = im->Value.indexOf(u':');
        if (colon > 0 && colon < im->Value.size() - 1) {
            im->Protocol = im->Value.first(colon);
            im->Value = im->Value.sliced(colon + 1);
        }
        qsizetype s = f.Attributes.IndexOfName(u"X-SERVICE-TYPE");
        if (s >= 0)
            if (auto service = VCardIMServiceFromText(f.Attributes.ValueFromIndex(s)))
                im->OCIMServiceType = *service;
        break;
    }
    case Known::Begin:
    case Known::End:
        break;
    }
    FVCardFields.push_back(std::move(field));
}

std::unique_ptr<TVCardEmbeddedObject> TCDContact::ReadEmbeddedObject(const TVCardField& f) {
    try {
        auto o = std::make_unique<TVCardEmbeddedObject>(this);
        qsizetype t = f.Attributes.IndexOfName(u"TYPE");
        if (t >= 0) o->ObjectType = f.Attributes.ValueFromIndex(t);
        qsizetype e = f.Attributes.IndexOfName(u"ENCODING");
        if (e >= 0) {
            o->Encoding = f.Attributes.ValueFromIndex(e);
            if (equalsNoCase(o->Encoding, "base64"_L1)) o->Encoding = u"b"_s;
        }
        const QString joined = f.JoinedValues();
        // A link keeps its whole value: a data: URI holds ";" itself.
        if (equalsNoCase(f.Attribute(u"VALUE"), "uri"_L1) ||
            (e < 0 && !f.QuotedPrintable && looksLikeUri(joined))) {
            o->Encoding.clear();
            o->ObjectURL = joined;
            return o;
        }
        if (f.QuotedPrintable) // already decoded: the text is the bytes
            o->SetData(text::toAnsi(joined));
        else if (equalsNoCase(o->Encoding, "b"_L1))
            o->SetData(Base64Decode(text::toAnsi(joined)));
        else // 8bit and other encodings: the unescaped text, as bytes
            o->SetData(text::toAnsi(UnescapeVCardText(joined)));
        return o;
    } catch (const Error&) {
        return nullptr;
    }
}

// --- Writing a card -----------------------------------------------------------------------------

QString TCDContact::vCard() {
    QString out;
    Generate(out);
    return out;
}

void TCDContact::WriteEmbeddedObject(const QString& fieldName, const TVCardEmbeddedObject* object) {
    if (!object) {
        DeleteField(fieldName);
        return;
    }
    TVCardField* f = FieldWithName(fieldName);
    if (!isBlank(object->ObjectURL)) {
        f->SetAttribute(u"VALUE", u"uri");
        f->SetValueLines(object->ObjectURL);
        return;
    }
    // Inline data is always written as Base64, whatever encoding it was read with.
    if (equalsNoCase(f->Attribute(u"VALUE"), "uri"_L1)) f->Attributes.RemoveName(u"VALUE");
    f->SetAttribute(u"ENCODING", u"b");
    if (!isBlank(object->ObjectType)) f->SetAttribute(u"TYPE", object->ObjectType);
    f->QuotedPrintable = false;
    f->Values.Clear();
    f->Values.Add(text::fromAnsi(Base64Encode(object->HeldData())));
}

void TCDContact::Generate(QString& out) {
    SetFieldValue(u"UID"_s, FUID, true);

    FieldWithName(u"FN"_s)->SetValueText(escapeText(FFormattedName));

    TVCardField* n = FieldWithName(u"N"_s);
    if (GetOtherValue(u"X-ADDRESSBOOKSERVER-KIND") == u"group") {
        n->SetValueText(escapeText(FFormattedName));
    } else {
        n->Values.Clear();
        n->Values.Add(escapeText(FLastName));
        n->Values.Add(escapeText(FFirstName));
        n->Values.Add(escapeText(QString(FOtherNames).replace(u',', u' ')));
        n->Values.Add(escapeText(FPrefix));
        n->Values.Add(escapeText(FSuffix));
    }

    SetFieldValue(u"SORT-STRING"_s, escapeText(FSortString), true);
    SetFieldValue(u"NICKNAME"_s, escapeText(FNickNames), true);
    SetFieldValue(u"VERSION"_s, FVCardVersion, false);
    SetFieldValue(u"PRODID"_s, FProductID, true);
    SetFieldValue(u"CLASS"_s, FClassification, true);

    if (FBirthDay != 0) {
        TVCardField* f = FieldWithName(u"BDAY"_s);
        f->SetAttribute(u"VALUE", u"DATE");
        f->Values.Clear();
        f->Values.Add(FormatVCardDate(std::trunc(FBirthDay), false));
    } else if (!FBirthDayKept) {
        DeleteField(u"BDAY");
    }

    SetFieldValue(u"MAILER"_s, FEMailProgram, true);
    SetFieldValue(u"CATEGORIES"_s, FCategories, false);

    if (!isBlank(FNotes))
        FieldWithName(u"NOTE"_s)->SetValueText(escapeText(FNotes));
    else
        DeleteField(u"NOTE");

    // An ORG with divisions but no name keeps them.
    if (!isBlank(FOrganization) || !isBlank(FDivisions)) {
        TVCardField* f = FieldWithName(u"ORG"_s);
        f->Values.Clear();
        f->Values.Add(escapeText(FOrganization));
        if (!FDivisions.isEmpty())
            for (const QString& d : FDivisions.split(u','))
                f->Values.Add(escapeText(d));
    } else {
        DeleteField(u"ORG");
    }

    SetFieldValue(u"TITLE"_s, escapeText(FTitle), true);
    SetFieldValue(u"ROLE"_s, escapeText(FRole), true);
    SetFieldValue(u"TZ"_s, FTimeZoneStr, false);

    // A GEO with one coordinate (or a geo: URI) is kept as it came.
    if (isBlank(FLatitude) && isBlank(FLongitude)) {
        DeleteField(u"GEO");
    } else {
        TVCardField* f = FieldWithName(u"GEO"_s);
        f->Values.Clear();
        f->Values.Add(FLatitude);
        if (!isBlank(FLongitude)) f->Values.Add(FLongitude);
    }

    WriteEmbeddedObject(u"PHOTO"_s, FPhoto.get());
    WriteEmbeddedObject(u"LOGO"_s, FLogo.get());
    WriteEmbeddedObject(u"SOUND"_s, FSound.get());
    WriteEmbeddedObject(u"KEY"_s, FKey.get());

    auto newField = [this](const QString& name, const QString& prefix, QString typeEntry) {
        auto f = NewFieldObject();
        f->FieldName = name;
        f->FieldPrefix = prefix;
        if (!typeEntry.isEmpty()) f->Attributes.Add(std::move(typeEntry));
        TVCardField* raw = f.get();
        InsertBeforeLast(std::move(f));
        return raw;
    };
    static const QString adr = u"ADR"_s, label = u"LABEL"_s, tel = u"TEL"_s, email = u"EMAIL"_s,
                         url = u"URL"_s, impp = u"IMPP"_s;

    // The typed properties are written anew from their lists, after everything else and in this order.
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < FVCardFields.size(); ++i) {
            const QString& name = FVCardFields[i]->FieldName;
            if (name == adr || name == label || name == tel || name == email || name == url || name == impp)
                Recycle(std::move(FVCardFields[i]));
            else if (kept++ != i)
                FVCardFields[kept - 1] = std::move(FVCardFields[i]);
        }
        FVCardFields.resize(kept);
    }

    for (const auto& a : FAddresses) {
        TVCardField* f =
            newField(adr, a->FieldPrefix, typeEntry(a->AddressAttributes, VCardAddressAttributeTexts, true));
        for (const QString* v : {&a->POBox, &a->ExtendedAddress, &a->StreetAddress, &a->City, &a->Region,
                                 &a->PostalCode, &a->Country})
            f->Values.Add(*v);
    }
    for (const auto& l : FAddressLabels) {
        TVCardField* f = newField(label, l->FieldPrefix,
                                  typeEntry(l->AddressAttributes, VCardAddressAttributeTexts, false));
        f->SetValueText(escapeText(l->MailingLabel));
    }
    for (const auto& p : FPhoneNumbers) {
        TVCardField* f =
            newField(tel, p->FieldPrefix, typeEntry(p->PhoneAttributes, VCardPhoneAttributeTexts, true));
        f->SetValueText(p->Number);
    }
    for (const auto& e : FEMailAddresses) {
        TVCardField* f = newField(email, e->FieldPrefix,
                                  typeEntry(e->EMailTypes, VCardEMailTypeTexts, true,
                                            e->Preferred ? ",pref"_L1 : QLatin1StringView()));
        f->SetValueText(e->Address);
    }
    for (const auto& u : FURLs) {
        TVCardField* f = newField(url, u->FieldPrefix,
                                  typeEntry(TVCardSet<TVCardURLType>{u->URLType}, VCardURLTypeTexts, true,
                                            u->Preferred ? ",PREF"_L1 : QLatin1StringView()));
        f->SetValueText(u->URL);
    }
    for (const auto& im : FIMs) {
        QString type;
        if (im->IMType != imtNone)
            type = typeEntry(TVCardSet<TVCardIMType>{im->IMType}, VCardIMTypeTexts, true,
                             im->Preferred ? ",PREF"_L1 : QLatin1StringView());
        else if (im->Preferred)
            type = u"TYPE=PREF"_s;
        TVCardField* f = newField(impp, im->FieldPrefix, std::move(type));
        QString value;
        if (im->OCIMServiceType != imstNone) {
            f->Attributes.Add(u"X-SERVICE-TYPE="_s + VCardIMServiceTexts[im->OCIMServiceType]);
            value = VCardIMServiceSchemes[im->OCIMServiceType] + u':' + im->Value;
        } else if (!im->Protocol.isEmpty()) {
            value = im->Protocol + u':' + im->Value;
        } else {
            // Without a protocol a leading ":" would be read back as part of the address and grow
            // by one on every round.
            value = im->Value;
        }
        f->SetValueText(value);
    }

    // Print.
    qsizetype estimate = 64;
    for (const auto& f : FVCardFields)
        for (const QString& v : f->Values)
            estimate += v.size() + 24;
    for (const auto& f : FOtherFields)
        for (const QString& v : f->Values)
            estimate += v.size() + 24;
    // Folding adds three units to every 74 or 75.
    out.reserve(out.size() + estimate + estimate / 24);
    auto print = [&](const TVCardField& f) {
        const qsizetype start = out.size();
        f.AppendText(out);
        foldLine(out, start);
    };
    if (FVCardFields.empty()) {
        for (const auto& f : FOtherFields)
            print(*f);
        return;
    }
    for (std::size_t i = 0; i + 1 < FVCardFields.size(); ++i)
        print(*FVCardFields[i]);
    for (const auto& f : FOtherFields)
        print(*f);
    FVCardFields.back()->AppendText(out);
    out += u"\r\n";
}

} // namespace mrby
