// The column of track headers left of the lanes, 120 px wide: a 28-px band level with the ruler,
// then one header per row of the container's LaneLayout, moved up by the lanes' vertical scroll
// offset so every header stays level with its lane. Until the full headers (buttons, rename,
// menus, reordering) join, each header shows its track's kind symbol and name on the track's
// colour. Paints only; owned by the timeline container; main thread only.
#pragma once

#include "timeline/frame/LaneLayout.h"

#include <QWidget>

namespace cutova {

class AppState;

class TrackHeaderColumn : public QWidget {
    Q_OBJECT
  public:
    explicit TrackHeaderColumn(AppState& appState, QWidget* parent = nullptr);

    void setLaneLayout(const LaneLayout* layout);
    void setVerticalOffset(double offset);
    double verticalOffset() const { return offset_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppState& appState_;
    const LaneLayout* layout_ = nullptr;
    double offset_ = 0;
};

} // namespace cutova
