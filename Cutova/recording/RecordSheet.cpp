/*
 * Runs the record dialog as a small state machine on top of the recording service. Choice methods
 * write into `selection_` and call `refresh()`, which updates every page from the members.
 * Starting turns the selection into a plan and hands it to the service; from then on the service's
 * published state drives the sheet through `handleStateChange()`, which picks the phase. A
 * completed recording goes through `add()` and `finishAdd()`, or `discardRecording()`, and both
 * end by resetting the service. Every way of closing passes through `done()`, and `cleanUp()`
 * releases the camera and the region overlay. Members must be set before `setPhase()` or
 * `refresh()`, as these show what is there at that moment.
 */
#include "recording/RecordSheet.h"
#include "recording/RecordSheetLayout.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "design/Spinner.h"
#include "foundation/TextFormat.h"
#include "playback/MediaFileImporter.h"
#include "recording/CapturePreviewViews.h"
#include "recording/FloatingRecordingPreview.h"
#include "recording/RecordingService.h"
#include "recording/RegionSelectionOverlay.h"
#include "state/AppState.h"
#include "text/TextInspectorControls.h"
#include "timeline/TimelineViewModel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace cutova {

// Null entries in `services` fall back to the shared instances. The widgets are built before the
// subscriptions are made, because the handlers write to the labels, meters and views that
// `build()` creates.
RecordSheet::RecordSheet(TimelineViewModel& timelineVM, AppState& appState, RecordSheetServices services,
                         QWidget* parent)
    : QDialog(parent), timelineVM_(timelineVM), appState_(appState),
      service_(services.service ? *services.service : RecordingService::shared()),
      importer_(services.importer ? *services.importer : MediaFileImporter::shared()),
      regionPanelController_(std::make_unique<RegionSelectionPanelController>()),
      pipPanelController_(std::make_unique<PiPPreviewPanelController>()) {
    setObjectName(QStringLiteral("RecordSheet"));
    setWindowTitle(QStringLiteral("Record"));
    setFixedSize(600, 700);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(pal);
    build();

    service_.state.subscribe(this, [this](const RecordingState& state) { handleStateChange(state); });
    service_.elapsedTime.subscribe(this, [this](double) {
        // Ticks outside the recording phase are ignored.
        if (phase_ == SheetPhase::recording) timeLabel_->setText(formatRecordingTime(service_.elapsedTime.get()));
    });
    service_.inputAudioLevel.subscribe(this, [this](float level) {
        // The service has one input level, so all three meters get it, whichever page is showing.
        for (auto* meter : {inputLevel_, audioMeter_, micMeter_}) meter->setLevelDB(level);
    });
    // The floating preview follows the screen recording's live picture.
    service_.screenPreviewLayer.subscribe(this, [this](const std::shared_ptr<ScreenPreviewSink>& sink) {
        // A sink means a screen recording has a live picture, and a null sink means it is over.
        // `recordingDisplay_` is empty when this sheet did not start the recording, and the null
        // screen then selects the controller's default one.
        if (sink)
            pipPanelController_->showPiPPreview(
                sink, recordingDisplay_ ? RegionSelectionPanelController::screenForDisplay(*recordingDisplay_) : nullptr);
        else
            pipPanelController_->closePiPPreview();
    });

    loadSources();
    // A recording an earlier sheet left behind is offered here: finished, it opens the review;
    // still finishing, the recording phase until it has.
    const RecordingState& state = service_.state.get();
    // The state is read directly because the recording may have reached it before this sheet
    // existed. The review is filled by the same path as for a recording finished while the sheet
    // is open.
    if (state.kind == RecordingState::Kind::completed) {
        handleStateChange(state);
    } else if (state.kind == RecordingState::Kind::stopping || state.kind == RecordingState::Kind::recording ||
               state.kind == RecordingState::Kind::preparing) {
        // Set without `setPhase()`, as the `refresh()` below shows it.
        phase_ = SheetPhase::recording;
    }
    refresh();
}

// After a normal close this is the second `cleanUp()`, which finds no camera preview left to stop.
// The child widgets still exist here, since QWidget's destructor deletes them later.
RecordSheet::~RecordSheet() { cleanUp(); }

// Takes a new snapshot of the service's lists on each call, so a caller that needs several lookups
// to agree should keep one result.
RecordSources RecordSheet::sources() const {
    RecordSources s;
    s.displays = service_.availableDisplays.get();
    s.windows = service_.availableWindows.get();
    s.cameras = service_.availableCameras.get();
    s.microphones = service_.availableMicrophones.get();
    return s;
}

// The qualifier is needed: inside the class the bare name finds this member, which takes no
// arguments, and hides the free function with the rule.
bool RecordSheet::canStartRecording() const { return cutova::canStartRecording(selection_, sources()); }

// --- building

void RecordSheet::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    close_ = addSheetHeader(root, QStringLiteral("Record"), this,
                            {.closeSymbol = QStringLiteral("xmark.circle.fill"), .closeSize = 18,
                             .margins = {16, 16, 16, 16}, .divider = true});
    close_->setToolTip(QStringLiteral("Close (a recording under way is stopped and offered for review)"));
    phases_ = new QStackedWidget(this);
    // The pages must be added in the order of `SheetPhase`, since `refresh()` uses the enum value
    // as the page index: configure is 0, recording 1, review 2.
    phases_->addWidget(buildConfigure());
    phases_->addWidget(buildRecording());
    phases_->addWidget(buildReview());
    root->addWidget(phases_, 1);
}


// --- showing the state

void RecordSheet::refresh() {
    phases_->setCurrentIndex(int(phase_));
    refreshConfigure();
    refreshRecording();
    refreshReview();
}


// The phase is stored first because `syncCameraPreview()` decides by it. Leaving the configure
// phase does not stop the camera here; `startRecording()` does that once the plan has succeeded.
void RecordSheet::setPhase(SheetPhase phase) {
    phase_ = phase;
    if (phase == SheetPhase::configure) syncCameraPreview();
    refresh();
}

// --- choices

void RecordSheet::selectSourceType(RecordingSourceType type) {
    selection_.sourceType = type;
    syncCameraPreview();
    refresh();
}

void RecordSheet::setScreenMode(const QString& mode) {
    selection_.screenMode = mode;
    // A region lasts only while region mode is chosen: going from region to another mode and back
    // starts with none selected.
    if (mode != QLatin1String("region")) selection_.selectedRegion.reset();
    refresh();
}

void RecordSheet::selectDisplay(std::optional<uint32_t> id) {
    selection_.selectedDisplayID = id;
    refresh();
}

void RecordSheet::selectWindow(std::optional<uint32_t> id) {
    selection_.selectedWindowID = id;
    refresh();
}

void RecordSheet::followWindows() {
    // An open list is left alone: rebuilding it would close it under the pointer.
    if (windowCombo_->view()->isVisible()) return;
    // Windows are compared by id and label, so a changed label counts as a change as much as a
    // window opening or closing does.
    auto listed = [](const QList<ScreenWindow>& windows) {
        QList<std::pair<uint32_t, QString>> out;
        for (const ScreenWindow& w : windows) out.append({w.windowID, recordingWindowLabel(w)});
        return out;
    };
    // Must be taken before the refresh, which replaces the list it is compared with.
    const auto before = listed(service_.availableWindows.get());
    service_.refreshScreenSources();
    const QList<ScreenWindow> windows = service_.availableWindows.get();
    // An unchanged list ends here, so the regular re-listing does not rebuild the widgets each
    // time.
    if (listed(windows) == before) return;
    const bool stillOpen = selection_.selectedWindowID &&
                           std::any_of(windows.begin(), windows.end(), [this](const ScreenWindow& w) {
                               return w.windowID == *selection_.selectedWindowID;
                           });
    // With windows 5 and 7 listed and 7 chosen, closing 7 moves the choice to 5; closing both
    // leaves no choice. When nothing was chosen and a window appears, the first one is taken.
    if (!stillOpen) selection_.selectedWindowID = windows.isEmpty() ? std::nullopt : std::optional(windows.front().windowID);
    refresh();
}

void RecordSheet::setIncludeMicrophone(bool include) {
    selection_.includeMicrophone = include;
    refresh();
}

void RecordSheet::selectCamera(std::optional<QString> id) {
    selection_.selectedCameraID = std::move(id);
    // The preview is restarted only for an id found in the current camera list.
    if (const auto camera = findDevice(sources().cameras, selection_.selectedCameraID)) updateCameraPreview(*camera);
    refresh();
}

void RecordSheet::selectResolution(CameraResolution resolution) {
    selection_.selectedResolution = resolution;
    refresh();
}

void RecordSheet::selectMicrophone(std::optional<QString> id) {
    selection_.selectedMicrophoneID = std::move(id);
    refresh();
}

void RecordSheet::selectRegion() {
    const auto display = findDisplay(sources(), selection_.selectedDisplayID);
    if (!display) return;
    // The old region is dropped before the overlay opens, so cancelling leaves no region, and the
    // cancel callback has nothing to do.
    selection_.selectedRegion.reset();
    refresh();
    QPointer<RecordSheet> self(this);
    regionPanelController_->showRegionSelection(
        *display,
        [self](QRectF rect) {
            // The overlay answers later, when the sheet may already be gone.
            if (!self) return;
            self->selection_.selectedRegion = rect;
            self->refresh();
        },
        [] {});
}

// Re-reads all sources and chooses the first of each kind, or none where a list is empty,
// replacing earlier choices. It does not refresh the widgets; the constructor does so afterwards.
void RecordSheet::loadSources() {
    service_.refreshSources();
    const RecordSources s = sources();
    selection_.selectedDisplayID = s.displays.isEmpty() ? std::nullopt : std::optional(s.displays.front().displayID);
    selection_.selectedWindowID = s.windows.isEmpty() ? std::nullopt : std::optional(s.windows.front().windowID);
    selection_.selectedCameraID = s.cameras.isEmpty() ? std::nullopt : std::optional(s.cameras.front().uniqueID);
    selection_.selectedMicrophoneID =
        s.microphones.isEmpty() ? std::nullopt : std::optional(s.microphones.front().uniqueID);
}

// Resets only the display and window choices; the camera and microphone choices stay as they were.
void RecordSheet::recheckScreenAccess() {
    service_.refreshSources();
    const RecordSources s = sources();
    selection_.selectedDisplayID = s.displays.isEmpty() ? std::nullopt : std::optional(s.displays.front().displayID);
    selection_.selectedWindowID = s.windows.isEmpty() ? std::nullopt : std::optional(s.windows.front().windowID);
    refresh();
}

void RecordSheet::requestScreenAccess() {
    // Linux has no prompt: the answer is whether an X11 display answers, and without one the
    // sheet says what is missing.
    if (ScreenAccess::request()) {
        recheckScreenAccess();
        return;
    }
    errorMessage_ = ScreenAccess::noAccessDescription();
    refresh();
}

// --- camera preview

void RecordSheet::updateCameraPreview(const CaptureDevice& camera) {
    // The previous session is destroyed before the new one is created, so the two never exist
    // together. If the new one does not run, `cameraPreview_` stays null and the next
    // `syncCameraPreview()` tries again.
    cameraPreview_.reset();
    auto session = std::make_unique<CameraPreviewSession>(camera);
    if (session->isRunning()) cameraPreview_ = std::move(session);
}

void RecordSheet::stopCameraPreview() {
    // A recording's session that the service has already let go of is not touched again.
    if (cameraPreview_ && cameraPreview_->tappedSession() &&
        cameraPreview_->tappedSession() != service_.recordingCaptureSession())
        cameraPreview_->forgetTappedSession();
    if (cameraPreview_) cameraPreview_->stopRunning();
    cameraPreview_.reset();
    // Either view may have been showing the session destroyed above, so both are cleared.
    cameraPreviewView_->setSession(nullptr);
    recordingCameraView_->setSession(nullptr);
}

// The camera tab in the set-up phase runs the chosen camera's preview; anything else stops it.
void RecordSheet::syncCameraPreview() {
    if (phase_ == SheetPhase::configure && selection_.sourceType == RecordingSourceType::camera) {
        const auto camera = findDevice(sources().cameras, selection_.selectedCameraID);
        // A preview already on the chosen camera is left running, so a repeated call does not
        // restart it. With A previewed, choosing B replaces it, and a choice no longer listed
        // stops it.
        if (camera && (!cameraPreview_ || cameraPreview_->camera().uniqueID != camera->uniqueID))
            updateCameraPreview(*camera);
        else if (!camera)
            stopCameraPreview();
        return;
    }
    stopCameraPreview();
}

// --- recording

void RecordSheet::startRecordingButtonAction() {
    if (!canStartRecording()) return;
    errorMessage_.reset();
    setPhase(SheetPhase::recording);
    // The start waits for the event loop, so this handler returns with the sheet already in its
    // recording phase before access is requested. The timer is bound to the sheet and is dropped
    // if the sheet is destroyed first.
    QTimer::singleShot(0, this, &RecordSheet::startRecording);
}

void RecordSheet::startRecording() {
    // Access is passed as functions, so the user is asked only if the planning calls them.
    const RecordingAccess access{[this] { return service_.requestCameraAccess(); },
                                 [this] { return service_.requestMicrophoneAccess(); }};
    const auto plan = planRecordingStart(selection_, sources(), access);
    // The plan holds either a failure text or a complete start. The text is stored before the
    // phase changes, so the configure page shows it at once.
    if (const auto* failure = std::get_if<QString>(&plan)) {
        errorMessage_ = *failure;
        setPhase(SheetPhase::configure);
        return;
    }
    const RecordingStart& start = std::get<RecordingStart>(plan);
    switch (start.sourceType) {
    case RecordingSourceType::screen:
        // Set before the service starts, because the preview subscription reads it to choose the
        // screen as soon as a sink arrives.
        recordingDisplay_ = start.screenMode.display;
        service_.startScreenRecording(start.screenMode, start.includeMicrophone, start.microphone);
        break;
    case RecordingSourceType::camera:
        stopCameraPreview(); // the camera records now; most cameras serve one reader at a time
        service_.startCameraRecording(*start.camera, start.microphone, start.resolution);
        break;
    case RecordingSourceType::audio: service_.startAudioRecording(*start.microphone); break;
    }
}

void RecordSheet::stopRecording() { service_.stopRecording(); }

void RecordSheet::handleStateChange(const RecordingState& state) {
    switch (state.kind) {
    case RecordingState::Kind::error:
        errorMessage_ = state.message;
        setPhase(SheetPhase::configure);
        break;
    case RecordingState::Kind::completed: {
        // Everything the review page shows is filled in before `setPhase()` refreshes it.
        completedURL_ = state.url;
        stopNotice_ = state.message;
        recordedDuration_ = service_.elapsedTime.get();
        const QFileInfo info(state.url.toLocalFile());
        if (info.exists()) recordedFileSize_ = info.size();
        copyError_.reset();
        setPhase(SheetPhase::review);
        break;
    }
    case RecordingState::Kind::recording:
        // The camera being recorded is shown from the recording's own frames.
        if (selection_.sourceType == RecordingSourceType::camera && !cameraPreview_)
            if (CaptureSession* running = service_.recordingCaptureSession(); running && running->hasCamera())
                if (const auto camera = findDevice(sources().cameras, selection_.selectedCameraID)) {
                    // This session taps the recording's own capture session instead of opening the
                    // camera again, so it must be let go of when that session ends.
                    cameraPreview_ = std::make_unique<CameraPreviewSession>(*running, *camera);
                    refresh();
                }
        break;
    case RecordingState::Kind::idle:
    case RecordingState::Kind::preparing:
    case RecordingState::Kind::stopping:
        // The recording's session goes away when it stops: stop showing its frames first.
        if (selection_.sourceType == RecordingSourceType::camera && phase_ == SheetPhase::recording) stopCameraPreview();
        break;
    }
}

// Asks the service rather than `phase_`, because the sheet enters its recording phase before the
// service has started. Stopping counts as running, since the file is not finished yet.
bool RecordSheet::recordingRuns() const {
    const auto kind = service_.state.get().kind;
    return kind == RecordingState::Kind::preparing || kind == RecordingState::Kind::recording ||
           kind == RecordingState::Kind::stopping;
}

// --- review

void RecordSheet::discardRecording() {
    // A copy in progress is still reading the file that would be deleted here.
    if (copying_) return;
    if (completedURL_) QFile::remove(completedURL_->toLocalFile());
    service_.resetRecording();
    completedURL_.reset();
    copyError_.reset();
    setPhase(SheetPhase::configure);
}

void RecordSheet::addToLibrary() { add(false); }
void RecordSheet::addToTimeline() { add(true); }

void RecordSheet::add(bool toTimeline) {
    if (!completedURL_ || copying_) return;
    // Set before the copy begins, so a second press is turned away and the refresh shows the copy
    // as running.
    copying_ = true;
    copyError_.reset();
    refresh();
    QPointer<RecordSheet> self(this);
    importer_.copyToRecordings(*completedURL_, [self, toTimeline](Result<MediaReference> reference) {
        // If the sheet is gone when the copy ends, the result is dropped and nothing is imported.
        if (self) self->finishAdd(reference, toTimeline);
    });
}

void RecordSheet::finishAdd(const Result<MediaReference>& copied, bool toTimeline) {
    copying_ = false;
    if (!copied) {
        // Nothing may refer to the temporary file: the recording stays here until it is placed.
        QString reason = copied.error().message.trimmed();
        // Closes the reason as a sentence: "Disk full" becomes "Disk full.", while "Disk full!"
        // stays as it is. An empty reason is left out below together with its space.
        if (!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) &&
            !reason.endsWith(QLatin1Char('?')))
            reason += QLatin1Char('.');
        // The reason comes between what happened and what the user can do.
        copyError_ = QStringLiteral("The recording could not be copied into the project's recordings folder, so it "
                                    "was not added. ") +
                     (reason.isEmpty() ? QString() : reason + QLatin1Char(' ')) +
                     QStringLiteral("It is kept here: try again, or discard it.");
        refresh();
        return;
    }
    const MediaReference& reference = copied.value();
    appState_.importMediaURLs({reference});
    if (toTimeline) timelineVM_.addMediaToTimeline(reference);
    // The project has its own copy now; the temporary one would only hold memory until launch.
    if (completedURL_ && completedURL_->toLocalFile() != reference.url.toLocalFile())
        QFile::remove(completedURL_->toLocalFile());
    // Must be cleared before `accept()`: that leads to `done()`, which would otherwise find a
    // review with a recording and announce that it is kept. Resetting the service keeps the next
    // sheet from opening on this recording.
    completedURL_.reset();
    service_.resetRecording();
    accept();
}

// --- closing

void RecordSheet::closeEvent(QCloseEvent* event) {
    // QDialog's handler calls `reject()`. The flag lets that call through, so closing the window
    // does close it, even during a copy or a recording.
    closingFromEvent_ = true;
    QDialog::closeEvent(event);
    closingFromEvent_ = false;
}

void RecordSheet::reject() {
    if (!closingFromEvent_) {
        // The close button and Escape: a copy finishes first, and a recording under way is
        // stopped and offered for review rather than closed away.
        if (copying_) return;
        if (phase_ == SheetPhase::recording && recordingRuns()) {
            // The sheet stays open; the service's completed state then brings up the review.
            stopRecording();
            return;
        }
    }
    QDialog::reject();
}

void RecordSheet::done(int result) {
    // Both answers are read before `cleanUp()`, which may stop the recording and so change the
    // state they depend on.
    const bool stoppedRecording = recordingRuns();
    const bool keptRecording = phase_ == SheetPhase::review && completedURL_.has_value();
    cleanUp();
    if (stoppedRecording)
        appState_.showToast(QStringLiteral("The recording was stopped. Open Record to review it."), ToastStyle::info);
    else if (keptRecording)
        appState_.showToast(QStringLiteral("The recording is kept. Open Record to add or discard it."), ToastStyle::info);
    QDialog::done(result);
}

void RecordSheet::cleanUp() {
    regionPanelController_->close();
    // Stopped before the session check below, so a capture session the service lets go of while
    // stopping is forgotten rather than stopped again through the preview.
    if (service_.state.get().kind == RecordingState::Kind::recording) service_.stopRecording();
    if (cameraPreview_ && cameraPreview_->tappedSession() &&
        cameraPreview_->tappedSession() != service_.recordingCaptureSession())
        cameraPreview_->forgetTappedSession();
    if (cameraPreview_) cameraPreview_->stopRunning();
    cameraPreview_.reset();
    if (cameraPreviewView_) cameraPreviewView_->setSession(nullptr);
    if (recordingCameraView_) recordingCameraView_->setSession(nullptr);
}

} // namespace cutova
