// Waveform drawing: the column rule with its worked figures, the per-zoom column reductions that
// repaints read instead of samples, and what reaches the pixels (silence as a 1-px band, nothing
// without samples, loud samples kept inside the clip).
#include "timeline/frame/WaveformDrawing.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <functional>

#include <numeric>
#include <random>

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


// The envelope is filled by our own scan conversion (the engine's spreads a jagged fill over its
// thread pool); it must leave exactly the pixels the painter's own polygon fill leaves, over any
// background, at any sub-pixel offset, clipped or not, loud or silent.
TEST(WaveformPainting, DirectFillMatchesThePaintersPolygonFill) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Case {
        const char* name;
        std::function<float(int)> peak;
    };
    const std::vector<Case> shapes = {
        {"noise", [&](int) { return float(unit(random)); }},
        {"smooth", [](int k) { return float(0.3 + 0.5 * std::abs(std::sin(k * 0.17))); }},
        {"silence", [](int) { return 0.f; }},
        {"loud", [&](int) { return float(0.8 + unit(random)); }},
        {"steps", [](int k) { return float((k / 7) % 4) / 4.f; }},
    };
    const QColor inks[] = {QColor(255, 255, 255, 140), QColor(255, 255, 255, 178), QColor(40, 200, 90, 77)};
    int mismatched = 0, compared = 0;
    for (int round = 0; round < 60; ++round)
        for (const Case& shape : shapes) {
            const QImage::Format format = round % 2 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
            QImage background(160, 120, format);
            for (int y = 0; y < background.height(); ++y)
                for (int x = 0; x < background.width(); ++x)
                    background.setPixel(x, y, qRgb(int(unit(random) * 255), x, y));
            const double left = 5 + unit(random) * 20, top = 4 + unit(random) * 30;
            const double height = round % 3 == 0 ? std::floor(8 + unit(random) * 70) : 8 + unit(random) * 70;
            const int columns = 20 + int(unit(random) * 110);
            const QRectF clipRect(left, top, columns, height);
            const double m = top + height / 2;
            QPolygonF polygon(2 * columns);
            for (int k = 0; k < columns; ++k) {
                const double a = std::max(height * 0.45 * double(shape.peak(k)), 0.5);
                polygon[k] = QPointF(left + k, m - a);
                polygon[2 * columns - 1 - k] = QPointF(left + k, m + a);
            }
            const QColor ink = inks[round % 3];
            const QPoint shift(round % 4 == 1 ? 3 : 0, round % 4 == 1 ? -2 : 0);
            // Every third round at two device pixels a unit, as on a high-density screen.
            const double density = round % 3 == 2 ? 2 : 1;
            QImage expected = background, actual = background;
            expected.setDevicePixelRatio(density);
            actual.setDevicePixelRatio(density);
            for (QImage* image : {&expected, &actual}) {
                QPainter painter(image);
                painter.translate(shift);
                painter.setClipRect(clipRect.adjusted(0, round % 5 == 0 ? 3.3 : 0, 0, 0), Qt::IntersectClip);
                // The lane's own clip, cutting into the envelope's first and last columns.
                if (round % 4 == 0)
                    painter.setClipRect(clipRect.adjusted(1.3, 0, -2.7, 0), Qt::IntersectClip);
                if (round % 4 == 2) painter.setClipRect(clipRect.adjusted(1, 0, -1, 0), Qt::IntersectClip);
                if (image == &expected) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(ink);
                    painter.drawPolygon(polygon, Qt::WindingFill);
                } else {
                    ASSERT_TRUE(paintWaveformEnvelopeDirect(painter, polygon, ink));
                }
            }
            ++compared;
            QImage plain = background;
            plain.setDevicePixelRatio(density);
            ASSERT_NE(expected, plain) << shape.name << " round " << round;
            if (actual != expected) {
                ++mismatched;
                int differing = 0;
                for (int y = 0; y < actual.height(); ++y)
                    for (int x = 0; x < actual.width(); ++x)
                        if (actual.pixel(x, y) != expected.pixel(x, y)) {
                            if (differing++ < 3)
                                ADD_FAILURE() << shape.name << " round " << round << " differs at " << x << "," << y
                                              << ": " << std::hex << actual.pixel(x, y) << " vs " << expected.pixel(x, y);
                        }
            }
        }
    EXPECT_EQ(mismatched, 0) << "of " << compared;

    // A painter at another scale is left to the engine.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.scale(1.5, 1.5);
    EXPECT_FALSE(paintWaveformEnvelopeDirect(painter, QPolygonF({{1, 1}, {5, 1}, {5, 5}}), Qt::white));
}


// A whole clip's waveform leaves exactly what the painter's own fill of the envelope the column
// rule describes leaves, clipped to the clip: at fractional places, on both densities, with the
// exposed part cutting into it.
TEST(WaveformPainting, AClipsEnvelopeIsThePaintersFillOfTheColumnRule) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 40; ++round) {
        std::vector<float> samples(std::size_t(10 + unit(random) * 400));
        for (float& v : samples)
            v = float(unit(random) * (round % 5 == 0 ? 1.6 : 1.0));
        const QRectF clip(3 + unit(random) * 30, 2 + unit(random) * 20, 20 + unit(random) * 200, 8 + unit(random) * 60);
        const QRectF exposed = round % 3 == 0 ? QRectF(clip.left() + clip.width() * 0.3, 0, clip.width() * 0.5, 200)
                                              : QRectF(0, 0, 400, 200);
        const QColor ink(255, 255, 255, 140);
        QImage expected(300, 100, round % 2 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        expected.fill(QColor(30, 90, 40));
        if (round % 4 == 3) expected.setDevicePixelRatio(2);
        QImage actual = expected;
        {
            WaveformPeakCache cache;
            QPainter painter(&actual);
            paintWaveform(painter, clip, exposed, Uuid::createUuid(), samples, cache, ink);
        }
        {
            const std::size_t columns = std::size_t(std::max(std::floor(clip.width()), 1.0));
            const double fromX = std::max(exposed.left(), clip.left()) - clip.left();
            const double toX = std::min(exposed.right(), clip.right()) - clip.left();
            const std::size_t first = std::size_t(std::max(0.0, std::floor(fromX)));
            const std::size_t last = std::min(columns - 1, std::size_t(std::max(0.0, std::ceil(toX))));
            const std::size_t count = last - first + 1;
            const double m = clip.top() + clip.height() / 2;
            QPolygonF polygon(int(2 * count));
            for (std::size_t k = 0; k < count; ++k) {
                const float peak = waveformColumnPeak(samples.data(), samples.size(), columns, first + k);
                const double a = std::max(clip.height() * 0.45 * double(peak), 0.5);
                polygon[int(k)] = QPointF(clip.left() + double(first + k), m - a);
                polygon[int(2 * count - 1 - k)] = QPointF(clip.left() + double(first + k), m + a);
            }
            QPainter painter(&expected);
            painter.setClipRect(clip);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawPolygon(polygon, Qt::WindingFill);
        }
        EXPECT_EQ(actual, expected) << "round " << round;
    }
}


// Shapes drawn in row bands leave exactly the pixels they leave drawn at once: antialiased fills
// and pens at fractional positions, and plain fills, over a background.
TEST(WaveformPainting, RowBandsLeaveTheSamePixels) {
    struct Shape {
        const char* name;
        std::function<void(QPainter&, const QRectF&)> draw;
    };
    const std::vector<Shape> shapes = {
        {"antialiased rounded fill",
         [](QPainter& p, const QRectF& r) {
             p.setRenderHint(QPainter::Antialiasing, true);
             QPainterPath path;
             path.addRoundedRect(r, 4, 4);
             p.fillPath(path, QColor(10, 130, 255, 140));
         }},
        {"antialiased rounded pen",
         [](QPainter& p, const QRectF& r) {
             p.setRenderHint(QPainter::Antialiasing, true);
             p.setPen(QPen(QColor(10, 130, 255, 200), 1.5));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
         }},
        {"plain fill", [](QPainter& p, const QRectF& r) { p.fillRect(r, QColor(255, 200, 0, 150)); }},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const Shape& shape : shapes)
        for (int round = 0; round < 20; ++round) {
            QImage background(120, 160, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < background.height(); ++y)
                for (int x = 0; x < background.width(); ++x)
                    background.setPixel(x, y, qRgb(x * 2, y, 90));
            const QRectF area(3 + unit(random) * 20, 2 + unit(random) * 20, 20 + unit(random) * 80, 20 + unit(random) * 120);
            QImage once = background, banded = background;
            if (round % 4 == 3) { // two device pixels a unit, as on a high-density screen
                once.setDevicePixelRatio(2);
                banded.setDevicePixelRatio(2);
            }
            {
                QPainter painter(&once);
                painter.translate(round % 2, round % 3);
                shape.draw(painter, area);
            }
            {
                QPainter painter(&banded);
                painter.translate(round % 2, round % 3);
                paintInRowBands(painter, area.adjusted(-1, -1, 1, 1), 12, [&] { shape.draw(painter, area); });
            }
            ASSERT_NE(once.copy(), background) << shape.name;
            EXPECT_EQ(banded, once) << shape.name << " round " << round;
        }
}

} // namespace
} // namespace cutova
