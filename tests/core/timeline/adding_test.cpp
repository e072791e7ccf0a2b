// Adding clips: the operations over values and the engine's four entry points.
#include "TimelineTestSupport.h"

#include "timeline/ClipAdding.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Video 1, Audio 1 and Text 1, all empty.
Project defaultProject() {
    return makeProject(QStringLiteral("Adding"));
}

TEST(ClipAdding, TheNewClipPlaysTheWholeMediaFromZero) {
    const MediaReference file = media(MediaType::video, 7.5, 640, 360);
    const Uuid id = makeUuid();
    // A negative start is raised to zero instead of being refused: -3 gives 0 here, while the 4.25
    // of the last check passes through unchanged.
    const Clip clip = makeClip(file, -3, id);
    EXPECT_EQ(clip.id, id);
    EXPECT_TRUE(clip.mediaReference == file);
    EXPECT_EQ(clip.timelineStart, 0);
    EXPECT_EQ(clip.mediaStart, 0);
    EXPECT_EQ(clip.mediaDuration, 7.5);
    EXPECT_EQ(clip.speed, 1);
    EXPECT_EQ(clip.volume, 1);
    EXPECT_TRUE(clip.effects.empty() && clip.volumeKeyframes.empty() && clip.speedKeyframes.empty());
    EXPECT_FALSE(clip.inTransition || clip.groupID || clip.label || clip.color || clip.audioDetached);
    EXPECT_EQ(makeClip(file, 4.25, id).timelineStart, 4.25);
}

// The 5 s clip covers [3, 8) of a track that holds [0, 10) and [12, 20). The older clip is cut
// back to [0, 3), what it had from 8 to 10 does not survive as a piece of its own, and the clip at
// 12 is untouched. The new clip is stored last although it plays second, so the order of a track's
// clips does not tell their times.
TEST(ClipAdding, AddingToATrackAppendsAndResolvesOverlapsAroundTheNewClip) {
    Project project = projectWith({trackOf("Video 1", TrackType::video, clipsAt({{0, 10}, {12, 20}}))});
    const Uuid id = makeUuid();
    auto added =
        addClipToTrack(project, media(MediaType::video, 5), project.timeline.videoTracks[0].id, 3, id);
    ASSERT_TRUE(added);
    const auto& clips = added->timeline.videoTracks[0].clips;
    expectSpans(clips, {{0, 3}, {12, 20}, {3, 8}});
    EXPECT_EQ(clips.back().id, id);

    // The media's kind is not checked: callers choose the track.
    project.timeline.audioTracks.push_back(trackOf("Audio 1", TrackType::audio, {}));
    added = addClipToTrack(project, media(MediaType::video), project.timeline.audioTracks[0].id, 0, id);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->timeline.audioTracks[0].clips.size(), 1u);
}

// A refusal comes back as a reason in place of a project. Negative times are clamped, but NaN and
// infinity have no sensible start to clamp to and are refused; both are tried on the unlocked
// track, so that neither a lock nor an unknown id can be the cause.
TEST(ClipAdding, RefusalsLeaveNothingToCommit) {
    Project project = projectWith(
        {trackOf("Video 1", TrackType::video, {}), trackOf("Video 2", TrackType::video, {}, true)});
    const MediaReference file = media();
    struct Case {
        const char* name;
        Uuid track;
        double time;
        EditRefusal reason;
        // clang-format off
    } cases[] = {
        {"unknown track", makeUuid(), 0, EditRefusal::trackNotFound},
        {"locked track", project.timeline.videoTracks[1].id, 0, EditRefusal::trackLocked},
        {"NaN time", project.timeline.videoTracks[0].id, std::nan(""), EditRefusal::invalidTime},
        {"infinite time", project.timeline.videoTracks[0].id, INFINITY, EditRefusal::invalidTime},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto added = addClipToTrack(project, file, c.track, c.time, makeUuid());
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), c.reason);
    }
    EXPECT_EQ(addClipToNewTrack(project, file, std::nan(""), makeUuid()).error(), EditRefusal::invalidTime);
}

// An added video gives the canvas its size when the ratio is original, both its sides are known
// and non-zero, and the track holds no video clip yet. That last rule goes by the kind of media,
// not of track: images and audio on Video 1 do not block it. An added image leaves the canvas
// alone even at 3840x2160.
TEST(ClipAdding, TheFirstVideoSetsTheCanvasOnlyUnderTheOriginalRatio) {
    const MediaReference video = media(MediaType::video, 5, 3840, 2160);
    struct Case {
        const char* name;
        CanvasRatio ratio;
        MediaReference added;
        std::vector<Clip> existing; // on Video 1
        bool adopts;
        // clang-format off
    } cases[] = {
        {"first video", CanvasRatio::original, video, {}, true},
        {"another ratio", CanvasRatio::r16_9, video, {}, false},
        {"an image", CanvasRatio::original, media(MediaType::image, 5, 3840, 2160), {}, false},
        {"no size", CanvasRatio::original, media(MediaType::video, 5), {}, false},
        {"zero width", CanvasRatio::original, media(MediaType::video, 5, 0, 2160), {}, false},
        {"image and audio on the video track do not count", CanvasRatio::original, video,
         {clipSpan(10, 12, 1, MediaType::image), clipSpan(12, 14, 1, MediaType::audio)}, true},
        {"a video already there", CanvasRatio::original, video, {clipSpan(10, 12)}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The existing clips start at 10 and the added one covers [0, 5), so overlap handling
        // cannot remove them and change the outcome.
        Project project = projectWith({trackOf("Video 1", TrackType::video, c.existing)});
        project.settings.canvasRatio = c.ratio;
        const auto added =
            addClipToTrack(project, c.added, project.timeline.videoTracks[0].id, 0, makeUuid());
        ASSERT_TRUE(added);
        // Without adoption the size stays at the 1920x1080 the project began with. The ratio stays
        // as it was in both cases: taking a video's size does not turn original into a fixed
        // ratio.
        EXPECT_EQ(added->settings.width, c.adopts ? 3840 : 1920);
        EXPECT_EQ(added->settings.height, c.adopts ? 2160 : 1080);
        EXPECT_EQ(added->settings.canvasRatio, c.ratio);
    }
}

// The start is the later of the track's end and the playhead: Video 1 ends at 10, so a playhead at
// 2 gives 10 and one at 15 gives 15. The gap from 4 to 6 is not filled. On an empty track the
// playhead alone decides.
TEST(ClipAdding, AddToTimelineGoesAfterTheFirstUnlockedTracksEndOrAtThePlayhead) {
    Project project = projectWith({trackOf("Video 1", TrackType::video, clipsAt({{0, 4}, {6, 10}})),
                                   trackOf("Video 2", TrackType::video, {})},
                                  {trackOf("Audio 1", TrackType::audio, {})});
    const Uuid v1 = project.timeline.videoTracks[0].id, v2 = project.timeline.videoTracks[1].id;
    struct Case {
        const char* name;
        bool lockFirst;
        MediaType type;
        double playhead;
        std::optional<ClipPlacement> expected;
        // clang-format off
    } cases[] = {
        {"playhead before the end", false, MediaType::video, 2, ClipPlacement{v1, 10}},
        {"playhead after the end", false, MediaType::video, 15, ClipPlacement{v1, 15}},
        {"image media goes to video", false, MediaType::image, 0, ClipPlacement{v1, 10}},
        {"first track locked: empty second track", true, MediaType::video, 3, ClipPlacement{v2, 3}},
        {"audio", false, MediaType::audio, 1.5, ClipPlacement{project.timeline.audioTracks[0].id, 1.5}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = project;
        p.timeline.videoTracks[0].isLocked = c.lockFirst;
        EXPECT_EQ(placementAfterTrackEnd(p.timeline, media(c.type), c.playhead), c.expected);
    }
    // With the one audio track locked there is no placement; the unlocked video tracks are no
    // substitute.
    project.timeline.audioTracks[0].isLocked = true;
    EXPECT_EQ(placementAfterTrackEnd(project.timeline, media(MediaType::audio), 0), std::nullopt);
}

// --- the engine

TEST_F(EngineTest, AddingToATrackIsOneUndoableStepWithTheCanvasChange) {
    const Project& opened = open(defaultProject());
    const Project before = opened;
    // An id that belongs to no clip: the check below shows that adding neither selects the new
    // clip nor tidies the selection.
    const UuidSet selection{makeUuid()};
    app().selectedClipIDs = selection;
    const MediaReference video = media(MediaType::video, 5, 1280, 720);
    engine().addClip(video, timeline().videoTracks[0].id, -3);

    const auto& clips = timeline().videoTracks[0].clips;
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].timelineStart, 0);
    EXPECT_EQ(current().settings.width, 1280);
    EXPECT_EQ(current().settings.height, 720);
    EXPECT_EQ(app().selectedClipIDs.get(), selection);
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(caches.thumbnailClips, std::vector<Uuid>{clips[0].id});
    EXPECT_EQ(caches.waveformClips, std::vector<Uuid>{clips[0].id});
    EXPECT_EQ(engine().thumbnailCache->count(clips[0].id), 1u);
    expectUndoRestores(QStringLiteral("Add Clip"), before);
    // The canvas went back together with the clip. Were its size recorded apart from the clip, one
    // undo could leave 1280 behind.
    EXPECT_EQ(current().settings.width, 1920);
}

TEST_F(EngineTest, CachesAreRequestedByMediaKind) {
    open(defaultProject());
    struct Case {
        MediaType type;
        bool thumbnails, waveform;
    } cases[] = {
        {MediaType::video, true, true}, {MediaType::audio, false, true}, {MediaType::image, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The recorders add up over calls, so they are emptied to count this add alone.
        caches.thumbnailClips.clear();
        caches.waveformClips.clear();
        engine().addClipAtPlayhead(media(c.type));
        EXPECT_EQ(caches.thumbnailClips.size(), c.thumbnails ? 1u : 0u);
        EXPECT_EQ(caches.waveformClips.size(), c.waveform ? 1u : 0u);
    }
}

// A strip still waiting for its turn when its clip is deleted is not made.
TEST_F(EngineTest, AClipsFilmstripIsWantedWhileTheClipIsInTheProject) {
    open(defaultProject());
    engine().addClipAtPlayhead(media(MediaType::video));
    const Uuid id = timeline().videoTracks.back().clips.at(0).id;
    ASSERT_TRUE(caches.thumbnailWanted.count(id));
    // Copied out before the delete so that the same function can be asked twice. It answers from
    // the project as it is at each call: true while the clip is there, false once it is deleted.
    const auto wanted = caches.thumbnailWanted[id];
    EXPECT_TRUE(wanted());
    engine().deleteClip(id);
    EXPECT_FALSE(wanted());
}

TEST_F(EngineTest, DenserFilmstripsAreAskedForOnceAndStayWithinTheirBudget) {
    // Clips of 60 s (30 frames as usual) drawn with more tiles: a strip of the usual count doubled
    // until it covers them is asked for once on the next turn; 256 frames each, the fourth such
    // strip passes the budget and the oldest goes back to its usual count.
    open(defaultProject());
    // Each add makes its own track at the end, so the ids gathered below run from the oldest clip
    // to the newest.
    for (int i = 0; i < 4; ++i)
        engine().addClipAtPlayhead(media(MediaType::video, 60));
    std::vector<Uuid> ids;
    for (const Track& track : timeline().videoTracks)
        for (const Clip& clip : track.clips)
            ids.push_back(clip.id);
    ASSERT_EQ(ids.size(), 4u);
    const auto held = [&](const Uuid& id) { return engine().thumbnailCache->at(id).size(); };

    // 50 tiles need more than the usual 30 frames, and one doubling gives 60. The 55 asked for
    // next fits in that, so the turn makes one request, not two.
    engine().wantFilmstripFrames(ids[0], 50);
    engine().wantFilmstripFrames(ids[0], 55); // within what is asked: nothing more
    // Asking only notes the wish. The strip is made when the scheduler runs, which lets several
    // asks within a turn merge.
    EXPECT_TRUE(caches.filmstripCounts.empty());
    env.scheduler.runDue();
    ASSERT_EQ(caches.filmstripCounts.size(), 1u);
    EXPECT_EQ(caches.filmstripCounts[0].second, 60);
    EXPECT_EQ(held(ids[0]), 60u);
    engine().wantFilmstripFrames(ids[0], 40); // held already
    env.scheduler.runDue();
    EXPECT_EQ(caches.filmstripCounts.size(), 1u);

    for (const Uuid& id : ids) {
        // Far more than a strip may hold, so the count stops at maxFilmstripFrames instead of
        // doubling on through 480 and 960. Running the scheduler for each clip makes the strips
        // arrive one by one, which settles which is the oldest.
        engine().wantFilmstripFrames(id, 1000);
        env.scheduler.runDue();
    }
    std::size_t bytes = 0;
    for (const Uuid& id : ids)
        for (const QImage& frame : engine().thumbnailCache->at(id))
            bytes += std::size_t(frame.sizeInBytes());
    // The allowance on top of the budget is room for four usual strips: 4 clips of 30 frames at
    // 160 * 90 * 4 bytes, 6,912,000 bytes in all.
    EXPECT_LE(bytes, TimelineViewModel::filmstripByteBudget + 4 * 30 * 160 * 90 * 4);
    EXPECT_EQ(held(ids[0]), 30u); // the oldest, back to one frame every 2 s
    EXPECT_EQ(held(ids[3]), std::size_t(TimelineViewModel::maxFilmstripFrames));

    // A clip deleted before its turn gets no strip.
    engine().wantFilmstripFrames(ids[0], 100);
    engine().deleteClip(ids[0]);
    env.scheduler.runDue();
    // Either outcome passes: no entry, or no more than the usual 30 frames. count comes first
    // because held reads with at(), which needs the entry to exist.
    EXPECT_FALSE(engine().thumbnailCache->count(ids[0]) && held(ids[0]) > 30u);
}

TEST_F(EngineTest, StripsPastTheirBudgetAreLetGoFarthestFromTheViewFirstAndAskedForAgainWhenDrawn) {
    // Eight 10 s clips end to end, each strip one picture of 16 MB of its own, and a window on
    // the first 10 s: past 64 MB, the strips of the clips farthest from it go a moment after
    // they arrive; the window and its width on each side keep theirs.
    Project project = defaultProject();
    for (int i = 0; i < 8; ++i)
        project.timeline.videoTracks.front().clips.push_back(clipSpan(10.0 * i, 10.0 * (i + 1)));
    open(project);
    caches.thumbnailSize = QSize(2048, 2048);
    app().zoomLevel = 1.0;
    engine().visibleScrollOffset = 0;
    engine().visibleWidth = TimelineViewModel::xPosition(10, 1.0);
    engine().loadAllThumbnails();
    std::vector<Uuid> ids;
    for (const Clip& clip : timeline().videoTracks.front().clips)
        ids.push_back(clip.id);
    ASSERT_EQ(ids.size(), 8u);
    // The bound is applied only after the full delay. Halfway through it all eight strips are
    // still held, 128 MB in total.
    env.scheduler.advance(TimelineViewModel::stripBoundDelay / 2);
    EXPECT_EQ(engine().thumbnailCache->size(), 8u) << "not yet";
    env.scheduler.advance(TimelineViewModel::stripBoundDelay / 2);
    const auto kept = [&] {
        std::vector<bool> held;
        for (const Uuid& id : ids)
            held.push_back(engine().thumbnailCache->count(id) > 0);
        return held;
    };
    // The window covers [0, 10) and its width on the right reaches 20, so the first two strips are
    // protected. The next two are the nearest of the rest and fill the budget: four strips of 16
    // MB make 64 MB.
    EXPECT_EQ(kept(), (std::vector<bool>{true, true, true, true, false, false, false, false}));

    // Scrolled to the end, the last clip is drawn and its strip asked for again; the strip
    // farthest from there goes to make room.
    engine().visibleScrollOffset = TimelineViewModel::xPosition(70, 1.0);
    engine().wantFilmstripFrames(ids[7], 5);
    env.scheduler.advance(TimelineViewModel::stripBoundDelay);
    // The strip asked for again makes five, 80 MB, so one must go, and seen from a window at 70
    // the first clip is the farthest. The fifth to seventh clips stay without strips because
    // nothing asked for them.
    EXPECT_EQ(kept(), (std::vector<bool>{false, true, true, true, false, false, false, true}));

    // Strips that share their pictures (clips of one file) count them once: six clips holding
    // the second clip's picture, and the third's, fourth's and a new one of the first clip's own,
    // make four pictures, within the budget.
    const QImage shared = engine().thumbnailCache->at(ids[1]).front();
    engine().thumbnailCache.modify([&](auto& strips) {
        for (int i : {4, 5, 6, 7})
            strips[ids[std::size_t(i)]] = {shared};
    });
    engine().loadThumbnails(currentClip(ids[0]));
    env.scheduler.advance(TimelineViewModel::stripBoundDelay);
    // Counted strip by strip the eight would come to 128 MB and some would go. Counted by distinct
    // picture they come to 64 MB, which is still allowed.
    EXPECT_EQ(engine().thumbnailCache->size(), 8u);
}

// The empty Audio 1 is not reused: a new track is named by the count that includes it, so the two
// audio adds give Audio 2 and Audio 3.
TEST_F(EngineTest, AddClipAtPlayheadAlwaysMakesANewTrackAndLeavesTheCanvas) {
    const Project before = open(defaultProject());
    app().setCurrentTime(2.5);
    engine().addClipAtPlayhead(media(MediaType::audio, 3));
    engine().addClipAtPlayhead(media(MediaType::audio, 3));
    engine().addClipAtPlayhead(media(MediaType::video, 3, 640, 480));
    std::vector<QString> names;
    for (const Track& t : timeline().audioTracks)
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<QString>{"Audio 1", "Audio 2", "Audio 3"}));
    ASSERT_EQ(timeline().videoTracks.size(), 2u);
    EXPECT_EQ(timeline().videoTracks[1].name, "Video 2");
    expectSpans(timeline().videoTracks[1].clips, {{2.5, 5.5}});
    // The same default project takes a video's size through addClip, so the width stays at 1920
    // because of this entry point, not because of the ratio.
    EXPECT_EQ(current().settings.width, 1920);
    ASSERT_EQ(history().undoStack().size(), 3u);
    EXPECT_EQ(history().undoStack()[0].actionName, "Add Clip");
    // An undo entry holds the project from before its action and the oldest entry comes first, so
    // entry 0 equals the project as opened.
    EXPECT_TRUE(*history().undoStack()[0].project == before);
}

TEST_F(EngineTest, WithoutAProjectTheMediaBrowserPathsShowAToastAndTheDropsStaySilent) {
    engine().addMediaToTimeline(media());
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
    // Cleared so that the next check cannot pass on the message left by the first call.
    app().toastMessage = std::nullopt;
    engine().addClipAtPlayhead(media());
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    app().toastMessage = std::nullopt;
    engine().addClip(media(), makeUuid(), 0);
    // This form takes a time and a vertical drop position, where the one above takes a track id
    // and a time.
    engine().addClip(media(), 0, 0);
    EXPECT_FALSE(app().toastMessage.get());
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(builder.builds.empty());
}

TEST_F(EngineTest, DropsPickTheLaneUnderTheDropOrMakeATrack) {
    Project project = defaultProject();
    project.timeline.addVideoTrack();
    project.timeline.videoTracks[1].isLocked = true;
    open(project);
    const Project before = current();
    // one text track: video lanes at [60, 120) and [120, 180) of the drop space
    engine().addClip(media(), 4, 130); // the locked lane: nothing, no step
    expectNoStep(before);

    // 70 lies in [60, 120), the lane of Video 1, and the default media lasts 10 s, so a drop at 4
    // spans [4, 14).
    engine().addClip(media(), 4, 70);
    expectSpans(timeline().videoTracks[0].clips, {{4, 14}});
    // The rebuild dropped the empty locked "Video 2" from the end, so the new-track zone now lies
    // below "Video 1" and the new track is named after one video track.
    ASSERT_EQ(timeline().videoTracks.size(), 1u);
    engine().addClip(media(), 1, 120 + 90);
    ASSERT_EQ(timeline().videoTracks.size(), 2u);
    EXPECT_EQ(timeline().videoTracks[1].name, "Video 2");
    expectSpans(timeline().videoTracks[1].clips, {{1, 11}});
    // Two steps for three drops: the one on the locked lane left none.
    EXPECT_EQ(history().undoStack().size(), 2u);
}

// The last call names no track. With the one video track locked it finds no placement, and it
// gives up rather than make a new track as addClipAtPlayhead would.
TEST_F(EngineTest, AddingToALockedOrUnknownTrackRecordsNothing) {
    Project project = defaultProject();
    project.timeline.videoTracks[0].isLocked = true;
    const Project before = open(project);
    engine().addClip(media(), before.timeline.videoTracks[0].id, 0);
    engine().addClip(media(), makeUuid(), 0);
    engine().addMediaToTimeline(media());
    expectNoStep(before);
    EXPECT_TRUE(builder.builds.empty());
    EXPECT_TRUE(caches.thumbnailClips.empty());
}

TEST_F(EngineTest, AddToTimelinePlacesAfterTheTrackEnd) {
    Project project = defaultProject();
    project.timeline.videoTracks[0].clips = clipsAt({{0, 10}});
    open(project);
    app().setCurrentTime(2);
    // The playhead at 2 lies inside [0, 10), so the clip goes to the track's end and spans [10,
    // 13) instead of cutting into the clip that is there.
    engine().addMediaToTimeline(media(MediaType::video, 3));
    expectSpans(timeline().videoTracks[0].clips, {{0, 10}, {10, 13}});
    EXPECT_EQ(history().undoStack().back().actionName, "Add Clip");
}

} // namespace
