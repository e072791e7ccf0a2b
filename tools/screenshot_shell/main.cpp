// Pictures of the application's frame for a person to check: on a fresh data folder the start
// screen, then a project opened into the editor with the first-run tour's five cards one after
// another, each menu of the menu bar opened, and the keyboard-shortcuts sheet opened by "?". The
// real window runs with the real services over a private data folder, so nothing of the user's is
// touched.
//
//   screenshot_shell <output folder>      (scripts/screenshots runs it under Xvfb)
#include "../../bench/support/EditorProjects.h"
#include "ScreenshotHarness.h"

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
#include "support/XInput.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <cstdio>

namespace {

using cutova::ScreenshotHarness;
using cutova::settle;

// The window with one of its menus dropped down below its title, as a person sees it.
bool saveMenu(const ScreenshotHarness& harness, QMainWindow& window, QMenu* menu, const QString& name) {
    QAction* title = menu->menuAction();
    const QRect titleRect = window.menuBar()->actionGeometry(title);
    window.menuBar()->setActiveAction(title);
    settle(400);
    QImage picture = window.grab().toImage();
    const QImage dropped = menu->grab().toImage();
    {
        QPainter painter(&picture);
        const QPoint at = window.menuBar()->mapTo(&window, titleRect.bottomLeft() + QPoint(0, 1));
        painter.drawImage(QRect(at, dropped.size() / dropped.devicePixelRatio()), dropped);
    }
    menu->hide();
    window.menuBar()->setActiveAction(nullptr);
    return harness.saveImage(picture, name);
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_shell", 400);
    if (!harness.isReady()) return 2;
    QApplication::setApplicationVersion(QStringLiteral("0.1"));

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
    bool ok = harness.save(&window, QStringLiteral("shell-start-screen.png"));
    ok = saveMenu(harness, window, window.menuCommands().menu(QStringLiteral("File")), QStringLiteral("menu-file-start-screen.png")) && ok;

    // A project opened on a fresh data folder starts the tour at its first card.
    std::optional<cutova::Project> project = cutova::bench::twoClipDissolveProject(QStringLiteral("Two Clips"));
    if (!project) {
        std::printf("FAILED to make the project's media\n");
        return 1;
    }
    const auto& clips = project->timeline.videoTracks.front().clips;
    if (!services.storage->saveProject(*project, {clips[0].mediaReference, clips[1].mediaReference}).ok()) return 1;
    appState.refreshRecentProjects();
    settle(400);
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
        ok = harness.save(&window, QStringLiteral("onboarding-tip-%1.png").arg(step + 1)) && ok;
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
        ok = saveMenu(harness, window, window.menuCommands().menu(name), QStringLiteral("menu-%1.png").arg(name.toLower())) &&
             ok;
    }

    // "?" typed as a person types it, Shift and "/" through the X server, opens the sheet.
    window.activateWindow();
    settle(400);
    cutova::testing::XInput keys;
    if (!keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("slash")}))
        std::fprintf(stderr, "no real key presses: %s\n", qPrintable(keys.unavailableReason()));
    settle(400);
    if (!appState.isShowingKeyboardShortcuts.get()) {
        std::fprintf(stderr, "\"?\" did not open the keyboard-shortcuts sheet\n");
        ok = false;
        appState.isShowingKeyboardShortcuts = true;
        settle(400);
    }
    if (QDialog* sheet = window.editor()->keyboardShortcutsSheet()->sheet())
        ok = harness.save(sheet, QStringLiteral("keyboard-shortcuts-sheet.png")) && ok;
    else
        ok = false;
    appState.isShowingKeyboardShortcuts = false;
    settle(400);
    return ok ? 0 : 1;
}
