/*
 * Checks how an effect is built, queried, written and read. Building one lays the given parameters
 * over the defaults of its kind, whereas reading one keeps the stored parameters untouched, so the
 * two ways can give different maps for the same input. Optional names are left out of the JSON
 * when unset, but the animation and keyframe maps are written even when empty. A shape mask's
 * rotation changes sign on the way in and again on the way out, in its parameter, keyframes and
 * animation alike.
 */
#include "model/Effect.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;
using Params = std::map<QString, double>;

// A new effect starts enabled, without animations, keyframes, LUT file or preset mark, and with an
// id of its own.
TEST(Effect, CreationLaysGivenParametersOverDefaults) {
    const Effect contrast(EffectType::contrast);
    EXPECT_EQ(contrast.parameters, (Params{{"intensity", 1}}));
    EXPECT_TRUE(contrast.isEnabled);
    EXPECT_TRUE(contrast.animations.empty());
    EXPECT_TRUE(contrast.keyframes.empty());
    EXPECT_FALSE(contrast.lutFileName);
    EXPECT_FALSE(contrast.presetID);
    EXPECT_FALSE(contrast.id.isNull());

    // Only the named key is replaced: intensity 0 comes from the vignette's defaults and radius
    // 0.5 from the caller.
    EXPECT_EQ(Effect(EffectType::vignette, {{"radius", 0.5}}).parameters, (Params{{"intensity", 0}, {"radius", 0.5}}));
    // A key that the kind does not know is kept and not dropped, so "glow" stands beside the
    // overridden intensity.
    EXPECT_EQ(Effect(EffectType::brightness, {{"intensity", 0.2}, {"glow", 7}}).parameters,
              (Params{{"intensity", 0.2}, {"glow", 7}}));
    const Effect lut(EffectType::lutFilter, {}, QStringLiteral("teal.cube"));
    EXPECT_EQ(lut.parameters, (Params{{"intensity", 1}}));
    EXPECT_EQ(lut.lutFileName, QStringLiteral("teal.cube"));
    // Two effects of the same kind with the same settings still get different ids.
    EXPECT_NE(Effect(EffectType::contrast).id, contrast.id);
}

TEST(Effect, KeyframeQueries) {
    Effect e(EffectType::brightness);
    EXPECT_FALSE(e.hasKeyframes());
    // A key with an empty list must count as no keyframes, so the queries have to look into the
    // lists; testing only whether the map is empty would give the wrong answer here.
    e.keyframes["intensity"] = {};
    EXPECT_FALSE(e.hasKeyframes());
    EXPECT_FALSE(e.hasKeyframes("intensity"));
    // Asking for a key that was never entered answers false as well, the same as for an empty
    // list.
    EXPECT_FALSE(e.hasKeyframes("radius"));
    e.keyframes["intensity"].push_back(PropertyKeyframe(0, 1, EasingMode::linear));
    EXPECT_TRUE(e.hasKeyframes());
    EXPECT_TRUE(e.hasKeyframes("intensity"));
}

TEST(Effect, WrittenKeysAndRoundTrip) {
    const Effect plain(EffectType::gaussianBlur);
    const QByteArray text = encodeJson(plain).value();
    // The LUT file name and the preset id are unset here and so have no key at all, not even null.
    // The two maps are written even when empty.
    EXPECT_EQ(writtenKeys(text), keyList({"id", "type", "parameters", "isEnabled", "animations", "keyframes"}));
    EXPECT_TRUE(text.contains("\"animations\" : {}"));
    EXPECT_TRUE(text.contains("\"keyframes\" : {}"));
    EXPECT_TRUE(text.contains("\"type\" : \"gaussianBlur\""));
    expectStableCoding(plain);

    // Every optional field is filled, and the "unused" key holds an empty keyframe list, which
    // must survive the round trip although hasKeyframes would ignore it.
    Effect full(EffectType::lutFilter, {{"intensity", 0.7}}, QStringLiteral("film.cube"),
                {{"intensity", ParameterAnimation{Waveform::pulse, 2, 1, 0, 0.2, 0.9}}},
                {{"intensity", {PropertyKeyframe(0, 0, EasingMode::easeIn), PropertyKeyframe(2, 1, EasingMode::linear)}},
                 {"unused", {}}},
                QStringLiteral("preset-7"));
    // False is the opposite of what a new effect starts with, so a flag lost in writing or reading
    // would show up as a difference.
    full.isEnabled = false;
    EXPECT_EQ(writtenKeys(encodeJson(full).value()),
              keyList({"id", "type", "parameters", "isEnabled", "lutFileName", "animations", "keyframes", "presetID"}));
    expectStableCoding(full);
}

TEST(Effect, DecodeRules) {
    // The head ends with an open brace and a comma, so the helper below only adds the fields in
    // question and the closing brace. The row about a missing id cannot use it and spells out its
    // object.
    const QByteArray head = R"({"id":"7D3A1C62-5B8E-4F0A-9C1D-2E3F4A5B6C7D",)";
    auto obj = [&](const char* rest) { return head + rest + "}"; };
    // The file name, preset id, animations and keyframes may be absent or null; the other fields
    // are required. Errors from nested values carry the full path, through map keys and list
    // positions alike, as in keyframes.radius[0].id for the first keyframe stored under "radius".
    expectDecodeRules<Effect>({
        {"minimal", obj(R"("type":"vignette","parameters":{"intensity":1},"isEnabled":true)"), true},
        {"optionals null", obj(R"("type":"vignette","parameters":{},"isEnabled":false,"lutFileName":null,)"
                               R"("animations":null,"keyframes":null,"presetID":null)"),
         true},
        {"isEnabled missing", obj(R"("type":"vignette","parameters":{})"), false, CodingErrorKind::keyNotFound,
         "isEnabled"},
        {"parameters null", obj(R"("type":"vignette","parameters":null,"isEnabled":true)"), false,
         CodingErrorKind::valueNotFound, "parameters"},
        {"parameter value wrong type", obj(R"("type":"vignette","parameters":{"radius":"big"},"isEnabled":true)"),
         false, CodingErrorKind::typeMismatch, "parameters.radius"},
        {"type case differs", obj(R"("type":"GaussianBlur","parameters":{},"isEnabled":true)"), false,
         CodingErrorKind::dataCorrupted, "type"},
        {"type missing", obj(R"("parameters":{},"isEnabled":true)"), false, CodingErrorKind::keyNotFound, "type"},
        {"lutFileName wrong type", obj(R"("type":"lutFilter","parameters":{},"isEnabled":true,"lutFileName":3)"),
         false, CodingErrorKind::typeMismatch, "lutFileName"},
        {"bad animation", obj(R"("type":"bloom","parameters":{},"isEnabled":true,)"
                              R"("animations":{"radius":{"waveform":"sine"}})"),
         false, CodingErrorKind::keyNotFound, "animations.radius.frequency"},
        {"bad keyframe", obj(R"("type":"bloom","parameters":{},"isEnabled":true,"keyframes":{"radius":[{"time":1}]})"),
         false, CodingErrorKind::keyNotFound, "keyframes.radius[0].id"},
        {"id missing", R"({"type":"bloom","parameters":{},"isEnabled":true})", false, CodingErrorKind::keyNotFound,
         "id"},
    });

    // Stored parameters are taken as they are, defaults are not merged in.
    auto vignette = decodeJson<Effect>(obj(R"("type":"vignette","parameters":{"intensity":1},"isEnabled":true)"));
    ASSERT_TRUE(vignette.ok());
    // The constructor would have added a radius here, as it does for a new vignette. The decoder
    // leaves the map with its single stored entry.
    EXPECT_EQ(vignette->parameters, (Params{{"intensity", 1}}));
    // Keys that are absent from the text become empty maps, so callers need not tell "not stored"
    // from "none".
    EXPECT_TRUE(vignette->animations.empty());
    EXPECT_TRUE(vignette->keyframes.empty());
}

// Documents have always stored a shape mask's turn counter-clockwise-positive; in memory it is
// clockwise-positive like the clip's rotation, so an old document reads with the opposite sign
// (looking as it did) and is written back exactly as it was.
TEST(Effect, ShapeMaskRotationIsStoredCounterClockwiseAndHeldClockwise) {
    // One document carries the rotation in all three places where it can occur, with the mask's
    // width beside it as the value that must not be touched.
    const QByteArray stored =
        R"({"id":"7D3A1C62-5B8E-4F0A-9C1D-2E3F4A5B6C7D","type":"shapeMask",)"
        R"("parameters":{"maskRotation":30,"maskWidth":0.4},"isEnabled":true,)"
        R"("animations":{"maskRotation":{"waveform":"sine","frequency":1,"amplitude":1,"phase":0,)"
        R"("minValue":-10,"maxValue":20}},)"
        R"("keyframes":{"maskRotation":[{"id":"1D3A1C62-5B8E-4F0A-9C1D-2E3F4A5B6C7D","time":0,"value":45,)"
        R"("easing":"Linear"}],"maskWidth":[{"id":"2D3A1C62-5B8E-4F0A-9C1D-2E3F4A5B6C7D","time":0,"value":0.5,)"
        R"("easing":"Linear"}]}})";
    auto decoded = decodeJson<Effect>(stored);
    ASSERT_TRUE(decoded.ok());
    const Effect mask = decoded.value();
    // The stored 30 becomes -30, while the width stays 0.4: the sign change goes by the
    // parameter's name and does not reach the whole map.
    EXPECT_EQ(mask.parameters, (Params{{"maskRotation", -30}, {"maskWidth", 0.4}}));
    EXPECT_EQ(mask.keyframes.at("maskRotation").at(0).value, -45);
    EXPECT_EQ(mask.keyframes.at("maskWidth").at(0).value, 0.5);
    // Each end is negated in its own place and the two are not swapped: -10 becomes 10 and 20
    // becomes -20. In memory minValue can therefore be the larger one, and code that reads an
    // animation must not count on their order.
    EXPECT_EQ(mask.animations.at("maskRotation").minValue, 10);
    EXPECT_EQ(mask.animations.at("maskRotation").maxValue, -20);
    const QByteArray written = encodeJson(mask).value();
    // The stored form has to come back with its old sign. Had only the reading side turned it,
    // each save would flip the mask.
    EXPECT_TRUE(written.contains("\"maskRotation\" : 30")) << written.toStdString();
    EXPECT_EQ(decodeJson<Effect>(written).value(), mask);
    expectStableCoding(mask);

    // Another kind's parameter of that name is stored as it is.
    const Effect other(EffectType::brightness, {{"maskRotation", 30}});
    EXPECT_TRUE(encodeJson(other).value().contains("\"maskRotation\" : 30"));
}
