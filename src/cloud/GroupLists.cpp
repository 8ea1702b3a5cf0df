#include "cloud/GroupLists.h"

namespace mrby {

void GetEContacts(IGoogleContacts& google, GroupList& list, const ListCheckpoint& checkpoint) {
    list.Clear();
    google.GetContactGroups();
    for (const TGGroup& group : google.Groups()) {
        try {
            if (checkpoint) checkpoint();
        } catch (const std::exception&) {
            continue; // an error while listing one group drops that entry only
        }
        list.Entries << group.Summary;
        list.GroupIDs << group.ID;
        list.Cards << nullptr;
    }
    if (!list.Entries.isEmpty()) list.Selected = 0;
}

} // namespace mrby
