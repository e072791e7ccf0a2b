/*
 * Draws and sizes the small controls of the clip inspector. The action button and the switch paint
 * themselves, so each one's size hint and paint code share the same fixed pixel offsets and have
 * to change together. The style functions only fill in a PlainButtonStyle value for a button to
 * take, and restyle applies such a value when it shows a difference. The last two functions build
 * section titles and divider lines.
 */
#include "inspector/ClipInspectorControls.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/Spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace cutova {

// The title goes into the base button's text, which sizeHint measures and paintEvent draws. The
// spinner is a child outside any layout, so resizeEvent has to place it; it stays hidden until
// setBusy shows it.
InspectorActionButton::InspectorActionButton(QString symbol, QString title, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spinner_ = new Spinner(12, CutovaColors::accent(), this);
    spinner_->hide();
}

void InspectorActionButton::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
}

// The spinner and the checkmark share one slot at the right edge. The repaint is needed because
// paintEvent leaves the checkmark out while busy, even when the button is on.
void InspectorActionButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    spinner_->setVisible(busy);
    update();
}

// Widths from left to right: margin 12, symbol 13, gap 8, the text, gap 8, trailing mark 12,
// margin 12. A text 80 wide gives 145.
QSize InspectorActionButton::sizeHint() const {
    const QFontMetrics metrics(CutovaTypography::caption());
    return {12 + 13 + 8 + metrics.horizontalAdvance(text()) + 8 + 12 + 12, std::max(13, metrics.height()) + 16};
}

void InspectorActionButton::resizeEvent(QResizeEvent*) {
    spinner_->move(width() - 12 - 12, (height() - 12) / 2);
}

void InspectorActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(on_ ? 0.15 : 0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, fill);
    const QColor foreground = on_ ? CutovaColors::textPrimary() : CutovaColors::accent();
    const double y = height() / 2.0;
    IconRegistry::paint(painter, QRectF(12, y - 7, 14, 14), symbol_, foreground, 13);
    painter.setFont(CutovaTypography::caption());
    painter.setPen(foreground);
    // The text starts at 34 and ends 26 before the right edge, 2 short of the trailing mark. At a
    // width of 145 it gets 85.
    painter.drawText(QRectF(12 + 14 + 8, 0, width() - 60, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (on_ && !busy_)
        IconRegistry::paint(painter, QRectF(width() - 12 - 12, y - 6, 12, 12), u"checkmark.circle.fill",
                            CutovaColors::accent(), 12);
    // Painted last, so the press darkens symbol and text as well as the fill.
    if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 40));
}

PlainButtonStyle optionButtonStyle(const QString& symbol, const QString& title, bool selected) {
    PlainButtonStyle style;
    style.symbol = symbol;
    style.symbolSize = 10;
    style.title = title;
    style.font = CutovaTypography::labelSmall();
    style.foreground = selected ? CutovaColors::textPrimary() : CutovaColors::textTertiary();
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(0.2);
    style.fill = selected ? fill : CutovaColors::surface();
    style.radius = 4;
    style.padding = {8, 3, 8, 3};
    style.spacing = 3;
    return style;
}

PlainButtonStyle symbolButtonStyle(const QString& symbol, double size, const QColor& color) {
    PlainButtonStyle style;
    style.symbol = symbol;
    style.symbolSize = size;
    style.foreground = color;
    style.padding = {2, 2, 2, 2};
    return style;
}

PlainButtonStyle textButtonStyle(const QString& title, const QColor& color) {
    PlainButtonStyle style;
    style.title = title;
    style.font = CutovaTypography::labelSmall();
    style.foreground = color;
    return style;
}

PlainButtonStyle accentTintButtonStyle(const QString& symbol, double symbolSize, const QString& title,
                                       const QFont& font, const QMargins& padding, int spacing) {
    PlainButtonStyle style;
    style.symbol = symbol;
    style.symbolSize = symbolSize;
    style.title = title;
    style.font = font;
    style.foreground = CutovaColors::accent();
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(0.08);
    style.fill = fill;
    style.radius = 6;
    style.padding = padding;
    style.spacing = spacing;
    return style;
}

// Cheap to call on every refresh: an unchanged style is not set again. Only foreground, fill and
// title are compared, so a style that differs just in symbol, font or padding leaves the button as
// it is.
void restyle(PlainButton* button, const PlainButtonStyle& style) {
    const PlainButtonStyle& now = button->buttonStyle();
    if (now.foreground == style.foreground && now.fill == style.fill && now.title == style.title) return;
    button->setButtonStyle(style);
}

InspectorSwitch::InspectorSwitch(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(CutovaTypography::labelSmall());
}

// Track 26, gap 6, then the text, which paintEvent therefore starts at 32.
QSize InspectorSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    return {26 + 6 + metrics.horizontalAdvance(text()) + 2, std::max(16, metrics.height())};
}

void InspectorSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    const double y = height() / 2.0;
    const QRectF track(0, y - 7, 26, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? CutovaColors::accent() : CutovaColors::surfaceActive());
    painter.drawRoundedRect(track, 7, 7);
    painter.setBrush(CutovaColors::textPrimary());
    // The knob's centre sits 7 from the track's end, at x 7 when off and 19 when on; with a radius
    // of 5.5 that leaves a rim of 1.5.
    painter.drawEllipse(QPointF(isChecked() ? track.right() - 7 : track.left() + 7, y), 5.5, 5.5);
    painter.setPen(CutovaColors::textSecondary());
    painter.drawText(QRectF(32, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

QLabel* inspectorSectionTitle(const QString& text, QWidget* parent) {
    return makeLabel(text, CutovaTypography::label(), CutovaColors::textTertiary(), parent);
}

QWidget* inspectorDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("inspectorDivider"));
    line->setFixedHeight(1);
    // The line is nothing but its stylesheet background, and this attribute asks Qt to paint it.
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    return line;
}

} // namespace cutova
