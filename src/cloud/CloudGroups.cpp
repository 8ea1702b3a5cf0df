#include "cloud/CloudGroups.h"

#include "carddav/vcard/Codecs.h"

namespace mrby {
namespace {

constexpr QLatin1StringView kKind("X-ADDRESSBOOKSERVER-KIND");
const QString kMember = QStringLiteral("X-ADDRESSBOOKSERVER-MEMBER");
const QString kUrnPrefix = QStringLiteral("urn:uuid:");

} // namespace

bool IsGroup(const TCDContact& contact) {
    // Most cards are no groups: they are not read into their models for this.
    if (!contact.MayHaveProperty(kKind)) return false;
    const qsizetype n = contact.OtherFieldsCount();
    for (qsizetype i = 0; i < n; ++i) {
        const TVCardField* f = contact.GetOtherField(i);
        if (f->FieldName == kKind && f->Values.Strings(0) == QLatin1String("group")) return true;
    }
    return false;
}

bool ContactIsInGroup(const TCDContact& contact, const TCDContact* group) {
    if (!group) return true;
    const QString& uid = contact.UID();
    if (uid.isEmpty()) return false;
    const qsizetype n = group->OtherFieldsCount();
    for (qsizetype i = 0; i < n; ++i) {
        const TVCardField* f = group->GetOtherField(i);
        if (f->FieldName != kMember) continue;
        // The whole value, not a part of it: a UID that is only the start of another member's UID
        // does not make its card a member.
        const QString value = UnescapeVCardText(f->JoinedValues()).trimmed();
        if (value == uid) return true;
        if (value.size() == kUrnPrefix.size() + uid.size() && value.startsWith(kUrnPrefix) &&
            QStringView(value).sliced(kUrnPrefix.size()) == uid)
            return true;
    }
    return false;
}

QString GroupMemberLine(const QString& uid) {
    return kMember + QLatin1Char(':') + kUrnPrefix + uid;
}

bool AddGroupMember(TCDContact& group, const TCDContact& member) {
    if (member.UID().isEmpty() || ContactIsInGroup(member, &group)) return false;
    group.NewOtherField(GroupMemberLine(EscapeVCardComponent(member.UID())));
    return true;
}

} // namespace mrby
