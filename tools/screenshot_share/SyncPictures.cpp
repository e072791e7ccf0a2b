// Pictures of cloud sync in the editor: the File menu with "Sync with Cloud" switched on, the
// toolbar's sync state (synced, syncing, offline with uploads waiting, "Conflict detected") and
// a conflict shown to the user. The real window and coordinator run over the tool's private data
// folder and cloud store.
#include "../../bench/support/EditorProjects.h"
#include "ScreenshotHarness.h"

#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "cloud/SqliteCloudContainer.h"
#include "design/AlertSheet.h"
#include "editor/EditorToolbar.h"
#include "editor/SyncStatusView.h"
#include "foundation/NotificationCenter.h"
#include "start/Workspace.h"
#include "state/AppState.h"
#include "sync/CloudSyncCoordinator.h"

#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <cstdio>

namespace cutova {

namespace {

// The window with one of its menus dropped down below its title, as a person sees it.
bool saveMenu(const ScreenshotHarness& harness, QMainWindow& window, QMenu* menu, const QString& name) {
    QAction* title = menu->menuAction();
    const QRect titleRect = window.menuBar()->actionGeometry(title);
    window.menuBar()->setActiveAction(title);
    // The popup gets time to open and paint, because grab() copies whatever the menu shows at that
    // moment.
    settle(400);
    // The dropped menu is a window of its own, so a grab of the main window leaves it out; it is
    // grabbed separately and painted in below.
    QImage picture = window.grab().toImage();
    const QImage dropped = menu->grab().toImage();
    {
        // The inner block ends the painter before the picture is handed to saveImage().
        QPainter painter(&picture);
        // QRect::bottomLeft() is the last row inside the title, hence the extra pixel: a title 22
        // high starting at y 0 has its bottom at 21, and the menu starts at 22.
        const QPoint at = window.menuBar()->mapTo(&window, titleRect.bottomLeft() + QPoint(0, 1));
        // The size is divided by the pixel ratio because the painter works in logical units: at a
        // ratio of 2, a grab of 600 by 800 pixels covers 300 by 400.
        painter.drawImage(QRect(at, dropped.size() / dropped.devicePixelRatio()), dropped);
    }
    menu->hide();
    window.menuBar()->setActiveAction(nullptr);
    return harness.saveImage(picture, name);
}

// The toolbar's top strip, where the sync state shows.
bool saveToolbar(const ScreenshotHarness& harness, MainWindow& window, const QString& name) {
    settle(300);
    EditorView* editor = window.editor();
    // A missing editor or toolbar counts as a failed picture.
    if (!editor) return false;
    QWidget* toolbar = editor->findChild<EditorToolbar*>();
    if (!toolbar) return false;
    return harness.save(toolbar, name, 100);
}

} // namespace

// The locals below refer to one another and are destroyed in reverse order, so the window goes
// before the app state, and the app state before the coordinator, queue, engine and container.
// Keep that order when adding to them.
bool saveSyncPictures(const ScreenshotHarness& harness) {
    AppStateServices services = AppStateServices::shared();
    // This is the same store folder and account that main() uses for the owner's share sheet, so
    // the store already holds that project.
    SqliteCloudContainer cloud(harness.sandboxPath(QStringLiteral("cloud")), QStringLiteral("alice"));
    CloudKitSyncEngine engine(cloud, *services.syncIdentity, *services.defaults);
    OfflineSyncQueue queue(harness.sandboxPath(QStringLiteral("SyncQueue")));
    CloudSyncCoordinator coordinator(engine, *services.syncIdentity, *services.scheduler, services.storage, &queue);
    services.syncCoordinator = &coordinator;
    AppState appState(services);
    // The coordinator and the app state need each other: the coordinator is built first and put
    // into the services, then learns of the app state here, before setup().
    coordinator.setAppState(&appState);
    coordinator.setup();

    DesktopWorkspace workspace;
    MainWindowServices windowServices;
    windowServices.start.storage = services.storage;
    windowServices.start.workspace = &workspace;
    windowServices.start.clock = services.clock;
    windowServices.editor = EditorServices::application();
    windowServices.editor.sync = &coordinator;
    appState.setHasCompletedOnboarding(true); // the editor without its first-run tour
    MainWindow window(appState, windowServices);
    window.resize(1280, 800);
    window.show();

    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("Harbour Film"));
    if (!project) {
        std::printf("FAILED to make the project's media\n");
        return false;
    }
    const auto& clips = project->timeline.videoTracks.front().clips;
    // The project has to be saved before the list is refreshed, since it is opened through its
    // summary among the recent projects.
    if (!services.storage->saveProject(*project, {clips[0].mediaReference, clips[1].mediaReference}).ok()) return false;
    appState.refreshRecentProjects();
    settle(400);
    for (const ProjectSummary& summary : appState.recentProjects.get())
        if (summary.id == project->id) appState.openProject(summary);
    settle(1500);
    if (!window.editor()) {
        std::printf("FAILED to open the project\n");
        return false;
    }

    // Switched on through the File menu's command, as a person does.
    QAction* sync = window.menuCommands().action(QStringLiteral("Sync with Cloud"));
    if (!sync) {
        std::printf("FAILED to find the sync command\n");
        return false;
    }
    sync->trigger();
    settle(1500);
    bool ok = saveMenu(harness, window, window.menuCommands().menu(QStringLiteral("File")), QStringLiteral("sync-menu-file.png"));
    // The save stands left of && so that it runs even after an earlier failure; ok only remembers
    // that one failed.
    ok = saveToolbar(harness, window, QStringLiteral("sync-state-synced.png")) && ok;

    // From here on the states are assigned by hand rather than reached by real syncing.
    coordinator.syncState = SyncState{SyncState::Kind::syncing, {}};
    ok = saveToolbar(harness, window, QStringLiteral("sync-state-syncing.png")) && ok;

    // Two uploads wait, one for the open project and one for a made-up id.
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(project->id));
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(makeUuid()));
    coordinator.syncState = SyncState{SyncState::Kind::offline, {}};
    ok = saveToolbar(harness, window, QStringLiteral("sync-state-offline.png")) && ok;
    // The made-up uploads must not stay queued for the steps that follow.
    queue.clearAll();

    // A conflict as the coordinator publishes and announces it.
    const Track& video = appState.currentProject.get()->timeline.videoTracks.front();
    coordinator.conflicts = std::vector<SyncConflict>{
        {project->id, uuidString(video.id), video.name,
         QStringLiteral("Clip 'Harbour' was moved on both devices (to 0:04 here and to 0:09 there)")}};
    coordinator.syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
    ok = saveToolbar(harness, window, QStringLiteral("sync-state-conflict.png")) && ok;
    // The same conflict once it is known: what stays unsent, and why.
    coordinator.syncState = SyncState{SyncState::Kind::unsent, QStringLiteral("1 track not sent: a conflict waits")};
    ok = saveToolbar(harness, window, QStringLiteral("sync-state-unsent.png")) && ok;
    // The unsent picture replaced the conflict state, so it is set again before the conflict is
    // announced.
    coordinator.syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
    // front() needs the conflict list filled above; the record name is the same track id as in
    // that entry.
    NotificationCenter::defaultCenter().post(SyncNotification::syncConflictDetected,
                                             {{QStringLiteral("error"), coordinator.conflicts.get().front().description},
                                              {QStringLiteral("projectID"), uuidString(project->id)},
                                              {QStringLiteral("recordName"), uuidString(video.id)}});
    settle(500);
    auto* status = window.editor()->findChild<SyncStatusView*>();
    if (status && status->conflictAlert()) ok = harness.save(status->conflictAlert(), QStringLiteral("sync-conflict-alert.png")) && ok;
    else ok = false;
    if (status && status->conflictAlert()) status->conflictAlert()->dismiss();
    settle(300);
    // The project is closed and events are handled while the window and coordinator still exist.
    appState.closeProject();
    settle(300);
    return ok;
}

} // namespace cutova
