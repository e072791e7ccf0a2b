// The arithmetic of a clip drawn on its lane, apart from the painter and the tools so tests can
// walk it with tables: the drawn width under a trim, the audio strip, the volume readout, the
// filmstrip's visible thumbnails, beat ticks, the trim bounds and the keyframe editors' geometry
// (volume line, property band, logarithmic speed scale, hit radii, grouping, axis lock).
// Pure values; any thread.
//
// Lengths are px of the lane content at a zoom (100 px per second at zoom 1). A trim's bounds,
// its preview frame and its commit all pass through the clip's speed mapping
// (mediaOffsetForTimelineOffset and its inverse, ramps included): the edge drawn while dragging is
// the edge committed.
#pragma once

#include "foundation/Uuid.h"
#include "model/Clip.h"
#include "model/Track.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace cutova {

enum class ClipTrimEdge { leading, trailing };

inline constexpr double kClipMinDrawnWidth = 4;
inline constexpr double kClipInset = 2;           // lane band above and below a clip's body
inline constexpr double kTrimHandleWidth = 6;
inline constexpr double kTrimPreviewMinInterval = 0.05; // seconds between two trim preview frames
inline constexpr double kTrimPreviewMinDelta = 2;       // px the edge moves between two of them
inline constexpr double kPropertyBandHeight = 14;
inline constexpr double kKeyframeSameTime = 1.0 / 30; // keyframes closer than this share a diamond

// The band at the bottom of a video clip holding its audio: min(max(0.3 x lane height, 14), 40).
//   60 -> 18;  30 -> 14;  200 -> 40
double audioStripHeight(double laneHeight);

// The clip's width while drawn: its timeline length in px, less (leading) or plus (trailing) a
// running trim's displacement; before the 4-px minimum.
double displayWidth(const Clip& clip, double zoom, std::optional<ClipTrimEdge> edge, double trimDelta);
inline double drawnWidth(double displayWidth) { return std::max(displayWidth, kClipMinDrawnWidth); }

// "-∞ dB" below 0.001, else 20 log10(volume) as "+%.1f dB" (0 and up) or "%.1f dB".
QString volumeText(double volume);
// The speed readout while a speed keyframe is dragged: "%.2fx".
QString speedText(double speed);

// Whether the clip plays audio of its own on this lane: on a video lane a video file whose audio
// is not detached; on an audio lane anything but a still.
bool hasAudioContent(const Clip& clip, TrackType lane);

// The hue of a group's stripe, the same for every clip of the group.
QColor groupColor(const Uuid& groupID);

// --- filmstrip

struct FilmstripTile {
    int index = 0; // the thumbnail drawn
    double x = 0;  // from the clip's left edge
    double width = 0;
};
// The filmstrip of a clip drawn `width` px wide (its timeline length at the zoom) whose left edge
// lies at content x `clipX`: tiles of `tileWidth` px (the frame's height times its aspect, so no
// frame is stretched) laid from the clip's left edge, the last cut at the clip's end, for the
// visible window [visibleOffset, visibleOffset + visibleWidth] widened by 200 px. Each tile shows,
// of `count` thumbnails, the one nearest to what plays at the tile's left edge: thumbnail i is
// the frame at i / count of the clip's media, or on a speed-ramped clip the frame playing at
// i / count of its timeline length, picked through its speed curve (so that as many tiles as
// thumbnails show as many different frames, none twice). Zooming in adds tiles.
//   10 s at speed 1, 5 thumbnails, 1,000 px, 100-px tiles -> 0 0 1 1 2 2 3 3 4 4
std::vector<FilmstripTile> filmstripTiles(const Clip& clip, int count, double tileWidth, double width, double clipX,
                                          double visibleOffset, double visibleWidth);

// --- beat ticks

struct BeatTick {
    double x = 0; // from the clip's left edge
    BeatStrength strength = BeatStrength::strong;
};
// The clip's beats inside its media range, at the timeline offsets they play at (through the
// speed curve), in px at the zoom; ticks left of 0 or right of `width` are dropped.
std::vector<BeatTick> beatTicks(const Clip& clip, double zoom, double width);

// --- trims

struct TrimBounds {
    double min = 0; // px, lowest displacement of the edge (negative: outwards for a leading edge)
    double max = 0;
};
// The displacement an edge may travel, fixed when its drag begins. Leading: not before the start
// of the media (a still: a day), at least 0.1 s of media left, not before time 0, and (magnet off)
// not over the previous clip. Trailing: not past the end of the media (a still: a day), 0.1 s of
// media left, and (magnet off) not over the next clip. Media bounds are converted through the
// clip's speed mapping; gaps are timeline seconds (none: no neighbour).
TrimBounds trimBounds(const Clip& clip, ClipTrimEdge edge, double zoom, std::optional<double> gapBefore,
                      std::optional<double> gapAfter, bool magnetEnabled);
// d clamped to the bounds; when they cross, the lower wins.
double clampTrim(double d, const TrimBounds& bounds);
// The media time the preview shows for an edge displaced by `delta` px.
double trimPreviewMediaTime(const Clip& clip, ClipTrimEdge edge, double delta, double zoom);

// --- keyframe editors (x maps a keyframe's media offset linearly onto the editor's width)

// The volume line: y = (1 - v / 2) h and back; 2 is the top edge, 0 the bottom.
double volumeY(double volume, double height);
double volumeAtY(double y, double height);
// Speeds on a log scale from 0.25x (bottom) to 4x (top): y = (1 - ln(4c) / ln 16) h.
double speedY(double speed, double height);
double speedAtY(double y, double height);
// Node pick radii grow on narrow clips: volume 14 x clamp(160 / w, 1, 1.6); speed 10 x the same.
double volumeNodeHitRadius(double width);
double speedNodeHitRadius(double width);
inline constexpr double kVolumeLineHitRadius = 14;
inline constexpr double kPropertyHitRadius = 8;

// The axis a Shift-drag locks to, from its translation so far: the value when |dy| > |dx|, else
// the time (a tie keeps the time).
enum class DragAxis { time, value };
DragAxis lockedAxis(double dx, double dy);

// One effect keyframe with its address.
struct FlatKeyframe {
    Uuid effectID;
    QString parameter;
    PropertyKeyframe keyframe;
};
// Every effect keyframe of the clip: effects in order, parameters in the map's order, keyframes in
// list order.
std::vector<FlatKeyframe> flatKeyframes(const Clip& clip);
// The diamonds of the property band: the first keyframe of each group closer than 1/30 s, as
// indexes into the flat list.
std::vector<std::size_t> diamondGroups(const std::vector<FlatKeyframe>& flat);
// The flat keyframe nearest to x within the hit radius (a tie: the first), none without media.
std::optional<std::size_t> propertyKeyframeAt(const std::vector<FlatKeyframe>& flat, double mediaDuration,
                                              double x, double width);

// The curve of a keyframed value between its keyframes as points (x, y): linear segments one
// piece, eased ones 16, the value eased and only then mapped to y.
template <class Keyframe, class ValueOf, class YOf>
std::vector<std::pair<double, double>> keyframeCurve(const std::vector<Keyframe>& sorted, double mediaDuration,
                                                     double width, ValueOf valueOf, YOf yOf);

} // namespace cutova

#include "timeline/lanes/ClipGeometry.inl"
