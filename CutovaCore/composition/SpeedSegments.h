// How one clip's media goes into composition tracks: the clamp of a media span to its file, the
// cutting of a speed-ramped clip into short pieces of constant speed, and the insertion of either
// form (one range scaled by the clip's speed, or piece by piece) into the receiving tracks. A
// composition track can only retime a range uniformly, so a ramp plays as a staircase of speeds
// that follows the curve. Pure functions over values and the tracks handed in; main thread
// (builds), but nothing here keeps state.
//
//   keyframes 0 s (1×, linear), 1 s (2×) over 1 s of media:
//   pieces [0, .25) 1.125×  [.25, .5) 1.375×  [.5, .75) 1.625×  [.75, 1) 1.875×
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/MediaTime.h"
#include "model/Clip.h"

#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace cutova {

// One stretch of a speed-ramped clip played at one constant rate.
struct SpeedSegment {
    double mediaStart = 0;       // seconds from the clip's mediaStart
    double mediaDuration = 0;    // media seconds
    double speed = 1;            // the clip's speed at the middle of the stretch
    double timelineDuration = 0; // mediaDuration / speed

    bool operator==(const SpeedSegment&) const = default;
};

// Shared figures of the builders.
inline constexpr double kSegmentsPerMediaSecond = 4;    // a piece is at most 0.25 media seconds
inline constexpr double kSegmentSpeedTolerance = 0.001; // pieces this close to 1× go in unscaled
inline constexpr double kMediaTick = 1.0 / kMediaTimescale;

// The clip cut into pieces of constant speed, in media order: the span before the first keyframe,
// the spans between neighbouring keyframes (sorted by time, stable), the span after the last one,
// each cut into ceil(4 × length) equal pieces sampled at their middles. The spans are cut to the
// clip's media (0 ... mediaDuration): a keyframe outside the clip shapes the speed inside it but
// lays no media beyond its edges, which would push the clips after it. Empty without keyframes.
// `mediaLimit` (media seconds from the clip's mediaStart) cuts the spans where the file ends, so
// a clip whose stored length is damaged (1e7 s of a 10 s file) is cut by what can play rather
// than into millions of pieces that would all clamp to nothing.
std::vector<SpeedSegment> speedSegments(const Clip& clip,
                                        double mediaLimit = std::numeric_limits<double>::infinity());

// The part of the file a media span plays: the span starting at `start` for `length` seconds,
// clamped to a file of `assetDuration` seconds so that every range lies inside it. Gives the zero
// range for a file of one tick or less, or when one tick or less is left.
//   file 10 s: (−1, 3) → (0, 3);  (8, 5) → (8, 2);  (9.9995, 1) → zero
TimeRange clampedSourceRange(double start, double length, double assetDuration);

// A source track of the clip's file and the composition track that receives it; either may be
// absent, in which case nothing is inserted for the pair (a scale is still made on the track).
struct ReceivingPair {
    std::optional<AssetTrack> source;
    CompositionTrack* track = nullptr;
};

// Inserts `sourceRange` from every pair that has both tracks at `at`, in pair order; the first
// refused insertion ends the call with its error (earlier pairs keep their media).
Result<void> insertIntoPairs(const TimeRange& sourceRange, const MediaTime& at,
                             std::span<const ReceivingPair> pairs);

// Retimes `range` to `toDuration` on every pair's composition track that exists.
void scaleOnPairs(const TimeRange& range, const MediaTime& toDuration, std::span<const ReceivingPair> pairs);

// Inserts `clip`'s speed-ramped media, cut into `segments` (speedSegments of the clip), piece by
// piece from `cursor` on: each piece's source range is clamped from the clip's mediaStart + its
// start against the file; a piece that clamps to nothing is skipped without moving the cursor; a
// piece more than 0.001 away from 1× is scaled to its timeline length. Each piece ends where the
// clip's speed curve puts the end of its media, rounded to the tick on its own, so the rounding
// never adds up along the ramp and the ramp ends where the clip does:
//   60 s at 0.8× in 240 pieces of 0.3125 s: each rounded to 188 ticks would end 0.2 s late;
//   ends taken from the curve alternate 187 and 188 ticks and the last one falls on 75 s.
// Returns the final cursor, or the first refused insertion (the pieces before it stay).
Result<MediaTime> insertSpeedSegments(const Clip& clip, std::span<const SpeedSegment> segments,
                                      double assetDuration, MediaTime cursor,
                                      std::span<const ReceivingPair> pairs);

// The clip as far as `timelineLength` seconds of it reach: its media cut where that much of the
// timeline ends (through its speed curve), or the clip unchanged when it is not longer. A builder
// lays a clip no further than the next clip on the same composition track, since media inserted
// there would split what it meets and push the rest later.
Clip clipWithin(const Clip& clip, double timelineLength);

} // namespace cutova
