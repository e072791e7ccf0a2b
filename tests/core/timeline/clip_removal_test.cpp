/*
 * Checks what deleting, shifting and cutting do to clips, overlays and markers on small timelines
 * built by hand. Expected results are pairs of start and end in timeline seconds, so a clip's
 * media length has to be divided by its speed to compare it. The tested functions change the
 * tracks they are given, and each check then reads the same tracks back. Locks matter throughout:
 * a locked track or overlay keeps its items where they are even when their ids are passed in.
 */
#include "timeline/ClipRemoval.h"
#include "timeline/RippleDelete.h"
#include "timeline/SelectionCommands.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

Clip withTransition(Clip clip) {
    clip.inTransition = Transition(TransitionType::crossDissolve, 0.5);
    return clip;
}

} // namespace

TEST(SplitAtPlayhead, FirstClipUnderThePlayhead) {
    struct Case {
        const char* name;
        Timeline timeline;
        double playhead;
        int expected; // index into `ids`, -1 for none
        std::vector<Uuid> ids;
    };
    // The clips overlap on purpose: v1 covers 10 to 15 and a1 covers 8 to 12. With the playhead at
    // 10, v1 is only touched at its start, where no split is possible, so the search goes on to
    // the audio track.
    const Clip v1 = clipAt(10, 5);
    const Clip a1 = clipAt(8, 4, 1, 0, sourceMedia(MediaType::audio));
    const Clip second = clipAt(0, 20);
    // Stored on the first track but starting later than the other clip (5 against 0), so the
    // answer at 7 shows that track order decides and not start time.
    const Clip first = clipAt(5, 10);
    const Clip lockedClip = clipAt(8, 4);
    const Clip after = clipAt(9, 5, 1, 0, sourceMedia(MediaType::audio));
    std::vector<Case> cases;
    cases.push_back({"margin at the video clip's start",
                     timelineOf({track({v1})}, {track({a1}, TrackType::audio)}),
                     10,
                     1,
                     {v1.id, a1.id}});
    cases.push_back({"first video track wins",
                     timelineOf({track({first}), track({second})}),
                     7,
                     0,
                     {first.id, second.id}});
    cases.push_back({"locked track passed over",
                     timelineOf({lockedTrack({lockedClip})}, {track({after}, TrackType::audio)}),
                     10,
                     1,
                     {lockedClip.id, after.id}});
    cases.push_back({"nothing under it", timelineOf({track({v1})}), 30, -1, {v1.id}});
    // v1 ends at 15, so 14.99 is inside the clip but too close to its end to leave a usable second
    // part.
    cases.push_back({"0.01 s before the end", timelineOf({track({v1})}), 14.99, -1, {v1.id}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = clipToSplitAtPlayhead(c.timeline, c.playhead);
        if (c.expected < 0) {
            EXPECT_FALSE(found);
        } else {
            // Must stop the test here, because the next line dereferences the result.
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, c.ids[size_t(c.expected)]);
        }
    }
}

TEST(ClipRemoval, FollowersLoseTheirTransitions) {
    // Stored out of start order on purpose: C [10, 15), A [0, 5), B [5, 10), D [15, 20).
    const Clip a = withTransition(clipAt(0, 5));
    const Clip b = withTransition(clipAt(5, 5));
    const Clip c = withTransition(clipAt(10, 5));
    const Clip d = withTransition(clipAt(15, 5));
    std::vector<Track> tracks{track({c, a, b, d})};
    // Runs before the removal because the followers are found from the ids of the clips about to
    // go. B is followed by C in time but by D in the stored order, so going by position in the
    // list would clear the wrong clip.
    dropTransitionsAfter(tracks, {a.id, b.id});
    removeClips(tracks, {a.id, b.id});
    ASSERT_EQ(tracks[0].clips.size(), 2u);
    EXPECT_FALSE(tracks[0].clips[0].inTransition); // C followed B
    EXPECT_TRUE(tracks[0].clips[1].inTransition);  // D followed C, which stays
}

TEST(SelectionCommands, MainTrackSpansAndShifts) {
    // Ten media seconds at speed 2 fill 0 to 5 on the timeline.
    const Clip a = clipAt(0, 10, 2);
    const Clip b = clipAt(6, 2);
    const Clip other = clipAt(0, 5);
    Timeline timeline = timelineOf({track({a, b}), track({other})});
    // The other clip also covers 0 to 5 but lies on the second track; if it counted, the span
    // would appear twice. The clip b is on the main track but not selected.
    EXPECT_EQ(mainTrackSpans(timeline, {a.id, other.id}), (std::vector<TimeSpan>{{0, 5}}));
    EXPECT_TRUE(mainTrackSpans(Timeline(), {a.id}).empty());

    const Clip one = clipAt(1, 2);
    const Clip five = clipAt(5, 2);
    const Clip pinned = clipAt(3, 2);
    TextOverlay overlay;
    overlay.id = makeUuid();
    overlay.timelineStart = 2;
    overlay.duration = 1;
    // The copy needs an id of its own, or the shift could not address the two overlays separately.
    TextOverlay lockedOverlay = overlay;
    lockedOverlay.id = makeUuid();
    lockedOverlay.isLocked = true; // its own lock keeps it in place as a track lock does
    Timeline items = timelineOf({track({one, five}), lockedTrack({pinned})});
    items.textTracks = {TextTrack(QStringLiteral("Text 1"), {overlay, lockedOverlay})};
    // Each item stops at 0 by itself: the clip at 1 moves back only 1 s, while the one at 5 moves
    // the full 3 s to 2. The distance between their starts therefore shrinks from 4 to 2.
    shiftItems(items, {one.id, five.id, pinned.id}, {overlay.id, lockedOverlay.id}, -3);
    EXPECT_EQ(spans(items.videoTracks[0]), (std::vector<std::pair<double, double>>{{0, 2}, {2, 4}}));
    EXPECT_EQ(items.videoTracks[1].clips[0].timelineStart, 3);
    EXPECT_EQ(items.textTracks[0].overlays[0].timelineStart, 0);
    EXPECT_EQ(items.textTracks[0].overlays[1].timelineStart, 2);
    // The result is false when nothing moved, here because the one overlay asked for is locked.
    EXPECT_FALSE(shiftItems(items, {}, {lockedOverlay.id}, 1));
}

TEST(RippleDelete, GapsCloseOnTheirOwnTracks) {
    const Clip a = clipAt(0, 5), b = clipAt(5, 5), c = clipAt(10, 5), d = clipAt(15, 5);
    // At speed 2 the first clip takes 5 s, so its follower moves from 5 to 0 and not by the 10 s
    // of media.
    const Clip fast = clipAt(0, 10, 2), afterFast = clipAt(5, 3);
    // The removed clip covers 4 to 8. The clip from 0 to 6 overlaps it but starts earlier and
    // stays, the one also starting at 4 moves to 0, and the one at 9 moves to 5.
    const Clip reaching = clipAt(0, 6), removed = clipAt(4, 4), sameStart = clipAt(4, 1), late = clipAt(9, 1);
    // The audio follower moves from 6 to 4, by the 2 s removed on its own track; the 5 s removed
    // from the video track in the same call do not count.
    const Clip audioGone = clipAt(2, 2, 1, 0, sourceMedia(MediaType::audio)),
               audioAfter = clipAt(6, 1, 1, 0, sourceMedia(MediaType::audio));
    Clip ramp = clipAt(0, 10);
    ramp.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(10, 2, EasingMode::linear)};
    // Starts well after the ramp ends, so it keeps its distance from the ramp's end and moves only
    // by the ramp's length on the timeline.
    const Clip afterRamp = clipAt(20, 1);
    // The clip on the locked track is still removed; only the closing of the gap is withheld, so
    // the second one remains at 2 to 4.
    const Clip lockedGone = clipAt(0, 2), lockedStays = clipAt(2, 2);
    struct Case {
        const char* name;
        Timeline timeline;
        UuidSet removed;
        std::vector<std::vector<std::pair<double, double>>> video;
        std::vector<std::vector<std::pair<double, double>>> audio;
    };
    const Case cases[] = {
        {"two in a row", timelineOf({track({a, b, c, d})}), {b.id, c.id}, {{{0, 5}, {5, 10}}}, {}},
        {"speed 2 removes half its media", timelineOf({track({fast, afterFast})}), {fast.id}, {{{0, 3}}}, {}},
        {"earlier start stays, equal start moves",
         timelineOf({track({reaching, removed, sameStart, late})}),
         {removed.id},
         {{{0, 6}, {0, 1}, {5, 6}}},
         {}},
        {"each kind on its own track",
         timelineOf({track({a, b})}, {track({audioGone, audioAfter}, TrackType::audio)}),
         {a.id, audioGone.id},
         {{{0, 5}}},
         {{{4, 5}}}},
        {"speed ramp",
         timelineOf({track({ramp, afterRamp})}),
         {ramp.id},
         {{{20 - ramp.timelineDuration(), 21 - ramp.timelineDuration()}}},
         {}},
        {"locked track keeps its gap",
         timelineOf({lockedTrack({lockedGone, lockedStays})}),
         {lockedGone.id},
         {{{2, 4}}},
         {}},
        {"nothing matches", timelineOf({track({a})}), {makeUuid()}, {{{0, 5}}}, {}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The delete works in place and the cases are const, hence the copy.
        Timeline timeline = cs.timeline;
        rippleDeleteClips(timeline, cs.removed);
        ASSERT_EQ(timeline.videoTracks.size(), cs.video.size());
        for (size_t t = 0; t < cs.video.size(); ++t)
            EXPECT_EQ(spans(timeline.videoTracks[t]), cs.video[t]);
        // Only audio tracks listed by the case are compared; the video-only cases list none.
        for (size_t t = 0; t < cs.audio.size(); ++t)
            EXPECT_EQ(spans(timeline.audioTracks[t]), cs.audio[t]);
    }
}

TEST(RippleDelete, LeavesTextMarkersAndTransitionsBeforeTheCutAlone) {
    const Clip a = withTransition(clipAt(0, 5)), b = clipAt(5, 5), c = withTransition(clipAt(10, 5));
    Timeline timeline = timelineOf({track({a, b, c})});
    timeline.markers = {Marker(QStringLiteral("M"), 12, MarkerColor::blue)};
    TextOverlay overlay;
    overlay.timelineStart = 11;
    overlay.duration = 2;
    timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {overlay})};
    rippleDeleteClips(timeline, {b.id});
    EXPECT_TRUE(timeline.videoTracks[0].clips[0].inTransition);
    // The clip now at index 1 is c, which followed the removed clip and so lost its transition as
    // it moved from 10 to 5.
    EXPECT_FALSE(timeline.videoTracks[0].clips[1].inTransition);
    EXPECT_EQ(timeline.videoTracks[0].clips[1].timelineStart, 5);
    EXPECT_EQ(timeline.markers[0].timelineStart, 12);
    EXPECT_EQ(timeline.textTracks[0].overlays[0].timelineStart, 11);
}
