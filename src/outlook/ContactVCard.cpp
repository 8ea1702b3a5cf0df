/*
 * Converts between vCard cards and ContactData in both directions. Reading first pairs each line
 * with the label line that names its kind, by group or by adjacency. It then maps each line to the
 * first free property it can fill. Whatever maps nowhere, together with the label lines that go
 * with it, is written back as vCard 3.0 text into extraLines so that a later write reproduces it.
 * Writing emits the properties in a fixed order, then the product id, the kept extra lines and the
 * modification time, so that reading the card again fills the same properties. Dates pass through
 * vcardDateToStored, which keeps only the calendar day and the time of day.
 */
#include "outlook/ContactVCard.h"

#include "carddav/vcard/Codecs.h"

#include <QHash>
#include <QRegularExpression>
#include <initializer_list>
#include <vector>

namespace mrby {

using P = ContactProperty;

namespace {

// Prefix of the line names that carry the properties in kOwnProperties. On reading, any property
// name after the prefix is accepted.
const QString kOwnPrefix = QStringLiteral("X-MRBY-");

// Properties that no common vCard property carries; they travel as X-MRBY-<name>.
constexpr P kOwnProperties[] = {P::Initials, P::FileAs, P::OfficeLocation, P::Children, P::Hobby};

// Apple's labels come as "_$!<Mobile>!$_" for its own kinds and as plain text for the user's.
QString labelText(const QString& raw) {
    QString t = raw.trimmed();
    // Strips the four-character wrapper on each side, so "_$!<Mobile>!$_" becomes "Mobile". The
    // result is then trimmed and lower-cased to "mobile", which matches the lower-case keys of
    // phoneTypesForLabel and the label tests elsewhere.
    if (t.startsWith(QLatin1String("_$!<")) && t.endsWith(QLatin1String(">!$_"))) t = t.mid(4, t.size() - 8);
    return t.trimmed().toLower();
}

// One TEL line of the writer: the TYPE list it carries and the property whose number it holds.
struct PhoneSlot {
    const char* type; // the TYPE list written
    P property;
};

// The order in which save-as writes the numbers. Two numbers of one kind (Business, Business2) read
// back in the same order.
const PhoneSlot kPhoneSlots[] = {
    {"PREF,VOICE", P::PrimaryTelephoneNumber},
    {"WORK,VOICE", P::BusinessTelephoneNumber},
    {"WORK,VOICE", P::Business2TelephoneNumber},
    {"HOME,VOICE", P::HomeTelephoneNumber},
    {"HOME,VOICE", P::Home2TelephoneNumber},
    {"CELL,VOICE", P::MobileTelephoneNumber},
    {"VOICE", P::OtherTelephoneNumber},
    {"WORK,FAX", P::BusinessFaxNumber},
    {"HOME,FAX", P::HomeFaxNumber},
    {"FAX", P::OtherFaxNumber},
    {"PAGER", P::PagerNumber},
    {"CAR", P::CarTelephoneNumber},
    {"X-ASSISTANT", P::AssistantTelephoneNumber},
    {"X-COMPANY-MAIN", P::CompanyMainTelephoneNumber},
    {"X-CALLBACK", P::CallbackTelephoneNumber},
    {"ISDN", P::ISDNNumber},
    {"X-RADIO", P::RadioTelephoneNumber},
    {"X-TELEX", P::TelexNumber},
    {"TEXTPHONE", P::TTYTDDTelephoneNumber},
};

// Which properties a number of these types may fill, in order of preference.
std::vector<P> phoneCandidates(const QStringList& types) {
    auto has = [&](const char* t) { return types.contains(QLatin1String(t)); };
    // Tests run from the most specific type down, so a line with several types takes the first
    // rule that applies. "WORK,FAX" is a business fax and never a business voice number, and a
    // line with only "VOICE" or no types ends at OtherTelephoneNumber.
    if (has("FAX")) {
        if (has("WORK")) return {P::BusinessFaxNumber};
        if (has("HOME")) return {P::HomeFaxNumber};
        return {P::OtherFaxNumber};
    }
    if (has("PAGER")) return {P::PagerNumber};
    if (has("CELL") || has("IPHONE")) return {P::MobileTelephoneNumber};
    if (has("CAR")) return {P::CarTelephoneNumber};
    if (has("ISDN")) return {P::ISDNNumber};
    if (has("X-ASSISTANT")) return {P::AssistantTelephoneNumber};
    if (has("X-COMPANY-MAIN")) return {P::CompanyMainTelephoneNumber};
    if (has("X-CALLBACK")) return {P::CallbackTelephoneNumber};
    if (has("X-RADIO")) return {P::RadioTelephoneNumber};
    if (has("X-TELEX") || has("TLX")) return {P::TelexNumber};
    if (has("TEXTPHONE") || has("X-TTYTDD")) return {P::TTYTDDTelephoneNumber};
    // Only WORK and HOME offer a second property. The reader tries each in order and takes the
    // first still empty, so a second WORK line lands in Business2TelephoneNumber and a third stays
    // an extra line.
    if (has("WORK")) return {P::BusinessTelephoneNumber, P::Business2TelephoneNumber};
    if (has("HOME")) return {P::HomeTelephoneNumber, P::Home2TelephoneNumber};
    // PREF counts only after every other kind has failed. "PREF,VOICE", as written for the primary
    // number, comes back as PrimaryTelephoneNumber, while "WORK,PREF" stays a business number.
    if (has("MAIN") || has("PREF")) return {P::PrimaryTelephoneNumber};
    return {P::OtherTelephoneNumber};
}

// An Apple label that names a kind replaces the types; other labels leave them.
QStringList phoneTypesForLabel(const QString& label, const QStringList& types) {
    // Keys are lower-case, as labelText produces them. A listed label replaces the line's types
    // entirely; "other" maps to an empty list, which falls through to OtherTelephoneNumber. Any
    // other label, such as a user's own text, leaves the TYPE parameters to decide.
    static const QHash<QString, QStringList> byLabel = {
        {QStringLiteral("mobile"), {QStringLiteral("CELL")}},
        {QStringLiteral("iphone"), {QStringLiteral("CELL")}},
        {QStringLiteral("cell"), {QStringLiteral("CELL")}},
        {QStringLiteral("main"), {QStringLiteral("MAIN")}},
        {QStringLiteral("work"), {QStringLiteral("WORK")}},
        {QStringLiteral("home"), {QStringLiteral("HOME")}},
        {QStringLiteral("other"), {}},
        {QStringLiteral("homefax"), {QStringLiteral("HOME"), QStringLiteral("FAX")}},
        {QStringLiteral("home fax"), {QStringLiteral("HOME"), QStringLiteral("FAX")}},
        {QStringLiteral("workfax"), {QStringLiteral("WORK"), QStringLiteral("FAX")}},
        {QStringLiteral("work fax"), {QStringLiteral("WORK"), QStringLiteral("FAX")}},
        {QStringLiteral("otherfax"), {QStringLiteral("FAX")}},
        {QStringLiteral("other fax"), {QStringLiteral("FAX")}},
        {QStringLiteral("pager"), {QStringLiteral("PAGER")}},
        {QStringLiteral("assistant"), {QStringLiteral("X-ASSISTANT")}},
        {QStringLiteral("car"), {QStringLiteral("CAR")}},
        {QStringLiteral("company main"), {QStringLiteral("X-COMPANY-MAIN")}},
        {QStringLiteral("callback"), {QStringLiteral("X-CALLBACK")}},
        {QStringLiteral("radio"), {QStringLiteral("X-RADIO")}},
        {QStringLiteral("telex"), {QStringLiteral("X-TELEX")}},
        {QStringLiteral("isdn"), {QStringLiteral("ISDN")}},
    };
    auto it = byLabel.find(label);
    return it == byLabel.end() ? types : *it;
}

// The label wins over the types, and the types are checked from WORK down. A type list with none
// of the known values ends in Other, so the result always holds a block and callers dereference it
// without a check.
std::optional<AddressBlock> addressBlockFor(const QStringList& types, const QString& label) {
    if (label == QLatin1String("work")) return AddressBlock::Business;
    if (label == QLatin1String("home")) return AddressBlock::Home;
    if (label == QLatin1String("other")) return AddressBlock::Other;
    if (types.contains(QLatin1String("WORK"))) return AddressBlock::Business;
    if (types.contains(QLatin1String("HOME"))) return AddressBlock::Home;
    if (types.contains(QLatin1String("OTHER"))) return AddressBlock::Other;
    for (const char* t : {"POSTAL", "PARCEL", "DOM", "INTL"})
        if (types.contains(QLatin1String(t))) return AddressBlock::Mailing;
    return AddressBlock::Other;
}

// The TYPE written for each block. Mailing writes POSTAL, which addressBlockFor reads back as
// Mailing when no WORK, HOME or OTHER type is present.
const char* addressType(AddressBlock block) {
    switch (block) {
    case AddressBlock::Business:
        return "WORK";
    case AddressBlock::Home:
        return "HOME";
    case AddressBlock::Other:
        return "OTHER";
    case AddressBlock::Mailing:
        break;
    }
    return "POSTAL";
}

// The order in which the writer emits each block's ADR and LABEL lines.
constexpr AddressBlock kBlocks[] = {AddressBlock::Business, AddressBlock::Home, AddressBlock::Other,
                                    AddressBlock::Mailing};

// A block counts as holding an address only by its six parts; its address text is left out. A
// block with only a text set is therefore still free for an ADR line to fill, and it writes no ADR
// line.
bool addressPartsEmpty(const ContactData& d, AddressBlock block) {
    const AddressFields& f = addressFields(block);
    for (P p : {f.street, f.city, f.state, f.postalCode, f.country, f.poBox})
        if (!d.stored(p).isEmpty()) return false;
    return true;
}

// Line names read as an instant-messaging address. The first non-empty one fills IMAddress, and a
// name from this list also makes a line labelable.
bool isImName(const QString& name) {
    static const QStringList names = {
        QStringLiteral("IMPP"),          QStringLiteral("X-MS-IMADDRESS"), QStringLiteral("X-AIM"),
        QStringLiteral("X-JABBER"),      QStringLiteral("X-ICQ"),          QStringLiteral("X-MSN"),
        QStringLiteral("X-YAHOO"),       QStringLiteral("X-SKYPE"),        QStringLiteral("X-SKYPE-USERNAME"),
        QStringLiteral("X-GOOGLE-TALK"), QStringLiteral("X-GTALK"),        QStringLiteral("X-QQ"),
        QStringLiteral("X-GADUGADU"),    QStringLiteral("X-GROUPWISE"),    QStringLiteral("X-TWITTER")};
    return names.contains(name);
}

// For the fixed X- names the relation property follows from the line name alone. For the generic
// names the kind decides; the caller passes the first TYPE for RELATED and the label text
// otherwise. Any other name, or an unknown kind, gives nullopt, so the line falls through to the
// later branches.
std::optional<P> relationFor(const QString& name, const QString& kind) {
    if (name == QLatin1String("X-MS-MANAGER") || name == QLatin1String("X-MANAGER") ||
        name == QLatin1String("X-EVOLUTION-MANAGER"))
        return P::ManagerName;
    if (name == QLatin1String("X-MS-ASSISTANT") || name == QLatin1String("X-ASSISTANT") ||
        name == QLatin1String("X-EVOLUTION-ASSISTANT"))
        return P::AssistantName;
    if (name == QLatin1String("X-MS-SPOUSE") || name == QLatin1String("X-SPOUSE") ||
        name == QLatin1String("X-EVOLUTION-SPOUSE") || name == QLatin1String("X-WAB-SPOUSE_NAME"))
        return P::Spouse;
    if (name == QLatin1String("X-ABRELATEDNAMES") || name == QLatin1String("RELATED")) {
        if (kind == QLatin1String("spouse") || kind == QLatin1String("partner")) return P::Spouse;
        if (kind == QLatin1String("manager")) return P::ManagerName;
        if (kind == QLatin1String("assistant")) return P::AssistantName;
    }
    return std::nullopt;
}

// The properties a label can say something about; a label after any other line labels nothing.
bool isLabelable(const QString& name) {
    // An ungrouped label is bound to the line before it only when that line's name is in this list
    // or is an IM name.
    static const QStringList names = {QStringLiteral("TEL"),     QStringLiteral("EMAIL"),
                                      QStringLiteral("ADR"),     QStringLiteral("LABEL"),
                                      QStringLiteral("URL"),     QStringLiteral("X-ABDATE"),
                                      QStringLiteral("RELATED"), QStringLiteral("X-ABRELATEDNAMES")};
    return names.contains(name) || isImName(name);
}

// Any of these names fills Anniversary, and so does X-ABDATE when its label reads "anniversary".
bool isAnniversaryName(const QString& name) {
    return name == QLatin1String("ANNIVERSARY") || name == QLatin1String("X-ANNIVERSARY") ||
           name == QLatin1String("X-MS-ANNIVERSARY") || name == QLatin1String("X-EVOLUTION-ANNIVERSARY") ||
           name == QLatin1String("X-WAB-WEDDING_ANNIVERSARY"); // Windows Address Book
}

// Tells the image format from the leading signature bytes of the data. Unknown data gives an empty
// text, and the PHOTO line is then written without a TYPE.
QString pictureType(const QByteArray& data) {
    if (data.startsWith("\xFF\xD8")) return QStringLiteral("JPEG");
    if (data.startsWith("\x89PNG")) return QStringLiteral("PNG");
    if (data.startsWith("GIF8")) return QStringLiteral("GIF");
    if (data.startsWith("BM")) return QStringLiteral("BMP");
    return {};
}

// A value of URI type keeps its commas and semicolons as they are (readers of URIs do not unescape
// them); only a backslash and line breaks need the escape to come back unchanged.
QString escapeUri(const QString& v) {
    // Line breaks are made CR LF first, so each break becomes one "\n" escape. The backslash is
    // doubled before that replace; otherwise the backslash of the new escape would be doubled too.
    QString out = normalizeLineBreaks(v);
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    return out;
}

} // namespace

namespace {

// Reads a run of exactly n digits at pos; -1 when they are not there.
int digits(QStringView t, qsizetype& pos, int n) {
    // Checks the bounds first, so a short text fails without reading past its end. On failure pos
    // is left unchanged; on success it moves past the n digits. Example: "1980-05" with pos 0 and
    // n 4 gives 1980 and pos 4.
    if (pos + n > t.size()) return -1;
    int v = 0;
    for (int k = 0; k < n; ++k) {
        QChar c = t[pos + k];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    pos += n;
    return v;
}

// Consumes c only when it is the next character; the return value tells the caller whether an
// optional separator was there.
bool skip(QStringView t, qsizetype& pos, char c) {
    if (pos < t.size() && t[pos] == QLatin1Char(c)) {
        ++pos;
        return true;
    }
    return false;
}

// "yyyy-MM-dd" and "HH:mm:ss" by hand: QDate::toString goes through a printf for every birthday.
void appendDigits(QString& out, int value, int width) {
    // Fills the buffer from the right, one decimal digit per step, so smaller values are
    // zero-padded: 5 with width 2 gives "05". Width must not exceed 4, the size of the buffer.
    QChar buf[4];
    for (int k = width - 1; k >= 0; --k, value /= 10)
        buf[k] = QLatin1Char(char('0' + value % 10));
    out.append(buf, width);
}

QString storedDate(const QDate& date) {
    QString out;
    // 19 characters fit the longest stored form, "yyyy-MM-ddTHH:mm:ss", which vcardDateToStored
    // builds by appending to this text.
    out.reserve(19);
    appendDigits(out, date.year(), 4);
    out += QLatin1Char('-');
    appendDigits(out, date.month(), 2);
    out += QLatin1Char('-');
    appendDigits(out, date.day(), 2);
    return out;
}

} // namespace

// Accepts the extended form "1980-05-17" and the basic form "19800517", each optionally followed
// by a time, and returns the stored text, or an empty text for anything else. A dash after the
// year selects the extended form, and the second dash is then required, so "1980-0517" fails.
// Example: "1980-05-17T08:30:00Z" gives "1980-05-17T08:30:00".
QString vcardDateToStored(const QString& value) {
    const QStringView v = QStringView(value).trimmed();
    qsizetype pos = 0;
    const int year = digits(v, pos, 4);
    const bool extended = skip(v, pos, '-');
    const int month = digits(v, pos, 2);
    if (extended && !skip(v, pos, '-')) return {};
    const int day = digits(v, pos, 2);
    // All three parts are checked here at once. QDate then rejects out-of-range values such as
    // month 13 or 31 February, which also return empty.
    if (year < 0 || month < 0 || day < 0) return {};
    const QDate date(year, month, day);
    if (!date.isValid()) return {};
    // A text that ends after the day is a plain date and yields no time.
    if (pos == v.size()) return storedDate(date);
    if (!skip(v, pos, 'T') && !skip(v, pos, 't')) return {};
    const int hour = digits(v, pos, 2);
    // A colon after the hour marks the extended time "08:30:00"; without one the time is read as
    // basic, "083000".
    const bool colons = skip(v, pos, ':');
    const int minute = digits(v, pos, 2);
    int second = 0;
    // Seconds are optional. In the extended form they follow only a second colon, so "08:30" ends
    // with second 0; in the basic form any further character is taken as the start of two second
    // digits.
    if (pos < v.size() && (!colons || v[pos] == QLatin1Char(':'))) {
        if (colons) ++pos;
        second = digits(v, pos, 2);
    }
    if (hour < 0 || minute < 0 || second < 0) return {};
    if (skip(v, pos, '.')) // fractions of a second are dropped
        while (pos < v.size() && v[pos].isDigit())
            ++pos;
    // Any zone is dropped: these are days on the calendar, not moments.
    if (skip(v, pos, 'Z') || skip(v, pos, 'z')) {
    } else if (skip(v, pos, '+') || skip(v, pos, '-')) {
        // An offset needs two hour digits, while its colon and minutes are optional. "+02",
        // "+0200" and "+02:00" all pass, and all are then dropped.
        if (digits(v, pos, 2) < 0) return {};
        skip(v, pos, ':');
        if (pos < v.size() && digits(v, pos, 2) < 0) return {};
    }
    // Anything left over, such as trailing text, rejects the whole value.
    if (pos != v.size()) return {};
    // QTime rejects values such as hour 24 or minute 60, and the value then returns empty.
    const QTime time(hour, minute, second);
    if (!time.isValid()) return {};
    QString out = storedDate(date);
    // Midnight is stored as the bare day, so "1980-05-17T00:00:00" and "1980-05-17" store the same
    // text.
    if (hour == 0 && minute == 0 && second == 0) return out;
    out += QLatin1Char('T');
    appendDigits(out, hour, 2);
    out += QLatin1Char(':');
    appendDigits(out, minute, 2);
    out += QLatin1Char(':');
    appendDigits(out, second, 2);
    return out;
}

// Takes the card by value so that NOTE values can be moved out of its lines. The order of the
// passes matters. Labels are bound first so that every branch can ask labelFor, properties are
// mapped next, and only then does each label learn whether a line it labels was kept.
ContactData cardToContact(vcf::Card card) {
    ContactData d;
    const QList<vcf::Line>& lines = card.lines;
    const qsizetype n = lines.size();
    const QString& version = card.version;
    auto text = [&](const QString& raw) { return vcf::unescapeValue(raw, version); };

    // Which X-ABLabel line labels which property: one of the same group, or (when the group prefixes
    // were stripped, as the import task does) the line right after an ungrouped property.
    std::vector<int> labelOf(std::size_t(n), -1);
    // Only grouped labels are entered here; with two labels in one group, the later insert wins.
    QHash<QString, int> labelByGroup;
    for (qsizetype i = 0; i < n; ++i)
        if (lines[i].name == QLatin1String("X-ABLABEL") && !lines[i].group.isEmpty())
            labelByGroup.insert(lines[i].group.toLower(), int(i));
    for (qsizetype i = 0; i < n; ++i) {
        if (lines[i].name == QLatin1String("X-ABLABEL")) continue;
        if (!lines[i].group.isEmpty()) {
            // A grouped line whose group has no label gets -1 and is read without one.
            labelOf[i] = labelByGroup.value(lines[i].group.toLower(), -1);
        } else if (i + 1 < n && lines[i + 1].name == QLatin1String("X-ABLABEL") &&
                   lines[i + 1].group.isEmpty() && isLabelable(lines[i].name)) {
            labelOf[i] = int(i + 1);
        }
    }
    // Unescapes the label's value before stripping its wrapper. A line with no label gives an
    // empty text, which matches none of the label tests.
    auto labelFor = [&](qsizetype i) {
        return labelOf[i] >= 0 ? labelText(text(lines[labelOf[i]].value)) : QString();
    };

    // keep[i] ends true for each line that is written back into extraLines; every line starts as
    // not kept.
    std::vector<bool> keep(std::size_t(n), false);
    // A property that may stand once counts as taken only with a value, so that an empty first line
    // does not push a later one with a value out to the extra lines (and back in on the next read).
    auto haveName = [&] {
        for (P p : {P::LastName, P::FirstName, P::MiddleName, P::Title, P::Suffix})
            if (!d.stored(p).isEmpty()) return true;
        return false;
    };
    auto haveOrg = [&] { return !d.stored(P::CompanyName).isEmpty() || !d.stored(P::Department).isEmpty(); };
    // Counts the EMAIL lines that have filled an address; the fourth non-empty one is kept as a
    // line.
    int emails = 0;

    // Returns whether the value was taken, and most branches use that directly as mapped. When the
    // property is already filled, the line is kept, so nothing read is lost.
    auto setIfEmpty = [&](P p, const QString& v) {
        if (!d.stored(p).isEmpty()) return false;
        d.set(p, v);
        return true;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const vcf::Line& line = lines[i];
        const QString& name = line.name;
        if (name == QLatin1String("X-ABLABEL")) continue;
        bool mapped = true;
        if (name == QLatin1String("REV") || name == QLatin1String("PRODID") ||
            name == QLatin1String("BEGIN") || name == QLatin1String("END") ||
            name == QLatin1String("VERSION")) {
            // The store keeps its own modification time and writes its own product id; the card's frame
            // lines are the writer's, and a stray one among the properties is no value to keep.
        } else if (name == QLatin1String("N") && !haveName()) {
            QStringList parts = vcf::splitStructured(line.value);
            // Pads the parts to five so that the indexes below exist for a short N such as
            // "Doe;Jane". Parts past the fifth are joined into Suffix with spaces.
            while (parts.size() < 5)
                parts << QString();
            d.set(P::LastName, text(parts[0]));
            d.set(P::FirstName, text(parts[1]));
            d.set(P::MiddleName, text(parts[2]));
            d.set(P::Title, text(parts[3]));
            QStringList suffix;
            for (qsizetype k = 4; k < parts.size(); ++k)
                suffix << text(parts[k]);
            d.set(P::Suffix, suffix.join(QLatin1Char(' ')).trimmed());
        } else if (name == QLatin1String("FN")) {
            // An empty FN still counts as taken, but because the stored value stays empty, a later
            // FN with a value can fill FullName.
            mapped = setIfEmpty(P::FullName, text(line.value));
        } else if (name == QLatin1String("ORG") && !haveOrg()) {
            // Example: "ORG:A;B;;C" gives the company "A" and the department "B, C"; empty units
            // are skipped.
            QStringList parts = vcf::splitStructured(line.value);
            d.set(P::CompanyName, text(parts.value(0)));
            QStringList units;
            for (qsizetype k = 1; k < parts.size(); ++k)
                if (!parts[k].isEmpty()) units << text(parts[k]);
            d.set(P::Department, units.join(QStringLiteral(", ")));
        } else if (name == QLatin1String("NICKNAME")) {
            mapped = setIfEmpty(P::NickName, text(line.value));
        } else if (name == QLatin1String("TITLE")) {
            mapped = setIfEmpty(P::JobTitle, text(line.value));
        } else if (name == QLatin1String("ROLE")) {
            mapped = setIfEmpty(P::Profession, text(line.value));
        } else if (name == QLatin1String("BDAY") || isAnniversaryName(name) ||
                   (name == QLatin1String("X-ABDATE") && labelFor(i) == QLatin1String("anniversary"))) {
            // BDAY fills Birthday and every anniversary form fills Anniversary, each only while
            // that property is free.
            P target = name == QLatin1String("BDAY") ? P::Birthday : P::Anniversary;
            QString stored = vcardDateToStored(text(line.value));
            // A date the store cannot hold as a day (a 4.0 date without year, free text) stays as a line.
            mapped = !stored.isEmpty() && setIfEmpty(target, stored);
        } else if (name == QLatin1String("EMAIL")) {
            mapped = false;
            QString v = text(line.value).trimmed();
            if (v.isEmpty())
                mapped = true;
            else if (emails < 3) {
                // The counter advances only when an address is set, so empty EMAIL lines do not
                // use up any of the three slots.
                d.set(std::array{P::Email1Address, P::Email2Address, P::Email3Address}[emails++], v);
                mapped = true;
            }
        } else if (name == QLatin1String("TEL")) {
            QString v = text(line.value).trimmed();
            // A tel: URI becomes a bare number, so "tel:+1-555-0100" stores "+1-555-0100".
            if (v.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) v = v.mid(4).trimmed();
            QStringList types = line.types();
            QString label = labelFor(i);
            if (!label.isEmpty()) types = phoneTypesForLabel(label, types);
            // An empty number counts as mapped and is dropped. Otherwise the candidates are tried
            // in order and the first free one takes the number; when all are filled, the line is
            // kept.
            mapped = v.isEmpty();
            for (P p : phoneCandidates(types)) {
                if (!mapped && setIfEmpty(p, v)) mapped = true;
            }
        } else if (name == QLatin1String("ADR")) {
            QStringList parts = vcf::splitStructured(line.value);
            // ADR has seven parts: post office box, extended address, street, city, region, postal
            // code and country. A short ADR is padded so that each index exists.
            while (parts.size() < 7)
                parts << QString();
            AddressBlock block = *addressBlockFor(line.types(), labelFor(i));
            bool empty = true;
            for (const QString& part : parts)
                if (!part.trimmed().isEmpty()) empty = false;
            if (empty) {
                mapped = true;
            } else if (addressPartsEmpty(d, block)) {
                const AddressFields& f = addressFields(block);
                d.set(f.poBox, text(parts[0]));
                QStringList street;
                // The street comes first, and the extended address follows on a second line joined
                // with CR LF. The writer puts this whole text in the street part and leaves the
                // extended part empty, so it reads back unchanged.
                for (const QString& s : {text(parts[2]), text(parts[1])})
                    if (!s.isEmpty()) street << s;
                d.set(f.street, street.join(QLatin1String("\r\n")));
                d.set(f.city, text(parts[3]));
                d.set(f.state, text(parts[4]));
                d.set(f.postalCode, text(parts[5]));
                d.set(f.country, text(parts[6]));
                QString label = line.param(QStringLiteral("LABEL")); // 4.0 carries the text as a parameter
                // The parameter fills the block's text only when none was set, and it is unescaped
                // by 4.0 rules whatever the card's version.
                if (!label.isEmpty() && d.stored(f.text).isEmpty())
                    d.set(f.text, vcf::unescapeValue(label, QStringLiteral("4.0")));
            } else {
                mapped = false;
            }
        } else if (name == QLatin1String("LABEL")) {
            // A LABEL line picks its block the way ADR does and fills that block's address text if
            // it is free.
            AddressBlock block = *addressBlockFor(line.types(), labelFor(i));
            mapped = setIfEmpty(addressFields(block).text, text(line.value));
        } else if (name == QLatin1String("URL")) {
            QString v = text(line.value).trimmed();
            // The kind decides which of the two web properties is tried first. The other one takes
            // the URL when the preferred one is filled, and a third URL is kept as a line.
            bool home = line.hasType(QStringLiteral("HOME")) || labelFor(i) == QLatin1String("homepage") ||
                        labelFor(i) == QLatin1String("home");
            mapped =
                v.isEmpty() || (home ? (setIfEmpty(P::PersonalHomePage, v) || setIfEmpty(P::WebPage, v))
                                     : (setIfEmpty(P::WebPage, v) || setIfEmpty(P::PersonalHomePage, v)));
        } else if (isImName(name)) {
            QString v = text(line.value).trimmed();
            mapped = v.isEmpty() || setIfEmpty(P::IMAddress, v);
        } else if (name == QLatin1String("CATEGORIES")) {
            QStringList all;
            // Categories accumulate. Each CATEGORIES line adds its items to those already read,
            // all joined with ", ", and empty items are dropped, so "a,,b" gives "a, b". This
            // branch always maps its line.
            if (!d.stored(P::Categories).isEmpty()) all << d.stored(P::Categories);
            for (const QString& c : vcf::splitList(line.value)) {
                QString v = text(c).trimmed();
                if (!v.isEmpty()) all << v;
            }
            d.set(P::Categories, all.join(QStringLiteral(", ")));
        } else if (name == QLatin1String("NOTE")) {
            // The value is moved, not copied: a note may be huge. A note that is not taken stays a
            // line of its own, value and all.
            mapped = d.stored(P::Body).isEmpty();
            // lines is a const view of card.lines, so the move goes through card directly. The
            // emptied value is never read again, because a moved line is mapped and not kept.
            if (mapped) d.set(P::Body, vcf::unescapeValue(std::move(card.lines[i].value), version));
        } else if (name == QLatin1String("PHOTO") && d.picture.isEmpty()) {
            // A line with decoded binary data gives the picture directly. Only the first PHOTO
            // that yields a picture is taken; later ones fail the picture check and end up kept as
            // lines.
            if (line.binary && !line.data.isEmpty()) {
                d.picture = line.data;
            } else if (line.value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) &&
                       line.value.contains(QLatin1String(";base64,"), Qt::CaseInsensitive)) {
                // Everything after the first comma is the base64 payload. A payload that decodes
                // to nothing leaves the line kept.
                qsizetype comma = line.value.indexOf(QLatin1Char(','));
                d.picture = Base64Decode(line.value.mid(comma + 1).toLatin1());
                mapped = !d.picture.isEmpty();
            } else {
                mapped = false; // a link to a picture elsewhere is kept as it is
            }
        } else if (auto rel =
                       relationFor(name, name == QLatin1String("RELATED") ? line.types().value(0).toLower()
                                                                          : labelFor(i))) {
            // An empty value is dropped; otherwise the relation fills its property only once.
            QString v = text(line.value).trimmed();
            mapped = v.isEmpty() || setIfEmpty(*rel, v);
        } else if (name.startsWith(kOwnPrefix)) {
            // The rest of the name after the prefix is looked up, so X-MRBY-FILEAS fills FileAs.
            // An unknown name, an empty value or a date that does not parse keeps the line.
            auto p = propertyFromName(QStringView(name).mid(kOwnPrefix.size()));
            mapped = false;
            if (p) {
                QString v = text(line.value);
                if (propertyKind(*p) == PropertyKind::Date) v = vcardDateToStored(v);
                mapped = !v.isEmpty() && setIfEmpty(*p, v);
            }
        } else {
            mapped = false;
        }
        keep[i] = !mapped;
    }

    // A label stays with a property that stays as a line, and so does one that labels nothing.
    for (qsizetype i = 0; i < n; ++i) {
        if (lines[i].name != QLatin1String("X-ABLABEL")) continue;
        bool used = false, usedByKept = false;
        for (qsizetype j = 0; j < n; ++j) {
            // A label is used when any line was bound to it, and it stays if any of those lines
            // stays. A kept phone line therefore keeps its label, and a mapped one drops it.
            if (labelOf[j] == int(i)) {
                used = true;
                usedByKept = usedByKept || keep[j];
            }
        }
        keep[i] = !used || usedByKept;
    }
    for (qsizetype i = 0; i < n; ++i)
        if (keep[i]) d.extraLines << vcf::toV30Text(lines[i], version);
    // Passes on what the card reader skipped, for the caller to report.
    d.skippedLines = card.skipped;
    return d;
}

// Takes the bytes by value and moves them into the reader, so a caller that moves its buffer in
// does not keep a second copy.
ContactData readContactVCard(QByteArray bytes) {
    return cardToContact(vcf::readCard(std::move(bytes)));
}

// N and FN are always written, even when empty; other properties are written only when set. The
// order of the lines matters for reading back, because labels and extras attach by position.
QByteArray writeContactVCard(const ContactData& d, const QDateTime& lastModified) {
    QByteArray out;
    // Leaves room for the base64 picture, which is about four thirds of its byte size, plus 512
    // bytes for the text lines.
    out.reserve(512 + d.picture.size() * 4 / 3);
    auto line = [&](const QString& l) { vcf::appendLine(out, l); };
    auto esc = [](const QString& v) { return vcf::escapeValue(v); };
    auto has = [&](P p) { return !d.stored(p).isEmpty(); };

    line(QStringLiteral("BEGIN:VCARD"));
    line(QStringLiteral("VERSION:3.0"));
    line(QStringLiteral("N:") + esc(d.stored(P::LastName)) + QLatin1Char(';') + esc(d.stored(P::FirstName)) +
         QLatin1Char(';') + esc(d.stored(P::MiddleName)) + QLatin1Char(';') + esc(d.stored(P::Title)) +
         QLatin1Char(';') + esc(d.stored(P::Suffix)));
    // FN uses value() rather than stored(), so a contact without a set full name gets one composed
    // from its parts, while N keeps the stored parts.
    line(QStringLiteral("FN:") + esc(d.value(P::FullName)));
    if (has(P::NickName)) line(QStringLiteral("NICKNAME:") + esc(d.stored(P::NickName)));
    if (has(P::CompanyName) || has(P::Department)) {
        QString org = QStringLiteral("ORG:") + esc(d.stored(P::CompanyName));
        if (has(P::Department)) org += QLatin1Char(';') + esc(d.stored(P::Department));
        line(org);
    }
    if (has(P::JobTitle)) line(QStringLiteral("TITLE:") + esc(d.stored(P::JobTitle)));
    if (has(P::Profession)) line(QStringLiteral("ROLE:") + esc(d.stored(P::Profession)));
    // Dates are written as stored, in the "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm:ss" form that
    // vcardDateToStored accepts back unchanged.
    if (has(P::Birthday)) line(QStringLiteral("BDAY:") + d.stored(P::Birthday));
    if (has(P::Anniversary)) line(QStringLiteral("X-ANNIVERSARY:") + d.stored(P::Anniversary));
    bool firstEmail = true;
    for (P p : {P::Email1Address, P::Email2Address, P::Email3Address}) {
        if (!has(p)) continue;
        // The first address present gets PREF, and the reader fills Email1 to Email3 in line
        // order.
        line(QLatin1String(firstEmail ? "EMAIL;TYPE=INTERNET,PREF:" : "EMAIL;TYPE=INTERNET:") +
             esc(d.stored(p)));
        firstEmail = false;
    }
    // Slots are written in table order, which puts Business before Business2 and Home before
    // Home2, so the reader's first-free choice puts each number back where it came from.
    for (const PhoneSlot& slot : kPhoneSlots) {
        if (has(slot.property))
            // A number is no text value: a ";" in it (";ext=102" of a tel: URI) is written as it is.
            line(QStringLiteral("TEL;TYPE=") + QLatin1String(slot.type) + QLatin1Char(':') +
                 escapeUri(d.stored(slot.property)));
    }
    for (AddressBlock block : kBlocks) {
        const AddressFields& f = addressFields(block);
        const QString type = QLatin1String(addressType(block));
        // An ADR goes out only for a block with a part set. The extended part stays empty because
        // the street already holds it.
        if (!addressPartsEmpty(d, block)) {
            line(QStringLiteral("ADR;TYPE=") + type + QStringLiteral(":") + esc(d.stored(f.poBox)) +
                 QStringLiteral(";;") + esc(d.stored(f.street)) + QLatin1Char(';') + esc(d.stored(f.city)) +
                 QLatin1Char(';') + esc(d.stored(f.state)) + QLatin1Char(';') + esc(d.stored(f.postalCode)) +
                 QLatin1Char(';') + esc(d.stored(f.country)));
        }
        // Only a text that was set on its own; one composed from the parts follows them.
        if (has(f.text))
            line(QStringLiteral("LABEL;TYPE=") + type + QLatin1Char(':') + esc(d.stored(f.text)));
    }
    if (has(P::WebPage)) line(QStringLiteral("URL;TYPE=WORK:") + escapeUri(d.stored(P::WebPage)));
    if (has(P::PersonalHomePage))
        line(QStringLiteral("URL;TYPE=HOME:") + escapeUri(d.stored(P::PersonalHomePage)));
    if (has(P::IMAddress)) {
        // An address with a scheme (xmpp:, sip:) is an IMPP URI; a bare one goes the way Outlook writes it.
        const QString& im = d.stored(P::IMAddress);
        // A scheme starts with a letter, continues with letters, digits, "+", "." or "-", and ends
        // at a colon: "xmpp:a@b" matches and "a@b" does not.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        line((scheme.match(im).hasMatch() ? QStringLiteral("IMPP:") + escapeUri(im)
                                          : QStringLiteral("X-MS-IMADDRESS:") + esc(im)));
    }
    if (has(P::ManagerName)) line(QStringLiteral("X-MS-MANAGER:") + esc(d.stored(P::ManagerName)));
    if (has(P::AssistantName)) line(QStringLiteral("X-MS-ASSISTANT:") + esc(d.stored(P::AssistantName)));
    if (has(P::Spouse)) line(QStringLiteral("X-MS-SPOUSE:") + esc(d.stored(P::Spouse)));
    // Each own property goes out as X-MRBY- plus its upper-cased name, which the reader maps back
    // through propertyFromName.
    for (P p : kOwnProperties)
        if (has(p)) line(kOwnPrefix + propertyName(p).toUpper() + QLatin1Char(':') + esc(d.stored(p)));
    if (has(P::Categories)) {
        QStringList cats;
        // The stored list is split on commas, and each item is trimmed and escaped, so "a, b"
        // writes "CATEGORIES:a,b".
        for (const QString& c : d.stored(P::Categories).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!c.trimmed().isEmpty()) cats << esc(c.trimmed());
        line(QStringLiteral("CATEGORIES:") + cats.join(QLatin1Char(',')));
    }
    if (has(P::Body)) line(QStringLiteral("NOTE:") + esc(d.stored(P::Body)));
    if (!d.picture.isEmpty()) {
        QString type = pictureType(d.picture);
        line(QStringLiteral("PHOTO;ENCODING=b") +
             (type.isEmpty() ? QString() : QStringLiteral(";TYPE=") + type) + QLatin1Char(':') +
             QString::fromLatin1(Base64Encode(d.picture)));
    }
    // Here rather than at the top: a label line among the extras must not follow a line it could
    // label, or reading the card again would attach it.
    line(QStringLiteral("PRODID:-//Brisel//Marrowby Store//EN"));
    // Extras are written exactly as they were kept, already in 3.0 form.
    for (const QString& extra : d.extraLines)
        line(extra);
    // REV carries the store's time in UTC. The reader ignores REV, so it never comes back as a
    // property.
    if (lastModified.isValid())
        line(QStringLiteral("REV:") + lastModified.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    line(QStringLiteral("END:VCARD"));
    return out;
}

} // namespace mrby
