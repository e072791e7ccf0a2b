// The compute kernel "extractWaveformPeaks": one thread per peak, each writing the largest
// absolute value of its run of signed 16-bit PCM values divided by 32768. Its arguments keep the
// kernel's interface (buffer 0 the values, buffer 1 the peaks, bytes 2 the values per peak, bytes
// 3 the value count, both unsigned 32-bit), so callers hand it one bounded chunk at a time; the
// waveform reducer keeps the 64-bit totals. Threadgroups run in parallel through parallelRows,
// the calling thread included. Pure; any thread.
#pragma once

#include <cstdint>

namespace cutova {

struct WaveformKernelArguments {
    const std::int16_t* values = nullptr; // buffer 0
    float* peaks = nullptr;               // buffer 1
    std::uint32_t valuesPerPeak = 0;      // bytes 2
    std::uint32_t valueCount = 0;         // bytes 3
};

// The kernel's body for one thread: peak `threadIndex`, written only while it lies below
// valueCount / valuesPerPeak, so the padding threads of the last threadgroup write nothing.
void extractWaveformPeaks(const WaveformKernelArguments& arguments, std::uint32_t threadIndex);

// Runs the kernel over `threadgroups` groups of `threadsPerThreadgroup` threads, groups in
// parallel, and returns when every thread has run.
void dispatchExtractWaveformPeaks(const WaveformKernelArguments& arguments,
                                  std::uint32_t threadsPerThreadgroup, std::uint32_t threadgroups);

// The width the dispatcher uses for one threadgroup (the device's maximum total threads).
inline constexpr std::uint32_t waveformThreadsPerThreadgroup = 1024;

} // namespace cutova
