// Waveform drawing: the column rule with its worked figures, the per-zoom column reductions that
// repaints read instead of samples, and what reaches the pixels (silence as a 1-px band, nothing
// without samples, loud samples kept inside the clip).
#include "timeline/frame/WaveformDrawing.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <numeric>

namespace cutova {
namespace {

std::vector<float> columnsOf(const std::vector<float>& samples, std::size_t columns) {
    std::vector<float> out;
    for (std::size_t i = 0; i < columns; ++i)
        out.push_back(waveformColumnPeak(samples.data(), samples.size(), columns, i));
    return out;
}

TEST(WaveformColumns, FewerSamplesThanColumnsRepeatEachSample) {
    const std::vector<float> samples = {0.2f, 0.5f, 0.9f};
    const auto peaks = columnsOf(samples, 100);
    for (std::size_t i = 0; i < 100; ++i) {
        const float expected = i <= 33 ? 0.2f : i <= 66 ? 0.5f : 0.9f;
        EXPECT_FLOAT_EQ(peaks[i], expected) << "column " << i;
    }
}

TEST(WaveformColumns, MoreSamplesThanColumnsTakeEachSlicesLargest) {
    std::vector<float> samples(1000);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = float((k * 37) % 101) / 100.f;
    const auto peaks = columnsOf(samples, 100);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(peaks[i], *std::max_element(samples.begin() + 10 * i, samples.begin() + 10 * i + 10));
    // Negative samples count as 0 in a slice; one column narrower than a point still draws.
    EXPECT_FLOAT_EQ(waveformColumnPeak(std::vector<float>{-0.5f, -0.2f}.data(), 2, 1, 0), 0.f);
}

TEST(WaveformColumns, CacheReducesEachChunkOnceAndMatchesTheRule) {
    std::vector<float> samples(50'000);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = float(k % 977) / 977.f;
    WaveformPeakCache cache;
    const Uuid clip = Uuid::createUuid();
    const std::size_t columns = 10'000;
    std::vector<float> got(600);
    cache.peaks(clip, samples, columns, 4000, 600, got.data()); // crosses a chunk edge
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_FLOAT_EQ(got[i], waveformColumnPeak(samples.data(), samples.size(), columns, 4000 + i));
    EXPECT_EQ(cache.chunksBuilt(), 2u);
    cache.peaks(clip, samples, columns, 4100, 300, got.data());
    EXPECT_EQ(cache.chunksBuilt(), 2u); // a repaint reads the reductions, not the samples
    cache.peaks(clip, samples, 20'000, 0, 10, got.data()); // another zoom: its own reduction
    EXPECT_EQ(cache.chunksBuilt(), 3u);

    WaveformPeakCache small(4096 * sizeof(float)); // room for one chunk
    small.peaks(clip, samples, columns, 0, 10, got.data());
    small.peaks(clip, samples, columns, 5000, 10, got.data());
    EXPECT_LE(small.bytes(), 4096 * sizeof(float));
}

QImage blank() {
    QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

TEST(WaveformPainting, SilenceIsAOnePixelBandAndNoSamplesDrawNothing) {
    WaveformPeakCache cache;
    QImage image = blank();
    {
        QPainter painter(&image);
        paintWaveform(painter, QRectF(0, 0, 100, 40), QRectF(0, 0, 100, 40), Uuid::createUuid(),
                      std::vector<float>(500, 0.f), cache, Qt::white);
    }
    for (int x : {0, 50, 98}) { // column i stands at x = i: the last edge is x 99
        EXPECT_GT(qRed(image.pixel(x, 19)) + qRed(image.pixel(x, 20)), 100) << x;
        EXPECT_EQ(qRed(image.pixel(x, 17)), 0) << x;
        EXPECT_EQ(qRed(image.pixel(x, 22)), 0) << x;
    }
    QImage untouched = blank();
    {
        QPainter painter(&untouched);
        paintWaveform(painter, QRectF(0, 0, 100, 40), QRectF(0, 0, 100, 40), Uuid::createUuid(), {}, cache,
                      Qt::white);
    }
    EXPECT_EQ(untouched, blank());
}

TEST(WaveformPainting, LoudSamplesStayInsideTheClip) {
    WaveformPeakCache cache;
    QImage image = blank();
    const QRectF clip(10, 10, 80, 20);
    {
        QPainter painter(&image);
        paintWaveform(painter, clip, QRectF(0, 0, 100, 40), Uuid::createUuid(), std::vector<float>(80, 2.f), cache,
                      Qt::white);
    }
    EXPECT_EQ(qRed(image.pixel(50, 15)), 255); // inside the clip: filled
    EXPECT_EQ(qRed(image.pixel(50, 5)), 0);    // above the clip: an envelope of 0.9 x H would reach here
    EXPECT_EQ(qRed(image.pixel(50, 35)), 0);   // below it
    EXPECT_EQ(qRed(image.pixel(5, 20)), 0);    // left of it
}

TEST(WaveformPainting, OnlyTheExposedColumnsAreReduced) {
    WaveformPeakCache cache;
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        // A clip a million pixels wide, of which 200 are exposed.
        paintWaveform(painter, QRectF(-500'000, 0, 1'000'000, 40), QRectF(0, 0, 200, 40), Uuid::createUuid(),
                      std::vector<float>(2'000'000, 0.5f), cache, Qt::white);
    }
    EXPECT_LE(cache.chunksBuilt(), 2u);
    EXPECT_EQ(qRed(image.pixel(100, 20)), 255);
}

} // namespace
} // namespace cutova
