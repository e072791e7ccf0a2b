// The one transparent widget laid over the video surface that carries the on-canvas overlays
// (clip handles, text boxes, the mask, ...). Each overlay is a PreviewOverlayLayer added in
// bottom-to-top order; the widget paints them in that order and gives a mouse press to the
// topmost layer whose hitTestHandle() claims the point, else to the topmost whose hitTest() does,
// which then receives the moves and the release of that press. Where no layer claims a press, the
// press is ignored and falls through. Rectangular helpers (an inline text editor, grips) may be
// child widgets of this overlay.
//
// The canvas rectangle, the project's canvas fitted into the overlay and centred, is where the
// surface draws the frame too (PreviewGeometry.h); layers place everything by it.
//
//   class ClipHandlesLayer : public PreviewOverlayLayer { ... };
//   editor->previewOverlay()->addLayer(std::make_unique<ClipHandlesLayer>(...));
//
// Owned by the editor window; main thread only.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class PreviewOverlay;

class PreviewOverlayLayer {
  public:
    virtual ~PreviewOverlayLayer() = default;

    // True where this layer takes the pointer (its handles, boxes, ...), in overlay coordinates.
    virtual bool hitTest(const QPointF& point) const = 0;
    // True where one of its selected item's small grab handles lies: a handle takes the pointer
    // before whatever else the layers above it show there.
    virtual bool hitTestHandle(const QPointF& point) const {
        (void)point;
        return false;
    }
    virtual void paint(QPainter& painter, const QRectF& canvasRect) = 0;

    virtual void mousePress(QMouseEvent* event) { (void)event; }
    virtual void mouseMove(QMouseEvent* event) { (void)event; }
    virtual void mouseRelease(QMouseEvent* event) { (void)event; }
    virtual void mouseDoubleClick(QMouseEvent* event) { (void)event; }
    // The gesture in progress ended without a release (focus lost, grab lost, Escape): reset.
    virtual void cancelGesture() {}
    // The cursor over `point` (only asked where hitTest() is true); nothing keeps the default.
    virtual std::optional<QCursor> cursorAt(const QPointF& point) const {
        (void)point;
        return std::nullopt;
    }

    PreviewOverlay* overlay() const { return overlay_; }

  private:
    friend class PreviewOverlay;
    PreviewOverlay* overlay_ = nullptr;
};

class PreviewOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewOverlay(QWidget* parent = nullptr);
    ~PreviewOverlay() override;

    // Adds a layer above those already added.
    PreviewOverlayLayer* addLayer(std::unique_ptr<PreviewOverlayLayer> layer);
    const std::vector<std::unique_ptr<PreviewOverlayLayer>>& layers() const { return layers_; }

    // The size of the project's canvas in pixels; empty without a project.
    void setCanvasSize(const QSizeF& size);
    QSizeF canvasSize() const { return canvasSize_; }
    QRectF canvasRect() const;

    // The topmost layer with a handle at `point`, else the topmost claiming it, else null.
    PreviewOverlayLayer* layerAt(const QPointF& point) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void cancelActive();

    std::vector<std::unique_ptr<PreviewOverlayLayer>> layers_;
    PreviewOverlayLayer* active_ = nullptr; // the layer that took the current press
    QSizeF canvasSize_;
};

} // namespace cutova
