// Colour matching: one frame of each of two clips, and the exposure, brightness, contrast,
// saturation and white-balance temperature that make the one look like the other as the effect
// chain draws it. The clip inspector grabs the two frames, matches them on a worker thread and
// hands the settings to the timeline engine's "Match Color" edit. Frames are also measured by
// simple statistics (means and deviations of red, green, blue and luma, mean saturation, and an
// even grid of samples).
//
// Stateless. `extractFrame` decodes on the image generator's worker threads and may be called
// from any thread; its future finishes on the worker (continue it on the main thread with
// `.then(context, ...)`). `computeStats`, `matchColors` and `match` are pure and run on any
// thread.
#pragma once

#include "analysis/ColorMatchLook.h"
#include "analysis/ColorStats.h"
#include "foundation/Result.h"

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QUrl>

#include <cmath>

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
    // pixel counts as black. The L*a*b* means and deviations are those of the sample grid (at
    // most `maxSamples` pixels evenly spread), which matching compares. A null image measures as
    // `ColorStats::neutral()`.
    static constexpr int maxSamples = 2048;
    static ColorStats computeStats(const QImage& image);

    // The settings that bring the frame described by `target` towards `reference` (`match`'s):
    // one tone map y = gain·x + offset for red, green and blue alike, a saturation factor and a
    // white balance, chosen together so that the target's samples, drawn through the five
    // effects a match writes (exposure, brightness, contrast, saturation, temperature, in that
    // order), come nearest the reference's samples of the same places (RenderedColorMatch.h) or,
    // for frames of different scenes, get their spread of L*, a* and b* (ColorMatchFit.h). So a
    // darker copy is lifted once (a copy one stop down gets +1 EV and contrast 1), and a paler
    // copy gets its saturation back without a colour cast. The gain goes to exposure and contrast
    // keeps 1 unless that would clip highlights the offset brings back; brightness carries the
    // offset. Identical statistics give (0, 0, 1, 1, 6500); statistics without samples (made by
    // hand) are represented by their means and the means ± one deviation.
    static MatchResult matchColors(const ColorStats& reference, const ColorStats& target);

    // A match with what it could not do, judged by the picture the renderer draws: the clip's
    // frame drawn through the five effects with the settings found is compared with the reference
    // frame, pixel for pixel, by the mean CIE 1976 difference (RenderedColorMatch.h). Unless that
    // picture is clearly nearer the reference than the frame as it is (by a tenth of a unit, or a
    // fiftieth of the distance if more), the settings are the unchanged ones and `isCloser` is
    // false: the clip is best left as it is. Frames of different scenes, which cannot be compared
    // pixel for pixel, are compared by the spread of their L*, a* and b* instead (ColorMatchFit.h),
    // and need a clearer gain (a tenth, and half a unit). `tintLeft` is the mean a* of the picture
    // the clip shows afterwards (with the settings, or as it is when none are applied) less the
    // reference's, measured on the drawn picture: below 0 greener, above 0 more magenta.
    // `tintAdded` is how much farther from the reference's a* the match took the clip's (below 0
    // when it brought it nearer); the search never gives the clip a noticeable tint, nor deepens
    // one it has.
    struct Outcome {
        MatchResult settings;
        bool isCloser = true;
        double tintLeft = 0;
        double tintAdded = 0;
        // How far the clip's frame is from the reference as it is and as drawn with `settings`.
        double differenceBefore = 0;
        double differenceAfter = 0;
        // What the picture the clip shows afterwards still differs from the reference by, on the
        // drawn pictures (0 for statistics made by hand), each in L*a*b* units: mean L* (below 0
        // darker), mean colourfulness C* (below 0 paler), deviation of L* (below 0 flatter), and
        // the mean b* and a* beyond what a mere fading of colour moves (below 0 cooler, greener).
        double lightnessLeft = 0;
        double chromaLeft = 0;
        double contrastLeft = 0;
        double warmthLeft = 0;
        double tintShiftLeft = 0;
        // How each picture gets its look beyond the match's five values: how many adjustment
        // layers are drawn over the clip and over the reference at their frames, and whether
        // effects of the clip's own that the match does not write into (keyframed, doubled, a
        // LUT…) change its picture, or the reference's effects change the reference's.
        int layersOverClip = 0;
        int layersOverReference = 0;
        bool clipKeepsOwnLook = false;
        bool referenceHasLook = false;
        // Whether the two frames show one scene and were compared pixel for pixel (otherwise by
        // their spreads, where what is left may be the scenes' own difference).
        bool sameScene = false;

        // The tint to tell the user: one left after the match that the eye sees (`noticeableTint`)
        // and that the clip had, not made larger by the match (by more than half a unit). 0 when
        // there is none to tell.
        double tintToTell() const;
        // Whether either picture has a look beyond the match's five values (above) and the clip,
        // of the reference's scene, is still visibly apart from it afterwards
        // (`noticeableDifference` or more, with some part of it at least `noticeableTint`): a
        // look the clip's own five settings cannot undo or reach, which the user is told in words.
        bool lookLeavesDifference() const;
    };
    // A mean difference of at least this much is one a person sees at a glance.
    static constexpr double noticeableDifference = 3;
    // Statistics of the two frames: their sample grids are compared pixel for pixel when they
    // lie alike (frames of one measured size); statistics made by hand by their spreads.
    static Outcome match(const ColorStats& reference, const ColorStats& target);
    // The two frames themselves, the reference squeezed onto the target's measured size: what
    // the inspector's Match does. Each frame is seen through its clip's look (ColorMatchLook.h):
    // the reference as its clip shows it; the clip being corrected as it shows now (the
    // difference before) and with the settings written into its own effects (the candidates and
    // the difference after). So a clip matched against its own source with a saturation of 0.5
    // of its own gets saturation 1 and the rest unchanged; a clip under an adjustment layer of
    // −1 EV gets +1 EV of its own. Takes a few tenths of a second: call it off the main thread.
    static Outcome match(const QImage& reference, const QImage& target, const ColorMatchLook& referenceLook = {},
                         const ColorMatchLook& targetLook = {});
    // A tint of at least this much a* is told to the user.
    static constexpr double noticeableTint = 2.5;
};

inline double ColorMatchService::Outcome::tintToTell() const {
    return std::abs(tintLeft) >= noticeableTint && tintAdded <= 0.5 ? tintLeft : 0;
}

inline bool ColorMatchService::Outcome::lookLeavesDifference() const {
    const bool look = layersOverClip + layersOverReference > 0 || clipKeepsOwnLook || referenceHasLook;
    if (!look || !sameScene || !(differenceAfter >= noticeableDifference)) return false;
    for (const double part : {lightnessLeft, chromaLeft, contrastLeft, warmthLeft, tintShiftLeft})
        if (std::abs(part) >= noticeableTint) return true;
    return false;
}

} // namespace cutova
