// Composition presets and adjustment tracks: the layouts each unmuted video track gets, the muted
// and too-few-track cases, and the adjustment track and layer operations with their names, steps,
// rebuilds, selection and the trailing-track removal of the rebuild.
#include "timeline/AdjustmentLayerOperations.h"
#include "timeline/CompositionPresetOperations.h"

#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// A clip's placement effects as (kind, parameters), in list order, and every other kind.
struct Placement {
    // Kept in list order, so a layout that put position before scale would compare as different.
    std::vector<std::pair<EffectType, std::map<QString, double>>> placed;
    std::vector<EffectType> others;
    // Compares kinds and parameters alone. Effect ids are left out, so effects created by a preset
    // can be matched against values written by hand.
    bool operator==(const Placement&) const = default;
};

Placement placementOf(const Clip& clip) {
    Placement p;
    for (const Effect& e : clip.effects) {
        if (e.type == EffectType::scale || e.type == EffectType::position)
            p.placed.emplace_back(e.type, e.parameters);
        else
            p.others.push_back(e.type);
    }
    return p;
}

// The expected form of a scale effect, typed like the entries of Placement. Both parameters are
// spelled out, so a missing or extra one fails the comparison.
std::pair<EffectType, std::map<QString, double>> scaleOf(double x, double y) {
    return {EffectType::scale, {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}}};
}

// Positive translateY is up and positive translateX is right: top right expects 0.3 and 0.3,
// bottom left -0.3 and -0.3.
std::pair<EffectType, std::map<QString, double>> positionOf(double x, double y) {
    return {EffectType::position, {{QStringLiteral("translateX"), x}, {QStringLiteral("translateY"), y}}};
}

// Two adjoining clips, of which only the first gets the given effects. The second starts bare, so
// whatever placement it has later came from a preset.
Track videoTrack(const char* name, bool muted = false, std::vector<Effect> effects = {}) {
    Clip clip = clipSpan(0, 5);
    clip.effects = std::move(effects);
    Track track = trackOf(QString::fromLatin1(name), TrackType::video, {clip, clipSpan(5, 8)});
    track.isMuted = muted;
    return track;
}

} // namespace

// Each case applies a preset, replaces it with another and then removes it, all on one timeline,
// so leftovers from one stage would show in the next.
TEST(CompositionPresets, EachUnmutedTrackTakesItsPlaceInTheLayout) {
    // Scale and position set before the preset must be replaced, while the brightness effect must
    // survive.
    const std::vector<Effect> handMade = {Effect(EffectType::scale), Effect(EffectType::position),
                                          Effect(EffectType::brightness)};
    struct Case {
        const char* name;
        CompositionPreset preset;
        std::vector<Track> tracks;
        std::vector<Placement> expected; // the first clip of each track, in order
    };
    const std::vector<Case> cases = {
        {"pip: the main picture keeps none, the overlay gets both",
         CompositionPreset::pipTopRight,
         {videoTrack("V1", false, handMade), videoTrack("V2", false, handMade)},
         {{{}, {EffectType::brightness}},
          {{scaleOf(0.3, 0.3), positionOf(0.3, 0.3)}, {EffectType::brightness}}}},
        {"a muted track keeps its effects and is not counted",
         CompositionPreset::splitHorizontal,
         {videoTrack("V1"), videoTrack("V2", true, handMade), videoTrack("V3")},
         {{{scaleOf(0.5, 1), positionOf(-0.25, 0)}, {}},
          placementOf([&] {
              // A bare clip that only carries the effects, so the expected placement of the muted
              // track is worked out by the same helper instead of repeating the default
              // parameters.
              Clip c;
              c.effects = handMade;
              return c;
          }()),
          {{scaleOf(0.5, 1), positionOf(0.25, 0)}, {}}}},
        {"grid: four quarters, then centred at half size",
         CompositionPreset::grid2x2,
         {videoTrack("V1"), videoTrack("V2"), videoTrack("V3"), videoTrack("V4"), videoTrack("V5")},
         {{{scaleOf(0.5, 0.5), positionOf(-0.25, 0.25)}, {}},
          {{scaleOf(0.5, 0.5), positionOf(0.25, 0.25)}, {}},
          {{scaleOf(0.5, 0.5), positionOf(-0.25, -0.25)}, {}},
          {{scaleOf(0.5, 0.5), positionOf(0.25, -0.25)}, {}},
          {{scaleOf(0.5, 0.5)}, {}}}},
        {"split vertical: full width, no horizontal offset",
         CompositionPreset::splitVertical,
         {videoTrack("V1"), videoTrack("V2")},
         {{{scaleOf(1, 0.5), positionOf(0, 0.25)}, {}}, {{scaleOf(1, 0.5), positionOf(0, -0.25)}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline;
        timeline.videoTracks = c.tracks;
        // Presets concern video tracks; this one is there to show that audio comes through
        // unchanged.
        timeline.audioTracks = {trackOf("A1", TrackType::audio, {clipSpan(0, 4, 1, MediaType::audio)})};
        const Timeline before = timeline;
        ASSERT_TRUE(applyCompositionPreset(timeline, c.preset));
        // Stops the case on a wrong count, because the loop below indexes the tracks by the
        // expected list.
        ASSERT_EQ(timeline.videoTracks.size(), c.expected.size());
        for (std::size_t t = 0; t < c.expected.size(); ++t) {
            EXPECT_EQ(placementOf(timeline.videoTracks[t].clips[0]), c.expected[t]) << "track " << t;
            // Every clip of a laid-out track gets the same.
            if (!timeline.videoTracks[t].isMuted) {
                // Only the placement is compared, since the second clip never had the brightness
                // effect.
                EXPECT_EQ(placementOf(timeline.videoTracks[t].clips[1]).placed, c.expected[t].placed)
                    << "track " << t;
            }
        }
        EXPECT_TRUE(timeline.audioTracks == before.audioTracks);
        // Another preset replaces this one's effects; nothing accumulates.
        ASSERT_TRUE(applyCompositionPreset(timeline, CompositionPreset::reactLeft));
        // The first track is unmuted in every case, so it takes the first place in the new layout.
        // The offset 0.175 is half of the 0.35 that a width of 0.65 leaves free.
        EXPECT_EQ(placementOf(timeline.videoTracks[0].clips[1]).placed,
                  (std::vector{scaleOf(0.65, 1), positionOf(0.175, 0)}));
        // Removing takes every scale and position off every video clip, muted tracks included.
        ASSERT_TRUE(removeCompositionPreset(timeline));
        for (const Track& track : timeline.videoTracks)
            for (const Clip& clip : track.clips)
                EXPECT_TRUE(placementOf(clip).placed.empty());
        // A second removal finds nothing to take off and is refused as unchanged, which is how the
        // engine can avoid recording an empty step.
        EXPECT_EQ(removeCompositionPreset(timeline).error(), EditRefusal::unchanged);
    }

    // Two tracks exist but one is muted, so the count is one and the preset is refused.
    Timeline few;
    few.videoTracks = {videoTrack("V1"), videoTrack("V2", true)};
    EXPECT_EQ(applyCompositionPreset(few, CompositionPreset::pipTopLeft).error(), EditRefusal::tooFewTracks);
}

// Start and length are limited separately: a start below 0 becomes 0 without altering the length,
// and a length below 0.1 becomes 0.1 without moving the start. Adding a layer does not limit the
// start.
TEST(AdjustmentLayers, LayerEditsClampStartsAndLengthsIndependently) {
    Timeline timeline;
    const Uuid trackID = timeline.addAdjustmentTrack().id;
    EXPECT_EQ(timeline.adjustmentTracks[0].name, QStringLiteral("Adjustment 1"));
    const Uuid layerID = addAdjustmentLayer(timeline, trackID, -2).value();
    // Refers into the timeline, so the later checks see each edit. It stays valid because no later
    // call adds or removes a layer; the one further add is refused.
    const AdjustmentLayer& layer = timeline.adjustmentTracks[0].layers[0];
    EXPECT_EQ(layer.timelineStart, -2); // stored as given
    EXPECT_EQ(layer.duration, 5.0);
    EXPECT_TRUE(layer.isEnabled);
    EXPECT_TRUE(layer.effects.empty());

    struct Case {
        double start;
        std::optional<double> duration; // none: a move
        double expectedStart;
        double expectedDuration;
    };
    // The cases run in order on the same layer, and a move keeps the length it finds. The first
    // keeps the initial 5, and the last keeps the 0.1 left by the resize to -7.
    for (const Case& c : {Case{-0.5, std::nullopt, 0, 5}, Case{-1, 0.05, 0, 0.1}, Case{3, 2, 3, 2},
                          Case{4, -7, 4, 0.1}, Case{7.5, std::nullopt, 7.5, 0.1}}) {
        SCOPED_TRACE(c.start);
        ASSERT_TRUE(c.duration ? resizeAdjustmentLayer(timeline, layerID, trackID, c.start, *c.duration)
                               : moveAdjustmentLayer(timeline, layerID, trackID, c.start));
        EXPECT_EQ(layer.timelineStart, c.expectedStart);
        EXPECT_EQ(layer.duration, c.expectedDuration);
    }
    // The layer and the track are reported separately when missing, so a wrong track id is not
    // mistaken for a missing layer.
    EXPECT_EQ(moveAdjustmentLayer(timeline, makeUuid(), trackID, 1).error(), EditRefusal::layerNotFound);
    EXPECT_EQ(moveAdjustmentLayer(timeline, layerID, makeUuid(), 1).error(), EditRefusal::trackNotFound);
    // A length that is not a number is refused before any limit applies, rather than becoming the
    // minimum of 0.1.
    EXPECT_EQ(resizeAdjustmentLayer(timeline, layerID, trackID, 1, std::nan("")).error(),
              EditRefusal::invalidTime);
    EXPECT_EQ(addAdjustmentLayer(timeline, trackID, INFINITY).error(), EditRefusal::invalidTime);

    // A new effect is enabled with the kind's defaults; toggling twice restores it.
    const Uuid effectID = addEffectToAdjustmentLayer(timeline, EffectType::sepia, layerID, trackID).value();
    EXPECT_EQ(layer.effects[0].parameters, defaultParameters(EffectType::sepia));
    EXPECT_TRUE(layer.effects[0].isEnabled);
    // A copy taken before the two toggles, since the reference itself changes with them.
    const AdjustmentLayer withEffect = layer;
    ASSERT_TRUE(toggleAdjustmentLayerEffect(timeline, effectID, layerID, trackID));
    EXPECT_FALSE(layer.effects[0].isEnabled);
    ASSERT_TRUE(toggleAdjustmentLayerEffect(timeline, effectID, layerID, trackID));
    EXPECT_TRUE(layer == withEffect);
    EXPECT_EQ(removeEffectFromAdjustmentLayer(timeline, makeUuid(), layerID, trackID).error(),
              EditRefusal::effectNotFound);
}

// --- through the engine

namespace {

class EngineAdjustment : public EngineTest {};

} // namespace

// The engine turns the refusal into a message and records no step; after unmuting, the same kind
// of call is applied and can be undone.
TEST_F(EngineAdjustment, CompositionPresetsNeedTwoUnmutedTracks) {
    const Project before = open(projectWith({videoTrack("V1"), videoTrack("V2", true)}));
    engine().applyCompositionPreset(CompositionPreset::pipTopRight);
    EXPECT_EQ(app().toastMessage.get(),
              QStringLiteral("Need at least 2 video tracks for composition presets"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
    expectNoStep(before);
    engine().removeCompositionPreset(); // nothing to remove: no step
    expectNoStep(before);

    // Written straight into the project instead of through the engine, so unmuting leaves no undo
    // step and the history below holds just the two preset edits.
    app().currentProject.modify(
        [](std::optional<Project>& p) { p->timeline.videoTracks[1].isMuted = false; });
    // The state the two undos must return to; the project as opened still has the second track
    // muted.
    const Project unmuted = current();
    engine().applyCompositionPreset(CompositionPreset::pipBottomLeft);
    EXPECT_EQ(placementOf(timeline().videoTracks[1].clips[0]).placed,
              (std::vector{scaleOf(0.3, 0.3), positionOf(-0.3, -0.3)}));
    engine().removeCompositionPreset();
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Apply Composition Preset", "Remove Composition Preset"}));
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_TRUE(current() == unmuted);
}

// Follows one layer through its life, tracking the undo steps and the rebuild count side by side,
// since an edit may cause either one without the other.
TEST_F(EngineAdjustment, TracksAndLayersWithTheirStepsRebuildsAndSelection) {
    Project project = projectWith({videoTrack("V1")});
    project.timeline.addAdjustmentTrack();
    project.timeline.addAdjustmentTrack();
    const Project before = open(project);
    const Uuid first = before.timeline.adjustmentTracks[0].id;
    // Running count of rebuilds. A check with ++built demands exactly one more, and a check with
    // plain built demands none.
    std::size_t built = builds();

    engine().addAdjustmentTrack();
    EXPECT_EQ(timeline().adjustmentTracks.back().name, QStringLiteral("Adjustment 3"));
    // Skipping the rebuild matters here: a rebuild trims empty trailing adjustment tracks and
    // would remove the track just added.
    EXPECT_EQ(builds(), built); // written back without a rebuild

    engine().addAdjustmentLayer(first, -2);
    // A copy, so its id can still be used after the layer has been edited and removed.
    const AdjustmentLayer layer = timeline().adjustmentTracks[0].layers[0];
    EXPECT_EQ(layer.timelineStart, -2);
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), layer.id);
    // The rebuild trimmed the two empty trailing adjustment tracks.
    EXPECT_EQ(timeline().adjustmentTracks.size(), 1u);
    EXPECT_EQ(builds(), ++built);

    // Four calls with an id that matches nothing. They leave the selection alone, and the list of
    // action names at the end shows that they recorded no step.
    engine().addAdjustmentLayer(makeUuid(), 1); // no such track: nothing
    engine().addEffectToAdjustmentLayer(EffectType::vignette, makeUuid(), first);
    engine().deleteAdjustmentTrack(makeUuid());
    engine().removeAdjustmentLayer(makeUuid(), first);
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), layer.id);

    engine().addEffectToAdjustmentLayer(EffectType::vignette, layer.id, first);
    const Uuid effectID = timeline().adjustmentTracks[0].layers[0].effects[0].id;
    const std::size_t steps = history().undoStack().size();
    engine().toggleAdjustmentLayerEffect(effectID, layer.id, first);
    EXPECT_EQ(history().undoStack().size(), steps); // no step for the effect's switch
    engine().setAdjustmentLayerEnabled(layer.id, first, false);
    engine().setAdjustmentLayerEnabled(layer.id, first, false); // already off: nothing
    EXPECT_FALSE(timeline().adjustmentTracks[0].layers[0].effects[0].isEnabled);
    EXPECT_FALSE(timeline().adjustmentTracks[0].layers[0].isEnabled);
    EXPECT_EQ(history().undoStack().size(), steps + 1); // the layer's switch is a step
    // Takes the count afresh, because the rebuilds caused by the effect and layer edits above are
    // not checked.
    built = builds();

    // Hiding rebuilds; locking and renaming do not, but both are saved.
    engine().toggleAdjustmentTrackHidden(first);
    EXPECT_EQ(builds(), ++built);
    // Lets the pending save run, so the flag starts out clear and the change seen next comes from
    // locking and renaming.
    env.scheduler.advance(3s);
    ASSERT_FALSE(app().hasUnsavedChanges.get());
    engine().toggleAdjustmentTrackLock(first);
    // The name is stored as given, with its surrounding spaces, as the saved project shows below.
    engine().renameAdjustmentTrack(first, QStringLiteral("  Grade "));
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(builds(), built);
    env.scheduler.advance(3s);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    const auto stored = env.stored(current().id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project.timeline.adjustmentTracks[0].name, QStringLiteral("  Grade "));
    EXPECT_TRUE(stored->project.timeline.adjustmentTracks[0].isLocked);
    // The three steps since the count was taken are the layer's switch, hiding and locking.
    EXPECT_EQ(history().undoStack().size(), steps + 3); // hiding and locking are steps, renaming not

    // Removing the selected (and only) layer clears the selection, and the rebuild removes the
    // last adjustment track, now empty.
    engine().removeAdjustmentLayer(layer.id, first);
    EXPECT_FALSE(app().selectedAdjustmentLayerID.get());
    EXPECT_TRUE(timeline().adjustmentTracks.empty());
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Add Adjustment Track", "Add Adjustment Layer", "Add Effect to Adjustment Layer",
                                    "Disable Adjustment Layer", "Toggle Track Visibility", "Toggle Track Lock",
                                    "Remove Adjustment Layer"}));
}

// Toggling a layer's effect records no step, yet it is an edit like any other: marked changed,
// handed to sync when the project is shared, and written by the save that follows. A later step's
// snapshot holds it, so undo keeps it.
TEST_F(EngineAdjustment, TogglesWithoutAStepAreMarkedSyncedAndSaved) {
    Project project = projectWith({videoTrack("V1")});
    // Sharing is on, so the toggle has to reach sync as well as the save.
    project.isCloudEnabled = true;
    AdjustmentTrack& track = project.timeline.addAdjustmentTrack();
    track.layers = {AdjustmentLayer(0, 2, {Effect(EffectType::vignette)})};
    const Project before = open(project);
    // The ids are read from the project as opened, which is the state the engine works on.
    const AdjustmentTrack& opened = before.timeline.adjustmentTracks[0];
    const Uuid trackID = opened.id;
    const Uuid layerID = opened.layers[0].id;
    const Uuid effectID = opened.layers[0].effects[0].id;

    struct Case {
        const char* name;
        std::function<void()> toggle;
        // Tells from a project's first adjustment track whether the toggle took effect, so one
        // test can be applied to whichever project is handed in.
        std::function<bool(const AdjustmentTrack&)> applied;
    };
    const Case cases[] = {
        {"disable effect", [&] { engine().toggleAdjustmentLayerEffect(effectID, layerID, trackID); },
         [](const AdjustmentTrack& t) { return !t.layers[0].effects[0].isEnabled; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectMarkedSyncedAndSaved(
            c.toggle, [&](const Project& p) { return c.applied(p.timeline.adjustmentTracks[0]); });
    }
    // An empty stack confirms that the toggle recorded nothing, which a check of the project alone
    // could not show.
    EXPECT_TRUE(history().undoStack().empty());

    // An unknown id changes nothing and marks nothing.
    engine().setAdjustmentLayerEnabled(makeUuid(), trackID, true);
    engine().toggleAdjustmentTrackHidden(makeUuid());
    EXPECT_FALSE(app().hasUnsavedChanges.get());

    // Taken with the effect already switched off. Undoing the added layer must return here, not to
    // the project as first opened.
    const Project toggled = current();
    engine().addAdjustmentLayer(trackID, 4);
    expectUndoRestores(QStringLiteral("Add Adjustment Layer"), toggled);
}

// The selection follows the layer's id, not its place in the list: removing the first layer moves
// the selected one from index 1 to index 0.
TEST_F(EngineAdjustment, RemovingAnotherLayerKeepsTheSelection) {
    Project project = projectWith({videoTrack("V1")});
    AdjustmentTrack& track = project.timeline.addAdjustmentTrack();
    track.layers = {AdjustmentLayer(0, 2), AdjustmentLayer(3, 2)};
    Effect blur(EffectType::gaussianBlur);
    track.layers[1].effects = {blur};
    const Project before = open(project);
    const Uuid trackID = before.timeline.adjustmentTracks[0].id;
    // Set directly, because the layers were put into the project before opening and not added
    // through the engine.
    app().selectedAdjustmentLayerID = before.timeline.adjustmentTracks[0].layers[1].id;
    engine().removeAdjustmentLayer(before.timeline.adjustmentTracks[0].layers[0].id, trackID);
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), before.timeline.adjustmentTracks[0].layers[1].id);
    engine().removeEffectFromAdjustmentLayer(blur.id, before.timeline.adjustmentTracks[0].layers[1].id,
                                             trackID);
    // The remaining layer is now at index 0. It keeps the track in place even without effects, so
    // the deletion that follows is what removes the track.
    EXPECT_TRUE(timeline().adjustmentTracks[0].layers[0].effects.empty());
    engine().deleteAdjustmentTrack(trackID);
    EXPECT_TRUE(timeline().adjustmentTracks.empty());
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Remove Adjustment Layer", "Remove Effect from Adjustment Layer",
                                    "Delete Adjustment Track"}));
    // Three steps, one per edit. The undos must bring back both layers, the blur effect and the
    // track exactly as opened.
    for (int i = 0; i < 3; ++i)
        app().undoLastEdit();
    EXPECT_TRUE(current() == before);
}
