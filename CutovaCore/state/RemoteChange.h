// A change another device made to the open project, as it was applied here: the project's own
// fields, and each track, text track and the markers before and after it. The undo history keeps
// the changes that arrived after each of its snapshots and applies them to the snapshot it
// restores, so undo and redo take back this device's edits and never another's. Plain values;
// any thread.
#pragma once

#include "model/Project.h"

#include <optional>
#include <utility>
#include <vector>

namespace cutova {

struct RemoteChange {
    template <class T> struct Step {
        std::optional<T> before; // none: the other device added it
        std::optional<T> after;  // none: the other device removed it
    };
    bool fieldsChanged = false;
    QString name;
    ProjectSettings settings;
    std::vector<Step<Track>> tracks;
    std::vector<Step<TextTrack>> textTracks;
    std::optional<Step<std::vector<Marker>>> markers;

    bool isEmpty() const { return !fieldsChanged && tracks.empty() && textTracks.empty() && !markers; }

    // What changed from `before` to `after` (the open project before and after the other
    // device's change was applied).
    static RemoteChange between(const Project& before, const Project& after);

    // Makes the same change to an earlier state of the project. A track this device also edited
    // since is merged with it against the version it replaced; where the two cannot be merged
    // the other device's version wins, as it already did in the open project.
    void applyTo(Project& project) const;
};

} // namespace cutova
