// Every button of the editor's toolbar and the preview's full-screen button and its way back,
// clicked with the mouse in an editor built with the application's panels: each click changes
// what it says it changes, and the toggles change it back.
#include "app/editor/EditorTestSupport.h"

#include "design/PlainButton.h"
#include "editor/EditorPanels.h"
#include "editor/EditorSettings.h"
#include "editor/EditorSlot.h"
#include "editor/EditorToolbar.h"
#include "editor/ToastView.h"
#include "inspector/ClipInspectorView.h"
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

// Every control of the editor built with the application's panels (buttons, the timeline's zoom
// slider, the media search field, the inspector's sliders and their typed fields, text fields
// and pickers), on each sidebar tab, with a clip's inspector on each of its tabs, a transition's
// and a text's showing, tells a screen reader its name: those showing only a symbol, or whose
// label is only their tool tip or placeholder, too.
TEST_F(EditorControlsTest, EveryControlHasANameAScreenReaderCanSay) {
    createProject(QStringLiteral("Named"));
    Project project = *app().currentProject.get();
    const MediaReference media = reference(env.writeFile("named.mov"), MediaType::video, 4, 64, 36);
    Track& video = project.timeline.videoTracks.front();
    video.clips.emplace_back(media, 0.0);
    video.clips.emplace_back(media, 4.0);
    video.clips[1].inTransition = Transition(TransitionType::crossDissolve, 0.5);
    app().currentProject = project;
    auto editor = makeFullEditor();
    EXPECT_EQ(cutova::test::unnamedControls(*editor), QStringList());
    for (const LeftPanelTab tab : {LeftPanelTab::media, LeftPanelTab::effects, LeftPanelTab::music,
                                   LeftPanelTab::transitions, LeftPanelTab::history}) {
        SCOPED_TRACE(rawValue(tab).toStdString());
        editor->settings().leftPanelTab = tab;
        QApplication::processEvents();
        EXPECT_EQ(cutova::test::unnamedControls(*editor), QStringList());
    }
    app().selectClip(video.clips[0].id);
    QApplication::processEvents();
    auto* inspector = editor->inspectorSlot()->findChild<ClipInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    for (const InspectorTab tab : {InspectorTab::video, InspectorTab::audio, InspectorTab::color, InspectorTab::effects}) {
        SCOPED_TRACE(rawValue(tab).toStdString());
        inspector->selectTab(tab);
        QApplication::processEvents();
        EXPECT_EQ(cutova::test::unnamedControls(*editor), QStringList());
    }
    app().selectedTransitionClipID = video.clips[1].id;
    QApplication::processEvents();
    EXPECT_EQ(cutova::test::unnamedControls(*editor), QStringList());
    QTest::mouseClick(editor->toolbar()->textChip(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(app().selectedTextOverlayIDs->empty());
    EXPECT_EQ(cutova::test::unnamedControls(*editor), QStringList());
}

// A toast reaches a screen reader as an alert named by its message, shown on the window's tree
// without the focus moving to it (and announced with an alert event as it appears); each newer
// toast again.
TEST_F(EditorControlsTest, AToastIsAnAlertNamedByItsMessage) {
    auto editor = makeFullEditor();
    for (const QString& message : {QStringLiteral("Clip deleted"), QStringLiteral("Could not save: the disk is full")}) {
        SCOPED_TRACE(message.toStdString());
        app().showToast(message, ToastStyle::error);
        QApplication::processEvents();
        ToastView* toast = nullptr;
        for (ToastView* shown : editor->findChildren<ToastView*>())
            if (shown->isVisible() && shown->message() == message) toast = shown;
        ASSERT_NE(toast, nullptr);
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(toast);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
        EXPECT_EQ(alert->text(QAccessible::Name), message);
        EXPECT_FALSE(alert->state().invisible);
        // Found from the window down, as a screen reader walks it.
        bool reachable = false;
        for (QAccessibleInterface* at = alert; at && !reachable; at = at->parent())
            reachable = at->object() == editor.get();
        EXPECT_TRUE(reachable);
        for (QAccessibleInterface* child = alert, *parent = alert->parent(); parent && child->object() != editor.get();
             child = parent, parent = parent->parent())
            EXPECT_GE(parent->indexOfChild(child), 0) << "listed by its parent";
    }
}

} // namespace
} // namespace cutova::testing
