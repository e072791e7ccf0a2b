// The editor's main thread while the cloud database does not answer: an open cloud project with
// its sync coordinator and collaboration session, edited five times a second for four seconds
// while the fault lasts; meanwhile the share sheet is opened and adds someone, and the list of
// projects shared with the user is read again. Faults:
//
//   sqlite_write_locked     another process holds the embedded store's write lock
//   postgresql_table_locked another session holds an exclusive lock on the records table of the
//                           private PostgreSQL server the bench starts
//   postgresql_silent_host  the server is a host that accepts connections and never answers
//
// Counters: "longest_stall_ms", the longest turn the main thread spent in the editor's own work
// (the scheduler's due tasks and the events) while the fault lasted (the aim is under 50 ms);
// "edits_arrived", 1 when the last edit reached the database once the fault ended (the silent
// host never ends, so there "edits_waiting" counts the uploads kept for later instead);
// "sheet_answered", 1 when the share sheet showed the server's answer once the fault ended;
// "first_sheet_ms", what building the first share sheet took before the fault (fonts and styles,
// no database call); "sheet_open_ms", "sheet_add_ms" and "list_shared_ms", what opening the sheet,
// adding someone on it and asking for the shared projects took on the main thread during the fault
// (their share of "longest_stall_ms"); "stall_cpu_ms", "stall_waits" and "stall_preemptions", the
// longest turn's CPU time, the times the main thread waited in it (for a lock, the disk or the
// network) and the times the system gave its CPU to another thread.
#include "support/CloudBackends.h"
#include "support/PostgresCluster.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CloudSyncCoordinator.h"
#include "sync/CollaborationSession.h"
#include "sync/ShareManager.h"

#include "sharing/ShareSheet.h"

#include "cloud/PostgresCloudContainer.h"
#include "cloud/SqliteCloudContainer.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <postgresql/libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace cutova;

namespace {

// One editor: its own settings, store, app state, engine, coordinator and presence session.
struct Editor {
    explicit Editor(std::unique_ptr<CloudContainer> cloud)
        : container(std::move(cloud)), engine(*container, identity, defaults, &bases),
          coordinator(engine, identity, scheduler, &storage, &queue), app(services()),
          session(*container, identity, scheduler, WallClock::system(), [this] { coordinator.performIncrementalSync(); }) {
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
    // One turn of the main thread: due tasks and events. Returns how long it took.
    qint64 turn(Duration step) {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        QElapsedTimer timer;
        timer.start();
        scheduler.advance(step);
        QCoreApplication::processEvents();
        const qint64 took = timer.elapsed();
        getrusage(RUSAGE_THREAD, &after);
        if (took > longestTurn.milliseconds) {
            auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
            longestTurn = {took, ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime),
                           after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw};
        }
        return took;
    }
    // The longest turn: its CPU time, the times the thread waited (for a lock, the disk or the
    // network) and the times the system took the CPU away from it.
    struct LongestTurn {
        qint64 milliseconds = 0;
        double cpuMilliseconds = 0;
        long waits = 0;
        long preemptions = 0;
    } longestTurn;
    void rename(const QString& name) {
        app.undoRedoManager.pushSnapshot(*app.currentProject.get(), app.selectedClipIDs.get(), QStringLiteral("Rename Track"));
        app.currentProject.modify([&](std::optional<Project>& p) { p->timeline.videoTracks[0].name = name; });
        app.markProjectChanged();
    }
    bool idle() { return !coordinator.hasCloudWorkInFlight() && !session.hasWorkInFlight() && !shares.hasWorkInFlight(); }

    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ProjectStorageService storage{folder.filePath(QStringLiteral("Projects")), scheduler};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    SyncBaseStore bases{folder.filePath(QStringLiteral("SyncBase"))};
    OfflineSyncQueue queue{folder.filePath(QStringLiteral("SyncQueue"))};
    CloudKitSyncEngine engine;
    CloudSyncCoordinator coordinator;
    AppState app;
    CollaborationSession session;
    ShareManager shares{engine, identity, scheduler};
    std::unique_ptr<ShareSheet> sheet;
    qint64 firstSheetMilliseconds = 0;
    // What opening the sheet, adding someone on it and listing the shared projects took (the
    // calls themselves; their answers come later).
    qint64 sheetSteps[3] = {0, 0, 0};
    void report(benchmark::State& state) const {
        state.counters["stall_cpu_ms"] = longestTurn.cpuMilliseconds;
        state.counters["stall_waits"] = double(longestTurn.waits);
        state.counters["stall_preemptions"] = double(longestTurn.preemptions);
        state.counters["first_sheet_ms"] = double(firstSheetMilliseconds);
        state.counters["sheet_open_ms"] = double(sheetSteps[0]);
        state.counters["sheet_add_ms"] = double(sheetSteps[1]);
        state.counters["list_shared_ms"] = double(sheetSteps[2]);
    }
};

bool pumpUntil(Editor& editor, const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        editor.turn(20ms);
        QThread::msleep(5);
    }
    return true;
}

// The sheet once before the fault, so that what the fault costs is not mixed with building the
// first window's fonts and styles (that cost is kept as "first_sheet_ms").
std::unique_ptr<ShareSheet> openSheetOnce(Editor& editor) {
    const Project& project = *editor.app.currentProject.get();
    QElapsedTimer building;
    building.start();
    auto sheet = std::make_unique<ShareSheet>(editor.shares, project.id, project.name, QStringLiteral("share.cutova.app"));
    sheet->show();
    editor.firstSheetMilliseconds = building.elapsed();
    return sheet;
}

// Opens a synced project with its session running; false when the cloud cannot be reached.
bool openSyncedProject(Editor& editor) {
    editor.coordinator.setup();
    if (!pumpUntil(editor, [&] { return editor.idle() && editor.coordinator.isAccountAvailable(); }, 20000)) return false;
    editor.app.createNewProject(QStringLiteral("Fault"), ProjectSettings{});
    editor.coordinator.enableCloudSync(editor.app.currentProject.get()->id);
    if (!pumpUntil(editor, [&] { return editor.idle(); }, 20000)) return false;
    editor.session.startSession(editor.app.currentProject.get()->id);
    if (!pumpUntil(editor, [&] { return editor.idle() && editor.session.presenceRecordID().has_value(); }, 20000))
        return false;
    auto warmUp = openSheetOnce(editor);
    return pumpUntil(editor, [&] { return editor.idle() && !warmUp->isWaiting(); }, 20000);
}

// Edits five times a second for four seconds while the fault lasts, opening the share sheet
// after one second, adding someone on it after two and listing the shared projects after three;
// the longest turn.
qint64 editThroughFault(Editor& editor) {
    qint64 longest = 0;
    QElapsedTimer timer;
    timer.start();
    int edits = 0;
    int step = 0;
    const Project& project = *editor.app.currentProject.get();
    editor.longestTurn = {};
    while (timer.elapsed() < 4000) {
        if (timer.elapsed() >= edits * 200) editor.rename(QStringLiteral("During %1").arg(++edits));
        if (step == 0 && timer.elapsed() >= 1000) {
            ++step;
            QElapsedTimer opening;
            opening.start();
            editor.sheet = std::make_unique<ShareSheet>(editor.shares, project.id, project.name, QStringLiteral("share.cutova.app"));
            editor.sheet->show();
            editor.sheetSteps[0] = opening.elapsed();
            longest = std::max(longest, editor.sheetSteps[0]);
        } else if (step == 1 && timer.elapsed() >= 2000) {
            ++step;
            QElapsedTimer adding;
            adding.start();
            editor.sheet->nameField()->setText(QStringLiteral("faultbench_guest"));
            editor.sheet->addPerson();
            editor.sheetSteps[1] = adding.elapsed();
            longest = std::max(longest, editor.sheetSteps[1]);
        } else if (step == 2 && timer.elapsed() >= 3000) {
            ++step;
            QElapsedTimer listing;
            listing.start();
            editor.shares.fetchSharedProjects(ShareManager::Done<void>{});
            editor.sheetSteps[2] = listing.elapsed();
            longest = std::max(longest, editor.sheetSteps[2]);
        }
        longest = std::max(longest, editor.turn(20ms));
        QThread::msleep(5);
    }
    editor.rename(QStringLiteral("Last edit"));
    longest = std::max(longest, editor.turn(20ms));
    return longest;
}

bool lastEditArrived(Editor& editor) {
    const Project& project = *editor.app.currentProject.get();
    const RecordID track{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)};
    return pumpUntil(
        editor,
        [&] {
            if (!editor.idle()) return false;
            auto record = editor.engine.privateDatabase().fetchRecord(track);
            return record && record->string(CloudKitSchema::TrackField::name) == QStringLiteral("Last edit");
        },
        60000);
}

testing::CloudBackend* backendNamed(const char* name) {
    static std::map<std::string, std::unique_ptr<testing::CloudBackend>> backends;
    auto& backend = backends[name];
    if (!backend) backend = testing::makeBackend(QString::fromLatin1(name));
    return backend.get();
}

void sqliteWriteLocked(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir cloud;
        Editor editor(std::make_unique<SqliteCloudContainer>(cloud.path(), QStringLiteral("bench")));
        if (!openSyncedProject(editor)) return state.SkipWithError("the project could not be synced");
        sqlite3* locker = nullptr;
        sqlite3_open(QFile::encodeName(QDir(cloud.path()).filePath(QString::fromLatin1(SqliteCloudContainer::fileName))).constData(),
                     &locker);
        sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        const qint64 longest = editThroughFault(editor);
        sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
        state.counters["longest_stall_ms"] = double(longest);
        state.counters["edits_arrived"] = lastEditArrived(editor) ? 1 : 0;
        state.counters["sheet_answered"] = editor.sheet && !editor.sheet->isWaiting() ? 1 : 0;
        editor.report(state);
    }
}

void postgresTableLocked(benchmark::State& state) {
    testing::CloudBackend* backend = backendNamed("postgresql");
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty())
        return state.SkipWithError(reason.toUtf8().constData());
    for (auto _ : state) {
        Editor editor(backend->open(QStringLiteral("faultbench")));
        if (!openSyncedProject(editor)) return state.SkipWithError("the project could not be synced");
        testing::PostgresCluster& cluster = testing::PostgresCluster::shared();
        const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                        .arg(cluster.socketDirectory())
                                        .arg(cluster.port())
                                        .arg(cluster.database(), cluster.adminUser(), cluster.adminPassword())
                                        .toUtf8();
        PGconn* locker = PQconnectdb(conninfo.constData());
        PQclear(PQexec(locker, "BEGIN"));
        PGresult* locked = PQexec(locker, "LOCK TABLE records IN ACCESS EXCLUSIVE MODE");
        const bool isLocked = PQresultStatus(locked) == PGRES_COMMAND_OK;
        PQclear(locked);
        if (!isLocked) {
            PQfinish(locker);
            return state.SkipWithError("the records table could not be locked");
        }
        const qint64 longest = editThroughFault(editor);
        PQclear(PQexec(locker, "COMMIT"));
        PQfinish(locker);
        state.counters["longest_stall_ms"] = double(longest);
        state.counters["edits_arrived"] = lastEditArrived(editor) ? 1 : 0;
        state.counters["sheet_answered"] = editor.sheet && !editor.sheet->isWaiting() ? 1 : 0;
        editor.report(state);
    }
}

void postgresSilentHost(benchmark::State& state) {
    // A listening socket that is never accepted from: the kernel takes each connection, and
    // nothing ever answers it.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(silent, 64) != 0 ||
        ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(silent);
        return state.SkipWithError("no silent host could be made");
    }
    const PostgresConnectionSettings settings{QStringLiteral("127.0.0.1"), ntohs(address.sin_port), QStringLiteral("cutova"),
                                              QStringLiteral("bench"), QStringLiteral("secret")};
    for (auto _ : state) {
        Editor editor(std::make_unique<PostgresCloudContainer>(settings));
        // Sync was switched on in an earlier run: the project opens as a cloud project.
        Project project(QStringLiteral("Silent"), ProjectSettings{});
        project.isCloudEnabled = true;
        (void)editor.storage.saveProject(project, {});
        editor.app.openProject(ProjectSummary::of(project, std::nullopt));
        editor.coordinator.setup();
        editor.session.startSession(project.id);
        openSheetOnce(editor).reset();
        const qint64 longest = editThroughFault(editor);
        state.counters["longest_stall_ms"] = double(longest);
        state.counters["edits_waiting"] = double(editor.coordinator.offlineUploadCount());
        editor.report(state);
        editor.session.stopSession();
    }
    ::close(silent);
}

} // namespace

BENCHMARK(sqliteWriteLocked)->Name("sqlite_write_locked")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(postgresTableLocked)->Name("postgresql_table_locked")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(postgresSilentHost)->Name("postgresql_silent_host")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The share sheet is a real window; without a display it is drawn offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
