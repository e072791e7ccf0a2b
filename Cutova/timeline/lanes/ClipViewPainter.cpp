/*
 * Paints one clip of a timeline lane in layers, from the body fill up to the selection outline.
 * paint works out the drawn rectangle, with a running trim applied, lets clipFrames split it into
 * areas, and hands these to the filmstrip, volume, speed and keyframe band painters. It reads the
 * edit state and view model to decide what is shown, and asks the view model for more filmstrip
 * frames when the clip is wide. Scaled frames come from a cache with a byte budget that drops the
 * least recently used first. Mostly only the exposed part of a clip is drawn, so long clips stay
 * cheap.
 */
#include "timeline/lanes/ClipViewPainter.h"
#include "timeline/lanes/SteppedRoundedFill.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// Sets the alpha outright and does not multiply it with the one the colour had.
QColor clipAlpha(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

// The platform's named hues, in the dark appearance the editor uses.
const QColor kSystemOrange(255, 159, 10);
const QColor kSystemGreen(48, 209, 88);
const QColor kSystemCyan(100, 210, 255);
const QColor kSystemYellow(255, 214, 10);

// Both ids must match; an empty selection matches nothing.
bool isKeyframeOf(const std::optional<KeyframeSelection>& selection, const Uuid& clipID, const Uuid& keyframeID) {
    return selection && selection->clipID == clipID && selection->keyframeID == keyframeID;
}

// The box is sized by its text and centred on the clip, so on a narrow clip its ends are cut off
// by the clipping set in paint. It leaves the font, pen and brush changed and relies on the
// caller's save and restore.
void paintClipReadout(QPainter& painter, const QRectF& clipRect, const QString& text) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    const QRectF box(clipRect.center().x() - size.width() / 2, clipRect.center().y() - size.height() / 2,
                     size.width(), size.height());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.7)));
    painter.drawRoundedRect(box, 3, 3);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

// The outline straddles the circle's edge, so a radius of 5 is drawn 5.75 px out. Pen and brush
// stay changed afterwards.
void paintKeyframeNode(QPainter& painter, QPointF centre, double radius, const QColor& fill, const QColor& outline) {
    painter.setBrush(fill);
    painter.setPen(QPen(outline, 1.5));
    painter.drawEllipse(centre, radius, radius);
}

// The points are relative to the frame; origin is the frame's top left corner and moves them to
// where the painter draws.
QPolygonF keyframePolyline(const std::vector<std::pair<double, double>>& points, QPointF origin) {
    QPolygonF polygon;
    polygon.reserve(int(points.size()));
    for (const auto& [x, y] : points)
        polygon << QPointF(origin.x() + x, origin.y() + y);
    return polygon;
}

} // namespace

// Returns the image at the given size, scaling it only the first time. The reference holds until a
// later call drops the entry, so use it before asking for another image.
const QImage& ScaledThumbnailCache::scaled(const QImage& image, QSize size) {
    const Key key{image.cacheKey(), size.width(), size.height()};
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        // Moves the key to the front as the most recently used. splice relinks the list node, so
        // the iterator kept in the entry stays valid.
        ages_.splice(ages_.begin(), ages_, it->second.age);
        return it->second.image;
    }
    // The proportions are ignored here, so the caller must pass a size that keeps them.
    // Premultiplied pixels are what the raster painter blends fastest.
    QImage fitted = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Counted in bytes of pixels: a 160 by 90 frame at 4 bytes a pixel costs 57,600.
    const std::size_t cost = std::size_t(fitted.sizeInBytes());
    // Drops the oldest entries until the new one fits. An image larger than the whole budget
    // empties the cache and is stored all the same, which is why the loop also stops at an empty
    // list.
    while (bytes_ + cost > budget_ && !ages_.empty()) {
        auto old = entries_.find(ages_.back());
        // The size has to be read before the entry is erased, and bytes_ must stay the sum of the
        // stored images.
        bytes_ -= std::size_t(old->second.image.sizeInBytes());
        entries_.erase(old);
        ages_.pop_back();
    }
    // The key goes into the list first, because the new entry stores the iterator to it.
    ages_.push_front(key);
    bytes_ += cost;
    return entries_.emplace(key, Entry{std::move(fitted), ages_.begin()}).first->second.image;
}

// Splits a clip's rectangle into the areas its parts are drawn in. The body is inset only at the
// top and bottom, so times map across the full width of the clip.
ClipFrames clipFrames(const Clip& clip, TrackType lane, const QRectF& clipRect, double laneHeight) {
    ClipFrames f;
    f.clip = clipRect;
    f.body = clipRect.adjusted(0, kClipInset, 0, -kClipInset);
    f.strip = lane == TrackType::video ? audioStripHeight(laneHeight) : 0;
    // On a video lane the volume line gets only the audio strip at the bottom: a body ending at y
    // = 44 with a strip of 14 gives 30 to 44. On other lanes it gets the whole body.
    f.volume = lane == TrackType::video ? QRectF(f.body.left(), f.body.bottom() - f.strip, f.body.width(), f.strip)
                                        : f.body;
    // The keyframe band sits just above the audio strip, or at the very bottom of the body when
    // the clip has no audio or is not on a video lane.
    const double raise = lane == TrackType::video && hasAudioContent(clip, lane) ? f.strip : 0;
    f.band = QRectF(f.body.left(), f.body.bottom() - raise - kPropertyBandHeight, f.body.width(), kPropertyBandHeight);
    f.speed = f.body;
    return f;
}

ClipViewPainter::ClipViewPainter(const ClipEditState& state, AppState& appState, TimelineViewModel& viewModel)
    : state_(state), appState_(appState), viewModel_(viewModel) {}

// The rectangle as it looks during a trim; a clip that is not being trimmed keeps the item's own.
QRectF ClipViewPainter::drawnRect(const ClipPaintItem& item) const {
    QRectF rect = item.rect;
    if (!state_.isTrimming(item.clip.id)) return rect;
    const double width = displayWidth(item.clip, item.zoom, state_.trimEdge, state_.trimDelta);
    // A leading trim of 30 px moves a left edge at 100 to 130. When the clip ripples, its left
    // edge stays at 100 and only the width changes.
    if (state_.trimEdge == ClipTrimEdge::leading && viewModel_.trimRippleClipID.get() != item.clip.id)
        rect.moveLeft(rect.left() + state_.trimDelta);
    // Set after the move, because moveLeft keeps the width and setWidth keeps the left edge.
    rect.setWidth(drawnWidth(width));
    return rect;
}

// Later layers cover earlier ones, so the order of the blocks is the stacking order. Areas are
// measured from the whole body, even where it reaches outside the view, so that positions do not
// shift while scrolling.
void ClipViewPainter::paint(QPainter& painter, const ClipPaintItem& item) const {
    const Clip& clip = item.clip;
    const bool trimming = state_.isTrimming(clip.id);
    // The width the trimmed clip has by its length, before drawnWidth is applied to it; the
    // filmstrip lays out its tiles by this.
    const double width =
        displayWidth(clip, item.zoom, trimming ? state_.trimEdge : std::nullopt, trimming ? state_.trimDelta : 0);
    const QRectF rect = drawnRect(item);
    const ClipFrames f = clipFrames(clip, item.trackType, rect, viewModel_.trackHeight(item.trackID));
    const QRectF& body = f.body;
    // Only the part of a clip wider than the view that lies in it (plus the corners) is drawn.
    const QRectF view = item.exposed.adjusted(-8, 0, 8, 0);
    const double left = std::max(body.left(), view.left());
    const double right = std::min(body.right(), view.right());
    // Returns before painter.save, so there is nothing to restore.
    if (right <= left) return;
    const QRectF visible(left, body.top(), right - left, body.height());

    // With high performance trim on, the clip being trimmed loses its filmstrip, waveform, beat
    // ticks, volume line, keyframe band and speed curve until the trim ends.
    const bool showsDetail = !(trimming && appState_.isHighPerformanceTrimEnabled.get());
    const bool razor = appState_.currentTool.get() == TimelineTool::razor;
    const bool hovered = state_.hoveredClipID == clip.id;
    const bool audio = hasAudioContent(clip, item.trackType);

    painter.save();
    // Large fills without antialiasing (see BlockClipPainter); small strokes and nodes with it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    fillClipBody(painter, visible, clipColor(clip, item.trackType), item.ground);
    // What follows is kept 1 px inside the left and right of the visible fill. The clip is
    // intersected, so one set by the caller still holds.
    painter.setClipRect(visible.adjusted(1, 0, -1, 0).intersected(QRectF(rect.left(), rect.top(), rect.width(),
                                                                          rect.height())),
                        Qt::IntersectClip);

    // This also draws the audio strip of a video clip, with its waveform.
    if (item.trackType == TrackType::video && !item.thumbnails.empty() && showsDetail)
        paintFilmstrip(painter, item, f, width);
    if (item.trackType == TrackType::audio && showsDetail) {
        if (!item.waveform.empty())
            paintWaveform(painter, body, item.exposed, clip.id, item.waveform, item.peaks, clipAlpha(Qt::white, 0.55));
        else
            paintWaveformPlaceholder(painter, body, item.exposed, clipAlpha(Qt::white, 0.4));
    }

    // Beat ticks rise from the bottom: the strip of a video clip, the whole of an audio clip.
    if (clip.hasBeatMarkers() && showsDetail) {
        const QRectF area = item.trackType == TrackType::video ? f.volume : body;
        for (const BeatTick& tick : beatTicks(clip, item.zoom, area.width())) {
            const double x = area.left() + tick.x;
            if (x < view.left() || x > view.right()) continue;
            const bool strong = tick.strength == BeatStrength::strong;
            const double length = strong ? area.height() : 0.6 * area.height();
            // A tick is 1 px wide and centred on its beat. In an area 20 px high a strong beat is
            // 20 px tall and another one 12.
            painter.fillRect(QRectF(x - 0.5, area.bottom() - length, 1, length), clipAlpha(Qt::white, strong ? 0.7 : 0.35));
        }
    }

    // Dims what has been drawn so far; the name, badge and handles come later and stay bright.
    if (viewModel_.beatDetectionInProgress->count(clip.id)) {
        painter.fillRect(visible, QColor(0, 0, 0, int(255 * 0.3)));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // A ring that fills as the detection goes, over a faint full ring, amid the part of the
        // clip in sight: a long clip's centre may lie far outside the view.
        const QRectF sight = item.view.isEmpty() ? item.exposed : item.view;
        // For a body from 0 to 2000 seen from 600 to 1000 the ring is centred at 800. If the two
        // do not overlap, the centre of the body is used.
        const double from = std::max(body.left(), sight.left()), to = std::min(body.right(), sight.right());
        const QPointF c(to > from ? (from + to) / 2 : body.center().x(), body.center().y());
        const auto share = viewModel_.beatDetectionProgress->find(clip.id);
        // A clip without a progress entry counts as 0, and values outside 0 to 1 are clamped.
        const double done = share != viewModel_.beatDetectionProgress->end() ? std::clamp(share->second, 0.0, 1.0) : 0.0;
        painter.setPen(QPen(clipAlpha(Qt::white, 0.3), 2));
        painter.drawEllipse(QRectF(c.x() - 6, c.y() - 6, 12, 12));
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and anticlockwise: 90
        // * 16 starts at the top and the minus runs clockwise. A quarter done spans 1440 units,
        // which is 90 degrees. At least 2% is drawn, so the arc shows from the start.
        painter.drawArc(QRectF(c.x() - 6, c.y() - 6, 12, 12), 90 * 16, -int(std::lround(std::max(done, 0.02) * 360 * 16)));
        painter.restore();
    }

    paintName(painter, body, item.exposed, clip.displayName());

    // The badge marks muted audio that still belongs to the clip; detached audio gets none. On a
    // video lane it sits 2 px above the audio strip.
    if (clip.isAudioMuted && !clip.audioDetached) {
        const double raise = item.trackType == TrackType::video ? f.strip + 2 : 2;
        const QRectF badge(body.right() - 2 - 16, body.bottom() - raise - 16, 16, 16);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.6)));
        painter.drawRoundedRect(badge, 3, 3);
        IconRegistry::paint(painter, badge.adjusted(3, 3, -3, -3), u"speaker.slash.fill", clipAlpha(Qt::white, 0.8), 10);
    }

    if ((hovered || item.isSelected) && !razor) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(clipAlpha(Qt::white, 0.7));
        // The handles keep 4 px clear at the top and bottom; a body lower than 8 px gives a height
        // of 0, not a negative one.
        const double h = std::max(0.0, body.height() - 8);
        painter.drawRoundedRect(QRectF(body.left(), body.top() + 4, kTrimHandleWidth, h), 2, 2);
        painter.drawRoundedRect(QRectF(body.right() - kTrimHandleWidth, body.top() + 4, kTrimHandleWidth, h), 2, 2);
    }

    if (audio && showsDetail && !razor) {
        const bool draggingVolume = state_.draggingVolumeClipID == clip.id;
        const bool draggingNode = state_.draggingVolumeKeyframe && state_.draggingVolumeKeyframe->clipID == clip.id;
        // A clip at volume 1 without keyframes shows its line only while it is hovered, selected
        // or dragged; a changed volume or a keyframe keeps the line in view.
        if (hovered || item.isSelected || draggingVolume || draggingNode || clip.hasVolumeKeyframes() ||
            clip.volume != 1)
            paintVolume(painter, clip, f.volume);
        if (draggingVolume) paintClipReadout(painter, rect, volumeText(clip.volume));
    }

    if (showsDetail && std::any_of(clip.effects.begin(), clip.effects.end(),
                                   [](const Effect& e) { return e.hasKeyframes(); }))
        paintBand(painter, clip, f.band);

    if (item.trackType == TrackType::video && clip.hasSpeedKeyframes() && showsDetail) paintSpeed(painter, clip, f.speed);
    // The speed is read from the clip's own keyframe, found by id, so the readout follows the
    // drag. It does not depend on showsDetail.
    if (const auto& dragging = state_.draggingSpeedKeyframe; dragging && dragging->clipID == clip.id)
        for (const SpeedKeyframe& k : clip.speedKeyframes)
            if (k.id == dragging->keyframeID) {
                paintClipReadout(painter, rect, speedText(k.speed));
                break;
            }

    if (clip.groupID) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(groupColor(*clip.groupID));
        painter.drawRoundedRect(QRectF(body.left(), body.top(), 3, body.height()), 2, 2);
    }

    if (razor && state_.razorClipID == clip.id) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(kSystemYellow, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({4 / 1.5, 3 / 1.5}); // dash lengths count in pen widths
        painter.setPen(pen);
        // razorX is counted from the clip's left edge, not from that of the view.
        const double x = rect.left() + state_.razorX;
        painter.drawLine(QPointF(x, body.top()), QPointF(x, rect.bottom()));
    }
    painter.restore();

    // Drawn after the restore, since the clipping above would cut off the outline at the sides.
    if (item.isSelected) paintClipSelection(painter, visible);
}

void ClipViewPainter::paintFilmstrip(QPainter& painter, const ClipPaintItem& item, const ClipFrames& f,
                                     double width) const {
    const Clip& clip = item.clip;
    // Stills and clips with detached audio have no audio strip, so their frames fill the whole
    // height of the body.
    const bool hasStrip = !clip.audioDetached && clip.mediaReference.mediaType != MediaType::image;
    const double strip = hasStrip ? f.strip : 0;
    const QRectF& body = f.body;
    const double thumbHeight = std::max(0.0, body.height() - strip);
    const auto& images = item.thumbnails;
    painter.save();
    // Multiplied, so an opacity set by the caller still counts. The body colour shows through the
    // frames a little.
    painter.setOpacity(painter.opacity() * 0.85);
    // Every tile is one frame at its own proportions, the strip's height tall.
    const int height = int(std::lround(thumbHeight));
    const QImage& first = images.front();
    // An image without a size falls back to 16:9.
    const double aspect = first.width() > 0 && first.height() > 0 ? double(first.width()) / first.height() : 16.0 / 9;
    // A height of 36 at 16:9 gives tiles 64 px wide. The least is 1, because the width is divided
    // by this below.
    const int tileWidth = std::max(1, int(std::lround(height * aspect)));
    // Zoomed in past one frame per tile, a denser strip is asked for (made off this thread).
    const int tiles = int(std::ceil(width / tileWidth));
    // A clip 640 px wide with 64 px tiles has room for 10 frames; with only 6 images at hand, 10
    // are asked for and the 6 are used for now.
    if (tiles > int(images.size())) viewModel_.wantFilmstripFrames(clip.id, tiles);
    for (const FilmstripTile& tile : filmstripTiles(clip, int(images.size()), tileWidth, width, body.left(),
                                                    item.exposed.left(), item.exposed.width())) {
        // Whole pixels, so the frame is blitted at the size it was scaled to; the last tile shows
        // the frame's left part.
        const int left = int(std::lround(body.left() + tile.x));
        // The right edge is rounded from its position, not from the width, so it meets the next
        // tile's left edge without a gap: a tile from 0.3 to 64.3 ends at 64, where the next
        // begins.
        const int right = int(std::lround(body.left() + tile.x + tile.width));
        const QRect target(left, int(std::lround(body.top())), right - left, height);
        if (target.isEmpty() || target.right() < item.exposed.left() || target.left() > item.exposed.right()) continue;
        // Each frame is scaled to the full tile size, also for a cut last tile, so all tiles of
        // one image share a cache entry.
        const QImage& frame = thumbnails_.scaled(images[std::size_t(tile.index)], QSize(tileWidth, height));
        painter.drawImage(target.topLeft(), frame, QRect(0, 0, target.width(), target.height()));
    }
    // Restored here so that the reduced opacity does not carry over to the audio strip.
    painter.restore();
    if (strip <= 0) return;
    const QRectF stripRect(body.left(), body.bottom() - strip, std::max(width, kClipMinDrawnWidth), strip);
    // The 8 px on either side match the margin used in paint.
    painter.fillRect(stripRect.intersected(item.exposed.adjusted(-8, 0, 8, 0)), QColor(0, 0, 0, int(255 * 0.45)));
    if (!item.waveform.empty())
        paintWaveform(painter, stripRect, item.exposed, clip.id, item.waveform, item.peaks, clipAlpha(Qt::white, 0.7));
    else
        paintWaveformPlaceholder(painter, stripRect, item.exposed, clipAlpha(Qt::white, 0.25));
}

// Draws a flat line for a clip without volume keyframes, or else the curve with its nodes on top.
void ClipViewPainter::paintVolume(QPainter& painter, const Clip& clip, const QRectF& frame) const {
    const double duration = clip.mediaDuration;
    // Written as a negation so that a NaN duration is turned away too; the node positions divide
    // by it.
    if (!(duration > 0) || frame.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const double h = frame.height();
    if (clip.volumeKeyframes.empty()) {
        const double y = frame.top() + volumeY(clip.volume, h);
        // Green from volume 1 upwards and orange below: 0.8 is drawn orange.
        painter.setPen(QPen(clip.volume >= 1 ? clipAlpha(kSystemGreen, 0.7) : kSystemOrange, 2));
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        painter.restore();
        return;
    }
    // The curve needs its keys in time order. A copy is sorted, as the clip must not change while
    // painting, and keys at equal times keep their stored order.
    auto keys = clip.volumeKeyframes;
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    painter.setPen(QPen(kSystemOrange, 2));
    painter.drawPolyline(keyframePolyline(keyframeCurve(keys, duration, frame.width(),
                                             [](const VolumeKeyframe& k) { return k.volume; },
                                             [h](double v) { return volumeY(v, h); }),
                               frame.topLeft()));
    for (const VolumeKeyframe& k : keys) {
        const bool selected = isKeyframeOf(state_.selectedVolumeKeyframe, clip.id, k.id);
        // A selected or dragged node is drawn larger, but only a selected one is filled with the
        // curve's colour.
        const bool dragged = isKeyframeOf(state_.draggingVolumeKeyframe, clip.id, k.id);
        // A key at 3 s of 12 s in a frame 400 px wide lies 100 px from the left.
        const QPointF centre(frame.left() + k.time / duration * frame.width(), frame.top() + volumeY(k.volume, h));
        paintKeyframeNode(painter, centre, selected || dragged ? 6 : 5, selected ? kSystemOrange : QColor(Qt::white), kSystemOrange);
    }
    painter.restore();
}

// The same drawing as for the volume keys, in cyan over the clip's whole body and with a dashed
// line at half height.
void ClipViewPainter::paintSpeed(QPainter& painter, const Clip& clip, const QRectF& frame) const {
    const double duration = clip.mediaDuration;
    if (!(duration > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const double h = frame.height();
    QPen dashed(clipAlpha(Qt::white, 0.25), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // The pen is 1 px wide, so these are 4 px dashes with 3 px gaps.
    dashed.setDashPattern({4, 3});
    painter.setPen(dashed);
    painter.drawLine(QPointF(frame.left(), frame.center().y()), QPointF(frame.right(), frame.center().y()));
    auto keys = clip.speedKeyframes;
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // A line needs two keys; a single one is drawn as a node only.
    if (keys.size() >= 2) {
        painter.setPen(QPen(kSystemCyan, 2));
        painter.drawPolyline(keyframePolyline(keyframeCurve(keys, duration, frame.width(),
                                                 [](const SpeedKeyframe& k) { return k.speed; },
                                                 [h](double s) { return speedY(s, h); }),
                                   frame.topLeft()));
    }
    for (const SpeedKeyframe& k : keys) {
        const bool selected = isKeyframeOf(state_.selectedSpeedKeyframe, clip.id, k.id);
        const bool dragged = isKeyframeOf(state_.draggingSpeedKeyframe, clip.id, k.id);
        const QPointF centre(frame.left() + k.time / duration * frame.width(), frame.top() + speedY(k.speed, h));
        paintKeyframeNode(painter, centre, selected || dragged ? 6 : 5, selected ? kSystemCyan : QColor(Qt::white), kSystemCyan);
    }
    painter.restore();
}

// Draws the keyframes of the clip's effects as diamonds on a dark band, one for each group that
// diamondGroups returns.
void ClipViewPainter::paintBand(QPainter& painter, const Clip& clip, const QRectF& frame) const {
    const double duration = clip.mediaDuration;
    if (!(duration > 0)) return;
    painter.save();
    painter.fillRect(frame, QColor(0, 0, 0, int(255 * 0.35)));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto flat = flatKeyframes(clip);
    for (std::size_t index : diamondGroups(flat)) {
        const double t = flat[index].keyframe.time;
        bool highlighted = false;
        // A diamond stands for every keyframe at nearly its time, so it is highlighted if one of
        // them is selected or dragged, not just the one it was placed by.
        for (const FlatKeyframe& k : flat)
            if (std::abs(k.keyframe.time - t) < kKeyframeSameTime &&
                (isKeyframeOf(state_.draggingPropertyKeyframe, clip.id, k.keyframe.id) ||
                 isKeyframeOf(state_.selectedPropertyKeyframe, clip.id, k.keyframe.id)))
                highlighted = true;
        const double r = highlighted ? 5 : 4;
        const QPointF c(frame.left() + t / duration * frame.width(), frame.center().y());
        // The corners in turn: top, right, bottom, left. With r = 4 the diamond is 8 px across.
        const QPointF diamond[] = {{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}};
        painter.setBrush(highlighted ? QColor(Qt::white) : kSystemOrange);
        painter.setPen(QPen(kSystemOrange, 1));
        painter.drawPolygon(diamond, 4);
    }
    painter.restore();
}

} // namespace cutova
