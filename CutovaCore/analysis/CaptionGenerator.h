// CaptionGenerator: turns the timed words of a transcription into caption text overlays. Words
// are grouped into short lines (a line closes at the word limit, after a pause longer than the
// threshold, or after a word ending in ".", "?", "!" or ","), each line becomes one overlay
// styled from the options, and every word keeps its timing for word highlighting. Stateless;
// any thread.
#pragma once

#include "model/CaptionGeneratorOptions.h"
#include "model/Clip.h"
#include "model/TextOverlay.h"
#include "model/Transcription.h"

#include <vector>

namespace cutova {

struct CaptionGenerator {
    // One overlay per line, in time order; word times are relative to the transcribed range,
    // which starts at `timelineOffset` on the timeline.
    static std::vector<TextOverlay> generateCaptions(const TranscriptionResult& result,
                                                     const CaptionGeneratorOptions& options, double timelineOffset);
    // Captions generated at offset 0 over `clip`'s media range, moved onto the timeline through
    // the clip's speed and speed ramps: each caption and each word starts where its media time
    // plays. At speed 1 the same as generating at the clip's timeline start.
    static std::vector<TextOverlay> placeOnClip(std::vector<TextOverlay> captions, const Clip& clip);
    static std::vector<std::vector<TranscriptionWord>> groupWords(const std::vector<TranscriptionWord>& words,
                                                                  const CaptionGeneratorOptions& options);
};

} // namespace cutova
