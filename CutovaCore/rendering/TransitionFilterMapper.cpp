/*
 * Builds one frame of a transition between two clip pictures as an image graph, from a transition
 * type, a progress and a frame size. transitionImage limits the progress, cuts both pictures to
 * the frame, picks a recipe by type and cuts the result to the frame again. The recipes move or
 * crop the pictures directly, blend them through a black and white mask, or hand them to a named
 * filter. Where a filter is missing or yields nothing, a dissolve, a hard cut or one of the
 * pictures takes its place, so a frame is still drawn. The functions keep no state between calls;
 * filters come from the shared registry.
 */
#include "rendering/TransitionFilterMapper.h"

#include "image/BitmapContext.h"
#include "image/Filter.h"

#include <cmath>
#include <numbers>

namespace cutova {

namespace {

constexpr double kPi = std::numbers::pi;

const ColorRGBA kBlack{0, 0, 0, 1};
const ColorRGBA kWhite{1, 1, 1, 1};

// A solid colour has no bounds of its own, so the crop is what gives it the frame's extent.
Image solid(const ColorRGBA& c, const ImageRect& R) {
    return Image::solid(c).cropped(R);
}

Image moved(const Image& image, double dx, double dy) {
    return image.transformed(Affine2D::translation(dx, dy));
}

// B over A through a mask (white shows B); the replacements of a blend that yields nothing.
Image maskBlend(const Image& a, const Image& b, const Image& mask, const ImageRect& R) {
    // The mask decides per pixel: white takes `b`, black takes `a`, and the greys of an
    // anti-aliased edge mix the two.
    const auto blended =
        applyFilter(QStringLiteral("CIBlendWithMask"),
                    {{FilterKey::image, b}, {FilterKey::backgroundImage, a}, {FilterKey::maskImage, mask}});
    // Falling back to `b` would show the end picture from the first frame on, so the callers test
    // for CIBlendWithMask beforehand and dissolve instead.
    return blended ? blended->cropped(R) : b;
}

// A turned by `angle` and scaled by `scale` about the frame centre.
Image spun(const Image& image, double angle, double scale, double w, double h) {
    // The last step written acts first on a point: the centre goes to the origin, the picture is
    // scaled and turned there, then moved back. In another order it would swing around the frame's
    // corner.
    const Affine2D t =
        Affine2D::translation(w / 2, h / 2).rotated(angle).scaled(scale, scale).translated(-w / 2, -h / 2);
    return image.transformed(t);
}

// A named transition filter with its inputs, cropped; the dissolve when it is missing or yields
// nothing.
Image namedTransition(const QString& name, std::initializer_list<std::pair<QString, FilterValue>> inputs,
                      const Image& a, const Image& b, double p, const ImageRect& R) {
    const auto out = applyFilter(name, inputs);
    if (!out) return TransitionFilterMapper::dissolve(a, b, p, R);
    const Image cropped = out->cropped(R);
    // A filter can return an image that lies wholly outside the frame; that counts as no result
    // too, and the dissolve runs at the same progress `p`.
    return cropped.isEmpty() ? TransitionFilterMapper::dissolve(a, b, p, R) : cropped;
}

} // namespace

// Mixes `from` into `to` as `time` runs from 0 to 1. It does not limit `time` itself;
// transitionImage passes values already in that range. It is also the fallback of other
// transitions, so it has to cope without its own filter: it then cuts from one picture to the
// other at the halfway point.
Image TransitionFilterMapper::dissolve(const Image& from, const Image& to, double time, const ImageRect& R) {
    const Image x = from.cropped(R), y = to.cropped(R);
    auto filter = FilterRegistry::shared().createFilter(QStringLiteral("CIDissolveTransition"));
    if (!filter) return time < 0.5 ? x : y;
    filter->setValue(FilterKey::image, x);
    filter->setValue(FilterKey::targetImage, y);
    filter->setValue(FilterKey::time, time);
    const auto out = filter->outputImage();
    if (!out) return y;
    return out->cropped(R);
}

// Draws a white pie slice on black, its angle proportional to `progress`; maskBlend shows B inside
// the slice. If the bitmap cannot be made, an all-white mask is returned, which shows B alone.
Image TransitionFilterMapper::clockWipeMask(double progress, double width, double height) {
    const ImageRect R{0, 0, width, height};
    const auto whole = [](double v) {
        // Sizes that are not finite or lie below 1 become 0, and large ones are capped before the
        // cast, since converting an out-of-range double to int is undefined. A width of 1919.7
        // gives 1919 pixels.
        return std::isfinite(v) && v >= 1 ? int(std::min(v, double(PixelRect::kLimit))) : 0;
    };
    BitmapContext context(BitmapContext::Kind::gray8, whole(width), whole(height));
    if (!context.isValid()) return solid(kWhite, R);
    context.setFillGray(0);
    context.fillRect({0, 0, double(context.width()), double(context.height())});
    const QPointF c(width / 2, height / 2);
    // One pixel past the half-diagonal, so the anti-aliased rim clears the corner pixels and a
    // full turn covers the whole frame.
    const double radius = std::hypot(width / 2, height / 2) + 1;
    context.beginPath();
    // Starting at the centre makes the closed path a slice; the arc alone would close along a
    // chord.
    context.moveTo(c);
    // The sweep starts at −π/2. At progress 0.25 it ends at 0, a quarter turn; at 1 it ends at
    // 3π/2, the full circle.
    context.addArc(c, radius, -kPi / 2, -kPi / 2 + 2 * kPi * progress, false);
    context.closePath();
    context.setFillGray(1);
    context.fillPath();
    const QImage mask = context.makeImage();
    if (mask.isNull()) return solid(kWhite, R);
    return Image::fromFrame(mask);
}

Image TransitionFilterMapper::transitionImage(const Image& frameA, const Image& frameB, TransitionType type,
                                              double progress, double w, double h) {
    // NaN is tested first because std::clamp would pass it through; it counts as a finished
    // transition. Otherwise −0.2 becomes 0 and 1.3 becomes 1.
    const double p = std::isnan(progress) ? 1.0 : std::clamp(progress, 0.0, 1.0);
    const ImageRect R{0, 0, w, h};
    const Image A = frameA.cropped(R), B = frameB.cropped(R);
    const auto over = [](const Image& top, const Image& bottom) { return top.compositedOver(bottom); };
    const auto crop = [](const Image& x, double cx, double cy, double cw, double ch) {
        return x.cropped({cx, cy, cw, ch});
    };
    Image out;
    switch (type) {
    case TransitionType::crossDissolve:
        out = dissolve(A, B, p, R);
        break;
    case TransitionType::fadeToBlack:
    case TransitionType::fadeFromBlack:
        // Both pass through black: A fades out over the first half, B in over the second.
        out = p < 0.5 ? dissolve(A, solid(kBlack, R), 2 * p, R) : dissolve(solid(kBlack, R), B, 2 * p - 1, R);
        break;
    case TransitionType::flash:
        // Same two halves as the fades, through white: p = 0.25 is halfway from A to white, p =
        // 0.5 is pure white, p = 0.75 is halfway from white to B.
        out = p < 0.5 ? dissolve(A, solid(kWhite, R), 2 * p, R) : dissolve(solid(kWhite, R), B, 2 * p - 1, R);
        break;
    case TransitionType::slideLeft:
        // The two offsets always differ by exactly `w`, so the pictures stay edge to edge with no
        // gap. With w = 1920 and p = 0.25, A moves to −480 and B to 1440, just where A ends.
        out = over(moved(B, (1 - p) * w, 0), moved(A, -p * w, 0));
        break;
    case TransitionType::slideRight:
        out = over(moved(B, -(1 - p) * w, 0), moved(A, p * w, 0));
        break;
    case TransitionType::slideUp:
        // Here A travels towards larger y and B follows from below 0; slideDown mirrors both
        // signs.
        out = over(moved(B, 0, -(1 - p) * h), moved(A, 0, p * h));
        break;
    case TransitionType::slideDown:
        out = over(moved(B, 0, (1 - p) * h), moved(A, 0, -p * h));
        break;
    case TransitionType::wipeLeft:
        // Nothing moves in a wipe: both pictures stay in place and share one cutting edge. With w
        // = 1920 and p = 0.25, B fills x from 0 to 480 and A the rest.
        out = over(crop(B, 0, 0, p * w, h), crop(A, p * w, 0, w - p * w, h));
        break;
    case TransitionType::wipeRight:
        out = over(crop(B, (1 - p) * w, 0, w - (1 - p) * w, h), crop(A, 0, 0, (1 - p) * w, h));
        break;
    case TransitionType::wipeUp:
        out = over(crop(B, 0, 0, w, p * h), crop(A, 0, p * h, w, h - p * h));
        break;
    case TransitionType::wipeDown:
        out = over(crop(B, 0, (1 - p) * h, w, h - (1 - p) * h), crop(A, 0, 0, w, (1 - p) * h));
        break;
    case TransitionType::circleWipe: {
        auto gradient = FilterRegistry::shared().createFilter(QStringLiteral("CIRadialGradient"));
        if (!gradient || !FilterRegistry::shared().contains(QStringLiteral("CIBlendWithMask"))) {
            out = dissolve(A, B, p, R);
            break;
        }
        // The half-diagonal reaches the corners themselves; one pixel more lets the soft edge
        // clear the corner pixels too, so the end shows B alone.
        const double r = p * (std::hypot(w / 2, h / 2) + 1);
        gradient->setValue(QStringLiteral("inputCenter"), std::vector<double>{w / 2, h / 2});
        // White inside r − 1 and black beyond r leave a soft rim one pixel wide; the floor keeps
        // the inner radius from going negative while r is below 1. For 1920 × 1080 at p = 0.5, r
        // is about 551.2.
        gradient->setValue(QStringLiteral("inputRadius0"), std::max(r - 1, 0.0));
        gradient->setValue(QStringLiteral("inputRadius1"), r);
        gradient->setValue(QStringLiteral("inputColor0"), kWhite);
        gradient->setValue(QStringLiteral("inputColor1"), kBlack);
        const auto mask = gradient->outputImage();
        out = maskBlend(A, B, mask ? mask->cropped(R) : solid(kWhite, R), R);
        break;
    }
    case TransitionType::clockWipe:
        if (!FilterRegistry::shared().contains(QStringLiteral("CIBlendWithMask"))) {
            out = dissolve(A, B, p, R);
            break;
        }
        out = maskBlend(A, B, clockWipeMask(p, w, h), R);
        break;
    case TransitionType::slideOverLeft:
        // A stays still here, so the pictures overlap and the order matters: B must be the top
        // one.
        out = over(moved(B, (1 - p) * w, 0), A);
        break;
    case TransitionType::slideOverRight:
        out = over(moved(B, -(1 - p) * w, 0), A);
        break;
    case TransitionType::slideOverUp:
        out = over(moved(B, 0, -(1 - p) * h), A);
        break;
    case TransitionType::slideOverDown:
        out = over(moved(B, 0, (1 - p) * h), A);
        break;
    case TransitionType::zoom:
        // Near zero the scale would collapse B to a point and leave a transform that cannot be
        // inverted, so A is shown alone.
        if (p <= 0.001) {
            out = A;
            break;
        }
        out = over(
            B.transformed(Affine2D::translation((1 - p) * w / 2, (1 - p) * h / 2).scaled(p, p)).cropped(R),
            A);
        break;
    case TransitionType::blur: {
        // The blur reads `frameA` with its edge pixels extended outwards, since blurring the
        // cropped A would mix transparency in along the borders. The result has no bounds, hence
        // the crop. At p = 0.5 the radius is 15 and the blurred A is already half dissolved into
        // B.
        const auto blurred =
            applyFilter(QStringLiteral("CIGaussianBlur"),
                        {{FilterKey::image, frameA.clampedToExtent()}, {FilterKey::radius, 30 * p}});
        out = dissolve(blurred ? blurred->cropped(R) : A, B, p, R);
        break;
    }
    // A shrinks while turning to π, then B grows while turning from −π to 0, so both have the same
    // orientation at the change. At p = 0.25 A is turned π/2 at half size; at p = 0.75 B is at
    // −π/2 and half size. The 0.01 floor keeps the scale from reaching zero.
    case TransitionType::spin:
        // Only the turning frame: around it the picture is transparent.
        out = p < 0.5 ? spun(A, 2 * p * kPi, std::max(1 - 2 * p, 0.01), w, h)
                      : spun(B, -(1 - (2 * p - 1)) * kPi, std::max(2 * p - 1, 0.01), w, h);
        break;
    case TransitionType::pageCurl:
        // A is also the backside image, so the curled page shows the outgoing picture on its
        // reverse.
        out = namedTransition(QStringLiteral("CIPageCurlTransition"),
                              {{FilterKey::image, A},
                               {FilterKey::targetImage, B},
                               {QStringLiteral("inputBacksideImage"), A},
                               {QStringLiteral("inputShadingImage"), solid({0.5, 0.5, 0.5, 1}, R)},
                               {FilterKey::time, p},
                               {QStringLiteral("inputExtent"), std::vector<double>{0, 0, w, h}},
                               {QStringLiteral("inputAngle"), kPi},
                               {FilterKey::radius, 100.0}},
                              A, B, p, R);
        break;
    case TransitionType::ripple:
        out = namedTransition(QStringLiteral("CIRippleTransition"),
                              {{FilterKey::image, A},
                               {FilterKey::targetImage, B},
                               {QStringLiteral("inputShadingImage"), solid({0.5, 0.5, 0.5, 1}, R)},
                               {QStringLiteral("inputCenter"), std::vector<double>{w / 2, h / 2}},
                               {QStringLiteral("inputExtent"), std::vector<double>{0, 0, w, h}},
                               {FilterKey::time, p},
                               {QStringLiteral("inputWidth"), 200.0},
                               {QStringLiteral("inputScale"), 50.0}},
                              A, B, p, R);
        break;
    case TransitionType::swipe:
        out = namedTransition(QStringLiteral("CISwipeTransition"),
                              {{FilterKey::image, A},
                               {FilterKey::targetImage, B},
                               {QStringLiteral("inputExtent"), std::vector<double>{0, 0, w, h}},
                               {FilterKey::time, p},
                               {QStringLiteral("inputAngle"), 0.0},
                               {QStringLiteral("inputWidth"), 0.3 * w},
                               {QStringLiteral("inputColor"), kWhite}},
                              A, B, p, R);
        break;
    case TransitionType::bars:
        out = namedTransition(QStringLiteral("CIBarsSwipeTransition"),
                              {{FilterKey::image, A},
                               {FilterKey::targetImage, B},
                               {FilterKey::time, p},
                               {QStringLiteral("inputAngle"), 0.0},
                               {QStringLiteral("inputWidth"), 30.0},
                               {QStringLiteral("inputBarOffset"), 10.0}},
                              A, B, p, R);
        break;
    }
    // Slides and spins can reach past the frame; this last crop brings every type back to it.
    return out.cropped(R);
}

} // namespace cutova
