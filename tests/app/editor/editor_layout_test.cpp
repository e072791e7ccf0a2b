/*
 * Checks the editor's choice of inspector, its stored settings, the layout of its slots and the
 * root view that swaps the start screen for the editor. The layout tests build an editor through
 * the shared fixture, change the app state or the editor's settings, and read the slots back. Many
 * checks follow a change with no event processing between, so visibility and content have to react
 * at once; widths and first showing are read after events have run. Tests that rebuild an editor
 * go through the shared defaults store, which outlives the editors and carries values from one to
 * the next.
 */
#include "app/editor/EditorTestSupport.h"

#include "app/MainWindow.h"
#include "editor/EditorSlot.h"
#include "editor/InspectorChoice.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewOverlay.h"
#include "preview/PreviewPlayerView.h"
#include "timeline/TimelineViewModel.h"

#include <QLabel>
#include <QSplitter>

namespace cutova::testing {
namespace {

// Writes n in decimal, padded to twelve digits, into the last group of the id, so id(9) ends in
// 000000000009. The same number gives the same id again, which lets a test name an item twice
// without keeping a variable. The padding is needed because the last group of a UUID has twelve
// digits.
Uuid id(int n) {
    return QUuid(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}

// Text selections decide before clips: one text with three clips gives the text inspector, while
// two texts with a clip give the multi-text one. The choice works on ids alone, so no project or
// clip has to exist.
TEST(InspectorChoiceTest, TextRulesComeBeforeClipRules) {
    struct Case {
        const char* name;
        InspectorSelection selection;
        InspectorKind kind;
        std::optional<Uuid> chosen;
        int minimumWidth;
    };
    // Each selection lists texts, then clips, then the clip whose transition is selected. A
    // selected clip beats a selected transition: clip 3 with transition 9 chooses 3, and 9 is
    // chosen once no clip is left. The multi kinds carry no id, since no single item stands for
    // the selection.
    const Case cases[] = {
        {"nothing", {}, InspectorKind::none, std::nullopt, 0},
        {"two texts and a clip", {{id(1), id(2)}, {id(3)}, {}}, InspectorKind::multiText, std::nullopt, 180},
        {"one text and three clips", {{id(1)}, {id(3), id(4), id(5)}, {}}, InspectorKind::text, id(1), 180},
        {"two clips", {{}, {id(3), id(4)}, {}}, InspectorKind::multiClip, std::nullopt, 240},
        {"one clip", {{}, {id(3)}, id(9)}, InspectorKind::clip, id(3), 240},
        {"a transition only", {{}, {}, id(9)}, InspectorKind::clip, id(9), 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InspectorChoice choice = chooseInspector(c.selection);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.id, c.chosen);
        EXPECT_EQ(choice.minimumWidth, c.minimumWidth);
        // The upper widths are shared by the text and clip kinds and differ from the minimum,
        // which is 180 for text and 240 for clips. With no inspector they have no meaning, so they
        // are left unchecked.
        if (c.kind != InspectorKind::none) {
            EXPECT_EQ(choice.idealWidth, 300);
            EXPECT_EQ(choice.maximumWidth, 400);
        }
    }
}

class EditorLayoutTest : public EditorTest {};

TEST_F(EditorLayoutTest, StoredSettingsStartAtTheirDefaultsAndSurviveARestart) {
    {
        // This object is gone before the next one is built, so what the second reads can have come
        // through the defaults store alone.
        EditorSettings fresh(env.defaults);
        EXPECT_TRUE(fresh.isMediaBrowserVisible.get());
        EXPECT_TRUE(fresh.isInspectorVisible.get());
        EXPECT_TRUE(fresh.showAudioMeter.get());
        EXPECT_EQ(fresh.leftPanelTab.get(), LeftPanelTab::media);
        fresh.isMediaBrowserVisible = false;
        fresh.showAudioMeter = false;
        fresh.leftPanelTab = LeftPanelTab::transitions;
    }
    // The tab is stored by name, not by number. Renaming the stored word would lose the tab users
    // had chosen.
    EXPECT_EQ(env.defaults.string(QStringLiteral("leftPanelTab")), QStringLiteral("transitions"));
    EditorSettings next(env.defaults);
    EXPECT_FALSE(next.isMediaBrowserVisible.get());
    // The one value the first object did not change still reads as its default, so writing the
    // others did not disturb it.
    EXPECT_TRUE(next.isInspectorVisible.get());
    EXPECT_FALSE(next.showAudioMeter.get());
    EXPECT_EQ(next.leftPanelTab.get(), LeftPanelTab::transitions);

    env.defaults.set(QStringLiteral("leftPanelTab"), "sideways"); // not a tab: back to media
    EXPECT_EQ(EditorSettings(env.defaults).leftPanelTab.get(), LeftPanelTab::media);
}

TEST_F(EditorLayoutTest, LaysOutTheSlotsWithTheirSizes) {
    auto editor = makeEditor();
    EXPECT_TRUE(editor->toolbarRow()->isVisible());
    EXPECT_TRUE(editor->sidebarSlot()->isVisible());
    EXPECT_TRUE(editor->sidebarSlot()->isEmptyPanel());
    EXPECT_EQ(editor->sidebarSlot()->minimumWidth(), 200);
    EXPECT_EQ(editor->sidebarSlot()->maximumWidth(), 320);
    // The starting width of 240 lies inside the 200 to 320 range checked above it.
    EXPECT_EQ(editor->sidebarSlot()->width(), 240);
    EXPECT_EQ(editor->timelineSlot()->minimumHeight(), 150);
    EXPECT_TRUE(editor->timelineSlot()->isVisible());
    EXPECT_TRUE(editor->audioMeterSlot()->isVisible());
    EXPECT_GE(editor->canvas()->height(), 200);
    // Nothing selected: no inspector column even though it is allowed.
    EXPECT_FALSE(editor->inspectorSlot()->isVisible());
    // The preview shows its empty state while there is no player.
    EXPECT_TRUE(editor->playerView()->isShowingEmptyState());
    EXPECT_EQ(editor->previewOverlay()->parentWidget(), editor->canvas());
    // A child's geometry is in its parent's coordinates, so equality with the canvas rectangle
    // means that the overlay covers the canvas exactly, from its top left corner.
    EXPECT_EQ(editor->previewOverlay()->geometry(), editor->canvas()->rect());
}

TEST_F(EditorLayoutTest, SelectionBringsTheInspectorColumnWithItsWidth) {
    auto editor = makeEditor();
    // These ids match no clip in the project; the number of selected ids is enough to pick the
    // multi-clip inspector and its label.
    app().selectedClipIDs = UuidSet{id(1), id(2)};
    // Lets the layout settle, because the slot's width is read below.
    QApplication::processEvents();
    ASSERT_TRUE(editor->inspectorSlot()->isVisible());
    EXPECT_EQ(editor->inspectorChoice().kind, InspectorKind::multiClip);
    EXPECT_EQ(editor->inspectorSlot()->minimumWidth(), 240);
    EXPECT_EQ(editor->inspectorSlot()->width(), 300);
    auto* count = editor->inspectorSlot()->findChild<QLabel*>(QStringLiteral("selectedClipCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("2 clips selected"));

    // The two clips stay selected, so this also shows the text rule taking over from the clip rule
    // in a live editor, with the minimum dropping from 240 to 180.
    app().selectedTextOverlayIDs = UuidSet{id(5)};
    EXPECT_EQ(editor->inspectorChoice().kind, InspectorKind::text);
    EXPECT_EQ(editor->inspectorSlot()->minimumWidth(), 180);

    // The selection is still there, so the setting alone hides the column. Below, the setting is
    // switched back on before the selection is emptied, so that the empty selection alone hides
    // it.
    editor->settings().isInspectorVisible = false;
    EXPECT_FALSE(editor->inspectorSlot()->isVisible());
    editor->settings().isInspectorVisible = true;
    app().selectedTextOverlayIDs = UuidSet{};
    app().selectedClipIDs = UuidSet{};
    EXPECT_FALSE(editor->inspectorSlot()->isVisible());
}

TEST_F(EditorLayoutTest, PanelFactoriesFillTheSlotsAndPanelTogglesHideThem) {
    EditorServices services = editorServices();
    // Declared before the editor because the inspector factory writes to it by reference and must
    // not outlive it.
    std::optional<Uuid> inspected;
    services.panels.timeline = [](EditorContext&) {
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("fakeTimeline"));
        return w;
    };
    services.panels.clipInspector = [&](EditorContext& c, const Uuid& clipID, ClipInspectorCallbacks callbacks) {
        inspected = clipID;
        EXPECT_EQ(&c.appState, &app());
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("fakeClipInspector"));
        // Called while the factory is still running, so the callback has to work before the slot
        // has received this widget.
        callbacks.onShowTransitions();
        return w;
    };
    auto editor = makeEditor(std::move(services));
    EXPECT_EQ(editor->timelineSlot()->content()->objectName(), QStringLiteral("fakeTimeline"));

    // The sidebar is hidden first so that the inspector's request has something to change;
    // otherwise the visibility check further down would pass without it.
    editor->settings().isMediaBrowserVisible = false;
    EXPECT_FALSE(editor->sidebarSlot()->isVisible());
    app().selectedClipIDs = UuidSet{id(7)};
    EXPECT_EQ(inspected, id(7));
    EXPECT_EQ(editor->inspectorSlot()->content()->objectName(), QStringLiteral("fakeClipInspector"));
    // The inspector's request shows the sidebar on the transitions tab.
    EXPECT_TRUE(editor->settings().isMediaBrowserVisible.get());
    EXPECT_EQ(editor->settings().leftPanelTab.get(), LeftPanelTab::transitions);
    EXPECT_TRUE(editor->sidebarSlot()->isVisible());
    editor->settings().showAudioMeter = false;
    EXPECT_FALSE(editor->audioMeterSlot()->isVisible());
}

TEST_F(EditorLayoutTest, SplitPositionsAreRemembered) {
    {
        auto editor = makeEditor();
        QSplitter* split = editor->horizontalSplit();
        QList<int> sizes = split->sizes();
        // The second pane takes up the difference, so the total stays the same. With a sidebar of
        // 240, it changes by 240 - 300 = -60.
        sizes[1] += sizes[0] - 300;
        sizes[0] = 300;
        split->setSizes(sizes);
        // QSplitter does not emit this signal from setSizes(), just when a handle is dragged, so
        // the drag is imitated by hand. Handle 1 lies between the first two panes.
        emit split->splitterMoved(300, 1);
    }
    EXPECT_EQ(env.defaults.doubleValue(EditorView::sidebarWidthKey), 300);
    auto editor = makeEditor();
    EXPECT_EQ(editor->sidebarSlot()->width(), 300);
}

TEST_F(EditorLayoutTest, AppearingLinksTheViewModelsAndStartsOnboardingOnce) {
    auto editor = makeEditor();
    EXPECT_TRUE(editor->hasAppeared());
    EXPECT_EQ(editor->timelineVM().appState(), &app());
    EXPECT_EQ(editor->timelineVM().previewVM(), &editor->previewVM());
    EXPECT_EQ(editor->previewVM().appState.data(), &app());
    EXPECT_TRUE(app().isShowingOnboarding.get());
    EXPECT_EQ(app().onboardingStep.get(), 0);

    // The first editor is destroyed before the flag is cleared, so a true value at the end could
    // come just from the second editor appearing.
    editor.reset();
    app().isShowingOnboarding = false;
    app().setHasCompletedOnboarding(true);
    editor = makeEditor();
    EXPECT_FALSE(app().isShowingOnboarding.get());
}

TEST_F(EditorLayoutTest, OnboardingAnchorsListOnlyWhatIsOnScreen) {
    auto editor = makeEditor();
    // A snapshot: it does not follow later changes, which is why the anchors are fetched again
    // after the sidebar is hidden.
    OnboardingAnchors anchors = editor->onboardingAnchors();
    EXPECT_TRUE(anchors.count(QStringLiteral("timeline")));
    EXPECT_TRUE(anchors.count(QStringLiteral("preview")));
    EXPECT_TRUE(anchors.count(QStringLiteral("mediaBrowser")));
    EXPECT_EQ(anchors[QStringLiteral("mediaBrowser")].width(), editor->sidebarSlot()->width());
    editor->settings().isMediaBrowserVisible = false;
    EXPECT_FALSE(editor->onboardingAnchors().count(QStringLiteral("mediaBrowser")));
}

// --- the root view

class RootViewTest : public EditorTest {};

// Follows one window through opening, closing and opening again. The window drops its pointer to
// the old screen at once, while the old widget itself may live on until deferred deletes run.
TEST_F(RootViewTest, OpeningAProjectShowsAFreshEditorAndClosingItAFreshStartScreen) {
    MainWindowServices services;
    services.start = startServices();
    services.editor = editorServices();
    MainWindow window(app(), services);
    window.show();
    QApplication::processEvents();
    ASSERT_NE(window.startScreen(), nullptr);
    EXPECT_EQ(window.editor(), nullptr);

    createProject(QStringLiteral("First"));
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_EQ(window.startScreen(), nullptr);
    // QPointer turns null when its object is destroyed, so both can be tested after the editor is
    // gone, where a raw pointer would dangle.
    QPointer<EditorView> first = window.editor();
    QPointer<TimelineViewModel> engine = &first->timelineVM();
    QApplication::processEvents();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->hasAppeared());

    app().closeProject();
    ASSERT_NE(window.startScreen(), nullptr);
    EXPECT_EQ(window.editor(), nullptr);
    // Objects released with deleteLater() wait for the event loop, and plain processEvents() does
    // not handle them here, so the deferred deletes are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(engine.isNull()); // the view models end with their editor

    createProject(QStringLiteral("Second"));
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_NE(&window.editor()->timelineVM(), nullptr);
}

} // namespace
} // namespace cutova::testing
