#include "app/MainWindow.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

TEST(MainWindow, OpensDarkWindowTitledCutova) {
    cutova::applyDarkPalette(*qApp);
    cutova::MainWindow window;
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Cutova"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_LT(window.palette().color(QPalette::Window).lightness(), 64);
    window.close();
}
