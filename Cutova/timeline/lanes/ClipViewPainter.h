// The clip as the user sees it on its lane, in layers from back to front: the body in the clip's
// colour; the filmstrip (video lanes: thumbnails over an audio strip with its waveform) or the
// waveform (audio lanes); beat ticks; the dimming of a running beat detection; the name chip; the
// muted badge; trim handles on a hovered or selected clip; the volume line, the effect keyframe
// band and the speed curve with their readouts; the group stripe; the razor line; the selection
// border. A clip being trimmed is drawn at its trimmed width (and, with high-performance trimming,
// without its filmstrip, waveform, ticks and editors).
//
// Draws only from the clip, the engine's published caches and the editing state; thumbnails and
// waveform peaks are made off the main thread by the media services and only read here. Only the
// filmstrip tiles and waveform columns within the exposed area are drawn. Main thread.
#pragma once

#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/ClipPainter.h"

#include <QImage>

#include <list>
#include <unordered_map>

namespace cutova {

// Filmstrip frames scaled to the size they are drawn at, so a paint blits them instead of scaling
// each one again (scaling 160 x 90 frames on every paint cost most of a lane paint). Kept least
// recently used first out within a byte budget; a frame is found again by its image's cache key.
class ScaledThumbnailCache {
  public:
    explicit ScaledThumbnailCache(std::size_t byteBudget = 48u << 20) : budget_(byteBudget) {}
    const QImage& scaled(const QImage& image, QSize size);
    std::size_t bytes() const { return bytes_; }

  private:
    struct Key {
        qint64 image;
        int width, height;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<qint64>()(k.image) ^ (std::size_t(k.width) << 32) ^ std::size_t(k.height) * 0x9E3779B9u;
        }
    };
    struct Entry {
        QImage image;
        std::list<Key>::iterator age;
    };
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::list<Key> ages_; // most recent first
    std::unordered_map<Key, Entry, KeyHash> entries_;
};

class ClipViewPainter : public BlockClipPainter {
  public:
    ClipViewPainter(const ClipEditState& state, AppState& appState, TimelineViewModel& viewModel);
    void paint(QPainter& painter, const ClipPaintItem& item) const override;

    // The clip's rectangle while drawn: the lane's rectangle, narrowed or widened by a running trim
    // of it and shifted by a leading trim without ripple.
    QRectF drawnRect(const ClipPaintItem& item) const override;

  private:
    void paintFilmstrip(QPainter& painter, const ClipPaintItem& item, const ClipFrames& frames, double width) const;
    void paintVolume(QPainter& painter, const Clip& clip, const QRectF& frame) const;
    void paintSpeed(QPainter& painter, const Clip& clip, const QRectF& frame) const;
    void paintBand(QPainter& painter, const Clip& clip, const QRectF& frame) const;

    const ClipEditState& state_;
    mutable ScaledThumbnailCache thumbnails_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
};

} // namespace cutova
