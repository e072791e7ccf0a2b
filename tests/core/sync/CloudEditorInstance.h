// A whole editor for the cloud sync tests: its own settings (so its own device identity and
// change tokens), project store, app state, engine and coordinator, over a container of a shared
// cloud backend. Time runs virtually; `pump` moves it on while the real pushes arrive.
#pragma once

#include "CloudSyncTestSupport.h"
#include "support/RunQueueWait.h"

#include "foundation/DateTime.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudSyncCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace cutova::testing {

struct CloudEditorInstance {
    // An editor keeping its settings, projects and sync files in `homeFolder` (its own temporary
    // folder when none is given): another instance over the same folder is this editor launched
    // again.
    // `makeBases` makes its store of merge bases over the folder it is given (a plain store when none).
    using BaseStoreMaker = std::function<std::unique_ptr<SyncBaseStore>(const QString& folder)>;
    explicit CloudEditorInstance(std::unique_ptr<CloudContainer> cloud, const QString& homeFolder = {},
                                 Scheduler::Mode time = Scheduler::Mode::virtualTime, const BaseStoreMaker& makeBases = {})
        : home(homeFolder.isEmpty() ? folder.path() : homeFolder), scheduler(time), container(std::move(cloud)),
          ownBases(makeBases ? makeBases(home + QStringLiteral("/SyncBase"))
                             : std::make_unique<SyncBaseStore>(home + QStringLiteral("/SyncBase"))),
          bases(*ownBases), engine(*container, identity, defaults, &bases),
          coordinator(engine, identity, scheduler, &storage, &queue), app(services()) {
        coordinator.setAppState(&app);
    }

    AppStateServices services() {
        AppStateServices s;
        s.scheduler = &scheduler;
        s.defaults = &defaults;
        s.clock = &WallClock::system();
        s.storage = &storage;
        s.syncIdentity = &identity;
        s.syncCoordinator = &coordinator;
        return s;
    }

    // One undoable edit of the open project, the way the editing engine commits one.
    void edit(const QString& actionName, const std::function<void(Project&)>& change) {
        app.undoRedoManager.pushSnapshot(*app.currentProject.get(), app.selectedClipIDs.get(), actionName);
        app.currentProject.modify([&](std::optional<Project>& p) { change(*p); });
        app.markProjectChanged();
    }

    const Project& project() const { return *app.currentProject.get(); }

    // Waits for the coordinator's cloud work to end and its outcomes to be applied.
    bool settle() { return testing::settle(coordinator, scheduler); }

    // Quits the way the editor does: the open project's last edits are written first.
    void quit() {
        app.saveProject();
        storage.flushPendingSave();
    }

    QTemporaryDir folder;
    QString home;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    UserDefaults defaults{home + QStringLiteral("/defaults.ini")};
    ProjectStorageService storage{home + QStringLiteral("/Projects"), scheduler};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    std::unique_ptr<SyncBaseStore> ownBases;
    SyncBaseStore& bases;
    OfflineSyncQueue queue{home + QStringLiteral("/SyncQueue")};
    CloudKitSyncEngine engine;
    CloudSyncCoordinator coordinator;
    AppState app;
};

// Runs the event loop and the instances' virtual time until the condition holds; false when
// `milliseconds` of the machine's time pass first.
inline bool pumpUntil(const std::vector<CloudEditorInstance*>& instances, const std::function<bool()>& condition,
                      int milliseconds) {
    const cutova::test::MachineDeadline timer(milliseconds / 1000.0);
    while (!condition()) {
        if (timer.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (CloudEditorInstance* instance : instances) instance->scheduler.advance(50ms);
        QThread::msleep(10);
    }
    return true;
}

} // namespace cutova::testing
