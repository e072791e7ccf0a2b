// The CMYK halftone: one dot screen per ink, each turned by its own classic angle.
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

// The CMYK halftone: the inks of each pixel (grey component replaced by black, under-colour
// removed), each drawn as a dot in its own screen, turned by its own angle.
struct HalftoneScreens {
    // A screen's cell coordinates per pixel step along x and along y (cell pitch included).
    double cosA[4], sinA[4];
    float gcr, ucr, inverseEdge;
    double cx, cy;
};

// Pixels along a row stay within this many of a point where the screen position is taken in
// double, so the float steps from it lose nothing visible however far the row is from the centre.
constexpr int kHalftoneRun = 64;

// The halftone of `count` pixels, the first `first` pixels past an anchor whose screen positions
// are (u0[s], v0[s]) in cell units; lanes of width V from pixel `i` on, as many as fit. Returns
// where it stopped.
template <class V>
inline int halftoneLanes(float* p, int i, int count, int first, const float* u0, const float* v0,
                         const HalftoneScreens& h) {
    constexpr int n = laneCount<V>();
    V step{};
    if constexpr (!std::same_as<V, float>)
        for (int j = 0; j < n; ++j)
            step[j] = float(j);
    for (; i + n <= count; i += n) {
        PixelPlanes<V> q;
        if constexpr (std::same_as<V, float>) {
            q = {p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]};
        } else if constexpr (std::same_as<V, Lanes4>) {
            q = loadPlanes4(p + 4 * i);
        } else {
            q = loadPlanes8(p + 4 * i);
        }
        const V zero = lanes<V>(0.0f), one = lanes<V>(1.0f), half = lanes<V>(0.5f);
        const auto some = q.a > zero;
        const V k = some ? one / q.a : zero;
        V ink[4] = {one - clamp01(q.r * k), one - clamp01(q.g * k), one - clamp01(q.b * k), zero};
        const V black = minOf(minOf(ink[0], ink[1]), ink[2]) * h.gcr;
        for (int c = 0; c < 3; ++c)
            ink[c] = clamp01(ink[c] - black * h.ucr);
        ink[3] = black;
        const V x = lanes<V>(float(first + i)) + step;
        V cover[4];
        for (int s = 0; s < 4; ++s) {
            V fu = u0[s] + x * float(h.cosA[s]), fv = v0[s] - x * float(h.sinA[s]);
            keepFraction(fu);
            keepFraction(fv);
            fu -= half;
            fv -= half;
            const V dist = sqrtLanes(fu * fu + fv * fv);
            const V radius = sqrtLanes(ink[s]) * 0.7071f;
            cover[s] = clamp01((radius - dist) * h.inverseEdge + half);
        }
        const V keep = one - cover[3];
        q.r = some ? (one - cover[0]) * keep * q.a : q.r;
        q.g = some ? (one - cover[1]) * keep * q.a : q.g;
        q.b = some ? (one - cover[2]) * keep * q.a : q.b;
        if constexpr (std::same_as<V, float>) {
            p[4 * i] = q.r;
            p[4 * i + 1] = q.g;
            p[4 * i + 2] = q.b;
        } else if constexpr (std::same_as<V, Lanes4>) {
            storePlanes4(q, p + 4 * i);
        } else {
            storePlanes8(q, p + 4 * i);
        }
    }
    return i;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
__attribute__((target("avx2"), flatten)) int halftoneLanesAvx2(float* p, int count, int first,
                                                               const float* u0, const float* v0,
                                                               const HalftoneScreens& h) {
    return halftoneLanes<Lanes8>(p, 0, count, first, u0, v0, h);
}
#endif

// One row of `count` pixels, the first at (x, y).
void halftoneRow(float* p, int count, int x, int y, const HalftoneScreens& h) {
    const double dy = y + 0.5 - h.cy;
    for (int start = 0, n = 0; start < count; start += n) {
        // Runs are anchored at whole multiples of their length along x, so a tile draws its
        // pixels exactly as the whole frame does.
        const int first = (((x + start) % kHalftoneRun) + kHalftoneRun) % kHalftoneRun;
        n = std::min(count - start, kHalftoneRun - first);
        const double dx = x + start - first + 0.5 - h.cx;
        // Where the anchor lies in each screen's cell; double, so that far from the centre the
        // cell is not lost.
        float u0[4], v0[4];
        for (int s = 0; s < 4; ++s) {
            const double u = dx * h.cosA[s] + dy * h.sinA[s];
            const double v = -dx * h.sinA[s] + dy * h.cosA[s];
            u0[s] = float(u - std::floor(u));
            v0[s] = float(v - std::floor(v));
        }
        float* run = p + 4 * start;
        int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
        if (wideColorLanes()) i = halftoneLanesAvx2(run, n, first, u0, v0, h);
        i = halftoneLanes<Lanes4>(run, i, n, first, u0, v0, h);
#endif
        halftoneLanes<float>(run, i, n, first, u0, v0, h);
    }
}

} // namespace

void registerHalftoneFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CICMYKHalftone"),
         withCentre({{QStringLiteral("inputWidth"), 6.0},
                     {QStringLiteral("inputAngle"), 0.0},
                     {QStringLiteral("inputSharpness"), 0.7},
                     {QStringLiteral("inputGCR"), 1.0},
                     {QStringLiteral("inputUCR"), 0.5}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double width = input(f, QStringLiteral("inputWidth"), 6, 1, 4096);
             const double angle = input(f, QStringLiteral("inputAngle"), 0, -1e4, 1e4);
             const float sharp = float(input(f, QStringLiteral("inputSharpness"), 0.7, 0, 1));
             const float gcr = float(input(f, QStringLiteral("inputGCR"), 1, 0, 1));
             const float ucr = float(input(f, QStringLiteral("inputUCR"), 0.5, 0, 1));
             const auto [cx, cy] = centre(f);
             // One dot screen per ink, each turned by its own classic angle.
             HalftoneScreens h{};
             const double inkAngles[4] = {15, 75, 0, 45};
             for (int i = 0; i < 4; ++i) {
                 const double a = angle + inkAngles[i] * std::numbers::pi / 180;
                 // Scaled by the dot pitch here so that no pixel divides by it.
                 h.cosA[i] = std::cos(a) / width;
                 h.sinA[i] = std::sin(a) / width;
             }
             h.gcr = gcr;
             h.ucr = ucr;
             h.inverseEdge = 1 / (std::max(0.02f, (1 - sharp)) * 0.5f);
             h.cx = cx;
             h.cy = cy;
             return mapPixelsAt(*image, [h](float* p, int n, int x0, int y) { halftoneRow(p, n, x0, y, h); });
         }});
}

} // namespace cutova
