// The sheet that turns the speech of one clip into caption overlays, in three phases: configure
// (clip, language, caption style, words per line), transcribing (progress of the recognition,
// which runs on this machine only) and review (each line's text editable, with its time and how
// sure the recogniser was), then "Apply to Timeline" adds the lines as one undoable edit.
//
// The captions are placed through the clip's speed and speed ramps, so they meet the words on a
// sped-up or ramped clip. Elements of a run the sheet has cancelled or superseded are dropped, and
// a dismissed sheet receives nothing more. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Clip.h"
#include "model/TextOverlay.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace cutova {

class AppState;
class PlainButton;
class TimelineViewModel;
class TranscriptionService;
struct TranscriptionProgress;

class AutoCaptionSheet : public QDialog {
    Q_OBJECT
  public:
    enum class SheetPhase { configure, transcribing, review };

    // `service`: the shared transcription service when null.
    AutoCaptionSheet(TimelineViewModel& timelineVM, AppState& appState, TranscriptionService* service = nullptr,
                     QWidget* parent = nullptr);
    ~AutoCaptionSheet() override;

    SheetPhase phase() const { return phase_; }
    const std::optional<Uuid>& selectedClipID() const { return selectedClipID_; }
    int selectedPresetIndex() const { return selectedPresetIndex_; }
    double maxWordsPerLine() const { return maxWordsPerLine_; }
    double transcriptionProgress() const { return transcriptionProgress_; }
    const QString& progressLabel() const { return progressLabel_; }
    const std::vector<TextOverlay>& generatedOverlays() const { return generatedOverlays_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // True when a speech model is installed (recognition can run).
    bool canRecognize() const { return canRecognize_; }

    // The clips of the video tracks and then the audio tracks, in stored order.
    std::vector<Clip> availableClips() const;
    void selectClip(const std::optional<Uuid>& id);
    void selectPreset(int index);
    void setMaxWordsPerLine(double words);

    void startTranscription();
    void cancelTranscription();
    void updateOverlayText(int index, const QString& text);
    void regenerate();
    void applyToTimeline();

    // The mean confidence of every timed word above 0 (1 with no timed words, -1 when every
    // word has confidence 0).
    double averageConfidence() const;
    // "1:15.4" for 75.46 s.
    static QString formattedTime(double seconds);

  private:
    void build();
    QWidget* buildConfigure();
    QWidget* buildTranscribing();
    QWidget* buildReview();
    void handle(uint64_t run, const TranscriptionProgress& element);
    void setPhase(SheetPhase phase);
    void refreshConfigure();
    void refreshProgress();
    void refreshReview();

    TimelineViewModel& timelineVM_;
    AppState& appState_;
    TranscriptionService& service_;

    SheetPhase phase_ = SheetPhase::configure;
    std::optional<Uuid> selectedClipID_;
    QString selectedLocale_ = QStringLiteral("en-US");
    int selectedPresetIndex_ = 0;
    double maxWordsPerLine_ = 5;
    double transcriptionProgress_ = 0;
    QString progressLabel_;
    std::vector<TextOverlay> generatedOverlays_;
    std::optional<QString> errorMessage_;
    bool canRecognize_ = false;
    uint64_t run_ = 0;             // the run whose elements this sheet takes
    std::optional<Clip> runClip_;  // the clip as it was when that run started

    QStackedWidget* phases_ = nullptr;
    QWidget* permissionNotice_ = nullptr;
    QComboBox* clipPicker_ = nullptr;
    QComboBox* languagePicker_ = nullptr;
    std::vector<QWidget*> styleCards_;
    QSlider* wordsSlider_ = nullptr;
    QLabel* wordsValue_ = nullptr;
    QLabel* errorLine_ = nullptr;
    PlainButton* generate_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* lineCount_ = nullptr;
    QLabel* confidenceDot_ = nullptr;
    QLabel* confidenceText_ = nullptr;
    QWidget* reviewRows_ = nullptr;
    QVBoxLayout* reviewRowsLayout_ = nullptr;
};

} // namespace cutova
