// Several render threads applying one shared effect list at once: table filters, colour-tool
// cubes (hits, misses and evictions) and a LUT give every thread the same pixels. Run under
// ThreadSanitizer to check the caches' locking.
#include "effect_test_support.h"

#include "foundation/Files.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cutova;
using namespace cutova::effecttest;

TEST(EffectThreads, EightThreadsOnSharedEffectsDrawTheSamePictures) {
    QTemporaryDir dir;
    LUTService luts(dir.path());
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        text += QByteArray::number(1 - (i & 1)) + " " + QByteArray::number((i >> 1) & 1) + " 0.5\n";
    ASSERT_TRUE(writeFileAtomically(dir.path() + "/t.cube", text).ok());
    EffectServices services;
    services.luts = &luts;

    Effect wheels(EffectType::colorWheels, {{"liftR", 0.1}});
    // A new curve per frame: misses, insertions and evictions race with hits.
    Effect curves(EffectType::rgbCurves);
    curves.animations["curveM_1_y"] = ParameterAnimation{Waveform::sawtooth, 1, 1, 0, 0.5, 1};
    const std::vector<Effect> effects = {
        Effect(EffectType::brightness, {{"intensity", 0.1}}),
        Effect(EffectType::gaussianBlur, {{"radius", 2}}),
        wheels,
        Effect(EffectType::contrast, {{"intensity", 1.2}}),
        curves,
        Effect(EffectType::chromaKey),
        Effect(EffectType::lutFilter, {{"intensity", 0.7}}, QStringLiteral("t.cube"))};
    const ImageRect R{0, 0, 32, 24};
    const Image input = gradient(32, 24);
    const auto frame = [&](int i) {
        return render(EffectFilterMapper::applyEffects(effects, input, i / 30.0, i / 30.0, false,
                                                       std::nullopt, R, services),
                      R);
    };
    constexpr int kFrames = 12;
    std::vector<QImage> expected;
    for (int i = 0; i < kFrames; ++i)
        expected.push_back(frame(i));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kFrames; ++k) {
                const int i = (k + t) % kFrames;
                if (maxDifference(frame(i), expected[size_t(i)]) > 0) ++mismatches;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
