#include "composition/FilterVideoComposition.h"

#include "composition/SourceDrawScale.h"

#include "image/FitImage.h"
#include "image/FloatRows.h"
#include "image/Image.h"
#include "image/ImageContext.h"
#include "image/StillImageCache.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LayerEffects.h"
#include "rendering/TextRenderService.h"


#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>

namespace cutova {

namespace {

// What one handler keeps for all of its frames.
struct HandlerState {
    std::shared_ptr<const InstructionSharedLists> lists;
    bool isExportMode = false;
    ColorValue canvasColor;
    ImageContext context;
    // Enough idle frames for those in flight between the render threads and the encoder's queue.
    std::shared_ptr<FramePool> pool = FramePool::create(16, size_t(640) << 20);

    void finish(VideoFilterRequest& request, const Image& image, const ImageRect& rect) {
        const QSize size(std::max(1, int(rect.width)), std::max(1, int(rect.height)));
        QImage frame = pool->acquire(size, kFloatFrameFormat);
        context.render(image, {rect.x, rect.y, double(size.width()), double(size.height())}, frame);
        request.finish(std::move(frame));
    }

    // Whether an opaque source picture of the render size comes out as it is at `time`: no still
    // image replaces it and nothing but the canvas (which it covers) is added to it.
    bool keepsOpaqueSourceAt(const MediaTime& time) const {
        return onlyTheCanvasAt(time) &&
               std::none_of(lists->imageClipEntries.begin(), lists->imageClipEntries.end(),
                            [&](const ImageClipEntry& e) { return e.timeRange.contains(time); });
    }

    // Whether nothing but the canvas is added to the picture at `time`: no effects, adjustment
    // layers or text.
    bool onlyTheCanvasAt(const MediaTime& time) const {
        const auto holds = [&](const auto& entries) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.timeRange.contains(time); });
        };
        return lists->textOverlays.empty() && !holds(lists->effectEntries) &&
               !holds(lists->adjustmentEntries);
    }

    // The common frame, drawn directly: a float source exactly the render size (fitting it
    // changes nothing). An opaque one is the frame itself (a decoded video picture always is);
    // otherwise it is laid over the canvas in one pass into a pooled frame. False for any other.
    bool layOnCanvas(VideoFilterRequest& request, double w, double h) {
        const QImage& source = request.sourceImage;
        if (source.format() != kFloatFrameFormat || QSizeF(source.size()) != QSizeF(w, h)) return false;
        const int width = source.width();
        std::atomic<bool> seeThrough{false};
        parallelRows(source.height(), [&](int begin, int end) {
            for (int y = begin; y < end && !seeThrough.load(std::memory_order_relaxed); ++y) {
                const float* s = floatRow(source, y);
                float lowest = 1.0f;
                for (int x = 3; x < width * 4; x += 4)
                    lowest = std::min(lowest, s[x]);
                if (!(lowest >= 1.0f)) seeThrough.store(true, std::memory_order_relaxed);
            }
        });
        if (!seeThrough) {
            request.finish(source);
            return true;
        }
        QImage frame = pool->acquire(source.size(), kFloatFrameFormat);
        if (frame.isNull()) return false;
        const ColorValue& c = canvasColor;
        const float canvas[4] = {float(c.red * c.alpha), float(c.green * c.alpha), float(c.blue * c.alpha),
                                 float(c.alpha)};
        const FloatRows out = floatRows(frame);
        parallelRows(source.height(), [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const float* s = floatRow(source, y);
                float* o = out(y);
                for (int x = 0; x < width * 4; x += 4) {
                    const float under = 1.0f - s[x + 3];
                    for (int k = 0; k < 4; ++k)
                        o[x + k] = s[x + k] + canvas[k] * under;
                }
            }
        });
        request.finish(std::move(frame));
        return true;
    }

    void draw(VideoFilterRequest& request) {
        const double w = request.renderSize.width(), h = request.renderSize.height();
        const Image black = Image::solid({0, 0, 0, 1});
        if (!(w > 0) || !(h > 0)) {
            finish(request, black.cropped({0, 0, 1, 1}), {0, 0, 1, 1});
            return;
        }
        const ImageRect R{0, 0, w, h};
        const MediaTime& time = request.compositionTime;

        Image image;
        bool haveStill = false;
        for (const ImageClipEntry& entry : lists->imageClipEntries) {
            if (!entry.timeRange.contains(time)) continue;
            // Only the first entry holding the time is tried; an unreadable file shows the source.
            // Only a local regular file: never a network URL, and never a FIFO or device that
            // could block the render thread. Decoded no larger than it is drawn.
            const Image picture =
                entry.imageURL.isLocalFile()
                    ? StillImageCache::shared().image(entry.imageURL.toLocalFile(),
                                                      QSize(int(std::ceil(w)), int(std::ceil(h))))
                    : Image();
            if (!picture.isEmpty()) {
                image = fitImage(picture, R);
                haveStill = true;
            }
            break;
        }
        if (!haveStill && onlyTheCanvasAt(time) && layOnCanvas(request, w, h)) return;
        if (!haveStill) image = fitImage(Image::fromFrame(request.sourceImage), R);

        // Clip effects at their clip's own time (through its speed curve), then the adjustment
        // layers' at theirs; then the canvas under the picture and the text over it.
        const double t = time.seconds();
        for (const TimeRangeEffectEntry& e : lists->effectEntries) {
            if (!e.timeRange.contains(time)) continue;
            image = EffectFilterMapper::applyEffects(
                e.effects, image, t,
                clipLocalTime(t, e.clipTimelineStart, e.clipSpeed, e.clipSpeedKeyframes, e.clipMediaDuration),
                isExportMode, e.assetURL, R, EffectServices::shared(), e.clipMediaStart);
        }
        for (const AdjustmentLayerEntry& e : lists->adjustmentEntries) {
            if (!e.timeRange.contains(time)) continue;
            image = EffectFilterMapper::applyEffects(e.effects, image, t, t - e.layerTimelineStart,
                                                     isExportMode, std::nullopt, R);
        }

        const ColorValue& c = canvasColor;
        Image composite =
            image.cropped(R).compositedOver(Image::solid({c.red, c.green, c.blue, c.alpha}).cropped(R));
        if (composite.isEmpty() || composite.isInfinite()) composite = black.cropped(R);
        if (const auto text = TextRenderService::renderOverlays(lists->textOverlays, t, w, h))
            composite = text->compositedOver(composite).cropped(R);
        finish(request, composite, R);
    }
};

} // namespace

namespace {
std::shared_ptr<HandlerState> handlerState(std::shared_ptr<const InstructionSharedLists> lists,
                                           bool isExportMode, ColorValue canvasColor) {
    auto state = std::make_shared<HandlerState>();
    state->lists = lists ? std::move(lists) : std::make_shared<const InstructionSharedLists>();
    state->isExportMode = isExportMode;
    state->canvasColor = canvasColor;
    return state;
}
} // namespace

VideoFilterHandler filterFrameHandler(std::shared_ptr<const InstructionSharedLists> lists, bool isExportMode,
                                      ColorValue canvasColor) {
    auto state = handlerState(std::move(lists), isExportMode, canvasColor);
    return [state](VideoFilterRequest& request) { state->draw(request); };
}

std::shared_ptr<VideoComposition>
makeFilterVideoComposition(const Composition& asset, std::shared_ptr<const InstructionSharedLists> lists,
                           MediaTime frameDuration, bool isExportMode, ColorValue canvasColor,
                           QSizeF renderSize) {
    auto state = handlerState(std::move(lists), isExportMode, canvasColor);
    auto composition = std::make_shared<VideoComposition>(VideoComposition::withFilterHandler(
        asset, [state](VideoFilterRequest& request) { state->draw(request); }));
    composition->filterKeepsOpaqueSource = [state](const MediaTime& t) {
        return state->keepsOpaqueSourceAt(t);
    };
    composition->sourceDrawScale = [state, renderSize](const MediaTime& t, int32_t, QSizeF displayedSize) {
        return filterDrawScale(*state->lists, t, displayedSize, renderSize);
    };
    composition->renderSize = renderSize;
    composition->frameDuration = frameDuration;
    return composition;
}

} // namespace cutova
