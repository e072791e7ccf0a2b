/*
 * Turns clips and adjustment layers into effect records that each carry a time range, so a
 * renderer can test a frame time against them. Everything passes through enabledEffects, and a
 * clip or layer left without effects gives no record. Both effectEntries forms build through
 * makeEffectEntry and differ only in the track ID they pass.
 */
#include "composition/EffectEntries.h"

namespace cutova {

std::vector<Effect> enabledEffects(const std::vector<Effect>& effects) {
    std::vector<Effect> enabled;
    for (const Effect& effect : effects)
        if (effect.isEnabled) enabled.push_back(effect);
    return enabled;
}

std::vector<AdjustmentLayerEntry> adjustmentLayerEntries(const std::vector<AdjustmentTrack>& tracks) {
    std::vector<AdjustmentLayerEntry> entries;
    for (const AdjustmentTrack& track : tracks) {
        if (track.isHidden) continue;
        for (const AdjustmentLayer& layer : track.layers) {
            if (!layer.isEnabled) continue;
            std::vector<Effect> effects = enabledEffects(layer.effects);
            if (effects.empty()) continue;
            // The start is also kept in seconds, because the filter handler subtracts it from the
            // frame's time to get the layer's own time.
            entries.push_back({TimeRange::fromSeconds(layer.timelineStart, layer.duration),
                               std::move(effects), layer.timelineStart});
        }
    }
    return entries;
}

std::optional<TimeRangeEffectEntry> makeEffectEntry(const Clip& clip, const TimeRange& range,
                                                    int32_t trackID) {
    std::vector<Effect> effects = enabledEffects(clip.effects);
    if (effects.empty()) return std::nullopt;
    // Start, speed, keyframes and media duration travel along so that the filter handler can turn
    // a timeline time into the clip's local time.
    return TimeRangeEffectEntry{
        range,   std::move(effects),  clip.timelineStart, clip.speed, clip.mediaReference.url,
        trackID, clip.speedKeyframes, clip.mediaDuration, clip.mediaStart};
}

std::vector<TimeRangeEffectEntry> effectEntries(const std::vector<Track>& videoTracks) {
    std::vector<TimeRangeEffectEntry> entries;
    for (const Track& track : videoTracks) {
        if (track.isMuted) continue;
        for (const Clip& clip : track.clips) {
            const TimeRange span = TimeRange::fromSeconds(clip.timelineStart, clip.timelineDuration());
            if (auto entry = makeEffectEntry(clip, span, 0)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::vector<TimeRangeEffectEntry> effectEntries(const std::vector<Track>& videoTracks,
                                                const std::vector<ClipSegmentEntry>& segments) {
    std::vector<TimeRangeEffectEntry> entries;
    // Must count tracks the way trackOrder does. A skipped track takes no number: with the first
    // of three tracks muted, the other two are 0 and 1.
    int64_t order = 0;
    for (const Track& track : videoTracks) {
        if (track.isMuted || track.clips.empty()) continue;
        for (const Clip& clip : track.clips) {
            const TimeRange span = TimeRange::fromSeconds(clip.timelineStart, clip.timelineDuration());
            // A clip at 4 s lasting 5 s is probed at 6.5 s, well away from edges that a
            // neighbour's segment may share.
            const MediaTime middle = MediaTime::fromSeconds(clip.timelineStart + clip.timelineDuration() / 2);
            int32_t trackID = 0;
            for (const ClipSegmentEntry& segment : segments) {
                if (segment.trackOrder == order && segment.timeRange.contains(middle)) {
                    trackID = segment.trackID;
                    break;
                }
            }
            if (auto entry = makeEffectEntry(clip, span, trackID)) entries.push_back(std::move(*entry));
        }
        ++order;
    }
    return entries;
}

} // namespace cutova
