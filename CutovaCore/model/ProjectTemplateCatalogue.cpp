// The built-in project templates, in list order. Every template runs at 30 fps on a dark grey
// canvas; none carries template markers.
#include "model/ProjectTemplate.h"

namespace cutova {
namespace {

using A = TextAnimation;

// Builds one placeholder text of a section. The coordinates are fractions of the canvas and
// `start` counts from the section's own beginning, so a text can be written without knowing what
// precedes its section. Leaving `size` out keeps the size that the style preset gives, or a new
// overlay's size if the preset sets none. The weight override is not set here, so the weight too
// comes from the preset or the overlay.
TemplateTextOverlay text(const char* text, const char* preset, double x, double y, double start,
                         double duration, A in, A out, std::optional<double> size = std::nullopt) {
    TemplateTextOverlay t;
    t.text = QString::fromUtf8(text);
    // Holds a value for every built-in text, so createProject looks up a preset each time. The id
    // is not checked here: a misspelt one builds without complaint and the text keeps the plain
    // look of a new overlay.
    t.textStylePresetID = QString::fromUtf8(preset);
    t.positionX = x;
    t.positionY = y;
    // Only an offset: a start of 5 in a section that begins at 30 becomes 35 when createProject
    // adds the two.
    t.relativeStart = start;
    t.duration = duration;
    t.entranceAnimation = in;
    t.exitAnimation = out;
    // A size left out stays nullopt. A 0 in its place would count as an override and be written
    // over the preset's size.
    t.fontSizeOverride = size;
    return t;
}

// The duration fixes where the next section begins, so lengthening one section moves every later
// section with its marker and texts. It is not derived from the texts: keep it no shorter than the
// latest start plus duration among them, or a text runs on into the next section.
TemplateSection section(const char* name, double duration, std::vector<TemplateTextOverlay> texts) {
    // The texts were taken by value, so moving them here saves a second copy of the list.
    return TemplateSection{QString::fromUtf8(name), duration, std::move(texts)};
}

// Fills in what the built-in templates share, so that an entry states only what sets it apart.
// Width, height and ratio are separate arguments and nothing checks that they agree, so each entry
// has to pair them itself: 1080 by 1920 goes with r9_16, and 1080 by 1080 with r1_1.
ProjectTemplate make(const char* id, const char* name, ProjectTemplateCategory category, const char* icon,
                     std::int64_t width, std::int64_t height, CanvasRatio ratio, const char* description,
                     std::vector<TemplateSection> sections) {
    ProjectTemplate t;
    t.id = QString::fromUtf8(id);
    t.name = QString::fromUtf8(name);
    t.category = category;
    t.iconName = QString::fromUtf8(icon);
    t.description = QString::fromUtf8(description);
    // Matched by position, so the order must follow the fields of TemplateSettings: the two sides,
    // frame rate, ratio, background.
    t.settings = TemplateSettings{width, height, 30.0, ratio, CanvasBackground::darkGray};
    t.sections = std::move(sections);
    return t;
}

// One placeholder site for both business templates' calls to action.
constexpr const char* kPlaceholderSite = "www.example.com";
// Spelled out in full rather than built from kPlaceholderSite, so a change of the site has to be
// made in both constants. The product template shows the bare form, the promo template this one.
constexpr const char* kVisitPlaceholderSite = "Visit www.example.com";

} // namespace

// Builds the whole list afresh on each call. The registry calls it once in its constructor and
// keeps the result, so code that needs a lasting pointer to a template should get it from the
// registry.
std::vector<ProjectTemplate> builtInProjectTemplates() {
    using C = ProjectTemplateCategory;
    using R = CanvasRatio;
    // Ids must stay unique, because templateById returns the first match. Where a description
    // names a length, it is typed by hand and equals the sum of the sections: tiktokTrend has 3 +
    // 5 + 5 + 4 = 17 seconds. Each text also ends before its section does, so texts of
    // neighbouring sections do not overlap. In youtubeFullVideo the sections start at 0, 10, 30
    // and 75 seconds, so "Key Point #1", 5 seconds into the third, shows from 35 to 40. Change a
    // duration and the description and these ends need checking again.
    return {
        make("youtubeIntro", "YouTube Intro", C::youtube, "play.rectangle.fill", 1920, 1080, R::r16_9,
             "10-second title card with animated channel name and subtitle",
             {section("Title Card", 10,
                      {text("Your Channel Name", "youtube", 0.5, 0.4, 0.5, 8, A::scale, A::fade),
                       text("Episode Title Here", "minimal", 0.5, 0.6, 1.5, 7, A::fade, A::fade, 36)})}),
        make("youtubeOutro", "YouTube Outro", C::youtube, "rectangle.stack.fill", 1920, 1080, R::r16_9,
             "15-second end screen with subscribe prompt and video link areas",
             {section("End Screen", 15,
                      {text("Thanks for watching!", "boldTitle", 0.5, 0.2, 0, 14, A::fade, A::fade, 56),
                       text("SUBSCRIBE", "youtube", 0.5, 0.5, 1, 13, A::scale, A::fade, 40),
                       text("Watch Next", "cleanCaption", 0.25, 0.75, 2, 12, A::slideUp, A::fade, 28),
                       text("Recommended", "cleanCaption", 0.75, 0.75, 2, 12, A::slideUp, A::fade, 28)})}),
        make("youtubeFullVideo", "YouTube Video", C::youtube, "film", 1920, 1080, R::r16_9,
             "Full video structure with hook, intro, content, and outro sections",
             {section("Hook", 10,
                      {text("Start with your hook...", "impactTitle", 0.5, 0.5, 0, 5, A::scale, A::fade, 64)}),
              section("Intro", 20, {text("Your Channel Name", "youtube", 0.5, 0.4, 0, 8, A::scale, A::fade)}),
              section("Main Content", 45,
                      {text("Key Point #1", "nameTag", 0.5, 0.85, 5, 5, A::slideUp, A::slideDown)}),
              section("Outro", 15,
                      {text("Like & Subscribe!", "youtube", 0.5, 0.4, 1, 12, A::scale, A::fade, 48)})}),
        make("tiktokTrend", "TikTok Trend", C::socialMedia, "music.note", 1080, 1920, R::r9_16,
             "17-second fast-paced trend format with hook, content, and CTA",
             {section("Hook", 3, {text("Wait for it...", "tiktok", 0.5, 0.3, 0, 2.5, A::scale, A::fade, 48)}),
              section("Content 1", 5, {text("Part 1", "tiktok", 0.5, 0.15, 0, 4, A::slideUp, A::fade, 36)}),
              section("Content 2", 5, {text("Part 2", "tiktok", 0.5, 0.15, 0, 4, A::slideUp, A::fade, 36)}),
              section("CTA", 4,
                      {text("Follow for more!", "tiktok", 0.5, 0.5, 0, 3.5, A::scale, A::fade, 44)})}),
        make("instagramReel", "Instagram Reel", C::socialMedia, "camera.fill", 1080, 1920, R::r9_16,
             "30-second reel with hook, content segments, and call-to-action",
             {section("Hook", 5,
                      {text("Your attention-grabbing hook", "instagram", 0.5, 0.3, 0, 4, A::fade, A::fade, 42)}),
              section("Content 1", 9,
                      {text("Main point", "instagram", 0.5, 0.15, 0.5, 5, A::slideUp, A::fade, 36)}),
              section("Content 2", 9,
                      {text("Supporting detail", "instagram", 0.5, 0.15, 0.5, 5, A::slideUp, A::fade, 36)}),
              section("CTA", 7, {text("Save & Share!", "instagram", 0.5, 0.5, 0, 6, A::scale, A::fade, 48)})}),
        make("instagramStory", "Instagram Story", C::socialMedia, "square.stack.fill", 1080, 1920, R::r9_16,
             "15-second story with opening, main content, and swipe-up CTA",
             {section("Opening", 4, {text("New Post!", "instagram", 0.5, 0.3, 0, 3.5, A::scale, A::fade, 52)}),
              section("Main", 7,
                      {text("Your story content goes here", "minimal", 0.5, 0.5, 0, 6, A::fade, A::fade, 36)}),
              section("Swipe Up", 4, {text("Swipe Up", "neon", 0.5, 0.7, 0, 3.5, A::slideUp, A::fade, 40)})}),
        make("podcastClip", "Podcast Clip", C::podcast, "mic.fill", 1080, 1080, R::r1_1,
             "60-second highlight clip with speaker name and topic display",
             {section("Main Clip", 50,
                      {text("Podcast Name", "boldTitle", 0.5, 0.12, 0, 48, A::fade, A::fade, 36),
                       text("Speaker Name", "nameTag", 0.5, 0.88, 1, 8, A::slideUp, A::slideDown, 28),
                       text("\"Key quote from the episode goes here\"", "quote", 0.5, 0.5, 10, 10, A::fade,
                            A::fade, 30)}),
              section("Outro", 10,
                      {text("Full episode link in bio", "cleanCaption", 0.5, 0.5, 0, 9, A::fade, A::fade, 32)})}),
        make("educationTutorial", "Tutorial", C::education, "graduationcap.fill", 1920, 1080, R::r16_9,
             "2-minute tutorial with intro, 3 chapters, and summary",
             {section("Intro", 15,
                      {text("Tutorial Title", "boldTitle", 0.5, 0.35, 0, 10, A::fade, A::fade, 64),
                       text("What you'll learn today", "minimal", 0.5, 0.55, 1, 9, A::fade, A::fade, 32)}),
              section("Chapter 1", 30,
                      {text("Step 1: Getting Started", "colorBar", 0.5, 0.08, 0, 5, A::slideDown, A::fade, 30)}),
              section("Chapter 2", 30,
                      {text("Step 2: Core Concepts", "colorBar", 0.5, 0.08, 0, 5, A::slideDown, A::fade, 30)}),
              section("Chapter 3", 30,
                      {text("Step 3: Putting It Together", "colorBar", 0.5, 0.08, 0, 5, A::slideDown, A::fade,
                            30)}),
              section("Summary", 15,
                      {text("Recap & Next Steps", "boldTitle", 0.5, 0.35, 0, 10, A::fade, A::fade, 52),
                       text("Subscribe for more tutorials", "subtitle", 0.5, 0.6, 2, 8, A::slideUp, A::fade,
                            28)})}),
        make("productShowcase", "Product Showcase", C::business, "bag.fill", 1920, 1080, R::r16_9,
             "30-second product video with reveal, features, details, and CTA",
             {section("Reveal", 6,
                      {text("Introducing", "cinematic", 0.5, 0.35, 0, 3, A::fade, A::fade, 48),
                       text("Product Name", "boldTitle", 0.5, 0.55, 1.5, 4, A::scale, A::fade, 72)}),
              section("Features", 8,
                      {text("Feature Highlight", "newsStyle", 0.5, 0.85, 0, 6, A::slideUp, A::slideDown, 30)}),
              section("Details", 8,
                      {text("Key details and specs", "cleanCaption", 0.5, 0.85, 0, 6, A::slideUp, A::fade, 28)}),
              section("CTA", 8,
                      {text("Get Yours Today", "impactTitle", 0.5, 0.4, 0, 7, A::scale, A::fade, 60),
                       text(kPlaceholderSite, "minimal", 0.5, 0.6, 1, 6, A::fade, A::fade, 32)})}),
        make("businessPromo", "Business Promo", C::business, "megaphone.fill", 1920, 1080, R::r16_9,
             "30-second promo following problem, solution, benefits, CTA structure",
             {section("Problem", 7,
                      {text("Tired of [problem]?", "boldTitle", 0.5, 0.4, 0, 6, A::fade, A::fade, 56)}),
              section("Solution", 8,
                      {text("Meet [Your Solution]", "cinematic", 0.5, 0.4, 0, 7, A::scale, A::fade, 56)}),
              section("Benefits", 8,
                      {text("Benefit #1", "colorBar", 0.5, 0.85, 0, 3, A::slideUp, A::slideDown, 30),
                       text("Benefit #2", "colorBar", 0.5, 0.85, 4, 3, A::slideUp, A::slideDown, 30)}),
              section("CTA", 7,
                      {text("Get Started Today", "impactTitle", 0.5, 0.4, 0, 6, A::scale, A::fade, 60),
                       text(kVisitPlaceholderSite, "minimal", 0.5, 0.6, 1, 5, A::fade, A::fade, 30)})}),
    };
}

} // namespace cutova
