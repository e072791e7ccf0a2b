// The one gesture rule of the lane area: press, threshold, owner. On a press the lane view asks
// its tools, highest priority first, whether they claim the point; the first that does owns the
// gesture and names its threshold. Until the pointer travels that far the gesture is a click
// (released: `clicked`); past it, the owner's drag runs (`dragStarted`, `dragMoved`,
// `dragEnded`). A cancelled gesture (focus loss, Escape, grab lost) calls `cancelled`, where a
// tool resets every drag field it wrote. Clip clicks, trims, keyframe drags, clip drags,
// transition and resize handles and the marquee each plug in as a LaneTool with a priority.
// Owned by the lane view; main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "timeline/frame/LaneLayout.h"

#include <QCursor>
#include <QPointF>

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// What lies under a point of the lane area.
struct LaneHit {
    QPointF viewPos;            // in the lane view's viewport
    QPointF lanePos;            // "trackLanes": content x (time 0 at 0), y from the stack's top
    double time = 0;            // the timeline time at that x (negative left of 0)
    std::optional<LaneRow> row; // the row under the point, none below the stack
    std::optional<Uuid> clipID; // the topmost clip drawn there, on a video or audio lane
    Qt::KeyboardModifiers modifiers;
};

class LaneTool {
  public:
    virtual ~LaneTool() = default;
    // Whether this tool takes a press at the point: the distance in px the pointer must travel
    // before its drag begins (0: at once), or none to leave the press to the next tool.
    virtual std::optional<double> claim(const LaneHit& press) = 0;
    virtual void clicked(const LaneHit& press) { (void)press; }
    // A click with where it was released (within the threshold of the press); by default the
    // press alone matters.
    virtual void clickReleased(const LaneHit& press, const LaneHit& release) {
        (void)release;
        clicked(press);
    }
    virtual void dragStarted(const LaneHit& press, const LaneHit& now) { (void)press, (void)now; }
    virtual void dragMoved(const LaneHit& press, const LaneHit& now) { (void)press, (void)now; }
    virtual void dragEnded(const LaneHit& press, const LaneHit& now) { (void)press, (void)now; }
    virtual void cancelled() {}
    // The cursor over a point while no gesture runs; none leaves it to the next tool.
    virtual std::optional<QCursor> hoverCursor(const LaneHit& hover) const {
        (void)hover;
        return std::nullopt;
    }
    // The pointer moved over the lanes while no gesture runs (every tool hears it), or left them.
    virtual void hovered(const LaneHit& hover) { (void)hover; }
    virtual void left() {}
    // A double click or a secondary click: true when the tool took it (the first that does, in
    // priority order, ends the search).
    virtual bool doubleClicked(const LaneHit& hit) {
        (void)hit;
        return false;
    }
    virtual bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) {
        (void)hit, (void)globalPos;
        return false;
    }
};

class LaneGestureRule {
  public:
    // Tools of equal priority are asked in the order they were added.
    void addTool(std::unique_ptr<LaneTool> tool, int priority);

    // True when a tool took the press.
    bool press(const LaneHit& hit);
    void move(const LaneHit& hit);
    void release(const LaneHit& hit);
    void cancel();

    LaneTool* owner() const { return owner_; }
    bool isDragging() const { return dragging_; }
    std::optional<QCursor> hoverCursor(const LaneHit& hit) const;
    void hover(const LaneHit& hit);
    void leave();
    bool doubleClick(const LaneHit& hit);
    bool contextMenu(const LaneHit& hit, const QPoint& globalPos);

  private:
    struct Entry {
        std::unique_ptr<LaneTool> tool;
        int priority = 0;
    };
    std::vector<Entry> tools_;
    LaneTool* owner_ = nullptr;
    LaneHit pressHit_;
    double threshold_ = 0;
    bool dragging_ = false;
};

} // namespace cutova
