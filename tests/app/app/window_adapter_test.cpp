/*
 * Drives the full-screen adapter with real widgets: first with no window at all, then with a main
 * window toggled in and out, counting the signals each change sends.
 */
#include "app/QtPreviewWindowAdapter.h"

#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace cutova {
namespace {

TEST(QtPreviewWindowAdapter, TogglesTheMainWindowAndReportsBothWays) {
    QtPreviewWindowAdapter adapter;
    EXPECT_FALSE(adapter.hasWindow());
    EXPECT_FALSE(adapter.isWindowFullScreen());
    adapter.toggleFullScreen(); // nothing to toggle

    QMainWindow window;
    window.show();
    // The adapter was made before this window, so it has to look the window up when asked.
    ASSERT_EQ(adapter.window(), &window);
    int entered = 0;
    int exited = 0;
    QObject::connect(&adapter, &PreviewWindowAdapter::windowDidEnterFullScreen, [&] { ++entered; });
    QObject::connect(&adapter, &PreviewWindowAdapter::windowDidExitFullScreen, [&] { ++exited; });
    adapter.toggleFullScreen();
    QCoreApplication::processEvents();
    EXPECT_TRUE(adapter.isWindowFullScreen());
    EXPECT_EQ(entered, 1);
    adapter.toggleFullScreen();
    QCoreApplication::processEvents();
    EXPECT_FALSE(adapter.isWindowFullScreen());
    EXPECT_EQ(exited, 1);

    // Any window's change counts.
    QWidget other;
    other.show();
    other.showFullScreen();
    QCoreApplication::processEvents();
    // One entry came from the main window, the second from a plain widget the adapter never
    // toggled.
    EXPECT_EQ(entered, 2);
}

} // namespace
} // namespace cutova
