// The video tab's sections: transform (five rows with typed values, the transform keyframe
// diamond, reset and automatic reframing), shape masks, background removal, stabilisation and
// the clip's in-transition. Each redraws from the clip the inspector hands it and changes the
// project only through the engine: a slider drag or a typed value is one undo step. Main thread only.
#pragma once

#include "inspector/ClipInspectorView.h"
#include "inspector/EffectToggleSection.h"
#include "model/EffectType.h"
#include "model/Project.h"

#include <map>
#include <vector>

class QLabel;

namespace cutova {

class EffectParameterSlider;
class InspectorActionButton;
class InspectorSwitch;
class KeyframeDiamond;
class PlainButton;

// One transform parameter: a slider showing the value at the playhead in the row's unit, and a
// typed value in the same unit (150 in the Scale row is 1.5).
struct TransformRowPlan {
    QString label;
    EffectType type;
    QString key;
    QString linkedKey; // written with the same value; empty for none
    ParameterRange range;
    double defaultValue;
    std::function<QString(double)> format;
    double typedScale;
};
const std::vector<TransformRowPlan>& transformRowPlans();

class TransformParameterRow : public QWidget {
    Q_OBJECT
  public:
    TransformParameterRow(InspectorContext& context, TransformRowPlan plan, QWidget* parent);
    void refresh(const Clip& clip);
    EffectParameterSlider* slider() const { return slider_; }
    const TransformRowPlan& plan() const { return plan_; }

  private:
    void write(double value);
    InspectorContext& ctx_;
    TransformRowPlan plan_;
    EffectParameterSlider* slider_ = nullptr;
};

class TransformSection : public InspectorSection {
    Q_OBJECT
  public:
    TransformSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;

    KeyframeDiamond* diamond() const { return diamond_; }
    PlainButton* resetButton() const { return reset_; }
    PlainButton* reframeButton() const { return reframe_; }
    // Shown while the clip's reframe runs.
    PlainButton* reframeCancelButton() const { return reframeCancel_; }
    TransformParameterRow* row(const QString& label) const;

  private:
    KeyframeDiamond* diamond_ = nullptr;
    PlainButton* reset_ = nullptr;
    PlainButton* reframe_ = nullptr;
    PlainButton* reframeCancel_ = nullptr;
    std::vector<TransformParameterRow*> rows_;
    Clip shown_;
};

// Whether the clip's media already has the canvas's shape (the reframe button is dimmed then).
bool clipFitsCanvas(const Clip& clip, const Project* project);

class MaskCard : public QWidget {
    Q_OBJECT
  public:
    MaskCard(InspectorContext& context, const Effect& mask, QWidget* parent);
    void setMask(const Effect& mask);

    KeyframeDiamond* diamond() const { return diamond_; }
    PlainButton* enableButton() const { return enable_; }
    PlainButton* removeButton() const { return remove_; }
    PlainButton* rectangleButton() const { return rectangle_; }
    PlainButton* ellipseButton() const { return ellipse_; }
    EffectParameterSlider* featherSlider() const { return feather_; }
    EffectParameterSlider* expansionSlider() const { return expansion_; }
    InspectorSwitch* invertSwitch() const { return invert_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void setShape(double shape);
    void toggleGeometryKeyframe();
    InspectorContext& ctx_;
    Effect mask_;
    KeyframeDiamond* diamond_ = nullptr;
    PlainButton* enable_ = nullptr;
    PlainButton* remove_ = nullptr;
    PlainButton* rectangle_ = nullptr;
    PlainButton* ellipse_ = nullptr;
    EffectParameterSlider* feather_ = nullptr;
    EffectParameterSlider* expansion_ = nullptr;
    InspectorSwitch* invert_ = nullptr;
};

class ShapeMaskSection : public InspectorSection {
    Q_OBJECT
  public:
    ShapeMaskSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;
    std::vector<MaskCard*> cards() const;
    PlainButton* addButton() const { return add_; }

  private:
    QVBoxLayout* cardsLayout_ = nullptr;
    std::map<Uuid, MaskCard*> cardsByID_;
    PlainButton* add_ = nullptr;
};

class BackgroundRemovalSection : public EffectToggleSection {
    Q_OBJECT
  public:
    BackgroundRemovalSection(InspectorContext& context, QWidget* parent);
};

class StabilizationSection : public InspectorSection {
    Q_OBJECT
  public:
    StabilizationSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;

    InspectorActionButton* button() const { return button_; }
    PlainButton* cancelButton() const { return cancel_; }
    QWidget* modeRow() const { return modeRow_; }
    PlainButton* translationButton() const { return translation_; }
    PlainButton* fullButton() const { return full_; }

  private:
    void tapped();
    void chooseMode(int mode);
    InspectorActionButton* button_ = nullptr;
    PlainButton* cancel_ = nullptr;
    QWidget* modeRow_ = nullptr;
    PlainButton* translation_ = nullptr;
    PlainButton* full_ = nullptr;
    Clip shown_;
};

class TransitionSection : public InspectorSection {
    Q_OBJECT
  public:
    TransitionSection(InspectorContext& context, QWidget* parent);
    bool isShown(const Clip& clip) const override;
    void refresh(const Clip& clip) override;

    PlainButton* removeButton() const { return remove_; }
    PlainButton* addButton() const { return add_; }
    PlainButton* changeButton() const { return change_; }
    QLabel* kindName() const { return kindName_; }
    EffectParameterSlider* durationSlider() const { return duration_; }

  private:
    void showTransitions();
    PlainButton* remove_ = nullptr;
    PlainButton* add_ = nullptr;
    QWidget* kindRow_ = nullptr;
    QLabel* kindIcon_ = nullptr;
    QLabel* kindName_ = nullptr;
    PlainButton* change_ = nullptr;
    EffectParameterSlider* duration_ = nullptr;
};

} // namespace cutova
