// Track operations, transitions and markers through the engine: the worked figures, the undo
// step by name after each, what each refreshes, the collaboration-lock check and its toasts.
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

class EngineTracks : public EngineTest {};

// mediaStart and mediaDuration are in seconds of the file, and speed divides them on the timeline.
// For example, clipWith(0, 6, 4, 2, 10) plays file seconds 6 to 10 in 2 s of timeline and has no
// spare material after its end.
Clip clipWith(double start, double mediaStart, double mediaDuration, double speed, double fileDuration) {
    Clip clip(media(MediaType::video, fileDuration), start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    clip.speed = speed;
    return clip;
}

} // namespace

TEST_F(EngineTracks, HeaderToggles) {
    const Track v1 = trackOf("V1", TrackType::video, clipsAt({{0, 2}}));
    const Track v2 = trackOf("V2", TrackType::video, clipsAt({{0, 2}}), true);
    const Track a1 = trackOf("A1", TrackType::audio, clipsAt({{0, 2}}, MediaType::audio));
    const Project before = open(projectWith({v1, v2}, {a1}));
    std::size_t built = builds();

    engine().toggleTrackMute(v2.id); // a locked track can still be hidden
    EXPECT_TRUE(timeline().videoTracks[1].isMuted);
    EXPECT_EQ(builds(), ++built);
    engine().toggleTrackMute(v2.id);
    EXPECT_FALSE(timeline().videoTracks[1].isMuted);
    EXPECT_EQ(builds(), ++built);

    // Muting the sound of a track only asks for a new audio mix. The composition is not rebuilt,
    // unlike when the track itself is muted.
    engine().toggleTrackAudioMute(a1.id);
    EXPECT_TRUE(timeline().audioTracks[0].isAudioMuted);
    EXPECT_EQ(builder.mixRequests.size(), 1u);
    EXPECT_EQ(builds(), built);

    env.clock.advance(std::chrono::minutes(1));
    engine().toggleTrackLock(v1.id);
    engine().setTrackColor(v1.id, TimelineColor::orange);
    engine().renameTrack(a1.id, QStringLiteral("Music"));
    engine().setTrackBlendMode(v1.id, BlendMode::multiply);
    engine().setTrackBlendMode(a1.id, BlendMode::screen); // audio tracks have none
    EXPECT_TRUE(timeline().videoTracks[0].isLocked);
    EXPECT_EQ(timeline().videoTracks[0].color, TimelineColor::orange);
    EXPECT_EQ(timeline().audioTracks[0].name, QStringLiteral("Music"));
    EXPECT_EQ(timeline().videoTracks[0].blendMode, BlendMode::multiply);
    EXPECT_EQ(timeline().audioTracks[0].blendMode, BlendMode::normal);
    // The one extra build belongs to the blend mode on V1. The attempt on the audio track is
    // ignored and adds neither a build nor a step.
    EXPECT_EQ(builds(), built + 1); // lock, colour and name only save

    // V1 has been locked since the toggle above, yet its color still reaches its clips: the
    // track's lock does not hold this operation.
    engine().assignTrackColorToClips(v1.id);
    EXPECT_EQ(timeline().videoTracks[0].clips[0].color, TimelineColor::orange);
    engine().assignTrackColorToClips(v2.id); // untagged: nothing
    engine().toggleTrackMute(makeUuid());

    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Toggle Track Mute", "Toggle Track Mute", "Toggle Track Audio Mute",
                                    "Toggle Track Lock", "Set Track Color", "Rename Track",
                                    "Set Track Blend Mode", "Assign Track Color to Clips"}));
    // Eight undos match the eight names above. The three calls without effect left no step, so
    // this leads exactly back to the opened project.
    for (int i = 0; i < 8; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);
}

TEST_F(EngineTracks, CollaborationLocksRefuseGuardedOperations) {
    ScriptedTrackLocks locks;
    const Track v1 = trackOf("V1", TrackType::video, clipsAt({{0, 2}}));
    open(projectWith({v1}));
    TimelineServices services;
    services.scheduler = &env.scheduler;
    services.clock = &env.clock;
    services.compositionBuilder = &builder;
    services.trackLocks = &locks;
    // This second view model works on the same app state as engine(), so its edits and steps show
    // up in the shared project and history. Only its services differ, as they include the scripted
    // locks. Being declared after them, it is destroyed first.
    TimelineViewModel guarded(services);
    guarded.setAppState(&app());

    locks.locked = {v1.id};
    locks.holder = QStringLiteral("Ana");
    guarded.toggleTrackMute(v1.id);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Track is being edited by Ana"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
    // Without a known holder the track is still locked, and the toast falls back to a general
    // wording.
    locks.holder.reset();
    guarded.setTrackBlendMode(v1.id, BlendMode::darken);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Track is being edited by another user"));
    EXPECT_TRUE(history().undoStack().empty());
    // Unguarded operations go ahead.
    guarded.renameTrack(v1.id, QStringLiteral("Mine"));
    // The lock is still in place here. renameTrack() does not ask for it, whereas
    // renameTextTrack() is refused under such a lock.
    EXPECT_EQ(timeline().videoTracks[0].name, QStringLiteral("Mine"));
    // Once the lock is gone, the toggle works.
    locks.locked.clear();
    guarded.toggleTrackMute(v1.id);
    EXPECT_TRUE(timeline().videoTracks[0].isMuted);
    // With no track given there is no lock to look up, so an open project is enough.
    EXPECT_TRUE(guarded.canEditTrack(std::nullopt));

    app().closeProject();
    // No lock is left, so this refusal comes from the closed project. canEditTrack() is more than
    // a query, as it also raises the toast.
    EXPECT_FALSE(guarded.canEditTrack(v1.id));
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
}

TEST_F(EngineTracks, DeleteReorderAndSolo) {
    std::vector<Clip> clips = clipsAt({{0, 2}, {2, 4}});
    const Track a = trackOf("A", TrackType::video, clips),
                b = trackOf("B", TrackType::video, clipsAt({{0, 1}}));
    const Track c = trackOf("C", TrackType::video, clipsAt({{0, 1}}));
    const Track sound = trackOf("S", TrackType::audio, clipsAt({{0, 1}}, MediaType::audio));
    const Project before = open(projectWith({a, b, c}, {sound}));
    const auto videoIDs = [&] {
        std::vector<Uuid> ids;
        for (const Track& t : timeline().videoTracks)
            ids.push_back(t.id);
        return ids;
    };

    // The index is the place in the finished list: A taken out of [A, B, C] and put at 2 gives [B,
    // C, A]. The undo check that follows leaves the step undone, so the next reorder starts from
    // [A, B, C] again.
    engine().reorderTrack(a.id, 2);
    EXPECT_EQ(videoIDs(), (std::vector<Uuid>{b.id, c.id, a.id}));
    expectUndoRestores(QStringLiteral("Reorder Track"), before);
    // An index below 0 is raised to 0, so C goes to the front.
    engine().reorderTrack(c.id, -5);
    EXPECT_EQ(videoIDs(), (std::vector<Uuid>{c.id, a.id, b.id}));
    app().undoLastEdit();
    engine().reorderTrack(b.id, 1); // its own place
    // The index counts within the track's own kind. The only audio track can go nowhere else, so
    // even an index of 3 records no step.
    engine().reorderTrack(sound.id, 3);
    EXPECT_TRUE(history().undoStack().empty());

    // Soloing records nothing and changes no project; the preview plays the soloed tracks only.
    engine().toggleSolo(a.id);
    engine().toggleSolo(b.id);
    engine().toggleSolo(b.id);
    EXPECT_EQ(app().soloedTrackIDs.get(), UuidSet{a.id});
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(timeline() == before.timeline);
    // The count is not needed here. The call is made so that the rebuild after soloing has reached
    // the builder before its last timeline is read.
    builds();
    // Soloing is expressed as muting the other tracks in the timeline handed to the builder. The
    // project's own mute flags stay as they were, as the comparison above shows.
    EXPECT_FALSE(builder.builds.back().timeline.videoTracks[0].isMuted);
    EXPECT_TRUE(builder.builds.back().timeline.videoTracks[1].isMuted);

    // Deleting the only soloed track lets every track play again, and deselects its clips.
    app().selectedClipIDs = UuidSet{clips[0].id, before.timeline.videoTracks[1].clips[0].id};
    const Project beforeDelete = current();
    EXPECT_TRUE(engine().deleteTrack(a.id));
    EXPECT_TRUE(app().soloedTrackIDs.get().empty());
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{before.timeline.videoTracks[1].clips[0].id});
    builds();
    for (const Track& t : builder.builds.back().timeline.videoTracks)
        EXPECT_FALSE(t.isMuted);
    // A refused delete returns false and records nothing, so "Delete Track" is still the newest
    // step when the undo check runs.
    EXPECT_FALSE(engine().deleteTrack(sound.id)); // the only audio track
    EXPECT_FALSE(engine().deleteTrack(makeUuid()));
    expectUndoRestores(QStringLiteral("Delete Track"), beforeDelete);
}

TEST_F(EngineTracks, AddTransition) {
    struct Case {
        const char* name;
        Clip a, b;
        double aMedia, bMediaStart, bStart, duration;
    };
    // Each side needs spare file material for half the transition, times its speed. For 0.5 s that
    // is 0.25 s at normal speed. At speed 2 it is 0.5 s, so B's start moves from 0.3 to 0.5, and
    // A, ending at its file's end, shrinks from 4 to 3.5 and lasts 1.75 s. The short B gets a
    // transition of 0.1 s and gives up 0.05 s.
    const Case cases[] = {
        {"handles suffice", clipWith(0, 0, 5, 1, 10), clipWith(5, 1, 5, 1, 10), 5, 1, 5, 0.5},
        {"B at its file start", clipWith(0, 0, 5, 1, 10), clipWith(5, 0, 5, 1, 10), 5, 0.25, 5, 0.5},
        {"A to its file end", clipWith(0, 5, 5, 1, 10), clipWith(5, 1, 5, 1, 10), 4.75, 1, 4.75, 0.5},
        {"A at speed 2 to its file end", clipWith(0, 6, 4, 2, 10), clipWith(2, 1, 5, 1, 10), 3.5, 1, 1.75,
         0.5},
        {"B at speed 2 near its file start", clipWith(0, 0, 5, 1, 10), clipWith(5, 0.3, 4, 2, 10), 5, 0.5, 5,
         0.5},
        {"short B", clipWith(0, 0, 5, 1, 10), clipWith(5, 0, 0.15, 1, 10), 5, 0.05, 5, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = open(projectWith({trackOf("V1", TrackType::video, {c.a, c.b})}));
        // Cleared after opening, so that only the reloads caused by the transition are counted.
        caches.thumbnailClips.clear();
        engine().addTransition(TransitionType::crossDissolve, c.b.id);
        const Clip& a = timeline().videoTracks[0].clips[0];
        const Clip& b = timeline().videoTracks[0].clips[1];
        EXPECT_NEAR(a.mediaDuration, c.aMedia, 1e-9);
        EXPECT_NEAR(b.mediaStart, c.bMediaStart, 1e-9);
        EXPECT_NEAR(b.timelineStart, c.bStart, 1e-9);
        ASSERT_TRUE(b.inTransition);
        EXPECT_NEAR(b.inTransition->duration, c.duration, 1e-9);
        // Clips trimmed for a handle reload their caches.
        const std::size_t reloads = (a.mediaDuration != c.a.mediaDuration) + (b.mediaStart != c.b.mediaStart);
        // The sum is 0, 1 or 2. A clip that merely moves on the timeline does not count: when A is
        // trimmed to 4.75, B follows it with its media unchanged, and one reload is expected.
        EXPECT_EQ(caches.thumbnailClips.size(), reloads);
        expectUndoRestores(QStringLiteral("Add Transition"), before);
    }
}

// Closing the gap moves B onto A's end and the clips after B close up behind it; a clip B now
// covers gives way instead of staying under it.
TEST_F(EngineTracks, TransitionResolvesWhatTheMovedClipCovers) {
    const Clip a = clipWith(0, 0, 5, 1, 10), b = clipWith(8, 1, 5, 1, 10), c = clipWith(13, 0, 4, 1, 10);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b, c})}));
    // Both clips have enough spare material, so nothing is trimmed. B moves 3 s earlier, from 8 to
    // 5, and C follows by the same amount, from 13 to 10.
    engine().addTransition(TransitionType::wipeLeft, b.id);
    expectSpans(timeline().videoTracks[0].clips, {{0, 5}, {5, 10}, {10, 14}});
    expectUndoRestores(QStringLiteral("Add Transition"), before);

    // Trimmed for both handles, B ends half a second earlier and C follows it.
    const Clip p = clipWith(0, 0, 10, 1, 10), q = clipWith(10, 0, 6, 1, 10), r = clipWith(16, 0, 4, 1, 10);
    open(projectWith({trackOf("V1", TrackType::video, {p, q, r})}));
    engine().addTransition(TransitionType::crossDissolve, q.id);
    // The first clip used its whole file and loses 0.25 s at the end. The second starts at its
    // file's beginning and loses 0.25 s at the head, leaving 5.75 s, so it spans 9.75 to 15.5.
    expectSpans(timeline().videoTracks[0].clips, {{0, 9.75}, {9.75, 15.5}, {15.5, 19.5}});

    const Clip x = clipWith(0, 0, 5, 1, 10), y = clipWith(3, 1, 5, 1, 10), z = clipWith(8, 0, 4, 1, 10);
    open(projectWith({trackOf("V1", TrackType::video, {x, y, z})}));
    engine().addTransition(TransitionType::wipeLeft, y.id);
    // Y moved from [3, 8) to [5, 10) and now covers Z's first 2 s: Z gives way at its head.
    expectSpans(timeline().videoTracks[0].clips, {{0, 5}, {5, 10}, {10, 12}});
    // The head is cut from the media as well, so what remains of Z still shows the same pictures
    // at the same times and ends at 12 as before.
    EXPECT_NEAR(timeline().videoTracks[0].clips[2].mediaStart, 2, 1e-9);
}

TEST_F(EngineTracks, RemoveAndResizeTransitions) {
    Clip b = clipWith(5, 1, 5, 1, 10);
    b.inTransition = Transition(TransitionType::crossDissolve, 0.5);
    const Clip a = clipWith(0, 0, 5, 1, 10);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b})}));
    std::size_t built = builds();

    // Both setters limit the length, 5 down to 3 here and 0.05 up to 0.1 below, and neither
    // records an undo step. They differ in the preview: updateTransitionDuration() rebuilds it,
    // setTransitionDuration() does not.
    engine().updateTransitionDuration(b.id, 5);
    EXPECT_EQ(timeline().videoTracks[0].clips[1].inTransition->duration, 3);
    EXPECT_EQ(builds(), ++built);
    engine().setTransitionDuration(b.id, 0.05);
    EXPECT_EQ(timeline().videoTracks[0].clips[1].inTransition->duration, 0.1);
    EXPECT_EQ(builds(), built);
    EXPECT_TRUE(history().undoStack().empty());

    // Taken after the resizing, because undoing the removal brings the transition back at 0.1 s
    // and not at its original 0.5 s.
    const Project beforeRemoval = current();
    engine().removeTransition(b.id);
    EXPECT_FALSE(timeline().videoTracks[0].clips[1].inTransition);
    // Neither clip has a transition now, so these two calls must not add steps on top of the one
    // the undo check looks for.
    engine().removeTransition(b.id); // none left
    engine().removeTransition(a.id);
    expectUndoRestores(QStringLiteral("Remove Transition"), beforeRemoval);
    EXPECT_TRUE(engine().canAddTransition(a.id));

    app().closeProject();
    engine().addTransition(TransitionType::crossDissolve, b.id);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    EXPECT_FALSE(engine().canAddTransition(a.id));
    (void)before;
}

TEST_F(EngineTracks, Markers) {
    const Project before = open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 20}}))}));
    app().playheadClock.time = 12.5;
    app().selectedClipIDs = UuidSet{before.timeline.videoTracks[0].clips[0].id};
    // Without arguments the marker takes the playhead's time and a default name. It becomes the
    // selected marker, and the clip selection is dropped.
    engine().addMarker();
    ASSERT_EQ(timeline().markers.size(), 1u);
    const Marker added = timeline().markers[0];
    EXPECT_EQ(added.name, QStringLiteral("Marker"));
    EXPECT_EQ(added.timelineStart, 12.5);
    EXPECT_EQ(added.color, MarkerColor::red);
    EXPECT_EQ(app().selectedMarkerID.get(), added.id);
    EXPECT_TRUE(app().selectedClipIDs.get().empty());
    expectUndoRestores(QStringLiteral("Add Marker"), before);

    engine().addMarker(QStringLiteral("five"), 5);
    engine().addMarker(QStringLiteral("two"), 2);
    engine().addMarker(QStringLiteral("nine"), 9);
    // Markers are kept in the order they were added, not by time: the first one was undone above,
    // so "two" is second in the list after "five".
    const Uuid two = timeline().markers[1].id;
    app().playheadClock.time = 2.0;
    std::vector<double> visited;
    for (int i = 0; i < 3; ++i) {
        // Jumping goes by time and not by list order. From 2 the next markers are 5 and 9, and
        // past the last one it wraps round to the earliest, 2. The marker reached also becomes the
        // selected one.
        engine().jumpToNextMarker();
        visited.push_back(app().currentTime());
    }
    EXPECT_EQ(visited, (std::vector<double>{5, 9, 2}));
    EXPECT_EQ(app().selectedMarkerID.get(), two);
    EXPECT_EQ(history().undoStack().size(), 3u); // jumps record nothing

    // Editing records nothing itself; a missing marker changes nothing.
    const std::size_t built = builds();
    engine().updateMarker(two, [](Marker& m) { m.name = QStringLiteral("Verse"); });
    EXPECT_EQ(timeline().markers[1].name, QStringLiteral("Verse"));
    EXPECT_EQ(builds(), built + 1);
    engine().updateMarker(makeUuid(), [](Marker& m) { m.name = QStringLiteral("x"); });
    EXPECT_EQ(builds(), built + 1);
    EXPECT_EQ(history().undoStack().size(), 3u);

    // Deleting the selected marker clears the marker selection.
    const Project beforeDeletion = current();
    engine().deleteMarker(two);
    EXPECT_FALSE(app().selectedMarkerID.get());
    EXPECT_EQ(timeline().markers.size(), 2u);
    // The marker is already gone, so the second delete adds no step and the undo check still finds
    // the first.
    engine().deleteMarker(two);
    // The stack holds four steps at this point, three adds and the delete. The check undoes the
    // last, which leaves the three counted below.
    expectUndoRestores(QStringLiteral("Delete Marker"), beforeDeletion, 4);
    engine().deleteMarker(makeUuid());
    EXPECT_EQ(history().undoStack().size(), 3u);

    // A marker before 0 is jumped to at 0.
    engine().addMarker(QStringLiteral("early"), -4);
    // The newest marker is the last in the list even though its time is the earliest, so back()
    // finds it.
    engine().jumpToMarker(timeline().markers.back().id);
    EXPECT_EQ(app().currentTime(), 0);
}
