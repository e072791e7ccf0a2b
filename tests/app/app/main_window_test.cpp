/*
 * Checks where a stored window area reopens, that the main window comes up dark on the start
 * screen, and that a sheet presenter keeps a flag and a dialog in step. The geometry test is a
 * plain table of inputs and expected areas and needs no window. The other two build a real window
 * over the start-screen fixture's app state and let pending events run before they look at it.
 */
#include "app/MainWindow.h"

#include "app/SheetPresenter.h"
#include "app/start/StartTestSupport.h"
#include "support/AccessibleNames.h"

#include <QPalette>

namespace cutova::testing {
namespace {

// The window uses the fixture's app state, so a test holds it in a local variable: locals die
// before the fixture does.
class MainWindowTest : public StartScreenTest {
  protected:
    std::unique_ptr<MainWindow> makeWindow() {
        MainWindowServices services;
        services.start = startServices();
        auto window = std::make_unique<MainWindow>(app(), services);
        window->show();
        QApplication::processEvents();
        return window;
    }
};

// Where a stored window area opens on the screens there are now (their available areas, the
// primary first), with the frame a window manager puts around it.
TEST(MainWindowGeometry, AStoredAreaOpensWhollyOnAScreenAndIsKeptWhereItFits) {
    const QRect laptop(0, 0, 1280, 720);
    const QRect monitor(1280, 0, 1920, 1080);
    const QRect above(0, -900, 1600, 900);
    const QMargins none;
    // Left, top, right, bottom: the frame takes 2 from the width and 26 from the height. A stored
    // 1280x720 therefore opens as 1278x694 at (1, 22).
    const QMargins frame(1, 22, 1, 4);
    struct Case {
        const char* name;
        QRect stored;
        QMargins frame;
        QList<QRect> screens;
        QRect opened;
    };
    const Case cases[] = {
        {"fits: kept", {100, 80, 1000, 600}, none, {laptop}, {100, 80, 1000, 600}},
        {"fits its frame too: kept", {100, 80, 1000, 600}, frame, {laptop}, {100, 80, 1000, 600}},
        {"fits the second screen: kept", {1500, 100, 1600, 900}, none, {laptop, monitor}, {1500, 100, 1600, 900}},
        {"the second screen gone", {1500, 100, 1600, 900}, none, {laptop}, {0, 0, 1280, 720}},
        {"the monitor's size on the laptop", {200, 100, 1600, 1000}, none, {laptop}, {0, 0, 1280, 720}},
        {"off to the bottom right", {1000, 500, 1000, 650}, none, {laptop}, {280, 70, 1000, 650}},
        {"its corner beyond the screen", {1500, 900, 1000, 650}, none, {laptop}, {280, 70, 1000, 650}},
        {"above and left of the screen", {-900, -500, 1000, 650}, none, {laptop}, {0, 0, 1000, 650}},
        {"its frame's title above the top", {100, 0, 1000, 600}, frame, {laptop}, {100, 22, 1000, 600}},
        {"a screen's size and a frame", {0, 0, 1280, 720}, frame, {laptop}, {1, 22, 1278, 694}},
        {"across two screens: onto the one showing most", {1000, 100, 1200, 800}, none, {laptop, monitor},
         {1280, 100, 1200, 800}},
        {"a screen above that is gone", {100, -800, 1000, 600}, none, {laptop}, {100, 0, 1000, 600}},
        {"a screen above that is there", {100, -800, 1000, 600}, none, {laptop, above}, {100, -800, 1000, 600}},
        {"beside every screen: onto the primary", {5000, 100, 800, 600}, none, {monitor, laptop},
         {2400, 100, 800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The area shrinks only if it is larger than the screen, then shifts just far enough to
        // fit: 1000x650 on 1280x720 ends up at (280, 70).
        EXPECT_EQ(fittedWindowArea(c.stored, c.frame, c.screens), c.opened);
    }
}

TEST_F(MainWindowTest, OpensADarkWindowOnTheStartScreen) {
    applyDarkPalette(*qApp);
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Cutova"));
    // Lightness runs from 0 to 255, so this asks for the darkest quarter.
    EXPECT_LT(window->palette().color(QPalette::Window).lightness(), 64);
    EXPECT_TRUE(window->startScreen()->isVisible());
    // Each button of the start screen has a name a screen reader can say.
    EXPECT_EQ(cutova::test::unnamedControls(*window), QStringList());
}

TEST_F(MainWindowTest, SheetFlagOpensAWindowModalSheetAndClosingItClearsTheFlag) {
    auto window = makeWindow();
    Published<bool> flag{false};
    SheetPresenter presenter(flag, window.get(), [](QWidget* host) { return new QDialog(host); });
    EXPECT_EQ(presenter.sheet(), nullptr);

    // No events are processed between setting the flag and the checks, so the presenter must open
    // the sheet within the assignment.
    flag = true;
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(presenter.sheet()->isVisible());
    // Here the dialog closes from its own side, and the presenter has to write the flag back.
    presenter.sheet()->reject();
    EXPECT_FALSE(flag.get());
    EXPECT_EQ(presenter.sheet(), nullptr);

    flag = true; // the same command opens a fresh sheet again
    ASSERT_NE(presenter.sheet(), nullptr);
    flag = false; // clearing the flag closes it
    EXPECT_EQ(presenter.sheet(), nullptr);
}

} // namespace
} // namespace cutova::testing
