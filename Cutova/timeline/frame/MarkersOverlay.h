// The project's markers over the timeline: a bookmark flag in the marker's colour in the ruler
// band, 20 px wide and 4 px short of the band's bottom, centred on the marker's time, and a thin
// line of the same colour below it down across the lanes. A click on a flag jumps to the marker
// and selects it; its context menu offers "Jump to Marker" and "Delete Marker"; its tooltip is the
// marker's name; hovering tints it. The selected marker has the accent's background and outline
// and a 2-px opaque line. Only the flags take the pointer: everywhere else the ruler scrubs and
// the lanes work as before. The overlay paints into the ruler (its overlay painter) and through a
// mouse-transparent layer over the lanes' viewport, both from the container's TimeScale.
// Owned by the timeline container; main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Marker.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <optional>
#include <vector>

class QMenu;
class QPainter;
class QWidget;

namespace cutova {

class AppState;
class TimeRulerView;
class TimeScale;
class TimelineViewModel;

QColor markerColor(MarkerColor color);

// One flag as drawn in the ruler, in the ruler's coordinates.
struct MarkerFlag {
    Uuid id;
    QString name;
    double x = 0;  // the marker's time on the ruler
    QRectF box;    // the flag: 20 x (ruler height - 4), its top at the ruler's top
    QColor color;
    bool isSelected = false;
    bool isHovered = false;
};

class MarkersOverlay : public QObject {
    Q_OBJECT
  public:
    MarkersOverlay(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale, TimeRulerView& ruler,
                   QWidget* lanesViewport, QObject* parent = nullptr);
    ~MarkersOverlay() override;

    // In drawing order: a later marker lies over an earlier one.
    std::vector<MarkerFlag> flags() const;
    // The topmost flag under a point of the ruler.
    std::optional<Uuid> flagAt(QPointF rulerPos) const;
    std::optional<Uuid> hoveredMarker() const { return hovered_; }
    // The flag's menu, owned by the caller: "Jump to Marker", a divider, "Delete Marker".
    QMenu* buildMenu(const Uuid& markerID, QWidget* parent = nullptr);
    QWidget* linesLayer() const { return lines_; }

    void paintFlags(QPainter& painter, const QRect& exposed) const;
    void paintLines(QPainter& painter, const QRect& exposed, double height) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setHovered(std::optional<Uuid> id);
    void repaint();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    const TimeScale& scale_;
    TimeRulerView& ruler_;
    QWidget* lanesViewport_;
    QWidget* lines_ = nullptr;
    std::optional<Uuid> hovered_;
    QPointer<QWidget> rulerAlive_;
};

} // namespace cutova
