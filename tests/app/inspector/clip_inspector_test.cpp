// The clip inspector over a real engine and app state, driven with real mouse and key events: the
// tabs per media kind, the header's rename, the transform rows' typed values and drags, masks,
// speed and its ramp, the audio sections, the analysis flows against a recording fake and the
// transition section, each change counted in the undo history.
#include "core/timeline/TimelineTestSupport.h"
#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "inspector/ClipAudioSections.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/ClipVideoSections.h"
#include "inspector/EffectsListSection.h"
#include "inspector/KeyframeableParameterRow.h"
#include "sidebar/SidebarTransitionsPanel.h"

#include "support/MediaFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Presses the slider's bar at `from`, moves through the way to `to` and releases: one gesture.
void dragInspectorSlider(EffectParameterSlider* slider, double from, double to) {
    auto* bar = slider->slider();
    const int y = bar->height() / 2;
    const auto x = [bar](double f) { return int(6 + f * (bar->width() - 12)); };
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x(from), y));
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(bar, QPoint(x(from + (to - from) * i / 8.0), y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x(to), y));
}

void typeInspectorValue(EffectParameterSlider* slider, const QString& text) {
    QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
    slider->field()->setText(text);
    QTest::keyClick(slider->field(), Qt::Key_Return);
}

// Stands in for the long analyses: records each request and answers when the test says.
struct RecordingAnalyses {
    struct Request {
        QString kind;
        QUrl media;
        Uuid clipID;
        double a = 0, b = 0;
        QPointer<QObject> context;
        ClipAnalyses::Done done;
        ClipAnalyses::Progress progress;
    };
    std::vector<Request> requests;
    std::vector<QUrl> cleared;
    std::vector<Uuid> reframed;

    ClipAnalyses analyses() {
        ClipAnalyses a;
        a.duck = [this](const Uuid& id, double level, double sensitivity, QObject* context, ClipAnalyses::Done done) {
            requests.push_back({"duck", {}, id, level, sensitivity, context, std::move(done)});
        };
        a.stabilize = [this](const QUrl& media, int mode, double strength, QObject* context,
                             ClipAnalyses::Progress progress, ClipAnalyses::Done done) {
            requests.push_back(
                {"stabilize", media, {}, double(mode), strength, context, std::move(done), std::move(progress)});
        };
        a.clearStabilization = [this](const QUrl& media) { cleared.push_back(media); };
        a.reframe = [this](const Uuid& id) { reframed.push_back(id); };
        return a;
    }
    // Answers the last request as the service would: only while its context lives.
    void answer(std::optional<QString> failure = std::nullopt) {
        Request& r = requests.back();
        if (r.context) r.done(failure);
    }
};

class ClipInspector : public EngineTest {
  protected:
    // A project of the clips on one video track (audio clips on an audio track), opened.
    void openClips(std::vector<Clip> video, std::vector<Clip> audio = {}) {
        std::vector<Track> audioTracks;
        if (!audio.empty()) audioTracks.push_back(trackOf("A1", TrackType::audio, audio));
        open(projectWith({trackOf("V1", TrackType::video, std::move(video))}, std::move(audioTracks)));
        engine();
    }
    ClipInspectorView* show(const Uuid& clipID, ClipInspectorOptions options = {}) {
        if (!state) state = std::make_unique<ClipInspectorState>(fake.analyses());
        view = std::make_unique<ClipInspectorView>(app(), engine(), clipID, *state, std::move(options));
        view->resize(320, 900);
        view->show();
        QApplication::processEvents();
        return view.get();
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
    }
    const Clip& clip(const Uuid& id) { return currentClip(id); }
    std::size_t steps() { return history().undoStack().size(); }

    RecordingAnalyses fake;
    std::unique_ptr<ClipInspectorState> state;
    std::unique_ptr<ClipInspectorView> view;
};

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

// The add buttons and the mask shape options are found by their names through accessibility, and
// pressing what is found does what it says.
TEST_F(ClipInspector, AddButtonsAndMaskShapesHaveAccessibleNames) {
    const Clip a = clipSpan(0, 5), b = clipSpan(5, 10);
    openClips({a, b});
    ClipInspectorOptions options;
    options.onShowTransitions = [] {};
    options.colorTab = makeClipColorTab;
    show(b.id, options);
    const auto named = [&](const QString& name) -> QAbstractButton* {
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
            if (face && button->isVisibleTo(view.get()) && face->text(QAccessible::Name) == name) return button;
        }
        return nullptr;
    };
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
    QElapsedTimer timer;
    timer.start();
    while (duck->duckButton()->isBusy() && timer.elapsed() < 30000)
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
    engine().autoReframeInProgress = UuidSet{wide.id};
    QApplication::processEvents();
    EXPECT_EQ(reframe->buttonStyle().title, "Analyzing...");
    EXPECT_FALSE(reframe->isEnabled());
    engine().autoReframeInProgress = UuidSet{};
    QApplication::processEvents();
    EXPECT_EQ(reframe->buttonStyle().title, "Auto-Reframe");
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
