// The real main window over the application's services, offscreen, with one stored project (every
// file its clips use in its media library) in the process's private data folder (the caller
// points XDG_DATA_HOME at a temporary folder first), for benches that open the editor on it.
#pragma once

#include "support/EditorProjects.h"

#include "app/MainWindow.h"
#include "composition/CompositionService.h"
#include "editor/EditorView.h"
#include "model/Project.h"
#include "state/AppState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace cutova::bench {

// The window is 1440x900, shown, on the start screen until the caller opens `summary`.
struct EditorFixture {
    std::unique_ptr<AppState> appState;
    std::unique_ptr<MainWindow> window;
    ProjectSummary summary;
    CompositionService composition;

    explicit EditorFixture(const Project& project) {
        AppStateServices services = AppStateServices::shared();
        appState = std::make_unique<AppState>(services);
        appState->setHasCompletedOnboarding(true);
        (void)services.storage->saveProject(project, mediaOfClips(project));
        summary.id = project.id;
        summary.name = project.name;
        MainWindowServices windowServices;
        windowServices.start.storage = services.storage;
        windowServices.start.clock = services.clock;
        windowServices.editor = EditorServices::application();
        windowServices.editor.timeline.compositionBuilder = &composition;
        window = std::make_unique<MainWindow>(*appState, windowServices);
        window->resize(1440, 900);
        window->show();
        QApplication::processEvents();
    }
};

// The process's resident memory, in MB.
inline double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until `done` holds; false after `milliseconds`. The loop sleeps between
// events (a timer wakes it every 2 ms to look), so the bench's own waiting takes no core from the
// editor's work on the CPUs it is pinned to.
inline bool runUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    QTimer look;
    look.start(2);
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace cutova::bench
