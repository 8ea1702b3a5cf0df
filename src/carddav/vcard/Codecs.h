#pragma once

// Stateless text and date helpers shared by the vCard model and the CardDAV client.

#include "platform/DateTimeValue.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class QIODevice;

namespace mrby {

struct ZoneRule;

QString EscapeVCardText(const QString& text);
// EscapeVCardText that also puts a backslash before every ";", in the same single pass, for a text
// value or component that is later joined with ";".
QString EscapeVCardComponent(const QString& text);
QString UnescapeVCardText(const QString& text);

QByteArray EncodeQuotedPrintable(const QByteArray& bytes);
QByteArray DecodeQuotedPrintable(const QByteArray& bytes);

// Reads the stream from its current position to its end. Decoding skips characters outside the
// alphabet, stops at the first "=" and drops an incomplete last group; it never fails on its input.
// Both throw Error only when the stream itself cannot be read or written.
QByteArray Base64FromStream(QIODevice& stream);
void Base64ToStream(const QByteArray& base64, QIODevice& stream);
// The same without a stream, for callers that hold the bytes already.
QByteArray Base64Encode(QByteArrayView bytes);
QByteArray Base64Decode(QByteArrayView base64);

QString FormatVCardDate(TDateTime value, bool basic);
// These three throw ConversionError on digits that are no number or a date that does not exist.
TDateTime ParseVCardDate(const QString& text);
TDateTime ParseVCardDatePart(const QString& text);
TDateTime ParseVCardTimePart(const QString& text);

// Throws ConversionError only when neither the Internet nor the vCard reading works.
TDateTime ParseInternetDate(const QString& text);
// Returns false for an empty text; throws ConversionError for a date that cannot be read.
bool ParseInternetDateStrict(QString& text, TDateTime& value);

int UtcOffsetForDate(TDateTime value);
TDateTime ZoneTransitionDate(const ZoneRule& rule, int year);
TDateTime LocalToUtc(TDateTime value);
TDateTime UtcToLocal(TDateTime value);

QString VariantToText(const QVariant& value);
QString VariantToWideText(const QVariant& value);

// Conversions between TDateTime and Qt's types (no zone is applied: the date and time fields are
// taken and given as they stand). An invalid QDateTime gives 0 and 0 gives an invalid QDateTime; other
// results carry Qt::UTC only so that no daylight rule can move their fields.
TDateTime ToTDateTime(const QDateTime& value);
QDateTime FromTDateTime(TDateTime value);

} // namespace mrby
