/*
 * Converts between a clip's seconds, volumes and speeds and the pixels they are drawn at, keeping
 * no state between calls. Timeline lengths need only the zoom, while media offsets first go
 * through the clip's speed mapping. For a trim, trimBounds yields the limits, clampTrim holds a
 * displacement to them, and displayWidth and trimPreviewMediaTime take such a displacement to give
 * the width and the frame. For effect keyframes, flatKeyframes builds the list that diamondGroups
 * and propertyKeyframeAt answer with indexes into.
 */
#include "timeline/lanes/ClipGeometry.h"

#include "model/BeatMarker.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipTrimming.h"
#include "timeline/TimelineGeometry.h"
#include "timeline/frame/TimelineFrameMath.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cutova {

namespace {

double geometryPx(double seconds, double zoom) {
    return seconds * geometry::pixelsPerSecond(zoom);
}

// Falls from 1.6 at 100 px and below to 1 at 160 px and above; 128 px gives 1.25. The early return
// keeps a zero or negative width out of the division.
double nodeHitScale(double width) {
    if (width < 1) return 1.6;
    return std::clamp(160 / width, 1.0, 1.6);
}

} // namespace

double audioStripHeight(double laneHeight) {
    return std::min(std::max(0.3 * laneHeight, 14.0), 40.0);
}

double displayWidth(const Clip& clip, double zoom, std::optional<ClipTrimEdge> edge, double trimDelta) {
    const double w = geometryPx(clip.timelineDuration(), zoom);
    if (!edge) return w;
    // A displacement is positive to the right, so the same delta shortens a clip held by its
    // leading edge and lengthens one held by its trailing edge.
    return *edge == ClipTrimEdge::leading ? w - trimDelta : w + trimDelta;
}

QString volumeText(double volume) {
    // Stops before log10 would run to minus infinity at 0. The cutoff itself is -60 dB; 0.5 reads
    // "-6.0 dB" and 1 reads "+0.0 dB".
    if (volume < 0.001) return QStringLiteral("-∞ dB");
    const double db = 20 * std::log10(volume);
    return db >= 0 ? QString::asprintf("+%.1f dB", db) : QString::asprintf("%.1f dB", db);
}

QString speedText(double speed) {
    return QString::asprintf("%.2fx", speed);
}

bool hasAudioContent(const Clip& clip, TrackType lane) {
    if (lane == TrackType::video) return clip.mediaReference.mediaType == MediaType::video && !clip.audioDetached;
    return clip.mediaReference.mediaType != MediaType::image;
}

QColor groupColor(const Uuid& groupID) {
    // Only the hue comes from the hash, in 360 steps, so two different groups can end up with the
    // same colour.
    const std::size_t hash = std::hash<Uuid>()(groupID);
    return QColor::fromHsvF(float(hash % 360) / 360.0f, 0.7f, 0.9f, 1.0f);
}

std::vector<FilmstripTile> filmstripTiles(const Clip& clip, int count, double tileWidth, double width, double clipX,
                                          double visibleOffset, double visibleWidth) {
    std::vector<FilmstripTile> tiles;
    // The comparisons are negated so that NaN is turned away too, and the divisions below get a
    // positive width, count and media length.
    if (count < 1 || !(width > 1) || !(tileWidth >= 1) || !(clip.mediaDuration > 0)) return tiles;
    double start = visibleOffset - kLaneCullMargin - clipX;
    double end = visibleOffset + visibleWidth + kLaneCullMargin - clipX;
    start = std::max(start, 0.0);
    end = std::min(end, width);
    if (end <= 0 || start >= width || end <= start) return tiles;
    // Tiles start on multiples of their width from the clip's edge, so they stay put while the
    // view scrolls.
    const double duration = clip.timelineDuration();
    const double secondsPerPixel = duration / width;
    const double mediaPerThumbnail = clip.mediaDuration / count;
    // A ramped clip's thumbnails are already picked through its speed curve, at even steps of its
    // timeline length (ClipMediaCacheLoader); a plain one's at even steps of its media.
    const bool ramped = clip.hasSpeedKeyframes();
    const double secondsPerThumbnail = duration / count;
    // Starts at the tile containing the window's left edge: with 100-px tiles and a start of 250,
    // i is 2 and the first tile lies at 200, partly outside the window.
    for (long i = long(std::floor(start / tileWidth)); double(i) * tileWidth < end; ++i) {
        const double x = double(i) * tileWidth;
        const double t = x * secondsPerPixel;
        // Position counted in thumbnails. With 10 s of media, 5 thumbnails and speed 1, the tile
        // at 3 s gives 1.5, and ceil(1.5 - 0.5) picks thumbnail 1.
        const double steps = ramped ? t / secondsPerThumbnail : t * clip.speed / mediaPerThumbnail;
        // The nearest thumbnail, the earlier one on a tie.
        const int index = std::clamp(int(std::ceil(steps - 0.5)), 0, count - 1);
        tiles.push_back({index, x, std::min(tileWidth, width - x)});
    }
    return tiles;
}

std::vector<BeatTick> beatTicks(const Clip& clip, double zoom, double width) {
    std::vector<BeatTick> ticks;
    const double pps = geometry::pixelsPerSecond(zoom);
    const double from = clip.mediaStart;
    const double to = clip.mediaStart + clip.mediaDuration;
    for (const BeatMarker& beat : clip.beatMarkers) {
        // The range is half-open: where one clip's media ends exactly where another's begins, a
        // beat on that point is drawn by the second clip only.
        if (!(beat.mediaTime >= from && beat.mediaTime < to)) continue;
        const double x = pps * clip.timelineOffset(beat.mediaTime - clip.mediaStart);
        if (x < 0 || x > width) continue;
        ticks.push_back({x, beat.strength});
    }
    return ticks;
}

TrimBounds trimBounds(const Clip& clip, ClipTrimEdge edge, double zoom, std::optional<double> gapBefore,
                      std::optional<double> gapAfter, bool magnetEnabled) {
    const bool image = clip.mediaReference.mediaType == MediaType::image;
    const double minMedia = geometry::minClipDuration;
    TrimBounds b;
    if (edge == ClipTrimEdge::leading) {
        // Media offsets count from mediaStart, so the first frame of the file lies at -mediaStart
        // and the bound comes out negative, or 0 when nothing is hidden before the clip.
        const double earliest = image ? -imageTrimExtension : -clip.mediaStart;
        b.min = geometryPx(timelineOffsetForMediaOffset(clip, earliest), zoom);
        b.max = geometryPx(timelineOffsetForMediaOffset(clip, clip.mediaDuration - minMedia), zoom);
        b.min = std::max(b.min, -geometryPx(clip.timelineStart, zoom));
        // With the magnet on the gap is ignored, leaving only the media and time 0 as limits on
        // this side.
        if (!magnetEnabled && gapBefore) b.min = std::max(b.min, -geometryPx(*gapBefore, zoom));
    } else {
        // A trailing displacement is measured from the present end, hence the subtraction. At
        // speed 2 and zoom 1, a clip using 5 s from second 2 of a 10 s file can grow by 3 s of
        // media, which is 1.5 s or 150 px.
        const double end = timelineOffsetForMediaOffset(clip, clip.mediaDuration);
        const double furthest = image ? clip.mediaDuration + imageTrimExtension
                                      : clip.mediaReference.duration - clip.mediaStart;
        b.max = geometryPx(timelineOffsetForMediaOffset(clip, furthest) - end, zoom);
        b.min = geometryPx(timelineOffsetForMediaOffset(clip, minMedia) - end, zoom);
        if (!magnetEnabled && gapAfter) b.max = std::min(b.max, geometryPx(*gapAfter, zoom));
    }
    return b;
}

double clampTrim(double d, const TrimBounds& bounds) {
    // The minimum is applied last, so bounds of min 5 and max 3 give 5. std::clamp would be
    // undefined for such crossed bounds.
    d = std::min(d, bounds.max);
    return std::max(d, bounds.min);
}

double trimPreviewMediaTime(const Clip& clip, ClipTrimEdge edge, double delta, double zoom) {
    const double t = geometry::time(delta, zoom);
    if (edge == ClipTrimEdge::leading) return clip.mediaStart + mediaOffsetForTimelineOffset(clip, t);
    // The trailing edge's displacement is added to the end in timeline time before mapping back to
    // media, so a speed ramp is followed at the point where the edge now stands.
    const double end = timelineOffsetForMediaOffset(clip, clip.mediaDuration);
    return clip.mediaStart + mediaOffsetForTimelineOffset(clip, end + t);
}

double volumeY(double volume, double height) {
    return (1 - volume / 2) * height;
}

double volumeAtY(double y, double height) {
    // Nothing is clamped: a y above the top gives more than 2 and one below the bottom gives a
    // negative volume. The height must not be 0.
    return (1 - y / height) * 2;
}

double speedY(double speed, double height) {
    const double c = std::clamp(speed, 0.25, 4.0);
    // The constant is ln 16, the span from 0.25 to 4, so speed 1 falls exactly halfway up. Speeds
    // beyond the span are pinned to its edges and do not survive a round trip through speedAtY.
    return (1 - std::log(4 * c) / 2.772588722239781) * height;
}

double speedAtY(double y, double height) {
    // Each quarter of the height doubles the speed: half height gives 0.25 x 2^2 = 1. A y outside
    // the height gives a speed outside 0.25 to 4.
    return 0.25 * std::pow(2.0, 4 * (1 - y / height));
}

double volumeNodeHitRadius(double width) {
    return kVolumeLineHitRadius * nodeHitScale(width);
}

double speedNodeHitRadius(double width) {
    return 10 * nodeHitScale(width);
}

DragAxis lockedAxis(double dx, double dy) {
    return std::abs(dy) > std::abs(dx) ? DragAxis::value : DragAxis::time;
}

// Holds copies of the keyframes, so the list does not follow later changes to the clip, and
// indexes into it are good for this list only.
std::vector<FlatKeyframe> flatKeyframes(const Clip& clip) {
    std::vector<FlatKeyframe> flat;
    for (const Effect& effect : clip.effects) {
        if (!effect.hasKeyframes()) continue;
        for (const auto& [parameter, keys] : effect.keyframes)
            for (const PropertyKeyframe& k : keys)
                flat.push_back({effect.id, parameter, k});
    }
    return flat;
}

std::vector<std::size_t> diamondGroups(const std::vector<FlatKeyframe>& flat) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const double t = flat[i].keyframe.time;
        // Compares with the kept keyframes, not with the previous one, since the list is not in
        // time order across parameters. Times 0, 0.02 and 0.04 keep 0 and 0.04: the last is near
        // 0.02, but that one was not kept.
        const bool grouped = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            return std::abs(flat[k].keyframe.time - t) < kKeyframeSameTime;
        });
        if (!grouped) kept.push_back(i);
    }
    return kept;
}

std::optional<std::size_t> propertyKeyframeAt(const std::vector<FlatKeyframe>& flat, double mediaDuration,
                                              double x, double width) {
    if (!(mediaDuration > 0)) return std::nullopt;
    std::optional<std::size_t> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < flat.size(); ++i) {
        // A keyframe at 4 s of 10 s on a 500-px band lies at 200 px; x = 207 picks it and x = 208
        // does not.
        const double d = std::abs(x - flat[i].keyframe.time / mediaDuration * width);
        if (d < kPropertyHitRadius && d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace cutova
