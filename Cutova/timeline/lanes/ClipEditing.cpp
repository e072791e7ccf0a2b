/*
 * Connects clip editing to a lane view and answers the questions its tools share: where a clip is
 * drawn, which clips have an edge near a point, and which keyframe a menu or the Delete key acts
 * on. The tools and the painter work on one ClipEditState, so a trim in progress changes the
 * rectangles used for hit tests as well as the picture. Clips are looked up in the current project
 * on each request, and selections hold IDs that are checked again before use. Key events arrive
 * through an application-wide filter, which claims Delete first and deletes on the key press that
 * follows.
 */
#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/ClipEditingTools.h"

#include "design/PlainButton.h"
#include "state/AppState.h"
#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/lanes/AdjustmentLayerBlocks.h"
#include "timeline/lanes/ClipViewPainter.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// Priorities in the lane view's gesture rule, front layer first: what is drawn above takes the
// press. Trim handles come before the volume line's band so that an audio clip's edges stay
// trimmable where the band crosses them; the volume nodes, drawn above the handles, come first.
constexpr int kSpeedNodePriority = 60;
constexpr int kPropertyBandPriority = 50;
constexpr int kVolumeNodePriority = 45;
constexpr int kTrimPriority = 40;
constexpr int kVolumeLinePriority = 35;
constexpr int kRazorPriority = 30;
constexpr int kClipBodyPriority = 20;
constexpr int kAdjustmentLayerPriority = 20; // its own lanes: meets no other tool

// The result points into the vector passed in, so it lives no longer than that vector. Null covers
// no selection, a selection on another clip and a keyframe ID that is no longer in the list.
template <class Keyframe>
const Keyframe* findSelectedKeyframe(const std::vector<Keyframe>& keys, const std::optional<KeyframeSelection>& selection,
                             const Uuid& clipID) {
    if (!selection || selection->clipID != clipID) return nullptr;
    for (const Keyframe& k : keys)
        if (k.id == selection->keyframeID) return &k;
    return nullptr;
}

// "Easing: <current>" with the four modes, the current one checked.
void addKeyframeEasingMenu(QMenu& menu, EasingMode current, const std::function<void(EasingMode)>& choose) {
    QMenu* easing = menu.addMenu(QStringLiteral("Easing: ") + rawValue(current));
    for (EasingMode mode : {EasingMode::linear, EasingMode::easeIn, EasingMode::easeOut, EasingMode::easeInOut})
        addCheckedItem(*easing, rawValue(mode), mode == current, [choose, mode] { choose(mode); });
}

// A null widget gives false, because qobject_cast passes null through. Callers can therefore hand
// over the cast of an object that is not a widget.
bool isTextInputWidget(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

} // namespace

// --- the editor

ClipEditor::ClipEditor(TrackLanesView& lanes, const TimeScale& scale, AppState& appState, TimelineViewModel& viewModel)
    : QObject(&lanes), lanes_(lanes), scale_(scale), appState_(appState), viewModel_(viewModel) {
    // The lambda shares ownership of the timer, so it lives as long as any copy of the clock, and
    // all copies count from the same start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock_ = [timer] { return double(timer->nsecsElapsed()) / 1e9; };
    // Installed on the application, the filter sees events meant for other objects too, so
    // eventFilter has to pass on quickly whatever it does not handle.
    qApp->installEventFilter(this);
    // The razor line belongs to the tool that was active; without the reset it would stay on its
    // clip after a switch.
    appState_.currentTool.subscribe(this, [this](TimelineTool) {
        state_.razorClipID.reset();
        repaint();
    });
    appState_.isHighPerformanceTrimEnabled.subscribe(this, [this](bool) { repaint(); });
    viewModel_.beatDetectionInProgress.subscribe(this, [this](const UuidSet&) { repaint(); });
    viewModel_.beatDetectionProgress.subscribe(this, [this](const std::map<Uuid, double>&) { repaint(); });
    appState_.selectedAdjustmentLayerID.subscribe(this, [this](const std::optional<Uuid>&) { repaint(); });
}

ClipEditor* ClipEditor::install(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                                TimelineViewModel& viewModel) {
    // The lane view becomes the parent in the constructor and deletes the editor, so callers must
    // not delete the returned pointer.
    auto* editor = new ClipEditor(lanes, scale, appState, viewModel);
    lanes.setClipPainter(std::make_unique<ClipViewPainter>(editor->state_, appState, viewModel));
    LaneGestureRule& rule = lanes.gestures();
    rule.addTool(makeSpeedTool(*editor), kSpeedNodePriority);
    rule.addTool(makePropertyBandTool(*editor), kPropertyBandPriority);
    // The volume tool is added twice, once for the nodes and once for the line, so that the trim
    // handles can rank between the two.
    rule.addTool(makeVolumeTool(*editor, true), kVolumeNodePriority);
    rule.addTool(makeTrimTool(*editor), kTrimPriority);
    rule.addTool(makeVolumeTool(*editor, false), kVolumeLinePriority);
    rule.addTool(makeRazorTool(*editor), kRazorPriority);
    rule.addTool(makeClipBodyTool(*editor), kClipBodyPriority);
    rule.addTool(makeAdjustmentLayerTool(lanes, scale, appState, viewModel), kAdjustmentLayerPriority);
    return editor;
}

// Only schedules a paint. Qt merges repeated requests, so calling this several times while
// handling one event costs little.
void ClipEditor::repaint() {
    lanes_.viewport()->update();
}

// Turns an index on a lane into the clip and its drawn rectangles, with none for an index out of
// range. The returned clip pointer refers into the project's track and must not be kept across an
// edit.
std::optional<ClipEditor::ClipAt> ClipEditor::clipAtIndex(const LaneRow& row, int index) const {
    const auto& project = appState_.currentProject.get();
    if (!project || !row.isClipLane()) return std::nullopt;
    const auto& tracks = row.kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
    if (row.index < 0 || row.index >= int(tracks.size())) return std::nullopt;
    const Track& track = tracks[std::size_t(row.index)];
    if (index < 0 || index >= int(track.clips.size())) return std::nullopt;
    const Clip& clip = track.clips[std::size_t(index)];
    ClipAt at;
    at.clip = &clip;
    at.lane = track.type;
    at.trackID = track.id;
    const double zoom = scale_.zoom();
    // The clamp applies to the content position, before scrolling: with a scroll of 300 px, a clip
    // at content x 500 lands at 200 and one at 100 lands at -200, off the left side.
    const double x = std::max(scale_.contentX(clip.timelineStart), 0.0) - scale_.scrollX();
    const double y = row.y - lanes_.verticalOffset();
    const bool trimming = state_.isTrimming(clip.id);
    QRectF rect(x, y, drawnWidth(displayWidth(clip, zoom, std::nullopt, 0)), row.height);
    if (trimming) {
        // Trimming the leading edge moves the drawn left side, so a delta of 12 takes it from 200
        // to 212. The clip being rippled keeps its left side in place and changes only in width.
        if (state_.trimEdge == ClipTrimEdge::leading && viewModel_.trimRippleClipID.get() != clip.id)
            rect.moveLeft(rect.left() + state_.trimDelta);
        rect.setWidth(drawnWidth(displayWidth(clip, zoom, state_.trimEdge, state_.trimDelta)));
    }
    at.frames = clipFrames(clip, track.type, rect, viewModel_.trackHeight(track.id));
    return at;
}

// Finds the clip by ID even when the pointer is elsewhere, which a drag needs once it leaves the
// clip. A hit on the clip's lane is answered directly; otherwise the lane is looked up from the
// clip's track and the method calls itself with that row.
std::optional<ClipEditor::ClipAt> ClipEditor::clipAt(const LaneHit& hit, const Uuid& clipID) const {
    if (!hit.row) {
        // The pointer left the lanes during a drag: the clip's own lane still places it.
        const auto& project = appState_.currentProject.get();
        if (!project || !lanes_.laneLayout()) return std::nullopt;
        const auto location = locateClip(clipID, project->timeline);
        if (!location) return std::nullopt;
        const auto& tracks = location->isAudio ? project->timeline.audioTracks : project->timeline.videoTracks;
        if (const LaneRow* row = lanes_.laneLayout()->laneOf(tracks[location->trackIndex].id)) {
            // Only the row is replaced; the time and position stay those of the pointer, and the
            // second call then searches the clip's own lane.
            LaneHit placed = hit;
            placed.row = *row;
            return clipAt(placed, clipID);
        }
        return std::nullopt;
    }
    const auto& project = appState_.currentProject.get();
    if (!project) return std::nullopt;
    if (hit.row->isClipLane()) {
        const auto& tracks =
            hit.row->kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
        if (hit.row->index >= 0 && hit.row->index < int(tracks.size())) {
            const Track& track = tracks[std::size_t(hit.row->index)];
            // The clip under the point is found by the lane's index; others by their id.
            if (hit.clipID == clipID)
                if (const auto index = lanes_.clipIndex().clipAt(track, hit.time, appState_.selectedClipIDs.get());
                    index && track.clips[std::size_t(*index)].id == clipID)
                    return clipAtIndex(*hit.row, *index);
            // Reached when the pointer is not on the wanted clip, as in a drag past its edge, or
            // when the index gave a different clip at that time.
            for (std::size_t i = 0; i < track.clips.size(); ++i)
                if (track.clips[i].id == clipID) return clipAtIndex(*hit.row, int(i));
        }
    }
    // The pointer is over another row (a drag moved off the clip's lane): find the clip's lane.
    LaneHit elsewhere = hit;
    // Without a row, the second call takes the branch at the top that finds the lane through the
    // project.
    elsewhere.row.reset();
    return clipAt(elsewhere, clipID);
}

std::optional<ClipEditor::ClipAt> ClipEditor::clipUnder(const LaneHit& hit) const {
    if (!hit.clipID) return std::nullopt;
    return clipAt(hit, *hit.clipID);
}

std::vector<ClipEditor::ClipAt> ClipEditor::clipsNear(const LaneHit& hit, double reach) const {
    std::vector<ClipAt> near;
    const auto& project = appState_.currentProject.get();
    if (!project || !hit.row || !hit.row->isClipLane()) return near;
    const auto& tracks =
        hit.row->kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
    if (hit.row->index < 0 || hit.row->index >= int(tracks.size())) return near;
    const Track& track = tracks[std::size_t(hit.row->index)];
    // The lane's index finds the clips around the point by binary search (with its culling margin
    // and the selected clips, which the edge test below sorts out).
    const double x = hit.lanePos.x();
    // The search window is centred on the point: x 500 with a reach of 8 starts at 492 and is 16
    // px wide.
    for (int index : lanes_.clipIndex().visibleClips(track, scale_.zoom(), x - reach, 2 * reach,
                                                     appState_.selectedClipIDs.get(), std::nullopt))
        if (auto at = clipAtIndex(*hit.row, index)) {
            const QRectF& body = at->frames.body;
            // The rectangles are in view coordinates while the hit's x is in content coordinates,
            // so the scroll is added back. A left edge at 192 with a scroll of 300 is 492, which a
            // reach of 8 around 500 still includes.
            const double left = body.left() + scale_.scrollX(), right = body.right() + scale_.scrollX();
            if (std::abs(left - x) <= reach || std::abs(right - x) <= reach) near.push_back(*at);
        }
    return near;
}

// Returns a menu in every case, but an empty one when the clip is gone or has no volume keyframes,
// so the caller can test for emptiness instead of null.
QMenu* ClipEditor::volumeMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip || !clip->hasVolumeKeyframes()) return menu;
    // The menu's parent is chosen by the caller, so the menu may outlive the editor; the guarded
    // pointer lets each action test for that.
    QPointer<ClipEditor> self = this;
    if (const VolumeKeyframe* k = findSelectedKeyframe(clip->volumeKeyframes, state_.selectedVolumeKeyframe, clipID)) {
        // k points into the local copy of the clip, which ends with this method, so the actions
        // capture the ID instead.
        const Uuid id = k->id;
        addKeyframeEasingMenu(*menu, k->easing, [self, clipID, id](EasingMode mode) {
            if (self) self->viewModel_.setVolumeKeyframeEasing(clipID, id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, id] {
                             if (!self) return;
                             self->viewModel_.deleteVolumeKeyframe(clipID, id);
                             self->state_.selectedVolumeKeyframe.reset();
                             self->repaint();
                         });
    }
    QObject::connect(menu->addAction(QStringLiteral("Clear All Keyframes")), &QAction::triggered, menu,
                     [self, clipID] {
                         if (self) self->viewModel_.clearVolumeKeyframes(clipID);
                     });
    return menu;
}

// Unlike the volume menu, this one does not ask whether the clip has keyframes: any clip that is
// found gets the item that clears them.
QMenu* ClipEditor::speedMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip) return menu;
    QPointer<ClipEditor> self = this;
    if (const SpeedKeyframe* k = findSelectedKeyframe(clip->speedKeyframes, state_.selectedSpeedKeyframe, clipID)) {
        const Uuid id = k->id;
        addKeyframeEasingMenu(*menu, k->easing, [self, clipID, id](EasingMode mode) {
            if (self) self->viewModel_.setSpeedKeyframeEasing(clipID, id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, id] {
                             if (!self) return;
                             self->viewModel_.deleteSpeedKeyframe(clipID, id);
                             self->state_.selectedSpeedKeyframe.reset();
                             self->repaint();
                         });
    }
    QObject::connect(menu->addAction(QStringLiteral("Clear All Speed Keyframes")), &QAction::triggered, menu,
                     [self, clipID] {
                         if (self) self->viewModel_.clearSpeedKeyframes(clipID);
                     });
    return menu;
}

// Holds entries only for a selected keyframe of this very clip and has no item for clearing all.
QMenu* ClipEditor::propertyMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip || !state_.selectedPropertyKeyframe || state_.selectedPropertyKeyframe->clipID != clipID) return menu;
    for (const FlatKeyframe& k : flatKeyframes(*clip)) {
        if (k.keyframe.id != state_.selectedPropertyKeyframe->keyframeID) continue;
        QPointer<ClipEditor> self = this;
        // The loop's list is gone by the time an action runs, so the whole entry is copied. The
        // edits need its effect and parameter as well as the keyframe ID.
        const FlatKeyframe selected = k;
        addKeyframeEasingMenu(*menu, k.keyframe.easing, [self, clipID, selected](EasingMode mode) {
            if (self)
                self->viewModel_.setPropertyKeyframeEasing(clipID, selected.effectID, selected.parameter,
                                                           selected.keyframe.id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, selected] {
                             if (!self) return;
                             self->viewModel_.deletePropertyKeyframe(clipID, selected.effectID, selected.parameter,
                                                                     selected.keyframe.id);
                             self->state_.selectedPropertyKeyframe.reset();
                             self->repaint();
                         });
        break;
    }
    return menu;
}

// Tries the volume, speed and effect selections in that order and deletes at most one keyframe per
// call. With both a volume and a speed keyframe selected, the first press removes the volume one
// and leaves the speed one for the next.
bool ClipEditor::deleteSelectedKeyframe(QObject* keyTarget) {
    // Keys typed into a text field are the field's.
    if (isTextInputWidget(qobject_cast<QWidget*>(keyTarget))) return false;
    if (!lanes_.isVisible()) return false;
    const UuidSet& selected = appState_.selectedClipIDs.get();
    // Returns the clip only while it exists and is selected. It is a copy, so the keyframe lists
    // read below are unaffected by the deletion.
    auto live = [&](std::optional<KeyframeSelection>& selection) -> std::optional<Clip> {
        if (!selection) return std::nullopt;
        const auto clip = viewModel_.findClip(selection->clipID);
        if (!clip || !selected.count(selection->clipID)) {
            selection.reset(); // stale: its clip is gone or no longer selected
            repaint();
            return std::nullopt;
        }
        return clip;
    };
    if (const auto clip = live(state_.selectedVolumeKeyframe)) {
        const Uuid id = state_.selectedVolumeKeyframe->keyframeID;
        // The ID is saved first because the reset destroys it. Resetting before the lookup means
        // that a keyframe already gone also loses its selection, and the next editor gets its
        // turn.
        state_.selectedVolumeKeyframe.reset();
        if (findSelectedKeyframe(clip->volumeKeyframes, KeyframeSelection{clip->id, id}, clip->id)) {
            viewModel_.deleteVolumeKeyframe(clip->id, id);
            repaint();
            return true;
        }
    }
    if (const auto clip = live(state_.selectedSpeedKeyframe)) {
        const Uuid id = state_.selectedSpeedKeyframe->keyframeID;
        state_.selectedSpeedKeyframe.reset();
        if (findSelectedKeyframe(clip->speedKeyframes, KeyframeSelection{clip->id, id}, clip->id)) {
            viewModel_.deleteSpeedKeyframe(clip->id, id);
            repaint();
            return true;
        }
    }
    if (const auto clip = live(state_.selectedPropertyKeyframe)) {
        const Uuid id = state_.selectedPropertyKeyframe->keyframeID;
        state_.selectedPropertyKeyframe.reset();
        // The selection stores no effect or parameter, so the flat list is searched to recover
        // them for the deletion.
        for (const FlatKeyframe& k : flatKeyframes(*clip))
            if (k.keyframe.id == id) {
                viewModel_.deletePropertyKeyframe(clip->id, k.effectID, k.parameter, id);
                repaint();
                return true;
            }
    }
    // Nothing was deleted, but a selection may have been dropped on the way, so its highlight has
    // to be redrawn.
    repaint();
    return false;
}

bool ClipEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace && key->key() != Qt::Key_Delete) return false;
    // With no keyframe selected, the key is left to the application's own shortcut.
    if (!state_.selectedVolumeKeyframe && !state_.selectedSpeedKeyframe && !state_.selectedPropertyKeyframe)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key ahead of the editor's Delete shortcut; the key press that follows deletes.
        if (isTextInputWidget(qobject_cast<QWidget*>(watched)) || !lanes_.isVisible()) return false;
        const UuidSet& selected = appState_.selectedClipIDs.get();
        // One selected keyframe on a selected clip is enough to claim the key. If all of them
        // belong to unselected clips, the shortcut keeps it.
        for (const auto* s : {&state_.selectedVolumeKeyframe, &state_.selectedSpeedKeyframe,
                              &state_.selectedPropertyKeyframe})
            if (*s && selected.count((*s)->clipID)) {
                // Accepting the override is what makes Qt deliver an ordinary key press instead of
                // firing the shortcut.
                event->accept();
                return true;
            }
        return false;
    }
    // True consumes the key press; false lets it travel on to the widget it was meant for, such as
    // a text field.
    return deleteSelectedKeyframe(watched);
}

} // namespace cutova
