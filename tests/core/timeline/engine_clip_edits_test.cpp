// Clip attributes, audio detach, selection commands, duplicating, ripple delete and the clipboard
// through the engine: the worked figures, the undo step by name after each, what each refreshes,
// and that refused edits leave no trace.
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Fixture for clip edits made through the engine. It adds one helper to the shared engine fixture,
// so a test can let postponed rebuilds run before it counts them.
class EngineClipEdits : public EngineTest {
  protected:
    // Builds and refreshes the edits asked for since the last call.
    std::size_t buildsAfterDebounce() {
        // Rebuilds wait on the test scheduler, so nothing is counted until its time is moved on.
        // The result is a running total, not the number since the last call: take one reading
        // before an edit and compare it with one taken after.
        env.scheduler.advance(250ms);
        return builder.builds.size();
    }
};

// Places a clip by its media length rather than its timeline end. The span is the media length
// divided by the speed, so 10 seconds at speed 2 starting at 5 occupies 5 to 10.
Clip fastClip(double start, double mediaDuration, double speed) {
    Clip clip = clipSpan(start, start + mediaDuration / speed, speed);
    return clip;
}

} // namespace

// Runs six attribute edits on a locked track, checks that each leaves its own named step, then
// undoes all six to get back to the opening project.
TEST_F(EngineClipEdits, AttributeSetters) {
    const Clip clip = clipSpan(0, 5);
    const Clip other = clipSpan(5, 8);
    const Project before =
        open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {clip, other}, true)}));
    // Baseline taken after the rebuild caused by opening has had time to run. The later comparison
    // therefore covers the two mute flips as well as the colour and name edits.
    const std::size_t builds = buildsAfterDebounce();

    // Mute flips refresh only the audio mix; locks do not matter.
    engine().toggleClipAudioMute(clip.id);
    EXPECT_TRUE(timeline().videoTracks[0].clips[0].isAudioMuted);
    // The mix request is already there without moving the scheduler on, so this refresh does not
    // wait for the delay that rebuilds go through.
    EXPECT_EQ(builder.mixRequests.size(), 1u);
    engine().toggleClipAudioMute(clip.id);
    EXPECT_FALSE(timeline().videoTracks[0].clips[0].isAudioMuted);
    // Flipping back to the starting value still counts as an edit: two flips leave two steps and
    // are not merged or cancelled out.
    EXPECT_EQ(history().undoStack().size(), 2u);
    EXPECT_EQ(history().undoStack().back().actionName, QStringLiteral("Toggle Clip Audio Mute"));

    // Colour and name edits save with a fresh modification date and rebuild nothing.
    env.clock.advance(std::chrono::minutes(5));
    engine().setClipColor(clip.id, TimelineColor::purple);
    // The set holds an id that is on no track. It is passed over, and the two known clips are
    // still coloured in a single step.
    engine().setClipsColor({clip.id, other.id, makeUuid()}, TimelineColor::yellow);
    // A lone space is kept as a label just as given. Only the empty string, used further down,
    // removes the label.
    engine().renameClip(clip.id, QStringLiteral(" "));
    EXPECT_EQ(timeline().videoTracks[0].clips[0].color, TimelineColor::yellow);
    EXPECT_EQ(timeline().videoTracks[0].clips[1].color, TimelineColor::yellow);
    EXPECT_EQ(timeline().videoTracks[0].clips[0].label, QStringLiteral(" "));
    // The clock was moved on five minutes before these edits, so a date left over from the mute
    // flips would not match.
    EXPECT_EQ(current().modifiedAt, env.clock.now());
    EXPECT_EQ(buildsAfterDebounce(), builds);
    engine().renameClip(clip.id, QString());
    EXPECT_FALSE(timeline().videoTracks[0].clips[0].label);

    std::vector<QString> names;
    for (const auto& step : history().undoStack())
        names.push_back(step.actionName);
    EXPECT_EQ(names,
              (std::vector<QString>{"Toggle Clip Audio Mute", "Toggle Clip Audio Mute", "Set Clip Color",
                                    "Set Clips Color", "Rename Clip", "Rename Clip"}));
    // One undo for each of the six names above. The comparison that follows needs the exact count,
    // since one fewer would leave the first mute flip in place.
    for (int i = 0; i < 6; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);

    // Unknown ids and empty sets change nothing and record nothing.
    const std::size_t steps = history().undoStack().size();
    engine().setClipsColor({}, TimelineColor::red);
    engine().setClipColor(makeUuid(), TimelineColor::red);
    engine().toggleClipAudioMute(makeUuid());
    engine().renameClip(makeUuid(), QStringLiteral("x"));
    EXPECT_EQ(history().undoStack().size(), steps);
}

// Detaching has to find an audio track with room for the clip's span, 5 to 10. Four tracks are
// offered and the first three are each unsuitable for a different reason: muted, occupied, locked.
TEST_F(EngineClipEdits, DetachAndRelinkAudio) {
    const Clip video = fastClip(5, 10, 2); // [5, 10)
    Track mutedAudio = trackOf(QStringLiteral("A1"), TrackType::audio, {});
    mutedAudio.isMuted = true;
    // This clip covers 4 to 6 and so overlaps the first second of the span that is needed.
    const Track busy = trackOf(QStringLiteral("A2"), TrackType::audio, clipsAt({{4, 6}}, MediaType::audio));
    const Track lockedAudio = trackOf(QStringLiteral("A3"), TrackType::audio, {}, true);
    // Starts at 10, exactly where the detached audio ends. Spans are half-open, so touching is not
    // overlapping and this track has room.
    const Track free = trackOf(QStringLiteral("A4"), TrackType::audio, clipsAt({{10, 12}}, MediaType::audio));
    const Project before = open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {video})},
                                            {mutedAudio, busy, lockedAudio, free}));
    engine().detachAudio(video.id);
    // The new clip is appended, so it is the last in the list even though it starts at 5 and its
    // neighbour at 10.
    const Clip& audio = timeline().audioTracks[3].clips.back();
    EXPECT_EQ(timeline().audioTracks[3].clips.size(), 2u);
    EXPECT_EQ(audio.speed, 2);
    // The audio keeps the video's speed and so its span: 5 + 10 / 2 = 10. At speed 1 it would run
    // to 15, over the neighbour.
    EXPECT_DOUBLE_EQ(audio.timelineEnd(), 10);
    EXPECT_TRUE(timeline().videoTracks[0].clips[0].audioDetached);
    EXPECT_EQ(caches.waveformClips.back(), audio.id);
    // Kept so that the relink step can be checked later: a step stores the project as it was
    // before its edit, which for the relink is this state. The undo and redo in between must lead
    // back to it.
    const Project detached = current();
    expectUndoRestores(QStringLiteral("Detach Audio"), before);
    app().redoLastEdit();

    // Detaching again is refused; relinking removes the audio clip and clears the flag.
    engine().detachAudio(video.id);
    // The one step is the redone detach; the refused second call added none.
    EXPECT_EQ(history().undoStack().size(), 1u);
    engine().relinkAudio(video.id);
    EXPECT_EQ(timeline().audioTracks[3].clips.size(), 1u);
    EXPECT_FALSE(timeline().videoTracks[0].clips[0].audioDetached);
    ASSERT_EQ(history().undoStack().size(), 2u);
    EXPECT_EQ(history().undoStack().back().actionName, QStringLiteral("Relink Audio"));
    EXPECT_TRUE(*history().undoStack().back().project == detached);
    // With the flag already cleared there is nothing to relink, so no step is added.
    engine().relinkAudio(video.id);
    EXPECT_EQ(history().undoStack().size(), 2u);
}

// Table of which clip gets split for a given selection and playhead. Where no split is expected,
// the project and its history must stay as they were.
TEST_F(EngineClipEdits, SplitSelectionAtPlayhead) {
    struct Case {
        const char* name;
        std::vector<Track> video;
        std::vector<Track> audio;
        std::vector<int> selected; // indices into the clips of the first video track
        double playhead;
        std::optional<std::pair<bool, std::size_t>> split; // (audio?, track index) of the split clip
    };
    // With nothing selected, video tracks are tried before audio and lower tracks first. A single
    // selected clip limits the split to itself: with 0 to 2 selected and the playhead at 6,
    // nothing happens although 5 to 9 lies there. With two selected, the clip under the playhead
    // is split even though it is not one of them.
    const std::vector<Case> cases = {
        {"the audio clip when the video clip's start is too close",
         {trackOf("V1", TrackType::video, clipsAt({{10, 15}}))},
         {trackOf("A1", TrackType::audio, clipsAt({{8, 12}}, MediaType::audio))},
         {},
         10,
         std::pair{true, 0}},
        {"the first video track first",
         {trackOf("V1", TrackType::video, clipsAt({{5, 15}})),
          trackOf("V2", TrackType::video, clipsAt({{0, 20}}))},
         {},
         {},
         7,
         std::pair{false, 0}},
        {"a locked first track is passed over",
         {trackOf("V1", TrackType::video, clipsAt({{5, 15}}), true),
          trackOf("V2", TrackType::video, clipsAt({{0, 20}}))},
         {},
         {},
         7,
         std::pair{false, 1}},
        {"several selected: the clip under the playhead",
         {trackOf("V1", TrackType::video, clipsAt({{0, 2}, {3, 4}, {5, 9}}))},
         {},
         {0, 1},
         6,
         std::pair{false, 0}},
        {"one selected away from the playhead",
         {trackOf("V1", TrackType::video, clipsAt({{0, 2}, {5, 9}}))},
         {},
         {0},
         6,
         std::nullopt},
        {"nothing under the playhead",
         {trackOf("V1", TrackType::video, clipsAt({{0, 2}}))},
         {},
         {},
         6,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = open(projectWith(c.video, c.audio));
        UuidSet selection;
        // The table refers to clips by position, so the ids are looked up in the project that was
        // opened for this case.
        for (int i : c.selected)
            selection.insert(before.timeline.videoTracks[0].clips[size_t(i)].id);
        app().selectedClipIDs = selection;
        app().playheadClock.time = c.playhead;
        engine().splitSelectionAtPlayhead();
        if (!c.split) {
            expectNoStep(before);
            continue;
        }
        const auto& tracks = c.split->first ? timeline().audioTracks : timeline().videoTracks;
        const auto& beforeTracks = c.split->first ? before.timeline.audioTracks : before.timeline.videoTracks;
        // A split turns one clip into two, so the expected track gains exactly one.
        EXPECT_EQ(tracks[c.split->second].clips.size(), beforeTracks[c.split->second].clips.size() + 1);
        expectUndoRestores(QStringLiteral("Split Clip"), before);
    }
}

// Deletes the first two of three adjoining clips with the magnet on and off, then checks the
// single-clip path and unknown ids.
TEST_F(EngineClipEdits, DeleteClips) {
    const auto spans = Spans{{0, 5}, {5, 8}, {8, 10}};
    for (const bool magnet : {true, false}) {
        SCOPED_TRACE(magnet ? "magnet on" : "magnet off");
        std::vector<Clip> clips = clipsAt(spans);
        // The transition sits on the clip that survives. It joins that clip to the one before, so
        // it has to go once that neighbour is deleted, whether or not the gap is closed.
        clips[2].inTransition = Transition(TransitionType::crossDissolve, 0.5);
        const Project before = open(projectWith({trackOf("V1", TrackType::video, clips)}));
        app().isMagnetEnabled = magnet;
        app().selectedClipIDs = UuidSet{clips[0].id, clips[2].id};
        engine().deleteClips({clips[0].id, clips[1].id});
        // The deleted clips covered 5 + 3 = 8 seconds. With the magnet on, the last clip moves
        // back by 8, from 8 to 0; with it off, it stays where it was.
        expectSpans(timeline().videoTracks[0].clips, magnet ? Spans{{0, 2}} : Spans{{8, 10}});
        EXPECT_FALSE(timeline().videoTracks[0].clips[0].inTransition);
        EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clips[2].id});
        expectUndoRestores(QStringLiteral("Delete Clips"), before);
        // Undo brings back the selection as well as the clips, including the deleted id that had
        // been dropped from it.
        EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{clips[0].id, clips[2].id}));
    }
    // One id is the single-clip deletion.
    const Project before = open(projectWith({trackOf("V1", TrackType::video, clipsAt(spans), true)}));
    // The track is locked, yet the deletion goes through. The step name is the singular one, which
    // tells this path from the deletion of several.
    engine().deleteClips({before.timeline.videoTracks[0].clips[0].id});
    expectUndoRestores(QStringLiteral("Delete Clip"), before);
    engine().deleteClips({makeUuid(), makeUuid()});
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(EngineClipEdits, MoveItemsAndClips) {
    std::vector<Clip> clips = clipsAt({{1, 2}, {5, 6}});
    const Clip pinned = clipSpan(3, 4);
    TextOverlay overlay;
    overlay.timelineStart = 2;
    overlay.duration = 1;
    Project project = projectWith(
        {trackOf("V1", TrackType::video, clips), trackOf("V2", TrackType::video, {pinned}, true)});
    project.timeline.textTracks = {textTrack(QStringLiteral("Text 1"), {overlay})};
    const Project before = open(project);

    // Each item stops at zero on its own, so spacing is not kept: the clip at 1 and the text at 2
    // both land on 0, while the clip at 5 moves the full 3 to reach 2. The clip on the locked
    // track stays put.
    engine().moveItems({clips[0].id, clips[1].id, pinned.id}, {overlay.id}, -3);
    expectSpans(timeline().videoTracks[0].clips, {{0, 1}, {2, 3}});
    expectSpans(timeline().videoTracks[1].clips, {{3, 4}});
    EXPECT_EQ(timeline().textTracks[0].overlays[0].timelineStart, 0);
    expectUndoRestores(QStringLiteral("Move Items"), before);

    // A shift this small is dropped by moveItems, but moveClips below applies the same amount and
    // records a step. The two do not share a threshold.
    engine().moveItems({clips[0].id}, {}, 0.0001);
    EXPECT_TRUE(history().undoStack().empty());
    engine().moveClips({clips[0].id}, 0.0001);
    expectSpans(timeline().videoTracks[0].clips, {{1.0001, 2.0001}, {5, 6}});
    expectUndoRestores(QStringLiteral("Move Clips"), before);

    // Nudging onto a neighbour: the neighbour gives way.
    engine().moveClips({clips[0].id}, 3.5);
    // The moved clip now covers 4.5 to 5.5, so the neighbour loses its first half second and runs
    // from 5.5 to 6 instead of being pushed along.
    expectSpans(timeline().videoTracks[0].clips, {{4.5, 5.5}, {5.5, 6}});
    // This clip is on the locked track, so the move is refused. The one step still counted is the
    // nudge before it.
    engine().moveClips({pinned.id}, 1);
    EXPECT_EQ(history().undoStack().size(), 1u);
}

TEST_F(EngineClipEdits, DuplicateClips) {
    std::vector<Clip> clips = clipsAt({{0, 5}, {5, 8}});
    clips[0].label = QStringLiteral("Intro");
    const Clip fast = fastClip(0, 10, 2);
    // With speed keyframes the timeline length no longer follows from the 0 to 10 span, so the
    // expected place of the copy is asked from the clip itself.
    Clip ramp = clipSpan(0, 10);
    ramp.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(10, 2, EasingMode::linear)};
    const Project before =
        open(projectWith({trackOf("V1", TrackType::video, clips), trackOf("V2", TrackType::video, {fast}),
                          trackOf("V3", TrackType::video, {ramp}, true)}));
    app().selectedClipIDs = UuidSet{clips[0].id};
    engine().duplicateClips({clips[0].id, fast.id, ramp.id});
    const auto& v = timeline().videoTracks;
    ASSERT_EQ(v[0].clips.size(), 3u);
    // The clip ends at 5, but 5 to 8 is taken, so its copy goes to 8.
    EXPECT_DOUBLE_EQ(v[0].clips[2].timelineStart, 8); // the first free place after the clip
    EXPECT_FALSE(v[0].clips[2].label);
    EXPECT_DOUBLE_EQ(v[1].clips[1].timelineStart, 5);
    // The third track is locked and still receives its copy.
    EXPECT_DOUBLE_EQ(v[2].clips[1].timelineStart, ramp.timelineDuration());
    // The selection passes from the original to the three copies; undoing hands it back.
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{v[0].clips[2].id, v[1].clips[1].id, v[2].clips[1].id}));
    EXPECT_EQ(caches.thumbnailClips.size(), 3u);
    expectUndoRestores(QStringLiteral("Duplicate Clips"), before);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clips[0].id});

    engine().duplicateClips({makeUuid()});
    engine().duplicateClips({});
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(EngineClipEdits, RippleDelete) {
    const std::vector<Clip> clips = clipsAt({{0, 5}, {5, 10}, {10, 15}, {15, 20}});
    const Clip fast = fastClip(0, 10, 2);
    const Clip afterFast = clipSpan(5, 8, 1, MediaType::audio);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, clips)},
                                            {trackOf("A1", TrackType::audio, {Clip(fast), afterFast})}));
    app().selectedClipIDs = UuidSet{clips[1].id, clips[3].id};
    // Each track closes up by what it lost itself. Video loses 5 to 15, so the last clip moves
    // back 10, from 15 to 5. Audio loses the fast clip, which takes 5 seconds on the timeline and
    // not its 10 of media, so the next clip moves from 5 to 0.
    engine().rippleDelete({clips[1].id, clips[2].id, fast.id});
    expectSpans(timeline().videoTracks[0].clips, {{0, 5}, {5, 10}});
    expectSpans(timeline().audioTracks[0].clips, {{0, 3}});
    // The deleted id leaves the selection, while the clip that merely moved stays selected.
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clips[3].id});
    expectUndoRestores(QStringLiteral("Ripple Delete"), before);
    engine().rippleDelete({makeUuid()});
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(EngineClipEdits, CopyCutAndPaste) {
    const std::vector<Clip> clips = clipsAt({{4, 6}, {7, 9}});
    const Clip sound = clipSpan(5, 6, 1, MediaType::audio);
    // A third video track keeps the second from being dropped as a trailing empty track by the cut.
    const Project before =
        open(projectWith({trackOf("V1", TrackType::video, {}, true), trackOf("V2", TrackType::video, clips),
                          trackOf("V3", TrackType::video, clipsAt({{20, 21}}))},
                         {trackOf("A1", TrackType::audio, {sound})}));
    engine().copyClips({clips[0].id, clips[1].id, sound.id});
    EXPECT_EQ(engine().clipboardEntries.size(), 3u);
    EXPECT_TRUE(history().undoStack().empty()); // copying is no edit

    app().playheadClock.time = 10.0;
    // The earliest copied clip, at 4, lands on the playhead and the others keep their distance
    // from it: 4, 7 and 5 become 10, 13 and 11. Each copy returns to the track it came from.
    engine().pasteClips();
    const auto& v2 = timeline().videoTracks[1].clips;
    ASSERT_EQ(v2.size(), 4u);
    EXPECT_DOUBLE_EQ(v2[2].timelineStart, 10);
    EXPECT_DOUBLE_EQ(v2[3].timelineStart, 13);
    EXPECT_DOUBLE_EQ(timeline().audioTracks[0].clips[1].timelineStart, 11);
    EXPECT_EQ(app().selectedClipIDs.get(),
              (UuidSet{v2[2].id, v2[3].id, timeline().audioTracks[0].clips[1].id}));
    expectUndoRestores(QStringLiteral("Paste Clips"), before);

    // Cutting is a copy and a plain deletion; the paste brings fresh clips back.
    engine().cutClips({clips[0].id, clips[1].id});
    EXPECT_TRUE(timeline().videoTracks[1].clips.empty());
    EXPECT_EQ(history().undoStack().back().actionName, QStringLiteral("Delete Clips"));
    app().playheadClock.time = 0.0;
    engine().pasteClips();
    // The same rule with the playhead at 0: the cut clips at 4 and 7 come back at 0 and 3, keeping
    // the one-second gap between them.
    expectSpans(timeline().videoTracks[1].clips, {{0, 2}, {3, 5}});
    EXPECT_NE(timeline().videoTracks[1].clips[0].id, clips[0].id);

    // Copying nothing empties the clipboard; a paste then records nothing.
    engine().copyClips({makeUuid()});
    // The clipboard held the two cut clips until the copy just above, so a copy that left it
    // untouched would let the next paste add a step.
    const std::size_t steps = history().undoStack().size();
    engine().pasteClips();
    EXPECT_EQ(history().undoStack().size(), steps);
}
