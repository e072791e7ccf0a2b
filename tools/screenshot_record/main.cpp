// Pictures of the record sheet for a person to check: the set-up phase on each tab (screen,
// camera with the synthetic camera's live preview, audio), the region picker over the editor with
// a region drawn, the screen tab with that region chosen, the recording phase of a real screen
// recording with the floating preview in the corner of the screen, and the review of the finished
// file. It runs the real editor over a private data folder with the synthetic camera and
// microphone.
//
//   screenshot_record <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "editor/EditorView.h"
#include "recording/FloatingRecordingPreview.h"
#include "recording/RecordSheet.h"
#include "recording/RecordingService.h"
#include "recording/RegionSelectionOverlay.h"
#include "state/AppState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace cutova;

void settle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool saveImage(const QImage& image, const QString& folder, const char* name) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = !image.isNull() && image.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

bool save(QWidget* widget, const QString& folder, const char* name) {
    settle();
    return widget && saveImage(widget->grab().toImage(), folder, name);
}

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        settle(50);
    }
    return true;
}

void drag(QWidget* w, QPointF from, QPointF to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The translucent picker drawn over the editor as the display shows it (the X server here has
// no compositor to blend the real window).
QImage overlayOnEditor(QWidget* editor, QWidget* overlay) {
    QImage canvas(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(30, 30, 30));
    QPainter p(&canvas);
    p.drawPixmap(editor->mapToGlobal(QPoint(0, 0)), editor->grab());
    p.drawPixmap(0, 0, overlay->grab());
    return canvas;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_record <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache", "runtime"}) QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));
    qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Screen Tutorial"), ProjectSettings{});
    EditorView editor(appState, EditorServices{});
    editor.resize(1280, 800);
    editor.move(0, 0);
    editor.show();
    settle();

    appState.isShowingRecordSheet = true;
    settle();
    auto* sheet = editor.findChild<RecordSheet*>();
    if (!sheet) {
        std::fprintf(stderr, "the record sheet did not open\n");
        return 1;
    }
    bool ok = save(sheet, output, "record-setup-screen.png");
    sheet->selectSourceType(RecordingSourceType::camera);
    settle(1200); // the preview's first frames
    ok = save(sheet, output, "record-setup-camera.png") && ok;
    sheet->selectSourceType(RecordingSourceType::audio);
    ok = save(sheet, output, "record-setup-audio.png") && ok;

    sheet->selectSourceType(RecordingSourceType::screen);
    sheet->setScreenMode(QStringLiteral("region"));
    sheet->selectRegion();
    settle();
    RegionSelectionOverlay* overlay = sheet->regionPanelController().panel();
    if (overlay) {
        ok = saveImage(overlayOnEditor(&editor, overlay), output, "record-region-picker-empty.png") && ok;
        drag(overlay, QPointF(820, 560), QPointF(260, 140));
        settle();
        ok = saveImage(overlayOnEditor(&editor, overlay), output, "record-region-picker.png") && ok;
        overlay->confirm();
    } else {
        ok = false;
    }
    settle();
    ok = save(sheet, output, "record-setup-region.png") && ok;

    sheet->setScreenMode(QStringLiteral("display"));
    sheet->setIncludeMicrophone(true);
    sheet->startRecordingButtonAction();
    RecordingService& service = RecordingService::shared();
    if (!waitUntil([&] { return service.elapsedTime.get() >= 2.3; }, 30000)) {
        std::fprintf(stderr, "the screen recording did not run: %s\n", qPrintable(sheet->errorMessage().value_or(QString())));
        return 1;
    }
    ok = save(sheet, output, "record-recording.png") && ok;
    if (DraggablePanel* pip = sheet->pipPanelController().panel()) {
        ok = save(pip, output, "record-floating-preview.png") && ok;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            ok = saveImage(screen->grabWindow(0).toImage(), output, "record-floating-preview-on-screen.png") && ok;
    } else {
        ok = false;
    }
    sheet->stopRecording();
    if (!waitUntil([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000)) return 1;
    ok = save(sheet, output, "record-review.png") && ok;
    sheet->discardRecording();
    return ok ? 0 : 1;
}
