// Colour cubes: "CIColorCube" and "CIColorCubeWithColorSpace" look every pixel's straight colour
// up in an N × N × N table of RGBA floats (red index fastest) with trilinear interpolation. The
// table's entries are premultiplied by their own alpha (a keyed colour carries alpha 0); the
// result is multiplied by the pixel's alpha, so transparent pixels stay transparent. A table
// whose size is not N³ × 16 bytes, or N outside 1…128, makes no picture. Frames already hold
// sRGB-encoded values, so the colour-space input is accepted and needs no conversion.
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"

#include <cmath>

namespace cutova {

namespace {

std::optional<Image> applyCube(const Filter& f) {
    const auto image = f.image(FilterKey::image);
    if (!image) return std::nullopt;
    const double dimension = f.number(QStringLiteral("inputCubeDimension")).value_or(2);
    const auto* data = std::get_if<QByteArray>(&f.value(QStringLiteral("inputCubeData")));
    if (!data || !(dimension >= 1 && dimension <= 128) || dimension != std::floor(dimension))
        return std::nullopt;
    const int n = int(dimension);
    if (data->size() != qsizetype(n) * n * n * 16) return std::nullopt;
    // The byte array is shared, not copied; its pixels stay alive with the node.
    QByteArray table = *data;
    // Most cubes (all LUTs) are opaque; their alpha needs no interpolation.
    bool opaque = true;
    const float* entries = reinterpret_cast<const float*>(table.constData());
    for (qsizetype i = 3; opaque && i < qsizetype(n) * n * n * 4; i += 4)
        opaque = entries[i] == 1.0f;
    return mapPixelsFused(*image, [table, n, opaque](float* p, int count) {
        const float* cube = reinterpret_cast<const float*>(table.constData());
        const float top = float(n - 1);
        const int last = std::max(0, n - 2);
        const size_t sg = size_t(n) * 4, sb = size_t(n) * n * 4;
        for (int i = 0; i < count; ++i, p += 4) {
            const float a = p[3];
            if (!(a > 0)) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            const float k = 1.0f / a;
            const float r = clamp01(p[0] * k) * top, g = clamp01(p[1] * k) * top, b = clamp01(p[2] * k) * top;
            const int ir = std::min(int(r), last), ig = std::min(int(g), last), ib = std::min(int(b), last);
            const float fr = n > 1 ? r - float(ir) : 0, fg = n > 1 ? g - float(ig) : 0,
                        fb = n > 1 ? b - float(ib) : 0;
            const size_t dr = n > 1 ? 4 : 0, dg = n > 1 ? sg : 0, db = n > 1 ? sb : 0;
            const float* c000 = cube + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 4;
            const float* c010 = c000 + dg;
            const float* c001 = c000 + db;
            const float* c011 = c001 + dg;
            float o[4] = {0, 0, 0, 1};
            for (int c = 0; c < (opaque ? 3 : 4); ++c) {
                const float x00 = c000[c] + fr * (c000[dr + size_t(c)] - c000[c]);
                const float x10 = c010[c] + fr * (c010[dr + size_t(c)] - c010[c]);
                const float x01 = c001[c] + fr * (c001[dr + size_t(c)] - c001[c]);
                const float x11 = c011[c] + fr * (c011[dr + size_t(c)] - c011[c]);
                const float y0 = x00 + fg * (x10 - x00);
                const float y1 = x01 + fg * (x11 - x01);
                o[c] = y0 + fb * (y1 - y0);
            }
            const float oa = clamp01(o[3]);
            for (int c = 0; c < 3; ++c)
                p[c] = std::clamp(o[c], 0.0f, oa) * a;
            p[3] = oa * a;
        }
    });
}

} // namespace

void registerColorCubeFilters(FilterRegistry& registry) {
    const std::vector<std::pair<QString, FilterValue>> defaults = {
        {FilterKey::image, {}},
        {QStringLiteral("inputCubeDimension"), 2.0},
        {QStringLiteral("inputCubeData"), {}}};
    registry.registerFilter({QStringLiteral("CIColorCube"), defaults, applyCube});
    auto withSpace = defaults;
    withSpace.push_back({QStringLiteral("inputColorSpace"), QByteArray("sRGB")});
    registry.registerFilter({QStringLiteral("CIColorCubeWithColorSpace"), withSpace, applyCube});
}

} // namespace cutova
