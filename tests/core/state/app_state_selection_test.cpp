/*
 * Checks how the selection commands change the shared selection state, using one small project
 * that is rebuilt for every test. The setup builds the project locally, remembers the ids of its
 * items and hands it to the application state; the tests then call commands with those ids and
 * read the selection back. Clips and text overlays are selected as sets, while markers,
 * transitions and adjustment layers have a single optional id. Some tests assign these fields
 * directly to start from a state of their choosing, which bypasses the clearing that the commands
 * do.
 */
#include "state/AppState.h"

#include "StateTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// A project with two video tracks (the second locked) and one audio track, a group spanning
// video and audio, and two text tracks (the second hidden) holding overlays A B C | H.
class SelectionTest : public AppStateTest {
  protected:
    // Everything is put into the local project before it is adopted at the end, so the tests start
    // with the finished timeline. The new project is expected to come with one video, one audio
    // and one text track, which are used here by index 0.
    void SetUp() override {
        Project p = makeProject("Selection");
        const MediaReference media = reference(fileUrl("/m/a.mov"), MediaType::video, 10);
        Timeline& t = p.timeline;
        Track& locked = t.addVideoTrack();
        locked.isLocked = true;
        single = t.videoTracks[0].clips.emplace_back(media, 0.0).id;
        Clip& g1 = t.videoTracks[0].clips.emplace_back(media, 10.0);
        // Both references are used on the next two lines. They stay usable because the clips go
        // into different lists; another append to either list in between could move its elements.
        Clip& g2 = t.audioTracks[0].clips.emplace_back(media, 10.0);
        g1.groupID = g2.groupID = makeUuid();
        grouped = {g1.id, g2.id};
        onLocked = t.videoTracks[1].clips.emplace_back(media, 0.0).id;
        for (const char* text : {"A", "B", "C"}) {
            TextOverlay overlay;
            overlay.id = makeUuid();
            overlay.text = text;
            t.textTracks[0].overlays.push_back(overlay);
            overlays.push_back(overlay.id);
        }
        TextTrack& hiddenTrack = t.addTextTrack();
        hiddenTrack.isHidden = true;
        TextOverlay h;
        h.id = makeUuid();
        hiddenTrack.overlays.push_back(h);
        hidden = h.id;
        Marker marker;
        marker.id = makeUuid();
        t.markers.push_back(marker);
        markerID = marker.id;
        app().adoptNewProject(p);
    }

    Uuid single, onLocked, hidden, markerID;
    // Index 0 is the clip on the video track and index 1 the one on the audio track.
    std::vector<Uuid> grouped;
    std::vector<Uuid> overlays; // A, B, C
};

TEST_F(SelectionTest, DerivedPropertiesNeedExactlyOneSelectedItemThatExists) {
    EXPECT_FALSE(app().selectedClipID());
    app().selectClip(single);
    EXPECT_EQ(app().selectedClipID(), single);
    EXPECT_EQ(app().selectedClip()->id, single);
    EXPECT_FALSE(app().hasSelectedClipOnLockedTrack());
    // Two selected clips leave no single selected id, yet the locked-track query still answers
    // true because it looks through the whole set.
    app().selectedClipIDs = UuidSet{single, onLocked};
    EXPECT_FALSE(app().selectedClipID());
    EXPECT_FALSE(app().selectedClip());
    EXPECT_TRUE(app().hasSelectedClipOnLockedTrack());
    // An id that matches no clip is still reported as the selected id, while looking up the clip
    // itself gives nothing. Callers must therefore not take an id as proof that the clip exists.
    app().selectedClipIDs = UuidSet{makeUuid()};
    EXPECT_TRUE(app().selectedClipID());
    EXPECT_FALSE(app().selectedClip());

    app().selectTextOverlay(overlays[1]);
    EXPECT_EQ(app().selectedTextOverlay()->text, "B");
    app().selectTextOverlay(hidden);
    EXPECT_EQ(app().selectedTextOverlayID(), hidden);
    EXPECT_FALSE(app().selectedTextOverlay()); // hidden tracks are left out
    app().selectMarker(markerID);
    EXPECT_EQ(app().selectedMarker()->id, markerID);
}

TEST_F(SelectionTest, EachKindOfSelectionClearsTheOthers) {
    // The id belongs to no clip, so the clearing checked below cannot depend on the transition
    // being found.
    app().selectedTransitionClipID = makeUuid();
    app().isEditingTextOverlay = true;
    app().selectTextOverlay(overlays[0]);
    EXPECT_FALSE(app().selectedTransitionClipID.get());
    EXPECT_FALSE(app().isEditingTextOverlay.get());

    app().selectClip(single);
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
    app().selectMarker(markerID);
    EXPECT_TRUE(app().selectedClipIDs->empty());
    // Passing no id is still a clip selection command: it clears the marker as well as the clips.
    app().selectClip(std::nullopt);
    EXPECT_FALSE(app().selectedMarkerID.get());
    EXPECT_TRUE(app().selectedClipIDs->empty());

    const Uuid adjustment = makeUuid();
    app().selectedAdjustmentLayerID = adjustment;
    app().deselectAll();
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), adjustment); // no command touches it
}

TEST_F(SelectionTest, ColourMatchPickModeTakesTheReferenceInsteadOfSelecting) {
    app().selectClip(single);
    app().colorMatchSelectingReference = true;
    app().selectClip(grouped[0]);
    EXPECT_EQ(app().colorMatchReferenceClipID.get(), grouped[0]);
    EXPECT_FALSE(app().colorMatchSelectingReference.get());
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{single});

    // Drops the reference from the first pick, so that an empty value afterwards shows that this
    // attempt set none.
    app().colorMatchReferenceClipID = std::nullopt;
    app().colorMatchSelectingReference = true;
    app().selectClip(single); // the selected clip cannot be its own reference
    EXPECT_FALSE(app().colorMatchReferenceClipID.get());
    EXPECT_FALSE(app().colorMatchSelectingReference.get());

    app().colorMatchSelectingReference = true;
    app().selectClip(std::nullopt); // no id: clears the selection, the mode stays
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_TRUE(app().colorMatchSelectingReference.get());
    // Ends the pick mode, unlike selecting no clip just above, which empties the selection but
    // leaves the mode on.
    app().deselectAll();
    EXPECT_FALSE(app().colorMatchSelectingReference.get());
}

TEST_F(SelectionTest, GroupSelectionTakesTheWholeGroupAndTogglesIt) {
    app().selectClipGroup(single, false);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{single});
    // Naming the audio clip also brings in the video clip of its group, so the group is gathered
    // across track kinds. With toggling off, the earlier selection is replaced.
    app().selectClipGroup(grouped[1], false);
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{grouped[0], grouped[1]}));

    app().selectedClipIDs = UuidSet{single, grouped[0]};
    app().selectClipGroup(grouped[0], true); // part selected: the rest is added
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{single, grouped[0], grouped[1]}));
    // Removes just the two group members from the three selected clips, leaving the ungrouped one.
    app().selectClipGroup(grouped[1], true); // all selected: removed
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{single});
}

// The second argument toggles and the third extends from what is already selected. Extending from
// A to C also takes B, which no call names, so the range follows the order of the overlays.
TEST_F(SelectionTest, TextSelectionExtendsOverTheVisibleOrderAndToggles) {
    app().selectTextOverlay(overlays[0]);
    app().selectTextOverlay(overlays[2], false, true);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{overlays[0], overlays[1], overlays[2]}));
    app().selectTextOverlay(overlays[2]);
    app().selectTextOverlay(overlays[0], false, true); // backwards gives the same range
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 3u);

    app().selectTextOverlay(overlays[1]);
    app().selectTextOverlay(hidden, false, true); // not in the visible list: added alone
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{overlays[1], hidden}));

    app().selectTextOverlay(std::nullopt);
    app().selectTextOverlay(overlays[0], true, true); // nothing selected yet: extend acts as toggle
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{overlays[0]});
    // With an overlay already selected, the toggle removes it, and the selection may end up empty.
    app().selectTextOverlay(overlays[0], true, false);
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
}

TEST_F(SelectionTest, SelectAllTakesEveryClipAndOverlayAndKeepsMarkerAndTransition) {
    app().selectedMarkerID = markerID;
    const Uuid transition = makeUuid();
    app().selectedTransitionClipID = transition;
    app().selectAll();
    // The four are the ungrouped clip, the two group members and the clip on the locked track; the
    // four overlays below are A, B, C and the hidden one.
    EXPECT_EQ(app().selectedClipIDs->size(), 4u);        // the locked track's clip too
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 4u); // the hidden track's overlay too
    EXPECT_EQ(app().selectedMarkerID.get(), markerID);
    EXPECT_EQ(app().selectedTransitionClipID.get(), transition);

    app().closeProject();
    // Set after closing, so the result does not depend on what closing does to the selection.
    // Without a project, selectAll must leave this set as it is instead of emptying it.
    app().selectedClipIDs = UuidSet{single};
    app().selectAll();
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{single});
}

TEST_F(SelectionTest, KeyboardFocusIsResignedOnALaterTurnNotDuringTheCommand) {
    app().selectClip(single);
    // The command has queued the request but not carried it out; running the due tasks raises the
    // count to 1.
    EXPECT_EQ(env.focus.resigned, 0);
    env.scheduler.runDue();
    EXPECT_EQ(env.focus.resigned, 1);
    app().selectAll(); // leaves the focus alone
    // An explicit request is deferred in the same way, and accounts for the step from 1 to 2.
    app().clearKeyboardFocus();
    env.scheduler.runDue();
    EXPECT_EQ(env.focus.resigned, 2);
}

} // namespace
