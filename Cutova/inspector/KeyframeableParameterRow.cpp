/*
 * Ties a diamond button and a slider to one parameter, named by plan_.key, of one effect. Edits go
 * out to the timeline view model by clip id, effect id and key; they come back through setEffect()
 * with a new copy of the effect, or through refresh() when only the playhead moved. The keyframes
 * are read from the row's copy, while the playhead's place in the clip comes from the current
 * project.
 */
#include "inspector/KeyframeableParameterRow.h"

#include "design/DesignSystem.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace cutova {

KeyframeDiamond::KeyframeDiamond(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(14, 14);
    setState(false, false);
}

void KeyframeDiamond::setState(bool filled, bool keyframed) {
    // The tooltip test lets the constructor's call through: its arguments equal the field
    // defaults, and without the test the first tooltip and accessible name would never be set.
    if (filled == filled_ && keyframed == keyframed_ && !toolTip().isEmpty()) return;
    filled_ = filled;
    keyframed_ = keyframed;
    setToolTip(filled ? tr("Remove keyframe at playhead") : tr("Add keyframe at playhead"));
    setAccessibleName(toolTip());
    update();
}

void KeyframeDiamond::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = keyframed_ ? QColor(255, 149, 0) : CutovaColors::textTertiary();
    const QPointF c = QRectF(rect()).center();
    // With half of the 1.2 pen the sides reach a little over 5 px from the centre, which fits the
    // 7 px available in the fixed 14 px square.
    const double r = 4.5;
    QPainterPath diamond;
    diamond.moveTo(c.x(), c.y() - r);
    diamond.lineTo(c.x() + r, c.y());
    diamond.lineTo(c.x(), c.y() + r);
    diamond.lineTo(c.x() - r, c.y());
    diamond.closeSubpath();
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(filled_ ? QBrush(color) : QBrush(Qt::NoBrush));
    painter.drawPath(diamond);
}

KeyframeableParameterRow::KeyframeableParameterRow(AppState& appState, TimelineViewModel& timelineVM,
                                                   const Uuid& clipID, Effect effect, ParameterRowPlan plan,
                                                   QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID), effect_(std::move(effect)),
      plan_(std::move(plan)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    diamond_ = new KeyframeDiamond(this);
    connect(diamond_, &QAbstractButton::clicked, this, [this] {
        timelineVM_.togglePropertyKeyframeAtPlayhead(clipID_, effect_.id, plan_.key);
    });
    // One edit has three steps: save the undo state, write each value live, then finish the live
    // edit. Saving in the value callback instead would make an undo step of every slider movement.
    // The callbacks read effect_ when they run, so they follow setEffect().
    slider_ = new EffectParameterSlider(
        parameterLabel(plan_.key), currentValue(), plan_.range,
        [this] { timelineVM_.saveUndoState(QStringLiteral("Change Effect")); },
        [this](double value) { timelineVM_.updateEffectParameter(effect_.id, clipID_, plan_.key, value); }, this);
    slider_->setOnEditingEnd([this] { timelineVM_.finishLiveEdit(); });
    row->addWidget(diamond_, 0, Qt::AlignBottom);
    row->addWidget(slider_, 1);
    refresh();
}

void KeyframeableParameterRow::setEffect(Effect effect) {
    effect_ = std::move(effect);
    refresh();
}

void KeyframeableParameterRow::refresh() {
    const auto keys = effect_.keyframes.find(plan_.key);
    // A key whose list is empty counts as not keyframed, the same as a missing key.
    const bool keyframed = keys != effect_.keyframes.end() && !keys->second.empty();
    diamond_->setState(keyframeAtPlayhead(), keyframed);
    slider_->setValue(currentValue());
}

bool KeyframeableParameterRow::keyframeAtPlayhead() const {
    const auto project = appState_.currentProject.get();
    const Clip* clip = project ? project->timeline.findClip(clipID_) : nullptr;
    if (!clip) return false;
    const auto keys = effect_.keyframes.find(plan_.key);
    if (keys == effect_.keyframes.end()) return false;
    // Through the clip's speed curve, as the engine places keyframes.
    const auto clipTime = timelineVM_.playheadKeyframeTime(*clip);
    // Matches a keyframe near the time, not only at the exact double. No time for the playhead
    // means no keyframe, so the diamond stays hollow.
    return clipTime && hasKeyframeNear(&keys->second, *clipTime);
}

double KeyframeableParameterRow::currentValue() const {
    // The view model's value at the playhead comes first; the value stored in the effect stands in
    // when it gives none.
    if (const auto value = timelineVM_.currentParameterValue(clipID_, effect_.id, plan_.key)) return *value;
    return storedParameterValue(effect_, plan_.key);
}

} // namespace cutova
