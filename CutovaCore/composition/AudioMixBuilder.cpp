/*
 * Works out the gain of each composition audio track over time, and brings the inputs of that work
 * up to date after an edit. The mix is made in two passes, volume entries first and crossfades
 * second, so a track that takes part in a crossfade can own several parameters objects whose gains
 * multiply. Refreshing comes before mixing: it puts current clips into copies of the cached
 * entries by clip id, then passes the resulting mutes on to the crossfades. Both entry points work
 * on values and keep nothing between calls.
 */
#include "composition/AudioMixBuilder.h"

#include <QHash>

#include <algorithm>

namespace cutova {

namespace {

// The comparison with 1.0 is exact, so a volume of 0.999 already earns a parameters object. A
// track left out plays at unit gain, which is what its clips ask for.
bool needsParameters(const AudioTrackVolumeEntry& entry) {
    if (entry.isTrackAudioMuted) return true;
    return std::any_of(entry.clips.begin(), entry.clips.end(), [](const Clip& c) {
        return c.volume != 1.0 || c.hasVolumeKeyframes() || c.isAudioMuted;
    });
}

// The gain curve as the mix draws it: linear between neighbouring keyframes, whatever their
// easing, the nearest keyframe's value outside them.
double linearVolumeAt(const std::vector<VolumeKeyframe>& sorted, double mediaOffset) {
    // The list must be non-empty and in time order, since its front is read unchecked.
    if (mediaOffset <= sorted.front().time) return sorted.front().volume;
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        const VolumeKeyframe& a = sorted[i];
        const VolumeKeyframe& b = sorted[i + 1];
        // The strict comparison makes the last of several keys at one time win there, unless they
        // open the list, where the first answers. Keys (0 s: 0) (4 s: 1) give 0.25 at 1 s.
        if (mediaOffset < b.time) {
            const double span = b.time - a.time;
            return span > 0 ? a.volume + (b.volume - a.volume) * (mediaOffset - a.time) / span : b.volume;
        }
    }
    return sorted.back().volume;
}

// Each clip starts with a point of its own; without it the last value of the clip before would go
// on into this one. A mute comes first and overrides both the keyframes and the fixed volume.
void addClipVolume(const Clip& clip, AudioMixInputParameters& params) {
    const double start = clip.timelineStart;
    if (clip.isAudioMuted) {
        params.setVolume(0.0f, MediaTime::fromSeconds(start));
        return;
    }
    if (!clip.hasVolumeKeyframes()) {
        params.setVolume(float(clip.volume), MediaTime::fromSeconds(start));
        return;
    }
    std::vector<VolumeKeyframe> keys = clip.volumeKeyframes;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const VolumeKeyframe& a, const VolumeKeyframe& b) { return a.time < b.time; });
    const double mediaEnd = std::max(clip.mediaDuration, 0.0);
    // Maps seconds of media since the clip's start to timeline seconds: at speed 2 from 10 s,
    // media offset 2 s falls at 11 s.
    const auto timelineAt = [&](double mediaOffset) {
        return start +
               (clip.hasSpeedKeyframes() ? clip.timelineOffset(mediaOffset) : mediaOffset / clip.speed);
    };

    // Covers the stretch before the first key, and is the only point of a clip with a single key,
    // which has no pair to make a ramp from.
    params.setVolume(float(linearVolumeAt(keys, 0)), MediaTime::fromSeconds(start));
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        // The pair is cut to the media that plays. Keys (-1 s: 0) (1 s: 1) run from 0 s to 1 s and
        // start at 0.5, the value of the line where the cut falls.
        const double from = std::max(keys[i].time, 0.0);
        const double to = std::min(keys[i + 1].time, mediaEnd);
        if (to < from) continue; // wholly outside the clip
        // An end that lies on a key takes that key's own volume. A lookup by time could not tell
        // apart two keys at 1 s with 0.2 and 0.8, and would end the ramp before them at 0.8
        // instead of 0.2.
        const float startVolume = float(from == keys[i].time ? keys[i].volume : linearVolumeAt(keys, from));
        const float endVolume = float(to == keys[i + 1].time ? keys[i + 1].volume : linearVolumeAt(keys, to));
        const double t0 = timelineAt(from);
        params.setVolumeRamp(startVolume, endVolume, TimeRange::fromSeconds(t0, timelineAt(to) - t0));
    }
}

} // namespace

std::shared_ptr<AudioMix> buildAudioMix(const std::vector<AudioTrackVolumeEntry>& volumeEntries,
                                        const std::vector<AudioCrossfadeEntry>& crossfadeEntries,
                                        bool includeAll) {
    auto mix = std::make_shared<AudioMix>();
    for (const AudioTrackVolumeEntry& entry : volumeEntries) {
        if (!includeAll && !needsParameters(entry)) continue;
        auto params = std::make_shared<AudioMixInputParameters>(entry.compositionTrack);
        if (entry.isTrackAudioMuted) {
            // One step is enough: no later point follows in this object, so the zero holds for the
            // remaining clips.
            const double at = entry.clips.empty() ? 0.0 : entry.clips.front().timelineStart;
            params->setVolume(0.0f, MediaTime::fromSeconds(at));
        } else {
            for (const Clip& clip : entry.clips)
                addClipVolume(clip, *params);
        }
        mix->inputParameters.push_back(std::move(params));
    }
    for (const AudioCrossfadeEntry& crossfade : crossfadeEntries) {
        if (crossfade.isTrackAudioMuted) continue;
        // A ramp's end value holds until the track's next point, and the gains of one track's
        // parameters multiply: the outgoing track is back at unit gain once the overlap ends, so
        // the clip it carries after the next cut is heard. The incoming ramp needs no such step:
        // before its first point a parameters object gives unit gain, after it 1.0 holds.
        auto fadeOut = std::make_shared<AudioMixInputParameters>(crossfade.trackA);
        fadeOut->setVolumeRamp(1.0f, 0.0f, crossfade.timeRange);
        fadeOut->setVolume(1.0f, crossfade.timeRange.end());
        mix->inputParameters.push_back(std::move(fadeOut));
        auto fadeIn = std::make_shared<AudioMixInputParameters>(crossfade.trackB);
        fadeIn->setVolumeRamp(0.0f, 1.0f, crossfade.timeRange);
        mix->inputParameters.push_back(std::move(fadeIn));
    }
    if (mix->inputParameters.empty()) return nullptr;
    return mix;
}

RefreshedAudioEntries refreshedAudioEntries(const std::vector<AudioTrackVolumeEntry>& cachedVolumeEntries,
                                            const std::vector<AudioCrossfadeEntry>& cachedCrossfadeEntries,
                                            const std::vector<Track>& videoTracks,
                                            const std::vector<Track>& audioTracks) {
    // Points into the caller's tracks, so it is good only during this call; the clips are copied
    // out before it returns.
    struct Current {
        const Clip* clip;
        bool trackAudioMuted;
    };
    QHash<Uuid, Current> byID; // a later clip with the same id replaces an earlier one
    for (const auto* tracks : {&videoTracks, &audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                byID.insert(clip.id, {&clip, track.isAudioMuted});

    RefreshedAudioEntries out;
    QHash<int32_t, bool> mutedByTrack;
    for (const AudioTrackVolumeEntry& cached : cachedVolumeEntries) {
        AudioTrackVolumeEntry entry{cached.compositionTrack, {}, cached.isTrackAudioMuted};
        for (const Clip& clip : cached.clips) {
            auto it = byID.constFind(clip.id);
            if (it == byID.constEnd()) continue;
            // Tested before the push, so only the first clip found sets the mute; later clips of
            // the entry cannot change it.
            if (entry.clips.empty()) entry.isTrackAudioMuted = it->trackAudioMuted;
            entry.clips.push_back(*it->clip);
        }
        // The cached mute stands in this case too, as no current track was found to replace it.
        if (entry.clips.empty()) entry.clips = cached.clips;
        mutedByTrack.insert(entry.compositionTrack, entry.isTrackAudioMuted);
        out.volumeEntries.push_back(std::move(entry));
    }
    out.crossfadeEntries = cachedCrossfadeEntries;
    // Runs after all entries are done, because it reads their new mutes. A track A without an
    // entry keeps the mute it was cached with.
    for (AudioCrossfadeEntry& crossfade : out.crossfadeEntries)
        crossfade.isTrackAudioMuted = mutedByTrack.value(crossfade.trackA, crossfade.isTrackAudioMuted);
    return out;
}

} // namespace cutova
