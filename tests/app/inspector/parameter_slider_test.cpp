// The parameter slider and the colour palette menu: typed entries, callbacks of drags and
// commits driven with real mouse and key events, and the palette's items.
#include "design/ColorPaletteMenu.h"
#include "design/EffectParameterSlider.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace cutova;

namespace {

// Checks the controls that turn text, mouse moves and menu picks into values, with no engine or
// project behind them. The parsing test settles which texts count as numbers; the slider tests
// send similar texts through the real field, where a rejected one must leave the value and the
// callbacks untouched. The slider fixture logs its start, change and end calls in one list, so
// their order can be compared as well as their number. The zoom test at the end expects a stored
// value to be brought into 0.7 to 1.6 on reading.
TEST(TypedParameterValue, ParsesTrimsAndClamps) {
    const ParameterRange range{-1, 2};
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // One unit sign may follow the number, also after a blank: "0.5 %" gives 0.5, but "1xx" and "1
    // x 2" are refused. A comma is accepted neither as decimal sign nor as grouping. Infinity
    // clamps to the end on its side, while NaN has no nearest value and gives nothing. A tab at
    // the ends is trimmed, a line break is not.
    const Case cases[] = {
        {" 0.5 ", 0.5},   {"\t1.25\t", 1.25}, {"1,5", std::nullopt}, {"abc", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"inf", 2},       {"-inf", -1},
        {"nan", std::nullopt}, {"NaN", std::nullopt}, {"7", 2},      {"-3", -1},
        {"1.5x", 1.5}, {"0.5\n", std::nullopt}, {"-0.25", -0.25}, {"1e-1", 0.1},
        {"1,000", std::nullopt}, {"0.5 %", 0.5}, {"1°", 1}, {"1.5s", 1.5}, {"1.50X", 1.5},
        {"x", std::nullopt}, {"1xx", std::nullopt}, {"%1", std::nullopt}, {"1 x 2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseTypedParameterValue(QString::fromUtf8(c.text), range), c.expected) << "text: " << c.text;
    }
    // A Unicode space separator is trimmed too.
    EXPECT_EQ(parseTypedParameterValue(QString(QChar(0x2003)) + "1" + QChar(0x00A0), range), 1.0);
}

class SliderTest : public ::testing::Test {
  protected:
    // Replaces and destroys any earlier slider. The new one is shown and its pending events are
    // run, so that it is laid out before a test clicks into it.
    void make(double value = 0.5, ParameterRange range = {0, 1}) {
        slider = std::make_unique<EffectParameterSlider>(
            QStringLiteral("Intensity"), value, range, [this] { events.push_back("start"); },
            [this](double v) {
                events.push_back("change");
                values.push_back(v);
            });
        slider->setOnEditingEnd([this] { events.push_back("end"); });
        slider->resize(220, 40);
        slider->show();
        QApplication::processEvents();
    }
    // Clicks the value text, waits for the field's focus and types.
    void typeValue(const QString& text) {
        QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
        ASSERT_TRUE(slider->isEditingText());
        QTest::qWait(80);
        slider->activateWindow();
        slider->field()->setFocus();
        // The field opens holding the current number; clearing it keeps the typed keys from mixing
        // with that text.
        slider->field()->clear();
        QTest::keyClicks(slider->field(), text);
    }

    std::unique_ptr<EffectParameterSlider> slider;
    std::vector<std::string> events;
    std::vector<double> values;
};

// Each case starts at 0.25. Accepted text gives start, change and end once each, also when it is
// clamped, as "3" to 1, or equals the present value. Refused text calls nothing back and the
// readout returns to 0.25.
TEST_F(SliderTest, TypedCommits) {
    struct Case {
        const char* text;
        std::optional<double> committed;
        const char* shown;
    };
    const Case cases[] = {
        {" 0.5 ", 0.5, "0.50"}, {"1,5", std::nullopt, "0.25"}, {"abc", std::nullopt, "0.25"},
        {"", std::nullopt, "0.25"}, {"inf", 1, "1.00"}, {"nan", std::nullopt, "0.25"},
        {"3", 1, "1.00"}, {"-3", 0, "0.00"}, {"0.25", 0.25, "0.25"},
    };
    for (const Case& c : cases) {
        make(0.25);
        // The slider is new but the logs belong to the fixture, so the entries of the previous
        // case have to go.
        events.clear();
        values.clear();
        typeValue(QString::fromUtf8(c.text));
        QTest::keyClick(slider->field(), Qt::Key_Return);
        // The focus loss after Return commits nothing more.
        slider->field()->clearFocus();
        QApplication::processEvents();
        EXPECT_FALSE(slider->isEditingText()) << c.text;
        if (c.committed) {
            EXPECT_EQ(events, (std::vector<std::string>{"start", "change", "end"})) << c.text;
            EXPECT_EQ(values, std::vector<double>{*c.committed}) << c.text;
        } else {
            EXPECT_TRUE(events.empty()) << c.text;
        }
        EXPECT_EQ(slider->valueLabel()->text(), QString::fromUtf8(c.shown)) << c.text;
        EXPECT_TRUE(slider->valueLabel()->isVisible());
    }
}

// The numeric field starts from the number the readout shows, in the readout's unit, and from
// the value itself when the readout is no number ("--" where several overlays differ).
TEST_F(SliderTest, FieldStartsFromTheReadoutsNumber) {
    struct Case {
        std::function<QString(double)> format;
        // Factor from the stored value to the readout's unit: 0.25 * 100 puts 25 in the field for
        // a percent display. With "--" there is no number to take, so the field gets 0.25.
        double typedScale;
        const char* field;
    };
    const Case cases[] = {
        {[](double v) { return QString::asprintf("%.0f%%", v * 100); }, 100, "25"},
        {[](double v) { return QString::asprintf("%.2fx", v); }, 1, "0.25"},
        {[](double) { return QStringLiteral("--"); }, 1, "0.25"},
        {[](double v) { return QString::asprintf("%.0f pt", v * 100); }, 100, "25"},
    };
    for (const Case& c : cases) {
        make(0.25);
        slider->setValueDisplay({c.format, c.typedScale});
        QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
        ASSERT_TRUE(slider->isEditingText());
        EXPECT_EQ(slider->field()->text(), QString::fromUtf8(c.field)) << slider->valueText().toStdString();
        slider->cancelValueEdit();
    }
}

TEST_F(SliderTest, EscapeCancelsAndFocusLossCommits) {
    make(0.25);
    typeValue(QStringLiteral("0.9"));
    QTest::keyClick(slider->field(), Qt::Key_Escape);
    // Escape has already closed the edit, so this focus loss must commit nothing, unlike the one
    // at the end of the test, which meets an open edit.
    slider->field()->clearFocus();
    QApplication::processEvents();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("0.25"));
    // The next edit starts again from the value, not from the discarded text.
    QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
    EXPECT_EQ(slider->field()->text(), QStringLiteral("0.25"));
    // Closes the field so that typeValue can open it again with a click on the value text.
    slider->cancelValueEdit();

    typeValue(QStringLiteral("0.75"));
    slider->field()->clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "change", "end"}));
    EXPECT_EQ(values, std::vector<double>{0.75});
}

TEST_F(SliderTest, OneStartPerDragAndAChangePerValue) {
    make(0, {-1, 1});
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("0.00"));
    auto* bar = slider->slider();
    const int y = bar->height() / 2;
    // The press alone sets a value: six pixels from the left edge counts as the lower end of the
    // range, so the first change reported is -1.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(6, y));
    for (int x = 20; x <= 120; x += 20)
        QTest::mouseMove(bar, QPoint(x, y));
    // The owner's value during the drag moves nothing.
    const double during = slider->localValue();
    slider->setValue(0.33);
    EXPECT_EQ(slider->localValue(), during);
    // The release reports no value of its own: the pointer is now at the bar's right edge, yet the
    // number of changes stays at seven.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() - 1, y));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "start");
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "change"), 7); // the press and six moves
    EXPECT_EQ(events.back(), "end");
    EXPECT_DOUBLE_EQ(values.front(), -1);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // After the drag the owner's value is taken again.
    slider->setValue(-0.5);
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("-0.50"));
    slider->setValue(1);
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("1.00"));
}

// nullopt has one meaning in both directions: passed in, it puts the check mark on Default, and
// picking Default hands it back.
TEST(ColorPaletteMenu, OrderCheckMarkAndDefaultAsNone) {
    for (const std::optional<TimelineColor> current : {std::optional<TimelineColor>(), std::optional(TimelineColor::teal)}) {
        QMenu menu;
        std::vector<std::optional<TimelineColor>> chosen;
        addColorPaletteItems(menu, current, [&](std::optional<TimelineColor> c) { chosen.push_back(c); });
        QStringList titles;
        QStringList checked;
        for (QAction* item : menu.actions()) {
            // The check mark stands after a tab in the item's text, so the part before the tab is
            // the bare title in both rounds.
            const QString title = item->isSeparator() ? QStringLiteral("-") : item->text().section('\t', 0, 0);
            titles << title;
            if (item->data().toBool()) checked << title;
            EXPECT_EQ(item->text().contains(QChar(0x2713)), item->data().toBool());
        }
        EXPECT_EQ(titles.join(','), QStringLiteral("Default,-,Red,Coral,Orange,Amber,Yellow,Lime,Green,Teal,Cyan,"
                                                   "Blue,Indigo,Purple,Magenta,Pink"));
        EXPECT_EQ(checked, QStringList{current ? QStringLiteral("Teal") : QStringLiteral("Default")});
        menu.actions()[0]->trigger();
        // The indexes include the separator: Default is 0, the separator 1 and Red 2, which puts
        // Teal, the eighth colour, at 9.
        menu.actions()[2]->trigger();
        menu.actions()[9]->trigger(); // teal, also when it is the current colour
        EXPECT_EQ(chosen, (std::vector<std::optional<TimelineColor>>{std::nullopt, TimelineColor::red,
                                                                    TimelineColor::teal}));
    }
    const QImage swatch = colorSwatch(TimelineColor::red).toImage();
    // The centre lies inside the circle and the corner outside it, so two pixels settle both the
    // fill colour and the shape.
    const QColor centre = swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    EXPECT_EQ(centre.name(), QStringLiteral("#ef4444"));
    EXPECT_EQ(swatch.pixelColor(0, 0).alpha(), 0); // a circle, not a square
}

} // namespace

#include "design/EffectsPanelZoom.h"
#include "foundation/UserDefaults.h"

#include <QTemporaryDir>

namespace {

// A missing value and an unreadable one differ: with nothing stored the zoom is 1.0, while "abc"
// reads as 0.7, the same as a stored 0.
TEST(EffectsPanelZoom, StoredZoomIsClampedWhenRead) {
    // Keeps the settings file in a directory of its own, which is deleted with its contents at the
    // end. Declared before `defaults`, it outlives the object that uses the file.
    QTemporaryDir dir;
    cutova::UserDefaults defaults(dir.filePath("Cutova.conf"));
    EXPECT_EQ(cutova::storedEffectsPanelZoom(defaults), 1.0);
    const std::pair<const char*, double> cases[] = {{"0", 0.7}, {"-2", 0.7}, {"1.2", 1.2}, {"9", 1.6},
                                                    {"0.7", 0.7}, {"1.6", 1.6}, {"abc", 0.7}};
    for (const auto& [stored, read] : cases) {
        // The text goes in as it is, also when out of range; the limits show on reading, where -2
        // becomes 0.7 and 9 becomes 1.6.
        defaults.set("effectsPanelZoom", QString::fromLatin1(stored));
        EXPECT_DOUBLE_EQ(cutova::storedEffectsPanelZoom(defaults), read) << stored;
    }
}

} // namespace
