/*
 * Checks how clips on audio tracks become composition tracks, and how their volumes, mutes,
 * keyframes and crossfades become an audio mix. buildAudioTracks lays the clips down and returns
 * one entry per track it kept. buildAudioMix turns volume entries and crossfades into parameters,
 * which pointsOf flattens into plain tuples for comparison. The refresh test starts from cached
 * entries, brings them up to date with refreshedAudioEntries and passes the result to
 * buildAudioMix. Points are compared exactly, so expected volumes go through the same narrowing to
 * float.
 */
#include "composition/AudioMixBuilder.h"
#include "composition/TrackBuilders.h"

#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::at600;
using test::audioTrack;
using test::clipOf;
using test::range600;
using test::tone;

// A volume point as (start, end, from, to): a step has end == start.
using Point = std::tuple<double, double, float, float>;

// The muted and the empty track give no entry, while the audio-muted one keeps its place with a
// flag, so entries 0, 1 and 2 stand for audioMuted, outOfOrder and ramp.
TEST(AudioOnlyTracks, PlayingTracksGetATrackAndAnEntry) {
    Track muted = audioTrack({clipOf(tone(), 0, 1)});
    muted.isMuted = true;
    Track audioMuted = audioTrack({clipOf(tone(), 0, 1)});
    audioMuted.isAudioMuted = true;
    Clip broken = clipOf(tone(), 5, 1);
    broken.mediaReference.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent.wav"));
    // Stored out of order: inserting the 4 s clip first would push the 0 s clip's follower later.
    Track outOfOrder = audioTrack({clipOf(tone(), 4, 1), clipOf(tone(), 0, 1.5), broken});
    // The first clip plays 2 s of media at 2×, so it fills 0 to 1 s. The second asks for media
    // from 1 to 3.5 s of a 3 s file, so only 2 s of it can be placed.
    Track ramp = audioTrack({clipOf(tone(), 0, 2, 2), clipOf(tone(), 2.5, 2.5, 1, 1)});

    const std::vector<Track> tracks{muted, audioTrack({}), audioMuted, outOfOrder, ramp};
    Composition composition;
    const auto entries = buildAudioTracks(
        tracks, composition, test::probed(builders::timelineOf({}, {audioMuted, outOfOrder, ramp})));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].isTrackAudioMuted);
    EXPECT_FALSE(entries[1].isTrackAudioMuted);
    ASSERT_EQ(entries[1].clips.size(), 3u); // every clip, even the one left out
    // The entry lists the clips by start time, although the track stores the 4 s clip first.
    EXPECT_EQ(entries[1].clips[0].timelineStart, 0);

    const CompositionTrack* placed = composition.track(entries[1].compositionTrack);
    // The clip from 0 to 1.5 s, the gap up to 4 s and the clip from 4 to 5 s. The broken clip at 5
    // s adds no segment, so the track ends at 3000 ticks.
    ASSERT_EQ(placed->segments().size(), 3u);
    EXPECT_EQ(placed->segments()[2].target, range600(2400, 600)); // still at 4 s
    EXPECT_EQ(placed->duration(), at600(3000));

    // Segment 1 is the gap from 1 to 2.5 s, which makes the second clip segment 2.
    const CompositionTrack* scaled = composition.track(entries[2].compositionTrack);
    EXPECT_EQ(scaled->segments()[0].target, range600(0, 600));         // 2 s at 2×
    EXPECT_EQ(scaled->segments()[2].sourceRange, range600(600, 1200)); // cut at the file's end
}

// The points of the parameters objects of a mix, as (track, points) in list order.
std::vector<std::pair<int32_t, std::vector<Point>>> pointsOf(const std::shared_ptr<AudioMix>& mix) {
    // A list of pairs rather than a map keeps the order of the parameters objects and lets one
    // track appear twice, as it does when a volume and a crossfade both apply to it.
    std::vector<std::pair<int32_t, std::vector<Point>>> out;
    if (!mix) return out;
    for (const auto& p : mix->inputParameters) {
        std::vector<Point> points;
        for (const auto& q : p->points())
            points.emplace_back(q.start, q.end, q.from, q.to);
        out.emplace_back(p->trackID(), std::move(points));
    }
    return out;
}

Point step(double at, double volume) {
    return {at, at, float(volume), float(volume)};
}
Point rampPoint(double from, double to, double v0, double v1) {
    return {from, to, float(v0), float(v1)};
}

// Keyframe times are seconds of the clip's media, not of the timeline. Each key gets easeIn so
// that the straight ramps expected below show that the easing plays no part.
Clip withVolume(Clip clip, double volume, std::vector<std::pair<double, double>> keys = {}) {
    clip.volume = volume;
    for (auto [time, v] : keys)
        clip.volumeKeyframes.emplace_back(time, v, EasingMode::easeIn);
    return clip;
}

TEST(AudioMix, VolumesMutesRampsAndCrossfades) {
    // At speed 2 the key at media time 2 s falls 1 s into the clip, so the ramp runs from 10 to 11
    // s.
    Clip keyed = withVolume(builders::clipAt(10, 4, 2), 1, {{2, 1}, {0, 0}}); // sorted by time
    Clip mutedClip = builders::clipAt(3, 1);
    mutedClip.isAudioMuted = true;
    // The clip's own speed stays 1 and the speed keyframe alone makes it play at 2, so 2 s of
    // media again last 1 s, from 20 to 21 s.
    Clip ramped = withVolume(builders::clipAt(20, 4), 1, {{0, 0}, {2, 1}});
    ramped.speedKeyframes = {SpeedKeyframe(0, 2, EasingMode::linear)};
    // The keys span 6 s around a 2 s clip. At the clip's start 2 of those 6 s have passed, giving
    // 1/3, and at its end 4 of 6, giving 2/3.
    Clip outside = withVolume(builders::clipAt(30, 2), 1, {{-2, 0}, {4, 1}});

    struct Case {
        const char* name;
        std::vector<AudioTrackVolumeEntry> volumes;
        std::vector<AudioCrossfadeEntry> crossfades;
        bool includeAll;
        std::vector<std::pair<int32_t, std::vector<Point>>> expected;
    };
    const Clip unit = builders::clipAt(1, 1);
    // Each volume entry opens with the composition track it applies to, and a crossfade with its
    // outgoing and incoming tracks. The crossfade between 5 and 6 is flagged as muted and must add
    // nothing to the expected list.
    const std::vector<Case> cases = {
        {"unit volumes need nothing", {{7, {unit}, false}}, {}, false, {}},
        {"unless taps follow",
         {{7, {unit, builders::clipAt(4, 1)}, false}},
         {},
         true,
         {{7, {step(1, 1), step(4, 1)}}}},
        {"a muted clip", {{7, {unit, mutedClip}, false}}, {}, false, {{7, {step(1, 1), step(3, 0)}}}},
        {"a muted track: one step at its first clip",
         {{7, {withVolume(unit, .5, {{0, 1}}), mutedClip}, true}, {8, {}, true}},
         {},
         false,
         {{7, {step(1, 0)}}, {8, {step(0, 0)}}}},
        {"two volumes",
         {{7, {withVolume(unit, .5), withVolume(builders::clipAt(5, 1), 1)}, false}},
         {},
         false,
         {{7, {step(1, .5), step(5, 1)}}}},
        {"keyframes at speed 2 (linear whatever the easing)",
         {{7, {keyed}, false}},
         {},
         false,
         {{7, {step(10, 0), rampPoint(10, 11, 0, 1)}}}},
        {"keyframes through a speed ramp",
         {{7, {ramped}, false}},
         {},
         false,
         {{7, {step(20, 0), rampPoint(20, 21, 0, 1)}}}},
        {"a ramp past the clip is cut at its edges",
         {{7, {outside}, false}},
         {},
         false,
         {{7, {step(30, 1.0 / 3), rampPoint(30, 32, 1.0 / 3, 2.0 / 3)}}}},
        {"one keyframe", {{7, {withVolume(unit, 1, {{0.5, .25}})}, false}}, {}, false, {{7, {step(1, .25)}}}},
        {"crossfades after the volume objects",
         {{7, {withVolume(unit, .5)}, false}},
         {{3, 4, TimeRange::fromSeconds(9.5, 1), false}, {5, 6, TimeRange::fromSeconds(20, 1), true}},
         false,
         // The outgoing side is back at 1 once the overlap ends: the clip after the next cut plays.
         {{7, {step(1, .5)}},
          {3, {rampPoint(9.5, 10.5, 1, 0), step(10.5, 1)}},
          {4, {rampPoint(9.5, 10.5, 0, 1)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mix = buildAudioMix(c.volumes, c.crossfades, c.includeAll);
        // Tested apart from the points because pointsOf gives an empty list both for a null mix
        // and for one without parameters.
        EXPECT_EQ(mix == nullptr, c.expected.empty());
        EXPECT_EQ(pointsOf(mix), c.expected);
    }
}

TEST(AudioMix, RefreshFollowsTheCurrentClipsAndTrackMutes) {
    Clip a = builders::clipAt(0, 2);
    Clip b = builders::clipAt(2, 2);
    Clip c = builders::clipAt(0, 2);
    // Track 3 holds a and b, track 4 holds c, and the crossfade leads from 3 to 4.
    const std::vector<AudioTrackVolumeEntry> cached{{3, {a, b}, false}, {4, {c}, false}};
    const std::vector<AudioCrossfadeEntry> crossfades{{3, 4, TimeRange::fromSeconds(1.5, 1), false}};

    // b deleted, a louder, the track holding a audio-muted; c deleted everywhere.
    Track video = builders::track({withVolume(a, 0.5)});
    video.isAudioMuted = true;
    const auto refreshed = refreshedAudioEntries(cached, crossfades, {video}, {});
    ASSERT_EQ(refreshed.volumeEntries.size(), 2u);
    ASSERT_EQ(refreshed.volumeEntries[0].clips.size(), 1u);
    EXPECT_EQ(refreshed.volumeEntries[0].clips[0].volume, 0.5);
    EXPECT_TRUE(refreshed.volumeEntries[0].isTrackAudioMuted);
    EXPECT_EQ(refreshed.volumeEntries[1].clips, std::vector<Clip>{c}); // none found: the cached clips stay
    EXPECT_FALSE(refreshed.volumeEntries[1].isTrackAudioMuted);
    // The crossfade was cached as audible. Its outgoing track 3 plays a, whose timeline track is
    // now audio-muted.
    EXPECT_TRUE(refreshed.crossfadeEntries[0].isTrackAudioMuted);

    // Unmuting the track brings the crossfade back, though the cache recorded it muted.
    std::vector<AudioCrossfadeEntry> mutedCache = crossfades;
    mutedCache[0].isTrackAudioMuted = true;
    video.isAudioMuted = false;
    const auto unmuted = refreshedAudioEntries(cached, mutedCache, {video}, {});
    EXPECT_FALSE(unmuted.crossfadeEntries[0].isTrackAudioMuted);
    // One object for the volume of 0.5 on track 3, then one for each side of the crossfade. Clip c
    // at unit volume needs none.
    EXPECT_EQ(pointsOf(buildAudioMix(unmuted.volumeEntries, unmuted.crossfadeEntries, false)).size(), 3u);
}

} // namespace
} // namespace cutova
