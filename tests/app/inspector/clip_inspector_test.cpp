// The clip inspector over a real engine and app state, driven with real mouse and key events: the
// tabs per media kind, the header's rename, the transform rows' typed values and drags, masks,
// speed and its ramp, the audio sections, each change counted in the undo history.
#include "ClipInspectorTestSupport.h"

namespace {

TEST(ClipInspectorModel, TabsRawValuesAndClipTime) {
    EXPECT_EQ(inspectorTabFromRaw("color"), InspectorTab::color);
    EXPECT_EQ(inspectorTabFromRaw("colour"), std::nullopt);
    EXPECT_EQ(rawValue(InspectorTab::effects), "effects");
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{75.5, "01:15:15"}, Case{3725.5, "62:05:15"}, Case{0.999, "00:00:29"},
                          Case{61.25, "01:01:07"}, Case{0, "00:00:00"}})
        EXPECT_EQ(formatClipTime(c.seconds), c.text) << c.seconds;
}

TEST_F(ClipInspector, TabsPerMediaKindAndTheSelectedTabFollowingTheClip) {
    const Clip video = clipSpan(0, 5);
    const Clip still = clipSpan(5, 8, 1, MediaType::image);
    const Clip sound = clipSpan(0, 5, 1, MediaType::audio);
    const Clip other = clipSpan(8, 9);
    openClips({video, still, other}, {sound});
    using T = InspectorTab;
    struct Case {
        Uuid clip;
        std::optional<T> pressed; // a tab pressed while the clip is shown
        std::vector<T> tabs;
        T shown;
    };
    // One state, as the editor keeps it from clip to clip.
    const Case cases[] = {
        {video.id, T::audio, {T::video, T::audio, T::color, T::effects}, T::audio},
        {still.id, std::nullopt, {T::video, T::color, T::effects}, T::video}, // no audio tab: the first
        {still.id, T::color, {T::video, T::color, T::effects}, T::color},
        {sound.id, std::nullopt, {T::audio, T::effects}, T::audio}, // colour gone: the first
        {video.id, std::nullopt, {T::video, T::audio, T::color, T::effects}, T::audio}, // kept
        {other.id, T::effects, {T::video, T::audio, T::color, T::effects}, T::effects},
    };
    for (const Case& c : cases) {
        show(c.clip);
        if (c.pressed) click(view->tabButton(*c.pressed));
        EXPECT_EQ(view->shownTabs(), c.tabs);
        EXPECT_EQ(view->selectedTab(), c.shown);
        EXPECT_EQ(view->tabButton(T::audio)->toolTip(), "Audio");
    }
    // The audio tab of an audio clip has no separation section; of a video clip it does.
    show(sound.id);
    click(view->tabButton(T::audio));
    EXPECT_EQ(view->shownSections(T::audio).size(), 5u);
    EXPECT_FALSE(view->section<AudioSeparationSection>()->isVisible());
    show(video.id);
    click(view->tabButton(T::audio));
    EXPECT_EQ(view->shownSections(T::audio).size(), 6u);
    // A clip that goes away shows the empty state, and comes back with an undo.
    engine().deleteClip(video.id);
    QApplication::processEvents();
    EXPECT_TRUE(view->emptyLabel()->isVisible());
    EXPECT_TRUE(view->shownTabs().empty());
    app().undoLastEdit();
    QApplication::processEvents();
    EXPECT_FALSE(view->emptyLabel()->isVisible());
}

TEST_F(ClipInspector, HeaderRenamesWithReturnCancelsWithEscapeAndClearsWithEmptyText) {
    const Clip c = clipSpan(61.25, 66.25, 2); // 10 s of media at speed 2
    openClips({c});
    show(c.id);
    ClipHeaderSection* header = view->header(InspectorTab::video);
    EXPECT_EQ(header->nameLabel()->text(), "take.mov");
    EXPECT_EQ(header->durationLabel()->text(), "00:05:00");
    EXPECT_EQ(header->positionLabel()->text(), "01:01:07");

    struct Case {
        QString typed;
        int key;
        std::optional<QString> label;
        std::size_t steps;
    };
    const Case cases[] = {
        {QString(), Qt::Key_Return, QStringLiteral("take.mov"), 1}, // unchanged text still names it
        {QStringLiteral("Interview"), Qt::Key_Return, QStringLiteral("Interview"), 2},
        {QStringLiteral("Never"), Qt::Key_Escape, QStringLiteral("Interview"), 2},
        {QStringLiteral(""), Qt::Key_Return, std::nullopt, 3}, // empty: the file name again
    };
    bool first = true;
    for (const Case& k : cases) {
        QTest::mouseDClick(header->nameLabel(), Qt::LeftButton);
        ASSERT_TRUE(header->isEditingLabel());
        if (!first) header->nameField()->setText(k.typed);
        first = false;
        QTest::keyClick(header->nameField(), Qt::Key(k.key));
        QApplication::processEvents();
        EXPECT_FALSE(header->isEditingLabel());
        EXPECT_EQ(clip(c.id).label, k.label) << k.typed.toStdString();
        EXPECT_EQ(steps(), k.steps);
    }
    EXPECT_EQ(actionNames().back(), "Rename Clip");
    EXPECT_EQ(header->nameLabel()->text(), "take.mov");
    // A tab press closes an open field without renaming.
    QTest::mouseDClick(header->nameLabel(), Qt::LeftButton);
    header->nameField()->setText(QStringLiteral("Lost"));
    click(view->tabButton(InspectorTab::effects));
    EXPECT_FALSE(header->isEditingLabel());
    EXPECT_EQ(steps(), 3u);
}

TEST_F(ClipInspector, TransformTypedValuesAreOneStepEachInTheRowsUnit) {
    const Clip c = clipSpan(0, 10);
    openClips({c});
    show(c.id);
    auto* section = view->section<TransformSection>();
    EXPECT_FALSE(section->resetButton()->isVisible());
    EXPECT_EQ(section->row("Scale")->slider()->valueText(), "100%");
    EXPECT_EQ(section->row("Rotation")->slider()->valueText(), "0.0°");
    struct Case {
        const char* row;
        QString typed;
        const char* key;
        std::optional<double> stored; // none: refused, nothing written and no step
        const char* shown;
    };
    const Case cases[] = {
        {"Scale", "150", "x", 1.5, "150%"},        {"Scale", "600", "y", 5.0, "500%"},
        {"Scale", "5", "x", 0.1, "10%"},           {"Opacity", " 50\t", "value", 0.5, "50%"},
        {"Rotation", "-400", "degrees", -360, "-360.0°"}, {"Position X", "2", "translateX", 1.0, "1.00"},
        {"Opacity", "25%", "value", 0.25, "25%"}, {"Opacity", "abc", "value", std::nullopt, "25%"},
        {"Scale", "", "x", std::nullopt, "10%"},
    };
    std::size_t expectedSteps = 0;
    for (const Case& k : cases) {
        auto* row = section->row(k.row);
        typeInspectorValue(row->slider(), k.typed);
        QApplication::processEvents();
        if (k.stored) ++expectedSteps;
        EXPECT_EQ(steps(), expectedSteps) << k.row << " " << k.typed.toStdString();
        EXPECT_EQ(row->slider()->valueText(), k.shown) << k.row;
        if (k.stored) {
            const Effect& effect = *std::find_if(clip(c.id).effects.begin(), clip(c.id).effects.end(),
                                                 [&](const Effect& e) { return e.type == row->plan().type; });
            EXPECT_DOUBLE_EQ(effect.parameters.at(k.key), *k.stored) << k.row;
        }
    }
    // The Scale row writes both axes.
    const Effect& scale = clip(c.id).effects.front();
    EXPECT_DOUBLE_EQ(scale.parameters.at("x"), scale.parameters.at("y"));
    // A typed value made its effect before the step: undo keeps the effect at its defaults.
    app().undoLastEdit();
    EXPECT_EQ(clip(c.id).effects.size(), 4u);
    QApplication::processEvents();
    EXPECT_TRUE(section->resetButton()->isVisible());
}

TEST_F(ClipInspector, TransformDragIsOneStepAndResetOneStepPerEffect) {
    Clip c = clipSpan(0, 10);
    c.effects = {Effect(EffectType::rotation, {{"degrees", 45}}), Effect(EffectType::brightness)};
    openClips({c});
    show(c.id);
    auto* section = view->section<TransformSection>();
    EXPECT_EQ(section->row("Rotation")->slider()->valueText(), "45.0°");
    dragInspectorSlider(section->row("Opacity")->slider(), 0.9, 0.25);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    const Effect& opacity = clip(c.id).effects.back();
    EXPECT_EQ(opacity.type, EffectType::opacity);
    EXPECT_NEAR(opacity.parameters.at("value"), 0.25, 0.01);
    app().undoLastEdit(); // the drag made the effect after its step: undo removes it
    EXPECT_EQ(clip(c.id).effects.size(), 2u);
    dragInspectorSlider(section->row("Scale")->slider(), 0.5, 0.6);
    QApplication::processEvents();
    click(section->resetButton());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Change Effect", "Remove Effect", "Remove Effect"}));
    EXPECT_EQ(clip(c.id).effects.size(), 1u);
    EXPECT_FALSE(section->resetButton()->isVisible());
    // The diamond keyframes the whole transform at the playhead.
    app().setCurrentTime(4);
    click(section->diamond());
    QApplication::processEvents();
    EXPECT_TRUE(section->diamond()->isFilled());
    EXPECT_EQ(section->diamond()->toolTip(), "Remove transform keyframe");
    EXPECT_EQ(actionNames().back(), "Add Keyframe");
}

// The mouse wheel over a slider scrolls the inspector and leaves the value alone.
TEST_F(ClipInspector, WheelOverASliderScrollsTheInspector) {
    const Clip c = clipSpan(0, 10);
    openClips({c});
    show(c.id);
    view->resize(320, 300);
    QApplication::processEvents();
    auto* bar = view->section<TransformSection>()->row("Opacity")->slider()->slider();
    QScrollArea* scroll = nullptr;
    for (QWidget* w = bar->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    const int knob = bar->value();
    const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
    QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel); // as the window system delivers it, so it may travel up
    qApp->notify(bar, &wheel); // sendEvent would mark it as synthesized, which stays where it lands
    QApplication::processEvents();
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(bar->value(), knob);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(clip(c.id).effects.empty());
}

// The shown button under `root` whose accessible name is `name`, or null.
QAbstractButton* accessibleButton(QWidget* root, const QString& name) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        if (face && button->isVisibleTo(root) && face->text(QAccessible::Name) == name) return button;
    }
    return nullptr;
}

// The add buttons and the mask shape options are found by their names through accessibility, and
// pressing what is found does what it says.
TEST_F(ClipInspector, AddButtonsAndMaskShapesHaveAccessibleNames) {
    const Clip a = clipSpan(0, 5), b = clipSpan(5, 10);
    openClips({a, b});
    ClipInspectorOptions options;
    options.onShowTransitions = [] {};
    options.colorTab = makeClipColorTab;
    show(b.id, options);
    const auto named = [&](const QString& name) { return accessibleButton(view.get(), name); };
    for (const char* name : {"Add Mask", "Add Transition"}) EXPECT_NE(named(name), nullptr) << name;
    click(named("Add Mask"));
    ASSERT_NE(named("Ellipse"), nullptr);
    ASSERT_NE(named("Rectangle"), nullptr);
    click(named("Ellipse"));
    EXPECT_EQ(clip(b.id).effects.front().parameters.at("maskShape"), 1);
    click(view->tabButton(InspectorTab::color));
    for (const char* name : {"Add RGB Curves", "Add HSL Correction"}) {
        QAbstractButton* button = named(name);
        ASSERT_NE(button, nullptr) << name;
        click(button);
    }
    EXPECT_EQ(clip(b.id).effects.size(), 3u);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Effect", "Change Effect", "Add Effect", "Add Effect"}));
}

// The transition section's Remove and the audio tab's Clear Ducking are named for what they do, so
// a screen reader can find and press them.
TEST_F(ClipInspector, RemoveTransitionAndClearDuckingHaveAccessibleNames) {
    const Clip a = clipSpan(0, 5);
    Clip b = clipSpan(5, 10);
    b.inTransition = Transition(TransitionType::crossDissolve, 1.0);
    openClips({a, b});
    ClipInspectorOptions options;
    options.onShowTransitions = [] {};
    show(b.id, options);
    QAbstractButton* remove = accessibleButton(view.get(), QStringLiteral("Remove Transition"));
    ASSERT_NE(remove, nullptr);
    click(remove);
    EXPECT_FALSE(clip(b.id).inTransition.has_value());
    click(view->tabButton(InspectorTab::audio));
    EXPECT_NE(accessibleButton(view.get(), QStringLiteral("Clear Ducking")), nullptr);
}

TEST_F(ClipInspector, MaskCardsAddToggleShapeSlidersAndRemove) {
    const Clip c = clipSpan(0, 10);
    openClips({c});
    show(c.id);
    auto* masks = view->section<ShapeMaskSection>();
    EXPECT_TRUE(masks->cards().empty());
    click(masks->addButton());
    click(masks->addButton());
    ASSERT_EQ(masks->cards().size(), 2u);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Effect", "Add Effect"}));
    MaskCard* card = masks->cards()[0];
    EXPECT_EQ(card->featherSlider()->valueText(), "20");
    EXPECT_EQ(card->expansionSlider()->valueText(), "0.00");
    EXPECT_EQ(card->rectangleButton()->buttonStyle().foreground, CutovaColors::textPrimary());

    click(card->rectangleButton()); // already selected: still a step
    click(card->ellipseButton());
    EXPECT_DOUBLE_EQ(clip(c.id).effects[0].parameters.at("maskShape"), 1);
    EXPECT_EQ(card->ellipseButton()->buttonStyle().foreground, CutovaColors::textPrimary());
    dragInspectorSlider(card->expansionSlider(), 0.5, 0.25);
    EXPECT_NEAR(clip(c.id).effects[0].parameters.at("maskExpansion"), -0.25, 0.01);
    click(card->invertSwitch());
    EXPECT_DOUBLE_EQ(clip(c.id).effects[0].parameters.at("maskInvert"), 1);
    click(card->enableButton());
    EXPECT_FALSE(clip(c.id).effects[0].isEnabled);
    EXPECT_EQ(card->enableButton()->buttonStyle().symbol, "eye.slash");
    EXPECT_EQ(masks->cards()[0], card); // the card stayed through every change
    // The diamond keyframes the mask's geometry in one step.
    app().setCurrentTime(2);
    click(card->diamond());
    EXPECT_TRUE(clip(c.id).effects[0].hasKeyframes("maskCenterX"));
    EXPECT_TRUE(card->diamond()->isFilled());
    click(card->removeButton());
    EXPECT_EQ(masks->cards().size(), 1u);
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Add Effect", "Add Effect", "Change Effect", "Change Effect", "Change Effect",
                                    "Change Effect", "Toggle Effect", "Add Keyframe", "Remove Effect"}));
}

TEST_F(ClipInspector, SpeedChipsSliderAndRamp) {
    const Clip c = clipSpan(0, 5, 2); // 10 s of media at speed 2
    openClips({c});
    show(c.id);
    click(view->tabButton(InspectorTab::audio));
    auto* speed = view->section<SpeedSection>();
    EXPECT_EQ(speed->slider()->valueText(), "2.00x");
    EXPECT_TRUE(speed->chips()[2]->isSelected());
    click(speed->chips()[2]); // the selected chip still records a step
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Speed"});
    // One drag is one step, however many values it passes through.
    dragInspectorSlider(speed->slider(), 0.2, 0.05);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Change Speed", "Change Speed"}));
    EXPECT_NEAR(clip(c.id).speed, 0.25 + 0.05 * 3.75, 0.01);
    app().undoLastEdit();
    EXPECT_DOUBLE_EQ(clip(c.id).speed, 2);
    QApplication::processEvents();
    // The speed typed as it reads, unit and all, is one step.
    typeInspectorValue(speed->slider(), QStringLiteral("3.00x"));
    EXPECT_DOUBLE_EQ(clip(c.id).speed, 3);
    EXPECT_EQ(actionNames().size(), 2u);
    app().undoLastEdit();
    QApplication::processEvents();

    click(speed->rampSwitch());
    const Clip& ramped = clip(c.id);
    ASSERT_EQ(ramped.speedKeyframes.size(), 3u);
    EXPECT_EQ(builders::times(ramped.speedKeyframes), (std::vector<double>{0, 5, 10}));
    for (const auto& k : ramped.speedKeyframes)
        EXPECT_DOUBLE_EQ(k.speed, 2);
    EXPECT_FALSE(speed->slider()->isEnabled());
    EXPECT_FALSE(speed->chips()[0]->isEnabled());
    EXPECT_TRUE(speed->rampHint()->isVisible());
    click(speed->rampSwitch());
    EXPECT_TRUE(clip(c.id).speedKeyframes.empty());
    EXPECT_TRUE(speed->slider()->isEnabled());
    EXPECT_EQ(actionNames().back(), "Clear Speed Keyframes");
}

TEST_F(ClipInspector, VoiceTilesOnStateAndOneTapSections) {
    const auto preset = [](const char* name) {
        for (const auto& p : voicePresets())
            if (p.name == name) return p;
        return VoicePreset{};
    };
    struct Case {
        const char* what;
        std::vector<Effect> effects;
        std::vector<bool> on; // Chipmunk, Deep Voice, Echo, Cathedral, Radio, Telephone
    };
    Effect disabled(EffectType::pitchShift, {{"semitones", 6}});
    disabled.isEnabled = false;
    Effect missingKey(EffectType::echo, {{"delayTime", 0.35}, {"feedback", 0.5}});
    missingKey.parameters.erase("mix");
    const Case cases[] = {
        {"none", {}, {0, 0, 0, 0, 0, 0}},
        {"chipmunk and echo", {Effect(EffectType::pitchShift, {{"semitones", 6}}), Effect(EffectType::echo, preset("Echo").parameters)}, {1, 0, 1, 0, 0, 0}},
        {"within 0.01", {Effect(EffectType::pitchShift, {{"semitones", -6.009}})}, {0, 1, 0, 0, 0, 0}},
        {"off by 0.02", {Effect(EffectType::pitchShift, {{"semitones", -6.02}})}, {0, 0, 0, 0, 0, 0}},
        {"disabled", {disabled}, {0, 0, 0, 0, 0, 0}},
        {"missing key", {missingKey}, {0, 0, 0, 0, 0, 0}},
        {"radio", {Effect(EffectType::equalizer, preset("Radio").parameters)}, {0, 0, 0, 0, 1, 0}},
    };
    for (const Case& k : cases) {
        Clip c = clipSpan(0, 5);
        c.effects = k.effects;
        std::vector<bool> on;
        for (const auto& p : voicePresets())
            on.push_back(isVoicePresetOn(c, p));
        EXPECT_EQ(on, k.on) << k.what;
    }
    // Taps: Telephone while Radio is on removes the equaliser; the next applies Telephone.
    Clip c = clipSpan(0, 5);
    c.effects = {Effect(EffectType::equalizer, preset("Radio").parameters)};
    openClips({c});
    show(c.id);
    click(view->tabButton(InspectorTab::audio));
    auto* voices = view->section<VoiceEffectsSection>();
    EXPECT_TRUE(voices->tiles()[4]->isOn());
    click(voices->tiles()[5]);
    EXPECT_FALSE(voices->tiles()[4]->isOn());
    EXPECT_FALSE(voices->tiles()[5]->isOn());
    click(voices->tiles()[5]);
    EXPECT_TRUE(voices->tiles()[5]->isOn());
    // Noise reduction and background removal toggle their effect.
    auto* noise = view->section<NoiseReductionSection>();
    click(noise->button());
    EXPECT_TRUE(noise->button()->isOn());
    click(noise->button());
    EXPECT_FALSE(noise->button()->isOn());
    click(view->tabButton(InspectorTab::video));
    auto* background = view->section<BackgroundRemovalSection>();
    click(background->button());
    EXPECT_TRUE(background->button()->isOn());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Apply Voice Preset", "Apply Voice Preset", "Add Effect",
                                                   "Remove Effect", "Add Effect"}));
    // Detach is offered for the video clip.
    click(view->tabButton(InspectorTab::audio));
    auto* separation = view->section<AudioSeparationSection>();
    EXPECT_EQ(separation->button()->buttonStyle().title, "Detach Audio");
    click(separation->button());
    EXPECT_TRUE(clip(c.id).audioDetached);
    EXPECT_EQ(separation->button()->buttonStyle().title, "Reattach Audio");
}

} // namespace
