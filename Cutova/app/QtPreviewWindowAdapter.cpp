/*
 * Finds the window to act on afresh at each call, so nothing is cached that could dangle when
 * windows close. Full-screen changes are noticed through an event filter on the application
 * object, whoever caused them, and become the enter and exit signals.
 */
#include "app/QtPreviewWindowAdapter.h"

#include <QApplication>
#include <QMainWindow>
#include <QWindowStateChangeEvent>

namespace cutova {

QtPreviewWindowAdapter::QtPreviewWindowAdapter(QObject* parent) : PreviewWindowAdapter(parent) {
    qApp->installEventFilter(this);
}

QtPreviewWindowAdapter::~QtPreviewWindowAdapter() {
    // qApp is null once the application object is gone, and its filters went with it.
    if (qApp) qApp->removeEventFilter(this);
}

QWidget* QtPreviewWindowAdapter::window() const {
    if (QWidget* active = QApplication::activeWindow()) return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
    for (QWidget* w : windows)
        if (w->isWindow() && !w->windowFlags().testFlag(Qt::Popup) && !w->windowFlags().testFlag(Qt::ToolTip))
            return w;
    return nullptr;
}

bool QtPreviewWindowAdapter::isWindowFullScreen() const {
    QWidget* w = window();
    return w && w->windowState().testFlag(Qt::WindowFullScreen);
}

void QtPreviewWindowAdapter::toggleFullScreen() {
    // Flips the full-screen bit alone, so a maximized window keeps that state for its return.
    if (QWidget* w = window()) w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
}

bool QtPreviewWindowAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowFullScreen);
        const bool is = static_cast<QWidget*>(watched)->windowState().testFlag(Qt::WindowFullScreen);
        // The widget already holds its new state here; maximizing or minimizing leaves both flags
        // equal and emits nothing.
        if (!was && is) emit windowDidEnterFullScreen();
        if (was && !is) emit windowDidExitFullScreen();
    }
    return PreviewWindowAdapter::eventFilter(watched, event);
}

} // namespace cutova
