// The arithmetic of the on-canvas overlays (clip handles, text boxes, the shape mask): where each
// box and handle sits over the canvas rectangle and what a drag turns into. Positions are in the
// overlay's coordinates, y growing downward; on-canvas positions and sizes are fractions of the
// canvas rectangle; angles are degrees turning clockwise on screen. Every function keeps its
// results finite: an empty canvas rectangle gives empty boxes, and a drag over one changes
// nothing. Pure functions; any thread.
#pragma once

#include "image/Affine2D.h"
#include "model/Clip.h"
#include "model/TextOverlay.h"

#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <optional>
#include <vector>

namespace cutova::canvas {

// How far the pointer moves before a drag starts, in points.
inline constexpr double kHandleDragStart = 1; // scale, rotation, text move, width grips
inline constexpr double kClipMoveDragStart = 3;
inline constexpr double kMaskDragStart = 2;

// ---- clip handles

inline constexpr double kHandleSize = 12;           // rotation handle and corner dots, across
inline constexpr double kCornerHitSize = 28;        // a corner handle's hit circle, across
inline constexpr double kRotationHandleOffset = 30; // beyond the middle of the top edge
inline constexpr double kSnapThreshold = 0.02;      // clip and text moves, fraction of the canvas
inline constexpr double kRotationSnapThreshold = 3; // degrees
inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 5.0;

// The clip's first enabled effect of the kind (a disabled one is skipped), or null.
const Effect* firstEnabledEffect(const Clip& clip, EffectType type);

// The values the handles' drags start from at a playhead, those of the effects they write: the
// clip's first enabled scale, rotation and position effects, keyframes eased as the renderer
// eases them.
struct ClipTransform {
    double scale = 1;
    double rotation = 0;
    double translateX = 0;
    double translateY = 0;
};
ClipTransform clipTransformAt(const Clip& clip, double playhead);

// A turned rectangle: centre, size and angle.
struct TurnedBox {
    QPointF centre;
    QSizeF size;
    double angle = 0;
    // The point at `offset` from the centre in the box's own frame.
    QPointF map(QPointF offset) const;
    // The point `distance` along the box's "up" direction from the centre.
    QPointF up(double distance) const;
    // The corners top-left, top-right, bottom-right, bottom-left.
    QPolygonF polygon() const;
    // Whether `point` lies inside (rotated with the box).
    bool contains(QPointF point) const;
};

// The source picture fitted into the canvas rectangle, aspect kept (aspects within 0.01 fill it).
QSizeF fittedPictureSize(QSizeF source, const QRectF& canvas);
// The clip's picture on the canvas under a transform given as scale, rotation and position
// effects in that order (the clipBox below of its transformMap over the canvas rectangle's size).
TurnedBox clipBox(const QRectF& canvas, QSizeF source, const ClipTransform& transform);
// The clip's media size, 1920 x 1080 when it has none.
QSizeF sourceSize(const Clip& clip);

// ---- the picture as the renderer draws it
//
// The renderer moves a clip's picture by its transform effects' maps (render plane: pixels of the
// project's canvas, y up), composed in list order and cropped to the canvas once after the last of
// a run. The handles draw the same maps.

// Per effect of the clip, its transform map at the playhead over a canvas of `canvasPixels`, as
// the renderer computes it (none for other effects, disabled ones and steps that draw nothing).
std::vector<std::optional<Affine2D>> clipTransformSteps(const Clip& clip, double playhead, QSizeF canvasPixels);
// The maps from index `from` on, composed in order; the identity when there are none.
Affine2D composedSteps(const std::vector<std::optional<Affine2D>>& steps, size_t from = 0);
// The map of a transform given as scale, rotation and position effects in that order.
Affine2D transformMap(const ClipTransform& transform, QSizeF canvasPixels);

// A point of the render plane on the canvas rectangle, and back.
QPointF canvasPoint(const QRectF& canvas, QSizeF canvasPixels, QPointF renderPoint);
QPointF renderPoint(const QRectF& canvas, QSizeF canvasPixels, QPointF canvasPoint);

// The picture fitted into the canvas and moved by `map`: a turned box over its mapped corners.
// What the canvas crops away is not drawn, so an upright box is cut to the canvas rectangle; a
// turned one keeps its centre and never grows beyond the canvas's size (nor does an upright one
// moved wholly off the canvas).
TurnedBox clipBox(const QRectF& canvas, QSizeF canvasPixels, QSizeF source, const Affine2D& map);

// Where a drag anchors when `after` is the map of the steps that follow the dragged effect: the
// image of the canvas centre, about which the effect scales and turns the picture.
QPointF dragAnchor(const QRectF& canvas, QSizeF canvasPixels, const Affine2D& after);
// The change of "translateX" and "translateY" that moves the picture by `delta` points on the
// canvas when `after` follows the position effect (a plain fraction of the canvas when `after`
// flattens the picture).
QPointF translationFor(QPointF delta, const QRectF& canvas, QSizeF canvasPixels, const Affine2D& after);

// The rotation handle's centre: kRotationHandleOffset beyond the middle of the box's top edge,
// or as far inside below it when the handle would leave `visible` (the preview), as it does for a
// picture filling a preview without room above it; pulled into `visible` when neither fits.
QPointF rotationHandleCentre(const TurnedBox& box, const QRectF& visible);

// A corner drag: the start scale times the ratio of the pointer's distance from the centre to
// the start's (1 when the start lies on the centre), within 0.1 ... 5.
double draggedScale(double initialScale, double startDistance, double distance);

// The angle of `point` about `centre`: 0 straight up, 90 to the right, in -180 ... 180.
double angleAbout(QPointF centre, QPointF point);
// `angle` moved by whole turns to lie within half a turn of `previous`, so a drag that passes
// straight down keeps turning instead of jumping by 360.
double unwrapped(double previous, double angle);
// `degrees` brought into -180 ... 180.
double wrappedDegrees(double degrees);

struct SnappedValue {
    double value = 0;
    bool snapped = false;
};
// A clip rotation: wrapped into -180 ... 180, held at exactly 0 within 3 degrees of it.
SnappedValue snappedClipRotation(double degrees);
// A clip translation on one axis: held at 0 within 0.02 of it, within -1 ... 1.
SnappedValue snappedTranslation(double value);

// ---- text boxes

inline constexpr double kEditorGripWidth = 12;
inline constexpr double kWidthSnapDistance = 8; // points
inline constexpr double kMinTextBoxWidth = 60;  // points

// Text sizes on the preview follow the canvas rectangle's height over 1080.
double previewScale(const QRectF& canvas);
// The string a box measures: the overlay's text ("Text" when empty) in its letter case.
QString boxText(const TextOverlay& overlay);
// Whether the overlay has a box at the playhead: shown, and start <= t < end.
bool isVisibleAt(const TextOverlay& overlay, double playhead);
// The box around text measuring `measured` on the preview: 12·s of room on each side and 6·s
// above and below; as wide as the wrap width plus the room when the overlay has one; at least
// 60·s by 30·s.
QSizeF textBoxSize(QSizeF measured, std::optional<double> textBoxWidth, const QRectF& canvas);
QPointF textBoxCentre(const TextOverlay& overlay, const QRectF& canvas);
// The inline editor around a box: 24 wider and 16 taller, at least 120·s by 50·s.
QSizeF editorSize(QSizeF boxSize, const QRectF& canvas);

// A text move on one axis: held at 0.5 within 0.02 of it, within 0 ... 1.
SnappedValue snappedTextPosition(double value);

enum class ResizeSnapEdge { none, fullWidth, leftEdge, rightEdge };
struct SnappedWidth {
    double width = 0; // points, 60 ... canvas width
    ResizeSnapEdge edge = ResizeSnapEdge::none;
};
// A width drag: the wrap width `startWidth` changed by `delta` about the box centre's x, held at
// the canvas width, or with an edge on the canvas edge, within 8 points of them.
SnappedWidth snappedTextWidth(double startWidth, double delta, double centreX, const QRectF& canvas);
// The stored wrap width of `width` points: a fraction of the canvas, 0.05 ... 1; none over an
// empty canvas.
std::optional<double> textBoxWidthFraction(double width, const QRectF& canvas);

// ---- shape mask

inline constexpr double kMaskHandleSize = 8;
inline constexpr double kMaskHandleHitSize = 24;
inline constexpr double kMaskRotationHandleOffset = 24;
inline constexpr double kMaskSnapThreshold = 0.01;
inline constexpr double kMaskRotationSnapThreshold = 2;
inline constexpr double kMinMaskSize = 0.01;

struct MaskShape {
    double centreX = 0.5;
    double centreY = 0.5;
    double width = 0.4;
    double height = 0.3;
    double rotation = 0;
    bool ellipse = false;
};
// The effect's stored mask values (keyframes are not read); missing or non-finite keys take the
// defaults.
MaskShape maskShape(const Effect& effect);
// The mask on the canvas as the renderer draws it: a positive rotation turns it counter-clockwise
// on screen, so the box's clockwise angle is its negation.
TurnedBox maskBox(const QRectF& canvas, const MaskShape& shape);

enum class MaskHandle { topLeft, topRight, bottomLeft, bottomRight, top, bottom, left, right };
inline constexpr MaskHandle kMaskHandles[] = {MaskHandle::topLeft, MaskHandle::topRight, MaskHandle::bottomLeft,
                                              MaskHandle::bottomRight, MaskHandle::top, MaskHandle::bottom,
                                              MaskHandle::left, MaskHandle::right};
// The handle's offset from the mask's centre in its own frame, for a mask w x h points.
QPointF maskHandleOffset(MaskHandle handle, double w, double h);

// A move: the start centre moved by (dx, dy) canvas fractions, each axis held at 0.5 within
// 0.01 of it, within 0 ... 1.
std::pair<SnappedValue, SnappedValue> movedMaskCentre(double startX, double startY, double dx, double dy);
// A resize with a handle by (dx, dy) canvas fractions along the canvas's axes: the size by the
// whole movement (at least 0.01, at most 1), the centre by half of it (within 0 ... 1).
MaskShape resizedMask(const MaskShape& start, MaskHandle handle, double dx, double dy);
// A mask rotation: held at 0, ±90 or ±180 within 2 degrees, then wrapped into -180 ... 180.
double snappedMaskRotation(double degrees);

} // namespace cutova::canvas
