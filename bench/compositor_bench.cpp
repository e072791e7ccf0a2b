// Two 1080p30 H.264 clips through the frame producer and the compositor on two CPUs: clip A (with
// a brightness lift) plays from 0 to 5.5 s on track 1, clip B (with a Gaussian blur of radius 10)
// from 4.5 s to 10 s on track 2, and a 1 s cross-dissolve joins them. The effect lists go through
// the compositor's effects hook, here a stand-in made of the image layer's colour matrix and blur
// filters. Prints the mean and worst time per frame as the consumer sees them, their share of a
// 30 fps frame, the worst frame of the transition and the frames over 33 ms, and then
// `ffmpeg -threads 2` doing eq, gblur and xfade on the same files to -f null, both as whole
// processes pinned to the same two CPUs (the first two this bench may run on), run in turn.
// Last, one paced run: the frames taken as playback takes them, 30 a second with the player's
// eight frames of look-ahead, and the frames that would be late on screen.
// Run: taskset -c 0,1 bench_compositor_bench [rounds]
// With COMPOSITOR_BENCH_TRACE set, each frame's arrival (CLOCK_MONOTONIC, to line up with
// `perf record -k mono`), the gap before it, the resident memory and the minor faults so far go
// to standard error: memory first touched mid-run shows as resident growth.
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/FrameProducer.h"
#include "rendering/TransitionCompositor.h"

#include "image/Filter.h"
#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

using namespace cutova;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps

QString clipB() {
    return bench::cachedBenchMedia(QStringLiteral("h264-1080p30-10s-b.mp4"),
                                   {"-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=30", "-t", "10",
                                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
}

// Brightness 0.1 as a colour-matrix bias; Gaussian blur of radius 10.
Image applyStandIn(const std::vector<Effect>& effects, const Image& image, const EffectCallContext& c) {
    Image out = image;
    for (const Effect& e : effects) {
        std::optional<Image> r;
        if (e.type == EffectType::brightness)
            r = applyFilter(QStringLiteral("CIColorMatrix"),
                            {{FilterKey::image, out},
                             {QStringLiteral("inputBiasVector"), std::vector<double>{0.1, 0.1, 0.1, 0}}});
        else if (e.type == EffectType::gaussianBlur)
            r = applyFilter(QStringLiteral("CIGaussianBlur"),
                            {{FilterKey::image, out.clampedToExtent()}, {FilterKey::radius, 10.0}});
        if (r) out = r->cropped(c.renderRect);
    }
    return out;
}

// Resident memory of this process, MB.
double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Draws the two clips' 300 frames. Unpaced, frames are taken as fast as they come, so the gaps are
// the producer's own time per frame. Paced, they are taken as playback would take them: eight frames
// ahead (the player's look-ahead), one every 33.3 ms from the first, counting the frames that arrive
// after their time.
int engineCompose(const QString& a, const QString& b, bool paced) {
    auto trackA = Asset::open(QUrl::fromLocalFile(a))->tracks(TrackMediaType::video);
    auto trackB = Asset::open(QUrl::fromLocalFile(b))->tracks(TrackMediaType::video);
    if (!trackA || trackA.value().empty() || !trackB || trackB.value().empty()) return 1;
    auto composition = std::make_shared<Composition>();
    CompositionTrack* one = composition->addTrack(TrackMediaType::video);
    CompositionTrack* two = composition->addTrack(TrackMediaType::video);
    if (!one->insertTimeRange({MediaTime::zero(), MediaTime(165, 30)}, trackA.value().front(),
                              MediaTime::zero()) ||
        !two->insertTimeRange({MediaTime::zero(), MediaTime(165, 30)}, trackB.value().front(),
                              MediaTime(135, 30)))
        return 1;
    const int32_t idA = one->trackID(), idB = two->trackID();
    const std::vector<Effect> brightness{Effect(EffectType::brightness)},
        blur{Effect(EffectType::gaussianBlur)};
    TransitionTimeRangeEntry dissolve;
    dissolve.timeRange = TimeRange::fromSeconds(4.5, 1);
    dissolve.duration = 1;
    dissolve.trackAID = idA;
    dissolve.trackBID = idB;
    dissolve.clipAEffects = brightness;
    dissolve.clipBEffects = blur;
    dissolve.clipBTimelineStart = 4.5;
    TimeRangeEffectEntry onA{TimeRange::fromSeconds(0, 5.5), brightness, 0, 1, {}, idA, {}, 0};
    TimeRangeEffectEntry onB{TimeRange::fromSeconds(4.5, 5.5), blur, 4.5, 1, {}, idB, {}, 0};
    auto video = std::make_shared<VideoComposition>();
    video->renderSize = QSizeF(1920, 1080);
    video->frameDuration = MediaTime(1, 30);
    video->instructions = {std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 10), std::vector<int32_t>{idA, idB},
        std::vector<TransitionTimeRangeEntry>{dissolve}, std::vector<TimeRangeEffectEntry>{onA, onB},
        std::vector<TextOverlay>{}, video->renderSize, true, std::vector<ImageClipEntry>{},
        ColorValue{0, 0, 0, 1},
        std::vector<LayerInfo>{{idA, 0, BlendMode::normal, {}}, {idB, 1, BlendMode::normal, {}}},
        std::vector<AdjustmentLayerEntry>{})};
    video->customCompositor = [] {
        auto c = std::make_shared<TransitionCompositor>();
        c->setEffectsHook(applyStandIn);
        return c;
    };
    FrameProducerOptions options; // the producer's own choice of render threads for these CPUs
    if (paced) options.framesAhead = 8;
    FrameProducer producer(composition, video, options);
    QElapsedTimer clock;
    clock.start();
    producer.start(MediaTime::zero());
    int n = 0, worstFrame = 0;
    double worst = 0, worstInTransition = 0, last = 0;
    std::vector<std::pair<int, double>> slow; // frames over 33 ms: (index, ms)
    const bool trace = qEnvironmentVariableIsSet("COMPOSITOR_BENCH_TRACE");
    double firstAt = 0, worstLate = 0;
    std::vector<std::pair<int, double>> late; // paced: frames after their time (index, ms late)
    while (true) {
        if (paced && n > 0) {
            const double due = firstAt + n * 1000.0 / 30;
            const double wait = due - double(clock.nsecsElapsed()) / 1e6;
            if (wait > 0) QThread::usleep((unsigned long)(wait * 1000));
        }
        const double askedAt = double(clock.nsecsElapsed()) / 1e6;
        auto frame = producer.next();
        if (!frame) break;
        if (!frame->ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(frame->error().message));
            return 1;
        }
        const double now = double(clock.nsecsElapsed()) / 1e6, gap = now - last;
        last = now;
        if (n == 0) firstAt = now;
        if (paced) {
            // Late only when the frame was not ready when asked for; waking from the sleep a little
            // after its time is this loop's own delay, not the producer's.
            const double lateBy = now - askedAt > 0.5 ? now - (firstAt + n * 1000.0 / 30) : 0;
            if (lateBy > 0.5) late.push_back({n, lateBy});
            worstLate = std::max(worstLate, lateBy);
            ++n;
            continue;
        }
        if (n > 0 && gap > worst) { // the first frame carries the start-up
            worst = gap;
            worstFrame = n;
        }
        if (n >= 135 && n < 165) worstInTransition = std::max(worstInTransition, gap);
        if (n > 0 && gap > 33.333) slow.push_back({n, gap});
        if (trace) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            rusage ru;
            getrusage(RUSAGE_SELF, &ru);
            std::fprintf(stderr, "frame %d at %.3f gap %.1f rss %.1f MB minflt %ld\n", n,
                         ts.tv_sec + ts.tv_nsec / 1e9, gap, residentMB(), ru.ru_minflt);
        }
        ++n;
    }
    if (paced) {
        std::printf("  paced at 30 fps, 8 frames ahead: %zu of %d frames late, worst %.1f ms late",
                    late.size(), n, worstLate);
        for (const auto& [index, ms] : late)
            std::printf(" %d (%.0f)", index, ms);
        std::printf("\n");
        return n == kFrames ? 0 : 1;
    }
    const double mean = last / std::max(n, 1);
    std::printf("  ours: %d frames, mean %.1f ms/frame (%.2f of 33.3 ms), worst %.1f ms (frame %d), worst in "
                "the dissolve (frames 135-164) %.1f ms\n",
                n, mean, mean / 33.333, worst, worstFrame, worstInTransition);
    if (!slow.empty()) {
        std::printf("  frames over 33 ms:");
        for (const auto& [index, ms] : slow)
            std::printf(" %d (%.0f)", index, ms);
        std::printf("\n");
    }
    return n == kFrames ? 0 : 1;
}

// The first two CPUs this process may run on, as a taskset list ("0,1" when it cannot tell).
QString twoCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return QStringLiteral("0,1");
    QStringList cpus;
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i)
        if (CPU_ISSET(i, &set)) cpus << QString::number(i);
    return cpus.size() == 2 ? cpus.join(',') : QStringLiteral("0,1");
}

void compareWithFfmpeg(const QString& self, int rounds) {
    const QString a = bench::benchClip1080p(false), b = clipB();
    if (a.isEmpty() || b.isEmpty()) return;
    const QString cpus = twoCpus();
    std::printf("  pinned to CPUs %s\n", qPrintable(cpus));
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto x =
            bench::runMeasured(QStringLiteral("taskset"), {"-c", cpus, self, "--engine-compose", a, b}, true);
        auto y = bench::runMeasured(
            QStringLiteral("taskset"),
            {"-c", cpus, "ffmpeg", "-nostdin", "-v", "error", "-threads", "2", "-i", a, "-i", b,
             "-filter_complex",
             "[0]trim=0:5.5,eq=brightness=0.1[a];[1]trim=0:5.5,gblur=sigma=10[b];[a][b]xfade=transition=fade:"
             "duration=1:offset=4.5",
             "-threads", "2", "-f", "null", "-"});
        if (!x || !y) {
            std::fprintf(stderr, "a run failed\n");
            return;
        }
        ours.push_back(*x);
        theirs.push_back(*y);
    }
    bench::printComparison("two 1080p clips, brightness, blur 10, 1 s dissolve, 300 frames", ours, "ffmpeg",
                           theirs);
    bench::runMeasured(QStringLiteral("taskset"), {"-c", cpus, self, "--engine-compose-paced", a, b}, true);
    std::printf("  time: ours %.2fx ffmpeg's\n",
                bench::medianCost(ours).wall / bench::medianCost(theirs).wall);
}

} // namespace

int main(int argc, char** argv) {
    const bool paced = argc == 4 && std::strcmp(argv[1], "--engine-compose-paced") == 0;
    if (paced || (argc == 4 && std::strcmp(argv[1], "--engine-compose") == 0)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return engineCompose(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), paced);
    }
    compareWithFfmpeg(QString::fromLocal8Bit(argv[0]), argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    return 0;
}
