// Every button of the editor's toolbar and the preview's full-screen button and its way back,
// clicked with the mouse in an editor built with the application's panels: each click changes
// what it says it changes, and the toggles change it back.
#include "app/editor/EditorTestSupport.h"

#include "design/PlainButton.h"
#include "editor/EditorPanels.h"
#include "editor/EditorSettings.h"
#include "editor/EditorToolbar.h"
#include "playback/PreviewViewModel.h"
#include "preview/FullScreenPreviewView.h"
#include "preview/TransportControlsView.h"
#include "support/AccessibleNames.h"
#include "support/WaitFor.h"
#include "timeline/TimelineViewModel.h"

#include <QAbstractButton>

#include <functional>

namespace cutova::testing {
namespace {

class EditorControlsTest : public EditorTest {
  protected:
    std::unique_ptr<EditorView> makeFullEditor() {
        EditorServices services = editorServices();
        services.panels = defaultEditorPanels();
        services.hasExportSheet = true;
        services.hasPublishSheet = true;
        services.preview.window = EditorServices::application().preview.window; // the application's windows
        return makeEditor(std::move(services));
    }
};

TEST_F(EditorControlsTest, EveryToolbarButtonDoesWhatItSays) {
    auto editor = makeFullEditor();
    EditorToolbar* bar = editor->toolbar();
    EditorSettings& settings = editor->settings();
    const auto project = [this] { return app().currentProject.get(); };
    struct Control {
        const char* name;
        QAbstractButton* button;
        std::function<QString()> state;
        bool toggles; // a second click gives the first state back
    };
    const Control controls[] = {
        {"Text", bar->textChip(),
         [&] { return QString::number(project()->timeline.allTextOverlays().size()); }, false},
        {"Marker", bar->markerChip(), [&] { return QString::number(project()->timeline.markers.size()); },
         false},
        {"Captions", bar->captionsChip(),
         [&] { return QString::number(app().isShowingAutoCaptionSheet.get()); }, false},
        {"Record", bar->recordChip(), [&] { return QString::number(app().isShowingRecordSheet.get()); },
         false},
        {"sidebar", bar->sidebarToggle(),
         [&] { return QString::number(settings.isMediaBrowserVisible.get()); }, true},
        {"inspector", bar->inspectorToggle(),
         [&] { return QString::number(settings.isInspectorVisible.get()); }, true},
        {"meter", bar->meterToggle(), [&] { return QString::number(settings.showAudioMeter.get()); }, true},
        {"Publish", bar->publishButton(),
         [&] { return QString::number(app().isShowingSocialPublishSheet.get()); }, false},
        {"Export", bar->exportButton(), [&] { return QString::number(app().isShowingExportSheet.get()); },
         false},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.button, nullptr);
        ASSERT_TRUE(c.button->isVisible());
        ASSERT_TRUE(c.button->isEnabled());
        const QString before = c.state();
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_NE(c.state(), before);
        if (c.toggles) {
            QTest::mouseClick(c.button, Qt::LeftButton);
            EXPECT_EQ(c.state(), before);
        }
        // Sheets the click asked for are put away before the next control.
        app().isShowingAutoCaptionSheet = false;
        app().isShowingRecordSheet = false;
        app().isShowingSocialPublishSheet = false;
        app().isShowingExportSheet = false;
        QApplication::processEvents();
    }
}

// The transport's full-screen button takes the window full screen and brings up the full-screen
// preview over the editor; its close button takes both away again. Without the application's
// windows the button used to move only flags, and nothing came up.
TEST_F(EditorControlsTest, FullScreenButtonAndItsCloseButton) {
    auto editor = makeFullEditor();
    PlainButton* open = editor->transport()->fullScreenButton();
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->toolTip().isEmpty());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return editor->previewVM().isFullScreenPreviewPresented.get(); }, 5000));
    EXPECT_TRUE(editor->window()->isFullScreen());
    auto* view = qobject_cast<FullScreenPreviewView*>(editor->fullScreenLayer());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }, 5000));
    EXPECT_EQ(view->geometry(), editor->rect()) << "it covers the editor";

    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(editor->previewVM().isFullScreenPreviewPresented.get());
    EXPECT_EQ(editor->fullScreenLayer(), nullptr);
    EXPECT_TRUE(waitFor([&] { return !editor->window()->isFullScreen(); }, 5000))
        << "the window is as it was";
}

// Every button of the editor built with the application's panels, on each sidebar tab and with a
// text's inspector showing, tells a screen reader its name: those showing only a symbol too.
TEST_F(EditorControlsTest, EveryButtonHasANameAScreenReaderCanSay) {
    auto editor = makeFullEditor();
    EXPECT_EQ(cutova::test::unnamedButtons(*editor), QStringList());
    for (const LeftPanelTab tab : {LeftPanelTab::media, LeftPanelTab::effects, LeftPanelTab::music,
                                   LeftPanelTab::transitions, LeftPanelTab::history}) {
        SCOPED_TRACE(rawValue(tab).toStdString());
        editor->settings().leftPanelTab = tab;
        QApplication::processEvents();
        EXPECT_EQ(cutova::test::unnamedButtons(*editor), QStringList());
    }
    QTest::mouseClick(editor->toolbar()->textChip(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(app().selectedTextOverlayIDs->empty());
    EXPECT_EQ(cutova::test::unnamedButtons(*editor), QStringList());
}

} // namespace
} // namespace cutova::testing
