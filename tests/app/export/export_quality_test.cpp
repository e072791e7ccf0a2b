// Each quality choice of the export sheet reaches the encoder: the table of quality → preset (CRF
// and speed for x264 and x265, one profile per ProRes codec), and real exports of one fixture
// project whose streams differ as the table says, a higher quality never giving a smaller file.
#include "support/MediaFixtures.h"
#include "support/RunQueueWait.h"

#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "media/ExportSessionPreset.h"
#include "model/Project.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova::testing {
namespace {

using namespace cutova::test;

// One expected line of the preset table: codec and quality pick the preset, the other fields are
// what it must hold. The x264 and x265 rows carry -1 as profile, the ProRes rows an empty speed
// and a CRF of 0. Rows are filled by position, so swapping the two trailing ints would still
// compile.
struct Row {
    ExportCodec codec;
    ExportQuality quality;
    const char* encoder;
    const char* speed;
    int crf;
    int proResProfile;
};

// A lower CRF spends more bits, so the number falls as quality rises: 28, 23, 18, 14 for H.264.
// The x264 and x265 scales differ, so compare values within one codec. ProRes lists just the two
// ends of the quality range, with equal settings.
const Row kTable[] = {
    {ExportCodec::h264, ExportQuality::low, "libx264", "veryfast", 28, -1},
    {ExportCodec::h264, ExportQuality::medium, "libx264", "fast", 23, -1},
    {ExportCodec::h264, ExportQuality::high, "libx264", "medium", 18, -1},
    {ExportCodec::h264, ExportQuality::ultra, "libx264", "slow", 14, -1},
    {ExportCodec::h265, ExportQuality::low, "libx265", "fast", 30, -1},
    {ExportCodec::h265, ExportQuality::medium, "libx265", "fast", 25, -1},
    {ExportCodec::h265, ExportQuality::high, "libx265", "fast", 20, -1},
    {ExportCodec::h265, ExportQuality::ultra, "libx265", "medium", 16, -1},
    {ExportCodec::proRes422, ExportQuality::low, "prores_ks", "", 0, 2},
    {ExportCodec::proRes422, ExportQuality::ultra, "prores_ks", "", 0, 2},
    {ExportCodec::proRes4444, ExportQuality::low, "prores_ks", "", 0, 4},
    {ExportCodec::proRes4444, ExportQuality::ultra, "prores_ks", "", 0, 4},
};

// Looks up presets without encoding anything, so a failure here points at the table and not at the
// encoder.
TEST(ExportQualityTable, EachChoiceNamesItsEncoderSettings) {
    for (const Row& row : kTable) {
        const ExportSessionPreset* preset = findExportSessionPreset(exportPresetName(row.codec, row.quality));
        // Fatal, because the checks below dereference the preset. The checks after it are not, so
        // one run reports every wrong field of a row.
        ASSERT_NE(preset, nullptr) << rawValue(row.codec).toStdString() << " " << rawValue(row.quality).toStdString();
        EXPECT_EQ(preset->videoEncoder, row.encoder);
        EXPECT_EQ(preset->encoderSpeed, row.speed);
        EXPECT_EQ(preset->constantQuality, row.crf);
        EXPECT_EQ(preset->proResProfile, row.proResProfile);
    }
}

class ExportQualityTest : public ::testing::Test {
  protected:
    // Exports 3 s of the test pattern, without sound, and returns the file's path.
    QString exportAt(ExportCodec codec, ExportQuality quality) {
        // Serves just as the source of a fresh timeline. The clip goes on the front video track,
        // so a new project must come with at least one.
        Project owner(QStringLiteral("Quality"), ProjectSettings{});
        Timeline timeline = owner.timeline;
        timeline.videoTracks.front().clips.push_back(Clip(
            MediaReference(QUrl::fromLocalFile(toneVideo()), QStringLiteral("tone.mp4"), 3, MediaType::video, 320, 180),
            0));
        // The canvas has the size given for the clip, so quality is the setting that varies
        // between two exports of the same codec.
        ProjectSettings project;
        project.width = 320;
        project.height = 180;
        project.frameRate = 30;
        // Starts from the project's values, then overrides what the test varies. The container
        // follows the codec, since ProRes belongs in MOV and not in MP4.
        ExportSettings settings(project);
        settings.codec = codec;
        settings.quality = quality;
        settings.includeAudio = false;
        settings.format = isProRes(codec) ? ExportFormat::mov : ExportFormat::mp4;
        // Codec and quality are both in the name, so no export of a test overwrites another.
        const QString path = QDir(out.path()).filePath(
            QStringLiteral("%1-%2.%3").arg(int(codec)).arg(int(quality)).arg(fileExtension(settings.format)));
        ExportService service(builder);
        // Empty while the export runs, then true or false, which lets the loop below tell "not
        // finished" from "failed".
        std::optional<bool> done;
        service.exportProject(timeline, settings, project, QUrl::fromLocalFile(path),
                              [&](bool success, std::optional<QUrl>) { done = success; });
        // The loop keeps the event queue moving while it waits, and the deadline turns an export
        // that never reports back into a failure instead of a hang.
        const cutova::test::MachineDeadline timer(120);
        while (!done && !timer.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
        // A timeout counts as a failure here. The check cannot be an ASSERT, which needs a
        // function returning void, so the path is returned even after a failed export.
        EXPECT_TRUE(done.value_or(false)) << service.error.get().value_or(QString()).toStdString();
        return path;
    }

    // Members are constructed in the order declared, and the builder takes the composition
    // service, so that must stay first. The temporary folder deletes the exported movies when the
    // fixture goes.
    CompositionService composition;
    CompositionExportBuilder builder{composition};
    QTemporaryDir out;
};

TEST_F(ExportQualityTest, HigherQualityGivesMoreBitsAndTheProfileFollowsTheCodec) {
    // The order matters: each export is compared with the one before it, so this must run from
    // lowest to highest.
    const ExportQuality qualities[] = {ExportQuality::low, ExportQuality::medium, ExportQuality::high,
                                      ExportQuality::ultra};
    for (ExportCodec codec : {ExportCodec::h264, ExportCodec::h265}) {
        // Both start again for each codec, otherwise H.265 at low would be measured against H.264
        // at ultra. Starting at zero also makes the first pass fail on an empty file.
        qint64 previousSize = 0;
        qint64 previousRate = 0;
        for (ExportQuality quality : qualities) {
            const QString path = exportAt(codec, quality);
            const QJsonObject probe = probeWithFfprobe(path);
            const QJsonObject video = streamOfType(probe, "video");
            const std::string what = rawValue(codec).toStdString() + " " + rawValue(quality).toStdString();
            EXPECT_EQ(video["codec_name"].toString(), codec == ExportCodec::h264 ? "h264" : "hevc") << what;
            EXPECT_EQ(video["profile"].toString(), codec == ExportCodec::h264 ? "High" : "Main") << what;
            // The movie holds the picture only, so its bit rate is the video's.
            const qint64 rate = probe["format"].toObject()["bit_rate"].toString().toLongLong();
            // ffprobe gives the bit rate as text, and a missing one converts to 0, which fails the
            // check below. Every export has the same length, so size and rate should rise
            // together.
            const qint64 size = QFileInfo(path).size();
            EXPECT_GT(rate, previousRate) << what;
            EXPECT_GT(size, previousSize) << what;
            previousRate = rate;
            previousSize = size;
        }
    }
    // ProRes: the profile of the codec, whatever quality is chosen.
    struct ProRes {
        ExportCodec codec;
        const char* profile;
    };
    // "Standard" and "4444" are ffprobe's names for the profiles that the table above gives as 2
    // and 4.
    for (const ProRes& p : {ProRes{ExportCodec::proRes422, "Standard"}, ProRes{ExportCodec::proRes4444, "4444"}}) {
        // The two ends of the range suffice: both must report the same profile.
        for (ExportQuality quality : {ExportQuality::low, ExportQuality::ultra}) {
            const QJsonObject video = streamOfType(probeWithFfprobe(exportAt(p.codec, quality)), "video");
            EXPECT_EQ(video["codec_name"].toString(), "prores");
            EXPECT_EQ(video["profile"].toString(), p.profile) << rawValue(quality).toStdString();
        }
    }
}

} // namespace
} // namespace cutova::testing
