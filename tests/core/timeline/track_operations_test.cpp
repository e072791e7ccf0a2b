/*
 * Checks reordering, deleting and colouring tracks on timelines built for each test and changed in
 * place. A refused operation returns false or an empty result, and the reordering cases also
 * confirm that it left the order alone. Tracks are compared by id, video and audio apart, because
 * an operation on one list must not disturb the other.
 */
#include "timeline/TrackOperations.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

std::vector<Uuid> ids(const std::vector<Track>& tracks) {
    std::vector<Uuid> out;
    for (const Track& t : tracks)
        out.push_back(t.id);
    return out;
}

} // namespace

TEST(TrackOperations, ReorderWithinItsOwnList) {
    const Track a = track({}), b = track({}), c = track({});
    const Track audio = track({}, TrackType::audio);
    struct Case {
        const char* name;
        Uuid moved;
        int destination;
        std::optional<std::vector<Uuid>> order; // none: refused
    };
    // The destination is the place in the finished list: taking the first track out leaves b, c,
    // and inserting it at 2 gives b, c, a. Places outside the list go to the nearer end.
    const Case cases[] = {
        {"first to the end", a.id, 2, std::vector{b.id, c.id, a.id}},
        {"last to the top", c.id, 0, std::vector{c.id, a.id, b.id}},
        {"below the top clamps", b.id, -5, std::vector{b.id, a.id, c.id}},
        {"past the end clamps", a.id, 99, std::vector{b.id, c.id, a.id}},
        {"its own place", b.id, 1, std::nullopt},
        {"unknown track", makeUuid(), 0, std::nullopt},
        {"an audio track stays among audio tracks", audio.id, 5, std::nullopt},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Built anew for each case, so every move starts from a, b, c.
        Timeline timeline = timelineOf({a, b, c}, {audio});
        EXPECT_EQ(reorderTrack(timeline, cs.moved, cs.destination), cs.order.has_value());
        EXPECT_EQ(ids(timeline.videoTracks), cs.order.value_or(std::vector{a.id, b.id, c.id}));
        EXPECT_EQ(ids(timeline.audioTracks), std::vector{audio.id});
    }
}

TEST(TrackOperations, DeleteKeepsTheLastTrackOfEachKind) {
    const Clip x = clipAt(0, 1), y = clipAt(1, 1);
    const Track first = track({x, y}), second = track({});
    const Track onlyAudio = track({}, TrackType::audio);
    Timeline timeline = timelineOf({first, second}, {onlyAudio});
    EXPECT_FALSE(deleteTrack(timeline, onlyAudio.id));
    EXPECT_FALSE(deleteTrack(timeline, makeUuid()));
    const auto removed = deleteTrack(timeline, first.id);
    ASSERT_TRUE(removed);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*removed, (std::vector<Uuid>{x.id, y.id}));
    EXPECT_EQ(ids(timeline.videoTracks), std::vector{second.id});
    // Now the last video track, so it is refused, though it could have gone while the first was
    // there.
    EXPECT_FALSE(deleteTrack(timeline, second.id));
}

TEST(TrackOperations, TrackColourPassesToItsClips) {
    Clip tagged = clipAt(0, 1);
    tagged.color = TimelineColor::red;
    Track coloured = track({tagged, clipAt(2, 1)});
    coloured.color = TimelineColor::green;
    const Track plain = track({clipAt(0, 1)});
    Timeline timeline = timelineOf({coloured, plain});
    // A track without a colour has nothing to pass on.
    EXPECT_FALSE(assignTrackColorToClips(timeline, plain.id));
    EXPECT_FALSE(assignTrackColorToClips(timeline, makeUuid()));
    ASSERT_TRUE(assignTrackColorToClips(timeline, coloured.id));
    for (const Clip& c : timeline.videoTracks[0].clips)
        EXPECT_EQ(c.color, TimelineColor::green);
    EXPECT_FALSE(timeline.videoTracks[1].clips[0].color);
    EXPECT_EQ(findTrack(std::as_const(timeline), plain.id), &timeline.videoTracks[1]);
}
