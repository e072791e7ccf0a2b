// Stabilisation analysis and automatic reframing of 10 s clips: wall time, CPU time and peak
// memory of each, each run in a child process of its own, against the clip's own length (the
// aim is at most real time on two cores, and half of it at 1080p). A test pattern panned with a
// hand-held wobble gives the registration and the detectors real work; a face walking over a
// grainy picture, at 1080p and 4K camera rates, gives the decoder and the face stage theirs.
// Then what the analyses give beside a peer's answer on the same input, each tool's whole
// process against the other's: the shake left in a jittered clip after stabilising at the default
// strength and drawing it, against ffmpeg's deshake and vidstab; and the note onsets found in
// families of sounds generated from a seed (drum loops, chords, passages 12-30 dB apart, soft hits
// in one band under loud ones in others (hats and ghost notes in grooves, a shaker over a bass
// line, a triangle in a tutti); tones,
// vibrato, pads, noise, bowed strings, surf, murmur, organ, sweeps, speech), against aubio's
// onset detector (aubioonset, Debian's aubio-tools), with the cost of
// each on a minute of drums. A peer that is not installed is reported as such. Last, colour
// match: copies of five generated pictures given a cast by ffmpeg (a stop darker, paler, warmer,
// cooler, flatter or punchier in luma, graded, tinted) drawn with the settings the match finds,
// against the plain transfer of each L*a*b* channel's mean and deviation, as the mean CIE 1976
// difference from the original; then families made afresh from a printed seed (gradients,
// noise, shapes and a photo-like scene given casts of the editor's own five match effects at
// random settings, split tones and green or magenta tints) the same way, with the tint each note
// names checked against the drawn picture, and looks laid by adjustment layers over the clip or
// by its own keyframed, switched-off or doubled effects, beside the plain transfer of the picture
// as drawn; and the share of 9:16 frames of reframed wide clips
// that hold their whole subject, on families of paths made afresh from a printed seed, beside the
// plain centre crop.
// With the colour match: the temperature effect against the curve projects were saved with before
// it was made a power of the temperature, as the difference of pictures drawn at each.
// Run: taskset -c 0,1 bench_analysis_bench
//      bench_analysis_bench --peers [--seed N]                            only the comparisons
//      bench_analysis_bench --beat-peers [--seed N] [--only F,G]          only the beats comparison (of
//      families F and G alone, named as printed, without the cost of a minute)
//      bench_analysis_bench --color [--seed N]                            only the colour match
//      bench_analysis_bench --reframe-share [--seed N]                    only the reframe's framing
//      (--seed N repeats the families of an earlier run; CUTOVA_BENCH_KEEP=1 keeps the sounds and clips)
//      bench_analysis_bench --stabilize FILE [MODE] | --reframe FILE | --beats FILE   one analysis (the
//      child)
#include "analysis/AudioAnalysis.h"
#include "analysis/AutoReframeService.h"
#include "analysis/ColorMatchService.h"
#include "analysis/VideoStabilizationService.h"
#include "image/ImageContext.h"
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "model/Effect.h"
#include "rendering/EffectFilterMapper.h"
#include "vision/FrameRegistration.h"
#include "vision/SubjectDetection.h"

#include "model/ColorMatchEffects.h"

#include "support/ColorCastFamilies.h"
#include "support/ColorDifference.h"
#include "support/OnsetFamilies.h"
#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"
#include "support/ReframeFamilies.h"
#include "support/WhiteBalancePeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace cutova;

namespace {

// The summed frame-to-frame shift of the file's frames, each optionally drawn through `draw`.
std::optional<double> summedShift(const QString& file, const std::function<QImage(const QImage&, int)>& draw = {}) {
    const auto tracks = Asset::open(QUrl::fromLocalFile(file))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) return std::nullopt;
    auto reader = AssetReader::forVideo(tracks.value().front());
    if (!reader->startReading()) return std::nullopt;
    FrameRegistration registration(480);
    double sum = 0;
    int frame = 0;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        registration.push(draw ? draw(buffer->image, frame) : buffer->image);
        if (frame > 0)
            if (const auto t = registration.translational()) sum += std::hypot(t->tx, t->ty);
        ++frame;
    }
    return sum;
}

void printShare(const char* who, std::optional<double> left, double input) {
    if (left) std::printf("  %-34s %.3f of the input's shake\n", who, *left / input);
    else std::printf("  %-34s failed\n", who);
}

void compareStabilization() {
    const QString clip = bench::cachedBenchMedia(
        QStringLiteral("jittered-still-640x360-4s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=s=688x408:r=30:d=4", "-vf",
         "trim=end_frame=1,loop=loop=119:size=1:start=0,setpts=N/30/TB,format=rgb24,crop=w=640:h=360:"
         "x='24+mod(n*7919+13\\,11)-5':y='24+mod(n*104729+7\\,9)-4':exact=1,format=yuv420p",
         "-c:v", "libx264", "-crf", "6"});
    if (clip.isEmpty()) return;
    const auto input = summedShift(clip);
    if (!input || *input <= 0) return;
    std::printf("Shake left after stabilising a jittered 640x360 clip (4 s):\n");
    VideoStabilizationService service;
    QObject context;
    std::optional<Result<StabilizationData>> answer;
    service.analyze(QUrl::fromLocalFile(clip), 0, 0.5, &context, {},
                    [&](const Result<StabilizationData>& a) { answer = a; });
    while (!answer)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (*answer) {
        EffectServices services;
        services.stabilization = &service;
        const Effect effect(EffectType::stabilization, {{"strength", 0.5}, {"mode", 0}});
        const ImageRect R{0, 0, 640, 360};
        const QUrl url = QUrl::fromLocalFile(clip);
        ImageContext images;
        printShare("Cutova (default strength)", summedShift(clip, [&](const QImage& frame, int n) {
                       const Image picture = Image::fromFrame(frame.convertToFormat(QImage::Format_RGBA8888));
                       const Image steadied = EffectFilterMapper::applyEffects({effect}, picture, n / 30.0, n / 30.0,
                                                                               true, url, R, services);
                       return images.render(steadied, R, QImage::Format_RGBA8888);
                   }),
                   *input);
    } else {
        printShare("Cutova (default strength)", std::nullopt, *input);
    }
    const QString folder = bench::benchMediaFolder();
    const QString deshaken = folder + QStringLiteral("/jittered-deshake.mp4");
    if (QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "deshake", "-c:v", "libx264",
                                     "-crf", "6", deshaken}) == 0)
        printShare("ffmpeg deshake", summedShift(deshaken), *input);
    else
        printShare("ffmpeg deshake", std::nullopt, *input);
    const QString transforms = folder + QStringLiteral("/jittered.trf");
    const QString vidstabbed = folder + QStringLiteral("/jittered-vidstab.mp4");
    if (QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                                     "vidstabdetect=result=" + transforms, "-f", "null", "-"}) == 0 &&
        QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                                     "vidstabtransform=input=" + transforms, "-c:v", "libx264", "-crf", "6",
                                     vidstabbed}) == 0)
        printShare("ffmpeg vidstab", summedShift(vidstabbed), *input);
    else
        std::printf("  %-34s failed or not installed (ffmpeg without libvidstab)\n", "ffmpeg vidstab");
}

// The onsets aubio's detector prints for a file (its default method), or none when it fails.
std::optional<std::vector<double>> aubioOnsets(const QString& aubioonset, const QString& file) {
    QProcess process;
    process.start(aubioonset, {"-i", file});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) return std::nullopt;
    std::vector<double> times;
    for (const QString& line : QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        times.push_back(line.trimmed().toDouble());
    return times;
}

std::vector<double> ourOnsets(const QString& file) {
    std::vector<double> times;
    if (const auto beats = computeBeats(QUrl::fromLocalFile(file)))
        for (const BeatMarker& b : beats.value()) times.push_back(b.mediaTime);
    return times;
}

// The seed every generated family of a run is made from: the one after --seed, else a new one
// for each run (the same for all families of it).
unsigned familySeed() {
    static const unsigned seed = [] {
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype at = arguments.indexOf(QStringLiteral("--seed"));
        bool ok = false;
        const unsigned given = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toUInt(&ok) : 0;
        return ok ? given : unsigned(std::random_device{}() % 1000000u);
    }();
    return seed;
}

// Note onsets in families of sounds generated afresh from a printed seed, each 2 to 30 s long:
// drum loops on the grid and played live under a loud bass line, slow piano-like chords and
// passages of notes 12 to 30 dB apart, grooves whose hats and ghost notes are played at velocity
// 20-80, a shaker over a loud bass line and a triangle in a loud tutti, where the kicks, snares,
// chord attacks, notes and the soft hits that stand out of the rest in their own range are to be
// found within 50 ms (recall); and sounds with no onset after their start (tones, vibrato, pads,
// noise, bowed strings, surf, murmur, organ, sweeps, speech, speech over chords), where every
// other onset is false (per 10 s). Beside aubio's onset detector on the same files; then the cost
// of one minute of a loop, each tool's whole process against the other's, runs alternated.
void compareBeats() {
    const QString aubio = QStandardPaths::findExecutable(QStringLiteral("aubioonset"));
    const uint32_t seed = familySeed();
    constexpr int perFamily = 6;
    QTemporaryDir folder;
    const bool keep = qEnvironmentVariableIsSet("CUTOVA_BENCH_KEEP");
    folder.setAutoRemove(!keep);
    std::printf("Beats: onsets in generated sounds, seed %u (--seed %u repeats them), %d sounds of 2-30 s each:\n",
                seed, seed, perFamily);
    std::printf("  %-20s %6s %5s   %-22s %-22s\n", "family", "s", "hits", "Cutova recall  false/10s",
                aubio.isEmpty() ? "aubioonset not installed" : "aubio recall  false/10s");
    std::mt19937 lengths(seed);
    // The families named after --only, else all.
    QStringList only;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--only")); at >= 0 && at + 1 < arguments.size())
        only = arguments[at + 1].split(QLatin1Char(','));
    for (const auto family : {test::OnsetFamily::loop, test::OnsetFamily::humanisedLoop, test::OnsetFamily::chords,
                              test::OnsetFamily::dynamics, test::OnsetFamily::tone, test::OnsetFamily::vibrato,
                              test::OnsetFamily::pad, test::OnsetFamily::noise, test::OnsetFamily::bowed,
                              test::OnsetFamily::waves, test::OnsetFamily::murmur, test::OnsetFamily::organ,
                              test::OnsetFamily::sweep, test::OnsetFamily::speech,
                              test::OnsetFamily::speechOverChords, test::OnsetFamily::groove,
                              test::OnsetFamily::shakerOverBass, test::OnsetFamily::triangleInTutti}) {
        if (!only.isEmpty() && !only.contains(QString::fromUtf8(test::familyName(family)))) {
            for (int i = 0; i < perFamily; ++i) lengths(); // the same sounds as in a whole run
            continue;
        }
        test::OnsetScore ours, peer;
        bool peerRan = !aubio.isEmpty();
        QString worst;
        double worstScore = -1;
        for (int i = 0; i < perFamily; ++i) {
            const double seconds = 2.0 + 28.0 * double(lengths()) / 4294967296.0;
            const auto sound = test::onsetSound(family, seed * 8u + uint32_t(i), seconds, folder.path());
            if (sound.path.isEmpty()) {
                std::printf("  %-20s could not be made (sox or espeak-ng missing?)\n", test::familyName(family));
                break;
            }
            const auto score = test::scoreOnsets(sound, ourOnsets(sound.path));
            ours += score;
            // The sound that fares worst: the most hits missed, else the most false onsets.
            const double bad = double(score.hits - score.found) * 100 + score.falseOnsets;
            if (bad > worstScore && bad > 0) {
                worstScore = bad;
                worst = QStringLiteral("%1 s, %2: %3 of %4 hits, %5 false")
                            .arg(seconds, 0, 'f', 1)
                            .arg(sound.description)
                            .arg(score.found)
                            .arg(score.hits)
                            .arg(score.falseOnsets) +
                        (keep ? QStringLiteral(" (%1)").arg(sound.path) : QString());
            }
            if (peerRan) {
                if (const auto theirs = aubioOnsets(aubio, sound.path)) peer += test::scoreOnsets(sound, *theirs);
                else peerRan = false;
            }
        }
        auto recall = [](const test::OnsetScore& s) {
            return s.hits ? QString::asprintf("%6.3f", s.recall()) : QStringLiteral("     -");
        };
        std::printf("  %-20s %6.1f %5d   %s %10.2f     ", test::familyName(family), ours.seconds, ours.hits,
                    qPrintable(recall(ours)), ours.falsePerTenSeconds());
        if (peerRan) std::printf("%s %9.2f\n", qPrintable(recall(peer)), peer.falsePerTenSeconds());
        else std::printf("-\n");
        if (!worst.isEmpty()) std::printf("    worst: %s\n", qPrintable(worst));
        std::fflush(stdout);
    }
    if (aubio.isEmpty() || !only.isEmpty()) return;
    // A minute of a live-played loop, both tools' whole processes, five runs each, alternated.
    const auto minute = test::onsetSound(test::OnsetFamily::humanisedLoop, seed * 8u, 60.0, folder.path());
    if (minute.path.isEmpty()) return;
    std::vector<bench::ProcessCost> ourRuns, peerRuns;
    for (int run = 0; run < 5; ++run) {
        if (auto c = bench::runMeasured(QCoreApplication::applicationFilePath(), {"--beats", minute.path})) ourRuns.push_back(*c);
        if (auto c = bench::runMeasured(aubio, {"-i", minute.path})) peerRuns.push_back(*c);
    }
    for (const auto& [who, runs] : {std::pair{"Cutova", ourRuns}, std::pair{"aubioonset", peerRuns}}) {
        if (runs.empty()) continue;
        const auto c = bench::medianCost(runs);
        std::printf("  60 s loop, %-11s wall %5.2f s  CPU %5.2f s  peak %5.1f MB\n", who, c.wall, c.cpu, c.peakMB);
    }
}

void compareColorFamilies(unsigned seed);

void compareColorMatch() {
    const struct {
        const char* name;
        const char* source;
    } pictures[] = {
        {"testsrc2", "testsrc2=s=320x180:r=1"},
        {"mandelbrot", "mandelbrot=s=320x180:r=1:start_scale=0.5:end_scale=0.5"},
        {"soft testsrc2", "testsrc2=s=320x180:r=1,gblur=sigma=12"},
        {"smptehdbars", "smptehdbars=s=320x180:r=1"},
        {"testsrc", "testsrc=s=320x180:r=1"},
    };
    const struct {
        const char* name;
        const char* filter;
    } casts[] = {
        {"one stop darker", "exposure=exposure=-1"},
        {"half saturation", "eq=saturation=0.5"},
        {"warm light", "colortemperature=temperature=3500"},
        {"cool light", "colortemperature=temperature=10000"},
        {"warm grade", "colorbalance=rm=0.2:bm=-0.2:rh=0.1:bh=-0.1"},
        {"cool grade", "colorbalance=rs=-0.1:bs=0.1:rm=-0.15:bm=0.15"},
        {"pale and warm", "eq=saturation=0.6,colortemperature=temperature=4000"},
        {"pale and cool", "eq=saturation=0.6,colortemperature=temperature=9000"},
        {"dark and warm", "exposure=exposure=-0.7,colortemperature=temperature=4500"},
        {"luma flattened", "eq=contrast=0.6"},
        {"flatter RGB", "lutrgb=r=(val-128)*0.7+128:g=(val-128)*0.7+128:b=(val-128)*0.7+128"},
        {"luma flat, lifted", "eq=contrast=0.7:brightness=0.1"},
        {"luma punchier", "eq=contrast=1.4"},
        {"vivid", "eq=saturation=1.4"},
        {"slight green", "colorbalance=rs=-0.08:gs=0.08:bs=-0.08:rm=-0.08:gm=0.08:bm=-0.08"},
        {"slight magenta", "colorbalance=rs=0.08:gs=-0.08:bs=0.08:rm=0.08:gm=-0.08:bm=0.08"},
        {"green tint", "colorchannelmixer=rr=0.85:bb=0.85"},
        {"magenta tint", "colorchannelmixer=gg=0.85"},
    };
    auto picture = [](int p, int c, const char* source, const char* filter) {
        const QString filters = (filter ? QString::fromLatin1(filter) + QLatin1Char(',') : QString()) +
                                QStringLiteral("format=rgb24");
        // Named by the filter as well, so a cast added to the table never reads another's copy.
        const uint key = qHash(QString::fromLatin1(filter ? filter : ""));
        return QImage(bench::cachedBenchMedia(QStringLiteral("colormatch-%1-%2-%3.png").arg(p).arg(c).arg(key, 0, 16),
                                              {"-f", "lavfi", "-i", QString::fromLatin1(source), "-frames:v", "1",
                                               "-vf", filters}));
    };
    std::printf("Colour match: mean difference (CIE 1976) from the original of a cast copy:\n");
    std::printf("  %-14s %-17s %6s %8s %10s   settings found\n", "picture", "cast", "cast", "Cutova", "transfer");
    for (int p = 0; p < int(std::size(pictures)); ++p) {
        const QImage original = picture(p, -1, pictures[p].source, nullptr);
        if (original.isNull()) return;
        const ColorStats reference = ColorMatchService::computeStats(original);
        for (int c = 0; c < int(std::size(casts)); ++c) {
            const QImage copy = picture(p, c, pictures[p].source, casts[c].filter);
            if (copy.isNull()) return;
            const auto outcome = ColorMatchService::match(original, copy);
            const auto& match = outcome.settings;
            const QImage matched = test::drawnWithEffects(copy, colorMatchEffects(match));
            std::printf("  %-14s %-17s %6.2f %8.2f %10.2f   %+.2f EV, %+.3f, x%.2f, sat x%.2f, %.0f K%s, a* left %+.1f\n",
                        pictures[p].name, casts[c].name, test::meanLabDifference(copy, original),
                        test::meanLabDifference(matched, original),
                        test::meanLabDifference(test::meanDeviationTransfer(copy, original), original), match.exposure,
                        match.brightness, match.contrast, match.saturation, match.temperature,
                        outcome.isCloser ? "" : " (none applied)", outcome.tintLeft);
        }
    }
    compareColorFamilies(familySeed());
}

// Looks laid by adjustment layers over the clip (and its reference) and by effects of the clip's
// own that the match must write around (keyframed, switched off before one that is on, doubled),
// from the run's seed: the clip as drawn under its layers, matched and drawn again with its
// effects written as the edit writes them, against the reference as drawn, beside the plain
// transfer of the drawn picture. Looks beyond the clip's own five settings (the colour taken out,
// a tint, more than three stops down) must end no farther and be told in words.
void compareLayeredLooks(std::mt19937& random) {
    using K = test::LayeredLook::Kind;
    std::printf("Colour match under adjustment layers and the clip's own keyframed, switched-off or doubled "
                "effects:\n");
    std::printf("  %-10s %-9s %-58s %6s %8s %10s  %s\n", "look", "picture", "layers and effects", "shown",
                "Cutova", "transfer", "left, in words");
    const K kinds[] = {K::oneEffect,    K::severalEffects, K::twoLayers,  K::bothUnderLayers,
                       K::keyframedOwn, K::offBeforeOn,    K::beyondReach};
    constexpr int rounds = 2;
    int reachable = 0, withinTransfer = 0, farther = 0, beyond = 0, told = 0;
    double sumShown = 0, sumCutova = 0, sumTransfer = 0;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round)
        for (const K kind : kinds) {
            const auto picture = test::CastPicture(int(times.size()) % 4);
            const QImage source = test::castPicture(picture, random);
            const test::LayeredLook look = test::randomLayeredLook(random, kind);
            QElapsedTimer clock;
            clock.start();
            const test::LayeredMatch m = test::matchUnderLook(source, look);
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
            std::string left;
            const auto& o = m.outcome;
            if (o.lookLeavesDifference()) {
                const std::pair<double, const char*> parts[] = {
                    {o.lightnessLeft, o.lightnessLeft < 0 ? "darker" : "lighter"},
                    {o.chromaLeft, o.chromaLeft < 0 ? "paler" : "more colorful"},
                    {o.contrastLeft, o.contrastLeft < 0 ? "flatter" : "more contrasty"},
                    {o.warmthLeft, o.warmthLeft < 0 ? "cooler" : "warmer"},
                    {o.tintShiftLeft, o.tintShiftLeft < 0 ? "greener" : "more magenta"}};
                for (const auto& [value, word] : parts)
                    if (std::abs(value) >= ColorMatchService::noticeableTint)
                        left += (left.empty() ? "" : ", ") + std::string(word);
            }
            if (!o.isCloser) left = "none applied" + (left.empty() ? std::string() : "; " + left);
            farther += m.after > m.before + 0.01;
            if (look.reachable) {
                ++reachable;
                withinTransfer += m.after <= m.transfer + 0.3;
                sumShown += m.before, sumCutova += m.after, sumTransfer += m.transfer;
            } else {
                ++beyond;
                told += o.lookLeavesDifference();
            }
            std::printf("  %-10s %-9s %-58.58s %6.2f %8.2f %10.2f  %s\n", test::layeredLookName(kind),
                        test::castPictureName(picture), look.description.c_str(), m.before, m.after,
                        m.transfer, left.empty() ? "-" : left.c_str());
        }
    std::sort(times.begin(), times.end());
    std::printf(
        "  within reach, mean: shown %.2f, Cutova %.2f, transfer %.2f; within the transfer + 0.3 %d/%d; "
        "farther than shown %d/%zu; beyond reach told in words %d/%d; median %.0f ms\n",
        sumShown / std::max(reachable, 1), sumCutova / std::max(reachable, 1),
        sumTransfer / std::max(reachable, 1), withinTransfer, reachable, farther, times.size(), told, beyond,
        times[times.size() / 2]);
}

// Families of casts made afresh from a seed on generated pictures (gradients, smooth noise, flat
// shapes, a photo-like scene): casts drawn by the editor's own five match effects at random
// settings, split tones and green or magenta tints. Each match is judged as the user sees it, the
// clip drawn with its settings against the original, beside the plain transfer; the tint the note
// names is checked against the a* the drawn picture keeps.
void compareColorFamilies(unsigned seed) {
    std::mt19937 random(seed);
    std::printf("Colour match families, seed %u (run again with --seed %u):\n", seed, seed);
    std::printf("  %-12s %-9s %-44s %6s %8s %10s %7s %8s %8s %6s\n", "family", "picture", "cast", "cast",
                "Cutova", "transfer", "a* cast", "a* left", "note", "ms");
    constexpr int casesPerFamily = 12;
    const char* families[] = {"five effects", "split tone", "tint"};
    for (int family = 0; family < 3; ++family) {
        int farther = 0, withinTransfer = 0, untrueNotes = 0, tintsNamed = 0;
        double sumCutova = 0, sumTransfer = 0, sumCast = 0;
        std::vector<double> times;
        for (int i = 0; i < casesPerFamily; ++i) {
            const auto kind = test::CastPicture(i % 4);
            const QImage original = test::castPicture(kind, random);
            QImage copy;
            char description[96];
            if (family == 0) {
                const auto cast = test::randomFiveEffectCast(random);
                copy = test::withFiveEffectCast(original, cast);
                std::snprintf(description, sizeof description, "%+.2f EV, %+.3f, x%.2f, sat x%.2f, %.0f K",
                              cast.exposure, cast.brightness, cast.contrast, cast.saturation,
                              cast.temperature);
            } else if (family == 1) {
                const auto tone = test::randomSplitTone(random);
                copy = test::withSplitTone(original, tone);
                std::snprintf(description, sizeof description,
                              "shadows %+.2f %+.2f %+.2f, highs %+.2f %+.2f %+.2f", tone.shadows[0],
                              tone.shadows[1], tone.shadows[2], tone.highlights[0], tone.highlights[1],
                              tone.highlights[2]);
            } else {
                const auto tint = test::randomTint(random);
                copy = test::withTint(original, tint);
                std::snprintf(description, sizeof description, "%s %.2f, gain x%.2f",
                              tint.amount > 0 ? "green" : "magenta", std::abs(tint.amount), tint.gain);
            }
            QElapsedTimer clock;
            clock.start();
            const auto outcome = ColorMatchService::match(original, copy);
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
            const QImage matched = test::drawnWithEffects(copy, colorMatchEffects(outcome.settings));
            const double before = test::meanLabDifference(copy, original);
            const double after = test::meanLabDifference(matched, original);
            const double transfer =
                test::meanLabDifference(test::meanDeviationTransfer(copy, original), original);
            const double referenceA = test::meanA(original);
            const double tintBefore = test::meanA(copy) - referenceA,
                         tintAfter = test::meanA(matched) - referenceA;
            const bool named = std::abs(outcome.tintLeft) >= ColorMatchService::noticeableTint;
            // A named tint must be there, on its side, and not one the match made larger; a tint
            // clearly there must be named.
            const bool untrue =
                named ? (std::abs(tintAfter) < ColorMatchService::noticeableTint - 0.5 ||
                         tintAfter * outcome.tintLeft < 0 || std::abs(tintAfter) > std::abs(tintBefore) + 0.5)
                      : std::abs(tintAfter) >= ColorMatchService::noticeableTint + 0.5;
            farther += after > before + 0.01;
            withinTransfer += after <= transfer + 0.3;
            untrueNotes += untrue;
            tintsNamed += named;
            sumCutova += after, sumTransfer += transfer, sumCast += before;
            const char* note = !outcome.isCloser ? "none"
                               : named           ? (outcome.tintLeft < 0 ? "green" : "magenta")
                                                 : "-";
            std::printf("  %-12s %-9s %-44s %6.2f %8.2f %10.2f %+7.1f %+8.1f %8s %6.0f%s\n", families[family],
                        test::castPictureName(kind), description, before, after, transfer, tintBefore,
                        tintAfter, note, times.back(), untrue ? "  untrue note" : "");
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "  %-12s mean: cast %.2f, Cutova %.2f, transfer %.2f; farther than the cast %d/%d; within the "
            "transfer + 0.3 %d/%d; tint named %d, untrue notes %d; median %.0f ms\n",
            families[family], sumCast / casesPerFamily, sumCutova / casesPerFamily,
            sumTransfer / casesPerFamily, farther, casesPerFamily, withinTransfer, casesPerFamily, tintsNamed,
            untrueNotes, times[times.size() / 2]);
    }
    compareLayeredLooks(random);
    // A 1080p frame of each clip (the inspector grabs at most 480 × 270; this is the most the
    // match could be handed).
    const QImage scene = test::castPicture(test::CastPicture::scene, random, 1920, 1080);
    const QImage cast = test::withFiveEffectCast(scene, test::randomFiveEffectCast(random));
    QElapsedTimer clock;
    clock.start();
    ColorMatchService::match(scene, cast);
    std::printf("  one match of two 1920x1080 frames: %.0f ms\n", double(clock.nsecsElapsed()) / 1e6);
    // What the inspector's Match does with two 1080p H.264 clips: both frames grabbed, then the
    // match.
    const QString plain =
        bench::cachedBenchMedia(QStringLiteral("colormatch-1080p.mp4"),
                                {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2", "-pix_fmt", "yuv420p",
                                 "-c:v", "libx264", "-preset", "fast"});
    const QString graded =
        bench::cachedBenchMedia(QStringLiteral("colormatch-1080p-graded.mp4"),
                                {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2", "-vf",
                                 "eq=saturation=0.7:gamma=1.2,colortemperature=5000", "-pix_fmt", "yuv420p",
                                 "-c:v", "libx264", "-preset", "fast"});
    if (plain.isEmpty() || graded.isEmpty()) return;
    clock.restart();
    auto reference = ColorMatchService::extractFrame(QUrl::fromLocalFile(plain), 1.0);
    auto target = ColorMatchService::extractFrame(QUrl::fromLocalFile(graded), 1.0);
    while (!reference.isFinished() || !target.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!reference.result() || !target.result()) return;
    const double grabbed = double(clock.nsecsElapsed()) / 1e6;
    const auto outcome = ColorMatchService::match(reference.result().value(), target.result().value());
    std::printf("  Match on two 1080p H.264 clips: frames %.0f ms, whole %.0f ms (%.2f -> %.2f)\n", grabbed,
                double(clock.nsecsElapsed()) / 1e6, outcome.differenceBefore, outcome.differenceAfter);
}

void compareReframeShapes(std::mt19937& random, const bench::ReframeRandom& uniform, const QString& folder);
void compareReframePhotos(std::mt19937& random, const QString& folder);

// Auto-Reframe of wide clips onto a 9:16 frame, on families of subject paths made afresh from a
// printed seed (see bench::addReframeWalks, bench::addReframeCrossings and bench::addReframeScenes: faces that
// come together, faces over moving pictures and in a panorama pan, hard cuts; bench::addReframeColourScenes: squares
// of a colour of their own on faded photographs, still, moving and across cuts). A frame holds the subject when the
// whole box is inside it, and only frames where the subject is wholly in the picture count.
// Beside it, the plain centre crop (ffmpeg's crop=ih*9/16:ih) of the same frames. Then every
// pair of five shapes, and photographs without a face.
void compareReframe() {
    const unsigned seed = familySeed();
    std::mt19937 random(seed);
    const bench::ReframeRandom uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    std::printf("Auto-Reframe onto 9:16, seed %u (--seed %u repeats it): frames holding the whole subject\n", seed,
                seed);
    std::printf("  %-34s %8s %12s %7s\n", "path", "Cutova", "centre crop", "frames");
    QTemporaryDir folder;
    if (qEnvironmentVariableIsSet("CUTOVA_BENCH_KEEP")) {
        folder.setAutoRemove(false);
        std::printf("  (clips kept in %s)\n", qPrintable(folder.path()));
    }
    auto detector = makeOpenCVSubjectDetector();
    std::vector<bench::ReframeCase> cases;
    for (int n = 0; n < 2; ++n) {
        bench::addReframeWalks(cases, random, uniform);
        bench::addReframeCrossings(cases, random, uniform);
        bench::addReframeScenes(cases, random, uniform);
        bench::addReframeColourScenes(cases, random, uniform);
    }
    int index = 0;
    for (const bench::ReframeCase& c : cases) {
        const QString clip = folder.filePath(QStringLiteral("reframe-%1.mp4").arg(index++));
        if (!bench::makeReframeClip(c, clip, random, uniform)) {
            std::printf("  %-34s could not be made\n", qPrintable(c.name));
            continue;
        }
        const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
        if (!keypoints) {
            std::printf("  %-34s failed\n", qPrintable(c.name));
            continue;
        }
        const double source = double(c.width) / c.height;
        const ReframeResult result = AutoReframeService::makeReframeResult(keypoints.value(), source, 9.0 / 16.0);
        bench::printReframeRow(c.name, bench::scoreReframe(c, result, source, 9.0 / 16.0));
        if (c.face || c.otherFace) {
            const auto withFace = std::count_if(keypoints.value().begin(), keypoints.value().end(),
                                                [](const SubjectKeypoint& k) { return k.confidence >= 0.5; });
            std::printf("   faces in %d of %d samples", int(withFace), int(keypoints.value().size()));
        }
        std::printf("\n");
    }
    compareReframeShapes(random, uniform, folder.path());
    compareReframePhotos(random, folder.path());
}

// Every pair of five shapes (9:16, 1:1, 4:3, 16:9, 2.35:1), each way: a box that stands at the
// middle of the clip's top edge, then glides to the right edge, the bottom and the left, standing
// at each, its size, margin and timing drawn from the run's seed. One analysis per clip shape,
// reframed onto each other shape, beside the centre crop.
void compareReframeShapes(std::mt19937& random, const bench::ReframeRandom& uniform, const QString& folder) {
    const struct {
        const char* name;
        double aspect;
        int width, height;
    } shapes[] = {{"9:16", 9.0 / 16, 360, 640}, {"1:1", 1, 480, 480}, {"4:3", 4.0 / 3, 640, 480},
                  {"16:9", 16.0 / 9, 640, 360}, {"2.35:1", 2.35, 846, 360}};
    std::printf("Auto-Reframe between shapes, a subject at each edge in turn: frames holding the whole subject\n");
    std::printf("  %-34s %8s %12s %7s\n", "clip onto canvas", "Cutova", "centre crop", "frames");
    auto detector = makeOpenCVSubjectDetector();
    for (const auto& from : shapes) {
        bench::ReframeCase c;
        c.width = from.width;
        c.height = from.height;
        const double shorter = std::min(c.width, c.height);
        c.boxWidth = c.boxHeight = std::round(uniform(0.12, 0.18) * shorter);
        const double margin = std::round(uniform(0.02, 0.05) * shorter) + c.boxWidth / 2;
        const double stand = uniform(1.0, 1.5), glide = uniform(1.4, 2.0);
        const double cx = c.width / 2.0, cy = c.height / 2.0;
        const double places[][2] = {{cx, margin}, {c.width - margin, cy}, {cx, c.height - margin}, {margin, cy}};
        double t = 0;
        for (const auto& place : places) {
            c.track.points.push_back({t, place[0], place[1]});
            c.track.points.push_back({t + stand, place[0], place[1]});
            t += stand + glide;
        }
        c.seconds = t - glide;
        const QString clip = folder + QStringLiteral("/edges-%1.mp4").arg(from.width);
        const auto keypoints = bench::makeReframeClip(c, clip, random, uniform)
                                   ? AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector)
                                   : Result<AutoReframeService::Keypoints>(Failure(Error{}));
        for (const auto& to : shapes) {
            if (&to == &from) continue;
            const QString name = QStringLiteral("%1 onto %2").arg(QString::fromLatin1(from.name), QString::fromLatin1(to.name));
            if (!keypoints) {
                std::printf("  %-34s failed\n", qPrintable(name));
                continue;
            }
            const ReframeResult result = AutoReframeService::makeReframeResult(keypoints.value(), from.aspect, to.aspect);
            bench::printReframeRow(name, bench::scoreReframe(c, result, from.aspect, to.aspect));
            std::printf("\n");
        }
    }
}

// Slow pans over photographs without a face (scikit-image's sample pictures, Debian's
// python3-skimage), chosen and panned by the run's seed, in colour or desaturated: the samples
// at which the face stage still reports a face.
void compareReframePhotos(std::mt19937& random, const QString& folder) {
    const char* const photos[] = {"brick.png", "chelsea.png", "clock_motion.png", "coffee.png", "coins.png",
                                  "grass.png", "gravel.png", "horse.png", "hubble_deep_field.jpg", "ihc.png",
                                  "moon.png", "motorcycle_left.png", "motorcycle_right.png", "page.png",
                                  "retina.jpg", "rocket.jpg", "text.png"};
    const QString source = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
    auto detector = makeOpenCVSubjectDetector();
    int samples = 0, withFace = 0, clips = 0;
    for (int n = 0; n < 8; ++n) {
        const QString photo = QString::fromLatin1(photos[random() % std::size(photos)]);
        const bool grey = random() % 2;
        const int dx = int(random() % 361) - 180, dy = int(random() % 241) - 120;
        const QString clip = folder + QStringLiteral("/photo-%1.mp4").arg(n);
        const QString graph =
            QStringLiteral("scale=2300:1400:force_original_aspect_ratio=increase,crop=2300:1400,"
                           "crop=1920:1080:x='190+%1*t/4':y='160+%2*t/4'%3,format=yuv420p")
                .arg(dx)
                .arg(dy)
                .arg(grey ? QStringLiteral(",hue=s=0") : QString());
        if (QProcess::execute(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-loop", "1", "-framerate", "30",
                                                         "-t", "4", "-i", source + photo, "-vf", graph, "-c:v",
                                                         "libx264", "-crf", "20", clip}) != 0)
            continue;
        const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
        if (!keypoints) continue;
        ++clips;
        int faces = 0;
        // The face stage answers 0.5 (one face) or 1.0 (several); 0.6 is the people stage's.
        for (const SubjectKeypoint& k : keypoints.value())
            faces += k.confidence == 0.5 || k.confidence == 1.0;
        std::printf("  %-24s %-6s faces at %d of %zu samples\n", qPrintable(photo), grey ? "grey" : "colour",
                    faces, keypoints.value().size());
        samples += int(keypoints.value().size());
        withFace += faces;
    }
    std::printf("Faces reported on pans over photographs without a face: %d of %d samples of %d clips (%.1f %% without)\n",
                withFace, samples, clips, 100.0 * (samples - withFace) / std::max(samples, 1));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--stabilize") == 0) {
        const int mode = argc >= 4 ? std::atoi(argv[3]) : 0;
        const auto data = VideoStabilizationService::compute(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), mode, 0.5);
        if (!data) return 1;
        std::printf("%d corrections, crop %.3f\n", data.value().frameCount, data.value().cropFactor);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--beats") == 0) {
        const auto beats = computeBeats(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
        if (!beats) return 1;
        std::printf("%zu beats\n", beats.value().size());
        if (qEnvironmentVariableIsSet("CUTOVA_BENCH_VERBOSE"))
            for (const BeatMarker& b : beats.value())
                std::printf("   %.3f s\n", b.mediaTime);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--reframe") == 0) {
        auto detector = makeOpenCVSubjectDetector();
        const auto keypoints =
            AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), 0.5, *detector);
        if (!keypoints) return 1;
        std::printf("%zu keypoints\n", keypoints.value().size());
        if (qEnvironmentVariableIsSet("CUTOVA_BENCH_VERBOSE"))
            for (const SubjectKeypoint& k : keypoints.value())
                std::printf("  %6.3f s  focus %.3f, %.3f  confidence %.2f\n", k.mediaTime, k.focusX, k.focusY,
                            k.confidence);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--peers") == 0) {
        compareStabilization();
        compareBeats();
        compareColorMatch();
        bench::compareWhiteBalance(familySeed());
        compareReframe();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--beat-peers") == 0) {
        compareBeats();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--color") == 0) {
        compareColorMatch();
        bench::compareWhiteBalance(familySeed());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--reframe-share") == 0) {
        compareReframe();
        return 0;
    }
    const QString clip = bench::cachedBenchMedia(
        QStringLiteral("wobbly-pan-1080p30-10s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=s=2160x1320:r=30:d=10", "-vf",
         "crop=w=1920:h=1080:x='100+8*t+9*sin(t*11)':y='120+7*cos(t*13)',format=yuv420p", "-c:v", "libx264",
         "-preset", "fast", "-crf", "20", "-g", "60"});
    // A face walking over a grainy picture, as a camera records it: 1080p at 20 Mbit/s and 4K at
    // 45 Mbit/s, with a cut at 6.5 s onto the same picture mirrored.
    const QString astronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    auto grainyFaceClip = [&](int width, int height, const char* rate) {
        const QString graph =
            QStringLiteral(
                "[1]scale=%1:-1[f];[0][f]overlay=x='%2+%3*t':y=%4:shortest=1,split[a][b];"
                "[b]hflip[m];[a][m]overlay=enable='gte(t\\,6.5)',noise=alls=14:allf=t,format=yuv420p")
                .arg(width / 6)
                .arg(width / 10)
                .arg(width / 40)
                .arg(height / 4);
        return bench::cachedBenchMedia(QStringLiteral("grainy-face-%1p30-10s.mp4").arg(height),
                                       {"-f",
                                        "lavfi",
                                        "-i",
                                        QStringLiteral("testsrc2=s=%1x%2:r=30:d=10").arg(width).arg(height),
                                        "-loop",
                                        "1",
                                        "-i",
                                        astronaut,
                                        "-filter_complex",
                                        graph,
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "fast",
                                        "-b:v",
                                        rate,
                                        "-maxrate",
                                        rate,
                                        "-bufsize",
                                        rate,
                                        "-t",
                                        "10"});
    };
    const QString grainy1080 = grainyFaceClip(1920, 1080, "20M");
    const QString grainy4k = grainyFaceClip(3840, 2160, "45M");
    if (clip.isEmpty() || grainy1080.isEmpty() || grainy4k.isEmpty()) return 1;
    const double length = 10.0;
    const struct {
        const char* name;
        QStringList args;
    } runs[] = {
        {"1080p, stabilize (translation)", {"--stabilize", clip, "0"}},
        {"1080p, stabilize (full)", {"--stabilize", clip, "1"}},
        {"1080p, reframe", {"--reframe", clip}},
        {"1080p grainy face, reframe", {"--reframe", grainy1080}},
        {"4K grainy face, reframe", {"--reframe", grainy4k}},
    };
    for (const auto& run : runs) {
        const auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(), run.args);
        if (!cost) {
            std::fprintf(stderr, "%s failed\n", run.name);
            return 1;
        }
        std::printf("10 s, %-32s wall %5.2f s (%.2f x real time)  CPU %5.2f s  peak %4.0f MB\n", run.name,
                    cost->wall, cost->wall / length, cost->cpu, cost->peakMB);
    }
    compareStabilization();
    compareBeats();
    compareColorMatch();
    bench::compareWhiteBalance(familySeed());
    compareReframe();
    return 0;
}
