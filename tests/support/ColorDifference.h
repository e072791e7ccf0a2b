// How far apart two pictures look, and the plain colour transfer a match is held against: each
// of L*, a* and b* of one picture moved and scaled to the other's mean and deviation, pixel for
// pixel. Shared by the colour-match tests and the analysis bench. Header only: the functions
// use the core's L*a*b* conversion, which the test support library does not link.
#pragma once

#include "analysis/LabColor.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"
#include "model/Effect.h"
#include "rendering/EffectFilterMapper.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace cutova::test {

inline std::vector<LabColor> labPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<LabColor> pixels;
    pixels.reserve(std::size_t(rgb.width()) * std::size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            pixels.push_back(labFromRGB(qRed(row[x]) / 255.0, qGreen(row[x]) / 255.0, qBlue(row[x]) / 255.0));
    }
    return pixels;
}

// The mean CIE 1976 difference of same-sized pictures, pixel for pixel; −1 when the sizes differ.
inline double meanLabDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return -1;
    const auto pa = labPixels(a), pb = labPixels(b);
    double sum = 0;
    for (std::size_t i = 0; i < pa.size(); ++i)
        sum += labDifference(pa[i], pb[i]);
    return sum / double(pa.size());
}

// `target` with each L*a*b* channel given `reference`'s mean and deviation, back in 8-bit sRGB.
inline QImage meanDeviationTransfer(const QImage& target, const QImage& reference) {
    const auto pt = labPixels(target), pr = labPixels(reference);
    std::array<double, 3> mean[2]{}, deviation[2]{};
    const std::vector<LabColor>* sides[2] = {&pt, &pr};
    for (int s = 0; s < 2; ++s) {
        for (const auto& p : *sides[s])
            for (std::size_t c = 0; c < 3; ++c) {
                mean[s][c] += p[c];
                deviation[s][c] += p[c] * p[c];
            }
        for (std::size_t c = 0; c < 3; ++c) {
            mean[s][c] /= double(sides[s]->size());
            deviation[s][c] = std::sqrt(std::max(0.0, deviation[s][c] / double(sides[s]->size()) - mean[s][c] * mean[s][c]));
        }
    }
    QImage out(target.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            LabColor lab = pt[std::size_t(y) * std::size_t(out.width()) + std::size_t(x)];
            for (std::size_t c = 0; c < 3; ++c) {
                const double scale = deviation[0][c] > 1e-9 ? deviation[1][c] / deviation[0][c] : 1;
                lab[c] = (lab[c] - mean[0][c]) * scale + mean[1][c];
            }
            const auto rgb = rgbFromLab(lab);
            auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            row[x] = qRgb(byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
        }
    }
    return out;
}

// `frame` drawn through `effects` as a clip's frame is, back in 8-bit.
inline QImage drawnWithEffects(const QImage& frame, const std::vector<Effect>& effects) {
    const QImage source = frame.convertToFormat(kFloatFrameFormat);
    const ImageRect rect{0, 0, double(source.width()), double(source.height())};
    const Image drawn = EffectFilterMapper::applyEffects(effects, Image::fromFrame(source), std::nullopt,
                                                         std::nullopt, false, std::nullopt, rect, EffectServices{});
    return ImageContext().render(drawn, rect, QImage::Format_RGBA8888).convertToFormat(QImage::Format_RGB32);
}

} // namespace cutova::test
