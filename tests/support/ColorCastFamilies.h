// Pictures and colour casts made afresh from a seed, for the colour-match tests and the analysis
// bench: gradients, smooth noise, flat shapes and a photo-like outdoor scene; casts drawn by the
// editor's own five match effects at random settings, split tones (shadows pushed one way,
// highlights another) and green or magenta tints; and looks laid on a clip by adjustment layers
// and by effects of its own that a match must write around (keyframed, switched off, doubled).
// Header only, like ColorDifference.h.
#pragma once

#include "support/ColorDifference.h"

#include "analysis/ColorMatchService.h"
#include "analysis/ColorStats.h"
#include "media/FrameConversion.h"
#include "model/AdjustmentTrack.h"
#include "model/Clip.h"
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

// A clip's look made of adjustment layers over it (and over its reference) and of colour effects
// of its own that a match must write around. The clip stands at 10 s on the timeline and shows
// 4 s of media from 1 s in, so the match's frame (the middle) is drawn at 12 s; its reference
// stands at 30 s, its frame drawn at 32 s. Layers are laid about those times, some covering the
// frame and some not, some switched off.
struct LayeredLook {
    enum class Kind {
        oneEffect,
        severalEffects,
        twoLayers,
        bothUnderLayers,
        keyframedOwn,
        offBeforeOn,
        beyondReach
    };
    Kind kind = Kind::oneEffect;
    std::vector<Effect> clipEffects;     // the clip's own, as stored
    std::vector<AdjustmentTrack> tracks; // the timeline's adjustment tracks
    bool reachable = true;               // the clip's own five settings can undo what is laid over it
    // A white balance is left in the picture that the match cannot write into (on a layer, or
    // keyframed or doubled on the clip): the clip's own balance undoes it only nearly, since the
    // kelvin path of the effect does not lead back onto itself, and the rest may be a tint the
    // match will not deepen.
    bool balanced = false;
    std::string description;

    static constexpr double clipStart = 10, clipMediaStart = 1, clipMediaDuration = 4;
    static constexpr double referenceStart = 30;
    static constexpr double frameOffset = clipMediaDuration / 2; // media offset of the matched frame
};
inline const char* layeredLookName(LayeredLook::Kind kind) {
    using K = LayeredLook::Kind;
    switch (kind) {
    case K::oneEffect:
        return "one effect";
    case K::severalEffects:
        return "several";
    case K::twoLayers:
        return "two layers";
    case K::bothUnderLayers:
        return "both under";
    case K::keyframedOwn:
        return "keyframed";
    case K::offBeforeOn:
        return "off, on";
    case K::beyondReach:
        return "beyond";
    }
    return "";
}

// The five kinds a match writes, and a random setting of one within what a grade might do.
inline EffectType randomMatchKind(std::mt19937& random) {
    const auto& rows = colorMatchParameters();
    return rows[std::size_t(std::uniform_int_distribution<int>(0, int(rows.size()) - 1)(random))].type;
}
// `overPicture`: for a layer, laid over the picture as drawn: it only takes away or shifts a
// little, so that nothing it does is pushed past what the clip's own effects can take back.
inline double randomMatchValue(std::mt19937& random, EffectType kind, bool overPicture = false) {
    switch (kind) {
    case EffectType::exposure:
        return overPicture ? uniform(random, -1.5, 0.2) : uniform(random, -1.5, 1.0);
    case EffectType::brightness:
        return overPicture ? uniform(random, -0.1, 0.04) : uniform(random, -0.12, 0.12);
    case EffectType::contrast:
        return std::exp(uniform(random, std::log(0.6), std::log(overPicture ? 1.15 : 1.6)));
    case EffectType::saturation:
        return std::exp(uniform(random, std::log(0.35), std::log(overPicture ? 1.15 : 1.8)));
    default:
        return overPicture ? uniform(random, 4500, 9000) : uniform(random, 4000, 9500);
    }
}
inline const ColorMatchParameter& matchRowOf(EffectType kind) {
    const auto& rows = colorMatchParameters();
    return *std::find_if(rows.begin(), rows.end(),
                         [&](const ColorMatchParameter& r) { return r.type == kind; });
}
inline Effect matchKindEffect(EffectType kind, double value) {
    return Effect(kind, {{matchRowOf(kind).parameter, value}});
}
inline std::string describedEffect(const Effect& e) {
    char text[64];
    const char* name = e.type == EffectType::exposure      ? "EV"
                       : e.type == EffectType::brightness  ? "bright"
                       : e.type == EffectType::contrast    ? "contr"
                       : e.type == EffectType::saturation  ? "sat"
                       : e.type == EffectType::temperature ? "K"
                       : e.type == EffectType::tint        ? "tint"
                                                           : "other";
    const auto& rows = colorMatchParameters();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const ColorMatchParameter& r) { return r.type == e.type; });
    const auto stored = e.parameters.find(row != rows.end() ? row->parameter : QStringLiteral("intensity"));
    const double value = stored != e.parameters.end() ? stored->second : 0;
    std::snprintf(text, sizeof text, e.type == EffectType::temperature ? "%s %.0f%s" : "%s %.2f%s", name,
                  value, e.isEnabled ? "" : " off");
    return text;
}
// `count` effects of distinct random kinds of the five. For layers (`overPicture`), in the
// opposite of the order the clip's own effects take them, so that those can undo them one by one
// (the white balance and the saturation, in the other order, cannot).
inline std::vector<Effect> randomMatchEffects(std::mt19937& random, int count, bool overPicture = false) {
    std::vector<Effect> effects;
    while (int(effects.size()) < count) {
        const EffectType kind = randomMatchKind(random);
        if (std::none_of(effects.begin(), effects.end(), [&](const Effect& e) { return e.type == kind; }))
            effects.push_back(matchKindEffect(kind, randomMatchValue(random, kind, overPicture)));
    }
    if (overPicture) {
        const auto& rows = colorMatchParameters();
        auto place = [&](const Effect& e) {
            return std::find_if(rows.begin(), rows.end(),
                                [&](const ColorMatchParameter& r) { return r.type == e.type; }) -
                   rows.begin();
        };
        std::sort(effects.begin(), effects.end(),
                  [&](const Effect& a, const Effect& b) { return place(a) > place(b); });
    }
    return effects;
}

inline LayeredLook randomLayeredLook(std::mt19937& random, LayeredLook::Kind kind) {
    using K = LayeredLook::Kind;
    LayeredLook look;
    look.kind = kind;
    constexpr double frame = LayeredLook::clipStart + LayeredLook::frameOffset;
    constexpr double referenceFrame = LayeredLook::referenceStart + LayeredLook::frameOffset;
    std::string text;
    auto say = [&](const std::string& what, const std::vector<Effect>& effects) {
        text += text.empty() ? what + ":" : "; " + what + ":";
        for (const Effect& e : effects)
            text += " " + describedEffect(e);
    };
    // A layer over the frame, from somewhat before it to somewhat after, on a track of its own.
    auto over = [&](double at, std::vector<Effect> effects) {
        const double start = at - uniform(random, 0.2, 1.8);
        look.tracks.emplace_back(QStringLiteral("Adjust"),
                                 std::vector<AdjustmentLayer>{AdjustmentLayer(
                                     start, at - start + uniform(random, 0.2, 3), std::move(effects))});
    };
    switch (kind) {
    case K::oneEffect: {
        auto effects = randomMatchEffects(random, 1, true);
        say("layer", effects);
        over(frame, effects);
        break;
    }
    case K::severalEffects: {
        auto effects = randomMatchEffects(random, 2 + int(uniform(random, 0, 2)), true);
        say("layer", effects);
        over(frame, effects);
        break;
    }
    case K::twoLayers: {
        // Laid one after the other, the first on the first track.
        const auto pair = randomMatchEffects(random, 2, true);
        say("layers", pair);
        over(frame, {pair[0]});
        over(frame, {pair[1]});
        // On the second track, layers the frame does not see: one ending just before it, one
        // switched off over it; and a third track, hidden, over it.
        auto unseen = randomMatchEffects(random, 1, true);
        look.tracks.back().layers.emplace_back(frame - 1.5, 1.4, unseen);
        look.tracks.back().layers.emplace_back(frame - 0.5, 1, unseen, std::nullopt, std::nullopt, false);
        AdjustmentTrack hidden(QStringLiteral("Hidden"), {AdjustmentLayer(frame - 1, 2, unseen)});
        hidden.isHidden = true;
        look.tracks.push_back(hidden);
        break;
    }
    case K::bothUnderLayers: {
        auto clip = randomMatchEffects(random, 1, true), reference = randomMatchEffects(random, 1, true);
        say("layer", clip);
        say("over the reference", reference);
        over(frame, clip);
        over(referenceFrame, reference);
        break;
    }
    case K::keyframedOwn: {
        // The clip's own effect keyframed through the frame (its stored value a neutral that is
        // not drawn), sometimes under a layer too.
        const EffectType own = randomMatchKind(random);
        Effect keyed(own);
        const double at = randomMatchValue(random, own);
        keyed.keyframes[matchRowOf(own).parameter] = {
            PropertyKeyframe(0, Effect(own).parameters.at(matchRowOf(own).parameter), EasingMode::linear),
            PropertyKeyframe(LayeredLook::frameOffset, at, EasingMode::linear)};
        look.clipEffects.push_back(keyed);
        text = "own keyframed to " + describedEffect(matchKindEffect(own, at));
        if (uniform(random, 0, 1) < 0.5) {
            auto layer = randomMatchEffects(random, 1, true);
            say("layer", layer);
            over(frame, layer);
        }
        break;
    }
    case K::offBeforeOn: {
        // A switched-off effect of a kind before an enabled one of the same kind, and a doubled
        // kind: the match's values go where they are drawn.
        const EffectType kind = randomMatchKind(random);
        Effect off = matchKindEffect(kind, randomMatchValue(random, kind));
        off.isEnabled = false;
        const Effect on = matchKindEffect(kind, randomMatchValue(random, kind));
        EffectType other = randomMatchKind(random);
        while (other == kind)
            other = randomMatchKind(random);
        const Effect twice = matchKindEffect(other, randomMatchValue(random, other));
        look.clipEffects = {off, on, twice, twice};
        say("own", look.clipEffects);
        break;
    }
    case K::beyondReach: {
        // What the clip's own five settings cannot undo: the colour taken out, a green or magenta
        // tint, six stops down, or the colour raised and then warmed (the clip's own effects
        // balance after they saturate, so they can only come part of the way back).
        look.reachable = false;
        const int which = int(uniform(random, 0, 4));
        std::vector<Effect> layer;
        if (which == 0) {
            layer = {matchKindEffect(EffectType::saturation, 0)};
        } else if (which == 1) {
            const double amount = uniform(random, 0.5, 1) * (uniform(random, 0, 1) < 0.5 ? -1 : 1);
            layer = {Effect(EffectType::tint, {{QStringLiteral("intensity"), amount}})};
        } else if (which == 2) {
            layer = {matchKindEffect(EffectType::exposure, -3)};
            over(frame, layer);
        } else {
            layer = {matchKindEffect(EffectType::saturation, uniform(random, 1.6, 2.2)),
                     matchKindEffect(EffectType::temperature, uniform(random, 3000, 4000))};
        }
        say(which == 2 ? "two layers of" : "layer", layer);
        over(frame, layer);
        break;
    }
    }
    for (const AdjustmentTrack& track : look.tracks)
        for (const AdjustmentLayer& layer : track.layers)
            for (const Effect& e : layer.effects)
                look.balanced = look.balanced || e.type == EffectType::temperature;
    // The clip's own: a keyframed one, or the second of two.
    const auto ownBalances =
        std::count_if(look.clipEffects.begin(), look.clipEffects.end(),
                      [](const Effect& e) { return e.isEnabled && e.type == EffectType::temperature; });
    const bool keyedBalance =
        std::any_of(look.clipEffects.begin(), look.clipEffects.end(),
                    [](const Effect& e) { return e.type == EffectType::temperature && e.hasKeyframes(); });
    look.balanced = look.balanced || ownBalances > 1 || keyedBalance;
    look.description = text;
    return look;
}

// A look matched and judged: the clip's picture as drawn before and after (its effects written as
// the edit writes them) against the reference as drawn, beside the plain transfer of the drawn
// picture, each by the mean CIE 1976 difference.
struct LayeredMatch {
    double before = 0, after = 0, transfer = 0;
    ColorMatchService::Outcome outcome;
};

// `source` shown by two clips placed as LayeredLook says, the reference and the clip being
// corrected, matched as the inspector matches them.
inline LayeredMatch matchUnderLook(const QImage& source, const LayeredLook& look) {
    using L = LayeredLook;
    auto clipAt = [](double timelineStart) {
        Clip clip;
        clip.timelineStart = timelineStart;
        clip.mediaStart = L::clipMediaStart;
        clip.mediaDuration = L::clipMediaDuration;
        return clip;
    };
    Clip target = clipAt(L::clipStart);
    target.effects = look.clipEffects;
    const auto targetLook = ColorMatchLook::ofClip(target, L::frameOffset, look.tracks);
    const auto referenceLook = ColorMatchLook::ofClip(clipAt(L::referenceStart), L::frameOffset, look.tracks);
    LayeredMatch m;
    m.outcome = ColorMatchService::match(source, source, referenceLook, targetLook);
    const QImage frame = source.convertToFormat(kFloatFrameFormat);
    auto shown = [&](const ColorMatchLook& clipLook) {
        return clipLook.draw(frame, clipLook.now()).convertToFormat(QImage::Format_RGB32);
    };
    ColorMatchLook matched = targetLook;
    writeColorMatch(matched.effects, m.outcome.settings);
    const QImage seenReference = shown(referenceLook);
    const QImage before = shown(targetLook);
    m.before = meanLabDifference(before, seenReference);
    m.after = meanLabDifference(shown(matched), seenReference);
    m.transfer = meanLabDifference(meanDeviationTransfer(before, seenReference), seenReference);
    return m;
}

} // namespace cutova::test
