// The toolbar's save state under the project title: a spinner and "Saving..." while a save runs,
// a warning dot and "Unsaved" while changes wait, a check and the relative saved time once saved,
// nothing before the first save. The relative time is worked out again every 30 seconds while
// the indicator is shown. Reads the app state only. Owned by the toolbar; main thread only.
#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;
class QTimer;

namespace cutova {

class AppState;
class Spinner;
class WallClock;

// "Saved just now", "Saved 1 min ago", "Saved 12 min ago", "Saved 1 hr ago", "Saved 48 hrs ago"
// for the seconds elapsed since the save (a negative interval counts as just now).
QString savedTimeText(qint64 elapsedSeconds);

class SaveIndicatorView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int refreshIntervalMs = 30000;

    SaveIndicatorView(AppState& appState, const WallClock& clock, QWidget* parent = nullptr);

    enum class State { none, saving, unsaved, saved };
    State state() const { return state_; }
    QString text() const;

    // Works the state and the relative time out again (what the 30-second refresh does).
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    AppState& appState_;
    const WallClock& clock_;
    State state_ = State::none;
    Spinner* spinner_;
    QWidget* symbol_;
    QLabel* label_;
    QTimer* timer_;
};

} // namespace cutova
