// The editor window's clip inspector slot holds the inspector of the selected clip; its effects
// tab lists the clip's effects, whose add button shows the sidebar on its effects tab.
#include "app/editor/EditorTestSupport.h"
#include "design/PlainButton.h"
#include "editor/EditorPanels.h"
#include "editor/EditorSettings.h"
#include "editor/EditorSlot.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Runs a whole editor window with its default panels to check the wiring between its parts: a
// selection has to reach the inspector slot, and a click inside the effects list has to reach the
// window's settings.
class InspectorSlotTest : public EditorTest {};

TEST_F(InspectorSlotTest, SelectedClipShowsItsEffectsList) {
    Clip clip = clipSpan(0, 5);
    clip.effects = {Effect(EffectType::sepia), Effect(EffectType::vignette)};
    Project project = projectWith({trackOf("V1", TrackType::video, {clip})});
    app().adoptNewProject(project);
    EditorServices services = editorServices();
    // Has to be set before the services are moved into the editor on the next line.
    services.panels = defaultEditorPanels();
    auto editor = makeEditor(std::move(services));
    // Hidden beforehand, so that finding it visible at the end shows the add button's effect.
    editor->settings().isMediaBrowserVisible = false;
    app().selectedClipIDs = UuidSet{clip.id};
    // Lets the slot respond to the new selection before the inspector is looked up among its
    // children.
    QApplication::processEvents();
    auto* inspector = editor->inspectorSlot()->findChild<ClipInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    QTest::mouseClick(inspector->tabButton(InspectorTab::effects), Qt::LeftButton);
    EXPECT_EQ(inspector->selectedTab(), InspectorTab::effects);
    auto* section = editor->inspectorSlot()->findChild<EffectsListSection*>();
    EXPECT_TRUE(section->isVisible());
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->rows().size(), 2u);
    // Rows keep the order of the clip's effects, so the second one is the vignette.
    EXPECT_EQ(section->rows()[1]->effect().type, EffectType::vignette);
    QTest::mouseClick(section->addButton(), Qt::LeftButton);
    EXPECT_TRUE(editor->settings().isMediaBrowserVisible.get());
    EXPECT_EQ(editor->settings().leftPanelTab.get(), LeftPanelTab::effects);
}

} // namespace
