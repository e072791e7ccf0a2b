// Pictures of the text inspectors for a person to check: the inspector of a caption overlay (all
// sections, a karaoke highlight and word statistics), the multi-text inspector over three
// overlays that differ, the font browser with recent families and the text preset browser.
#include "ScreenshotHarness.h"

#include "foundation/UserDefaults.h"
#include "state/AppState.h"
#include "text/FontBrowserView.h"
#include "text/MultiTextInspectorView.h"
#include "text/TextInspectorView.h"
#include "text/TextPresetBrowserView.h"
#include "timeline/TimelineViewModel.h"

namespace cutova {

// Builds a project of three overlays on two text tracks, makes it the current project in appState,
// then builds and saves four views one after another. Whatever project was current before is
// replaced, so a caller must be done with it. The result is true only if every picture was saved.
bool saveTextInspectorPictures(const ScreenshotHarness& harness, AppState& appState, TimelineViewModel& engine) {
    TextOverlay caption(QStringLiteral("We shot the whole film in one night"), 4, 6);
    caption.fontFamily = QStringLiteral("DejaVu Sans");
    caption.fontSize = 48;
    caption.fontWeight = FontWeight::bold;
    caption.hasStroke = true;
    caption.strokeWidth = 3;
    caption.entranceAnimation = TextAnimation::fade;
    caption.captionHighlightStyle = CaptionHighlightStyle::karaoke;
    caption.captionHighlightColor = CaptionHighlightColor::yellow;
    caption.positionY = 0.85;
    std::vector<WordTiming> words;
    const float confidences[] = {0.95f, 0.9f, 0.72f, 0.88f, 0.61f, 0.93f, 0.97f, 0.84f};
    // The text has eight words, so the loop bound, the split and the confidences must change
    // together. Each word lasts 0.75 s, counted from 0 and not from the overlay's own 4: the last
    // starts at 5.25 and ends at 6, filling the caption's length exactly.
    for (int i = 0; i < 8; ++i)
        words.emplace_back(caption.text.split(' ')[i], i * 0.75, 0.75, confidences[i]);
    caption.wordTimings = words;
    caption.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(0, 0, EasingMode::linear),
                                                    PropertyKeyframe(1, 1, EasingMode::linear)};
    TextOverlay title(QStringLiteral("Night Shift"), 0, 4);
    title.fontFamily = QStringLiteral("DejaVu Serif");
    title.fontSize = 96;
    title.backgroundColor = TextBackgroundStyle::rounded;
    title.bgColorRed = 0.1;
    title.bgColorGreen = 0.2;
    title.bgColorBlue = 0.5;
    TextOverlay credit(QStringLiteral("Directed by Ana Ruiz"), 10, 3);
    credit.fontFamily = QStringLiteral("DejaVu Serif");
    credit.isItalic = true;
    credit.alignment = TextAlignment::left;
    // The tracks take copies, so the overlays must be complete by here. The copies keep their ids,
    // which is why the local objects can still name them below.
    TextTrack captions(QStringLiteral("Captions"), {caption});
    TextTrack titles(QStringLiteral("Titles"), {title, credit});
    Project project(QStringLiteral("Text"), ProjectSettings{});
    project.timeline = Timeline();
    project.timeline.videoTracks = {Track(QStringLiteral("Video 1"), TrackType::video)};
    project.timeline.textTracks = {captions, titles};
    appState.adoptNewProject(project);
    // Falls inside the caption, half a second after its start at 4, and outside the title and the
    // credit.
    appState.setCurrentTime(4.5);
    // Stored before the views are built, since they are handed this same settings store.
    UserDefaults::standard().set(
        kRecentFontFamiliesKey,
        encodeRecentFontFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Helvetica Neue")}));

    bool ok = true;
    auto* single =
        new TextInspectorView(appState, engine, caption.id, Scheduler::main(), UserDefaults::standard());
    single->resize(300, 1640);
    single->show();
    // The save stands left of && so that it still runs after an earlier one has failed.
    ok = harness.save(single, "text-inspector-caption.png") && ok;

    // The multi-text view is given no ids, so the selection has to be in place before it is built.
    appState.selectedTextOverlayIDs = UuidSet{caption.id, title.id, credit.id};
    auto* multi = new MultiTextInspectorView(appState, engine, UserDefaults::standard());
    multi->resize(300, 1040);
    multi->show();
    ok = harness.save(multi, "multi-text-inspector.png") && ok;

    auto* fonts =
        new FontBrowserView(appState, engine, {title.id}, title.fontFamily, UserDefaults::standard());
    fonts->show();
    ok = harness.save(fonts, "font-browser.png") && ok;

    auto* presets = new TextPresetBrowserView(appState, engine, caption.id);
    presets->show();
    ok = harness.save(presets, "text-preset-browser.png") && ok;
    // None of the views has a parent, so they are deleted here. The list type is spelled out
    // because the four pointer types differ and could not be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{single, multi, fonts, presets})
        delete w;
    return ok;
}

} // namespace cutova
