// Projects whose documents cannot be read are listed on the start screen as damaged, with the
// reason, beside those that open: each damaged case is a real file in the projects folder, and
// its card is clicked, shown in the file manager and deleted with real events.
#include "app/start/StartTestSupport.h"

#include "design/AlertSheet.h"
#include "start/ProjectCardView.h"
#include "support/WaitFor.h"

#include <QPushButton>
#include <QMenu>
#include <QTest>

namespace cutova::testing {
namespace {

class DamagedProjectTest : public StartScreenTest {
  protected:
    // Stores a project, then rewrites its file with `from` replaced by `to`.
    Uuid storeDamaged(const QString& name, const QByteArray& from, const QByteArray& to) {
        Project project = store(name, 30);
        project.timeline.markers.push_back(Marker(QStringLiteral("Cut"), 4, MarkerColor::red));
        EXPECT_TRUE(env.storage.saveProject(project, {}).ok());
        QByteArray text = readFile(env.projectFile(project.id)).value();
        EXPECT_TRUE(text.contains(from)) << from.toStdString();
        EXPECT_TRUE(writeFileAtomically(env.projectFile(project.id), text.replace(from, to)).ok());
        return project.id;
    }

    ProjectCardView* cardOf(ProjectBrowserView& screen, const Uuid& id) {
        for (ProjectCardView* card : screen.cards())
            if (card->summary().id == id) return card;
        return nullptr;
    }

    static QStringList entries(QMenu& menu) {
        QStringList texts;
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) texts << action->text();
        return texts;
    }
};

TEST_F(DamagedProjectTest, DamagedDocumentsAreListedWithTheirReasonAndCanBeShownAndDeleted) {
    const Project good = store("Holiday", 5);
    struct Case {
        const char* name;
        Uuid id;
        const char* reason; // a part of what the card and the alert say
    };
    const QByteArray marker = R"("timelineStart" : 4,)";
    std::vector<Case> cases = {
        {"marker at 1e308", storeDamaged("Far Marker", marker, R"("timelineStart" : 1e308,)"),
         "timeline.markers[0].timelineStart"},
        {"no settings", storeDamaged("No Settings", R"("settings" :)", R"("other" :)"), "settings"},
        {"cut short", makeUuid(), "JSON"},
    };
    env.writeFile("Projects/" + uuidString(cases[2].id) + ".cutova.json", "{\"version\" : 1, \"proj");

    auto screen = makeScreen();
    env.settleListing();
    QApplication::processEvents();
    ASSERT_EQ(screen->listedCardCount(), 4u);
    ProjectCardView* goodCard = cardOf(*screen, good.id);
    ASSERT_NE(goodCard, nullptr);
    EXPECT_FALSE(goodCard->summary().damage);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectCardView* card = cardOf(*screen, c.id);
        ASSERT_NE(card, nullptr) << "not listed";
        ASSERT_TRUE(card->summary().damage);
        EXPECT_TRUE(card->summary().damage->contains(QLatin1String(c.reason)))
            << card->summary().damage->toStdString();
        EXPECT_TRUE(card->toolTip().contains(*card->summary().damage));
        EXPECT_TRUE(card->accessibleName().endsWith(QStringLiteral(", damaged")));
        // Renaming or copying a document that cannot be read cannot work; it is not offered.
        std::unique_ptr<QMenu> menu(card->makeContextMenu(nullptr));
        EXPECT_EQ(entries(*menu), (QStringList{"Open", "Show in File Manager", "Delete"}));

        // A click says why it does not open.
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        EXPECT_FALSE(app().hasProject());
        ASSERT_TRUE(app().projectLoadError.get());
        EXPECT_TRUE(app().projectLoadError.get()->contains(QLatin1String(c.reason)))
            << app().projectLoadError.get()->toStdString();
        AlertSheet* alert = screen->projectErrorAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(waitFor([&] { return alert->isVisible(); }, 5000));
        QTest::mouseClick(alert->button(alert->cancelIndex()), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return !app().projectLoadError.get(); }, 5000));
        env.settleListing();
        QApplication::processEvents();
    }

    // Shown in the file manager, then deleted through the card's own menu.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectCardView* card = cardOf(*screen, c.id);
        ASSERT_NE(card, nullptr);
        const QString file = *card->summary().documentPath;
        std::unique_ptr<QMenu> menu(card->makeContextMenu(nullptr));
        menu->actions()[2]->trigger(); // after "Open" and a separator
        ASSERT_FALSE(workspace.revealed.empty());
        EXPECT_EQ(workspace.revealed.back(), file);
        menu->actions().back()->trigger();
        AlertSheet* confirm = screen->deleteConfirmation();
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(waitFor([&] { return confirm->isVisible(); }, 5000));
        QTest::mouseClick(confirm->button(0), Qt::LeftButton);
        EXPECT_FALSE(QFileInfo::exists(file));
        env.settleListing();
        QApplication::processEvents();
        EXPECT_EQ(cardOf(*screen, c.id), nullptr);
    }
    EXPECT_EQ(screen->listedCardCount(), 1u);
    EXPECT_TRUE(env.stored(good.id).has_value());
}

} // namespace
} // namespace cutova::testing
