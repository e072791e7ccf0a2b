/*
 * Checks the arithmetic, enumeration tables and JSON rules of ExportSettings, and how
 * ExportPresetService keeps user presets on disk. Many settings tests start from hd(), which fixes
 * MP4 at 1920×1080, 30 fps and 192 kb/s, and then vary codec, quality, range or size. The preset
 * tests share a fixture that places the service in a new temporary folder, so they write and read
 * a real preset file. They look at the file's bytes as well as the loaded presets, because compact
 * text, the empty array and the copy set aside show only on disk.
 */
#include "export/ExportPreset.h"
#include "export/ExportSettings.h"

#include "foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

ExportSettings hd(ExportCodec codec, ExportQuality quality, bool audio = true) {
    return ExportSettings(ExportFormat::mp4, quality, codec, 1920, 1080, 30, 192000, audio);
}

// Size and frame rate come from the project, here portrait at 24 fps; format, quality, codec, bit
// rate and audio are fixed defaults. Comparing whole objects also covers the export range, which
// has to stay unset.
TEST(ExportSettings, StandardSettingsFollowTheProject) {
    ProjectSettings project;
    project.width = 1080;
    project.height = 1920;
    project.frameRate = 24;
    const ExportSettings s(project);
    EXPECT_EQ(s, ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h265, 1080, 1920, 24,
                                192000, true));
}

TEST(ExportSettings, SizeEstimate) {
    // H.265 at High takes 0.09 bits per pixel: 1920 × 1080 × 30 × 60 pixels are 466.56 MB at one
    // bit each, 0.09 of that is 41.9904 MB, and the audio adds 192000 × 60 / 8e6 = 1.44 MB.
    EXPECT_NEAR(hd(ExportCodec::h265, ExportQuality::high).estimatedFileSizeMB(60), 43.4304, 1e-9);
    // ProRes ignores the quality tier; audio off ignores the bit rate; nothing for no time.
    EXPECT_EQ(hd(ExportCodec::proRes422, ExportQuality::low).estimatedFileSizeMB(10),
              hd(ExportCodec::proRes422, ExportQuality::ultra).estimatedFileSizeMB(10));
    auto silent = hd(ExportCodec::h264, ExportQuality::medium, false);
    auto other = silent;
    other.audioBitRate = 1;
    EXPECT_EQ(silent.estimatedFileSizeMB(10), other.estimatedFileSizeMB(10));
    EXPECT_EQ(hd(ExportCodec::h264, ExportQuality::high).estimatedFileSizeMB(0), 0);
}

TEST(ExportSettings, SizeEstimateFollowingTheSource) {
    struct Case {
        ExportCodec codec;
        ExportQuality quality;
        // Bits per pixel of the source, the same unit as the fixed rates it is compared with.
        std::optional<double> sourceBits;
        double expected; // MB for 10 s of 1920×1080 at 30 fps with 192 kb/s audio
    };
    // Both figures are in units of 1e6 bytes. The audio is 0.24 and frames is 77.76, the size at
    // one bit per pixel, so a rate times frames gives the picture's share: H.264 at High expects
    // 0.15 × 77.76 + 0.24 = 11.904.
    const double audio = 192000 * 10 / 8e6, frames = 1920.0 * 1080 * 30 * 10 / 8e6;
    // Quality scales the source's rate before the re-encoding factor applies: Low takes a third of
    // it and Ultra five thirds, so 0.6 becomes 0.2 and 1.0. The ProRes case passes 3.0, well above
    // its own 1.25 bits per pixel, so a source rate that slipped through would show.
    const Case cases[] = {
        // No figure, or a source below the fixed rate: the fixed estimate.
        {ExportCodec::h264, ExportQuality::high, std::nullopt, 0.15 * frames + audio},
        {ExportCodec::h264, ExportQuality::high, 0.05, 0.15 * frames + audio},
        {ExportCodec::h264, ExportQuality::high, 0.0, 0.15 * frames + audio},
        // Above it: the source's rate, by quality against High and by what re-encoding grain at
        // High takes against its source (1.6× for H.264, 1.3× for H.265).
        {ExportCodec::h264, ExportQuality::high, 0.6, 0.6 * 1.6 * frames + audio},
        {ExportCodec::h265, ExportQuality::high, 0.6, 0.6 * 1.3 * frames + audio},
        {ExportCodec::h264, ExportQuality::low, 0.6, 0.6 / 3 * 1.6 * frames + audio},
        {ExportCodec::h264, ExportQuality::ultra, 0.6, 1.0 * 1.6 * frames + audio},
        // ProRes keeps its fixed rate.
        {ExportCodec::proRes422, ExportQuality::high, 3.0, 0.25 * 5 * frames + audio},
    };
    for (const Case& c : cases) {
        // The -1 only labels a case without a source figure in the failure trace; the estimate
        // itself receives the empty optional.
        SCOPED_TRACE(rawValue(c.codec).toStdString() + " " + std::to_string(c.sourceBits.value_or(-1)));
        EXPECT_NEAR(hd(c.codec, c.quality).estimatedFileSizeMB(10, c.sourceBits), c.expected, 1e-6);
    }
}

TEST(ExportSettings, ExportDuration) {
    struct Case {
        std::optional<double> start, end;
        double expected;
    };
    // All cases run against a 10 s timeline. A missing start means 0 and a missing end means 10,
    // so a start of 4 leaves 6. An end before the start, 8 to 5, gives 0 instead of -3, and a NaN
    // start gives 0 instead of spreading NaN into later sums.
    const Case cases[] = {{4, {}, 6}, {8, 5, 0}, {{}, {}, 10}, {{}, 3, 3}, {std::nan(""), {}, 0}};
    for (const auto& c : cases) {
        auto s = hd(ExportCodec::h264, ExportQuality::high);
        s.exportStartTime = c.start;
        s.exportEndTime = c.end;
        EXPECT_EQ(s.exportDuration(10), c.expected);
    }
}

TEST(ExportSettings, MatchingOrientation) {
    struct Case {
        std::int64_t w, h, targetW, targetH, expectW, expectH;
    };
    // Width and height swap only when the two orientations differ. A square target counts as
    // landscape, which is why 1080×1920 against 1080×1080 turns to 1920×1080.
    const Case cases[] = {{1920, 1080, 1080, 1920, 1080, 1920},
                          {1080, 1920, 1080, 1920, 1080, 1920},
                          {1080, 1920, 1080, 1080, 1920, 1080},
                          {1920, 1080, 1920, 1080, 1920, 1080}};
    for (const auto& c : cases) {
        auto s = hd(ExportCodec::h264, ExportQuality::low);
        s.width = c.w;
        s.height = c.h;
        const auto turned = s.matchingOrientation(c.targetW, c.targetH);
        EXPECT_EQ(turned.width, c.expectW);
        EXPECT_EQ(turned.height, c.expectH);
        EXPECT_EQ(turned.quality, ExportQuality::low);
    }
}

TEST(ExportSettings, EnumerationTables) {
    EXPECT_EQ(fileExtension(ExportFormat::m4v), "m4v");
    EXPECT_EQ(fileType(ExportFormat::mov), MediaFileType::quickTimeMovie);
    EXPECT_EQ(exportPresetName(ExportCodec::proRes4444), "AVAssetExportPresetAppleProRes4444LPCM");
    EXPECT_TRUE(isProRes(ExportCodec::proRes422));
    EXPECT_FALSE(isProRes(ExportCodec::h265));
    EXPECT_EQ(description(ExportCodec::h265), "~40% smaller files");
    EXPECT_EQ(description(ExportQuality::ultra), "Maximum quality, largest file");
    // Raw values must match exactly; the case's C++ name is not accepted in place of its raw
    // value.
    EXPECT_FALSE(enumFromRaw<ExportCodec>(u"h264"));
    // M4V falls back to the MPEG-4 movie type when the desktop does not know it.
    EXPECT_EQ(contentType(ExportFormat::m4v, [](const QString&) { return true; }).identifier,
              "com.apple.m4v-video");
    EXPECT_EQ(contentType(ExportFormat::m4v, [](const QString&) { return false; }),
              contentType(ExportFormat::mp4));
}

TEST(ExportSettings, JsonReadingIsTolerantOnlyWhereAllowed) {
    // The object is left open on purpose: each case's extra text adds its keys, if it has some,
    // and the closing brace.
    const QByteArray base = R"({"format":"MP4","quality":"High","width":1920,"height":1080,"frameRate":30,
                               "audioBitRate":192000,"includeAudio":true)";
    struct Case {
        const char* extra;
        bool ok;
        ExportCodec codec;
    };
    const Case cases[] = {
        {"}", true, ExportCodec::h265},
        {R"(,"codec":"ProRes 4444"})", true, ExportCodec::proRes4444},
        {R"(,"codec":"h264"})", false, {}},
        {R"(,"exportStartTime":null,"exportEndTime":null})", true, ExportCodec::h265},
    };
    for (const auto& c : cases) {
        auto decoded = decodeJson<ExportSettings>(base + c.extra);
        // Ends the test on a mismatch, so that value() below is reached only for a result that
        // decoded.
        ASSERT_EQ(decoded.ok(), c.ok) << c.extra;
        if (!c.ok) continue;
        EXPECT_EQ(decoded.value().codec, c.codec);
        EXPECT_FALSE(decoded.value().exportStartTime || decoded.value().exportEndTime);
    }
    // A required key missing, a fractional size, a wrong type.
    for (const char* bad :
         {R"({"format":"MP4"})", R"({"format":"MP4","quality":"High","width":1920.5,"height":1080,
                             "frameRate":30,"audioBitRate":192000,"includeAudio":true})",
          R"({"format":"MP4","quality":"High","width":1920,"height":1080,
                             "frameRate":"30","audioBitRate":192000,"includeAudio":true})"})
        EXPECT_FALSE(decodeJson<ExportSettings>(bad).ok()) << bad;
}

// An unset start or end is left out of the text, not written as null. The second half sets only
// the end, so one present and one absent bound pass through the same round trip.
TEST(ExportSettings, JsonRoundTripOmitsAbsentRange) {
    auto s = hd(ExportCodec::h264, ExportQuality::medium);
    const QByteArray text = encodeJson(s).value();
    EXPECT_FALSE(text.contains("exportStartTime"));
    s.exportEndTime = 5;
    auto back = decodeJson<ExportSettings>(encodeJson(s).value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), s);
}

class ExportPresetStore : public ::testing::Test {
  protected:
    // Declared before the service because members are built in this order and the service's path
    // comes from it. The folder is removed with the fixture.
    QTemporaryDir dir;
    ExportPresetService service{dir.filePath("Cutova")};

    // Each call makes a new id, so two presets with the same name and settings are still different
    // entries.
    ExportPreset preset(const char* name) {
        return ExportPreset{makeUuid(), QString::fromUtf8(name), hd(ExportCodec::h264, ExportQuality::high),
                            false};
    }
    QByteArray fileBytes() { return readFile(service.presetsFilePath()).value(); }
};

TEST_F(ExportPresetStore, BuiltInsComeFirstAndKeepTheirIdsWithinARun) {
    const auto all = service.allPresets();
    ASSERT_EQ(all.size(), 5u);
    const char* names[] = {"YouTube (1080p)", "YouTube (4K)", "Instagram Reel", "Twitter/X",
                           "Archive (Max Quality)"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].name, names[i]);
        EXPECT_TRUE(all[i].isBuiltIn);
        // Asks for the built-in list a second time: the ids have to be the same on both calls, or
        // a remembered id would no longer find its preset.
        EXPECT_EQ(all[i].id, ExportPreset::builtInPresets()[i].id);
    }
    EXPECT_EQ(all[4].settings.format, ExportFormat::mov);
    EXPECT_EQ(all[4].settings.frameRate, 60);
}

TEST_F(ExportPresetStore, AddAndDeleteKeepOrder) {
    const auto a = preset("A"), b = preset("B"), a2 = preset("A");
    service.addPreset(a);
    service.addPreset(b);
    service.addPreset(a2);
    auto loaded = service.loadPresets();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0], a);
    EXPECT_EQ(loaded[1], b);
    EXPECT_FALSE(fileBytes().contains('\n')); // compact

    // Deleting an id that is not stored has to leave the file's content byte for byte as it was.
    const QByteArray before = fileBytes();
    service.deletePreset(makeUuid());
    EXPECT_EQ(fileBytes(), before);
    service.deletePreset(b.id);
    EXPECT_EQ(service.loadPresets(), (std::vector<ExportPreset>{a, a2}));
    // Five built-in presets plus the two that remain, a and a2; the shared name does not merge
    // them.
    EXPECT_EQ(service.allPresets().size(), 7u);
}

// Even with nothing to remove, a delete creates the file when there is none.
TEST_F(ExportPresetStore, DeletingWithoutAFileWritesAnEmptyArray) {
    service.deletePreset(makeUuid());
    EXPECT_EQ(fileBytes(), "[]");
}

TEST_F(ExportPresetStore, PresetWithoutCodecReadsAsH265) {
    ASSERT_TRUE(
        writeFileAtomically(service.presetsFilePath(),
                            R"([{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"Old","isBuiltIn":false,
                                    "settings":{"format":"MOV","quality":"Low","width":640,"height":360,
                                    "frameRate":25,"audioBitRate":128000,"includeAudio":false}}])")
            .ok());
    const auto loaded = service.loadPresets();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].settings.codec, ExportCodec::h265);
}

TEST_F(ExportPresetStore, AnUnreadableFileLoadsEmptyAndIsMovedAsideBeforeAnEdit) {
    // This is well-formed JSON whose settings lack required keys, so the failure lies in decoding
    // the preset, not in parsing the text.
    const QByteArray broken =
        R"([{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"Kept","settings":{"format":"MP4"}}])";
    ASSERT_TRUE(writeFileAtomically(service.presetsFilePath(), broken).ok());
    EXPECT_TRUE(service.loadPresets().empty());

    const auto fresh = preset("New");
    service.addPreset(fresh);
    EXPECT_EQ(service.loadPresets(), std::vector<ExportPreset>{fresh});
    // The copy's name ends in a varying part, so it is found by pattern. Exactly one match shows
    // that the loads before and after the edit leave no further copies.
    const auto aside = QDir(service.presetsDirectory())
                           .entryList({QStringLiteral("export_presets.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(QDir(service.presetsDirectory()).filePath(aside[0])).value(), broken);
}

} // namespace
} // namespace cutova
