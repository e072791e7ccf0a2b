/*
 * Checks the built-in project templates and the rules for turning a template into a project. A
 * table lists each template's canvas, markers and texts, and the first test builds every
 * registered template and compares the result row by row. The second test looks at how text
 * presets, overrides and section offsets combine, using one built-in template and one made by
 * hand. The last covers the registry's categories, lookups and preset references. Table rows and
 * registry entries are paired by index, so both must keep the same order.
 */
#include "model/Project.h"
#include "model/ProjectTemplate.h"
#include "model/TextStylePreset.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// An expected marker. The time counts from the start of the project, not from the section it
// belongs to.
struct MarkerRow {
    const char* name;
    double time;
};

// An expected text, also placed on the project's timeline. The font size and family are the final
// ones, after the preset and any override have been applied.
struct OverlayRow {
    const char* text;
    double start;
    double duration;
    double fontSize;
    const char* fontFamily;
};

// One template's expected project. Only the values that vary between templates are here; frame
// rate, sample rate, background and marker colour are the same for all rows and are compared as
// constants in the test.
struct TemplateRow {
    const char* id;
    std::int64_t width;
    std::int64_t height;
    CanvasRatio ratio;
    std::vector<MarkerRow> markers;
    std::vector<OverlayRow> overlays;
};

const char* kHN = "Helvetica Neue";

// Dereferences the parse result without a check, so it is only for well-formed literals in this
// file.
QDateTime templateTestAt(const char* iso) { return *parseIso8601(QString::fromLatin1(iso)); }

// Built on first use and kept for the whole run, so the references handed out stay valid. A new
// template needs a row at the same position as in the registry.
const std::vector<TemplateRow>& templateRows() {
    static const std::vector<TemplateRow> rows = {
        {"youtubeIntro", 1920, 1080, CanvasRatio::r16_9, {{"Title Card", 0}},
         {{"Your Channel Name", 0.5, 8, 56, "Futura"}, {"Episode Title Here", 1.5, 7, 36, kHN}}},
        {"youtubeOutro", 1920, 1080, CanvasRatio::r16_9, {{"End Screen", 0}},
         {{"Thanks for watching!", 0, 14, 56, kHN}, {"SUBSCRIBE", 1, 13, 40, "Futura"},
          {"Watch Next", 2, 12, 28, "Avenir"}, {"Recommended", 2, 12, 28, "Avenir"}}},
        {"youtubeFullVideo", 1920, 1080, CanvasRatio::r16_9,
         {{"Hook", 0}, {"Intro", 10}, {"Main Content", 30}, {"Outro", 75}},
         {{"Start with your hook...", 0, 5, 64, "Impact"}, {"Your Channel Name", 10, 8, 56, "Futura"},
          {"Key Point #1", 35, 5, 32, kHN}, {"Like & Subscribe!", 76, 12, 48, "Futura"}}},
        {"tiktokTrend", 1080, 1920, CanvasRatio::r9_16,
         {{"Hook", 0}, {"Content 1", 3}, {"Content 2", 8}, {"CTA", 13}},
         {{"Wait for it...", 0, 2.5, 48, kHN}, {"Part 1", 3, 4, 36, kHN}, {"Part 2", 8, 4, 36, kHN},
          {"Follow for more!", 13, 3.5, 44, kHN}}},
        {"instagramReel", 1080, 1920, CanvasRatio::r9_16,
         {{"Hook", 0}, {"Content 1", 5}, {"Content 2", 14}, {"CTA", 23}},
         {{"Your attention-grabbing hook", 0, 4, 42, kHN}, {"Main point", 5.5, 5, 36, kHN},
          {"Supporting detail", 14.5, 5, 36, kHN}, {"Save & Share!", 23, 6, 48, kHN}}},
        {"instagramStory", 1080, 1920, CanvasRatio::r9_16, {{"Opening", 0}, {"Main", 4}, {"Swipe Up", 11}},
         {{"New Post!", 0, 3.5, 52, kHN}, {"Your story content goes here", 4, 6, 36, kHN},
          {"Swipe Up", 11, 3.5, 40, "Futura"}}},
        {"podcastClip", 1080, 1080, CanvasRatio::r1_1, {{"Main Clip", 0}, {"Outro", 50}},
         {{"Podcast Name", 0, 48, 36, kHN}, {"Speaker Name", 1, 8, 28, kHN},
          {"\"Key quote from the episode goes here\"", 10, 10, 30, "Georgia"},
          {"Full episode link in bio", 50, 9, 32, "Avenir"}}},
        {"educationTutorial", 1920, 1080, CanvasRatio::r16_9,
         {{"Intro", 0}, {"Chapter 1", 15}, {"Chapter 2", 45}, {"Chapter 3", 75}, {"Summary", 105}},
         {{"Tutorial Title", 0, 10, 64, kHN}, {"What you'll learn today", 1, 9, 32, kHN},
          {"Step 1: Getting Started", 15, 5, 30, kHN}, {"Step 2: Core Concepts", 45, 5, 30, kHN},
          {"Step 3: Putting It Together", 75, 5, 30, kHN}, {"Recap & Next Steps", 105, 10, 52, kHN},
          {"Subscribe for more tutorials", 107, 8, 28, kHN}}},
        {"productShowcase", 1920, 1080, CanvasRatio::r16_9,
         {{"Reveal", 0}, {"Features", 6}, {"Details", 14}, {"CTA", 22}},
         {{"Introducing", 0, 3, 48, "Georgia"}, {"Product Name", 1.5, 4, 72, kHN},
          {"Feature Highlight", 6, 6, 30, kHN}, {"Key details and specs", 14, 6, 28, "Avenir"},
          {"Get Yours Today", 22, 7, 60, "Impact"}, {"www.example.com", 23, 6, 32, kHN}}},
        {"businessPromo", 1920, 1080, CanvasRatio::r16_9,
         {{"Problem", 0}, {"Solution", 7}, {"Benefits", 15}, {"CTA", 23}},
         {{"Tired of [problem]?", 0, 6, 56, kHN}, {"Meet [Your Solution]", 7, 7, 56, "Georgia"},
          {"Benefit #1", 15, 3, 30, kHN}, {"Benefit #2", 19, 3, 30, kHN}, {"Get Started Today", 23, 6, 60, "Impact"},
          {"Visit www.example.com", 24, 5, 30, kHN}}},
    };
    return rows;
}

} // namespace

// Builds each registered template with a fixed clock and compares the project with its table row.
TEST(ProjectTemplate, EachTemplateBuildsItsProject) {
    const auto& registry = ProjectTemplateRegistry::shared();
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(registry.templates().size(), templateRows().size());
    for (std::size_t i = 0; i < templateRows().size(); ++i) {
        const TemplateRow& row = templateRows()[i];
        // Adds the template's id to a failure message, as the expectations inside the loop are
        // otherwise the same for each row.
        SCOPED_TRACE(row.id);
        const ProjectTemplate& t = registry.templates()[i];
        EXPECT_EQ(t.id, row.id);
        // None of the built-in templates declares markers of its own, so the markers compared
        // below come from its sections.
        EXPECT_TRUE(t.markers.empty());
        // A manual clock stands still, which makes the creation time exact and lets it equal the
        // modification time.
        const ManualWallClock clock(templateTestAt("2026-05-04T10:00:00Z"));
        const Project project = t.createProject(QStringLiteral("From ") + t.name, clock);

        EXPECT_EQ(project.name, QStringLiteral("From ") + t.name);
        EXPECT_EQ(project.createdAt, templateTestAt("2026-05-04T10:00:00Z"));
        EXPECT_EQ(project.modifiedAt, project.createdAt);
        // The extra parentheses keep the commas inside the braces from being read as macro
        // argument separators.
        EXPECT_EQ(project.settings, (ProjectSettings{row.width, row.height, 30.0, 48000, row.ratio,
                                                      CanvasBackground::darkGray}));
        EXPECT_EQ(project.syncStatus, SyncStatus::local);
        EXPECT_FALSE(project.isCloudEnabled);
        // Besides its text track a template project has one video and one audio track, and no
        // adjustment track.
        EXPECT_EQ(project.timeline.videoTracks.size(), 1u);
        EXPECT_EQ(project.timeline.audioTracks.size(), 1u);
        EXPECT_TRUE(project.timeline.adjustmentTracks.empty());

        // An ASSERT, because the loop reads the project's markers by the row's index.
        ASSERT_EQ(project.timeline.markers.size(), row.markers.size());
        for (std::size_t m = 0; m < row.markers.size(); ++m) {
            const Marker& marker = project.timeline.markers[m];
            EXPECT_EQ(marker.name, row.markers[m].name);
            // Exact comparison of doubles is fine here, since the tabled times are whole seconds
            // and come out of sums without rounding.
            EXPECT_EQ(marker.timelineStart, row.markers[m].time);
            EXPECT_EQ(marker.color, MarkerColor::blue);
        }

        ASSERT_EQ(project.timeline.textTracks.size(), 1u);
        const TextTrack& track = project.timeline.textTracks[0];
        // The template's texts replace the default "Text 1" track instead of sitting beside it, so
        // there is still a single text track.
        EXPECT_EQ(track.name, "Template Text");
        ASSERT_EQ(track.overlays.size(), row.overlays.size());
        for (std::size_t o = 0; o < row.overlays.size(); ++o) {
            const TextOverlay& overlay = track.overlays[o];
            const OverlayRow& expected = row.overlays[o];
            SCOPED_TRACE(expected.text);
            // Read as UTF-8, so the table may hold text outside ASCII.
            EXPECT_EQ(overlay.text, QString::fromUtf8(expected.text));
            EXPECT_EQ(overlay.timelineStart, expected.start);
            EXPECT_EQ(overlay.duration, expected.duration);
            EXPECT_EQ(overlay.fontSize, expected.fontSize);
            EXPECT_EQ(overlay.fontFamily, expected.fontFamily);
            EXPECT_EQ(overlay.shadowOffsetX, 1); // presets never touch the offsets
            EXPECT_EQ(overlay.opacity, 1);
        }

        // The project re-validates: it encodes and decodes to an equal value and the same text.
        expectStableCoding(project);
    }
}

// Follows one text through the three layers that shape it: the overlay's defaults, then the named
// preset, then the template's overrides.
TEST(ProjectTemplate, PresetsOverridesAndPlacement) {
    const auto* intro = ProjectTemplateRegistry::shared().templateById("youtubeIntro");
    ASSERT_NE(intro, nullptr);
    const Project project = intro->createProject("Intro");
    // A reference into project, which therefore has to outlive it.
    const TextOverlay& channel = project.timeline.textTracks[0].overlays[0];
    // The youtube style is copied whole; position, animations and timing are the template's.
    TextOverlay expected(channel.text, 0.5, 8);
    // The id is taken over from the built overlay, because a separately constructed one has its
    // own and the full comparison below would fail.
    expected.id = channel.id;
    expected.positionX = 0.5;
    expected.positionY = 0.4;
    expected.entranceAnimation = TextAnimation::scale;
    expected.exitAnimation = TextAnimation::fade;
    // Applying the preset to the hand-made overlay must give the template's result, so the check
    // follows the preset if its style is changed.
    TextStylePresetRegistry::shared().preset("youtube")->apply(expected);
    EXPECT_EQ(channel, expected);
    const TextOverlay& episode = project.timeline.textTracks[0].overlays[1];
    // Only the size is overridden; the weight and the alpha checked next are the values this text
    // ends up with.
    EXPECT_EQ(episode.fontSize, 36); // the override beats the minimal preset's 48
    EXPECT_EQ(episode.fontWeight, FontWeight::light);
    EXPECT_EQ(episode.colorAlpha, 0.9);

    // An unknown preset applies nothing; overrides still apply; template markers follow the
    // section markers at their own offsets.
    ProjectTemplate custom;
    custom.id = "custom";
    // Every value differs from those used by the built-in templates, so a setting that was not
    // passed on would be noticed. The sample rate is not part of these settings; the project still
    // gets 48000.
    custom.settings = TemplateSettings{640, 480, 25, CanvasRatio::r4_3, CanvasBackground::midGray};
    TemplateTextOverlay unknown;
    unknown.text = "Plain";
    // An id that no preset has. Building must carry on with the overlay's default style instead of
    // failing.
    unknown.textStylePresetID = QStringLiteral("noSuchStyle");
    unknown.relativeStart = 1;
    unknown.duration = 2;
    unknown.fontWeightOverride = FontWeight::heavy;
    // The first section lasts 5 seconds and has no text, the second lasts 4 and holds the text.
    // The second therefore begins at 5.
    custom.sections = {TemplateSection{"Empty", 5, {}}, TemplateSection{"Words", 4, {unknown}}};
    custom.markers = {TemplateMarker{"Drop", 2.5, MarkerColor::red}};
    const Project built = custom.createProject("Custom");
    EXPECT_EQ(built.settings.frameRate, 25);
    EXPECT_EQ(built.settings.sampleRate, 48000);
    // Two section markers plus the template's own make three.
    ASSERT_EQ(built.timeline.markers.size(), 3u);
    EXPECT_EQ(built.timeline.markers[1].timelineStart, 5);
    EXPECT_EQ(built.timeline.markers[2].name, "Drop");
    // The list is not sorted by time: this marker at 2.5 comes after the section marker at 5. Code
    // that needs time order cannot rely on the position.
    EXPECT_EQ(built.timeline.markers[2].timelineStart, 2.5);
    EXPECT_EQ(built.timeline.markers[2].color, MarkerColor::red);
    // Uses at(), which throws on a missing track or overlay, as no size was asserted before.
    const TextOverlay& plain = built.timeline.textTracks.at(0).overlays.at(0);
    // The section starts at 5 and the text 1 second into it, so it lands at 6.
    EXPECT_EQ(plain.timelineStart, 6);
    // With no preset found, the family, size, shadow and alignment are the overlay's own defaults;
    // only the weight comes from the override.
    EXPECT_EQ(plain.fontFamily, "Helvetica Neue");
    EXPECT_EQ(plain.fontSize, 64);
    EXPECT_EQ(plain.fontWeight, FontWeight::heavy);
    EXPECT_TRUE(plain.hasShadow);
    EXPECT_EQ(plain.shadowRadius, 4);
    EXPECT_EQ(plain.alignment, TextAlignment::center);

    // Sections without texts keep the default text track.
    custom.sections = {TemplateSection{"Only", 3, {}}};
    // The same template is reused with its sections replaced, so the marker added above is still
    // in it.
    const Project textless = custom.createProject("Textless");
    ASSERT_EQ(textless.timeline.textTracks.size(), 1u);
    EXPECT_EQ(textless.timeline.textTracks[0].name, "Text 1");
    EXPECT_TRUE(textless.timeline.textTracks[0].overlays.empty());
}

// Covers the registry's lookups by category and by id, and the link from template texts to
// presets.
TEST(ProjectTemplateRegistry, CategoriesAndLookups) {
    const auto& registry = ProjectTemplateRegistry::shared();
    // Compares addresses: repeated calls have to return the same object, so pointers from
    // templateById stay usable across calls.
    EXPECT_EQ(&registry, &ProjectTemplateRegistry::shared());
    const char* labels[] = {"Social Media", "YouTube", "Podcast", "Education", "Business"};
    const auto categories = allCases<ProjectTemplateCategory>();
    ASSERT_EQ(categories.size(), std::size(labels));
    // The raw value of a category is its readable label, so rewording a label here changes the raw
    // text too.
    for (std::size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(rawValue(categories[i].value), labels[i]);

    // Reduces a category to its template ids, in the order the registry returns them.
    auto ids = [&](ProjectTemplateCategory category) {
        std::vector<QString> out;
        for (const auto& t : registry.templates(category)) out.push_back(t.id);
        return out;
    };
    EXPECT_EQ(ids(ProjectTemplateCategory::socialMedia), keyList({"tiktokTrend", "instagramReel", "instagramStory"}));
    EXPECT_EQ(ids(ProjectTemplateCategory::podcast), keyList({"podcastClip"}));
    EXPECT_EQ(ids(ProjectTemplateCategory::youtube), keyList({"youtubeIntro", "youtubeOutro", "youtubeFullVideo"}));
    // An unknown id gives a null pointer, so callers have to check before using the result.
    EXPECT_EQ(registry.templateById("nope"), nullptr);
    EXPECT_EQ(registry.templateById("podcastClip")->iconName, "mic.fill");
    EXPECT_EQ(registry.templateById("businessPromo")->description,
              "30-second promo following problem, solution, benefits, CTA structure");
    // Every placeholder names a built-in style.
    for (const auto& t : registry.templates())
        for (const auto& section : t.sections)
            for (const auto& text : section.textOverlays)
                EXPECT_NE(TextStylePresetRegistry::shared().preset(*text.textStylePresetID), nullptr)
                    << t.id.toStdString() << " " << text.text.toStdString();
}
