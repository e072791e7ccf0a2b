/*
 * Renders a reduced copy of the frame, has the segmenter find people in it, then stretches the
 * mask back to frame size and softens it. A finished mask is stored by media URL and extent, and a
 * later call that finds no one returns the stored one. The mutex guards just that list.
 */
#include "rendering/BackgroundRemovalService.h"

#include "image/Filter.h"
#include "image/ImageContext.h"

#include <cmath>

namespace cutova {

BackgroundRemovalService::BackgroundRemovalService(std::shared_ptr<PersonSegmenter> segmenter)
    : segmenter_(std::move(segmenter)) {}

std::optional<Image> BackgroundRemovalService::personMask(const Image& frame, Quality quality,
                                                          double edgeSoftness,
                                                          const std::optional<QUrl>& mediaURL) {
    const ImageRect E = frame.extent();
    const double W = E.width, H = E.height;
    // Written as a negated test so that a NaN size is rejected too.
    if (!segmenter_ || frame.isEmpty() || frame.isInfinite() || !(W > 0 && H > 0) || W > 32768 || H > 32768)
        return std::nullopt;
    const auto level =
        quality == Quality::exporting ? PersonSegmenter::Level::accurate : PersonSegmenter::Level::balanced;

    // The segmenter works on a reduced copy; the mask is scaled back over the frame.
    const double k = std::min(1.0, double(std::max(16, segmenter_->workingWidth(level))) / W);
    const int cw = std::max(1, int(std::lround(W * k))), ch = std::max(1, int(std::lround(H * k)));
    // The frame moves to the origin before scaling. Each axis has its own factor because cw and ch
    // are rounded separately, and the copy has to fill the raster exactly.
    const Image copy =
        frame.transformed(Affine2D::translation(-E.x, -E.y).concatenating(Affine2D::scale(cw / W, ch / H)));
    const QImage picture =
        ImageContext().render(copy, {0, 0, double(cw), double(ch)}, QImage::Format_RGBA8888);
    if (picture.isNull()) return std::nullopt;
    const auto observations = segmenter_->perform(picture, level);
    if (!observations) return std::nullopt;

    const auto sameSource = [&](const Fallback& f) {
        return mediaURL && f.url == *mediaURL && f.extent == E;
    };
    if (observations->empty() || observations->front().isNull()) {
        std::lock_guard lock(mutex_);
        // A stored mask comes back as it was made, with the softness and quality of that earlier
        // call, as neither is part of the match.
        for (const Fallback& f : fallbacks_)
            if (sameSource(f)) return f.mask;
        return std::nullopt;
    }

    const QImage& found = observations->front();
    // Scaled from the mask's own size, so it need not match the size of the picture handed in.
    Image mask = Image::fromFrame(found.convertToFormat(QImage::Format_Grayscale8))
                     .transformed(Affine2D::scale(W / found.width(), H / found.height()));
    const ImageRect R{0, 0, W, H};
    const double softness = std::isfinite(edgeSoftness) ? std::min(edgeSoftness, 1000.0) : 0;
    if (softness > 0) {
        // Blurring spreads past the edges, hence the crop back to the frame. If the filter gives
        // nothing, the unblurred mask is used.
        if (auto blurred = applyFilter(QStringLiteral("CIGaussianBlur"),
                                       {{FilterKey::image, mask}, {FilterKey::radius, softness}}))
            mask = blurred->cropped(R);
    }
    if (mediaURL) {
        std::lock_guard lock(mutex_);
        // Removing the old entry first keeps one mask per source. New ones go to the front, so the
        // one dropped from the back was stored longest ago.
        fallbacks_.remove_if(sameSource);
        fallbacks_.push_front({*mediaURL, E, mask});
        if (fallbacks_.size() > kFallbackEntries) fallbacks_.pop_back();
    }
    return mask;
}

} // namespace cutova
