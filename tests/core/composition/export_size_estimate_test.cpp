// The export sheet's size estimate on real footage: a grainy clip, which its encoder stored at a
// high rate, re-encodes large at the same quality, and the estimate follows it without falling
// under the real file; a flat clip keeps the fixed estimate. Each is exported for real and the
// file's size compared.
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/SourceBitRate.h"

#include "CompositionTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace cutova {
namespace {

using test::clipOf;

// 3 s of 640×360 at 30 fps with a stereo tone, H.264 at ffmpeg's defaults: the moving test
// pattern under strong grain ("noisy") or lighter grain ("grainy"), or one flat colour ("flat").
QString footage(const QString& kind) {
    return test::cachedFixture(QStringLiteral("size-estimate-%1.mp4").arg(kind), [&](const QString& out) {
        const QString picture =
            kind == QStringLiteral("noisy")    ? QStringLiteral("testsrc2=s=640x360:r=30:d=3,noise=alls=25:allf=t+u")
            : kind == QStringLiteral("grainy") ? QStringLiteral("testsrc2=s=640x360:r=30:d=3,noise=alls=10:allf=t+u")
                                               : QStringLiteral("color=c=0x336699:s=640x360:r=30:d=3");
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=3:sample_rate=44100", "-ac", "2", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4", out}) == 0;
    });
}

TEST(ExportSizeEstimate, FollowsTheSourcesRateOfRealFootage) {
    struct Case {
        const char* kind;
        ExportCodec codec;
        bool followsSource; // the estimate rises above the fixed one
        double most = 0;    // how far over the real file the estimate may be
    };
    // x265 smooths the heaviest grain away (its file is a third of x264's where lighter grain
    // keeps four fifths): the estimate, which must cover both, is then well over, the safe side.
    const Case cases[] = {
        {"noisy", ExportCodec::h264, true, 1.6},  {"noisy", ExportCodec::h265, true, 3.5},
        {"grainy", ExportCodec::h264, true, 1.6}, {"grainy", ExportCodec::h265, true, 1.6},
        {"flat", ExportCodec::h264, false},
    };
    QTemporaryDir out;
    CompositionService service;
    CompositionExportBuilder builder{service};
    ExportService exporter{builder};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + rawValue(c.codec).toStdString());
        const QString source = footage(QString::fromLatin1(c.kind));
        ASSERT_FALSE(source.isEmpty());
        const Timeline timeline =
            builders::timelineOf({builders::track({clipOf(test::fileReference(source, MediaType::video, 3), 0, 3)})});
        const ExportSettings settings(ExportFormat::mp4, ExportQuality::high, c.codec, 640, 360, 30, 192000, true);
        const QString path = out.filePath(QStringLiteral("%1-%2.mp4").arg(c.kind, rawValue(c.codec)));
        bool finished = false, ok = false;
        exporter.exportProject(timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(path),
                               [&](bool success, std::optional<QUrl>) {
                                   finished = true;
                                   ok = success;
                               });
        ASSERT_TRUE(test::waitFor([&] { return finished; }));
        ASSERT_TRUE(ok);
        const double actual = double(QFileInfo(path).size()) / 1e6;

        const std::optional<double> bits = sourceVideoBitsPerPixel(timeline, 0, 3);
        ASSERT_TRUE(bits.has_value());
        const double fixed = settings.estimatedFileSizeMB(3);
        const double estimate = settings.estimatedFileSizeMB(3, bits);
        std::cout << c.kind << " " << rawValue(c.codec).toStdString() << ": " << *bits << " bits per pixel, file "
                  << actual << " MB, estimate " << estimate << " MB (fixed " << fixed << ")\n";
        if (c.followsSource) {
            EXPECT_LT(fixed, actual) << "the fixed estimate alone is under grainy footage";
            // Never under the real file (an upload limit trusts it), and not far over.
            EXPECT_GE(estimate, actual);
            EXPECT_LT(estimate, actual * c.most);
        } else {
            EXPECT_EQ(estimate, fixed);
        }
    }
}

TEST(ExportSizeEstimate, SourceRateCountsVisibleVideoClipsByTheirTimeInRange) {
    const QString noisy = footage(QStringLiteral("noisy")), flat = footage(QStringLiteral("flat"));
    ASSERT_FALSE(noisy.isEmpty());
    ASSERT_FALSE(flat.isEmpty());
    const MediaReference noisyRef = test::fileReference(noisy, MediaType::video, 3);
    const MediaReference flatRef = test::fileReference(flat, MediaType::video, 3);
    Timeline timeline = builders::timelineOf({builders::track({clipOf(noisyRef, 0, 3), clipOf(flatRef, 3, 3)})});
    const auto noisyBits = sourceVideoBitsPerPixel(timeline, 0, 3), flatBits = sourceVideoBitsPerPixel(timeline, 3, 6);
    ASSERT_TRUE(noisyBits && flatBits);
    EXPECT_GT(*noisyBits, 20 * *flatBits);
    // Half of each: the average of the two.
    EXPECT_NEAR(*sourceVideoBitsPerPixel(timeline, 1.5, 4.5), (*noisyBits + *flatBits) / 2, 1e-9);
    // Nothing in range, stills and audio, and a hidden track count not at all.
    EXPECT_FALSE(sourceVideoBitsPerPixel(timeline, 7, 9));
    EXPECT_FALSE(sourceVideoBitsPerPixel(builders::timelineOf({builders::track({clipOf(test::still(), 0, 3)})}), 0, 3));
    timeline.videoTracks.at(0).isMuted = true;
    EXPECT_FALSE(sourceVideoBitsPerPixel(timeline, 0, 6));
}

} // namespace
} // namespace cutova
