// A whole project exported through the export driver and the composition service's export build:
// every codec and file type the settings allow, checked with ffprobe, a dissolve whose middle
// frame mixes its clips, and refusals and a cancel that leave an existing destination as it was.
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"

#include "CompositionTestSupport.h"

#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

using test::clipOf;

// 3 s of one flat colour at 320×180, 30 fps, with a stereo tone.
QString flatClip(const QString& folder, const char* colour, int hz) {
    // The colour alone names the file, so within one folder a colour keeps the tone it was first
    // made with.
    const QString path = folder + QStringLiteral("/%1.mp4").arg(QString::fromLatin1(colour));
    if (QFile::exists(path)) return path;
    // Two generated inputs, picture and sound, go into one file. The sine source is mono, and "-ac
    // 2" spreads it over two channels.
    const int code = test::runTool(QStringLiteral("ffmpeg"),
                                   {"-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    QStringLiteral("color=c=%1:s=320x180:r=30:d=3").arg(colour),
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    QStringLiteral("sine=frequency=%1:duration=3:sample_rate=44100").arg(hz),
                                    "-ac",
                                    "2",
                                    "-c:v",
                                    "libx264",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-c:a",
                                    "aac",
                                    "-shortest",
                                    path});
    // An empty path stands for a failed ffmpeg run, and SetUp checks for it before a test body
    // starts.
    return code == 0 ? path : QString();
}

// Every test gets its own pair of temporary folders. Sources live in `media` and results in `out`,
// so a listing of `out` shows just what the test and its exports put there. The tests go through
// run(), which blocks until the driver reports back, except for the cancel, which needs to act
// while an export is under way.
class ExportEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        red = flatClip(media.path(), "red", 440);
        blue = flatClip(media.path(), "blue", 660);
        ASSERT_FALSE(red.isEmpty());
        ASSERT_FALSE(blue.isEmpty());
    }

    // Red from 0 to 2 s, blue from 2 to 4 s (from its media 0.5 s) with a 1 s dissolve in,
    // centred on the cut.
    Timeline dissolveProject() const {
        // Each clip leaves media unused beside the cut, as the dissolve needs it. Centred on 2 s
        // and 1 s long, it runs from 1.5 to 2.5 s, so red plays on to 2.5 s of its 3 s file and
        // blue, cut in at 0.5 s, starts from 0.
        Clip a = clipOf(test::fileReference(red, MediaType::video, 3), 0, 2);
        Clip b = clipOf(test::fileReference(blue, MediaType::video, 3), 2, 2, 1, 0.5);
        b.inTransition = Transition{};
        b.inTransition->type = TransitionType::crossDissolve;
        b.inTransition->duration = 1;
        return builders::timelineOf({builders::track({a, b})});
    }

    // Runs one export to its end; the driver's message when it failed.
    std::optional<QString> run(const ExportSettings& settings, const QString& path) {
        // Most tests need only different settings, so this form exports the two-clip dissolve.
        return run(dissolveProject(), settings, path);
    }
    // An empty optional means success. A failure without a message still returns a text, so the
    // caller can't mistake it for success.
    std::optional<QString> run(const Timeline& timeline, const ExportSettings& settings, const QString& path) {
        bool finished = false, ok = false;
        exporter.exportProject(timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(path),
                               [&](bool success, std::optional<QUrl>) {
                                   finished = true;
                                   ok = success;
                               });
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // method has to return one.
        EXPECT_TRUE(test::waitFor([&] { return finished; }));
        if (ok) return std::nullopt;
        return exporter.error->value_or(QStringLiteral("(no message)"));
    }

    // Declaration order matters from here on: the builder is made from the service and the
    // exporter from the builder, so each must exist before the next and outlive it.
    QTemporaryDir media, out;
    QString red, blue;
    CompositionService service;
    CompositionExportBuilder builder{service};
    ExportService exporter{builder};
};

// Where an atom's four-letter type first appears in the file; −1 when it does not.
qsizetype atomOffset(const QString& path, const char* type) {
    // A plain search for the four bytes, without walking the atoms. The offset is that of the
    // type, which follows a four-byte size, so even the first atom of a file is found at 4 and not
    // at 0.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().indexOf(type);
}

TEST_F(ExportEndToEnd, EveryAllowedCodecAndFileTypeWritesWhatItSays) {
    struct Case {
        ExportFormat format;
        ExportCodec codec;
        bool includeAudio;
        const char* codecName;
        const char* codecTag; // empty: not checked
        const char* brand;    // empty: not checked
    };
    // Each file type appears both with and without sound, and so do H.264 and H.265, so the audio
    // flag is tested in both states without running every combination.
    const Case cases[] = {
        {ExportFormat::mp4, ExportCodec::h264, true, "h264", "avc1", ""},
        {ExportFormat::mp4, ExportCodec::h265, false, "hevc", "hvc1", ""},
        {ExportFormat::mov, ExportCodec::h264, false, "h264", "avc1", "qt"},
        {ExportFormat::mov, ExportCodec::h265, true, "hevc", "hvc1", "qt"},
        {ExportFormat::mov, ExportCodec::proRes422, true, "prores", "apcn", "qt"},
        {ExportFormat::mov, ExportCodec::proRes4444, false, "prores", "ap4h", "qt"},
        {ExportFormat::m4v, ExportCodec::h264, true, "h264", "avc1", "M4V"},
        {ExportFormat::m4v, ExportCodec::h265, false, "hevc", "hvc1", "M4V"},
    };
    for (const Case& c : cases) {
        const QString name = rawValue(c.format) + QStringLiteral(" ") + rawValue(c.codec);
        SCOPED_TRACE(name.toStdString());
        // The name carries both format and codec, so the cases don't overwrite each other in the
        // shared folder.
        const QString path =
            out.filePath(name.simplified().replace(' ', '_') + "." + rawValue(c.format).toLower());
        const ExportSettings settings(c.format, ExportQuality::medium, c.codec, 320, 180, 29.97, 128000,
                                      c.includeAudio);
        const auto failure = run(settings, path);
        ASSERT_FALSE(failure) << failure->toStdString();

        const QJsonObject probe = test::probeWithFfprobe(path);
        const QJsonObject video = test::streamOfType(probe, "video");
        EXPECT_EQ(video["codec_name"].toString(), c.codecName);
        // The tag says more than the codec name: ffprobe calls both ProRes kinds "prores", and
        // only apcn or ap4h tells 422 from 4444.
        EXPECT_EQ(video["codec_tag_string"].toString(), c.codecTag);
        EXPECT_EQ(video["width"].toInt(), 320);
        EXPECT_EQ(video["height"].toInt(), 180);
        // The settings say 29.97, but the file must carry the exact NTSC fraction, which is
        // 29.97003 and not 2997/100.
        EXPECT_EQ(video["r_frame_rate"].toString(), "30000/1001");
        // The timeline lasts 4 s. The margin is one frame, about 0.033 s, plus 0.03 s, so roughly
        // 0.063 s either way.
        EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 4.0, 1.0 / 29.97 + 0.03);
        // Holds in both directions: a stream must be there when sound was asked for and must be
        // missing when it was not.
        EXPECT_EQ(test::streamOfType(probe, "audio").isEmpty(), !c.includeAudio);
        if (*c.brand) { EXPECT_EQ(test::majorBrand(probe), c.brand); }
        // The index comes before the media data, so a player can start before the file is whole.
        const qsizetype moov = atomOffset(path, "moov"), mdat = atomOffset(path, "mdat");
        // This has to come first. A missing moov gives −1, which would pass the comparison with
        // mdat below.
        ASSERT_GT(moov, 0);
        EXPECT_LT(moov, mdat);
    }
}

TEST_F(ExportEndToEnd, TheDissolvesMiddleFrameLiesBetweenItsClips) {
    const QString path = out.filePath("dissolve.mp4");
    const auto failure = run(ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320,
                                            180, 30, 128000, false),
                             path);
    ASSERT_FALSE(failure) << failure->toStdString();
    // Pulls one frame out of the finished movie as a PNG and reads its centre pixel. The source
    // clips are flat colours, so one pixel speaks for the whole frame.
    const auto frameAt = [&](double seconds) {
        const QString png = out.filePath(QStringLiteral("frame-%1.png").arg(seconds));
        EXPECT_EQ(
            test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-ss", QString::number(seconds),
                                                     "-i", path, "-frames:v", "1", png}),
            0);
        return QImage(png).pixelColor(160, 90);
    };
    // The dissolve covers 1.5 to 2.5 s, so 1 s and 3 s show each clip alone and 2 s is the point
    // of equal parts.
    const QColor before = frameAt(1.0), middle = frameAt(2.0), after = frameAt(3.0);
    // The wide limits leave room for the conversion to YUV and back and for lossy coding, which
    // keep pure red or blue from coming out at exactly 255 and 0.
    EXPECT_GT(before.red(), 200);
    EXPECT_LT(before.blue(), 60);
    EXPECT_GT(after.blue(), 200);
    EXPECT_LT(after.red(), 60);
    // Half of each, give or take a frame of the 1 s mix and the encoder's rounding.
    EXPECT_NEAR(middle.red(), 128, 30);
    // Full blue is 255, so half is about 128. One frame is 1/30 of the mix, or about 8.5 levels,
    // well within the margin of 30.
    EXPECT_NEAR(middle.blue(), 128, 30);
}

// A PAL DV picture (720×576 with a 64:45 sample aspect) is 16:9: it fills a 1024×576 movie as
// players show it, rather than a 5:4 picture between black bars.
TEST_F(ExportEndToEnd, AnamorphicVideoFillsTheCanvasItsAspectMatches) {
    // 720 × 64 / 45 = 1024, so the stored 720 columns are shown 1024 wide, the exact width of the
    // canvas below.
    const QString clip = test::anamorphicClip(720, 576, 64, 45);
    ASSERT_FALSE(clip.isEmpty());
    const Timeline timeline =
        builders::timelineOf({builders::track({clipOf(test::fileReference(clip, MediaType::video, 2), 0, 2)})});
    const QString path = out.filePath("pal.mp4");
    const auto failure = run(timeline,
                             ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 1024, 576,
                                            25, 128000, false),
                             path);
    ASSERT_FALSE(failure) << failure->toStdString();
    const QString png = out.filePath("pal.png");
    ASSERT_EQ(test::runTool(QStringLiteral("ffmpeg"),
                            {"-v", "error", "-y", "-ss", "1", "-i", path, "-frames:v", "1", png}),
              0);
    const QImage frame(png);
    // The sample points below are fixed pixels that mean something only at this size, so a wrong
    // size ends the test here.
    ASSERT_EQ(frame.size(), QSize(1024, 576));
    // Near the left and right edges, where a pillarboxed 5:4 picture (720 wide) shows black.
    EXPECT_EQ(test::quadrantColour(frame.pixelColor(40, 144)), "red");
    // A picture 720 wide centred in 1024 would cover x from 152 to 872, so both 40 and 984 would
    // land in the bars. The heights 144 and 432 are the middles of the upper and lower halves,
    // which gives one point for each quadrant.
    EXPECT_EQ(test::quadrantColour(frame.pixelColor(984, 144)), "blue");
    EXPECT_EQ(test::quadrantColour(frame.pixelColor(40, 432)), "green");
    EXPECT_EQ(test::quadrantColour(frame.pixelColor(984, 432)), "white");
}

// All the exports here aim at a file that already exists, so both its content and the folder
// listing can show whether a failed run touched anything.
TEST_F(ExportEndToEnd, RefusalsLeaveNoFileAndTheDestinationAsItWas) {
    const QString existing = out.filePath("keep.mp4");
    {
        // The inner block closes the file at its end, so the text is written out before the first
        // export starts.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's earlier movie");
    }
    struct Case {
        const char* name;
        ExportSettings settings;
    };
    // Each case has one bad setting among otherwise usable ones. 321 × 181 fails because 4:2:0
    // video stores colour at half the width and height, which needs even sizes.
    const Case cases[] = {
        {"ProRes in MP4", ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::proRes422, 320,
                                         180, 30, 128000, true)},
        {"an odd size for H.264", ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264,
                                                 321, 181, 30, 128000, true)},
        {"a rate that is not a number",
         ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, std::nan(""),
                        128000, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = run(c.settings, existing);
        // Without this stop a successful export would leave `failure` empty, and the next line
        // would read through it.
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "the user's earlier movie");
        // The listing also catches leftovers under another name, such as a partly written movie
        // beside the destination.
        EXPECT_EQ(test::entriesOf(out.path()), QStringList{"keep.mp4"});
    }

    // A cancelled export over the same destination.
    bool finished = false, ok = true;
    // Started directly rather than through run(), which would return only after the export had
    // ended and leave nothing to cancel.
    exporter.exportProject(
        dissolveProject(),
        ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, 30, 128000, true),
        ProjectSettings{}, QUrl::fromLocalFile(existing), [&](bool success, std::optional<QUrl>) {
            finished = true;
            ok = success;
        });
    // Called straight after the start, before the test waits for anything. The completion callback
    // is still expected, and `ok` begins as true so that a false value can only have come from it.
    exporter.cancelExport();
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_FALSE(ok);
    // A cancel is reported through the same error field as a failure, with this fixed text.
    EXPECT_EQ(exporter.error->value_or(""), "Export was cancelled.");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the user's earlier movie");
    // Same demand as for the refusals: whatever the export had begun to write is gone once the
    // callback has run.
    EXPECT_EQ(test::entriesOf(out.path()), QStringList{"keep.mp4"});
}

} // namespace
} // namespace cutova
