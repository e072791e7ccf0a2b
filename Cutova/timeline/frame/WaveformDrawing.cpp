#include "timeline/frame/WaveformDrawing.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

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
    thread_local QPolygonF polygon;
    peaks.resize(count);
    cache.peaks(clipID, samples, columns, first, count, peaks.data());

    const double h = clipRect.height();
    const double m = clipRect.top() + h * 0.5;
    polygon.resize(int(2 * count));
    for (std::size_t k = 0; k < count; ++k) {
        const double a = std::max(h * 0.45 * double(peaks[k]), 0.5);
        const double x = clipRect.left() + double(first + k);
        polygon[int(k)] = QPointF(x, m - a);
        polygon[int(2 * count - 1 - k)] = QPointF(x, m + a);
    }
    painter.save();
    painter.setClipRect(clipRect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(polygon, Qt::WindingFill);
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
