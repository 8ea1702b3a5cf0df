#pragma once

// The content of one store item as kept in memory: the contact properties, the vCard lines that map to
// no property (so that they are written back), and the picture.

#include "outlook/ContactFields.h"
#include "platform/DateTimeValue.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QStringList>

namespace mrby {

struct ContactData {
    // Stored values; a date is kept as "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm:ss" (no zone: a birthday is a
    // day, not a moment).
    std::array<QString, kContactPropertyCount> values;
    // Unfolded vCard 3.0 content lines ("NAME;PARAM=x:value"), in the order read.
    QStringList extraLines;
    QByteArray picture;
    // What the reading of a vCard skipped (lines that were no property), for the caller to report; not
    // stored.
    QStringList skippedLines;

    const QString& stored(ContactProperty p) const { return values[std::size_t(p)]; }
    // What a reader sees: a full name or an address text that was never set is composed from its
    // parts, as Outlook does.
    QString value(ContactProperty p) const;
    // Line breaks are kept as CR LF, whatever the caller used, so that every path in and out of the
    // store (vCard, API) gives the same text back.
    void set(ContactProperty p, const QString& value);
    void clear();
    bool isEmpty() const;

    QByteArray toJson() const;
    // Throws Error for a value that is not our JSON.
    static ContactData fromJson(const QByteArray& json);
    // One stored value straight from the JSON toJson wrote, without reading the rest (filters over
    // many items read one or two properties of each).
    static QString jsonValue(QByteArrayView json, QByteArrayView propertyName);
};

QString composeFullName(const ContactData& data);
QString composeAddress(const ContactData& data, AddressBlock block);
QString normalizeLineBreaks(const QString& text);

// Date texts of the store and the day numbers of the interface.
TDateTime dateTextToDateTime(const QString& text);
QString dateTimeToDateText(TDateTime value);
// "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm:ss"; an empty QDateTime for text that is neither.
QDateTime parseStoredDate(const QString& text);

} // namespace mrby
