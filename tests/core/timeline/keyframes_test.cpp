// Effect-parameter keyframes: the eased interpolation, the playhead's keyframe time (through the
// speed curve on ramped clips), the list operations as values, and the toggles at the playhead
// through the engine with one undo step per keyframe.
#include "timeline/ClipMediaMapping.h"
#include "timeline/PropertyKeyframeOperations.h"

#include "TimelineBuilders.h"
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {} // namespace

TEST(PropertyKeyframes, InterpolationEasesEachSegmentByItsLeftKeyframe) {
    struct Case {
        const char* name;
        std::vector<PropertyKeyframe> keys;
        double time;
        double expected;
    };
    // An empty list yields 0, and outside the keyed range the nearest keyframe's value holds. The
    // unsorted case passes the 2 s keyframe first: at 1 s, halfway from 0 to 4, the answer is 2
    // only if the list is read by time. With keyframes of 10 and 20 both at 1 s, the earlier entry
    // wins, since the segment from 0 s ends on it.
    const std::vector<Case> cases = {
        {"no keyframes", {}, 3, 0},
        {"one keyframe holds everywhere", {PropertyKeyframe(2, 7, L)}, -5, 7},
        {"before the first", {PropertyKeyframe(1, 3, L), PropertyKeyframe(2, 5, L)}, 0, 3},
        {"after the last", {PropertyKeyframe(1, 3, L), PropertyKeyframe(2, 5, L)}, 9, 5},
        {"ease in",
         {PropertyKeyframe(0, 0, EasingMode::easeIn), PropertyKeyframe(1, 1, EasingMode::easeOut)},
         0.5,
         0.125},
        {"ease out",
         {PropertyKeyframe(0, 0, EasingMode::easeOut), PropertyKeyframe(1, 1, EasingMode::easeIn)},
         0.5,
         0.875},
        {"ease in-out", {PropertyKeyframe(0, 0, EasingMode::easeInOut), PropertyKeyframe(1, 1, L)}, 0.5, 0.5},
        {"unsorted lists are read in time order",
         {PropertyKeyframe(2, 4, L), PropertyKeyframe(0, 0, L)},
         1,
         2},
        {"two at one time: the segment ending there",
         {PropertyKeyframe(0, 0, L), PropertyKeyframe(1, 10, L), PropertyKeyframe(1, 20, L),
          PropertyKeyframe(2, 30, L)},
         1,
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(TimelineViewModel::interpolatedValue(c.keys, c.time), c.expected);
    }
}

// Keyframe times count media seconds from the start of the clip, not timeline seconds. At constant
// speed that is (playhead - start) * speed, here (11 - 10) * 2 = 2.
TEST(PropertyKeyframes, ThePlayheadKeyframeTimeFollowsTheSpeedCurve) {
    Clip fast = clipSpan(10, 15, 2); // speed 2 from 10 s
    EXPECT_DOUBLE_EQ(keyframeTimeAt(fast, 11), 2);
    // A playhead before the clip gives (9 - 10) * 2 = -2. Callers get the raw time, so a range
    // limit has to be applied where a keyframe is stored, as the move operation does.
    EXPECT_DOUBLE_EQ(keyframeTimeAt(fast, 9), -2); // unclamped before the clip

    Clip ramped = clipSpan(0, 10);
    // The speed climbs linearly from 1 to 2, so no single factor maps the playhead to media time.
    ramped.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(4, 2, L)};
    const double shown = ramped.mediaOffset(3); // the media the clip shows 3 s in
    EXPECT_NEAR(keyframeTimeAt(ramped, 3), shown, 1e-9);
    // Guards the check above against passing by accident: if the curve were ignored, the result
    // would be 3 * ramped.speed, and this shows that value to be more than 0.3 s away.
    EXPECT_GT(std::fabs(shown - 3 * ramped.speed), 0.3); // the constant speed would be far off
    // Past the end the mapping carries on at the last speed, 2, so one more timeline second adds
    // two media seconds to mediaDuration.
    EXPECT_NEAR(keyframeTimeAt(ramped, ramped.timelineDuration() + 1), ramped.mediaDuration + 2, 1e-6);
}

// The list operations work directly on an Effect, without a project or undo. The steps share one
// effect, so the times expected further down depend on the moves before them.
TEST(PropertyKeyframes, ListOperationsKeepTimeOrderAndDropEmptyEntries) {
    Effect effect(EffectType::contrast);
    const Uuid at3 = addPropertyKeyframe(effect, kIntensity, 3, 1);
    const Uuid at1 = addPropertyKeyframe(effect, kIntensity, 1, 0.5);
    // Equal times are allowed. A new keyframe goes behind those already at its time, so this one
    // ends up at index 2, and the order matters because lookups by time take the first match.
    const Uuid second3 = addPropertyKeyframe(effect, kIntensity, 3, 2); // after the one already at 3 s
    EXPECT_EQ(builders::times(effect.keyframes[kIntensity]), (std::vector<double>{1, 3, 3}));
    EXPECT_EQ(effect.keyframes[kIntensity][2].id, second3);

    // An empty optional leaves that half of the keyframe as it was, so time and value can be moved
    // separately.
    struct Move {
        std::optional<double> time;
        std::optional<double> value;
        std::vector<double> expectedTimes;
    };
    // Past the media duration (10 s) stores 10, below 0 stores 0; the list re-sorts.
    for (const Move& m : {Move{12, std::nullopt, {3, 3, 10}}, Move{-4, std::nullopt, {0, 3, 3}},
                          Move{std::nullopt, -50, {0, 3, 3}}}) {
        // The same keyframe is moved in each pass, from where the last one left it: 1 to 10, then
        // to 0, then a change of value alone that keeps it at 0. The last argument is the media
        // duration that caps the time.
        ASSERT_TRUE(movePropertyKeyframe(effect, kIntensity, at1, m.time, m.value, 10));
        EXPECT_EQ(builders::times(effect.keyframes[kIntensity]), m.expectedTimes);
    }
    EXPECT_EQ(effect.keyframes[kIntensity][0].value, -50); // values are not clamped
    // An unknown id is refused, and the refusal is reported through error() rather than by adding
    // a keyframe.
    EXPECT_EQ(movePropertyKeyframe(effect, kIntensity, makeUuid(), 1, 1, 10).error(),
              EditRefusal::keyframeNotFound);
    // A time that is not finite is refused as invalid. It is not treated as merely too large,
    // which would have put the keyframe at 10 s.
    EXPECT_EQ(movePropertyKeyframe(effect, kIntensity, at1, INFINITY, 1, 10).error(),
              EditRefusal::invalidValue);

    ASSERT_TRUE(setPropertyKeyframeEasing(effect, kIntensity, at3, EasingMode::easeOut));
    // Index 1 is at3: the moved keyframe now sits at 0 s, and at3 was added before the other
    // keyframe at 3 s.
    EXPECT_EQ(effect.keyframes[kIntensity][1].easing, EasingMode::easeOut);
    ASSERT_TRUE(deletePropertyKeyframe(effect, kIntensity, at3));
    ASSERT_TRUE(deletePropertyKeyframe(effect, kIntensity, second3));
    ASSERT_TRUE(deletePropertyKeyframe(effect, kIntensity, at1));
    // Asks with contains, because indexing with [] would itself create the entry whose absence is
    // being checked.
    EXPECT_FALSE(effect.keyframes.contains(kIntensity)); // the emptied list leaves no entry
    // With the entry gone, deleting by an id that used to exist reports a missing keyframe, while
    // clearing reports that nothing changed. Callers can tell the two apart.
    EXPECT_EQ(deletePropertyKeyframe(effect, kIntensity, at1).error(), EditRefusal::keyframeNotFound);
    EXPECT_EQ(clearPropertyKeyframes(effect, kIntensity).error(), EditRefusal::unchanged);
}

// The toggle is planned as a value: it names a keyframe to delete, or a time and value to add, and
// leaves the clip as it is. That is why one clip can serve all the cases and the indices stay
// valid.
TEST(PropertyKeyframes, ATogglePlansADeletionWithinToleranceOrAnAdditionHoldingTheShownValue) {
    struct Case {
        double playhead;                    // the clip starts at 0 at speed 1
        std::optional<std::size_t> deleted; // index of the keyframe deleted
        double addedValue;
    };
    // Keyframes (1 s: 0) (2 s: 1) (2.02 s: 5) (4 s: 0).
    const std::vector<Case> cases = {
        {2.03, 1, 0},                 // 0.03 s away: deleted (the first within tolerance, not the nearer one)
        {2.05, 2, 0},                 // only the third lies within 1/30 s
        {2.1, std::nullopt, 4.79798}, // 0.08 s past the third: added with the value shown there
        {1.5, std::nullopt, 0.5},
    };
    Effect contrast(EffectType::contrast);
    contrast.keyframes[kIntensity] = {PropertyKeyframe(1, 0, L), PropertyKeyframe(2, 1, L),
                                      PropertyKeyframe(2.02, 5, L), PropertyKeyframe(4, 0, L)};
    // Stored value without keyframes, used at the end to show that the stored value is taken when
    // there is no curve to read.
    contrast.parameters[QStringLiteral("gain")] = 0.7;
    Clip clip = clipSpan(0, 10);
    clip.effects = {contrast};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playhead);
        const auto step = parameterToggle(clip, contrast.id, kIntensity, c.playhead);
        ASSERT_TRUE(step);
        if (c.deleted) {
            EXPECT_EQ(step->deletedKeyframeID, contrast.keyframes[kIntensity][*c.deleted].id);
        } else {
            EXPECT_FALSE(step->deletedKeyframeID);
            // The clip starts at 0 and runs at speed 1, so the planned keyframe time equals the
            // playhead.
            EXPECT_DOUBLE_EQ(step->time, c.playhead);
            // The loose tolerance is for the expected 4.79798, which is rounded to five decimals.
            EXPECT_NEAR(step->value, c.addedValue, 1e-4);
        }
    }
    // An effect id that is not on the clip gives no plan at all, which differs from a plan to add.
    EXPECT_FALSE(parameterToggle(clip, makeUuid(), kIntensity, 2));
    // With one keyframe at 2 s: 0.03 s away it is deleted, 0.034 s away a new one is added.
    Clip single = clip;
    // A lone keyframe lets the tolerance be tested on both sides without a neighbour taking the
    // match: 0.03 s is inside 1/30 s and 0.034 s is outside, before and after alike.
    single.effects[0].keyframes[kIntensity] = {PropertyKeyframe(2, 1, L)};
    EXPECT_TRUE(parameterToggle(single, contrast.id, kIntensity, 2.03)->deletedKeyframeID);
    EXPECT_TRUE(parameterToggle(single, contrast.id, kIntensity, 1.97)->deletedKeyframeID);
    EXPECT_FALSE(parameterToggle(single, contrast.id, kIntensity, 2.034)->deletedKeyframeID);
    EXPECT_FALSE(parameterToggle(single, contrast.id, kIntensity, 1.966)->deletedKeyframeID);
    // A parameter without keyframes is added at its stored value, else the kind's default, else 0.
    EXPECT_EQ(parameterToggle(clip, contrast.id, QStringLiteral("gain"), 3)->value, 0.7);
    EXPECT_EQ(parameterToggle(clip, contrast.id, QStringLiteral("unknown"), 3)->value, 0);
}

// --- through the engine

namespace {

class EngineKeyframes : public EngineTest {};

} // namespace

// Runs the same operations through the engine, counting undo steps and then undoing them all to
// get back the opened project.
TEST_F(EngineKeyframes, ToggleAtThePlayheadAndTheListEditsTakeOneStepEach) {
    Effect contrast(EffectType::contrast);
    Clip fast = clipSpan(10, 15, 2); // speed 2 from 10 s: playhead 11 s is keyframe time 2 s
    fast.effects = {contrast};
    // The track is locked on purpose: the keyframe edits below still go through.
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {fast}, /*locked*/ true)}));
    app().setCurrentTime(11);

    engine().togglePropertyKeyframeAtPlayhead(fast.id, contrast.id, kIntensity);
    // Looks the list up afresh on each call, so the checks see the clip as the last edit left it.
    // It uses at(), which throws when the parameter has no entry, so call it only while keyframes
    // exist.
    const auto& keys = [&]() -> const std::vector<PropertyKeyframe>& {
        return currentClip(fast.id).effects[0].keyframes.at(kIntensity);
    };
    ASSERT_EQ(keys().size(), 1u);
    EXPECT_DOUBLE_EQ(keys()[0].time, 2);
    // With no keyframes and no value set by the test, the toggle stores the kind's default, so
    // adding the first keyframe does not change the picture.
    EXPECT_EQ(keys()[0].value, defaultParameters(EffectType::contrast).at(kIntensity));
    EXPECT_EQ(engine().currentParameterValue(fast.id, contrast.id, kIntensity), keys()[0].value);
    EXPECT_FALSE(engine().currentParameterValue(makeUuid(), contrast.id, kIntensity));

    // The time 6 is keyframe time, not a timeline position. It sorts after the keyframe at 2 s,
    // which is why the new one is read at index 1.
    engine().addPropertyKeyframe(fast.id, contrast.id, kIntensity, 6, 3);
    const Uuid at6 = keys()[1].id;
    engine().setPropertyKeyframeEasing(fast.id, contrast.id, kIntensity, at6, EasingMode::easeIn);
    EXPECT_EQ(keys()[1].easing, EasingMode::easeIn);
    engine().deletePropertyKeyframe(fast.id, contrast.id, kIntensity, at6);
    // The playhead has stayed at 11 s, so the same call that added the keyframe now finds it and
    // removes it.
    engine().togglePropertyKeyframeAtPlayhead(fast.id, contrast.id, kIntensity); // deletes the one at 2 s
    EXPECT_FALSE(currentClip(fast.id).effects[0].hasKeyframes());
    engine().addPropertyKeyframe(fast.id, contrast.id, kIntensity, 1, 1);
    engine().clearPropertyKeyframes(fast.id, contrast.id, kIntensity);

    // Unmatched ids record nothing.
    const std::size_t steps = history().undoStack().size();
    // The list is already cleared here, so the third call has nothing to clear; the others name a
    // keyframe or an effect that does not exist.
    engine().deletePropertyKeyframe(fast.id, contrast.id, kIntensity, makeUuid());
    engine().setPropertyKeyframeEasing(fast.id, contrast.id, kIntensity, makeUuid(), L);
    engine().clearPropertyKeyframes(fast.id, contrast.id, kIntensity);
    engine().addPropertyKeyframe(fast.id, makeUuid(), kIntensity, 1, 1);
    engine().togglePropertyKeyframeAtPlayhead(fast.id, makeUuid(), kIntensity);
    EXPECT_EQ(history().undoStack().size(), steps);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Keyframe", "Add Keyframe", "Change Keyframe Easing",
                                                   "Delete Keyframe", "Delete Keyframe", "Add Keyframe",
                                                   "Clear Keyframes"}));
    // Undoes the seven recorded steps one by one. Ending at the opened project shows that no edit
    // slipped in outside a step.
    for (std::size_t i = 0; i < steps; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);
}

// On a clip whose speed changes twice, the toggle, the playhead's keyframe time and the parameter
// write must all agree on one media time; otherwise a write would land beside the keyframe just
// made.
TEST_F(EngineKeyframes, AKeyframeToggledOnARampedClipLandsOnTheMediaTimeThePlayheadShows) {
    Clip ramped = clipSpan(5, 15);
    ramped.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(4, 2, EasingMode::easeIn),
                             SpeedKeyframe(8, 0.5, L)};
    Effect blur(EffectType::gaussianBlur);
    ramped.effects = {blur};
    open(projectWith({trackOf("V1", TrackType::video, {ramped})}));
    for (const double playhead : {6.0, 8.5, 10.0}) {
        SCOPED_TRACE(playhead);
        app().setCurrentTime(playhead);
        // Computed from the local clip, which stays valid because the edits here touch the effect
        // and not the speed curve.
        const double shown = ramped.mediaOffset(playhead - ramped.timelineStart);
        EXPECT_NEAR(*engine().playheadKeyframeTime(currentClip(ramped.id)), shown, 1e-9);
        // The three playheads lie far more than the tolerance apart, so each pass adds a keyframe
        // and the list grows.
        engine().togglePropertyKeyframeAtPlayhead(ramped.id, blur.id, QStringLiteral("radius"));
        // Takes a copy, not a reference, so the size check below compares against the list as it
        // was before the parameter write.
        const auto keys = currentClip(ramped.id).effects[0].keyframes.at(QStringLiteral("radius"));
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                [&](const PropertyKeyframe& k) { return std::fabs(k.time - shown) < 1e-9; }));
        // A parameter write there updates that keyframe instead of making another.
        engine().updateEffectParameter(blur.id, ramped.id, QStringLiteral("radius"), playhead);
        EXPECT_EQ(currentClip(ramped.id).effects[0].keyframes.at(QStringLiteral("radius")).size(),
                  keys.size());
        EXPECT_NEAR(engine().currentParameterValue(ramped.id, blur.id, QStringLiteral("radius")).value(),
                    playhead, 1e-9);
    }
}

// The toggle first adds the transform effects the clip lacks and then keys their parameters. The
// additions are outside undo, so undoing every step does not bring back the opened project.
TEST_F(EngineKeyframes, TheTransformToggleAddsTheFourEffectsThenOneStepPerParameter) {
    Clip clip0 = clipSpan(0, 10);
    clip0.effects = {Effect(EffectType::brightness)};
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {clip0})}));
    app().setCurrentTime(2);
    EXPECT_FALSE(engine().isTransformParameterKeyframed(clip0.id));

    engine().toggleTransformKeyframe(clip0.id);
    // Refers into the open project, so it is read only up to the next edit; later checks fetch the
    // clip again.
    const Clip& toggled = currentClip(clip0.id);
    EXPECT_EQ(
        (std::vector<EffectType>{toggled.effects[1].type, toggled.effects[2].type, toggled.effects[3].type,
                                 toggled.effects[4].type}),
        (std::vector{EffectType::scale, EffectType::position, EffectType::rotation, EffectType::opacity}));
    // Six steps from one toggle: scale and position have two parameters each, rotation and opacity
    // one each.
    EXPECT_EQ(actionNames(), std::vector<QString>(6, QStringLiteral("Add Keyframe")));
    EXPECT_EQ(toggled.effects[1].keyframes.at(QStringLiteral("x"))[0].value,
              defaultParameters(EffectType::scale).at(QStringLiteral("x")));
    EXPECT_TRUE(engine().isTransformParameterKeyframed(clip0.id));
    EXPECT_TRUE(engine().hasTransformKeyframeAtPlayhead(clip0.id));
    // 0.05 s from the keyframes is beyond the tolerance of 1/30 s, so none counts as being at the
    // playhead.
    app().setCurrentTime(2.05);
    EXPECT_FALSE(engine().hasTransformKeyframeAtPlayhead(clip0.id));

    // Undoing all six leaves the four effects, which were added without a step.
    const Clip withEffects = [&] {
        // Builds the expected clip from the current one by dropping just the keyframes, so the
        // effect ids match in the comparison after the undos.
        Clip c = currentClip(clip0.id);
        for (Effect& e : c.effects)
            e.keyframes.clear();
        return c;
    }();
    for (int i = 0; i < 6; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(currentClip(clip0.id) == withEffects);
    EXPECT_FALSE(current() == before);

    // One keyframe near the playhead: only it goes. Several: each parameter loses its first.
    app().redoLastEdit();
    app().redoLastEdit(); // scale x and y at 2 s
    // 0.02 s away is still at the playhead, so the toggle deletes. The four parameters without
    // keyframes get none: one match anywhere turns the whole toggle into a deletion.
    app().setCurrentTime(2.02);
    const std::size_t steps = history().undoStack().size();
    engine().toggleTransformKeyframe(clip0.id);
    EXPECT_EQ(history().undoStack().size(), steps + 2);
    EXPECT_FALSE(currentClip(clip0.id).effects[1].hasKeyframes());
    EXPECT_FALSE(engine().isTransformParameterKeyframed(clip0.id));
    EXPECT_EQ(actionNames().back(), QStringLiteral("Delete Keyframe"));
}

// All four effects are present, so none is added. A single match, translateX at 3 s, decides for
// deletion, and the keyframes at other times stay.
TEST_F(EngineKeyframes, TheTransformToggleDeletesOnlyWhatLiesAtThePlayhead) {
    Effect position(EffectType::position);
    position.keyframes[QStringLiteral("translateX")] = {PropertyKeyframe(1, 0.1, L),
                                                        PropertyKeyframe(3, 0.2, L)};
    Effect scale(EffectType::scale);
    scale.keyframes[QStringLiteral("y")] = {PropertyKeyframe(5, 2, L)};
    Effect rotation(EffectType::rotation);
    Effect opacity(EffectType::opacity);
    Clip c = clipSpan(0, 10);
    c.effects = {scale, position, rotation, opacity};
    open(projectWith({trackOf("V1", TrackType::video, {c})}));
    // 0.01 s from the keyframe at 3 s, and seconds away from those at 1 s and 5 s.
    app().setCurrentTime(3.01);
    engine().toggleTransformKeyframe(c.id);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Delete Keyframe")});
    EXPECT_EQ(builders::times(currentClip(c.id).effects[1].keyframes.at(QStringLiteral("translateX"))),
              std::vector<double>{1});
    EXPECT_EQ(currentClip(c.id).effects[0].keyframes.at(QStringLiteral("y")).size(), 1u);
}
