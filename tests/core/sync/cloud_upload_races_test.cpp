// Two devices of one account racing each other on one project, with two real engines over one
// store: an upload that meets another device's deletion of the same track does not bring the
// track back, and while the conflict it leaves waits for the user the device sends nothing; edits
// of different tracks (and of different fields of the project itself) made at the same moment
// reach both devices, round after round, without a conflict shown. Run on the embedded SQLite
// store and on a private PostgreSQL server.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "core/timeline/TimelineBuilders.h"
#include "foundation/NotificationCenter.h"
#include "sync/CloudKitSchema.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

class UploadRaces : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        user_ = QStringLiteral("racer") + QString::number(++run_);
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(user_));
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user_));
        bNetwork_ = &faulty->faults();
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty), bHome_.path());
        a_->coordinator.setup();
        b_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->coordinator.isAccountAvailable());
        NotificationCenter::defaultCenter().addObserver(SyncNotification::syncConflictDetected, &observer_,
                                                        [this](const Notification&) { ++announced_; });

        a_->app.createNewProject(QStringLiteral("Race"), ProjectSettings{});
        a_->edit(QStringLiteral("Add Clips"), [](Project& p) {
            for (int i = 0; i < 3; ++i) p.timeline.videoTracks[0].clips.push_back(builders::clipAt(i * 5, 2));
        });
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        b_->app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
        a_->coordinator.performIncrementalSync();
        ASSERT_TRUE(a_->settle());
    }
    void TearDown() override {
        if (bNetwork_) bNetwork_->onSave = {};
        b_.reset();
        a_.reset();
    }

    bool onServer(const Uuid& track) {
        return bool(a_->engine.privateDatabase().fetchRecord(RecordID{uuidString(track), CloudKitSchema::projectZoneID(a_->project().id)}));
    }
    static bool has(const Project& p, const Uuid& id) {
        return find(p, id) || std::any_of(p.timeline.textTracks.begin(), p.timeline.textTracks.end(),
                                          [&](const TextTrack& t) { return t.id == id; });
    }
    // B quits the way the editor does and is launched again with the project open.
    void relaunchB() {
        const Uuid id = b_->project().id;
        b_->quit();
        b_.reset();
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user_));
        bNetwork_ = &faulty->faults();
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty), bHome_.path());
        b_->coordinator.setup();
        ASSERT_TRUE(b_->settle());
        auto stored = b_->storage.loadProject(id);
        ASSERT_TRUE(stored);
        b_->app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        ASSERT_TRUE(b_->settle());
    }
    static const Track* find(const Project& p, const Uuid& id) {
        for (const auto* list : {&p.timeline.videoTracks, &p.timeline.audioTracks})
            for (const Track& t : *list)
                if (t.id == id) return &t;
        return nullptr;
    }
    void editAtOnce(CloudEditorInstance& x, CloudEditorInstance& y, int rounds, const char* label);
    int bSends() const { return bNetwork_->modifyCount.load() + bNetwork_->saveCount.load(); }
    void pumpFor(int milliseconds) { pumpUntil({a_.get(), b_.get()}, [] { return false; }, milliseconds); }

    static inline int run_ = 0;
    QTemporaryDir bHome_;
    QString user_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
    testing::FaultyDatabase* bNetwork_ = nullptr;
    QObject observer_;
    int announced_ = 0;
};

// B's upload of an edit to a track is under way (the records built, about to be saved) when A's
// deletion of that track reaches the server. B's save names the version B edited, which is gone:
// the store refuses it, the track stays deleted on the server and on A, and B keeps its version as
// a conflict for the user. B's other edit of the same upload still goes out. While the conflict
// waits, also after another device's edits arrive, B sends nothing; taking the other version then
// removes the track on B too. For a video and a text track, and for a track B's editor synced in
// an earlier launch (whose version it knows only from its merge base).
TEST_P(UploadRaces, AnUploadRacingADeletionDoesNotBringTheTrackBack) {
    struct Case {
        const char* name;
        bool text;
        bool relaunched;
    };
    int round = 0;
    for (const Case& c : {Case{"video track", false, false}, Case{"text track", true, false},
                          Case{"video track after a relaunch", false, true}}) {
        SCOPED_TRACE(c.name);
        ++round;
        announced_ = 0;
        const Uuid id = QUuid::createUuid();
        const QString name = uuidString(id);
        a_->edit(QStringLiteral("Add Track"), [&](Project& p) {
            if (c.text) {
                TextTrack added(QStringLiteral("Titles"), {});
                added.id = id;
                p.timeline.textTracks.push_back(added);
            } else {
                Track added(QStringLiteral("B-roll"), TrackType::video);
                added.id = id;
                added.clips.push_back(builders::clipAt(0, 3));
                p.timeline.videoTracks.push_back(added);
            }
        });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return has(b_->project(), id); }, 10000));
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        if (c.relaunched) relaunchB();

        // B's save of the track waits at the server's door until A's deletion is through.
        std::atomic<bool> reached = false, released = false;
        bNetwork_->onSave = [&](const std::vector<CloudRecord>& records) {
            if (reached ||
                std::none_of(records.begin(), records.end(), [&](const CloudRecord& r) { return r.recordID.recordName == name; }))
                return;
            reached = true;
            QElapsedTimer waited;
            waited.start();
            while (!released && waited.elapsed() < 20000) QThread::msleep(5);
        };
        const QString music = QStringLiteral("Music %1").arg(round);
        b_->edit(QStringLiteral("Rename Tracks"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == id) t.name = QStringLiteral("Kept");
            for (TextTrack& t : p.timeline.textTracks)
                if (t.id == id) t.name = QStringLiteral("Kept");
            p.timeline.audioTracks[0].name = music;
        });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return reached.load(); }, 10000));
        a_->edit(QStringLiteral("Delete Track"), [&](Project& p) {
            std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == id; });
            std::erase_if(p.timeline.textTracks, [&](const TextTrack& t) { return t.id == id; });
        });
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(a_->project().id) && !onServer(id); }, 10000));
        released = true;

        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 10000));
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.audioTracks[0].name == music; }, 10000))
            << "the other edit of the same upload is held up";
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->settle());
        bNetwork_->onSave = {};
        EXPECT_FALSE(onServer(id)) << "the deleted track was saved again";
        EXPECT_FALSE(has(a_->project(), id));
        ASSERT_TRUE(has(b_->project(), id));
        ASSERT_EQ(b_->coordinator.conflicts.get().size(), 1u);
        EXPECT_EQ(b_->coordinator.conflicts.get()[0].recordName, name);
        EXPECT_EQ(b_->coordinator.conflicts.get()[0].trackName, QStringLiteral("Kept"));
        EXPECT_EQ(b_->coordinator.syncState.get().text, QStringLiteral("Conflict detected"));
        EXPECT_EQ(announced_, 1);

        // The conflict waits for the user (as after "Decide Later"): B sends nothing, neither on
        // its own nor when A's later edits arrive.
        const int before = bSends();
        pumpFor(1500);
        for (int edit = 1; edit <= 2; ++edit) {
            const QString renamed = QStringLiteral("Main %1.%2").arg(round).arg(edit);
            a_->edit(QStringLiteral("Rename Track"), [&](Project& p) { p.timeline.videoTracks[0].name = renamed; });
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->project().timeline.videoTracks[0].name == renamed; }, 10000));
            pumpFor(1000);
        }
        EXPECT_EQ(bSends() - before, 0) << "uploads while the conflict waits";
        EXPECT_FALSE(onServer(id));
        EXPECT_EQ(announced_, 1);

        b_->coordinator.resolveConflict(a_->project().id, name, ConflictChoice::useOtherVersion);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !has(b_->project(), id); }, 10000));
        ASSERT_TRUE(b_->settle());
        EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
        EXPECT_FALSE(onServer(id));
        EXPECT_NE(b_->coordinator.syncState.get().kind, SyncState::Kind::error);
    }
}

// B holds a conflict over a track both devices changed; before B decides, A deletes the track.
// B's "Keep This Version" then does not bring the track back unasked: the conflict becomes one
// with the deletion and is put to B again; keeping its version a second time sends it up anew.
TEST_P(UploadRaces, KeepingAVersionOfATrackDeletedMeanwhileAsksAgainFirst) {
    Track added(QStringLiteral("Shots"), TrackType::video);
    added.clips.push_back(builders::clipAt(0, 3));
    const Uuid clip = added.clips[0].id;
    a_->edit(QStringLiteral("Add Track"), [&](Project& p) { p.timeline.videoTracks.push_back(added); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return has(b_->project(), added.id); }, 10000));
    ASSERT_TRUE(a_->settle());
    ASSERT_TRUE(b_->settle());
    auto moveClip = [&](CloudEditorInstance& device, double start) {
        device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                for (Clip& c : t.clips)
                    if (c.id == clip) c.timelineStart = start;
        });
    };
    auto startOf = [&](const Project& p) {
        const Track* t = find(p, added.id);
        return t && !t->clips.empty() ? t->clips[0].timelineStart : -1.0;
    };
    bNetwork_->networkDown = true;
    moveClip(*a_, 20);
    moveClip(*b_, 40);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1 && !a_->coordinator.isUploadPending(a_->project().id); }, 10000));
    ASSERT_TRUE(a_->settle());
    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(announced_, 1);

    a_->edit(QStringLiteral("Delete Track"),
             [&](Project& p) { std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == added.id; }); });
    ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(a_->project().id) && !onServer(added.id); }, 10000));

    b_->coordinator.resolveConflict(a_->project().id, uuidString(added.id), ConflictChoice::keepThisVersion);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return announced_ == 2; }, 10000)) << "the conflict was not put again";
    ASSERT_TRUE(b_->settle());
    EXPECT_FALSE(onServer(added.id)) << "kept without the user knowing it was deleted";
    ASSERT_EQ(b_->coordinator.conflicts.get().size(), 1u);
    EXPECT_TRUE(b_->coordinator.conflicts.get()[0].description.contains(QLatin1String("deleted on another device")));
    EXPECT_EQ(startOf(b_->project()), 40);

    b_->coordinator.resolveConflict(a_->project().id, uuidString(added.id), ConflictChoice::keepThisVersion);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return startOf(a_->project()) == 40; }, 10000));
    ASSERT_TRUE(b_->settle());
    EXPECT_TRUE(onServer(added.id));
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    EXPECT_EQ(startOf(b_->project()), 40);
}

// A track B did not change since A deleted it, sent along in an upload B had already built, goes
// on B too, with no conflict to settle.
TEST_P(UploadRaces, AnUnchangedTrackDeletedDuringAnUploadGoesEverywhere) {
    Track added(QStringLiteral("Spare"), TrackType::audio);
    a_->edit(QStringLiteral("Add Track"), [&](Project& p) { p.timeline.audioTracks.push_back(added); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return find(b_->project(), added.id) != nullptr; }, 10000));
    ASSERT_TRUE(b_->settle());
    // B's copy of the track moves in the track order (so it is sent) but is otherwise unchanged.
    std::atomic<bool> reached = false, released = false;
    bNetwork_->onSave = [&](const std::vector<CloudRecord>& records) {
        if (reached || records.empty()) return;
        reached = true;
        QElapsedTimer waited;
        waited.start();
        while (!released && waited.elapsed() < 20000) QThread::msleep(5);
    };
    b_->edit(QStringLiteral("Move Track"), [&](Project& p) { std::swap(p.timeline.audioTracks[0], p.timeline.audioTracks[1]); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return reached.load(); }, 10000));
    a_->edit(QStringLiteral("Delete Track"),
             [&](Project& p) { std::erase_if(p.timeline.audioTracks, [&](const Track& t) { return t.id == added.id; }); });
    ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(a_->project().id) && !onServer(added.id); }, 10000));
    released = true;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return find(b_->project(), added.id) == nullptr; }, 10000));
    ASSERT_TRUE(b_->settle());
    EXPECT_FALSE(onServer(added.id));
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    EXPECT_EQ(announced_, 0);
}

// B changes a field of the project itself; before its upload goes, a fetch brings A's change of
// another field. B keeps its own change beside A's (it is not taken back by A's version of the
// record), and both devices end with both.
TEST_P(UploadRaces, AFetchBeforeAnEditIsSentKeepsTheEditOfTheProjectsOwnFields) {
    const Uuid id = a_->project().id;
    const CanvasBackground background =
        b_->project().settings.canvasBackground == CanvasBackground::green ? CanvasBackground::white : CanvasBackground::green;
    a_->edit(QStringLiteral("Rename Project"), [](Project& p) { p.name = QStringLiteral("Renamed on A"); });
    ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(id) && !a_->coordinator.hasCloudWorkInFlight(); }, 10000));
    b_->edit(QStringLiteral("Canvas"), [&](Project& p) { p.settings.canvasBackground = background; });
    b_->coordinator.performIncrementalSync(); // B's time stands still: its upload has not gone yet
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->project().name, QStringLiteral("Renamed on A"));
    EXPECT_EQ(b_->project().settings.canvasBackground, background) << "B's own change was taken back";
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().settings.canvasBackground == background; }, 10000));
    EXPECT_EQ(a_->project().name, QStringLiteral("Renamed on A"));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->project().name, QStringLiteral("Renamed on A"));
    EXPECT_EQ(b_->project().settings.canvasBackground, background);
}

// Device X renames the audio track while device Y renames the text track, at the same moment,
// round after round; every third round X also renames the project while Y changes its canvas
// background (two fields of the one project record), and every second round each adds a marker
// (one record both save). Every edit reaches both devices within ten seconds, nothing is shown as
// a conflict and no edit stays behind in a queue.
void UploadRaces::editAtOnce(CloudEditorInstance& x, CloudEditorInstance& y, int rounds, const char* label) {
    const std::vector<CanvasBackground> backgrounds{CanvasBackground::black, CanvasBackground::white, CanvasBackground::green};
    int reached = 0;
    qint64 slowest = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const QString audio = QStringLiteral("Audio X%1").arg(round), text = QStringLiteral("Text Y%1").arg(round);
        const bool projectToo = round % 3 == 0;
        const bool markersToo = round % 2 == 0;
        const QString projectName = QStringLiteral("Race %1").arg(round);
        const CanvasBackground background = backgrounds[std::size_t(round / 3) % backgrounds.size()];
        const QString markerX = QStringLiteral("X%1").arg(round), markerY = QStringLiteral("Y%1").arg(round);
        x.edit(QStringLiteral("Rename Track"), [&](Project& p) {
            p.timeline.audioTracks[0].name = audio;
            if (projectToo) p.name = projectName;
            if (markersToo) p.timeline.markers.push_back(Marker(markerX, round, MarkerColor::red));
        });
        y.edit(QStringLiteral("Rename Track"), [&](Project& p) {
            p.timeline.textTracks[0].name = text;
            if (projectToo) p.settings.canvasBackground = background;
            if (markersToo) p.timeline.markers.push_back(Marker(markerY, round + 0.5, MarkerColor::blue));
        });
        auto marked = [](const Project& p, const QString& name) {
            return std::count_if(p.timeline.markers.begin(), p.timeline.markers.end(), [&](const Marker& m) { return m.name == name; }) == 1;
        };
        auto holdsBoth = [&](const CloudEditorInstance& d) {
            const Project& p = d.project();
            return p.timeline.audioTracks[0].name == audio && p.timeline.textTracks[0].name == text &&
                   (!projectToo || (p.name == projectName && p.settings.canvasBackground == background)) &&
                   (!markersToo || (marked(p, markerX) && marked(p, markerY)));
        };
        QElapsedTimer timer;
        timer.start();
        const bool both = pumpUntil({&x, &y}, [&] { return holdsBoth(x) && holdsBoth(y); }, 10000);
        slowest = std::max(slowest, timer.elapsed());
        EXPECT_TRUE(both) << "X: " << x.project().timeline.audioTracks[0].name.toStdString() << " / "
                          << x.project().timeline.textTracks[0].name.toStdString() << " / " << x.project().name.toStdString()
                          << "; Y: " << y.project().timeline.audioTracks[0].name.toStdString() << " / "
                          << y.project().timeline.textTracks[0].name.toStdString() << " / " << y.project().name.toStdString();
        if (both) ++reached;
        ASSERT_TRUE(x.settle());
        ASSERT_TRUE(y.settle());
        EXPECT_EQ(x.coordinator.offlineUploadCount(), 0u);
        EXPECT_EQ(y.coordinator.offlineUploadCount(), 0u);
    }
    EXPECT_EQ(reached, rounds);
    EXPECT_EQ(announced_, 0) << "a conflict was shown with nothing to choose";
    for (CloudEditorInstance* d : {&x, &y}) {
        EXPECT_TRUE(d->coordinator.conflicts.get().empty());
        EXPECT_NE(d->coordinator.syncState.get().kind, SyncState::Kind::error) << d->coordinator.syncState.get().text.toStdString();
    }
    std::printf("%s, %s: %d of %d rounds reached both devices; slowest round %lld ms\n", GetParam(), label, reached, rounds,
                static_cast<long long>(slowest));
}

// The rounds are CUTOVA_SYNC_RACE_ROUNDS (default 5).
int raceRounds() {
    const int asked = qEnvironmentVariableIntValue("CUTOVA_SYNC_RACE_ROUNDS");
    return asked > 0 ? asked : 5;
}

TEST_P(UploadRaces, TwoDevicesEditingDifferentTracksAtOnceBothGetEveryEdit) { editAtOnce(*a_, *b_, raceRounds(), "two devices of one account"); }

// The same between the project's owner and a participant it is shared with, who writes through
// the shared database.
TEST_P(UploadRaces, AnOwnerAndAParticipantEditingAtOnceBothGetEveryEdit) {
    const QString participant = user_ + QStringLiteral("p");
    CloudEditorInstance c(backend_->open(participant));
    c.coordinator.setup();
    ASSERT_TRUE(c.settle());
    const Uuid id = a_->project().id;
    ASSERT_TRUE(a_->engine.privateDatabase().shareZone(CloudKitSchema::projectZoneID(id), c.container->userName(), ZonePermission::readWrite));
    c.engine.setProjectOwner(id, a_->container->userName());
    ASSERT_TRUE(c.storage.saveProject(a_->project(), {}));
    c.app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
    ASSERT_TRUE(c.app.currentProject.get());
    c.coordinator.performIncrementalSync();
    ASSERT_TRUE(c.settle());
    editAtOnce(*a_, c, raceRounds(), "an owner and a participant");
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(UploadRaces);

} // namespace
} // namespace cutova
