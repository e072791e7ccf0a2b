/*
 * Fills the menu bar with commands and keeps the items' enabled states and check marks in step
 * with the app state. The constructor builds the menus one after another through add(), then
 * subscribes to the state, so that a change of project, selection, undo history or recent projects
 * flows back into the items. A chosen item writes to AppState, posts a notification or calls one
 * of the optional services. View settings go through the editor while there is one and into the
 * stored defaults otherwise. An application-wide event filter and claimShortcuts() decide who
 * receives a key.
 */
#include "app/MenuCommands.h"

#include "app/Updater.h"
#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "editor/EditorSettings.h"
#include "editor/EditorShortcuts.h"
#include "editor/EditorView.h"
#include "foundation/FileUrl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaLibraryViewModel.h"
#include "state/AppState.h"
#include "sync/CloudSyncCoordinator.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QShortcut>

namespace cutova {

namespace {

// Turns a menu title back into the text the user reads. The expression drops an "&" that no other
// "&" follows: "&File" becomes "File", and "R&&D" becomes "R&D" because the second sign of the
// pair goes. Longer runs still hold pairs afterwards, which the replacement folds.
QString menuTitleWithoutMnemonics(QString text) {
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// A title shown verbatim: "&" is not a mnemonic.
QString verbatimMenuTitle(QString text) {
    // Qt reads "&&" in a title as one visible "&", so a project named "R&D" is handed over as
    // "R&&D" and shown as typed.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The references defaults_ and notifications_ are taken from services_, which therefore has to be
// declared, and so initialised, before them. The window is the QObject parent and deletes this
// object with itself.
MenuCommands::MenuCommands(QMenuBar& bar, AppState& appState, MenuCommandServices services, QWidget* window)
    : QObject(window),
      appState_(appState),
      services_(std::move(services)),
      defaults_(services_.defaults ? *services_.defaults : UserDefaults::standard()),
      notifications_(services_.notifications ? *services_.notifications : NotificationCenter::defaultCenter()),
      window_(window) {
    // buildFile() has to come first: it assigns needProject_ as a whole, while the later builders
    // append to it.
    buildFile(bar);
    buildEdit(bar);
    buildMedia(bar);
    buildPlayback(bar);
    buildViewAndTimeline(bar);
    buildHelp(bar);
    // Subscribing waits until all menus exist, because the callbacks and both refreshes use item
    // pointers that are null until their builder has run.
    observe();
    refreshEnabledStates();
    refreshToggles();
    // The filter sits on the application, not on the window, because a key event is sent to the
    // focused widget, which can be any descendant of the window.
    qApp->installEventFilter(this);
}

MenuCommands::~MenuCommands() {
    qApp->removeEventFilter(this);
}

// Creates an item, gives it its keys if there are any, and records it in actions_, which is what
// lookup by title and claimShortcuts() search. The menu owns the item. The command hangs on
// triggered, which Qt emits for a click or a shortcut but not for setChecked(), so setting a mark
// from code runs no command.
QAction* MenuCommands::add(QMenu* menu, const QString& title, QKeySequence keys, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    if (!keys.isEmpty()) {
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WindowShortcut);
    }
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    actions_.push_back(item);
    return item;
}

void MenuCommands::buildFile(QMenuBar& bar) {
    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    menus_.push_back(file);
    add(file, QStringLiteral("New Project"), QKeySequence(Qt::CTRL | Qt::Key_N),
        [this] { appState_.isShowingNewProjectSheet = true; });
    add(file, QStringLiteral("Open Project..."), QKeySequence(Qt::CTRL | Qt::Key_O),
        [this] { appState_.showOpenProjectPanel(); });
    // This submenu is not recorded in menus_, so menu() does not find it; openRecentMenu() returns
    // it instead.
    openRecent_ = file->addMenu(QStringLiteral("Open Recent"));
    file->addSeparator();
    QAction* close = add(file, QStringLiteral("Close Project"), QKeySequence(Qt::CTRL | Qt::Key_W),
                         [this] { appState_.closeProject(); });
    file->addSeparator();
    QAction* save = add(file, QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S),
                        [this] { appState_.saveProject(); });
    file->addSeparator();
    QAction* exportItem = add(file, QStringLiteral("Export..."), QKeySequence(Qt::CTRL | Qt::Key_E),
                              [this] { appState_.isShowingExportSheet = true; });
    QAction* publish = add(file, QStringLiteral("Publish to Social..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                           [this] { appState_.isShowingSocialPublishSheet = true; });
    QAction* share = add(file, QStringLiteral("Share Project..."), QKeySequence(), [this] {
        if (services_.showShareSheet) services_.showShareSheet();
    });
    cloudSync_ = add(file, QStringLiteral("Sync with Cloud"), QKeySequence(), [this] { toggleCloudSync(); });
    // Qt flips the mark of a checkable item before it emits triggered. toggleCloudSync() therefore
    // decides by the project's own flag and puts the mark right afterwards.
    cloudSync_->setCheckable(true);
    cloudSync_->setToolTip(QStringLiteral("Keep this project in the cloud, to share it and edit it on other devices"));
    file->addSeparator();
    // The platform's own place for quitting on Linux; the window's close runs the clean-up.
    add(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { window_->close(); });
    // The items listed here are switched on and off with the project by refreshEnabledStates().
    needProject_ = {close, save};
    // An item whose sheet or service is absent must stay out of needProject_. Otherwise the next
    // refresh with an open project would enable a command that has nothing to open.
    if (services_.hasExportSheet) needProject_.push_back(exportItem);
    else exportItem->setEnabled(false);
    if (services_.hasPublishSheet) needProject_.push_back(publish);
    else publish->setEnabled(false);
    if (services_.showShareSheet) needProject_.push_back(share);
    else share->setEnabled(false);
    if (services_.sync) needProject_.push_back(cloudSync_);
    else cloudSync_->setEnabled(false);
    // Fills the submenu for the first time; later changes of the list arrive through the
    // subscription in observe().
    rebuildOpenRecent();
}

void MenuCommands::buildEdit(QMenuBar& bar) {
    QMenu* edit = bar.addMenu(QStringLiteral("&Edit"));
    menus_.push_back(edit);
    // Undo and Redo are kept out of needProject_ because their states come from the undo manager:
    // an open project with an empty history leaves both disabled.
    undo_ = add(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { appState_.undoLastEdit(); });
    redo_ = add(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                [this] { appState_.redoLastEdit(); });
    edit->addSeparator();
    selectAll_ = add(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { selectAll(); });
    // No keys of its own: Ctrl+Shift+A detaches or relinks the selected clip's audio in the
    // editor, and Escape clears the selection there.
    deselectAll_ = add(edit, QStringLiteral("Deselect All"), QKeySequence(), [this] { deselectAll(); });
    // Deselect All is not added with it, since it depends on there being a selection, not just a
    // project.
    needProject_.push_back(selectAll_);
}

void MenuCommands::buildMedia(QMenuBar& bar) {
    QMenu* media = bar.addMenu(QStringLiteral("&Media"));
    menus_.push_back(media);
    importMedia_ = add(media, QStringLiteral("Import Media..."), QKeySequence(Qt::CTRL | Qt::Key_I),
                       [this] { importMedia(); });
    // Set once and not tied to a project: without an open project the chosen files start a new
    // one, so the command is useful there too.
    importMedia_->setEnabled(services_.importer != nullptr);
    QAction* record = add(media, QStringLiteral("Record..."), QKeySequence(Qt::CTRL | Qt::Key_R),
                          [this] { appState_.isShowingRecordSheet = true; });
    if (services_.hasRecordSheet) needProject_.push_back(record);
    else record->setEnabled(false);
}

void MenuCommands::buildPlayback(QMenuBar& bar) {
    QMenu* playback = bar.addMenu(QStringLiteral("&Playback"));
    menus_.push_back(playback);
    // The lambdas below refer to the notification centre itself, so it has to outlive these menu
    // items.
    NotificationCenter& center = notifications_;
    // Flips the published value directly, while the stepping and shuttle commands below go out as
    // notifications.
    add(playback, QStringLiteral("Play/Pause"), QKeySequence(Qt::Key_Space),
        [this] { appState_.isPlaying = !appState_.isPlaying.get(); });
    playback->addSeparator();
    add(playback, QStringLiteral("Step Forward"), QKeySequence(Qt::Key_Right),
        [&center] { center.post(EditorView::stepForwardNotification); });
    add(playback, QStringLiteral("Step Backward"), QKeySequence(Qt::Key_Left),
        [&center] { center.post(EditorView::stepBackwardNotification); });
    playback->addSeparator();
    add(playback, QStringLiteral("Play Forward (L)"), QKeySequence(Qt::Key_L),
        [&center] { center.post(EditorView::playForwardNotification); });
    add(playback, QStringLiteral("Play Backward (J)"), QKeySequence(Qt::Key_J),
        [&center] { center.post(EditorView::playBackwardNotification); });
    // Pausing takes two steps, because the rate that J and L play at is separate from isPlaying.
    add(playback, QStringLiteral("Pause (K)"), QKeySequence(Qt::Key_K), [this, &center] {
        center.post(EditorView::resetRateNotification);
        appState_.isPlaying = false;
    });
}

void MenuCommands::buildViewAndTimeline(QMenuBar& bar) {
    QMenu* view = bar.addMenu(QStringLiteral("&View"));
    menus_.push_back(view);
    // The lambda reads audioMeter_ only when the item is chosen, by which time add() has returned
    // and the pointer is set. The mark has already been flipped by then, so isChecked() is the new
    // value to store.
    audioMeter_ = add(view, QStringLiteral("Audio Meter"), {}, [this] { setAudioMeterShown(audioMeter_->isChecked()); });
    audioMeter_->setCheckable(true);
    looping_ = add(view, QStringLiteral("Loop Playback"), {}, [this] { setLooping(looping_->isChecked()); });
    looping_->setCheckable(true);
    // The editor's toolbar and transport change the same settings: the marks are read afresh.
    connect(view, &QMenu::aboutToShow, this, [this] { refreshToggles(); });

    QMenu* timeline = bar.addMenu(QStringLiteral("&Timeline"));
    menus_.push_back(timeline);
    // The value written here comes back through the subscription in observe() as setChecked(),
    // which does not emit triggered, so the two do not call each other in a circle.
    highPerformanceTrim_ = add(timeline, QStringLiteral("High-performance trim"), {},
                               [this] { appState_.isHighPerformanceTrimEnabled = highPerformanceTrim_->isChecked(); });
    highPerformanceTrim_->setCheckable(true);
}

void MenuCommands::buildHelp(QMenuBar& bar) {
    QMenu* help = bar.addMenu(QStringLiteral("&Help"));
    menus_.push_back(help);
    // add() takes a single key sequence, so it gets the first one and setShortcuts() then replaces
    // it with the whole list. questionMarkKeys() must not return an empty list, as front() needs
    // an element.
    QAction* shortcuts = add(help, QStringLiteral("Keyboard Shortcuts"), questionMarkKeys().front(),
                             [this] { appState_.isShowingKeyboardShortcuts = true; });
    shortcuts->setShortcuts(questionMarkKeys());
    help->addSeparator();
    add(help, QStringLiteral("Reset Tips"), {}, [this] { resetTips(); });
    help->addSeparator();
    add(help, QStringLiteral("Send Feedback..."), {}, [this] { appState_.isShowingFeedbackSheet = true; });
    help->addSeparator();
    checkForUpdates_ = add(help, QStringLiteral("Check for Updates..."), {}, [this] { checkForUpdates(); });
    // Delivery starts with the current value, so the item has the right state at once and
    // refreshEnabledStates() need not know about it. checkForUpdates_ has to be assigned before
    // this, since the callback uses it straight away.
    if (services_.updater)
        services_.updater->canCheckForUpdates.subscribe(
            this, [this](bool can) { checkForUpdates_->setEnabled(can); }, Delivery::currentThenChanges);
    else
        checkForUpdates_->setEnabled(false);
}

// Rebuilds the whole submenu from the published list. clear() deletes the old items, which the
// submenu owns. They are created without add() and so never enter actions_, where their pointers
// would be left dangling.
void MenuCommands::rebuildOpenRecent() {
    openRecent_->clear();
    // A damaged project cannot be opened: the start screen lists it with the reason.
    std::vector<ProjectSummary> recent;
    // The damaged entries are filtered out first, so that a list holding nothing else also ends in
    // the "No Recent Projects" line.
    for (const ProjectSummary& summary : appState_.recentProjects.get())
        if (!summary.damage) recent.push_back(summary);
    if (recent.empty()) {
        // A plain line that does nothing.
        QAction* none = openRecent_->addAction(QStringLiteral("No Recent Projects"));
        none->setEnabled(false);
        return;
    }
    for (const ProjectSummary& summary : recent) {
        QAction* item = openRecent_->addAction(verbatimMenuTitle(summary.name));
        item->setData(uuidString(summary.id));
        // The summary is captured by value: the item then opens the right project whatever has
        // become of the local list, which is gone once this method returns.
        connect(item, &QAction::triggered, this, [this, summary] { appState_.openProject(summary); });
    }
}

// Connects the published state to the items. The generic lambda ignores the value it is given and
// recomputes all states, so one callback serves properties of different types. currentProject has
// a second subscriber, because the cloud mark depends on the project's content and not only on its
// presence.
void MenuCommands::observe() {
    const auto refresh = [this](const auto&) { refreshEnabledStates(); };
    appState_.currentProject.subscribe(this, refresh);
    appState_.currentProject.subscribe(this, [this](const std::optional<Project>& project) {
        cloudSync_->setChecked(project && project->isCloudEnabled);
    });
    appState_.selectedClipIDs.subscribe(this, refresh);
    appState_.selectedTextOverlayIDs.subscribe(this, refresh);
    appState_.selectedTransitionClipID.subscribe(this, refresh);
    appState_.selectedMarkerID.subscribe(this, refresh);
    appState_.undoRedoManager.canUndo.subscribe(this, refresh);
    appState_.undoRedoManager.canRedo.subscribe(this, refresh);
    appState_.recentProjects.subscribe(this, [this](const std::vector<ProjectSummary>&) { rebuildOpenRecent(); });
    appState_.isHighPerformanceTrimEnabled.subscribe(this, [this](bool on) { highPerformanceTrim_->setChecked(on); });
}

// Recomputes the states from scratch instead of tracking what changed, so it may be called at any
// time after the menus are built, and repeated calls do no harm.
void MenuCommands::refreshEnabledStates() {
    const bool open = appState_.hasProject();
    for (QAction* item : needProject_)
        item->setEnabled(open);
    undo_->setEnabled(appState_.undoRedoManager.canUndo.get());
    redo_->setEnabled(appState_.undoRedoManager.canRedo.get());
    // One selection of any of the four kinds is enough. With no clips and no overlays chosen but a
    // marker selected, the item is enabled.
    deselectAll_->setEnabled(!appState_.selectedClipIDs->empty() || !appState_.selectedTextOverlayIDs->empty() ||
                             appState_.selectedTransitionClipID->has_value() ||
                             appState_.selectedMarkerID->has_value());
}

// Sets the marks from the real settings, which also undoes the flip Qt made when a click led to
// nothing. setChecked() does not emit triggered, so no command runs from here.
void MenuCommands::refreshToggles() {
    const auto& project = appState_.currentProject.get();
    cloudSync_->setChecked(project && project->isCloudEnabled);
    audioMeter_->setChecked(audioMeterShown());
    looping_->setChecked(isLooping());
    highPerformanceTrim_->setChecked(appState_.isHighPerformanceTrimEnabled.get());
}

// --- commands

// On: the project goes to the cloud (which must be reachable). Off, after asking: its copy in the
// cloud is removed, and the project stays here as it is.
void MenuCommands::toggleCloudSync() {
    const auto& project = appState_.currentProject.get();
    // With nothing to switch, the refresh still has to run, because the click has already changed
    // the mark.
    if (!services_.sync || !project) return refreshToggles();
    // The id is copied because the answer to the alert comes later, when the reference to the
    // current project may stand for another one.
    const Uuid id = project->id;
    if (!project->isCloudEnabled) {
        if (!services_.sync->isAccountAvailable()) {
            appState_.showToast(QStringLiteral("Cloud sync cannot be switched on: the cloud cannot be reached"), ToastStyle::error);
        } else {
            services_.sync->enableCloudSync(id);
        }
        // The mark shows what the project says, not what was clicked: when the cloud cannot be
        // reached it goes back to off.
        return refreshToggles();
    }
    refreshToggles(); // stays on until the answer
    auto* sheet = new AlertSheet({.symbol = QStringLiteral("icloud.slash"),
                                  .title = QStringLiteral("Switch off cloud sync for \"%1\"?").arg(project->name),
                                  .message = QStringLiteral("The project's copy in the cloud is removed, and the people it "
                                                            "is shared with no longer see it. The project stays on this "
                                                            "computer as it is.")},
                                 {{QStringLiteral("Cancel"), AlertSheet::Role::cancel},
                                  {QStringLiteral("Switch Off"), AlertSheet::Role::destructive}},
                                 window_);
    sheet->setObjectName(QStringLiteral("switchOffSyncAlert"));
    connect(sheet, &AlertSheet::buttonChosen, this, [this, id](int index) {
        const auto& open = appState_.currentProject.get();
        // Index 1 is the second button in the list above, "Switch Off"; index 0 is "Cancel".
        // Comparing the ids keeps the answer from acting on a project opened after the question
        // was asked.
        if (index == 1 && services_.sync && open && open->id == id) services_.sync->disableCloudSync(id);
        refreshToggles();
    });
    sheet->open();
}

// Imports by one of three routes: through the editor's media library when the editor is shown with
// a project, by creating a project when none is open, or else by adding the examined files to the
// open project.
void MenuCommands::importMedia() {
    if (!services_.importer) return;
    if (EditorView* e = editor(); e && appState_.hasProject()) {
        // The media browser's own import, which lists the files it leaves out.
        e->mediaLibraryVM().importMedia(appState_);
        return;
    }
    // The chooser answers through a callback, and this object may be gone by then. The QPointer
    // turns null in that case, where a captured "this" would dangle.
    QPointer<MenuCommands> self = this;
    // The chosen files go on unexamined, so that whatever examines them names each one it leaves
    // out (a text file chosen among movies included).
    services_.importer->chooseFilesToImport([self](std::vector<QUrl> urls) {
        // An empty list means that no file was chosen, and it must not go on to create an empty
        // project.
        if (!self || urls.empty()) return;
        AppState& app = self->appState_;
        if (!app.hasProject()) {
            // On the start screen there is no library to add to: the files start a project, as
            // dropping them there does.
            app.createProjectFromMedia(urls);
            return;
        }
        // The second callback needs only the app state, so it guards that instead of this object.
        QPointer<AppState> state = &app;
        self->services_.importer->importMediaExplaining(
            urls, [state](std::vector<MediaReference> references, std::vector<QString> refusals) {
                // The project may have been closed while the files were examined, so its presence
                // is checked again.
                if (!state || !state->hasProject()) return;
                state->importMediaURLs(references);
                // Accepted files are added even when others are refused; the refusals are joined
                // with spaces into a single toast.
                if (!refusals.empty())
                    state->showToast(QStringLiteral("Not imported: ") +
                                         QStringList(refusals.begin(), refusals.end()).join(QLatin1Char(' ')),
                                     ToastStyle::error);
            });
    });
}

// The check for text belongs here because eventFilter() holds back only keys without Ctrl, Alt or
// Meta, and choosing the item with the mouse does not pass that filter at all.
void MenuCommands::selectAll() {
    // A text field, or a text overlay being edited in place, selects its own text.
    if (EditorShortcuts::isTextInputFocused() || appState_.isEditingTextOverlay.get()) return;
    appState_.selectAll();
}

// Clears the same four selections that refreshEnabledStates() tests. observe() subscribes to each
// of them, so the item ends up disabled without a further call. A new kind of selection has to be
// added in all three places.
void MenuCommands::deselectAll() {
    appState_.selectedClipIDs = UuidSet{};
    appState_.selectedTextOverlayIDs = UuidSet{};
    appState_.selectedTransitionClipID = std::nullopt;
    appState_.selectedMarkerID = std::nullopt;
}

// The step goes back to 0 before the tour is shown, so that it opens at the first tip. Without a
// project only the flag and the step change.
void MenuCommands::resetTips() {
    appState_.setHasCompletedOnboarding(false);
    appState_.onboardingStep = 0;
    if (appState_.hasProject()) appState_.isShowingOnboarding = true;
}

void MenuCommands::checkForUpdates() {
    if (!services_.updater) return;
    const QString text = services_.updater->checkForUpdates();
    // Choosing the command again replaces the earlier answer, so the sheets do not pile up.
    // updateMessage_ is a QPointer and turns null when the sheet deletes itself on closing.
    if (updateMessage_) updateMessage_->dismiss();
    auto* sheet = new AlertSheet({.symbol = QStringLiteral("info.circle"),
                                  .title = QStringLiteral("Check for Updates"),
                                  .message = text,
                                  .symbolColor = CutovaColors::accent()},
                                 {{QStringLiteral("OK"), AlertSheet::Role::cancel}}, window_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    updateMessage_ = sheet;
    sheet->open();
}

// Asked afresh on each use and not cached, because the editor comes and goes with its screen. The
// test comes first since calling an empty std::function throws.
EditorView* MenuCommands::editor() const {
    return services_.editor ? services_.editor() : nullptr;
}

bool MenuCommands::audioMeterShown() const {
    if (EditorView* e = editor()) return e->settings().showAudioMeter.get();
    // contains() tells a stored "off" from a setting that was never stored, which counts as on.
    return defaults_.contains(audioMeterKey) ? defaults_.boolValue(audioMeterKey) : true;
}

void MenuCommands::setAudioMeterShown(bool shown) {
    if (EditorView* e = editor())
        e->settings().showAudioMeter = shown; // stores it too
    else
        defaults_.set(audioMeterKey, shown);
}

// The open editor's preview is asked first, as it holds the value in use; setLooping() chooses its
// target by the same test, so reading and writing agree.
bool MenuCommands::isLooping() const {
    if (EditorView* e = editor()) return e->previewVM().isLooping();
    return defaults_.boolValue(loopingKey);
}

void MenuCommands::setLooping(bool looping) {
    if (EditorView* e = editor())
        e->previewVM().setLooping(looping);
    else
        defaults_.set(loopingKey, looping);
}

// --- one key, one command

QMenu* MenuCommands::menu(const QString& title) const {
    // Titles are compared exactly and with regard to case: "Playback" finds "&Playback", while
    // "playback" gives null.
    for (QMenu* m : menus_)
        if (menuTitleWithoutMnemonics(m->title()) == title) return m;
    return nullptr;
}

// Searches only items made by add(), so a recent project that happens to be called "Undo" cannot
// be mistaken for the command.
QAction* MenuCommands::action(const QString& title) const {
    for (QAction* a : actions_)
        if (menuTitleWithoutMnemonics(a->text()) == title) return a;
    return nullptr;
}

std::vector<QAction*> MenuCommands::keyedActions() const {
    std::vector<QAction*> keyed;
    for (QAction* a : actions_)
        if (!a->shortcut().isEmpty()) keyed.push_back(a);
    return keyed;
}

// Makes three passes: over the actions inside the screen, over its QShortcut objects, and over
// actions attached to it but owned elsewhere. Qt treats a key with two active shortcuts in a
// window as ambiguous and runs neither, hence the clearing. The screen must not contain the menu
// bar, or the menu items would match themselves and lose their keys. A disabled menu item claims
// its keys too.
int MenuCommands::claimShortcuts(QWidget* screen) {
    if (!screen) return 0;
    const auto claimed = [this](const QKeySequence& keys) {
        // Many menu items have no keys, so without this test an action without a shortcut would
        // match them and be counted.
        if (keys.isEmpty()) return false;
        for (QAction* a : actions_)
            if (a->shortcut() == keys) return true;
        return false;
    };
    int taken = 0;
    for (QAction* a : screen->findChildren<QAction*>())
        if (claimed(a->shortcut())) {
            a->setShortcut(QKeySequence());
            ++taken;
        }
    for (QShortcut* s : screen->findChildren<QShortcut*>())
        if (claimed(s->key())) {
            s->setKey(QKeySequence());
            ++taken;
        }
    // An action found in the first pass has an empty shortcut by now and is skipped: one that is
    // both a child and attached adds 1 to the count, not 2.
    for (QAction* a : screen->actions())
        if (claimed(a->shortcut())) {
            a->setShortcut(QKeySequence());
            ++taken;
        }
    return taken;
}

// Before Qt looks for a matching shortcut it sends the focused widget a ShortcutOverride event; if
// that is accepted, the key arrives there as ordinary typing. The filter sees the events of the
// whole application, so it leaves at once for other types and for receivers that are not widgets,
// which also makes the cast below valid.
bool MenuCommands::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Fields in other windows, such as separate dialogs, are left to Qt's own handling.
    if (widget->window() != window_->window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is left out on purpose: "?" typed with Shift stays in the text field, while Ctrl+S
    // counts as a command and goes on to the menu.
    const bool commandKeys = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Accepting the override hands the key to the focused field instead of the menu's command.
    if (!commandKeys && EditorShortcuts::isTextInputWidget(widget)) {
        event->accept();
        return true;
    }
    return false;
}

} // namespace cutova
