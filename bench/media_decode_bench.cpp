// Decode throughput of the frame production engine on a 1080p H.264 clip through a one-clip
// composition with a pass-through compositor, beside `ffmpeg -i clip -f null -` on the same
// file. Prints both rates and their ratio. The clip is made with ffmpeg on first use and kept
// in the cache folder.
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/FrameProducer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace cutova;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps

QString clipPath() {
    static const QString path = [] {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (folder.isEmpty()) folder = QDir::tempPath();
        folder += QStringLiteral("/cutova-bench");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/h264-1080p30-10s.mp4");
        if (!QFileInfo(file).isFile()) {
            const QString temp = file + QStringLiteral(".part.mp4");
            const int rc = QProcess::execute(
                QStringLiteral("ffmpeg"),
                {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", temp});
            if (rc != 0 || !QFile::rename(temp, file)) {
                std::fprintf(stderr, "could not make the benchmark clip with ffmpeg\n");
                return QString();
            }
        }
        return file;
    }();
    return path;
}

class PassThrough : public VideoCompositor {
public:
    void startRequest(VideoCompositionRequest& request) override {
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }
};

double engineFramesPerSecond = 0;
double ffmpegFramesPerSecond = 0;

void BM_FrameProducerDecode1080p(benchmark::State& state) {
    const QString path = clipPath();
    if (path.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) {
        state.SkipWithError("clip has no video");
        return;
    }
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    (void)track->insertTimeRange({MediaTime::zero(), MediaTime(kFrames, 30)}, tracks.value().front(), MediaTime::zero());
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = QSizeF(1920, 1080);
    vc->frameDuration = MediaTime(1, 30);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{track->trackID()};
    vc->instructions = {instruction};
    vc->customCompositor = [] { return std::make_shared<PassThrough>(); };

    double best = 0;
    for (auto _ : state) {
        FrameProducer producer(composition, vc);
        QElapsedTimer timer;
        timer.start();
        producer.start(MediaTime::zero());
        int n = 0;
        while (auto frame = producer.next()) {
            if (!frame->ok()) {
                state.SkipWithError(frame->error().message.toUtf8().constData());
                return;
            }
            benchmark::DoNotOptimize(frame->value().image.constBits());
            ++n;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        best = std::max(best, n / seconds);
    }
    engineFramesPerSecond = best;
    state.counters["fps"] = best;
}
BENCHMARK(BM_FrameProducerDecode1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FfmpegNullDecode1080p(benchmark::State& state) {
    const QString path = clipPath();
    if (path.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    double best = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int rc = QProcess::execute(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds);
        best = std::max(best, kFrames / seconds);
    }
    ffmpegFramesPerSecond = best;
    state.counters["fps"] = best;
}
BENCHMARK(BM_FfmpegNullDecode1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (engineFramesPerSecond > 0 && ffmpegFramesPerSecond > 0)
        std::printf("1080p H.264 decode: engine %.0f fps, ffmpeg -f null %.0f fps, ratio %.2f\n", engineFramesPerSecond,
                    ffmpegFramesPerSecond, engineFramesPerSecond / ffmpegFramesPerSecond);
    return 0;
}
