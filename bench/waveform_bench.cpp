// Waveform extraction beside ffmpeg: the full-file peaks of a 10-minute 48 kHz stereo AAC file
// (WaveformService::extractWaveform, decoding and reducing while reading) against
// `ffmpeg -i same.m4a -f s16le -y /dev/null`, which decodes the same file to the same 16-bit PCM
// and throws it away. Runs alternate so both see the same machine load; each prints wall time,
// CPU time and peak resident memory (ours: the process's high-water mark, reset before the run;
// ffmpeg's: its process's maximum), then the medians and their ratio (ours / ffmpeg's).
// The file is made with ffmpeg on first use and kept in the bench cache folder.
//
//   bench_waveform_bench [runs]      (default 5)
#include "playback/WaveformService.h"

#include "support/MediaBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace cutova;

namespace {

struct Run {
    double wall = 0;
    double cpu = 0;
    double peakMB = 0;
};

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmHWM from /proc/self/status in MB; writing "5" to clear_refs resets it to the current size.
double residentHighWaterMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return -1;
}
void resetResidentHighWater() {
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
}

Run ours(const QString& path, WaveformPeakReducer::Reduction reduction, std::size_t* peaks) {
    resetResidentHighWater();
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const auto result = WaveformService::extractWaveform(QUrl::fromLocalFile(path), 200, reduction);
    Run run{double(timer.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu, residentHighWaterMB()};
    *peaks = result.size();
    return run;
}

std::optional<Run> ffmpeg(const QString& path) {
    const QByteArray file = path.toLocal8Bit();
    const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error",     "-i",   file.constData(),
                          "-f",     "s16le",    "-y", "/dev/null", nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Run{double(timer.nsecsElapsed()) / 1e9, seconds(usage.ru_utime) + seconds(usage.ru_stime),
               double(usage.ru_maxrss) / 1024};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString path = bench::cachedBenchMedia(
        QStringLiteral("aac-48k-stereo-10min.m4a"),
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-f", "lavfi", "-i",
         "anoisesrc=sample_rate=48000:amplitude=0.1:duration=600", "-filter_complex",
         "amix=inputs=2,aformat=channel_layouts=stereo", "-c:a", "aac", "-b:a", "192k"});
    if (path.isEmpty()) return 1;

    std::vector<double> ourWall, ourCpu, ourPeak, theirWall, theirCpu, theirPeak, ratios;
    std::size_t peaks = 0;
    for (int i = 0; i < runs; ++i) {
        const Run a = ours(path, WaveformPeakReducer::Reduction::kernel, &peaks);
        const auto b = ffmpeg(path);
        if (!b) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        std::printf("run %d: peaks %.2f s wall, %.2f s CPU, %.0f MB peak | ffmpeg %.2f s wall, %.2f s CPU, "
                    "%.0f MB peak\n",
                    i + 1, a.wall, a.cpu, a.peakMB, b->wall, b->cpu, b->peakMB);
        ourWall.push_back(a.wall);
        ourCpu.push_back(a.cpu);
        ourPeak.push_back(a.peakMB);
        theirWall.push_back(b->wall);
        theirCpu.push_back(b->cpu);
        theirPeak.push_back(b->peakMB);
        ratios.push_back(a.wall / b->wall);
    }
    std::size_t cpuPeaks = 0;
    const Run cpuOnly = ours(path, WaveformPeakReducer::Reduction::cpu, &cpuPeaks);
    std::printf("10 min 48 kHz stereo AAC, %zu peaks, medians of %d alternated runs:\n"
                "  extractWaveform %.2f s wall, %.2f s CPU, %.0f MB peak resident\n"
                "  ffmpeg -f s16le %.2f s wall, %.2f s CPU, %.0f MB peak resident\n"
                "  ratio (ours / ffmpeg, wall) %.2f; CPU reduction alone %.2f s wall (%zu peaks)\n",
                peaks, runs, median(ourWall), median(ourCpu), median(ourPeak), median(theirWall),
                median(theirCpu), median(theirPeak), median(ratios), cpuOnly.wall, cpuPeaks);
    return 0;
}
