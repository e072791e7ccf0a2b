#include "timeline/frame/WaveformDrawing.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <QPaintEngine>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <limits>
#include <optional>

namespace cutova {

float waveformColumnPeak(const float* samples, std::size_t n, std::size_t c, std::size_t i) {
    if (n == 0) return 0;
    const std::size_t s = (i * n) / c;
    const std::size_t e = std::min(n, ((i + 1) * n) / c);
    if (e <= s) return samples[std::min(n - 1, s)];
    float peak = 0;
    for (std::size_t k = s; k < e; ++k)
        peak = std::max(peak, samples[k]);
    return peak;
}

WaveformPeakCache::WaveformPeakCache(std::size_t byteBudget) : budget_(byteBudget) {}

void WaveformPeakCache::clear() {
    entries_.clear();
    ages_.clear();
    bytes_ = 0;
    chunksBuilt_ = 0;
}

const std::vector<float>& WaveformPeakCache::chunk(const Key& key, const std::vector<float>& samples) {
    if (auto it = entries_.find(key); it != entries_.end()) {
        ages_.splice(ages_.begin(), ages_, it->second.age);
        return it->second.values;
    }
    const std::size_t first = key.chunk * chunkColumns;
    const std::size_t count = std::min(chunkColumns, key.columns - first);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = waveformColumnPeak(samples.data(), samples.size(), key.columns, first + i);
    ++chunksBuilt_;
    bytes_ += count * sizeof(float);
    ages_.push_front(key);
    auto& entry = entries_[key];
    entry.values = std::move(values);
    entry.age = ages_.begin();
    // Keep at least the chunk just made, whatever the budget.
    while (bytes_ > budget_ && ages_.size() > 1) {
        const Key oldest = ages_.back();
        ages_.pop_back();
        auto old = entries_.find(oldest);
        bytes_ -= old->second.values.size() * sizeof(float);
        entries_.erase(old);
    }
    return entry.values;
}

void WaveformPeakCache::peaks(const Uuid& clipID, const std::vector<float>& samples, std::size_t columns,
                              std::size_t first, std::size_t count, float* out) {
    std::size_t i = first;
    const std::size_t end = std::min(columns, first + count);
    while (i < end) {
        const std::size_t chunkIndex = i / chunkColumns;
        const std::vector<float>& values = chunk(Key{clipID, columns, chunkIndex}, samples);
        const std::size_t chunkStart = chunkIndex * chunkColumns;
        const std::size_t stop = std::min(end, chunkStart + values.size());
        for (; i < stop; ++i)
            *out++ = values[i - chunkStart];
    }
}

namespace {

// One crossing of a polygon edge with a pixel row: the column where the fill starts or stops.
struct WaveformCrossing {
    int row;
    int x;
    int winding;
};

} // namespace

namespace {

// Where the painter is a plain raster one at whole device pixels, one or two device pixels a
// unit (a high-density screen), so that an envelope can be put down pixel for pixel: its scale
// and offset.
struct DeviceGrid {
    double scale = 1, dx = 0, dy = 0;
};

std::optional<DeviceGrid> directGrid(QPainter& painter) {
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    if (!painter.paintEngine() || painter.paintEngine()->type() != QPaintEngine::Raster ||
        device.type() > QTransform::TxScale || device.m22() != scale || (scale != 1 && scale != 2) ||
        device.dx() != std::floor(device.dx()) || device.dy() != std::floor(device.dy()) ||
        painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.testRenderHint(QPainter::Antialiasing))
        return std::nullopt;
    return DeviceGrid{scale, device.dx(), device.dy()};
}

// A point in the raster engine's 26.6 fixed point, in device pixels; none out of its range.
inline bool toFixed(const DeviceGrid& grid, double px, double py, QPoint& out) {
    const double x = (px * grid.scale + grid.dx) * 64, y = (py * grid.scale + grid.dy) * 64;
    if (std::abs(x) > double(1 << 28) || std::abs(y) > double(1 << 28)) return false;
    out = QPoint(qRound(x), qRound(y));
    return true;
}

bool fillFixedEnvelope(QPainter& painter, const DeviceGrid& grid, const std::vector<QPoint>& fixed,
                       const QColor& color);

} // namespace

bool paintWaveformEnvelopeDirect(QPainter& painter, const QPolygonF& polygon, const QColor& color) {
    const auto grid = polygon.size() < 3 ? std::nullopt : directGrid(painter);
    if (!grid) return false;
    thread_local std::vector<QPoint> fixed;
    fixed.resize(std::size_t(polygon.size()));
    const QPointF* points = polygon.constData();
    for (std::size_t i = 0; i < fixed.size(); ++i)
        if (!toFixed(*grid, points[i].x(), points[i].y(), fixed[i])) return false;
    return fillFixedEnvelope(painter, *grid, fixed, color);
}

namespace {

bool fillFixedEnvelope(QPainter& painter, const DeviceGrid& grid, const std::vector<QPoint>& fixed,
                       const QColor& color) {
    const double scale = grid.scale, dy = grid.dy;
    const int n = int(fixed.size());
    // The first row the engine scans: the top of the clip when it cuts the polygon, where edges
    // starting above it take their first column.
    int clipTop = std::numeric_limits<int>::min();
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect();
        if (clip.isEmpty()) return true;
        clipTop = qRound(clip.top() * scale + dy);
    }
    // Scan conversion as the engine does it for an aliased fill: an edge covers the rows whose
    // centres lie in (top, bottom]; on each it crosses at its x there, in 16.16, rounded to a
    // column by adding half a pixel and truncating; the row is filled between crossings where
    // the winding is not zero.
    thread_local std::vector<WaveformCrossing> crossings;
    crossings.clear();
    int rowMin = std::numeric_limits<int>::max(), rowMax = std::numeric_limits<int>::min();
    int colMin = std::numeric_limits<int>::max(), colMax = std::numeric_limits<int>::min();
    for (int i = 0; i < n; ++i) {
        QPoint a = fixed[std::size_t(i)], b = fixed[std::size_t((i + 1) % n)];
        int winding = 1;
        if (a.y() > b.y()) {
            std::swap(a, b);
            winding = -1;
        }
        const int top = std::max(clipTop, (a.y() + 32) >> 6);
        const int bottom = (b.y() - 32) >> 6;
        if (top > bottom) continue;
        const qint64 aFP = 0x8000 + (qint64(a.x()) << 10);
        qint64 x = aFP, slope = 0;
        if (b.x() != a.x()) {
            slope = qint64(int(double(b.x() - a.x()) / double(b.y() - a.y()) * 65536.));
            x = aFP + ((slope * ((qint64(top) << 16) + 0x8000 - (qint64(a.y()) << 10))) >> 16);
        }
        for (int row = top; row <= bottom; ++row, x += slope) {
            const int column = int(x >> 16);
            crossings.push_back({row, column, winding});
            colMin = std::min(colMin, column);
            colMax = std::max(colMax, column);
        }
        rowMin = std::min(rowMin, top);
        rowMax = std::max(rowMax, bottom);
    }
    if (crossings.empty()) return true;
    const int width = colMax - colMin, height = rowMax - rowMin + 1;
    if (width <= 0) return true;
    // The crossings by row (a counting sort: an envelope spans few rows), then each row's by
    // column; the edges run along the envelope, so a row's crossings come nearly in order.
    thread_local std::vector<int> rowStart;
    thread_local std::vector<WaveformCrossing> byRow;
    rowStart.assign(std::size_t(height) + 1, 0);
    for (const WaveformCrossing& c : crossings)
        ++rowStart[std::size_t(c.row - rowMin) + 1];
    for (int y = 0; y < height; ++y)
        rowStart[std::size_t(y) + 1] += rowStart[std::size_t(y)];
    byRow.resize(crossings.size());
    {
        thread_local std::vector<int> next;
        next.assign(rowStart.begin(), rowStart.end() - 1);
        for (const WaveformCrossing& c : crossings)
            byRow[std::size_t(next[std::size_t(c.row - rowMin)]++)] = c;
    }
    // The covered pixels in the brush's premultiplied colour over transparency: drawn over the
    // lane with source-over, each comes out as the solid fill would have left it.
    thread_local QImage scratch;
    if (scratch.width() < width || scratch.height() < height)
        scratch = QImage(std::max(width, scratch.width()), std::max(height, scratch.height()),
                         QImage::Format_ARGB32_Premultiplied);
    const QRgb ink = qPremultiply(color.rgba64()).toArgb32();
    static_assert(sizeof(wchar_t) == sizeof(QRgb), "spans are filled as wide characters");
    const auto fillSpan = [](QRgb* from, int count, QRgb value) {
        if (count > 0) std::wmemset(reinterpret_cast<wchar_t*>(from), wchar_t(value), std::size_t(count));
    };
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(scratch.scanLine(y));
        fillSpan(line, width, 0);
        WaveformCrossing* first = byRow.data() + rowStart[std::size_t(y)];
        WaveformCrossing* last = byRow.data() + rowStart[std::size_t(y) + 1];
        // Insertion sort by column, keeping equal columns in the order they were made.
        for (WaveformCrossing* i = first + 1; i < last; ++i) {
            const WaveformCrossing c = *i;
            WaveformCrossing* j = i;
            for (; j > first && (j - 1)->x > c.x; --j)
                *j = *(j - 1);
            *j = c;
        }
        int winding = 0, from = 0;
        for (const WaveformCrossing* c = first; c < last; ++c) {
            if (winding != 0) fillSpan(line + (from - colMin), c->x - from, ink);
            winding += c->winding;
            from = c->x;
        }
    }
    // Put down in device pixels (undoing the painter's scale, exactly: it is one or two), in
    // bands, so that no blend of the image reaches the engine's thread pool either.
    constexpr int band = 32;
    // At one device pixel a unit the device is the painter moved by whole pixels: no change of
    // transform needed.
    const bool unscaled = scale == 1;
    if (!unscaled) {
        painter.save();
        painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());
    }
    const QPointF shift = unscaled ? QPointF(-grid.dx, -grid.dy) : QPointF();
    for (int y = 0; y < height; y += band)
        painter.drawImage(QPointF(colMin, rowMin + y) + shift, scratch, QRect(0, y, width, std::min(band, height - y)));
    if (!unscaled) painter.restore();
    return true;
}

} // namespace

void paintWaveform(QPainter& painter, const QRectF& clipRect, const QRectF& exposed, const Uuid& clipID,
                   const std::vector<float>& samples, WaveformPeakCache& cache, const QColor& color) {
    if (samples.empty() || clipRect.isEmpty()) return;
    const std::size_t columns = std::size_t(std::max(std::floor(clipRect.width()), 1.0));
    const double fromX = std::max(exposed.left(), clipRect.left()) - clipRect.left();
    const double toX = std::min(exposed.right(), clipRect.right()) - clipRect.left();
    if (toX < fromX) return;
    const std::size_t first = std::size_t(std::max(0.0, std::floor(fromX)));
    const std::size_t last = std::min(columns - 1, std::size_t(std::max(0.0, std::ceil(toX))));
    if (last < first) return;
    const std::size_t count = last - first + 1;

    thread_local std::vector<float> peaks;
    peaks.resize(count);
    cache.peaks(clipID, samples, columns, first, count, peaks.data());

    // The envelope: along the top from left to right, back along the bottom.
    const double h = clipRect.height();
    const double m = clipRect.top() + h * 0.5;
    const float* peak = peaks.data();
    const auto point = [&](std::size_t i, double& x, double& y) {
        const std::size_t k = i < count ? i : 2 * count - 1 - i;
        const double a = std::max(h * 0.45 * double(peak[k]), 0.5);
        x = clipRect.left() + double(first + k);
        y = i < count ? m - a : m + a;
    };
    painter.save();
    painter.setClipRect(clipRect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    bool drawn = false;
    if (const auto grid = 2 * count < 3 ? std::nullopt : directGrid(painter)) {
        // Straight into the engine's fixed point, without a polygon in between.
        thread_local std::vector<QPoint> fixed;
        fixed.resize(2 * count);
        QPoint* points = fixed.data();
        bool inRange = true;
        for (std::size_t k = 0; k < count && inRange; ++k) {
            double x, top, bottom;
            point(k, x, top);
            point(2 * count - 1 - k, x, bottom);
            inRange = toFixed(*grid, x, top, points[k]) && toFixed(*grid, x, bottom, points[2 * count - 1 - k]);
        }
        drawn = inRange && fillFixedEnvelope(painter, *grid, fixed, color);
    }
    if (!drawn) {
        QPolygonF polygon(int(2 * count));
        for (std::size_t i = 0; i < 2 * count; ++i)
            point(i, polygon[int(i)].rx(), polygon[int(i)].ry());
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(polygon, Qt::WindingFill);
    }
    painter.restore();
}

void paintWaveformPlaceholder(QPainter& painter, const QRectF& rect, const QRectF& exposed, const QColor& color) {
    const int bars = std::max(int(rect.width() / 3), 1);
    const int first = std::max(0, int(std::floor((exposed.left() - rect.left()) / 3)) - 1);
    const int last = std::min(bars - 1, int(std::ceil((exposed.right() - rect.left()) / 3)));
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int i = first; i <= last; ++i) {
        const double h = rect.height() * (0.2 + 0.6 * std::abs(std::sin(0.7 * i)));
        painter.drawRoundedRect(QRectF(rect.left() + 3.0 * i, rect.top() + (rect.height() - h) / 2, 2, h), 0.5, 0.5);
    }
    painter.restore();
}

void fillInBands(QPainter& painter, const QRectF& rect, const QColor& color) {
    constexpr double band = 16;
    for (double top = rect.top(); top < rect.bottom(); top += band)
        painter.fillRect(QRectF(rect.left(), top, rect.width(), std::min(band, rect.bottom() - top)), color);
}

void paintNewTrackDropZone(QPainter& painter, const QRectF& rect, const QString& label) {
    if (rect.height() <= 0) return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(designColor("4A9EFF", 0.3), 1);
    pen.setDashPattern({5, 5});
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    const QColor ink = designColor("4A9EFF", 0.7);
    const QFont& font = CutovaTypography::labelSmall();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label);
    const double spacing = 6, symbol = 12;
    const double rowWidth = symbol + spacing + textWidth;
    const double left = rect.center().x() - rowWidth / 2;
    IconRegistry::paint(painter, QRectF(left, rect.center().y() - symbol / 2, symbol, symbol), u"plus.circle.dashed",
                        ink, symbol);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(left + symbol + spacing, rect.top(), textWidth + 2, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, label);
    painter.restore();
}

} // namespace cutova
