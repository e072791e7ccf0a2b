// Set-up shared by the start-screen tests: a real app state over a private project store (the
// app-state test environment), a workspace that records what it was asked to show, and helpers
// to store projects with chosen names and dates.
#pragma once

#include "core/state/StateTestSupport.h"
#include "start/ProjectBrowserView.h"
#include "start/Workspace.h"

#include <QApplication>

namespace cutova::testing {

class RecordingWorkspace : public Workspace {
  public:
    void revealFile(const QString& path) override { revealed.push_back(path); }
    void openFolder(const QString& path) override { opened.push_back(path); }
    std::vector<QString> revealed;
    std::vector<QString> opened;
};

class StartScreenTest : public AppStateTest {
  protected:
    StartScreenServices startServices(bool canImportMedia = true) {
        StartScreenServices s;
        s.storage = &env.storage;
        s.workspace = &workspace;
        s.clock = &env.clock;
        s.scheduler = &env.scheduler;
        s.canImportMedia = canImportMedia;
        return s;
    }

    // Stores a project modified `minutesAgo` before the clock's now.
    Project store(const QString& name, int minutesAgo, ProjectSettings settings = ProjectSettings{}) {
        Project project = makeProject(name, env.clock.now().addSecs(-60 * minutesAgo));
        project.settings = settings;
        EXPECT_TRUE(env.storage.saveProject(project, {}).ok());
        return project;
    }

    std::unique_ptr<ProjectBrowserView> makeScreen(bool canImportMedia = true) {
        auto screen = std::make_unique<ProjectBrowserView>(app(), startServices(canImportMedia));
        screen->resize(1100, 800);
        screen->show();
        QApplication::processEvents();
        return screen;
    }

    RecordingWorkspace workspace;
};

inline QStringList names(const std::vector<ProjectSummary>& projects) {
    QStringList out;
    for (const ProjectSummary& p : projects)
        out << p.name;
    return out;
}

} // namespace cutova::testing
