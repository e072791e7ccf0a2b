/*
 * Draws the other editors' playheads, names and selected clips on top of the timeline lanes. The
 * constructor lays a child widget over the lanes' viewport and repaints it when the collaborator
 * list or the current project changes. Its paint event calls back into paint(), which has marks()
 * work out positions afresh from the current scale, lane layout and scroll offset, so no position
 * is cached. An event filter on the viewport keeps the layer at full size and above its siblings.
 */
#include "timeline/frame/CollaboratorPlayheads.h"

#include "design/CollaboratorColors.h"
#include "design/DesignSystem.h"
#include "state/AppState.h"
#include "timeline/frame/LaneLayout.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace cutova {

namespace {

constexpr double kCollaboratorTagHeight = 14;
// Applied on both sides of the name: a name 40 px wide gives a tag of 48 px.
constexpr double kCollaboratorTagPadding = 4;

// Holds no data of its own. It paints through the owner reference, so the owner has to be alive
// whenever this widget paints.
class CollaboratorPlayheadsLayer : public QWidget {
  public:
    CollaboratorPlayheadsLayer(const CollaboratorPlayheads& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setObjectName(QStringLiteral("collaboratorPlayheads"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps Qt from filling the background first, which would cover the lanes below.
        setAttribute(Qt::WA_NoSystemBackground);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        owner_.paint(painter, event->rect());
    }

  private:
    const CollaboratorPlayheads& owner_;
};

} // namespace

CollaboratorPlayheads::CollaboratorPlayheads(CollaboratorPresence& presence, AppState& appState, TimelineView& timeline)
    : QObject(&timeline), appState_(appState), timeline_(timeline) {
    setObjectName(QStringLiteral("collaboratorPlayheadsOverlay"));
    QWidget* viewport = timeline_.lanes()->viewport();
    layer_ = new CollaboratorPlayheadsLayer(*this, viewport);
    layer_->setGeometry(viewport->rect());
    layer_->show();
    // Installed only after layer_ is set. Creating the layer sends the viewport a ChildAdded
    // event, and eventFilter uses layer_ without a null check.
    viewport->installEventFilter(this);
    presence.collaborators().subscribe(
        this,
        [this](const std::vector<CollaboratorInfo>& list) {
            list_ = list;
            layer_->update();
        },
        Delivery::currentThenChanges);
    // The clip outlines are read from the project, so an edit there can move them even when no
    // collaborator has changed.
    appState_.currentProject.subscribe(this, [this](const auto&) { layer_->update(); });
}

std::vector<CollaboratorPlayheads::Mark> CollaboratorPlayheads::marks() const {
    std::vector<Mark> out;
    const TimeScale& scale = timeline_.scale();
    const LaneLayout& layout = timeline_.laneLayout();
    const double yOffset = timeline_.lanes()->verticalOffset();
    const std::optional<Project>& project = appState_.currentProject.get();
    const QFontMetricsF metrics(CutovaTypography::labelSmall());
    for (const CollaboratorInfo& c : list_) {
        Mark mark;
        mark.name = c.userName;
        mark.color = collaboratorCursorColor(c.cursorColor);
        mark.x = scale.viewX(c.currentTime);
        const double width = metrics.horizontalAdvance(c.userName) + 2 * kCollaboratorTagPadding;
        // The tag starts at the playhead and extends to the right of it.
        mark.tag = QRectF(mark.x, 0, width, kCollaboratorTagHeight);
        if (project && !c.selectedClipIDs.empty()) {
            auto outline = [&](const Track& track) {
                const LaneRow* row = layout.laneOf(track.id);
                // A track without a lane row has nowhere to draw an outline, so its clips are
                // skipped.
                if (!row) return;
                for (const Clip& clip : track.clips) {
                    if (!c.selectedClipIDs.count(clip.id)) continue;
                    const double left = scale.viewX(clip.timelineStart), right = scale.viewX(clip.timelineEnd());
                    // Row positions are in lane content coordinates. A row at 100 with the view
                    // scrolled down by 30 is drawn at 70.
                    mark.selectedClips.emplace_back(left, row->y - yOffset, right - left, row->height);
                }
            };
            for (const Track& track : project->timeline.videoTracks) outline(track);
            for (const Track& track : project->timeline.audioTracks) outline(track);
        }
        out.push_back(std::move(mark));
    }
    return out;
}

void CollaboratorPlayheads::paint(QPainter& painter, const QRect& exposed) const {
    const double height = layer_->height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(CutovaTypography::labelSmall());
    for (const Mark& mark : marks()) {
        for (const QRectF& clip : mark.selectedClips) {
            // The exposed area is widened by 2 px so that clips just outside its edge are drawn
            // too.
            if (!clip.intersects(QRectF(exposed).adjusted(-2, -2, 2, 2))) continue;
            painter.setPen(QPen(mark.color, 2));
            painter.setBrush(Qt::NoBrush);
            // The 2 px pen is centred on the path, so an inset of 1 px keeps the whole outline
            // inside the clip.
            painter.drawRoundedRect(clip.adjusted(1, 1, -1, -1), 4, 4);
        }
        // Centred on the playhead: x = 100 covers 99 to 101.
        const QRectF line(mark.x - 1, 0, 2, height);
        if (line.intersects(QRectF(exposed))) painter.fillRect(line, mark.color);
        if (mark.tag.intersects(QRectF(exposed))) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark.color);
            painter.drawRoundedRect(mark.tag, 3, 3);
            painter.setPen(CutovaColors::textPrimary());
            painter.drawText(mark.tag, Qt::AlignCenter, mark.name);
        }
    }
    painter.restore();
}

bool CollaboratorPlayheads::eventFilter(QObject* watched, QEvent* event) {
    if (watched == timeline_.lanes()->viewport()) {
        if (event->type() == QEvent::Resize) layer_->setGeometry(timeline_.lanes()->viewport()->rect());
        // A newly added child is stacked on top of the layer, so the layer is raised again.
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Resize) layer_->raise();
    }
    // The event is only observed; returning false lets the viewport handle it as usual.
    return false;
}

} // namespace cutova
