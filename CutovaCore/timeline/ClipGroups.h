// Clip groups: clips whose groupID holds the same value move together. A group has no record of
// its own. Grouping gives the selected clips one new id (leaving their old groups), ungrouping
// clears it; neither looks at locks or changes the selection. Operations over values; the engine
// commits them under "Group Clips" and "Ungroup Clips". Any thread.
//
//   before: A(g1) B(g1) C(g2) D(g2)      group {B, C}
//   after:  A(g1) B(g3) C(g3) D(g2)
#pragma once

#include "model/Project.h"
#include "timeline/TimelineEdit.h"

namespace cutova {

// Every video and audio clip sharing the clip's group, itself included; the clip alone when it
// has no group or is on no track.
UuidSet groupMemberIDs(const Timeline& timeline, const Uuid& clipID);

// Gives every selected clip `newGroupID`. Refused with fewer than two selected ids or when none of
// them names a clip.
EditResult<Project> groupClips(const Project& project, const UuidSet& selectedClipIDs,
                               const Uuid& newGroupID);

// Clears the group of every selected clip; unselected members keep it. Refused when no selected
// clip is in a group.
EditResult<Project> ungroupClips(const Project& project, const UuidSet& selectedClipIDs);

} // namespace cutova
