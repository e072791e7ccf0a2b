/*
 * Paints a titled colour swatch as a button and runs a colour dialog for it. A picked colour is
 * not stored by the dialog handlers: it goes out through onChange, and the swatch follows when
 * setColor() is called. onSessionStart and onSessionEnd bracket the dialog's run, and its onChange
 * calls fall between them.
 */
#include "design/ColorWell.h"

#include "design/DesignSystem.h"

#include <QColorDialog>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace cutova {
namespace {

constexpr int kSwatchWidth = 36;
constexpr int kSwatchHeight = 18;

double unit(float value) {
    return std::clamp(double(value), 0.0, 1.0);
}

} // namespace

std::array<double, 4> storedColorComponents(const QColor& color) {
    // toRgb converts HSV, HSL and CMYK and clamps extended-range components into sRGB's gamut.
    const QColor rgb = color.toRgb();
    return {unit(rgb.redF()), unit(rgb.greenF()), unit(rgb.blueF()), unit(rgb.alphaF())};
}

ColorWell::ColorWell(const QString& title, bool showsAlpha, QWidget* parent)
    : QAbstractButton(parent), title_(title), showsAlpha_(showsAlpha) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(title);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

// Does not call onChange, so that callback can call it without starting a loop.
void ColorWell::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ColorWell::openDialog() {
    if (dialog_) {
        dialog_->raise();
        return;
    }
    // Copied because color_ may change through setColor() while the dialog is open; cancelling
    // sends this value back.
    const QColor original = color_;
    auto* dialog = new QColorDialog(original, window());
    dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title_);
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setOption(QColorDialog::ShowAlphaChannel, showsAlpha_);
    if (onSessionStart) onSessionStart();
    connect(dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& picked) {
        if (picked.isValid() && onChange) onChange(picked);
    });
    // Closing the dialog without accepting counts as cancelling. The original goes out before
    // onSessionEnd, so the revert still belongs to the session.
    connect(dialog, &QDialog::finished, this, [this, original](int result) {
        if (result != QDialog::Accepted && onChange) onChange(original);
        if (onSessionEnd) onSessionEnd();
    });
    dialog->open();
}

QSize ColorWell::sizeHint() const {
    const QFontMetrics metrics(CutovaTypography::caption());
    return {metrics.horizontalAdvance(title_) + 8 + kSwatchWidth,
            std::max(kSwatchHeight + 4, metrics.height())};
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(CutovaTypography::caption());
    painter.setPen(CutovaColors::textSecondary());
    const QRectF swatch(width() - kSwatchWidth - 1, (height() - kSwatchHeight) / 2.0, kSwatchWidth,
                        kSwatchHeight);
    painter.drawText(QRectF(0, 0, swatch.left() - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    // A translucent colour shows over a two-tone check, so its opacity can be seen.
    painter.save();
    // Rounds the corners of the square fills below. restore() drops the clip before the border is
    // drawn, or the outer half of its line would be cut off.
    QPainterPath clip;
    clip.addRoundedRect(swatch, 4, 4);
    painter.setClipPath(clip);
    painter.fillRect(swatch, Qt::white);
    // The tile at (6, 0) gives 1 + 0, which is odd, and turns grey; the one at (6, 6) gives 2 and
    // stays white.
    for (int x = 0; x < kSwatchWidth; x += 6)
        for (int y = 0; y < kSwatchHeight; y += 6)
            if ((x / 6 + y / 6) % 2)
                painter.fillRect(QRectF(swatch.left() + x, swatch.top() + y, 6, 6), QColor(200, 200, 200));
    painter.fillRect(swatch, color_);
    painter.restore();
    painter.setPen(QPen(isDown() ? CutovaColors::accent() : CutovaColors::divider(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(swatch, 4, 4);
}

} // namespace cutova
