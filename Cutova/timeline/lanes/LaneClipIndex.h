// Per track, the clips sorted by start with their ends, so the lane view finds the clips in a
// window of time by binary search instead of walking every clip: a paint costs the clips in view,
// not the clips in the project. Rebuilt from the timeline whenever the project changes; holds
// indexes into the tracks' clip lists, valid until then. Main thread.
#pragma once

#include "foundation/Uuid.h"
#include "model/Timeline.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace cutova {

class LaneClipIndex {
  public:
    struct Entry {
        double start = 0;
        double end = 0;
        int clip = 0; // index in the track's `clips`
    };

    void rebuild(const Timeline* timeline);

    // The clips of the track that the lane draws for the visible window [offset, offset + width]
    // of the content at the zoom, in drawing order: every clip within the culling margin of the
    // window, the selected clips and the dragged clip wherever they lie; unselected first, then
    // selected, each in the track's stored order.
    std::vector<int> visibleClips(const Track& track, double zoom, double visibleOffset, double visibleWidth,
                                  const UuidSet& selected, const std::optional<Uuid>& draggedClipID) const;
    // The topmost clip drawn at time t on the track (start <= t < end): a selected one before an
    // unselected one, else the later in stored order.
    std::optional<int> clipAt(const Track& track, double time, const UuidSet& selected) const;

    const std::vector<Entry>* entries(const Uuid& trackID) const;
    // The part [first, last) of the track's entries (by start) that may meet [fromTime, toTime]:
    // every entry that does lies in it. Empty for a track the index lacks.
    std::pair<std::size_t, std::size_t> entriesMeeting(const Uuid& trackID, double fromTime, double toTime) const;

  private:
    struct TrackIndex {
        std::vector<Entry> byStart;
        std::vector<double> maxEnd; // running maximum of `end` along byStart
        std::unordered_map<Uuid, int> clipByID;
    };
    // The entries of byStart that may meet [fromTime, toTime].
    static std::pair<std::size_t, std::size_t> range(const TrackIndex& index, double fromTime, double toTime);
    std::unordered_map<Uuid, TrackIndex> tracks_;
};

} // namespace cutova
