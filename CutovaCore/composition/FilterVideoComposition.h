// The filter-handler form of a build's video composition, for timelines simple enough that one
// video track is drawn as it is: the media layer hands each frame of that track (turned upright)
// to the handler, which puts the still image of the time in its place, applies the clip's and the
// adjustment layers' effects, lays the picture on the canvas colour, draws the text overlays over
// it, and returns the frame. Made on the main thread; the handler runs on render
// threads and reads only what it was given (and its own still-image cache).
//
// Still images are decoded once per file per composition (EXIF orientation applied) and kept
// while the composition lives, instead of read again for every frame they cover; the picture is
// the same. Their URLs come from project files, so only local regular files are read: anything
// else (a remote URL, a FIFO, a folder, an unreadable file) shows the source frame instead.
#pragma once

#include "rendering/CompositionRecords.h"
#include "media/Composition.h"
#include "media/MediaTime.h"
#include "media/VideoComposition.h"
#include "model/ColorValue.h"

#include <QSizeF>

#include <memory>

namespace cutova {

// The filter-handler composition of `asset`: render size and frame duration as given, one
// instruction over the asset's duration reading its first video track. It tells the media layer
// where the handler keeps an opaque source of the render size as it is (no still image, effect,
// adjustment layer or text at the time), so that an export encodes those frames straight from
// the decoded pictures.
std::shared_ptr<VideoComposition>
makeFilterVideoComposition(const Composition& asset, std::shared_ptr<const InstructionSharedLists> lists,
                           MediaTime frameDuration, bool isExportMode, ColorValue canvasColor,
                           QSizeF renderSize);

// The frame handler alone. Per frame, with R = (0, 0, render size): a render size without two
// sides above 0 gives opaque black; the base picture is the first still-image entry holding the
// time (its file fitted to R), else the source frame fitted to R; the effect entries holding the
// time apply to it, then the adjustment entries holding it; it is cropped to R, laid over the
// canvas colour, and the text overlays visible at the time are drawn over it.
VideoFilterHandler filterFrameHandler(std::shared_ptr<const InstructionSharedLists> lists, bool isExportMode,
                                      ColorValue canvasColor);

} // namespace cutova
