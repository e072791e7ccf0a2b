// The bar under the preview picture: a scrubber across the width, then one row of the elapsed
// timecode, the six transport buttons (start, frame back, play/pause, frame forward, end, loop),
// the scope toggle, the playback-rate, preview-quality, canvas-ratio and canvas-background menus,
// the full-screen button and the total duration. It keeps only the state of a scrub drag; every
// control reads and calls the player model, the app state or the editing engine. A scrub drag
// seeks exactly, at most once per turn of the event loop (the newest position wins), and never
// starts or stops playback. A playhead tick repaints only the scrubber and the elapsed time.
// While the preview cannot keep up and drops frames, the bar says so in words and lights the
// quality menu, where a lower quality makes it play smoothly.
// Owned by the editor window; main thread only.
#pragma once

#include <QWidget>

class QLabel;

namespace cutova {

class AppState;
class MenuButton;
class PlainButton;
class PreviewViewModel;
class TimelineViewModel;

// "1x", "2x", "0.25x", "0.5x", "1.5x": whole rates as integers, others with up to two digits.
QString rateText(float rate);

class TransportScrubber : public QWidget {
    Q_OBJECT
  public:
    explicit TransportScrubber(PreviewViewModel& previewVM, QWidget* parent = nullptr);

    bool isScrubbing() const { return scrubbing_; }
    double scrubPosition() const { return scrubPosition_; }
    // The fraction drawn now: the drag's while scrubbing, else the player's progress.
    double shownFraction() const;
    int pendingSeeks() const { return seekPosted_ ? 1 : 0; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void scrubTo(double x);
    void flushSeek();

    PreviewViewModel& previewVM_;
    bool scrubbing_ = false;
    double scrubPosition_ = 0;
    bool seekPosted_ = false;
};

class TransportControlsView : public QWidget {
    Q_OBJECT
  public:
    // Without an engine the quality and canvas menus are left out.
    TransportControlsView(PreviewViewModel& previewVM, AppState& appState, TimelineViewModel* timelineVM,
                          QWidget* parent = nullptr);

    TransportScrubber* scrubber() const { return scrubber_; }
    QWidget* elapsedTime() const { return elapsed_; }
    QWidget* totalTime() const { return total_; }
    // Shown while a library item, not the timeline, is in the preview, naming it.
    QLabel* sourceLabel() const { return source_; }
    // Shown while the preview is dropping frames, pointing at the quality menu.
    QLabel* droppingFramesLabel() const { return dropping_; }
    QString elapsedText() const;
    QString totalText() const;
    PlainButton* skipToStartButton() const { return start_; }
    PlainButton* stepBackButton() const { return stepBack_; }
    PlainButton* playButton() const { return play_; }
    PlainButton* stepForwardButton() const { return stepForward_; }
    PlainButton* skipToEndButton() const { return end_; }
    PlainButton* loopButton() const { return loop_; }
    PlainButton* scopeToggle() const { return scope_; }
    MenuButton* rateMenu() const { return rate_; }
    MenuButton* qualityMenu() const { return quality_; }
    PlainButton* fullScreenButton() const { return fullScreen_; }
    MenuButton* ratioMenu() const { return ratio_; }
    MenuButton* backgroundMenu() const { return background_; }

  private:
    void syncLoop();
    void syncQuality();

    PreviewViewModel& previewVM_;
    AppState& appState_;
    TimelineViewModel* timelineVM_;
    TransportScrubber* scrubber_;
    QWidget* elapsed_;
    QWidget* total_;
    QLabel* source_;
    QLabel* dropping_;
    PlainButton* start_;
    PlainButton* stepBack_;
    PlainButton* play_;
    PlainButton* stepForward_;
    PlainButton* end_;
    PlainButton* loop_;
    PlainButton* scope_;
    MenuButton* rate_;
    MenuButton* quality_ = nullptr;
    PlainButton* fullScreen_;
    MenuButton* ratio_ = nullptr;
    MenuButton* background_ = nullptr;
};

} // namespace cutova
