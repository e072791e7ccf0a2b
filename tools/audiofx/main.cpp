// audiofx: runs clip audio effects over a sound file through the same tap and mix renderer as
// playback and export, and writes the result as 32-bit float stereo WAV at the input's rate.
//
//   audiofx in.wav out.wav noiseReduction,equalizer:midGain=6,echo:delayTime=0.2:feedback=0.5
//
// Effects run in the order a clip runs them (noise reduction, equaliser, pitch shift, echo,
// reverb) whatever the order given. Prints the output's peak and RMS level in dBFS.
#include "foundation/Json.h"
#include "foundation/Scheduler.h"
#include "media/Asset.h"
#include "media/AudioMixRenderer.h"
#include "media/Composition.h"
#include "model/EffectType.h"
#include "playback/AudioMeterService.h"
#include "playback/AudioProcessorFactory.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace cutova;

namespace {

// Holds just the parameters given on the command line; defaults are not filled in here.
struct EffectRequest {
    EffectType kind;
    std::map<QString, double> parameters;
};

// "name[:key=value]..." items separated by commas.
std::optional<std::vector<EffectRequest>> parseEffects(const QString& text, QString* error) {
    std::vector<EffectRequest> effects;
    // "echo:delayTime=0.2:feedback=0.5" splits into the name and two parameters. An empty text
    // gives an empty list, not an error, and the sound then passes through no effect.
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        const auto kind = enumFromRaw<EffectType>(parts.front().trimmed());
        // A known effect that does not work on sound is refused like an unknown name.
        if (!kind || !isAudioProcessorEffect(*kind)) {
            *error = QStringLiteral("not an audio effect: %1").arg(parts.front());
            return std::nullopt;
        }
        EffectRequest request{*kind, {}};
        // The defaults serve here as the list of accepted parameter names.
        const auto known = defaultParameters(*kind);
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QStringList kv = parts[i].split(QLatin1Char('='));
            bool ok = false;
            // Anything but one key and one number leaves ok false, so "midGain" and "midGain=6=7"
            // are both refused.
            const double v = kv.size() == 2 ? kv[1].toDouble(&ok) : 0;
            if (!ok || !known.contains(kv[0])) {
                *error = QStringLiteral("bad parameter for %1: %2").arg(parts.front(), parts[i]);
                return std::nullopt;
            }
            // A parameter given twice keeps its last value.
            request.parameters[kv[0]] = v;
        }
        effects.push_back(std::move(request));
    }
    // The sort is stable, so two effects of the same rank, such as echo given twice, keep the
    // order in which they were written.
    std::stable_sort(effects.begin(), effects.end(), [](const EffectRequest& a, const EffectRequest& b) {
        return audioProcessingRank(a.kind) < audioProcessingRank(b.kind);
    });
    return effects;
}

// Expects interleaved stereo. Numbers are copied in the machine's byte order, which matches the
// format on little-endian machines.
QByteArray floatWav(const std::vector<float>& interleaved, int rate) {
    QByteArray wav;
    auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    // The sizes in the file are 32-bit, so the samples must stay under 4 GiB.
    const uint32_t bytes = uint32_t(interleaved.size() * sizeof(float));
    // A float format chunk carries an (empty) extension, and a "fact" chunk gives the frame count.
    wav.append("RIFF");
    // Counts what follows this field: 4 for "WAVE", 26 for the format chunk (8 + 18), 12 for
    // "fact" (8 + 4), 8 for the data header, then the samples. One second at 48000 Hz is 384000
    // bytes of samples, so 384050 is written.
    u32(4 + 26 + 12 + 8 + bytes);
    wav.append("WAVEfmt ");
    u32(18);
    u16(3); // IEEE float
    u16(2);
    u32(uint32_t(rate));
    // A frame is two channels of four bytes, so 48000 Hz gives 384000 bytes per second.
    u32(uint32_t(rate) * 8);
    u16(8);
    u16(32);
    // The length of the format chunk's extension, which is what makes that chunk 18 bytes long.
    u16(0);
    wav.append("fact");
    u32(4);
    // Frames, not values: each frame holds a left and a right value.
    u32(uint32_t(interleaved.size() / 2));
    wav.append("data");
    u32(bytes);
    wav.append(reinterpret_cast<const char*>(interleaved.data()), qsizetype(bytes));
    return wav;
}

int fail(const QString& message) {
    std::fprintf(stderr, "audiofx: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: audiofx in.wav out.wav effect[:key=value...][,effect...]\n");
        return 2;
    }
    QString error;
    // Parsed before the input is opened, so a mistyped effect is reported first.
    const auto effects = parseEffects(args[3], &error);
    if (!effects) return fail(error);

    auto asset = Asset::open(QUrl::fromLocalFile(args[1]));
    auto tracks = asset->tracks(TrackMediaType::audio);
    if (!tracks.ok() || tracks.value().empty()) return fail(QStringLiteral("no audio in %1").arg(args[1]));
    const AssetTrack& source = tracks.value().front();
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::audio);
    const TimeRange whole{MediaTime::zero(), source.timeRange().duration};
    if (!track->insertTimeRange(whole, source, MediaTime::zero()).ok())
        return fail(QStringLiteral("cannot read %1").arg(args[1]));

    AudioMeterService::AudioProcessorChain chain;
    // Each channel gets processors of its own, in the same order, so left and right share no state
    // through them.
    for (const EffectRequest& e : *effects) {
        chain.left.push_back(makeAudioSampleProcessor(e.kind, e.parameters));
        chain.right.push_back(makeAudioSampleProcessor(e.kind, e.parameters));
    }
    // No event loop runs in this tool; the render loop below pulls the samples as fast as they can
    // be made.
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    AudioMeterService meter(scheduler);
    const int rate = source.info().sampleRate > 0 ? source.info().sampleRate : 44100;
    AudioMixRenderer renderer(
        composition, meter.installTap(nullptr, {track->trackID()}, {{track->trackID(), {chain}}}), rate);

    // Two values per frame. The loop below writes without a bounds check and relies on the
    // renderer giving no more frames than it announced.
    std::vector<float> out(size_t(renderer.lengthInSamples()) * 2);
    std::vector<float> left(4096), right(4096);
    size_t at = 0;
    double sum = 0;
    float peak = 0;
    // Zero frames ends the loop; the last block may be shorter than 4096.
    while (const int n = renderer.render(left.data(), right.data(), 4096)) {
        for (int i = 0; i < n; ++i) {
            out[at++] = left[size_t(i)];
            out[at++] = right[size_t(i)];
            peak = std::max({peak, std::abs(left[size_t(i)]), std::abs(right[size_t(i)])});
            sum += double(left[size_t(i)]) * left[size_t(i)] + double(right[size_t(i)]) * right[size_t(i)];
        }
    }
    // Drops the unused end if fewer frames came than were announced.
    out.resize(at);

    // QSaveFile replaces the target at commit(), so a failed write leaves an earlier file as it
    // was.
    QSaveFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(floatWav(out, rate)) < 0 || !file.commit())
        return fail(QStringLiteral("cannot write %1").arg(args[2]));
    // The floor of 1e-10 makes silence print as -200 dB instead of minus infinity.
    auto db = [](double x) { return 20 * std::log10(std::max(x, 1e-10)); };
    // `at` counts the values of both channels, so the RMS covers both together: a steady 0.5 in
    // each gives 0.25 as the mean square and about -6.02 dBFS. The lower bound of 1 avoids
    // dividing by zero when nothing was rendered.
    std::printf("%s: %.3f s at %d Hz, peak %.2f dBFS, RMS %.2f dBFS\n", qPrintable(args[2]),
                double(at / 2) / rate, rate, db(peak), db(std::sqrt(sum / double(std::max<size_t>(at, 1)))));
    return 0;
}
