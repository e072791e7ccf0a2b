/*
 * Checks how easing modes shape progress and how the keyframe types are created, stored and
 * evaluated. A mode turns progress between 0 and 1 into eased progress, and evaluateKeyframes uses
 * the mode of the keyframe that opens a segment to blend towards the next one's value.
 * Constructors clamp speed and volume while decoders keep what is stored, so an out-of-range value
 * can still enter through a document. The three keyframe types differ in the JSON key of their
 * value, and a missing easing falls back to linear.
 */
#include "model/EasingMode.h"
#include "model/Keyframe.h"
#include "ModelTestSupport.h"

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

// Three properties are pinned for each mode: exact values at the quarter points, fixed ends for
// progress outside 0 to 1, and a curve that does not run backwards.
TEST(Easing, CurvesAtQuarterPoints) {
    struct Case {
        EasingMode mode;
        double at25, at50, at75;
    };
    // The curves are cubic. Ease in is p^3, so 0.25 gives 0.015625; ease out is 1 - (1 - p)^3, so
    // 0.25 gives 1 - 0.421875 = 0.578125; ease in/out is 4p^3 in the first half, so 0.25 gives
    // 0.0625, and its mirror image in the second. These numbers are exact in binary, which is why
    // plain equality works.
    const Case cases[] = {
        {EasingMode::linear, 0.25, 0.5, 0.75},
        {EasingMode::easeIn, 0.015625, 0.125, 0.421875},
        {EasingMode::easeOut, 0.578125, 0.875, 0.984375},
        {EasingMode::easeInOut, 0.0625, 0.5, 0.9375},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        EXPECT_EQ(apply(c.mode, 0.25), c.at25);
        EXPECT_EQ(apply(c.mode, 0.5), c.at50);
        EXPECT_EQ(apply(c.mode, 0.75), c.at75);
        // Progress is clamped first, and NaN counts as the end of the segment.
        EXPECT_EQ(apply(c.mode, -0.5), 0.0);
        EXPECT_EQ(apply(c.mode, 1.7), 1.0);
        EXPECT_EQ(apply(c.mode, std::nan("")), 1.0);
        // Both ends must be met exactly, otherwise a value would jump where one segment hands over
        // to the next.
        EXPECT_EQ(apply(c.mode, 0.0), 0.0);
        EXPECT_EQ(apply(c.mode, 1.0), 1.0);
        // Starting from 0 makes the first step also check that the curve does not dip below zero.
        double previous = 0;
        // Hundredths are fine enough to catch a dip between the quarter points, for example where
        // the two halves of ease in/out join.
        for (int i = 1; i <= 100; ++i) {
            const double v = apply(c.mode, i / 100.0);
            EXPECT_GE(v, previous);
            previous = v;
        }
    }
}

TEST(Easing, RawValuesIconsAndCycling) {
    // A new mode fails here first, a reminder that the tables and loops in these tests list the
    // modes by hand.
    ASSERT_EQ(allCases<EasingMode>().size(), 4u);
    // The raw value is the text stored in documents and must match exactly: neither other capitals
    // nor the enumerator's own name is accepted.
    EXPECT_EQ(enumFromRaw<EasingMode>(u"Ease In/Out"), EasingMode::easeInOut);
    EXPECT_EQ(enumFromRaw<EasingMode>(u"ease in"), std::nullopt);
    EXPECT_EQ(enumFromRaw<EasingMode>(u"easeIn"), std::nullopt);
    EXPECT_EQ(iconName(EasingMode::easeInOut), QStringLiteral("arrow.left.arrow.right"));
    EXPECT_EQ(iconName(EasingMode::linear), QStringLiteral("line.diagonal"));
    // Cycling follows the declared order and wraps from the last mode to the first.
    EXPECT_EQ(next(EasingMode::linear), EasingMode::easeIn);
    EXPECT_EQ(next(EasingMode::easeOut), EasingMode::easeInOut);
    EXPECT_EQ(next(EasingMode::easeInOut), EasingMode::linear);
}

// Speed is held to 0.25 to 4 and volume to 0 to 2, so 10 becomes 4 and 2, and 0.1 becomes 0.25 but
// stays 0.1 as a volume. NaN ends at the upper limit of both.
TEST(Keyframes, CreationClampsSpeedAndVolumeOnly) {
    struct Case {
        double given, speed, volume;
    };
    const Case cases[] = {
        {10, 4.0, 2.0}, {0.1, 0.25, 0.1}, {3, 3, 2.0}, {-1, 0.25, 0}, {1, 1, 1}, {std::nan(""), 4.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(SpeedKeyframe(-2, c.given, EasingMode::linear).speed, c.speed);
        EXPECT_EQ(VolumeKeyframe(-2, c.given, EasingMode::linear).volume, c.volume);
    }
    // A property keyframe may serve parameters of quite different ranges, so neither its value nor
    // a negative time is altered.
    const PropertyKeyframe p(-3, 99, EasingMode::easeOut);
    EXPECT_EQ(p.value, 99);
    EXPECT_EQ(p.time, -3);
    EXPECT_FALSE(p.id.isNull());

    // Same fields, different identity: not equal.
    const PropertyKeyframe twin(-3, 99, EasingMode::easeOut);
    EXPECT_NE(p.id, twin.id);
    EXPECT_FALSE(p == twin);
}

TEST(Keyframes, DecodeRules) {
    const QByteArray id = R"("id":"0F2E0E39-4D8B-4C2A-9D75-1A2B3C4D5E6F")";
    // Puts the shared valid id in front, so that a row shows only the fields it is about. The rows
    // that test the id itself write out the whole object.
    auto obj = [&](const char* rest) { return "{" + id + "," + QByteArray(rest) + "}"; };
    // Each error kind has its own cause: an absent required key is keyNotFound, null in a required
    // field is valueNotFound, the wrong JSON type is typeMismatch, and text of the right type with
    // an unknown meaning is dataCorrupted. Easing alone may be absent or null, but once given it
    // must be valid.
    expectDecodeRules<PropertyKeyframe>({
        {"complete", obj(R"("time":1.5,"value":0.8,"easing":"Ease Out")"), true},
        {"easing missing", obj(R"("time":1.5,"value":0.8)"), true},
        {"easing null", obj(R"("time":1.5,"value":0.8,"easing":null)"), true},
        {"easing unknown", obj(R"("time":1.5,"value":0.8,"easing":"Bounce")"), false,
         CodingErrorKind::dataCorrupted, "easing"},
        {"easing lower case", obj(R"("time":1.5,"value":0.8,"easing":"ease out")"), false,
         CodingErrorKind::dataCorrupted, "easing"},
        {"easing wrong type", obj(R"("time":1.5,"value":0.8,"easing":2)"), false, CodingErrorKind::typeMismatch,
         "easing"},
        {"id missing", R"({"time":1.5,"value":0.8})", false, CodingErrorKind::keyNotFound, "id"},
        {"id not a uuid", R"({"id":"kf-1","time":1.5,"value":0.8})", false, CodingErrorKind::dataCorrupted, "id"},
        {"time null", obj(R"("time":null,"value":0.8)"), false, CodingErrorKind::valueNotFound, "time"},
        {"value missing", obj(R"("time":1.5)"), false, CodingErrorKind::keyNotFound, "value"},
        {"value wrong type", obj(R"("time":1.5,"value":"0.8")"), false, CodingErrorKind::typeMismatch, "value"},
    });
    // Each type reads its value only under its own key, so one kind of keyframe cannot pass for
    // another.
    expectDecodeRules<SpeedKeyframe>({
        {"complete", obj(R"("time":0,"speed":2,"easing":"Ease In")"), true},
        {"value key is speed", obj(R"("time":0,"value":2)"), false, CodingErrorKind::keyNotFound, "speed"},
    });
    expectDecodeRules<VolumeKeyframe>({
        {"complete", obj(R"("time":0,"volume":0.5)"), true},
        {"value key is volume", obj(R"("time":0,"speed":2)"), false, CodingErrorKind::keyNotFound, "volume"},
    });

    auto missing = decodeJson<PropertyKeyframe>(obj(R"("time":1.5,"value":0.8)"));
    // An absent easing reads as linear, not as an error or an unset value.
    EXPECT_EQ(missing->easing, EasingMode::linear);
    EXPECT_EQ(uuidString(missing->id), QStringLiteral("0F2E0E39-4D8B-4C2A-9D75-1A2B3C4D5E6F"));
    // The keyframe decoders themselves take values as stored.
    EXPECT_EQ(decodeJson<SpeedKeyframe>(obj(R"("time":0,"speed":10)"))->speed, 10);
    EXPECT_EQ(decodeJson<VolumeKeyframe>(obj(R"("time":0,"volume":3)"))->volume, 3);
}

TEST(Keyframes, WrittenFormAndRoundTrip) {
    PropertyKeyframe p(1.5, 0.8, EasingMode::easeOut);
    // The random id is replaced by a fixed one so that the whole text can be compared. It is
    // parsed from lower case and written in upper case.
    p.id = *parseUuid(QStringLiteral("0f2e0e39-4d8b-4c2a-9d75-1a2b3c4d5e6f"));
    // The comparison is byte for byte: key order, the space before each colon, the indentation and
    // the final line break all belong to the written form.
    EXPECT_EQ(encodeJson(p).value(), QByteArray(R"({
  "id" : "0F2E0E39-4D8B-4C2A-9D75-1A2B3C4D5E6F",
  "time" : 1.5,
  "value" : 0.8,
  "easing" : "Ease Out"
}
)"));
    // The numbers are chosen to be hard to write: 0.1 + 0.2 is 0.30000000000000004 as a double and
    // 1/3 has no finite decimal form, so writing too few digits would change them on the way back.
    for (EasingMode mode : {EasingMode::linear, EasingMode::easeIn, EasingMode::easeOut, EasingMode::easeInOut}) {
        expectStableCoding(PropertyKeyframe(0.1 + 0.2, -1e-7, mode));
        expectStableCoding(SpeedKeyframe(1.0 / 3.0, 2.5, mode));
        expectStableCoding(VolumeKeyframe(7, 1.75, mode));
    }
    EXPECT_EQ(writtenKeys(encodeJson(SpeedKeyframe(0, 1, EasingMode::linear)).value()),
              keyList({"id", "time", "speed", "easing"}));
    EXPECT_EQ(writtenKeys(encodeJson(VolumeKeyframe(0, 1, EasingMode::linear)).value()),
              keyList({"id", "time", "volume", "easing"}));
}

TEST(Keyframes, ListEvaluation) {
    // The list is in time order and has two keyframes at 3, which makes the value jump there: the
    // first segment runs up to 8 and the next one starts from 2.
    const std::vector<PropertyKeyframe> keys = {
        PropertyKeyframe(1, 0, EasingMode::easeIn),
        PropertyKeyframe(3, 8, EasingMode::linear),
        PropertyKeyframe(3, 2, EasingMode::linear),
        PropertyKeyframe(5, 6, EasingMode::easeOut),
    };
    const std::span<const PropertyKeyframe> list(keys);
    struct Case {
        double t, expected;
    };
    const Case cases[] = {
        {0, 0},   // before the first keyframe: its value holds
        {1, 0},
        {2, 1},   // ease in at p 0.5: 0.125 * 8
        {3, 8},   // two keyframes at one time: the earlier one's value
        {4, 4},   // linear from the later of the pair (2) to 6
        {5, 6},
        {9, 6},   // after the last keyframe: its value holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        // The last argument is the fallback for an empty list. No keyframe here has the value -1,
        // so a wrong use of the fallback would show at once.
        EXPECT_EQ(evaluateKeyframes(list, c.t, -1), c.expected);
    }
    EXPECT_EQ(evaluateKeyframes(std::span<const PropertyKeyframe>(), 2, -1), -1);
    // One keyframe makes no segment; its value holds even at 99, far after its time.
    EXPECT_EQ(evaluateKeyframes(list.first(1), 99, -1), 0);
}
