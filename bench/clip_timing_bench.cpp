// Clip timing runs for every rendered frame (frame time -> media time) and on every layout pass,
// so each query is measured alone on a clip with a 10-keyframe eased speed ramp, and the inverse
// (media offset of a timeline offset, the renderer's query) also on a linear ramp. The
// "allocs/call" counter counts heap allocations made inside the timed loop; it must stay 0.
#include "model/Clip.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

namespace {

using namespace cutova;

Clip rampedClip() {
    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")),
                             QStringLiteral("take.mov"), 60, MediaType::video),
              12);
    clip.mediaStart = 4;
    clip.mediaDuration = 40;
    const EasingMode easings[] = {EasingMode::easeIn, EasingMode::easeOut, EasingMode::easeInOut};
    // Stored out of time order, as an editor may leave them, so every query sorts.
    for (int i = 9; i >= 0; --i)
        clip.speedKeyframes.push_back(SpeedKeyframe(i * 4.0, 0.5 + (i % 4) * 0.75, easings[i % 3]));
    return clip;
}

// The same clip with linear segments only, whose inverse is closed-form.
Clip linearClip() {
    Clip clip = rampedClip();
    for (SpeedKeyframe& k : clip.speedKeyframes)
        k.easing = EasingMode::linear;
    return clip;
}

template <class Query> void measure(benchmark::State& state, Query query, const Clip& clip = rampedClip()) {
    double t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(clip, t));
        t += 0.37;
        if (t > 40) t = 0;
    }
    state.counters["allocs/call"] = bench::allocationsPerIteration(before);
}

void BM_TimelineDuration(benchmark::State& state) {
    measure(state, [](const Clip& c, double) { return c.timelineDuration(); });
}
void BM_TimelineOffset(benchmark::State& state) {
    measure(state, [](const Clip& c, double m) { return c.timelineOffset(m); });
}
void BM_MediaOffset(benchmark::State& state) {
    measure(state, [](const Clip& c, double t) { return c.mediaOffset(t); });
}
void BM_MediaOffsetLinearRamp(benchmark::State& state) {
    measure(
        state, [](const Clip& c, double t) { return c.mediaOffset(t); }, linearClip());
}
void BM_SpeedAtMediaOffset(benchmark::State& state) {
    measure(state, [](const Clip& c, double m) { return c.speedAtMediaOffset(m); });
}

} // namespace

BENCHMARK(BM_TimelineDuration);
BENCHMARK(BM_TimelineOffset);
BENCHMARK(BM_MediaOffset);
BENCHMARK(BM_MediaOffsetLinearRamp);
BENCHMARK(BM_SpeedAtMediaOffset);
BENCHMARK_MAIN();
