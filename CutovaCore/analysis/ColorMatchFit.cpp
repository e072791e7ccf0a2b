#include "analysis/ColorMatchFit.h"

#include "analysis/DownhillSimplex.h"
#include "analysis/LabColor.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"
#include "rendering/EffectFilterMapper.h"
#include "model/ColorMatchEffects.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace cutova {

namespace {

constexpr double kNeutralKelvin = 6500;

// Samples made from hand-written statistics: the mean colour and the mean ± one deviation of each
// channel.
std::vector<ColorStats::Sample> samplesOfMoments(const ColorStats& stats) {
    const double mean[3] = {stats.meanR, stats.meanG, stats.meanB};
    const double deviation[3] = {stats.stdR, stats.stdG, stats.stdB};
    auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    std::vector<ColorStats::Sample> samples{{unit(mean[0]), unit(mean[1]), unit(mean[2])}};
    for (int c = 0; c < 3; ++c)
        for (double sign : {-1.0, 1.0}) {
            ColorStats::Sample s{unit(mean[0]), unit(mean[1]), unit(mean[2])};
            s[std::size_t(c)] = unit(mean[c] + sign * deviation[c]);
            samples.push_back(s);
        }
    return samples;
}

// The samples laid out as an opaque float frame, 64 to a row; unused places repeat the first.
QImage frameOfSamples(const std::vector<ColorStats::Sample>& samples) {
    const int width = int(std::min<std::size_t>(samples.size(), 64));
    const int height = int((samples.size() + 63) / 64);
    QImage frame(width, height, kFloatFrameFormat);
    for (int y = 0; y < height; ++y) {
        float* p = reinterpret_cast<float*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x, p += 4) {
            const std::size_t i = std::size_t(y * width + x);
            const auto& s = samples[i < samples.size() ? i : 0];
            p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = 1;
        }
    }
    return frame;
}

// Ranks at which two spreads of different sample counts are compared.
constexpr int kRanks = 256;

// The values at kRanks evenly spaced ranks of `values` (sorted here), between neighbours.
std::vector<double> valuesAtRanks(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::vector<double> ranks(kRanks, 0.0);
    if (values.empty()) return ranks;
    const double last = double(values.size() - 1);
    for (int i = 0; i < kRanks; ++i) {
        const double at = (double(i) + 0.5) / kRanks * last;
        const std::size_t below = std::size_t(at);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        ranks[std::size_t(i)] = values[below] + (at - double(below)) * (values[above] - values[below]);
    }
    return ranks;
}

} // namespace

LabMoments labMoments(const std::vector<ColorStats::Sample>& colours) {
    LabMoments moments;
    if (colours.empty()) return moments;
    std::array<double, 3> sum{0, 0, 0}, squares{0, 0, 0};
    for (const auto& c : colours) {
        const LabColor lab = labFromRGB(c[0], c[1], c[2]);
        for (std::size_t i = 0; i < 3; ++i) {
            sum[i] += lab[i];
            squares[i] += lab[i] * lab[i];
        }
    }
    const double n = double(colours.size());
    for (std::size_t i = 0; i < 3; ++i) {
        moments.mean[i] = sum[i] / n;
        moments.deviation[i] = std::sqrt(std::max(0.0, squares[i] / n - moments.mean[i] * moments.mean[i]));
    }
    return moments;
}

ColorMatchResult ColorTransform::settings() const {
    const double g = std::clamp(gain, 1.0 / 32, 32.0);
    const double o = std::clamp(offset, -1.0, 1.0);
    // With exposure alone, target values above 2^−ev clip at 1 before brightness; when the offset
    // is negative the full map would have brought some of them back under 1, so exposure stops
    // at the gain that takes the first of those, (1 − offset) / gain, to 1.
    // An offset within an 8-bit step of 0 is not worth the split.
    double exposure = std::log2(g);
    if (g > 1 && o < -0.004) exposure = std::max(0.0, std::log2(g / (1 - o)));
    ColorMatchResult result;
    result.exposure = std::clamp(exposure, -3.0, 3.0);
    result.contrast = std::clamp(g / std::exp2(result.exposure), 0.25, 4.0);
    // (x·2^ev + brightness − 0.5)·contrast + 0.5 = gain·x + offset.
    result.brightness = std::clamp((o - 0.5) / result.contrast + 0.5, -0.5, 0.5);
    result.saturation = std::clamp(saturation, 0.1, 3.0);
    result.temperature = std::clamp(temperature, 2000.0, 10000.0);
    return result;
}

ColorMatchFit::ColorMatchFit(const ColorStats& reference, const ColorStats& target, ColorMatchLook look)
    : samples_(target.samples.empty() ? samplesOfMoments(target) : target.samples), look_(std::move(look)) {
    if (reference.samples.empty()) {
        reference_.mean = reference.meanLab;
        reference_.deviation = reference.stdLab;
    } else {
        reference_ = labMoments(reference.samples);
        std::array<std::vector<double>, 3> channels;
        for (const auto& c : reference.samples) {
            const LabColor lab = labFromRGB(c[0], c[1], c[2]);
            for (std::size_t i = 0; i < 3; ++i)
                channels[i].push_back(lab[i]);
        }
        for (std::size_t i = 0; i < 3; ++i)
            referenceRanks_[i] = valuesAtRanks(std::move(channels[i]));
    }
    for (std::size_t i = 0; i < 3; ++i)
        usable_ = usable_ && std::isfinite(reference_.mean[i]) && std::isfinite(reference_.deviation[i]);
    for (const auto& s : samples_)
        usable_ = usable_ && std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
    if (usable_ && !samples_.empty()) frame_ = frameOfSamples(samples_);
    usable_ = usable_ && !frame_.isNull();
}

std::vector<std::array<double, 3>> ColorMatchFit::drawnLab(const std::vector<Effect>& effects) const {
    const QImage out = look_.draw(frame_, effects);
    std::vector<std::array<double, 3>> colours;
    colours.reserve(samples_.size());
    for (int y = 0; y < out.height() && colours.size() < samples_.size(); ++y) {
        const float* p = reinterpret_cast<const float*>(out.constScanLine(y));
        for (int x = 0; x < out.width() && colours.size() < samples_.size(); ++x, p += 4)
            colours.push_back(labFromRGB(p[0], p[1], p[2]));
    }
    return colours;
}

double ColorMatchFit::distance(const ColorMatchResult& settings) const {
    return distanceOf(drawnLab(look_.with(settings)));
}

double ColorMatchFit::distanceNow() const {
    return distanceOf(drawnLab(look_.now()));
}

double ColorMatchFit::distanceOf(const std::vector<std::array<double, 3>>& colours) const {
    if (referenceRanks_[0].empty()) {
        // Statistics made by hand have no spread to compare: their means and deviations stand in.
        LabMoments moments;
        std::array<double, 3> sum{0, 0, 0}, squares{0, 0, 0};
        for (const auto& c : colours)
            for (std::size_t i = 0; i < 3; ++i) {
                sum[i] += c[i];
                squares[i] += c[i] * c[i];
            }
        double total = 0;
        const double n = double(std::max<std::size_t>(colours.size(), 1));
        for (std::size_t i = 0; i < 3; ++i) {
            moments.mean[i] = sum[i] / n;
            moments.deviation[i] = std::sqrt(std::max(0.0, squares[i] / n - moments.mean[i] * moments.mean[i]));
            total += std::pow(moments.mean[i] - reference_.mean[i], 2) +
                     std::pow(moments.deviation[i] - reference_.deviation[i], 2);
        }
        return std::sqrt(total);
    }
    return spreadDistance(colours, false);
}

double ColorMatchFit::spreadDistance(const std::vector<std::array<double, 3>>& colours, bool squared) const {
    double sum = 0;
    std::vector<double> channel(colours.size());
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < colours.size(); ++k)
            channel[k] = colours[k][i];
        const auto ranks = valuesAtRanks(channel);
        for (int r = 0; r < kRanks; ++r) {
            const double d = ranks[std::size_t(r)] - referenceRanks_[i][std::size_t(r)];
            sum += squared ? d * d : std::abs(d);
        }
    }
    return sum / kRanks;
}

double ColorMatchFit::tintDifference(const ColorMatchResult& settings) const {
    return tintOf(drawnLab(look_.with(settings)));
}

double ColorMatchFit::tintDifferenceNow() const {
    return tintOf(drawnLab(look_.now()));
}

double ColorMatchFit::tintOf(const std::vector<std::array<double, 3>>& colours) const {
    if (colours.empty()) return 0;
    double a = 0;
    for (const auto& c : colours)
        a += c[1];
    return a / double(colours.size()) - reference_.mean[1];
}

double ColorMatchFit::cost(const ColorTransform& transform) const {
    // A gentle pull towards no change, far below a visible difference, settles what the samples
    // leave open; an offset pulls harder than a gain, so a flat frame is lifted by exposure.
    const double pull = 0.01 * (std::pow(std::log2(transform.gain), 2) + std::pow(transform.offset * 20, 2) +
                                std::pow(std::log2(transform.saturation), 2) +
                                std::pow((transform.temperature - kNeutralKelvin) / 1000, 2));
    // The search goes by squared differences: their valley is smooth where many settings draw
    // the same picture (a flat frame lifted by exposure or brightness), so the pull decides.
    if (referenceRanks_[0].empty()) return std::pow(distance(transform.settings()), 2) + pull;
    return spreadDistance(drawnLab(look_.with(transform.settings())), true) + pull;
}

ColorMatchResult ColorMatchFit::bestSettings() const {
    if (!usable_) return {};
    // Searched as (log2 gain, offset, log2 saturation, kilokelvin from neutral).
    using Point = std::array<double, 4>;
    auto transformAt = [](const Point& p) {
        return ColorTransform{std::exp2(std::clamp(p[0], -5.0, 5.0)), p[1], std::exp2(std::clamp(p[2], -4.0, 2.0)),
                              kNeutralKelvin + 1000 * p[3]};
    };
    const std::function<double(const Point&)> f = [&](const Point& p) { return cost(transformAt(p)); };
    // Spreads of different scenes can be near alike at more than one white balance: the search
    // starts from the best of a coarse sweep of it.
    // A paler or more vivid copy is told from a warmer or cooler one only together, so the sweep
    // also tries less and more saturation.
    std::vector<std::pair<double, Point>> tried;
    auto tryPoint = [&](const Point& p) { tried.emplace_back(f(p), p); };
    tryPoint({0, 0, 0, 0});
    for (double saturation : {-0.75, 0.0, 0.75})
        for (double kilokelvin = -4.5; kilokelvin <= 3.5; kilokelvin += 0.5)
            tryPoint({0, 0, saturation, kilokelvin});
    // Contrast of luma alone moves the spread of grey and of colour apart: more or less contrast
    // around mid grey, each with less and more saturation, at the best white balance so far.
    const double kilokelvin = std::min_element(tried.begin(), tried.end(), [](const auto& a, const auto& b) {
                                  return a.first < b.first;
                              })->second[3];
    for (double gain : {-0.5, 0.5})
        for (double saturation : {-0.75, -0.35, 0.0, 0.35, 0.75})
            tryPoint({gain, 0.5 * (1 - std::exp2(gain)), saturation, kilokelvin});
    std::sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The search runs from the best few starts that lie apart, so one valley's floor does not
    // hide a deeper one; then once more from the best end, with fresh steps, which leaves fewer
    // collapsed simplices.
    std::vector<Point> starts;
    for (const auto& [value, p] : tried) {
        const bool apart = std::all_of(starts.begin(), starts.end(), [&](const Point& q) {
            return std::abs(p[0] - q[0]) + std::abs(p[2] - q[2]) + std::abs(p[3] - q[3]) > 0.6;
        });
        if (apart) starts.push_back(p);
        if (starts.size() == 3) break;
    }
    Point best = tried.front().second;
    double bestCost = tried.front().first;
    for (const Point& start : starts) {
        const Point p = downhillSimplex<4>(f, start, {0.5, 0.1, 0.5, 0.5}, 200);
        if (const double c = f(p); c < bestCost) best = p, bestCost = c;
    }
    best = downhillSimplex<4>(f, best, {0.5, 0.1, 0.5, 0.5}, 200);
    return transformAt(best).settings();
}

} // namespace cutova
