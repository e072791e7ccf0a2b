// The export sheet: a preset, the destination file, container, codec, quality, size, frame rate,
// audio and range of the open project's export, then an error line, a success line with "Show in
// File Manager" and "Open", a progress bar with the time left and Cancel while an export runs, and
// the Export button. Clips whose media cannot be read are named before anything is written, with
// the choice to export without them or to stop. A running export belongs to the `ExportRuns` the
// sheet was given, not to the sheet: closing the sheet lets it finish and write its file. Main
// thread only.
#pragma once

#include "export/ExportPreset.h"
#include "export/ExportService.h"
#include "export/ExportSettings.h"
#include "export/SavePresetDialog.h"
#include "foundation/Published.h"
#include "model/Project.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace cutova {

class AppState;
class OptionChip;
class PlainButton;
class Workspace;

enum class ExportResolutionOption { original, uhd4k, hd1080, hd720 };
enum class ExportFrameRateOption { fps24, fps25, fps30, fps60 };
inline constexpr std::array kExportFrameRates{ExportFrameRateOption::fps24, ExportFrameRateOption::fps25,
                                             ExportFrameRateOption::fps30, ExportFrameRateOption::fps60};
enum class ExportRangeMode { fullTimeline, customRange };

QString chipText(ExportResolutionOption option);
QString chipText(ExportFrameRateOption option);
QString chipText(ExportRangeMode mode);
double framesPerSecond(ExportFrameRateOption option);
// Whether a clip lies on any video track (what an export of the project needs).
bool projectHasVideoClip(const Project& project);

// Exports that outlive the sheets that started them: each running service is held here until its
// completion has run. Publishes the newest run's progress for views outside the sheet.
class ExportRuns {
  public:
    explicit ExportRuns(ExportCompositionBuilder& builder) : builder_(builder) {}
    std::shared_ptr<ExportService> makeService();
    // Keeps `service` alive until `release` is called for it (from its completion).
    void hold(const std::shared_ptr<ExportService>& service);
    void release(const ExportService* service);
    std::size_t runningCount() const { return held_.size(); }

    // The newest running export's progress, 0 to 1; nothing while no export runs.
    Published<std::optional<double>> progress;
    // Stops the newest running export (its completion reports the cancel).
    void cancelNewest();

  private:
    void publishProgress();

    ExportCompositionBuilder& builder_;
    std::vector<std::shared_ptr<ExportService>> held_;
    QObject context_; // the services' subscriptions end with the runs
    std::map<const ExportService*, std::vector<Subscription>> watching_;
};

struct SavePanelRequest {
    QString title;
    QString proposedFileName;
    QString directory; // empty: the panel's own default
    QString nameFilter; // "MP4 movie (*.mp4)"
    bool operator==(const SavePanelRequest&) const = default;
};

struct ExportSheetServices {
    ExportRuns* runs = nullptr;
    ExportPresetService* presets = nullptr; // the shared store when null
    Workspace* workspace = nullptr;         // reveals the exported file
    // Shows a save panel; `completion` gets the chosen file or nothing. Qt's file dialog when empty.
    std::function<void(const SavePanelRequest&, std::function<void(std::optional<QUrl>)>)> savePanel;
    // Opens a file with its default application; the desktop's when empty.
    std::function<void(const QUrl&)> openFile;
    QString moviesFolder; // the user's Movies folder when empty
    // Whether the publishing sheet exists; the link to it is hidden otherwise.
    bool canPublish = false;
};

class ExportView : public QDialog {
    Q_OBJECT
  public:
    ExportView(AppState& appState, ExportSheetServices services, QWidget* parent = nullptr);
    ~ExportView() override;

    // State, as the controls show it.
    const ExportSettings& exportSettings() const { return settings_; }
    std::optional<Uuid> selectedPresetID() const { return selectedPresetID_; }
    ExportResolutionOption selectedResolution() const { return resolution_; }
    ExportFrameRateOption selectedFrameRate() const { return frameRate_; }
    ExportRangeMode exportRangeMode() const { return rangeMode_; }
    std::optional<QUrl> destinationURL() const { return destination_; }
    bool destinationIsUserSelected() const { return destinationChosen_; }
    bool showSuccessMessage() const { return showSuccess_; }
    std::optional<QUrl> exportedURL() const { return exportedURL_; }
    ExportService& exportService() const { return *service_; }
    const std::vector<UnreadableClip>& pendingUnreadableClips() const { return unreadable_; }

    // Actions.
    void selectFormat(ExportFormat format);
    void selectCodec(ExportCodec codec);
    void selectQuality(ExportQuality quality);
    // The AAC audio's bits per second the export encodes with.
    void selectAudioBitRate(std::int64_t bitsPerSecond);
    static constexpr std::array<std::int64_t, 4> audioBitRateChoices{128000, 192000, 256000, 320000};
    void selectResolution(ExportResolutionOption option);
    void selectFrameRate(ExportFrameRateOption option);
    void selectRangeMode(ExportRangeMode mode);
    void selectPreset(std::optional<Uuid> id);
    // Saves the current settings under the name as typed; a name of blanks alone saves nothing.
    void savePreset(const QString& name);
    // Opens the save-preset dialog (the "Save Preset..." button).
    void showSavePresetDialog();
    void deletePreset(const Uuid& id);
    // `folder` when it exists, else the videos folder, else home: where a save panel starts.
    QString existingFolder(const QString& folder) const;
    void chooseDestination();
    void startExport();
    void cancelRunningExport();
    // The answer to the unreadable-clips notice: export without them, or stop.
    void exportWithoutUnreadableClips();
    void stopForUnreadableClips();
    void revealExportedFile();
    void openExportedFile();

    std::pair<std::int64_t, std::int64_t> exportSize(ExportResolutionOption option) const;
    static std::optional<double> parseTimeText(const QString& text);
    // "~12 MB", "~1.2 GB"; empty when the line is hidden.
    QString sizeEstimateText() const;
    bool canExport() const;
    // "Exporting... 42%" and the time left once it can be told.
    QString progressText() const;

    // Controls, for tests and screenshots.
    OptionChip* formatChip(ExportFormat format) const;
    OptionChip* codecChip(ExportCodec codec) const;
    OptionChip* qualityChip(ExportQuality quality) const;
    OptionChip* resolutionChip(ExportResolutionOption option) const;
    OptionChip* frameRateChip(ExportFrameRateOption option) const;
    OptionChip* rangeChip(ExportRangeMode mode) const;
    OptionChip* audioBitRateChip(std::int64_t bitsPerSecond) const;
    QWidget* audioBitRateRow() const { return audioBitRateRow_; }
    QComboBox* presetPicker() const { return presetPicker_; }
    QPushButton* savePresetButton() const { return savePresetButton_; }
    // The open save-preset dialog; none while it is closed.
    SavePresetDialog* savePresetDialog() const { return savePresetDialog_; }
    QLabel* destinationLabel() const { return destinationLabel_; }
    PlainButton* browseButton() const { return browse_; }
    QCheckBox* includeAudioSwitch() const { return includeAudio_; }
    QLineEdit* startField() const { return startField_; }
    QLineEdit* endField() const { return endField_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QWidget* successRow() const { return successRow_; }
    QWidget* progressRow() const { return progressRow_; }
    QWidget* unreadableBox() const { return unreadableBox_; }
    QLabel* unreadableLabel() const { return unreadableLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QPushButton* exportButton() const { return exportButton_; }
    PlainButton* cancelButton() const { return cancel_; }
    PlainButton* showFileButton() const { return showFile_; }
    PlainButton* openFileButton() const { return openFile_; }
    PlainButton* publishLink() const { return publishLink_; }
    PlainButton* withoutClipsButton() const { return withoutClips_; }
    PlainButton* stopButton() const { return stop_; }

  private:
    void buildUi();
    void loadInitialState();
    void syncResolutionOption();
    void updateDestinationExtension();
    void performExport(const QUrl& destination, ExportOptions options = {});
    void handleCompletion(bool success, std::optional<QUrl> url);
    void reloadPresetPicker();
    void refresh();

    AppState& appState_;
    ExportSheetServices services_;
    std::unique_ptr<ExportCompositionBuilder> ownBuilder_;
    std::unique_ptr<ExportRuns> ownRuns_;
    std::shared_ptr<ExportService> service_;
    ExportSettings settings_;
    std::optional<Uuid> selectedPresetID_;
    std::vector<ExportPreset> userPresets_;
    ExportResolutionOption resolution_ = ExportResolutionOption::original;
    ExportFrameRateOption frameRate_ = ExportFrameRateOption::fps30;
    ExportRangeMode rangeMode_ = ExportRangeMode::fullTimeline;
    std::optional<QUrl> destination_;
    bool destinationChosen_ = false;
    bool showSuccess_ = false;
    std::optional<QUrl> exportedURL_;
    std::vector<UnreadableClip> unreadable_;
    std::optional<QUrl> unreadableDestination_;
    QElapsedTimer runClock_;
    bool syncingPicker_ = false;
    std::vector<Subscription> subscriptions_;
    // The range sizeEstimateText last looked at and its sources' video bits per pixel.
    mutable std::optional<std::pair<std::pair<double, double>, std::optional<double>>> sourceRate_;

    std::vector<std::pair<ExportFormat, OptionChip*>> formatChips_;
    std::vector<std::pair<ExportCodec, OptionChip*>> codecChips_;
    std::vector<std::pair<ExportQuality, OptionChip*>> qualityChips_;
    std::vector<std::pair<ExportResolutionOption, OptionChip*>> resolutionChips_;
    std::vector<std::pair<ExportResolutionOption, QLabel*>> resolutionSizes_;
    std::vector<std::pair<ExportFrameRateOption, OptionChip*>> frameRateChips_;
    std::vector<std::pair<ExportRangeMode, OptionChip*>> rangeChips_;
    std::vector<std::pair<std::int64_t, OptionChip*>> audioBitRateChips_;
    QWidget* audioBitRateRow_ = nullptr;
    QComboBox* presetPicker_ = nullptr;
    QPushButton* savePresetButton_ = nullptr;
    QPointer<SavePresetDialog> savePresetDialog_;
    PlainButton* trash_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    PlainButton* browse_ = nullptr;
    QWidget* formatRow_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QLabel* formatNote_ = nullptr;
    QLabel* codecNote_ = nullptr;
    QLabel* qualityNote_ = nullptr;
    QLabel* proResNote_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QCheckBox* includeAudio_ = nullptr;
    QWidget* rangeFields_ = nullptr;
    QLineEdit* startField_ = nullptr;
    QLineEdit* endField_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* successRow_ = nullptr;
    PlainButton* showFile_ = nullptr;
    PlainButton* openFile_ = nullptr;
    QWidget* unreadableBox_ = nullptr;
    QLabel* unreadableLabel_ = nullptr;
    PlainButton* withoutClips_ = nullptr;
    PlainButton* stop_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    PlainButton* cancel_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    PlainButton* publishLink_ = nullptr;
};

} // namespace cutova
