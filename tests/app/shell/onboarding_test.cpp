/*
 * Checks the onboarding tour at three levels: the function that places the card, the overlay over
 * fixed targets, and the overlay as a real editor shows it. The app state holds whether the tour
 * is showing, its current step and whether it was completed; the buttons change these and the
 * overlay follows them. For its step the overlay asks a callback for the target rectangles, cuts a
 * window around the matching one and puts the card beside it. A missing target leaves the card
 * centred.
 */
#include "app/shell/ShellTestSupport.h"
#include "support/WaitFor.h"

#include "app/OnboardingOverlayView.h"
#include "editor/EditorSlot.h"
#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "editor/EditorSettings.h"
#include "state/AppState.h"

#include <QLabel>

namespace cutova::testing {
namespace {

// After placing, the centre is kept at least 176 from the sides and 96 from the top and bottom.
// Where both limits cannot hold, the left and top ones win: in an overlay 300 wide the right limit
// is 300 - 176 = 124, so x becomes 176.
TEST(OnboardingCardPosition, PlacesTheCardBesideItsTargetClampedIntoTheOverlay) {
    struct Case {
        const char* name;
        std::int64_t step;
        QRectF target;
        QSizeF overlay;
        QPointF expected;
    };
    const QSizeF window(1280, 800);
    // Step 0 goes above its target: 500 - 96 = 404. Step 1 goes below: 60 + 400 + 96 = 556. Step 2
    // goes to the right: 240 + 176 = 416, level with the middle at 60 + 200 = 260. For the export
    // button the middle is 1200 + 32 = 1232, past the limit of 1280 - 176 = 1104, which is used
    // instead.
    const Case cases[] = {
        {"timeline: 96 above", 0, QRectF(0, 500, 1280, 280), window, {640, 404}},
        {"preview: 96 below", 1, QRectF(240, 60, 700, 400), window, {590, 556}},
        {"media browser: 176 right, level", 2, QRectF(0, 60, 240, 400), window, {416, 260}},
        {"toolbar: 96 below", 3, QRectF(400, 8, 300, 30), window, {550, 134}},
        {"export: clamped 176 from the right", 4, QRectF(1200, 8, 64, 30), window, {1104, 134}},
        {"above a target at the top: clamped 96 from the top", 0, QRectF(0, 20, 400, 100), window, {200, 96}},
        {"below a target at the bottom: clamped 96 from the bottom", 1, QRectF(0, 700, 400, 90), window, {200, 704}},
        {"left edge: clamped 176 from the left", 1, QRectF(0, 100, 100, 100), window, {176, 296}},
        {"narrow overlay: x is 176 whatever the target", 2, QRectF(0, 60, 240, 400), QSizeF(300, 800), {176, 260}},
        {"narrow overlay, target on the right", 4, QRectF(250, 10, 40, 20), QSizeF(300, 800), {176, 126}},
        {"short overlay: y is 96", 1, QRectF(0, 10, 400, 60), QSizeF(1280, 150), {200, 96}},
        {"a step out of range is step 0", 7, QRectF(0, 500, 1280, 280), window, {640, 404}},
        {"a negative step is step 0", -1, QRectF(0, 500, 1280, 280), window, {640, 404}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onboardingCardPosition(c.step, c.target, c.overlay), c.expected) << c.name;
}

// Unlike the menu tests, this fixture does not mark the onboarding as completed, so a new editor
// starts the tour.
class OnboardingTest : public ShellTest {
  protected:
    // An overlay over fixed targets, as the editor would give them.
    std::unique_ptr<OnboardingOverlayView> makeOverlay(OnboardingAnchors anchors) {
        // The host is the overlay's Qt parent, but the caller owns the overlay through the
        // returned pointer. The overlay must be destroyed first, which a local variable in the
        // test ensures; a host that went first would delete it as its child.
        host = std::make_unique<QWidget>();
        host->resize(1280, 800);
        // Kept in the fixture and read by the callback at each call, so a test can take a target
        // away while the overlay is up.
        this->anchors = std::move(anchors);
        auto overlay = std::make_unique<OnboardingOverlayView>(
            app(), [this](QWidget*) { return this->anchors; }, host.get());
        overlay->setGeometry(host->rect());
        host->show();
        overlay->show();
        QApplication::processEvents();
        return overlay;
    }

    static OnboardingAnchors editorTargets() {
        return {{"timeline", QRect(0, 500, 1280, 300)},
                {"preview", QRect(240, 60, 700, 400)},
                {"mediaBrowser", QRect(0, 60, 240, 440)},
                {"toolbar", QRect(400, 8, 300, 30)},
                {"export", QRect(1180, 8, 80, 30)}};
    }

    // The accent dot's index, read from the painted dots.
    int accentDot(OnboardingOverlayView& overlay) {
        QWidget* dots = overlay.findChild<QWidget*>(QStringLiteral("onboardingDots"));
        const QImage image = dots->grab().toImage();
        int found = -1;
        for (int i = 0; i < 5; ++i) {
            // The dots are sampled 12 apart, from x = 3 for the first to 4 * 12 + 3 = 51 for the
            // fifth. The point is scaled because the grabbed image is in device pixels.
            const QColor c = image.pixelColor(QPoint(i * 12 + 3, 3) * image.devicePixelRatio());
            // Blue near the accent's and little red mark the accent dot. The result stays -1 if no
            // dot matches.
            if (std::abs(c.blue() - CutovaColors::accent().blue()) < 20 && c.red() < 120) {
                EXPECT_EQ(found, -1) << "only one dot is accent";
                found = i;
            }
        }
        return found;
    }

    OnboardingAnchors anchors;
    std::unique_ptr<QWidget> host;
};

// The card's centre, to the pixel that rounding its odd size allows.
::testing::AssertionResult centredAt(const QWidget* card, QPointF expected) {
    // Converted to QRectF first, because QRect::center() works in whole pixels and would add a
    // rounding of its own.
    const QPointF centre = QRectF(card->geometry()).center();
    if (std::abs(centre.x() - expected.x()) <= 1 && std::abs(centre.y() - expected.y()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "card centred at " << centre.x() << "," << centre.y() << ", not "
                                         << expected.x() << "," << expected.y();
}

TEST_F(OnboardingTest, NextStepsThroughTheTipsAndDoneCompletesTheTour) {
    app().isShowingOnboarding = true;
    auto overlay = makeOverlay(editorTargets());
    const char* titles[] = {"Your Timeline", "Preview Window", "Media & Effects", "Creative Tools", "Export"};
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(app().onboardingStep.get(), step);
        EXPECT_EQ(overlay->titleLabel()->text(), QString::fromUtf8(titles[step]));
        EXPECT_EQ(overlay->nextButton()->buttonStyle().title, step == 4 ? QStringLiteral("Done") : QStringLiteral("Next"));
        EXPECT_EQ(accentDot(*overlay), step);
        EXPECT_EQ(overlay->currentAnchorRect(), QRectF(editorTargets()[onboardingTips[step].targetID]));
        // Clicked on the first four steps only, so the loop ends on the last tip with its button
        // still to be pressed as Done.
        if (step < 4) QTest::mouseClick(overlay->nextButton(), Qt::LeftButton);
    }
    QTest::mouseClick(overlay->nextButton(), Qt::LeftButton);
    EXPECT_TRUE(app().hasCompletedOnboarding());
    EXPECT_FALSE(app().isShowingOnboarding.get());
    // The step goes back to 0, so a tour started again begins at its first card.
    EXPECT_EQ(app().onboardingStep.get(), 0);
}

TEST_F(OnboardingTest, SkipOnTheFirstTipEndsTheTourAsDoneDoes) {
    app().isShowingOnboarding = true;
    auto overlay = makeOverlay(editorTargets());
    QTest::mouseClick(overlay->skipButton(), Qt::LeftButton);
    EXPECT_TRUE(app().hasCompletedOnboarding());
    EXPECT_FALSE(app().isShowingOnboarding.get());
    EXPECT_EQ(app().onboardingStep.get(), 0);
}

TEST_F(OnboardingTest, CardSitsBesideItsTargetAndTheEditorShowsThroughTheWindow) {
    app().isShowingOnboarding = true;
    auto overlay = makeOverlay(editorTargets());
    // Tip 0: the card's centre 96 above the timeline.
    EXPECT_TRUE(centredAt(overlay->card(), {640, 404}));
    const QImage picture = overlay->grab().toImage();
    const auto at = [&](int x, int y) { return picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio()); };
    // The timeline target covers y from 500 to 800, so this point lies inside the window, while y
    // = 300 below lies outside it.
    EXPECT_EQ(at(640, 700).alpha(), 0) << "the timeline shows through the window";
    EXPECT_GT(at(640, 300).alpha(), 140) << "the rest is darkened";
    const QColor ring = at(640, 500 - 6 + 1);
    EXPECT_GT(ring.blue(), 150) << "the accent ring lies around the window";

    // A target that is not on screen: no window and no ring, the card centred so the tour can go on.
    anchors.erase(QStringLiteral("preview"));
    // Next leads to step 1, whose target is the preview that the callback no longer returns.
    QTest::mouseClick(overlay->nextButton(), Qt::LeftButton);
    // Until the card has slid into place, however long a loaded machine takes to run the slide.
    waitFor([&] { return overlay->currentAnchorRect().isEmpty() && bool(centredAt(overlay->card(), {640, 400})); });
    // Checked again after the wait, so that a slide that never arrives is reported here. The
    // expected centre is the middle of the 1280 by 800 overlay.
    EXPECT_TRUE(overlay->currentAnchorRect().isEmpty());
    EXPECT_TRUE(centredAt(overlay->card(), {640, 400}));
    // This point lies inside the preview's former rectangle, so it would be clear if a window were
    // still cut for it.
    EXPECT_GT(overlay->grab().toImage().pixelColor(QPoint(590, 100)).alpha(), 140);
}

TEST_F(OnboardingTest, TheEditorStartsTheTourAtItsFirstCardBesideTheTimeline) {
    MainWindowServices services = windowServices();
    // Takes the onboarding panel from the default editor panels, so that the cast below finds the
    // real overlay.
    services.editor.panels.onboarding = defaultEditorPanels().onboarding;
    auto window = makeWindow(std::move(services));
    createProject(QStringLiteral("First Run"));
    settle();
    ASSERT_NE(window->editor(), nullptr);
    EXPECT_TRUE(app().isShowingOnboarding.get());
    auto* overlay = qobject_cast<OnboardingOverlayView*>(window->editor()->onboardingLayer());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window->editor()->rect());

    // The first card sits above the timeline, as the editor lays it out now.
    const QRect timeline = window->editor()->onboardingAnchors(overlay).at(QStringLiteral("timeline"));
    EXPECT_EQ(overlay->currentAnchorRect(), QRectF(timeline));
    EXPECT_LE(overlay->card()->geometry().bottom(), timeline.top());
    // The editor's layout decides where the timeline is, so the expected point is computed from
    // the actual rectangle instead of being written out.
    EXPECT_TRUE(centredAt(overlay->card(), onboardingCardPosition(0, timeline, overlay->size())));

    // The window follows the layout: a taller timeline moves the card.
    window->resize(window->width(), window->height() + 100);
    settle();
    // Asked for again, because the rectangle read before the resize no longer describes the
    // layout.
    const QRect moved = window->editor()->onboardingAnchors(overlay).at(QStringLiteral("timeline"));
    EXPECT_EQ(overlay->currentAnchorRect(), QRectF(moved));

    // With the sidebar hidden its tip still offers its card.
    window->editor()->settings().isMediaBrowserVisible = false;
    // Step 2 points at the media browser, which has just been hidden, so its tip has no target on
    // screen.
    app().onboardingStep = 2;
    settle();
    EXPECT_TRUE(overlay->currentAnchorRect().isEmpty());
    EXPECT_TRUE(overlay->card()->isVisible());

    QTest::mouseClick(overlay->skipButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(window->editor()->onboardingLayer(), nullptr);
    EXPECT_TRUE(app().hasCompletedOnboarding());

    // Once completed, the next editor does not start it; Reset Tips does, at once.
    item(*window, "Close Project")->trigger();
    createProject(QStringLiteral("Second"));
    settle();
    EXPECT_FALSE(app().isShowingOnboarding.get());
    item(*window, "Reset Tips")->trigger();
    settle();
    EXPECT_NE(qobject_cast<OnboardingOverlayView*>(window->editor()->onboardingLayer()), nullptr);

    // Escape ends the tour too, wherever the focus is, and clears nothing else.
    app().selectedMarkerID = makeUuid();
    // A widget gets the keyboard focus only in the active window. Should none have it even so, the
    // key is sent to the window itself.
    QApplication::setActiveWindow(window.get());
    window->editor()->timelineSlot()->setFocus();
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QTest::keyClick(focus, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(app().isShowingOnboarding.get());
    EXPECT_TRUE(app().hasCompletedOnboarding());
    EXPECT_EQ(window->editor()->onboardingLayer(), nullptr);
    EXPECT_TRUE(app().selectedMarkerID->has_value()) << "the key ended the tour only";
}

} // namespace
} // namespace cutova::testing
