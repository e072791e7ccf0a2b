/*
 * Pins down how a choice of resolution, frame rate and aspect becomes project settings, first by
 * calling the conversion functions directly and then by clicking through the real sheet. The table
 * tests cover a template's settings turned into preset choices, choices turned into a blank
 * project, and a template combined with choices. The sheet tests follow the same data through two
 * steps: the first picks blank or a template, the second shows the options and the name. Creating
 * makes the result the app state's current project, which the tests read back; cancelling leaves
 * no project there.
 */
#include "StartTestSupport.h"

#include "design/DesignSystem.h"
#include "design/OptionChip.h"
#include "start/NewProjectSheet.h"
#include "start/TemplateCardView.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>

namespace cutova::testing {
namespace {

// Sets just the four fields that the presets are checked against; the rest keep their defaults.
TemplateSettings templateSettings(std::int64_t w, std::int64_t h, double fps, CanvasRatio ratio) {
    TemplateSettings s;
    s.width = w;
    s.height = h;
    s.frameRate = fps;
    s.canvasRatio = ratio;
    return s;
}

// A size must match an option in both sides to preset it: 1280x720 gives 720p, but 1280x800 shares
// only the width and falls back to 1080p. In the same way 2560x1440 at 25 fps matches no option
// and gives 1080p at 30 fps. Ratios without a chip of their own, here 4:3 and original, preset
// landscape.
TEST(NewProjectOptions, TemplatesPresetTheThreeChoices) {
    using R = ResolutionOption;
    using F = FrameRateOption;
    using A = AspectRatioOption;
    const struct {
        TemplateSettings settings;
        NewProjectChoices expected;
    } rows[] = {
        {templateSettings(1280, 720, 30, CanvasRatio::r16_9), {R::hd720, F::fps30, A::landscape}},
        {templateSettings(1280, 800, 24, CanvasRatio::r16_9), {R::hd1080, F::fps24, A::landscape}},
        {templateSettings(3840, 2160, 60, CanvasRatio::r4_3), {R::uhd4k, F::fps60, A::landscape}},
        {templateSettings(2560, 1440, 25, CanvasRatio::original), {R::hd1080, F::fps30, A::landscape}},
        {templateSettings(1080, 1920, 30, CanvasRatio::r9_16), {R::hd1080, F::fps30, A::portrait}},
        {templateSettings(1080, 1080, 30, CanvasRatio::r1_1), {R::hd1080, F::fps30, A::square}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(presetFromTemplate(row.settings), row.expected) << row.settings.width;

    // Every built-in template presets 1080p and 30 fps with the aspect of its own ratio.
    for (const ProjectTemplate& t : ProjectTemplateRegistry::shared().templates()) {
        const NewProjectChoices c = presetFromTemplate(t.settings);
        EXPECT_EQ(c.resolution, R::hd1080) << t.id.toStdString();
        EXPECT_EQ(c.frameRate, F::fps30) << t.id.toStdString();
        // The expected aspect is computed from each template's ratio, so a template added to the
        // registry is checked without a new row here.
        EXPECT_EQ(c.aspectRatio, aspectRatioOption(t.settings.canvasRatio));
    }
}

// The resolution names the shorter side and the aspect decides how it is laid out: 4K is 3840x2160
// in landscape and 2160x3840 in portrait, while 720p square is 720x720. A landscape blank project
// stores the ratio as original, not 16:9; portrait and square store their explicit ratios.
TEST(NewProjectOptions, BlankProjectSettingsFollowTheChoices) {
    using R = ResolutionOption;
    using F = FrameRateOption;
    using A = AspectRatioOption;
    const struct {
        NewProjectChoices choices;
        std::int64_t width, height;
        double fps;
        CanvasRatio ratio;
    } rows[] = {
        {{R::hd720, F::fps60, A::landscape}, 1280, 720, 60, CanvasRatio::original},
        {{R::hd1080, F::fps30, A::landscape}, 1920, 1080, 30, CanvasRatio::original},
        {{R::uhd4k, F::fps24, A::landscape}, 3840, 2160, 24, CanvasRatio::original},
        {{R::hd1080, F::fps30, A::portrait}, 1080, 1920, 30, CanvasRatio::r9_16},
        {{R::uhd4k, F::fps30, A::portrait}, 2160, 3840, 30, CanvasRatio::r9_16},
        {{R::hd720, F::fps30, A::square}, 720, 720, 30, CanvasRatio::r1_1},
    };
    for (const auto& row : rows) {
        const ProjectSettings s = blankProjectSettings(row.choices);
        EXPECT_EQ(s.width, row.width);
        EXPECT_EQ(s.height, row.height);
        EXPECT_EQ(s.frameRate, row.fps);
        EXPECT_EQ(s.canvasRatio, row.ratio);
        // Sample rate and background do not depend on the choices, so every row expects the same
        // values.
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_EQ(s.canvasBackground, CanvasBackground::darkGray);
    }
}

// Unlike a blank project, a template project in landscape stores an explicit 16:9. The chosen
// aspect wins over the template's own: the YouTube template with 1080p portrait becomes 1080x1920
// at 9:16, and the reel with 720p landscape becomes 1280x720 at 16:9.
TEST(NewProjectOptions, ATemplateProjectTakesTheChosenRateAndACanvasDefinedForEveryRatio) {
    const ProjectTemplate* youtube =
        ProjectTemplateRegistry::shared().templateById(QStringLiteral("youtubeIntro"));
    const ProjectTemplate* reel =
        ProjectTemplateRegistry::shared().templateById(QStringLiteral("instagramReel"));
    // Fatal, because the loop below dereferences both pointers through the table.
    ASSERT_TRUE(youtube && reel);
    using R = ResolutionOption;
    using F = FrameRateOption;
    using A = AspectRatioOption;
    const struct {
        const ProjectTemplate* source;
        NewProjectChoices choices;
        std::int64_t width, height;
        CanvasRatio ratio;
    } rows[] = {
        {youtube, {R::uhd4k, F::fps60, A::landscape}, 3840, 2160, CanvasRatio::r16_9},
        {youtube, {R::hd1080, F::fps30, A::portrait}, 1080, 1920, CanvasRatio::r9_16}, // ratio differs
        {youtube, {R::hd720, F::fps30, A::square}, 720, 720, CanvasRatio::r1_1},
        {reel, {R::hd1080, F::fps24, A::portrait}, 1080, 1920, CanvasRatio::r9_16},
        {reel, {R::hd720, F::fps30, A::landscape}, 1280, 720, CanvasRatio::r16_9},
    };
    ManualWallClock clock;
    for (const auto& row : rows) {
        const Project p = projectFromTemplate(*row.source, QStringLiteral("Made"), row.choices, clock);
        // The template's own project, made without any choices, is the baseline for the marker and
        // text track counts. Comparing against it keeps the test valid when a template's content
        // changes.
        const Project plain = row.source->createProject(QStringLiteral("Made"), clock);
        EXPECT_EQ(p.settings.width, row.width) << row.source->id.toStdString();
        EXPECT_EQ(p.settings.height, row.height);
        EXPECT_EQ(p.settings.canvasRatio, row.ratio);
        EXPECT_EQ(p.settings.frameRate, frameRate(row.choices.frameRate));
        EXPECT_EQ(p.settings.canvasBackground, row.source->settings.canvasBackground);
        EXPECT_EQ(p.timeline.markers.size(), plain.timeline.markers.size()) << "the template's markers stay";
        EXPECT_EQ(p.timeline.textTracks.size(), plain.timeline.textTracks.size());
    }
}

class NewProjectSheetTest : public StartScreenTest {
  protected:
    // Uses show() rather than exec(), which would block in its own event loop and keep the test
    // from clicking anything.
    std::unique_ptr<NewProjectSheet> makeSheet() {
        auto sheet = std::make_unique<NewProjectSheet>(app(), env.clock);
        sheet->show();
        return sheet;
    }
    // Rows are numbered as on the second step: 0 is resolution, 1 frame rate and 2 aspect. The
    // label must equal the chip's text exactly, since no match gives null and the tests click the
    // result directly.
    static OptionChip* chip(NewProjectSheet& sheet, int row, const char* label) {
        for (OptionChip* c : sheet.optionChips(row))
            if (c->text() == QLatin1String(label)) return c;
        return nullptr;
    }
    // Collects across the rows in order, so the result reads resolution, rate, aspect. A row with
    // no selected chip, or with two, changes the list's length and fails the comparison.
    static QStringList selectedOptions(NewProjectSheet& sheet) {
        QStringList out;
        for (int row = 0; row < 3; ++row)
            for (OptionChip* c : sheet.optionChips(row))
                if (c->isSelected()) out << c->text();
        return out;
    }
};

// The name field is left empty, so the project takes the name that the field shows as its
// placeholder.
TEST_F(NewProjectSheetTest, AFreshSheetCreatesABlankProjectFromTheChosenOptions) {
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->step(), 1);
    EXPECT_TRUE(sheet->filterChips().front()->isSelected());
    EXPECT_TRUE(sheet->isShowingBlankPanel());
    EXPECT_TRUE(sheet->nextButton()->isEnabled());

    sheet->nextButton()->click();
    EXPECT_EQ(sheet->step(), 2);
    EXPECT_EQ(sheet->configurationTitle(), QStringLiteral("New Project"));
    EXPECT_EQ(selectedOptions(*sheet), (QStringList{"1080p", "30 fps", "16:9"}));
    EXPECT_EQ(sheet->nameField()->placeholderText(), QStringLiteral("Untitled Project"));

    chip(*sheet, 0, "720p")->click();
    chip(*sheet, 1, "60 fps")->click();
    sheet->createButton()->click();
    ASSERT_TRUE(app().hasProject());
    const Project& project = *app().currentProject.get();
    EXPECT_EQ(project.name, QStringLiteral("Untitled Project"));
    // Compares the whole settings, so the aspect that was never clicked counts too: 720p, 60 fps
    // and the default landscape must give 1280x720 at 60.
    EXPECT_EQ(project.settings, blankProjectSettings({ResolutionOption::hd720, FrameRateOption::fps60,
                                                      AspectRatioOption::landscape}));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// Only an empty name is replaced by the default one; spaces are neither trimmed nor treated as
// empty.
TEST_F(NewProjectSheetTest, ANameOfSpacesIsUsedAsTyped) {
    auto sheet = makeSheet();
    sheet->nextButton()->click();
    sheet->nameField()->setText(QStringLiteral("   "));
    sheet->createButton()->click();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->name, QStringLiteral("   "));
}

// Blank needs no further choice, so Next is enabled at once there. In a template category it stays
// disabled until a card is selected, and changing category disables it again.
TEST_F(NewProjectSheetTest, CategoriesListTheirTemplatesAndNextWaitsForASelection) {
    auto sheet = makeSheet();
    sheet->filterChips()[2]->click(); // YouTube
    EXPECT_EQ(sheet->selectedCategory(), ProjectTemplateCategory::youtube);
    QStringList ids;
    for (TemplateCardView* card : sheet->templateCards())
        ids << card->projectTemplate().id;
    QStringList expected;
    for (const ProjectTemplate& t :
         ProjectTemplateRegistry::shared().templates(ProjectTemplateCategory::youtube))
        expected << t.id;
    // Compares lists, not sets: the cards must also keep the registry's order.
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(sheet->nextButton()->isEnabled());

    sheet->templateCards()[1]->click();
    EXPECT_TRUE(sheet->templateCards()[1]->isSelected());
    EXPECT_EQ(sheet->templateCards()[1]->fillColor(), CutovaColors::accent());
    EXPECT_TRUE(sheet->nextButton()->isEnabled());

    sheet->filterChips()[1]->click(); // another category clears the selection
    EXPECT_FALSE(sheet->selectedTemplate().has_value());
    EXPECT_FALSE(sheet->nextButton()->isEnabled());
    // Back on blank, Next is enabled although no template is selected.
    sheet->filterChips()[0]->click();
    EXPECT_TRUE(sheet->isShowingBlankPanel());
    EXPECT_TRUE(sheet->nextButton()->isEnabled());
}

// Goes back and forth between the steps to show what survives. The template presets 9:16;
// switching to blank afterwards changes the title but keeps both that aspect and the typed name.
TEST_F(NewProjectSheetTest, ATemplatePresetsTheOptionsAndItsProjectTakesTheChoices) {
    auto sheet = makeSheet();
    sheet->filterChips()[1]->click(); // Social Media: 9:16 templates
    sheet->templateCards()[0]->click();
    // A copy, so the later comparisons do not depend on the card still existing.
    const ProjectTemplate chosen = sheet->templateCards()[0]->projectTemplate();
    sheet->nextButton()->click();
    EXPECT_EQ(sheet->configurationTitle(), QStringLiteral("Configure: ") + chosen.name);
    EXPECT_EQ(selectedOptions(*sheet), (QStringList{"1080p", "30 fps", "9:16"}));

    sheet->nameField()->setText(QStringLiteral("Reel"));
    sheet->backButton()->click();
    EXPECT_EQ(sheet->step(), 1);
    sheet->filterChips()[0]->click();
    sheet->nextButton()->click();
    EXPECT_EQ(sheet->configurationTitle(), QStringLiteral("New Project"));
    EXPECT_EQ(selectedOptions(*sheet), (QStringList{"1080p", "30 fps", "9:16"})) << "the preset choices stay";
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Reel"));

    sheet->backButton()->click();
    sheet->filterChips()[1]->click();
    sheet->templateCards()[0]->click();
    sheet->nextButton()->click();
    // Only resolution and rate are changed after the preset. The aspect stays 9:16, which is why
    // 4K comes out as 2160 wide and 3840 high below.
    chip(*sheet, 0, "4K")->click();
    chip(*sheet, 1, "60 fps")->click();
    sheet->createButton()->click();
    ASSERT_TRUE(app().hasProject());
    const Project& project = *app().currentProject.get();
    EXPECT_EQ(project.name, QStringLiteral("Reel"));
    EXPECT_EQ(project.settings.width, 2160);
    EXPECT_EQ(project.settings.height, 3840);
    EXPECT_EQ(project.settings.frameRate, 60);
    EXPECT_EQ(project.settings.canvasRatio, CanvasRatio::r9_16);
    EXPECT_EQ(project.timeline.markers.size(),
              chosen.createProject(QStringLiteral("x")).timeline.markers.size());
}

// The cancel buttons are looked up by step number, starting at 1. Each pass builds a fresh sheet,
// so the second starts from the first step again and has to move on before it cancels.
TEST_F(NewProjectSheetTest, CancelOnEitherStepCreatesNothing) {
    for (int step : {1, 2}) {
        auto sheet = makeSheet();
        if (step == 2) sheet->nextButton()->click();
        sheet->cancelButton(step)->click();
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        EXPECT_FALSE(app().hasProject()) << step;
    }
}

// The blank chip is selected on a fresh sheet, so it must keep the accent colour under the
// pointer, while the unselected one lightens and returns to its plain fill on leave. The events
// are sent directly, so the real pointer's position does not matter.
TEST_F(NewProjectSheetTest, HoverLightensOnlyUnselectedChips) {
    auto sheet = makeSheet();
    OptionChip* blank = sheet->filterChips()[0];
    OptionChip* social = sheet->filterChips()[1];
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(blank, &enter);
    QApplication::sendEvent(social, &enter);
    EXPECT_EQ(blank->fillColor(), CutovaColors::accent());
    EXPECT_EQ(social->fillColor(), CutovaColors::surfaceHover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(social, &leave);
    EXPECT_EQ(social->fillColor(), CutovaColors::surface());
}

} // namespace
} // namespace cutova::testing
