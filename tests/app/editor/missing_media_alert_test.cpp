#include "app/editor/EditorTestSupport.h"

#include "editor/MissingMediaAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace cutova::testing {
namespace {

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
    ASSERT_NE(alert->box(), nullptr);
    EXPECT_EQ(alert->box()->windowTitle(), QStringLiteral("Missing Media Files"));
    EXPECT_TRUE(alert->box()->informativeText().endsWith(QStringLiteral("take1.mov\ntake2.mov")));
    QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    EXPECT_TRUE(app().inaccessibleMediaFileNames->empty());
    EXPECT_TRUE(env.panels.requests.empty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert->box(), nullptr);
}

// The alert empties the list as it closes; the search must still look for the names it listed.
TEST_F(MissingMediaAlertTest, AutoLocateSearchesTheChosenFolderForTheListedNames) {
    const QUrl moved = env.writeMovie(QStringLiteral("found/take1.mov"));
    Project project = makeProject(QStringLiteral("Moved Media"));
    const MediaReference gone = reference(QUrl::fromLocalFile(env.path(QStringLiteral("gone/take1.mov"))),
                                          MediaType::video, 1, 64, 36);
    project.timeline.videoTracks.front().clips.push_back(Clip(gone, 0));
    app().adoptNewProject(project);
    app().mediaReferences = std::vector<MediaReference>{gone};
    auto editor = makeEditor();
    app().checkMissingMedia();
    MissingMediaAlert* alert = editor->missingMediaAlert();
    ASSERT_NE(alert->box(), nullptr);

    env.panels.answers = {QUrl::fromLocalFile(env.path(QStringLiteral("found")))};
    QTest::mouseClick(alert->autoLocateButton(), Qt::LeftButton);
    EXPECT_EQ(env.panels.requests.size(), 1u); // the folder panel opened
    env.scheduler.runDue();
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().url, moved);
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks.front().clips.front().mediaReference.url, moved);
    EXPECT_TRUE(app().inaccessibleMediaFileNames->empty());
}

} // namespace
} // namespace cutova::testing
