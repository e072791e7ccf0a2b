// Pictures of the auto-caption sheet for a person to check: its configure phase over a project
// with two clips, the transcribing phase part way, and the review of captions recognised on this
// machine from espeak-ng speech (the real recogniser; a machine without a speech model shows the
// notice that says so in the first picture and stops there). It runs the real editor over a
// private data folder.
//
//   screenshot_captions <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "analysis/TranscriptionService.h"
#include "captions/AutoCaptionSheet.h"
#include "editor/EditorView.h"
#include "model/Transcription.h"
#include "playback/MediaLibraryViewModel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUrl>

#include <cstdio>

namespace {

using namespace cutova;


// A movie of two spoken sentences over a test picture.
QString speechMovie(const QString& folder) {
    const QString wav = QDir(folder).filePath(QStringLiteral("speech.wav"));
    const QString movie = QDir(folder).filePath(QStringLiteral("Interview.mp4"));
    if (!runProgram(QStringLiteral("espeak-ng"),
             {"-w", wav, "-s", "150", "Welcome back to the channel. Today we are cooking pasta with fresh tomatoes."}))
        return {};
    if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-i", wav, "-shortest", "-c:v", "libx264",
                    "-preset", "ultrafast", "-c:a", "aac", movie}))
        return {};
    return movie;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_captions", 400, {"media"});
    if (!harness.isReady()) return 2;

    const QString movie = speechMovie(harness.sandboxPath(QStringLiteral("media")));
    if (movie.isEmpty()) {
        std::fprintf(stderr, "could not make the speech movie (espeak-ng, ffmpeg)\n");
        return 1;
    }
    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Cooking Show"), ProjectSettings{});
    EditorView editor(appState, EditorServices{});
    editor.resize(1280, 800);
    editor.show();
    settle(400);
    editor.mediaLibraryVM().importFiles({QUrl::fromLocalFile(movie)}, appState);
    waitUntil([&] { return !*editor.mediaLibraryVM().isImporting; }, 60000, 100);
    if (appState.mediaReferences->empty()) {
        std::fprintf(stderr, "the movie was not imported\n");
        return 1;
    }
    editor.timelineVM().addMediaToTimeline(appState.mediaReferences->front());
    settle(400);

    appState.isShowingAutoCaptionSheet = true;
    settle(400);
    auto* sheet = editor.findChild<AutoCaptionSheet*>();
    bool ok = harness.save(sheet, "auto-captions-configure.png");
    if (!sheet || !sheet->canRecognize()) return ok ? 0 : 1;

    sheet->selectPreset(1);
    sheet->startTranscription();
    QElapsedTimer waited;
    waited.start();
    while (sheet->phase() == AutoCaptionSheet::SheetPhase::transcribing && sheet->transcriptionProgress() < 0.1 &&
           waited.elapsed() < 60000)
        settle(20);
    ok = harness.save(sheet, "auto-captions-transcribing.png") && ok;
    waited.restart();
    while (sheet->phase() == AutoCaptionSheet::SheetPhase::transcribing && waited.elapsed() < 120000) settle(100);
    ok = sheet->phase() == AutoCaptionSheet::SheetPhase::review && ok;
    ok = harness.save(sheet, "auto-captions-review.png") && ok;
    return ok ? 0 : 1;
}
