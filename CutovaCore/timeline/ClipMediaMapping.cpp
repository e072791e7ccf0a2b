#include "timeline/ClipMediaMapping.h"

namespace cutova {

namespace {

// A speed that can be divided by; only code can store a non-positive one.
double usableSpeed(double speed) {
    return speed > 0 ? speed : clampedSpeed(speed);
}

} // namespace

double headSpeed(const Clip& clip) {
    return clip.hasSpeedKeyframes() ? clip.speedAtMediaOffset(0) : usableSpeed(clip.speed);
}

double tailSpeed(const Clip& clip) {
    return clip.hasSpeedKeyframes() ? clip.speedAtMediaOffset(clip.mediaDuration) : usableSpeed(clip.speed);
}

double mediaOffsetForTimelineOffset(const Clip& clip, double timelineOffset) {
    if (!clip.hasSpeedKeyframes()) return timelineOffset * usableSpeed(clip.speed);
    if (timelineOffset <= 0) return timelineOffset * headSpeed(clip);
    const double end = clip.timelineOffset(clip.mediaDuration);
    if (timelineOffset >= end) return clip.mediaDuration + (timelineOffset - end) * tailSpeed(clip);
    return clip.mediaOffset(timelineOffset);
}

double timelineOffsetForMediaOffset(const Clip& clip, double mediaOffset) {
    if (!clip.hasSpeedKeyframes()) return mediaOffset / usableSpeed(clip.speed);
    if (mediaOffset <= 0) return mediaOffset / headSpeed(clip);
    if (mediaOffset >= clip.mediaDuration) {
        return clip.timelineOffset(clip.mediaDuration) + (mediaOffset - clip.mediaDuration) / tailSpeed(clip);
    }
    return clip.timelineOffset(mediaOffset);
}

double mediaDeltaAtTail(const Clip& clip, double timelineDelta) {
    if (!clip.hasSpeedKeyframes()) return timelineDelta * usableSpeed(clip.speed);
    const double end = clip.timelineOffset(clip.mediaDuration);
    return mediaOffsetForTimelineOffset(clip, end + timelineDelta) - clip.mediaDuration;
}

} // namespace cutova
