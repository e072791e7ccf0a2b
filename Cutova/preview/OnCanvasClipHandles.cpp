// The selected clip's handles on the preview canvas: its box where the renderer draws its picture,
// the corner (scale) and rotation handles, the move on its body and the tap on the empty canvas.
#include "preview/OnCanvasOverlays.h"
#include "preview/OnCanvasPainting.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace cutova {

using namespace canvas;

// Latches hasStarted: once the pointer has been `threshold` away from the press, going back near
// it does not undo the start. With a threshold of 3, distances of 2, 3 and 1 give false, true,
// true. Without a press it returns false and leaves the flag alone.
bool PointerDrag::reached(QPointF position, double threshold) {
    if (!isPressed) return false;
    if (!hasStarted && QLineF(pressPosition, position).length() >= threshold) hasStarted = true;
    return hasStarted;
}

// ======== clip handles

ClipHandlesLayer::ClipHandlesLayer(AppState& appState, TimelineViewModel& timelineVM)
    : appState_(appState), timelineVM_(timelineVM) {}

QRectF ClipHandlesLayer::canvas() const {
    return overlay() ? overlay()->canvasRect() : QRectF();
}

// A clip on a locked track still counts as a selection, with the flag set, so paint can outline it
// while hit testing and begin turn it down. Audio clips have no picture and give none.
std::optional<ClipHandlesLayer::Selection> ClipHandlesLayer::selection() const {
    auto clip = appState_.selectedClip();
    if (!clip || clip->mediaReference.mediaType == MediaType::audio) return std::nullopt;
    return Selection{std::move(*clip), appState_.hasSelectedClipOnLockedTrack()};
}

// A tap on the canvas means something in two states only: nothing is selected, so it can select a
// clip, or a text is being edited, so it can end the edit.
bool ClipHandlesLayer::hasTapArea() const {
    return !appState_.selectedClipID() || appState_.isEditingTextOverlay.get();
}

// The size of the render plane in pixels, as opposed to canvas(), which is the same area in
// overlay points. The geometry functions need both to convert between the two.
QSizeF ClipHandlesLayer::canvasPixels() const {
    return overlay() ? overlay()->canvasSize() : QSizeF();
}

QRectF ClipHandlesLayer::visibleRect() const {
    return overlay() ? QRectF(overlay()->rect()) : QRectF();
}

// Painting, hit testing and the rotation handle take their box from here, so a handle is hit where
// it is drawn. The box follows the playhead, because keyframed effects give other maps at other
// times.
TurnedBox ClipHandlesLayer::pictureBox(const Clip& clip, const QRectF& canvas) const {
    const QSizeF pixels = canvasPixels();
    return canvas::clipBox(canvas, pixels, sourceSize(clip),
                           composedSteps(clipTransformSteps(clip, appState_.currentTime(), pixels)));
}

std::optional<TurnedBox> ClipHandlesLayer::clipBox(const QRectF& canvas) const {
    const auto selected = selection();
    if (!selected) return std::nullopt;
    return pictureBox(selected->clip, canvas);
}

std::optional<QPointF> ClipHandlesLayer::rotationHandle() const {
    const auto selected = selection();
    if (!selected || selected->locked) return std::nullopt;
    return rotationHandleCentre(pictureBox(selected->clip, canvas()), visibleRect());
}

bool ClipHandlesLayer::hitTestHandle(const QPointF& point) const {
    const Element element = elementAt(point);
    return element == Element::corner || element == Element::rotationHandle;
}

// A locked selection skips the handle tests and falls through to the tap area. So does a miss,
// which gives none while a clip is selected and no text is being edited.
ClipHandlesLayer::Element ClipHandlesLayer::elementAt(const QPointF& point) const {
    if (const auto selected = selection(); selected && !selected->locked) {
        const TurnedBox box = pictureBox(selected->clip, canvas());
        const double w = box.size.width() / 2, h = box.size.height() / 2;
        // Drawn last, taken first: the corners, the rotation handle, the body.
        for (QPointF corner : {QPointF(-w, -h), QPointF(w, -h), QPointF(-w, h), QPointF(w, h)})
            if (QLineF(box.map(corner), point).length() <= kCornerHitSize / 2) return Element::corner;
        // The rotation handle may lie inside the box when there is no room above it, so it has to
        // be tested before the body, which would otherwise claim the point. Its hit circle is the
        // drawn dot, 6 points in radius, against 14 for a corner.
        if (QLineF(rotationHandleCentre(box, visibleRect()), point).length() <= kHandleSize / 2)
            return Element::rotationHandle;
        if (box.contains(point)) return Element::body;
    }
    return hasTapArea() ? Element::canvasTap : Element::none;
}

std::optional<QCursor> ClipHandlesLayer::cursorAt(const QPointF& point) const {
    switch (elementAt(point)) {
    case Element::body: return QCursor(Qt::OpenHandCursor);
    case Element::rotationHandle: return QCursor(Qt::CrossCursor);
    case Element::corner: return QCursor(Qt::SizeHorCursor);
    default: return std::nullopt;
    }
}

void ClipHandlesLayer::paint(QPainter& p, const QRectF& canvasRect) {
    const auto selected = selection();
    if (!selected) return;
    const TurnedBox box = pictureBox(selected->clip, canvasRect);
    const bool locked = selected->locked;
    const double w = box.size.width(), h = box.size.height();

    // The border, inside the box's bounds.
    drawTurnedOutline(p, box, QPen(withOpacity(locked ? CutovaColors::textMuted() : CutovaColors::accent(), 0.8), 1.5),
                      false, true);

    // A locked clip shows just its muted outline; what could be dragged is drawn for unlocked
    // clips alone.
    if (!locked) {
        const QPointF handle = rotationHandleCentre(box, visibleRect());
        p.setPen(QPen(withOpacity(CutovaColors::accent(), 0.6), 1));
        p.drawLine(box.up(h / 2), handle);
        drawHandle(p, handle, kHandleSize, CutovaColors::accent(), std::nullopt, 0);
        if (isShowingRotationReadout()) {
            QFont font = CutovaTypography::monoSmall();
            font.setWeight(QFont::Medium);
            p.setFont(font);
            const QString text = QString::asprintf("%.1f\u00B0", rotationValue_);
            const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text) + QSizeF(12, 4);
            // The pill is centred 40 points to the right of the handle. A text 38 wide makes it 50
            // wide, so it begins 15 points from the handle's centre and leaves the dot visible.
            const QRectF pill(handle + QPointF(40 - size.width() / 2, -size.height() / 2), size);
            p.setPen(Qt::NoPen);
            p.setBrush(rotationSnapped_ ? QColor(0, 200, 0, int(255 * 0.85)) : QColor(0, 0, 0, int(255 * 0.75)));
            p.drawRoundedRect(pill, 4, 4);
            p.setPen(Qt::white);
            p.drawText(pill, Qt::AlignCenter, text);
        }
        for (QPointF corner : {QPointF(-w / 2, -h / 2), QPointF(w / 2, -h / 2), QPointF(-w / 2, h / 2),
                               QPointF(w / 2, h / 2)})
            drawHandle(p, box.map(corner), kHandleSize, Qt::white, CutovaColors::accent(), 0);
    }

    // The guides show for a body drag under way and follow the flags set by change(), one per
    // axis: snapped in x draws the vertical centre line, snapped in y the horizontal one.
    if (drag_.hasStarted && gesture_ == Element::body) {
        const QRectF& c = canvasRect;
        if (snappedX_) drawGuide(p, {c.center().x(), c.top()}, {c.center().x(), c.bottom()}, kGuideYellow, 1);
        if (snappedY_) drawGuide(p, {c.left(), c.center().y()}, {c.right(), c.center().y()}, kGuideYellow, 1);
    }
}

// The element under the press decides the gesture until the release; where the pointer goes
// afterwards does not change it.
void ClipHandlesLayer::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    gesture_ = elementAt(event->position());
    drag_.press(event->position());
}

void ClipHandlesLayer::mouseMove(QMouseEvent* event) {
    if (gesture_ == Element::none || gesture_ == Element::canvasTap || !drag_.isPressed) return;
    const QPointF position = event->position();
    // Read before reached(), which sets hasStarted itself. The difference between the two marks
    // the one move on which begin() has to run.
    const bool wasStarted = drag_.hasStarted;
    const double threshold = gesture_ == Element::body ? kClipMoveDragStart : kHandleDragStart;
    if (!drag_.reached(position, threshold)) return;
    if (!wasStarted && !begin(position)) {
        // Nothing suitable selected: this change is ignored, a later one may start the drag.
        drag_.hasStarted = false;
        return;
    }
    change(position);
    if (overlay()) overlay()->update();
}

void ClipHandlesLayer::mouseRelease(QMouseEvent* event) {
    // Worked out before the branches below reset the drag. A release less than 3 points from the
    // press is a tap, so 2 points of jitter still count.
    const bool tapped = gesture_ == Element::canvasTap && drag_.isPressed &&
                        QLineF(drag_.pressPosition, event->position()).length() < kClipMoveDragStart;
    if (drag_.hasStarted)
        end();
    else
        drag_.reset();
    gesture_ = Element::none;
    if (tapped) tapCanvas();
}

// Closes a running drag the way a release does, keeping the values written so far, but never acts
// as a tap.
void ClipHandlesLayer::cancelGesture() {
    if (drag_.hasStarted)
        end();
    else
        drag_.reset();
    gesture_ = Element::none;
}

// Freezes what the drag is measured against: the effect's start value, its identity, the maps
// after it and the anchor. The refusals come before any undo state is saved, so mouseMove can call
// this again on a later move without leaving stray undo steps. The undo state is saved before
// ensureEnabledEffect, so it predates an effect added for the drag.
bool ClipHandlesLayer::begin(const QPointF&) {
    const auto clipID = appState_.selectedClipID();
    const auto selected = selection();
    const QRectF c = canvas();
    if (!clipID || !selected || selected->locked || c.isEmpty()) return false;
    const ClipTransform t = clipTransformAt(selected->clip, appState_.currentTime());
    switch (gesture_) {
    case Element::corner:
        initialScale_ = t.scale;
        timelineVM_.saveUndoState(kChangeEffect);
        effectID_ = timelineVM_.ensureEnabledEffect(EffectType::scale, *clipID);
        break;
    case Element::rotationHandle:
        initialRotation_ = t.rotation;
        rotationValue_ = t.rotation;
        timelineVM_.saveUndoState(kChangeEffect);
        effectID_ = timelineVM_.ensureEnabledEffect(EffectType::rotation, *clipID);
        break;
    case Element::body:
        startTranslateX_ = t.translateX;
        startTranslateY_ = t.translateY;
        timelineVM_.saveUndoState(kChangeEffect);
        effectID_ = timelineVM_.ensureEnabledEffect(EffectType::position, *clipID);
        break;
    default:
        return false;
    }
    // The effect scales and turns the picture about the canvas centre, which the steps after it
    // carry to the anchor; they turn and scale a move too. Read once the effect exists: a new one
    // goes last.
    after_ = Affine2D();
    if (const auto clip = appState_.selectedClip(); clip && effectID_) {
        const auto steps = clipTransformSteps(*clip, appState_.currentTime(), canvasPixels());
        // Starting at i + 1 leaves out the dragged effect itself. For scale, position, rotation
        // with position dragged, after_ holds the rotation alone; for the last effect it stays the
        // identity.
        for (size_t i = 0; i < clip->effects.size(); ++i)
            if (clip->effects[i].id == *effectID_) after_ = composedSteps(steps, i + 1);
    }
    centre_ = dragAnchor(c, canvasPixels(), after_);
    // Measured from the press, not from where the threshold was passed, so the first change
    // includes that movement. A press 100 points from the anchor and a first move to 103 scale by
    // 1.03.
    startDistance_ = QLineF(centre_, drag_.pressPosition).length();
    startAngle_ = angleAbout(centre_, drag_.pressPosition);
    lastAngle_ = startAngle_;
    return true;
}

// Each value is computed from the drag's start and the pointer's present position, not added to
// the last written one, so snapping and rounding do not build up. Without an effect, as when
// begin() got none, nothing is written.
void ClipHandlesLayer::change(const QPointF& position) {
    const auto clipID = appState_.selectedClipID();
    const QRectF c = canvas();
    if (!clipID || !effectID_ || c.isEmpty() || !isFinitePoint(position)) return;
    switch (gesture_) {
    case Element::corner: {
        const double scale = draggedScale(initialScale_, startDistance_, QLineF(centre_, position).length());
        timelineVM_.updateEffectParameters(*effectID_, *clipID,
                                           {{QStringLiteral("x"), scale}, {QStringLiteral("y"), scale}});
        break;
    }
    case Element::rotationHandle: {
        // Each angle is unwrapped against the one of the move before. From 170 to -175 it becomes
        // 185, a turn of 15 degrees; with an initial rotation of 170 the sum of 185 is then stored
        // as -175.
        lastAngle_ = unwrapped(lastAngle_, angleAbout(centre_, position));
        const SnappedValue r = snappedClipRotation(lastAngle_ - startAngle_ + initialRotation_);
        rotationSnapped_ = r.snapped;
        rotationValue_ = r.value;
        timelineVM_.updateEffectParameters(*effectID_, *clipID, {{QStringLiteral("degrees"), r.value}});
        break;
    }
    case Element::body: {
        const QPointF moved = translationFor(position - drag_.pressPosition, c, canvasPixels(), after_);
        // The snap looks at the resulting translation, not at the movement: a start of 0.3 moved
        // by -0.29 gives 0.01 and is held at 0.
        const SnappedValue x = snappedTranslation(moved.x() + startTranslateX_);
        const SnappedValue y = snappedTranslation(moved.y() + startTranslateY_);
        snappedX_ = x.snapped;
        snappedY_ = y.snapped;
        timelineVM_.updateEffectParameters(
            *effectID_, *clipID, {{QStringLiteral("translateX"), x.value}, {QStringLiteral("translateY"), y.value}});
        break;
    }
    default:
        break;
    }
}

void ClipHandlesLayer::end() {
    // Has to be read before effectID_ is cleared. A drag that never got an effect has no live edit
    // to finish.
    const bool wrote = effectID_.has_value();
    drag_.reset();
    effectID_.reset();
    rotationSnapped_ = snappedX_ = snappedY_ = false;
    if (wrote) timelineVM_.finishLiveEdit();
    if (overlay()) overlay()->update();
}

// While a text is being edited the tap only ends the edit; choosing a clip takes another tap.
void ClipHandlesLayer::tapCanvas() {
    if (appState_.isEditingTextOverlay.get()) {
        appState_.isEditingTextOverlay = false;
        return;
    }
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    const double t = appState_.currentTime();
    // Takes the first clip under the playhead in track order. The end is exclusive, so where one
    // clip ends at 5 and the next starts at 5, a playhead at 5 selects the second.
    for (const Track& track : project->timeline.videoTracks)
        for (const Clip& clip : track.clips)
            if (clip.timelineStart <= t && t < clip.timelineEnd()) {
                appState_.selectClip(clip.id);
                return;
            }
}

} // namespace cutova
