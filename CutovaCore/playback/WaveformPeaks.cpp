/*
 * Reduces 16-bit audio values to peaks from 0 to 1 and fits those peaks to the number a drawing
 * needs. WaveformPlan picks how many values form one peak; WaveformPeakReducer accepts values in
 * pieces of any size, collects them in a chunk and reduces whole runs through either the kernel or
 * reduceWaveformPeaks. selectWaveform then cuts out the part of the peaks that a media range
 * covers and hands it to resampleWaveform, which stretches or condenses it.
 */
#include "playback/WaveformPeaks.h"

#include "playback/WaveformPeaksKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cutova {

WaveformPlan WaveformPlan::forValueCount(std::int64_t valueCount, std::int64_t targetSamples) {
    if (valueCount < 1) return {};
    const float density = float(valueCount) / 44100.0f * 500.0f;
    // The larger of the density and the request wins. For 441000 values the density is 5000; with
    // a smaller request a peak spans 88 values, and the count is 5011, slightly above the target
    // because 88.2 was rounded down.
    const std::int64_t target = std::max<std::int64_t>({std::int64_t(density), targetSamples, 1});
    const std::int64_t perPeak = valueCount / target;
    // Fewer values than wanted peaks: each value becomes its own peak, so 100 values with a target
    // of 200 give 100 peaks.
    if (perPeak < 1) return {1, valueCount};
    return {perPeak, valueCount / perPeak};
}

// The output needs room for valueCount / valuesPerPeak peaks. An incomplete last run is ignored:
// 10 values at 4 per peak give 2 peaks, and the last two values are not read.
void reduceWaveformPeaks(const std::int16_t* values, std::int64_t valueCount, std::int64_t valuesPerPeak,
                         float* peaks) {
    if (valuesPerPeak < 1) return;
    const std::int64_t count = valueCount / valuesPerPeak;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int16_t* run = values + i * valuesPerPeak;
        // Scaling to float comes before the absolute value, so -32768 maps to exactly 1.
        float largest = 0;
        for (std::int64_t k = 0; k < valuesPerPeak; ++k)
            largest = std::max(largest, std::abs(run[k] / 32768.0f));
        peaks[i] = largest;
    }
}

// Run length is at least 1, which keeps the later divisions valid, and the chunk holds a whole
// number of runs, so a full chunk reduces with nothing left over.
WaveformPeakReducer::WaveformPeakReducer(std::int64_t valuesPerPeak, Reduction reduction)
    : valuesPerPeak_(std::max<std::int64_t>(valuesPerPeak, 1)), reduction_(reduction),
      chunk_(static_cast<std::size_t>(chunkPeaks * valuesPerPeak_)) {}

void WaveformPeakReducer::append(const std::int16_t* values, std::int64_t count) {
    valueCount_ += std::max<std::int64_t>(count, 0);
    const auto capacity = std::int64_t(chunk_.size());
    while (count > 0) {
        // There is always room here, because a chunk is reduced the moment it fills. Where the
        // caller splits the values has no effect on the peaks.
        const std::int64_t take = std::min(count, capacity - held_);
        std::copy_n(values, take, chunk_.data() + held_);
        held_ += take;
        values += take;
        count -= take;
        if (held_ == capacity) reduceHeld();
    }
}

// Call once, after the last append: the peaks are moved out, and values short of a full run are
// dropped.
std::vector<float> WaveformPeakReducer::finish() {
    reduceHeld();
    held_ = 0;
    return std::move(peaks_);
}

void WaveformPeakReducer::reduceHeld() {
    const std::int64_t runs = held_ / valuesPerPeak_;
    if (runs > 0) {
        const std::size_t first = peaks_.size();
        peaks_.resize(first + std::size_t(runs));
        // Taken after the resize, which may move the storage.
        float* out = peaks_.data() + first;
        if (reduction_ == Reduction::kernel) {
            // A chunk holds at most chunkPeaks × S values, far inside the kernel's 32-bit counts.
            const WaveformKernelArguments arguments{chunk_.data(), out, std::uint32_t(valuesPerPeak_),
                                                    std::uint32_t(runs * valuesPerPeak_)};
            const std::uint32_t width = waveformThreadsPerThreadgroup;
            // Rounds the group count up so the last, partly filled group is dispatched too: at a
            // width of 64, 100 runs would take 2 groups.
            dispatchExtractWaveformPeaks(arguments, width, std::uint32_t((runs + width - 1) / width));
        } else {
            reduceWaveformPeaks(chunk_.data(), runs * valuesPerPeak_, valuesPerPeak_, out);
        }
    }
    // Keep the incomplete run for the next chunk.
    const std::int64_t used = runs * valuesPerPeak_;
    std::copy(chunk_.begin() + used, chunk_.begin() + held_, chunk_.begin());
    held_ -= used;
}

std::vector<float> resampleWaveform(std::span<const float> peaks, std::int64_t count) {
    const auto n = std::int64_t(peaks.size());
    if (n == 0 || count < 1) return {};
    if (n == count) return {peaks.begin(), peaks.end()};
    std::vector<float> out(static_cast<std::size_t>(count));
    if (n < count) {
        const float step = count == 1 ? float(n - 1) : float(n - 1) / float(count - 1);
        for (std::int64_t i = 0; i < count; ++i) {
            const float position = step * float(i);
            const auto lo = std::int64_t(position);
            // The last position lands on the final peak, which has no successor. Stretching 3
            // peaks to 5 uses step 0.5 and positions 0, 0.5, 1, 1.5 and 2.
            const std::int64_t hi = std::min(n - 1, lo + 1);
            const float f = position - float(lo);
            out[std::size_t(i)] = (1 - f) * peaks[std::size_t(lo)] + f * peaks[std::size_t(hi)];
        }
        return out;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        // Condensing keeps the largest peak of each group, so a short loud sound stays visible.
        // Groups meet without gaps and hold at least one peak, since n exceeds count: 5 peaks into
        // 2 give 0 to 2 and 2 to 5, ends excluded.
        const std::int64_t s = i * n / count;
        const std::int64_t e = std::min(n, (i + 1) * n / count);
        float largest = 0;
        for (std::int64_t k = s; k < e; ++k)
            largest = std::max(largest, peaks[std::size_t(k)]);
        out[std::size_t(i)] = largest;
    }
    return out;
}

std::vector<float> selectWaveform(std::span<const float> peaks, std::int64_t sampleCount, double mediaStart,
                                  std::optional<double> mediaDuration, std::optional<double> sourceDuration) {
    const auto n = std::int64_t(peaks.size());
    if (n == 0) return {};
    // Without a positive source duration there is no scale to cut by, so all the peaks are used.
    const bool slices = sourceDuration && *sourceDuration > 0 && (mediaStart > 0 || mediaDuration);
    if (!slices) return resampleWaveform(peaks, sampleCount);

    // With 1000 peaks for a 10 s source, a start of 2.5 s and a duration of 4 s select peaks 250
    // up to 650. With no media duration the length is all 1000, and the minimum below cuts the
    // range at the end.
    const double start = mediaStart / *sourceDuration * double(n);
    const double length = mediaDuration.value_or(*sourceDuration) / *sourceDuration * double(n);
    // Beyond 2^53 a double no longer holds whole numbers, and far beyond it the conversion below
    // would be undefined; such ratios come only from broken durations.
    constexpr double largest = 9007199254740992.0;
    if (!std::isfinite(start) || !std::isfinite(length) || start < 0 || length < 0 || length > largest)
        return {};
    if (start >= double(n)) return {};
    const auto first = std::int64_t(start);
    const std::int64_t end = std::min(n, first + std::int64_t(length));
    // A range shorter than one peak truncates to nothing and yields an empty result.
    if (end <= first) return {};
    return resampleWaveform(peaks.subspan(std::size_t(first), std::size_t(end - first)), sampleCount);
}

} // namespace cutova
