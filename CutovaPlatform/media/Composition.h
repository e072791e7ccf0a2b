// Composition and CompositionTrack: a mutable edit list per track, in the platform's style.
// A track is a gap-free run of segments from time 0: each segment either plays a range of a
// source track (possibly retimed) or is an empty edit. Built on the main thread by the
// composition builders; then copied into an immutable snapshot
// (std::shared_ptr<const Composition>) that render threads read.
//
// Edit behaviour (every time is exact; diagrams show one track):
//
//   insertTimeRange(src X, at t) past the end:    |--A--|          → |--A--|.....|--X--|
//                                                  (the gap becomes an empty edit)
//   insertTimeRange(src X, at t) inside A:         |----A----|      → |-A1-|--X--|-A2-|
//                                                  (A is split at t; later content moves later)
//   insertEmptyTimeRange(r) inside A:              |----A----|      → |-A1-|.....|-A2-|
//   scaleTimeRange(r, d):                          |-A-|--B--|-C-|  → |-A-|----B'----|-C-|
//                                                  (edits inside r, media or empty, split at r's
//                                                  edges and retimed by d / r.duration; later
//                                                  content shifts by the change; the part of r
//                                                  past the track's end is ignored)
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/MediaTime.h"
#include "media/MediaType.h"

#include <QSizeF>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

struct CompositionSegment {
    TimeRange target;                 // where it plays on the composition track
    std::optional<AssetTrack> source; // absent for an empty edit
    TimeRange sourceRange;            // what it plays, in source time; zero for an empty edit

    bool isEmpty() const { return !source.has_value(); }
    // Source seconds per composition second: 2 plays twice as fast.
    double rate() const;
};

// Where a composition time falls on a track.
struct SegmentMapping {
    const CompositionSegment* segment = nullptr;
    int segmentIndex = -1;
    MediaTime sourceTime; // invalid for an empty edit

    bool isEmpty() const { return segment == nullptr || segment->isEmpty(); }
};

class CompositionTrack {
  public:
    CompositionTrack(int32_t trackID, TrackMediaType type) : trackID_(trackID), type_(type) {}

    int32_t trackID() const { return trackID_; }
    TrackMediaType mediaType() const { return type_; }
    QTransform preferredTransform() const { return preferredTransform_; }
    void setPreferredTransform(const QTransform& t) { preferredTransform_ = t; }

    const std::vector<CompositionSegment>& segments() const { return segments_; }
    // The end of the last segment, empty edits included.
    MediaTime duration() const;
    // The natural size of the first media segment's source; 0×0 when there is none.
    QSizeF naturalSize() const;

    // Inserts `sourceRange` of `source` at `at`. Errors: invalidTime (a negative or non-numeric
    // time, a negative duration), mediaTypeMismatch, sourceOutOfRange (the range starts before 0
    // or at/after the source's end, or ends more than one 1/600 s tick past the source file's
    // duration: the builders convert seconds at timescale 600, so an end rounded up by one tick
    // is accepted and plays the source's last frame). An empty range inserts nothing.
    Result<void> insertTimeRange(const TimeRange& sourceRange, const AssetTrack& source, const MediaTime& at);
    // Inserts an empty edit. A range with a negative or non-numeric start or duration is ignored.
    void insertEmptyTimeRange(const TimeRange& range);
    // Retimes the edits inside `range` to last `toDuration` in total. Never fails: an invalid,
    // empty or wholly out-of-track range or a non-positive target changes nothing.
    void scaleTimeRange(const TimeRange& range, const MediaTime& toDuration);

    // The segment at composition time t (start ≤ t < end) and the source time it plays there;
    // nullopt outside the track.
    std::optional<SegmentMapping> mappingAt(const MediaTime& t) const;

  private:
    size_t indexAt(const MediaTime& t) const;       // first segment whose end is after t
    size_t splitAt(const MediaTime& t);             // index of the segment starting at t
    void insertSegment(CompositionSegment segment); // at segment.target.start, pushing later

    int32_t trackID_;
    TrackMediaType type_;
    QTransform preferredTransform_;
    std::vector<CompositionSegment> segments_;
};

class Composition {
  public:
    Composition() = default;
    Composition(const Composition& other);
    Composition& operator=(const Composition& other);

    // Adds a track. preferredTrackID 0 lets the composition choose (1, 2, 3, … in creation
    // order, skipping ids in use); an id already in use gives nullptr.
    CompositionTrack* addTrack(TrackMediaType type, int32_t preferredTrackID = 0);
    void removeTrack(int32_t trackID);

    std::vector<CompositionTrack*> tracks(TrackMediaType type);
    std::vector<const CompositionTrack*> tracks(TrackMediaType type) const;
    std::vector<const CompositionTrack*> allTracks() const;
    CompositionTrack* track(int32_t trackID);
    const CompositionTrack* track(int32_t trackID) const;

    // The latest end over all tracks, trailing empty edits included (a timeline of stills has
    // a duration and plays).
    MediaTime duration() const;

  private:
    std::vector<std::unique_ptr<CompositionTrack>> tracks_;
    int32_t nextTrackID_ = 1;
};

// A file as a composition: each of its audio and video tracks whole, from its time 0, with its
// display transform. Probes the file, so not on the main thread; null when it cannot be read.
std::shared_ptr<const Composition> compositionOfAsset(const Asset& asset);

} // namespace cutova
