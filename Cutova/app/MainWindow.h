// The editor's one top-level window and its root content: the start screen while the app state
// shows the project browser, otherwise the editor (a new EditorView, with new view models, each
// time a project opens; a fresh start screen each time it closes), and the application-wide
// sheets (new project, feedback) over either. Owned by main(); main thread only.
#pragma once

#include "editor/EditorView.h"
#include "feedback/FeedbackView.h"
#include "start/ProjectBrowserView.h"

#include <QMainWindow>
#include <QPointer>

class QApplication;
class QStackedWidget;

namespace cutova {

class AppState;
class SheetPresenter;

// The Fusion style with the design system's dark palette.
void applyDarkPalette(QApplication& app);

struct MainWindowServices {
    StartScreenServices start;
    FeedbackServices feedback;
    // What the editor is built with (the shared composition builder when none is given).
    EditorServices editor;
    // The export and publishing sheets, presented over the editor while their flags are set;
    // without one, the editor's button for it is disabled.
    std::function<QDialog*(AppState&, QWidget* host)> exportSheet;
    std::function<QDialog*(AppState&, QWidget* host)> publishSheet;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(AppState& appState, MainWindowServices services, QWidget* parent = nullptr);

    // The screen shown now: exactly one of the two is non-null.
    ProjectBrowserView* startScreen() const { return startScreen_; }
    EditorView* editor() const { return editor_; }
    SheetPresenter* newProjectSheet() const { return newProjectSheet_; }
    SheetPresenter* feedbackSheet() const { return feedbackSheet_; }
    SheetPresenter* exportSheet() const { return exportSheet_; }
    SheetPresenter* publishSheet() const { return publishSheet_; }

  private:
    void syncScreen();

    AppState& appState_;
    MainWindowServices services_;
    QStackedWidget* screens_ = nullptr;
    QPointer<ProjectBrowserView> startScreen_;
    QPointer<EditorView> editor_;
    SheetPresenter* newProjectSheet_ = nullptr;
    SheetPresenter* feedbackSheet_ = nullptr;
    SheetPresenter* exportSheet_ = nullptr;
    SheetPresenter* publishSheet_ = nullptr;
};

} // namespace cutova
