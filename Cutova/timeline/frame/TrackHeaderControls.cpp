#include "timeline/frame/TrackHeaderControls.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMenu>
#include <QVariantAnimation>

namespace cutova {

PlainButton* makeHeaderRowButton(QWidget* parent) {
    PlainButtonStyle style;
    style.symbolSize = 10;
    style.fixedSize = QSize(14, 14);
    auto* button = new PlainButton(style, parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void setHeaderButton(PlainButton* button, const char* symbol, const QColor& color, const QString& help) {
    button->setSymbol(QString::fromLatin1(symbol));
    button->setForeground(color);
    button->setToolTip(help);
}

QAction* addHeaderMenuEntry(QMenu& menu, const char* symbol, const QString& text, std::function<void()> action) {
    QAction* item = symbol && *symbol
                        ? menu.addAction(IconRegistry::icon(QString::fromLatin1(symbol), 14, CutovaColors::textSecondary()), text)
                        : menu.addAction(text);
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] {
        if (action) action();
    });
    return item;
}

void makeDestructive(QAction* entry, const char* symbol) {
    if (symbol && *symbol) entry->setIcon(IconRegistry::icon(QString::fromLatin1(symbol), 14, CutovaColors::error()));
    entry->setProperty("destructive", true);
}

QLineEdit* makeHeaderNameField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("trackNameField"));
    field->setFrame(false);
    field->setFont(CutovaTypography::labelSmall());
    field->setPlaceholderText(QString());
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border-radius: 2px; padding: 0 2px; }")
                             .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary())));
    field->setFixedHeight(14);
    field->hide();
    return field;
}

HeaderFade::HeaderFade(QWidget* target) : QObject(target), target_(target) {
    auto* opacity = new QGraphicsOpacityEffect(target);
    opacity->setOpacity(0);
    target->setGraphicsEffect(opacity);
    target->hide();
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(int(CutovaAnimations::fast.duration().count()));
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) target_->hide();
    });
}

void HeaderFade::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    auto* opacity = static_cast<QGraphicsOpacityEffect*>(target_->graphicsEffect());
    if (shown) target_->show();
    animation_->stop();
    animation_->setStartValue(opacity->opacity());
    animation_->setEndValue(shown ? 1.0 : 0.0);
    animation_->start();
}

} // namespace cutova
