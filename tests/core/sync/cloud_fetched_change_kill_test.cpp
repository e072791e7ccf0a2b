// A device killed with SIGKILL while it takes in another device's change. Device A moves a clip,
// edits a title, adds a marker, renames the project or deletes a track; device B fetches the
// change and is killed as it writes it down: once one of the first writes of its merge bases and
// synced records is on the disk, just before its snapshot of the project switches to the new
// version (every other write asked for by then done), or a random moment after the snapshot's
// write began. B is launched once more, fetches, adds a marker of its own and quits.
// Every round ends with A's change on A and on B, never written over by B's older version taken
// for an edit of B's. B is this test executable run again as a child process, one home folder per
// round; on the embedded SQLite store and on a private PostgreSQL server.
#include "CrashedEditor.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <unistd.h>

namespace cutova {
namespace {
namespace fetched_change_kill_test {

using testing::CloudEditorInstance;

// How the watching launch dies: "write:<n>", once the n-th write of its merge bases or synced
// records asked for after the flag is on the disk; "switch", just before its snapshot switches to
// the version taking the change, every write asked for by then on the disk; "late:<ms>", that long
// after its snapshot's write began. Empty: the last launch.
const char* const deathVariable = "CUTOVA_FETCH_DEATH";
const char* const flagVariable = "CUTOVA_FETCH_FLAG";   // the file whose making says "fetch now"

// A store of merge bases that ends the process once the n-th write asked of it is on the disk.
class KillingBaseStore : public SyncBaseStore {
  public:
    using SyncBaseStore::SyncBaseStore;
    std::atomic<int> dieAt = 0;

    void saveBases(const Uuid& projectID, std::vector<Track> tracks, std::vector<TextTrack> textTracks,
                   std::optional<std::vector<Marker>> markers) override {
        SyncBaseStore::saveBases(projectID, std::move(tracks), std::move(textTracks), std::move(markers));
        asked();
    }
    void saveProjectBase(const Uuid& projectID, QByteArray fields) override {
        SyncBaseStore::saveProjectBase(projectID, std::move(fields));
        asked();
    }
    void removeTrackBase(const Uuid& projectID, const Uuid& trackID) override {
        SyncBaseStore::removeTrackBase(projectID, trackID);
        asked();
    }
    void saveSyncedRecords(const Uuid& projectID, std::map<QString, SyncedRecord> records) override {
        SyncBaseStore::saveSyncedRecords(projectID, std::move(records));
        asked();
    }

  private:
    void asked() {
        if (dieAt > 0 && ++count_ == dieAt) {
            flush();
            ::kill(::getpid(), SIGKILL);
        }
    }
    std::atomic<int> count_ = 0;
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// One launch of B. The watching launch opens the project, lets sync settle, says "ready", waits
// for the flag and fetches, dying as it was told. The last launch settles, fetches, adds a marker
// (an edit of its own, which sends whatever the project here holds that the server does not),
// settles, quits the way the editor does and says "settled".
int runFetchLaunch(const testing::CrashedEditorSetup& s) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString death = env.value(QString::fromLatin1(deathVariable));
    auto faulty = std::make_unique<testing::FaultyContainer>(testing::openContainer(s));
    testing::FaultyDatabase& network = faulty->faults();
    KillingBaseStore* bases = nullptr;
    CloudEditorInstance editor(std::move(faulty), s.home, Scheduler::Mode::realTime, [&](const QString& folder) {
        auto store = std::make_unique<KillingBaseStore>(folder);
        bases = store.get();
        return store;
    });
    auto runUntil = testing::runEventsUntil;
    auto settled = [&] { return testing::settledFor(editor, s.projectID, 500); };
    editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get() || !settled()) return 4;
    editor.coordinator.performIncrementalSync();
    if (!settled()) return 4;
    editor.queue.flush();
    if (death.isEmpty()) {
        editor.edit(QStringLiteral("Add Marker"), [](Project& p) {
            p.timeline.markers.push_back(Marker(QStringLiteral("From B"), 9.0, MarkerColor::green));
        });
        if (!settled()) return 5;
        editor.coordinator.performIncrementalSync();
        if (!settled()) return 5;
        editor.quit();
        say("settled");
        return 0;
    }
    // B hears nothing of A's change (a push would fetch it) until the flag says so.
    network.networkDown = true;
    say("ready");
    const QString flag = env.value(QString::fromLatin1(flagVariable));
    if (!runUntil([&] { return QFile::exists(flag); }, 120000)) return 6;
    if (!settled()) return 6;
    editor.queue.flush();
    if (death.startsWith(QLatin1String("write:"))) {
        bases->dieAt = death.section(u':', 1).toInt();
    } else if (death == QLatin1String("switch")) {
        // The moment between the snapshot's track files and the manifest that switches it to the
        // new version, with whatever else was asked for by then on the disk.
        editor.queue.setSnapshotWriteCheck([&](const QString& name) {
            if (name == QLatin1String("snapshot.json")) {
                editor.bases.flush();
                editor.defaults.flush();
                ::kill(::getpid(), SIGKILL);
            }
            return true;
        });
    } else {
        const int lateMs = death.section(u':', 1).toInt();
        auto armed = std::make_shared<std::atomic<bool>>(false);
        editor.queue.setSnapshotWriteCheck([=](const QString&) {
            if (!armed->exchange(true)) {
                std::thread([=] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
                    ::kill(::getpid(), SIGKILL);
                }).detach();
            }
            return true;
        });
    }
    network.networkDown = false;
    editor.coordinator.performIncrementalSync();
    runUntil([] { return false; }, 60000);
    return 7; // never killed: the change never came
}

TEST(FetchedChangeKilledChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    if (!setup) GTEST_SKIP() << "the device the fetched-change kill tests launch";
    std::fflush(stdout);
    std::_Exit(runFetchLaunch(*setup));
}

// What A changes.
enum class Change { clipMoved, titleEdited, markerAdded, projectRenamed, trackDeleted };

const char* nameOf(Change c) {
    switch (c) {
    case Change::clipMoved: return "clip moved";
    case Change::titleEdited: return "title edited";
    case Change::markerAdded: return "marker added";
    case Change::projectRenamed: return "project renamed";
    case Change::trackDeleted: return "track deleted";
    }
    return "";
}

// Whether the project holds A's change (and B's own marker, for B's).
struct Holds {
    bool change = false;
    QString what;
};
Holds holdsChange(const Project& p, Change c, const Uuid& clip, const Uuid& music, const Uuid& titles) {
    const Timeline& t = p.timeline;
    switch (c) {
    case Change::clipMoved:
        for (const Track& track : t.videoTracks)
            for (const Clip& x : track.clips)
                if (x.id == clip) return {x.timelineStart == 30.0, QStringLiteral("clip at %1").arg(x.timelineStart)};
        return {false, QStringLiteral("no clip")};
    case Change::titleEdited:
        for (const TextTrack& track : t.textTracks)
            if (track.id == titles && !track.overlays.empty())
                return {track.overlays[0].text == QLatin1String("Edited on A"), QStringLiteral("title '%1'").arg(track.overlays[0].text)};
        return {false, QStringLiteral("no title")};
    case Change::markerAdded: {
        const bool has = std::any_of(t.markers.begin(), t.markers.end(), [](const Marker& m) { return m.name == QLatin1String("From A"); });
        return {has, QStringLiteral("%1 markers").arg(t.markers.size())};
    }
    case Change::projectRenamed:
        return {p.name == QLatin1String("Renamed on A"), QStringLiteral("named '%1'").arg(p.name)};
    case Change::trackDeleted: {
        const bool has = std::any_of(t.audioTracks.begin(), t.audioTracks.end(), [&](const Track& x) { return x.id == music; });
        return {!has, has ? QStringLiteral("the deleted track is back") : QStringLiteral("no deleted track")};
    }
    }
    return {};
}

bool holdsBMarker(const Project& p) {
    return std::any_of(p.timeline.markers.begin(), p.timeline.markers.end(),
                       [](const Marker& m) { return m.name == QLatin1String("From B"); });
}

class FetchedChangeKill : public testing::CloudBackendTest {};

TEST_P(FetchedChangeKill, TheOtherDevicesChangeSurvivesOnBothDevices) {
    QTemporaryDir store;
    testing::CrashedEditorSetup setup;
    const QString user = freshName(QStringLiteral("fetchkills"));
    std::unique_ptr<CloudContainer> container =
        testing::prepareCrashedEditor(setup, *backend_, QString::fromLatin1(GetParam()), user, store.path(), QString());
    CloudEditorInstance a(std::move(container));
    a.coordinator.setup();
    ASSERT_TRUE(a.settle());

    // Every change dies at one of the first writes of its bases; then one more round dies at the
    // switch of the snapshot and one at a random moment. More for a longer look:
    // CUTOVA_FETCH_KILL_ROUNDS, CUTOVA_FETCH_KILL_SEED.
    const Change changes[] = {Change::clipMoved, Change::titleEdited, Change::markerAdded, Change::projectRenamed,
                              Change::trackDeleted};
    const int asked = qEnvironmentVariableIntValue("CUTOVA_FETCH_KILL_ROUNDS");
    const int rounds = asked > 0 ? asked : 7;
    const bool onSqlite = GetParam()[0] == 's';
    std::mt19937 random(unsigned(qEnvironmentVariableIntValue("CUTOVA_FETCH_KILL_SEED")) * 2 + (onSqlite ? 3 : 5));
    QStringList failures;
    for (int round = 0; round < rounds; ++round) {
        const Change change = changes[(round + (round >= 5 && !onSqlite ? 2 : 0)) % 5];
        const int lateMs = std::uniform_int_distribution<int>(0, 40)(random);
        // A track deleted elsewhere is written down in three writes (its synced record goes with
        // the deletion, then as the track goes here, then its base); each other change in two.
        const int write = change == Change::trackDeleted ? 3 : std::uniform_int_distribution<int>(1, 2)(random);
        const QString death = round < 5        ? QStringLiteral("write:%1").arg(write)
                              : round % 2 == 1 ? QStringLiteral("switch")
                                               : QStringLiteral("late:%1").arg(lateMs);
        const QString label = QStringLiteral("round %1 (%2, death %3)").arg(round).arg(QString::fromLatin1(nameOf(change)), death);
        SCOPED_TRACE(label.toStdString());

        // A fresh project, and B's home with it.
        QTemporaryDir home;
        setup.home = home.path();
        Project project(QStringLiteral("Fetched %1").arg(round), ProjectSettings{});
        Track shots(QStringLiteral("Shots"), TrackType::video);
        for (int i = 0; i < 3; ++i) shots.clips.push_back(builders::clipAt(i * 5, 2));
        Track music(QStringLiteral("Music"), TrackType::audio);
        music.clips.push_back(builders::clipAt(0, 8));
        std::vector<TextOverlay> overlays(2);
        for (std::size_t i = 0; i < overlays.size(); ++i) {
            overlays[i].id = makeUuid();
            overlays[i].text = QStringLiteral("Title %1").arg(i);
            overlays[i].timelineStart = double(i) * 5;
            overlays[i].duration = 2;
        }
        const TextTrack titleTrack(QStringLiteral("Titles"), overlays);
        const Uuid clip = shots.clips[2].id, musicID = music.id, titles = titleTrack.id;
        project.timeline.videoTracks.push_back(shots);
        project.timeline.audioTracks.push_back(music);
        project.timeline.textTracks.push_back(titleTrack);
        project.timeline.markers.push_back(Marker(QStringLiteral("Start"), 0.5, MarkerColor::blue));
        a.app.currentProject = project;
        a.coordinator.enableCloudSync(project.id);
        ASSERT_TRUE(a.settle());
        setup.projectID = project.id;
        ASSERT_TRUE(ProjectStorageService(home.filePath(QStringLiteral("Projects")), a.scheduler).saveProject(a.project(), {}));

        const QString flag = home.filePath(QStringLiteral("fetch-now"));
        auto launch = [&](QProcess& child, const QString& how) {
            QProcessEnvironment env = testing::environmentFor(setup);
            env.insert(QString::fromLatin1(deathVariable), how);
            env.insert(QString::fromLatin1(flagVariable), flag);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FetchedChangeKilledChild.*")});
            return child.waitForStarted(30000);
        };
        QString stderrText;
        {
            QProcess watcher;
            ASSERT_TRUE(launch(watcher, death));
            if (!testing::waitForLine(watcher, "ready", 120000)) {
                watcher.kill();
                watcher.waitForFinished();
                FAIL() << "B never got ready: " << watcher.readAllStandardError().right(2000).toStdString();
            }
            // A changes the project while B watches.
            a.edit(QStringLiteral("Change"), [&](Project& p) {
                Timeline& t = p.timeline;
                switch (change) {
                case Change::clipMoved:
                    for (Track& track : t.videoTracks)
                        for (Clip& x : track.clips)
                            if (x.id == clip) x.timelineStart = 30;
                    break;
                case Change::titleEdited:
                    for (TextTrack& track : t.textTracks)
                        if (track.id == titles) track.overlays[0].text = QStringLiteral("Edited on A");
                    break;
                case Change::markerAdded: t.markers.push_back(Marker(QStringLiteral("From A"), 4.0, MarkerColor::red)); break;
                case Change::projectRenamed: p.name = QStringLiteral("Renamed on A"); break;
                case Change::trackDeleted: std::erase_if(t.audioTracks, [&](const Track& x) { return x.id == musicID; }); break;
                }
            });
            ASSERT_TRUE(testing::pumpUntil({&a}, [&] { return !a.coordinator.isUploadPending(project.id); }, 20000));
            ASSERT_TRUE(a.settle());
            QFile(flag).open(QIODevice::WriteOnly);
            const bool died = watcher.waitForFinished(90000);
            if (!died) {
                ::kill(pid_t(watcher.processId()), SIGKILL);
                watcher.waitForFinished(30000);
            }
            stderrText += QString::fromUtf8(watcher.readAllStandardError());
            ASSERT_TRUE(died && watcher.exitStatus() == QProcess::CrashExit)
                << "B was not killed as it took the change: " << stderrText.right(2000).toStdString();
        }

        // B is launched again, makes an edit of its own and quits.
        QProcess lastLaunch;
        ASSERT_TRUE(launch(lastLaunch, QString()));
        const bool settled = testing::waitForLine(lastLaunch, "settled", 120000) && lastLaunch.waitForFinished(30000) &&
                             lastLaunch.exitCode() == 0;
        stderrText += QString::fromUtf8(lastLaunch.readAllStandardError());
        ASSERT_TRUE(settled) << stderrText.right(2000).toStdString();

        auto stored = ProjectStorageService(home.filePath(QStringLiteral("Projects")), a.scheduler).loadProject(project.id);
        ASSERT_TRUE(stored);
        // A takes what B sent.
        QElapsedTimer sinceFetch;
        sinceFetch.start();
        const bool aHasB = testing::pumpUntil({&a}, [&] {
            if (sinceFetch.elapsed() > 300) {
                a.coordinator.performIncrementalSync();
                sinceFetch.restart();
            }
            return holdsBMarker(a.project());
        }, 20000);
        ASSERT_TRUE(a.settle());

        const Holds onA = holdsChange(a.project(), change, clip, musicID, titles),
                    onB = holdsChange(stored->project, change, clip, musicID, titles);
        QString failure;
        if (!onA.change) failure = QStringLiteral("A's change is lost on A");
        else if (!onB.change) failure = QStringLiteral("B does not hold A's change");
        else if (!aHasB || !holdsBMarker(stored->project)) failure = QStringLiteral("B's own edit did not reach A");
        if (!failure.isEmpty())
            failures << QStringLiteral("%1: %2 (A: %3; B: %4) %5").arg(label, failure, onA.what, onB.what, stderrText.right(600));
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
    RecordProperty("rounds", rounds);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(FetchedChangeKill);

} // namespace fetched_change_kill_test
} // namespace
} // namespace cutova
