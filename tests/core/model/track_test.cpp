/*
 * Covers a single track: the values a new one starts with, how its duration follows from its
 * clips, which JSON is accepted or refused, and which keys are written. Decoding cases share one
 * fixed id and differ only in the members added after it, so a failure points at the member being
 * tried. The last test fills in the optional fields and sends the track through JSON and back.
 */
#include "model/Track.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {
const char* kId = R"("id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678")";
// The argument is the inside of an object, without braces or a leading comma, and must not be
// empty, since a comma is always put before it.
QByteArray trackJson(const char* rest) { return QByteArray("{") + kId + "," + rest + "}"; }
} // namespace

TEST(Track, NewTrackAndDuration) {
    Track track(QStringLiteral("Video 1"), TrackType::video);
    EXPECT_FALSE(track.id.isNull());
    EXPECT_NE(Track(QStringLiteral("Video 1"), TrackType::video).id, track.id);
    EXPECT_EQ(track.duration(), 0);
    EXPECT_EQ(track.blendMode, BlendMode::normal);

    // Ten seconds of media at speed 2 take 5 s, so the clip runs from 3 to 8.
    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), "a.mp4", 10, MediaType::video), 3);
    clip.speed = 2;
    track.clips.push_back(clip);
    EXPECT_EQ(track.duration(), 8);
    Clip earlier = clip;
    // This copy ends at 0 + 5 = 5 and is last in the list, so a duration taken from the last clip
    // would give 5.
    earlier.timelineStart = 0;
    track.clips.push_back(earlier);
    EXPECT_EQ(track.duration(), 8); // the latest end, not the last clip's
}

TEST(Track, DecodeRules) {
    // Only id, name, type and clips are required; the remaining keys may be missing or null. A
    // value that is present must still be right: an unknown enum spelling or a fractional clock
    // count is dataCorrupted, while a string given for a flag is typeMismatch. Errors in nested
    // values carry the full path, such as clips[0].mediaReference.
    expectDecodeRules<Track>({
        {"required keys only", trackJson(R"("name":"V","type":"video","clips":[])"), true},
        {"every fallback null",
         trackJson(R"("name":"V","type":"audio","clips":[],"isMuted":null,"isLocked":null,"isAudioMuted":null,)"
                   R"("color":null,"blendMode":null,"cloudRecordChangeTag":null,"vectorClock":null,)"
                   R"("lastModifiedBy":null)"),
         true},
        {"clips missing", trackJson(R"("name":"V","type":"video")"), false, CodingErrorKind::keyNotFound, "clips"},
        {"type capitalised", trackJson(R"("name":"V","type":"Video","clips":[])"), false,
         CodingErrorKind::dataCorrupted, "type"},
        {"type unknown", trackJson(R"("name":"V","type":"text","clips":[])"), false, CodingErrorKind::dataCorrupted,
         "type"},
        {"blend mode display name", trackJson(R"("name":"V","type":"video","clips":[],"blendMode":"Soft Light")"),
         false, CodingErrorKind::dataCorrupted, "blendMode"},
        {"colour unknown", trackJson(R"("name":"V","type":"video","clips":[],"color":"brown")"), false,
         CodingErrorKind::dataCorrupted, "color"},
        {"flag wrong type", trackJson(R"("name":"V","type":"video","clips":[],"isLocked":"yes")"), false,
         CodingErrorKind::typeMismatch, "isLocked"},
        {"clock count not whole", trackJson(R"("name":"V","type":"video","clips":[],"vectorClock":{"mac":1.5})"),
         false, CodingErrorKind::dataCorrupted, "vectorClock.mac"},
        {"bad clip", trackJson(R"("name":"V","type":"video","clips":[{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"}])"),
         false, CodingErrorKind::keyNotFound, "clips[0].mediaReference"},
    });

    // A null clock and absent flags both end up as the defaults, so later code needs no special
    // case for them.
    auto minimal = decodeJson<Track>(trackJson(R"("name":"V","type":"video","clips":[],"vectorClock":null)"));
    ASSERT_TRUE(minimal.ok());
    EXPECT_FALSE(minimal->isMuted || minimal->isLocked || minimal->isAudioMuted);
    EXPECT_FALSE(minimal->color || minimal->cloudRecordChangeTag || minimal->lastModifiedBy);
    EXPECT_EQ(minimal->blendMode, BlendMode::normal);
    EXPECT_TRUE(minimal->vectorClock.empty());
}

TEST(Track, WrittenKeysAndRoundTrip) {
    Track track(QStringLiteral("Audio 1"), TrackType::audio);
    // Unset optionals, namely color, cloudRecordChangeTag and lastModifiedBy, are left out,
    // whereas false flags and empty collections are written.
    EXPECT_EQ(writtenKeys(encodeJson(track).value()),
              keyList({"id", "name", "type", "clips", "isMuted", "isLocked", "isAudioMuted", "blendMode",
                       "vectorClock"}));
    expectStableCoding(track);

    track.color = TimelineColor::lime;
    EXPECT_EQ(writtenKeys(encodeJson(track).value()),
              keyList({"id", "name", "type", "clips", "isMuted", "isLocked", "isAudioMuted", "color", "blendMode",
                       "vectorClock"}));

    track.clips.push_back(
        Clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/a/s.wav")), "s.wav", 4, MediaType::audio), 1));
    track.isMuted = track.isLocked = track.isAudioMuted = true;
    track.blendMode = BlendMode::pinLight;
    track.cloudRecordChangeTag = QStringLiteral("tag-9");
    // The second count is 2^53 + 1, which a double cannot hold; it would come back as
    // 9007199254740992 if the clock passed through floating point.
    track.vectorClock = {{QStringLiteral("device-A"), 3}, {QStringLiteral("device-B"), 9007199254740993}};
    track.lastModifiedBy = QStringLiteral("Ada");
    const Track back = expectStableCoding(track);
    EXPECT_EQ(back.vectorClock, track.vectorClock);
}
