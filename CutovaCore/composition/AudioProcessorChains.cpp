/*
 * Splits each composition audio track's time line into one range per clip and makes processors for
 * the clips that have audio effects. The walk goes through the clips by start and carries a
 * boundary along: each range begins where the last one ended, whether or not that clip got a
 * chain.
 */
#include "composition/AudioProcessorChains.h"

#include "composition/TrackBuilders.h"
#include "playback/AudioProcessorFactory.h"

#include <algorithm>

namespace cutova {

namespace {

// The clip's enabled audio effects in processing order (equal ranks keep the clip's order).
std::vector<const Effect*> audioEffects(const Clip& clip) {
    // The pointers refer to the given clip's effects, so the clip must outlive the list.
    std::vector<const Effect*> effects;
    for (const Effect& effect : clip.effects)
        if (effect.isEnabled && isAudioProcessorEffect(effect.type)) effects.push_back(&effect);
    std::stable_sort(effects.begin(), effects.end(), [](const Effect* a, const Effect* b) {
        return audioProcessingRank(a->type) < audioProcessingRank(b->type);
    });
    return effects;
}

} // namespace

AudioMeterService::TrackChains audioProcessorChains(const std::vector<AudioTrackVolumeEntry>& entries) {
    AudioMeterService::TrackChains chains;
    for (const AudioTrackVolumeEntry& entry : entries) {
        const std::vector<Clip> clips = clipsByStart(entry.clips);
        std::vector<AudioMeterService::AudioProcessorChain> trackChains;
        MediaTime from = MediaTime::zero();
        for (size_t i = 0; i < clips.size(); ++i) {
            // Where this clip's range ends: the middle of the gap to the next clip (its start when
            // they overlap), or never for the last.
            MediaTime to = MediaTime::makePositiveInfinity();
            if (i + 1 < clips.size()) {
                const double end = clips[i].timelineEnd();
                const double next = clips[i + 1].timelineStart;
                // Clips [2 s, 5 s) and [4 s, 8 s) overlap, so the boundary is 4 s.
                to = MediaTime::fromSeconds(end < next ? (end + next) / 2 : next);
            }
            const std::vector<const Effect*> effects = audioEffects(clips[i]);
            // Two clips that start together leave the first an empty range, and it gets no chain.
            if (!effects.empty() && from < to) {
                AudioMeterService::AudioProcessorChain chain;
                for (const Effect* effect : effects) {
                    // Each channel has its own instance, so what an echo carries over from earlier
                    // samples stays in its channel.
                    chain.left.push_back(makeAudioSampleProcessor(effect->type, effect->parameters));
                    chain.right.push_back(makeAudioSampleProcessor(effect->type, effect->parameters));
                }
                chain.timeRange = TimeRange{from, to - from};
                trackChains.push_back(std::move(chain));
            }
            // Never moves back, which keeps the ranges apart, and moves on for clips without
            // effects too, so their sound stays out of the next clip's chain.
            from = maxTime(from, to);
        }
        if (!trackChains.empty()) chains.emplace(entry.compositionTrack, std::move(trackChains));
    }
    return chains;
}

} // namespace cutova
