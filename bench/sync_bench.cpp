// Cloud sync of a 1,000-clip project (eight tracks of 125 clips, each with an effect and volume
// keyframes) on both backends: the embedded SQLite store and a private PostgreSQL server on a
// Unix socket, started by the bench itself.
//
//   upload/<backend>        first upload of the whole project into a new zone: the project record,
//                           eight track records, a text track and the markers, with their payloads
//   incremental/<backend>   one track changed on device A: A uploads that one record, device B
//                           fetches the changes since its tokens and decodes the track
//   coordinator/<backend>   the sync coordinator's calls as the main thread sees them: its start,
//                           the upload after a save (the whole project into a new zone, then one
//                           changed track) and another device's fetch of each. The database work
//                           runs on the coordinator's worker; what is timed is each turn the main
//                           thread spends in the coordinator (the call itself, then each turn that
//                           publishes an outcome) until the work is done. The counters give the
//                           longest such turn of each call over the iterations (the window's
//                           longest stall), and the "_done_ms" ones how long each call took to
//                           finish, in milliseconds
//   editor/<backend>        an editor with a synced 10,000-clip project open (its project files,
//                           offline queue and merge bases on the disk): "edit_ms" is the longest
//                           the main thread spent in sync for one edit (handing the project over,
//                           in the parts the app state's save of it took, then each turn of the
//                           upload's jobs), over twelve edits of three kinds
//                           (a marker, one clip's volume, a track's name); "switch_on_ms" the
//                           longest turn of switching sync on for such a project
//   moveAll/<backend>       an edit that moves every clip of a 10,000-clip project, committed as the
//                           window commits one, with the project's sync off and then on: "off_ms"
//                           and "on_ms" are what the main thread ran (its processor time) for the
//                           edit and every turn after it until the edit was saved and, with sync
//                           on, uploaded and fetched back by the editor's own next poll (the save's
//                           write itself, the same in both, not counted), the median over the
//                           rounds (the thread looks for sync's outcomes every 2 ms, as an
//                           idle event loop would be woken); "extra_ms" is on less off,
//                           "extra_max_ms" the largest
//                           difference of one round, "on_turn_ms" the longest single turn;
//                           the "_wall_ms" ones the same turns on the clock on the wall
//   relaunch/<backend>      an editor quit with an upload of such a project still queued, launched
//                           again: "relaunch_ms" the longest turn of the main thread from its start
//                           until the queued upload is sent (reading the stored snapshot of the
//                           project included), "_cpu_ms" what the thread ran of it
//   killed/<backend>        the editor killed with SIGKILL 0.1 to 1 s after an edit (once written) of a 10,000-clip
//                           project, ten launches, then launched once more: "edits" is the number
//                           of edits, "once_on_server" how many of them the server holds exactly
//                           once, "on_other_device" how many another device shows; "launch_ms" the
//                           longest launch (opening the project and settling) before an edit
//   payloads/<backend>      a 10,000-clip project uploaded, then edited twelve times (one track a
//                           time) while another device fetches each change: "stored_mb" is what
//                           the store keeps of the project's payloads, "live_mb" what the records
//                           now name, "cached_mb" the other device's cache (it keeps no payload
//                           once nothing names it, here without the grace period readers get)
#include "core/sync/CrashedEditor.h"
#include "support/BenchProjects.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CloudSyncCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>

using namespace cutova;

namespace {

struct Device {
    explicit Device(testing::CloudBackend& backend) : container(backend.open(QStringLiteral("bench"))),
                                                       engine(*container, identity, defaults) {}
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    CloudKitSyncEngine engine;
};

testing::CloudBackend* backendNamed(const char* name) {
    static std::map<std::string, std::unique_ptr<testing::CloudBackend>> backends;
    auto& backend = backends[name];
    if (!backend) backend = testing::makeBackend(QString::fromLatin1(name));
    return backend.get();
}

void upload(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device device(*backend);
    const Project base = bench::clipProject(1000);
    for (auto _ : state) {
        Project project = base;
        project.id = makeUuid(); // a new zone each time: the whole project goes up
        auto sentProject = device.engine.uploadProject(project);
        auto sent = device.engine.uploadTracks(project);
        if (!sentProject || !sent) state.SkipWithError("upload failed");
    }
}

void incremental(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device a(*backend), b(*backend);
    Project project = bench::clipProject(1000);
    (void)a.engine.uploadProject(project);
    (void)a.engine.uploadTracks(project);
    (void)b.engine.fetchChanges();
    int round = 0;
    for (auto _ : state) {
        project.timeline.videoTracks[1].clips[7].volume = 0.5 + 0.001 * (++round % 100);
        auto sent = a.engine.uploadTracks(project);
        auto changes = b.engine.fetchChanges();
        if (!sent || sent.value() != 1 || !changes || changes->changedRecords.size() != 1) {
            state.SkipWithError("the incremental sync did not carry exactly one track");
            break;
        }
        auto track = CloudKitSchema::trackFromRecord(changes->changedRecords.front());
        benchmark::DoNotOptimize(track);
    }
}

double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest turn of the main thread, in milliseconds: as the clock on the wall saw it (the
// window's stall) and what of it the thread spent running (the rest it waited: for a lock, the
// disk, or a processor the other threads held).
struct Turn {
    double wall = 0;
    double cpu = 0;
};

template <class Call> Turn turnMilliseconds(Call call) {
    QElapsedTimer timer;
    const double cpu = threadCpuMilliseconds();
    timer.start();
    call();
    return {double(timer.nsecsElapsed()) / 1e6, threadCpuMilliseconds() - cpu};
}

struct MainThreadCost {
    double longestTurn = 0; // the longest the main thread was kept from anything else
    double longestTurnCpu = 0; // what the thread itself ran of that turn
    double done = 0;        // until the call's outcome was published
    void keep(const Turn& turn) {
        if (turn.wall <= longestTurn) return;
        longestTurn = turn.wall;
        longestTurnCpu = turn.cpu;
    }
};

// Makes the call on the main thread, then lets the main thread turn (running what the worker
// hands back through the scheduler) until the coordinator has no cloud work left.
template <class Call> MainThreadCost mainThreadCost(CloudSyncCoordinator& coordinator, Scheduler& scheduler, Call call) {
    QElapsedTimer total;
    total.start();
    MainThreadCost cost;
    cost.keep(turnMilliseconds(call));
    while (coordinator.hasCloudWorkInFlight()) {
        cost.keep(turnMilliseconds([&] { scheduler.runDue(); }));
        QThread::usleep(200);
    }
    cost.done = double(total.nsecsElapsed()) / 1e6;
    return cost;
}

void keepLongest(MainThreadCost& kept, const MainThreadCost& cost) {
    kept.keep({cost.longestTurn, cost.longestTurnCpu});
    kept.done = std::max(kept.done, cost.done);
}

void coordinator(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device a(*backend), b(*backend);
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator sender(a.engine, a.identity, scheduler), receiver(b.engine, b.identity, scheduler);
    MainThreadCost start = mainThreadCost(sender, scheduler, [&] { sender.setup(); });
    keepLongest(start, mainThreadCost(receiver, scheduler, [&] { receiver.setup(); }));
    const Project base = bench::clipProject(1000);
    MainThreadCost whole, fetchWhole, track, fetchTrack;
    int round = 0;
    for (auto _ : state) {
        Project project = base;
        project.id = makeUuid();
        project.isCloudEnabled = true;
        sender.projectDidSave(project);
        // The upload starts when its delay is over, on the scheduler's (the main) thread.
        keepLongest(whole, mainThreadCost(sender, scheduler, [&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        keepLongest(fetchWhole, mainThreadCost(receiver, scheduler, [&] { receiver.performIncrementalSync(); }));
        project.timeline.videoTracks[1].clips[7].volume = 0.5 + 0.001 * (++round % 100);
        sender.projectDidSave(project);
        keepLongest(track, mainThreadCost(sender, scheduler, [&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        keepLongest(fetchTrack, mainThreadCost(receiver, scheduler, [&] { receiver.performIncrementalSync(); }));
        if (sender.syncState.get().kind != SyncState::Kind::synced) {
            state.SkipWithError("the upload did not go through");
            break;
        }
    }
    const std::pair<const char*, MainThreadCost*> costs[] = {
        {"setup", &start}, {"upload_whole", &whole}, {"fetch_whole", &fetchWhole}, {"upload_track", &track}, {"fetch_track", &fetchTrack}};
    for (const auto& [name, cost] : costs) {
        state.counters[std::string(name) + "_ms"] = cost->longestTurn;
        state.counters[std::string(name) + "_done_ms"] = cost->done;
    }
}

// A synced project open in an editor: each edit is handed to sync as the app state hands it,
// and what the main thread then spends in sync is timed.
void editor(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    testing::CloudEditorInstance editor(backend->open(QStringLiteral("bench")));
    mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.setup(); });
    MainThreadCost edit, switchOn;
    for (auto _ : state) {
        Project project = bench::clipProject(10000);
        project.id = makeUuid();
        editor.app.currentProject = project;
        (void)editor.app.sharedCurrentProject(); // as opening a project takes it apart
        keepLongest(switchOn, mainThreadCost(editor.coordinator, editor.scheduler,
                                             [&] { editor.coordinator.enableCloudSync(project.id); }));
        for (int round = 0; round < 12; ++round) {
            // Committed as the editing engine commits an edit: the state before it goes on the
            // undo stack (which shares the project's unchanged parts with the saves).
            editor.app.undoRedoManager.pushSnapshot(*editor.app.currentProject.get(), editor.app.selectedClipIDs.get(),
                                                    QStringLiteral("Edit"));
            editor.app.currentProject.modify([&](std::optional<Project>& p) {
                Timeline& t = p->timeline;
                if (round % 3 == 0) t.markers.push_back(Marker(QStringLiteral("Mark %1").arg(round), round, MarkerColor::red));
                else if (round % 3 == 1) t.videoTracks[1].clips[std::size_t(round)].volume = 0.5 + 0.01 * round;
                else t.audioTracks[0].name = QStringLiteral("Audio %1").arg(round);
            });
            // Handed over as the app state hands it: with the parts its save of the edit took.
            // The save itself is the app state's, run on a worker in the editor (here, in virtual
            // time, on this thread): done before sync's turns are timed.
            const SharedProject* parts = editor.app.sharedCurrentProject();
            editor.app.saveProject();
            editor.storage.flushPendingSave();
            keepLongest(edit, mainThreadCost(editor.coordinator, editor.scheduler, [&] {
                editor.coordinator.projectDidSave(*editor.app.currentProject.get(), *parts);
            }));
            editor.storage.flushPendingSave();
            keepLongest(edit, mainThreadCost(editor.coordinator, editor.scheduler,
                                             [&] { editor.scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        }
        if (editor.coordinator.syncState.get().kind != SyncState::Kind::synced) {
            state.SkipWithError("the uploads did not go through");
            break;
        }
    }
    state.counters["edit_ms"] = edit.longestTurn;
    state.counters["edit_cpu_ms"] = edit.longestTurnCpu;
    state.counters["edit_done_ms"] = edit.done;
    state.counters["switch_on_ms"] = switchOn.longestTurn;
    state.counters["switch_on_cpu_ms"] = switchOn.longestTurnCpu;
    state.counters["switch_on_done_ms"] = switchOn.done;
}

// Every clip of a 10,000-clip project moved at once, with sync off and on; what the main thread
// ran for it, from the edit to its upload (and the poll that fetches it back) being done.
void moveAll(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    testing::CloudEditorInstance editor(backend->open(QStringLiteral("bench")));
    mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.setup(); });
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::vector<double> off, on, extra, offWall, onWall;
    double longestTurn = 0;
    for (auto _ : state) {
        Project project = bench::clipProject(10000);
        project.id = makeUuid();
        editor.app.currentProject = project;
        (void)editor.app.sharedCurrentProject();
        // One round: the edit, then each turn until its outcome is in.
        auto round = [&](int step) {
            double cpu = 0, wall = 0;
            auto timed = [&](auto call) {
                const Turn turn = turnMilliseconds(call);
                cpu += turn.cpu;
                wall += turn.wall;
                longestTurn = std::max(longestTurn, editor.app.currentProject.get()->isCloudEnabled ? turn.wall : 0.0);
            };
            // The window's thread wakes when sync hands it something; here it looks every 2 ms
            // (each look that finds nothing costs a few microseconds, counted too).
            auto settle = [&] {
                while (editor.coordinator.hasCloudWorkInFlight()) {
                    timed([&] { editor.scheduler.runDue(); });
                    QThread::usleep(2000);
                }
            };
            timed([&] {
                editor.edit(QStringLiteral("Move Clips"), [&](Project& p) {
                    const double by = step % 2 == 0 ? 0.5 : -0.5;
                    for (auto* list : {&p.timeline.videoTracks, &p.timeline.audioTracks})
                        for (Track& track : *list)
                            for (Clip& clip : track.clips) clip.timelineStart += by;
                });
            });
            editor.storage.flushPendingSave(); // the app's own write, the same either way
            timed([&] { editor.scheduler.advance(CloudSyncCoordinator::uploadDelay); });
            settle();
            if (editor.app.currentProject.get()->isCloudEnabled) {
                timed([&] { editor.coordinator.performIncrementalSync(); });
                settle();
            }
            editor.storage.flushPendingSave();
            return Turn{wall, cpu};
        };
        std::vector<double> offNow;
        for (int step = 0; step < 6; ++step) {
            const Turn t = round(step);
            offNow.push_back(t.cpu);
            offWall.push_back(t.wall);
        }
        mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.enableCloudSync(project.id); });
        std::vector<double> onNow;
        for (int step = 0; step < 6; ++step) {
            const Turn t = round(step);
            onNow.push_back(t.cpu);
            onWall.push_back(t.wall);
        }
        if (editor.coordinator.syncState.get().kind != SyncState::Kind::synced) {
            state.SkipWithError("the uploads did not go through");
            break;
        }
        off.insert(off.end(), offNow.begin(), offNow.end());
        on.insert(on.end(), onNow.begin(), onNow.end());
        for (std::size_t i = 0; i < onNow.size(); ++i) extra.push_back(onNow[i] - median(offNow));
        mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.disableCloudSync(project.id); });
    }
    state.counters["off_ms"] = median(off);
    state.counters["on_ms"] = median(on);
    state.counters["extra_ms"] = median(on) - median(off);
    state.counters["extra_max_ms"] = extra.empty() ? 0.0 : *std::max_element(extra.begin(), extra.end());
    state.counters["on_turn_ms"] = longestTurn;
    state.counters["off_wall_ms"] = median(offWall);
    state.counters["on_wall_ms"] = median(onWall);
}

// An editor quit with an upload of a 10,000-clip project still queued (its snapshot on the disk),
// then launched again: its start sends the queued upload.
void relaunch(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    MainThreadCost launch;
    for (auto _ : state) {
        QTemporaryDir home;
        Uuid projectID;
        const QString marker = QStringLiteral("Queued %1").arg(QDateTime::currentMSecsSinceEpoch());
        {
            testing::CloudEditorInstance editor(backend->open(QStringLiteral("bench")), home.path());
            mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.setup(); });
            Project project = bench::clipProject(10000);
            project.id = makeUuid();
            projectID = project.id;
            editor.app.currentProject = project;
            mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.enableCloudSync(project.id); });
            // An edit, quit before its upload's delay is over: the upload waits in the queue.
            editor.app.currentProject.modify([&](std::optional<Project>& p) {
                p->timeline.markers.push_back(Marker(marker, 1, MarkerColor::red));
            });
            editor.coordinator.projectDidSave(*editor.app.currentProject.get());
            editor.queue.flush();
        }
        testing::CloudEditorInstance editor(backend->open(QStringLiteral("bench")), home.path());
        if (editor.coordinator.offlineUploadCount() != 1) {
            state.SkipWithError("no upload was queued");
            break;
        }
        keepLongest(launch, mainThreadCost(editor.coordinator, editor.scheduler, [&] { editor.coordinator.setup(); }));
        auto markers = editor.engine.fetchMarkers(projectID);
        if (editor.coordinator.offlineUploadCount() != 0 || !markers ||
            std::none_of(markers->begin(), markers->end(), [&](const Marker& m) { return m.name == marker; })) {
            state.SkipWithError("the queued upload did not go through");
            break;
        }
    }
    state.counters["relaunch_ms"] = launch.longestTurn;
    state.counters["relaunch_cpu_ms"] = launch.longestTurnCpu;
    state.counters["relaunch_done_ms"] = launch.done;
}

// Ten launches of the editor killed after an edit, then one to settle; another device checks.
void killed(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir store, home;
        testing::CrashedEditorSetup setup;
        std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
            setup, *backend, QString::fromLatin1(backendName), QStringLiteral("killed"), store.path(), home.path());
        testing::CloudEditorInstance other(std::move(container));
        other.coordinator.setup();
        other.settle();
        Project project = bench::clipProject(10000);
        other.app.currentProject = project;
        other.coordinator.enableCloudSync(project.id);
        other.settle();
        setup.projectID = project.id;
        {
            ProjectStorageService theirs(home.filePath(QStringLiteral("Projects")), other.scheduler);
            if (!theirs.saveProject(*other.app.currentProject.get(), {})) state.SkipWithError("the project could not be written");
        }
        QStringList markers;
        for (int round = 1; round <= 10; ++round) markers << QStringLiteral("Take %1").arg(round);
        const auto rounds = testing::killEditorRounds(setup, QCoreApplication::applicationFilePath(), {}, markers, 29);
        if (!rounds.failure.isEmpty()) {
            state.SkipWithError(rounds.failure.toUtf8().constData());
            break;
        }
        auto onServer = other.engine.fetchMarkers(project.id);
        testing::pumpUntil({&other}, [&] {
            other.coordinator.performIncrementalSync();
            return other.app.currentProject.get()->timeline.markers.size() >= std::size_t(markers.size());
        }, 30000);
        auto count = [](const std::vector<Marker>& list, const QString& name) {
            return std::count_if(list.begin(), list.end(), [&](const Marker& m) { return m.name == name; });
        };
        int once = 0, shown = 0;
        for (const QString& m : markers) {
            if (onServer && count(onServer.value(), m) == 1) ++once;
            if (count(other.app.currentProject.get()->timeline.markers, m) == 1) ++shown;
        }
        state.counters["edits"] = double(markers.size());
        state.counters["once_on_server"] = once;
        state.counters["on_other_device"] = shown;
        state.counters["launch_ms"] = rounds.longestLaunchMs;
    }
}

void payloads(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    auto folderBytes = [](const QString& path) {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(path).entryInfoList(QDir::Files)) bytes += file.size();
        return bytes;
    };
    constexpr double megabyte = 1024.0 * 1024.0;
    for (auto _ : state) {
        Device a(*backend);
        QTemporaryDir cacheFolder, folder;
        UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
        SyncIdentity identity(defaults);
        auto other = backend->open(QStringLiteral("bench"), CloudStoreOptions{.assetCacheDirectory = cacheFolder.path(),
                                                                              .assetCacheGraceSeconds = 0,
                                                                              .assetCachePruneIntervalSeconds = 0});
        CloudKitSyncEngine b(*other, identity, defaults);
        Project project = bench::clipProject(10000);
        (void)a.engine.uploadProject(project);
        (void)a.engine.uploadTracks(project);
        (void)b.fetchChanges();
        for (int edit = 0; edit < 12; ++edit) {
            Track& track = project.timeline.videoTracks[edit % project.timeline.videoTracks.size()];
            track.clips[edit].volume = 0.25 + 0.01 * edit;
            auto sent = a.engine.uploadTracks(project);
            auto changes = b.fetchChanges();
            if (!sent || !changes) {
                state.SkipWithError("an edit did not sync");
                return;
            }
        }
        qint64 live = 0;
        auto everything = a.container->privateCloudDatabase().fetchZoneChanges(CloudKitSchema::projectZoneID(project.id), std::nullopt);
        if (everything)
            for (const CloudRecord& r : everything->changedRecords)
                for (const auto& [key, value] : r.fields)
                    if (const auto* asset = std::get_if<CloudAsset>(&value)) live += QFileInfo(asset->filePath).size();
        const auto stored = backend->storedAssets(QStringLiteral("bench"), CloudKitSchema::projectZoneID(project.id).zoneName);
        state.counters["stored_mb"] = double(stored.bytes) / megabyte;
        state.counters["live_mb"] = double(live) / megabyte;
        state.counters["cached_mb"] = double(folderBytes(cacheFolder.path())) / megabyte;
    }
}

BENCHMARK_CAPTURE(upload, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(upload, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(coordinator, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(coordinator, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(editor, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(editor, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(moveAll, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(moveAll, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(relaunch, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(relaunch, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(killed, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(killed, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(payloads, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(payloads, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Launched again by the "killed" benchmark as the editor it kills.
    if (auto setup = testing::crashedEditorSetup()) return testing::runCrashedEditor(*setup);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
