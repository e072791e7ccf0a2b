// Media hot paths. Decode through the frame production engine (a 1080p H.264 clip in a one-clip
// composition drawn by the pass-through compositor) beside `ffmpeg -i clip -f null -` on the same
// file, both as whole processes run in turn, printing wall time, CPU time and peak memory of each
// and the engine's rate as a share of ffmpeg's; and the audio mix renderer in player-sized buffers
// (counter "realtime": seconds of audio made per second). Media is made with ffmpeg on first use
// and kept in the cache folder.
#include "media/Asset.h"
#include "media/AudioMix.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"
#include "media/FrameProducer.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace cutova;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps

// The engine's side, run as a child process: every frame of the clip drawn through a one-clip
// composition with the pass-through compositor. Exits non-zero on any failure.
int engineDecode(const QString& path) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) return 1;
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    if (!track->insertTimeRange({MediaTime::zero(), MediaTime(kFrames, 30)}, tracks.value().front(),
                                MediaTime::zero()))
        return 1;
    FrameProducer producer(composition, bench::passThroughVideoComposition(*composition, track->trackID()));
    producer.start(MediaTime::zero());
    int n = 0;
    while (auto frame = producer.next()) {
        if (!frame->ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(frame->error().message));
            return 1;
        }
        benchmark::DoNotOptimize(frame->value().image.constBits());
        ++n;
    }
    return n == kFrames ? 0 : 1;
}

// Both sides as whole processes, alternating: this program decoding through the engine, and
// `ffmpeg -i clip -f null -` decoding the same file.
void compareWithFfmpeg(const QString& self, int rounds) {
    const QString path = bench::benchClip1080p(false);
    if (path.isEmpty()) return;
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto a = bench::runMeasured(self, {QStringLiteral("--engine-decode"), path});
        auto b = bench::runMeasured(QStringLiteral("ffmpeg"),
                                    {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        if (!a || !b) {
            std::fprintf(stderr, "a decode run failed\n");
            return;
        }
        ours.push_back(*a);
        theirs.push_back(*b);
    }
    bench::printComparison("1080p H.264 decode, 300 frames", ours, "ffmpeg", theirs);
    const double rate = bench::medianCost(theirs).wall / bench::medianCost(ours).wall;
    std::printf("  decode rate: engine %.2fx ffmpeg's\n", rate);
}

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
    if (argc == 3 && std::strcmp(argv[1], "--engine-decode") == 0)
        return engineDecode(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithFfmpeg(QString::fromLocal8Bit(argv[0]), 5);
    return 0;
}
