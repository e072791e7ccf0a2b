/*
 * Turns a source's preferred transform into an image orientation code and builds the instructions
 * the frame compositor reads. Both constructors end in the one that takes a shared block of lists;
 * the other packs its separate lists into a new block first. The block's owner is initialised
 * before the list references, which point into it and stay valid as long as the instruction lives.
 */
#include "rendering/CompositionRecords.h"

#include <cmath>

namespace cutova {

int orientation(const QTransform& t) {
    // std::round rounds halves away from zero.
    const int a = int(std::round(t.m11())), b = int(std::round(t.m12()));
    const int c = int(std::round(t.m21())), d = int(std::round(t.m22()));
    struct Row {
        int a, b, c, d, code;
    };
    // The first four rows are pure rotations, the last four include a mirroring (negative
    // determinant).
    static constexpr Row table[] = {{1, 0, 0, 1, 1},  {0, 1, -1, 0, 6}, {-1, 0, 0, -1, 3}, {0, -1, 1, 0, 8},
                                    {-1, 0, 0, 1, 2}, {0, 1, 1, 0, 7},  {1, 0, 0, -1, 4},  {0, -1, -1, 0, 5}};
    for (const Row& r : table)
        if (r.a == a && r.b == b && r.c == c && r.d == d) return r.code;
    // Scaled or skewed transforms match no row and count as upright: a scale of 2 rounds to (2, 0,
    // 0, 2).
    return 1;
}

TransitionCompositionInstruction::TransitionCompositionInstruction(
    TimeRange range, std::vector<int32_t> requiredTrackIDs, std::vector<TransitionTimeRangeEntry> transitions,
    std::vector<TimeRangeEffectEntry> effects, std::vector<TextOverlay> overlays, QSizeF size,
    bool exportMode, std::vector<ImageClipEntry> images, ColorValue canvas, std::vector<LayerInfo> layers,
    std::vector<AdjustmentLayerEntry> adjustments)
    : TransitionCompositionInstruction(
          range, std::move(requiredTrackIDs), std::move(transitions),
          std::make_shared<const InstructionSharedLists>(InstructionSharedLists{
              std::move(effects), std::move(overlays), std::move(images), std::move(adjustments)}),
          size, exportMode, canvas, std::move(layers)) {}

TransitionCompositionInstruction::TransitionCompositionInstruction(
    TimeRange range, std::vector<int32_t> requiredTrackIDs, std::vector<TransitionTimeRangeEntry> transitions,
    std::shared_ptr<const InstructionSharedLists> shared, QSizeF size, bool exportMode, ColorValue canvas,
    std::vector<LayerInfo> layers)
    : shared_(shared ? std::move(shared) : std::make_shared<const InstructionSharedLists>()),
      transitionEntries(std::move(transitions)), effectEntries(shared_->effectEntries),
      textOverlays(shared_->textOverlays), renderSize(size), isExportMode(exportMode),
      imageClipEntries(shared_->imageClipEntries), canvasColor(canvas), layerInfos(std::move(layers)),
      adjustmentEntries(shared_->adjustmentEntries) {
    // These fields belong to the base class, so they are assigned here rather than in the
    // initialiser list.
    timeRange = range;
    enablePostProcessing = false;
    containsTweening = true;
    requiredSourceTrackIDs = std::move(requiredTrackIDs);
    passthroughTrackID = 0;
}

} // namespace cutova
