// The user's choice in a conflict is decided against the version of the other device the user
// saw. While the conflict waits, the other device goes on with the track (renames it, moves a
// clip, moves the clip in dispute again, deletes it, or brings a deleted track back): "Keep This
// Version" is saved only on the version it was decided against; when the server moved on it is
// merged with what changed since, or the conflict is put to the user again. "Use Other Version"
// takes the newest version the server holds. Either way no edit of the other device is lost
// without a word. Run on the embedded SQLite store and on a private PostgreSQL server.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "core/timeline/TimelineBuilders.h"
#include "foundation/NotificationCenter.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {
namespace conflict_choice_test {

using testing::CloudEditorInstance;
using testing::pumpUntil;

// A track as the test compares it: its name and where each of its clips starts (-1: no track).
struct Shape {
    QString name;
    std::vector<double> starts;
    bool operator==(const Shape&) const = default;
};

std::string describe(const std::optional<Shape>& shape) {
    if (!shape) return "no track";
    std::string text = shape->name.toStdString() + " [";
    for (double s : shape->starts) text += std::to_string(int(s)) + " ";
    return text + "]";
}

class ConflictChoice_ : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        user_ = QStringLiteral("chooser") + QString::number(++run_);
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(user_));
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user_));
        bNetwork_ = &faulty->faults();
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty));
        a_->coordinator.setup();
        b_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->coordinator.isAccountAvailable());
        NotificationCenter::defaultCenter().addObserver(SyncNotification::syncConflictDetected, &observer_,
                                                        [this](const Notification&) { ++announced_; });

        a_->app.createNewProject(QStringLiteral("Choices"), ProjectSettings{});
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        b_->app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
    }
    void TearDown() override {
        b_.reset();
        a_.reset();
    }

    // A track of three clips at 0, 5 and 10 s that both devices hold.
    Uuid addSharedTrack() {
        Track track(QStringLiteral("Shots"), TrackType::video);
        clips_.clear();
        for (int i = 0; i < 3; ++i) {
            track.clips.push_back(builders::clipAt(i * 5, 2));
            clips_.push_back(track.clips.back().id);
        }
        a_->edit(QStringLiteral("Add Track"), [&](Project& p) { p.timeline.videoTracks.push_back(track); });
        EXPECT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return shape(b_->project(), track.id).has_value(); }, 10000));
        EXPECT_TRUE(a_->settle());
        EXPECT_TRUE(b_->settle());
        return track.id;
    }

    static const Track* find(const Project& p, const Uuid& id) {
        for (const auto* list : {&p.timeline.videoTracks, &p.timeline.audioTracks})
            for (const Track& t : *list)
                if (t.id == id) return &t;
        return nullptr;
    }
    static std::optional<Shape> shape(const Project& p, const Uuid& id) {
        const Track* t = find(p, id);
        if (!t) return std::nullopt;
        Shape s{t->name, {}};
        for (const Clip& c : t->clips) s.starts.push_back(c.timelineStart);
        std::sort(s.starts.begin(), s.starts.end());
        return s;
    }
    std::optional<Shape> onServer(const Uuid& id) {
        auto record = a_->engine.privateDatabase().fetchRecord(RecordID{uuidString(id), CloudKitSchema::projectZoneID(a_->project().id)});
        if (!record) return std::nullopt;
        auto track = CloudKitSchema::trackFromRecord(record.value());
        if (!track) return Shape{QStringLiteral("unreadable"), {}};
        Shape s{track->name, {}};
        for (const Clip& c : track->clips) s.starts.push_back(c.timelineStart);
        std::sort(s.starts.begin(), s.starts.end());
        return s;
    }
    // The server, A and B hold the track as `expected` (none: deleted everywhere).
    bool everywhere(const Uuid& id, const std::optional<Shape>& expected) {
        return onServer(id) == expected && shape(a_->project(), id) == expected && shape(b_->project(), id) == expected;
    }
    std::string where(const Uuid& id) {
        return "server " + describe(onServer(id)) + "; A " + describe(shape(a_->project(), id)) + "; B " +
               describe(shape(b_->project(), id)) + "; B's conflicts " + std::to_string(b_->coordinator.conflicts.get().size());
    }

    // Moves the track's clip that was made `index`th (at index × 5 s).
    void moveClip(CloudEditorInstance& device, const Uuid& track, std::size_t index, double start) {
        device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == track)
                    for (Clip& clip : t.clips)
                        if (clip.id == clips_[index]) clip.timelineStart = start;
        });
    }
    void rename(CloudEditorInstance& device, const Uuid& track, const QString& name) {
        device.edit(QStringLiteral("Rename Track"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == track) t.name = name;
        });
    }
    void remove(CloudEditorInstance& device, const Uuid& track) {
        device.edit(QStringLiteral("Delete Track"),
                    [&](Project& p) { std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == track; }); });
    }

    // A and B move the track's first clip apart, B offline: once B is back, its conflict waits.
    void conflictOverFirstClip(const Uuid& track) {
        bNetwork_->networkDown = true;
        moveClip(*a_, track, 0, 20);
        moveClip(*b_, track, 0, 40);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] {
            return b_->coordinator.offlineUploadCount() == 1 && onServer(track) && onServer(track)->starts.back() == 20;
        }, 10000));
        ASSERT_TRUE(a_->settle());
        bNetwork_->networkDown = false;
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->settle());
    }

    // A's edit reaches the server while B, its sheet open, has not heard of it (B's time stands
    // still: its pushes wait).
    void whileTheSheetWaits(const std::function<void()>& edit, const std::function<bool()>& done) {
        edit();
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(a_->project().id) && done(); }, 10000));
        ASSERT_TRUE(a_->settle());
    }

    void pumpFor(int milliseconds) { pumpUntil({a_.get(), b_.get()}, [] { return false; }, milliseconds); }

    static inline int run_ = 0;
    QString user_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
    testing::FaultyDatabase* bNetwork_ = nullptr;
    QObject observer_;
    int announced_ = 0;
    std::vector<Uuid> clips_; // the shared track's clips, in the order they were made
};

using ConflictChoiceWhileTheOtherDeviceEdits = ConflictChoice_;

enum class OtherEdit { rename, moveAnotherClip, moveTheSameClip, deleteTrack };

// B holds a conflict over the first clip of a track (A put it at 20 s, B at 40 s). While the sheet
// waits, A edits the track again; then B chooses, with A's edit not yet fetched, or fetched just
// before the choice (the fetch's own upload still to come).
TEST_P(ConflictChoiceWhileTheOtherDeviceEdits, NoEditOfTheOtherDeviceIsLostWithoutAWord) {
    enum class Outcome { merged, askedAgain, gone };
    struct Case {
        const char* name;
        OtherEdit edit;
        ConflictChoice choice;
        bool fetchedFirst;
        Outcome outcome;
        Shape expected; // merged: everywhere; askedAgain: on the server and A
    };
    const QString original = QStringLiteral("Shots");
    const QString renamed = QStringLiteral("Interview");
    const Case cases[] = {
        {"a rename, kept", OtherEdit::rename, ConflictChoice::keepThisVersion, false, Outcome::merged, {renamed, {5, 10, 40}}},
        {"a rename fetched first, kept", OtherEdit::rename, ConflictChoice::keepThisVersion, true, Outcome::merged, {renamed, {5, 10, 40}}},
        {"another clip moved, kept", OtherEdit::moveAnotherClip, ConflictChoice::keepThisVersion, false, Outcome::merged, {original, {5, 30, 40}}},
        {"the same clip moved again, kept", OtherEdit::moveTheSameClip, ConflictChoice::keepThisVersion, false, Outcome::askedAgain,
         {original, {5, 10, 25}}},
        {"the track deleted, kept", OtherEdit::deleteTrack, ConflictChoice::keepThisVersion, false, Outcome::askedAgain, {}},
        {"a rename, the other version taken", OtherEdit::rename, ConflictChoice::useOtherVersion, false, Outcome::merged,
         {renamed, {5, 10, 20}}},
        {"a rename fetched first, the other version taken", OtherEdit::rename, ConflictChoice::useOtherVersion, true, Outcome::merged,
         {renamed, {5, 10, 20}}},
        {"another clip moved and fetched first, the other version taken", OtherEdit::moveAnotherClip, ConflictChoice::useOtherVersion,
         true, Outcome::merged, {original, {5, 20, 30}}},
        {"the track deleted and fetched first, the other version taken", OtherEdit::deleteTrack, ConflictChoice::useOtherVersion, true,
         Outcome::gone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid track = addSharedTrack();
        conflictOverFirstClip(track);
        ASSERT_EQ(b_->coordinator.conflicts.get().size(), 1u);
        const SyncConflict conflict = b_->coordinator.conflicts.get().front();
        const int announcedBefore = announced_;

        whileTheSheetWaits(
            [&] {
                switch (c.edit) {
                case OtherEdit::rename: rename(*a_, track, renamed); break;
                case OtherEdit::moveAnotherClip: moveClip(*a_, track, 2, 30); break; // the clip at 10 s
                case OtherEdit::moveTheSameClip: moveClip(*a_, track, 0, 25); break; // the clip in dispute
                case OtherEdit::deleteTrack: remove(*a_, track); break;
                }
            },
            [&] { return c.edit == OtherEdit::deleteTrack ? !onServer(track) : onServer(track) != std::optional<Shape>({original, {5, 10, 20}}); });
        const std::optional<Shape> othersVersion = onServer(track);

        if (c.fetchedFirst) b_->coordinator.performIncrementalSync();
        b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, c.choice);
        ASSERT_TRUE(b_->settle());

        switch (c.outcome) {
        case Outcome::merged:
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, c.expected); }, 15000)) << where(track);
            pumpFor(600);
            EXPECT_TRUE(everywhere(track, c.expected)) << where(track);
            EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
            EXPECT_NE(b_->coordinator.syncState.get().kind, SyncState::Kind::error) << b_->coordinator.syncState.get().text.toStdString();
            break;
        case Outcome::askedAgain: {
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return announced_ > announcedBefore; }, 15000))
                << "the conflict was not put again: " << where(track);
            pumpFor(600);
            EXPECT_EQ(onServer(track), othersVersion) << where(track);
            EXPECT_EQ(shape(a_->project(), track), othersVersion) << where(track);
            ASSERT_EQ(b_->coordinator.conflicts.get().size(), 1u) << where(track);
            EXPECT_EQ(shape(b_->project(), track), std::optional<Shape>({original, {5, 10, 40}}));
            EXPECT_NE(b_->coordinator.syncState.get().kind, SyncState::Kind::synced);
            // Asked again, the user keeps this version once more: now it stands everywhere.
            const SyncConflict again = b_->coordinator.conflicts.get().front();
            b_->coordinator.resolveConflict(again.projectID, again.recordName, ConflictChoice::keepThisVersion);
            const Shape kept{original, {5, 10, 40}};
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, kept); }, 15000)) << where(track);
            EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
            break;
        }
        case Outcome::gone:
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, std::nullopt); }, 15000)) << where(track);
            pumpFor(600);
            EXPECT_TRUE(everywhere(track, std::nullopt)) << where(track);
            EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
            break;
        }
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        // The next case starts from a track of its own.
        if (shape(a_->project(), track)) remove(*a_, track);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, std::nullopt); }, 10000)) << where(track);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
    }
}

using DeletedTrackChoiceWhileTheOtherDeviceRestoresIt = ConflictChoice_;

// B renamed a track that A deleted meanwhile: B's conflict is one with the deletion. While it
// waits, A takes its deletion back (its undo makes the record again) and moves a clip of it.
// "Use Other Version" then takes A's track as it is now, not the deletion; keeping B's version
// meets A's track and puts the conflict to the user again rather than writing over it.
TEST_P(DeletedTrackChoiceWhileTheOtherDeviceRestoresIt, TheNewestVersionIsTakenOrTheUserIsAskedAgain) {
    struct Case {
        const char* name;
        ConflictChoice choice;
        bool fetchedFirst;
    };
    const Case cases[] = {
        {"the other version taken", ConflictChoice::useOtherVersion, false},
        {"the other version taken, the restored track fetched first", ConflictChoice::useOtherVersion, true},
        {"this version kept", ConflictChoice::keepThisVersion, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid track = addSharedTrack();
        bNetwork_->networkDown = true;
        rename(*b_, track, QStringLiteral("Kept"));
        remove(*a_, track);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1 && !onServer(track); }, 10000));
        ASSERT_TRUE(a_->settle());
        bNetwork_->networkDown = false;
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000)) << where(track);
        ASSERT_TRUE(b_->settle());
        const SyncConflict conflict = b_->coordinator.conflicts.get().front();
        ASSERT_TRUE(conflict.description.contains(QLatin1String("deleted on another device"))) << conflict.description.toStdString();
        const int announcedBefore = announced_;

        const Shape restored{QStringLiteral("Shots"), {0, 5, 30}};
        whileTheSheetWaits(
            [&] {
                a_->app.undoLastEdit();
                moveClip(*a_, track, 2, 30);
            },
            [&] { return onServer(track) == std::optional<Shape>(restored); });

        if (c.fetchedFirst) b_->coordinator.performIncrementalSync();
        b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, c.choice);
        ASSERT_TRUE(b_->settle());
        if (c.choice == ConflictChoice::useOtherVersion) {
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, restored); }, 15000)) << where(track);
            pumpFor(600);
            EXPECT_TRUE(everywhere(track, restored)) << where(track);
            EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
        } else {
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return announced_ > announcedBefore; }, 15000))
                << "the conflict was not put again: " << where(track);
            pumpFor(600);
            EXPECT_EQ(onServer(track), std::optional<Shape>(restored)) << where(track);
            EXPECT_EQ(shape(a_->project(), track), std::optional<Shape>(restored)) << where(track);
            EXPECT_EQ(b_->coordinator.conflicts.get().size(), 1u) << where(track);
            EXPECT_EQ(shape(b_->project(), track)->name, QStringLiteral("Kept"));
            const SyncConflict again = b_->coordinator.conflicts.get().front();
            b_->coordinator.resolveConflict(again.projectID, again.recordName, ConflictChoice::useOtherVersion);
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, restored); }, 15000)) << where(track);
        }
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        remove(*a_, track);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return everywhere(track, std::nullopt); }, 10000)) << where(track);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
    }
}

using TextTrackChoiceWhileTheOtherDeviceEdits = ConflictChoice_;

// The same for a text track: both devices move its first title, B offline; while B's conflict
// waits, A renames the text track and moves its last title. Kept, B's title joins A's edits;
// taken, A's version is there as it is now.
TEST_P(TextTrackChoiceWhileTheOtherDeviceEdits, TheChoiceKeepsTheOtherDevicesLaterEdits) {
    for (ConflictChoice choice : {ConflictChoice::keepThisVersion, ConflictChoice::useOtherVersion}) {
        const bool keep = choice == ConflictChoice::keepThisVersion;
        SCOPED_TRACE(keep ? "kept" : "the other version taken");
        std::vector<TextOverlay> overlays(3);
        for (std::size_t i = 0; i < overlays.size(); ++i) {
            overlays[i].id = makeUuid();
            overlays[i].text = QStringLiteral("Title %1").arg(i);
            overlays[i].timelineStart = double(i) * 5;
            overlays[i].duration = 2;
        }
        const TextTrack titles(QStringLiteral("Titles"), overlays);
        auto titlesOf = [&](const Project& p) -> std::optional<Shape> {
            for (const TextTrack& t : p.timeline.textTracks)
                if (t.id == titles.id) {
                    Shape s{t.name, {}};
                    for (const TextOverlay& o : t.overlays) s.starts.push_back(o.timelineStart);
                    std::sort(s.starts.begin(), s.starts.end());
                    return s;
                }
            return std::nullopt;
        };
        auto titlesOnServer = [&]() -> std::optional<Shape> {
            auto record = a_->engine.privateDatabase().fetchRecord(RecordID{uuidString(titles.id), CloudKitSchema::projectZoneID(a_->project().id)});
            if (!record) return std::nullopt;
            auto track = CloudKitSchema::textTrackFromRecord(record.value());
            if (!track) return Shape{QStringLiteral("unreadable"), {}};
            Project p = a_->project();
            p.timeline.textTracks = {*track};
            return titlesOf(p);
        };
        auto moveTitle = [&](CloudEditorInstance& device, std::size_t index, double start) {
            device.edit(QStringLiteral("Move Title"), [&](Project& p) {
                for (TextTrack& t : p.timeline.textTracks)
                    for (TextOverlay& o : t.overlays)
                        if (o.id == overlays[index].id) o.timelineStart = start;
            });
        };
        a_->edit(QStringLiteral("Add Titles"), [&](Project& p) { p.timeline.textTracks.push_back(titles); });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return titlesOf(b_->project()).has_value(); }, 10000));
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());

        bNetwork_->networkDown = true;
        moveTitle(*a_, 0, 20);
        moveTitle(*b_, 0, 40);
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] {
            return b_->coordinator.offlineUploadCount() == 1 && titlesOnServer() && titlesOnServer()->starts.back() == 20;
        }, 10000));
        ASSERT_TRUE(a_->settle());
        bNetwork_->networkDown = false;
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
        ASSERT_TRUE(b_->settle());
        const SyncConflict conflict = b_->coordinator.conflicts.get().front();

        whileTheSheetWaits(
            [&] {
                a_->edit(QStringLiteral("Rename Titles"), [&](Project& p) {
                    for (TextTrack& t : p.timeline.textTracks)
                        if (t.id == titles.id) t.name = QStringLiteral("Captions");
                });
                moveTitle(*a_, 2, 30);
            },
            [&] { return titlesOnServer() == std::optional<Shape>({QStringLiteral("Captions"), {5, 20, 30}}); });
        b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, choice);
        const Shape expected{QStringLiteral("Captions"), keep ? std::vector<double>{5, 30, 40} : std::vector<double>{5, 20, 30}};
        auto everywhere = [&] {
            return titlesOnServer() == std::optional<Shape>(expected) && titlesOf(a_->project()) == std::optional<Shape>(expected) &&
                   titlesOf(b_->project()) == std::optional<Shape>(expected);
        };
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, everywhere, 15000))
            << "server " << describe(titlesOnServer()) << "; A " << describe(titlesOf(a_->project())) << "; B "
            << describe(titlesOf(b_->project()));
        pumpFor(600);
        EXPECT_TRUE(everywhere());
        EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        a_->edit(QStringLiteral("Delete Titles"),
                 [&](Project& p) { std::erase_if(p.timeline.textTracks, [&](const TextTrack& t) { return t.id == titles.id; }); });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !titlesOf(b_->project()) && !titlesOnServer(); }, 10000));
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(ConflictChoiceWhileTheOtherDeviceEdits);
CUTOVA_ON_BOTH_CLOUD_BACKENDS(TextTrackChoiceWhileTheOtherDeviceEdits);
CUTOVA_ON_BOTH_CLOUD_BACKENDS(DeletedTrackChoiceWhileTheOtherDeviceRestoresIt);

} // namespace conflict_choice_test
} // namespace
} // namespace cutova
