// TextRenderService: draws the text overlays visible at a frame time into one transparent
// picture the compositor lays over the finished frame: plain overlays with their keyframes and
// entrance or exit animations, and captions word by word with the spoken word highlighted.
// Type-level operations over two process-wide caches: the picture of every static overlay
// (keyed by overlay id and checked by a content hash; emptied by every composition rebuild
// through TextImageCache) and resolved fonts. Both are bounded and safe from several threads;
// the rest of every call is local to it, so the compositor's render threads call it at once.
#pragma once

#include "image/Image.h"
#include "model/TextOverlay.h"
#include "timeline/TimelineServices.h"

#include <QFont>
#include <QSizeF>

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

// An overlay's animatable values at one time, after keyframes.
struct ResolvedTextProperties {
    double positionX = 0.5;
    double positionY = 0.5;
    double opacity = 1;
    double fontSize = 64;
    double scale = 1;
    double rotation = 0;
    bool operator==(const ResolvedTextProperties&) const = default;
};

// The pictures of static overlays. Bounded by bytes (each picture covers only what its overlay
// draws, not the whole frame); the least recently used leave first. Thread-safe.
class TextImageStore final : public TextImageCache {
  public:
    // Room for a few dozen full-width titles at 4K.
    static constexpr int64_t kDefaultByteLimit = int64_t(128) << 20;
    explicit TextImageStore(int64_t byteLimit = kDefaultByteLimit) : byteLimit_(byteLimit) {}

    // The stored picture when its hash matches (a hit), else none (a miss).
    std::optional<Image> find(const Uuid& id, int64_t contentHash);
    void store(const Uuid& id, const Image& image, int64_t contentHash, int64_t bytes);
    void remove(const Uuid& id);
    void removeAllObjects() override;

    int64_t hits() const;
    int64_t misses() const;
    int64_t bytes() const;
    int count() const;

  private:
    struct Entry {
        Uuid id;
        Image image;
        int64_t contentHash = 0;
        int64_t bytes = 0;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    int64_t byteLimit_;
    int64_t bytes_ = 0;
    int64_t hits_ = 0;
    int64_t misses_ = 0;
};

// How one caption word is drawn at a time.
struct CaptionWordStyle {
    QColor color;
    double fontSize = 0; // pixels
    bool underline = false;
    bool visible = true; // false: laid out in transparent black, without stroke or shadow
};

struct TextRenderService {
    // The overlays visible at t (not hidden, timelineStart ≤ t < end), each drawn (captions and
    // keyframed or animating overlays afresh, static ones through the image cache) and stacked in
    // list order, later ones on top; none when no overlay gave a picture.
    static std::optional<Image> renderOverlays(const std::vector<TextOverlay>& overlays, double t,
                                               double width, double height);
    // A per-process hash of everything that changes a static overlay's picture, render size
    // included; timing, animations, keyframes and captions are left out.
    static int64_t contentHash(const TextOverlay& overlay, double width, double height);
    static void clearCache();
    static void invalidateCache(const Uuid& id);
    static TextImageStore& imageCache();

    // The six animatable values at timeline time t: each keyframe list that is not empty
    // replaces its field (keyframe times count from the overlay's start). Values are then kept
    // to what the renderer can draw: font size and scale within the overlay's render bounds, a
    // position, rotation or opacity that is not a number back to its initial value.
    static ResolvedTextProperties resolvedProperties(const TextOverlay& overlay, double t);
    // The family's font at a point size (pixels at 72 dpi), weight and slant; the system font of
    // that size and weight when the family is not installed. Cached (bounded) by all four.
    static QFont resolveFont(const QString& family, FontWeight weight, bool italic, double size);
    static int64_t fontCacheHits();

    // The overlay's picture: with a time its keyframes and animation apply, without one its own
    // fields alone. None when it is too faint or small to see, the render size is below a pixel,
    // or nothing of it falls inside the frame. The picture covers only the pixels the overlay
    // may touch.
    static std::optional<Image> renderTextImage(const TextOverlay& overlay, std::optional<double> t,
                                                double width, double height);
    // The size `string` takes laid out as the overlay's static picture lays its text out in a
    // render size of W x H (the font, spacing and wrap width of the overlay; weight and italic
    // included), before its scale and rotation; empty for a size that is not above 0.
    static QSizeF layoutSize(const TextOverlay& overlay, const QString& string, double W, double H);
    // A caption drawn word by word at time t, the spoken word in the overlay's highlight style;
    // plain text when it has no word timings.
    static std::optional<Image> renderCaptionImage(const TextOverlay& overlay, double width, double height,
                                                   double t);
    // The word being spoken at overlay-local time lt: the last word that has started (a word
    // stays active until the next one starts); -1 before the first.
    static int activeWordIndex(const std::vector<WordTiming>& words, double lt);
    // Every word's colour, size and marks under the overlay's highlight style, for text alpha `a`
    // and base size `z` (pixels).
    static std::vector<CaptionWordStyle> captionWordStyles(const TextOverlay& overlay, double lt, double a,
                                                           double z);
};

} // namespace cutova
