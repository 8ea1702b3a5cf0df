/*
 * Tests how timeZoneRecordFor turns a QTimeZone and a year into a TimeZoneRecord, and how
 * currentTimeZoneRecord follows the process zone unless a record injected for testing replaces it.
 * TzGuard changes TZ for the whole process and restores it on exit. Each test that reads the
 * current record first clears any injected one, so results come from TZ.
 */
#include "platform/TimeZone.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <time.h>

using namespace mrby;

namespace {

// Sets TZ for the process and puts the previous value back.
class TzGuard {
public:
    // Whether TZ was set is kept apart from its value, so the destructor can unset a variable that
    // was absent instead of leaving it empty.
    explicit TzGuard(const char* tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", tz);
        // tzset makes the C runtime read TZ again; without it local time would keep the old zone.
        tzset();
    }
    ~TzGuard() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

// The rules of these zones have stood for years; the record must state them as Windows would.
TEST(TimeZoneRecord, DerivedFromZoneData) {
    // The current year is used, so the record reflects the rules in force now.
    const int year = QDate::currentDate().year();
    struct Row {
        const char* zone;
        TimeZoneRecord record;
    } rows[] = {
        {"Europe/Berlin", {-60, {10, 0, 5, 3, 0, 0, 0}, 0, {3, 0, 5, 2, 0, 0, 0}, -60}},
        {"America/New_York", {300, {11, 0, 1, 2, 0, 0, 0}, 0, {3, 0, 2, 2, 0, 0, 0}, -60}},
        {"Australia/Sydney", {-600, {4, 0, 1, 3, 0, 0, 0}, 0, {10, 0, 1, 2, 0, 0, 0}, -60}},
        {"Asia/Tokyo", {-540, {}, 0, {}, 0}},
        {"Asia/Kolkata", {-330, {}, 0, {}, 0}},
        {"UTC", {0, {}, 0, {}, 0}},
    };
    for (const auto& r : rows) {
        const TimeZoneRecord got = timeZoneRecordFor(QTimeZone(r.zone), year);
        EXPECT_EQ(got, r.record) << r.zone << ": bias " << got.bias << ", standard month "
                                 << got.standardDate.month << " occurrence " << got.standardDate.occurrence
                                 << " hour " << got.standardDate.hour << ", daylight month "
                                 << got.daylightDate.month << " occurrence " << got.daylightDate.occurrence
                                 << " hour " << got.daylightDate.hour << " bias " << got.daylightBias;
    }
    // An invalid zone gives a default-constructed record.
    EXPECT_EQ(timeZoneRecordFor(QTimeZone(), year), TimeZoneRecord{});
}

TEST(TimeZoneRecord, InjectedRecordWinsUntilReset) {
    TzGuard tz("Asia/Tokyo");
    // Clears any injected record, so this value comes from TZ.
    setTimeZoneRecordForTesting(std::nullopt);
    const TimeZoneRecord system = currentTimeZoneRecord();
    EXPECT_EQ(system.bias, -540);

    const TimeZoneRecord injected{-60, {10, 0, 5, 3, 0, 0, 0}, 0, {3, 0, 5, 2, 0, 0, 0}, -60};
    setTimeZoneRecordForTesting(injected);
    EXPECT_EQ(currentTimeZoneRecord(), injected);
    setTimeZoneRecordForTesting(std::nullopt);
    // Passing nullopt goes back to the system record.
    EXPECT_EQ(currentTimeZoneRecord(), system);
}

TEST(TimeZoneRecord, SystemRecordFollowsTheProcessZone) {
    setTimeZoneRecordForTesting(std::nullopt);
    const int year = QDate::currentDate().year();
    {
        TzGuard tz("Europe/Berlin");
        const TimeZoneRecord rec = currentTimeZoneRecord();
        EXPECT_EQ(rec, timeZoneRecordFor(QTimeZone("Europe/Berlin"), year));
        // Spot checks against the system's own local time: winter, summer, and both sides of a change.
        const QDate days[] = {QDate(year, 1, 15), QDate(year, 7, 1), QDate(year, 12, 31)};
        for (const QDate& d : days) {
            const QDateTime local(d, QTime(12, 0), Qt::LocalTime);
            // Only the July date is taken as summer; the January and December dates are standard
            // time.
            const bool summer = d.month() == 7;
            // Offset in seconds is minus the sum of biases in minutes times 60: for Berlin in
            // winter -(-60 + 0) * 60 = 3600, in summer -(-60 + -60) * 60 = 7200.
            EXPECT_EQ(-(rec.bias + (summer ? rec.daylightBias : rec.standardBias)) * 60,
                      local.offsetFromUtc())
                << d.toString(Qt::ISODate).toStdString();
        }
    }
    {
        TzGuard tz("America/Argentina/Buenos_Aires");
        const TimeZoneRecord rec = currentTimeZoneRecord();
        EXPECT_EQ(rec.bias, 180);
        // A month of 0 in standardDate, as in the rows for zones without changes, shows that no
        // change date is recorded.
        EXPECT_EQ(rec.standardDate.month, 0);
    }
}
