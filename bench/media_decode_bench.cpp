// Media hot paths. Decode throughput of the frame production engine on a 1080p H.264 clip through a one-clip
// composition with a pass-through compositor, beside `ffmpeg -i clip -f null -` on the same
// file, printing both rates and their ratio; and the audio mix renderer in player-sized buffers
// (counter "realtime": seconds of audio made per second). Media is made with ffmpeg on first use
// and kept in the cache folder.
#include "media/Asset.h"
#include "media/AudioMix.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"
#include "media/FrameProducer.h"

#include "support/MediaBenchSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace cutova;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps

double engineFramesPerSecond = 0;
double ffmpegFramesPerSecond = 0;

void BM_FrameProducerDecode1080p(benchmark::State& state) {
    const QString path = bench::benchClip1080p(false);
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
    (void)track->insertTimeRange({MediaTime::zero(), MediaTime(kFrames, 30)}, tracks.value().front(),
                                 MediaTime::zero());
    auto vc = bench::passThroughVideoComposition(*composition, track->trackID());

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
    const QString path = bench::benchClip1080p(false);
    if (path.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    double best = 0;
    for (auto _ : state) {
        // ffmpeg's own -benchmark real time covers its decoding loop, not process start-up and
        // probing, which the engine's figure does not include either.
        QElapsedTimer timer;
        timer.start();
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-benchmark", "-i", path, "-f", "null", "-"});
        ffmpeg.waitForFinished(-1);
        double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const QString output = QString::fromLocal8Bit(ffmpeg.readAll());
        const QRegularExpressionMatch rtime =
            QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(output);
        if (rtime.hasMatch()) seconds = rtime.captured(1).toDouble();
        state.SetIterationTime(seconds);
        best = std::max(best, kFrames / seconds);
    }
    ffmpegFramesPerSecond = best;
    state.counters["fps"] = best;
}
BENCHMARK(BM_FfmpegNullDecode1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The audio hot path: two tracks, one with a volume ramp and a tap, one speed-scaled (so it
// runs the time-stretcher), rendered in 1024-frame buffers as a player would.
class CountingTap : public AudioTap {
  public:
    void process(AudioBufferView& buffer) override { frames += buffer.frames; }
    int64_t frames = 0;
};

QString tonePath() {
    static const QString path = bench::cachedBenchMedia(
        QStringLiteral("tone-10s.wav"),
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2"});
    return path;
}

void BM_AudioMixRender(benchmark::State& state) {
    auto tracks = Asset::open(QUrl::fromLocalFile(tonePath()))->tracks(TrackMediaType::audio);
    if (!tracks || tracks.value().empty()) {
        state.SkipWithError("no tone");
        return;
    }
    auto composition = std::make_shared<Composition>();
    CompositionTrack* plain = composition->addTrack(TrackMediaType::audio);
    CompositionTrack* fast = composition->addTrack(TrackMediaType::audio);
    (void)plain->insertTimeRange({MediaTime::zero(), MediaTime(8, 1)}, tracks.value().front(),
                                 MediaTime::zero());
    (void)fast->insertTimeRange({MediaTime::zero(), MediaTime(8, 1)}, tracks.value().front(),
                                MediaTime::zero());
    fast->scaleTimeRange({MediaTime::zero(), MediaTime(8, 1)}, MediaTime(4, 1));
    auto mix = std::make_shared<AudioMix>();
    auto ramp = std::make_shared<AudioMixInputParameters>(plain->trackID());
    ramp->setVolumeRamp(0.0f, 1.0f, {MediaTime::zero(), MediaTime(8, 1)});
    ramp->setTap(std::make_shared<CountingTap>());
    mix->inputParameters = {ramp};
    AudioMixRenderer renderer(composition, mix);
    std::vector<float> left(1024), right(1024);
    int64_t frames = 0;
    for (auto _ : state) {
        int n = renderer.render(left.data(), right.data(), 1024);
        if (n == 0) {
            renderer.seek(MediaTime::zero());
            n = renderer.render(left.data(), right.data(), 1024);
        }
        frames += n;
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioMixRender);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (engineFramesPerSecond > 0 && ffmpegFramesPerSecond > 0)
        std::printf("1080p H.264 decode: engine %.0f fps, ffmpeg -f null %.0f fps, ratio %.2f\n",
                    engineFramesPerSecond, ffmpegFramesPerSecond,
                    engineFramesPerSecond / ffmpegFramesPerSecond);
    return 0;
}
