// Adding and resizing the transition between two neighbouring clips of a track. A transition
// belongs to the later clip (`Clip.inTransition`) and is centred on the cut, so the earlier clip
// must have media beyond its out point and the later clip media before its in point (the handles).
// Pure functions over a timeline; main thread in practice.
//
//   before: |--A--|   |--B--|--C--|        add between A and B, B's media starts at its file start
//   after:  |--A--|-B-|--C--|              B moves onto A's end, its in point moves later to make a
//                                          handle; C then gives way where B covers it
//
// Handles are media seconds and a transition's halves timeline seconds: half a transition needs
// half × speed media seconds at that edge of the clip.
#pragma once

#include "model/Timeline.h"

#include <optional>

namespace cutova {

// Seconds within which two clips count as touching.
inline constexpr double transitionTouchTolerance = 0.001;

// True when the clip lies on a video or audio track that holds at least one other clip.
bool canAddTransition(const Timeline& timeline, const Uuid& clipID);

struct AddedTransition {
    Uuid outgoingClipID;          // A, the earlier clip
    Uuid incomingClipID;          // B, which holds the transition
    bool outgoingTrimmed = false; // A's media was shortened for its handle
    bool incomingTrimmed = false; // B's media was shortened for its handle
    double duration = 0;          // what the transition got
};

// Puts a new transition of `type` between the clip and its neighbour in start order (the clip
// before it, or for the first clip the one after it), on the later of the two. The pair is made
// to touch (B moves to A's end), a clip whose media does not reach half of `requested` seconds at
// the cut is trimmed (never below 0.1 s of media), and the duration is shortened to twice the
// smaller handle (not below 0.1 s) when even that is not enough. B's in point moving later
// rebases its keyframes. Clips that B may now cover are left to the caller's overlap resolution.
// None (nothing changes) when the clip is on no track or alone on it.
std::optional<AddedTransition> addTransition(Timeline& timeline, TransitionType type, const Uuid& clipID,
                                             double requested);

struct RemovedTransition {
    std::optional<Uuid> outgoingClipID; // the earlier clip, when it got media back
    Uuid incomingClipID;                // the clip that held the transition
    bool incomingTrimmed = false;       // it got media back at its in point
};

// Removes the clip's in-transition and gives the clips back the media adding it took:
//
//   before: |--A--|-B-|--C--|          A's out point and B's in point were trimmed for handles
//   after:  |--A---|--B---|--C--|      each gets its media back; the cut and C move on by as much
//
// The earlier clip (the one before it in start order) gets its out point back only while it
// still meets the clip at the cut; each gives back no more media than its file holds beyond the
// edge. The clips after it on the track keep their distance to its end. None (nothing changes)
// when the clip is on no track or has no in-transition.
std::optional<RemovedTransition> removeTransition(Timeline& timeline, const Uuid& clipID);

// The longest in-transition the clip can hold at its cut with the clip before it in start order:
// twice the smaller of the media beyond that clip's out point and before this clip's in point
// (timeline seconds; a still image is never short), within 0.1...3.0 s. None when the clip is on
// no track or is the first of its track.
std::optional<double> maxTransitionDuration(const Timeline& timeline, const Uuid& clipID);

// Sets the duration of the clip's in-transition, limited to 0.1...3.0 s (not a number: 3.0);
// false when the clip is missing or has no transition.
bool setTransitionDuration(Timeline& timeline, const Uuid& clipID, double duration);

} // namespace cutova
