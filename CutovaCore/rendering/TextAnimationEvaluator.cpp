/*
 * Turns a time and an overlay's animation settings into the AnimationState of that one frame. The
 * entrance is tested first and returns at once, so it wins where a short overlay makes it overlap
 * the exit. Fields that the chosen animation does not touch keep their neutral defaults. The
 * result depends on the arguments alone, so frames may be evaluated in any order.
 */
#include "rendering/TextAnimationEvaluator.h"

#include "foundation/TextFormat.h"

#include <cmath>

namespace cutova {

AnimationState TextAnimationEvaluator::evaluate(const TextOverlay& o, double t, double W, double H) {
    AnimationState s;
    const double start = o.timelineStart, end = o.timelineStart + o.duration;
    if (o.entranceAnimation != TextAnimation::none && start <= t && t < start + o.entranceDuration) {
        // A zero duration makes the window above empty, so this does not divide by zero.
        const double p = (t - start) / o.entranceDuration;
        const double e = 1 - std::pow(1 - p, 3);
        switch (o.entranceAnimation) {
        case TextAnimation::fade:
            s.opacity = e;
            break;
        case TextAnimation::slideLeft:
            // Starts left of its place and moves right: at W = 1920 the offset is −576 at p = 0
            // and −72 at p = 0.5, where e is 0.875.
            s.offsetX = -0.3 * W * (1 - e);
            break;
        case TextAnimation::slideRight:
            s.offsetX = 0.3 * W * (1 - e);
            break;
        case TextAnimation::slideUp:
            s.offsetY = 0.2 * H * (1 - e);
            break;
        case TextAnimation::slideDown:
            s.offsetY = -0.2 * H * (1 - e);
            break;
        case TextAnimation::scale:
            s.scale = e;
            s.opacity = e;
            break;
        case TextAnimation::typewriter:
            // Ten characters at e = 0.875 give 8.75, cut to 8.
            s.visibleCharacters = std::max(int(std::trunc(e * graphemeCount(o.text))), 1);
            break;
        case TextAnimation::none:
            break;
        }
        return s;
    }
    if (o.exitAnimation != TextAnimation::none && end - o.exitDuration <= t && t <= end) {
        // A zero-length exit is the single instant t = end, where the overlay is no longer drawn;
        // it counts as finished.
        const double u = o.exitDuration > 0 ? (t - (end - o.exitDuration)) / o.exitDuration : 1.0;
        const double q = u * u * u;
        switch (o.exitAnimation) {
        case TextAnimation::fade:
            s.opacity = 1 - q;
            break;
        case TextAnimation::slideLeft:
            s.offsetX = -0.3 * W * q;
            break;
        case TextAnimation::slideRight:
            s.offsetX = 0.3 * W * q;
            break;
        case TextAnimation::slideUp:
            s.offsetY = -0.2 * H * q;
            break;
        case TextAnimation::slideDown:
            s.offsetY = 0.2 * H * q;
            break;
        case TextAnimation::scale:
            s.scale = 1 - q;
            s.opacity = 1 - q;
            break;
        // The typewriter has no exit effect; the text stays whole until the overlay ends.
        case TextAnimation::typewriter:
        case TextAnimation::none:
            break;
        }
    }
    return s;
}

} // namespace cutova
