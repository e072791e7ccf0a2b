/*
 * Routes pointer input to the tools in a list sorted by priority. A press picks the first tool
 * that claims it, and the moves, release or cancel that follow go to that owner alone. Cursor,
 * double click and context menu requests stop at the first tool that answers, while hover and
 * leave reach each tool.
 */
#include "timeline/lanes/LaneGesture.h"

#include <algorithm>
#include <cmath>

namespace cutova {

void LaneGestureRule::addTool(std::unique_ptr<LaneTool> tool, int priority) {
    // Inserting before the first lower priority keeps the list sorted from high to low: 20 added
    // to 40, 1, -100 lands between 40 and 1.
    auto at = std::find_if(tools_.begin(), tools_.end(), [&](const Entry& e) { return e.priority < priority; });
    tools_.insert(at, Entry{std::move(tool), priority});
}

bool LaneGestureRule::press(const LaneHit& hit) {
    // A press during a running gesture cancels it, so its owner can reset before another takes
    // over.
    cancel();
    for (Entry& entry : tools_)
        if (const auto threshold = entry.tool->claim(hit)) {
            owner_ = entry.tool.get();
            pressHit_ = hit;
            threshold_ = *threshold;
            dragging_ = false;
            if (threshold_ <= 0) {
                dragging_ = true;
                owner_->dragStarted(pressHit_, hit);
            }
            return true;
        }
    return false;
}

void LaneGestureRule::move(const LaneHit& hit) {
    if (!owner_) return;
    if (!dragging_) {
        const QPointF d = hit.viewPos - pressHit_.viewPos;
        // A travel of (3, 4) measures 5 px and starts the drag for a threshold of 5.
        if (std::hypot(d.x(), d.y()) < threshold_) return;
        dragging_ = true;
        owner_->dragStarted(pressHit_, hit);
    }
    owner_->dragMoved(pressHit_, hit);
}

void LaneGestureRule::release(const LaneHit& hit) {
    LaneTool* owner = owner_;
    if (!owner) return;
    const bool wasDragging = dragging_;
    // The owner is cleared before the callback, so a cancel() triggered by the tool's commit finds
    // no gesture to cancel.
    owner_ = nullptr;
    dragging_ = false;
    if (wasDragging)
        owner->dragEnded(pressHit_, hit);
    else
        owner->clickReleased(pressHit_, hit);
}

void LaneGestureRule::cancel() {
    LaneTool* owner = owner_;
    owner_ = nullptr;
    dragging_ = false;
    if (owner) owner->cancelled();
}

std::optional<QCursor> LaneGestureRule::hoverCursor(const LaneHit& hit) const {
    for (const Entry& entry : tools_)
        if (auto cursor = entry.tool->hoverCursor(hit)) return cursor;
    return std::nullopt;
}

void LaneGestureRule::hover(const LaneHit& hit) {
    for (Entry& entry : tools_)
        entry.tool->hovered(hit);
}

void LaneGestureRule::leave() {
    for (Entry& entry : tools_)
        entry.tool->left();
}

bool LaneGestureRule::doubleClick(const LaneHit& hit) {
    if (owner_) return false;
    for (Entry& entry : tools_)
        if (entry.tool->doubleClicked(hit)) return true;
    return false;
}

bool LaneGestureRule::contextMenu(const LaneHit& hit, const QPoint& globalPos) {
    if (owner_) return false;
    for (Entry& entry : tools_)
        if (entry.tool->contextMenuRequested(hit, globalPos)) return true;
    return false;
}

} // namespace cutova
