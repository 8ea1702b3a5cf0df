// Reading a card into the contact: lines are unfolded, each becomes a TVCardField, and the
// properties the model knows are taken over as typed values.
//
// This is one of two vCard readers, on purpose. This one is the contact model that the CardDAV client
// and the cloud transfers speak: what a server sends is read here, changed value by value, and written
// back by ContactWrite.cpp without loss. outlook/VCardLines and outlook/ContactVCard read the files
// users bring (every dialect: 2.1 with quoted-printable and CHARSET, bare types, 4.0) into store
// properties. Both share the codecs. A fault in what goes to or comes from a server is mended here; a
// fault in how a file becomes a stored contact is mended in outlook/.

#include "carddav/vcard/Contact.h"

#include "carddav/vcard/TextScan.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <algorithm>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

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

// vCard 2.1 knows one escape in text values, "\;"; every other backslash is part of the text.
QString unescapeText21(const QString& s) {
    if (!s.contains(u"\\;"_s)) return s;
    return QString(s).replace(u"\\;"_s, u";"_s);
}

// A URL's escapes ("http\://", "\,", "\;", "\\"), which some writers put in although a URI has none.
QString unescapeUri(const QString& s) {
    if (!s.contains(u'\\')) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < s.size()) {
            const QChar next = s[i + 1];
            if (next == u':' || next == u',' || next == u';' || next == u'\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Base64 text, blanks allowed; a value of other characters (a SOUND holding a spoken name) is none.
bool isBase64Text(QStringView v) {
    for (QChar ch : v) {
        const char16_t c = ch.unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'+' || c == u'/' || c == u'=' || c <= 32;
        if (!ok) return false;
    }
    return true;
}

// Every element of a TYPE value; a quoted list (TYPE="work,voice") gives its members.
template <class Fn> void forEachKind(QStringView typeValue, Fn&& fn) {
    ForEachParameterElement(typeValue, [&](QStringView element) {
        if (!element.contains(u',')) {
            if (!element.trimmed().isEmpty()) fn(element.trimmed());
            return;
        }
        for (QStringView part : element.split(u','))
            if (!part.trimmed().isEmpty()) fn(part.trimmed());
    });
}

bool isPref(QStringView element) {
    return scan::EqualsNoCase(element, "PREF"_L1);
}

// The kinds of a line: the elements of TYPE that the table knows make the set, the others are kept as
// they came (PREF only where the item has no flag of its own for it). A line without TYPE reads as
// absent, and says so.
template <class E, class Lookup>
TVCardSet<E> readKinds(const TVCardField& f, TVCardSet<E> absent, QStringList& others, bool& noType,
                       bool* preferred, Lookup lookup) {
    const qsizetype t = f.Attributes.IndexOfName(u"TYPE");
    if (t < 0) {
        noType = true;
        return absent;
    }
    const QString type = f.Attributes.ValueFromIndex(t);
    if (preferred) *preferred = containsPref(type);
    TVCardSet<E> set;
    forEachKind(type, [&](QStringView element) {
        if (auto k = lookup(element))
            set.Include(*k);
        else if (!(preferred && isPref(element)))
            others.append(element.toString());
    });
    return set;
}

// The same for the items that hold one kind: the first element the table knows is it; later ones are
// kept with the others.
template <class E, class Lookup>
void readKind(const TVCardField& f, E& kind, QStringList& others, bool& noType, bool& preferred,
              Lookup lookup) {
    const qsizetype t = f.Attributes.IndexOfName(u"TYPE");
    if (t < 0) {
        noType = true;
        return;
    }
    const QString type = f.Attributes.ValueFromIndex(t);
    preferred = containsPref(type);
    bool found = false;
    forEachKind(type, [&](QStringView element) {
        auto k = lookup(element);
        if (k && !found) {
            kind = *k;
            found = true;
        } else if (!isPref(element)) {
            others.append(element.toString());
        }
    });
}

// The parameters of a typed line besides TYPE (and those named in skip), written back with the item.
TVCStringList otherParameters(const TVCardField& f, QStringView skip = {}) {
    TVCStringList out;
    for (qsizetype i = 0; i < f.Attributes.Count(); ++i) {
        const QString& entry = f.Attributes.Strings(i);
        const qsizetype eq = entry.indexOf(u'=');
        if (eq <= 0) continue;
        const QStringView name = QStringView(entry).first(eq);
        if (name == u"TYPE" || (!skip.isEmpty() && name == skip)) continue;
        out.Add(entry);
    }
    return out;
}

// Values of a vCard 2.1 line that the model does not know, made 3.0 text: a backslash that is no
// escape of ";" becomes the escape of a backslash.
void backslashesTo30(QString& v) {
    if (!v.contains(u'\\')) return;
    QString out;
    out.reserve(v.size() + 4);
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == u'\\' && i + 1 < v.size() && v[i + 1] == u';') {
            out += u"\\;"_s;
            ++i;
        } else if (v[i] == u'\\') {
            out += u"\\\\"_s;
        } else {
            out += v[i];
        }
    }
    v = std::move(out);
}

bool startsWithNoCase(QStringView s, QLatin1StringView prefix) {
    return s.size() >= prefix.size() && scan::EqualsNoCase(s.first(prefix.size()), prefix);
}

// Whether a line starts as a property does: [group "."] name, then ";" or ":", where the name is one
// the model knows, another name of the vCard standards, or an X- name.
bool looksLikeProperty(QStringView line) {
    qsizetype i = 0, nameStart = 0;
    auto nameChar = [](QChar c) { return (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-'; };
    while (i < line.size() && nameChar(line[i]))
        ++i;
    if (i < line.size() && line[i] == u'.' && i > 0) {
        nameStart = ++i;
        while (i < line.size() && nameChar(line[i]))
            ++i;
    }
    if (i == nameStart || i >= line.size() || (line[i] != u';' && line[i] != u':')) return false;
    const QStringView name = line.sliced(nameStart, i - nameStart);
    if (startsWithNoCase(name, "X-"_L1)) return true;
    if (name.size() <= 32) {
        char16_t upper[32];
        for (qsizetype k = 0; k < name.size(); ++k)
            upper[k] = scan::AsciiUpper(name[k].unicode());
        if (detail::KnownNameIndex(QStringView(upper, name.size())) >= 0) return true;
    }
    static const QLatin1StringView others[] = {
        "AGENT"_L1, "ANNIVERSARY"_L1, "CALADRURI"_L1, "CALURI"_L1, "CLIENTPIDMAP"_L1,
        "FBURL"_L1, "GENDER"_L1,      "KIND"_L1,      "LANG"_L1,   "MEMBER"_L1,
        "NAME"_L1,  "PROFILE"_L1,     "RELATED"_L1,   "SOURCE"_L1, "XML"_L1};
    for (QLatin1StringView o : others)
        if (scan::EqualsNoCase(name, o)) return true;
    return false;
}

// Whether the name and parameters of a line make it quoted-printable, as the field reader sees them:
// its ENCODING values (bare encoding words included), merged, are QUOTED-PRINTABLE alone.
bool isQuotedPrintableHead(QStringView head) {
    QString encoding;
    bool several = false;
    for (QStringView piece : head.split(u';').mid(1)) {
        piece = piece.trimmed();
        QStringView value;
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0) {
            for (auto word : {"QUOTED-PRINTABLE"_L1, "BASE64"_L1, "B"_L1, "8BIT"_L1, "7BIT"_L1})
                if (scan::EqualsNoCase(piece, word)) value = piece;
        } else if (scan::EqualsNoCase(piece.first(eq).trimmed(), "ENCODING"_L1)) {
            value = piece.sliced(eq + 1);
        }
        if (value.isNull()) continue;
        if (encoding.isNull())
            encoding = value.toString();
        else if (value != encoding)
            several = true;
    }
    return !several && !encoding.isNull() && scan::EqualsNoCase(encoding, "QUOTED-PRINTABLE"_L1);
}

bool isUpperHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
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

} // namespace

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
    FOtherNamesRead.clear();
    FOtherNamesPart.clear();
    FDivisionsRead.clear();
    FDivisionParts.clear();
    FTaken = 0;
    FRead21 = false;
}

void TCDContact::SetvCard(QStringView text) {
    // The model of an earlier card goes now; its memory is not kept until the next use.
    Reset();
    FUnread = false;
    FUnreadBytes = QByteArray();
    FStored = true;
    // A large card is read at once: waiting would only hold its text twice for a while. So is text
    // that UTF-8 cannot carry unchanged (a lone surrogate).
    constexpr qsizetype kReadAtOnce = 1 << 16;
    if (text.size() > kReadAtOnce || !text.isValidUtf16()) {
        Read(text);
        return;
    }
    FUnreadBytes = text::toUtf8Exact(text);
    FUnread = true;
}

void TCDContact::Compact() {
    if (FUnread) return;
    QString card;
    try {
        card = vCard();
    } catch (const Error&) {
        return; // a value the card cannot be written with (a date set out of range): the model stays
    }
    const bool stored = FStored;
    SetvCard(card);
    FStored = stored;
    // The emptied field objects kept for the next reading go too: they hold the room of this one.
    FieldList().swap(FSpareFields);
}

void TCDContact::ReadUnread() {
    // Cleared first: the reading uses the model's own accessors.
    FUnread = false;
    const QString text = QString::fromUtf8(std::exchange(FUnreadBytes, QByteArray()));
    Read(text);
}

void TCDContact::Read(QStringView text) {
    Parse(text);
    if (FRead21) ConvertFrom21();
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
    // The last known line is the one written after all others: it must be END, even when a stray
    // END stands earlier in the card.
    if (FVCardFields.back()->FieldName != u"END") {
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

    // How text values are escaped depends on the version, which may stand anywhere in the card.
    for (qsizetype at = 0, after = 0; at < n; at = after) {
        const QStringView t = lineAt(at, after).trimmed();
        if (startsWithNoCase(t, "VERSION:"_L1)) {
            FRead21 = t.sliced(8).trimmed() == u"2.1";
            break;
        }
        if (scan::EqualsNoCase(t, "END:VCARD"_L1)) break;
    }

    qsizetype pos = 0;
    bool first = true;
    bool have = false;
    bool joined = false;
    QStringView current;
    QString buffer;

    // A quoted-printable value that ends in "=" goes on in the next line, whatever that line starts
    // with (a soft line break). Some writers end a value with "=" all the same: a next line that reads
    // as a property of its own (END:VCARD among them) is never taken into the value.
    auto softBreak = [&](QStringView next) {
        const QStringView logical = joined ? QStringView(buffer) : current;
        if (logical.isEmpty() || logical.back() != u'=') return false;
        const QStringView t = next.trimmed();
        if (looksLikeProperty(t)) return false;
        const qsizetype colon = logical.indexOf(u':');
        return colon > 0 && isQuotedPrintableHead(logical.first(colon));
    };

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
        if (!first && scan::IsBlank(line)) {
            pos = next;
            continue;
        }
        // After a soft line break a line that starts with a blank is the value's next line, blank and
        // all, unless it goes on with the two upper-case hex digits of an escape that a fold cut.
        const bool foldedEscape = line.size() >= 3 && isUpperHex(line[1]) && isUpperHex(line[2]);
        if (!first && line.front() == u' ' && !(have && !foldedEscape && softBreak(line))) {
            if (!joined) {
                qsizetype total = current.size();
                for (qsizetype at = pos, after = 0; at < n; at = after) {
                    const QStringView more = lineAt(at, after);
                    if (scan::IsBlank(more)) continue;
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
        if (have && softBreak(line)) {
            if (!joined) {
                buffer = current.toString();
                joined = true;
            }
            buffer.chop(1);
            buffer.append(line);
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
    if (known == Known::Other) {
        FOtherFields.push_back(std::move(field));
        return;
    }
    // A property the model holds once keeps its first line; a second one stays a line of its own among
    // the other fields, so neither value is lost when the card is written again.
    switch (known) {
    case Known::Begin:
    case Known::End:
    case Known::Adr:
    case Known::Label:
    case Known::Tel:
    case Known::EMail:
    case Known::Url:
    case Known::Impp:
        break;
    default: {
        const std::uint64_t bit = std::uint64_t(1) << unsigned(known);
        if (FTaken & bit) {
            // An earlier line without a value gives way (it would not be written again anyway).
            auto earlier = std::find_if(FVCardFields.begin(), FVCardFields.end(),
                                        [&](const auto& g) { return g->FieldName == f.FieldName; });
            if (earlier == FVCardFields.end() || !scan::IsBlank((*earlier)->JoinedValues())) {
                FOtherFields.push_back(std::move(field));
                return;
            }
            Recycle(std::move(*earlier));
            FVCardFields.erase(earlier);
        }
        FTaken |= bit;
    }
    }
    auto text = [this](const QString& s) { return FRead21 ? unescapeText21(s) : unescapeText(s); };
    switch (known) {
    case Known::Other:
        break;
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
        FCategories = FRead21                   ? unescapeText21(v[0])
                      : mayNeedUnescaping(v[0]) ? UnescapeVCardText(v[0])
                                                : v[0];
        break;
    case Known::Note:
        FNotes = text(f.JoinedValues());
        break;
    case Known::FN:
        FFormattedName = text(f.JoinedValues());
        break;
    case Known::NickName:
        FNickNames = text(f.JoinedValues());
        break;
    case Known::Title:
        FTitle = text(f.JoinedValues());
        break;
    case Known::Role:
        FRole = text(f.JoinedValues());
        break;
    case Known::SortString:
        FSortString = text(f.JoinedValues());
        break;
    case Known::N: {
        const qsizetype count = v.Count();
        FLastName = text(v[0]);
        if (count >= 2) FFirstName = text(v[1]);
        if (count >= 3) {
            // The further names are one list joined by ","; the component as it came is kept too, so
            // that a name holding a comma of its own is written back as it was.
            FOtherNames = text(QString(v[2]).replace(u' ', u','));
            FOtherNamesRead = FOtherNames;
            FOtherNamesPart = text(v[2]);
        }
        if (count >= 4) FPrefix = text(v[3]);
        if (count >= 5) FSuffix = text(v[4]);
        break;
    }
    case Known::Org: {
        // Each component is unescaped once, so a backslash sequence of one division never meets a
        // second unescaping. The divisions are one text joined by ","; the components are kept too, so
        // that a division holding a comma of its own is written back as one.
        FOrganization = text(v[0]);
        for (qsizetype k = 1; k < v.Count(); ++k) {
            FDivisionParts.append(text(v[k]));
            if (k > 1) FDivisions += u',';
            FDivisions += FDivisionParts.back();
        }
        FDivisionsRead = FDivisions;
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
    case Known::Logo:
    case Known::Sound:
    case Known::Key: {
        auto& slot = known == Known::Photo   ? FPhoto
                     : known == Known::Logo  ? FLogo
                     : known == Known::Sound ? FSound
                                             : FKey;
        auto object = ReadEmbeddedObject(f);
        if (!object) {
            // Not an object after all (a SOUND that holds a spoken name): kept as it came.
            FTaken &= ~(std::uint64_t(1) << unsigned(known));
            FOtherFields.push_back(std::move(field));
            return;
        }
        slot = std::move(object);
        break;
    }
    case Known::Adr: {
        TVCardAddress* a = NewAddress();
        a->FieldPrefix = f.FieldPrefix;
        a->AddressAttributes = readKinds(f, TVCardAddressAttributes{tatHome}, a->OtherTypes,
                                         a->NoTypeParameter, nullptr, VCardAddressAttributeFromText);
        a->Parameters = otherParameters(f);
        a->POBox = text(v[0]);
        a->ExtendedAddress = text(v[1]);
        a->StreetAddress = text(v[2]);
        a->City = text(v[3]);
        a->Region = text(v[4]);
        a->PostalCode = text(v[5]);
        a->Country = text(v[6]);
        break;
    }
    case Known::Label: {
        TVCardAddressLabel* l = NewAddressLabel();
        l->FieldPrefix = f.FieldPrefix;
        l->AddressAttributes = readKinds(f, TVCardAddressAttributes{tatHome}, l->OtherTypes,
                                         l->NoTypeParameter, nullptr, VCardAddressAttributeFromText);
        l->Parameters = otherParameters(f);
        l->MailingLabel = text(f.JoinedValues());
        break;
    }
    case Known::Tel: {
        TVCardPhoneNumber* p = NewPhoneNumber();
        p->FieldPrefix = f.FieldPrefix;
        p->PhoneAttributes = readKinds(f, TVCardPhoneAttributes{tpaHome}, p->OtherTypes, p->NoTypeParameter,
                                       nullptr, VCardPhoneAttributeFromText);
        p->Parameters = otherParameters(f);
        // A number is no text value: a tel: URI keeps its ";" (";ext=102") as it stands.
        p->Number = f.JoinedValues();
        break;
    }
    case Known::EMail: {
        TVCardEMailAddress* e = NewEMailAddress();
        e->FieldPrefix = f.FieldPrefix;
        e->EMailTypes = readKinds(f, TVCardEMailTypes{ematInternet}, e->OtherTypes, e->NoTypeParameter,
                                  &e->Preferred, VCardEMailTypeFromText);
        if (e->EMailTypes.IsEmpty()) e->EMailTypes = {ematInternet};
        e->Parameters = otherParameters(f);
        e->Address = f.JoinedValues();
        break;
    }
    case Known::Url: {
        TVCardURL* u = NewURL();
        u->FieldPrefix = f.FieldPrefix;
        readKind(f, u->URLType, u->OtherTypes, u->NoTypeParameter, u->Preferred, VCardURLTypeFromText);
        u->Parameters = otherParameters(f);
        u->URL = unescapeUri(f.JoinedValues());
        break;
    }
    case Known::Impp: {
        TVCardIM* im = NewIM();
        im->FieldPrefix = f.FieldPrefix;
        readKind(f, im->IMType, im->OtherTypes, im->NoTypeParameter, im->Preferred, VCardIMTypeFromText);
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
        im->Parameters =
            otherParameters(f, im->OCIMServiceType != imstNone ? u"X-SERVICE-TYPE" : QStringView());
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
        // Without an encoding, only Base64 text is data; anything else is no object of ours.
        if (e < 0 && !f.QuotedPrintable && !isBase64Text(joined)) return nullptr;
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

void TCDContact::ConvertFrom21() {
    // The card is written again as vCard 3.0 (see Generate): no field stays quoted-printable, and the
    // lines the model does not know get the escapes of 3.0 and its name of Base64.
    for (auto& f : FVCardFields)
        f->QuotedPrintable = false;
    for (auto& f : FOtherFields) {
        f->QuotedPrintable = false;
        for (qsizetype k = 0; k < f->Values.Count(); ++k)
            backslashesTo30(f->Values.Item(k));
        const qsizetype e = f->Attributes.IndexOfName(u"ENCODING");
        if (e >= 0 && (equalsNoCase(f->Attributes.ValueFromIndex(e), "BASE64"_L1) ||
                       equalsNoCase(f->Attributes.ValueFromIndex(e), "B"_L1)))
            f->Attributes.SetValues(u"ENCODING", u"b");
    }
}

} // namespace mrby
