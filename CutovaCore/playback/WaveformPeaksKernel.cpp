#include "playback/WaveformPeaksKernel.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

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
    if (threadgroups == 1) {
        runGroup(0);
        return;
    }
    std::vector<std::uint32_t> groups(threadgroups);
    std::iota(groups.begin(), groups.end(), 0u);
    QtConcurrent::blockingMap(groups, runGroup);
}

} // namespace cutova
