// Pictures of the publish sheet for a person to check: fresh, with TikTok picked for a project
// whose caption is over the platform's limit (a failed check, warned in words), the done phase
// after a real export of a short project, and after "Share..." (the file on the clipboard, the
// mail offer shown as where a mail helper is installed); and the export sheet's save-preset
// dialog, empty and named. Runs over a private data folder.
//
//   screenshot_publish <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "export/SavePresetDialog.h"
#include "export/SocialPublishView.h"
#include "state/AppState.h"

#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>
#include <QUrl>

using namespace cutova;

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_publish", 400, {"media"});
    if (!harness.isReady()) return 2;

    const QString clip = harness.sandboxPath(QStringLiteral("media/Beach.mp4"));
    if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
                    clip}))
        return 1;

    AppState appState(AppStateServices::shared());
    ProjectSettings settings;
    settings.width = 1080;
    settings.height = 1920;
    Project project(QStringLiteral("Beach Day"), settings);
    Clip beach(MediaReference(QUrl::fromLocalFile(clip), QStringLiteral("Beach.mp4"), 2, MediaType::video, 640, 360), 0);
    project.timeline.videoTracks.front().clips.push_back(beach);
    appState.createProjectFromTemplate(project);

    PublishSheetServices services;
    // Stands in for a mail helper, so the picture shows the offer as a desktop with one has it.
    services.mailTool = QStandardPaths::findExecutable(QStringLiteral("true"));
    SocialPublishView sheet(appState, services);
    sheet.show();
    bool ok = harness.save(&sheet, "publish-sheet.png");
    sheet.selectPlatform(SocialPlatform::tiktok);
    sheet.setCaptionText(QStringLiteral("Sun, sand and a very long story about it. ").repeated(60));
    ok = harness.save(&sheet, "publish-sheet-failed-check.png") && ok;
    sheet.selectPlatform(SocialPlatform::tiktok);
    sheet.startExport();
    waitUntil([&] { return sheet.phase() != SocialPublishView::Phase::exporting; }, 120000, 100);
    ok = sheet.phase() == SocialPublishView::Phase::done && ok;
    ok = harness.save(&sheet, "publish-sheet-done.png") && ok;
    sheet.shareExportedFile();
    ok = sheet.fileShared() && ok;
    ok = harness.save(&sheet, "publish-sheet-shared.png") && ok;

    SavePresetDialog dialog([](const QString&) {}, nullptr);
    dialog.show();
    ok = harness.save(&dialog, "export-save-preset.png") && ok;
    dialog.nameField()->setText(QStringLiteral("Web 720p"));
    ok = harness.save(&dialog, "export-save-preset-named.png") && ok;
    if (sheet.exportedURL()) QFile::remove(sheet.exportedURL()->toLocalFile());
    return ok ? 0 : 1;
}
