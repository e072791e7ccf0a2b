/*
 * Passes each editor command on to the timeline view model, the app state or the preview view
 * model. Nothing is checked or remembered here, so conditions such as an empty id set are left to
 * the caller or the receiver. Removing an adjustment layer is the exception: it first looks
 * through the current project for an argument the caller does not supply.
 */
#include "editor/EditorCommands.h"

#include "playback/PreviewViewModel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

namespace cutova {

void EngineCommands::splitSelectedTextAtPlayhead() { timelineVM_.splitSelectedTextAtPlayhead(); }
void EngineCommands::splitSelectionAtPlayhead() { timelineVM_.splitSelectionAtPlayhead(); }
// No position is passed; choosing one is left to the view model. The same holds for both arguments
// of addMarker below.
void EngineCommands::addTextAtPlayhead() { timelineVM_.addText(std::nullopt); }
void EngineCommands::addMarkerAtPlayhead() { timelineVM_.addMarker(std::nullopt, std::nullopt); }
void EngineCommands::deleteClips(const UuidSet& ids) { timelineVM_.deleteClips(ids); }
void EngineCommands::rippleDelete(const UuidSet& ids) { timelineVM_.rippleDelete(ids); }
void EngineCommands::deleteMarker(const Uuid& id) { timelineVM_.deleteMarker(id); }
void EngineCommands::removeTransition(const Uuid& clipID) { timelineVM_.removeTransition(clipID); }
void EngineCommands::deleteTextOverlays(const UuidSet& ids) { timelineVM_.deleteTextOverlays(ids); }
// The view model wants the track's id as well, so the layer's track is searched for here. Without
// an open project, or when no track holds the layer, nothing happens. Returning together with the
// call ends both loops, so neither goes on over a list that the removal may have changed.
void EngineCommands::removeAdjustmentLayer(const Uuid& layerID) {
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    for (const AdjustmentTrack& track : project->timeline.adjustmentTracks)
        for (const AdjustmentLayer& layer : track.layers)
            if (layer.id == layerID) return timelineVM_.removeAdjustmentLayer(layerID, track.id);
}
void EngineCommands::duplicateTextOverlays(const UuidSet& ids) { timelineVM_.duplicateTextOverlays(ids); }
void EngineCommands::duplicateClips(const UuidSet& ids) { timelineVM_.duplicateClips(ids); }
void EngineCommands::copySelectedTextOverlays(const UuidSet& ids) { timelineVM_.copySelectedTextOverlays(ids); }
void EngineCommands::copyClips(const UuidSet& ids) { timelineVM_.copyClips(ids); }
bool EngineCommands::hasCopiedTextOverlays() const { return timelineVM_.hasCopiedTextOverlays(); }
void EngineCommands::pasteText() { timelineVM_.pasteText(); }
void EngineCommands::pasteClips() { timelineVM_.pasteClips(); }
void EngineCommands::nudgeText(const Uuid& id, bool forward) { timelineVM_.nudgeText(id, forward); }
void EngineCommands::moveClips(const UuidSet& ids, double delta) { timelineVM_.moveClips(ids, delta); }
void EngineCommands::jumpToNextMarker() { timelineVM_.jumpToNextMarker(); }
// No ids are passed, unlike with moveClips or duplicateClips: the view model has to know which
// clips are meant. Ungrouping works the same way.
void EngineCommands::groupSelectedClips() { timelineVM_.groupClips(); }
void EngineCommands::ungroupSelectedClips() { timelineVM_.ungroupClips(); }
void EngineCommands::detachAudio(const Uuid& clipID) { timelineVM_.detachAudio(clipID); }
void EngineCommands::relinkAudio(const Uuid& clipID) { timelineVM_.relinkAudio(clipID); }
void EngineCommands::zoomToFit() { timelineVM_.zoomToFit(); }
void EngineCommands::undoLastEdit() { appState_.undoLastEdit(); }
void EngineCommands::redoLastEdit() { appState_.redoLastEdit(); }
void EngineCommands::selectAll() { appState_.selectAll(); }
// Clearing is expressed as selecting no clip.
void EngineCommands::clearSelection() { appState_.selectClip(std::nullopt); }
void EngineCommands::setMarkIn() { appState_.setMarkIn(); }
void EngineCommands::setMarkOut() { appState_.setMarkOut(); }
void EngineCommands::clearMarkIn() { appState_.clearMarkIn(); }
void EngineCommands::clearMarkOut() { appState_.clearMarkOut(); }
void EngineCommands::clearInOutPoints() { appState_.clearInOutPoints(); }
// This goes to a toggle, so its effect depends on the current state, and calling it twice is not
// the same as calling it once.
void EngineCommands::presentFullScreenPreview() { previewVM_.toggleFullScreenPreview(); }

} // namespace cutova
