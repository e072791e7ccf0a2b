// An editor killed with SIGKILL while it switches a project's cloud sync on or off (File › Sync
// with Cloud), or while the network is lost under it: at a drawn write to the store (before the
// store takes it, or a moment after), or at a drawn moment after the switch was asked for. The
// next launch of the editor must end in one state that it and the server agree on: the project
// synced here and held whole on the server, or local here and gone from the server. A project
// switched off on this device is never said to have been switched off on another one. The killed
// editor is this test executable run again as a child process over one home folder kept across
// its launches; on the embedded SQLite store and on a private PostgreSQL server.
#include "OwnSaveKills.h"

#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

constexpr const char* switchActionVariable = "CUTOVA_SWITCH_ACTION";
constexpr const char* switchSeedVariable = "CUTOVA_SWITCH_SEED";
constexpr const char* switchCutVariable = "CUTOVA_SWITCH_CUT";

// How a launch that switches is cut short.
enum class Cut { dieAtWrite, loseNetworkAtWrite, killedByParent };

struct SwitchDraw {
    Cut cut = Cut::killedByParent;
    int atWrite = 1;      // the write to the store it happens at
    bool afterStore = false; // once the store took that write (a moment later), not before
    int lateMs = 0;
};

// The cut's kind is the row's; where it falls is drawn from the seed.
SwitchDraw drawSwitch(Cut cut, unsigned seed, int writes) {
    std::mt19937 random(seed);
    SwitchDraw d;
    d.cut = cut;
    d.atWrite = std::uniform_int_distribution<int>(1, writes)(random);
    d.afterStore = std::bernoulli_distribution(0.5)(random);
    d.lateMs = std::uniform_int_distribution<int>(0, 30)(random);
    return d;
}

// Writes of a switch: on, the zone, the project record and the track records; off, the zone.
int writesOf(const QString& action) { return action == QLatin1String("on") ? 3 : 1; }

// One launch. "on" and "off" switch the project and run until killed; "enable" switches it on
// and quits once it settled; "last" lets what is left settle and says how the project stands.
int runSwitchLaunch(const testing::CrashedEditorSetup& s, const QString& action, Cut kind, unsigned seed) {
    auto faulty = std::make_unique<testing::FaultyContainer>(testing::openContainer(s));
    testing::FaultyDatabase& db = faulty->faults();
    const bool cutShort = action == QLatin1String("on") || action == QLatin1String("off");
    auto armed = std::make_shared<std::atomic<bool>>(false);
    if (cutShort) {
        const SwitchDraw d = drawSwitch(kind, seed, writesOf(action));
        auto writes = std::make_shared<std::atomic<int>>(0);
        auto cut = [&db, d] {
            if (d.cut == Cut::dieAtWrite) ::kill(::getpid(), SIGKILL);
            db.networkDown = true; // the parent kills it a while later
        };
        db.zoneWritesCount = true;
        if (d.cut != Cut::killedByParent) {
            db.beforeWrite = [=] {
                if (*armed && ++*writes == d.atWrite && !d.afterStore) cut();
            };
            db.afterWrite = [=] {
                if (*armed && *writes == d.atWrite && d.afterStore) std::thread([=] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(d.lateMs));
                        cut();
                    }).detach();
            };
        }
    }
    CloudEditorInstance editor(std::move(faulty), s.home, Scheduler::Mode::realTime);
    QStringList toasts;
    editor.app.toastMessage.subscribe(&editor.app, [&](const std::optional<QString>& t) {
        if (t) toasts << *t;
    });
    auto settled = [&](int quietMs) {
        QElapsedTimer quiet, all;
        quiet.start();
        all.start();
        while (quiet.elapsed() < quietMs) {
            if (all.elapsed() > 120000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            if (editor.coordinator.hasCloudWorkInFlight() || editor.coordinator.isUploadPending(s.projectID) ||
                editor.storage.pendingSaveProjectID())
                quiet.restart();
        }
        return true;
    };
    editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get() || !settled(300)) return 4;
    editor.queue.flush();
    if (action == QLatin1String("last")) {
        editor.coordinator.performIncrementalSync();
        if (!settled(600)) return 5;
        editor.quit();
        const Project& p = editor.project();
        std::printf("enabled %d\nleft %s\n", int(p.isCloudEnabled),
                    qPrintable(editor.coordinator.whatIsLeft(s.projectID).value_or(QStringLiteral("-"))));
        for (const QString& t : toasts) std::printf("toast %s\n", qPrintable(t));
        std::printf("settled\n");
        std::fflush(stdout);
        return 0;
    }
    *armed = true;
    if (action == QLatin1String("off")) editor.coordinator.disableCloudSync(s.projectID);
    else editor.coordinator.enableCloudSync(s.projectID);
    std::printf("switching\n");
    std::fflush(stdout);
    if (!settled(400)) return 5;
    if (action == QLatin1String("enable")) {
        editor.quit();
        std::printf("settled\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("switched\n");
    std::fflush(stdout);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

TEST(KilledSwitchChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    const QString action = qEnvironmentVariable(switchActionVariable);
    if (!setup || action.isEmpty()) GTEST_SKIP() << "the editor the killed-switch tests launch";
    std::fflush(stdout);
    std::_Exit(runSwitchLaunch(*setup, action, Cut(qEnvironmentVariable(switchCutVariable).toInt()),
                               qEnvironmentVariable(switchSeedVariable).toUInt()));
}

struct Launched {
    QByteArray said;
    QString failure;
};

Launched launch(testing::CrashedEditorSetup setup, const QString& action, Cut cut, unsigned seed, std::mt19937& random) {
    QProcess child;
    QProcessEnvironment env = testing::environmentFor(setup);
    env.insert(QString::fromLatin1(switchActionVariable), action);
    env.insert(QString::fromLatin1(switchSeedVariable), QString::number(seed));
    env.insert(QString::fromLatin1(switchCutVariable), QString::number(int(cut)));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KilledSwitchChild.*")});
    Launched out;
    if (!child.waitForStarted(30000)) return out.failure = QStringLiteral("the editor did not start"), out;
    const bool cutShort = action == QLatin1String("on") || action == QLatin1String("off");
    if (!cutShort) {
        if (!testing::waitForLine(child, "settled", 240000, &out.said) || !child.waitForFinished(30000) || child.exitCode() != 0)
            out.failure = QStringLiteral("the %1 launch did not settle: %2").arg(action, QString::fromUtf8(child.readAllStandardError().right(1500)));
        out.said += child.readAllStandardOutput();
        return out;
    }
    if (!testing::waitForLine(child, "switching", 240000, &out.said) && child.state() == QProcess::Running) {
        child.kill();
        child.waitForFinished();
        return out.failure = QStringLiteral("the %1 launch never switched: %2").arg(action, QString::fromUtf8(child.readAllStandardError().right(1500))), out;
    }
    // Killed by the parent when its own draw did not end it: at once, or while the switch goes on.
    const SwitchDraw d = drawSwitch(cut, seed, writesOf(action));
    const int after = d.cut == Cut::killedByParent ? std::uniform_int_distribution<int>(0, 400)(random) : 600;
    child.waitForFinished(after);
    if (child.state() == QProcess::Running) ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(30000);
    out.said += child.readAllStandardOutput();
    if (child.exitStatus() == QProcess::NormalExit)
        out.failure = QStringLiteral("the %1 launch ended by itself (%2): %3").arg(action).arg(child.exitCode()).arg(QString::fromUtf8(child.readAllStandardError().right(1500)));
    return out;
}

class KilledSwitch : public testing::CloudBackendTest {};

TEST_P(KilledSwitch, TheNextLaunchAndTheServerAgreeOnTheProject) {
    QTemporaryDir store, home;
    testing::CrashedEditorSetup setup;
    std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
        setup, *backend_, QString::fromLatin1(GetParam()), QStringLiteral("switcher"), store.path(), home.path());
    CloudEditorInstance other(std::move(container));
    std::mt19937 random(23);
    QStringList failures;
    int cutWhileSwitched = 0;
    // Rounds switching on, then off, each over its own project: killed at a write to the store,
    // or at a moment after the switch was asked for, or the network lost at a write (and the
    // editor killed a while later).
    struct Row {
        const char* action;
        Cut cut;
    };
    const std::vector<Row> rows = {{"on", Cut::dieAtWrite},         {"on", Cut::dieAtWrite},     {"on", Cut::killedByParent},
                                   {"on", Cut::loseNetworkAtWrite}, {"off", Cut::dieAtWrite},    {"off", Cut::killedByParent},
                                   {"off", Cut::loseNetworkAtWrite}};
    for (int round = 0; round < int(rows.size()); ++round) {
        const QString action = QString::fromLatin1(rows[round].action);
        const Cut cutKind = rows[round].cut;
        Project project = testing::ownSaveProject(80);
        project.name = QStringLiteral("Switch %1").arg(round);
        setup.projectID = project.id;
        {
            ProjectStorageService mine(home.filePath(QStringLiteral("Projects")), other.scheduler);
            ASSERT_TRUE(mine.saveProject(project, {}));
        }
        if (action == QLatin1String("off")) {
            const Launched on = launch(setup, QStringLiteral("enable"), cutKind, unsigned(random()), random);
            ASSERT_TRUE(on.failure.isEmpty()) << on.failure.toStdString();
        }
        const unsigned seed = unsigned(random());
        const SwitchDraw d = drawSwitch(cutKind, seed, writesOf(action));
        const Launched cut = launch(setup, action, cutKind, seed, random);
        if (cut.said.contains("switched\n")) ++cutWhileSwitched;
        const Launched last = launch(setup, QStringLiteral("last"), cutKind, unsigned(random()), random);
        const char* kinds[] = {"killed", "network lost", "killed by the parent"};
        const QString what = d.cut == Cut::killedByParent
                                 ? QStringLiteral("round %1 (%2, %3)").arg(round).arg(action, QString::fromLatin1(kinds[int(d.cut)]))
                                 : QStringLiteral("round %1 (%2, %3 at write %4%5)")
                                       .arg(round)
                                       .arg(action, QString::fromLatin1(kinds[int(d.cut)]))
                                       .arg(d.atWrite)
                                       .arg(d.afterStore ? QStringLiteral(" after the store took it") : QString());
        if (!cut.failure.isEmpty() || !last.failure.isEmpty()) {
            failures << what + QStringLiteral(": ") + cut.failure + last.failure;
            continue;
        }
        ProjectStorageService kept(home.filePath(QStringLiteral("Projects")), other.scheduler);
        auto here = kept.loadProject(project.id);
        ASSERT_TRUE(here) << what.toStdString();
        auto zones = other.engine.privateDatabase().fetchAllZones();
        ASSERT_TRUE(zones) << zones.error().localizedDescription.toStdString();
        const bool onServer = std::count(zones->begin(), zones->end(), CloudKitSchema::projectZoneID(project.id)) != 0;
        const bool saidEnabled = last.said.contains("enabled 1\n");
        if (here->project.isCloudEnabled != saidEnabled)
            failures << what + QStringLiteral(": the project file and the editor differ on its sync");
        if (here->project.isCloudEnabled) {
            const auto server = testing::serverVersion(other.engine, project.id);
            const testing::HeldVersion mine = testing::heldVersion(here->project);
            if (!onServer || !server)
                failures << what + QStringLiteral(": synced here, but the server does not hold the project");
            else if (!(*server == mine))
                failures << what + QStringLiteral(": synced here, but the server holds another version: %1").arg(testing::versionDifference(*server, mine));
            if (!last.said.contains("left -\n"))
                failures << what + QStringLiteral(": something is left: %1").arg(QString::fromUtf8(last.said));
        } else if (onServer) {
            failures << what + QStringLiteral(": local here, but the server still holds its zone");
        }
        if (action == QLatin1String("off") && last.said.contains("on another device"))
            failures << what + QStringLiteral(": switched off here, but said to be switched off on another device");
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
    RecordProperty("cutWhileSwitched", cutWhileSwitched);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(KilledSwitch);

} // namespace
} // namespace cutova
