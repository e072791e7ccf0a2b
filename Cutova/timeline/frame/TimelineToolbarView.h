// The timeline's one-row toolbar: zoom slider, "Fit", the high-performance trim switch, the
// select and razor tools, "Split", the main-track magnet, snapping with its snap-mode menu, and
// the project's duration. Every control writes one AppState field or calls one engine operation;
// the toolbar keeps no state but what the container hands it (split availability, and the
// pinch base the slider also writes). Owned by the timeline container; main thread only.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace cutova {

class AppState;
class PlainButton;
class TimelineViewModel;

class TimelineToolbarView : public QWidget {
    Q_OBJECT
  public:
    static constexpr double sliderMin = 0.1;
    static constexpr double sliderMax = 5.0;
    static constexpr int sliderSteps = 490; // 0.01 zoom per step

    // `setBaseZoom` is the container's pinch base, written with every slider change.
    TimelineToolbarView(AppState& appState, TimelineViewModel& viewModel, std::function<void(double)> setBaseZoom,
                        QWidget* parent = nullptr);

    void setCanSplit(bool canSplit);
    bool canSplit() const { return canSplit_; }

    QSlider* zoomSlider() const { return slider_; }
    PlainButton* fitButton() const { return fit_; }
    QCheckBox* highPerformanceTrimSwitch() const { return trimSwitch_; }
    PlainButton* selectToolButton() const { return selectTool_; }
    PlainButton* razorToolButton() const { return razorTool_; }
    PlainButton* splitButton() const { return split_; }
    PlainButton* magnetButton() const { return magnet_; }
    PlainButton* snappingButton() const { return snapping_; }
    QComboBox* snapModeMenu() const { return snapMode_; }
    QLabel* durationLabel() const { return duration_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refreshTools();
    void refreshToggles();
    void refreshZoom();
    void refreshDuration();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    std::function<void(double)> setBaseZoom_;
    bool canSplit_ = false;
    bool settingSlider_ = false;
    QSlider* slider_ = nullptr;
    PlainButton* fit_ = nullptr;
    QCheckBox* trimSwitch_ = nullptr;
    QWidget* toolGroup_ = nullptr;
    PlainButton* selectTool_ = nullptr;
    PlainButton* razorTool_ = nullptr;
    PlainButton* split_ = nullptr;
    PlainButton* magnet_ = nullptr;
    PlainButton* snapping_ = nullptr;
    QComboBox* snapMode_ = nullptr;
    QLabel* duration_ = nullptr;
};

} // namespace cutova
