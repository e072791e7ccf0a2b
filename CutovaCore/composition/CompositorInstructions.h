// How a build draws its frames: the choice between the custom frame compositor, the filter
// handler and no video composition, the compositor's per-range instructions, and the export's
// frame duration. Pure functions of a build's records; main thread (any thread would do).
#pragma once

#include "rendering/CompositionRecords.h"
#include "composition/TrackBuilders.h"
#include "media/MediaTime.h"
#include "media/VideoComposition.h"
#include "model/ColorValue.h"

#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

enum class FrameDrawing { customCompositor, filterHandler, none };

// The preview's choice: the compositor for transitions, two or more composition video tracks,
// two or more clip segments, or segments whose sources are turned differently (a composition
// track has one turn, the compositor one per layer); else the filter handler when there are
// effects, settings, text, still images or adjustment layers; else none.
FrameDrawing previewFrameDrawing(const VideoTrackBuildResult& video, const InstructionSharedLists& lists,
                                 bool hasSettings);
// The export's choice: as the preview's without the clip-segment count, and the filter handler
// also when an output width and height are both given.
FrameDrawing exportFrameDrawing(const VideoTrackBuildResult& video, const InstructionSharedLists& lists,
                                bool hasSettings, bool hasOutputSize);

// Whether the segments that carry a source turn do not all carry the same one.
bool segmentTransformsDiffer(const std::vector<ClipSegmentEntry>& segments);

// The compositor's instructions. The composition's duration and every transition and segment
// edge, each at timescale 600 (halves away from zero), cut the time into ranges; each range is
// probed at its middle tick (truncated) for the first transition holding it and the segments
// holding it (one layer per track, the first segment wins, layers by ascending order, stable).
// A range without segments still gets an instruction. A range that shows one segment alone,
// whose opaque, upright pictures are the render size, blending normally, with no still image,
// effect, adjustment layer or text over it, passes that track's frames through untouched
// (the compositor would draw the same picture). Outside transitions, the layers beneath the
// topmost one whose opaque, upright pictures are laid in at the render size (their own, or the
// size they are scaled down to as they are decoded, see SourceDrawScale.h), blending normally with
// effects that change only colours (EffectFilterMapper::keepsOpaqueCover), are left out of the range's
// layers and required tracks, as nothing of them would show (so they are not decoded); with
// nothing drawn over it, that layer then passes through. When every edge rounds to 0 there is one
// instruction over the composition's own duration with every track, transition and layer.
// Every instruction shares `lists`.
//
//   segments A [0, 2.5 s), B [1.5, 6 s), transition [1.5, 2.5 s), duration 6 s
//   → [0, 900) A · [900, 1500) A B + transition · [1500, 3600) B      (ticks of 1/600 s)
std::vector<VideoCompositionInstructionPtr>
layoutInstructions(const MediaTime& duration, const VideoTrackBuildResult& video,
                   std::shared_ptr<const InstructionSharedLists> lists, QSizeF renderSize,
                   ColorValue canvasColor, bool isExportMode);

// A custom-compositor video composition with those instructions.
std::shared_ptr<VideoComposition>
makeCompositorVideoComposition(const MediaTime& duration, const VideoTrackBuildResult& video,
                               std::shared_ptr<const InstructionSharedLists> lists, QSizeF renderSize,
                               ColorValue canvasColor, MediaTime frameDuration, bool isExportMode);

// The frame duration of an export at `frameRate` frames per second: 1/N for a whole rate,
// 1001/(N·1000) for the NTSC rates (29.97 → 1001/30000, 23.976 → 1001/24000, 59.94 → 1001/60000),
// 1000/(rate·1000 rounded) for any other; 1/30 s when absent, not finite, below 1 or too large
// for a timescale.
MediaTime exportFrameDuration(std::optional<double> frameRate);

} // namespace cutova
