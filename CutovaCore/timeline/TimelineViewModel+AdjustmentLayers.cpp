// TimelineViewModel: adjustment tracks, their layers and the layers' effects.
#include "timeline/TimelineViewModel.h"

#include "timeline/AdjustmentLayerOperations.h"

namespace cutova {

namespace {

// An edit of the timeline of a copy of the project.
template <class Change> EditResult<Project> changeTimeline(const Project& project, Change change) {
    // The change works on a copy. A refusal drops the copy and passes the reason on, so a change
    // that fails halfway cannot leave a partly edited project behind.
    Project edited = project;
    if (const ChangeResult result = change(edited.timeline); !result) return refuse(result.error());
    return edited;
}

} // namespace

void TimelineViewModel::addAdjustmentTrack() {
    commit(
        QStringLiteral("Add Adjustment Track"),
        [](const Project& p) {
            // Adding a track has no refusal here, so the result is built directly instead of
            // through changeTimeline, which expects the change to report success or a reason.
            Project edited = p;
            edited.timeline.addAdjustmentTrack();
            return EditResult<Project>(std::move(edited));
        },
        Refresh::saveOnly);
}

void TimelineViewModel::deleteAdjustmentTrack(const Uuid& trackID) {
    commit(QStringLiteral("Delete Adjustment Track"), [&](const Project& p) {
        // The cutova:: prefix is needed throughout these methods: the member of the same name
        // would otherwise hide the free function that does the work.
        return changeTimeline(p, [&](Timeline& t) { return cutova::deleteAdjustmentTrack(t, trackID); });
    });
}

void TimelineViewModel::renameAdjustmentTrack(const Uuid& trackID, const QString& name) {
    // No step and no rebuild, but marked changed: written back only, the name would be lost at quit.
    const bool renamed = applyLive(
        [&](const Project& p) {
            return changeTimeline(
                stamped(p), [&](Timeline& t) { return cutova::renameAdjustmentTrack(t, trackID, name); });
        },
        Refresh::saveOnly);
    // Runs only when the name was taken, so a refused rename does not mark the project as changed.
    if (renamed) finishLiveEdit();
}

// Hiding and locking are undo steps, as they are on video and audio tracks.
void TimelineViewModel::toggleAdjustmentTrackHidden(const Uuid& trackID) {
    commit(QStringLiteral("Toggle Track Visibility"), [&](const Project& p) {
        return changeTimeline(p,
                              [&](Timeline& t) { return cutova::toggleAdjustmentTrackHidden(t, trackID); });
    });
}

void TimelineViewModel::toggleAdjustmentTrackLock(const Uuid& trackID) {
    // Locking asks for saveOnly and so causes no rebuild, whereas hiding names no refresh mode and
    // gets commit's default.
    commit(
        QStringLiteral("Toggle Track Lock"),
        [&](const Project& p) {
            return changeTimeline(stamped(p),
                                  [&](Timeline& t) { return cutova::toggleAdjustmentTrackLock(t, trackID); });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::addAdjustmentLayer(const Uuid& trackID, double start) {
    // Carries the new layer's id out of the edit, since commit itself reports only whether it went
    // through.
    std::optional<Uuid> added;
    const bool done = commit(QStringLiteral("Add Adjustment Layer"), [&](const Project& p) {
        return changeTimeline(p, [&](Timeline& t) -> ChangeResult {
            const auto id = cutova::addAdjustmentLayer(t, trackID, start);
            if (!id) return refuse(id.error());
            added = id.value();
            return {};
        });
    });
    // Tests the commit's outcome and not just the id: the id is set while the edit is being
    // computed, before commit has accepted it.
    if (done && appState_) appState_->selectedAdjustmentLayerID = added;
}

void TimelineViewModel::removeAdjustmentLayer(const Uuid& layerID, const Uuid& trackID) {
    const bool done = commit(QStringLiteral("Remove Adjustment Layer"), [&](const Project& p) {
        return changeTimeline(
            p, [&](Timeline& t) { return cutova::removeAdjustmentLayer(t, layerID, trackID); });
    });
    // Clears the selection only if it named the removed layer, so that it does not point at a
    // layer that is gone; another selected layer stays selected.
    if (done && appState_ && appState_->selectedAdjustmentLayerID.get() == layerID)
        appState_->selectedAdjustmentLayerID = std::nullopt;
}

// Opens a drag for both the move and the resize. The caller begins once and then sends the live
// steps, which record no undo step of their own, so the state saved here is what one undo returns
// to.
bool TimelineViewModel::beginLayerGesture(const QString& actionName, const Uuid& layerID,
                                          const Uuid& trackID) {
    const Project* current = project();
    // Checked before saving the undo state, so that a gesture on a missing layer leaves no undo
    // step that changes nothing. The layer must be on the given track.
    if (!current || !findAdjustmentLayer(current->timeline, layerID, trackID)) return false;
    return saveUndoState(actionName);
}

bool TimelineViewModel::beginAdjustmentLayerMove(const Uuid& layerID, const Uuid& trackID) {
    return beginLayerGesture(QStringLiteral("Move Adjustment Layer"), layerID, trackID);
}

bool TimelineViewModel::beginAdjustmentLayerResize(const Uuid& layerID, const Uuid& trackID) {
    return beginLayerGesture(QStringLiteral("Resize Adjustment Layer"), layerID, trackID);
}

void TimelineViewModel::moveAdjustmentLayer(const Uuid& layerID, const Uuid& trackID, double start) {
    // Called repeatedly during a drag, after beginAdjustmentLayerMove. saveOnly avoids a rebuild
    // for each step, and a refused step leaves the layer where the previous one put it.
    applyLive(
        [&](const Project& p) {
            return changeTimeline(
                p, [&](Timeline& t) { return cutova::moveAdjustmentLayer(t, layerID, trackID, start); });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::resizeAdjustmentLayer(const Uuid& layerID, const Uuid& trackID, double start,
                                              double duration) {
    // Takes start and duration together because dragging the leading edge changes both: a layer at
    // 2 s lasting 5 s, with its start pulled to 3 s and its end kept, is passed as start 3,
    // duration 4. As with the move, the undo state comes from the begin call.
    applyLive(
        [&](const Project& p) {
            return changeTimeline(p, [&](Timeline& t) {
                return cutova::resizeAdjustmentLayer(t, layerID, trackID, start, duration);
            });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::setAdjustmentLayerEnabled(const Uuid& layerID, const Uuid& trackID, bool enabled) {
    // The caller passes the wanted state instead of flipping the current one, so the undo step can
    // be named after what it does.
    commit(enabled ? QStringLiteral("Enable Adjustment Layer") : QStringLiteral("Disable Adjustment Layer"),
           [&](const Project& p) {
               return changeTimeline(p, [&](Timeline& t) {
                   return cutova::setAdjustmentLayerEnabled(t, layerID, trackID, enabled);
               });
           });
}

void TimelineViewModel::addEffectToAdjustmentLayer(EffectType type, const Uuid& layerID,
                                                   const Uuid& trackID) {
    commit(QStringLiteral("Add Effect to Adjustment Layer"), [&](const Project& p) {
        return changeTimeline(p, [&](Timeline& t) -> ChangeResult {
            // The operation returns the new effect's id, but changeTimeline wants only success or
            // a reason. The id is therefore dropped and a refusal is repacked.
            const auto id = cutova::addEffectToAdjustmentLayer(t, type, layerID, trackID);
            if (!id) return refuse(id.error());
            return {};
        });
    });
}

void TimelineViewModel::removeEffectFromAdjustmentLayer(const Uuid& effectID, const Uuid& layerID,
                                                        const Uuid& trackID) {
    commit(QStringLiteral("Remove Effect from Adjustment Layer"), [&](const Project& p) {
        return changeTimeline(p, [&](Timeline& t) {
            return cutova::removeEffectFromAdjustmentLayer(t, effectID, layerID, trackID);
        });
    });
}

void TimelineViewModel::toggleAdjustmentLayerEffect(const Uuid& effectID, const Uuid& layerID,
                                                    const Uuid& trackID) {
    // Applied live, so unlike adding or removing an effect it makes no undo step; it leaves the
    // refresh mode at applyLive's default.
    const bool toggled = applyLive([&](const Project& p) {
        return changeTimeline(p, [&](Timeline& t) {
            return cutova::toggleAdjustmentLayerEffect(t, effectID, layerID, trackID);
        });
    });
    // Completes the live edit, as for a rename, and only if the effect was found and toggled.
    if (toggled) finishLiveEdit();
}

} // namespace cutova
