// The column of track headers left of the lanes, 120 px wide: a 28-px band level with the ruler,
// then one header per row of the container's LaneLayout, moved up by the lanes' vertical scroll
// offset so every header stays level with its lane, and under each video and audio header its
// resize handle. Video and audio rows get a TrackHeaderView whose every control is bound to one
// engine operation; text and adjustment rows get the header their own views supply
// (`setHeaderFactory`), or, until one is supplied, a painted name. Headers are kept per track id,
// so a header keeps its state (an edit in progress) while the tracks around it move.
//
// The column is also the drop target of the reorder drag: a header dragged over a video or audio
// row puts the insertion line above it, and dropped there moves the track (TrackReorderDrop.h).
// The reorder state belongs to the container, which hands in a getter and a setter.
// Owned by the timeline container; main thread only.
#pragma once

#include "timeline/frame/LaneLayout.h"
#include "timeline/frame/TrackReorderDrop.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <unordered_map>

namespace cutova {

class AppState;
class TimelineViewModel;
class TrackHeaderView;
class TrackResizeHandle;
struct TrackHeaderInputs;

class TrackHeaderColumn : public QWidget {
    Q_OBJECT
  public:
    TrackHeaderColumn(AppState& appState, TimelineViewModel& viewModel, QWidget* parent = nullptr);
    ~TrackHeaderColumn() override;

    void setLaneLayout(const LaneLayout* layout);
    void setVerticalOffset(double offset);
    double verticalOffset() const { return offset_; }

    // The header of a text or adjustment track, made once per track id by that kind's own view
    // (given the id and this column as parent). It keeps itself current; the column places it on
    // its row, sized to the row, and deletes it when the track goes.
    using HeaderFactory = std::function<QWidget*(const Uuid& trackID, QWidget* parent)>;
    void setHeaderFactory(LaneRowKind kind, HeaderFactory factory);

    using ReorderGetter = std::function<TrackReorderState()>;
    using ReorderSetter = std::function<void(TrackReorderState)>;
    void setReorderBinding(ReorderGetter get, ReorderSetter set);

    // The header and handle of a video or audio track, the header of any other track; null when
    // the track has none.
    TrackHeaderView* headerOf(const Uuid& trackID) const;
    TrackResizeHandle* handleOf(const Uuid& trackID) const;
    QWidget* rowHeaderOf(const Uuid& trackID) const;

    // The inputs the column hands the header of a video or audio track (what its controls call).
    TrackHeaderInputs headerInputs(const Track& track, TrackType type) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void syncHeaders();
    void placeHeaders();
    std::optional<ReorderTarget> targetAt(QPointF pos) const;
    void moveHoverTo(std::optional<ReorderTarget> target);
    TrackReorderState reorderState() const;
    void setReorderState(TrackReorderState state);

    AppState& appState_;
    TimelineViewModel& viewModel_;
    const LaneLayout* layout_ = nullptr;
    double offset_ = 0;
    std::map<LaneRowKind, HeaderFactory> factories_;
    std::unordered_map<Uuid, QPointer<QWidget>> headers_;
    std::unordered_map<Uuid, QPointer<TrackResizeHandle>> handles_;
    QWidget* band_ = nullptr;
    ReorderGetter getReorder_;
    ReorderSetter setReorder_;
    TrackReorderState ownReorder_; // when no container binds the state
    std::optional<ReorderTarget> hoverTarget_;
};

} // namespace cutova
