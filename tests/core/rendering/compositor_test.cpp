// The compositing instruction and the compositor shell: request dispatch and its errors,
// transition progress, orientation codes, the layer list and the blending pass with its
// fallbacks, driven through a scripted frame request.
#include "CompositorTestSupport.h"

using namespace cutova;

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
