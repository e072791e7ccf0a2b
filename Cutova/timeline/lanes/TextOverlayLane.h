// The rules of a text lane and its blocks, apart from the painter and the tools so tests can walk
// them with tables: which overlays get a block (culling), where a block stands while overlays or
// clips are dragged (followers), how opaque it is, which commit a released move makes, how far a
// trim edge may travel, and how an overlay's keyframes group into diamonds and how clicks cycle
// through a diamond's keyframes. Pure values; any thread.
//
// Lengths are px of the lane content at a zoom (100 px per second at zoom 1); overlay keyframe
// times are seconds from the overlay's start.
#pragma once

#include "foundation/Uuid.h"
#include "model/TextOverlay.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace cutova {

inline constexpr double kTextBlockMinWidth = 20;
inline constexpr double kTextBlockInset = 2;      // lane band above and below a block
inline constexpr double kTextCullMargin = 200;    // px either side of the visible part
inline constexpr double kTextMoveThreshold = 4;   // px before a press on a block moves it
inline constexpr double kTextTrimThreshold = 2;   // px before a press on an edge trims
inline constexpr double kTextDiamondThreshold = 2;
inline constexpr double kTextMinDuration = 0.1;   // seconds a trim leaves at the least
inline constexpr double kTextDiamondFrame = 16;   // the diamond's square, centred on its time
inline constexpr double kTextEdgeReach = 8;       // px either side of an edge that grab its handle

// --- culling

// Whether an overlay gets a block: selected, being moved, or within 200 px (inclusive) of the
// visible window [offset, offset + width].
//   offset 1000, width 800: x 700-800 and 2000-2100 built; x 650-799 not
bool isTextBlockBuilt(const TextOverlay& overlay, bool isSelected, bool isBeingMoved, double zoom,
                      double visibleOffset, double visibleWidth);

// --- placement while something is dragged

struct TextDragState {
    // The move this lane runs, if any: its overlay and live offset (px).
    std::optional<Uuid> laneDragOverlayID;
    double laneDragOffset = 0;
    // A clip drag under way and whether its clip is selected.
    bool isDraggingClip = false;
    bool draggedClipSelected = false;
    double clipDragOffset = 0;
    // The engine's text move (any lane).
    bool isDraggingText = false;
    std::optional<Uuid> textDragOverlayID;
    double textDragOffset = 0;
    bool textDragLeavesLane = false; // a target lane or the new-track band is under the pointer
};

// The block's content x: the overlay's own x, moved by its own drag, or (selected) following a
// selected clip being dragged or another selected overlay being moved; never left of 0 where an
// offset is added.
double textBlockX(const TextOverlay& overlay, bool isSelected, const UuidSet& selectedOverlayIDs,
                  const TextDragState& drag, double zoom);
// 0.3 while the block is moved towards another lane or the new-track band, else 1.
double textBlockOpacity(const TextOverlay& overlay, const TextDragState& drag);

// --- the move's release

enum class TextMoveCommit { none, toTrack, toNewTrack, items, single };
struct TextMoveRelease {
    bool overlayLocked = false; // the dragged overlay's own lock or its track's
    bool hasTargetTrack = false;
    bool willCreateTrack = false;
    bool isSelected = false;
    std::size_t selectedOverlayCount = 0;
    bool anyClipSelected = false;
};
// First match: a locked overlay commits nothing (a move of the selection would carry the locked
// overlay's companions without it), another text lane, the new-track band, the selection when the
// overlay is part of one with two or more items, else the overlay alone.
TextMoveCommit textMoveCommit(const TextMoveRelease& release);

// --- trims

enum class TextTrimEdge { leading, trailing };
// The edge's displacement in px, clamped: a leading edge never before time 0 and never closer
// than 0.1 s to the end; a trailing edge never closer than 0.1 s to the start, with no upper
// bound.
double clampTextTrim(TextTrimEdge edge, double dx, double start, double duration, double zoom);
// The block's width and left shift during a trim (before the 20-px minimum).
double textTrimmedWidth(double duration, double zoom, std::optional<TextTrimEdge> edge, double delta);

// The block's rectangle in lane content coordinates (y from the lane's top): 2 px in from the
// lane's top and bottom, at least 20 px wide, shifted during a leading trim so its right end stays.
QRectF textBlockRect(double x, double laneHeight, double duration, double zoom, std::optional<TextTrimEdge> edge,
                     double trimDelta);

// --- keyframe diamonds

struct TextKeyframeRef {
    Uuid id;
    QString parameter;
    double time = 0;
    bool operator==(const TextKeyframeRef&) const = default;
};
struct TextKeyframeGroup {
    double time = 0;
    std::vector<TextKeyframeRef> refs; // in the order of textKeyframeRefs
};
// Every keyframe of the overlay (properties in the map's order, keyframes in list order), sorted
// stably by time.
std::vector<TextKeyframeRef> textKeyframeRefs(const TextOverlay& overlay);
// One group per exactly equal time, by time.
std::vector<TextKeyframeGroup> textKeyframeGroups(const TextOverlay& overlay);
// A click on a diamond: the group's first keyframe when none of its own is selected, else the
// next one, and none after the last.
std::optional<TextKeyframeRef> nextKeyframeSelection(const TextKeyframeGroup& group,
                                                     const std::optional<TextKeyframeRef>& selected);
// The group holds the keyframe with that id.
bool groupHolds(const TextKeyframeGroup& group, const Uuid& keyframeID);

} // namespace cutova
