// One named parameter of one effect of a clip: a keyframe diamond (filled while a keyframe lies at
// the playhead, orange while the parameter has any keyframe) beside a parameter slider showing the
// value at the playhead. A drag or a typed commit is one "Change Effect" step with live writes in
// between; the diamond adds or removes the keyframe at the playhead. Owned by its effect row,
// which hands it each new copy of the effect; main thread only.
#pragma once

#include "design/EffectParameterSlider.h"
#include "foundation/Uuid.h"
#include "inspector/EffectParameterLayout.h"

#include <QAbstractButton>
#include <QWidget>

namespace cutova {

class AppState;
class TimelineViewModel;

class KeyframeDiamond : public QAbstractButton {
    Q_OBJECT
  public:
    explicit KeyframeDiamond(QWidget* parent = nullptr);
    void setState(bool filled, bool keyframed);
    bool isFilled() const { return filled_; }
    bool isKeyframed() const { return keyframed_; }
    QSize sizeHint() const override { return {14, 14}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool filled_ = false;
    bool keyframed_ = false;
};

class KeyframeableParameterRow : public QWidget {
    Q_OBJECT
  public:
    KeyframeableParameterRow(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                             ParameterRowPlan plan, QWidget* parent = nullptr);

    // The effect as now listed: the diamond and the value follow it and the playhead.
    void setEffect(Effect effect);
    void refresh();

    const QString& paramName() const { return plan_.key; }
    KeyframeDiamond* diamond() const { return diamond_; }
    EffectParameterSlider* slider() const { return slider_; }

  private:
    bool keyframeAtPlayhead() const;
    double currentValue() const;

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    Effect effect_;
    ParameterRowPlan plan_;
    KeyframeDiamond* diamond_ = nullptr;
    EffectParameterSlider* slider_ = nullptr;
};

} // namespace cutova
