/*
 * Table-driven checks of the three-way merge of text tracks. Each row of the table edits a local
 * and a remote version of one shared base track, and the runner puts them through
 * TrackMergeEngine::mergeTextTrack against the expected kind, description and result. Two further
 * tests call the engine directly: one for an overlay that both sides added, one for the comparison
 * that decides whether two overlays match.
 */
#include "SyncTestSupport.h"

#include "model/VectorClock.h"

#include <functional>

namespace cutova::testing {
namespace {

using TextEdit = std::function<void(TextTrack&)>;

// Leaves its side equal to the base, so that a row shows what the other side's edit does on its
// own.
const TextEdit noTextEdit = [](TextTrack&) {};

using TextCase = MergeCase<TextTrack>;

// A row reads: name, local edit, remote edit, expected kind, expected description, check of the
// result, and a flag. The flag is false just in the rows whose names begin with "no base"; the
// other rows leave it at its default. Rows that expect a conflict carry no check, since the
// description already states the outcome.
std::vector<TextCase> textMergeCases() {
    return {
        {"no base, same ids with other texts: a conflict, neither text dropped",
         [](TextTrack& t) { t.overlays[0].text = QStringLiteral("mine"); },
         [](TextTrack& t) { t.overlays[0].text = QStringLiteral("theirs"); }, MergeKind::conflict,
         "Cannot determine merge base for text track 'Text 1'", {}, false},
        {"no base, one side hid the track: a conflict", [](TextTrack& t) { t.isHidden = true; },
         noTextEdit, MergeKind::conflict, "Cannot determine merge base for text track 'Text 1'", {}, false},
        {"no base, the same content under other clocks: kept with the merged clock",
         [](TextTrack& t) { t.vectorClock[QStringLiteral("L")] = 3; },
         [](TextTrack& t) { t.vectorClock[QStringLiteral("R")] = 2; }, MergeKind::noConflict, "",
         [](const TextTrackMergeResult& r, const TextTrack& base, const TextTrack&, const TextTrack&) {
             // The two sides differ in their clocks alone, so even without a base there is no
             // content to choose between. The clock must hold both entries, L at 3 from local and
             // R at 2 from remote, and nothing else.
             EXPECT_EQ(r.track.overlays, base.overlays);
             EXPECT_EQ(r.track.vectorClock,
                       (VectorClock{{QStringLiteral("L"), 3}, {QStringLiteral("R"), 2}}));
         },
         false},
        {"no base, same ids in another order",
         [](TextTrack& t) { std::swap(t.overlays[0], t.overlays[2]); },
         noTextEdit,
         MergeKind::conflict,
         "Cannot determine merge base for text track 'Text 1'",
         {},
         false},
        {"both edited one overlay in different fields",
         [](TextTrack& t) { t.overlays[1].text = QStringLiteral("x"); },
         [](TextTrack& t) { t.overlays[1].positionX = 0.2; }, MergeKind::conflict,
         "1 text overlay(s) modified on both devices"},
        {"both edited two overlays",
         [](TextTrack& t) {
             // Overlays 0 and 2 are edited on both sides and overlay 1 on neither. The description
             // counts overlays, so four field edits still give 2.
             t.overlays[0].text = QStringLiteral("x");
             t.overlays[2].fontSize = 10;
         },
         [](TextTrack& t) {
             t.overlays[0].duration = 1;
             // A colour edit alone must count as a modification here; if it did not, the
             // description would say 1.
             t.overlays[2].colorRed = 0;
         },
         MergeKind::conflict, "2 text overlay(s) modified on both devices"},
        {"each side edited a different overlay: each whole version kept",
         [](TextTrack& t) {
             // Two fields change on this overlay, so a merge that carried over just one of them
             // would fail the comparison with local's whole overlay below.
             t.overlays[0].text = QStringLiteral("mine");
             t.overlays[0].scale = 2;
         },
         [](TextTrack& t) { t.overlays[2].positionY = 0.1; }, MergeKind::autoMerged, "",
         [](const TextTrackMergeResult& r, const TextTrack&, const TextTrack& local,
            const TextTrack& remote) {
             EXPECT_EQ(r.track.overlays[0], local.overlays[0]);
             EXPECT_EQ(r.track.overlays[2], remote.overlays[2]);
         }},
        {"local edited an overlay remote deleted",
         [](TextTrack& t) { t.overlays[1].text = QStringLiteral("x"); },
         [](TextTrack& t) { t.overlays.erase(t.overlays.begin() + 1); }, MergeKind::conflict,
         "One device edited a text overlay while another deleted it"},
        {"each side added an overlay: after the base's, local's first",
         [](TextTrack& t) { t.overlays.insert(t.overlays.begin(), TextOverlay(QStringLiteral("L"), 9, 1)); },
         [](TextTrack& t) { t.overlays.push_back(TextOverlay(QStringLiteral("R"), 0, 1)); },
         MergeKind::autoMerged, "",
         [](const TextTrackMergeResult& r, const TextTrack&, const TextTrack&, const TextTrack&) {
             // Local put L at the front of its list, yet it belongs after the base's three.
             // Keeping local's position would give L, one, two, three, R, and sorting by the
             // numbers 9 and 0 would put R before L.
             EXPECT_EQ(textsOf(r.track), (std::vector<QString>{"one", "two", "three", "L", "R"}));
         }},
        {"nothing changed", noTextEdit, noTextEdit, MergeKind::autoMerged, "",
         [](const TextTrackMergeResult& r, const TextTrack& base, const TextTrack&, const TextTrack&) {
             // Two unchanged sides with a base count as autoMerged; noConflict is expected only in
             // the row for equal content without a base.
             EXPECT_EQ(r.track, base);
         }},
        {"local recoloured the track, remote renamed it: local's colour, merged clock",
         [](TextTrack& t) {
             t.color = TimelineColor::lime;
             t.vectorClock[QStringLiteral("L")] = 2;
         },
         [](TextTrack& t) {
             // Track fields merge one by one: the name comes from remote, the only side that
             // changed it, while the colour comes from local. Taking all fields from one side
             // would lose one of the two edits.
             t.name = QStringLiteral("Titles");
             t.vectorClock[QStringLiteral("R")] = 5;
         },
         MergeKind::autoMerged, "",
         [](const TextTrackMergeResult& r, const TextTrack&, const TextTrack&, const TextTrack&) {
             EXPECT_EQ(r.track.color, TimelineColor::lime);
             EXPECT_EQ(r.track.name, "Titles");
             EXPECT_EQ(r.track.vectorClock,
                       (VectorClock{{QStringLiteral("L"), 2}, {QStringLiteral("R"), 5}}));
         }},
        {"local changed only an overlay's colour: kept", [](TextTrack& t) { t.overlays[1].colorGreen = 0; },
         noTextEdit, MergeKind::autoMerged, "",
         [](const TextTrackMergeResult& r, const TextTrack&, const TextTrack& local, const TextTrack&) {
             // overlaysMatch ignores colour, as its own test below shows. A merge that relied on
             // it to detect edits would see no change here and could drop local's colour.
             EXPECT_EQ(r.track.overlays[1], local.overlays[1]);
         }},
    };
}

TEST(TextTrackMergeTest, EdgeCases) {
    const TextTrack base = baseTextTrack();
    runMergeCases(base, textMergeCases(), TrackMergeEngine::mergeTextTrack);
}

// The same overlay object goes into both lists, so the sides hold one shared addition, not two
// that merely look alike. The base knows nothing of it, which leaves only the two added versions
// to compare.
TEST(TextTrackMergeTest, AnOverlayBothSidesAddedStandsOnceOrConflicts) {
    const TextTrack base = baseTextTrack();
    TextTrack local = base, remote = base;
    const TextOverlay added(QStringLiteral("new"), 7, 1);
    local.overlays.push_back(added);
    remote.overlays.push_back(added);
    auto result = TrackMergeEngine::mergeTextTrack(base, local, remote);
    ASSERT_EQ(result.kind, MergeKind::autoMerged);
    // Appending each side's additions without matching them up would list "new" twice and give
    // five texts.
    EXPECT_EQ(textsOf(result.track), (std::vector<QString>{"one", "two", "three", "new"}));

    // Now the two added versions differ, and the base has no version that could tell which side
    // made the edit. The merge must report the overlay as modified on both devices instead of
    // picking one.
    remote.overlays.back().text = QStringLiteral("newer");
    result = TrackMergeEngine::mergeTextTrack(base, local, remote);
    EXPECT_EQ(result.description, "1 text overlay(s) modified on both devices");
}

// Matching is looser than equality: overlays that differ only in colour or keyframes still match,
// while a difference in text, timing, position, font size or family does not.
TEST(TextTrackMergeTest, OverlaysMatchOnTheComparedFieldsOnly) {
    const TextOverlay a(QStringLiteral("a"), 1, 2);
    struct Case {
        const char* name;
        std::function<void(TextOverlay&)> edit;
        bool matches;
    };
    // An edit has to change the value that the overlay starts with. A row expecting false fails by
    // itself when its edit changes nothing, but a row expecting true would pass without testing
    // anything.
    const Case cases[] = {
        {"colour", [](TextOverlay& o) { o.colorBlue = 0; }, true},
        {"keyframes", [](TextOverlay& o) { o.keyframes[QStringLiteral("scale")] = {}; }, true},
        {"text", [](TextOverlay& o) { o.text = QStringLiteral("b"); }, false},
        {"start", [](TextOverlay& o) { o.timelineStart = 0; }, false},
        {"duration", [](TextOverlay& o) { o.duration = 1; }, false},
        {"x", [](TextOverlay& o) { o.positionX = 0; }, false},
        {"y", [](TextOverlay& o) { o.positionY = 0; }, false},
        {"size", [](TextOverlay& o) { o.fontSize = 1; }, false},
        {"family", [](TextOverlay& o) { o.fontFamily = QStringLiteral("Serif"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps the difference to one field; reusing it would let an
        // earlier mismatch decide the later rows.
        TextOverlay b = a;
        c.edit(b);
        EXPECT_EQ(TrackMergeEngine::overlaysMatch(a, b), c.matches);
    }
}

} // namespace
} // namespace cutova::testing
