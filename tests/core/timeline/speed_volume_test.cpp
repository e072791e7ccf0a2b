// Clip speed and volume with their keyframes: clamps, automation, moves and re-sorting as values,
// the envelope value, and the undo steps by name through the engine.
#include "timeline/ClipSpeedAndVolume.h"

#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Reduces keyframes to (time, value) pairs in stored order, so one comparison checks both values
// and sorting. Ids and easings are left out and have to be checked separately. Works for speed and
// volume keyframes alike, through keyframeValue.
template <class Keyframe> std::vector<std::pair<double, double>> points(const std::vector<Keyframe>& keys) {
    std::vector<std::pair<double, double>> out;
    for (const Keyframe& k : keys)
        out.emplace_back(k.time, keyframeValue(k));
    return out;
}

using Points = std::vector<std::pair<double, double>>;

// A 10 s clip of media at 1x from 0 s.
Clip tenSeconds() {
    return clipSpan(0, 10);
}

} // namespace

// Each case starts from a clip that already has a ramp, so an empty keyframe list afterwards shows
// that setting a constant speed removed it.
TEST(ClipSpeed, TheConstantIsClampedAndRemovesTheRamp) {
    struct Case {
        double speed;
        double stored;
    };
    // Finite speeds outside 0.25 to 4 are brought to the nearer limit, and that includes negative
    // ones: -3 is stored as 0.25, which makes the 10 s of media last 40 s.
    for (const Case& c : {Case{10, 4}, Case{0.1, 0.25}, Case{2, 2}, Case{-3, 0.25}}) {
        SCOPED_TRACE(c.speed);
        Clip clip = tenSeconds();
        clip.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(5, 3, L)};
        ASSERT_TRUE(changeSpeed(clip, c.speed));
        EXPECT_EQ(clip.speed, c.stored);
        EXPECT_TRUE(clip.speedKeyframes.empty());
        EXPECT_DOUBLE_EQ(clip.timelineDuration(), 10 / c.stored);
    }
    // Values that are not finite are refused instead of clamped. Infinity does not become 4, and
    // the clip keeps its speed of 1.
    Clip clip = tenSeconds();
    EXPECT_EQ(changeSpeed(clip, std::nan("")).error(), EditRefusal::invalidValue);
    EXPECT_EQ(changeSpeed(clip, INFINITY).error(), EditRefusal::invalidValue);
    EXPECT_EQ(clip.speed, 1);
}

// Runs as one sequence on a single clip, so each block depends on the keyframes the previous one
// left. Only the table of moves works on copies.
TEST(ClipSpeed, KeyframesAddMoveAndSortByTime) {
    Clip clip = tenSeconds();
    clip.speed = 1.5;
    clip.speedKeyframes = {SpeedKeyframe(2, 2, L)};
    // Automation replaces the ramp with a flat three-point one at the clip's speed.
    const auto middle = addSpeedAutomation(clip, 5, 9);
    ASSERT_TRUE(middle);
    // The old keyframe at 2 s is gone. The outer points sit at the media's ends with the clip's
    // own 1.5, and the requested 9 is stored as 4.
    EXPECT_EQ(points(clip.speedKeyframes), (Points{{0, 1.5}, {5, 4}, {10, 1.5}}));
    EXPECT_EQ(clip.speedKeyframes[1].id, middle.value());

    clip.speedKeyframes = {};
    const Uuid k1 = addSpeedKeyframe(clip, 1, 1).value();
    const Uuid k2 = addSpeedKeyframe(clip, 2, 2).value();
    const Uuid k3 = addSpeedKeyframe(clip, 3, 0.1).value(); // stored 0.25
    const Uuid k12 = addSpeedKeyframe(clip, 12, 1).value(); // an added time is kept
    EXPECT_EQ(points(clip.speedKeyframes), (Points{{1, 1}, {2, 2}, {3, 0.25}, {12, 1}}));
    // Removing the keyframe at 12 s leaves the three that the table of moves starts from.
    ASSERT_TRUE(deleteSpeedKeyframe(clip, k12));

    // An empty time or speed leaves that half of the keyframe as it is. The expected order is
    // given as ids because they stay with a keyframe while its values may be clamped.
    struct Move {
        Uuid id;
        std::optional<double> time;
        std::optional<double> speed;
        std::vector<Uuid> order;
    };
    // Each from keyframes at 1 s, 2 s and 3 s; a keyframe moved onto another's time goes before it.
    const Clip base = clip;
    // A keyframe that passes a neighbour changes its index: k2 moved to 5 s goes behind k3. Moved
    // to 3 s it ties with k3 and comes first. Targets outside the media, 12 and -1, still sort to
    // the far ends.
    for (const Move& m : {Move{k2, 5, std::nullopt, {k1, k3, k2}}, Move{k2, 3, std::nullopt, {k1, k2, k3}},
                          Move{k1, 12, 9, {k2, k3, k1}}, Move{k3, -1, std::nullopt, {k3, k1, k2}}}) {
        Clip moved = base;
        ASSERT_TRUE(moveSpeedKeyframe(moved, m.id, m.time, m.speed));
        std::vector<Uuid> order;
        for (const SpeedKeyframe& k : moved.speedKeyframes)
            order.push_back(k.id);
        EXPECT_EQ(order, m.order);
    }
    // Moves are limited to the media and the speed range.
    ASSERT_TRUE(moveSpeedKeyframe(clip, k1, 12, 9));
    EXPECT_EQ(points(clip.speedKeyframes).back(), std::pair(10.0, 4.0));
    // Refusals have distinct reasons: a move that gives neither time nor speed is unchanged, an
    // unknown id is not found, and a time that is not a number is invalid even when the speed
    // beside it is fine.
    EXPECT_EQ(moveSpeedKeyframe(clip, k1, std::nullopt, std::nullopt).error(), EditRefusal::unchanged);
    EXPECT_EQ(moveSpeedKeyframe(clip, makeUuid(), 1, 1).error(), EditRefusal::keyframeNotFound);
    EXPECT_EQ(moveSpeedKeyframe(clip, k1, std::nan(""), 1).error(), EditRefusal::invalidValue);

    ASSERT_TRUE(setSpeedKeyframeEasing(clip, k3, EasingMode::easeInOut));
    // k1 now sits at 10 s, so the order is k2, k3, k1 and index 1 is k3.
    EXPECT_EQ(clip.speedKeyframes[1].easing, EasingMode::easeInOut);
    // Two of three deleted: the clip plays wholly at the one left.
    ASSERT_TRUE(deleteSpeedKeyframe(clip, k1));
    ASSERT_TRUE(deleteSpeedKeyframe(clip, k3));
    // k2 is left with speed 2, so the clip lasts 5 s. The constant of 1.5 has no say while a
    // keyframe exists.
    EXPECT_DOUBLE_EQ(clip.timelineDuration(), 10 / clip.speedKeyframes[0].speed);
    ASSERT_TRUE(clearSpeedKeyframes(clip));
    EXPECT_EQ(clip.speed, 1.5); // the constant as it was before the ramp
    // Clearing an already empty ramp is refused, so a caller can tell that nothing happened.
    EXPECT_EQ(clearSpeedKeyframes(clip).error(), EditRefusal::unchanged);
}

// First the envelope as a pure function of keyframes and time, then the edits on one clip, where
// each step builds on the list the step before left.
TEST(ClipVolume, EnvelopeValueAndKeyframes) {
    struct Case {
        const char* name;
        std::vector<VolumeKeyframe> keys;
        double time;
        double expected;
    };
    // Outside the keyframes the nearest one's value holds. Between two, the easing of the left one
    // decides and the right one's is ignored, which is why the right ones here are ease in. Ease
    // out is cubic: halfway it has covered 1 - 0.5^3 = 0.875 of the way from 0 to 2, giving 1.75.
    const std::vector<Case> cases = {
        {"no keyframes: unity", {}, 3, 1.0},
        {"one keyframe", {VolumeKeyframe(4, 0.3, L)}, 0, 0.3},
        {"before the first", {VolumeKeyframe(1, 0.2, L), VolumeKeyframe(2, 0.8, L)}, 0, 0.2},
        {"after the last", {VolumeKeyframe(1, 0.2, L), VolumeKeyframe(2, 0.8, L)}, 5, 0.8},
        {"ease out halfway",
         {VolumeKeyframe(0, 0, EasingMode::easeOut), VolumeKeyframe(2, 2, EasingMode::easeIn)},
         1,
         1.75},
        {"linear halfway", {VolumeKeyframe(0, 0, L), VolumeKeyframe(2, 2, EasingMode::easeIn)}, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(TimelineViewModel::interpolatedVolume(c.keys, c.time), c.expected);
    }

    Clip clip = tenSeconds();
    // Volume is limited to 0 to 2, so 3 is stored as 2 and -1 as silence.
    for (const auto& [given, stored] : {std::pair(3.0, 2.0), std::pair(-1.0, 0.0), std::pair(0.7, 0.7)}) {
        ASSERT_TRUE(setVolume(clip, given));
        EXPECT_EQ(clip.volume, stored);
    }
    clip.volume = 1.2;
    clip.volumeKeyframes = {VolumeKeyframe(7, 0.1, L)};
    const Uuid middle = addVolumeAutomation(clip, 4, 0.5).value();
    // As with speed, automation drops the keyframe at 7 s and puts the clip's constant volume at
    // both ends of the media.
    EXPECT_EQ(points(clip.volumeKeyframes), (Points{{0, 1.2}, {4, 0.5}, {10, 1.2}}));
    EXPECT_EQ(clip.volumeKeyframes[1].id, middle);

    const Uuid early = addVolumeKeyframe(clip, -1, 3).value();
    // Adding clamps the volume but keeps the time, even before the media. Moving clamps both, so
    // the move to -0.5 below ends at 0.
    EXPECT_EQ(points(clip.volumeKeyframes).front(), std::pair(-1.0, 2.0));
    ASSERT_TRUE(moveVolumeKeyframe(clip, early, -0.5, std::nullopt));
    EXPECT_EQ(clip.volumeKeyframes[0].time, 0);
    ASSERT_TRUE(moveVolumeKeyframe(clip, early, 7, std::nullopt)); // past its neighbour: re-sorted
    EXPECT_EQ(clip.volumeKeyframes[2].id, early);
    ASSERT_TRUE(moveVolumeKeyframe(clip, middle, 11, -4));
    // The move is limited to 10 s and volume 0. It ties with the closing keyframe there and goes
    // before it, hence index 2 of four.
    EXPECT_EQ(points(clip.volumeKeyframes)[2], std::pair(10.0, 0.0));
    EXPECT_EQ(clip.volumeKeyframes[2].id, middle);
    ASSERT_TRUE(clearVolumeKeyframes(clip));
    EXPECT_EQ(clip.volume, 1.2);
    EXPECT_EQ(addVolumeKeyframe(clip, 1, std::nan("")).error(), EditRefusal::invalidValue);
    // Minus infinity is refused, while the finite -1 above was clamped to 0.
    EXPECT_EQ(setVolume(clip, -INFINITY).error(), EditRefusal::invalidValue);
}

// --- through the engine

namespace {

class EngineSpeedVolume : public EngineTest {};

} // namespace

// Edits run in a fixed order because later ones pick keyframes by index and the step names are
// compared as a sequence. The video track is locked, and the speed edits on it are still expected
// to apply.
TEST_F(EngineSpeedVolume, EachEditIsOneNamedStep) {
    const Clip a = clipSpan(0, 4);
    const Clip b = clipSpan(4, 8);
    const Clip sound = clipSpan(0, 10, 1, MediaType::audio);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b}, /*locked*/ true)},
                                            {trackOf("A1", TrackType::audio, {sound})}));

    engine().changeSpeed(a.id, 0.5); // grows over b, which makes way
    EXPECT_DOUBLE_EQ(currentClip(a.id).timelineEnd(), 8);
    EXPECT_EQ(currentClip(b.id).timelineStart, 8);
    EXPECT_EQ(currentClip(sound.id).timelineStart, 0);
    engine().addSpeedAutomation(a.id, 2, 2);
    engine().addSpeedKeyframe(a.id, true, 3, 1);
    // Automation put keyframes at 0, 2 and 4 s and the add put one at 3 s, so index 1 is the
    // automation's middle one and index 2, deleted next, is the added one.
    engine().setSpeedKeyframeEasing(a.id, currentClip(a.id).speedKeyframes[1].id, EasingMode::easeIn);
    engine().deleteSpeedKeyframe(a.id, currentClip(a.id).speedKeyframes[2].id);
    engine().clearSpeedKeyframes(a.id);
    EXPECT_EQ(currentClip(a.id).speed, 0.5);
    // The flag decides whether the add records an undo step. With false the keyframe is stored all
    // the same, but no name for it appears in the list below.
    engine().addSpeedKeyframe(a.id, false, 1, 2); // no step of its own
    EXPECT_EQ(currentClip(a.id).speedKeyframes.size(), 1u);

    const auto middle = engine().addVolumeAutomation(sound.id, 4, 0.5);
    ASSERT_TRUE(middle);
    EXPECT_EQ(currentClip(sound.id).volumeKeyframes[1].id, *middle);
    const auto added = engine().addVolumeKeyframe(sound.id, true, 6, 1.5);
    ASSERT_TRUE(added);
    EXPECT_EQ(currentClip(sound.id).volumeKeyframes[2].id, *added);
    engine().setVolumeKeyframeEasing(sound.id, *added, EasingMode::easeOut);
    engine().deleteVolumeKeyframe(sound.id, *middle);
    engine().clearVolumeKeyframes(sound.id);
    EXPECT_EQ(currentClip(sound.id).volume, 1);

    // Unknown clips and keyframes: no step, and the adds report nothing stored.
    const std::size_t steps = history().undoStack().size();
    EXPECT_FALSE(engine().addVolumeKeyframe(makeUuid(), true, 1, 1));
    EXPECT_FALSE(engine().addVolumeAutomation(makeUuid(), 1, 1));
    engine().changeSpeed(makeUuid(), 2);
    engine().deleteSpeedKeyframe(a.id, makeUuid());
    engine().deleteVolumeKeyframe(sound.id, makeUuid());
    // The envelope was cleared above, so this second clear has nothing to remove and must not
    // record a step.
    engine().clearVolumeKeyframes(sound.id);
    engine().setSpeedKeyframeEasing(a.id, makeUuid(), L);
    // A gesture on an unknown clip or keyframe reports false from its begin call.
    EXPECT_FALSE(engine().beginVolumeChange(makeUuid()));
    EXPECT_FALSE(engine().beginSpeedKeyframeDrag(makeUuid()));
    EXPECT_EQ(history().undoStack().size(), steps);

    EXPECT_EQ(actionNames(), (std::vector<QString>{
                                 "Change Speed", "Add Speed Automation", "Add Speed Keyframe",
                                 "Change Keyframe Easing", "Delete Speed Keyframe", "Clear Speed Keyframes",
                                 "Add Volume Automation", "Add Volume Keyframe", "Change Keyframe Easing",
                                 "Delete Volume Keyframe", "Clear Volume Keyframes"}));
    for (std::size_t i = 0; i < steps; ++i)
        app().undoLastEdit();
    // Undoing the recorded steps also takes back the push on b and the keyframe added without a
    // step.
    EXPECT_TRUE(current() == before);

    // Without a project a speed gesture says why.
    app().closeProject();
    EXPECT_FALSE(engine().beginSpeedChange(a.id));
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
}

TEST_F(EngineSpeedVolume, AClipThatGrowsOverItsNeighbourPushesTheLaterClipsOfItsTrack) {
    // Clips [0,2), [2,4) and [5,7) on V1 and a sound on A1; the edit is made on the first clip.
    // Later clips keep their gaps; a clip that gets shorter leaves a gap; one undo puts all back.
    struct Case {
        const char* edit;
        std::function<void(TimelineViewModel&, const Uuid&)> apply;
        double firstEnd;
        std::vector<double> laterStarts;
    };
    // The first clip holds 2 s of media. At a quarter speed it lasts 8 s and passes its
    // neighbour's start by 6 s, so both later clips move by 6: 2 to 8 and 5 to 11. Sped up it ends
    // at 1 s and nothing moves.
    const std::vector<Case> cases{
        {"slowed to a quarter", [](TimelineViewModel& e, const Uuid& id) { e.changeSpeed(id, 0.25); }, 8,
         {8, 11}},
        {"slowed to a half", [](TimelineViewModel& e, const Uuid& id) { e.changeSpeed(id, 0.5); }, 4, {4, 7}},
        {"sped up", [](TimelineViewModel& e, const Uuid& id) { e.changeSpeed(id, 2); }, 1, {2, 5}},
        {"a live slider value",
         [](TimelineViewModel& e, const Uuid& id) {
             e.beginSpeedChange(id);
             e.setClipSpeedLive(id, 0.25);
             e.endLiveDrag();
         },
         8, {8, 11}},
        {"a slow ramp",
         [](TimelineViewModel& e, const Uuid& id) {
             // Two equal keyframes over the whole media make a flat ramp, so the result must match
             // the constant quarter speed.
             e.addSpeedKeyframe(id, true, 0, 0.25);
             e.addSpeedKeyframe(id, true, 2, 0.25);
         },
         8, {8, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        const Clip a = clipSpan(0, 2), b = clipSpan(2, 4), d = clipSpan(5, 7);
        const Clip sound = clipSpan(1, 9, 1, MediaType::audio);
        const Project before = open(
            projectWith({trackOf("V1", TrackType::video, {a, b, d})}, {trackOf("A1", TrackType::audio, {sound})}));
        c.apply(engine(), a.id);
        EXPECT_NEAR(currentClip(a.id).timelineEnd(), c.firstEnd, 1e-9);
        EXPECT_NEAR(currentClip(b.id).timelineStart, c.laterStarts[0], 1e-9);
        EXPECT_NEAR(currentClip(d.id).timelineStart, c.laterStarts[1], 1e-9);
        // The sound overlaps the stretch that grew but is on another track, so it stays where it
        // was.
        EXPECT_EQ(currentClip(sound.id).timelineStart, 1);
        // The neighbour is moved whole; the overlap must not trim its media.
        EXPECT_DOUBLE_EQ(currentClip(b.id).mediaDuration, 2);
        while (!history().undoStack().empty()) app().undoLastEdit();
        EXPECT_TRUE(*app().currentProject.get() == before);
    }
}

TEST_F(EngineSpeedVolume, AClipThatGivesUpLengthPullsBackWhatItsSpeedPushed) {
    // A [0,10), B [10,15) and C [17,20) on a track below the main one (no magnet packing); each
    // step is one typed speed of A or a move of B by the user. What A pushed comes back as A gets
    // shorter, never more: gaps the user made, before or after the push, stay.
    struct Step {
        double speed = 0;                 // A's new speed, or
        std::optional<double> moveBTo{}; // B moved there by the user
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double aEnd, bStart, cStart, push;
    };
    const auto moveB = [](double to) { return Step{0, to}; };
    // A's push is the length still owed back. At 0.5, A ends at 20 and pushes by 10; at 0.8 it
    // ends at 12.5, so 7.5 comes back and 2.5 remains. At 3 only the 10 pushed is returned,
    // leaving a gap after A. With B moved from 20 to 21 in between, the same 10 brings it to 11,
    // so the user's extra second survives.
    const std::vector<Case> cases{
        {"slowed to a half", {{0.5}}, 20, 20, 27, 10},
        {"slowed, then three times as fast", {{0.5}, {3}}, 10.0 / 3, 10, 17, 0},
        {"slowed, then a little faster", {{0.5}, {0.8}}, 12.5, 12.5, 19.5, 2.5},
        {"slowed, faster, slower again", {{0.5}, {0.8}, {0.4}}, 25, 25, 32, 15},
        {"sped up without a push: the gap stays", {{2}}, 5, 10, 17, 0},
        {"a gap the user made after the push stays", {{0.5}, moveB(21), {3}}, 10.0 / 3, 11, 17, 0},
        {"back to the same speed", {{0.25}, {1}}, 10, 10, 17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip a = clipSpan(0, 10), b = clipSpan(10, 15), d = clipSpan(17, 20);
        const Clip main = clipSpan(0, 30);
        const Project before = open(projectWith(
            {trackOf("V1", TrackType::video, {main}), trackOf("V2", TrackType::video, {a, b, d})}));
        for (const Step& step : c.steps) {
            if (step.moveBTo)
                engine().moveClip(b.id, *step.moveBTo);
            else
                engine().changeSpeed(a.id, step.speed);
        }
        EXPECT_NEAR(currentClip(a.id).timelineEnd(), c.aEnd, 1e-9);
        EXPECT_NEAR(currentClip(b.id).timelineStart, c.bStart, 1e-9);
        EXPECT_NEAR(currentClip(d.id).timelineStart, c.cStart, 1e-9);
        EXPECT_NEAR(currentClip(a.id).speedPush, c.push, 1e-9);
        // The shifts of B and C belong to the same step as the speed change that caused them.
        EXPECT_EQ(history().undoStack().size(), c.steps.size()); // one step each
        while (!history().undoStack().empty()) app().undoLastEdit();
        EXPECT_TRUE(*app().currentProject.get() == before);
    }
}

// A clip without a push writes no key at all, and a push that exists survives encoding and
// decoding unchanged.
TEST(ClipSpeedPush, KeptInTheDocumentOnlyWhenThereIsOne) {
    Clip clip = builders::clipAt(0, 5);
    EXPECT_FALSE(encodeJson(clip).value().contains("speedPush"));
    clip.speedPush = 2.5;
    const auto back = decodeJson<Clip>(encodeJson(clip).value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->speedPush, 2.5);
}
