// The audio tab's sections: speed (slider, preset chips and the ramp switch), audio separation,
// noise reduction, the voice-effect tiles and automatic ducking. Each redraws from the clip the
// inspector hands it and changes the project only through the engine, one undo step per control
// interaction. Main thread only.
#pragma once

#include "inspector/ClipInspectorView.h"
#include "inspector/EffectToggleSection.h"

#include <vector>

class QLabel;

namespace cutova {

class EffectParameterSlider;
class InspectorActionButton;
class InspectorSwitch;
class OptionChip;
class PlainButton;

class SpeedSection : public InspectorSection {
    Q_OBJECT
  public:
    static constexpr double presets[] = {0.5, 1, 2, 4};
    SpeedSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;

    EffectParameterSlider* slider() const { return slider_; }
    const std::vector<OptionChip*>& chips() const { return chips_; }
    InspectorSwitch* rampSwitch() const { return ramp_; }
    QLabel* rampHint() const { return hint_; }

  private:
    EffectParameterSlider* slider_ = nullptr;
    QWidget* chipRow_ = nullptr;
    std::vector<OptionChip*> chips_;
    InspectorSwitch* ramp_ = nullptr;
    QLabel* hint_ = nullptr;
    Clip shown_;
};

class AudioSeparationSection : public InspectorSection {
    Q_OBJECT
  public:
    AudioSeparationSection(InspectorContext& context, QWidget* parent);
    bool isShown(const Clip& clip) const override { return clip.mediaReference.mediaType == MediaType::video; }
    void refresh(const Clip& clip) override;
    PlainButton* button() const { return button_; }

  private:
    PlainButton* button_ = nullptr;
    bool detached_ = false;
};

class NoiseReductionSection : public EffectToggleSection {
    Q_OBJECT
  public:
    NoiseReductionSection(InspectorContext& context, QWidget* parent);
};

// Whether the clip holds an enabled effect of the preset's kind with the preset's values (within
// 0.01; a missing key counts as -999).
bool isVoicePresetOn(const Clip& clip, const VoicePreset& preset);

class VoiceTile : public QAbstractButton {
    Q_OBJECT
  public:
    VoiceTile(const VoicePreset& preset, QWidget* parent);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString symbol_;
    bool on_ = false;
};

class VoiceEffectsSection : public InspectorSection {
    Q_OBJECT
  public:
    VoiceEffectsSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;
    const std::vector<VoiceTile*>& tiles() const { return tiles_; }

  private:
    std::vector<VoiceTile*> tiles_;
};

class AutoDuckSection : public InspectorSection {
    Q_OBJECT
  public:
    AutoDuckSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;

    InspectorActionButton* duckButton() const { return duck_; }
    PlainButton* cancelButton() const { return cancel_; }
    EffectParameterSlider* levelSlider() const { return level_; }
    EffectParameterSlider* sensitivitySlider() const { return sensitivity_; }
    PlainButton* clearButton() const { return clear_; }

  private:
    InspectorActionButton* duck_ = nullptr;
    PlainButton* cancel_ = nullptr;
    EffectParameterSlider* level_ = nullptr;
    EffectParameterSlider* sensitivity_ = nullptr;
    PlainButton* clear_ = nullptr;
};

} // namespace cutova
