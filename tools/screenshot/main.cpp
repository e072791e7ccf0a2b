// Pictures of the application shell for a person to check: the start screen on a fresh data
// folder, the same screen with three stored projects (newest first) and its delete confirmation
// and project-error alert, the application's alerts (Check for Updates, the question before
// joining a shared project, a file it cannot open), the new-project sheet on both of its steps, the feedback sheet, and the editor opened from a project card (two clips
// with a dissolve, the preview showing the frame at the playhead) with its missing-media alert and
// with two collaborators. It runs the real window with the real services over a
// private data folder, so nothing of the user's is read or written.
//
//   screenshot <output folder>      (scripts/screenshots runs it under Xvfb)
#include "../../bench/support/EditorProjects.h"
#include "ScreenshotHarness.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateAlerts.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/Updater.h"
#include "app/SheetPresenter.h"
#include "composition/CompositionExportBuilder.h"
#include "design/AlertSheet.h"
#include "export/ExportView.h"
#include "design/OptionChip.h"
#include "editor/EditorView.h"
#include "preview/PreviewFrameFeed.h"
#include "start/NewProjectSheet.h"
#include "start/ProjectBrowserView.h"
#include "start/ProjectCardView.h"
#include "start/TemplateCardView.h"
#include "start/Workspace.h"
#include "foundation/Files.h"
#include "state/AppState.h"
#include "sync/CollaboratorPresence.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

using cutova::ScreenshotHarness;
using cutova::settle;

QImage thumbnail(const QColor& from, const QColor& to) {
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 270);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// Other people on the open project, as the collaboration session would list them.
struct ScreenshotPresence : cutova::CollaboratorPresence {
    cutova::Published<std::vector<cutova::CollaboratorInfo>> list;
    cutova::Published<std::vector<cutova::CollaboratorInfo>>& collaborators() override { return list; }
};

// The editor opened by clicking the card of a two-clip project, at 1 s, and its missing-media
// alert.
bool editorShots(const ScreenshotHarness& harness, cutova::MainWindow& window, cutova::AppState& appState,
                 cutova::ProjectStorageService& storage, ScreenshotPresence& presence) {
    std::optional<cutova::Project> project = cutova::bench::twoClipDissolveProject(QStringLiteral("Two Clips"));
    if (!project) return false;
    const auto& clips = project->timeline.videoTracks.front().clips;
    if (!storage.saveProject(*project, {clips[0].mediaReference, clips[1].mediaReference}).ok()) return false;
    appState.setHasCompletedOnboarding(true);
    appState.refreshRecentProjects();
    settle(400);
    cutova::ProjectCardView* card = nullptr;
    for (cutova::ProjectCardView* c : window.startScreen()->cards())
        if (c->summary().id == project->id) card = c;
    if (!card) {
        std::printf("FAILED to find the project's card\n");
        return false;
    }
    const QPointF centre = QRectF(card->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, card->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, card->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(card, &press);
    QApplication::sendEvent(card, &release);
    cutova::EditorView* editor = window.editor();
    // The preview shows a frame within ten seconds.
    if (!editor || !cutova::waitUntil([&] { return !editor->frameFeed().frame().isNull(); }, 10000, 20)) {
        std::printf("FAILED to open the editor with a preview frame\n");
        return false;
    }
    editor->previewVM().seekExact(1.0);
    bool ok = harness.save(&window, "editor-two-clips.png");

    // A preview that cannot keep up: the transport says so and lights the quality menu.
    editor->previewVM().isFallingBehind = true;
    settle(100);
    if (QWidget* transport = window.findChild<QWidget*>(QStringLiteral("transportControls")))
        ok = harness.save(transport, "editor-transport-dropping-frames.png") && ok;
    else
        std::printf("FAILED to find the transport bar\n");
    editor->previewVM().isFallingBehind = false;

    appState.inaccessibleMediaFileNames = std::vector<QString>{
        QStringLiteral("Interview A.mov"), QStringLiteral("Interview B.mov"), QStringLiteral("Drone 01.mp4"),
        QStringLiteral("Drone 02.mp4"), QStringLiteral("Music.m4a"), QStringLiteral("Logo.png")};
    settle(400);
    if (QWidget* alert = QApplication::activeModalWidget())
        ok = harness.save(alert, "editor-missing-media-alert.png") && ok;
    else
        std::printf("FAILED to show the missing-media alert\n");
    appState.inaccessibleMediaFileNames = std::vector<QString>{};

    // Two people editing with this user: their badges in the toolbar, their playheads on the
    // timeline, and the clip one of them selected.
    auto person = [](const char* name, const char* colour, double time) {
        cutova::CollaboratorInfo c;
        c.id = c.userName = QString::fromUtf8(name);
        c.cursorColor = QString::fromLatin1(colour);
        c.currentTime = time;
        c.isActive = true;
        c.lastHeartbeat = QDateTime::currentDateTimeUtc();
        return c;
    };
    cutova::CollaboratorInfo maya = person("Maya Lindqvist", "green", 2.6);
    maya.selectedClipIDs = {clips[1].id};
    presence.list = {maya, person("Omar", "orange", 0.4)};
    ok = harness.save(&window, "editor-collaborators.png") && ok;
    presence.list = std::vector<cutova::CollaboratorInfo>{};
    return ok;
}

// A share link that is never joined: the screenshot only shows the question.
struct ScreenshotShares : cutova::ShareAcceptor {
    void acceptShare(const QUrl&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
};

// Saves the alert sheet shown now and closes it with its cancel button.
bool saveAlert(const ScreenshotHarness& harness, cutova::AlertSheet* alert, const char* name) {
    if (!alert) {
        std::printf("FAILED to show %s\n", name);
        return false;
    }
    const bool ok = harness.save(alert, QString::fromLatin1(name));
    alert->button(alert->cancelIndex())->click();
    settle(100);
    return ok;
}

// Two projects whose files cannot be read beside the three that open (a marker at 1e308 s and a
// file cut short), the alert a click on one raises, then the two removed again.
bool damagedShots(const ScreenshotHarness& harness, cutova::MainWindow& window, cutova::AppState& appState,
                  cutova::ProjectStorageService& storage) {
    bool ok = true;
    cutova::Project far(QStringLiteral("Festival Teaser"), {});
    far.timeline.markers.push_back(cutova::Marker(QStringLiteral("Drop"), 4, cutova::MarkerColor::red));
    if (!storage.saveProject(far, {}).ok()) ok = false;
    const QString farPath = storage.documentPath(far.id);
    auto read = cutova::readFile(farPath);
    QByteArray text = read ? read.value() : QByteArray();
    text.replace("\"timelineStart\" : 4,", "\"timelineStart\" : 1e308,");
    ok = cutova::writeFileAtomically(farPath, text).ok() && ok;
    const QString cutPath = storage.documentPath(cutova::makeUuid());
    ok = cutova::writeFileAtomically(cutPath, "{\"version\" : 1, \"project\" : {\"id\" : \"A").ok() && ok;
    appState.refreshRecentProjects();
    settle(800);
    ok = harness.save(&window, "start-screen-damaged-projects.png") && ok;
    for (cutova::ProjectCardView* card : window.startScreen()->cards())
        if (card->summary().id == far.id) appState.openProject(card->summary());
    ok = saveAlert(harness, window.startScreen()->projectErrorAlert(), "start-screen-damaged-project-error.png") && ok;
    ok = cutova::removeFile(farPath).ok() && cutova::removeFile(cutPath).ok() && ok;
    appState.refreshRecentProjects();
    settle(400);
    return ok;
}

// The start screen's delete confirmation and project-error alert (a file that is no project,
// imported), then the application's own alerts as the delegate and the menu raise them.
bool alertShots(const ScreenshotHarness& harness, cutova::MainWindow& window, cutova::AppState& appState) {
    bool ok = true;
    cutova::ProjectBrowserView* screen = window.startScreen();
    screen->beginDelete(appState.recentProjects->front());
    ok = saveAlert(harness, screen->deleteConfirmation(), "start-screen-delete-confirmation.png") && ok;

    const QString notAProject = harness.sandboxPath(QStringLiteral("Old Cut.cutova.json"));
    QFile file(notAProject);
    if (file.open(QIODevice::WriteOnly)) file.write("{\"name\": \"Old Cut\", \"timeline\": ");
    file.close();
    appState.importProjectFile(QUrl::fromLocalFile(notAProject));
    ok = saveAlert(harness, screen->projectErrorAlert(), "start-screen-project-error.png") && ok;

    window.menuCommands().action(QStringLiteral("Check for Updates..."))->trigger();
    ok = saveAlert(harness, window.menuCommands().updateMessage(), "check-for-updates.png") && ok;

    ScreenshotShares shares;
    cutova::AppDelegateServices services;
    services.shares = &shares;
    cutova::AlertSheet* question = nullptr;
    cutova::AlertSheet* report = nullptr;
    services.confirm = [&](const QString& text, std::function<void(bool)> answer) {
        question = cutova::askToJoinSharedProject(&window, text, std::move(answer));
    };
    services.report = [&](const QString& text) { report = cutova::reportApplicationProblem(&window, text); };
    cutova::AppDelegate delegate(appState, services);
    delegate.handleShareLink(QUrl(QStringLiteral("https://share.cutova.app/share/8fK2xQ7pLm")));
    ok = saveAlert(harness, question, "join-shared-project.png") && ok;
    delegate.open({harness.sandboxPath(QStringLiteral("notes.txt"))}, QDir::rootPath());
    ok = saveAlert(harness, report, "cannot-open-file.png") && ok;
    return ok;
}

// The export sheet over the editor: as it opens, while it exports (to a scratch folder), and done.
bool exportShots(const ScreenshotHarness& harness, cutova::MainWindow& window, cutova::AppState& appState,
                 const cutova::ExportRuns& runs) {
    if (!window.editor()) return false;
    appState.isShowingExportSheet = true;
    settle(400);
    auto* sheet = qobject_cast<cutova::ExportView*>(window.exportSheet()->sheet());
    if (!sheet) {
        std::printf("FAILED to show the export sheet\n");
        return false;
    }
    bool ok = harness.save(sheet, "export-sheet.png");
    sheet->exportButton()->click();
    QElapsedTimer timer;
    timer.start();
    while (sheet->exportService().progress.get() < 0.3 && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    harness.saveImage(sheet->grab().toImage(), QStringLiteral("export-sheet-exporting.png"));
    while (!sheet->showSuccessMessage() && timer.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!sheet->showSuccessMessage()) std::printf("FAILED to finish the export\n");
    ok = sheet->showSuccessMessage() && harness.save(sheet, "export-sheet-done.png") && ok;
    appState.isShowingExportSheet = false;
    settle(400);

    // Again, and the sheet closed midway: the editor's toolbar shows the export running on.
    appState.isShowingExportSheet = true;
    settle(400);
    sheet = qobject_cast<cutova::ExportView*>(window.exportSheet()->sheet());
    if (!sheet) return false;
    sheet->exportButton()->click();
    timer.restart();
    while (sheet->exportService().progress.get() < 0.25 && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    appState.isShowingExportSheet = false;
    QApplication::processEvents();
    harness.saveImage(window.grab().toImage(), QStringLiteral("editor-export-running.png"));
    // The export runs to its end before the tool quits, which would end its service under it.
    if (!cutova::waitUntil([&] { return runs.runningCount() == 0; }, 60000)) std::printf("FAILED to finish the export\n");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot", 400);
    if (!harness.isReady()) return 2;
    QApplication::setApplicationVersion(QStringLiteral("0.1")); // as the application says it

    cutova::AppStateServices services = cutova::AppStateServices::shared();
    cutova::AppState appState(services);
    cutova::DesktopWorkspace workspace;
    cutova::MainWindowServices windowServices;
    windowServices.start.storage = services.storage;
    windowServices.start.workspace = &workspace;
    windowServices.start.clock = services.clock;
    windowServices.feedback.scheduler = services.scheduler;
    windowServices.feedback.defaults = services.defaults;
    windowServices.feedback.logs = &cutova::LogStore::shared();
    windowServices.feedback.systemInfo = [] {
        return cutova::currentSystemInfo(QStringLiteral("0.1"), QStringLiteral("1"));
    };
    // The application's editor services, so the timeline shows filmstrips and waveforms.
    windowServices.editor = cutova::EditorServices::application();
    cutova::CompositionExportBuilder exportBuilder;
    cutova::ExportRuns exportRuns(exportBuilder);
    windowServices.editor.exportRuns = &exportRuns;
    ScreenshotPresence presence;
    windowServices.editor.collaborators = &presence;
    const QString exportFolder = harness.sandboxPath(QStringLiteral("exports"));
    QDir().mkpath(exportFolder);
    cutova::Updater updater;
    windowServices.updater = &updater;
    windowServices.exportSheet = [&](cutova::AppState& state, QWidget* host) -> QDialog* {
        cutova::ExportSheetServices sheet;
        sheet.runs = &exportRuns;
        sheet.workspace = &workspace;
        sheet.moviesFolder = exportFolder;
        sheet.savePanel = [exportFolder](const cutova::SavePanelRequest& request, auto done) {
            done(QUrl::fromLocalFile(QDir(exportFolder).filePath(request.proposedFileName)));
        };
        return new cutova::ExportView(state, sheet, host);
    };
    cutova::MainWindow window(appState, windowServices);
    window.resize(1280, 800);
    window.show();
    bool ok = harness.save(&window, "start-screen-empty.png");

    // Three projects, stored as the app would store them, modified a day, an hour and a minute ago.
    const QDateTime now = services.clock->now();
    struct Seed {
        const char* name;
        int minutesAgo;
        cutova::ProjectSettings settings;
        QColor from, to;
    };
    cutova::ProjectSettings portrait;
    portrait.width = 1080;
    portrait.height = 1920;
    portrait.canvasRatio = cutova::CanvasRatio::r9_16;
    const Seed seeds[] = {
        {"Summer Trip", 24 * 60, {}, QColor(0x4A, 0x9E, 0xFF), QColor(0x1A, 0x1A, 0x40)},
        {"Product Launch", 60, {}, QColor(0xFB, 0xBF, 0x24), QColor(0x80, 0x30, 0x10)},
        {"Reel Draft", 1, portrait, QColor(), QColor()},
    };
    for (const Seed& seed : seeds) {
        cutova::Project project(QString::fromLatin1(seed.name), seed.settings);
        project.createdAt = project.modifiedAt = now.addSecs(-60 * seed.minutesAgo);
        if (!services.storage->saveProject(project, {}).ok()) ok = false;
        if (seed.from.isValid())
            (void)services.storage->saveThumbnail(project.id, thumbnail(seed.from, seed.to));
    }
    appState.refreshRecentProjects();
    ok = harness.save(&window, "start-screen-three-projects.png") && ok;
    ok = damagedShots(harness, window, appState, *services.storage) && ok;
    ok = alertShots(harness, window, appState) && ok;

    appState.isShowingNewProjectSheet = true;
    auto* sheet = static_cast<cutova::NewProjectSheet*>(window.newProjectSheet()->sheet());
    ok = harness.save(sheet, "new-project-sheet-blank.png") && ok;
    sheet->filterChips()[2]->click(); // YouTube
    if (!sheet->templateCards().empty()) sheet->templateCards().front()->click();
    ok = harness.save(sheet, "new-project-sheet-templates.png") && ok;
    sheet->nextButton()->click();
    ok = harness.save(sheet, "new-project-sheet-configure.png") && ok;
    appState.isShowingNewProjectSheet = false;

    appState.isShowingFeedbackSheet = true;
    ok = harness.save(window.feedbackSheet()->sheet(), "feedback-sheet.png") && ok;
    appState.isShowingFeedbackSheet = false;

    // A long history: a thousand projects, scrolled part way down, then searched.
    for (int i = 0; i < 1000; ++i) {
        cutova::Project project(QStringLiteral("Episode %1").arg(i + 1, 4, 10, QLatin1Char('0')), {});
        project.createdAt = project.modifiedAt = now.addSecs(-3600 * (i + 30));
        if (!services.storage->saveProject(project, {}).ok()) ok = false;
        if (i % 3 != 2)
            (void)services.storage->saveThumbnail(
                project.id, thumbnail(QColor::fromHsv(i * 47 % 360, 180, 230), QColor(0x14, 0x14, 0x28)));
    }
    appState.refreshRecentProjects();
    settle(1500);
    if (QScrollBar* bar = window.startScreen()->listScrollArea()->verticalScrollBar())
        bar->setValue(bar->maximum() / 3);
    ok = harness.save(&window, "start-screen-1000-projects.png") && ok;
    window.startScreen()->listScrollArea()->verticalScrollBar()->setValue(0);
    window.startScreen()->setSearchText(QStringLiteral("Episode 09"));
    ok = harness.save(&window, "start-screen-search.png") && ok;
    window.startScreen()->setSearchText(QString());
    settle(400);
    ok = editorShots(harness, window, appState, *services.storage, presence) && ok;
    ok = exportShots(harness, window, appState, exportRuns) && ok;
    return ok ? 0 : 1;
}
