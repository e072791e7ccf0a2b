/*
 * Blends two images through the filter named for the blend mode and crops the result to the given
 * rectangle. When there is no such filter, or it yields no image, plain source-over compositing
 * takes its place.
 */
#include "rendering/BlendModeMapper.h"

#include "image/Filter.h"

namespace cutova {

Image BlendModeMapper::composite(const Image& foreground, const Image& background, BlendMode mode,
                                 const ImageRect& rect) {
    const auto over = [&] { return foreground.compositedOver(background).cropped(rect); };
    if (mode == BlendMode::normal) return over();
    const std::unique_ptr<Filter> filter = FilterRegistry::shared().createFilter(ciFilterName(mode));
    if (!filter) return over();
    filter->setValue(FilterKey::image, foreground.cropped(rect));
    filter->setValue(FilterKey::backgroundImage, background.cropped(rect));
    const std::optional<Image> out = filter->outputImage();
    return out ? out->cropped(rect) : over();
}

} // namespace cutova
