// Grouping and ungrouping the selection, and the members of a clip's group.
#include "TimelineTestSupport.h"

#include "timeline/ClipGroups.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Video 1: A B C, Audio 1: D E; A, B and D in group g1; C and E in group g2.
struct Groups {
    // Member initializers run before the constructor body, so the project and both group ids exist
    // when the body hands them out to the clips.
    Project project =
        projectWith({trackOf("Video 1", TrackType::video, clipsAt({{0, 1}, {1, 2}, {2, 3}}))},
                    {trackOf("Audio 1", TrackType::audio, clipsAt({{0, 1}, {1, 2}}, MediaType::audio))});
    Uuid g1 = makeUuid(), g2 = makeUuid();
    Uuid a, b, c, d, e;

    Groups() {
        auto& v = project.timeline.videoTracks[0].clips;
        auto& s = project.timeline.audioTracks[0].clips;
        a = v[0].id, b = v[1].id, c = v[2].id, d = s[0].id, e = s[1].id;
        v[0].groupID = v[1].groupID = s[0].groupID = g1;
        v[2].groupID = s[1].groupID = g2;
    }
    // The id must name a clip in p, because the lookup result is dereferenced unchecked. Passing
    // the project lets a test ask about an edit's result using the ids of the fixture.
    std::optional<Uuid> groupOf(const Project& p, const Uuid& id) const {
        return p.timeline.findClip(id)->groupID;
    }
};

// The clip asked about is always in its own answer, so a clip without a group, or an id that no
// clip has, gives a set of one.
TEST(ClipGroups, MembersAreEveryClipSharingTheGroupOnAnyTrack) {
    Groups g;
    EXPECT_EQ(groupMemberIDs(g.project.timeline, g.a), (UuidSet{g.a, g.b, g.d}));
    EXPECT_EQ(groupMemberIDs(g.project.timeline, g.e), (UuidSet{g.c, g.e}));
    g.project.timeline.videoTracks[0].clips[0].groupID.reset();
    EXPECT_EQ(groupMemberIDs(g.project.timeline, g.a), UuidSet{g.a});
    const Uuid unknown = makeUuid();
    EXPECT_EQ(groupMemberIDs(g.project.timeline, unknown), UuidSet{unknown});
}

TEST(ClipGroups, GroupingTakesTheSelectionOutOfItsOldGroups) {
    Groups g;
    const Uuid g3 = makeUuid();
    // The unknown id is skipped without refusing the edit. D and E keep their old groups even
    // though each is now the last member.
    const auto grouped = groupClips(g.project, {g.a, g.b, g.c, makeUuid()}, g3);
    ASSERT_TRUE(grouped);
    for (const Uuid& id : {g.a, g.b, g.c})
        EXPECT_EQ(g.groupOf(grouped.value(), id), g3);
    EXPECT_EQ(g.groupOf(grouped.value(), g.d), g.g1);
    EXPECT_EQ(g.groupOf(grouped.value(), g.e), g.g2);

    EXPECT_EQ(groupClips(g.project, {g.a}, g3).error(), EditRefusal::nothingToDo);
    // What counts is the clips found, not the ids passed: two unknown ids are refused just as a
    // single clip is.
    EXPECT_EQ(groupClips(g.project, {makeUuid(), makeUuid()}, g3).error(), EditRefusal::nothingToDo);
}

TEST(ClipGroups, UngroupingLeavesUnselectedMembersGrouped) {
    Groups g;
    const auto ungrouped = ungroupClips(g.project, {g.a});
    ASSERT_TRUE(ungrouped);
    EXPECT_FALSE(g.groupOf(ungrouped.value(), g.a));
    EXPECT_EQ(groupMemberIDs(ungrouped->timeline, g.b), (UuidSet{g.b, g.d}));
    EXPECT_EQ(ungroupClips(g.project, {}).error(), EditRefusal::nothingToDo);
    // A has already lost its group in this project and the other id is unknown, so there is
    // nothing to clear.
    EXPECT_EQ(ungroupClips(ungrouped.value(), {g.a, makeUuid()}).error(), EditRefusal::nothingToDo);
}

TEST_F(EngineTest, GroupingAndUngroupingAreNamedStepsAndAGroupMovesTogether) {
    Groups g;
    const Project before = open(g.project);
    app().selectedClipIDs = UuidSet{g.c, g.d};
    engine().groupClips();
    const auto newGroup = timeline().findClip(g.c)->groupID;
    // An empty group would also differ from g1 and g2, so the two checks below mean something only
    // once this one holds.
    ASSERT_TRUE(newGroup);
    EXPECT_NE(newGroup, g.g1);
    EXPECT_NE(newGroup, g.g2);
    EXPECT_EQ(engine().groupMemberIDs(g.d), (UuidSet{g.c, g.d}));
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{g.c, g.d}));
    expectUndoRestores(QStringLiteral("Group Clips"), before);

    // The grouping step is undone by now, so B shares g1 with A and D again. The two entries
    // expected on the undo stack below are therefore the ungrouping and the move.
    const Project original = current();
    app().selectedClipIDs = UuidSet{g.b};
    engine().ungroupClips();
    engine().moveClip(g.b, 5); // moves alone now
    // B moves by 4 seconds and keeps its index, so the spans aren't in time order. Had it still
    // been grouped, A and D would have gone along from 0 to 4.
    expectSpans(timeline().videoTracks[0].clips, {{0, 1}, {5, 6}, {2, 3}});
    expectSpans(timeline().audioTracks[0].clips, {{0, 1}, {1, 2}});
    ASSERT_EQ(history().undoStack().size(), 2u);
    EXPECT_EQ(history().undoStack()[0].actionName, "Ungroup Clips");
    // An undo entry holds the project as it was before its edit, and the oldest entry comes first.
    EXPECT_TRUE(*history().undoStack()[0].project == original);
}

TEST_F(EngineTest, GroupingTooFewClipsRecordsNothing) {
    Groups g;
    const Project before = open(g.project);
    app().selectedClipIDs = UuidSet{g.a};
    engine().groupClips();
    // The selection has to be emptied first: A is still in g1, so ungrouping it would be a real
    // edit and record a step.
    app().selectedClipIDs = UuidSet{};
    engine().ungroupClips();
    expectNoStep(before);
}

} // namespace
