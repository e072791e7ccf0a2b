// The transitions panel (filtering, clicking a tile onto the waiting or selected clip, the drag
// payload) and the edit-history panel (row order, symbols, jumping).
#include "SidebarTestSupport.h"

#include "design/OptionChip.h"
#include "sidebar/SidebarHistoryPanel.h"
#include "sidebar/SidebarTransitionsPanel.h"
#include "timeline/TimelineViewModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QWheelEvent>

namespace cutova::testing {
namespace {

// Two tables check plain functions, the transition filter and the history symbols. The later tests
// drive the real panels with simulated clicks, keys and wheel turns, then compare the widgets with
// the project itself. Each panel test stores the wanted tab in the settings before it builds the
// sidebar, so currentPanel() is already the panel it casts to. names() turns transition types into
// display names, so a failed comparison prints readable text.
QStringList names(const std::vector<TransitionType>& types) {
    QStringList out;
    for (TransitionType type : types) out << displayName(type);
    return out;
}

// Whole lists are compared, so order counts as well as content. Category and search both have to
// match: "wipe" under slide finds nothing although wipes exist elsewhere. Case is ignored
// ("SLIDE"), but the text is not trimmed: "zoom" finds Zoom, while "zoom " with its trailing space
// finds nothing.
TEST(TransitionFilterTest, CategoryAndSearchTable) {
    struct Case {
        TransitionCategory category;
        const char* search;
        QStringList expected;
    } cases[] = {
        {TransitionCategory::dissolve, "", {"Cross Dissolve", "Fade to Black", "Fade from Black"}},
        {TransitionCategory::slide, "SLIDE",
         {"Slide Left", "Slide Right", "Slide Up", "Slide Down", "Slide Over Left", "Slide Over Right", "Slide Over Up",
          "Slide Over Down"}},
        {TransitionCategory::slide, "wipe", {}},
        {TransitionCategory::stylized, "zoom ", {}},
        {TransitionCategory::stylized, "zoom", {"Zoom"}},
        {TransitionCategory::wipe, "wipe", {"Wipe Left", "Wipe Right", "Wipe Up", "Wipe Down", "Circle Wipe", "Clock Wipe"}},
        {TransitionCategory::dissolve, "fade", {"Fade to Black", "Fade from Black"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(SidebarTransitionsPanel::filteredTransitions(c.category, QString::fromLatin1(c.search))), c.expected)
            << rawValue(c.category).toStdString() << " '" << c.search << "'";
    // The caller owns the returned payload; the unique_ptr deletes it here because no drag takes
    // it over.
    std::unique_ptr<QMimeData> payload(SidebarTransitionsPanel::dragPayload(TransitionType::pageCurl));
    EXPECT_EQ(payload->text(), QStringLiteral("pageCurl"));
    // An exact match: a further format added to the payload would fail here.
    EXPECT_EQ(payload->formats(), QStringList{QStringLiteral("text/plain")});
}

// Several names hold words of more than one rule, so the order of the rules decides. "Remove
// Effect" must give the trash and not the sparkles of "Add Effect", and "Add Text" its own symbol
// and not that of "Add Clip".
TEST(HistoryIconTest, FirstMatchingRuleWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"Add Clip", "plus.rectangle"},      {"Add Text", "textformat"},
        {"Delete Clips", "trash"},           {"Remove Effect", "trash"},
        {"Move Clip", "arrow.up.and.down.and.arrow.left.and.right"},
        {"Split Clip", "scissors"},          {"Trim Clip", "crop"},
        {"Add Effect", "sparkles"},          {"Apply Preset", "wand.and.stars"},
        {"Add Transition", "rectangle.connected.to.line.below"},
        {"Change Volume", "speaker.wave.2"}, {"Change Speed", "gauge.with.dots.needle.bottom.50percent"},
        {"Add Keyframe", "diamond"},         {"Detach Audio", "waveform"},
        {"Add Track", "rectangle.3.group"},  {"Canvas Size", "aspectratio"},
        {"Aspect Ratio", "aspectratio"},     {"Paste", "doc.on.doc"},
        {"Ripple Edit", "arrow.right.to.line"}, {"Rename", "pencil"},
    };
    for (const auto& [name, symbol] : cases)
        EXPECT_EQ(historyIconName(QString::fromLatin1(name)), QString::fromLatin1(symbol)) << name;
}

class PanelsTest : public SidebarTest {
  protected:
    // Two video clips one after the other on the first video track.
    std::pair<Uuid, Uuid> twoClips() {
        // The fixed indexes below need a library that is empty before this call; a later item then
        // lands at index 2.
        addToLibrary({item("a.mp4", MediaType::video, 4), item("b.mp4", MediaType::video, 4)});
        editor->timelineVM().addMediaToTimeline(app().mediaReferences->at(0));
        editor->timelineVM().addMediaToTimeline(app().mediaReferences->at(1));
        const auto& clips = app().currentProject->value().timeline.videoTracks.front().clips;
        // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is
        // reported here and the indexing below still runs.
        EXPECT_EQ(clips.size(), 2u);
        return {clips[0].id, clips[1].id};
    }
    // Reads the project afresh on each call, so it sees the edit just made. A clip that is not on
    // the first video track gives false, just like one without a transition.
    bool hasTransition(const Uuid& clipID) {
        for (const Clip& clip : app().currentProject->value().timeline.videoTracks.front().clips)
            if (clip.id == clipID) return clip.inTransition.has_value();
        return false;
    }
};

TEST_F(PanelsTest, TransitionTilesApplyToTheWaitingClipBeforeTheSelectedOne) {
    const auto [first, second] = twoClips();
    editor->settings().leftPanelTab = LeftPanelTab::transitions;
    auto sidebar = makeSidebar();
    auto* panel = qobject_cast<SidebarTransitionsPanel*>(sidebar->currentPanel());
    ASSERT_NE(panel, nullptr);
    // The panel opens on the dissolve category, whose three entries are Cross Dissolve, Fade to
    // Black and Fade from Black.
    ASSERT_EQ(panel->tiles().size(), 3u);

    // Nothing selected: a click does nothing.
    QTest::mouseClick(panel->tiles()[0], Qt::LeftButton);
    EXPECT_FALSE(hasTransition(second));

    // The waiting clip wins over the selection, and waits no more afterwards.
    app().selectedClipIDs = UuidSet{first};
    // The two point at different clips on purpose, so the checks after the click can tell which of
    // them was used.
    app().pendingTransitionClipID = second;
    QTest::mouseClick(panel->tiles()[1], Qt::LeftButton);
    EXPECT_TRUE(hasTransition(second));
    EXPECT_FALSE(app().pendingTransitionClipID->has_value());
    EXPECT_FALSE(hasTransition(first));

    // The first clip cannot take one: ignored silently.
    QTest::mouseClick(panel->tiles()[0], Qt::LeftButton);
    EXPECT_FALSE(hasTransition(first));

    // Search keeps across categories; the clear button follows the text.
    EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel));
    QTest::keyClicks(panel->searchField(), QStringLiteral("wipe"));
    EXPECT_TRUE(panel->clearButton()->isVisibleTo(panel));
    // No dissolve is called a wipe, so the search leaves no tiles and the label takes their place.
    EXPECT_TRUE(panel->emptyLabel()->isVisibleTo(panel));
    QTest::mouseClick(panel->categoryChips()[2], Qt::LeftButton);
    EXPECT_EQ(panel->tiles().size(), 6u);
    EXPECT_EQ(panel->searchText(), QStringLiteral("wipe"));
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel));
    // Still six, because each wipe's name contains "wipe". A fall back to the dissolve category on
    // clearing would give three.
    EXPECT_EQ(panel->tiles().size(), 6u);
}

TEST_F(PanelsTest, HistoryListsRedoThenUndoNewestFirstAndJumpsOnClick) {
    editor->settings().leftPanelTab = LeftPanelTab::history;
    auto sidebar = makeSidebar();
    auto* panel = qobject_cast<SidebarHistoryPanel*>(sidebar->currentPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->emptyState()->isVisibleTo(panel));
    EXPECT_FALSE(panel->countLabel()->isVisibleTo(panel));

    // These two adds become undo steps 0 and 1. The audio clip added next is undone at once and so
    // becomes the single redo row.
    twoClips();
    addToLibrary({item("c.wav", MediaType::audio)});
    editor->timelineVM().addMediaToTimeline(app().mediaReferences->at(2));
    app().undoLastEdit();
    QApplication::processEvents();

    const auto& rows = panel->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].isRedo);
    EXPECT_FALSE(rows[1].isRedo);
    // Undo ids count from the oldest step, so with the newest first they run downwards: 1, then 0.
    EXPECT_EQ(rows[1].id, 1);
    EXPECT_EQ(rows[2].id, 0);
    // The count takes in the redo row: one redo and two undo steps.
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("3 actions"));
    EXPECT_FALSE(panel->emptyState()->isVisibleTo(panel));

    // Back to the state before the first add, in one step.
    QTest::mouseClick(panel->rowWidget(2), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(clipCount(), 0);
    EXPECT_EQ(app().undoRedoManager.undoHistory().size(), 0u);
    // Stops the test here if the list is empty, since front() on an empty vector is undefined.
    ASSERT_FALSE(panel->rows().empty());
    EXPECT_TRUE(panel->rows().front().isRedo);
}

} // namespace
} // namespace cutova::testing

namespace cutova::testing {
namespace {

// Turns the mouse wheel over `widget` by `notches` (negative: towards the user).
void turnWheel(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt reports 120 units for one notch, so -1 gives a vertical delta of -120. The horizontal
    // delta stays 0, which means the strip has to turn vertical wheel movement into sideways
    // scrolling.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

TEST_F(PanelsTest, TheCategoryStripScrollsWithTheWheelAndShowsThatItGoesOn) {
    editor->settings().leftPanelTab = LeftPanelTab::transitions;
    auto sidebar = makeSidebar(240); // the editor's default sidebar width
    auto* panel = qobject_cast<SidebarTransitionsPanel*>(sidebar->currentPanel());
    ASSERT_NE(panel, nullptr);
    OptionChip* stylized = panel->findChild<OptionChip*>(QStringLiteral("category_Stylized"));
    ASSERT_NE(stylized, nullptr);
    QScrollArea* strip = nullptr;
    // Climbs from the chip to the nearest scroll area around it and stops there, or leaves strip
    // null if there is none.
    for (QWidget* w = stylized->parentWidget(); w && !strip; w = w->parentWidget())
        strip = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(strip, nullptr);
    QWidget* viewport = strip->viewport();
    const auto shown = [&] {
        // The chip is measured in viewport coordinates and must lie inside completely; a partly
        // cut chip does not count as shown.
        const QRect chip(stylized->mapTo(viewport, QPoint(0, 0)), stylized->size());
        return viewport->rect().contains(chip);
    };
    const auto edge = [&](const char* name) {
        QWidget* fade = strip->findChild<QWidget*>(QString::fromLatin1(name));
        // An edge widget that does not exist counts as not visible.
        return fade && fade->isVisible();
    };
    // The rest proves something only if the chip starts out of view, so the test ends here if it
    // already fits.
    ASSERT_FALSE(shown()) << "the last chip starts cut off at this width";
    EXPECT_TRUE(edge("chipStripRightEdge")) << "the cut edge shows that the row goes on";
    EXPECT_FALSE(edge("chipStripLeftEdge"));

    for (int i = 0; i < 10; ++i) turnWheel(viewport, -1); // to the end of the row
    QApplication::processEvents();
    EXPECT_TRUE(shown()) << "the wheel brings the last chip into view";
    EXPECT_TRUE(edge("chipStripLeftEdge"));
    EXPECT_FALSE(edge("chipStripRightEdge"));

    QTest::mouseClick(stylized, Qt::LeftButton);
    EXPECT_EQ(panel->tiles().size(), 8u) << "every stylized transition can be reached";

    // Ten notches in one event, and no events are processed before the check, so the left edge
    // must already go while the scroll is handled.
    turnWheel(viewport, 10);
    EXPECT_FALSE(edge("chipStripLeftEdge")) << "back at the start";
}

} // namespace
} // namespace cutova::testing
