#include "rendering/TransitionCompositor.h"

#include "image/FitImage.h"
#include "media/FrameConversion.h"
#include "rendering/TextRenderService.h"
#include "rendering/TransitionFilterMapper.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace cutova {

namespace {

void printLine(const char* prefix, const QString& description) {
    std::printf("%s%s\n", prefix, description.toUtf8().constData());
    std::fflush(stdout);
}

Image solid(const ColorValue& c) {
    return Image::solid({c.red, c.green, c.blue, c.alpha});
}

// A texture is drawn in bands of equal height, each at most this many bytes of float pixels
// (a little over a quarter of a 1080p frame) and at least this many rows.
constexpr size_t kBandBytes = size_t(9) << 20;
constexpr int kMinBandRows = 16;

int wholePixels(double v) {
    return std::isfinite(v) && v > 0 ? int(std::min(v, double(PixelRect::kLimit))) : 0;
}

// `pixels` when `finished` is still `drawn`, the image drawn of them (no adjustment layer or text
// went over it); else null.
const QImage* sameAs(const Image& finished, const Image& drawn, const QImage& pixels) {
    return !pixels.isNull() && finished.node() == drawn.node() ? &pixels : nullptr;
}

} // namespace

TransitionCompositor::TransitionCompositor() : TransitionCompositor(ComputeDevice::systemDefault()) {}

TransitionCompositor::TransitionCompositor(std::shared_ptr<ComputeDevice> device)
    : device_(std::move(device)) {
    queue_ = device_->makeCommandQueue();
    if (const auto function = device_->makeFunction(QStringLiteral("compositeLayers"))) {
        ComputeError error;
        pipeline_ = device_->makePipeline(*function, &error);
        if (!pipeline_)
            printLine("TransitionCompositor: Failed to create compute pipeline - ", error.description);
    }
}

VideoCompositorFactory TransitionCompositor::factory() {
    return [] { return std::make_shared<TransitionCompositor>(); };
}

int32_t TransitionCompositor::kernelBlendCode(BlendMode mode) {
    switch (mode) {
    case BlendMode::multiply:
        return int32_t(LayerBlendCode::multiply);
    case BlendMode::screen:
        return int32_t(LayerBlendCode::screen);
    case BlendMode::overlay:
        return int32_t(LayerBlendCode::overlay);
    case BlendMode::darken:
        return int32_t(LayerBlendCode::darken);
    case BlendMode::lighten:
        return int32_t(LayerBlendCode::lighten);
    case BlendMode::colorDodge:
        return int32_t(LayerBlendCode::colorDodge);
    case BlendMode::colorBurn:
        return int32_t(LayerBlendCode::colorBurn);
    case BlendMode::softLight:
        return int32_t(LayerBlendCode::softLight);
    case BlendMode::hardLight:
        return int32_t(LayerBlendCode::hardLight);
    case BlendMode::difference:
        return int32_t(LayerBlendCode::difference);
    case BlendMode::exclusion:
        return int32_t(LayerBlendCode::exclusion);
    case BlendMode::luminosity:
        return int32_t(LayerBlendCode::luminosity);
    default:
        return int32_t(LayerBlendCode::normal);
    }
}

void TransitionCompositor::startRequest(VideoCompositionRequest& request) {
    const auto* instruction = dynamic_cast<const TransitionCompositionInstruction*>(&request.instruction());
    if (!instruction) {
        request.finish(VideoCompositionError{kErrorDomain, -1, QStringLiteral("Invalid instruction type")});
        return;
    }
    const MediaTime time = request.compositionTime();
    const QSizeF size = instruction->renderSize;
    if (!(size.width() > 0) || !(size.height() > 0)) {
        QImage frame = request.newFrame();
        if (frame.isNull()) {
            request.finish(VideoCompositionError{kErrorDomain, -2, {}});
            return;
        }
        context_.render(Image::solid({0, 0, 0, 1}).cropped({0, 0, 1, 1}),
                        {0, 0, double(frame.width()), double(frame.height())}, frame);
        request.finish(std::move(frame));
        return;
    }
    const ImageRect renderRect{0, 0, size.width(), size.height()};
    const double t = time.seconds();
    for (const TransitionTimeRangeEntry& entry : instruction->transitionEntries) {
        if (entry.timeRange.contains(time)) {
            renderTransitionFrame(request, *instruction, entry, t, renderRect);
            return;
        }
    }
    renderLayeredFrame(request, *instruction, t, renderRect);
}

ComputeTexturePtr TransitionCompositor::renderImageToTexture(const Image& image,
                                                             const TextureDescriptor& descriptor,
                                                             const ImageRect& rect, bool rowsAlike,
                                                             bool firstBandOnly) const {
    ComputeTexturePtr texture = device_->makeTexture(descriptor);
    if (!texture || !queue_ || !queue_->makeCommandBuffer()) return nullptr;
    const int w = wholePixels(rect.width);
    const int h = std::min(wholePixels(rect.height), texture->height());
    // Rows line up with the pixel grid only from a whole-pixel bottom edge.
    const bool repeat = rowsAlike && h > 1 && std::floor(rect.y) == rect.y;
    // The rows are drawn in bands of equal height, top first, so every intermediate picture of
    // the recipe (an effect's working copy, a blur's padded input, the other side of a dissolve)
    // is band-sized rather than frame-sized: the frames in flight hold less memory at once, the
    // image layer's pool keeps all of it for the next frame, and a frame whose recipe needs more
    // of it than the frames before (a transition's first) needs less that is fresh. Bands are
    // few, as each one recomputes the margin a blur reads around it. The top row alone, when it
    // stands for all of them: drawn once, then copied down.
    const int most =
        std::max(kMinBandRows,
                 int(std::min<size_t>(kBandBytes / (size_t(std::max(1, w)) * 16), size_t(std::max(1, h)))));
    const int bands = std::max(1, (h + most - 1) / most);
    const int band = repeat ? 1 : (h + bands - 1) / bands;
    const auto rows = [&](int top, int count) {
        return ImageRect{rect.x, rect.y + h - top - count, double(w), double(count)};
    };
    const int first = std::min(band, h);
    const Result<void, ComputeError> rendered = context_.render(image, rows(0, first), *texture);
    if (!rendered) {
        printLine("TransitionCompositor: Failed to render layer to texture - ", rendered.error().description);
        return nullptr;
    }
    if (firstBandOnly) {
        // The rest is written too, cheaply, so that a texture new to the pool is all in memory.
        for (int y = first; y < texture->height(); ++y)
            std::memset(texture->row(y), 0, size_t(texture->width()) * 4);
        return texture;
    }
    if (repeat) {
        const size_t bytes = size_t(std::min(w, texture->width())) * 4;
        for (int y = 1; y < h; ++y)
            std::memcpy(texture->row(y), texture->row(0), bytes);
        return texture;
    }
    const int columns = std::min(w, texture->width());
    for (int top = first; top < h && columns > 0; top += band) {
        const int count = std::min(band, h - top);
        QImage view = frameView(texture->frame(), 0, top, columns, count);
        context_.render(image, rows(top, count), view);
    }
    return texture;
}

Image TransitionCompositor::trackImage(const VideoCompositionRequest& request,
                                       const TransitionCompositionInstruction& instruction, int32_t trackID,
                                       const MediaTime& time, const ImageRect& R, bool orient) const {
    VideoCompositionRequest::SourceRows rows = request.sourceRows(trackID);
    const QImage frame = rows.size.isEmpty() ? request.sourceFrame(trackID) : QImage();
    if (!rows.size.isEmpty() || !frame.isNull()) {
        Image image = frame.isNull() ? Image::fromRows(rows.size, std::move(rows.read), rows.opaque)
                                     : Image::fromFrame(frame);
        if (orient) {
            for (const LayerInfo& layer : instruction.layerInfos) {
                if (layer.trackID != trackID) continue;
                if (layer.transform) image = image.oriented(orientation(*layer.transform));
                break;
            }
        }
        return fitImage(image, R);
    }
    for (const ImageClipEntry& e : instruction.imageClipEntries) {
        if (e.trackID != trackID || !e.timeRange.contains(time)) continue;
        // The cache checks the file on every frame, so a file that went away makes the layer
        // vanish at once.
        StillImageCache& stills = stills_ ? *stills_ : StillImageCache::shared();
        const Image picture = stills.image(e.imageURL.toLocalFile());
        return picture.isEmpty() ? Image() : fitImage(picture, R);
    }
    return {};
}

TransitionCompositor::Layers
TransitionCompositor::collectLayers(const VideoCompositionRequest& request,
                                    const TransitionCompositionInstruction& instruction, double t,
                                    const ImageRect& R, const TransitionLayer* transition) const {
    Layers layers;
    // Effect entries are matched at the frame time on the 1/600 s grid their ranges are made on.
    const MediaTime time = MediaTime::fromSeconds(t, 600);
    bool transitionDrawn = false;
    for (const LayerInfo& layer : instruction.layerInfos) {
        if (int(layers.images.size()) == kMaxLayers) break;
        Image image;
        if (transition &&
            (layer.trackID == transition->entry->trackAID || layer.trackID == transition->entry->trackBID)) {
            if (transitionDrawn) continue;
            transitionDrawn = true;
            image = transition->image;
        } else {
            image = trackImage(request, instruction, layer.trackID, request.compositionTime(), R, true);
            if (image.isEmpty()) continue;
            for (const TimeRangeEffectEntry& e : instruction.effectEntries) {
                if (e.trackID != layer.trackID || !e.timeRange.contains(time)) continue;
                image = effects_(e.effects, image,
                                 {t,
                                  clipLocalTime(t, e.clipTimelineStart, e.clipSpeed, e.clipSpeedKeyframes,
                                                e.clipMediaDuration),
                                  instruction.isExportMode, e.assetURL, R});
            }
        }
        layers.images.push_back(image.cropped(R));
        layers.records.push_back({kernelBlendCode(layer.blendMode), 1.0f, 1, 0});
    }
    return layers;
}

Image TransitionCompositor::blendLayers(const Image& background, const Layers& layers, const ImageRect& R,
                                        QSizeF renderSize, QImage* kernelOutput, bool rehearsal) const {
    if (layers.images.empty() || !pipeline_ || !queue_) {
        Image composite = background;
        for (const Image& layer : layers.images)
            composite = layer.compositedOver(composite);
        return composite;
    }
    const TextureDescriptor descriptor{wholePixels(renderSize.width()), wholePixels(renderSize.height())};
    const ComputeTexturePtr backgroundTexture =
        renderImageToTexture(background, descriptor, R, true, rehearsal);
    const ComputeTexturePtr output = device_->makeTexture(descriptor);
    if (!backgroundTexture || !output) return background;
    LayerConfig records[kCompositeLayerSlots] = {};
    ComputeTexturePtr textures[kCompositeLayerSlots];
    for (size_t i = 0; i < layers.images.size() && i < size_t(kCompositeLayerSlots); ++i) {
        records[i] = layers.records[i];
        textures[i] = renderImageToTexture(layers.images[i], descriptor, R, false, rehearsal);
        // The background stands in for a layer without a texture; an active record would lay
        // that opaque canvas over every layer beneath it.
        if (!textures[i]) records[i].isActive = 0;
    }
    if (rehearsal) return background;
    const int32_t count = int32_t(std::min(layers.images.size(), size_t(kCompositeLayerSlots)));
    std::optional<ComputeCommandBuffer> buffer = queue_->makeCommandBuffer();
    if (!buffer) return background;
    ComputeEncoder* encoder = buffer->makeComputeEncoder();
    if (!encoder) return background;
    encoder->setPipeline(*pipeline_);
    encoder->setTexture(backgroundTexture.get(), 0);
    for (int i = 0; i < kCompositeLayerSlots; ++i)
        encoder->setTexture(textures[i] ? textures[i].get() : backgroundTexture.get(), 1 + i);
    encoder->setTexture(output.get(), 6);
    encoder->setBytes(records, sizeof(records), 0);
    encoder->setBytes(&count, sizeof(count), 1);
    encoder->dispatchThreadgroups((descriptor.width + 15) / 16, (descriptor.height + 15) / 16, 16, 16);
    encoder->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    // The kernel's output rows run top first, as every frame here does, so it needs no flip.
    if (kernelOutput) *kernelOutput = output->frame();
    return Image::fromFrame(output->frame());
}

Image TransitionCompositor::finishComposite(const TransitionCompositionInstruction& instruction,
                                            Image composite, const MediaTime& time,
                                            const ImageRect& R) const {
    const double t = time.seconds();
    for (const AdjustmentLayerEntry& e : instruction.adjustmentEntries) {
        if (!e.timeRange.contains(time)) continue;
        composite =
            effects_(e.effects, composite, {t, t - e.layerTimelineStart, instruction.isExportMode, {}, R});
    }
    if (const auto text = TextRenderService::renderOverlays(
            instruction.textOverlays, t, instruction.renderSize.width(), instruction.renderSize.height()))
        composite = text->compositedOver(composite);
    return composite;
}

void TransitionCompositor::renderLayeredFrame(VideoCompositionRequest& request,
                                              const TransitionCompositionInstruction& instruction, double t,
                                              const ImageRect& R) {
    const Image background = solid(instruction.canvasColor).cropped(R);
    Image composite;
    QImage blended; // the kernel's output, when it ran, and the image blendLayers drew of it
    Image drawn;
    if (instruction.layerInfos.empty()) {
        // Track-list drawing: every listed track, laid over the canvas in order, without blend
        // modes or a layer limit; every effect entry covering the time applies to every track.
        const MediaTime time = request.compositionTime();
        composite = background;
        for (const int32_t trackID : instruction.requiredSourceTrackIDs.value_or(std::vector<int32_t>{})) {
            Image image = trackImage(request, instruction, trackID, time, R, false);
            if (image.isEmpty()) continue;
            for (const TimeRangeEffectEntry& e : instruction.effectEntries) {
                if (!e.timeRange.contains(time)) continue;
                image = effects_(e.effects, image,
                                 {t,
                                  clipLocalTime(t, e.clipTimelineStart, e.clipSpeed, e.clipSpeedKeyframes,
                                                e.clipMediaDuration),
                                  instruction.isExportMode, e.assetURL, R});
            }
            composite = image.cropped(R).compositedOver(composite);
        }
    } else {
        composite = blendLayers(background, collectLayers(request, instruction, t, R), R,
                                instruction.renderSize, &blended, request.isRehearsal());
        drawn = composite;
    }
    if (composite.isEmpty() || composite.isInfinite()) composite = Image::solid({0, 0, 0, 1}).cropped(R);
    const Image finished = finishComposite(instruction, composite, request.compositionTime(), R);
    finishFrame(request, finished, R, -5, sameAs(finished, drawn, blended));
}

Image TransitionCompositor::preparedTransitionClip(const VideoCompositionRequest& request,
                                                   const TransitionCompositionInstruction& instruction,
                                                   const TransitionTimeRangeEntry& entry, bool clipA,
                                                   const Image& background, double t,
                                                   const ImageRect& R) const {
    const int32_t trackID = clipA ? entry.trackAID : entry.trackBID;
    Image image = trackImage(request, instruction, trackID, request.compositionTime(), R, true);
    if (image.isEmpty()) image = Image().cropped(R);
    const std::vector<Effect>& effects = clipA ? entry.clipAEffects : entry.clipBEffects;
    if (!effects.empty()) {
        const double local = clipA ? clipLocalTime(t, entry.clipATimelineStart, entry.clipASpeed,
                                                   entry.clipASpeedKeyframes, entry.clipAMediaDuration)
                                   : clipLocalTime(t, entry.clipBTimelineStart, entry.clipBSpeed,
                                                   entry.clipBSpeedKeyframes, entry.clipBMediaDuration);
        image = effects_(
            effects, image.clampedToExtent(),
            {t, local, instruction.isExportMode, clipA ? entry.clipAAssetURL : entry.clipBAssetURL, R});
    }
    return image.cropped(R).compositedOver(background);
}

void TransitionCompositor::renderTransitionFrame(VideoCompositionRequest& request,
                                                 const TransitionCompositionInstruction& instruction,
                                                 const TransitionTimeRangeEntry& entry, double t,
                                                 const ImageRect& R) {
    const Image background = solid(instruction.canvasColor).cropped(R);
    const Image a = preparedTransitionClip(request, instruction, entry, true, background, t, R);
    const Image b = preparedTransitionClip(request, instruction, entry, false, background, t, R);
    const Image mixed = TransitionFilterMapper::transitionImage(a, b, entry.transitionType, entry.progress(t),
                                                                instruction.renderSize.width(),
                                                                instruction.renderSize.height());
    Image composite;
    QImage blended; // the kernel's output, when it ran, and the image blendLayers drew of it
    Image drawn;
    if (instruction.layerInfos.empty()) {
        composite = mixed;
    } else {
        const TransitionLayer transition{&entry, mixed};
        composite = blendLayers(background, collectLayers(request, instruction, t, R, &transition), R,
                                instruction.renderSize, &blended, request.isRehearsal());
        drawn = composite;
    }
    Image finished = finishComposite(instruction, composite, request.compositionTime(), R).cropped(R);
    if (finished.isEmpty() || finished.isInfinite()) finished = Image::solid({0, 0, 0, 1}).cropped(R);
    finishFrame(request, finished, R, -3, sameAs(finished, drawn, blended));
}

void TransitionCompositor::finishFrame(VideoCompositionRequest& request, const Image& composite,
                                       const ImageRect& R, int missingFrameCode, const QImage* pixels) const {
    if (request.isRehearsal()) {
        // The output frames are the same frame after frame: nothing to make ready there.
        request.finish(QImage());
        return;
    }
    QImage frame = request.newFrame();
    if (frame.isNull()) {
        request.finish(VideoCompositionError{kErrorDomain, missingFrameCode, {}});
        return;
    }
    // Drawing the kernel's frame as an image would convert it pixel by pixel all the same.
    if (pixels && R.x == 0 && R.y == 0 && pixels->size() == frame.size() &&
        frame.format() == kFloatFrameFormat)
        convertRgba8ToFloatFrame(*pixels, frame);
    else
        context_.render(composite, {R.x, R.y, double(frame.width()), double(frame.height())}, frame);
    request.finish(std::move(frame));
}

} // namespace cutova
