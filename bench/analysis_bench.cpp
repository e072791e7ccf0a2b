// Stabilisation analysis and automatic reframing of a 10 s 1080p30 clip: wall time, CPU time and
// peak memory of each, each run in a child process of its own, against the clip's own length (the
// aim is at most real time on two cores). The clip is a test pattern panned with a hand-held
// wobble, so the registration and the detectors have real work.
// Then what the analyses give beside a peer's answer on the same input, each tool's whole
// process against the other's: the shake left in a jittered clip after stabilising at the default
// strength and drawing it, against ffmpeg's deshake and vidstab; and the note onsets found in
// families of sounds generated from a seed (drum loops, chords, passages 12-30 dB apart; tones,
// vibrato, pads, noise, bowed strings, surf, murmur, organ, sweeps, speech), against aubio's
// onset detector (aubioonset, Debian's aubio-tools), with the cost of
// each on a minute of drums. A peer that is not installed is reported as such. Last, colour
// match: copies of five generated pictures given a cast by ffmpeg (a stop darker, paler, warmer,
// cooler, flatter or punchier in luma, graded, tinted) drawn with the settings the match finds,
// against the plain transfer of each L*a*b* channel's mean and deviation, as the mean CIE 1976
// difference from the original; then families made afresh from a printed seed (gradients,
// noise, shapes and a photo-like scene given casts of the editor's own five match effects at
// random settings, split tones and green or magenta tints) the same way, with the tint each note
// names checked against the drawn picture; and the share of 9:16 frames of reframed wide clips
// that hold their whole subject, on families of paths made afresh from a printed seed, beside the
// plain centre crop.
// With the colour match: the temperature effect against the curve projects were saved with before
// it was made a power of the temperature, as the difference of pictures drawn at each.
// Run: taskset -c 0,1 bench_analysis_bench
//      bench_analysis_bench --peers [--seed N]                            only the comparisons
//      bench_analysis_bench --beat-peers [--seed N]                       only the beats comparison
//      bench_analysis_bench --color [--seed N]                            only the colour match
//      bench_analysis_bench --reframe-share [--seed N]                    only the reframe's framing
//      (--seed N repeats the families of an earlier run)
//      bench_analysis_bench --stabilize FILE [MODE] | --reframe FILE | --beats FILE   one analysis (the child)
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
#include "support/SyntheticFace.h"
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
// passages of notes 12 to 30 dB apart, where the kicks, snares, chord attacks and notes are to be
// found within 50 ms (recall); and sounds with no onset after their start (tones, vibrato, pads,
// noise, bowed strings, surf, murmur, organ, sweeps, speech, speech over chords), where every
// other onset is false (per 10 s). Beside aubio's onset detector on the same files; then the cost
// of one minute of a loop, each tool's whole process against the other's, runs alternated.
void compareBeats() {
    const QString aubio = QStandardPaths::findExecutable(QStringLiteral("aubioonset"));
    const uint32_t seed = familySeed();
    constexpr int perFamily = 6;
    QTemporaryDir folder;
    std::printf("Beats: onsets in generated sounds, seed %u (--seed %u repeats them), %d sounds of 2-30 s each:\n",
                seed, seed, perFamily);
    std::printf("  %-20s %6s %5s   %-22s %-22s\n", "family", "s", "hits", "Cutova recall  false/10s",
                aubio.isEmpty() ? "aubioonset not installed" : "aubio recall  false/10s");
    std::mt19937 lengths(seed);
    for (const auto family : {test::OnsetFamily::loop, test::OnsetFamily::humanisedLoop, test::OnsetFamily::chords,
                              test::OnsetFamily::dynamics, test::OnsetFamily::tone, test::OnsetFamily::vibrato,
                              test::OnsetFamily::pad, test::OnsetFamily::noise, test::OnsetFamily::bowed,
                              test::OnsetFamily::waves, test::OnsetFamily::murmur, test::OnsetFamily::organ,
                              test::OnsetFamily::sweep, test::OnsetFamily::speech,
                              test::OnsetFamily::speechOverChords}) {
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
                            .arg(score.falseOnsets);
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
    }
    if (aubio.isEmpty()) return;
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

// A path of a subject's centre (pixels) through its turning points, straight between them.
struct ReframeTrack {
    std::vector<std::array<double, 3>> points; // t, x, y
    double at(double t, int axis) const {
        if (t <= points.front()[0]) return points.front()[axis];
        for (size_t i = 1; i < points.size(); ++i)
            if (t <= points[i][0]) {
                const auto &a = points[i - 1], &b = points[i];
                return a[axis] + (b[axis] - a[axis]) * (t - a[0]) / std::max(b[0] - a[0], 1e-9);
            }
        return points.back()[axis];
    }
    // The same path as an ffmpeg expression of t.
    QString expression(int axis) const {
        QString e = QString::number(points.back()[axis], 'f', 3);
        for (size_t i = points.size() - 1; i >= 1; --i) {
            const auto &a = points[i - 1], &b = points[i];
            const double slope = (b[axis] - a[axis]) / std::max(b[0] - a[0], 1e-9);
            e = QStringLiteral("if(lt(t\\,%1)\\,%2+%3*(t-%4)\\,%5)")
                    .arg(b[0], 0, 'f', 4)
                    .arg(a[axis], 0, 'f', 3)
                    .arg(slope, 0, 'f', 4)
                    .arg(a[0], 0, 'f', 4)
                    .arg(e);
        }
        return e;
    }
};


// Auto-Reframe of wide clips onto a 9:16 frame, on families of subject paths made afresh from a
// printed seed: an orange box on dark blue-grey (the saliency stage) that walks to a few per cent
// from the edge, stands and crosses; zig-zags with a period of 2 to 3 s; leaves the picture and
// comes back; crosses at its own speed; stands beside a second, alike box too far away to share
// the frame; and a drawn face of 80 to 120 px walking over a busy 1080p picture (the face
// stage). The box's place in each 30 fps frame follows from the keyframes the reframe writes,
// evaluated as the renderer evaluates them; a frame holds the subject when the whole box is
// inside it, and only frames where the subject is wholly in the picture count. Beside it, the
// plain centre crop (ffmpeg's crop=ih*9/16:ih) of the same frames.
void compareReframe() {
    const unsigned seed = familySeed();
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    std::printf("Auto-Reframe onto 9:16, seed %u (--seed %u repeats it): frames holding the whole subject\n", seed,
                seed);
    std::printf("  %-34s %8s %12s %7s\n", "path", "Cutova", "centre crop", "frames");
    QTemporaryDir folder;
    auto detector = makeOpenCVSubjectDetector();
    struct Case {
        QString name;
        int width = 640, height = 360;
        double seconds = 8;
        double boxWidth = 56, boxHeight = 56;
        ReframeTrack track;
        std::optional<ReframeTrack> other; // a second, smaller box
        double otherSide = 40;
        bool face = false;
    };
    std::vector<Case> cases;
    for (int n = 0; n < 2; ++n) {
        {
            Case c;
            const double side = uniform(40, 64), margin = uniform(0.02, 0.05) * 640;
            const bool left = random() % 2;
            const double edge = left ? margin + side / 2 : 640 - margin - side / 2;
            const double y = uniform(100, 260), walk = uniform(1.5, 4), stand = uniform(2, 4), cross = uniform(2, 5);
            c.name = QStringLiteral("to %1 % of the edge, stand, cross").arg(margin / 6.4, 0, 'f', 1);
            c.boxWidth = c.boxHeight = side;
            c.track.points = {{0, uniform(250, 390), y}, {walk, edge, y}, {walk + stand, edge, y},
                              {walk + stand + cross, 640 - edge, y}};
            c.seconds = walk + stand + cross + 1;
            cases.push_back(c);
        }
        {
            Case c;
            const double side = uniform(40, 64), period = uniform(2.0, 3.0);
            const double low = uniform(side / 2 + 10, 220), high = uniform(420, 630 - side / 2);
            const double y = uniform(100, 260);
            c.name = QStringLiteral("zig-zag, period %1 s").arg(period, 0, 'f', 2);
            c.boxWidth = c.boxHeight = side;
            c.seconds = 8;
            double t = -uniform(0, period);
            bool up = random() % 2;
            while (t < c.seconds + period) {
                c.track.points.push_back({t, up ? low : high, y});
                t += period / 2;
                up = !up;
            }
            cases.push_back(c);
        }
        {
            Case c;
            const double side = uniform(40, 64), y = uniform(100, 260);
            const bool left = random() % 2, backLeft = random() % 2;
            const double out = left ? -side : 640 + side, back = backLeft ? -side : 640 + side;
            const double t1 = uniform(1.5, 3), t2 = t1 + uniform(0.5, 1.5), t3 = t2 + uniform(1, 2.5);
            const double rest = uniform(150, 490);
            c.name = QStringLiteral("leave %1, return %2").arg(left ? "left" : "right", backLeft ? "left" : "right");
            c.boxWidth = c.boxHeight = side;
            c.track.points = {{0, uniform(200, 440), y}, {t1, out, y}, {t2, out, y}, {t2 + 0.001, back, y}, {t3, rest, y}};
            c.seconds = t3 + 1.5;
            cases.push_back(c);
        }
        {
            Case c;
            const double side = uniform(40, 64), seconds = uniform(1.5, 7);
            const bool right = random() % 2;
            const double from = uniform(side / 2 + 2, 120), to = 640 - uniform(side / 2 + 2, 120);
            c.name = QStringLiteral("cross in %1 s").arg(seconds, 0, 'f', 1);
            c.boxWidth = c.boxHeight = side;
            c.track.points = {{0, right ? from : to, uniform(100, 260)}, {seconds, right ? to : from, uniform(100, 260)}};
            c.seconds = seconds + 1;
            cases.push_back(c);
        }
        {
            Case c;
            c.name = QStringLiteral("two boxes, one fits at a time");
            c.boxWidth = c.boxHeight = uniform(48, 64);
            c.otherSide = c.boxWidth * uniform(0.85, 1.0);
            const double x = uniform(80, 160), y = uniform(120, 240);
            c.track.points = {{0, x, y}, {6, x + uniform(-40, 40), y + uniform(-40, 40)}};
            ReframeTrack other;
            const double ox = uniform(450, 600);
            other.points = {{0, ox, uniform(100, 260)}};
            c.other = other;
            c.seconds = 6;
            cases.push_back(c);
        }
        {
            Case c;
            c.face = true;
            c.width = 1920;
            c.height = 1080;
            c.boxWidth = std::round(uniform(80, 120));
            c.boxHeight = std::round(c.boxWidth * 1.3);
            const double y = uniform(200, 880), seconds = uniform(3, 6);
            const double from = uniform(c.boxWidth, 600), to = uniform(1320, 1920 - c.boxWidth);
            c.name = QStringLiteral("%1 px face on a busy picture").arg(int(c.boxWidth));
            c.track.points = {{0, from, y}, {seconds, to, y}, {seconds + 1.5, to, y}};
            c.seconds = seconds + 2;
            cases.push_back(c);
        }
    }
    const char* const busy[] = {"cellauto=s=1920x1080:rule=110:random_fill_ratio=0.5:r=30",
                                "mandelbrot=s=1920x1080:r=30", "testsrc2=s=1920x1080:r=30",
                                "life=s=960x540:mold=10:r=30:ratio=0.3,scale=1920:1080"};
    int index = 0;
    for (const Case& c : cases) {
        const QString clip = folder.filePath(QStringLiteral("reframe-%1.mp4").arg(index++));
        QStringList args{"-nostdin", "-v", "error", "-y"};
        if (c.face) {
            const QString face = folder.filePath(QStringLiteral("face-%1.png").arg(index));
            test::syntheticFace(int(c.boxWidth), uniform(0.25, 0.6)).save(face);
            args << "-f" << "lavfi" << "-t" << QString::number(c.seconds) << "-i"
                 << QString::fromLatin1(busy[random() % std::size(busy)]) << "-loop" << "1" << "-i" << face << "-filter_complex"
                 << QStringLiteral("[0]format=yuv420p[b];[b][1]overlay=x=%1-%2:y=%3-%4:shortest=1,format=yuv420p")
                        .arg(c.track.expression(1))
                        .arg(c.boxWidth / 2)
                        .arg(c.track.expression(2))
                        .arg(c.boxHeight / 2);
        } else {
            const QString box = QStringLiteral("color=c=0xff8000:s=%1x%1:r=30:d=%2");
            args << "-f" << "lavfi" << "-i" << QStringLiteral("color=c=0x182430:s=640x360:r=30:d=%1").arg(c.seconds)
                 << "-f" << "lavfi" << "-i" << box.arg(int(c.boxWidth)).arg(c.seconds);
            QString graph = QStringLiteral("[0][1]overlay=x=%1-%2:y=%3-%2:shortest=1")
                                .arg(c.track.expression(1))
                                .arg(int(c.boxWidth) / 2)
                                .arg(c.track.expression(2));
            if (c.other) {
                args << "-f" << "lavfi" << "-i" << box.arg(int(c.otherSide)).arg(c.seconds);
                graph += QStringLiteral("[m];[m][2]overlay=x=%1-%2:y=%3-%2:shortest=1")
                             .arg(c.other->expression(1))
                             .arg(int(c.otherSide) / 2)
                             .arg(c.other->expression(2));
            }
            args << "-filter_complex" << graph + QStringLiteral(",format=yuv420p");
        }
        args << "-c:v" << "libx264" << "-crf" << "16" << "-g" << "30" << clip;
        if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0) {
            std::printf("  %-34s could not be made\n", qPrintable(c.name));
            continue;
        }
        const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
        if (!keypoints) {
            std::printf("  %-34s failed\n", qPrintable(c.name));
            continue;
        }
        const ReframeResult result =
            AutoReframeService::makeReframeResult(keypoints.value(), double(c.width) / c.height, 9.0 / 16.0);
        const int frames = int(c.seconds * 30);
        int counted = 0, held = 0, centred = 0;
        // A box of `side` px at `x` px is inside the frame moved by `offset`.
        auto inside = [&](double x, double side, double offset) {
            const double centre = result.fillScale * (x / c.width - 0.5) + offset;
            return std::abs(centre) + result.fillScale * side / 2 / c.width <= 0.5;
        };
        auto inPicture = [&](double x, double side) { return x - side / 2 >= 0 && x + side / 2 <= c.width; };
        for (int i = 0; i < frames; ++i) {
            const double t = i / 30.0;
            const double offset = EffectFilterMapper::keyframedValue(result.positionKeyframes, t);
            const double x = std::round(c.track.at(t, 1) - c.boxWidth / 2) + c.boxWidth / 2;
            const double ox = c.other ? std::round(c.other->at(t, 1) - c.otherSide / 2) + c.otherSide / 2 : 0;
            const bool subject = inPicture(x, c.boxWidth), second = c.other && inPicture(ox, c.otherSide);
            if (!subject && !second) continue;
            ++counted;
            if ((subject && inside(x, c.boxWidth, offset)) || (second && inside(ox, c.otherSide, offset))) ++held;
            if ((subject && inside(x, c.boxWidth, 0)) || (second && inside(ox, c.otherSide, 0))) ++centred;
        }
        std::printf("  %-34s %7.1f %% %10.1f %% %7d", qPrintable(c.name), 100.0 * held / std::max(counted, 1),
                    100.0 * centred / std::max(counted, 1), counted);
        if (c.face) {
            const auto withFace = std::count_if(keypoints.value().begin(), keypoints.value().end(),
                                                [](const SubjectKeypoint& k) { return k.confidence >= 0.5; });
            std::printf("   faces in %d of %d samples", int(withFace), int(keypoints.value().size()));
        }
        std::printf("\n");
    }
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
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--reframe") == 0) {
        auto detector = makeOpenCVSubjectDetector();
        const auto keypoints =
            AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), 0.5, *detector);
        if (!keypoints) return 1;
        std::printf("%zu keypoints\n", keypoints.value().size());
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
    if (clip.isEmpty()) return 1;
    const double length = 10.0;
    const struct {
        const char* name;
        QStringList args;
    } runs[] = {
        {"stabilize (translation)", {"--stabilize", clip, "0"}},
        {"stabilize (full)", {"--stabilize", clip, "1"}},
        {"reframe", {"--reframe", clip}},
    };
    for (const auto& run : runs) {
        const auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(), run.args);
        if (!cost) {
            std::fprintf(stderr, "%s failed\n", run.name);
            return 1;
        }
        std::printf("10 s 1080p30, %-24s wall %5.2f s (%.2f x real time)  CPU %5.2f s  peak %4.0f MB\n", run.name,
                    cost->wall, cost->wall / length, cost->cpu, cost->peakMB);
    }
    compareStabilization();
    compareBeats();
    compareColorMatch();
    bench::compareWhiteBalance(familySeed());
    compareReframe();
    return 0;
}
