// Pictures of the application's frame for a person to check: on a fresh data folder the start
// screen, then a project opened into the editor with the first-run tour's five cards one after
// another, each menu of the menu bar opened, and the keyboard-shortcuts sheet. The real window
// runs with the real services over a private data folder, so nothing of the user's is touched.
//
//   screenshot_shell <output folder>      (scripts/screenshots runs it under Xvfb)
#include "../../bench/support/EditorProjects.h"

#include "app/KeyboardShortcutsView.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/OnboardingOverlayView.h"
#include "app/SheetPresenter.h"
#include "app/Updater.h"
#include "design/PlainButton.h"
#include "playback/MediaFileImporter.h"
#include "start/Workspace.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void settle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool saveImage(const QImage& image, const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    const bool saved = image.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

bool save(QWidget* widget, const QString& folder, const QString& name) {
    settle();
    return saveImage(widget->grab().toImage(), folder, name);
}

// The window with one of its menus dropped down below its title, as a person sees it.
bool saveMenu(QMainWindow& window, QMenu* menu, const QString& folder, const QString& name) {
    QAction* title = menu->menuAction();
    const QRect titleRect = window.menuBar()->actionGeometry(title);
    window.menuBar()->setActiveAction(title);
    settle();
    QImage picture = window.grab().toImage();
    const QImage dropped = menu->grab().toImage();
    {
        QPainter painter(&picture);
        const QPoint at = window.menuBar()->mapTo(&window, titleRect.bottomLeft() + QPoint(0, 1));
        painter.drawImage(QRect(at, dropped.size() / dropped.devicePixelRatio()), dropped);
    }
    menu->hide();
    window.menuBar()->setActiveAction(nullptr);
    return saveImage(picture, folder, name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_shell <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));
    cutova::applyDarkPalette(app);
    QDir().mkpath(output);

    cutova::AppStateServices services = cutova::AppStateServices::shared();
    cutova::AppState appState(services);
    cutova::DesktopWorkspace workspace;
    cutova::Updater updater;
    cutova::MainWindowServices windowServices;
    windowServices.start.storage = services.storage;
    windowServices.start.workspace = &workspace;
    windowServices.start.clock = services.clock;
    windowServices.editor = cutova::EditorServices::application();
    windowServices.importer = &cutova::MediaFileImporter::shared();
    windowServices.updater = &updater;
    cutova::MainWindow window(appState, windowServices);
    window.show();
    bool ok = save(&window, output, QStringLiteral("shell-start-screen.png"));
    ok = saveMenu(window, window.menuCommands().menu(QStringLiteral("File")), output, QStringLiteral("menu-file-start-screen.png")) && ok;

    // A project opened on a fresh data folder starts the tour at its first card.
    std::optional<cutova::Project> project = cutova::bench::twoClipDissolveProject(QStringLiteral("Two Clips"));
    if (!project) {
        std::printf("FAILED to make the project's media\n");
        return 1;
    }
    const auto& clips = project->timeline.videoTracks.front().clips;
    if (!services.storage->saveProject(*project, {clips[0].mediaReference, clips[1].mediaReference}).ok()) return 1;
    appState.refreshRecentProjects();
    settle();
    for (const cutova::ProjectSummary& summary : appState.recentProjects.get())
        if (summary.id == project->id) appState.openProject(summary);
    settle(1500);
    auto* tour = window.editor() ? qobject_cast<cutova::OnboardingOverlayView*>(window.editor()->onboardingLayer())
                                 : nullptr;
    if (!tour) {
        std::printf("FAILED to start the tour in the editor\n");
        return 1;
    }
    for (int step = 0; step < 5; ++step) {
        ok = save(&window, output, QStringLiteral("onboarding-tip-%1.png").arg(step + 1)) && ok;
        tour->nextButton()->click();
        settle(500);
    }

    for (const char* title : {"File", "Edit", "Media", "Playback", "View", "Timeline", "Help"}) {
        const QString name = QString::fromLatin1(title);
        if (name == QLatin1String("Edit")) {
            // Something to undo and something selected, so the Edit items show enabled.
            appState.selectedClipIDs = cutova::UuidSet{clips[0].id};
            window.editor()->timelineVM().addMarker(std::nullopt, std::nullopt);
        }
        ok = saveMenu(window, window.menuCommands().menu(name), output,
                      QStringLiteral("menu-%1.png").arg(name.toLower())) && ok;
    }

    appState.isShowingKeyboardShortcuts = true;
    settle();
    if (QDialog* sheet = window.editor()->keyboardShortcutsSheet()->sheet())
        ok = save(sheet, output, QStringLiteral("keyboard-shortcuts-sheet.png")) && ok;
    else
        ok = false;
    appState.isShowingKeyboardShortcuts = false;
    settle();
    return ok ? 0 : 1;
}
