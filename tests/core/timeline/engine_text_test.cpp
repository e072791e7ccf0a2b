// Text operations through the engine: the worked figures with their undo steps by name, toasts
// and refreshes, the collaboration lock on text tracks, and the live gestures.
#include "TimelineTestSupport.h"

#include "sync/TrackLockManager.h"
#include "timeline/TextKeyframes.h"

#include <limits>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Answers on the next turn of the main loop, as the recogniser and caption generator will.
class ScriptedCaptionService {
  public:
    explicit ScriptedCaptionService(Scheduler& scheduler) : scheduler_(scheduler) {}
    void generate(std::function<void(std::vector<TextOverlay>)> completion) {
        scheduler_.post([completion, captions = captions] { completion(captions); });
    }
    std::vector<TextOverlay> captions;

  private:
    Scheduler& scheduler_;
};

TextOverlay textAt(const char* text, double start, double duration = 3) {
    return TextOverlay(QString::fromLatin1(text), start, duration);
}

class EngineText : public EngineTest {
  protected:
    // Text tracks only; the video and audio lists keep one empty track each.
    const Project& openText(std::vector<TextTrack> tracks) {
        Project project =
            projectWith({trackOf("V1", TrackType::video, {})}, {trackOf("A1", TrackType::audio, {})});
        project.timeline.textTracks = std::move(tracks);
        return open(project);
    }
    std::vector<QString> actionNames() {
        std::vector<QString> names;
        for (const auto& step : history().undoStack())
            names.push_back(step.actionName);
        return names;
    }
    std::size_t builds() {
        env.scheduler.advance(250ms);
        return builder.builds.size();
    }
    const TextTrack& textTrackAt(std::size_t i) { return timeline().textTracks.at(i); }
};

} // namespace

namespace {

const TextOverlay* overlayIn(const Timeline& timeline, const Uuid& id) {
    const auto at = locateTextOverlay(id, timeline.textTracks);
    return at ? &timeline.textTracks[at->trackIndex].overlays[at->overlayIndex] : nullptr;
}

std::vector<TextOverlay> captionsAt(int count) {
    std::vector<TextOverlay> captions;
    for (int i = 0; i < count; ++i) {
        TextOverlay caption = textAt("line", i * 2.0, 2);
        caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("line"), 0, 1, 1)};
        captions.push_back(caption);
    }
    return captions;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

TEST_F(EngineText, AddingGoesToTheFirstUnlockedTrackOrANewOne) {
    TextTrack locked = textTrack("Text 1");
    locked.isLocked = true;
    openText({locked, textTrack("Text 2")});
    app().setCurrentTime(3);
    engine().addText();
    ASSERT_EQ(textTrackAt(1).overlays.size(), 1u);
    const TextOverlay& added = textTrackAt(1).overlays[0];
    EXPECT_EQ(added.text, "Text");
    EXPECT_EQ(added.timelineStart, 3);
    EXPECT_EQ(added.duration, 5);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{added.id});

    engine().toggleTextTrackLock(textTrackAt(1).id);
    engine().addText(1);
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Text 3");
    EXPECT_EQ(textTrackAt(2).overlays.at(0).timelineStart, 1);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Text", "Toggle Track Lock", "Add Text"}));

    engine().addText(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(history().undoStack().size(), 3u);
}

TEST_F(EngineText, DeletingSkipsLockedOverlays) {
    TextOverlay a = textAt("a", 0), b = textAt("b", 4), c = textAt("c", 8);
    b.isLocked = true;
    openText({textTrack("Text 1", {a, b, c})});
    app().selectedTextOverlayIDs = UuidSet{a.id, b.id, c.id};
    const Project before = current();
    engine().deleteText(b.id);
    EXPECT_TRUE(history().undoStack().empty());

    engine().deleteTextOverlays({a.id, b.id, c.id});
    ASSERT_EQ(textTrackAt(0).overlays.size(), 1u);
    EXPECT_EQ(textTrackAt(0).overlays[0].id, b.id);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{b.id});
    expectUndoRestores(QStringLiteral("Delete 2 Text Overlays"), before);
}

TEST_F(EngineText, CopyPasteAndDuplicate) {
    TextOverlay a = textAt("a", 4, 2), b = textAt("b", 6, 1);
    TextOverlay caption = textAt("caption", 1, 2);
    caption.isLocked = true;
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("caption"), 0, 1, 1)};
    caption.captionHighlightStyle = CaptionHighlightStyle::pop;
    caption.color = TimelineColor::red;
    caption.textBoxWidth = 0.4;
    TextTrack locked = textTrack("Text 0");
    locked.isLocked = true;
    openText({locked, textTrack("Text 1", {a, caption}), textTrack("Text 2", {b})});

    engine().copySelectedTextOverlays({a.id, b.id});
    engine().copyTextOverlay(makeUuid()); // unknown: the clipboard stays
    ASSERT_TRUE(engine().hasCopiedTextOverlays());
    app().setCurrentTime(10);
    engine().pasteText();
    const auto& pasted = textTrackAt(1).overlays;
    ASSERT_EQ(pasted.size(), 4u);
    EXPECT_EQ(pasted[2].timelineStart, 10);
    EXPECT_EQ(pasted[3].timelineStart, 12);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{pasted[2].id, pasted[3].id}));

    engine().duplicateText(caption.id);
    const TextOverlay& copy = textTrackAt(1).overlays.back();
    EXPECT_EQ(copy.timelineStart, 3);
    EXPECT_TRUE(copy.isLocked); // a copy looks and behaves like its source
    EXPECT_EQ(copy.wordTimings, caption.wordTimings);
    EXPECT_EQ(copy.captionHighlightStyle, caption.captionHighlightStyle);
    EXPECT_EQ(copy.color, caption.color);
    EXPECT_EQ(copy.textBoxWidth, caption.textBoxWidth);
    EXPECT_EQ(app().selectedTextOverlayID(), copy.id);

    engine().cutTextOverlay(caption.id); // locked: copied, not removed
    EXPECT_EQ(engine().textOverlayClipboard.at(0).id, caption.id);
    EXPECT_TRUE(locateTextOverlay(caption.id, timeline().textTracks));

    engine().duplicateTextOverlays({a.id, b.id});
    EXPECT_EQ(textTrackAt(2).overlays.back().timelineStart, 7);
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 2u);
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Paste Text", "Duplicate Text", "Duplicate 2 Text Overlays"}));
}

TEST_F(EngineText, TextTrackMoves) {
    TextOverlay a = textAt("a", 2);
    TextTrack locked = textTrack("Text 3");
    locked.isLocked = true;
    openText({textTrack("Text 1", {a}), textTrack("Text 2"), locked});
    const Project before = current();
    engine().moveTextToTrack(a.id, locked.id, 5);
    expectNoStep(before);

    engine().moveTextToTrack(a.id, textTrackAt(1).id, -0.4);
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    ASSERT_EQ(textTrackAt(1).overlays.size(), 1u);
    EXPECT_EQ(textTrackAt(1).overlays[0].timelineStart, 0);

    engine().moveTextToNewTrack(a.id, 1);
    ASSERT_EQ(timeline().textTracks.size(), 4u);
    EXPECT_EQ(textTrackAt(3).name, "Text 4");
    EXPECT_TRUE(textTrackAt(1).overlays.empty());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Move Text to Track", "Move Text to New Track"}));
}

TEST_F(EngineText, MovingTheOnlyTextToANewTrackKeepsTheOldOneEmpty) {
    TextOverlay a = textAt("a", 2);
    openText({textTrack("Text 1", {a}), textTrack("Text 2")});
    engine().moveTextToNewTrack(a.id, 1);
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Text 3");
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    EXPECT_EQ(textTrackAt(2).overlays.at(0).id, a.id);
}

TEST_F(EngineText, CaptionsFromTheCaptionService) {
    TextTrack lower = textTrack("captions");
    TextTrack locked = textTrack("Captions");
    locked.isLocked = true;
    openText({lower, locked});
    ScriptedCaptionService service(env.scheduler);
    TextOverlay caption = textAt("hello", 0, 1);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("hello"), 0, 1, 1)};
    service.captions = {caption};
    service.generate([this](std::vector<TextOverlay> captions) { engine().addAutoCaptions(captions); });
    EXPECT_TRUE(history().undoStack().empty()); // nothing before the answer
    env.scheduler.runDue();
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Captions");
    EXPECT_EQ(textTrackAt(2).overlays, std::vector<TextOverlay>{caption});
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    EXPECT_EQ(app().toastMessage.get(), "Added 1 captions");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::success);

    service.captions = {};
    service.generate([this](std::vector<TextOverlay> captions) { engine().addAutoCaptions(captions); });
    env.scheduler.runDue();
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Auto Captions"}));
}

TEST_F(EngineText, KeyframesAtThePlayhead) {
    TextOverlay a = textAt("a", 1, 4);
    a.scale = 1.2;
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(1, 2, EasingMode::linear),
                                            PropertyKeyframe(3, 4, EasingMode::easeIn)};
    openText({textTrack("Text 1", {a})});
    const std::size_t built = builds();
    const QString scale = QStringLiteral("scale");
    app().setCurrentTime(2.06); // 0.06 s after the first key: not at it
    EXPECT_FALSE(engine().hasTextKeyframeAtPlayhead(textTrackAt(0).overlays[0], scale));
    EXPECT_TRUE(engine().toggleTextKeyframe(a.id, scale));
    EXPECT_DOUBLE_EQ(engine().textPropertyValueAtPlayhead(textTrackAt(0).overlays[0], scale), 1.2);
    app().setCurrentTime(2.04); // 0.04 s after the first key: the first key goes
    EXPECT_TRUE(engine().hasTextKeyframeAtPlayhead(textTrackAt(0).overlays[0], scale));
    EXPECT_FALSE(engine().toggleTextKeyframe(a.id, scale));
    const auto& keys = textKeyframes(textTrackAt(0).overlays[0], scale);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_DOUBLE_EQ(keys[0].time, 1.06);
    const Uuid last = keys[1].id;
    engine().deleteTextKeyframe(a.id, scale, makeUuid()); // unknown id: no step
    engine().deleteTextKeyframe(a.id, scale, last);
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Add Text Keyframe", "Delete Text Keyframe", "Delete Text Keyframe"}));
    EXPECT_EQ(builds(), built); // keyframes never rebuild
}

TEST_F(EngineText, OverlayEditsAndTheirLocks) {
    TextOverlay a = textAt("a", 0, 3), b = textAt("b", 0, 3);
    TextTrack locked = textTrack("Text 2", {b});
    locked.isLocked = true;
    openText({textTrack("Text 1", {a}), locked});
    engine().nudgeText(a.id, true);
    EXPECT_DOUBLE_EQ(textTrackAt(0).overlays[0].timelineStart, 1.0 / 30);
    engine().moveText(a.id, -3);
    EXPECT_EQ(textTrackAt(0).overlays[0].timelineStart, 0);
    engine().trimTextTrailing(a.id, 10, 0.05); // 1 s
    EXPECT_DOUBLE_EQ(textTrackAt(0).overlays[0].duration, 4);
    engine().moveText(a.id, std::numeric_limits<double>::infinity());
    engine().trimTextLeading(a.id, 10, std::numeric_limits<double>::quiet_NaN());

    app().setCurrentTime(1);
    engine().splitSelectedTextAtPlayhead();
    ASSERT_EQ(textTrackAt(0).overlays.size(), 2u);
    EXPECT_EQ(app().selectedTextOverlayID(), textTrackAt(0).overlays[1].id);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Nudge Text", "Move Text", "Trim Text", "Split Text"}));

    const auto red = [](TextOverlay& o) { o.colorRed = 0; };
    engine().updateTextOverlay(b.id, red);
    EXPECT_EQ(textTrackAt(1).overlays[0].colorRed, 1);
    engine().updateTextOverlays({b.id}, red); // the track's lock holds the multiple update too
    EXPECT_EQ(textTrackAt(1).overlays[0].colorRed, 1);
    engine().setTextPropertyAtPlayhead(b.id, QStringLiteral("scale"), 2);
    EXPECT_FALSE(engine().toggleTextKeyframe(b.id, QStringLiteral("scale")));
    EXPECT_EQ(textTrackAt(1).overlays[0].scale, 1);
    EXPECT_TRUE(textTrackAt(1).overlays[0].keyframes.empty());
    engine().splitText(b.id, 1);
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
}

// Another device editing a text track holds every edit of it; the local locks stay as they are.
TEST_F(EngineText, AnotherDevicesLockOnATextTrackRefusesItsEdits) {
    TrackLockManager locks(env.identity, env.clock);
    trackLocks = &locks;
    TextOverlay a = textAt("a", 0, 3), b = textAt("b", 0, 3);
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 1, EasingMode::linear)};
    const Uuid key = a.keyframes.at(QStringLiteral("scale"))[0].id;
    const Project& opened = openText({textTrack("Text 1", {a}), textTrack("Text 2", {b})});
    const Uuid held = opened.timeline.textTracks[0].id;
    const Uuid free = opened.timeline.textTracks[1].id;
    CollaboratorInfo ana;
    ana.id = QStringLiteral("device-2");
    ana.userName = QStringLiteral("Ana");
    ana.lockedTrackIDs = {held};
    ana.lastHeartbeat = env.clock.now();
    locks.refreshLocks({ana});
    engine().copyTextOverlay(a.id); // reading is not editing
    ASSERT_TRUE(engine().hasCopiedTextOverlays());
    app().setCurrentTime(1);
    const Project before = current();
    const auto style = [](TextOverlay& o) { o.text = QStringLiteral("x"); };
    struct Case {
        const char* name;
        std::function<void(TimelineViewModel&)> edit;
    };
    const Case cases[] = {
        {"add", [&](auto& e) { e.addText(); }},
        {"paste", [&](auto& e) { e.pasteText(); }},
        {"delete", [&](auto& e) { e.deleteText(a.id); }},
        {"delete a set",
         [&](auto& e) {
             e.deleteTextOverlays({a.id, b.id});
         }},
        {"duplicate", [&](auto& e) { e.duplicateText(a.id); }},
        {"duplicate a set", [&](auto& e) { e.duplicateTextOverlays({a.id}); }},
        {"lock", [&](auto& e) { e.toggleTextOverlayLock(a.id); }},
        {"hide", [&](auto& e) { e.toggleTextOverlayHidden(a.id); }},
        {"colour", [&](auto& e) { e.setTextColor(a.id, TimelineColor::red); }},
        {"colours",
         [&](auto& e) {
             e.setTextColors({a.id, b.id}, TimelineColor::red);
         }},
        {"delete the track", [&](auto& e) { e.deleteTextTrack(held); }},
        {"rename the track", [&](auto& e) { e.renameTextTrack(held, QStringLiteral("Mine")); }},
        {"lock the track", [&](auto& e) { e.toggleTextTrackLock(held); }},
        {"hide the track", [&](auto& e) { e.toggleTextTrackHidden(held); }},
        {"colour the track", [&](auto& e) { e.setTextTrackColor(held, TimelineColor::red); }},
        {"lock all tracks", [&](auto& e) { e.toggleAllTextTracksLock(); }},
        {"hide all tracks", [&](auto& e) { e.toggleAllTextTracksHidden(); }},
        {"move off it", [&](auto& e) { e.moveTextToTrack(a.id, free, 1); }},
        {"move onto it", [&](auto& e) { e.moveTextToTrack(b.id, held, 1); }},
        {"move to a new track", [&](auto& e) { e.moveTextToNewTrack(a.id, 1); }},
        {"toggle a keyframe", [&](auto& e) { e.toggleTextKeyframe(a.id, QStringLiteral("scale")); }},
        {"set at the playhead",
         [&](auto& e) { e.setTextPropertyAtPlayhead(a.id, QStringLiteral("scale"), 2); }},
        {"drag a keyframe", [&](auto& e) { e.moveTextKeyframe(a.id, QStringLiteral("scale"), key, 1, 2); }},
        {"delete a keyframe", [&](auto& e) { e.deleteTextKeyframe(a.id, QStringLiteral("scale"), key); }},
        {"nudge", [&](auto& e) { e.nudgeText(a.id, true); }},
        {"move", [&](auto& e) { e.moveText(a.id, 2); }},
        {"trim", [&](auto& e) { e.trimTextLeading(a.id, 10, 1); }},
        {"split", [&](auto& e) { e.splitText(a.id, 1); }},
        {"live style", [&](auto& e) { e.updateTextOverlay(a.id, style); }},
        {"live styles",
         [&](auto& e) {
             e.updateTextOverlays({a.id, b.id}, style);
         }},
        {"committed style", [&](auto& e) { e.commitTextOverlayEdit(a.id, style); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().toastMessage = std::nullopt;
        c.edit(engine());
        EXPECT_EQ(app().toastMessage.get(), "Track is being edited by Ana");
        expectNoStep(before);
    }

    // The other track is free, and the captions go to a track of their own.
    engine().moveText(b.id, 2);
    engine().addAutoCaptions(captionsAt(1));
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Move Text", "Add Auto Captions"}));

    env.clock.advance(std::chrono::milliseconds(30'001)); // Ana's lock expires
    engine().moveText(a.id, 2);
    EXPECT_EQ(textTrackAt(0).overlays[0].timelineStart, 2);
}

TEST_F(EngineText, GesturesLeaveOneStepAndOnlyRedrawTheText) {
    TextOverlay a = textAt("a", 0, 4);
    a.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear)};
    const Project& opened = openText({textTrack("Text 1", {a})});
    const Uuid projectID = opened.id;
    preview.player_.item = compositionItem();
    const std::size_t built = builds();

    ASSERT_TRUE(engine().saveUndoState(QStringLiteral("Edit Text")));
    for (int tick = 1; tick <= 50; ++tick)
        engine().updateTextOverlay(a.id, [tick](TextOverlay& o) { o.fontSize = 20 + tick; });
    engine().finishLiveEdit();
    env.scheduler.runDue();
    EXPECT_EQ(builder.overlayRequests.size(), 50u);
    EXPECT_EQ(builds(), built);

    ASSERT_TRUE(engine().saveUndoState(QStringLiteral("Adjust Keyframe")));
    const QString opacity = QStringLiteral("opacity");
    for (int step = 1; step <= 10; ++step) {
        const Uuid id = textKeyframes(textTrackAt(0).overlays[0], opacity).at(0).id;
        engine().moveTextKeyframe(a.id, opacity, id, 1 + step * 0.1, std::nullopt);
    }
    engine().finishLiveEdit();
    env.scheduler.advance(3s);
    EXPECT_EQ(builds(), built);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Edit Text", "Adjust Keyframe"}));
    const auto stored = env.stored(projectID);
    ASSERT_TRUE(stored);
    const TextOverlay& saved = stored->project.timeline.textTracks[0].overlays[0];
    EXPECT_EQ(saved.fontSize, 70);
    EXPECT_DOUBLE_EQ(saved.keyframes.at(opacity).at(0).time, 2);
}

TEST_F(EngineText, OverlayRefusalsLeaveNoStep) {
    TextOverlay own = textAt("own", 0), onLocked = textAt("on locked", 0), free = textAt("free", 0);
    own.isLocked = true;
    TextTrack locked = textTrack("Text 2", {onLocked});
    locked.isLocked = true;
    openText({textTrack("Text 1", {own, free}), locked});
    const Project before = current();
    const Uuid unknown = makeUuid();
    struct Case {
        const char* name;
        std::function<void(TimelineViewModel&)> edit;
    };
    const Case cases[] = {
        {"delete an overlay locked by its own flag", [&](auto& e) { e.deleteText(own.id); }},
        {"delete an overlay of a locked track", [&](auto& e) { e.deleteText(onLocked.id); }},
        {"delete a set of locked overlays",
         [&](auto& e) {
             e.deleteTextOverlays({own.id, onLocked.id});
         }},
        {"delete an unknown set", [&](auto& e) { e.deleteTextOverlays({unknown}); }},
        {"duplicate an unknown id", [&](auto& e) { e.duplicateText(unknown); }},
        {"colour an unknown id", [&](auto& e) { e.setTextColor(unknown, TimelineColor::red); }},
        {"colour an unknown set", [&](auto& e) { e.setTextColors({unknown}, TimelineColor::red); }},
        {"paste an empty clipboard", [&](auto& e) { e.pasteText(); }},
        {"nudge a locked overlay", [&](auto& e) { e.nudgeText(onLocked.id, true); }},
        {"move a locked overlay", [&](auto& e) { e.moveText(own.id, 3); }},
        {"trim a locked overlay", [&](auto& e) { e.trimTextTrailing(own.id, 50, 1); }},
        {"split a locked overlay", [&](auto& e) { e.splitText(onLocked.id, 1); }},
        {"split at 0.1 s", [&](auto& e) { e.splitText(free.id, 0.1); }},
        {"split at 2.9 s", [&](auto& e) { e.splitText(free.id, 2.9); }},
        {"move onto a locked track", [&](auto& e) { e.moveTextToTrack(free.id, locked.id, 1); }},
        {"move off a locked track",
         [&](auto& e) { e.moveTextToTrack(onLocked.id, before.timeline.textTracks[0].id, 1); }},
        {"move onto its own track",
         [&](auto& e) { e.moveTextToTrack(free.id, before.timeline.textTracks[0].id, 1); }},
        {"move a locked overlay to a new track", [&](auto& e) { e.moveTextToNewTrack(own.id, 1); }},
        {"delete an unknown keyframe", [&](auto& e) { e.deleteTextKeyframe(free.id, "scale", unknown); }},
        {"move an unknown keyframe", [&](auto& e) { e.moveTextKeyframe(free.id, "scale", unknown, 1, 1); }},
        {"commit an edit of a locked overlay",
         [&](auto& e) { e.commitTextOverlayEdit(own.id, [](TextOverlay& o) { o.text = "x"; }); }},
        {"assign the colour of an uncoloured track", [&](auto& e) { e.assignTrackColorToText(locked.id); }},
        {"colour an unknown text track", [&](auto& e) { e.setTextTrackColor(unknown, TimelineColor::red); }},
        {"delete an unknown text track", [&](auto& e) { e.deleteTextTrack(unknown); }},
        {"add no captions", [&](auto& e) { e.addAutoCaptions({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(engine());
        expectNoStep(before);
    }
    EXPECT_FALSE(engine().toggleTextKeyframe(unknown, QStringLiteral("scale")));
    EXPECT_FALSE(app().toastMessage.get());
}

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
