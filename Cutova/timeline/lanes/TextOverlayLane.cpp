/*
 * Pure rules for the text blocks of a lane: which are built, where and how wide they lie during a
 * drag or trim, what a released move commits, and how keyframes are grouped and cycled. Nothing
 * here holds state or changes the overlay; callers pass the live drag values in and get a
 * position, rectangle or decision back. A trim displacement goes through the clamp first, since
 * the width and rectangle functions apply it unchecked. Keyframes are flattened, sorted and then
 * grouped by time, and the cycling works on one such group.
 */
#include "timeline/lanes/TextOverlayLane.h"

#include "timeline/TimelineGeometry.h"

#include <algorithm>

namespace cutova {

bool isTextBlockBuilt(const TextOverlay& overlay, bool isSelected, bool isBeingMoved, double zoom,
                      double visibleOffset, double visibleWidth) {
    if (isSelected || isBeingMoved) return true;
    const double left = geometry::xPosition(overlay.timelineStart, zoom);
    const double right = geometry::xPosition(overlay.timelineStart + overlay.duration, zoom);
    // With a margin of 200 px, offset 1000 and width 800, a block is built when it starts at or
    // before 2000 and ends at or after 800.
    return left <= visibleOffset + visibleWidth + kTextCullMargin && right >= visibleOffset - kTextCullMargin;
}

// The first matching drag wins, so offsets never add up. The block's own lane drag applies even
// when it is unselected; following a clip or another text needs both blocks selected. Moved
// positions stop at 0.
double textBlockX(const TextOverlay& overlay, bool isSelected, const UuidSet& selectedOverlayIDs,
                  const TextDragState& drag, double zoom) {
    const double base = geometry::xPosition(overlay.timelineStart, zoom);
    if (drag.laneDragOverlayID == overlay.id) return std::max(0.0, base + drag.laneDragOffset);
    if (!isSelected) return base;
    if (drag.isDraggingClip && drag.draggedClipSelected) return std::max(0.0, base + drag.clipDragOffset);
    if (drag.isDraggingText && drag.textDragOverlayID && selectedOverlayIDs.contains(*drag.textDragOverlayID) &&
        *drag.textDragOverlayID != overlay.id)
        return std::max(0.0, base + drag.textDragOffset);
    return base;
}

double textBlockOpacity(const TextOverlay& overlay, const TextDragState& drag) {
    return drag.isDraggingText && drag.textDragOverlayID == overlay.id && drag.textDragLeavesLane ? 0.3 : 1.0;
}

// The order is the priority: a lock beats everything, and a target track beats both a new track
// and the move of the whole selection.
TextMoveCommit textMoveCommit(const TextMoveRelease& release) {
    if (release.overlayLocked) return TextMoveCommit::none;
    if (release.hasTargetTrack) return TextMoveCommit::toTrack;
    if (release.willCreateTrack) return TextMoveCommit::toNewTrack;
    if (release.isSelected && (release.selectedOverlayCount >= 2 || release.anyClipSelected))
        return TextMoveCommit::items;
    return TextMoveCommit::single;
}

double clampTextTrim(TextTrimEdge edge, double dx, double start, double duration, double zoom) {
    const double shortest = geometry::xPosition(duration, zoom) - geometry::xPosition(kTextMinDuration, zoom);
    if (edge == TextTrimEdge::leading) {
        const double upper = shortest;
        // If 1 s spans 100 px, a block at 0.5 s lasting 2 s allows -50 to 190 px. The lower bound
        // is applied last, so time 0 wins if the bounds cross.
        const double lower = -geometry::xPosition(start, zoom);
        return std::max(std::min(dx, upper), lower);
    }
    return std::max(dx, -shortest);
}

double textTrimmedWidth(double duration, double zoom, std::optional<TextTrimEdge> edge, double delta) {
    const double w = geometry::xPosition(duration, zoom);
    if (!edge) return w;
    // A leading edge dragged right has a positive delta and narrows the block.
    return *edge == TextTrimEdge::trailing ? w + delta : w - delta;
}

QRectF textBlockRect(double x, double laneHeight, double duration, double zoom, std::optional<TextTrimEdge> edge,
                     double trimDelta) {
    const double width = std::max(textTrimmedWidth(duration, zoom, edge, trimDelta), kTextBlockMinWidth);
    const double shift = edge == TextTrimEdge::leading ? trimDelta : 0;
    return QRectF(x + shift, kTextBlockInset, width, laneHeight - 2 * kTextBlockInset);
}

std::vector<TextKeyframeRef> textKeyframeRefs(const TextOverlay& overlay) {
    std::vector<TextKeyframeRef> refs;
    for (const auto& [parameter, keys] : overlay.keyframes)
        for (const PropertyKeyframe& k : keys)
            refs.push_back(TextKeyframeRef{k.id, parameter, k.time});
    // Stable, so keyframes at equal times keep the order of the parameters, which is also the
    // cycling order.
    std::stable_sort(refs.begin(), refs.end(),
                     [](const TextKeyframeRef& a, const TextKeyframeRef& b) { return a.time < b.time; });
    return refs;
}

std::vector<TextKeyframeGroup> textKeyframeGroups(const TextOverlay& overlay) {
    std::vector<TextKeyframeGroup> groups;
    for (TextKeyframeRef& ref : textKeyframeRefs(overlay)) {
        // Sorted by time: an equal time can only follow its group's last member.
        if (groups.empty() || groups.back().time != ref.time) groups.push_back(TextKeyframeGroup{ref.time, {}});
        groups.back().refs.push_back(std::move(ref));
    }
    return groups;
}

bool groupHolds(const TextKeyframeGroup& group, const Uuid& keyframeID) {
    return std::any_of(group.refs.begin(), group.refs.end(),
                       [&](const TextKeyframeRef& r) { return r.id == keyframeID; });
}

// For refs A and B, repeated calls give A, B, none, then A again. A selection from another group
// starts at A.
std::optional<TextKeyframeRef> nextKeyframeSelection(const TextKeyframeGroup& group,
                                                     const std::optional<TextKeyframeRef>& selected) {
    if (group.refs.empty()) return std::nullopt;
    if (!selected) return group.refs.front();
    const auto at = std::find_if(group.refs.begin(), group.refs.end(),
                                 [&](const TextKeyframeRef& r) { return r.id == selected->id; });
    if (at == group.refs.end()) return group.refs.front();
    if (std::next(at) == group.refs.end()) return std::nullopt;
    return *std::next(at);
}

} // namespace cutova
