// The compositing instruction and the compositor shell: request dispatch and its errors,
// transition progress, orientation codes, the layer list and the blending pass with its
// fallbacks, driven through a scripted frame request.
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

} // namespace

TEST(CompositionInstruction, FieldsAndProgress) {
    const auto i = instruction({});
    ASSERT_TRUE(i->requiredSourceTrackIDs.has_value());
    EXPECT_TRUE(i->requiredSourceTrackIDs->empty());
    EXPECT_FALSE(i->enablePostProcessing);
    EXPECT_TRUE(i->containsTweening);
    EXPECT_EQ(i->passthroughTrackID, 0);

    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(2, 1);
    e.duration = 2; // the denominator, not the range's length
    struct Case {
        double duration, t, expected;
    };
    const Case cases[] = {{2, 1, 0}, {2, 2, 0}, {2, 3, 0.5}, {2, 4, 1}, {2, 9, 1}, {0, 2.5, 1}, {-1, 0, 1}};
    for (const Case& c : cases) {
        e.duration = c.duration;
        EXPECT_DOUBLE_EQ(e.progress(c.t), c.expected) << c.duration << " " << c.t;
    }
}

TEST(CompositionInstruction, OrientationFromTheLinearPart) {
    struct Case {
        QTransform t;
        int code;
    };
    const Case cases[] = {
        {QTransform(1, 0, 0, 1, 50, 60), 1},
        {QTransform(0, 1, -1, 0, 1080, 0), 6},
        {QTransform(-1, 0, 0, -1, 0, 0), 3},
        {QTransform(0, -1, 1, 0, 0, 0), 8},
        {QTransform(-1, 0, 0, 1, 0, 0), 2},
        {QTransform(0, 1, 1, 0, 0, 0), 7},
        {QTransform(1, 0, 0, -1, 0, 0), 4},
        {QTransform(0, -1, -1, 0, 0, 0), 5},
        {QTransform(0.0000001, 0.9999999, -1, 0, 0, 0), 6}, // noisy quarter turn
        {QTransform(2, 0, 0, 2, 0, 0), 1},                  // scale only
        {QTransform(0.5, 0.5, -0.5, 0.5, 0, 0), 1},         // halves round away from zero: (1, 1, −1, 1)
    };
    for (const Case& c : cases)
        EXPECT_EQ(orientation(c.t), c.code)
            << c.t.m11() << "," << c.t.m12() << "," << c.t.m21() << "," << c.t.m22();
}

TEST(TransitionCompositor, DispatchAndErrors) {
    TransitionCompositor compositor;
    {
        ScriptedRequest r(std::make_shared<OtherInstruction>(), MediaTime(0, 600));
        compositor.startRequest(r);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain, "TransitionCompositor");
        EXPECT_EQ(r.error->code, -1);
        EXPECT_EQ(r.error->description, "Invalid instruction type");
    }
    struct Case {
        const char* what;
        QSizeF size;
        double seconds;
        int code;
    };
    TransitionTimeRangeEntry entry;
    entry.timeRange = TimeRange::fromSeconds(1, 1);
    entry.duration = 1;
    const Case cases[] = {
        {"empty size", {0, 0}, 0, -2},
        {"inside a transition", {8, 4}, 1.5, -3},
        {"ordinary frame", {8, 4}, 0.5, -5},
        {"a transition's end is outside it", {8, 4}, 2, -5},
    };
    for (const Case& c : cases) {
        ScriptedRequest r(instruction({}, {}, {entry}, c.size), MediaTime::fromSeconds(c.seconds));
        r.givesFrames = false;
        compositor.startRequest(r);
        ASSERT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.error->code, c.code) << c.what;
        EXPECT_TRUE(r.error->description.isEmpty());
    }
    // An empty size with a frame available: black in the bottom-left pixel.
    ScriptedRequest r(instruction({}, {}, {}, {0, 0}), MediaTime(0, 600));
    compositor.startRequest(r);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(pixelBytes(r.output, 0, r.output.height() - 1), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(TransitionCompositor, NoLayersShowTheCanvasColour) {
    TransitionCompositor compositor;
    ScriptedRequest r(instruction({}), MediaTime(0, 600));
    compositor.startRequest(r);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output.size(), QSize(8, 4));
    EXPECT_EQ(pixelBytes(r.output, 3, 2), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(TransitionCompositor, LayersBlendInOrderWithTheirModes) {
    TransitionCompositor compositor;
    ScriptedRequest r(
        instruction({layer(1, 0), layer(2, 1, BlendMode::multiply), layer(3, 2, BlendMode::add)}),
        MediaTime(0, 600));
    r.frames[1] = solidFrame(8, 4, {0.8, 0.6, 0.4, 1});
    r.frames[2] = solidFrame(8, 4, {0.5, 0.5, 1, 1});
    compositor.startRequest(r);
    ASSERT_FALSE(r.error);
    // multiply of layer 2 over layer 1; track 3 has no frame and is skipped.
    EXPECT_EQ(pixelBytes(r.output, 4, 2), (std::array<int, 4>{102, 77, 102, 255}));
    EXPECT_EQ(TransitionCompositor::kernelBlendCode(BlendMode::add), 0);
    EXPECT_EQ(TransitionCompositor::kernelBlendCode(BlendMode::hue), 0);
    EXPECT_EQ(TransitionCompositor::kernelBlendCode(BlendMode::sourceAtop), 0);
    EXPECT_EQ(TransitionCompositor::kernelBlendCode(BlendMode::luminosity), 12);
    EXPECT_EQ(TransitionCompositor::kernelBlendCode(BlendMode::screen), 2);
}

TEST(TransitionCompositor, AtMostFiveLayersAreDrawn) {
    TransitionCompositor compositor;
    std::vector<LayerInfo> layers;
    for (int i = 1; i <= 6; ++i)
        layers.push_back(layer(i, i));
    ScriptedRequest r(instruction(layers), MediaTime(0, 600));
    for (int i = 1; i <= 5; ++i)
        r.frames[i] = solidFrame(8, 4, {0.1 * i, 0, 0, 1});
    r.frames[6] = solidFrame(8, 4, {0, 1, 0, 1});
    compositor.startRequest(r);
    EXPECT_EQ(pixelBytes(r.output, 0, 0),
              (std::array<int, 4>{128, 0, 0, 255})); // the fifth, not the green sixth
}

TEST(TransitionCompositor, WithoutThePipelineLayersAreLaidOverEachOther) {
    auto device = ComputeDevice::create();
    device->setFault(ComputeDevice::Fault::pipeline, true);
    testing::internal::CaptureStdout();
    TransitionCompositor compositor(device);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("TransitionCompositor: Failed to create compute pipeline - ", 0), 0u) << printed;
    EXPECT_FALSE(compositor.hasComputePipeline());

    auto missing = ComputeDevice::create();
    missing->setFault(ComputeDevice::Fault::function, true);
    testing::internal::CaptureStdout();
    TransitionCompositor silent(missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ScriptedRequest r(instruction({layer(1, 0), layer(2, 1, BlendMode::multiply)}), MediaTime(0, 600));
    r.frames[1] = solidFrame(8, 4, {0.8, 0.6, 0.4, 1});
    r.frames[2] = solidFrame(8, 4, {0.5, 0.5, 1, 1});
    compositor.startRequest(r);
    EXPECT_EQ(pixelBytes(r.output, 4, 2), (std::array<int, 4>{128, 128, 255, 255}));
}

TEST(TransitionCompositor, FailedTexturesFallBack) {
    // A layer whose texture render fails is replaced by the background in the kernel's input.
    // (A multiply layer over the blue canvas needs the kernel; a normal one would need no texture.)
    {
        TransitionCompositor compositor;
        compositor.ciContext().setFailsTextureRenders(true);
        ScriptedRequest r(instruction({layer(1, 0, BlendMode::multiply)}), MediaTime(0, 600));
        r.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        testing::internal::CaptureStdout();
        compositor.startRequest(r);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("TransitionCompositor: Failed to render layer to texture - "),
                  std::string::npos);
        // The background texture failed too, so the frame is the canvas colour.
        EXPECT_EQ(pixelBytes(r.output, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
    }
    // No textures at all: the canvas colour alone.
    auto device = ComputeDevice::create();
    TransitionCompositor compositor(device);
    device->setFault(ComputeDevice::Fault::texture, true);
    ScriptedRequest r(instruction({layer(1, 0, BlendMode::multiply)}), MediaTime(0, 600));
    r.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
    compositor.startRequest(r);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(pixelBytes(r.output, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(TransitionCompositor, OrientsThenFitsWithBars) {
    TransitionCompositor compositor;
    // A 4 × 2 frame, red on the left half, turned a quarter clockwise: 2 wide, 4 high, red on
    // top, fitted into 8 × 4 between blue bars.
    QImage frame = solidFrame(4, 2, {0, 1, 0, 1});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            float* p = reinterpret_cast<float*>(frame.scanLine(y)) + 4 * x;
            p[0] = 1, p[1] = 0;
        }
    ScriptedRequest r(instruction({layer(1, 0, BlendMode::normal, QTransform(0, 1, -1, 0, 2, 0))}),
                      MediaTime(0, 600));
    r.frames[1] = frame;
    compositor.startRequest(r);
    EXPECT_EQ(pixelBytes(r.output, 0, 0), (std::array<int, 4>{0, 0, 255, 255})); // bar
    EXPECT_EQ(pixelBytes(r.output, 7, 3), (std::array<int, 4>{0, 0, 255, 255})); // bar
    EXPECT_EQ(pixelBytes(r.output, 3, 0), (std::array<int, 4>{255, 0, 0, 255})); // top: red
    EXPECT_EQ(pixelBytes(r.output, 4, 3), (std::array<int, 4>{0, 255, 0, 255})); // bottom: green
}

TEST(TransitionCompositor, StillImagesFillTracksWithoutFrames) {
    QTemporaryDir dir;
    const QString path = dir.filePath("still.png");
    QImage png(2, 2, QImage::Format_RGBA8888);
    png.fill(QColor(255, 0, 0));
    ASSERT_TRUE(png.save(path));
    ImageClipEntry still{TimeRange::fromSeconds(0, 5), QUrl::fromLocalFile(path), 1};
    TransitionCompositor compositor;
    {
        ScriptedRequest r(instruction({layer(1, 0)}, {}, {}, {8, 4}, {still}), MediaTime(0, 600));
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 4, 1), (std::array<int, 4>{255, 0, 0, 255}));
        EXPECT_EQ(pixelBytes(r.output, 0, 1), (std::array<int, 4>{0, 0, 255, 255}));
    }
    {
        // Track-list drawing finds it the same way; outside its range it is not drawn.
        ScriptedRequest r(instruction({}, {1}, {}, {8, 4}, {still}), MediaTime::fromSeconds(6));
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 4, 1), (std::array<int, 4>{0, 0, 255, 255}));
    }
    QFile::remove(path);
    ScriptedRequest r(instruction({layer(1, 0)}, {}, {}, {8, 4}, {still}), MediaTime(0, 600));
    compositor.startRequest(r);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(pixelBytes(r.output, 4, 1), (std::array<int, 4>{0, 0, 255, 255}));
}

namespace {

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

} // namespace

TEST(TransitionCompositor, MultiplyAndScreenMatchTheKernelFormulas) {
    TransitionCompositor compositor;
    const ColorRGBA base{0.8, 0.6, 0.2, 1}, top{0.5, 0.25, 0.9, 1};
    for (const auto& [mode, name] :
         {std::pair{BlendMode::multiply, "multiply"}, {BlendMode::screen, "screen"}}) {
        ScriptedRequest r(instruction({layer(1, 0), layer(2, 1, mode)}), MediaTime(0, 600));
        r.frames[1] = solidFrame(8, 4, base);
        r.frames[2] = solidFrame(8, 4, top);
        compositor.startRequest(r);
        const auto px = pixelBytes(r.output, 2, 2);
        const double cb[3] = {base.red, base.green, base.blue}, cs[3] = {top.red, top.green, top.blue};
        for (int c = 0; c < 3; ++c) {
            const double want = mode == BlendMode::multiply ? cb[c] * cs[c] : cb[c] + cs[c] - cb[c] * cs[c];
            EXPECT_NEAR(px[size_t(c)], want * 255, 1.01) << name << " channel " << c;
        }
    }
}

TEST(TransitionCompositor, AFailedMiddleLayerLeavesTheOthersVisible) {
    TransitionCompositor compositor;
    // Renders: background (0), layer 1 (1), layer 2 (2), layer 3 (3); the middle layer fails.
    compositor.ciContext().setFailsNthTextureRender(2);
    ScriptedRequest r(instruction({layer(1, 0), layer(2, 1), layer(3, 2, BlendMode::multiply)}),
                      MediaTime(0, 600));
    r.frames[1] = solidFrame(8, 4, {1, 0.5, 0, 1});
    r.frames[2] = solidFrame(8, 4, {0, 1, 0, 1});
    r.frames[3] = solidFrame(8, 4, {1, 1, 0.5, 1});
    testing::internal::CaptureStdout();
    compositor.startRequest(r);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to render layer to texture"),
              std::string::npos);
    compositor.ciContext().setFailsNthTextureRender(-1);
    // Layer 1 multiplied by layer 3; the failed green layer and the blue canvas show nowhere.
    EXPECT_EQ(pixelBytes(r.output, 3, 1), (std::array<int, 4>{255, 128, 0, 255}));
}

namespace {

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

// One layer, or a transition's pair, blended by a formula that over the canvas is source-over is
// drawn without the kernel or any texture, as the kernel draws it (the same frame with a clear
// layer over it, which the kernel draws) up to the kernel's rounding: its output is rounded to
// bytes, and so are the layer and the canvas it reads, which a translucent layer lets through
// (a half step each at most). Other formulas keep the kernel, which falls back to the canvas
// when it has no textures.
TEST(TransitionCompositor, OneLayerOverTheCanvasNeedsNoKernel) {
    struct Case {
        const char* what;
        BlendMode mode;
        ColorValue canvas;
        bool direct;
    };
    const Case cases[] = {
        {"normal over blue", BlendMode::normal, {0, 0, 1, 1}, true},
        {"normal over translucent", BlendMode::normal, {0.3, 0.6, 0.9, 0.5}, true},
        {"normal over clear", BlendMode::normal, {0.5, 0.5, 0.5, 0}, true},
        {"a mode the kernel lacks", BlendMode::add, {0.2, 0.4, 0.6, 1}, true},
        {"multiply over white", BlendMode::multiply, {1, 1, 1, 1}, true},
        {"multiply over translucent white", BlendMode::multiply, {1, 1, 1, 0.4}, true},
        {"screen over black", BlendMode::screen, {0, 0, 0, 1}, true},
        {"difference over translucent black", BlendMode::difference, {0, 0, 0, 0.3}, true},
        {"luminosity over clear", BlendMode::luminosity, {0, 0, 0, 0}, true},
        {"multiply over blue", BlendMode::multiply, {0, 0, 1, 1}, false},
        {"screen over white", BlendMode::screen, {1, 1, 1, 1}, false},
        {"darken over white", BlendMode::darken, {1, 1, 1, 1}, false},
        {"overlay over grey", BlendMode::overlay, {0.5, 0.5, 0.5, 1}, false},
    };
    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(10, 2);
    e.duration = 2;
    e.transitionType = TransitionType::crossDissolve;
    e.trackAID = 1;
    e.trackBID = 2;
    auto device = ComputeDevice::create();
    TransitionCompositor compositor(device);
    compositor.setEffectsHook([](const std::vector<Effect>&, const Image& image, const EffectCallContext&) {
        return image; // an adjustment layer that changes nothing
    });
    float largest = 0;
    for (const Case& c : cases)
        for (const double alpha : {1.0, 0.6, -1.0})
            for (const int kind : {0, 1, 2}) {
                // A layered frame, a transition frame, a layered frame under an adjustment layer.
                const bool transition = kind == 1, covered = kind == 2;
                const std::string what = std::string(c.what) + ", alpha " + std::to_string(alpha) +
                                         (transition ? ", transition"
                                          : covered  ? ", adjusted"
                                                     : ", layered");
                const auto draw = [&](bool clearLayer, bool texturesFail) {
                    std::vector<LayerInfo> layers{layer(1, 0, c.mode), layer(2, 1)};
                    if (clearLayer) layers.push_back(layer(3, 2));
                    ScriptedRequest r(
                        std::make_shared<TransitionCompositionInstruction>(
                            TimeRange::fromSeconds(0, 100), std::vector<int32_t>{1, 2, 3},
                            transition ? std::vector{e} : std::vector<TransitionTimeRangeEntry>{},
                            std::vector<TimeRangeEffectEntry>{}, std::vector<TextOverlay>{}, QSizeF(16, 8),
                            false, std::vector<ImageClipEntry>{}, c.canvas, layers,
                            covered ? std::vector{AdjustmentLayerEntry{TimeRange::fromSeconds(0, 100),
                                                                       oneEffect(), 0}}
                                    : std::vector<AdjustmentLayerEntry>{}),
                        MediaTime::fromSeconds(transition ? 10.6 : 3));
                    r.frames[1] = variedPicture(alpha, 1);
                    if (transition) r.frames[2] = variedPicture(alpha, 2);
                    r.frames[3] = solidFrame(16, 8, {0, 0, 0, 0});
                    device->setFault(ComputeDevice::Fault::texture, texturesFail);
                    compositor.startRequest(r);
                    device->setFault(ComputeDevice::Fault::texture, false);
                    EXPECT_FALSE(r.error) << what;
                    return r.output;
                };
                const QImage kernel = draw(true, false), drawn = draw(false, false),
                             withoutTextures = draw(false, true);
                ASSERT_EQ(drawn.size(), QSize(16, 8)) << what;
                const float canvas[4] = {float(c.canvas.red * c.canvas.alpha),
                                         float(c.canvas.green * c.canvas.alpha),
                                         float(c.canvas.blue * c.canvas.alpha), float(c.canvas.alpha)};
                for (int y = 0; y < 8; ++y)
                    for (int i = 0; i < 64; ++i) {
                        // Components beyond 0…1 are limited in the frame only where something
                        // is laid over it; elsewhere as the frame is converted to 8 bits.
                        float got = reinterpret_cast<const float*>(drawn.constScanLine(y))[i];
                        if (!covered) got = std::clamp(got, 0.0f, 1.0f);
                        const float want = reinterpret_cast<const float*>(kernel.constScanLine(y))[i];
                        largest = std::max(largest, std::abs(got - want));
                        ASSERT_NEAR(got, want, (alpha == 1 ? 1.0 : 2.0) / 255 + 1e-6)
                            << what << ", row " << y << ", float " << i;
                        const float bare =
                            reinterpret_cast<const float*>(withoutTextures.constScanLine(y))[i];
                        ASSERT_EQ(covered ? bare : std::clamp(bare, 0.0f, 1.0f),
                                  c.direct ? got : canvas[i % 4])
                            << what << ", row " << y << ", float " << i;
                    }
            }
    std::printf("largest difference from the kernel: %.3f/255\n", double(largest) * 255);
    // No layer with a picture: the translucent canvas alone, without textures either.
    device->setFault(ComputeDevice::Fault::texture, true);
    const ColorValue canvas{0.3, 0.6, 0.9, 0.5};
    ScriptedRequest r(std::make_shared<TransitionCompositionInstruction>(
                          TimeRange::fromSeconds(0, 100), std::vector<int32_t>{1},
                          std::vector<TransitionTimeRangeEntry>{}, std::vector<TimeRangeEffectEntry>{},
                          std::vector<TextOverlay>{}, QSizeF(16, 8), false, std::vector<ImageClipEntry>{},
                          canvas, std::vector<LayerInfo>{layer(1, 0)}, std::vector<AdjustmentLayerEntry>{}),
                      MediaTime::fromSeconds(3));
    r.frames[1] = QImage();
    compositor.startRequest(r);
    const float* p = reinterpret_cast<const float*>(r.output.constScanLine(5)) + 4 * 9;
    EXPECT_NEAR(p[0], 0.15, 1e-6);
    EXPECT_NEAR(p[1], 0.3, 1e-6);
    EXPECT_NEAR(p[2], 0.45, 1e-6);
    EXPECT_NEAR(p[3], 0.5, 1e-6);
}

TEST(TransitionCompositor, StillsAreCachedByFileState) {
    QTemporaryDir dir;
    const QString path = dir.filePath("still.png");
    QImage png(2, 2, QImage::Format_RGBA8888);
    png.fill(QColor(255, 0, 0));
    ASSERT_TRUE(png.save(path));
    StillImageCache cache;
    TransitionCompositor compositor;
    compositor.setStillImageCache(&cache);
    ImageClipEntry still{TimeRange::fromSeconds(0, 5), QUrl::fromLocalFile(path), 1};
    const auto draw = [&] {
        ScriptedRequest r(instruction({layer(1, 0)}, {}, {}, {8, 4}, {still}), MediaTime(0, 600));
        compositor.startRequest(r);
        return pixelBytes(r.output, 4, 1);
    };
    EXPECT_EQ(draw(), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(draw(), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(cache.misses(), 1);
    EXPECT_EQ(cache.hits(), 1);
    // A replaced file (new size or time) is read again.
    png = QImage(4, 4, QImage::Format_RGBA8888);
    png.fill(QColor(0, 255, 0));
    ASSERT_TRUE(png.save(path));
    EXPECT_EQ(draw(), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(cache.misses(), 2);
    // A deleted file vanishes at once, and leaves the cache.
    QFile::remove(path);
    EXPECT_EQ(draw(), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(cache.bytes(), 0);
    // A file that is not a picture is read once, not on every frame, until it changes.
    const QString junk = dir.filePath("junk.png");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    const int64_t missesBefore = cache.misses();
    EXPECT_TRUE(cache.image(junk, {8, 4}).isEmpty());
    EXPECT_TRUE(cache.image(junk, {8, 4}).isEmpty());
    EXPECT_EQ(cache.misses(), missesBefore + 1);
    // A still is decoded no larger than asked for, keeping its shape.
    EXPECT_EQ(cache.picture(test::stillPng(), {16, 16}).size(), QSize(16, 12));
    // The bound holds: a picture larger than the cache is drawn but never kept.
    StillImageCache tiny(16);
    png.save(path);
    EXPECT_FALSE(tiny.image(path).isEmpty());
    EXPECT_EQ(tiny.bytes(), 0);
}

namespace {

// Sets the process's peak resident size back to its current size (Linux's clear_refs 5); false
// where that is not allowed.
bool resetPeakMemory() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// The process's peak resident size (VmHWM) in bytes.
int64_t peakMemory() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

} // namespace

TEST(TransitionCompositor, PhotosBeyondWholeDecodingDrawScaledWithinBudget) {
    // Each photo decoded whole would take 145 MB (36 MP) or 200 MB (50 MP): more than Qt allows
    // one picture, and many times the 1080p frame it is drawn into.
    struct Case {
        int width, height;
        const char* extension;
    };
    for (const Case c : {Case{7360, 4912, "jpg"}, Case{8660, 5774, "png"}}) {
        SCOPED_TRACE(c.extension);
        const QString path = test::largeStill(c.width, c.height, QString::fromLatin1(c.extension));
        ASSERT_FALSE(path.isEmpty());
        StillImageCache cache;
        TransitionCompositor compositor;
        compositor.setStillImageCache(&cache);
        ImageClipEntry still{TimeRange::fromSeconds(0, 5), QUrl::fromLocalFile(path), 1};
        ScriptedRequest r(instruction({layer(1, 0)}, {}, {}, {1920, 1080}, {still}), MediaTime(0, 600));
        const bool measured = resetPeakMemory();
        const int64_t before = peakMemory();
        compositor.startRequest(r);
        const int64_t peak = peakMemory() - before;
        ASSERT_FALSE(r.output.isNull());
        // Fitted by height: about 1618 × 1080, centred; red left of the middle, blue right of it.
        const auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
            for (int k = 0; k < 4; ++k)
                if (std::abs(got[k] - want[k]) > 4) return false;
            return true;
        };
        EXPECT_TRUE(near(pixelBytes(r.output, 500, 540), {255, 0, 0, 255}));
        EXPECT_TRUE(near(pixelBytes(r.output, 1400, 540), {0, 0, 255, 255}));
        // The cache holds one picture of the drawn size, not the photo.
        EXPECT_LE(cache.bytes(), int64_t(1920) * 1080 * 4 + 4096);
        // The output frame (1920 × 1080 floats, 33 MB) plus a picture or two at the drawn size.
        if (measured) {
            EXPECT_LT(peak, int64_t(100) << 20);
        }
    }
}

TEST(TransitionCompositor, VideoWithStraightAlphaShowsTheCanvasWhereItIsTransparent) {
    // ProRes 4444 decodes with straight alpha: red at alpha 0 must let the canvas (blue) through
    // untouched, not add its red to it (magenta).
    const QString path = test::proresAlphaClip();
    ASSERT_FALSE(path.isEmpty());
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    ASSERT_TRUE(tracks && !tracks.value().empty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(track->insertTimeRange({MediaTime::zero(), MediaTime(6, 30)}, tracks.value().front(),
                                       MediaTime::zero()));
    auto video = std::make_shared<VideoComposition>();
    video->renderSize = QSizeF(1920, 1080);
    video->frameDuration = MediaTime(1, 30);
    video->instructions = {instruction({layer(track->trackID(), 0)}, {track->trackID()}, {}, {1920, 1080})};
    video->customCompositor = [] { return std::make_shared<TransitionCompositor>(); };
    FrameProducer producer(composition, video);
    const auto frame = producer.renderFrame(MediaTime(3, 30));
    ASSERT_TRUE(bool(frame));
    const QImage& image = frame.value().image;
    EXPECT_EQ(pixelBytes(image, 480, 540), (std::array<int, 4>{0, 0, 255, 255}));
    // The opaque half is the clip's green (the untagged picture's matrix aside).
    const auto right = pixelBytes(image, 1440, 540);
    EXPECT_LT(right[0], 40);
    EXPECT_GT(right[1], 200);
    EXPECT_LT(right[2], 40);
    EXPECT_EQ(right[3], 255);
}

TEST(TransitionCompositor, EffectEntriesByTrackTimeAndSpeed) {
    TimeRangeEffectEntry own{TimeRange::fromSeconds(0, 10), oneEffect(), 2,  2.0,
                             QUrl::fromLocalFile("/a.mov"), 1,           {}, 0};
    TimeRangeEffectEntry other = own;
    other.trackID = 2;
    other.effects = {Effect(EffectType::brightness), Effect(EffectType::contrast)};
    // Keyframed at 2× throughout (the constant speed of 1 is not used): media 0…8 plays in 4 s.
    TimeRangeEffectEntry ramped = own;
    ramped.timeRange = TimeRange::fromSeconds(20, 10);
    ramped.clipTimelineStart = 20;
    ramped.clipSpeedKeyframes = {SpeedKeyframe(0, 2, EasingMode::linear),
                                 SpeedKeyframe(8, 2, EasingMode::linear)};
    ramped.clipSpeed = 1;
    ramped.clipMediaDuration = 8;
    TransitionCompositor compositor;
    EffectLog log;
    compositor.setEffectsHook(log.hook());
    {
        // Layer list: only the layer's own track's entries.
        ScriptedRequest r(instructionWith({layer(1, 0)}, {}, {}, {own, other}), MediaTime::fromSeconds(3));
        r.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(r);
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].count, 1u);
        EXPECT_DOUBLE_EQ(log.calls[0].clipLocalTime, 2.0); // (3 − 2) × 2
        EXPECT_TRUE(log.calls[0].exportMode);
        EXPECT_EQ(log.calls[0].url, QUrl::fromLocalFile("/a.mov"));
    }
    log.calls.clear();
    {
        // Track list: every entry covering the time, on every track.
        ScriptedRequest r(instructionWith({}, {1}, {}, {own, other}), MediaTime::fromSeconds(3));
        r.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(r);
        EXPECT_EQ(log.calls.size(), 2u);
    }
    log.calls.clear();
    {
        // A range starting at 1001/30000 s: the frame at that time counts as 20/600 s (before the
        // range) in layer-list drawing, and exactly in track-list drawing.
        TimeRangeEffectEntry early = own;
        early.timeRange = TimeRange{MediaTime(1001, 30000), MediaTime(600, 600)};
        ScriptedRequest byLayer(instructionWith({layer(1, 0)}, {}, {}, {early}), MediaTime(1001, 30000));
        byLayer.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(byLayer);
        EXPECT_EQ(log.calls.size(), 0u);
        ScriptedRequest byTrack(instructionWith({}, {1}, {}, {early}), MediaTime(1001, 30000));
        byTrack.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(byTrack);
        EXPECT_EQ(log.calls.size(), 1u);
    }
    log.calls.clear();
    {
        // Speed keyframes: the media offset shown, on ordinary frames as on transition frames.
        ScriptedRequest r(instructionWith({layer(1, 0)}, {}, {}, {ramped}), MediaTime::fromSeconds(23));
        r.frames[1] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(r);
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_NEAR(log.calls[0].clipLocalTime, 6.0, 1e-9); // 3 s at 2×
    }
}

TEST(ClipLocalTime, ConstantSpeedAndKeyframes) {
    EXPECT_DOUBLE_EQ(clipLocalTime(12, 10, 2, {}, 0), 4);
    // 1× rising linearly to 3× over media 0…8: timeline offset of media m is ∫ dm / (1 + m/4).
    const std::vector<SpeedKeyframe> ramp{SpeedKeyframe(0, 1, EasingMode::linear),
                                          SpeedKeyframe(8, 3, EasingMode::linear)};
    const double m = 4 * (std::exp(2.0 / 4) - 1); // timeline offset 2 = 4 ln(1 + m/4)
    EXPECT_NEAR(clipLocalTime(12, 10, 1, ramp, 8), m, 8.0 / std::pow(2, 40));
    EXPECT_NEAR(clipLocalTime(5, 10, 1, ramp, 8), 0, 8.0 / std::pow(2, 40));  // before the clip
    EXPECT_NEAR(clipLocalTime(40, 10, 1, ramp, 8), 8, 8.0 / std::pow(2, 40)); // past its end
}

TEST(TransitionCompositor, TransitionFramesMixTheClipsInPlaceOfTheirLayers) {
    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(10, 2);
    e.duration = 2;
    e.transitionType = TransitionType::crossDissolve;
    e.trackAID = 3;
    e.trackBID = 1;
    e.clipBEffects = oneEffect();
    e.clipBTimelineStart = 10;
    e.clipBSpeed = 2;
    e.clipBAssetURL = QUrl::fromLocalFile("/b.mov");
    TransitionCompositor compositor;
    EffectLog log;
    compositor.setEffectsHook(log.hook());
    {
        // B on the first layer, A on the third: the mix takes the first layer's place and blend
        // mode; the third layer draws nothing. Halfway: red and green dissolve; the middle layer
        // (blue, multiply with a white-ish frame) sits over the mix.
        ScriptedRequest r(
            instructionWith({layer(1, 0), layer(2, 1, BlendMode::multiply), layer(3, 2)}, {}, {e}, {}),
            MediaTime::fromSeconds(11));
        r.frames[1] = solidFrame(8, 4, {0, 1, 0, 1});
        r.frames[2] = solidFrame(8, 4, {1, 1, 1, 1});
        r.frames[3] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 2, 2), (std::array<int, 4>{128, 128, 0, 255}));
        // Only B has effects (A's empty list is skipped), at (11 − 10) × 2.
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_DOUBLE_EQ(log.calls[0].clipLocalTime, 2);
        EXPECT_EQ(log.calls[0].url, QUrl::fromLocalFile("/b.mov"));
    }
    {
        // Neither transition track among the layers: no trace of either clip.
        ScriptedRequest r(instructionWith({layer(2, 0)}, {}, {e}, {}), MediaTime::fromSeconds(11));
        r.frames[1] = solidFrame(8, 4, {0, 1, 0, 1});
        r.frames[3] = solidFrame(8, 4, {1, 0, 0, 1});
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 2, 2), (std::array<int, 4>{0, 0, 255, 255}));
    }
    {
        // No layer list: the mix is the frame; a missing clip A mixes with the canvas.
        ScriptedRequest r(instructionWith({}, {1, 3}, {e}, {}), MediaTime::fromSeconds(10));
        r.frames[1] = solidFrame(8, 4, {0, 1, 0, 1});
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 2, 2),
                  (std::array<int, 4>{0, 0, 255, 255})); // progress 0: A, the canvas
    }
}

// Sources offered as rows draw the frames their float copies draw, bit for bit: ordinary and
// transition frames, with the effect chain's brightness and blur, a turned layer and a source
// smaller than the canvas.
TEST(TransitionCompositor, SourcesReadAsRowsDrawTheSameFrames) {
    const auto patterned = [](int w, int h, int seed) {
        QImage f(w, h, kFloatFrameFormat);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = reinterpret_cast<float*>(f.scanLine(y)) + 4 * x;
                p[0] = float((x * 7 + seed) % 13) / 12.0f, p[1] = float((y * 5 + seed) % 7) / 6.0f;
                p[2] = float((x + y + seed) % 5) / 4.0f, p[3] = 1.0f;
            }
        return f;
    };
    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(10, 2);
    e.duration = 2;
    e.transitionType = TransitionType::crossDissolve;
    e.trackAID = 1;
    e.trackBID = 2;
    e.clipAEffects = {Effect(EffectType::brightness)};
    e.clipBEffects = {Effect(EffectType::gaussianBlur)};
    const std::vector<TimeRangeEffectEntry> effects{
        {TimeRange::fromSeconds(0, 100), {Effect(EffectType::brightness)}, 0, 1, {}, 1, {}, 0},
        {TimeRange::fromSeconds(0, 100), {Effect(EffectType::gaussianBlur)}, 0, 1, {}, 2, {}, 0}};
    const std::vector<LayerInfo> layers{layer(1, 0), layer(2, 1, BlendMode::screen),
                                        layer(3, 2, BlendMode::normal, QTransform(0, 1, -1, 0, 2, 0))};
    const auto size = QSizeF(64, 36);
    const auto make = [&](std::vector<TransitionTimeRangeEntry> transitions) {
        return std::make_shared<TransitionCompositionInstruction>(
            TimeRange::fromSeconds(0, 100), std::vector<int32_t>{1, 2, 3}, std::move(transitions), effects,
            std::vector<TextOverlay>{}, size, true, std::vector<ImageClipEntry>{}, ColorValue{0, 0, 1, 1},
            layers, std::vector<AdjustmentLayerEntry>{});
    };
    TransitionCompositor compositor;
    for (const auto& [instruction, seconds] :
         {std::pair{make({}), 3.0}, std::pair{make({e}), 10.5}, std::pair{make({e}), 11.7}}) {
        QImage outputs[2];
        for (int rows = 0; rows < 2; ++rows) {
            ScriptedRequest r(instruction, MediaTime::fromSeconds(seconds));
            r.frames[1] = patterned(64, 36, 1);
            r.frames[2] = patterned(64, 36, 2);
            r.frames[3] = patterned(40, 30, 3);
            r.offersRows = rows == 1;
            compositor.startRequest(r);
            ASSERT_FALSE(r.error);
            EXPECT_EQ(*r.rowReads > 0, rows == 1);
            outputs[rows] = r.output;
        }
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        for (int y = 0; y < outputs[0].height(); ++y)
            ASSERT_EQ(std::memcmp(outputs[0].constScanLine(y), outputs[1].constScanLine(y),
                                  size_t(outputs[0].width()) * 16),
                      0)
                << "at " << seconds << " s, row " << y;
    }
}

// A rehearsal draws the first band of each picture only, and finishes without a frame.
TEST(TransitionCompositor, RehearsalsDrawOneBand) {
    // 2048 float pixels a row: bands of 200 rows at most 9 MiB each, three to the frame.
    const QSizeF size(2048, 600);
    const auto make = [&](std::vector<TransitionTimeRangeEntry> transitions, std::vector<LayerInfo> layers) {
        return std::make_shared<TransitionCompositionInstruction>(
            TimeRange::fromSeconds(0, 100), std::vector<int32_t>{1, 2}, std::move(transitions),
            std::vector<TimeRangeEffectEntry>{}, std::vector<TextOverlay>{}, size, true,
            std::vector<ImageClipEntry>{}, ColorValue{0, 0, 1, 1}, std::move(layers),
            std::vector<AdjustmentLayerEntry>{});
    };
    TransitionTimeRangeEntry e;
    e.timeRange = TimeRange::fromSeconds(10, 2);
    e.duration = 2;
    e.trackAID = 1;
    e.trackBID = 2;
    auto device = ComputeDevice::create();
    TransitionCompositor compositor(device);
    const QImage frame = solidFrame(2048, 600, {1, 0, 0, 1});
    struct Case {
        const char* what;
        std::shared_ptr<TransitionCompositionInstruction> instruction;
        int tracks;
        bool textures; // whether the kernel and its textures draw it
    };
    const Case cases[] = {
        {"two layers", make({}, {layer(1, 0), layer(2, 1)}), 2, true},
        {"a transition", make({e}, {layer(1, 0), layer(2, 1)}), 2, false},
        {"one layer", make({}, {layer(1, 0)}), 1, false},
    };
    for (const Case& c : cases) {
        int reads[2] = {0, 0};
        for (const bool rehearsal : {false, true}) {
            ScriptedRequest r(c.instruction, MediaTime::fromSeconds(11));
            r.frames[1] = r.frames[2] = frame;
            r.offersRows = true;
            r.rehearsal = rehearsal;
            // A picture drawn without textures is rehearsed without them too.
            device->setFault(ComputeDevice::Fault::texture, !c.textures);
            compositor.startRequest(r);
            device->setFault(ComputeDevice::Fault::texture, false);
            ASSERT_FALSE(r.error) << c.what;
            EXPECT_EQ(r.output.isNull(), rehearsal) << c.what;
            EXPECT_EQ(r.framesMade, rehearsal ? 0 : 1) << c.what;
            reads[rehearsal] = *r.rowReads;
        }
        EXPECT_EQ(reads[0], c.tracks * 600) << c.what; // every row of each track once
        EXPECT_EQ(reads[1], c.tracks * 200) << c.what;
    }
}

TEST(TransitionCompositor, AdjustmentLayersApplyOverTheComposite) {
    AdjustmentLayerEntry adjust{TimeRange::fromSeconds(1, 2), oneEffect(), 1};
    TransitionCompositor compositor;
    EffectLog log;
    compositor.setEffectsHook(log.hook());
    for (const double t : {0.5, 2.5}) {
        ScriptedRequest r(instructionWith({}, {}, {}, {}, {adjust}), MediaTime::fromSeconds(t));
        compositor.startRequest(r);
    }
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(log.calls[0].clipLocalTime, 1.5);
    EXPECT_FALSE(log.calls[0].url);
}

TEST(TransitionCompositor, TextOverlaysLieOverTheFrame) {
    TextOverlay o(QStringLiteral("█"), 0, 10);
    o.fontFamily = QStringLiteral("DejaVu Sans");
    o.fontSize = 2000; // bounded to 1000 at 1080: fills a 64 × 32 canvas
    o.colorGreen = o.colorBlue = 0;
    o.hasShadow = false;
    const auto i = std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 100), std::vector<int32_t>{}, std::vector<TransitionTimeRangeEntry>{},
        std::vector<TimeRangeEffectEntry>{}, std::vector<TextOverlay>{o}, QSizeF(64, 32), false,
        std::vector<ImageClipEntry>{}, ColorValue{0, 0, 1, 1}, std::vector<LayerInfo>{},
        std::vector<AdjustmentLayerEntry>{});
    TransitionCompositor compositor;
    for (const double t : {1.0, 11.0}) {
        ScriptedRequest r(i, MediaTime::fromSeconds(t));
        compositor.startRequest(r);
        EXPECT_EQ(pixelBytes(r.output, 32, 16),
                  t < 10 ? (std::array<int, 4>{255, 0, 0, 255}) : (std::array<int, 4>{0, 0, 255, 255}));
    }
}
