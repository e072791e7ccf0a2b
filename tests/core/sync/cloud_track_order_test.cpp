// Two editors on one cloud take turns deleting, moving, adding tracks and undoing or redoing
// those edits, video, audio and text tracks alike, fetching each other's changes at some turns and
// not at others. However the turns fall, once both devices have fetched what the other sent,
// each shows every kind of track in the order the server lists its records, and so does the
// second editor launched again. Run on the embedded SQLite store and on a private PostgreSQL
// server.
#include "CloudEditorInstance.h"

#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

#include <random>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

enum class Kind { video, audio, text };
enum class Op { remove, move, add, undo, redo };

const char* kindName(Kind k) { return k == Kind::video ? "video" : k == Kind::audio ? "audio" : "text"; }

// One turn: what a device does, and whether the other device fetches afterwards.
struct Turn {
    bool onB = false;
    Op op = Op::remove;
    Kind kind = Kind::video;
    int index = 0; // the track deleted or moved (taken modulo the list's size)
    int to = 0;    // where it moves, or where an added track goes
    bool otherFetches = true;
};

std::string describe(const Turn& t) {
    static const char* ops[] = {"delete", "move", "add", "undo", "redo"};
    return std::string(t.onB ? "B " : "A ") + ops[int(t.op)] + " " + kindName(t.kind) + " " + std::to_string(t.index) + "->" +
           std::to_string(t.to) + (t.otherFetches ? " (other fetches)" : "");
}

std::vector<Uuid> orderOf(const Project& p, Kind k) {
    std::vector<Uuid> ids;
    if (k == Kind::text) {
        for (const TextTrack& t : p.timeline.textTracks) ids.push_back(t.id);
    } else {
        for (const Track& t : k == Kind::video ? p.timeline.videoTracks : p.timeline.audioTracks) ids.push_back(t.id);
    }
    return ids;
}

std::string text(const std::vector<Uuid>& ids, const std::map<Uuid, QString>& names) {
    std::string s;
    for (const Uuid& id : ids) {
        auto it = names.find(id);
        s += (it == names.end() ? uuidString(id).left(4) : it->second).toStdString() + " ";
    }
    return s;
}

class TrackOrder : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")));
        b_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")), bHome_.path());
        a_->coordinator.setup();
        b_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
    }
    void TearDown() override {
        b_.reset();
        a_.reset();
    }

    // A makes a project of three video, three audio and three text tracks and switches sync on;
    // B opens it, as after a download, and takes the server's records as its own.
    void shareProject() {
        a_->app.createNewProject(QStringLiteral("Order"), ProjectSettings{});
        a_->app.currentProject.modify([&](std::optional<Project>& p) {
            Timeline& t = p->timeline;
            t.videoTracks.clear();
            t.audioTracks.clear();
            t.textTracks.clear();
            for (int i = 1; i <= 3; ++i) {
                t.videoTracks.emplace_back(QStringLiteral("V%1").arg(i), TrackType::video);
                t.audioTracks.emplace_back(QStringLiteral("A%1").arg(i), TrackType::audio);
                t.textTracks.emplace_back(QStringLiteral("T%1").arg(i), std::vector<TextOverlay>{});
            }
        });
        for (Kind k : {Kind::video, Kind::audio, Kind::text}) nameTracks(a_->project(), k);
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(a_->project().isCloudEnabled);
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        b_->app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
        a_->coordinator.performIncrementalSync();
        ASSERT_TRUE(a_->settle());
    }

    void nameTracks(const Project& p, Kind k) {
        if (k == Kind::text) {
            for (const TextTrack& t : p.timeline.textTracks) names_[t.id] = t.name;
        } else {
            for (const Track& t : k == Kind::video ? p.timeline.videoTracks : p.timeline.audioTracks) names_[t.id] = t.name;
        }
    }

    // Plays one turn on its device and lets its upload and its own fetch end; then the other
    // device fetches, when the turn says so.
    void play(const Turn& turn) {
        CloudEditorInstance& d = turn.onB ? *b_ : *a_;
        CloudEditorInstance& other = turn.onB ? *a_ : *b_;
        const Uuid projectID = d.project().id;
        auto listSize = [&](const Project& p) { return int(orderOf(p, turn.kind).size()); };
        switch (turn.op) {
        case Op::remove:
            if (listSize(d.project()) < 2) break; // one track of each kind stays
            d.edit(QStringLiteral("Delete Track"), [&](Project& p) {
                const std::size_t at = std::size_t(turn.index % listSize(p));
                if (turn.kind == Kind::text) p.timeline.textTracks.erase(p.timeline.textTracks.begin() + std::ptrdiff_t(at));
                else {
                    auto& list = turn.kind == Kind::video ? p.timeline.videoTracks : p.timeline.audioTracks;
                    list.erase(list.begin() + std::ptrdiff_t(at));
                }
            });
            break;
        case Op::move: {
            const int n = listSize(d.project());
            const int from = turn.index % n, to = turn.to % n;
            if (from == to) break;
            d.edit(QStringLiteral("Move Track"), [&](Project& p) {
                auto move = [&](auto& list) {
                    auto moving = std::move(list[std::size_t(from)]);
                    list.erase(list.begin() + from);
                    list.insert(list.begin() + to, std::move(moving));
                };
                if (turn.kind == Kind::text) move(p.timeline.textTracks);
                else move(turn.kind == Kind::video ? p.timeline.videoTracks : p.timeline.audioTracks);
            });
            break;
        }
        case Op::add: {
            const QString name = QStringLiteral("%1%2").arg(turn.onB ? QStringLiteral("b") : QStringLiteral("a")).arg(++added_);
            d.edit(QStringLiteral("Add Track"), [&](Project& p) {
                const int n = listSize(p);
                const std::ptrdiff_t at = turn.to % (n + 1);
                if (turn.kind == Kind::text) {
                    TextTrack t(name, {});
                    names_[t.id] = name;
                    p.timeline.textTracks.insert(p.timeline.textTracks.begin() + at, t);
                } else {
                    Track t(name, turn.kind == Kind::video ? TrackType::video : TrackType::audio);
                    names_[t.id] = name;
                    auto& list = turn.kind == Kind::video ? p.timeline.videoTracks : p.timeline.audioTracks;
                    list.insert(list.begin() + at, t);
                }
            });
            break;
        }
        case Op::undo:
            d.app.undoLastEdit();
            break;
        case Op::redo:
            d.app.redoLastEdit();
            break;
        }
        ASSERT_TRUE(pumpUntil({&d}, [&] { return !d.coordinator.isUploadPending(projectID) && !d.coordinator.hasCloudWorkInFlight(); },
                              20000))
            << describe(turn);
        d.coordinator.performIncrementalSync();
        ASSERT_TRUE(d.settle());
        if (turn.otherFetches) {
            other.coordinator.performIncrementalSync();
            ASSERT_TRUE(other.settle());
        }
    }

    // Both devices fetch, and send what that leaves them to send, until neither has work left.
    void settleBoth() {
        const Uuid projectID = a_->project().id;
        for (int round = 0; round < 3; ++round)
            for (CloudEditorInstance* d : {a_.get(), b_.get()}) {
                d->coordinator.performIncrementalSync();
                ASSERT_TRUE(pumpUntil({d}, [&] { return !d->coordinator.isUploadPending(projectID) && !d->coordinator.hasCloudWorkInFlight(); },
                                      20000));
            }
    }

    // The server's order of each kind of track: its records as the store lists them.
    std::vector<Uuid> serverOrder(const Uuid& projectID, Kind k) {
        auto records = a_->engine.fetchTrackRecords(projectID);
        EXPECT_TRUE(records);
        std::vector<Uuid> ids;
        if (!records) return ids;
        for (const CloudRecord& r : records.value())
            if (r.string(CloudKitSchema::TrackField::trackType) == QString::fromLatin1(kindName(k)))
                ids.push_back(*parseUuid(r.recordID.recordName));
        return ids;
    }

    void expectServerOrder(const Project& p, const char* device) {
        for (Kind k : {Kind::video, Kind::audio, Kind::text}) {
            const std::vector<Uuid> server = serverOrder(p.id, k);
            EXPECT_EQ(text(orderOf(p, k), names_), text(server, names_)) << device << ", " << kindName(k) << " tracks";
        }
    }

    void relaunchB() {
        const Uuid id = b_->project().id;
        b_->quit();
        b_.reset();
        b_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")), bHome_.path());
        b_->coordinator.setup();
        ASSERT_TRUE(b_->settle());
        auto stored = b_->storage.loadProject(id);
        ASSERT_TRUE(stored);
        b_->app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        ASSERT_TRUE(b_->settle());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
    }

    QTemporaryDir bHome_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
    std::map<Uuid, QString> names_;
    int added_ = 0;
};

// Turns drawn from a seed: which device, what it does to which kind of track, and whether the
// other device fetches afterwards.
std::vector<Turn> drawnTurns(unsigned seed, int count) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<Turn> turns;
    for (int i = 0; i < count; ++i) {
        Turn t;
        t.onB = pick(2) == 1;
        const int op = pick(10); // deletions, moves and undos more often than the rest
        t.op = op < 3 ? Op::remove : op < 5 ? Op::move : op < 6 ? Op::add : op < 9 ? Op::undo : Op::redo;
        t.kind = Kind(pick(3));
        t.index = pick(4);
        t.to = pick(4);
        t.otherFetches = pick(3) != 0;
        turns.push_back(t);
    }
    return turns;
}

TEST_P(TrackOrder, EveryDeviceShowsTheServersOrderAfterDeletionsUndosMovesAndAdditions) {
    struct Case {
        const char* name;
        std::vector<Turn> turns;
    };
    std::vector<Case> cases = {
        // A deletes the middle video track and takes the deletion back: its record is made again
        // between the two others, where B shows it too.
        {"a deleted video track brought back by undo",
         {{false, Op::remove, Kind::video, 1, 0, true}, {false, Op::undo, Kind::video, 0, 0, true}}},
        {"a deleted text track brought back by undo, on B",
         {{true, Op::remove, Kind::text, 0, 0, true}, {true, Op::undo, Kind::text, 0, 0, true}}},
        {"an audio track deleted, brought back, deleted again by redo and back again",
         {{false, Op::remove, Kind::audio, 1, 0, true},
          {false, Op::undo, Kind::audio, 0, 0, true},
          {false, Op::redo, Kind::audio, 0, 0, true},
          {false, Op::undo, Kind::audio, 0, 0, true}}},
        {"a video track moved on B while A took its deletion back unseen",
         {{false, Op::remove, Kind::video, 0, 0, true},
          {false, Op::undo, Kind::video, 0, 0, false},
          {true, Op::move, Kind::video, 0, 1, true}}},
    };
    for (unsigned seed : {11u, 23u, 37u}) cases.push_back({"drawn", drawnTurns(seed, 10)});

    for (const Case& c : cases) {
        std::string trace = c.name;
        for (const Turn& t : c.turns) trace += "\n  " + describe(t);
        SCOPED_TRACE(trace);
        shareProject();
        for (const Turn& turn : c.turns) {
            play(turn);
            if (HasFatalFailure()) return;
        }
        settleBoth();
        if (HasFatalFailure()) return;
        expectServerOrder(a_->project(), "A");
        expectServerOrder(b_->project(), "B");
        relaunchB();
        if (HasFatalFailure()) return;
        expectServerOrder(b_->project(), "B launched again");
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(TrackOrder);

} // namespace
} // namespace cutova
