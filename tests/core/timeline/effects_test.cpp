// Effects on clips, effect and voice presets and the effect clipboard: the list operations and the
// keyframe-aware parameter write as values, then through the engine with the undo step by name
// after each and no step for an edit that changes nothing.
#include "timeline/EffectClipboard.h"
#include "timeline/EffectOperations.h"
#include "timeline/EffectPresetOperations.h"

#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Order and repeats are kept, so comparing two of these lists checks the positions of the effects
// too. Comparing by type leaves out the ids, which new effects get afresh.
std::vector<EffectType> typesOf(const std::vector<Effect>& effects) {
    std::vector<EffectType> types;
    for (const Effect& e : effects)
        types.push_back(e.type);
    return types;
}

// The given values are written over what the constructor sets, so parameters that are not named
// keep their starting values.
Effect effectOf(EffectType type, std::map<QString, double> parameters = {}) {
    Effect effect(type);
    for (const auto& [k, v] : parameters)
        effect.parameters[k] = v;
    return effect;
}

Clip clipWithEffects(std::vector<Effect> effects, double start = 0, double end = 10) {
    Clip clip = clipSpan(start, end);
    clip.effects = std::move(effects);
    return clip;
}

// (time, value) of each keyframe of the list.
std::vector<std::pair<double, double>> points(const std::vector<PropertyKeyframe>& keys) {
    std::vector<std::pair<double, double>> out;
    for (const PropertyKeyframe& k : keys)
        out.emplace_back(k.time, k.value);
    return out;
}

// A failed size check leaves only this helper, and the calling test goes on. The check has to come
// first because the loop indexes `actual` by the length of `expected`.
void expectPoints(const std::vector<PropertyKeyframe>& keys,
                  const std::vector<std::pair<double, double>>& expected) {
    const auto actual = points(keys);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "keyframe " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "keyframe " << i;
    }
}

const QString kX = QStringLiteral("x");

} // namespace

// The destination is a position in the list as it was before anything is taken out. With offset 0
// and destination 2, brightness goes in front of vignette, giving contrast, brightness, vignette.
// Destination 3, the size of the list, means the end, and 4 is out of range.
TEST(EffectOperations, ReorderMovesTheOffsetsInFrontOfTheDestination) {
    using T = EffectType;
    struct Case {
        // Several offsets move as one block and keep their order. For {0, 2} and destination 1,
        // brightness and vignette both land in front of contrast.
        std::set<std::size_t> offsets;
        std::size_t destination;
        std::optional<std::vector<T>> expected; // none: refused
    };
    const std::vector<Case> cases = {
        {{0}, 2, std::vector{T::contrast, T::brightness, T::vignette}},
        {{0}, 3, std::vector{T::contrast, T::vignette, T::brightness}},
        {{2}, 0, std::vector{T::vignette, T::brightness, T::contrast}},
        {{0, 2}, 1, std::vector{T::brightness, T::vignette, T::contrast}},
        {{0, 2}, 3, std::vector{T::contrast, T::brightness, T::vignette}},
        {{0}, 0, std::nullopt}, // the same order
        {{0}, 1, std::nullopt},
        {{}, 1, std::nullopt},
        {{3}, 0, std::nullopt}, // out of range
        {{0}, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        Clip clip = clipWithEffects({Effect(T::brightness), Effect(T::contrast), Effect(T::vignette)});
        const Clip before = clip;
        // The clip is changed in place, so a refusal must leave it untouched. An order that comes
        // out the same counts as a refusal too, which lets the engine skip the undo step.
        const ChangeResult result = reorderEffects(clip, c.offsets, c.destination);
        EXPECT_EQ(bool(result), c.expected.has_value());
        if (c.expected)
            EXPECT_EQ(typesOf(clip.effects), *c.expected);
        else
            EXPECT_TRUE(clip == before);
    }
}

TEST(EffectOperations, APlainWriteChangesTheStoredValueAKeyframedOneTheKeyframeAtThePlayhead) {
    struct Case {
        const char* name;
        std::vector<PropertyKeyframe> keys; // of the contrast effect's "intensity"
        std::optional<double> playhead;     // the clip starts at 0 at speed 1
        std::vector<std::pair<double, double>> expectedKeys;
        // A write that lands in a keyframe leaves the stored value at 1.0. Only a plain write
        // turns it into 1.7.
        double expectedStored;
    };
    // The limit of 1/30 s is about 0.033. A playhead at 2.02 is 0.02 from the keyframe and changes
    // it, while 2.04 is 0.04 away and adds another beside it.
    const std::vector<Case> cases = {
        {"no keyframes: plain", {}, 2, {}, 1.7},
        {"within 1/30 s: the keyframe takes the value",
         {PropertyKeyframe(2.0, 0.5, EasingMode::linear)},
         2.02,
         {{2.0, 1.7}},
         1.0},
        {"beyond it: a second keyframe",
         {PropertyKeyframe(2.0, 0.5, EasingMode::linear)},
         2.04,
         {{2.0, 0.5}, {2.04, 1.7}},
         1.0},
        {"sorted in by time",
         {PropertyKeyframe(3.0, 0.5, EasingMode::linear)},
         1,
         {{1, 1.7}, {3.0, 0.5}},
         1.0},
        {"no playhead (no app state): plain",
         {PropertyKeyframe(2.0, 0.5, EasingMode::linear)},
         std::nullopt,
         {{2.0, 0.5}},
         1.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Effect contrast(EffectType::contrast);
        contrast.parameters[kIntensity] = 1.0;
        // Without keyframes the map gets no entry at all, not an empty list. The check after the
        // write relies on this to show that a plain write creates no entry.
        if (!c.keys.empty()) contrast.keyframes[kIntensity] = c.keys;
        Clip clip = clipWithEffects({contrast});
        ASSERT_TRUE(writeEffectParameter(clip, contrast.id, kIntensity, 1.7, c.playhead));
        const Effect& written = clip.effects[0];
        EXPECT_EQ(written.parameters.at(kIntensity), c.expectedStored);
        if (c.expectedKeys.empty())
            EXPECT_FALSE(written.keyframes.contains(kIntensity));
        else
            expectPoints(written.keyframes.at(kIntensity), c.expectedKeys);
    }
}

// Once a transform effect of the clip has keyframes, a write to another transform parameter is
// keyframed as well. That parameter first gets keyframes with its stored value at the existing
// times, here 1 and 3, so that the new value at the playhead does not spread over the whole clip.
TEST(EffectOperations, ATransformParameterThatStartsToBeAnimatedIsSeeded) {
    struct Case {
        double playhead;
        std::vector<std::pair<double, double>> expectedX;
    };
    // Position keyframes at 1 s and 3 s; scale "x" stored as 1.0 without keyframes; write 1.5.
    for (const Case& c :
         std::vector<Case>{{2, {{1, 1.0}, {2, 1.5}, {3, 1.0}}}, {3.01, {{1, 1.0}, {3, 1.5}}}}) {
        // At playhead 2 the new keyframe goes between the two seeded ones. At 3.01 it is within
        // 1/30 s of the seeded one at 3, which takes the value 1.5 and keeps its time.
        SCOPED_TRACE(c.playhead);
        Effect position(EffectType::position);
        // The keyframes are given with the later one first, while the seeded list is expected in
        // time order, so the seeding may not just copy the order it finds.
        position.keyframes[QStringLiteral("translateX")] = {PropertyKeyframe(3, 0.2, EasingMode::linear),
                                                            PropertyKeyframe(1, 0.1, EasingMode::linear)};
        Effect scale = effectOf(EffectType::scale, {{kX, 1.0}});
        Clip clip = clipWithEffects({position, scale});
        ASSERT_TRUE(writeEffectParameter(clip, scale.id, kX, 1.5, c.playhead));
        expectPoints(clip.effects[1].keyframes.at(kX), c.expectedX);
        EXPECT_EQ(clip.effects[1].parameters.at(kX), 1.0); // keyframe mode leaves the stored value
        // Only the parameter that was written is seeded. Its sibling "y" stays without keyframes
        // and goes on using its stored value.
        EXPECT_FALSE(clip.effects[1].keyframes.contains(QStringLiteral("y")));
    }

    // Only transform keyframes make a transform write keyframed.
    Effect blur(EffectType::gaussianBlur);
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(1, 3, EasingMode::linear)};
    Effect rotation(EffectType::rotation);
    Clip clip = clipWithEffects({blur, rotation});
    // The clip does have keyframes, but they belong to the blur. The rotation is therefore written
    // as a plain value although a playhead is given.
    ASSERT_TRUE(writeEffectParameter(clip, rotation.id, QStringLiteral("degrees"), 45, 2));
    EXPECT_EQ(clip.effects[1].parameters.at(QStringLiteral("degrees")), 45);
    EXPECT_TRUE(clip.effects[1].keyframes.empty());

    // Refusals leave the clip as it was.
    const Clip before = clip;
    // The id is unknown while the value is valid, and the next call is the other way round, so
    // each refusal has a single possible reason.
    EXPECT_EQ(writeEffectParameter(clip, makeUuid(), kX, 1, 2).error(), EditRefusal::effectNotFound);
    EXPECT_EQ(writeEffectParameter(clip, rotation.id, kX, std::nan(""), 2).error(),
              EditRefusal::invalidValue);
    EXPECT_TRUE(clip == before);
}

TEST(EffectPresets, AnEffectPresetReplacesEverythingButTheTransform) {
    const EffectPreset& first = EffectPresetRegistry::shared().presets()[0];
    const EffectPreset& second = EffectPresetRegistry::shared().presets()[1];
    Effect echo = effectOf(EffectType::echo);
    Clip clip = clipWithEffects({Effect(EffectType::brightness), Effect(EffectType::scale), echo,
                                 Effect(EffectType::lutFilter), Effect(EffectType::opacity),
                                 Effect(EffectType::chromaKey)});
    // Scale and opacity survive and move to the front in their old order, with the preset's
    // effects behind them. Brightness, echo, the LUT filter and the chroma key go, although no
    // preset put them there.
    ASSERT_TRUE(applyEffectPreset(clip, first.makeEffects()));
    std::vector<EffectType> expected{EffectType::scale, EffectType::opacity};
    for (const PresetLayer& layer : first.layers)
        expected.push_back(layer.effectType);
    EXPECT_EQ(typesOf(clip.effects), expected);
    // Positions 0 and 1 are the surviving transform effects, so the preset's own start at 2. The
    // id they carry is what later marks them for removal.
    for (std::size_t i = 2; i < clip.effects.size(); ++i)
        EXPECT_EQ(clip.effects[i].presetID, first.id);

    // Again: one set, with new ids. Then another preset: only its effects besides the transform.
    const Uuid earlier = clip.effects[2].id;
    ASSERT_TRUE(applyEffectPreset(clip, first.makeEffects()));
    EXPECT_EQ(typesOf(clip.effects), expected);
    EXPECT_NE(clip.effects[2].id, earlier);
    ASSERT_TRUE(applyEffectPreset(clip, second.makeEffects()));
    // The size is the two transform effects plus the second preset's layers, so nothing of the
    // first preset is left.
    EXPECT_EQ(clip.effects.size(), 2 + second.layers.size());
    EXPECT_EQ(clip.effects.back().presetID, second.id);

    // Removing preset effects takes both presets' sets and leaves the hand-made and voice ones.
    Clip mixed = clipWithEffects({Effect(EffectType::vignette)});
    for (const Effect& e : first.makeEffects())
        mixed.effects.push_back(e);
    // The echo stands between the two sets, so the removal has to pick effects out of the middle
    // and cannot just cut off the end of the list.
    mixed.effects.push_back(echo);
    for (const Effect& e : second.makeEffects())
        mixed.effects.push_back(e);
    mixed.effects.push_back(Effect(EffectType::sepia));
    ASSERT_TRUE(removePresetEffects(mixed));
    EXPECT_EQ(typesOf(mixed.effects),
              (std::vector{EffectType::vignette, EffectType::echo, EffectType::sepia}));
    // A second removal finds no effect with a preset id and reports `unchanged`, from which the
    // engine knows to record no step.
    EXPECT_EQ(removePresetEffects(mixed).error(), EditRefusal::unchanged);
}

TEST(EffectPresets, VoicePresetsSwitchTheirEffectOnAndOff) {
    using T = EffectType;
    // This returns a copy of the last effect's parameters, where a newly added voice effect is
    // placed. It needs a clip with at least one effect.
    const auto params = [](const Clip& clip) { return clip.effects.back().parameters; };
    // Echo on a clip without one: added with its three values over the other defaults.
    Clip clip = clipWithEffects({Effect(T::brightness)});
    ASSERT_TRUE(applyVoicePreset(clip, *voicePreset(QStringLiteral("Echo"))));
    // The expectation starts from the defaults, so the comparison also fails if the preset drops
    // or alters a parameter that it does not set.
    auto expected = defaultParameters(T::echo);
    expected[QStringLiteral("delayTime")] = 0.35;
    expected[QStringLiteral("feedback")] = 0.5;
    expected[QStringLiteral("mix")] = 0.6;
    EXPECT_EQ(params(clip), expected);
    // Voice effects carry no preset id, which is why removing a preset leaves them on the clip.
    EXPECT_FALSE(clip.effects.back().presetID);
    // Applying the preset while its effect is present and enabled takes the effect off again. The
    // brightness effect is of another kind and stays.
    ASSERT_TRUE(applyVoicePreset(clip, *voicePreset(QStringLiteral("Echo"))));
    EXPECT_EQ(typesOf(clip.effects), std::vector{T::brightness});

    // A switched-off echo is replaced by a fresh, enabled one.
    Effect off(T::echo);
    // Being switched off decides the case: the echo is there, but the preset is meant to be heard,
    // so it is not treated as a request to remove it.
    off.isEnabled = false;
    clip = clipWithEffects({off});
    ASSERT_TRUE(applyVoicePreset(clip, *voicePreset(QStringLiteral("Echo"))));
    ASSERT_EQ(clip.effects.size(), 1u);
    EXPECT_NE(clip.effects[0].id, off.id);
    EXPECT_TRUE(clip.effects[0].isEnabled);

    // Pairs sharing a kind switch each other off, then on again with their own values.
    struct Pair {
        const char* first;
        const char* second;
        // A parameter whose value shows that the effect added last came from the second preset.
        // The type alone would not tell, since both presets use the same one.
        QString key;
        double secondValue;
    };
    for (const Pair& pair : {Pair{"Chipmunk", "Deep Voice", QStringLiteral("semitones"), -6},
                             Pair{"Radio", "Telephone", QStringLiteral("midGain"), 8}}) {
        SCOPED_TRACE(pair.first);
        Clip voiced = clipWithEffects({});
        ASSERT_TRUE(applyVoicePreset(voiced, *voicePreset(QString::fromLatin1(pair.first))));
        // The match is by effect type, not by preset name. The second preset finds the first one's
        // effect and removes it, and only the next call adds its own.
        ASSERT_TRUE(applyVoicePreset(voiced, *voicePreset(QString::fromLatin1(pair.second))));
        EXPECT_TRUE(voiced.effects.empty());
        ASSERT_TRUE(applyVoicePreset(voiced, *voicePreset(QString::fromLatin1(pair.second))));
        ASSERT_EQ(voiced.effects.size(), 1u);
        EXPECT_EQ(voiced.effects[0].parameters.at(pair.key), pair.secondValue);
    }
    // Names are matched with letter case. An unknown name gives a null pointer, so the
    // dereferences above work only because those names exist.
    EXPECT_EQ(voicePreset(QStringLiteral("echo")), nullptr);
    EXPECT_EQ(voicePreset(QStringLiteral("Robot")), nullptr);
}

TEST(EffectClipboard, CopyLeavesTheTransformOutAndPasteMergesByKind) {
    Effect brightness = effectOf(EffectType::brightness, {{kIntensity, 0.3}});
    brightness.keyframes[kIntensity] = {PropertyKeyframe(1, 0.1, EasingMode::easeIn)};
    Effect vignette(EffectType::vignette);
    // Assigning the whole map drops the default parameters, leaving the intensity as the only
    // entry. The merge below can then show that parameters are replaced and not combined.
    vignette.parameters = {{kIntensity, 0.9}};
    vignette.isEnabled = false;
    const Clip source = clipWithEffects({Effect(EffectType::scale), brightness, vignette});
    const std::vector<Effect> copied = copyableEffects(source);
    EXPECT_EQ(typesOf(copied), (std::vector{EffectType::brightness, EffectType::vignette}));
    EXPECT_EQ(copied[0].id, brightness.id); // copies keep their ids until pasted
    EXPECT_TRUE(
        copyableEffects(clipWithEffects({Effect(EffectType::scale), Effect(EffectType::position)})).empty());

    // This vignette differs from the copied one in its parameters, enabled state and preset id, so
    // the checks after the paste can tell which side each of them came from.
    Effect ownVignette = effectOf(EffectType::vignette, {{QStringLiteral("radius"), 2}});
    ownVignette.presetID = QStringLiteral("own");
    const Effect ownScale = effectOf(EffectType::scale, {{kX, 2}});
    Clip target = clipWithEffects({ownScale, ownVignette});
    // Vignette exists on the target and is overwritten where it stands. Brightness does not, so it
    // is appended, which reverses the order the two had in the source.
    ASSERT_TRUE(pasteEffects(target, copied));
    ASSERT_EQ(typesOf(target.effects),
              (std::vector{EffectType::scale, EffectType::vignette, EffectType::brightness}));
    EXPECT_TRUE(target.effects[0] == ownScale);
    const Effect& merged = target.effects[1];
    // The merged effect keeps its own id and preset id, so references to it stay valid. Its
    // parameters and enabled state come from the copy.
    EXPECT_EQ(merged.id, ownVignette.id);
    EXPECT_EQ(merged.parameters, vignette.parameters); // replaced whole: "radius" is gone
    EXPECT_FALSE(merged.isEnabled);
    EXPECT_EQ(merged.presetID, QStringLiteral("own"));
    const Effect& appended = target.effects[2];
    // An appended effect gets a new id, and its keyframes do too. Otherwise two clips would share
    // ids after a paste, and edits address effects and keyframes by id.
    EXPECT_NE(appended.id, brightness.id);
    EXPECT_EQ(appended.parameters.at(kIntensity), 0.3);
    ASSERT_EQ(appended.keyframes.at(kIntensity).size(), 1u);
    EXPECT_NE(appended.keyframes.at(kIntensity)[0].id, brightness.keyframes.at(kIntensity)[0].id);
    EXPECT_EQ(appended.keyframes.at(kIntensity)[0].easing, EasingMode::easeIn);

    // Pasting again overwrites, adds nothing, and renews the keyframe ids once more.
    const Uuid firstPasteKey = appended.keyframes.at(kIntensity)[0].id;
    // `firstPasteKey` is a copy because `appended` refers into the list that this paste rewrites.
    // The effect is read from `target` again afterwards.
    ASSERT_TRUE(pasteEffects(target, copied));
    EXPECT_EQ(target.effects.size(), 3u);
    EXPECT_NE(target.effects[2].keyframes.at(kIntensity)[0].id, firstPasteKey);

    // Two copies of one kind onto a clip without it: appended, then overwritten by the second.
    Clip plain = clipWithEffects({});
    // The effects are pasted one after another. The first finds no brightness and is appended, and
    // the second finds the one just added and overwrites it, so 0.2 wins.
    ASSERT_TRUE(pasteEffects(plain, {effectOf(EffectType::brightness, {{kIntensity, 0.1}}),
                                     effectOf(EffectType::brightness, {{kIntensity, 0.2}})}));
    ASSERT_EQ(plain.effects.size(), 1u);
    EXPECT_EQ(plain.effects[0].parameters.at(kIntensity), 0.2);

    // A pasted effect appended with a preset id keeps it.
    Effect fromPreset(EffectType::sepia);
    fromPreset.presetID = QStringLiteral("vintage");
    ASSERT_TRUE(pasteEffects(plain, {fromPreset}));
    EXPECT_EQ(plain.effects.back().presetID, QStringLiteral("vintage"));
    // An empty list is refused with its own reason, not treated as a paste that worked and changed
    // nothing.
    EXPECT_EQ(pasteEffects(plain, {}).error(), EditRefusal::nothingToDo);
}

// --- through the engine

namespace {

class EngineEffects : public EngineTest {};

} // namespace

TEST_F(EngineEffects, ListEditsAreOneStepEachAndUnmatchedIdsRecordNothing) {
    const Clip a = clipWithEffects({Effect(EffectType::scale)});
    const Clip sound = clipSpan(0, 4, 1, MediaType::audio);
    // The track is locked from the start, so each edit of this clip below also shows that a
    // track's own lock does not stop effect edits.
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a}, /*locked*/ true)},
                                            {trackOf("A1", TrackType::audio, {sound})}));
    // The count is taken after opening, so later checks measure only the builds that the edits
    // cause.
    const std::size_t built = builds();

    engine().addEffect(EffectType::brightness, a.id);
    // Adding a kind that is already there makes a second effect with its own id, unlike a paste,
    // which merges by kind. With the scale this makes three.
    engine().addEffect(EffectType::brightness, a.id); // a locked track does not stop effect edits
    ASSERT_EQ(currentClip(a.id).effects.size(), 3u);
    EXPECT_EQ(currentClip(a.id).effects[1].parameters, defaultParameters(EffectType::brightness));
    EXPECT_NE(currentClip(a.id).effects[1].id, currentClip(a.id).effects[2].id);
    // The id is kept by value because the effect changes position in the reorder below and is
    // removed after that.
    const Uuid added = currentClip(a.id).effects[1].id;
    engine().toggleEffect(added, a.id);
    EXPECT_FALSE(currentClip(a.id).effects[1].isEnabled);
    engine().toggleEffect(added, a.id);
    EXPECT_TRUE(currentClip(a.id).effects[1].isEnabled);
    // Destination 3 is the end of a list of three, so the scale goes last and the added brightness
    // moves to position 0.
    engine().reorderEffects(a.id, {0}, 3);
    EXPECT_EQ(currentClip(a.id).effects.back().type, EffectType::scale);
    engine().removeEffect(added, a.id);
    EXPECT_EQ(currentClip(a.id).effects.size(), 2u);
    engine().addEffect(EffectType::echo, sound.id);
    EXPECT_EQ(currentClip(sound.id).effects.size(), 1u);
    // Seven edits, the one on the audio clip included, lead to a single build.
    EXPECT_EQ(builds(), built + 1); // debounced into one build

    // Unknown clips and effects, and a reorder that changes nothing: no step, no change.
    const std::size_t steps = history().undoStack().size();
    const Project edited = current();
    engine().removeEffect(makeUuid(), a.id);
    engine().toggleEffect(makeUuid(), a.id);
    engine().addEffect(EffectType::sepia, makeUuid());
    engine().reorderEffects(a.id, {0}, 0);
    EXPECT_EQ(history().undoStack().size(), steps);
    EXPECT_TRUE(current() == edited);

    // The seven names in this order match the seven edits one by one. The calls with unknown ids
    // and the reorder without effect have left nothing in between.
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Add Effect", "Add Effect", "Toggle Effect", "Toggle Effect",
                                    "Reorder Effects", "Remove Effect", "Add Effect"}));
    // Undoing all steps must lead back to the project as opened, which shows that each step saved
    // the state just before its own edit.
    for (std::size_t i = 0; i < steps; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);

    // Without a project only adding says why.
    app().closeProject();
    // Removal without a project stays silent. It is checked first, because afterwards the toast
    // from the add would be showing.
    engine().removeEffect(added, a.id);
    EXPECT_NE(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    engine().addEffect(EffectType::sepia, a.id);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
}

TEST_F(EngineEffects, EnsureEffectLooksInTheGivenClip) {
    // This clip is selected and has a rotation of its own. If `ensureEffect` went by the selection
    // and not by the id it is given, it would return this effect.
    const Clip selected = clipWithEffects({Effect(EffectType::rotation)});
    Effect firstRotation(EffectType::rotation);
    const Clip given =
        clipWithEffects({Effect(EffectType::sepia), firstRotation, Effect(EffectType::rotation)}, 10, 20);
    const Clip bare = clipSpan(20, 30);
    open(projectWith({trackOf("V1", TrackType::video, {selected, given, bare})}));
    app().selectClip(selected.id);
    const std::size_t built = builds();

    // With two rotations in the clip, the id of the first in list order is returned and nothing is
    // added.
    EXPECT_EQ(engine().ensureEffect(EffectType::rotation, given.id), firstRotation.id);
    const auto added = engine().ensureEffect(EffectType::scale, bare.id);
    ASSERT_TRUE(added);
    EXPECT_EQ(currentClip(bare.id).effects.back().id, *added);
    EXPECT_EQ(currentClip(bare.id).effects.back().parameters, defaultParameters(EffectType::scale));
    EXPECT_EQ(currentClip(selected.id).effects.size(), 1u);
    // The second call returns the same id as the first, so repeated calls do not pile up effects.
    // The single build counted next belongs to the one addition.
    EXPECT_EQ(engine().ensureEffect(EffectType::scale, bare.id), added); // now found
    EXPECT_EQ(builds(), built + 1);
    // The added effect records no undo step by itself. A caller that wants the addition to be
    // undoable has to save the state before calling.
    EXPECT_TRUE(history().undoStack().empty());

    // An unknown clip gets nothing and no id.
    const Project kept = current();
    EXPECT_FALSE(engine().ensureEffect(EffectType::scale, makeUuid()));
    EXPECT_TRUE(current() == kept);
}

TEST_F(EngineEffects, PresetsAndTheClipboardCommitUnderTheirNames) {
    const EffectPreset& preset = EffectPresetRegistry::shared().presets()[0];
    const Clip a = clipWithEffects({Effect(EffectType::brightness), Effect(EffectType::scale)});
    const Clip b = clipWithEffects({Effect(EffectType::vignette)}, 10, 20);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b})}));

    engine().applyEffectPreset(preset, a.id);
    EXPECT_EQ(currentClip(a.id).effects[0].type, EffectType::scale);
    // Brightness is replaced and only the scale stays, hence one plus the number of the preset's
    // layers.
    EXPECT_EQ(currentClip(a.id).effects.size(), 1 + preset.layers.size());
    engine().applyVoicePreset(QStringLiteral("Cathedral"), a.id);
    EXPECT_EQ(currentClip(a.id).effects.back().type, EffectType::reverb);
    engine().applyVoicePreset(QStringLiteral("cathedral"), a.id); // letter case counts: nothing
    engine().removePreset(a.id);
    // The preset's effects are gone, but the brightness they replaced does not come back. Only
    // undo can restore it.
    EXPECT_EQ(typesOf(currentClip(a.id).effects), (std::vector{EffectType::scale, EffectType::reverb}));
    engine().removePreset(a.id); // nothing left to remove: no step

    EXPECT_FALSE(engine().hasCopiedEffects());
    // The clip holds scale and reverb at this point, and copying all effects leaves the transform
    // out. The clipboard therefore holds just the reverb, which the paste appends to the vignette.
    engine().copyEffectsToClipboard(a.id);
    EXPECT_TRUE(engine().hasCopiedEffects());
    engine().pasteEffects(b.id);
    EXPECT_EQ(typesOf(currentClip(b.id).effects), (std::vector{EffectType::vignette, EffectType::reverb}));
    // Copying one chosen effect does accept a transform effect, unlike copying the whole clip. It
    // also replaces what the clipboard held before.
    engine().copyEffect(currentClip(a.id).effects[0].id, a.id); // a transform effect, copied alone
    engine().pasteEffects(b.id);
    EXPECT_EQ(currentClip(b.id).effects.back().type, EffectType::scale);
    // Neither an unknown effect nor an unknown clip may clear the clipboard. This differs from a
    // known clip with nothing to copy, which empties it further down.
    engine().copyEffect(makeUuid(), a.id); // unknown: the clipboard keeps the scale
    engine().copyEffectsToClipboard(makeUuid());
    EXPECT_TRUE(engine().hasCopiedEffects());
    // Five names stand for the edits that changed something. Copying, the misspelt voice preset
    // and the second removal are absent because they record no step.
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Apply Effect Preset", "Apply Voice Preset",
                                                   "Remove Preset", "Paste Effects", "Paste Effects"}));

    // A clip with only transform effects empties the clipboard; pasting nothing records nothing.
    engine().copyEffectsToClipboard(a.id);
    // The reverb was copied just before, so the clipboard is full. Taking the reverb off leaves
    // only the scale, and the next copy then has to empty the clipboard and not keep the old
    // content.
    engine().removeEffect(currentClip(a.id).effects[1].id, a.id);
    engine().copyEffectsToClipboard(a.id);
    EXPECT_FALSE(engine().hasCopiedEffects());
    // The count includes the removal above, so the loop at the end undoes that as well and gets
    // back to the project as opened.
    const std::size_t steps = history().undoStack().size();
    engine().pasteEffects(b.id);
    EXPECT_EQ(history().undoStack().size(), steps);
    for (std::size_t i = 0; i < steps; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);
}
