// Pictures of the publish sheet for a person to check: fresh, with TikTok picked for a project
// whose caption is over the platform's limit (a failed check, warned in words), and the done
// phase after a real export of a short project. Runs over a private data folder.
//
//   screenshot_publish <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "export/SocialPublishView.h"
#include "state/AppState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

using namespace cutova;

void settle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget* widget, const QString& folder, const char* name) {
    settle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = widget && widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_publish <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache", "media"}) QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    const QString clip = sandbox.filePath(QStringLiteral("media/Beach.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2",
                                           "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                                           "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return 1;

    AppState appState(AppStateServices::shared());
    ProjectSettings settings;
    settings.width = 1080;
    settings.height = 1920;
    Project project(QStringLiteral("Beach Day"), settings);
    Clip beach(MediaReference(QUrl::fromLocalFile(clip), QStringLiteral("Beach.mp4"), 2, MediaType::video, 640, 360), 0);
    project.timeline.videoTracks.front().clips.push_back(beach);
    appState.createProjectFromTemplate(project);

    SocialPublishView sheet(appState, PublishSheetServices{});
    sheet.show();
    bool ok = save(&sheet, output, "publish-sheet.png");
    sheet.selectPlatform(SocialPlatform::tiktok);
    sheet.setCaptionText(QStringLiteral("Sun, sand and a very long story about it. ").repeated(60));
    ok = save(&sheet, output, "publish-sheet-failed-check.png") && ok;
    sheet.selectPlatform(SocialPlatform::tiktok);
    sheet.startExport();
    QElapsedTimer waited;
    waited.start();
    while (sheet.phase() == SocialPublishView::Phase::exporting && waited.elapsed() < 120000) settle(100);
    ok = sheet.phase() == SocialPublishView::Phase::done && ok;
    ok = save(&sheet, output, "publish-sheet-done.png") && ok;
    if (sheet.exportedURL()) QFile::remove(sheet.exportedURL()->toLocalFile());
    return ok ? 0 : 1;
}
