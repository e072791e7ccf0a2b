// Export sessions: each preset's codec, size, rate, duration and audio, colours through every
// encoder, preset lists, and the refusals that come before any file is made.
#include "ExportSessionTestSupport.h"

namespace cutova {
namespace {

// A row is filled by position, so the order of the fields matters to the table below. An empty
// string means different things by field: an empty videoCodec demands that the file has no video
// stream, while an empty videoTag or brand only skips that check.
struct PresetCase {
    QString preset;
    MediaFileType type;
    QString videoCodec; // empty: no video track
    QString videoTag;   // ffprobe codec_tag_string, empty: not checked
    // Compared whenever videoCodec is set, with no way to skip it, so each video row has to give
    // one. A row without video leaves it unread.
    QString pixelFormat;
    // Compared in each case, also the one without video, so it can't be left empty.
    QString audioCodec;
    int sampleRate;
    QString brand; // major brand, empty: not checked
};

class ExportPresets : public ::testing::TestWithParam<PresetCase> {};

// Exports two seconds of a tone movie and reads the result back with ffprobe, so the numbers come
// from a reader other than the project's own. At 25 frames a second, 2 s must give 50 frames, and
// durations may be off by one frame, 0.04 s.
TEST_P(ExportPresets, WritesTheCodecSizeRateDurationAndAudio) {
    const PresetCase& c = GetParam();
    QTemporaryDir folder;
    // The extension comes from the file type because a name that doesn't match it is refused; the
    // ExtensionMismatch case further down covers that.
    const QString path = folder.filePath("out." + mediaFileTypeExtension(c.type));
    Movie m = toneMovie(2.0);
    // create gives a null session when the preset doesn't fit the composition, so the test has to
    // stop here before it uses the pointer.
    auto session = ExportSession::create(m.composition, c.preset);
    ASSERT_TRUE(session);
    session->setOutputURL(QUrl::fromLocalFile(path));
    session->setOutputFileType(c.type);
    session->setVideoComposition(m.video);
    // The URL, file type and video composition are all set before this call starts the export;
    // status, progress and error are read only after it returns.
    exportAndWait(*session);
    // Stops the test on failure, since the checks below need the finished file. value_or supplies
    // a blank error, so the message can be built even when the session reports none.
    ASSERT_EQ(session->status(), ExportSession::Status::completed)
        << session->error().value_or(PlatformError{}).localizedDescription.toStdString();
    // Exact comparison is right here: 1.0f has an exact float value, and progress that ends just
    // short of it should fail.
    EXPECT_EQ(session->progress(), 1.0f);
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{QFileInfo(path).fileName()}); // no temporary left

    const QJsonObject probe = test::probeWithFfprobe(path);
    // Without this stop, a failed probe would read as missing keys, and the audio-only row would
    // then pass its "no video" check for the wrong reason.
    ASSERT_FALSE(probe.isEmpty());
    const QJsonObject video = test::streamOfType(probe, "video");
    const QJsonObject audio = test::streamOfType(probe, "audio");
    if (c.videoCodec.isEmpty()) {
        EXPECT_TRUE(video.isEmpty());
    } else {
        EXPECT_EQ(video.value("codec_name").toString().toStdString(), c.videoCodec.toStdString());
        if (!c.videoTag.isEmpty()) {
            EXPECT_EQ(video.value("codec_tag_string").toString().toStdString(), c.videoTag.toStdString());
        }
        EXPECT_EQ(video.value("pix_fmt").toString().toStdString(), c.pixelFormat.toStdString());
        // toneMovie is called without a size, and each video preset must come out at 256×144,
        // mediumQuality included. ffprobe writes width and height as JSON numbers, so toInt reads
        // them directly.
        EXPECT_EQ(video.value("width").toInt(), 256);
        EXPECT_EQ(video.value("height").toInt(), 144);
        // ffprobe gives the rate as a fraction in text, so this compares strings, not values:
        // "50/2" would fail.
        EXPECT_EQ(video.value("avg_frame_rate").toString().toStdString(), "25/1");
        // The count is exact because one frame lost or doubled changes the duration by only 0.04
        // s, which is as much as the next check allows.
        EXPECT_EQ(video.value("nb_frames").toString().toStdString(), "50");
        EXPECT_NEAR(video.value("duration").toString().toDouble(), 2.0, 1.0 / 25);
    }
    EXPECT_EQ(audio.value("codec_name").toString().toStdString(), c.audioCodec.toStdString());
    // ffprobe writes the sample rate as a JSON string. toInt on the value itself would give 0, so
    // it goes through toString first.
    EXPECT_EQ(audio.value("sample_rate").toString().toInt(), c.sampleRate);
    // AAC is coded in blocks of 1024 samples, and two seconds need not fill whole ones: 96000 /
    // 1024 = 93.75. Rounded up to 94 blocks that is about 2.005 s, well within the tolerance.
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 2.0, 1.0 / 25);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0, 1.0 / 25);
    if (!c.brand.isEmpty()) {
        EXPECT_EQ(test::majorBrand(probe).toStdString(), c.brand.toStdString());
    }
}

// ProRes appears only with QuickTime, as the refusal cases below reject it in MPEG-4 and M4V. The
// test name is the preset without its common prefix, then the extension, so each pair of preset
// and file type may appear once only, and a preset name must start with that prefix.
INSTANTIATE_TEST_SUITE_P(
    EveryPresetAndFileType, ExportPresets,
    ::testing::Values(
        PresetCase{ExportPresetName::highestQuality, MediaFileType::mpeg4, "h264", "avc1", "yuv420p", "aac",
                   48000, "isom"},
        PresetCase{ExportPresetName::highestQuality, MediaFileType::quickTimeMovie, "h264", "avc1", "yuv420p",
                   "aac", 48000, "qt"},
        PresetCase{ExportPresetName::highestQuality, MediaFileType::appleM4V, "h264", "avc1", "yuv420p",
                   "aac", 48000, "M4V"},
        PresetCase{ExportPresetName::mediumQuality,
                   MediaFileType::mpeg4,
                   "h264",
                   "avc1",
                   "yuv420p",
                   "aac",
                   48000,
                   {}},
        PresetCase{ExportPresetName::hevcHighestQuality,
                   MediaFileType::mpeg4,
                   "hevc",
                   "hvc1",
                   "yuv420p",
                   "aac",
                   48000,
                   {}},
        PresetCase{ExportPresetName::hevcHighestQuality,
                   MediaFileType::quickTimeMovie,
                   "hevc",
                   "hvc1",
                   "yuv420p",
                   "aac",
                   48000,
                   {}},
        PresetCase{ExportPresetName::hevcHighestQuality, MediaFileType::appleM4V, "hevc", "hvc1", "yuv420p",
                   "aac", 48000, "M4V"},
        PresetCase{ExportPresetName::appleProRes422LPCM,
                   MediaFileType::quickTimeMovie,
                   "prores",
                   "apcn",
                   "yuv422p10le",
                   "pcm_s16le",
                   48000,
                   {}},
        PresetCase{ExportPresetName::appleProRes4444LPCM,
                   MediaFileType::quickTimeMovie,
                   "prores",
                   "ap4h",
                   "yuva444p12le",
                   "pcm_s16le",
                   48000,
                   {}},
        PresetCase{ExportPresetName::appleM4A, MediaFileType::appleM4A, {}, {}, {}, "aac", 44100, "M4A"}),
    [](const auto& info) {
        // "HighestQuality_mp4"
        return info.param.preset.mid(QStringLiteral("AVAssetExportPreset").size()).toStdString() + "_" +
               mediaFileTypeExtension(info.param.type).toStdString();
    });

// Sends four flat colours through each encoder and back through the project's own decoder, so an
// error in the colour conversion on either side shows as shifted channel values. QuickTime is the
// container used because it takes all four presets.
TEST(ExportSession, ColoursSurviveEveryVideoEncoder) {
    for (const QString& preset :
         {ExportPresetName::highestQuality, ExportPresetName::hevcHighestQuality,
          ExportPresetName::appleProRes422LPCM, ExportPresetName::appleProRes4444LPCM}) {
        QTemporaryDir folder;
        const QString path = folder.filePath("colours.mov");
        Movie m = toneMovie(0.2);
        // The compositor replaces the movie's own picture with the four quadrants, so the expected
        // colours are known whatever the source shows.
        m.video->customCompositor = [] { return std::make_shared<QuadrantCompositor>(); };
        auto session = ExportSession::create(m.composition, preset);
        session->setOutputURL(QUrl::fromLocalFile(path));
        session->setOutputFileType(MediaFileType::quickTimeMovie);
        session->setVideoComposition(m.video);
        exportAndWait(*session);
        // A failed ASSERT leaves the whole test, not just this turn of the loop, so the presets
        // after it aren't tried. The message names the one that stopped it.
        ASSERT_EQ(session->status(), ExportSession::Status::completed) << preset.toStdString();

        ImageGenerator generator(Asset::open(QUrl::fromLocalFile(path)));
        // Zero tolerance on both sides asks for the frame at exactly that time instead of a
        // convenient neighbour.
        generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime::zero();
        auto image = generator.copyImage(MediaTime::zero());
        ASSERT_TRUE(image.ok()) << preset.toStdString();
        const QImage& frame = image.value().image;
        // The points are the quadrant centres of a 256×144 frame: 256 / 4 = 64 and 3 × 64 = 192
        // across, 36 and 108 down. Near the borders, subsampled chroma would mix neighbouring
        // colours. Mid grey can shift either way, where a channel at 0 or 255 may hide an error by
        // clipping.
        const struct {
            QPoint at;
            QColor colour;
        } probes[] = {{{64, 36}, QColor(255, 0, 0)},
                      {{192, 36}, QColor(0, 255, 0)},
                      {{64, 108}, QColor(0, 0, 255)},
                      {{192, 108}, QColor(128, 128, 128)}};
        for (const auto& p : probes) {
            const QColor got = frame.pixelColor(p.at);
            // Six steps of 255 leave room for lossy coding and for rounding between RGB and YUV.
            EXPECT_NEAR(got.red(), p.colour.red(), 6)
                << preset.toStdString() << " at " << p.at.x() << "," << p.at.y();
            EXPECT_NEAR(got.green(), p.colour.green(), 6) << preset.toStdString();
            EXPECT_NEAR(got.blue(), p.colour.blue(), 6) << preset.toStdString();
        }
    }
}

TEST(ExportSession, PresetListsAndRefusedSessions) {
    EXPECT_EQ(ExportSession::allPresets().size(), int(exportSessionPresets().size()));
    Movie m = toneMovie(1.0);
    // Every encoder the presets name is in this build, so a movie with sound fits them all.
    EXPECT_EQ(ExportSession::compatiblePresets(*m.composition), ExportSession::allPresets());

    // One second of video and no audio track. The insert is asserted because a composition left
    // empty would fit no preset at all, and the refusals below would then prove nothing.
    auto silent = std::make_shared<Composition>();
    ASSERT_TRUE(silent->addTrack(TrackMediaType::video)
                    ->insertTimeRange({MediaTime::zero(), MediaTime(1, 1)},
                                      firstTrack(test::indexedClip(), TrackMediaType::video),
                                      MediaTime::zero())
                    .ok());
    // The list and create must agree: a preset that writes only sound has nothing to take from
    // this movie.
    EXPECT_FALSE(ExportSession::compatiblePresets(*silent).contains(ExportPresetName::appleM4A));
    EXPECT_FALSE(ExportSession::create(silent, ExportPresetName::appleM4A));
    // Missing sound doesn't rule out a preset that writes video. It also shows that the next
    // refusal is due to the preset's name, not to this composition.
    EXPECT_TRUE(ExportSession::create(silent, ExportPresetName::highestQuality));
    EXPECT_FALSE(ExportSession::create(silent, QStringLiteral("AVAssetExportPresetPassthrough")));
    // With no tracks there is nothing to export, so the list is empty instead of falling back to
    // the video presets.
    EXPECT_TRUE(ExportSession::compatiblePresets(Composition()).isEmpty());
}

struct RefusalCase {
    // Also used as the test's name suffix, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    QString preset;
    MediaFileType type;
    // Given apart from the type, so that a row can make the two disagree.
    QString fileName;
    QSizeF size;
    int64_t code;
    // With 0 the test doesn't look at the underlying error; any other value must match in the
    // osStatus domain.
    int64_t underlyingCode; // 0: none
};

// Names the case in test listings and failures instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportRefusals : public ::testing::TestWithParam<RefusalCase> {};

// create succeeds in each case, because it sees only the preset and the composition. The file type
// and name are set afterwards, so the refusal comes from the export itself, as a failed status
// with an error.
TEST_P(ExportRefusals, FailBeforeAnyFileIsCreated) {
    const RefusalCase& c = GetParam();
    QTemporaryDir folder;
    Movie m = toneMovie(1.0, c.size);
    auto session = ExportSession::create(m.composition, c.preset);
    ASSERT_TRUE(session);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath(c.fileName)));
    session->setOutputFileType(c.type);
    session->setVideoComposition(m.video);
    exportAndWait(*session);
    EXPECT_EQ(session->status(), ExportSession::Status::failed);
    // The error is optional, so its presence is asserted before the lines below read through it.
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->domain, PlatformErrorDomain::avFoundation);
    EXPECT_EQ(session->error()->code, c.code) << session->error()->localizedDescription.toStdString();
    EXPECT_FALSE(session->error()->localizedDescription.isEmpty());
    if (c.underlyingCode != 0) {
        ASSERT_TRUE(session->error()->underlying);
        EXPECT_EQ(session->error()->underlying->domain, PlatformErrorDomain::osStatus);
        EXPECT_EQ(session->error()->underlying->code, c.underlyingCode);
    }
    // The folder is new for each case, so a partial output or a leftover temporary would show up
    // here.
    EXPECT_TRUE(test::entriesOf(folder.path()).isEmpty());
}

// Each row breaks one rule and keeps the others, so the expected code can't come from a different
// check: "a.mp4" fits its type in the ProRes row, and 16386 is even, so TooWide fails on its width
// and not for being odd. The odd sizes, 255 and 143, can't be halved evenly for 4:2:0 chroma. 2×2
// is even but still too small for HEVC.
INSTANTIATE_TEST_SUITE_P(Combinations, ExportRefusals,
                         ::testing::Values(RefusalCase{"ProResInMp4",
                                                       ExportPresetName::appleProRes422LPCM,
                                                       MediaFileType::mpeg4,
                                                       "a.mp4",
                                                       {256, 144},
                                                       AVErrorCode::operationNotSupportedForAsset,
                                                       0},
                                           RefusalCase{"ProRes4444InM4v",
                                                       ExportPresetName::appleProRes4444LPCM,
                                                       MediaFileType::appleM4V,
                                                       "a.m4v",
                                                       {256, 144},
                                                       AVErrorCode::operationNotSupportedForAsset,
                                                       0},
                                           RefusalCase{"VideoInM4a",
                                                       ExportPresetName::highestQuality,
                                                       MediaFileType::appleM4A,
                                                       "a.m4a",
                                                       {256, 144},
                                                       AVErrorCode::operationNotSupportedForAsset,
                                                       0},
                                           RefusalCase{"ExtensionMismatch",
                                                       ExportPresetName::highestQuality,
                                                       MediaFileType::quickTimeMovie,
                                                       "a.mp4",
                                                       {256, 144},
                                                       AVErrorCode::invalidOutputURLPathExtension,
                                                       0},
                                           RefusalCase{"OddWidthH264",
                                                       ExportPresetName::highestQuality,
                                                       MediaFileType::mpeg4,
                                                       "a.mp4",
                                                       {255, 144},
                                                       AVErrorCode::exportFailed,
                                                       kEncoderCannotEncodeSizeStatus},
                                           RefusalCase{"OddHeightHevc",
                                                       ExportPresetName::hevcHighestQuality,
                                                       MediaFileType::mpeg4,
                                                       "a.mp4",
                                                       {256, 143},
                                                       AVErrorCode::exportFailed,
                                                       kEncoderCannotEncodeSizeStatus},
                                           RefusalCase{"TooSmallForHevc",
                                                       ExportPresetName::hevcHighestQuality,
                                                       MediaFileType::quickTimeMovie,
                                                       "a.mov",
                                                       {2, 2},
                                                       AVErrorCode::exportFailed,
                                                       kEncoderCannotEncodeSizeStatus},
                                           RefusalCase{"TooWide",
                                                       ExportPresetName::appleProRes422LPCM,
                                                       MediaFileType::quickTimeMovie,
                                                       "a.mov",
                                                       {16386, 64},
                                                       AVErrorCode::exportFailed,
                                                       kEncoderCannotEncodeSizeStatus}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cutova
