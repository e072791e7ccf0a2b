/*
 * Checks the five audio processors offline by feeding them synthetic noise, tones and impulses and
 * measuring what comes out. Most tests build a processor, call prepare with the mix rate, and pass
 * a signal through run, which feeds it buffer by buffer and returns the processed copy. The checks
 * are exact where the result is known sample for sample (bypass, delays, leading silence) and in
 * decibels where only the level matters. Processors keep their memory from one run to the next, so
 * comparisons use separate instances. Measuring windows start late enough for filters and learning
 * to settle, and are moved by the latency where samples must line up.
 */
#include "playback/EQProcessor.h"
#include "playback/EchoProcessor.h"
#include "playback/NoiseReductionProcessor.h"
#include "playback/PitchShiftProcessor.h"
#include "playback/ReverbProcessor.h"

#include "AudioTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace cutova {
namespace {

using test::amplitudeAt;
using test::decibels;

// Serves both as a bad parameter and as a bad sample. NaN compares unequal even to itself, so
// tests compare with the default that replaces it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The constructors that take a rate get 44100, so the 48000 pass shows whether prepare replaces
// it.
constexpr double kRates[] = {44100.0, 48000.0};

// Runs `p` over `x` in buffers of `block` samples, as a tap does.
std::vector<float> run(AudioSampleProcessor& p, std::vector<float> x, int block = 512) {
    // The last buffer may be shorter: 1000 samples go through as 512 and 488. An empty signal
    // makes no call at all, and `block` must be above zero or the loop would not advance. As `x`
    // is taken by value, the caller's signal stays intact for comparison.
    for (size_t at = 0; at < x.size(); at += size_t(block))
        p.process(x.data() + at, int64_t(std::min<size_t>(size_t(block), x.size() - at)));
    return x;
}

TEST(EQProcessor, NeutralBandsPassAndBandsReachTheirGain) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // All gains 0: bit for bit.
        EQProcessor flat(44100, 0, 0, 0, 1000);
        flat.prepare(float(rate));
        const auto noise = test::whiteNoise(4096, 0.5);
        EXPECT_EQ(run(flat, noise), noise);

        // A tone at `hz` should come out `gainDb` louder than it went in, given the three band
        // gains.
        struct Case {
            float low, mid, high;
            double hz;
            double gainDb;
        };
        // The first three cases measure inside the raised band; the last two measure far from the
        // changed band, where the tone must keep its level.
        for (const Case& c : {Case{0, 6, 0, 1000, 6.0}, Case{6, 0, 0, 30, 6.0}, Case{0, 0, 6, 18000, 6.0},
                              Case{-12, 0, 0, 1000, 0.0}, Case{0, 6, 0, 8000, 0.0}}) {
            SCOPED_TRACE(testing::Message() << c.low << "/" << c.mid << "/" << c.high << " at " << c.hz);
            EQProcessor eq(44100, c.low, c.mid, c.high, 1000);
            eq.prepare(float(rate));
            const auto tone = test::sine(c.hz, 0.25, int64_t(rate), rate);
            const auto out = run(eq, tone);
            // The window is the last 8192 samples of a one-second tone, from 39808 at 48000 Hz, so
            // the filter's start-up has died away.
            const int64_t n = 8192, at = int64_t(rate) - n;
            // Input and output are read over the same window because it need not hold whole
            // periods: 30 Hz at 48000 Hz fits 5.12 times. The ratio cancels the error both
            // readings share.
            EXPECT_NEAR(decibels(amplitudeAt(out, at, n, c.hz, rate) / amplitudeAt(tone, at, n, c.hz, rate)),
                        c.gainDb, 0.35);
        }

        // A band at exactly 0 stays pass-through while the others filter.
        EQProcessor midOnly(44100, 0, 6, 0, 1000);
        midOnly.prepare(float(rate));
        run(midOnly, noise);
        // A leading 1 and four zeros return each sample as it came, with nothing of earlier
        // samples mixed in.
        const EQProcessor::Coefficients passThrough{1, 0, 0, 0, 0};
        EXPECT_EQ(midOnly.lowCoefficients(), passThrough);
        EXPECT_EQ(midOnly.highCoefficients(), passThrough);
        EXPECT_NE(midOnly.midCoefficients(), passThrough);

        // One buffer of 1024 or two of 512: the same samples.
        EQProcessor one(44100, 3, -4, 5, 2000), two(44100, 3, -4, 5, 2000);
        one.prepare(float(rate));
        two.prepare(float(rate));
        const auto x = test::whiteNoise(1024, 0.5, 3);
        EXPECT_EQ(run(one, x, 1024), run(two, x, 512));
    }
}

TEST(EQProcessor, ParametersAreClampedToTheirRanges) {
    // Finite values go to the nearest limit: 40 becomes 12, -1e9 becomes -12 and a frequency of
    // 1e9 becomes 4000. NaN has no nearest limit and takes the default.
    EQProcessor eq(44100, 40, kNaN, -1e9f, 1e9f);
    EXPECT_EQ(eq.lowGain(), 12.0f);
    EXPECT_EQ(eq.midGain(), 0.0f); // the default
    EXPECT_EQ(eq.highGain(), -12.0f);
    EXPECT_EQ(eq.midFreq(), 4000.0f);
    eq.setMidFreq(-5);
    EXPECT_EQ(eq.midFreq(), 500.0f);
    // Infinity gives the default 0 and not the upper limit 12, so values that are not finite must
    // be caught before clamping.
    eq.setMidGain(std::numeric_limits<float>::infinity());
    EXPECT_EQ(eq.midGain(), 0.0f);
    const auto out = run(eq, test::whiteNoise(48000, 1.0));
    EXPECT_TRUE(test::allFinite(out));
}

TEST(EchoProcessor, DelaysByTheRateAndDecaysByFeedback) {
    struct Case {
        double rate;
        float delayTime;
        // In samples: the rate times the clamped time, held to one less than the buffer length. At
        // 44100 Hz, 0.0 s becomes 0.05 s or 2205 samples; 2.0 s becomes 1 s, which is 44100 and is
        // held to 44099. NaN takes the default 0.3 s, 13230 samples.
        int64_t delay;
    };
    // Delays outside 0.05 ... 1 s, and not-a-number, come back inside the range.
    for (const Case& c : {Case{44100, 0.3f, 13230}, Case{48000, 0.3f, 14400}, Case{44100, 0.0f, 2205},
                          Case{48000, -1.0f, 2400}, Case{44100, 2.0f, 44099}, Case{48000, 1.0f, 47999},
                          Case{44100, kNaN, 13230}, Case{48000, kNaN, 14400}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delayTime << " s");
        EchoProcessor echo(44100, c.delayTime, 0.4f, 0.5f);
        echo.prepare(float(c.rate));
        // The buffer covers one second at the prepared rate, whatever delay is set.
        EXPECT_EQ(echo.maxDelaySamples(), int64_t(c.rate));
        // Long enough for the three echoes read below, the last at 3 * delay.
        const auto out = run(echo, test::impulse(4 * c.delay + 10));
        EXPECT_FLOAT_EQ(out[0], 0.5f); // the direct sound times 1 - mix
        for (int k = 1; k <= 3; ++k) {
            // Echo k is the mix times the feedback to the power k - 1: 0.5, 0.2, then 0.08.
            EXPECT_FLOAT_EQ(out[size_t(k * c.delay)], 0.5f * std::pow(0.4f, float(k - 1))) << k;
            // Silence one sample before each echo pins the delay to the exact sample.
            EXPECT_EQ(out[size_t(k * c.delay - 1)], 0.0f) << k;
        }
    }
}

TEST(EchoProcessor, FeedbackIsBoundedAndMixClamped) {
    EchoProcessor echo(48000, 0.05f, 5.0f, 3.0f);
    EXPECT_EQ(echo.feedback(), 0.8f);
    EXPECT_EQ(echo.mix(), 1.0f);
    echo.setFeedback(kNaN);
    EXPECT_EQ(echo.feedback(), 0.4f);
    // At 1.0 echoes would never fade and steady input would pile up, so the setter holds it to 0.8
    // as the constructor does.
    echo.setFeedback(1.0f);
    EXPECT_EQ(echo.feedback(), 0.8f);
    // At a delay of 0.05 s, 2400 samples, ten seconds go round the loop 200 times, enough for any
    // build-up to show.
    const auto out = run(echo, test::whiteNoise(48000 * 10, 1.0));
    EXPECT_TRUE(test::allFinite(out));
    // A geometric series of 0.8 bounds the sum of full-scale echoes at 5.
    EXPECT_LT(test::peakOf(out), 5.0f);
}

TEST(ReverbProcessor, LinesScaleWithTheRateAndTheWetPartStartsWithTheShortestComb) {
    struct Case {
        double rate;
        std::array<int64_t, 4> combs;
        std::array<int64_t, 2> allpasses;
    };
    // The 48000 Hz lengths are the 44100 Hz ones scaled and cut to whole samples: 1116 * 48000 /
    // 44100 = 1214.7 gives 1214.
    for (const Case& c : {Case{44100, {1116, 1188, 1277, 1356}, {225, 556}},
                          Case{48000, {1214, 1293, 1389, 1475}, {244, 605}}}) {
        SCOPED_TRACE(c.rate);
        ReverbProcessor reverb(44100, 0.5f, 0.5f, 0.3f);
        reverb.prepare(float(c.rate));
        EXPECT_EQ(reverb.combLengths(), c.combs);
        EXPECT_EQ(reverb.allpassLengths(), c.allpasses);
        const auto out = run(reverb, test::impulse(4000));
        EXPECT_FLOAT_EQ(out[0], 0.7f); // the dry part only
        // The first comb is the shortest, so no wet sound can arrive earlier. ASSERT leaves the
        // test at the first wrong sample instead of reporting over a thousand.
        for (int64_t i = 1; i < c.combs[0]; ++i)
            ASSERT_EQ(out[size_t(i)], 0.0f) << i;
        // The wet part is heard after the comb's delay alone, so the allpasses must let some of
        // their input through at once.
        EXPECT_NE(out[size_t(c.combs[0])], 0.0f) << "the first wet sample";

        // With a mix of 0 the input must come back bit for bit, even though the signal is longer
        // than the delay lines.
        ReverbProcessor dry(44100, 0.5f, 0.5f, 0.0f);
        dry.prepare(float(c.rate));
        const auto noise = test::whiteNoise(5000, 0.5);
        EXPECT_EQ(run(dry, noise), noise);
    }
}

TEST(ReverbProcessor, AnyRoomSizeDecays) {
    // The hardest setting for decay: room size 3 is clamped to its maximum 1, damping falls back
    // to 0.5, and at mix 1 only the wet part is heard.
    ReverbProcessor reverb(48000, 3.0f, kNaN, 1.0f);
    EXPECT_EQ(reverb.roomSize(), 1.0f);
    EXPECT_EQ(reverb.damping(), 0.5f);
    auto x = test::whiteNoise(48000 * 2, 1.0);
    // Two seconds of noise are followed by 28 of silence; the last check looks at the final second
    // only.
    x.resize(48000 * 30, 0.0f);
    const auto out = run(reverb, x);
    EXPECT_TRUE(test::allFinite(out));
    EXPECT_LT(test::peakOf(out), 4.0f);
    EXPECT_LT(test::peakOf(out, out.size() - 48000), 1e-3f) << "the tail has died away";
}

TEST(NoiseReductionProcessor, PassesAtUnityGainAfterItsLatency) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        NoiseReductionProcessor nr(44100, 0.0f, 0.5f);
        nr.prepare(float(rate));
        EXPECT_EQ(nr.latency(), 2047);
        // The count grows with the rate (21 * 48000 / 44100 = 22.9) while the latency does not, so
        // learning lasts about equally long at both rates.
        EXPECT_EQ(nr.learningFrames(), rate == 44100 ? 21 : 23);
        const auto tone = test::sine(1000, 0.5, int64_t(rate) * 2, rate);
        const auto out = run(nr, tone);
        for (int i = 0; i < 2047; ++i)
            ASSERT_EQ(out[size_t(i)], 0.0f) << i;
        const int64_t n = 8192, at = int64_t(rate);
        // The output is read 2047 samples later than the input, so both windows hold the same
        // stretch of the tone.
        const double gain = amplitudeAt(out, at + 2047, n, 1000, rate) / amplitudeAt(tone, at, n, 1000, rate);
        EXPECT_NEAR(decibels(gain), 0.0, 0.1) << "strength 0 leaves the level alone";
        // Comparing sample by sample also catches a shifted phase or a wrong latency, which the
        // level alone would hide.
        for (int64_t i = at; i < at + 1000; ++i)
            ASSERT_NEAR(out[size_t(i + 2047)], tone[size_t(i)], 1e-3f) << i;
    }
}

TEST(NoiseReductionProcessor, AttenuatesWhatStaysBelowTheLearnedFloor) {
    const double rate = 48000;
    // Learn from noise, then the same noise with a tone above it.
    auto noise = test::whiteNoise(int64_t(rate) * 3, 0.05, 9);
    auto tone = test::sine(1000, 0.5, int64_t(rate) * 3, rate);
    std::vector<float> x(noise.size());
    // The tone enters only after one second, when learning is over; earlier it would be learned as
    // part of the noise.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = noise[i] + (i >= size_t(rate) ? tone[i] : 0.0f);
    NoiseReductionProcessor strong(44100, 1.0f, 0.5f);
    strong.prepare(float(rate));
    const auto out = run(strong, x);
    EXPECT_FALSE(strong.isLearning());
    // Noise alone (0.5 s to 0.9 s) drops well below its level; the tone keeps its level.
    EXPECT_LT(test::rmsOf(out, int64_t(rate * 0.5) + 2047, 19000),
              0.7 * test::rmsOf(x, int64_t(rate * 0.5), 19000));
    const int64_t n = 8192, at = int64_t(rate * 2);
    EXPECT_NEAR(decibels(amplitudeAt(out, at + 2047, n, 1000, rate) / 0.5), 0.0, 0.5);

    // Digital silence first (the empty track before a later clip) teaches nothing: the floor is
    // learned from the noise after it, which is then cut as before.
    NoiseReductionProcessor afterSilence(44100, 1.0f, 0.5f);
    std::vector<float> quietThenNoise(size_t(rate) * 3, 0.0f);
    // Two seconds of noise after one of silence fill the three-second buffer exactly: 48000 +
    // 96000 = 144000.
    std::copy(noise.begin(), noise.begin() + int64_t(rate) * 2, quietThenNoise.begin() + int64_t(rate));
    afterSilence.prepare(float(rate));
    const auto passed = run(afterSilence, quietThenNoise);
    EXPECT_FALSE(afterSilence.isLearning());
    // Only levels are compared, since the two windows hold different stretches of the noise: one
    // starts a second into it, the other half a second.
    EXPECT_NEAR(test::rmsOf(passed, int64_t(rate * 2) + 2047, 19000),
                test::rmsOf(out, int64_t(rate * 0.5) + 2047, 19000), 0.002);

    // reset (a seek): silent again for 2047 samples, but what was learned stays, so the noise is
    // cut from the first frame on; prepare (a new rate) learns again.
    strong.reset();
    EXPECT_FALSE(strong.isLearning());
    const auto again = run(strong, noise);
    for (int i = 0; i < 2047; ++i)
        ASSERT_EQ(again[size_t(i)], 0.0f) << i;
    // The input window ends at sample 10240, about 0.21 s in, so the cut has to show early in the
    // run.
    EXPECT_LT(test::rmsOf(again, 2047 + 2048, 8192), 0.7 * test::rmsOf(noise, 2048, 8192));
    strong.prepare(float(rate));
    EXPECT_TRUE(strong.isLearning());
}

TEST(PitchShiftProcessor, TransposesAtUnityLevel) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // 0 semitones: untouched and undelayed.
        PitchShiftProcessor off(0);
        off.prepare(float(rate));
        // Latency depends on the setting: none at 0 semitones, 2047 samples when shifting.
        EXPECT_EQ(off.latency(), 0);
        const auto noise = test::whiteNoise(3000, 0.5);
        EXPECT_EQ(run(off, noise), noise);

        struct Case {
            float semitones;
            double in, out;
        };
        // Tones come out at the ratio times their frequency (2^(7/12) = 1.4983) at their level.
        const double bin = rate / 2048;
        for (const Case& c : {Case{12, 440, 880}, Case{-12, 880, 440}, Case{7, 100 * bin, 100 * bin * 1.4983},
                              Case{-5, 300, 300 * std::pow(2.0, -5.0 / 12)}}) {
            SCOPED_TRACE(c.semitones);
            PitchShiftProcessor shift(c.semitones);
            shift.prepare(float(rate));
            EXPECT_EQ(shift.latency(), 2047);
            const auto tone = test::sine(c.in, 0.5, int64_t(rate) * 3, rate);
            const auto out = run(shift, tone);
            for (int i = 0; i < 2047; ++i)
                ASSERT_EQ(out[size_t(i)], 0.0f) << i;
            // The tone is steady, so the window needs no shift for the latency. It ends well
            // before the three seconds do.
            const int64_t n = 16384, at = int64_t(rate * 2);
            const double level = amplitudeAt(out, at, n, c.out, rate);
            EXPECT_NEAR(decibels(level / 0.5), 0.0, 1.5);
            // The total level must match as well as the level at the new pitch, so the energy
            // cannot have spread to other frequencies.
            EXPECT_NEAR(decibels(test::rmsOf(out, at, n) / test::rmsOf(tone, at, n)), 0.0, 1.5);
            EXPECT_LT(amplitudeAt(out, at, n, c.in, rate), 0.05 * level) << "the old pitch is gone";
        }

        // A chord: each tone moves on its own.
        const auto a = test::sine(440, 0.25, int64_t(rate) * 3, rate),
                   e = test::sine(660, 0.25, int64_t(rate) * 3, rate);
        std::vector<float> chord(a.size());
        for (size_t i = 0; i < chord.size(); ++i)
            chord[i] = a[i] + e[i];
        PitchShiftProcessor fifth(5);
        fifth.prepare(float(rate));
        const auto out = run(fifth, chord);
        // Five semitones are a ratio of 1.3348, taking 440 Hz to 587.3 and 660 Hz to 881.0.
        const double up = std::pow(2.0, 5.0 / 12);
        const int64_t n = 16384, at = int64_t(rate * 2);
        EXPECT_NEAR(decibels(amplitudeAt(out, at, n, 440 * up, rate) / 0.25), 0.0, 1.5);
        EXPECT_NEAR(decibels(amplitudeAt(out, at, n, 660 * up, rate) / 0.25), 0.0, 1.5);
    }
}

TEST(PitchShiftProcessor, StaysInRangeAndInTuneOverLongRuns) {
    PitchShiftProcessor huge(1e9f);
    EXPECT_EQ(huge.semitones(), 12.0f);
    huge.setSemitones(-1e9f);
    EXPECT_EQ(huge.semitones(), -12.0f);
    // NaN means no shift, not one of the limits.
    huge.setSemitones(kNaN);
    EXPECT_EQ(huge.semitones(), 0.0f);

    // A minute in: the accumulated phases stay exact enough for a clean tone.
    const double rate = 44100;
    PitchShiftProcessor up(12);
    up.prepare(float(rate));
    const auto tone = test::sine(5000, 0.5, int64_t(rate) * 62, rate);
    const auto out = run(up, tone);
    // Checked first, because a NaN inside the window would make the levels below meaningless.
    ASSERT_TRUE(test::allFinite(out));
    const int64_t n = 16384, at = int64_t(rate * 60);
    EXPECT_NEAR(decibels(amplitudeAt(out, at, n, 10000, rate) / 0.5), 0.0, 1.5);
    EXPECT_LT(amplitudeAt(out, at, n, 5000, rate), 0.05 * amplitudeAt(out, at, n, 10000, rate));
}

TEST(AudioSampleProcessors, ANonFiniteSampleIsSilenceAndLeavesNothingBehind) {
    // Each processor over a tone with one NaN (or infinity) in it gives what it gives with silence
    // there instead, sample for sample, and nothing after it is poisoned.
    struct Case {
        const char* name;
        // A factory rather than a processor, because each comparison needs two fresh ones with the
        // same settings.
        std::function<std::unique_ptr<AudioSampleProcessor>()> make;
        double sounding = 0.05; // the level still heard long after the bad sample
    };
    const std::vector<Case> cases = {
        {"equaliser", [] { return std::make_unique<EQProcessor>(44100, 6, -6, 6, 1000); }},
        {"echo", [] { return std::make_unique<EchoProcessor>(44100, 0.05f, 0.6f, 0.5f); }},
        {"reverb", [] { return std::make_unique<ReverbProcessor>(44100, 0.8f, 0.3f, 0.5f); }},
        {"pitch shift", [] { return std::make_unique<PitchShiftProcessor>(5); }},
        // It learns the steady tone as the noise and holds it at its deepest cut (-32 dB).
        {"noise reduction", [] { return std::make_unique<NoiseReductionProcessor>(44100, 0.8f, 0.5f); }, 0.004},
    };
    for (const Case& c : cases)
        for (float bad : {kNaN, std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << c.name << " with " << bad);
            auto tone = test::sine(440, 0.3, 44100, 44100);
            // The pattern is fixed, repeats every 13 samples and stays between 0 and 0.0092, so
            // every run gets the same input.
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] += 0.01f * float((i * 7919) % 13) / 13.0f; // a little noise for the gate
            auto damaged = tone;
            // With buffers of 512 this is sample 152 of the thirtieth buffer, so good samples lie
            // on both sides of it within one call.
            damaged[15000] = bad;
            auto clean = tone;
            clean[15000] = 0;
            auto p = c.make();
            auto reference = c.make();
            const auto got = run(*p, damaged);
            const auto expected = run(*reference, clean);
            size_t nonFinite = 0;
            // Counted so that a failure shows how far the damage spread.
            for (float v : got)
                nonFinite += std::isfinite(v) ? 0 : 1;
            EXPECT_EQ(nonFinite, 0u);
            EXPECT_EQ(got, expected);
            // Two silent outputs would also be equal, so the sound itself has to be measured. The
            // window starts 15000 samples after the bad one.
            EXPECT_GT(test::rmsOf(got, 30000, 8192), c.sounding); // still sounding long after
        }
}

TEST(EQProcessor, EveryBandStaysBelowNyquistAtLowRates) {
    // At an 8 kHz mix the 5000 Hz shelf would lie past Nyquist; held below it every gain is finite.
    for (float high : {-12.0f, 3.0f, 12.0f}) {
        SCOPED_TRACE(high);
        // The mid frequency 6000 is clamped to 4000 Hz, which is exactly Nyquist at this rate, so
        // the mid band is tested at the edge along with the shelf.
        EQProcessor eq(44100, 12, 12, high, 6000);
        eq.prepare(8000);
        const auto out = run(eq, test::whiteNoise(8000, 0.5));
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
        // An unstable filter can stay finite for a while as it grows, so the level of the second
        // half is bounded too.
        EXPECT_LT(test::rmsOf(out, 4000, 4000), 4.0);
        for (const auto* c : {&eq.lowCoefficients(), &eq.midCoefficients(), &eq.highCoefficients()})
            for (float v : *c)
                EXPECT_TRUE(std::isfinite(v));
    }
}

} // namespace
} // namespace cutova
