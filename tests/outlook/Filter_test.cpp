/*
 * Tests the text filters that Restrict accepts and the order that Sort gives, on the Contacts
 * folder of the StoreTest fixture. SetUp saves four contacts and sets the fixture's clock before
 * each save, so each one gets a chosen modification time. Each filter runs against the folder's
 * item collection, and the full names that come back, in collection order, are compared with the
 * expected list. Malformed filters must throw FilterError with a one-based position that the
 * message repeats, and filters that are too deep or too long must be refused. The last test checks
 * that Sort reorders the live collection and that a restricted view follows it, even after a save
 * moves an item.
 */
#include "StoreTestSupport.h"

#include "outlook/Filter.h"

namespace mrby::test {
namespace {

// Turns a wall-clock time in the local zone into UTC. The day boundaries the expected results rely
// on (Alpha at 23:59 on 30 April, Bravo and Delta at midnight) then fall where the filter's
// date-only values put them, whatever zone the run uses.
QDateTime local(int y, int m, int d, int h = 0, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime).toUTC();
}

// Four items saved out of time order, each with a few properties to filter on.
class FilterTest : public StoreTest {
protected:
    // The saves run Charlie, Alpha, Delta, Bravo, which is neither name order nor time order. So a
    // result in either of those orders can only come from Sort, and the unsorted collection shows
    // the save order.
    void SetUp() override {
        StoreTest::SetUp();
        add("Charlie", local(2024, 5, 3, 15, 0), "Acme", "IPM.Contact", 31000.0);
        // "ACME" differs from Charlie's "Acme" only in case, for the case-insensitive comparison.
        // 23:59 on 30 April is the last minute before the '2024-05-01' boundary.
        add("Alpha", local(2024, 4, 30, 23, 59), "ACME", "IPM.Contact", 0);
        add("Delta", local(2024, 5, 4, 0, 0), "Other Inc", "IPM.DistList", 33000.0);
        // Bravo has an empty company, which the "= ''" cases rely on. Its message class extends
        // IPM.Contact, so the MessageClass case must match the whole text.
        add("Bravo", local(2024, 5, 1, 0, 0), "", "IPM.Contact.Custom", 0);
        // Taken after all four saves; the sort test relies on this collection staying live.
        items = contacts()->Items();
    }

    // A birthday of 0 is stored as no birthday at all, which the Birthday cases rely on.
    void add(const QString& name, const QDateTime& when, const QString& company, const QString& cls,
             double birthday) {
        // Setting the fixture's clock before the item is made and saved gives it both creation and
        // modification time equal to when; the CreationTime filter and the sort test depend on
        // this.
        now = when;
        auto item = ContactView(contacts()->Items()->Add(cls));
        item->SetFullName(name);
        item->SetCompanyName(company);
        item->SetBirthday(birthday);
        // Only Bravo gets a city, so only its composed BusinessAddress is non-empty. Its job title
        // and department carry an apostrophe, double quotes, a backslash and CR LF, to test how
        // quoted filter values are read.
        if (name == "Bravo") {
            item->SetBusinessAddressCity("Oslo");
            item->SetJobTitle("O'Neil's boss");
            item->SetDepartment("R&D \"Labs\"\\West\r\nFloor 2");
        }
        // The case [CompanyName] = 'Zed' expects no match, so the filter must compare the company
        // field itself and not text found inside another property.
        if (name == "Charlie") item->SetDepartment("x\",\"CompanyName\":\"Zed"); // looks like a key inside
        item->Save();
    }

    // Items are indexed from 1 to Count inclusive, so the list keeps the collection's order.
    static QStringList names(IRDOItems& list) {
        QStringList out;
        for (int i = 1; i <= list.Count(); ++i)
            out << ContactView(list.Item(i))->FullName();
        return out;
    }

    std::shared_ptr<IRDOItems> items;
};

// Each case pairs a filter with the names it must keep, in save order: Charlie, Alpha, Delta,
// Bravo.
TEST_F(FilterTest, FiltersSelectTheRightItems) {
    // 31000 is 1984-11-14 and 33000 is 1990-05-07.
    const std::pair<const char*, QStringList> cases[] = {
        // The form the export builds: the end day is in the range, all of it.
        {"LastModificationTime >= '2024-05-01' and LastModificationTime <= '2024-05-03'",
         {"Charlie", "Bravo"}},
        {"[LastModificationTime] < '2024-05-01'", {"Alpha"}},
        {"LastModificationTime > '2024-05-03'", {"Delta"}},
        {"LastModificationTime = '2024-05-03'", {"Charlie"}},
        {"LastModificationTime <> '2024-05-03'", {"Alpha", "Delta", "Bravo"}},
        {"lastmodificationtime >= '2024-05-03 15:00'", {"Charlie", "Delta"}},
        {"LastModificationTime > '2024-05-03T15:00'", {"Delta"}}, // a minute covers the whole minute
        {"LastModificationTime >= '5/3/2024 3:00 PM'", {"Charlie", "Delta"}},
        {"[CreationTime] <= '2024-04-30'", {"Alpha"}},
        {"[CompanyName] = 'acme'", {"Charlie", "Alpha"}}, // text compares without regard to case
        {"not ([CompanyName] = 'Acme') or [FullName] = 'Alpha'", {"Alpha", "Delta", "Bravo"}},
        {"NOT [CompanyName] = 'Acme' AND NOT [CompanyName] = ''", {"Delta"}},
        {"([MessageClass] = 'IPM.DistList' or MessageClass = \"IPM.Contact.Custom\")", {"Delta", "Bravo"}},
        {"[Birthday] >= '1990-01-01'", {"Delta"}},
        {"[Birthday] < '1990-01-01'", {"Charlie"}}, // no birthday matches no comparison but "<>"
        {"[Birthday] <> '1984-11-14'", {"Alpha", "Delta", "Bravo"}},
        {"[FullName] < 'C'", {"Alpha", "Bravo"}},
        {"[BusinessAddress] <> ''", {"Bravo"}}, // composed from its parts
        {"[JobTitle] = 'O''Neil''s boss'", {"Bravo"}},
        {"[Department] = 'R&D \"Labs\"\\West\r\nFloor 2'", {"Bravo"}},
        {"[CompanyName] = 'Zed'", {}},
        {"[FullName] = 'x' or [FullName] = 'Delta' and [CompanyName] = 'Other Inc'", {"Delta"}},
    };
    // With a date-only value a comparison covers the whole day. '= 2024-05-03' matches Charlie at
    // 15:00, and '> 2024-05-03' skips it and keeps only Delta at midnight on the 4th. With '15:00'
    // given, '>=' keeps Charlie while '>' drops it, because the whole minute counts.
    for (const auto& [filterText, expected] : cases) {
        auto restricted = items->Restrict(QString::fromUtf8(filterText));
        // Printing the filter text names the failing case among the many that share this line.
        EXPECT_EQ(names(*restricted), expected) << filterText;
    }
    EXPECT_EQ(items->Count(), 4); // restricting leaves the source collection as it was
}

// Each case gives the filter, the expected one-based position and a fragment of the message. For
// example, in "FullName = 'x" the opening quote stands at position 12, after the 11 characters of
// "FullName = ". An input that ends too early reports one past its last character, as 41 for a
// 40-character filter ending in "and".
TEST_F(FilterTest, MalformedFiltersSayWhereTheyGoWrong) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"", 1, "empty"},
        {"LastModificationTime >= '2024-05-01' and", 41, "expected a property name"},
        {"Foo = 'x'", 1, "unknown property \"Foo\""},
        {"FullName = 'x' and [Full Name] = 'y'", 20, "unknown property"},
        {"LastModificationTime >= 2024-05-01", 25, "expected a value in quotes"},
        {"LastModificationTime >= '2024-13-01'", 25, "is not a date"},
        {"Birthday = 'soon'", 12, "is not a date"},
        {"FullName = 'x", 12, "no closing"},
        {"(FullName = 'x'", 1, "never closed"},
        {"(FullName = 'x' FullName", 17, "expected \")\""},
        {"FullName = 'x')", 15, "expected \"and\", \"or\" or the end"},
        {"FullName 'x'", 10, "expected a comparison"},
        {"FullName = 'x' and or FullName = 'y'", 20, "expected a property name"},
        {"FullName ! 'x'", 10, "use \"<>\""},
        {"[FullName = 'x'", 1, "no closing \"]\""},
        {"@SQL=\"urn:schemas:contacts:cn\" = 'x'", 1, "not supported"},
        {"FullName = 'x' # y", 16, "expected \"and\""},
    };
    for (const auto& [filterText, position, message] : cases) {
        // A return from Restrict means the filter was accepted, which counts as a failure. An
        // exception other than FilterError escapes the catch and fails the test.
        try {
            items->Restrict(QString::fromUtf8(filterText));
            ADD_FAILURE() << filterText << ": accepted";
        } catch (const FilterError& e) {
            EXPECT_EQ(e.position(), position) << filterText << ": " << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(message))) << filterText << ": " << e.what();
            // The position must also appear in the message text, not only in position().
            EXPECT_TRUE(e.message().contains(QStringLiteral("position %1").arg(position))) << e.what();
        }
    }
}

// Calls the parser directly. 5000 nested parentheses and a chain of 2001 comparisons must both end
// in FilterError instead of running out of stack or time.
TEST_F(FilterTest, AbsurdlyDeepOrLongFiltersAreRefusedNotCrashed) {
    EXPECT_THROW(filter::Filter::parse(QString(5000, QLatin1Char('(')) + "FullName = 'x'"), FilterError);
    QString many = "FullName = 'x'";
    for (int i = 0; i < 2000; ++i)
        many += " or FullName = 'x'";
    EXPECT_THROW(filter::Filter::parse(many), FilterError);
}

// Sort's second argument chooses descending order. Time order ascending is Alpha (30 April), Bravo
// (1 May), Charlie (3 May), Delta (4 May).
TEST_F(FilterTest, SortByModificationTimeEitherWayAndRestrictKeepsTheOrder) {
    EXPECT_EQ(names(*items), QStringList({"Charlie", "Alpha", "Delta", "Bravo"})); // as added
    items->Sort("LastModificationTime", false);
    EXPECT_EQ(names(*items), QStringList({"Alpha", "Bravo", "Charlie", "Delta"}));
    // A view restricted after a sort keeps that order and drops only Alpha, the one item before 1
    // May.
    auto restricted = items->Restrict("LastModificationTime >= '2024-05-01'");
    EXPECT_EQ(names(*restricted), QStringList({"Bravo", "Charlie", "Delta"}));
    // The property name may be written with brackets, as in filters. Sort with no second argument
    // sorts ascending, and an unknown name throws Error.
    items->Sort("[LastModificationTime]", true);
    EXPECT_EQ(names(*items), QStringList({"Delta", "Charlie", "Bravo", "Alpha"}));
    items->Sort("FullName");
    EXPECT_EQ(names(*items), QStringList({"Alpha", "Bravo", "Charlie", "Delta"}));
    EXPECT_THROW(items->Sort("Colour"), Error);

    // A change moves the item: saving sets LastModificationTime.
    items->Sort("LastModificationTime");
    // Moving the clock past every item and saving Alpha, first in time order, restamps only its
    // modification time. So Alpha moves to the end of both the sorted collection and the
    // restricted view taken before the save.
    now = local(2024, 6, 1, 12, 0);
    auto alpha = items->Item(1);
    alpha->Save();
    EXPECT_EQ(alpha->LastModificationTime(), now);
    EXPECT_EQ(alpha->CreationTime(), local(2024, 4, 30, 23, 59));
    EXPECT_EQ(names(*items), QStringList({"Bravo", "Charlie", "Delta", "Alpha"}));
    EXPECT_EQ(names(*restricted), QStringList({"Bravo", "Charlie", "Delta", "Alpha"})); // live too
}

} // namespace
} // namespace mrby::test
