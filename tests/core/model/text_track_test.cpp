/*
 * Checks how a text track is written to and read from JSON, first as a new track with its minimal
 * keys and then with its optional fields filled. Decoding is tested from a shared opening fragment
 * that each case completes, covering defaults, nulls and errors that arise inside nested overlays
 * or clock entries.
 */
#include "model/TextTrack.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(TextTrack, NewTrackAndKeys) {
    TextTrack track(QStringLiteral("Text 1"), {});
    EXPECT_FALSE(track.id.isNull());
    EXPECT_FALSE(track.isLocked || track.isHidden);
    EXPECT_TRUE(track.vectorClock.empty());
    const QByteArray text = encodeJson(track).value();
    // Three keys are missing because their fields are unset: color, cloudRecordChangeTag and
    // lastModifiedBy. The empty clock is still written.
    EXPECT_EQ(writtenKeys(text), keyList({"id", "name", "overlays", "isLocked", "isHidden", "vectorClock"}));
    EXPECT_TRUE(text.contains("\"vectorClock\" : {}"));

    track.overlays = {TextOverlay(QStringLiteral("a"), 0, 1), TextOverlay(QStringLiteral("b"), 0, 1)};
    track.color = TimelineColor::indigo;
    track.cloudRecordChangeTag = QStringLiteral("tag-3");
    track.vectorClock = {{"device-a", 4}, {"device-b", 0}}; // zero entries survive
    track.lastModifiedBy = QStringLiteral("Ann");
    EXPECT_EQ(writtenKeys(encodeJson(track).value()),
              keyList({"id", "name", "overlays", "isLocked", "isHidden", "color", "cloudRecordChangeTag",
                       "vectorClock", "lastModifiedBy"}));
    // Reading with at throws if the key is gone, so a dropped zero entry cannot pass as a default
    // 0.
    EXPECT_EQ(expectStableCoding(track).vectorClock.at("device-b"), 0);
}

TEST(TextTrack, DecodeRules) {
    // The object is left open on purpose; each use must add its own remaining members and the
    // closing brace.
    const QByteArray head = R"({"id":"9C1B2A3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"T")";
    // A null clock is accepted and a null overlay list is not. Clock counts must be whole, so 1.5
    // is reported as corrupted data rather than as a wrong type.
    expectDecodeRules<TextTrack>({
        {"only required keys", head + R"(,"overlays":[]})", true},
        {"vectorClock null", head + R"(,"overlays":[],"vectorClock":null})", true},
        {"without overlays", head + "}", false, CodingErrorKind::keyNotFound, "overlays"},
        {"overlays null", head + R"(,"overlays":null})", false, CodingErrorKind::valueNotFound, "overlays"},
        {"one bad overlay fails the track", head + R"(,"overlays":[{"id":"9C1B2A3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}]})",
         false, CodingErrorKind::keyNotFound, "overlays[0].text"},
        {"fractional clock", head + R"(,"overlays":[],"vectorClock":{"d":1.5}})", false,
         CodingErrorKind::dataCorrupted, "vectorClock.d"},
    });
    const auto plain = decodeJson<TextTrack>(head + R"(,"overlays":[]})");
    EXPECT_FALSE(plain->isLocked || plain->isHidden);
    EXPECT_FALSE(plain->color || plain->cloudRecordChangeTag || plain->lastModifiedBy);
    EXPECT_TRUE(plain->vectorClock.empty());
}
