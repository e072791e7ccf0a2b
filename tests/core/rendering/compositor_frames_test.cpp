// The compositor, continued: photos beyond whole decoding, straight alpha, effect entries by
// track time and speed, transitions in place of their layers, sources read as rows, rehearsals,
// adjustment layers and text overlays.
#include "CompositorTestSupport.h"

using namespace cutova;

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
