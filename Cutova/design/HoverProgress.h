// The animated hover state of a painted control: a value moving between 0 (pointer away) and 1
// (pointer over) along a design-system animation, repainting the owner at each step. Owned by the
// widget it repaints; main thread only.
//
//   HoverProgress hover_{this, CutovaAnimations::fast};
//   void enterEvent(QEnterEvent*) override { hover_.setHovered(true); }
//   const QColor fill = mix(CutovaColors::surface(), CutovaColors::surfaceHover(), hover_.value());
#pragma once

#include "design/DesignSystem.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace cutova {

class HoverProgress {
  public:
    // A null animation duration switches at once (no animation).
    HoverProgress(QWidget* owner, const DesignAnimation& animation);

    void setHovered(bool hovered);
    bool isHovered() const { return hovered_; }
    // 0 to 1; equals the hovered state once the animation has finished.
    double value() const { return value_; }

  private:
    QWidget* owner_;
    QVariantAnimation* animation_;
    bool hovered_ = false;
    double value_ = 0;
};

// The colour `t` of the way from `from` to `to`, components and opacity alike.
QColor mixColors(const QColor& from, const QColor& to, double t);

// The colour at an opacity multiplier (`withOpacity(accent, 0.3)`).
QColor withOpacity(QColor color, double opacity);

} // namespace cutova
