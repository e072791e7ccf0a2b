// Clip audio effects. Each processor and the whole five-effect chain (through the meter's tap)
// on stereo 48 kHz in 512-frame buffers: counter "xRealTime" is seconds of audio processed per
// second of CPU on one core, "allocs" the heap allocations per buffer (0 in steady state).
//
// `bench_audio_bench --vs-sox` instead times `tools/audiofx` beside sox running the same four
// effects (equaliser, pitch, echo, reverb) on the same 60 s sox-made WAV, alternating the runs,
// and prints wall time, CPU and peak memory of both processes and their ratio.
#include "playback/AudioMeterService.h"
#include "playback/AudioProcessorFactory.h"

#include "support/AllocationCounter.h"
#include "support/MediaBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cutova;

namespace {

// Times audio effects in one of two ways, picked in main. By default Google Benchmark feeds fixed
// noise buffers to single processors and then to a five-effect chain behind a meter tap. Both
// benchmarks prepare, warm up, take the allocation count, run the timed loop and hand that count
// to reportRate, and this order keeps set-up cost out of the figures. With --vs-sox nothing runs
// in this process: besideSox spawns audiofx and sox as children, collects a ProcessRun from each
// and compares medians.
constexpr int kRate = 48000;
constexpr int kFrames = 512;

// A fixed seed gives the same samples on every run, so results can be compared. Callers pass
// different seeds for left and right so that the channels differ.
std::vector<float> benchNoise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(kFrames);
    for (float& v : x)
        v = u(rng);
    return x;
}

// Call after the timed loop, when iterations() holds the final count. Each iteration is 512/48000
// s of sound, so 93,750 iterations are 1000 s of audio, and kIsRate divides that by the measured
// time.
void reportRate(benchmark::State& state, long allocationsBefore) {
    state.counters["xRealTime"] =
        benchmark::Counter(double(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
    state.counters["allocs"] = bench::allocationsPerIteration(allocationsBefore);
}

// One processor per channel, as a tap runs them.
void BM_Processor(benchmark::State& state, EffectType kind, std::map<QString, double> parameters) {
    auto left = makeAudioSampleProcessor(kind, parameters),
         right = makeAudioSampleProcessor(kind, parameters);
    left->prepare(kRate);
    right->prepare(kRate);
    auto l = benchNoise(1), r = benchNoise(2);
    for (int warm = 0; warm < 200; ++warm) { // past noise reduction's learning
        left->process(l.data(), kFrames);
        right->process(r.data(), kFrames);
    }
    // Taken after prepare and the 200 warm-up buffers (102,400 frames, about 2.1 s of sound).
    // Taken earlier, the set-up allocations would be spread over the iterations and hide a true
    // zero.
    const long before = bench::allocationCount();
    for (auto _ : state) {
        left->process(l.data(), kFrames);
        right->process(r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    reportRate(state, before);
}
BENCHMARK_CAPTURE(BM_Processor, noiseReduction, EffectType::noiseReduction, {});
BENCHMARK_CAPTURE(BM_Processor, equalizer, EffectType::equalizer,
                  {{"lowGain", 3}, {"midGain", 6}, {"highGain", -3}});
BENCHMARK_CAPTURE(BM_Processor, pitchShift, EffectType::pitchShift, {{"semitones", 7}});
BENCHMARK_CAPTURE(BM_Processor, echo, EffectType::echo, {});
BENCHMARK_CAPTURE(BM_Processor, reverb, EffectType::reverb, {});

// All five effects through the tap, with its delay compensation and metering.
void BM_WholeChainThroughTap(benchmark::State& state) {
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    AudioMeterService meter(scheduler);
    AudioMeterService::AudioProcessorChain chain;
    const std::pair<EffectType, std::map<QString, double>> effects[] = {
        {EffectType::noiseReduction, {}},
        {EffectType::equalizer, {{"midGain", 6}}},
        {EffectType::pitchShift, {{"semitones", 7}}},
        {EffectType::echo, {}},
        {EffectType::reverb, {}}};
    // Array order is chain order. Each channel gets its own processor instances, so left and right
    // share no filter or delay state.
    for (const auto& [kind, parameters] : effects) {
        chain.left.push_back(makeAudioSampleProcessor(kind, parameters));
        chain.right.push_back(makeAudioSampleProcessor(kind, parameters));
    }
    // The map key 1 must match the track ID in the list, as that pairs the chain with its track.
    // The tap is then pulled out of the returned mix and driven by hand, so no playback is needed.
    auto mix = meter.installTap(nullptr, {1}, {{1, {chain}}});
    auto tap = mix->inputParameters.front()->tap();
    tap->prepare(kRate, kFrames);
    auto l = benchNoise(3), r = benchNoise(4);
    float* channels[2] = {l.data(), r.data()};
    // Running position in frames. Each buffer is stamped at/48000 s and moves it on by 512, so the
    // tap sees one unbroken stream, and warm-up and timed loop share the same clock.
    int64_t at = 0;
    auto once = [&] {
        AudioBufferView view{channels, 2, kFrames, 1, kRate, MediaTime(at, kRate)};
        tap->process(view);
        at += kFrames;
    };
    for (int warm = 0; warm < 200; ++warm)
        once();
    const long before = bench::allocationCount();
    for (auto _ : state) {
        once();
        // kRate / 15 is 3200 frames, and since at moves in steps of 512 exactly one step lands in
        // the first 512 frames of each such period. For example 3072 gives no tick, 3584 leaves
        // 384 and ticks, 4096 leaves 896 and does not.
        if (at % (kRate / 15) < kFrames) meter.updateLevels(); // the meter's ticks, at their pace
    }
    reportRate(state, before);
}
BENCHMARK(BM_WholeChainThroughTap);

// --- beside sox

struct ProcessRun {
    // Times are in seconds. ok starts false, so a default-made value already means a failed run.
    double wall = 0, cpu = 0, peakMB = 0;
    bool ok = false;
};

// Runs a program to completion and reads its own resource use (wait4), not the bench's.
ProcessRun runProcess(const std::vector<std::string>& argv) {
    // The pointers lead into the strings of argv, which must outlive the spawn. The list has to
    // end in a null pointer, as for exec.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    // The p variant searches PATH, so "sox" is found by name, while a tool path containing a slash
    // is used as it stands.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    ProcessRun run;
    run.wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux reports ru_maxrss in kilobytes, so 51,200 becomes 50 MB.
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    // The exit code only has meaning after a normal exit, so a child killed by a signal counts as
    // failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Finds the tool relative to the bench's own binary, so the working directory does not matter.
// readlink adds no terminator, hence the explicit length n. An empty result makes besideSox stop
// with its "build tools/audiofx first" message.
std::string audiofxPath() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    return QFileInfo(QString::fromLocal8Bit(self, int(n)))
        .dir()
        .filePath(QStringLiteral("../tools/audiofx"))
        .toStdString();
}

// Takes its own copy because it sorts. Five runs give the third value; an even count would give
// the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int besideSox() {
    const std::string tool = audiofxPath();
    if (!QFileInfo(QString::fromStdString(tool)).isExecutable()) {
        std::fprintf(stderr, "build tools/audiofx first (looked for %s)\n", tool.c_str());
        return 1;
    }
    const QString folder = bench::benchMediaFolder();
    const std::string in = (folder + QStringLiteral("/pink-48k-stereo-60s.wav")).toStdString();
    if (!QFileInfo::exists(QString::fromStdString(in))) {
        // Written under a temporary name and renamed only on success, because later runs accept
        // the input merely for existing. The name still ends in .wav, from which sox picks the
        // format.
        const std::string part = in + ".part.wav";
        if (!runProcess({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-b", "16", part, "synth", "60",
                         "pinknoise", "vol", "0.3"})
                 .ok ||
            std::rename(part.c_str(), in.c_str()) != 0) {
            std::fprintf(stderr, "could not make the input with sox\n");
            return 1;
        }
    }
    const std::string ours = (folder + QStringLiteral("/audiofx-out.wav")).toStdString();
    const std::string theirs = (folder + QStringLiteral("/sox-out.wav")).toStdString();
    std::vector<ProcessRun> a, b;
    for (int i = 0; i < 5; ++i) { // alternated, so both see the same load
        a.push_back(runProcess({tool, in, ours, "equalizer:midGain=6,pitchShift:semitones=7,echo,reverb"}));
        // sox takes pitch in cents, so 700 here equals the seven semitones given to audiofx.
        b.push_back(runProcess({"sox",  "-q",        in,     "-b",  "32",  "-e",     "floating-point",
                                theirs, "equalizer", "1000", "1q",  "6",   "pitch",  "700",
                                "echo", "0.8",       "0.88", "300", "0.4", "reverb", "50"}));
        if (!a.back().ok || !b.back().ok) {
            std::fprintf(stderr, "a run failed (audiofx %d, sox %d)\n", a.back().ok, b.back().ok);
            return 1;
        }
    }
    auto field = [](const std::vector<ProcessRun>& runs, double ProcessRun::*f) {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(r.*f);
        return v;
    };
    // Each ratio pairs neighbouring runs, so load that slows both largely cancels. The median of
    // ratios need not equal the ratio of medians: walls 2, 3, 4 against 1, 3, 2 give 2.0, not 1.5.
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i)
        ratios.push_back(a[i].wall / b[i].wall);
    std::printf("60 s stereo 48 kHz, equaliser + pitch +7 + echo + reverb, medians of %zu alternated runs:\n"
                "  audiofx  wall %.3f s  CPU %.3f s  peak %.1f MB\n"
                "  sox      wall %.3f s  CPU %.3f s  peak %.1f MB\n"
                "  wall ratio audiofx/sox %.2f (range %.2f ... %.2f)\n",
                a.size(), median(field(a, &ProcessRun::wall)), median(field(a, &ProcessRun::cpu)),
                median(field(a, &ProcessRun::peakMB)), median(field(b, &ProcessRun::wall)),
                median(field(b, &ProcessRun::cpu)), median(field(b, &ProcessRun::peakMB)), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments, since it would report --vs-sox as
    // unrecognized.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--vs-sox") == 0) return besideSox();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
