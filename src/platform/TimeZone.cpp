#include "platform/TimeZone.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <mutex>

namespace mrby {

namespace {

struct Cache {
    std::mutex lock; // guards everything below
    std::optional<TimeZoneRecord> injected;
    bool valid = false;
    int year = 0;
    QByteArray tz;
    TimeZoneRecord record;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The local clock time just before the change, as a yearly rule.
ZoneRule ruleOf(const QDateTime& atUtc, int offsetBeforeSeconds) {
    const QDateTime local = atUtc.toUTC().addSecs(offsetBeforeSeconds);
    const QDate d = local.date();
    const QTime t = local.time();
    ZoneRule r;
    r.month = d.month();
    r.weekday = d.dayOfWeek() % 7;
    // A change on the last such weekday of the month is almost always a "last Sunday" rule, so it is
    // written as occurrence 5 and stays right in years where that is the fourth one.
    r.occurrence = d.day() + 7 > d.daysInMonth() ? 5 : (d.day() - 1) / 7 + 1;
    r.hour = t.hour();
    r.minute = t.minute();
    r.second = t.second();
    r.millisecond = t.msec();
    return r;
}

} // namespace

TimeZoneRecord timeZoneRecordFor(const QTimeZone& zone, int year) {
    TimeZoneRecord rec;
    if (!zone.isValid()) return rec;
    const QDateTime from(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime middle(QDate(year, 7, 1), QTime(12, 0), Qt::UTC);

    std::optional<QTimeZone::OffsetData> intoDaylight, intoStandard;
    int offsetBeforeDaylight = 0, offsetBeforeStandard = 0;
    if (zone.hasTransitions()) {
        for (const QTimeZone::OffsetData& t : zone.transitions(from, to)) {
            const QDateTime before = t.atUtc.addSecs(-1);
            const bool wasDaylight = zone.isDaylightTime(before);
            const bool isDaylight = t.daylightTimeOffset != 0;
            // Changes of the standard offset or of the zone's name alone are no daylight rule.
            if (isDaylight && !wasDaylight && !intoDaylight) {
                intoDaylight = t;
                offsetBeforeDaylight = zone.offsetFromUtc(before);
            } else if (!isDaylight && wasDaylight && !intoStandard) {
                intoStandard = t;
                offsetBeforeStandard = zone.offsetFromUtc(before);
            }
        }
    }
    if (!intoDaylight || !intoStandard) {
        rec.bias = -zone.standardTimeOffset(middle) / 60;
        return rec;
    }
    rec.bias = -intoStandard->standardTimeOffset / 60;
    rec.standardDate = ruleOf(intoStandard->atUtc, offsetBeforeStandard);
    rec.standardBias = -intoStandard->offsetFromUtc / 60 - rec.bias;
    rec.daylightDate = ruleOf(intoDaylight->atUtc, offsetBeforeDaylight);
    rec.daylightBias = -intoDaylight->offsetFromUtc / 60 - rec.bias;
    return rec;
}

TimeZoneRecord currentTimeZoneRecord() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.injected) return *c.injected;
    const int year = QDate::currentDate().year();
    QByteArray tz = qgetenv("TZ");
    if (!c.valid || c.year != year || c.tz != tz) {
        c.record = timeZoneRecordFor(QTimeZone::systemTimeZone(), year);
        c.year = year;
        c.tz = std::move(tz);
        c.valid = true;
    }
    return c.record;
}

void setTimeZoneRecordForTesting(std::optional<TimeZoneRecord> record) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.injected = std::move(record);
    c.valid = false;
}

} // namespace mrby
