// The commit path: undo step, write-back, change mark, save and cloud hand-off; the debounced
// rebuild with its generation guard, in virtual time; and the two light refreshes.
#include "TimelineTestSupport.h"

#include "timeline/PreviewBuild.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

using Build = FakeCompositionBuilder::Build;

// Video 1 with one clip (0-4), Video 2 with one clip (0-2), Audio 1 with one (0-6).
Project editable() {
    // The audio clip is the longest, so the timeline ends at 6 until the main clip is moved past
    // it; moved to 8, the main clip ends at 8 + 4 = 12.
    return projectWith({trackOf("Video 1", TrackType::video, clipsAt({{0, 4}})),
                        trackOf("Video 2", TrackType::video, clipsAt({{0, 2}}))},
                       {trackOf("Audio 1", TrackType::audio, clipsAt({{0, 6}}, MediaType::audio))});
}

// Edits go through the engine and the results are read back from the app state and the fakes. Time
// passes when a test advances env.scheduler, so a wait can be checked to the millisecond.
class CommitTest : public EngineTest {
  protected:
    // Looked up in the current project at every call, so it needs an open project whose first
    // video track holds a clip; the indexing is unchecked.
    Uuid mainClip() { return timeline().videoTracks[0].clips[0].id; }
    // A plain committed edit: the main clip moves to `time`.
    void edit(double time) { engine().moveClip(mainClip(), time); }
};

// The cloud copy is handed over within the edit itself, while the save to the store comes later on
// the scheduler.
TEST_F(CommitTest, TheSaveAndTheCloudHandOffCarryTheEditedProject) {
    Project project = editable();
    project.isCloudEnabled = true;
    const Project before = open(project);
    // Clears whatever opening the project handed over, so that the single entry counted below
    // belongs to the edit.
    env.sync.handedOver.clear();

    edit(3);
    ASSERT_EQ(env.sync.handedOver.size(), 1u);
    EXPECT_TRUE(env.sync.handedOver[0] == current());
    EXPECT_EQ(env.sync.handedOver[0].timeline.videoTracks[0].clips[0].timelineStart, 3);
    EXPECT_TRUE(app().hasUnsavedChanges.get());

    // Two seconds outlast the save delay; the change mark stays up until the stored copy matches
    // the project.
    env.scheduler.advance(2s);
    const auto stored = env.stored(before.id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->project == current());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
}

TEST_F(CommitTest, UndoAndRedoAfterManyEditsGiveBackExactlyTheStatesTheEditsLeft) {
    // Sixty edits of a project of a few hundred clips (more than the fifty steps kept), each moving
    // a different clip: the history shares what the edits left alone, and every state comes back.
    Spans spans;
    // Five-second clips with five-second gaps, the last ending at 1495 on each of three tracks:
    // 450 clips. The moves below start at 2000 and lie ten seconds apart, so a moved clip never
    // lands on another.
    for (int i = 0; i < 150; ++i)
        spans.emplace_back(i * 10, i * 10 + 5);
    open(projectWith({trackOf("Video 1", TrackType::video, clipsAt(spans)),
                      trackOf("Video 2", TrackType::video, clipsAt(spans))},
                     {trackOf("Audio 1", TrackType::audio, clipsAt(spans, MediaType::audio))}));
    // states[0] is the project as opened and states[i + 1] the project after edit i, 61 entries in
    // the end.
    std::vector<Project> states{current()};
    for (int i = 0; i < 60; ++i) {
        // Even steps edit Video 1 and odd ones Video 2, so the history has to share and restore
        // both tracks.
        const Track& track = timeline().videoTracks[std::size_t(i % 2)];
        // 7 and 150 have no common factor, so the index does not repeat within sixty steps: i = 21
        // gives 147, i = 22 gives 154 % 150 = 4.
        engine().moveClip(track.clips[std::size_t(i * 7 % 150)].id, 2000 + i * 10);
        // Longer than the 200 ms rebuild wait, so every edit's rebuild runs before the next edit
        // starts.
        env.scheduler.advance(300ms);
        states.push_back(current());
    }
    // Sixty edits against a limit of fifty: the ten oldest steps are gone, and states[10] is the
    // earliest one that undo can reach.
    ASSERT_EQ(history().undoStack().size(), 50u);
    // With 61 states, step runs from 60 down to 11, which is fifty undos; the last one compares
    // with states[10].
    for (std::size_t step = states.size() - 1; step > states.size() - 51; --step) {
        app().undoLastEdit();
        ASSERT_TRUE(current() == states[step - 1]) << "undo to state " << step - 1;
    }
    EXPECT_TRUE(history().undoStack().empty());
    // Begins at 61 - 50 = 11, the state just after the oldest step kept, and climbs back to
    // states[60].
    for (std::size_t step = states.size() - 50; step < states.size(); ++step) {
        app().redoLastEdit();
        ASSERT_TRUE(current() == states[step]) << "redo to state " << step;
    }
    // An edit made after undoing records the restored state, and undoing it gives that back.
    app().undoLastEdit();
    // Two undos from states[60] lead to states[58], which is size() - 3.
    app().undoLastEdit();
    const Project restored = current();
    EXPECT_TRUE(restored == states[states.size() - 3]);
    // Edits while two redo steps are waiting, so the recorded state must be the restored one and
    // not the newest state seen before.
    engine().moveClip(timeline().videoTracks[0].clips[3].id, 5000);
    app().undoLastEdit();
    EXPECT_TRUE(current() == restored);
    // Entry 0 is the oldest step kept. The undos and the extra edit worked at the other end of the
    // stack, so it still leads to states[10], 61 - 51.
    app().jumpToUndoHistoryEntry(0);
    EXPECT_TRUE(current() == states[states.size() - 51]);
}

TEST_F(CommitTest, ARefusedEditKeepsTheRedoHistoryAndMarksNothing) {
    Project project = editable();
    project.isCloudEnabled = true;
    open(project);
    // An edit and its undo leave one redo step and an empty undo stack, a setup in which a wrongly
    // recorded edit would show at once.
    edit(3);
    app().undoLastEdit();
    // Lets the delayed save finish, so the change mark is down and a refused edit that raised it
    // would be noticed.
    env.scheduler.advance(3s);
    const Project before = current();
    // A baseline rather than zero, because the setup's own changes may have been handed over
    // already.
    const std::size_t handedOver = env.sync.handedOver.size();
    ASSERT_EQ(history().redoStack().size(), 1u);
    ASSERT_FALSE(app().hasUnsavedChanges.get());

    engine().deleteClip(makeUuid());
    // The undo has put the clip back at 0, so this move asks for the place it already has and is
    // refused.
    engine().moveClip(mainClip(), 0);
    // The media exists but the track id is new, so there is nowhere to put the clip.
    engine().addClip(media(), makeUuid(), 1);
    // A refusal from the caller's own edit function takes the same path as the built-in ones:
    // commit returns false and records nothing.
    EXPECT_FALSE(engine().commit(QStringLiteral("Nothing"), [](const Project&) -> EditResult<Project> {
        return refuse(EditRefusal::nothingToDo);
    }));
    EXPECT_EQ(history().redoStack().size(), 1u);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(env.sync.handedOver.size(), handedOver);
    EXPECT_TRUE(current() == before);
}

TEST_F(CommitTest, RefusedEditsLeaveProjectSelectionAndHistoryAsTheyWere) {
    // Edits that copy the project and edits handed the project itself, refused before or after
    // they changed it: none leaves a trace.
    Project project = editable();
    project.isCloudEnabled = true;
    // Locked before opening, so the lock itself is not a history step and the later cases can aim
    // at this track.
    project.timeline.videoTracks[1].isLocked = true;
    open(project);
    edit(3);
    edit(5);
    // The clip is back at 3 with one step to undo and one to redo, so damage to either stack is
    // visible.
    app().undoLastEdit();
    const UuidSet selection{mainClip()};
    // Set after the edits; the cases must leave exactly this set, whichever clip they aim at.
    app().selectedClipIDs = selection;
    env.scheduler.advance(3s);
    const Project before = current();
    // Ids are read once, before the cases run, because a case that damaged the project could make
    // these lookups fail or find another clip.
    const Uuid main = mainClip(), locked = timeline().videoTracks[1].clips[0].id;
    const Uuid audio = timeline().audioTracks[0].clips[0].id;
    const Uuid lockedTrack = timeline().videoTracks[1].id, audioTrack = timeline().audioTracks[0].id;
    const std::size_t handedOver = env.sync.handedOver.size();
    ASSERT_FALSE(app().hasUnsavedChanges.get());

    // Counted after the three-second wait, so the rebuilds caused by the setup are not mistaken
    // for one caused by a refused edit.
    const std::size_t buildsBefore = builds();
    using Commit = std::function<void()>;
    // Turns a function that spoils the project into a commit that spoils it and then refuses. The
    // returned lambda outlives this call, so it holds damage by value; a reference to the
    // parameter would dangle.
    const auto consuming = [&](std::function<void(Project&)> damage) -> Commit {
        return [&, damage] {
            // The Project&& parameter makes this an edit that works on the handed project itself.
            // By the time it refuses, the project is changed or moved from, so the engine must be
            // able to bring the former state back.
            EXPECT_FALSE(engine().commit(QStringLiteral("Damage"), [&](Project&& p) -> EditResult<Project> {
                damage(p);
                return refuse(EditRefusal::nothingToDo);
            }));
        };
    };
    // The cases run in order on one project. The first asks for 3 because that is where the undo
    // left the main clip.
    const std::pair<const char*, Commit> cases[] = {
        {"move to where it is", [&] { engine().moveClip(main, 3); }},
        {"move an unknown clip", [&] { engine().moveClip(makeUuid(), 1); }},
        {"move to a non-finite time", [&] { engine().moveClip(main, std::nan("")); }},
        {"move a clip on a locked track", [&] { engine().moveClip(locked, 9); }},
        {"move onto a locked track", [&] { engine().moveClipToTrack(main, lockedTrack, 1); }},
        {"move onto a track of the other kind", [&] { engine().moveClipToTrack(main, audioTrack, 1); }},
        {"move off a locked track", [&] { engine().moveClipToNewTrack(locked, 1); }},
        {"split outside the clip", [&] { engine().splitClip(main, 40); }},
        {"trim an unknown clip", [&] { engine().trimClipTrailing(makeUuid(), 10, 1); }},
        {"change an unknown clip", [&] { engine().addEffect(EffectType::contrast, makeUuid()); }},
        {"change an audio clip's speed to NaN", [&] { engine().changeSpeed(audio, std::nan("")); }},
        {"copying edit",
         [&] {
             EXPECT_FALSE(
                 engine().commit(QStringLiteral("Nothing"), [](const Project&) -> EditResult<Project> {
                     // This one saw the project as const, so nothing can have changed; the
                     // in-place cases below are the harder ones.
                     return refuse(EditRefusal::nothingToDo);
                 }));
         }},
        {"in-place edit that changed the project first", consuming([](Project& p) {
             p.name = QStringLiteral("Changed");
             p.timeline.videoTracks[0].clips.clear();
             p.timeline.textTracks.clear();
         })},
        {"in-place edit that took the project away",
         consuming([](Project& p) { Project taken = std::move(p); })},
        {"live step handed the project",
         [&] {
             // A live step records no undo entry of its own, so the project cannot be recovered
             // from the history here; it must still come back whole.
             EXPECT_FALSE(engine().applyLive([](Project&& p) -> EditResult<Project> {
                 p.timeline.audioTracks.clear();
                 return refuse(EditRefusal::invalidValue);
             }));
         }},
    };
    // Checked after every case, so the scoped name points at the first one that left a trace
    // instead of a later one that suffered from it.
    for (const auto& [name, commit] : cases) {
        SCOPED_TRACE(name);
        commit();
        EXPECT_TRUE(current() == before);
        EXPECT_EQ(app().selectedClipIDs.get(), selection);
        // The single entry is the move to 3; the undone move to 5 sits on the redo stack.
        EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Clip")});
        ASSERT_EQ(history().redoStack().size(), 1u);
        EXPECT_FALSE(app().hasUnsavedChanges.get());
        EXPECT_EQ(env.sync.handedOver.size(), handedOver);
    }
    // Refused edits must not ask for a rebuild either, since nothing in the picture changed.
    EXPECT_EQ(builds(), buildsBefore);
    app().redoLastEdit(); // the history still leads where it did
    EXPECT_EQ(timeline().videoTracks[0].clips[0].timelineStart, 5);
}

TEST_F(CommitTest, AnEditHandedTheProjectIsRecordedAndUndoneLikeAnyOther) {
    const Project before = open(editable());
    app().selectedClipIDs = UuidSet{mainClip()};
    const Uuid other = timeline().videoTracks[1].clips[0].id;
    // The edit changes the handed project in place and gives it back together with a new
    // selection, so no copy is made in the edit function.
    EXPECT_TRUE(engine().commit(QStringLiteral("Rename"), [&](Project&& p) -> EditResult<TimelineEdit> {
        TimelineViewModel::updateClipByID(other, p,
                                          [](Clip& clip) { clip.label = QStringLiteral("B-roll"); });
        // p is a named variable and so an lvalue even though its type is Project&&; without the
        // move the whole project would be copied here.
        return TimelineEdit(std::move(p), UuidSet{other});
    }));
    // The new selection and the change arrive together: both come from the one TimelineEdit that
    // was returned.
    EXPECT_EQ(timeline().findClip(other)->label, QStringLiteral("B-roll"));
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{other});
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(builds(), 1u);
    // The build gets the edited timeline, not the one from before the project was handed out.
    EXPECT_TRUE(builder.builds[0].timeline == timeline());
    const Project edited = current();
    expectUndoRestores(QStringLiteral("Rename"), before);
    // The step holds the selection from before the edit, so undo brings back the main clip and not
    // the clip chosen by the edit.
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{mainClip()});
    app().redoLastEdit();
    EXPECT_TRUE(current() == edited);
}

TEST_F(CommitTest, CommitRecordsTheSelectionOfItsMomentAndMayReplaceIt) {
    const Project before = open(editable());
    const UuidSet chosen{mainClip()};
    app().selectedClipIDs = chosen;
    const Uuid other = timeline().videoTracks[1].clips[0].id;
    EXPECT_TRUE(engine().commit(
        QStringLiteral("Rename"),
        [&](const Project& p) -> EditResult<TimelineEdit> {
            // The project is const in this form, so the edit works on its own copy and returns
            // that.
            Project edited = p;
            TimelineViewModel::updateClipByID(other, edited,
                                              [](Clip& clip) { clip.label = QStringLiteral("B-roll"); });
            return TimelineEdit(std::move(edited), UuidSet{other});
        },
        TimelineViewModel::Refresh::saveOnly));
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{other});
    EXPECT_EQ(timeline().findClip(other)->label, QStringLiteral("B-roll"));
    // The entry keeps what was selected when commit was called; the replacement applies to the app
    // state.
    EXPECT_EQ(history().undoStack().back().selectedClipIDs, chosen);
    // Five times the rebuild wait, so a build that was merely delayed would have appeared by now.
    env.scheduler.advance(1s);
    EXPECT_TRUE(builder.builds.empty()); // save only
    expectUndoRestores(QStringLiteral("Rename"), before);
    EXPECT_EQ(app().selectedClipIDs.get(), chosen);
}

TEST_F(CommitTest, UpdateClipByIDChangesOnlyTheFirstMatch) {
    Project project = editable();
    const Project before = project;
    bool called = false;
    // An id that is not found gives false without calling the change function, so callers can rely
    // on it running for a real clip.
    EXPECT_FALSE(TimelineViewModel::updateClipByID(makeUuid(), project, [&](Clip&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(project == before);
    // The same id on an audio track is found after the video one.
    project.timeline.audioTracks[0].clips[0].id = project.timeline.videoTracks[1].clips[0].id;
    // Two clips now share one id, one on Video 2 and one on Audio 1, which makes the search order
    // visible.
    const Uuid shared = project.timeline.audioTracks[0].clips[0].id;
    // Read as track index 1, clip index 0, not an audio track: the indices count within the video
    // tracks, and the flag tells which list they belong to.
    EXPECT_EQ(TimelineViewModel::locateClip(shared, project.timeline), (ClipLocation{1, 0, false}));
    EXPECT_TRUE(TimelineViewModel::updateClipByID(shared, project, [](Clip& clip) { clip.volume = 0.5; }));
    // The search stops at the video clip, so the audio clip with the same id keeps its volume of
    // 1.
    EXPECT_EQ(project.timeline.videoTracks[1].clips[0].volume, 0.5);
    EXPECT_EQ(project.timeline.audioTracks[0].clips[0].volume, 1);
    // With the video match gone the same id leads to the audio clip: index 0 again, this time with
    // the flag set.
    project.timeline.videoTracks[1].clips.clear();
    EXPECT_EQ(TimelineViewModel::locateClip(shared, project.timeline), (ClipLocation{0, 0, true}));
}

TEST_F(CommitTest, WithoutAProjectNothingHappens) {
    EXPECT_FALSE(
        engine().commit(QStringLiteral("Edit"), [](const Project& p) -> EditResult<Project> { return p; }));
    // Without a project there is no state to record, so callers get false and can leave out the
    // live steps that would follow.
    EXPECT_FALSE(engine().saveUndoState(QStringLiteral("Edit")));
    engine().rebuildComposition();
    engine().refreshVideoComposition();
    engine().refreshAudioMix();
    // A rebuild requested without a project must not turn up after the wait either, which a check
    // right after the calls would miss.
    env.scheduler.advance(1s);
    EXPECT_TRUE(builder.builds.empty());
    EXPECT_TRUE(builder.mixRequests.empty());
    EXPECT_TRUE(builder.overlayRequests.empty());
    EXPECT_EQ(textCache.cleared, 0);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
}

// So does the build at the preview's size once the window is laid out, while the first build
// has not reached the preview yet; after that a resize waits for the burst like an edit.
TEST_F(CommitTest, AProjectShownBuildsAtOnceWhileEditsWaitForTheirBurst) {
    open(editable());
    engine().showProject();
    // Runs what is due now without moving time, so a build that waited for the 200 ms would not be
    // there yet.
    env.scheduler.advance(0ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    EXPECT_TRUE(builder.builds[0].timeline == timeline());
    // The first build has not been completed, so this resize counts as part of showing the project
    // and builds without waiting.
    preview.setDisplayPixelSize(QSize(1280, 800));
    env.scheduler.advance(0ms);
    ASSERT_EQ(builder.builds.size(), 2u);
    EXPECT_EQ(builder.builds[1].settings.width, 1280);
    // Delivering a build ends the opening phase; from here on a resize has to wait like an edit.
    builder.builds[1].completion(compositionItem());
    preview.setDisplayPixelSize(QSize(960, 600));
    // 199 ms and then 1 ms pin the wait to exactly 200 ms.
    env.scheduler.advance(199ms);
    EXPECT_EQ(builder.builds.size(), 2u);
    env.scheduler.advance(1ms);
    EXPECT_EQ(builder.builds.size(), 3u);
    edit(1);
    env.scheduler.advance(199ms);
    EXPECT_EQ(builder.builds.size(), 3u);
    env.scheduler.advance(1ms);
    EXPECT_EQ(builder.builds.size(), 4u);
}

TEST_F(CommitTest, ThreeEditsATenthApartCauseOneBuildFromTheLast) {
    open(editable());
    // The edits fall at 0, 100 and 200 ms and each restarts the wait, so the build is due at 400
    // ms.
    edit(1);
    env.scheduler.advance(100ms);
    edit(2);
    env.scheduler.advance(100ms);
    edit(3);
    EXPECT_EQ(history().undoStack().size(), 3u);
    // This reaches 399 ms, one short of the last edit's wait.
    env.scheduler.advance(199ms);
    EXPECT_TRUE(builder.builds.empty());
    env.scheduler.advance(1ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    EXPECT_TRUE(builder.builds[0].timeline == timeline());
    EXPECT_EQ(builder.builds[0].timeline.videoTracks[0].clips[0].timelineStart, 3);
    EXPECT_EQ(builder.builds[0].meter, preview.meter);
    // The generation counts requests, not builds: three edits raised it to 3 although one build
    // ran. This is how a finished build can tell that it is out of date.
    EXPECT_EQ(builder.rebuildGeneration, 3);
    // Long enough for a leftover timer of the first two edits to fire and show itself as a second
    // build.
    env.scheduler.advance(5s);
    EXPECT_EQ(builder.builds.size(), 1u);

    const auto item = compositionItem();
    // The builder is asynchronous: the preview gets an item when the completion is called, not
    // when the build starts.
    builder.builds[0].completion(item);
    ASSERT_EQ(preview.replaced.size(), 1u);
    EXPECT_EQ(preview.replaced[0].item, item);
}

TEST_F(CommitTest, ASupersededBuildIsDropped) {
    open(editable());
    edit(1);
    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    edit(2); // a newer request while the first build runs
    // The edit above raised the generation, so this result belongs to an older request and must
    // not replace what is shown.
    builder.builds[0].completion(compositionItem());
    EXPECT_TRUE(preview.replaced.empty());

    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 2u);
    const auto latest = compositionItem();
    builder.builds[1].completion(latest);
    ASSERT_EQ(preview.replaced.size(), 1u);
    EXPECT_EQ(preview.replaced[0].item, latest);

    // Nothing playable: the player is torn down.
    edit(3);
    env.scheduler.advance(200ms);
    // A null item is a valid answer and not a stale one: the preview is torn down instead of being
    // given an empty item.
    builder.builds[2].completion(nullptr);
    EXPECT_EQ(preview.tearDowns, 1);
}

TEST_F(CommitTest, BuildsFinishingAfterThePreviewOrEngineIsGoneReachNobody) {
    open(editable());
    edit(1);
    env.scheduler.advance(200ms);
    // Detached while the build is running; the completion has to look at the preview as it is
    // then, not as it was at the request.
    engine().setPreviewVM(nullptr);
    builder.builds[0].completion(compositionItem());
    EXPECT_TRUE(preview.replaced.empty());

    // On the heap so that it can be destroyed while the engine is still attached to it; the
    // fixture's own preview lives on.
    auto survivor = std::make_unique<RecordingPreview>();
    engine().setPreviewVM(survivor.get());
    edit(2);
    survivor.reset(); // the preview closes while the rebuild waits
    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 2u);
    // The build still runs without a preview, but there is no meter left to pass on.
    EXPECT_EQ(builder.builds[1].meter, nullptr);
    // Completing must not reach for the destroyed preview; a kept raw pointer would be used after
    // its object is gone here.
    builder.builds[1].completion(compositionItem());

    // The engine closes while its rebuild waits: the build still runs and its result is dropped.
    engine().setPreviewVM(&preview);
    edit(3);
    // The rebuild already waits on the scheduler, so its callback must not depend on the engine
    // being alive.
    destroyEngine();
    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 3u);
    builder.builds[2].completion(compositionItem());
    // The fixture's preview outlived the engine, so a result that was wrongly delivered would be
    // recorded here.
    EXPECT_TRUE(preview.replaced.empty());
}

TEST_F(CommitTest, TheRestoreTimeIsThePlayheadClampedToTheTimelineWhenRequested) {
    open(editable());
    // Beyond the end of the timeline, so the clamp decides the result: the smaller of 30 and 12.
    app().setCurrentTime(30);
    edit(8); // the timeline now ends at 12
    app().setCurrentTime(40);
    env.scheduler.advance(200ms);
    builder.builds[0].completion(compositionItem());
    ASSERT_EQ(preview.replaced.size(), 1u);
    EXPECT_EQ(preview.replaced[0].restoreTime, 12);
    edit(0);
    // Set after the edit but before the build starts. The expected 6 shows that the time is fixed
    // at the request; read later it would be 1.5.
    app().setCurrentTime(1.5);
    env.scheduler.advance(200ms);
    builder.builds[1].completion(compositionItem());
    EXPECT_EQ(preview.replaced[1].restoreTime, 6); // 40 then, and the timeline ends at 6
}

TEST_F(CommitTest, ThePreviewBuildsAtTheQualitysSizeAndUnderTheSoloSet) {
    Project project = editable();
    project.settings.width = 1280;
    project.settings.height = 720;
    project.timeline.videoTracks[1].isMuted = true;
    open(project);
    app().previewQuality = PreviewQuality::quarter;
    const Uuid soloed = timeline().audioTracks[0].id;
    app().soloedTrackIDs = UuidSet{soloed};
    // The edit brings on the build that picks up the quality and the solo set chosen above.
    edit(1);
    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    const Build& build = builder.builds[0];
    // A quarter of 1280 x 720 is 320 x 180. Size is what the quality changes; the frame rate stays
    // the project's.
    EXPECT_EQ(build.settings.width, 320);
    EXPECT_EQ(build.settings.height, 180);
    EXPECT_EQ(build.settings.frameRate, current().settings.frameRate);
    // Video 1 is muted in the build because another track is soloed; Video 2 was muted in the
    // project already.
    EXPECT_TRUE(build.timeline.videoTracks[0].isMuted);
    EXPECT_TRUE(build.timeline.videoTracks[1].isMuted);
    EXPECT_FALSE(build.timeline.audioTracks[0].isMuted);
    EXPECT_FALSE(timeline().videoTracks[0].isMuted); // the project is never soloed

    app().previewQuality = PreviewQuality::full;
    app().soloedTrackIDs = UuidSet{};
    edit(2);
    env.scheduler.advance(200ms);
    EXPECT_EQ(builder.builds[1].settings.width, 1280);
    // With no solo set the timeline goes to the builder unchanged, with Video 2 still muted by its
    // own setting.
    EXPECT_TRUE(builder.builds[1].timeline == timeline());
}

TEST(PreviewBuild, RenderSizesAreCutToEvenNumbersOfAtLeastTwo) {
    // Scaling by quality cuts down: 1350 / 4 = 337.5 becomes 336. At full quality nothing is
    // scaled, so the odd 1281 x 721 stays. 6 / 4 and 3 / 4 would fall below 2 and are raised to
    // it.
    struct Case {
        std::int64_t width, height;
        PreviewQuality quality;
        std::int64_t w, h;
        // clang-format off
    } cases[] = {
        {1920, 1080, PreviewQuality::half, 960, 540}, {1920, 1080, PreviewQuality::quarter, 480, 270},
        {1080, 1350, PreviewQuality::quarter, 270, 336}, {1281, 721, PreviewQuality::full, 1281, 721},
        {6, 3, PreviewQuality::quarter, 2, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        ProjectSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        // Settings other than the size must pass through the scaling unchanged.
        settings.canvasBackground = CanvasBackground::blue;
        const ProjectSettings scaled = previewRenderSize(settings, c.quality);
        EXPECT_EQ(scaled.width, c.w);
        EXPECT_EQ(scaled.height, c.h);
        EXPECT_EQ(scaled.canvasBackground, CanvasBackground::blue);
    }
    Timeline timeline = editable().timeline;
    timeline.audioTracks[0].isMuted = true;
    // Solo adds mutes to the other tracks and lifts none.
    const Timeline solo = soloView(timeline, {timeline.audioTracks[0].id});
    EXPECT_TRUE(solo.audioTracks[0].isMuted); // a muted soloed track stays muted
    EXPECT_TRUE(solo.videoTracks[0].isMuted && solo.videoTracks[1].isMuted);
    // An empty set means that nothing is soloed; taken literally it would mute every track.
    EXPECT_TRUE(soloView(timeline, {}) == timeline);
}

// The preview is drawn at the pixels it is shown at: a 4K canvas shown in a 1280-wide box is built
// at 1280x720, built again when the preview is resized or goes full screen (without an undo step,
// a stamp or a save), and never larger than the quality's size.
TEST_F(CommitTest, ThePreviewBuildsAtTheSizeItIsShownAndAgainWhenResized) {
    Project project = editable();
    project.settings.width = 3840;
    project.settings.height = 2160;
    open(project);
    // The box allows 1280 / 3840 = 0.333 across and 800 / 2160 = 0.370 down. The smaller factor
    // wins, giving 1280 x 720.
    preview.setDisplayPixelSize(QSize(1280, 800));
    edit(1);
    env.scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    EXPECT_EQ(builder.builds[0].settings.width, 1280);
    EXPECT_EQ(builder.builds[0].settings.height, 720);
    // Takes the preview out of its opening phase, so that the resizes below go through the 200 ms
    // wait.
    builder.builds[0].completion(compositionItem());
    const std::size_t steps = history().undoStack().size();
    const Project edited = current();
    // Lets the edit's save finish, so that a change mark or a save seen later can only come from a
    // resize.
    env.scheduler.advance(3s);
    ASSERT_FALSE(app().hasUnsavedChanges.get());

    // The order of the rows matters, as each is compared with the size built before it. 1300 /
    // 2160 x 3840 = 2311.1 gives 2312, and 2500 wide is still limited by the height to the same
    // size. The row that is not shown asks for the whole canvas, which the row before has just
    // built.
    struct Case {
        QSize shown;
        PreviewQuality quality;
        std::optional<QSize> built; // none: no new build
    } cases[] = {
        {QSize(2560, 1600), PreviewQuality::full, QSize(2560, 1440)}, // full screen
        {QSize(2560, 1300), PreviewQuality::full, QSize(2312, 1300)}, // limited by its height
        {QSize(2500, 1300), PreviewQuality::full, std::nullopt},      // the same size: nothing
        {QSize(1001, 999), PreviewQuality::full, QSize(1002, 564)},   // rounded up to even sides
        {QSize(7680, 4320), PreviewQuality::full, QSize(3840, 2160)}, // never above the canvas
        {QSize(), PreviewQuality::full, std::nullopt},                // not shown: the canvas
        {QSize(1280, 720), PreviewQuality::quarter, QSize(960, 540)}, // the quality is the bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.width());
        // Set before the resize, so that the new size is worked out under this row's quality.
        app().previewQuality = c.quality;
        const std::size_t before = builder.builds.size();
        preview.setDisplayPixelSize(c.shown);
        env.scheduler.advance(200ms);
        // The wait has passed by now, so an unchanged count means that no build was started, not
        // that one is still pending.
        if (!c.built) {
            EXPECT_EQ(builder.builds.size(), before);
            continue;
        }
        ASSERT_EQ(builder.builds.size(), before + 1);
        EXPECT_EQ(QSize(int(builder.builds.back().settings.width), int(builder.builds.back().settings.height)),
                  *c.built);
        EXPECT_TRUE(builder.builds.back().timeline == timeline());
    }
    // The resized build reaches the preview at the playhead as it is when the build lands.
    app().setCurrentTime(2.5);
    const std::size_t delivered = preview.replaced.size();
    // A resize does not fix the playhead at the request as an edit does: the time set after the
    // build had started is the one restored.
    builder.builds.back().completion(compositionItem());
    ASSERT_EQ(preview.replaced.size(), delivered + 1);
    EXPECT_EQ(preview.replaced.back().restoreTime, 2.5);
    EXPECT_EQ(history().undoStack().size(), steps);
    EXPECT_TRUE(current() == edited);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_FALSE(app().isSaving.get());

    // The light redraw keeps to the size shown too.
    app().previewQuality = PreviewQuality::full;
    // Asks for a resized build as well, but that one is still waiting when the redraw below is
    // checked.
    preview.setDisplayPixelSize(QSize(1920, 1080));
    preview.player_.item = compositionItem();
    engine().refreshVideoComposition();
    // Runs the deferred redraw without moving time, so the 200 ms of the resize do not run out.
    env.scheduler.runDue();
    ASSERT_EQ(builder.overlayRequests.size(), 1u);
    EXPECT_EQ(builder.overlayRequests[0].renderSize, QSize(1920, 1080));
}

TEST(PreviewBuild, TheRenderSizeIsTheQualitysNoLargerThanTheCanvasAsShown) {
    // The quality's size is an upper bound and the shown size can only lower it: half of 3840 is
    // 1920 and drops to 1280, while a quarter is 960 and stays. An empty size sets no bound, and a
    // box larger than the canvas does not enlarge it.
    struct Case {
        std::int64_t width, height;
        PreviewQuality quality;
        QSize shown;
        std::int64_t w, h;
        // clang-format off
    } cases[] = {
        {3840, 2160, PreviewQuality::full, QSize(1280, 800), 1280, 720},
        {3840, 2160, PreviewQuality::half, QSize(1280, 800), 1280, 720},
        {3840, 2160, PreviewQuality::quarter, QSize(1280, 800), 960, 540},
        {1920, 1080, PreviewQuality::full, QSize(), 1920, 1080},
        {1920, 1080, PreviewQuality::full, QSize(3000, 3000), 1920, 1080},
        {1080, 1920, PreviewQuality::full, QSize(1280, 720), 406, 720},     // 405 -> 406
        {1281, 721, PreviewQuality::full, QSize(1281, 721), 1281, 721},     // shown whole: as it is
        {6, 3, PreviewQuality::full, QSize(1, 1), 2, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        ProjectSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        // Fitting to the shown size rounds up to even sides, unlike the quality's scaling, which
        // cuts down: 720 / 1920 x 1080 = 405 becomes 406.
        const ProjectSettings scaled = previewRenderSize(settings, c.quality, c.shown);
        EXPECT_EQ(scaled.width, c.w) << c.width << "x" << c.height;
        EXPECT_EQ(scaled.height, c.h) << c.width << "x" << c.height;
    }
}

TEST_F(CommitTest, TheRebuildTrimsTrailingEmptyTracksAndStampsTheDate) {
    open(editable());
    // Moves the clock away from the opening time; otherwise the stamp could not be told from the
    // date the project already had.
    env.clock.advance(std::chrono::hours(1));
    // This was the only clip on Video 2, so the track becomes empty at the end of the list and is
    // removed with the rebuild.
    engine().deleteClip(timeline().videoTracks[1].clips[0].id);
    EXPECT_EQ(timeline().videoTracks.size(), 1u);
    EXPECT_EQ(current().modifiedAt, env.clock.now());
    engine().deleteClip(timeline().videoTracks[0].clips[0].id);
    ASSERT_EQ(timeline().videoTracks.size(), 1u); // the last video track stays
    EXPECT_TRUE(timeline().videoTracks[0].clips.empty());
    // One clearing for each of the two deletions, done with the request and not with the delayed
    // build.
    EXPECT_EQ(textCache.cleared, 2);
}

TEST_F(CommitTest, DuringARemoteUpdateTheRebuildNeitherStampsNorSaves) {
    const Project before = open(editable());
    Project trailing = current();
    // An empty last track is what an ordinary rebuild would trim, so its survival shows that the
    // trimming was skipped.
    trailing.timeline.addVideoTrack();
    // Assigned directly and not through commit, as a change from elsewhere would be: no undo step
    // and no change mark from the engine.
    app().currentProject = trailing;
    env.clock.advance(std::chrono::hours(1));
    app().isApplyingRemoteUpdate = true;
    engine().rebuildComposition();
    // Lowered before the wait ends, so the decision not to stamp or save must be made when the
    // rebuild is requested, not when it runs.
    app().isApplyingRemoteUpdate = false;
    EXPECT_EQ(timeline().videoTracks.size(), 2u);
    EXPECT_EQ(current().modifiedAt, before.modifiedAt);
    EXPECT_FALSE(app().isSaving.get());
    // The preview must still show the remote state, so the build itself is not skipped.
    env.scheduler.advance(200ms);
    EXPECT_EQ(builder.builds.size(), 1u);

    // The same project with the flag down: now the date is stamped and a save begins.
    engine().refreshPreview();
    EXPECT_EQ(current().modifiedAt, env.clock.now());
    EXPECT_TRUE(app().isSaving.get());
}

TEST_F(CommitTest, TheVideoRefreshRedrawsTheCurrentCompositionItemWithoutTheEditedOverlay) {
    Project project = editable();
    project.settings.width = 1080;
    project.settings.height = 1920;
    TextOverlay title(QStringLiteral("Title"), 0, 2), editing(QStringLiteral("Editing"), 1, 2),
        hidden(QStringLiteral("Hidden"), 0, 1);
    project.timeline.textTracks.push_back(textTrack("Text 1", {title, editing}));
    project.timeline.textTracks.push_back(textTrack("Text 2", {hidden}));
    project.timeline.textTracks[1].isHidden = true;
    open(project);
    app().previewQuality = PreviewQuality::half;
    // Selected and in editing together are what leave an overlay out of the redraw, so both are
    // set here.
    app().selectedTextOverlayIDs = UuidSet{editing.id};
    app().isEditingTextOverlay = true;
    const auto item = compositionItem();
    preview.player_.item = item;

    // The text cache is cleared within the call, while the redraw is put off to a later turn of
    // the scheduler.
    engine().refreshOverlays();
    EXPECT_EQ(textCache.cleared, 1);
    EXPECT_TRUE(builder.overlayRequests.empty()); // on a later turn
    env.scheduler.runDue();
    ASSERT_EQ(builder.overlayRequests.size(), 1u);
    const OverlayCompositionRequest& request = builder.overlayRequests[0];
    // Of three overlays one remains: the second is being edited and the third lies on a hidden
    // track.
    ASSERT_EQ(request.overlays.size(), 1u);
    EXPECT_EQ(request.overlays[0].id, title.id);
    // The whole canvas, although the quality is set to half: this redraw is not reduced by it
    // here.
    EXPECT_EQ(request.renderSize, QSize(1080, 1920));
    EXPECT_EQ(request.background, (ColorValue{0.14, 0.14, 0.14}));
    EXPECT_EQ(request.frameDuration, MediaTime(1, 30));
    EXPECT_TRUE(request.videoTracks == timeline().videoTracks);
    // The new video composition is set on the item already in the player, so playback does not
    // need a new item.
    EXPECT_EQ(item->videoComposition(), builder.videoComposition);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(builder.builds.empty());

    // A file item, or no player: nothing to redraw.
    preview.player_.item = std::make_shared<PlayerItem>(std::shared_ptr<const Asset>());
    engine().refreshVideoComposition();
    // Now the item cannot be reached at all, and the call must do nothing instead of following a
    // missing player.
    preview.holdsPlayer = false;
    engine().refreshVideoComposition();
    env.scheduler.runDue();
    EXPECT_EQ(builder.overlayRequests.size(), 1u);
}

TEST_F(CommitTest, TheAudioRefreshReplacesTheMixOfThePlayingItemAndSaves) {
    open(editable());
    const auto item = compositionItem();
    preview.player_.item = item;
    // Solo has to reach the mix as it reaches a build: Video 1 stays audible, and the other two
    // tracks are muted in the request.
    app().soloedTrackIDs = UuidSet{timeline().videoTracks[0].id};
    env.clock.advance(std::chrono::hours(2));
    app().isApplyingRemoteUpdate = true; // the date is stamped all the same
    engine().refreshAudioMix();
    app().isApplyingRemoteUpdate = false;
    // No scheduler step comes before this check: the mix is requested within the call, unlike the
    // video redraw.
    ASSERT_EQ(builder.mixRequests.size(), 1u);
    EXPECT_FALSE(builder.mixRequests[0].videoTracks[0].isMuted);
    EXPECT_TRUE(builder.mixRequests[0].videoTracks[1].isMuted);
    EXPECT_TRUE(builder.mixRequests[0].audioTracks[0].isMuted);
    EXPECT_EQ(builder.mixRequests[0].meter, preview.meter);
    // The mix is swapped on the same item, so a volume change is heard without rebuilding the
    // composition.
    EXPECT_EQ(item->audioMix(), builder.mix);
    EXPECT_EQ(current().modifiedAt, env.clock.now());
    EXPECT_TRUE(app().isSaving.get());
    EXPECT_TRUE(builder.builds.empty());
}

TEST_F(CommitTest, ALiveGestureIsOneStepAndHandsOverTheFinishedProject) {
    Project project = editable();
    project.isCloudEnabled = true;
    const Project before = open(project);
    env.sync.handedOver.clear();
    // Records the state before the gesture as its one undo step. It has to come first, because the
    // live steps change the project without recording anything.
    ASSERT_TRUE(engine().saveUndoState(QStringLiteral("Change Volume")));
    for (const double volume : {0.8, 0.6, 0.4}) {
        EXPECT_TRUE(engine().applyLive(
            [&](const Project& p) -> EditResult<Project> {
                Project edited = p;
                // The id comes from the project as opened; changing the volume does not alter it,
                // so it finds the clip in every round.
                TimelineViewModel::updateClipByID(before.timeline.audioTracks[0].clips[0].id, edited,
                                                  [&](Clip& clip) { clip.volume = volume; });
                return edited;
            },
            TimelineViewModel::Refresh::audioMix));
        env.scheduler.advance(50ms);
    }
    // The step marked the project changed as it began; the finished gesture hands over the result.
    ASSERT_EQ(env.sync.handedOver.size(), 1u);
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    // The hand-off made at the start carried the volume from before the gesture; without this call
    // the cloud would not get the final 0.4.
    engine().finishLiveEdit();
    ASSERT_EQ(env.sync.handedOver.size(), 2u);
    EXPECT_EQ(env.sync.handedOver[1].timeline.audioTracks[0].clips[0].volume, 0.4);
    // Every live step asked for its own mix, so the change is audible during the gesture and not
    // just at its end.
    EXPECT_EQ(builder.mixRequests.size(), 3u);
    // One undo goes from 0.4 straight back to the opened project, past 0.6 and 0.8.
    expectUndoRestores(QStringLiteral("Change Volume"), before);
}

} // namespace
