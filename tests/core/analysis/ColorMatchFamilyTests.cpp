// Colour matches judged as the user sees them, on families of pictures and casts made from fixed
// seeds (gradients, smooth noise, flat shapes, a photo-like scene): the clip's frame drawn with
// the settings found, through the effects the preview and export draw, is compared with the
// original by the mean CIE 1976 difference, beside the plain mean and deviation transfer.
// - Casts drawn by the editor's own five match effects come back within the transfer + 0.3.
// - Split tones and green or magenta tints, which the five settings cannot undo, never end
//   farther than they started.
// - A tint the note names is one the drawn picture keeps, on its side, and not one the match made
//   larger; one clearly kept is named.
#include "analysis/ColorMatchService.h"

#include "model/ColorMatchEffects.h"

#include "support/ColorCastFamilies.h"
#include "support/ColorDifference.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace cutova {
namespace {

struct Judged {
    double cast = 0;                      // the copy's difference from its original
    double matched = 0;                   // the copy drawn with the match's settings
    double transfer = 0;                  // the plain transfer of the copy
    double tintBefore = 0, tintAfter = 0; // mean a* less the original's, measured on each picture
    ColorMatchService::Outcome outcome;
};

// Matches `copy` to `original` as the inspector does (the two frames) or, with `byStatistics`,
// through the statistics of each, and judges the drawn result.
Judged judge(const QImage& original, const QImage& copy, bool byStatistics) {
    Judged j;
    j.outcome = byStatistics ? ColorMatchService::match(ColorMatchService::computeStats(original),
                                                        ColorMatchService::computeStats(copy))
                             : ColorMatchService::match(original, copy);
    const QImage matched = test::drawnWithEffects(copy, colorMatchEffects(j.outcome.settings));
    j.cast = test::meanLabDifference(copy, original);
    j.matched = test::meanLabDifference(matched, original);
    j.transfer = test::meanLabDifference(test::meanDeviationTransfer(copy, original), original);
    const double a = test::meanA(original);
    j.tintBefore = test::meanA(copy) - a;
    j.tintAfter = test::meanA(matched) - a;
    return j;
}

// What every match must hold: never farther than the clip was (nothing applied when nothing is
// clearly gained), and a note that names only a tint the drawn picture keeps.
void expectTruthful(const Judged& j) {
    EXPECT_LE(j.matched, j.cast + 0.02) << "the match ends farther than the cast";
    if (!j.outcome.isCloser) {
        EXPECT_EQ(j.outcome.settings, ColorMatchService::MatchResult{});
    }
    // The measured tint left is what the note goes by.
    EXPECT_NEAR(j.outcome.tintLeft, j.tintAfter, 1.0);
    const double told = j.outcome.tintToTell();
    if (told != 0) {
        EXPECT_GT(told * j.tintAfter, 0) << "named on the wrong side: a* left " << j.tintAfter;
        EXPECT_GE(std::abs(j.tintAfter), ColorMatchService::noticeableTint - 0.5) << "named but not there";
        EXPECT_LE(std::abs(j.tintAfter), std::abs(j.tintBefore) + 0.5)
            << "named a tint the match made larger: a* " << j.tintBefore << " -> " << j.tintAfter;
    } else if (std::abs(j.tintAfter) >= ColorMatchService::noticeableTint + 1 && j.outcome.isCloser) {
        ADD_FAILURE() << "a tint clearly left but not named: a* " << j.tintBefore << " -> " << j.tintAfter;
    }
    // A visible tint is never the match's doing.
    if (std::abs(j.tintAfter) >= ColorMatchService::noticeableTint) {
        EXPECT_LE(std::abs(j.tintAfter), std::abs(j.tintBefore) + 0.5)
            << "a* " << j.tintBefore << " -> " << j.tintAfter;
        EXPECT_GT(j.tintAfter * j.tintBefore, 0) << "a* " << j.tintBefore << " -> " << j.tintAfter;
    }
}

using MakeCast = std::function<QImage(const QImage&, std::mt19937&, std::string&)>;

// `count` cases of a family from `seed`, the four kinds of picture in turn; each judged by
// `check` (and always by expectTruthful).
void forFamily(unsigned seed, int count, bool byStatistics, const MakeCast& makeCast,
               const std::function<void(const Judged&)>& check = {}) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        const auto kind = test::CastPicture(i % 4);
        const QImage original = test::castPicture(kind, random);
        std::string description;
        const QImage copy = makeCast(original, random, description);
        const Judged j = judge(original, copy, byStatistics);
        SCOPED_TRACE(std::string(test::castPictureName(kind)) + ", " + description + ": cast " +
                     std::to_string(j.cast) + ", matched " + std::to_string(j.matched) + ", transfer " +
                     std::to_string(j.transfer));
        expectTruthful(j);
        if (check) check(j);
    }
}

// Five-effect casts the five settings can undo: the white-balance effect is not its own inverse
// (its black-body fit bends differently on the warm and the cool side, so undoing light much
// warmer or cooler than 6500 K leaves a green or magenta residue no five settings remove, which
// a plain transfer of a* does remove), so the light stays within 6200…6800 K.
QImage fiveEffectCast(const QImage& original, std::mt19937& random, std::string& description) {
    ColorMatchResult cast;
    cast.exposure = test::uniform(random, -0.6, 0.6);
    cast.brightness = test::uniform(random, -0.05, 0.05);
    cast.contrast = std::exp(test::uniform(random, std::log(0.75), std::log(1.33)));
    cast.saturation = std::exp(test::uniform(random, std::log(0.6), std::log(1.5)));
    cast.temperature = test::uniform(random, 6200, 6800);
    description = std::to_string(cast.exposure) + " EV, " + std::to_string(cast.brightness) + ", x" +
                  std::to_string(cast.contrast) + ", sat x" + std::to_string(cast.saturation) + ", " +
                  std::to_string(cast.temperature) + " K";
    return test::withFiveEffectCast(original, cast);
}

QImage splitToneCast(const QImage& original, std::mt19937& random, std::string& description) {
    const auto tone = test::randomSplitTone(random);
    description = "split tone";
    return test::withSplitTone(original, tone);
}

QImage tintCast(const QImage& original, std::mt19937& random, std::string& description) {
    const auto tint = test::randomTint(random);
    description = (tint.amount > 0 ? "green " : "magenta ") + std::to_string(std::abs(tint.amount));
    return test::withTint(original, tint);
}

// Any of the five-effect casts at the wider settings of a grade, which may clip.
QImage strongFiveEffectCast(const QImage& original, std::mt19937& random, std::string& description) {
    const auto cast = test::randomFiveEffectCast(random);
    description = "strong five-effect cast";
    return test::withFiveEffectCast(original, cast);
}

TEST(ColorMatchFamilies, FiveEffectCastsComeBackAsCloseAsThePlainTransfer) {
    for (bool byStatistics : {true, false}) {
        SCOPED_TRACE(byStatistics ? "statistics" : "frames");
        forFamily(20261216u, 12, byStatistics, fiveEffectCast, [](const Judged& j) {
            EXPECT_LE(j.matched, j.transfer + 0.3);
            if (j.cast > 2) {
                EXPECT_TRUE(j.outcome.isCloser);
            }
        });
    }
}

TEST(ColorMatchFamilies, SplitTonesNeverEndFartherAndTintsAreToldTruly) {
    forFamily(7001u, 16, true, splitToneCast);
}

TEST(ColorMatchFamilies, GreenAndMagentaTintsNeverEndFartherAndAreToldTruly) {
    int named = 0;
    forFamily(4242u, 12, true, tintCast, [&](const Judged& j) { named += j.outcome.tintToTell() != 0; });
    // Most of these tints are strong enough to be left, and said so.
    EXPECT_GE(named, 6);
}

TEST(ColorMatchFamilies, StrongFiveEffectCastsNeverEndFartherAndAreToldTruly) {
    // Strong light and saturation clip, which nothing brings back; what is left is told truly.
    forFamily(99u, 12, true, strongFiveEffectCast);
}

} // namespace
} // namespace cutova
