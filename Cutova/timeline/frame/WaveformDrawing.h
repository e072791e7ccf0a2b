// Drawing of a clip's audio: the waveform envelope from the engine's peak samples, the
// placeholder bars while they load, and the dashed "+ Video Track" / "+ Audio Track" drop zone.
// Painting only what is exposed: a waveform draws the columns between the exposed edges, read
// from per-zoom column reductions kept in `WaveformPeakCache`, so a repaint never scans samples.
// Main thread (painting); the pure column rule is any thread.
//
// The envelope: one column per px across the clip's width W, c = max(int W, 1). Column i takes
// the samples s = i*n/c ... e = min(n, (i+1)*n/c) (integer division) and shows their largest,
// counted from 0; with fewer samples than columns (e <= s) the sample min(n-1, s). Its amplitude
// max(0.45 H x peak, 0.5) stands above and below the centre line, so silence is a 1-px band.
//   3 samples over 100 px: columns 0-33 show sample 0, 34-66 sample 1, 67-99 sample 2
#pragma once

#include "foundation/Uuid.h"

#include <QColor>
#include <QPainter>
#include <QTransform>
#include <QRectF>
#include <QString>

#include <cmath>
#include <cstddef>
#include <list>
#include <unordered_map>
#include <vector>

class QPolygonF;

namespace cutova {

float waveformColumnPeak(const float* samples, std::size_t count, std::size_t columns, std::size_t column);

// Column peaks of clips at the widths they were drawn at, computed a chunk of columns at a time
// as they are first exposed and kept, least recently used first out, within a byte budget.
// Cleared by its owner whenever the engine's waveform cache changes.
class WaveformPeakCache {
  public:
    static constexpr std::size_t chunkColumns = 4096;
    explicit WaveformPeakCache(std::size_t byteBudget = 16u << 20);

    // Peaks of columns [first, first + count) of the clip's samples spread over `columns`.
    void peaks(const Uuid& clipID, const std::vector<float>& samples, std::size_t columns, std::size_t first,
               std::size_t count, float* out);
    void clear();
    std::size_t bytes() const { return bytes_; }
    // How many chunks were reduced from samples since the last clear (for tests and the bench).
    std::size_t chunksBuilt() const { return chunksBuilt_; }

  private:
    struct Key {
        Uuid clip;
        std::size_t columns;
        std::size_t chunk;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<Uuid>()(k.clip) ^ (k.columns * 0x9E3779B97F4A7C15ull) ^ (k.chunk << 20);
        }
    };
    struct Entry {
        std::vector<float> values;
        std::list<Key>::iterator age;
    };
    const std::vector<float>& chunk(const Key& key, const std::vector<float>& samples);

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t chunksBuilt_ = 0;
    std::list<Key> ages_; // most recent first
    std::unordered_map<Key, Entry, KeyHash> entries_;
};

// The envelope of `samples` over the clip's rectangle `clipRect` (view coordinates, possibly far
// wider than the view), drawn only across `exposed`, filled with `color` and clipped to the clip's
// rectangle: samples above 1.0 reach beyond the envelope's 45 % but never beyond the clip. An
// empty sample list draws nothing.
void paintWaveform(QPainter& painter, const QRectF& clipRect, const QRectF& exposed, const Uuid& clipID,
                   const std::vector<float>& samples, WaveformPeakCache& cache, const QColor& color);

// Fills `polygon` (winding rule, no antialiasing) with `color` exactly as the painter's raster
// engine would, without handing the engine a fill that it spreads over its thread pool: a
// waveform's jagged rows make more spans than the engine keeps to one thread, and waking the
// pool and waiting for it, once per clip, cost more than all the rest of a lane paint on a busy
// machine. Returns false, drawing nothing, where the painter is not a plain raster one at whole
// device pixels (a scaled or rotated painter, opacity, another composition mode).
bool paintWaveformEnvelopeDirect(QPainter& painter, const QPolygonF& polygon, const QColor& color);

// Thin bars, one every 3 px, of heights 20 ... 80 % in a fixed pattern; at least one bar.
void paintWaveformPlaceholder(QPainter& painter, const QRectF& rect, const QRectF& exposed, const QColor& color);

// Fills `rect` in bands of at most 16 rows. Qt's raster engine hands a fill of more rows to its
// thread pool and waits for it (an antialiased edge adds spans); on a busy machine waking those
// threads costs milliseconds, far more than the fill, so tall fills of the timeline go in bands.
void fillInBands(QPainter& painter, const QRectF& rect, const QColor& color);

// Runs `draw` once for each band of at most `rows` device rows across `area` (the vertical extent
// of what it draws), clipped to that band; in one go where the painter is not at whole device
// rows (one or two device pixels a unit) or the area is short. Each band's clip falls on whole
// pixel rows, so the pixels drawn are the same, while no single fill (an antialiased shape, a
// tall line) has enough spans for the engine to hand it to its thread pool (see fillInBands).
template <class Draw> void paintInRowBands(QPainter& painter, const QRectF& area, int rows, Draw&& draw) {
    const QTransform device = painter.deviceTransform();
    const double dy = device.dy(), scale = device.m22();
    const int top = int(std::floor(area.top() * scale + dy)), bottom = int(std::ceil(area.bottom() * scale + dy));
    if (device.type() > QTransform::TxScale || (scale != 1 && scale != 2) || dy != std::floor(dy) ||
        bottom - top <= rows) {
        draw();
        return;
    }
    // Wide enough for antialiased edges and pens to stay whole sideways.
    const double left = area.left() - 8, width = area.width() + 16;
    for (int y = top; y < bottom; y += rows) {
        painter.save();
        painter.setClipRect(QRectF(left, (y - dy) / scale, width, std::min(rows, bottom - y) / scale),
                            Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

// The dashed box with the "plus.circle.dashed" symbol and the label, centred in `rect`.
void paintNewTrackDropZone(QPainter& painter, const QRectF& rect, const QString& label);

} // namespace cutova
