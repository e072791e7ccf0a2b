// An editor run as a child process, for the tests and the bench that kill it with SIGKILL: each
// launch opens a cloud project over a home folder the parent keeps (settings, project files, sync
// files), in real time, and lets its sync settle. An editing launch then adds one marker, says
// "edited" on its standard output once the edit is written down, and runs on until the parent
// kills it; the last launch waits
// until nothing is left to send, quits the way the editor does and says "settled". What a launch
// needs comes in its environment.
#pragma once

#include "CloudEditorInstance.h"

#include "support/CloudBackends.h"

#include "cloud/PostgresCloudContainer.h"
#include "cloud/SqliteCloudContainer.h"
#include "model/Marker.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

#include <signal.h>

namespace cutova::testing {

struct CrashedEditorSetup {
    QString backend; // "sqlite" or "postgresql"
    QString store;   // the SQLite cloud folder
    PostgresConnectionSettings postgres;
    QString user;
    QString home;
    Uuid projectID;
    QString marker; // empty: the last launch, which only sends what is left
};

inline constexpr const char* crashedEditorVariable = "CUTOVA_CRASHED_EDITOR";

inline QProcessEnvironment environmentFor(const CrashedEditorSetup& s) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(crashedEditorVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("CRASHED_BACKEND"), s.backend);
    env.insert(QStringLiteral("CRASHED_STORE"), s.store);
    env.insert(QStringLiteral("CRASHED_PG_HOST"), s.postgres.host);
    env.insert(QStringLiteral("CRASHED_PG_PORT"), QString::number(s.postgres.port));
    env.insert(QStringLiteral("CRASHED_PG_DATABASE"), s.postgres.database);
    env.insert(QStringLiteral("CRASHED_PG_PASSWORD"), s.postgres.password);
    env.insert(QStringLiteral("CRASHED_USER"), s.user);
    env.insert(QStringLiteral("CRASHED_HOME"), s.home);
    env.insert(QStringLiteral("CRASHED_PROJECT"), uuidString(s.projectID));
    env.insert(QStringLiteral("CRASHED_MARKER"), s.marker);
    return env;
}

inline std::optional<CrashedEditorSetup> crashedEditorSetup() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.value(QString::fromLatin1(crashedEditorVariable)) != QLatin1String("1")) return std::nullopt;
    CrashedEditorSetup s;
    s.backend = env.value(QStringLiteral("CRASHED_BACKEND"));
    s.store = env.value(QStringLiteral("CRASHED_STORE"));
    s.user = env.value(QStringLiteral("CRASHED_USER"));
    s.postgres = {env.value(QStringLiteral("CRASHED_PG_HOST")), env.value(QStringLiteral("CRASHED_PG_PORT")).toInt(),
                  env.value(QStringLiteral("CRASHED_PG_DATABASE")), s.user, env.value(QStringLiteral("CRASHED_PG_PASSWORD"))};
    s.home = env.value(QStringLiteral("CRASHED_HOME"));
    s.projectID = parseUuid(env.value(QStringLiteral("CRASHED_PROJECT"))).value_or(Uuid{});
    s.marker = env.value(QStringLiteral("CRASHED_MARKER"));
    return s;
}

// The launches' setup of `user` on the backend named `backendName` (its SQLite store in `store`,
// its home in `home`), and a container of the same account for another device of it, which the
// caller keeps open while the launches run.
inline std::unique_ptr<CloudContainer> prepareCrashedEditor(CrashedEditorSetup& setup, CloudBackend& backend,
                                                            const QString& backendName, const QString& user,
                                                            const QString& store, const QString& home) {
    setup.backend = backendName;
    setup.user = user;
    setup.home = home;
    if (setup.backend == QLatin1String("sqlite")) {
        setup.store = store + QStringLiteral("/Cloud");
        return std::make_unique<SqliteCloudContainer>(setup.store, setup.user);
    }
    setup.postgres = postgresSettingsFor(setup.user);
    return backend.open(setup.user);
}

inline std::unique_ptr<CloudContainer> openContainer(const CrashedEditorSetup& s) {
    if (s.backend == QLatin1String("sqlite")) return std::make_unique<SqliteCloudContainer>(s.store, s.user);
    return std::make_unique<PostgresCloudContainer>(s.postgres);
}

// Runs the event loop until `done`, or until the machine has given `milliseconds` (-1: for ever);
// whether `done` came.
inline bool runEventsUntil(const std::function<bool()>& done, int milliseconds) {
    const cutova::test::MachineDeadline deadline(milliseconds / 1000.0);
    while (!done()) {
        if (milliseconds >= 0 && deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Settled: no cloud work for `quietMs` (the uploads after a save wait a moment to start), within
// two minutes of the machine's time.
inline bool settledFor(CloudEditorInstance& editor, const Uuid& projectID, int quietMs) {
    QElapsedTimer quiet;
    quiet.start();
    return runEventsUntil(
        [&] {
            if (editor.coordinator.hasCloudWorkInFlight() || editor.coordinator.isUploadPending(projectID)) quiet.restart();
            return quiet.elapsed() > quietMs;
        },
        120000);
}

// One launch; returns the exit status (an editing launch returns only if its setup fails).
inline int runCrashedEditor(const CrashedEditorSetup& s) {
    CloudEditorInstance editor(openContainer(s), s.home, Scheduler::Mode::realTime);
    auto runUntil = runEventsUntil;
    auto settled = [&] { return settledFor(editor, s.projectID, 600); };
    editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get() || !settled()) return 4;
    editor.queue.flush(); // what opening the project wrote
    if (s.marker.isEmpty()) {
        editor.quit();
        std::printf("settled\n");
        std::fflush(stdout);
        return 0;
    }
    // From here a kill may fall before the edit is written, while it is, or after.
    std::printf("editing\n");
    std::fflush(stdout);
    editor.edit(QStringLiteral("Add Marker"), [&](Project& p) {
        p.timeline.markers.push_back(Marker(s.marker, 1.0 + double(p.timeline.markers.size()), MarkerColor::blue));
    });
    // The kill is timed from when the edit is on the disk: no editor keeps an edit the system was
    // killed before it could write (on a busy machine a flush can take longer than the shortest
    // delay). What is timed is the race between the upload, the project's save and the kill.
    editor.queue.flush();
    std::printf("edited\n");
    std::fflush(stdout);
    runUntil([] { return false; }, -1);
    return 0;
}

// Waits for a line holding `word` on the child's standard output (what was read is kept in
// `seen`); false when it ends first or `milliseconds` pass.
inline bool waitForLine(QProcess& child, const QByteArray& word, int milliseconds, QByteArray* kept = nullptr) {
    QElapsedTimer timer;
    timer.start();
    QByteArray own;
    QByteArray& seen = kept ? *kept : own;
    if (seen.contains(word + '\n')) return true;
    while (timer.elapsed() < milliseconds) {
        child.waitForReadyRead(100);
        seen += child.readAllStandardOutput();
        if (seen.contains(word + '\n')) return true;
        if (child.state() == QProcess::NotRunning) return seen.contains(word + '\n');
    }
    return false;
}

struct KillRounds {
    QString failure; // empty when every launch did what it should
    std::vector<int> killedAfterMs;
    // Per launch: the kill fell before the launch said its edit was written (it may be lost, as
    // an edit the system was killed before it could write, but never doubled).
    std::vector<bool> killedBeforeWritten;
    double longestLaunchMs = 0; // from a launch to its edit, the project opened and settled
};

// Launches the editor (`program` with `arguments`) once per marker, kills it with SIGKILL 100 to
// 1,000 ms after its edit was written, then launches it once more to send what is left. With
// `earlyKills` of the launches (a share, drawn at random) the kill falls instead 0 to 40 ms after
// the launch begins its edit: before the edit is written, while it is, or just after.
inline KillRounds killEditorRounds(CrashedEditorSetup setup, const QString& program, const QStringList& arguments,
                                   const QStringList& markers, unsigned seed, double earlyKills = 0) {
    KillRounds result;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(100, 1000);
    std::uniform_int_distribution<int> earlyDelay(0, 40);
    std::bernoulli_distribution early(earlyKills);
    auto launch = [&](const QString& marker, QProcess& child) {
        setup.marker = marker;
        child.setProcessEnvironment(environmentFor(setup));
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(program, arguments);
        return child.waitForStarted(30000);
    };
    for (const QString& marker : markers) {
        QProcess child;
        QElapsedTimer launched;
        launched.start();
        if (!launch(marker, child)) return result.failure = QStringLiteral("the editor did not start"), result;
        QByteArray seen;
        const bool killEarly = early(random);
        if (!waitForLine(child, killEarly ? "editing" : "edited", 240000, &seen)) {
            child.kill();
            child.waitForFinished();
            result.failure = QStringLiteral("the launch for %1 never edited: %2").arg(marker, QString::fromUtf8(child.readAllStandardError().right(2000)));
            return result;
        }
        result.longestLaunchMs = std::max(result.longestLaunchMs, double(launched.elapsed()));
        const int after = killEarly ? earlyDelay(random) : delay(random);
        QThread::msleep(unsigned(after));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(30000);
        seen += child.readAllStandardOutput();
        result.killedAfterMs.push_back(after);
        result.killedBeforeWritten.push_back(!seen.contains("edited\n"));
    }
    QProcess last;
    if (!launch(QString(), last)) return result.failure = QStringLiteral("the last launch did not start"), result;
    if (!waitForLine(last, "settled", 240000) || !last.waitForFinished(30000) || last.exitCode() != 0)
        result.failure = QStringLiteral("the last launch did not settle: %1").arg(QString::fromUtf8(last.readAllStandardError().right(2000)));
    return result;
}

} // namespace cutova::testing
