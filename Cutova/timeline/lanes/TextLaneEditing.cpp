/*
 * Edits and draws the text blocks on the timeline's text lanes. The tool turns gestures into a
 * small shared state of hover, move, trim and keyframe fields, and blocksOfRow combines that state
 * with the project into block rectangles. Painting and hit testing both use these rectangles, so a
 * press finds what is drawn. A drag previews through the shared state and the view model's drag
 * fields, and its release commits through view model calls. install connects painter, tool and
 * track headers to the views, and an application-wide event filter lets the Delete key remove a
 * selected keyframe first.
 */
#include "timeline/lanes/TextLaneEditing.h"

#include "design/ColorPaletteMenu.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/LaneColors.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/lanes/AdjustmentTrackHeaderView.h"
#include "timeline/lanes/TextTrackHeaderView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// Text lanes meet no other tool of the gesture rule but the marquee below them.
constexpr int kTextLanePriority = 20;

// True for widgets in which Delete and Backspace edit text. A null widget gives false, because
// qobject_cast passes null through; callers rely on this when the event's target is not a widget.
bool textLaneIsTextInput(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

QColor textLaneWhite(double opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// A lock on either level stops a move, so an unlocked overlay on a locked track counts as locked.
bool textLaneLocked(const TextTrack& track, const TextOverlay& overlay) {
    return track.isLocked || overlay.isLocked;
}

// Finds the overlay by id in the project as it is now. The returned pointers lead into the
// project's own vectors, so they must not be used after a call that edits it. When nothing is
// found `*track` is left untouched, which is why callers start it at null.
const TextOverlay* textLaneOverlay(const std::optional<Project>& project, const Uuid& id, const TextTrack** track = nullptr) {
    if (!project) return nullptr;
    for (const TextTrack& t : project->timeline.textTracks)
        for (const TextOverlay& o : t.overlays)
            if (o.id == id) {
                if (track) *track = &t;
                return &o;
            }
    return nullptr;
}

// A diamond of `size` px centred on `centre`: the filled shape, then its outline in the warning colour.
void paintTextDiamond(QPainter& painter, QPointF centre, double size, bool highlighted) {
    const double r = size / 2;
    const QPointF points[] = {{centre.x(), centre.y() - r}, {centre.x() + r, centre.y()},
                              {centre.x(), centre.y() + r}, {centre.x() - r, centre.y()}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlighted ? QColor(Qt::white) : CutovaColors::warning());
    painter.drawPolygon(points, 4);
    painter.setPen(QPen(CutovaColors::warning(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(points, 4);
}

// --- the tool

class TextLaneTool : public LaneTool {
  public:
    explicit TextLaneTool(TextLaneEditor& editor) : editor_(editor) {}

    enum class Part { body, leading, trailing, diamond };
    // Names the pressed thing by id and not by pointer, since the project may change between two
    // pointer events of the same gesture.
    struct Target {
        Uuid overlayID;
        Part part = Part::body;
        TextKeyframeGroup group; // a diamond's
        double groupX = 0;       // the diamond's x from the block's left edge, its time's
    };

    // What a point hits: a trim edge (of a hovered or selected, unlocked block), then a diamond,
    // then the block.
    std::optional<Target> targetAt(const LaneHit& hit) const {
        const auto block = editor_.blockAt(hit);
        if (!block) {
            // Edges reach 8 px past the block's ends.
            return edgeNear(hit);
        }
        // Edges come before diamonds, so where a diamond sits at the very start or end of a
        // hovered or selected block, the press trims the block.
        if (auto edge = edgeNear(hit)) return edge;
        for (const TextKeyframeGroup& group : textKeyframeGroups(*block->overlay)) {
            const double x = editor_.diamondX(*block, group);
            // The hit area is a square around the diamond's drawn centre, in viewport coordinates
            // like `viewPos`. It is sized by its own constant and does not follow the painted
            // size.
            const QRectF frame(x - kTextDiamondFrame / 2, block->rect.center().y() - kTextDiamondFrame / 2,
                               kTextDiamondFrame, kTextDiamondFrame);
            if (frame.contains(hit.viewPos))
                return Target{block->overlay->id, Part::diamond, group, geometry::xPosition(group.time, editor_.zoom())};
        }
        return Target{block->overlay->id, Part::body, {}, 0};
    }

    // Looks for an edge within reach of the point, also where the point lies outside each block.
    // This lets a trim start just beside a block that is selected or still marked as hovered.
    std::optional<Target> edgeNear(const LaneHit& hit) const {
        if (!hit.row || hit.row->kind != LaneRowKind::text) return std::nullopt;
        const UuidSet& selected = editor_.appState().selectedTextOverlayIDs.get();
        const auto blocks = editor_.blocksOfRow(*hit.row);
        const double x = hit.viewPos.x();
        // Walked backwards, because later overlays are drawn on top and their edges should win.
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            const TextOverlay& o = *it->overlay;
            if (o.isLocked) continue;
            if (!selected.contains(o.id) && editor_.state().hoveredOverlayID != o.id) continue;
            const QRectF& r = it->rect;
            // The vertical reach is 4 px beyond the block: one drawn from 20 to 50 takes points
            // from 16 to 54.
            if (hit.viewPos.y() < r.top() - 4 || hit.viewPos.y() > r.bottom() + 4) continue;
            // The leading edge is tested first. On a block narrower than twice the reach both
            // tests can hold, and the press then trims the start.
            if (std::abs(x - r.left()) <= kTextEdgeReach) return Target{o.id, Part::leading, {}, 0};
            if (std::abs(x - r.right()) <= kTextEdgeReach) return Target{o.id, Part::trailing, {}, 0};
        }
        return std::nullopt;
    }

    std::optional<double> claim(const LaneHit& press) override {
        // Fixed at the press: moves and the release act on this target even when the pointer
        // passes over other blocks. A press that hits nothing stores none, so no older target is
        // left behind.
        target_ = targetAt(press);
        if (!target_) return std::nullopt;
        switch (target_->part) {
        case Part::body: return kTextMoveThreshold;
        case Part::diamond: return kTextDiamondThreshold;
        default: return kTextTrimThreshold;
        }
    }

    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        // Only the trim edges set a cursor here. Over diamonds and bodies the choice passes to the
        // next tool.
        if (edgeNear(hover)) return QCursor(Qt::SizeHorCursor);
        return std::nullopt;
    }
    void hovered(const LaneHit& hover) override {
        const auto block = editor_.blockAt(hover);
        const std::optional<Uuid> id = block ? std::optional<Uuid>(block->overlay->id) : std::nullopt;
        // Hover events arrive with the pointer's moves, so the viewport is repainted just when the
        // hovered block changes.
        if (id == editor_.state().hoveredOverlayID) return;
        editor_.state().hoveredOverlayID = id;
        editor_.repaint();
    }
    void left() override {
        if (!editor_.state().hoveredOverlayID) return;
        editor_.state().hoveredOverlayID.reset();
        editor_.repaint();
    }

    void clicked(const LaneHit& press) override {
        if (!target_) return;
        AppState& app = editor_.appState();
        if (target_->part == Part::diamond) {
            clickDiamond();
            return;
        }
        // Ctrl and Shift are read from the press, not from the release. Qt reports the Command key
        // as ControlModifier on macOS.
        app.selectTextOverlay(target_->overlayID, bool(press.modifiers & Qt::ControlModifier),
                              bool(press.modifiers & Qt::ShiftModifier));
    }

    void dragStarted(const LaneHit& press, const LaneHit& now) override {
        if (!target_) return;
        auto& s = editor_.state();
        switch (target_->part) {
        case Part::leading:
        case Part::trailing:
            s.trimOverlayID = target_->overlayID;
            s.trimEdge = target_->part == Part::leading ? TextTrimEdge::leading : TextTrimEdge::trailing;
            // Starts at zero, so the block is not drawn with a delta from an earlier trim.
            s.trimDelta = 0;
            editor_.appState().selectTextOverlay(target_->overlayID);
            break;
        case Part::diamond:
            s.keyframeDragOverlayID = target_->overlayID;
            // The whole group moves together, while the keyframe selection holds a single
            // reference, so the group's first one stands for it.
            s.draggingRefs = target_->group.refs;
            s.keyframeOverlayID = target_->overlayID;
            s.selectedKeyframe = target_->group.refs.front();
            editor_.appState().selectTextOverlay(target_->overlayID);
            break;
        // Nothing is set up for a move here. moveChanged writes its fields once it has checked the
        // locks, so a locked block never enters the moving state.
        case Part::body: break;
        }
        // Applies the current point at once, so the preview is up to date when this returns.
        // Distance counts from the press, so the travel spent on reaching the threshold is part of
        // the drag.
        dragMoved(press, now);
    }

    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (!target_) return;
        // Measured in lane coordinates, which include the scroll: if the lanes scroll by 100 px
        // under a still pointer, dx grows by 100 and the block stays under the pointer.
        const double dx = now.lanePos.x() - press.lanePos.x();
        switch (target_->part) {
        case Part::body: moveChanged(dx, now.lanePos.y()); break;
        case Part::leading:
        case Part::trailing: trimChanged(dx); break;
        case Part::diamond:
            editor_.state().keyframeDragOffset = dx;
            editor_.repaint();
            break;
        }
    }

    void dragEnded(const LaneHit& press, const LaneHit& now) override {
        // Without a target there is nothing to commit, but the shared fields are still reset.
        if (!target_) return finish();
        const double dx = now.lanePos.x() - press.lanePos.x();
        switch (target_->part) {
        case Part::body: moveEnded(dx); break;
        case Part::leading:
        case Part::trailing: trimEnded(dx); break;
        case Part::diamond: diamondDragEnded(dx); break;
        }
        // Runs after each kind of drag. The handlers return early when the overlay has vanished,
        // and this call clears what they left set.
        finish();
    }

    void cancelled() override { finish(); }

    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        const auto found = targetAt(hit);
        if (!found) return false;
        // The overlay is looked up again by id, since the target carries no pointer to it.
        const TextOverlay* overlay = textLaneOverlay(editor_.appState().currentProject.get(), found->overlayID);
        if (!overlay) return false;
        QMenu* menu = found->part == Part::diamond
                          ? editor_.diamondMenu(*overlay, found->group, &editor_.lanes())
                          : editor_.blockMenu(*overlay, &editor_.lanes());
        if (!menu) return true; // a diamond with nothing to offer opens no menu
        // popup returns at once and the menu outlives this call, so it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    const TextOverlay* overlay(const TextTrack** track = nullptr) const {
        return textLaneOverlay(editor_.appState().currentProject.get(), target_->overlayID, track);
    }

    // --- the move

    void moveChanged(double dx, double pointerY) {
        // Previews a move without touching the project. The editor's state shifts the block in its
        // lane, and the view model's fields tell its other observers about the drag.
        const TextTrack* track = nullptr;
        const TextOverlay* o = overlay(&track);
        if (!o || textLaneLocked(*track, *o)) return; // a locked overlay stays put and shows no ghost
        TimelineViewModel& vm = editor_.viewModel();
        const double zoom = editor_.zoom();
        const double startX = geometry::xPosition(o->timelineStart, zoom);
        const double proposed = geometry::time(startX + dx, zoom);
        // Snapping works on times, so the pixel distance is turned into a proposed start and a
        // snapped start is turned back into an offset. Without a snap, dx is used as it is.
        const auto snapped = vm.snapTextStart(o->id, proposed, o->duration, zoom);
        double offset = snapped ? geometry::xPosition(*snapped, zoom) - startX : dx;
        // Keeps the block from being drawn left of time 0: with startX 100 and dx -140 the offset
        // becomes -100.
        offset = std::max(offset, -startX);
        auto& s = editor_.state();
        s.moveOverlayID = o->id;
        s.moveOffset = offset;
        vm.isDraggingTextOverlay = true;
        vm.dragTextOverlayID = o->id;
        vm.dragTextOffset = offset;
        vm.dragTextCursorY = pointerY;
        const auto target = vm.textTrackID(pointerY);
        // A target is recorded only for a different track. Over the block's own lane, or over no
        // text lane, the target is cleared and the view model decides whether a drop there would
        // create a track.
        if (target && *target != track->id) {
            vm.dragTextTargetTrackID = target;
            vm.dragTextWillCreateTrack = false;
        } else {
            vm.dragTextTargetTrackID = std::nullopt;
            vm.dragTextWillCreateTrack = vm.textDropWillCreateTrack(pointerY);
        }
        editor_.repaint();
    }

    // Commits the move. The start is worked out again from dx, while the target track and the
    // new-track flag are taken from the fields the last moveChanged wrote.
    void moveEnded(double dx) {
        const TextTrack* track = nullptr;
        const TextOverlay* o = overlay(&track);
        TimelineViewModel& vm = editor_.viewModel();
        AppState& app = editor_.appState();
        if (!o) return;
        const double zoom = editor_.zoom();
        const double startTime = o->timelineStart;
        const double proposed = geometry::time(geometry::xPosition(startTime, zoom) + dx, zoom);
        // Snaps with the same arguments as the preview did, so the block lands where it was shown
        // to snap. Without a snap the proposed time stands.
        const double newStart = vm.snapTextStart(o->id, proposed, o->duration, zoom).value_or(proposed);
        const UuidSet& selected = app.selectedTextOverlayIDs.get();
        // Gathers what the choice of commit depends on before resetMove clears the drag fields it
        // comes from.
        TextMoveRelease release;
        release.overlayLocked = textLaneLocked(*track, *o);
        release.hasTargetTrack = vm.dragTextTargetTrackID.get().has_value();
        release.willCreateTrack = vm.dragTextWillCreateTrack.get();
        release.isSelected = selected.contains(o->id);
        release.selectedOverlayCount = selected.size();
        release.anyClipSelected = !app.selectedClipIDs->empty();
        // The id and the target track are copied out, because `o` points into the project and the
        // drag fields are about to be reset.
        const Uuid id = o->id;
        const auto targetTrack = vm.dragTextTargetTrackID.get();
        // The drag's fields go before the commit, which may remove this overlay's block.
        resetMove();
        switch (textMoveCommit(release)) {
        case TextMoveCommit::none: break;
        // Dereferences the target, so toTrack must be chosen only when `hasTargetTrack` was true.
        case TextMoveCommit::toTrack: vm.moveTextToTrack(id, *targetTrack, newStart); break;
        case TextMoveCommit::toNewTrack: vm.moveTextToNewTrack(id, newStart); break;
        case TextMoveCommit::items:
            // The selection moves by one shared time difference. If the grabbed block goes from
            // 2.0 to 3.5, each selected clip and overlay is asked to move by 1.5.
            vm.moveItems(app.selectedClipIDs.get(), app.selectedTextOverlayIDs.get(), newStart - startTime);
            break;
        case TextMoveCommit::single: vm.moveText(id, newStart); break;
        }
    }

    // Clears the move from both the editor's state and the view model. moveEnded calls it before
    // the commit and finish calls it again, so it must tolerate running when no move is active.
    void resetMove() {
        TimelineViewModel& vm = editor_.viewModel();
        auto& s = editor_.state();
        vm.clearSnapIndicator();
        const bool wasMoving = s.moveOverlayID.has_value() || vm.isDraggingTextOverlay.get();
        s.moveOverlayID.reset();
        s.moveOffset = 0;
        // Returning here after a trim or a diamond drag avoids writing observable fields that no
        // move has set.
        if (!wasMoving) return;
        vm.isDraggingTextOverlay = false;
        vm.dragTextOverlayID = std::nullopt;
        vm.dragTextOffset = 0.0;
        vm.dragTextTargetTrackID = std::nullopt;
        vm.dragTextWillCreateTrack = false;
        vm.dragTextCursorY = 0.0;
    }

    // --- trims

    double trimDelta(const TextOverlay& o, double dx) const {
        // Needs `trimEdge` to be set, as it is dereferenced unchecked. trimChanged and trimEnded
        // test it first.
        const auto edge = *editor_.state().trimEdge;
        const double zoom = editor_.zoom();
        const double s = o.timelineStart;
        // The order is clamp, snap, clamp. The first keeps the time offered for snapping within
        // the trim's limits, and the second is needed because a snap point may lie beyond them.
        double d = clampTextTrim(edge, dx, s, o.duration, zoom);
        TimelineViewModel& vm = editor_.viewModel();
        if (edge == TextTrimEdge::leading) {
            // The leading edge is measured from the start: with the start at 4 and a snap at 4.5,
            // the delta becomes the pixel width of 0.5.
            if (const auto u = vm.snapTextTrimEdge(o.id, s + geometry::time(d, zoom), zoom))
                d = clampTextTrim(edge, geometry::xPosition(*u - s, zoom), s, o.duration, zoom);
        } else {
            // The trailing edge is measured from the end: a start of 4 and a duration of 3 put it
            // at 7, and a snap at 6.5 gives the width of -0.5.
            const double e = s + o.duration;
            if (const auto u = vm.snapTextTrimEdge(o.id, e + geometry::time(d, zoom), zoom))
                d = clampTextTrim(edge, geometry::xPosition(*u - e, zoom), s, o.duration, zoom);
        }
        return d;
    }

    void trimChanged(double dx) {
        const TextOverlay* o = overlay();
        auto& s = editor_.state();
        // The overlay may be gone since the press, for instance after its deletion. The preview
        // then stays as it was until finish clears it.
        if (!o || !s.trimEdge) return;
        s.trimDelta = trimDelta(*o, dx);
        editor_.repaint();
    }

    void trimEnded(double dx) {
        const TextOverlay* o = overlay();
        auto& s = editor_.state();
        if (!o || !s.trimEdge) return;
        // Worked out before the fields are reset, because trimDelta reads the edge from them.
        const double d = trimDelta(*o, dx);
        const TextTrimEdge edge = *s.trimEdge;
        const Uuid id = o->id;
        // The preview is dropped before the commit. Otherwise a repaint during it could apply the
        // delta on top of the already trimmed block.
        s.trimOverlayID.reset();
        s.trimEdge.reset();
        s.trimDelta = 0;
        editor_.viewModel().clearSnapIndicator();
        // An edge released where it started changes nothing and records no step.
        if (std::abs(d) <= 1e-9) return;
        if (edge == TextTrimEdge::leading)
            editor_.viewModel().trimTextLeading(id, d, editor_.zoom());
        else
            editor_.viewModel().trimTextTrailing(id, d, editor_.zoom());
    }

    // --- diamonds

    void clickDiamond() {
        auto& s = editor_.state();
        AppState& app = editor_.appState();
        // The selected keyframe counts as current only if it belongs to this overlay. One on
        // another block would be meaningless to this group.
        const auto current = s.keyframeOverlayID == target_->overlayID ? s.selectedKeyframe : std::nullopt;
        const auto next = nextKeyframeSelection(target_->group, current);
        const Uuid id = target_->overlayID;
        // Changing the selection runs the constructor's subscriber, which may drop another block's
        // keyframe selection. The old value has been read by now, and the new one is written
        // afterwards.
        app.selectTextOverlay(id);
        s.keyframeOverlayID = id;
        s.selectedKeyframe = next;
        editor_.repaint();
        // Keyframe times count from the overlay's start: for an overlay at 4, a keyframe at 1.5
        // seeks to 5.5. If the next selection is none, the playhead stays.
        if (next)
            if (const TextOverlay* o = overlay()) editor_.viewModel().seek(o->timelineStart + next->time);
    }

    void diamondDragEnded(double dx) {
        const TextOverlay* o = overlay();
        auto& s = editor_.state();
        if (!o || s.draggingRefs.empty()) return;
        const double zoom = editor_.zoom();
        // The group's own x plus the drag gives its new time, held within the block. With a
        // duration of 3, a drop at 3.4 becomes 3 and one at -0.2 becomes 0.
        const double t = std::max(std::min(geometry::time(target_->groupX + dx, zoom), o->duration), 0.0);
        std::vector<std::pair<QString, Uuid>> keys;
        // The references are copied into `keys`, since the drag's list is emptied before the move
        // is committed.
        for (const TextKeyframeRef& ref : s.draggingRefs)
            keys.emplace_back(ref.parameter, ref.id);
        const Uuid id = o->id;
        const double start = o->timelineStart;
        const QString parameter = s.draggingRefs.front().parameter;
        // Reset ahead of the commit, so that a repaint does not add the drag offset to diamonds
        // already in their new place.
        s.keyframeDragOverlayID.reset();
        s.draggingRefs.clear();
        s.keyframeDragOffset = 0;
        TimelineViewModel& vm = editor_.viewModel();
        vm.moveTextKeyframesTo(id, keys, t);
        // A moved keyframe is stored anew: the selection follows it to its new place.
        if (const TextOverlay* moved = textLaneOverlay(editor_.appState().currentProject.get(), id)) {
            // The old reference no longer fits the moved keyframe. The new one is found by
            // parameter and by time within 1e-9, and the first match is kept. Without a match the
            // selection stays empty.
            s.selectedKeyframe.reset();
            for (const TextKeyframeGroup& group : textKeyframeGroups(*moved))
                for (const TextKeyframeRef& ref : group.refs)
                    if (!s.selectedKeyframe && ref.parameter == parameter && std::abs(ref.time - t) < 1e-9)
                        s.selectedKeyframe = ref;
        }
        // Uses the start copied before the commit, as `o` may no longer point at a live overlay.
        vm.seek(start + t);
    }

    // The common end of drags and cancels. It resets the three kinds of drag whichever one ran,
    // commits nothing, and can follow handlers that have already cleaned up their own fields.
    void finish() {
        resetMove();
        auto& s = editor_.state();
        // Holds when a trim was cancelled or could not be finished. trimEnded normally clears
        // these fields itself.
        if (s.trimOverlayID) {
            s.trimOverlayID.reset();
            s.trimEdge.reset();
            s.trimDelta = 0;
            editor_.viewModel().clearSnapIndicator();
        }
        s.keyframeDragOverlayID.reset();
        s.draggingRefs.clear();
        s.keyframeDragOffset = 0;
        target_.reset();
        editor_.repaint();
    }

    TextLaneEditor& editor_;
    // Set by claim and cleared by finish. A plain click does not reset it, so it then remains
    // until the next claim replaces it.
    std::optional<Target> target_;
};

} // namespace

// --- the editor

TextLaneEditor::TextLaneEditor(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                               TimelineViewModel& viewModel)
    : QObject(&lanes), lanes_(lanes), scale_(scale), appState_(appState), viewModel_(viewModel) {
    // Installed on the application, because key events go to the focused widget, which need not be
    // the lane view.
    qApp->installEventFilter(this);
    appState_.selectedTextOverlayIDs.subscribe(this, [this](const UuidSet& selected) {
        // A block losing its selection drops its keyframe selection.
        if (state_.keyframeOverlayID && !selected.contains(*state_.keyframeOverlayID)) {
            state_.keyframeOverlayID.reset();
            state_.selectedKeyframe.reset();
        }
        repaint();
    });
    auto repaintAll = [this](const auto&) { repaint(); };
    viewModel_.isDraggingTextOverlay.subscribe(this, repaintAll);
    viewModel_.dragTextTargetTrackID.subscribe(this, repaintAll);
    viewModel_.dragTextWillCreateTrack.subscribe(this, repaintAll);
    // Selected overlays follow a selected clip being dragged.
    viewModel_.dragOffset.subscribe(this, [this](double) {
        // Without selected overlays a clip drag moves no text, so its frequent offset changes cost
        // no full repaint here.
        if (!appState_.selectedTextOverlayIDs->empty()) repaint();
    });
    viewModel_.isDraggingClip.subscribe(this, [this](bool) {
        if (!appState_.selectedTextOverlayIDs->empty()) repaint();
    });
}

TextLaneEditor* TextLaneEditor::install(TrackLanesView& lanes, TrackHeaderColumn& headers, const TimeScale& scale,
                                        AppState& appState, TimelineViewModel& viewModel) {
    // The editor becomes a child of the lane view, which deletes it. The painter below captures it
    // as a plain pointer on the strength of that.
    auto* editor = new TextLaneEditor(lanes, scale, appState, viewModel);
    lanes.setTextLanePainter([editor](QPainter& painter, const LaneRow& row, const QRectF& rect, const QRect& exposed) {
        editor->paintLane(painter, row, rect, exposed);
    });
    lanes.gestures().addTool(std::make_unique<TextLaneTool>(*editor), kTextLanePriority);
    // Captured as pointers by value, because the header factories are called after install has
    // returned. App state and view model must outlive the header column's use of them.
    AppState* app = &appState;
    TimelineViewModel* vm = &viewModel;
    headers.setHeaderFactory(LaneRowKind::text, [app, vm](const Uuid& trackID, QWidget* parent) -> QWidget* {
        return new TextTrackHeaderView(trackID, *app, *vm, parent);
    });
    headers.setHeaderFactory(LaneRowKind::adjustment, [app, vm](const Uuid& trackID, QWidget* parent) -> QWidget* {
        return new AdjustmentTrackHeaderView(trackID, *app, *vm, parent);
    });
    return editor;
}

void TextLaneEditor::repaint() {
    lanes_.viewport()->update();
}

// Takes one snapshot of the drag fields from the editor's state and the view model, so that the
// position and opacity of each block in a pass are worked out from the same values.
TextDragState TextLaneEditor::dragState() const {
    TextDragState drag;
    drag.laneDragOverlayID = state_.moveOverlayID;
    drag.laneDragOffset = state_.moveOffset;
    drag.isDraggingClip = viewModel_.isDraggingClip.get();
    const auto& clip = viewModel_.dragClipID.get();
    drag.draggedClipSelected = clip && appState_.selectedClipIDs->contains(*clip);
    drag.clipDragOffset = viewModel_.dragOffset.get();
    drag.isDraggingText = viewModel_.isDraggingTextOverlay.get();
    drag.textDragOverlayID = viewModel_.dragTextOverlayID.get();
    drag.textDragOffset = viewModel_.dragTextOffset.get();
    // True for another track as well as for one yet to be created: in both cases the drop would
    // take the text out of its present lane.
    drag.textDragLeavesLane = viewModel_.dragTextTargetTrackID.get().has_value() || viewModel_.dragTextWillCreateTrack.get();
    return drag;
}

// Builds viewport rectangles for the row's blocks in the track's order, which is also the drawing
// order. Callers walk it backwards to find the topmost block. Each entry points into the current
// project, so the result is for use at once and not for keeping.
std::vector<TextLaneEditor::BlockAt> TextLaneEditor::blocksOfRow(const LaneRow& row) const {
    std::vector<BlockAt> blocks;
    const auto& project = appState_.currentProject.get();
    if (!project || row.kind != LaneRowKind::text || row.index < 0 ||
        row.index >= int(project->timeline.textTracks.size()))
        return blocks;
    const TextTrack& track = project->timeline.textTracks[std::size_t(row.index)];
    const UuidSet& selected = appState_.selectedTextOverlayIDs.get();
    const TextDragState drag = dragState();
    const double zoom = scale_.zoom();
    // The engine's visible window; the lane view's own until the container has reported one.
    double offset = viewModel_.visibleScrollOffset;
    double width = viewModel_.visibleWidth;
    if (width <= 0) {
        offset = scale_.scrollX();
        width = lanes_.viewport()->width();
    }
    const double top = row.y - lanes_.verticalOffset();
    for (const TextOverlay& overlay : track.overlays) {
        const bool isSelected = selected.contains(overlay.id);
        const bool moving = viewModel_.dragTextOverlayID.get() == overlay.id || state_.moveOverlayID == overlay.id;
        // Selected and moving blocks are reported to the test along with the visible window, as
        // their drawn place can differ from their stored one.
        if (!isTextBlockBuilt(overlay, isSelected, moving, zoom, offset, width)) continue;
        const double x = textBlockX(overlay, isSelected, selected, drag, zoom);
        const bool trimming = state_.trimOverlayID == overlay.id;
        // The edge and delta are passed for the trimmed block alone. Its neighbours get no edge
        // and a delta of 0, so they keep their stored extent.
        QRectF rect = textBlockRect(x, row.height, overlay.duration, zoom,
                                    trimming ? state_.trimEdge : std::nullopt, trimming ? state_.trimDelta : 0);
        // Turns content x into viewport x: a block at 500 with a scroll of 300 is drawn at 200.
        // `top` already has the vertical scroll taken off.
        rect.translate(-scale_.scrollX(), top);
        blocks.push_back(BlockAt{&track, &overlay, rect});
    }
    return blocks;
}

std::optional<TextLaneEditor::BlockAt> TextLaneEditor::blockAt(const LaneHit& hit) const {
    if (!hit.row || hit.row->kind != LaneRowKind::text) return std::nullopt;
    const auto blocks = blocksOfRow(*hit.row);
    // The later overlay lies on top.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        if (it->rect.contains(hit.viewPos)) return *it;
    return std::nullopt;
}

double TextLaneEditor::diamondX(const BlockAt& block, const TextKeyframeGroup& group) const {
    // Keyframes keep their place on the timeline while a leading trim runs: the block's own left
    // edge without the trim shift.
    double left = block.rect.left();
    // If a leading trim of 20 px has moved the drawn edge from 100 to 120, taking 20 off again
    // measures the diamonds from 100.
    if (state_.trimOverlayID == block.overlay->id && state_.trimEdge == TextTrimEdge::leading)
        left -= state_.trimDelta;
    double x = left + geometry::xPosition(group.time, scale_.zoom());
    // The first dragged reference identifies the group, so its diamond alone follows the pointer
    // while the block's others stay.
    if (state_.keyframeDragOverlayID == block.overlay->id && !state_.draggingRefs.empty() &&
        groupHolds(group, state_.draggingRefs.front().id))
        x += state_.keyframeDragOffset;
    return x;
}

// --- drawing

void TextLaneEditor::paintLane(QPainter& painter, const LaneRow& row, const QRectF& rect, const QRect& exposed) {
    const auto& project = appState_.currentProject.get();
    if (!project || row.index < 0 || row.index >= int(project->timeline.textTracks.size())) return;
    const TextTrack& track = project->timeline.textTracks[std::size_t(row.index)];
    painter.save();
    painter.setClipRect(rect.intersected(QRectF(exposed)), Qt::IntersectClip);
    // Laid down at full opacity, so the tint drawn over it, halved for a hidden track, blends with
    // this background.
    painter.fillRect(rect, CutovaColors::timelineBackground());
    painter.setOpacity(track.isHidden ? 0.5 : 1.0);
    painter.fillRect(rect, track.color ? tagDisplayColor(*track.color, 0.08) : CutovaColors::trackBackground());
    painter.setOpacity(1.0);
    const UuidSet& selected = appState_.selectedTextOverlayIDs.get();
    const TextDragState drag = dragState();
    for (const BlockAt& block : blocksOfRow(row)) {
        // Skips blocks outside the exposed columns, with 1 px to spare, before the costlier
        // drawing.
        if (block.rect.right() < exposed.left() - 1 || block.rect.left() > exposed.right() + 1) continue;
        const double opacity = textBlockOpacity(*block.overlay, drag);
        if (opacity >= 1.0) {
            paintBlock(painter, block, selected.contains(block.overlay->id));
            continue;
        }
        // The block is flattened first, so its layers fade together.
        const qreal ratio = lanes_.viewport()->devicePixelRatioF();
        // Sized in device pixels, with 2 to spare for rounding. A block of 80.5 by 20 at ratio 2
        // gives 161 by 40, so the layer is 163 by 42.
        QImage layer((block.rect.size() * ratio).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter inner(&layer);
            BlockAt local = block;
            // The layer has its own origin at the block's corner. diamondX measures from the
            // rectangle's left edge, so the diamonds move along with it.
            local.rect.moveTopLeft(QPointF(0, 0));
            paintBlock(inner, local, selected.contains(block.overlay->id));
        }
        painter.setOpacity(opacity);
        painter.drawImage(block.rect.topLeft(), layer);
        // Restored for the blocks that follow, which may be painted directly, and for the divider.
        painter.setOpacity(1.0);
    }
    painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), CutovaColors::divider());
    painter.restore();
}

void TextLaneEditor::paintBlock(QPainter& painter, const BlockAt& block, bool isSelected) {
    const TextOverlay& overlay = *block.overlay;
    const QRectF& r = block.rect;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(r, 4, 4);
    const double fill = overlay.isHidden ? 0.25 : 0.6;
    painter.fillPath(shape, overlay.color ? tagDisplayColor(*overlay.color, fill) : systemPurple(fill));

    // The label: the lock or text symbol and the text, 4 px in from the left.
    painter.save();
    // This clip keeps the label inside the rounded shape and ends with the inner restore. The
    // diamonds come after it, so one at the block's edge is not cut in half.
    painter.setClipPath(shape, Qt::IntersectClip);
    const double labelOpacity = overlay.isHidden ? 0.4 : 1.0;
    const QRectF symbol(r.left() + 4, r.center().y() - 5, 10, 10);
    IconRegistry::paint(painter, symbol, overlay.isLocked ? u"lock.fill" : u"textformat",
                        textLaneWhite(overlay.isHidden ? 0.4 : 0.8), 9);
    const QFont font = CutovaTypography::labelSmall();
    painter.setFont(font);
    painter.setPen(textLaneWhite(labelOpacity));
    const double textLeft = symbol.right() + 2;
    // What is left for the text after the symbol and the margins. A block from 100 to 160 has its
    // symbol at 104 to 114 and its text from 116, which leaves 40 px. At 20 px wide nothing is
    // left and no text is drawn.
    const double room = r.right() - 4 - textLeft;
    if (room > 0)
        painter.drawText(QRectF(textLeft, r.top(), room, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(overlay.text, Qt::ElideRight, room));
    painter.restore();

    // The keyframe diamonds, above the label. During a trim they keep their place on the timeline
    // as the trim will keep them; those the trimmed block leaves out are dropped by it.
    const bool selectionHere = state_.keyframeOverlayID == overlay.id && state_.selectedKeyframe;
    const bool trimming = state_.trimOverlayID == overlay.id && state_.trimEdge;
    for (const TextKeyframeGroup& group : textKeyframeGroups(overlay)) {
        if (trimming) {
            const double x = diamondX(block, group);
            // The half pixel keeps a diamond that lies exactly on the trimmed edge from vanishing
            // through rounding.
            if (x < r.left() - 0.5 || x > r.right() + 0.5) continue;
        }
        const bool dragged = state_.keyframeDragOverlayID == overlay.id && !state_.draggingRefs.empty() &&
                             groupHolds(group, state_.draggingRefs.front().id);
        const bool highlighted = dragged || (selectionHere && groupHolds(group, state_.selectedKeyframe->id));
        paintTextDiamond(painter, QPointF(diamondX(block, group), r.center().y()), highlighted ? 9 : 8, highlighted);
    }

    // The trim edges while hovered or selected, unless the overlay is locked itself.
    if ((isSelected || state_.hoveredOverlayID == overlay.id || state_.trimOverlayID == overlay.id) &&
        !overlay.isLocked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(textLaneWhite(0.7));
        // A block lower than 8 px would give a negative height, so the handles shrink to nothing
        // instead.
        const double h = std::max(0.0, r.height() - 8);
        painter.drawRoundedRect(QRectF(r.left(), r.top() + 4, 6, h), 2, 2);
        painter.drawRoundedRect(QRectF(r.right() - 6, r.top() + 4, 6, h), 2, 2);
    }
    if (isSelected) {
        painter.setPen(QPen(CutovaColors::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen is centred on its line, so insetting by 1 px keeps the outline within the
        // block.
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    }
    painter.restore();
}

// --- menus

QMenu* TextLaneEditor::blockMenu(const TextOverlay& overlay, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu stays open after this method returns, so its actions hold guarded pointers that
    // turn null if the view model or the app state is destroyed first.
    QPointer<TimelineViewModel> vm(&viewModel_);
    QPointer<AppState> app(&appState_);
    // Copied, because the reference to the overlay may no longer be valid when an item is chosen.
    const Uuid id = overlay.id;
    const bool locked = overlay.isLocked;
    auto add = [menu](const QString& text, std::function<void()> action) {
        QAction* item = menu->addAction(text);
        // The menu is the connection's context, so the action's closure goes away with it.
        QObject::connect(item, &QAction::triggered, menu, std::move(action));
        return item;
    };
    add(overlay.isHidden ? QStringLiteral("Show") : QStringLiteral("Hide"), [vm, id] {
        if (vm) vm->toggleTextOverlayHidden(id);
    });
    add(locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"), [vm, id] {
        if (vm) vm->toggleTextOverlayLock(id);
    });
    menu->addSeparator();
    // The right-clicked block is the one split: it becomes the selection first.
    add(QStringLiteral("Split at Playhead"), [vm, app, id] {
        if (!vm || !app) return;
        app->selectTextOverlay(id);
        vm->splitSelectedTextAtPlayhead();
    })->setEnabled(!locked);
    menu->addSeparator();
    add(QStringLiteral("Duplicate"), [vm, id] {
        if (vm) vm->duplicateText(id);
    });
    add(QStringLiteral("Copy"), [vm, id] {
        if (vm) vm->copyTextOverlay(id);
    });
    add(QStringLiteral("Cut"), [vm, app, id] {
        if (!vm || !app) return;
        const TextTrack* track = nullptr;
        // The track's lock is read when the item is chosen, so a lock set while the menu was open
        // is respected. If the overlay is gone, `track` stays null.
        textLaneOverlay(app->currentProject.get(), id, &track);
        // The copy must come before the deletion, while the text is still in the project.
        vm->copyTextOverlay(id);
        // The locked track keeps its text: say so rather than leave a copy that looks like a cut.
        if (track && track->isLocked) {
            app->showToast(QStringLiteral("Text copied, not cut: its track is locked"), ToastStyle::info);
            return;
        }
        vm->deleteText(id);
    })->setEnabled(!locked);
    menu->addSeparator();
    QAction* remove = add(QStringLiteral("Delete"), [vm, id] {
        if (vm) vm->deleteText(id);
    });
    // Split, Cut and Delete are disabled by the overlay's own lock, while showing, copying,
    // duplicating and colouring stay available.
    remove->setEnabled(!locked);
    remove->setProperty("destructive", true);
    menu->addSeparator();
    QMenu* colors = menu->addMenu(IconRegistry::icon(u"paintpalette", 14, CutovaColors::textSecondary()),
                                  QStringLiteral("Clip Color"));
    addColorPaletteItems(*colors, overlay.color, [vm, id](std::optional<TimelineColor> color) {
        if (vm) vm->setTextColor(id, color);
    });
    return menu;
}

// Offers to delete the selected keyframe if this diamond holds it, and the whole group if it has
// at least two. A single keyframe that is not selected gives neither, hence the null result that
// the caller must handle.
QMenu* TextLaneEditor::diamondMenu(const TextOverlay& overlay, const TextKeyframeGroup& group, QWidget* parent) {
    const bool selectedHere = state_.keyframeOverlayID == overlay.id && state_.selectedKeyframe &&
                              groupHolds(group, state_.selectedKeyframe->id);
    if (!selectedHere && group.refs.size() < 2) return nullptr;
    auto* menu = new QMenu(parent);
    QPointer<TimelineViewModel> vm(&viewModel_);
    QPointer<TextLaneEditor> self(this);
    const Uuid id = overlay.id;
    if (selectedHere) {
        // Copied, so the item deletes the keyframe named in its label even if the selection
        // changes while the menu is open.
        const TextKeyframeRef ref = *state_.selectedKeyframe;
        QAction* one = menu->addAction(QStringLiteral("Delete Keyframe (") + ref.parameter + QStringLiteral(")"));
        connect(one, &QAction::triggered, menu, [vm, self, id, ref] {
            if (vm) vm->deleteTextKeyframe(id, ref.parameter, ref.id);
            if (self) self->state_.selectedKeyframe.reset();
        });
    }
    if (group.refs.size() >= 2) {
        menu->addSeparator();
        QAction* all = menu->addAction(QStringLiteral("Delete All Keyframes at This Time"));
        // The references are copied into the closure, as the group belongs to the caller's hit
        // result, which is gone once the menu is showing.
        connect(all, &QAction::triggered, menu, [vm, self, id, refs = group.refs] {
            for (const TextKeyframeRef& ref : refs)
                if (vm) vm->deleteTextKeyframe(id, ref.parameter, ref.id);
            if (self) self->state_.selectedKeyframe.reset();
        });
    }
    return menu;
}

// --- the Delete key

bool TextLaneEditor::deleteSelectedKeyframe(QObject* keyTarget) {
    // A false result means the key was not used and goes on to its target. That covers typing in a
    // text field, a lane view that is not visible, and a keyframe whose overlay is no longer
    // selected.
    if (textLaneIsTextInput(qobject_cast<QWidget*>(keyTarget)) || !lanes_.isVisible()) return false;
    if (!state_.selectedKeyframe || !state_.keyframeOverlayID) return false;
    const Uuid overlayID = *state_.keyframeOverlayID;
    if (!appState_.selectedTextOverlayIDs->contains(overlayID)) return false;
    const TextKeyframeRef ref = *state_.selectedKeyframe;
    // Cleared before the deletion, so nothing that reacts to the project's change finds a
    // selection pointing at a removed keyframe.
    state_.selectedKeyframe.reset();
    viewModel_.deleteTextKeyframe(overlayID, ref.parameter, ref.id);
    repaint();
    return true;
}

bool TextLaneEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace && key->key() != Qt::Key_Delete) return false;
    // With no keyframe selected the key is left alone, so the ordinary Delete shortcut still works
    // on whole blocks and clips.
    if (!state_.selectedKeyframe || !state_.keyframeOverlayID) return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key ahead of the editor's Delete shortcut; the key press that follows deletes.
        if (textLaneIsTextInput(qobject_cast<QWidget*>(watched)) || !lanes_.isVisible()) return false;
        if (!appState_.selectedTextOverlayIDs->contains(*state_.keyframeOverlayID)) return false;
        // Qt sends ShortcutOverride before it matches shortcuts. Accepting it makes the key arrive
        // as a normal key press, which this filter then sees. The conditions match those of
        // deleteSelectedKeyframe, so a key claimed here is one that can be used there.
        event->accept();
        return true;
    }
    // A true result ends the event here, so the focused widget does not act on the same key as
    // well.
    return deleteSelectedKeyframe(watched);
}

} // namespace cutova
