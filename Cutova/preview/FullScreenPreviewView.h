// The preview alone over the whole editor window: the player's picture on black (or "Select
// media to preview" without a player), a close button in the top-right corner, and while the
// pointer is over the view or a scrub runs, a bar at the bottom with a scrubber and the current
// time and duration. Escape (and the window's cancel command) dismisses the preview but leaves a
// full-screen window as it is; the close button toggles the preview off, leaving the window's
// full-screen mode when the preview entered it. Main thread only.
#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace cutova {

class PreviewFrameFeed;
class PreviewViewModel;

// The scrubber of the bar: a 4 px track, the fill to the position and a 10 px knob while dragged.
// A press seeks at once (a drag from distance 0); every move seeks again.
class FullScreenScrubber : public QWidget {
    Q_OBJECT
  public:
    explicit FullScreenScrubber(PreviewViewModel& viewModel, QWidget* parent = nullptr);

    bool isScrubbing() const { return scrubbing_; }
    double position() const; // 0 to 1
    // The fraction of the width at x, limited to 0 … 1 (0 for a width of 0).
    static double fraction(double x, double width);

  signals:
    void scrubbingChanged(bool scrubbing);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void scrubTo(double x);

    PreviewViewModel& viewModel_;
    bool scrubbing_ = false;
    double scrubPosition_ = 0;
};

class FullScreenPreviewView : public QWidget {
    Q_OBJECT
  public:
    FullScreenPreviewView(PreviewViewModel& viewModel, PreviewFrameFeed& feed, QWidget* parent = nullptr);

    bool isHoveringControls() const { return hovering_; }
    QWidget* controlsBar() const { return bar_; }
    FullScreenScrubber* scrubber() const { return scrubber_; }
    QAbstractButton* closeButton() const { return close_; }
    QWidget* emptyState() const { return empty_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void layoutChildren();
    void syncBar();
    void syncPlayer();

    PreviewViewModel& viewModel_;
    QWidget* surface_ = nullptr;
    QWidget* empty_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QWidget* bar_ = nullptr;
    FullScreenScrubber* scrubber_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* duration_ = nullptr;
    bool hovering_ = false;
};

} // namespace cutova
