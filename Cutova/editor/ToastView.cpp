/*
 * Paints the editor's short message and slides it in and out. A ToastLayer follows the app state's
 * toastMessage: sync() makes a new ToastView for a text, or hands the present one to leaving_ when
 * the text goes. One animation drives progress_ between 0 (above the edge) and 1 (at rest), and
 * place() turns that number into position and opacity. A leaving toast lives until the animation
 * has run back to 0 or a new message comes.
 */
#include "editor/ToastView.h"

#include "design/Accessibility.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace cutova {

namespace {

// kShadow is the margin around the capsule: sizeFor() adds it and paintEvent() takes it off again,
// so the two must agree.
constexpr int kPadX = 12, kPadY = 8, kSpacing = 6, kIconSize = 11, kShadow = 12;

QFont messageFont() {
    return CutovaTypography::systemFont(12, QFont::Medium);
}

} // namespace

ToastView::ToastView(const QString& message, ToastStyle style, QWidget* parent)
    : QWidget(parent), message_(message), style_(style) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Read out as it appears: an alert named by its message.
    setAccessibleRole(this, QAccessible::AlertMessage);
    setAccessibleName(message);
}

QString ToastView::iconName(ToastStyle style) {
    switch (style) {
    case ToastStyle::success:
        return QStringLiteral("checkmark.circle.fill");
    case ToastStyle::error:
        return QStringLiteral("exclamationmark.triangle.fill");
    case ToastStyle::info:
        break;
    }
    return QStringLiteral("arrow.uturn.backward");
}

QColor ToastView::tint(ToastStyle style) {
    switch (style) {
    case ToastStyle::success:
        return CutovaColors::success();
    case ToastStyle::error:
        return CutovaColors::error();
    case ToastStyle::info:
        break;
    }
    return Qt::white;
}

// At a limit of 560 the text may be 560 - 24 - 24 - 11 - 6 = 495 wide before it wraps. Text that
// measures 100 by 15 gives a widget of 165 by 55, margins included. However narrow the window, the
// text limit stays at 40 or more.
QSize ToastView::sizeFor(int maximumWidth) const {
    const QFontMetrics metrics(messageFont());
    const int textLimit = std::max(40, maximumWidth - 2 * kShadow - 2 * kPadX - kIconSize - kSpacing);
    const QRect text = metrics.boundingRect(QRect(0, 0, textLimit, 10000), Qt::TextWordWrap, message_);
    return QSize(text.width() + kIconSize + kSpacing + 2 * kPadX + 2 * kShadow,
                 std::max(text.height(), kIconSize) + 2 * kPadY + 2 * kShadow);
}

void ToastView::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void ToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    // Moved up by 4 inside the margin, which leaves 8 above and 16 below, so the shadow that falls
    // 4 lower still fits.
    const QRectF capsule = QRectF(rect()).adjusted(kShadow, kShadow - 4, -kShadow, -kShadow - 4);
    // A soft shadow: black at 0.3, radius 8, 4 points down, built from a few widening rings.
    for (int i = 8; i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(capsule.translated(0, 4).adjusted(-i, -i, i, i), 8 + i, 8 + i);
        // The rings overlap, so the shadow darkens towards the capsule: alpha goes from 2 at i = 8
        // to 17 at i = 1.
        painter.fillPath(ring, QColor(0, 0, 0, int(0.3 * 255 / 8 * (9 - i) / 4.5)));
    }
    QPainterPath body;
    body.addRoundedRect(capsule, 8, 8);
    painter.fillPath(body, CutovaColors::backgroundElevated());
    const QRectF inner = capsule.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    IconRegistry::paint(painter, QRectF(inner.left(), inner.center().y() - kIconSize / 2.0, kIconSize, kIconSize),
                        iconName(style_), tint(style_), kIconSize, QFont::Medium);
    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    painter.drawText(inner.adjusted(kIconSize + kSpacing, 0, 0, 0), Qt::TextWordWrap | Qt::AlignVCenter, message_);
}

ToastLayer::ToastLayer(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState), enter_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("toastLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    enter_->setDuration(int(CutovaAnimations::standard.duration().count()));
    enter_->setEasingCurve(CutovaAnimations::standard.easing());
    connect(enter_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        place();
    });
    connect(enter_, &QVariantAnimation::finished, this, [this] {
        if (progress_ > 0) return;
        delete leaving_.data();
        // Hidden while empty: a layer over the whole window would repaint with whatever
        // repaints beneath it.
        if (!toast_) hide();
    });
    installAccessibility();
    appState_.toastMessage.subscribe(this, [this](const std::optional<QString>&) { sync(); });
    hide();
    sync();
}

void ToastLayer::sync() {
    const auto& message = appState_.toastMessage.get();
    if (!message) {
        if (!toast_) return;
        leaving_ = toast_;
        toast_ = nullptr;
        enter_->stop();
        // Starts from where the toast is: a message cleared at progress 0.4 leaves from there
        // without a jump.
        enter_->setStartValue(progress_);
        enter_->setEndValue(0.0);
        enter_->start();
        return;
    }
    delete leaving_.data();
    show(); // its place among the window's layers is kept
    const bool replacing = toast_ != nullptr;
    delete toast_.data();
    // The style is read only here, so it has to be set before the message it belongs to.
    toast_ = new ToastView(*message, appState_.toastStyle.get(), this);
    toast_->show();
    announceAlert(toast_, *message);
    // A text that replaces another keeps the current progress_ and takes the old one's place
    // without sliding in again.
    if (replacing) {
        place();
        return;
    }
    enter_->stop();
    enter_->setStartValue(0.0);
    enter_->setEndValue(1.0);
    progress_ = 0;
    place();
    enter_->start();
}

void ToastLayer::place() {
    ToastView* toast = toast_ ? toast_.data() : leaving_.data();
    if (!toast) return;
    const QSize size = toast->sizeFor(std::min(width(), 560));
    const int restingTop = topInset - 12 + 4; // the shadow margin above the capsule
    // The resting top is 16, and the capsule starts 8 lower inside the widget, which makes the 24
    // of topInset. A toast 55 high goes from -55 at progress 0 to 16 at 1.
    const int y = int(-size.height() + (restingTop + size.height()) * progress_);
    toast->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
    toast->setOpacity(progress_);
}

void ToastLayer::resizeEvent(QResizeEvent*) {
    place();
}

} // namespace cutova
