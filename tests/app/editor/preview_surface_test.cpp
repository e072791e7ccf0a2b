#include "app/editor/EditorTestSupport.h"

#include "design/DesignSystem.h"
#include "media/MediaTime.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewGeometry.h"
#include "preview/PreviewOverlay.h"
#include "preview/PreviewPlayerView.h"
#include "preview/VideoSurface.h"
#include "support/MediaFixtures.h"

#include <QMouseEvent>
#include <QPainter>

namespace cutova::testing {
namespace {

TEST(PreviewGeometryTest, FitsAndCentresKeepingTheAspect) {
    struct Case {
        QSizeF content;
        QRectF area;
        QRectF fitted;
    };
    const Case cases[] = {
        {{1920, 1080}, {0, 0, 960, 540}, {0, 0, 960, 540}},
        {{1920, 1080}, {0, 0, 1000, 1000}, {0, 218.75, 1000, 562.5}},  // bars above and below
        {{1080, 1920}, {10, 0, 1000, 480}, {375, 0, 270, 480}},        // pillar bars
        {{0, 0}, {0, 0, 100, 50}, {50, 25, 0, 0}},                      // nothing to fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(fittedRect(c.content, c.area), c.fitted) << c.content.width() << "x" << c.content.height();
    EXPECT_EQ(fittedPixelRect(QSize(1920, 1080), QRect(0, 0, 1000, 1000)), QRect(0, 219, 1000, 562));
}

QImage solidFrame(QSize size, QColor color) {
    QImage frame(size, QImage::Format_ARGB32);
    frame.fill(color);
    return frame;
}

class PreviewSurfaceTest : public EditorTest {};

TEST_F(PreviewSurfaceTest, PaintsTheNewestFrameLetterboxedOnTheGrey) {
    PreviewViewModelServices services;
    services.scheduler = &env.scheduler;
    services.defaults = &env.defaults;
    PreviewViewModel model(services);
    PreviewFrameFeed feed(model);
    VideoSurface surface;
    surface.setFeed(&feed);
    surface.resize(400, 400);
    surface.show();
    feed.show(solidFrame({160, 90}, QColor(200, 40, 30)), MediaTime(1, 30));
    QImage picture = surface.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(200, 200)), QColor(200, 40, 30));
    EXPECT_EQ(QColor(picture.pixel(200, 20)), VideoSurface::letterboxColor().toRgb()); // bar above
    EXPECT_EQ(surface.frameRect(), QRect(0, 88, 400, 225));

    // A trim frame of another shape sits fitted over the video, which shows around it.
    surface.setOverlayImage(solidFrame({100, 100}, QColor(20, 200, 40)));
    picture = surface.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(200, 200)), QColor(20, 200, 40));
    surface.setOverlayImage({});

    feed.show(solidFrame({160, 90}, QColor(10, 20, 250)), MediaTime(2, 30));
    EXPECT_EQ(QColor(surface.grab().toImage().pixel(200, 200)), QColor(10, 20, 250));
    EXPECT_EQ(feed.framesShown(), 2u);
}

TEST_F(PreviewSurfaceTest, ShowsTheEmptyStateWithoutAPlayer) {
    auto editor = makeEditor();
    PreviewPlayerView* view = editor->playerView();
    ASSERT_TRUE(view->isShowingEmptyState());
    EXPECT_FALSE(view->surface()->isVisible());
    // A trim frame without a player is not drawn: the window background shows.
    editor->previewVM().trimPreviewImage = solidFrame({100, 100}, Qt::green);
    const QImage picture = view->grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(5, 5)), CutovaColors::background().toRgb());
    EXPECT_NE(QColor(picture.pixel(view->width() / 2, view->height() / 2 + 40)), QColor(Qt::green));
}

// A player that records the largest picture it is asked for.
class SizeRecordingPlayer : public Player {
  public:
    explicit SizeRecordingPlayer(std::shared_ptr<PlayerItem> first) : item(std::move(first)) {}
    std::shared_ptr<PlayerItem> currentItem() const override { return item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> next) override { item = std::move(next); }
    Status status() const override { return Status::readyToPlay; }
    std::optional<Error> error() const override { return std::nullopt; }
    float rate() const override { return 0; }
    void setRate(float) override {}
    float volume() const override { return 1; }
    void setVolume(float) override {}
    MediaTime currentTime() const override { return MediaTime::zero(); }
    void seek(const MediaTime&, const MediaTime&, const MediaTime&, std::function<void(bool)> done) override {
        if (done) done(true);
    }
    TimeObserverToken addPeriodicTimeObserver(const MediaTime&, std::function<void(const MediaTime&)>) override {
        return 1;
    }
    void removeTimeObserver(TimeObserverToken) override {}
    void setMaximumPictureSize(QSize size) override { sizes.push_back(size); }
    std::shared_ptr<PlayerItem> item;
    std::vector<QSize> sizes;
};

// The player draws no larger than the surfaces showing it: the widest and the tallest of them,
// in device pixels, as they are resized and go.
TEST_F(PreviewSurfaceTest, SurfacesAskThePlayerForPicturesOfTheirSize) {
    PreviewViewModelServices services;
    services.scheduler = &env.scheduler;
    services.defaults = &env.defaults;
    SizeRecordingPlayer* player = nullptr;
    services.makePlayer = [&](std::shared_ptr<PlayerItem> item) -> std::unique_ptr<Player> {
        auto made = std::make_unique<SizeRecordingPlayer>(std::move(item));
        player = made.get();
        return made;
    };
    PreviewViewModel model(services);
    PreviewFrameFeed feed(model);
    VideoSurface surface;
    surface.resize(400, 300);
    surface.show();
    surface.setFeed(&feed);
    auto fullScreen = std::make_unique<VideoSurface>();
    fullScreen->resize(800, 200);
    fullScreen->show();
    fullScreen->setFeed(&feed);
    EXPECT_EQ(feed.pictureSizeWanted(), QSize(800, 300) * surface.devicePixelRatioF());
    model.loadMedia(MediaReference(QUrl::fromLocalFile(cutova::test::indexedClip()), QStringLiteral("clip"), 4.0,
                                   MediaType::video));
    ASSERT_NE(player, nullptr);
    ASSERT_FALSE(player->sizes.empty()) << "a new player is told at once";
    EXPECT_EQ(player->sizes.back(), QSize(800, 300) * surface.devicePixelRatioF());
    surface.resize(600, 500);
    EXPECT_EQ(player->sizes.back(), QSize(800, 500) * surface.devicePixelRatioF());
    // The engine builds the timeline's preview at the size the model is told.
    EXPECT_EQ(model.displayPixelSize(), QSize(800, 500) * surface.devicePixelRatioF());
    fullScreen.reset();
    EXPECT_EQ(player->sizes.back(), QSize(600, 500) * surface.devicePixelRatioF());
    EXPECT_EQ(model.displayPixelSize(), QSize(600, 500) * surface.devicePixelRatioF());
    surface.hide(); // a surface off screen shows nothing
    EXPECT_EQ(model.displayPixelSize(), QSize());
    surface.show();
    EXPECT_EQ(model.displayPixelSize(), QSize(600, 500) * surface.devicePixelRatioF());
    surface.setFeed(nullptr);
    EXPECT_EQ(player->sizes.back(), QSize()) << "no surface: pictures as large as they are";
    EXPECT_EQ(model.displayPixelSize(), QSize());
}

// Before its first player the view shows its empty state, but the size its surface will show at
// is already the one asked for, so the timeline's first build is drawn at it rather than at the
// canvas's size (a 4K canvas built and then built again held hundreds of megabytes). It stays
// told, with no gap, as a player comes and goes; a view off screen asks for nothing.
TEST_F(PreviewSurfaceTest, TheEmptyStateAlreadyAsksForThePicturesItWillShow) {
    PreviewViewModelServices services;
    services.scheduler = &env.scheduler;
    services.defaults = &env.defaults;
    services.makePlayer = [](std::shared_ptr<PlayerItem> item) -> std::unique_ptr<Player> {
        return std::make_unique<SizeRecordingPlayer>(std::move(item));
    };
    PreviewViewModel model(services);
    PreviewFrameFeed feed(model);
    std::vector<QSize> told;
    QObject::connect(&model, &PreviewTarget::displayPixelSizeChanged,
                     [&] { told.push_back(model.displayPixelSize()); });
    PreviewPlayerView view(model, feed);
    view.resize(640, 360);
    view.show();
    const QSize shown = QSize(640, 360) * view.devicePixelRatioF();
    ASSERT_TRUE(view.isShowingEmptyState());
    EXPECT_EQ(model.displayPixelSize(), shown);
    view.resize(500, 300);
    EXPECT_EQ(model.displayPixelSize(), QSize(500, 300) * view.devicePixelRatioF());
    view.hide();
    EXPECT_EQ(model.displayPixelSize(), QSize());
    view.show();
    view.resize(640, 360);
    told.clear();
    model.loadMedia(MediaReference(QUrl::fromLocalFile(cutova::test::indexedClip()), QStringLiteral("clip"), 4.0,
                                   MediaType::video));
    ASSERT_FALSE(view.isShowingEmptyState());
    EXPECT_TRUE(view.surface()->isVisible());
    model.tearDownPlayer();
    ASSERT_TRUE(view.isShowingEmptyState());
    EXPECT_EQ(model.displayPixelSize(), shown);
    for (const QSize& size : told)
        EXPECT_EQ(size, shown) << "the size asked for dropped out as the player came or went";
}

// A layer that claims a square and records what reaches it.
class SquareLayer : public PreviewOverlayLayer {
  public:
    explicit SquareLayer(QRectF square) : square_(square) {}
    bool hitTest(const QPointF& p) const override { return square_.contains(p); }
    void paint(QPainter& painter, const QRectF& canvas) override {
        lastCanvas = canvas;
        painter.fillRect(square_, Qt::yellow);
    }
    void mousePress(QMouseEvent*) override { ++presses; }
    void mouseRelease(QMouseEvent*) override { ++releases; }
    QRectF square_;
    QRectF lastCanvas;
    int presses = 0;
    int releases = 0;
};

TEST_F(PreviewSurfaceTest, OverlayGivesThePressToTheTopmostLayerUnderThePointer) {
    auto editor = makeEditor();
    PreviewOverlay* overlay = editor->previewOverlay();
    auto* bottom = static_cast<SquareLayer*>(overlay->addLayer(std::make_unique<SquareLayer>(QRectF(0, 0, 100, 100))));
    auto* top = static_cast<SquareLayer*>(overlay->addLayer(std::make_unique<SquareLayer>(QRectF(50, 50, 100, 100))));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(75, 75));
    EXPECT_EQ(top->presses, 1);
    EXPECT_EQ(top->releases, 1);
    EXPECT_EQ(bottom->presses, 0);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(bottom->presses, 1);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(300, 150)); // nobody's: falls through
    EXPECT_EQ(bottom->presses + top->presses, 2);

    // Layers place themselves by the project's canvas fitted into the overlay.
    overlay->grab();
    EXPECT_EQ(top->lastCanvas, fittedRect(QSizeF(1920, 1080), QRectF(overlay->rect())));
}

} // namespace
} // namespace cutova::testing
