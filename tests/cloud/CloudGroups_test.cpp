// Group cards of an iCloud address book: what makes a card a group, who its members are, how a
// member is added, and which card a name in the group list stands for.

#include "cloud/CloudGroups.h"

#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mrby {
namespace {

std::unique_ptr<TCDContact> cardOf(const QString& lines) {
    auto c = std::make_unique<TCDContact>();
    c->SetvCard(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n") + lines + QStringLiteral("END:VCARD\r\n"));
    return c;
}

// Enough of an address book for the look-up.
struct Book {
    std::vector<std::unique_ptr<TCDContact>> cards;
    int ContactCount() const { return int(cards.size()); }
    TCDContact* GetContact(int i) const { return cards[size_t(i)].get(); }
    TCDContact* add(const QString& lines) {
        cards.push_back(cardOf(lines));
        return cards.back().get();
    }
};

TEST(CloudGroups, WhatMakesACardAGroup) {
    const struct {
        const char* lines;
        bool group;
    } rows[] = {
        {"FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n", true},
        {"FN:Friends\r\nx-addressbookserver-kind:group\r\n", true}, // names are upper-cased when read
        {"FN:Friends\r\nitem1.X-ADDRESSBOOKSERVER-KIND:group\r\n", true},
        {"FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:Group\r\n", false}, // the value is compared exactly
        {"FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:individual\r\n", false},
        {"FN:Friends\r\nX-ADDRESSBOOKSERVER-KIND:individual\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n", true},
        {"FN:group\r\nNOTE:X-ADDRESSBOOKSERVER-KIND:group\r\n", false},
        {"FN:Plain\r\nN:Plain;;;;\r\n", false},
        // A fold may cut the name, blank lines between its pieces included; a line break alone ends it.
        {"FN:Friends\r\nX-ADDRESSBOOKSER\r\n VER-KIND:group\r\n", true},
        {"FN:Friends\r\nX-ADDRESSBOOKSER\n\r\n VER-KIND:group\r\n", true},
        {"FN:Friends\r\nX-ADDRESSBOOKSER\r\nVER-KIND:group\r\n", false},
    };
    // Each card is asked before anything else has read it, and again once it has been read.
    for (const auto& row : rows) {
        auto card = cardOf(QString::fromUtf8(row.lines));
        EXPECT_EQ(IsGroup(*card), row.group) << row.lines;
        (void)card->FormattedName();
        EXPECT_EQ(IsGroup(*card), row.group) << row.lines << " (read)";
    }
}

TEST(CloudGroups, MembersAreNamedByTheirWholeUid) {
    auto group = cardOf(QStringLiteral("FN:Team\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
                                       "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:123\r\n"
                                       "x-addressbookserver-member:urn:uuid:lower-case-line\r\n"
                                       "X-ADDRESSBOOKSERVER-MEMBER:bare-uid\r\n"
                                       "X-OTHER-MEMBER:urn:uuid:elsewhere\r\n"));
    const struct {
        const char* uid;
        bool member;
    } rows[] = {
        {"123", true},
        {"12", false}, // only the start of a member's UID
        {"23", false}, // only its end
        {"1234", false},
        {"lower-case-line", true},
        {"bare-uid", true},
        {"elsewhere", false},
        {"urn:uuid:123", true}, // a UID that is itself the URN
        {"", false},            // a card without a UID is nobody's member
    };
    for (const auto& row : rows) {
        TCDContact c;
        c.SetUID(QString::fromUtf8(row.uid));
        EXPECT_EQ(ContactIsInGroup(c, group.get()), row.member) << row.uid;
        EXPECT_TRUE(ContactIsInGroup(c, nullptr)) << "without a group everybody is a member";
    }
}

TEST(CloudGroups, AddingAMemberWritesOneLineOnceAndSurvivesTheCardText) {
    auto group = cardOf(QStringLiteral("UID:g\r\nFN:Team\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
                                       "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:123\r\n"));
    TCDContact member;
    member.SetUID(QStringLiteral("12")); // a part of the existing member's UID: still added
    EXPECT_TRUE(AddGroupMember(*group, member));
    EXPECT_FALSE(AddGroupMember(*group, member));
    TCDContact nameless;
    nameless.SetUID(QString());
    EXPECT_FALSE(AddGroupMember(*group, nameless));

    const QString text = group->vCard();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:12\r\n")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER")), 2);
    auto again = cardOf(QString());
    again->SetvCard(text);
    EXPECT_TRUE(ContactIsInGroup(member, again.get()));
    EXPECT_EQ(GroupMemberLine(QStringLiteral("abc")), "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:abc");
}

TEST(CloudGroups, AGroupNameFindsTheLastGroupCardOfThatName) {
    Book book;
    book.add(QStringLiteral("UID:p\r\nFN:Family\r\n")); // a person of that name is no group
    TCDContact* first = book.add(QStringLiteral("UID:g1\r\nFN:Family\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"));
    book.add(QStringLiteral("UID:g2\r\nFN:family\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"));
    TCDContact* second =
        book.add(QStringLiteral("UID:g3\r\nFN:Family\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"));
    TCDContact* all =
        book.add(QStringLiteral("UID:g4\r\nFN:(all contacts)\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"));

    EXPECT_EQ(FindGroupCard(book, QStringLiteral("Family")), second);
    EXPECT_NE(first, second);
    EXPECT_EQ(FindGroupCard(book, QStringLiteral("Work")), nullptr);
    // A group literally named like the list's first entry is what that entry selects.
    EXPECT_EQ(FindGroupCard(book, kAllContactsEntry), all);
    book.cards.pop_back();
    EXPECT_EQ(FindGroupCard(book, kAllContactsEntry), nullptr);
}

} // namespace
} // namespace mrby
