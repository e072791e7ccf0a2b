// The written form of a track holding one clip that uses every optional field: decoding this text
// and encoding the result must reproduce it byte for byte. A change to any nested type's coding
// (key names, key order, optional keys, number or string form) shows up here.
#include "model/Track.h"

#include <gtest/gtest.h>

using namespace cutova;

namespace {
// The raw string keeps each \/ as two characters, because the encoder writes slashes escaped and
// the comparison is on bytes. Numbers stand in the encoder's shortest form, so a double of 2 is
// written "2", not "2.0". The newline after the closing brace belongs to the expected text as
// well, so the encoder must end its output with one.
const char kGoldenTrack[] = R"GOLDEN(
{
  "id" : "11111111-2222-4333-8444-555555555555",
  "name" : "Video 1",
  "type" : "video",
  "clips" : [
    {
      "id" : "33333333-2222-4333-8444-555555555555",
      "mediaReference" : {
        "id" : "22222222-2222-4333-8444-555555555555",
        "url" : "file:\/\/\/home\/ada\/Movies\/beach%20day.mov",
        "fileName" : "beach day.mov",
        "duration" : 42.5,
        "mediaType" : "video",
        "width" : 1920,
        "height" : 1080
      },
      "timelineStart" : 1.5,
      "mediaStart" : 2,
      "mediaDuration" : 10,
      "effects" : [
        {
          "id" : "44444444-2222-4333-8444-555555555555",
          "type" : "vignette",
          "parameters" : {
            "intensity" : 0,
            "radius" : 0.5
          },
          "isEnabled" : true,
          "animations" : {
            "intensity" : {
              "waveform" : "sine",
              "frequency" : 0.5,
              "amplitude" : 1,
              "phase" : 0,
              "minValue" : -0.25,
              "maxValue" : 0.25
            }
          },
          "keyframes" : {
            "radius" : [
              {
                "id" : "55555555-2222-4333-8444-555555555555",
                "time" : 0.25,
                "value" : 1.5,
                "easing" : "Ease In\/Out"
              }
            ]
          },
          "presetID" : "cinematic-look"
        }
      ],
      "speed" : 1.25,
      "volume" : 0.8,
      "volumeKeyframes" : [
        {
          "id" : "66666666-2222-4333-8444-555555555555",
          "time" : 0,
          "volume" : 0.5,
          "easing" : "Ease Out"
        }
      ],
      "speedKeyframes" : [
        {
          "id" : "77777777-2222-4333-8444-555555555555",
          "time" : 4,
          "speed" : 2,
          "easing" : "Ease In"
        }
      ],
      "audioDetached" : false,
      "isAudioMuted" : true,
      "inTransition" : {
        "id" : "88888888-2222-4333-8444-555555555555",
        "type" : "crossDissolve",
        "duration" : 0.5
      },
      "groupID" : "99999999-2222-4333-8444-555555555555",
      "label" : "Intro",
      "color" : "coral",
      "beatMarkers" : [
        {
          "id" : "AAAAAAAA-2222-4333-8444-555555555555",
          "mediaTime" : 3.25,
          "strength" : "strong"
        }
      ]
    }
  ],
  "isMuted" : false,
  "isLocked" : false,
  "isAudioMuted" : false,
  "blendMode" : "softLight",
  "vectorClock" : {
    "device-1" : 4
  }
}
)GOLDEN";
} // namespace

// Decodes the text, spot-checks a few fields, then encodes the decoded track and compares bytes.
// The spot checks matter because a key that was misread and written back the same way would pass
// the round trip alone.
TEST(GoldenTrack, DecodesAndReencodesByteForByte) {
    // Only the first byte goes. The newline before the closing delimiter stays, as the encoder's
    // output has to match it.
    const QByteArray golden = QByteArray(kGoldenTrack).mid(1); // drop the newline after the delimiter
    // The ASSERT stops the test on a failed decode, since the lines below reach into the track
    // through the result.
    auto track = decodeJson<Track>(golden);
    ASSERT_TRUE(track.ok()) << track.error().message().toStdString();
    // Checked before clips[0] is read, because indexing an empty vector is undefined behaviour.
    ASSERT_EQ(track->clips.size(), 1u);
    const Clip& clip = track->clips[0];
    // The stored %20 must come back as a space in the local path, while encoding has to produce
    // %20 again.
    EXPECT_EQ(clip.mediaReference.url.toLocalFile(), QStringLiteral("/home/ada/Movies/beach day.mov"));
    // The enum's stored text is "Ease In/Out", which differs from its C++ name, so this pins the
    // mapping between the two.
    EXPECT_EQ(clip.effects[0].keyframes.at("radius")[0].easing, EasingMode::easeInOut);
    EXPECT_EQ(clip.color, TimelineColor::coral);
    EXPECT_EQ(track->blendMode, BlendMode::softLight);
    auto text = encodeJson(track.value());
    ASSERT_TRUE(text.ok());
    // Converting to std::string lets gtest print a readable difference when the texts disagree.
    EXPECT_EQ(text.value().toStdString(), golden.toStdString());
}
