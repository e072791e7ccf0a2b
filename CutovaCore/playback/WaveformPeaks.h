// The arithmetic of waveform peaks: how a file's PCM values are grouped into peaks, the CPU
// reduction that defines a peak, a streaming reducer that keeps memory flat however long the
// file, and the selection of a clip's stretch resampled to the values a view asks for.
// Pure values and functions; any thread.
//
// A peak is the largest absolute value of a run of consecutive 16-bit values (all channels
// interleaved) divided by 32768, so it lies in 0...1. Counts are 64-bit: two hours of 48 kHz
// stereo are 691 million values, and longer recordings pass 2^32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cutova {

// How N values become P peaks of S values each. The density is fixed at 500 peaks for every
// 44,100 values (whatever the real rate and channel count), raised to the asked `targetSamples`:
//   T = max(trunc(N / 44100 × 500) in single precision, targetSamples), S = N / T,
//   S < 1: S = 1 and P = N, else P = N / S; values from P × S on belong to no peak.
// 441,000 values with target 1,000: T 5,000, S 88, P 5,011 (the last 32 values uncovered).
struct WaveformPlan {
    std::int64_t valuesPerPeak = 0; // S
    std::int64_t peakCount = 0;     // P

    static WaveformPlan forValueCount(std::int64_t valueCount, std::int64_t targetSamples);
    bool operator==(const WaveformPlan&) const = default;
};

// The definition of the peaks: peak i is the largest |v / 32768| over values [i·S, (i+1)·S),
// starting from 0; writes `valueCount / valuesPerPeak` peaks.
void reduceWaveformPeaks(const std::int16_t* values, std::int64_t valueCount, std::int64_t valuesPerPeak,
                         float* peaks);

// Reduces values as they are read, holding one bounded chunk rather than the whole track. Values
// are gathered into whole runs of S; each full chunk is reduced by the compute kernel (in
// parallel over peaks) or, without one, on the CPU, which give the same peaks. Allocates its
// chunk once; `peaks` grows to at most the plan's P.
class WaveformPeakReducer {
  public:
    enum class Reduction { kernel, cpu };
    // Peaks per chunk: 16,384 × S ≤ 88 values, under 3 MB of PCM.
    static constexpr std::int64_t chunkPeaks = 16384;

    WaveformPeakReducer(std::int64_t valuesPerPeak, Reduction reduction);

    void append(const std::int16_t* values, std::int64_t count);
    // Reduces the whole runs still held; the incomplete run at the end is dropped.
    std::vector<float> finish();
    std::int64_t valueCount() const { return valueCount_; }

  private:
    void reduceHeld();

    std::int64_t valuesPerPeak_;
    Reduction reduction_;
    std::vector<std::int16_t> chunk_;
    std::int64_t held_ = 0;
    std::int64_t valueCount_ = 0;
    std::vector<float> peaks_;
};

// Resamples `peaks` to `count` values in single precision. Stretching interpolates linearly
// ([0, 1, 0] to 5 gives [0, 0.5, 1, 0.5, 0]); shrinking keeps the largest of each bucket
// ([0.1, 0.9, 0.3, 0.2] to 2 gives [0.9, 0.3]). Empty for no input or a count below 1.
std::vector<float> resampleWaveform(std::span<const float> peaks, std::int64_t count);

// The part of a file's peaks that a clip plays, resampled to `sampleCount`. Slices only when the
// source duration is positive and the clip starts after 0 or has a duration: peaks
// [trunc(mediaStart / source × n), + trunc(duration / source × n)) cut to n. Empty when that
// range is empty or starts past the end, and when a ratio is not finite, negative or too large
// for an integer (durations read from a project file).
std::vector<float> selectWaveform(std::span<const float> peaks, std::int64_t sampleCount, double mediaStart,
                                  std::optional<double> mediaDuration, std::optional<double> sourceDuration);

} // namespace cutova
