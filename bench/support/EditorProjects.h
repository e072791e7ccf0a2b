// Projects the editor window is opened on by its benchmarks, the screenshot harness and the
// end-to-end check: two solid-colour clips with a dissolve between them (the colours let a
// picture of the preview be checked against the clip under the playhead), and a large project of
// real clips for timing how long the editor takes to open.
#pragma once

#include "MediaBenchSupport.h" // beside this file, so the harnesses in tools/ can include it too

#include "model/Project.h"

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

// `clips` clips of one real file laid end to end over four video tracks.
inline std::optional<Project> largeEditorProject(int clips) {
    const QString a = solidEditorClip(editorClipColorA(), 440);
    if (a.isEmpty()) return std::nullopt;
    Project project(QStringLiteral("Large"), ProjectSettings{});
    const MediaReference media = editorMedia(a);
    for (int t = 0; t < 4; ++t) {
        Track& track = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        for (int c = 0; c < clips / 4; ++c) {
            Clip clip(media, c * 4.0);
            track.clips.push_back(clip);
        }
    }
    return project;
}

} // namespace cutova::bench
