// The editor's one top-level window and its root content: the start screen while the app state
// shows the project browser, otherwise the editor (a new EditorView, with new view models, each
// time a project opens; a fresh start screen each time it closes), and the application-wide
// sheets (new project, feedback) over either. Owned by main(); main thread only.
#pragma once

#include "editor/EditorView.h"
#include "feedback/FeedbackView.h"
#include "foundation/Published.h"
#include "start/ProjectBrowserView.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>

#include <optional>
#include <utility>

class QApplication;
class QStackedWidget;

namespace cutova {

class AppState;
class MediaFileImporter;
class MenuCommands;
class SheetPresenter;
class Updater;
class UserDefaults;

// The Fusion style with the design system's dark palette, and the native controls drawn to match.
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
    // The share sheet of the open project, from the File menu; without one the item is disabled.
    std::function<QDialog*(AppState&, QWidget* host)> shareSheet;
    // The menu bar's: where the window's size and the View toggles are stored (the standard
    // defaults when null), the importer behind "Import Media..." and the updater behind
    // "Check for Updates..." (each command disabled without its service).
    UserDefaults* defaults = nullptr;
    MediaFileImporter* importer = nullptr;
    Updater* updater = nullptr;
};

// The window's area and state as stored between launches, and read back (none when unreadable).
QString windowGeometryText(const QRect& normal, Qt::WindowStates states);
std::optional<std::pair<QRect, Qt::WindowStates>> parseWindowGeometry(const QString& text);

// Where a stored window area opens on the screens there are now, given by their available areas
// (the primary screen's first) and the window manager's frame around the area (none before the
// window is first shown, or without a window manager). An area whose frame lies wholly on one
// screen is kept exactly; any other goes to the screen that shows most of it (the primary one
// when none shows any), no larger than that screen and moved the least way onto it.
QRect fittedWindowArea(const QRect& area, const QMargins& frame, const QList<QRect>& screens);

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
    SheetPresenter* shareSheet() const { return shareSheet_; }
    // True while the share sheet is asked for.
    Published<bool> isShowingShareSheet{false};
    MenuCommands& menuCommands() const { return *menuCommands_; }

    // The window's sizes in logical pixels.
    static constexpr int defaultWidth = 1280, defaultHeight = 800;
    static constexpr int minimumWidth = 900, minimumHeight = 600;
    // The stored geometry of the window, restored at the next launch: its own area, without a
    // window manager's frame (see windowGeometryText).
    static inline const QString geometryKey = QStringLiteral("mainWindowGeometry");

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    static void noteFirstPaint(QWidget* screen, const char* name);

  private:
    void syncScreen();
    void restoreGeometryFromDefaults();
    void fitFrameOntoScreens();

    AppState& appState_;
    MainWindowServices services_;
    QStackedWidget* screens_ = nullptr;
    QPointer<ProjectBrowserView> startScreen_;
    QPointer<EditorView> editor_;
    SheetPresenter* newProjectSheet_ = nullptr;
    SheetPresenter* feedbackSheet_ = nullptr;
    SheetPresenter* exportSheet_ = nullptr;
    SheetPresenter* publishSheet_ = nullptr;
    SheetPresenter* shareSheet_ = nullptr;
    MenuCommands* menuCommands_ = nullptr;
    UserDefaults* defaults_ = nullptr;
    // The window manager's frame is known once the window shows: it is checked against the
    // screens then, once (fitFrameOntoScreens), and the stored state set after.
    bool fitFrameWhenExposed_ = false;
    Qt::WindowStates stateWhenExposed_ = Qt::WindowNoState;
};

} // namespace cutova
