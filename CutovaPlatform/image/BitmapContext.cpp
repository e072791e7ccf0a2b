/*
 * Draws filled shapes into an owned QImage through a QPainter whose transform is flipped once, so
 * callers work y up. Path calls only collect points in path_; fillPath draws them under the
 * transform in force at that moment, then empties the path. When construction fails painter_ stays
 * null, and the drawing and transform calls then do nothing.
 */
#include "image/BitmapContext.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace cutova {

BitmapContext::BitmapContext(Kind kind, int width, int height) : fill_(Qt::black) {
    if (width < 1 || height < 1) return;
    image_ = QImage(width, height,
                    kind == Kind::gray8 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888_Premultiplied);
    if (image_.isNull()) return;
    // New QImage memory is uninitialised; zero gives black in grey and transparent in RGBA.
    image_.fill(0);
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setPen(Qt::NoPen);
    // y up: flip about the middle once; every later step composes inside it.
    painter_->setWorldTransform(QTransform(1, 0, 0, -1, 0, height));
}

BitmapContext::~BitmapContext() {
    // The painter must finish before image_ goes away; declaring painter_ after image_ also
    // destroys it first.
    if (painter_) painter_->end();
}

bool BitmapContext::isValid() const {
    return painter_ && painter_->isActive();
}

void BitmapContext::setFillGray(double grey, double alpha) {
    fill_ = QColor::fromRgbF(float(grey), float(grey), float(grey), float(alpha));
}

void BitmapContext::setFillColor(const ColorRGBA& c) {
    fill_ = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

void BitmapContext::fillRect(const QRectF& rect) {
    if (isValid()) painter_->fillRect(rect.normalized(), fill_);
}

void BitmapContext::fillEllipse(const QRectF& rect) {
    if (!isValid()) return;
    QPainterPath p;
    p.addEllipse(rect.normalized());
    painter_->fillPath(p, fill_);
}

void BitmapContext::beginPath() {
    path_ = QPainterPath();
}
void BitmapContext::moveTo(QPointF p) {
    path_.moveTo(p);
}
void BitmapContext::lineTo(QPointF p) {
    path_.lineTo(p);
}

void BitmapContext::addArc(QPointF centre, double radius, double startAngle, double endAngle,
                           bool clockwise) {
    // QPainterPath angles are degrees, counter-clockwise in y-up terms once flipped by the world
    // transform; the sweep runs the short or long way as asked.
    const double toDeg = 180.0 / std::numbers::pi;
    double sweep = (endAngle - startAngle) * toDeg;
    // Only the sign is corrected: from 0 to −π/2 counter-clockwise, −90 becomes 270, and clockwise
    // it stays −90.
    if (!clockwise) {
        while (sweep < 0)
            sweep += 360;
    } else {
        while (sweep > 0)
            sweep -= 360;
    }
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // In y-down path space a counter-clockwise angle is negative; the world flip restores it.
    path_.arcTo(box, -startAngle * toDeg, -sweep);
}

void BitmapContext::addRoundedRect(const QRectF& rect, double cw, double ch) {
    // cw and ch span a whole corner ellipse while Qt wants radii, so 12 by 8 gives 6 and 4.
    path_.addRoundedRect(rect.normalized(), cw / 2, ch / 2);
}

void BitmapContext::closePath() {
    path_.closeSubpath();
}

void BitmapContext::fillPath() {
    if (isValid()) {
        path_.setFillRule(Qt::WindingFill);
        painter_->fillPath(path_, fill_);
    }
    path_ = QPainterPath();
}

// Saves the painter's transform, but not fill_ or path_, which live outside the painter.
void BitmapContext::saveState() {
    if (isValid()) painter_->save();
}
void BitmapContext::restoreState() {
    if (isValid()) painter_->restore();
}
void BitmapContext::translate(double dx, double dy) {
    if (isValid()) painter_->translate(dx, dy);
}
void BitmapContext::rotate(double radians) {
    if (isValid()) painter_->rotate(std::fmod(radians, 2 * std::numbers::pi) * 180.0 / std::numbers::pi);
}
void BitmapContext::scale(double sx, double sy) {
    if (isValid()) painter_->scale(sx, sy);
}

QImage BitmapContext::makeImage() const {
    if (image_.isNull()) return {};
    // A deep copy, as painter_ stays active on image_ and later drawing must not change a picture
    // already handed out.
    QImage copy = image_.copy();
    return copy;
}

} // namespace cutova
