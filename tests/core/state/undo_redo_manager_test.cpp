#include "state/UndoRedoManager.h"

#include "model/ClipIndex.h"

#include "StateTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <string_view>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Projects told apart by name: "P0", "P1", ...
Project numbered(int n) {
    return makeProject(QStringLiteral("P%1").arg(n));
}

QString nameOf(const UndoSnapshot& s) {
    return s.project->name;
}

std::vector<QString> actionNames(const std::vector<UndoSnapshot>& stack) {
    std::vector<QString> out;
    for (const auto& s : stack)
        out.push_back(s.actionName);
    return out;
}

class UndoRedoManagerTest : public ::testing::Test {
  protected:
    // Pushes P0 ... P(n-1) under the actions "A0" ... "A(n-1)".
    void push(int n) {
        for (int i = 0; i < n; ++i)
            manager.pushSnapshot(numbered(i), {}, QStringLiteral("A%1").arg(i));
    }
    UndoRedoManager manager;
    const Project current = makeProject(QStringLiteral("current"));
};

TEST_F(UndoRedoManagerTest, StartsEmptyAndKeepsTheFiftyNewestSnapshots) {
    EXPECT_FALSE(manager.canUndo.get());
    EXPECT_FALSE(manager.canRedo.get());
    push(51);
    ASSERT_EQ(manager.undoStack().size(), 50u);
    EXPECT_EQ(nameOf(manager.undoStack().front()), "P1"); // P0, the first pushed, is gone
    EXPECT_EQ(nameOf(manager.undoStack().back()), "P50");
    EXPECT_TRUE(manager.canUndo.get());
}

TEST_F(UndoRedoManagerTest, UndoThenRedoSwapsTheCurrentStateAndKeepsActionNames) {
    const UuidSet selection{makeUuid()};
    manager.pushSnapshot(numbered(0), selection, QStringLiteral("Split Clip"));

    auto undone = manager.undo(current, {}, QStringLiteral("Split Clip"));
    ASSERT_TRUE(undone);
    EXPECT_EQ(nameOf(undone->first), "P0");
    EXPECT_EQ(undone->first.selectedClipIDs, selection);
    EXPECT_EQ(undone->second, "Split Clip");
    EXPECT_FALSE(manager.canUndo.get());
    EXPECT_TRUE(manager.canRedo.get());

    auto redone = manager.redo(numbered(0), selection, QStringLiteral("Split Clip"));
    ASSERT_TRUE(redone);
    EXPECT_EQ(nameOf(redone->first), "current"); // the state that was current before the undo
    EXPECT_EQ(redone->second, "Split Clip");
    EXPECT_TRUE(manager.canUndo.get());
    EXPECT_FALSE(manager.canRedo.get());
    EXPECT_EQ(nameOf(manager.undoStack().back()), "P0");
}

TEST_F(UndoRedoManagerTest, EmptyStacksAndOutOfRangeJumpsChangeNothing) {
    int notices = 0;
    QObject context;
    manager.canUndo.subscribe(&context, [&](bool) { ++notices; });
    EXPECT_FALSE(manager.undo(current, {}, QStringLiteral("Edit")));
    EXPECT_FALSE(manager.redo(current, {}, QStringLiteral("Edit")));
    EXPECT_EQ(notices, 0); // not even a flag was set

    push(3);
    manager.undo(current, {}, QStringLiteral("A2"));
    for (std::int64_t index : {-1, 2, 3}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(manager.undoToIndex(index, current, {}, QStringLiteral("Current State")));
    }
    for (std::int64_t index : {-1, 1})
        EXPECT_FALSE(manager.redoToIndex(index, current, {}, QStringLiteral("Current State")));
    EXPECT_EQ(manager.undoStack().size(), 2u);
    EXPECT_EQ(manager.redoStack().size(), 1u);
}

TEST_F(UndoRedoManagerTest, PushEmptiesTheRedoStack) {
    push(2);
    manager.undo(current, {}, QStringLiteral("A1"));
    ASSERT_TRUE(manager.canRedo.get());
    manager.pushSnapshot(numbered(9), {}, QStringLiteral("New Edit"));
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
}

TEST_F(UndoRedoManagerTest, UndoToIndexMovesEverythingAboveTheTargetToRedo) {
    push(4); // A0 A1 A2 A3
    auto target = manager.undoToIndex(1, current, {}, QStringLiteral("Current State"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->actionName, "A1");
    EXPECT_EQ(actionNames(manager.undoStack()), (std::vector<QString>{"A0"}));
    // The current state first, then the newer snapshots newest first: redo's top is A2.
    EXPECT_EQ(actionNames(manager.redoStack()), (std::vector<QString>{"Current State", "A3", "A2"}));
    EXPECT_EQ(nameOf(manager.redoStack().front()), "current");

    auto back = manager.redoToIndex(0, makeProject("P1"), {}, QStringLiteral("Current State"));
    ASSERT_TRUE(back);
    EXPECT_EQ(nameOf(*back), "current");
    EXPECT_EQ(actionNames(manager.undoStack()), (std::vector<QString>{"A0", "Current State", "A2", "A3"}));
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
}

TEST_F(UndoRedoManagerTest, JumpToTheTopEqualsOneUndoAndToTheBottomEmptiesTheStack) {
    UndoRedoManager other;
    push(3);
    for (int i = 0; i < 3; ++i)
        other.pushSnapshot(numbered(i), {}, QStringLiteral("A%1").arg(i));

    auto jumped = manager.undoToIndex(2, current, {}, QStringLiteral("X"));
    auto undone = other.undo(current, {}, QStringLiteral("X"));
    ASSERT_TRUE(jumped && undone);
    EXPECT_EQ(nameOf(*jumped), nameOf(undone->first));
    EXPECT_EQ(actionNames(manager.undoStack()), actionNames(other.undoStack()));
    EXPECT_EQ(actionNames(manager.redoStack()), actionNames(other.redoStack()));

    ASSERT_TRUE(manager.undoToIndex(0, current, {}, QStringLiteral("X")));
    EXPECT_TRUE(manager.undoStack().empty());
    EXPECT_FALSE(manager.canUndo.get());
}

TEST_F(UndoRedoManagerTest, AnyMixOfMovesKeepsTheTotalAtFifty) {
    push(50);
    manager.undo(current, {}, QStringLiteral("a"));
    manager.undoToIndex(40, current, {}, QStringLiteral("b"));
    manager.redo(current, {}, QStringLiteral("c"));
    manager.redoToIndex(2, current, {}, QStringLiteral("d"));
    manager.undoToIndex(0, current, {}, QStringLiteral("e"));
    EXPECT_EQ(manager.undoStack().size() + manager.redoStack().size(), 50u);
}

TEST_F(UndoRedoManagerTest, HistoryListsNumberEachStackFromItsBottom) {
    push(5);
    manager.undo(current, {}, QStringLiteral("A4"));
    manager.undo(current, {}, QStringLiteral("A3"));
    manager.undo(current, {}, QStringLiteral("A2"));
    EXPECT_EQ(manager.undoHistory(), (std::vector<HistoryEntry>{{0, "A0", false}, {1, "A1", false}}));
    // Redo lists the next state to redo first: ids 2, 1, 0.
    EXPECT_EQ(manager.redoHistory(),
              (std::vector<HistoryEntry>{{2, "A2", true}, {1, "A3", true}, {0, "A4", true}}));
}

TEST_F(UndoRedoManagerTest, MovingSnapshotsSharesTheirProjectsAndClearHistoryEmptiesBoth) {
    push(3);
    const SharedProject second = manager.undoStack()[1].project;
    const SharedProject third = manager.undoStack()[2].project;
    manager.undoToIndex(0, current, {}, QStringLiteral("Current State"));
    // Moved, not copied: the redo stack holds the very same project parts.
    EXPECT_TRUE(manager.redoStack()[1].project.isSameAs(third));
    EXPECT_TRUE(manager.redoStack()[2].project.isSameAs(second));

    int notices = 0;
    QObject context;
    manager.objectWillChange.subscribe(&context, [&] { ++notices; });
    manager.clearHistory();
    EXPECT_TRUE(manager.undoStack().empty());
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
    EXPECT_EQ(notices, 2); // both flags set, each announced
}

// A project of `perTrack` clips on each of two video and two audio tracks, with a text overlay
// and a marker, as the edits below change them.
Project clipProject(int perTrack) {
    Project project = makeProject(QStringLiteral("Clips"));
    project.timeline.addVideoTrack();
    project.timeline.addAudioTrack();
    const MediaReference media(QUrl::fromLocalFile(QStringLiteral("/media/a.mov")), QStringLiteral("a.mov"),
                               10, MediaType::video, 1920, 1080);
    for (auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (Track& track : *tracks)
            for (int c = 0; c < perTrack; ++c) {
                Clip clip(media, c * 10.0);
                clip.effects.push_back(Effect(EffectType::brightness));
                track.clips.push_back(clip);
            }
    project.timeline.textTracks.front().overlays.push_back(TextOverlay(QStringLiteral("Title"), 0, 3));
    project.timeline.markers.push_back(Marker(QStringLiteral("Beat"), 5, MarkerColor::red));
    return project;
}

struct Edit {
    const char* name;
    std::function<void(Project&)> change;
};

// Edits of every part a snapshot keeps apart: clips inside a run, across runs, inserted and
// removed, whole tracks, the timeline without its clips, and the project's own fields.
const std::vector<Edit> edits = {
    {"move a clip", [](Project& p) { p.timeline.videoTracks[0].clips[40].timelineStart += 1; }},
    {"change two tracks",
     [](Project& p) {
         p.timeline.videoTracks[1].clips[3].volume = 0.5;
         p.timeline.audioTracks[1].clips[70].speed = 2;
     }},
    {"insert a clip",
     [](Project& p) {
         auto& clips = p.timeline.videoTracks[0].clips;
         clips.insert(clips.begin() + 20, Clip(clips[20].mediaReference, 1000));
     }},
    {"remove clips",
     [](Project& p) {
         auto& clips = p.timeline.audioTracks[0].clips;
         clips.erase(clips.begin() + 5, clips.begin() + 9);
     }},
    {"empty a track", [](Project& p) { p.timeline.audioTracks[1].clips.clear(); }},
    {"add a track",
     [](Project& p) { p.timeline.addVideoTrack().clips.push_back(p.timeline.videoTracks[0].clips[0]); }},
    {"reorder tracks", [](Project& p) { std::swap(p.timeline.videoTracks[0], p.timeline.videoTracks[1]); }},
    {"remove a track", [](Project& p) { p.timeline.videoTracks.erase(p.timeline.videoTracks.begin()); }},
    {"duplicate ids",
     [](Project& p) {
         auto& clips = p.timeline.videoTracks[0].clips;
         for (std::size_t i = 1; i < 10; ++i)
             clips[i].id = clips[0].id;
     }},
    {"edit text and markers",
     [](Project& p) {
         p.timeline.textTracks.front().overlays.front().text = QStringLiteral("Changed");
         p.timeline.markers.front().timelineStart = 7;
     }},
    {"relink and label clips",
     [](Project& p) {
         p.timeline.videoTracks[0].clips[7].mediaReference.url =
             QUrl::fromLocalFile(QStringLiteral("/moved/a.mov"));
         p.timeline.audioTracks[0].clips[30].mediaReference.fileName = QStringLiteral("b.mov");
         p.timeline.audioTracks[0].clips[2].label = QStringLiteral("Take 2");
     }},
    {"rename", [](Project& p) { p.name = QStringLiteral("Renamed"); }},
    {"no change", [](Project&) {}},
};

TEST_F(UndoRedoManagerTest, SharedSnapshotsGiveBackExactlyWhatEachEditStartedFrom) {
    // Each edit pushes the state before it, handed over by value as the commit path does; undo
    // walks back through every state and redo forward again, each one equal to the recorded value.
    Project project = clipProject(120);
    std::vector<Project> states{project};
    for (const Edit& edit : edits) {
        Project next = project;
        edit.change(next);
        manager.pushSnapshot(std::move(project), {}, QString::fromUtf8(edit.name));
        project = std::move(next);
        states.push_back(project);
    }
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        SCOPED_TRACE(edits[i].name);
        auto undone = manager.undo(project, {}, QStringLiteral("Edit"));
        ASSERT_TRUE(undone);
        project = *undone->first.project;
        EXPECT_TRUE(project == states[i]);
    }
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(edits[i - 1].name);
        auto redone = manager.redo(project, {}, QStringLiteral("Edit"));
        ASSERT_TRUE(redone);
        project = *redone->first.project;
        EXPECT_TRUE(project == states[i]);
    }
    // A jump takes the state it leaves apart against its new neighbour as well.
    auto jumped = manager.undoToIndex(0, project, {}, QStringLiteral("Current State"));
    ASSERT_TRUE(jumped);
    EXPECT_TRUE(*jumped->project == states[0]);
    auto back = manager.redoToIndex(0, *jumped->project, {}, QStringLiteral("Current State"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back->project == states.back());
}

TEST_F(UndoRedoManagerTest, NeighbouringSnapshotsShareWhatAnEditLeftAlone) {
    Project project = clipProject(200);
    manager.pushSnapshot(project, {}, QStringLiteral("A0"));
    project.timeline.videoTracks[1].clips[100].timelineStart += 1;
    project.modifiedAt = project.modifiedAt.addSecs(1);
    manager.pushSnapshot(project, {}, QStringLiteral("A1"));
    const SharedProject& below = manager.undoStack()[0].project;
    const SharedProject& above = manager.undoStack()[1].project;
    // Everything but the project's own fields and the run of the moved clip.
    EXPECT_GT(above.partCount(), 40u);
    EXPECT_EQ(above.partsSharedWith(below), above.partCount() - 2);

    // An inserted clip changes only the run it lands in (which it may end, making two runs); the
    // runs after it still match.
    auto& clips = project.timeline.audioTracks[0].clips;
    clips.insert(clips.begin() + 50, Clip(clips[0].mediaReference, 999));
    manager.pushSnapshot(project, {}, QStringLiteral("A2"));
    const SharedProject& top = manager.undoStack()[2].project;
    EXPECT_GE(top.partsSharedWith(manager.undoStack()[1].project), top.partCount() - 2);

    // Taken from a project left in place, next to an equal one, it copies nothing at all.
    const SharedProject again(project, &top);
    EXPECT_TRUE(again.isSameAs(top));
    EXPECT_TRUE(*again == project);

    // Text overlays are kept in runs too: editing one caption of many copies its run alone.
    auto& captions = project.timeline.textTracks.front().overlays;
    for (int i = 0; i < 300; ++i)
        captions.push_back(TextOverlay(QStringLiteral("Caption"), i, 1));
    manager.pushSnapshot(project, {}, QStringLiteral("A3"));
    captions[150].text = QStringLiteral("Edited");
    manager.pushSnapshot(project, {}, QStringLiteral("A4"));
    const SharedProject& edited = manager.undoStack()[4].project;
    EXPECT_EQ(edited.partsSharedWith(manager.undoStack()[3].project), edited.partCount() - 1);
    EXPECT_TRUE(*edited == project);
}

TEST_F(UndoRedoManagerTest, NoSnapshotChangesThroughTheOnesSharingItsParts) {
    // Copies taken as the history grows and shrinks keep their values whatever happens to the
    // snapshots they share parts with, the stacks emptied included.
    Project project = clipProject(120); // as many as the edits reach
    std::vector<std::pair<UndoSnapshot, Project>> kept;
    for (const Edit& edit : edits) {
        const Project before = project;
        edit.change(project);
        manager.pushSnapshot(before, {}, QString::fromUtf8(edit.name));
        kept.emplace_back(manager.undoStack().back(), before);
    }
    for (int i = 0; i < 5; ++i) {
        auto undone = manager.undo(project, {}, QStringLiteral("Edit"));
        ASSERT_TRUE(undone);
        project = *undone->first.project;
        project.timeline.videoTracks[0].clips[0].volume = 0.25 * i; // a change made after the undo
        manager.pushSnapshot(project, {}, QStringLiteral("After"));
    }
    manager.clearHistory();
    for (const auto& [snapshot, value] : kept) {
        SCOPED_TRACE(snapshot.actionName.toStdString());
        EXPECT_TRUE(*snapshot.project == value);
    }
}

// Changes made the ways a track's clip list records them: in place, inserted and erased at
// several places apart, more stretches than it keeps apart, and through iterators.
const std::vector<Edit> listEdits = {
    {"change clips far apart",
     [](Project& p) {
         auto& clips = p.timeline.videoTracks[0].clips;
         clips[5].volume = 0.5;
         clips[60].timelineStart += 2;
         clips.erase(clips.cbegin() + 90, clips.cbegin() + 92);
         clips.insert(clips.cbegin() + 30, Clip(std::as_const(clips)[0].mediaReference, 500));
     }},
    {"change more stretches than are kept apart",
     [](Project& p) {
         auto& clips = p.timeline.audioTracks[0].clips;
         for (std::size_t i = 10; i < 110; i += 15)
             clips[i].label = QStringLiteral("Stretch");
     }},
    {"append, drop the last and erase some",
     [](Project& p) {
         auto& clips = p.timeline.videoTracks[0].clips;
         clips.push_back(std::as_const(clips)[3]);
         clips.pop_back();
         clips.emplace_back(std::as_const(clips)[4].mediaReference, 900);
         clips.eraseIf([](const Clip& c) { return c.timelineStart == 200 || c.timelineStart == 400; });
     }},
    {"sort through iterators",
     [](Project& p) {
         auto& clips = p.timeline.audioTracks[0].clips;
         std::reverse(clips.begin(), clips.end());
     }},
    {"copy and swap lists between tracks",
     [](Project& p) {
         std::swap(p.timeline.videoTracks[0].clips, p.timeline.videoTracks[1].clips);
         p.timeline.audioTracks[1].clips = p.timeline.audioTracks[0].clips;
         p.timeline.audioTracks[0].clips.resize(50);
     }},
};

const std::set<std::string_view> sharesAllItLeftAlone = {
    "move a clip",   "change two tracks",     "empty a track",          "reorder tracks",
    "remove a track", "edit text and markers", "relink and label clips", "rename",
    "no change",     "change clips far apart",
};

// A plain copy of the project whose clip lists know nothing of where they came from, so parts
// made from it are found by comparing every clip.
Project forgetful(const Project& project) {
    Project copy = project;
    for (auto* tracks : {&copy.timeline.videoTracks, &copy.timeline.audioTracks})
        for (Track& track : *tracks)
            track.clips = std::vector<Clip>(track.clips.items());
    return copy;
}

TEST_F(UndoRedoManagerTest, PartsMadeFromWhatEachEditChangedGiveBackEveryState) {
    // The open project's way: its parts are made next to the snapshot below and then marked as
    // the origin of its clip lists, so each edit's parts are made from what the edit changed.
    Project project = clipProject(120);
    std::vector<Project> states{project};
    SharedProject current(project);
    current.markAsOriginOf(project.timeline);
    std::vector<Edit> all = edits;
    all.insert(all.end(), listEdits.begin(), listEdits.end());
    for (const Edit& edit : all) {
        SCOPED_TRACE(edit.name);
        manager.pushSnapshot(current, {}, QString::fromUtf8(edit.name));
        edit.change(project);
        states.push_back(project);
        const SharedProject& below = manager.undoStack().back().project;
        current = SharedProject(project, &below);
        EXPECT_TRUE(current.value() == project);
        // Where the edit wrote only the clips it changed (through indices, inserts and erases at
        // const positions), as much is shared as comparing every clip finds. A list counts a
        // write through its iterators, or a read of a clip through a list not const, as a change.
        if (sharesAllItLeftAlone.contains(edit.name)) {
            const SharedProject compared(forgetful(project), &below);
            EXPECT_EQ(current.partsSharedWith(below), compared.partsSharedWith(below));
        }
        current.markAsOriginOf(project.timeline);
    }
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        SCOPED_TRACE(i);
        auto undone = manager.undo(current, {}, QStringLiteral("Edit"));
        ASSERT_TRUE(undone);
        current = undone->first.project;
        EXPECT_TRUE(current.value() == states[i]);
    }
}

// True when every clip of every indexed list is found where it stands through the index, and
// the latest end read through it is the one of the clips.
bool indexesAgreeWithClips(const Project& project) {
    for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *tracks) {
            double end = 0;
            for (std::size_t i = 0; i < track.clips.size(); ++i) {
                const auto positions = track.clips.positionsOf(track.clips[i].id);
                if (std::ranges::find(positions, i) == positions.end()) return false;
                end = std::max(end, track.clips[i].timelineEnd());
            }
            if (!(track.clips.latestEnd() == end) && !std::isnan(track.clips.latestEnd())) return false;
        }
    return true;
}

TEST_F(UndoRedoManagerTest, RestoringOverTheOpenProjectKeepsWhatItSharesAndGivesBackTheState) {
    // Undo and redo put a snapshot together over the open project: each edit taken back and then
    // made again gives exactly the states, the lists the edit left alone stay the very same lists
    // (clips and index), and the indexes of the lists changed in place still find every clip.
    std::vector<Edit> all = edits;
    all.insert(all.end(), listEdits.begin(), listEdits.end());
    for (const Edit& edit : all) {
        SCOPED_TRACE(edit.name);
        Project before = clipProject(120);
        indexClipLists(before.timeline);
        const SharedProject beforeParts(before);
        beforeParts.markAsOriginOf(before.timeline);
        Project after = before;
        edit.change(after);
        indexClipLists(after.timeline);
        const SharedProject afterParts(after, &beforeParts);
        afterParts.markAsOriginOf(after.timeline);
        const Project expectedAfter = after;
        std::vector<const Clip*> afterData;
        for (const Track& track : after.timeline.videoTracks)
            afterData.push_back(track.clips.data());

        Project undone = beforeParts.valueOver(std::move(after), afterParts);
        EXPECT_TRUE(undone == before);
        EXPECT_TRUE(indexesAgreeWithClips(undone));
        if (std::string_view(edit.name) == "change two tracks" || std::string_view(edit.name) == "move a clip") {
            // Video track 1 (or 0) changed one clip: the other list is the open project's own.
            const std::size_t untouched = std::string_view(edit.name) == "move a clip" ? 1 : 0;
            EXPECT_EQ(undone.timeline.videoTracks[untouched].clips.data(), afterData[untouched]);
        }
        beforeParts.markAsOriginOf(undone.timeline);
        Project redone = afterParts.valueOver(std::move(undone), beforeParts);
        EXPECT_TRUE(redone == expectedAfter);
        EXPECT_TRUE(indexesAgreeWithClips(redone));
    }
}

TEST_F(UndoRedoManagerTest, AnEditSharesEveryRunItLeftAloneWithoutComparingIt) {
    Project project = clipProject(200);
    // A clip equal to nothing, not even to itself: comparing never finds its run unchanged.
    project.timeline.audioTracks[1].clips[150].volume = std::nan("");
    const SharedProject below(project);
    below.markAsOriginOf(project.timeline);
    auto& clips = project.timeline.videoTracks[1].clips;
    clips[10].label = QStringLiteral("Moved");
    clips[180].timelineStart += 1;

    // Only the two runs of the changed clips are new; the one holding the odd clip is taken as
    // it is, where comparing copies it too.
    const SharedProject above(project, &below);
    EXPECT_GT(above.partCount(), 40u);
    EXPECT_EQ(above.partsSharedWith(below), above.partCount() - 2);
    EXPECT_EQ(SharedProject(forgetful(project), &below).partsSharedWith(below), above.partCount() - 3);
    const Project value = above.value();
    EXPECT_EQ(value.timeline.videoTracks[1].clips[10].label, QStringLiteral("Moved"));
    EXPECT_EQ(value.timeline.videoTracks[1].clips[180].timelineStart, 1801);
    EXPECT_TRUE(std::isnan(value.timeline.audioTracks[1].clips[150].volume));

    // A list whose origin is another shared project (or none) is compared clip by clip instead.
    const SharedProject elsewhere(project);
    const SharedProject compared(project, &elsewhere);
    EXPECT_EQ(compared.partsSharedWith(elsewhere), compared.partCount() - 1);
}

} // namespace
