// PreviewWindowAdapter: what the full-screen preview needs of the application's windows — the
// window to use (the active one, else the main one, else the first), whether it is in full
// screen, a request to toggle that (answered later, when the window has moved), and a signal
// whenever any window enters or leaves full screen. The application gives a Qt one; tests a
// fake. Main thread only.
#pragma once

#include <QObject>

namespace cutova {

class PreviewWindowAdapter : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~PreviewWindowAdapter() override = default;

    virtual bool hasWindow() const = 0;
    // False without a window.
    virtual bool isWindowFullScreen() const = 0;
    // Asks the window to enter or leave full screen; nothing without a window.
    virtual void toggleFullScreen() = 0;

  signals:
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();
};

} // namespace cutova
