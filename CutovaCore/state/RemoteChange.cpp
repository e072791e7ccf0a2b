/*
 * Turns the difference between two project states into steps, then replays those steps on another
 * state. `between` keeps whole before and after values, so `applyTo` can tell whether a track
 * still equals the replaced version, and takes the new one, or has diverged, and needs a three-way
 * merge with the before value as its base. Tracks and markers are matched by id; their position in
 * a list is not carried over.
 */
#include "state/RemoteChange.h"

#include "model/TrackMergeEngine.h"

#include <algorithm>

namespace cutova {

namespace {

template <class T> const T* findByID(const std::vector<T>& list, const Uuid& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// The steps of one kind of track: every track whose value differs, or that only one side has.
template <class T>
void collect(const std::vector<const std::vector<T>*>& before, const std::vector<const std::vector<T>*>& after,
             std::vector<RemoteChange::Step<T>>& steps) {
    // Searches all the lists of one side together, so a track is compared by value with its
    // counterpart whichever list holds it, and a move between lists does not read as a removal
    // plus an addition.
    auto find = [](const std::vector<const std::vector<T>*>& lists, const Uuid& id) -> const T* {
        for (const auto* list : lists)
            if (const T* t = findByID(*list, id)) return t;
        return nullptr;
    };
    for (const auto* list : before)
        for (const T& b : *list) {
            const T* a = find(after, b.id);
            if (!a) steps.push_back({b, std::nullopt});
            else if (!(*a == b)) steps.push_back({b, *a});
        }
    // Tracks present on both sides were compared in the first pass, so this one records additions
    // alone.
    for (const auto* list : after)
        for (const T& a : *list)
            if (!find(before, a.id)) steps.push_back({std::nullopt, a});
}

Track mergedTrack(const Track& base, const Track& mine, const Track& theirs) {
    MergeResult result = TrackMergeEngine::mergeTrack(base, mine, theirs);
    return result.isConflict() ? theirs : result.track;
}

TextTrack mergedTrack(const TextTrack& base, const TextTrack& mine, const TextTrack& theirs) {
    TextTrackMergeResult result = TrackMergeEngine::mergeTextTrack(base, mine, theirs);
    return result.isConflict() ? theirs : result.track;
}

// Applies one step to the list that holds (or is to hold) the track.
template <class T> void applyStep(const RemoteChange::Step<T>& step, std::vector<T>& list) {
    // Steps built by `collect` have at least one side, so `before` can be read when `after` is
    // absent.
    const Uuid id = step.after ? step.after->id : step.before->id;
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == id; });
    if (!step.after) {
        if (it != list.end()) list.erase(it);
        return;
    }
    // An id already in the list keeps its current value, so replaying an addition does not
    // duplicate the track.
    if (!step.before) {
        if (it == list.end()) list.push_back(*step.after);
        return;
    }
    // Gone from this earlier state (this device added it later, or removed it): left out.
    if (it == list.end()) return;
    *it = *it == *step.before ? *step.after : mergedTrack(*step.before, *it, *step.after);
}

} // namespace

RemoteChange RemoteChange::between(const Project& before, const Project& after) {
    RemoteChange change;
    // Name and settings travel as a pair: a change to either stores both, and `applyTo` then sets
    // both.
    if (before.name != after.name || !(before.settings == after.settings)) {
        change.fieldsChanged = true;
        change.name = after.name;
        change.settings = after.settings;
    }
    const Timeline& b = before.timeline;
    const Timeline& a = after.timeline;
    collect<Track>({&b.videoTracks, &b.audioTracks}, {&a.videoTracks, &a.audioTracks}, change.tracks);
    collect<TextTrack>({&b.textTracks}, {&a.textTracks}, change.textTracks);
    if (b.markers != a.markers) change.markers = Step<std::vector<Marker>>{b.markers, a.markers};
    return change;
}

void RemoteChange::applyTo(Project& project) const {
    if (fieldsChanged) {
        project.name = name;
        project.settings = settings;
    }
    Timeline& t = project.timeline;
    for (const Step<Track>& step : tracks) {
        const Track& any = step.after ? *step.after : *step.before;
        // The list that already holds the id wins; the type decides only for a track found in
        // neither.
        if (findByID(t.videoTracks, any.id) || (!findByID(t.audioTracks, any.id) && any.type == TrackType::video))
            applyStep(step, t.videoTracks);
        else applyStep(step, t.audioTracks);
    }
    for (const Step<TextTrack>& step : textTracks) applyStep(step, t.textTracks);
    // `between` fills both sides of this step, even with an empty list, so both can be
    // dereferenced.
    if (markers) {
        // Markers by id: those the other device removed go, those it changed or added come.
        const std::vector<Marker>& was = *markers->before;
        const std::vector<Marker>& now = *markers->after;
        // With was {A, B}, now {B changed, C} and a target of {A, B, D}, A is erased here, the
        // loop replaces B and appends C, and D stays because `was` never held it.
        std::erase_if(t.markers, [&](const Marker& m) { return findByID(was, m.id) && !findByID(now, m.id); });
        for (const Marker& m : now) {
            const Marker* old = findByID(was, m.id);
            if (old && *old == m) continue;
            // A changed marker that the target lacks is left out; a newly added one is appended.
            auto it = std::find_if(t.markers.begin(), t.markers.end(), [&](const Marker& x) { return x.id == m.id; });
            if (it != t.markers.end()) *it = m;
            else if (!old) t.markers.push_back(m);
        }
    }
}

} // namespace cutova
