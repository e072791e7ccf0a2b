// Pictures of the record sheet for a person to check: the set-up phase on each tab (screen,
// camera with the synthetic camera's live preview, audio), the region picker over the editor with
// a region drawn (over its dimmed still of the display, as the X server shows it without a
// compositor), the screen tab with that region chosen, the recording phase of a real screen
// recording with the floating preview in the corner of the screen, the review of the finished
// file, and the review the next launch offers for a recording a crash cut short. It runs the real editor over a private data folder with the synthetic camera and
// microphone.
//
//   screenshot_record <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "editor/EditorView.h"
#include "recording/FloatingRecordingPreview.h"
#include "recording/RecordSheet.h"
#include "recording/RecordingService.h"
#include "recording/RegionSelectionOverlay.h"
#include "state/AppState.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>

#include <cstdio>

namespace {

using namespace cutova;

void drag(QWidget* w, QPointF from, QPointF to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1"); // the synthetic camera and microphone
    ScreenshotHarness harness(argc, argv, "screenshot_record", 400, {"runtime"});
    if (!harness.isReady()) return 2;

    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Screen Tutorial"), ProjectSettings{});
    EditorView editor(appState, EditorServices{});
    editor.resize(1280, 800);
    editor.move(0, 0);
    editor.show();
    settle(400);

    appState.isShowingRecordSheet = true;
    settle(400);
    auto* sheet = editor.findChild<RecordSheet*>();
    if (!sheet) {
        std::fprintf(stderr, "the record sheet did not open\n");
        return 1;
    }
    bool ok = harness.save(sheet, "record-setup-screen.png");
    sheet->selectSourceType(RecordingSourceType::camera);
    settle(1200); // the preview's first frames
    ok = harness.save(sheet, "record-setup-camera.png") && ok;
    sheet->selectSourceType(RecordingSourceType::audio);
    ok = harness.save(sheet, "record-setup-audio.png") && ok;

    sheet->selectSourceType(RecordingSourceType::screen);
    sheet->setScreenMode(QStringLiteral("region"));
    sheet->selectRegion();
    settle(400);
    RegionSelectionOverlay* overlay = sheet->regionPanelController().panel();
    if (overlay) {
        ok = harness.saveImage(overlay->grab().toImage(), "record-region-picker-empty.png") && ok;
        drag(overlay, QPointF(820, 560), QPointF(260, 140));
        settle(400);
        ok = harness.saveImage(overlay->grab().toImage(), "record-region-picker.png") && ok;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            ok = harness.saveImage(screen->grabWindow(0).toImage(), "record-region-picker-on-screen.png") && ok;
        overlay->confirm();
    } else {
        ok = false;
    }
    settle(400);
    ok = harness.save(sheet, "record-setup-region.png") && ok;

    sheet->setScreenMode(QStringLiteral("display"));
    sheet->setIncludeMicrophone(true);
    sheet->startRecordingButtonAction();
    RecordingService& service = RecordingService::shared();
    if (!waitUntil([&] { return service.elapsedTime.get() >= 2.3; }, 30000)) {
        std::fprintf(stderr, "the screen recording did not run: %s\n", qPrintable(sheet->errorMessage().value_or(QString())));
        return 1;
    }
    ok = harness.save(sheet, "record-recording.png") && ok;
    if (DraggablePanel* pip = sheet->pipPanelController().panel()) {
        ok = harness.save(pip, "record-floating-preview.png") && ok;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            ok = harness.saveImage(screen->grabWindow(0).toImage(), "record-floating-preview-on-screen.png") && ok;
    } else {
        ok = false;
    }
    sheet->stopRecording();
    if (!waitUntil([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000)) return 1;
    ok = harness.save(sheet, "record-review.png") && ok;

    // A crash's leftover as the next launch finds it: kept in the recovered folder and offered.
    const QString recovered = RecordingService::recoveredRecordingsDirectory() + QStringLiteral("/screen_recovered.mov");
    if (sheet->completedURL() && ensurePrivateRecordingFolder(RecordingService::recoveredRecordingsDirectory()))
        QFile::copy(sheet->completedURL()->toLocalFile(), recovered);
    sheet->discardRecording();
    appState.isShowingRecordSheet = false;
    settle(400);
    if (!service.offerRecoveredRecording()) {
        std::fprintf(stderr, "no recovered recording was offered\n");
        return 1;
    }
    appState.isShowingRecordSheet = true;
    settle(400);
    sheet = editor.findChild<RecordSheet*>();
    if (!sheet || sheet->phase() != RecordSheet::SheetPhase::review) return 1;
    ok = harness.save(sheet, "record-recovered.png") && ok;
    sheet->discardRecording();
    return ok ? 0 : 1;
}
