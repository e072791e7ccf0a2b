/*
 * Cuts one clip into two with splitClipCore and checks where the halves lie, what they inherit and
 * how keyframes are shared out. The cut is given in timeline seconds, but media ranges and
 * keyframe times are in media seconds, so most expectations depend on converting through the
 * constant speed or the speed curve. Keyframe times count from the media start of the half that
 * holds them, which is why the second half's times are reduced by the cut. A successful split
 * returns both halves and also writes them into the track; a refused one returns nothing and
 * leaves the track as it was.
 */
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipSplitting.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cutova;
using namespace cutova::builders;

namespace {

// The start is in timeline seconds, the other two in media seconds, so the two scales differ
// whenever the speed is not 1.
struct Part {
    double timelineStart, mediaStart, mediaDuration;
};

} // namespace

TEST(ClipSplitting, HalvesAtConstantSpeed) {
    struct Case {
        const char* name;
        Clip clip;
        double at;
        std::optional<std::pair<Part, Part>> parts;
    };
    // The media cut is the timeline offset times the speed. At speed 2 a cut at 5 in a clip
    // starting at 2 is 3 s in, or 6 media seconds: the second half starts at media 10 + 6 = 16 and
    // keeps 20 - 6 = 14. At speed 0.5 a cut 2 s in uses up 1 media second of 4. The refused cases
    // use a clip from 2 to 12 and cuts too near either edge or outside it.
    const Case cases[] = {
        {"speed 2", clipAt(2, 20, 2, 10), 5, std::pair{Part{2, 10, 6}, Part{5, 16, 14}}},
        {"speed 1", clipAt(0, 10, 1, 3), 4, std::pair{Part{0, 3, 4}, Part{4, 7, 6}}},
        {"speed 0.5", clipAt(1, 4, 0.5, 0), 3, std::pair{Part{1, 0, 1}, Part{3, 1, 3}}},
        {"0.01 s after the start", clipAt(2, 10), 2.01, std::nullopt},
        {"0.01 s before the end", clipAt(2, 10), 11.99, std::nullopt},
        {"before the clip", clipAt(2, 10), 1, std::nullopt},
        {"after the clip", clipAt(2, 10), 13, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Track> tracks{track({c.clip})};
        const auto result = splitClipCore(tracks, c.clip.id, c.at);
        // Has to be an assertion, because the code below dereferences both the result and the
        // expected parts.
        ASSERT_EQ(result.has_value(), c.parts.has_value());
        if (!c.parts) {
            // A refused cut must not leave a half-done change behind.
            EXPECT_EQ(tracks.front().clips, std::vector<Clip>{c.clip});
            continue;
        }
        ASSERT_EQ(tracks.front().clips.size(), 2u);
        const Clip& first = tracks.front().clips[0];
        const Clip& second = tracks.front().clips[1];
        // The returned halves must match the stored ones, so a caller can use either.
        EXPECT_EQ(first, result->first);
        EXPECT_EQ(second, result->second);
        // The first half goes on as the original clip, so references to its id still find it; the
        // second needs a new id to be told apart.
        EXPECT_EQ(first.id, c.clip.id);
        EXPECT_NE(second.id, c.clip.id);
        const auto [a, b] = *c.parts;
        EXPECT_DOUBLE_EQ(first.timelineStart, a.timelineStart);
        EXPECT_DOUBLE_EQ(first.mediaStart, a.mediaStart);
        EXPECT_DOUBLE_EQ(first.mediaDuration, a.mediaDuration);
        EXPECT_DOUBLE_EQ(second.timelineStart, b.timelineStart);
        EXPECT_DOUBLE_EQ(second.mediaStart, b.mediaStart);
        EXPECT_DOUBLE_EQ(second.mediaDuration, b.mediaDuration);
        EXPECT_EQ(second.speed, c.clip.speed);
        // The halves must meet without gap or overlap: at speed 2, 2 + 6 / 2 = 5, the start of the
        // second.
        EXPECT_DOUBLE_EQ(first.timelineStart + first.timelineDuration(), second.timelineStart);
    }
}

TEST(ClipSplitting, SecondPartStartsWithoutTheClipsIdentity) {
    Clip whole = clipAt(0, 10);
    whole.label = QStringLiteral("Intro");
    whole.color = TimelineColor::red;
    whole.groupID = makeUuid();
    whole.inTransition = Transition(TransitionType::crossDissolve, 0.5);
    whole.beatMarkers = {BeatMarker(2, BeatStrength::strong)};
    whole.audioDetached = true;
    whole.isAudioMuted = true;
    whole.volume = 0.5;
    whole.effects = {Effect(EffectType::brightness)};
    // The clip starting at 20 is stored first, so the list is not in start order. The halves must
    // land at positions 1 and 2, which sorting by start would not give.
    std::vector<Track> tracks{track({clipAt(20, 5), whole})};

    const auto parts = splitClipCore(tracks, whole.id, 4);
    ASSERT_TRUE(parts);
    const Clip& first = parts->first;
    const Clip& second = parts->second;
    EXPECT_EQ(first.label, whole.label);
    EXPECT_EQ(first.color, whole.color);
    EXPECT_EQ(first.inTransition, whole.inTransition);
    EXPECT_EQ(first.beatMarkers, whole.beatMarkers);
    // Label, colour, transition and beat markers stay with the first half alone; group, audio
    // state, volume, media and effects are carried by both.
    EXPECT_FALSE(second.label);
    EXPECT_FALSE(second.color);
    EXPECT_FALSE(second.inTransition);
    EXPECT_TRUE(second.beatMarkers.empty());
    EXPECT_EQ(second.groupID, whole.groupID);
    EXPECT_TRUE(second.audioDetached);
    EXPECT_TRUE(second.isAudioMuted);
    EXPECT_EQ(second.volume, 0.5);
    EXPECT_EQ(second.mediaReference, whole.mediaReference);
    ASSERT_EQ(second.effects.size(), 1u);
    // Effects keep their ids on both halves, unlike speed keyframes, which get new ones on the
    // second half.
    EXPECT_EQ(second.effects[0].id, whole.effects[0].id);
    // The second part sits directly after the first in the stored order.
    EXPECT_EQ(tracks.front().clips[1].id, whole.id);
    EXPECT_EQ(tracks.front().clips[2].id, second.id);
}

TEST(ClipSplitting, ACutChangesOnlyTheTwoPartsOfTheList) {
    // The whole clip is replaced by its first part and the second is inserted after it: the
    // track's index and the history's bookkeeping see those two places changed, no other clip.
    Track longTrack = track({});
    // Clip number c starts at c * 10, so clip 200 covers 2000 to 2010 and the cut at 2005 falls in
    // its middle.
    for (int c = 0; c < 400; ++c)
        longTrack.clips.push_back(clipAt(c * 10.0, 10));
    // Index and origin are set once the list is full, so the changes counted below come from the
    // split and not from filling the list.
    longTrack.clips.makeIndex();
    longTrack.clips.setOrigin(7);
    std::vector<Track> tracks{longTrack};
    const Uuid whole = tracks.front().clips[200].id;

    ASSERT_TRUE(splitClipCore(tracks, whole, 2005));
    const ClipList& clips = tracks.front().clips;
    ASSERT_TRUE(clips.index());
    ASSERT_EQ(clips.changesSinceIndexed().changeCount, 1u);
    const ClipList::Change& change = clips.changesSinceIndexed().changes[0];
    // The changed range is half open: positions 200 and 201 now stand where a single clip stood
    // before, which is why the origin side spans 1.
    EXPECT_EQ(change.begin, 200u);
    EXPECT_EQ(change.end, 202u);
    EXPECT_EQ(change.originEnd - change.originBegin, 1u);
    EXPECT_EQ(clips.origin().changeCount, 1u);
    // The original id must be found at one place only, since the second half has another id.
    EXPECT_EQ(clips.positionsOf(whole), std::vector<std::size_t>{200});
}

TEST(ClipSplitting, LockedTracksAreNeverSplit) {
    Clip clip = clipAt(0, 10);
    std::vector<Track> tracks{lockedTrack({clip})};
    // A cut at 5 is in the middle of the clip, so nothing but the lock can refuse it.
    EXPECT_FALSE(splitClipCore(tracks, clip.id, 5));
    EXPECT_EQ(tracks.front().clips.size(), 1u);
    EXPECT_FALSE(splitClipCore(tracks, makeUuid(), 5));
}

// Speed keyframes times are media offsets. The cut goes where the viewer sees it: its timeline
// offset is mapped through the speed curve, not multiplied by the clip's constant speed.
TEST(ClipSplitting, SpeedKeyframesAreDividedAtTheMediaPointOfTheCut) {
    struct Case {
        const char* name;
        std::vector<SpeedKeyframe> keys;
        double mediaCut; // the cut, given as the media offset it must reach
        std::vector<double> first;
        std::vector<double> second;
    };
    // A keyframe lying on the cut ends the first half and starts the second without being doubled,
    // and the one at 8 becomes 8 - 4 = 4. With none at the cut, each half gains one there: 3 in
    // the first, 0 in the second, and 8 becomes 5.
    const Case cases[] = {
        {"on a keyframe",
         {SpeedKeyframe(0, 1, L), SpeedKeyframe(4, 2, L), SpeedKeyframe(8, 1, L)},
         4,
         {0, 4},
         {0, 4}},
        {"between keyframes", {SpeedKeyframe(0, 1, L), SpeedKeyframe(8, 3, L)}, 3, {0, 3}, {0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-zero timeline and media starts reveal a mix-up of absolute positions with offsets:
        // for a cut at media offset 4 the second half must start at media 9.
        Clip whole = clipAt(2, 10, 1, 5);
        whole.speedKeyframes = c.keys;
        std::vector<Track> tracks{track({whole})};
        // Goes from the media offset to the timeline with the clip's own curve, the reverse of
        // what the split does, so the expected times can be plain numbers.
        const double at = whole.timelineStart + whole.timelineOffset(c.mediaCut);
        const auto parts = splitClipCore(tracks, whole.id, at);
        ASSERT_TRUE(parts);
        EXPECT_NEAR(parts->first.mediaDuration, c.mediaCut, 1e-9);
        EXPECT_NEAR(parts->second.mediaStart, 5 + c.mediaCut, 1e-9);
        const auto firstTimes = times(parts->first.speedKeyframes);
        const auto secondTimes = times(parts->second.speedKeyframes);
        // Sizes are asserted first because the loops index both lists by the expected length.
        ASSERT_EQ(firstTimes.size(), c.first.size());
        ASSERT_EQ(secondTimes.size(), c.second.size());
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_NEAR(firstTimes[i], c.first[i], 1e-9);
        for (size_t i = 0; i < c.second.size(); ++i)
            EXPECT_NEAR(secondTimes[i], c.second[i], 1e-9);
        // The curves meet at the cut with the speed the whole clip had there.
        const double boundary = whole.speedAtMediaOffset(c.mediaCut);
        EXPECT_NEAR(parts->first.speedKeyframes.back().speed, boundary, 1e-9);
        EXPECT_NEAR(parts->second.speedKeyframes.front().speed, boundary, 1e-9);
        // New ids on the second part.
        for (const auto& k : parts->second.speedKeyframes) {
            for (const auto& old : c.keys)
                EXPECT_NE(k.id, old.id);
        }
    }
}

TEST(ClipSplitting, AddedSpeedKeyframesAreLinearAndKeptOnesKeepTheirEasing) {
    Clip whole = clipAt(0, 10);
    whole.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::easeIn),
                            SpeedKeyframe(8, 2, EasingMode::easeOut)};
    std::vector<Track> tracks{track({whole})};
    // The clip starts at 0, so the offset of media second 3 is also its timeline position.
    const auto parts = splitClipCore(tracks, whole.id, whole.timelineOffset(3));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->first.speedKeyframes.size(), 2u);
    EXPECT_EQ(parts->first.speedKeyframes[0], whole.speedKeyframes[0]);
    EXPECT_EQ(parts->first.speedKeyframes[1].easing, L);
    // The tail of an ease in is no easing mode: linear keyframes follow it up to the old 8.
    const auto& second = parts->second.speedKeyframes;
    // At least the cut, one keyframe in between and the old last one. The exact number is left
    // open because it depends on how finely the eased stretch is approximated.
    ASSERT_GE(second.size(), 3u);
    for (size_t i = 0; i + 1 < second.size(); ++i)
        EXPECT_EQ(second[i].easing, L);
    EXPECT_EQ(second.back().easing, EasingMode::easeOut);
    // The old keyframe at 8 lies 8 - 3 = 5 media seconds after the cut.
    EXPECT_NEAR(second.back().time, 5, 1e-12);
}

// A speed-keyframed clip whose constant speed disagrees with its curve: multiplying the offset by
// the constant speed would put the cut past the clip's media and give the second part a negative
// length.
TEST(ClipSplitting, RampedClipsAreCutThroughTheirCurveOrNotAtAll) {
    Clip slow = clipAt(0, 10, 4);
    slow.speedKeyframes = {SpeedKeyframe(0, 0.5, L), SpeedKeyframe(10, 0.5, L)}; // 20 s on the timeline
    std::vector<Track> tracks{track({slow})};
    // Through the curve, 10 s at speed 0.5 reach media second 5. The constant speed 4 would give
    // 40, far past the 10 s of media.
    const auto parts = splitClipCore(tracks, slow.id, 10);
    ASSERT_TRUE(parts);
    EXPECT_NEAR(parts->first.mediaDuration, 5, 1e-9);
    EXPECT_NEAR(parts->second.mediaDuration, 5, 1e-9);
    EXPECT_GT(parts->second.mediaDuration, 0);
    // Each half plays 5 media seconds at 0.5, so both last 10 s and add up to the original 20.
    EXPECT_NEAR(parts->first.timelineDuration(), 10, 1e-9);
    EXPECT_NEAR(parts->second.timelineDuration(), 10, 1e-9);

    // Keyframes reaching past the media count only as far as the media plays; a cut beyond the
    // clip is refused.
    Clip overlong = clipAt(0, 4);
    overlong.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(8, 1, L)};
    // Confirms the premise of the refusal: the clip ends at 4 although its keyframes run to 8, so
    // a cut at 6 lies outside it.
    ASSERT_NEAR(overlong.timelineDuration(), 4, 1e-9);
    std::vector<Track> second{track({overlong})};
    EXPECT_FALSE(splitClipCore(second, overlong.id, 6));
    EXPECT_EQ(second.front().clips, std::vector<Clip>{overlong});
}

TEST(ClipSplitting, VolumeKeyframesBecomeLinearAndClampedOnTheSecondPart) {
    Clip whole = clipAt(0, 10);
    whole.volumeKeyframes = {VolumeKeyframe(0, 0, L), VolumeKeyframe(2, 1, EasingMode::easeInOut),
                             VolumeKeyframe(8, 2, EasingMode::easeInOut)};
    std::vector<Track> tracks{track({whole})};
    const auto parts = splitClipCore(tracks, whole.id, 1);
    ASSERT_TRUE(parts);
    EXPECT_EQ(times(parts->first.volumeKeyframes), (std::vector<double>{0, 1}));
    // Halfway between volume 0 at 0 and volume 1 at 2, both halves must have 0.5 at the cut to
    // avoid a jump in loudness.
    EXPECT_DOUBLE_EQ(parts->first.volumeKeyframes.back().volume, 0.5);
    // The cut becomes 0, and the old times 2 and 8 become 1 and 7.
    EXPECT_EQ(times(parts->second.volumeKeyframes), (std::vector<double>{0, 1, 7}));
    EXPECT_DOUBLE_EQ(parts->second.volumeKeyframes.front().volume, 0.5);
    // Even the two keyframes taken over from the original lose their ease-in-out here, whereas a
    // speed keyframe kept by the second half retains its easing.
    for (const auto& k : parts->second.volumeKeyframes)
        EXPECT_EQ(k.easing, L);
}

TEST(ClipSplitting, EffectKeyframesAreDividedPerParameter) {
    Clip whole = clipAt(0, 10);
    Effect effect(EffectType::brightness);
    // Lies at 2, before the cut at 4, so it belongs to the first half unchanged.
    effect.keyframes[QStringLiteral("single")] = {PropertyKeyframe(2, 7, EasingMode::easeIn)};
    effect.keyframes[QStringLiteral("ramp")] = {PropertyKeyframe(0, 0, L), PropertyKeyframe(10, 10, L)};
    effect.keyframes[QStringLiteral("empty")] = {};
    whole.effects = {effect};
    std::vector<Track> tracks{track({whole})};
    const auto parts = splitClipCore(tracks, whole.id, 4);
    ASSERT_TRUE(parts);
    const auto& first = parts->first.effects[0].keyframes;
    const auto& second = parts->second.effects[0].keyframes;

    // A single keyframe goes to the side it lies on; the other side keeps the name, empty.
    EXPECT_EQ(first.at(QStringLiteral("single")), effect.keyframes[QStringLiteral("single")]);
    // Looking the name up with at() also requires it to be still there, so this tells an empty
    // list from a dropped parameter.
    EXPECT_TRUE(second.at(QStringLiteral("single")).empty());
    // A curve gains boundary keyframes at the cut carrying its value there.
    EXPECT_EQ(times(first.at(QStringLiteral("ramp"))), (std::vector<double>{0, 4}));
    // The ramp rises by 1 per second, so its value at the cut is 4 on both sides, and its end
    // moves from 10 to 6 in the second half.
    EXPECT_EQ(first.at(QStringLiteral("ramp")).back().value, 4);
    EXPECT_EQ(times(second.at(QStringLiteral("ramp"))), (std::vector<double>{0, 6}));
    EXPECT_EQ(second.at(QStringLiteral("ramp")).front().value, 4);
    // A parameter that had no keyframes to begin with keeps its name as well.
    EXPECT_TRUE(first.at(QStringLiteral("empty")).empty());
}
