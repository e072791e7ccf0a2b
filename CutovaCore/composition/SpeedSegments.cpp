#include "composition/SpeedSegments.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

constexpr double kTickRounding = 1e-12;

struct Span {
    double start;
    double end;
};

// Appends `span` cut to the clip's media, when anything of it is left.
void addSpan(std::vector<Span>& spans, double start, double end, double mediaDuration) {
    const double s = std::max(start, 0.0);
    const double e = std::min(end, mediaDuration);
    if (e > s) spans.push_back({s, e});
}

} // namespace

std::vector<SpeedSegment> speedSegments(const Clip& clip, double mediaLimit) {
    std::vector<SpeedSegment> segments;
    if (clip.speedKeyframes.empty()) return segments;
    std::vector<double> times;
    times.reserve(clip.speedKeyframes.size());
    for (const SpeedKeyframe& k : clip.speedKeyframes)
        times.push_back(k.time);
    std::stable_sort(times.begin(), times.end());

    const double mediaDuration = std::min(clip.mediaDuration, mediaLimit);
    std::vector<Span> spans;
    if (times.front() > 0) addSpan(spans, 0, times.front(), mediaDuration);
    for (size_t i = 0; i + 1 < times.size(); ++i)
        addSpan(spans, times[i], times[i + 1], mediaDuration);
    if (times.back() < mediaDuration) addSpan(spans, times.back(), mediaDuration, mediaDuration);

    for (const Span& span : spans) {
        const double length = span.end - span.start;
        const auto pieces = std::max<int64_t>(1, int64_t(std::ceil(length * kSegmentsPerMediaSecond)));
        const double step = length / double(pieces);
        for (int64_t k = 0; k < pieces; ++k) {
            const double start = span.start + step * double(k);
            const double speed = clip.speedAtMediaOffset(start + step * 0.5);
            segments.push_back({start, step, speed, step / speed});
        }
    }
    return segments;
}

TimeRange clampedSourceRange(double start, double length, double assetDuration) {
    if (!(assetDuration > kMediaTick)) return TimeRange::zero();
    // max(x, 0) takes 0 for anything not at least 0 (NaN included); min takes its first value
    // only when strictly smaller.
    const double from = std::min(start >= 0 ? start : 0.0, assetDuration - kMediaTick);
    const double available = assetDuration - from;
    const double wanted = length >= 0 ? length : 0.0;
    const double span = available < wanted ? available : wanted;
    // What is left after a start clamped to the last tick is one tick give or take the rounding
    // of the subtraction; it must not count as more.
    if (!(span > kMediaTick + kTickRounding)) return TimeRange::zero();
    return TimeRange::fromSeconds(from, span);
}

Result<void> insertIntoPairs(const TimeRange& sourceRange, const MediaTime& at,
                             std::span<const ReceivingPair> pairs) {
    for (const ReceivingPair& pair : pairs) {
        if (!pair.source || !pair.track) continue;
        if (auto inserted = pair.track->insertTimeRange(sourceRange, *pair.source, at); !inserted)
            return Failure{inserted.error()};
    }
    return {};
}

void scaleOnPairs(const TimeRange& range, const MediaTime& toDuration, std::span<const ReceivingPair> pairs) {
    for (const ReceivingPair& pair : pairs)
        if (pair.track) pair.track->scaleTimeRange(range, toDuration);
}

Result<MediaTime> insertSpeedSegments(const Clip& clip, std::span<const SpeedSegment> segments,
                                      double assetDuration, MediaTime cursor,
                                      std::span<const ReceivingPair> pairs) {
    const double origin = cursor.seconds();
    double skipped = 0; // timeline seconds of the pieces left out, which the ramp closes up
    for (const SpeedSegment& segment : segments) {
        const double pieceEnd = segment.mediaStart + segment.mediaDuration;
        const TimeRange source =
            clampedSourceRange(clip.mediaStart + segment.mediaStart, segment.mediaDuration, assetDuration);
        if (!(source.duration.seconds() > 0)) {
            skipped += clip.timelineOffset(pieceEnd) - clip.timelineOffset(segment.mediaStart);
            continue;
        }
        const MediaTime end = MediaTime::fromSeconds(origin + clip.timelineOffset(pieceEnd) - skipped);
        const MediaTime placed = end - cursor;
        // A piece shorter on the timeline than half a tick has no room of its own; the next piece's
        // end, taken from the curve, still covers its time.
        if (!(MediaTime::zero() < placed)) continue;
        if (auto inserted = insertIntoPairs(source, cursor, pairs); !inserted)
            return Failure{inserted.error()};
        // A piece within the tolerance of 1× plays unscaled unless its rounded length differs by
        // a tick from its place: the next piece goes in at the place's end, and media left
        // beyond it would be split and pushed after that piece.
        if (std::fabs(segment.speed - 1) > kSegmentSpeedTolerance || source.duration != placed)
            scaleOnPairs({cursor, source.duration}, placed, pairs);
        cursor = end;
    }
    return cursor;
}

Clip clipWithin(const Clip& clip, double timelineLength) {
    if (!(clip.timelineDuration() > timelineLength)) return clip;
    Clip cut = clip;
    cut.mediaDuration = timelineLength > 0 ? clip.mediaOffset(timelineLength) : 0.0;
    return cut;
}

} // namespace cutova
