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
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Text", "Add Text"}));

    engine().addText(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(history().undoStack().size(), 2u);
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
    EXPECT_FALSE(copy.isLocked);
    EXPECT_FALSE(copy.wordTimings);
    EXPECT_FALSE(copy.captionHighlightStyle);
    EXPECT_FALSE(copy.color);
    EXPECT_FALSE(copy.textBoxWidth);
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
    engine().updateTextOverlays({b.id}, red);
    EXPECT_EQ(textTrackAt(1).overlays[0].colorRed, 0);
    engine().splitText(b.id, 1);
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
}

TEST_F(EngineText, AnotherDevicesLockOnATextTrackRefusesItsEdits) {
    TrackLockManager locks(env.identity, env.clock);
    TextOverlay a = textAt("a", 0, 3);
    const Project& opened = openText({textTrack("Text 1", {a})});
    const Uuid trackID = opened.timeline.textTracks[0].id;
    TimelineServices services;
    services.scheduler = &env.scheduler;
    services.clock = &env.clock;
    services.compositionBuilder = &builder;
    services.trackLocks = &locks;
    TimelineViewModel guarded(services);
    guarded.setAppState(&app());
    CollaboratorInfo ana;
    ana.id = QStringLiteral("device-2");
    ana.userName = QStringLiteral("Ana");
    ana.lockedTrackIDs = {trackID};
    ana.lastHeartbeat = env.clock.now();
    locks.refreshLocks({ana});
    const Project before = current();
    guarded.addText();
    guarded.moveText(a.id, 2);
    guarded.deleteTextOverlays({a.id});
    guarded.updateTextOverlays({a.id}, [](TextOverlay& o) { o.text = QStringLiteral("x"); });
    guarded.toggleTextKeyframe(a.id, QStringLiteral("scale"));
    guarded.renameTextTrack(trackID, QStringLiteral("Mine"));
    EXPECT_EQ(app().toastMessage.get(), "Track is being edited by Ana");
    expectNoStep(before);
    env.clock.advance(std::chrono::milliseconds(30'001)); // Ana's lock expires
    guarded.moveText(a.id, 2);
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
