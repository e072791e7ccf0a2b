// A section of one action button that adds an effect of its kind to the clip, or removes the one
// the clip has; the button is lit while the clip has one. Noise reduction and background removal
// are such sections. Main thread only.
#pragma once

#include "inspector/ClipInspectorView.h"
#include "model/EffectType.h"

namespace cutova {

class InspectorActionButton;

class EffectToggleSection : public InspectorSection {
    Q_OBJECT
  public:
    EffectToggleSection(InspectorContext& context, EffectType type, const QString& symbol, const QString& title,
                        QWidget* parent);
    void refresh(const Clip& clip) override;
    InspectorActionButton* button() const { return button_; }

  private:
    EffectType type_;
    InspectorActionButton* button_ = nullptr;
    std::optional<Uuid> effectID_;
};

} // namespace cutova
