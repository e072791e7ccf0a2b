// Anamorphic video (pictures stored with non-square pixels) is reported and handed out in square
// pixels, as players show it: its width stretched by its sample aspect ratio, in the probe, the
// frames drawn for preview and export, thumbnails and analysis frames alike.
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "media/ImageGenerator.h"

#include "support/MediaFixtures.h"

#include <QColor>
#include <QUrl>

#include <gtest/gtest.h>

namespace cutova {
namespace {

struct Row {
    const char* label;
    QSize stored;
    int sarNum, sarDen;
    QSize shown;
};

const Row kRows[] = {
    {"PAL DV 16:9", {720, 576}, 64, 45, {1024, 576}},
    {"HDV", {1440, 1080}, 4, 3, {1920, 1080}},
    {"NTSC DVD 16:9", {720, 480}, 32, 27, {853, 480}},
    {"square pixels", {320, 180}, 1, 1, {320, 180}},
};

// The quadrants of the picture at the middles of its four quarters.
void expectQuadrants(const QImage& image, const char* what) {
    const int w = image.width(), h = image.height();
    EXPECT_EQ(test::quadrantColour(image.pixelColor(w / 4, h / 4)), "red") << what;
    EXPECT_EQ(test::quadrantColour(image.pixelColor(3 * w / 4, h / 4)), "blue") << what;
    EXPECT_EQ(test::quadrantColour(image.pixelColor(w / 4, 3 * h / 4)), "green") << what;
    EXPECT_EQ(test::quadrantColour(image.pixelColor(3 * w / 4, 3 * h / 4)), "white") << what;
}

TEST(AnamorphicVideo, IsShownInSquarePixels) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        const QString clip = test::anamorphicClip(row.stored.width(), row.stored.height(), row.sarNum, row.sarDen);
        ASSERT_FALSE(clip.isEmpty());
        const auto asset = Asset::open(QUrl::fromLocalFile(clip));
        auto tracks = asset->tracks(TrackMediaType::video);
        ASSERT_TRUE(tracks.ok() && !tracks.value().empty());
        const AssetTrack& track = tracks.value().front();
        EXPECT_EQ(track.naturalSize(), QSizeF(row.shown));

        ImageGenerator generator(asset);
        generator.appliesPreferredTrackTransform = true;
        generator.decoderThreads = 1;
        auto image = generator.copyImage(MediaTime(5, 10));
        ASSERT_TRUE(image.ok()) << image.error().message.toStdString();
        EXPECT_EQ(image.value().image.size(), row.shown);
        expectQuadrants(image.value().image, "frame");

        auto reader = AssetReader::forVideo(track, QSize());
        ASSERT_TRUE(reader->startReading());
        const auto buffer = reader->copyNextSampleBuffer();
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->image.size(), row.shown);
        expectQuadrants(buffer->image, "analysis frame");
    }
}

} // namespace
} // namespace cutova
