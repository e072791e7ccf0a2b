// The editing engine of the editor window. The window creates one and keeps it for its life;
// every timeline view, inspector, sidebar and sheet that changes the project holds the same one.
// The engine owns no project: it edits `AppState::currentProject` through a weak reference to the
// app state, and hands finished preview builds to the preview model through a second weak
// reference. Main thread only.
//
// Besides the operations it keeps the transient interaction state the timeline views draw and
// observe (drags, marquee, trim-ripple preview, snap guide, filmstrip and waveform caches, lane
// heights, analyses in progress). Published fields notify `objectWillChange` before they are
// stored and their own subscribers after.
//
// Every undoable edit goes through `commit`: an operation (a function over values, in the files
// beside this one) returns the edited project or a refusal; only a returned project is recorded
// as an undo step, written back, marked changed and rebuilt. The operations are spread over
// TimelineViewModel+<Family>.cpp files by topic; adding operations means adding files.
#pragma once

#include "analysis/ColorStats.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "foundation/Uuid.h"
#include "model/CompositionPreset.h"
#include "model/EffectPreset.h"
#include "model/Project.h"
#include "state/AppState.h"
#include "timeline/ClipChange.h"
#include "timeline/ClipClipboard.h"
#include "timeline/ClipLookup.h"
#include "timeline/EffectOperations.h"
#include "timeline/HitTesting.h"
#include "timeline/KeyframeInterpolation.h"
#include "timeline/MainTrack.h"
#include "timeline/PreviewTarget.h"
#include "timeline/PropertyKeyframeOperations.h"
#include "timeline/Snapping.h"
#include "timeline/TimelineEdit.h"
#include "timeline/TimelineGeometry.h"
#include "timeline/TimelineServices.h"

#include <QImage>
#include <QUrl>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <map>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace cutova {

struct ReframeResult;

class TimelineViewModel : public QObject {
    Q_OBJECT

  public:
    // Which edge of a clip or text overlay a trim gesture moves.
    enum class TrimEdge { leading, trailing };

    // What an edit refreshes after its write-back: a full rebuild, only the video composition of
    // the playing item (text, transforms), only its audio mix (muting), or nothing but the save.
    enum class Refresh { rebuild, videoComposition, audioMix, saveOnly };

    static constexpr Duration rebuildDelay = CompositionBuilder::rebuildDelay;

    // Lane geometry, fixed for the engine's life.
    static constexpr double defaultTrackHeight = geometry::defaultTrackHeight;
    static constexpr double minTrackHeight = geometry::minTrackHeight;
    static constexpr double maxTrackHeight = geometry::maxTrackHeight;
    static constexpr double trackHeaderWidth = geometry::trackHeaderWidth;
    static constexpr double rulerHeight = geometry::rulerHeight;
    static constexpr double trackLanePadding = geometry::trackLanePadding;
    static constexpr double pixelsPerSecondBase = geometry::pixelsPerSecondBase;
    static constexpr double minClipDuration = geometry::minClipDuration;

    explicit TimelineViewModel(TimelineServices services, QObject* parent = nullptr);
    ~TimelineViewModel() override;

    // Set by the owner before the first edit. Until the app state is set every operation that
    // needs the project does nothing; until the preview is set rebuilds run but nobody receives
    // them.
    // Undo, redo and history jumps reload the filmstrips and waveforms of the clips whose media
    // range or file they changed, as a trim does.
    void setAppState(AppState* appState);
    AppState* appState() const { return appState_.data(); }
    // The preview is built no larger than it is shown, and built again when that size changes.
    void setPreviewVM(PreviewTarget* preview);
    PreviewTarget* previewVM() const { return previewVM_.data(); }

    ObjectWillChange objectWillChange;

    // --- interaction state, in the order the views use it
    Published<bool> isDraggingClip{objectWillChange, false};
    Published<std::optional<Uuid>> dragClipID{objectWillChange};
    Published<double> dragOffset{objectWillChange, 0.0};
    Published<std::unordered_map<Uuid, std::vector<QImage>>> thumbnailCache{objectWillChange};
    Published<std::unordered_map<Uuid, std::vector<float>>> waveformCache{objectWillChange};
    Published<std::optional<double>> snapIndicatorX{objectWillChange};
    Published<double> timelineAvailableWidth{objectWillChange, 0.0};
    Published<std::optional<Uuid>> dragTargetTrackID{objectWillChange};
    Published<bool> dragWillCreateTrack{objectWillChange, false};
    Published<double> dragCursorY{objectWillChange, 0.0};
    Published<bool> isDraggingTextOverlay{objectWillChange, false};
    Published<std::optional<Uuid>> dragTextOverlayID{objectWillChange};
    Published<double> dragTextOffset{objectWillChange, 0.0};
    Published<std::optional<Uuid>> dragTextTargetTrackID{objectWillChange};
    Published<bool> dragTextWillCreateTrack{objectWillChange, false};
    Published<double> dragTextCursorY{objectWillChange, 0.0};
    Published<bool> isMarqueeActive{objectWillChange, false};
    Published<QPointF> marqueeOrigin{objectWillChange};
    Published<QPointF> marqueeEnd{objectWillChange};
    double visibleScrollOffset = 0;
    double visibleWidth = 0;
    bool isTrimming = false;
    Published<std::optional<Uuid>> trimRippleClipID{objectWillChange};
    Published<double> trimRippleDelta{objectWillChange, 0.0};
    Published<UuidSet> beatDetectionInProgress{objectWillChange};
    // How far each running beat detection has come, 0…1, by clip.
    Published<std::map<Uuid, double>> beatDetectionProgress{objectWillChange};
    // The pending reload after a trim, one per clip (a trim of another clip leaves it alone);
    // cancelled with the engine.
    std::unordered_map<Uuid, ScopedTask> deferredReloadTasks;
    Published<UuidSet> autoReframeInProgress{objectWillChange};
    // How far each running reframe's analysis has come, 0…1, by clip.
    Published<std::unordered_map<Uuid, double>> autoReframeProgress{objectWillChange};
    Published<TrackHeights> trackHeights{objectWillChange};
    bool isAudioScrubbing = false;

    // The rectangle spanned by the marquee's two corners, whatever their order.
    QRectF marqueeRect() const { return geometry::rectSpanning(marqueeOrigin.get(), marqueeEnd.get()); }

    // --- lane heights and the horizontal mapping (TimelineViewModel.cpp)
    double trackHeight(const Uuid& trackID) const {
        return geometry::laneHeight(trackHeights.get(), trackID);
    }
    // Stores the height clamped into 30 ... 200; no undo step, not part of the project.
    void setTrackHeight(double height, const Uuid& trackID);
    static double pixelsPerSecond(double zoom) { return geometry::pixelsPerSecond(zoom); }
    static double xPosition(double time, double zoom) { return geometry::xPosition(time, zoom); }
    static double time(double x, double zoom) { return geometry::time(x, zoom); }
    static double contentWidth(double duration, double zoom) {
        return geometry::contentWidth(duration, zoom);
    }

    // --- lookups in the open project (TimelineViewModel.cpp)
    std::optional<Clip> findClip(const Uuid& clipID) const;
    static std::optional<ClipLocation> locateClip(const Uuid& clipID, const Timeline& timeline) {
        return cutova::locateClip(clipID, timeline);
    }
    static bool updateClipByID(const Uuid& clipID, Project& project,
                               const std::function<void(Clip&)>& change) {
        return cutova::updateClipByID(project, clipID, change);
    }
    static std::optional<TextOverlayLocation> locateTextOverlay(const Uuid& overlayID,
                                                                const Timeline& timeline) {
        return cutova::locateTextOverlay(overlayID, timeline.textTracks);
    }
    bool isTextOverlayLocked(const Uuid& overlayID) const;

    // --- the commit path (TimelineViewModel+Commit.cpp)

    // The one path of an undoable edit. `edit` receives the open project and returns the edited
    // project (or a TimelineEdit, which may also replace the clip selection), or a refusal. Only
    // an edit that happens is recorded: the project as it was goes on the undo stack under the
    // action name with the selection of that moment, the edited project is written back, the
    // refresh runs, and the project is marked changed (so the save and the cloud hand-off carry
    // the edited project). Nothing happens without an app state or open project. True when the
    // edit was committed.
    // An edit taking `const Project&` returns an edited copy. One taking `Project&&` is handed the
    // open project itself to change in place and return, which saves the copy on large projects;
    // when it refuses, the project is put back from the undo snapshot taken before it ran, so it
    // need not leave the project as it found it.
    template <class Edit>
    bool commit(const QString& actionName, Edit&& edit, Refresh refresh = Refresh::rebuild);

    // Gestures that change the project live (sliders, drags): `saveUndoState` records the step
    // once, as the gesture first changes something; `applyLive` writes each step back and
    // refreshes without a step of its own (its edit, like a committed one, may take `Project&&`);
    // `finishLiveEdit` marks the finished project changed.
    bool saveUndoState(const QString& actionName);
    template <class Edit> bool applyLive(Edit&& edit, Refresh refresh = Refresh::rebuild);
    void finishLiveEdit();

    // Requests a preview build of the open project 0.2 s from now; a newer request within that
    // time replaces this one, and a build finishing after a newer request is dropped. Trims the
    // trailing empty tracks and stamps the modification date at once (not while a remote update
    // is applied, which also skips the save).
    void rebuildComposition();
    void refreshPreview() { rebuildComposition(); }
    // Builds the preview of the open project as it stands, without an edit: opening a project
    // shows it but does not change it, so the modification date stays and no save is requested.
    // The build starts at once, without the debounce that gathers a burst of edits.
    void showProject();
    // Redraws the playing item's video composition from the open project (overlays, effects)
    // without rebuilding its tracks.
    void refreshVideoComposition();
    void refreshOverlays() { refreshVideoComposition(); }
    // Replaces the playing item's audio mix (mute changes) and saves.
    void refreshAudioMix();
    // The timeline as the preview plays it under the app state's solo set.
    Timeline applySolo(const Timeline& timeline) const;

    // --- canvas (TimelineViewModel+Canvas.cpp)
    void setCanvasRatio(CanvasRatio ratio);
    void setCanvasBackground(CanvasBackground background);

    // --- adding clips (TimelineViewModel+Adding.cpp)
    // On the given track at the time (a media file dropped on a lane).
    void addClip(const MediaReference& media, const Uuid& trackID, double time);
    // At a y of the drop space (TimelineViewModel's dropTrackIndex), or on a new track when no
    // lane is near (drops outside the lanes).
    void addClip(const MediaReference& media, double time, double y);
    // After the end of the first unlocked track of the media's kind, or at the playhead if later.
    void addMediaToTimeline(const MediaReference& media);
    // On a new track of the media's kind, at the playhead.
    void addClipAtPlayhead(const MediaReference& media);
    std::optional<std::size_t> dropTrackIndex(double y, TrackType kind) const;

    // --- moving clips and drag lanes (TimelineViewModel+Moving.cpp)
    void moveClip(const Uuid& clipID, double time);
    void moveClipToTrack(const Uuid& clipID, const Uuid& targetTrackID, double time);
    void moveClipToNewTrack(const Uuid& clipID, double time);
    double laneCenterY(const Uuid& trackID) const;
    double laneAreaEndY(TrackType kind) const;
    bool dragWillCreateTrackAt(double y, TrackType kind) const;

    // --- deleting (TimelineViewModel+Deleting.cpp)
    void deleteClip(const Uuid& clipID);

    // --- hit testing (TimelineViewModel+HitTesting.cpp)
    MarqueeHits marqueeHits(const QRectF& rect, double zoom) const;
    std::optional<Uuid> dragTargetTrack(double y, TrackType kind) const;
    std::optional<Uuid> textTrackID(double y) const;
    bool textDropWillCreateTrack(double y) const;
    double textLaneY(const Uuid& textTrackID) const;
    double textLanesBottom() const;

    // --- main track queries (TimelineViewModel+MainTrack.cpp)
    bool isOnMainTrack(const Uuid& clipID) const;
    TrimLimits trimLimits(const Uuid& clipID) const;

    // --- clip groups (TimelineViewModel+Groups.cpp)
    void groupClips();
    void ungroupClips();
    UuidSet groupMemberIDs(const Uuid& clipID) const;

    // --- media caches (TimelineViewModel+MediaCaches.cpp)
    // Fill the caches under the clip's id later; audio clips have no filmstrip and images no
    // waveform.
    void loadThumbnails(const Clip& clip);
    void loadWaveform(const Clip& clip);
    // A clip drawn with `tiles` filmstrip tiles across its length whose strip holds fewer frames:
    // a strip of at least that many (doubling the clip's usual count until it does, at most
    // `maxFilmstripFrames`) is asked for on the next turn, with the other clips in view. Cheap
    // enough to call while painting. The denser strips together stay within
    // `filmstripByteBudget`: past it, the least recently wanted go back to their usual count.
    void wantFilmstripFrames(const Uuid& clipID, int tiles);
    static constexpr int maxFilmstripFrames = 256;
    static constexpr std::size_t filmstripByteBudget = 48u << 20;
    // What all the strips may hold, counting a picture that clips share (clips of one file) once:
    // past it, stripBoundDelay after a strip arrives, the strips of the clips farthest outside the
    // visible window (widened by its width on each side) are let go, to be asked for again when
    // drawn; those within it stay.
    static constexpr std::size_t stripByteBudget = 64u << 20;
    static constexpr Duration stripBoundDelay = std::chrono::milliseconds(250);
    // Every clip of the open project: filmstrips of its video and image clips; waveforms of its
    // audio and video clips, after both waveform caches (the service's and this one) are emptied.
    void loadAllThumbnails();
    void loadAllWaveforms();
    // A clip drawn without its filmstrip or its waveform: what it lacks (and is not already on
    // its way) is asked for on the next turn, with the other clips drawn in that paint, so a
    // project of ten thousand clips costs only those in view. Cheap enough to call while painting.
    void wantClipMedia(const Clip& clip);
    // While held, wanted strips and waveforms wait (the editor holds them until its preview shows
    // its first picture); released, they are asked for.
    void holdClipMedia(bool held);
    // A project newly shown: the strips and waveforms of the one before (and the waveform
    // service's peaks) are let go; those of the clips in view are asked for as they are drawn.
    void forgetClipMedia();

    // ======== Clip, track and navigation editing II: one block per family, each defined in its
    // own TimelineViewModel+<Family>.cpp.

    // --- splitting (TimelineViewModel+Splitting.cpp)
    // Cuts the clip in two at the timeline time: "Split Clip". Nothing is recorded when the clip is
    // on no unlocked track or the time is not inside it by more than 0.01 s.
    void splitClip(const Uuid& clipID, double time);

    // --- trimming (TimelineViewModel+Trimming.cpp)
    // A trim handle released after travelling `travel` points at `zoom`: "Trim Clip". With the
    // magnet on, a trim of a main-track clip packs the main track.
    void trimClipLeading(const Uuid& clipID, double travel, double zoom);
    void trimClipTrailing(const Uuid& clipID, double travel, double zoom);
    void trimClip(const Uuid& clipID, TrimEdge edge, double travel, double zoom);
    // Cache reloads after a clip's media range changed: the waveform now, everything again 0.3 s
    // after the clip's last request (a newer request for the same clip replaces its pending one;
    // other clips keep theirs).
    static constexpr Duration deferredReloadDelay = 300ms;
    void reloadWaveform(const Uuid& clipID);
    void reloadMediaCaches(const Uuid& clipID);
    void scheduleDeferredReload(const Uuid& clipID);
    // After the project came back from the history or was replaced from outside (another
    // version, relinked media): the clips whose caches were loaded for another range or length
    // than they have now reload them like a trimmed clip; those whose file changed drop them at
    // once and ask again as they are drawn.
    void reloadChangedClipMedia();

    // --- clip attributes and audio detach (TimelineViewModel+ClipAttributes.cpp)
    void toggleClipAudioMute(const Uuid& clipID);
    void setClipColor(const Uuid& clipID, std::optional<TimelineColor> color);
    void setClipsColor(const UuidSet& clipIDs, std::optional<TimelineColor> color);
    // An empty text clears the label; anything else is stored as typed.
    void renameClip(const Uuid& clipID, const QString& label);
    void detachAudio(const Uuid& clipID);
    void relinkAudio(const Uuid& clipID);

    // --- selection commands (TimelineViewModel+SelectionCommands.cpp)
    // The selected clip when exactly one is selected, else the first splittable clip under the
    // playhead on an unlocked track.
    void splitSelectionAtPlayhead();
    // One id goes to deleteClip ("Delete Clip"); more are "Delete Clips".
    void deleteClips(const UuidSet& clipIDs);
    // Moves of 0.0001 s or less do nothing.
    void moveItems(const UuidSet& clipIDs, const UuidSet& overlayIDs, double delta);
    void moveClips(const UuidSet& clipIDs, double delta);

    // --- snapping (TimelineViewModel+Snapping.cpp)
    // Each returns the snapped time (none: use your own) and sets or clears `snapIndicatorX`;
    // with snapping off every answer is none and the guide goes. snapPlayhead answers the given
    // time when nothing is near.
    std::optional<double> snapClipStart(const Uuid& clipID, double start, double length, double zoom);
    std::optional<double> snapTrimEdge(const Uuid& clipID, double edge, double zoom);
    std::optional<double> snapTextStart(const Uuid& overlayID, double start, double duration, double zoom);
    std::optional<double> snapTextTrimEdge(const Uuid& overlayID, double edge, double zoom);
    double snapPlayhead(double time, double zoom);
    void clearSnapIndicator();

    // --- duplicating, ripple delete and the clip clipboard (TimelineViewModel+ClipCopies.cpp)
    void duplicateClips(const UuidSet& clipIDs);
    void rippleDelete(const UuidSet& clipIDs);
    // Copied clips with the kind of track they came from; the engine's own memory, not the
    // system pasteboard and not part of the project.
    std::vector<ClipboardEntry> clipboardEntries;
    void copyClips(const UuidSet& clipIDs);
    void copyClip(const Uuid& clipID) { copyClips({clipID}); }
    void cutClips(const UuidSet& clipIDs);
    void cutClip(const Uuid& clipID) { cutClips({clipID}); }
    void pasteClips();

    // --- track operations (TimelineViewModel+Tracks.cpp)
    // False, with a toast saying why, without a project or while another device holds the track.
    bool canEditTrack(const std::optional<Uuid>& trackID);
    void toggleTrackMute(const Uuid& trackID);
    void toggleTrackAudioMute(const Uuid& trackID);
    void toggleTrackLock(const Uuid& trackID);
    void setTrackBlendMode(const Uuid& trackID, BlendMode mode);
    void setTrackColor(const Uuid& trackID, std::optional<TimelineColor> color);
    void assignTrackColorToClips(const Uuid& trackID);
    void renameTrack(const Uuid& trackID, const QString& name);
    bool deleteTrack(const Uuid& trackID);
    void reorderTrack(const Uuid& trackID, int destination);
    void toggleSolo(const Uuid& trackID);

    // --- transitions (TimelineViewModel+Transitions.cpp)
    bool canAddTransition(const Uuid& clipID) const;
    void addTransition(TransitionType type, const Uuid& clipID,
                       double duration = Transition::defaultDuration);
    // Gives the clips back the media adding the transition trimmed off them (one step).
    void removeTransition(const Uuid& clipID);
    // The inspector's slider (rebuilds) and a handle's live drag (does not); neither records a step.
    void updateTransitionDuration(const Uuid& clipID, double duration);
    void setTransitionDuration(const Uuid& clipID, double duration);

    // --- markers (TimelineViewModel+Markers.cpp)
    // At the playhead unless a time is given; named "Marker" unless a name is given.
    void addMarker(const std::optional<QString>& name = std::nullopt,
                   const std::optional<double>& time = std::nullopt);
    void deleteMarker(const Uuid& markerID);
    // Records no undo step: the caller records "Edit Marker" first.
    void updateMarker(const Uuid& markerID, const std::function<void(Marker&)>& change);
    void jumpToMarker(const Uuid& markerID);
    void jumpToNextMarker();

    // --- playhead navigation, zoom and trim previews (TimelineViewModel+Navigation.cpp)
    // The time of the open project's frame nearest to `time` (the time itself without a project):
    // where a scrub, a click on the lanes or the razor put the playhead or a cut.
    double nearestFrame(double time) const;
    void seek(double time);
    void setPlayheadTime(double time);
    void zoomToFit();
    void beginTrimPreview(const Clip& clip);
    // At most one frame every 0.04 s of a monotonic clock and never while one is generated; the
    // latest time in between is parked and shown once the frame in flight arrives.
    void requestTrimPreviewFrame(double mediaTime);
    void beginAudioScrubbing();
    void endAudioScrubbing();

    // ======== Text: overlays, text tracks, captions, keyframes and overlay edits, each family in
    // its TimelineViewModel+Text<Family>.cpp. Every edit of a text track is refused, with the
    // toast, while another device holds that track.

    // --- overlays and the text clipboard (TimelineViewModel+TextOverlays.cpp)
    // Copied overlays as they were, in copy order; the engine's own memory, not part of the
    // project or of undo. Paste leaves it as it is.
    std::vector<TextOverlay> textOverlayClipboard;
    bool hasCopiedTextOverlays() const { return !textOverlayClipboard.empty(); }
    // "Text" for 5 s at the start (the playhead when none) on the first unlocked text track.
    void addText(std::optional<double> start = std::nullopt);
    // Locked overlays (own or track lock) are left alone.
    void deleteText(const Uuid& overlayID);
    void deleteTextOverlays(const UuidSet& overlayIDs);
    void duplicateText(const Uuid& overlayID);
    void copyTextOverlay(const Uuid& overlayID);
    // The listed overlays text track by text track, hidden tracks included; none matching
    // empties the clipboard. A cut deletes exactly what it copied (locked overlays stay).
    void copySelectedTextOverlays(const UuidSet& overlayIDs);
    void cutTextOverlay(const Uuid& overlayID);
    void cutSelectedTextOverlays(const UuidSet& overlayIDs);
    void pasteText();
    void toggleTextOverlayLock(const Uuid& overlayID);
    void toggleTextOverlayHidden(const Uuid& overlayID);
    void setTextColor(const Uuid& overlayID, std::optional<TimelineColor> color);
    void setTextColors(const UuidSet& overlayIDs, std::optional<TimelineColor> color);
    // Appends the captions to the first unlocked "Captions" track (a new one when there is none)
    // and tells how many were added.
    void addAutoCaptions(const std::vector<TextOverlay>& captions);

    // --- sound analysis (TimelineViewModel+Analysis.cpp)
    // Lowers the other clips under the speech of `clipID` to `level`, ramping over `ramp` s. The
    // answer goes to `context` (the engine when none): deleting it drops the run unapplied.
    // `finished` runs once the run has ended and told its outcome, whatever it was; a detection
    // that fails says why in an error toast.
    // `progress` hears the share of the file searched for speech.
    void autoDuck(const Uuid& clipID, double level, double sensitivity, double ramp = 0.1,
                  QObject* context = nullptr, std::function<void()> finished = {},
                  std::function<void(double fraction)> progress = {});
    void clearDucking(const Uuid& clipID);
    // Detects the beats of the clip's media off the main thread and stores them on the clip; a
    // file that cannot be read changes nothing and says so.
    // Its progress is in beatDetectionProgress; cancelBeatDetection stops it, changing nothing.
    void detectBeats(const Uuid& clipID);
    void cancelBeatDetection(const Uuid& clipID);
    void clearBeats(const Uuid& clipID);

    // --- automatic reframing (TimelineViewModel+Reframe.cpp)
    // Analyses the clip's media for its subject off the main thread (the clip is in
    // autoReframeInProgress meanwhile) and, in one "Auto-Reframe" step, scales it to fill the
    // canvas and keys its position to follow the subject. Nothing happens for a clip without a
    // picture size or one that already has the canvas's shape; a file that cannot be read says so.
    void autoReframe(const Uuid& clipID);
    // Stops waiting for the clip's reframe: nothing changes, the clip leaves
    // autoReframeInProgress, and the analysis stops unless another request waits for it.
    void cancelAutoReframe(const Uuid& clipID);
    // Fill scale on the first scale effect (its keyframes dropped), offsets as keyframes of the
    // first position effect at the clip's keyframe times; missing effects are appended.
    static void applyReframeTranslation(Clip& clip, const ReframeResult& result);

    // --- colour match (TimelineViewModel+ColorMatch.cpp)
    // Writes the match into the clip's exposure, brightness, contrast, saturation and temperature
    // effects (ColorMatchEdit.h): "Match Color". Without a project: the toast "You don't have
    // edit permission". True when a step was recorded.
    bool matchColor(const ColorMatchResult& match, const Uuid& clipID);

    // --- replacing a clip's media (TimelineViewModel+ReplaceMedia.cpp)
    // Asks for one file ("Replace Media File" panel); a chosen file the importer reads goes on to
    // applyMediaReplacement. A file the importer refuses changes nothing and says why.
    void replaceMediaFile(const Uuid& clipID);
    // Points every clip of the clip's media (MediaReplacement.h) and its library entries at the
    // file, with the file's properties, in one "Replace Media File" step; then drops what the
    // caches hold of both files and reloads the clips' filmstrips and waveforms. A file of
    // another kind changes nothing and says so in a toast. True when the step was recorded.
    bool applyMediaReplacement(const Uuid& clipID, const MediaReference& replacement);
    static OpenPanelRequest replaceMediaPanelRequest(const QString& fileName);

    // --- text tracks (TimelineViewModel+TextTracks.cpp)
    void addTextTrack();
    void deleteTextTrack(const Uuid& trackID);
    void renameTextTrack(const Uuid& trackID, const QString& name);
    // Undo steps "Toggle Track Lock" and "Toggle Track Visibility".
    void toggleTextTrackLock(const Uuid& trackID);
    void toggleTextTrackHidden(const Uuid& trackID);
    void setTextTrackColor(const Uuid& trackID, std::optional<TimelineColor> color);
    void assignTrackColorToText(const Uuid& trackID);
    // Unlocks (shows) every text track when one is locked (hidden), else locks (hides) them all.
    void toggleAllTextTracksLock();
    void toggleAllTextTracksHidden();
    // The overlay leaves its track for the end of another (or a new "Text N") at `start`, 0 at
    // the least; locked overlays and tracks stay put.
    void moveTextToTrack(const Uuid& overlayID, const Uuid& targetTrackID, double start);
    void moveTextToNewTrack(const Uuid& overlayID, double start);

    // --- text keyframes (TimelineViewModel+TextEditing.cpp); toggling and setting at the playhead
    // refuse a locked overlay, the keyframe drags do not consult the local locks.
    // Removes the keyframe at the playhead ("Delete Text Keyframe", false) or adds one carrying
    // the stored value ("Add Text Keyframe", true).
    bool toggleTextKeyframe(const Uuid& overlayID, const QString& property);
    // Live: the stored field, or the keyframe at the playhead (added when there is none).
    void setTextPropertyAtPlayhead(const Uuid& overlayID, const QString& property, double value);
    // Live: a keyframe dragged to a new overlay time (kept inside the overlay) and/or value.
    void moveTextKeyframe(const Uuid& overlayID, const QString& property, const Uuid& keyframeID,
                          std::optional<double> time, std::optional<double> value);
    // A keyframe diamond's drag released: every listed keyframe (property, id) of the overlay to
    // the overlay time `time` (kept inside the overlay), one "Move Text Keyframe" step.
    void moveTextKeyframesTo(const Uuid& overlayID, const std::vector<std::pair<QString, Uuid>>& keyframes,
                             double time);
    void deleteTextKeyframe(const Uuid& overlayID, const QString& property, const Uuid& keyframeID);
    // Live: a linear keyframe at timeline time `time`.
    void addTextKeyframe(const Uuid& overlayID, const QString& property, double time, double value);
    // The inspector's linear reading at the playhead (the renderer eases); the stored field
    // when not keyframed.
    double textPropertyValueAtPlayhead(const TextOverlay& overlay, const QString& property) const;
    bool hasTextKeyframeAtPlayhead(const TextOverlay& overlay, const QString& property) const;

    // --- editing overlays (TimelineViewModel+TextEditing.cpp); locked overlays are refused
    void nudgeText(const Uuid& overlayID, bool forward);
    void moveText(const Uuid& overlayID, double start);
    // A trim handle released after `distance` points at `zoom`: "Trim Text".
    void trimText(const Uuid& overlayID, TrimEdge edge, double distance, double zoom);
    void trimTextLeading(const Uuid& overlayID, double distance, double zoom) {
        trimText(overlayID, TrimEdge::leading, distance, zoom);
    }
    void trimTextTrailing(const Uuid& overlayID, double distance, double zoom) {
        trimText(overlayID, TrimEdge::trailing, distance, zoom);
    }
    void splitText(const Uuid& overlayID, double time);
    // The first selected overlay (hidden tracks included) with room at the playhead; with no
    // text selected, the first visible one with room. A locked choice splits nothing.
    void splitSelectedTextAtPlayhead();
    // "Duplicate N Text Overlays": a copy after each listed overlay, on hidden or locked tracks
    // too.
    void duplicateTextOverlays(const UuidSet& overlayIDs);
    // Live style updates: the caller records "Edit Text" where its gesture begins. The single
    // one refuses a locked overlay; the multiple one skips overlays locked by their own flag or
    // their track's. A
    // change that leaves a non-finite number in an overlay is refused whole. The commit variants
    // record "Edit Text" themselves, and only for an edit that happens.
    void updateTextOverlay(const Uuid& overlayID, const std::function<void(TextOverlay&)>& change);
    void updateTextOverlays(const UuidSet& overlayIDs, const std::function<void(TextOverlay&)>& change);
    // A look at a change (a font under the pointer): the overlays change in the open project and
    // the preview, without a save or a step; the caller puts them back or commits a choice.
    void previewTextOverlays(const UuidSet& overlayIDs, const std::function<void(TextOverlay&)>& change);
    void commitTextOverlayEdit(const Uuid& overlayID, const std::function<void(TextOverlay&)>& change);
    void commitTextOverlaysEdit(const UuidSet& overlayIDs, const std::function<void(TextOverlay&)>& change);

  private:
    // The text track holding the overlay when it may be edited: none without a project or the
    // overlay, for a locked overlay when `refuseLocked`, and (with the toast) while another device
    // holds the track.
    std::optional<Uuid> editableTextTrack(const Uuid& overlayID, bool refuseLocked);
    // Every text track holding one of the overlays may be edited (toast otherwise).
    bool canEditTextTracks(const UuidSet& overlayIDs);
    bool hasTextTrack(const Uuid& trackID) const;
    bool canEditAllTextTracks();
    // The playhead in the overlay's time (seconds from its start); playhead 0 without app state.
    double textPlayheadOffset(const TextOverlay& overlay) const;
    // ======== end of text

  private:
    // Save-only edits (names, colour tags, locks) stamp the modification date themselves: no
    // rebuild does it for them.
    Project stamped(Project project) const;
    // What a snap query reads, or none: without an app state or with snapping off (which also
    // removes the guide), or without a project (which leaves it).
    std::optional<SnapContext> snapContext(double zoom);
    // Video clips get filmstrips and waveforms, audio clips waveforms, stills neither.
    void loadCachesOfNewClip(const Clip& clip);
    // Requests the parked trim frame once the throttle allows, unless a frame in flight will.
    void flushParkedTrimFrame();
    ScopedTask trimFrameTask_;

    // ======== end of editing II

    // ======== Effects, keyframes, speed, volume, composition presets and adjustment layers: one
    // block per family, each defined in its own TimelineViewModel+<Family>.cpp. Edits of a clip's
    // effects, keyframes, speed and volume are refused (with a toast) while another device holds
    // the clip's track; the track's own lock does not stop them. Numbers that are not finite are
    // refused: the project could not be saved. Live writes record no step: the caller records the
    // gesture's step as it first changes something ("Change Effect", "Change Speed", ...) and ends
    // it with endLiveDrag (or, where the writes rebuild, finishLiveEdit).
  public:
    // --- effects, effect and voice presets, the effect clipboard (TimelineViewModel+Effects.cpp)
    static const std::set<EffectType>& transformEffectTypes() { return cutova::transformEffectTypes(); }
    // Without a project: the toast "You don't have edit permission".
    void addEffect(EffectType type, const Uuid& clipID);
    void removeEffect(const Uuid& effectID, const Uuid& clipID);
    void toggleEffect(const Uuid& effectID, const Uuid& clipID);
    void reorderEffects(const Uuid& clipID, const std::set<std::size_t>& offsets, std::size_t destination);
    // Live, rebuilding on every call; keyframe-aware at the playhead (EffectOperations.h).
    void updateEffectParameter(const Uuid& effectID, const Uuid& clipID, const QString& parameter, double value);
    // The clip's first effect of the kind, or a default one appended to it (live, rebuilt); none
    // when the clip is not there or may not be edited.
    std::optional<Uuid> ensureEffect(EffectType type, const Uuid& clipID);
    // The on-canvas handles' variants: several parameters of one effect in one live step (one
    // refresh), and the clip's first enabled effect of the kind, a default one appended when all
    // of that kind are disabled or there is none, so a handle never changes values nothing shows.
    void updateEffectParameters(const Uuid& effectID, const Uuid& clipID,
                                const std::vector<std::pair<QString, double>>& values);
    std::optional<Uuid> ensureEnabledEffect(EffectType type, const Uuid& clipID);
    void applyEffectPreset(const EffectPreset& preset, const Uuid& clipID);
    // Appends a LUT effect of the stored LUT file to the clip on any track, one "Change Effect"
    // step; a clip that is not there records nothing.
    void addLUTEffect(const QString& lutFileName, const Uuid& clipID);
    // A name that is not exactly one of the six voice presets' changes nothing.
    void applyVoicePreset(const QString& name, const Uuid& clipID);
    void removePreset(const Uuid& clipID);
    // The effect clipboard lives in the engine only; copying replaces it, pasting leaves it.
    void copyEffectsToClipboard(const Uuid& clipID);
    void copyEffect(const Uuid& effectID, const Uuid& clipID);
    void pasteEffects(const Uuid& clipID);
    bool hasCopiedEffects() const { return !effectClipboard_.empty(); }

    // --- effect-parameter keyframes (TimelineViewModel+Keyframes.cpp)
    static constexpr double keyframeTolerance = cutova::keyframeTolerance;
    static double interpolatedValue(const std::vector<PropertyKeyframe>& keys, double time) {
        return cutova::interpolatedValue(keys, time);
    }
    // The media offset the clip shows at the playhead (through its speed curve); none without an
    // app state.
    std::optional<double> playheadKeyframeTime(const Clip& clip) const;
    void addPropertyKeyframe(const Uuid& clipID, const Uuid& effectID, const QString& parameter, double time,
                             double value);
    // Live, rebuilding on every call unless told otherwise: a drag on the timeline records its
    // step with beginPropertyKeyframeDrag ("Change Effect"), moves with Refresh::saveOnly and ends
    // with endLiveDrag, so the whole drag rebuilds once.
    void movePropertyKeyframe(const Uuid& clipID, const Uuid& effectID, const QString& parameter,
                              const Uuid& keyframeID, std::optional<double> time, std::optional<double> value,
                              Refresh refresh = Refresh::rebuild);
    bool beginPropertyKeyframeDrag(const Uuid& clipID);
    void deletePropertyKeyframe(const Uuid& clipID, const Uuid& effectID, const QString& parameter,
                                const Uuid& keyframeID);
    void clearPropertyKeyframes(const Uuid& clipID, const Uuid& effectID, const QString& parameter);
    void setPropertyKeyframeEasing(const Uuid& clipID, const Uuid& effectID, const QString& parameter,
                                   const Uuid& keyframeID, EasingMode easing);
    void togglePropertyKeyframeAtPlayhead(const Uuid& clipID, const Uuid& effectID, const QString& parameter);
    // Ensures one effect of each transform kind (live), then takes one step per keyframe deleted
    // or added.
    void toggleTransformKeyframe(const Uuid& clipID);
    double currentParameterValue(const Clip& clip, const Effect& effect, const QString& parameter) const;
    std::optional<double> currentParameterValue(const Uuid& clipID, const Uuid& effectID,
                                                const QString& parameter) const;
    bool isTransformParameterKeyframed(const Uuid& clipID) const;
    bool hasTransformKeyframeAtPlayhead(const Uuid& clipID) const;

    // --- speed and volume (TimelineViewModel+SpeedVolume.cpp)
    // One step per call: the speed chips. A slider drag is beginSpeedChange, setClipSpeedLive for
    // every value (which removes the ramp as changeSpeed does), endLiveDrag. A clip that any speed
    // edit makes run over the next clip of its track pushes that clip and the later ones back; one
    // that shortens a clip which pushed them pulls them back by up to as much.
    void changeSpeed(const Uuid& clipID, double speed);
    bool beginSpeedChange(const Uuid& clipID);
    void setClipSpeedLive(const Uuid& clipID, double speed);
    void addSpeedKeyframe(const Uuid& clipID, bool recordUndo, double time, double speed);
    void addSpeedAutomation(const Uuid& clipID, double time, double speed);
    bool beginSpeedKeyframeDrag(const Uuid& clipID);
    void moveSpeedKeyframe(const Uuid& clipID, const Uuid& keyframeID, std::optional<double> time,
                           std::optional<double> speed);
    void deleteSpeedKeyframe(const Uuid& clipID, const Uuid& keyframeID);
    void clearSpeedKeyframes(const Uuid& clipID);
    void setSpeedKeyframeEasing(const Uuid& clipID, const Uuid& keyframeID, EasingMode easing);

    static double interpolatedVolume(const std::vector<VolumeKeyframe>& keys, double time) {
        return cutova::interpolatedVolume(keys, time);
    }
    bool beginVolumeChange(const Uuid& clipID);
    void setClipVolumeLive(const Uuid& clipID, double volume);
    // Each returns the id of the keyframe stored (at the given time), or none.
    std::optional<Uuid> addVolumeKeyframe(const Uuid& clipID, bool recordUndo, double time, double volume);
    std::optional<Uuid> addVolumeAutomation(const Uuid& clipID, double time, double volume);
    bool beginVolumeKeyframeDrag(const Uuid& clipID);
    void moveVolumeKeyframe(const Uuid& clipID, const Uuid& keyframeID, std::optional<double> time,
                            std::optional<double> volume);
    void deleteVolumeKeyframe(const Uuid& clipID, const Uuid& keyframeID);
    void clearVolumeKeyframes(const Uuid& clipID);
    void setVolumeKeyframeEasing(const Uuid& clipID, const Uuid& keyframeID, EasingMode easing);

    // Ends a drag whose live writes did not rebuild (speed, volume, their keyframes, adjustment
    // layers): hands the finished project on and rebuilds once.
    void endLiveDrag();
    // Cancels a drag that recorded its step and wrote live: the project goes back to what the
    // step recorded, the step is forgotten, and the composition is rebuilt.
    void cancelLiveDrag();

    // --- composition presets (TimelineViewModel+CompositionPresets.cpp)
    // Fewer than two unmuted video tracks: the toast "Need at least 2 video tracks for
    // composition presets".
    void applyCompositionPreset(CompositionPreset preset);
    void removeCompositionPreset();

    // --- adjustment tracks and layers (TimelineViewModel+AdjustmentLayers.cpp)
    // Written back without a rebuild: an empty track lasts until the next rebuild trims it.
    void addAdjustmentTrack();
    void deleteAdjustmentTrack(const Uuid& trackID);
    // Renames record no step and rebuild nothing; toggling a layer's effect records no step and
    // rebuilds; both are marked changed and saved. Hiding and locking a track ("Toggle Track
    // Visibility", "Toggle Track Lock") and enabling or disabling a layer are undo steps.
    void renameAdjustmentTrack(const Uuid& trackID, const QString& name);
    void toggleAdjustmentTrackHidden(const Uuid& trackID);
    void toggleAdjustmentTrackLock(const Uuid& trackID);
    // Selects the new layer.
    void addAdjustmentLayer(const Uuid& trackID, double start);
    void removeAdjustmentLayer(const Uuid& layerID, const Uuid& trackID);
    // A layer drag: begin at its first change (one step), move or resize live on every pointer
    // event, endLiveDrag when it ends.
    bool beginAdjustmentLayerMove(const Uuid& layerID, const Uuid& trackID);
    bool beginAdjustmentLayerResize(const Uuid& layerID, const Uuid& trackID);
    void moveAdjustmentLayer(const Uuid& layerID, const Uuid& trackID, double start);
    void resizeAdjustmentLayer(const Uuid& layerID, const Uuid& trackID, double start, double duration);
    void setAdjustmentLayerEnabled(const Uuid& layerID, const Uuid& trackID, bool enabled);
    void addEffectToAdjustmentLayer(EffectType type, const Uuid& layerID, const Uuid& trackID);
    void removeEffectFromAdjustmentLayer(const Uuid& effectID, const Uuid& layerID, const Uuid& trackID);
    void toggleAdjustmentLayerEffect(const Uuid& effectID, const Uuid& layerID, const Uuid& trackID);

  private:
    using ClipChangeFunction = std::function<ChangeResult(Clip&)>;
    // False without a project (silently) and, with a toast, while another device holds the track
    // of the clip; true for an unknown clip, which the edit itself then refuses.
    bool mayEditClip(const Uuid& clipID);
    // The commit and live paths for one clip, behind mayEditClip.
    bool commitClipChange(const QString& actionName, const Uuid& clipID, const ClipChangeFunction& change);
    bool applyClipChangeLive(const Uuid& clipID, const ClipChangeFunction& change, Refresh refresh);
    // The same for a clip's speed or speed curve, which pushes the later clips of its track back
    // when the clip now runs over the next one, and pulls back what it pushed when it gets shorter
    // (TimelineViewModel+SpeedVolume.cpp).
    bool commitSpeedChange(const QString& actionName, const Uuid& clipID, const ClipChangeFunction& change);
    bool applySpeedChangeLive(const Uuid& clipID, const ClipChangeFunction& change, Refresh refresh);
    // Records a gesture's step when the clip is there and may be edited.
    bool beginClipGesture(const QString& actionName, const Uuid& clipID);
    bool beginLayerGesture(const QString& actionName, const Uuid& layerID, const Uuid& trackID);
    std::vector<Effect> effectClipboard_;

    // ======== end of effects, keyframes, speed, volume, presets and adjustment layers

  private:
    using EditFunction = std::function<EditResult<TimelineEdit>(const Project&)>;
    using ConsumingEditFunction = std::function<EditResult<TimelineEdit>(Project&&)>;

    // The open project, or null without an app state or project.
    const Project* project() const;
    bool isMagnetEnabled() const { return appState_ && appState_->isMagnetEnabled.get(); }
    // The open project's timeline, or an empty one, for the queries.
    const Timeline& timelineOrEmpty() const;

    bool commitEdit(const QString& actionName, const EditFunction& edit, Refresh refresh);
    bool commitEdit(const QString& actionName, const ConsumingEditFunction& edit, Refresh refresh);
    bool finishCommit(const QString& actionName, SharedProject before, const UuidSet& selection,
                      std::optional<UuidSet> newSelection, Refresh refresh);
    bool applyLiveEdit(const EditFunction& edit, Refresh refresh);
    bool applyLiveEdit(const ConsumingEditFunction& edit, Refresh refresh);
    // Writes a step of a live edit back, then refreshes and requests the save.
    bool finishLiveStep(std::optional<UuidSet> newSelection, Refresh refresh);
    // `save` false leaves the save request to the caller, which makes one right after.
    void runRefresh(Refresh refresh, bool save = true);
    // `edit` false builds the preview only: no date stamp and no save (see `showProject`).
    void rebuildComposition(bool save, bool edit = true);
    void refreshAudioMix(bool save);
    // Builds the preview of the open timeline at `settings`, restored to `restoreTime` (none: to
    // where the playhead is once it is built).
    void schedulePreviewBuild(const ProjectSettings& settings, std::optional<double> restoreTime,
                              Duration delay = rebuildDelay);
    void deliverBuild(std::shared_ptr<PlayerItem> item, double restoreTime);
    // The preview's render settings for the open project: its quality's size, no larger than the
    // preview shows it.
    ProjectSettings previewSettings(const Project& project) const;
    // A rebuild at the preview's new size when it changes the size the newest build asked for;
    // the project is left as it is (no stamp, no save).
    void previewDisplayChanged();
    void loadMediaCaches(const Uuid& clipID);

    // An EditFunction for an edit that can take `const Project&`, else a ConsumingEditFunction.
    template <class Edit> static auto asEditFunction(Edit&& edit) {
        if constexpr (std::is_invocable_v<Edit&, const Project&>)
            return EditFunction([&edit](const Project& project) -> EditResult<TimelineEdit> {
                auto result = edit(project);
                if (!result) return refuse(result.error());
                return TimelineEdit(std::move(result).value());
            });
        else
            return ConsumingEditFunction([&edit](Project&& project) -> EditResult<TimelineEdit> {
                auto result = edit(std::move(project));
                if (!result) return refuse(result.error());
                return TimelineEdit(std::move(result).value());
            });
    }

    TimelineServices services_;
    QPointer<AppState> appState_;
    // The running beat detections by clip: deleting one abandons its run.
    std::map<Uuid, QPointer<QObject>> beatRuns_;
    void endBeatDetection(const Uuid& clipID);
    QPointer<PreviewTarget> previewVM_;
    // The request object of each clip's running reframe; deleting it abandons the request.
    std::unordered_map<Uuid, QPointer<QObject>> autoReframeRuns_;
    QMetaObject::Connection previewDisplay_;
    // The render size the newest preview build request asked for (empty before one).
    QSize requestedPreviewSize_;
    // A project was shown and no build of it has reached the preview yet.
    bool firstPictureAwaited_ = false;

    // What a clip's filmstrip and waveform were last asked for: an undo that changes any of it
    // leaves them stale.
    struct CachedClipSpan {
        QUrl url;
        double mediaStart = 0, mediaDuration = 0, timelineDuration = 0;
        std::vector<SpeedKeyframe> speedKeyframes; // a ramped clip's strip follows its curve
        bool operator==(const CachedClipSpan&) const = default;
    };
    static CachedClipSpan cachedSpanOf(const Clip& clip);
    std::unordered_map<Uuid, CachedClipSpan> cachedClipSpans_;
    // Denser filmstrips: the counts asked for (waiting for the next turn, or being made), and the
    // clips holding one, least recently wanted first, with their bytes.
    std::unordered_map<Uuid, std::int64_t> filmstripWanted_;
    std::unordered_map<Uuid, std::int64_t> filmstripAsked_;
    std::vector<std::pair<Uuid, std::size_t>> denseFilmstrips_;
    std::size_t denseFilmstripBytes_ = 0;
    bool filmstripRequestPosted_ = false;
    void requestWantedFilmstrips();
    void keepDenseFilmstrip(const Uuid& clipID, std::vector<QImage> images);
    void forgetDenseFilmstrip(const Uuid& clipID);
    // Forgets what was asked or kept for one clip's media (the caches themselves aside).
    void forgetClipMediaOf(const Uuid& clipID);
    bool showsFile(const Uuid& clipID, const QUrl& url) const;
    bool stripBoundPosted_ = false;
    void boundStripsLater();
    // Strips and waveforms asked for and not yet in; clips drawn without theirs, waiting to be
    // asked for (in the order drawn).
    UuidSet stripsOnTheirWay_;
    UuidSet waveformsOnTheirWay_;
    std::vector<Uuid> clipMediaWanted_;
    UuidSet clipMediaWantedSet_;
    bool clipMediaRequestPosted_ = false;
    bool clipMediaHeld_ = false;
    bool lacksStrip(const Clip& clip) const;
    bool lacksWaveform(const Clip& clip) const;
    void postClipMediaRequest();
    void requestWantedClipMedia();
    void boundStrips();
    Subscription historySubscription_;
};

template <class Edit>
bool TimelineViewModel::commit(const QString& actionName, Edit&& edit, Refresh refresh) {
    return commitEdit(actionName, asEditFunction(std::forward<Edit>(edit)), refresh);
}

template <class Edit> bool TimelineViewModel::applyLive(Edit&& edit, Refresh refresh) {
    return applyLiveEdit(asEditFunction(std::forward<Edit>(edit)), refresh);
}

} // namespace cutova
