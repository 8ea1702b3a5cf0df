/*
 * Maps the vCard kind enumerations to and from their parameter texts, and implements the string
 * list that holds parameters and values. Each text table is indexed by enum ordinal, so the shared
 * lookup returns E(i) for the first entry that matches, ignoring ASCII case. The list returns
 * empty text for reads outside its range. It splits on ";" or on line breaks, joins with ";", and
 * treats its entries as NAME=value pairs whose names are compared without regard to ASCII case.
 */
#include "carddav/vcard/VCardTypes.h"

#include "carddav/vcard/TextScan.h"

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

bool isBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// Scans from `first` and converts the index of the first match straight into the enum, so every
// table must keep the same order as its enumeration.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<QLatin1StringView, N>& table, QStringView text,
                        std::size_t first = 0) {
    for (std::size_t i = first; i < N; ++i)
        if (scan::EqualsNoCase(text, table[i])) return E(i);
    return std::nullopt;
}

} // namespace

const std::array<QLatin1StringView, 7> VCardAddressAttributeTexts = {
    "HOME"_L1, "DOM"_L1, "INTL"_L1, "POSTAL"_L1, "PARCEL"_L1, "WORK"_L1, "PREF"_L1};

const std::array<QLatin1StringView, 16> VCardPhoneAttributeTexts = {
    "HOME"_L1, "MSG"_L1,   "WORK"_L1, "PREF"_L1, "VOICE"_L1, "FAX"_L1,  "CELL"_L1,  "VIDEO"_L1,
    "BBS"_L1,  "MODEM"_L1, "CAR"_L1,  "ISDN"_L1, "PCS"_L1,   "TEXT"_L1, "PAGER"_L1, "IPHONE"_L1};

const std::array<QLatin1StringView, 15> VCardEMailTypeTexts = {
    "AOL"_L1,      "APPLELINK"_L1, "ATTMAIL"_L1, "CIS"_L1,        "EWORLD"_L1,
    "INTERNET"_L1, "IBMMAIL"_L1,   "MCIMAIL"_L1, "POWERSHARE"_L1, "PRODIGY"_L1,
    "TLX"_L1,      "X400"_L1,      "HOME"_L1,    "WORK"_L1,       "OTHER"_L1};

const std::array<QLatin1StringView, 4> VCardURLTypeTexts = {"WORK"_L1, "HOME"_L1, "INTERNET"_L1, "OTHER"_L1};

const std::array<QLatin1StringView, 6> VCardIMTypeTexts = {QLatin1StringView(), "PERSONAL"_L1, "BUSINESS"_L1,
                                                           "HOME"_L1,           "WORK"_L1,     "MOBILE"_L1};

const std::array<QLatin1StringView, 15> VCardIMServiceTexts = {
    QLatin1StringView(), "jabber"_L1,     "sip"_L1,      "aim"_L1,      "msn"_L1,
    "twitter"_L1,        "googletalk"_L1, "facebook"_L1, "xmpp"_L1,     "icq"_L1,
    "yahoo"_L1,          "skype"_L1,      "qq"_L1,       "gadugadu"_L1, "owncloud-handle"_L1};

// Unlike the service texts, these schemes repeat: jabber, googletalk, facebook and xmpp all map to
// "xmpp". The table can therefore only be read by ordinal and is not used for lookups.
const std::array<QLatin1StringView, 15> VCardIMServiceSchemes = {
    QLatin1StringView(), "xmpp"_L1,  "sip"_L1,     "aim"_L1,     "msn"_L1,
    "twitter"_L1,        "xmpp"_L1,  "xmpp"_L1,    "xmpp"_L1,    "icq"_L1,
    "ymsgr"_L1,          "skype"_L1, "x-apple"_L1, "x-apple"_L1, "x-owncloud-handle"_L1};

std::optional<TVCardAddressAttribute> VCardAddressAttributeFromText(QStringView text) {
    return lookup<TVCardAddressAttribute>(VCardAddressAttributeTexts, text);
}
std::optional<TVCardPhoneAttribute> VCardPhoneAttributeFromText(QStringView text) {
    return lookup<TVCardPhoneAttribute>(VCardPhoneAttributeTexts, text);
}
std::optional<TVCardEMailType> VCardEMailTypeFromText(QStringView text) {
    return lookup<TVCardEMailType>(VCardEMailTypeTexts, text);
}
std::optional<TVCardURLType> VCardURLTypeFromText(QStringView text) {
    return lookup<TVCardURLType>(VCardURLTypeTexts, text);
}
std::optional<TVCardIMType> VCardIMTypeFromText(QStringView text) {
    // Starting at 1 skips the empty text of imtNone, so empty input gives nullopt instead of
    // imtNone.
    return lookup<TVCardIMType>(VCardIMTypeTexts, text, 1);
}
std::optional<TVCardOCIMServiseType> VCardIMServiceFromText(QStringView text) {
    return lookup<TVCardOCIMServiseType>(VCardIMServiceTexts, text, 1);
}

// --- TVCStringList ------------------------------------------------------------------------------

const QString& TVCStringList::Strings(qsizetype i) const {
    // A single static empty string gives out-of-range reads a reference that stays valid.
    static const QString empty;
    return (i >= 0 && i < FItems.size()) ? FItems[i] : empty;
}

QString TVCStringList::DelimitedText() const {
    // A single item is returned as it is, with no reserve or join.
    if (FItems.size() == 1) return FItems.front();
    // Reserves the item sizes plus one per item, which is one more than the separators need. For
    // {"a","bc"} it reserves 5, and the result "a;bc" has 4 characters.
    qsizetype n = FItems.size();
    for (const QString& s : FItems)
        n += s.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < FItems.size(); ++i) {
        if (i) out += u';';
        out += FItems[i];
    }
    return out;
}

void TVCStringList::SetDelimitedText(QStringView text) {
    FItems.clear();
    // Only empty text gives no items. Text ";" gives two empty items: the empty piece before the
    // ";" and the empty piece after it.
    if (text.isEmpty()) return;
    qsizetype start = 0;
    for (;;) {
        qsizetype semi = text.indexOf(u';', start);
        if (semi < 0) {
            FItems.append(text.sliced(start).toString());
            return;
        }
        FItems.append(text.sliced(start, semi - start).toString());
        start = semi + 1;
    }
}

void TVCStringList::SetLines(QStringView text) {
    FItems.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype i = start;
        while (i < n && !isBreak(text[i].unicode()))
            ++i;
        FItems.append(text.sliced(start, i - start).toString());
        // A CR followed by LF counts as one break, while a lone CR or LF counts as one break each.
        // So "a\r\n\nb" gives "a", "" and "b".
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        // The loop ends once start reaches n, so a break at the very end adds no empty item.
        start = i + 1;
    }
}

QString TVCStringList::Names(qsizetype i) const {
    const QString& s = Strings(i);
    // Splits at the first "=", so "A=b=c" has the name "A" and the value "b=c". An entry with no
    // "=" gives empty text for both.
    qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.left(eq);
}

QString TVCStringList::ValueFromIndex(qsizetype i) const {
    const QString& s = Strings(i);
    qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.sliced(eq + 1);
}

qsizetype TVCStringList::IndexOfName(QStringView name) const {
    for (qsizetype i = 0; i < FItems.size(); ++i) {
        const QString& s = FItems[i];
        // Requires "=" exactly at the length of name. "TYPE" therefore does not match "TYPES=x",
        // and an empty name matches an entry such as "=x".
        if (s.size() > name.size() && s[name.size()] == u'=' &&
            scan::EqualsNoCase(QStringView(s).first(name.size()), name))
            return i;
    }
    return -1;
}

QString TVCStringList::Values(QStringView name) const {
    qsizetype i = IndexOfName(name);
    // Slicing at name.size()+1 is safe because IndexOfName has already found "=" at that position.
    return i < 0 ? QString() : FItems[i].sliced(name.size() + 1);
}

void TVCStringList::SetValues(QStringView name, QStringView value) {
    QString entry;
    entry.reserve(name.size() + 1 + value.size());
    // The new entry takes the caller's spelling of the name. Only the first match is replaced, and
    // any later entries with the same name stay.
    entry.append(name).append(u'=').append(value);
    qsizetype i = IndexOfName(name);
    if (i < 0)
        FItems.append(std::move(entry));
    else
        FItems[i] = std::move(entry);
}

void TVCStringList::RemoveName(QStringView name) {
    // Walks backwards so that removeAt does not shift entries that have not been checked yet.
    for (qsizetype i = FItems.size() - 1; i >= 0; --i) {
        const QString& s = FItems[i];
        if (s.size() > name.size() && s[name.size()] == u'=' &&
            scan::EqualsNoCase(QStringView(s).first(name.size()), name))
            FItems.removeAt(i);
    }
}

} // namespace mrby
