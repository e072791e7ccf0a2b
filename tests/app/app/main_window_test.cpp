#include "app/MainWindow.h"

#include "app/SheetPresenter.h"
#include "app/start/StartTestSupport.h"
#include "support/AccessibleNames.h"

#include <QPalette>

namespace cutova::testing {
namespace {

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

TEST_F(MainWindowTest, OpensADarkWindowOnTheStartScreen) {
    applyDarkPalette(*qApp);
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Cutova"));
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

    flag = true;
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(presenter.sheet()->isVisible());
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
