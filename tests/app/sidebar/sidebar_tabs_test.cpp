// The left sidebar: the stored tab, panels rebuilt on a switch (and only then), what survives a
// switch, and tab titles that are never clipped.
#include "SidebarTestSupport.h"

#include "sidebar/SidebarTransitionsPanel.h"

#include <QLineEdit>

namespace cutova::testing {
namespace {

class SidebarTabsTest : public SidebarTest {};

TEST_F(SidebarTabsTest, StoredTabDecidesThePanelAndUnknownValuesFallBackToMedia) {
    struct Case {
        std::optional<QString> stored;
        const char* panel;
    } cases[] = {{std::nullopt, "mediaBrowser"}, {QStringLiteral("history"), "historyPanel"},
                 {QStringLiteral("Transitions"), "mediaBrowser"}, {QStringLiteral("music"), "musicPanel"}};
    for (const Case& c : cases) {
        editor.reset();
        if (c.stored) env.defaults.set(EditorSettings::leftPanelTabKey, *c.stored);
        else env.defaults.remove(EditorSettings::leftPanelTabKey);
        editor = makeEditor();
        auto sidebar = makeSidebar();
        EXPECT_EQ(sidebar->currentPanel()->objectName(), QString::fromLatin1(c.panel)) << c.stored.value_or("none").toStdString();
    }
}

TEST_F(SidebarTabsTest, ClickingTabsRebuildsPanelsKeepsTheLibrarySearchAndResetsTransitions) {
    auto sidebar = makeSidebar();
    auto* media = qobject_cast<MediaBrowserView*>(sidebar->currentPanel());
    ASSERT_NE(media, nullptr);
    QTest::keyClicks(media->searchField(), QStringLiteral("beach"));
    EXPECT_EQ(*editor->mediaLibraryVM().searchText, QStringLiteral("beach"));

    // The selected tab again: the same panel, nothing reset.
    QTest::mouseClick(sidebar->tabButtons()[0], Qt::LeftButton);
    EXPECT_EQ(sidebar->currentPanel(), media);

    QTest::mouseClick(sidebar->tabButtons()[1], Qt::LeftButton);
    EXPECT_EQ(sidebar->currentPanel()->objectName(), QStringLiteral("effectsPanel"));
    EXPECT_EQ(*editor->settings().leftPanelTab, LeftPanelTab::effects);
    EXPECT_EQ(env.defaults.string(EditorSettings::leftPanelTabKey), std::optional<QString>(QStringLiteral("effects")));
    QTest::mouseClick(sidebar->tabButtons()[0], Qt::LeftButton);
    media = qobject_cast<MediaBrowserView*>(sidebar->currentPanel());
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->searchField()->text(), QStringLiteral("beach"));

    QTest::mouseClick(sidebar->tabButtons()[3], Qt::LeftButton);
    auto* transitions = qobject_cast<SidebarTransitionsPanel*>(sidebar->currentPanel());
    ASSERT_NE(transitions, nullptr);
    QTest::mouseClick(transitions->categoryChips()[2], Qt::LeftButton);
    QTest::keyClicks(transitions->searchField(), QStringLiteral("wipe"));
    EXPECT_EQ(transitions->selectedCategory(), TransitionCategory::wipe);
    QTest::mouseClick(sidebar->tabButtons()[0], Qt::LeftButton);
    QTest::mouseClick(sidebar->tabButtons()[3], Qt::LeftButton);
    transitions = qobject_cast<SidebarTransitionsPanel*>(sidebar->currentPanel());
    ASSERT_NE(transitions, nullptr);
    EXPECT_EQ(transitions->selectedCategory(), TransitionCategory::dissolve);
    EXPECT_EQ(transitions->searchText(), QString());

    // Another part of the window opening the sidebar on a tab through the setting.
    editor->settings().leftPanelTab = LeftPanelTab::history;
    EXPECT_EQ(sidebar->currentPanel()->objectName(), QStringLiteral("historyPanel"));
    EXPECT_TRUE(sidebar->tabButtons()[4]->isSelected());
    EXPECT_FALSE(sidebar->tabButtons()[3]->isSelected());
}

// However narrow the sidebar, no title is drawn cut: below the width all five need, the tabs
// show their symbols alone, with the title as tooltip.
TEST_F(SidebarTabsTest, TitlesAreShownWholeOrNotAtAll) {
    for (int width : {200, 240, 300, 320, 400, 600}) {
        auto sidebar = makeSidebar(width);
        for (SidebarTabButton* tab : sidebar->tabButtons()) {
            if (tab->isCompact()) {
                EXPECT_EQ(tab->toolTip(), tab->title());
            } else {
                EXPECT_GE(tab->width(), tab->naturalWidth()) << width << " " << tab->title().toStdString();
            }
            EXPECT_EQ(tab->isCompact(), sidebar->isCompact());
        }
        int needed = 16;
        for (SidebarTabButton* tab : sidebar->tabButtons()) needed += tab->naturalWidth();
        EXPECT_EQ(sidebar->isCompact(), width < needed) << width;
    }
    EXPECT_TRUE(makeSidebar(200)->isCompact());
}

} // namespace
} // namespace cutova::testing
