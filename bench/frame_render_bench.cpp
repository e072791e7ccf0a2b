// One 1080p output frame through the compositor on two threads: two blended layers, a
// cross-dissolve, a wipe, and a frame with a text overlay drawn with stroke and shadow (its
// picture cached, as on every frame after the first, and drawn afresh, as during an entrance).
// Source and output frames are premultiplied float, as the frame producer hands them over. Each
// reports heap allocations per frame. Run: bench_frame_render_bench [--benchmark_filter=…]
#include "support/AllocationCounter.h"

#include "image/Filter.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "rendering/TextRenderService.h"
#include "rendering/TransitionCompositor.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <map>

using namespace cutova;

namespace {

// Builds fixed scenes in memory and times a TransitionCompositor turning each into a finished
// frame. Every BM_ function describes its scene with instruction(), adding transition() or title()
// where needed, and hands it to run() with a moment on the timeline. run() wraps the scene in a
// BenchRequest, which supplies the time, source pictures and output buffer and takes the result
// back. Track ids 1 and 2 tie the parts together: layers, transition and the request's frames must
// agree on them.
constexpr int W = 1920, H = 1080;

// The seed shifts the channels so that two sources differ. At x=100, y=2, seed=77, red is 379 &
// 255 = 123, green 181 and blue 43. Alpha is 255 throughout, so the premultiplied values equal the
// plain colours.
QImage pattern(int seed) {
    QImage f(W, H, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < H; ++y) {
        uchar* p = f.scanLine(y);
        for (int x = 0; x < W; ++x, p += 4) {
            p[0] = uchar((x * 3 + y + seed) & 255);
            p[1] = uchar((x + y * 2 + seed) & 255);
            p[2] = uchar((x ^ y ^ seed) & 255);
            p[3] = 255;
        }
    }
    return f.convertToFormat(kFloatFrameFormat);
}

class BenchRequest final : public VideoCompositionRequest {
  public:
    BenchRequest(std::shared_ptr<const TransitionCompositionInstruction> instruction, MediaTime time)
        : instruction_(std::move(instruction)), time_(time) {}
    MediaTime compositionTime() const override { return time_; }
    const VideoCompositionInstruction& instruction() const override { return *instruction_; }
    QSizeF renderSize() const override { return instruction_->renderSize; }
    // A track without a picture yields a null QImage. A found one is returned as a shallow copy,
    // since QImage shares its pixels.
    QImage sourceFrame(int32_t trackID) const override {
        const auto it = frames.find(trackID);
        return it == frames.end() ? QImage() : it->second;
    }
    // A pooled frame, as the frame producer hands out: after the first frames no memory is new
    // and nothing is copied.
    QImage newFrame() const override { return pool_->acquire(QSize(W, H), kFloatFrameFormat); }
    // The frame is dropped on return, so the request keeps no output alive between iterations.
    void finish(QImage frame) override { benchmark::DoNotOptimize(frame.constBits()); }
    // A failed composition ends the process, so an error can't be timed as a fast frame.
    void finish(VideoCompositionError) override { std::abort(); }
    void setTime(MediaTime t) { time_ = t; }

    std::map<int32_t, QImage> frames;

  private:
    std::shared_ptr<const TransitionCompositionInstruction> instruction_;
    MediaTime time_;
    // At 16 bytes a pixel a float frame takes 33,177,600 bytes; four of them stay below the
    // 268,435,456 given here.
    std::shared_ptr<FramePool> pool_ = FramePool::create(4, size_t(256) << 20);
};

// Fills in what the scenes have in common. The range of 0 to 100 s has to cover the times passed
// to run(), 1 and 10.5.
std::shared_ptr<TransitionCompositionInstruction>
instruction(std::vector<LayerInfo> layers, std::vector<TransitionTimeRangeEntry> transitions,
            std::vector<TextOverlay> text = {}) {
    return std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 100), std::vector<int32_t>{1, 2}, std::move(transitions),
        std::vector<TimeRangeEffectEntry>{}, std::move(text), QSizeF(W, H), false,
        std::vector<ImageClipEntry>{}, ColorValue{0, 0, 0, 1}, std::move(layers),
        std::vector<AdjustmentLayerEntry>{});
}

void run(benchmark::State& state, const std::shared_ptr<TransitionCompositionInstruction>& i, double seconds,
         bool clearText = false, LayerEffectsHook effects = {}) {
    setRenderThreadLimit(2);
    TransitionCompositor compositor;
    if (effects) compositor.setEffectsHook(std::move(effects));
    BenchRequest request(i, MediaTime::fromSeconds(seconds));
    request.frames[1] = pattern(0);
    request.frames[2] = pattern(77);
    compositor.startRequest(request); // warm the pools and caches
    // Read after the warm-up frame, so that building the patterns and filling the pools don't
    // count as allocations per frame.
    const long before = bench::allocationCount();
    for (auto _ : state) {
        // Cleared inside the timed loop, so each iteration pays for the clearing and for drawing
        // the text again.
        if (clearText) TextRenderService::clearCache();
        compositor.startRequest(request);
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
    // A plain number, reported as read and not averaged over the iterations.
    state.counters["text draws"] = double(TextRenderService::imageCache().misses());
}

// Runs from 10 s to 11 s, so the 10.5 used by the callers falls halfway through.
TransitionTimeRangeEntry transition(TransitionType type) {
    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(10, 1);
    e.duration = 1;
    e.transitionType = type;
    e.trackAID = 1;
    e.trackBID = 2;
    return e;
}

TextOverlay title() {
    TextOverlay o(QStringLiteral("Cutova frame bench"), 0, 100);
    o.fontFamily = QStringLiteral("DejaVu Sans");
    o.fontSize = 96;
    o.fontWeight = FontWeight::bold;
    o.hasStroke = true;
    o.strokeWidth = 4;
    o.hasShadow = true;
    o.shadowRadius = 8;
    o.shadowOffsetX = 4;
    o.shadowOffsetY = 4;
    o.positionY = 0.8;
    return o;
}

void BM_TwoLayers(benchmark::State& state) {
    run(state, instruction({{1, 0, BlendMode::normal, {}}, {2, 1, BlendMode::multiply, {}}}, {}), 1);
}
void BM_CrossDissolve(benchmark::State& state) {
    run(state,
        instruction({{1, 0, BlendMode::normal, {}}, {2, 1, BlendMode::normal, {}}},
                    {transition(TransitionType::crossDissolve)}),
        10.5);
}
// Brightness on A and a blur of radius 10 on B, through a stand-in hook of image-layer filters.
void BM_CrossDissolveWithEffects(benchmark::State& state) {
    TransitionTimeRangeEntry e = transition(TransitionType::crossDissolve);
    e.clipAEffects = {Effect(EffectType::brightness)};
    e.clipBEffects = {Effect(EffectType::gaussianBlur)};
    // Looks only at the first effect, and treats whatever isn't brightness as the blur.
    const auto hook = [](const std::vector<Effect>& effects, const Image& image, const EffectCallContext& c) {
        std::optional<Image> r;
        if (effects.front().type == EffectType::brightness)
            r = applyFilter(QStringLiteral("CIColorMatrix"),
                            {{FilterKey::image, image},
                             {QStringLiteral("inputBiasVector"), std::vector<double>{0.1, 0.1, 0.1, 0}}});
        else
            r = applyFilter(QStringLiteral("CIGaussianBlur"),
                            {{FilterKey::image, image}, {FilterKey::radius, 10.0}});
        // A blur spreads past the edges of its input, so the result is cut back to the render
        // rectangle. If the filter gives nothing, the image passes through unchanged.
        return r ? r->cropped(c.renderRect) : image;
    };
    run(state, instruction({{1, 0, BlendMode::normal, {}}, {2, 1, BlendMode::normal, {}}}, {e}), 10.5, false,
        hook);
}
void BM_WipeLeft(benchmark::State& state) {
    run(state,
        instruction({{1, 0, BlendMode::normal, {}}, {2, 1, BlendMode::normal, {}}},
                    {transition(TransitionType::wipeLeft)}),
        10.5);
}
void BM_TextOverlayCached(benchmark::State& state) {
    run(state, instruction({{1, 0, BlendMode::normal, {}}}, {}, {title()}), 1);
}
// Same scene as the cached case; only the clearText flag differs, so the gap between the two
// figures is the cost of redrawing the text.
void BM_TextOverlayDrawn(benchmark::State& state) {
    run(state, instruction({{1, 0, BlendMode::normal, {}}}, {}, {title()}), 1, true);
}

} // namespace

// Real time is used because the work is shared between threads, and the main thread's CPU time
// would miss the others' part.
BENCHMARK(BM_TwoLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrossDissolve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrossDissolveWithEffects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WipeLeft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextOverlayCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextOverlayDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Must be set before the QGuiApplication is constructed, which is when Qt picks its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
