// Two- and three-input filters: the blend modes over a background, dissolve and blend with
// mask. All work on premultiplied pixels; the extent is the union of the inputs.
#include "image/BlendMath.h"
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

namespace {

// Rendering is done in place: the background is drawn into the output first, then the foreground
// is blended over the part of the region it covers.
class BlendNode final : public ImageNode {
  public:
    // The base class is initialised before the members, so both extents are read before fg and bg
    // are moved from.
    BlendNode(Image fg, Image bg, BlendFormula f)
        : ImageNode(fg.extent().united(bg.extent())), fg_(std::move(fg)), bg_(std::move(bg)), formula_(f) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(bg_, region, out);
        // Outside the foreground the source is transparent, which leaves every formula's
        // backdrop unchanged.
        const PixelRect inner = region.intersected(fg_.node()->pixelBounds());
        if (inner.isEmpty()) return;
        const QImage fg = renderRegion(fg_, inner);
        // Rows count down from the top edge while y grows upwards, so the row offset is the
        // difference of the two tops. If region's top is 100 and inner's is 80, dr is 20 and
        // inner's row 0 lands on output row 20. dx counts pixels, hence the factor 4 below.
        const int dx = inner.x - region.x, dr = region.top() - inner.top();
        const FloatRows o = floatRows(out);
        parallelRows(inner.height, [&](int begin, int end) {
            // A call writes only output rows begin + dr to end + dr - 1, so calls with separate
            // ranges share no destination row and need no lock.
            for (int r = begin; r < end; ++r)
                blendRow(formula_, o(r + dr) + 4 * dx, floatRow(fg, r), inner.width);
        });
    }

  private:
    Image fg_, bg_;
    BlendFormula formula_;
};

// d = kd · d + ks · s over `n` pixels: the dissolve's mix, with `d` and `s` apart. Where both
// sides are `opaque` the alpha is written as 1, not as the rounded kd + ks.
void mixRow(float* __restrict d, const float* __restrict s, int n, float kd, float ks, bool opaque) {
    // Both loops share i: the vector loop takes pixels in pairs and the scalar loop finishes the
    // rest. With n = 5 the first handles pixels 0 to 3 and the second pixel 4; without SSE2 the
    // scalar loop does the whole row.
    int i = 0;
#if defined(__SSE2__)
    const __m128 a = _mm_set1_ps(kd), b = _mm_set1_ps(ks);
    // For opaque input the alpha lane of the mask is zero, which clears the computed alpha so that
    // the OR in mix can put exactly 1 there. Otherwise the mask keeps all four lanes and the OR
    // with zero changes nothing.
    const __m128 keep =
        opaque ? _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)) : _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 alpha = opaque ? _mm_setr_ps(0, 0, 0, 1) : _mm_setzero_ps();
    const auto mix = [&](__m128 x, __m128 y) {
        return _mm_or_ps(_mm_and_ps(keep, _mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y))), alpha);
    };
    for (; i + 2 <= n; i += 2) {
        float* p = d + 4 * i;
        const float* q = s + 4 * i;
        _mm_storeu_ps(p, mix(_mm_loadu_ps(p), _mm_loadu_ps(q)));
        _mm_storeu_ps(p + 4, mix(_mm_loadu_ps(p + 4), _mm_loadu_ps(q + 4)));
    }
#endif
    for (; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            d[4 * i + c] = opaque && c == 3 ? 1.0f : kd * d[4 * i + c] + ks * s[4 * i + c];
}

class DissolveNode final : public ImageNode {
  public:
    // t is used as given for the weights 1 - t and t, so the caller has to keep it within 0 to 1;
    // the filter's factory clamps it before building the node.
    DissolveNode(Image from, Image to, float t)
        : ImageNode(from.extent().united(to.extent())), from_(std::move(from)), to_(std::move(to)), t_(t) {
        // Both sides opaque over all of it: every pixel mixes two alphas of 1, so it is opaque.
        const PixelRect all = pixelBounds();
        // An empty extent is ruled out first, so it never counts as opaque.
        opaque_ = !all.isEmpty() && from_.node()->opaquePixels().intersected(all) == all &&
                  to_.node()->opaquePixels().intersected(all) == all;
    }
    PixelRect opaquePixels() const override { return opaque_ ? pixelBounds() : PixelRect{}; }
    void render(const PixelRect& region, QImage& out) const override {
        renderReporting(region, out, {nullptr, [](void*, int, int) {}});
    }
    // done receives a first row, counted from the top of the region, and a row count. It is called
    // only once those rows hold their final mixed values.
    void renderReporting(const PixelRect& region, QImage& out, RowsDone done) const override {
        const float t = t_, k = 1 - t_;
        const FloatRows o = floatRows(out);
        const int band = cacheBandRows(region.width);
        const bool fromBands = from_.node()->drawsInBands(), toBands = to_.node()->drawsInBands();
        if ((fromBands || toBands) && region.height > band) {
            // One side is drawn a cache-sized band at a time and mixed in while the band is in
            // cache, instead of becoming a frame of its own written and read back through memory.
            // The other is drawn into `out` whole, or band by band too when it can be. Mixing is
            // k · from + t · to either way round (addition commutes), bit for bit.
            const Image& banded = toBands ? to_ : from_;
            const Image& other = toBands ? from_ : to_;
            const bool otherBands = toBands ? fromBands : false;
            // kOut weighs what is already in the output and kBand the banded frame, so the weights
            // follow whichever side was chosen. With t = 0.25 and to_ banded, the output holds
            // from_ at 0.75 and the band to_ at 0.25; with only from_ banded, the output holds to_
            // at 0.25 and the band from_ at 0.75.
            const float kOut = toBands ? k : t, kBand = toBands ? t : k;
            // This must come before the bands, because mixRow reads the output row as one of its
            // two inputs.
            if (!otherBands) renderRegion(other, region, out);
            forEachCacheBand(banded, region, [&](const QImage& frame, int r0, int r1) {
                if (otherBands) {
                    QImage view = frameView(out, 0, r0, region.width, r1 - r0);
                    // Converts rows from the top into a rectangle with y upwards: for a region
                    // with y = 0 and height 100, rows 0 to 31 become y = 68, height 32.
                    renderRegion(other, {region.x, region.top() - r1, region.width, r1 - r0}, view);
                }
                // The band's frame starts at its own row 0, while the output is indexed from the
                // top of the region, hence r - r0.
                for (int r = r0; r < r1; ++r)
                    mixRow(o(r), floatRow(frame, r - r0), region.width, kOut, kBand, opaque_);
                done(r0, r1 - r0);
            });
            return;
        }
        renderRegion(from_, region, out);
        const QImage to = renderRegion(to_, region);
        if (!to.isNull())
            parallelRows(region.height, [&](int begin, int end) {
                for (int r = begin; r < end; ++r)
                    mixRow(o(r), floatRow(to, r), region.width, k, t, opaque_);
            });
        done(0, region.height);
    }
    // Both inputs have to qualify, since a side that can't draw in bands is rendered over the
    // whole region before any mixing starts.
    bool drawsInBands() const override { return from_.node()->drawsInBands() && to_.node()->drawsInBands(); }

  private:
    Image from_, to_;
    float t_;
    bool opaque_;
};

// The mask doesn't widen the extent, which is the union of image and background only. All three
// inputs are rendered for the same region, so one row and column index fits them all.
class MaskBlendNode final : public ImageNode {
  public:
    MaskBlendNode(Image image, Image background, Image mask)
        : ImageNode(image.extent().united(background.extent())), image_(std::move(image)),
          background_(std::move(background)), mask_(std::move(mask)) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(background_, region, out);
        const QImage image = renderRegion(image_, region);
        const QImage mask = renderRegion(mask_, region);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* d = o(r);
                const float* s = floatRow(image, r);
                const float* m = floatRow(mask, r);
                for (int x = 0; x < region.width; ++x, d += 4, s += 4, m += 4) {
                    // The mask's grey level, read from its red channel.
                    const float w = std::clamp(m[0], 0.0f, 1.0f);
                    // Alpha is mixed with the same weight as the colours, which keeps the pixel
                    // premultiplied. With w = 0.25, s = 0.8 and d = 0.4 the result is 0.2 + 0.3 =
                    // 0.5.
                    for (int c = 0; c < 4; ++c)
                        d[c] = w * s[c] + (1 - w) * d[c];
                }
            }
        });
    }

  private:
    Image image_, background_, mask_;
};

// The factory captures the formula by value because it is called after this function has returned.
void registerBlend(FilterRegistry& registry, const char* name, BlendFormula formula) {
    registry.registerFilter({QString::fromLatin1(name),
                             {{FilterKey::image, {}}, {FilterKey::backgroundImage, {}}},
                             [formula](const Filter& f) -> std::optional<Image> {
                                 const auto fg = f.image(FilterKey::image);
                                 const auto bg = f.image(FilterKey::backgroundImage);
                                 if (!fg || !bg) return std::nullopt;
                                 if (fg->isEmpty()) return *bg;
                                 // With nothing behind it the foreground is returned as it is.
                                 // Source-atop is the exception: it shows the source only where
                                 // the backdrop has coverage, so it goes on to the node.
                                 if (bg->isEmpty() && formula != BlendFormula::sourceAtop) return *fg;
                                 if (formula == BlendFormula::normal) return fg->compositedOver(*bg);
                                 return Image(std::make_shared<BlendNode>(*fg, *bg, formula));
                             }});
}

} // namespace

void registerCompositingFilters(FilterRegistry& registry) {
    static const std::pair<const char*, BlendFormula> blends[] = {
        {"CISourceOverCompositing", BlendFormula::normal},
        {"CIMultiplyBlendMode", BlendFormula::multiply},
        {"CIDarkenBlendMode", BlendFormula::darken},
        {"CIColorBurnBlendMode", BlendFormula::colorBurn},
        {"CIScreenBlendMode", BlendFormula::screen},
        {"CILightenBlendMode", BlendFormula::lighten},
        {"CIColorDodgeBlendMode", BlendFormula::colorDodge},
        {"CIAdditionCompositing", BlendFormula::add},
        {"CIOverlayBlendMode", BlendFormula::overlay},
        {"CISoftLightBlendMode", BlendFormula::softLight},
        {"CIHardLightBlendMode", BlendFormula::hardLight},
        {"CIPinLightBlendMode", BlendFormula::pinLight},
        {"CIDifferenceBlendMode", BlendFormula::difference},
        {"CIExclusionBlendMode", BlendFormula::exclusion},
        {"CISubtractBlendMode", BlendFormula::subtract},
        {"CIDivideBlendMode", BlendFormula::divide},
        {"CIHueBlendMode", BlendFormula::hue},
        {"CISaturationBlendMode", BlendFormula::saturation},
        {"CIColorBlendMode", BlendFormula::color},
        {"CILuminosityBlendMode", BlendFormula::luminosity},
        {"CISourceAtopCompositing", BlendFormula::sourceAtop},
        {"CIMaximumCompositing", BlendFormula::maximum},
    };
    for (const auto& [name, formula] : blends)
        registerBlend(registry, name, formula);

    registry.registerFilter({QStringLiteral("CIDissolveTransition"),
                             {{FilterKey::image, {}}, {FilterKey::targetImage, {}}, {FilterKey::time, 0.0}},
                             [](const Filter& f) -> std::optional<Image> {
                                 const auto from = f.image(FilterKey::image);
                                 const auto to = f.image(FilterKey::targetImage);
                                 if (!from || !to) return std::nullopt;
                                 double t = f.number(FilterKey::time).value_or(0);
                                 // NaN has to be caught first, since its comparisons are false and
                                 // clamp would pass it through into both weights. A time of 1.7
                                 // becomes 1, which leaves only the target image.
                                 t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
                                 return Image(std::make_shared<DissolveNode>(*from, *to, float(t)));
                             }});

    registry.registerFilter(
        {QStringLiteral("CIBlendWithMask"),
         {{FilterKey::image, {}}, {FilterKey::backgroundImage, {}}, {FilterKey::maskImage, {}}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             // Only the image is required; a missing background or mask is replaced by a default
             // Image rather than making the filter fail.
             if (!image) return std::nullopt;
             const Image bg = f.image(FilterKey::backgroundImage).value_or(Image());
             const Image mask = f.image(FilterKey::maskImage).value_or(Image());
             return Image(std::make_shared<MaskBlendNode>(*image, bg, mask));
         }});
}

} // namespace cutova
