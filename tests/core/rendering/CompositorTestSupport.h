// What the compositor tests share: a scripted frame request, an effect log that tints by the
// list applied, and varied pictures to blend.
#pragma once

#include "rendering/TransitionCompositor.h"

#include "image/BlendMath.h"
#include "image/ImageContext.h"
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

using namespace cutova;

namespace {


class OtherInstruction final : public VideoCompositionInstruction {};

// A frame request with scripted source frames and output frames.
class ScriptedRequest final : public VideoCompositionRequest {
  public:
    ScriptedRequest(std::shared_ptr<const VideoCompositionInstruction> instruction, MediaTime time)
        : instruction_(std::move(instruction)), time_(time) {}

    MediaTime compositionTime() const override { return time_; }
    const VideoCompositionInstruction& instruction() const override { return *instruction_; }
    QSizeF renderSize() const override {
        const auto* i = dynamic_cast<const TransitionCompositionInstruction*>(instruction_.get());
        return i ? i->renderSize : QSizeF(4, 4);
    }
    QImage sourceFrame(int32_t trackID) const override {
        const auto it = frames.find(trackID);
        return it == frames.end() ? QImage() : it->second;
    }
    SourceRows sourceRows(int32_t trackID) const override {
        const auto it = frames.find(trackID);
        if (!offersRows || it == frames.end()) return {};
        const QImage frame = it->second;
        return {frame.size(), [frame, reads = rowReads](int row, int x, int width, float* out) {
                    ++*reads;
                    std::memcpy(out, frame.constScanLine(row) + size_t(x) * 16, size_t(width) * 16);
                }};
    }
    bool isRehearsal() const override { return rehearsal; }
    QImage newFrame() const override {
        ++framesMade;
        if (!givesFrames) return {};
        const QSizeF s = renderSize();
        return QImage(std::max(1, int(s.width())), std::max(1, int(s.height())), kFloatFrameFormat);
    }
    void finish(QImage frame) override { output = std::move(frame); }
    void finish(VideoCompositionError e) override { error = std::move(e); }

    std::map<int32_t, QImage> frames; // premultiplied float
    bool offersRows = false;          // offer the frames as rows too
    bool rehearsal = false;
    mutable int framesMade = 0;
    std::shared_ptr<std::atomic<int>> rowReads = std::make_shared<std::atomic<int>>(0);
    bool givesFrames = true;
    QImage output;
    std::optional<VideoCompositionError> error;

  private:
    std::shared_ptr<const VideoCompositionInstruction> instruction_;
    MediaTime time_;
};

QImage solidFrame(int w, int h, ColorRGBA c) {
    QImage f(w, h, kFloatFrameFormat);
    for (int y = 0; y < h; ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = float(c.red * c.alpha), p[1] = float(c.green * c.alpha), p[2] = float(c.blue * c.alpha);
            p[3] = float(c.alpha);
        }
    }
    return f;
}

std::shared_ptr<TransitionCompositionInstruction>
instruction(std::vector<LayerInfo> layers, std::vector<int32_t> tracks = {},
            std::vector<TransitionTimeRangeEntry> transitions = {}, QSizeF size = {8, 4},
            std::vector<ImageClipEntry> images = {}) {
    return std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 10), std::move(tracks), std::move(transitions),
        std::vector<TimeRangeEffectEntry>{}, std::vector<TextOverlay>{}, size, false, std::move(images),
        ColorValue{0, 0, 1, 1}, std::move(layers), std::vector<AdjustmentLayerEntry>{});
}

// The output pixel (x from the left, row from the top) as 0–255 straight RGBA.
std::array<int, 4> pixelBytes(const QImage& frame, int x, int row) {
    const QImage rgba = toRgba8(frame);
    const uchar* p = rgba.constScanLine(row) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

LayerInfo layer(int32_t track, int64_t order, BlendMode mode = BlendMode::normal,
                std::optional<QTransform> t = {}) {
    return {track, order, mode, t};
}


// Records every effect-list call and tints the image by the list's first effect, so the output
// shows which lists were applied.
struct EffectLog {
    struct Call {
        size_t count;
        double compositionTime, clipLocalTime;
        bool exportMode;
        std::optional<QUrl> url;
    };
    std::vector<Call> calls;
    LayerEffectsHook hook() {
        return [this](const std::vector<Effect>& effects, const Image& image, const EffectCallContext& c) {
            calls.push_back({effects.size(), c.compositionTime, c.clipLocalTime, c.isExportMode, c.assetURL});
            return image;
        };
    }
};

std::vector<Effect> oneEffect() {
    return {Effect(EffectType::brightness)};
}

std::shared_ptr<TransitionCompositionInstruction>
instructionWith(std::vector<LayerInfo> layers, std::vector<int32_t> tracks,
                std::vector<TransitionTimeRangeEntry> transitions, std::vector<TimeRangeEffectEntry> effects,
                std::vector<AdjustmentLayerEntry> adjustments = {}) {
    return std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 100), std::move(tracks), std::move(transitions), std::move(effects),
        std::vector<TextOverlay>{}, QSizeF(8, 4), true, std::vector<ImageClipEntry>{}, ColorValue{0, 0, 1, 1},
        std::move(layers), std::move(adjustments));
}


// A 16 × 8 picture of varied colours, premultiplied, at `alpha`; with `alpha` below zero each
// column has its own, some columns clear. The top row is brighter than white, as a brightness
// lift leaves highlights (so translucent pixels there hold more colour than alpha).
QImage variedPicture(double alpha, int seed) {
    QImage f(16, 8, kFloatFrameFormat);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            float* p = reinterpret_cast<float*>(f.scanLine(y)) + 4 * x;
            const float a = alpha >= 0 ? float(alpha) : float(x % 5) / 4.0f;
            const float c[3] = {float((x * 7 + seed) % 16) / 15.0f, float((y * 3 + seed) % 8) / 7.0f,
                                float((x + y + seed) % 5) / 4.0f};
            for (int i = 0; i < 3; ++i)
                p[i] = (y == 0 ? 1.25f * c[i] + 0.1f : c[i]) * a;
            p[3] = a;
        }
    return f;
}

} // namespace
