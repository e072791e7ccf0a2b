#include "timeline/ClipDuplicating.h"

namespace cutova {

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

std::vector<Clip> duplicateClips(Timeline& timeline, const UuidSet& clipIDs) {
    // Collected first, so a copy appended to a track is never itself duplicated.
    struct Entry {
        Clip clip;
        std::vector<Track>* tracks;
        size_t trackIndex;
    };
    std::vector<Entry> entries;
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (size_t t = 0; t < tracks->size(); ++t) {
            for (const Clip& clip : (*tracks)[t].clips) {
                if (clipIDs.contains(clip.id)) entries.push_back({clip, tracks, t});
            }
        }
    }
    std::vector<Clip> copies;
    copies.reserve(entries.size());
    for (const Entry& entry : entries) {
        Clip copy = copiedClip(entry.clip, entry.clip.timelineStart + entry.clip.timelineDuration());
        (*entry.tracks)[entry.trackIndex].clips.push_back(copy);
        copies.push_back(std::move(copy));
    }
    return copies;
}

} // namespace cutova
