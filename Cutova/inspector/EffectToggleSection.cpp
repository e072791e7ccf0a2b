/*
 * Makes one button an add-or-remove switch for a single effect type; the id found by the last
 * refresh decides which of the two a click does.
 */
#include "inspector/EffectToggleSection.h"

#include "inspector/ClipInspectorControls.h"
#include "timeline/EffectOperations.h"
#include "timeline/TimelineViewModel.h"

#include <QVBoxLayout>

namespace cutova {

EffectToggleSection::EffectToggleSection(InspectorContext& context, EffectType type, const QString& symbol,
                                         const QString& title, QWidget* parent)
    : InspectorSection(context, parent), type_(type) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    button_ = new InspectorActionButton(symbol, title, this);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (effectID_)
            ctx_.timelineVM.removeEffect(*effectID_, ctx_.clipID);
        else
            ctx_.timelineVM.addEffect(type_, ctx_.clipID);
    });
    column->addWidget(button_);
}

void EffectToggleSection::refresh(const Clip& clip) {
    // Has to run after each change of the clip, because the click handler acts on this stored id
    // and does not look at the clip again.
    effectID_ = firstEffectOfType(clip, type_);
    button_->setOn(effectID_.has_value());
}

} // namespace cutova
