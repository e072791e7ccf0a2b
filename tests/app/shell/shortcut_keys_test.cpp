// Real key presses on the real main window: every key of the menu bar does one thing on the
// start screen and in the editor, whatever the screen itself binds, and a focused text field
// keeps the keys without Ctrl or Alt.
#include "app/shell/ShellTestSupport.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QLineEdit>
#include <QShortcut>

namespace cutova::testing {
namespace {

// Drives a real main window with synthetic key clicks, then reads the effect back from the app
// state, the current project and the list of posted notifications. The observers are registered
// before the window is built, so posted holds each of the five transport notifications in the
// order the keys caused them. Every press settles before it returns, so the checks after it read
// finished state. posted grows through a whole test unless the test clears it, which is why the
// tests compare it as a complete list.
class ShortcutKeysTest : public ShellTest {
  protected:
    void SetUp() override {
        app().setHasCompletedOnboarding(true);
        // The lambda copies name: the reference points into a temporary list that is gone after
        // the loop, while the observer is called throughout the test.
        for (const QString& name : {EditorView::stepForwardNotification, EditorView::stepBackwardNotification,
                                    EditorView::playForwardNotification, EditorView::playBackwardNotification,
                                    EditorView::resetRateNotification})
            notifications.addObserver(name, &observer, [this, name](const Notification&) { posted << name; });
        window = makeWindow();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Qt matches window shortcuts only in the active window, so the window is activated before
        // the target is chosen. With no focused widget the key goes to the window itself.
        QApplication::setActiveWindow(window.get());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // How many enabled shortcuts of the window answer each key: one key, one command.
    std::map<QString, int> keyOwners() {
        // Actions and QShortcut objects are counted in one map under the same key text, so a menu
        // action and a screen's shortcut on one key add up to 2. The search covers the window's
        // whole tree, including the screen it shows.
        std::map<QString, int> owners;
        for (QAction* a : window->findChildren<QAction*>())
            if (!a->shortcut().isEmpty()) ++owners[a->shortcut().toString()];
        for (QShortcut* s : window->findChildren<QShortcut*>())
            if (!s->key().isEmpty() && s->isEnabled()) ++owners[s->key().toString()];
        return owners;
    }

    void expectEveryKeyHasOneOwner() {
        for (const auto& [keys, count] : keyOwners())
            EXPECT_EQ(count, 1) << keys.toStdString() << " is bound " << count << " times";
    }

    QObject observer;
    QStringList posted;
    // Declared last and so destroyed first: observer and posted still exist while the window goes
    // down.
    std::unique_ptr<MainWindow> window;
};

TEST_F(ShortcutKeysTest, StartScreenKeysRunTheMenuCommandsOnce) {
    ASSERT_NE(window->startScreen(), nullptr);
    expectEveryKeyHasOneOwner();

    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(app().isShowingNewProjectSheet.get());
    app().isShowingNewProjectSheet = false;
    settle();

    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(env.panels.requests.size(), 1u);

    press(Qt::Key_Space);
    EXPECT_TRUE(app().isPlaying.get()) << "Play/Pause flips the flag on the start screen too";
    press(Qt::Key_K);
    EXPECT_FALSE(app().isPlaying.get());
    // Comparing the whole list shows that K posted once and that Space, pressed before it, posted
    // nothing.
    EXPECT_EQ(posted, QStringList{EditorView::resetRateNotification});
}

TEST_F(ShortcutKeysTest, EditorKeysRunOneCommandEach) {
    createProject(QStringLiteral("Keys"));
    settle();
    ASSERT_NE(window->editor(), nullptr);
    expectEveryKeyHasOneOwner();
    TimelineViewModel& engine = window->editor()->timelineVM();
    const auto markers = [this] { return app().currentProject.get()->timeline.markers.size(); };

    // Two markers are needed to tell one undo from two: a doubly bound Ctrl+Z would leave 0
    // markers instead of 1.
    engine.addMarker(std::nullopt, std::nullopt);
    app().setCurrentTime(2);
    engine.addMarker(std::nullopt, std::nullopt);
    ASSERT_EQ(markers(), 2u);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(markers(), 1u) << "Ctrl+Z undoes one edit, once";
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(markers(), 2u);

    // Ctrl+Shift+A is the editor's detach or relink audio; the menu's Deselect All has no key.
    QAction* detach = nullptr;
    for (QAction* a : window->editor()->findChildren<QAction*>())
        if (a->text() == QLatin1String("Detach or Relink Audio")) detach = a;
    ASSERT_NE(detach, nullptr);
    int detaches = 0;
    // The command is counted by its signal, because the selected clip id is freshly made and
    // belongs to no clip in the project, so there is no audio result to look at.
    QObject::connect(detach, &QAction::triggered, &observer, [&detaches] { ++detaches; });
    app().selectedClipIDs = UuidSet{makeUuid()};
    app().selectedMarkerID = app().currentProject.get()->timeline.markers[0].id;
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(detaches, 1);
    EXPECT_EQ(app().selectedClipIDs->size(), 1u) << "nothing deselects on the same keys";
    EXPECT_TRUE(app().selectedMarkerID->has_value());
    app().selectedClipIDs = UuidSet{};
    app().selectedMarkerID = std::nullopt;

    engine.addText(std::nullopt);
    // The selection is emptied after the text is added, so the 1 found below can come only from
    // Ctrl+A.
    app().selectedTextOverlayIDs = UuidSet{};
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 1u);

    press(Qt::Key_Space);
    EXPECT_TRUE(app().isPlaying.get());
    press(Qt::Key_Space);
    EXPECT_FALSE(app().isPlaying.get());
    press(Qt::Key_Right);
    press(Qt::Key_Left);
    press(Qt::Key_L);
    press(Qt::Key_J);
    EXPECT_EQ(posted, QStringList({EditorView::stepForwardNotification, EditorView::stepBackwardNotification,
                                   EditorView::playForwardNotification, EditorView::playBackwardNotification}));

    press(Qt::Key_Question, Qt::ShiftModifier);
    EXPECT_TRUE(app().isShowingKeyboardShortcuts.get());
    app().isShowingKeyboardShortcuts = false;
    press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(app().isShowingExportSheet.get());
    app().isShowingExportSheet = false;
    settle();
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(app().isShowingNewProjectSheet.get());
    app().isShowingNewProjectSheet = false;
    settle();

    // The next editor gives up its keys as well.
    press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_NE(window->startScreen(), nullptr);
    createProject(QStringLiteral("Second"));
    settle();
    ASSERT_NE(window->editor(), nullptr);
    // If shortcuts of the closed editor were still in the window, its keys would now be counted
    // twice.
    expectEveryKeyHasOneOwner();
    window->editor()->timelineVM().addMarker(std::nullopt, std::nullopt);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(app().currentProject.get()->timeline.markers.empty());
}

TEST_F(ShortcutKeysTest, AFocusedTextFieldKeepsItsKeys) {
    struct Screen {
        const char* name;
        bool editor;
    };
    for (const Screen& screen : {Screen{"start screen", false}, Screen{"editor", true}}) {
        SCOPED_TRACE(screen.name);
        if (screen.editor) {
            createProject(QStringLiteral("Typing"));
            settle();
            ASSERT_NE(window->editor(), nullptr);
        }
        QWidget* host = screen.editor ? static_cast<QWidget*>(window->editor()) : window->startScreen();
        // The field belongs to the screen under test, so that screen's own shortcuts compete with
        // it for the keys.
        auto* field = new QLineEdit(host);
        field->show();
        QApplication::setActiveWindow(window.get());
        field->setFocus();
        settle();
        posted.clear();
        for (Qt::Key key : {Qt::Key_J, Qt::Key_K, Qt::Key_L, Qt::Key_Space, Qt::Key_Left, Qt::Key_Right})
            press(key);
        press(Qt::Key_Question, Qt::ShiftModifier);
        // J, K, L and Space type "jkl ", then Left and Right cancel out and "?" lands at the end.
        // Had the field received only Left, the text would read "jkl? ".
        EXPECT_EQ(field->text(), QStringLiteral("jkl ?")) << "the arrows moved the cursor inside the field";
        EXPECT_TRUE(posted.isEmpty());
        EXPECT_FALSE(app().isPlaying.get());
        EXPECT_FALSE(app().isShowingKeyboardShortcuts.get());
        delete field;
    }
}

} // namespace
} // namespace cutova::testing
