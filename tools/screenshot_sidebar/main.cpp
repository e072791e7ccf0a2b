// Pictures of the editor's sidebar and preview instruments for a person to check: each of the
// five sidebar tabs over a small library of real media (made with ffmpeg), the preview with the
// scopes (analysed from a real frame) and the level meter, and the full-screen preview with its
// hover bar. It runs the real editor over a private data folder.
//
//   screenshot_sidebar <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "editor/EditorSettings.h"
#include "editor/EditorSlot.h"
#include "editor/EditorView.h"
#include "playback/AudioMeterService.h"
#include "playback/MediaLibraryViewModel.h"
#include "playback/PreviewViewModel.h"
#include "playback/ScopeAnalysisService.h"
#include "preview/FullScreenPreviewView.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QUrl>

#include <cstdio>

namespace {

using namespace cutova;

// A few real files of each kind.
std::vector<QUrl> makeMedia(const QString& folder) {
    std::vector<QUrl> urls;
    struct Video {
        const char* name;
        const char* source;
    } videos[] = {{"Beach Sunset.mp4", "testsrc2=size=640x360:rate=30:duration=65"},
                  {"City Walk.mp4", "mandelbrot=size=640x360:rate=30"},
                  {"Interview Take 2.mp4", "smptehdbars=size=640x360:rate=30:duration=12"}};
    for (const Video& v : videos) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(v.name));
        QStringList args{"-f", "lavfi", "-i", QString::fromLatin1(v.source), "-f", "lavfi", "-i", "sine=frequency=330",
                         "-t", QString::fromLatin1(QByteArray(v.source).contains("duration=65") ? "65" : "9"),
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path};
        if (runFfmpeg(args)) urls.push_back(QUrl::fromLocalFile(path));
    }
    const QString song = QDir(folder).filePath(QStringLiteral("Theme Music.wav"));
    if (runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=95", song})) urls.push_back(QUrl::fromLocalFile(song));
    const QString photo = QDir(folder).filePath(QStringLiteral("Poster.png"));
    if (runFfmpeg({"-f", "lavfi", "-i", "rgbtestsrc=size=640x360", "-frames:v", "1", photo}))
        urls.push_back(QUrl::fromLocalFile(photo));
    const QString longName = QDir(folder).filePath(QStringLiteral("A very long file name of a drone flight over the hills.png"));
    if (runFfmpeg({"-f", "lavfi", "-i", "gradients=size=640x360:seed=3", "-frames:v", "1", longName}))
        urls.push_back(QUrl::fromLocalFile(longName));
    return urls;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_sidebar", 400, {"media"});
    if (!harness.isReady()) return 2;

    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Summer Trip"), ProjectSettings{});
    EditorView editor(appState, EditorServices{});
    editor.resize(1280, 800);
    editor.show();
    settle(400);

    const std::vector<QUrl> media = makeMedia(harness.sandboxPath(QStringLiteral("media")));
    editor.mediaLibraryVM().importFiles(media, appState);
    waitUntil([&] { return !*editor.mediaLibraryVM().isImporting; }, 60000, 100);
    settle(1500); // thumbnails
    bool ok = !appState.mediaReferences->empty();

    // The library's second item selected and on the timeline, with one more edit undone, so the
    // history shows both kinds of rows.
    const auto library = *appState.mediaReferences;
    if (library.size() >= 3) {
        appState.selectedMediaReference = library[1];
        editor.timelineVM().addMediaToTimeline(library[0]);
        editor.timelineVM().addMediaToTimeline(library[1]);
        editor.timelineVM().addMediaToTimeline(library[2]);
        appState.undoLastEdit();
    }
    ok = harness.save(&editor, "editor-sidebar-media.png") && ok;
    const std::pair<LeftPanelTab, const char*> tabs[] = {{LeftPanelTab::effects, "sidebar-effects.png"},
                                                         {LeftPanelTab::music, "sidebar-music.png"},
                                                         {LeftPanelTab::transitions, "sidebar-transitions.png"},
                                                         {LeftPanelTab::history, "sidebar-history.png"}};
    for (const auto& [tab, name] : tabs) {
        editor.settings().leftPanelTab = tab;
        ok = harness.save(editor.sidebarSlot(), name) && ok;
    }
    editor.settings().leftPanelTab = LeftPanelTab::media;
    settle(400);

    // The preview with a picture, its scopes (analysed from the shown frame) and the meter.
    PreviewViewModel& preview = editor.previewVM();
    if (!library.empty()) preview.loadMedia(library[0]);
    settle(1500);
    const QImage frame(harness.sandboxPath(QStringLiteral("media/Poster.png")));
    const QString stillPath = harness.sandboxPath(QStringLiteral("media/still.png"));
    runFfmpeg({"-i", library.empty() ? QString() : library[0].url.toLocalFile(), "-frames:v", "1", stillPath});
    const QImage still(stillPath);
    ScopeAnalysisService& scopes = preview.scopeAnalysisService();
    const ScopeAnalysis analysis =
        ScopeAnalysisService::analyze((still.isNull() ? frame : still).convertToFormat(QImage::Format_ARGB32));
    scopes.histogramR = analysis.histogramR;
    scopes.histogramG = analysis.histogramG;
    scopes.histogramB = analysis.histogramB;
    scopes.histogramLuma = analysis.histogramLuma;
    scopes.waveformColumns = analysis.waveformColumns;
    scopes.vectorscopePoints = analysis.vectorscopePoints;
    scopes.isActive = true;
    if (auto* overlay = editor.findChild<QWidget*>(QStringLiteral("scopeOverlay"))) {
        for (auto* button : overlay->findChildren<QAbstractButton*>())
            if (!button->isChecked()) button->click();
    }
    preview.meter().levels = AudioLevels{-2.5f, -9.0f, -8.0f, -20.0f}; // as a loud passage reads
    ok = harness.save(&editor, "editor-preview-scopes-meter.png") && ok;
    scopes.isActive = false;

    preview.isFullScreenPreviewPresented = true;
    settle(400);
    if (auto* full = editor.findChild<FullScreenPreviewView*>()) {
        QEnterEvent enter(QPointF(100, 100), QPointF(100, 100), QPointF(100, 100));
        QApplication::sendEvent(full, &enter);
        preview.seekExact(3.0);
        ok = harness.save(full, "full-screen-preview.png") && ok;
    } else {
        std::printf("FAILED no full-screen preview\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
