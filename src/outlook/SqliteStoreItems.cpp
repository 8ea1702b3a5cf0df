// The items of a folder of the embedded contact store: counting, sorting and restricting them.

#include "outlook/ContactData.h"
#include "outlook/Filter.h"
#include "outlook/SqliteStorePrivate.h"

#include <algorithm>
#include <limits>

namespace mrby::sqlstore {

namespace {

// One folder's item list as the interface sees it. It holds the sort and filter settings and
// caches the matching item ids, which ids() rebuilds whenever the store has changed since the last
// build.
class SqlItems final : public IRDOItems {
public:
    SqlItems(DbPtr db, std::int64_t folder) : m_db(std::move(db)), m_folder(folder) {}

    // Counting goes through ids(), so it can rescan the folder if anything was committed since the
    // last call.
    int Count() override { return int(ids().size()); }

    // Indexes are 1-based: with three items, Item(3) loads list[2], while Item(0) or Item(4)
    // throws with the count in the message.
    std::shared_ptr<IRDOMail> Item(int index) override {
        // A reference to the cache: ids() rebuilds it only on a later call, so it stays valid for
        // this lookup.
        const std::vector<std::int64_t>& list = ids();
        if (index < 1 || std::size_t(index) > list.size())
            throw Error(QStringLiteral("Item %1 does not exist; the collection holds %2.")
                            .arg(index)
                            .arg(list.size()));
        return loadItem(m_db, list[std::size_t(index - 1)]);
    }

    std::shared_ptr<IRDOMail> Add(const QString& messageClass) override {
        // Nothing is stored until Save, which checks the folder is still there.
        QString cls = messageClass.trimmed().isEmpty() ? QStringLiteral("IPM.Contact") : messageClass;
        // A blank or all-space class becomes IPM.Contact; any other class is passed on untrimmed.
        return newItem(m_db, m_folder, cls);
    }

    // An unknown property throws before any setting changes, so the collection keeps its previous
    // order.
    void Sort(const QString& property, bool descending) override {
        auto f = filter::sortField(property);
        if (!f)
            throw Error(QStringLiteral(
                            "Cannot sort by \"%1\"; sort by LastModificationTime, CreationTime, FullName or "
                            "MessageClass.")
                            .arg(property));
        m_sort = *f;
        m_descending = descending;
        // Clearing m_valid forces a rebuild even when the store's stamp has not moved, since the
        // order changed without a commit.
        m_valid = false;
    }

    // Returns a new collection and leaves this one as it was. Parsing comes first, so a bad filter
    // throws before anything is built.
    std::shared_ptr<IRDOItems> Restrict(const QString& filterText) override {
        filter::Filter parsed = filter::Filter::parse(filterText); // errors carry positions in this text
        auto result = std::make_shared<SqlItems>(m_db, m_folder);
        result->m_sort = m_sort;
        result->m_descending = m_descending;
        // A second restriction is combined with the first as "(A) and (B)" and reparsed whole, so
        // further Restrict calls keep narrowing the result.
        if (m_filterText.isEmpty()) {
            result->m_filterText = filterText;
            result->m_filter = std::make_shared<filter::Filter>(std::move(parsed));
        } else {
            result->m_filterText = QStringLiteral("(%1) and (%2)").arg(m_filterText, filterText);
            result->m_filter = std::make_shared<filter::Filter>(filter::Filter::parse(result->m_filterText));
        }
        return result;
    }

private:
    // Called inside the read transaction, so the folder check and the scan see the same snapshot.
    void requireFolder() {
        auto q = m_db->conn.query("SELECT 1 FROM folders WHERE id = ?1", m_folder);
        if (!q->step()) throw Error(QStringLiteral("The folder no longer exists."));
    }

    struct Row {
        std::int64_t id, modified, created;
        QString messageClass, fullName; // only when sorting by them
    };

    // Returns the cached list while the stamp matches. The stamp pairs SQLite's data_version
    // (commits by other connections) with this session's own commit count, so a commit from either
    // side forces a rescan.
    const std::vector<std::int64_t>& ids() {
        m_db->requireLogOn();
        auto stamp = m_db->stamp();
        if (m_valid && stamp == m_stamp) return m_ids;
        sql::ReadTransaction read(m_db->conn);
        requireFolder();

        using filter::Field;
        filter::Filter::Range range;
        std::vector<Field> fields;
        if (m_filter) {
            range = m_filter->modifiedRange();
            fields = m_filter->fields();
        }
        // Sorting by class or full name needs those text columns, so it forces the wide query even
        // without a filter.
        const bool sortByText =
            m_sort && (m_sort->kind == Field::MessageClass || m_sort->kind == Field::Contact);
        bool wide = sortByText;
        // Where each field's value comes from: a column of the item, one property of its JSON, or (for
        // an address text composed from its parts) all of it.
        enum Source { FromRow, FromJson, FromAll };
        std::vector<Source> sources;
        std::vector<QByteArray> jsonKeys;
        // One source and one JSON key are pushed for every field, even those read from a row
        // column, so both vectors stay index-aligned with fields and values.
        for (const Field& f : fields) {
            Source source = FromRow;
            if (f.kind == Field::MessageClass || f.kind == Field::EntryID) wide = true;
            if (f.kind == Field::Contact) {
                wide = true;
                if (f.property == ContactProperty::BusinessAddress ||
                    f.property == ContactProperty::HomeAddress ||
                    f.property == ContactProperty::OtherAddress ||
                    f.property == ContactProperty::MailingAddress)
                    source = FromAll;
                else if (f.property != ContactProperty::FullName)
                    source = FromJson;
            }
            sources.push_back(source);
            jsonKeys.push_back(propertyName(f.property).toLatin1());
        }

        std::vector<Row> rows;
        // An empty modified range (from not below to) skips the query, and the list is empty.
        if (range.from < range.to) {
            // A bounded LastModificationTime goes through its index; anything else reads the table in
            // order, which beats an index lookup per item.
            const bool bounded = range.from != std::numeric_limits<std::int64_t>::min() ||
                                 range.to != std::numeric_limits<std::int64_t>::max();
            static constexpr sql::Sql kWideInRange(
                "SELECT id, modified, created, message_class, full_name, entry_id, props FROM items "
                "WHERE folder = ?1 AND modified >= ?2 AND modified < ?3 ORDER BY id");
            static constexpr sql::Sql kNarrowInRange("SELECT id, modified, created FROM items "
                                                     "WHERE folder = ?1 AND modified >= ?2 AND modified < ?3 "
                                                     "ORDER BY id");
            static constexpr sql::Sql kWideAll(
                "SELECT id, modified, created, message_class, full_name, entry_id, props FROM items "
                "NOT INDEXED WHERE folder = ?1 ORDER BY id");
            static constexpr sql::Sql kNarrowAll(
                "SELECT id, modified, created FROM items NOT INDEXED WHERE folder = ?1 ORDER BY id");
            sql::Query q = bounded ? m_db->conn.query(wide ? kWideInRange : kNarrowInRange, m_folder,
                                                      range.from, range.to)
                                   : m_db->conn.query(wide ? kWideAll : kNarrowAll, m_folder);
            // Reused for every row; each slot is cleared before it is filled, so no value leaks
            // from the previous item.
            std::vector<filter::Value> values(fields.size());
            while (q->step()) {
                Row row{q->integer(0), q->integer(1), q->integer(2), {}, {}};
                if (m_filter) {
                    QByteArray props;
                    std::optional<ContactData> all;
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        const Field& f = fields[i];
                        filter::Value& v = values[i];
                        v.ms.reset();
                        v.text.clear();
                        switch (f.kind) {
                        case Field::LastModificationTime:
                            v.ms = row.modified;
                            break;
                        case Field::CreationTime:
                            v.ms = row.created;
                            break;
                        case Field::MessageClass:
                            v.text = q->text(3);
                            break;
                        case Field::EntryID:
                            v.text = q->text(5);
                            break;
                        case Field::Contact:
                            if (sources[i] == FromRow) {
                                v.text = q->text(4);
                            } else {
                                // The props JSON is fetched at most once per row and only when
                                // some field needs it; the full ContactData parse happens at most
                                // once too.
                                if (props.isNull()) props = q->blob(6);
                                if (sources[i] == FromJson) {
                                    v.text = ContactData::jsonValue(props, jsonKeys[i]);
                                } else {
                                    if (!all) all = ContactData::fromJson(props);
                                    v.text = all->value(f.property);
                                }
                            }
                            // A date property stored as text is compared in milliseconds. Text
                            // that does not parse leaves ms empty, so the date test sees no value.
                            if (f.isDate()) {
                                QDateTime d = parseStoredDate(v.text);
                                if (d.isValid()) v.ms = d.toMSecsSinceEpoch();
                            }
                            break;
                        }
                    }
                    // Rows that fail the filter are dropped before their text sort keys are
                    // copied.
                    if (!m_filter->matches(values)) continue;
                }
                if (sortByText) {
                    row.messageClass = q->text(3);
                    row.fullName = q->text(4);
                }
                rows.push_back(std::move(row));
            }
        }

        // The read transaction ends before sorting, which only works on the rows already in
        // memory.
        read.commit();

        // Sorting permutes indexes rather than moving Row objects with their strings.
        std::vector<std::size_t> order(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            order[r] = r;
        if (m_sort) {
            // Produces -1, 0 or 1. Any kind not listed, that is a contact sort, compares full
            // names without regard to case.
            auto key = [&](std::size_t a, std::size_t b) -> int {
                const Row& x = rows[a];
                const Row& y = rows[b];
                switch (m_sort->kind) {
                case Field::LastModificationTime:
                    return x.modified < y.modified ? -1 : x.modified > y.modified ? 1 : 0;
                case Field::CreationTime:
                    return x.created < y.created ? -1 : x.created > y.created ? 1 : 0;
                case Field::MessageClass:
                    return x.messageClass.compare(y.messageClass, Qt::CaseInsensitive);
                default:
                    return x.fullName.compare(y.fullName, Qt::CaseInsensitive);
                }
            };
            // Equal keys keep the order in which the items were added, in either direction.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                int c = key(a, b);
                // Descending flips the test instead of reversing the result. Rows arrive in id
                // order, so ids 5 and 7 with equal keys stay 5, 7 in both directions.
                return m_descending ? c > 0 : c < 0;
            });
        }
        m_ids.clear();
        m_ids.reserve(order.size());
        for (std::size_t r : order)
            m_ids.push_back(rows[r].id);
        // The stamp was read before the scan. A commit that races the scan leaves it stale, so the
        // next call rescans rather than missing the change.
        m_stamp = stamp;
        m_valid = true;
        return m_ids;
    }

    DbPtr m_db;
    std::int64_t m_folder;
    // Empty means no sort: items stay in ascending id order.
    std::optional<filter::Field> m_sort;
    bool m_descending = false;
    // The whole filter text so far, kept so that a further Restrict can reparse it together with
    // the new text.
    QString m_filterText;
    // Null when the collection is unrestricted; otherwise shared with nothing else after Restrict
    // builds it.
    std::shared_ptr<const filter::Filter> m_filter;
    std::vector<std::int64_t> m_ids;
    std::pair<std::int64_t, std::int64_t> m_stamp;
    // False until the first build and after each Sort; only while it is true is m_ids returned
    // without a scan.
    bool m_valid = false;
};

} // namespace

// An unrestricted, unsorted list; nothing is read until the first Count or Item.
std::shared_ptr<IRDOItems> makeItems(const DbPtr& db, std::int64_t folder) {
    return std::make_shared<SqlItems>(db, folder);
}

} // namespace mrby::sqlstore
