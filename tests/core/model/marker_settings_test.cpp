/*
 * Checks the stored form of markers, project settings and media manifests, along with the labels
 * and ratios derived from settings. Each coding test encodes a value and compares the written
 * keys, sends it through a stable round trip, then feeds hand-written JSON to a table of decode
 * rules. A rule row gives a name, the JSON and whether it decodes; a failing row adds the error
 * kind and the path of the offending key. Optional keys may be absent or null, while a missing
 * required key is an error.
 */
#include "model/MediaManifest.h"
#include "model/Marker.h"
#include "model/ProjectSettings.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

// Covers a marker's round trip and its colour rules. Unlike the canvas fields of the settings, the
// colour is required, so leaving it out is an error and not a fallback.
TEST(Marker, CodingAndColours) {
    const Marker marker(QStringLiteral("Chorus"), -1.25, MarkerColor::purple); // negative stays
    EXPECT_FALSE(marker.id.isNull());
    const QByteArray text = encodeJson(marker).value();
    EXPECT_EQ(writtenKeys(text), keyList({"id", "name", "timelineStart", "color"}));
    // The decoded marker must equal the original, which includes the start of -1.25: neither
    // encoding nor decoding clamps it to zero.
    EXPECT_EQ(expectStableCoding(marker), marker);

    // Left without its closing brace so that each row can append a colour key, or just the brace,
    // and form a full document.
    const QByteArray head = R"({"id":"5A0E3C1B-2D4F-4B6A-8E9C-1F2A3B4C5D6E","name":"M","timelineStart":3)";
    expectDecodeRules<Marker>({
        {"complete", head + R"(,"color":"green"})", true},
        {"without color", head + "}", false, CodingErrorKind::keyNotFound, "color"},
        {"tag colour that is no marker colour", head + R"(,"color":"teal"})", false,
         CodingErrorKind::dataCorrupted, "color"},
        {"display name is not a raw value", head + R"(,"color":"Green"})", false, CodingErrorKind::dataCorrupted,
         "color"},
    });

    // Pins the count and both ends of the colour list, so adding a colour or reordering the ends
    // shows up here.
    const auto colours = allCases<MarkerColor>();
    ASSERT_EQ(colours.size(), 6u);
    EXPECT_EQ(colours.front().value, MarkerColor::red);
    EXPECT_EQ(colours.back().value, MarkerColor::purple);
    EXPECT_EQ(displayName(MarkerColor::orange), "Orange");
}

TEST(ProjectSettings, ResolutionLabels) {
    // Named labels belong to exact landscape sizes. 1920 by 1080 gives "1080p", but the same
    // numbers turned round give "1080x1920", as does any other unlisted pair in this table, down
    // to 0 by 0.
    const std::tuple<std::int64_t, std::int64_t, const char*> cases[] = {
        {1280, 720, "720p"},       {1920, 1080, "1080p"},   {2560, 1440, "1440p"}, {3840, 2160, "4K UHD"},
        {1080, 1920, "1080x1920"}, {2160, 3840, "2160x3840"}, {1080, 1080, "1080x1080"}, {0, 0, "0x0"},
    };
    for (const auto& [w, h, label] : cases) {
        ProjectSettings s;
        s.width = w;
        s.height = h;
        EXPECT_EQ(s.resolutionLabel(), label);
    }
    // The ratio is width over height: 1080 / 1920 = 0.5625, below 1 for a portrait canvas.
    ProjectSettings portrait{1080, 1920, 30, 48000, CanvasRatio::r9_16, CanvasBackground::black};
    EXPECT_DOUBLE_EQ(portrait.aspectRatio(), 0.5625);
}

TEST(ProjectSettings, CodingDefaultsAndFailures) {
    // A fractional frame rate and a ratio and background other than the defaults make a lost field
    // visible in the round trip.
    const ProjectSettings settings{3840, 2160, 29.97, 44100, CanvasRatio::r2_35_1, CanvasBackground::white};
    EXPECT_EQ(writtenKeys(encodeJson(settings).value()),
              keyList({"width", "height", "frameRate", "sampleRate", "canvasRatio", "canvasBackground"}));
    expectStableCoding(settings);

    // Holds the four required numbers and no closing brace; the rows add the optional keys or
    // close it at once. A fractional width is refused instead of being rounded, because the field
    // is an integer.
    const QByteArray numbers = R"({"width":1920,"height":1080,"frameRate":30,"sampleRate":48000)";
    expectDecodeRules<ProjectSettings>({
        {"without ratio and background", numbers + "}", true},
        {"ratio and background null", numbers + R"(,"canvasRatio":null,"canvasBackground":null})", true},
        {"unknown ratio", numbers + R"(,"canvasRatio":"16:9"})", false, CodingErrorKind::dataCorrupted,
         "canvasRatio"},
        {"unknown background", numbers + R"(,"canvasBackground":"grey"})", false, CodingErrorKind::dataCorrupted,
         "canvasBackground"},
        {"without sampleRate", R"({"width":1920,"height":1080,"frameRate":30})", false,
         CodingErrorKind::keyNotFound, "sampleRate"},
        {"fractional width", R"({"width":1920.5,"height":1080,"frameRate":30,"sampleRate":48000})", false,
         CodingErrorKind::dataCorrupted, "width"},
    });
    // Decodes with both canvas keys absent to see which values stand in for them: the original
    // ratio and a dark grey background.
    const auto plain = decodeJson<ProjectSettings>(numbers + "}");
    EXPECT_EQ(plain->canvasRatio, CanvasRatio::original);
    EXPECT_EQ(plain->canvasBackground, CanvasBackground::darkGray);
}

TEST(MediaManifest, Coding) {
    // With both sizes unset their keys are left out of the text, not written as null. Setting them
    // below adds the two keys at the end.
    MediaManifest manifest{QStringLiteral("a.mov"), QStringLiteral("video"), 12.5, std::nullopt, std::nullopt};
    EXPECT_EQ(writtenKeys(encodeJson(manifest).value()), keyList({"fileName", "mediaType", "duration"}));
    manifest.width = 1920;
    manifest.height = 1080;
    EXPECT_EQ(writtenKeys(encodeJson(manifest).value()),
              keyList({"fileName", "mediaType", "duration", "width", "height"}));
    expectStableCoding(manifest);
    expectDecodeRules<MediaManifest>({
        {"null sizes", R"({"fileName":"a","mediaType":"audio","duration":1,"width":null,"height":null})", true},
        {"without duration", R"({"fileName":"a","mediaType":"audio"})", false, CodingErrorKind::keyNotFound,
         "duration"},
    });
}
