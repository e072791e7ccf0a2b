// Text overlays as values: the derived overlay that duplicates, pastes and splits build, the
// track that receives new texts and captions, and the moves, trims and split of one overlay.
// Times are timeline seconds; keyframe and word times are seconds from the overlay's start.
// Text overlays may overlap freely: nothing here moves a neighbour. Pure functions; any thread.
#pragma once

#include "model/Timeline.h"

#include <optional>
#include <utility>
#include <vector>

namespace cutova {

// Shortest overlay a trim leaves, and the room a split needs on both sides of its cut.
inline constexpr double minimumTextDuration = 0.1;
// The step of a nudge: one frame at 30 fps.
inline constexpr double textNudgeStep = 1.0 / 30.0;

// A copy of the overlay under a fresh id at `start` for `duration`: its text, style, box width,
// lock, hiding, word timings, caption highlight and colour label as they are, so that a duplicate,
// a pasted copy or the second part of a split looks exactly like its source. Keyframes (with their
// ids) are kept when asked, else none.
TextOverlay derivedTextOverlay(const TextOverlay& source, double start, double duration, bool withKeyframes);

// The overlays with the listed ids, text track by text track, hidden tracks included: what the
// user selected, whether its track shows or not.
std::vector<TextOverlay> textOverlaysWithIDs(const Timeline& timeline, const UuidSet& overlayIDs);

// Every number of the overlay is finite, its keyframes and word timings included: a NaN or an
// infinity anywhere would make every later save of the project fail.
bool hasOnlyFiniteNumbers(const TextOverlay& overlay);

// Where a new text goes: the first unlocked text track (hidden ones count); when all are locked
// or there are none, a new track "Text N" appended (N = text tracks + 1). The reference is valid
// until the list changes.
TextTrack& receivingTextTrack(Timeline& timeline);
// The same choice without changing anything: the track's id, or none when a new one would be made.
std::optional<Uuid> receivingTextTrackID(const Timeline& timeline);

// Where captions go: the first unlocked track named exactly "Captions", else a new one appended.
TextTrack& captionTrack(Timeline& timeline);
std::optional<Uuid> captionTrackID(const Timeline& timeline);

// The overlay with the id: null when none.
TextOverlay* findTextOverlay(Timeline& timeline, const Uuid& overlayID);
// Its text track: null when none.
TextTrack* textTrackOf(Timeline& timeline, const Uuid& overlayID);
TextTrack* findTextTrack(Timeline& timeline, const Uuid& trackID);

// The longest the overlay may last without running into the next overlay of its lane (the nearest
// start at or after its own, locked overlays included): none without a later overlay, or when
// the overlay is not found.
std::optional<double> textDurationLimit(const Timeline& timeline, const Uuid& overlayID);

// before: Text 1 [a]      duplicate a (3 s at 2 s)
// after:  Text 1 [a, a']  a' a derived overlay of a with its keyframes, at 5 s for 3 s
// Each source in turn gets its copy at the end of its own track, locked or not. Returns the
// copies' ids in the order of the sources; an id that matches no overlay is skipped.
std::vector<Uuid> duplicateTextOverlays(Timeline& timeline, const std::vector<Uuid>& sourceIDs);

// Pasted copies: each entry keeps its offset from the earliest entry, which lands at `playhead`.
//   clipboard at 4 s and 6 s, playhead 10 s -> 10 s and 12 s, all on one receiving track
std::vector<Uuid> pasteTextOverlays(Timeline& timeline, const std::vector<TextOverlay>& clipboard,
                                    double playhead);

// A drag of `distance` view points at `zoom` in seconds: 100 points a second at zoom 1, the zoom
// counting as at least 0.1.   10 points at zoom 0.05 -> 1 s;  at zoom 2 -> 0.05 s
double textDragSeconds(double distance, double zoom);

// before: |----text----|          leading trim by d = 1 s
// after:    |---text---|          start +1, duration -1; keyframes and words shift back by 1
// d keeps at least 0.1 s and a start of at least 0. Keyframes landing outside 0...duration go,
// the rest become new linear keyframes; a property with two or more keyframes cut into gets a
// keyframe at the new start holding its eased value there. Word timings shift, words kept.
void trimTextLeading(TextOverlay& overlay, double seconds);
// before: |----text----|          trailing trim by d = -1 s
// after:  |---text--|             duration -1; keyframes past the new end go, the rest stay
// The end edge keeps at least 0.1 s and has no upper limit.
void trimTextTrailing(TextOverlay& overlay, double seconds);

// before: |------text------|      split at r = 1 s of a 3 s overlay
// after:  |-text-|--derived--|    the first keeps everything with duration r; the second is a
//                                 derived overlay whose word times move back by r
// Keyframes are cut at r: a list of two or more gets the eased value at r as a boundary keyframe
// on both sides; a single keyframe goes to whichever side holds it (to both at exactly r). None
// when the cut is 0.1 s or less from either end.
std::optional<std::pair<TextOverlay, TextOverlay>> splitTextOverlay(const TextOverlay& overlay,
                                                                    double offset);

} // namespace cutova
