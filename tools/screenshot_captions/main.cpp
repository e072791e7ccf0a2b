// Pictures of the auto-caption sheet for a person to check: its configure phase over a project
// with two clips, the transcribing phase part way, and the review of captions recognised on this
// machine from espeak-ng speech (the real recogniser; a machine without a speech model shows the
// notice that says so in the first picture and stops there). It runs the real editor over a
// private data folder.
//
//   screenshot_captions <output folder>      (scripts/screenshots runs it under Xvfb)
#include "analysis/TranscriptionService.h"
#include "app/MainWindow.h"
#include "captions/AutoCaptionSheet.h"
#include "editor/EditorView.h"
#include "model/Transcription.h"
#include "playback/MediaLibraryViewModel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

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

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// A movie of two spoken sentences over a test picture.
QString speechMovie(const QString& folder) {
    const QString wav = QDir(folder).filePath(QStringLiteral("speech.wav"));
    const QString movie = QDir(folder).filePath(QStringLiteral("Interview.mp4"));
    if (!run(QStringLiteral("espeak-ng"),
             {"-w", wav, "-s", "150", "Welcome back to the channel. Today we are cooking pasta with fresh tomatoes."}))
        return {};
    if (!run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                                        "-i", wav, "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                        "aac", movie}))
        return {};
    return movie;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_captions <output folder>\n");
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

    const QString movie = speechMovie(sandbox.filePath(QStringLiteral("media")));
    if (movie.isEmpty()) {
        std::fprintf(stderr, "could not make the speech movie (espeak-ng, ffmpeg)\n");
        return 1;
    }
    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Cooking Show"), ProjectSettings{});
    EditorView editor(appState, EditorServices{});
    editor.resize(1280, 800);
    editor.show();
    settle();
    editor.mediaLibraryVM().importFiles({QUrl::fromLocalFile(movie)}, appState);
    QElapsedTimer waited;
    waited.start();
    while (*editor.mediaLibraryVM().isImporting && waited.elapsed() < 60000) settle(100);
    if (appState.mediaReferences->empty()) {
        std::fprintf(stderr, "the movie was not imported\n");
        return 1;
    }
    editor.timelineVM().addMediaToTimeline(appState.mediaReferences->front());
    settle();

    appState.isShowingAutoCaptionSheet = true;
    settle();
    auto* sheet = editor.findChild<AutoCaptionSheet*>();
    bool ok = save(sheet, output, "auto-captions-configure.png");
    if (!sheet || !sheet->canRecognize()) return ok ? 0 : 1;

    sheet->selectPreset(1);
    sheet->startTranscription();
    waited.restart();
    while (sheet->phase() == AutoCaptionSheet::SheetPhase::transcribing && sheet->transcriptionProgress() < 0.1 &&
           waited.elapsed() < 60000)
        settle(20);
    ok = save(sheet, output, "auto-captions-transcribing.png") && ok;
    waited.restart();
    while (sheet->phase() == AutoCaptionSheet::SheetPhase::transcribing && waited.elapsed() < 120000) settle(100);
    ok = sheet->phase() == AutoCaptionSheet::SheetPhase::review && ok;
    ok = save(sheet, output, "auto-captions-review.png") && ok;
    return ok ? 0 : 1;
}
