// The start screen's delete confirmation and project-error alert: the kit's alert sheets, driven
// with real clicks and keys. A destructive confirmation must delete nothing on any answer but a
// click on "Delete".
#include "StartTestSupport.h"

#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "start/ProjectCardView.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "support/WaitFor.h"

#include <functional>

namespace cutova::testing {
namespace {

class StartScreenAlertsTest : public StartScreenTest {
  protected:
    AlertSheet* askToDelete(ProjectBrowserView& screen) {
        std::unique_ptr<QMenu> menu(screen.cards().front()->makeContextMenu(nullptr));
        menu->actions().back()->trigger();
        AlertSheet* sheet = screen.deleteConfirmation();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
        }
        return sheet;
    }

    static bool drawsColour(const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) <=
                    12)
                    return true;
            }
        return false;
    }
};

// Drawn by the kit: "Delete" first, titled in the error colour on the plain fill, and "Cancel"
// the prominent default with the focus.
TEST_F(StartScreenAlertsTest, TheDeleteConfirmationIsTheKitsAlertWithARedDeleteButton) {
    store("Keep", 1);
    auto screen = makeScreen();
    AlertSheet* sheet = askToDelete(*screen);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(qobject_cast<QMessageBox*>(sheet), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertTitle"))->text(), QStringLiteral("Delete Project"));
    ASSERT_EQ(sheet->buttonCount(), 2);
    QPushButton* remove = sheet->button(0);
    QPushButton* cancel = sheet->button(1);
    EXPECT_EQ(remove->text(), QStringLiteral("Delete"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet->cancelIndex(), 1);
    EXPECT_FALSE(remove->isDefault());
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_EQ(sheet->focusWidget(), cancel);

    const QImage picture = sheet->grab().toImage();
    const auto fillOf = [&](QPushButton* button) {
        return picture.pixelColor(button->mapTo(sheet, QPoint(6, button->height() / 2)));
    };
    EXPECT_EQ(fillOf(cancel), CutovaColors::accent());
    EXPECT_EQ(fillOf(remove), CutovaColors::surface());
    EXPECT_TRUE(drawsColour(remove->grab().toImage(), CutovaColors::error())) << "the title is not red";
    EXPECT_FALSE(drawsColour(cancel->grab().toImage(), CutovaColors::error()));
    QTest::mouseClick(cancel, Qt::LeftButton);
}

// Escape, the window's close, Return and Space (the focus is on "Cancel") all leave the project;
// only a click on "Delete" removes it.
TEST_F(StartScreenAlertsTest, OnlyAClickOnDeleteDeletes) {
    const Project keep = store("Keep", 1);
    const std::pair<const char*, std::function<void(AlertSheet*)>> ways[] = {
        {"Escape", [](AlertSheet* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"close", [](AlertSheet* sheet) { sheet->close(); }},
        {"Return", [](AlertSheet* sheet) { QTest::keyClick(sheet->focusWidget(), Qt::Key_Return); }},
        {"Space", [](AlertSheet* sheet) { QTest::keyClick(sheet->focusWidget(), Qt::Key_Space); }},
        {"Cancel", [](AlertSheet* sheet) { QTest::mouseClick(sheet->button(1), Qt::LeftButton); }},
    };
    auto screen = makeScreen();
    for (const auto& [name, leave] : ways) {
        QPointer<AlertSheet> sheet = askToDelete(*screen);
        ASSERT_NE(sheet, nullptr) << name;
        ASSERT_EQ(sheet->focusWidget(), sheet->button(1)) << name;
        leave(sheet);
        ASSERT_TRUE(waitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 5000)) << name;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull()) << name;
        EXPECT_TRUE(env.stored(keep.id).has_value()) << name << " deleted the project";
        ASSERT_EQ(screen->cards().size(), 1u) << name;
    }

    QPointer<AlertSheet> sheet = askToDelete(*screen);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->button(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(env.stored(keep.id).has_value());
    EXPECT_TRUE(screen->cards().empty());
    EXPECT_EQ(screen->projectErrorAlert(), nullptr);
}

// A second delete while the first is still asked about replaces the question: the first answers
// nothing, and the new one is about the card it came from.
TEST_F(StartScreenAlertsTest, ASecondDeleteReplacesTheFirstQuestion) {
    const Project first = store("First", 1);
    const Project second = store("Second", 2);
    auto screen = makeScreen();
    QPointer<AlertSheet> earlier = askToDelete(*screen);
    ASSERT_NE(earlier, nullptr);
    std::unique_ptr<QMenu> menu(screen->cards().back()->makeContextMenu(nullptr));
    menu->actions().back()->trigger();
    AlertSheet* later = screen->deleteConfirmation();
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, earlier.data());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(earlier.isNull());
    EXPECT_TRUE(env.stored(first.id).has_value()) << "the replaced question deleted its project";
    QTest::mouseClick(later->button(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(env.stored(first.id).has_value());
    EXPECT_FALSE(env.stored(second.id).has_value());
}

// The error text verbatim; "OK", Escape and closing all clear it, and the alert does not come
// back until the next failure, which it shows with its new text.
TEST_F(StartScreenAlertsTest, TheProjectErrorAlertClearsTheErrorHoweverItCloses) {
    auto screen = makeScreen();
    const std::pair<const char*, std::function<void(AlertSheet*)>> ways[] = {
        {"OK", [](AlertSheet* sheet) { QTest::mouseClick(sheet->button(0), Qt::LeftButton); }},
        {"Escape", [](AlertSheet* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"Return", [](AlertSheet* sheet) { QTest::keyClick(sheet->focusWidget(), Qt::Key_Return); }},
        {"close", [](AlertSheet* sheet) { sheet->close(); }},
    };
    for (const auto& [name, leave] : ways) {
        const QString text = QStringLiteral("Could not open \"%1\".\n<b>not markup</b>").arg(QLatin1String(name));
        app().projectLoadError = text;
        QPointer<AlertSheet> sheet = screen->projectErrorAlert();
        ASSERT_NE(sheet, nullptr) << name;
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000)) << name;
        EXPECT_EQ(qobject_cast<QMessageBox*>(sheet.data()), nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Project Error"));
        EXPECT_EQ(sheet->message(), text) << name;
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertMessage"))->textFormat(), Qt::PlainText);
        ASSERT_EQ(sheet->buttonCount(), 1);
        EXPECT_EQ(sheet->button(0)->text(), QStringLiteral("OK"));
        leave(sheet);
        EXPECT_FALSE(app().projectLoadError->has_value()) << name;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull()) << name;
        EXPECT_EQ(screen->projectErrorAlert(), nullptr) << name;
    }
}

} // namespace
} // namespace cutova::testing
