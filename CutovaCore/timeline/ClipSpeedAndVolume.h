// A clip's constant speed and volume and their keyframes: setting the constant, adding, moving,
// deleting, clearing and re-easing keyframes, and the three-point automation that turns a clip
// into a ramp or an envelope. Functions over a clip value; the engine commits them under "Change
// Speed", "Add Speed Keyframe", "Add Speed Automation", "Delete Speed Keyframe", "Clear Speed
// Keyframes", "Add Volume Keyframe", "Add Volume Automation", "Delete Volume Keyframe", "Clear
// Volume Keyframes" and "Change Keyframe Easing", and writes the constants and keyframe moves live
// inside a gesture's step. Any thread.
//
// Keyframe times are seconds of media from the clip's media start. Speeds are kept within
// 0.25 ... 4 and volumes within 0 ... 2; times given to the adds are stored as given, times given
// to a move are limited to 0 ... mediaDuration. Lists are re-sorted by time (stably) after adds,
// automation and moves. Non-finite numbers are refused: the project could not be saved.
//
//   volume 1.2, media 10 s: automation at 4 s with 0.5
//   after: (0 s: 1.2) (4 s: 0.5) (10 s: 1.2)
//
//   a speed change on a ramped clip removes the ramp:
//   before: speed 1, ramp (0 s: 1x) (5 s: 2x)    change to 2
//   after:  speed 2, no ramp; the clip lasts mediaDuration / 2 and its neighbours stay put
#pragma once

#include "model/Clip.h"
#include "timeline/ClipChange.h"

#include <optional>

namespace cutova {

using IDResult = Result<Uuid, EditRefusal>;

// --- speed
// The constant speed, clamped; the ramp, if any, is removed (the slider and chips set one speed).
ChangeResult changeSpeed(Clip& clip, double speed);
IDResult addSpeedKeyframe(Clip& clip, double time, double speed);
// Replaces the ramp with (0, clip speed) (time, speed) (mediaDuration, clip speed); returns the
// id of the keyframe at `time`.
IDResult addSpeedAutomation(Clip& clip, double time, double speed);
// Refused when neither a time nor a speed is given, or the keyframe is not there.
ChangeResult moveSpeedKeyframe(Clip& clip, const Uuid& keyframeID, std::optional<double> time,
                               std::optional<double> speed);
ChangeResult deleteSpeedKeyframe(Clip& clip, const Uuid& keyframeID);
// The constant speed stays as it was before the ramp; refused without keyframes.
ChangeResult clearSpeedKeyframes(Clip& clip);
ChangeResult setSpeedKeyframeEasing(Clip& clip, const Uuid& keyframeID, EasingMode easing);

// --- volume
// The constant volume, clamped; keyframes stay.
ChangeResult setVolume(Clip& clip, double volume);
IDResult addVolumeKeyframe(Clip& clip, double time, double volume);
IDResult addVolumeAutomation(Clip& clip, double time, double volume);
ChangeResult moveVolumeKeyframe(Clip& clip, const Uuid& keyframeID, std::optional<double> time,
                                std::optional<double> volume);
ChangeResult deleteVolumeKeyframe(Clip& clip, const Uuid& keyframeID);
ChangeResult clearVolumeKeyframes(Clip& clip);
ChangeResult setVolumeKeyframeEasing(Clip& clip, const Uuid& keyframeID, EasingMode easing);

} // namespace cutova
