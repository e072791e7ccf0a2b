/*
 * Checks the two ways of copying clips: duplicating them next to their sources and pasting them
 * from clipboard entries. Both produce clips under the same copy rule, which expectCopyOf holds in
 * one place, and both change the given timeline and return the clips they made. They differ in
 * placement: a duplicate stays on its source's track after whatever is in its way, while a paste
 * keeps the clips' distances in time and gathers them on the first unlocked track of their kind.
 * Clipboard entries are taken from a timeline first and can then be pasted into another.
 */
#include "timeline/ClipClipboard.h"
#include "timeline/ClipDuplicating.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

// A clip carrying everything the copy rule drops.
Clip decorated(Clip clip) {
    clip.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear),
                            VolumeKeyframe(1, 0, EasingMode::linear)};
    clip.label = QStringLiteral("Label");
    clip.color = TimelineColor::blue;
    clip.groupID = makeUuid();
    clip.inTransition = Transition(TransitionType::fadeToBlack, 1);
    clip.beatMarkers = {BeatMarker(1, BeatStrength::weak)};
    clip.audioDetached = true;
    clip.isAudioMuted = true;
    // Volume and effects are the exception here: a copy keeps them, and expectCopyOf compares them
    // with the source.
    clip.volume = 1.5;
    clip.effects = {Effect(EffectType::brightness)};
    return clip;
}

// What is cut from the media, the constant speed, the volume and the effects carry over. Curves,
// flags, group, label, colour, transition and beat markers are reset, and the id is new.
void expectCopyOf(const Clip& copy, const Clip& source, double start) {
    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.timelineStart, start);
    EXPECT_EQ(copy.mediaReference, source.mediaReference);
    EXPECT_EQ(copy.mediaStart, source.mediaStart);
    EXPECT_EQ(copy.mediaDuration, source.mediaDuration);
    EXPECT_EQ(copy.speed, source.speed);
    EXPECT_EQ(copy.volume, source.volume);
    EXPECT_EQ(copy.effects, source.effects); // effect ids included
    EXPECT_TRUE(copy.volumeKeyframes.empty());
    EXPECT_TRUE(copy.speedKeyframes.empty());
    EXPECT_FALSE(copy.audioDetached);
    EXPECT_FALSE(copy.isAudioMuted);
    EXPECT_FALSE(copy.inTransition);
    EXPECT_FALSE(copy.groupID);
    EXPECT_FALSE(copy.label);
    EXPECT_FALSE(copy.color);
    EXPECT_TRUE(copy.beatMarkers.empty());
}

} // namespace

TEST(ClipDuplicating, CopiesFollowTheirSources) {
    const Clip alone = decorated(clipAt(2, 4, 1, 3));
    const Clip first = clipAt(0, 5), second = clipAt(5, 3);
    const Clip a = clipAt(0, 5), b = clipAt(5, 5);
    const Clip fast = clipAt(3, 10, 2);
    Clip ramp = clipAt(0, 10);
    ramp.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(10, 2, EasingMode::linear)};
    const Clip locked = clipAt(1, 1);
    struct Case {
        const char* name;
        Timeline timeline;
        UuidSet ids;
        std::vector<std::pair<Uuid, double>> sourcesAndStarts; // in copy order
    };
    // A copy starts at its source's end, or later if a clip is in the way. Next to [0, 5) lies [5,
    // 8), so that copy goes to 8. With two adjacent clips, a's copy passes b and takes [10, 15);
    // b's copy would start at 10, meets the first copy and goes to 15. A locked track does not
    // prevent duplicating: [1, 2) gets its copy at 2.
    const Case cases[] = {
        {"alone on its track", timelineOf({track({alone})}), {alone.id}, {{alone.id, 6}}},
        {"a neighbour at its end: after the neighbour",
         timelineOf({track({first, second})}),
         {first.id},
         {{first.id, 8}}},
        {"two adjacent: each after what lies after it, the first copy included",
         timelineOf({track({a, b})}),
         {a.id, b.id},
         {{a.id, 10}, {b.id, 15}}},
        {"speed 2", timelineOf({track({fast})}), {fast.id}, {{fast.id, 8}}},
        {"speed ramp", timelineOf({track({ramp})}), {ramp.id}, {{ramp.id, ramp.timelineDuration()}}},
        {"locked track", timelineOf({lockedTrack({locked})}), {locked.id}, {{locked.id, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = c.timeline;
        const std::vector<Clip> copies = duplicateClips(timeline, c.ids);
        ASSERT_EQ(copies.size(), c.sourcesAndStarts.size());
        for (size_t i = 0; i < copies.size(); ++i) {
            // Looked up in the case's own timeline, which stays unedited because duplicateClips
            // worked on the local copy.
            const Clip& source = clipByID(c.timeline, c.sourcesAndStarts[i].first);
            expectCopyOf(copies[i], source, c.sourcesAndStarts[i].second);
            // Copies are stored behind the clips that were there, in the order they are returned.
            EXPECT_EQ(timeline.videoTracks[0].clips[c.timeline.videoTracks[0].clips.size() + i], copies[i]);
        }
        // The sources stay as they were.
        for (const Clip& original : c.timeline.videoTracks[0].clips)
            EXPECT_EQ(clipByID(timeline, original.id), original);
    }
    // A copy of a ramp plays at its constant speed.
    Timeline rampTimeline = timelineOf({track({ramp})});
    // The copy has no ramp, so its 10 s of media at speed 1 last 10 s, although its start was
    // found from the source's shorter, ramped length.
    EXPECT_EQ(duplicateClips(rampTimeline, {ramp.id})[0].timelineDuration(), 10);
}

// The sources sit on the second track of each kind, so a copy sent to the first track would be
// noticed.
TEST(ClipDuplicating, EachCopyStaysOnItsSourcesTrack) {
    const Clip v = clipAt(0, 2), s = clipAt(1, 2, 1, 0, sourceMedia(MediaType::audio));
    Timeline timeline =
        timelineOf({track({}), track({v})}, {track({}, TrackType::audio), track({s}, TrackType::audio)});
    const auto copies = duplicateClips(timeline, {v.id, s.id});
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(timeline.videoTracks[1].clips.back(), copies[0]);
    EXPECT_EQ(timeline.audioTracks[1].clips.back(), copies[1]);
    EXPECT_TRUE(duplicateClips(timeline, {makeUuid()}).empty());
}

// A paste moves the earliest clip to the given time and the others by the same amount: 4 becomes
// 10, so 7, 5 and 6 become 13, 11 and 12. Clips from both video tracks end up on one.
TEST(ClipClipboard, PasteKeepsOffsetsAndUsesTheFirstUnlockedTrack) {
    const Clip early = decorated(clipAt(4, 2)), late = clipAt(7, 2);
    const Clip otherTrack = clipAt(5, 1);
    const Clip sound = clipAt(6, 3, 1, 0, sourceMedia(MediaType::audio));
    const Timeline source =
        timelineOf({track({early, late}), track({otherTrack})}, {track({sound}, TrackType::audio)});
    const auto entries = clipboardEntriesFor(source, {sound.id, late.id, early.id, otherTrack.id});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].clip, early); // video tracks first, in stored order, the clip as it was
    EXPECT_EQ(entries[3].trackType, TrackType::audio);

    struct Case {
        const char* name;
        Timeline target;
        size_t videoTrack;
        std::optional<size_t> audioTrack;
    };
    const Case cases[] = {
        {"first tracks", timelineOf({track({}), track({})}, {track({}, TrackType::audio)}), 0, 0},
        {"first video track locked", timelineOf({lockedTrack({}), track({})}, {track({}, TrackType::audio)}),
         1, 0},
        {"every audio track locked", timelineOf({track({})}, {lockedTrack({}, TrackType::audio)}), 0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = c.target;
        const auto placed = pasteClipboardEntries(timeline, entries, 10);
        // With every audio track locked the sound is left out, and the three video clips are
        // pasted all the same.
        ASSERT_EQ(placed.size(), c.audioTrack ? 4u : 3u);
        const auto& videoClips = timeline.videoTracks[c.videoTrack].clips;
        ASSERT_EQ(videoClips.size(), 3u);
        expectCopyOf(videoClips[0], early, 10);
        // The clips lie in the order of the entries, not of time: the one at 13 is stored before
        // the one at 11.
        EXPECT_EQ(videoClips[1].timelineStart, 13);
        EXPECT_EQ(videoClips[2].timelineStart, 11);
        if (c.audioTrack) {
            EXPECT_EQ(timeline.audioTracks[*c.audioTrack].clips.back().timelineStart, 12);
        } else {
            for (const Track& t : timeline.audioTracks)
                EXPECT_TRUE(t.clips.empty());
        }
    }
}

TEST(ClipClipboard, PastesAreFreshEveryTime) {
    const Clip clip = clipAt(4, 2);
    Timeline timeline = timelineOf({track({clip})});
    const auto entries = clipboardEntriesFor(timeline, {clip.id});
    const auto once = pasteClipboardEntries(timeline, entries, 0);
    // A paste does not use up the entries. The same ones at the same time give a second clip with
    // an id of its own.
    const auto twice = pasteClipboardEntries(timeline, entries, 0);
    ASSERT_EQ(once.size(), 1u);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_NE(once[0].id, twice[0].id);
    EXPECT_EQ(once[0].timelineStart, 0);
    EXPECT_TRUE(clipboardEntriesFor(timeline, {makeUuid()}).empty());
    EXPECT_TRUE(pasteClipboardEntries(timeline, {}, 0).empty());
}
