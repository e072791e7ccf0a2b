/*
 * Checks how adjustment layers and their tracks are built, written to JSON and read back. The key
 * order of the written text is compared as well as the values, because the tests treat the text
 * itself as part of the format. Decode tables pair small JSON objects with the expected error kind
 * and the path to the failing key.
 */
#include "model/AdjustmentTrack.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(AdjustmentLayer, CreationAndEnd) {
    const AdjustmentLayer layer(2.0, 3.5);
    EXPECT_FALSE(layer.id.isNull());
    EXPECT_EQ(layer.timelineEnd(), 5.5);
    EXPECT_TRUE(layer.isEnabled);
    EXPECT_TRUE(layer.effects.empty());
    EXPECT_NE(AdjustmentLayer(2.0, 3.5).id, layer.id);
}

TEST(AdjustmentLayer, CodingKeysAndRoundTrip) {
    // Label and color are unset here, and the key list below shows that unset values are left out
    // instead of written as null.
    AdjustmentLayer bare(0, -1); // a negative duration is stored as given
    const QByteArray text = encodeJson(bare).value();
    EXPECT_EQ(writtenKeys(text), keyList({"id", "timelineStart", "duration", "effects", "isEnabled"}));
    EXPECT_EQ(expectStableCoding(bare).duration, -1);

    // With all fields set, label and color come before isEnabled. Keys inside the two effects do
    // not appear in the list, since writtenKeys() collects only those of the outermost object.
    AdjustmentLayer full(1, 4, {Effect(EffectType::sepia), Effect(EffectType::vignette)}, QStringLiteral("Warm"),
                         TimelineColor::amber, false);
    EXPECT_EQ(writtenKeys(encodeJson(full).value()),
              keyList({"id", "timelineStart", "duration", "effects", "label", "color", "isEnabled"}));
    expectStableCoding(full);
}

TEST(AdjustmentLayer, DecodeRules) {
    const QByteArray id = R"("id":"0B7C4F8A-1D2E-4A3B-8C9D-0E1F2A3B4C5D")";
    // Completes the shared id with the rest of the object, so each case differs only in the keys
    // under test. The path in a failing case names the exact spot, such as effects[0].id for an
    // empty effect.
    auto layer = [&](const char* rest) { return "{" + id + "," + QByteArray(rest) + "}"; };
    expectDecodeRules<AdjustmentLayer>({
        {"all required", layer(R"("timelineStart":0,"duration":2,"effects":[],"isEnabled":true)"), true},
        {"label and color null", layer(R"("timelineStart":0,"duration":2,"effects":[],"isEnabled":true,"label":null,"color":null)"), true},
        {"without isEnabled", layer(R"("timelineStart":0,"duration":2,"effects":[])"), false,
         CodingErrorKind::keyNotFound, "isEnabled"},
        {"without effects", layer(R"("timelineStart":0,"duration":2,"isEnabled":true)"), false,
         CodingErrorKind::keyNotFound, "effects"},
        {"unknown colour", layer(R"("timelineStart":0,"duration":2,"effects":[],"isEnabled":true,"color":"mauve")"),
         false, CodingErrorKind::dataCorrupted, "color"},
        {"bad effect", layer(R"("timelineStart":0,"duration":2,"effects":[{}],"isEnabled":true)"), false,
         CodingErrorKind::keyNotFound, "effects[0].id"},
    });
}

TEST(AdjustmentTrack, CodingKeysAndDecodeRules) {
    AdjustmentTrack track(QStringLiteral("Adjustment 1"));
    EXPECT_FALSE(track.isLocked);
    EXPECT_FALSE(track.isHidden);
    EXPECT_EQ(writtenKeys(encodeJson(track).value()), keyList({"id", "name", "layers", "isLocked", "isHidden"}));
    track.layers.push_back(AdjustmentLayer(0, 1));
    track.color = TimelineColor::teal;
    track.isHidden = true;
    // In a track the optional color is written last, after isHidden, unlike in a layer.
    EXPECT_EQ(writtenKeys(encodeJson(track).value()),
              keyList({"id", "name", "layers", "isLocked", "isHidden", "color"}));
    expectStableCoding(track);

    const QByteArray head = R"({"id":"0B7C4F8A-1D2E-4A3B-8C9D-0E1F2A3B4C5D","name":"A",)";
    // A missing key and a null value are different errors: leaving out isHidden gives keyNotFound,
    // while a null for layers gives valueNotFound. An empty array is accepted.
    expectDecodeRules<AdjustmentTrack>({
        {"empty layers", head + R"("layers":[],"isLocked":false,"isHidden":false})", true},
        {"missing isHidden", head + R"("layers":[],"isLocked":false})", false, CodingErrorKind::keyNotFound,
         "isHidden"},
        {"layers null", head + R"("layers":null,"isLocked":false,"isHidden":false})", false,
         CodingErrorKind::valueNotFound, "layers"},
    });
    EXPECT_TRUE(decodeJson<AdjustmentTrack>(head + R"("layers":[],"isLocked":false,"isHidden":false})")->layers.empty());
}
