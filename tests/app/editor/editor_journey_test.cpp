// The editor end to end on real media: a stored project of two solid-colour clips with a dissolve
// is opened from its card, the preview shows the clip under the playhead, Space plays and the
// timecode advances, and back returns to the start screen. Real composition builder, real FFmpeg
// player, real clock.
#include "../bench/support/EditorProjects.h" // through the tests folder on the include path
#include "app/editor/EditorTestSupport.h"

#include "app/MainWindow.h"
#include "composition/CompositionService.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewPlayerView.h"
#include "preview/TransportControlsView.h"
#include "preview/VideoSurface.h"
#include "start/ProjectCardView.h"

#include <QElapsedTimer>
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

using cutova::testing::waitFor;

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class EditorJourneyTest : public EditorTest {};

TEST_F(EditorJourneyTest, OpenFromTheCardPreviewPlayAndGoBack) {
    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("Two Clips"));
    ASSERT_TRUE(project);
    const auto& clips = project->timeline.videoTracks.front().clips;
    ASSERT_TRUE(env.storage.saveProject(*project, {clips[0].mediaReference, clips[1].mediaReference}).ok());
    app().setHasCompletedOnboarding(true);
    app().refreshRecentProjects();
    env.settleListing();

    CompositionService composition;
    MainWindowServices services;
    services.start = startServices();
    services.editor.defaults = &env.defaults;
    services.editor.timeline.clock = &env.clock;
    services.editor.timeline.compositionBuilder = &composition; // on the real main scheduler
    MainWindow window(app(), services);
    window.resize(1280, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ProjectCardView* card = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (ProjectCardView* c : window.startScreen()->cards())
            if (c->summary().id == project->id) card = c;
        return card != nullptr;
    }));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EditorView* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitFor([&] { return !editor->frameFeed().frame().isNull(); })) << "no frame reached the preview";

    // The frame at the playhead is clip A's colour, centred on the letterbox grey.
    VideoSurface* surface = editor->playerView()->surface();
    const QImage picture = surface->grab().toImage();
    const QPoint centre = surface->frameRect().center();
    EXPECT_TRUE(near(picture.pixelColor(centre), bench::editorClipColorA())) << picture.pixelColor(centre).name().toStdString();
    EXPECT_EQ(picture.pixelColor(2, 2), VideoSurface::letterboxColor());

    // Past the dissolve the preview shows clip B.
    editor->previewVM().seekExact(6.0);
    ASSERT_TRUE(waitFor([&] { return editor->frameFeed().frameTime() > 5.9; }));
    EXPECT_TRUE(near(surface->grab().toImage().pixelColor(centre), bench::editorClipColorB()));

    // Space plays (the Playback menu's command) and the timecode advances.
    editor->previewVM().seekExact(0.0);
    TransportControlsView* transport = editor->transport();
    const QString before = transport->elapsedText();
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(app().isPlaying.get());
    ASSERT_TRUE(waitFor([&] { return editor->previewVM().currentTime.get() > 0.3; }, 10000));
    EXPECT_NE(transport->elapsedText(), before);
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_FALSE(app().isPlaying.get());

    // Back to the start screen.
    QTest::mouseClick(editor->toolbar()->backButton(), Qt::LeftButton);
    ASSERT_NE(window.startScreen(), nullptr);
    EXPECT_EQ(window.editor(), nullptr);
    EXPECT_FALSE(app().hasProject());
}

} // namespace
} // namespace cutova::testing
