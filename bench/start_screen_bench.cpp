// The start screen over 1,000 stored projects, each with a 480x270 thumbnail, in a 1280x800 window
// (offscreen). What a user with a long history pays for:
//
//   showScreen       the screen is built, listed in full and painted once; "rss_MB" is how much
//                    resident memory the shown screen holds (taken after it is painted, less what
//                    the process held before), "cards" how many card widgets it built
//   searchKeystroke  one keystroke in the search field ("P", "Pr", ... "Project 1" and back to
//                    empty, in turn), with the repaint it causes; CPU time is the whole process's
//
// The projects live in a private data folder under XDG_DATA_HOME, made once per run.
#include "start/ProjectBrowserView.h"
#include "start/ProjectCardView.h"
#include "start/Workspace.h"
#include "state/AppState.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace cutova;

namespace {

constexpr int kProjects = 1000;

// Resident memory now, in kB.
long residentKB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = std::atol(line + 6);
            break;
        }
    std::fclose(f);
    return kb;
}

class NoWorkspace : public Workspace {
  public:
    void revealFile(const QString&) override {}
    void openFolder(const QString&) override {}
};

struct Library {
    AppStateServices services = AppStateServices::shared();
    AppState appState{services};
    NoWorkspace workspace;

    Library() {
        const QDateTime now = services.clock->now();
        for (int i = 0; i < kProjects; ++i) {
            Project project(QStringLiteral("Project %1").arg(i, 4, 10, QLatin1Char('0')), ProjectSettings{});
            project.modifiedAt = now.addSecs(-60 * i);
            if (!services.storage->saveProject(project, {})) std::abort();
            QImage picture(480, 270, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, 480, 270);
            gradient.setColorAt(0, QColor::fromHsv(i * 37 % 360, 200, 230));
            gradient.setColorAt(1, QColor(20, 20, 40));
            painter.fillRect(picture.rect(), gradient);
            painter.end();
            if (!services.storage->saveThumbnail(project.id, picture)) std::abort();
        }
    }

    std::unique_ptr<ProjectBrowserView> showScreen() {
        StartScreenServices start;
        start.storage = services.storage;
        start.workspace = &workspace;
        start.clock = services.clock;
        auto screen = std::make_unique<ProjectBrowserView>(appState, start);
        screen->resize(1280, 800);
        screen->show();
        while (appState.recentProjects->size() < std::size_t(kProjects) || services.storage->isListingPending())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
        return screen;
    }

    static void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    static Library& shared() {
        static Library library;
        return library;
    }
};

void showScreen(benchmark::State& state) {
    Library& library = Library::shared();
    for (auto _ : state) {
        Library::settle();
        const long before = residentKB();
        auto screen = library.showScreen();
        state.counters["rss_MB"] = double(residentKB() - before) / 1024.0;
        state.counters["cards"] = double(screen->cards().size());
        state.PauseTiming();
        screen.reset();
        Library::settle();
        state.ResumeTiming();
    }
}
// One iteration: memory freed by a first screen stays with the allocator and would hide a second's.
BENCHMARK(showScreen)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

void searchKeystroke(benchmark::State& state) {
    Library& library = Library::shared();
    auto screen = library.showScreen();
    const QString typed = QStringLiteral("Project 1");
    int step = 0;
    for (auto _ : state) {
        // "P" ... "Project 1", then back to empty, over and over.
        step = (step + 1) % (typed.size() + 1);
        screen->setSearchText(typed.left(step));
        Library::settle();
    }
    state.counters["cards"] = double(screen->cards().size());
}
BENCHMARK(searchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
