// Writing the contact as a card: the fields of the last reading are updated from the model's
// values, the typed properties are written anew from their lists, and every line is folded.

#include "carddav/vcard/Contact.h"

#include "carddav/vcard/TextScan.h"
#include "platform/TextCodec.h"

#include <QVarLengthArray>
#include <cmath>
#include <cstring>

namespace mrby {

using namespace Qt::StringLiterals;

namespace {

QString escapeText(const QString& s) {
    return EscapeVCardComponent(s);
}

bool equalsNoCase(QStringView a, QLatin1StringView b) {
    return scan::EqualsNoCase(a, b);
}

bool needsQuotes(QStringView element) {
    for (QChar c : element) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u';' || u == u':' || u == u'"' || u <= 32) return true;
    }
    return false;
}

// "TYPE=" and the kinds of the set in table order, then the kinds the table does not know as they
// came, joined by ","; then suffix. Empty text when that would be no value at all. Built in a small
// buffer: this runs for every typed line written.
template <class E, std::size_t N>
QString typeEntry(TVCardSet<E> set, const std::array<QLatin1StringView, N>& table, bool lower,
                  const QStringList& others, QLatin1StringView suffix = {}) {
    QVarLengthArray<char16_t, 128> b;
    auto put = [&](QLatin1StringView text, bool toLower) {
        for (char c : text)
            b.append(char16_t(uchar(toLower && c >= 'A' && c <= 'Z' ? char(c + 32) : c)));
    };
    put("TYPE="_L1, false);
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!set.Contains(E(i))) continue;
        if (any) b.append(u',');
        any = true;
        put(table[i], lower);
    }
    for (const QString& other : others) {
        if (other.isEmpty()) continue;
        if (any) b.append(u',');
        any = true;
        // Quoted, an element with a separator in it reads back as the one element it is.
        const bool quote = needsQuotes(other);
        if (quote) b.append(u'"');
        for (QChar c : other) {
            if (c == u'"') b.append(u'"');
            b.append(c.unicode() < 32 ? u' ' : c.unicode());
        }
        if (quote) b.append(u'"');
    }
    put(suffix, false);
    return b.size() == 5 ? QString() : QString(reinterpret_cast<const QChar*>(b.constData()), b.size());
}

// The octets in UTF-8 of the character at t[i] (of n units), and in step the units it takes: a
// surrogate pair is four octets in two units; a lone half becomes a replacement character of three.
inline int utf8Octets(const char16_t* t, qsizetype i, qsizetype n, qsizetype& step) {
    const char16_t c = t[i];
    step = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(t[i + 1])) {
        step = 2;
        return 4;
    }
    return 3;
}

// Folds the line that stands at the end of out, from start on, at 75 octets of its UTF-8 form: each
// continuation starts with one blank, and the line ends with CR LF. A character is never cut in two,
// nor (in a quoted-printable line) an "=XX" escape, and no continuation is blank. The line is moved in
// place from its end backwards, so a value of many megabytes is neither copied nor scanned twice.
void foldLine(QString& out, qsizetype start, bool quotedPrintable) {
    constexpr int width = 75;
    const qsizetype length = out.size() - start;
    if (length == 0) return;
    const char16_t* t = reinterpret_cast<const char16_t*>(out.constData()) + start;
    // Most lines are short and ASCII: no fold.
    if (length <= width) {
        int octets = 0;
        for (qsizetype i = 0, step = 1; i < length && octets <= width; i += step)
            octets += utf8Octets(t, i, length, step);
        if (octets <= width) {
            out += u"\r\n";
            return;
        }
    }
    // The pieces: the first up to 75 octets, every other up to 74 after its blank.
    QVarLengthArray<qsizetype, 64> ends;
    {
        qsizetype pos = 0;
        int room = width;
        while (pos < length) {
            qsizetype end = pos;
            int used = 0;
            while (end < length) {
                qsizetype step = 1;
                const int o = utf8Octets(t, end, length, step);
                if (used + o > room) break;
                used += o;
                end += step;
            }
            if (end == length) {
                ends.append(length);
                break;
            }
            if (quotedPrintable) { // never between "=" and its two digits
                if (end - pos > 1 && t[end - 1] == u'=')
                    end -= 1;
                else if (end - pos > 2 && t[end - 2] == u'=')
                    end -= 2;
            }
            if (end == pos) end = pos + 1; // cannot happen with a width this size; never loop for ever
            ends.append(end);
            pos = end;
            room = width - 1;
        }
        // A continuation made of blanks only would be read as a blank line and dropped: such a piece
        // stays on the line before it, which then runs past 75 octets.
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
    char16_t* w = reinterpret_cast<char16_t*>(out.data()) + start;
    qsizetype write = length + (pieces - 1) * 3 + 2;
    w[--write] = u'\n';
    w[--write] = u'\r';
    for (qsizetype k = pieces - 1; k >= 0; --k) {
        const qsizetype from = k == 0 ? 0 : ends[k - 1];
        const qsizetype size = ends[k] - from;
        write -= size;
        std::memmove(w + write, w + from, std::size_t(size) * sizeof(char16_t));
        if (k > 0) {
            w[--write] = u' ';
            w[--write] = u'\n';
            w[--write] = u'\r';
        }
    }
}

} // namespace

// --- Writing a card -----------------------------------------------------------------------------

QString TCDContact::vCard() {
    Ensure();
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
    if (!scan::IsBlank(object->ObjectURL)) {
        f->SetAttribute(u"VALUE", u"uri");
        f->SetValueLines(object->ObjectURL);
        return;
    }
    // Inline data is always written as Base64, whatever encoding it was read with.
    if (equalsNoCase(f->Attribute(u"VALUE"), "uri"_L1)) f->Attributes.RemoveName(u"VALUE");
    f->SetAttribute(u"ENCODING", u"b");
    if (!scan::IsBlank(object->ObjectType)) f->SetAttribute(u"TYPE", object->ObjectType);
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
        // Unchanged further names are written in the form they came in.
        n->Values.Add(escapeText(FOtherNames == FOtherNamesRead ? FOtherNamesPart
                                                                : QString(FOtherNames).replace(u',', u' ')));
        n->Values.Add(escapeText(FPrefix));
        n->Values.Add(escapeText(FSuffix));
    }

    SetFieldValue(u"SORT-STRING"_s, escapeText(FSortString), true);
    SetFieldValue(u"NICKNAME"_s, escapeText(FNickNames), true);
    // A card read as vCard 2.1 is written as 3.0 (its fields were made 3.0 when it was read): the
    // generator writes the escapes, character set and encodings of 3.0 only.
    SetFieldValue(u"VERSION"_s, FVCardVersion.trimmed() == u"2.1" ? u"3.0"_s : FVCardVersion, false);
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

    if (!scan::IsBlank(FNotes))
        FieldWithName(u"NOTE"_s)->SetValueText(escapeText(FNotes));
    else
        DeleteField(u"NOTE");

    // An ORG with divisions but no name keeps them.
    if (!scan::IsBlank(FOrganization) || !scan::IsBlank(FDivisions)) {
        TVCardField* f = FieldWithName(u"ORG"_s);
        f->Values.Clear();
        f->Values.Add(escapeText(FOrganization));
        if (!FDivisions.isEmpty() && FDivisions == FDivisionsRead)
            for (const QString& d : FDivisionParts) // unchanged: as they came, commas and all
                f->Values.Add(escapeText(d));
        else if (!FDivisions.isEmpty())
            for (const QString& d : FDivisions.split(u','))
                f->Values.Add(escapeText(d));
    } else {
        DeleteField(u"ORG");
    }

    SetFieldValue(u"TITLE"_s, escapeText(FTitle), true);
    SetFieldValue(u"ROLE"_s, escapeText(FRole), true);
    SetFieldValue(u"TZ"_s, FTimeZoneStr, false);

    // A GEO with one coordinate (or a geo: URI) is kept as it came.
    if (scan::IsBlank(FLatitude) && scan::IsBlank(FLongitude)) {
        DeleteField(u"GEO");
    } else {
        TVCardField* f = FieldWithName(u"GEO"_s);
        f->Values.Clear();
        f->Values.Add(FLatitude);
        if (!scan::IsBlank(FLongitude)) f->Values.Add(FLongitude);
    }

    WriteEmbeddedObject(u"PHOTO"_s, FPhoto.get());
    WriteEmbeddedObject(u"LOGO"_s, FLogo.get());
    WriteEmbeddedObject(u"SOUND"_s, FSound.get());
    WriteEmbeddedObject(u"KEY"_s, FKey.get());

    auto newField = [this](const QString& name, const QString& prefix, QString typeEntry,
                           const TVCStringList& parameters) {
        auto f = NewFieldObject();
        f->FieldName = name;
        f->FieldPrefix = prefix;
        if (!typeEntry.isEmpty()) f->Attributes.Add(std::move(typeEntry));
        for (const QString& p : parameters)
            f->Attributes.Add(p);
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

    // A line read without TYPE is written without one while its kinds are still those it read as.
    for (const auto& a : FAddresses) {
        const bool bare = a->NoTypeParameter && a->OtherTypes.isEmpty() &&
                          a->AddressAttributes == TVCardAddressAttributes{tatHome};
        TVCardField* f =
            newField(adr, a->FieldPrefix,
                     bare ? QString()
                          : typeEntry(a->AddressAttributes, VCardAddressAttributeTexts, true, a->OtherTypes),
                     a->Parameters);
        for (const QString* v : {&a->POBox, &a->ExtendedAddress, &a->StreetAddress, &a->City, &a->Region,
                                 &a->PostalCode, &a->Country})
            f->Values.Add(escapeText(*v));
    }
    for (const auto& l : FAddressLabels) {
        const bool bare = l->NoTypeParameter && l->OtherTypes.isEmpty() &&
                          l->AddressAttributes == TVCardAddressAttributes{tatHome};
        TVCardField* f =
            newField(label, l->FieldPrefix,
                     bare ? QString()
                          : typeEntry(l->AddressAttributes, VCardAddressAttributeTexts, false, l->OtherTypes),
                     l->Parameters);
        f->SetValueText(escapeText(l->MailingLabel));
    }
    for (const auto& p : FPhoneNumbers) {
        const bool bare = p->NoTypeParameter && p->OtherTypes.isEmpty() &&
                          p->PhoneAttributes == TVCardPhoneAttributes{tpaHome};
        TVCardField* f = newField(
            tel, p->FieldPrefix,
            bare ? QString() : typeEntry(p->PhoneAttributes, VCardPhoneAttributeTexts, true, p->OtherTypes),
            p->Parameters);
        f->SetValueText(p->Number);
    }
    for (const auto& e : FEMailAddresses) {
        const bool bare = e->NoTypeParameter && e->OtherTypes.isEmpty() && !e->Preferred &&
                          e->EMailTypes == TVCardEMailTypes{ematInternet};
        TVCardField* f = newField(email, e->FieldPrefix,
                                  bare ? QString()
                                       : typeEntry(e->EMailTypes, VCardEMailTypeTexts, true, e->OtherTypes,
                                                   e->Preferred ? ",pref"_L1 : QLatin1StringView()),
                                  e->Parameters);
        f->SetValueText(e->Address);
    }
    for (const auto& u : FURLs) {
        const bool bare =
            u->NoTypeParameter && u->OtherTypes.isEmpty() && !u->Preferred && u->URLType == utOther;
        TVCardField* f =
            newField(url, u->FieldPrefix,
                     bare ? QString()
                          : typeEntry(TVCardSet<TVCardURLType>{u->URLType}, VCardURLTypeTexts, true,
                                      u->OtherTypes, u->Preferred ? ",PREF"_L1 : QLatin1StringView()),
                     u->Parameters);
        f->SetValueText(u->URL);
    }
    for (const auto& im : FIMs) {
        QString type;
        if (im->IMType != imtNone)
            type = typeEntry(TVCardSet<TVCardIMType>{im->IMType}, VCardIMTypeTexts, true, im->OtherTypes,
                             im->Preferred ? ",PREF"_L1 : QLatin1StringView());
        else if (!im->OtherTypes.isEmpty())
            type = typeEntry(TVCardSet<TVCardIMType>{}, VCardIMTypeTexts, true, im->OtherTypes,
                             im->Preferred ? ",PREF"_L1 : QLatin1StringView());
        else if (im->Preferred)
            type = u"TYPE=PREF"_s;
        TVCardField* f = newField(impp, im->FieldPrefix, std::move(type), im->Parameters);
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
        foldLine(out, start, f.QuotedPrintable);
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
