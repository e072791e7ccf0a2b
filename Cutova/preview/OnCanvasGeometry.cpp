/*
 * Turns clips, text overlays and masks into boxes over the canvas rectangle, and pointer movement
 * into the values a drag stores. Two planes meet here, the overlay's points with y down and the
 * renderer's pixels with y up, and canvasPoint and renderPoint convert between them. For a clip,
 * clipTransformSteps gets one map per effect, composedSteps joins them, and clipBox applies the
 * result to the fitted source. The drag functions keep no state: the caller passes the values from
 * the drag's start along with the movement and gets a complete new value back.
 */
#include "preview/OnCanvasGeometry.h"

#include "model/TextOverlayEnums.h"
#include "rendering/EffectFilterMapper.h"
#include "timeline/PropertyKeyframeOperations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cutova::canvas {

namespace {

constexpr double kRadians = std::numbers::pi / 180;

// Replaces NaN and infinities before values reach std::clamp, which would let a NaN through
// unchanged.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

bool usable(const QRectF& canvas) {
    return std::isfinite(canvas.x()) && std::isfinite(canvas.y()) && std::isfinite(canvas.width()) &&
           std::isfinite(canvas.height()) && canvas.width() > 0 && canvas.height() > 0;
}

double parameter(const Effect& effect, const char* key, double fallback) {
    const auto it = effect.parameters.find(QString::fromLatin1(key));
    return it == effect.parameters.end() ? fallback : finiteOr(it->second, fallback);
}

} // namespace

// The pointer leads into clip.effects, so it is good only while the clip lives and its effect list
// is not changed.
const Effect* firstEnabledEffect(const Clip& clip, EffectType type) {
    for (const Effect& effect : clip.effects)
        if (effect.type == type && effect.isEnabled) return &effect;
    return nullptr;
}

ClipTransform clipTransformAt(const Clip& clip, double playhead) {
    ClipTransform t;
    const auto read = [&](EffectType type, const char* key, double fallback) {
        const Effect* effect = firstEnabledEffect(clip, type);
        if (!effect) return fallback;
        return finiteOr(parameterValue(clip, *effect, QString::fromLatin1(key), playhead), fallback);
    };
    // One number stands for both axes: only "x" is read, and a corner drag writes the same scale
    // to "x" and "y". A clip without the effect gets the neutral value, 1 here and 0 for the rest.
    t.scale = read(EffectType::scale, "x", 1);
    t.rotation = read(EffectType::rotation, "degrees", 0);
    t.translateX = read(EffectType::position, "translateX", 0);
    t.translateY = read(EffectType::position, "translateY", 0);
    return t;
}

// With y growing downward this rotation turns clockwise on screen: at 90 degrees the offset (10,
// 0) becomes (0, 10), so what pointed right points down.
QPointF TurnedBox::map(QPointF offset) const {
    const double c = std::cos(angle * kRadians), s = std::sin(angle * kRadians);
    return centre + QPointF(offset.x() * c - offset.y() * s, offset.x() * s + offset.y() * c);
}

// Uses the same convention as angleAbout: at 0 the direction is straight up, at 90 it is to the
// right.
QPointF TurnedBox::up(double distance) const {
    return centre + QPointF(distance * std::sin(angle * kRadians), -distance * std::cos(angle * kRadians));
}

QPolygonF TurnedBox::polygon() const {
    const double w = size.width() / 2, h = size.height() / 2;
    return QPolygonF({map({-w, -h}), map({w, -h}), map({w, h}), map({-w, h})});
}

// Applies the inverse of the rotation in map() and compares with the half sizes. Points on the
// edge count as inside.
bool TurnedBox::contains(QPointF point) const {
    // Back into the box's own frame.
    const QPointF d = point - centre;
    const double c = std::cos(angle * kRadians), s = std::sin(angle * kRadians);
    const double x = d.x() * c + d.y() * s, y = -d.x() * s + d.y() * c;
    return std::abs(x) <= size.width() / 2 && std::abs(y) <= size.height() / 2;
}

// Compares aspects to find the side that limits the fit. In a 1000 x 1000 canvas, 1920 x 1080 has
// the wider aspect and becomes 1000 x 562.5, while 1080 x 1920 becomes 562.5 x 1000. A source side
// below 1 or NaN fails the negated test and the picture fills the canvas.
QSizeF fittedPictureSize(QSizeF source, const QRectF& canvas) {
    const double W = canvas.width(), H = canvas.height();
    if (!usable(canvas) || !(source.width() >= 1) || !(source.height() >= 1)) return {std::max(W, 0.0), std::max(H, 0.0)};
    const double a = source.width() / source.height(), b = W / H;
    if (std::abs(a - b) < 0.01) return {W, H};
    if (b < a) return {W, W / a};
    return {a * H, H};
}

QSizeF sourceSize(const Clip& clip) {
    const MediaReference& media = clip.mediaReference;
    // Both sides must be known; if one is missing or below 1, the default replaces the pair, so
    // the aspect is not mixed from two sources.
    if (media.width && media.height && *media.width >= 1 && *media.height >= 1)
        return QSizeF(*media.width, *media.height);
    return QSizeF(1920, 1080);
}

// Uses the canvas rectangle's own size as the render plane, so one pixel equals one point.
TurnedBox clipBox(const QRectF& canvas, QSizeF source, const ClipTransform& t) {
    return clipBox(canvas, canvas.size(), source, transformMap(t, canvas.size()));
}

// Entry i belongs to clip.effects[i]. ClipHandlesLayer::begin relies on that to take the steps
// after the dragged effect.
std::vector<std::optional<Affine2D>> clipTransformSteps(const Clip& clip, double playhead, QSizeF canvasPixels) {
    const ImageRect R{0, 0, canvasPixels.width(), canvasPixels.height()};
    const std::optional<QUrl> url = clip.mediaReference.url;
    return EffectFilterMapper::transformSteps(clip.effects, playhead, keyframeTimeAt(clip, playhead), url, R,
                                              EffectServices::shared(), clip.mediaStart);
}

Affine2D composedSteps(const std::vector<std::optional<Affine2D>>& steps, size_t from) {
    Affine2D map;
    // A `from` at or past the end leaves the identity. Empty entries are skipped, but still hold
    // their index.
    for (size_t i = from; i < steps.size(); ++i)
        if (steps[i]) map = map.concatenating(*steps[i]);
    return map;
}

// Scales and turns about the canvas centre by moving it to the origin first and back last. The
// rotation and translateY are negated because this plane has y up. On 1920 x 1080, a translation
// of 0.1 on both axes brings the centre from (960, 540) to (1152, 432), which is right and down on
// screen.
Affine2D transformMap(const ClipTransform& t, QSizeF canvasPixels) {
    const double cx = canvasPixels.width() / 2, cy = canvasPixels.height() / 2;
    const double s = finiteOr(t.scale, 1);
    return Affine2D::translation(-cx, -cy)
        .concatenating(Affine2D::scale(s, s))
        .concatenating(Affine2D::rotation(-finiteOr(t.rotation, 0) * kRadians))
        .concatenating(Affine2D::translation(cx + finiteOr(t.translateX, 0) * canvasPixels.width(),
                                             cy - finiteOr(t.translateY, 0) * canvasPixels.height()));
}

// Flips y by measuring from the bottom edge: with 1920 x 1080 pixels on a 960 x 540 canvas at the
// origin, (960, 1080) lands on (480, 0), the middle of the top edge. It divides by the pixel size,
// so the callers here test usablePixels first.
QPointF canvasPoint(const QRectF& canvas, QSizeF canvasPixels, QPointF p) {
    const double kx = canvas.width() / canvasPixels.width(), ky = canvas.height() / canvasPixels.height();
    return {canvas.x() + p.x() * kx, canvas.bottom() - p.y() * ky};
}

// The inverse of canvasPoint: (480, 0) in that example gives (960, 1080) again. The canvas must
// not be empty.
QPointF renderPoint(const QRectF& canvas, QSizeF canvasPixels, QPointF q) {
    const double kx = canvasPixels.width() / canvas.width(), ky = canvasPixels.height() / canvas.height();
    return {(q.x() - canvas.x()) * kx, (canvas.bottom() - q.y()) * ky};
}

namespace {

bool usablePixels(QSizeF pixels) {
    return std::isfinite(pixels.width()) && std::isfinite(pixels.height()) && pixels.width() > 0 &&
           pixels.height() > 0;
}

bool finiteMap(const Affine2D& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
        if (!std::isfinite(v)) return false;
    return true;
}

// The box's own angle is upright or a quarter turn from it.
bool isUpright(double angle) {
    // Both ends are tested because fmod of an angle just short of a quarter turn gives almost 90,
    // not almost 0.
    const double r = std::fmod(std::abs(angle), 90.0);
    return r < 1e-6 || 90 - r < 1e-6;
}

} // namespace

// Maps the fitted picture's centre and two half axes to the canvas and builds the box from their
// lengths and the direction of the upper one. An unusable canvas or pixel size returns a box of no
// size at the canvas centre.
TurnedBox clipBox(const QRectF& canvas, QSizeF canvasPixels, QSizeF source, const Affine2D& map) {
    TurnedBox box;
    box.centre = canvas.center();
    if (!usable(canvas) || !usablePixels(canvasPixels)) return box;
    // A map with a non-finite entry is replaced by the identity, which shows the picture unmoved.
    const Affine2D m = finiteMap(map) ? map : Affine2D();
    const QSizeF fitted = fittedPictureSize(source, QRectF(QPointF(0, 0), canvasPixels));
    const QPointF c(canvasPixels.width() / 2, canvasPixels.height() / 2);
    const auto on = [&](QPointF p) { return canvasPoint(canvas, canvasPixels, m.apply(p)); };
    box.centre = on(c);
    // The picture's half axes on the canvas: to its right edge and to its top edge.
    const QPointF right = on(c + QPointF(fitted.width() / 2, 0)) - box.centre;
    const QPointF up = on(c + QPointF(0, fitted.height() / 2)) - box.centre;
    box.size = QSizeF(2 * std::hypot(right.x(), right.y()), 2 * std::hypot(up.x(), up.y()));
    // A picture flattened to no height has no up direction to measure, so its box stays at 0
    // degrees.
    box.angle = box.size.height() > 0 ? wrappedDegrees(angleAbout({0, 0}, up)) : 0;

    const QRectF bounds = box.polygon().boundingRect();
    const QRectF drawn = bounds.intersected(canvas);
    // A 16:9 picture at scale 2 on a 960 x 540 canvas measures 1920 x 1080 and is cut to 960 x
    // 540, which brings its corner handles back to the canvas corners. If less than a point is
    // left on the canvas, the box is not cut and the limit below applies.
    if (isUpright(box.angle) && drawn.width() >= 1 && drawn.height() >= 1) {
        // What the canvas keeps of an upright picture is a rectangle.
        const bool across = std::abs(std::abs(box.angle) - 90) < 1e-6;
        box.centre = drawn.center();
        box.size = across ? QSizeF(drawn.height(), drawn.width()) : drawn.size();
        return box;
    }
    box.size = QSizeF(std::min(box.size.width(), canvas.width()), std::min(box.size.height(), canvas.height()));
    return box;
}

// The centre goes through the later steps in render pixels and is converted to overlay points
// last. Unusable input falls back to the canvas centre.
QPointF dragAnchor(const QRectF& canvas, QSizeF canvasPixels, const Affine2D& after) {
    if (!usable(canvas) || !usablePixels(canvasPixels) || !finiteMap(after)) return canvas.center();
    return canvasPoint(canvas, canvasPixels, after.apply({canvasPixels.width() / 2, canvasPixels.height() / 2}));
}

QPointF translationFor(QPointF delta, const QRectF& canvas, QSizeF canvasPixels, const Affine2D& after) {
    if (!usable(canvas)) return {};
    const QPointF plain(delta.x() / canvas.width(), delta.y() / canvas.height());
    if (!usablePixels(canvasPixels) || !finiteMap(after) || !after.isInvertible()) return plain;
    // The pointer's movement in the render plane, taken back through the turns and scales that
    // follow the position effect.
    const QPointF moved(delta.x() * canvasPixels.width() / canvas.width(),
                        -delta.y() * canvasPixels.height() / canvas.height());
    // A movement is a difference between two points, so the translation is dropped and only the
    // turn and scale are undone. On a 960-point canvas of 1920 pixels, followed by a scale of 2,
    // dragging 96 points right is 192 pixels, 96 before the scale, and so 0.05 instead of the
    // plain 0.1.
    Affine2D linear = after;
    linear.tx = linear.ty = 0;
    const QPointF before = linear.inverted().apply(moved);
    return {before.x() / canvasPixels.width(), -before.y() / canvasPixels.height()};
}

// A box 540 high centred at y 270 in a preview 540 high would put the handle at -30, so it goes
// inside, to 30. The room is the visible area less half a handle on each side, so the whole dot
// shows. An empty room, as without an overlay, takes the outer place.
QPointF rotationHandleCentre(const TurnedBox& box, const QRectF& visible) {
    const double h = box.size.height() / 2;
    const QRectF room = visible.adjusted(kHandleSize / 2, kHandleSize / 2, -kHandleSize / 2, -kHandleSize / 2);
    const QPointF outside = box.up(h + kRotationHandleOffset);
    if (room.contains(outside) || room.isEmpty()) return outside;
    const QPointF inside = box.up(h - kRotationHandleOffset);
    if (room.contains(inside)) return inside;
    return {std::clamp(outside.x(), room.left(), room.right()), std::clamp(outside.y(), room.top(), room.bottom())};
}

// From a start scale of 1.5 and distance of 100, a distance of 40 gives 0.6, and 400 gives 6, held
// at 5. A start on the centre gives no ratio to work with, so the scale stays as it was. A product
// that overflows takes the maximum.
double draggedScale(double initialScale, double startDistance, double distance) {
    const double ratio = startDistance > 0 && std::isfinite(distance) ? distance / startDistance : 1;
    const double scaled = ratio * finiteOr(initialScale, 1);
    if (!std::isfinite(scaled)) return kMaxScale;
    return std::clamp(scaled, kMinScale, kMaxScale);
}

// The arguments are swapped and y is negated against the usual atan2 order, which puts 0 at the
// top and makes angles grow clockwise on screen, as in TurnedBox.
double angleAbout(QPointF centre, QPointF point) {
    return std::atan2(point.x() - centre.x(), -(point.y() - centre.y())) / kRadians;
}

double unwrapped(double previous, double angle) {
    if (!std::isfinite(previous) || !std::isfinite(angle)) return finiteOr(angle, 0);
    // Rounding finds the nearest number of whole turns: from 170 to -175 the gap is 345, which
    // rounds to one turn and gives 185.
    return angle + 360 * std::round((previous - angle) / 360);
}

double wrappedDegrees(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    // fmod keeps the sign and leaves less than a full turn, so one correction is enough: 270
    // becomes -90 and -270 becomes 90. Both 180 and -180 stay as they are.
    double d = std::fmod(degrees, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

SnappedValue snappedClipRotation(double degrees) {
    // Wrapped before the test, so that 358 counts as -2 and is held at 0. Exactly 3 degrees is not
    // held.
    const double d = wrappedDegrees(degrees);
    if (std::abs(d) < kRotationSnapThreshold) return {0, true};
    return {d, false};
}

SnappedValue snappedTranslation(double value) {
    const double v = finiteOr(value, 0);
    if (std::abs(v) < kSnapThreshold) return {0, true};
    return {std::clamp(v, -1.0, 1.0), false};
}

double previewScale(const QRectF& canvas) {
    return usable(canvas) ? canvas.height() / 1080 : 0;
}

QString boxText(const TextOverlay& overlay) {
    return apply(overlay.textTransform, overlay.text.isEmpty() ? QStringLiteral("Text") : overlay.text);
}

bool isVisibleAt(const TextOverlay& overlay, double playhead) {
    return !overlay.isHidden && overlay.timelineStart <= playhead && playhead < overlay.timelineStart + overlay.duration;
}

// The wrap width is a fraction of the canvas and replaces the measured width. On a 960 x 540
// canvas the scale is 0.5, so a fraction of 0.4 gives 384 + 12 = 396 wide, and a text 20 high
// gives 26.
QSizeF textBoxSize(QSizeF measured, std::optional<double> textBoxWidth, const QRectF& canvas) {
    if (!usable(canvas)) return {};
    const double s = previewScale(canvas);
    const double inner = textBoxWidth && std::isfinite(*textBoxWidth) ? *textBoxWidth * canvas.width()
                                                                      : finiteOr(measured.width(), 0);
    return {std::max(24 * s + inner, 60 * s), std::max(12 * s + finiteOr(measured.height(), 0), 30 * s)};
}

QPointF textBoxCentre(const TextOverlay& overlay, const QRectF& canvas) {
    return {canvas.x() + finiteOr(overlay.positionX, 0.5) * canvas.width(),
            canvas.y() + finiteOr(overlay.positionY, 0.5) * canvas.height()};
}

// The added 24 and 16 are plain points, while the minimum follows the canvas height: at scale 0.5,
// a 40 x 26 box gets an editor of 64 x 42.
QSizeF editorSize(QSizeF boxSize, const QRectF& canvas) {
    const double s = previewScale(canvas);
    return {std::max(boxSize.width() + 24, 120 * s), std::max(boxSize.height() + 16, 50 * s)};
}

// The clamp holds the text's centre on the canvas; the box around it may still reach past the
// edge.
SnappedValue snappedTextPosition(double value) {
    const double v = finiteOr(value, 0.5);
    if (std::abs(v - 0.5) < kSnapThreshold) return {0.5, true};
    return {std::clamp(v, 0.0, 1.0), false};
}

// The box grows evenly about a fixed centre, so each edge moves by half the change. The full width
// is tested first, then the right edge, then the left, and the first match wins.
SnappedWidth snappedTextWidth(double startWidth, double delta, double centreX, const QRectF& canvas) {
    const double X = canvas.x(), W = canvas.width();
    double n = std::max(finiteOr(startWidth, kMinTextBoxWidth) + finiteOr(delta, 0), kMinTextBoxWidth);
    ResizeSnapEdge edge = ResizeSnapEdge::none;
    if (std::abs(n - W) < kWidthSnapDistance) {
        n = W;
        edge = ResizeSnapEdge::fullWidth;
    } else if (std::abs(centreX + n / 2 - (X + W)) < kWidthSnapDistance) {
        // Twice the distance from centre to edge puts the edge exactly on the canvas's. On a
        // 960-point canvas with the centre at 700, a width of 515 ends at 957.5 and snaps to 520.
        n = 2 * (X + W - centreX);
        edge = ResizeSnapEdge::rightEdge;
    } else if (std::abs(centreX - n / 2 - X) < kWidthSnapDistance) {
        n = 2 * (centreX - X);
        edge = ResizeSnapEdge::leftEdge;
    }
    // The minimum is applied last, so it wins over the canvas width on a canvas narrower than 60
    // points.
    return {std::max(std::min(n, W), kMinTextBoxWidth), edge};
}

std::optional<double> textBoxWidthFraction(double width, const QRectF& canvas) {
    if (!usable(canvas) || !std::isfinite(width)) return std::nullopt;
    return std::clamp(width / canvas.width(), 0.05, 1.0);
}

MaskShape maskShape(const Effect& effect) {
    MaskShape m;
    m.centreX = parameter(effect, "maskCenterX", 0.5);
    m.centreY = parameter(effect, "maskCenterY", 0.5);
    m.width = parameter(effect, "maskWidth", 0.4);
    m.height = parameter(effect, "maskHeight", 0.3);
    m.rotation = parameter(effect, "maskRotation", 0);
    // The shape is stored as a number like the other parameters; 0.5 and above means an ellipse.
    m.ellipse = parameter(effect, "maskShape", 0) >= 0.5;
    return m;
}

TurnedBox maskBox(const QRectF& canvas, const MaskShape& m) {
    TurnedBox box;
    if (!usable(canvas)) {
        box.centre = canvas.center();
        return box;
    }
    box.centre = QPointF(canvas.x() + m.centreX * canvas.width(), canvas.y() + m.centreY * canvas.height());
    // A negative stored size still gives positive sides, which TurnedBox::contains needs for its
    // comparison with the half sizes.
    box.size = QSizeF(std::abs(m.width * canvas.width()), std::abs(m.height * canvas.height()));
    // Clockwise on screen for a positive angle, as the clip's rotation and the rendered mask.
    box.angle = wrappedDegrees(m.rotation);
    return box;
}

QPointF maskHandleOffset(MaskHandle handle, double w, double h) {
    switch (handle) {
    case MaskHandle::topLeft: return {-w / 2, -h / 2};
    case MaskHandle::topRight: return {w / 2, -h / 2};
    case MaskHandle::bottomLeft: return {-w / 2, h / 2};
    case MaskHandle::bottomRight: return {w / 2, h / 2};
    case MaskHandle::top: return {0, -h / 2};
    case MaskHandle::bottom: return {0, h / 2};
    case MaskHandle::left: return {-w / 2, 0};
    case MaskHandle::right: return {w / 2, 0};
    }
    return {};
}

std::pair<SnappedValue, SnappedValue> movedMaskCentre(double startX, double startY, double dx, double dy) {
    const auto snap = [](double v) -> SnappedValue {
        v = finiteOr(v, 0.5);
        const bool snapped = std::abs(v - 0.5) < kMaskSnapThreshold;
        return {std::clamp(snapped ? 0.5 : v, 0.0, 1.0), snapped};
    };
    return {snap(startX + dx), snap(startY + dy)};
}

// Pulling a left or top handle outward is a negative movement, so it is subtracted to make the
// mask grow. Moving the centre by half keeps the opposite edge of an unturned mask in place while
// no limit applies: width 0.4 about 0.5, with the right handle moved 0.1, becomes 0.5 about 0.55,
// and the left edge stays at 0.3.
MaskShape resizedMask(const MaskShape& start, MaskHandle handle, double dx, double dy) {
    MaskShape m = start;
    dx = finiteOr(dx, 0);
    dy = finiteOr(dy, 0);
    const auto floor = [](double v) { return std::max(v, kMinMaskSize); };
    const bool left = handle == MaskHandle::topLeft || handle == MaskHandle::bottomLeft || handle == MaskHandle::left;
    const bool right =
        handle == MaskHandle::topRight || handle == MaskHandle::bottomRight || handle == MaskHandle::right;
    const bool top = handle == MaskHandle::topLeft || handle == MaskHandle::topRight || handle == MaskHandle::top;
    const bool bottom =
        handle == MaskHandle::bottomLeft || handle == MaskHandle::bottomRight || handle == MaskHandle::bottom;
    if (left) m.width = floor(start.width - dx);
    if (right) m.width = floor(start.width + dx);
    if (left || right) m.centreX = start.centreX + dx / 2;
    if (top) m.height = floor(start.height - dy);
    if (bottom) m.height = floor(start.height + dy);
    if (top || bottom) m.centreY = start.centreY + dy / 2;
    m.width = std::min(m.width, 1.0);
    m.height = std::min(m.height, 1.0);
    m.centreX = std::clamp(m.centreX, 0.0, 1.0);
    m.centreY = std::clamp(m.centreY, 0.0, 1.0);
    return m;
}

double snappedMaskRotation(double degrees) {
    double r = finiteOr(degrees, 0);
    for (double target : {0.0, 90.0, 180.0, -90.0, -180.0})
        if (std::abs(r - target) < kMaskRotationSnapThreshold) return target;
    // The second pass is needed for values a full turn away: 359 is near no target at first, wraps
    // to -1 and is then held at 0.
    r = wrappedDegrees(r);
    // Wrapping may bring a value next to a target that it was not next to before (-181 -> 179).
    for (double target : {0.0, 90.0, 180.0, -90.0, -180.0})
        if (std::abs(r - target) < kMaskRotationSnapThreshold) return target;
    return r;
}

} // namespace cutova::canvas
