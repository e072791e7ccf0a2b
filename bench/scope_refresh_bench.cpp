// One refresh of the preview's video scopes: the published analysis of a 1080p frame turned into
// the three scope pictures (histogram areas, the waveform's and the vectorscope's dots accumulated
// into images) and painted, as the overlay does every 0.1 s with all three shown. The analysis
// itself runs on the service's worker and is measured apart.
#include "playback/ScopeAnalysisService.h"
#include "preview/ScopeViews.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractButton>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

using namespace cutova;

// A 1080p frame with varied colour and brightness, so every scope has spread-out points.
QImage testFrame() {
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    for (int y = 0; y < frame.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            line[x] = qRgb((x * 255) / 1919, (y * 255) / 1079, int(127 + 127 * std::sin(x * 0.01 + y * 0.02)));
    }
    return frame;
}

void publish(ScopeAnalysisService& service, const ScopeAnalysis& a) {
    service.histogramR = a.histogramR;
    service.histogramG = a.histogramG;
    service.histogramB = a.histogramB;
    service.histogramLuma = a.histogramLuma;
    service.waveformColumns = a.waveformColumns;
    service.vectorscopePoints = a.vectorscopePoints;
}

void scopeRefresh(benchmark::State& state) {
    ScopeAnalysisService service;
    ScopeOverlayView overlay(service, nullptr);
    service.isActive = true;
    overlay.toggle(1)->click();
    overlay.toggle(2)->click();
    const ScopeAnalysis analysis = ScopeAnalysisService::analyze(testFrame());
    QImage target(overlay.sizeHint().expandedTo(QSize(216, 300)), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        publish(service, analysis); // the waveform and vectorscope accumulate their dots here
        target.fill(Qt::transparent);
        QPainter painter(&target);
        overlay.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["waveformPoints"] = double(analysis.waveformColumns.size() * analysis.waveformColumns.front().size());
    state.counters["vectorscopePoints"] = double(analysis.vectorscopePoints.size());
}
BENCHMARK(scopeRefresh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void scopePublishOnly(benchmark::State& state) {
    ScopeAnalysisService service;
    ScopeOverlayView overlay(service, nullptr);
    service.isActive = true;
    overlay.toggle(1)->click();
    overlay.toggle(2)->click();
    const ScopeAnalysis analysis = ScopeAnalysisService::analyze(testFrame());
    for (auto _ : state) publish(service, analysis);
}
BENCHMARK(scopePublishOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void scopeAnalysis1080p(benchmark::State& state) {
    const QImage frame = testFrame();
    for (auto _ : state) benchmark::DoNotOptimize(ScopeAnalysisService::analyze(frame));
}
BENCHMARK(scopeAnalysis1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
