// The image layer's per-frame work at 1080p on two threads: the layer-compositing kernel with 2
// and 5 layers, float ↔ RGBA8 conversion, a crop + transform + source-over render into a float
// frame and into an RGBA8 texture, and a cross-dissolve frame drawn into a texture. Each reports the heap
// allocations per frame and the CPU time of all threads (the real time is the figure to hold to; on a busy
// machine the CPU time shows the work). Run: bench_image_bench [--benchmark_filter=…]
#include "support/AllocationCounter.h"

#include "image/CompositeLayers.h"
#include "image/ComputeDevice.h"
#include "image/Filter.h"
#include "image/Image.h"
#include "image/ImageContext.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace cutova;

namespace {

constexpr int W = 1920, H = 1080;

void fillPattern(uchar* row, int y, int seed) {
    for (int x = 0; x < W; ++x) {
        uchar* p = row + 4 * x;
        const uchar a = uchar(128 + ((x + seed) & 127));
        p[0] = uchar(((x * 3 + y + seed) & 255) * a / 255);
        p[1] = uchar(((x + y * 2 + seed) & 255) * a / 255);
        p[2] = uchar(((x ^ y ^ seed) & 255) * a / 255);
        p[3] = a;
    }
}

ComputeTexturePtr patternTexture(ComputeDevice& device, int seed) {
    auto t = device.makeTexture({W, H});
    for (int y = 0; y < H; ++y)
        fillPattern(t->row(y), y, seed);
    return t;
}

void compositeLayers(benchmark::State& state, std::vector<int32_t> codes) {
    setRenderThreadLimit(2);
    auto device = ComputeDevice::create();
    auto background = patternTexture(*device, 0);
    std::vector<ComputeTexturePtr> layers;
    for (size_t i = 0; i < codes.size(); ++i)
        layers.push_back(patternTexture(*device, int(i + 1) * 37));
    auto output = device->makeTexture({W, H});
    auto queue = device->makeCommandQueue();
    ComputeError error;
    const auto pipeline = device->makePipeline(*device->makeFunction("compositeLayers"), &error);
    LayerConfig records[5] = {};
    for (size_t i = 0; i < codes.size(); ++i)
        records[i] = {codes[i], 1.0f, 1, 0};
    const int32_t count = int32_t(codes.size());
    const long before = bench::allocationCount();
    for (auto _ : state) {
        auto buffer = queue->makeCommandBuffer();
        ComputeEncoder* encoder = buffer->makeComputeEncoder();
        encoder->setPipeline(*pipeline);
        encoder->setTexture(background.get(), 0);
        for (int i = 0; i < 5; ++i)
            encoder->setTexture(i < int(layers.size()) ? layers[size_t(i)].get() : background.get(), 1 + i);
        encoder->setTexture(output.get(), 6);
        encoder->setBytes(records, sizeof(records), 0);
        encoder->setBytes(&count, sizeof(count), 1);
        encoder->dispatchThreadgroups((W + 15) / 16, (H + 15) / 16, 16, 16);
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
        benchmark::DoNotOptimize(output->row(0)[0]);
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

void BM_CompositeLayers2(benchmark::State& state) {
    compositeLayers(state, {0, 1});
}
// Every layer drawn normally, the usual case of a picture-in-picture or a title over video.
void BM_CompositeLayers2Normal(benchmark::State& state) {
    compositeLayers(state, {0, 0});
}
void BM_CompositeLayers5Mixed(benchmark::State& state) {
    compositeLayers(state, {0, 1, 3, 8, 12});
}

void BM_FloatToRgba8(benchmark::State& state) {
    setRenderThreadLimit(2);
    QImage rgba(W, H, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < H; ++y)
        fillPattern(rgba.scanLine(y), y, 5);
    QImage floats(W, H, kFloatFrameFormat);
    convertRgba8ToFloatFrame(rgba, floats);
    const long before = bench::allocationCount();
    for (auto _ : state) {
        convertFloatToRgba8(floats, rgba);
        benchmark::DoNotOptimize(rgba.constBits());
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

void BM_Rgba8ToFloat(benchmark::State& state) {
    setRenderThreadLimit(2);
    QImage rgba(W, H, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < H; ++y)
        fillPattern(rgba.scanLine(y), y, 9);
    QImage floats(W, H, kFloatFrameFormat);
    const long before = bench::allocationCount();
    for (auto _ : state) {
        convertRgba8ToFloatFrame(rgba, floats);
        benchmark::DoNotOptimize(floats.constBits());
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

// A decoded frame scaled into the canvas, cropped to it and laid over the canvas colour: the
// path of every fitted layer.
Image cropTransformOverRecipe(const QImage& source) {
    const ImageRect canvas{0, 0, W, H};
    return Image::fromFrame(source)
        .transformed(Affine2D::scale(0.9, 0.9).concatenating(Affine2D::translation(96, 54)))
        .cropped(canvas)
        .compositedOver(Image::solid({0.1, 0.1, 0.1, 1}).cropped(canvas));
}

// A full-size float frame of the test pattern, the layer both crop-and-transform benches draw.
QImage patternedFloatFrame() {
    QImage rgba(W, H, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < H; ++y)
        fillPattern(rgba.scanLine(y), y, 3);
    QImage source(W, H, kFloatFrameFormat);
    convertRgba8ToFloatFrame(rgba, source);
    return source;
}

void BM_CropTransformOver(benchmark::State& state) {
    setRenderThreadLimit(2);
    const QImage source = patternedFloatFrame();
    const Image recipe = cropTransformOverRecipe(source);
    QImage out(W, H, kFloatFrameFormat);
    ImageContext context;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        context.render(recipe, {0, 0, W, H}, out);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

// The same layer drawn into an RGBA8 texture, as the layer compositor does before blending.
void BM_CropTransformOverToTexture(benchmark::State& state) {
    setRenderThreadLimit(2);
    const QImage source = patternedFloatFrame();
    const Image recipe = cropTransformOverRecipe(source);
    auto device = ComputeDevice::create();
    auto texture = device->makeTexture({W, H});
    ImageContext context;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        (void)context.render(recipe, {0, 0, W, H}, *texture);
        benchmark::DoNotOptimize(texture->row(0)[0]);
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

// A cross-dissolve frame as the transition compositor draws it: two decoded pictures offered as
// rows, one with a colour matrix (brightness), the other clamped and blurred (radius 10), each
// cropped to the canvas and laid over black, mixed halfway, drawn into an RGBA8 texture in four
// bands of rows.
void BM_DissolveToTexture(benchmark::State& state) {
    setRenderThreadLimit(2);
    // Decoded video has no alpha.
    QImage rgba(W, H, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < H; ++y) {
        fillPattern(rgba.scanLine(y), y, 5);
        for (int x = 0; x < W; ++x)
            rgba.scanLine(y)[4 * x + 3] = 255;
    }
    QImage source(W, H, kFloatFrameFormat);
    convertRgba8ToFloatFrame(rgba, source);
    const Image rows = Image::fromRows(
        QSize(W, H),
        [&source](int row, int x, int width, float* out) {
            std::memcpy(out, source.constScanLine(row) + size_t(x) * 16, size_t(width) * 16);
        },
        true);
    const ImageRect canvas{0, 0, W, H};
    const Image black = Image::solid({0, 0, 0, 1}).cropped(canvas);
    const Image a = applyFilter(QStringLiteral("CIColorMatrix"),
                                {{FilterKey::image, rows.clampedToExtent()},
                                 {QStringLiteral("inputBiasVector"), std::vector<double>{0.1, 0.1, 0.1, 0}}})
                        ->cropped(canvas)
                        .compositedOver(black);
    const Image b = applyFilter(QStringLiteral("CIGaussianBlur"),
                                {{FilterKey::image, rows.clampedToExtent()}, {FilterKey::radius, 10.0}})
                        ->cropped(canvas)
                        .compositedOver(black);
    const Image mixed =
        applyFilter(QStringLiteral("CIDissolveTransition"),
                    {{FilterKey::image, a}, {FilterKey::targetImage, b}, {FilterKey::time, 0.5}})
            ->cropped(canvas);
    auto device = ComputeDevice::create();
    auto texture = device->makeTexture({W, H});
    ImageContext context;
    constexpr int kBand = H / 4;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        for (int top = 0; top < H; top += kBand) {
            QImage view = frameView(texture->frame(), 0, top, W, kBand);
            context.render(mixed, {0, double(H - top - kBand), W, kBand}, view);
        }
        benchmark::DoNotOptimize(texture->row(0)[0]);
    }
    state.counters["allocs/frame"] = bench::allocationsPerIteration(before);
}

} // namespace

BENCHMARK(BM_CompositeLayers2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CompositeLayers2Normal)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CompositeLayers5Mixed)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FloatToRgba8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Rgba8ToFloat)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CropTransformOver)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CropTransformOverToTexture)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_DissolveToTexture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
