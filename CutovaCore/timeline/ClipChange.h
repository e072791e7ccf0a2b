// The shape of the edits that change one clip (its effects, keyframes, speed or volume): a change
// applied to a clip value that either happens or says why not, and the one way such a change
// reaches a project. Values only; any thread.
#pragma once

#include "foundation/Result.h"
#include "model/Project.h"
#include "timeline/ClipLookup.h"
#include "timeline/TimelineEdit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cutova {

// The outcome of a change made in place: done, or refused with the project's copy untouched.
using ChangeResult = Result<void, EditRefusal>;

// Values from sliders, handles and callers are checked with this before they reach the project:
// a NaN or infinite number would make the project file unwritable.
inline bool isFiniteNumber(double value) {
    return std::isfinite(value);
}

// Applies `change` (Clip& -> ChangeResult) to the project's first clip with the id (video tracks
// before audio tracks) and returns the edited project. The change runs on a copy of the clip
// first, so a refusal or an unknown clip costs no copy of the project.
template <class Change>
EditResult<Project> changeClip(const Project& project, const Uuid& clipID, Change&& change) {
    const auto location = locateClip(clipID, project.timeline);
    if (!location) return refuse(EditRefusal::clipNotFound);
    Clip changed = clipAt(project.timeline, *location);
    const ChangeResult result = change(changed);
    if (!result) return refuse(result.error());
    Project edited = project;
    clipAt(edited.timeline, *location) = std::move(changed);
    return edited;
}

// The same over a project handed over, which is changed in place and handed back.
template <class Change>
EditResult<Project> changeClip(Project&& project, const Uuid& clipID, Change&& change) {
    const auto location = locateClip(clipID, project.timeline);
    if (!location) return refuse(EditRefusal::clipNotFound);
    Clip& clip = clipAt(project.timeline, *location);
    Clip changed = clip;
    const ChangeResult result = change(changed);
    if (!result) return refuse(result.error());
    clip = std::move(changed);
    return std::move(project);
}

// Keyframe lists are kept in time order; a stable sort keeps equal times in their stored order,
// so a keyframe appended at an existing time goes after the ones already there.
template <class Keyframe> void sortByTime(std::vector<Keyframe>& keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

} // namespace cutova
