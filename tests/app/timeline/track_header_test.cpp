// The track header column on the real panel, driven with real mouse and key events: renaming in
// place, the buttons and the context menu each reaching one engine operation (one undo step), the
// delete button's hover, reordering by header drags with synthetic drops on the column, and the
// resize handles of headers and lanes.
#include "MenuTestSupport.h"
#include "TimelineViewTestSupport.h"

#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/frame/TrackHeaderView.h"
#include "timeline/frame/TrackResizeHandle.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAction>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>

namespace cutova::testing {
namespace {



// The helpers reach the column, its headers and the lane layout through `view_`, so showPanel has
// to run before them. Drag events are built by hand and sent straight to the column, without the
// platform's own drag and drop.
class TrackHeaderTest : public TimelineViewTest {
  protected:
    // Video "V1", "V2", "V3"; audio "A1", "A2".
    const Project& openThreeVideoTracks() {
        // Every track holds a clip: the engine drops empty tracks at the end of a list.
        return open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 4}})),
                                 trackOf("V2", TrackType::video, clipsAt({{1, 3}})),
                                 trackOf("V3", TrackType::video, clipsAt({{2, 5}}))},
                                {trackOf("A1", TrackType::audio, clipsAt({{0, 8}}, MediaType::audio)),
                                 trackOf("A2", TrackType::audio, clipsAt({{1, 2}}, MediaType::audio))}));
    }
    // The index is a position in the current timeline, looked up anew on each call, so it may name
    // another track after a move or a deletion. Tests that follow one track copy its id first.
    const Track& video(int i) { return timeline().videoTracks[std::size_t(i)]; }
    const Track& audio(int i) { return timeline().audioTracks[std::size_t(i)]; }
    std::vector<QString> videoNames() {
        std::vector<QString> names;
        for (const Track& t : timeline().videoTracks)
            names.push_back(t.name);
        return names;
    }
    TrackHeaderColumn& column() { return *view_->headerColumn(); }
    TrackHeaderView& header(const Uuid& id) {
        TrackHeaderView* h = column().headerOf(id);
        EXPECT_NE(h, nullptr);
        return *h;
    }
    // The column's y at the middle of a track's header.
    int rowY(const Uuid& id) {
        const LaneRow* row = view_->laneLayout().laneOf(id);
        // Lane rows are measured from the top of the lanes. The column has the ruler's height
        // above them and scrolls with them, so one is added and the other subtracted. A row at y
        // 100 with height 60, scrolled by 20, gives the ruler's height plus 110.
        return int(geometry::rulerHeight + row->y + row->height / 2 - column().verticalOffset());
    }
    void sendDrag(QEvent::Type type, int y, const QString& text) {
        // The data lives on the stack and is gone when this helper returns. That is enough here
        // because sendEvent delivers the event before it returns.
        QMimeData data;
        data.setText(text);
        const QPointF at(60, y);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&column(), &event);
        } else if (type == QEvent::DragMove) {
            QDragMoveEvent event(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&column(), &event);
        } else {
            QDropEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&column(), &event);
            // The event ends with this block, so the column's answer is kept for the test to check
            // afterwards.
            lastDropAccepted_ = event.isAccepted();
        }
    }
    // Drags a header with the mouse; while the drag runs, `during` delivers its drag events.
    void dragHeader(const Uuid& id, const std::function<void(const QString& payload)>& during) {
        TrackHeaderView& h = header(id);
        // Stands in for the drag's own blocking loop. The header calls it in the middle of the
        // mouse move below, so `during` runs while the drag is in progress. It is captured by
        // reference, so each drag has to set its own runner first.
        h.setDragRunner([&](QDrag& drag) { during(drag.mimeData()->text()); });
        const QPoint start(60, 6);
        QTest::mousePress(&h, Qt::LeftButton, {}, start);
        // The move of 30 px is there to carry the pointer past the distance at which a press turns
        // into a drag.
        QTest::mouseMove(&h, start + QPoint(0, 30));
        QTest::mouseRelease(&h, Qt::LeftButton, {}, start + QPoint(0, 30));
        QApplication::processEvents();
    }
    // Drags a header onto the row of another track and drops it there.
    void dropHeader(const Uuid& dragged, const Uuid& onto) {
        // The target's y is taken before the drag begins. While a drag runs, the layout can hold
        // an extra row for the reorder bar, which could shift the rows below it.
        const int y = rowY(onto);
        dragHeader(dragged, [&](const QString& payload) {
            sendDrag(QEvent::DragEnter, rowY(dragged), payload);
            sendDrag(QEvent::DragMove, y, payload);
            sendDrag(QEvent::Drop, y, payload);
        });
    }
    bool lastDropAccepted_ = false;
};

// --- rename in place

TEST_F(TrackHeaderTest, RenameTrimsCommitsOnceAndCancelsWithEscape) {
    struct Case {
        const char* typed;
        const char* expectedName;
        bool recordsStep;
    };
    // Blanks around the text are trimmed before it is judged. Text that is empty after trimming is
    // refused: the track stays "V1" and no undo step is recorded.
    const Case cases[] = {
        {"  Interviews\t", "Interviews", true},
        {"B-roll", "B-roll", true},
        {"   ", "V1", false},
        {"", "V1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        openThreeVideoTracks();
        showPanel();
        const Uuid id = video(0).id;
        TrackHeaderView& h = header(id);
        QTest::mouseDClick(h.nameLabel(), Qt::LeftButton);
        ASSERT_TRUE(h.isEditing());
        EXPECT_EQ(h.nameField()->text(), "V1");
        // The field opens with the current name in it. Clearing it first means the typed text
        // alone is what gets committed.
        h.nameField()->clear();
        QTest::keyClicks(h.nameField(), QString::fromUtf8(c.typed));
        QTest::keyClick(h.nameField(), Qt::Key_Return);
        // Return closes the field even when the name is refused.
        EXPECT_FALSE(h.isEditing());
        EXPECT_EQ(video(0).name, QString::fromUtf8(c.expectedName));
        EXPECT_EQ(h.nameLabel()->text(), QString::fromUtf8(c.expectedName));
        // Each pass opens the project again and starts with an empty undo stack, so the count
        // covers this one rename.
        EXPECT_EQ(history().undoStack().size(), c.recordsStep ? 1u : 0u);
        if (c.recordsStep) { EXPECT_EQ(history().undoStack().back().actionName, "Rename Track"); }
        hidePanel();
    }
}

TEST_F(TrackHeaderTest, EscapeCancelsInsideTheFieldAndNeverReachesTheEditorsEscape) {
    openThreeVideoTracks();
    TimelineView& view = showPanel();
    const Uuid clipID = video(0).clips[0].id;
    app().selectedClipIDs = UuidSet{clipID};
    // The editor's Escape clears the selection; it must not see the field's Escape.
    int editorEscapes = 0;
    // Qt offers a key to matching shortcuts before the focus widget gets it as a key press, unless
    // that widget claims it first. An open field therefore has to claim Escape, or this shortcut
    // would fire and clear the selection.
    auto* deselect = new QShortcut(QKeySequence(Qt::Key_Escape), &view);
    QObject::connect(deselect, &QShortcut::activated, [&] {
        ++editorEscapes;
        app().selectedClipIDs = UuidSet{};
    });

    TrackHeaderView& h = header(video(0).id);
    // Keyboard focus and window shortcuts both need an active window. Without one the count of
    // zero below would prove nothing.
    view.activateWindow();
    QTest::mouseDClick(h.nameLabel(), Qt::LeftButton);
    ASSERT_TRUE(h.isEditing());
    ASSERT_TRUE(h.nameField()->hasFocus());
    QTest::keyClicks(h.nameField(), QStringLiteral(" abandoned"));
    QTest::keyClick(h.nameField(), Qt::Key_Escape);
    EXPECT_FALSE(h.isEditing());
    EXPECT_EQ(editorEscapes, 0);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clipID});
    EXPECT_EQ(video(0).name, "V1");
    EXPECT_TRUE(history().undoStack().empty());
    // The next rename starts from the track's name, not from the abandoned text.
    QTest::mouseDClick(h.nameLabel(), Qt::LeftButton);
    EXPECT_EQ(h.nameField()->text(), "V1");
    // With the field closed, Escape is the editor's again.
    QTest::keyClick(h.nameField(), Qt::Key_Escape);
    QTest::keyClick(&h, Qt::Key_Escape);
    // Of the two Escapes just sent, the first closes the reopened field and the second goes to the
    // header itself. A count of exactly one shows that only the second reached the shortcut.
    EXPECT_EQ(editorEscapes, 1);
}

// --- the buttons

TEST_F(TrackHeaderTest, EachButtonCallsItsOperationAsOneStepAndShowsTheNewState) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id;
    TrackHeaderView& h = header(v1);
    // On a video track the mute flag means hidden, which is why this button wears an eye and
    // speaks of hiding. The track's sound has its own flag and its own button.
    EXPECT_EQ(h.muteButton()->buttonStyle().symbol, "eye.fill");
    EXPECT_EQ(h.muteButton()->toolTip(), "Hide track");

    QTest::mouseClick(h.muteButton(), Qt::LeftButton);
    EXPECT_TRUE(video(0).isMuted);
    EXPECT_EQ(history().undoStack().back().actionName, "Toggle Track Mute");
    EXPECT_EQ(h.muteButton()->buttonStyle().symbol, "eye.slash.fill");
    EXPECT_EQ(h.muteButton()->toolTip(), "Show track");

    QTest::mouseClick(h.audioMuteButton(), Qt::LeftButton);
    EXPECT_TRUE(video(0).isAudioMuted);
    EXPECT_EQ(history().undoStack().back().actionName, "Toggle Track Audio Mute");
    EXPECT_EQ(h.audioMuteButton()->toolTip(), "Unmute track audio");

    QTest::mouseClick(h.lockButton(), Qt::LeftButton);
    EXPECT_TRUE(video(0).isLocked);
    EXPECT_EQ(history().undoStack().back().actionName, "Toggle Track Lock");
    EXPECT_EQ(h.lockButton()->buttonStyle().symbol, "lock.fill");
    EXPECT_EQ(h.lockButton()->buttonStyle().foreground, CutovaColors::accent());
    // Three clicks have to leave three steps: no operation may record twice or merge with the one
    // before it.
    EXPECT_EQ(history().undoStack().size(), 3u);

    // Solo is no undo step.
    QTest::mouseClick(h.soloButton(), Qt::LeftButton);
    // Solo is kept in the app state and not in the project, so the undo stack stays at three.
    EXPECT_EQ(app().soloedTrackIDs.get(), UuidSet{v1});
    EXPECT_EQ(h.soloButton()->buttonStyle().foreground, QColor(255, 204, 0));
    EXPECT_EQ(h.soloButton()->toolTip(), "Unsolo track");
    EXPECT_EQ(history().undoStack().size(), 3u);
    QTest::mouseClick(h.soloButton(), Qt::LeftButton);
    EXPECT_TRUE(app().soloedTrackIDs->empty());
}

TEST_F(TrackHeaderTest, MutingAnUnknownTrackRecordsNoStep) {
    openThreeVideoTracks();
    // A full copy of the project, so that the comparison at the end is with the state before the
    // calls.
    const Project before = current();
    engine().toggleTrackMute(makeUuid());
    engine().toggleTrackAudioMute(makeUuid());
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_EQ(current().timeline, before.timeline);
}

TEST_F(TrackHeaderTest, AnAudioHeaderShowsTwoSpeakerButtonsAndNoBlendMode) {
    openThreeVideoTracks();
    engine().setTrackBlendMode(audio(0).id, BlendMode::multiply); // refused: audio tracks have none
    showPanel();
    TrackHeaderView& h = header(audio(0).id);
    EXPECT_EQ(h.muteButton()->buttonStyle().symbol, "speaker.wave.2.fill");
    // The symbol depends on the kind of track but the tooltip does not: an audio header shows a
    // speaker and still says "Hide track".
    EXPECT_EQ(h.muteButton()->toolTip(), "Hide track");
    EXPECT_EQ(h.audioMuteButton()->buttonStyle().symbol, "speaker.wave.2.fill");
    // The badge would show a blend mode other than normal, so its absence confirms that the engine
    // refused the call made before the panel was shown.
    EXPECT_FALSE(h.blendBadge()->isVisible());
    // The caller owns the menu that is built, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(h.buildContextMenu());
    EXPECT_EQ(menuEntries(*menu), (std::vector<QString>{"Rename Track", "-", "Track Color", "Assign Track Color to Clips", "-",
                                                    "Hide Track", "Lock Track", "-", "Delete Track"}));
    // The missing menu section comes from the header's inputs: an audio track is given no callback
    // for the blend mode, a video track is.
    EXPECT_FALSE(column().headerInputs(audio(0), TrackType::audio).onSetBlendMode);
    EXPECT_TRUE(column().headerInputs(video(0), TrackType::video).onSetBlendMode);
}

TEST_F(TrackHeaderTest, TheDeleteButtonShowsOnHoverOnlyWhereDeletable) {
    openThreeVideoTracks();
    showPanel();
    TrackHeaderView& v1 = header(video(0).id);
    EXPECT_FALSE(v1.deleteButton()->isVisible());
    QTest::mouseMove(&v1, QPoint(60, 10));
    QApplication::processEvents();
    ASSERT_TRUE(v1.isHovered());
    // Whether the button should show and whether it is visible are two separate states, because it
    // fades. The first turns at once with the hover, while the second lasts until the fade-out is
    // over.
    EXPECT_TRUE(v1.isDeleteShown());
    EXPECT_TRUE(v1.deleteButton()->isVisible()); // fading in
    EXPECT_EQ(v1.deleteButton()->toolTip(), "Delete track");
    QTest::mouseMove(view_->lanes()->viewport(), QPoint(200, 200));
    QApplication::processEvents();
    EXPECT_FALSE(v1.isHovered());
    EXPECT_FALSE(v1.isDeleteShown());
    // The fade takes real time, so this check is repeated until the button has gone.
    QTRY_VERIFY(!v1.deleteButton()->isVisible()); // once faded out

    // Down to one audio track: its header offers no delete, on hover or in the menu.
    engine().deleteTrack(audio(1).id);
    QApplication::processEvents();
    TrackHeaderView& a1 = header(audio(0).id);
    QTest::mouseMove(&a1, QPoint(60, 10));
    QApplication::processEvents();
    EXPECT_TRUE(a1.isHovered());
    EXPECT_FALSE(a1.isDeleteShown());
    EXPECT_FALSE(a1.deleteButton()->isVisible());
    std::unique_ptr<QMenu> menu(a1.buildContextMenu());
    // The menu ends with the lock entry: the separator before the delete entry is dropped along
    // with it.
    EXPECT_EQ(menuEntries(*menu).back(), "Lock Track");

    // The button deletes the track in one step.
    QTest::mouseMove(&header(video(2).id), QPoint(60, 10));
    // The header is looked up again by id here rather than held across the earlier track deletion.
    QTest::mouseClick(header(video(2).id).deleteButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(videoNames(), (std::vector<QString>{"V1", "V2"}));
    EXPECT_EQ(history().undoStack().back().actionName, "Delete Track");
    // Looking up an id that belongs to no track gives null.
    EXPECT_EQ(column().headerOf(Uuid()), nullptr);
}

// --- the context menu

TEST_F(TrackHeaderTest, ContextMenuColoursAndBlendSections) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id;
    // A menu shows the track's state at the time it was built. After each change whose effect on
    // the menu matters, the test builds a new one.
    std::unique_ptr<QMenu> menu(header(v1).buildContextMenu());
    EXPECT_EQ(menuEntries(*menu), (std::vector<QString>{"Rename Track", "-", "Track Color", "Assign Track Color to Clips",
                                                    "Blend Mode", "-", "Hide Track", "Lock Track", "-", "Delete Track"}));
    // The track has no colour of its own yet, so there is nothing to assign to its clips.
    EXPECT_FALSE(menuEntry(*menu, "Assign Track Color to Clips")->isEnabled());
    QMenu* colors = menuEntry(*menu, "Track Color")->menu();
    ASSERT_NE(colors, nullptr);
    const auto colorEntries = menuEntries(*colors);
    // "Default" and a separator take the first two places, and the colours run from index 2, red,
    // to index 15, pink.
    ASSERT_EQ(colorEntries.size(), 16u);
    EXPECT_EQ(colorEntries[0], "Default");
    EXPECT_EQ(colorEntries[1], "-");
    EXPECT_EQ(colorEntries[2], "Red");
    EXPECT_EQ(colorEntries[15], "Pink");

    // Choosing a swatch sets the colour in one step; the next menu offers assigning it to clips.
    menuEntry(*colors, "Teal")->trigger();
    EXPECT_EQ(video(0).color, TimelineColor::teal);
    EXPECT_EQ(history().undoStack().back().actionName, "Set Track Color");
    menu.reset(header(v1).buildContextMenu());
    ASSERT_TRUE(menuEntry(*menu, "Assign Track Color to Clips")->isEnabled());
    menuEntry(*menu, "Assign Track Color to Clips")->trigger();
    EXPECT_EQ(video(0).clips[0].color, TimelineColor::teal);
    EXPECT_EQ(history().undoStack().back().actionName, "Assign Track Color to Clips");

    // Blend sections in order, the current mode checked; choosing one sets it and shows the badge.
    QMenu* blend = menuEntry(*menu, "Blend Mode")->menu();
    ASSERT_NE(blend, nullptr);
    std::vector<QString> sections;
    for (const QString& e : menuEntries(*blend))
        if (e.startsWith('[')) sections.push_back(e);
    EXPECT_EQ(sections, (std::vector<QString>{"[Normal]", "[Darken]", "[Lighten]", "[Contrast]", "[Inversion]",
                                              "[Component (HSL)]"}));
    // The entry's data holds the mark for the current mode: true for the mode in use, false for
    // the others.
    EXPECT_TRUE(menuEntry(*blend, "Normal")->data().toBool());
    EXPECT_FALSE(menuEntry(*blend, "Multiply")->data().toBool());
    menuEntry(*blend, "Multiply")->trigger();
    EXPECT_EQ(video(0).blendMode, BlendMode::multiply);
    EXPECT_EQ(history().undoStack().back().actionName, "Set Track Blend Mode");
    EXPECT_TRUE(header(v1).blendBadge()->isVisible());
    EXPECT_EQ(header(v1).blendBadge()->text(), "Multiply");
    menu.reset(header(v1).buildContextMenu());
    // Submenus go with the menu that was just replaced, so the old `blend` pointer must not be
    // used any more and is fetched again.
    blend = menuEntry(*menu, "Blend Mode")->menu();
    EXPECT_TRUE(menuEntry(*blend, "Multiply")->data().toBool());
    EXPECT_FALSE(menuEntry(*blend, "Normal")->data().toBool());

    // Hide and lock from the menu, and their labels turn.
    menuEntry(*menu, "Hide Track")->trigger();
    menuEntry(*menu, "Lock Track")->trigger();
    EXPECT_TRUE(video(0).isMuted);
    EXPECT_TRUE(video(0).isLocked);
    menu.reset(header(v1).buildContextMenu());
    EXPECT_NE(menuEntry(*menu, "Show Track"), nullptr);
    EXPECT_NE(menuEntry(*menu, "Unlock Track"), nullptr);
    // "Rename Track" opens the field.
    menuEntry(*menu, "Rename Track")->trigger();
    EXPECT_TRUE(header(v1).isEditing());
}

// --- reordering

TEST_F(TrackHeaderTest, DroppingAHeaderOnARowMovesItsTrackThere) {
    struct Case {
        int dragged;
        int onto;
        std::vector<QString> order;
        bool moves;
    };
    // The dragged track takes the index of the row it is dropped on. V1 dropped on V3 goes to
    // index 2, which gives V2, V3, V1; V3 dropped on V1 goes to index 0. A drop on its own row
    // changes nothing and records no step.
    const Case cases[] = {
        {0, 2, {"V2", "V3", "V1"}, true},
        {2, 0, {"V3", "V1", "V2"}, true},
        {1, 1, {"V1", "V2", "V3"}, false},
    };
    for (const Case& c : cases) {
        // The trace packs both indices into one number: 20 is the case that drags track 2 onto
        // track 0.
        SCOPED_TRACE(c.dragged * 10 + c.onto);
        openThreeVideoTracks();
        showPanel();
        dropHeader(video(c.dragged).id, video(c.onto).id);
        EXPECT_EQ(videoNames(), c.order);
        EXPECT_EQ(history().undoStack().size(), c.moves ? 1u : 0u);
        if (c.moves) { EXPECT_EQ(history().undoStack().back().actionName, "Reorder Track"); }
        // A drop has to clear the drag state whether or not the track moved: no dragged id may
        // stay behind, and no reorder bar among the rows.
        EXPECT_EQ(view_->laneLayout().draggingTrackID, std::nullopt);
        for (const LaneRow& row : view_->laneLayout().rows)
            EXPECT_NE(row.kind, LaneRowKind::reorderBar);
        hidePanel();
    }
}

TEST_F(TrackHeaderTest, DuringTheDragTheLineStandsAboveTheRowAndTheHeaderIsDimmed) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id, v3 = video(2).id;
    // The flags are filled inside the callback, while the drag runs, and checked after it. By then
    // the layout and the header are back to normal and could no longer show these states.
    bool sawLine = false, sawOwnRowWithoutLine = false, dimmed = false;
    dragHeader(v1, [&](const QString& payload) {
        // The header is dimmed by a graphics effect. Both the effect and the dragged id have to be
        // in place before the runner is called.
        dimmed = header(v1).graphicsEffect() != nullptr && view_->laneLayout().draggingTrackID == v1;
        sendDrag(QEvent::DragEnter, rowY(v1), payload);
        // Starts out true and is cleared by any bar found. Over its own row the track would not
        // move, so no line may appear.
        sawOwnRowWithoutLine = true;
        for (const LaneRow& row : view_->laneLayout().rows)
            if (row.kind == LaneRowKind::reorderBar) sawOwnRowWithoutLine = false;
        sendDrag(QEvent::DragMove, rowY(v3), payload);
        const LaneRow* line = nullptr;
        for (const LaneRow& row : view_->laneLayout().rows)
            if (row.kind == LaneRowKind::reorderBar) line = &row;
        // The bar carries the id of the track above whose row it stands, so this also checks its
        // place and not just that it exists.
        sawLine = line && line->trackID == v3;
        sendDrag(QEvent::DragLeave, 0, payload);
    });
    EXPECT_TRUE(dimmed);
    EXPECT_TRUE(sawOwnRowWithoutLine);
    EXPECT_TRUE(sawLine);
    // The effect is removed once the drag is over, otherwise the header would stay dimmed.
    EXPECT_EQ(header(v1).graphicsEffect(), nullptr);
}

TEST_F(TrackHeaderTest, AVideoHeaderOverAnAudioRowIsRefusedAndTheStateCleared) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id, a2 = audio(1).id;
    bool lineInAudio = false;
    dragHeader(v1, [&](const QString& payload) {
        sendDrag(QEvent::DragEnter, rowY(a2), payload);
        lineInAudio = view_->laneLayout().laneOf(a2)->y > 0;
        for (const LaneRow& row : view_->laneLayout().rows)
            if (row.kind == LaneRowKind::reorderBar) lineInAudio = row.trackID == a2;
        sendDrag(QEvent::Drop, rowY(a2), payload);
    });
    EXPECT_TRUE(lineInAudio);
    // A video track cannot move into the audio list, so the column has to turn the drop down
    // instead of accepting it and doing nothing.
    EXPECT_FALSE(lastDropAccepted_);
    EXPECT_EQ(videoNames(), (std::vector<QString>{"V1", "V2", "V3"}));
    EXPECT_EQ(audio(1).id, a2);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_EQ(view_->laneLayout().draggingTrackID, std::nullopt);
}

TEST_F(TrackHeaderTest, ACancelledDragLeavesNoStateForTheNextPlainTextDrop) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id, v3 = video(2).id;
    // Released outside any row: no drop reaches the column.
    dragHeader(v1, [&](const QString&) {});
    EXPECT_EQ(view_->laneLayout().draggingTrackID, std::nullopt);
    EXPECT_EQ(header(v1).graphicsEffect(), nullptr);
    // A transition tile dropped on a row afterwards moves nothing.
    sendDrag(QEvent::DragEnter, rowY(v3), QStringLiteral("crossDissolve"));
    for (const LaneRow& row : view_->laneLayout().rows)
        EXPECT_NE(row.kind, LaneRowKind::reorderBar);
    sendDrag(QEvent::Drop, rowY(v3), QStringLiteral("crossDissolve"));
    EXPECT_FALSE(lastDropAccepted_);
    EXPECT_EQ(videoNames(), (std::vector<QString>{"V1", "V2", "V3"}));

    // Even while a header drag runs, only its own payload moves a track.
    dragHeader(v1, [&](const QString&) {
        sendDrag(QEvent::DragEnter, rowY(v3), QStringLiteral("effect:blur"));
        sendDrag(QEvent::Drop, rowY(v3), QStringLiteral("effect:blur"));
    });
    EXPECT_FALSE(lastDropAccepted_);
    EXPECT_EQ(videoNames(), (std::vector<QString>{"V1", "V2", "V3"}));
    EXPECT_TRUE(history().undoStack().empty());
}

// --- resize handles

TEST_F(TrackHeaderTest, TheResizeHandleFollowsThePointerWithinItsBounds) {
    struct Case {
        int travel;
        double height;
    };
    // A lane starts at 60 px and its height is held between 30 and 200. A travel of 50 gives 110,
    // -50 would give 10 and stops at 30, and 200 would give 260 and stops at 200.
    for (const Case& c : {Case{50, 110}, Case{-50, 30}, Case{200, 200}}) {
        SCOPED_TRACE(c.travel);
        openThreeVideoTracks();
        showPanel(900, 700);
        const Uuid v1 = video(0).id;
        TrackResizeHandle* handle = column().handleOf(v1);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
        EXPECT_DOUBLE_EQ(engine().trackHeight(v1), 60);
        const QPoint press(60, 4);
        QTest::mousePress(handle, Qt::LeftButton, {}, press);
        // Step by step, as a pointer moves: the handle moves with the lane between events.
        const QPoint global = handle->mapToGlobal(press);
        for (int step = 1; step <= 4; ++step) {
            // Whole-number division gives the steps: a travel of 50 passes through 12, 25, 37 and
            // 50, and the last step is exactly the full travel.
            const QPoint now = global + QPoint(0, c.travel * step / 4);
            // A move names no button that changed, but it does report the left one as held down,
            // as a real drag does.
            QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(QPointF(now)), QPointF(now), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(handle, &move);
        }
        EXPECT_TRUE(handle->isDragging());
        QMouseEvent release(QEvent::MouseButtonRelease, handle->mapFromGlobal(QPointF(global + QPoint(0, c.travel))),
                            QPointF(global + QPoint(0, c.travel)), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(handle, &release);
        // The height is relative to the press and not added up per event, so it matches the full
        // travel despite the rounded steps between.
        EXPECT_DOUBLE_EQ(engine().trackHeight(v1), c.height);
        EXPECT_FALSE(handle->isDragging());
        EXPECT_TRUE(history().undoStack().empty()); // resizing is no edit of the project
        // The header and the lane both take the new height.
        EXPECT_EQ(header(v1).height(), int(c.height));
        EXPECT_DOUBLE_EQ(view_->laneLayout().laneOf(v1)->height, c.height);
        hidePanel();
    }
}

TEST_F(TrackHeaderTest, ASubPixelPressResizesNothingAndNoCursorIsLeftBehind) {
    openThreeVideoTracks();
    showPanel();
    const Uuid v1 = video(0).id;
    TrackResizeHandle* handle = column().handleOf(v1);
    const QPointF press(60, 4);
    QTest::mousePress(handle, Qt::LeftButton, {}, press.toPoint());
    const QPointF global = handle->mapToGlobal(press);
    // Built by hand because QTest's mouse functions take whole pixels and could not express half a
    // pixel.
    QMouseEvent nudge(QEvent::MouseMove, press + QPointF(0, 0.5), global + QPointF(0, 0.5), Qt::NoButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(handle, &nudge);
    // Checked both before and after the release, so that neither the move nor the end of the press
    // changes the height.
    EXPECT_DOUBLE_EQ(engine().trackHeight(v1), 60);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, press.toPoint());
    EXPECT_DOUBLE_EQ(engine().trackHeight(v1), 60);
    EXPECT_FALSE(handle->isDragging());

    // Leaving and re-entering during a drag, then releasing outside: the cursor belongs to the
    // handle alone, and nothing overrides the application's.
    QTest::mousePress(handle, Qt::LeftButton, {}, press.toPoint());
    QTest::mouseMove(handle, QPoint(60, 30));
    QTest::mouseMove(handle, QPoint(60, 5));
    QTest::mouseMove(handle, QPoint(60, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(60, 40));
    // An override cursor would apply to the whole application and outlive the drag if it were not
    // taken back. The handle sets its own cursor instead, so there must be none here.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_NE(view_->lanes()->viewport()->cursor().shape(), Qt::SizeVerCursor);
}

TEST_F(TrackHeaderTest, TheLaneHandleChangesTheSameHeight) {
    openThreeVideoTracks();
    showPanel(900, 700);
    const Uuid v2 = video(1).id;
    QWidget* lanes = view_->lanes()->viewport();
    // The row is read before the drag, and just its bottom edge is kept, as a number. The drag
    // changes the layout this pointer refers to.
    const LaneRow* lane = view_->laneLayout().laneOf(v2);
    const int handleY = int(lane->bottom() + 1); // inside the 4-px handle below the lane
    QTest::mouseMove(lanes, QPoint(300, handleY));
    // The handle under a lane is an area of the lanes' viewport and not a widget of its own, so
    // the viewport itself has to change its cursor when the pointer is over it.
    EXPECT_EQ(lanes->cursor().shape(), Qt::SizeVerCursor);
    QTest::mousePress(lanes, Qt::LeftButton, {}, QPoint(300, handleY));
    QTest::mouseMove(lanes, QPoint(300, handleY + 20));
    QTest::mouseMove(lanes, QPoint(300, handleY + 40));
    QTest::mouseRelease(lanes, Qt::LeftButton, {}, QPoint(300, handleY + 40));
    // The viewport stays in place while the lane grows, so its coordinates can be used directly:
    // 40 px of travel on a height of 60 gives 100.
    EXPECT_DOUBLE_EQ(engine().trackHeight(v2), 100);
    // The header column takes its height from the same engine value, so a drag in the lanes
    // resizes the header too.
    EXPECT_EQ(column().headerOf(v2)->height(), 100);
    // The press belongs to the handle and must not be taken for the start of a clip selection.
    EXPECT_TRUE(app().selectedClipIDs->empty());
}

} // namespace
} // namespace cutova::testing
