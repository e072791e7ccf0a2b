/*
 * Draws a ring of spokes whose opacity depends on a step counter. A timer advances the counter and
 * asks for a repaint; the show and hide events start and stop it, so a hidden spinner causes no
 * wakeups.
 */
#include "design/Spinner.h"

#include <QPainter>
#include <QTimer>

namespace cutova {

Spinner::Spinner(int size, QColor color, QWidget* parent) : QWidget(parent), color_(color), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    timer_->setInterval(1000 / 12);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) {
    timer_->start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = width() / 2.0;
    painter.translate(r, r);
    QPen pen(color_, std::max(1.0, r / 4), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        QColor c = color_;
        // Adding 12 keeps the remainder from going negative. With step_ 3, spoke 3 gives 0 and
        // opacity 0.15, spoke 2 gives 11 and full opacity.
        c.setAlphaF(float(0.15 + 0.85 * ((i - step_ + 12) % 12) / 11.0));
        pen.setColor(c);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        painter.restore();
    }
}

} // namespace cutova
