// Beat detection and voice activity over one hour of sound: wall time, CPU time and peak memory of
// each analysis, each run in a child process of its own (so one's memory does not hide in the
// other's peak). The spectra are streamed, so memory must not grow with the length.
// Run: taskset -c 0,1 bench_audio_analysis_bench
//      bench_audio_analysis_bench --beats FILE | --voice FILE     one analysis (the child)
#include "analysis/AudioAnalysis.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstring>

using namespace cutova;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && (std::strcmp(argv[1], "--beats") == 0 || std::strcmp(argv[1], "--voice") == 0)) {
        const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
        if (std::strcmp(argv[1], "--beats") == 0) {
            const auto beats = computeBeats(url);
            if (!beats) return 1;
            std::printf("%zu beats\n", beats.value().size());
        } else {
            const auto speech = computeVoiceSegments(url, 0.5);
            if (!speech) return 1;
            std::printf("%zu speech segments\n", speech.value().size());
        }
        return 0;
    }
    // One hour of a 120 BPM click over a quiet tone, stereo AAC at 48 kHz (made once).
    const QString hour = bench::cachedBenchMedia(
        QStringLiteral("click-120bpm-1h.m4a"),
        {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=3600,volume='if(lt(mod(t,0.5),0.02),1,0.02)':eval=frame",
         "-ac", "2", "-c:a", "aac", "-b:a", "128k"});
    if (hour.isEmpty()) return 1;
    for (const char* what : {"--beats", "--voice"}) {
        const auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(), {what, hour});
        if (!cost) {
            std::fprintf(stderr, "%s failed\n", what);
            return 1;
        }
        std::printf("one hour, %-8s wall %6.1f s  CPU %6.1f s  peak %6.0f MB\n", what + 2, cost->wall, cost->cpu,
                    cost->peakMB);
    }
    return 0;
}
