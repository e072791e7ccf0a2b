// Colour matching: one frame of each of two clips, measured by simple statistics (means and
// deviations of red, green, blue and luma, mean saturation), and the exposure, brightness,
// contrast, saturation and white-balance temperature that move one frame's statistics towards
// the other's. The clip inspector grabs the two frames, measures them and hands the settings to
// the timeline engine's "Match Color" edit.
//
// Stateless. `extractFrame` decodes on the image generator's worker threads and may be called
// from any thread; its future finishes on the worker (continue it on the main thread with
// `.then(context, ...)`). `computeStats` and `matchColors` are pure and run on any thread.
#pragma once

#include "analysis/ColorStats.h"
#include "foundation/Result.h"

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QUrl>

namespace cutova {

class ColorMatchService {
  public:
    // The settings to apply to the clip being corrected (ColorStats.h).
    using MatchResult = ColorMatchResult;

    // Frames are decoded at most this large; statistics read at most `statsSize` pixels.
    static constexpr QSize frameSize{480, 270};
    static constexpr QSize statsSize{320, 180};
    // How far from the asked time the frame may lie, before and after, in seconds.
    static constexpr double frameTolerance = 0.1;
    static constexpr double epsilon = 0.001;

    // The displayed frame of the file nearest to `seconds` (turned as it displays, fitted inside
    // 480 × 270). A file without pictures or that cannot be read fails with a sentence for the
    // user naming the file.
    static QFuture<Result<QImage>> extractFrame(const QUrl& url, double seconds);

    // The statistics of the image squeezed into min(width, 320) × min(height, 180) (each side on
    // its own, so the aspect is not kept). Alpha is ignored after premultiplying: a transparent
    // pixel counts as black. A null image measures as `ColorStats::neutral()`.
    static ColorStats computeStats(const QImage& image);

    // The settings that bring the frame described by `target` towards `reference`:
    //   exposure    log2(ref luma / target luma), limited to ±3 (black target: 2 when the
    //               reference is lit, else 0)
    //   contrast    ref stdLuma / target stdLuma in 0.25...4 (flat target: 2 or 1)
    //   saturation  ref / target mean saturation in 0.1...3 (grey target: 2 or 1)
    //   temperature (ref R/B ÷ target R/B − 1) × 3000 + 6500 in 2000...10000 (a side whose blue
    //               mean is under ε counts as ratio 1)
    //   brightness  ref luma − target luma × 2^exposure, limited to ±0.5
    // Identical statistics give (0, 0, 1, 1, 6500).
    static MatchResult matchColors(const ColorStats& reference, const ColorStats& target);
};

} // namespace cutova
