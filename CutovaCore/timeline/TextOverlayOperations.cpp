/*
 * Finds, copies, trims and splits text overlays directly in the values it is given. Keyframe and
 * word times count from an overlay's start, so a trim or split that moves the start within the
 * content shifts them by the same amount, while duplicating and pasting move the whole overlay and
 * leave them alone. The lookups return pointers or references into the timeline's vectors, which
 * adding or removing tracks or overlays can invalidate. Locks matter only when choosing a
 * receiving or caption track; elsewhere the caller has to check them.
 */
#include "timeline/TextOverlayOperations.h"

#include "timeline/ClipChange.h"
#include "timeline/ClipLookup.h"
#include "timeline/KeyframeInterpolation.h"
#include "timeline/TextKeyframes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace cutova {

// Everything but id, start and duration is carried over, word timings included. Without keyframes
// the caller supplies its own, as splitTextOverlay does.
TextOverlay derivedTextOverlay(const TextOverlay& source, double start, double duration, bool withKeyframes) {
    TextOverlay out = source;
    out.id = makeUuid();
    out.timelineStart = start;
    out.duration = duration;
    if (!withKeyframes) out.keyframes.clear();
    return out;
}

// The copies come in track and list order, not in any order of the ids; ids that match nothing are
// skipped.
std::vector<TextOverlay> textOverlaysWithIDs(const Timeline& timeline, const UuidSet& overlayIDs) {
    std::vector<TextOverlay> found;
    for (const TextTrack& track : timeline.textTracks)
        for (const TextOverlay& overlay : track.overlays)
            if (overlayIDs.contains(overlay.id)) found.push_back(overlay);
    return found;
}

namespace {

// Descends through arrays and objects, so one infinite or NaN number at any depth makes the whole
// value fail. Empty containers pass.
bool finiteJson(const JsonValue& value) {
    return std::visit(
        [](const auto& stored) {
            using Stored = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<Stored, double>) {
                return std::isfinite(stored);
            } else if constexpr (std::is_same_v<Stored, JsonValue::Float>) {
                return std::isfinite(stored.value);
            } else if constexpr (std::is_same_v<Stored, std::shared_ptr<JsonArray>>) {
                return std::all_of(stored->begin(), stored->end(), finiteJson);
            } else if constexpr (std::is_same_v<Stored, std::shared_ptr<JsonObject>>) {
                return std::all_of(stored->begin(), stored->end(),
                                   [](const auto& member) { return finiteJson(member.second); });
            } else {
                // Any stored type not named above lands here and counts as finite, so a further
                // floating-point alternative would need its own branch.
                return true;
            }
        },
        value.storage());
}

} // namespace

// Read through the overlay's own coding, so that a field added later is checked as it is written.
bool hasOnlyFiniteNumbers(const TextOverlay& overlay) {
    return finiteJson(toJson(overlay));
}

std::optional<Uuid> receivingTextTrackID(const Timeline& timeline) {
    for (const TextTrack& track : timeline.textTracks) {
        if (!track.isLocked) return track.id;
    }
    return std::nullopt;
}

TextTrack& receivingTextTrack(Timeline& timeline) {
    // The id was just taken from this same timeline, so the lookup cannot return null.
    if (const auto id = receivingTextTrackID(timeline)) return *findTextTrack(timeline, *id);
    return timeline.addTextTrack();
}

std::optional<Uuid> captionTrackID(const Timeline& timeline) {
    for (const TextTrack& track : timeline.textTracks) {
        // The name must match exactly. A locked track of that name is passed over, and
        // captionTrack then adds a second one with the same name.
        if (!track.isLocked && track.name == QLatin1String("Captions")) return track.id;
    }
    return std::nullopt;
}

TextTrack& captionTrack(Timeline& timeline) {
    if (const auto id = captionTrackID(timeline)) return *findTextTrack(timeline, *id);
    return timeline.textTracks.emplace_back(QStringLiteral("Captions"), std::vector<TextOverlay>{});
}

TextOverlay* findTextOverlay(Timeline& timeline, const Uuid& overlayID) {
    const auto location = locateTextOverlay(overlayID, timeline.textTracks);
    return location ? &timeline.textTracks[location->trackIndex].overlays[location->overlayIndex] : nullptr;
}

TextTrack* textTrackOf(Timeline& timeline, const Uuid& overlayID) {
    const auto location = locateTextOverlay(overlayID, timeline.textTracks);
    return location ? &timeline.textTracks[location->trackIndex] : nullptr;
}

// The distance to the nearest start at or after this overlay's own on the same track. None means
// either that the id is unknown or that nothing follows.
std::optional<double> textDurationLimit(const Timeline& timeline, const Uuid& overlayID) {
    const auto at = locateTextOverlay(overlayID, timeline.textTracks);
    if (!at) return std::nullopt;
    const auto& overlays = timeline.textTracks[at->trackIndex].overlays;
    const double start = overlays[at->overlayIndex].timelineStart;
    std::optional<double> limit;
    for (size_t i = 0; i < overlays.size(); ++i) {
        // The list need not be in time order, so all of it is scanned. From a start of 2 s, others
        // at 9, 1 and 5 s give a limit of 3 s; one that also starts at 2 s gives 0.
        if (i == at->overlayIndex || overlays[i].timelineStart < start) continue;
        const double room = overlays[i].timelineStart - start;
        if (!limit || room < *limit) limit = room;
    }
    return limit;
}

TextTrack* findTextTrack(Timeline& timeline, const Uuid& trackID) {
    const auto found = std::find_if(timeline.textTracks.begin(), timeline.textTracks.end(),
                                    [&](const TextTrack& t) { return t.id == trackID; });
    return found == timeline.textTracks.end() ? nullptr : &*found;
}

std::vector<Uuid> duplicateTextOverlays(Timeline& timeline, const std::vector<Uuid>& sourceIDs) {
    std::vector<Uuid> copies;
    for (const Uuid& id : sourceIDs) {
        // Located afresh for each id. An id listed twice yields two copies at the same start.
        const auto at = locateTextOverlay(id, timeline.textTracks);
        if (!at) continue;
        auto& overlays = timeline.textTracks[at->trackIndex].overlays;
        const TextOverlay& source = overlays[at->overlayIndex];
        // Built before the push_back below, which may reallocate the list and leave `source`
        // dangling.
        TextOverlay copy = derivedTextOverlay(source, source.timelineEnd(), source.duration, true);
        copies.push_back(copy.id);
        overlays.push_back(std::move(copy));
    }
    return copies;
}

std::vector<Uuid> pasteTextOverlays(Timeline& timeline, const std::vector<TextOverlay>& clipboard,
                                    double playhead) {
    std::vector<Uuid> pasted;
    // Needed before min_element, whose result for an empty clipboard must not be dereferenced.
    if (clipboard.empty()) return pasted;
    const double earliest =
        std::min_element(clipboard.begin(), clipboard.end(), [](const auto& a, const auto& b) {
            return a.timelineStart < b.timelineStart;
        })->timelineStart;
    // The earliest entry lands on the playhead and the others keep their distance from it: starts
    // of 4 and 6 s pasted at 10 s become 10 and 12 s. Entries that came from different tracks all
    // go to the receiving track.
    for (const TextOverlay& entry : clipboard) {
        TextOverlay copy =
            derivedTextOverlay(entry, playhead + (entry.timelineStart - earliest), entry.duration, true);
        pasted.push_back(copy.id);
        receivingTextTrack(timeline).overlays.push_back(std::move(copy));
    }
    return pasted;
}

double textDragSeconds(double distance, double zoom) {
    // 50 points at zoom 2 are 50 / 200 = 0.25 s. The floor keeps a zero or negative zoom from
    // dividing by zero or reversing the drag.
    return distance / (std::max(zoom, 0.1) * 100);
}

void trimTextLeading(TextOverlay& overlay, double seconds) {
    // A positive d cuts into the text and a negative one extends it to the left. The clamps keep
    // minimumTextDuration and a start of at least 0: starting at 1 s with a length of 4 s, a drag
    // of -3 s gives d = -1, so start 0 and length 5. The end stays where it was.
    const double d =
        std::max(std::min(seconds, overlay.duration - minimumTextDuration), -overlay.timelineStart);
    overlay.timelineStart += d;
    overlay.duration -= d;
    // With linear keys (0 s: 0) and (2 s: 10) and d = 0.5, the first key drops out, the second
    // moves to 1.5 s, and a key (0 s: 2.5) is put in front.
    for (auto& [property, keys] : overlay.keyframes) {
        std::vector<PropertyKeyframe> shifted;
        for (const PropertyKeyframe& key : keys) {
            const double time = key.time - d;
            if (time >= 0 && time <= overlay.duration)
                shifted.emplace_back(time, key.value, EasingMode::linear);
        }
        sortByTime(shifted);
        // A cut into the animation keeps the value it had reached at the new start there, so the
        // motion goes on from where the text now begins.
        if (keys.size() >= 2 && d > 0 && (shifted.empty() || shifted.front().time > 0))
            shifted.insert(shifted.begin(), PropertyKeyframe(0, interpolatedValue(keys, d), EasingMode::linear));
        // Replaced only now, because interpolatedValue above reads the old list at d on the old
        // time axis.
        keys = std::move(shifted);
    }
    // Word times count from the overlay's start: they move with it so that the highlighted word
    // stays on the speech.
    if (overlay.wordTimings) {
        // No word is removed: those that began before the new start get negative times.
        for (WordTiming& word : *overlay.wordTimings)
            word.startTime -= d;
    }
}

void trimTextTrailing(TextOverlay& overlay, double seconds) {
    // Only shortening is limited: a 2 s text dragged by -5 s is held to -(2 -
    // minimumTextDuration). Lengthening has no bound here.
    overlay.duration += std::max(seconds, -(overlay.duration - minimumTextDuration));
    for (auto& [property, keys] : overlay.keyframes) {
        // A key exactly at the new end stays. Removed keys are gone for good, so lengthening the
        // text again does not bring them back.
        std::erase_if(keys, [&](const PropertyKeyframe& key) { return key.time > overlay.duration; });
    }
}

std::optional<std::pair<TextOverlay, TextOverlay>> splitTextOverlay(const TextOverlay& overlay,
                                                                    double offset) {
    // Both parts must come out longer than minimumTextDuration; an offset exactly on either limit
    // is refused.
    if (offset <= minimumTextDuration || offset >= overlay.duration - minimumTextDuration)
        return std::nullopt;
    // The first part keeps the original id and start, so references to the overlay by id still
    // find it.
    TextOverlay first = overlay;
    first.duration = offset;
    TextOverlay second =
        derivedTextOverlay(overlay, overlay.timelineStart + offset, overlay.duration - offset, false);
    // Word times count from the part's own start: the second part's words move back by the cut,
    // so the highlight stays on the speech.
    if (second.wordTimings) {
        for (WordTiming& word : *second.wordTimings)
            word.startTime -= offset;
    }
    // Reads the keys from the untouched source, since both parts get new lists.
    for (const auto& [property, keys] : overlay.keyframes) {
        if (keys.empty()) continue;
        std::vector<PropertyKeyframe> before, after;
        for (const PropertyKeyframe& key : keys) {
            // A key exactly at the cut goes to both parts, ending the first and opening the second
            // at time 0.
            if (key.time <= offset) before.push_back(key);
            if (key.time >= offset) after.emplace_back(key.time - offset, key.value, EasingMode::linear);
        }
        if (keys.size() >= 2) {
            // One value serves both sides of the cut, so the motion meets there. Linear keys (0 s:
            // 0) and (4 s: 8) split at 1 s give (0 s: 0), (1 s: 2) and (0 s: 2), (3 s: 8).
            const double value = interpolatedValue(keys, offset);
            if (before.empty() || before.back().time != offset)
                before.emplace_back(offset, value, EasingMode::linear);
            // The exact comparison is sound because a key at the cut was shifted by its own time,
            // which gives exactly 0.
            if (after.empty() || after.front().time != 0) {
                after.insert(after.begin(), PropertyKeyframe(0, value, EasingMode::linear));
            }
        }
        first.keyframes[property] = std::move(before);
        second.keyframes[property] = std::move(after);
    }
    return std::pair{std::move(first), std::move(second)};
}

} // namespace cutova
