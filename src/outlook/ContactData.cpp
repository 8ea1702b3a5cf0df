#include "outlook/ContactData.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <algorithm>
#include <cmath>

namespace mrby {

namespace {

struct PropertyInfo {
    const char* name;
    PropertyKind kind;
};

#define MRBY_TEXT_INFO(n) {#n, PropertyKind::Text},
#define MRBY_DATE_INFO(n) {#n, PropertyKind::Date},
constexpr PropertyInfo kProperties[] = {MRBY_CONTACT_PROPERTIES(MRBY_TEXT_INFO, MRBY_DATE_INFO)};
#undef MRBY_TEXT_INFO
#undef MRBY_DATE_INFO

static_assert(std::size(kProperties) == kContactPropertyCount);

// The key of the extra vCard lines inside an item's JSON; property names never begin with "@".
const QString kLinesKey = QStringLiteral("@lines");

const QDate kDayZero(1899, 12, 30);

} // namespace

QString propertyName(ContactProperty p) {
    return QString::fromLatin1(kProperties[std::size_t(p)].name);
}

PropertyKind propertyKind(ContactProperty p) {
    return kProperties[std::size_t(p)].kind;
}

std::optional<ContactProperty> propertyFromName(QStringView name) {
    for (int i = 0; i < kContactPropertyCount; ++i) {
        if (name.compare(QLatin1String(kProperties[i].name), Qt::CaseInsensitive) == 0)
            return ContactProperty(i);
    }
    return std::nullopt;
}

const AddressFields& addressFields(AddressBlock block) {
    using P = ContactProperty;
    static const AddressFields blocks[] = {
        {P::BusinessAddress, P::BusinessAddressStreet, P::BusinessAddressCity, P::BusinessAddressState,
         P::BusinessAddressPostalCode, P::BusinessAddressCountry, P::BusinessAddressPostOfficeBox},
        {P::HomeAddress, P::HomeAddressStreet, P::HomeAddressCity, P::HomeAddressState,
         P::HomeAddressPostalCode, P::HomeAddressCountry, P::HomeAddressPostOfficeBox},
        {P::OtherAddress, P::OtherAddressStreet, P::OtherAddressCity, P::OtherAddressState,
         P::OtherAddressPostalCode, P::OtherAddressCountry, P::OtherAddressPostOfficeBox},
        {P::MailingAddress, P::MailingAddressStreet, P::MailingAddressCity, P::MailingAddressState,
         P::MailingAddressPostalCode, P::MailingAddressCountry, P::MailingAddressPostOfficeBox},
    };
    return blocks[int(block)];
}

QString normalizeLineBreaks(const QString& text) {
    const QStringView in(text);
    qsizetype at = 0;
    while (at < in.size() && in[at] != QLatin1Char('\r') && in[at] != QLatin1Char('\n'))
        ++at;
    if (at == in.size()) return text;
    QString out;
    out.reserve(text.size() + 8);
    qsizetype run = 0; // start of the characters not yet copied
    for (; at < in.size(); ++at) {
        const QChar c = in[at];
        if (c == QLatin1Char('\r')) {
            if (at + 1 < in.size() && in[at + 1] == QLatin1Char('\n')) continue; // already CR LF
            out += in.sliced(run, at - run);
            out += QLatin1String("\r\n");
            run = at + 1;
        } else if (c == QLatin1Char('\n') && !(at > 0 && in[at - 1] == QLatin1Char('\r'))) {
            out += in.sliced(run, at - run);
            out += QLatin1String("\r\n");
            run = at + 1;
        }
    }
    out += in.sliced(run);
    return out;
}

QString composeFullName(const ContactData& d) {
    using P = ContactProperty;
    QStringList parts;
    for (P p : {P::Title, P::FirstName, P::MiddleName, P::LastName, P::Suffix}) {
        QString v = d.stored(p).trimmed();
        if (!v.isEmpty()) parts << v;
    }
    return parts.join(QLatin1Char(' '));
}

QString composeAddress(const ContactData& d, AddressBlock block) {
    const AddressFields& f = addressFields(block);
    QString city = d.stored(f.city).trimmed();
    QString state = d.stored(f.state).trimmed();
    QString postal = d.stored(f.postalCode).trimmed();
    QString cityLine = city;
    if (!state.isEmpty()) cityLine += (cityLine.isEmpty() ? QString() : QStringLiteral(", ")) + state;
    if (!postal.isEmpty()) cityLine += (cityLine.isEmpty() ? QString() : QStringLiteral(" ")) + postal;
    QStringList lines;
    for (const QString& line : {d.stored(f.street).trimmed(), d.stored(f.poBox).trimmed(), cityLine,
                                d.stored(f.country).trimmed()}) {
        if (!line.isEmpty()) lines << line;
    }
    return lines.join(QLatin1String("\r\n"));
}

QString ContactData::value(ContactProperty p) const {
    const QString& v = stored(p);
    if (!v.isEmpty()) return v;
    switch (p) {
    case ContactProperty::FullName:
        return composeFullName(*this);
    case ContactProperty::BusinessAddress:
        return composeAddress(*this, AddressBlock::Business);
    case ContactProperty::HomeAddress:
        return composeAddress(*this, AddressBlock::Home);
    case ContactProperty::OtherAddress:
        return composeAddress(*this, AddressBlock::Other);
    case ContactProperty::MailingAddress:
        return composeAddress(*this, AddressBlock::Mailing);
    default:
        return v;
    }
}

void ContactData::set(ContactProperty p, const QString& value) {
    values[std::size_t(p)] = normalizeLineBreaks(value);
}

void ContactData::clear() {
    for (QString& v : values)
        v.clear();
    extraLines.clear();
    picture.clear();
}

bool ContactData::isEmpty() const {
    for (const QString& v : values)
        if (!v.isEmpty()) return false;
    return extraLines.isEmpty() && picture.isEmpty();
}

namespace {

// Written by hand: every save serialises an item, and building a QJsonObject first costs more than
// the rest of the save. Written as UTF-8 straight away: a huge value is held once as text and once
// as its JSON, not once more as JSON text in UTF-16.
class JsonWriter {
public:
    explicit JsonWriter(qsizetype expected) { m_out.reserve(expected); }

    void raw(const char* text) { m_out += text; }
    void raw(char c) { m_out += c; }

    void string(const QString& v) {
        m_out += '"';
        qsizetype run = 0; // start of the characters not yet copied
        for (qsizetype i = 0; i < v.size(); ++i) {
            const char16_t u = v[i].unicode();
            // U+FEFF is escaped too: JSON readers take it for a byte-order mark at the start of a
            // value.
            if (u >= 0x20 && u != '"' && u != '\\' && u != 0xFEFF) continue;
            utf8(QStringView(v).sliced(run, i - run));
            run = i + 1;
            if (u == '"')
                m_out += "\\\"";
            else if (u == '\\')
                m_out += "\\\\";
            else if (u == '\n')
                m_out += "\\n";
            else if (u == '\r')
                m_out += "\\r";
            else if (u == '\t')
                m_out += "\\t";
            else
                m_out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1();
        }
        utf8(QStringView(v).sliced(run));
        m_out += '"';
    }

    QByteArray take() { return std::move(m_out); }

private:
    // Encoded into the output itself; the room it is given and does not use is never touched.
    void utf8(QStringView text) {
        if (text.isEmpty()) return;
        const qsizetype at = m_out.size();
        m_out.resize(at + m_encoder.requiredSpace(text.size()));
        char* const end = m_encoder.appendToBuffer(m_out.data() + at, text);
        m_out.resize(end - m_out.constData());
    }

    QByteArray m_out;
    // Stateless: each run is whole, and a lone surrogate becomes a replacement character, as in
    // QString::toUtf8.
    QStringEncoder m_encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

} // namespace

QByteArray ContactData::toJson() const {
    qsizetype size = 16;
    for (int i = 0; i < kContactPropertyCount; ++i)
        if (!values[i].isEmpty()) size += values[i].size() + 40;
    for (const QString& line : extraLines)
        size += line.size() + 8;
    JsonWriter out(std::min<qsizetype>(size + size / 8, qsizetype(1) << 20));
    out.raw('{');
    bool first = true;
    auto key = [&](const char* k) {
        out.raw(first ? "\"" : ",\"");
        out.raw(k);
        out.raw("\":");
        first = false;
    };
    for (int i = 0; i < kContactPropertyCount; ++i) {
        if (values[i].isEmpty()) continue;
        key(kProperties[i].name);
        out.string(values[i]);
    }
    if (!extraLines.isEmpty()) {
        key("@lines");
        out.raw('[');
        for (qsizetype i = 0; i < extraLines.size(); ++i) {
            if (i) out.raw(',');
            out.string(extraLines[i]);
        }
        out.raw(']');
    }
    out.raw('}');
    return out.take();
}

ContactData ContactData::fromJson(const QByteArray& json) {
    ContactData d;
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (!doc.isObject())
        throw Error(QStringLiteral("A stored contact is damaged: %1").arg(err.errorString()));
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == kLinesKey) {
            for (const QJsonValue& line : it.value().toArray())
                d.extraLines << line.toString();
        } else if (auto p = propertyFromName(it.key())) {
            d.values[std::size_t(*p)] = it.value().toString();
        }
        // A property of a later version of the program that this one does not know is left out of the
        // view; it is not ours to interpret.
    }
    return d;
}

QString ContactData::jsonValue(QByteArrayView json, QByteArrayView name) {
    // A key stands after "{" or ","; inside a string value every quote is escaped, so "," followed by a
    // quote cannot occur there.
    QByteArray pattern;
    pattern.reserve(name.size() + 4);
    pattern += '"';
    pattern += name;
    pattern += "\":\"";
    qsizetype at = 0;
    for (;;) {
        at = json.indexOf(pattern, at);
        if (at < 0) return {};
        if (at > 0 && (json[at - 1] == '{' || json[at - 1] == ',')) break;
        at += pattern.size();
    }
    qsizetype i = at + pattern.size();
    const qsizetype start = i;
    bool escapes = false;
    while (i < json.size() && json[i] != '"') {
        if (json[i] == '\\') {
            escapes = true;
            ++i;
        }
        ++i;
    }
    if (!escapes) return text::fromUtf8(json.sliced(start, std::min(i, json.size()) - start));
    // Rare: let the JSON reader undo the escapes of this one string.
    QByteArray one =
        "[" + json.sliced(start - 1, std::min(i + 1, json.size()) - start + 1).toByteArray() + "]";
    return QJsonDocument::fromJson(one).array().at(0).toString();
}

QDateTime parseStoredDate(const QString& text) {
    if (text.size() == 10) {
        QDate day = QDate::fromString(text, Qt::ISODate);
        return day.isValid() ? QDateTime(day, QTime(0, 0), Qt::UTC) : QDateTime();
    }
    QDateTime value = QDateTime::fromString(text, Qt::ISODate);
    if (!value.isValid()) return {};
    value.setTimeSpec(Qt::UTC); // a wall-clock value: no zone is applied either way
    return value;
}

TDateTime dateTextToDateTime(const QString& text) {
    QDateTime value = parseStoredDate(text);
    if (!value.isValid()) return 0;
    double days = double(kDayZero.daysTo(value.date()));
    double fraction = value.time().msecsSinceStartOfDay() / 86400000.0;
    // Before 1899-12-30 the day counts down while the time of day still counts up (-1.25 is
    // 1899-12-29 06:00).
    return days < 0 ? days - fraction : days + fraction;
}

QString dateTimeToDateText(TDateTime value) {
    if (value == 0 || !std::isfinite(value)) return {};
    double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    if (std::fabs(whole) > 3000000) return {}; // far outside every calendar QDate can show
    QDate day = kDayZero.addDays(qint64(whole));
    int msecs = int(std::llround(fraction * 86400000.0));
    if (msecs >= 86400000) {
        day = day.addDays(1);
        msecs = 0;
    }
    if (msecs < 1000) return day.toString(Qt::ISODate);
    QTime time = QTime::fromMSecsSinceStartOfDay(msecs - msecs % 1000);
    return day.toString(Qt::ISODate) + QLatin1Char('T') + time.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace mrby
