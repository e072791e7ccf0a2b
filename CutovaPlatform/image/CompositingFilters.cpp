// Two- and three-input filters: the blend modes over a background, dissolve and blend with
// mask. All work on premultiplied pixels; the extent is the union of the inputs.
#include "image/BlendMath.h"
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"

#include <cstring>

namespace cutova {

namespace {

class BlendNode final : public ImageNode {
  public:
    BlendNode(Image fg, Image bg, BlendFormula f)
        : ImageNode(fg.extent().united(bg.extent())), fg_(std::move(fg)), bg_(std::move(bg)), formula_(f) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(bg_, region, out);
        // Outside the foreground the source is transparent, which leaves every formula's
        // backdrop unchanged.
        const PixelRect inner = region.intersected(fg_.node()->pixelBounds());
        if (inner.isEmpty()) return;
        const QImage fg = renderRegion(fg_, inner);
        const int dx = inner.x - region.x, dr = region.top() - inner.top();
        const FloatRows o = floatRows(out);
        parallelRows(inner.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                blendRow(formula_, o(r + dr) + 4 * dx, floatRow(fg, r), inner.width);
        });
    }

  private:
    Image fg_, bg_;
    BlendFormula formula_;
};

class DissolveNode final : public ImageNode {
  public:
    DissolveNode(Image from, Image to, float t)
        : ImageNode(from.extent().united(to.extent())), from_(std::move(from)), to_(std::move(to)), t_(t) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(from_, region, out);
        const QImage to = renderRegion(to_, region);
        const FloatRows o = floatRows(out);
        const float t = t_, k = 1 - t_;
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* d = o(r);
                const float* s = floatRow(to, r);
                for (int i = 0; i < region.width * 4; ++i)
                    d[i] = k * d[i] + t * s[i];
            }
        });
    }

  private:
    Image from_, to_;
    float t_;
};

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
                    for (int c = 0; c < 4; ++c)
                        d[c] = w * s[c] + (1 - w) * d[c];
                }
            }
        });
    }

  private:
    Image image_, background_, mask_;
};

void registerBlend(FilterRegistry& registry, const char* name, BlendFormula formula) {
    registry.registerFilter({QString::fromLatin1(name),
                             {{FilterKey::image, {}}, {FilterKey::backgroundImage, {}}},
                             [formula](const Filter& f) -> std::optional<Image> {
                                 const auto fg = f.image(FilterKey::image);
                                 const auto bg = f.image(FilterKey::backgroundImage);
                                 if (!fg || !bg) return std::nullopt;
                                 if (fg->isEmpty()) return *bg;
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
                                 t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
                                 return Image(std::make_shared<DissolveNode>(*from, *to, float(t)));
                             }});

    registry.registerFilter(
        {QStringLiteral("CIBlendWithMask"),
         {{FilterKey::image, {}}, {FilterKey::backgroundImage, {}}, {FilterKey::maskImage, {}}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const Image bg = f.image(FilterKey::backgroundImage).value_or(Image());
             const Image mask = f.image(FilterKey::maskImage).value_or(Image());
             return Image(std::make_shared<MaskBlendNode>(*image, bg, mask));
         }});
}

} // namespace cutova
