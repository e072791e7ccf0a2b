/*
 * Checks that a beat marker comes through JSON coding with its time and id intact, that two
 * markers built from equal values still get different ids, and that malformed documents fail at
 * the key at fault. Round trips go through expectStableCoding, and the failures are rows of a
 * table handed to expectDecodeRules.
 */
#include "model/BeatMarker.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(BeatMarker, CodingKeepsEverythingUnclamped) {
    // A negative time and one of 1e6 must both come back exactly, so a clamp on mediaTime would
    // show as a changed value.
    for (double t : {0.0, -4.25, 1e6}) {
        const BeatMarker marker(t, t < 0 ? BeatStrength::weak : BeatStrength::strong);
        const BeatMarker back = expectStableCoding(marker);
        EXPECT_EQ(back.mediaTime, t);
        EXPECT_EQ(back.id, marker.id);
    }
    EXPECT_NE(BeatMarker(1, BeatStrength::weak).id, BeatMarker(1, BeatStrength::weak).id);
    EXPECT_EQ(writtenKeys(encodeJson(BeatMarker(1, BeatStrength::weak)).value()),
              keyList({"id", "mediaTime", "strength"}));

    // 1e308 still fits a double, so that row fails on its range, as invalidValue, and not on its
    // type.
    expectDecodeRules<BeatMarker>({
        {"complete", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":1,"strength":"weak"})", true},
        {"strength missing", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":1})", false,
         CodingErrorKind::keyNotFound, "strength"},
        {"strength capitalised", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":1,"strength":"Strong"})",
         false, CodingErrorKind::dataCorrupted, "strength"},
        {"media time wrong type", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":"1","strength":"weak"})",
         false, CodingErrorKind::typeMismatch, "mediaTime"},
        {"media time beyond any document", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":1e308,"strength":"weak"})",
         false, CodingErrorKind::invalidValue, "mediaTime"},
    });
}
