// The one mapping between timeline time and x that the ruler, the lanes, their hit tests, the
// playhead and the scrub share. It holds the effective zoom and the horizontal scroll offset of
// the lane area; nothing in the timeline panel converts time and x another way. The view is never
// scaled: zoom changes only this mapping, so text and lane heights stay put. Owned by value by
// the timeline container (TimelineView); main thread only.
//
// Three x axes meet here:
//   content x  the lane content, time 0 at x 0 (the "trackLanes" axis the engine's geometry uses)
//   view x     the visible lane area: content x minus the scroll offset
//   scroll x   how far the lane area is scrolled; a plain double, so content wider than Qt's
//              widget limit (a 3-hour timeline at zoom 10 is 10.8 M px) scrolls virtually
//
//   TimeScale s; s.setZoom(2); s.setScrollX(300);
//   s.contentX(1.5) == 300;  s.viewX(1.5) == 0;  s.timeAtViewX(100) == 2.0
#pragma once

#include "timeline/TimelineGeometry.h"

namespace cutova {

class TimeScale {
  public:
    // The effective zoom (the committed zoom times the live pinch factor, already clamped).
    double zoom() const { return zoom_; }
    void setZoom(double zoom) { zoom_ = zoom; }
    double scrollX() const { return scrollX_; }
    void setScrollX(double x) { scrollX_ = x; }

    double pixelsPerSecond() const { return geometry::pixelsPerSecond(zoom_); }
    double contentX(double time) const { return geometry::xPosition(time, zoom_); }
    double viewX(double time) const { return contentX(time) - scrollX_; }
    // Not clamped: a point left of time 0 gives a negative time.
    double timeAtContentX(double x) const { return geometry::time(x, zoom_); }
    double timeAtViewX(double x) const { return geometry::time(x + scrollX_, zoom_); }
    double contentXAtViewX(double x) const { return x + scrollX_; }

  private:
    double zoom_ = 1.0;
    double scrollX_ = 0.0;
};

} // namespace cutova
