// The clip inspector, continued: the analysis flows (ducking, stabilisation, reframing) against
// a recording fake, the transition section, and writes that land in the inspected clip.
#include "ClipInspectorTestSupport.h"
#include "support/RunQueueWait.h"

namespace {

TEST_F(ClipInspector, DuckingRunShowsProgressCancelsAndClears) {
    const Clip voice = clipSpan(0, 5);
    openClips({voice});
    show(voice.id);
    click(view->tabButton(InspectorTab::audio));
    auto* duck = view->section<AutoDuckSection>();
    EXPECT_EQ(duck->levelSlider()->valueText(), "20%");
    EXPECT_EQ(duck->sensitivitySlider()->valueText(), "50%");
    typeInspectorValue(duck->sensitivitySlider(), "75");
    EXPECT_DOUBLE_EQ(state->duckSensitivity, 0.75);
    EXPECT_FALSE(duck->cancelButton()->isVisible());

    click(duck->duckButton());
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].clipID, voice.id);
    EXPECT_DOUBLE_EQ(fake.requests[0].a, 0.2);
    EXPECT_DOUBLE_EQ(fake.requests[0].b, 0.75);
    EXPECT_TRUE(duck->duckButton()->isBusy());
    EXPECT_FALSE(duck->duckButton()->isEnabled());
    EXPECT_TRUE(duck->cancelButton()->isVisible());
    // The search for speech tells how far it has come.
    ASSERT_TRUE(fake.requests[0].progress);
    fake.requests[0].progress(0.42);
    QApplication::processEvents();
    EXPECT_EQ(duck->duckButton()->text(), "Looking for speech... 42%");
    QTest::mouseClick(duck->duckButton(), Qt::LeftButton); // disabled: no second run
    EXPECT_EQ(fake.requests.size(), 1u);
    // The running flag belongs to the state: another clip's inspector shows it too.
    show(voice.id);
    duck = view->section<AutoDuckSection>();
    EXPECT_TRUE(duck->duckButton()->isBusy());
    fake.answer();
    QApplication::processEvents();
    EXPECT_FALSE(duck->duckButton()->isBusy());
    EXPECT_TRUE(duck->duckButton()->isEnabled());

    // Cancelled: the flag clears at once and the run's context is gone, so its answer is dropped.
    click(duck->duckButton());
    click(duck->cancelButton());
    EXPECT_FALSE(duck->duckButton()->isBusy());
    EXPECT_TRUE(fake.requests.back().context.isNull());
    // Clear Ducking with nothing overlapping does nothing.
    click(duck->clearButton());
    EXPECT_TRUE(actionNames().empty());
}

TEST_F(ClipInspector, DuckButtonRunsTheEnginesDuckingOnRealSound) {
    // A short tone between two seconds of silence: one stretch of "voice" (a level well above its
    // neighbourhood's, as words stand out of the pauses between them).
    const QString burst = test::cachedFixture(QStringLiteral("tone-burst-0.3s-pad-1s.wav"), [](const QString& out) {
        return test::runTool(QStringLiteral("sox"), {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", out, "synth",
                                                     "0.3", "sine", "440", "vol", "0.5", "pad", "1", "1"}) == 0;
    });
    ASSERT_TRUE(QFileInfo::exists(burst));
    Clip voice = clipSpan(0, 2.3, 1, MediaType::audio);
    voice.mediaReference.url = QUrl::fromLocalFile(burst);
    const Clip bed = clipSpan(0, 3);
    openClips({bed}, {voice});
    state = std::make_unique<ClipInspectorState>(engineClipAnalyses(engine()));
    show(voice.id);
    auto* duck = view->section<AutoDuckSection>();
    click(duck->duckButton());
    EXPECT_TRUE(duck->duckButton()->isBusy());
    const cutova::test::MachineDeadline timer(30);
    while (duck->duckButton()->isBusy() && !timer.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(duck->duckButton()->isBusy());
    EXPECT_TRUE(duck->duckButton()->isEnabled());
    // The engine told the outcome: the tone reads as voice, so the bed is ducked under it.
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_EQ(*app().toastMessage.get(), "Ducked 1 clip across 1 segment");
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto Duck"});
    EXPECT_FALSE(clip(bed.id).volumeKeyframes.empty());
}

TEST_F(ClipInspector, StabilizationFlowWithFailureToastCancelAndModes) {
    const Clip c = clipSpan(0, 5);
    const Clip still = clipSpan(5, 8, 1, MediaType::image);
    openClips({c, still});
    show(c.id);
    auto* stab = view->section<StabilizationSection>();
    EXPECT_FALSE(stab->modeRow()->isVisible());
    click(stab->button());
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].media, c.mediaReference.url);
    EXPECT_EQ(fake.requests[0].a, 0);
    EXPECT_EQ(fake.requests[0].b, 0.5);
    EXPECT_TRUE(stab->button()->isBusy());
    EXPECT_FALSE(stab->button()->isEnabled());
    EXPECT_TRUE(stab->modeRow()->isVisible());
    // The analysis tells how far it has come on the button.
    EXPECT_EQ(stab->button()->text(), "Stabilizing... 0%");
    fake.requests[0].progress(0.42);
    QApplication::processEvents();
    EXPECT_EQ(stab->button()->text(), "Stabilizing... 42%");
    // A failure is told in words, and the flag clears.
    fake.answer(QStringLiteral("the file has no video frames"));
    QApplication::processEvents();
    EXPECT_FALSE(stab->button()->isBusy());
    EXPECT_EQ(stab->button()->text(), "Stabilize Video");
    EXPECT_EQ(app().toastMessage.get(), "Stabilization failed: the file has no video frames");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);

    // Choosing Full is one step, drops the cached analyses and analyses again with the strength.
    click(stab->fullButton());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Effect", "Change Effect"}));
    EXPECT_DOUBLE_EQ(clip(c.id).effects[0].parameters.at("mode"), 1);
    EXPECT_EQ(fake.cleared.size(), 1u);
    EXPECT_EQ(fake.requests.back().a, 1);
    const std::size_t buildsBefore = builds();
    fake.answer();
    QApplication::processEvents();
    EXPECT_GT(builds(), buildsBefore); // success rebuilds the preview
    EXPECT_EQ(stab->fullButton()->buttonStyle().foreground, CutovaColors::textPrimary());

    // Cancel while analysing, then turning off removes the effect and the cache.
    click(stab->translationButton());
    EXPECT_TRUE(stab->cancelButton()->isVisible());
    click(stab->cancelButton());
    EXPECT_FALSE(stab->button()->isBusy());
    click(stab->button());
    EXPECT_TRUE(clip(c.id).effects.empty());
    EXPECT_EQ(fake.cleared.size(), 3u);

    // A still offers no stabilisation, and says why.
    show(still.id);
    stab = view->section<StabilizationSection>();
    EXPECT_FALSE(stab->button()->isEnabled());
    EXPECT_EQ(stab->button()->toolTip(), kStillsNotStabilized);
}

// The editor's own analyses are all there: no control of a video clip is dimmed for want of one.
TEST_F(ClipInspector, TheEditorsAnalysesAreAvailable) {
    Clip c = clipSpan(0, 5);
    c.mediaReference.width = 1920;
    c.mediaReference.height = 1080;
    openClips({c});
    state = std::make_unique<ClipInspectorState>(engineClipAnalyses(engine()));
    Project p = current();
    p.settings.canvasRatio = CanvasRatio::r9_16;
    app().currentProject = p;
    show(c.id);
    EXPECT_TRUE(view->section<StabilizationSection>()->button()->isEnabled());
    auto* reframe = view->section<TransformSection>()->reframeButton();
    EXPECT_TRUE(reframe->isEnabled());
    EXPECT_EQ(reframe->toolTip(), "AI subject tracking — scales and pans to fill canvas");
}

TEST_F(ClipInspector, ReframeButtonPresenceAndProgress) {
    Clip wide = clipSpan(0, 5);
    wide.mediaReference.width = 1920;
    wide.mediaReference.height = 1080;
    const Clip still = clipSpan(5, 8, 1, MediaType::image);
    openClips({wide, still});
    Project p = current();
    for (const auto& [ratio, fits] : std::vector<std::pair<CanvasRatio, bool>>{
             {CanvasRatio::r16_9, true}, {CanvasRatio::original, true}, {CanvasRatio::r9_16, false}}) {
        p.settings.canvasRatio = ratio;
        EXPECT_EQ(clipFitsCanvas(wide, &p), fits);
    }
    show(wide.id);
    auto* reframe = view->section<TransformSection>()->reframeButton();
    EXPECT_TRUE(reframe->isVisible());
    click(reframe);
    EXPECT_EQ(fake.reframed, std::vector<Uuid>{wide.id});
    auto* cancel = view->section<TransformSection>()->reframeCancelButton();
    EXPECT_FALSE(cancel->isVisible());
    engine().autoReframeInProgress = UuidSet{wide.id};
    QApplication::processEvents();
    EXPECT_EQ(reframe->buttonStyle().title, "Analyzing...");
    EXPECT_FALSE(reframe->isEnabled());
    // The analysis tells how far it has come, and the run can be stopped.
    engine().autoReframeProgress = std::unordered_map<Uuid, double>{{wide.id, 0.426}};
    QApplication::processEvents();
    EXPECT_EQ(reframe->buttonStyle().title, "Analyzing... 42%");
    ASSERT_TRUE(cancel->isVisible());
    click(cancel);
    EXPECT_EQ(fake.reframeCancelled, std::vector<Uuid>{wide.id});
    engine().autoReframeProgress = std::unordered_map<Uuid, double>{};
    engine().autoReframeInProgress = UuidSet{};
    QApplication::processEvents();
    EXPECT_EQ(reframe->buttonStyle().title, "Auto-Reframe");
    EXPECT_FALSE(cancel->isVisible());
    show(still.id);
    EXPECT_FALSE(view->section<TransformSection>()->reframeButton()->isVisible());
}

TEST_F(ClipInspector, TransitionSectionPresenceButtonsAndDuration) {
    Clip first = clipSpan(0, 5);
    Clip second = clipSpan(5, 10);
    second.inTransition = Transition(TransitionType::crossDissolve, 1.0);
    const Clip alone = clipSpan(0, 5);
    open(projectWith({trackOf("V1", TrackType::video, {first, second}), trackOf("V2", TrackType::video, {alone})}));
    engine();
    int shownPanel = 0;
    ClipInspectorOptions options;
    options.onShowTransitions = [&] { ++shownPanel; };
    show(alone.id, options);
    EXPECT_FALSE(view->section<TransitionSection>()->isVisible());
    EXPECT_EQ(view->shownSections(InspectorTab::video).size(), 5u);

    show(first.id, options);
    auto* section = view->section<TransitionSection>();
    EXPECT_TRUE(section->addButton()->isVisible());
    EXPECT_FALSE(section->removeButton()->isVisible());
    click(section->addButton());
    EXPECT_EQ(app().pendingTransitionClipID.get(), first.id);
    EXPECT_EQ(shownPanel, 1);

    // With only the transition selected, "Change" still hands its clip to the panel.
    app().pendingTransitionClipID = std::nullopt;
    app().selectedTransitionClipID = second.id;
    show(second.id, options);
    section = view->section<TransitionSection>();
    EXPECT_EQ(section->kindName()->text(), "Cross Dissolve");
    EXPECT_EQ(section->durationSlider()->valueText(), "1.0s");
    click(section->changeButton());
    EXPECT_EQ(app().pendingTransitionClipID.get(), second.id);
    EXPECT_EQ(shownPanel, 2);
    // One drag of the duration is one step.
    dragInspectorSlider(section->durationSlider(), 0.3, 0.9);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Transition Duration"});
    EXPECT_NEAR(clip(second.id).inTransition->duration, 0.1 + 0.9 * 2.9, 0.02);
    app().undoLastEdit();
    EXPECT_DOUBLE_EQ(clip(second.id).inTransition->duration, 1.0);
    QApplication::processEvents();
    click(section->removeButton());
    EXPECT_FALSE(clip(second.id).inTransition);
    EXPECT_TRUE(section->addButton()->isVisible());
}

// Three butted clips, A playing to its file end and B starting at its file start, so both are
// trimmed for the handles: every kind, added through the inspector and the transitions panel,
// resized with the section's slider and removed, leaves the track without a gap.
TEST_F(ClipInspector, TransitionsOfEveryKindLeaveTheTrackWithoutGaps) {
    const auto butted = [](double start, double mediaStart, double duration) {
        Clip c(media(MediaType::video, 10), start);
        c.mediaStart = mediaStart;
        c.mediaDuration = duration;
        return c;
    };
    const Clip a = butted(0, 0, 10), b = butted(10, 0, 6), c = butted(16, 0, 4);
    openClips({a, b, c});
    const Project before = current();
    SidebarTransitionsPanel panel(app(), engine());
    panel.resize(300, 800);
    panel.show();
    ClipInspectorOptions options;
    options.onShowTransitions = [] {};
    const auto expectGapFree = [&](const char* when) {
        const auto spans = spansOf(timeline().videoTracks[0].clips);
        ASSERT_EQ(spans.size(), 3u);
        EXPECT_NEAR(spans[0].first, 0, 1e-9) << when;
        EXPECT_NEAR(spans[1].first, spans[0].second, 1e-9) << when;
        EXPECT_NEAR(spans[2].first, spans[1].second, 1e-9) << when;
    };
    for (const auto& entry : enumEntries(TransitionType{})) {
        SCOPED_TRACE(entry.raw);
        const TransitionType kind = entry.value;
        show(b.id, options);
        auto* section = view->section<TransitionSection>();
        click(section->addButton());
        panel.setSelectedCategory(category(kind));
        QApplication::processEvents();
        const auto kinds = SidebarTransitionsPanel::filteredTransitions(category(kind), {});
        const auto at = size_t(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
        ASSERT_LT(at, panel.tiles().size());
        QTest::mouseClick(panel.tiles()[at], Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(clip(b.id).inTransition);
        EXPECT_EQ(clip(b.id).inTransition->type, kind);
        EXPECT_EQ(actionNames().back(), "Add Transition");
        expectGapFree("added");
        section = view->section<TransitionSection>();
        dragInspectorSlider(section->durationSlider(), 0.1, 0.9);
        EXPECT_GT(clip(b.id).inTransition->duration, 2.5);
        expectGapFree("resized");
        click(section->removeButton());
        EXPECT_FALSE(clip(b.id).inTransition);
        EXPECT_EQ(actionNames().back(), "Remove Transition");
        expectGapFree("removed");
        // Back to the butted clips with their full media for the next kind.
        while (!history().undoStack().empty()) app().undoLastEdit();
        ASSERT_TRUE(current() == before);
    }
}

TEST_F(ClipInspector, SliderWritesLandInTheInspectedClipWhateverIsSelected) {
    const Clip a = clipSpan(0, 5);
    const Clip b = clipSpan(5, 10);
    openClips({a, b});
    show(b.id);
    auto* rotation = view->section<TransformSection>()->row("Rotation");
    for (const auto& selection : {std::optional<Uuid>(), std::optional<Uuid>(a.id)}) {
        app().selectedClipIDs = selection ? UuidSet{*selection} : UuidSet{};
        app().selectedTransitionClipID = selection ? std::nullopt : std::optional<Uuid>(b.id);
        dragInspectorSlider(rotation->slider(), 0.5, 0.75);
        const auto& effects = clip(b.id).effects;
        ASSERT_EQ(effects.size(), 1u); // the same effect each time, never a second one
        EXPECT_NEAR(effects[0].parameters.at("degrees"), 180, 1);
        EXPECT_TRUE(clip(a.id).effects.empty());
    }
}

TEST_F(ClipInspector, KeyframeAtThePlayheadFollowsTheSpeedRamp) {
    // A ramp from speed 1 to 3 over 10 s of media: the playhead 2 s into the clip shows media
    // time 2 at constant speed, but more through the ramp.
    Clip c = clipSpan(0, 10);
    c.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(10, 3, L)};
    openClips({c});
    app().setCurrentTime(2);
    const double t = *engine().playheadKeyframeTime(clip(c.id));
    ASSERT_GT(std::abs(t - 2), 0.1);
    Effect e(EffectType::brightness);
    e.keyframes["intensity"] = {PropertyKeyframe(t, 0.5, L)};
    c.effects = {e};
    openClips({c});
    app().setCurrentTime(2);
    KeyframeableParameterRow row(app(), engine(), c.id, e, {"intensity", {-1, 1}});
    EXPECT_TRUE(row.diamond()->isFilled());
    // The diamond removes that keyframe, and a new one lands at the ramped media time.
    QTest::mouseClick(row.diamond(), Qt::LeftButton);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Delete Keyframe"});
    row.setEffect(clip(c.id).effects[0]);
    EXPECT_FALSE(row.diamond()->isFilled());
    QTest::mouseClick(row.diamond(), Qt::LeftButton);
    const auto& keys = clip(c.id).effects[0].keyframes.at("intensity");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NEAR(keys[0].time, t, 1e-9);
}

} // namespace
