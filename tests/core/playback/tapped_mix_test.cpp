#include "media/Asset.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"
#include "playback/AudioMeterService.h"
#include "playback/AudioProcessorFactory.h"
#include "playback/NoiseReductionProcessor.h"

#include "AudioTestSignals.h"

#include "support/MediaFixtures.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

// 2 s of 44.1 kHz stereo 16-bit PCM, silent but for one sample of 0.5 at exactly 1.000 s.
QString impulseWav() {
    return test::cachedFixture(QStringLiteral("impulse-1s.wav"), [](const QString& out) {
        const int rate = 44100, frames = 2 * rate;
        QByteArray data(frames * 4, '\0');
        auto* s = reinterpret_cast<int16_t*>(data.data());
        s[rate * 2] = s[rate * 2 + 1] = 16384;
        QByteArray wav;
        auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
        wav.append("RIFF");
        u32(uint32_t(36 + data.size()));
        wav.append("WAVEfmt ");
        u32(16);
        u16(1);
        u16(2);
        u32(rate);
        u32(rate * 4);
        u16(4);
        u16(16);
        wav.append("data");
        u32(uint32_t(data.size()));
        wav.append(data);
        QFile file(out);
        return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
    });
}

int64_t loudestSample(const std::vector<float>& x) {
    int64_t best = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > std::abs(x[size_t(best)])) best = int64_t(i);
    return best;
}

TEST(TappedMix, DelayedEffectsMeetThePictureAfterSeeks) {
    const QString wav = impulseWav();
    ASSERT_FALSE(wav.isEmpty());
    auto tracks = Asset::open(QUrl::fromLocalFile(wav))->tracks(TrackMediaType::audio);
    ASSERT_TRUE(tracks.ok() && !tracks.value().empty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::audio);
    ASSERT_TRUE(
        track
            ->insertTimeRange({MediaTime::zero(), MediaTime(2, 1)}, tracks.value().front(), MediaTime::zero())
            .ok());

    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        Scheduler scheduler(Scheduler::Mode::virtualTime);
        AudioMeterService meter(scheduler);
        // The builder makes processors for 44.1 kHz; the tap prepares them for the mix's rate.
        AudioMeterService::AudioProcessorChain chain{
            {std::make_shared<NoiseReductionProcessor>(44100, 0.0f, 0.5f)},
            {std::make_shared<NoiseReductionProcessor>(44100, 0.0f, 0.5f)},
            {}};
        auto mix = meter.installTap(nullptr, {track->trackID()}, {{track->trackID(), {chain}}});
        AudioMixRenderer renderer(composition, mix, rate);

        std::vector<float> left(size_t(2 * rate)), right(left.size());
        int64_t done = 0;
        while (const int n = renderer.render(left.data() + done, right.data() + done, 1000))
            done += n;
        ASSERT_EQ(done, 2 * rate);
        EXPECT_NEAR(double(loudestSample(left)), double(rate), 1.0);
        EXPECT_NEAR(double(loudestSample(right)), double(rate), 1.0);
        if (rate == 44100) {
            EXPECT_NEAR(left[size_t(rate)], 0.5f, 1e-3f) << "unity gain";
        }

        renderer.seek(MediaTime(9, 10));
        std::vector<float> after(size_t(rate / 5)), afterRight(after.size());
        ASSERT_EQ(renderer.render(after.data(), afterRight.data(), int(after.size())), int(after.size()));
        EXPECT_NEAR(double(loudestSample(after)), rate / 10.0, 1.0) << "after a seek to 0.9 s";

        // A new mix primes its taps at the current position too.
        renderer.seek(MediaTime(9, 10));
        renderer.setAudioMix(meter.installTap(nullptr, {track->trackID()}, {{track->trackID(), {chain}}}));
        ASSERT_EQ(renderer.render(after.data(), afterRight.data(), int(after.size())), int(after.size()));
        EXPECT_NEAR(double(loudestSample(after)), rate / 10.0, 1.0) << "after a new mix";
    }
}

// 6 s of 44.1 kHz stereo 16-bit PCM: steady white noise throughout and a 1 kHz tone at about
// -33 dBFS from 2 s to 4 s (the noise is at -39 dBFS), as a quiet voice over room noise.
QString toneInNoiseWav() {
    return test::cachedFixture(QStringLiteral("tone-2s-4s-in-noise.wav"), [](const QString& out) {
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "anoisesrc=color=white:amplitude=0.02:sample_rate=44100:duration=6:seed=3", "-f",
                              "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-filter_complex",
                              "[1:a]volume=0.35,adelay=2000:all=1[t];[0:a][t]amix=inputs=2:duration=first:"
                              "normalize=0,aformat=channel_layouts=stereo[m]",
                              "-map", "[m]", "-c:a", "pcm_s16le", out}) == 0;
    });
}

// A noise-reduced clip sounds the same at the same time wherever the mix starts: a preview
// rebuilt after an edit starts mid-clip with fresh processors, and must not take the voice it
// starts in for the noise (it did: the tone came out 6 dB lower than in the export).
TEST(TappedMix, NoiseReductionSoundsTheSameWhereverTheMixStarts) {
    const QString wav = toneInNoiseWav();
    ASSERT_FALSE(wav.isEmpty());
    auto tracks = Asset::open(QUrl::fromLocalFile(wav))->tracks(TrackMediaType::audio);
    ASSERT_TRUE(tracks.ok() && !tracks.value().empty());
    constexpr int rate = 44100;

    for (double clipStart : {0.0, 1.0}) { // the clip first on its track, or after empty track
        SCOPED_TRACE(clipStart);
        auto composition = std::make_shared<Composition>();
        CompositionTrack* track = composition->addTrack(TrackMediaType::audio);
        ASSERT_TRUE(track
                        ->insertTimeRange({MediaTime::zero(), MediaTime(6, 1)}, tracks.value().front(),
                                          MediaTime::fromSeconds(clipStart))
                        .ok());
        // The left channel from `from` to 6 s past the clip's start, through a freshly built chain.
        const auto play = [&](double from) {
            Scheduler scheduler(Scheduler::Mode::virtualTime);
            AudioMeterService meter(scheduler);
            AudioMeterService::AudioProcessorChain chain{
                {makeAudioSampleProcessor(EffectType::noiseReduction, {})},
                {makeAudioSampleProcessor(EffectType::noiseReduction, {})},
                TimeRange{MediaTime::zero(), MediaTime::makePositiveInfinity()}};
            AudioMixRenderer renderer(composition, meter.installTap(nullptr, {track->trackID()}, {{track->trackID(), {chain}}}),
                                      rate);
            renderer.seek(MediaTime::fromSeconds(from));
            std::vector<float> left(size_t((clipStart + 6) * rate), 0.0f), right(left.size());
            int64_t at = int64_t(from * rate);
            while (const int n = renderer.render(left.data() + at, right.data() + at,
                                                 int(std::min<int64_t>(1024, int64_t(left.size()) - at))))
                at += n;
            return left;
        };
        const auto level = [&](const std::vector<float>& x, double from, double to) {
            return test::decibels(
                test::rmsOf(x, int64_t((clipStart + from) * rate), int64_t((to - from) * rate)));
        };

        const std::vector<float> whole = play(0);
        EXPECT_LT(level(whole, 4.5, 5.8), level(whole, 0.3, 1.8) + 0.5) << "noise is no louder after the tone";
        EXPECT_LT(level(whole, 4.5, 5.8), -40) << "the noise is reduced";
        for (double start : {0.1, 1.0, 2.5, 3.2}) {
            SCOPED_TRACE(start);
            const std::vector<float> part = play(clipStart + start);
            // In the tone, and in the noise after it.
            const double toneFrom = std::max(2.1, start + 0.1);
            EXPECT_NEAR(level(part, toneFrom, 3.9), level(whole, toneFrom, 3.9), 0.5);
            EXPECT_NEAR(level(part, 4.5, 5.8), level(whole, 4.5, 5.8), 0.5);
        }
    }
}

} // namespace
} // namespace cutova
