// Media hot paths. Decode through the frame production engine (a 1080p H.264 clip in a one-clip
// composition) beside ffmpeg on the same file, both as whole processes run in turn, like for like:
//   plain decode: the engine's frames handed on as decoded (a pass-through instruction whose
//     consumer takes decoded pictures) beside `ffmpeg -i clip -f null -`;
//   decode and conversion to float RGBA: the frames drawn by the pass-through compositor (every
//     picture turned into premultiplied float RGBA) beside
//     `ffmpeg -i clip -vf format=gbrapf32le -f null -` (swscale's float RGBA, planar);
// printing wall time, CPU time and peak memory of each and the engine's rate as a share of
// ffmpeg's; and the audio mix renderer in player-sized buffers (counter "realtime": seconds of
// audio made per second). Media is made with ffmpeg on first use and kept in the cache folder.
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
#include <atomic>
#include <cstdio>
#include <cstring>

using namespace cutova;

namespace {

constexpr int kFrames = 300; // 10 s at 30 fps

// The engine's side, run as a child process: every frame of the clip through a one-clip
// composition, drawn by the pass-through compositor into float RGBA, or (`plain`) handed on as
// decoded through a pass-through instruction. Exits non-zero on any failure.
int engineDecode(const QString& path, bool plain) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) return 1;
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    if (!track->insertTimeRange({MediaTime::zero(), MediaTime(kFrames, 30)}, tracks.value().front(),
                                MediaTime::zero()))
        return 1;
    auto videoComposition = bench::passThroughVideoComposition(*composition, track->trackID());
    FrameProducerOptions options;
    std::atomic<int> decoded{0}; // frames that reached finishFrame as decoded pictures
    if (plain) {
        auto instruction =
            std::make_shared<VideoCompositionInstruction>(*videoComposition->instructions.front());
        instruction->passthroughTrackID = track->trackID();
        videoComposition->instructions = {instruction};
        options.finishFrame = [&decoded](RenderedFrame& frame) {
            if (frame.decoded) ++decoded;
            return Result<void>();
        };
        options.takesDecodedPicture = [](const detail::DecodedPicture&) { return true; };
    }
    FrameProducer producer(composition, videoComposition, options);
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
    if (decoded != (plain ? n : 0)) {
        std::fprintf(stderr, "%d of %d frames came as decoded pictures\n", decoded.load(), n);
        return 1;
    }
    return n == kFrames ? 0 : 1;
}

// Both sides as whole processes, alternating, for each pair: this program decoding through the
// engine, and ffmpeg decoding the same file with the same work done on each picture.
void compareWithFfmpeg(const QString& self, int rounds) {
    const QString path = bench::benchClip1080p(false);
    if (path.isEmpty()) return;
    struct Pair {
        const char* name;
        const char* mode;
        QStringList ffmpegFilter;
        std::vector<bench::ProcessCost> ours, theirs;
    };
    Pair pairs[] = {
        {"1080p H.264 plain decode, 300 frames", "--engine-decode-plain", {}, {}, {}},
        {"1080p H.264 decode and conversion to float RGBA, 300 frames",
         "--engine-decode",
         {"-vf", "format=gbrapf32le"},
         {},
         {}},
    };
    for (int i = 0; i < rounds; ++i) {
        for (Pair& pair : pairs) {
            auto a = bench::runMeasured(self, {QString::fromLatin1(pair.mode), path});
            auto b = bench::runMeasured(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-i", path} +
                                                                      pair.ffmpegFilter +
                                                                      QStringList{"-f", "null", "-"});
            if (!a || !b) {
                std::fprintf(stderr, "a decode run failed (%s)\n", pair.name);
                return;
            }
            pair.ours.push_back(*a);
            pair.theirs.push_back(*b);
        }
    }
    for (const Pair& pair : pairs) {
        bench::printComparison(pair.name, pair.ours, "ffmpeg", pair.theirs);
        const double rate = bench::medianCost(pair.theirs).wall / bench::medianCost(pair.ours).wall;
        std::printf("  decode rate: engine %.2fx ffmpeg's\n", rate);
    }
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
        return engineDecode(QString::fromLocal8Bit(argv[2]), false);
    if (argc == 3 && std::strcmp(argv[1], "--engine-decode-plain") == 0)
        return engineDecode(QString::fromLocal8Bit(argv[2]), true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithFfmpeg(QString::fromLocal8Bit(argv[0]), 5);
    return 0;
}
