// Moving clips along their track with their group, onto another track and onto a new track.
#include "TimelineTestSupport.h"

#include "timeline/ClipMoving.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Video 1 and Video 2 with the given spans, Audio 1 with its own; clip ids by track and index.
struct Layout {
    // Spans are start and end, not start and length: a clip at {1, 3} moved to 5 is expected at
    // {5, 7}. The tests fill these members by position, so their order matters.
    Spans video1, video2, audio1;
    bool lockVideo1 = false, lockAudio1 = false;

    // The three tracks exist even when their spans are empty, so the tests can index them without
    // checking. Video 2 has no lock flag here; a test that needs it locked sets that on the
    // finished project.
    Project project() const {
        return projectWith(
            {trackOf("Video 1", TrackType::video, clipsAt(video1), lockVideo1),
             trackOf("Video 2", TrackType::video, clipsAt(video2))},
            {trackOf("Audio 1", TrackType::audio, clipsAt(audio1, MediaType::audio), lockAudio1)});
    }
};

// Track 0 and 1 are the video tracks and 2 is the audio track, so a third video track cannot be
// reached through this. The index is not checked, and the reference points into the project passed
// in.
const Clip& clipOf(const Project& p, int track, std::size_t index) {
    if (track == 2) return p.timeline.audioTracks[0].clips[index];
    return p.timeline.videoTracks[std::size_t(track)].clips[index];
}

// Gives the listed clips one new group id, replacing any they had. It changes the project in
// place, so it has to run before the move or before the project is opened.
void group(Project& p, const std::vector<std::pair<int, std::size_t>>& members) {
    const Uuid id = makeUuid();
    for (const auto& [track, index] : members) {
        auto& tracks = track == 2 ? p.timeline.audioTracks : p.timeline.videoTracks;
        tracks[track == 2 ? 0 : std::size_t(track)].clips[index].groupID = id;
    }
}

// Each row compares all three tracks, so a clip that should have stayed put is checked as well as
// the one that moved.
TEST(ClipMoving, MoveClipShiftsTheGroupOnUnlockedTracks) {
    struct Case {
        const char* name;
        Layout layout;
        std::vector<std::pair<int, std::size_t>> grouped;
        int track;
        std::size_t index;
        // The new start of the named clip, not a shift; the group takes the difference. With clips
        // at 1 and 4, moving the second to 2 is a shift of -2: the first would start at -1 and
        // stops at 0, so the gap between them shrinks from 2 to 1.
        double to;
        // Packing here keeps whole lengths. The clip moved to 3.5 would overlap the one at 2 to 4,
        // yet the result holds lengths 2, 2 and 1 with nothing cut.
        bool magnet;
        Spans video1, video2, audio1;
        // clang-format off
    } cases[] = {
        {"below zero clamps", {{}, {{3, 5}}, {}}, {}, 1, 0, -2, false, {}, {{0, 2}}, {}},
        {"a group keeps moving past zero, squeezing together",
         {{}, {{1, 2}, {4, 5}}, {}}, {{1, 0}, {1, 1}}, 1, 1, 2, false, {}, {{0, 1}, {2, 3}}, {}},
        {"a member on a locked track stays",
         {{}, {{1, 3}}, {{1, 3}}, false, true}, {{1, 0}, {2, 0}}, 1, 0, 5, false, {}, {{5, 7}}, {{1, 3}}},
        {"members on other tracks move by the same shift",
         {{{0, 2}}, {{1, 3}}, {{1, 3}}}, {{1, 0}, {2, 0}}, 1, 0, 5, false, {{0, 2}}, {{5, 7}}, {{5, 7}}},
        {"magnet packs the main track when the move touches it",
         {{{0, 2}, {2, 4}, {6, 7}}, {}, {}}, {}, 0, 0, 3.5, true, {{0, 2}, {2, 4}, {4, 5}}, {}, {}},
        {"magnet leaves the main track alone for a move elsewhere",
         {{{0, 2}, {6, 7}}, {{0, 1}}, {}}, {}, 1, 0, 3, true, {{0, 2}, {6, 7}}, {{3, 4}}, {}},
        {"magnet off leaves gaps", {{{0, 2}, {6, 7}}, {}, {}}, {}, 0, 0, 3, false, {{3, 5}, {6, 7}}, {}, {}},
        {"the moved clip cuts back the clip it lands on",
         {{}, {{0, 10}, {12, 14}}, {}}, {}, 1, 1, 4, false, {}, {{0, 4}, {4, 6}}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = c.layout.project();
        if (!c.grouped.empty()) group(project, c.grouped);
        const auto moved = moveClip(project, clipOf(project, c.track, c.index).id, c.to, c.magnet);
        ASSERT_TRUE(moved);
        expectSpans(moved->timeline.videoTracks[0].clips, c.video1);
        expectSpans(moved->timeline.videoTracks[1].clips, c.video2);
        expectSpans(moved->timeline.audioTracks[0].clips, c.audio1);
    }
}

TEST(ClipMoving, MovesThatChangeNothingAreRefused) {
    Project project = Layout{{}, {{1, 3}}, {{1, 3}}, false, true}.project();
    const Uuid clip = clipOf(project, 1, 0).id;
    // Differences of 0.00005 either way count as no move, while 0.0002 is enough for one. The
    // project passed in is not changed, so these calls all measure from 1.
    EXPECT_EQ(moveClip(project, clip, 1.00005, false).error(), EditRefusal::unchanged);
    EXPECT_EQ(moveClip(project, clip, 0.99995, false).error(), EditRefusal::unchanged);
    EXPECT_TRUE(moveClip(project, clip, 1.0002, false));
    EXPECT_EQ(moveClip(project, makeUuid(), 4, false).error(), EditRefusal::clipNotFound);
    // NaN compares false with everything, so a distance check alone could not be relied on to
    // catch it.
    EXPECT_EQ(moveClip(project, clip, std::nan(""), false).error(), EditRefusal::invalidTime);
    // Every member on a locked track: nothing would move.
    const Uuid lockedClip = clipOf(project, 2, 0).id;
    EXPECT_EQ(moveClip(project, lockedClip, 4, false).error(), EditRefusal::trackLocked);
}

TEST(ClipMoving, MoveToTrackRefusesTheOtherKindItsOwnTrackAndLocks) {
    Project project = Layout{{{0, 2}}, {{0, 2}}, {{0, 2}}}.project();
    // Added by hand because Layout makes just two video tracks.
    project.timeline.videoTracks.push_back(trackOf("Video 3", TrackType::video, {}, true));
    const Uuid v1Clip = clipOf(project, 0, 0).id;
    // A reference, not a copy, so it also sees the lock set at the end of the test.
    const Timeline& t = project.timeline;
    struct Case {
        const char* name;
        Uuid clip, target;
        EditRefusal reason;
        // clang-format off
    } cases[] = {
        {"onto an audio track", v1Clip, t.audioTracks[0].id, EditRefusal::wrongTrackKind},
        {"an audio clip onto a video track", clipOf(project, 2, 0).id, t.videoTracks[1].id, EditRefusal::wrongTrackKind},
        {"onto its own track", v1Clip, t.videoTracks[0].id, EditRefusal::sameTrack},
        {"onto a locked track", v1Clip, t.videoTracks[2].id, EditRefusal::trackLocked},
        {"unknown clip", makeUuid(), t.videoTracks[1].id, EditRefusal::clipNotFound},
        {"unknown track", v1Clip, makeUuid(), EditRefusal::trackNotFound},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start of 1 differs from the clips' own start of 0, so the refusal for its own track
        // cannot be put down to an unchanged time.
        const auto moved = moveClipToTrack(project, c.clip, c.target, 1, false);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), c.reason);
    }
    // Now the source is locked and the target is not, so the refusal has to come from the track
    // being left.
    project.timeline.videoTracks[0].isLocked = true;
    EXPECT_EQ(moveClipToTrack(project, v1Clip, t.videoTracks[1].id, 1, false).error(),
              EditRefusal::trackLocked);
}

TEST(ClipMoving, MoveToTrackAppendsResolvesThenPacksTheMainTrack) {
    Project project = Layout{{{0, 2}, {5, 6}}, {{0, 3}, {4, 8}}, {}}.project();
    Clip& mover = project.timeline.videoTracks[1].clips[1];
    mover.inTransition = Transition(TransitionType::wipeLeft, 0.5);
    // Copied after the transition is set, so the comparison below covers it.
    const Clip before = mover;

    auto moved = moveClipToTrack(project, before.id, project.timeline.videoTracks[0].id, 1, false);
    ASSERT_TRUE(moved);
    // The 4 s clip lands on 1 to 5: it cuts {0, 2} back to {0, 1} and just touches {5, 6}, which
    // stays whole. The moved clip is last in the list because it is appended, not sorted by time.
    expectSpans(moved->timeline.videoTracks[0].clips, {{0, 1}, {5, 6}, {1, 5}});
    expectSpans(moved->timeline.videoTracks[1].clips, {{0, 3}});
    Clip expected = before;
    expected.timelineStart = 1;
    EXPECT_TRUE(moved->timeline.videoTracks[0].clips[2] == expected); // transition, media and id travel

    // With the magnet the main track is packed after the overlap pass.
    moved = moveClipToTrack(project, before.id, project.timeline.videoTracks[0].id, 1, true);
    ASSERT_TRUE(moved);
    // Had packing come first, the 2 s clip would have stayed whole, giving {0, 2}, {2, 6}, {6, 7}.
    // Packing also leaves the list in time order.
    expectSpans(moved->timeline.videoTracks[0].clips, {{0, 1}, {1, 5}, {5, 6}});
    // Leaving the main track packs it too.
    moved = moveClipToTrack(project, clipOf(project, 0, 0).id, project.timeline.videoTracks[1].id, 10, true);
    ASSERT_TRUE(moved);
    expectSpans(moved->timeline.videoTracks[0].clips, {{0, 1}});
    // The gap from 3 to 4 stays, because the magnet packs the main track and not this one.
    expectSpans(moved->timeline.videoTracks[1].clips, {{0, 3}, {4, 8}, {10, 12}});
}

TEST(ClipMoving, MoveToNewTrackAppendsANumberedTrackOfTheClipsKind) {
    Project project = Layout{{{0, 2}, {3, 4}}, {{0, 1}}, {{0, 5}}}.project();
    // The start of -1 is clamped, so the 2 s clip is expected at {0, 2}.
    auto moved = moveClipToNewTrack(project, clipOf(project, 0, 0).id, -1, true);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->timeline.videoTracks.size(), 3u);
    EXPECT_EQ(moved->timeline.videoTracks[2].name, "Video 3");
    expectSpans(moved->timeline.videoTracks[2].clips, {{0, 2}});
    expectSpans(moved->timeline.videoTracks[0].clips, {{0, 1}}); // packed: it left the main track

    moved = moveClipToNewTrack(project, clipOf(project, 2, 0).id, 2, true);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->timeline.audioTracks.size(), 2u);
    EXPECT_EQ(moved->timeline.audioTracks[1].name, "Audio 2");
    expectSpans(moved->timeline.audioTracks[1].clips, {{2, 7}});
    // The move starts again from the original project, and taking a clip off an audio track leaves
    // the main track's gap alone even with the magnet on.
    expectSpans(moved->timeline.videoTracks[0].clips, {{0, 2}, {3, 4}});

    // The new track could not be locked, so this refusal comes from the source track.
    project.timeline.videoTracks[1].isLocked = true;
    EXPECT_EQ(moveClipToNewTrack(project, clipOf(project, 1, 0).id, 0, false).error(),
              EditRefusal::trackLocked);
    EXPECT_EQ(moveClipToNewTrack(project, makeUuid(), 0, false).error(), EditRefusal::clipNotFound);
}

// --- the engine

TEST_F(EngineTest, EachMoveIsOneNamedUndoStepAndLeavesTheSelection) {
    Project project = Layout{{{0, 2}}, {{0, 3}}, {{0, 5}}}.project();
    group(project, {{1, 0}, {2, 0}});
    open(project);
    // The selected clip is not the one being moved, so a move that selected its own clip would
    // show up here.
    const UuidSet selection{clipOf(current(), 0, 0).id};
    app().selectedClipIDs = selection;
    const Uuid grouped = clipOf(current(), 1, 0).id;

    // The steps run in order on one project, each starting where the last one ended. The target
    // track's id is looked up when the step runs.
    struct Step {
        QString action;
        std::function<void()> move;
    } steps[] = {
        {"Move Clip", [&] { engine().moveClip(grouped, 4); }},
        {"Move Clip to Track", [&] { engine().moveClipToTrack(grouped, timeline().videoTracks[0].id, 6); }},
        {"Move Clip to New Track", [&] { engine().moveClipToNewTrack(grouped, 1); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action.toStdString());
        // Taken before the move, because the recorded undo step must hold exactly this state.
        const Project before = current();
        step.move();
        EXPECT_FALSE(current() == before);
        EXPECT_EQ(app().selectedClipIDs.get(), selection);
        ASSERT_EQ(history().undoStack().back().actionName, step.action);
        EXPECT_TRUE(*history().undoStack().back().project == before);
    }
    // Undo walks back through the three exactly.
    ASSERT_EQ(history().undoStack().size(), 3u);
    app().undoLastEdit();
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_TRUE(current().timeline == project.timeline);
}

TEST_F(EngineTest, RefusedMovesRecordNoStepAndRequestNoBuild) {
    Project project = Layout{{{0, 2}}, {{0, 3}}, {{0, 5}}, false, true}.project();
    const Project before = open(project);
    const Uuid clip = clipOf(before, 1, 0).id;
    // Within the tolerance of its start at 0, so this counts as unchanged.
    engine().moveClip(clip, 0.00005);
    engine().moveClip(makeUuid(), 3);
    engine().moveClip(clipOf(before, 2, 0).id, 3); // on a locked track
    engine().moveClipToTrack(clip, before.timeline.audioTracks[0].id, 1);
    engine().moveClipToTrack(clip, before.timeline.videoTracks[1].id, 1);
    engine().moveClipToNewTrack(clipOf(before, 2, 0).id, 1);
    expectNoStep(before);
    // Gives a build put off on the scheduler time to run; checking straight after the calls could
    // miss it.
    env.scheduler.advance(1s);
    EXPECT_TRUE(builder.builds.empty());
}

TEST_F(EngineTest, MovingTheOnlyClipOfTheLastVideoTrackAwayDropsThatTrack) {
    Project project = Layout{{{0, 2}}, {{0, 3}}, {}}.project();
    const Project before = open(project);
    engine().moveClipToTrack(clipOf(before, 1, 0).id, before.timeline.videoTracks[0].id, 5);
    // Video 2 is left empty at the end of the list and goes with the same edit, so a single undo
    // has to bring back both the track and its clip.
    ASSERT_EQ(timeline().videoTracks.size(), 1u);
    expectSpans(timeline().videoTracks[0].clips, {{0, 2}, {5, 8}});
    expectUndoRestores(QStringLiteral("Move Clip to Track"), before);
}

TEST_F(EngineTest, MagnetIsReadFromTheAppState) {
    Project project = Layout{{{0, 2}, {4, 6}}, {}, {}}.project();
    const Project before = open(project);
    // The engine's moveClip takes no magnet argument, so the flag must be set before the call.
    app().isMagnetEnabled = true;
    engine().moveClip(clipOf(before, 0, 1).id, 8);
    // Asked for 8, the clip ends up at 2, right behind the first one; without the magnet it would
    // be at {8, 10}.
    expectSpans(timeline().videoTracks[0].clips, {{0, 2}, {2, 4}});
    expectUndoRestores(QStringLiteral("Move Clip"), before);
}

} // namespace
