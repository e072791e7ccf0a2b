// A device killed with SIGKILL right after the user's choice in a conflict. Device B holds a
// conflict over a track (both devices moved its first clip); while B's sheet waits, device A
// renames the track or moves another of its clips; B's user chooses "Keep This Version" or "Use
// Other Version", and B is killed at once: before its save reaches the store, just after, after a
// save that merged A's edit, or as it takes the other version, at random. B is launched once more.
// Every round ends with A's edit on the server and on A, and either on B too (the choice carried
// out, or the conflict put to B's user again, B's version kept there), never written over without
// a word. B is this test executable run again as a child process, one home folder per round. Run
// on the embedded SQLite store and on a private PostgreSQL server.
#include "CrashedEditor.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include <unistd.h>

namespace cutova {
namespace {
namespace conflict_choice_kill_test {

using testing::CloudEditorInstance;

// How a choosing launch ends.
enum class Death {
    byParent,          // the parent kills it a random moment after the choice
    beforeFirstWrite,  // the choice's first save never reaches the store
    afterFirstWrite,   // the store took the first save; the device dies a moment later
    afterSecondWrite,  // likewise the second (a kept version merged with the other device's edit)
    afterSettled,      // a moment after the conflict left the list (the other version taken)
};

const char* const choiceVariable = "CUTOVA_CHOICE";      // "keep" or "other"; empty: the last launch
const char* const deathVariable = "CUTOVA_CHOICE_DEATH";  // a Death, and the moment, "kind:ms"
const char* const flagVariable = "CUTOVA_CHOICE_FLAG";    // the file whose making says "choose now"
const char* const holdVariable = "CUTOVA_CHOICE_HOLD";    // the zone whose changes the choosing launch does not fetch

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// One launch of B. The choosing launch lets its upload meet the conflict, says "conflict", waits
// for the flag, says "choosing", chooses and dies as it was told (or runs on until killed). Fetches
// of the project's zone fail until then: B has not heard of A's edit when it chooses. The last
// launch settles, fetches, settles, quits the way the editor does and says how many conflicts wait.
int runChoiceLaunch(const testing::CrashedEditorSetup& s) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString choice = env.value(QString::fromLatin1(choiceVariable));
    auto faulty = std::make_unique<testing::FaultyContainer>(testing::openContainer(s));
    testing::FaultyDatabase& faults = faulty->faults();
    if (!choice.isEmpty()) faults.failingZone = env.value(QString::fromLatin1(holdVariable));
    CloudEditorInstance editor(std::move(faulty), s.home, Scheduler::Mode::realTime);
    auto runUntil = testing::runEventsUntil;
    auto settled = [&] { return testing::settledFor(editor, s.projectID, 500); };
    editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get()) return 4;
    if (choice.isEmpty()) {
        if (!settled()) return 5;
        editor.coordinator.performIncrementalSync();
        if (!settled()) return 5;
        editor.quit();
        std::printf("conflicts %d\n", int(editor.coordinator.conflicts.get().size()));
        say("settled");
        return 0;
    }
    if (!runUntil([&] { return !editor.coordinator.conflicts.get().empty(); }, 120000)) return 6;
    say("conflict");
    const QString flag = env.value(QString::fromLatin1(flagVariable));
    if (!runUntil([&] { return QFile::exists(flag); }, 120000)) return 7;

    const QStringList death = env.value(QString::fromLatin1(deathVariable)).split(u':');
    const auto kind = Death(death.value(0).toInt());
    const int lateMs = death.value(1).toInt();
    auto die = [] { ::kill(::getpid(), SIGKILL); };
    auto dieLater = [=] {
        std::thread([=] {
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
            ::kill(::getpid(), SIGKILL);
        }).detach();
    };
    auto writes = std::make_shared<std::atomic<int>>(0);
    faults.beforeWrite = [=] {
        if (++*writes == 1 && kind == Death::beforeFirstWrite) die();
    };
    faults.afterWrite = [=] {
        const int n = *writes;
        if ((n == 1 && kind == Death::afterFirstWrite) || (n == 2 && kind == Death::afterSecondWrite)) dieLater();
    };
    const SyncConflict conflict = editor.coordinator.conflicts.get().front();
    say("choosing"); // before the choice's work can end the process
    editor.coordinator.resolveConflict(conflict.projectID, conflict.recordName,
                                       choice == QLatin1String("keep") ? ConflictChoice::keepThisVersion : ConflictChoice::useOtherVersion);
    if (kind == Death::afterSettled) {
        runUntil([&] { return editor.coordinator.conflicts.get().empty(); }, 60000);
        dieLater();
    }
    runUntil([] { return false; }, -1);
    return 0;
}

TEST(ConflictChoiceKilledChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    if (!setup) GTEST_SKIP() << "the device the conflict-choice kill tests launch";
    std::fflush(stdout);
    std::_Exit(runChoiceLaunch(*setup));
}

// The track as the test compares it: its name and where each clip starts, in order.
struct Shape {
    QString name;
    std::vector<double> starts;
    bool operator==(const Shape&) const = default;
};
std::optional<Shape> shapeOf(const std::optional<Track>& track) {
    if (!track) return std::nullopt;
    Shape s{track->name, {}};
    for (const Clip& c : track->clips) s.starts.push_back(c.timelineStart);
    std::sort(s.starts.begin(), s.starts.end());
    return s;
}
std::optional<Track> trackIn(const Project& p, const Uuid& id) {
    for (const Track& t : p.timeline.videoTracks)
        if (t.id == id) return t;
    return std::nullopt;
}
QString text(const std::optional<Shape>& s) {
    if (!s) return QStringLiteral("no track");
    QStringList starts;
    for (double x : s->starts) starts << QString::number(x);
    return s->name + QStringLiteral(" [") + starts.join(u' ') + u']';
}

class ConflictChoiceKill : public testing::CloudBackendTest {};

TEST_P(ConflictChoiceKill, TheOtherDevicesEditSurvivesEverywhereOrIsPutToTheUser) {
    QTemporaryDir store;
    testing::CrashedEditorSetup setup;
    const QString user = freshName(QStringLiteral("chooserkills"));
    std::unique_ptr<CloudContainer> container =
        testing::prepareCrashedEditor(setup, *backend_, QString::fromLatin1(GetParam()), user, store.path(), QString());
    CloudEditorInstance a(std::move(container));
    a.coordinator.setup();
    ASSERT_TRUE(a.settle());

    const char* const program = "--gtest_filter=ConflictChoiceKilledChild.*";
    // More rounds, or other moments, for a longer look: CUTOVA_CHOICE_KILL_ROUNDS, CUTOVA_CHOICE_KILL_SEED.
    const int asked = qEnvironmentVariableIntValue("CUTOVA_CHOICE_KILL_ROUNDS");
    const int rounds = asked > 0 ? asked : 4;
    const bool onSqlite = GetParam()[0] == 's';
    std::mt19937 random(unsigned(qEnvironmentVariableIntValue("CUTOVA_CHOICE_KILL_SEED")) * 2 + (onSqlite ? 7 : 11));
    // Each choice dies in every way it can, in turn (the other version is taken without a save).
    const Death keepDeaths[] = {Death::beforeFirstWrite, Death::afterSecondWrite, Death::afterFirstWrite, Death::byParent,
                                Death::afterSettled};
    const Death otherDeaths[] = {Death::afterSettled, Death::byParent};
    QStringList failures;
    int askedAgain = 0, carriedOut = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool rename = round % 2 == 0;
        const bool keep = (round / 2) % 2 == 0;
        const int turn = round / 4 * 2 + round % 2 + (onSqlite ? 0 : 2);
        const Death death = keep ? keepDeaths[turn % 5] : otherDeaths[turn % 2];
        const int lateMs = std::uniform_int_distribution<int>(0, death == Death::byParent ? 400 : 30)(random);
        const QString label = QStringLiteral("round %1 (%2, %3, death %4 after %5 ms)")
                                  .arg(round)
                                  .arg(rename ? QStringLiteral("rename") : QStringLiteral("clip moved"))
                                  .arg(keep ? QStringLiteral("kept") : QStringLiteral("other taken"))
                                  .arg(int(death))
                                  .arg(lateMs);
        SCOPED_TRACE(label.toStdString());

        // A fresh project of one track of three clips, and B's home with it.
        QTemporaryDir home;
        setup.home = home.path();
        Project project(QStringLiteral("Choice %1").arg(round), ProjectSettings{});
        Track shots(QStringLiteral("Shots"), TrackType::video);
        for (int i = 0; i < 3; ++i) shots.clips.push_back(builders::clipAt(i * 5, 2));
        const Uuid trackID = shots.id, first = shots.clips[0].id, last = shots.clips[2].id;
        project.timeline.videoTracks.push_back(shots);
        a.app.currentProject = project;
        a.coordinator.enableCloudSync(project.id);
        ASSERT_TRUE(a.settle());
        setup.projectID = project.id;
        ASSERT_TRUE(ProjectStorageService(home.filePath(QStringLiteral("Projects")), a.scheduler).saveProject(a.project(), {}));
        auto move = [&](CloudEditorInstance& device, const Uuid& clip, double start) {
            device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
                for (Track& t : p.timeline.videoTracks)
                    for (Clip& c : t.clips)
                        if (c.id == clip) c.timelineStart = start;
            });
        };
        auto server = [&] {
            auto record = a.engine.privateDatabase().fetchRecord(RecordID{uuidString(trackID), CloudKitSchema::projectZoneID(project.id)});
            return record ? shapeOf(CloudKitSchema::trackFromRecord(record.value())) : std::nullopt;
        };

        // B takes the project, then moves the first clip to 40 s offline while A moves it to 20 s.
        {
            auto faulty = std::make_unique<testing::FaultyContainer>(testing::openContainer(setup));
            testing::FaultyDatabase& bNetwork = faulty->faults();
            CloudEditorInstance b(std::move(faulty), home.path());
            b.coordinator.setup();
            ASSERT_TRUE(b.settle());
            auto stored = b.storage.loadProject(project.id);
            ASSERT_TRUE(stored);
            b.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
            ASSERT_TRUE(b.settle());
            b.coordinator.performIncrementalSync();
            ASSERT_TRUE(b.settle());
            bNetwork.networkDown = true;
            move(b, first, 40);
            move(a, first, 20);
            ASSERT_TRUE(testing::pumpUntil({&a, &b}, [&] {
                return b.coordinator.offlineUploadCount() == 1 && server() && server()->starts.back() == 20;
            }, 10000));
            ASSERT_TRUE(a.settle());
            ASSERT_TRUE(b.settle());
            b.quit();
        }

        // B comes back: its upload meets A's move, and the conflict waits for its user.
        const QString flag = home.filePath(QStringLiteral("choose-now"));
        auto launch = [&](QProcess& child, const QString& choice) {
            QProcessEnvironment env = testing::environmentFor(setup);
            env.insert(QString::fromLatin1(choiceVariable), choice);
            env.insert(QString::fromLatin1(deathVariable), QStringLiteral("%1:%2").arg(int(death)).arg(lateMs));
            env.insert(QString::fromLatin1(flagVariable), flag);
            env.insert(QString::fromLatin1(holdVariable), CloudKitSchema::projectZoneID(project.id).zoneName);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(program)});
            return child.waitForStarted(30000);
        };
        QString stderrText;
        {
            QProcess chooser;
            ASSERT_TRUE(launch(chooser, keep ? QStringLiteral("keep") : QStringLiteral("other")));
            QByteArray seen;
            const bool conflicted = testing::waitForLine(chooser, "conflict", 120000, &seen);
            if (!conflicted) {
                chooser.kill();
                chooser.waitForFinished();
                FAIL() << "no conflict reached B: " << chooser.readAllStandardError().right(2000).toStdString();
            }
            // While B's sheet waits, A goes on with the track.
            if (rename) {
                a.edit(QStringLiteral("Rename Track"), [&](Project& p) {
                    for (Track& t : p.timeline.videoTracks)
                        if (t.id == trackID) t.name = QStringLiteral("Interview");
                });
            } else {
                move(a, last, 30);
            }
            ASSERT_TRUE(testing::pumpUntil({&a}, [&] { return !a.coordinator.isUploadPending(project.id) && server() && server() != std::optional<Shape>({QStringLiteral("Shots"), {5, 10, 20}}); }, 10000));
            ASSERT_TRUE(a.settle());
            QFile(flag).open(QIODevice::WriteOnly);
            const bool chose = testing::waitForLine(chooser, "choosing", 60000, &seen);
            if (chose && death == Death::byParent) QThread::msleep(unsigned(lateMs));
            else chooser.waitForFinished(5000);
            if (chooser.state() == QProcess::Running) ::kill(pid_t(chooser.processId()), SIGKILL);
            chooser.waitForFinished(30000);
            stderrText += QString::fromUtf8(chooser.readAllStandardError());
            ASSERT_TRUE(chose) << stderrText.right(2000).toStdString();
            ASSERT_EQ(chooser.exitStatus(), QProcess::CrashExit) << "the choosing launch ended by itself: " << stderrText.right(2000).toStdString();
        }

        // B is launched again and settles.
        QProcess lastLaunch;
        ASSERT_TRUE(launch(lastLaunch, QString()));
        QByteArray said;
        const bool settled = testing::waitForLine(lastLaunch, "settled", 120000, &said) && lastLaunch.waitForFinished(30000) &&
                             lastLaunch.exitCode() == 0;
        said += lastLaunch.readAllStandardOutput();
        stderrText += QString::fromUtf8(lastLaunch.readAllStandardError());
        ASSERT_TRUE(settled) << stderrText.right(2000).toStdString();
        const bool conflictWaits = !said.contains("conflicts 0\n");

        const std::optional<Shape> onServer = server();
        auto stored = ProjectStorageService(home.filePath(QStringLiteral("Projects")), a.scheduler).loadProject(project.id);
        ASSERT_TRUE(stored);
        const std::optional<Shape> onB = shapeOf(trackIn(stored->project, trackID));
        QElapsedTimer sinceFetch;
        sinceFetch.start();
        const bool aHasIt = testing::pumpUntil({&a}, [&] {
            if (sinceFetch.elapsed() > 300) {
                a.coordinator.performIncrementalSync();
                sinceFetch.restart();
            }
            return shapeOf(trackIn(a.project(), trackID)) == server();
        }, 20000);
        const std::optional<Shape> onA = shapeOf(trackIn(a.project(), trackID));

        // A's edit: on the server and on A, always.
        const bool survived = onServer && (rename ? onServer->name == QStringLiteral("Interview")
                                                  : std::count(onServer->starts.begin(), onServer->starts.end(), 30.0) == 1);
        QString failure;
        if (!survived) failure = QStringLiteral("A's edit is lost on the server");
        else if (!aHasIt) failure = QStringLiteral("A does not hold the server's version");
        else if (conflictWaits) {
            // Put to B's user again: B still holds its own version, the server A's.
            ++askedAgain;
            if (!onB || std::count(onB->starts.begin(), onB->starts.end(), 40.0) != 1)
                failure = QStringLiteral("B's version is gone while its conflict waits");
        } else {
            ++carriedOut;
            const double firstClip = keep ? 40 : 20;
            if (onB != onServer) failure = QStringLiteral("B does not hold the server's version");
            else if (std::count(onServer->starts.begin(), onServer->starts.end(), firstClip) != 1)
                failure = QStringLiteral("the choice is not what the server holds");
        }
        if (!failure.isEmpty())
            failures << QStringLiteral("%1: %2 (server %3; A %4; B %5; conflict %6) %7")
                            .arg(label, failure, text(onServer), text(onA), text(onB))
                            .arg(conflictWaits)
                            .arg(stderrText.right(600));
        ASSERT_TRUE(a.settle());
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
    RecordProperty("rounds", rounds);
    RecordProperty("askedAgain", askedAgain);
    RecordProperty("carriedOut", carriedOut);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(ConflictChoiceKill);

} // namespace conflict_choice_kill_test
} // namespace
} // namespace cutova
