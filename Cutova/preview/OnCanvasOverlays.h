// Direct editing on the preview canvas: three layers of the preview's PreviewOverlay, from back to
// front
//   ClipHandlesLayer  the selected clip's box with its corner (scale) and rotation handles, the
//                     move on its body, and the tap on the empty canvas;
//   TextBoxesLayer    a box for every text overlay shown at the playhead (click to select, drag
//                     to move, double click to type in place) and, while typing, the
//                     InlineTextEditor with its two width grips;
//   MaskLayer         the selected clip's shape mask: move, eight resize handles, rotation.
// Each layer takes the pointer only over its own elements (hit areas larger than the drawings);
// a layer with nothing to show, and every element of a clip on a locked track, lets it pass. The
// clip's corner and rotation handles take it before an unselected text box lying over them. The
// clip's box is where the renderer draws its picture (its transform effects' maps composed), and
// the rotation handle stays inside the preview.
// Every drag is one undo step, recorded at its first change ("Change Effect"; "Edit Text" for the
// text width and for typing); its changes in between are the engine's live writes, and its end
// marks the project changed so the save carries the final state. Snapping shows guides: yellow
// for moves, green for the text width.
//
//   installOnCanvasOverlays(*editor->previewOverlay(), appState, timelineVM);
//
// Main thread only; the app state and the engine outlive the overlay.
#pragma once

#include "foundation/Uuid.h"
#include "preview/OnCanvasGeometry.h"
#include "preview/PreviewOverlay.h"

#include <QHash>
#include <QPointer>
#include <QTextEdit>

#include <map>
#include <memory>

namespace cutova {

class AppState;
class TimelineViewModel;

// Adds the three layers to `overlay` and keeps them in step with the app state.
void installOnCanvasOverlays(PreviewOverlay& overlay, AppState& appState, TimelineViewModel& timelineVM);

// A press that becomes a drag once the pointer has moved `threshold` points from it.
struct PointerDrag {
    QPointF pressPosition;
    bool isPressed = false;
    bool hasStarted = false;
    void press(QPointF position) {
        pressPosition = position;
        isPressed = true;
        hasStarted = false;
    }
    // True once started; the call that starts it returns true as well.
    bool reached(QPointF position, double threshold);
    void reset() { *this = {}; }
};

class ClipHandlesLayer : public PreviewOverlayLayer {
  public:
    enum class Element { none, canvasTap, body, rotationHandle, corner };

    ClipHandlesLayer(AppState& appState, TimelineViewModel& timelineVM);

    // The selected clip's box on `canvas`, where the renderer draws its picture, or none while
    // the clip layer is absent.
    std::optional<canvas::TurnedBox> clipBox(const QRectF& canvas) const;
    // The rotation handle's centre, inside the preview; none without handles.
    std::optional<QPointF> rotationHandle() const;
    Element elementAt(const QPointF& point) const;
    bool isRotationSnapped() const { return rotationSnapped_; }
    bool isShowingRotationReadout() const { return drag_.hasStarted && gesture_ == Element::rotationHandle; }
    bool isClipSnappedX() const { return snappedX_; }
    bool isClipSnappedY() const { return snappedY_; }

    bool hitTest(const QPointF& point) const override { return elementAt(point) != Element::none; }
    // The corner and rotation handles.
    bool hitTestHandle(const QPointF& point) const override;
    void paint(QPainter& painter, const QRectF& canvasRect) override;
    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void cancelGesture() override;
    std::optional<QCursor> cursorAt(const QPointF& point) const override;

  private:
    struct Selection {
        Clip clip;
        bool locked = false;
    };
    std::optional<Selection> selection() const;
    bool hasTapArea() const;
    QRectF canvas() const;
    QSizeF canvasPixels() const;
    QRectF visibleRect() const;
    canvas::TurnedBox pictureBox(const Clip& clip, const QRectF& canvas) const;
    bool begin(const QPointF& position);
    void change(const QPointF& position);
    void end();
    void tapCanvas();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Element gesture_ = Element::none;
    PointerDrag drag_;
    std::optional<Uuid> effectID_;
    QPointF centre_;         // the drag's anchor
    Affine2D after_;         // the transform steps after the dragged effect
    double startDistance_ = 0;
    double startAngle_ = 0;
    double lastAngle_ = 0;
    double initialScale_ = 1;
    double initialRotation_ = 0;
    double startTranslateX_ = 0;
    double startTranslateY_ = 0;
    bool rotationSnapped_ = false;
    double rotationValue_ = 0;
    bool snappedX_ = false;
    bool snappedY_ = false;
};

// Text measured as the renderer lays it out, scaled to the preview; cached by what changes the
// layout (text, family, weight, size, spacing, wrap width, canvas size).
class TextBoxMeasurer {
  public:
    QSizeF measure(const TextOverlay& overlay, QSizeF canvasPixels, const QRectF& canvas);
    int cacheSize() const { return int(cache_.size()); }

  private:
    QHash<QString, QSizeF> cache_;
};

class InlineTextEditor;

class TextBoxesLayer : public PreviewOverlayLayer {
  public:
    struct Box {
        TextOverlay overlay;
        QPointF centre;
        QSizeF size;
        bool selected = false;
        bool editing = false;
        QRectF rect() const { return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size); }
    };

    TextBoxesLayer(AppState& appState, TimelineViewModel& timelineVM);
    ~TextBoxesLayer() override;

    std::vector<Box> boxes(const QRectF& canvas) const;
    // Shows, places and styles the inline editor and its grips for the state now; called on every
    // change of the project, selection, playhead or editing flag.
    void sync();
    InlineTextEditor* editor() const { return editor_; }
    QWidget* grip(bool right) const { return right ? rightGrip_ : leftGrip_; }
    bool isSnappedX() const { return snappedX_; }
    bool isSnappedY() const { return snappedY_; }
    canvas::ResizeSnapEdge resizeSnapEdge() const { return resizeEdge_; }
    const TextBoxMeasurer& measurer() const { return measurer_; }

    bool hitTest(const QPointF& point) const override;
    // A selected box keeps the pointer over the clip's handles; an unselected one gives it up.
    bool hitTestHandle(const QPointF& point) const override;
    void paint(QPainter& painter, const QRectF& canvasRect) override;
    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void mouseDoubleClick(QMouseEvent* event) override;
    void cancelGesture() override;
    std::optional<QCursor> cursorAt(const QPointF& point) const override;

    // The width grips' gestures (their widgets forward here); `right` is the grip's side.
    void gripPressed(bool right, QPointF overlayPosition);
    void gripMoved(QPointF overlayPosition);
    void gripReleased();
    void gripDoubleClicked();

  private:
    std::optional<Box> boxAt(const QPointF& point) const;
    std::optional<Box> editedBox(const QRectF& canvas) const;
    QRectF canvas() const;
    QSizeF canvasPixels() const;
    void moveTo(const QPointF& position);
    void endMove();
    void ensureWidgets();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    mutable TextBoxMeasurer measurer_;
    // Text move
    PointerDrag drag_;
    std::optional<Uuid> pressedID_;
    bool moving_ = false;
    std::map<Uuid, QPointF> startPositions_;
    bool snappedX_ = false;
    bool snappedY_ = false;
    // Width drag
    PointerDrag gripDrag_;
    bool gripRight_ = false;
    bool resizing_ = false;
    double startWidth_ = 0;
    std::optional<double> widthOverride_; // the wrap width in points while dragged
    canvas::ResizeSnapEdge resizeEdge_ = canvas::ResizeSnapEdge::none;
    QPointer<InlineTextEditor> editor_;
    QPointer<QWidget> leftGrip_;
    QPointer<QWidget> rightGrip_;
};

// The text field laid over a text overlay's box while its text is typed in place: the overlay's
// font (at least 12 points), colour and alignment on a transparent background. Every change of
// the text is written at once; the first change records "Edit Text", and each marks the project
// changed. Escape ends the editing. It takes keyboard focus 50 ms after it is shown.
class InlineTextEditor : public QTextEdit {
    Q_OBJECT
  public:
    InlineTextEditor(AppState& appState, TimelineViewModel& timelineVM, const TextOverlay& overlay,
                     double scaleFactor, QWidget* parent);
    const Uuid& overlayID() const { return overlayID_; }
    // The overlay's style (its text is read only when the editor is made).
    void applyStyle(const TextOverlay& overlay, double scaleFactor);
    // Places the text midway down the field, where the picture showed it.
    void centreVertically();
    // The font of an overlay's editor at a preview scale.
    static QFont editorFont(const TextOverlay& overlay, double scaleFactor);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void textWasChanged();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid overlayID_;
    QString written_;
    bool recordedStep_ = false;
    bool loading_ = true;
};

class MaskLayer : public PreviewOverlayLayer {
  public:
    enum class Element { none, move, resize, rotate };

    MaskLayer(AppState& appState, TimelineViewModel& timelineVM);

    // The selected clip's first enabled shape mask on `canvas`, or none.
    std::optional<canvas::TurnedBox> maskBox(const QRectF& canvas) const;
    // The element under `point` (and for `resize` the handle).
    std::pair<Element, canvas::MaskHandle> elementAt(const QPointF& point) const;
    bool isSnappedX() const { return snappedX_; }
    bool isSnappedY() const { return snappedY_; }

    bool hitTest(const QPointF& point) const override { return elementAt(point).first != Element::none; }
    // Every element: the mask lies above the clip's handles.
    bool hitTestHandle(const QPointF& point) const override { return hitTest(point); }
    void paint(QPainter& painter, const QRectF& canvasRect) override;
    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void cancelGesture() override;
    std::optional<QCursor> cursorAt(const QPointF& point) const override;

  private:
    struct Edited {
        Uuid clipID;
        Effect effect;
        bool locked = false;
    };
    std::optional<Edited> edited() const;
    QRectF canvas() const;
    bool begin();
    void change(const QPointF& position);
    void end();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Element gesture_ = Element::none;
    canvas::MaskHandle handle_ = canvas::MaskHandle::topLeft;
    PointerDrag drag_;
    std::optional<Uuid> effectID_;
    canvas::MaskShape start_;
    QPointF centre_;
    double startAngle_ = 0;
    double lastAngle_ = 0;
    bool snappedX_ = false;
    bool snappedY_ = false;
};

} // namespace cutova
