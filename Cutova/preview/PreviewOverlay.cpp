/*
 * Routes painting and mouse input to a stack of layers. A press or double click picks one layer
 * through layerAt() and keeps it in active_, and moves then go to that layer alone, even outside
 * its hit area, until a release, Escape or loss of focus clears it. While active_ is null, moves
 * only choose the hover cursor.
 */
#include "preview/PreviewOverlay.h"

#include "preview/PreviewGeometry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace cutova {

PreviewOverlay::PreviewOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // Without layers nothing here takes the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

PreviewOverlay::~PreviewOverlay() = default;

PreviewOverlayLayer* PreviewOverlay::addLayer(std::unique_ptr<PreviewOverlayLayer> layer) {
    layer->overlay_ = this;
    layers_.push_back(std::move(layer));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    update();
    return layers_.back().get();
}

void PreviewOverlay::setCanvasSize(const QSizeF& size) {
    if (size == canvasSize_) return;
    canvasSize_ = size;
    update();
}

QRectF PreviewOverlay::canvasRect() const {
    return fittedRect(canvasSize_, QRectF(rect()));
}

PreviewOverlayLayer* PreviewOverlay::layerAt(const QPointF& point) const {
    // Handles get a full pass of their own, so a handle in a lower layer wins over the plain hit
    // area of a layer above it.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->hitTestHandle(point)) return it->get();
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->hitTest(point)) return it->get();
    return nullptr;
}

void PreviewOverlay::paintEvent(QPaintEvent*) {
    if (layers_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF canvas = canvasRect();
    for (const auto& layer : layers_) {
        // Save and restore keep one layer's pen, transform or clip from leaking into the next.
        painter.save();
        layer->paint(painter, canvas);
        painter.restore();
    }
}

void PreviewOverlay::mousePressEvent(QMouseEvent* event) {
    active_ = layerAt(event->position());
    if (!active_) {
        event->ignore();
        return;
    }
    active_->mousePress(event);
}

void PreviewOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (active_) {
        active_->mouseMove(event);
        return;
    }
    // Hover: the cursor of the topmost layer under the pointer.
    PreviewOverlayLayer* layer = layerAt(event->position());
    std::optional<QCursor> cursor = layer ? layer->cursorAt(event->position()) : std::nullopt;
    if (cursor)
        setCursor(*cursor);
    else
        unsetCursor();
    event->ignore();
}

void PreviewOverlay::mouseReleaseEvent(QMouseEvent* event) {
    PreviewOverlayLayer* layer = active_;
    // Cleared before the layer runs, so a focus loss caused by its release handler finds nothing
    // to cancel.
    active_ = nullptr;
    if (layer)
        layer->mouseRelease(event);
    else
        event->ignore();
}

void PreviewOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends a double click in place of the second press, so the layer is picked again here to
    // receive the moves and release that follow.
    active_ = layerAt(event->position());
    if (active_)
        active_->mouseDoubleClick(event);
    else
        event->ignore();
}

void PreviewOverlay::cancelActive() {
    if (!active_) return;
    PreviewOverlayLayer* layer = active_;
    // Cleared first, so a nested call from cancelGesture() returns at once.
    active_ = nullptr;
    layer->cancelGesture();
}

void PreviewOverlay::focusOutEvent(QFocusEvent* event) {
    cancelActive();
    QWidget::focusOutEvent(event);
}

void PreviewOverlay::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed only during a gesture; otherwise it takes QWidget's normal handling.
    if (event->key() == Qt::Key_Escape && active_) {
        cancelActive();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace cutova
