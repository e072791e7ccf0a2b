// The colour tools: colour wheels, RGB curves, HSL correction and chroma key, each computed on
// the CPU as a colour cube and applied with the image layer's colour-cube filter. A cube depends
// only on the parameters, so it is kept in a per-tool cache under a key text of them. The caches
// are locked (render threads share them), compute cubes outside the lock, and drop the least
// recently used cubes past a byte budget: an animated colour tool makes a new cube per frame.
#include "rendering/EffectFilterMapper.h"
#include "rendering/EffectRenderers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace cutova {

namespace {

// A byte-bounded LRU map from key text to cube bytes.
class CubeCache {
  public:
    // A hit moves to the front of the list, so the back stays the least recently used. The splice
    // only relinks the node, which keeps the iterator in index_ valid. The array is returned by
    // value and shares its data by reference count, so the caller's cube outlives a later
    // eviction.
    std::optional<QByteArray> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }
    void insert(const std::string& key, const QByteArray& cube) {
        std::lock_guard lock(mutex_);
        // Two threads can compute the same cube. The later one must stop here, or its copy would
        // sit in the list unindexed and be counted twice in bytes_.
        if (index_.count(key)) return;
        entries_.emplace_front(key, cube);
        index_[key] = entries_.begin();
        bytes_ += size_t(cube.size());
        // Eviction stops at one entry, so a cube larger than the whole budget is still kept until
        // the next insert. The index entry goes before pop_back because its key text is read from
        // the node being removed.
        while (bytes_ > EffectFilterMapper::kCubeCacheBudget && entries_.size() > 1) {
            bytes_ -= size_t(entries_.back().second.size());
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
    }
    size_t bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        index_.clear();
        bytes_ = 0;
    }

  private:
    mutable std::mutex mutex_;
    // Most recently used first. A list is needed because index_ holds iterators that must survive
    // splices and the removal of other entries.
    std::list<std::pair<std::string, QByteArray>> entries_;
    std::unordered_map<std::string, std::list<std::pair<std::string, QByteArray>>::iterator> index_;
    // The sum of the cube sizes in entries_; key texts are not counted.
    size_t bytes_ = 0;
};

// One cache per tool, so equal key texts from two tools cannot meet, and the byte budget applies
// to each cache separately. The default branch serves chroma key.
CubeCache& cache(EffectType type) {
    static CubeCache wheels, curves, hsl, chroma;
    switch (type) {
    case EffectType::colorWheels:
        return wheels;
    case EffectType::rgbCurves:
        return curves;
    case EffectType::hslCorrection:
        return hsl;
    default:
        return chroma;
    }
}

// Shortest text that reads back as the same number, in the given precision.
template <class T> void appendNumber(std::string& key, T v) {
    // The separator keeps neighbours apart even though it is also the minus sign: 1 and 2 give
    // "1-2", while 1 and -2 give "1--2".
    if (!key.empty()) key += '-';
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    key.append(buf, ec == std::errc() ? end : buf);
}

// The fallback covers an absent name only; a stored non-finite value is returned as it is, and
// callers that care must test for it.
double param(const EffectParameters& p, const QString& name, double missing) {
    const auto it = p.find(name);
    return it == p.end() ? missing : it->second;
}
double param(const EffectParameters& p, const char* name, double missing) {
    return param(p, QString::fromLatin1(name), missing);
}

// A curve's point count: a non-finite or negative count reads as 0, and a curve has at most 256
// points, so no project value can ask for unbounded work.
int curveCount(const EffectParameters& p, QChar c) {
    const double v = param(p, QStringLiteral("curve%1_count").arg(c), 2);
    // Tested before the conversion below, since turning NaN or an out-of-range double into int is
    // undefined. A fractional count is then cut down: 3.7 gives 3.
    if (!std::isfinite(v) || v < 0) return 0;
    return int(std::min(v, 256.0));
}

// Points come back in stored order with absent coordinates read as 0; callers sort them before
// evaluating the curve.
std::vector<std::pair<float, float>> curvePoints(const EffectParameters& p, QChar c) {
    const int n = curveCount(p, c);
    std::vector<std::pair<float, float>> points;
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        points.emplace_back(float(param(p, QStringLiteral("curve%1_%2_x").arg(c).arg(i), 0)),
                            float(param(p, QStringLiteral("curve%1_%2_y").arg(c).arg(i), 0)));
    return points;
}

// An n³ colour cube of float RGBA entries, red varying fastest: the entry at lattice point
// (ir, ig, ib) is colourAt(ir, ig, ib).
template <class ColourAt> QByteArray latticeCube(int n, ColourAt colourAt) {
    // 16 bytes are four floats, so n = 32 takes 524,288 bytes and n = 64 takes 4,194,304. Leaving
    // the memory uninitialised is fine because the loops below write every entry.
    QByteArray bytes(qsizetype(n) * n * n * 16, Qt::Uninitialized);
    float* e = reinterpret_cast<float*>(bytes.data());
    for (int ib = 0; ib < n; ++ib)
        for (int ig = 0; ig < n; ++ig)
            for (int ir = 0; ir < n; ++ir, e += 4) {
                const std::array<float, 4> c = colourAt(ir, ig, ib);
                std::copy(c.begin(), c.end(), e);
            }
    return bytes;
}

// Each name that wheelsCube reads must be listed here; otherwise two different settings would
// share a key and the second would get the first one's cube.
const char* const kWheelKeys[] = {"liftR",       "liftG",      "liftB",    "gammaR", "gammaG",
                                  "gammaB",      "gainR",      "gainG",    "gainB",  "liftMaster",
                                  "gammaMaster", "gainMaster", "intensity"};

std::string wheelsKey(const EffectParameters& p) {
    std::string key;
    for (const char* k : kWheelKeys)
        appendNumber(key, param(p, k, 0));
    return key;
}

// Applies gain, then gamma, then lift to each channel. An output channel depends on its own input
// alone, so three tables of 32 levels replace a power calculation at each lattice point.
QByteArray wheelsCube(const EffectParameters& p) {
    constexpr int n = 32;
    const char* lifts[3] = {"liftR", "liftG", "liftB"};
    const char* gammas[3] = {"gammaR", "gammaG", "gammaB"};
    const char* gains[3] = {"gainR", "gainG", "gainB"};
    float L[3], e[3], G[3];
    for (int c = 0; c < 3; ++c) {
        L[c] = float(param(p, lifts[c], 0) + param(p, "liftMaster", 0));
        const float gamma = float(1 + param(p, gammas[c], 0) + param(p, "gammaMaster", 0));
        // The exponent is the inverse of gamma and stops at 100, its value at gamma 0.01, so zero
        // or negative sums never reach the division. With gammaR 0.5 and gammaMaster 0.5, gamma is
        // 2 and the exponent 0.5: level 0.25 at gain 1 becomes 0.5.
        e[c] = gamma >= 0.01f ? 1.0f / gamma : 100.0f;
        G[c] = float(1 + param(p, gains[c], 0) + param(p, "gainMaster", 0));
    }
    float table[3][n];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i) {
            const float x = float(i) / float(n - 1);
            // A negative gain would give pow a negative base, which yields NaN for fractional
            // exponents, so the base stops at 0.
            const float q = std::pow(std::max(0.0f, G[c] * x), e[c]);
            // Lift is weighted by the distance from white: black moves by the full L, white stays
            // put. With L = 0.2, a level of 0.5 becomes 0.5 + 0.2 × 0.5 = 0.6.
            table[c][i] = std::clamp(q + L[c] * (1 - q), 0.0f, 1.0f);
        }
    return latticeCube(n, [&](int r, int g, int b) {
        return std::array<float, 4>{table[0][r], table[1][g], table[2][b], 1};
    });
}

// The order matters: curvesCube takes index 0 as the master curve and indices 1 to 3 as red, green
// and blue.
const QChar kCurveChannels[4] = {u'M', u'R', u'G', u'B'};

std::string curvesKey(const EffectParameters& p) {
    std::string key;
    for (QChar c : kCurveChannels) {
        const auto points = curvePoints(p, c);
        // Each channel's count precedes its points, so moving a point from the end of one channel
        // to the start of the next gives a different key.
        appendNumber(key, int(points.size()));
        for (const auto& [x, y] : points) {
            appendNumber(key, x);
            appendNumber(key, y);
        }
    }
    appendNumber(key, param(p, "intensity", 1));
    return key;
}

QByteArray curvesCube(const EffectParameters& p) {
    constexpr int n = 64;
    std::vector<std::pair<float, float>> curves[4];
    for (int c = 0; c < 4; ++c) {
        curves[c] = curvePoints(p, kCurveChannels[c]);
        // evaluateCurve needs ascending x. The stable sort keeps points with equal x in their
        // stored order, so the same parameters give the same curve each time.
        std::stable_sort(curves[c].begin(), curves[c].end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Each lattice level goes through its channel's curve and then through the master curve,
    // evaluated exactly (no table in between), so identity curves give back the lattice itself.
    // A channel curve may leave 0…1 at its ends, so the master is read at the clamped level.
    const auto through = [&](int channel, int lattice) {
        const float x = float(lattice) / float(n - 1);
        // A curve with fewer than two points gives 0 here, as in sampleCurve. The test has to come
        // first because evaluateCurve would return x unchanged.
        float v = curves[channel].size() < 2 ? 0.0f : EffectFilterMapper::evaluateCurve(curves[channel], x);
        v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        v = curves[0].size() < 2 ? 0.0f : EffectFilterMapper::evaluateCurve(curves[0], v);
        return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    };
    float out[3][n];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            out[c][i] = through(c + 1, i);
    return latticeCube(n, [&](int r, int g, int b) {
        return std::array<float, 4>{out[0][r], out[1][g], out[2][b], 1};
    });
}

// Values are narrowed to float just as hslCube reads them, so doubles that round to the same float
// share one cube. The fallbacks must match those in hslCube, or an absent parameter would be filed
// under the wrong number.
std::string hslKey(const EffectParameters& p) {
    std::string key;
    appendNumber(key, float(param(p, "targetHue", 0)));
    appendNumber(key, float(param(p, "hueRange", 0.1)));
    appendNumber(key, float(param(p, "hueSoftness", 0.05)));
    appendNumber(key, float(param(p, "satShift", 0)));
    appendNumber(key, float(param(p, "lumShift", 0)));
    appendNumber(key, float(param(p, "hueShift", 0)));
    appendNumber(key, param(p, "intensity", 1));
    return key;
}

QByteArray hslCube(const EffectParameters& p) {
    constexpr int n = 64;
    const float h0 = float(param(p, "targetHue", 0)), range = float(param(p, "hueRange", 0.1));
    // The floor keeps the ramp's divisor away from 0 for very small widths; with soft at 0 the
    // ramp branch below is not entered at all.
    const float soft = float(param(p, "hueSoftness", 0.05)), softDiv = std::max(soft, 0.001f);
    const float satShift = float(param(p, "satShift", 0)), lumShift = float(param(p, "lumShift", 0));
    const float hueShift = float(param(p, "hueShift", 0));
    return latticeCube(n, [&](int ir, int ig, int ib) {
        const float r = float(ir) / (n - 1), g = float(ig) / (n - 1), b = float(ib) / (n - 1);
        auto [h, s, l] = EffectFilterMapper::rgbToHSL(r, g, b);
        float d = std::abs(h - h0);
        // Hue is a circle of length 1, so the shorter way round counts: 0.95 against a target of
        // 0.05 differs by 0.9, which becomes 0.1.
        if (d > 0.5f) d = 1 - d;
        // The weight is 1 inside the range and falls linearly to 0 across the soft edge. With
        // range 0.1 and softness 0.05, a distance of 0.125 gives 1 - 0.025 / 0.05 = 0.5.
        float w = 0;
        if (d < range)
            w = 1;
        else if (d < range + soft)
            w = 1 - (d - range) / softDiv;
        // Near-greys keep their colour, because hue means little at such low saturation.
        if (w > 0 && s > 0.05f) {
            h += hueShift * w;
            // One turn is added or taken off, which suffices for shifts of up to a full turn: 0.95
            // + 0.1 = 1.05 becomes 0.05.
            if (h < 0)
                h += 1;
            else if (h > 1)
                h -= 1;
            s = std::clamp(s + satShift * w, 0.0f, 1.0f);
            l = std::clamp(l + lumShift * w, 0.0f, 1.0f);
        }
        const auto [or_, og, ob] = EffectFilterMapper::hslToRGB(h, s, l);
        return std::array<float, 4>{std::clamp(or_, 0.0f, 1.0f), std::clamp(og, 0.0f, 1.0f),
                                    std::clamp(ob, 0.0f, 1.0f), 1};
    });
}

std::string chromaKey(const EffectParameters& p) {
    std::string key;
    appendNumber(key, param(p, "hue", 0.33));
    appendNumber(key, param(p, "tolerance", 0.3));
    appendNumber(key, param(p, "softness", 0.08));
    return key;
}

// Needs mx to be the largest of the three and delta above 0, which both callers check first. The
// exact comparisons hold because mx is a copy of one of the inputs. For (1, 0, 0.5) the first
// branch gives -0.5, then -0.083, and the wrap makes it 0.917.
float hueOf(float r, float g, float b, float mx, float delta) {
    float h6;
    if (mx == r)
        h6 = std::fmod((g - b) / delta, 6.0f);
    else if (mx == g)
        h6 = (b - r) / delta + 2;
    else
        h6 = (r - g) / delta + 4;
    float h = h6 / 6;
    if (h < 0) h += 1;
    return h;
}

QByteArray chromaCube(const EffectParameters& p) {
    constexpr int n = 64;
    const float h0 = float(param(p, "hue", 0.33)), tol = float(param(p, "tolerance", 0.3));
    const float soft = float(param(p, "softness", 0.08));
    return latticeCube(n, [&](int ir, int ig, int ib) {
        const float r = float(ir) / (n - 1), g = float(ig) / (n - 1), b = float(ib) / (n - 1);
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
        float a = 1;
        // Dark or nearly grey colours have no dependable hue and stay opaque. The order of the
        // tests also protects the division by mx and the one by delta in hueOf.
        if (mx > 0.1f && delta > 0.001f && delta / mx > 0.15f) {
            float d = std::abs(hueOf(r, g, b, mx, delta) - h0);
            if (d > 0.5f) d = 1 - d;
            // Alpha is 0 within the tolerance and rises to 1 across the soft edge: at the default
            // 0.3 and 0.08, a distance of 0.34 gives 0.5. With softness 0 the ramp is not entered,
            // so nothing is divided by 0.
            if (d < tol)
                a = 0;
            else if (d < tol + soft)
                a = (d - tol) / soft;
        }
        // Colour is multiplied by alpha, so a keyed-out entry is fully zero rather than a
        // transparent green.
        return std::array<float, 4>{r * a, g * a, b * a, a};
    });
}

} // namespace

// Catmull-Rom interpolation through points that must already be sorted by x. Outside the points
// the end value is returned unclamped, so callers needing 0 to 1 clamp it themselves.
float EffectFilterMapper::evaluateCurve(const std::vector<std::pair<float, float>>& p, float x) {
    const size_t m = p.size();
    if (m < 2) return x;
    if (x <= p[0].first) return p[0].second;
    if (x >= p[m - 1].first) return p[m - 1].second;
    size_t j = 0;
    // The search stops at the last segment at the latest, so j + 1 is a valid index.
    while (j + 2 < m && !(p[j].first <= x && x <= p[j + 1].first))
        ++j;
    const float P1 = p[j].second, P2 = p[j + 1].second;
    // Past an end point the spline runs on along the end segment, so a curve through two points
    // is the straight line between them and evenly spaced points on a line stay on it.
    const float P0 = j > 0 ? p[j - 1].second : 2 * P1 - P2;
    const float P3 = j + 2 < m ? p[j + 2].second : 2 * P2 - P1;
    const float dx = p[j + 1].first - p[j].first;
    // Points almost on top of each other form a step; returning the left value avoids dividing by
    // nearly 0. The negated test also catches NaN.
    if (!(dx > 0.0001f)) return P1;
    const float t = (x - p[j].first) / dx;
    // t = 0 gives P1 and t = 1 gives P2, so the curve passes through its points. For (0, 0) and
    // (1, 1), P0 is -1 and P3 is 2, the square and cube terms cancel, and t = 0.5 gives 0.5.
    const float v = 0.5f * (2 * P1 + (P2 - P0) * t + (2 * P0 - 5 * P1 + 4 * P2 - P3) * t * t +
                            (-P0 + 3 * P1 - 3 * P2 + P3) * t * t * t);
    // The spline can swing past its points between them, hence the limit.
    return std::clamp(v, 0.0f, 1.0f);
}

// Samples include both ends, at i / (n - 1). Too few points or samples give zeros, and a negative
// n gives an empty list.
std::vector<float> EffectFilterMapper::sampleCurve(const std::vector<std::pair<float, float>>& p, int n) {
    std::vector<float> out(size_t(std::max(n, 0)), 0.0f);
    if (p.size() < 2 || n < 2) return out;
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = evaluateCurve(p, float(i) / float(n - 1));
    return out;
}

// One channel's curve on its own, in 256 steps; unlike curvesCube, it does not pass the result
// through the master curve.
std::vector<float> EffectFilterMapper::curveTable(QChar channel, const EffectParameters& parameters) {
    auto points = curvePoints(parameters, channel);
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return sampleCurve(points, 256);
}

EffectFilterMapper::HSL EffectFilterMapper::rgbToHSL(float r, float g, float b) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float l = (mx + mn) / 2, delta = mx - mn;
    // Greys leave early with hue and saturation 0, since black and white would make the saturation
    // divisor 0 and hueOf would divide by delta.
    if (delta <= 0.0001f) return {0, 0, l};
    const float s = l > 0.5f ? delta / (2 - mx - mn) : delta / (mx + mn);
    return {hueOf(r, g, b, mx, delta), s, l};
}

// The inverse of rgbToHSL: c is the spread between the largest and smallest channel, x the middle
// one and m the smallest. Hue 0, saturation 1, lightness 0.75 gives c = 0.5, x = 0, m = 0.5, so
// (1, 0.5, 0.5). Hue 1 falls to the last branch and gives the same red as hue 0.
EffectFilterMapper::RGB EffectFilterMapper::hslToRGB(float h, float s, float l) {
    if (s <= 0.0001f) return {l, l, l};
    const float c = (1 - std::abs(2 * l - 1)) * s;
    const float h6 = h * 6;
    const float x = c * (1 - std::abs(std::fmod(h6, 2.0f) - 1));
    const float m = l - c / 2;
    RGB o;
    if (h6 >= 0 && h6 < 1)
        o = {c, x, 0};
    else if (h6 >= 1 && h6 < 2)
        o = {x, c, 0};
    else if (h6 >= 2 && h6 < 3)
        o = {0, c, x};
    else if (h6 >= 3 && h6 < 4)
        o = {0, x, c};
    else if (h6 >= 4 && h6 < 5)
        o = {x, 0, c};
    else
        o = {c, 0, x};
    return {o.r + m, o.g + m, o.b + m};
}

QByteArray EffectFilterMapper::colorToolCube(EffectType type, const EffectParameters& p, int* dimension) {
    std::string key;
    QByteArray (*compute)(const EffectParameters&) = nullptr;
    // Must equal the lattice size inside the chosen cube function, because the filter reads the
    // bytes with this edge length.
    int n = 64;
    switch (type) {
    case EffectType::colorWheels:
        key = wheelsKey(p);
        compute = wheelsCube;
        n = 32;
        break;
    case EffectType::rgbCurves:
        key = curvesKey(p);
        compute = curvesCube;
        break;
    case EffectType::hslCorrection:
        key = hslKey(p);
        compute = hslCube;
        break;
    case EffectType::chromaKey:
        key = chromaKey(p);
        compute = chromaCube;
        break;
    default:
        return {};
    }
    // Set before the lookup so that a cache hit reports the size too; for other effect types it is
    // left untouched.
    if (dimension) *dimension = n;
    CubeCache& c = cache(type);
    if (auto hit = c.find(key)) return *hit;
    // Computed outside the lock: two threads may compute the same cube once each, and the first
    // stored wins.
    const QByteArray cube = compute(p);
    c.insert(key, cube);
    return cube;
}

// The caches are locked one after another, so the sum is not a snapshot of a single moment while
// other threads render.
size_t EffectFilterMapper::cubeCacheBytes() {
    return cache(EffectType::colorWheels).bytes() + cache(EffectType::rgbCurves).bytes() +
           cache(EffectType::hslCorrection).bytes() + cache(EffectType::chromaKey).bytes();
}

void EffectFilterMapper::clearCubeCaches() {
    for (EffectType t :
         {EffectType::colorWheels, EffectType::rgbCurves, EffectType::hslCorrection, EffectType::chromaKey})
        cache(t).clear();
}

namespace effect_renderers {

std::optional<Image> colorTool(const Image& image, const EffectRenderContext& context) {
    int n = 0;
    const QByteArray cube = EffectFilterMapper::colorToolCube(context.effect.type, context.parameters, &n);
    if (cube.isEmpty()) return std::nullopt;
    std::unique_ptr<Filter> filter = FilterRegistry::shared().createFilter(QStringLiteral("CIColorCube"));
    if (!filter) return std::nullopt;
    filter->setValue(QStringLiteral("inputCubeDimension"), double(n));
    filter->setValue(QStringLiteral("inputCubeData"), cube);
    filter->setValue(FilterKey::image, image);
    const auto out = filter->outputImage();
    if (!out) return std::nullopt;
    // Chroma key skips the intensity mix, which would blend the removed background back in.
    if (context.effect.type == EffectType::chromaKey) return out->cropped(context.renderRect);
    return mixByIntensity(image, *out, context.value("intensity", 1), context.renderRect);
}

} // namespace effect_renderers

} // namespace cutova
