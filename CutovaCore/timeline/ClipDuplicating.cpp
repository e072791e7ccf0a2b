/*
 * Duplicates clips in two passes. duplicateClips first gathers the sources, then for each one asks
 * firstFreeStart for a place in the track as it stands, builds the clip with copiedClip and
 * appends it. Since each append comes before the next search, later copies avoid earlier ones.
 */
#include "timeline/ClipDuplicating.h"

#include "timeline/OverlapResolution.h"

#include <algorithm>
#include <vector>

namespace cutova {

// Starts from a default Clip and carries over just the fields named here, so a field added to Clip
// stays out of copies until it gets a line of its own.
Clip copiedClip(const Clip& source, double timelineStart) {
    Clip copy;
    copy.id = makeUuid();
    copy.mediaReference = source.mediaReference;
    copy.timelineStart = timelineStart;
    copy.mediaStart = source.mediaStart;
    copy.mediaDuration = source.mediaDuration;
    copy.effects = source.effects;
    copy.speed = source.speed;
    copy.volume = source.volume;
    return copy;
}

double firstFreeStart(const ClipList& clips, double from, double length) {
    std::vector<std::pair<double, double>> spans;
    spans.reserve(clips.size());
    // A clip that began before `from` but still runs past it is kept, since it blocks the place
    // too.
    for (const Clip& clip : clips)
        if (clip.timelineEnd() > from + overlapTolerance) spans.emplace_back(clip.timelineStart, clip.timelineEnd());
    std::sort(spans.begin(), spans.end());
    double at = from;
    // With from 4, length 2 and spans [5, 6) and [7, 9), the start moves to 6, then to 9, because
    // 7 lies before 6 + 2. Sorting by start makes the break valid: no later span can begin
    // earlier.
    for (const auto& [start, end] : spans) {
        if (start + overlapTolerance >= at + length) break;
        at = std::max(at, end);
    }
    return at;
}

std::vector<Clip> duplicateClips(Timeline& timeline, const UuidSet& clipIDs) {
    // Collected first, so a copy appended to a track is never itself duplicated.
    struct Entry {
        Clip clip;
        // Pointer and index stay good through the second pass, which adds clips but no tracks.
        std::vector<Track>* tracks;
        size_t trackIndex;
    };
    // Each id is looked up in each list's index, without writing; the positions found are taken in
    // list order, as reading every clip would meet them.
    std::vector<Entry> entries;
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (size_t t = 0; t < tracks->size(); ++t) {
            const ClipList& clips = (*tracks)[t].clips;
            std::vector<size_t> positions;
            for (const Uuid& id : clipIDs) {
                const auto found = clips.positionsOf(id);
                positions.insert(positions.end(), found.begin(), found.end());
            }
            std::sort(positions.begin(), positions.end());
            for (const size_t i : positions)
                entries.push_back({clips[i], tracks, t});
        }
    }
    std::vector<Clip> copies;
    copies.reserve(entries.size());
    for (const Entry& entry : entries) {
        ClipList& clips = (*entry.tracks)[entry.trackIndex].clips;
        Clip copy = copiedClip(entry.clip, firstFreeStart(clips, entry.clip.timelineEnd(), entry.clip.timelineDuration()));
        clips.push_back(copy);
        copies.push_back(std::move(copy));
    }
    return copies;
}

} // namespace cutova
