/*
 * Copies selected clips out as values tagged with their track kind, and pastes them back as new
 * clips that keep their spacing. Entries do not remember which track they came from, so a paste
 * puts each kind on its first unlocked track.
 */
#include "timeline/ClipClipboard.h"

#include "timeline/ClipDuplicating.h"

#include <algorithm>

namespace cutova {

std::vector<ClipboardEntry> clipboardEntriesFor(const Timeline& timeline, const UuidSet& clipIDs) {
    std::vector<ClipboardEntry> entries;
    for (const auto& [tracks, type] : {std::pair{&timeline.videoTracks, TrackType::video},
                                       std::pair{&timeline.audioTracks, TrackType::audio}}) {
        for (const Track& track : *tracks) {
            for (const Clip& clip : track.clips) {
                if (clipIDs.contains(clip.id)) entries.push_back({clip, type});
            }
        }
    }
    return entries;
}

std::vector<Clip> pasteClipboardEntries(Timeline& timeline, const std::vector<ClipboardEntry>& entries,
                                        double pasteTime) {
    std::vector<Clip> placed;
    if (entries.empty()) return placed;
    // Clips copied from 4 and 7 s and pasted at 10 s land at 10 and 13 s.
    double earliest = entries.front().clip.timelineStart;
    for (const ClipboardEntry& entry : entries)
        earliest = std::min(earliest, entry.clip.timelineStart);

    for (const ClipboardEntry& entry : entries) {
        auto& tracks = entry.trackType == TrackType::video ? timeline.videoTracks : timeline.audioTracks;
        const auto target =
            std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return !t.isLocked; });
        // An entry without an unlocked track of its kind is left out, and the rest still paste.
        if (target == tracks.end()) continue;
        Clip copy = copiedClip(entry.clip, std::max(0.0, pasteTime + (entry.clip.timelineStart - earliest)));
        target->clips.push_back(copy);
        placed.push_back(std::move(copy));
    }
    return placed;
}

} // namespace cutova
