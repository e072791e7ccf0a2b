// Pictures and colour casts made afresh from a seed, for the colour-match tests and the analysis
// bench: gradients, smooth noise, flat shapes and a photo-like outdoor scene; casts drawn by the
// editor's own five match effects at random settings, split tones (shadows pushed one way,
// highlights another) and green or magenta tints. Header only, like ColorDifference.h.
#pragma once

#include "support/ColorDifference.h"

#include "analysis/ColorStats.h"
#include "model/ColorMatchEffects.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

namespace cutova::test {

inline double uniform(std::mt19937& random, double from, double to) {
    return from + (to - from) * std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

inline QColor randomColour(std::mt19937& random, double minValue = 0.15, double maxValue = 0.95) {
    return QColor::fromHsvF(float(uniform(random, 0, 1)), float(uniform(random, 0.2, 0.9)),
                            float(uniform(random, minValue, maxValue)));
}

// The kinds of picture a family draws, in turn.
enum class CastPicture { gradient, noise, shapes, scene };
inline const char* castPictureName(CastPicture kind) {
    switch (kind) {
    case CastPicture::gradient:
        return "gradient";
    case CastPicture::noise:
        return "noise";
    case CastPicture::shapes:
        return "shapes";
    case CastPicture::scene:
        return "scene";
    }
    return "";
}

// Smooth colour noise: random colours on a coarse lattice, blended between its points.
inline QImage smoothNoise(std::mt19937& random, int width, int height) {
    const int cell = int(uniform(random, 8, 40));
    const int cols = width / cell + 2, rows = height / cell + 2;
    std::vector<std::array<double, 3>> lattice(std::size_t(cols * rows));
    for (auto& c : lattice) {
        const QColor q = randomColour(random, 0.05, 1.0);
        c = {q.redF(), q.greenF(), q.blueF()};
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / cell, fy = double(y) / cell;
            const int ix = int(fx), iy = int(fy);
            const double tx = fx - ix, ty = fy - iy;
            const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
            std::array<double, 3> v{};
            for (std::size_t c = 0; c < 3; ++c) {
                auto at = [&](int i, int j) { return lattice[std::size_t(j * cols + i)][c]; };
                const double top = at(ix, iy) + sx * (at(ix + 1, iy) - at(ix, iy));
                const double bottom = at(ix, iy + 1) + sx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
                v[c] = top + sy * (bottom - top);
            }
            image.setPixel(x, y, qRgb(int(v[0] * 255 + 0.5), int(v[1] * 255 + 0.5), int(v[2] * 255 + 0.5)));
        }
    return image;
}

// A sky fading to the horizon, a sun, hills of grass and earth with some grain, a few houses and
// trees with light and shade: colours of an outdoor photograph.
inline QImage outdoorScene(std::mt19937& random, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double horizon = uniform(random, 0.35, 0.6) * height;
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor::fromHsvF(float(uniform(random, 0.55, 0.62)), float(uniform(random, 0.4, 0.8)),
                                       float(uniform(random, 0.55, 0.9))));
    sky.setColorAt(1, QColor::fromHsvF(float(uniform(random, 0.05, 0.6)), float(uniform(random, 0.05, 0.3)),
                                       float(uniform(random, 0.8, 1.0))));
    p.fillRect(QRectF(0, 0, width, horizon + 1), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsvF(float(uniform(random, 0.1, 0.16)), float(uniform(random, 0.1, 0.5)), 1.0f));
    const double sun = uniform(random, 0.04, 0.1) * width;
    p.drawEllipse(QPointF(uniform(random, 0.1, 0.9) * width, uniform(random, 0.2, 0.8) * horizon), sun, sun);
    for (int hill = 0; hill < 3; ++hill) {
        QPainterPath path;
        const double top = horizon + hill * (height - horizon) / 4;
        path.moveTo(0, height);
        for (int x = 0; x <= width; x += 8)
            path.lineTo(x, top - uniform(random, 0, 0.08) * height * std::sin(x * 0.02 + hill));
        path.lineTo(width, height);
        path.closeSubpath();
        QLinearGradient grass(0, top, 0, height);
        const float hue = float(uniform(random, 0.08, 0.33));
        grass.setColorAt(
            0, QColor::fromHsvF(hue, float(uniform(random, 0.3, 0.8)), float(uniform(random, 0.4, 0.8))));
        grass.setColorAt(
            1, QColor::fromHsvF(hue, float(uniform(random, 0.3, 0.8)), float(uniform(random, 0.1, 0.4))));
        p.setBrush(grass);
        p.drawPath(path);
    }
    for (int thing = 0; thing < 6; ++thing) {
        const double x = uniform(random, 0, width), base = uniform(random, horizon, height * 0.95);
        const double size = uniform(random, 0.05, 0.15) * height;
        if (thing % 2) { // a tree: a trunk and a lit and a shaded crown
            p.setBrush(QColor::fromHsvF(0.08f, 0.6f, float(uniform(random, 0.15, 0.35))));
            p.drawRect(QRectF(x - size * 0.08, base - size, size * 0.16, size));
            const QColor leaves =
                QColor::fromHsvF(float(uniform(random, 0.2, 0.38)), 0.7f, float(uniform(random, 0.25, 0.6)));
            p.setBrush(leaves.darker(140));
            p.drawEllipse(QPointF(x, base - size * 1.3), size * 0.6, size * 0.55);
            p.setBrush(leaves.lighter(125));
            p.drawEllipse(QPointF(x - size * 0.15, base - size * 1.4), size * 0.35, size * 0.3);
        } else { // a house: a lit wall, a shaded wall, a roof and a window
            const QColor wall = randomColour(random, 0.5, 0.95);
            p.setBrush(wall);
            p.drawRect(QRectF(x, base - size, size, size));
            p.setBrush(wall.darker(160));
            p.drawRect(QRectF(x + size, base - size, size * 0.5, size));
            p.setBrush(
                QColor::fromHsvF(float(uniform(random, 0.0, 0.08)), 0.7f, float(uniform(random, 0.3, 0.6))));
            QPolygonF roof;
            roof << QPointF(x - size * 0.1, base - size) << QPointF(x + size * 0.75, base - size * 1.6)
                 << QPointF(x + size * 1.6, base - size);
            p.drawPolygon(roof);
            p.setBrush(QColor(30, 40, 60));
            p.drawRect(QRectF(x + size * 0.3, base - size * 0.7, size * 0.3, size * 0.3));
        }
    }
    p.end();
    // Grain, as a camera's.
    std::normal_distribution<double> grain(0, uniform(random, 1, 5));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(std::lround(grain(random)));
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return image;
}

inline QImage castPicture(CastPicture kind, std::mt19937& random, int width = 320, int height = 180) {
    switch (kind) {
    case CastPicture::gradient: {
        // Four corner colours blended across.
        const QColor c[4] = {randomColour(random), randomColour(random), randomColour(random),
                             randomColour(random)};
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = double(x) / (width - 1), v = double(y) / (height - 1);
                auto mix = [&](double a, double b, double cc, double d) {
                    return int(
                        std::lround(255 * ((1 - v) * ((1 - u) * a + u * b) + v * ((1 - u) * cc + u * d))));
                };
                image.setPixel(x, y,
                               qRgb(mix(c[0].redF(), c[1].redF(), c[2].redF(), c[3].redF()),
                                    mix(c[0].greenF(), c[1].greenF(), c[2].greenF(), c[3].greenF()),
                                    mix(c[0].blueF(), c[1].blueF(), c[2].blueF(), c[3].blueF())));
            }
        return image;
    }
    case CastPicture::noise:
        return smoothNoise(random, width, height);
    case CastPicture::shapes: {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(randomColour(random, 0.1, 0.9));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 14; ++i) {
            p.setBrush(randomColour(random, 0.05, 1.0));
            const QRectF r(uniform(random, -0.1, 0.9) * width, uniform(random, -0.1, 0.9) * height,
                           uniform(random, 0.05, 0.4) * width, uniform(random, 0.05, 0.4) * height);
            if (i % 2)
                p.drawEllipse(r);
            else
                p.drawRect(r);
        }
        return image;
    }
    case CastPicture::scene:
        return outdoorScene(random, width, height);
    }
    return {};
}

// Random settings of the five match effects, within what a grade might do: up to 0.8 stop either
// way, a small lift or drop, contrast 0.7…1.4, saturation 0.5…1.7, light 4000…9500 K.
inline ColorMatchResult randomFiveEffectCast(std::mt19937& random) {
    ColorMatchResult cast;
    cast.exposure = uniform(random, -0.8, 0.8);
    cast.brightness = uniform(random, -0.08, 0.08);
    cast.contrast = std::exp(uniform(random, std::log(0.7), std::log(1.4)));
    cast.saturation = std::exp(uniform(random, std::log(0.5), std::log(1.7)));
    cast.temperature = uniform(random, 4000, 9500);
    return cast;
}

inline QImage withFiveEffectCast(const QImage& picture, const ColorMatchResult& cast) {
    return drawnWithEffects(picture, colorMatchEffects(cast));
}

// Per pixel, shadows pushed towards one colour and highlights towards another (weights 1 − luma
// and luma), each a random hue at the given strength in 0…1 units.
struct SplitTone {
    std::array<double, 3> shadows{}, highlights{};
};
inline SplitTone randomSplitTone(std::mt19937& random) {
    auto push = [&](double hue, double strength) {
        const QColor c = QColor::fromHsvF(float(hue - std::floor(hue)), 1.0f, 1.0f);
        // The hue's colour less its grey, so the push changes colour more than lightness.
        const double l = 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
        return std::array<double, 3>{strength * (c.redF() - l), strength * (c.greenF() - l),
                                     strength * (c.blueF() - l)};
    };
    const double hue = uniform(random, 0, 1);
    SplitTone tone;
    tone.shadows = push(hue, uniform(random, 0.1, 0.3));
    tone.highlights = push(hue + uniform(random, 0.35, 0.65), uniform(random, 0.1, 0.3));
    return tone;
}
inline QImage withSplitTone(const QImage& picture, const SplitTone& tone) {
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const double c[3] = {qRed(row[x]) / 255.0, qGreen(row[x]) / 255.0, qBlue(row[x]) / 255.0};
            const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            int v[3];
            for (std::size_t i = 0; i < 3; ++i)
                v[i] = int(std::lround(
                    255 * std::clamp(c[i] + (1 - l) * tone.shadows[i] + l * tone.highlights[i], 0.0, 1.0)));
            row[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return out;
}

// A green (green raised, red and blue lowered) or magenta (the opposite) tint of strength 0…1,
// with a random light change of exposure-like gain beside it.
struct Tint {
    double amount = 0; // > 0 green, < 0 magenta
    double gain = 1;
};
inline Tint randomTint(std::mt19937& random) {
    Tint tint;
    tint.amount = uniform(random, 0.04, 0.16) * (uniform(random, 0, 1) < 0.5 ? -1 : 1);
    tint.gain = std::exp2(uniform(random, -0.4, 0.4));
    return tint;
}
inline QImage withTint(const QImage& picture, const Tint& tint) {
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    const double g = tint.gain * (1 + tint.amount), rb = tint.gain * (1 - tint.amount);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = qRgb(std::clamp(int(std::lround(qRed(row[x]) * rb)), 0, 255),
                          std::clamp(int(std::lround(qGreen(row[x]) * g)), 0, 255),
                          std::clamp(int(std::lround(qBlue(row[x]) * rb)), 0, 255));
    }
    return out;
}

// The mean a* of a picture.
inline double meanA(const QImage& image) {
    double sum = 0;
    const auto pixels = labPixels(image);
    for (const auto& p : pixels)
        sum += p[1];
    return pixels.empty() ? 0 : sum / double(pixels.size());
}

} // namespace cutova::test
