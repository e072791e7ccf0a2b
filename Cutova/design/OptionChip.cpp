/*
 * Paints two text buttons whose size follows their text. Each computes its size hint from the same
 * font it paints with, and the fixed size policy makes a layout keep to that hint. The chip's look
 * comes from two flags, selection and hover, and a change to either asks for a repaint.
 */
#include "design/OptionChip.h"

#include "design/DesignSystem.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace cutova {

OptionChip::OptionChip(const QString& label, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), selected_(isSelected) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A click does not call this by itself: the owner reacts to the button's signals and sets the
// selection, which lets it keep one chip of a row selected.
void OptionChip::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QColor OptionChip::fillColor() const {
    // Selection wins over hover, so a selected chip looks the same with the pointer over it.
    if (selected_) return CutovaColors::accent();
    return hovered_ ? CutovaColors::surfaceHover() : CutovaColors::surface();
}

QSize OptionChip::sizeHint() const {
    const QFontMetricsF metrics(CutovaTypography::caption());
    // Leaves 12 pixels at each side and 6 above and below; rounding up keeps a fractional text
    // width from being cut.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 24,
                 int(std::ceil(metrics.height())) + 12);
}

void OptionChip::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void OptionChip::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void OptionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setFont(CutovaTypography::caption());
    painter.setPen(selected_ ? QColor(Qt::white) : CutovaColors::textSecondary());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetricsF metrics(CutovaTypography::headline());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 48,
                 int(std::ceil(metrics.height())) + 16);
}

void PrimaryButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so the fill and the title fade together.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CutovaColors::accent());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setFont(CutovaTypography::headline());
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace cutova
