// Text operations through the engine, continued: the worked figures of overlays, text tracks,
// captions and keyframes, refusals of numbers that are not finite, track toggles, hidden tracks
// and copies.
#include "EngineTextSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST_F(EngineText, OverlayFigures) {
    TextOverlay a = textAt("a", 0), b = textAt("b", 5);
    a.isLocked = true;
    const Project& opened = openText({textTrack("Text 1", {a, b})});
    const Uuid trackID = opened.timeline.textTracks[0].id;

    // Cut of a locked overlay: copied, left in place, nothing recorded.
    engine().cutSelectedTextOverlays({a.id});
    ASSERT_EQ(engine().textOverlayClipboard.size(), 1u);
    EXPECT_TRUE(history().undoStack().empty());
    engine().copySelectedTextOverlays({makeUuid()});
    EXPECT_FALSE(engine().hasCopiedTextOverlays());

    // The same clipboard pasted twice gives new ids each time and stays as it was.
    engine().copyTextOverlay(b.id);
    const auto clipboard = engine().textOverlayClipboard;
    app().setCurrentTime(20);
    engine().pasteText();
    engine().pasteText();
    EXPECT_EQ(engine().textOverlayClipboard, clipboard);
    const auto overlays = textTrackAt(0).overlays; // a copy: edits replace the project
    ASSERT_EQ(overlays.size(), 4u);
    EXPECT_NE(overlays[2].id, overlays[3].id);
    EXPECT_EQ(overlays[3].timelineStart, 20);

    // Colour labels: set, then cleared with an absent label; saved without a rebuild.
    const std::size_t built = builds();
    engine().setTextColor(b.id, TimelineColor::green);
    EXPECT_EQ(overlayIn(timeline(), b.id)->color, TimelineColor::green);
    engine().setTextColor(b.id, std::nullopt);
    EXPECT_FALSE(overlayIn(timeline(), b.id)->color);
    EXPECT_EQ(builds(), built);

    // Locks and hiding are not undoable; hiding rebuilds.
    const std::size_t steps = history().undoStack().size();
    engine().toggleTextOverlayLock(b.id);
    EXPECT_TRUE(overlayIn(timeline(), b.id)->isLocked);
    engine().toggleTextOverlayHidden(b.id);
    EXPECT_TRUE(overlayIn(timeline(), b.id)->isHidden);
    EXPECT_EQ(history().undoStack().size(), steps);
    EXPECT_EQ(builds(), built + 1);

    // Deleting the last unlocked overlays leaves the track in place.
    engine().toggleTextOverlayLock(b.id);
    engine().deleteTextOverlays({b.id, overlays[2].id, overlays[3].id, a.id});
    ASSERT_EQ(timeline().textTracks.size(), 1u);
    EXPECT_EQ(textTrackAt(0).id, trackID);
    EXPECT_EQ(textTrackAt(0).overlays.size(), 1u);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Paste Text", "Paste Text", "Set Text Color",
                                                   "Set Text Color", "Delete 3 Text Overlays"}));
}

TEST_F(EngineText, TextTrackFigures) {
    TextOverlay caption = textAt("caption", 1), locked = textAt("locked", 4);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("caption"), 0, 1, 1)};
    caption.captionHighlightStyle = CaptionHighlightStyle::karaoke;
    locked.isLocked = true;
    TextTrack second = textTrack("Text 2", {locked});
    second.color = TimelineColor::orange;
    second.isLocked = true;
    openText({textTrack("Text 1", {caption}), second});
    app().selectedTextOverlayIDs = UuidSet{caption.id, locked.id};

    // A caption moved to another track keeps everything but its start.
    engine().toggleTextTrackLock(second.id);
    engine().moveTextToTrack(caption.id, second.id, 2);
    TextOverlay moved = caption;
    moved.timelineStart = 2;
    EXPECT_EQ(textTrackAt(1).overlays.back(), moved);

    // Assigning the track colour relabels every overlay, locked ones too.
    engine().assignTrackColorToText(second.id);
    for (const TextOverlay& o : textTrackAt(1).overlays)
        EXPECT_EQ(o.color, TimelineColor::orange);

    // Renaming stores the name as given, without an undo step; hiding changes nothing else.
    engine().renameTextTrack(second.id, QString());
    EXPECT_EQ(textTrackAt(1).name, QString());
    const auto overlaysBefore = textTrackAt(1).overlays;
    engine().toggleTextTrackHidden(second.id);
    EXPECT_TRUE(textTrackAt(1).isHidden);
    EXPECT_EQ(textTrackAt(1).overlays, overlaysBefore);
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 2u);

    // A locked track is deleted all the same; its overlays leave the selection.
    engine().toggleTextTrackLock(second.id);
    engine().deleteTextTrack(second.id);
    ASSERT_EQ(timeline().textTracks.size(), 1u);
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Toggle Track Lock", "Move Text to Track",
                                                   "Assign Track Color to Text", "Toggle Track Visibility",
                                                   "Toggle Track Lock", "Delete Text Track"}));

    engine().addTextTrack();
    EXPECT_EQ(textTrackAt(1).name, "Text 2");

    // Without a project only the move to another track says why.
    app().closeProject();
    app().toastMessage = std::nullopt;
    engine().moveTextToNewTrack(caption.id, 1);
    EXPECT_FALSE(app().toastMessage.get());
    engine().moveTextToTrack(caption.id, second.id, 1);
    EXPECT_EQ(app().toastMessage.get(), "You don't have edit permission");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
}

TEST_F(EngineText, CaptionFigures) {
    TextTrack hidden = textTrack("Captions");
    hidden.isHidden = true;
    openText({textTrack("Text 1"), hidden});
    const std::size_t built = builds();
    const auto first = captionsAt(12);
    engine().addAutoCaptions(first);
    EXPECT_EQ(app().toastMessage.get(), "Added 12 captions");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::success);
    EXPECT_EQ(builds(), built + 1);
    const auto second = captionsAt(2);
    engine().addAutoCaptions(second);
    ASSERT_EQ(timeline().textTracks.size(), 2u);
    EXPECT_TRUE(textTrackAt(1).isHidden);
    std::vector<TextOverlay> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(textTrackAt(1).overlays, expected);
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Auto Captions", "Add Auto Captions"}));
}

TEST_F(EngineText, KeyframeFigures) {
    TextOverlay a = textAt("a", 2, 4);
    a.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::easeIn)};
    a.keyframes[QStringLiteral("rotation")] = {};
    openText({textTrack("Text 1", {a})});
    const auto overlay = [&] { return *overlayIn(timeline(), a.id); };

    // A single keyframe holds everywhere; an empty list reads the stored field.
    app().setCurrentTime(5);
    EXPECT_EQ(engine().textPropertyValueAtPlayhead(overlay(), "opacity"), 0.5);
    EXPECT_EQ(engine().textPropertyValueAtPlayhead(overlay(), "rotation"), 0);

    // Setting a property that has no keyframes writes the field, whatever other keys hold.
    engine().setTextPropertyAtPlayhead(a.id, "scale", 2);
    EXPECT_EQ(overlay().scale, 2);
    EXPECT_FALSE(overlay().keyframes.contains("scale"));

    // Toggling before the overlay's start keys a negative time; the drag brings it back to 0.
    app().setCurrentTime(1);
    EXPECT_TRUE(engine().toggleTextKeyframe(a.id, "scale"));
    const auto keys = overlay().keyframes.at("scale"); // a copy: overlay() returns a temporary
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].time, -1);
    EXPECT_EQ(keys[0].value, 2);
    engine().moveTextKeyframe(a.id, "scale", keys[0].id, -1, std::nullopt);
    EXPECT_EQ(overlay().keyframes.at("scale")[0].time, 0);
    engine().moveTextKeyframe(a.id, "scale", overlay().keyframes.at("scale")[0].id, 9, std::nullopt);
    EXPECT_EQ(overlay().keyframes.at("scale")[0].time, 4);

    // Removing the only "opacity" keyframe removes the key.
    app().setCurrentTime(3.03);
    EXPECT_TRUE(engine().hasTextKeyframeAtPlayhead(overlay(), "opacity"));
    EXPECT_FALSE(engine().toggleTextKeyframe(a.id, "opacity"));
    EXPECT_FALSE(overlay().keyframes.contains("opacity"));
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Text Keyframe", "Delete Text Keyframe"}));
}

TEST_F(EngineText, OverlayEditFigures) {
    TextOverlay early = textAt("early", 0.02, 3), upper = textAt("upper", 0, 3),
                lower = textAt("lower", 0, 3);
    openText({textTrack("Text 1", {early, upper}), textTrack("Text 2", {lower})});
    engine().nudgeText(early.id, false);
    EXPECT_EQ(overlayIn(timeline(), early.id)->timelineStart, 0);
    engine().nudgeText(early.id, true);
    EXPECT_EQ(overlayIn(timeline(), early.id)->timelineStart, 1.0 / 30);

    // A leading trim far to the left stops at 0, the duration growing by the old start; far to
    // the right it leaves 0.1 s.
    engine().moveText(upper.id, 2);
    engine().trimTextLeading(upper.id, -1000, 1);
    EXPECT_EQ(overlayIn(timeline(), upper.id)->timelineStart, 0);
    EXPECT_EQ(overlayIn(timeline(), upper.id)->duration, 5);
    engine().trimTextLeading(upper.id, 1000, 2);
    EXPECT_NEAR(overlayIn(timeline(), upper.id)->timelineStart, 4.9, 1e-9);
    EXPECT_NEAR(overlayIn(timeline(), upper.id)->duration, 0.1, 1e-9);

    // Two overlays under the playhead, none selected: the one on the earlier track is split; when
    // it is locked nothing is split.
    app().selectedTextOverlayIDs = UuidSet{};
    app().setCurrentTime(1.5);
    engine().toggleTextOverlayLock(early.id);
    engine().splitSelectedTextAtPlayhead();
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
    engine().toggleTextOverlayLock(early.id);
    engine().splitSelectedTextAtPlayhead();
    ASSERT_EQ(textTrackAt(0).overlays.size(), 3u);
    EXPECT_EQ(textTrackAt(0).overlays[1].timelineStart, 1.5);
    EXPECT_EQ(app().selectedTextOverlayID(), textTrackAt(0).overlays[1].id);
    // With one selected that has room, that one.
    app().selectTextOverlay(lower.id);
    engine().splitSelectedTextAtPlayhead();
    EXPECT_EQ(textTrackAt(1).overlays.size(), 2u);

    // The committing style edits record "Edit Text" once.
    engine().commitTextOverlaysEdit({lower.id, early.id}, [](TextOverlay& o) { o.isItalic = true; });
    EXPECT_TRUE(overlayIn(timeline(), lower.id)->isItalic);
    EXPECT_TRUE(overlayIn(timeline(), early.id)->isItalic);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Nudge Text", "Nudge Text", "Move Text", "Trim Text",
                                                   "Trim Text", "Split Text", "Split Text", "Edit Text"}));
}

TEST_F(EngineText, ACaptionTrimmedAtItsHeadStillHighlightsTheSpokenWord) {
    // Words spoken from timeline 2.0, 2.5 and 3.0 s; the caption starts with the first.
    TextOverlay caption = textAt("one two three", 2, 1.5);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("one"), 0, 0.5, 1),
                                                  WordTiming(QStringLiteral("two"), 0.5, 0.5, 1),
                                                  WordTiming(QStringLiteral("three"), 1.0, 0.5, 1)};
    openText({textTrack("Captions", {caption})});
    engine().trimTextLeading(caption.id, 60, 1); // 0.6 s
    const TextOverlay& trimmed = *overlayIn(timeline(), caption.id);
    EXPECT_NEAR(trimmed.timelineStart, 2.6, 1e-9);
    ASSERT_EQ(trimmed.wordTimings->size(), 3u);
    const auto spokenAt = [&](double timelineTime) -> QString {
        const double t = timelineTime - trimmed.timelineStart;
        for (const WordTiming& w : *trimmed.wordTimings)
            if (w.startTime <= t && t < w.startTime + w.duration) return w.word;
        return {};
    };
    EXPECT_EQ(spokenAt(2.7), "two");
    EXPECT_EQ(spokenAt(3.2), "three");
}

// A NaN or an infinity reaching the project would make every later save fail: each is refused.
TEST_F(EngineText, NonFiniteNumbersAreRefused) {
    TextOverlay a = textAt("a", 1, 3);
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 1, EasingMode::linear)};
    const Project& opened = openText({textTrack("Text 1", {a}), textTrack("Text 2")});
    const Uuid other = opened.timeline.textTracks[1].id;
    const Uuid key = a.keyframes.at(QStringLiteral("scale"))[0].id;
    const Project before = current();
    std::vector<TextOverlay> badWords = captionsAt(2);
    (*badWords[1].wordTimings)[0].startTime = notANumber;
    struct Case {
        const char* name;
        std::function<void(TimelineViewModel&)> edit;
    };
    const Case cases[] = {
        {"add at NaN", [&](auto& e) { e.addText(notANumber); }},
        {"move to infinity", [&](auto& e) { e.moveText(a.id, infinity); }},
        {"move to another track at NaN", [&](auto& e) { e.moveTextToTrack(a.id, other, notANumber); }},
        {"move to a new track at NaN", [&](auto& e) { e.moveTextToNewTrack(a.id, notANumber); }},
        {"trim by NaN points", [&](auto& e) { e.trimTextLeading(a.id, notANumber, 1); }},
        {"trim at NaN zoom", [&](auto& e) { e.trimTextTrailing(a.id, 10, notANumber); }},
        {"trim at infinite zoom", [&](auto& e) { e.trimTextTrailing(a.id, 10, infinity); }},
        {"split at NaN", [&](auto& e) { e.splitText(a.id, notANumber); }},
        {"set a NaN value", [&](auto& e) { e.setTextPropertyAtPlayhead(a.id, "scale", notANumber); }},
        {"drag a keyframe to NaN",
         [&](auto& e) { e.moveTextKeyframe(a.id, "scale", key, notANumber, std::nullopt); }},
        {"drag a keyframe to an infinite value",
         [&](auto& e) { e.moveTextKeyframe(a.id, "scale", key, 1, infinity); }},
        {"key at NaN", [&](auto& e) { e.addTextKeyframe(a.id, "scale", notANumber, 1); }},
        {"live NaN size",
         [&](auto& e) { e.updateTextOverlay(a.id, [](TextOverlay& o) { o.fontSize = notANumber; }); }},
        {"live NaN keyframe",
         [&](auto& e) {
             e.updateTextOverlays({a.id}, [](TextOverlay& o) {
                 o.keyframes["x"] = {PropertyKeyframe(notANumber, 1, EasingMode::linear)};
             });
         }},
        {"committed NaN rotation",
         [&](auto& e) { e.commitTextOverlayEdit(a.id, [](TextOverlay& o) { o.rotation = notANumber; }); }},
        {"captions with a NaN word", [&](auto& e) { e.addAutoCaptions(badWords); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(engine());
        expectNoStep(before);
    }
    // The project still saves.
    engine().moveText(a.id, 2);
    env.scheduler.advance(3s);
    const auto stored = env.stored(opened.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project.timeline.textTracks[0].overlays[0].timelineStart, 2);
}

TEST_F(EngineText, TrackTogglesWithoutAStepAreMarkedSyncedAndSaved) {
    Project project =
        projectWith({trackOf("V1", TrackType::video, {})}, {trackOf("A1", TrackType::audio, {})});
    project.timeline.textTracks = {textTrack("Text 1", {textAt("caption", 1)})};
    project.isCloudEnabled = true;
    const Uuid trackID = open(project).timeline.textTracks[0].id;

    struct Case {
        const char* name;
        std::function<void()> toggle;
        std::function<bool(const TextTrack&)> applied;
    };
    const Uuid overlayID = current().timeline.textTracks[0].overlays[0].id;
    const Case cases[] = {
        {"rename", [&] { engine().renameTextTrack(trackID, QStringLiteral("Lyrics")); },
         [](const TextTrack& t) { return t.name == QStringLiteral("Lyrics"); }},
        {"overlay lock", [&] { engine().toggleTextOverlayLock(overlayID); },
         [](const TextTrack& t) { return t.overlays[0].isLocked; }},
        {"overlay hide", [&] { engine().toggleTextOverlayHidden(overlayID); },
         [](const TextTrack& t) { return t.overlays[0].isHidden; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectMarkedSyncedAndSaved(c.toggle,
                                   [&](const Project& p) { return c.applied(p.timeline.textTracks[0]); });
    }
    EXPECT_TRUE(history().undoStack().empty());

    // An unknown track changes nothing and marks nothing.
    engine().toggleTextTrackHidden(makeUuid());
    engine().renameTextTrack(makeUuid(), QStringLiteral("None"));
    EXPECT_FALSE(app().hasUnsavedChanges.get());

    // Hiding and locking the track are steps of their own, each undone alone.
    engine().toggleTextTrackHidden(trackID);
    engine().toggleTextTrackLock(trackID);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Toggle Track Visibility", "Toggle Track Lock"}));
    app().undoLastEdit();
    EXPECT_TRUE(current().timeline.textTracks[0].isHidden);
    EXPECT_FALSE(current().timeline.textTracks[0].isLocked);
    app().undoLastEdit();
    EXPECT_FALSE(current().timeline.textTracks[0].isHidden);
}

// A hidden text track is still the user's: what is selected there is copied, cut, duplicated
// and split, and nothing else is.
TEST_F(EngineText, SelectedOverlaysOnAHiddenTrackAreTheOnesActedOn) {
    TextOverlay title = textAt("title", 0, 4), other = textAt("other", 0, 4);
    TextTrack hidden = textTrack("Text 1", {title});
    hidden.isHidden = true;
    openText({hidden, textTrack("Text 2", {other})});

    engine().copySelectedTextOverlays({title.id});
    ASSERT_EQ(engine().textOverlayClipboard.size(), 1u);
    EXPECT_EQ(engine().textOverlayClipboard[0].id, title.id);

    engine().duplicateTextOverlays({title.id});
    ASSERT_EQ(textTrackAt(0).overlays.size(), 2u);
    EXPECT_EQ(textTrackAt(0).overlays[1].timelineStart, 4);

    // Split at the playhead with the hidden title selected splits the title, not the visible
    // overlay under the playhead; a selection without room splits nothing.
    app().selectTextOverlay(title.id);
    app().setCurrentTime(2);
    engine().splitSelectedTextAtPlayhead();
    EXPECT_EQ(textTrackAt(0).overlays.size(), 3u);
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
    app().selectTextOverlay(textTrackAt(0).overlays[2].id); // the copy at 4...8 s
    engine().splitSelectedTextAtPlayhead();
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
    EXPECT_EQ(textTrackAt(0).overlays.size(), 3u);

    // Cut copies the title before it deletes it.
    engine().cutSelectedTextOverlays({title.id});
    ASSERT_EQ(engine().textOverlayClipboard.size(), 1u);
    EXPECT_EQ(engine().textOverlayClipboard[0].id, title.id);
    EXPECT_FALSE(locateTextOverlay(title.id, timeline().textTracks));
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Duplicate 1 Text Overlays", "Split Text",
                                                   "Delete 1 Text Overlays"}));
}

// A red box with underlined, spaced, upper-case, wrapped text stays so when it is pasted,
// duplicated or split.
TEST_F(EngineText, CopiesKeepTheTitlesLook) {
    TextOverlay title = textAt("title", 0, 4);
    title.backgroundColor = TextBackgroundStyle::solid;
    title.bgColorRed = 1;
    title.isUnderline = true;
    title.textTransform = TextTransform::uppercase;
    title.letterSpacing = 4;
    title.lineHeightMultiple = 1.5;
    title.textBoxWidth = 0.6;
    openText({textTrack("Text 1", {title})});
    const auto sameLook = [&](const TextOverlay& copy) {
        TextOverlay expected = title;
        expected.id = copy.id;
        expected.timelineStart = copy.timelineStart;
        expected.duration = copy.duration;
        return copy == expected;
    };
    engine().copyTextOverlay(title.id);
    app().setCurrentTime(10);
    engine().pasteText();
    engine().duplicateText(title.id);
    app().setCurrentTime(2);
    engine().splitText(title.id, 2);
    const auto& overlays = textTrackAt(0).overlays;
    ASSERT_EQ(overlays.size(), 4u);
    for (const TextOverlay& overlay : overlays) {
        SCOPED_TRACE(overlay.timelineStart);
        EXPECT_TRUE(sameLook(overlay));
    }
}

namespace cutova::testing {
namespace {

// A diamond's drag moves every keyframe of its time in one "Move Text Keyframe" step, kept inside
// the overlay; keyframes the overlay no longer holds record nothing.
TEST_F(EngineText, KeyframesOfOneTimeMoveAsOneStep) {
    TextOverlay a = textAt("a", 2, 4);
    a.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear)};
    a.keyframes[QStringLiteral("fontSize")] = {PropertyKeyframe(1, 40, EasingMode::linear)};
    openText({textTrack("Text 1", {a})});
    env.scheduler.advance(3s);
    const auto keys = [&](const char* property) { return overlayIn(timeline(), a.id)->keyframes.at(property); };
    const std::vector<std::pair<QString, Uuid>> both{{"opacity", keys("opacity")[0].id},
                                                     {"fontSize", keys("fontSize")[0].id}};
    engine().moveTextKeyframesTo(a.id, both, 9);
    EXPECT_EQ(keys("opacity")[0].time, 4);
    EXPECT_EQ(keys("fontSize")[0].time, 4);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Text Keyframe")});
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    engine().moveTextKeyframesTo(a.id, both, 2); // moved keyframes are stored anew: these ids are gone
    EXPECT_EQ(actionNames().size(), 1u);
    app().undoLastEdit();
    EXPECT_EQ(keys("opacity")[0].time, 1);
}

} // namespace
} // namespace cutova::testing
