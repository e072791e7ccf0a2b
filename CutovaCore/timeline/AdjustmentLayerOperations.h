// Adjustment tracks, their layers and the layers' effects: adding and removing layers, moving and
// resizing them, switching them and their effects on and off, and deleting tracks. Functions over
// a timeline value; the engine commits them under "Add Adjustment Layer", "Remove Adjustment
// Layer", "Delete Adjustment Track", "Add Effect to Adjustment Layer", "Remove Effect from
// Adjustment Layer", and records one "Move Adjustment Layer" or "Resize Adjustment Layer" step per
// drag. Tracks are found by id (the first match), layers by id within their track, effects by id
// within their layer. Any thread.
//
//   before: Adjustment 1 |--L--|              resize L: start -1 s, duration 0.05 s
//   after:  Adjustment 1 |L|                  start 0 s, duration 0.1 s (each limit on its own:
//                                             the layer's end does not stay where it was)
#pragma once

#include "model/Timeline.h"
#include "timeline/ClipChange.h"

#include <QString>

namespace cutova {

inline constexpr double adjustmentLayerDuration = 5.0;    // seconds, of a new layer
inline constexpr double minAdjustmentLayerDuration = 0.1; // seconds

using LayerIDResult = Result<Uuid, EditRefusal>;

// Appends a new enabled layer without effects, 5 s long, at `start` (stored as given) to the
// track; returns its id.
LayerIDResult addAdjustmentLayer(Timeline& timeline, const Uuid& trackID, double start);
// Removes every adjustment track with the id.
ChangeResult deleteAdjustmentTrack(Timeline& timeline, const Uuid& trackID);
// Renames the track (the name is stored as given), inverts its hidden or its locked flag.
ChangeResult renameAdjustmentTrack(Timeline& timeline, const Uuid& trackID, const QString& name);
ChangeResult toggleAdjustmentTrackHidden(Timeline& timeline, const Uuid& trackID);
ChangeResult toggleAdjustmentTrackLock(Timeline& timeline, const Uuid& trackID);
// Removes every layer of the track with the id.
ChangeResult removeAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID);
// A start below 0 becomes 0; a duration below 0.1 s becomes 0.1 s.
ChangeResult moveAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID, double start);
ChangeResult resizeAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID, double start,
                                   double duration);
ChangeResult setAdjustmentLayerEnabled(Timeline& timeline, const Uuid& layerID, const Uuid& trackID,
                                       bool enabled);
// Appends an enabled effect of the kind with its default parameters; returns its id.
LayerIDResult addEffectToAdjustmentLayer(Timeline& timeline, EffectType type, const Uuid& layerID,
                                         const Uuid& trackID);
// Removes every effect of the layer with the id.
ChangeResult removeEffectFromAdjustmentLayer(Timeline& timeline, const Uuid& effectID, const Uuid& layerID,
                                             const Uuid& trackID);
ChangeResult toggleAdjustmentLayerEffect(Timeline& timeline, const Uuid& effectID, const Uuid& layerID,
                                         const Uuid& trackID);

// Lookups: the first adjustment track with the id, the first layer with the id in it; null if none.
const AdjustmentTrack* findAdjustmentTrack(const Timeline& timeline, const Uuid& trackID);
const AdjustmentLayer* findAdjustmentLayer(const Timeline& timeline, const Uuid& layerID,
                                           const Uuid& trackID);

} // namespace cutova
