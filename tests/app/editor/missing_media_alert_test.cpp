/*
 * Drives the missing-media alert through the app's observable list of inaccessible file names,
 * where assigning names brings the alert up and emptying the list takes it down. One plain test
 * pins the message text at its truncation boundary, and the fixture tests build an editor and act
 * on the alert as a user would. Leaving with OK, Escape, close or an emptied list must request no
 * folder panel, while Auto Locate must request one and relink both the library and the clip.
 * Closed sheets are destroyed through Qt's deferred deletion, so tests flush those events before
 * checking what remains.
 */
#include "app/editor/EditorTestSupport.h"

#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "editor/MissingMediaAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

// Numbering starts at 1, so fileNames(2) gives take1.mov and take2.mov, and a count of 0 gives an
// empty list.
std::vector<QString> fileNames(int count) {
    std::vector<QString> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(QStringLiteral("take%1.mov").arg(i));
    return names;
}

TEST(MissingMediaMessageTest, ListsFiveNamesThenCountsTheRest) {
    const QString lead = QStringLiteral(
        "The following media files could not be found. Clips using them may not play correctly.\n\n");
    struct Case {
        int names;
        QString tail;
    };
    // Five is the last count listed in full. Six is the first to be cut, leaving 6 - 5 = 1 for the
    // closing line. With no names the message is the lead alone, its blank line included.
    const Case cases[] = {
        {0, QString()},
        {5, QStringLiteral("take1.mov\ntake2.mov\ntake3.mov\ntake4.mov\ntake5.mov")},
        {6, QStringLiteral("take1.mov\ntake2.mov\ntake3.mov\ntake4.mov\ntake5.mov\n...and 1 more")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(missingMediaMessage(fileNames(c.names)), lead + c.tail) << c.names;
}

class MissingMediaAlertTest : public EditorTest {};

TEST_F(MissingMediaAlertTest, OkClosesTheAlertAndEmptiesTheList) {
    auto editor = makeEditor();
    MissingMediaAlert* alert = editor->missingMediaAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->box(), nullptr);
    app().inaccessibleMediaFileNames = fileNames(2);
    // No events are processed between the assignment and this check, so the box must exist as soon
    // as the list changes.
    ASSERT_NE(alert->box(), nullptr);
    EXPECT_EQ(alert->box()->windowTitle(), QStringLiteral("Missing Media Files"));
    EXPECT_TRUE(alert->box()->message().endsWith(QStringLiteral("take1.mov\ntake2.mov")));
    QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    EXPECT_TRUE(app().inaccessibleMediaFileNames->empty());
    EXPECT_TRUE(env.panels.requests.empty());
    // Deferred deletions normally wait for the event loop. Delivering them here shows that the box
    // stays absent once they have run.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert->box(), nullptr);
}

// Drawn by the kit, not the platform's message box: the sheet's background, the buttons in the
// Part's order with "OK" as the prominent default, and the names as the message.
TEST_F(MissingMediaAlertTest, IsTheKitsAlertWithTheButtonsInOrder) {
    auto editor = makeEditor();
    app().inaccessibleMediaFileNames = fileNames(7);
    AlertSheet* sheet = editor->missingMediaAlert()->box();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(qobject_cast<QMessageBox*>(sheet), nullptr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    ASSERT_EQ(sheet->buttonCount(), 2);
    EXPECT_EQ(sheet->button(0)->text(), QStringLiteral("Auto Locate..."));
    EXPECT_EQ(sheet->button(1)->text(), QStringLiteral("OK"));
    EXPECT_TRUE(sheet->button(1)->isDefault());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertTitle"))->text(),
              QStringLiteral("Missing Media Files"));
    // Seven names leave 7 - 5 = 2 beyond the five listed.
    EXPECT_TRUE(sheet->message().endsWith(QStringLiteral("take5.mov\n...and 2 more")));

    const QImage picture = sheet->grab().toImage();
    EXPECT_EQ(picture.pixelColor(2, 2), CutovaColors::backgroundSecondary());
    // Samples 6 pixels in from the button's left edge at mid-height, to read the fill rather than
    // the label. mapTo turns the button's own coordinates into the sheet's, which the grabbed
    // picture uses.
    const auto fillOf = [&](QPushButton* button) {
        return picture.pixelColor(button->mapTo(sheet, QPoint(6, button->height() / 2)));
    };
    EXPECT_EQ(fillOf(sheet->button(1)), CutovaColors::accent());
    EXPECT_EQ(fillOf(sheet->button(0)), CutovaColors::surface());

    // More names while it shows: the same alert lists them.
    app().inaccessibleMediaFileNames = fileNames(5);
    // The pointer must be unchanged, so the visible sheet is updated rather than replaced. Five
    // names also drop the "more" line.
    EXPECT_EQ(editor->missingMediaAlert()->box(), sheet);
    EXPECT_TRUE(sheet->message().endsWith(QStringLiteral("take4.mov\ntake5.mov")));
}

// Escape and the window's close button choose "OK"; a list emptied elsewhere closes the alert
// choosing nothing. None of them opens the folder panel.
TEST_F(MissingMediaAlertTest, EscapeCloseAndAnEmptiedListLeaveWithoutSearching) {
    auto editor = makeEditor();
    const std::function<void(AlertSheet*)> ways[] = {
        [](AlertSheet* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); },
        [](AlertSheet* sheet) { sheet->close(); },
        [this](AlertSheet*) { app().inaccessibleMediaFileNames = std::vector<QString>{}; },
    };
    for (const auto& leave : ways) {
        // Every way out leaves the list empty, so each round fills it again to raise a fresh
        // alert.
        app().inaccessibleMediaFileNames = fileNames(3);
        // A QPointer turns null when its object is destroyed, so the deletion can be checked below
        // without touching a dead sheet.
        QPointer<AlertSheet> sheet = editor->missingMediaAlert()->box();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
        leave(sheet);
        EXPECT_TRUE(app().inaccessibleMediaFileNames->empty());
        // Checked before the deferred deletion is delivered: the alert must let go of its box on
        // closing, not when the sheet is destroyed.
        EXPECT_EQ(editor->missingMediaAlert()->box(), nullptr);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
    }
    EXPECT_TRUE(env.panels.requests.empty());
}

// The alert empties the list as it closes; the search must still look for the names it listed.
TEST_F(MissingMediaAlertTest, AutoLocateSearchesTheChosenFolderForTheListedNames) {
    const QUrl moved = env.writeMovie(QStringLiteral("found/take1.mov"));
    Project project = makeProject(QStringLiteral("Moved Media"));
    // Nothing is written under "gone", so this reference is missing, while the file of the same
    // name under "found" can replace it.
    const MediaReference gone = reference(QUrl::fromLocalFile(env.path(QStringLiteral("gone/take1.mov"))),
                                          MediaType::video, 1, 64, 36);
    project.timeline.videoTracks.front().clips.push_back(Clip(gone, 0));
    app().adoptNewProject(project);
    app().mediaReferences = std::vector<MediaReference>{gone};
    auto editor = makeEditor();
    app().checkMissingMedia();
    MissingMediaAlert* alert = editor->missingMediaAlert();
    ASSERT_NE(alert->box(), nullptr);

    // The answer is queued before the click because the panel is requested during it.
    env.panels.answers = {QUrl::fromLocalFile(env.path(QStringLiteral("found")))};
    QTest::mouseClick(alert->autoLocateButton(), Qt::LeftButton);
    EXPECT_EQ(env.panels.requests.size(), 1u); // the folder panel opened
    // The search's outcome is read only after the scheduler's due work has run.
    env.scheduler.runDue();
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().url, moved);
    // The clip carries its own media reference apart from the library's, so relinking has to reach
    // both.
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks.front().clips.front().mediaReference.url,
              moved);
    EXPECT_TRUE(app().inaccessibleMediaFileNames->empty());
}

} // namespace
} // namespace cutova::testing
