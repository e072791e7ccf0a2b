/*
 * Builds the editor's top row: back button and title on the left, chips and panel toggles in the
 * middle, Publish and Export on the right. Buttons do little themselves. They call an
 * EditorCommands method, raise an AppState flag or flip an EditorSettings field, and whoever
 * watches that state reacts. The title and the toggle colours come back the same way, through
 * subscriptions, so they also follow changes made elsewhere, for instance by a keyboard shortcut.
 */
#include "editor/EditorToolbar.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "editor/EditorCommands.h"
#include "editor/EditorSettings.h"
#include "editor/SaveIndicatorView.h"
#include "playback/PreviewViewModel.h"
#include "state/AppState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace cutova {

namespace {

// The symbol size is a parameter because the chips do not all draw their symbol at the same size;
// the rest of the look is shared.
PlainButtonStyle chipStyle(const char* symbol, double size, const char* title) {
    PlainButtonStyle s;
    s.symbol = QString::fromLatin1(symbol);
    s.symbolSize = size;
    s.title = QString::fromLatin1(title);
    s.font = CutovaTypography::caption();
    s.foreground = CutovaColors::textSecondary();
    s.fill = CutovaColors::surface();
    s.radius = 4;
    s.padding = QMargins(8, 2, 8, 2);
    return s;
}

// Sets no foreground, since bindToggle() supplies the colour from the setting.
PlainButtonStyle toggleStyle(const char* symbol) {
    PlainButtonStyle s;
    s.symbol = QString::fromLatin1(symbol);
    s.symbolSize = 14;
    s.fixedSize = QSize(22, 22);
    return s;
}

// Publish and Export share this shape and differ in the fill colour, which makes Export stand out
// in the accent.
PlainButtonStyle prominentStyle(const char* symbol, const char* title, const QColor& fill) {
    PlainButtonStyle s;
    s.symbol = QString::fromLatin1(symbol);
    s.symbolSize = 13;
    s.title = QString::fromLatin1(title);
    s.font = CutovaTypography::caption();
    s.foreground = CutovaColors::textPrimary();
    s.fill = fill;
    s.radius = 6;
    s.padding = QMargins(12, 6, 12, 6);
    return s;
}

// A toggle drawn in the accent while its setting is on.
void bindToggle(PlainButton* button, Published<bool>& setting, QWidget* context) {
    // The colour follows the setting and not the click. The current value is delivered at once, so
    // the button starts in the right colour, and a later change from Ctrl+1 recolours it just as a
    // click does.
    setting.subscribe(
        context,
        [button](bool on) { button->setForeground(on ? CutovaColors::accent() : CutovaColors::textTertiary()); },
        Delivery::currentThenChanges);
    // The click only flips the setting; the subscription above then redraws the button. The
    // setting is held by reference and must outlive the context widget.
    QObject::connect(button, &QAbstractButton::clicked, context, [&setting] { setting = !setting.get(); });
}

void disableUntilAvailable(PlainButton* button, bool available, const QString& why) {
    // Works in one direction only: an available button is left as it is, and nothing here enables
    // a disabled one later. It has to run after the button's own tooltip is set, because the
    // reason replaces that text.
    if (available) return;
    button->setEnabled(false);
    button->setToolTip(why);
}

} // namespace

EditorToolbar::EditorToolbar(AppState& appState, PreviewViewModel& previewVM, EditorSettings& settings,
                             EditorCommands& commands, const WallClock& clock, EditorToolbarAvailability available,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("editorToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // Left group: back, and the title over the save state.
    auto* left = new QHBoxLayout;
    left->setSpacing(12);
    PlainButtonStyle backStyle;
    backStyle.symbol = QStringLiteral("chevron.left");
    backStyle.symbolSize = 14;
    backStyle.foreground = CutovaColors::textSecondary();
    backStyle.fixedSize = QSize(22, 22);
    back_ = new PlainButton(backStyle, this);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setToolTip(QStringLiteral("Back to Projects"));
    // The player is torn down while the project is still open, and only then is the project
    // closed.
    connect(back_, &QAbstractButton::clicked, this, [&appState, &previewVM] {
        previewVM.tearDownPlayer();
        appState.closeProject();
    });
    left->addWidget(back_);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    title_ = makeLabel(QString(), CutovaTypography::headline(), CutovaColors::textPrimary(), this);
    title_->setObjectName(QStringLiteral("projectTitle"));
    // Delivers the current project at once and again on each change, so a rename that publishes
    // the project also reaches the title. "Untitled" stands for no project at all; a project with
    // an empty name shows an empty title.
    appState.currentProject.subscribe(
        this,
        [this](const std::optional<Project>& project) {
            title_->setText(project ? project->name : QStringLiteral("Untitled"));
        },
        Delivery::currentThenChanges);
    saveIndicator_ = new SaveIndicatorView(appState, clock, this);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(saveIndicator_);
    left->addLayout(titleBlock);
    row->addLayout(left);
    // This stretch and the one after the middle group have the same weight and share the spare
    // width: 200 spare pixels put 100 on each side. The group is therefore centred between its
    // neighbours, not in the window, when the two sides differ in width.
    row->addStretch(1);

    // Middle group: the chips, a divider and the panel toggles.
    middle_ = new QWidget(this);
    middle_->setObjectName(QStringLiteral("toolbarMiddleGroup"));
    auto* middle = new QHBoxLayout(middle_);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(8);
    text_ = new PlainButton(chipStyle("textformat", 13, "Text"), middle_);
    // The keys named in this tooltip and in those for the marker, media browser and inspector are
    // plain text. The bindings are set in EditorShortcuts, so a changed key has to be changed in
    // both places.
    text_->setToolTip(QStringLiteral("Add text overlay (T)"));
    connect(text_, &QAbstractButton::clicked, this, [&commands] { commands.addTextAtPlayhead(); });
    marker_ = new PlainButton(chipStyle("bookmark.fill", 12, "Marker"), middle_);
    marker_->setToolTip(QStringLiteral("Add marker at playhead (Shift+M)"));
    connect(marker_, &QAbstractButton::clicked, this, [&commands] { commands.addMarkerAtPlayhead(); });
    captions_ = new PlainButton(chipStyle("captions.bubble.fill", 12, "Captions"), middle_);
    captions_->setToolTip(QStringLiteral("Auto-generate captions from speech"));
    // Opens nothing itself; it raises the flag that stands for the sheet being shown.
    connect(captions_, &QAbstractButton::clicked, this, [&appState] { appState.isShowingAutoCaptionSheet = true; });
    disableUntilAvailable(captions_, available.captions, QStringLiteral("Auto-generated captions are not available yet"));
    record_ = new PlainButton(chipStyle("record.circle", 12, "Record"), middle_);
    record_->setToolTip(QStringLiteral("Record screen, camera, or audio (Ctrl+R)"));
    connect(record_, &QAbstractButton::clicked, this, [&appState] { appState.isShowingRecordSheet = true; });
    disableUntilAvailable(record_, available.record, QStringLiteral("Recording is not available yet"));
    for (QWidget* chip : {static_cast<QWidget*>(text_), static_cast<QWidget*>(marker_),
                          static_cast<QWidget*>(captions_), static_cast<QWidget*>(record_)})
        middle->addWidget(chip);
    auto* divider = new QWidget(middle_);
    divider->setFixedSize(1, 16);
    // A plain QWidget paints its palette's Window colour only with this switched on; without it
    // the divider would not show its colour.
    divider->setAutoFillBackground(true);
    // palette() gives a copy here, so the changed colour takes effect only once it is set back.
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, CutovaColors::divider());
    divider->setPalette(dp);
    middle->addWidget(divider);
    sidebarToggle_ = new PlainButton(toggleStyle("sidebar.left"), middle_);
    sidebarToggle_->setToolTip(QStringLiteral("Toggle media browser (Ctrl+1)"));
    bindToggle(sidebarToggle_, settings.isMediaBrowserVisible, this);
    inspectorToggle_ = new PlainButton(toggleStyle("sidebar.right"), middle_);
    inspectorToggle_->setToolTip(QStringLiteral("Toggle inspector (Ctrl+2)"));
    bindToggle(inspectorToggle_, settings.isInspectorVisible, this);
    meterToggle_ = new PlainButton(toggleStyle("speaker.wave.2"), middle_);
    meterToggle_->setToolTip(QStringLiteral("Toggle audio meter"));
    bindToggle(meterToggle_, settings.showAudioMeter, this);
    middle->addWidget(sidebarToggle_);
    middle->addWidget(inspectorToggle_);
    middle->addWidget(meterToggle_);
    row->addWidget(middle_);
    row->addStretch(1);

    // Both buttons are added straight to the outer row after the second stretch, which keeps them
    // at the right end. setExportStatus() relies on Publish being a direct item of that row.
    publish_ = new PlainButton(prominentStyle("paperplane.fill", "Publish", CutovaColors::surface()), this);
    publish_->setObjectName(QStringLiteral("publishButton"));
    connect(publish_, &QAbstractButton::clicked, this, [&appState] { appState.isShowingSocialPublishSheet = true; });
    disableUntilAvailable(publish_, available.publish, QStringLiteral("Publishing is not available yet"));
    export_ = new PlainButton(prominentStyle("square.and.arrow.up", "Export", CutovaColors::accent()), this);
    export_->setObjectName(QStringLiteral("exportButton"));
    connect(export_, &QAbstractButton::clicked, this, [&appState] { appState.isShowingExportSheet = true; });
    disableUntilAvailable(export_, available.exportSheet, QStringLiteral("Export is not available yet"));
    row->addWidget(publish_);
    row->addWidget(export_);
}

void EditorToolbar::setExportStatus(QWidget* view) {
    // Destroying the old view also takes it out of the row. With no old view this does nothing,
    // and passing null just removes the status.
    delete exportStatus_;
    exportStatus_ = view;
    if (!view) return;
    // The cast holds because the constructor installs a QHBoxLayout on this widget.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The position is looked up on each call. The row holds the left group, a stretch, the middle
    // group and a stretch at 0 to 3, so Publish is at 4; the view takes 4 and Publish moves to 5.
    // The status thus sits just left of Publish, and the layout makes the toolbar its parent.
    row->insertWidget(row->indexOf(publish_), view);
}

} // namespace cutova
