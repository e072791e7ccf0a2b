// Direct editing on the preview canvas: the arithmetic of the clip handles, text boxes and mask
// (the worked figures as tables), then real mouse drags on the editor's preview overlay: one undo
// step per drag and none for a press under the threshold, locked clips, the mask passing the
// pointer on, text moves and width drags, and typing in place.
#include "app/editor/EditorTestSupport.h"
#include "support/WaitFor.h"

#include "preview/OnCanvasGeometry.h"
#include "preview/OnCanvasOverlays.h"
#include "preview/PreviewGeometry.h"
#include "preview/PreviewOverlay.h"
#include "timeline/KeyframeInterpolation.h"
#include "timeline/PropertyKeyframeOperations.h"
#include "timeline/TimelineViewModel.h"

#include <QKeyEvent>
#include <QTest>

#include <cmath>
#include <numbers>

namespace cutova::testing {
namespace {

using namespace canvas;

// ---- the arithmetic

TEST(OnCanvasGeometryTest, ClipBoxSitsOnTheFittedCanvas) {
    const QRectF canvas = fittedRect(QSizeF(1920, 1080), QRectF(0, 0, 960, 720));
    EXPECT_EQ(canvas, QRectF(0, 90, 960, 540));
    struct Case {
        QSizeF source;
        ClipTransform transform;
        QPointF centre;
        QSizeF size;
    } cases[] = {
        {{1920, 1080}, {}, {480, 360}, {960, 540}},
        {{1920, 1084}, {}, {480, 360}, {960, 540}},                 // aspects within 0.01 fill it
        {{1080, 1920}, {}, {480, 360}, {540 * 0.5625, 540}},         // pillar-boxed
        {{1920, 1080}, {3, 0, 0, 0}, {480, 360}, {960, 540}},        // never beyond the canvas
        {{1920, 1080}, {0.5, 30, 0.25, -0.1}, {720, 306}, {480, 270}}, // moved by canvas fractions
    };
    for (const Case& c : cases) {
        const TurnedBox box = clipBox(canvas, c.source, c.transform);
        EXPECT_NEAR(box.centre.x(), c.centre.x(), 1e-9) << c.source.width() << "x" << c.source.height();
        EXPECT_NEAR(box.centre.y(), c.centre.y(), 1e-9);
        EXPECT_NEAR(box.size.width(), c.size.width(), 1e-9);
        EXPECT_NEAR(box.size.height(), c.size.height(), 1e-9);
    }
}

TEST(OnCanvasGeometryTest, ScaleRotationAndTranslationFollowTheirRules) {
    // Scale: the ratio of distances times the start, 0.1 ... 5; a start on the centre keeps it.
    EXPECT_DOUBLE_EQ(draggedScale(1, 100, 200), 2);
    EXPECT_DOUBLE_EQ(draggedScale(3, 100, 200), 5);
    EXPECT_DOUBLE_EQ(draggedScale(1, 100, 0), 0.1);
    EXPECT_DOUBLE_EQ(draggedScale(1.5, 0, 300), 1.5);

    struct Rotation {
        double degrees, value;
        bool snapped;
    } rotations[] = {{2, 0, true}, {-2.9, 0, true}, {3, 3, false}, {190, -170, false}, {-200, 160, false},
                     {360, 0, true}, {45, 45, false}};
    for (const Rotation& r : rotations) {
        const SnappedValue v = snappedClipRotation(r.degrees);
        EXPECT_DOUBLE_EQ(v.value, r.value) << r.degrees;
        EXPECT_EQ(v.snapped, r.snapped) << r.degrees;
    }
    // 170 and 20 further clockwise, past straight down: the pointer's angle passes 180 and comes
    // back as -170, and the drag goes on turning instead of jumping back by 360.
    const double start = 170, initial = 170;
    double angle = start;
    for (double raw : {175.0, 180.0, -175.0, -170.0}) angle = unwrapped(angle, raw);
    EXPECT_DOUBLE_EQ(angle, 190);
    EXPECT_DOUBLE_EQ(snappedClipRotation(angle - start + initial).value, -170);

    struct Translation {
        double raw, value;
        bool snapped;
    } translations[] = {{0.015, 0, true}, {-0.019, 0, true}, {0.02, 0.02, false}, {1.4, 1, false}, {-3, -1, false}};
    for (const Translation& t : translations) {
        const SnappedValue v = snappedTranslation(t.raw);
        EXPECT_DOUBLE_EQ(v.value, t.value) << t.raw;
        EXPECT_EQ(v.snapped, t.snapped) << t.raw;
    }
}

TEST(OnCanvasGeometryTest, HandlesReadKeyframesEasedAndSkipDisabledEffects) {
    struct Case {
        double speed;
        EasingMode easing;
        double expected; // at one timeline second into the clip
    } cases[] = {{1, EasingMode::linear, 2}, {2, EasingMode::linear, 3}};
    for (const Case& c : cases) {
        Clip clip(media(MediaType::video, 100), 10);
        clip.speed = c.speed;
        clip.mediaDuration = 10;
        Effect scale(EffectType::scale);
        scale.keyframes[QStringLiteral("x")] = {PropertyKeyframe(0, 1, c.easing), PropertyKeyframe(2, 3, c.easing)};
        clip.effects.push_back(scale);
        EXPECT_DOUBLE_EQ(clipTransformAt(clip, 11).scale, c.expected) << c.speed;
    }
    // Eased as the renderer eases them, not along a straight line.
    Clip eased(media(MediaType::video, 100), 0);
    eased.mediaDuration = 10;
    Effect rotation(EffectType::rotation);
    rotation.keyframes[QStringLiteral("degrees")] = {PropertyKeyframe(0, 0, EasingMode::easeIn),
                                                     PropertyKeyframe(2, 90, EasingMode::linear)};
    eased.effects.push_back(rotation);
    const double shown = clipTransformAt(eased, 1).rotation;
    EXPECT_DOUBLE_EQ(shown, interpolatedValue(rotation.keyframes[QStringLiteral("degrees")], 1));
    EXPECT_LT(shown, 44);

    // A disabled transform is skipped: the first enabled one counts, else the fallback.
    Clip clip(media(MediaType::video, 100), 0);
    Effect off(EffectType::scale, {{QStringLiteral("x"), 3.0}});
    off.isEnabled = false;
    clip.effects.push_back(off);
    EXPECT_DOUBLE_EQ(clipTransformAt(clip, 0).scale, 1);
    clip.effects.push_back(Effect(EffectType::scale, {{QStringLiteral("x"), 2.0}}));
    EXPECT_DOUBLE_EQ(clipTransformAt(clip, 0).scale, 2);
}

TEST(OnCanvasGeometryTest, TextBoxesAndTheirWidthSnap) {
    const QRectF full(0, 0, 1920, 1080); // s = 1
    EXPECT_DOUBLE_EQ(textBoxSize({300, 40}, 0.5, full).width(), 984);
    EXPECT_EQ(textBoxSize({300, 40}, std::nullopt, full), QSizeF(324, 52));
    EXPECT_EQ(textBoxSize({2, 2}, std::nullopt, full), QSizeF(60, 30)); // the least box
    EXPECT_EQ(textBoxSize({2, 2}, std::nullopt, QRectF(0, 0, 960, 540)), QSizeF(30, 15));
    EXPECT_EQ(editorSize({100, 20}, full), QSizeF(124, 50));

    struct Case {
        double start, delta, centreX, width;
        ResizeSnapEdge edge;
    } cases[] = {
        {400, 100, 500, 500, ResizeSnapEdge::none},
        {990, 5, 500, 1000, ResizeSnapEdge::fullWidth},
        {790, 0, 600, 800, ResizeSnapEdge::rightEdge}, // right edge 995, 5 from the canvas edge
        {790, 0, 400, 800, ResizeSnapEdge::leftEdge},  // left edge 5
        {100, -90, 500, 60, ResizeSnapEdge::none},     // never below 60
        {1500, 0, 500, 1000, ResizeSnapEdge::none},    // never beyond the canvas
    };
    const QRectF canvas(0, 0, 1000, 500);
    for (const Case& c : cases) {
        const SnappedWidth w = snappedTextWidth(c.start, c.delta, c.centreX, canvas);
        EXPECT_DOUBLE_EQ(w.width, c.width) << c.start << " " << c.delta;
        EXPECT_EQ(w.edge, c.edge) << c.start << " " << c.delta;
    }
    EXPECT_DOUBLE_EQ(*textBoxWidthFraction(20, canvas), 0.05);
    EXPECT_DOUBLE_EQ(*textBoxWidthFraction(2000, canvas), 1);
    EXPECT_FALSE(textBoxWidthFraction(500, QRectF(0, 0, 1000, 0)));

    struct Position {
        double raw, value;
        bool snapped;
    } positions[] = {{0.51, 0.5, true}, {0.52, 0.52, false}, {1.2, 1, false}, {-0.1, 0, false}};
    for (const Position& p : positions) {
        EXPECT_DOUBLE_EQ(snappedTextPosition(p.raw).value, p.value) << p.raw;
        EXPECT_EQ(snappedTextPosition(p.raw).snapped, p.snapped) << p.raw;
    }
}

TEST(OnCanvasGeometryTest, MaskPlacementResizeAndSnaps) {
    EXPECT_EQ(fittedRect(QSizeF(1080, 1920), QRectF(0, 0, 1600, 900)), QRectF(546.875, 0, 506.25, 900));
    const QRectF square = fittedRect(QSizeF(1920, 1080), QRectF(0, 0, 1000, 1000));
    EXPECT_EQ(square, QRectF(0, 218.75, 1000, 562.5));
    const TurnedBox box = maskBox(square, maskShape(Effect(EffectType::shapeMask, {})));
    EXPECT_EQ(box.centre, QPointF(500, 500));
    EXPECT_NEAR(box.size.width(), 400, 1e-9);
    EXPECT_NEAR(box.size.height(), 168.75, 1e-9);

    auto [x, y] = movedMaskCentre(0.5, 0.5, 0.005, 0.01);
    EXPECT_DOUBLE_EQ(x.value, 0.5);
    EXPECT_TRUE(x.snapped);
    EXPECT_DOUBLE_EQ(y.value, 0.51); // 0.01 away does not snap
    EXPECT_FALSE(y.snapped);
    EXPECT_DOUBLE_EQ(movedMaskCentre(0.9, 0.5, 0.3, 0).first.value, 1);

    const MaskShape start{0.5, 0.5, 0.4, 0.3, 0, false};
    const double dx = 0.1, dy = 0.05;
    struct Case {
        MaskHandle handle;
        double width, height, cx, cy;
    } cases[] = {
        {MaskHandle::topLeft, 0.3, 0.25, 0.55, 0.525},    {MaskHandle::topRight, 0.5, 0.25, 0.55, 0.525},
        {MaskHandle::bottomLeft, 0.3, 0.35, 0.55, 0.525}, {MaskHandle::bottomRight, 0.5, 0.35, 0.55, 0.525},
        {MaskHandle::top, 0.4, 0.25, 0.5, 0.525},         {MaskHandle::bottom, 0.4, 0.35, 0.5, 0.525},
        {MaskHandle::left, 0.3, 0.3, 0.55, 0.5},          {MaskHandle::right, 0.5, 0.3, 0.55, 0.5},
    };
    for (const Case& c : cases) {
        const MaskShape m = resizedMask(start, c.handle, dx, dy);
        EXPECT_NEAR(m.width, c.width, 1e-12) << int(c.handle);
        EXPECT_NEAR(m.height, c.height, 1e-12) << int(c.handle);
        EXPECT_NEAR(m.centreX, c.cx, 1e-12) << int(c.handle);
        EXPECT_NEAR(m.centreY, c.cy, 1e-12) << int(c.handle);
    }
    // Past the opposite corner the size holds at 0.01 while the centre keeps moving.
    const MaskShape past = resizedMask(start, MaskHandle::topLeft, 0.6, 0);
    EXPECT_DOUBLE_EQ(past.width, 0.01);
    EXPECT_DOUBLE_EQ(past.centreX, 0.8);
    EXPECT_DOUBLE_EQ(resizedMask(start, MaskHandle::right, 2, 0).width, 1);

    struct Rotation {
        double raw, value;
    } rotations[] = {{88.5, 90}, {179, 180}, {1.9, 0}, {-91, -90}, {45, 45}, {200, -160}, {-181.5, -180}};
    for (const Rotation& r : rotations) EXPECT_DOUBLE_EQ(snappedMaskRotation(r.raw), r.value) << r.raw;
}

TEST(OnCanvasGeometryTest, EmptyCanvasesAndNonNumbersStayFinite) {
    const QRectF flat(10, 10, 500, 0);
    const TurnedBox box = clipBox(flat, {1920, 1080}, {});
    EXPECT_TRUE(std::isfinite(box.size.width()) && std::isfinite(box.size.height()));
    EXPECT_TRUE(std::isfinite(draggedScale(NAN, 100, 50)));
    EXPECT_TRUE(std::isfinite(draggedScale(1, 100, INFINITY)));
    EXPECT_EQ(textBoxSize({100, 20}, 0.5, flat), QSizeF());
    EXPECT_TRUE(std::isfinite(snappedTextPosition(NAN).value));
    EXPECT_TRUE(std::isfinite(snappedMaskRotation(NAN)));
    const MaskShape m = resizedMask({}, MaskHandle::right, NAN, INFINITY);
    EXPECT_TRUE(std::isfinite(m.width) && std::isfinite(m.height) && std::isfinite(m.centreX));
}

// ---- real drags on the editor's overlay

class OnCanvasOverlayTest : public EditorTest {
  protected:
    void SetUp() override {
        EditorServices services = editorServices();
        services.panels.overlayLayers = [](EditorContext& c, PreviewOverlay& overlay) {
            installOnCanvasOverlays(overlay, c.appState, c.timelineVM);
        };
        editor = makeEditor(std::move(services));
        overlay = editor->previewOverlay();
        clipLayer = dynamic_cast<ClipHandlesLayer*>(overlay->layers().at(0).get());
        textLayer = dynamic_cast<TextBoxesLayer*>(overlay->layers().at(1).get());
        maskLayer = dynamic_cast<MaskLayer*>(overlay->layers().at(2).get());
        ASSERT_TRUE(clipLayer && textLayer && maskLayer);
    }

    // One video clip over 0 ... 10 s with the given effects, selected; the playhead at 1 s.
    Uuid selectClipWith(std::vector<Effect> effects, bool locked = false, QSize size = QSize(1920, 1080)) {
        Clip clip(media(MediaType::video, 100, size.width(), size.height()), 0);
        clip.mediaDuration = 10;
        clip.effects = std::move(effects);
        const Uuid id = clip.id;
        app().currentProject.modify([&](std::optional<Project>& p) {
            p->timeline.videoTracks = {trackOf(QStringLiteral("Video 1"), TrackType::video, {clip}, locked)};
        });
        app().setCurrentTime(1);
        app().selectClip(id);
        app().undoRedoManager.clearHistory();
        app().hasUnsavedChanges = false;
        return id;
    }

    const Clip& clip() { return app().currentProject.get()->timeline.videoTracks.at(0).clips.at(0); }
    const Effect* effect(EffectType type) { return firstEnabledEffect(clip(), type); }
    double param(EffectType type, const char* key) {
        const Effect* e = effect(type);
        return e ? e->parameters.at(QString::fromLatin1(key)) : NAN;
    }
    size_t steps() { return app().undoRedoManager.undoStack().size(); }
    QString lastStep() { return app().undoRedoManager.undoStack().back().actionName; }

    void drag(QWidget* widget, QPointF from, const std::vector<QPointF>& path, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(widget, Qt::LeftButton, mods, from.toPoint());
        for (const QPointF& p : path) QTest::mouseMove(widget, p.toPoint());
        QTest::mouseRelease(widget, Qt::LeftButton, mods, path.back().toPoint());
    }
    // The path from `from` to `to` in a few steps, as a hand moves.
    static std::vector<QPointF> path(QPointF from, QPointF to, int count = 4) {
        std::vector<QPointF> out;
        for (int i = 1; i <= count; ++i) out.push_back(from + (to - from) * (double(i) / count));
        return out;
    }

    std::unique_ptr<EditorView> editor;
    PreviewOverlay* overlay = nullptr;
    ClipHandlesLayer* clipLayer = nullptr;
    TextBoxesLayer* textLayer = nullptr;
    MaskLayer* maskLayer = nullptr;
};

TEST_F(OnCanvasOverlayTest, EachClipDragIsOneUndoStepAndAPressUnderTheThresholdNone) {
    selectClipWith({Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}})});
    const TurnedBox box = *clipLayer->clipBox(overlay->canvasRect());
    const QPointF corner = box.map({box.size.width() / 2, box.size.height() / 2});

    // A press and a move of less than a point: nothing written, no step.
    QTest::mousePress(overlay, Qt::LeftButton, {}, corner.toPoint());
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, corner.toPoint());
    EXPECT_EQ(steps(), 0u);

    // The corner to twice its distance from the centre doubles the scale, in one step.
    const QPointF far = box.centre + (corner - box.centre) * 2;
    drag(overlay, corner, path(corner, far));
    EXPECT_NEAR(param(EffectType::scale, "x"), 1.0, 0.02);
    EXPECT_DOUBLE_EQ(param(EffectType::scale, "y"), param(EffectType::scale, "x"));
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(lastStep(), "Change Effect");
    EXPECT_TRUE(app().hasUnsavedChanges.get());

    // The body moves the clip; 2 points is under the move's 3.
    const TurnedBox bigger = *clipLayer->clipBox(overlay->canvasRect());
    const QPointF inside = bigger.centre + QPointF(40, 20);
    drag(overlay, inside, {inside + QPointF(2, 0)});
    EXPECT_EQ(steps(), 1u);
    const QRectF canvas = overlay->canvasRect();
    const QPointF by(0.2 * canvas.width(), 0.005 * canvas.height());
    QTest::mousePress(overlay, Qt::LeftButton, {}, inside.toPoint());
    for (const QPointF& p : path(inside, inside + by)) QTest::mouseMove(overlay, p.toPoint());
    EXPECT_TRUE(clipLayer->isClipSnappedY()); // held at the centre line, guide shown
    EXPECT_FALSE(clipLayer->isClipSnappedX());
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, (inside + by).toPoint());
    EXPECT_FALSE(clipLayer->isClipSnappedY());
    EXPECT_NEAR(param(EffectType::position, "translateX"), 0.2, 0.003);
    EXPECT_EQ(param(EffectType::position, "translateY"), 0);
    EXPECT_EQ(steps(), 2u);

    // Undo restores the scale as it was before its drag.
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_DOUBLE_EQ(param(EffectType::scale, "x"), 0.5);
}

TEST_F(OnCanvasOverlayTest, RotationKeepsTurningPastStraightDownAndSnapsAtZero) {
    selectClipWith({Effect(EffectType::scale, {{QStringLiteral("x"), 0.4}, {QStringLiteral("y"), 0.4}}),
                    Effect(EffectType::rotation, {{QStringLiteral("degrees"), 170.0}})});
    const TurnedBox box = *clipLayer->clipBox(overlay->canvasRect());
    const double r = box.size.height() / 2 + kRotationHandleOffset;
    const QPointF handle = box.up(r);
    const auto at = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return box.centre + QPointF(r * std::sin(a), -r * std::cos(a));
    };
    QTest::mousePress(overlay, Qt::LeftButton, {}, handle.toPoint());
    for (double a : {172.0, 176.0, 180.0, 184.0, 188.0, 190.0}) QTest::mouseMove(overlay, at(a).toPoint());
    EXPECT_TRUE(clipLayer->isShowingRotationReadout());
    EXPECT_NEAR(param(EffectType::rotation, "degrees"), -170, 1.0);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(190).toPoint());
    EXPECT_FALSE(clipLayer->isShowingRotationReadout());
    EXPECT_EQ(steps(), 1u);

    // Back near the top: within 3 degrees of 0 it is exactly 0, readout green.
    const TurnedBox turned = *clipLayer->clipBox(overlay->canvasRect());
    const double now = turned.angle;
    const auto around = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return turned.centre + QPointF(r * std::sin(a), -r * std::cos(a));
    };
    QTest::mousePress(overlay, Qt::LeftButton, {}, around(now).toPoint());
    for (double a = now; a <= now + 168.5; a += 15) QTest::mouseMove(overlay, around(a).toPoint());
    QTest::mouseMove(overlay, around(now + 168.5).toPoint());
    EXPECT_TRUE(clipLayer->isRotationSnapped());
    EXPECT_EQ(param(EffectType::rotation, "degrees"), 0);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, around(now + 168.5).toPoint());
    EXPECT_EQ(steps(), 2u);
}

TEST_F(OnCanvasOverlayTest, ADisabledTransformIsLeftAloneAndAnEnabledOneWritten) {
    Effect off(EffectType::scale, {{QStringLiteral("x"), 3.0}, {QStringLiteral("y"), 3.0}});
    off.isEnabled = false;
    selectClipWith({off});
    const TurnedBox box = *clipLayer->clipBox(overlay->canvasRect());
    EXPECT_NEAR(box.size.width(), overlay->canvasRect().width(), 1e-9); // drawn at scale 1
    const QPointF corner = box.map({box.size.width() / 2, box.size.height() / 2});
    drag(overlay, corner, path(corner, box.centre + (corner - box.centre) * 0.5));
    const auto& effects = clip().effects;
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_FALSE(effects[0].isEnabled);
    EXPECT_DOUBLE_EQ(effects[0].parameters.at(QStringLiteral("x")), 3.0); // hidden values untouched
    EXPECT_TRUE(effects[1].isEnabled);
    EXPECT_NEAR(effects[1].parameters.at(QStringLiteral("x")), 0.5, 0.02);
    EXPECT_NEAR(clipLayer->clipBox(overlay->canvasRect())->size.width(), box.size.width() * 0.5, 3);
    EXPECT_EQ(steps(), 1u);
}

TEST_F(OnCanvasOverlayTest, ALockedClipTakesNoInput) {
    selectClipWith({Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}}),
                    Effect(EffectType::shapeMask, {})},
                   true);
    const TurnedBox box = *clipLayer->clipBox(overlay->canvasRect());
    const QPointF corner = box.map({box.size.width() / 2, box.size.height() / 2});
    EXPECT_FALSE(overlay->layerAt(box.centre));
    EXPECT_FALSE(overlay->layerAt(corner));
    const Project before = *app().currentProject.get();
    drag(overlay, corner, path(corner, corner + QPointF(80, 60)));
    drag(overlay, box.centre, path(box.centre, box.centre + QPointF(80, 60)));
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks, before.timeline.videoTracks);
}

TEST_F(OnCanvasOverlayTest, TheMaskTakesOnlyItsOwnElementsAndPassesTheRestToTheClip) {
    selectClipWith({Effect(EffectType::shapeMask, {{QStringLiteral("maskCenterX"), 0.25},
                                                   {QStringLiteral("maskCenterY"), 0.3},
                                                   {QStringLiteral("maskWidth"), 0.2},
                                                   {QStringLiteral("maskHeight"), 0.2}})});
    const QRectF canvas = overlay->canvasRect();
    const TurnedBox mask = *maskLayer->maskBox(canvas);
    // Outside the mask, on the clip's body: the clip moves, the mask stays.
    const QPointF body = canvas.center() + QPointF(canvas.width() * 0.2, canvas.height() * 0.2);
    EXPECT_EQ(overlay->layerAt(body), clipLayer);
    drag(overlay, body, path(body, body + QPointF(canvas.width() * 0.1, 0)));
    EXPECT_NEAR(param(EffectType::position, "translateX"), 0.1, 0.003);
    EXPECT_DOUBLE_EQ(param(EffectType::shapeMask, "maskCenterX"), 0.25);
    // Inside it: the mask moves, the clip stays.
    EXPECT_EQ(overlay->layerAt(mask.centre), maskLayer);
    drag(overlay, mask.centre, path(mask.centre, mask.centre + QPointF(canvas.width() * 0.1, 0)));
    EXPECT_NEAR(param(EffectType::shapeMask, "maskCenterX"), 0.35, 0.003);
    EXPECT_NEAR(param(EffectType::position, "translateX"), 0.1, 0.003);
    // A resize handle and a press under the mask's 2-point threshold.
    const TurnedBox moved = *maskLayer->maskBox(canvas);
    const QPointF right = moved.map({moved.size.width() / 2, 0});
    drag(overlay, right, {right + QPointF(1, 0)});
    EXPECT_EQ(steps(), 2u);
    drag(overlay, right, path(right, right + QPointF(canvas.width() * 0.1, 0)));
    EXPECT_NEAR(param(EffectType::shapeMask, "maskWidth"), 0.3, 0.003);
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(lastStep(), "Change Effect");

    // Turning the handle a quarter turn clockwise turns the drawn mask with the pointer, and the
    // angle counts clockwise as the clip's does, held at 90.
    const TurnedBox wide = *maskLayer->maskBox(canvas);
    const double r = wide.size.height() / 2 + kMaskRotationHandleOffset;
    const auto around = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return wide.centre + QPointF(r * std::sin(a), -r * std::cos(a));
    };
    QTest::mousePress(overlay, Qt::LeftButton, {}, around(0).toPoint());
    for (double a : {10.0, 30.0, 60.0, 89.0}) QTest::mouseMove(overlay, around(a).toPoint());
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, around(89).toPoint());
    EXPECT_EQ(param(EffectType::shapeMask, "maskRotation"), 90);
    EXPECT_DOUBLE_EQ(maskLayer->maskBox(canvas)->angle, 90);
    EXPECT_EQ(steps(), 4u);

    // With the mask disabled the overlay has nothing there: the clip takes it.
    app().currentProject.modify([](std::optional<Project>& p) {
        p->timeline.videoTracks[0].clips[0].effects[0].isEnabled = false;
    });
    EXPECT_EQ(overlay->layerAt(moved.centre), clipLayer);
}

// The clip's handle and its mask's handle carried the same way round turn both the same way:
// the same signed angle in the effects, the same turn of the outlines (each outline sits on its
// rendered picture, which the render-match tests hold).
TEST_F(OnCanvasOverlayTest, AMaskAndItsClipTurnedAlikeTurnTheSameWayOnScreen) {
    selectClipWith({Effect(EffectType::shapeMask, {{QStringLiteral("maskWidth"), 0.2},
                                                   {QStringLiteral("maskHeight"), 0.2}})});
    const QRectF canvas = overlay->canvasRect();
    // Each handle carried 40° clockwise about its box's centre.
    const auto turn = [&](const TurnedBox& box, QPointF handle) {
        const double r = QLineF(box.centre, handle).length();
        const double from = std::atan2(handle.x() - box.centre.x(), box.centre.y() - handle.y());
        std::vector<QPointF> arc;
        for (double degrees : {5.0, 10.0, 20.0, 30.0, 40.0}) {
            const double a = from + degrees * std::numbers::pi / 180;
            arc.push_back(box.centre + QPointF(r * std::sin(a), -r * std::cos(a)));
        }
        drag(overlay, handle, arc);
    };
    const TurnedBox mask = *maskLayer->maskBox(canvas);
    turn(mask, mask.centre + QPointF(0, -(mask.size.height() / 2 + kMaskRotationHandleOffset)));
    const double maskDegrees = param(EffectType::shapeMask, "maskRotation");
    EXPECT_NEAR(maskDegrees, 40, 1.5);
    turn(*clipLayer->clipBox(canvas), *clipLayer->rotationHandle());
    const double clipDegrees = param(EffectType::rotation, "degrees");
    EXPECT_NEAR(clipDegrees, 40, 1.5);
    EXPECT_NEAR(maskLayer->maskBox(canvas)->angle - clipLayer->clipBox(canvas)->angle, maskDegrees - clipDegrees,
                1e-9);
    EXPECT_GT(clipLayer->clipBox(canvas)->angle, 0);
}

TEST_F(OnCanvasOverlayTest, AZeroHeightCanvasWritesNothing) {
    selectClipWith({});
    overlay->setCanvasSize(QSizeF(1920, 0));
    const QPointF centre = QRectF(overlay->rect()).center();
    drag(overlay, centre, path(centre, centre + QPointF(50, 50)));
    EXPECT_EQ(steps(), 0u);
    EXPECT_TRUE(clip().effects.empty());
}

TEST_F(OnCanvasOverlayTest, TheCanvasFollowsTheRenderSizeOfEveryRatioAndCursorsTheElements) {
    Clip clip(media(MediaType::video, 100, 1440, 1080), 0);
    clip.mediaDuration = 10;
    app().currentProject.modify([&](std::optional<Project>& p) {
        p->timeline.videoTracks = {trackOf(QStringLiteral("Video 1"), TrackType::video, {clip})};
    });
    app().selectClip(clip.id);
    for (CanvasRatio ratio : {CanvasRatio::r9_16, CanvasRatio::r1_1, CanvasRatio::original}) {
        editor->timelineVM().setCanvasRatio(ratio);
        QApplication::processEvents();
        const ProjectSettings& settings = app().currentProject.get()->settings;
        // Where the renderer's frame of the project's render size is drawn.
        const QRectF canvas = overlay->canvasRect();
        EXPECT_EQ(canvas, fittedRect(QSizeF(settings.width, settings.height), QRectF(overlay->rect())));
        const TurnedBox box = *clipLayer->clipBox(canvas);
        EXPECT_NEAR(box.size.width(), std::min(canvas.width(), canvas.height() * 1440 / 1080), 1e-9) << int(ratio);
    }
    EXPECT_EQ(app().currentProject.get()->settings.width, 1440); // original: the clip's own size

    // Half size, so the rotation handle lies inside the preview.
    app().currentProject.modify([](std::optional<Project>& p) {
        p->timeline.videoTracks[0].clips[0].effects = {
            Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}})};
    });
    const TurnedBox box = *clipLayer->clipBox(overlay->canvasRect());
    struct Hover {
        QPointF at;
        Qt::CursorShape shape;
    } hovers[] = {
        {box.centre, Qt::OpenHandCursor},
        {box.map({box.size.width() / 2, box.size.height() / 2}) + QPointF(-6, -6), Qt::SizeHorCursor},
        {box.up(box.size.height() / 2 + kRotationHandleOffset), Qt::CrossCursor},
    };
    for (const Hover& h : hovers) {
        QTest::mouseMove(overlay, h.at.toPoint());
        EXPECT_EQ(overlay->cursor().shape(), h.shape) << h.at.x() << "," << h.at.y();
    }
}

Effect moveBy(double x, double y) {
    return Effect(EffectType::position, {{QStringLiteral("translateX"), x}, {QStringLiteral("translateY"), y}});
}

Effect scaleBy(double s) {
    return Effect(EffectType::scale, {{QStringLiteral("x"), s}, {QStringLiteral("y"), s}});
}

TEST_F(OnCanvasOverlayTest, AMovedThenScaledClipsHandlesSitOnItsPictureAndFollowThePointer) {
    // Moved (0.3, 0.2) and then halved about the canvas centre: the picture is half the canvas,
    // its centre at (0.5 + 0.15, 0.5 + 0.1) of it.
    selectClipWith({moveBy(0.3, 0.2), scaleBy(0.5)});
    const QRectF canvas = overlay->canvasRect();
    const auto at = [&](double x, double y) { return canvas.topLeft() + QPointF(x * canvas.width(), y * canvas.height()); };
    const TurnedBox box = *clipLayer->clipBox(canvas);
    EXPECT_LT(QLineF(box.centre, at(0.65, 0.6)).length(), 1e-6);
    EXPECT_NEAR(box.size.width(), canvas.width() / 2, 1e-6);
    EXPECT_NEAR(box.size.height(), canvas.height() / 2, 1e-6);

    // The bottom-right corner dragged to 1.2 times its distance from the canvas centre, about
    // which the scale grows the picture: scale 0.6, and the corner is under the pointer.
    const QPointF corner = box.map({box.size.width() / 2, box.size.height() / 2});
    EXPECT_EQ(clipLayer->elementAt(corner), ClipHandlesLayer::Element::corner);
    const QPointF to = canvas.center() + (corner - canvas.center()) * 1.2;
    drag(overlay, corner, path(corner, to, 8));
    EXPECT_NEAR(param(EffectType::scale, "x"), 0.6, 0.01);
    const TurnedBox grown = *clipLayer->clipBox(canvas);
    const QRectF drawn = grown.polygon().boundingRect();
    EXPECT_LT(QLineF(drawn.bottomRight(), to).length(), 2.0);

    // A move drags the picture with the pointer, though the scale after it shrinks the offset.
    const QPointF inside = grown.centre;
    const QPointF by(-0.1 * canvas.width(), -0.05 * canvas.height());
    const double x0 = param(EffectType::position, "translateX"), y0 = param(EffectType::position, "translateY");
    drag(overlay, inside, path(inside, inside + by, 6));
    EXPECT_NEAR(param(EffectType::position, "translateX"), x0 - 0.1 / 0.6, 0.005);
    EXPECT_NEAR(param(EffectType::position, "translateY"), y0 - 0.05 / 0.6, 0.005);
    const QRectF followed = clipLayer->clipBox(canvas)->polygon().boundingRect();
    EXPECT_NEAR(followed.left(), drawn.left() + by.x(), 1.5);
    EXPECT_NEAR(followed.top(), drawn.top() + by.y(), 1.5);
    EXPECT_EQ(steps(), 2u);
}

TEST_F(OnCanvasOverlayTest, TheRotationHandleOfAClipFillingTheCanvasStaysInsideThePreview) {
    // A portrait clip on a portrait canvas fills it, and the canvas fills the preview's height:
    // there is no room above the picture.
    selectClipWith({}, false, QSize(1080, 1920));
    editor->timelineVM().setCanvasRatio(CanvasRatio::r9_16);
    QApplication::processEvents();
    app().undoRedoManager.clearHistory();
    const QRectF canvas = overlay->canvasRect();
    const QRectF preview(overlay->rect());
    ASSERT_LT(canvas.top() - preview.top(), kRotationHandleOffset);
    const TurnedBox box = *clipLayer->clipBox(canvas);
    EXPECT_NEAR(box.size.height(), canvas.height(), 1e-6);

    const QPointF handle = *clipLayer->rotationHandle();
    EXPECT_TRUE(preview.adjusted(kHandleSize / 2, kHandleSize / 2, -kHandleSize / 2, -kHandleSize / 2).contains(handle))
        << handle.x() << "," << handle.y();
    // Below the middle of the top edge, on the picture.
    EXPECT_NEAR(handle.x(), box.centre.x(), 1e-6);
    EXPECT_NEAR(handle.y(), box.centre.y() - box.size.height() / 2 + kRotationHandleOffset, 1e-6);
    EXPECT_EQ(overlay->layerAt(handle), clipLayer);
    EXPECT_EQ(clipLayer->elementAt(handle), ClipHandlesLayer::Element::rotationHandle);
    QTest::mouseMove(overlay, handle.toPoint());
    EXPECT_EQ(overlay->cursor().shape(), Qt::CrossCursor);

    // Grabbed and carried a quarter of the way round the centre, it turns the clip as far.
    const double r = QLineF(box.centre, handle).length();
    std::vector<QPointF> arc;
    for (double degrees : {5.0, 10.0, 20.0, 30.0, 40.0})
        arc.push_back(box.centre + QPointF(r * std::sin(degrees * std::numbers::pi / 180),
                                           -r * std::cos(degrees * std::numbers::pi / 180)));
    drag(overlay, handle, arc);
    EXPECT_NEAR(param(EffectType::rotation, "degrees"), 40, 1.5);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(lastStep(), "Change Effect");
}

TEST_F(OnCanvasOverlayTest, TheSelectedClipsHandlesWinOverAnUnselectedTextBoxOnThem) {
    selectClipWith({scaleBy(0.5)});
    // A text box centred on the picture's bottom-right corner, shown at the playhead.
    TextOverlay text(QStringLiteral("Over the corner"), 0, 5);
    text.positionX = 0.75;
    text.positionY = 0.75;
    app().currentProject.modify([&](std::optional<Project>& p) {
        p->timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {text})};
    });
    const QRectF canvas = overlay->canvasRect();
    const TurnedBox box = *clipLayer->clipBox(canvas);
    const QPointF corner = box.map({box.size.width() / 2, box.size.height() / 2});
    ASSERT_TRUE(textLayer->hitTest(corner));
    EXPECT_EQ(overlay->layerAt(corner), clipLayer);
    // Away from the handles the text box still takes the pointer.
    const QPointF textOnly = corner + QPointF(0, -box.size.height() * 0.1);
    if (textLayer->hitTest(textOnly)) { EXPECT_EQ(overlay->layerAt(textOnly), textLayer); }

    drag(overlay, corner, path(corner, canvas.center() + (corner - canvas.center()) * 1.5));
    EXPECT_NEAR(param(EffectType::scale, "x"), 0.75, 0.01);
    const TextOverlay& after = app().currentProject.get()->timeline.textTracks.at(0).overlays.at(0);
    EXPECT_DOUBLE_EQ(after.positionX, 0.75);
    EXPECT_DOUBLE_EQ(after.positionY, 0.75);
}

class TextOnCanvasTest : public OnCanvasOverlayTest {
  protected:
    // Two overlays shown over 0 ... 5 s; the playhead at 1 s.
    void addTexts() {
        TextOverlay a(QStringLiteral("Hello"), 0, 5), b(QStringLiteral("World"), 0, 5);
        a.positionX = 0.3;
        a.positionY = 0.3;
        b.positionX = 0.7;
        b.positionY = 0.7;
        first = a.id;
        second = b.id;
        app().currentProject.modify([&](std::optional<Project>& p) {
            p->timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {a, b})};
        });
        app().setCurrentTime(1);
        app().undoRedoManager.clearHistory();
        app().hasUnsavedChanges = false;
    }
    const TextOverlay& text(const Uuid& id) {
        for (const TextOverlay& o : app().currentProject.get()->timeline.textTracks.at(0).overlays)
            if (o.id == id) return o;
        throw std::runtime_error("no overlay");
    }
    QPointF centreOf(const Uuid& id) { return textBoxCentre(text(id), overlay->canvasRect()); }

    Uuid first, second;
};

TEST_F(TextOnCanvasTest, ClicksSelectAndADragMovesTheSelectionAsOneStep) {
    addTexts();
    ASSERT_EQ(textLayer->boxes(overlay->canvasRect()).size(), 2u);
    // A drag on an unselected box moves nothing.
    QPointF a = centreOf(first);
    drag(overlay, a, path(a, a + QPointF(40, 0)));
    EXPECT_DOUBLE_EQ(text(first).positionX, 0.3);
    EXPECT_EQ(steps(), 0u);

    QTest::mouseClick(overlay, Qt::LeftButton, {}, a.toPoint());
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{first});
    // The text inspector's column comes in and the preview narrows: the boxes follow.
    QApplication::processEvents();
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::ControlModifier, centreOf(second).toPoint());
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{first, second}));

    // Both move together; the first comes within 0.02 of the centre and snaps.
    const QRectF canvas = overlay->canvasRect();
    const QPointF by(0.19 * canvas.width(), 0.05 * canvas.height());
    a = centreOf(first);
    QTest::mousePress(overlay, Qt::LeftButton, {}, a.toPoint());
    for (const QPointF& p : path(a, a + by)) QTest::mouseMove(overlay, p.toPoint());
    EXPECT_TRUE(textLayer->isSnappedX());
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, (a + by).toPoint());
    EXPECT_FALSE(textLayer->isSnappedX());
    EXPECT_DOUBLE_EQ(text(first).positionX, 0.5);
    EXPECT_NEAR(text(second).positionX, 0.89, 0.003);
    EXPECT_NEAR(text(first).positionY, 0.35, 0.003);
    EXPECT_NEAR(text(second).positionY, 0.75, 0.003);
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(lastStep(), "Change Effect");

    // The move's end asked for a save that carries its final position.
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    env.scheduler.advance(std::chrono::seconds(3));
    const auto stored = env.storage.loadProject(app().currentProject.get()->id);
    ASSERT_TRUE(stored.ok());
    EXPECT_DOUBLE_EQ(stored.value().project.timeline.textTracks.at(0).overlays.at(0).positionX, 0.5);
}

TEST_F(TextOnCanvasTest, TypingInPlaceIsOneStepAndEveryKeystrokeIsSaved) {
    addTexts();
    editor->activateWindow();
    QApplication::setActiveWindow(editor.get());
    QTest::mouseDClick(overlay, Qt::LeftButton, {}, centreOf(first).toPoint());
    EXPECT_TRUE(app().isEditingTextOverlay.get());
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{first});
    InlineTextEditor* field = textLayer->editor();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->toPlainText(), "Hello");
    EXPECT_FALSE(field->hasFocus()); // focus comes 50 ms later
    waitFor([&] { return field->hasFocus(); });
    EXPECT_TRUE(field->hasFocus());

    QTest::keyClicks(field, QStringLiteral(" you"));
    EXPECT_EQ(text(first).text, "Hello you");
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(lastStep(), "Edit Text");
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_EQ(text(first).text, "Hello you\n!");
    EXPECT_EQ(steps(), 1u);

    // Escape ends the editing; the text stays, and one undo takes all of it back.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(app().isEditingTextOverlay.get());
    QApplication::processEvents();
    EXPECT_EQ(textLayer->editor(), nullptr);
    EXPECT_EQ(text(first).text, "Hello you\n!");
    app().undoLastEdit();
    EXPECT_EQ(text(first).text, "Hello");
}

TEST_F(TextOnCanvasTest, WidthGripsStartFromTheStoredWidthAndSnapToTheCanvas) {
    addTexts();
    app().currentProject.modify([](std::optional<Project>& p) {
        p->timeline.textTracks[0].overlays[0].textBoxWidth = 0.3;
        p->timeline.textTracks[0].overlays[0].positionX = 0.5;
    });
    app().selectTextOverlay(first);
    app().isEditingTextOverlay = true;
    QApplication::processEvents();
    QWidget* grip = textLayer->grip(true);
    ASSERT_TRUE(grip && grip->isVisible());
    const QRectF canvas = overlay->canvasRect();
    // The grip moves as the box widens: each pointer position is where the hand is over the
    // overlay, told in the grip's coordinates of that moment.
    const auto dragGrip = [&](double dx) {
        const QPointF start = grip->geometry().center();
        const auto local = [&](double by) { return grip->mapFrom(overlay, (start + QPointF(by, 0)).toPoint()); };
        QTest::mousePress(grip, Qt::LeftButton, {}, local(0));
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(grip, local(dx * i / 4));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, local(dx));
    };
    dragGrip(40);
    EXPECT_NEAR(*text(first).textBoxWidth, 0.3 + 40 / canvas.width(), 1e-9);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(lastStep(), "Edit Text");
    // The next grab starts where this one left the text: no creeping wider.
    dragGrip(10);
    EXPECT_NEAR(*text(first).textBoxWidth, 0.3 + 50 / canvas.width(), 1e-9);
    EXPECT_EQ(steps(), 2u);

    // Near the canvas edges it snaps to the full width.
    const double toFull = canvas.width() - (0.3 * canvas.width() + 50) - 3;
    const QPointF start = grip->geometry().center();
    const auto local = [&](double by) { return grip->mapFrom(overlay, (start + QPointF(by, 0)).toPoint()); };
    QTest::mousePress(grip, Qt::LeftButton, {}, local(0));
    QTest::mouseMove(grip, local(5));
    QTest::mouseMove(grip, local(toFull));
    EXPECT_EQ(textLayer->resizeSnapEdge(), ResizeSnapEdge::fullWidth);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, local(toFull));
    EXPECT_DOUBLE_EQ(*text(first).textBoxWidth, 1.0);
    EXPECT_EQ(textLayer->resizeSnapEdge(), ResizeSnapEdge::none);

    // A double click returns to the automatic width, undoably.
    QTest::mouseDClick(textLayer->grip(false), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(text(first).textBoxWidth.has_value());
    app().undoLastEdit();
    EXPECT_DOUBLE_EQ(*text(first).textBoxWidth, 1.0);
}

TEST_F(TextOnCanvasTest, ATapOnTheEmptyCanvasEndsEditingOrSelectsTheClipUnderThePlayhead) {
    addTexts();
    const Uuid clipID = selectClipWith({});
    app().selectTextOverlay(first);
    app().isEditingTextOverlay = true;
    const QPointF empty = overlay->canvasRect().topLeft() + QPointF(10, 10);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, empty.toPoint());
    EXPECT_FALSE(app().isEditingTextOverlay.get());
    EXPECT_TRUE(app().selectedClipIDs->empty());
    QTest::mouseClick(overlay, Qt::LeftButton, {}, empty.toPoint());
    EXPECT_EQ(app().selectedClipID(), clipID);
}

} // namespace
} // namespace cutova::testing
