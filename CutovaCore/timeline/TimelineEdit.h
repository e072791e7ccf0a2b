// The vocabulary of the editing operations: an operation is a function over values that takes
// the current project (or timeline) and its arguments and returns the edited value, or the reason
// it changed nothing. Only `TimelineViewModel::commit` turns a returned value into state (undo
// step, write-back, change mark, rebuild), so a refused operation leaves no trace anywhere.
// Plain values; any thread.
#pragma once

#include "foundation/Result.h"
#include "foundation/Uuid.h"
#include "model/Project.h"

#include <cmath>
#include <optional>

namespace cutova {

// Why an operation left the project as it was.
enum class EditRefusal {
    noProject,      // no app state or no open project
    clipNotFound,   // no clip on any video or audio track has the id
    trackNotFound,  // no track has the id
    trackLocked,    // the track to change is locked
    wrongTrackKind, // a video clip onto an audio track, or the reverse
    sameTrack,      // moving a clip onto the track that holds it
    unchanged,      // the request would leave everything as it is
    nothingToDo,    // the selection is too small or names no clip
    invalidTime,    // a time that is not a finite number: it would make the project unsavable
    // Effects, keyframes, layouts and adjustment layers.
    invalidValue,     // a value, speed, volume or length that is not a finite number (unsavable)
    effectNotFound,   // the clip or layer holds no effect with the id
    keyframeNotFound, // the keyframe list holds no keyframe with the id
    layerNotFound,    // the adjustment track holds no layer with the id
    presetNotFound,   // no voice preset has the name
    tooFewTracks,     // a layout needs at least two unmuted video tracks
    // No text overlay on any text track has the id.
    textOverlayNotFound,
    // The text overlay, or the text track holding it, is locked.
    textOverlayLocked,
};

template <class T> using EditResult = Result<T, EditRefusal>;

inline Failure<EditRefusal> refuse(EditRefusal reason) {
    return Failure<EditRefusal>{reason};
}

// Times from gestures and callers are checked with this before they reach the project: a NaN or
// infinite time would make the project file unwritable.
inline bool isFiniteTime(double seconds) {
    return std::isfinite(seconds);
}

// What one committed edit produces besides the project: a clip selection to install afterwards
// (absent: the selection stays as it is).
struct TimelineEdit {
    Project project;
    std::optional<UuidSet> selectedClipIDs;

    TimelineEdit(Project p, std::optional<UuidSet> selection = std::nullopt)
        : project(std::move(p)), selectedClipIDs(std::move(selection)) {}
};

} // namespace cutova
