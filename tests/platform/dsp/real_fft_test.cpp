/*
 * Checks the audio transforms against plain arithmetic. The FFT is compared with a directly summed
 * DFT and then inverted, which fixes the packing and scaling its callers must allow for. The
 * overlap-add is fed noise through a callback that leaves the spectrum alone, so its output must
 * be the input delayed. The last test covers the window and the strided measurements.
 */
#include "dsp/RealFft.h"
#include "dsp/StftOverlapAdd.h"
#include "dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace cutova::dsp {
namespace {

// The fixed seed gives the same samples on every run, so a failure can be repeated.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x)
        v = u(rng);
    return x;
}

TEST(RealFft, PacksTwiceTheDftWithNyquistBesideDc) {
    for (int n : {8, 64, 2048}) {
        RealFft fft(n);
        ASSERT_TRUE(fft.isValid()) << n;
        const auto x = noise(n, unsigned(n));
        std::vector<float> re(size_t(n / 2)), im(size_t(n / 2));
        fft.forward(x.data(), re.data(), im.data());
        auto dft = [&](int k) {
            std::complex<double> sum;
            for (int i = 0; i < n; ++i)
                sum += double(x[size_t(i)]) * std::polar(1.0, -2 * std::numbers::pi * k * i / n);
            return sum;
        };
        // Rounding errors add up over the n terms of a sum, so the allowance grows with the size.
        const double tolerance = 1e-4 * n;
        EXPECT_NEAR(re[0], 2 * dft(0).real(), tolerance) << "DC";
        // For real input the DC and Nyquist bins have no imaginary part. Nyquist can therefore use
        // the free slot im[0], and n / 2 + 1 bins fit into n / 2 pairs.
        EXPECT_NEAR(im[0], 2 * dft(n / 2).real(), tolerance) << "Nyquist";
        for (int k : {1, n / 4, n / 2 - 1}) {
            EXPECT_NEAR(re[size_t(k)], 2 * dft(k).real(), tolerance) << n << " bin " << k;
            EXPECT_NEAR(im[size_t(k)], 2 * dft(k).imag(), tolerance) << n << " bin " << k;
        }
        // Forward then inverse multiplies by 2 N.
        std::vector<float> back(static_cast<size_t>(n));
        fft.inverse(re.data(), im.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(back[size_t(i)], 2.0f * float(n) * x[size_t(i)], 1e-3f * float(n))
                << n << " at " << i;
    }
    EXPECT_FALSE(RealFft(1000).isValid());
    EXPECT_FALSE(RealFft(0).isValid());
}

TEST(RealFft, PlansAreMadeSafelyFromManyThreads) {
    std::vector<std::thread> threads;
    // Integers and not bools, because a vector of bools packs neighbours into one word and the
    // threads' writes would collide.
    std::vector<int> valid(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&valid, t] {
            for (int i = 0; i < 20; ++i) {
                // Cycles through 2048, 1024 and 512, so that threads ask for equal and for
                // different sizes at the same time.
                RealFft fft(2048 >> (i % 3));
                valid[size_t(t)] += fft.isValid() ? 1 : 0;
            }
        });
    for (auto& t : threads)
        t.join();
    for (int v : valid)
        EXPECT_EQ(v, 20);
}

TEST(StftOverlapAdd, UnchangedSpectrumIsTheInputDelayedAtUnityGain) {
    StftOverlapAdd stft;
    ASSERT_TRUE(stft.isValid());
    EXPECT_NEAR(stft.overlapSum(), 4.0f, 1e-3f);
    const auto x = noise(20000, 7);
    auto y = x;
    int frames = 0;
    // Odd buffer sizes: the ring carries across calls.
    for (size_t at = 0; at < y.size();) {
        const size_t n = std::min<size_t>(y.size() - at, 333);
        stft.process(y.data() + at, int64_t(n), [&](float*, float*) { ++frames; });
        at += n;
    }
    // The first frame needs 2048 samples and each further one 512, so 20,000 samples give 1 +
    // 17,952 / 512 = 36 frames, with the remainder dropped.
    EXPECT_EQ(frames, 1 + (20000 - 2048) / 512);
    for (int i = 0; i < 2047; ++i)
        ASSERT_EQ(y[size_t(i)], 0.0f) << i;
    // Once four frames overlap, output i is input i - 2047.
    for (size_t i = 2047 + 2048; i < y.size(); ++i)
        ASSERT_NEAR(y[i], x[i - 2047], 1e-4f) << i;
}

TEST(VectorOps, WindowAndMeasurements) {
    std::vector<float> w(2048);
    hannWindow(w.data(), 2048);
    EXPECT_EQ(w[0], 0.0f);
    // The peak is about 1.633, the square root of 8/3, which gives a Hann window a mean square of
    // 1.
    EXPECT_NEAR(w[1024], 2 * 0.8165f, 1e-4f);
    const float x[] = {0.5f, -3.0f, 1.0f, 2.0f, -0.25f, 4.0f};
    EXPECT_EQ(maxMagnitude(x, 6), 4.0f);
    EXPECT_EQ(maxMagnitude(x, 3, 2), 1.0f); // 0.5, 1, -0.25
    // Starting at the second value with a stride of 2 takes -3, 2 and 4.
    EXPECT_EQ(sumOfSquares(x + 1, 3, 2), 9.0f + 4.0f + 16.0f);
    EXPECT_EQ(maxMagnitude(x, 0), 0.0f);
}

} // namespace
} // namespace cutova::dsp
