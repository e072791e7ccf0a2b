/*
 * Edits the adjustment tracks of a timeline in place and answers each edit with success or the
 * reason it was refused. Most edits pass a small callback down a chain: the track is looked up by
 * id, then the layer inside it if one is needed, and the callback changes what was found.
 * Whichever lookup fails first decides the refusal, so a missing track is reported before a
 * missing layer, and a missing layer before a missing effect. Refusals are returned before
 * anything is altered, so a refused edit leaves the timeline as it was. Nothing is kept between
 * calls.
 */
#include "timeline/AdjustmentLayerOperations.h"

#include <algorithm>

namespace cutova {

namespace {

AdjustmentTrack* trackWithID(Timeline& timeline, const Uuid& trackID) {
    // Casting const away is sound because the timeline came in as non-const; this way both kinds
    // of caller share one search. The pointer leads into the track list, so use it before tracks
    // are added or removed.
    return const_cast<AdjustmentTrack*>(findAdjustmentTrack(timeline, trackID));
}

template <class Change> ChangeResult changeTrack(Timeline& timeline, const Uuid& trackID, Change change) {
    AdjustmentTrack* track = trackWithID(timeline, trackID);
    if (!track) return refuse(EditRefusal::trackNotFound);
    return change(*track);
}

// The callback runs before this returns, so callers can capture their own arguments and locals by
// reference.
template <class Change>
ChangeResult changeLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID, Change change) {
    return changeTrack(timeline, trackID, [&](AdjustmentTrack& track) -> ChangeResult {
        const auto layer = std::find_if(track.layers.begin(), track.layers.end(),
                                        [&](const AdjustmentLayer& l) { return l.id == layerID; });
        if (layer == track.layers.end()) return refuse(EditRefusal::layerNotFound);
        return change(*layer);
    });
}

// Callers check the number first: std::max gives back a NaN first argument unchanged, so this
// limit alone would not stop one.
double layerStart(double start) {
    return std::max(start, 0.0);
}

} // namespace

const AdjustmentTrack* findAdjustmentTrack(const Timeline& timeline, const Uuid& trackID) {
    const auto& tracks = timeline.adjustmentTracks;
    const auto track =
        std::find_if(tracks.begin(), tracks.end(), [&](const AdjustmentTrack& t) { return t.id == trackID; });
    return track == tracks.end() ? nullptr : &*track;
}

const AdjustmentLayer* findAdjustmentLayer(const Timeline& timeline, const Uuid& layerID,
                                           const Uuid& trackID) {
    const AdjustmentTrack* track = findAdjustmentTrack(timeline, trackID);
    // A missing track and a missing layer both come back as null; the caller cannot tell them
    // apart.
    if (!track) return nullptr;
    const auto layer = std::find_if(track->layers.begin(), track->layers.end(),
                                    [&](const AdjustmentLayer& l) { return l.id == layerID; });
    return layer == track->layers.end() ? nullptr : &*layer;
}

LayerIDResult addAdjustmentLayer(Timeline& timeline, const Uuid& trackID, double start) {
    if (!isFiniteNumber(start)) return refuse(EditRefusal::invalidTime);
    AdjustmentTrack* track = trackWithID(timeline, trackID);
    if (!track) return refuse(EditRefusal::trackNotFound);
    // The start does not go through layerStart: adding at -2 passes on -2, while moving a layer to
    // -2 puts it at 0.
    track->layers.emplace_back(start, adjustmentLayerDuration);
    return track->layers.back().id;
}

ChangeResult deleteAdjustmentTrack(Timeline& timeline, const Uuid& trackID) {
    // The erased count doubles as the existence check. Duplicates of the id all go, whereas edits
    // made through the lookup touch the first match only.
    if (std::erase_if(timeline.adjustmentTracks, [&](const AdjustmentTrack& t) { return t.id == trackID; }) ==
        0)
        return refuse(EditRefusal::trackNotFound);
    return {};
}

ChangeResult renameAdjustmentTrack(Timeline& timeline, const Uuid& trackID, const QString& name) {
    return changeTrack(timeline, trackID, [&](AdjustmentTrack& track) -> ChangeResult {
        track.name = name;
        return {};
    });
}

ChangeResult toggleAdjustmentTrackHidden(Timeline& timeline, const Uuid& trackID) {
    return changeTrack(timeline, trackID, [](AdjustmentTrack& track) -> ChangeResult {
        track.isHidden = !track.isHidden;
        return {};
    });
}

// Only inverts the flag. The other edits here do not read it, so they change a locked track like
// any other.
ChangeResult toggleAdjustmentTrackLock(Timeline& timeline, const Uuid& trackID) {
    return changeTrack(timeline, trackID, [](AdjustmentTrack& track) -> ChangeResult {
        track.isLocked = !track.isLocked;
        return {};
    });
}

ChangeResult removeAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID) {
    // Works on the track rather than through changeLayer, because erasing needs the list that
    // holds the layer.
    return changeTrack(timeline, trackID, [&](AdjustmentTrack& track) -> ChangeResult {
        if (std::erase_if(track.layers, [&](const AdjustmentLayer& l) { return l.id == layerID; }) == 0)
            return refuse(EditRefusal::layerNotFound);
        return {};
    });
}

ChangeResult moveAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID, double start) {
    if (!isFiniteNumber(start)) return refuse(EditRefusal::invalidTime);
    return changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
        layer.timelineStart = layerStart(start);
        return {};
    });
}

ChangeResult resizeAdjustmentLayer(Timeline& timeline, const Uuid& layerID, const Uuid& trackID, double start,
                                   double duration) {
    if (!isFiniteNumber(start) || !isFiniteNumber(duration)) return refuse(EditRefusal::invalidTime);
    return changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
        layer.timelineStart = layerStart(start);
        // The duration is taken as given, not shortened when the start is limited: start -1 with
        // duration 3 becomes 0 to 3, not 0 to 2.
        layer.duration = std::max(duration, minAdjustmentLayerDuration);
        return {};
    });
}

ChangeResult setAdjustmentLayerEnabled(Timeline& timeline, const Uuid& layerID, const Uuid& trackID,
                                       bool enabled) {
    return changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
        // Setting the state the layer already has is a refusal, not a success, so callers can tell
        // that nothing changed.
        if (layer.isEnabled == enabled) return refuse(EditRefusal::nothingToDo);
        layer.isEnabled = enabled;
        return {};
    });
}

LayerIDResult addEffectToAdjustmentLayer(Timeline& timeline, EffectType type, const Uuid& layerID,
                                         const Uuid& trackID) {
    // A ChangeResult carries no id, so the callback passes it out through this variable.
    std::optional<Uuid> added;
    const ChangeResult result =
        changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
            layer.effects.emplace_back(type);
            added = layer.effects.back().id;
            return {};
        });
    // Must come before the dereference below: the id is set only if the callback ran.
    if (!result) return refuse(result.error());
    return *added;
}

ChangeResult removeEffectFromAdjustmentLayer(Timeline& timeline, const Uuid& effectID, const Uuid& layerID,
                                             const Uuid& trackID) {
    return changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
        if (std::erase_if(layer.effects, [&](const Effect& e) { return e.id == effectID; }) == 0)
            return refuse(EditRefusal::effectNotFound);
        return {};
    });
}

ChangeResult toggleAdjustmentLayerEffect(Timeline& timeline, const Uuid& effectID, const Uuid& layerID,
                                         const Uuid& trackID) {
    return changeLayer(timeline, layerID, trackID, [&](AdjustmentLayer& layer) -> ChangeResult {
        const auto effect = std::find_if(layer.effects.begin(), layer.effects.end(),
                                         [&](const Effect& e) { return e.id == effectID; });
        // Reached only once track and layer were found, so this refusal means that the layer
        // itself lacks the effect.
        if (effect == layer.effects.end()) return refuse(EditRefusal::effectNotFound);
        effect->isEnabled = !effect->isEnabled;
        return {};
    });
}

} // namespace cutova
