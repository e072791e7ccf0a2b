#include "media/Asset.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"
#include "playback/AudioMeterService.h"
#include "playback/NoiseReductionProcessor.h"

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

} // namespace
} // namespace cutova
