/*
 * Assembles the editor: it creates the settings, the view models and the commands, arranges
 * toolbar, sidebar, canvas, transport, inspector and timeline in nested splitters, and lays
 * full-size layers over them. Construction builds the widgets; the project is loaded on the first
 * show, when appear() joins the view models and subscribes to playback and project changes. From
 * then on control runs through published values: the play flag in AppState drives the player, the
 * player's own starts and stops are mirrored back, and projectContentTrigger has the project shown
 * again. Split sizes are restored once the splitters have a size and stored when a handle is
 * moved.
 */
#include "editor/EditorView.h"

#include "app/DeviceAudioOutput.h"
#include "app/QtPreviewWindowAdapter.h"
#include "app/SheetPresenter.h"
#include "composition/CompositionService.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "editor/EditorCommands.h"
#include "editor/EditorShortcuts.h"
#include "editor/EditorSlot.h"
#include "editor/CollaboratorsView.h"
#include "editor/EditorToolbar.h"
#include "editor/SyncStatusView.h"
#include "editor/ToastView.h"
#include "export/ExportProgressView.h"
#include "editor/MissingMediaAlert.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "media/FFmpegPlayer.h"
#include "playback/ClipMediaCacheLoader.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaLibraryViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewOverlay.h"
#include "preview/PreviewPlayerView.h"
#include "preview/TransportControlsView.h"
#include "rendering/TextRenderService.h"
#include "state/AppState.h"
#include "sync/TrackLockManager.h"
#include "timeline/TimelineViewModel.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {

namespace {

// Pixel sizes for the splitters. The ideal applies when no positive size is stored; the limits
// apply to stored sizes too, so a stored sidebar of 500 comes back as 320. The timeline has a
// minimum but no maximum here.
constexpr int kSidebarMin = 200, kSidebarIdeal = 240, kSidebarMax = 320;
constexpr int kInspectorIdeal = 300;
constexpr int kTimelineMin = 150, kTimelineIdeal = 280;
constexpr int kCanvasRowMin = 200;

// The canvas: the player view with the overlay laid over it, both filling it.
class CanvasStack : public QWidget {
  public:
    CanvasStack(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("previewCanvas")); }
    // There is no layout here: geometry is handed out on a resize only, so a child added
    // afterwards keeps its own until the next one. children() may also list objects that are not
    // widgets, hence the cast.
    void resizeEvent(QResizeEvent*) override {
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
    }
};

// Works on a copy and fills only what is null, so services the caller supplied are kept. The
// caches and the track locks are not filled in and may stay null, which is why uses of mediaCaches
// in this class check it first.
TimelineServices completedTimelineServices(TimelineServices s) {
    if (!s.scheduler) s.scheduler = &Scheduler::main();
    if (!s.clock) s.clock = &WallClock::system();
    if (!s.compositionBuilder) s.compositionBuilder = &CompositionService::shared();
    return s;
}

// Only the thickness is fixed; the length comes from the layout the line is put in. The background
// must be auto-filled, since a plain child widget does not paint its own palette colour otherwise.
QWidget* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, CutovaColors::divider());
    line->setPalette(palette);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

} // namespace

// Wires an editor to the process-wide services. The panel factories and the sheet flags are left
// as they are by default, for the caller to set.
EditorServices EditorServices::application() {
    EditorServices s;
    s.timeline.scheduler = &Scheduler::main();
    s.timeline.clock = &WallClock::system();
    s.timeline.compositionBuilder = &CompositionService::shared();
    s.timeline.textImageCache = &TextRenderService::imageCache();
    s.timeline.mediaCaches = &ClipMediaCacheLoader::shared();
    s.timeline.trackLocks = &TrackLockManager::shared();
    // The full-screen preview takes the application's window full screen and shows once the
    // window is there; without the windows, its button and shortcut would only move flags. One
    // adapter serves every editor for the application's life.
    static QtPreviewWindowAdapter* const windows = new QtPreviewWindowAdapter(QCoreApplication::instance());
    // The static is initialised on the first call and never again, so the application object must
    // exist by then; otherwise the adapter would be given null for good.
    s.preview.window = windows;
    // The timeline plays on the sound device, whose played sound is the player's clock; on the
    // scheduler's clock, silently, where there is no device.
    s.preview.makePlayer = [](std::shared_ptr<PlayerItem> item) -> std::unique_ptr<Player> {
        FFmpegPlayerOptions options;
        options.scheduler = &Scheduler::main();
        options.makeAudioOutput = &makeDeviceAudioOutput;
        return std::make_unique<FFmpegPlayer>(std::move(item), options);
    };
    return s;
}

// The defaults are taken from the services_ member because the parameter has been moved from by
// then. The body depends on its order: view models, the context made from them, the commands made
// from the context, then the widgets that use all of these, and last the syncs that write into
// those widgets.
EditorView::EditorView(AppState& appState, EditorServices services, QWidget* parent)
    : QWidget(parent),
      appState_(appState),
      services_(std::move(services)),
      defaults_(services_.defaults ? *services_.defaults : UserDefaults::standard()) {
    setObjectName(QStringLiteral("editorView"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, CutovaColors::background());
    setPalette(palette);

    settings_ = std::make_unique<EditorSettings>(defaults_);
    mediaLibraryVM_ = std::make_unique<MediaLibraryViewModel>(services_.importer);
    previewVM_ = std::make_unique<PreviewViewModel>(services_.preview);
    timelineVM_ = std::make_unique<TimelineViewModel>(completedTimelineServices(services_.timeline));
    frameFeed_ = std::make_unique<PreviewFrameFeed>(*previewVM_);
    // Needs the view models, the settings and the frame feed to exist already, and must itself
    // exist before buildLayout(), which hands it to the panel factories.
    context_ = std::make_unique<EditorContext>(EditorContext{appState_, *timelineVM_, *previewVM_, *mediaLibraryVM_,
                                                             *settings_, *frameFeed_, *this});
    commands_ = services_.makeCommands ? services_.makeCommands(*context_)
                                       : std::make_unique<EngineCommands>(appState_, *timelineVM_, *previewVM_);
    // Creates the slots and the overlay that the calls below fill, show or hide; it has to come
    // first.
    buildLayout();
    buildControls();
    syncPanels();
    syncInspector();
    syncCanvasSize();
}

EditorView::~EditorView() {
    // Going away stops the player; nothing else is stopped here.
    previewVM_->tearDownPlayer();
    // The cache loader is passed in and can be shared with other editors, so it may outlive this
    // one and must not be left marked as having a preview playing.
    if (services_.timeline.mediaCaches) services_.timeline.mediaCaches->setPreviewPlaying(false);
    // These are deleted by hand because Qt would delete child objects only in the base class
    // destructor, after the unique_ptr members holding the settings, commands and view models are
    // gone. A sheet without a factory is null here, and deleting null does nothing.
    delete keyboardShortcutsSheet_;
    delete autoCaptionSheet_;
    delete recordSheet_;
    delete shortcuts_;
    // The views in the slots may hold the view models: they go first.
    delete mainColumn_;
    delete fullScreenLayer_.data();
    delete toastLayer_.data();
    delete onboardingLayer_.data();
}

// Nests the areas: a column of toolbar row, divider and vertical splitter; in that splitter a
// horizontal one above the timeline; in the horizontal one sidebar, preview column and inspector.
// The slots are empty holders, so a panel can be put in or replaced without touching the
// splitters.
void EditorView::buildLayout() {
    mainColumn_ = new QWidget(this);
    mainColumn_->setObjectName(QStringLiteral("editorMainColumn"));
    auto* column = new QVBoxLayout(mainColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbarRow_ = new QWidget(mainColumn_);
    toolbarRow_->setObjectName(QStringLiteral("toolbarRow"));
    toolbarRow_->setAutoFillBackground(true);
    QPalette rowPalette = toolbarRow_->palette();
    rowPalette.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    toolbarRow_->setPalette(rowPalette);
    auto* rowLayout = new QHBoxLayout(toolbarRow_);
    rowLayout->setContentsMargins(16, 8, 16, 8);
    rowLayout->setSpacing(0);
    column->addWidget(toolbarRow_);
    column->addWidget(divider(Qt::Horizontal, mainColumn_));

    verticalSplit_ = new QSplitter(Qt::Vertical, mainColumn_);
    verticalSplit_->setObjectName(QStringLiteral("editorVerticalSplit"));
    // Dragging a handle stops at a panel's minimum size instead of collapsing it. Panels are
    // hidden through their visibility settings, so a drag cannot leave a toggle saying shown for a
    // panel of no width.
    verticalSplit_->setChildrenCollapsible(false);
    verticalSplit_->setHandleWidth(1);
    horizontalSplit_ = new QSplitter(Qt::Horizontal, verticalSplit_);
    horizontalSplit_->setObjectName(QStringLiteral("editorHorizontalSplit"));
    horizontalSplit_->setChildrenCollapsible(false);
    horizontalSplit_->setHandleWidth(1);

    sidebarSlot_ = new EditorSlot(QStringLiteral("sidebarSlot"), horizontalSplit_);
    sidebarSlot_->setMinimumWidth(kSidebarMin);
    sidebarSlot_->setMaximumWidth(kSidebarMax);
    registerAnchor(QStringLiteral("mediaBrowser"), sidebarSlot_);
    // The order of adding fixes the indexes used elsewhere: 0 is the sidebar, 1 the preview
    // column, 2 the inspector. syncInspector(), restoreSplitSizes() and storeSplitSizes() read and
    // write sizes by these numbers.
    horizontalSplit_->addWidget(sidebarSlot_);
    horizontalSplit_->addWidget(buildPreviewColumn());
    inspectorSlot_ = new EditorSlot(QStringLiteral("inspectorSlot"), horizontalSplit_);
    horizontalSplit_->addWidget(inspectorSlot_);
    // When the window is resized the preview column takes the difference, and the sidebar and
    // inspector keep their widths as far as the space allows.
    horizontalSplit_->setStretchFactor(0, 0);
    horizontalSplit_->setStretchFactor(1, 1);
    horizontalSplit_->setStretchFactor(2, 0);

    timelineSlot_ = new EditorSlot(QStringLiteral("timelineSlot"), verticalSplit_);
    timelineSlot_->setMinimumHeight(kTimelineMin);
    registerAnchor(QStringLiteral("timeline"), timelineSlot_);
    verticalSplit_->addWidget(horizontalSplit_);
    verticalSplit_->addWidget(timelineSlot_);
    // The same rule vertically: extra height goes to the row with the preview, not to the
    // timeline.
    verticalSplit_->setStretchFactor(0, 1);
    verticalSplit_->setStretchFactor(1, 0);
    column->addWidget(verticalSplit_, 1);

    for (QSplitter* split : {verticalSplit_, horizontalSplit_}) {
        QPalette p = split->palette();
        p.setColor(QPalette::Window, CutovaColors::divider());
        split->setPalette(p);
        // The signal comes from moving a handle, not from setSizes(), so widths set by the code
        // itself are not stored as if the user had chosen them.
        connect(split, &QSplitter::splitterMoved, this, [this] { storeSplitSizes(); });
    }

    // A click on the toolbar, the preview or the timeline takes the keyboard focus from a text
    // field (the sidebar's search), so that the single-key shortcuts act again; parts of them
    // that take the focus themselves keep doing so.
    for (QWidget* area : {static_cast<QWidget*>(toolbarRow_), canvas_, static_cast<QWidget*>(transportSlot_),
                          static_cast<QWidget*>(timelineSlot_)})
        area->setFocusPolicy(Qt::ClickFocus);

    // Runs last because the factories fill slots and an overlay that must exist by now. A factory
    // that is not set leaves its slot empty.
    EditorPanels& panels = services_.panels;
    if (panels.sidebar) setSidebarView(panels.sidebar(*context_));
    if (panels.timeline) setTimelineView(panels.timeline(*context_));
    if (panels.audioMeter) setAudioMeterView(panels.audioMeter(*context_));
    if (panels.overlayLayers) panels.overlayLayers(*context_, *previewOverlay_);
}

// Builds the canvas with the audio meter beside it and the transport bar below. It also sets
// canvas_, previewOverlay_, audioMeterSlot_ and transportSlot_, which buildLayout() uses after
// this call.
QWidget* EditorView::buildPreviewColumn() {
    auto* previewColumn = new QWidget(horizontalSplit_);
    previewColumn->setObjectName(QStringLiteral("previewColumn"));
    auto* layout = new QVBoxLayout(previewColumn);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* canvasRow = new QWidget(previewColumn);
    canvasRow->setObjectName(QStringLiteral("canvasRow"));
    canvasRow->setMinimumHeight(kCanvasRowMin);
    auto* rowLayout = new QHBoxLayout(canvasRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    canvas_ = new CanvasStack(canvasRow);
    // The player view has to be created before the overlay: siblings are stacked in the order they
    // are made, so the other way round the picture would cover the overlay.
    playerView_ = new PreviewPlayerView(*previewVM_, *frameFeed_, canvas_);
    previewOverlay_ = new PreviewOverlay(canvas_);
    registerAnchor(QStringLiteral("preview"), canvas_);
    rowLayout->addWidget(canvas_, 1);
    audioMeterSlot_ = new EditorSlot(QStringLiteral("audioMeterSlot"), canvasRow);
    audioMeterSlot_->setFixedWidth(32);
    rowLayout->addWidget(audioMeterSlot_);
    layout->addWidget(canvasRow, 1);

    transportSlot_ = new EditorSlot(QStringLiteral("transportSlot"), previewColumn);
    transportSlot_->setContentsMargins(0, 8, 0, 8);
    transportSlot_->layout()->setContentsMargins(0, 8, 0, 8);
    // The bar's full row is wider than a narrow preview column; it never widens the column
    // itself (the split keeps the panels' widths) and is squeezed instead.
    transportSlot_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(transportSlot_);
    return previewColumn;
}

void EditorView::setSidebarView(QWidget* view) {
    sidebarSlot_->setContent(view);
}
void EditorView::setTimelineView(QWidget* view) {
    timelineSlot_->setContent(view);
}
void EditorView::setAudioMeterView(QWidget* view) {
    // The meter sets its own width; the empty panel keeps the meter's 32.
    if (view) {
        // setFixedWidth(32) pinned both the minimum and the maximum, so both have to be released
        // before the meter's own width can take effect.
        audioMeterSlot_->setMinimumWidth(0);
        audioMeterSlot_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    audioMeterSlot_->setContent(view);
}
void EditorView::setTransportView(QWidget* view) {
    transportSlot_->setContent(view);
}
// Replaces the contents of the toolbar row. The previous view is deleted at once, so pointers to
// it must not be used afterwards; null leaves the row empty.
void EditorView::setToolbarView(QWidget* view) {
    QLayout* row = toolbarRow_->layout();
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. It returns null once the row is empty, which ends the loop.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (view) row->addWidget(view);
}

void EditorView::setToastLayer(QWidget* layer) {
    // Without this check, setting the current layer again would delete it and then install the
    // deleted widget.
    if (layer == toastLayer_) return;
    delete toastLayer_.data();
    toastLayer_ = layer;
    if (layer) layer->setParent(this);
    layoutLayers();
}

void EditorView::registerAnchor(const QString& id, QWidget* widget) {
    anchors_[id] = widget;
}

// Gives the rectangles of the registered widgets in the coordinates of the given widget, or of the
// editor when it is null. Both must be in the editor's window, since positions are taken through
// that window.
OnboardingAnchors EditorView::onboardingAnchors(QWidget* space) const {
    QWidget* target = space ? space : const_cast<EditorView*>(this);
    OnboardingAnchors rects;
    for (const auto& [id, widget] : anchors_) {
        // Visibility is asked relative to the editor, so a panel that is switched off is left out,
        // while an editor not yet on screen still yields its anchors.
        if (!widget || !widget->isVisibleTo(const_cast<EditorView*>(this))) continue;
        // Subtracting two window positions works even when the target is no ancestor of the
        // widget. A widget at (240, 44) in the window and a target at (0, 28) give (240, 16).
        rects[id] = QRect(widget->mapTo(window(), QPoint(0, 0)) - target->mapTo(window(), QPoint(0, 0)), widget->size());
    }
    return rects;
}

// The row comes without margins, so whoever places it sets them; the clip summary in
// syncInspector() uses 12 and 8. The stretch keeps the label at the left.
QWidget* EditorView::makeInspectorTitle(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("inspectorTitle"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeLabel(QStringLiteral("Inspector"), CutovaTypography::headline(), CutovaColors::textPrimary(), row));
    layout->addStretch(1);
    return row;
}

// Fills the toolbar row and the transport slot made by buildLayout(), then adds the shortcuts, the
// toast layer and the sheets.
void EditorView::buildControls() {
    // The completed services are a temporary, but the reference is to the clock they point at, so
    // it stays valid after this line. Completing them the same way as for the timeline gives both
    // the same clock.
    const WallClock& clock = *completedTimelineServices(services_.timeline).clock;
    EditorToolbarAvailability available;
    // A sheet counts as available when its factory is set. The presenters below test the same
    // factories, so a chip is not offered for a sheet that nothing would open.
    available.captions = bool(services_.panels.autoCaptionSheet);
    available.record = bool(services_.panels.recordSheet);
    available.publish = services_.hasPublishSheet;
    available.exportSheet = services_.hasExportSheet;
    toolbar_ = new EditorToolbar(appState_, *previewVM_, *settings_, *commands_, clock, available);
    setToolbarView(toolbar_);
    if (services_.exportRuns) toolbar_->setExportStatus(new ExportProgressView(*services_.exportRuns, appState_));
    if (services_.sync)
        installSyncStatusView(*toolbar_, *services_.sync, appState_,
                              services_.notifications ? *services_.notifications : NotificationCenter::defaultCenter());
    if (services_.collaborators) installCollaboratorsView(*toolbar_, *services_.collaborators);
    registerAnchor(QStringLiteral("toolbar"), toolbar_->middleGroup());
    registerAnchor(QStringLiteral("export"), toolbar_->exportButton());
    transport_ = new TransportControlsView(*previewVM_, appState_, timelineVM_.get());
    setTransportView(transport_);
    shortcuts_ = new EditorShortcuts(*this, appState_, *settings_, *commands_);
    // The window's own Delete command: the delete rule without the editing guard.
    auto* deleteCommand = new QAction(QStringLiteral("Delete"), this);
    deleteCommand->setShortcut(QKeySequence(Qt::Key_Delete));
    deleteCommand->setShortcutContext(Qt::WindowShortcut);
    connect(deleteCommand, &QAction::triggered, this, [this] { shortcuts_->deleteRule(false); });
    addAction(deleteCommand);
    setToastLayer(new ToastLayer(appState_, this));

    EditorPanels& panels = services_.panels;
    // Without a factory there is no presenter and the pointer stays null. The factory is copied
    // into the inner function, while the context is looked up only when a sheet is made.
    const auto presenter = [this](Published<bool>& flag, const std::function<QDialog*(EditorContext&, QWidget*)>& make) {
        return make ? new SheetPresenter(flag, this, [this, make](QWidget* host) { return make(*context_, host); })
                    : nullptr;
    };
    keyboardShortcutsSheet_ = presenter(appState_.isShowingKeyboardShortcuts, panels.keyboardShortcutsSheet);
    autoCaptionSheet_ = presenter(appState_.isShowingAutoCaptionSheet, panels.autoCaptionSheet);
    recordSheet_ = presenter(appState_.isShowingRecordSheet, panels.recordSheet);
}

// Called once, from appear(): a second call would register the observers twice, and one step
// notification would then move two steps.
void EditorView::observeNotifications() {
    NotificationCenter& center = services_.notifications ? *services_.notifications : NotificationCenter::defaultCenter();
    center.addObserver(stepForwardNotification, this, [this](const Notification&) { previewVM_->stepForward(1); });
    center.addObserver(stepBackwardNotification, this, [this](const Notification&) { previewVM_->stepBackward(1); });
    center.addObserver(playForwardNotification, this, [this](const Notification&) { playForward(); });
    // Playing backward is done as a jump of five steps back, not as reverse playback.
    center.addObserver(playBackwardNotification, this, [this](const Notification&) { previewVM_->stepBackward(5); });
    center.addObserver(resetRateNotification, this, [this](const Notification&) { previewVM_->setPlaybackRate(1.0f); });
}

void EditorView::playForward() {
    // From a standstill, playback starts at normal speed. The rate is set before the flag because
    // the subscriber to the flag plays at chosenRate_, which this call has just made 1.
    if (!previewVM_->isPlaying.get()) {
        previewVM_->setPlaybackRate(1.0f);
        appState_.isPlaying = true;
        return;
    }
    const float current = previewVM_->playbackRate.get();
    // While playing, the first rate above the current one is taken, which relies on the table
    // being in ascending order. With rates 1, 1.5 and 2, for example, 1 would go to 1.5, and 2
    // would stay at 2, the last entry being the fallback.
    float next = PreviewViewModel::playbackRates[std::size(PreviewViewModel::playbackRates) - 1];
    for (float rate : PreviewViewModel::playbackRates)
        if (rate > current) {
            next = rate;
            break;
        }
    // The flag stops the rate subscriber from recording this as the chosen rate. With 1 chosen and
    // playback raised to 2, pausing and playing again through the play flag returns to 1.
    raisingRate_ = true;
    previewVM_->setPlaybackRate(next);
    raisingRate_ = false;
}

// --- appearing and the observers

void EditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) {
        // Laid out now rather than on a later turn, so that the preview knows the size it is
        // shown at when the project's first build is asked for: it is then built at that size
        // once, rather than at the canvas's size (a 4K canvas costs hundreds of megabytes of
        // decoding and drawing) and again when the layout comes.
        if (QWidget* parent = parentWidget(); parent && parent->layout()) parent->layout()->activate();
        if (layout()) layout()->activate();
        // Has to come before appear(), which asks for the first build: the preview's size depends
        // on where the splitters stand.
        if (!splitSizesRestored_) restoreSplitSizes();
        appear();
    }
    // Tries again on a later show if the splitters had no size the first time; restoreSplitSizes()
    // sets its flag only once it has really applied the sizes.
    if (!splitSizesRestored_) restoreSplitSizes();
}

// Runs once for the life of the editor. The view models are joined before the project is loaded,
// since loading works through them, and the subscriptions of observe() come after it, so they do
// not react to the load itself.
void EditorView::appear() {
    if (appeared_) return;
    appeared_ = true;
    timelineVM_->setAppState(&appState_);
    timelineVM_->setPreviewVM(previewVM_.get());
    previewVM_->appState = &appState_;
    previewVM_->observeFullScreenTransitions();
    reloadProject();
    missingMediaAlert_ = new MissingMediaAlert(appState_, this);
    if (!appState_.hasCompletedOnboarding()) {
        appState_.isShowingOnboarding = true;
        appState_.onboardingStep = 0;
    }
    observe();
    observeNotifications();
}

void EditorView::reloadProject() {
    // Remembers which project is shown, or none, so that showReplacedProject() can tell a new
    // version of the same project from a different one.
    loadedProjectID_ = appState_.hasProject() ? std::optional<Uuid>((*appState_.currentProject)->id) : std::nullopt;
    timelineVM_->forgetClipMedia();
    // Must come before showProject(), so that the strips and waveforms requested while the clips
    // are drawn are already being held back.
    holdClipMediaForFirstPicture();
    // Showing a project is not an edit of it: nothing is stamped or saved until the user changes it.
    timelineVM_->showProject();
}

// The open project was made, opened or replaced other than by this window's edits: another
// project, the same one from its file or from another device, its media relinked. Everything
// drawn from it is drawn again from it as it is now; it is not an edit of this window's, so
// nothing is stamped or saved for it here.
void EditorView::showReplacedProject() {
    if (!appeared_) return; // appearing shows the project as it then is
    const auto& project = appState_.currentProject.get();
    // Having no project also takes this path, so closing one clears the clip media and the
    // remembered id.
    if (!project || project->id != loadedProjectID_) {
        reloadProject();
    } else {
        // Strips and waveforms of clips whose media or span changed are made again; those of
        // clips that stayed as they were are kept.
        timelineVM_->reloadChangedClipMedia();
        // A shorter version leaves no playhead beyond its end, in any view, until its build
        // comes.
        const double end = std::max(0.0, project->timeline.duration());
        // With the playhead at 12 seconds and a new version 8.5 seconds long, it moves to 8.5. An
        // empty timeline puts it at 0.
        if (appState_.currentTime() > end) appState_.setCurrentTime(end);
        timelineVM_->showProject();
    }
    syncCanvasSize();
    syncInspector();
}

void EditorView::holdClipMediaForFirstPicture() {
    // Strips and waveforms are asked for as their clips are drawn, and only those: a project of
    // ten thousand clips asked for all of them at once kept its preview and the strips in view
    // waiting behind the rest for seconds. The preview's first picture goes first, so they wait
    // until it is up, or a moment when nothing is shown (a timeline without video); a newer
    // reload starts the wait again.
    const int generation = ++clipMediaGeneration_;
    timelineVM_->holdClipMedia(true);
    // Both the first picture and the timer call this, and whichever comes second only repeats the
    // release. The number ties it to its own reload: if a wait numbered 3 ends after reload 4 has
    // begun, it does nothing and the newer wait goes on.
    auto release = [this, generation] {
        if (generation == clipMediaGeneration_) timelineVM_->holdClipMedia(false);
    };
    // A picture that is already up leaves nothing to wait for.
    if (!frameFeed_->frame().isNull()) return release();
    // The handler has to disconnect itself, but the connection is known only after connect()
    // returns; the shared pointer lets the handler read it later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(frameFeed_.get(), &PreviewFrameFeed::frameChanged, this, [this, release, connection] {
        // An empty frame is not a picture, so the handler stays connected and waits for the next
        // change.
        if (frameFeed_->frame().isNull()) return;
        QObject::disconnect(*connection);
        release();
    });
    // The editor is the timer's context, so the call is dropped if the editor is destroyed first.
    QTimer::singleShot(kClipMediaDelayMs, this, release);
}

void EditorView::observe() {
    appState_.selectedMediaReference.subscribe(this, [this](const std::optional<MediaReference>& media) {
        if (media) previewVM_->loadMedia(*media);
    });
    // The player's time moves the shared playhead, except while a clip is being dragged.
    previewVM_->currentTime.subscribe(this, [this](double time) {
        if (!timelineVM_->isDraggingClip.get()) appState_.setCurrentTime(time);
    });
    // Which project is shown, and in what state, follows `projectContentTrigger` alone: it comes
    // once the project and its library, selection and playhead are all in place.
    appState_.currentProject.subscribe(this, [this](const std::optional<Project>&) { syncCanvasSize(); });
    appState_.isPlaying.subscribe(this, [this](bool playing) {
        // Set while the subscriber to the player's state below is copying it into this flag.
        // Passing the change on would send play or pause back to the player that had just reported
        // it.
        if (mirroringPlayer_) return; // the player already runs (or stopped) by itself
        if (playing) {
            // Brings back the user's rate after playForward() had raised it for one run only.
            if (previewVM_->playbackRate.get() != chosenRate_) previewVM_->setPlaybackRate(chosenRate_);
            previewVM_->play();
        } else {
            previewVM_->pause();
        }
    });
    previewVM_->playbackRate.subscribe(this, [this](float rate) {
        if (!raisingRate_) chosenRate_ = rate;
    });
    previewVM_->isPlaying.subscribe(this, [this](bool playing) {
        // Comes before the early return, so the cache loader hears of the change even when the
        // flag in AppState already agrees.
        if (services_.timeline.mediaCaches) services_.timeline.mediaCaches->setPreviewPlaying(playing);
        // When the user starts playback, the flag is already true as the player reports it, and
        // this ends the round trip. When the player stops by itself the flag is still true, so it
        // is corrected below under mirroringPlayer_.
        if (appState_.isPlaying.get() == playing) return;
        mirroringPlayer_ = true;
        appState_.isPlaying = playing;
        mirroringPlayer_ = false;
    });
    appState_.undoRedoTrigger.subscribe(this, [this](const std::optional<Uuid>&) { timelineVM_->refreshPreview(); });
    appState_.projectContentTrigger.subscribe(this, [this](const std::optional<Uuid>&) { showReplacedProject(); });
}

// --- panels and layers

void EditorView::syncPanels() {
    // The current value is delivered at once, so the sidebar starts out shown or hidden as stored.
    // The inspector's subscriptions need no such delivery, because the constructor calls
    // syncInspector() right after this method.
    settings_->isMediaBrowserVisible.subscribe(
        this, [this](bool visible) { sidebarSlot_->setVisible(visible); }, Delivery::currentThenChanges);
    settings_->isInspectorVisible.subscribe(this, [this](bool) { syncInspector(); });
    settings_->showAudioMeter.subscribe(
        this, [this](bool visible) { audioMeterSlot_->setVisible(visible); }, Delivery::currentThenChanges);
    for (auto* selection : {&appState_.selectedTextOverlayIDs, &appState_.selectedClipIDs})
        selection->subscribe(this, [this](const UuidSet&) { syncInspector(); });
    appState_.selectedTransitionClipID.subscribe(this, [this](const std::optional<Uuid>&) { syncInspector(); });
    previewVM_->isFullScreenPreviewPresented.subscribe(this, [this](bool) { syncFullScreenLayer(); });
    appState_.isShowingOnboarding.subscribe(this, [this](bool) { syncOnboardingLayer(); });
}

// Derives the inspector from the selection and the visibility setting. The view is rebuilt only
// when the kind or the id changes, so an unrelated notification does not discard what the user is
// doing in it; its width and visibility are applied on each call.
void EditorView::syncInspector() {
    const InspectorChoice choice = chooseInspector(inspectorSelection(appState_));
    // Going from two to three selected clips changes neither kind nor id, yet the summary shows
    // the count, so the multi-clip case counts as changed each time.
    const bool changed = choice.kind != inspectorChoice_.kind || choice.id != inspectorChoice_.id ||
                         (choice.kind == InspectorKind::multiClip);
    inspectorChoice_ = choice;
    const bool shown = settings_->isInspectorVisible.get() && choice.kind != InspectorKind::none;
    if (changed) {
        QWidget* view = nullptr;
        EditorPanels& panels = services_.panels;
        switch (choice.kind) {
        case InspectorKind::none:
            break;
        case InspectorKind::multiText:
            if (panels.multiTextInspector) view = panels.multiTextInspector(*context_);
            break;
        case InspectorKind::text:
            // The text and clip kinds must come with an id, which is dereferenced here without a
            // check.
            if (panels.textInspector) view = panels.textInspector(*context_, *choice.id);
            break;
        case InspectorKind::clip:
            if (panels.clipInspector) {
                ClipInspectorCallbacks callbacks;
                // The left panel may be hidden, so it is shown as well as switched to the right
                // tab. The transitions callback does the same.
                callbacks.onShowEffects = [this] {
                    settings_->isMediaBrowserVisible = true;
                    settings_->leftPanelTab = LeftPanelTab::effects;
                };
                callbacks.onShowTransitions = [this] {
                    settings_->isMediaBrowserVisible = true;
                    settings_->leftPanelTab = LeftPanelTab::transitions;
                };
                view = panels.clipInspector(*context_, *choice.id, std::move(callbacks));
            }
            break;
        case InspectorKind::multiClip: {
            view = new QWidget;
            view->setObjectName(QStringLiteral("multiClipSummary"));
            auto* layout = new QVBoxLayout(view);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            QWidget* title = makeInspectorTitle(view);
            title->layout()->setContentsMargins(12, 8, 12, 8);
            layout->addWidget(title);
            layout->addWidget(divider(Qt::Horizontal, view));
            layout->addStretch(1);
            QLabel* count = makeLabel(QStringLiteral("%1 clips selected").arg(appState_.selectedClipIDs->size()),
                                      CutovaTypography::bodySmall(), CutovaColors::textSecondary(), view);
            count->setObjectName(QStringLiteral("selectedClipCount"));
            count->setAlignment(Qt::AlignCenter);
            layout->addWidget(count);
            layout->addStretch(1);
            break;
        }
        }
        // Also runs with a null view, when nothing is selected or the factory is not set, so that
        // the previous inspector does not stay in the slot.
        inspectorSlot_->setContent(view);
    }
    // With nothing selected the slot is hidden, so it simply keeps its last limits.
    if (choice.kind != InspectorKind::none) {
        inspectorSlot_->setMinimumWidth(choice.minimumWidth);
        inspectorSlot_->setMaximumWidth(choice.maximumWidth);
    }
    // Read before setVisible() changes it, and relative to the splitter, so the answer does not
    // depend on the window being on screen.
    const bool wasShown = inspectorSlot_->isVisibleTo(horizontalSplit_);
    inspectorSlot_->setVisible(shown);
    // The width is set only when the inspector comes into view, so changing the selection does not
    // undo a drag. The preview column alone gives up the space: from 240, 960 and 0, with nothing
    // stored and 300 within the limits, the sizes become 240, 660 and 300.
    if (shown && !wasShown && horizontalSplit_->width() > 0) {
        QList<int> sizes = horizontalSplit_->sizes();
        const int stored = int(defaults_.doubleValue(inspectorWidthKey));
        const int width = std::clamp(stored > 0 ? stored : kInspectorIdeal, choice.minimumWidth, choice.maximumWidth);
        const int total = sizes[0] + sizes[1] + sizes[2];
        sizes[2] = width;
        sizes[1] = std::max(0, total - sizes[0] - width);
        horizontalSplit_->setSizes(sizes);
    }
    // Sent on each call, even when the choice stayed the same, so receivers cannot take it as
    // proof of a new inspector.
    emit inspectorChanged();
}

void EditorView::syncFullScreenLayer() {
    const bool presented = previewVM_->isFullScreenPreviewPresented.get();
    if (!presented) {
        delete fullScreenLayer_.data();
        return;
    }
    // An existing layer is kept, so a repeated notification does not build a second one.
    if (fullScreenLayer_ || !services_.panels.fullScreenPreview) return;
    fullScreenLayer_ = services_.panels.fullScreenPreview(*context_);
    if (!fullScreenLayer_) return;
    fullScreenLayer_->setParent(this);
    // A child added to a widget that is already on screen stays hidden until it is shown
    // explicitly.
    fullScreenLayer_->show();
    layoutLayers();
}

void EditorView::syncOnboardingLayer() {
    if (!appState_.isShowingOnboarding.get()) {
        // The tour ends from its own buttons: the layer goes once their click has returned.
        if (QWidget* layer = onboardingLayer_.data()) {
            // The pointer is cleared at once although the widget lives a little longer; if the
            // tour is started again before then, a new layer is built instead of the old one being
            // taken for it.
            onboardingLayer_ = nullptr;
            layer->hide();
            layer->deleteLater();
        }
        return;
    }
    if (onboardingLayer_ || !services_.panels.onboarding) return;
    // The anchor rectangles are measured now, in the editor's coordinates, which are also the
    // layer's, since it covers the whole editor.
    onboardingLayer_ = services_.panels.onboarding(*context_, onboardingAnchors());
    if (!onboardingLayer_) return;
    onboardingLayer_->setParent(this);
    onboardingLayer_->show();
    layoutLayers();
}

void EditorView::syncCanvasSize() {
    const auto& project = appState_.currentProject.get();
    // Without a project the overlay gets a default QSizeF, which is an invalid size rather than a
    // canvas of some standard format.
    previewOverlay_->setCanvasSize(project ? QSizeF(project->settings.width, project->settings.height) : QSizeF());
}

// The column and the layers overlap and are sized by hand, so this has to run after each resize
// and whenever a layer is added. Raising the layers one after another is what produces their
// stacking order.
void EditorView::layoutLayers() {
    mainColumn_->setGeometry(rect());
    // Back to front: the full-screen preview (10), the toast (20), the onboarding overlay (100).
    for (QWidget* layer : {fullScreenLayer_.data(), toastLayer_.data(), onboardingLayer_.data()}) {
        if (!layer) continue;
        layer->setGeometry(rect());
        layer->raise();
    }
}

void EditorView::resizeEvent(QResizeEvent*) {
    layoutLayers();
}

// --- remembered split positions

void EditorView::restoreSplitSizes() {
    // Before the first layout there is no size to divide. Returning without setting the flag lets
    // the next show try again.
    if (horizontalSplit_->width() <= 0 || verticalSplit_->height() <= 0) return;
    splitSizesRestored_ = true;
    const int storedSidebar = int(defaults_.doubleValue(sidebarWidthKey));
    // A stored value of zero or less counts as not stored and gives 240. The limits then apply, so
    // 150 becomes 200.
    const int sidebar = std::clamp(storedSidebar > 0 ? storedSidebar : kSidebarIdeal, kSidebarMin, kSidebarMax);
    const int storedInspector = int(defaults_.doubleValue(inspectorWidthKey));
    // With no inspector chosen there are no limits to apply, and the ideal width only reserves a
    // place for the hidden slot; syncInspector() sets the real width when it appears.
    const int inspector = inspectorChoice_.kind == InspectorKind::none
                              ? kInspectorIdeal
                              : std::clamp(storedInspector > 0 ? storedInspector : kInspectorIdeal,
                                           inspectorChoice_.minimumWidth, inspectorChoice_.maximumWidth);
    const int width = horizontalSplit_->width();
    // A width of 1400 with nothing stored gives 240, 860 and 300. In a very narrow window the
    // preview's share stops at 0 instead of going negative.
    horizontalSplit_->setSizes({sidebar, std::max(0, width - sidebar - inspector), inspector});

    const int storedTimeline = int(defaults_.doubleValue(timelineHeightKey));
    // Only a lower limit applies: a stored 90 becomes 150. With a height of 700 and nothing
    // stored, the split is 420 and 280.
    const int timeline = std::max(storedTimeline > 0 ? storedTimeline : kTimelineIdeal, kTimelineMin);
    const int height = verticalSplit_->height();
    verticalSplit_->setSizes({std::max(0, height - timeline), timeline});
}

// Runs when either splitter's handle is moved and stores all the sizes that count. A hidden panel
// has no width in its splitter, so it is skipped; storing its 0 would lose the width the user had
// given it.
void EditorView::storeSplitSizes() {
    const QList<int> h = horizontalSplit_->sizes();
    if (sidebarSlot_->isVisible() && h[0] > 0) defaults_.set(sidebarWidthKey, h[0]);
    if (inspectorSlot_->isVisible() && h[2] > 0) defaults_.set(inspectorWidthKey, h[2]);
    const QList<int> v = verticalSplit_->sizes();
    if (v[1] > 0) defaults_.set(timelineHeightKey, v[1]);
}

} // namespace cutova
