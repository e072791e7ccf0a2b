// The preview's instruments: the level meter's geometry, the scopes on a flat-colour frame, the
// full-screen preview's hover, scrub and Escape, and the razor cursor.
#include "app/editor/EditorTestSupport.h"

#include "design/DesignSystem.h"
#include "playback/AudioMeterService.h"
#include "playback/ScopeAnalysisService.h"
#include "preview/AudioLevelMeterView.h"
#include "preview/FullScreenPreviewView.h"
#include "preview/RazorCursor.h"
#include "preview/ScopeViews.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QKeyEvent>

#include <cmath>

namespace cutova::testing {
namespace {

// One expected rectangle of the meter: its top edge and height in pixels down the bar, and its
// colour. Left edge and width are not held here, since the bar's columns are checked elsewhere.
struct Fill {
    double top, height;
    QColor color;
};

TEST(AudioLevelMeterTest, BarShapesFollowTheLevels) {
    const double H = 100;
    const QColor surface = CutovaColors::surface(), green = CutovaColors::success(), yellow = CutovaColors::warning(),
                 red = CutovaColors::error();
    struct Case {
        float rms, peak;
        std::vector<Fill> fills; // after the background
    } cases[] = {
        {-50, -50, {}},
        {-12, -50, {{24, 76, green}}},
        {-3, -50, {{24, 76, green}, {6, 18, yellow}}},
        {0, -50, {{24, 76, green}, {6, 18, yellow}, {0, 6, red}}},
        {3, -50, {{24, 76, green}, {6, 18, yellow}, {0, 6, red}}},
        {-50, 0, {{0, 2, red}}},
        {-50, 3, {{0, 2, red}}},
        {-50, -3, {{6, 2, yellow}}},
        {-50, -12, {{24, 2, green}}},
        {-50, -2.9f, {{H * (1 - 47.1 / 50), 2, red}}},
    };
    for (const Case& c : cases) {
        const MeterBarShape shape = meterBarShape(c.rms, c.peak, 6, H);
        // The background always comes first, hence one more fill than the case lists. This has to
        // be an ASSERT, because the loop below indexes both lists by the same count.
        ASSERT_EQ(shape.fills.size(), c.fills.size() + 1) << c.rms << " " << c.peak;
        EXPECT_EQ(shape.fills[0].rect, QRectF(0, 0, 6, H));
        EXPECT_EQ(shape.fills[0].color, surface);
        for (size_t i = 0; i < c.fills.size(); ++i) {
            const auto& fill = shape.fills[i + 1];
            // The levels are floats while the expected tops are worked out in doubles, so values
            // such as -2.9f agree only to within a small tolerance.
            EXPECT_NEAR(fill.rect.top(), c.fills[i].top, 1e-3) << c.rms << " " << c.peak << " #" << i;
            EXPECT_NEAR(fill.rect.height(), c.fills[i].height, 1e-3) << c.rms << " " << c.peak << " #" << i;
            EXPECT_EQ(fill.color, c.fills[i].color) << c.rms << " " << c.peak << " #" << i;
        }
    }
}

TEST(AudioLevelMeterTest, ScaleAndBarsArePlacedInTheirColumns) {
    AudioMeterService meter;
    AudioLevelMeterView view(meter);
    view.resize(32, 208);
    EXPECT_EQ(view.width(), 32);
    EXPECT_EQ(view.leftBarRect(), QRectF(14, 0, 6, 208));
    EXPECT_EQ(view.rightBarRect(), QRectF(22, 0, 6, 208));
    // The labels keep 4 px clear of both ends, which leaves 200 px for 50 dB, while the bars use
    // all 208 px.
    EXPECT_DOUBLE_EQ(view.scaleLabelCentre(0).y(), 4);
    EXPECT_DOUBLE_EQ(view.scaleLabelCentre(-50).y(), 204);
    // A loud left channel and a silent right one: only the left bar fills.
    meter.levels = AudioLevels{-1, -50, -6, -50};
    view.show();
    const QImage image = view.grab().toImage();
    // Column 16 lies inside the left bar (14 to 20) and column 24 inside the right one (22 to 28).
    // Row 200 is 8 px above the bottom, about -48 dB, so a left level well above that covers it
    // with green.
    EXPECT_EQ(QColor(image.pixel(16, 200)), CutovaColors::success());
    EXPECT_EQ(QColor(image.pixel(24, 200)), CutovaColors::surface());
}

// The scope analysis of one flat colour, published as the service does.
class ScopesTest : public ::testing::Test {
  protected:
    // Runs the analysis directly on the calling thread, so the results are in place on return
    // without a player or any waiting. It leaves isActive alone; a test that needs the overlay
    // shown sets it itself.
    void publish(const QImage& frame) {
        const ScopeAnalysis a = ScopeAnalysisService::analyze(frame);
        service.histogramR = a.histogramR;
        service.histogramG = a.histogramG;
        service.histogramB = a.histogramB;
        service.histogramLuma = a.histogramLuma;
        service.waveformColumns = a.waveformColumns;
        service.vectorscopePoints = a.vectorscopePoints;
    }
    static QImage flat(QColor color) {
        QImage frame(1920, 1080, QImage::Format_ARGB32);
        frame.fill(color);
        return frame;
    }
    ScopeAnalysisService service;
};

TEST_F(ScopesTest, FlatColourGivesSpikesOneWaveformRowAndOneVectorscopeSpot) {
    // Three different channel values, so that swapped channels would put a spike in the wrong bin.
    const QColor colour(200, 100, 50);
    publish(flat(colour));
    ScopeOverlayView overlay(service, nullptr);
    service.isActive = true;
    // Only the histogram starts switched on; these two clicks add the other scopes.
    overlay.toggle(1)->click();
    overlay.toggle(2)->click();
    overlay.show();

    // Histogram: each channel's spike is at its value and as tall as the tallest bin.
    EXPECT_EQ(service.histogramR->at(200), 1.0f);
    EXPECT_EQ(service.histogramG->at(100), 1.0f);
    EXPECT_EQ(service.histogramB->at(50), 1.0f);
    const QImage histogram = overlay.histogram()->grab().toImage();
    // Bins spread from 0 to the full width, so bin 200 of 256 lies at 200 × 200 / 255 ≈ 156.9,
    // column 157.
    const int redX = int(std::lround(histogramX(200, 256, 200)));
    const int y = int(70 * histogram.devicePixelRatio());
    const int x = int(redX * histogram.devicePixelRatio());
    // Green's and blue's spikes lie far to the left, near columns 78 and 39, so the pixel 20 to
    // the right shows the background the red spike must stand out from.
    EXPECT_GT(QColor(histogram.pixel(x, y)).red(), QColor(histogram.pixel(x + 20, y)).red() + 20);

    // Waveform: every dot on one row.
    const std::vector<QPointF> wave = waveformDots(*service.waveformColumns, 200, 80);
    ASSERT_FALSE(wave.empty());
    for (const QPointF& dot : wave) EXPECT_DOUBLE_EQ(dot.y(), wave.front().y());
    int litRows = 0;
    const QImage waveImage = overlay.waveform()->dotImage();
    for (int y = 0; y < waveImage.height(); ++y) {
        bool lit = false;
        for (int x = 0; x < waveImage.width() && !lit; ++x) lit = qAlpha(waveImage.pixel(x, y)) > 0;
        litRows += lit;
    }
    // A dot is one logical pixel high, which makes it as many image rows as the device pixel
    // ratio.
    EXPECT_EQ(litRows, int(std::lround(waveImage.devicePixelRatio())));

    // Vectorscope: one spot, at the colour's hue angle (BT.601 chroma), nearly opaque.
    const QImage scope = overlay.vectorscope()->dotImage();
    const double dpr = scope.devicePixelRatio();
    // Starts null and grows to the bounding box of all lit pixels, so stray dots anywhere would
    // fail the size checks below.
    QRect lit;
    for (int y = 0; y < scope.height(); ++y)
        for (int x = 0; x < scope.width(); ++x)
            if (qAlpha(scope.pixel(x, y)) > 0) lit |= QRect(x, y, 1, 1);
    ASSERT_FALSE(lit.isEmpty());
    EXPECT_LE(lit.width(), int(dpr));
    EXPECT_LE(lit.height(), int(dpr));
    const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    // For this colour cb ≈ -0.164 and cr ≈ 0.212, an angle of about 128°: up and to the left of
    // the centre.
    const double cb = -0.168736 * r - 0.331264 * g + 0.5 * b, cr = 0.5 * r - 0.418688 * g - 0.081312 * b;
    const QPointF spot = QPointF(lit.center()) / dpr;
    // The centre is (50, 50) in logical pixels, and y is subtracted from 50 because image rows
    // count downwards. The spot is only some 25 px out, where one pixel of rounding turns the
    // angle by 2 to 3 degrees; the 4 degree tolerance covers that.
    const double angle = std::atan2(50 - spot.y(), spot.x() - 50) * 180 / M_PI;
    EXPECT_NEAR(angle, std::atan2(cr, cb) * 180 / M_PI, 4.0);
    EXPECT_GT(qAlpha(scope.pixel(lit.topLeft())), 200);
}

// The histogram takes any number of bins and the waveform no columns at all.
TEST_F(ScopesTest, AnyBinCountAndNoColumnsDrawSafely) {
    // The last bin lands on the right edge. A single bin has no span to divide by and must land at
    // 0.
    EXPECT_DOUBLE_EQ(histogramX(9, 10, 200), 200);
    EXPECT_DOUBLE_EQ(histogramX(0, 1, 200), 0);
    EXPECT_TRUE(waveformDots({}, 200, 80).empty());
    EXPECT_TRUE(waveformDots({{0.5f}}, 0, 80).empty());
    EXPECT_EQ(waveformDots({{0.5f}}, 200, 80).front(), QPointF(100, 40)) << "one column sits on the centre line";
    // None and one are the counts where dividing by bins − 1 would break down; 1000 gives several
    // bins to each pixel.
    for (size_t bins : {size_t(0), size_t(1), size_t(10), size_t(1000)}) {
        service.histogramR = std::vector<float>(bins, 1.0f);
        service.histogramLuma = std::vector<float>(bins, 0.5f);
        HistogramView view(service);
        const QImage image = view.grab().toImage();
        EXPECT_EQ(image.width(), int(200 * image.devicePixelRatio()));
    }
    service.waveformColumns = std::vector<std::vector<float>>{};
    WaveformMonitorView waveform(service);
    const QImage dots = waveform.dotImage();
    for (int y = 0; y < dots.height(); ++y)
        for (int x = 0; x < dots.width(); ++x) ASSERT_EQ(qAlpha(dots.pixel(x, y)), 0);
    // Points on the circle are drawn, just outside it not (R = 46 in a 100 × 100 square).
    const double edge = 46.0 / 92.0;
    // 0.5 is exact in a float, so this tests the boundary itself. Adding 0.01 moves the point 0.92
    // px beyond the circle.
    EXPECT_EQ(vectorscopeDots({QVector2D(float(edge), 0)}, 100, 100).size(), 1u);
    EXPECT_EQ(vectorscopeDots({QVector2D(float(edge) + 0.01f, 0)}, 100, 100).size(), 0u);
}

TEST_F(ScopesTest, OverlayShowsOnlyWhileActiveAndKeepsItsToggles) {
    QWidget preview;
    preview.resize(640, 360);
    ScopeOverlayView overlay(service, &preview);
    preview.show();
    EXPECT_FALSE(overlay.isVisible());
    service.isActive = true;
    // No events are processed after the assignment, so the overlay has to react to the property at
    // once.
    EXPECT_TRUE(overlay.isVisible());
    // QRect::right() is left + width − 1, so this means flush with the preview's right edge.
    EXPECT_EQ(overlay.geometry().right(), preview.width() - 1);
    EXPECT_EQ(overlay.geometry().top(), 0);
    EXPECT_TRUE(overlay.histogram()->isVisible());
    EXPECT_FALSE(overlay.waveform()->isVisible());
    QTest::mouseClick(overlay.toggle(0), Qt::LeftButton);
    QTest::mouseClick(overlay.toggle(2), Qt::LeftButton);
    // Going inactive and back must not reset the choice made by the two clicks.
    service.isActive = false;
    service.isActive = true;
    EXPECT_FALSE(overlay.histogram()->isVisible());
    EXPECT_TRUE(overlay.vectorscope()->isVisible());
}

class FullScreenTest : public EditorTest {};

TEST_F(FullScreenTest, HoverShowsTheBarScrubSeeksAndEscapeDismisses) {
    auto editor = makeEditor();
    PreviewViewModel& vm = editor->previewVM();
    vm.duration = 10.0;
    vm.isFullScreenPreviewPresented = true;
    vm.wantsPreviewFullScreen = true;
    // The editor is the view's parent, yet the view lives on the stack. It is declared after the
    // editor, so it is destroyed first and detaches itself before the editor deletes its children.
    FullScreenPreviewView view(vm, editor->context().frameFeed, editor.get());
    view.setGeometry(editor->rect());
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view.emptyState()->isVisible()) << "no player: the empty state";
    QEvent outside(QEvent::Leave); // wherever the test's pointer was left
    QApplication::sendEvent(&view, &outside);
    EXPECT_FALSE(view.controlsBar()->isVisible());

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(view.controlsBar()->isVisible());
    FullScreenScrubber* scrubber = view.scrubber();
    const int w = scrubber->width();
    QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(w / 4, 10));
    // w / 4 drops any fraction of a pixel, so the result may miss 2.5 s by a little; 10.0 / w is
    // the time one pixel stands for.
    EXPECT_NEAR(*vm.currentTime, 2.5, 10.0 / w + 1e-9) << "a press without moving seeks";
    EXPECT_TRUE(scrubber->isScrubbing());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(view.controlsBar()->isVisible()) << "the bar stays while scrubbing";
    // Dragging past either end must clamp to the duration or to zero.
    QTest::mouseMove(scrubber, QPoint(w + 200, 10));
    EXPECT_DOUBLE_EQ(*vm.currentTime, 10.0);
    QTest::mouseMove(scrubber, QPoint(-200, 10));
    EXPECT_DOUBLE_EQ(*vm.currentTime, 0.0);
    QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(-200, 10));
    EXPECT_FALSE(scrubber->isScrubbing());
    // The earlier Leave came during the scrub, when the bar was held open, so another is sent now
    // that nothing holds it.
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(&view, &away); // the pointer is away
    EXPECT_FALSE(view.isHoveringControls());
    EXPECT_FALSE(view.controlsBar()->isVisible());
    // With a zero divisor the result still has to stay within 0 to 1: 5 / 0 becomes 1, and 0 / 0
    // must not come out as NaN.
    EXPECT_DOUBLE_EQ(FullScreenScrubber::fraction(5, 0), 1.0);
    EXPECT_DOUBLE_EQ(FullScreenScrubber::fraction(0, 0), 0.0);

    // Other keys go on to the window; Escape dismisses without touching the window's mode.
    int parentKeys = 0;
    // Counts the key presses that reach the editor. A key the view does not accept is passed by Qt
    // to its parent, where this filter sees it; returning false lets the event carry on. The count
    // pointer has no initial value, so it must be set before the filter is installed.
    struct Counter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++*count;
            return false;
        }
    } counter;
    counter.count = &parentKeys;
    editor->installEventFilter(&counter);
    QTest::keyClick(&view, Qt::Key_F12); // no shortcut of the window's takes it first
    EXPECT_EQ(parentKeys, 1);
    QTest::keyClick(&view, Qt::Key_Escape);
    // The count is unchanged, so the view kept Escape to itself.
    EXPECT_EQ(parentKeys, 1);
    EXPECT_FALSE(*vm.isFullScreenPreviewPresented);
    EXPECT_FALSE(*vm.wantsPreviewFullScreen);
    editor->removeEventFilter(&counter);
}

TEST(RazorCursorTest, BuiltOnceWithTheHotSpotAtItsCentre) {
    const QCursor& first = razorCursor();
    const QCursor& second = razorCursor();
    // The addresses are compared, not the contents: both calls must return the same object.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(razorCursorBuildCount(), 1);
    const QPixmap pixmap = first.pixmap();
    EXPECT_EQ(pixmap.size(), QSize(24, 24)) << "18 px symbol plus 3 px on every side";
    EXPECT_EQ(first.hotSpot(), QPoint(12, 12));
    // The ink (symbol and shadow) is centred on the hot spot.
    const QImage image = pixmap.toImage();
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    // QRect::center() rounds down to whole pixels, so even ink filling all 24 columns (0 to 23)
    // gives 11, not 12. The tolerance of 2 also leaves room for ink that is not quite symmetrical.
    EXPECT_NEAR(ink.center().x(), 12, 2);
    EXPECT_NEAR(ink.center().y(), 12, 2);
}

} // namespace
} // namespace cutova::testing
