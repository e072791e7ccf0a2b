/*
 * Draws the scrolling timeline lanes and turns mouse, wheel, touchpad and key input into gestures
 * and signals. The layout from setLaneLayout says where rows lie, the project says what is in
 * them, and scale_ converts between time, content x and view x; scrolling has to update scale_
 * before anything is painted or hit-tested. A mouse event becomes a LaneHit through hitAt and goes
 * to gestures_, whose tools act on it. Changes in app state or the view model come back through
 * subscriptions, which repaint the whole viewport or only the strip or lane affected. Painting
 * runs from background to rows to overlays.
 */
#include "timeline/lanes/TrackLanesView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "model/TimelineColor.h"
#include "state/AppState.h"
#include "timeline/ClipLookup.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimelineFrameMath.h"
#include "timeline/lanes/AdjustmentLayerBlocks.h"
#include "timeline/lanes/LaneEditing.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// Clicks on a clip select it and its group; Ctrl or Shift toggles the group in the selection. A
// drag past 10 px belongs to this tool until a clip drag replaces it.
class ClipSelectTool : public LaneTool {
  public:
    explicit ClipSelectTool(AppState& appState) : appState_(appState) {}
    // A press on an empty part of a lane is refused, which is what lets clicked read the clip id
    // without a check.
    std::optional<double> claim(const LaneHit& press) override {
        if (!press.clipID) return std::nullopt;
        return 10.0;
    }
    void clicked(const LaneHit& press) override {
        const bool extend = press.modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
        appState_.selectClipGroup(*press.clipID, extend);
    }

  private:
    AppState& appState_;
};

// Multiplies the colour's own alpha instead of replacing it: a colour at alpha 0.5 given 0.5 ends
// at 0.25.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor tagColor(TimelineColor tag, double opacity) {
    const ColorValue c = color(tag);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(opacity));
}

// Lasting empty lists for clips without cached media. They let the lookups while painting choose
// between two existing vectors, so the choice neither copies a list nor creates a temporary one.
const std::vector<QImage> kNoThumbnails;
const std::vector<float> kNoSamples;

} // namespace

TrackLanesView::TrackLanesView(AppState& appState, TimelineViewModel& viewModel, TimeScale& scale, QWidget* parent)
    : QAbstractScrollArea(parent), appState_(appState), viewModel_(viewModel), scale_(scale),
      clipPainter_(std::make_unique<BlockClipPainter>()) {
    setObjectName(QStringLiteral("timelineLanes"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    // Qt does not clear the viewport before a paint with this attribute, so paintEvent has to
    // cover every exposed pixel itself. paintBackground does that wherever no opaque clip lane
    // will.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is down, and the hover and cursor code in
    // mouseMoveEvent would not run.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    gestures_.addTool(std::make_unique<ClipSelectTool>(appState_), 0);

    // Wheel zooming has no end event of its own. Each Ctrl+wheel step restarts this timer, so the
    // gesture ends 300 ms after the last step unless releasing Ctrl ends it sooner.
    wheelZoomEnd_.setSingleShot(true);
    wheelZoomEnd_.setInterval(300);
    connect(&wheelZoomEnd_, &QTimer::timeout, this, [this] { endWheelZoom(); });

    auto repaint = [this](const auto&) { viewport()->update(); };
    // The clip index is rebuilt before the repaint is requested, because painting and hit tests
    // use the positions it returns to index straight into the project's clip lists.
    appState_.currentProject.subscribe(
        this,
        [this](const std::optional<Project>& project) {
            index_.rebuild(project ? &project->timeline : nullptr);
            viewport()->update();
        },
        Delivery::currentThenChanges);
    appState_.selectedClipIDs.subscribe(this, repaint);
    appState_.soloedTrackIDs.subscribe(this, repaint);
    // The clip drag's fields and the snap guide repaint only what they move (LaneEditing).
    viewModel_.dragTextOffset.subscribe(this, repaint);
    // A trim step repaints the lane it ripples and the snap guide's strips, not the whole view.
    viewModel_.trimRippleDelta.subscribe(this, [this](double) { updateLaneOfClip(viewModel_.trimRippleClipID.get()); });
    // Repaints the strip the guide leaves and the one it enters. The strip is 5 px wide around a
    // 2-px line to allow for rounding: with the guide at content x 500 and a scroll of 100, pixels
    // 398 to 402 are repainted and the line covers 399 to 401.
    viewModel_.snapIndicatorX.subscribe(this, [this](const std::optional<double>& x) {
        auto strip = [this](double contentX) {
            return QRect(int(std::floor(contentX - scale_.scrollX())) - 2, 0, 5, viewport()->height());
        };
        if (snapGuideX_) viewport()->update(strip(*snapGuideX_));
        if (x) viewport()->update(strip(*x));
        snapGuideX_ = x;
    });
    viewModel_.thumbnailCache.subscribe(this, repaint);
    // peaks_ is handed to the clip painter together with the samples, so it is emptied whenever
    // the samples may have changed.
    viewModel_.waveformCache.subscribe(this, [this](const auto&) {
        peaks_.clear();
        viewport()->update();
    });
    appState_.playheadClock.time.subscribe(this, [this](double time) { playheadMoved(time); });
    editing_ = new LaneEditing(*this, appState_, viewModel_, scale_);
}

TrackLanesView::~TrackLanesView() = default;

// Only the pointer is kept. The layout must stay alive until another one or null is set, since
// painting, hit tests and scroll ranges read it later.
void TrackLanesView::setLaneLayout(const LaneLayout* layout) {
    layout_ = layout;
    updateScrollRanges();
    viewport()->update();
}

void TrackLanesView::setContentWidth(double width) {
    contentWidth_ = width;
    updateScrollRanges();
    viewport()->update();
}

// Repaints just the lane that holds the clip. If there is no clip id, project, layout or matching
// row, it falls back to the whole viewport, so a failed lookup costs time but leaves nothing
// stale.
void TrackLanesView::updateLaneOfClip(const std::optional<Uuid>& clipID) {
    const auto& project = appState_.currentProject.get();
    if (clipID && project && layout_)
        if (const auto location = locateClip(*clipID, project->timeline)) {
            const auto& tracks = location->isAudio ? project->timeline.audioTracks : project->timeline.videoTracks;
            if (const LaneRow* row = layout_->laneOf(tracks[location->trackIndex].id)) {
                const double top = row->y - verticalOffset();
                // The top is rounded down and one row is added, so a lane at a fractional position
                // is covered. Top 10.5 with height 40 gives rows 10 to 50, which reach past the
                // lane's end at 50.5.
                viewport()->update(QRect(0, int(std::floor(top)), viewport()->width(), int(std::ceil(row->height)) + 1));
                return;
            }
        }
    viewport()->update();
}

void TrackLanesView::setClipPainter(std::unique_ptr<ClipPainter> painter) {
    clipPainter_ = std::move(painter);
    viewport()->update();
}

void TrackLanesView::setTextLanePainter(RowPainter painter) {
    textLanePainter_ = std::move(painter);
    viewport()->update();
}

// The cursor is also remembered, because it is what the view returns to when no tool asks for a
// hover cursor or when Escape cancels a drag.
void TrackLanesView::setToolCursor(const QCursor& cursor) {
    toolCursor_ = cursor;
    viewport()->setCursor(cursor);
}

double TrackLanesView::verticalOffset() const {
    return verticalScrollBar()->value();
}

// Only the lower bound is applied here; the scroll bar itself limits the value to its range, so
// the content width should be set before scrolling far right.
void TrackLanesView::scrollToX(double x) {
    horizontalScrollBar()->setValue(int(std::lround(std::max(0.0, x))));
}

// Content sizes are rounded up so the last partial pixel can be reached: a width of 2000.3 in an
// 800-px view gives a range of 0 to 1201. Content smaller than the view gives a range of 0 to 0.
void TrackLanesView::updateScrollRanges() {
    const QSize view = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(std::max(1, view.width()));
    h->setRange(0, std::max(0, int(std::ceil(contentWidth_)) - view.width()));
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(std::max(1, view.height()));
    v->setRange(0, std::max(0, int(std::ceil(layout_ ? layout_->stackHeight : 0)) - view.height()));
    // Shrinking the range can pull the scroll value back, so the scale is given the resulting
    // value explicitly.
    scale_.setScrollX(h->value());
}

void TrackLanesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
    emit viewportResized(viewport()->width(), viewport()->height());
}

// The scale is updated before the signal, so listeners that convert times already see the new
// offset. The whole viewport is repainted instead of shifting its pixels, because the playhead and
// the lane decorations do not all move with the content.
void TrackLanesView::scrollContentsBy(int dx, int dy) {
    if (dx) {
        scale_.setScrollX(horizontalScrollBar()->value());
        emit horizontalOffsetChanged(scale_.scrollX());
    }
    if (dy) emit verticalOffsetChanged(verticalOffset());
    viewport()->update();
}

// The x is limited to 100 px outside the view before it becomes an integer, so a distant playhead
// at high zoom cannot overflow. In an 800-px view, x 5000 becomes 900, and every position beyond
// that shares one rectangle.
QRect TrackLanesView::playheadRect(double time) const {
    const double x = scale_.viewX(time);
    const double clamped = std::clamp(x, -100.0, double(viewport()->width()) + 100.0);
    return QRect(int(std::floor(clamped)) - 2, 0, 5, viewport()->height());
}

// Ticks that stay within the same pixel, or move about far outside the view, give an equal
// rectangle and cost no repaint. Otherwise the old place is repainted too, or the line would leave
// a trail.
void TrackLanesView::playheadMoved(double time) {
    const QRect next = playheadRect(time);
    if (next == playheadRect_) return;
    viewport()->update(playheadRect_);
    viewport()->update(next);
    playheadRect_ = next;
}

// Position, time and modifiers are filled in for every hit. The row is set only where the layout
// has one, and the clip only in a clip lane with a clip at that time, so tools have to test both.
LaneHit TrackLanesView::hitAt(QPointF viewPos, Qt::KeyboardModifiers modifiers) const {
    LaneHit hit;
    hit.viewPos = viewPos;
    hit.lanePos = QPointF(scale_.contentXAtViewX(viewPos.x()), viewPos.y() + verticalOffset());
    hit.time = scale_.timeAtContentX(hit.lanePos.x());
    hit.modifiers = modifiers;
    if (!layout_) return hit;
    if (const LaneRow* row = layout_->rowAt(hit.lanePos.y())) {
        hit.row = *row;
        const auto& project = appState_.currentProject.get();
        if (project && row->isClipLane()) {
            const auto& tracks = row->kind == LaneRowKind::video ? project->timeline.videoTracks
                                                                 : project->timeline.audioTracks;
            // The layout and the project are set separately, so a row may name a track index the
            // current project does not have. Such a row is kept in the hit, but without a clip.
            if (row->index >= 0 && row->index < int(tracks.size())) {
                const Track& track = tracks[std::size_t(row->index)];
                if (auto clip = index_.clipAt(track, hit.time, appState_.selectedClipIDs.get()))
                    hit.clipID = track.clips[std::size_t(*clip)].id;
            }
        }
    }
    return hit;
}

// The background goes first, then the rows from top to bottom, then the overlays that cross lanes.
// The count of clips without media starts at zero for each paint and is reported at the end.
void TrackLanesView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    clipsDrawnWithoutMedia_ = 0;
    paintBackground(painter, exposed);
    if (layout_) {
        const double yOffset = verticalOffset();
        const double width = viewport()->width();
        const auto& rows = layout_->rows;
        // Finds the first row reaching below the top of the exposed area, which requires rows in
        // order from top to bottom. With rows 0-40 and 40-80 and an exposed top of 40, it starts
        // at the second, since the first ends exactly there.
        auto it = std::lower_bound(rows.begin(), rows.end(), exposed.top() + yOffset,
                                   [](const LaneRow& row, double y) { return row.bottom() <= y; });
        for (; it != rows.end() && it->y - yOffset <= exposed.bottom(); ++it) {
            const LaneRow& row = *it;
            if (row.height <= 0) continue;
            const QRectF rect(0, row.y - yOffset, width, row.height);
            switch (row.kind) {
            case LaneRowKind::video:
            case LaneRowKind::audio: paintClipLane(painter, row, rect, exposed); break;
            case LaneRowKind::text: paintTextLane(painter, row, rect, exposed); break;
            case LaneRowKind::adjustment: paintAdjustmentLane(painter, row, rect, exposed); break;
            case LaneRowKind::reorderBar: painter.fillRect(rect, CutovaColors::accent()); break;
            case LaneRowKind::divider: painter.fillRect(rect, CutovaColors::border()); break;
            case LaneRowKind::videoDropZone:
                paintNewTrackDropZone(painter, rect.adjusted(4, 2, -4, -2), QStringLiteral("+ Video Track"));
                break;
            case LaneRowKind::audioDropZone:
                paintNewTrackDropZone(painter, rect.adjusted(4, 2, -4, -2), QStringLiteral("+ Audio Track"));
                break;
            default: break;
            }
        }
    }
    paintOverlays(painter, exposed);
    // Partial repaints emit nothing, because they say nothing about clips elsewhere in the view.
    // The argument is true only if each clip drawn had the media it needs.
    if (exposed.contains(viewport()->rect())) emit wholeViewPainted(clipsDrawnWithoutMedia_ == 0);
}

// Null for rows that are not clip lanes, for stale indices and without a project. The pointer
// leads into the current project, so it must not be kept past a project change.
const Track* TrackLanesView::trackOfLane(const LaneRow& row) const {
    const auto& project = appState_.currentProject.get();
    if (!project || !row.isClipLane()) return nullptr;
    const auto& tracks = row.kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
    if (row.index < 0 || row.index >= int(tracks.size())) return nullptr;
    return &tracks[std::size_t(row.index)];
}

// Once any track is soloed, the tracks outside the solo set look muted. The mute opacity and the
// dimming of a dragged header's lane stay separate because paintClipLane drops the first and keeps
// the second for the lock shade and divider.
TrackLanesView::LaneLook TrackLanesView::laneLook(const Track& track) const {
    const UuidSet& solo = appState_.soloedTrackIDs.get();
    const bool effectivelyMuted = !solo.empty() && !solo.count(track.id);
    LaneLook look;
    look.opacity = track.isMuted || effectivelyMuted ? 0.35 : 1.0;
    look.dragDim = layout_ && layout_->draggingTrackID == track.id ? 0.4 : 1.0; // its header is dragged
    look.fill = track.color ? tagColor(*track.color, 0.08) : CutovaColors::trackBackground();
    return look;
}

void TrackLanesView::paintBackground(QPainter& painter, const QRect& exposed) {
    // The window's colour goes only where no lane covers it with an opaque colour of its own:
    // under most of the view it would be painted over at once.
    const QColor& background = CutovaColors::timelineBackground();
    const double yOffset = verticalOffset();
    // Everything above this y is already filled or will be covered by an opaque lane. With opaque
    // lanes at 0-40 and 80-120 and a muted one between, it moves to 40, the gap 40-80 is filled on
    // reaching the third lane, and it moves on to 120.
    double from = exposed.top();
    const double end = double(exposed.bottom()) + 1;
    if (layout_) {
        const auto& rows = layout_->rows;
        auto it = std::lower_bound(rows.begin(), rows.end(), exposed.top() + yOffset,
                                   [](const LaneRow& row, double y) { return row.bottom() <= y; });
        for (; it != rows.end() && it->y - yOffset < end; ++it) {
            const double top = it->y - yOffset, bottom = top + it->height;
            // Whole pixel rows only, where the lane's fill meets the background's exactly.
            if (it->height <= 0 || top != std::floor(top) || bottom != std::floor(bottom)) continue;
            const Track* track = trackOfLane(*it);
            // Text and adjustment lanes, dividers and drop zones have no clip track, so the
            // background is laid under them as well.
            if (!track) continue;
            const LaneLook look = laneLook(*track);
            if (look.opacity * look.dragDim != 1.0 || look.fill.alpha() != 255) continue;
            if (top > from) fillInBands(painter, QRectF(exposed.left(), from, exposed.width(), top - from), background);
            from = std::max(from, bottom);
        }
    }
    if (end > from) fillInBands(painter, QRectF(exposed.left(), from, exposed.width(), end - from), background);
}

// The order decides what stays visible: the editing graphics lie lowest, the snap guide over them
// and the playhead on top.
void TrackLanesView::paintOverlays(QPainter& painter, const QRect& exposed) {
    editing_->paint(painter, exposed);
    const double height = viewport()->height();
    if (const auto snapX = viewModel_.snapIndicatorX.get()) {
        const QRectF guide(*snapX - scale_.scrollX() - 1, 0, 2, height);
        if (guide.intersects(exposed)) fillInBands(painter, guide, QColor(255, 204, 0, int(255 * 0.8)));
    }
    const double time = appState_.playheadClock.time.get();
    // The rectangle is stored again here because scrolling or zooming moves the playhead on screen
    // without a clock tick. The next playheadMoved then clears the place where the line was really
    // drawn.
    playheadRect_ = playheadRect(time);
    if (playheadRect_.intersects(exposed)) {
        const double x = scale_.viewX(time);
        painter.setRenderHint(QPainter::Antialiasing, true);
        fillInBands(painter, QRectF(x - 0.75, 0, 1.5, height), CutovaColors::playhead());
    }
}

// Paints one clip lane: the fill, the clips at their live drag and trim positions, then the lock
// shade and divider. The stored clips are never changed; drags and trims only shift the x used for
// drawing.
void TrackLanesView::paintClipLane(QPainter& painter, const LaneRow& row, const QRectF& rect, const QRect& exposed) {
    const Track* lane = trackOfLane(row);
    if (!lane) return;
    const Track& track = *lane;
    const UuidSet& selected = appState_.selectedClipIDs.get();
    const LaneLook look = laneLook(track);
    const double dragDim = look.dragDim;

    painter.save();
    painter.setClipRect(rect.intersected(QRectF(exposed)), Qt::IntersectClip);
    painter.setOpacity(look.opacity);
    // The two factors multiply: a muted lane whose header is being dragged is drawn at 0.35 x 0.4
    // = 0.14.
    painter.setOpacity(painter.opacity() * dragDim);
    painter.setFont(CutovaTypography::labelSmall()); // the clips' names: set once for the lane
    fillInBands(painter, rect, look.fill);

    const double zoom = scale_.zoom();
    const double scrollX = scale_.scrollX();
    const double viewWidth = viewport()->width();
    const bool dragging = viewModel_.isDraggingClip.get();
    const auto& dragClip = viewModel_.dragClipID.get();
    const bool dragLeavesLane = viewModel_.dragTargetTrackID.get().has_value() || viewModel_.dragWillCreateTrack.get();
    const auto& thumbnails = viewModel_.thumbnailCache.get();
    const auto& waveforms = viewModel_.waveformCache.get();

    // The ripple preview of a trim shifts the later clips of its own track.
    std::optional<double> rippleFrom;
    // This stays empty when the trimmed clip is on another track, so only the lane holding that
    // clip shows the ripple.
    if (const auto& rippleID = viewModel_.trimRippleClipID.get())
        for (const Clip& clip : track.clips)
            if (clip.id == *rippleID) rippleFrom = clip.timelineStart;

    // Where the clips drawn so far reach (view x): a clip clear of them lies on the bare lane.
    const bool opaqueLane = look.opacity * dragDim == 1.0 && look.fill.alpha() == 255;
    // Kept between calls so its storage is reused from lane to lane. It has to be cleared first,
    // or spans from another lane would count as overlaps here.
    thread_local std::vector<std::pair<double, double>> drawn;
    drawn.clear();
    for (int i : index_.visibleClips(track, zoom, scrollX, viewWidth, selected,
                                     dragging ? dragClip : std::optional<Uuid>())) {
        const Clip& clip = track.clips[std::size_t(i)];
        const bool isSelected = selected.count(clip.id) > 0;
        double x = scale_.contentX(clip.timelineStart);
        // The dragged clip always follows the pointer. The other selected clips follow only if the
        // dragged one is itself selected, so dragging an unselected clip moves it alone.
        if (dragging && dragClip) {
            if (*dragClip == clip.id || (isSelected && selected.count(*dragClip))) x += viewModel_.dragOffset.get();
        } else if (viewModel_.isDraggingTextOverlay.get() && viewModel_.dragTextOverlayID.get()) {
            // The same rule holds across kinds: selected clips follow a text overlay being moved
            // only when that overlay is part of the selection.
            if (appState_.selectedTextOverlayIDs->count(*viewModel_.dragTextOverlayID.get()) && isSelected)
                x += viewModel_.dragTextOffset.get();
        }
        // Clips that start at or after the trimmed clip's stored start shift by the ripple, the
        // trimmed one excepted. If it starts at 5 s and the ripple is -20 px, a clip at 8 s moves
        // 20 px left and one at 3 s stays.
        if (rippleFrom && viewModel_.trimRippleClipID.get() != clip.id && *rippleFrom <= clip.timelineStart)
            x += viewModel_.trimRippleDelta.get();
        // Applied after all the offsets, so a group dragged past the start piles up at time 0
        // instead of leaving the lane.
        x = std::max(x, 0.0);
        const double w = std::max(scale_.contentX(clip.timelineDuration()), 4.0);
        const QRectF clipRect(x - scrollX, rect.top(), w, rect.height());
        // Tested again on the shifted rectangle, since a drag or ripple can carry a clip away from
        // the exposed area.
        if (clipRect.right() < exposed.left() - 1 || clipRect.left() > exposed.right() + 1) continue;
        if (dragging && dragClip == clip.id && dragLeavesLane) continue; // its ghost follows the pointer
        auto thumbs = thumbnails.find(clip.id);
        auto samples = waveforms.find(clip.id);
        // Strips and waveforms are made for the clips drawn, not for every clip of the project.
        const bool stripLacking = clip.mediaReference.mediaType != MediaType::audio && thumbs == thumbnails.end();
        // A strip is never expected for audio, nor a waveform for an image. An entry in the cache
        // counts as present even if its list is empty, so media that yielded nothing is not asked
        // for again.
        const bool waveformLacking = clip.mediaReference.mediaType != MediaType::image && samples == waveforms.end();
        if (stripLacking || waveformLacking) {
            ++clipsDrawnWithoutMedia_;
            // This is asked on each paint until the cache has an entry. When one arrives, the
            // cache subscriptions in the constructor repaint the view and the clip is drawn with
            // it.
            viewModel_.wantClipMedia(clip);
        }
        ClipPaintItem item{clip, track.type, track.id, clipRect, QRectF(exposed), zoom, isSelected,
                           thumbs != thumbnails.end() ? thumbs->second : kNoThumbnails,
                           samples != waveforms.end() ? samples->second : kNoSamples, peaks_};
        item.view = QRectF(0, 0, viewWidth, viewport()->height());
        // A little wider than the painters reach (the part of a wide clip drawn past the view's
        // edges, outlines, rounding).
        const QRectF area = clipPainter_->drawnRect(item);
        // The span is cut to the exposed part plus a margin, as only pixels painted now matter.
        // For an area of 50 to 1000 with pixels 100 to 299 exposed, it runs from 90 to 310.
        const double from = std::max(area.left(), double(exposed.left()) - 8) - 2;
        const double to = std::min(area.right(), double(exposed.right()) + 9) + 2;
        // The painter is told the colour beneath the clip only when that is certain: the lane is
        // opaque and no clip drawn earlier in this pass overlaps the span. Otherwise the ground is
        // left unset.
        if (opaqueLane && std::none_of(drawn.begin(), drawn.end(),
                                       [&](const auto& span) { return span.first < to && from < span.second; }))
            item.ground = look.fill;
        drawn.emplace_back(from, to);
        clipPainter_->paint(painter, item);
    }
    // The mute opacity ends with the clips, so the lock shade and the divider are equally strong
    // on muted and audible lanes and fade only while the header is dragged.
    painter.setOpacity(dragDim);
    if (track.isLocked) {
        fillInBands(painter, rect, QColor(0, 0, 0, int(255 * 0.1)));
        const QRectF lock(rect.center().x() - 7, rect.center().y() - 7, 14, 14);
        IconRegistry::paint(painter, lock, u"lock.fill", withOpacity(CutovaColors::textMuted(), 0.5), 14);
    }
    painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), CutovaColors::divider());
    painter.restore();
}

// Draws a clip at a rectangle of the caller's choice, as selected and with whatever media is
// cached. Unlike the lane painting it does not request missing media or count the clip, and it
// names no ground colour.
void TrackLanesView::paintClipCopy(QPainter& painter, const Clip& clip, TrackType trackType, const Uuid& trackID,
                                   const QRectF& rect, const QRect& exposed) {
    const auto& thumbnails = viewModel_.thumbnailCache.get();
    const auto& waveforms = viewModel_.waveformCache.get();
    auto thumbs = thumbnails.find(clip.id);
    auto samples = waveforms.find(clip.id);
    clipPainter_->paint(painter, ClipPaintItem{clip, trackType, trackID, rect, QRectF(exposed), scale_.zoom(), true,
                                               thumbs != thumbnails.end() ? thumbs->second : kNoThumbnails,
                                               samples != waveforms.end() ? samples->second : kNoSamples, peaks_});
}

void TrackLanesView::paintTextLane(QPainter& painter, const LaneRow& row, const QRectF& rect, const QRect& exposed) {
    // A painter that has been set takes over the whole lane, including its fill and bottom
    // divider; everything below serves only when there is none.
    if (textLanePainter_) return textLanePainter_(painter, row, rect, exposed);
    const auto& project = appState_.currentProject.get();
    if (!project || row.index < 0 || row.index >= int(project->timeline.textTracks.size())) return;
    const TextTrack& track = project->timeline.textTracks[std::size_t(row.index)];
    painter.save();
    painter.setClipRect(rect.intersected(QRectF(exposed)), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setOpacity(track.isHidden ? 0.35 : 1.0);
    painter.fillRect(rect, CutovaColors::trackBackground());
    painter.setFont(CutovaTypography::labelSmall());
    const UuidSet& selected = appState_.selectedTextOverlayIDs.get();
    for (const TextOverlay& overlay : track.overlays) {
        const double x = scale_.viewX(overlay.timelineStart);
        // At least 4 px, so a very short overlay stays visible when zoomed far out. The culling on
        // the next line uses this widened size.
        const double w = std::max(scale_.contentX(overlay.duration), 4.0);
        if (x > exposed.right() + 1 || x + w < exposed.left() - 1) continue;
        const QRectF block(x, rect.top() + 4, w, rect.height() - 8);
        painter.setPen(selected.count(overlay.id) ? QPen(CutovaColors::accent(), 2) : Qt::NoPen);
        painter.setBrush(designColor("A855F7", 0.6));
        painter.drawRoundedRect(block, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(block.adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(overlay.text, Qt::ElideRight, block.width() - 10));
    }
    painter.setOpacity(1.0);
    painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), CutovaColors::divider());
    painter.restore();
}

void TrackLanesView::paintAdjustmentLane(QPainter& painter, const LaneRow& row, const QRectF& rect,
                                         const QRect& exposed) {
    const auto& project = appState_.currentProject.get();
    if (!project || row.index < 0 || row.index >= int(project->timeline.adjustmentTracks.size())) return;
    paintAdjustmentLayers(painter, project->timeline.adjustmentTracks[std::size_t(row.index)], rect, exposed, scale_,
                          appState_.selectedAdjustmentLayerID.get());
}

// --- input

void TrackLanesView::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        if (!wheelZooming_) {
            wheelZooming_ = true;
            wheelMagnification_ = 1;
            emit zoomGestureBegan(event->position().x());
        }
        // Four notches double the zoom; a touchpad's finer steps scale in proportion.
        wheelMagnification_ *= std::pow(2.0, angle.y() / 480.0);
        // The signal carries the total factor since the gesture began, not the last step. One
        // 120-unit notch gives about 1.19, and the same notch back returns it to 1.
        emit zoomGestureChanged(wheelMagnification_);
        wheelZoomEnd_.start();
        event->accept();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    // Devices that report pixels are followed exactly; for the others half the angle is used, so a
    // 120-unit notch scrolls 60 px.
    const QPoint step = pixels.isNull() ? angle / 2 : pixels;
    if (event->modifiers() & Qt::ShiftModifier) {
        // The horizontal step is the fallback because some platforms already swap the axes while a
        // modifier is held, which leaves the vertical step at zero.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (step.y() ? step.y() : step.x()));
    } else {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - step.y());
    }
    event->accept();
}

// Both the timer and the release of Ctrl lead here. The flag lets only the first of them emit the
// end, so each began signal is matched by one ended signal.
void TrackLanesView::endWheelZoom() {
    if (!wheelZooming_) return;
    wheelZoomEnd_.stop();
    wheelZooming_ = false;
    emit zoomGestureEnded(wheelMagnification_);
}

bool TrackLanesView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter: emit hoverChanged(true); break;
    case QEvent::Leave:
        // While a tool owns a drag, the pointer leaving the viewport is part of that drag, so the
        // hover state is left alone until the release.
        if (!gestures_.owner()) gestures_.leave();
        emit hoverChanged(false);
        break;
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // A begin event does not yet say which gesture follows, so the zoom starts at the
            // first zoom step. A gesture without one emits neither began nor ended.
            nativeZooming_ = false;
            break;
        case Qt::ZoomNativeGesture:
            if (!nativeZooming_) {
                nativeZooming_ = true;
                nativeMagnification_ = 1;
                emit zoomGestureBegan(gesture->position().x());
            }
            // Each value is a relative change and the steps compound: two steps of 0.1 give 1.21,
            // which is sent as the total so far.
            nativeMagnification_ *= 1 + gesture->value();
            emit zoomGestureChanged(nativeMagnification_);
            break;
        case Qt::EndNativeGesture:
            if (nativeZooming_) {
                nativeZooming_ = false;
                emit zoomGestureEnded(nativeMagnification_);
            }
            break;
        default: break;
        }
        event->accept();
        return true;
    }
    default: break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TrackLanesView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    gestures_.press(hitAt(event->position(), event->modifiers()));
    // Escape is watched only if a tool took the press. Otherwise the key keeps its usual meaning
    // in the window.
    watchEscape(gestures_.owner() != nullptr);
    event->accept();
}

void TrackLanesView::mouseMoveEvent(QMouseEvent* event) {
    const LaneHit hit = hitAt(event->position(), event->modifiers());
    // While a tool owns the gesture, the hover cursor is not looked up, so the lanes passed over
    // cannot change the drag's cursor.
    if (gestures_.owner()) {
        gestures_.move(hit);
        return;
    }
    gestures_.hover(hit);
    viewport()->setCursor(gestures_.hoverCursor(hit).value_or(toolCursor_));
}

void TrackLanesView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    // The hit is taken before the release, while the layout and project are still those the drag
    // ran on. The Escape watch also ends first, so it is off during whatever the release sets
    // going.
    const LaneHit hit = hitAt(event->position(), event->modifiers());
    watchEscape(false);
    gestures_.release(hit);
    // The drag's cursor ends with it: whatever lies under the pointer now sets the next one.
    gestures_.hover(hit);
    viewport()->setCursor(gestures_.hoverCursor(hit).value_or(toolCursor_));
}

void TrackLanesView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && gestures_.doubleClick(hitAt(event->position(), event->modifiers()))) {
        event->accept();
        return;
    }
    mousePressEvent(event); // a double click nobody takes is a second press
}

void TrackLanesView::contextMenuEvent(QContextMenuEvent* event) {
    if (gestures_.contextMenu(hitAt(event->pos(), event->modifiers()), event->globalPos())) {
        event->accept();
        return;
    }
    QAbstractScrollArea::contextMenuEvent(event);
}

void TrackLanesView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && gestures_.owner()) {
        watchEscape(false);
        gestures_.cancel();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The filter sits on the application because the key may go to another widget during a drag. The
// early return keeps installs and removals paired, so repeated calls are harmless.
void TrackLanesView::watchEscape(bool on) {
    if (on == watchingEscape_) return;
    watchingEscape_ = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Escape arrives in two steps. Accepting the ShortcutOverride makes Qt deliver it as a key press
// instead of firing a shortcut, and that press then cancels the gesture and is swallowed. The
// event type is tested before the cast, since this filter sees the application's events of all
// kinds.
bool TrackLanesView::eventFilter(QObject* watched, QEvent* event) {
    if (watchingEscape_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // the key press follows, and the window's Escape does not fire
            return true;
        }
        watchEscape(false);
        gestures_.cancel();
        viewport()->setCursor(toolCursor_);
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TrackLanesView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) endWheelZoom();
    QAbstractScrollArea::keyReleaseEvent(event);
}

// Without focus the rest of the gesture may never reach this view, so a drag is cancelled instead
// of left half done. A wheel zoom needs nothing here, as its timer still ends it.
void TrackLanesView::focusOutEvent(QFocusEvent* event) {
    watchEscape(false);
    gestures_.cancel();
    QAbstractScrollArea::focusOutEvent(event);
}

} // namespace cutova
