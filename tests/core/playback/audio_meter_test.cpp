/*
 * Tests the path from audio buffers to published meter levels. Taps installed on a mix run
 * processor chains over each buffer in place and add peaks, sums of squares and sample counts to
 * an accumulator; a timer tick on the scheduler then empties it and moves the displayed levels.
 * Most tests drive one half at a time, feeding the tap and reading the accumulator, or feeding the
 * accumulator and advancing virtual time. The last runs both halves at once on separate threads.
 */
#include "playback/AudioMeterService.h"
#include "playback/EQProcessor.h"

#include "AudioTestSignals.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <cmath>
#include <thread>

namespace cutova {
namespace {

using Chain = AudioMeterService::AudioProcessorChain;

// Multiplies by a factor and optionally delays, counting its calls.
class ScaleProcessor final : public AudioSampleProcessor {
  public:
    // The delay is in samples and fixes the size of the ring buffer; with 0 the line stays empty
    // and process only scales.
    explicit ScaleProcessor(float factor, int delay = 0) : factor_(factor), line_(size_t(delay), 0.0f) {}
    void prepare(float rate) override {
        preparedRate = rate;
        reset();
    }
    void process(float* x, int64_t n) override {
        ++calls;
        for (int64_t i = 0; i < n; ++i) {
            float v = x[i] * factor_;
            if (!line_.empty()) {
                // The swap stores the new sample and takes out the one stored a full ring earlier.
                // With a delay of 2 and factor 1, the input 1, 2, 3 comes out as 0, 0, 1.
                std::swap(v, line_[pos_]);
                pos_ = (pos_ + 1) % line_.size();
            }
            x[i] = v;
        }
    }
    void reset() override {
        // Clears the content but keeps the size, so the latency is unchanged and the next output
        // starts with a delay's worth of zeros.
        std::fill(line_.begin(), line_.end(), 0.0f);
        pos_ = 0;
    }
    int64_t latency() const override { return int64_t(line_.size()); }
    int calls = 0;
    float preparedRate = 0;

  private:
    float factor_;
    std::vector<float> line_;
    size_t pos_ = 0;
};

std::shared_ptr<ScaleProcessor> scale(float factor, int delay = 0) {
    return std::make_shared<ScaleProcessor>(factor, delay);
}

// A tap made by the service for one track with `chains`, prepared at `rate`.
std::shared_ptr<AudioTap> tapWith(AudioMeterService& meter, std::vector<Chain> chains, int rate = 48000) {
    // With no mix given, the service creates the parameters for track 7 itself, and they are the
    // only entry, hence index 0.
    auto mix = meter.installTap(nullptr, {7}, {{7, std::move(chains)}});
    auto tap = mix->inputParameters.at(0)->tap();
    tap->prepare(rate, 4096);
    // The shared pointer keeps the tap alive after the local mix is gone.
    return tap;
}

// The stride is the step between neighbouring samples of one channel: 1 for planar data, the
// channel count for interleaved. First is the buffer's position in samples, turned into a media
// time so that chains can be matched to clips.
AudioBufferView viewOf(float* const* channels, int count, int frames, int stride, int64_t first = 0,
                       int rate = 48000) {
    return AudioBufferView{channels, count, frames, stride, rate, MediaTime(first, rate)};
}

// In virtual time the timer fires only when a test advances the scheduler, which makes the decay
// figures repeatable. The scheduler is declared first because the meter is constructed with it and
// must be destroyed before it.
struct MeterFixture : ::testing::Test {
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    AudioMeterService meter{scheduler};

    void tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            scheduler.advance(AudioMeterService::tickInterval);
    }
};

TEST_F(MeterFixture, InstallTapKeepsVolumesAndTapsEveryTrackOnce) {
    AudioMix mix;
    // Both this entry and the ramp belong to track 1, while track 2 has none. The result should
    // hold two copies and one new entry, three in all, with a tap on just the first entry for
    // track 1.
    auto volume = std::make_shared<AudioMixInputParameters>(1);
    volume->setVolume(0.5f, MediaTime::zero());
    auto ramp = std::make_shared<AudioMixInputParameters>(1);
    ramp->setVolumeRamp(1.0f, 0.0f, {MediaTime(1, 1), MediaTime(1, 1)});
    mix.inputParameters = {volume, ramp};
    const auto tapped = meter.installTap(&mix, {1, 2}, {{2, {Chain{{scale(2)}, {scale(2)}, {}}}}});
    ASSERT_EQ(tapped->inputParameters.size(), 3u);
    // Compares volume points by value, since the returned parameters are copies and pointer
    // equality would say nothing about their content.
    auto samePoints = [](const AudioMixInputParameters& a, const AudioMixInputParameters& b) {
        if (a.points().size() != b.points().size()) return false;
        for (size_t i = 0; i < a.points().size(); ++i) {
            const auto &p = a.points()[i], &q = b.points()[i];
            if (p.start != q.start || p.end != q.end || p.from != q.from || p.to != q.to) return false;
        }
        return true;
    };
    EXPECT_TRUE(samePoints(*tapped->inputParameters[0], *volume));
    EXPECT_TRUE(samePoints(*tapped->inputParameters[1], *ramp));
    EXPECT_NE(tapped->inputParameters[0], volume) << "the given mix may be playing: copies";
    EXPECT_FALSE(volume->tap()) << "the given mix is untouched";
    EXPECT_TRUE(tapped->inputParameters[0]->tap());
    EXPECT_FALSE(tapped->inputParameters[1]->tap()) << "one tap per track";
    EXPECT_EQ(tapped->inputParameters[2]->trackID(), 2);
    EXPECT_TRUE(tapped->inputParameters[2]->tap());
    EXPECT_TRUE(tapped->inputParameters[2]->points().empty());
}

TEST_F(MeterFixture, TapRunsEachLayoutsChannels) {
    struct Case {
        const char* layout;
        int channels;
        int stride;
        bool hasLeftChain;
        float left, right;         // the factor each of channels 0 and 1 gets
        float leftPeak, rightPeak; // measured, linear
    };
    // Every channel starts at 0.25; left chains double, right chains triple.
    for (const Case& c :
         {Case{"planar", 2, 1, true, 2, 3, 0.5f, 0.75f}, Case{"interleaved 6", 6, 6, true, 2, 3, 0.5f, 0.75f},
          Case{"mono", 1, 1, true, 2, 0, 0.5f, 0.5f},
          Case{"no left chain", 2, 1, false, 1, 1, 0.25f, 0.25f}}) {
        SCOPED_TRACE(c.layout);
        const int n = 256;
        std::vector<float> samples(size_t(n * c.channels), 0.25f);
        std::vector<float*> channels;
        // Planar channels lie one after another, n samples apart; interleaved ones start at
        // neighbouring samples and share the same block.
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back(c.stride == 1 ? samples.data() + ch * n : samples.data() + ch);
        // The left chain acts as the switch: when it is empty the right chain does not run either,
        // so both channels stay at 0.25. Mono uses the left chain alone, and its level is reported
        // on both sides.
        Chain chain{c.hasLeftChain ? AudioMeterService::ProcessorList{scale(2)}
                                   : AudioMeterService::ProcessorList{},
                    {scale(3)},
                    {}};
        auto tap = tapWith(meter, {chain});
        auto view = viewOf(channels.data(), c.channels, n, c.stride);
        tap->process(view);
        for (int i = 0; i < n; ++i) {
            ASSERT_FLOAT_EQ(channels[0][i * c.stride], 0.25f * c.left) << i;
            if (c.channels > 1) {
                ASSERT_FLOAT_EQ(channels[1][i * c.stride], 0.25f * c.right) << i;
            }
            for (int ch = 2; ch < c.channels; ++ch)
                ASSERT_EQ(channels[size_t(ch)][i * c.stride], 0.25f) << "channel " << ch << " untouched";
        }
        // Levels are measured after processing, so a doubled channel peaks at 0.5 and sums to 256
        // * 0.25 = 64. Reading also resets, which keeps one layout's figures out of the next.
        const auto r = meter.accumulator()->readAndReset();
        EXPECT_FLOAT_EQ(r.leftPeak, c.leftPeak);
        EXPECT_FLOAT_EQ(r.rightPeak, c.rightPeak);
        EXPECT_FLOAT_EQ(r.leftSumOfSquares, float(n) * c.leftPeak * c.leftPeak);
        EXPECT_FLOAT_EQ(r.rightSumOfSquares, float(n) * c.rightPeak * c.rightPeak);
        EXPECT_EQ(r.sampleCount, n);
    }
    // No channels at all: measured as silence, counted.
    auto tap = tapWith(meter, {});
    auto empty = viewOf(nullptr, 0, 100, 1);
    tap->process(empty);
    EXPECT_EQ(meter.accumulator()->readAndReset().sampleCount, 100);
}

TEST_F(MeterFixture, ChainsSwitchAtTheirClipsEdgesAndKeepTheLongestDelay) {
    const int rate = 48000;
    // Clip A [0, 0.5 s) doubles with a 100-sample delay, clip B [0.5 s, 1 s) triples with none,
    // nothing after 1 s. Every stretch must come out 100 samples late.
    auto a = scale(2, 100), b = scale(3);
    Chain first{{a}, {scale(2, 100)}, TimeRange{MediaTime::zero(), MediaTime(1, 2)}};
    Chain second{{b}, {scale(3)}, TimeRange{MediaTime(1, 2), MediaTime(1, 2)}};
    auto tap = tapWith(meter, {first, second}, rate);
    EXPECT_EQ(tap->latency(), 100);
    EXPECT_FLOAT_EQ(a->preparedRate, 48000.0f);

    std::vector<float> x(size_t(rate * 3 / 2), 1.0f), r = x;
    for (size_t at = 0; at < x.size(); at += 1000) { // buffers that straddle both edges
        const int n = int(std::min<size_t>(1000, x.size() - at));
        float* channels[2] = {x.data() + at, r.data() + at};
        auto view = viewOf(channels, 2, n, 1, int64_t(at), rate);
        tap->process(view);
    }
    // Outputs 0 to 99 are silence, 100 to 24099 are doubled, 24100 to 48099 are tripled, and the
    // rest are unchanged. The gain goes by the time of the input sample, not by when it leaves the
    // tap.
    auto expected = [&](int64_t i) { // output i is the input of i - 100
        const int64_t t = i - 100;
        if (t < 0) return 0.0f;
        return t < rate / 2 ? 2.0f : t < rate ? 3.0f : 1.0f;
    };
    for (int64_t i = 0; i < int64_t(x.size()); ++i) {
        ASSERT_FLOAT_EQ(x[size_t(i)], expected(i)) << i;
        ASSERT_FLOAT_EQ(r[size_t(i)], expected(i)) << i;
    }

    // A seek drops what the delays hold; the next buffer starts afresh.
    tap->seek(MediaTime(rate / 4, rate));
    std::vector<float> y(200, 1.0f);
    float* mono[1] = {y.data()};
    auto view = viewOf(mono, 1, 200, 1, rate / 4, rate);
    tap->process(view);
    for (int i = 0; i < 200; ++i)
        ASSERT_FLOAT_EQ(y[size_t(i)], i < 100 ? 0.0f : 2.0f) << i;
}

TEST_F(MeterFixture, LevelsFollowTheirBallistics) {
    std::vector<AudioLevels> published;
    QObject context;
    meter.levels.subscribe(&context, [&](const AudioLevels& l) { published.push_back(l); });
    const auto acc = meter.accumulator();

    meter.startMetering();
    // A second start while running must not add another timer, or levels would move at twice the
    // speed.
    meter.startMetering();
    EXPECT_TRUE(*meter.isActive);
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "one timer";
    EXPECT_TRUE(published.empty()) << "the first tick changed nothing: all -50";

    // Silence settles at -50 and publishes nothing.
    acc->accumulate(0, 0, 0, 0, 4800);
    tick();
    EXPECT_EQ(*meter.levels, AudioLevels{});
    EXPECT_TRUE(published.empty());

    // A steady full-scale signal: RMS rises 200 dB/s (13.3 dB a tick), peaks jump at once.
    for (int k = 1; k <= 5; ++k) {
        // A sum of squares equal to the count means an RMS of 1, or 0 dB. The rise goes -36.7,
        // -23.3, -10 and then stops at 0, since the fourth step would overshoot to 3.3.
        acc->accumulate(1, 1, 3200, 3200, 3200);
        tick();
        EXPECT_NEAR(meter.levels->leftRMS, std::min(-50.0 + 200.0 * k / 15, 0.0), 1e-3) << k;
        EXPECT_FLOAT_EQ(meter.levels->leftPeak, 0.0f);
    }
    EXPECT_EQ(meter.levels->leftRMS, 0.0f) << "0 dB after a quarter second";

    // Nothing more: RMS falls 30 dB/s, the hold stays 1.5 s and then decays 20 dB/s.
    const double raised = std::chrono::duration<double>(scheduler.now()).count();
    tick();
    EXPECT_NEAR(meter.levels->rightRMS, -2.0, 1e-3);
    // A tick is 1/15 s, so 1.5 s falls between ticks 22 and 23. The loop ends after tick 23, the
    // first one past the hold, and the small tolerance absorbs rounding in the time difference.
    while (std::chrono::duration<double>(scheduler.now()).count() - raised < 1.5 - 1e-9) {
        EXPECT_EQ(meter.levels->rightPeak, 0.0f);
        tick();
    }
    EXPECT_NEAR(meter.levels->rightPeak, -20.0 / 15, 1e-3) << "one tick of decay past the hold";
    // With the tick already counted this makes 37 ticks of decay, about -49.3 dB. One more would
    // reach -50.7 and is stopped at the floor of -50.
    tick(36);
    EXPECT_GT(meter.levels->rightPeak, -50.0f);
    tick();
    EXPECT_EQ(meter.levels->rightPeak, -50.0f) << "2.5 s of decay";
    const size_t before = published.size();
    tick(5);
    EXPECT_EQ(published.size(), before) << "unchanged levels are not published";

    // Over full scale reads positive; left and right apart.
    acc->accumulate(2, 0.1f, 4, 0.01f, 1);
    tick();
    EXPECT_NEAR(meter.levels->leftPeak, 6.0206, 1e-3);
    EXPECT_NEAR(meter.levels->rightPeak, -20.0, 1e-3);

    meter.stopMetering();
    EXPECT_FALSE(*meter.isActive);
    EXPECT_EQ(*meter.levels, AudioLevels{});
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    const size_t stopped = published.size();
    // Stopping again publishes the floor levels once more although nothing changed, unlike a tick,
    // so subscribers must accept repeated values.
    meter.stopMetering();
    EXPECT_EQ(published.size(), stopped + 1) << "a stop always assigns";

    // A new run starts with dt = 1/30 s.
    acc->accumulate(1, 1, 100, 100, 100);
    meter.startMetering();
    EXPECT_NEAR(meter.levels->leftRMS, -50.0 + 200.0 / 30, 1e-3);
}

// The render thread taps while the main thread ticks and changes parameters.
TEST_F(MeterFixture, TapsAndTicksRunOnTheirOwnThreads) {
    auto eq = std::make_shared<EQProcessor>(44100, 0, 3, 0, 1000);
    auto tap = tapWith(meter, {Chain{{eq}, {scale(1)}, {}}});
    meter.startMetering();
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread render([&] {
        std::vector<float> l(512, 0.5f), r(512, 0.5f);
        float* channels[2] = {l.data(), r.data()};
        for (int64_t at = 0; !stop.load(); at += 512) {
            // Processing works in place, so the buffers are refilled each round; otherwise the
            // gain would be applied again to its own output.
            std::fill(l.begin(), l.end(), 0.5f);
            std::fill(r.begin(), r.end(), 0.5f);
            auto view = viewOf(channels, 2, 512, 1, at);
            tap->process(view);
            ++buffers;
        }
    });
    // Runs until both limits are met, at least 200 ticks and at least 400 buffers, so that a slow
    // start of the render thread cannot leave the two sides without overlap.
    for (int i = 0; i < 200 || buffers.load() < 400; ++i) {
        eq->setMidGain(float(i % 12));
        tick();
    }
    stop = true;
    // The thread uses the tap and counters by reference, so it must end before they go out of
    // scope. Joining before the last tick also means that tick sees all the audio rendered.
    render.join();
    tick();
    EXPECT_GT(meter.levels->leftPeak, -50.0f);
    meter.stopMetering();
}

} // namespace
} // namespace cutova
