// One 1920×1080 transition frame at progress 0.5 through the compositor, for the dissolve and for
// each transition drawn by a per-pixel rule (page curl, ripple, swipe, bars), the two clips each
// carrying a brightness lift so that drawing an input costs what a clip with an effect costs.
// The compositor draws the frame in bands; a rule that drew both inputs over the whole frame for
// every band cost several frames' worth of input per frame. Compare each rule's time with the
// dissolve's.
// Run: taskset -c 0,1 bench_transition_bench
#include "image/Filter.h"
#include "media/FrameConversion.h"
#include "rendering/TransitionCompositor.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

using namespace cutova;

namespace {

class BenchRequest final : public VideoCompositionRequest {
  public:
    BenchRequest(std::shared_ptr<const TransitionCompositionInstruction> i, MediaTime t, std::map<int32_t, QImage> f)
        : instruction_(std::move(i)), time_(t), frames_(std::move(f)) {}
    MediaTime compositionTime() const override { return time_; }
    const VideoCompositionInstruction& instruction() const override { return *instruction_; }
    QSizeF renderSize() const override { return instruction_->renderSize; }
    QImage sourceFrame(int32_t track) const override { return frames_.at(track); }
    SourceRows sourceRows(int32_t track) const override {
        const QImage frame = frames_.at(track);
        return {frame.size(), [frame](int row, int x, int width, float* out) {
                    std::memcpy(out, frame.constScanLine(row) + size_t(x) * 16, size_t(width) * 16);
                }, true};
    }
    // The frame is handed over, not shared: a frame the request still held would be copied whole
    // the first time the compositor wrote to it, which the pipeline's pooled frames never are.
    QImage newFrame() const override {
        QImage frame = std::exchange(output, QImage());
        return frame.isNull() ? QImage(1920, 1080, kFloatFrameFormat) : frame;
    }
    void finish(QImage frame) override { output = std::move(frame); }
    void finish(VideoCompositionError) override {}
    mutable QImage output;

  private:
    std::shared_ptr<const TransitionCompositionInstruction> instruction_;
    MediaTime time_;
    std::map<int32_t, QImage> frames_;
};

QImage gradientFrame(float tint) {
    QImage f(1920, 1080, kFloatFrameFormat);
    for (int y = 0; y < f.height(); ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < f.width(); ++x, p += 4) {
            p[0] = float(x) / 1920, p[1] = float(y) / 1080, p[2] = tint, p[3] = 1;
        }
    }
    return f;
}

Image brighter(const std::vector<Effect>& effects, const Image& image, const EffectCallContext& c) {
    Image out = image;
    for (const Effect& e : effects) {
        if (e.type != EffectType::brightness) continue;
        if (auto r = applyFilter(QStringLiteral("CIColorMatrix"),
                                 {{FilterKey::image, out},
                                  {QStringLiteral("inputBiasVector"), std::vector<double>{0.1, 0.1, 0.1, 0}}}))
            out = r->cropped(c.renderRect);
    }
    return out;
}

void transitionFrame(benchmark::State& state, TransitionType type) {
    TransitionTimeRangeEntry entry;
    entry.timeRange = TimeRange::fromSeconds(0, 1);
    entry.duration = 1;
    entry.transitionType = type;
    entry.trackAID = 1;
    entry.trackBID = 2;
    entry.clipAEffects = entry.clipBEffects = {Effect(EffectType::brightness)};
    const auto instruction = std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 10), std::vector<int32_t>{1, 2}, std::vector<TransitionTimeRangeEntry>{entry},
        std::vector<TimeRangeEffectEntry>{}, std::vector<TextOverlay>{}, QSizeF(1920, 1080), true,
        std::vector<ImageClipEntry>{}, ColorValue{0, 0, 0, 1},
        std::vector<LayerInfo>{{1, 0, BlendMode::normal, {}}, {2, 1, BlendMode::normal, {}}},
        std::vector<AdjustmentLayerEntry>{});
    TransitionCompositor compositor;
    compositor.setEffectsHook(brighter);
    BenchRequest request(instruction, MediaTime(1, 2), {{1, gradientFrame(0.2f)}, {2, gradientFrame(0.8f)}});
    for (auto _ : state) {
        compositor.startRequest(request);
        benchmark::DoNotOptimize(request.output.constBits());
    }
}

} // namespace

BENCHMARK_CAPTURE(transitionFrame, crossDissolve, TransitionType::crossDissolve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(transitionFrame, pageCurl, TransitionType::pageCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(transitionFrame, ripple, TransitionType::ripple)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(transitionFrame, swipe, TransitionType::swipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(transitionFrame, bars, TransitionType::bars)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// The console's lines, and then each rule's time beside the dissolve's with the aim (at most 2×).
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Single runs, or the median when runs are repeated: a benchmark's aggregates are
        // reported after its runs, so the median is the time kept.
        for (const Run& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto dissolve = times_.find("transitionFrame/crossDissolve/real_time");
        if (dissolve == times_.end() || !(dissolve->second > 0)) return;
        std::printf("\nEach transition beside the dissolve (aim: at most 2x):\n");
        for (const auto& [name, time] : times_)
            std::printf("  %-44s %5.2fx\n", name.c_str(), time / dissolve->second);
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
