// The on-canvas boxes against the compositor's own picture: a transformed clip, a text overlay
// and a turned shape mask are rendered by the preview's composition build, and the corners the
// overlay draws its handles at must land within a preview pixel of the corners of what was drawn.
#include "composition/BuildMedia.h"
#include "composition/CompositionService.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"
#include "preview/OnCanvasGeometry.h"
#include "preview/OnCanvasOverlays.h"
#include "preview/PreviewGeometry.h"
#include "support/MediaFixtures.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

using namespace canvas;

constexpr int kCanvasW = 640, kCanvasH = 360;

// A still of one colour, 320 x 180, as an image clip over 0 ... 3 s.
Clip stillClip(const QString& path, QColor colour) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path));
    Clip clip(MediaReference(QUrl::fromLocalFile(path), QStringLiteral("still.png"), 3, MediaType::image, 320, 180), 0);
    clip.mediaDuration = 3;
    return clip;
}

// 3 s of 320 x 180 video in four flat quadrants, stored losslessly: red at the top left, green at
// the top right, blue at the bottom left, yellow at the bottom right.
Clip quadrantClip() {
    const QString path = test::cachedFixture(QStringLiteral("quadrants-320x180.mov"), [](const QString& out) {
        const QString pattern = QStringLiteral(
            "drawbox=x=160:y=0:w=160:h=90:color=0x00FF00:t=fill,drawbox=x=0:y=90:w=160:h=90:color=0x0000FF:t=fill,"
            "drawbox=x=160:y=90:w=160:h=90:color=0xFFFF00:t=fill,format=rgb24");
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0xFF0000:s=320x180:r=30:d=3",
                              "-vf", pattern, "-c:v", "png", "-pix_fmt", "rgb24", out}) == 0;
    });
    Clip clip(MediaReference(QUrl::fromLocalFile(path), QStringLiteral("quadrants.mov"), 3, MediaType::video, 320, 180),
              0);
    clip.mediaDuration = 3;
    return clip;
}

// The frame the preview's build draws at 1 s, 8-bit.
QImage renderedFrame(const Timeline& timeline) {
    ProjectSettings settings;
    settings.width = kCanvasW;
    settings.height = kCanvasH;
    settings.canvasBackground = CanvasBackground::black;
    CompositionService service;
    const auto build =
        service.buildPreview(timeline, settings, nullptr,
                             BuildMedia::probe(BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks)),
                             service.rebuildGeneration);
    if (!build.item) return {};
    FrameProducer producer(build.item->composition(), build.item->videoComposition());
    auto frame = producer.renderFrame(MediaTime::fromSeconds(1));
    if (!frame.ok()) return {};
    return toRgba8(frame.value().image).convertToFormat(QImage::Format_RGB32);
}

// The outermost pixels (leftmost, topmost, rightmost, bottommost) of the pixels `inside` picks,
// as pixel centres. A corner's own pixel may be too little covered to count, so an outermost
// pixel lies up to a pixel and a half inside the true corner.
std::vector<QPointF> extremes(const QImage& frame, const std::function<bool(QColor)>& inside) {
    QPointF left(1e9, 0), top(0, 1e9), right(-1e9, 0), bottom(0, -1e9);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            if (!inside(frame.pixelColor(x, y))) continue;
            const QPointF p(x + 0.5, y + 0.5);
            if (p.x() < left.x()) left = p;
            if (p.y() < top.y()) top = p;
            if (p.x() > right.x()) right = p;
            if (p.y() > bottom.y()) bottom = p;
        }
    return {left, top, right, bottom};
}

// Every corner of `polygon` (in preview points) lies within `tolerance` preview points of one
// of `drawn` (frame pixels), the frame being shown over `canvas`.
void expectCornersOver(const QPolygonF& polygon, const std::vector<QPointF>& drawn, const QRectF& canvas,
                       double tolerance) {
    const double k = canvas.width() / kCanvasW;
    for (const QPointF& corner : polygon) {
        double nearest = 1e9;
        for (const QPointF& d : drawn) nearest = std::min(nearest, QLineF(corner, canvas.topLeft() + d * k).length());
        EXPECT_LT(nearest, tolerance) << corner.x() << "," << corner.y();
    }
}

class RenderMatchTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // The preview shows the 640 x 360 canvas at half its size, letterboxed in 320 x 240.
    const QRectF canvas = fittedRect(QSizeF(kCanvasW, kCanvasH), QRectF(0, 0, 320, 240));
};

TEST_F(RenderMatchTest, ClipHandlesSitOnTheCornersOfTheTransformedPicture) {
    Clip clip = stillClip(dir.filePath("red.png"), QColor(255, 0, 0));
    clip.effects = {Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}}),
                    Effect(EffectType::rotation, {{QStringLiteral("degrees"), 30.0}}),
                    Effect(EffectType::position, {{QStringLiteral("translateX"), 0.1}, {QStringLiteral("translateY"), 0.05}})};
    Timeline timeline;
    timeline.videoTracks = {Track(QStringLiteral("Video 1"), TrackType::video)};
    timeline.videoTracks[0].clips = {clip};
    const QImage frame = renderedFrame(timeline);
    ASSERT_FALSE(frame.isNull());
    const auto drawn = extremes(frame, [](QColor c) { return c.red() > 128 && c.green() < 100; });
    const TurnedBox box = clipBox(canvas, sourceSize(clip), clipTransformAt(clip, 1));
    EXPECT_NEAR(box.angle, 30, 1e-9);
    expectCornersOver(box.polygon(), drawn, canvas, 1.0);
}

Timeline timelineOf(const Clip& clip) {
    Timeline timeline;
    timeline.videoTracks = {Track(QStringLiteral("Video 1"), TrackType::video)};
    timeline.videoTracks[0].clips = {clip};
    return timeline;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}

Effect moveBy(double x, double y) {
    return Effect(EffectType::position, {{QStringLiteral("translateX"), x}, {QStringLiteral("translateY"), y}});
}

Effect scaleBy(double s) {
    return Effect(EffectType::scale, {{QStringLiteral("x"), s}, {QStringLiteral("y"), s}});
}

// Dragged and then scaled from a corner: the picture is moved (0.3, 0.2) of the canvas and then
// halved about the canvas centre, so it is drawn whole, 320 x 180 at (256, 126) in the frame,
// where its handles are; as when the same placement is given as a scale and then a move.
TEST_F(RenderMatchTest, AMovedThenScaledVideoIsDrawnWholeWhereItsHandlesAre) {
    Clip clip = quadrantClip();
    clip.effects = {moveBy(0.3, 0.2), scaleBy(0.5)};
    const QImage frame = renderedFrame(timelineOf(clip));
    ASSERT_FALSE(frame.isNull());

    struct Probe {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{256 + 80, 126 + 45}, QColor(255, 0, 0)},   {{256 + 240, 126 + 45}, QColor(0, 255, 0)},
        {{256 + 80, 126 + 135}, QColor(0, 0, 255)},  {{256 + 240, 126 + 135}, QColor(255, 255, 0)},
        {{256 + 310, 126 + 170}, QColor(255, 255, 0)}, // the corner a crop after the move took away
        {{200, 200}, QColor(0, 0, 0)},                 // the canvas around it
        {{600, 320}, QColor(0, 0, 0)},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(frame.pixelColor(p.at), p.colour))
            << p.at.x() << "," << p.at.y() << ": " << frame.pixelColor(p.at).name().toStdString();

    // The handles frame what was drawn, and the box is the picture's own 160 x 90 preview points.
    const QSizeF pixels(kCanvasW, kCanvasH);
    const TurnedBox box = clipBox(canvas, pixels, sourceSize(clip), composedSteps(clipTransformSteps(clip, 1, pixels)));
    EXPECT_NEAR(box.size.width(), 160, 1e-6);
    EXPECT_NEAR(box.size.height(), 90, 1e-6);
    // The upright picture's edges: where the first and last lit pixels are in each direction.
    const auto lit = extremes(frame, [](QColor c) { return c.red() + c.green() + c.blue() > 128; });
    const double k = canvas.width() / kCanvasW;
    const QRectF drawn(canvas.topLeft() + QPointF(lit[0].x() - 0.5, lit[1].y() - 0.5) * k,
                       canvas.topLeft() + QPointF(lit[2].x() + 0.5, lit[3].y() + 0.5) * k);
    const QRectF handles = box.polygon().boundingRect();
    for (const auto& [a, b] : {std::pair{handles.topLeft(), drawn.topLeft()},
                               std::pair{handles.bottomRight(), drawn.bottomRight()}})
        EXPECT_LT(QLineF(a, b).length(), 1.0) << a.x() << "," << a.y() << " vs " << b.x() << "," << b.y();

    // The same placement as a scale and then half the move draws the same frame.
    clip.effects = {scaleBy(0.5), moveBy(0.15, 0.1)};
    const QImage same = renderedFrame(timelineOf(clip));
    ASSERT_EQ(same.size(), frame.size());
    int worst = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor a = frame.pixelColor(x, y), b = same.pixelColor(x, y);
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())});
        }
    EXPECT_LE(worst, 2);

    // One transform alone draws as before: moved the same way, the picture runs off the canvas
    // and what left it is gone; the box is what stays on the canvas.
    clip.effects = {moveBy(0.3, 0.2)};
    const QImage moved = renderedFrame(timelineOf(clip));
    EXPECT_TRUE(near(moved.pixelColor(192 + 100, 72 + 60), QColor(255, 0, 0)));
    EXPECT_TRUE(near(moved.pixelColor(639, 359), QColor(255, 255, 0)));
    EXPECT_TRUE(near(moved.pixelColor(150, 300), QColor(0, 0, 0)));
    const TurnedBox kept = clipBox(canvas, pixels, sourceSize(clip), composedSteps(clipTransformSteps(clip, 1, pixels)));
    const QRectF onCanvas = kept.polygon().boundingRect();
    EXPECT_NEAR(onCanvas.left(), canvas.left() + 192 / 2.0, 1e-6);
    EXPECT_NEAR(onCanvas.top(), canvas.top() + 72 / 2.0, 1e-6);
    EXPECT_NEAR(onCanvas.right(), canvas.right(), 1e-6);
    EXPECT_NEAR(onCanvas.bottom(), canvas.bottom(), 1e-6);
}

TEST_F(RenderMatchTest, TextBoxesFrameTheDrawnText) {
    TextOverlay text(QStringLiteral("Hello there"), 0, 3);
    text.positionX = 0.3;
    text.positionY = 0.7;
    text.fontSize = 96;
    text.hasShadow = false;
    text.backgroundColor = TextBackgroundStyle::solid; // a crisp rectangle 8·s around the laid-out text
    text.bgColorGreen = 1;
    Timeline timeline;
    timeline.videoTracks = {Track(QStringLiteral("Video 1"), TrackType::video)};
    timeline.videoTracks[0].clips = {stillClip(dir.filePath("black.png"), Qt::black)};
    timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {text})};
    const QImage frame = renderedFrame(timeline);
    ASSERT_FALSE(frame.isNull());
    // The background (green at half opacity over black) and the white glyphs on it.
    const auto drawn = extremes(frame, [](QColor c) { return c.green() > 60; });
    const double left = drawn[0].x() - 0.5, top = drawn[1].y() - 0.5, right = drawn[2].x() + 0.5,
                 bottom = drawn[3].y() + 0.5;
    const double pad = 8.0 * kCanvasH / 1080;
    const QRectF laidOut(QPointF(left + pad, top + pad), QPointF(right - pad, bottom - pad));

    TextBoxMeasurer measurer;
    const QSizeF measured = measurer.measure(text, QSizeF(kCanvasW, kCanvasH), canvas);
    const QSizeF size = textBoxSize(measured, text.textBoxWidth, canvas);
    const QPointF centre = textBoxCentre(text, canvas);
    const double s = previewScale(canvas);
    // The box is the laid-out text with 12·s of room at the sides and 6·s above and below.
    const QRectF inner(centre - QPointF(size.width() / 2 - 12 * s, size.height() / 2 - 6 * s),
                       centre + QPointF(size.width() / 2 - 12 * s, size.height() / 2 - 6 * s));
    const double k = canvas.width() / kCanvasW;
    const QRectF expected(canvas.topLeft() + laidOut.topLeft() * k, canvas.topLeft() + laidOut.bottomRight() * k);
    for (const auto& [a, b] : {std::pair{inner.topLeft(), expected.topLeft()},
                               std::pair{inner.bottomRight(), expected.bottomRight()}})
        EXPECT_LT(QLineF(a, b).length(), 1.0) << a.x() << "," << a.y() << " vs " << b.x() << "," << b.y();
    EXPECT_EQ(measurer.cacheSize(), 1);
    measurer.measure(text, QSizeF(kCanvasW, kCanvasH), canvas);
    EXPECT_EQ(measurer.cacheSize(), 1); // measured once
}

TEST_F(RenderMatchTest, TheMaskOutlineSitsOnTheMaskedPicture) {
    Clip clip = stillClip(dir.filePath("blue.png"), QColor(0, 0, 255));
    clip.effects = {Effect(EffectType::shapeMask, {{QStringLiteral("maskCenterX"), 0.45},
                                                   {QStringLiteral("maskCenterY"), 0.55},
                                                   {QStringLiteral("maskWidth"), 0.3},
                                                   {QStringLiteral("maskHeight"), 0.4},
                                                   {QStringLiteral("maskRotation"), 25.0},
                                                   {QStringLiteral("maskFeather"), 0.0}})};
    Timeline timeline;
    timeline.videoTracks = {Track(QStringLiteral("Video 1"), TrackType::video)};
    timeline.videoTracks[0].clips = {clip};
    const QImage frame = renderedFrame(timeline);
    ASSERT_FALSE(frame.isNull());
    // The mask keeps the blue picture inside it; outside, the clip is transparent over the canvas.
    const auto drawn = extremes(frame, [](QColor c) { return c.blue() >= 128; });
    const TurnedBox box = maskBox(canvas, maskShape(clip.effects[0]));
    expectCornersOver(box.polygon(), drawn, canvas, 1.0);
}

} // namespace
} // namespace cutova
