// The music panel's search tab with many results: what showing a new list of results costs, and
// what one published download-progress step costs while they are listed. Rows are made as they
// come into view, so both should cost the same with 12,000 results as with 20; the "rowsMade"
// counter says how many rows the panel made.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_music_panel_bench
#include "support/EngineHarness.h"

#include "sound/SidebarMusicPanel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

namespace {

using namespace cutova;

std::vector<FreesoundSound> musicBenchResults(std::size_t count, std::int64_t firstID) {
    std::vector<FreesoundSound> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i].id = firstID + std::int64_t(i);
        out[i].name = QStringLiteral("Rain Take %1").arg(i + 1);
        out[i].username = QStringLiteral("fieldrec");
        out[i].license = QStringLiteral("Attribution");
        out[i].duration = 12.5;
        out[i].avgRating = 4.2;
    }
    return out;
}

struct MusicPanelHarness {
    QTemporaryDir folder;
    bench::EngineHarness engine;
    BundledSoundLibrary library{QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("sounds"))};
    FreesoundService service{FreesoundConfiguration{}, folder.filePath(QStringLiteral("cache"))};
    SidebarMusicPanel panel{engine.app, engine.engine, &library, &service};

    MusicPanelHarness() {
        panel.resize(320, 800);
        panel.show();
        panel.setActiveTab(MusicPanelTab::search);
        QApplication::processEvents();
    }
    void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A new list of results replaces the one shown (a new search).
void MusicPanelShowResults(benchmark::State& state) {
    MusicPanelHarness h;
    const std::size_t count = std::size_t(state.range(0));
    const std::vector<FreesoundSound> lists[2] = {musicBenchResults(count, 1), musicBenchResults(count, 1000000)};
    int turn = 0;
    for (auto _ : state) {
        h.service.results = lists[turn++ % 2];
        h.settle();
    }
    state.counters["rowsShown"] = double(h.panel.resultRows().size());
}
BENCHMARK(MusicPanelShowResults)->Arg(20)->Arg(12000)->Unit(benchmark::kMillisecond);

// One download-progress step of one result while the list is shown.
void MusicPanelProgressStep(benchmark::State& state) {
    MusicPanelHarness h;
    h.service.results = musicBenchResults(std::size_t(state.range(0)), 1);
    h.settle();
    const std::size_t before = h.panel.resultRowsMade();
    int step = 0;
    for (auto _ : state) {
        h.service.downloadProgress = std::map<std::int64_t, double>{{2, (step++ % 100) / 100.0}};
        h.settle();
    }
    state.counters["rowsMade"] = double(h.panel.resultRowsMade() - before);
}
BENCHMARK(MusicPanelProgressStep)->Arg(20)->Arg(12000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Nothing of the user's is read or written.
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
