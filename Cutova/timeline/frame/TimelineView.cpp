/*
 * Joins the toolbar, header column, ruler and lane area into one panel and keeps them in step with
 * the app state. A change to the project, track heights, dragged media type, drop hover or reorder
 * state leads to relayout, which rebuilds the shared layout, hands it to lanes and headers and
 * then resizes the scrollable content. Zoom changes, committed or live, meet in
 * applyEffectiveZoom, which rescales around an anchor and reports the new visible area to the view
 * model. Ruler scrubs pass a throttle on their way to a seek, and the release makes up for a
 * dropped last move.
 */
#include "timeline/frame/TimelineView.h"

#include "design/DesignSystem.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "preview/RazorCursor.h"
#include "timeline/frame/MarkersOverlay.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimelineToolbarView.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/frame/TrackResizeHandle.h"
#include "timeline/lanes/ClipContextMenu.h"
#include "timeline/lanes/LaneEditing.h"
#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/TextLaneEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace cutova {

namespace {

// Default clock of the scrub throttle, in seconds. It is steady, so a change of the system time
// cannot make the interval between two scrub moves jump or turn negative.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QWidget* divider(QWidget* parent, bool vertical) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, CutovaColors::divider());
    line->setPalette(palette);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

} // namespace

TimelineView::TimelineView(TimelineViewModel& viewModel, AppState& appState, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), appState_(appState), scrubThrottle_(steadySeconds) {
    setObjectName(QStringLiteral("timelineView"));
    setMinimumHeight(180);
    // The scale gets its zoom before the children that take a reference to it are built. A factor
    // of 1.0 means no pinch is running. The cutova:: prefix is needed because the member
    // effectiveZoom() hides the free function here.
    scale_.setZoom(cutova::effectiveZoom(appState_.zoomLevel.get(), 1.0));
    baseZoom_ = appState_.zoomLevel.get();

    toolbar_ = new TimelineToolbarView(appState_, viewModel_, [this](double zoom) { baseZoom_ = zoom; }, this);
    body_ = new QWidget(this);
    headers_ = new TrackHeaderColumn(appState_, viewModel_, body_);
    ruler_ = new TimeRulerView(appState_, scale_, body_);
    lanes_ = new TrackLanesView(appState_, viewModel_, scale_, body_);
    ClipEditor::install(*lanes_, scale_, appState_, viewModel_);
    TextLaneEditor::install(*lanes_, *headers_, scale_, appState_, viewModel_);

    // With this binding reorder_ is the one copy of the reorder state. A change made by the
    // headers comes back through setTrackReorder and relayouts, so lanes and headers get the same
    // rows.
    headers_->setReorderBinding([this] { return reorder_; },
                                [this](TrackReorderState reorder) { setTrackReorder(std::move(reorder)); });
    // The tool asks for the layout through a getter to the member, whose address stays the same
    // while relayout replaces its contents.
    lanes_->gestures().addTool(std::make_unique<TrackResizeTool>(viewModel_, [this] { return &layout_; }), 20);
    clipMenus_ = new ClipContextMenuController(appState_, viewModel_, *lanes_, this);
    markers_ = new MarkersOverlay(appState_, viewModel_, scale_, *ruler_, lanes_->viewport(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar_);
    column->addWidget(divider(this, false));
    column->addWidget(body_, 1);

    auto* grid = new QGridLayout(body_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The headers span both grid rows because they draw their own band level with the ruler. Ruler
    // and lanes share column 2, so a content x falls at the same place in both.
    grid->addWidget(headers_, 0, 0, 2, 1);
    grid->addWidget(divider(body_, true), 0, 1, 2, 1);
    grid->addWidget(ruler_, 0, 2);
    grid->addWidget(lanes_, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(2, 1);

    connect(lanes_, &TrackLanesView::horizontalOffsetChanged, this, [this](double) {
        reportVisibleArea();
        ruler_->update();
    });
    connect(lanes_, &TrackLanesView::verticalOffsetChanged, headers_, &TrackHeaderColumn::setVerticalOffset);
    // The viewport's width is the lower bound of the content width, so a resize must recompute
    // that as well as report the visible area.
    connect(lanes_, &TrackLanesView::viewportResized, this, [this](int, int) {
        updateContentWidth();
        reportVisibleArea();
    });
    connect(lanes_, &TrackLanesView::zoomGestureBegan, this, &TimelineView::beginZoomGesture);
    connect(lanes_, &TrackLanesView::zoomGestureChanged, this, &TimelineView::updateZoomGesture);
    connect(lanes_, &TrackLanesView::zoomGestureEnded, this, &TimelineView::endZoomGesture);
    connect(lanes_, &TrackLanesView::hoverChanged, this, [this](bool over) {
        isHoveringContent_ = over;
        updateCursor();
    });
    lanes_->editing().drops().setEmptyAreaHoverHandler([this](bool hovering) { setMediaDragHover(hovering); });
    connect(ruler_, &TimeRulerView::scrubChanged, this, &TimelineView::scrubTo);
    connect(ruler_, &TimeRulerView::scrubEnded, this, &TimelineView::endScrub);

    // Split availability depends on the project, the selection and the playhead, so each of the
    // three subscriptions calls updateCanSplit.
    appState_.currentProject.subscribe(this, [this](const auto&) {
        relayout();
        updateCanSplit();
    });
    viewModel_.trackHeights.subscribe(this, [this](const auto&) { relayout(); });
    appState_.draggingMediaType.subscribe(this, [this](const auto&) { relayout(); });
    appState_.zoomLevel.subscribe(this, [this](double) { zoomLevelChanged(); });
    appState_.currentTool.subscribe(this, [this](TimelineTool) { updateCursor(); });
    appState_.selectedClipIDs.subscribe(this, [this](const auto&) { updateCanSplit(); });
    appState_.playheadClock.time.subscribe(this, [this](double) { updateCanSplit(); });

    relayout();
    updateCanSplit();
    updateCursor();
}

TimelineView::~TimelineView() = default;

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), CutovaColors::timelineBackground());
}

void TimelineView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    baseZoom_ = appState_.zoomLevel.get();
    reportAvailableWidth();
    reportVisibleArea();
}

void TimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportAvailableWidth();
    relayout();
}

void TimelineView::reportAvailableWidth() {
    const double available = width() - geometry::trackHeaderWidth;
    // Written only on a real change, so a resize that alters just the height does not touch the
    // view model's value.
    if (viewModel_.timelineAvailableWidth.get() != available) viewModel_.timelineAvailableWidth = available;
}

void TimelineView::reportVisibleArea() {
    // The visible window is the viewport's: culling against the content's width would keep
    // every clip to the right of the view.
    viewModel_.visibleScrollOffset = scale_.scrollX();
    viewModel_.visibleWidth = lanes_->viewport()->width();
}

void TimelineView::relayout() {
    const auto& project = appState_.currentProject.get();
    LaneLayoutOptions options;
    const auto& media = appState_.draggingMediaType.get();
    // Any value other than audio opens the video zone, so at most one of the two zones shows, and
    // neither without a hover.
    options.showVideoDropZone = isHoveringTimeline_ && media != MediaType::audio;
    options.showAudioDropZone = isHoveringTimeline_ && media == MediaType::audio;
    options.reorder = reorder_;
    options.availableHeight = body_->height();
    layout_ = layoutLanes(project ? &project->timeline : nullptr, viewModel_.trackHeights.get(), options);
    // The pointer is the same each time, yet both children must be told again: the header column,
    // for one, syncs its widgets in this call.
    lanes_->setLaneLayout(&layout_);
    headers_->setLaneLayout(&layout_);
    updateContentWidth();
}

void TimelineView::updateContentWidth() {
    const auto& project = appState_.currentProject.get();
    const double duration = project ? project->timeline.duration() : 0;
    const double timelineWidth = geometry::contentWidth(duration, scale_.zoom());
    const double visibleWidth = lanes_->viewport()->width();
    // The content is never narrower than the viewport: a 400 px timeline in a 900 px view gives
    // 900, a 3000 px one gives 3000. Without a project the duration counts as 0.
    const double width = std::max(timelineWidth, visibleWidth);
    lanes_->setContentWidth(width);
    ruler_->setContentWidth(width);
}

void TimelineView::applyEffectiveZoom(double anchorViewX) {
    const double zoom = cutova::effectiveZoom(appState_.zoomLevel.get(), zoomGestureScale_);
    // An unchanged zoom ends here, which lets callers apply it twice without a second scroll.
    if (zoom == scale_.zoom()) return;
    // Keep the time under the anchor where it is.
    const double anchorTime = scale_.timeAtViewX(anchorViewX);
    scale_.setZoom(zoom);
    updateContentWidth();
    // If the anchor time now lies at content x 1000 and the anchor is at view x 300, the lanes
    // scroll to 700, which puts that time at 300 again.
    lanes_->scrollToX(scale_.contentX(anchorTime) - anchorViewX);
    lanes_->viewport()->update();
    ruler_->update();
    reportVisibleArea();
}

void TimelineView::zoomLevelChanged() {
    updateCursor();
    // During a pinch the base stays put, because endZoomGesture computes the committed zoom from
    // it.
    if (!isMagnifying_) baseZoom_ = appState_.zoomLevel.get();
    // The pinch leaves its anchor here just before it commits. Other writers of the zoom leave
    // none, so they zoom around the view's left edge.
    const double anchor = pendingAnchorX_.value_or(0.0);
    pendingAnchorX_.reset();
    applyEffectiveZoom(anchor);
}

void TimelineView::beginZoomGesture(double anchorViewX) {
    gestureAnchorX_ = anchorViewX;
}

void TimelineView::updateZoomGesture(double magnification) {
    isMagnifying_ = true;
    // The new factor replaces the last one, so it must be the total since the pinch began, not a
    // step. The committed zoom level stays untouched until the end.
    zoomGestureScale_ = magnification;
    updateCursor();
    applyEffectiveZoom(gestureAnchorX_);
}

void TimelineView::endZoomGesture(double magnification) {
    const double zoom = pinchCommitZoom(baseZoom_, magnification);
    // The live factor goes before the committed zoom is published, so every observer of the
    // zoom sees the panel at the committed value.
    isMagnifying_ = false;
    zoomGestureScale_ = 1.0;
    pendingAnchorX_ = gestureAnchorX_;
    appState_.zoomLevel = zoom;
    baseZoom_ = zoom;
    // Should the write not have reached zoomLevelChanged, the anchor must not linger for some
    // later zoom change. The call below then does the rescaling, and finds nothing to do if it
    // already happened.
    pendingAnchorX_.reset();
    applyEffectiveZoom(gestureAnchorX_);
    updateCursor();
}

void TimelineView::setScrubClock(ScrubThrottle::Clock clock) {
    scrubThrottle_ = ScrubThrottle(std::move(clock));
}

void TimelineView::scrubTo(double contentX) {
    if (appState_.isEditingTextOverlay.get()) appState_.isEditingTextOverlay = false;
    appState_.clearKeyboardFocus();
    if (!viewModel_.isAudioScrubbing) viewModel_.beginAudioScrubbing();
    // A refused move is dropped without touching lastAppliedScrubX_, which is how endScrub can
    // tell that the last position was not applied.
    if (!scrubThrottle_.admit()) return;
    lastAppliedScrubX_ = contentX;
    const double zoom = scale_.zoom();
    // Snapping comes before the rounding to a frame, so a snapped time also ends on a frame.
    viewModel_.seek(viewModel_.nearestFrame(viewModel_.snapPlayhead(geometry::time(contentX, zoom), zoom)));
}

void TimelineView::endScrub(double contentX) {
    // The release lands where the pointer is, even when its last move fell inside the throttle.
    if (lastAppliedScrubX_ != contentX) {
        const double zoom = scale_.zoom();
        viewModel_.seek(viewModel_.nearestFrame(viewModel_.snapPlayhead(geometry::time(contentX, zoom), zoom)));
    }
    lastAppliedScrubX_.reset();
    viewModel_.endAudioScrubbing();
    viewModel_.clearSnapIndicator();
}

void TimelineView::setMediaDragHover(bool hovering) {
    isHoveringTimeline_ = hovering;
    relayout();
}

void TimelineView::setTrackReorder(TrackReorderState reorder) {
    reorder_ = std::move(reorder);
    relayout();
}

void TimelineView::updateCursor() {
    // A running pinch counts like a hover, so the razor cursor does not drop out in the middle of
    // the gesture.
    const bool razor = appState_.currentTool.get() == TimelineTool::razor && (isHoveringContent_ || isMagnifying_);
    lanes_->setToolCursor(razor ? razorCursor() : QCursor(Qt::ArrowCursor));
}

void TimelineView::updateCanSplit() {
    const auto& project = appState_.currentProject.get();
    const bool can = splitAvailable(project ? &project->timeline : nullptr, appState_.selectedClipID(),
                                    appState_.currentTime());
    // The playhead's subscription can call this often, so only a change of the answer goes on to
    // the toolbar. Both sides start at false.
    if (can == canSplit_) return;
    canSplit_ = can;
    toolbar_->setCanSplit(can);
}

} // namespace cutova
