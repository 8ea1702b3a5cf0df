#pragma once

// The local time-zone record in the form the date helpers work with: a bias and two yearly
// transition rules, as Windows describes a zone. On other systems it is derived from the zone data.

#include <optional>

class QTimeZone;

namespace mrby {

// A yearly transition: the occurrence-th weekday of a month at a local time of day (the clock time
// just before the change).
struct ZoneRule {
    int month = 0;      // 1..12; 0 on the standard rule means the zone has no daylight saving
    int weekday = 0;    // 0 = Sunday .. 6 = Saturday
    int occurrence = 0; // 1..5, 5 = the last one of the month
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool operator==(const ZoneRule&) const = default;
};

struct TimeZoneRecord {
    int bias = 0; // minutes; UTC = local time + bias
    ZoneRule standardDate;
    int standardBias = 0; // minutes added to bias while standard time applies
    ZoneRule daylightDate;
    int daylightBias = 0; // minutes added to bias while daylight time applies

    bool operator==(const TimeZoneRecord&) const = default;
};

// The record of the system's zone for the current year (cached; recomputed when the year or the TZ
// variable changes), or the one that tests put in its place.
TimeZoneRecord currentTimeZoneRecord();

// Tests inject a record here; std::nullopt goes back to the system's.
void setTimeZoneRecordForTesting(std::optional<TimeZoneRecord> record);

// Derives the rules of a zone from its transitions in the given year. A zone without a change into
// and out of daylight time that year gets standard month 0 and the year's standard offset as bias.
TimeZoneRecord timeZoneRecordFor(const QTimeZone& zone, int year);

} // namespace mrby
