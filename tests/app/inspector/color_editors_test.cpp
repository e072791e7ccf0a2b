// The colour tab and its three editors over a real engine and app state: the wheel, curve and
// HSL arithmetic as tables, one undo step per wheel, curve and handle drag made with real mouse
// events, a curve drag that stays on its point past a neighbour, damaged curve counts, and the
// sections adding, numbering, toggling and removing their effects.
#include "core/timeline/TimelineTestSupport.h"
#include "design/EffectParameterSlider.h"
#include "design/PlainButton.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ColorEditorMath.h"
#include "inspector/ColorGradingEditors.h"
#include "inspector/EffectRowView.h"
#include "inspector/KeyframeableParameterRow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

constexpr double kWheel = ColorWheelDisc::kWheelSize, kPuck = ColorWheelDisc::kPuckSize;

TEST(ColorWheelMath, DragPointsToOffsetsAndThePuckOnTheRim) {
    const double c = kWheel / 2, radius = kWheel / 2 - kPuck / 2; // 45 and 39
    struct Case {
        const char* name;
        QPointF at;
        WheelColor expected;
    };
    const Case cases[] = {
        {"rim right", {c + radius, c}, {1, 0, -1}},
        {"rim left", {c - radius, c}, {-1, 0, 1}},
        {"top", {c, c - radius}, {0.5, 1, 0.5}},
        {"bottom", {c, c + radius}, {-0.5, -1, -0.5}},
        {"half radius right", {c + radius / 2, c}, {0.5, 0, -0.5}},
        {"beyond the rim", {c + 3 * radius, c}, {1, 0, -1}},
        {"centre", {c, c}, {0, 0, 0}},
        // R reaches about 1.118 before clamping at θ ≈ -26.57°.
        {"clamped", {c + radius * 2 / std::sqrt(5.0), c - radius / std::sqrt(5.0)}, {1, 1 / std::sqrt(5.0), -0.6708}},
    };
    for (const Case& k : cases) {
        const WheelColor got = wheelColorAt(k.at, kWheel, kPuck);
        EXPECT_NEAR(got.r, k.expected.r, 1e-3) << k.name;
        EXPECT_NEAR(got.g, k.expected.g, 1e-3) << k.name;
        EXPECT_NEAR(got.b, k.expected.b, 1e-3) << k.name;
        // Unclamped values put the puck back under the pointer (held on the rim beyond it).
        if (std::string(k.name) != "clamped" && std::string(k.name) != "beyond the rim") {
            const QPointF puck = QPointF(c, c) + puckOffset(got, kWheel, kPuck);
            EXPECT_NEAR(puck.x(), k.at.x(), 1e-9) << k.name;
            EXPECT_NEAR(puck.y(), k.at.y(), 1e-9) << k.name;
        }
    }
    // Stored values beyond the reach of the circle draw the puck on the rim, same direction.
    const QPointF offset = puckOffset({1, 1, -1}, kWheel, kPuck);
    EXPECT_NEAR(std::hypot(offset.x(), offset.y()), radius, 1e-9);
    EXPECT_NEAR(offset.x(), -offset.y(), 1e-9);
    EXPECT_GT(offset.x(), 0);
    EXPECT_EQ(puckOffset({}, kWheel, kPuck), QPointF(0, 0));
}

Effect curves(std::map<QString, double> overrides) {
    Effect effect(EffectType::rgbCurves);
    for (const auto& [key, value] : overrides) effect.parameters[key] = value;
    return effect;
}

TEST(CurveMath, EvaluationCountsAddingAndDeleting) {
    using P = std::vector<CurvePoint>;
    struct Eval {
        const char* name;
        P points;
        double t, expected;
    };
    const Eval evals[] = {
        {"identity ends", {{0, 0}, {1, 1}}, 1, 1},
        {"identity middle", {{0, 0}, {1, 1}}, 0.5, 0.5},
        {"flat before the first point", {{0.2, 0.3}, {1, 1}}, 0.1, 0.3},
        {"flat after the last point", {{0, 0}, {0.7, 0.6}}, 0.9, 0.6},
        {"tiny segment takes its left y", {{0, 0}, {0.5, 0.2}, {0.50005, 0.9}, {1, 1}}, 0.50002, 0.2},
        {"clamped to 1", {{0, 0}, {0.1, 1}, {1, 1}}, 0.5, 1},
        {"one point leaves t", {{0.4, 0.9}}, 0.3, 0.3},
    };
    for (const Eval& e : evals) EXPECT_NEAR(evaluateCurve(e.points, e.t), e.expected, 1e-6) << e.name;

    // Damaged counts: never negative, never more than 5, non-finite reads as 2.
    for (const auto& [stored, count] : std::vector<std::pair<double, int>>{
             {2.9, 2}, {-3, 0}, {1e300, 5}, {NAN, 2}, {INFINITY, 2}, {-INFINITY, 2}, {7, 5}}) {
        const Effect effect = curves({{"curveM_count", stored}});
        EXPECT_EQ(curvePointCount(effect, CurveChannel::master), count) << stored;
        EXPECT_LE(curvePoints(effect, CurveChannel::master).size(), 5u);
    }

    // Adding: the next slot and the count, up to five points.
    Effect effect = curves({});
    EXPECT_EQ(addCurvePointWrites(effect, CurveChannel::red, 0.5, 1.5),
              (std::vector<ParameterWrite>{{"curveR_2_x", 0.5}, {"curveR_2_y", 1}, {"curveR_count", 3}}));
    effect.parameters["curveR_count"] = 5;
    EXPECT_TRUE(addCurvePointWrites(effect, CurveChannel::red, 0.5, 0.5).empty());

    // Deleting the middle point in both storage orders.
    const Effect addedLast = curves({{"curveM_count", 3}, {"curveM_2_x", 0.5}, {"curveM_2_y", 0.5}});
    EXPECT_EQ(deleteCurvePointWrites(addedLast, CurveChannel::master, 1),
              (std::vector<ParameterWrite>{{"curveM_2_x", 0}, {"curveM_2_y", 0}, {"curveM_count", 2}}));
    const Effect inOrder = curves({{"curveM_count", 3}, {"curveM_1_x", 0.5}, {"curveM_1_y", 0.5}, {"curveM_2_x", 1},
                                   {"curveM_2_y", 1}});
    EXPECT_EQ(deleteCurvePointWrites(inOrder, CurveChannel::master, 1),
              (std::vector<ParameterWrite>{{"curveM_1_x", 1}, {"curveM_1_y", 1}, {"curveM_2_x", 0}, {"curveM_2_y", 0},
                                           {"curveM_count", 2}}));
    // End points and two-point curves cannot lose a point.
    EXPECT_TRUE(deleteCurvePointWrites(addedLast, CurveChannel::master, 0).empty());
    EXPECT_TRUE(deleteCurvePointWrites(addedLast, CurveChannel::master, 2).empty());
    EXPECT_TRUE(deleteCurvePointWrites(curves({}), CurveChannel::master, 1).empty());
    EXPECT_FALSE(canDeleteCurvePoint(addedLast, CurveChannel::master, 0));
    EXPECT_TRUE(canDeleteCurvePoint(addedLast, CurveChannel::master, 1));
}

TEST(HSLMath, HandlesAndTheWrappedBand) {
    EXPECT_NEAR(hslRangeFromRightHandle(0.8, 1.0), 0.2, 1e-12); // right handle at the edge
    EXPECT_DOUBLE_EQ(hslRangeFromLeftHandle(0.8, 0.1), 0.5);     // left at a tenth: the upper limit
    EXPECT_DOUBLE_EQ(hslRangeFromRightHandle(0.8, 0.0), 0.01);   // crossing the target
    EXPECT_DOUBLE_EQ(hslRangeFromLeftHandle(0.2, 0.9), 0.01);
    EXPECT_DOUBLE_EQ(hslTargetHueAt(1.4), 1);
    EXPECT_DOUBLE_EQ(hslTargetHueAt(-0.2), 0);

    struct Case {
        HSLBand band;
        double hue, opacity;
    };
    const Case cases[] = {
        {{0, 0.1, 0.05}, 0.05, 0},     // a new correction: clear up to 0.1
        {{0, 0.1, 0.05}, 0.125, 0.3},  // half way down the fade
        {{0, 0.1, 0.05}, 0.2, 0.6},    // dark beyond 0.15
        {{0, 0.1, 0.05}, 0.97, 0},     // and clear again just below 1: the band wraps
        {{0.95, 0.1, 0.05}, 0.02, 0},  // a band near 1 also takes in hues just above 0
        {{0.95, 0.1, 0.05}, 0.08, 0.36},
        {{0.95, 0.1, 0.05}, 0.5, 0.6},
        {{0.5, 0.1, 0}, 0.61, 0.6},    // no softness: a hard edge
    };
    for (const Case& c : cases) EXPECT_NEAR(hslOverlayOpacity(c.band, c.hue), c.opacity, 1e-9) << c.hue;
}

class ColorEditors : public EngineTest {
  protected:
    void openClip(std::vector<Effect> effects) {
        Clip clip = clipSpan(0, 10);
        clip.effects = std::move(effects);
        clipID = clip.id;
        open(projectWith({trackOf("V1", TrackType::video, {clip})}));
        engine();
    }
    const Effect& stored(std::size_t i = 0) { return currentClip(clipID).effects.at(i); }
    std::unique_ptr<ClipColorTab> makeTab() {
        auto tab = std::make_unique<ClipColorTab>(app(), engine(), clipID);
        tab->resize(300, 1400);
        tab->show();
        QApplication::processEvents();
        return tab;
    }
    static void drag(QWidget* widget, QPoint from, QPoint to, int steps = 8) {
        QTest::mousePress(widget, Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(widget, from + (to - from) * i / steps);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
    }
    Uuid clipID;
};

TEST_F(ColorEditors, WheelDragIsOneStepAndDoubleClickKeepsTheMaster) {
    Effect wheels(EffectType::colorWheels, {{"gainMaster", 0.4}});
    openClip({wheels});
    auto tab = makeTab();
    ASSERT_NE(tab->wheels(), nullptr);
    QWidget* gain = tab->wheels()->wheels()[2].disc;
    drag(gain, {45, 45}, {84, 45}); // to the right-hand rim
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    EXPECT_NEAR(stored().parameters.at("gainR"), 1, 1e-9);
    EXPECT_NEAR(stored().parameters.at("gainB"), -1, 1e-9);
    // The editor kept its widgets through the live writes and draws the new values.
    EXPECT_EQ(tab->wheels()->wheels()[2].disc, gain);
    EXPECT_NEAR(tab->wheels()->wheels()[2].disc->puckCentre().x(), 84, 1e-9);

    // A double click as the window system delivers it (two presses and releases) resets the
    // wheel as one step, which undo takes back whole.
    const Effect beforeReset = stored();
    const std::size_t steps = actionNames().size();
    QWindow* window = gain->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseDClick(window, Qt::LeftButton, {}, gain->mapTo(gain->window(), QPoint(30, 45)));
    QApplication::processEvents();
    const Effect after = stored();
    EXPECT_EQ(after.parameters.at("gainR"), 0);
    EXPECT_EQ(after.parameters.at("gainG"), 0);
    EXPECT_EQ(after.parameters.at("gainB"), 0);
    EXPECT_EQ(after.parameters.at("gainMaster"), 0.4);
    EXPECT_EQ(actionNames().size(), steps + 1);
    EXPECT_EQ(actionNames().back(), "Change Effect");
    app().undoLastEdit();
    EXPECT_EQ(stored().parameters, beforeReset.parameters);
    // A double click delivered alone is one step too.
    QTest::mouseDClick(gain, Qt::LeftButton, {}, QPoint(30, 45));
    EXPECT_EQ(actionNames().size(), steps + 1);
    EXPECT_EQ(stored().parameters.at("gainR"), 0);
}

TEST_F(ColorEditors, CurveDragStaysOnItsPointAndAddsDeletes) {
    openClip({Effect(EffectType::rgbCurves)});
    auto tab = makeTab();
    CurveEditorView* editor = tab->curves();
    ASSERT_NE(editor, nullptr);
    QWidget* canvas = editor->canvas();
    const double s = canvas->width();
    ASSERT_EQ(canvas->height(), canvas->width());
    // A double click adds a point in slot 2.
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, editor->canvasPoint(0.3, 0.3).toPoint());
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    EXPECT_EQ(stored().parameters.at("curveM_count"), 3);
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, editor->canvasPoint(0.6, 0.6).toPoint());
    EXPECT_EQ(curvePoints(stored(), CurveChannel::master).size(), 4u);
    const double x2 = stored().parameters.at("curveM_2_x"), x3 = stored().parameters.at("curveM_3_x");

    // Drag the point at 0.3 past the one at 0.6: it keeps moving, the neighbour stays.
    drag(canvas, editor->canvasPoint(x2, stored().parameters.at("curveM_2_y")).toPoint(), QPointF(0.85 * s, 0.5 * s).toPoint(), 12);
    EXPECT_EQ(actionNames().size(), 3u); // one step for the whole drag
    EXPECT_NEAR(stored().parameters.at("curveM_2_x"), 0.85, 0.01);
    EXPECT_NEAR(stored().parameters.at("curveM_3_x"), x3, 1e-12);
    // Beyond the canvas a coordinate pins at 0 or 1.
    const auto points = curvePoints(stored(), CurveChannel::master);
    drag(canvas, editor->canvasPoint(points[2].first, points[2].second).toPoint(), QPoint(int(s) + 40, -30));
    EXPECT_EQ(stored().parameters.at("curveM_2_x"), 1);
    EXPECT_EQ(stored().parameters.at("curveM_2_y"), 1);

    // Only inner points offer "Delete Point"; it takes one step.
    EXPECT_EQ(editor->pointMenu(0, canvas), nullptr);
    std::unique_ptr<QMenu> menu(editor->pointMenu(1, canvas));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Delete Point");
    const std::size_t steps = actionNames().size();
    menu->actions().front()->trigger();
    EXPECT_EQ(actionNames().size(), steps + 1);
    EXPECT_EQ(stored().parameters.at("curveM_count"), 3);
    // Switching channels writes nothing.
    QTest::mouseClick(editor->channelTabs()[2], Qt::LeftButton);
    EXPECT_EQ(editor->selectedChannel(), CurveChannel::green);
    EXPECT_EQ(actionNames().size(), steps + 1);
}

TEST_F(ColorEditors, HSLHandleDragsAreOneStepEach) {
    Effect hsl(EffectType::hslCorrection, {{"targetHue", 0.5}});
    openClip({hsl});
    auto tab = makeTab();
    ASSERT_EQ(tab->hslCards().size(), 1u);
    HSLCorrectionView* editor = tab->hslCards()[0].editor;
    QWidget* spectrum = editor->spectrum();
    const int w = spectrum->width(), y = spectrum->height() / 2;
    const int centre = int(std::lround(editor->handleX(HSLCorrectionView::Handle::center)));
    drag(spectrum, {centre, y}, {int(0.8 * w), y});
    EXPECT_EQ(actionNames(), std::vector<QString>{"Change Effect"});
    EXPECT_NEAR(stored().parameters.at("targetHue"), 0.8, 0.01);
    EXPECT_FALSE(editor->isDragging(HSLCorrectionView::Handle::center));
    const int right = int(std::lround(editor->handleX(HSLCorrectionView::Handle::right)));
    drag(spectrum, {right, y}, {w + 20, y}); // to the trailing edge and past it
    EXPECT_EQ(actionNames().size(), 2u);
    EXPECT_NEAR(stored().parameters.at("hueRange"), 1 - stored().parameters.at("targetHue"), 1e-9);
    // A click without moving is a drag too.
    const int left = int(std::lround(editor->handleX(HSLCorrectionView::Handle::left)));
    QTest::mouseClick(spectrum, Qt::LeftButton, {}, QPoint(left, y));
    EXPECT_EQ(actionNames().size(), 3u);
    // Six rows: the target hue, the shifts, the softness and the intensity.
    QStringList keys;
    for (auto* row : editor->parameterRows()) keys << row->paramName();
    EXPECT_EQ(keys.join(','), "targetHue,satShift,lumShift,hueShift,hueSoftness,intensity");
}

// On a new correction the target handle sits on the left range handle at the leading edge: a drag
// from there, or a press anywhere off the range handles, aims the target; the typed row sets it.
TEST_F(ColorEditors, ANewHSLCorrectionCanBeAimedAtAnyHue) {
    openClip({Effect(EffectType::hslCorrection)});
    auto tab = makeTab();
    HSLCorrectionView* editor = tab->hslCards()[0].editor;
    QWidget* spectrum = editor->spectrum();
    const int w = spectrum->width(), y = spectrum->height() / 2;
    struct Case {
        const char* name;
        int from, to;
        double targetHue;
    };
    const Case cases[] = {
        {"dragged from the leading edge", 1, int(0.6 * w), 0.6},
        {"a press inside the band", int(0.62 * w), int(0.62 * w), 0.62},
        {"a press far from every handle", int(0.3 * w), int(0.3 * w), 0.3},
        {"dragged again from the handle", int(0.3 * w) + 3, int(0.9 * w), 0.9},
    };
    for (const Case& c : cases) {
        const std::size_t before = actionNames().size();
        drag(spectrum, {c.from, y}, {c.to, y});
        EXPECT_NEAR(stored().parameters.at("targetHue"), c.targetHue, 0.01) << c.name;
        EXPECT_DOUBLE_EQ(stored().parameters.at("hueRange"), 0.1) << c.name;
        EXPECT_EQ(actionNames().size(), before + 1) << c.name;
    }
    // The right range handle still widens the band.
    const int right = int(std::lround(editor->handleX(HSLCorrectionView::Handle::right)));
    drag(spectrum, {right, y}, {w, y});
    EXPECT_NEAR(stored().parameters.at("hueRange"), 1 - stored().parameters.at("targetHue"), 1e-9);
    drag(spectrum, {w - 1, y}, {int(0.95 * w), y});
    EXPECT_NEAR(stored().parameters.at("hueRange"), 0.05, 0.01);
    EXPECT_NEAR(stored().parameters.at("targetHue"), 0.9, 0.01);

    // The typed row: one step, and the handle follows.
    KeyframeableParameterRow* row = editor->parameterRows().front();
    ASSERT_EQ(row->paramName(), "targetHue");
    const std::size_t before = actionNames().size();
    QTest::mouseClick(row->slider()->valueLabel(), Qt::LeftButton);
    row->slider()->field()->setText(QStringLiteral("0.33"));
    QTest::keyClick(row->slider()->field(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(stored().parameters.at("targetHue"), 0.33);
    EXPECT_EQ(actionNames().size(), before + 1);
    EXPECT_EQ(actionNames().back(), "Change Effect");
    EXPECT_NEAR(editor->handleX(HSLCorrectionView::Handle::center), 0.33 * w, 1e-6);
}

TEST_F(ColorEditors, SectionsAddNumberToggleAndRemove) {
    openClip({});
    auto tab = makeTab();
    EXPECT_TRUE(tab->wheelsPlaceholder()->isVisible());
    EXPECT_FALSE(tab->wheelsReset()->isVisible());
    EXPECT_TRUE(tab->addCurves()->isVisible());
    EXPECT_TRUE(tab->hslCards().empty());
    // Colour matching can be started: a reference can be picked.
    EXPECT_TRUE(tab->colorMatch()->selectButton()->isEnabled());

    // A click between two outlines adds the wheels.
    QTest::mouseClick(tab->wheelsPlaceholder(), Qt::LeftButton, {}, QPoint(tab->wheelsPlaceholder()->width() / 2 - 39, 50));
    QApplication::processEvents();
    ASSERT_NE(tab->wheels(), nullptr);
    EXPECT_TRUE(tab->wheelsReset()->isVisible());
    EXPECT_FALSE(tab->wheelsPlaceholder()->isVisible());
    EXPECT_EQ(stored().parameters, defaultParameters(EffectType::colorWheels));
    QTest::mouseClick(tab->addCurves(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_NE(tab->curves(), nullptr);
    EXPECT_EQ(stored(1).parameters.at("curveB_1_y"), 1);
    QTest::mouseClick(tab->addHSL(), Qt::LeftButton);
    QTest::mouseClick(tab->addHSL(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(tab->hslCards().size(), 2u);
    EXPECT_EQ(tab->hslCards()[1].title->text(), "HSL 2");
    const Uuid second = tab->hslCards()[1].editor->effect().id;
    QTest::mouseClick(tab->hslCards()[1].enable, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(tab->hslCards()[1].enable->buttonStyle().symbol, "eye.slash");
    QTest::mouseClick(tab->hslCards()[0].remove, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(tab->hslCards().size(), 1u);
    EXPECT_EQ(tab->hslCards()[0].title->text(), "HSL 1");
    EXPECT_EQ(tab->hslCards()[0].editor->effect().id, second);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Effect", "Add Effect", "Add Effect", "Add Effect",
                                                   "Toggle Effect", "Remove Effect"}));
    // Reset removes the wheels; undo brings them back.
    QTest::mouseClick(tab->wheelsReset(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(tab->wheels(), nullptr);
    EXPECT_EQ(actionNames().back(), "Remove Effect");
    app().undoLastEdit();
    QApplication::processEvents();
    EXPECT_NE(tab->wheels(), nullptr);
}

TEST_F(ColorEditors, EffectRowsHostTheEditors) {
    openClip({Effect(EffectType::colorWheels), Effect(EffectType::rgbCurves), Effect(EffectType::hslCorrection)});
    for (std::size_t i = 0; i < 3; ++i) {
        EffectRowView row(app(), engine(), clipID, stored(i));
        ASSERT_NE(row.colorEditor(), nullptr) << i;
        EXPECT_TRUE(row.parameterRows().empty());
        EXPECT_FALSE(row.colorEditor()->parameterRows().empty());
    }
}

} // namespace
