// The toolbar's word on an export that runs on after its sheet closed: "Exporting 42%" over a thin
// bar, shown while an export runs and the export sheet is not on screen (the sheet shows its own
// progress). A click offers to cancel the export. Owned by the editor's toolbar; main thread only.
#pragma once

#include <QWidget>

class QProgressBar;

namespace cutova {

class AppState;
class ExportRuns;
class MenuButton;

class ExportProgressView : public QWidget {
    Q_OBJECT
  public:
    ExportProgressView(ExportRuns& runs, AppState& appState, QWidget* parent = nullptr);

    MenuButton* button() const { return button_; }
    QProgressBar* bar() const { return bar_; }
    // "Exporting 42%"
    QString text() const;

  private:
    void sync();

    ExportRuns& runs_;
    AppState& appState_;
    MenuButton* button_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

} // namespace cutova
