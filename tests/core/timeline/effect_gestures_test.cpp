// Gestures over effects, keyframes, speed, volume and adjustment layers: each slider or drag is one
// undo step and one build and leaves the project saved. Also the guards every clip edit shares:
// another device's hold on the clip's track, and numbers that are not finite.
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// The members `contrast`, `video` and `audio` are copies taken while the project is built, so they
// supply ids and starting values but do not follow later edits. The tests read the present state
// through `currentClip`, `timeline` and `current`.
class EngineGestures : public EngineTest {
  protected:
    // A video clip with a keyframed contrast effect and a speed ramp, an audio clip with a volume
    // envelope, and an adjustment layer.
    void SetUp() override {
        contrast = Effect(EffectType::contrast);
        contrast.keyframes[kIntensity] = {PropertyKeyframe(1, 1, L), PropertyKeyframe(3, 2, L)};
        Clip v = clipSpan(0, 10);
        // The clip takes a copy of `contrast`, keyframes included, which is why the tests can
        // address the clip's effect by `contrast.id` and its keyframes by the ids held in the
        // member. The keyframes must therefore be set before this line.
        v.effects = {contrast, Effect(EffectType::sepia)};
        v.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(5, 2, L)};
        video = v;
        Clip a = clipSpan(0, 10, 1, MediaType::audio);
        a.volumeKeyframes = {VolumeKeyframe(0, 1, L), VolumeKeyframe(4, 0.5, L), VolumeKeyframe(10, 1, L)};
        audio = a;
        // The second video track starts empty. The test of another device's hold later puts a clip
        // there, so that a layout has two pictures to arrange.
        Project project =
            projectWith({trackOf("V1", TrackType::video, {video}), trackOf("V2", TrackType::video, {})},
                        {trackOf("A1", TrackType::audio, {audio})});
        // The reference points into `project`, so the layer has to be added before `open` is given
        // the project.
        AdjustmentTrack& track = project.timeline.addAdjustmentTrack();
        track.layers = {AdjustmentLayer(2, 3)};
        open(project);
        // The playhead lies inside both clips, which run from 0 to 10, so edits that act at the
        // playhead have a place to write.
        app().setCurrentTime(2);
    }

    // Both ids are read from the open project at each call, so they stay right when an undo has
    // replaced the timeline between two gestures.
    Uuid adjustmentTrackID() { return timeline().adjustmentTracks[0].id; }
    Uuid layerID() { return timeline().adjustmentTracks[0].layers[0].id; }

    Effect contrast;
    Clip video;
    Clip audio;
};

} // namespace

TEST_F(EngineGestures, EachGestureIsOneStepAndOneBuildAndIsSaved) {
    // The loop below calls `step` with ticks 0 to 49 and then `end` once. `action` must be the
    // exact name of the undo step, since it is compared with the top of the undo stack.
    struct Gesture {
        const char* action;
        std::function<void(int tick)> step; // tick 0 is the gesture's first change
        std::function<void()> end;
    };
    // Gestures opened with one of the `begin` calls finish here. The two effect gestures have no
    // such call and finish with `finishLiveEdit` instead.
    const auto endDrag = [this] { engine().endLiveDrag(); };
    const std::vector<Gesture> gestures = {
        {"Change Effect",
         [this](int tick) {
             // The state is saved before the first write, so undo returns to the value from before
             // the gesture. The writes add no step of their own: 50 of them must leave exactly
             // one.
             if (tick == 0) engine().saveUndoState(QStringLiteral("Change Effect"));
             engine().updateEffectParameter(contrast.id, video.id, kIntensity, 1 + tick * 0.01);
         },
         [this] { engine().finishLiveEdit(); }},
        {"Change Effect",
         [this](int tick) {
             if (tick == 0) engine().saveUndoState(QStringLiteral("Change Effect"));
             // The requested time runs from 1 to 3.45 and so passes the other keyframe at 3. The
             // keyframe is named by id, not by position, and the id stays usable whatever the
             // order of the list becomes.
             engine().movePropertyKeyframe(video.id, contrast.id, kIntensity,
                                           contrast.keyframes[kIntensity][0].id, 1 + tick * 0.05, 0.5);
         },
         [this] { engine().finishLiveEdit(); }},
        {"Change Speed",
         [this](int tick) {
             if (tick == 0) {
                 // A failed ASSERT leaves only this lambda, not the test. The write of tick 0
                 // would be skipped, but the loop would go on with tick 1.
                 ASSERT_TRUE(engine().beginSpeedChange(video.id));
             }
             // The last tick asks for speed 3.45. No step is saved here by hand:
             // `beginSpeedChange` has to provide the one that the loop counts.
             engine().setClipSpeedLive(video.id, 1 + tick * 0.05);
         },
         endDrag},
        {"Adjust Speed Keyframe",
         [this](int tick) {
             if (tick == 0) {
                 ASSERT_TRUE(engine().beginSpeedKeyframeDrag(video.id));
             }
             // The second ramp keyframe is asked to go from 5 to 9.9, short of the clip's end at
             // 10, while its speed rises from 2 to 2.98.
             engine().moveSpeedKeyframe(video.id, video.speedKeyframes[1].id, 5 + tick * 0.1,
                                        2 + tick * 0.02);
         },
         endDrag},
        {"Change Volume",
         [this](int tick) {
             if (tick == 0) {
                 ASSERT_TRUE(engine().beginVolumeChange(audio.id));
             }
             engine().setClipVolumeLive(audio.id, 1 - tick * 0.01);
         },
         endDrag},
        {"Adjust Keyframe",
         [this](int tick) {
             if (tick == 0) {
                 ASSERT_TRUE(engine().beginVolumeKeyframeDrag(audio.id));
             }
             // The requested time ends at 13.8, beyond both the last keyframe at 10 and the end of
             // the clip. The test does not fix where the keyframe lands, only that the gesture
             // changes the project and can be undone whole.
             engine().moveVolumeKeyframe(audio.id, audio.volumeKeyframes[1].id, 4 + tick * 0.2,
                                         0.5 + tick * 0.01);
         },
         endDrag},
        {"Move Adjustment Layer",
         [this](int tick) {
             if (tick == 0) {
                 ASSERT_TRUE(engine().beginAdjustmentLayerMove(layerID(), adjustmentTrackID()));
             }
             // The start goes from 2 to 6.9. The ids are looked up again for each tick.
             engine().moveAdjustmentLayer(layerID(), adjustmentTrackID(), 2 + tick * 0.1);
         },
         endDrag},
        {"Resize Adjustment Layer",
         [this](int tick) {
             if (tick == 0) {
                 ASSERT_TRUE(engine().beginAdjustmentLayerResize(layerID(), adjustmentTrackID()));
             }
             // The start falls by as much as the duration grows, as when the left edge is dragged.
             // At tick 49 the layer starts at 1.51 and lasts 3.49, so it still ends at 5.
             engine().resizeAdjustmentLayer(layerID(), adjustmentTrackID(), 2 - tick * 0.01, 3 + tick * 0.01);
         },
         endDrag},
    };
    // The gestures share one project. Each is undone at the end of its pass, so the next one
    // starts from the same timeline and the ids and times above still hold.
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.action);
        // The undo of the previous pass may still have a build or save pending. It has to run
        // before the counts are taken, or it would be counted as this gesture's.
        env.scheduler.advance(3s);
        const Project before = current();
        const std::size_t steps = history().undoStack().size();
        const std::size_t builds = builder.builds.size();
        for (int tick = 0; tick < 50; ++tick) {
            g.step(tick);
            // Fifty ticks take 800 ms of scheduler time, so timers do get the chance to fire in
            // the middle of the gesture.
            env.scheduler.advance(16ms); // pointer events at 60 Hz
        }
        g.end();
        // Without this check a gesture that did nothing would still pass the comparison after the
        // undo.
        EXPECT_FALSE(current() == before);
        env.scheduler.advance(3s);
        // The three seconds let delayed work finish. One more build than before means that the 50
        // writes did not each cause one, neither during the drag nor after it.
        EXPECT_EQ(builder.builds.size(), builds + 1);
        // This is an ASSERT because the next line reads `back()`, which is undefined on an empty
        // stack.
        ASSERT_EQ(history().undoStack().size(), steps + 1);
        EXPECT_EQ(history().undoStack().back().actionName, QString::fromLatin1(g.action));
        EXPECT_FALSE(app().hasUnsavedChanges.get());
        // The saved copy is read back and compared, so a cleared unsaved flag alone is not enough:
        // the store must hold the state after the last tick.
        const auto stored = env.stored(current().id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->project.timeline == current().timeline);
        // The one step takes the whole gesture back.
        app().undoLastEdit();
        EXPECT_TRUE(current().timeline == before.timeline);
    }
    // The speed slider's live writes remove the ramp, as the chips do.
    ASSERT_TRUE(engine().beginSpeedChange(video.id));
    // The ramp is present again at this point because the speed gesture in the loop was undone.
    // One live write is enough to drop it and leave a constant speed of 3.
    engine().setClipSpeedLive(video.id, 3);
    EXPECT_TRUE(currentClip(video.id).speedKeyframes.empty());
    EXPECT_EQ(currentClip(video.id).speed, 3);
}

TEST_F(EngineGestures, AnotherDevicesHoldOnTheTrackRefusesEveryClipEdit) {
    // The clipboard is filled before the hold is set, so that `pasteEffects` below has effects to
    // paste and its refusal comes from the hold and not from an empty clipboard.
    engine().copyEffectsToClipboard(video.id);
    // Only the tracks of the two clips are held. The second video track stays free, yet the layout
    // preset, which needs both pictures, must still be refused.
    otherDevices.locked = {timeline().videoTracks[0].id, timeline().audioTracks[0].id};
    otherDevices.holder = QStringLiteral("Ana");
    const Uuid vid = video.id;
    const Uuid aid = audio.id;
    const Uuid effect = contrast.id;
    const Uuid key = contrast.keyframes[kIntensity][0].id;
    const Uuid speedKey = video.speedKeyframes[0].id;
    const Uuid volumeKey = audio.volumeKeyframes[0].id;
    const EffectPreset preset = EffectPresetRegistry::shared().presets()[0];
    // Each entry is one call on a held clip with otherwise usable arguments. The calls that return
    // a result also check inside the lambda that it is empty or false, since the loop sees only
    // the toast, the undo stack and the project.
    const std::vector<std::pair<const char*, std::function<void(TimelineViewModel&)>>> edits = {
        {"addEffect", [&](TimelineViewModel& e) { e.addEffect(EffectType::vignette, vid); }},
        {"removeEffect", [&](TimelineViewModel& e) { e.removeEffect(effect, vid); }},
        {"toggleEffect", [&](TimelineViewModel& e) { e.toggleEffect(effect, vid); }},
        {"reorderEffects", [&](TimelineViewModel& e) { e.reorderEffects(vid, {0}, 2); }},
        {"updateEffectParameter",
         [&](TimelineViewModel& e) { e.updateEffectParameter(effect, vid, kIntensity, 3); }},
        {"ensureEffect", [&](TimelineViewModel& e) { EXPECT_FALSE(e.ensureEffect(EffectType::scale, vid)); }},
        {"applyEffectPreset", [&](TimelineViewModel& e) { e.applyEffectPreset(preset, vid); }},
        {"applyVoicePreset", [&](TimelineViewModel& e) { e.applyVoicePreset(QStringLiteral("Echo"), aid); }},
        {"pasteEffects", [&](TimelineViewModel& e) { e.pasteEffects(aid); }},
        {"addPropertyKeyframe",
         [&](TimelineViewModel& e) { e.addPropertyKeyframe(vid, effect, kIntensity, 5, 1); }},
        {"movePropertyKeyframe",
         [&](TimelineViewModel& e) { e.movePropertyKeyframe(vid, effect, kIntensity, key, 2, 2); }},
        {"deletePropertyKeyframe",
         [&](TimelineViewModel& e) { e.deletePropertyKeyframe(vid, effect, kIntensity, key); }},
        {"clearPropertyKeyframes",
         [&](TimelineViewModel& e) { e.clearPropertyKeyframes(vid, effect, kIntensity); }},
        {"setPropertyKeyframeEasing",
         [&](TimelineViewModel& e) {
             e.setPropertyKeyframeEasing(vid, effect, kIntensity, key, EasingMode::easeIn);
         }},
        {"togglePropertyKeyframeAtPlayhead",
         [&](TimelineViewModel& e) { e.togglePropertyKeyframeAtPlayhead(vid, effect, kIntensity); }},
        {"toggleTransformKeyframe", [&](TimelineViewModel& e) { e.toggleTransformKeyframe(vid); }},
        {"changeSpeed", [&](TimelineViewModel& e) { e.changeSpeed(vid, 2); }},
        {"beginSpeedChange", [&](TimelineViewModel& e) { EXPECT_FALSE(e.beginSpeedChange(vid)); }},
        {"setClipSpeedLive", [&](TimelineViewModel& e) { e.setClipSpeedLive(vid, 2); }},
        {"addSpeedKeyframe", [&](TimelineViewModel& e) { e.addSpeedKeyframe(vid, true, 3, 2); }},
        {"addSpeedAutomation", [&](TimelineViewModel& e) { e.addSpeedAutomation(vid, 3, 2); }},
        {"moveSpeedKeyframe", [&](TimelineViewModel& e) { e.moveSpeedKeyframe(vid, speedKey, 1, 3); }},
        {"deleteSpeedKeyframe", [&](TimelineViewModel& e) { e.deleteSpeedKeyframe(vid, speedKey); }},
        {"clearSpeedKeyframes", [&](TimelineViewModel& e) { e.clearSpeedKeyframes(vid); }},
        {"setSpeedKeyframeEasing", [&](TimelineViewModel& e) { e.setSpeedKeyframeEasing(vid, speedKey, L); }},
        {"beginVolumeChange", [&](TimelineViewModel& e) { EXPECT_FALSE(e.beginVolumeChange(aid)); }},
        {"setClipVolumeLive", [&](TimelineViewModel& e) { e.setClipVolumeLive(aid, 0.2); }},
        {"addVolumeKeyframe",
         [&](TimelineViewModel& e) { EXPECT_FALSE(e.addVolumeKeyframe(aid, true, 2, 1)); }},
        {"addVolumeAutomation",
         [&](TimelineViewModel& e) { EXPECT_FALSE(e.addVolumeAutomation(aid, 2, 1)); }},
        {"moveVolumeKeyframe", [&](TimelineViewModel& e) { e.moveVolumeKeyframe(aid, volumeKey, 2, 1); }},
        {"deleteVolumeKeyframe", [&](TimelineViewModel& e) { e.deleteVolumeKeyframe(aid, volumeKey); }},
        {"clearVolumeKeyframes", [&](TimelineViewModel& e) { e.clearVolumeKeyframes(aid); }},
        {"setVolumeKeyframeEasing",
         [&](TimelineViewModel& e) { e.setVolumeKeyframeEasing(aid, volumeKey, L); }},
        {"applyCompositionPreset",
         [&](TimelineViewModel& e) { e.applyCompositionPreset(CompositionPreset::splitHorizontal); }},
    };
    // This writes to the project directly and not through the engine, so it leaves no undo step
    // and the loop can go on expecting an empty stack. `before` must be taken after it.
    app().currentProject.modify([](std::optional<Project>& p) {
        p->timeline.videoTracks[1].clips = {clipSpan(0, 2)}; // a second picture for the layout
    });
    const Project before = current();
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // The message is the same for each edit. Without this reset, the toast of one refusal
        // would hide that the next edit raised none.
        app().toastMessage = std::nullopt;
        edit(engine());
        EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Track is being edited by Ana"));
        // The stack must stay empty even for the `begin` calls, so the hold has to be checked
        // before any state is saved.
        EXPECT_TRUE(history().undoStack().empty());
        EXPECT_TRUE(current() == before);
    }

    // The track's own lock does not stop them, and neither do other tracks' holders.
    otherDevices.locked = {timeline().videoTracks[1].id};
    app().currentProject.modify(
        [](std::optional<Project>& p) { p->timeline.videoTracks[0].isLocked = true; });
    engine().changeSpeed(vid, 2);
    engine().addEffect(EffectType::vignette, vid);
    EXPECT_EQ(currentClip(vid).speed, 2);
    // Exactly two steps, one for the speed and one for the effect, also show that none of the
    // refused edits above left one behind.
    EXPECT_EQ(history().undoStack().size(), 2u);
}

TEST_F(EngineGestures, NumbersThatAreNotFiniteAreRefused) {
    const Uuid vid = video.id;
    const Uuid aid = audio.id;
    const Uuid effect = contrast.id;
    const Uuid key = contrast.keyframes[kIntensity][0].id;
    const Uuid speedKey = video.speedKeyframes[0].id;
    const Uuid volumeKey = audio.volumeKeyframes[0].id;
    // The three values need separate passes because they behave differently in comparisons: NaN
    // fails every ordered one, while the infinities would pass a check of only one bound.
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        SCOPED_TRACE(bad);
        // The list is built anew in each pass because the lambdas capture `bad` by reference. Each
        // entry passes it as one argument and keeps the others finite, so a refusal can only come
        // from that argument.
        const std::vector<std::pair<const char*, std::function<void(TimelineViewModel&)>>> edits = {
            {"parameter value",
             [&](TimelineViewModel& e) { e.updateEffectParameter(effect, vid, kIntensity, bad); }},
            {"plain parameter value",
             [&](TimelineViewModel& e) {
                 // The contrast effect has keyframes for `kIntensity` alone, so a write to "other"
                 // takes the path for plain values. The entry before it takes the keyframed path,
                 // and both need the check.
                 e.updateEffectParameter(effect, vid, QStringLiteral("other"), bad);
             }},
            {"keyframe time",
             [&](TimelineViewModel& e) { e.addPropertyKeyframe(vid, effect, kIntensity, bad, 1); }},
            {"keyframe value",
             [&](TimelineViewModel& e) { e.addPropertyKeyframe(vid, effect, kIntensity, 1, bad); }},
            {"keyframe move",
             [&](TimelineViewModel& e) { e.movePropertyKeyframe(vid, effect, kIntensity, key, bad, 1); }},
            {"keyframe move value",
             [&](TimelineViewModel& e) { e.movePropertyKeyframe(vid, effect, kIntensity, key, 1, bad); }},
            {"speed", [&](TimelineViewModel& e) { e.changeSpeed(vid, bad); }},
            {"live speed", [&](TimelineViewModel& e) { e.setClipSpeedLive(vid, bad); }},
            {"speed keyframe time", [&](TimelineViewModel& e) { e.addSpeedKeyframe(vid, true, bad, 1); }},
            {"speed keyframe speed", [&](TimelineViewModel& e) { e.addSpeedKeyframe(vid, false, 1, bad); }},
            {"speed automation", [&](TimelineViewModel& e) { e.addSpeedAutomation(vid, bad, 1); }},
            {"speed keyframe move",
             [&](TimelineViewModel& e) { e.moveSpeedKeyframe(vid, speedKey, 1, bad); }},
            {"live volume", [&](TimelineViewModel& e) { e.setClipVolumeLive(aid, bad); }},
            {"volume keyframe", [&](TimelineViewModel& e) { e.addVolumeKeyframe(aid, true, bad, 1); }},
            {"volume automation", [&](TimelineViewModel& e) { e.addVolumeAutomation(aid, 1, bad); }},
            {"volume keyframe move",
             [&](TimelineViewModel& e) { e.moveVolumeKeyframe(aid, volumeKey, bad, 1); }},
            {"layer start", [&](TimelineViewModel& e) { e.addAdjustmentLayer(adjustmentTrackID(), bad); }},
            {"layer move",
             [&](TimelineViewModel& e) { e.moveAdjustmentLayer(layerID(), adjustmentTrackID(), bad); }},
            {"layer duration",
             [&](TimelineViewModel& e) { e.resizeAdjustmentLayer(layerID(), adjustmentTrackID(), 1, bad); }},
        };
        const Project before = current();
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(name);
            edit(engine());
            // Refused edits must not save an undo state first. Otherwise the user would get a step
            // that takes nothing back.
            EXPECT_TRUE(history().undoStack().empty());
            EXPECT_TRUE(current() == before);
        }
        // A playhead that is not a number adds no keyframe at it either.
        app().setCurrentTime(bad);
        // The value 5 is fine here, but the parameter is keyframed and the write needs a time. It
        // must not fall back to the stored value, which the comparison with `before` would reveal.
        engine().updateEffectParameter(effect, vid, kIntensity, 5);
        engine().togglePropertyKeyframeAtPlayhead(vid, effect, kIntensity);
        EXPECT_TRUE(history().undoStack().empty());
        EXPECT_TRUE(current() == before);
        // The playhead is put back so that the next pass tests its own arguments and not a bad
        // time left over from this one.
        app().setCurrentTime(2);
    }
    // The project still saves.
    engine().changeSpeed(vid, 2);
    // The speed change gives the project something to save, and the three seconds let the delayed
    // save run. A cleared flag then shows that the save went through.
    env.scheduler.advance(3s);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
}
