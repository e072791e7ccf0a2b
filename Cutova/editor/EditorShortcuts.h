// The editor window's 37 keyboard shortcuts, as QActions on the editor view (window context:
// active whenever the editor's window is the active window). Each row names its keys, whether it
// is guarded and its rule; every rule reads the app state at the key press and calls one or more
// EditorCommands. Guarded shortcuts (the plain keys and Ctrl+A) do nothing while a text overlay
// is being edited in place.
//
// Keys typed into a text field stay in the field: while a QLineEdit, QTextEdit, QPlainTextEdit or
// spin box has the focus, no shortcut without Ctrl or Alt takes its key. A focused widget that
// marks itself (or an ancestor) with takesDeleteKey() keeps Delete and Backspace to itself (the
// media browser removes its selected items), so the window's delete rule does not run as well.
//
// Ctrl stands for the Command key and Alt for Option. Owned by the editor window; main thread.
#pragma once

#include "foundation/Uuid.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace cutova {

class AppState;
class EditorCommands;
class EditorSettings;

// The keys of "?" (Shift and "/"), first the one menus show.
QList<QKeySequence> questionMarkKeys();

class EditorShortcuts : public QObject {
    Q_OBJECT
  public:
    struct Shortcut {
        QKeySequence keys;
        bool guarded;
        QString name; // what the action does, for the shortcuts sheet and tests
        std::function<void()> action;
    };

    // Steps of the timeline zoom and their bounds.
    static constexpr double zoomStep = 1.25;
    static constexpr double minimumZoom = 0.1;
    static constexpr double maximumZoom = 10;
    // One frame at 30 fps, whatever the project's rate.
    static constexpr double nudgeStep = 1.0 / 30.0;

    EditorShortcuts(QWidget& window, AppState& appState, EditorSettings& settings, EditorCommands& commands);
    ~EditorShortcuts() override;

    const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
    const std::vector<QAction*>& actions() const { return actions_; }

    // Marks `widget` (and what lies inside it) as the owner of Delete and Backspace while focused.
    static void setTakesDeleteKey(QWidget* widget, bool takes = true);
    // True when a text field (line edit, text edit, spin box) has the keyboard focus.
    static bool isTextInputFocused();
    // True when `object` is a text field or lies inside one.
    static bool isTextInputWidget(const QObject* object);

    // The rules, also run by the toolbar and the window's Delete command.
    void splitAtPlayhead();
    void deleteRule(bool ripple);
    void toggleMediaBrowser();
    void toggleInspector();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void add(QKeySequence keys, bool guarded, const QString& name, std::function<void()> action);
    bool editingText() const;
    void selectionRule(const std::function<void(const UuidSet&)>& textOp,
                       const std::function<void(const UuidSet&)>& clipOp);
    void cut();
    void nudge(bool forward);
    void detachOrRelinkAudio();
    void selectAll();

    QWidget& window_;
    AppState& appState_;
    EditorSettings& settings_;
    EditorCommands& commands_;
    std::vector<Shortcut> shortcuts_;
    std::vector<QAction*> actions_;
};

} // namespace cutova
