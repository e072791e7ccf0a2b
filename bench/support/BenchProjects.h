// Projects the engine benchmarks edit: many clips over several tracks, each carrying the kind of
// data every edit copies (an effect, volume keyframes).
#pragma once

#include "model/Project.h"

namespace cutova::bench {

// `clips` clips over four video and four audio tracks, each clip with an effect and two volume
// keyframes, laid end to end.
inline Project clipProject(int clips) {
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    const MediaReference video(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")),
                               QStringLiteral("take.mov"), 10, MediaType::video, 1920, 1080);
    const MediaReference sound(QUrl::fromLocalFile(QStringLiteral("/media/sound.m4a")),
                               QStringLiteral("sound.m4a"), 10, MediaType::audio);
    for (int t = 0; t < 4; ++t) {
        Track& v = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        Track& a = t == 0 ? project.timeline.audioTracks.front() : project.timeline.addAudioTrack();
        for (int c = 0; c < clips / 8; ++c) {
            for (Track* track : {&v, &a}) {
                Clip clip(track == &v ? video : sound, c * 4.0);
                clip.mediaDuration = 4;
                clip.effects.push_back(Effect(EffectType::brightness));
                clip.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear),
                                        VolumeKeyframe(3, 0.5, EasingMode::linear)};
                track->clips.push_back(clip);
            }
        }
    }
    return project;
}

} // namespace cutova::bench
