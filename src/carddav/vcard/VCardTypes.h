#pragma once

// The small value types of the vCard model: the string list behind parameters and values, the kind
// enumerations with their parameter texts, and the typed items (addresses, phones, e-mails, ...).

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace mrby {

// A list of texts whose reads past the end give empty text, so "component k" of a value is always
// defined. Parameters are kept as "NAME=value" entries; values are the components between ";".
class TVCStringList {
public:
    TVCStringList() = default;
    TVCStringList(std::initializer_list<QString> items) : FItems(items) {}

    qsizetype Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    // Item i, or empty text when i is outside the list.
    const QString& Strings(qsizetype i) const;
    const QString& operator[](qsizetype i) const { return Strings(i); }
    // Item i for changing; i must be inside the list.
    QString& Item(qsizetype i) { return FItems[i]; }

    void Add(const QString& item) { FItems.append(item); }
    void Add(QString&& item) { FItems.append(std::move(item)); }
    void Insert(qsizetype i, const QString& item) { FItems.insert(i, item); }
    void Delete(qsizetype i) { FItems.removeAt(i); }
    void Clear() { FItems.clear(); }
    void Reserve(qsizetype n) { FItems.reserve(n); }

    // The items joined with ";" exactly as they stand (one empty item joins to empty text).
    QString DelimitedText() const;
    // Replaces the items by the pieces of text between ";" (only ";" splits; a final ";" gives a final
    // empty item; empty text gives no items).
    void SetDelimitedText(QStringView text);
    // Replaces the items by the lines of text (CR LF, CR or LF; a final line break opens no empty item).
    void SetLines(QStringView text);

    // For "NAME=value" entries: the part before the first "=", and the part after it.
    QString Names(qsizetype i) const;
    QString ValueFromIndex(qsizetype i) const;
    // The first entry whose name equals name without regard to ASCII case, or -1.
    qsizetype IndexOfName(QStringView name) const;
    // The value of the first entry named name, or empty text.
    QString Values(QStringView name) const;
    // Gives the first entry named name the value, or appends "name=value".
    void SetValues(QStringView name, QStringView value);
    // Removes every entry named name.
    void RemoveName(QStringView name);

    const QList<QString>& Items() const { return FItems; }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    bool operator==(const TVCStringList& other) const = default;

private:
    QList<QString> FItems;
};

// A set of enumeration values, bit i standing for the value of ordinal i.
template <class E> class TVCardSet {
public:
    constexpr TVCardSet() = default;
    constexpr TVCardSet(std::initializer_list<E> values) {
        for (E v : values)
            Include(v);
    }
    constexpr bool Contains(E v) const { return (FBits >> unsigned(v)) & 1u; }
    constexpr void Include(E v) { FBits |= std::uint32_t(1) << unsigned(v); }
    constexpr void Exclude(E v) { FBits &= ~(std::uint32_t(1) << unsigned(v)); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr void Clear() { FBits = 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool operator==(const TVCardSet&) const = default;

private:
    std::uint32_t FBits = 0;
};

enum TVCardAddressAttribute {
    tatHome,
    tatDomestic,
    tatInternational,
    tatPostal,
    tatParcel,
    tatWork,
    tatPreferred
};
using TVCardAddressAttributes = TVCardSet<TVCardAddressAttribute>;

enum TVCardPhoneAttribute {
    tpaHome,
    tpaVoiceMessaging,
    tpaWork,
    tpaPreferred,
    tpaVoice,
    tpaFax,
    tpaCellular,
    tpaVideo,
    tpaBBS,
    tpaModem,
    tpaCar,
    tpaISDN,
    tpaPCS,
    tpaText,
    tpaPager,
    tpaiPhone
};
using TVCardPhoneAttributes = TVCardSet<TVCardPhoneAttribute>;

enum TVCardEMailType {
    ematAOL,
    ematAppleLink,
    ematATT,
    ematCIS,
    emateWorld,
    ematInternet,
    ematIBMMail,
    ematMCIMail,
    ematPowerShare,
    ematProdigy,
    ematTelex,
    ematX400,
    ematHome,
    ematWork,
    ematOther
};
using TVCardEMailTypes = TVCardSet<TVCardEMailType>;

enum TVCardURLType { utWork, utHome, utInternet, utOther };

enum TVCardIMType { imtNone, imtPersonal, imtBusiness, imtHome, imtWork, imtMobile };

enum TVCardOCIMServiseType {
    imstNone,
    imstJabber,
    imstSIP,
    imstAIM,
    imstMSN,
    imstTwitter,
    imstGoogleTalk,
    imstFacebook,
    imstXMPP,
    imstICQ,
    imstYahoo,
    imstSkype,
    imstQQ,
    imstGaduGadu,
    imstOwnCloud
};

// The parameter texts of the kinds, indexed by ordinal; one table serves reading and writing.
extern const std::array<QLatin1StringView, 7> VCardAddressAttributeTexts;
extern const std::array<QLatin1StringView, 16> VCardPhoneAttributeTexts;
extern const std::array<QLatin1StringView, 15> VCardEMailTypeTexts;
extern const std::array<QLatin1StringView, 4> VCardURLTypeTexts;
// imtNone has no text (empty).
extern const std::array<QLatin1StringView, 6> VCardIMTypeTexts;
// The X-SERVICE-TYPE text of a service and the URI scheme written before its address; both empty for
// imstNone (whose scheme is the item's own Protocol).
extern const std::array<QLatin1StringView, 15> VCardIMServiceTexts;
extern const std::array<QLatin1StringView, 15> VCardIMServiceSchemes;

// Looks an element up in a table without regard to ASCII case.
std::optional<TVCardAddressAttribute> VCardAddressAttributeFromText(QStringView text);
std::optional<TVCardPhoneAttribute> VCardPhoneAttributeFromText(QStringView text);
std::optional<TVCardEMailType> VCardEMailTypeFromText(QStringView text);
std::optional<TVCardURLType> VCardURLTypeFromText(QStringView text);
// Only the five kinds with a text are found.
std::optional<TVCardIMType> VCardIMTypeFromText(QStringView text);
std::optional<TVCardOCIMServiseType> VCardIMServiceFromText(QStringView text);

// The typed items: plain values. FieldPrefix is the group (item1, ...) of the line they came from.
//
// Each item also keeps what its line said beyond what the kinds can hold, so that a card read and
// written again loses nothing: OtherTypes are the TYPE elements the kind table does not know (written
// after the known kinds, as they came), Parameters the line's other parameters as "NAME=value" entries
// (written after TYPE), and NoTypeParameter tells that the line had no TYPE at all (it is then written
// without one again while its kinds are those such a line reads as).

// What every typed item keeps of its line besides its values and kinds.
struct TVCardItemLine {
    QString FieldPrefix;
    QStringList OtherTypes;
    TVCStringList Parameters;
    bool NoTypeParameter = false;
};

struct TVCardAddress : TVCardItemLine {
    TVCardAddressAttributes AddressAttributes;
    QString POBox, ExtendedAddress, StreetAddress, City, Region, PostalCode, Country;
};

struct TVCardAddressLabel : TVCardItemLine {
    TVCardAddressAttributes AddressAttributes;
    QString MailingLabel;
};

struct TVCardPhoneNumber : TVCardItemLine {
    TVCardPhoneAttributes PhoneAttributes;
    QString Number;
};

struct TVCardEMailAddress : TVCardItemLine {
    TVCardEMailTypes EMailTypes{ematInternet};
    bool Preferred = false;
    QString Address;
};

struct TVCardURL : TVCardItemLine {
    TVCardURLType URLType = utOther;
    bool Preferred = false;
    QString URL;
};

struct TVCardIM : TVCardItemLine {
    TVCardIMType IMType = imtNone;
    bool Preferred = false;
    QString Value;
    QString Protocol;
    TVCardOCIMServiseType OCIMServiceType = imstNone;
};

} // namespace mrby
