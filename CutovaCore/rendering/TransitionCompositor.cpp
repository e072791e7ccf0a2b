#include "rendering/TransitionCompositor.h"

#include "image/FitImage.h"
#include "media/FrameConversion.h"
#include "rendering/TextRenderService.h"
#include "rendering/TransitionFilterMapper.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The rows of each band of a picture `w` pixels wide and `h` rows high: bands of equal height,
// as few as kBandBytes allows.
int bandRows(int w, int h) {
    const int most =
        std::max(kMinBandRows,
                 int(std::min<size_t>(kBandBytes / (size_t(std::max(1, w)) * 16), size_t(std::max(1, h)))));
    const int bands = std::max(1, (h + most - 1) / most);
    return (h + bands - 1) / bands;
}

// The rectangle of `count` rows of a picture `w` × `h` whose bottom-left corner is `origin`'s,
// from row `top` (counted from the top) down.
ImageRect bandRect(const ImageRect& origin, int w, int h, int top, int count) {
    return ImageRect{origin.x, origin.y + h - top - count, double(w), double(count)};
}

// A colour component limited to 0…1 as an 8-bit texture holds it (NaN as 0).
inline float unit(float v) {
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// The kernel's arithmetic for one layer laid over the canvas colour `under` (premultiplied,
// within 0…1), on `count` pixels in place, without its rounding to bytes: each pixel limited to
// 0…1 as its texture holds it, laid over the colour, the sum limited again as the output texture
// holds it.
void overCanvasInPlace(float* rgba, int count, const float* under) {
    int i = 0;
#if defined(__SSE2__)
    // max(x, 0) takes 0 for NaN, as the conversion into a texture does.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), canvas = _mm_loadu_ps(under);
    for (; i < count; ++i, rgba += 4) {
        const __m128 p = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(rgba), zero), one);
        const __m128 k = _mm_sub_ps(one, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_storeu_ps(rgba, _mm_min_ps(_mm_max_ps(_mm_add_ps(p, _mm_mul_ps(k, canvas)), zero), one));
    }
#endif
    for (; i < count; ++i, rgba += 4) {
        const float k = 1.0f - unit(rgba[3]);
        for (int c = 0; c < 4; ++c)
            rgba[c] = unit(unit(rgba[c]) + k * under[c]);
    }
}

// Whether finishComposite may lay anything over the composite at `time`: an adjustment layer or
// text showing then.
bool coveredAt(const TransitionCompositionInstruction& instruction, const MediaTime& time) {
    const double t = time.seconds();
    for (const TextOverlay& o : instruction.textOverlays)
        if (!o.isHidden && o.timelineStart <= t && t < o.timelineEnd()) return true;
    for (const AdjustmentLayerEntry& e : instruction.adjustmentEntries)
        if (e.timeRange.contains(time)) return true;
    return false;
}

// The canvas colour as the kernel reads it from its texture: premultiplied, limited to 0…1, and
// its bytes.
struct CanvasPixel {
    float pixel[4];
    uint8_t bytes[4];
};

CanvasPixel canvasPixel(const ColorValue& c) {
    // As Image::solid premultiplies it.
    const float premultiplied[4] = {float(c.red * c.alpha), float(c.green * c.alpha), float(c.blue * c.alpha),
                                    float(c.alpha)};
    CanvasPixel p;
    for (int i = 0; i < 4; ++i) {
        p.pixel[i] = unit(premultiplied[i]);
        p.bytes[i] = uint8_t(p.pixel[i] * 255.0f + 0.5f);
    }
    return p;
}

// Whether the kernel's formula blends any layer onto the canvas `bytes` exactly as source-over
// does. Over a transparent backdrop every formula takes the layer as it is. Otherwise the
// formulas give cs·(1 − ab) + cb·(1 − as) + as·ab·B(Cb, Cs), which is source-over wherever
// B(Cb, Cs) = Cs for every Cs the layer's texture can hold (up to 255, where its colour exceeds
// its alpha): multiply over white (Cb = 1), screen, lighten, difference and exclusion over
// black (Cb = 0), whatever the canvas alpha. Darken over white fails above Cs = 1; overlay and
// hard light would need Cb = 0.5, which no byte holds; the other formulas never reduce to it.
bool blendsAsSourceOver(BlendFormula formula, const uint8_t* bytes) {
    if (formula == BlendFormula::normal) return true;
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return true;
    if (bytes[3] == 0) return false;
    const auto every = [&](uint8_t component) {
        return bytes[0] == component && bytes[1] == component && bytes[2] == component;
    };
    switch (formula) {
    case BlendFormula::multiply:
        return every(bytes[3]); // premultiplied white
    case BlendFormula::screen:
    case BlendFormula::lighten:
    case BlendFormula::difference:
    case BlendFormula::exclusion:
        return every(0);
    default:
        return false;
    }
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
    const int band = repeat ? 1 : bandRows(w, h);
    const auto rows = [&](int top, int count) { return bandRect(rect, w, h, top, count); };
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
        // Decoded no larger than it is drawn: fitImage never needs more than R.
        const Image picture =
            stills.image(e.imageURL.toLocalFile(), QSize(int(std::ceil(R.width)), int(std::ceil(R.height))));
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
                                  instruction.isExportMode, e.assetURL, R, e.clipMediaStart});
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

std::optional<Image> TransitionCompositor::directComposite(const Layers& layers,
                                                           const ColorValue& canvasColor, const ImageRect& R,
                                                           bool limited) const {
    if (!pipeline_ || !queue_) return std::nullopt;
    const Image* layer = nullptr;
    BlendFormula formula = BlendFormula::normal;
    for (size_t i = 0; i < layers.images.size() && i < size_t(kCompositeLayerSlots); ++i) {
        const LayerConfig& record = layers.records[i];
        // What the kernel skips, or blends as a transparent texture: nothing under any formula.
        if (record.isActive == 0 || !(record.opacity > 0) || layers.images[i].isEmpty()) continue;
        if (layer || record.opacity < 1) return std::nullopt;
        layer = &layers.images[i];
        formula = blendFormula(LayerBlendCode(record.blendMode));
    }
    const CanvasPixel canvas = canvasPixel(canvasColor);
    if (!blendsAsSourceOver(formula, canvas.bytes)) return std::nullopt;
    if (!limited) {
        const double a = canvas.pixel[3], k = a > 0 ? 1 / a : 0;
        const Image under =
            Image::solid({canvas.pixel[0] * k, canvas.pixel[1] * k, canvas.pixel[2] * k, a}).cropped(R);
        return layer ? layer->compositedOver(under) : under;
    }
    // The layer transparent wherever it does not reach, so that the pass below covers the frame.
    const PixelRect frame{int(std::floor(R.x)), int(std::floor(R.y)), std::max(1, wholePixels(R.width)),
                          std::max(1, wholePixels(R.height))};
    const Image clear = Image::solid({0, 0, 0, 0}).cropped(R);
    const Image source = !layer ? clear
                         : layer->node()->pixelBounds().intersected(frame) == frame
                             ? *layer
                             : layer->compositedOver(clear);
    std::array<float, 4> under; // small enough for the function to hold without allocating
    std::copy(std::begin(canvas.pixel), std::end(canvas.pixel), under.begin());
    return source.mapPixels(
        [under](float* rgba, int count) { overCanvasInPlace(rgba, count, under.data()); });
}

Image TransitionCompositor::composeLayers(const VideoCompositionRequest& request,
                                          const TransitionCompositionInstruction& instruction,
                                          const Layers& layers, const Image& background, const ImageRect& R,
                                          QImage& blended, Image& drawn) const {
    if (std::optional<Image> direct = directComposite(layers, instruction.canvasColor, R,
                                                      coveredAt(instruction, request.compositionTime())))
        return std::move(*direct);
    drawn = blendLayers(background, layers, R, instruction.renderSize, &blended, request.isRehearsal());
    return drawn;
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
                                  instruction.isExportMode, e.assetURL, R, e.clipMediaStart});
            }
            composite = image.cropped(R).compositedOver(composite);
        }
    } else {
        composite = composeLayers(request, instruction, collectLayers(request, instruction, t, R), background,
                                  R, blended, drawn);
    }
    if (composite.isEmpty() || composite.isInfinite()) composite = Image::solid({0, 0, 0, 1}).cropped(R);
    const Image finished = finishComposite(instruction, composite, request.compositionTime(), R);
    finishFrame(request, finished, R, -5, sameAs(finished, drawn, blended), !drawn.isEmpty());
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
            {t, local, instruction.isExportMode, clipA ? entry.clipAAssetURL : entry.clipBAssetURL, R,
             clipA ? entry.clipAMediaStart : entry.clipBMediaStart});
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
        composite =
            composeLayers(request, instruction, collectLayers(request, instruction, t, R, &transition),
                          background, R, blended, drawn);
    }
    Image finished = finishComposite(instruction, composite, request.compositionTime(), R).cropped(R);
    if (finished.isEmpty() || finished.isInfinite()) finished = Image::solid({0, 0, 0, 1}).cropped(R);
    finishFrame(request, finished, R, -3, sameAs(finished, drawn, blended), !drawn.isEmpty());
}

void TransitionCompositor::finishFrame(VideoCompositionRequest& request, const Image& composite,
                                       const ImageRect& R, int missingFrameCode, const QImage* pixels,
                                       bool rehearsed) const {
    if (request.isRehearsal()) {
        // The output frames are the same frame after frame: nothing to make ready there. The
        // picture's first band is drawn, so that what its bands take is in the pools when the
        // frame comes, into a frame of the pool of the size its intermediate pictures take.
        if (!rehearsed) {
            const int w = std::max(1, wholePixels(request.renderSize().width()));
            const int h = std::max(1, wholePixels(request.renderSize().height()));
            QImage band = acquireFloatFrame(QSize(w, std::min(h, bandRows(w, h))));
            if (!band.isNull()) context_.render(composite, bandRect(R, w, h, 0, band.height()), band);
        }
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
        frame.format() == kFloatFrameFormat) {
        convertRgba8ToFloatFrame(*pixels, frame);
    } else if (frame.format() == kFloatFrameFormat) {
        // In bands, as the kernel's textures are drawn, so that the picture's intermediates are
        // band-sized too.
        const int w = frame.width(), h = frame.height(), band = bandRows(w, h);
        for (int top = 0; top < h; top += band) {
            const int count = std::min(band, h - top);
            QImage view = frameView(frame, 0, top, w, count);
            context_.render(composite, bandRect(R, w, h, top, count), view);
        }
    } else {
        context_.render(composite, {R.x, R.y, double(frame.width()), double(frame.height())}, frame);
    }
    request.finish(std::move(frame));
}

} // namespace cutova
