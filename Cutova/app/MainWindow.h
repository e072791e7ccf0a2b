// The editor's one top-level window and its root content: the start screen while the app state
// shows the project browser, and the application-wide sheets (new project, feedback) over it.
// The editor screen joins when it exists; until then the start screen stays in place when a
// project opens. Owned by main(); main thread only.
#pragma once

#include "feedback/FeedbackView.h"
#include "start/ProjectBrowserView.h"

#include <QMainWindow>

class QApplication;

namespace cutova {

class AppState;
class SheetPresenter;

// The Fusion style with the design system's dark palette.
void applyDarkPalette(QApplication& app);

struct MainWindowServices {
    StartScreenServices start;
    FeedbackServices feedback;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(AppState& appState, MainWindowServices services, QWidget* parent = nullptr);

    ProjectBrowserView* startScreen() const { return startScreen_; }
    SheetPresenter* newProjectSheet() const { return newProjectSheet_; }
    SheetPresenter* feedbackSheet() const { return feedbackSheet_; }

  private:
    AppState& appState_;
    ProjectBrowserView* startScreen_ = nullptr;
    SheetPresenter* newProjectSheet_ = nullptr;
    SheetPresenter* feedbackSheet_ = nullptr;
};

} // namespace cutova
