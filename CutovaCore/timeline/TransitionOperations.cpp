#include "timeline/TransitionOperations.h"

#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipTrimming.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cutova {

namespace {

// Clips are looked for without writing; only a clip taken for writing counts as changed.
Track* trackHolding(Timeline& timeline, const Uuid& clipID) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (Track& track : *tracks) {
            if (std::as_const(track.clips).firstPositionOf(clipID)) return &track;
        }
    }
    return nullptr;
}

Clip& clipIn(Track& track, const Uuid& clipID) {
    return track.clips[*std::as_const(track.clips).firstPositionOf(clipID)];
}

bool isImage(const Clip& clip) {
    return clip.mediaReference.mediaType == MediaType::image;
}

// Media after the out point and before the in point, media seconds.
double tailHandle(const Clip& clip) {
    return clip.mediaReference.duration - clip.mediaStart - clip.mediaDuration;
}
double headHandle(const Clip& clip) {
    return clip.mediaStart;
}

// Media seconds the clip lacks for `half` timeline seconds of transition beyond its out point (A)
// or before its in point (B); a still image lacks nothing.
double tailShortfall(const Clip& clip, double half) {
    return isImage(clip) ? 0 : std::max(0.0, half * tailSpeed(clip) - tailHandle(clip));
}
double headShortfall(const Clip& clip, double half) {
    return isImage(clip) ? 0 : std::max(0.0, half * headSpeed(clip) - headHandle(clip));
}

// How much of a shortfall a clip can give up and still keep the shortest clip's media.
double affordableTrim(const Clip& clip, double shortfall) {
    return std::min(std::max(0.0, clip.mediaDuration - geometry::minClipDuration), shortfall);
}

} // namespace

bool canAddTransition(const Timeline& timeline, const Uuid& clipID) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            if (track.clips.size() < 2) continue;
            if (track.clips.firstPositionOf(clipID)) return true;
        }
    }
    return false;
}

std::optional<AddedTransition> addTransition(Timeline& timeline, TransitionType type, const Uuid& clipID,
                                             double requested) {
    Track* track = trackHolding(timeline, clipID);
    if (!track) return std::nullopt;
    const ClipList& clips = track->clips;
    const std::vector<size_t> order = timeOrder(clips);
    if (order.size() < 2) return std::nullopt;
    const size_t k = size_t(
        std::find_if(order.begin(), order.end(), [&](size_t i) { return clips[i].id == clipID; }) - order.begin());
    const Uuid aID = clips[k >= 1 ? order[k - 1] : order[0]].id;
    const Uuid bID = clips[k >= 1 ? order[k] : order[1]].id;
    AddedTransition added{aID, bID};

    Clip& a = clipIn(*track, aID);
    Clip& b = clipIn(*track, bID);
    const double bEndBefore = b.timelineStart + b.timelineDuration();
    const std::optional<Transition> replaced = b.inTransition;
    const double aEnd = a.timelineStart + a.timelineDuration();
    if (std::fabs(b.timelineStart - aEnd) > transitionTouchTolerance) b.timelineStart = aEnd;

    const double half = requested * 0.5;
    const double aShortfall = tailShortfall(a, half);
    const double bShortfall = headShortfall(b, half);
    double outgoingTrim = 0, incomingTrim = 0;
    if (aShortfall > 0) {
        outgoingTrim = affordableTrim(a, aShortfall);
        if (outgoingTrim > 0) {
            a.mediaDuration -= outgoingTrim;
            b.timelineStart = a.timelineStart + a.timelineDuration();
        }
    }
    if (bShortfall > 0) {
        incomingTrim = affordableTrim(b, bShortfall);
        if (incomingTrim > 0) trimClipHead(b, incomingTrim);
    }
    added.outgoingTrimmed = aShortfall > 0;
    added.incomingTrimmed = bShortfall > 0;

    // What each side can give now, in timeline seconds.
    const double hA = isImage(a) ? half : tailHandle(a) / tailSpeed(a);
    const double hB = isImage(b) ? half : headHandle(b) / headSpeed(b);
    const double m = std::min(hA, hB);
    added.duration = std::min(requested, std::max(2 * m, Transition::minimumDuration));
    b.inTransition = Transition(type, added.duration);
    // A replaced transition's trims are still owed to the clips, with this one's on top.
    b.inTransition->outgoingTrim = outgoingTrim + (replaced ? replaced->outgoingTrim : 0);
    b.inTransition->incomingTrim = incomingTrim + (replaced ? replaced->incomingTrim : 0);

    // B may now end earlier (moved onto A's end, or trimmed for its handle): the clips after it
    // close up by as much, so the track keeps no gap where B used to end.
    const double shift = bEndBefore - (b.timelineStart + b.timelineDuration());
    if (shift > transitionTouchTolerance) {
        for (size_t i : order) {
            if (clips[i].id == aID || clips[i].id == bID) continue;
            if (clips[i].timelineStart < bEndBefore - transitionTouchTolerance) continue;
            Clip& later = track->clips[i];
            later.timelineStart = std::max(0.0, later.timelineStart - shift);
        }
    }
    return added;
}

std::optional<RemovedTransition> removeTransition(Timeline& timeline, const Uuid& clipID) {
    Track* track = trackHolding(timeline, clipID);
    if (!track) return std::nullopt;
    if (!std::as_const(track->clips)[*std::as_const(track->clips).firstPositionOf(clipID)].inTransition)
        return std::nullopt;
    Clip& b = clipIn(*track, clipID);
    const Transition removed = *b.inTransition;
    b.inTransition.reset();
    RemovedTransition out{std::nullopt, clipID};

    const ClipList& clips = track->clips;
    const std::vector<size_t> order = timeOrder(clips);
    const auto k = size_t(
        std::find_if(order.begin(), order.end(), [&](size_t i) { return clips[i].id == clipID; }) - order.begin());
    const double bStart = b.timelineStart, bEnd = b.timelineEnd();
    // The earlier clip gets its out point back while it still meets this clip at the cut (the
    // file's end permitting); this clip then starts where the earlier one now ends.
    double aGrowth = 0;
    if (k >= 1 && removed.outgoingTrim > 0) {
        const Clip& earlier = clips[order[k - 1]];
        const double back = std::min(removed.outgoingTrim, std::max(0.0, tailHandle(earlier)));
        if (std::fabs(earlier.timelineEnd() - bStart) <= transitionTouchTolerance && !isImage(earlier)) {
            if (back > 0) {
                Clip& a = track->clips[order[k - 1]];
                const double before = a.timelineDuration();
                a.mediaDuration += back; // as adding took it: the keyframes were left alone
                aGrowth = a.timelineDuration() - before;
                out.outgoingClipID = a.id;
            }
        }
    }
    Clip& incoming = clipIn(*track, clipID);
    if (removed.incomingTrim > 0 && !isImage(incoming)) {
        const double back = std::min(removed.incomingTrim, std::max(0.0, headHandle(incoming)));
        if (back > 0) {
            trimClipHead(incoming, -back);
            out.incomingTrimmed = true;
        }
    }
    incoming.timelineStart = bStart + aGrowth;

    // The clips after it move on by as much as its end did, as they closed up when it was added.
    const double shift = incoming.timelineEnd() - bEnd;
    if (shift > transitionTouchTolerance) {
        for (size_t i : order) {
            if (clips[i].id == clipID || (out.outgoingClipID && clips[i].id == *out.outgoingClipID)) continue;
            if (clips[i].timelineStart < bEnd - transitionTouchTolerance) continue;
            track->clips[i].timelineStart += shift;
        }
    }
    return out;
}

std::optional<double> maxTransitionDuration(const Timeline& timeline, const Uuid& clipID) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            if (!track.clips.firstPositionOf(clipID)) continue;
            const std::vector<size_t> order = timeOrder(track.clips);
            for (size_t k = 0; k < order.size(); ++k) {
                if (track.clips[order[k]].id != clipID) continue;
                if (k == 0) return std::nullopt;
                const Clip& a = track.clips[order[k - 1]];
                const Clip& b = track.clips[order[k]];
                const double hA = isImage(a) ? Transition::maximumDuration : tailHandle(a) / tailSpeed(a);
                const double hB = isImage(b) ? Transition::maximumDuration : headHandle(b) / headSpeed(b);
                return std::clamp(2 * std::min(hA, hB), Transition::minimumDuration, Transition::maximumDuration);
            }
        }
    }
    return std::nullopt;
}

bool setTransitionDuration(Timeline& timeline, const Uuid& clipID, double duration) {
    Clip* clip = timeline.findClip(clipID);
    if (!clip || !clip->inTransition) return false;
    clip->inTransition->duration = Transition::clampedDuration(duration);
    return true;
}

} // namespace cutova
