// Text operations through the engine: the worked figures with their undo steps by name, toasts
// and refreshes, the collaboration lock on text tracks, and the live gestures.
#include "EngineTextSupport.h"

using namespace cutova;
using namespace cutova::testing;

// Track 0 is locked, so the text lands in track 1 at the playhead, 3 s, with the default text and
// a length of 5 s, and becomes the whole selection.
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

    // This locks the last track that could take a text. The next add therefore has to append a
    // third track, and that still counts as a single "Add Text" step in the history.
    engine().toggleTextTrackLock(textTrackAt(1).id);
    engine().addText(1);
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Text 3");
    EXPECT_EQ(textTrackAt(2).overlays.at(0).timelineStart, 1);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Text", "Toggle Track Lock", "Add Text"}));

    // A start that is not a number is refused without a trace: the stack keeps the three steps
    // listed above.
    engine().addText(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(history().undoStack().size(), 3u);
}

TEST_F(EngineText, DeletingSkipsLockedOverlays) {
    TextOverlay a = textAt("a", 0), b = textAt("b", 4), c = textAt("c", 8);
    b.isLocked = true;
    openText({textTrack("Text 1", {a, b, c})});
    app().selectedTextOverlayIDs = UuidSet{a.id, b.id, c.id};
    const Project before = current();
    // The single delete refuses b because of its own flag, although b is selected and its track is
    // unlocked.
    engine().deleteText(b.id);
    EXPECT_TRUE(history().undoStack().empty());

    // The step is named after what was removed, not what was asked for: three ids go in, b stays,
    // and the name says 2. The survivor also remains selected, while the ids of the deleted
    // overlays leave the selection.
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
    // The caption gets values for word timings, highlight style, color and box width so that a
    // copy which dropped one of these fields would fail the comparisons after the duplicate.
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
    // The earliest copied overlay goes to the playhead and the others keep their distance from it:
    // a moves from 4 to 10, and b from 6 to 10 + (6 - 4) = 12. Both land in track 1, the first
    // unlocked one, even though b was copied from track 2.
    engine().pasteText();
    const auto& pasted = textTrackAt(1).overlays;
    ASSERT_EQ(pasted.size(), 4u);
    EXPECT_EQ(pasted[2].timelineStart, 10);
    EXPECT_EQ(pasted[3].timelineStart, 12);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{pasted[2].id, pasted[3].id}));

    // A duplicate starts where its source ends, here 1 + 2 = 3, and stays in the source's track.
    // It is not pushed clear of other texts: the copy covers [3, 5) while a still sits at [4, 6).
    // The caption's own lock does not prevent duplication.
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

    // Unlike paste, duplicating a set leaves each copy beside its source, so b's copy is in track
    // 2 at 6 + 1 = 7. The count in the step name comes from the set. The cut before it removed
    // nothing and so adds no name to the list.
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
    // A locked target refuses the move, and the text stays where it was with no step recorded.
    engine().moveTextToTrack(a.id, locked.id, 5);
    expectNoStep(before);

    // A negative start does not cancel the move. It is raised to 0 and the text still changes
    // track.
    engine().moveTextToTrack(a.id, textTrackAt(1).id, -0.4);
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    ASSERT_EQ(textTrackAt(1).overlays.size(), 1u);
    EXPECT_EQ(textTrackAt(1).overlays[0].timelineStart, 0);

    // The new track is appended behind the locked one, at index 3. The track the text leaves stays
    // in the list although it is now empty, so the indexes of the other tracks do not shift.
    engine().moveTextToNewTrack(a.id, 1);
    ASSERT_EQ(timeline().textTracks.size(), 4u);
    EXPECT_EQ(textTrackAt(3).name, "Text 4");
    EXPECT_TRUE(textTrackAt(1).overlays.empty());
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Move Text to Track", "Move Text to New Track"}));
}

TEST_F(EngineText, MovingTheOnlyTextToANewTrackKeepsTheOldOneEmpty) {
    TextOverlay a = textAt("a", 2);
    openText({textTrack("Text 1", {a}), textTrack("Text 2")});
    // Count and indexes both matter here: two tracks become three, the emptied one is still at
    // index 0, and the text is found under the same id in the last track.
    engine().moveTextToNewTrack(a.id, 1);
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Text 3");
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    EXPECT_EQ(textTrackAt(2).overlays.at(0).id, a.id);
}

TEST_F(EngineText, CaptionsFromTheCaptionService) {
    // Neither track can take the captions: the first differs from "Captions" in case and the
    // second is locked. The engine therefore creates a third track, also called "Captions", and
    // leaves both existing ones alone.
    TextTrack lower = textTrack("captions");
    TextTrack locked = textTrack("Captions");
    locked.isLocked = true;
    openText({lower, locked});
    ScriptedCaptionService service(env.scheduler);
    TextOverlay caption = textAt("hello", 0, 1);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("hello"), 0, 1, 1)};
    service.captions = {caption};
    // The service answers through the scheduler, not inside generate(). The callback that edits
    // the project runs in runDue(), which is why the history has to be empty between the two
    // calls.
    service.generate([this](std::vector<TextOverlay> captions) { engine().addAutoCaptions(captions); });
    EXPECT_TRUE(history().undoStack().empty()); // nothing before the answer
    env.scheduler.runDue();
    ASSERT_EQ(timeline().textTracks.size(), 3u);
    EXPECT_EQ(textTrackAt(2).name, "Captions");
    // Comparing whole overlays shows that the captions are stored as delivered, with their ids and
    // word timings.
    EXPECT_EQ(textTrackAt(2).overlays, std::vector<TextOverlay>{caption});
    EXPECT_TRUE(textTrackAt(0).overlays.empty());
    EXPECT_EQ(app().toastMessage.get(), "Added 1 captions");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::success);

    // An empty answer still reaches addAutoCaptions(), which must record nothing, so the list
    // below holds only the first step.
    service.captions = {};
    service.generate([this](std::vector<TextOverlay> captions) { engine().addAutoCaptions(captions); });
    env.scheduler.runDue();
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Auto Captions"}));
}

TEST_F(EngineText, KeyframesAtThePlayhead) {
    TextOverlay a = textAt("a", 1, 4);
    a.scale = 1.2;
    // Key times count from the overlay's start, not from the start of the timeline. The overlay
    // begins at 1 s, so the key at 1 is met with the playhead at 2 s and the key at 3 with the
    // playhead at 4 s.
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(1, 2, EasingMode::linear),
                                            PropertyKeyframe(3, 4, EasingMode::easeIn)};
    openText({textTrack("Text 1", {a})});
    const std::size_t built = builds();
    const QString scale = QStringLiteral("scale");
    app().setCurrentTime(2.06); // 0.06 s after the first key: not at it
    EXPECT_FALSE(engine().hasTextKeyframeAtPlayhead(textTrackAt(0).overlays[0], scale));
    // True means a key was added and false that none was. At 2.06 s the playhead is too far from
    // the first key to remove it, so a third key is created at 2.06 - 1 = 1.06.
    EXPECT_TRUE(engine().toggleTextKeyframe(a.id, scale));
    // The new key takes the overlay's plain scale of 1.2, not the value the curve had there, which
    // would have lain a little above 2 between the keys 2 and 4.
    EXPECT_DOUBLE_EQ(engine().textPropertyValueAtPlayhead(textTrackAt(0).overlays[0], scale), 1.2);
    // The local time is now 1.04, which is 0.04 s from the key at 1 and only 0.02 s from the key
    // at 1.06. The earlier key is removed, not the nearer one, so the first key left is the one at
    // 1.06.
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
    // b carries no lock of its own. Only its track is locked, so the refusals at the end of this
    // test come from the track's flag alone.
    TextTrack locked = textTrack("Text 2", {b});
    locked.isLocked = true;
    openText({textTrack("Text 1", {a}), locked});
    // One nudge moves the text by a single frame at 30 frames per second.
    engine().nudgeText(a.id, true);
    EXPECT_DOUBLE_EQ(textTrackAt(0).overlays[0].timelineStart, 1.0 / 30);
    // Moving to a negative time stops at 0 and still records a step.
    engine().moveText(a.id, -3);
    EXPECT_EQ(textTrackAt(0).overlays[0].timelineStart, 0);
    engine().trimTextTrailing(a.id, 10, 0.05); // 1 s
    EXPECT_DOUBLE_EQ(textTrackAt(0).overlays[0].duration, 4);
    // An infinite position and a NaN argument to the trim are both dropped without a step, which
    // is why the list below holds one "Move Text" and one "Trim Text".
    engine().moveText(a.id, std::numeric_limits<double>::infinity());
    engine().trimTextLeading(a.id, 10, std::numeric_limits<double>::quiet_NaN());

    app().setCurrentTime(1);
    // The text covers [0, 4) at this point, so the playhead at 1 s cuts it in two. The right-hand
    // piece becomes the selection.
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
    // One second lies well inside b, so the split is refused because of the track's lock and not
    // because of its position.
    engine().splitText(b.id, 1);
    EXPECT_EQ(textTrackAt(1).overlays.size(), 1u);
}

// Another device editing a text track holds every edit of it; the local locks stay as they are.
TEST_F(EngineText, AnotherDevicesLockOnATextTrackRefusesItsEdits) {
    // The manager reads the test's own clock, so the age of a lock is under the test's control.
    // The expiry check at the end depends on that.
    TrackLockManager locks(env.identity, env.clock);
    trackLocks = &locks;
    TextOverlay a = textAt("a", 0, 3), b = textAt("b", 0, 3);
    // The keyframe gives the drag and delete cases a real target. With an unknown key they would
    // leave no step anyway and would show nothing about the lock.
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 1, EasingMode::linear)};
    const Uuid key = a.keyframes.at(QStringLiteral("scale"))[0].id;
    const Project& opened = openText({textTrack("Text 1", {a}), textTrack("Text 2", {b})});
    const Uuid held = opened.timeline.textTracks[0].id;
    const Uuid free = opened.timeline.textTracks[1].id;
    CollaboratorInfo ana;
    ana.id = QStringLiteral("device-2");
    ana.userName = QStringLiteral("Ana");
    ana.lockedTrackIDs = {held};
    // The lock is counted from this heartbeat. No case moves the clock, so it holds throughout the
    // table.
    ana.lastHeartbeat = env.clock.now();
    locks.refreshLocks({ana});
    engine().copyTextOverlay(a.id); // reading is not editing
    // Paste needs a filled clipboard here. With an empty one it would stop without the toast that
    // the loop expects.
    ASSERT_TRUE(engine().hasCopiedTextOverlays());
    app().setCurrentTime(1);
    const Project before = current();
    const auto style = [](TextOverlay& o) { o.text = QStringLiteral("x"); };
    struct Case {
        const char* name;
        std::function<void(TimelineViewModel&)> edit;
    };
    // In each case at least one text or track involved is held by the other device. Adding and
    // pasting choose "Text 1", the first track without a local lock, and are refused there instead
    // of moving on to the free track. The calls that act on all tracks are refused as a whole
    // because of the one that is held.
    const Case cases[] = {
        {"add", [&](auto& e) { e.addText(); }},
        {"paste", [&](auto& e) { e.pasteText(); }},
        {"delete", [&](auto& e) { e.deleteText(a.id); }},
        {"delete a set",
         [&](auto& e) {
             // b is on the free track, but one held track is enough to refuse the whole set, so b
             // must survive as well. The same holds for the other mixed sets in this table.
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
        // Clearing the toast makes each case raise its own. Otherwise the message left by the
        // previous case would satisfy the check.
        app().toastMessage = std::nullopt;
        c.edit(engine());
        EXPECT_EQ(app().toastMessage.get(), "Track is being edited by Ana");
        expectNoStep(before);
    }

    // The other track is free, and the captions go to a track of their own.
    engine().moveText(b.id, 2);
    engine().addAutoCaptions(captionsAt(1));
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Move Text", "Add Auto Captions"}));

    // The lock lapses by the clock alone: 30.001 s after the heartbeat, and with no further
    // refreshLocks() call, the same track accepts a move.
    env.clock.advance(std::chrono::milliseconds(30'001)); // Ana's lock expires
    engine().moveText(a.id, 2);
    EXPECT_EQ(textTrackAt(0).overlays[0].timelineStart, 2);
}

TEST_F(EngineText, GesturesLeaveOneStepAndOnlyRedrawTheText) {
    TextOverlay a = textAt("a", 0, 4);
    a.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear)};
    const Project& opened = openText({textTrack("Text 1", {a})});
    const Uuid projectID = opened.id;
    // The preview needs a loaded item for the live redraws that are counted below.
    preview.player_.item = compositionItem();
    const std::size_t built = builds();

    // The step is saved before the first change, so that undo leads back to the state before the
    // gesture. The ticks that follow add no steps, and finishLiveEdit() closes the gesture.
    ASSERT_TRUE(engine().saveUndoState(QStringLiteral("Edit Text")));
    for (int tick = 1; tick <= 50; ++tick)
        engine().updateTextOverlay(a.id, [tick](TextOverlay& o) { o.fontSize = 20 + tick; });
    engine().finishLiveEdit();
    env.scheduler.runDue();
    // Each of the 50 ticks asks for one redraw of the text, and none causes a rebuild of the
    // composition.
    EXPECT_EQ(builder.overlayRequests.size(), 50u);
    EXPECT_EQ(builds(), built);

    ASSERT_TRUE(engine().saveUndoState(QStringLiteral("Adjust Keyframe")));
    const QString opacity = QStringLiteral("opacity");
    for (int step = 1; step <= 10; ++step) {
        // The id is read again from the current overlay before each move, so the loop does not
        // rely on a moved key keeping its id.
        const Uuid id = textKeyframes(textTrackAt(0).overlays[0], opacity).at(0).id;
        // The key travels from 1.1 to 1 + 10 * 0.1 = 2. Passing no value makes this a drag in time
        // only.
        engine().moveTextKeyframe(a.id, opacity, id, 1 + step * 0.1, std::nullopt);
    }
    engine().finishLiveEdit();
    // The wait gives the delayed save time to run, since the checks below read the project back
    // from storage. They expect the last tick's font size, 20 + 50 = 70, and the key at 2.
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
    // Three kinds of text are needed: one locked by its own flag, one that is unlocked but sits on
    // a locked track, and one that is free. With the free one, a refusal can only come from the
    // other arguments, such as the split position or the target track.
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
    // None of these cases may change the project, so the ids taken from the first snapshot stay
    // valid for the whole table. The two splits of the free overlay fail because of their
    // position: a cut at 0.1 s would leave a first piece of only 0.1 s, and 2.9 s tries the same
    // near the other end.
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
    // False is also the answer when a key is removed, so a caller cannot tell an unknown overlay
    // from a removal by this result.
    EXPECT_FALSE(engine().toggleTextKeyframe(unknown, QStringLiteral("scale")));
    // These refusals are silent, unlike those of a collaboration lock. The toast is not cleared
    // between cases, so this one check covers the whole table.
    EXPECT_FALSE(app().toastMessage.get());
}
