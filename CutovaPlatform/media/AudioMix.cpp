/*
 * Keeps a track's gain curve as points sorted by start time and evaluates it at one instant or
 * over a run of samples. Both setters insert through one helper, so the order that the binary
 * searches rely on holds. Lookups use the last point starting at or before the time, so a later
 * point cuts off an unfinished ramp.
 */
#include "media/AudioMix.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {
void insertPoint(std::vector<AudioMixInputParameters::Point>& points, AudioMixInputParameters::Point p) {
    // upper_bound lands behind equal starts, so of two points set at one time the later call wins.
    const auto at =
        std::upper_bound(points.begin(), points.end(), p.start,
                         [](double s, const AudioMixInputParameters::Point& q) { return s < q.start; });
    points.insert(at, p);
}
} // namespace

void AudioMixInputParameters::setVolume(float volume, const MediaTime& at) {
    if (!at.isNumeric() || !std::isfinite(volume)) return;
    const double s = at.seconds();
    insertPoint(points_, {s, s, volume, volume});
}

void AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume, const TimeRange& range) {
    // A zero-length range passes and acts as a step to endVolume, since x < p.end then fails
    // before the division.
    if (!range.start.isNumeric() || !range.duration.isNumeric() || range.duration < MediaTime::zero()) return;
    if (!std::isfinite(startVolume) || !std::isfinite(endVolume)) return;
    const double s = range.start.seconds();
    insertPoint(points_, {s, s + range.duration.seconds(), startVolume, endVolume});
}

float AudioMixInputParameters::volumeAt(const MediaTime& t) const {
    if (points_.empty() || !t.isNumeric()) return 1.0f;
    const double x = t.seconds();
    const auto after = std::upper_bound(points_.begin(), points_.end(), x,
                                        [](double v, const Point& p) { return v < p.start; });
    if (after == points_.begin()) return 1.0f;
    const Point& p = *(after - 1);
    // A ramp from 1 to 0 over 2 s to 4 s gives 1 + 0.25 * -1 = 0.75 at 2.5 s.
    if (x < p.end) return p.from + float((x - p.start) / (p.end - p.start)) * (p.to - p.from);
    return p.to;
}

void AudioMixInputParameters::applyGains(float* gains, int count, int64_t firstSample, int sampleRate) const {
    if (points_.empty()) return;
    const double rate = double(sampleRate);
    int i = 0;
    while (i < count) {
        const double x = double(firstSample + i) / rate;
        const auto after = std::upper_bound(points_.begin(), points_.end(), x,
                                            [](double v, const Point& p) { return v < p.start; });
        // The run of samples this point governs inside the buffer.
        int runEnd = count;
        // With firstSample 22000 at 44100 Hz, a next point at 0.5 s gives 22050 - 22000 = 50, so
        // this run stops before index 50.
        if (after != points_.end())
            runEnd = std::min<int64_t>(count, int64_t(std::ceil(after->start * rate)) - firstSample);
        // Rounding could put the run's end at or before i; taking at least one sample keeps the
        // loop advancing.
        runEnd = std::max(runEnd, i + 1);
        if (after == points_.begin()) {
            i = runEnd; // 1.0 before the first point
            continue;
        }
        const Point& p = *(after - 1);
        for (; i < runEnd; ++i) {
            const double s = double(firstSample + i) / rate;
            const float g =
                s < p.end ? p.from + float((s - p.start) / (p.end - p.start)) * (p.to - p.from) : p.to;
            gains[i] *= g;
        }
    }
}

std::vector<const AudioMixInputParameters*> AudioMix::parametersFor(int32_t trackID) const {
    std::vector<const AudioMixInputParameters*> out;
    // The returned pointers are borrowed and need the mix's objects to stay alive.
    for (const auto& p : inputParameters)
        if (p && p->trackID() == trackID) out.push_back(p.get());
    return out;
}

} // namespace cutova
