/*
 * Paints adjustment layers as blocks in their lane and turns presses on them into selection,
 * moves, resizes and a context menu. Painting and hit testing share one rectangle function, so the
 * block that is seen is the block that is grabbed. A press is claimed first, which copies the
 * layer's ids, times, lock and grabbed part into the tool; a click then selects from that copy,
 * while a drag opens a live edit on the view model at its first accepted move and closes it when
 * it ends or is cancelled.
 */
#include "timeline/lanes/AdjustmentLayerBlocks.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/frame/LaneColors.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace cutova {

namespace {

QColor purpleAt(double opacity) {
    return systemPurple(opacity);
}

QFont adjustmentFont(int pixelSize, QFont::Weight weight) {
    QFont font = CutovaTypography::labelSmall();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Points into the current project's timeline, so a hit serves only the call that made it; claim
// copies out what the rest of the gesture needs.
struct LayerHit {
    const AdjustmentTrack* track = nullptr;
    const AdjustmentLayer* layer = nullptr;
    QRectF block;
    enum Part { body, leading, trailing } part = body;
};

class AdjustmentLayerTool : public LaneTool {
  public:
    AdjustmentLayerTool(TrackLanesView& lanes, const TimeScale& scale, AppState& appState, TimelineViewModel& viewModel)
        : lanes_(lanes), scale_(scale), appState_(appState), viewModel_(viewModel) {}

    std::optional<LayerHit> layerAt(const LaneHit& hit) const {
        const auto& project = appState_.currentProject.get();
        if (!project || !hit.row || hit.row->kind != LaneRowKind::adjustment) return std::nullopt;
        if (hit.row->index < 0 || hit.row->index >= int(project->timeline.adjustmentTracks.size())) return std::nullopt;
        const AdjustmentTrack& track = project->timeline.adjustmentTracks[std::size_t(hit.row->index)];
        // The lane in view coordinates, the row's y less the vertical scroll, because the blocks
        // are tested against viewPos.
        const QRectF lane(0, hit.row->y - lanes_.verticalOffset(), lanes_.viewport()->width(), hit.row->height);
        // The later layer lies on top.
        for (auto it = track.layers.rbegin(); it != track.layers.rend(); ++it) {
            const QRectF block = adjustmentBlockRect(*it, lane, scale_);
            if (!block.contains(hit.viewPos)) continue;
            LayerHit found{&track, &*it, block, LayerHit::body};
            // The leading handle is tested first and wins where the two overlap. Only a block
            // wider than two handles has a body to grab; one no wider than a single handle is all
            // leading.
            if (hit.viewPos.x() < block.left() + kAdjustmentHandleWidth)
                found.part = LayerHit::leading;
            else if (hit.viewPos.x() >= block.right() - kAdjustmentHandleWidth)
                found.part = LayerHit::trailing;
            return found;
        }
        return std::nullopt;
    }

    // Takes the layer's state at the press, from which all later moves are computed. A layer on a
    // locked track is claimed too, so a click can still select it; dragMoved is what turns the
    // edit down.
    std::optional<double> claim(const LaneHit& press) override {
        const auto hit = layerAt(press);
        if (!hit) return std::nullopt;
        layerID_ = hit->layer->id;
        trackID_ = hit->track->id;
        locked_ = hit->track->isLocked;
        part_ = hit->part;
        originalStart_ = hit->layer->timelineStart;
        originalDuration_ = hit->layer->duration;
        began_ = false;
        return part_ == LayerHit::body ? 2.0 : 1.0;
    }
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        const auto hit = layerAt(hover);
        if (hit && hit->part != LayerHit::body && !hit->track->isLocked) return QCursor(Qt::SizeHorCursor);
        return std::nullopt;
    }

    // Works from the id stored by claim. Clearing the clip and text overlay selections leaves the
    // layer as the only one selected among the three kinds.
    void clicked(const LaneHit&) override {
        appState_.selectedAdjustmentLayerID = layerID_;
        appState_.selectedClipIDs = UuidSet{};
        appState_.selectedTextOverlayIDs = UuidSet{};
    }
    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (locked_) return;
        if (!began_) {
            // One undo step for the whole gesture, taken as it first changes the layer.
            began_ = part_ == LayerHit::body ? viewModel_.beginAdjustmentLayerMove(layerID_, trackID_)
                                             : viewModel_.beginAdjustmentLayerResize(layerID_, trackID_);
            // When the view model declines, nothing has changed, and the next move asks again
            // because began_ is still false.
            if (!began_) return;
        }
        // Seconds travelled since the press, not since the last move, so repeated moves replace
        // each other and do not add up: 100 px to the right at 50 px a second is 2 s.
        const double delta = (now.lanePos.x() - press.lanePos.x()) / scale_.pixelsPerSecond();
        switch (part_) {
        case LayerHit::body:
            viewModel_.moveAdjustmentLayer(layerID_, trackID_, std::max(0.0, originalStart_ + delta));
            break;
        case LayerHit::trailing:
            viewModel_.resizeAdjustmentLayer(layerID_, trackID_, originalStart_,
                                             std::max(0.1, originalDuration_ + delta));
            break;
        case LayerHit::leading: {
            // The duration follows the clamped start, not the raw travel. A layer at 1 s lasting 4
            // s, dragged 2 s to the left, starts at 0 and lasts 4 - (0 - 1) = 5 s, so its end
            // stays at 5 s.
            const double start = std::max(0.0, originalStart_ + delta);
            viewModel_.resizeAdjustmentLayer(layerID_, trackID_, start,
                                             std::max(0.1, originalDuration_ - (start - originalStart_)));
            break;
        }
        }
        lanes_.viewport()->update();
    }
    void dragEnded(const LaneHit&, const LaneHit&) override { finish(); }
    void cancelled() override {
        if (began_) viewModel_.cancelLiveDrag(); // back where the drag found the layer, no step
        began_ = false;
    }

    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        const auto found = layerAt(hit);
        if (!found) return false;
        QMenu* menu = adjustmentLayerMenu(*found->layer, found->track->id, appState_, viewModel_, &lanes_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    // A gesture that never opened a live drag, such as a click or a drag on a locked track, leaves
    // the view model alone.
    void finish() {
        if (began_) viewModel_.endLiveDrag(); // marks the project changed and rebuilds once
        began_ = false;
    }

    TrackLanesView& lanes_;
    const TimeScale& scale_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
    Uuid layerID_, trackID_;
    bool locked_ = false;
    LayerHit::Part part_ = LayerHit::body;
    double originalStart_ = 0, originalDuration_ = 0;
    // True from the first accepted move until the drag ends or is cancelled; it pairs each opened
    // live drag with one close.
    bool began_ = false;
};

} // namespace

// At least 4 px wide, so a very short layer can still be seen and hit: 0.1 s at 20 px a second
// would be 2 px and becomes 4. The x comes from the scale in view coordinates; only top and height
// come from the lane.
QRectF adjustmentBlockRect(const AdjustmentLayer& layer, const QRectF& laneRect, const TimeScale& scale) {
    const double width = std::max(layer.duration * scale.pixelsPerSecond(), 4.0);
    return QRectF(scale.viewX(layer.timelineStart), laneRect.top() + 4, width, laneRect.height() - 8);
}

void paintAdjustmentLayers(QPainter& painter, const AdjustmentTrack& track, const QRectF& laneRect,
                           const QRect& exposed, const TimeScale& scale, const std::optional<Uuid>& selectedLayerID) {
    painter.save();
    painter.setClipRect(laneRect.intersected(QRectF(exposed)), Qt::IntersectClip);
    painter.fillRect(laneRect, CutovaColors::timelineBackground());
    painter.fillRect(laneRect, purpleAt(0.03));
    const QFont labelFont = adjustmentFont(9, QFont::Medium);
    const QFont badgeFont = adjustmentFont(8, QFont::Bold);
    for (const AdjustmentLayer& layer : track.layers) {
        const QRectF block = adjustmentBlockRect(layer, laneRect, scale);
        // The spare pixel matters on the right, where QRect::right() is one less than the true
        // edge.
        if (block.right() < exposed.left() - 1 || block.left() > exposed.right() + 1) continue;
        painter.save();
        // A disabled layer fades twice, as the painter's opacity multiplies the fill's own: 0.5 x
        // 0.1 = 0.05 against 0.25 when enabled. Border, symbol, label and badge are halved.
        painter.setOpacity(layer.isEnabled ? 1.0 : 0.5);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(purpleAt(layer.isEnabled ? 0.25 : 0.1));
        const bool selected = selectedLayerID == layer.id;
        painter.setPen(selected ? QPen(CutovaColors::accent(), 2) : QPen(purpleAt(0.4), 1));
        // A pen is centred on its outline, so insetting by half its width (1 for 2 px, 0.5 for 1
        // px) keeps the border inside the block.
        painter.drawRoundedRect(selected ? block.adjusted(1, 1, -1, -1) : block.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // The content row: symbol, label, a space, the effect count; not clipped to the block.
        double x = block.left() + 6;
        const double right = block.right() - 6;
        const QRectF symbol(x, block.center().y() - 6, 12, 12);
        IconRegistry::paint(painter, symbol, u"slider.horizontal.below.square.and.square.filled", purpleAt(0.8), 9);
        x += 12 + 3;
        QRectF badge;
        if (!layer.effects.empty()) {
            const QString count = QString::number(layer.effects.size());
            const QFontMetricsF metrics(badgeFont);
            const QSizeF size(metrics.horizontalAdvance(count) + 8, metrics.height() + 2);
            // Held to the right edge but never over the symbol. In a block from 0 to 20, right is
            // 14 and x is 21, so the badge starts at 21, past the block.
            badge = QRectF(std::max(right - size.width(), x), block.center().y() - size.height() / 2, size.width(),
                           size.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(purpleAt(0.6));
            painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
            painter.setFont(badgeFont);
            painter.setPen(Qt::white);
            painter.drawText(badge, Qt::AlignCenter, count);
        }
        if (layer.label) {
            // The label gets what is left before the badge, less a 3 px gap. In a block from 0 to
            // 100 with a 13 px badge that is 81 - 3 - 21 = 57 px; with none left it is dropped.
            const double room = (badge.isNull() ? right : badge.left() - 3) - x;
            if (room > 0) {
                painter.setFont(labelFont);
                painter.setPen(CutovaColors::textSecondary());
                painter.drawText(QRectF(x, block.top(), room, block.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetricsF(labelFont).elidedText(*layer.label, Qt::ElideRight, room));
            }
        }
        painter.restore();
    }
    painter.fillRect(QRectF(laneRect.left(), laneRect.bottom() - 1, laneRect.width(), 1), CutovaColors::divider());
    painter.restore();
}

std::unique_ptr<LaneTool> makeAdjustmentLayerTool(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                                                  TimelineViewModel& viewModel) {
    return std::make_unique<AdjustmentLayerTool>(lanes, scale, appState, viewModel);
}

// The actions capture ids and guarded pointers, not the layer reference, since the project may
// change while the menu is open. The caller shows the menu and arranges its deletion.
QMenu* adjustmentLayerMenu(const AdjustmentLayer& layer, const Uuid& trackID, AppState& appState,
                           TimelineViewModel& viewModel, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const Uuid layerID = layer.id;
    QPointer<AppState> app = &appState;
    QPointer<TimelineViewModel> vm = &viewModel;
    QAction* select = menu->addAction(IconRegistry::icon(u"hand.point.up.left", 12, CutovaColors::textPrimary()),
                                      QStringLiteral("Select"));
    QObject::connect(select, &QAction::triggered, menu, [app, layerID] {
        if (app) app->selectedAdjustmentLayerID = layerID;
    });
    QAction* enabled = menu->addAction(QStringLiteral("Enabled"));
    enabled->setCheckable(true);
    // Set before the signal is connected, so showing the present state does not count as an edit.
    enabled->setChecked(layer.isEnabled);
    QObject::connect(enabled, &QAction::toggled, menu, [vm, layerID, trackID](bool on) {
        if (vm) vm->setAdjustmentLayerEnabled(layerID, trackID, on);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(IconRegistry::icon(u"trash", 12, CutovaColors::error()), QStringLiteral("Delete"));
    QObject::connect(remove, &QAction::triggered, menu, [vm, layerID, trackID] {
        if (vm) vm->removeAdjustmentLayer(layerID, trackID);
    });
    return menu;
}

} // namespace cutova
