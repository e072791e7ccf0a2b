// The other people editing the project, on the timeline: each collaborator's playhead as a line
// in their cursor colour down across the lanes, with their name on a tag at its top, and the
// clips they have selected outlined in the same colour. Drawn through a mouse-transparent layer
// over the lanes' viewport from the container's TimeScale and lane layout, so the lanes work as
// before underneath. Owned by the timeline container; main thread only.
#pragma once

#include "sync/CollaboratorPresence.h"

#include <QColor>
#include <QObject>
#include <QRectF>

#include <vector>

class QPainter;
class QWidget;

namespace cutova {

class AppState;
class TimelineView;

class CollaboratorPlayheads : public QObject {
  public:
    CollaboratorPlayheads(CollaboratorPresence& presence, AppState& appState, TimelineView& timeline);

    struct Mark {
        QString name;
        QColor color;
        double x = 0;                      // the playhead in the lanes' viewport
        QRectF tag;                        // the name tag at the top of the line
        std::vector<QRectF> selectedClips; // outlines, in the viewport
    };
    std::vector<Mark> marks() const;
    QWidget* layer() const { return layer_; }

    void paint(QPainter& painter, const QRect& exposed) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    AppState& appState_;
    TimelineView& timeline_;
    std::vector<CollaboratorInfo> list_;
    QWidget* layer_ = nullptr;
};

} // namespace cutova
