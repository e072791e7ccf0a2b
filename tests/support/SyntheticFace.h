// A drawn face for the face stage's tests and benchmarks: hair, a shaded oval, brows, eye
// sockets, eyes, nose and mouth in the proportions a frontal-face cascade looks for, on a
// transparent picture `width` wide and 1.3 × `width` tall. `contrast` (0…1] draws the features
// that much away from the skin, as soft light does to a real face. Header-only, so a benchmark
// can use it without the test harness.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

namespace cutova::test {

inline QImage syntheticFace(int width, double contrast = 1.0) {
    const QColor skin(215, 170, 140);
    auto tone = [&](int r, int g, int b) {
        return QColor(int(skin.red() + (r - skin.red()) * contrast), int(skin.green() + (g - skin.green()) * contrast),
                      int(skin.blue() + (b - skin.blue()) * contrast));
    };
    QImage face(width, int(width * 1.3), QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width / 100.0, width / 100.0);
    p.setPen(Qt::NoPen);
    p.setBrush(tone(50, 35, 25)); // hair
    p.drawEllipse(QRectF(2, 0, 96, 80));
    QRadialGradient shading(QPointF(50, 62), 55);
    shading.setColorAt(0, tone(235, 195, 165));
    shading.setColorAt(0.7, skin);
    shading.setColorAt(1, tone(160, 115, 90));
    p.setBrush(shading);
    p.drawEllipse(QRectF(8, 14, 84, 112));
    p.setBrush(tone(60, 40, 30)); // brows
    p.drawRoundedRect(QRectF(20, 44, 24, 6), 3, 3);
    p.drawRoundedRect(QRectF(56, 44, 24, 6), 3, 3);
    p.setBrush(tone(150, 110, 90)); // eye sockets
    p.drawEllipse(QRectF(20, 50, 24, 14));
    p.drawEllipse(QRectF(56, 50, 24, 14));
    p.setBrush(tone(240, 240, 240));
    p.drawEllipse(QRectF(24, 53, 16, 8));
    p.drawEllipse(QRectF(60, 53, 16, 8));
    p.setBrush(tone(40, 30, 25));
    p.drawEllipse(QRectF(28, 53, 8, 8));
    p.drawEllipse(QRectF(64, 53, 8, 8));
    p.setBrush(tone(185, 140, 115)); // nose
    p.drawEllipse(QRectF(42, 76, 16, 9));
    p.setBrush(tone(120, 80, 65));
    p.drawEllipse(QRectF(44, 80, 4, 3));
    p.drawEllipse(QRectF(52, 80, 4, 3));
    p.setBrush(tone(150, 70, 70)); // mouth
    p.drawEllipse(QRectF(34, 94, 32, 9));
    p.setBrush(tone(90, 40, 40));
    p.drawRect(QRectF(36, 97.5, 28, 2));
    return face;
}

} // namespace cutova::test
