#include "VisionFixtures.h"

#include "analysis/AutoReframeService.h"
#include "support/SyntheticFace.h"
#include "vision/SubjectDetection.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace cutova {
namespace {

// A sample photograph cut to `width` × 9:16 of it: enlarged `zoom` times past covering the
// picture, the window `fx` of the way across (0 the left edge, 1 the right) and
// `fy` of the way down (0 the top, 1 the bottom); `grey`: desaturated.
QImage framedPhoto(const QString& name, int width, double zoom, double fx, double fy, bool grey) {
    const QImage photo(QDir(test::samplePhotoFolder()).filePath(name));
    if (photo.isNull()) return {};
    const int height = width * 9 / 16;
    const QImage frame = photo.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32)
                             .convertToFormat(QImage::Format_ARGB32)
                             .scaled(int(width * zoom), int(height * zoom), Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation);
    return frame.copy(int((frame.width() - width) * fx), int((frame.height() - height) * fy), width, height);
}

// 1.5 s at 24 fps of the still `picture`, in H.264 at `crf` (0: lossless); `name` keys the
// cached clip.
QString stillClip(const QString& name, const QImage& picture, int crf = 18) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("still.png"));
    if (picture.isNull() || !picture.save(png)) {
        ADD_FAILURE() << "no picture for " << name.toStdString() << " (python3-skimage)";
        return {};
    }
    return test::visionFixture(name, {"-loop", "1", "-framerate", "24", "-i", png, "-t", "1.5", "-c:v", "libx264",
                                      "-preset", "veryfast", "-crf", QString::number(crf), "-g", "24",
                                      "-pix_fmt", "yuv420p"});
}

// Photographs without a face whose textures and shapes the frontal cascade alone takes for faces,
// in the same place sample after sample: cells under a microscope, a clock, grass, gravel, a cat,
// coins. Only the other detectors' confirmation tells them apart; without it the framing
// follows the phantom. No sample may report a face.
TEST(AutoReframeFaceConfirm, PhantomFacesInPhotographsAreNotFramed) {
    const struct {
        const char* photo;
        bool grey;
        int width;
        double zoom, fx, fy;
        int crf = 18;
    } cases[] = {
        {"cell.png", false, 640, 1.0, 0.5, 0.5},
        {"clock_motion.png", true, 640, 1.6, 1.0, 0.5},
        {"grass.png", false, 640, 1.0, 0.5, 0.5},
        {"gravel.png", true, 480, 1.6, 0.5, 0.5},
        {"chelsea.png", false, 480, 1.6, 0.5, 0.5},
        {"coins.png", false, 640, 1.0, 0.5, 0.5},
        // Stones that Lienhart's cascade takes for a face too: only the LBP one tells.
        // Kept losslessly: the finds of Lienhart's cascade on them are few enough that the grain
        // of a lossy copy can take them away.
        {"gravel.png", true, 640, 2.5, 0.5, 1.0, 0},
        {"gravel.png", false, 640, 2.5, 0.25, 1.0, 0},
    };
    auto detector = makeOpenCVSubjectDetector();
    for (const auto& c : cases) {
        const QString name = QStringLiteral("phantom-%1-%2-%3-%4-%5%6%7.mp4")
                                 .arg(QFileInfo(QString::fromLatin1(c.photo)).completeBaseName())
                                 .arg(int(c.grey))
                                 .arg(c.width)
                                 .arg(c.zoom)
                                 .arg(c.fx)
                                 .arg(c.fy == 0.5 ? QString() : QStringLiteral("-%1").arg(c.fy))
                                 .arg(c.crf == 18 ? QString() : QStringLiteral("-crf%1").arg(c.crf));
        const QString clip =
            stillClip(name, framedPhoto(QString::fromLatin1(c.photo), c.width, c.zoom, c.fx, c.fy, c.grey), c.crf);
        ASSERT_FALSE(clip.isEmpty()) << name.toStdString();
        const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
        ASSERT_TRUE(keypoints) << name.toStdString();
        ASSERT_GE(keypoints.value().size(), 3u) << name.toStdString();
        for (const SubjectKeypoint& k : keypoints.value())
            EXPECT_LT(k.confidence, 0.5) << name.toStdString() << " at " << k.mediaTime << " s: a face at ("
                                         << k.primaryX << ", " << k.primaryY << "), " << 2 * k.primaryHalfWidth
                                         << " of the width";
    }
}

// The same confirmation keeps a drawn face over a photograph that shows phantoms of its own: the
// framing holds the face at every sample, so the test above cannot pass by finding no face at all.
TEST(AutoReframeFaceConfirm, ARealFaceOverAPhotographIsStillHeld) {
    QImage frame = framedPhoto(QStringLiteral("coffee.png"), 640, 1.0, 0.5, 0.5, false);
    ASSERT_FALSE(frame.isNull()) << "coffee.png (python3-skimage)";
    const int width = 72, left = 440, top = 110;
    QPainter painter(&frame);
    painter.drawImage(left, top, test::syntheticFace(width));
    painter.end();
    const QString clip = stillClip(QStringLiteral("phantom-coffee-face-%1-%2-%3.mp4").arg(width).arg(left).arg(top), frame);
    ASSERT_FALSE(clip.isEmpty());
    auto detector = makeOpenCVSubjectDetector();
    const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
    ASSERT_TRUE(keypoints);
    ASSERT_GE(keypoints.value().size(), 3u);
    // The face's middle, the drawn picture being 1.3 × as tall as wide with the face low in it.
    const double x = (left + width / 2.0) / frame.width(), y = 1 - (top + 0.7 * width) / frame.height();
    for (const SubjectKeypoint& k : keypoints.value()) {
        EXPECT_GE(k.confidence, 0.5) << k.mediaTime;
        EXPECT_NEAR(k.primaryX, x, 0.05) << k.mediaTime;
        EXPECT_NEAR(k.primaryY, y, 0.1) << k.mediaTime;
    }
}

} // namespace
} // namespace cutova
