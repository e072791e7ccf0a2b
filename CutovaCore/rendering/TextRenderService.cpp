/*
 * Rasterises text overlays and captions and composites them into one image per frame.
 * renderOverlays picks the visible overlays and sends those with word timings to
 * renderCaptionImage and the others to renderTextImage. Both work out the properties and animation
 * for the time, build an AttributedText and hand it to drawPlaced, which lays it out and draws it
 * into a bitmap cropped to what the text may touch. Text that stands still goes through a shared
 * image store, looked up by overlay id and checked against contentHash. Fonts have a shared cache
 * of their own, and each of the two caches is guarded by its own mutex.
 */
#include "rendering/TextRenderService.h"

#include "foundation/TextFormat.h"
#include "image/BitmapContext.h"
#include "image/TextFrame.h"
#include "rendering/PlatformUtilities.h"
#include "rendering/TextAnimationEvaluator.h"
#include "timeline/KeyframeInterpolation.h"

#include <QFontDatabase>
#include <QRandomGenerator>

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace cutova {

namespace {

// ---- Fonts

// Bounce and pop ask for a new size on most frames, so the cache keeps the most recently used
// fonts only.
constexpr size_t kFontCacheLimit = 256;

// The index maps a key to its node in the list. It can hold iterators because those of a std::list
// stay valid when nodes are spliced or others are added or removed. Take the mutex before touching
// the list, the index or the counter.
struct FontCache {
    std::mutex mutex;
    std::list<std::pair<QString, QFont>> fonts; // most recently used first
    std::unordered_map<QString, std::list<std::pair<QString, QFont>>::iterator> index;
    int64_t hits = 0;
};

FontCache& fontCache() {
    static FontCache cache;
    return cache;
}

QFont::Weight qtWeight(FontWeight w) {
    switch (w) {
    case FontWeight::thin:
        return QFont::Thin;
    case FontWeight::light:
        return QFont::Light;
    case FontWeight::regular:
        return QFont::Normal;
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    case FontWeight::heavy:
        return QFont::ExtraBold;
    case FontWeight::black:
        return QFont::Black;
    }
    return QFont::Normal;
}

// ---- Colours

double unit(double v) {
    // std::clamp would let NaN through, so NaN becomes 1 first; infinities clamp to 0 or 1.
    return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0);
}

QColor rgba(double r, double g, double b, double a) {
    return QColor::fromRgbF(float(unit(r)), float(unit(g)), float(unit(b)), float(unit(a)));
}

// The text colour; white when a component is not a number.
QColor textColor(const TextOverlay& o, double alpha) {
    if (std::isnan(o.colorRed) || std::isnan(o.colorGreen) || std::isnan(o.colorBlue) || std::isnan(alpha))
        return QColor::fromRgbF(1, 1, 1, 1);
    return rgba(o.colorRed, o.colorGreen, o.colorBlue, alpha);
}

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

// ---- Drawing shared by plain text and captions

// Everything the box, the placement and the transform need besides the string.
struct Placement {
    ResolvedTextProperties properties;
    AnimationState animation;
    double s = 1; // render height / 1080
};

TextFrameAlignment frameAlignment(TextAlignment a) {
    switch (a) {
    case TextAlignment::left:
        return TextFrameAlignment::left;
    case TextAlignment::right:
        return TextFrameAlignment::right;
    case TextAlignment::center:
        break;
    }
    return TextFrameAlignment::center;
}

double lineHeightMultiple(const TextOverlay& o) {
    const double m = finiteOr(o.lineHeightMultiple, 1);
    return m == 1 ? 0 : m;
}

// Black at 0.6 of the glyphs' own alpha `alpha`: the shadow fades in and out with the text
// rather than standing as a dark word while the text is still faint.
std::optional<TextShadow> shadowOf(const TextOverlay& o, double s, double alpha) {
    if (!o.hasShadow) return std::nullopt;
    // A glyph alpha of 0.5 gives a shadow alpha of 0.3. The vertical offset below changes sign
    // because bitmap y runs upwards.
    const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 0.0;
    return TextShadow{s * o.renderShadowRadius(),
                      {s * finiteOr(o.shadowOffsetX, 1), -(s * finiteOr(o.shadowOffsetY, 1))},
                      QColor::fromRgbF(0, 0, 0, float(0.6 * a))};
}

// What of a plain overlay's style changes its layout: the font at `fontSize` (points at 1080
// lines) scaled by `s`, and the letter spacing.
TextStyle layoutStyle(const TextOverlay& o, double s, double fontSize) {
    // renderTextImage and layoutSize both start from this style, so that measured and drawn text
    // share their layout settings.
    TextStyle style;
    style.font = TextRenderService::resolveFont(o.fontFamily, o.fontWeight, o.isItalic, s * fontSize);
    if (o.letterSpacing != 0) style.kerning = s * o.renderLetterSpacing();
    return style;
}

// `string` as one run in `style`, aligned and spaced as the overlay says.
AttributedText singleRun(const TextOverlay& o, const QString& string, const TextStyle& style) {
    AttributedText text;
    text.text = string;
    text.runs.push_back({0, int(string.size()), style});
    text.alignment = frameAlignment(o.alignment);
    text.lineHeightMultiple = lineHeightMultiple(o);
    return text;
}

// Lays `text` out in the overlay's box, places it, and draws the background and the text into a
// bitmap covering only what they may touch. None when nothing falls inside the frame.
std::optional<Image> drawPlaced(const TextOverlay& o, const AttributedText& text, const Placement& pl,
                                double W, double H) {
    // NaN, infinite and sub-pixel sizes become 0 and end the call; the upper limit is applied
    // before the conversion to int.
    const int w = std::isfinite(W) && W >= 1 ? int(std::min(W, double(PixelRect::kLimit))) : 0;
    const int h = std::isfinite(H) && H >= 1 ? int(std::min(H, double(PixelRect::kLimit))) : 0;
    if (w < 1 || h < 1) return std::nullopt;
    const ResolvedTextProperties& P = pl.properties;
    const AnimationState& A = pl.animation;
    const double s = pl.s;

    TextFramesetter framesetter(text);
    const double boxWidth = finiteOr(o.textBoxWidth.value_or(0.9), 0.9);
    const QSizeF frame = framesetter.suggestFrameSize(boxWidth * W, 0.9 * H);
    const double fw = frame.width(), fh = frame.height();
    // x and y are the lower-left corner of the text frame, with y running upwards. With H = 1080,
    // positionY 0.8 and a text height of 100, y is 216 − 50 = 166; a positive offsetY lowers it.
    const double x = A.offsetX + P.positionX * W - fw / 2;
    const double y = (1 - P.positionY) * H - fh / 2 - A.offsetY;
    const double k = A.scale * P.scale;
    const double angle = P.rotation * std::numbers::pi / 180;
    const double cx = x + fw / 2, cy = y + fh / 2;

    // What the drawing may touch: the background box, or the glyphs with their strokes,
    // overhangs and shadow, turned and scaled like the text.
    const double pad = 8 * s;
    double margin = o.backgroundColor != TextBackgroundStyle::none ? pad : 0;
    double fontSize = 0, stroke = 0;
    for (const TextRun& run : text.runs) {
        fontSize = std::max(fontSize, run.style.font.pointSizeF());
        // Stroke widths are percentages of the font size, and the callers set them negative, hence
        // the absolute value: −3 at 48 points counts as 1.44 pixels.
        stroke = std::max(stroke, std::abs(run.style.strokeWidth) / 100 * run.style.font.pointSizeF());
    }
    // 48-point text without a stroke gets 24 + 2 = 26 pixels. A shadow with blur 4 and offsets of
    // 1 adds 6 + 1, making 33. Too small a margin would cut off overhanging glyphs at the bitmap's
    // edge.
    double glyphs = 0.5 * fontSize + stroke + 2;
    if (const auto shadow = shadowOf(o, s, 1))
        glyphs +=
            1.5 * shadow->blurRadius + std::max(std::abs(shadow->offset.x()), std::abs(shadow->offset.y()));
    margin = std::max(margin, glyphs);
    // The same turn and scale about the text's centre as the context gets below. The two must stay
    // in step, or the bitmap would not cover what is drawn. Rotation and scale come in a different
    // order there, which changes nothing because the scale is the same on both axes.
    const Affine2D transform = Affine2D::translation(cx, cy).rotated(angle).scaled(k, k).translated(-cx, -cy);
    double l = INFINITY, b = INFINITY, r = -INFINITY, t = -INFINITY;
    for (const QPointF corner :
         {QPointF(x - margin, y - margin), QPointF(x + fw + margin, y - margin),
          QPointF(x - margin, y + fh + margin), QPointF(x + fw + margin, y + fh + margin)}) {
        const QPointF q = transform.apply(corner);
        l = std::min(l, q.x()), r = std::max(r, q.x()), b = std::min(b, q.y()), t = std::max(t, q.y());
    }
    // Extreme positions or scales can end in infinity or NaN, which must not reach the int
    // conversions.
    if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(b) && std::isfinite(t))) return std::nullopt;
    // Rounds outwards and clips to the frame. With w = 1920, edges at −12.3 and 500.2 give bx = 0
    // and bw = 501; text that starts at 2000 gives bx = 1920 and bw = 0, which ends the call.
    const int bx = int(std::clamp(std::floor(l), 0.0, double(w))),
              by = int(std::clamp(std::floor(b), 0.0, double(h)));
    const int bw = int(std::clamp(std::ceil(r), 0.0, double(w))) - bx;
    const int bh = int(std::clamp(std::ceil(t), 0.0, double(h))) - by;
    if (bw < 1 || bh < 1) return std::nullopt;

    BitmapContext context(BitmapContext::Kind::rgba8Premultiplied, bw, bh);
    if (!context.isValid()) return std::nullopt;
    // Set before the turn and scale, so that the drawing below can use whole-frame coordinates in
    // the smaller bitmap.
    context.translate(-bx, -by);
    const bool transformed = k != 1 || angle != 0;
    if (transformed) {
        context.saveState();
        context.translate(cx, cy);
        if (k != 1) context.scale(k, k);
        if (angle != 0) context.rotate(angle);
        context.translate(-cx, -cy);
    }
    // The box is drawn before the text so that it lies behind, and under the same transform so
    // that it turns with it. Its alpha is half the animation's opacity: 0.25 when that is 0.5.
    if (o.backgroundColor != TextBackgroundStyle::none) {
        context.setFillColor(
            {unit(o.bgColorRed), unit(o.bgColorGreen), unit(o.bgColorBlue), unit(A.opacity * 0.5)});
        const QRectF box(x - pad, y - pad, fw + 2 * pad, fh + 2 * pad);
        if (o.backgroundColor == TextBackgroundStyle::solid) {
            context.fillRect(box);
        } else {
            context.beginPath();
            context.addRoundedRect(box, 6 * s, 6 * s);
            context.fillPath();
        }
    }
    framesetter.drawFrame(context, QRectF(x, y, fw, fh));
    if (transformed) context.restoreState();
    const QImage bitmap = context.makeImage();
    if (bitmap.isNull()) return std::nullopt;
    const Image image = Image::fromFrame(bitmap);
    return bx == 0 && by == 0 ? image : image.transformed(Affine2D::translation(bx, by));
}

// The negated comparisons make NaN count as too faint as well. A finished fade or scale exit, at
// 0, stops here before any layout is done.
bool tooFaint(const ResolvedTextProperties& P, const AnimationState& A) {
    return !(A.opacity > 0.001) || !(A.scale > 0.001) || !(P.opacity > 0.001) || !(P.scale > 0.001);
}

// ---- Content hash

struct Hasher {
    uint64_t h;
    // Each step depends on the value so far, so the order of the add calls is part of the hash.
    void mix(uint64_t v) {
        // splitmix64 over the running value.
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebULL;
        h ^= h >> 31;
    }
    void add(double v) {
        if (v == 0) v = 0; // −0 hashes as 0
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        mix(bits);
    }
    void add(bool v) { mix(v ? 1 : 0); }
    void add(int v) { mix(uint64_t(int64_t(v))); }
    void add(const QString& v) { mix(uint64_t(qHash(v, size_t(h)))); }
};

// Drawn once per process, so content hashes can be compared only within one run and must not be
// saved.
uint64_t processSeed() {
    static const uint64_t seed = QRandomGenerator::system()->generate64();
    return seed;
}

} // namespace

// ---- TextImageStore

std::optional<Image> TextImageStore::find(const Uuid& id, int64_t contentHash) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id != id) continue;
        // There is at most one entry for an id, so the search can stop. An entry with another hash
        // counts as a miss and stays until store replaces it.
        if (it->contentHash != contentHash) break;
        ++hits_;
        // Keeps the list in order of last use, which store relies on when it evicts from the back.
        entries_.splice(entries_.begin(), entries_, it);
        return it->image;
    }
    ++misses_;
    return std::nullopt;
}

// The old entry for the id goes first, even when the new image is too large to keep. Entries then
// leave from the back: with a limit of 100, an older entry of 60 and a new one of 50 make 110, so
// the older one goes and 50 remain. The new entry stays, since it fits the limit by itself. The
// byte count is the caller's and is not measured here.
void TextImageStore::store(const Uuid& id, const Image& image, int64_t contentHash, int64_t bytes) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id != id) continue;
        bytes_ -= it->bytes;
        entries_.erase(it);
        break;
    }
    if (bytes > byteLimit_) return;
    entries_.push_front({id, image, contentHash, bytes});
    bytes_ += bytes;
    while (bytes_ > byteLimit_ && !entries_.empty()) {
        bytes_ -= entries_.back().bytes;
        entries_.pop_back();
    }
}

void TextImageStore::remove(const Uuid& id) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id != id) continue;
        bytes_ -= it->bytes;
        entries_.erase(it);
        return;
    }
}

// The hit and miss counters carry on across a clear.
void TextImageStore::removeAllObjects() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

int64_t TextImageStore::hits() const {
    const std::lock_guard lock(mutex_);
    return hits_;
}
int64_t TextImageStore::misses() const {
    const std::lock_guard lock(mutex_);
    return misses_;
}
int64_t TextImageStore::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}
int TextImageStore::count() const {
    const std::lock_guard lock(mutex_);
    return int(entries_.size());
}

// ---- TextRenderService

TextImageStore& TextRenderService::imageCache() {
    static TextImageStore cache;
    return cache;
}

void TextRenderService::clearCache() {
    imageCache().removeAllObjects();
}

void TextRenderService::invalidateCache(const Uuid& id) {
    imageCache().remove(id);
}

// Covers the stored fields that shape an unanimated image. Keyframes and animations are left out
// because renderOverlays does not cache the frames they change. A new field that alters the drawn
// pixels has to be added here, or the store would return an image drawn with its old value.
int64_t TextRenderService::contentHash(const TextOverlay& o, double W, double H) {
    Hasher h{processSeed()};
    h.add(o.text);
    h.add(o.fontFamily);
    h.add(o.fontSize);
    h.add(int(o.fontWeight));
    h.add(o.isItalic);
    h.add(o.isUnderline);
    h.add(int(o.textTransform));
    h.add(o.letterSpacing);
    h.add(o.lineHeightMultiple);
    h.add(o.colorRed);
    h.add(o.colorGreen);
    h.add(o.colorBlue);
    h.add(o.colorAlpha);
    h.add(o.positionX);
    h.add(o.positionY);
    h.add(o.opacity);
    h.add(int(o.backgroundColor));
    h.add(o.bgColorRed);
    h.add(o.bgColorGreen);
    h.add(o.bgColorBlue);
    h.add(int(o.alignment));
    h.add(o.hasStroke);
    h.add(o.strokeColorRed);
    h.add(o.strokeColorGreen);
    h.add(o.strokeColorBlue);
    h.add(o.strokeWidth);
    h.add(o.hasShadow);
    h.add(o.shadowRadius);
    h.add(o.shadowOffsetX);
    h.add(o.shadowOffsetY);
    h.add(o.scale);
    h.add(o.rotation);
    // Hashing the presence first keeps a missing width apart from a set one.
    h.add(o.textBoxWidth.has_value());
    if (o.textBoxWidth) h.add(*o.textBoxWidth);
    const auto whole = [](double v) {
        return std::isfinite(v) ? int(std::clamp(std::trunc(v), -2e9, 2e9)) : 0;
    };
    h.add(whole(W));
    h.add(whole(H));
    return int64_t(h.h);
}

ResolvedTextProperties TextRenderService::resolvedProperties(const TextOverlay& o, double t) {
    // Keyframe times count from the overlay's start: with a start of 10, t = 12 reads the tracks
    // at 2. A missing or empty track gives the stored field.
    const double lt = t - o.timelineStart;
    const auto value = [&](const char* key, double field) {
        const auto it = o.keyframes.find(QString::fromLatin1(key));
        return it == o.keyframes.end() || it->second.empty() ? field : interpolatedValue(it->second, lt);
    };
    ResolvedTextProperties p;
    p.positionX = finiteOr(value("positionX", o.positionX), 0.5);
    p.positionY = finiteOr(value("positionY", o.positionY), 0.5);
    p.opacity = finiteOr(value("opacity", o.opacity), 1);
    // Keyframes reach the same bounds as the stored fields.
    p.fontSize = TextOverlay::boundedFontSize(value("fontSize", o.fontSize));
    p.scale = TextOverlay::boundedScale(value("scale", o.scale));
    p.rotation = finiteOr(value("rotation", o.rotation), 0);
    return p;
}

// Builds the font with the lock released on a cache miss, so that other threads can go on using
// the cache meanwhile. A family that is not installed gives the system font at the same size and
// weight.
QFont TextRenderService::resolveFont(const QString& family, FontWeight weight, bool italic, double size) {
    // Seventeen significant digits tell any two different doubles apart. The weight's value
    // indexes enumEntries, so the entries have to follow the enum's order.
    const QString key = family + QLatin1Char('-') + QString::number(size, 'g', 17) + QLatin1Char('-') +
                        QString::fromLatin1(enumEntries(weight)[size_t(weight)].raw) + QLatin1Char('-') +
                        (italic ? QStringLiteral("true") : QStringLiteral("false"));
    FontCache& cache = fontCache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto it = cache.index.find(key); it != cache.index.end()) {
            ++cache.hits;
            cache.fonts.splice(cache.fonts.begin(), cache.fonts, it->second);
            return it->second->second;
        }
    }
    QFont font;
    if (QFontDatabase::hasFamily(family)) {
        font = QFont(family);
        if (std::isfinite(size) && size > 0) font.setPointSizeF(size);
        font.setWeight(qtWeight(weight));
    } else {
        font = PlatformUtilities::systemFont(size, qtWeight(weight));
    }
    font.setItalic(italic);
    // The key is looked up again because the lock was released. With two list nodes for one key,
    // evicting one would erase the index entry while the other stayed in the list.
    const std::lock_guard lock(cache.mutex);
    if (cache.index.count(key)) return font; // another thread resolved it meanwhile
    cache.fonts.emplace_front(key, font);
    cache.index.emplace(key, cache.fonts.begin());
    // An insertion adds one node, so dropping one is enough. The index entry goes first because
    // its key is read from that node.
    if (cache.fonts.size() > kFontCacheLimit) {
        cache.index.erase(cache.fonts.back().first);
        cache.fonts.pop_back();
    }
    return font;
}

int64_t TextRenderService::fontCacheHits() {
    const std::lock_guard lock(fontCache().mutex);
    return fontCache().hits;
}

// Without a time the stored fields are drawn with a neutral animation and no keyframes; with one,
// both are evaluated at t. Gives none when the text is too faint or nothing of it falls inside the
// frame.
std::optional<Image> TextRenderService::renderTextImage(const TextOverlay& o, std::optional<double> t,
                                                        double W, double H) {
    Placement pl;
    if (t) {
        pl.properties = resolvedProperties(o, *t);
        pl.animation = TextAnimationEvaluator::evaluate(o, *t, W, H);
    } else {
        pl.properties = {finiteOr(o.positionX, 0.5),
                         finiteOr(o.positionY, 0.5),
                         finiteOr(o.opacity, 1),
                         o.renderFontSize(),
                         o.renderScale(),
                         finiteOr(o.rotation, 0)};
    }
    if (tooFaint(pl.properties, pl.animation)) return std::nullopt;
    // Sizes are stored for 1080 lines: at H = 2160, s is 2 and a 48-point font is drawn at 96.
    pl.s = H / 1080;
    const double s = pl.s;
    const double a = pl.animation.opacity * pl.properties.opacity * o.colorAlpha;
    const QColor color = textColor(o, a);

    TextStyle style = layoutStyle(o, s, pl.properties.fontSize);
    style.foreground = color;
    if (o.hasStroke) {
        style.strokeColor = rgba(o.strokeColorRed, o.strokeColorGreen, o.strokeColorBlue, a);
        style.strokeWidth = -o.renderStrokeWidth();
    }
    style.shadow = shadowOf(o, s, color.alphaF());
    if (o.isUnderline) style.underlineColor = color;

    // The transform comes before the cut, so the cut falls between whole characters of the text as
    // shown. Only the visible part is laid out, so the text stays centred on its position as it
    // grows.
    QString string = apply(o.textTransform, o.text);
    if (pl.animation.visibleCharacters && *pl.animation.visibleCharacters < graphemeCount(string))
        string = graphemePrefix(string, *pl.animation.visibleCharacters);
    return drawPlaced(o, singleRun(o, string, style), pl, W, H);
}

// Measures at the stored font size, without keyframes, scale, rotation or background padding, and
// takes the string as given, without the text transform. An unusable frame size gives a default
// QSizeF, which is invalid (−1 × −1).
QSizeF TextRenderService::layoutSize(const TextOverlay& o, const QString& string, double W, double H) {
    if (!(std::isfinite(W) && std::isfinite(H)) || W <= 0 || H <= 0) return {};
    const double s = H / 1080;
    TextFramesetter framesetter(singleRun(o, string, layoutStyle(o, s, o.renderFontSize())));
    const double boxWidth = finiteOr(o.textBoxWidth.value_or(0.9), 0.9);
    return framesetter.suggestFrameSize(boxWidth * W, 0.9 * H);
}

std::optional<Image> TextRenderService::renderCaptionImage(const TextOverlay& o, double W, double H,
                                                           double t) {
    if (!o.hasWordTimings()) return renderTextImage(o, t, W, H);
    Placement pl;
    pl.properties = resolvedProperties(o, t);
    pl.animation = TextAnimationEvaluator::evaluate(o, t, W, H);
    if (tooFaint(pl.properties, pl.animation)) return std::nullopt;
    pl.s = H / 1080;
    const double s = pl.s;
    const double z = s * pl.properties.fontSize;
    const double lt = t - o.timelineStart;
    const double a = pl.animation.opacity * pl.properties.opacity * o.colorAlpha;
    const std::vector<CaptionWordStyle> styles = captionWordStyles(o, lt, a, z);
    const QFont base = resolveFont(o.fontFamily, o.fontWeight, o.isItalic, z);
    const std::vector<WordTiming>& words = *o.wordTimings;
    AttributedText text;
    text.alignment = TextFrameAlignment::center;
    text.lineHeightMultiple = lineHeightMultiple(o);
    text.runs.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        const CaptionWordStyle& word = styles[i];
        TextStyle ts;
        // captionWordStyles hands back z itself for a word it does not resize, so the exact
        // comparison works and the base font saves a look-up.
        ts.font =
            word.fontSize == z ? base : resolveFont(o.fontFamily, o.fontWeight, o.isItalic, word.fontSize);
        ts.foreground = word.color;
        if (o.letterSpacing != 0) ts.kerning = s * o.renderLetterSpacing();
        // The stroke's alpha does not come from the word's colour, so a hidden word has to skip
        // the stroke or its outline would show.
        if (word.visible && o.hasStroke) {
            ts.strokeColor = rgba(o.strokeColorRed, o.strokeColorGreen, o.strokeColorBlue, a);
            ts.strokeWidth = -o.renderStrokeWidth();
        }
        if (word.visible) ts.shadow = shadowOf(o, s, word.color.alphaF());
        if (word.underline) ts.underlineColor = word.color;
        // Each word is a run that includes its trailing space and starts where the text so far
        // ends: Hi and there give runs at 0 of length 3 and at 3 of length 5. Lengths are taken
        // after the transform so that they match the stored text. Hidden words are added too and
        // keep their space in the line.
        QString piece = apply(o.textTransform, words[i].word);
        if (i + 1 < words.size()) piece += QLatin1Char(' ');
        text.runs.push_back({int(text.text.size()), int(piece.size()), ts});
        text.text += piece;
    }
    return drawPlaced(o, text, pl, W, H);
}

// Searches from the end for the last word that has started, so words are expected in order of
// start time. A word stays active through a pause: with starts 0, 0.4 and 1.0, time 0.7 gives 1
// and time 5 gives 2. Before the first start the result is −1.
int TextRenderService::activeWordIndex(const std::vector<WordTiming>& words, double lt) {
    for (int i = int(words.size()) - 1; i >= 0; --i)
        if (words[size_t(i)].startTime <= lt) return i;
    return -1;
}

// Gives one style per word in the same order, which renderCaptionImage relies on when it indexes
// both lists. Words begin in the text colour, or in orange below a confidence of 0.5; each
// highlight style except none then replaces the active word's colour, orange included.
std::vector<CaptionWordStyle> TextRenderService::captionWordStyles(const TextOverlay& o, double lt, double a,
                                                                   double z) {
    const CaptionHighlightStyle style = o.captionHighlightStyle.value_or(CaptionHighlightStyle::none);
    const CaptionHighlightColor hc =
        o.captionHighlightColor.value_or(CaptionHighlightColor{1.0, 0.84, 0.0, 1.0});
    const std::vector<WordTiming> none;
    const std::vector<WordTiming>& words = o.wordTimings ? *o.wordTimings : none;
    const int active = activeWordIndex(words, lt);
    const QColor normal = rgba(o.colorRed, o.colorGreen, o.colorBlue, a);
    const QColor unsure = rgba(1.0, 0.6, 0.2, a);
    const auto highlight = [&](double alpha) { return rgba(hc.red, hc.green, hc.blue, alpha); };
    std::vector<CaptionWordStyle> styles;
    styles.reserve(words.size());
    for (int i = 0; i < int(words.size()); ++i) {
        const WordTiming& word = words[size_t(i)];
        CaptionWordStyle w{word.confidence < 0.5f ? unsure : normal, z, false, true};
        if (i == active) {
            switch (style) {
            case CaptionHighlightStyle::none:
                break;
            case CaptionHighlightStyle::highlight:
                w.color = highlight(a);
                break;
            case CaptionHighlightStyle::karaoke:
                w.color = highlight(a);
                w.fontSize = 1.15 * z;
                break;
            // The size follows a sine over the word's duration: with z = 48, a 0.4 s word is at 48
            // × 1.15 = 55.2 after 0.2 s, and at 40.8 after 0.6 s if still active. A duration of
            // zero keeps z instead of dividing by it.
            case CaptionHighlightStyle::bounce: {
                // Not clamped: past its duration a still-active word keeps swinging.
                const double b =
                    word.duration > 0
                        ? 0.15 * std::sin(std::numbers::pi * (lt - word.startTime) / word.duration)
                        : 0.0;
                w.color = highlight(a);
                w.fontSize = z * (1 + b);
                break;
            }
            case CaptionHighlightStyle::underline:
                w.color = highlight(a);
                w.underline = true;
                break;
            case CaptionHighlightStyle::pop: {
                // Half the word's duration, held between 0.01 and 0.15 s: a 0.4 s word gets 0.15.
                // The lower bound also avoids a division by zero.
                const double d = std::min(std::max(word.duration * 0.5, 0.01), 0.15);
                const double raw = (lt - word.startTime) / d;
                const double p = raw > 0 ? std::min(raw, 1.0) : 0.0;
                // A damped swing: the size starts at 1.3 z, passes z at p = 0.2, where the alpha
                // becomes full, and dips to about 0.97 z at p = 0.4. From p = 1 it is exactly z.
                const double q = 0.3 * std::exp(-6 * p) * std::cos(2.5 * std::numbers::pi * p);
                w.color = highlight(a * std::min(5 * p, 1.0));
                if (p < 1) w.fontSize = z * (1 + q);
                break;
            }
            }
        } else if (style == CaptionHighlightStyle::pop && (active < 0 || i > active)) {
            // Words still to come are made transparent rather than left out, so that they keep
            // their place in the layout.
            w.color = QColor::fromRgbF(0, 0, 0, 0);
            w.visible = false;
        }
        styles.push_back(w);
    }
    return styles;
}

std::optional<Image> TextRenderService::renderOverlays(const std::vector<TextOverlay>& overlays, double t,
                                                       double W, double H) {
    std::optional<Image> result;
    TextImageStore& cache = imageCache();
    for (const TextOverlay& o : overlays) {
        // The end is exclusive, so where one overlay ends at the moment another starts, only the
        // second is drawn.
        if (o.isHidden || !(o.timelineStart <= t && t < o.timelineStart + o.duration)) continue;
        const double lt = t - o.timelineStart;
        std::optional<Image> image;
        if (o.hasWordTimings()) {
            image = renderCaptionImage(o, W, H, t);
        } else if (o.hasKeyframes() ||
                   (o.entranceAnimation != TextAnimation::none && lt < o.entranceDuration) ||
                   (o.exitAnimation != TextAnimation::none && lt > o.duration - o.exitDuration)) {
            // Frames that change with time bypass the store, since contentHash does not include
            // the time. At exactly lt = duration − exitDuration the exit is still neutral, so the
            // stored image is right there.
            image = renderTextImage(o, t, W, H);
        } else {
            const int64_t hash = contentHash(o, W, H);
            image = cache.find(o.id, hash);
            if (!image) {
                image = renderTextImage(o, t, W, H);
                if (image) {
                    // Counted at 4 bytes per pixel: 800 × 200 makes 640000. The cast comes first
                    // so that the product is 64-bit. An overlay that draws nothing is not stored
                    // and is tried again on the next frame.
                    const PixelRect px = image->node()->pixelBounds();
                    cache.store(o.id, *image, hash, int64_t(px.width) * px.height * 4);
                }
            }
        }
        if (!image) continue;
        // Overlays later in the list lie over earlier ones.
        result = result ? image->compositedOver(*result) : *image;
    }
    return result;
}

} // namespace cutova
