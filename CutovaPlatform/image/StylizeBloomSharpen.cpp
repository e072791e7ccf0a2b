// Bloom (the blurred picture screened over the original) and luminance sharpening (unsharp
// masking of the luma, so colours do not fringe).
#include "image/StylizeSupport.h"

#include <opencv2/imgproc.hpp>

namespace cutova {

namespace {

using namespace stylize;

#if defined(CUTOVA_IMAGE_LANES_X86)
// gaussianPlanePass eight floats a step, for processors with AVX2 (n a multiple of 8).
__attribute__((target("avx2,fma"))) void gaussianPlanePassAvx2(const float* c, ptrdiff_t step, const float* w,
                                                               int r, int n, float* out) {
    for (int i = 0; i < n; i += 8) {
        __m256 acc = _mm256_mul_ps(_mm256_set1_ps(w[0]), _mm256_loadu_ps(c + i));
        for (int k = 1; k <= r; ++k)
            acc = _mm256_fmadd_ps(
                _mm256_set1_ps(w[k]),
                _mm256_add_ps(_mm256_loadu_ps(c + i - k * step), _mm256_loadu_ps(c + i + k * step)), acc);
        _mm256_storeu_ps(out + i, acc);
    }
}
#endif

// out[i] = w[0]·c[i] + Σ w[k]·(c[i − k·step] + c[i + k·step]) for k ≤ r and i < n (n a multiple
// of 8): one Gaussian pass over a plane of single floats, along a row (step 1) or a column (the
// row pitch).
void gaussianPlanePass(const float* c, ptrdiff_t step, const float* w, int r, int n, float* out) {
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) return gaussianPlanePassAvx2(c, step, w, r, n, out);
#endif
    for (int i = 0; i < n; i += 4) {
        Lanes4 acc = w[0] * loadLanes4(c + i);
        for (int k = 1; k <= r; ++k)
            acc += w[k] * (loadLanes4(c + i - k * step) + loadLanes4(c + i + k * step));
        std::memcpy(out + i, &acc, sizeof acc);
    }
}

// Unsharp masking of the luma for radii up to a few pixels. Luma is linear, so the luma of the
// blurred picture is the blurred luma: one plane is blurred (a Gaussian of sigma = radius, the
// picture transparent beyond its edges) instead of four channels, in bands of rows that stay in
// cache, and k × (luma − blurred luma) is added to each colour, within 0…alpha.
Image lumaSharpened(const Image& image, float k, double sigma) {
    const int reach = std::max(1, int(std::ceil(3 * sigma)));
    const cv::Mat kernel = cv::getGaussianKernel(2 * reach + 1, sigma, CV_64F);
    std::vector<float> w(size_t(reach) + 1);
    for (int i = 0; i <= reach; ++i)
        w[size_t(i)] = float(kernel.at<double>(reach + i));
    return neighbourhoodImage(
        image, image.extent(), [reach](const PixelRect& r) { return r.outset(reach); },
        [k, w, reach](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
            const FloatRows o = floatRows(out);
            // Plane rows padded to whole vectors; each luma row has `reach` columns either side.
            const int pitch = (region.width + 7) & ~7, lineLength = pitch + 2 * reach;
            parallelRows(region.height, [&](int begin, int end) {
                // Per band: its rows' luma, the rows it needs blurred along each row, one luma
                // row with its margins, and one row of the differences.
                const int band = end - begin, rows = band + 2 * reach;
                float* luma0 =
                    stylizeScratch(0, size_t(band + rows + 1) * size_t(pitch) + size_t(lineLength));
                float* rowBlurred = luma0 + size_t(band) * size_t(pitch);
                float* line = rowBlurred + size_t(rows) * size_t(pitch);
                float* delta = line + lineLength;
                for (int j = 0; j < rows; ++j) {
                    const int y = region.top() - 1 - (begin - reach + j);
                    std::memset(line, 0, size_t(lineLength) * sizeof(float));
                    if (y >= src.rect.y && y < src.rect.top()) {
                        const int x0 = region.x - reach;
                        const int lo = std::max(x0, src.rect.x),
                                  hi = std::min(x0 + lineLength, src.rect.right());
                        const float* p = lo < hi ? src.at(lo, y) : nullptr;
                        for (int x = lo; x < hi; ++x, p += 4)
                            line[x - x0] = luma(p);
                    }
                    if (j >= reach && j < reach + band)
                        std::memcpy(luma0 + size_t(j - reach) * size_t(pitch), line + reach,
                                    size_t(pitch) * sizeof(float));
                    gaussianPlanePass(line + reach, 1, w.data(), reach, pitch,
                                      rowBlurred + size_t(j) * size_t(pitch));
                }
                for (int r = begin; r < end; ++r) {
                    gaussianPlanePass(rowBlurred + size_t(r - begin + reach) * size_t(pitch), pitch, w.data(),
                                      reach, pitch, delta);
                    const float* l = luma0 + size_t(r - begin) * size_t(pitch);
                    for (int i = 0; i < pitch; ++i)
                        delta[i] = k * (l[i] - delta[i]);
                    const int y = region.top() - 1 - r;
                    const float* p = src.at(region.x, y);
                    float* d = o(r);
                    for (int i = 0; i < region.width; ++i, p += 4, d += 4) {
                        const float a = p[3];
#if defined(__SSE2__)
                        const __m128 v = _mm_add_ps(_mm_loadu_ps(p), _mm_set1_ps(delta[i]));
                        _mm_storeu_ps(d, _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(a)));
#else
                        for (int c = 0; c < 3; ++c)
                            d[c] = std::clamp(p[c] + delta[i], 0.0f, a);
#endif
                        d[3] = a;
                    }
                }
            });
        });
}

} // namespace

void registerBloomFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIBloom"),
         {{FilterKey::image, {}}, {QStringLiteral("inputIntensity"), 0.5}, {FilterKey::radius, 10.0}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const float k = float(input(f, QStringLiteral("inputIntensity"), 0.5, -8, 8));
             const double radius = input(f, FilterKey::radius, 10, 0, 1000);
             if (k == 0) return *image;
             const auto glow = blurred(*image, radius);
             if (!glow) return std::nullopt;
             // The blurred picture screened over the original.
             return combinePixels(*image, glow->cropped(image->extent()),
                                  [k](float* p, const float* b, int n) {
                                      for (int i = 0; i < n; ++i, p += 4, b += 4) {
                                          const float a = p[3];
                                          for (int c = 0; c < 3; ++c)
                                              p[c] = std::clamp(p[c] + k * b[c] * (1 - p[c]), 0.0f, a);
                                      }
                                  });
         }});
}

void registerSharpenLuminanceFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CISharpenLuminance"),
         {{FilterKey::image, {}}, {QStringLiteral("inputSharpness"), 0.4}, {FilterKey::radius, 1.69}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const float k = float(input(f, QStringLiteral("inputSharpness"), 0.4, -64, 64));
             const double radius = input(f, FilterKey::radius, 1.69, 0, 100);
             if (k == 0) return *image;
             // Unsharp masking of the luma only, so colours do not fringe.
             if (radius > 0.1 && radius < 5) return lumaSharpened(*image, k, radius);
             // Wide radii blur a reduced copy of the picture, which the Gaussian blur does.
             const auto soft = blurred(*image, radius);
             if (!soft) return std::nullopt;
             return combinePixels(*image, *soft, [k](float* p, const float* b, int n) {
                 for (int i = 0; i < n; ++i, p += 4, b += 4) {
                     const float d = k * (luma(p) - luma(b));
                     for (int c = 0; c < 3; ++c)
                         p[c] = std::clamp(p[c] + d, 0.0f, p[3]);
                 }
             });
         }});
}

} // namespace cutova
