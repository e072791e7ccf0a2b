/*
 * Watches the lane viewport's drag events and turns them into highlights while hovering and into
 * edits on a drop. hover and drop each find the row under the pointer and sort the data with
 * payloadOf; for text both use nearestCut and clipAtX, so the marker and frame shown come from the
 * same rules the drop follows. hover only records targets, which paintLane draws later. Leaving or
 * dropping ends in reset, which clears the highlights and the empty-area state.
 */
#include "timeline/lanes/LaneDrops.h"

#include "design/DesignSystem.h"
#include "foundation/Json.h"
#include "model/EffectPreset.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace cutova {

// Sorts indexes rather than clips, since the stored order need not follow time and the track must
// stay as it is.
std::optional<LaneCut> nearestCut(const Track& track, double x, double zoom) {
    if (track.clips.size() < 2) return std::nullopt;
    std::vector<std::size_t> order(track.clips.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return track.clips[a].timelineStart < track.clips[b].timelineStart;
    });
    std::optional<LaneCut> best;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double cutX = geometry::xPosition(track.clips[order[i - 1]].timelineEnd(), zoom);
        const double distance = std::fabs(x - cutX);
        // The strict comparison keeps the earlier of two equal cuts: with cuts at 100 and 120 and
        // the pointer at 110, the one at 100 stays.
        if (!best || distance < best->distance) best = LaneCut{cutX, track.clips[order[i]].id, distance};
    }
    return best;
}

// A clip's start counts and its end does not, so where two clips touch, the one that begins there
// is found.
std::optional<Uuid> clipAtX(const Track& track, double x, double zoom) {
    const double t = geometry::time(x, zoom);
    for (const Clip& clip : track.clips)
        if (clip.timelineStart <= t && t < clip.timelineEnd()) return clip.id;
    return std::nullopt;
}

namespace {

// Null for rows that are not clip lanes and for an index the project has no track for. The pointer
// leads into the project and must not be used after an edit replaces it.
const Track* trackOfRow(const Project& project, const LaneRow& row) {
    if (!row.isClipLane()) return nullptr;
    const auto& tracks = row.kind == LaneRowKind::video ? project.timeline.videoTracks : project.timeline.audioTracks;
    if (row.index < 0 || row.index >= int(tracks.size())) return nullptr;
    return &tracks[std::size_t(row.index)];
}

bool isEmptyArea(const LaneRow& row) {
    return row.kind == LaneRowKind::filler || row.kind == LaneRowKind::bottomPadding;
}

bool isDropZone(const LaneRow& row) {
    return row.kind == LaneRowKind::videoDropZone || row.kind == LaneRowKind::audioDropZone;
}

std::vector<QUrl> localFiles(const QMimeData& data) {
    std::vector<QUrl> files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.push_back(url);
    return files;
}

} // namespace

// The view is the QObject parent and so deletes this object. The viewport must accept drops
// itself, or Qt would not deliver the drag events this filter waits for.
LaneDrops::LaneDrops(TrackLanesView& view, AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale)
    : QObject(&view), view_(view), appState_(appState), viewModel_(viewModel), scale_(scale),
      maker_(defaultMediaReferenceMaker()) {
    view_.viewport()->setAcceptDrops(true);
    view_.viewport()->installEventFilter(this);
}

// The order of the tests decides mixed data. One local file makes the drag media; a web link that
// also carries text counts as web, so its text never reaches dropText.
LaneDrops::Payload LaneDrops::payloadOf(const QMimeData& data) {
    if (data.hasUrls() && !localFiles(data).empty()) return Payload::media;
    if (data.hasText() && !data.text().isEmpty() && !data.hasUrls()) return Payload::text;
    if (data.hasUrls()) return Payload::web;
    if (data.hasText()) return Payload::text;
    return Payload::none;
}

// Returning true keeps the four drag events from the viewport's own handling; every other event
// passes through untouched.
bool LaneDrops::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_.viewport()) return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        // Entering is accepted whenever there is something to drop, so the moves that follow
        // arrive even where this point refuses; each move then says whether its point takes it.
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Called for its highlights only; its answer is not used on entering.
        hover(*drag->mimeData(), drag->position());
        if (payloadOf(*drag->mimeData()) != Payload::none && appState_.hasProject()) drag->acceptProposedAction();
        else drag->ignore();
        return true;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Acceptance is decided anew at each move, so it follows the pointer from lane to lane.
        if (hover(*drag->mimeData(), drag->position())) drag->acceptProposedAction();
        else drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        reset();
        return true;
    case QEvent::Drop: {
        auto* dropEvent = static_cast<QDropEvent*>(event);
        const bool taken = drop(*dropEvent->mimeData(), dropEvent->position());
        if (taken) dropEvent->acceptProposedAction();
        else dropEvent->ignore();
        return true;
    }
    default: return false;
    }
}

bool LaneDrops::hover(const QMimeData& data, QPointF viewPos) {
    // A copy of the old highlights, compared at the end so that the viewport is repainted only
    // when one of them changed.
    const auto previous = std::tuple(mediaTrack_, transitionMarker_, effectClip_);
    mediaTrack_.reset();
    transitionMarker_.reset();
    effectClip_.reset();
    bool takes = false;
    bool empty = false;
    const auto& project = appState_.currentProject.get();
    const LaneHit hit = view_.hitAt(viewPos);
    const Payload payload = payloadOf(data);
    if (project && hit.row && payload != Payload::none) {
        const LaneRow& row = *hit.row;
        const double x = hit.lanePos.x();
        if (const Track* track = trackOfRow(*project, row)) {
            // Over a locked track nothing is set, so the drag is refused and shows no highlight.
            if (!track->isLocked) {
                if (payload == Payload::media) {
                    mediaTrack_ = track->id;
                    takes = true;
                } else if (payload == Payload::text) {
                    // The text itself is not read here. Near a cut that lies on a clip both
                    // highlights are set, although the drop will take only the transition path.
                    const auto cut = nearestCut(*track, x, scale_.zoom());
                    if (cut && cut->distance <= dropThreshold) transitionMarker_ = std::pair(track->id, cut->x);
                    effectClip_ = clipAtX(*track, x, scale_.zoom());
                    takes = transitionMarker_ || effectClip_;
                } else {
                    takes = true;
                }
            }
        } else if (isDropZone(row)) {
            takes = payload == Payload::media || payload == Payload::web;
            // A zone keeps the empty-area state alive but cannot start it. Without this, moving
            // from the empty area onto a zone would report the hover as over while the user is
            // aiming at that zone.
            empty = emptyHover_ && payload == Payload::media;
        } else if (isEmptyArea(row)) {
            takes = payload == Payload::media || payload == Payload::web;
            empty = payload == Payload::media;
        }
    }
    setEmptyHover(empty);
    if (previous != std::tuple(mediaTrack_, transitionMarker_, effectClip_)) view_.viewport()->update();
    return takes;
}

// Finds its target afresh from the drop point instead of using the highlights.
bool LaneDrops::drop(const QMimeData& data, QPointF viewPos) {
    const auto& project = appState_.currentProject.get();
    const LaneHit hit = view_.hitAt(viewPos);
    const Payload payload = payloadOf(data);
    bool taken = false;
    if (project && hit.row && payload != Payload::none) {
        const LaneRow& row = *hit.row;
        const double x = hit.lanePos.x();
        const double time = geometry::time(x, scale_.zoom());
        if (const Track* track = trackOfRow(*project, row)) {
            if (!track->isLocked) {
                const Track lane = *track; // the edits below replace the project
                if (payload == Payload::media)
                    taken = placeDroppedMedia(appState_, viewModel_, maker_, localFiles(data), time,
                                              {MediaDropTarget::Kind::lane, lane.id, lane.type});
                else if (payload == Payload::text)
                    taken = dropText(lane, data.text(), x);
                else
                    taken = true; // a web URL: taken, nothing placed
            }
        } else if (isDropZone(row) || isEmptyArea(row)) {
            if (payload == Payload::media) {
                // Only the audio zone asks for an audio track; the empty area passes video too,
                // and is told apart by its target kind.
                const TrackType kind = row.kind == LaneRowKind::audioDropZone ? TrackType::audio : TrackType::video;
                const MediaDropTarget target{isDropZone(row) ? MediaDropTarget::Kind::newTrack
                                                             : MediaDropTarget::Kind::emptyArea,
                                             Uuid(), kind};
                taken = placeDroppedMedia(appState_, viewModel_, maker_, localFiles(data), time, target);
            } else {
                // Outside the clip lanes text is refused, while a web URL is accepted without any
                // change.
                taken = payload == Payload::web;
            }
        }
    }
    // Qt sends no leave event after a drop, so the highlights have to be cleared here, whether or
    // not the drop was taken.
    reset();
    if (appState_.draggingMediaType->has_value()) appState_.draggingMediaType = std::nullopt;
    return taken;
}

// The distance to the nearest cut is judged before the text is read; exactly 12 px still counts as
// near. True means the drop was accepted, not that something changed: an unknown name is taken and
// does nothing. Only a point with neither a near cut nor a clip returns false.
bool LaneDrops::dropText(const Track& track, const QString& text, double x) {
    const double zoom = scale_.zoom();
    const auto cut = nearestCut(track, x, zoom);
    const bool nearCut = cut && cut->distance <= dropThreshold;
    if (!nearCut) {
        // Effect or preset: the clip under the pointer.
        const auto clipID = clipAtX(track, x, zoom);
        if (!clipID) return false;
        // Both prefixes are seven characters long, so mid(7) leaves the bare name: "preset:abc"
        // gives "abc".
        if (text.startsWith(QStringLiteral("preset:"))) {
            if (const EffectPreset* preset = EffectPresetRegistry::shared().preset(text.mid(7)))
                viewModel_.applyEffectPreset(*preset, *clipID);
        } else if (text.startsWith(QStringLiteral("effect:"))) {
            if (const auto type = enumFromRaw<EffectType>(QStringView(text).mid(7)))
                viewModel_.addEffect(*type, *clipID);
        }
        return true;
    }
    if (const auto type = enumFromRaw<TransitionType>(text))
        viewModel_.addTransition(*type, cut->clipID, Transition::defaultDuration);
    return true;
}

// The handler is told of changes only, though hover calls this on every move.
void LaneDrops::setEmptyHover(bool hovering) {
    if (hovering == emptyHover_) return;
    emptyHover_ = hovering;
    if (onEmptyAreaHover_) onEmptyAreaHover_(hovering);
}

void LaneDrops::reset() {
    // Noted before clearing, so that a repaint is requested only if a highlight was showing.
    const bool painted = mediaTrack_ || transitionMarker_ || effectClip_;
    mediaTrack_.reset();
    transitionMarker_.reset();
    effectClip_.reset();
    setEmptyHover(false);
    if (painted) view_.viewport()->update();
}

// Called for one lane at a time; each highlight is matched by clip or track id, so lanes that are
// not the target draw nothing.
void LaneDrops::paintLane(QPainter& painter, const Track& track, const QRectF& laneRect) const {
    const Uuid& trackID = track.id;
    if (!mediaTrack_ && !transitionMarker_ && !effectClip_) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor accent = CutovaColors::accent();
    if (effectClip_) {
        for (const Clip& clip : track.clips) {
            if (clip.id != *effectClip_) continue;
            // Very short clips get a width of at least 4 px; after the 1 px inset on each side, 2
            // px remain to be seen.
            const QRectF rect(scale_.viewX(clip.timelineStart), laneRect.top(),
                              std::max(scale_.contentX(clip.timelineDuration()), 4.0), laneRect.height());
            QPainterPath shape;
            shape.addRoundedRect(rect.adjusted(1, 1, -1, -1), 4, 4);
            QColor fill = accent;
            fill.setAlphaF(0.15f);
            painter.fillPath(shape, fill);
            painter.setPen(QPen(accent, 2));
            painter.drawPath(shape);
        }
    }
    // The marker is stored in content coordinates, so scrolling is taken off here. Content x 500
    // with a scroll of 300 gives a 2 px bar from 199 to 201, centred on the cut.
    if (transitionMarker_ && transitionMarker_->first == trackID)
        painter.fillRect(QRectF(transitionMarker_->second - scale_.scrollX() - 1, laneRect.top(), 2, laneRect.height()),
                         accent);
    if (mediaTrack_ == trackID) {
        QColor line = accent;
        line.setAlphaF(0.7f);
        QPen pen(line, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt measures dashes in pen widths: 3 at a width of 2 draws 6 px and skips 6 px.
        pen.setDashPattern({3, 3});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(laneRect.adjusted(3, 3, -3, -3), 4, 4);
    }
    painter.restore();
}

} // namespace cutova
