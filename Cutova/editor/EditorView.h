// The editor window's content while a project is open: the toolbar row, then a vertical split of
// the upper row (left sidebar, preview column, inspector column) over the timeline, and above that
// the z-layers for the full-screen preview (10), the toast (20) and the onboarding overlay (100).
// It owns the window's three view models (media library, player, editing engine) for its whole
// life, links them to the app state and to each other when it first comes on screen, keeps the
// app state, the player and the engine in step through its observers, and tears the player down
// when it goes away. The root view makes one when a project opens and deletes it when the project
// closes. Main thread only.
//
// Slots for the views of other areas (see EditorPanels.h for the factories):
//   sidebarSlot()      left sidebar, width 200 / 240 / 320, shown while isMediaBrowserVisible
//   inspectorSlot()    the inspector chosen from the selection (InspectorChoice.h), shown while
//                      isInspectorVisible and something is selected
//   timelineSlot()     the timeline, height >= 150
//   audioMeterSlot()   beside the canvas, shown while showAudioMeter
//   previewOverlay()   the layered on-canvas overlay over the video surface (PreviewOverlay.h)
//   setSidebarView(), setTimelineView(), setAudioMeterView() replace a slot's view at run time.
// Onboarding targets register with registerAnchor() and are read back with onboardingAnchors().
#pragma once

#include "editor/EditorPanels.h"
#include "editor/EditorSettings.h"
#include "editor/InspectorChoice.h"
#include "playback/PreviewViewModel.h"
#include "timeline/TimelineServices.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QSplitter;

namespace cutova {

class AppState;
class CloudSyncCoordinator;
class CollaboratorPresence;
class EditorCommands;
class EditorShortcuts;
class EditorSlot;
class EditorToolbar;
class ExportRuns;
class SheetPresenter;
class TransportControlsView;
class MediaFileImporter;
class MediaLibraryViewModel;
class MissingMediaAlert;
class NotificationCenter;
class PreviewFrameFeed;
class PreviewOverlay;
class PreviewPlayerView;
class TimelineViewModel;
class UserDefaults;

struct EditorServices {
    UserDefaults* defaults = nullptr;           // the standard defaults when null
    TimelineServices timeline;                  // scheduler, clock, builder: the shared ones when null
    PreviewViewModelServices preview;           // the FFmpeg player on the main scheduler when empty
    MediaFileImporter* importer = nullptr;      // the shared importer when null
    NotificationCenter* notifications = nullptr; // the default centre when null
    EditorPanels panels = defaultEditorPanels();
    // Makes the operations the shortcuts and the toolbar call; the engine's when empty.
    std::function<std::unique_ptr<EditorCommands>(EditorContext&)> makeCommands;
    // Whether the root view presents the export and publishing sheets (their buttons are
    // disabled otherwise).
    bool hasExportSheet = false;
    bool hasPublishSheet = false;
    // The exports that run on after their sheet closed; the toolbar shows their progress.
    ExportRuns* exportRuns = nullptr;
    // The other people editing the open project, shown in the toolbar and on the timeline; none
    // shows no one.
    CollaboratorPresence* collaborators = nullptr;
    // The cloud sync of the open project: its state shown in the toolbar and its conflicts
    // shown as they come; none shows nothing.
    CloudSyncCoordinator* sync = nullptr;

    // The application's: shared composition builder, text picture cache, filmstrip and waveform
    // loader and collaboration locks on the main scheduler and system clock, the windows the
    // full-screen preview takes full screen, and a player that plays on the sound device.
    static EditorServices application();
};

class EditorView : public QWidget {
    Q_OBJECT
  public:
    EditorView(AppState& appState, EditorServices services, QWidget* parent = nullptr);
    ~EditorView() override;

    AppState& appState() const { return appState_; }
    TimelineViewModel& timelineVM() const { return *timelineVM_; }
    PreviewViewModel& previewVM() const { return *previewVM_; }
    MediaLibraryViewModel& mediaLibraryVM() const { return *mediaLibraryVM_; }
    EditorSettings& settings() const { return *settings_; }
    PreviewFrameFeed& frameFeed() const { return *frameFeed_; }
    EditorContext& context() { return *context_; }
    CollaboratorPresence* collaborators() const { return services_.collaborators; }
    EditorCommands& commands() const { return *commands_; }
    EditorShortcuts& shortcuts() const { return *shortcuts_; }
    EditorToolbar* toolbar() const { return toolbar_; }
    TransportControlsView* transport() const { return transport_; }
    // The sheets the editor presents (null while their view does not exist).
    SheetPresenter* keyboardShortcutsSheet() const { return keyboardShortcutsSheet_; }
    SheetPresenter* autoCaptionSheet() const { return autoCaptionSheet_; }
    SheetPresenter* recordSheet() const { return recordSheet_; }

    // The five transport notifications the menu commands post.
    static inline const QString stepForwardNotification = QStringLiteral("cutovaStepForward");
    static inline const QString stepBackwardNotification = QStringLiteral("cutovaStepBackward");
    static inline const QString playForwardNotification = QStringLiteral("cutovaPlayForward");
    static inline const QString playBackwardNotification = QStringLiteral("cutovaPlayBackward");
    static inline const QString resetRateNotification = QStringLiteral("cutovaResetRate");
    // Play Forward: paused, start at 1.0; playing, the next higher rate of the list (or the last).
    void playForward();

    // Links the view models and loads the project into the preview; done once, when the view
    // first comes on screen.
    void appear();
    bool hasAppeared() const { return appeared_; }

    // --- slots
    EditorSlot* sidebarSlot() const { return sidebarSlot_; }
    EditorSlot* inspectorSlot() const { return inspectorSlot_; }
    EditorSlot* timelineSlot() const { return timelineSlot_; }
    EditorSlot* audioMeterSlot() const { return audioMeterSlot_; }
    EditorSlot* transportSlot() const { return transportSlot_; }
    PreviewOverlay* previewOverlay() const { return previewOverlay_; }
    PreviewPlayerView* playerView() const { return playerView_; }
    QWidget* toolbarRow() const { return toolbarRow_; }
    QWidget* canvas() const { return canvas_; }
    QSplitter* verticalSplit() const { return verticalSplit_; }
    QSplitter* horizontalSplit() const { return horizontalSplit_; }
    void setSidebarView(QWidget* view);
    void setTimelineView(QWidget* view);
    void setAudioMeterView(QWidget* view);
    void setTransportView(QWidget* view);
    void setToolbarView(QWidget* view);

    // The "Missing Media Files" alert (present once the view has appeared).
    MissingMediaAlert* missingMediaAlert() const { return missingMediaAlert_; }

    // The inspector the column shows now (none while nothing suitable is selected).
    const InspectorChoice& inspectorChoice() const { return inspectorChoice_; }

    // --- z-layers (null while absent)
    QWidget* fullScreenLayer() const { return fullScreenLayer_; }
    QWidget* toastLayer() const { return toastLayer_; }
    void setToastLayer(QWidget* layer);
    QWidget* onboardingLayer() const { return onboardingLayer_; }

    // --- onboarding anchors
    void registerAnchor(const QString& id, QWidget* widget);
    // The visible anchors' rectangles in `space`'s coordinates (this view's when null).
    OnboardingAnchors onboardingAnchors(QWidget* space = nullptr) const;

    // The "Inspector" title row of inspector panels (headline, primary text, leading).
    static QWidget* makeInspectorTitle(QWidget* parent = nullptr);

    // Stored split sizes: the sidebar's and the inspector's widths, the timeline's height.
    static inline const QString sidebarWidthKey = QStringLiteral("editorSidebarWidth");
    static inline const QString inspectorWidthKey = QStringLiteral("editorInspectorWidth");
    static inline const QString timelineHeightKey = QStringLiteral("editorTimelineHeight");

  signals:
    void inspectorChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildLayout();
    QWidget* buildPreviewColumn();
    void observe();
    void reloadProject();
    void showReplacedProject();
    void holdClipMediaForFirstPicture();
    void syncPanels();
    void syncInspector();
    void syncFullScreenLayer();
    void syncOnboardingLayer();
    void syncCanvasSize();
    void buildControls();
    void observeNotifications();
    void restoreSplitSizes();
    void storeSplitSizes();
    void layoutLayers();

    AppState& appState_;
    EditorServices services_;
    UserDefaults& defaults_;
    std::unique_ptr<EditorSettings> settings_;
    std::unique_ptr<MediaLibraryViewModel> mediaLibraryVM_;
    std::unique_ptr<PreviewViewModel> previewVM_;
    std::unique_ptr<TimelineViewModel> timelineVM_;
    std::unique_ptr<PreviewFrameFeed> frameFeed_;
    std::unique_ptr<EditorContext> context_;
    std::unique_ptr<EditorCommands> commands_;
    EditorShortcuts* shortcuts_ = nullptr;
    EditorToolbar* toolbar_ = nullptr;
    TransportControlsView* transport_ = nullptr;
    SheetPresenter* keyboardShortcutsSheet_ = nullptr;
    SheetPresenter* autoCaptionSheet_ = nullptr;
    SheetPresenter* recordSheet_ = nullptr;

    QWidget* mainColumn_ = nullptr;
    QWidget* toolbarRow_ = nullptr;
    QSplitter* verticalSplit_ = nullptr;
    QSplitter* horizontalSplit_ = nullptr;
    EditorSlot* sidebarSlot_ = nullptr;
    EditorSlot* inspectorSlot_ = nullptr;
    EditorSlot* timelineSlot_ = nullptr;
    EditorSlot* audioMeterSlot_ = nullptr;
    EditorSlot* transportSlot_ = nullptr;
    QWidget* canvas_ = nullptr;
    PreviewPlayerView* playerView_ = nullptr;
    PreviewOverlay* previewOverlay_ = nullptr;
    QPointer<QWidget> fullScreenLayer_;
    QPointer<QWidget> toastLayer_;
    QPointer<QWidget> onboardingLayer_;
    std::map<QString, QPointer<QWidget>> anchors_;
    MissingMediaAlert* missingMediaAlert_ = nullptr;

    InspectorChoice inspectorChoice_;
    std::optional<Uuid> loadedProjectID_;
    // Filmstrips asked for per turn of the event loop when a project is loaded.
    static constexpr int kClipMediaDelayMs = 1000;
    int clipMediaGeneration_ = 0;
    bool appeared_ = false;
    bool splitSizesRestored_ = false;
    // True while the player's own start or stop is being copied to the app state: that copy
    // must not restart playback at rate 1.
    bool mirroringPlayer_ = false;
    // The rate last set other than by Play Forward's raising it (the rate menu, Pause, Play
    // Forward's start at 1x): a start through the app state's flag plays at it again.
    float chosenRate_ = 1.0f;
    bool raisingRate_ = false;
};

} // namespace cutova
