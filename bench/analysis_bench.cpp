// Stabilisation analysis and automatic reframing of a 10 s 1080p30 clip: wall time, CPU time and
// peak memory of each, each run in a child process of its own, against the clip's own length (the
// aim is at most real time on two cores). The clip is a test pattern panned with a hand-held
// wobble, so the registration and the detectors have real work.
// Run: taskset -c 0,1 bench_analysis_bench
//      bench_analysis_bench --stabilize FILE [MODE] | --reframe FILE      one analysis (the child)
#include "analysis/AutoReframeService.h"
#include "analysis/VideoStabilizationService.h"
#include "vision/SubjectDetection.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace cutova;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--stabilize") == 0) {
        const int mode = argc >= 4 ? std::atoi(argv[3]) : 0;
        const auto data = VideoStabilizationService::compute(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), mode, 0.5);
        if (!data) return 1;
        std::printf("%d corrections, crop %.3f\n", data.value().frameCount, data.value().cropFactor);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--reframe") == 0) {
        auto detector = makeOpenCVSubjectDetector();
        const auto keypoints =
            AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), 0.5, *detector);
        if (!keypoints) return 1;
        std::printf("%zu keypoints\n", keypoints.value().size());
        return 0;
    }
    const QString clip = bench::cachedBenchMedia(
        QStringLiteral("wobbly-pan-1080p30-10s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=s=2160x1320:r=30:d=10", "-vf",
         "crop=w=1920:h=1080:x='100+8*t+9*sin(t*11)':y='120+7*cos(t*13)',format=yuv420p", "-c:v", "libx264",
         "-preset", "fast", "-crf", "20", "-g", "60"});
    if (clip.isEmpty()) return 1;
    const double length = 10.0;
    const struct {
        const char* name;
        QStringList args;
    } runs[] = {
        {"stabilize (translation)", {"--stabilize", clip, "0"}},
        {"stabilize (full)", {"--stabilize", clip, "1"}},
        {"reframe", {"--reframe", clip}},
    };
    for (const auto& run : runs) {
        const auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(), run.args);
        if (!cost) {
            std::fprintf(stderr, "%s failed\n", run.name);
            return 1;
        }
        std::printf("10 s 1080p30, %-24s wall %5.2f s (%.2f x real time)  CPU %5.2f s  peak %4.0f MB\n", run.name,
                    cost->wall, cost->wall / length, cost->cpu, cost->peakMB);
    }
    return 0;
}
