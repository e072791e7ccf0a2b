// Overlap resolution, main-track packing and gap closing, and the trim-room queries.
#include "TimelineTestSupport.h"

#include "timeline/MainTrack.h"
#include "timeline/OverlapResolution.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace cutova;
using namespace cutova::testing;

namespace {

// One clip of a case: its span on the timeline, the speed it plays at, and whether its id goes
// into the set handed to the pass.
struct ClipShape {
    double start, end, speed = 1;
    bool given = false;
};

// `expected` has fewer entries than `clips` when the pass removes some. `changed` is the value the
// pass must return.
struct OverlapCase {
    const char* name;
    std::vector<ClipShape> clips; // stored order
    Spans expected;               // stored order
    bool changed;
};

// Each case runs the pass on one bare list of clips and checks its return value, the spans left
// and their order. A given clip wins over one that is not given, whichever starts first; otherwise
// the later start wins.
TEST(OverlapResolution, GivenClipsKeepTheirPlaceAndNeighboursGiveWay) {
    // A clip reaching past both ends of a given one is not split: [0, 10) around [4, 8) leaves [0,
    // 4), and the part from 8 to 10 goes. In the run under [1, 7), the first clip is cut to [0,
    // 1), the two in the middle vanish and [6, 8) loses its head. In the remainder case the
    // neighbours would keep 0.04 s and 0.05 s, both under 0.1 s, so both are removed.
    const OverlapCase cases[] = {
        {"given inside a longer clip cuts it back, nothing after survives",
         {{0, 10}, {4, 8, 1, true}},
         {{0, 4}, {4, 8}},
         true},
        {"given before a faster clip trims its head", {{0, 5, 1, true}, {3, 9, 2}}, {{0, 5}, {5, 9}}, true},
        {"a clip wholly under a given one is removed", {{0, 10, 1, true}, {2, 5}}, {{0, 10}}, true},
        {"a dropped clip over a run of clips removes those it covers",
         {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {1, 7, 1, true}},
         {{0, 1}, {7, 8}, {1, 7}},
         true},
        {"a remainder shorter than 0.1 s is removed, not kept",
         {{0, 4.05}, {4, 8.05}, {0.04, 8, 1, true}},
         {{0.04, 8}},
         true},
        {"a clip between two given clips keeps what lies before the second",
         {{0, 2, 1, true}, {1, 9}, {5, 7, 1, true}},
         {{0, 2}, {2, 5}, {5, 7}},
         true},
        {"touching clips", {{0, 5}, {5, 8}}, {{0, 5}, {5, 8}}, false},
        {"overlap under 0.001 s is ignored", {{0, 5.0005}, {5, 8}}, {{0, 5.0005}, {5, 8}}, false},
        {"overlap just over 0.001 s is cut", {{0, 5.0011}, {5, 8}}, {{0, 5}, {5, 8}}, true},
        {"of two given clips the earlier is cut back", {{0, 5, 1, true}, {3, 8, 1, true}}, {{0, 3}, {3, 8}}, true},
        {"nothing given: the earlier keeps what precedes the later", {{2, 4}, {1, 8}}, {{2, 4}, {1, 2}}, true},
        {"nothing given: of two with one start the one stored first is removed", {{1, 8}, {1, 3}}, {{1, 3}}, true},
        {"no given clip: the earlier is cut back", {{3, 8}, {0, 5}}, {{3, 8}, {0, 3}}, true},
        {"given later clip: the earlier is cut back", {{0, 5}, {3, 8, 1, true}}, {{0, 3}, {3, 8}}, true},
        {"given in the middle of three", {{0, 5}, {4, 8, 1, true}, {7, 12}}, {{0, 4}, {4, 8}, {8, 12}}, true},
        {"one clip", {{0, 5, 1, true}}, {{0, 5}}, false},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Clip> clips;
        UuidSet given;
        for (const ClipShape& shape : c.clips) {
            clips.push_back(clipSpan(shape.start, shape.end, shape.speed));
            // Clips are given by id, so the set stays valid while the pass erases entries and
            // shifts positions.
            if (shape.given) given.insert(clips.back().id);
        }
        // The pass edits the list in place, so the order check needs this copy of the list as it
        // was.
        const std::vector<Clip> before = clips;
        EXPECT_EQ(resolveTrackOverlaps(clips, given), c.changed);
        expectSpans(clips, c.expected);
        // The clips left keep their stored order.
        auto from = before.begin();
        for (const Clip& clip : clips) {
            // The search goes on from the last match and never back to the start, so a clip that
            // had moved ahead of its predecessor would not be found and the assertion below would
            // fail.
            from = std::find_if(from, before.end(), [&](const Clip& b) { return b.id == clip.id; });
            ASSERT_NE(from, before.end());
        }
    }
}

TEST(OverlapResolution, TrimsMoveTheMediaRangeWithTheSpeedField) {
    // Given G [0, 5); Y [3, 9) at speed 2 plays 12 s of media from 0.
    std::vector<Clip> clips = {clipSpan(0, 5), clipSpan(3, 9, 2)};
    // The overlap from 3 to 5 is 2 s on the timeline, which at speed 2 is 4 s of media: the media
    // start goes from 0 to 4 and the length from 12 to 8.
    ASSERT_TRUE(resolveTrackOverlaps(clips, {clips[0].id}));
    EXPECT_DOUBLE_EQ(clips[1].mediaStart, 4);
    EXPECT_DOUBLE_EQ(clips[1].mediaDuration, 8);
    EXPECT_DOUBLE_EQ(clips[1].timelineStart, 5);

    // X [0, 10) loses 6 s of media at its tail.
    clips = {clipSpan(0, 10), clipSpan(4, 8)};
    ASSERT_TRUE(resolveTrackOverlaps(clips, {clips[1].id}));
    EXPECT_DOUBLE_EQ(clips[0].mediaStart, 0);
    EXPECT_DOUBLE_EQ(clips[0].mediaDuration, 4);

    // A ramped clip cut at its tail loses what its curve plays in the overlap, not overlap x its
    // speed field, and ends where the overlap began.
    Clip ramped = clipSpan(0, 10, 2);
    // The curve overrides the speed field: the 20 s of media last 20 s, not 10, so the clip
    // overlaps [15, 25) by 5 s and keeps 15 s of media. Taking 5 s at speed 2 would leave only 10.
    ramped.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                             SpeedKeyframe(20, 1, EasingMode::linear)}; // 20 s at speed 1
    clips = {ramped, clipSpan(15, 25)};
    ASSERT_TRUE(resolveTrackOverlaps(clips, {clips[1].id}));
    EXPECT_NEAR(clips[0].mediaDuration, 15, 1e-9);
    EXPECT_NEAR(clips[0].timelineEnd(), 15, 1e-9);
    // A second pass finds nothing left to cut, so the first one ended the clip exactly where the
    // other begins.
    EXPECT_FALSE(resolveTrackOverlaps(clips, {clips[1].id}));
}

// Three tracks hold the same overlap and differ only in kind and lock, so a difference in the
// result comes from those alone.
TEST(OverlapResolution, LockedTracksAreLeftAloneAndOtherFieldsStay) {
    Timeline timeline;
    timeline.videoTracks.push_back(trackOf("Video 1", TrackType::video, clipsAt({{0, 10}, {4, 8}})));
    timeline.videoTracks.push_back(trackOf("Video 2", TrackType::video, clipsAt({{0, 10}, {4, 8}}), true));
    timeline.audioTracks.push_back(
        trackOf("Audio 1", TrackType::audio, clipsAt({{0, 10}, {4, 8}}, MediaType::audio)));
    // Taken once both video tracks are in place, since adding another could move the tracks in
    // memory and leave this reference dangling.
    Clip& cut = timeline.videoTracks[0].clips[0];
    cut.inTransition = Transition(TransitionType::crossDissolve, 1);
    cut.groupID = makeUuid();
    cut.label = QStringLiteral("keep");
    const Clip keep = cut;
    // The clip on the locked track is given too, so it is the lock that spares that track and not
    // a missing id.
    const UuidSet given{timeline.videoTracks[0].clips[1].id, timeline.videoTracks[1].clips[1].id,
                        timeline.audioTracks[0].clips[1].id};
    ASSERT_TRUE(resolveOverlaps(timeline, given));
    expectSpans(timeline.videoTracks[0].clips, {{0, 4}, {4, 8}});
    expectSpans(timeline.videoTracks[1].clips, {{0, 10}, {4, 8}});
    expectSpans(timeline.audioTracks[0].clips, {{0, 4}, {4, 8}});
    // Comparing the whole clip with a copy that differs only in its media length shows that the
    // cut leaves the transition, group and label alone.
    Clip expected = keep;
    expected.mediaDuration = 4;
    EXPECT_TRUE(timeline.videoTracks[0].clips[0] == expected);
    // Video 2 still overlaps here, but a locked track does not count as a change.
    EXPECT_FALSE(resolveOverlaps(timeline, {}));
}

// Unlike overlap resolution, packing also reorders the list: [3, 5) is stored first but comes out
// second, after [0, 2). Lengths stay, and the first clip starts at 0. With equal starts the one
// stored first goes first.
TEST(MainTrack, PackingLaysClipsEndToEndInStartOrder) {
    struct Case {
        const char* name;
        Spans before;
        Spans after;
        // clang-format off
    } cases[] = {
        {"reordered by start", {{3, 5}, {0, 2}, {10, 11}}, {{0, 2}, {2, 4}, {4, 5}}},
        {"overlaps pushed apart", {{0, 4}, {2, 5}}, {{0, 4}, {4, 7}}},
        {"equal starts keep their order", {{1, 2}, {1, 4}}, {{0, 1}, {1, 4}}},
        {"empty", {}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Clip> clips = clipsAt(c.before);
        packMainTrack(clips);
        expectSpans(clips, c.after);
    }
}

TEST(MainTrack, MagnetAndGapClosingTouchOnlyAnUnlockedMainTrackWhileTheMagnetIsOn) {
    // There is a gap before 2 and another from 4 to 6, so both operations have something to move.
    const Spans main = {{2, 4}, {6, 8}};
    struct Case {
        const char* name;
        bool magnet, locked, packs;
    } cases[] = {
        {"magnet on", true, false, true}, {"magnet off", false, false, false}, {"locked", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline;
        timeline.videoTracks.push_back(trackOf("Video 1", TrackType::video, clipsAt(main), c.locked));
        timeline.videoTracks.push_back(trackOf("Video 2", TrackType::video, clipsAt({{5, 6}})));
        // Copied before the magnet runs, so that gap closing starts from the same unpacked clips.
        Timeline closing = timeline;
        EXPECT_EQ(applyMagnet(timeline, c.magnet), c.packs);
        expectSpans(timeline.videoTracks[0].clips, c.packs ? Spans{{0, 2}, {2, 4}} : main);
        expectSpans(timeline.videoTracks[1].clips, {{5, 6}});
        // Closing 3 s at 5 moves [6, 8) to [3, 5) and leaves [2, 4) where it is. The function only
        // shifts clips; it does not resolve the overlap that this length produces.
        EXPECT_EQ(closeMainTrackGap(closing, 5, 3, c.magnet), c.packs);
        expectSpans(closing.videoTracks[0].clips, c.packs ? Spans{{2, 4}, {3, 5}} : main);
    }
    // Without a video track there is no main track, and both functions report no change.
    Timeline empty;
    EXPECT_FALSE(applyMagnet(empty, true));
    EXPECT_FALSE(closeMainTrackGap(empty, 0, 1, true));
}

TEST(MainTrack, ClosingAGapMovesOnlyLaterClipsAndNeverBelowZero) {
    Timeline timeline;
    timeline.videoTracks.push_back(trackOf("Video 1", TrackType::video, clipsAt({{5.9, 6}, {6, 7}, {7, 8}})));
    Timeline wide = timeline;
    wide.videoTracks[0].clips = clipsAt({{8, 9}});
    // What counts is where a clip starts. The one at 5.9 stays although it reaches 6, while the
    // one starting exactly at 6 moves by 4 to 2. The stored order stays, even though the moved
    // clips now start earlier.
    ASSERT_TRUE(closeMainTrackGap(timeline, 6, 4, true));
    expectSpans(timeline.videoTracks[0].clips, {{5.9, 6}, {2, 3}, {3, 4}});
    // 8 - 10 would be -2, so the start is held at 0.
    ASSERT_TRUE(closeMainTrackGap(wide, 6, 10, true));
    expectSpans(wide.videoTracks[0].clips, {{0, 1}});
    // The result is true even though the clip was already at 0, so it does not tell whether a
    // start really changed.
    ASSERT_TRUE(closeMainTrackGap(wide, 0, std::nan(""), true));
    expectSpans(wide.videoTracks[0].clips, {{0, 1}}); // a NaN length lands at 0, not at NaN
}

// A limit is the distance to the neighbour on that side, and nullopt means there is none. The
// clips are stored latest first, so neighbours must be found by start: [5, 8) has 1 s to the clip
// ending at 4 and 1 s to the one starting at 9. An overlap gives a negative limit, 5 - 6 = -1. An
// unknown id gives the same empty limits as a lone clip.
TEST(MainTrack, TrimLimitsAreTheRoomToTheNeighboursInStartOrder) {
    Timeline timeline;
    timeline.videoTracks.push_back(trackOf("Video 1", TrackType::video, clipsAt({{9, 12}, {5, 8}, {0, 4}})));
    timeline.videoTracks.push_back(trackOf("Video 2", TrackType::video, clipsAt({{1, 2}}), true));
    timeline.audioTracks.push_back(
        trackOf("Audio 1", TrackType::audio, clipsAt({{0, 6}, {5, 9}}, MediaType::audio)));
    const auto& v = timeline.videoTracks[0].clips;
    struct Case {
        const char* name;
        Uuid id;
        TrimLimits limits;
        // clang-format off
    } cases[] = {
        {"between two", v[1].id, {1.0, 1.0}},
        {"first", v[2].id, {std::nullopt, 1.0}},
        {"last", v[0].id, {1.0, std::nullopt}},
        {"only clip of a locked track", timeline.videoTracks[1].clips[0].id, {}},
        {"overlapped by its predecessor", timeline.audioTracks[0].clips[1].id, {-1.0, std::nullopt}},
        {"unknown", makeUuid(), {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimLimits(timeline, c.id), c.limits);
    }
    EXPECT_TRUE(isOnMainTrack(timeline, v[0].id));
    EXPECT_FALSE(isOnMainTrack(timeline, timeline.videoTracks[1].clips[0].id));
    EXPECT_FALSE(isOnMainTrack(timeline, timeline.audioTracks[0].clips[0].id));
    // Being on the main track depends on position alone; a lock does not change it.
    timeline.videoTracks[0].isLocked = true;
    EXPECT_TRUE(isOnMainTrack(timeline, v[0].id));
}

} // namespace

namespace {

// 60 clips of 8 s with 2 s between them, in order; clip 30 ends where clip 31 starts.
std::vector<Clip> indexedOverlapClips() {
    std::vector<Clip> clips;
    for (int i = 0; i < 60; ++i)
        clips.push_back(clipSpan(i * 10.0, i * 10.0 + 8));
    clips[30] = clipSpan(300, 310);
    return clips;
}

// An edit made on a list that already has its index, before the pass runs again.
struct IndexedOverlapEdit {
    const char* name;
    // Changes the clips and gives the ids the pass is given.
    std::function<UuidSet(ClipList&)> change;
};

// Moves clip `i` to start at `start`, keeping its length; it is the given clip.
UuidSet moveIndexedClip(ClipList& clips, std::size_t i, double start) {
    clips[i].timelineStart = start;
    // The const view reads the id without going through the accessor that hands out a clip for
    // writing.
    return {std::as_const(clips)[i].id};
}

// Clip i starts at 10 * i, so the spans can be worked out. Clip 5 moved to 203 covers [203, 211):
// it cuts clip 20 back to 203 and trims the head of clip 21 to 211. Clip 2 moved to 309 does the
// same to the touching clips 30 and 31, at 309 and 317.
const std::vector<IndexedOverlapEdit> indexedOverlapEdits = {
    {"into a gap", [](ClipList& c) { return moveIndexedClip(c, 5, 400.5); }},
    {"past the end", [](ClipList& c) { return moveIndexedClip(c, 5, 1000); }},
    {"over the middle of another", [](ClipList& c) { return moveIndexedClip(c, 5, 203); }},
    {"over the head of a later clip", [](ClipList& c) { return moveIndexedClip(c, 50, 95); }},
    {"onto the start of a clip after it in the list", [](ClipList& c) { return moveIndexedClip(c, 5, 400); }},
    {"onto the start of a clip before it in the list", [](ClipList& c) { return moveIndexedClip(c, 50, 100); }},
    {"over two clips that touch", [](ClipList& c) { return moveIndexedClip(c, 2, 309); }},
    {"lengthened over its neighbours, nothing given",
     [](ClipList& c) {
         // Clip 10 now spans [100, 125), over clips 11 and 12. With nothing given the earlier clip
         // gives way, so it is cut back to 110.
         c[10].mediaDuration = 25;
         return UuidSet{};
     }},
    {"two clips far apart, each over another",
     [](ClipList& c) {
         // Clip 3 lands on [151, 159) and cuts clip 15 back to 151; clip 55 lands on [42, 50) and
         // cuts clip 4 back to 42. The two places lie far apart, so settling only one of them is
         // not enough.
         UuidSet given = moveIndexedClip(c, 3, 151);
         given.merge(moveIndexedClip(c, 55, 42));
         return given;
     }},
    {"a clip inserted over two",
     [](ClipList& c) {
         // Position 20 in the list is not its place in time, and every later clip moves up by one.
         // The span [96, 112) cuts clip 9, covers clip 10 and trims the head of clip 11.
         c.insert(c.cbegin() + 20, clipSpan(96, 112));
         return UuidSet{std::as_const(c)[20].id};
     }},
    {"a clip removed and another moved into its place",
     [](ClipList& c) {
         // Removing [400, 408) leaves 398 to 410 free, so the clip moved to [399, 407) touches
         // nothing.
         c.erase(c.cbegin() + 40);
         return moveIndexedClip(c, 12, 399);
     }},
    {"a start that is not a number", [](ClipList& c) { return moveIndexedClip(c, 7, std::nan("")); }},
    {"more clips than the index follows",
     [](ClipList& c) {
         // Thirty clips move at once, each 3 s later and so over the head of the next one: clip 0
         // becomes [3, 11) and takes 1 s from clip 1 at 10.
         UuidSet given;
         for (std::size_t i = 0; i < 60; i += 2)
             given.merge(moveIndexedClip(c, i, std::as_const(c)[i].timelineStart + 3));
         return given;
     }},
};

// Runs the pass on the indexed list and on a plain vector of the same clips and expects the same.
void expectIndexedPassAsFull(ClipList& clips, const UuidSet& given) {
    // Copied before either pass runs, as both edit their list in place. A plain vector has no
    // index, so its result is the reference.
    std::vector<Clip> plain = clips.items();
    const bool changedPlain = resolveTrackOverlaps(plain, given);
    EXPECT_EQ(resolveTrackOverlaps(clips, given), changedPlain);
    ASSERT_EQ(clips.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        Clip clip = std::as_const(clips)[i], expected = plain[i];
        if (std::isnan(clip.timelineStart) && std::isnan(expected.timelineStart))
            clip.timelineStart = expected.timelineStart = 0; // equal, though not a number equals nothing
        EXPECT_TRUE(clip == expected);
    }
}

} // namespace

// Each edit starts from its own copy of one settled list, so the edits do not build on each other.
TEST(OverlapResolution, AnIndexedTrackSettlesEachChangeAsAPassOverEveryClipDoes) {
    ClipList base = indexedOverlapClips();
    EXPECT_FALSE(resolveTrackOverlaps(base, {}));
    ASSERT_NE(base.index(), nullptr); // made by the pass, which found no overlap
    ASSERT_TRUE(base.isIndexOverlapFree());
    for (const IndexedOverlapEdit& edit : indexedOverlapEdits) {
        SCOPED_TRACE(edit.name);
        ClipList clips = base;
        const UuidSet given = edit.change(clips);
        expectIndexedPassAsFull(clips, given);
    }
}

TEST(OverlapResolution, AnIndexedTrackSettlesARunOfRandomEditsAsAPassOverEveryClipDoes) {
    // One list edited again and again, its index carried along, dropped and made anew.
    ClipList clips = indexedOverlapClips();
    resolveTrackOverlaps(clips, {});
    // A fixed seed gives the same edits on every run, so a failing step can be repeated.
    std::mt19937 random(7);
    int indexedSteps = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const std::size_t i = random() % clips.size();
        UuidSet given;
        switch (random() % 4) {
        case 0: // a move anywhere, by whole seconds so starts meet now and then
            given = moveIndexedClip(clips, i, double(random() % 700));
            break;
        case 1: // a small nudge
            given = moveIndexedClip(clips, i, std::as_const(clips)[i].timelineStart + 0.5);
            break;
        case 2: // longer, nothing given
            clips[i].mediaDuration += double(random() % 20);
            break;
        default: { // a clip in, another out
            const double start = double(random() % 600);
            clips.insert(clips.cbegin() + std::ptrdiff_t(i), clipSpan(start, start + 1 + double(random() % 30)));
            clips.erase(clips.cbegin() + std::ptrdiff_t(random() % clips.size()));
            // The erased clip may be the new one or one before it, so position i can hold another
            // clip or lie past the end, hence the bound.
            given = {std::as_const(clips)[std::min(i, clips.size() - 1)].id};
            break;
        }
        }
        // Counted after the edit and before the pass, because that is the state the pass starts
        // from.
        indexedSteps += clips.index() && clips.isIndexOverlapFree();
        expectIndexedPassAsFull(clips, given);
    }
    // Clips left overlapping (wholly under a given one) send the pass over every clip until they
    // are gone; the rest of the time it reads only what changed.
    EXPECT_GT(indexedSteps, 50);
}
