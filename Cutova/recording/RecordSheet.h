// The record sheet: the user records a whole display, a region of one, a camera or a microphone,
// then keeps or discards the result. Three phases: configure (source tabs and pickers), recording
// (elapsed time, what is captured, the microphone level, "Stop Recording") and review (duration,
// size and format; "Discard", "Add to Library", "Add to Timeline").
//
// A kept recording is copied into the project's recordings folder and imported, with a spinner
// while that runs and the add buttons disabled; a copy that fails keeps the recording in review
// and says so, and never refers the project to the temporary file. A recording is never lost
// silently: closing the sheet while it records stops it and shows its review; a sheet closed
// otherwise (or in review) leaves the finished file with the service, and the next sheet opens on
// its review. Screen recordings show the floating preview while they run. Main thread only.
#pragma once

#include "foundation/Result.h"
#include "model/MediaReference.h"
#include "recording/RecordSheetRules.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTimer;
class QWidget;

namespace cutova {

class AppState;
class CameraPreviewSession;
class CameraPreviewView;
class MediaFileImporter;
class PiPPreviewPanelController;
class PlainButton;
class RecordingLevelMeterView;
class RecordingService;
class RegionSelectionPanelController;
class SegmentedPicker;
class TimelineViewModel;
struct RecordingState;

struct RecordSheetServices {
    RecordingService* service = nullptr;   // the shared service when null
    MediaFileImporter* importer = nullptr; // the shared importer when null
};

class RecordSheet : public QDialog {
    Q_OBJECT
  public:
    enum class SheetPhase { configure, recording, review };

    RecordSheet(TimelineViewModel& timelineVM, AppState& appState, RecordSheetServices services = {},
                QWidget* parent = nullptr);
    ~RecordSheet() override;

    SheetPhase phase() const { return phase_; }
    const RecordSelection& selection() const { return selection_; }
    RecordSources sources() const;
    bool canStartRecording() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QUrl>& completedURL() const { return completedURL_; }
    double recordedDuration() const { return recordedDuration_; }
    int64_t recordedFileSize() const { return recordedFileSize_; }
    bool isCopying() const { return copying_; }
    const std::optional<QString>& copyError() const { return copyError_; }
    CameraPreviewSession* cameraPreviewSession() const { return cameraPreview_.get(); }
    RegionSelectionPanelController& regionPanelController() const { return *regionPanelController_; }
    PiPPreviewPanelController& pipPanelController() const { return *pipPanelController_; }

    // The user's choices (what the pickers call).
    void selectSourceType(RecordingSourceType type);
    void setScreenMode(const QString& mode);
    void selectDisplay(std::optional<uint32_t> id);
    void selectWindow(std::optional<uint32_t> id);
    void setIncludeMicrophone(bool include);
    void selectCamera(std::optional<QString> id);
    void selectResolution(CameraResolution resolution);
    void selectMicrophone(std::optional<QString> id);
    void selectRegion();

    void loadSources();
    void recheckScreenAccess();
    void requestScreenAccess();
    void startRecordingButtonAction();
    void stopRecording();
    void discardRecording();
    void addToLibrary();
    void addToTimeline();

    // Widgets for tests and pictures.
    PlainButton* closeButton() const { return close_; }
    QWidget* screenPermissionNotice() const { return permissionNotice_; }
    PlainButton* requestAccessButton() const { return requestAccess_; }
    PlainButton* checkAgainButton() const { return checkAgain_; }
    PlainButton* sourceTab(RecordingSourceType type) const { return tabs_[int(type)]; }
    SegmentedPicker* captureModePicker() const { return captureMode_; }
    QComboBox* displayPicker() const { return displayCombo_; }
    QComboBox* windowPicker() const { return windowCombo_; }
    // Re-lists the windows (what the sheet does every second while its window list is shown):
    // the choice stays when its window is still open, else the first window is chosen.
    void followWindows();
    PlainButton* regionButton() const { return regionButton_; }
    QLabel* regionLine() const { return regionText_; }
    QCheckBox* microphoneToggle() const { return micToggle_; }
    PlainButton* startButton() const { return start_; }
    QLabel* errorLine() const { return errorLine_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* reviewTitle() const { return reviewTitle_; }
    QLabel* stopNoticeLine() const { return stopNoticeLine_; }
    QLabel* sourceDescriptionLabel() const { return sourceDescription_; }
    PlainButton* stopButton() const { return stop_; }
    PlainButton* discardButton() const { return discard_; }
    PlainButton* addToLibraryButton() const { return addLibrary_; }
    PlainButton* addToTimelineButton() const { return addTimeline_; }
    QLabel* infoValue(int row) const { return infoValues_[row]; }
    std::vector<RecordingLevelMeterView*> visibleLevelMeters() const;

  protected:
    void reject() override;
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void build();
    QWidget* buildConfigure();
    QWidget* buildScreenSection(QWidget* parent);
    QWidget* buildCameraSection(QWidget* parent);
    QWidget* buildAudioSection(QWidget* parent);
    QWidget* buildRecording();
    QWidget* buildReview();
    QComboBox* makeMicrophoneCombo(QWidget* parent);
    void refresh();
    void refreshConfigure();
    void refreshRecording();
    void refreshReview();
    void setPhase(SheetPhase phase);
    void startRecording();
    void handleStateChange(const RecordingState& state);
    void add(bool toTimeline);
    void finishAdd(const Result<MediaReference>& reference, bool toTimeline);
    void updateCameraPreview(const CaptureDevice& camera);
    void stopCameraPreview();
    void syncCameraPreview();
    bool recordingRuns() const;
    void cleanUp();

    TimelineViewModel& timelineVM_;
    AppState& appState_;
    RecordingService& service_;
    MediaFileImporter& importer_;

    SheetPhase phase_ = SheetPhase::configure;
    RecordSelection selection_;
    std::unique_ptr<RegionSelectionPanelController> regionPanelController_;
    std::unique_ptr<PiPPreviewPanelController> pipPanelController_;
    std::unique_ptr<CameraPreviewSession> cameraPreview_;
    std::optional<ScreenDisplay> recordingDisplay_; // the display of the screen recording under way
    std::optional<QUrl> completedURL_;
    double recordedDuration_ = 0;
    int64_t recordedFileSize_ = 0;
    std::optional<QString> errorMessage_;
    bool copying_ = false;
    std::optional<QString> copyError_;
    bool closingFromEvent_ = false;

    PlainButton* close_ = nullptr;
    QStackedWidget* phases_ = nullptr;
    PlainButton* tabs_[3] = {};
    QWidget* screenSection_ = nullptr;
    QWidget* cameraSection_ = nullptr;
    QWidget* audioSection_ = nullptr;
    QWidget* permissionNotice_ = nullptr;
    PlainButton* requestAccess_ = nullptr;
    PlainButton* checkAgain_ = nullptr;
    QWidget* captureModeBox_ = nullptr;
    SegmentedPicker* captureMode_ = nullptr;
    QWidget* displayBox_ = nullptr;
    QComboBox* displayCombo_ = nullptr;
    QWidget* windowBox_ = nullptr;
    QComboBox* windowCombo_ = nullptr;
    QTimer* windowWatch_ = nullptr;
    QWidget* regionBox_ = nullptr;
    QComboBox* regionDisplayCombo_ = nullptr;
    PlainButton* regionButton_ = nullptr;
    QWidget* regionLineRow_ = nullptr;
    QLabel* regionText_ = nullptr;
    QCheckBox* micToggle_ = nullptr;
    QWidget* screenMicBox_ = nullptr;
    QComboBox* screenMicCombo_ = nullptr;
    QWidget* cameraNotice_ = nullptr;
    QWidget* cameraContent_ = nullptr;
    QComboBox* cameraCombo_ = nullptr;
    CameraPreviewView* cameraPreviewView_ = nullptr;
    SegmentedPicker* resolution_ = nullptr;
    QComboBox* cameraMicCombo_ = nullptr;
    QWidget* audioNotice_ = nullptr;
    QWidget* audioContent_ = nullptr;
    QComboBox* audioMicCombo_ = nullptr;
    RecordingLevelMeterView* inputLevel_ = nullptr;
    QLabel* errorLine_ = nullptr;
    PlainButton* start_ = nullptr;

    QLabel* timeLabel_ = nullptr;
    QWidget* screenBlock_ = nullptr;
    QLabel* sourceDescription_ = nullptr;
    QWidget* cameraBlock_ = nullptr;
    CameraPreviewView* recordingCameraView_ = nullptr;
    QWidget* audioBlock_ = nullptr;
    RecordingLevelMeterView* audioMeter_ = nullptr;
    RecordingLevelMeterView* micMeter_ = nullptr;
    PlainButton* stop_ = nullptr;

    QLabel* reviewSymbol_ = nullptr;
    QLabel* reviewTitle_ = nullptr;
    QLabel* stopNoticeLine_ = nullptr;
    QString stopNotice_; // why the service stopped the recording under review on its own; empty when the user did
    QLabel* infoValues_[3] = {};
    QWidget* formatRow_ = nullptr;
    QWidget* copyProgress_ = nullptr;
    QLabel* copyErrorLine_ = nullptr;
    PlainButton* discard_ = nullptr;
    PlainButton* addLibrary_ = nullptr;
    PlainButton* addTimeline_ = nullptr;
};

} // namespace cutova
