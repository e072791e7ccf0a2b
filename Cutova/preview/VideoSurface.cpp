#include "preview/VideoSurface.h"

#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewGeometry.h"

#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>

namespace cutova {

namespace {

// The player's frames are opaque BGRA with straight alpha (Format_ARGB32), which Qt would
// premultiply on every draw. The compositor fills the whole canvas before drawing clips, so the
// alpha is always full and the same bytes read as RGB32, which Qt scales without conversion.
QImage opaqueView(const QImage& frame) {
    if (frame.format() != QImage::Format_ARGB32) return frame;
    return QImage(frame.constBits(), frame.width(), frame.height(), frame.bytesPerLine(), QImage::Format_RGB32);
}

} // namespace

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("videoSurface"));
}

void VideoSurface::setFeed(PreviewFrameFeed* feed) {
    if (feed == feed_) return;
    disconnect(feedConnection_);
    if (feed_) feed_->setSurfaceSize(this, QSize());
    feed_ = feed;
    if (feed) {
        feedConnection_ = connect(feed, &PreviewFrameFeed::frameChanged, this, [this] { update(); });
        reportSize();
    }
    update();
}

void VideoSurface::reportSize() {
    // A surface not on screen (not laid out yet, or hidden) shows nothing at any size, unless
    // it only waits for a player in an owner that is on screen.
    const bool shown = isVisible() || (awaitingPlayer_ && parentWidget() && parentWidget()->isVisible());
    if (feed_) feed_->setSurfaceSize(this, shown ? size() * devicePixelRatioF() : QSize());
}

void VideoSurface::setAwaitingPlayer(bool awaiting) {
    if (awaiting == awaitingPlayer_) return;
    awaitingPlayer_ = awaiting;
    reportSize();
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportSize();
}

void VideoSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reportSize();
}

void VideoSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reportSize();
}

void VideoSurface::setOverlayImage(const QImage& image) {
    overlay_ = image;
    update();
}

QRect VideoSurface::frameRect() const {
    if (!feed_ || feed_->frame().isNull()) return {};
    return fittedPixelRect(feed_->frame().size(), rect());
}

void VideoSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor grey = letterboxColor();
    const QImage frame = feed_ ? feed_->frame() : QImage();
    if (frame.isNull()) {
        painter.fillRect(event->rect(), grey);
    } else {
        const QRect target = fittedPixelRect(frame.size(), rect());
        // Only the bars around the picture are filled; the picture covers the rest.
        QRegion bars = QRegion(event->rect()).subtracted(QRegion(target));
        for (const QRect& r : bars)
            painter.fillRect(r, grey);
        if (target.intersects(event->rect())) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != frame.size());
            painter.drawImage(target, opaqueView(frame));
        }
    }
    if (!overlay_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fittedRect(QSizeF(overlay_.size()), QRectF(rect())), overlay_);
    }
}

} // namespace cutova
