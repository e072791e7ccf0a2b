// The blocks of an adjustment lane: one per layer of the track at its place in time (drawn in the
// track's order, later layers on top), with the layer's symbol, label, effect count, enabled state
// and selection; and the lane tool that selects, moves and trims them and offers their menu
// ("Select", "Enabled", "Delete"). A move or trim writes the layer live and is one undo step
// ("Move Adjustment Layer", "Resize Adjustment Layer") with one rebuild at its end; a locked track's
// layers select and offer their menu but do not move. Main thread.
#pragma once

#include "model/AdjustmentTrack.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/lanes/LaneGesture.h"

#include <QRectF>

#include <memory>
#include <optional>

class QMenu;
class QPainter;
class QWidget;

namespace cutova {

class AppState;
class TimelineViewModel;
class TrackLanesView;

inline constexpr double kAdjustmentHandleWidth = 6;

// A layer's block in view coordinates: max(duration x pps, 4) wide, the lane's height less 8,
// 4 px below the lane's top.
QRectF adjustmentBlockRect(const AdjustmentLayer& layer, const QRectF& laneRect, const TimeScale& scale);

void paintAdjustmentLayers(QPainter& painter, const AdjustmentTrack& track, const QRectF& laneRect,
                           const QRect& exposed, const TimeScale& scale, const std::optional<Uuid>& selectedLayerID);

// Layer moves and trims: where a press on the lane finds a block, the tool takes it.
std::unique_ptr<LaneTool> makeAdjustmentLayerTool(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                                                  TimelineViewModel& viewModel);

// The block's context menu, built from the layer as it is now (not shown).
QMenu* adjustmentLayerMenu(const AdjustmentLayer& layer, const Uuid& trackID, AppState& appState,
                           TimelineViewModel& viewModel, QWidget* parent);

} // namespace cutova
