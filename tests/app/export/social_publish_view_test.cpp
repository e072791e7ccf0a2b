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

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include "support/AccessibleNames.h"
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

using namespace cutova::test;

// Stands in for a real clipboard by appending each text it is given, so a test can check what was
// copied, how often and in what order without touching the system clipboard.
class PublishClipboard : public PlainTextClipboard {
  public:
    void setText(const QString& text) override { texts.push_back(text); }
    std::vector<QString> texts;
};

using cutova::testing::waitFor;

// Drives the sheet through its own widgets on top of a working export pipeline. A test calls
// openProject first, then makeSheet, then clicks children by object name. The sheet is given plain
// pointers to the fixture's runs, publish and workspace, so it has to be destroyed before them;
// tests keep it in a local variable for that.
class SocialPublishTest : public StartScreenTest {
  protected:
    // "Holiday": `seconds` of the tone clip on the first video track (none for 0), on a
    // `w`×`h` canvas.
    void openProject(double seconds, int w = 320, int h = 180, const QString& name = QStringLiteral("Holiday")) {
        ProjectSettings s;
        s.width = w;
        s.height = h;
        s.frameRate = 30;
        Project project(name, s);
        // With zero seconds the project keeps its video tracks but they hold no clip, which is the
        // empty timeline case. The front() call below relies on a new Project starting with at
        // least one video track.
        if (seconds > 0) {
            Clip clip(MediaReference(QUrl::fromLocalFile(toneVideo()), QStringLiteral("tone.mov"), 3,
                                     MediaType::video, 320, 180),
                      0);
            clip.mediaDuration = seconds;
            project.timeline.videoTracks.front().clips.push_back(clip);
        }
        app().createProjectFromTemplate(project);
    }
    // Reads mailTool at the time of the call, so a test that wants a mail helper has to set it
    // beforehand.
    std::unique_ptr<SocialPublishView> makeSheet() {
        PublishSheetServices s;
        s.runs = &runs;
        s.publish = &publish;
        s.workspace = &workspace;
        // Records the address instead of opening a browser; the lambda captures the fixture, which
        // therefore has to outlive the sheet.
        s.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        s.mailTool = mailTool;
        auto sheet = std::make_unique<SocialPublishView>(app(), s);
        sheet->show();
        // Delivers the events queued by show() before a test starts asking children whether they
        // are visible.
        QApplication::processEvents();
        return sheet;
    }
    // Searches all descendants and returns null unless one matches both the object name and the
    // type T. Hidden widgets are found too, which is what lets tests assert that something is not
    // visible.
    template <class T> T* child(SocialPublishView& sheet, const char* name) {
        return sheet.findChild<T*>(QString::fromLatin1(name));
    }
    // The ASSERT macros return from this helper only, not from the calling test: a missing or
    // hidden button is recorded as a failure and the test goes on without the click.
    void click(SocialPublishView& sheet, const char* name) {
        auto* b = child<QAbstractButton>(sheet, name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Declaration order matters from here to publish: builder takes composition, runs takes
    // builder, and publish takes the clipboard pointer. Members are built top to bottom and
    // destroyed in reverse, so each one outlives whatever was constructed from it.
    CompositionService composition;
    CompositionExportBuilder builder{composition};
    ExportRuns runs{builder};
    // Shared so that the fixture keeps its own handle to the recorder after passing it to the
    // publish service, and can read texts later.
    std::shared_ptr<PublishClipboard> clipboard = std::make_shared<PublishClipboard>();
    SocialPublishService publish{clipboard};
    std::vector<QUrl> openedURLs;
    QString mailTool; // none unless a test gives one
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
    // Only the fixed prefix is compared, so the test does not depend on the number the estimate
    // arrives at.
    EXPECT_TRUE(child<QLabel>(*sheet, "estimatedSize")->text().startsWith(QStringLiteral("Estimated size: ~")));
    EXPECT_EQ(child<PlainButton>(*sheet, "exportButton")->buttonStyle().title,
              QStringLiteral("Export & Publish to TikTok"));
    EXPECT_TRUE(sheet->validationWarnings().isEmpty());
    EXPECT_FALSE(child<QWidget>(*sheet, "warningsBox")->isVisible());

    // An over-long caption: counted in characters, shown against the limit, and warned about;
    // the export stays possible.
    QTest::keyClicks(child<QPlainTextEdit>(*sheet, "captionEditor"), QString(2200, u'x'));
    // The caption "Holiday #fyp" has 12 characters and 2200 are typed in addition to it, giving
    // 2212. Typing that replaced the caption would show 2200 instead.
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
    // The unit is chosen from the unrounded size: 999.6 is below 1000, so it stays in MB even
    // though it rounds to "~1000 MB", while exactly 1000 switches to GB with one decimal.
    for (const Size& s : {Size{999.6, "~1000 MB"}, Size{1000, "~1.0 GB"}, Size{12.4, "~12 MB"}})
        EXPECT_EQ(SocialPublishView::estimatedSizeText(s.mb), QString::fromLatin1(s.text)) << s.mb;
}

TEST_F(SocialPublishTest, NoClipOnAVideoTrackMeansNoExport) {
    openProject(0);
    auto sheet = makeSheet();
    click(*sheet, "tile_tiktok");
    EXPECT_FALSE(sheet->canExport());
    // The click helper requires the button to be visible, so this also shows that the button stays
    // on screen without a clip; pressing it must leave the phase at setup.
    click(*sheet, "exportButton");
    EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::setup);
    EXPECT_FALSE(child<QWidget>(*sheet, "estimatedSize")->isVisible()) << "an empty timeline has no size line";
}

TEST_F(SocialPublishTest, ExportForAPlatformThenActions) {
    openProject(1);
    auto sheet = makeSheet();
    click(*sheet, "tile_twitterX");
    click(*sheet, "exportButton");
    // Checked with no wait after the click, so the sheet has to enter the exporting phase, copy
    // the caption and show its progress text while handling the click itself.
    EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::exporting);
    // Comparing the whole list proves that the caption was copied exactly once, and that nothing
    // was copied when the platform was picked.
    EXPECT_EQ(clipboard->texts, std::vector<QString>{QStringLiteral("Holiday")});
    EXPECT_TRUE(child<QLabel>(*sheet, "progressText")->text().startsWith(QStringLiteral("Exporting for Twitter/X... ")));
    // Waits for the exporting phase to end rather than for done, so a failed export stops the wait
    // at once and the next line can print its error.
    ASSERT_TRUE(waitFor([&] { return sheet->phase() != SocialPublishView::Phase::exporting; }));
    ASSERT_EQ(sheet->phase(), SocialPublishView::Phase::done) << sheet->exportError().value_or(QString()).toStdString();
    const QString file = sheet->exportedURL()->toLocalFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Holiday_twitterX.mp4"));
    // Inspects the written file itself, so the test covers the encoded video stream and not just
    // the state the sheet reports.
    const QJsonObject probe = probeWithFfprobe(file);
    EXPECT_EQ(streamOfType(probe, "video")["codec_name"].toString(), QStringLiteral("h264"));
    EXPECT_EQ(app().toastMessage.get(), std::optional<QString>(QStringLiteral("Exported for Twitter/X")));
    EXPECT_TRUE(child<QWidget>(*sheet, "doneButton")->isVisible());

    // Each button of every phase has a name a screen reader can say: the tiles, the export
    // action, Cancel, the done phase's actions, the mail offer and Done.
    EXPECT_EQ(cutova::test::unnamedControls(*sheet), QStringList());
    const auto named = [&](const char* name) { return child<QAbstractButton>(*sheet, name)->accessibleName(); };
    EXPECT_EQ(named("exportButton"), QStringLiteral("Export & Publish to Twitter/X"));
    EXPECT_EQ(named("revealButton"), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(named("openPageButton"), QStringLiteral("Open Twitter/X in Browser"));
    EXPECT_EQ(named("shareButton"), QStringLiteral("Share..."));
    EXPECT_EQ(named("mailButton"), QStringLiteral("Attach to New Email"));
    EXPECT_EQ(named("doneButton"), QStringLiteral("Done"));

    click(*sheet, "revealButton");
    EXPECT_EQ(workspace.revealed, std::vector<QString>{file});
    click(*sheet, "openPageButton");
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], *uploadURL(SocialPlatform::twitterX));
    QFile::remove(file);
}

// "Share..." puts the exported file on the clipboard as a file, in the forms file managers, chat
// and mail clients paste, and offers a new mail with it attached where a mail helper is there;
// the helper gets the path as one argument, whatever the name holds.
TEST_F(SocialPublishTest, ShareCopiesTheFileAndAttachesItToANewMail) {
    // Deletes the folder with the helper script and its output when the test returns, so it has to
    // live until the recorded arguments have been read.
    QTemporaryDir tools;
    mailTool = tools.filePath(QStringLiteral("mail-helper"));
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile script(mailTool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes each argument on its own line to a file named after the script plus ".args". A
        // path that had been split into several arguments would show up as extra lines.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    }
    QFile::setPermissions(mailTool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Holds spaces, a quote pair, a semicolon and a command substitution. A shell reading this
    // text unquoted would run "touch ran" and leave a file of that name in the working directory,
    // which the last check looks for.
    const QString name = QStringLiteral("Trip $(touch ran) 'q' ; x");
    openProject(1, 320, 180, name);
    auto sheet = makeSheet();
    click(*sheet, "tile_youtube");
    click(*sheet, "exportButton");
    ASSERT_TRUE(waitFor([&] { return sheet->phase() != SocialPublishView::Phase::exporting; }));
    ASSERT_EQ(sheet->phase(), SocialPublishView::Phase::done) << sheet->exportError().value_or(QString()).toStdString();
    const QString file = sheet->exportedURL()->toLocalFile();
    EXPECT_FALSE(child<QWidget>(*sheet, "mailButton")->isVisible()); // offered once the file is shared
    EXPECT_TRUE(child<QWidget>(*sheet, "captionCopied")->isVisible());

    // The file takes the caption's place on the clipboard, and the sheet no longer says the
    // caption is there.
    click(*sheet, "shareButton");
    QApplication::processEvents();
    EXPECT_FALSE(sheet->captionCopied());
    EXPECT_FALSE(child<QWidget>(*sheet, "captionCopied")->isVisible());
    // The clipboard owns this object and may replace it once the event loop runs again, so all
    // reads from it come before the next click.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_EQ(copied->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\n") + QUrl::fromLocalFile(file).toEncoded());
    EXPECT_EQ(copied->text(), file);
    EXPECT_TRUE(sheet->fileShared());

    click(*sheet, "mailButton");
    const QString args = mailTool + QStringLiteral(".args");
    // The helper is a separate process, so its output appears some time after the click. The size
    // is tested rather than existence because the shell creates the redirected file empty before
    // printf fills it.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(args).size() > 0; }));
    QFile written(args);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("--attach\n") + file + QStringLiteral("\n"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("ran"))); // no shell read the name
    QFile::remove(file);
}

// Something else copied in the meantime replaces the caption, or the shared file, on the system
// clipboard: the done phase stops saying it is there.
TEST_F(SocialPublishTest, TheCaptionLineGoesWhenTheClipboardNoLongerHoldsTheCaption) {
    // Built without the recording clipboard, which is why this test fills in the services by hand
    // instead of calling makeSheet. It is declared before the sheet so that it is destroyed after
    // it.
    SocialPublishService system; // the system clipboard's own
    openProject(1);
    PublishSheetServices s;
    s.runs = &runs;
    s.publish = &system;
    s.workspace = &workspace;
    s.openURL = [](const QUrl&) {};
    s.mailTool = QString();
    SocialPublishView sheet(app(), s);
    sheet.show();
    click(sheet, "tile_tiktok");
    click(sheet, "exportButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Holiday #fyp"));
    ASSERT_TRUE(waitFor([&] { return sheet.phase() != SocialPublishView::Phase::exporting; }));
    ASSERT_EQ(sheet.phase(), SocialPublishView::Phase::done);
    EXPECT_TRUE(child<QWidget>(sheet, "captionCopied")->isVisible());
    QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    QApplication::processEvents();
    EXPECT_FALSE(sheet.captionCopied());
    EXPECT_FALSE(child<QWidget>(sheet, "captionCopied")->isVisible());

    click(sheet, "shareButton");
    QApplication::processEvents();
    EXPECT_TRUE(child<QWidget>(sheet, "sharedText")->isVisible());
    QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere again"));
    QApplication::processEvents();
    // The visible line follows what the clipboard holds now, whereas fileShared() records that
    // sharing happened and stays true after the clipboard changes.
    EXPECT_FALSE(child<QWidget>(sheet, "sharedText")->isVisible());
    EXPECT_TRUE(sheet.fileShared()) << "the file was shared all the same";
    QFile::remove(sheet.exportedURL()->toLocalFile());
}

TEST_F(SocialPublishTest, WithoutAMailHelperShareOnlyCopies) {
    openProject(1);
    auto sheet = makeSheet();
    click(*sheet, "tile_tiktok");
    click(*sheet, "exportButton");
    ASSERT_TRUE(waitFor([&] { return sheet->phase() != SocialPublishView::Phase::exporting; }));
    ASSERT_EQ(sheet->phase(), SocialPublishView::Phase::done);
    click(*sheet, "shareButton");
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{*sheet->exportedURL()});
    EXPECT_FALSE(child<QWidget>(*sheet, "mailButton")->isVisible());
    // Calls the action directly, past the hidden button, to show that it also reports false by
    // itself when no helper is set.
    EXPECT_FALSE(sheet->attachToNewMail());
    QFile::remove(sheet->exportedURL()->toLocalFile());
}

TEST_F(SocialPublishTest, CancelShowsTheDriversMessageAndAClosedSheetsExportFinishes) {
    openProject(3);
    {
        auto sheet = makeSheet();
        click(*sheet, "tile_instagramReels");
        click(*sheet, "exportButton");
        click(*sheet, "cancelButton");
        // Cancelling returns the sheet to setup straight away, with the caption kept. The message
        // comes later, when the run has actually stopped, so it needs the wait below.
        EXPECT_EQ(sheet->phase(), SocialPublishView::Phase::setup);
        EXPECT_EQ(sheet->captionText(), QStringLiteral("Holiday #reels"));
        ASSERT_TRUE(waitFor([&] { return sheet->exportError().has_value(); }));
        EXPECT_EQ(*sheet->exportError(), QStringLiteral("Export was cancelled."));
        EXPECT_TRUE(child<QWidget>(*sheet, "exportError")->isVisible());
        // A cancelled export must leave nothing at its final path.
        EXPECT_FALSE(QFileInfo::exists(socialExportPath(QStringLiteral("Holiday"), SocialPlatform::instagramReels,
                                                        ExportFormat::mp4)));
    }
    {
        auto sheet = makeSheet();
        click(*sheet, "tile_youtube");
        click(*sheet, "exportButton");
    } // closed while exporting
    // No sheet is left to ask, so completion is read from runs, which belongs to the fixture and
    // survives the closed sheet. The toast is likewise read from the app.
    ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
    EXPECT_EQ(app().toastMessage.get(), std::optional<QString>(QStringLiteral("Exported for YouTube")));
    const QString file = socialExportPath(QStringLiteral("Holiday"), SocialPlatform::youtube, ExportFormat::mp4);
    EXPECT_TRUE(QFileInfo::exists(file));
    QFile::remove(file);
}

} // namespace
} // namespace cutova::testing
