#include "playback/WaveformPeaksKernel.h"

#include "image/ParallelRows.h"

#include <algorithm>
#include <cstdlib>

namespace cutova {

void extractWaveformPeaks(const WaveformKernelArguments& arguments, std::uint32_t threadIndex) {
    const std::uint32_t perPeak = arguments.valuesPerPeak;
    if (perPeak == 0 || threadIndex >= arguments.valueCount / perPeak) return;
    const std::int16_t* run = arguments.values + std::size_t(threadIndex) * perPeak;
    int largest = 0;
    for (std::uint32_t k = 0; k < perPeak; ++k)
        largest = std::max(largest, std::abs(int(run[k])));
    arguments.peaks[threadIndex] = float(largest) / 32768.0f;
}

void dispatchExtractWaveformPeaks(const WaveformKernelArguments& arguments,
                                  std::uint32_t threadsPerThreadgroup, std::uint32_t threadgroups) {
    if (threadsPerThreadgroup == 0 || threadgroups == 0) return;
    auto runGroup = [&](std::uint32_t group) {
        const std::uint64_t first = std::uint64_t(group) * threadsPerThreadgroup;
        for (std::uint64_t i = first; i < first + threadsPerThreadgroup && i <= UINT32_MAX; ++i)
            extractWaveformPeaks(arguments, std::uint32_t(i));
    };
    // The shared row workers, with the calling thread taking groups too: a reduction asked from a
    // pool thread never waits for a pool that its own kind of work may have filled.
    parallelRows(
        int(std::min<std::uint32_t>(threadgroups, INT32_MAX)),
        [&](int begin, int end) {
            for (int group = begin; group < end; ++group)
                runGroup(std::uint32_t(group));
        },
        1);
}

} // namespace cutova
