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

// "TYPE=" and the kinds of the set in table order joined by ",", then suffix; empty text when that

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
        if (!first && scan::IsBlank(line)) {
            pos = next;
            continue;
        }
        if (!first && line.front() == u' ') {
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

} // namespace mrby
