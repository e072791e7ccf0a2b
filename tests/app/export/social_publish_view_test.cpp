// The publish sheet: picking a platform fills the settings, caption and warnings; the checks'
// texts; a real export of a short project for a platform through the driver (progress, the done
// phase with its actions, the toast), cancel, and an export that outlives its sheet.
#include "app/start/StartTestSupport.h"
#include "support/MediaFixtures.h"

#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "design/PlainButton.h"
#include "export/ExportView.h"
#include "export/SocialPublishService.h"
#include "export/SocialPublishView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

using namespace cutova::test;

class PublishClipboard : public PlainTextClipboard {
  public:
    void setText(const QString& text) override { texts.push_back(text); }
    std::vector<QString> texts;
};

using cutova::testing::waitFor;

class SocialPublishTest : public StartScreenTest {
  protected:
    // "Holiday": `seconds` of the tone clip on the first video track (none for 0), on a
    // `w`×`h` canvas.
    void openProject(double seconds, int w = 320, int h = 180) {
        ProjectSettings s;
        s.width = w;
        s.height = h;
        s.frameRate = 30;
        Project project(QStringLiteral("Holiday"), s);
        if (seconds > 0) {
            Clip clip(MediaReference(QUrl::fromLocalFile(toneVideo()), QStringLiteral("tone.mov"), 3,
                                     MediaType::video, 320, 180),
                      0);
            clip.mediaDuration = seconds;
            project.timeline.videoTracks.front().clips.push_back(clip);
        }
        app().createProjectFromTemplate(project);
    }
    std::unique_ptr<SocialPublishView> makeSheet() {
        PublishSheetServices s;
        s.runs = &runs;
        s.publish = &publish;
        s.workspace = &workspace;
        s.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        auto sheet = std::make_unique<SocialPublishView>(app(), s);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    template <class T> T* child(SocialPublishView& sheet, const char* name) {
        return sheet.findChild<T*>(QString::fromLatin1(name));
    }
    void click(SocialPublishView& sheet, const char* name) {
        auto* b = child<QAbstractButton>(sheet, name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    CompositionService composition;
    CompositionExportBuilder builder{composition};
    ExportRuns runs{builder};
    std::shared_ptr<PublishClipboard> clipboard = std::make_shared<PublishClipboard>();
    SocialPublishService publish{clipboard};
    std::vector<QUrl> openedURLs;
};

TEST_F(SocialPublishTest, PickingAPlatformFillsSettingsCaptionAndWarnings) {
    openProject(2, 1920, 1080);
    auto sheet = makeSheet();
    // Only the platform row and the hint until a platform is picked.
    EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::setup);
    EXPECT_FALSE(child<QWidget>(*sheet, "exportButton")->isVisible());

    click(*sheet, "tile_tiktok");
    EXPECT_EQ(sheet->selectedPlatform(), std::optional(SocialPlatform::tiktok));
    EXPECT_EQ(sheet->captionText(), QStringLiteral("Holiday #fyp"));
    EXPECT_EQ(child<QPlainTextEdit>(*sheet, "captionEditor")->toPlainText(), QStringLiteral("Holiday #fyp"));
    EXPECT_EQ(child<QLabel>(*sheet, "maxDuration")->text(), QStringLiteral("Max duration: 10 min"));
    EXPECT_TRUE(child<QLabel>(*sheet, "estimatedSize")->text().startsWith(QStringLiteral("Estimated size: ~")));
    EXPECT_EQ(child<PlainButton>(*sheet, "exportButton")->buttonStyle().title,
              QStringLiteral("Export & Publish to TikTok"));
    EXPECT_TRUE(sheet->validationWarnings().isEmpty());
    EXPECT_FALSE(child<QWidget>(*sheet, "warningsBox")->isVisible());

    // An over-long caption: counted in characters, shown against the limit, and warned about;
    // the export stays possible.
    QTest::keyClicks(child<QPlainTextEdit>(*sheet, "captionEditor"), QString(2200, u'x'));
    EXPECT_EQ(child<QLabel>(*sheet, "captionCounter")->text(), QStringLiteral("2212 / 2200"));
    ASSERT_EQ(sheet->validationWarnings().size(), 1);
    EXPECT_TRUE(child<QWidget>(*sheet, "warningsBox")->isVisible());
    EXPECT_TRUE(sheet->canExport());

    // Picking another platform replaces the edited caption; YouTube has no duration limit.
    click(*sheet, "tile_instagramReels");
    EXPECT_EQ(sheet->captionText(), QStringLiteral("Holiday #reels"));
    click(*sheet, "tile_youtube");
    EXPECT_EQ(sheet->captionText(), QStringLiteral("Holiday"));
    EXPECT_FALSE(child<QWidget>(*sheet, "maxDuration")->isVisible());

    struct Size {
        double mb;
        const char* text;
    };
    for (const Size& s : {Size{999.6, "~1000 MB"}, Size{1000, "~1.0 GB"}, Size{12.4, "~12 MB"}})
        EXPECT_EQ(SocialPublishView::estimatedSizeText(s.mb), QString::fromLatin1(s.text)) << s.mb;
}

TEST_F(SocialPublishTest, NoClipOnAVideoTrackMeansNoExport) {
    openProject(0);
    auto sheet = makeSheet();
    click(*sheet, "tile_tiktok");
    EXPECT_FALSE(sheet->canExport());
    click(*sheet, "exportButton");
    EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::setup);
    EXPECT_FALSE(child<QWidget>(*sheet, "estimatedSize")->isVisible()) << "an empty timeline has no size line";
}

TEST_F(SocialPublishTest, ExportForAPlatformThenActions) {
    openProject(1);
    auto sheet = makeSheet();
    click(*sheet, "tile_twitterX");
    click(*sheet, "exportButton");
    EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::exporting);
    EXPECT_EQ(clipboard->texts, std::vector<QString>{QStringLiteral("Holiday")});
    EXPECT_TRUE(child<QLabel>(*sheet, "progressText")->text().startsWith(QStringLiteral("Exporting for Twitter/X... ")));
    ASSERT_TRUE(waitFor([&] { return sheet->phase() != SocialPublishView::Phase::exporting; }));
    ASSERT_EQ(sheet->phase(), SocialPublishView::Phase::done) << sheet->exportError().value_or(QString()).toStdString();
    const QString file = sheet->exportedURL()->toLocalFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Holiday_twitterX.mp4"));
    const QJsonObject probe = probeWithFfprobe(file);
    EXPECT_EQ(streamOfType(probe, "video")["codec_name"].toString(), QStringLiteral("h264"));
    EXPECT_EQ(app().toastMessage.get(), std::optional<QString>(QStringLiteral("Exported for Twitter/X")));
    EXPECT_TRUE(child<QWidget>(*sheet, "doneButton")->isVisible());

    click(*sheet, "revealButton");
    EXPECT_EQ(workspace.revealed, std::vector<QString>{file});
    click(*sheet, "openPageButton");
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], *uploadURL(SocialPlatform::twitterX));
    QFile::remove(file);
}

TEST_F(SocialPublishTest, CancelShowsTheDriversMessageAndAClosedSheetsExportFinishes) {
    openProject(3);
    {
        auto sheet = makeSheet();
        click(*sheet, "tile_instagramReels");
        click(*sheet, "exportButton");
        click(*sheet, "cancelButton");
        EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::setup);
        EXPECT_EQ(sheet->captionText(), QStringLiteral("Holiday #reels"));
        ASSERT_TRUE(waitFor([&] { return sheet->exportError().has_value(); }));
        EXPECT_EQ(*sheet->exportError(), QStringLiteral("Export was cancelled."));
        EXPECT_TRUE(child<QWidget>(*sheet, "exportError")->isVisible());
        EXPECT_FALSE(QFileInfo::exists(socialExportPath(QStringLiteral("Holiday"), SocialPlatform::instagramReels,
                                                        ExportFormat::mp4)));
    }
    {
        auto sheet = makeSheet();
        click(*sheet, "tile_youtube");
        click(*sheet, "exportButton");
    } // closed while exporting
    ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
    EXPECT_EQ(app().toastMessage.get(), std::optional<QString>(QStringLiteral("Exported for YouTube")));
    const QString file = socialExportPath(QStringLiteral("Holiday"), SocialPlatform::youtube, ExportFormat::mp4);
    EXPECT_TRUE(QFileInfo::exists(file));
    QFile::remove(file);
}

} // namespace
} // namespace cutova::testing
