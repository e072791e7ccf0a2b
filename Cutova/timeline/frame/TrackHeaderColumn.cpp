/*
 * Keeps one header widget per track row beside the lanes, scrolls them with the lanes and takes
 * the drops that reorder tracks. Each new layout goes through syncHeaders, which creates,
 * refreshes or removes widgets by track ID, and then placeHeaders, which positions them. Text and
 * adjustment rows get their widget from a factory if one is set, and are painted here otherwise. A
 * header's drag callbacks start and end the reorder state, while the drag events in between move
 * its insertion mark. That state lives with the owner once a binding is set, and in this class
 * until then.
 */
#include "timeline/frame/TrackHeaderColumn.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "model/TimelineColor.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TrackHeaderView.h"
#include "timeline/frame/TrackResizeHandle.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <unordered_set>

namespace cutova {

namespace {

const std::vector<Track>& headerTracksOf(const Timeline& timeline, TrackType type) {
    return type == TrackType::video ? timeline.videoTracks : timeline.audioTracks;
}

} // namespace

TrackHeaderColumn::TrackHeaderColumn(AppState& appState, TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel) {
    setObjectName(QStringLiteral("trackHeaderColumn"));
    // Qt no longer clears the background for an opaque widget, so paintEvent has to cover the
    // whole exposed area itself. That is why it fills before its early return for a missing layout
    // or project.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(int(geometry::trackHeaderWidth));
    setAcceptDrops(true);

    // The band level with the ruler stays on top while the rows scroll under it.
    band_ = new QWidget(this);
    band_->setObjectName(QStringLiteral("headerRulerBand"));
    band_->setAutoFillBackground(true);
    QPalette palette = band_->palette();
    palette.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    band_->setPalette(palette);
    auto* bandLine = new QWidget(band_);
    bandLine->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, CutovaColors::divider());
    bandLine->setPalette(palette);
    // The line takes the band's last pixel row and, as the band's child, is raised along with it.
    bandLine->setGeometry(0, int(geometry::rulerHeight) - 1, int(geometry::trackHeaderWidth), 1);
    band_->setGeometry(0, 0, int(geometry::trackHeaderWidth), int(geometry::rulerHeight));

    // The solo set is not part of the layout, so a change to it would not reach the headers
    // through setLaneLayout.
    appState_.soloedTrackIDs.subscribe(this, [this](const auto&) { syncHeaders(); });
}

TrackHeaderColumn::~TrackHeaderColumn() = default;

void TrackHeaderColumn::setLaneLayout(const LaneLayout* layout) {
    // The layout is borrowed: it must outlive its use here, and the owner has to call again after
    // changing its contents, even when the pointer stays the same.
    layout_ = layout;
    syncHeaders();
    update();
}

void TrackHeaderColumn::setVerticalOffset(double offset) {
    if (offset == offset_) return;
    offset_ = offset;
    // Scrolling just moves the existing widgets. Their inputs do not depend on the offset, so a
    // full sync would be wasted work.
    placeHeaders();
    update();
}

void TrackHeaderColumn::setHeaderFactory(LaneRowKind kind, HeaderFactory factory) {
    // Headers made by the previous factory (or painted names) give way to the new ones.
    for (auto it = headers_.begin(); it != headers_.end();) {
        // Track headers carry no rowKind property, and a missing property reads as 0, which could
        // match a kind. The cast rules them out first.
        if (it->second && !qobject_cast<TrackHeaderView*>(it->second.data()) && it->second->property("rowKind").toInt() == int(kind)) {
            it->second->deleteLater();
            // With the entry gone, the syncHeaders call below finds an empty slot and asks the new
            // factory for a widget.
            it = headers_.erase(it);
        } else {
            ++it;
        }
    }
    factories_[kind] = std::move(factory);
    syncHeaders();
}

void TrackHeaderColumn::setReorderBinding(ReorderGetter get, ReorderSetter set) {
    getReorder_ = std::move(get);
    setReorder_ = std::move(set);
}

TrackReorderState TrackHeaderColumn::reorderState() const {
    return getReorder_ ? getReorder_() : ownReorder_;
}

void TrackHeaderColumn::setReorderState(TrackReorderState state) {
    if (setReorder_) {
        // No sync is needed on this path when the owner answers with a new layout, as TimelineView
        // does, since setLaneLayout syncs. Without a binding nobody else would refresh the
        // headers, so the other branch does it.
        setReorder_(std::move(state));
    } else {
        ownReorder_ = std::move(state);
        syncHeaders();
    }
}

TrackHeaderView* TrackHeaderColumn::headerOf(const Uuid& trackID) const {
    return qobject_cast<TrackHeaderView*>(rowHeaderOf(trackID));
}

QWidget* TrackHeaderColumn::rowHeaderOf(const Uuid& trackID) const {
    auto it = headers_.find(trackID);
    // Null both for an unknown track and for an entry whose widget is gone, so callers have one
    // case to check.
    return it != headers_.end() ? it->second.data() : nullptr;
}

TrackResizeHandle* TrackHeaderColumn::handleOf(const Uuid& trackID) const {
    auto it = handles_.find(trackID);
    return it != handles_.end() ? it->second.data() : nullptr;
}

TrackHeaderInputs TrackHeaderColumn::headerInputs(const Track& track, TrackType type) const {
    TrackHeaderInputs in;
    // All but the clips, which a header never reads and which would be copied for every header
    // at each refresh and held there (megabytes with thousands of clips).
    in.track = withoutClips(track);
    const auto& project = appState_.currentProject.get();
    // The last track of a type cannot be deleted: with one video track this is false, with two it
    // is true for both.
    in.canDelete = project && headerTracksOf(project->timeline, type).size() > 1;
    TimelineViewModel* vm = &viewModel_;
    // The callbacks hold the ID, not the track: the track belongs to a project that can change
    // before the user clicks.
    const Uuid id = track.id;
    in.onToggleMute = [vm, id] { vm->toggleTrackMute(id); };
    in.onToggleAudioMute = [vm, id] { vm->toggleTrackAudioMute(id); };
    in.onToggleSolo = [vm, id] { vm->toggleSolo(id); };
    in.isSoloed = appState_.soloedTrackIDs.get().count(id) > 0;
    in.onToggleLock = [vm, id] { vm->toggleTrackLock(id); };
    in.onRename = [vm, id](const QString& name) { vm->renameTrack(id, name); };
    in.onDelete = [vm, id] { (void)vm->deleteTrack(id); };
    in.onSetColor = [vm, id](std::optional<TimelineColor> color) { vm->setTrackColor(id, color); };
    in.onAssignColorToClips = [vm, id] { vm->assignTrackColorToClips(id); };
    // Left unset for audio tracks, which have no blend mode to choose.
    if (type == TrackType::video) in.onSetBlendMode = [vm, id](BlendMode mode) { vm->setTrackBlendMode(id, mode); };
    in.isDragged = reorderState().draggingTrackID == id;
    // A drag's callbacks may run after the column is gone, and the guarded pointer is null by
    // then. The cast is needed because this method is const while the callbacks change the column.
    QPointer<TrackHeaderColumn> self(const_cast<TrackHeaderColumn*>(this));
    in.onDragBegan = [self, id] {
        if (!self) return;
        TrackReorderState state;
        state.draggingTrackID = id;
        // A target left from an earlier drag would make moveHoverTo skip the first entry into that
        // same target.
        self->hoverTarget_.reset();
        self->setReorderState(std::move(state));
    };
    in.onDragFinished = [self] {
        if (!self) return;
        self->hoverTarget_.reset();
        // Clears what a cancelled drag leaves behind. After a drop that already emptied the state
        // there is nothing to write, which spares the owner another relayout.
        if (self->reorderState().draggingTrackID || self->reorderState().insertIndex) self->setReorderState({});
    };
    return in;
}

void TrackHeaderColumn::syncHeaders() {
    const auto& project = appState_.currentProject.get();
    // Collects the tracks that should keep a widget. Without a layout or project it stays empty,
    // so the loops at the end remove all headers and handles.
    std::unordered_set<Uuid> present;
    if (layout_ && project) {
        const Timeline& timeline = project->timeline;
        for (const LaneRow& row : layout_->rows) {
            if (!row.trackID) continue;
            if (row.kind == LaneRowKind::video || row.kind == LaneRowKind::audio) {
                const TrackType type = row.kind == LaneRowKind::video ? TrackType::video : TrackType::audio;
                const auto& tracks = headerTracksOf(timeline, type);
                // Layout and project are separate objects and this can run between their updates,
                // so a row may point past the current tracks. Such a row is skipped.
                if (row.index < 0 || row.index >= int(tracks.size())) continue;
                const Track& track = tracks[std::size_t(row.index)];
                present.insert(track.id);
                auto& slot = headers_[track.id];
                if (auto* header = qobject_cast<TrackHeaderView*>(slot.data())) {
                    // An existing widget is refreshed, not rebuilt, so a header in the middle of a
                    // click or drag survives the sync.
                    header->setInputs(headerInputs(track, type));
                } else {
                    if (slot) slot->deleteLater();
                    slot = new TrackHeaderView(headerInputs(track, type), this);
                    // A child added to a parent that is already visible stays hidden until it is
                    // shown.
                    slot->show();
                }
                auto& handle = handles_[track.id];
                if (!handle) {
                    handle = new TrackResizeHandle(viewModel_, track.id, this);
                    handle->show();
                }
            } else if (row.kind == LaneRowKind::text || row.kind == LaneRowKind::adjustment) {
                auto factory = factories_.find(row.kind);
                // The ID is not marked as present here, so a row without a factory has no widget
                // and paintEvent draws its symbol and name.
                if (factory == factories_.end() || !factory->second) continue;
                present.insert(*row.trackID);
                auto& slot = headers_[*row.trackID];
                if (!slot) {
                    // A factory may return null. The empty slot is then erased by the loop below,
                    // and the factory is asked again at the next sync.
                    slot = factory->second(*row.trackID, this);
                    if (slot) {
                        // Lets setHeaderFactory find the widgets of one kind when that kind's
                        // factory is replaced.
                        slot->setProperty("rowKind", int(row.kind));
                        slot->show();
                    }
                }
            }
        }
    }
    for (auto it = headers_.begin(); it != headers_.end();) {
        if (present.count(it->first) && it->second) {
            ++it;
            continue;
        }
        if (it->second) {
            // Deletion waits for the event loop, so the widget is hidden now to keep it from
            // showing over the new rows.
            it->second->hide();
            it->second->deleteLater(); // a control of the header may still be running its click
        }
        it = headers_.erase(it);
    }
    for (auto it = handles_.begin(); it != handles_.end();) {
        if (present.count(it->first) && it->second) {
            ++it;
            continue;
        }
        if (it->second) {
            it->second->hide();
            it->second->deleteLater();
        }
        it = handles_.erase(it);
    }
    placeHeaders();
}

void TrackHeaderColumn::placeHeaders() {
    if (!layout_) return;
    const double top = geometry::rulerHeight;
    const int w = width();
    for (const LaneRow& row : layout_->rows) {
        if (!row.trackID) continue;
        // Layout y counts from below the ruler band: a row at 100 with the lanes scrolled by 40
        // sits 60 px under the band.
        const int y = int(std::lround(top + row.y - offset_));
        if (row.kind == LaneRowKind::resizeHandle) {
            if (TrackResizeHandle* handle = handleOf(*row.trackID)) {
                // The handle starts 2 px above its row and overlaps its neighbours, so it is
                // raised to get the mouse there.
                handle->setGeometry(0, y - 2, w, TrackResizeHandle::hitHeight);
                handle->raise();
            }
        } else if (row.kind != LaneRowKind::reorderBar) {
            if (QWidget* header = rowHeaderOf(*row.trackID))
                header->setGeometry(0, y, w, int(std::lround(row.height)));
        }
    }
    // This must come last: handles raised in the loop, or widgets just created, would otherwise
    // cover the band when scrolled up under it.
    band_->raise();
}

void TrackHeaderColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHeaders();
}

void TrackHeaderColumn::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    fillInBands(painter, QRectF(exposed), CutovaColors::timelineBackground());
    const double top = geometry::rulerHeight;
    const double w = width();
    const auto& project = appState_.currentProject.get();
    if (!layout_ || !project) return;
    const Timeline& timeline = project->timeline;
    // Rows scrolled up past the top are cut off at the ruler band's lower edge.
    painter.setClipRect(QRectF(0, top, w, height() - top));
    painter.setFont(CutovaTypography::labelSmall());
    for (const LaneRow& row : layout_->rows) {
        const QRectF rect(0, top + row.y - offset_, w, row.height);
        if (rect.bottom() < exposed.top() || rect.top() > exposed.bottom() || row.height <= 0) continue;
        switch (row.kind) {
        case LaneRowKind::reorderBar: painter.fillRect(rect, CutovaColors::accent()); continue;
        case LaneRowKind::divider: painter.fillRect(rect, CutovaColors::border()); continue;
        case LaneRowKind::text:
        case LaneRowKind::adjustment: break;
        // Video and audio rows are covered by their header widgets, so there is nothing to paint
        // for them.
        default: continue;
        }
        if (factories_.count(row.kind)) continue; // the kind's own header covers the row
        // Until the kind's own header is supplied: its symbol and name on its colour.
        QString name;
        QString symbol;
        std::optional<TimelineColor> tag;
        if (row.kind == LaneRowKind::text && row.index < int(timeline.textTracks.size())) {
            const TextTrack& t = timeline.textTracks[std::size_t(row.index)];
            name = t.name, symbol = QStringLiteral("textformat"), tag = t.color;
        } else if (row.kind == LaneRowKind::adjustment && row.index < int(timeline.adjustmentTracks.size())) {
            const AdjustmentTrack& t = timeline.adjustmentTracks[std::size_t(row.index)];
            name = t.name, symbol = QStringLiteral("slider.horizontal.3"), tag = t.color;
        } else {
            continue;
        }
        if (tag) {
            const ColorValue c = color(*tag);
            // At 15 % opacity the track's colour only tints the background already painted below,
            // so the name stays readable.
            fillInBands(painter, rect, QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 0.15f));
        } else {
            fillInBands(painter, rect, CutovaColors::backgroundSecondary());
        }
        IconRegistry::paint(painter, QRectF(8, rect.top() + 6, 10, 10), symbol, CutovaColors::textTertiary(), 9);
        painter.setPen(CutovaColors::textSecondary());
        painter.drawText(QRectF(22, rect.top() + 2, w - 28, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(name, Qt::ElideRight, w - 30));
        painter.fillRect(QRectF(0, rect.bottom() - 1, w, 1), CutovaColors::divider());
    }
}

// --- the reorder drop

std::optional<ReorderTarget> TrackHeaderColumn::targetAt(QPointF pos) const {
    if (!layout_ || pos.y() < geometry::rulerHeight) return std::nullopt;
    // The reverse of the sum in placeHeaders: with a scroll of 40, a pointer 60 px below the band
    // is at layout y 100. On the band itself there is no target.
    return reorderTargetAt(*layout_, pos.y() - geometry::rulerHeight + offset_);
}

void TrackHeaderColumn::moveHoverTo(std::optional<ReorderTarget> target) {
    if (target == hoverTarget_) return;
    TrackReorderState state = reorderState();
    const TrackReorderState before = state;
    // Turns pointer positions into pairs of exit and entry. The old target is left before the new
    // one is entered, so the exit cannot undo the mark the entry sets.
    if (hoverTarget_) reorderDropExited(state, *hoverTarget_);
    if (target) reorderDropEntered(state, *target);
    hoverTarget_ = target;
    // Published only when the insertion mark moved, because each write can make the owner relayout
    // the whole panel.
    if (state.insertIndex != before.insertIndex || state.type != before.type) setReorderState(std::move(state));
}

void TrackHeaderColumn::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return event->ignore();
    // Accepted even away from a target: Qt sends no move events to a widget that ignored the
    // enter, so the drag could not reach a row later.
    event->acceptProposedAction();
    moveHoverTo(targetAt(event->position()));
}

void TrackHeaderColumn::dragMoveEvent(QDragMoveEvent* event) {
    const auto target = targetAt(event->position());
    // The hover moves before the event may be ignored, so dragging onto a place without a target
    // also takes the old mark away.
    moveHoverTo(target);
    if (!target || !event->mimeData()->hasText()) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void TrackHeaderColumn::dragLeaveEvent(QDragLeaveEvent* event) {
    moveHoverTo(std::nullopt);
    QWidget::dragLeaveEvent(event);
}

void TrackHeaderColumn::dropEvent(QDropEvent* event) {
    const auto target = targetAt(event->position());
    // Reset directly, not through moveHoverTo, whose exit step could change the reorder state that
    // the drop still needs.
    hoverTarget_.reset();
    const auto& project = appState_.currentProject.get();
    if (!target || !project) return event->ignore();
    // The IDs are copied first because the drop may change the project that the reference above
    // reads.
    std::vector<Uuid> ids;
    for (const Track& track : headerTracksOf(project->timeline, target->type))
        ids.push_back(track.id);
    TrackReorderState state = reorderState();
    const bool taken = performReorderDrop(state, *target, event->mimeData()->text(), ids, viewModel_);
    // Written back whether or not the drop was taken, so the owner's copy matches what
    // performReorderDrop left.
    setReorderState(std::move(state));
    if (!taken) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

} // namespace cutova
