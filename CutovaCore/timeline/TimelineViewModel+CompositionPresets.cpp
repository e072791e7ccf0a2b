// TimelineViewModel: applying and removing a multi-track layout.
#include "timeline/TimelineViewModel.h"

#include "timeline/CompositionPresetOperations.h"

#include <algorithm>

namespace cutova {

// Applying and removing a layout both ask for every affected track before committing, so one
// refused track stops the whole edit and no layout is left half done. The edit then works on a
// copy, and a refusal from the layout operation is passed on with its own reason.
void TimelineViewModel::applyCompositionPreset(CompositionPreset preset) {
    const Project* current = project();
    if (!current) return;
    const std::vector<Uuid> placed = layoutTrackIDs(current->timeline);
    // With a single placed track the user gets a toast, and no undo step is pushed.
    if (placed.size() < 2) {
        appState_->showToast(QStringLiteral("Need at least 2 video tracks for composition presets"),
                             ToastStyle::info);
        return;
    }
    // Every placed track's clips change, so another device's hold on any of them refuses all.
    for (const Uuid& trackID : placed)
        if (!canEditTrack(trackID)) return;
    commit(QStringLiteral("Apply Composition Preset"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (const auto applied = cutova::applyCompositionPreset(edited.timeline, preset); !applied)
            return refuse(applied.error());
        return edited;
    });
}

void TimelineViewModel::removeCompositionPreset() {
    const Project* current = project();
    if (!current) return;
    for (const Track& track : current->timeline.videoTracks) {
        // A track counts as soon as one of its clips has a scale or position effect, whatever put
        // it there. Tracks without either are not asked about, so a hold on them does not block
        // the removal.
        const bool placed = std::any_of(track.clips.begin(), track.clips.end(), [](const Clip& clip) {
            return firstEffectOfType(clip, EffectType::scale) ||
                   firstEffectOfType(clip, EffectType::position);
        });
        if (placed && !canEditTrack(track.id)) return;
    }
    commit(QStringLiteral("Remove Composition Preset"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (const auto removed = cutova::removeCompositionPreset(edited.timeline); !removed)
            return refuse(removed.error());
        return edited;
    });
}

} // namespace cutova
