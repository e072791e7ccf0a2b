// Shared pieces of the composition tests: clips of the generated fixture files, the probes of a
// timeline's media, and times at 600.
#pragma once

#include "composition/BuildMedia.h"
#include "rendering/CompositionRecords.h"
#include "composition/TrackBuilders.h"
#include "core/timeline/TimelineBuilders.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include "support/WaitFor.h"

namespace cutova::test {

inline MediaTime at600(int64_t value) {
    return MediaTime(value, kMediaTimescale);
}

inline TimeRange range600(int64_t start, int64_t duration) {
    return {at600(start), at600(duration)};
}

// A reference to a fixture file, with the duration the project would have stored.
inline MediaReference fileReference(const QString& path, MediaType type, double duration) {
    return MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), duration, type);
}

// The 8 s index-coded movie with a tone (frame n shows n; 30 fps).
inline MediaReference movie() {
    return fileReference(indexedToneMovie(), MediaType::video, 8);
}

inline MediaReference still() {
    return fileReference(stillPng(), MediaType::image, 5);
}

// A clip of `reference` at `start` playing mediaStart … mediaStart + mediaDuration at `speed`.
inline Clip clipOf(const MediaReference& reference, double start, double mediaDuration, double speed = 1,
                   double mediaStart = 0) {
    return builders::clipAt(start, mediaDuration, speed, mediaStart, reference);
}

// A composition and what a track builder reported of it.
struct BuiltTrack {
    Composition composition;
    VideoTrackBuildResult result;
};

// A 3 s stereo 440 Hz WAV.
inline MediaReference tone() {
    return fileReference(stereoTone(440, 3.0), MediaType::audio, 3);
}

inline Track audioTrack(std::vector<Clip> clips) {
    Track track(QStringLiteral("Audio"), TrackType::audio);
    track.clips = std::move(clips);
    return track;
}

inline BuildMedia probed(const Timeline& timeline) {
    return BuildMedia::probe(BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks));
}

inline BuildMedia probed(const std::vector<Clip>& clips) {
    Track track;
    track.clips = clips;
    return BuildMedia::probe(BuildMedia::mediaURLs({track}, {}));
}

using cutova::testing::waitFor;

} // namespace cutova::test
