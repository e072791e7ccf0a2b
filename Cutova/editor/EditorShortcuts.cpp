/*
 * Turns key presses in the editor window into calls on EditorCommands or changes of AppState and
 * EditorSettings. The constructor registers one QAction per row through add(), and an
 * application-wide event filter decides beforehand whether a key belongs to the focused widget
 * instead. A key that passes the filter triggers its action, which checks the text editing guard
 * and then runs its rule. The rules read the selection at that moment, and where several kinds of
 * item are selected a fixed order decides which one is acted on.
 */
#include "editor/EditorShortcuts.h"

#include "editor/EditorCommands.h"
#include "editor/EditorSettings.h"
#include "state/AppState.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace cutova {

namespace {

// Name of the dynamic property that setTakesDeleteKey() writes and takesDeleteKey() reads.
const char* const kTakesDeleteKey = "cutovaTakesDeleteKey";

bool isTextInput(const QObject* object) {
    // Walks up the parents because the focus can sit on an inner part, such as the line edit
    // within a spin box. A null object skips the loop and gives false.
    for (const QObject* o = object; o; o = o->parent()) {
        if (qobject_cast<const QLineEdit*>(o) || qobject_cast<const QTextEdit*>(o) ||
            qobject_cast<const QPlainTextEdit*>(o) || qobject_cast<const QAbstractSpinBox*>(o))
            return true;
        // The window itself is still checked, but nothing above it, so a dialog does not inherit
        // an answer from the widget that is its parent.
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) break;
    }
    return false;
}

bool takesDeleteKey(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        // An unset property reads as false, so a widget without the mark passes the question on to
        // its parent.
        if (o->property(kTakesDeleteKey).toBool()) return true;
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) break;
    }
    return false;
}

} // namespace

EditorShortcuts::EditorShortcuts(QWidget& window, AppState& appState, EditorSettings& settings,
                                 EditorCommands& commands)
    : QObject(&window), window_(window), appState_(appState), settings_(settings), commands_(commands) {
    using K = QKeySequence;
    // The lambdas below capture a and c by reference, which binds them to the objects and not to
    // these local names. AppState and EditorCommands must therefore outlive the actions.
    AppState& a = appState_;
    EditorCommands& c = commands_;
    add(K(Qt::CTRL | Qt::Key_B), false, "Split at Playhead", [this] { splitAtPlayhead(); });
    add(K(Qt::Key_S), true, "Split at Playhead", [this] { splitAtPlayhead(); });
    add(K(Qt::Key_T), true, "Add Text", [&c] { c.addTextAtPlayhead(); });
    // Backspace and Shift+Backspace share one rule; the flag matters only when it comes down to
    // clips.
    add(K(Qt::Key_Backspace), true, "Delete", [this] { deleteRule(false); });
    add(K(Qt::SHIFT | Qt::Key_Backspace), false, "Ripple Delete", [this] { deleteRule(true); });
    add(K(Qt::CTRL | Qt::Key_Z), false, "Undo", [&c] { c.undoLastEdit(); });
    add(K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), false, "Redo", [&c] { c.redoLastEdit(); });
    add(K(Qt::Key_A), true, "Select Tool", [&a] { a.currentTool = TimelineTool::select; });
    add(K(Qt::Key_B), true, "Razor Tool", [&a] { a.currentTool = TimelineTool::razor; });
    add(K(Qt::Key_P), true, "Toggle Magnet", [&a] { a.isMagnetEnabled = !a.isMagnetEnabled.get(); });
    add(K(Qt::Key_N), true, "Toggle Snapping", [&a] { a.isSnappingEnabled = !a.isSnappingEnabled.get(); });
    add(K(Qt::CTRL | Qt::SHIFT | Qt::Key_A), false, "Detach or Relink Audio", [this] { detachOrRelinkAudio(); });
    add(K(Qt::Key_F), true, "Full Screen Preview", [&c] { c.presentFullScreenPreview(); });
    add(K(Qt::CTRL | Qt::Key_1), false, "Toggle Media Browser", [this] { toggleMediaBrowser(); });
    add(K(Qt::CTRL | Qt::Key_2), false, "Toggle Inspector", [this] { toggleInspector(); });
    add(K(Qt::CTRL | Qt::Key_E), false, "Export", [&a] { a.isShowingExportSheet = true; });
    // Each press multiplies the zoom by 1.25 and the result is capped: from 9 the product is
    // 11.25, so the zoom becomes 10.
    add(K(Qt::CTRL | Qt::Key_Equal), false, "Zoom In",
        [&a] { a.zoomLevel = std::min(a.zoomLevel.get() * zoomStep, maximumZoom); });
    // Dividing by the same step undoes a zoom in, unless a bound cut it off. From 0.11 the result
    // would be 0.088, so the zoom stops at 0.1.
    add(K(Qt::CTRL | Qt::Key_Minus), false, "Zoom Out",
        [&a] { a.zoomLevel = std::max(a.zoomLevel.get() / zoomStep, minimumZoom); });
    add(K(Qt::CTRL | Qt::Key_0), false, "Zoom to Fit", [&c] { c.zoomToFit(); });
    add(K(Qt::CTRL | Qt::Key_A), true, "Select All", [this] { selectAll(); });
    add(K(Qt::Key_Escape), true, "Deselect", [&c] { c.clearSelection(); });
    // selectionRule() picks one of the two operations, with text overlays before clips.
    add(K(Qt::CTRL | Qt::Key_D), false, "Duplicate", [this, &c] {
        selectionRule([&c](const UuidSet& s) { c.duplicateTextOverlays(s); },
                      [&c](const UuidSet& s) { c.duplicateClips(s); });
    });
    add(K(Qt::CTRL | Qt::Key_C), false, "Copy", [this, &c] {
        selectionRule([&c](const UuidSet& s) { c.copySelectedTextOverlays(s); },
                      [&c](const UuidSet& s) { c.copyClips(s); });
    });
    add(K(Qt::CTRL | Qt::Key_X), false, "Cut", [this] { cut(); });
    // Copied text overlays win over copied clips, whatever is selected now.
    add(K(Qt::CTRL | Qt::Key_V), false, "Paste", [&c] {
        if (c.hasCopiedTextOverlays())
            c.pasteText();
        else
            c.pasteClips();
    });
    add(K(Qt::SHIFT | Qt::Key_Right), false, "Nudge Forward", [this] { nudge(true); });
    add(K(Qt::SHIFT | Qt::Key_Left), false, "Nudge Backward", [this] { nudge(false); });
    add(K(Qt::Key_M), true, "Next Marker", [&c] { c.jumpToNextMarker(); });
    add(K(Qt::SHIFT | Qt::Key_M), false, "Add Marker", [&c] { c.addMarkerAtPlayhead(); });
    add(K(Qt::CTRL | Qt::Key_G), false, "Group Clips", [&c] { c.groupSelectedClips(); });
    add(K(Qt::CTRL | Qt::SHIFT | Qt::Key_G), false, "Ungroup Clips", [&c] { c.ungroupSelectedClips(); });
    add(questionMarkKeys().front(), false, "Keyboard Shortcuts", [&a] { a.isShowingKeyboardShortcuts = true; });
    // Must directly follow its add(), since back() is the action just registered. The row in
    // shortcuts_ keeps only the first form.
    actions_.back()->setShortcuts(questionMarkKeys());
    add(K(Qt::Key_I), true, "Mark In", [&c] { c.setMarkIn(); });
    add(K(Qt::Key_O), true, "Mark Out", [&c] { c.setMarkOut(); });
    add(K(Qt::ALT | Qt::Key_I), false, "Clear In", [&c] { c.clearMarkIn(); });
    add(K(Qt::ALT | Qt::Key_O), false, "Clear Out", [&c] { c.clearMarkOut(); });
    add(K(Qt::ALT | Qt::Key_X), false, "Clear In and Out", [&c] { c.clearInOutPoints(); });
    // Installed on the application because the focus can be on any widget in the window;
    // eventFilter() sorts out events meant for other windows.
    qApp->installEventFilter(this);
}

QList<QKeySequence> questionMarkKeys() {
    // An X server reports Shift and "/" as "?", which a shortcut of plain "?" matches; toolkits
    // that keep Shift on the key need the second form.
    return {QKeySequence(Qt::Key_Question), QKeySequence(Qt::SHIFT | Qt::Key_Question)};
}

EditorShortcuts::~EditorShortcuts() {
    // Undoes the installation in the constructor, so that no event is routed here while the object
    // is being destroyed.
    qApp->removeEventFilter(this);
}

// Registers one shortcut. The action and the row are appended together, so both lists share the
// same index. The guard is applied only in the triggered handler; calling the function stored in a
// row runs the rule without it.
void EditorShortcuts::add(QKeySequence keys, bool guarded, const QString& name, std::function<void()> action) {
    auto* qaction = new QAction(name, &window_);
    qaction->setShortcut(keys);
    qaction->setShortcutContext(Qt::WindowShortcut);
    qaction->setAutoRepeat(true);
    // The handler takes its own copy of the action, so this must come before the move into
    // shortcuts_ below. With this object as the context, the connection ends when it is destroyed.
    connect(qaction, &QAction::triggered, this, [this, guarded, action] {
        if (guarded && editingText()) return;
        action();
    });
    window_.addAction(qaction);
    actions_.push_back(qaction);
    shortcuts_.push_back({keys, guarded, name, std::move(action)});
}

bool EditorShortcuts::editingText() const {
    return appState_.isEditingTextOverlay.get();
}

void EditorShortcuts::setTakesDeleteKey(QWidget* widget, bool takes) {
    widget->setProperty(kTakesDeleteKey, takes);
}

bool EditorShortcuts::isTextInputFocused() {
    return isTextInput(QApplication::focusWidget());
}

bool EditorShortcuts::isTextInputWidget(const QObject* object) {
    return isTextInput(object);
}

// Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut.
// Accepting it makes the key arrive as an ordinary key press. Other events, and events of other
// windows, pass through untouched.
bool EditorShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_.window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is left out on purpose: Shift+M in a text field types a capital letter and adds no
    // marker, while Ctrl+B still splits.
    const bool commandKeys = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Accepting the override hands the key to the focused widget instead of the shortcut.
    if (!commandKeys && isTextInput(widget)) {
        event->accept();
        return true;
    }
    if (!commandKeys && (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) && takesDeleteKey(widget)) {
        event->accept();
        return true;
    }
    return false;
}

// --- rules

void EditorShortcuts::splitAtPlayhead() {
    // One selected text is split as text, and with none the clip command runs. With two or more,
    // nothing happens.
    const std::size_t texts = appState_.selectedTextOverlayIDs->size();
    if (texts == 1)
        commands_.splitSelectedTextAtPlayhead();
    else if (texts == 0)
        commands_.splitSelectionAtPlayhead();
}

void EditorShortcuts::deleteRule(bool ripple) {
    // The first kind found wins, in the order marker, transition, text overlays, clips. With a
    // marker and three clips selected, one press deletes the marker and leaves the clips alone. An
    // empty selection does nothing.
    if (const auto marker = appState_.selectedMarkerID.get()) {
        commands_.deleteMarker(*marker);
    } else if (const auto transition = appState_.selectedTransitionClipID.get()) {
        commands_.removeTransition(*transition);
        // The selection named the clip whose transition is now gone, so it is cleared; otherwise
        // the next press would take this branch again.
        appState_.selectedTransitionClipID = std::nullopt;
    } else if (const UuidSet texts = appState_.selectedTextOverlayIDs.get(); !texts.empty()) {
        commands_.deleteTextOverlays(texts);
    } else if (const UuidSet clips = appState_.selectedClipIDs.get(); !clips.empty()) {
        if (ripple)
            commands_.rippleDelete(clips);
        else
            commands_.deleteClips(clips);
    }
}

void EditorShortcuts::selectionRule(const std::function<void(const UuidSet&)>& textOp,
                                    const std::function<void(const UuidSet&)>& clipOp) {
    // The set is a copy, so the operation may change the selection while it works through the ids.
    // With nothing selected, neither operation runs.
    if (const UuidSet texts = appState_.selectedTextOverlayIDs.get(); !texts.empty())
        textOp(texts);
    else if (const UuidSet clips = appState_.selectedClipIDs.get(); !clips.empty())
        clipOp(clips);
}

void EditorShortcuts::cut() {
    if (const UuidSet texts = appState_.selectedTextOverlayIDs.get(); !texts.empty()) {
        // The copy comes before the delete, while the items still exist.
        commands_.copySelectedTextOverlays(texts);
        commands_.deleteTextOverlays(texts);
    } else if (const UuidSet clips = appState_.selectedClipIDs.get(); !clips.empty()) {
        commands_.copyClips(clips);
        commands_.deleteClips(clips);
    }
}

void EditorShortcuts::nudge(bool forward) {
    if (const UuidSet texts = appState_.selectedTextOverlayIDs.get(); !texts.empty()) {
        // Texts are nudged one by one and are told only the direction, whereas clips move together
        // in one command by a signed step of 1/30.
        for (const Uuid& id : texts)
            commands_.nudgeText(id, forward);
    } else if (const UuidSet clips = appState_.selectedClipIDs.get(); !clips.empty()) {
        commands_.moveClips(clips, forward ? nudgeStep : -nudgeStep);
    }
}

void EditorShortcuts::detachOrRelinkAudio() {
    const std::optional<Uuid> id = appState_.selectedClipID();
    if (!id) return;
    const std::optional<Clip> clip = appState_.selectedClip();
    // Relinks only when the clip is found and marked as detached, so pressing the keys again
    // reverses the first press.
    if (clip && clip->audioDetached)
        commands_.relinkAudio(*id);
    else
        commands_.detachAudio(*id);
}

void EditorShortcuts::selectAll() {
    // The event filter does not claim Ctrl combinations for text fields, so this rule checks the
    // focus itself.
    if (isTextInputFocused()) return; // the field selects its own text
    commands_.selectAll();
}

void EditorShortcuts::toggleMediaBrowser() {
    // Only the setting changes here; views that subscribe to it, such as the toolbar's toggle,
    // follow from there.
    settings_.isMediaBrowserVisible = !settings_.isMediaBrowserVisible.get();
}

void EditorShortcuts::toggleInspector() {
    settings_.isInspectorVisible = !settings_.isInspectorVisible.get();
}

} // namespace cutova
