// The effect chain at 1080p on two threads: every video effect kind at its defaults (recipe built
// and rendered each frame), a colour-tools chain, a 33³ LUT, gaussianBlur of radius 10, a 64³
// colour-cube miss, and a person mask at both qualities. Each reports ms per frame and heap
// allocations per frame (the recipe's nodes; the pixel loops allocate nothing).
// The CPU column is the whole process's CPU time per frame, both render threads together.
// Run: bench_effects_bench [--benchmark_filter=…]
#include "support/AllocationCounter.h"

#include "foundation/Files.h"
#include "image/ImageContext.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"
#include "rendering/BackgroundRemovalService.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace cutova;

namespace {

constexpr int W = 1920, H = 1080;
const ImageRect kCanvas{0, 0, W, H};

// Built once, on the first call, and shared by reference afterwards, so the cost of filling and
// converting the picture is paid in the set-up of whichever benchmark runs first and not in a
// timed loop.
const QImage& sourceFrame() {
    static const QImage frame = [] {
        QImage rgba(W, H, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < H; ++y) {
            uchar* p = rgba.scanLine(y);
            for (int x = 0; x < W; ++x, p += 4) {
                // Red ramps across and green ramps down, in integer arithmetic: x = 960 gives 960
                // * 255 / 1920 = 127 and the last column, 1919, gives 254. Blue swings between 0.5
                // and 254.5, so the cast to uchar never wraps.
                p[0] = uchar((x * 255) / W);
                p[1] = uchar((y * 255) / H);
                // Smooth colour fields like real footage: neighbouring pixels have near colours,
                // which is what keeps cube lookups in cache.
                p[2] = uchar(127.5 + 127 * std::sin(x / 50.0) * std::cos(y / 40.0));
                // Full opacity, which makes the premultiplied values equal to the plain colours
                // written above.
                p[3] = 255;
            }
        }
        QImage f(W, H, kFloatFrameFormat);
        convertRgba8ToFloatFrame(rgba, f);
        return f;
    }();
    return frame;
}

// The order of the members matters: `service` is initialised from `dir.path()`, so `dir` has to be
// declared first. It is then also destroyed last, and the folder outlives the service that was
// given its path.
struct LutFolder {
    QTemporaryDir dir;
    LUTService service{dir.path()};
    LutFolder() {
        // This size must agree with the LUT_3D_SIZE line below and with the divisor 32, which is n
        // - 1 and maps the last grid index to exactly 1.0.
        constexpr int n = 33;
        QByteArray text = "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
        // The .cube format lists red fastest, hence blue in the outer loop and red in the inner
        // one. The look inverts red, keeps green and scales blue to 0.8: r = g = b = 0 writes
        // "1.000000 0.000000 0.000000", and r = 32, g = 0, b = 32 writes "0.000000 0.000000
        // 0.800000". That makes 33 * 33 * 33 = 35,937 rows.
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    text += QByteArray::number(1.0 - r / 32.0, 'f', 6) + ' ' +
                            QByteArray::number(g / 32.0, 'f', 6) + ' ' +
                            QByteArray::number(b / 32.0 * 0.8, 'f', 6) + '\n';
        (void)writeFileAtomically(dir.path() + "/look.cube", text);
    }
};

LutFolder& luts() {
    static LutFolder folder;
    return folder;
}

// The library may call this several times with growing iteration counts, so the input, context and
// warm frame are set up again on each call, outside the timed loop.
void runChain(benchmark::State& state, std::vector<Effect> effects) {
    setRenderThreadLimit(2);
    const Image input = Image::fromFrame(sourceFrame());
    EffectServices services;
    // A pointer into the static folder, which stays valid for the whole run.
    services.luts = &luts().service;
    // Allocated once and drawn over in each iteration, so the output picture adds nothing to the
    // allocations per frame.
    QImage out(W, H, kFloatFrameFormat);
    ImageContext context;
    // One warm frame: cubes, parsed LUTs and frame pools filled.
    context.render(
        EffectFilterMapper::applyEffects(effects, input, 1.0, 1.0, false, std::nullopt, kCanvas, services),
        kCanvas, out);
    // Read after the warm frame, so that what the first render allocates to fill caches and pools
    // is left out of the per-frame figure.
    const long before = bench::allocationCount();
    for (auto _ : state) {
        // The recipe is rebuilt inside the loop on purpose: its nodes belong to the cost of a
        // frame, in time and in allocations.
        const Image recipe = EffectFilterMapper::applyEffects(effects, input, 1.0, 1.0, false, std::nullopt,
                                                              kCanvas, services);
        context.render(recipe, kCanvas, out);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

// No picture is rendered here; the loop times the making of the cube alone.
void BM_CubeMiss64(benchmark::State& state) {
    double v = 0;
    for (auto _ : state) {
        // Added before the call, so the first cube is asked for at 1e-6, and after 1,000
        // iterations the shift is still just 0.001.
        v += 1e-6; // a new parameter set per frame, as an animated tool gives
        const QByteArray cube =
            EffectFilterMapper::colorToolCube(EffectType::hslCorrection, {{"hueShift", v}});
        benchmark::DoNotOptimize(cube.constData());
    }
}

void personMask(benchmark::State& state, BackgroundRemovalService::Quality quality) {
    // Set here as well as in runChain, because a filter can select this benchmark without any
    // chain having run.
    setRenderThreadLimit(2);
    // The service and its segmenter are made before the loop, so their construction is not timed.
    BackgroundRemovalService service(makeOpenCVPersonSegmenter());
    const Image input = Image::fromFrame(sourceFrame());
    QImage out(W, H, kFloatFrameFormat);
    for (auto _ : state) {
        const auto mask = service.personMask(input, quality, 3, QUrl::fromLocalFile("/bench.mov"));
        // The context is a temporary, so making it counts towards each iteration. When no mask
        // comes back, the iteration times the request alone.
        if (mask) ImageContext().render(*mask, kCanvas, out);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// Lists the kinds to leave out, so a kind added to the enum later falls to the default and gets a
// benchmark unless it is named here.
bool isVideoKind(EffectType t) {
    switch (t) {
    case EffectType::noiseReduction:
    case EffectType::equalizer:
    case EffectType::pitchShift:
    case EffectType::echo:
    case EffectType::reverb:
    case EffectType::backgroundRemoval:
    case EffectType::stabilization:
        return false;
    default:
        return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& entry : enumEntries(EffectType{})) {
        if (!isVideoKind(entry.value)) continue;
        Effect e(entry.value);
        // The LUT kind needs a file to look up; this must be the name LutFolder writes.
        if (entry.value == EffectType::lutFilter) e.lutFileName = QStringLiteral("look.cube");
        // The lambda holds its own copy of the effect, since it runs long after this turn of the
        // loop has ended. Process CPU time adds up both render threads while real time decides the
        // iteration count: two threads busy for 5 ms show about 10 ms of CPU.
        benchmark::RegisterBenchmark((std::string("BM_Kind/") + entry.raw).c_str(),
                                     [e](benchmark::State& s) { runChain(s, {e}); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_GaussianBlurRadius10",
                                 [](benchmark::State& s) {
                                     runChain(s, {Effect(EffectType::gaussianBlur, {{"radius", 10}})});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    // Motion blur off the axes takes the general path (the kinds above use angle 0).
    benchmark::RegisterBenchmark("BM_MotionBlur30Degrees",
                                 [](benchmark::State& s) {
                                     runChain(s, {Effect(EffectType::motionBlur, {{"angle", 30}})});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ColourToolsChain",
                                 [](benchmark::State& s) {
                                     // Seven effects go to applyEffects in one list, so the figure
                                     // is for the whole chain and can be set against the single
                                     // kinds above.
                                     runChain(s, {Effect(EffectType::brightness, {{"intensity", 0.05}}),
                                                  Effect(EffectType::contrast, {{"intensity", 1.1}}),
                                                  Effect(EffectType::saturation, {{"intensity", 1.2}}),
                                                  Effect(EffectType::exposure, {{"ev", 0.3}}),
                                                  Effect(EffectType::temperature, {{"neutral", 5600}}),
                                                  Effect(EffectType::vibrance, {{"amount", 0.3}}),
                                                  Effect(EffectType::colorWheels, {{"liftR", 0.05}})});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Lut33",
                                 [](benchmark::State& s) {
                                     runChain(
                                         s, {Effect(EffectType::lutFilter, {}, QStringLiteral("look.cube"))});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_CubeMiss64", BM_CubeMiss64)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    // This and the export benchmark share one body and differ in the quality alone, so the gap
    // between their figures is the price of the higher setting.
    benchmark::RegisterBenchmark(
        "BM_PersonMaskPreview",
        [](benchmark::State& s) { personMask(s, BackgroundRemovalService::Quality::preview); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "BM_PersonMaskExport",
        [](benchmark::State& s) { personMask(s, BackgroundRemovalService::Quality::exporting); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    // Takes the library's own flags, such as the filter, out of the arguments. The run below sees
    // just what has been registered by then, so new benchmarks belong above it.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
