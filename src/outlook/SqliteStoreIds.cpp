/*
 * Builds and parses the store's upper-case hex entry IDs. Store and folder IDs join a
 * time-and-counter head with 64 random bits. Item IDs join a per-store random prefix, the row id
 * and a check, each at a fixed width, so itemRowId can cut the row id back out by position.
 * normalizeEntryId only trims, upper-cases and checks that the text is hex of at least 32 digits.
 */
#include "outlook/SqliteStoreIds.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <atomic>
#include <limits>

namespace mrby::sqlstore {

namespace {
// An item ID is always 16 + 16 + 8 = 40 hex digits, and itemRowId refuses any other length.
constexpr int kItemPrefixDigits = 16, kItemRowDigits = 16, kItemCheckDigits = 8;
constexpr int kItemIdDigits = kItemPrefixDigits + kItemRowDigits + kItemCheckDigits;
} // namespace

QString newEntryId() {
    // 16 bytes: the time in milliseconds and a counter, then 8 random bytes. Opaque to callers, unique
    // across stores and machines, and increasing, so that the entry-ID index grows at its end instead
    // of touching a random page on every insert.
    static std::atomic<quint32> counter{0};
    const quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
    // The milliseconds are shifted left 16 bits and the low 16 bits take the counter, masked so it
    // wraps after 65535. Two IDs made in the same millisecond therefore still differ in their
    // head.
    const quint64 head = (ms << 16) | (counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFF);
    const quint64 tail = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1%2")
        .arg(head, 16, 16, QLatin1Char('0'))
        .arg(tail, 16, 16, QLatin1Char('0'))
        .toUpper();
}

QString newItemPrefix() {
    // The prefix is padded to 16 digits, so a small random value still fills the prefix width.
    return QStringLiteral("%1")
        .arg(QRandomGenerator::system()->generate64(), kItemPrefixDigits, 16, QLatin1Char('0'))
        .toUpper();
}

QString itemEntryId(const QString& prefix, std::int64_t rowId, quint32 check) {
    return (prefix + QStringLiteral("%1%2")
                         .arg(quint64(rowId), kItemRowDigits, 16, QLatin1Char('0'))
                         .arg(check, kItemCheckDigits, 16, QLatin1Char('0')))
        .toUpper();
}

std::optional<std::int64_t> itemRowId(const QString& prefix, const QString& entryId) {
    // An empty prefix is refused so that any 40-digit text cannot pass the startsWith test.
    if (prefix.isEmpty() || entryId.size() != kItemIdDigits || !entryId.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const qulonglong row = QStringView(entryId).mid(kItemPrefixDigits, kItemRowDigits).toULongLong(&ok, 16);
    // Row 0 and values above the int64 maximum are refused, since neither can be a saved row id.
    if (!ok || row == 0 || row > qulonglong(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(row);
}

std::optional<QString> normalizeEntryId(const QString& text) {
    QString t = text.trimmed().toUpper();
    // The check is only "at least 32 hex digits", so both 32-digit store and folder IDs and
    // 40-digit item IDs pass.
    if (t.size() < 32) return std::nullopt;
    for (QChar c : t)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return std::nullopt;
    return t;
}

} // namespace mrby::sqlstore
