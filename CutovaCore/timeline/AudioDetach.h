// Splitting a video clip's sound off into an audio clip of its own, and joining it back. The pair
// carries no link: the audio clip is recognised by its media and position. Pure functions over a
// timeline; main thread in practice.
//
//   before: V |====video====|            detach
//   after:  V |====video====| (audio detached)
//           A |~~~~audio~~~~|            same media range, speed and volume, same span
#pragma once

#include "model/Timeline.h"

#include <optional>

namespace cutova {

// Position and media of a detached audio clip may differ from its video clip's by less than this
// (seconds) and still be recognised as its pair.
inline constexpr double relinkTolerance = 0.01;

// The video clip with `clipID` (first match in the video tracks) when it can give up its audio:
// video media and not yet detached. Null otherwise.
const Clip* detachableVideoClip(const Timeline& timeline, const Uuid& clipID);

// Marks the video clip detached and places its audio as a new clip on the first audio track that
// is neither muted nor locked and has nothing overlapping the clip's span (a new audio track when
// none qualifies). The audio clip plays the same media range at the same speed, speed curve,
// volume and volume curve, so it stays in step with the picture; it carries no effects, flags,
// transition, group, label, colour or beats. Returns the audio clip, or none when the clip is not
// detachable (nothing changes).
std::optional<Clip> detachAudio(Timeline& timeline, const Uuid& clipID);

// Where the detached audio of a video clip lies: (audio track index, clip index), the first clip
// in track and list order with the same media whose timelineStart, mediaStart and mediaDuration each
// lie within `relinkTolerance` of the video clip's. None when the clip is not a detached video clip
// or its audio can no longer be found (moved, trimmed or split since).
std::optional<std::pair<size_t, size_t>> detachedAudioLocation(const Timeline& timeline, const Uuid& clipID);

// Removes the detached audio clip and clears the video clip's flag; false (nothing changes) when
// `detachedAudioLocation` finds nothing.
bool relinkAudio(Timeline& timeline, const Uuid& clipID);

} // namespace cutova
