// BitmapContext: a drawing surface for masks (8-bit grey, no alpha, one byte per pixel) and for
// text and thumbnails (8-bit RGBA, premultiplied alpha last), drawn with QPainter in y-up
// coordinates: the origin is the bottom-left corner and positive rotations turn
// counter-clockwise. makeImage gives the picture with its top row first, unflipped.
// Anti-aliased. One thread at a time; contexts are cheap and made per use.
#pragma once

#include "image/Image.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <memory>

class QPainter;

namespace cutova {

class BitmapContext {
  public:
    enum class Kind { gray8, rgba8Premultiplied };

    // A context of whole pixels; invalid when a side is below 1 or the memory cannot be had.
    BitmapContext(Kind kind, int width, int height);
    ~BitmapContext();
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

    bool isValid() const;
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

    void setFillGray(double grey, double alpha = 1);
    void setFillColor(const ColorRGBA& color);
    void fillRect(const QRectF& rect);
    // The ellipse inscribed in `rect`.
    void fillEllipse(const QRectF& rect);

    void beginPath();
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    // An arc about `centre` from `startAngle` to `endAngle` (radians, counter-clockwise from
    // the x axis unless `clockwise`), joined to the current point by a line.
    void addArc(QPointF centre, double radius, double startAngle, double endAngle, bool clockwise);
    void addRoundedRect(const QRectF& rect, double cornerWidth, double cornerHeight);
    void closePath();
    // Fills the current path (non-zero winding) and clears it.
    void fillPath();

    void saveState();
    void restoreState();
    void translate(double dx, double dy);
    void rotate(double radians);
    void scale(double sx, double sy);

    // The picture so far: Grayscale8 or RGBA8888_Premultiplied, top row first.
    QImage makeImage() const;

    // The painter, with the y-up transform and every later step in place, for the image layer's
    // own drawers (the text framesetter). Null when the context is invalid.
    QPainter* painter() const { return painter_.get(); }

  private:
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    QPainterPath path_;
    QColor fill_;
};

} // namespace cutova
