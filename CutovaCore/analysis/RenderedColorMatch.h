// Judging and fitting a colour match by the picture it draws. The clip's frame and the reference
// frame are laid on one grid of pixels; a candidate's settings are drawn onto the clip's frame by
// the effect chain the preview and the export use (the clip's own colour effects with the match's
// five values written in, then the adjustment layers over it, ColorMatchLook.h), and the
// candidate is as good as the mean CIE 1976 difference of that picture from the reference, pixel
// for pixel. Only pictures of one scene can be compared so (`corresponds()`); the service falls
// back to comparing spreads (ColorMatchFit.h) for others. One object per match; any thread.
//
//   grid: 80 × 45 pixels of each frame  ->  bestSettings(): a white balance swept, at each the
//   tone map and saturation solved by least squares, the best few refined by a simplex search
//   on the drawn difference.
#pragma once

#include "analysis/ColorMatchLook.h"
#include "analysis/ColorStats.h"
#include "analysis/LabColor.h"

#include <QImage>

#include <vector>

namespace cutova {

// Two pictures on one grid: pixel i of `target` shows what pixel i of `reference` shows.
struct ColorMatchGrid {
    int columns = 0;
    std::vector<ColorStats::Sample> target;
    std::vector<ColorStats::Sample> reference;

    // Both pictures, squeezed into min(target width, 320) × min(target height, 180) as the
    // statistics read them (a transparent pixel counts as black). Empty for a null picture.
    static ColorMatchGrid ofFrames(const QImage& reference, const QImage& target);
    // Every `step`-th pixel of every `step`-th row of both, starting half a step in.
    ColorMatchGrid thinned(int step) const;
    // The same number of pixels on both sides, whole rows, every value a number.
    bool isUsable() const;
    int rows() const { return columns > 0 ? int(target.size()) / columns : 0; }
};

class RenderedColorMatch {
  public:
    // `look`: how the clip shows its frame (its own colour effects), into which the settings are
    // written.
    explicit RenderedColorMatch(ColorMatchGrid grid, ColorMatchLook look = {});

    bool isUsable() const { return usable_; }
    // Whether the two pictures show one scene in one place, so that a pixel-for-pixel difference
    // means something: their luma goes up and down together (`lightnessCorrelation()` at least
    // `kSameScene`). A cast made of the five effects keeps it near 1 (0.99 and more on the
    // generated families); the same scene moved by 2 % of its width mostly falls below.
    bool corresponds() const;
    // The correlation of the two pictures' luma (the effects' own, 0.2126 R + 0.7152 G +
    // 0.0722 B), pixel for pixel, leaving out pixels the clip has clipped; 1 when either is flat.
    double lightnessCorrelation() const;
    static constexpr double kSameScene = 0.95;

    // What the drawn picture of the clip's frame with `settings` shows beside the reference.
    struct Drawn {
        double difference = 0; // mean CIE 1976 difference, pixel for pixel
        double tint = 0;       // mean a* less the reference's: below 0 greener, above 0 more magenta
        double lightness = 0;  // mean L* less the reference's: below 0 darker
        double chroma = 0;     // mean C* (colourfulness) less the reference's: below 0 paler
        double contrast = 0;   // deviation of L* less the reference's: below 0 flatter
        // Mean b* and a* less the reference's as faded (or strengthened) to the picture's
        // colourfulness, so a picture merely paler shows none: b* below 0 cooler, above 0 warmer;
        // a* as `tint`.
        double warmth = 0;
        double tintShift = 0;
    };
    Drawn drawn(const ColorMatchResult& settings) const;
    // The same of the clip's frame as it shows now, through its own effects.
    Drawn drawnNow() const;

    // Whether the clip's own effects change its picture with the match's values at no change:
    // a look of its own the match does not write into (keyframed, doubled, a LUT…).
    bool keepsOwnLook() const;

    // The settings whose drawn picture is nearest the reference, held to the effects' ranges.
    ColorMatchResult bestSettings() const;

  private:
    Drawn drawnWith(const std::vector<Effect>& effects) const;
    // The settings that the least-squares tone map and saturation give at each white balance of
    // a sweep, with their squared error in red, green and blue, best first.
    struct Start {
        double error;
        std::array<double, 4> point;
    };
    std::vector<Start> solvedStarts() const;

    ColorMatchGrid grid_;
    ColorMatchLook look_;
    std::vector<LabColor> reference_;
    QImage frame_; // the clip's pixels as an opaque float frame for the effect chain
    // The clip's pixels through its own effects with the match's neutral: what the match's
    // effects work on (the grid's own pixels when it has none).
    std::vector<ColorStats::Sample> seen_;
    // What the clip's own effects should draw for the picture under the layers over it to show
    // the reference, as far as the layers' effect on `seen_` is a linear map of colours that can
    // be undone (the reference's pixels themselves without layers).
    std::vector<ColorStats::Sample> aim_;
    bool usable_ = false;
};

} // namespace cutova
