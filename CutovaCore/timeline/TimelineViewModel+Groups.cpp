// TimelineViewModel: grouping and ungrouping the selected clips.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipGroups.h"

namespace cutova {

// Turns the selected clips into a group or takes them out of one, each through a single named
// commit, and looks up the members of a clip's group. The selection is copied before the commit
// starts, so the edit works on the ids as they stood when the command was called.
void TimelineViewModel::groupClips() {
    if (!appState_) return;
    const UuidSet selection = appState_->selectedClipIDs.get();
    commit(QStringLiteral("Group Clips"),
           [&](const Project& p) { return cutova::groupClips(p, selection, makeUuid()); });
}

void TimelineViewModel::ungroupClips() {
    if (!appState_) return;
    const UuidSet selection = appState_->selectedClipIDs.get();
    commit(QStringLiteral("Ungroup Clips"),
           [&](const Project& p) { return cutova::ungroupClips(p, selection); });
}

UuidSet TimelineViewModel::groupMemberIDs(const Uuid& clipID) const {
    // Without a project the clip stands as its own only member, so the answer still contains
    // clipID.
    return project() ? cutova::groupMemberIDs(project()->timeline, clipID) : UuidSet{clipID};
}

} // namespace cutova
