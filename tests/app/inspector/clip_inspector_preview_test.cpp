// The clip inspector inside the real editor on real media: a drag of the opacity slider and a
// typed scale reach the picture the editor's player draws, each as one undo step; a new RGB Curves
// leaves the picture as it was and a new shape mask leaves the clip's picture outside it
// transparent. Real composition
// builder and FFmpeg player on the main scheduler.
#include "../bench/support/EditorProjects.h" // through the tests folder on the include path
#include "app/editor/EditorTestSupport.h"

#include "composition/CompositionService.h"
#include "design/EffectParameterSlider.h"
#include "design/PlainButton.h"
#include "editor/EditorPanels.h"
#include "editor/EditorSlot.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/ClipVideoSections.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewPlayerView.h"
#include "preview/VideoSurface.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

using cutova::testing::waitFor;

class ClipInspectorPreviewTest : public EditorTest {};

TEST_F(ClipInspectorPreviewTest, OpacityDragAndTypedScaleReachThePreview) {
    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("Probe"));
    ASSERT_TRUE(project);
    const Uuid clipA = project->timeline.videoTracks.front().clips.front().id;
    app().adoptNewProject(*project);

    CompositionService composition;
    EditorServices services;
    services.defaults = &env.defaults;
    services.timeline.clock = &env.clock;
    services.timeline.compositionBuilder = &composition; // on the real main scheduler
    services.panels = defaultEditorPanels();
    auto editor = makeEditor(std::move(services));
    ASSERT_TRUE(waitFor([&] { return !editor->frameFeed().frame().isNull(); })) << "no frame reached the preview";
    editor->previewVM().seekExact(1.0);
    VideoSurface* surface = editor->playerView()->surface();
    const auto pixel = [&](double fx, double fy) {
        const QRect frame = surface->frameRect();
        const QPoint at(frame.left() + int(frame.width() * fx), frame.top() + int(frame.height() * fy));
        return surface->grab().toImage().pixelColor(at);
    };
    ASSERT_TRUE(waitFor([&] { return pixel(0.5, 0.5).red() > 170; })) << pixel(0.5, 0.5).name().toStdString();

    app().selectedClipIDs = UuidSet{clipA};
    QApplication::processEvents();
    auto* inspector = editor->inspectorSlot()->findChild<ClipInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    auto* transform = inspector->section<TransformSection>();
    ASSERT_TRUE(transform->isVisible());

    // Opacity dragged to half: half the clip's red over the black canvas.
    auto* bar = transform->row(QStringLiteral("Opacity"))->slider()->slider();
    const int y = bar->height() / 2;
    const auto x = [bar](double f) { return int(6 + f * (bar->width() - 12)); };
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x(1.0), y));
    for (double f = 0.95; f > 0.5; f -= 0.05)
        QTest::mouseMove(bar, QPoint(x(f), y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x(0.5), y));
    ASSERT_EQ(app().undoRedoManager.undoStack().size(), 1u);
    EXPECT_EQ(app().undoRedoManager.undoStack().back().actionName, "Change Effect");
    EXPECT_TRUE(waitFor([&] {
        const QColor c = pixel(0.5, 0.5);
        return c.red() > 70 && c.red() < 130;
    })) << pixel(0.5, 0.5).name().toStdString();

    // Scale typed as 50 (%): the clip shrinks to the middle, its former corner is canvas.
    auto* scale = transform->row(QStringLiteral("Scale"))->slider();
    QTest::mouseClick(scale->valueLabel(), Qt::LeftButton);
    scale->field()->setText(QStringLiteral("50"));
    QTest::keyClick(scale->field(), Qt::Key_Return);
    EXPECT_EQ(app().undoRedoManager.undoStack().size(), 2u);
    EXPECT_TRUE(waitFor([&] {
        const QColor c = pixel(0.1, 0.1);
        return c.red() < 80 && std::abs(c.red() - c.green()) < 12; // the grey canvas, no red
    })) << pixel(0.1, 0.1).name().toStdString();
    EXPECT_GT(pixel(0.5, 0.5).red(), 70);

    // Undo of both brings the full picture back.
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_TRUE(waitFor([&] { return pixel(0.1, 0.1).red() > 170 && pixel(0.5, 0.5).red() > 170; }))
        << pixel(0.5, 0.5).name().toStdString();
}

TEST_F(ClipInspectorPreviewTest, NewCurvesLeaveThePictureAndANewMaskCutsTheClip) {
    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("Probe"));
    ASSERT_TRUE(project);
    const Uuid clipA = project->timeline.videoTracks.front().clips.front().id;
    app().adoptNewProject(*project);

    CompositionService composition;
    EditorServices services;
    services.defaults = &env.defaults;
    services.timeline.clock = &env.clock;
    services.timeline.compositionBuilder = &composition;
    services.panels = defaultEditorPanels();
    auto editor = makeEditor(std::move(services));
    ASSERT_TRUE(waitFor([&] { return !editor->frameFeed().frame().isNull(); })) << "no frame reached the preview";
    editor->previewVM().seekExact(1.0);
    VideoSurface* surface = editor->playerView()->surface();
    const auto pixel = [&](double fx, double fy) {
        const QRect frame = surface->frameRect();
        const QPoint at(frame.left() + int(frame.width() * fx), frame.top() + int(frame.height() * fy));
        return surface->grab().toImage().pixelColor(at);
    };
    ASSERT_TRUE(waitFor([&] { return pixel(0.5, 0.5).red() > 170; })) << pixel(0.5, 0.5).name().toStdString();
    const QColor centre = pixel(0.5, 0.5), corner = pixel(0.1, 0.1);

    app().selectedClipIDs = UuidSet{clipA};
    QApplication::processEvents();
    auto* inspector = editor->inspectorSlot()->findChild<ClipInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    inspector->selectTab(InspectorTab::color);
    QApplication::processEvents();
    auto* colorTab = inspector->findChild<ClipColorTab*>();
    ASSERT_NE(colorTab, nullptr);
    QTest::mouseClick(colorTab->addCurves(), Qt::LeftButton);
    ASSERT_EQ(app().undoRedoManager.undoStack().size(), 1u);
    EXPECT_EQ(app().undoRedoManager.undoStack().back().actionName, "Add Effect");

    // The mask comes after the curves, so once its cut shows, the frame holds both effects.
    inspector->selectTab(InspectorTab::video);
    QApplication::processEvents();
    auto* masks = inspector->section<ShapeMaskSection>();
    ASSERT_TRUE(masks->isVisible());
    QTest::mouseClick(masks->addButton(), Qt::LeftButton);
    ASSERT_EQ(app().undoRedoManager.undoStack().size(), 2u);
    const std::vector<Effect> effects = app().currentProject.get()->timeline.videoTracks.front().clips.front().effects;
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].type, EffectType::rgbCurves);
    EXPECT_EQ(effects[1].type, EffectType::shapeMask);
    EXPECT_TRUE(waitFor([&] { return pixel(0.1, 0.1).red() < 60; })) << pixel(0.1, 0.1).name().toStdString();
    const QColor inside = pixel(0.5, 0.5);
    for (const auto& [after, before] : {std::pair{inside.red(), centre.red()}, std::pair{inside.green(), centre.green()},
                                        std::pair{inside.blue(), centre.blue()}})
        EXPECT_NEAR(after, before, 2) << inside.name().toStdString() << " was " << centre.name().toStdString();

    // Undo of the mask gives the whole clip back.
    app().undoLastEdit();
    EXPECT_TRUE(waitFor([&] { return std::abs(pixel(0.1, 0.1).red() - corner.red()) <= 2; }))
        << pixel(0.1, 0.1).name().toStdString();
}

} // namespace
} // namespace cutova::testing
