/*
 * Eases a number between 0 and 1 as the pointer comes and goes, storing each animation step and
 * asking the owner to repaint, and blends colours for such painting.
 */
#include "design/HoverProgress.h"

#include <algorithm>

namespace cutova {

HoverProgress::HoverProgress(QWidget* owner, const DesignAnimation& animation)
    : owner_(owner), animation_(new QVariantAnimation(owner)) {
    animation_->setDuration(int(animation.duration().count()));
    animation_->setEasingCurve(animation.easing());
    // The lambda holds this object's address, so a HoverProgress must stay where it was built.
    QObject::connect(animation_, &QVariantAnimation::valueChanged, owner, [this](const QVariant& v) {
        value_ = v.toDouble();
        owner_->update();
    });
}

void HoverProgress::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    animation_->stop();
    const double target = hovered ? 1.0 : 0.0;
    if (animation_->duration() <= 0) {
        value_ = target;
        owner_->update();
        return;
    }
    // Starting from the current value avoids a jump on reversal: leaving at 0.4 runs from 0.4 to
    // 0.
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->start();
}

QColor mixColors(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

// Multiplies the existing alpha: 0.5 at an opacity of 0.3 becomes 0.15.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace cutova
