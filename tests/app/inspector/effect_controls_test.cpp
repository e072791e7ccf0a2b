// The effect rows and the effects list over a real engine and app state: the parameter layout of
// every kind, the keyframe diamond, one undo step per drag or typed value, the row menu and the
// list's header, banner and rows.
#include "core/timeline/TimelineTestSupport.h"
#include "design/EffectParameterSlider.h"
#include "design/PlainButton.h"
#include "inspector/EffectParameterLayout.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"
#include "inspector/KeyframeableParameterRow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Pins down which parameter rows each effect kind gets, and what the row and list widgets record
// in the project when they are clicked, dragged or typed into. The layout tests call parameterRows
// and its helpers directly and compare key lists. The widget tests share a fixture that opens a
// one-clip project, send mouse and key events to the real widgets, then read back the recorded
// action names and the stored effect. A row built on its own is refreshed with setEffect after an
// edit, while the inspector and the list section take up changes without such a call.
QStringList keysOf(const Effect& effect) {
    QStringList keys;
    for (const auto& plan : parameterRows(effect))
        keys << plan.key;
    return keys;
}

// Walks every EffectType value, so a new kind fails the count at the end until its layout has been
// looked at. A kind found in `written` must match the text there; any other kind must show the
// keys of parameterRanges in the order that map yields them.
TEST(EffectParameterLayout, KeyOrderOfEveryKind) {
    // The kinds with a layout of their own, in the order their controls stand.
    const std::map<EffectType, QString> written = {
        {EffectType::backgroundRemoval, "feather"},
        {EffectType::noiseReduction, "strength,sensitivity"},
        {EffectType::equalizer, "lowGain,midGain,highGain,midFreq"},
        {EffectType::pitchShift, "semitones"},
        {EffectType::echo, "delayTime,feedback,mix"},
        {EffectType::reverb, "roomSize,damping,mix"},
        // The colour tools' editors lay out their own controls.
        {EffectType::colorWheels, ""},
        {EffectType::rgbCurves, ""},
        {EffectType::hslCorrection, ""},
    };
    // Literal lists for kinds that take their order from the range table. The loop derives its
    // expectation from that same table and would follow a mistaken change to it; these texts would
    // not.
    const std::map<EffectType, QString> spotChecks = {
        {EffectType::shapeMask, "maskCenterX,maskCenterY,maskExpansion,maskFeather,maskHeight,maskInvert,"
                                "maskRotation,maskShape,maskWidth"},
        {EffectType::stabilization, "mode,strength"},
        {EffectType::position, "translateX,translateY"},
        {EffectType::chromaKey, "hue,softness,tolerance"},
        {EffectType::lutFilter, "intensity"},
    };
    int kinds = 0;
    for (const auto& entry : enumEntries(EffectType{})) {
        ++kinds;
        const Effect effect(entry.value);
        const auto ranges = parameterRanges(entry.value);
        QStringList expected;
        if (const auto w = written.find(entry.value); w != written.end()) {
            // Splitting an empty string yields a list with one empty string, so the kinds without
            // rows have to skip the split or they would expect one row with an empty key.
            if (!w->second.isEmpty()) expected = w->second.split(',');
        } else {
            for (const auto& [key, range] : ranges)
                expected << key;
            // Guards the order of the range map itself. If its iteration were no longer sorted,
            // the rows and `expected` could change together and the comparison of the two would
            // still pass.
            QStringList sorted = expected;
            std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a < b; });
            EXPECT_EQ(expected, sorted) << entry.raw;
        }
        EXPECT_EQ(keysOf(effect), expected) << entry.raw;
        if (const auto s = spotChecks.find(entry.value); s != spotChecks.end()) {
            EXPECT_EQ(keysOf(effect).join(','), s->second) << entry.raw;
        }
        for (const auto& plan : parameterRows(effect)) {
            // at() throws for a key that has no range, so a row for a parameter missing from the
            // range table fails here too.
            EXPECT_EQ(plan.range, ranges.at(plan.key)) << entry.raw;
            // The effect comes straight from its constructor, so this holds the starting value of
            // each row against the range its slider covers.
            EXPECT_TRUE(plan.range.contains(storedParameterValue(effect, plan.key))) << entry.raw;
        }
    }
    EXPECT_EQ(kinds, 56);
    // Only the first letter is raised; words inside a key are not split, hence "LowGain" and not
    // "Low Gain".
    EXPECT_EQ(parameterLabel("intensity"), "Intensity");
    EXPECT_EQ(parameterLabel("lowGain"), "LowGain");
    EXPECT_EQ(parameterLabel("x"), "X");
}

TEST(EffectParameterLayout, BlurRowAndPitchReadout) {
    struct Case {
        std::optional<double> mode;
        QString keys;
    };
    for (const Case& c : {Case{std::nullopt, "feather"}, Case{0.0, "feather"}, Case{0.49, "feather"},
                          Case{0.5, "feather,blurRadius"}, Case{1.0, "feather,blurRadius"}}) {
        Effect effect(EffectType::backgroundRemoval);
        // Erasing first makes the nullopt case a truly absent parameter, whatever the constructor
        // stored under that key.
        effect.parameters.erase(QStringLiteral("mode"));
        if (c.mode) effect.parameters[QStringLiteral("mode")] = *c.mode;
        EXPECT_EQ(keysOf(effect).join(','), c.keys) << c.mode.value_or(-1);
    }
    for (const auto& [stored, shown] : std::vector<std::pair<double, long long>>{{3.7, 3}, {-0.5, 0}, {-3.7, -3}, {1, 1}}) {
        Effect pitch(EffectType::pitchShift, {{QStringLiteral("semitones"), stored}});
        EXPECT_EQ(pitchReadout(pitch), shown) << stored;
    }
    // With its parameters emptied, the effect has nothing stored to read, and the fallback for
    // contrast is 1, not zero.
    Effect contrast(EffectType::contrast);
    contrast.parameters.clear();
    EXPECT_EQ(storedParameterValue(contrast, kIntensity), 1);
}

class EffectControls : public EngineTest {
  protected:
    // Can be called again within a test: each call makes a new clip and points clipID at it, as
    // the diamond cases do once per round. It has to run before any widget is built, since the
    // widgets are given clipID.
    void openClip(double start, double speed, std::vector<Effect> effects) {
        Clip clip = clipSpan(start, start + 10, speed);
        clip.effects = std::move(effects);
        clipID = clip.id;
        open(projectWith({trackOf("V1", TrackType::video, {clip})}));
        engine();
    }
    // Looks the clip up anew on each call, so it shows the latest edit; fetch it again after a
    // change instead of keeping the reference. at() throws when the index is past the last effect.
    const Effect& storedEffect(std::size_t index = 0) { return currentClip(clipID).effects.at(index); }

    Uuid clipID;
};

TEST_F(EffectControls, DiamondAtThePlayhead) {
    struct Case {
        double clipStart;
        double speed;
        double keyframeTime;
        double playhead;
        bool filled;
    };
    const Case cases[] = {
        {10, 1, 2, 12.02, true},           // 0.02 s away
        {10, 1, 1.0 / 30, 10, false},      // exactly 1/30 s away
        {10, 2, 2, 11, true},              // speed 2: 1 s after the start is clip time 2 s
        {10, 1, 2, 11, false},             // the same playhead at speed 1 is clip time 1 s
    };
    for (const Case& c : cases) {
        Effect effect(EffectType::brightness);
        effect.keyframes[kIntensity] = {PropertyKeyframe(c.keyframeTime, 0.5, L)};
        openClip(c.clipStart, c.speed, {effect});
        app().setCurrentTime(c.playhead);
        KeyframeableParameterRow row(app(), engine(), clipID, storedEffect(), {kIntensity, {-1, 1}});
        EXPECT_EQ(row.diamond()->isFilled(), c.filled) << c.playhead;
        // True in all the cases, filled or not: it tells that the parameter has keyframes at all,
        // not that one is at the playhead.
        EXPECT_TRUE(row.diamond()->isKeyframed());
        EXPECT_EQ(row.diamond()->toolTip(),
                  c.filled ? "Remove keyframe at playhead" : "Add keyframe at playhead");
    }
    // Without keyframes: hollow and grey; a click adds one holding the shown value.
    openClip(0, 1, {Effect(EffectType::brightness, {{kIntensity, 0.3}})});
    app().setCurrentTime(4);
    KeyframeableParameterRow row(app(), engine(), clipID, storedEffect(), {kIntensity, {-1, 1}});
    EXPECT_FALSE(row.diamond()->isKeyframed());
    EXPECT_EQ(row.slider()->valueText(), "0.30");
    QTest::mouseClick(row.diamond(), Qt::LeftButton);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Add Keyframe"});
    // The row was built before the keyframe existed, so it is handed the stored effect again
    // before its diamond is checked.
    row.setEffect(storedEffect());
    EXPECT_TRUE(row.diamond()->isFilled());
    EXPECT_TRUE(row.diamond()->isKeyframed());
    EXPECT_EQ(row.slider()->valueText(), "0.30");
}

TEST_F(EffectControls, OneUndoStepPerDragAndPerTypedValue) {
    openClip(0, 1, {Effect(EffectType::brightness)});
    const Project before = current();
    auto* inspector = makeClipEffectsInspector(app(), engine(), clipID, {});
    inspector->resize(300, 500);
    inspector->show();
    // Runs the pending show and layout events, so the bar has its real width before mouse
    // positions are worked out from it.
    QApplication::processEvents();
    auto* section = inspector->findChild<EffectsListSection*>();
    ASSERT_EQ(section->rows().size(), 1u);
    auto* row = section->rows()[0]->parameterRows().at(0);
    auto* bar = row->slider()->slider();
    // Read after the inspector is up, so that builds made while opening are not mistaken for those
    // caused by the drag.
    const std::size_t buildsBefore = builds();
    const int y = bar->height() / 2;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
    for (int x = bar->width() / 2; x < bar->width(); x += 10)
        QTest::mouseMove(bar, QPoint(x, y));
    // The loop can stop up to nine pixels short of the last one. This move reaches the end of the
    // bar, where the value must be exactly 1.
    QTest::mouseMove(bar, QPoint(bar->width() - 1, y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() - 1, y));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    EXPECT_DOUBLE_EQ(storedEffect().parameters.at(kIntensity), 1);
    EXPECT_GT(builds(), buildsBefore); // live values reach the preview
    // The same widgets survived the live updates of the drag.
    EXPECT_EQ(section->rows()[0]->parameterRows().at(0), row);
    EXPECT_EQ(row->slider()->valueText(), "1.00");

    // A click on the readout opens the text field, and Return commits it. The blanks around -0.5
    // are there to be trimmed.
    QTest::mouseClick(row->slider()->valueLabel(), Qt::LeftButton);
    row->slider()->field()->setText(QStringLiteral(" -0.5 "));
    QTest::keyClick(row->slider()->field(), Qt::Key_Return);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Change Effect", "Change Effect"}));
    EXPECT_DOUBLE_EQ(storedEffect().parameters.at(kIntensity), -0.5);
    // One undo per recorded action: the first takes back the typed -0.5, the second the whole
    // drag, after which the project must equal the copy taken at the start.
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_TRUE(current() == before);
    QApplication::processEvents();
    EXPECT_EQ(row->slider()->valueText(), "0.00");
    // The test owns the inspector and deletes it here, while the app state and engine it was built
    // on still exist.
    delete inspector;
}

TEST_F(EffectControls, RowMenuWithAndWithoutClipboard) {
    openClip(0, 1, {Effect(EffectType::sepia), Effect(EffectType::vignette)});
    // Fills a new menu for each check, because the items depend on the clipboard at the moment of
    // filling. With nothing copied, the paste item is absent altogether.
    const auto titles = [this] {
        QMenu menu;
        EffectRowView::fillMenu(menu, engine(), storedEffect(1).id, clipID);
        QStringList out;
        for (QAction* a : menu.actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out.join(',');
    };
    EXPECT_EQ(titles(), "Copy Effect,-,Delete Effect");
    engine().copyEffect(storedEffect(1).id, clipID);
    EXPECT_EQ(titles(), "Copy Effect,Paste Effects,-,Delete Effect");
    QMenu menu;
    EffectRowView::fillMenu(menu, engine(), storedEffect(1).id, clipID);
    // Delete is the last item, so back() reaches it whether or not the paste item is present.
    menu.actions().back()->trigger();
    EXPECT_EQ(actionNames(), std::vector<QString>{"Remove Effect"});
    EXPECT_EQ(currentClip(clipID).effects.size(), 1u);
}

// The steps build on one another: mode change, collapse, disable, remove. The action names add up
// across them, so the final list also proves that collapsing left no entry between the others.
TEST_F(EffectControls, RowHeaderToggleCollapseAndBackgroundMode) {
    openClip(0, 1, {Effect(EffectType::backgroundRemoval)});
    EffectRowView row(app(), engine(), clipID, storedEffect());
    row.show();
    ASSERT_EQ(row.modeSegments().size(), 2u);
    EXPECT_TRUE(row.modeSegments()[0]->property("selected").toBool());
    ASSERT_EQ(row.parameterRows().size(), 1u);
    QTest::mouseClick(row.modeSegments()[1], Qt::LeftButton);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    EXPECT_EQ(storedEffect().parameters.at("mode"), 1.0);
    // The stored mode is now 1, past the 0.5 limit, so the refreshed row gains blurRadius as its
    // second control.
    row.setEffect(storedEffect());
    ASSERT_EQ(row.parameterRows().size(), 2u);
    EXPECT_EQ(row.parameterRows()[1]->paramName(), "blurRadius");
    EXPECT_TRUE(row.modeSegments()[1]->property("selected").toBool());

    QTest::mouseClick(row.expandButton(), Qt::LeftButton);
    EXPECT_FALSE(row.controls()->isVisible());
    EXPECT_EQ(actionNames().size(), 1u); // collapsing records nothing
    QTest::mouseClick(row.enableButton(), Qt::LeftButton);
    EXPECT_FALSE(storedEffect().isEnabled);
    row.setEffect(storedEffect());
    EXPECT_EQ(row.enableButton()->buttonStyle().symbol, "eye.slash");
    QTest::mouseClick(row.removeButton(), Qt::LeftButton);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Change Effect", "Toggle Effect", "Remove Effect"}));
    EXPECT_TRUE(currentClip(clipID).effects.empty());
}

// The clip has four effects but the list counts and shows two: scale and shapeMask are left out.
// Brightness is second in the clip and yet becomes row 0.
TEST_F(EffectControls, ListHeaderBannerAndRows) {
    Effect scale(EffectType::scale);
    Effect brightness(EffectType::brightness);
    Effect hsl(EffectType::hslCorrection);
    const EffectPreset& preset = EffectPresetRegistry::shared().presets().front();
    brightness.presetID = preset.id;
    openClip(0, 1, {scale, brightness, hsl, Effect(EffectType::shapeMask)});
    int shown = 0;
    EffectsListSection section(app(), engine(), clipID, [&] { ++shown; });
    section.show();
    EXPECT_EQ(section.countLabel()->text(), "(2)");
    EXPECT_TRUE(section.copyButton()->isVisible());
    EXPECT_FALSE(section.pasteButton()->isVisible());
    EXPECT_FALSE(section.emptyLabel()->isVisible());
    EXPECT_TRUE(section.banner()->isVisible());
    EXPECT_EQ(section.bannerName()->text(), preset.name);
    ASSERT_EQ(section.rows().size(), 2u);
    EXPECT_EQ(section.rows()[0]->effect().id, brightness.id);
    // A collapsed row stays collapsed while its effect stays listed.
    section.rows()[1]->setExpanded(false);
    QTest::mouseClick(section.addButton(), Qt::LeftButton);
    EXPECT_EQ(shown, 1);
    QTest::mouseClick(section.copyButton(), Qt::LeftButton);
    // The paste button appears as soon as something has been copied, with no refresh call from the
    // test.
    EXPECT_TRUE(section.pasteButton()->isVisible());
    // Removing the preset takes out the effect that carries its id. Brightness goes, and the hsl
    // row moves from index 1 to 0, still collapsed.
    QTest::mouseClick(section.bannerRemove(), Qt::LeftButton);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Remove Preset"});
    EXPECT_FALSE(section.banner()->isVisible());
    ASSERT_EQ(section.rows().size(), 1u);
    EXPECT_FALSE(section.rows()[0]->isExpanded());
    // Scale and shapeMask are still on the clip, yet the list now counts as empty: the count and
    // copy button hide and the empty text shows.
    engine().removeEffect(hsl.id, clipID);
    EXPECT_FALSE(section.countLabel()->isVisible());
    EXPECT_FALSE(section.copyButton()->isVisible());
    EXPECT_TRUE(section.emptyLabel()->isVisible());
    EXPECT_TRUE(section.rows().empty());
}

} // namespace
