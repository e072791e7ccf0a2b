// Random edit sequences on both sides of a common base, merged both ways: whatever the merge
// decides, it never loses an edit made on one side only, never keeps an id twice, decides the
// same way every time and never lets the merged clock fall behind either input.
#include "SyncTestSupport.h"

#include "model/VectorClock.h"

#include <random>
#include <set>

namespace cutova::testing {
namespace {

// The number of seeds checkRandomMerges runs, and also the base of its check on outcomes: more
// than 400 / 4 = 100 and fewer than 400 of them must merge. The merges without a base use a count
// of their own.
constexpr int seeds = 400;

// Makes random edits from a seed. Each choice is drawn from one generator in call order, so
// adding, removing or reordering a pick changes the edits that later draws produce for a given
// seed.
class Editor {
  public:
    explicit Editor(unsigned seed) : random_(seed) {}

    // Both bounds are inclusive, so the result lies in 0 to count - 1. The count must be at least
    // 1; the editing methods handle an empty list before they pick from it.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    // Gives 0.25 to 4.0 in quarter steps: pick 0 becomes 0.25 and pick 15 becomes 4.0. Quarters
    // are exact in binary, so values can be compared with == and never differ by rounding. Zero
    // never occurs.
    double amount() { return 0.25 * (1 + pick(16)); }

    // Applies one to four edits and then advances the device's clock once for the whole burst. The
    // clock moves even when the edits cancel out, such as muting twice.
    void edit(Track& track, const QString& device) {
        const int steps = 1 + pick(4);
        for (int i = 0; i < steps; ++i)
            editOnce(track);
        incrementClock(track.vectorClock, device);
    }

    void edit(TextTrack& track, const QString& device) {
        const int steps = 1 + pick(3);
        for (int i = 0; i < steps; ++i)
            editOnce(track);
        incrementClock(track.vectorClock, device);
    }

  private:
    void editOnce(Track& track) {
        const int kind = pick(10);
        // An empty list also leads here, whatever kind was drawn, since the other kinds need a
        // clip to choose. An earlier edit of the same burst may have erased the last one.
        if (kind == 0 || track.clips.empty()) {
            track.clips.push_back(builders::clipAt(amount() * 4, amount()));
            return;
        }
        // Chosen before the kind is looked at, so erasing, renaming and muting use up this draw
        // too. Erasing draws again and may remove another clip; after it this reference must not
        // be used.
        Clip& clip = track.clips[std::size_t(pick(int(track.clips.size())))];
        switch (kind) {
        case 1:
            clip.timelineStart = amount() * 4;
            break;
        case 2:
            clip.mediaStart = amount();
            clip.mediaDuration = amount();
            break;
        case 3:
            track.clips.erase(track.clips.begin() + pick(int(track.clips.size())));
            break;
        case 4:
            clip.speed = amount();
            break;
        case 5:
            clip.volume = amount();
            break;
        case 6:
            // Only three values are possible, so both sides often arrive at the same label and the
            // merge also meets equal changes.
            clip.label = QString::number(pick(3));
            break;
        case 7:
            // Without effects the first test decides and nothing is drawn; otherwise an even draw
            // chooses between adding an effect and changing the first one's parameter.
            if (clip.effects.empty() || pick(2))
                clip.effects.push_back(Effect(EffectType::brightness));
            else
                clip.effects.front().parameters[QStringLiteral("brightness")] = amount();
            break;
        case 8:
            track.name = QStringLiteral("Name ") + QString::number(pick(3));
            break;
        // Only kind 9 arrives here, because 0 has already returned and 1 to 8 have their own
        // cases.
        default:
            track.isMuted = !track.isMuted;
            break;
        }
    }

    void editOnce(TextTrack& track) {
        // Works like the clip version: kind 0 or an empty list appends, 1 to 5 have their cases,
        // and 6 falls to the default.
        const int kind = pick(7);
        if (kind == 0 || track.overlays.empty()) {
            track.overlays.push_back(TextOverlay(QStringLiteral("new"), amount(), amount()));
            return;
        }
        TextOverlay& overlay = track.overlays[std::size_t(pick(int(track.overlays.size())))];
        switch (kind) {
        case 1:
            overlay.text = QString::number(pick(4));
            break;
        case 2:
            overlay.timelineStart = amount();
            break;
        case 3:
            track.overlays.erase(track.overlays.begin() + pick(int(track.overlays.size())));
            break;
        case 4:
            overlay.colorRed = amount();
            break;
        case 5:
            track.isHidden = !track.isHidden;
            break;
        default:
            track.color = TimelineColor(pick(14));
            break;
        }
    }

    std::mt19937 random_;
};

// A track's clips or a text track's overlays, as a vector.
template <class Item> const std::vector<Item>& mergePropertyItems(const std::vector<Item>& items) {
    return items;
}
// Chosen over the template for a ClipList, so the generic checks can walk clips and overlays
// alike. The result refers into the argument, which has to outlive it.
const std::vector<Clip>& mergePropertyItems(const ClipList& clips) {
    return clips.items();
}

// Returns a pointer into the given vector, or null when the id is not there, which the checks read
// as deleted or not yet added. With a repeated id it would report the first item only.
template <class Item> const Item* find(const std::vector<Item>& items, const Uuid& id) {
    for (const Item& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// The union of all three lists is needed because an item added by one side is missing from the
// base, and one deleted by a side is missing there.
template <class Item>
std::set<Uuid> allIDs(const std::vector<Item>& a, const std::vector<Item>& b, const std::vector<Item>& c) {
    std::set<Uuid> ids;
    for (const auto* list : {&a, &b, &c}) {
        for (const Item& item : *list)
            ids.insert(item.id);
    }
    return ids;
}

template <class Item> void expectNoIDTwice(const std::vector<Item>& items) {
    std::set<Uuid> seen;
    for (const Item& item : items)
        EXPECT_TRUE(seen.insert(item.id).second) << "id twice";
}

// A missing item counts as a state of its own: absent in both is no change, while present in only
// one means the side added or deleted it. Only when both exist are their contents compared.
template <class Item> bool changed(const Item* base, const Item* side) {
    if (!base || !side) return base != nullptr || side != nullptr;
    return *base != *side;
}

// Each clip, overlay or property that only one side changed has that side's value in the merge.
template <class Item>
void expectOneSidedEditsKept(const std::vector<Item>& base, const std::vector<Item>& local,
                             const std::vector<Item>& remote, const std::vector<Item>& merged) {
    for (const Uuid& id : allIDs(base, local, remote)) {
        const Item* b = find(base, id);
        const Item* l = find(local, id);
        const Item* r = find(remote, id);
        const Item* m = find(merged, id);
        const bool byLocal = changed(b, l), byRemote = changed(b, r);
        // Equal flags mean that neither side or both sides changed the item, and this check then
        // makes no demand on the merge.
        if (byLocal == byRemote) continue;
        // Null when the one change was a deletion. If local removed a clip that remote left alone,
        // the merge must not contain it either.
        const Item* expected = byLocal ? l : r;
        ASSERT_EQ(m != nullptr, expected != nullptr);
        if (m) {
            EXPECT_TRUE(*m == *expected);
        }
    }
}

// With base 1, local 2 and remote 1 the merge must hold 2. When both sides moved away from the
// base, or neither did, nothing is checked.
template <class T>
void expectOneSidedProperty(const T& base, const T& local, const T& remote, const T& merged) {
    if (local != base && remote == base) {
        EXPECT_EQ(merged, local);
    }
    if (remote != base && local == base) {
        EXPECT_EQ(merged, remote);
    }
}

// Clips changed on both sides: a group only one side changed comes from that side.
void expectOneSidedGroupsKept(const Track& base, const Track& local, const Track& remote,
                              const Track& merged) {
    for (const Clip& m : merged.clips) {
        const Clip* b = find(base.clips.items(), m.id);
        const Clip* l = find(local.clips.items(), m.id);
        const Clip* r = find(remote.clips.items(), m.id);
        // Clips added or deleted by a side have no full set of versions to compare;
        // expectOneSidedEditsKept covers those.
        if (!b || !l || !r) continue;
        // Checked property by property because the whole-clip check skips a clip both sides
        // touched. If local moved it and remote changed its volume, the merge needs the new start
        // and the new volume.
        expectOneSidedProperty(b->timelineStart, l->timelineStart, r->timelineStart, m.timelineStart);
        expectOneSidedProperty(b->mediaDuration, l->mediaDuration, r->mediaDuration, m.mediaDuration);
        expectOneSidedProperty(b->speed, l->speed, r->speed, m.speed);
        expectOneSidedProperty(b->volume, l->volume, r->volume, m.volume);
        expectOneSidedProperty(b->effects, l->effects, r->effects, m.effects);
        expectOneSidedProperty(b->label, l->label, r->label, m.label);
    }
}

// Checks one merge against its inputs and against the merge with local and remote exchanged. The
// member pointer selects the list to check, clips or overlays, so one function serves both kinds
// of track.
template <class T, class Items>
void expectMergeInvariants(const T& base, const T& local, const T& remote, const MergeOutcome<T>& result,
                           const MergeOutcome<T>& swapped, Items T::*items) {
    EXPECT_EQ(result.isConflict(), swapped.isConflict());
    if (result.isConflict()) {
        EXPECT_FALSE(result.description.isEmpty());
        // A conflict has to hand back both versions unaltered; the checks on a merged track do not
        // apply to it.
        EXPECT_TRUE(result.local == local && result.remote == remote);
        return;
    }
    const T& merged = result.track;
    // Goes before the comparison by id, since find would stop at the first of two equal ids and
    // leave the second unexamined.
    expectNoIDTwice(mergePropertyItems(merged.*items));
    expectOneSidedEditsKept(mergePropertyItems(base.*items), mergePropertyItems(local.*items), mergePropertyItems(remote.*items),
                            mergePropertyItems(merged.*items));
    EXPECT_TRUE(clockCovers(merged.vectorClock, local.vectorClock));
    EXPECT_TRUE(clockCovers(merged.vectorClock, remote.vectorClock));
    expectOneSidedProperty(base.name, local.name, remote.name, merged.name);
    expectOneSidedProperty(base.color, local.color, remote.color, merged.color);
    // Only the sets of ids must agree between the two directions. Order and contents are not
    // compared, so an edit made on both sides may be settled differently when the sides are
    // exchanged.
    std::set<Uuid> ids, swappedIDs;
    for (const auto& item : merged.*items)
        ids.insert(item.id);
    for (const auto& item : swapped.track.*items)
        swappedIDs.insert(item.id);
    EXPECT_EQ(ids, swappedIDs);
}

// Merges many random pairs of edit sequences both ways; `extra` checks what only one kind of
// track has. Returns after checking that the generator reached both outcomes.
template <class T, class Items, class Merge, class Extra>
void checkRandomMerges(const T& base, Merge merge, Items T::*items, Extra extra) {
    const QString L = QStringLiteral("L"), R = QStringLiteral("R");
    int merged = 0;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        // One editor serves both sides in turn, so remote's edits continue the sequence where
        // local's ended and differ from them.
        Editor editor(seed);
        T local = base, remote = base;
        editor.edit(local, L);
        editor.edit(remote, R);
        const auto result = merge(base, local, remote);
        const auto swapped = merge(base, remote, local);
        // The same inputs a second time must give an equal outcome in full, not merely the same
        // ids.
        EXPECT_TRUE(merge(base, local, remote) == result);
        expectMergeInvariants(base, local, remote, result, swapped, items);
        // The exchanged merge is held to the same rules as a result of its own, with remote in the
        // place of local.
        expectMergeInvariants(base, remote, local, swapped, result, items);
        if (!result.isConflict()) {
            ++merged;
            extra(base, local, remote, result.track);
        }
    }
    // Without these bounds an engine that reported a conflict every time would pass, as the checks
    // on merged tracks would never run.
    EXPECT_GT(merged, seeds / 4);
    EXPECT_LT(merged, seeds);
}

// No two clips of a merged track cover each other unless one side already had them so.
void expectNoNewOverlap(const Track& local, const Track& remote, const Track& merged) {
    // The 0.001 margin keeps clips that merely touch from counting: with one at 0 to 2 and the
    // other at 2 to 4, 2 < 1.999 is false. A clip missing from the track overlaps nothing.
    const auto overlapIn = [](const Track& track, const Uuid& a, const Uuid& b) {
        const Clip* x = find(track.clips.items(), a);
        const Clip* y = find(track.clips.items(), b);
        return x && y && x->timelineStart < y->timelineEnd() - 0.001 &&
               y->timelineStart < x->timelineEnd() - 0.001;
    };
    for (std::size_t i = 0; i < merged.clips.size(); ++i)
        for (std::size_t j = i + 1; j < merged.clips.size(); ++j) {
            const Uuid& a = merged.clips[i].id;
            const Uuid& b = merged.clips[j].id;
            if (overlapIn(merged, a, b)) {
                // Two clips added at the same place, one by each side, overlap in neither input,
                // so a merge that kept both there would fail here.
                EXPECT_TRUE(overlapIn(local, a, b) || overlapIn(remote, a, b)) << "the merge made an overlap";
            }
        }
}

TEST(MergePropertyTest, TrackMergesKeepEveryOneSidedEdit) {
    checkRandomMerges(baseTrack(), TrackMergeEngine::mergeTrack, &Track::clips,
                      [](const Track& base, const Track& local, const Track& remote, const Track& merged) {
                          // The shared checks cover what both kinds of track have; muting, clip
                          // properties and overlaps exist for clip tracks alone and are added
                          // here.
                          expectOneSidedProperty(base.isMuted, local.isMuted, remote.isMuted, merged.isMuted);
                          expectOneSidedGroupsKept(base, local, remote, merged);
                          expectNoNewOverlap(local, remote, merged);
                      });
}

// Without a base the merge cannot tell who changed what: whatever it keeps must still hold every
// edit that only one side made (judged against the base the test knows), and the clock of both.
template <class T, class Items, class Merge> void checkMergesWithoutBase(const T& base, Merge merge, Items T::*items) {
    const QString L = QStringLiteral("L"), R = QStringLiteral("R");
    int kept = 0, conflicts = 0;
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        SCOPED_TRACE(seed);
        Editor editor(seed);
        T local = base, remote = base;
        // Some histories leave one side as it was, so that equal versions occur.
        if (seed % 4 != 0) editor.edit(local, L);
        // Seeds divisible by 4 leave local untouched, and a remainder of 1 leaves remote
        // untouched. Remainders 2 and 3 edit both, so the two sides are never skipped together.
        if (seed % 4 != 1) editor.edit(remote, R);
        // The merge is told nothing of the base; the base variable serves only the checks below.
        const auto result = merge(std::nullopt, local, remote);
        if (result.isConflict()) {
            ++conflicts;
            EXPECT_TRUE(result.local == local && result.remote == remote);
            continue;
        }
        ++kept;
        const T& merged = result.track;
        expectOneSidedEditsKept(mergePropertyItems(base.*items), mergePropertyItems(local.*items), mergePropertyItems(remote.*items),
                            mergePropertyItems(merged.*items));
        expectOneSidedProperty(base.name, local.name, remote.name, merged.name);
        expectOneSidedProperty(base.color, local.color, remote.color, merged.color);
        EXPECT_TRUE(clockCovers(merged.vectorClock, local.vectorClock));
        EXPECT_TRUE(clockCovers(merged.vectorClock, remote.vectorClock));
    }
    // Both outcomes must occur, or one of the two branches above would have gone untested.
    EXPECT_GT(kept, 0);
    EXPECT_GT(conflicts, 0);
}

TEST(MergePropertyTest, MergesWithoutABaseNeverDropAnEdit) {
    checkMergesWithoutBase(baseTrack(), TrackMergeEngine::mergeTrack, &Track::clips);
    checkMergesWithoutBase(baseTextTrack(), TrackMergeEngine::mergeTextTrack, &TextTrack::overlays);
}

TEST(MergePropertyTest, TextTrackMergesKeepEveryOneSidedEdit) {
    checkRandomMerges(
        baseTextTrack(), TrackMergeEngine::mergeTextTrack, &TextTrack::overlays,
        [](const TextTrack& base, const TextTrack& local, const TextTrack& remote, const TextTrack& merged) {
            expectOneSidedProperty(base.isHidden, local.isHidden, remote.isHidden, merged.isHidden);
        });
}

} // namespace
} // namespace cutova::testing
