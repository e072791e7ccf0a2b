// The analysis bench's white-balance row: the temperature effect beside the curve saved projects
// were made with. Header only, like the other bench helpers.
#pragma once

#include "analysis/ColorMatchLook.h"
#include "analysis/LabColor.h"
#include "media/FrameConversion.h"
#include "model/Effect.h"

#include "support/ColorCastFamilies.h"
#include "support/ColorDifference.h"
#include "support/SavedWhiteBalance.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace cutova::bench {

using testing::fittedBlackBodyWhite;

// The temperature effect against the curve projects were saved with: pictures made afresh from
// the run's seed (a scene, smooth noise, shapes) drawn through the effect at temperatures over
// its range, beside the same drawn with the old curve's gains, as the mean and the 95th
// percentile CIE 1976 difference per pixel; and the largest change from one temperature to one
// 10 K warmer (a step would stand out).
inline void compareWhiteBalance(unsigned seed) {
    std::mt19937 random(seed + 7);
    std::vector<QImage> pictures;
    for (const auto kind : {test::CastPicture::scene, test::CastPicture::noise, test::CastPicture::shapes})
        pictures.push_back(test::castPicture(kind, random));
    std::printf("White balance against the curve before it was made a power of the temperature, seed %u:\n", seed);
    std::printf("  %8s %10s %10s\n", "kelvin", "mean dE", "95th pct");
    auto temperature = [](double kelvin) {
        return std::vector<Effect>{Effect(EffectType::temperature, {{QStringLiteral("neutral"), kelvin}})};
    };
    for (double kelvin : {2000.0, 2250.0, 2500.0, 3000.0, 3500.0, 4000.0, 4500.0, 5000.0, 5500.0, 6000.0, 6600.0,
                          7200.0, 8000.0, 9000.0, 10000.0}) {
        const auto from = fittedBlackBodyWhite(kelvin), to = fittedBlackBodyWhite(6500);
        double gains[3];
        for (int c = 0; c < 3; ++c) gains[c] = to[size_t(c)] / from[size_t(c)];
        const double luma = 0.2126 * gains[0] + 0.7152 * gains[1] + 0.0722 * gains[2];
        std::vector<double> differences;
        for (const QImage& picture : pictures) {
            const QImage now = test::drawnWithEffects(picture, temperature(kelvin));
            QImage before = picture.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < before.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(before.scanLine(y));
                for (int x = 0; x < before.width(); ++x) {
                    auto channel = [&](int v, int c) {
                        return int(std::lround(std::clamp(v * gains[c] / luma, 0.0, 255.0)));
                    };
                    row[x] = qRgb(channel(qRed(row[x]), 0), channel(qGreen(row[x]), 1), channel(qBlue(row[x]), 2));
                }
            }
            const auto a = test::labPixels(now), b = test::labPixels(before);
            for (size_t i = 0; i < a.size(); ++i) differences.push_back(labDifference(a[i], b[i]));
        }
        double mean = 0;
        for (double d : differences) mean += d;
        mean /= double(std::max<size_t>(differences.size(), 1));
        std::nth_element(differences.begin(), differences.begin() + ptrdiff_t(differences.size() * 95 / 100),
                         differences.end());
        std::printf("  %8.0f %10.2f %10.2f%s\n", kelvin, mean, differences[differences.size() * 95 / 100],
                    kelvin > 6000 && kelvin < 7200 ? "   (the old step lay here)" : "");
    }
    // In floating point, so 8-bit rounding does not pass for a step.
    auto labOf = [&](double kelvin) {
        const QImage out = ColorMatchLook{}.draw(pictures[0].convertToFormat(kFloatFrameFormat), temperature(kelvin));
        std::vector<LabColor> lab;
        for (int y = 0; y < out.height(); ++y) {
            const float* p = reinterpret_cast<const float*>(out.constScanLine(y));
            for (int x = 0; x < out.width(); ++x, p += 4) lab.push_back(labFromRGB(p[0], p[1], p[2]));
        }
        return lab;
    };
    double largest = 0, at = 0;
    auto previous = labOf(3000);
    for (double kelvin = 3010; kelvin <= 10000; kelvin += 10) {
        const auto next = labOf(kelvin);
        double change = 0;
        for (size_t i = 0; i < next.size(); ++i) change += labDifference(previous[i], next[i]);
        change /= double(std::max<size_t>(next.size(), 1));
        if (change > largest) largest = change, at = kelvin;
        previous = next;
    }
    std::printf("  largest change per 10 K above 3000 K: %.3f at %.0f K\n", largest, at);
}

} // namespace cutova::bench
