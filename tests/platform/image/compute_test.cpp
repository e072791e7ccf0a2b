// The CPU compute device and the "compositeLayers" kernel: blend codes against the W3C formulas
// on RGBA8, records and counts, the 16 × 16 dispatch at an odd size, and the failure hooks.
#include "blend_reference.h"

#include "image/CompositeLayers.h"
#include "image/ComputeDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace cutova;

namespace {

// Fills the texture by repeating the four pixels in reading order, so pixel (x, y) holds entry (y
// * w + x) % 4. Tests that compute expected values per pixel must use the same index.
ComputeTexturePtr texture(ComputeDevice& device, int w, int h, const std::array<blendref::Px, 4>& px) {
    auto t = device.makeTexture({w, h});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                t->row(y)[4 * x + c] = uint8_t(std::lround(px[size_t((y * w + x) % 4)][size_t(c)] * 255));
    return t;
}

blendref::Px readPx(const ComputeTexture& t, int x, int y) {
    const uchar* p = t.row(y) + 4 * x;
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

// Applies the rounding that texture() applies, so the formulas start from what the kernel really
// reads: 0.45 is stored as 115, which is 0.45098. Without it, rounding of the inputs would count
// as kernel error, and a division such as colorDodge's can enlarge it.
blendref::Px quantised(const blendref::Px& p) {
    return {std::lround(p[0] * 255) / 255.0, std::lround(p[1] * 255) / 255.0, std::lround(p[2] * 255) / 255.0,
            std::lround(p[3] * 255) / 255.0};
}

using blendref::straight;

// Entries pair up by index with kBase: opaque on opaque, partial on partial, full and zero
// channels over a half-clear backdrop, and a clear layer that must leave the backdrop as it is.
const std::array<blendref::Px, 4> kLayer = {straight(0.2, 0.7, 0.45, 1), straight(0.9, 0.1, 0.6, 0.6),
                                            straight(0, 1, 0.5, 0.8), blendref::Px{0, 0, 0, 0}};
const std::array<blendref::Px, 4> kBase = {straight(0.6, 0.15, 0.9, 1), straight(0.3, 0.8, 0.05, 0.9),
                                           straight(1, 0, 0.2, 0.5), straight(0.4, 0.5, 0.6, 1)};

// Runs the kernel over background + layers into a new output texture.
ComputeTexturePtr composite(ComputeDevice& device, ComputeTexture* background,
                            std::vector<ComputeTexture*> layers, std::vector<LayerConfig> records,
                            int count) {
    auto out = device.makeTexture({background->width(), background->height()});
    auto queue = device.makeCommandQueue();
    auto buffer = queue->makeCommandBuffer();
    ComputeEncoder* enc = buffer->makeComputeEncoder();
    ComputeError error;
    enc->setPipeline(*device.makePipeline(*device.makeFunction("compositeLayers"), &error));
    enc->setTexture(background, 0);
    // Slot 0 is the background, 1 to 5 the layers and 6 the output. Layer slots without a layer
    // get the background, so that each slot is bound; the records and the count decide what is
    // drawn.
    for (int i = 0; i < 5; ++i)
        enc->setTexture(i < int(layers.size()) ? layers[size_t(i)] : background, 1 + i);
    enc->setTexture(out.get(), 6);
    // The next call reads 80 bytes, five records, whatever the caller passed. Without the resize,
    // a shorter vector would be read past its end.
    records.resize(5);
    enc->setBytes(records.data(), 80, 0);
    // Passed on as given, even when it is larger than five, so that the limit is tested in the
    // kernel and not here.
    enc->setBytes(&count, 4, 1);
    const int w = background->width(), h = background->height();
    // Rounds up to whole groups: a width of 19 needs (19 + 15) / 16 = 2 groups, which span 32
    // columns, so the last group reaches past the edge of the texture.
    enc->dispatchThreadgroups((w + 15) / 16, (h + 15) / 16, 16, 16);
    enc->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    return out;
}

} // namespace

TEST(CompositeLayers, EachCodeMatchesTheW3CFormulaToOneStep) {
    // Each code is paired with the name blend() knows it by. The last entry is a number outside
    // the listed codes and must draw as normal.
    const std::pair<LayerBlendCode, const char*> codes[] = {
        {LayerBlendCode::normal, "normal"},         {LayerBlendCode::multiply, "multiply"},
        {LayerBlendCode::screen, "screen"},         {LayerBlendCode::overlay, "overlay"},
        {LayerBlendCode::darken, "darken"},         {LayerBlendCode::lighten, "lighten"},
        {LayerBlendCode::colorDodge, "colorDodge"}, {LayerBlendCode::colorBurn, "colorBurn"},
        {LayerBlendCode::softLight, "softLight"},   {LayerBlendCode::hardLight, "hardLight"},
        {LayerBlendCode::difference, "difference"}, {LayerBlendCode::exclusion, "exclusion"},
        {LayerBlendCode::luminosity, "luminosity"}, {LayerBlendCode(99), "normal"},
    };
    auto device = ComputeDevice::create();
    // 2 × 2, and a width whose rows hold whole runs of pixels and a ragged end.
    for (const int w : {2, 19}) {
        auto base = texture(*device, w, 2, kBase);
        auto layer = texture(*device, w, 2, kLayer);
        for (const auto& [code, mode] : codes) {
            // One layer at full opacity, marked active by the third field, so the result depends
            // on the blend code and the pixels alone.
            auto out = composite(*device, base.get(), {layer.get()}, {{int32_t(code), 1.0f, 1, 0}}, 1);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t((y * w + x) % 4);
                    const blendref::Px want =
                        blendref::blend(mode, quantised(kLayer[i]), quantised(kBase[i]));
                    const blendref::Px got = readPx(*out, x, y);
                    // The kernel's bytes may lie one step of 1/255 from the formula. The extra
                    // 1e-9 keeps a difference of exactly one step from failing through rounding in
                    // the doubles.
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 1.0 / 255 + 1e-9)
                            << mode << " width " << w << " pixel " << x << "," << y << " channel " << c;
                }
        }
    }
}

// The kernel blends four pixels a vector, or eight where the processor has AVX2; both must give
// the same bytes for every code, opacity and ragged row end, with transparent and opaque pixels.
TEST(CompositeLayers, BothVectorWidthsGiveTheSameBytes) {
    // The call also reports whether the wide path can be used. Where it cannot, both runs below
    // would take the same path and the comparison would prove nothing.
    if (!setCompositeLayersWideVectors(true)) GTEST_SKIP() << "no AVX2 on this processor";
    auto device = ComputeDevice::create();
    // 77 is nine runs of eight plus five, or nineteen runs of four plus one, so both widths end
    // each row with a remainder.
    const int w = 77, h = 3;
    std::vector<ComputeTexturePtr> textures;
    // A fixed start value makes the pixels the same on each run; the unsigned arithmetic below
    // wraps by definition.
    uint32_t seed = 12345;
    for (int t = 0; t < 6; ++t) {
        auto tex = device->makeTexture({w, h});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top byte picks the kind of pixel: 0 to 39 is clear, 40 to 119 opaque, and
                // the rest take their alpha from other bits. Clear and opaque pixels thus turn up
                // often enough to meet in many combinations.
                const int pick = int(seed >> 24);
                const uint8_t a = pick < 40 ? 0 : pick < 120 ? 255 : uint8_t(seed >> 8);
                uint8_t* p = tex->row(y) + 4 * x;
                // Scaling by the alpha keeps each channel at or below it, as premultiplied colour
                // requires: 200 at alpha 128 becomes 100.
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(((seed >> (4 * c)) & 255) * a / 255);
                p[3] = a;
            }
        textures.push_back(tex);
    }
    std::vector<ComputeTexture*> layers;
    for (int t = 1; t < 6; ++t)
        layers.push_back(textures[size_t(t)].get());
    // Each code first in turn, the others after it; then every layer drawn normally, which the
    // four-pixel kernel draws a pixel at a time.
    for (int first = 0; first <= kLayerBlendCodeCount; ++first) {
        // The <= in the loop adds one extra round, in which the records are normal except the
        // fourth, which holds the unlisted code 99. In each round the third record has opacity 0.6
        // and the others 1.
        std::vector<LayerConfig> records;
        for (int i = 0; i < 5; ++i)
            records.push_back(
                {first == kLayerBlendCodeCount ? (i == 3 ? 99 : 0) : (first + 3 * i) % kLayerBlendCodeCount,
                 i == 2 ? 0.6f : 1.0f, 1, 0});
        // The setting lies outside the device and stays until changed, so it is set before each
        // run. The wide run comes last, which leaves the wide path on for the tests that follow.
        setCompositeLayersWideVectors(false);
        auto narrow = composite(*device, textures[0].get(), layers, records, 5);
        setCompositeLayersWideVectors(true);
        auto wide = composite(*device, textures[0].get(), layers, records, 5);
        // Counts differing rows, so a fault gives one message per round instead of one per pixel.
        // Only the 4 * w bytes of pixels are compared, not any padding after them.
        int differing = 0;
        for (int y = 0; y < h; ++y)
            differing += std::memcmp(narrow->row(y), wide->row(y), size_t(4 * w)) != 0;
        EXPECT_EQ(differing, 0) << "first code " << first;
    }
}

TEST(CompositeLayers, RecordsOrderOpacityAndInactiveLayers) {
    auto device = ComputeDevice::create();
    auto base =
        texture(*device, 2, 2,
                {straight(0, 0, 1, 1), straight(0, 0, 1, 1), straight(0, 0, 1, 1), straight(0, 0, 1, 1)});
    auto red =
        texture(*device, 2, 2,
                {straight(1, 0, 0, 1), straight(1, 0, 0, 1), straight(1, 0, 0, 1), straight(1, 0, 0, 1)});
    auto green =
        texture(*device, 2, 2,
                {straight(0, 1, 0, 1), straight(0, 1, 0, 1), straight(0, 1, 0, 1), straight(0, 1, 0, 1)});
    // Expected colours are worked out by hand. For the multiplied layer at half opacity, red times
    // blue is black, and half of that over blue leaves (0, 0, 0.5).
    struct Case {
        std::vector<LayerConfig> records;
        int count;
        blendref::Px expected;
    };
    const Case cases[] = {
        {{{0, 1, 1, 0}, {0, 1, 1, 0}}, 2, {0, 1, 0, 1}}, // the later layer lies on top
        {{{0, 1, 1, 0}, {0, 1, 0, 0}}, 2, {1, 0, 0, 1}}, // an inactive record is skipped
        {{{0, 1, 1, 0}, {0, 1, 1, 0}}, 1, {1, 0, 0, 1}}, // only `count` layers
        {{{0, 0.5f, 1, 0}}, 1, {0.5, 0, 0.5, 1}},        // opacity scales the layer
        {{}, 0, {0, 0, 1, 1}},                           // no layers: the background
        {{{0, 1, 1, 0}, {0, 1, 1, 0}}, 9, {0, 1, 0, 1}}, // a count beyond five is limited
        {{{1, 0.5f, 1, 0}}, 1, {0, 0, 0.5, 1}},          // opacity scales a multiplied layer too
        {{{1, 1, 1, 0}, {0, 1, 0, 0}}, 2, {0, 0, 0, 1}}, // red times blue, the inactive green skipped
    };
    for (const Case& c : cases) {
        auto out = composite(*device, base.get(), {red.get(), green.get()}, c.records, c.count);
        // One pixel stands for all, since each texture is a single colour. The tolerance is needed
        // because 0.5 would be byte 127.5 and has to round one way or the other.
        const blendref::Px got = readPx(*out, 1, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[size_t(k)], c.expected[size_t(k)], 1.0 / 255) << "count " << c.count;
    }
}

TEST(CompositeLayers, WritesEachPixelOnceAtAnOddSize) {
    auto device = ComputeDevice::create();
    // Neither side is a multiple of 16: 120 × 68 groups span 1920 × 1088, so the last groups hang
    // over by 3 columns and 9 rows.
    const int w = 1917, h = 1079;
    auto base = device->makeTexture({w, h});
    for (int y = 0; y < h; ++y)
        std::fill(base->row(y), base->row(y) + 4 * w, uint8_t(200));
    auto out = device->makeTexture({w, h});
    // Switched on before the dispatch so that each write is counted. A count of 0 would show a gap
    // between groups, and 2 or more an overlap or a write by an overhanging group.
    out->setCountsWrites(true);
    auto queue = device->makeCommandQueue();
    auto buffer = queue->makeCommandBuffer();
    ComputeEncoder* enc = buffer->makeComputeEncoder();
    ComputeError error;
    enc->setPipeline(*device->makePipeline(*device->makeFunction("compositeLayers"), &error));
    for (int i = 0; i < 6; ++i)
        enc->setTexture(base.get(), i);
    enc->setTexture(out.get(), 6);
    // The four records not named here are zeroed, and the count of 1 stops the kernel after the
    // first in any case.
    const LayerConfig records[5] = {{2, 1, 1, 0}};
    const int32_t count = 1;
    enc->setBytes(records, sizeof(records), 0);
    enc->setBytes(&count, 4, 1);
    enc->dispatchThreadgroups((w + 15) / 16, (h + 15) / 16, 16, 16);
    buffer->commit();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += out->writeCount(x, y) != 1;
    EXPECT_EQ(wrong, 0);
    // Screen of 200/255 over itself.
    const double v = 200.0 / 255;
    // Looks at the bottom-right pixel, which lies in the cut-off last group. 0.7843 + 0.7843 -
    // 0.6151 is 0.9535, so byte 243 is expected, give or take one.
    EXPECT_NEAR(out->row(h - 1)[4 * (w - 1)], std::lround((v + v - v * v) * 255), 1);
}

// Turns on one fault at a time, checks that the step it governs returns nothing, and turns it off
// before the next. The order follows the chain of objects, because each later step needs a working
// result from the earlier ones.
TEST(ComputeDevice, EveryStepCanBeMadeToFail) {
    auto device = ComputeDevice::create();
    EXPECT_TRUE(ComputeDevice::systemDefault());
    EXPECT_FALSE(device->makeFunction("noSuchKernel"));
    ASSERT_TRUE(device->makeFunction("compositeLayers"));
    EXPECT_FALSE(device->makeTexture({0, 10}));
    EXPECT_FALSE(device->makeTexture({10, 10, 80}));

    device->setFault(ComputeDevice::Fault::library, true);
    EXPECT_FALSE(device->makeFunction("compositeLayers"));
    device->setFault(ComputeDevice::Fault::library, false);

    device->setFault(ComputeDevice::Fault::pipeline, true);
    ComputeError error;
    // The function lookup inside this call must succeed, as its result is dereferenced; that is
    // why the library fault was cleared first. A failed pipeline must also explain itself in
    // `error`.
    EXPECT_FALSE(device->makePipeline(*device->makeFunction("compositeLayers"), &error));
    EXPECT_FALSE(error.description.isEmpty());
    device->setFault(ComputeDevice::Fault::pipeline, false);

    device->setFault(ComputeDevice::Fault::commandQueue, true);
    EXPECT_FALSE(device->makeCommandQueue());
    device->setFault(ComputeDevice::Fault::commandQueue, false);

    device->setFault(ComputeDevice::Fault::texture, true);
    EXPECT_FALSE(device->makeTexture({4, 4}));
    device->setFault(ComputeDevice::Fault::texture, false);

    // Made before the fault is set, so the refusal comes from the queue's own call. The same queue
    // must then deliver a buffer once the fault is cleared.
    auto queue = device->makeCommandQueue();
    device->setFault(ComputeDevice::Fault::commandBuffer, true);
    EXPECT_FALSE(queue->makeCommandBuffer());
    device->setFault(ComputeDevice::Fault::commandBuffer, false);

    auto buffer = queue->makeCommandBuffer();
    device->setFault(ComputeDevice::Fault::encoder, true);
    EXPECT_FALSE(buffer->makeComputeEncoder());
    device->setFault(ComputeDevice::Fault::encoder, false);
    // The buffer that has just refused an encoder is asked again, which shows that a failed
    // attempt does not spoil it.
    EXPECT_TRUE(buffer->makeComputeEncoder());
}
