#include "analysis/RenderedColorMatch.h"

#include "analysis/ColorMatchFit.h"
#include "analysis/DownhillSimplex.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"
#include "rendering/EffectFilterMapper.h"
#include "model/ColorMatchEffects.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace cutova {

namespace {

constexpr double kDrawnNeutralKelvin = 6500;
// The white balances the least-squares start is solved at, every 100 K over the effect's range.
constexpr double kBalanceSweepFrom = 2000, kBalanceSweepTo = 10000, kBalanceSweepStep = 100;
// The saturation effect's grey of a colour (the effect chain's luma).
constexpr double kDrawnLumaR = 0.2126, kDrawnLumaG = 0.7152, kDrawnLumaB = 0.0722;

using BalancePoint = std::array<double, 4>; // log2 gain, offset, log2 saturation, kilokelvin from neutral

ColorTransform drawnTransformAt(const BalancePoint& p) {
    return ColorTransform{std::exp2(std::clamp(p[0], -5.0, 5.0)), p[1],
                          std::exp2(std::clamp(p[2], -4.0, 2.0)), kDrawnNeutralKelvin + 1000 * p[3]};
}

QImage opaqueFloatFrame(const std::vector<ColorStats::Sample>& pixels, int columns) {
    const int rows = columns > 0 ? int(pixels.size()) / columns : 0;
    QImage frame(columns, rows, kFloatFrameFormat);
    if (frame.isNull()) return frame;
    for (int y = 0; y < rows; ++y) {
        float* p = reinterpret_cast<float*>(frame.scanLine(y));
        for (int x = 0; x < columns; ++x, p += 4) {
            const auto& s = pixels[std::size_t(y) * std::size_t(columns) + std::size_t(x)];
            p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = 1;
        }
    }
    return frame;
}

// `frame` drawn through the effects a match writes, straight colour, 0…1.
QImage drawnThroughMatch(const QImage& frame, const ColorMatchResult& settings) {
    return ColorMatchLook{}.draw(frame, colorMatchEffects(settings));
}

// The pixels of an opaque float frame.
std::vector<ColorStats::Sample> pixelsOf(const QImage& frame) {
    std::vector<ColorStats::Sample> pixels;
    pixels.reserve(std::size_t(frame.width()) * std::size_t(frame.height()));
    for (int y = 0; y < frame.height(); ++y) {
        const float* p = reinterpret_cast<const float*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x, p += 4)
            pixels.push_back({p[0], p[1], p[2]});
    }
    return pixels;
}

// What the white-balance effect at `kelvin` does to each of red, green and blue: a grey drawn
// through it (a dark one, so that no gain takes it past 1).
std::array<double, 3> matchBalanceGains(double kelvin) {
    constexpr float probe = 1.0f / 16;
    QImage grey = opaqueFloatFrame({{probe, probe, probe}}, 1);
    ColorMatchResult settings;
    settings.temperature = kelvin;
    const QImage out = drawnThroughMatch(grey, settings);
    if (out.isNull()) return {1, 1, 1};
    const float* p = reinterpret_cast<const float*>(out.constScanLine(0));
    return {p[0] / probe, p[1] / probe, p[2] / probe};
}

// Solves the N × N system m·x = v; false when it is (nearly) singular.
template <std::size_t N>
bool solveLinear(std::array<std::array<double, N>, N> m, std::array<double, N> v, std::array<double, N>& x) {
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < N; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        if (std::abs(m[pivot][col]) < 1e-12) return false;
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (std::size_t r = 0; r < N; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (std::size_t k = col; k < N; ++k)
                m[r][k] -= f * m[col][k];
            v[r] -= f * v[col];
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        x[i] = v[i] / m[i][i];
    return true;
}

bool unclippedPixel(const ColorStats::Sample& s) {
    return std::all_of(s.begin(), s.end(), [](float v) { return v > 0.003f && v < 0.997f; });
}

// The pixels of `reference` carried back through the layers over the clip: what the clip's own
// effects should draw so that the layers turn it into the reference. The layers' effect on
// colours (each of `seen` drawn under them as the same of `layered`) is taken as one map of
// colours, out = A·in + b, fitted by least squares over the colours neither clips, and undone. Empty when
// the map cannot be undone (a layer that takes the colour out) or the pixels do not tell it.
std::vector<ColorStats::Sample> undoneLayers(const std::vector<ColorStats::Sample>& seen,
                                             const std::vector<ColorStats::Sample>& layered,
                                             const std::vector<ColorStats::Sample>& reference) {
    std::vector<ColorStats::Sample> undone;
    if (seen.size() != layered.size()) return undone;
    std::array<std::array<double, 4>, 4> m{};
    std::array<std::array<double, 4>, 3> v{};
    double used = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!unclippedPixel(seen[i]) || !unclippedPixel(layered[i])) continue;
        const double row[4] = {seen[i][0], seen[i][1], seen[i][2], 1};
        for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t b = 0; b < 4; ++b)
                m[a][b] += row[a] * row[b];
            for (std::size_t c = 0; c < 3; ++c)
                v[c][a] += row[a] * layered[i][c];
        }
        used += 1;
    }
    if (used < 16) return undone;
    // A light pull towards leaving colours as they are keeps a picture of few colours solvable.
    const double pull = 1e-4 * used;
    std::array<std::array<double, 3>, 3> gain{};
    std::array<double, 3> offset{};
    for (std::size_t c = 0; c < 3; ++c) {
        auto pulled = m;
        auto target = v[c];
        for (std::size_t a = 0; a < 3; ++a)
            pulled[a][a] += pull;
        target[c] += pull;
        std::array<double, 4> x{};
        if (!solveLinear<4>(pulled, target, x)) return undone;
        gain[c] = {x[0], x[1], x[2]};
        offset[c] = x[3];
    }
    // A map that squeezes colours nearly flat in some direction cannot be undone within range.
    const double det = gain[0][0] * (gain[1][1] * gain[2][2] - gain[1][2] * gain[2][1]) -
                       gain[0][1] * (gain[1][0] * gain[2][2] - gain[1][2] * gain[2][0]) +
                       gain[0][2] * (gain[1][0] * gain[2][1] - gain[1][1] * gain[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-3) return undone;
    undone.reserve(reference.size());
    for (const auto& y : reference) {
        std::array<double, 3> x{};
        if (!solveLinear<3>(gain, {y[0] - offset[0], y[1] - offset[1], y[2] - offset[2]}, x)) return {};
        undone.push_back({float(x[0]), float(x[1]), float(x[2])});
    }
    return undone;
}

} // namespace

ColorMatchGrid ColorMatchGrid::ofFrames(const QImage& reference, const QImage& target) {
    ColorMatchGrid grid;
    if (reference.isNull() || target.isNull()) return grid;
    const int width = std::min(target.width(), 320), height = std::min(target.height(), 180);
    auto squeezed = [&](const QImage& image) {
        std::vector<ColorStats::Sample> pixels;
        QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull()) return pixels;
        bitmap.fill(Qt::transparent);
        {
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, width, height), image);
        }
        pixels.reserve(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
            for (int x = 0; x < width; ++x)
                pixels.push_back({qRed(row[x]) / 255.0f, qGreen(row[x]) / 255.0f, qBlue(row[x]) / 255.0f});
        }
        return pixels;
    };
    grid.target = squeezed(target);
    grid.reference = squeezed(reference);
    grid.columns = grid.target.empty() ? 0 : width;
    return grid;
}

ColorMatchGrid ColorMatchGrid::thinned(int step) const {
    if (step <= 1 || !isUsable()) return *this;
    ColorMatchGrid out;
    const int height = rows();
    for (int y = step / 2; y < height; y += step)
        for (int x = step / 2; x < columns; x += step) {
            const std::size_t i = std::size_t(y) * std::size_t(columns) + std::size_t(x);
            out.target.push_back(target[i]);
            out.reference.push_back(reference[i]);
        }
    out.columns = (columns - step / 2 + step - 1) / step;
    return out;
}

bool ColorMatchGrid::isUsable() const {
    if (columns <= 0 || target.empty() || target.size() != reference.size() ||
        target.size() % std::size_t(columns))
        return false;
    for (const auto* side : {&target, &reference})
        for (const auto& s : *side)
            if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) return false;
    return true;
}

RenderedColorMatch::RenderedColorMatch(ColorMatchGrid grid, ColorMatchLook look)
    : grid_(std::move(grid)), look_(std::move(look)) {
    if (!grid_.isUsable()) return;
    reference_.reserve(grid_.reference.size());
    for (const auto& s : grid_.reference)
        reference_.push_back(labFromRGB(s[0], s[1], s[2]));
    frame_ = opaqueFloatFrame(grid_.target, grid_.columns);
    usable_ = !frame_.isNull();
    if (!usable_) return;
    seen_ = grid_.target;
    if (!look_.now().empty()) {
        const QImage seen = look_.drawClip(frame_, look_.with({}));
        if (!seen.isNull()) seen_ = pixelsOf(seen);
        usable_ = seen_.size() == grid_.target.size();
    }
    aim_ = grid_.reference;
    if (usable_ && !look_.layers.empty()) {
        // The layers' map of colours, seen on the clip's own colours and on an even lattice of
        // colours, so a picture of few colours still tells it.
        std::vector<ColorStats::Sample> in = seen_;
        constexpr float lattice[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
        std::vector<ColorStats::Sample> probes;
        for (const float r : lattice)
            for (const float g : lattice)
                for (const float b : lattice)
                    probes.push_back({r, g, b});
        const QImage layered = look_.draw(frame_, look_.with({}));
        const QImage probed = look_.draw(opaqueFloatFrame(probes, int(probes.size())), {});
        if (!layered.isNull() && !probed.isNull()) {
            std::vector<ColorStats::Sample> out = pixelsOf(layered);
            in.insert(in.end(), probes.begin(), probes.end());
            const auto probedOut = pixelsOf(probed);
            out.insert(out.end(), probedOut.begin(), probedOut.end());
            if (auto undone = undoneLayers(in, out, grid_.reference); !undone.empty())
                aim_ = std::move(undone);
        }
    }
}

double RenderedColorMatch::lightnessCorrelation() const {
    if (!usable_) return 0;
    // Of luma as the effects reckon it, which saturation and the white balance keep and the tone
    // map only scales: a cast leaves it near 1 unless much is clipped.
    auto luma = [](const ColorStats::Sample& s) {
        return kDrawnLumaR * s[0] + kDrawnLumaG * s[1] + kDrawnLumaB * s[2];
    };
    // Pixels the clip has clipped in some channel say nothing of where they stand, unless they
    // are nearly all there is.
    auto clipped = [](const ColorStats::Sample& s) {
        return std::any_of(s.begin(), s.end(), [](float v) { return v <= 0.004f || v >= 0.996f; });
    };
    const auto unclipped = std::count_if(seen_.begin(), seen_.end(), [&](const auto& s) { return !clipped(s); });
    const bool skipClipped = double(unclipped) >= 0.1 * double(seen_.size());
    double st = 0, sr = 0, stt = 0, srr = 0, str = 0, n = 0;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (skipClipped && clipped(seen_[i])) continue;
        const double t = luma(seen_[i]), r = luma(grid_.reference[i]);
        st += t, sr += r, stt += t * t, srr += r * r, str += t * r, n += 1;
    }
    const double vt = stt / n - (st / n) * (st / n), vr = srr / n - (sr / n) * (sr / n);
    // A spread of luma under 0.02 is a flat picture: any place of it stands for all.
    if (vt < 4e-4 || vr < 4e-4) return 1;
    return (str / n - st / n * sr / n) / std::sqrt(vt * vr);
}

bool RenderedColorMatch::keepsOwnLook() const {
    if (!usable_) return false;
    for (std::size_t i = 0; i < seen_.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(seen_[i][c] - grid_.target[i][c]) > 1.5f / 255) return true;
    return false;
}

bool RenderedColorMatch::corresponds() const {
    return usable_ && lightnessCorrelation() >= kSameScene;
}

RenderedColorMatch::Drawn RenderedColorMatch::drawnWith(const std::vector<Effect>& effects) const {
    Drawn result;
    if (!usable_) return result;
    const QImage out = look_.draw(frame_, effects);
    if (out.isNull() || std::size_t(out.width()) * std::size_t(out.height()) != reference_.size()) {
        const double nan = std::nan("");
        return {nan, nan, nan, nan, nan, nan, nan};
    }
    double difference = 0, tint = 0, lightness = 0, chroma = 0, referenceChroma = 0;
    double a = 0, b = 0, referenceA = 0, referenceB = 0;
    double lightSquares = 0, referenceLight = 0, referenceSquares = 0;
    std::size_t i = 0;
    for (int y = 0; y < out.height(); ++y) {
        const float* p = reinterpret_cast<const float*>(out.constScanLine(y));
        for (int x = 0; x < out.width(); ++x, p += 4, ++i) {
            const LabColor lab = labFromRGB(p[0], p[1], p[2]);
            const LabColor& ref = reference_[i];
            difference += labDifference(lab, ref);
            tint += lab[1] - ref[1];
            lightness += lab[0] - ref[0];
            chroma += std::hypot(lab[1], lab[2]);
            referenceChroma += std::hypot(ref[1], ref[2]);
            a += lab[1], b += lab[2], referenceA += ref[1], referenceB += ref[2];
            lightSquares += lab[0] * lab[0];
            referenceLight += ref[0];
            referenceSquares += ref[0] * ref[0];
        }
    }
    const double n = double(reference_.size());
    result.difference = difference / n;
    result.tint = tint / n;
    result.lightness = lightness / n;
    result.chroma = (chroma - referenceChroma) / n;
    // A picture paler than the reference has its mean a* and b* nearer grey: the shifts are those
    // left beyond that.
    const double faded = referenceChroma > 1e-9 ? chroma / referenceChroma : 1;
    result.warmth = (b - faded * referenceB) / n;
    result.tintShift = (a - faded * referenceA) / n;
    const double referenceMean = referenceLight / n, mean = referenceMean + result.lightness;
    result.contrast = std::sqrt(std::max(0.0, lightSquares / n - mean * mean)) -
                      std::sqrt(std::max(0.0, referenceSquares / n - referenceMean * referenceMean));
    return result;
}

RenderedColorMatch::Drawn RenderedColorMatch::drawn(const ColorMatchResult& settings) const {
    return drawnWith(look_.with(settings));
}

RenderedColorMatch::Drawn RenderedColorMatch::drawnNow() const {
    return drawnWith(look_.now());
}

std::vector<RenderedColorMatch::Start> RenderedColorMatch::solvedStarts() const {
    // Before the final limit to 0…1 the five effects draw each pixel as
    //   out_c = w_c·(G·l + O + s·G·(x_c − l))
    // (exposure and contrast one gain G, brightness the offset O, saturation s around the luma
    // l, white balance gains w), which at a given balance is linear in s·G, G and O: least
    // squares over the channels neither side has clipped. A light pull towards no change keeps a
    // flat picture, which cannot tell gain from offset, solvable.
    std::vector<Start> starts;
    const std::size_t n = seen_.size();
    for (double kelvin = kBalanceSweepFrom; kelvin <= kBalanceSweepTo; kelvin += kBalanceSweepStep) {
        const auto w = matchBalanceGains(kelvin);
        std::array<std::array<double, 3>, 3> m{};
        std::array<double, 3> v{};
        double yy = 0, used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& x = seen_[i];
            const auto& y = aim_[i];
            const double l = kDrawnLumaR * x[0] + kDrawnLumaG * x[1] + kDrawnLumaB * x[2];
            for (std::size_t c = 0; c < 3; ++c) {
                if (x[c] <= 0.003f || x[c] >= 0.997f || y[c] <= 0.003f || y[c] >= 0.997f) continue;
                const double row[3] = {w[c] * (x[c] - l), w[c] * l, w[c]};
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b)
                        m[std::size_t(a)][std::size_t(b)] += row[a] * row[b];
                    v[std::size_t(a)] += row[a] * y[c];
                }
                yy += double(y[c]) * y[c];
                used += 1;
            }
        }
        // The pull: saturation towards 1 (s·G towards G), gain towards 1, and the offset towards 0
        // four hundred times harder, as in the search's cost, so a flat picture is lifted by
        // exposure.
        const double pull = 1e-3 * std::max(used, 1.0);
        auto pulled = m;
        auto pulledV = v;
        pulled[0][0] += pull, pulled[1][1] += pull, pulled[0][1] -= pull, pulled[1][0] -= pull;
        pulled[1][1] += pull, pulledV[1] += pull;
        pulled[2][2] += 400 * pull;
        std::array<double, 3> theta{};
        if (!solveLinear<3>(pulled, pulledV, theta)) continue;
        double error = yy;
        for (int a = 0; a < 3; ++a) {
            error -= 2 * theta[std::size_t(a)] * v[std::size_t(a)];
            for (int b = 0; b < 3; ++b)
                error += theta[std::size_t(a)] * m[std::size_t(a)][std::size_t(b)] * theta[std::size_t(b)];
        }
        const double gain = std::clamp(theta[1], 1.0 / 32, 32.0);
        const double saturation = std::clamp(theta[0] / gain, 0.1, 3.0);
        if (!std::isfinite(error)) continue;
        starts.push_back(
            {error,
             {std::log2(gain), theta[2], std::log2(saturation), (kelvin - kDrawnNeutralKelvin) / 1000}});
    }
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.error < b.error; });
    return starts;
}

ColorMatchResult RenderedColorMatch::bestSettings() const {
    if (!usable_) return {};
    // The match may not give the clip a green or magenta tint the eye would see, nor deepen one
    // it has: the mean a* it leaves stays within 2.2 either side of the reference's, or within
    // the clip's own; each unit past that costs as much as ten of difference.
    const double tintBefore = drawnNow().tint;
    const double lowest = std::min(tintBefore, -2.2), highest = std::max(tintBefore, 2.2);
    // A gentle pull towards no change, far below a visible difference, settles what the picture
    // leaves open (a flat frame is as well lifted by exposure as by brightness).
    const std::function<double(const BalancePoint&)> cost = [&](const BalancePoint& p) {
        const double pull = 0.002 * (p[0] * p[0] + std::pow(p[1] * 20, 2) + p[2] * p[2] + p[3] * p[3]);
        const Drawn d = drawn(drawnTransformAt(p).settings());
        const double tint = std::max({0.0, lowest - d.tint, d.tint - highest});
        return d.difference + 10 * tint + pull;
    };
    // Starts: no change, and the solved tone maps at the best few white balances lying apart.
    std::vector<std::pair<double, BalancePoint>> tried;
    tried.emplace_back(cost(BalancePoint{0, 0, 0, 0}), BalancePoint{0, 0, 0, 0});
    std::vector<BalancePoint> solved;
    for (const Start& start : solvedStarts()) {
        const bool apart = std::all_of(solved.begin(), solved.end(), [&](const BalancePoint& q) {
            return std::abs(start.point[3] - q[3]) >= 0.8;
        });
        if (apart) solved.push_back(start.point);
        if (solved.size() == 3) break;
    }
    for (const BalancePoint& p : solved)
        tried.emplace_back(cost(p), p);
    std::sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    BalancePoint best = tried.front().second;
    double bestCost = tried.front().first;
    auto refine = [&](const BalancePoint& from, const BalancePoint& steps, int evaluations) {
        const BalancePoint p = downhillSimplex<4>(cost, from, steps, evaluations);
        if (const double c = cost(p); c < bestCost) best = p, bestCost = c;
    };
    for (std::size_t i = 0; i < std::min<std::size_t>(2, tried.size()); ++i)
        refine(tried[i].second, {0.15, 0.04, 0.2, 0.4}, 160);
    // Clipping and the limits of the effects can leave more than one valley along the white
    // balance: the balance alone is swept over its whole range, and the search goes on from a
    // better one. Layers over the clip that saturate and tint after the clip's own effects make
    // valleys along the saturation too: it is swept the same way, and the balance once more.
    auto sweep = [&](std::size_t axis, double from, double to, double step) {
        BalancePoint swept = best;
        double sweptCost = bestCost;
        for (double v = from; v <= to + 1e-9; v += step) {
            BalancePoint p = best;
            p[axis] = v;
            if (const double c = cost(p); c < sweptCost) swept = p, sweptCost = c;
        }
        if (sweptCost < bestCost) {
            best = swept, bestCost = sweptCost;
            refine(swept, {0.1, 0.03, 0.15, 0.3}, 120);
        }
    };
    const double balanceFrom = (kBalanceSweepFrom - kDrawnNeutralKelvin) / 1000,
                 balanceTo = (kBalanceSweepTo - kDrawnNeutralKelvin) / 1000;
    sweep(3, balanceFrom, balanceTo, 0.25);
    if (!look_.layers.empty()) {
        sweep(2, std::log2(0.1), std::log2(3.0), 0.15);
        sweep(3, balanceFrom, balanceTo, 0.25);
    }
    // Once more from the best end with fresh steps: a simplex that collapsed early moves on.
    refine(best, {0.05, 0.02, 0.08, 0.15}, 100);
    return drawnTransformAt(best).settings();
}

} // namespace cutova
