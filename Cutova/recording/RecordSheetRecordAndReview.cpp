// The record sheet's recording and review phases: the running time, levels and stop button while
// recording, then the recorded file with discard and add, each kept in step with the service.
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

namespace {

// The red dot of the recording phase, fading from full to 0.3 opacity and back, 0.8 s each way.
class RecordingPulseDot : public QWidget {
  public:
    // The dot is the animation's parent, so the two are destroyed together. Nothing runs yet: the
    // animation starts when the dot is first shown.
    explicit RecordingPulseDot(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
        setFixedSize(14, 14);
        // This is the length of the whole cycle, there and back, so the key value at 0.5 falls at
        // 800 ms.
        animation_->setDuration(1600);
        animation_->setStartValue(1.0);
        animation_->setKeyValueAt(0.5, 0.3);
        animation_->setEndValue(1.0);
        // The easing bends the time of the whole cycle, and its midpoint stays at 800 ms. At 400
        // ms the eased progress is about 0.15, so the opacity is still near 0.79 instead of the
        // 0.65 of a straight fade.
        animation_->setEasingCurve(QEasingCurve::InOutSine);
        // Repeats until stopped. The start and end values are equal, so the jump from one cycle to
        // the next cannot be seen.
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // Stores the value and asks for a repaint; the drawing itself takes place in
            // paintEvent.
            opacity_ = v.toDouble();
            update();
        });
    }
    double opacity() const { return opacity_; }

  protected:
    // Tying the animation to showing and hiding means nobody outside has to start or stop it, and
    // a hidden dot causes no timer work or repaints.
    void showEvent(QShowEvent*) override { animation_->start(); }
    void hideEvent(QHideEvent*) override {
        animation_->stop();
        // Back to full opacity, so the dot does not reappear half faded from where it was stopped.
        opacity_ = 1;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        // With no outline the disc fills the 14 by 14 widget; a pen would add a rim around it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(rect());
    }

  private:
    QVariantAnimation* animation_;
    double opacity_ = 1;
};


} // namespace

// Builds the views for all three source types at once. refreshRecording later shows the block for
// the type being recorded, and it needs the members set here.
QWidget* RecordSheet::buildRecording() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    auto* indicator = recordSheetRow(12);
    indicator->addStretch();
    // No pointer is kept: the dot animates itself by its show and hide events and is destroyed
    // with the page.
    indicator->addWidget(new RecordingPulseDot(page));
    // Digits of equal width keep the centred time from shifting sideways as it counts. The style
    // hint asks for another fixed-width font where no family has this name.
    QFont timeFont(QStringLiteral("monospace"));
    timeFont.setStyleHint(QFont::Monospace);
    timeFont.setPixelSize(36);
    timeFont.setWeight(QFont::Light);
    timeLabel_ = makeLabel(formatRecordingTime(0), timeFont, CutovaColors::textPrimary(), page);
    timeLabel_->setObjectName(QStringLiteral("recordingTime"));
    indicator->addWidget(timeLabel_);
    indicator->addStretch();
    v->addSpacing(12);
    v->addLayout(indicator);

    screenBlock_ = new QWidget(page);
    auto* sv = new QVBoxLayout(screenBlock_);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(8);
    auto* hint = new QWidget(screenBlock_);
    // The fixed height, with a stretch above and below the contents, holds the symbol and its
    // caption in the middle of the space.
    hint->setFixedHeight(120);
    auto* hv = new QVBoxLayout(hint);
    hv->setSpacing(8);
    hv->addStretch();
    hv->addWidget(makeSymbolLabel(QStringLiteral("pip"), 28, CutovaColors::textTertiary(), hint), 0, Qt::AlignHCenter);
    hv->addWidget(makeLabel(QStringLiteral("Preview shown in floating window"), CutovaTypography::caption(),
                            CutovaColors::textTertiary(), hint),
                  0, Qt::AlignHCenter);
    hv->addStretch();
    sv->addWidget(hint);
    // Left empty here, because the text depends on the selection and the sources at the time of
    // recording.
    sourceDescription_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::textTertiary(), screenBlock_);
    sourceDescription_->setObjectName(QStringLiteral("sourceDescription"));
    sv->addWidget(sourceDescription_, 0, Qt::AlignHCenter);
    v->addWidget(screenBlock_);

    cameraBlock_ = new QWidget(page);
    auto* cv = new QVBoxLayout(cameraBlock_);
    cv->setContentsMargins(0, 0, 0, 0);
    recordingCameraView_ = new CameraPreviewView(cameraBlock_);
    // A 16:9 frame: 320 / 180 = 1.78. The configure page has a preview view of its own, and both
    // are given the same session.
    recordingCameraView_->setFixedSize(320, 180);
    cv->addWidget(recordingCameraView_, 0, Qt::AlignHCenter);
    v->addWidget(cameraBlock_);

    audioBlock_ = new QWidget(page);
    auto* av = new QVBoxLayout(audioBlock_);
    av->setContentsMargins(0, 0, 0, 0);
    av->setSpacing(8);
    // The meter for recordings of the audio source. Being inside audioBlock_, it is shown and
    // hidden with it.
    audioMeter_ = new RecordingLevelMeterView(audioBlock_);
    audioMeter_->setFixedWidth(300);
    av->addWidget(audioMeter_, 0, Qt::AlignHCenter);
    av->addWidget(makeLabel(QStringLiteral("Recording audio..."), CutovaTypography::caption(),
                            CutovaColors::textSecondary(), audioBlock_),
                  0, Qt::AlignHCenter);
    v->addWidget(audioBlock_);

    // A second meter, outside the blocks, because screen and camera recordings share it when a
    // microphone is included.
    micMeter_ = new RecordingLevelMeterView(page);
    micMeter_->setFixedWidth(300);
    micMeter_->setToolTip(QStringLiteral("Microphone level"));
    v->addWidget(micMeter_, 0, Qt::AlignHCenter);
    v->addStretch();

    stop_ = new PlainButton({.symbol = QStringLiteral("stop.fill"), .symbolSize = 14, .title = QStringLiteral("Stop Recording"),
                             .font = CutovaTypography::headline(), .foreground = Qt::white, .fill = QColor(255, 59, 48),
                             .radius = 10, .padding = {24, 12, 24, 12}, .spacing = 8},
                            page);
    stop_->setObjectName(QStringLiteral("stopRecordingButton"));
    stop_->setToolTip(QStringLiteral("Stop and review the recording"));
    connect(stop_, &QAbstractButton::clicked, this, &RecordSheet::stopRecording);
    v->addWidget(stop_, 0, Qt::AlignHCenter);
    v->addSpacing(24);
    return page;
}

// Builds the page with empty values. refreshReview fills them in and also sets the title, symbol
// and button colours again, so the ones given here are starting values.
QWidget* RecordSheet::buildReview() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* summary = new QWidget(page);
    auto* sv = new QVBoxLayout(summary);
    sv->setContentsMargins(16, 16, 16, 16);
    sv->setSpacing(16);
    auto* header = recordSheetRow(8);
    reviewSymbol_ = makeSymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, CutovaColors::success(), summary);
    header->addWidget(reviewSymbol_);
    reviewTitle_ = makeLabel(QStringLiteral("Recording Complete"), CutovaTypography::headline(), CutovaColors::textPrimary(),
                             summary);
    reviewTitle_->setObjectName(QStringLiteral("reviewTitle"));
    header->addWidget(reviewTitle_);
    header->addStretch();
    sv->addLayout(header);
    stopNoticeLine_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::textSecondary(), summary);
    stopNoticeLine_->setObjectName(QStringLiteral("stopNoticeLine"));
    stopNoticeLine_->setWordWrap(true);
    sv->addWidget(stopNoticeLine_);
    auto* box = new QFrame(summary);
    // The name ties the style rule to this frame, so the labels inside do not get its background
    // and rounded corners.
    box->setObjectName(QStringLiteral("recordingInfo"));
    box->setStyleSheet(QStringLiteral("QFrame#recordingInfo { background: %1; border-radius: 8px; }")
                           .arg(cssColor(CutovaColors::surface())));
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(12, 12, 12, 12);
    bv->setSpacing(8);
    // The order matters: refreshReview writes the duration to infoValues_[0], the size to [1] and
    // the format to [2].
    const QString labels[] = {QStringLiteral("Duration"), QStringLiteral("File Size"), QStringLiteral("Format")};
    for (int i = 0; i < 3; ++i) {
        auto* rowWidget = new QWidget(box);
        auto* row = recordSheetRow(6);
        rowWidget->setLayout(row);
        row->addWidget(makeLabel(labels[i], CutovaTypography::label(), CutovaColors::textSecondary(), rowWidget));
        row->addStretch();
        infoValues_[i] = makeLabel({}, CutovaTypography::bodySmall(), CutovaColors::textPrimary(), rowWidget);
        row->addWidget(infoValues_[i]);
        bv->addWidget(rowWidget);
        // Only this row is kept as a member, since refreshReview hides it when there is no
        // finished file to take a format from.
        if (i == 2) formatRow_ = rowWidget;
    }
    sv->addWidget(box);

    // The spinner and its text share one widget, which refreshReview shows for as long as copying_
    // is set.
    copyProgress_ = new QWidget(summary);
    auto* pr = recordSheetRow(8);
    copyProgress_->setLayout(pr);
    pr->addWidget(new Spinner(14, CutovaColors::textSecondary(), copyProgress_));
    pr->addWidget(makeLabel(QStringLiteral("Copying the recording into the project's recordings folder and importing it..."),
                            CutovaTypography::caption(), CutovaColors::textSecondary(), copyProgress_));
    pr->addStretch();
    sv->addWidget(copyProgress_);
    // Has its own line below the progress row, apart from stopNoticeLine_, so a failed copy and
    // the reason for a stopped recording can both be on show.
    copyErrorLine_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::error(), summary);
    copyErrorLine_->setObjectName(QStringLiteral("copyErrorLine"));
    copyErrorLine_->setWordWrap(true);
    sv->addWidget(copyErrorLine_);
    v->addWidget(summary);
    v->addStretch();
    v->addWidget(makeDividerLine(page));

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(16, 16, 16, 16);
    actions->setSpacing(12);
    // The kit's button like its neighbours, its title in the error colour. Not a push button, so
    // Return (which must never delete a recording) cannot press it as the dialog's default.
    discard_ = new PlainButton({.title = QStringLiteral("Discard"), .font = CutovaTypography::bodySmall(),
                                .foreground = CutovaColors::error(), .fill = CutovaColors::surface(), .radius = 8,
                                .padding = {12, 8, 12, 8}},
                               page);
    discard_->setObjectName(QStringLiteral("discardButton"));
    discard_->setToolTip(QStringLiteral("Delete the recording and record again"));
    // Refreshing turns this button off during a copy, so a recording cannot be discarded while it
    // is being copied.
    connect(discard_, &QAbstractButton::clicked, this, &RecordSheet::discardRecording);
    actions->addWidget(discard_);
    actions->addStretch();
    addLibrary_ = new PlainButton({.symbol = QStringLiteral("folder.badge.plus"), .symbolSize = 13,
                                   .title = QStringLiteral("Add to Library"), .font = CutovaTypography::bodySmall(),
                                   .foreground = CutovaColors::textPrimary(), .fill = CutovaColors::surface(),
                                   .radius = 8, .padding = {12, 8, 12, 8}},
                                  page);
    addLibrary_->setObjectName(QStringLiteral("addToLibraryButton"));
    addLibrary_->setToolTip(QStringLiteral("Add the recording to the project's media"));
    connect(addLibrary_, &QAbstractButton::clicked, this, &RecordSheet::addToLibrary);
    // The main action of the page, filled with the accent colour. refreshReview tells it from
    // addLibrary_ by its pointer when it restores the colours after a copy.
    addTimeline_ = new PlainButton({.symbol = QStringLiteral("timeline.selection"), .symbolSize = 14,
                                    .title = QStringLiteral("Add to Timeline"), .font = CutovaTypography::headline(),
                                    .foreground = Qt::white, .fill = CutovaColors::accent(), .radius = 8,
                                    .padding = {12, 8, 12, 8}},
                                   page);
    addTimeline_->setObjectName(QStringLiteral("addToTimelineButton"));
    addTimeline_->setToolTip(QStringLiteral("Add the recording to the project's media and place it on the timeline"));
    connect(addTimeline_, &QAbstractButton::clicked, this, &RecordSheet::addToTimeline);
    actions->addWidget(addLibrary_);
    actions->addWidget(addTimeline_);
    v->addLayout(actions);
    return page;
}


// Brings the page in step with the service's elapsed time and the current selection. Meter levels
// are not set here: this method decides only which meter can be seen.
void RecordSheet::refreshRecording() {
    const RecordSources s = sources();
    timeLabel_->setText(formatRecordingTime(service_.elapsedTime.get()));
    const RecordingSourceType type = selection_.sourceType;
    screenBlock_->setVisible(type == RecordingSourceType::screen);
    // Set for every source type, though it can be seen only in the screen block, so the text is
    // current whenever that block is shown.
    sourceDescription_->setText(recordingSourceDescription(selection_, s));
    cameraBlock_->setVisible(type == RecordingSourceType::camera);
    recordingCameraView_->setSession(cameraPreview_.get());
    audioBlock_->setVisible(type == RecordingSourceType::audio);
    // An audio recording has its meter in audioBlock_, so this one would show a second. A camera
    // recording with includeMicrophone set shows this meter alone.
    micMeter_->setVisible(type != RecordingSourceType::audio && selection_.includeMicrophone);
}

// Sets the whole page from the stop notice, the recorded values and the copying state. Each part
// is written both ways, so a second recording does not inherit the look of the first.
void RecordSheet::refreshReview() {
    // A recording the service stopped on its own says why, above what it kept.
    const bool stoppedByService = !stopNotice_.isEmpty();
    // The kind of stop is told by comparing the notice text, so it must be exactly what
    // RecordingService returns. Any other text that is not empty gets the general title "Recording
    // Stopped", with the notice itself on the line below.
    reviewTitle_->setText(!stoppedByService ? QStringLiteral("Recording Complete")
                          : stopNotice_ == RecordingService::diskNearlyFullNotice()
                              ? QStringLiteral("Recording stopped: the disk is nearly full")
                          : stopNotice_ == RecordingService::recoveredRecordingNotice()
                              ? QStringLiteral("Recovered Recording")
                              : QStringLiteral("Recording Stopped"));
    // Uses the same size of 20 as buildReview, so the header does not move when the symbol
    // changes.
    reviewSymbol_->setPixmap(stoppedByService
                                 ? IconRegistry::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 20, CutovaColors::warning())
                                 : IconRegistry::pixmap(QStringLiteral("checkmark.circle.fill"), 20, CutovaColors::success()));
    stopNoticeLine_->setVisible(stoppedByService);
    stopNoticeLine_->setText(stopNotice_);
    infoValues_[0]->setText(formatRecordingTime(recordedDuration_));
    infoValues_[1]->setText(formatByteCount(recordedFileSize_));
    formatRow_->setVisible(completedURL_.has_value());
    // suffix() takes what follows the last dot, so "take.1.m4a" shows as "M4A". A name without a
    // dot leaves the value empty.
    if (completedURL_) infoValues_[2]->setText(QFileInfo(completedURL_->toLocalFile()).suffix().toUpper());
    copyProgress_->setVisible(copying_);
    copyErrorLine_->setVisible(copyError_.has_value());
    copyErrorLine_->setText(copyError_.value_or(QString()));
    // All three are locked together: a copy in progress must not be joined by a second one, nor
    // lose its source to a discard.
    for (QWidget* button : std::initializer_list<QWidget*>{discard_, addLibrary_, addTimeline_}) button->setEnabled(!copying_);
    for (PlainButton* button : {addLibrary_, addTimeline_}) {
        PlainButtonStyle style = button->buttonStyle();
        // While copying, both titles turn to the tertiary colour and the timeline button's fill is
        // muted; the library button keeps its surface fill. Afterwards the timeline button is
        // white on accent again and the library button has its primary text colour back.
        style.foreground = copying_ ? CutovaColors::textTertiary()
                                    : (button == addTimeline_ ? QColor(Qt::white) : CutovaColors::textPrimary());
        style.fill = button == addTimeline_ ? (copying_ ? CutovaColors::textMuted() : CutovaColors::accent())
                                            : CutovaColors::surface();
        button->setButtonStyle(style);
    }
}

// Gathers the meters that can be seen at this moment, as pointers to widgets the sheet still owns.
// The result can be empty, so a caller has to cope with no meter.
std::vector<RecordingLevelMeterView*> RecordSheet::visibleLevelMeters() const {
    std::vector<RecordingLevelMeterView*> out;
    // isVisibleTo asks whether the meter or anything between it and the sheet is hidden, and the
    // second test whether the window is on screen at all. For a camera recording with a
    // microphone, inputLevel_ and audioMeter_ sit in hidden parents, so micMeter_ is the one
    // returned.
    for (auto* meter : {inputLevel_, audioMeter_, micMeter_})
        if (meter->isVisibleTo(const_cast<RecordSheet*>(this)) && meter->window()->isVisible()) out.push_back(meter);
    return out;
}


} // namespace cutova
