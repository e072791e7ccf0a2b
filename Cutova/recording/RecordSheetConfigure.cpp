// The record sheet's first phase: what to record (screen, window, region, camera, microphone)
// with its devices, and the start button, built and kept in step with the sheet's choices.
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

// There is no default case, so a compiler that checks enum switches warns here when a source type
// is added. A value outside the enum falls through to a null string.
QString recordSheetSourceTitle(RecordingSourceType type) {
    switch (type) {
    case RecordingSourceType::screen: return QStringLiteral("Screen");
    case RecordingSourceType::camera: return QStringLiteral("Camera");
    case RecordingSourceType::audio: return QStringLiteral("Audio");
    }
    return {};
}

// Goes with recordSheetSourceTitle: a new source type needs a case in both, or buildConfigure
// makes its tab with neither symbol nor title.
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
    QLabel* label = makeLabel(heading, CutovaTypography::label(), CutovaColors::textSecondary(), box);
    label->setBuddy(control); // a screen reader names the control by its heading
    // Fills in a missing name only, so a control that already carries its own accessible name
    // keeps it.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(heading);
    v->addWidget(label);
    // The callers build the control with an outer parent. Moving it into the box ties it to the
    // heading, so hiding the box, as refreshConfigure does, hides both.
    control->setParent(box);
    // The alignment keeps the control at its own width instead of stretching it across the column.
    v->addWidget(control, 0, Qt::AlignLeft);
    return box;
}

// The list starts empty and gets its entries from recordSheetFillCombo on each refreshConfigure.
QComboBox* recordSheetCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setMinimumWidth(300);
    // The list grows past its 300 minimum when an entry needs more room, and follows the entries
    // as refreshes replace them.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// Symbol and text side by side, 6 apart, in one colour: the link-like buttons' label.
PlainButton* recordSheetLinkButton(const QString& symbol, double symbolSize, const QString& title, QWidget* parent) {
    return new PlainButton({.symbol = symbol, .symbolSize = symbolSize, .title = title,
                            .font = CutovaTypography::caption(), .foreground = CutovaColors::accent()},
                           parent);
}

// A row of a symbol, a text and a button that looks for devices again, in place of a tab's content.
QWidget* recordSheetDeviceNotice(const QString& symbol, const QString& text, QWidget* parent,
                                 const std::function<void()>& action) {
    auto* notice = new QWidget(parent);
    auto* row = recordSheetRow(8);
    notice->setLayout(row);
    row->addWidget(makeSymbolLabel(symbol, 14, CutovaColors::textTertiary(), notice));
    auto* label = makeLabel(text, CutovaTypography::caption(), CutovaColors::textSecondary(), notice);
    label->setWordWrap(true);
    // The text takes all the spare width, so it wraps before it pushes the button out of the row.
    row->addWidget(label, 1);
    auto* button = recordSheetLinkButton(QStringLiteral("gear"), 11, QStringLiteral("Check Again"), notice);
    button->setToolTip(QStringLiteral("Look for devices again"));
    // The notice is the connection's context object, so the stored action, which captures the
    // sheet, is dropped when the notice is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, notice, action);
    row->addWidget(button);
    return notice;
}

// Fills a list with (text, identifier) entries and shows the chosen one (none: no entry shown).
void recordSheetFillCombo(QComboBox* combo, const QList<std::pair<QString, QVariant>>& entries, const QVariant& chosen) {
    // Clearing and refilling move the current index, and the blocker keeps those moves from being
    // announced as changes. The sheet's own handlers listen to activated, which Qt emits for a
    // user's choice and not for setCurrentIndex.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [text, value] : entries) combo->addItem(text, value);
    // Needed even when nothing is chosen, because adding the first entry to an empty list makes it
    // current. With entries 7 and 9, a chosen 9 gives index 1. If 9 has gone from the list,
    // findData gives -1 and the list shows no entry.
    combo->setCurrentIndex(combo->findData(chosen));
}

} // namespace

// Builds and connects the widgets once and leaves them without data. refreshConfigure reaches
// through nearly all the members set here, so this has to run before it.
QWidget* RecordSheet::buildConfigure() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(page);
    // The content follows the width of the scroll area, which lets the wrapped labels break to fit
    // it instead of asking for sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    // The style rule below selects by this name, so the background applies to this widget and is
    // not passed on to the controls inside it.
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
        // The type is captured by value because the loop variable is gone by the time the tab is
        // clicked.
        connect(tab, &QAbstractButton::clicked, this, [this, type] { selectSourceType(type); });
        // The enum's integer value is the index, here and in refreshConfigure, so tabs_ needs a
        // slot for each value in kAllRecordingSourceTypes.
        tabs_[int(type)] = tab;
        tabs->addWidget(tab);
    }
    tabs->addStretch();
    v->addLayout(tabs);

    // All three sections are built up front and share one column. refreshConfigure shows the one
    // that matches the chosen source type, so switching tabs rebuilds nothing.
    screenSection_ = buildScreenSection(content);
    cameraSection_ = buildCameraSection(content);
    audioSection_ = buildAudioSection(content);
    v->addWidget(screenSection_);
    v->addWidget(cameraSection_);
    v->addWidget(audioSection_);
    // Stands below the sections and outside them, so an error can be shown whichever tab is
    // chosen. It is empty until refreshConfigure finds an errorMessage_.
    errorLine_ = makeLabel({}, CutovaTypography::caption(), CutovaColors::error(), content);
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    errorLine_->setWordWrap(true);
    v->addWidget(errorLine_);
    // Takes up the spare height, so a short section stays at the top.
    v->addStretch();
    scroll->setWidget(content);
    // The scroll area gets the stretch, so the divider and the footer keep their place at the
    // bottom while the choices scroll.
    outer->addWidget(scroll, 1);
    outer->addWidget(makeDividerLine(page));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch();
    // The record symbol has its own red, apart from the white title. The fill set here is a
    // starting value: refreshConfigure swaps it according to canStartRecording.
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

// Builds the permission notice and the controls of all three capture modes in one column. Each
// group sits in a box of its own, since refreshConfigure shows and hides whole boxes by access and
// mode.
QWidget* RecordSheet::buildScreenSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    // Without access to the screen: what is missing, and the two ways to look again.
    permissionNotice_ = new QFrame(section);
    permissionNotice_->setObjectName(QStringLiteral("screenPermissionNotice"));
    // A tenth of the warning colour makes a pale ground on which the symbol and text in the full
    // colour still stand out.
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
    // The second literal begins with a space because it is joined straight onto the end of the
    // access description.
    auto* explanation = makeLabel(ScreenAccess::noAccessDescription() +
                                      QStringLiteral(" After starting an X11 session, reopen Cutova for it to take effect."),
                                  CutovaTypography::labelSmall(), CutovaColors::textTertiary(), permissionNotice_);
    explanation->setWordWrap(true);
    nv->addWidget(explanation);
    auto* actions = recordSheetRow(12);
    auto* request = recordSheetLinkButton(QStringLiteral("lock.shield"), 11, QStringLiteral("Request Access"),
                                          permissionNotice_);
    request->setToolTip(QStringLiteral("Ask for access to the screen"));
    // The two buttons go to different methods of the sheet: this one asks for access, the next one
    // checks for it again.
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
    // The numbers are positions in the modes array below and must also match the mapping in
    // refreshConfigure. Choosing Window gives 1, which becomes "window", and the next refresh
    // turns "window" back into segment 1.
    captureMode_->setState({{QStringLiteral("Display"), 0}, {QStringLiteral("Window"), 1}, {QStringLiteral("Region"), 2}}, 0);
    captureMode_->onChoose = [this](int value) {
        static const QString modes[] = {QStringLiteral("display"), QStringLiteral("window"), QStringLiteral("region")};
        // The clamp keeps the index inside the three-element array: -1 would read "display" and 5
        // would read "region".
        setScreenMode(modes[std::clamp(value, 0, 2)]);
    };
    // The box is kept rather than the picker alone, so the heading disappears with it when there
    // is no screen to capture.
    captureModeBox_ = recordSheetLabelled(QStringLiteral("Capture"), captureMode_, section);
    v->addWidget(captureModeBox_);

    displayCombo_ = recordSheetCombo(section);
    displayCombo_->setToolTip(QStringLiteral("The display to record"));
    connect(displayCombo_, &QComboBox::activated, this, [this](int index) {
        // Reads back the identifier that refreshConfigure stored with the entry. The row number
        // alone would not do, since displays can change places between refreshes.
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
    // Looks once a second. The timer is not started here: refreshConfigure runs it in the
    // configure phase while the screen source is in window mode, and stops it otherwise.
    windowWatch_->setInterval(1000);
    connect(windowWatch_, &QTimer::timeout, this, &RecordSheet::followWindows);
    windowBox_ = recordSheetLabelled(QStringLiteral("Window"), windowCombo_, section);
    v->addWidget(windowBox_);

    // Region mode has its own display list because displayBox_ is hidden in that mode. Both lists
    // call selectDisplay and are filled with the same entries and choice, so they stay in step.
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
    // The title is the one for a first selection. refreshConfigure changes it to "Reselect Region"
    // once a region exists, and enables the button while the chosen display is still found.
    regionButton_ = recordSheetLinkButton(QStringLiteral("rectangle.dashed"), 13, QStringLiteral("Select Region"), regionBox_);
    regionButton_->setObjectName(QStringLiteral("regionButton"));
    regionButton_->setToolTip(QStringLiteral("Drag out the part of the display to record"));
    connect(regionButton_, &QAbstractButton::clicked, this, &RecordSheet::selectRegion);
    rv->addWidget(regionButton_, 0, Qt::AlignLeft);
    // The check mark and the region's text share a widget, so one setVisible call covers both.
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
    // Unlike a list's activated signal, toggled also fires when the code calls setChecked. That is
    // why refreshConfigure blocks the box's signals before setting it.
    connect(micToggle_, &QCheckBox::toggled, this, &RecordSheet::setIncludeMicrophone);
    mv->addWidget(micToggle_, 0, Qt::AlignLeft);
    screenMicCombo_ = makeMicrophoneCombo(micBox);
    // Shown while the box above is ticked. The list stays filled when hidden, so the earlier
    // choice is there when the user ticks the box again.
    screenMicBox_ = recordSheetLabelled(QStringLiteral("Microphone"), screenMicCombo_, micBox);
    mv->addWidget(screenMicBox_);
    v->addWidget(micBox);
    return section;
}

// Makes the list used by all three sections. Each copy reports to selectMicrophone, and
// refreshConfigure gives every copy the same entries and choice, so a microphone picked on one tab
// is also picked on the others.
QComboBox* RecordSheet::makeMicrophoneCombo(QWidget* parent) {
    auto* combo = recordSheetCombo(parent);
    combo->setToolTip(QStringLiteral("The microphone to record"));
    // The lambda captures the list as well as the sheet, since the index has to be looked up in
    // the list that was used.
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        const QVariant id = combo->itemData(index);
        // The "None" entry carries a null value, which becomes nullopt here. An empty string would
        // instead pass for the identifier of a device.
        selectMicrophone(id.isNull() ? std::nullopt : std::optional<QString>(id.toString()));
    });
    return combo;
}

QWidget* RecordSheet::buildCameraSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    // Check Again loads the sources before it refreshes, so the refresh works from the new device
    // list and can swap this notice for the camera controls.
    cameraNotice_ = recordSheetDeviceNotice(QStringLiteral("video.slash.fill"),
                                            QStringLiteral("No cameras detected. Connect a camera or enable camera access."),
                                            section, [this] { loadSources(); refresh(); });
    v->addWidget(cameraNotice_);
    // Holds everything that needs a camera. refreshConfigure shows either this widget or the
    // notice, by whether the camera list is empty.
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
    // Starts without a session. refreshConfigure hands it cameraPreview_ and hides it while there
    // is none, so its fixed height leaves no blank area.
    cameraPreviewView_ = new CameraPreviewView(cameraContent_);
    cameraPreviewView_->setFixedHeight(240);
    cv->addWidget(cameraPreviewView_);
    resolution_ = new SegmentedPicker(cameraContent_);
    resolution_->setFixedWidth(300);
    std::vector<ChoicePicker::Entry> entries;
    // Each entry carries the enum's integer value, which onChoose casts back to a
    // CameraResolution. refreshConfigure builds the same list, so a change to this coding has to
    // be made in both places.
    for (CameraResolution r : kAllCameraResolutions) entries.push_back({rawValue(r), int(r)});
    resolution_->setState(entries, int(selection_.selectedResolution));
    resolution_->onChoose = [this](int value) { selectResolution(CameraResolution(value)); };
    cv->addWidget(recordSheetLabelled(QStringLiteral("Resolution"), resolution_, cameraContent_));
    cameraMicCombo_ = makeMicrophoneCombo(cameraContent_);
    cv->addWidget(recordSheetLabelled(QStringLiteral("Microphone"), cameraMicCombo_, cameraContent_));
    v->addWidget(cameraContent_);
    return section;
}

// Has the same shape as the camera section: a notice with its own Check Again, or the content,
// depending on whether any microphone was found.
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
    // One of the three meters that visibleLevelMeters looks at. It counts there only while the
    // audio section is showing.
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


// Writes the sheet's state into the widgets and makes no choice of its own, so it can run after
// any change. The sources are fetched once at the top, so the lists and notices filled from them
// agree with each other.
void RecordSheet::refreshConfigure() {
    const RecordSources s = sources();
    for (RecordingSourceType type : kAllRecordingSourceTypes) {
        const bool selected = type == selection_.sourceType;
        // Takes the tab's present style and changes two colours, which leaves the symbol, font and
        // padding from buildConfigure as they were.
        PlainButtonStyle style = tabs_[int(type)]->buttonStyle();
        style.foreground = selected ? QColor(Qt::white) : CutovaColors::textSecondary();
        style.fill = selected ? CutovaColors::accent() : CutovaColors::surface();
        tabs_[int(type)]->setButtonStyle(style);
    }
    screenSection_->setVisible(selection_.sourceType == RecordingSourceType::screen);
    cameraSection_->setVisible(selection_.sourceType == RecordingSourceType::camera);
    audioSection_->setVisible(selection_.sourceType == RecordingSourceType::audio);

    // Access counts as missing when neither a display nor a window is listed. With no displays but
    // three windows the notice stays hidden and the capture choices remain.
    const bool noScreen = s.displays.isEmpty() && s.windows.isEmpty();
    permissionNotice_->setVisible(noScreen);
    captureModeBox_->setVisible(!noScreen);
    const QString& mode = selection_.screenMode;
    // A mode that is none of the three lights no segment, and the box conditions below then hide
    // the display, window and region controls as well.
    captureMode_->setState({{QStringLiteral("Display"), 0}, {QStringLiteral("Window"), 1}, {QStringLiteral("Region"), 2}},
                           mode == QLatin1String("display")  ? std::optional<int>(0)
                           : mode == QLatin1String("window") ? std::optional<int>(1)
                           : mode == QLatin1String("region") ? std::optional<int>(2)
                                                             : std::nullopt);
    displayBox_->setVisible(!noScreen && mode == QLatin1String("display"));
    windowBox_->setVisible(!noScreen && mode == QLatin1String("window"));
    // Does not depend on noScreen, so the timer keeps running in window mode even while both lists
    // are empty.
    const bool watchWindows = phase_ == SheetPhase::configure && selection_.sourceType == RecordingSourceType::screen &&
                              mode == QLatin1String("window");
    // Starting a running QTimer begins its interval again. Without the isActive check, refreshes
    // every 400 ms would keep pushing back the 1000 ms timeout and followWindows would not get its
    // turn.
    if (watchWindows && !windowWatch_->isActive()) windowWatch_->start();
    if (!watchWindows) windowWatch_->stop();
    regionBox_->setVisible(!noScreen && mode == QLatin1String("region"));
    QList<std::pair<QString, QVariant>> displays;
    for (const ScreenDisplay& d : s.displays) displays.append({recordingDisplayEntry(d), QVariant::fromValue(d.displayID)});
    // Without a chosen display this is an invalid value, which matches no display entry, so both
    // lists show a blank choice.
    const QVariant chosenDisplay = selection_.selectedDisplayID ? QVariant::fromValue(*selection_.selectedDisplayID) : QVariant();
    recordSheetFillCombo(displayCombo_, displays, chosenDisplay);
    recordSheetFillCombo(regionDisplayCombo_, displays, chosenDisplay);
    QList<std::pair<QString, QVariant>> windows;
    for (const RecordableWindow& w : s.windows) windows.append({recordingWindowLabel(w), QVariant::fromValue(w.windowID)});
    // If the chosen window has closed and left the list, its identifier is not found and the list
    // shows no entry. The selection itself is not changed here.
    recordSheetFillCombo(windowCombo_, windows,
                         selection_.selectedWindowID ? QVariant::fromValue(*selection_.selectedWindowID) : QVariant());
    regionButton_->setTitle(selection_.selectedRegion ? QStringLiteral("Reselect Region") : QStringLiteral("Select Region"));
    // A region has to lie on a display, so the button needs more than a stored identifier: the
    // display must still be among the current sources.
    regionButton_->setEnabled(findDisplay(s, selection_.selectedDisplayID).has_value());
    regionLineRow_->setVisible(selection_.selectedRegion.has_value());
    // The text is set only when there is a region. An older line may stay in the label, but its
    // row is hidden by then.
    if (selection_.selectedRegion) regionText_->setText(recordingRegionLine(*selection_.selectedRegion));
    {
        // Without the blocker, setChecked would emit toggled and call setIncludeMicrophone from
        // inside the refresh, as if the user had clicked.
        const QSignalBlocker block(micToggle_);
        micToggle_->setChecked(selection_.includeMicrophone);
    }
    screenMicBox_->setVisible(selection_.includeMicrophone);

    // "None" comes first and carries an invalid value, the same one chosenMic has without a
    // microphone. The lookup therefore lands on "None" instead of leaving the list blank, as it
    // does for displays and cameras.
    QList<std::pair<QString, QVariant>> microphones{{QStringLiteral("None"), QVariant()}};
    for (const CaptureDevice& m : s.microphones) microphones.append({m.localizedName, m.uniqueID});
    const QVariant chosenMic = selection_.selectedMicrophoneID ? QVariant(*selection_.selectedMicrophoneID) : QVariant();
    for (auto* combo : {screenMicCombo_, cameraMicCombo_, audioMicCombo_}) recordSheetFillCombo(combo, microphones, chosenMic);

    cameraNotice_->setVisible(s.cameras.isEmpty());
    cameraContent_->setVisible(!s.cameras.isEmpty());
    QList<std::pair<QString, QVariant>> cameras;
    for (const CaptureDevice& c : s.cameras) cameras.append({c.localizedName, c.uniqueID});
    recordSheetFillCombo(cameraCombo_, cameras, selection_.selectedCameraID ? QVariant(*selection_.selectedCameraID) : QVariant());
    // The view gets a plain pointer while cameraPreview_ holds the session, so this has to run
    // again whenever the session is replaced or dropped. A null pointer is passed on too, which
    // takes the old session from the view.
    cameraPreviewView_->setSession(cameraPreview_.get());
    cameraPreviewView_->setVisible(cameraPreview_ != nullptr);
    std::vector<ChoicePicker::Entry> entries;
    for (CameraResolution r : kAllCameraResolutions) entries.push_back({rawValue(r), int(r)});
    resolution_->setState(entries, int(selection_.selectedResolution));
    // The audio source cannot do without a microphone, so an empty list replaces its whole
    // content. The screen and camera sections keep their lists, with "None" as the one entry.
    audioNotice_->setVisible(s.microphones.isEmpty());
    audioContent_->setVisible(!s.microphones.isEmpty());

    errorLine_->setVisible(errorMessage_.has_value());
    errorLine_->setText(errorMessage_.value_or(QString()));
    // Asked once, so that the fill, the enabled state and the tooltip all follow the same answer.
    const bool enabled = canStartRecording();
    PlainButtonStyle style = start_->buttonStyle();
    style.fill = enabled ? CutovaColors::accent() : CutovaColors::textMuted();
    start_->setButtonStyle(style);
    start_->setEnabled(enabled);
    start_->setToolTip(enabled ? QStringLiteral("Start recording") : QStringLiteral("Choose something to record first"));
}


} // namespace cutova
