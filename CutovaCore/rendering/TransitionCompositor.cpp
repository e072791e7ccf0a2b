#include "rendering/TransitionCompositor.h"

#include "image/FitImage.h"
#include "image/ImageFile.h"

#include <cmath>
#include <cstdio>

namespace cutova {

namespace {

void printLine(const char* prefix, const QString& description) {
    std::printf("%s%s\n", prefix, description.toUtf8().constData());
    std::fflush(stdout);
}

Image solid(const ColorValue& c) {
    return Image::solid({c.red, c.green, c.blue, c.alpha});
}

int wholePixels(double v) {
    return std::isfinite(v) && v > 0 ? int(std::min(v, double(PixelRect::kLimit))) : 0;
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
                                                             const ImageRect& rect) const {
    ComputeTexturePtr texture = device_->makeTexture(descriptor);
    if (!texture || !queue_ || !queue_->makeCommandBuffer()) return nullptr;
    const ImageRect whole{rect.x, rect.y, double(wholePixels(rect.width)), double(wholePixels(rect.height))};
    const Result<void, ComputeError> rendered = context_.render(image, whole, *texture);
    if (!rendered) {
        printLine("TransitionCompositor: Failed to render layer to texture - ", rendered.error().description);
        return nullptr;
    }
    return texture;
}

TransitionCompositor::Layers
TransitionCompositor::collectLayers(const VideoCompositionRequest& request,
                                    const TransitionCompositionInstruction& instruction,
                                    const MediaTime& time, const ImageRect& R) const {
    Layers layers;
    const auto stillImage = [&](int32_t trackID) -> Image {
        for (const ImageClipEntry& e : instruction.imageClipEntries) {
            if (e.trackID != trackID || !e.timeRange.contains(time)) continue;
            // Read afresh for every frame; a file that went away only makes the layer vanish.
            const QImage picture = readImageFile(e.imageURL.toLocalFile());
            return picture.isNull() ? Image() : fitImage(Image::fromFrame(picture), R);
        }
        return {};
    };
    const auto add = [&](const Image& image, BlendMode mode) {
        if (image.isEmpty()) return;
        layers.images.push_back(image.cropped(R));
        layers.records.push_back({kernelBlendCode(mode), 1.0f, 1, 0});
    };
    if (instruction.layerInfos.empty()) {
        for (const int32_t trackID : instruction.requiredSourceTrackIDs.value_or(std::vector<int32_t>{})) {
            const QImage frame = request.sourceFrame(trackID);
            add(frame.isNull() ? stillImage(trackID) : fitImage(Image::fromFrame(frame), R),
                BlendMode::normal);
        }
        return layers;
    }
    for (const LayerInfo& layer : instruction.layerInfos) {
        if (int(layers.images.size()) == kMaxLayers) break;
        const QImage frame = request.sourceFrame(layer.trackID);
        Image image;
        if (!frame.isNull()) {
            image = Image::fromFrame(frame);
            if (layer.transform) image = image.oriented(orientation(*layer.transform));
            image = fitImage(image, R);
        } else {
            image = stillImage(layer.trackID);
        }
        add(image, layer.blendMode);
    }
    return layers;
}

Image TransitionCompositor::blendLayers(const Image& background, const Layers& layers, const ImageRect& R,
                                        QSizeF renderSize) const {
    if (layers.images.empty() || !pipeline_ || !queue_) {
        Image composite = background;
        for (const Image& layer : layers.images)
            composite = layer.compositedOver(composite);
        return composite;
    }
    const TextureDescriptor descriptor{wholePixels(renderSize.width()), wholePixels(renderSize.height())};
    const ComputeTexturePtr backgroundTexture = renderImageToTexture(background, descriptor, R);
    const ComputeTexturePtr output = device_->makeTexture(descriptor);
    if (!backgroundTexture || !output) return background;
    LayerConfig records[kCompositeLayerSlots] = {};
    ComputeTexturePtr textures[kCompositeLayerSlots];
    for (size_t i = 0; i < layers.images.size() && i < size_t(kCompositeLayerSlots); ++i) {
        records[i] = layers.records[i];
        textures[i] = renderImageToTexture(layers.images[i], descriptor, R);
    }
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
    return Image::fromFrame(output->frame());
}

Image TransitionCompositor::drawLayers(const VideoCompositionRequest& request,
                                       const TransitionCompositionInstruction& instruction,
                                       const ImageRect& R) const {
    const Image background = solid(instruction.canvasColor).cropped(R);
    const Layers layers = collectLayers(request, instruction, request.compositionTime(), R);
    Image composite = blendLayers(background, layers, R, instruction.renderSize);
    if (composite.isEmpty() || composite.isInfinite()) composite = Image::solid({0, 0, 0, 1}).cropped(R);
    return composite;
}

void TransitionCompositor::renderLayeredFrame(VideoCompositionRequest& request,
                                              const TransitionCompositionInstruction& instruction, double,
                                              const ImageRect& R) {
    finishFrame(request, drawLayers(request, instruction, R), R, -5);
}

void TransitionCompositor::renderTransitionFrame(VideoCompositionRequest& request,
                                                 const TransitionCompositionInstruction& instruction,
                                                 const TransitionTimeRangeEntry&, double,
                                                 const ImageRect& R) {
    finishFrame(request, drawLayers(request, instruction, R), R, -3);
}

void TransitionCompositor::finishFrame(VideoCompositionRequest& request, const Image& composite,
                                       const ImageRect& R, int missingFrameCode) const {
    QImage frame = request.newFrame();
    if (frame.isNull()) {
        request.finish(VideoCompositionError{kErrorDomain, missingFrameCode, {}});
        return;
    }
    context_.render(composite, {R.x, R.y, double(frame.width()), double(frame.height())}, frame);
    request.finish(std::move(frame));
}

} // namespace cutova
