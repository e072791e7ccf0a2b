/*
 * Renders a drum pattern to a WAV file and returns it with the times of its kicks and snares, so
 * that found beats can be scored against a known answer. drumLoop() lists those times from the
 * pattern of patternOf(), then reuses the file of that name or mixes one from the sounds
 * soxSound() makes. Both of its loops walk the same sixteenth grid to the same end and must be
 * changed together.
 */
#include "support/DrumLoops.h"
#include "support/OnsetFamilies.h"

#include "support/RunQueueWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace cutova::test {

namespace {

constexpr int kRate = 44100;

// One sound made by sox from `effects` (after "-n"), as floats; empty when sox fails.
std::vector<float> soxSound(const QStringList& effects) {
    QProcess sox;
    // With -R sox starts from its default random seed, so the noise sounds come out the same on
    // each run. Raw output has no header: the bytes are samples and nothing else.
    sox.start(QStringLiteral("sox"), QStringList{"-R", "-n", "-r", QString::number(kRate), "-c", "1", "-b", "16", "-e",
                                                 "signed-integer", "-t", "raw", "-"} +
                                         effects);
    if (!waitForProcessEnd(sox, 60) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
        return {};
    const QByteArray bytes = sox.readAllStandardOutput();
    std::vector<float> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t s;
        std::memcpy(&s, bytes.constData() + 2 * i, 2);
        samples[i] = float(s) / 32768.0f;
    }
    return samples;
}

// One bar: the strings are indexed by the step modulo 16, so each needs sixteen characters.
struct Pattern {
    double bpm;
    const char* kick;  // one character per sixteenth: 'x' plays
    const char* snare; // 'x' a snare, 'g' a ghost note
    int hatEvery;      // sixteenths between hats
    bool pad;
};

Pattern patternOf(LoopStyle style) {
    switch (style) {
    case LoopStyle::funk96: return {96, "x.....x...x..x..", "..g.x..g.g..x.gg", 1, false};
    case LoopStyle::rock140: return {140, "x.......x.x.....", "....x.......x...", 2, true};
    case LoopStyle::breakbeat174: return {174, "x.x.......xx....", "....x..x.x..x..x", 2, false};
    }
    return {120, "x...............", "................", 4, false};
}

// Sounds that overlap are summed, and what runs past the end of the mix is cut off. The start is
// rounded to a sample: 0.15625 s is 6890.625, so sample 6891.
void add(std::vector<float>& mix, const std::vector<float>& sound, double at, float gain) {
    const size_t from = size_t(std::llround(at * kRate));
    for (size_t i = 0; i < sound.size() && from + i < mix.size(); ++i)
        mix[from + i] += gain * sound[i];
}

} // namespace

const char* loopName(LoopStyle style) {
    switch (style) {
    case LoopStyle::funk96: return "funk 96 BPM";
    case LoopStyle::rock140: return "rock 140 BPM";
    case LoopStyle::breakbeat174: return "breakbeat 174 BPM";
    }
    return "";
}

DrumLoop drumLoop(LoopStyle style, const QString& folder, double seconds, bool drumsOnly) {
    const Pattern p = patternOf(style);
    // The length of a sixteenth: at 96 BPM 60 / 96 / 4 = 0.15625 s. No step starts in the last
    // half second, so 20 s hold steps 0 to 124.
    const double step = 60.0 / p.bpm / 4.0;
    DrumLoop loop;
    loop.seconds = seconds;
    // The truth is the grid, with a small swing of the ghost notes only.
    for (int i = 0; i * step < seconds - 0.5; ++i) {
        const int s = i % 16;
        if (p.kick[s] == 'x' || p.snare[s] == 'x') loop.kicksAndSnares.push_back(i * step);
    }
    const QString path = QStringLiteral("%1/drums%2-%3-%4s.wav")
                             .arg(folder, drumsOnly ? QStringLiteral("-only") : QString())
                             .arg(int(style))
                             .arg(seconds);
    // The truth is filled in by now, so a reused file comes back with it. The name does not hold
    // the pattern or the sounds: after a change to those, files made earlier must be deleted to be
    // made anew.
    if (QFileInfo(path).isFile()) {
        loop.path = path;
        return loop;
    }
    const auto kick = soxSound({"synth", "0.35", "sine", "120:42", "fade", "l", "0", "0.35", "0.33"});
    const auto snareNoise =
        soxSound({"synth", "0.2", "noise", "highpass", "900", "fade", "l", "0", "0.2", "0.19"});
    const auto snareTone = soxSound({"synth", "0.1", "sine", "190", "fade", "l", "0", "0.1", "0.1"});
    const auto hat = soxSound({"synth", "0.05", "noise", "highpass", "7000", "fade", "l", "0", "0.05", "0.05"});
    const auto bass = soxSound({"synth", "0.3", "sawtooth", "55", "lowpass", "400", "fade", "h", "0.01", "0.3", "0.1"});
    const auto bassHigh =
        soxSound({"synth", "0.3", "sawtooth", "73.4", "lowpass", "400", "fade", "h", "0.01", "0.3", "0.1"});
    const auto pad = soxSound({"synth", QString::number(seconds), "sine", "220", "synth", QString::number(seconds),
                               "sine", "mix", "277.18", "synth", QString::number(seconds), "sine", "mix", "329.63",
                               "tremolo", "0.3", "20", "fade", "q", "1.5"});
    if (kick.empty() || snareNoise.empty() || snareTone.empty() || hat.empty() || bass.empty() || bassHigh.empty() ||
        pad.empty())
        return loop;
    std::vector<float> mix(size_t(seconds * kRate), 0.0f);
    uint32_t seed = 12345;
    auto velocity = [&] {
        // The fixed seed gives each hit the same gain on each run, from 0.8 to about 1.0. Bass and
        // pad take no value from it, so the drums are alike with and without `drumsOnly`.
        seed = seed * 1664525u + 1013904223u;
        return 0.8f + 0.2f * float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i * step < seconds - 0.5; ++i) {
        const int s = i % 16;
        const double t = i * step;
        if (p.kick[s] == 'x') add(mix, kick, t, 0.7f * velocity());
        if (p.snare[s] == 'x') {
            const float v = velocity();
            add(mix, snareNoise, t, 0.45f * v);
            add(mix, snareTone, t, 0.3f * v);
        } else if (p.snare[s] == 'g') {
            const double swung = t + 0.012;
            const float v = 0.18f * velocity();
            add(mix, snareNoise, swung, 0.45f * v);
            add(mix, snareTone, swung, 0.3f * v);
        }
        if (s % p.hatEvery == 0) add(mix, hat, t, (s % 4 == 0 ? 0.2f : 0.12f) * velocity());
        // Steps 3 and 11, the pitch changing from bar to bar. In the funk and rock patterns no
        // kick or snare falls there, so these onsets are not in the truth.
        if (s % 8 == 3 && !drumsOnly) add(mix, (i / 16) % 2 ? bassHigh : bass, t, 0.25f);
    }
    if (p.pad && !drumsOnly) add(mix, pad, 0, 0.08f);
    QDir().mkpath(folder);
    if (writeMonoWav(path, mix, kRate)) loop.path = path;
    return loop;
}

double beatRecall(const std::vector<double>& truth, const std::vector<double>& found, double tolerance) {
    if (truth.empty()) return 1.0;
    std::vector<bool> used(found.size(), false);
    int hits = 0;
    for (double t : truth) {
        // Takes the first unused beat within the tolerance, not the nearest. With truth 1.00 and
        // 1.04 and one beat found at 1.02, the result is 0.5. Surplus beats in `found` cost
        // nothing.
        for (size_t j = 0; j < found.size(); ++j)
            if (!used[j] && std::abs(found[j] - t) <= tolerance) {
                used[j] = true;
                ++hits;
                break;
            }
    }
    return double(hits) / double(truth.size());
}

} // namespace cutova::test
