/*
 * Lays video tracks out by rewriting the scale and position effects of their clips in place.
 * Applying a preset first gathers the unmuted tracks and then asks the preset for one place per
 * track; removing works on effect kinds alone, so it also takes off scale and position effects
 * that no preset made.
 */
#include "timeline/CompositionPresetOperations.h"

#include <algorithm>

namespace cutova {

namespace {

bool isPlacement(const Effect& effect) {
    return effect.type == EffectType::scale || effect.type == EffectType::position;
}

// A placement effect carrying exactly the two entries given, not the kind's full default set.
Effect placementEffect(EffectType type, const QString& first, double a, const QString& second, double b) {
    Effect effect(type);
    // Assigning the whole map replaces whatever parameters the constructor filled in.
    effect.parameters = {{first, a}, {second, b}};
    return effect;
}

} // namespace

std::vector<Uuid> layoutTrackIDs(const Timeline& timeline) {
    std::vector<Uuid> ids;
    for (const Track& track : timeline.videoTracks)
        if (!track.isMuted) ids.push_back(track.id);
    return ids;
}

ChangeResult applyCompositionPreset(Timeline& timeline, CompositionPreset preset) {
    // The pointers stay valid because only the clips' effect lists change below, not the list of
    // tracks.
    std::vector<Track*> placed;
    for (Track& track : timeline.videoTracks)
        if (!track.isMuted) placed.push_back(&track);
    if (placed.size() < 2) return refuse(EditRefusal::tooFewTracks);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // The index counts unmuted tracks only: with V1, V2 (muted) and V3, V3 takes place 1, not
        // 2.
        const TrackTransform place = transform(preset, std::int64_t(i));
        for (Clip& clip : placed[i]->clips) {
            // Erasing before adding keeps a second preset from piling its effects on top of the
            // first one's.
            std::erase_if(clip.effects, isPlacement);
            if (place.scaleX != 1 || place.scaleY != 1) {
                clip.effects.push_back(placementEffect(EffectType::scale, QStringLiteral("x"), place.scaleX,
                                                       QStringLiteral("y"), place.scaleY));
            }
            if (place.positionX != 0 || place.positionY != 0) {
                clip.effects.push_back(placementEffect(EffectType::position, QStringLiteral("translateX"),
                                                       place.positionX, QStringLiteral("translateY"),
                                                       place.positionY));
            }
        }
    }
    return {};
}

ChangeResult removeCompositionPreset(Timeline& timeline) {
    bool removed = false;
    for (Track& track : timeline.videoTracks)
        for (Clip& clip : track.clips)
            removed |= std::erase_if(clip.effects, isPlacement) > 0;
    // The |= above still evaluates its right side once removed is true, so the erasing goes on
    // through the last clip; a short-circuiting || would stop after the first hit.
    if (!removed) return refuse(EditRefusal::unchanged);
    return {};
}

} // namespace cutova
