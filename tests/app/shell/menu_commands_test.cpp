/*
 * Drives the main window's menu bar and checks its titles and shortcuts, which items are enabled
 * in which state, and what triggering them does. The tests look an item up by its title, trigger
 * its action and read the effect from the app state, the editor, the stored settings or the
 * recorded requests of the test environment. The fixture opens projects, counts transport
 * notifications and takes a snapshot of enabled states. Effects that arrive later need settle(),
 * and file work also needs the thread pool to drain, before they are checked.
 */
#include "app/shell/ShellTestSupport.h"

#include "playback/MediaLibraryViewModel.h"

#include "design/AlertSheet.h"
#include "editor/EditorSettings.h"
#include "start/ProjectBrowserView.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QThreadPool>

namespace cutova::testing {
namespace {

class MenuCommandsTest : public ShellTest {
  protected:
    // Marked as completed before a window is made, so that opening a project here does not start
    // the onboarding tour over the editor.
    void SetUp() override { app().setHasCompletedOnboarding(true); }

    // Opens a project in the window: the editor replaces the start screen.
    void openProject(MainWindow& window) {
        createProject(QStringLiteral("Menu Project"));
        settle();
        // ASSERT_NE returns from this helper alone, which is why the helper returns void. The
        // editor exists only after settle(), so a test may use window.editor() once this has
        // passed.
        ASSERT_NE(window.editor(), nullptr);
    }

    // Counts each transport notification posted on the window's centre.
    void watchTransport() {
        // The handler outlives the loop, so it captures the name by value. A name that is never
        // posted gets no entry in the map, so comparing the whole map also shows which
        // notifications stayed silent.
        for (const QString& name : {EditorView::stepForwardNotification, EditorView::stepBackwardNotification,
                                    EditorView::playForwardNotification, EditorView::playBackwardNotification,
                                    EditorView::resetRateNotification})
            notifications.addObserver(name, &observer, [this, name](const Notification&) { ++posted[name]; });
    }

    // The enabled state of every item, by title.
    std::map<QString, bool> enabledStates(MainWindow& window) {
        // Keys are titles without their mnemonic mark. text() returns a copy, so removing the "&"
        // leaves the action itself unchanged.
        std::map<QString, bool> states;
        // The search also finds nested menus. The entries of the recent menu are left out because
        // they are project names, not commands, and actions that open a submenu are skipped
        // because the submenu's own items are visited in their turn.
        for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
            if (menu != window.menuCommands().openRecentMenu())
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && !a->menu()) states[a->text().remove(QLatin1Char('&'))] = a->isEnabled();
        // Open Recent is a submenu, so the loop passes it over; its state is that of the action
        // that opens it.
        states[QStringLiteral("Open Recent")] = window.menuCommands().openRecentMenu()->menuAction()->isEnabled();
        return states;
    }

    // Number of posts by notification name, filled once watchTransport() has run.
    std::map<QString, int> posted;
    QObject observer;
};

TEST_F(MenuCommandsTest, MenusHoldEveryCommandInOrderWithCtrlForCommand) {
    auto window = makeWindow();
    QStringList titles;
    for (QAction* a : window->menuBar()->actions())
        titles << a->text().remove(QLatin1Char('&'));
    // The whole list is compared, so a missing, extra or moved menu fails the test.
    EXPECT_EQ(titles, QStringList({"File", "Edit", "Media", "Playback", "View", "Timeline", "Help"}));

    // An empty key sequence is an expectation too: the item must have no shortcut at all.
    struct Keyed {
        const char* title;
        QKeySequence keys;
    };
    const Keyed keyed[] = {
        {"New Project", QKeySequence("Ctrl+N")},       {"Open Project...", QKeySequence("Ctrl+O")},
        {"Close Project", QKeySequence("Ctrl+W")},     {"Save", QKeySequence("Ctrl+S")},
        {"Export...", QKeySequence("Ctrl+E")},         {"Publish to Social...", QKeySequence("Ctrl+Shift+E")},
        {"Undo", QKeySequence("Ctrl+Z")},              {"Redo", QKeySequence("Ctrl+Shift+Z")},
        {"Select All", QKeySequence("Ctrl+A")},        {"Deselect All", QKeySequence()},
        {"Import Media...", QKeySequence("Ctrl+I")},   {"Record...", QKeySequence("Ctrl+R")},
        {"Play/Pause", QKeySequence("Space")},         {"Step Forward", QKeySequence("Right")},
        {"Step Backward", QKeySequence("Left")},       {"Play Forward (L)", QKeySequence("L")},
        {"Play Backward (J)", QKeySequence("J")},      {"Pause (K)", QKeySequence("K")},
        {"Keyboard Shortcuts", QKeySequence(Qt::Key_Question)},
        {"Audio Meter", QKeySequence()},               {"Loop Playback", QKeySequence()},
        {"High-performance trim", QKeySequence()},     {"Reset Tips", QKeySequence()},
        {"Send Feedback...", QKeySequence()},          {"Check for Updates...", QKeySequence()},
    };
    for (const Keyed& k : keyed)
        if (QAction* a = item(*window, k.title)) { EXPECT_EQ(a->shortcut(), k.keys) << k.title; }

    // With no stored projects, "Open Recent" says so and does nothing.
    const QList<QAction*> recent = window->menuCommands().openRecentMenu()->actions();
    // An assertion that stops the test, because the next lines index the first entry.
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0]->text(), QStringLiteral("No Recent Projects"));
    EXPECT_FALSE(recent[0]->isEnabled());
}

// One table is checked three times against the same window as its state changes, then single
// selections, the history and missing services are tried one after another. Each part builds on
// the state the one before it left behind.
TEST_F(MenuCommandsTest, ItemsAreEnabledExactlyWhenTheyCanAct) {
    auto window = makeWindow();
    // Enabled without a project, with one and nothing selected, with one and a marker selected.
    struct Row {
        const char* title;
        bool noProject, project, markerSelected;
    };
    const Row rows[] = {
        {"Undo", false, false, false},           {"Redo", false, false, false},
        {"Select All", false, true, true},       {"Deselect All", false, false, true},
        {"New Project", true, true, true},       {"Open Project...", true, true, true},
        {"Open Recent", true, true, true},       {"Close Project", false, true, true},
        {"Save", false, true, true},             {"Export...", false, true, true},
        {"Publish to Social...", false, true, true}, {"Import Media...", true, true, true},
        {"Record...", false, true, true},        {"Play/Pause", true, true, true},
        {"Step Forward", true, true, true},      {"Step Backward", true, true, true},
        {"Play Forward (L)", true, true, true},  {"Play Backward (J)", true, true, true},
        {"Pause (K)", true, true, true},         {"Audio Meter", true, true, true},
        {"Loop Playback", true, true, true},     {"High-performance trim", true, true, true},
        {"Keyboard Shortcuts", true, true, true}, {"Reset Tips", true, true, true},
        {"Send Feedback...", true, true, true},  {"Check for Updates...", true, true, true},
        {"Quit", true, true, true},              {"Share Project...", false, false, false},
        {"Sync with Cloud", false, false, false}, // no cloud in these windows
    };
    std::map<QString, bool> states = enabledStates(*window);
    // The count has to be compared before the lookups below, because operator[] adds a title it
    // does not find, with the value false. It catches a menu item that has no row in the table.
    EXPECT_EQ(states.size(), std::size(rows));
    for (const Row& r : rows)
        EXPECT_EQ(states[r.title], r.noProject) << r.title << " without a project";

    openProject(*window);
    states = enabledStates(*window);
    for (const Row& r : rows)
        EXPECT_EQ(states[r.title], r.project) << r.title << " with a project";

    // This id belongs to no marker in the project: Deselect All follows the selection being set,
    // not whether the marker exists. The states are read without settling first, so the items must
    // follow the app state at once.
    app().selectedMarkerID = makeUuid();
    states = enabledStates(*window);
    for (const Row& r : rows)
        EXPECT_EQ(states[r.title], r.markerSelected) << r.title << " with a marker selected";

    // Each kind of selection alone enables Deselect All.
    app().selectedMarkerID = std::nullopt;
    // The item must be off again before the other kinds are tried. Each kind is also cleared
    // before the next is set, so that each true result has a single cause.
    EXPECT_FALSE(item(*window, "Deselect All")->isEnabled());
    app().selectedClipIDs = UuidSet{makeUuid()};
    EXPECT_TRUE(item(*window, "Deselect All")->isEnabled());
    app().selectedClipIDs = UuidSet{};
    app().selectedTextOverlayIDs = UuidSet{makeUuid()};
    EXPECT_TRUE(item(*window, "Deselect All")->isEnabled());
    app().selectedTextOverlayIDs = UuidSet{};
    app().selectedTransitionClipID = makeUuid();
    EXPECT_TRUE(item(*window, "Deselect All")->isEnabled());
    app().selectedTransitionClipID = std::nullopt;

    // Undo and Redo follow the history.
    window->editor()->timelineVM().addMarker(std::nullopt, std::nullopt);
    // The table found Undo disabled right after the project opened, so this one marker is the
    // first step in the history. Undoing it must therefore swap the two states.
    EXPECT_TRUE(item(*window, "Undo")->isEnabled());
    EXPECT_FALSE(item(*window, "Redo")->isEnabled());
    item(*window, "Undo")->trigger();
    EXPECT_FALSE(item(*window, "Undo")->isEnabled());
    EXPECT_TRUE(item(*window, "Redo")->isEnabled());

    // A disabled item ignores its keys, and a command without its sheet is never enabled.
    MainWindowServices bare = windowServices();
    // The project is still open in the app state, where the table expects these commands to be
    // enabled. What disables them in the second window is thus the service taken away here.
    bare.publishSheet = nullptr;
    bare.editor.panels.recordSheet = nullptr;
    bare.importer = nullptr;
    bare.updater = nullptr;
    // The first window goes before the second is made, as both would work on the same app state.
    window.reset();
    auto without = makeWindow(std::move(bare));
    settle();
    for (const char* title : {"Publish to Social...", "Record...", "Import Media...", "Check for Updates..."})
        EXPECT_FALSE(item(*without, title)->isEnabled()) << title;
    // The control for the loop above: a command that needs a project but none of the removed
    // services stays enabled.
    EXPECT_TRUE(item(*without, "Export...")->isEnabled());
}

TEST_F(MenuCommandsTest, ShareProjectPresentsTheShareSheetOverTheEditor) {
    MainWindowServices services = windowServices();
    // With the usual window services this item stays disabled even when a project is open, as the
    // table of states records. The test therefore supplies a sheet of its own, a plain dialog
    // owned by the host widget.
    services.shareSheet = [](AppState&, QWidget* host) { return new QDialog(host); };
    auto window = makeWindow(std::move(services));
    EXPECT_FALSE(item(*window, "Share Project...")->isEnabled()) << "no project";
    openProject(*window);
    ASSERT_TRUE(item(*window, "Share Project...")->isEnabled());
    item(*window, "Share Project...")->trigger();
    settle();
    ASSERT_NE(window->shareSheet()->sheet(), nullptr);
    // Rejecting the dialog stands for the user dismissing it. The flag checked below belongs to
    // the window, not to the app state.
    window->shareSheet()->sheet()->reject();
    settle();
    EXPECT_FALSE(window->isShowingShareSheet.get()) << "closing the sheet clears its flag";
}

// Walks one window from the start screen through an open project, closing it and opening it again
// from the recent list. The order matters: flags raised by one step are put back before the next,
// and the last part relies on the project saved earlier.
TEST_F(MenuCommandsTest, EachCommandRunsItsOperation) {
    auto window = makeWindow();
    watchTransport();

    // Without a project.
    item(*window, "New Project")->trigger();
    EXPECT_TRUE(app().isShowingNewProjectSheet.get());
    // Cleared by hand, here and after the other sheets, so that the following steps start with no
    // sheet asked for.
    app().isShowingNewProjectSheet = false;
    item(*window, "Open Project...")->trigger();
    // The environment records the request for a file panel and has been given no answer, so no
    // project opens here and the start screen steps can go on.
    ASSERT_EQ(env.panels.requests.size(), 1u);
    EXPECT_EQ(env.panels.requests[0].title, QStringLiteral("Open Cutova Project"));
    item(*window, "Send Feedback...")->trigger();
    EXPECT_TRUE(app().isShowingFeedbackSheet.get());
    app().isShowingFeedbackSheet = false;
    item(*window, "Keyboard Shortcuts")->trigger();
    EXPECT_TRUE(app().isShowingKeyboardShortcuts.get()); // presented once the editor shows
    app().isShowingKeyboardShortcuts = false;

    // Playback: the flag flips even on the start screen; the transport posts its notifications.
    item(*window, "Play/Pause")->trigger();
    EXPECT_TRUE(app().isPlaying.get());
    item(*window, "Step Forward")->trigger();
    item(*window, "Step Backward")->trigger();
    item(*window, "Play Forward (L)")->trigger();
    item(*window, "Play Backward (J)")->trigger();
    item(*window, "Play Backward (J)")->trigger();
    // Play/Pause has left isPlaying true. The handler adds the flag's value at the moment the
    // reset is posted: 1 if playback is still on, 0 if Pause had already stopped it.
    int resetSeenWhilePlaying = 0;
    notifications.addObserver(EditorView::resetRateNotification, &observer,
                              [&](const Notification&) { resetSeenWhilePlaying += app().isPlaying.get(); });
    item(*window, "Pause (K)")->trigger();
    EXPECT_FALSE(app().isPlaying.get());
    EXPECT_EQ(resetSeenWhilePlaying, 1) << "the rate is reset before playback stops";
    // Play Backward was triggered twice and must count 2, so a repeated command is not swallowed.
    // The reset count of 1 comes from Pause, which means that Play/Pause and the steps posted no
    // reset.
    EXPECT_EQ(posted, (std::map<QString, int>{{EditorView::stepForwardNotification, 1},
                                              {EditorView::stepBackwardNotification, 1},
                                              {EditorView::playForwardNotification, 1},
                                              {EditorView::playBackwardNotification, 2},
                                              {EditorView::resetRateNotification, 1}}));

    // The toggles write the stored settings; the meter is shown and looping off at first.
    EXPECT_TRUE(item(*window, "Audio Meter")->isChecked());
    EXPECT_FALSE(item(*window, "Loop Playback")->isChecked());
    item(*window, "Audio Meter")->trigger();
    item(*window, "Loop Playback")->trigger();
    // Each toggle turned its starting value around: the meter went from shown to false, looping
    // from off to true. The meter stays off until the editor is open, where it is checked again.
    EXPECT_FALSE(env.defaults.boolValue(MenuCommands::audioMeterKey));
    EXPECT_TRUE(env.defaults.boolValue(MenuCommands::loopingKey));
    item(*window, "High-performance trim")->trigger();
    EXPECT_TRUE(app().isHighPerformanceTrimEnabled.get());

    // Reset Tips on the start screen shows nothing yet.
    item(*window, "Reset Tips")->trigger();
    // Without an editor the command only clears the completed mark; with one, further down, it
    // also shows the tour.
    EXPECT_FALSE(app().hasCompletedOnboarding());
    EXPECT_FALSE(app().isShowingOnboarding.get());
    // Reset Tips has just cleared this mark. Unless it is set again, opening the project below
    // would start the tour.
    app().setHasCompletedOnboarding(true);

    // Check for Updates says where updates come from and installs nothing.
    item(*window, "Check for Updates...")->trigger();
    ASSERT_NE(window->menuCommands().updateMessage(), nullptr);
    EXPECT_TRUE(window->menuCommands().updateMessage()->message().contains(QStringLiteral("package manager")));
    window->menuCommands().updateMessage()->close();

    // With a project.
    openProject(*window);
    EditorView* editor = window->editor();
    EXPECT_FALSE(editor->settings().showAudioMeter.get()) << "the editor follows the stored toggle";
    // The editor is already built at this point, so the change must reach its settings live and
    // not just when they are first read.
    item(*window, "Audio Meter")->trigger();
    EXPECT_TRUE(editor->settings().showAudioMeter.get());
    // The list holds pointers because the loop must read and clear the app state's own flags, not
    // copies of them.
    for (const auto& [title, flag] : {std::pair{"Export...", &app().isShowingExportSheet},
                                      std::pair{"Publish to Social...", &app().isShowingSocialPublishSheet},
                                      std::pair{"Record...", &app().isShowingRecordSheet}}) {
        item(*window, title)->trigger();
        EXPECT_TRUE(flag->get()) << title;
        *flag = false;
    }
    item(*window, "Reset Tips")->trigger();
    EXPECT_TRUE(app().isShowingOnboarding.get());
    EXPECT_EQ(app().onboardingStep.get(), 0);
    app().isShowingOnboarding = false;

    editor->timelineVM().addMarker(std::nullopt, std::nullopt);
    // The marker count goes 1, 0, 1 through adding, undoing and redoing. The marker that comes
    // back is selected in the next step.
    ASSERT_EQ(app().currentProject.get()->timeline.markers.size(), 1u);
    item(*window, "Undo")->trigger();
    EXPECT_TRUE(app().currentProject.get()->timeline.markers.empty());
    item(*window, "Redo")->trigger();
    EXPECT_EQ(app().currentProject.get()->timeline.markers.size(), 1u);

    app().selectedMarkerID = app().currentProject.get()->timeline.markers[0].id;
    app().selectedClipIDs = UuidSet{makeUuid()};
    // Two kinds of selection are set, and a single trigger must clear both.
    item(*window, "Deselect All")->trigger();
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_FALSE(app().selectedMarkerID->has_value());

    // Import Media adds the chosen file to the open project's library.
    env.panels.answers = {env.writeMovie(QStringLiteral("clip.mp4"))};
    // The panel's answer is set before the trigger, because the command asks for the files as it
    // runs.
    item(*window, "Import Media...")->trigger();
    // Each round drains the thread pool and then settles, so that work done off the main thread
    // can hand its result back. After 100 rounds the loop gives up, and the size check below
    // reports the failure.
    for (int i = 0; i < 100 && app().mediaReferences->empty(); ++i) {
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().fileName, QStringLiteral("clip.mp4"));

    item(*window, "Save")->trigger();
    // Read before settle(), while the save is still marked as running. Settling afterwards gives
    // it time to finish before the project is closed.
    EXPECT_TRUE(app().isSaving.get());
    settle();
    // Copied now because closing drops the current project. The comparison at the end uses it to
    // tell that the recent entry opened this same project.
    const Uuid id = app().currentProject.get()->id;
    item(*window, "Close Project")->trigger();
    EXPECT_FALSE(app().hasProject());
    settle();
    EXPECT_NE(window->startScreen(), nullptr);

    // Open Recent lists the stored project by its name, verbatim, and opens it.
    env.settleListing();
    settle();
    const QList<QAction*> recent = window->menuCommands().openRecentMenu()->actions();
    ASSERT_EQ(recent.size(), 1);
    // Menu texts double an ampersand to show it literally, so the doubling is undone before
    // comparing with the project's name.
    EXPECT_EQ(recent[0]->text().replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Menu Project"));
    recent[0]->trigger();
    settle();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->id, id);
}

TEST_F(MenuCommandsTest, RecentProjectNamesAreShownVerbatim) {
    store(QStringLiteral("Cats & Dogs"), 5);
    store(QStringLiteral("Older"), 50);
    // The list is refreshed and the listing finished before the window exists, so its menu starts
    // from projects that are already known. The entry stored with 5 must come ahead of the one
    // stored with 50.
    app().refreshRecentProjects();
    env.settleListing();
    auto window = makeWindow();
    settle();
    const QList<QAction*> recent = window->menuCommands().openRecentMenu()->actions();
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0]->text(), QStringLiteral("Cats && Dogs")); // "&" is no mnemonic
    EXPECT_EQ(recent[1]->text(), QStringLiteral("Older"));
}

TEST_F(MenuCommandsTest, SelectAllLeavesATextFieldItsOwnSelectAll) {
    auto window = makeWindow();
    openProject(*window);
    window->editor()->timelineVM().addText(std::nullopt);
    // Emptied so that the one overlay counted below was selected by the command and not by adding
    // the text.
    app().selectedTextOverlayIDs = UuidSet{};
    item(*window, "Select All")->trigger();
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 1u);

    app().selectedTextOverlayIDs = UuidSet{};
    // The field must be shown before it can take the focus, and the events processed before the
    // command looks for it. Select All should then act on the field and leave the overlay
    // selection empty.
    auto* field = new QLineEdit(window->editor());
    field->show();
    field->setFocus();
    QApplication::processEvents();
    item(*window, "Select All")->trigger();
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
    // Removed so that the last case has no focused text field: there the editing flag alone must
    // hold the command back.
    delete field;

    app().isEditingTextOverlay = true;
    item(*window, "Select All")->trigger();
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
}

// Covers three outcomes in turn: no file can be used, some can, and a refusal inside the open
// editor. On the start screen the test plays the importer's part, recording the request and
// answering it by hand.
TEST_F(MenuCommandsTest, ImportMediaOnTheStartScreenStartsAProjectFromTheFiles) {
    auto window = makeWindow();
    // A text file chosen goes to the app state's project-from-media as chosen, as a drop on the
    // start screen, which names it among the files left out rather than doing nothing.
    const QUrl notes = env.writeFile(QStringLiteral("notes.txt"), QByteArray("shot list"));
    env.panels.answers = {notes};
    item(*window, "Import Media...")->trigger();
    // The request may arrive later than the trigger, so the loop settles until it is recorded, for
    // at most 100 rounds.
    for (int i = 0; i < 100 && env.importer.requests.empty(); ++i) {
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
    ASSERT_EQ(env.importer.requests.size(), 1u);
    EXPECT_EQ(env.importer.requests[0], std::vector<QUrl>{notes});
    env.importer.answer({}, {QStringLiteral("\u201Cnotes.txt\u201D is not a kind of file that can be imported.")});
    settle();
    // An answer with reasons but no media makes no project; the reasons go to the load error
    // instead.
    EXPECT_FALSE(app().hasProject());
    ASSERT_TRUE(app().projectLoadError->has_value());
    EXPECT_TRUE(app().projectLoadError->value().contains(QStringLiteral("notes.txt")));
    app().projectLoadError = std::nullopt;
    // The next loop waits for this list to fill. With the old request still in it, the loop would
    // end before the second import had been asked for.
    env.importer.requests.clear();

    const QUrl movie = env.writeMovie(QStringLiteral("holiday.mp4"));
    env.panels.answers = {movie};
    item(*window, "Import Media...")->trigger();
    for (int i = 0; i < 100 && env.importer.requests.empty(); ++i) {
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
    // The chosen files go to the app state's project-from-media, as a drop on the start screen.
    ASSERT_EQ(env.importer.requests.size(), 1u);
    EXPECT_EQ(env.importer.requests[0], std::vector<QUrl>{movie});
    // A file the importer left out is named, with why, over the new project.
    env.importer.answer({reference(movie, MediaType::video, 1, 64, 36)},
                        {QStringLiteral("\u201Cbroken.mp4\u201D is empty.")});
    settle();
    ASSERT_TRUE(app().hasProject());
    // The project takes its name from the file without the extension: holiday.mp4 gives "holiday".
    EXPECT_EQ(app().currentProject.get()->name, QStringLiteral("holiday"));
    ASSERT_TRUE(app().toastMessage->has_value());
    EXPECT_TRUE(app().toastMessage->value().contains(QStringLiteral("\u201Cbroken.mp4\u201D is empty.")));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);

    // In the editor the menu's import is the media browser's, which keeps the reasons.
    env.panels.answers = {env.writeFile(QStringLiteral("empty.mp4"), QByteArray())};
    item(*window, "Import Media...")->trigger();
    MediaLibraryViewModel& library = window->editor()->mediaLibraryVM();
    // Both conditions are needed, since isImporting is also false before an import has begun. The
    // refusal list shows that the import has ended with a result.
    for (int i = 0; i < 100 && (library.isImporting.get() || library.refusals->empty()); ++i) {
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
    ASSERT_EQ(library.refusals->size(), 1u);
    EXPECT_TRUE(library.refusals->front().contains(QStringLiteral("empty.mp4")));
}

TEST_F(MenuCommandsTest, TheWindowOpensAtItsDefaultSizeAndComesBackAsTheUserLeftIt) {
    // Kept outside the block because the first window must be gone before the second is made; what
    // was stored is then their only link.
    QSize left;
    {
        auto window = makeWindow();
        // The default size and the minimum, no larger than the screen the tests run on with the
        // window's frame around it (the offscreen screen is smaller than the default size).
        const QRect inner = window->geometry(), outer = window->frameGeometry();
        // The room left for the window's content: the available screen less the width and height
        // that the frame adds.
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size() -
                             QSize(outer.width() - inner.width(), outer.height() - inner.height());
        // boundedTo takes the smaller value in each dimension, so the sizes build on each other:
        // the default fits the screen and the minimum fits the default. With room for 800 by 600,
        // the 1000 by 700 wanted below becomes 800 by 600, and raising it to the minimum cannot
        // push it off the screen.
        const QSize defaultSize = QSize(MainWindow::defaultWidth, MainWindow::defaultHeight).boundedTo(screen);
        const QSize minimum = QSize(MainWindow::minimumWidth, MainWindow::minimumHeight).boundedTo(defaultSize);
        left = QSize(1000, 700).boundedTo(screen).expandedTo(minimum);
        EXPECT_EQ(window->size(), defaultSize);
        EXPECT_EQ(window->minimumSize(), minimum);
        // Smaller than the minimum in both dimensions, so the window must stop at its minimum
        // size.
        window->resize(400, 300);
        EXPECT_EQ(window->size(), minimum) << "never smaller than the minimum";
        window->move(0, 0);
        window->resize(left);
        settle();
        item(*window, "Quit")->trigger(); // closes the window, which stores its geometry
        settle();
        EXPECT_FALSE(window->isVisible());
    }
    auto again = makeWindow();
    EXPECT_EQ(again->size(), left);
}

} // namespace
} // namespace cutova::testing
