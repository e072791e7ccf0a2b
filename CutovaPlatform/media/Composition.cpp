/*
 * Edits per-track lists of segments and maps composition times to source times. Inserting and
 * retiming first cut the list with splitAt, so that the edit falls on segment boundaries, and then
 * shift the starts of what follows. The binary search in indexAt, and through it mappingAt and
 * splitAt, relies on the list staying sorted and gap-free from time 0. Times are rational numbers,
 * and scaleBy does the retiming arithmetic on them in 128-bit integers. Composition owns its
 * tracks and hands out raw pointers, which stay valid while the track exists.
 */
#include "media/Composition.h"

#include "media/MediaError.h"

#include <algorithm>
#include <limits>

namespace cutova {

namespace {
using Wide = __int128;

// Euclid's algorithm on the absolute values. gcdWide(0, d) is d, so a zero product in scaleBy
// reduces to a denominator of 1.
Wide gcdWide(Wide a, Wide b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const Wide t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// x · num / den as a time: exact when a 32-bit timescale (preferably a multiple of
// `preferredTimescale`) holds it, else rounded half away from zero at `preferredTimescale`.
MediaTime scaleBy(const MediaTime& x, const MediaTime& num, const MediaTime& den,
                  int32_t preferredTimescale) {
    Wide n = Wide(x.value) * num.value * den.timescale;
    Wide d = Wide(x.timescale) * num.timescale * den.value;
    if (d == 0) return MediaTime::invalid();
    // The sign moves to the numerator; a negative denominator would pass the 32-bit test below
    // whatever its size.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const Wide g = gcdWide(n, d);
    const Wide reduced = g == 0 ? 1 : d / g;
    constexpr Wide kMax = std::numeric_limits<int32_t>::max();
    Wide ts = preferredTimescale;
    if (reduced <= kMax) {
        // The least common multiple of both timescales keeps the result exact. For 100/600 · 1 / 3
        // at 600, n/d is 100/1800, reduced is 18 and ts becomes 1800, giving 100/1800. If the
        // multiple is too large, the reduced denominator alone is still exact.
        const Wide l = Wide(preferredTimescale) / gcdWide(preferredTimescale, reduced) * reduced;
        ts = l <= kMax ? l : reduced;
    }
    const Wide v = media_time_detail::divideRounded(n * ts, d, TimeRounding::halfAwayFromZero);
    return MediaTime(int64_t(v), int32_t(ts));
}

// The numeric test comes first, so a non-numeric time is refused without being compared.
bool isNonNegative(const MediaTime& t) {
    return t.isNumeric() && !(t < MediaTime::zero());
}

// How far past a source's end an inserted range may reach: one tick at the boundary timescale,
// the most that converting an in-range span from seconds at timescale 600 can add.
const MediaTime kSourceEndAllowance(1, kMediaTimescale);
} // namespace

// Also 0 for a target without length, which would otherwise divide by zero.
double CompositionSegment::rate() const {
    if (isEmpty()) return 0.0;
    const double t = target.duration.seconds();
    return t > 0 ? sourceRange.duration.seconds() / t : 0.0;
}

MediaTime CompositionTrack::duration() const {
    return segments_.empty() ? MediaTime::zero() : segments_.back().target.end();
}

QSizeF CompositionTrack::naturalSize() const {
    for (const auto& s : segments_)
        if (!s.isEmpty()) return s.source->naturalSize();
    return {0, 0};
}

// Binary search over the segment ends. An end is exclusive, so a time on a boundary belongs to the
// later segment, and a time at or past the track's end gives segments_.size().
size_t CompositionTrack::indexAt(const MediaTime& t) const {
    const auto it = std::partition_point(segments_.begin(), segments_.end(),
                                         [&](const CompositionSegment& s) { return !(t < s.target.end()); });
    return size_t(it - segments_.begin());
}

std::optional<SegmentMapping> CompositionTrack::mappingAt(const MediaTime& t) const {
    if (!t.isNumeric() || t < MediaTime::zero()) return std::nullopt;
    const size_t i = indexAt(t);
    if (i >= segments_.size()) return std::nullopt;
    const CompositionSegment& s = segments_[i];
    SegmentMapping m;
    // Points into segments_, so the mapping must not be kept across an edit of the track.
    m.segment = &s;
    m.segmentIndex = int(i);
    if (!s.isEmpty()) {
        const MediaTime offset = t - s.target.start;
        // With equal durations the offset carries over by plain addition, without scaling.
        // Otherwise it is stretched: 4 s of source in a 2 s target, asked at offset 0.5 s, gives 1
        // s into the source range.
        m.sourceTime =
            s.sourceRange.duration == s.target.duration
                ? s.sourceRange.start + offset
                : s.sourceRange.start + scaleBy(offset, s.sourceRange.duration, s.target.duration, 1000000);
    }
    return m;
}

// Cuts the segment that spans t in two and returns the index of the second half. Nothing is cut
// when t is at or before 0 (index 0), at or past the end (segments_.size()) or already on a
// boundary.
size_t CompositionTrack::splitAt(const MediaTime& t) {
    if (!(MediaTime::zero() < t)) return 0;
    const size_t i = indexAt(t);
    if (i >= segments_.size()) return segments_.size();
    CompositionSegment& first = segments_[i];
    if (first.target.start == t) return i;
    CompositionSegment second = first;
    // Read before the duration is shortened on the next line, which would move target.end().
    const MediaTime end = first.target.end();
    first.target.duration = t - first.target.start;
    second.target = {t, end - t};
    if (!first.isEmpty()) {
        // The target is already shortened here, so the original length is rebuilt from the two
        // halves.
        const MediaTime sourceOffset =
            first.sourceRange.duration == (first.target.duration + second.target.duration)
                ? first.target.duration
                : scaleBy(first.target.duration, first.sourceRange.duration, end - first.target.start,
                          1000000);
        const MediaTime sourceEnd = first.sourceRange.end();
        first.sourceRange.duration = sourceOffset;
        // The second half takes the rest up to the old source end, so rounding of the cut loses no
        // source time. A target of 0 to 4 s playing source 10 to 18 s, cut at 1 s, gives 10 to 12
        // s and 12 to 18 s.
        second.sourceRange = {first.sourceRange.start + sourceOffset,
                              sourceEnd - (first.sourceRange.start + sourceOffset)};
    }
    // Inserting may reallocate the vector and leave the reference first dangling, so it comes
    // after the last use of it.
    segments_.insert(segments_.begin() + long(i) + 1, std::move(second));
    return i + 1;
}

void CompositionTrack::insertSegment(CompositionSegment segment) {
    const MediaTime at = segment.target.start;
    const MediaTime end = duration();
    // Starting past the end would leave a hole, so an empty edit fills the distance first.
    if (end < at) {
        segments_.push_back(CompositionSegment{{end, at - end}, std::nullopt, TimeRange::zero()});
        segments_.push_back(std::move(segment));
        return;
    }
    // At exactly the track's end this gives segments_.size(): nothing shifts and the insertion
    // below appends. Inserting 2 s at 3 s into a 6 s segment leaves pieces at 0 to 3, 3 to 5 and 5
    // to 8 s.
    const size_t i = splitAt(at);
    const MediaTime shift = segment.target.duration;
    for (size_t k = i; k < segments_.size(); ++k)
        segments_[k].target.start += shift;
    segments_.insert(segments_.begin() + long(i), std::move(segment));
}

Result<void> CompositionTrack::insertTimeRange(const TimeRange& sourceRange, const AssetTrack& source,
                                               const MediaTime& at) {
    const QString path = source.source ? source.source->path : QString();
    if (!isNonNegative(at))
        return Failure{mediaError(MediaErrorKind::invalidTime, path,
                                  QStringLiteral("Media cannot be inserted before the start of a track."))};
    if (!sourceRange.start.isNumeric() || !isNonNegative(sourceRange.duration))
        return Failure{
            mediaError(MediaErrorKind::invalidTime, path, QStringLiteral("The source range is not valid."))};
    if (source.mediaType != type_ || !source.source)
        return Failure{mediaError(MediaErrorKind::mediaTypeMismatch, path,
                                  QStringLiteral("A %1 track cannot receive %2.")
                                      .arg(trackMediaTypeName(type_), trackMediaTypeName(source.mediaType)))};
    // Tested before the bounds, so an empty range succeeds even when it lies outside the file.
    if (sourceRange.isEmpty()) return {};
    const MediaTime available = source.source->duration;
    // The start must lie strictly before the file's end, while the end may pass it by the
    // allowance: a 1 s file accepts an end of 601/600 s and refuses 602/600 s.
    if (sourceRange.start < MediaTime::zero() || !(sourceRange.start < available) ||
        available + kSourceEndAllowance < sourceRange.end())
        return Failure{mediaError(MediaErrorKind::sourceOutOfRange, path,
                                  QStringLiteral("The source range lies outside the media file."))};
    // The target gets the source's own duration, so new media plays at rate 1 until scaleTimeRange
    // changes it.
    insertSegment(CompositionSegment{{at, sourceRange.duration}, source, sourceRange});
    return {};
}

void CompositionTrack::insertEmptyTimeRange(const TimeRange& range) {
    if (!isNonNegative(range.start) || !isNonNegative(range.duration) || range.isEmpty()) return;
    insertSegment(CompositionSegment{range, std::nullopt, TimeRange::zero()});
}

void CompositionTrack::scaleTimeRange(const TimeRange& range, const MediaTime& toDuration) {
    if (!range.start.isNumeric() || !range.duration.isNumeric() || !(MediaTime::zero() < range.duration))
        return;
    if (!toDuration.isNumeric() || !(MediaTime::zero() < toDuration)) return;
    // Only the edited part is clamped to the track; the ratio still uses the full range. On a 4 s
    // track, scaling 2 to 6 s to last 8 s doubles the part that exists, so 2 to 4 s becomes 2 to 6
    // s.
    const MediaTime from = maxTime(range.start, MediaTime::zero());
    const MediaTime to = minTime(range.end(), duration());
    if (!(from < to)) return;
    // The earlier cut comes first: a cut at the later time inserts behind it and leaves this index
    // correct.
    const size_t first = splitAt(from);
    const size_t last = splitAt(to);
    // Every boundary inside the range moves to from + (b − from) · toDuration / range.duration.
    const auto map = [&](const MediaTime& b) {
        return from + scaleBy(b - from, toDuration, range.duration, kMediaTimescale);
    };
    // Neighbours pass their shared boundary through the same map, so rounding opens no gap between
    // them. Source ranges stay as they are, which is what changes the speed.
    for (size_t k = first; k < last; ++k) {
        CompositionSegment& s = segments_[k];
        const MediaTime start = map(s.target.start);
        const MediaTime end = map(s.target.end());
        s.target = {start, end - start};
    }
    // Negative when the range gets shorter, which pulls the later segments forward.
    const MediaTime shift = map(to) - to;
    for (size_t k = last; k < segments_.size(); ++k)
        segments_[k].target.start += shift;
    // Rounding can bring both ends of a very short segment to the same time; such a segment covers
    // no time and is dropped.
    segments_.erase(
        std::remove_if(segments_.begin(), segments_.end(),
                       [](const CompositionSegment& s) { return !(MediaTime::zero() < s.target.duration); }),
        segments_.end());
}

Composition::Composition(const Composition& other) {
    *this = other;
}

Composition& Composition::operator=(const Composition& other) {
    if (this == &other) return *this;
    // Destroys the old tracks, so pointers obtained from this composition earlier become invalid.
    tracks_.clear();
    // Each track is copied into an object of its own, so later edits to one composition do not
    // show in the other.
    for (const auto& t : other.tracks_)
        tracks_.push_back(std::make_unique<CompositionTrack>(*t));
    nextTrackID_ = other.nextTrackID_;
    return *this;
}

CompositionTrack* Composition::addTrack(TrackMediaType type, int32_t preferredTrackID) {
    if (preferredTrackID < 0) return nullptr;
    int32_t id = preferredTrackID;
    if (id == 0) {
        // Ids chosen by callers may lie in the counter's way: with 1 taken explicitly, the first
        // automatic id is 2 and the counter moves on to 3.
        while (track(nextTrackID_))
            ++nextTrackID_;
        id = nextTrackID_++;
    } else if (track(id)) {
        return nullptr;
    }
    // Tracks are held by pointer, so the returned address survives growth of the vector.
    tracks_.push_back(std::make_unique<CompositionTrack>(id, type));
    return tracks_.back().get();
}

// Destroys the track and with it the pointers handed out for it; an unknown id changes nothing.
void Composition::removeTrack(int32_t trackID) {
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                 [&](const auto& t) { return t->trackID() == trackID; }),
                  tracks_.end());
}

std::vector<CompositionTrack*> Composition::tracks(TrackMediaType type) {
    std::vector<CompositionTrack*> out;
    for (const auto& t : tracks_)
        if (t->mediaType() == type) out.push_back(t.get());
    return out;
}

std::vector<const CompositionTrack*> Composition::tracks(TrackMediaType type) const {
    std::vector<const CompositionTrack*> out;
    for (const auto& t : tracks_)
        if (t->mediaType() == type) out.push_back(t.get());
    return out;
}

std::vector<const CompositionTrack*> Composition::allTracks() const {
    std::vector<const CompositionTrack*> out;
    for (const auto& t : tracks_)
        out.push_back(t.get());
    return out;
}

CompositionTrack* Composition::track(int32_t trackID) {
    for (const auto& t : tracks_)
        if (t->trackID() == trackID) return t.get();
    return nullptr;
}

const CompositionTrack* Composition::track(int32_t trackID) const {
    for (const auto& t : tracks_)
        if (t->trackID() == trackID) return t.get();
    return nullptr;
}

MediaTime Composition::duration() const {
    MediaTime longest = MediaTime::zero();
    for (const auto& t : tracks_)
        longest = maxTime(longest, t->duration());
    return longest;
}

// The file as a composition: each of its tracks whole, from its time 0.
std::shared_ptr<const Composition> compositionOfAsset(const Asset& asset) {
    auto probe = asset.probe();
    if (!probe) return nullptr;
    auto composition = std::make_shared<Composition>();
    // Video goes first and takes the lower ids: a file with one track of each gets video 1 and
    // audio 2.
    for (TrackMediaType type : {TrackMediaType::video, TrackMediaType::audio}) {
        for (const AssetTrack& source : assetTracks(probe.value(), type)) {
            const MediaTime end = source.timeRange().end();
            if (!end.isNumeric() || !(MediaTime::zero() < end)) continue;
            CompositionTrack* track = composition->addTrack(type);
            if (!track) continue;
            track->setPreferredTransform(source.preferredTransform());
            // The range begins at 0 rather than at the track's own start, so a track that starts
            // late in the file keeps its offset to the others. One refused track gives up the
            // whole composition.
            if (!track->insertTimeRange({MediaTime::zero(), end}, source, MediaTime::zero())) return nullptr;
        }
    }
    return composition;
}

} // namespace cutova
