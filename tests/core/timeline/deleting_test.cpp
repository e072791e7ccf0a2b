// Deleting one clip: transitions at the cut, the main-track gap, the selection and the cache.
#include "TimelineTestSupport.h"

#include "timeline/ClipDeleting.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// A (0-5, fading in) then B (5-8, leading in from A) on the track at `index`, after `index` other tracks.
Project abProject(std::size_t index, bool lockTrack = false) {
    std::vector<Track> video;
    // The loop runs to `index` inclusive, so there are `index` + 1 tracks and `video[index]` below
    // exists. An index of 1 makes "Video 1" and "Video 2" and puts the clips on the second.
    for (std::size_t i = 0; i <= index; ++i)
        video.push_back(trackOf(QStringLiteral("Video %1").arg(i + 1), TrackType::video, {}));
    // Because of this order, clips[0] is B and clips[1] is A. The tests pick their targets by
    // these positions, so swapping the spans here would make them delete the other clip.
    std::vector<Clip> clips = clipsAt({{5, 8}, {0, 5}}); // stored out of time order
    clips[0].inTransition = Transition(TransitionType::crossDissolve, 1);
    clips[1].inTransition = Transition(TransitionType::fadeFromBlack, 1); // A's own, from nothing
    video[index].clips = clips;
    video[index].isLocked = lockTrack;
    return projectWith(video, {trackOf("Audio 1", TrackType::audio, {})});
}

TEST(ClipDeleting, TheFollowingClipLosesItsTransitionAndTheMainTrackGapClosesWithTheMagnet) {
    struct Case {
        const char* name;
        std::size_t track;
        bool lockTrack, magnet;
        bool deleteA; // else B
        // What is left on the track afterwards. {0, 3} is B closed up to the start: it keeps its
        // length of 3 and moves back by the 5 that A took.
        Spans remaining;
        bool remainingKeepsTransition;
        // clang-format off
    } cases[] = {
        {"second track", 1, false, false, true, {{5, 8}}, false},
        {"main track, magnet on", 0, false, true, true, {{0, 3}}, false},
        {"main track, magnet off", 0, false, false, true, {{5, 8}}, false},
        {"last clip in time order changes no transition", 1, false, false, false, {{0, 5}}, true},
        {"locked main track: deleted, no gap closed", 0, true, true, true, {{5, 8}}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = abProject(c.track, c.lockTrack);
        const auto& clips = project.timeline.videoTracks[c.track].clips;
        // A sits at position 1 and B at 0, the reverse of their time order.
        const Uuid target = c.deleteA ? clips[1].id : clips[0].id;
        const auto deleted = deleteClip(project, target, c.magnet);
        ASSERT_TRUE(deleted);
        const auto& left = deleted->timeline.videoTracks[c.track].clips;
        expectSpans(left, c.remaining);
        EXPECT_EQ(left[0].inTransition.has_value(), c.remainingKeepsTransition);
    }
}

TEST(ClipDeleting, OnlyTheTransitionRightAfterTheCutGoes) {
    std::vector<Clip> clips = clipsAt({{0, 2}, {2, 4}, {4, 6}});
    for (Clip& clip : clips)
        clip.inTransition = Transition(TransitionType::wipeUp, 0.5);
    // The audio clip spans the whole cut at 2-4, so the comparison of audio tracks below would
    // show any trim or shift that the deletion caused there.
    const Project project =
        projectWith({trackOf("Video 1", TrackType::video, clips)},
                    {trackOf("Audio 1", TrackType::audio, clipsAt({{0, 6}}, MediaType::audio))});
    const auto deleted = deleteClip(project, clips[1].id, false);
    ASSERT_TRUE(deleted);
    const auto& left = deleted->timeline.videoTracks[0].clips;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0].inTransition);
    EXPECT_FALSE(left[1].inTransition);
    EXPECT_TRUE(deleted->timeline.audioTracks == project.timeline.audioTracks);
    // A fresh id matches no clip, and the refusal names that reason. The magnet argument is true
    // here, so this setting does not turn the refusal into an edit.
    EXPECT_EQ(deleteClip(project, makeUuid(), true).error(), EditRefusal::clipNotFound);
}

TEST_F(EngineTest, DeletingDropsTheClipFromSelectionAndFilmstripAndUndoes) {
    const Project before = open(abProject(1));
    const Uuid a = before.timeline.videoTracks[1].clips[1].id;
    const Uuid b = before.timeline.videoTracks[1].clips[0].id;
    app().selectedClipIDs = UuidSet{a, b};
    // Both caches hold an entry for A only. After the deletion the thumbnails are gone while the
    // waveform entry stays, so the two must not be cleared together.
    engine().thumbnailCache = {{a, {QImage(2, 2, QImage::Format_RGB32)}}};
    engine().waveformCache = {{a, {0.5f}}};

    engine().deleteClip(a);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{b});
    EXPECT_EQ(engine().thumbnailCache->count(a), 0u);
    EXPECT_EQ(engine().waveformCache->count(a), 1u);
    EXPECT_FALSE(timeline().findClip(a));
    EXPECT_FALSE(timeline().findClip(b)->inTransition);
    expectUndoRestores(QStringLiteral("Delete Clip"), before);
    // Undo brings back more than the project: A is selected again next to B, as it was before the
    // deletion.
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{a, b}));
}

TEST_F(EngineTest, DeletingAnUnknownClipRecordsNothing) {
    const Project before = open(abProject(0));
    // The selected id belongs to no clip either. It must survive as it is, so a refused deletion
    // may not tidy the selection.
    app().selectedClipIDs = UuidSet{makeUuid()};
    const UuidSet selection = app().selectedClipIDs.get();
    engine().deleteClip(makeUuid());
    expectNoStep(before);
    EXPECT_EQ(app().selectedClipIDs.get(), selection);
    // A build that was only scheduled would not show yet. Moving the clock on by a second gives it
    // time to run before the list is checked.
    env.scheduler.advance(1s);
    EXPECT_TRUE(builder.builds.empty());
}

} // namespace
