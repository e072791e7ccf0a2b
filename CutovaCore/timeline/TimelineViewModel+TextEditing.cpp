// TimelineViewModel: text keyframes, and the edits of existing text overlays (nudge, move,
// trims, splits, duplicating a selection, live style updates).
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipChange.h"
#include "timeline/TextKeyframes.h"
#include "timeline/TextOverlayEdits.h"
#include "timeline/TextOverlayOperations.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// An edit of the overlay with the id in a copy of the project; refused, for the given reason,
// when `change` answers false.
template <class Change>
EditResult<Project> changeOverlay(const Project& p, const Uuid& overlayID, Change change,
                                  EditRefusal whenRefused = EditRefusal::unchanged) {
    // The whole edit happens on this copy, so a `change` that has already altered the overlay
    // before answering false leaves `p` as it was.
    Project edited = p;
    TextOverlay* overlay = findTextOverlay(edited.timeline, overlayID);
    // A missing overlay has its own reason, so `whenRefused` only ever speaks for what `change`
    // itself turned down.
    if (!overlay) return refuse(EditRefusal::textOverlayNotFound);
    if (!change(*overlay)) return refuse(whenRefused);
    return edited;
}

// Absent counts as finite: a keyframe move that gives only a time or only a value must not be
// stopped by the half it leaves out.
bool finite(std::optional<double> value) {
    return !value || std::isfinite(*value);
}

// A style change of one overlay; refused when it leaves a number that could not be saved.
EditResult<Project> changeStyle(const Project& p, const Uuid& overlayID,
                                const std::function<void(TextOverlay&)>& change) {
    return changeOverlay(
        p, overlayID,
        [&](TextOverlay& o) {
            // The callback can write anything, so the check runs on its result. A NaN or infinity
            // is thrown away together with the copy.
            change(o);
            return hasOnlyFiniteNumbers(o);
        },
        EditRefusal::invalidValue);
}

// The same change on every listed overlay that is locked neither by its own flag nor by its
// track; refused when one of them would hold a number that could not be saved, or, with
// `requireMatch`, when none was changed.
EditResult<Project> changeStyles(const Project& p, const UuidSet& overlayIDs,
                                 const std::function<void(TextOverlay&)>& change, bool requireMatch) {
    // All or nothing: when the third overlay ends up with a bad number, the changes already made
    // to the first two are dropped with this copy.
    Project edited = p;
    bool matched = false;
    for (TextTrack& track : edited.timeline.textTracks) {
        // Locked tracks and overlays are passed over rather than refused, so a set of three with
        // one locked still changes the other two.
        if (track.isLocked) continue;
        for (TextOverlay& overlay : track.overlays) {
            if (!overlayIDs.contains(overlay.id) || overlay.isLocked) continue;
            change(overlay);
            if (!hasOnlyFiniteNumbers(overlay)) return refuse(EditRefusal::invalidValue);
            // Means that an unlocked overlay was reached, not that it now differs; a callback that
            // leaves it equal still counts.
            matched = true;
        }
    }
    // Without `requireMatch`, a set that reaches no overlay succeeds and returns an unaltered
    // copy.
    if (requireMatch && !matched) return refuse(EditRefusal::nothingToDo);
    return edited;
}

} // namespace

// --- keyframes: the playhead in overlay time is t = playhead - timelineStart. The inspector's
// keyframe edits refuse a locked overlay (its own lock or its track's) like every other edit.

double TimelineViewModel::textPlayheadOffset(const TextOverlay& overlay) const {
    // Not clamped to the overlay: with a start of 4, a playhead at 7 gives 3 and one at 1 gives
    // -3. Without app state the playhead counts as 0.
    return (appState_ ? appState_->currentTime() : 0.0) - overlay.timelineStart;
}

// Adds a keyframe at the playhead or removes the one found there. The answer is what the free
// function reported through `added`, and stays false when the edit never reaches the overlay.
bool TimelineViewModel::toggleTextKeyframe(const Uuid& overlayID, const QString& property) {
    if (!editableTextTrack(overlayID, true)) return false;
    const Timeline& timeline = project()->timeline;
    // Dereferenced below without a test, because editableTextTrack has just found this overlay in
    // the project.
    const auto location = locateTextOverlay(overlayID, timeline);
    const TextOverlay& overlay = timeline.textTracks[location->trackIndex].overlays[location->overlayIndex];
    const double t = textPlayheadOffset(overlay);
    if (!std::isfinite(t)) return false;
    // commit needs the step's name before the edit runs, so the direction is worked out here, from
    // the same `t` that the edit uses.
    const bool removing = textKeyframeIndexAt(textKeyframes(overlay, property), t).has_value();
    bool added = false;
    commit(
        removing ? QStringLiteral("Delete Text Keyframe") : QStringLiteral("Add Text Keyframe"),
        [&](const Project& p) {
            return changeOverlay(p, overlayID, [&](TextOverlay& o) {
                // The qualification is needed: inside a member function the plain name would find
                // the member and hide the free function.
                added = cutova::toggleTextKeyframe(o, property, t);
                return true;
            });
        },
        Refresh::videoComposition);
    return added;
}

void TimelineViewModel::setTextPropertyAtPlayhead(const Uuid& overlayID, const QString& property,
                                                  double value) {
    if (!std::isfinite(value) || !editableTextTrack(overlayID, true)) return;
    // Unlike commit, applyLive takes no step name, which suits a value that changes many times
    // during one gesture.
    applyLive(
        [&](const Project& p) {
            return changeOverlay(p, overlayID, [&](TextOverlay& o) {
                // Taken from the overlay being edited, so the offset follows the start held by
                // that project.
                const double t = textPlayheadOffset(o);
                // Answering false makes changeOverlay refuse the edit as unchanged.
                if (!std::isfinite(t)) return false;
                setTextPropertyAt(o, property, t, value);
                return true;
            });
        },
        Refresh::videoComposition);
}

// Changes the time, the value or both of one keyframe; an empty argument is handed on as empty.
void TimelineViewModel::moveTextKeyframe(const Uuid& overlayID, const QString& property,
                                         const Uuid& keyframeID, std::optional<double> time,
                                         std::optional<double> value) {
    // With false the overlay's lock is not tested here, unlike in toggleTextKeyframe; the overlay
    // must still exist and canEditTrack must agree.
    if (!finite(time) || !finite(value) || !editableTextTrack(overlayID, false)) return;
    applyLive(
        [&](const Project& p) {
            return changeOverlay(
                p, overlayID,
                [&](TextOverlay& o) {
                    // A false from the free function becomes keyframeNotFound instead of the
                    // default reason.
                    return cutova::moveTextKeyframe(o, property, keyframeID, time, value);
                },
                EditRefusal::keyframeNotFound);
        },
        Refresh::videoComposition);
}

// Brings keyframes of possibly different properties to one time inside a single commit, so the
// group makes one step rather than one for each keyframe.
void TimelineViewModel::moveTextKeyframesTo(const Uuid& overlayID,
                                            const std::vector<std::pair<QString, Uuid>>& keyframes,
                                            double time) {
    if (keyframes.empty() || !std::isfinite(time) || !editableTextTrack(overlayID, false)) return;
    commit(
        QStringLiteral("Move Text Keyframe"),
        [&](const Project& p) {
            return changeOverlay(
                p, overlayID,
                [&](TextOverlay& o) {
                    bool moved = false;
                    // The call must stand before `|| moved`. The other way round, the first
                    // success would short-circuit the rest and leave the later keyframes where
                    // they were.
                    for (const auto& [property, keyframeID] : keyframes)
                        moved = cutova::moveTextKeyframe(o, property, keyframeID, time, std::nullopt) || moved;
                    // One moved keyframe is enough; the edit is refused only when none of the
                    // listed ones moved.
                    return moved;
                },
                EditRefusal::keyframeNotFound);
        },
        Refresh::videoComposition);
}

void TimelineViewModel::deleteTextKeyframe(const Uuid& overlayID, const QString& property,
                                           const Uuid& keyframeID) {
    if (!editableTextTrack(overlayID, false)) return;
    commit(
        QStringLiteral("Delete Text Keyframe"),
        [&](const Project& p) {
            return changeOverlay(p, overlayID, [&](TextOverlay& o) {
                // Comparing with the overlay as it was shows whether the deletion did anything. An
                // id that matches no keyframe leaves the two equal, and the edit is refused
                // instead of committed.
                const TextOverlay before = o;
                cutova::deleteTextKeyframe(o, property, keyframeID);
                return !(o == before);
            });
        },
        Refresh::videoComposition);
}

// Here `time` is timeline time, while keyframes are stored in overlay time.
void TimelineViewModel::addTextKeyframe(const Uuid& overlayID, const QString& property, double time,
                                        double value) {
    if (!std::isfinite(time) || !std::isfinite(value) || !editableTextTrack(overlayID, false)) return;
    applyLive(
        [&](const Project& p) {
            return changeOverlay(p, overlayID, [&](TextOverlay& o) {
                // Indexing creates the list for a property that has no keyframes yet.
                auto& keys = o.keyframes[property];
                // A time of 6.5 on an overlay that starts at 4 is stored as 2.5. Keyframes already
                // at that time are not looked for, so an equal one is kept beside the new one.
                keys.emplace_back(time - o.timelineStart, value, EasingMode::linear);
                // The new keyframe was appended at the end, so the list has to be put back into
                // time order before anything looks values up in it.
                sortByTime(keys);
                return true;
            });
        },
        Refresh::videoComposition);
}

double TimelineViewModel::textPropertyValueAtPlayhead(const TextOverlay& overlay,
                                                      const QString& property) const {
    // Uses the same offset as the keyframe edits, so the value shown belongs to the moment at
    // which setTextPropertyAtPlayhead would write.
    return textPropertyValueAt(overlay, property, textPlayheadOffset(overlay));
}

bool TimelineViewModel::hasTextKeyframeAtPlayhead(const TextOverlay& overlay, const QString& property) const {
    // Without this, the offset would fall back to a playhead of 0 and could report a keyframe that
    // happens to lie there.
    if (!appState_) return false;
    return textKeyframeIndexAt(textKeyframes(overlay, property), textPlayheadOffset(overlay)).has_value();
}

// --- moving, trimming and splitting one overlay

void TimelineViewModel::nudgeText(const Uuid& overlayID, bool forward) {
    if (!editableTextTrack(overlayID, true)) return;
    // The free function builds the edited project or a refusal itself, so its result goes straight
    // to commit; moving and trimming work the same way.
    commit(QStringLiteral("Nudge Text"),
           [&](const Project& p) { return cutova::nudgeText(p, overlayID, forward); });
}

void TimelineViewModel::moveText(const Uuid& overlayID, double start) {
    if (!editableTextTrack(overlayID, true)) return;
    commit(QStringLiteral("Move Text"),
           [&](const Project& p) { return cutova::moveText(p, overlayID, start); });
}

void TimelineViewModel::trimText(const Uuid& overlayID, TrimEdge edge, double distance, double zoom) {
    if (!editableTextTrack(overlayID, true)) return;
    commit(QStringLiteral("Trim Text"), [&](const Project& p) {
        // Every edge other than the leading one is trimmed as the trailing edge. Distance and zoom
        // are passed on unconverted.
        return edge == TrimEdge::leading ? cutova::trimTextLeading(p, overlayID, distance, zoom)
                                         : cutova::trimTextTrailing(p, overlayID, distance, zoom);
    });
}

void TimelineViewModel::splitText(const Uuid& overlayID, double time) {
    if (!editableTextTrack(overlayID, true)) return;
    // Filled in by the edit and read only after commit has succeeded.
    Uuid secondID;
    const bool done = commit(QStringLiteral("Split Text"), [&](const Project& p) -> EditResult<Project> {
        auto split = cutova::splitText(p, overlayID, time);
        // The split returns more than a project, so its refusal has to be unpacked and raised
        // again as an EditResult<Project>.
        if (!split) return refuse(split.error());
        secondID = split->secondID;
        return std::move(split->project);
    });
    // The selection moves to the second part, the one whose id the split reported.
    if (done && appState_) appState_->selectTextOverlay(secondID);
}

void TimelineViewModel::splitSelectedTextAtPlayhead() {
    const Project* current = project();
    // From here on appState_ is used without a test, relying on a project having been found.
    if (!current) return;
    const double playhead = appState_->currentTime();
    const auto hasRoom = [&](const TextOverlay& o) {
        // Both parts must be longer than the minimum. Were that 0.5, an overlay from 2 to 5 could
        // be split after 2.5 and before 4.5, with both limits excluded.
        return o.timelineStart + minimumTextDuration < playhead &&
               playhead < o.timelineStart + o.duration - minimumTextDuration;
    };
    // With a text selection only a selected overlay is split, on a hidden track too; without one,
    // the first visible overlay under the playhead.
    const UuidSet& selected = *appState_->selectedTextOverlayIDs;
    // A local copy, so the id handed to splitText stays valid while the edit replaces the project.
    const std::vector<TextOverlay> overlays = selected.empty()
                                                  ? current->timeline.allTextOverlays()
                                                  : textOverlaysWithIDs(current->timeline, selected);
    // One overlay is split per call: the first in list order with room, even when several selected
    // ones lie under the playhead.
    const auto first = std::find_if(overlays.begin(), overlays.end(), hasRoom);
    if (first != overlays.end()) splitText(first->id, playhead);
}

void TimelineViewModel::duplicateTextOverlays(const UuidSet& overlayIDs) {
    const Project* current = project();
    if (!current) return;
    std::vector<Uuid> sources;
    // Ids are collected from overlays that exist, so unknown ones drop out and the step's name
    // counts only what was found.
    for (const TextOverlay& overlay : textOverlaysWithIDs(current->timeline, overlayIDs))
        sources.push_back(overlay.id);
    // Own locks are not looked at here; only the tracks holding the overlays are asked.
    if (sources.empty() || !canEditTextTracks(overlayIDs)) return;
    std::vector<Uuid> copies;
    const bool done = commit(QStringLiteral("Duplicate %1 Text Overlays").arg(sources.size()),
                             [&](const Project& p) -> EditResult<Project> {
                                 Project edited = p;
                                 copies = cutova::duplicateTextOverlays(edited.timeline, sources);
                                 return edited;
                             });
    // The copies replace the whole selection, so a following edit acts on them and not on their
    // sources.
    if (done && appState_) appState_->selectedTextOverlayIDs = UuidSet(copies.begin(), copies.end());
}

// --- live updates: the caller records "Edit Text" where its gesture begins.

void TimelineViewModel::updateTextOverlay(const Uuid& overlayID,
                                          const std::function<void(TextOverlay&)>& change) {
    if (!editableTextTrack(overlayID, true)) return;
    applyLive([&](const Project& p) { return changeStyle(p, overlayID, change); }, Refresh::videoComposition);
}

void TimelineViewModel::updateTextOverlays(const UuidSet& overlayIDs,
                                           const std::function<void(TextOverlay&)>& change) {
    if (!project() || !canEditTextTracks(overlayIDs)) return;
    // With false, a set whose overlays are all locked is no refusal; the live edit simply changes
    // nothing.
    applyLive([&](const Project& p) { return changeStyles(p, overlayIDs, change, false); },
              Refresh::videoComposition);
}

void TimelineViewModel::previewTextOverlays(const UuidSet& overlayIDs,
                                            const std::function<void(TextOverlay&)>& change) {
    const Project* current = project();
    if (!current || !canEditTextTracks(overlayIDs)) return;
    auto result = changeStyles(*current, overlayIDs, change, false);
    if (!result) return;
    // Stores the project directly, past both applyLive and commit, so the composition has to be
    // refreshed by hand afterwards.
    appState_->currentProject = std::move(result.value());
    refreshVideoComposition();
}

// The committing variants check first, so that a refused edit leaves no step behind.
void TimelineViewModel::commitTextOverlayEdit(const Uuid& overlayID,
                                              const std::function<void(TextOverlay&)>& change) {
    if (!editableTextTrack(overlayID, true)) return;
    commit(
        QStringLiteral("Edit Text"), [&](const Project& p) { return changeStyle(p, overlayID, change); },
        Refresh::videoComposition);
}

void TimelineViewModel::commitTextOverlaysEdit(const UuidSet& overlayIDs,
                                               const std::function<void(TextOverlay&)>& change) {
    if (!project() || !canEditTextTracks(overlayIDs)) return;
    // Passes true where the live variants pass false: when every listed overlay is locked the edit
    // is refused as nothingToDo, so no step is made for an unaltered project.
    commit(
        QStringLiteral("Edit Text"),
        [&](const Project& p) { return changeStyles(p, overlayIDs, change, true); },
        Refresh::videoComposition);
}

} // namespace cutova
