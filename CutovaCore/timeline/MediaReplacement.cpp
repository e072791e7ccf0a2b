/*
 * Swaps the media under clips: replaceMedia checks the kinds, copies the project, and has each
 * matching clip in the copy repointed and its range fitted to the new file. The project passed in
 * stays unchanged, also on refusal.
 */
#include "timeline/MediaReplacement.h"

#include "timeline/ClipTrimming.h"

#include <algorithm>

namespace cutova {

namespace {

QString mediaReplacementKindName(MediaType type) {
    switch (type) {
    case MediaType::video: return QStringLiteral("movie");
    case MediaType::audio: return QStringLiteral("sound file");
    case MediaType::image: return QStringLiteral("picture");
    }
    return QStringLiteral("file");
}

} // namespace

std::optional<QString> mediaReplacementRefusal(const MediaReference& current, const MediaReference& replacement) {
    if (current.mediaType == replacement.mediaType) return std::nullopt;
    // All four texts go in with one arg call, so a file name that itself contains %2 is not filled
    // in again.
    return QStringLiteral("\u201C%1\u201D is a %2, so it cannot replace the %3 \u201C%4\u201D.")
        .arg(replacement.fileName, mediaReplacementKindName(replacement.mediaType),
             mediaReplacementKindName(current.mediaType), current.fileName);
}

bool playsMedia(const Clip& clip, const MediaReference& media) {
    return clip.mediaReference.id == media.id || clip.mediaReference.url == media.url;
}

void pointClipAtMedia(Clip& clip, const MediaReference& replacement) {
    // Saved first, because the next assignment overwrites the whole reference, id included.
    const Uuid id = clip.mediaReference.id;
    clip.mediaReference = replacement;
    clip.mediaReference.id = id;
    // Beats were found in the old file's sound; the new file's have to be detected again.
    clip.beatMarkers.clear();
    // Without a positive length there is nothing to fit the range into, so it stays as it was.
    if (replacement.mediaType == MediaType::image || !(replacement.duration > 0)) return;
    const double length = replacement.duration;
    const double duration = std::min(clip.mediaDuration, length);
    // The upper bound cannot fall below 0, as duration is at most length. A clip playing 5 to 8 s,
    // given a 6 s file, keeps its 3 s and starts at 3.
    const double start = std::clamp(clip.mediaStart, 0.0, length - duration);
    // Runs only when the clip gets shorter, and before the new range is stored.
    if (duration < clip.mediaDuration) cropKeyframesAfterTrailingTrim(clip, duration);
    clip.mediaStart = start;
    clip.mediaDuration = duration;
}

EditResult<MediaReplacement> replaceMedia(const Project& project, const MediaReference& current,
                                          const MediaReference& replacement) {
    // A returned text means refusal; its wording is dropped here and only the code is passed on.
    if (mediaReplacementRefusal(current, replacement)) return refuse(EditRefusal::wrongTrackKind);
    MediaReplacement result{project, {}};
    for (auto* tracks : {&result.project.timeline.videoTracks, &result.project.timeline.audioTracks})
        for (Track& track : *tracks)
            for (Clip& clip : track.clips)
                if (playsMedia(clip, current)) {
                    pointClipAtMedia(clip, replacement);
                    result.clipIDs.push_back(clip.id);
                }
    if (result.clipIDs.empty()) return refuse(EditRefusal::clipNotFound);
    return result;
}

} // namespace cutova
