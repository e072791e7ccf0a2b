// Shared set-up of the text inspector tests: a real engine and app state over a private folder and
// a virtual scheduler, projects of text tracks, and real mouse events on the inspectors' controls.
#pragma once

#include "core/timeline/TimelineTestSupport.h"
#include "design/EffectParameterSlider.h"
#include "design/PlainButton.h"
#include "text/TextInspectorControls.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

namespace cutova::testing {

inline TextOverlay textAt(const char* text, double start, double duration = 3) {
    return TextOverlay(QString::fromUtf8(text), start, duration);
}

class TextInspectorTest : public EngineTest {
  protected:
    const Project& openText(std::vector<TextTrack> tracks) {
        Project project = projectWith({trackOf("V1", TrackType::video, {})});
        project.timeline.textTracks = std::move(tracks);
        const Project& opened = open(project);
        engine();
        return opened;
    }
    // The overlay as stored now, on any track.
    TextOverlay stored(const Uuid& id) {
        const auto at = locateTextOverlay(id, timeline().textTracks);
        EXPECT_TRUE(at.has_value());
        return at ? timeline().textTracks[at->trackIndex].overlays[at->overlayIndex] : TextOverlay();
    }
    std::vector<QString> actionNames() {
        std::vector<QString> names;
        for (const auto& step : history().undoStack())
            names.push_back(step.actionName);
        return names;
    }
    std::size_t steps() { return history().undoStack().size(); }

    // A press on the slider bar at `fraction` of its width, moves to `to`, and the release.
    static void drag(TextSliderRow* row, double fraction, double to) {
        ParameterSliderBar* bar = row->slider()->slider();
        const int y = bar->height() / 2;
        const auto at = [bar](double f) {
            return QPoint(int(6 + f * (bar->width() - 12)), bar->height() / 2);
        };
        QTest::mousePress(bar, Qt::LeftButton, {}, at(fraction));
        QTest::mouseMove(bar, at((fraction + to) / 2));
        QTest::mouseMove(bar, at(to));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(at(to).x(), y));
    }
    // Clicks the picker and chooses the entry titled `title` in the menu it opens.
    static void choose(ChoicePicker* picker, const QString& title) {
        QTest::mouseClick(picker, Qt::LeftButton);
        QMenu* menu = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
        ASSERT_NE(menu, nullptr) << title.toStdString();
        for (QAction* action : menu->actions())
            if (action->text() == title) {
                action->trigger();
                menu->close();
                return;
            }
        menu->close();
        FAIL() << "no entry " << title.toStdString();
    }
    // The titles of the picker's menu, in order.
    static QStringList menuTitles(ChoicePicker* picker) {
        QStringList titles;
        std::unique_ptr<QMenu> menu(picker->buildMenu());
        for (QAction* action : menu->actions())
            titles << action->text();
        return titles;
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
    }
};

} // namespace cutova::testing
