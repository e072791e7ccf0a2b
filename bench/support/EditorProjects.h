// Projects the editor window is opened on by its benchmarks, the screenshot harness and the
// end-to-end check: two solid-colour clips with a dissolve between them (the colours let a
// picture of the preview be checked against the clip under the playhead), and large projects cut
// from several distinct real-looking files, for what the editor holds and how long it takes to open.
#pragma once

#include "MediaBenchSupport.h" // beside this file, so the harnesses in tools/ can include it too

#include "model/Project.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace cutova::bench {

// The solid colours of the two clips, as encoded (H.264 keeps them within a few levels).
inline QColor editorClipColorA() { return QColor(200, 40, 30); }
inline QColor editorClipColorB() { return QColor(30, 60, 200); }

// 4 s of 640×360 at 30 fps in one colour, with a stereo AAC tone. Empty when it cannot be made.
inline QString solidEditorClip(const QColor& color, int toneHz) {
    const QString hex = color.name().mid(1).toUpper();
    return cachedBenchMedia(
        QStringLiteral("editor-%1-640x360-4s.mp4").arg(hex),
        {"-f", "lavfi", "-i", QStringLiteral("color=c=0x%1:size=640x360:rate=30:duration=4").arg(hex), "-f", "lavfi",
         "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=4").arg(toneHz), "-ac", "2", "-c:v",
         "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

inline MediaReference editorMedia(const QString& path) {
    return MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), 4, MediaType::video, 640, 360);
}

// Clip A (0–4 s) then clip B (4–8 s) on the main track, B entering with a 1 s cross dissolve;
// both files in the media library. Null project name when the media cannot be made.
inline std::optional<Project> twoClipDissolveProject(const QString& name) {
    const QString a = solidEditorClip(editorClipColorA(), 440);
    const QString b = solidEditorClip(editorClipColorB(), 660);
    if (a.isEmpty() || b.isEmpty()) return std::nullopt;
    ProjectSettings settings;
    settings.width = 1280;
    settings.height = 720;
    Project project(name, settings);
    Track& main = project.timeline.videoTracks.front();
    Clip first(editorMedia(a), 0);
    Clip second(editorMedia(b), 4);
    Transition dissolve;
    dissolve.id = QUuid::createUuid();
    dissolve.type = TransitionType::crossDissolve;
    dissolve.duration = 1.0;
    second.inTransition = dissolve;
    main.clips = {first, second};
    return project;
}

// Eight distinct 1080p30 files of 12 s, each with a tone of its own: a test card, a fractal zoom,
// cellular automata, moving gradients, grain over a flat colour and a hue-cycling pattern, so
// that their filmstrips, waveforms and decoding differ as a user's footage does. Made once with
// ffmpeg and cached, encoded as a phone or camera records 1080p30: a key frame every second and
// at most 20 Mbit/s. Empty when any cannot be made.
inline std::vector<QString> realLookingClips() {
    static const std::vector<QString> made = [] {
        struct Source {
            const char* name;
            const char* video;
        };
        const Source sources[] = {
            {"testsrc2", "testsrc2=size=1920x1080:rate=30"},
            {"mandelbrot", "mandelbrot=size=1920x1080:rate=30:maxiter=256"},
            {"life", "life=size=1920x1080:rate=30:mold=10:ratio=0.3:life_color=#e0c080:death_color=#202040"},
            {"cellauto", "cellauto=size=1920x1080:rate=30:rule=110"},
            {"gradients", "gradients=size=1920x1080:rate=30:speed=0.05"},
            {"sierpinski", "sierpinski=size=1920x1080:rate=30"},
            {"grain", "color=c=0x406080:size=1920x1080:rate=30,noise=alls=30:allf=t"},
            {"rgbtestsrc", "rgbtestsrc=size=1920x1080:rate=30,hue=H=t"},
        };
        std::vector<QString> files;
        int tone = 220;
        for (const Source& source : sources) {
            const QString file = cachedBenchMedia(
                QStringLiteral("editor-real-%1-1080p30-12s-camera.mp4").arg(QString::fromLatin1(source.name)),
                {"-f", "lavfi", "-i", QString::fromLatin1(source.video), "-f", "lavfi", "-i",
                 QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(tone), "-t", "12", "-ac", "2", "-c:v",
                 "libx264", "-preset", "veryfast", "-g", "30", "-maxrate", "20M", "-bufsize", "40M", "-pix_fmt",
                 "yuv420p", "-c:a", "aac"});
            if (file.isEmpty()) return std::vector<QString>();
            files.push_back(file);
            tone += 110;
        }
        return files;
    }();
    return made;
}

// Four distinct 12 s stereo sounds (tones, pink noise, a sweep), made once with ffmpeg and cached.
inline std::vector<QString> realLookingSounds() {
    static const std::vector<QString> made = [] {
        const char* sources[] = {"sine=frequency=330:sample_rate=48000", "anoisesrc=color=pink:sample_rate=48000",
                                 "aevalsrc=sin(2*PI*(200+100*t)*t):sample_rate=48000",
                                 "sine=frequency=550:sample_rate=48000,tremolo=f=4"};
        std::vector<QString> files;
        for (int i = 0; i < 4; ++i) {
            const QString file = cachedBenchMedia(QStringLiteral("editor-real-sound-%1-12s.m4a").arg(i),
                                                  {"-f", "lavfi", "-i", QString::fromLatin1(sources[i]), "-t", "12",
                                                   "-ac", "2", "-c:a", "aac"});
            if (file.isEmpty()) return std::vector<QString>();
            files.push_back(file);
        }
        return files;
    }();
    return made;
}

// `clips` clips of 4 s cut from the eight files of realLookingClips at varying points, laid end
// to end over four video tracks. None when the media cannot be made.
inline std::optional<Project> largeEditorProject(int clips) {
    const std::vector<QString> files = realLookingClips();
    if (files.empty()) return std::nullopt;
    std::vector<MediaReference> media;
    for (const QString& file : files)
        media.emplace_back(QUrl::fromLocalFile(file), QFileInfo(file).fileName(), 12, MediaType::video, 1920, 1080);
    Project project(QStringLiteral("Large"), ProjectSettings{});
    int n = 0;
    for (int t = 0; t < 4; ++t) {
        Track& track = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        for (int c = 0; c < clips / 4; ++c, ++n) {
            Clip clip(media[std::size_t(n) % media.size()], c * 4.0);
            clip.mediaStart = double((n * 3) % 8); // 0 ... 7 s into the file
            clip.mediaDuration = 4;
            track.clips.push_back(clip);
        }
    }
    return project;
}

// The engine benches' project (bench::clipProject: four video and four audio tracks, each clip
// with an effect and two volume keyframes) with media that exist: clips cut from the eight files
// of realLookingClips and the four sounds of realLookingSounds. None when they cannot be made.
inline std::optional<Project> realMediaProject(int clips) {
    const std::vector<QString> files = realLookingClips();
    const std::vector<QString> sounds = realLookingSounds();
    if (files.empty() || sounds.empty()) return std::nullopt;
    std::vector<MediaReference> videos, audios;
    for (const QString& file : files)
        videos.emplace_back(QUrl::fromLocalFile(file), QFileInfo(file).fileName(), 12, MediaType::video, 1920, 1080);
    for (const QString& file : sounds)
        audios.emplace_back(QUrl::fromLocalFile(file), QFileInfo(file).fileName(), 12, MediaType::audio);
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    int n = 0;
    for (int t = 0; t < 4; ++t) {
        Track& v = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        Track& a = t == 0 ? project.timeline.audioTracks.front() : project.timeline.addAudioTrack();
        for (int c = 0; c < clips / 8; ++c, ++n) {
            for (Track* track : {&v, &a}) {
                const bool video = track == &v;
                Clip clip(video ? videos[std::size_t(n) % videos.size()] : audios[std::size_t(n) % audios.size()],
                          c * 4.0);
                clip.mediaStart = double((n * 3) % 8);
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

// The distinct media the project's clips use (by id), in the order first used.
inline std::vector<MediaReference> mediaOfClips(const Project& project) {
    std::vector<MediaReference> media;
    for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                if (std::none_of(media.begin(), media.end(),
                                 [&](const MediaReference& m) { return m.id == clip.mediaReference.id; }))
                    media.push_back(clip.mediaReference);
    return media;
}

} // namespace cutova::bench
