/*
 * Maps speech segments to merged timeline ranges, picks the clips that overlap a span, and turns
 * ranges into volume keyframes for one target. Times change base twice: speech media time becomes
 * timeline time, which then becomes media offsets of the target by inverting its speed mapping. No
 * clip is written to; the results are returned.
 */
#include "timeline/AutoDucking.h"

#include <algorithm>

namespace cutova {

std::vector<TimeRange2> duckingRanges(const Clip& speech, const std::vector<VoiceSegment>& segments, double ramp) {
    std::vector<TimeRange2> ranges;
    for (const VoiceSegment& s : segments) {
        double relStart = s.startTime - speech.mediaStart;
        double relEnd = s.endTime - speech.mediaStart;
        // Written as a negation so that a NaN bound, which fails its comparison, skips the segment
        // as well.
        if (!(relEnd > 0 && relStart < speech.mediaDuration))
            continue;
        relStart = std::max(relStart, 0.0);
        relEnd = std::min(relEnd, speech.mediaDuration);
        const TimeRange2 range{speech.timelineStart + speech.timelineOffset(relStart),
                               speech.timelineStart + speech.timelineOffset(relEnd)};
        // Only the last range is compared, so the segments need to come in start order. With a
        // ramp of 0.1 s the limit is 0.5 s, so 1 to 2 and 2.4 to 3 become 1 to 3; a ramp of 0.3 s
        // raises the limit to 0.6 s.
        if (!ranges.empty() && range.first - ranges.back().second < std::max(2 * ramp, duckHoldGap))
            ranges.back().second = std::max(ranges.back().second, range.second);
        else
            ranges.push_back(range);
    }
    return ranges;
}

std::vector<Uuid> overlappingClipIDs(double start, double end, const Uuid& excluded,
                                     const std::vector<Track>& videoTracks, const std::vector<Track>& audioTracks) {
    std::vector<Uuid> ids;
    for (const auto* tracks : {&videoTracks, &audioTracks})
        for (const Track& track : *tracks) {
            if (track.isMuted || track.isLocked || track.isAudioMuted)
                continue;
            for (const Clip& clip : track.clips) {
                if (clip.id == excluded || clip.isAudioMuted)
                    continue;
                if (start < clip.timelineStart + clip.timelineDuration() && clip.timelineStart < end)
                    ids.push_back(clip.id);
            }
        }
    return ids;
}

double mediaOffsetAt(double time, const Clip& clip) {
    const double local = std::clamp(time - clip.timelineStart, 0.0, clip.timelineDuration());
    // Bisection inverts the speed mapping, which needs timelineOffset never to fall as the offset
    // grows. At a constant speed of 2, a time 1 s into the clip settles at media offset 2.
    double lo = 0, hi = clip.mediaDuration;
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2;
        if (clip.timelineOffset(mid) >= local)
            hi = mid;
        else
            lo = mid;
    }
    return (lo + hi) / 2;
}

std::vector<VolumeKeyframe> duckEnvelope(const Clip& target, const std::vector<TimeRange2>& ranges, double level,
                                         double ramp) {
    const double normal = std::clamp(target.volume, 0.0, 2.0);
    const double duck = std::clamp(level, 0.0, 2.0);
    const double targetEnd = target.timelineStart + target.timelineDuration();
    std::vector<std::pair<double, double>> points{{0, normal}};
    for (const auto& [s, e] : ranges) {
        if (!(target.timelineStart < e && s < targetEnd))
            continue;
        points.push_back({mediaOffsetAt(s - ramp, target), normal});
        points.push_back({mediaOffsetAt(s, target), duck});
        points.push_back({mediaOffsetAt(e, target), duck});
        points.push_back({mediaOffsetAt(e + ramp, target), normal});
    }
    points.push_back({target.mediaDuration, normal});
    for (auto& p : points)
        p.first = std::clamp(p.first, 0.0, target.mediaDuration);
    // Points clamped to the same time must keep the order they were added in, because the merge
    // below lets the last one win.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VolumeKeyframe> envelope;
    for (const auto& [time, volume] : points) {
        VolumeKeyframe k(time, volume, EasingMode::linear);
        // A range that began before the clip puts a duck point at 0, which replaces the normal one
        // there, so the clip opens already lowered.
        if (!envelope.empty() && std::abs(time - envelope.back().time) < 0.001)
            envelope.back() = k;
        else
            envelope.push_back(k);
    }
    return envelope;
}

QString duckingToast(size_t clips, size_t segments) {
    return QStringLiteral("Ducked %1 clip%2 across %3 segment%4")
        .arg(clips)
        .arg(clips == 1 ? "" : "s")
        .arg(segments)
        .arg(segments == 1 ? "" : "s");
}

} // namespace cutova
