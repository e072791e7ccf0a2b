// Noise reduction at its defaults on real speech in steady noise: espeak-ng speech over white
// noise, made with ffmpeg, run through the processor as a clip's tap runs it. The noise before
// and after the words drops by more than 12 dB, at least as far as ffmpeg's own spectral denoiser
// (afftdn) takes it, while the speech keeps its level.
#include "playback/NoiseReductionProcessor.h"

#include "AudioTestSignals.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <iostream>

namespace cutova {
namespace {

constexpr int kRate = 48000;
constexpr double kSpeechStart = 1.0; // seconds of noise alone before the voice

// Mono float samples of a raw little-endian f32 file.
std::vector<float> readRaw(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// 8 s at 48 kHz: white noise of the amplitude throughout, a spoken sentence from 1 s on.
QString speechInNoise(double amplitude) {
    const QString name = QStringLiteral("speech-in-white-noise-%1-48k.f32").arg(amplitude);
    return test::cachedFixture(name, [amplitude](const QString& out) {
        QTemporaryDir dir;
        const QString speech = dir.filePath(QStringLiteral("speech.wav"));
        if (test::runTool(QStringLiteral("espeak-ng"), {"-v", "en-us", "-s", "150", "-w", speech,
                                                        "Steady noise should fall away while the voice keeps its level."}) != 0)
            return false;
        const QString noise =
            QStringLiteral("anoisesrc=color=white:amplitude=%1:sample_rate=48000:duration=8:seed=7").arg(amplitude);
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-i", speech, "-f", "lavfi", "-i", noise, "-filter_complex",
                              "[0:a]aresample=48000,volume=0.5,adelay=1000:all=1[v];"
                              "[v][1:a]amix=inputs=2:duration=longest:normalize=0[m]",
                              "-map", "[m]", "-ac", "1", "-ar", "48000", "-t", "8", "-f", "f32le", out}) == 0;
    });
}

// The same file through ffmpeg's afftdn at its defaults.
std::vector<float> afftdn(const QString& input) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("afftdn.f32"));
    if (test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "f32le", "-ar", "48000", "-ac", "1", "-i",
                                                 input, "-af", "afftdn", "-f", "f32le", out}) != 0)
        return {};
    return readRaw(out);
}

double rmsDb(const std::vector<float>& x, double from, double to, int64_t lag = 0) {
    return test::decibels(test::rmsOf(x, int64_t(from * kRate) + lag, int64_t((to - from) * kRate)));
}

// At the level ffmpeg's denoiser assumes by default (-50 dBFS) and 10 dB above it, where it does
// little: ours learns the noise it is given.
TEST(NoiseReductionOnSpeech, DefaultsTakeSteadyNoiseDownAndKeepTheVoice) {
    struct Case {
        double amplitude;
        double reductionDb; // what ours must take off at least
    };
    for (const Case& c : {Case{0.005, 12}, Case{0.016, 12}}) {
        SCOPED_TRACE(c.amplitude);
        const QString path = speechInNoise(c.amplitude);
        ASSERT_FALSE(path.isEmpty());
        const std::vector<float> input = readRaw(path);
        ASSERT_EQ(input.size(), size_t(8 * kRate));

        NoiseReductionProcessor nr(kRate, 0.5f, 0.5f); // the effect's defaults
        std::vector<float> out = input;
        out.resize(input.size() + size_t(nr.latency()), 0.0f);
        for (size_t at = 0; at < out.size(); at += 512)
            nr.process(out.data() + at, int64_t(std::min<size_t>(512, out.size() - at)));
        const int64_t lag = nr.latency();

        // Where the voice is: the loud part of the input after 1 s, in 50 ms windows.
        double speechEnd = kSpeechStart;
        const double noiseDb = rmsDb(input, 0.3, 0.9);
        for (double t = kSpeechStart; t + 0.05 <= 8; t += 0.05)
            if (rmsDb(input, t, t + 0.05) > noiseDb + 10) speechEnd = t + 0.05;
        ASSERT_GT(speechEnd, kSpeechStart + 1.5) << "no speech found in the fixture";
        ASSERT_LT(speechEnd, 7) << "no noise after the speech";

        const std::vector<float> reference = afftdn(path);
        ASSERT_GE(reference.size(), size_t(8 * kRate) - 2048);
        struct Measure {
            const char* name;
            double noiseBefore, noiseAfter, speech;
        };
        const auto measure = [&](const char* name, const std::vector<float>& x, int64_t delay) {
            return Measure{name, rmsDb(x, 0.4, 0.9, delay), rmsDb(x, speechEnd + 0.3, 7.9, delay),
                           rmsDb(x, kSpeechStart, speechEnd, delay)};
        };
        const Measure before = measure("input", input, 0), ours = measure("noise reduction", out, lag),
                      theirs = measure("afftdn", reference, 0);
        for (const Measure& m : {before, ours, theirs})
            std::cout << m.name << ": noise " << m.noiseBefore << " / " << m.noiseAfter << " dBFS, speech "
                      << m.speech << " dBFS\n";

        // The noise alone drops before and after the voice.
        EXPECT_LT(ours.noiseBefore, before.noiseBefore - c.reductionDb);
        EXPECT_LT(ours.noiseAfter, before.noiseAfter - c.reductionDb);
        EXPECT_LT(ours.noiseAfter, theirs.noiseAfter) << "at least as far down as afftdn";
        // The speech keeps its level within a decibel.
        EXPECT_NEAR(ours.speech, before.speech, 1.0);
        EXPECT_TRUE(test::allFinite(out));
    }
}

} // namespace
} // namespace cutova
