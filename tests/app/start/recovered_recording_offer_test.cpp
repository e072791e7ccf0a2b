// A recording an earlier run could not finish is offered on the start screen, before any project
// is open: discarding it deletes it, adding it opens a new project whose record sheet reviews it.
#include "app/start/StartTestSupport.h"

#include "recording/RecordingService.h"
#include "start/RecoveredRecordingOffer.h"

#include "support/MediaFixtures.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

namespace cutova::testing {
namespace {

class RecoveredRecordingOfferTest : public StartScreenTest {
  protected:
    // A playable recording left in the recovered folder, as a run cut short leaves it.
    QString leaveRecovered(const QString& name) {
        const QString folder = RecordingService::recoveredRecordingsDirectory();
        QDir().mkpath(QFileInfo(folder).path());
        EXPECT_TRUE(ensurePrivateRecordingFolder(folder));
        const QString path = folder + QLatin1Char('/') + name;
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(test::toneVideo(), path));
        return path;
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
    }
};

TEST_F(RecoveredRecordingOfferTest, IsOfferedOnTheStartScreenToDiscardOrAddToANewProject) {
    RecordingService service(env.scheduler);
    const QString first = leaveRecovered(QStringLiteral("screen_first.mov"));
    ASSERT_TRUE(service.offerRecoveredRecording());
    auto screen = makeScreen();
    auto* offer = new RecoveredRecordingOffer(app(), service, screen.get());
    QApplication::processEvents();
    ASSERT_TRUE(offer->isVisible()) << "offered before any project is open";
    EXPECT_TRUE(offer->message()->text().contains(QStringLiteral("cut short")));
    EXPECT_TRUE(screen->rect().contains(offer->geometry())) << "on the start screen";

    click(offer->discardButton());
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(service.state.get().kind, RecordingState::Kind::idle);
    EXPECT_FALSE(offer->isVisible());
    EXPECT_FALSE(app().hasProject());

    const QString second = leaveRecovered(QStringLiteral("screen_second.mov"));
    ASSERT_TRUE(service.offerRecoveredRecording());
    QApplication::processEvents();
    ASSERT_TRUE(offer->isVisible());
    click(offer->addButton());
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->name, RecoveredRecordingOffer::projectName());
    EXPECT_TRUE(app().isShowingRecordSheet.get()) << "the editor's record sheet reviews it";
    EXPECT_TRUE(QFileInfo::exists(second)) << "kept until the review adds or discards it";
    EXPECT_EQ(service.state.get().url.toLocalFile(), second);
    EXPECT_FALSE(offer->isVisible());
    QFile::remove(second);
    service.resetRecording();
}

} // namespace
} // namespace cutova::testing
