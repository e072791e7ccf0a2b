/*
 * Checks which operation a key press runs in a real editor, given the selection, the focused
 * widget and the app state. The fixture swaps the editor's commands for a recorder that writes a
 * line of text per operation and changes nothing else. A test sets the selection with select(),
 * sends a key with press() and compares the lines that come back; shortcuts that change state
 * instead are checked by reading the app state or the settings. Because the recorder does no
 * editing, the selection stays as set unless the shortcut code itself changes it.
 */
#include "app/editor/EditorTestSupport.h"

#include "editor/EditorCommands.h"
#include "editor/EditorShortcuts.h"
#include "editor/EditorSlot.h"
#include "state/AppState.h"

#include <QLineEdit>
#include <QSpinBox>

namespace cutova::testing {
namespace {

// Writes one line per operation: its name and its arguments.
class RecordingCommands : public EditorCommands {
  public:
    // Keeps a reference to the caller's log, which must outlive this object.
    explicit RecordingCommands(std::vector<QString>& log) : log_(log) {}
    // Shortens an id to its last two characters, so idOf(11) prints as 11 and a set of two as
    // 11,12. The order is the set's own iteration order, and the expected lines rely on it being
    // ascending.
    static QString ids(const UuidSet& set) {
        QStringList names;
        for (const Uuid& id : set)
            names << id.toString(QUuid::WithoutBraces).right(2);
        return names.join(QLatin1Char(','));
    }
    void note(const QString& line) { log_.push_back(line); }
    void splitSelectedTextAtPlayhead() override { note("splitSelectedTextAtPlayhead"); }
    void splitSelectionAtPlayhead() override { note("splitSelectionAtPlayhead"); }
    void addTextAtPlayhead() override { note("addTextAtPlayhead"); }
    void addMarkerAtPlayhead() override { note("addMarkerAtPlayhead"); }
    void deleteClips(const UuidSet& s) override { note("deleteClips " + ids(s)); }
    void rippleDelete(const UuidSet& s) override { note("rippleDelete " + ids(s)); }
    void deleteMarker(const Uuid& id) override { note("deleteMarker " + ids({id})); }
    void removeTransition(const Uuid& id) override { note("removeTransition " + ids({id})); }
    void removeAdjustmentLayer(const Uuid& id) override { note("removeAdjustmentLayer " + ids({id})); }
    void deleteTextOverlays(const UuidSet& s) override { note("deleteTextOverlays " + ids(s)); }
    void duplicateTextOverlays(const UuidSet& s) override { note("duplicateTextOverlays " + ids(s)); }
    void duplicateClips(const UuidSet& s) override { note("duplicateClips " + ids(s)); }
    void copySelectedTextOverlays(const UuidSet& s) override { note("copySelectedTextOverlays " + ids(s)); }
    void copyClips(const UuidSet& s) override { note("copyClips " + ids(s)); }
    // A query rather than an operation, so it writes no line; otherwise a paste would show an
    // extra entry in the log.
    bool hasCopiedTextOverlays() const override { return textClipboard; }
    void pasteText() override { note("pasteText"); }
    void pasteClips() override { note("pasteClips"); }
    // Takes a single id, so nudging three texts shows up as three lines, whereas moving clips
    // passes the whole set and gives one.
    void nudgeText(const Uuid& id, bool forward) override {
        note(QStringLiteral("nudgeText %1 %2").arg(ids({id}), forward ? "forward" : "back"));
    }
    // Four fixed decimals make the step comparable as text: 1/30 is written as 0.0333, and its
    // negative as -0.0333.
    void moveClips(const UuidSet& s, double delta) override {
        note(QStringLiteral("moveClips %1 %2").arg(ids(s)).arg(delta, 0, 'f', 4));
    }
    void jumpToNextMarker() override { note("jumpToNextMarker"); }
    void groupSelectedClips() override { note("groupSelectedClips"); }
    void ungroupSelectedClips() override { note("ungroupSelectedClips"); }
    void detachAudio(const Uuid& id) override { note("detachAudio " + ids({id})); }
    void relinkAudio(const Uuid& id) override { note("relinkAudio " + ids({id})); }
    void zoomToFit() override { note("zoomToFit"); }
    void undoLastEdit() override { note("undoLastEdit"); }
    void redoLastEdit() override { note("redoLastEdit"); }
    void selectAll() override { note("selectAll"); }
    void clearSelection() override { note("clearSelection"); }
    void setMarkIn() override { note("setMarkIn"); }
    void setMarkOut() override { note("setMarkOut"); }
    void clearMarkIn() override { note("clearMarkIn"); }
    void clearMarkOut() override { note("clearMarkOut"); }
    void clearInOutPoints() override { note("clearInOutPoints"); }
    void presentFullScreenPreview() override { note("presentFullScreenPreview"); }
    // Public so that a test can pretend text has been copied; it decides between pasting text and
    // pasting clips.
    bool textClipboard = false;

  private:
    std::vector<QString>& log_;
};

// Writes n in decimal into the last group, so the two characters that ids() keeps are n itself.
// Numbers from 10 to 99 therefore stay distinct and readable in the log.
Uuid idOf(int n) {
    return QUuid(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}
// Clips are numbered from 11, texts from 21 and the marker is 31, so an operation that got the
// wrong kind of item is visible in its logged line.
const Uuid c1 = idOf(11), c2 = idOf(12), t1 = idOf(21), t2 = idOf(22), t3 = idOf(23), m1 = idOf(31);

// The field order matters, because the cases fill it by position: clips, texts, transition,
// marker. Fields left off at the end are empty, so {{c1}} selects one clip and nothing else.
struct Selection {
    UuidSet clips;
    UuidSet texts;
    std::optional<Uuid> transition;
    std::optional<Uuid> marker;
};

class EditorShortcutsTest : public EditorTest {
  protected:
    void SetUp() override {
        EditorServices services = editorServices();
        services.makeCommands = [this](EditorContext&) {
            auto commands = std::make_unique<RecordingCommands>(log);
            // The editor takes ownership on return, so the plain pointer is taken first. It is
            // valid as long as the editor lives.
            recorder = commands.get();
            return commands;
        };
        editor = makeEditor(std::move(services));
        // A new editor can start onboarding when it appears, so it is switched off to begin from
        // the plain editor.
        app().isShowingOnboarding = false;
        QApplication::setActiveWindow(editor.get());
        editor->setFocus();
        // Shortcuts are tied to the active window, so without activation the key presses would run
        // nothing. A failed assertion here makes GoogleTest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    }
    // Overwrites all four selections, so nothing leaks from one case to the next. A selected
    // adjustment layer is not touched.
    void select(const Selection& s) {
        app().selectedClipIDs = s.clips;
        app().selectedTextOverlayIDs = s.texts;
        app().selectedTransitionClipID = s.transition;
        app().selectedMarkerID = s.marker;
    }
    // The operations one key press ran.
    std::vector<QString> press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Clearing first means the result holds just this press's operations, and an empty result
        // means that none ran.
        log.clear();
        // A real key goes to the focused widget first, which gives a text field its chance to use
        // it. With no focus anywhere, the editor receives it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : editor.get();
        QTest::keyClick(target, key, modifiers);
        return log;
    }

    // Declared before the editor, so it is destroyed after it: members go in reverse order, and
    // the recorder inside the editor refers to this log.
    std::vector<QString> log;
    RecordingCommands* recorder = nullptr;
    std::unique_ptr<EditorView> editor;
};

using Ops = std::vector<QString>;

TEST_F(EditorShortcutsTest, EveryShortcutRunsItsOperationWithTheSelection) {
    // Fails when a shortcut is added or removed, even if no case below mentions its key, as a
    // reminder to extend the tests.
    EXPECT_EQ(editor->shortcuts().shortcuts().size(), 37u);
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Selection selection;
        Ops expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                                alt = Qt::AltModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The rows also fix the priorities. For Delete, a marker beats everything else selected with
    // it, and texts beat clips. Splitting a text needs exactly one: with two texts selected, s
    // does nothing. Cutting is a copy followed by a delete, so it gives two lines in that order.
    // The rows named Delete press Backspace. The ids belong to no clip in the project, and
    // detaching audio is the result for such a clip.
    const Case cases[] = {
        {"Ctrl+B, nothing selected", Qt::Key_B, ctrl, {}, {"splitSelectionAtPlayhead"}},
        {"Ctrl+B, one text and clips", Qt::Key_B, ctrl, {{c1, c2}, {t1}}, {"splitSelectedTextAtPlayhead"}},
        {"s, two texts", Qt::Key_S, none, {{}, {t1, t2}}, {}},
        {"s, one clip", Qt::Key_S, none, {{c1}}, {"splitSelectionAtPlayhead"}},
        {"t", Qt::Key_T, none, {}, {"addTextAtPlayhead"}},
        {"Delete, clips", Qt::Key_Backspace, none, {{c1, c2}}, {"deleteClips 11,12"}},
        {"Delete, marker wins", Qt::Key_Backspace, none, {{c1}, {t1}, c2, m1}, {"deleteMarker 31"}},
        {"Delete, transition", Qt::Key_Backspace, none, {{}, {}, c2}, {"removeTransition 12"}},
        {"Delete, texts before clips", Qt::Key_Backspace, none, {{c1}, {t1}}, {"deleteTextOverlays 21"}},
        {"Delete, nothing", Qt::Key_Backspace, none, {}, {}},
        {"Shift+Delete, clips", Qt::Key_Backspace, shift, {{c1, c2}}, {"rippleDelete 11,12"}},
        {"Ctrl+Z", Qt::Key_Z, ctrl, {}, {"undoLastEdit"}},
        {"Ctrl+Shift+Z", Qt::Key_Z, ctrlShift, {}, {"redoLastEdit"}},
        {"Ctrl+Shift+A, one clip", Qt::Key_A, ctrlShift, {{c1}}, {"detachAudio 11"}},
        {"Ctrl+Shift+A, two clips", Qt::Key_A, ctrlShift, {{c1, c2}}, {}},
        {"f", Qt::Key_F, none, {}, {"presentFullScreenPreview"}},
        {"Ctrl+0", Qt::Key_0, ctrl, {}, {"zoomToFit"}},
        {"Ctrl+A", Qt::Key_A, ctrl, {}, {"selectAll"}},
        {"Escape", Qt::Key_Escape, none, {{c1}}, {"clearSelection"}},
        {"Ctrl+D, texts and clips", Qt::Key_D, ctrl, {{c1}, {t1}}, {"duplicateTextOverlays 21"}},
        {"Ctrl+D, clips", Qt::Key_D, ctrl, {{c1, c2}}, {"duplicateClips 11,12"}},
        {"Ctrl+C, texts and clips", Qt::Key_C, ctrl, {{c1}, {t1}}, {"copySelectedTextOverlays 21"}},
        {"Ctrl+C, clips", Qt::Key_C, ctrl, {{c1}}, {"copyClips 11"}},
        {"Ctrl+X, clips", Qt::Key_X, ctrl, {{c1}}, {"copyClips 11", "deleteClips 11"}},
        {"Ctrl+X, texts", Qt::Key_X, ctrl, {{c1}, {t1}}, {"copySelectedTextOverlays 21", "deleteTextOverlays 21"}},
        {"Ctrl+V, no copied text", Qt::Key_V, ctrl, {}, {"pasteClips"}},
        {"Shift+Right, three texts", Qt::Key_Right, shift, {{c1}, {t1, t2, t3}},
         {"nudgeText 21 forward", "nudgeText 22 forward", "nudgeText 23 forward"}},
        {"Shift+Right, clips", Qt::Key_Right, shift, {{c1, c2}}, {"moveClips 11,12 0.0333"}},
        {"Shift+Left, clips", Qt::Key_Left, shift, {{c1}}, {"moveClips 11 -0.0333"}},
        {"m", Qt::Key_M, none, {}, {"jumpToNextMarker"}},
        {"Shift+M", Qt::Key_M, shift, {}, {"addMarkerAtPlayhead"}},
        {"Ctrl+G", Qt::Key_G, ctrl, {}, {"groupSelectedClips"}},
        {"Ctrl+Shift+G", Qt::Key_G, ctrlShift, {}, {"ungroupSelectedClips"}},
        {"i", Qt::Key_I, none, {}, {"setMarkIn"}},
        {"o", Qt::Key_O, none, {}, {"setMarkOut"}},
        {"Alt+I", Qt::Key_I, alt, {}, {"clearMarkIn"}},
        {"Alt+O", Qt::Key_O, alt, {}, {"clearMarkOut"}},
        {"Alt+X", Qt::Key_X, alt, {}, {"clearInOutPoints"}},
    };
    // All rows share one editor. The recorded operations do not touch the selection, so Escape
    // logs its line and leaves the clip selected until the next select() replaces it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.selection);
        EXPECT_EQ(press(c.key, c.modifiers), c.expected);
    }
    // A transition deleted by Delete is no longer selected.
    select({{}, {}, c2});
    // The recorder merely logs the removal, so the cleared selection checked next must come from
    // the shortcut's own handling and not from the command.
    press(Qt::Key_Backspace);
    EXPECT_FALSE(app().selectedTransitionClipID->has_value());
    // Copied text wins over copied clips when pasting.
    recorder->textClipboard = true;
    EXPECT_EQ(press(Qt::Key_V, ctrl), Ops{"pasteText"});
}

TEST_F(EditorShortcutsTest, DeleteRemovesASelectedAdjustmentLayerAsItDoesAClip) {
    app().selectedAdjustmentLayerID = idOf(41);
    EXPECT_EQ(press(Qt::Key_Backspace), (Ops{"removeAdjustmentLayer 41"}));
    // select() leaves the adjustment layer selected, so the layer and the text compete here and
    // the text wins.
    select({{}, {t1}});
    EXPECT_EQ(press(Qt::Key_Backspace), (Ops{"deleteTextOverlays 21"})) << "texts come first";
}

TEST_F(EditorShortcutsTest, ShortcutsThatSetStateAndToggles) {
    press(Qt::Key_B);
    EXPECT_EQ(app().currentTool.get(), TimelineTool::razor);
    press(Qt::Key_A);
    EXPECT_EQ(app().currentTool.get(), TimelineTool::select);
    // The starting values are read instead of assumed, so the check is that one press flips each
    // switch, whatever its default.
    const bool magnet = app().isMagnetEnabled.get(), snapping = app().isSnappingEnabled.get();
    press(Qt::Key_P);
    press(Qt::Key_N);
    EXPECT_NE(app().isMagnetEnabled.get(), magnet);
    EXPECT_NE(app().isSnappingEnabled.get(), snapping);
    // Panel visibility starts out true in the settings, so one press of the toggle has to give
    // false.
    press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(editor->settings().isMediaBrowserVisible.get());
    EXPECT_FALSE(editor->sidebarSlot()->isVisible());
    press(Qt::Key_2, Qt::ControlModifier);
    EXPECT_FALSE(editor->settings().isInspectorVisible.get());
    press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(app().isShowingExportSheet.get());
    press(Qt::Key_Question, Qt::ShiftModifier);
    EXPECT_TRUE(app().isShowingKeyboardShortcuts.get());

    // The rows fit a zoom step of 1.25 held between 0.1 and 10. From 2, zooming in gives 2.5, and
    // zooming out from 2.5 returns to 2. From 9 the step would reach 11.25 and stops at 10; from
    // 0.11 it would reach 0.088 and stops at 0.1.
    struct Zoom {
        double from;
        Qt::Key key;
        double to;
    };
    for (const Zoom& z : {Zoom{9, Qt::Key_Equal, 10}, Zoom{2, Qt::Key_Equal, 2.5}, Zoom{0.11, Qt::Key_Minus, 0.1},
                          Zoom{2.5, Qt::Key_Minus, 2}}) {
        app().zoomLevel = z.from;
        press(z.key, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(app().zoomLevel.get(), z.to) << z.from;
    }
}

// The same keys detached audio for a clip the project did not hold; here the clip is in the
// project with its audio already detached, so they relink it.
TEST_F(EditorShortcutsTest, DetachOrRelinkFollowsTheClipsAudioState) {
    // The project is changed as a copy and assigned back whole, so a project must be open at this
    // point.
    Project project = *app().currentProject.get();
    Clip clip(reference(env.writeFile("a.mov"), MediaType::video, 4), 0);
    clip.audioDetached = true;
    project.timeline.videoTracks.front().clips.push_back(clip);
    app().currentProject = project;
    select({{clip.id}});
    // The clip brings its own id, not one from idOf(), so the expected line is built with the same
    // ids() helper that the recorder uses.
    EXPECT_EQ(press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier), Ops{"relinkAudio " + RecordingCommands::ids({clip.id})});
}

TEST_F(EditorShortcutsTest, GuardedKeysDoNothingWhileATextOverlayIsEdited) {
    app().isEditingTextOverlay = true;
    // With a clip and a text selected, splitting and deleting would have something to act on, so
    // an empty log is due to the guard and not to an empty selection.
    select({{c1}, {t1}});
    // A comes before B on purpose worth keeping: if B got through it would leave the razor tool
    // active, and the tool check below would catch it. Tool keys change state, so the log alone
    // would not show it.
    for (Qt::Key key : {Qt::Key_S, Qt::Key_T, Qt::Key_I, Qt::Key_O, Qt::Key_M, Qt::Key_F, Qt::Key_A, Qt::Key_B,
                        Qt::Key_P, Qt::Key_N, Qt::Key_Backspace, Qt::Key_Escape})
        EXPECT_EQ(press(key), Ops{}) << QKeySequence(key).toString().toStdString();
    EXPECT_EQ(press(Qt::Key_A, Qt::ControlModifier), Ops{});
    EXPECT_EQ(app().currentTool.get(), TimelineTool::select);
    // Unguarded shortcuts still act.
    EXPECT_EQ(press(Qt::Key_B, Qt::ControlModifier), Ops{"splitSelectedTextAtPlayhead"});
    // The guard goes by the whole combination and not by the key: M and Backspace are blocked
    // alone but act with Shift, and Ctrl+A is blocked while Ctrl+B is not.
    EXPECT_EQ(press(Qt::Key_M, Qt::ShiftModifier), Ops{"addMarkerAtPlayhead"});
    EXPECT_EQ(press(Qt::Key_Backspace, Qt::ShiftModifier), Ops{"deleteTextOverlays 21"});
    EXPECT_EQ(press(Qt::Key_Z, Qt::ControlModifier), Ops{"undoLastEdit"});
}

TEST_F(EditorShortcutsTest, TextFieldsKeepTheirKeys) {
    // A search field in the sidebar, a rename field in the inspector and a spin box.
    auto* search = new QLineEdit;
    editor->setSidebarView(search);
    // Selecting a clip opens the inspector column, so the rename field placed there next can be
    // shown and take focus. It also means that a leaked s or Backspace would log a split or a
    // delete.
    select({{c1}});
    auto* rename = new QLineEdit;
    editor->inspectorSlot()->setContent(rename);
    auto* spin = new QSpinBox;
    editor->setTimelineView(spin);
    // The new widgets have to be shown before they can receive focus.
    QApplication::processEvents();
    for (QLineEdit* field : {search, rename}) {
        field->setFocus();
        // Without focus, the keys would go to some other widget and the checks below would test
        // the wrong thing.
        ASSERT_TRUE(field->hasFocus());
        for (Qt::Key key : {Qt::Key_S, Qt::Key_T, Qt::Key_I})
            EXPECT_EQ(press(key), Ops{});
        // The empty log shows that no shortcut ran; the text shows that the keys were really typed
        // and not just swallowed. Backspace then takes off the last letter, leaving st.
        EXPECT_EQ(field->text(), QStringLiteral("sti"));
        EXPECT_EQ(press(Qt::Key_Backspace), Ops{});
        EXPECT_EQ(field->text(), QStringLiteral("st"));
        EXPECT_EQ(press(Qt::Key_A, Qt::ControlModifier), Ops{}); // the field selects its text
        EXPECT_EQ(field->selectedText(), QStringLiteral("st"));
    }
    // A spin box is not a line edit itself, so it is checked separately with a digit and
    // Backspace.
    spin->setFocus();
    EXPECT_EQ(press(Qt::Key_3), Ops{});
    EXPECT_EQ(press(Qt::Key_Backspace), Ops{});
    // Ctrl shortcuts that a field does not use still reach the window.
    EXPECT_EQ(press(Qt::Key_B, Qt::ControlModifier), Ops{"splitSelectionAtPlayhead"});
}

// A list that removes its selected items on Delete, as the media browser does.
class DeletingList : public QWidget {
  public:
    // The mark tells the shortcuts to leave Delete to this widget while it has focus; the focus
    // policy lets it take focus by click or Tab.
    DeletingList() {
        setFocusPolicy(Qt::StrongFocus);
        EditorShortcuts::setTakesDeleteKey(this);
    }
    // Does not call the base class, so the event stays accepted and does not travel on to the
    // parent widgets.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) ++removals;
    }
    int removals = 0;
};

TEST_F(EditorShortcutsTest, TheFocusedMediaBrowserTakesDeleteAlone) {
    auto* browser = new DeletingList;
    editor->setSidebarView(browser);
    // With a clip selected, a key that slipped past the list would log deleteClips 11.
    select({{c1}});
    browser->setFocus();
    EXPECT_EQ(press(Qt::Key_Backspace), Ops{});
    EXPECT_EQ(press(Qt::Key_Delete), Ops{});
    // Two presses give exactly two removals, one for Backspace and one for the forward Delete key,
    // so neither is lost or delivered twice.
    EXPECT_EQ(browser->removals, 2);
    // Elsewhere Delete reaches the window's rule; the forward Delete key too, without the guard.
    editor->setFocus();
    EXPECT_EQ(press(Qt::Key_Backspace), Ops{"deleteClips 11"});
    app().isEditingTextOverlay = true;
    EXPECT_EQ(press(Qt::Key_Delete), Ops{"deleteClips 11"});
}

} // namespace
} // namespace cutova::testing
