/*
 * Checks how vector clocks count, compare and merge, and how two edited copies of a video track
 * are merged against the copy they both started from. Most track merges are table rows: mergeCases
 * supplies a pair of edits with the expected outcome, and EdgeCases hands the rows to
 * runMergeCases together with the base track and mergeTrack. The remaining tests call the engine's
 * smaller steps directly: clip comparison, field-group merging and the clip diff. Clips are looked
 * up by label to be edited or checked, so the labels A, B and C of the base track matter
 * throughout. The last test reads the shared log, so it depends on the merge being the latest
 * thing logged.
 */
#include "SyncTestSupport.h"

#include "foundation/Log.h"
#include "model/VectorClock.h"

#include <functional>
#include <limits>

namespace cutova::testing {
namespace {

using Edit = std::function<void(Track&)>;

const QString L = QStringLiteral("L");
const QString R = QStringLiteral("R");

// A clock received from another device may carry the largest counter: the next edit keeps it
// there instead of wrapping to a negative count that every clock would cover.
TEST(VectorClockTest, TheLargestCounterSaturates) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    VectorClock clock{{L, largest}};
    incrementClock(clock, L);
    EXPECT_EQ(clock.at(L), largest);
    EXPECT_TRUE(clockCovers(clock, VectorClock{{L, largest - 1}}));
    // A wrapped counter would be negative, and 5 would then cover it; saturation keeps this false.
    EXPECT_FALSE(clockCovers(VectorClock{{L, 5}}, clock));
}

TEST(VectorClockTest, IncrementCompareAndMerge) {
    VectorClock clock;
    incrementClock(clock, L);
    // A device missing from the clock starts from zero, so its first increment gives 1.
    EXPECT_EQ(clock, (VectorClock{{L, 1}}));
    incrementClock(clock, L);
    incrementClock(clock, R);
    EXPECT_EQ(clock, (VectorClock{{L, 2}, {R, 1}}));

    const QString A = QStringLiteral("A"), B = QStringLiteral("B");
    struct Case {
        VectorClock a, b;
        bool concurrent;
    };
    // Two clocks are concurrent when each is ahead of the other for some device. With {A 2, B 1}
    // and {A 1, B 2}, the first leads on A and the second on B. A missing device counts as zero,
    // so the explicit B 0 in the third row adds nothing, and in the last row the second clock
    // simply covers the first.
    const Case cases[] = {
        {{}, {}, false},
        {{{A, 2}, {B, 1}}, {{A, 1}, {B, 2}}, true},
        {{{A, 2}}, {{A, 1}, {B, 0}}, false},
        {{{A, 2}, {B, 1}}, {{A, 2}, {B, 1}}, false},
        {{{A, 1}}, {{B, 1}}, true},
        {{{A, 1}}, {{A, 1}, {B, 1}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConcurrent(c.a, c.b), c.concurrent);
        // Swapping the clocks must not change the answer, so each row also guards against a check
        // that looks in one direction.
        EXPECT_EQ(isConcurrent(c.b, c.a), c.concurrent);
    }
    const VectorClock a{{A, 2}}, b{{A, 1}, {B, 3}};
    // The merge takes the larger count per device: A is max(2, 1) = 2, and B, known to one side,
    // keeps its 3.
    EXPECT_EQ(mergeClocks(a, b), (VectorClock{{A, 2}, {B, 3}}));
    EXPECT_EQ(a, (VectorClock{{A, 2}}));
}

using Case = MergeCase<Track>;

// Returns the first clip with the label. A miss is recorded as a test failure but doesn't stop the
// test, and the front clip is returned so that there is something to refer to; the track must
// therefore not be empty. The reference points into t.clips, so adding or erasing clips can
// invalidate it.
Clip& clip(Track& t, const char* label) {
    for (Clip& c : t.clips) {
        if (c.label == QString::fromLatin1(label)) return c;
    }
    ADD_FAILURE() << "no clip " << label;
    return t.clips.front();
}

const Clip& clip(const Track& t, const char* label) {
    // The cast selects the overload above; without it this function would call itself forever.
    // Nothing is written through the cast, so a const track stays unchanged.
    return clip(const_cast<Track&>(t), label);
}

// Compares the whole list in stored order, so it checks sorting and the number of clips as well as
// which clips are there.
void expectLabels(const Track& t, std::vector<const char*> labels) {
    std::vector<QString> expected;
    for (const char* l : labels)
        expected.push_back(QString::fromLatin1(l));
    EXPECT_EQ(labelsOf(t), expected);
}

Clip newClip(const char* label, double start) {
    // One second of media at normal speed, so a clip made at 9 covers 9 to 10 on the timeline.
    Clip c = builders::clipAt(start, 1);
    c.label = QString::fromLatin1(label);
    return c;
}

// Stands for a side that made no edit. It is a real callable because calling an empty
// std::function throws.
const Edit none = [](Track&) {};

// Each row gives its name, the local edit, the remote edit, the expected kind and the expected
// description, then a check that receives the result with the base, local and remote tracks. The
// conflict rows have no check. The trailing false goes with the rows named "no base".
std::vector<Case> mergeCases() {
    return {
        {"no base, same clips in another order",
         [](Track& t) { std::swap(t.clips[0], t.clips[1]); },
         none,
         MergeKind::conflict,
         "Cannot determine merge base for track 'Video 1'",
         {},
         false},
        {"no base, clips differ only in labels: a conflict, neither label dropped",
         [](Track& t) { t.clips[0].label = QStringLiteral("local label"); },
         [](Track& t) { t.clips[0].label = QStringLiteral("remote label"); }, MergeKind::conflict,
         "Cannot determine merge base for track 'Video 1'", {}, false},
        {"no base, one side renamed the track: a conflict", none,
         [](Track& t) { t.name = QStringLiteral("Theirs"); }, MergeKind::conflict, "Cannot determine merge base for track 'Video 1'", {}, false},
        {"no base, the same content under other clocks: kept with the merged clock",
         [](Track& t) { t.vectorClock[L] = 5; }, [](Track& t) { t.vectorClock[R] = 2; },
         MergeKind::noConflict, "",
         [](const MergeResult& r, const Track& base, const Track&, const Track&) {
             EXPECT_EQ(r.track.clips, base.clips);
             // Equal content needs no base to be merged, but both histories must survive: L comes
             // from one side and R from the other.
             EXPECT_EQ(r.track.vectorClock, (VectorClock{{L, 5}, {R, 2}}));
         },
         false},
        {"each side put a clip into the same gap: a conflict, never overlapping clips",
         [](Track& t) {
             // This edit has no counterpart on the remote side and doesn't cause the conflict. The
             // added clips do: 6 to 8 and 7 to 9 share the second from 7 to 8.
             clip(t, "A").volume = 0.5;
             t.clips.push_back(builders::clipAt(6, 2));
         },
         [](Track& t) { t.clips.push_back(builders::clipAt(7, 2)); }, MergeKind::conflict,
         "Clips placed on both devices overlap on track 'Video 1'"},
        {"each side put a clip into its own gap: merged",
         [](Track& t) { t.clips.push_back(builders::clipAt(6, 2)); },
         [](Track& t) { t.clips.push_back(builders::clipAt(8, 2)); }, MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             // The new clips cover 6 to 8 and 8 to 10. Touching at 8 is not an overlap, so both
             // join the three base clips.
             EXPECT_EQ(r.track.clips.size(), 5u);
         }},
        {"local renamed, remote muted", [](Track& t) { t.name = QStringLiteral("Mine"); },
         [](Track& t) {
             t.isMuted = true;
             t.vectorClock[R] = 4;
         },
         MergeKind::noConflict, "",
         [](const MergeResult& r, const Track& base, const Track&, const Track&) {
             EXPECT_EQ(r.track.name, "Mine");
             EXPECT_TRUE(r.track.isMuted);
             // Neither side changed a clip, which is why the kind is noConflict although track
             // properties were combined; the rows where clip changes are merged expect autoMerged.
             EXPECT_EQ(r.track.clips, base.clips);
             EXPECT_EQ(r.track.vectorClock, (VectorClock{{L, 1}, {R, 4}}));
         }},
        {"both renamed, with clip changes: local's name",
         [](Track& t) {
             t.name = QStringLiteral("Mine");
             clip(t, "A").volume = 0.5;
         },
         [](Track& t) {
             t.name = QStringLiteral("Theirs");
             clip(t, "C").speed = 2;
             t.blendMode = BlendMode::multiply;
         },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             // Two different names don't stop the merge, unlike two different values for one clip
             // field: local's name is kept. The blend mode was changed by remote alone, so
             // remote's value is taken.
             EXPECT_EQ(r.track.name, "Mine");
             EXPECT_EQ(r.track.blendMode, BlendMode::multiply);
             EXPECT_EQ(clip(r.track, "A").volume, 0.5);
             EXPECT_EQ(clip(r.track, "C").speed, 2);
         }},
        {"remote changed only a label: taken like any clip edit", none,
         [](Track& t) { clip(t, "B").color = TimelineColor::teal; }, MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             EXPECT_EQ(clip(r.track, "B").color, TimelineColor::teal);
         }},
        {"only remote changed clips: remote's order, not sorted, local's properties win",
         [](Track& t) { t.isLocked = true; },
         [](Track& t) {
             t.clips.push_back(newClip("D", 1));
             t.isLocked = false;
             t.name = QStringLiteral("Theirs");
         },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             // D starts at 1 but stays last. With clip changes on one side only, that side's list
             // keeps its stored order; sorting by start applies when both sides changed clips.
             expectLabels(r.track, {"A", "B", "C", "D"});
             // A flag has two values, so the two sides can't both have moved away from the base to
             // different ones; the side that changed it wins. The name was changed by remote alone
             // and is taken from there.
             EXPECT_TRUE(r.track.isLocked);
             EXPECT_EQ(r.track.name, "Theirs");
         }},
        {"local moved a clip, remote changed its volume",
         [](Track& t) {
             clip(t, "B").timelineStart = 7;
             clip(t, "B").mediaStart = 1;
         },
         [](Track& t) {
             clip(t, "B").volume = 0.3;
             clip(t, "A").isAudioMuted = true;
         },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track& base, const Track&, const Track&) {
             const Clip& b = clip(r.track, "B");
             // The move touches timing and remote's edit touches volume, so clip B takes its
             // timing from local and its volume from remote. Fields that neither side changed,
             // such as the speed, stay as in the base.
             EXPECT_EQ(b.timelineStart, 7);
             EXPECT_EQ(b.mediaStart, 1);
             EXPECT_EQ(b.mediaDuration, 3);
             EXPECT_EQ(b.volume, 0.3);
             EXPECT_EQ(b.speed, clip(base, "B").speed);
             // The merged list is sorted by start, so B, now at 7, follows C.
             expectLabels(r.track, {"A", "C", "B"});
             EXPECT_TRUE(clip(r.track, "A").isAudioMuted);
         }},
        {"both moved the same clip", [](Track& t) { clip(t, "B").timelineStart = 7; },
         [](Track& t) { clip(t, "B").timelineStart = 8; }, MergeKind::conflict,
         "Clip 'B' edited on both devices"},
        {"both changed the speed of an unlabelled clip",
         [](Track& t) {
             clip(t, "C").speed = 2;
             // The speed has to be set first, because clip() finds C by its label. With no label
             // on local's copy, the conflict text falls back to the media name, even though
             // remote's copy still has one.
             clip(t, "C").label.reset();
         },
         [](Track& t) { clip(t, "C").speed = 0.5; }, MergeKind::conflict,
         "Clip 'clip.mov' edited on both devices"},
        {"local deleted a clip whose speed remote changed", [](Track& t) { t.clips.erase(t.clips.begin()); },
         [](Track& t) { clip(t, "A").speed = 2; }, MergeKind::conflict,
         "One device edited a clip while another deleted it"},
        {"remote deleted a clip whose group local changed",
         [](Track& t) { clip(t, "A").groupID = makeUuid(); },
         [](Track& t) { t.clips.erase(t.clips.begin()); }, MergeKind::conflict,
         "One device edited a clip while another deleted it"},
        {"both deleted the same clip", [](Track& t) { t.clips.erase(t.clips.begin() + 1); },
         [](Track& t) {
             t.clips.erase(t.clips.begin() + 1);
             clip(t, "A").volume = 2;
         },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             // Deleting B on both sides is agreement, not a conflict between an edit and a
             // deletion.
             expectLabels(r.track, {"A", "C"});
         }},
        {"each side added clips into gaps of their own: sorted by start",
         [](Track& t) { t.clips.push_back(newClip("L", 8)); },
         [](Track& t) {
             t.clips.push_back(newClip("R", 6));
             t.clips.push_back(newClip("R2", 10));
         },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             // R at 6, L at 8 and R2 at 10 interleave the two sides, so appending one side's
             // additions after the other's would give the wrong order.
             expectLabels(r.track, {"A", "B", "C", "R", "L", "R2"});
         }},
        {"local replaced the in-transition, remote changed the speed",
         [](Track& t) { clip(t, "B").inTransition = Transition(TransitionType::crossDissolve, 0.5); },
         [](Track& t) { clip(t, "B").speed = 2; }, MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track& local, const Track&) {
             // Compared with local's own transition, because one built anew from the same type and
             // duration would not count as the same transition.
             EXPECT_EQ(clip(r.track, "B").inTransition, clip(local, "B").inTransition);
             EXPECT_EQ(clip(r.track, "B").speed, 2);
         }},
        {"an effect parameter and a move of the same clip are both kept",
         [](Track& t) { clip(t, "A").timelineStart = 0.5; },
         [](Track& t) { clip(t, "A").effects.front().parameters[QStringLiteral("brightness")] = 0.4; },
         MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track& remote) {
             EXPECT_EQ(clip(r.track, "A").timelineStart, 0.5);
             // The parameter sits inside the effect, so the whole effect list is expected from
             // remote while the start comes from local.
             EXPECT_EQ(clip(r.track, "A").effects, clip(remote, "A").effects);
         }},
        {"a colour tag on one side and the volume on the other are both kept",
         [](Track& t) { clip(t, "A").color = TimelineColor::pink; },
         [](Track& t) { clip(t, "A").volume = 0.7; }, MergeKind::autoMerged, "",
         [](const MergeResult& r, const Track&, const Track&, const Track&) {
             EXPECT_EQ(clip(r.track, "A").color, TimelineColor::pink);
             EXPECT_EQ(clip(r.track, "A").volume, 0.7);
         }},
        {"the same effect's parameter changed differently on both sides",
         [](Track& t) { clip(t, "A").effects.front().parameters[QStringLiteral("brightness")] = 0.1; },
         [](Track& t) { clip(t, "A").effects.front().parameters[QStringLiteral("brightness")] = 0.9; },
         MergeKind::conflict, "Clip 'A' edited on both devices"},
        {"other fields changed differently on both sides",
         [](Track& t) { clip(t, "A").color = TimelineColor::pink; },
         [](Track& t) { clip(t, "A").color = TimelineColor::blue; }, MergeKind::conflict,
         "Clip 'A' edited on both devices"},
    };
}

TEST(TrackMergeTest, EdgeCases) {
    // Clip A carries an effect so that parameter edits have something to change.
    Track base = baseTrack();
    // Several rows call effects.front() on clip A, which is undefined on an empty list, so the
    // effect has to be in the base before the rows run.
    base.clips[0].effects.push_back(Effect(EffectType::brightness));
    runMergeCases(base, mergeCases(), TrackMergeEngine::mergeTrack);
}

TEST(TrackMergeTest, TheSameClipAddedOnBothSidesStandsOnceOrConflicts) {
    const Track base = baseTrack();
    Track local = base, remote = base;
    // Made once and copied to both sides, so the two additions are one and the same clip and must
    // appear once in the result.
    const Clip added = newClip("N", 9);
    local.clips.push_back(added);
    remote.clips.push_back(added);
    clip(remote, "A").volume = 0.5;
    MergeResult result = TrackMergeEngine::mergeTrack(base, local, remote);
    ASSERT_EQ(result.kind, MergeKind::autoMerged);
    expectLabels(result.track, {"A", "B", "C", "N"});

    // The added clip now differs between the sides, and the base has no copy of it to show which
    // side changed the label, so the merge must refuse. The message uses local's label, N, not M.
    clip(remote, "N").label = QStringLiteral("M");
    result = TrackMergeEngine::mergeTrack(base, local, remote);
    EXPECT_EQ(result.kind, MergeKind::conflict);
    EXPECT_EQ(result.description, "Clip 'N' edited on both devices");
}

TEST(TrackMergeTest, ClipComparisonsUseTheComparedFieldsOnly) {
    const Clip a = builders::clipAt(1, 2);
    struct Case {
        const char* name;
        std::function<void(Clip&)> edit;
        bool matches;
    };
    const Case cases[] = {
        {"label", [](Clip& c) { c.label = QStringLiteral("x"); }, true},
        {"volume keyframes", [](Clip& c) { c.volumeKeyframes.push_back({}); }, true},
        {"start", [](Clip& c) { c.timelineStart = 1.5; }, false},
        {"media start", [](Clip& c) { c.mediaStart = 0.1; }, false},
        {"duration", [](Clip& c) { c.mediaDuration = 3; }, false},
        {"speed", [](Clip& c) { c.speed = 2; }, false},
        {"volume", [](Clip& c) { c.volume = 0; }, false},
        {"effect count", [](Clip& c) { c.effects.push_back(Effect(EffectType::brightness)); }, false},
        {"transition added", [](Clip& c) { c.inTransition = Transition(TransitionType::crossDissolve, 1); },
         false},
    };
    // Every row starts from an identical copy and makes one edit, so a mismatch can come only from
    // that field. The list check puts the edited clip second, so comparing just the first pair
    // would not be enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip b = a;
        c.edit(b);
        EXPECT_EQ(TrackMergeEngine::clipsMatch(a, b), c.matches);
        EXPECT_EQ(TrackMergeEngine::clipListsMatch({a, a}, {a, b}), c.matches);
    }
    // Lists of different length never match, even when the shared leading clips are equal.
    EXPECT_FALSE(TrackMergeEngine::clipListsMatch({a}, {a, a}));

    Clip withTransition = a;
    withTransition.inTransition = Transition(TransitionType::crossDissolve, 1);
    Clip longer = withTransition;
    longer.inTransition->duration = 2;
    // A longer duration on the same transition is not seen as a difference.
    EXPECT_TRUE(TrackMergeEngine::clipsMatch(withTransition, longer));
    Clip replaced = withTransition;
    replaced.inTransition = Transition(TransitionType::crossDissolve, 1);
    // The replacement has the same type and duration yet doesn't match, so the comparison tells
    // one constructed transition from another rather than comparing their visible settings.
    EXPECT_FALSE(TrackMergeEngine::clipsMatch(withTransition, replaced));
}

TEST(TrackMergeTest, FieldGroupsMergeByTheSideThatChangedThem) {
    const Clip base = builders::clipAt(1, 2);
    Clip local = base, remote = base;
    local.timelineStart = 4;
    local.effects.push_back(Effect(EffectType::brightness));
    remote.mediaStart = 0.5;
    remote.speed = 2;
    remote.volume = 0.5;
    remote.label = QStringLiteral("kept out");
    // Start and media start belong to one timing group. Local changed the first and remote the
    // second, so the group has edits on both sides although no single field does.
    EXPECT_FALSE(TrackMergeEngine::canMergeClipEdits(base, local, remote)); // timing on both sides

    // Undoing the media start leaves timing and effects to local, and speed and volume to remote,
    // so no group is changed twice.
    remote.mediaStart = base.mediaStart;
    ASSERT_TRUE(TrackMergeEngine::canMergeClipEdits(base, local, remote));
    const Clip merged = TrackMergeEngine::mergeClipFields(base, local, remote);
    EXPECT_EQ(merged.timelineStart, 4);
    EXPECT_EQ(merged.effects, local.effects);
    EXPECT_EQ(merged.speed, 2);
    EXPECT_EQ(merged.volume, 0.5);
    // mergeClipFields starts from the base and carries over only its groups, so remote's label is
    // dropped here even though local never touched it.
    EXPECT_EQ(merged.label, base.label); // outside the groups
}

TEST(TrackMergeTest, DiffListsAddedRemovedModifiedAndUnchanged) {
    const Track base = baseTrack();
    Track current = base;
    current.clips.erase(current.clips.begin());
    // Erasing A shifted the list: index 0 is now B, and after the next line index 2 is D. The
    // expectations below rely on these positions.
    current.clips[0].color = TimelineColor::red;
    current.clips.push_back(newClip("D", 8));
    const ClipDiff diff = TrackMergeEngine::diffClips(base.clips, current.clips);
    EXPECT_EQ(diff.added, std::vector<Clip>{current.clips[2]});
    // Removed clips are reported by id alone, while added and unchanged ones are whole clips and
    // modified ones hold both the old and the new clip.
    EXPECT_EQ(diff.removed, std::vector<Uuid>{base.clips[0].id});
    ASSERT_EQ(diff.modified.size(), 1u);
    EXPECT_EQ(diff.modified[0].oldClip, base.clips[1]);
    EXPECT_EQ(diff.modified[0].newClip, current.clips[0]);
    EXPECT_EQ(diff.unchanged, std::vector<Clip>{base.clips[2]});
    EXPECT_FALSE(diff.isEmpty());
    EXPECT_TRUE(TrackMergeEngine::diffClips(base.clips, base.clips).isEmpty());
}

TEST(TrackMergeTest, AnAutoMergeIsLoggedWithItsCounts) {
    const Track base = baseTrack();
    Track local = base, remote = base;
    local.clips.erase(local.clips.begin());
    local.clips.push_back(newClip("L", 9));
    remote.clips.erase(remote.clips.begin());
    clip(remote, "B").volume = 0.5;
    ASSERT_EQ(TrackMergeEngine::mergeTrack(base, local, remote).kind, MergeKind::autoMerged);
    const auto entries = LogStore::shared().entries(); // a ring: other tests may have filled it
    ASSERT_FALSE(entries.empty());
    // Only the newest entry is checked, so nothing else may log between the merge and this read.
    EXPECT_EQ(entries.back().category, "TrackMergeEngine");
    // Adds and modifications are counted as local+remote: local added L and remote changed B. A
    // was deleted on both sides but counts as one removal.
    EXPECT_EQ(entries.back().message, "Auto-merged track 'Video 1': 1+0 adds, 1 removes, 0+1 mods");
}

} // namespace
} // namespace cutova::testing
