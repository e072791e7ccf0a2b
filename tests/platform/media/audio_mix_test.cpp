/*
 * Checks what AudioMixRenderer plays by rendering short compositions of generated sine tones and
 * measuring the samples that come out. Each test inserts tones through audioTrackOf, gives the
 * composition to a renderer with or without a mix, then pulls blocks to the end with renderAll or
 * from a position it has sought. amplitudeAt and frequency turn the samples into figures that are
 * compared with values worked out from the volume curves and time ranges. The renderer keeps its
 * own position, so successive render calls continue where the last one stopped.
 */
#include "media/AudioMix.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"

#include "support/MediaFixtures.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace cutova {
namespace {

constexpr int kRate = 44100;

AssetTrack audioTrackOf(const QString& path) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::audio);
    EXPECT_TRUE(tracks.ok() && !tracks.value().empty());
    return tracks.value().front();
}

// Each block is appended where the last one ended, until render returns 0. The buffers are 1000
// frames longer than the reported length because a full block is requested even when fewer frames
// remain.
std::vector<float> renderAll(AudioMixRenderer& renderer, std::vector<float>* right = nullptr) {
    std::vector<float> left(size_t(renderer.lengthInSamples()) + 1000), r(left.size());
    int64_t total = 0;
    for (;;) {
        const int n = renderer.render(left.data() + total, r.data() + total, 1000);
        if (n == 0) break;
        total += n;
    }
    // Trimmed to the frames actually returned, so callers can check the size as the rendered
    // length.
    left.resize(size_t(total));
    r.resize(size_t(total));
    if (right) *right = r;
    return left;
}

// Amplitude of the `hz` component over 4096 samples centred at `seconds` (Hann-windowed DFT bin).
double amplitudeAt(const std::vector<float>& x, double seconds, double hz) {
    // The window reaches 2048 samples, about 46 ms, to each side, so `seconds` must lie at least
    // that far from both ends of `x`. Being symmetric, it reads a linear ramp as the gain at its
    // centre.
    const int n = 4096;
    const int start = int(seconds * kRate) - n / 2;
    double re = 0, im = 0, wsum = 0;
    for (int i = 0; i < n; ++i) {
        // The weights fall to zero at the window's edges, which keeps one tone from leaking into
        // the other's reading when its periods do not fit the window exactly.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
        const double v = x[size_t(start + i)] * w;
        const double phase = 2 * std::numbers::pi * hz * (start + i) / kRate;
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
        wsum += w;
    }
    // Dividing by the sum of the weights undoes the window's attenuation, and the 2 restores the
    // half of a real sine that sits at the negative frequency: a sine of amplitude 0.5 reads as
    // 0.5.
    return 2 * std::hypot(re, im) / wsum;
}

// Frequency from rising zero crossings between two times.
double frequency(const std::vector<float>& x, double from, double to) {
    // The first crossing only sets `first`, so `crossings` counts whole periods between `first`
    // and `last`.
    int crossings = 0;
    double first = -1, last = -1;
    for (size_t i = size_t(from * kRate); i + 1 < size_t(to * kRate); ++i) {
        if (x[i] <= 0 && x[i + 1] > 0) {
            // Places the crossing between the two samples by linear interpolation: -0.1 followed
            // by 0.3 gives i + 0.25. The condition above makes the divisor strictly negative,
            // never zero.
            const double t = double(i) + x[i] / (x[i] - x[i + 1]);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings / ((last - first) / kRate);
}

class PeakTap : public AudioTap {
  public:
    void process(AudioBufferView& b) override {
        float peak = 0;
        // Samples of one channel lie `stride` apart, so the same index works for interleaved and
        // planar buffers.
        for (int c = 0; c < b.channelCount; ++c)
            for (int i = 0; i < b.frames; ++i)
                peak = std::max(peak, std::abs(b.channels[c][i * b.stride]));
        std::lock_guard lock(mutex);
        peaks.emplace_back(b.time.seconds(), peak);
    }
    std::mutex mutex;
    std::vector<std::pair<double, float>> peaks;
};

TEST(AudioMixRenderer, TwoTonesFollowTheirVolumeCurves) {
    const QString low = test::stereoTone(440, 3.0), high = test::stereoTone(1000, 3.0);
    ASSERT_FALSE(low.isEmpty() || high.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* a = composition->addTrack(TrackMediaType::audio);
    CompositionTrack* b = composition->addTrack(TrackMediaType::audio);
    const TimeRange threeSeconds{MediaTime::zero(), MediaTime(3, 1)};
    // Both tones start at zero and overlap for the whole 3 s, so the output is their sum and each
    // has to be measured at its own frequency.
    ASSERT_TRUE(a->insertTimeRange(threeSeconds, audioTrackOf(low), MediaTime::zero()).ok());
    ASSERT_TRUE(b->insertTimeRange(threeSeconds, audioTrackOf(high), MediaTime::zero()).ok());

    auto mix = std::make_shared<AudioMix>();
    auto rampUp = std::make_shared<AudioMixInputParameters>(a->trackID());
    rampUp->setVolumeRamp(0.0f, 1.0f, {MediaTime::zero(), MediaTime(2, 1)});
    auto half = std::make_shared<AudioMixInputParameters>(b->trackID());
    half->setVolume(0.5f, MediaTime::zero());
    auto tap = std::make_shared<PeakTap>();
    half->setTap(tap);
    auto fadeOut = std::make_shared<AudioMixInputParameters>(b->trackID()); // multiplies with `half`
    // The range is a start and a duration, so this fades from 1 s to 2 s. At 1.5 s its gain of 0.5
    // times the 0.5 of `half` brings the 0.5 tone down to 0.125.
    fadeOut->setVolumeRamp(1.0f, 0.0f, {MediaTime(1, 1), MediaTime(1, 1)});
    mix->inputParameters = {rampUp, half, fadeOut};

    AudioMixRenderer renderer(composition, mix);
    std::vector<float> right;
    const auto left = renderAll(renderer, &right);
    ASSERT_EQ(left.size(), size_t(3 * kRate));

    // Expected amplitudes are tone times gain. At 0.5 s the 2 s ramp has reached 0.25, so `low` is
    // 0.5 × 0.25 = 0.125; at 2.5 s it holds 1 and `low` is 0.5, while `high` has faded out.
    struct Point {
        double t, low, high;
    };
    // The source tones are sines of amplitude 0.5.
    for (const Point& p :
         {Point{0.5, 0.125, 0.25}, Point{1.0, 0.25, 0.25}, Point{1.5, 0.375, 0.125}, Point{2.5, 0.5, 0.0}}) {
        EXPECT_NEAR(amplitudeAt(left, p.t, 440), p.low, 0.01) << p.t;
        EXPECT_NEAR(amplitudeAt(left, p.t, 1000), p.high, 0.01) << p.t;
        EXPECT_NEAR(amplitudeAt(right, p.t, 440), p.low, 0.01) << p.t;
    }
    // The tap saw its track after the volume.
    ASSERT_FALSE(tap->peaks.empty());
    // Peaks are checked only where the gain is constant: before the fade starts, and after it ends
    // at 2 s. The tap is set on `half`, yet must also see the silence that `fadeOut` causes.
    for (const auto& [t, peak] : tap->peaks) {
        if (t > 0.1 && t < 0.9) {
            EXPECT_NEAR(peak, 0.25, 0.01) << t;
        }
        if (t > 2.05) {
            EXPECT_LT(peak, 0.01) << t;
        }
    }

    // Before any point the gain is 1; a ramp's end value holds.
    EXPECT_FLOAT_EQ(AudioMixInputParameters(1).volumeAt(MediaTime(5, 1)), 1.0f);
    EXPECT_FLOAT_EQ(rampUp->volumeAt(MediaTime(10, 1)), 1.0f);
    EXPECT_FLOAT_EQ(fadeOut->volumeAt(MediaTime(1, 2)), 1.0f);
}

TEST(AudioMixRenderer, SpeedScaledSegmentKeepsItsPitch) {
    const QString tone = test::stereoTone(440, 3.0);
    ASSERT_FALSE(tone.isEmpty());
    // Ticks are 1/600 s: 1200 to 600 plays 2 s of source in 1 s, and 600 to 1200 plays 1 s in 2 s.
    struct Case {
        int64_t sourceTicks, targetTicks;
    };
    for (const Case c : {Case{1200, 600}, Case{600, 1200}}) { // 2× and 0.5×
        auto composition = std::make_shared<Composition>();
        CompositionTrack* track = composition->addTrack(TrackMediaType::audio);
        ASSERT_TRUE(track
                        ->insertTimeRange({MediaTime(300, 600), MediaTime(c.sourceTicks, 600)},
                                          audioTrackOf(tone), MediaTime::zero())
                        .ok());
        track->scaleTimeRange({MediaTime::zero(), MediaTime(c.sourceTicks, 600)},
                              MediaTime(c.targetTicks, 600));
        AudioMixRenderer renderer(composition, nullptr);
        const auto out = renderAll(renderer);
        const double seconds = double(c.targetTicks) / 600;
        EXPECT_EQ(out.size(), size_t(seconds * kRate)) << "lasts target duration";
        // Plain resampling would give 880 or 220 Hz, far outside the 1% allowed. The first and
        // last 50 ms are left out.
        EXPECT_NEAR(frequency(out, 0.05, seconds - 0.05), 440.0, 440.0 * 0.01) << c.targetTicks;
        // No drop-outs: every 10 ms holds the tone.
        for (double t = 0.02; t < seconds - 0.03; t += 0.01) {
            // 441 samples are 10 ms. A sine of amplitude 0.5 has an RMS of about 0.354, so a dip
            // below 0.3 means part of the window lost the tone.
            double sum = 0;
            for (int i = 0; i < 441; ++i)
                sum += double(out[size_t(t * kRate) + size_t(i)]) * out[size_t(t * kRate) + size_t(i)];
            EXPECT_GT(std::sqrt(sum / 441), 0.3) << t;
        }
    }
}

TEST(AudioMixRenderer, SeekAndGapsAndUnreadableSources) {
    const QString tone = test::stereoTone(440, 3.0);
    ASSERT_FALSE(tone.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::audio);
    // 0.5 s gap, then 1 s of tone.
    ASSERT_TRUE(
        track->insertTimeRange({MediaTime::zero(), MediaTime(1, 1)}, audioTrackOf(tone), MediaTime(1, 2))
            .ok());
    AudioMixRenderer renderer(composition, nullptr);
    std::vector<float> l(4410), r(4410);
    renderer.seek(MediaTime(1, 10));
    // A gap counts as rendered frames, so the full 4410 (0.1 s) come back rather than a short
    // count.
    ASSERT_EQ(renderer.render(l.data(), r.data(), 4410), 4410);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f) << "the gap is silent";
    renderer.seek(MediaTime(1, 1));
    ASSERT_EQ(renderer.render(l.data(), r.data(), 4410), 4410);
    EXPECT_NEAR(*std::max_element(l.begin(), l.end()), 0.5f, 0.01f);
    // The composition ends at 0.5 + 1 = 1.5 s, so exactly 100 frames remain from here.
    renderer.seek(MediaTime(3, 2) - MediaTime(100, kRate));
    EXPECT_EQ(renderer.render(l.data(), r.data(), 4410), 100) << "stops at the composition's end";

    // A source that disappears plays as silence rather than failing the render.
    auto probe = std::make_shared<MediaProbe>(*audioTrackOf(tone).source);
    probe->path = QStringLiteral("/nonexistent/tone.wav");
    AssetTrack gone = audioTrackOf(tone);
    gone.source = probe;
    auto broken = std::make_shared<Composition>();
    ASSERT_TRUE(broken->addTrack(TrackMediaType::audio)
                    ->insertTimeRange({MediaTime::zero(), MediaTime(1, 1)}, gone, MediaTime::zero())
                    .ok());
    AudioMixRenderer silent(broken, nullptr);
    EXPECT_EQ(silent.render(l.data(), r.data(), 4410), 4410);
    // `l` last received tone samples, so a maximum of zero shows that silence was written over
    // them.
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f);
}

} // namespace
} // namespace cutova
