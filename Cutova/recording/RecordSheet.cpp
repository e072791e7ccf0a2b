#include "recording/RecordSheet.h"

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

QString recordSheetSourceTitle(RecordingSourceType type) {
    switch (type) {
    case RecordingSourceType::screen: return QStringLiteral("Screen");
    case RecordingSourceType::camera: return QStringLiteral("Camera");
    case RecordingSourceType::audio: return QStringLiteral("Audio");
    }
    return {};
}

QString recordSheetSourceSymbol(RecordingSourceType type) {
    switch (type) {
    case RecordingSourceType::screen: return QStringLiteral("rectangle.on.rectangle");
    case RecordingSourceType::camera: return QStringLiteral("video.fill");
    case RecordingSourceType::audio: return QStringLiteral("mic.fill");
    }
    return {};
}

// A heading in the label style above its control, 6 apart, in a leading column.
QWidget* recordSheetLabelled(const QString& heading, QWidget* control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(makeLabel(heading, CutovaTypography::label(), CutovaColors::textSecondary(), box));
    control->setParent(box);
    v->addWidget(control, 0, Qt::AlignLeft);
    return box;
}

QComboBox* recordSheetCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setMinimumWidth(300);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// Symbol and text side by side, 6 apart, in one colour: the link-like buttons' label.
PlainButton* recordSheetLinkButton(const QString& symbol, double symbolSize, const QString& title, QWidget* parent) {
    return new PlainButton({.symbol = symbol, .symbolSize = symbolSize, .title = title,
                            .font = CutovaTypography::caption(), .foreground = CutovaColors::accent()},
                           parent);
}

QHBoxLayout* recordSheetRow(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// The red dot of the recording phase, fading from full to 0.3 opacity and back, 0.8 s each way.
class RecordingPulseDot : public QWidget {
  public:
    explicit RecordingPulseDot(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
        setFixedSize(14, 14);
        animation_->setDuration(1600);
        animation_->setStartValue(1.0);
        animation_->setKeyValueAt(0.5, 0.3);
        animation_->setEndValue(1.0);
        animation_->setEasingCurve(QEasingCurve::InOutSine);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
    }
    double opacity() const { return opacity_; }

  protected:
    void showEvent(QShowEvent*) override { animation_->start(); }
    void hideEvent(QHideEvent*) override {
        animation_->stop();
        opacity_ = 1;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(rect());
    }

  private:
    QVariantAnimation* animation_;
    double opacity_ = 1;
};

} // namespace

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
        if (phase_ == SheetPhase::recording) timeLabel_->setText(formatRecordingTime(service_.elapsedTime.get()));
    });
    service_.inputAudioLevel.subscribe(this, [this](float level) {
        for (auto* meter : {inputLevel_, audioMeter_, micMeter_}) meter->setLevelDB(level);
    });
    // The floating preview follows the screen recording's live picture.
    service_.screenPreviewLayer.subscribe(this, [this](const std::shared_ptr<ScreenPreviewSink>& sink) {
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
    if (state.kind == RecordingState::Kind::completed) {
        handleStateChange(state);
    } else if (state.kind == RecordingState::Kind::stopping || state.kind == RecordingState::Kind::recording ||
               state.kind == RecordingState::Kind::preparing) {
        phase_ = SheetPhase::recording;
    }
    refresh();
}

RecordSheet::~RecordSheet() { cleanUp(); }

RecordSources RecordSheet::sources() const {
    RecordSources s;
    s.displays = service_.availableDisplays.get();
    s.windows = service_.availableWindows.get();
    s.cameras = service_.availableCameras.get();
    s.microphones = service_.availableMicrophones.get();
    return s;
}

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
    phases_->addWidget(buildConfigure());
    phases_->addWidget(buildRecording());
    phases_->addWidget(buildReview());
    root->addWidget(phases_, 1);
}

QWidget* RecordSheet::buildConfigure() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("recordConfigure"));
    content->setStyleSheet(QStringLiteral("QWidget#recordConfigure { background: %1; }")
                               .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);

    auto* tabs = recordSheetRow(8);
    for (RecordingSourceType type : kAllRecordingSourceTypes) {
        auto* tab = new PlainButton({.symbol = recordSheetSourceSymbol(type), .symbolSize = 13,
                                     .title = recordSheetSourceTitle(type), .font = CutovaTypography::caption(),
                                     .radius = 8, .padding = {12, 8, 12, 8}},
                                    content);
        tab->setToolTip(QStringLiteral("Record the %1").arg(recordSheetSourceTitle(type).toLower()));
        connect(tab, &QAbstractButton::clicked, this, [this, type] { selectSourceType(type); });
        tabs_[int(type)] = tab;
        tabs->addWidget(tab);
    }
    tabs->addStretch();
    v->addLayout(tabs);

    screenSection_ = buildScreenSection(content);
    cameraSection_ = buildCameraSection(content);
    audioSection_ = buildAudioSection(content);
    v->addWidget(screenSection_);
    v->addWidget(cameraSection_);
    v->addWidget(audioSection_);
    errorLine_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::error(), content);
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    errorLine_->setWordWrap(true);
    v->addWidget(errorLine_);
    v->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    outer->addWidget(makeDividerLine(page));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch();
    start_ = new PlainButton({.symbol = QStringLiteral("record.circle"), .symbolSize = 12,
                              .title = QStringLiteral("Start Recording"), .font = CutovaTypography::headline(),
                              .foreground = Qt::white, .symbolColor = QColor(255, 59, 48),
                              .fill = CutovaColors::accent(), .radius = 10, .padding = {24, 12, 24, 12}, .spacing = 8},
                             page);
    start_->setObjectName(QStringLiteral("startRecordingButton"));
    connect(start_, &QAbstractButton::clicked, this, &RecordSheet::startRecordingButtonAction);
    footer->addWidget(start_);
    footer->addStretch();
    outer->addLayout(footer);
    return page;
}

QWidget* RecordSheet::buildScreenSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    // Without access to the screen: what is missing, and the two ways to look again.
    permissionNotice_ = new QFrame(section);
    permissionNotice_->setObjectName(QStringLiteral("screenPermissionNotice"));
    QColor warningFill = CutovaColors::warning();
    warningFill.setAlphaF(0.1f);
    permissionNotice_->setStyleSheet(QStringLiteral("QFrame#screenPermissionNotice { background: %1; border-radius: 8px; }")
                                         .arg(cssColor(warningFill)));
    auto* nv = new QVBoxLayout(permissionNotice_);
    nv->setContentsMargins(8, 8, 8, 8);
    nv->setSpacing(8);
    auto* first = recordSheetRow(8);
    first->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, CutovaColors::warning(),
                                     permissionNotice_));
    first->addWidget(makeLabel(QStringLiteral("Screen recording permission is required."), CutovaTypography::caption(),
                               CutovaColors::warning(), permissionNotice_));
    first->addStretch();
    nv->addLayout(first);
    auto* explanation = makeLabel(ScreenAccess::noAccessDescription() +
                                      QStringLiteral(" After starting an X11 session, reopen Cutova for it to take effect."),
                                  CutovaTypography::labelSmall(), CutovaColors::textTertiary(), permissionNotice_);
    explanation->setWordWrap(true);
    nv->addWidget(explanation);
    auto* actions = recordSheetRow(12);
    auto* request = recordSheetLinkButton(QStringLiteral("lock.shield"), 11, QStringLiteral("Request Access"),
                                          permissionNotice_);
    request->setToolTip(QStringLiteral("Ask for access to the screen"));
    connect(request, &QAbstractButton::clicked, this, &RecordSheet::requestScreenAccess);
    auto* again = recordSheetLinkButton(QStringLiteral("arrow.clockwise"), 11, QStringLiteral("Check Again"),
                                        permissionNotice_);
    again->setToolTip(QStringLiteral("List the displays again"));
    connect(again, &QAbstractButton::clicked, this, &RecordSheet::recheckScreenAccess);
    actions->addWidget(request);
    actions->addWidget(again);
    requestAccess_ = request;
    checkAgain_ = again;
    actions->addStretch();
    nv->addLayout(actions);
    v->addWidget(permissionNotice_);

    captureMode_ = new SegmentedPicker(section);
    captureMode_->setFixedWidth(300);
    captureMode_->setState({{QStringLiteral("Display"), 0}, {QStringLiteral("Window"), 1}, {QStringLiteral("Region"), 2}}, 0);
    captureMode_->onChoose = [this](int value) {
        static const QString modes[] = {QStringLiteral("display"), QStringLiteral("window"), QStringLiteral("region")};
        setScreenMode(modes[std::clamp(value, 0, 2)]);
    };
    captureModeBox_ = recordSheetLabelled(QStringLiteral("Capture"), captureMode_, section);
    v->addWidget(captureModeBox_);

    displayCombo_ = recordSheetCombo(section);
    displayCombo_->setToolTip(QStringLiteral("The display to record"));
    connect(displayCombo_, &QComboBox::activated, this, [this](int index) {
        selectDisplay(displayCombo_->itemData(index).value<uint32_t>());
    });
    displayBox_ = recordSheetLabelled(QStringLiteral("Display"), displayCombo_, section);
    v->addWidget(displayBox_);

    windowCombo_ = recordSheetCombo(section);
    windowCombo_->setToolTip(QStringLiteral("The window to record"));
    connect(windowCombo_, &QComboBox::activated, this, [this](int index) {
        selectWindow(windowCombo_->itemData(index).value<uint32_t>());
    });
    // Windows come and go while the sheet is open: the list follows them while it is shown.
    windowWatch_ = new QTimer(this);
    windowWatch_->setInterval(1000);
    connect(windowWatch_, &QTimer::timeout, this, &RecordSheet::followWindows);
    windowBox_ = recordSheetLabelled(QStringLiteral("Window"), windowCombo_, section);
    v->addWidget(windowBox_);

    regionBox_ = new QWidget(section);
    auto* rv = new QVBoxLayout(regionBox_);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(8);
    regionDisplayCombo_ = recordSheetCombo(regionBox_);
    regionDisplayCombo_->setToolTip(QStringLiteral("The display the region lies on"));
    connect(regionDisplayCombo_, &QComboBox::activated, this, [this](int index) {
        selectDisplay(regionDisplayCombo_->itemData(index).value<uint32_t>());
    });
    rv->addWidget(recordSheetLabelled(QStringLiteral("Display"), regionDisplayCombo_, regionBox_));
    regionButton_ = recordSheetLinkButton(QStringLiteral("rectangle.dashed"), 13, QStringLiteral("Select Region"), regionBox_);
    regionButton_->setObjectName(QStringLiteral("regionButton"));
    regionButton_->setToolTip(QStringLiteral("Drag out the part of the display to record"));
    connect(regionButton_, &QAbstractButton::clicked, this, &RecordSheet::selectRegion);
    rv->addWidget(regionButton_, 0, Qt::AlignLeft);
    regionLineRow_ = new QWidget(regionBox_);
    auto* lr = recordSheetRow(6);
    regionLineRow_->setLayout(lr);
    lr->addWidget(makeSymbolLabel(QStringLiteral("checkmark.circle.fill"), 12, CutovaColors::success(), regionLineRow_));
    regionText_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::textSecondary(), regionLineRow_);
    lr->addWidget(regionText_);
    lr->addStretch();
    rv->addWidget(regionLineRow_);
    v->addWidget(regionBox_);

    auto* micBox = new QWidget(section);
    auto* mv = new QVBoxLayout(micBox);
    mv->setContentsMargins(0, 0, 0, 0);
    mv->setSpacing(6);
    micToggle_ = new QCheckBox(QStringLiteral("Include Microphone"), micBox);
    micToggle_->setFont(CutovaTypography::bodySmall());
    micToggle_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(CutovaColors::textPrimary())));
    micToggle_->setToolTip(QStringLiteral("Record a microphone together with the screen"));
    connect(micToggle_, &QCheckBox::toggled, this, &RecordSheet::setIncludeMicrophone);
    mv->addWidget(micToggle_, 0, Qt::AlignLeft);
    screenMicCombo_ = makeMicrophoneCombo(micBox);
    screenMicBox_ = recordSheetLabelled(QStringLiteral("Microphone"), screenMicCombo_, micBox);
    mv->addWidget(screenMicBox_);
    v->addWidget(micBox);
    return section;
}

QComboBox* RecordSheet::makeMicrophoneCombo(QWidget* parent) {
    auto* combo = recordSheetCombo(parent);
    combo->setToolTip(QStringLiteral("The microphone to record"));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        const QVariant id = combo->itemData(index);
        selectMicrophone(id.isNull() ? std::nullopt : std::optional<QString>(id.toString()));
    });
    return combo;
}

// A row of a symbol, a text and a button that looks for devices again, in place of a tab's content.
static QWidget* recordSheetDeviceNotice(const QString& symbol, const QString& text, QWidget* parent,
                                        const std::function<void()>& action) {
    auto* notice = new QWidget(parent);
    auto* row = recordSheetRow(8);
    notice->setLayout(row);
    row->addWidget(makeSymbolLabel(symbol, 14, CutovaColors::textTertiary(), notice));
    auto* label = makeLabel(text, CutovaTypography::caption(), CutovaColors::textSecondary(), notice);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    auto* button = recordSheetLinkButton(QStringLiteral("gear"), 11, QStringLiteral("Check Again"), notice);
    button->setToolTip(QStringLiteral("Look for devices again"));
    QObject::connect(button, &QAbstractButton::clicked, notice, action);
    row->addWidget(button);
    return notice;
}

QWidget* RecordSheet::buildCameraSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    cameraNotice_ = recordSheetDeviceNotice(QStringLiteral("video.slash.fill"),
                                            QStringLiteral("No cameras detected. Connect a camera or enable camera access."),
                                            section, [this] { loadSources(); refresh(); });
    v->addWidget(cameraNotice_);
    cameraContent_ = new QWidget(section);
    auto* cv = new QVBoxLayout(cameraContent_);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(12);
    cameraCombo_ = recordSheetCombo(cameraContent_);
    cameraCombo_->setToolTip(QStringLiteral("The camera to record"));
    connect(cameraCombo_, &QComboBox::activated, this, [this](int index) {
        selectCamera(cameraCombo_->itemData(index).toString());
    });
    cv->addWidget(recordSheetLabelled(QStringLiteral("Camera"), cameraCombo_, cameraContent_));
    cameraPreviewView_ = new CameraPreviewView(cameraContent_);
    cameraPreviewView_->setFixedHeight(240);
    cv->addWidget(cameraPreviewView_);
    resolution_ = new SegmentedPicker(cameraContent_);
    resolution_->setFixedWidth(300);
    std::vector<ChoicePicker::Entry> entries;
    for (CameraResolution r : kAllCameraResolutions) entries.push_back({rawValue(r), int(r)});
    resolution_->setState(entries, int(selection_.selectedResolution));
    resolution_->onChoose = [this](int value) { selectResolution(CameraResolution(value)); };
    cv->addWidget(recordSheetLabelled(QStringLiteral("Resolution"), resolution_, cameraContent_));
    cameraMicCombo_ = makeMicrophoneCombo(cameraContent_);
    cv->addWidget(recordSheetLabelled(QStringLiteral("Microphone"), cameraMicCombo_, cameraContent_));
    v->addWidget(cameraContent_);
    return section;
}

QWidget* RecordSheet::buildAudioSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    audioNotice_ = recordSheetDeviceNotice(QStringLiteral("mic.slash.fill"),
                                           QStringLiteral("No microphones detected. Connect a microphone or enable access."),
                                           section, [this] { loadSources(); refresh(); });
    v->addWidget(audioNotice_);
    audioContent_ = new QWidget(section);
    auto* av = new QVBoxLayout(audioContent_);
    av->setContentsMargins(0, 0, 0, 0);
    av->setSpacing(12);
    audioMicCombo_ = makeMicrophoneCombo(audioContent_);
    av->addWidget(recordSheetLabelled(QStringLiteral("Microphone"), audioMicCombo_, audioContent_));
    inputLevel_ = new RecordingLevelMeterView(audioContent_);
    inputLevel_->setFixedWidth(300);
    inputLevel_->setToolTip(QStringLiteral("The microphone's level while it records"));
    av->addWidget(recordSheetLabelled(QStringLiteral("Input Level"), inputLevel_, audioContent_));
    auto* note = recordSheetRow(6);
    note->addWidget(makeSymbolLabel(QStringLiteral("info.circle"), 13, CutovaColors::textTertiary(), audioContent_));
    note->addWidget(makeLabel(QStringLiteral("Records as .m4a audio file"), CutovaTypography::caption(),
                              CutovaColors::textTertiary(), audioContent_));
    note->addStretch();
    av->addLayout(note);
    v->addWidget(audioContent_);
    return section;
}

QWidget* RecordSheet::buildRecording() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    auto* indicator = recordSheetRow(12);
    indicator->addStretch();
    indicator->addWidget(new RecordingPulseDot(page));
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
    sourceDescription_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::textTertiary(), screenBlock_);
    sourceDescription_->setObjectName(QStringLiteral("sourceDescription"));
    sv->addWidget(sourceDescription_, 0, Qt::AlignHCenter);
    v->addWidget(screenBlock_);

    cameraBlock_ = new QWidget(page);
    auto* cv = new QVBoxLayout(cameraBlock_);
    cv->setContentsMargins(0, 0, 0, 0);
    recordingCameraView_ = new CameraPreviewView(cameraBlock_);
    recordingCameraView_->setFixedSize(320, 180);
    cv->addWidget(recordingCameraView_, 0, Qt::AlignHCenter);
    v->addWidget(cameraBlock_);

    audioBlock_ = new QWidget(page);
    auto* av = new QVBoxLayout(audioBlock_);
    av->setContentsMargins(0, 0, 0, 0);
    av->setSpacing(8);
    audioMeter_ = new RecordingLevelMeterView(audioBlock_);
    audioMeter_->setFixedWidth(300);
    av->addWidget(audioMeter_, 0, Qt::AlignHCenter);
    av->addWidget(makeLabel(QStringLiteral("Recording audio..."), CutovaTypography::caption(),
                            CutovaColors::textSecondary(), audioBlock_),
                  0, Qt::AlignHCenter);
    v->addWidget(audioBlock_);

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
    box->setObjectName(QStringLiteral("recordingInfo"));
    box->setStyleSheet(QStringLiteral("QFrame#recordingInfo { background: %1; border-radius: 8px; }")
                           .arg(cssColor(CutovaColors::surface())));
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(12, 12, 12, 12);
    bv->setSpacing(8);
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
        if (i == 2) formatRow_ = rowWidget;
    }
    sv->addWidget(box);

    copyProgress_ = new QWidget(summary);
    auto* pr = recordSheetRow(8);
    copyProgress_->setLayout(pr);
    pr->addWidget(new Spinner(14, CutovaColors::textSecondary(), copyProgress_));
    pr->addWidget(makeLabel(QStringLiteral("Copying the recording into the project's recordings folder and importing it..."),
                            CutovaTypography::caption(), CutovaColors::textSecondary(), copyProgress_));
    pr->addStretch();
    sv->addWidget(copyProgress_);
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

// --- showing the state

void RecordSheet::refresh() {
    phases_->setCurrentIndex(int(phase_));
    refreshConfigure();
    refreshRecording();
    refreshReview();
}

namespace {

// Fills a list with (text, identifier) entries and shows the chosen one (none: no entry shown).
void recordSheetFillCombo(QComboBox* combo, const QList<std::pair<QString, QVariant>>& entries, const QVariant& chosen) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [text, value] : entries) combo->addItem(text, value);
    combo->setCurrentIndex(combo->findData(chosen));
}

} // namespace

void RecordSheet::refreshConfigure() {
    const RecordSources s = sources();
    for (RecordingSourceType type : kAllRecordingSourceTypes) {
        const bool selected = type == selection_.sourceType;
        PlainButtonStyle style = tabs_[int(type)]->buttonStyle();
        style.foreground = selected ? QColor(Qt::white) : CutovaColors::textSecondary();
        style.fill = selected ? CutovaColors::accent() : CutovaColors::surface();
        tabs_[int(type)]->setButtonStyle(style);
    }
    screenSection_->setVisible(selection_.sourceType == RecordingSourceType::screen);
    cameraSection_->setVisible(selection_.sourceType == RecordingSourceType::camera);
    audioSection_->setVisible(selection_.sourceType == RecordingSourceType::audio);

    const bool noScreen = s.displays.isEmpty() && s.windows.isEmpty();
    permissionNotice_->setVisible(noScreen);
    captureModeBox_->setVisible(!noScreen);
    const QString& mode = selection_.screenMode;
    captureMode_->setState({{QStringLiteral("Display"), 0}, {QStringLiteral("Window"), 1}, {QStringLiteral("Region"), 2}},
                           mode == QLatin1String("display")  ? std::optional<int>(0)
                           : mode == QLatin1String("window") ? std::optional<int>(1)
                           : mode == QLatin1String("region") ? std::optional<int>(2)
                                                             : std::nullopt);
    displayBox_->setVisible(!noScreen && mode == QLatin1String("display"));
    windowBox_->setVisible(!noScreen && mode == QLatin1String("window"));
    const bool watchWindows = phase_ == SheetPhase::configure && selection_.sourceType == RecordingSourceType::screen &&
                              mode == QLatin1String("window");
    if (watchWindows && !windowWatch_->isActive()) windowWatch_->start();
    if (!watchWindows) windowWatch_->stop();
    regionBox_->setVisible(!noScreen && mode == QLatin1String("region"));
    QList<std::pair<QString, QVariant>> displays;
    for (const ScreenDisplay& d : s.displays) displays.append({recordingDisplayEntry(d), QVariant::fromValue(d.displayID)});
    const QVariant chosenDisplay = selection_.selectedDisplayID ? QVariant::fromValue(*selection_.selectedDisplayID) : QVariant();
    recordSheetFillCombo(displayCombo_, displays, chosenDisplay);
    recordSheetFillCombo(regionDisplayCombo_, displays, chosenDisplay);
    QList<std::pair<QString, QVariant>> windows;
    for (const RecordableWindow& w : s.windows) windows.append({recordingWindowLabel(w), QVariant::fromValue(w.windowID)});
    recordSheetFillCombo(windowCombo_, windows,
                         selection_.selectedWindowID ? QVariant::fromValue(*selection_.selectedWindowID) : QVariant());
    regionButton_->setTitle(selection_.selectedRegion ? QStringLiteral("Reselect Region") : QStringLiteral("Select Region"));
    regionButton_->setEnabled(findDisplay(s, selection_.selectedDisplayID).has_value());
    regionLineRow_->setVisible(selection_.selectedRegion.has_value());
    if (selection_.selectedRegion) regionText_->setText(recordingRegionLine(*selection_.selectedRegion));
    {
        const QSignalBlocker block(micToggle_);
        micToggle_->setChecked(selection_.includeMicrophone);
    }
    screenMicBox_->setVisible(selection_.includeMicrophone);

    QList<std::pair<QString, QVariant>> microphones{{QStringLiteral("None"), QVariant()}};
    for (const CaptureDevice& m : s.microphones) microphones.append({m.localizedName, m.uniqueID});
    const QVariant chosenMic = selection_.selectedMicrophoneID ? QVariant(*selection_.selectedMicrophoneID) : QVariant();
    for (auto* combo : {screenMicCombo_, cameraMicCombo_, audioMicCombo_}) recordSheetFillCombo(combo, microphones, chosenMic);

    cameraNotice_->setVisible(s.cameras.isEmpty());
    cameraContent_->setVisible(!s.cameras.isEmpty());
    QList<std::pair<QString, QVariant>> cameras;
    for (const CaptureDevice& c : s.cameras) cameras.append({c.localizedName, c.uniqueID});
    recordSheetFillCombo(cameraCombo_, cameras, selection_.selectedCameraID ? QVariant(*selection_.selectedCameraID) : QVariant());
    cameraPreviewView_->setSession(cameraPreview_.get());
    cameraPreviewView_->setVisible(cameraPreview_ != nullptr);
    std::vector<ChoicePicker::Entry> entries;
    for (CameraResolution r : kAllCameraResolutions) entries.push_back({rawValue(r), int(r)});
    resolution_->setState(entries, int(selection_.selectedResolution));
    audioNotice_->setVisible(s.microphones.isEmpty());
    audioContent_->setVisible(!s.microphones.isEmpty());

    errorLine_->setVisible(errorMessage_.has_value());
    errorLine_->setText(errorMessage_.value_or(QString()));
    const bool enabled = canStartRecording();
    PlainButtonStyle style = start_->buttonStyle();
    style.fill = enabled ? CutovaColors::accent() : CutovaColors::textMuted();
    start_->setButtonStyle(style);
    start_->setEnabled(enabled);
    start_->setToolTip(enabled ? QStringLiteral("Start recording") : QStringLiteral("Choose something to record first"));
}

void RecordSheet::refreshRecording() {
    const RecordSources s = sources();
    timeLabel_->setText(formatRecordingTime(service_.elapsedTime.get()));
    const RecordingSourceType type = selection_.sourceType;
    screenBlock_->setVisible(type == RecordingSourceType::screen);
    sourceDescription_->setText(recordingSourceDescription(selection_, s));
    cameraBlock_->setVisible(type == RecordingSourceType::camera);
    recordingCameraView_->setSession(cameraPreview_.get());
    audioBlock_->setVisible(type == RecordingSourceType::audio);
    micMeter_->setVisible(type != RecordingSourceType::audio && selection_.includeMicrophone);
}

void RecordSheet::refreshReview() {
    // A recording the service stopped on its own says why, above what it kept.
    const bool stoppedByService = !stopNotice_.isEmpty();
    reviewTitle_->setText(!stoppedByService ? QStringLiteral("Recording Complete")
                          : stopNotice_ == RecordingService::diskNearlyFullNotice()
                              ? QStringLiteral("Recording stopped: the disk is nearly full")
                          : stopNotice_ == RecordingService::recoveredRecordingNotice()
                              ? QStringLiteral("Recovered Recording")
                              : QStringLiteral("Recording Stopped"));
    reviewSymbol_->setPixmap(stoppedByService
                                 ? IconRegistry::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 20, CutovaColors::warning())
                                 : IconRegistry::pixmap(QStringLiteral("checkmark.circle.fill"), 20, CutovaColors::success()));
    stopNoticeLine_->setVisible(stoppedByService);
    stopNoticeLine_->setText(stopNotice_);
    infoValues_[0]->setText(formatRecordingTime(recordedDuration_));
    infoValues_[1]->setText(formatByteCount(recordedFileSize_));
    formatRow_->setVisible(completedURL_.has_value());
    if (completedURL_) infoValues_[2]->setText(QFileInfo(completedURL_->toLocalFile()).suffix().toUpper());
    copyProgress_->setVisible(copying_);
    copyErrorLine_->setVisible(copyError_.has_value());
    copyErrorLine_->setText(copyError_.value_or(QString()));
    for (QWidget* button : std::initializer_list<QWidget*>{discard_, addLibrary_, addTimeline_}) button->setEnabled(!copying_);
    for (PlainButton* button : {addLibrary_, addTimeline_}) {
        PlainButtonStyle style = button->buttonStyle();
        style.foreground = copying_ ? CutovaColors::textTertiary()
                                    : (button == addTimeline_ ? QColor(Qt::white) : CutovaColors::textPrimary());
        style.fill = button == addTimeline_ ? (copying_ ? CutovaColors::textMuted() : CutovaColors::accent())
                                            : CutovaColors::surface();
        button->setButtonStyle(style);
    }
}

std::vector<RecordingLevelMeterView*> RecordSheet::visibleLevelMeters() const {
    std::vector<RecordingLevelMeterView*> out;
    for (auto* meter : {inputLevel_, audioMeter_, micMeter_})
        if (meter->isVisibleTo(const_cast<RecordSheet*>(this)) && meter->window()->isVisible()) out.push_back(meter);
    return out;
}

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
    auto listed = [](const QList<ScreenWindow>& windows) {
        QList<std::pair<uint32_t, QString>> out;
        for (const ScreenWindow& w : windows) out.append({w.windowID, recordingWindowLabel(w)});
        return out;
    };
    const auto before = listed(service_.availableWindows.get());
    service_.refreshScreenSources();
    const QList<ScreenWindow> windows = service_.availableWindows.get();
    if (listed(windows) == before) return;
    const bool stillOpen = selection_.selectedWindowID &&
                           std::any_of(windows.begin(), windows.end(), [this](const ScreenWindow& w) {
                               return w.windowID == *selection_.selectedWindowID;
                           });
    if (!stillOpen) selection_.selectedWindowID = windows.isEmpty() ? std::nullopt : std::optional(windows.front().windowID);
    refresh();
}

void RecordSheet::setIncludeMicrophone(bool include) {
    selection_.includeMicrophone = include;
    refresh();
}

void RecordSheet::selectCamera(std::optional<QString> id) {
    selection_.selectedCameraID = std::move(id);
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
    selection_.selectedRegion.reset();
    refresh();
    QPointer<RecordSheet> self(this);
    regionPanelController_->showRegionSelection(
        *display,
        [self](QRectF rect) {
            if (!self) return;
            self->selection_.selectedRegion = rect;
            self->refresh();
        },
        [] {});
}

void RecordSheet::loadSources() {
    service_.refreshSources();
    const RecordSources s = sources();
    selection_.selectedDisplayID = s.displays.isEmpty() ? std::nullopt : std::optional(s.displays.front().displayID);
    selection_.selectedWindowID = s.windows.isEmpty() ? std::nullopt : std::optional(s.windows.front().windowID);
    selection_.selectedCameraID = s.cameras.isEmpty() ? std::nullopt : std::optional(s.cameras.front().uniqueID);
    selection_.selectedMicrophoneID =
        s.microphones.isEmpty() ? std::nullopt : std::optional(s.microphones.front().uniqueID);
}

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
    cameraPreviewView_->setSession(nullptr);
    recordingCameraView_->setSession(nullptr);
}

// The camera tab in the set-up phase runs the chosen camera's preview; anything else stops it.
void RecordSheet::syncCameraPreview() {
    if (phase_ == SheetPhase::configure && selection_.sourceType == RecordingSourceType::camera) {
        const auto camera = findDevice(sources().cameras, selection_.selectedCameraID);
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
    QTimer::singleShot(0, this, &RecordSheet::startRecording);
}

void RecordSheet::startRecording() {
    const RecordingAccess access{[this] { return service_.requestCameraAccess(); },
                                 [this] { return service_.requestMicrophoneAccess(); }};
    const auto plan = planRecordingStart(selection_, sources(), access);
    if (const auto* failure = std::get_if<QString>(&plan)) {
        errorMessage_ = *failure;
        setPhase(SheetPhase::configure);
        return;
    }
    const RecordingStart& start = std::get<RecordingStart>(plan);
    switch (start.sourceType) {
    case RecordingSourceType::screen:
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

bool RecordSheet::recordingRuns() const {
    const auto kind = service_.state.get().kind;
    return kind == RecordingState::Kind::preparing || kind == RecordingState::Kind::recording ||
           kind == RecordingState::Kind::stopping;
}

// --- review

void RecordSheet::discardRecording() {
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
    copying_ = true;
    copyError_.reset();
    refresh();
    QPointer<RecordSheet> self(this);
    importer_.copyToRecordings(*completedURL_, [self, toTimeline](Result<MediaReference> reference) {
        if (self) self->finishAdd(reference, toTimeline);
    });
}

void RecordSheet::finishAdd(const Result<MediaReference>& copied, bool toTimeline) {
    copying_ = false;
    if (!copied) {
        // Nothing may refer to the temporary file: the recording stays here until it is placed.
        QString reason = copied.error().message.trimmed();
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
    completedURL_.reset();
    service_.resetRecording();
    accept();
}

// --- closing

void RecordSheet::closeEvent(QCloseEvent* event) {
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
            stopRecording();
            return;
        }
    }
    QDialog::reject();
}

void RecordSheet::done(int result) {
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
