// Effect controls reach the picture: over a real composition and the real FFmpeg player, a mouse
// drag on an effect's parameter slider in the inspector, and a drag on a colour wheel in the
// colour tab, each leave one undo step and change the colour the preview surface draws.
#include "../bench/support/EditorProjects.h" // through the tests folder on the include path
#include "app/editor/EditorTestSupport.h"

#include "composition/CompositionService.h"
#include "design/EffectParameterSlider.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ColorGradingEditors.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"
#include "inspector/KeyframeableParameterRow.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewPlayerView.h"
#include "preview/VideoSurface.h"

#include <QElapsedTimer>
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

using cutova::testing::waitFor;

bool closeTo(QColor a, QColor b, int tolerance = 14) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class EffectPreviewProbe : public EditorTest {};

TEST_F(EffectPreviewProbe, SliderAndWheelDragsChangeThePreviewPicture) {
    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("Probe"));
    ASSERT_TRUE(project);
    Clip& clip = project->timeline.videoTracks.front().clips.front();
    clip.effects = {Effect(EffectType::brightness, {{QStringLiteral("intensity"), 0}})};
    const Uuid clipID = clip.id;
    app().adoptNewProject(*project);

    CompositionService composition;
    EditorServices services;
    services.defaults = &env.defaults;
    services.timeline.clock = &env.clock;
    services.timeline.compositionBuilder = &composition; // on the real main scheduler
    auto editor = makeEditor(std::move(services));
    ASSERT_TRUE(waitFor([&] { return !editor->frameFeed().frame().isNull(); })) << "no frame reached the preview";
    VideoSurface* surface = editor->playerView()->surface();
    const auto probe = [&] { return surface->grab().toImage().pixelColor(surface->frameRect().center()); };
    ASSERT_TRUE(closeTo(probe(), bench::editorClipColorA())) << probe().name().toStdString();

    // The brightness slider dragged to its right end: one step, and a brighter picture.
    std::unique_ptr<QWidget> inspector(makeClipEffectsInspector(app(), editor->timelineVM(), clipID, {}));
    inspector->resize(300, 500);
    inspector->show();
    QApplication::processEvents();
    auto* section = inspector->findChild<EffectsListSection*>();
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->rows().size(), 1u);
    ParameterSliderBar* bar = section->rows()[0]->parameterRows().at(0)->slider()->slider();
    const int y = bar->height() / 2;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
    for (int x = bar->width() / 2; x < bar->width(); x += 8) QTest::mouseMove(bar, QPoint(x, y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() - 1, y));
    ASSERT_EQ(app().undoRedoManager.undoStack().size(), 1u);
    EXPECT_EQ(app().undoRedoManager.undoStack().back().actionName, QStringLiteral("Change Effect"));
    const QColor before = bench::editorClipColorA();
    EXPECT_TRUE(waitFor([&] {
        const QColor now = probe();
        return now.green() > before.green() + 80 && now.blue() > before.blue() + 80;
    })) << probe().name().toStdString();

    // Undone, the picture is the clip's own colour again.
    app().undoLastEdit();
    EXPECT_TRUE(waitFor([&] { return closeTo(probe(), before); })) << probe().name().toStdString();

    // The colour tab: wheels added, the gain wheel dragged to its left rim (red down, blue up).
    std::unique_ptr<ClipColorTab> tab(new ClipColorTab(app(), editor->timelineVM(), clipID));
    tab->resize(300, 1200);
    tab->show();
    QApplication::processEvents();
    QTest::mouseClick(tab->wheelsPlaceholder(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_NE(tab->wheels(), nullptr);
    const std::size_t steps = app().undoRedoManager.undoStack().size();
    QWidget* gain = tab->wheels()->wheels()[2].disc;
    QTest::mousePress(gain, Qt::LeftButton, {}, QPoint(45, 45));
    for (int x = 45; x >= 6; x -= 6) QTest::mouseMove(gain, QPoint(x, 45));
    QTest::mouseMove(gain, QPoint(6, 45));
    QTest::mouseRelease(gain, Qt::LeftButton, {}, QPoint(6, 45));
    EXPECT_EQ(app().undoRedoManager.undoStack().size(), steps + 1);
    EXPECT_TRUE(waitFor([&] {
        const QColor now = probe();
        return now.red() < before.red() - 100 && now.blue() > before.blue() + 15;
    })) << probe().name().toStdString();
}

} // namespace
} // namespace cutova::testing
