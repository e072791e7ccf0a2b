// Timelines whose layout is easy to get wrong, exported as a user would and decoded back with
// ffmpeg: a dissolve track whose every clip must be heard, a clip shorter than the transitions
// either side of it, speed ramps followed by a clip, a clip slowed past its neighbour, and noise
// reduction on clips starting at different times and played after seeks, and a title running past
// the last clip. Small pictures keep them quick; the faults are in the timing, not in the pixels.
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"

#include "CompositionTestSupport.h"

#include "media/AudioMixRenderer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace cutova {
namespace {

using test::clipOf;

constexpr int kWidth = 320, kHeight = 180;
constexpr double kRate = 30;
constexpr int kSampleRate = 44100;

// `seconds` of one flat colour at 320×180, 30 fps, with a stereo sine of `hz` (amplitude 1/8).
QString flatToneClip(const QString& folder, const QString& colour, int hz, double seconds) {
    const QString path = folder + QStringLiteral("/%1-%2-%3.mp4").arg(colour).arg(hz).arg(seconds);
    if (QFile::exists(path)) return path;
    const int code =
        test::runTool(QStringLiteral("ffmpeg"),
                      {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("color=c=%1:s=320x180:r=30:d=%2").arg(colour).arg(seconds),
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100").arg(hz).arg(seconds),
                       "-ac",
                       "2",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-shortest",
                       path});
    return code == 0 ? path : QString();
}

Transition dissolve(double duration) {
    return Transition(TransitionType::crossDissolve, duration);
}

// The exported file's mono sound, as float samples at 44.1 kHz.
std::vector<float> decodedSound(const QString& path, const QString& folder) {
    const QString raw = folder + QStringLiteral("/sound.f32");
    if (test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", path, "-ac", "1", "-ar",
                                                 QString::number(kSampleRate), "-f", "f32le", raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Luma frames of the exported picture from `fromSeconds` on, 320×180 bytes each.
std::vector<QByteArray> decodedFrames(const QString& path, const QString& folder, double fromSeconds = 0) {
    const QString raw = folder + QStringLiteral("/frames.y");
    if (test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-ss", QString::number(fromSeconds),
                                                 "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; at + kWidth * kHeight <= bytes.size(); at += kWidth * kHeight)
        frames.push_back(bytes.mid(at, kWidth * kHeight));
    return frames;
}

int videoFrameCount(const QString& path) {
    QString log;
    test::runTool(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                   "stream=nb_read_packets", "-of", "csv=p=0", path},
                  &log);
    return log.trimmed().toInt();
}

double meanLuma(const QByteArray& frame, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += uint8_t(frame[y * kWidth + x]);
    return sum / double((x1 - x0) * (y1 - y0));
}

// The eight code blocks of the index-coded movie's top half, as luma means.
std::array<double, 8> codeBlocks(const QByteArray& frame) {
    std::array<double, 8> blocks{};
    for (int bit = 0; bit < 8; ++bit)
        blocks[size_t(bit)] = meanLuma(frame, bit * 40 + 12, 30, bit * 40 + 28, 60);
    return blocks;
}

// RMS of samples [from, to) seconds.
double rms(const std::vector<float>& sound, double from, double to) {
    const auto a = size_t(from * kSampleRate), b = std::min(sound.size(), size_t(to * kSampleRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(sound[i]) * sound[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// Power of one frequency over samples [from, to) seconds (Goertzel), per sample.
double powerAt(const std::vector<float>& sound, double hz, double from, double to) {
    const auto a = size_t(from * kSampleRate), b = std::min(sound.size(), size_t(to * kSampleRate));
    const double w = 2 * std::numbers::pi * hz / kSampleRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i) {
        const double s0 = sound[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(b > a ? b - a : 1);
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

class TimelineExport : public ::testing::Test {
  protected:
    // Exports `timeline` at 320×180, 30 fps, H.264 with AAC; the file's path, or empty on failure.
    QString exported(const Timeline& timeline, const QString& name) {
        const QString path = out.filePath(name);
        bool finished = false, ok = false;
        exporter.exportProject(timeline,
                               ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264,
                                              kWidth, kHeight, kRate, 128000, true),
                               ProjectSettings{}, QUrl::fromLocalFile(path),
                               [&](bool success, std::optional<QUrl>) {
                                   finished = true;
                                   ok = success;
                               });
        EXPECT_TRUE(test::waitFor([&] { return finished; }));
        EXPECT_TRUE(ok) << exporter.error->value_or(QString()).toStdString();
        return ok ? path : QString();
    }

    QTemporaryDir media, out;
    CompositionService service;
    CompositionExportBuilder builder{service};
    ExportService exporter{builder};
};

TEST_F(TimelineExport, EveryClipOfADissolveTrackIsHeardAtItsLevel) {
    // Four 2 s clips with 0.5 s dissolves, each with its own tone: clips 1 and 3 share one sound
    // track, 2 and 4 the other, and every crossfade's ramps must end with its overlap.
    const std::vector<int> tones{440, 550, 660, 770};
    const char* colours[] = {"red", "green", "blue", "yellow"};
    Track track;
    for (size_t k = 0; k < tones.size(); ++k) {
        const QString file = flatToneClip(media.path(), QString::fromLatin1(colours[k]), tones[k], 3);
        ASSERT_FALSE(file.isEmpty());
        Clip clip = clipOf(test::fileReference(file, MediaType::video, 3), 2.0 * double(k), 2, 1, 0.5);
        if (k > 0) clip.inTransition = dissolve(0.5);
        track.clips.push_back(clip);
    }
    const QString path = exported(builders::timelineOf({track}), QStringLiteral("dissolves.mp4"));
    ASSERT_FALSE(path.isEmpty());
    const std::vector<float> sound = decodedSound(path, out.path());
    ASSERT_GT(sound.size(), size_t(7.5 * kSampleRate));

    // Each clip alone: from 0.1 s after the dissolve before it to 0.1 s before the one after it.
    const double reference = rms(sound, 0.1, 1.65);
    EXPECT_GT(reference, 0.05); // a sine of amplitude 1/8 has an RMS of 0.088
    for (size_t k = 0; k < tones.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "clip " << k + 1 << " (" << tones[k] << " Hz)");
        const double from = k == 0 ? 0.1 : 2.0 * double(k) + 0.35, to = 2.0 * double(k) + 1.65;
        EXPECT_NEAR(20 * std::log10(rms(sound, from, to) / reference), 0.0, 1.0);
        const double own = powerAt(sound, tones[k], from, to);
        for (size_t other = 0; other < tones.size(); ++other)
            if (other != k) { EXPECT_GT(own, 100 * powerAt(sound, tones[other], from, to)); }
    }
}

// What a frame of the index-coded movie shows: its frame number's code blocks in the top half
// (16 or 235 in luma) and mid grey below.
struct ExpectedFrame {
    int a = -1, b = -1;  // source frames; b only inside a dissolve
    double progress = 0; // how far the dissolve from a to b has run
};

TEST_F(TimelineExport, AClipShorterThanItsTwoTransitionsKeepsEveryFrameInPlace) {
    // Clip 1 (0–2 s), a 0.4 s clip 2, clip 3 (2.4–4 s) and, in the second case, clip 4 (4–4.6 s),
    // each from its own part of the index-coded movie, with 1 s dissolves into clips 2, 3 and 4.
    // The dissolves either side of clip 2 are cut to 0.2 s halves, so they meet on it.
    const MediaReference movie = test::movie();
    struct Placed {
        double start, length, mediaStart;
    };
    const std::vector<Placed> all{{0, 2, 1}, {2, 0.4, 3.5}, {2.4, 1.6, 5}, {4, 0.6, 7}};
    for (size_t count : {size_t(3), size_t(4)}) {
        SCOPED_TRACE(::testing::Message() << count << " clips");
        Track track;
        for (size_t k = 0; k < count; ++k) {
            Clip clip = clipOf(movie, all[k].start, all[k].length, 1, all[k].mediaStart);
            if (k > 0) clip.inTransition = dissolve(1);
            track.clips.push_back(clip);
        }
        // The dissolves as the clips allow them: [start, end) and the clips they join.
        struct Dissolve {
            double start, end;
            size_t from;
        };
        std::vector<Dissolve> dissolves{{1.8, 2.2, 0}, {2.2, 2.6, 1}};
        if (count == 4) dissolves.push_back({3.5, 4.5, 2});
        const double end = all[count - 1].start + all[count - 1].length;

        const QString path =
            exported(builders::timelineOf({track}), QStringLiteral("short-middle-%1.mp4").arg(count));
        ASSERT_FALSE(path.isEmpty());
        const auto frames = decodedFrames(path, out.path());
        EXPECT_EQ(videoFrameCount(path), int(std::lround(end * kRate)));
        ASSERT_EQ(frames.size(), size_t(std::lround(end * kRate)));

        const auto sourceFrame = [&](size_t k, double t) {
            return int(std::lround((all[k].mediaStart + t - all[k].start) * kRate));
        };
        for (size_t j = 0; j < frames.size(); ++j) {
            const double t = double(j) / kRate;
            ExpectedFrame expected;
            for (size_t k = 0; k < count; ++k)
                if (t >= all[k].start - 1e-9) expected.a = sourceFrame(k, t);
            for (const Dissolve& d : dissolves)
                if (t >= d.start - 1e-9 && t < d.end - 1e-9) {
                    expected = {sourceFrame(d.from, t), sourceFrame(d.from + 1, t),
                                (t - d.start) / (d.end - d.start)};
                }
            SCOPED_TRACE(::testing::Message() << "frame " << j << " (" << t << " s): source " << expected.a
                                              << " / " << expected.b << " at " << expected.progress);
            EXPECT_NEAR(meanLuma(frames[j], 100, 120, 220, 160), 128, 12); // the movie, not canvas
            const auto blocks = codeBlocks(frames[j]);
            for (int bit = 0; bit < 8; ++bit) {
                const double a = (expected.a >> bit) & 1;
                const double b = expected.b < 0 ? a : (expected.b >> bit) & 1;
                const double mix = a * (1 - expected.progress) + b * expected.progress;
                EXPECT_NEAR(blocks[size_t(bit)], 16 + 219 * mix, 30) << "block " << bit;
            }
        }
    }
}

TEST_F(TimelineExport, ASpeedRampEndsWhereTheNextClipStarts) {
    // 60 s of a white clip (with a 1000 Hz tone) ramped at one speed, then the index-coded movie
    // from its first frame (with its 440 Hz tone) at 60 s.
    const QString white = flatToneClip(media.path(), QStringLiteral("white"), 1000, 70);
    ASSERT_FALSE(white.isEmpty());
    for (double speed : {0.8, 1.1}) {
        SCOPED_TRACE(::testing::Message() << speed << "x");
        Clip ramp = clipOf(test::fileReference(white, MediaType::video, 70), 0, 60 * speed);
        ramp.speedKeyframes = {SpeedKeyframe(0, speed, EasingMode::linear)};
        ASSERT_DOUBLE_EQ(ramp.timelineEnd(), 60);
        const Clip next = clipOf(test::movie(), 60, 1);
        const QString path = exported(builders::timelineOf({builders::track({ramp, next})}),
                                      QStringLiteral("ramp-%1.mp4").arg(speed));
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(videoFrameCount(path), 61 * int(kRate));

        // From 59 s: 30 white frames (no stray frame, no canvas), then frames 0, 1, 2 … of the movie.
        const auto frames = decodedFrames(path, out.path(), 59);
        ASSERT_EQ(frames.size(), size_t(2 * kRate));
        for (size_t j = 0; j < frames.size(); ++j) {
            SCOPED_TRACE(::testing::Message() << "frame " << 1770 + j);
            if (j < size_t(kRate)) {
                EXPECT_GT(meanLuma(frames[j], 0, 0, kWidth, kHeight), 225);
                continue;
            }
            EXPECT_NEAR(meanLuma(frames[j], 100, 120, 220, 160), 128, 12);
            const auto blocks = codeBlocks(frames[j]);
            const int index = int(j) - int(kRate);
            for (int bit = 0; bit < 8; ++bit)
                EXPECT_NEAR(blocks[size_t(bit)], ((index >> bit) & 1) ? 235 : 16, 30) << "block " << bit;
        }

        // The ramp's sound ends at 60 s too: after it only the movie's tone.
        const std::vector<float> sound = decodedSound(path, out.path());
        ASSERT_GT(sound.size(), size_t(60.6 * kSampleRate));
        // (The ramp's tone is 1000 Hz with its pitch kept, 1000 × speed without.)
        const auto rampTone = [&](double from, double to) {
            return std::max(powerAt(sound, 1000, from, to), powerAt(sound, 1000 * speed, from, to));
        };
        EXPECT_GT(rampTone(59.4, 59.95), 100 * powerAt(sound, 440, 59.4, 59.95));
        EXPECT_GT(powerAt(sound, 440, 60.05, 60.6), 100 * rampTone(60.05, 60.6));
    }
}

TEST_F(TimelineExport, AClipSlowedPastItsNeighbourGivesWayToIt) {
    // Clip 1 holds 4 s of the movie at 0.5× (8 s long) from 0; clip 2 starts at 4 s with the
    // movie's frame 120: an 8 s export, clip 1's first 2 s of media, then clip 2 in order.
    const Clip slowed = clipOf(test::movie(), 0, 4, 0.5);
    const Clip next = clipOf(test::movie(), 4, 4, 1, 4);
    const QString path =
        exported(builders::timelineOf({builders::track({slowed, next})}), QStringLiteral("slowed.mp4"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(videoFrameCount(path), 8 * int(kRate));
    const auto frames = decodedFrames(path, out.path(), 3);
    ASSERT_EQ(frames.size(), size_t(5 * kRate));
    for (size_t j = 0; j < frames.size(); ++j) {
        const int frame = 90 + int(j);
        // Clip 1 at half speed shows media frame frame/2 (either neighbour where that falls between).
        const int lowest = frame < 120 ? frame / 2 : frame, highest = frame < 120 ? (frame + 1) / 2 : frame;
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        EXPECT_NEAR(meanLuma(frames[j], 100, 120, 220, 160), 128, 12);
        const auto blocks = codeBlocks(frames[j]);
        int index = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (blocks[size_t(bit)] > 125) index |= 1 << bit;
        EXPECT_GE(index, lowest);
        EXPECT_LE(index, highest);
    }
}

TEST_F(TimelineExport, ATitleRunningPastTheLastClipIsExportedToItsEnd) {
    // The movie's first 2 s, and a title from 1.5 s for 2 s: a 3.5 s file, its last 1.5 s the
    // title over the canvas.
    Timeline timeline = builders::timelineOf({builders::track({clipOf(test::movie(), 0, 2)})});
    timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {TextOverlay(QStringLiteral("Title"), 1.5, 2)})};
    ASSERT_DOUBLE_EQ(timeline.duration(), 3.5);
    const QString path = exported(timeline, QStringLiteral("title.mp4"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(videoFrameCount(path), int(3.5 * kRate));
}

// 5 s of white noise (amplitude 0.1) in 44.1 kHz stereo 16-bit WAV.
QString noiseWav(const QString& folder) {
    const QString path = folder + QStringLiteral("/noise.wav");
    if (QFile::exists(path)) return path;
    const int code = test::runTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    "anoisesrc=color=white:amplitude=0.1:duration=5:sample_rate=44100:seed=7",
                                    "-ac", "2", "-c:a", "pcm_s16le", path});
    return code == 0 ? path : QString();
}

TEST_F(TimelineExport, NoiseReductionCutsAsMuchWhereverItsClipStartsAndAfterSeeks) {
    // The noise from media 0.5 s for 3.5 s, with noise reduction, starting at 0, 1 or 3 s on an
    // audio track: the reduction learns from the clip's own sound wherever it starts.
    const QString noise = noiseWav(media.path());
    ASSERT_FALSE(noise.isEmpty());
    const std::vector<float> source = decodedSound(noise, out.path());
    const double sourceLevel = rms(source, 1.3, 3.9); // media 1.3 … 3.9 s
    ASSERT_GT(sourceLevel, 0.02);

    std::vector<double> cuts;
    for (double start : {0.0, 1.0, 3.0}) {
        SCOPED_TRACE(::testing::Message() << "clip at " << start << " s");
        Clip clip = clipOf(test::fileReference(noise, MediaType::audio, 5), start, 3.5, 1, 0.5);
        Effect reduction(EffectType::noiseReduction);
        // A moderate cut (at most 12 dB), so the encoder's own noise does not decide the level.
        reduction.parameters = {{QStringLiteral("strength"), 0.3}, {QStringLiteral("sensitivity"), 0.5}};
        clip.effects = {reduction};
        const Timeline timeline = builders::timelineOf({}, {test::audioTrack({clip})});
        const QString path = exported(timeline, QStringLiteral("noise-at-%1.mp4").arg(start));
        ASSERT_FALSE(path.isEmpty());
        const std::vector<float> sound = decodedSound(path, out.path());
        const double from = start + 0.8, to = start + 3.4; // past the learning, inside the clip
        const double exportedLevel = rms(sound, from, to);
        cuts.push_back(20 * std::log10(exportedLevel / sourceLevel));

        // The preview plays the clip's start, then seeks ahead and back within it: each stretch
        // after a seek is as loud as what the export's mix gives there (before the encoder, whose
        // noise filling adds about 2 dB to reduced noise).
        const auto rendered = [&](std::shared_ptr<const Composition> composition,
                                  std::shared_ptr<const AudioMix> mix) {
            auto renderer =
                std::make_shared<AudioMixRenderer>(std::move(composition), std::move(mix), kSampleRate);
            return [renderer](double at, double seconds) {
                renderer->seek(MediaTime::fromSeconds(at));
                std::vector<float> left(size_t(seconds * kSampleRate)), right(left.size());
                int done = 0;
                while (done < int(left.size())) {
                    const int n =
                        renderer->render(left.data() + done, right.data() + done, int(left.size()) - done);
                    if (n == 0) break;
                    done += n;
                }
                std::vector<float> mono(left.size());
                for (size_t i = 0; i < mono.size(); ++i)
                    mono[i] = 0.5f * (left[i] + right[i]);
                return mono;
            };
        };
        const ExportBuild exportBuild = service.buildExport(
            timeline, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, test::probed(timeline));
        const auto exportMix = rendered(exportBuild.composition, exportBuild.audioMix)(0, start + 3.5);
        const auto preview = service.buildPreview(timeline, std::nullopt, nullptr, test::probed(timeline),
                                                  service.rebuildGeneration);
        ASSERT_TRUE(preview.item && preview.item->audioMix());
        const auto play = rendered(preview.item->composition(), preview.item->audioMix());
        play(0, start + 1.2);
        for (double at : {start + 2.2, start + 0.9}) {
            SCOPED_TRACE(::testing::Message() << "after a seek to " << at << " s");
            const auto after = play(at, 1.0);
            EXPECT_NEAR(20 * std::log10(rms(after, 0.05, 1.0) / rms(exportMix, at + 0.05, at + 1.0)), 0.0,
                        0.5);
        }
    }
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_LT(cuts[0], -3.0); // it does cut
    EXPECT_NEAR(cuts[1], cuts[0], 1.0);
    EXPECT_NEAR(cuts[2], cuts[0], 1.0);
}

} // namespace
} // namespace cutova
