// The text lanes where they lie among the other lanes: one block per text overlay of each text
// track (those within 200 px of the visible part, selected ones and the one being moved), with
// its symbol and text, keyframe diamonds, trim edges while hovered or selected and the selection
// border; and the tool of the lane view's one gesture rule that acts on them:
//  - a click selects (Ctrl toggles, Shift extends), a drag of 4 px moves the overlay along its
//    lane, onto another text lane or the new-track band below the last one, or with the rest of
//    the selection; the selected overlays of every lane follow live. A locked overlay, or one on
//    a locked track, neither moves nor commits at its release.
//  - a drag on an edge trims, snapped, clamped to time 0 and 0.1 s, committed once at release;
//  - a click on a diamond cycles through the keyframes at that time and seeks there; a drag moves
//    them all, one undo step at release; Delete removes the selected keyframe of a selected block;
//  - the block's and the diamond's context menus.
// `TextLaneEditor::install` also gives the header column its text and adjustment headers.
// Nothing of the project lives here; every change is one engine operation. Owned by the lane
// view (a child object); main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/lanes/LaneGesture.h"
#include "timeline/lanes/TextOverlayLane.h"

#include <QObject>
#include <QRectF>

#include <optional>
#include <vector>

class QMenu;
class QPainter;

namespace cutova {

class AppState;
class TimelineViewModel;
class TrackHeaderColumn;
class TrackLanesView;
struct TextTrack;

// The gestures in progress and the selections the blocks draw.
struct TextLaneState {
    std::optional<Uuid> hoveredOverlayID;
    // The move: its overlay and live offset (px), set while it runs unrefused.
    std::optional<Uuid> moveOverlayID;
    double moveOffset = 0;
    // The trim: the overlay, its edge and the clamped, snapped displacement (px).
    std::optional<Uuid> trimOverlayID;
    std::optional<TextTrimEdge> trimEdge;
    double trimDelta = 0;
    // The selected keyframe with its overlay, and a diamond drag.
    std::optional<Uuid> keyframeOverlayID;
    std::optional<TextKeyframeRef> selectedKeyframe;
    std::optional<Uuid> keyframeDragOverlayID;
    std::vector<TextKeyframeRef> draggingRefs;
    double keyframeDragOffset = 0;
};

class TextLaneEditor : public QObject {
    Q_OBJECT
  public:
    // Draws the text lanes of the lane view and adds the text tool to its gesture rule; gives the
    // header column its text and adjustment headers.
    static TextLaneEditor* install(TrackLanesView& lanes, TrackHeaderColumn& headers, const TimeScale& scale,
                                   AppState& appState, TimelineViewModel& viewModel);

    const TextLaneState& state() const { return state_; }
    TextLaneState& state() { return state_; }

    // A built block under a lane point: the overlay, its track and its rectangle in view
    // coordinates; none off the text lanes or between blocks.
    struct BlockAt {
        const TextTrack* track = nullptr;
        const TextOverlay* overlay = nullptr;
        QRectF rect;
    };
    std::optional<BlockAt> blockAt(const LaneHit& hit) const;
    // Every block built on a text row, in drawing order, with its rectangle in view coordinates.
    std::vector<BlockAt> blocksOfRow(const LaneRow& row) const;
    // The diamond's centre x (view) of a keyframe group of a block, its drag offset included.
    double diamondX(const BlockAt& block, const TextKeyframeGroup& group) const;

    // The context menus, built from the current state (not shown); null when a diamond's would
    // be empty.
    QMenu* blockMenu(const TextOverlay& overlay, QWidget* parent);
    QMenu* diamondMenu(const TextOverlay& overlay, const TextKeyframeGroup& group, QWidget* parent);

    // Deletes the selected keyframe when its block is selected and the key went to no text field.
    bool deleteSelectedKeyframe(QObject* keyTarget);

    TrackLanesView& lanes() { return lanes_; }
    AppState& appState() { return appState_; }
    TimelineViewModel& viewModel() { return viewModel_; }
    double zoom() const { return scale_.zoom(); }
    const TimeScale& scale() const { return scale_; }
    void repaint();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TextLaneEditor(TrackLanesView& lanes, const TimeScale& scale, AppState& appState, TimelineViewModel& viewModel);
    void paintLane(QPainter& painter, const LaneRow& row, const QRectF& rect, const QRect& exposed);
    void paintBlock(QPainter& painter, const BlockAt& block, bool isSelected);
    TextDragState dragState() const;

    TrackLanesView& lanes_;
    const TimeScale& scale_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
    TextLaneState state_;
};

} // namespace cutova
