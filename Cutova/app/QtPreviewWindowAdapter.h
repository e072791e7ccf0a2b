// QtPreviewWindowAdapter: the full-screen preview's view of the application's windows on Qt.
// The window is the active top-level window, else the first visible top-level window that has a
// main-window role (a QMainWindow), else the first top-level window. It watches every top-level
// widget's window-state changes and reports each entry into and exit from full screen.
// Main thread only; lives as long as the application object it filters.
#pragma once

#include "playback/PreviewWindowAdapter.h"

class QWidget;

namespace cutova {

class QtPreviewWindowAdapter : public PreviewWindowAdapter {
    Q_OBJECT
  public:
    explicit QtPreviewWindowAdapter(QObject* parent = nullptr);
    ~QtPreviewWindowAdapter() override;

    bool hasWindow() const override { return window() != nullptr; }
    bool isWindowFullScreen() const override;
    void toggleFullScreen() override;

    QWidget* window() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace cutova
