// The export sheet: what each control writes into the settings handed to the driver, and real
// exports of a short fixture project through the driver: progress, completion with the file
// probed, cancel leaving nothing behind, a run outliving its sheet, clips whose media is gone.
#include "app/start/StartTestSupport.h"
#include "support/MediaFixtures.h"

#include "app/MainWindow.h"
#include "app/SheetPresenter.h"
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "design/DesignSystem.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "export/ExportProgressView.h"
#include "export/ExportView.h"
#include "export/SavePresetDialog.h"
#include "media/ExportSessionPreset.h"
#include "media/detail/ExportJob.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include "support/AccessibleNames.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>

namespace cutova::testing {
namespace {

using namespace cutova::test;

using cutova::testing::waitFor;

// Duration and size are taken from the caller, not probed here, so a reference can also describe a
// file that does not exist, as the test of unreadable clips needs.
MediaReference fixtureMedia(const QString& path, double duration, std::int64_t w, std::int64_t h) {
    return MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), duration, MediaType::video, w, h);
}

// The strongest contrast ratio (WCAG) between any pixel of `image` and `background`.
double strongestContrast(const QImage& image, const QColor& background) {
    // Relative luminance from 0 for black to 1 for white. Each channel is first turned from its
    // sRGB value into linear light; the three weights add up to 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double back = luminance(background);
    // 1 is the lowest ratio there can be, that of two equal colours, and is also the answer for an
    // empty image.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Taking the best pixel measures the solid core of the letters; the blended pixels at
            // their smoothed edges would pull an average down.
            const double l = luminance(image.pixelColor(x, y));
            // The lighter of the two goes on top, so the ratio never falls below 1 whichever side
            // the text is on. White on black gives 1.05 / 0.05 = 21.
            best = std::max(best, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
        }
    return best;
}

// Runs, presets and folders belong to the fixture and not to a sheet, so a test can destroy one
// sheet and open another on the same state, or watch a run go on with no sheet at all.
class ExportViewTest : public StartScreenTest {
  protected:
    // A project of `copies` back-to-back copies of the 3 s test clip, 320×180 at 30 fps.
    void openClipProject(int copies = 1, ProjectSettings settings = smallSettings()) {
        Project project(QStringLiteral("Holiday"), settings);
        const MediaReference media = fixtureMedia(toneVideo(), 3, 320, 180);
        // Clips start at 0, 3, 6 and so on without gaps, so six copies make an 18 s timeline.
        for (int i = 0; i < copies; ++i) project.timeline.videoTracks.front().clips.push_back(Clip(media, i * 3.0));
        app().createProjectFromTemplate(project);
    }
    static ProjectSettings smallSettings() {
        // The size and rate of the test clip, which keeps real exports quick.
        ProjectSettings s;
        s.width = 320;
        s.height = 180;
        s.frameRate = 30;
        return s;
    }

    std::unique_ptr<ExportView> makeSheet() {
        ExportSheetServices s;
        s.runs = &runs;
        s.presets = &presets;
        s.workspace = &workspace;
        s.moviesFolder = movies.path();
        // Answers within the click that asks for the panel. The answer is read at that moment, so
        // a test may set panelAnswer after the sheet is made, but must do so before clicking.
        s.savePanel = [this](const SavePanelRequest& request, std::function<void(std::optional<QUrl>)> done) {
            panelRequests.push_back(request);
            done(panelAnswer);
        };
        s.openFile = [this](const QUrl& url) { opened.push_back(url); };
        auto sheet = std::make_unique<ExportView>(app(), s);
        sheet->show();
        // Lets the events that showing the sheet has queued be handled before a test clicks or
        // asks what is visible.
        QApplication::processEvents();
        return sheet;
    }

    QString outputPath(const QString& name) const { return QDir(out.path()).filePath(name); }

    // The next three are built from one another, composition, builder, runs, so they must stay in
    // this order.
    CompositionService composition;
    CompositionExportBuilder builder{composition};
    ExportRuns runs{builder};
    // Must come before the preset service, which takes this folder's path when constructed. A
    // fresh folder for each test means no presets are left over from another.
    QTemporaryDir presetsDir;
    ExportPresetService presets{presetsDir.path()};
    QTemporaryDir movies;
    QTemporaryDir out;
    // Empty stands for a cancelled panel, which is what a test gets until it sets an answer.
    std::optional<QUrl> panelAnswer;
    std::vector<SavePanelRequest> panelRequests;
    std::vector<QUrl> opened;
};

TEST_F(ExportViewTest, ChipsWriteTheSettingsHandedToTheDriver) {
    // A portrait canvas shows that the resolution choices turn with the project, and 25 fps is a
    // rate that has a chip of its own to start on.
    openClipProject(1, [] {
        ProjectSettings s;
        s.width = 1080;
        s.height = 1920;
        s.frameRate = 25;
        return s;
    }());
    auto sheet = makeSheet();
    // Starts from the project: MP4, High, H.265, its canvas and rate, Holiday.mp4 in Movies.
    EXPECT_EQ(sheet->exportSettings(), ExportSettings(app().currentProject.get()->settings));
    EXPECT_EQ(sheet->selectedFrameRate(), ExportFrameRateOption::fps25);
    EXPECT_EQ(sheet->destinationURL()->toLocalFile(), QDir(movies.path()).filePath("Holiday.mp4"));
    EXPECT_FALSE(sheet->destinationIsUserSelected());

    // The chip is found through a function because it belongs to a sheet, which the table does not
    // hold. The predicate looks at just the settings that chip is meant to change.
    struct Case {
        std::function<QAbstractButton*(ExportView&)> chip;
        std::function<bool(const ExportSettings&)> holds;
        const char* what;
    };
    // All cases click on the same sheet, and ProRes has to stay last: the checks after the loop
    // rely on the state it leaves. In portrait, 4K means 2160×3840 and not 3840×2160.
    const std::vector<Case> cases = {
        {[](ExportView& v) { return v.resolutionChip(ExportResolutionOption::uhd4k); },
         [](const ExportSettings& s) { return s.width == 2160 && s.height == 3840; }, "4K portrait"},
        {[](ExportView& v) { return v.resolutionChip(ExportResolutionOption::hd720); },
         [](const ExportSettings& s) { return s.width == 720 && s.height == 1280; }, "720p portrait"},
        {[](ExportView& v) { return v.resolutionChip(ExportResolutionOption::original); },
         [](const ExportSettings& s) { return s.width == 1080 && s.height == 1920; }, "original"},
        {[](ExportView& v) { return v.frameRateChip(ExportFrameRateOption::fps60); },
         [](const ExportSettings& s) { return s.frameRate == 60; }, "60 fps"},
        {[](ExportView& v) { return v.frameRateChip(ExportFrameRateOption::fps24); },
         [](const ExportSettings& s) { return s.frameRate == 24; }, "24 fps"},
        {[](ExportView& v) { return v.qualityChip(ExportQuality::low); },
         [](const ExportSettings& s) { return s.quality == ExportQuality::low; }, "low"},
        {[](ExportView& v) { return v.formatChip(ExportFormat::m4v); },
         [](const ExportSettings& s) { return s.format == ExportFormat::m4v; }, "m4v"},
        {[](ExportView& v) { return v.codecChip(ExportCodec::h264); },
         [](const ExportSettings& s) { return s.codec == ExportCodec::h264; }, "h264"},
        {[](ExportView& v) { return v.codecChip(ExportCodec::proRes422); },
         [](const ExportSettings& s) { return s.codec == ExportCodec::proRes422 && s.format == ExportFormat::mov; },
         "ProRes forces MOV"},
    };
    for (const Case& c : cases) {
        // Each chip puts the picker back on Custom.
        sheet->selectPreset(ExportPreset::builtInPresets().front().id);
        QTest::mouseClick(c.chip(*sheet), Qt::LeftButton);
        EXPECT_TRUE(c.holds(sheet->exportSettings())) << c.what;
        // Meaningful because a built-in preset was selected just before the click. Without that,
        // the picker would still be on Custom from the previous case.
        EXPECT_FALSE(sheet->selectedPresetID()) << c.what;
        EXPECT_EQ(sheet->presetPicker()->currentText(), "Custom") << c.what;
        EXPECT_TRUE(sheet->savePresetButton()->isEnabled()) << c.what;
    }
    // ProRes: the destination follows to .mov, format and quality rows are off with their notes.
    EXPECT_TRUE(sheet->destinationURL()->toLocalFile().endsWith("Holiday.mov"));
    EXPECT_FALSE(sheet->formatChip(ExportFormat::mp4)->isEnabled());
    EXPECT_FALSE(sheet->qualityChip(ExportQuality::high)->isEnabled());
    // The search goes through everything nested in the chip's parent, so a label added anywhere in
    // there changes this count.
    EXPECT_EQ(sheet->resolutionChip(ExportResolutionOption::hd1080)->parentWidget()->findChildren<QLabel*>().size(), 4);
    // Leaving ProRes makes the other formats available again but does not bring back the earlier
    // one: the format stays MOV until a chip changes it.
    QTest::mouseClick(sheet->codecChip(ExportCodec::h264), Qt::LeftButton);
    EXPECT_EQ(sheet->exportSettings().format, ExportFormat::mov);
    EXPECT_TRUE(sheet->formatChip(ExportFormat::mp4)->isEnabled());

    // The audio switch and the range chips leave a chosen preset selected.
    const ExportPreset& preset = ExportPreset::builtInPresets().front();
    sheet->selectPreset(preset.id);
    EXPECT_EQ(sheet->presetPicker()->currentText(), preset.name);
    // Saving is off while an unchanged preset is selected, as there is nothing new to save.
    EXPECT_FALSE(sheet->savePresetButton()->isEnabled());
    QTest::mouseClick(sheet->includeAudioSwitch(), Qt::LeftButton);
    QTest::mouseClick(sheet->rangeChip(ExportRangeMode::customRange), Qt::LeftButton);
    EXPECT_EQ(sheet->selectedPresetID(), preset.id);
    // A landscape preset on a portrait project exports portrait.
    EXPECT_LT(sheet->exportSettings().width, sheet->exportSettings().height);

    // Saving a preset (through its dialog, typed and saved with Return) selects it under the name
    // as typed and shows the trash; deleting returns to Custom.
    QTest::mouseClick(sheet->formatChip(ExportFormat::mov), Qt::LeftButton);
    // The format click just before has put the picker back on Custom. With the preset still
    // selected the button would be off and this click would open nothing.
    QTest::mouseClick(sheet->savePresetButton(), Qt::LeftButton);
    QApplication::processEvents();
    SavePresetDialog* dialog = sheet->savePresetDialog();
    // Fatal, since the next lines type into the dialog.
    ASSERT_TRUE(dialog && dialog->isVisible());
    // The blanks at both ends are deliberate: the name must come back untrimmed, which the
    // picker's text below confirms.
    QTest::keyClicks(dialog->nameField(), QStringLiteral(" Travel "));
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(sheet->selectedPresetID());
    EXPECT_EQ(sheet->presetPicker()->currentText(), " Travel ");
    // Built-in presets are not part of this list, so one saved preset gives a size of 1.
    EXPECT_EQ(presets.loadPresets().size(), 1u);
    EXPECT_EQ(presets.loadPresets().front().settings.format, ExportFormat::mov);
    sheet->deletePreset(*sheet->selectedPresetID());
    EXPECT_FALSE(sheet->selectedPresetID());
    EXPECT_TRUE(presets.loadPresets().empty());
}

// The save-preset dialog: its title, field and two buttons, Save off while the name is empty or
// only blanks, Cancel and Escape saving nothing.
TEST_F(ExportViewTest, SavePresetDialogSavesOnlyANamedPreset) {
    openClipProject();
    auto sheet = makeSheet();
    // Returns the dialog, so it cannot use ASSERT itself; callers check the pointer before they
    // use it.
    const auto open = [&] {
        QTest::mouseClick(sheet->savePresetButton(), Qt::LeftButton);
        QApplication::processEvents();
        SavePresetDialog* dialog = sheet->savePresetDialog();
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    };
    SavePresetDialog* dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Save Export Preset");
    const auto labels = dialog->findChildren<QLabel*>();
    // The title appears twice, on the window and as a label inside it.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Save Export Preset"; }));
    EXPECT_EQ(dialog->nameField()->placeholderText(), "Preset Name");
    EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
    EXPECT_EQ(dialog->saveButton()->text(), "Save");
    struct Case {
        const char* typed;
        bool saveEnabled;
    };
    // One character that is not a blank is enough: " a " may be saved, three blanks may not. The
    // field is cleared for each case because typed keys add to what is there.
    for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"4K", true}, Case{" a ", true}}) {
        dialog->nameField()->clear();
        QTest::keyClicks(dialog->nameField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog->saveButton()->isEnabled(), c.saveEnabled) << '"' << c.typed << '"';
    }
    // Return with a blank name saves nothing and leaves the dialog open.
    dialog->nameField()->clear();
    QTest::keyClicks(dialog->nameField(), QStringLiteral("  "));
    // Return in the field is another way to save besides the button, so the disabled button alone
    // does not prove that a blank name is refused.
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(presets.loadPresets().empty());
    // Cancel closes without saving; so does Escape.
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Kept"));
    // The field now holds the two blanks followed by "Kept", a name that could be saved, so it is
    // Cancel and not an empty field that keeps the list empty.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    // The sheet gives no dialog once it is closed. The old pointer is not used again; open()
    // fetches a new one.
    EXPECT_FALSE(sheet->savePresetDialog());
    dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->nameField()->text().isEmpty()); // a fresh name each time
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Kept"));
    // Sent to the dialog itself and not to its field.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->savePresetDialog());
    EXPECT_TRUE(presets.loadPresets().empty());
    EXPECT_FALSE(sheet->selectedPresetID());
    // Save saves the name as typed and selects it.
    dialog = open();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Web 720p"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->savePresetDialog());
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(presets.loadPresets().size(), 1u);
    EXPECT_EQ(presets.loadPresets().front().name, "Web 720p");
    EXPECT_EQ(sheet->presetPicker()->currentText(), "Web 720p");
}

TEST_F(ExportViewTest, RangeTextsSizesAndChecks) {
    // An empty optional means the text is no time at all, which is different from a time of 0.
    struct Parse {
        const char* text;
        std::optional<double> seconds;
    };
    // "2:05" is 2 × 60 + 5 = 125, with blanks around it ignored. Empty parts drop out, so "1::30"
    // reads as 1:30 and ":30" as 30 seconds, while three parts are refused. "-5" does parse; a
    // negative start is turned down later by the range check.
    for (const Parse& p : std::vector<Parse>{{"1:30", 90}, {"90", 90}, {" 2:05 ", 125}, {"1::30", 90}, {":30", 30},
                                             {"1:30:00", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
                                             {"-5", -5}})
        EXPECT_EQ(ExportView::parseTimeText(QString::fromLatin1(p.text)), p.seconds) << p.text;

    // Two clips of 3 s make a timeline of 6 s, the end that a custom range starts with below.
    openClipProject(2);
    auto sheet = makeSheet();
    EXPECT_TRUE(sheet->sizeLabel()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->sizeLabel()->text().startsWith("Estimated size: ~"));
    QTest::mouseClick(sheet->rangeChip(ExportRangeMode::customRange), Qt::LeftButton);
    EXPECT_EQ(sheet->endField()->text(), "0:06");
    EXPECT_EQ(sheet->exportSettings().exportEndTime, 6.0);

    struct Check {
        const char* start;
        const char* end;
        const char* error;
    };
    // Each case breaks one rule on the 6 s timeline: an empty range, an end past 6, a start before
    // 0. Equal times count as wrong order.
    for (const Check& c : std::vector<Check>{{"5", "5", "Start time must be before end time."},
                                             {"2", "9", "Export range must be within the timeline duration."},
                                             {"-1", "4", "Export range must be within the timeline duration."}}) {
        // Typing adds to the field, so the text of the previous case has to go first.
        sheet->startField()->clear();
        QTest::keyClicks(sheet->startField(), c.start);
        sheet->endField()->clear();
        QTest::keyClicks(sheet->endField(), c.end);
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        EXPECT_EQ(sheet->errorLabel()->text(), QStringLiteral("⚠ ") + c.error) << c.start << "-" << c.end;
        // The range is checked before the panel is asked for, so a bad range never gets as far as
        // choosing a file.
        EXPECT_TRUE(panelRequests.empty());
    }
    // Cancelling the save panel leaves the destination unchosen; nothing is exported.
    sheet->startField()->clear();
    // The end field still holds "4" from the last case, so the range is now a valid 1 to 4 and the
    // click reaches the save panel.
    QTest::keyClicks(sheet->startField(), "1");
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    // Fatal, since the lines below read the first request.
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].title, "Choose Export Destination");
    EXPECT_EQ(panelRequests[0].proposedFileName, "Holiday.mp4");
    EXPECT_EQ(panelRequests[0].directory, movies.path());
    // A proposed destination stays a proposal until a panel returns a file.
    EXPECT_FALSE(sheet->destinationIsUserSelected());
    EXPECT_FALSE(sheet->progressRow()->isVisibleTo(sheet.get()));
}

TEST_F(ExportViewTest, AProjectWithoutVideoClipsCannotExport) {
    // The project gets no clips, so there is nothing to export and no size to estimate.
    Project project(QStringLiteral("Sound Only"), smallSettings());
    app().createProjectFromTemplate(project);
    auto sheet = makeSheet();
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    EXPECT_FALSE(sheet->sizeLabel()->isVisibleTo(sheet.get()));
}

TEST_F(ExportViewTest, ExportsCompletesAndOffersTheFile) {
    openClipProject(1);
    auto sheet = makeSheet();
    QTest::mouseClick(sheet->codecChip(ExportCodec::h264), Qt::LeftButton);
    // Must be set before the click, as the panel answers during it.
    panelAnswer = QUrl::fromLocalFile(outputPath("Holiday.mp4"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->destinationIsUserSelected());
    // Waits for the row instead of expecting it the moment the click returns.
    ASSERT_TRUE(waitFor([&] { return sheet->progressRow()->isVisibleTo(sheet.get()); }));
    EXPECT_FALSE(sheet->exportButton()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->progressLabel()->text().startsWith("Exporting... "));
    ASSERT_TRUE(waitFor([&] { return sheet->showSuccessMessage(); }));
    EXPECT_TRUE(sheet->successRow()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->exportButton()->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet.get()));
    EXPECT_EQ(app().toastMessage.get().value_or(QString()), "Export completed successfully");
    // The message reads at full strength: its text stands out 4.5:1 from the sheet at least.
    QWidget* succeeded = sheet->findChild<QWidget*>(QStringLiteral("exportSucceeded"));
    ASSERT_NE(succeeded, nullptr);
    // The message's rectangle in the sheet's coordinates. Grabbing that part of the sheet, not the
    // message widget alone, gets the text as drawn on its real background.
    const QRect area(succeeded->mapTo(sheet.get(), QPoint(0, 0)), succeeded->size());
    // 4.5:1 is the WCAG AA minimum for normal text.
    EXPECT_GE(strongestContrast(sheet->grab(area).toImage(), CutovaColors::backgroundSecondary()), 4.5);

    const QJsonObject probe = probeWithFfprobe(outputPath("Holiday.mp4"));
    // Allows one frame at 30 fps plus 0.03 s, about 0.063 s in all, as container durations seldom
    // land exactly on the timeline's end.
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 3.0, 1.0 / 30 + 0.03);
    EXPECT_EQ(streamOfType(probe, "video")["codec_name"].toString(), "h264");
    EXPECT_EQ(streamOfType(probe, "audio")["codec_name"].toString(), "aac");

    // Every button of the sheet, in every state it has been through, tells a screen reader its name.
    EXPECT_EQ(cutova::test::unnamedControls(*sheet), QStringList());
    EXPECT_EQ(sheet->publishLink()->accessibleName(), QStringLiteral("Or publish to social media..."));

    QTest::mouseClick(sheet->showFileButton(), Qt::LeftButton);
    ASSERT_EQ(workspace.revealed.size(), 1u);
    EXPECT_EQ(workspace.revealed[0], outputPath("Holiday.mp4"));
    QTest::mouseClick(sheet->openFileButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);

    // A second export goes straight to the chosen file, without a panel; no audio this time.
    QTest::mouseClick(sheet->includeAudioSwitch(), Qt::LeftButton);
    // Fatal, because the last check of this test means nothing if the switch did not take.
    ASSERT_FALSE(sheet->exportSettings().includeAudio);
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    EXPECT_EQ(panelRequests.size(), 1u);
    // Checked with no wait: if the first export's message were still up, the wait below could end
    // on it before the second export had finished.
    EXPECT_FALSE(sheet->successRow()->isVisibleTo(sheet.get()));
    ASSERT_TRUE(waitFor([&] { return sheet->showSuccessMessage(); }));
    // An empty object means no audio stream. The path is the same as before, so this also shows
    // that the second export replaced the first file.
    EXPECT_TRUE(streamOfType(probeWithFfprobe(outputPath("Holiday.mp4")), "audio").isEmpty());
}

// The sheet's default export, H.265 at High, of an 8K project (one frame: 1 s at 1 fps) runs when
// the memory free covers what the export needs, and is refused with the figures when it does not.
TEST_F(ExportViewTest, AnEightKExportAtTheDefaultCodecRunsWhenItFitsInTheMemoryFree) {
    ProjectSettings settings;
    settings.width = 7680;
    settings.height = 4320;
    settings.frameRate = 1;
    Project project(QStringLiteral("Wide"), settings);
    Clip clip(fixtureMedia(toneVideo(), 3, 320, 180), 0);
    // Cuts the 3 s clip to 1 s, which at 1 fps leaves a single 8K frame to encode.
    clip.mediaDuration = 1;
    project.timeline.videoTracks.front().clips.push_back(clip);
    app().createProjectFromTemplate(project);
    using Plan = detail::ExportMemoryPlan;
    // Has to be the preset that the sheet's defaults lead to, H.265 at High, or the limit worked
    // out below would belong to another export. The loop asserts both defaults for that reason.
    const ExportSessionPreset* preset = findExportSessionPreset(ExportPresetName::hevcHighestQuality);
    ASSERT_TRUE(preset);
    // Asks the plan for its own figure, so the test follows the formula when it changes instead of
    // repeating a number.
    const double needs = Plan::leastBytes(QSize(7680, 4320), Plan::encoderOf(*preset));
    struct Case {
        double available;
        bool runs;
        const char* file;
    };
    // One megabyte below the need and one above it, so the two cases sit close on either side of
    // the limit.
    for (const Case& c : {Case{needs - 1e6, false, "Tight.mp4"}, Case{needs + 1e6, true, "Wide.mp4"}}) {
        SCOPED_TRACE(c.file);
        auto sheet = makeSheet();
        ASSERT_EQ(sheet->exportSettings().codec, ExportCodec::h265);
        ASSERT_EQ(sheet->exportSettings().quality, ExportQuality::high);
        panelAnswer = QUrl::fromLocalFile(outputPath(QString::fromLatin1(c.file)));
        // Replaces the machine's own figure, so the decision does not depend on how much memory
        // happens to be free.
        Plan::setAvailableBytesForTesting(c.available);
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        // Ends on success or on an error, so a refusal does not have to sit out the two minutes
        // allowed.
        const bool ended = waitFor([&] { return sheet->showSuccessMessage() || sheet->errorLabel()->isVisibleTo(sheet.get()); }, 120000);
        // Put back before the assertion, which leaves the test when it fails and would otherwise
        // pass the made-up figure on to later tests.
        Plan::setAvailableBytesForTesting(std::nullopt);
        ASSERT_TRUE(ended);
        if (c.runs) {
            EXPECT_TRUE(sheet->showSuccessMessage()) << sheet->errorLabel()->text().toStdString();
            const QJsonObject video = streamOfType(probeWithFfprobe(outputPath("Wide.mp4")), "video");
            EXPECT_EQ(video["codec_name"].toString(), "hevc");
            EXPECT_EQ(video["width"].toInt(), 7680);
        } else {
            EXPECT_TRUE(sheet->errorLabel()->text().contains("There is not enough memory to export at 7680×4320"))
                << sheet->errorLabel()->text().toStdString();
            // A refused export must not leave even an empty file behind.
            EXPECT_FALSE(QFileInfo::exists(outputPath("Tight.mp4")));
        }
    }
}

// The destination starts in the videos folder, or in home when the desktop names one that was
// never made; Browse opens where the destination lies.
TEST_F(ExportViewTest, TheSavePanelStartsInAFolderThatExists) {
    openClipProject(1);
    auto sheet = makeSheet();
    // No answer is set yet, so this panel counts as cancelled and the proposed destination stays.
    QTest::mouseClick(sheet->browseButton(), Qt::LeftButton);
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].directory, movies.path());
    EXPECT_EQ(panelRequests[0].proposedFileName, QStringLiteral("Holiday.mp4"));

    panelAnswer = QUrl::fromLocalFile(outputPath("Elsewhere.mp4"));
    // The first click picks the new file, the second shows where the panel opens after that. With
    // the one before, that makes three requests, the last at index 2.
    QTest::mouseClick(sheet->browseButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->browseButton(), Qt::LeftButton);
    ASSERT_EQ(panelRequests.size(), 3u);
    EXPECT_EQ(panelRequests[2].directory, out.path()) << "the chosen destination's folder";
    EXPECT_EQ(panelRequests[2].proposedFileName, QStringLiteral("Elsewhere.mp4"));
    // The sheet goes before its folder is removed, so the next one has to find its starting folder
    // anew.
    sheet.reset();

    ASSERT_TRUE(movies.remove()); // a videos folder the desktop names but nobody made
    // Forgetting the earlier requests makes index 0 below the new sheet's first one.
    panelRequests.clear();
    panelAnswer.reset();
    sheet = makeSheet();
    EXPECT_EQ(QFileInfo(sheet->destinationURL()->toLocalFile()).absolutePath(), QDir::homePath());
    QTest::mouseClick(sheet->browseButton(), Qt::LeftButton);
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].directory, QDir::homePath());
}

TEST_F(ExportViewTest, CancelMidwayLeavesNoFile) {
    // Six clips, 18 s, give the export enough work to be caught midway.
    openClipProject(6);
    auto sheet = makeSheet();
    panelAnswer = QUrl::fromLocalFile(outputPath("Long.mp4"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    // Some progress shows that encoding is under way, so the cancel interrupts real work and not
    // an export still waiting to start.
    ASSERT_TRUE(waitFor([&] { return sheet->exportService().progress.get() > 0.05; }));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->errorLabel()->isVisibleTo(sheet.get()); }));
    EXPECT_EQ(sheet->errorLabel()->text(), QStringLiteral("⚠ Export was cancelled."));
    EXPECT_FALSE(sheet->successRow()->isVisibleTo(sheet.get()));
    EXPECT_EQ(app().toastMessage.get().value_or(QString()), "Export failed: Export was cancelled.");
    // The message may show before the run has wound up, so the folder is looked at once no run is
    // left.
    ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
    // Looks at the whole folder, hidden entries included, so a partial file under some other name
    // is found too.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ExportViewTest, AnExportOutlivesItsSheet) {
    openClipProject(2);
    auto sheet = makeSheet();
    panelAnswer = QUrl::fromLocalFile(outputPath("Closed.mp4"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    // The run must have started before the sheet goes, or there would be nothing to outlive it.
    ASSERT_TRUE(waitFor([&] { return sheet->exportService().isExporting.get(); }));
    sheet.reset();
    // Read straight after the sheet is destroyed: the run is held by the fixture's runs and not by
    // the sheet.
    EXPECT_EQ(runs.runningCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
    EXPECT_TRUE(QFileInfo::exists(outputPath("Closed.mp4")));
    // With no sheet left to show the result, the app's toast is where the user learns of it.
    EXPECT_EQ(app().toastMessage.get().value_or(QString()), "Export completed successfully");
}

TEST_F(ExportViewTest, UnreadableClipsAreNamedAndLeftOutOnlyWhenAsked) {
    Project project(QStringLiteral("Gaps"), smallSettings());
    auto& clips = project.timeline.videoTracks.front().clips;
    clips.push_back(Clip(fixtureMedia(toneVideo(), 3, 320, 180), 0));
    // Points at a file never created in the output folder and starts where the first clip ends, so
    // leaving it out affects the second half of the timeline.
    clips.push_back(Clip(fixtureMedia(QDir(out.path()).filePath("gone.mp4"), 3, 320, 180), 3));
    app().createProjectFromTemplate(project);
    auto sheet = makeSheet();
    panelAnswer = QUrl::fromLocalFile(outputPath("Gaps.mp4"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->unreadableBox()->isVisibleTo(sheet.get()); }));
    EXPECT_TRUE(sheet->unreadableLabel()->text().contains("gone.mp4 (missing)"));
    // The question comes before anything is written, so the file cannot exist yet.
    EXPECT_FALSE(QFileInfo::exists(outputPath("Gaps.mp4")));
    // Stop: nothing written, the notice goes.
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->unreadableBox()->isVisibleTo(sheet.get()));
    // Again, and this time go on without it.
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    // The destination was chosen on the first try, so this click leads straight to the same
    // question.
    ASSERT_TRUE(waitFor([&] { return sheet->unreadableBox()->isVisibleTo(sheet.get()); }));
    QTest::mouseClick(sheet->withoutClipsButton(), Qt::LeftButton);
    // Ends on an error as well, so a failed export is reported with its message below instead of
    // as a timeout.
    ASSERT_TRUE(waitFor([&] { return sheet->showSuccessMessage() || sheet->errorLabel()->isVisibleTo(sheet.get()); }));
    EXPECT_TRUE(sheet->showSuccessMessage()) << sheet->errorLabel()->text().toStdString();
    EXPECT_TRUE(QFileInfo::exists(outputPath("Gaps.mp4")));
}

// Through the real main window: the project opens in the editor, Ctrl+E shows the sheet, the
// export is picked a destination and run; a second one cancelled midway leaves nothing.
TEST_F(ExportViewTest, JourneyFromTheEditorWithCtrlE) {
    MainWindowServices services;
    services.start = startServices();
    services.editor.defaults = &env.defaults;
    services.editor.timeline.clock = &env.clock;
    services.editor.timeline.compositionBuilder = &composition;
    // Builds the real sheet on the fixture's runs and panel answer, so this test can steer and
    // watch an export started from the main window.
    services.exportSheet = [this](AppState& state, QWidget* host) -> QDialog* {
        ExportSheetServices s;
        s.runs = &runs;
        s.presets = &presets;
        s.workspace = &workspace;
        s.moviesFolder = movies.path();
        s.savePanel = [this](const SavePanelRequest&, std::function<void(std::optional<QUrl>)> done) {
            done(panelAnswer);
        };
        return new ExportView(state, s, host);
    };
    MainWindow window(app(), services);
    window.resize(1280, 800);
    window.show();
    // Keyboard shortcuts go to the active window, so Ctrl+E would have no effect without this.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    openClipProject(6);
    ASSERT_TRUE(waitFor([&] { return window.editor() != nullptr; }, 5000));

    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return window.exportSheet()->sheet() != nullptr; }, 5000));
    // The window hands back a plain dialog; the cast gives null if it is not the export sheet.
    auto* sheet = qobject_cast<ExportView*>(window.exportSheet()->sheet());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->codecChip(ExportCodec::h264), Qt::LeftButton);
    // Differs from the project's 30 fps, so the 25/1 probed below can come from this chip alone.
    QTest::mouseClick(sheet->frameRateChip(ExportFrameRateOption::fps25), Qt::LeftButton);
    panelAnswer = QUrl::fromLocalFile(outputPath("Journey")); // the extension is added
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->showSuccessMessage(); }));
    const QJsonObject probe = probeWithFfprobe(outputPath("Journey.mp4"));
    // Six clips of 3 s make 18 s; the margin is one frame at 25 fps plus 0.03 s, 0.07 s in all.
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 18.0, 1.0 / 25 + 0.03);
    const QJsonObject video = streamOfType(probe, "video");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), 320);
    EXPECT_EQ(video["r_frame_rate"].toString(), "25/1");
    EXPECT_EQ(streamOfType(probe, "audio")["codec_name"].toString(), "aac");

    // A second export to another file, cancelled midway, leaves neither it nor a partial file.
    QFile::remove(outputPath("Journey.mp4"));
    sheet->reject();
    // Waits until the old sheet is gone, or the wait after the next Ctrl+E could be satisfied by
    // it.
    ASSERT_TRUE(waitFor([&] { return window.exportSheet()->sheet() == nullptr; }, 5000));
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return window.exportSheet()->sheet() != nullptr; }, 5000));
    // The earlier pointer belongs to the closed sheet, so it is fetched again.
    sheet = qobject_cast<ExportView*>(window.exportSheet()->sheet());
    panelAnswer = QUrl::fromLocalFile(outputPath("Cancelled.mp4"));
    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->exportService().progress.get() > 0.05; }));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
    // The first movie was removed above, so the folder must be completely empty here.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ExportViewTest, TheChosenAudioBitRateReachesTheEncoder) {
    openClipProject(1);
    auto sheet = makeSheet();
    // The rate a new sheet starts with. None of the rates tried below equals it, so a choice that
    // is ignored cannot pass.
    EXPECT_EQ(sheet->exportSettings().audioBitRate, 192000);
    EXPECT_TRUE(sheet->audioBitRateChip(192000)->isSelected());
    // The row shows only while there is audio to encode.
    QTest::mouseClick(sheet->includeAudioSwitch(), Qt::LeftButton);
    EXPECT_FALSE(sheet->audioBitRateRow()->isVisibleTo(sheet.get()));
    QTest::mouseClick(sheet->includeAudioSwitch(), Qt::LeftButton);
    EXPECT_TRUE(sheet->audioBitRateRow()->isVisibleTo(sheet.get()));

    QTest::mouseClick(sheet->codecChip(ExportCodec::h264), Qt::LeftButton);
    // Chosen rate to the rate measured in the file, compared once all three exports are done.
    std::map<std::int64_t, int> encoded;
    for (std::int64_t rate : {std::int64_t(96000), std::int64_t(128000), std::int64_t(320000)}) {
        // 96000 has no chip, so it is set by the call that takes any value, and no chip may then
        // look selected.
        if (rate != 96000) {
            QTest::mouseClick(sheet->audioBitRateChip(rate), Qt::LeftButton);
        } else {
            sheet->selectAudioBitRate(rate); // a preset's own value, not one of the chips
            for (std::int64_t chip : ExportView::audioBitRateChoices)
                EXPECT_FALSE(sheet->audioBitRateChip(chip)->isSelected());
        }
        EXPECT_EQ(sheet->exportSettings().audioBitRate, rate);
        const QString file = outputPath(QStringLiteral("Audio%1.mp4").arg(rate));
        panelAnswer = QUrl::fromLocalFile(file);
        // The new sheet starts from its defaults, so codec and rate are chosen again on it; the
        // clicks above tested the controls of the previous one.
        sheet = makeSheet(); // each export to a file of its own, through a fresh sheet
        QTest::mouseClick(sheet->codecChip(ExportCodec::h264), Qt::LeftButton);
        sheet->selectAudioBitRate(rate);
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet->showSuccessMessage() || sheet->errorLabel()->isVisibleTo(sheet.get()); }));
        ASSERT_TRUE(sheet->showSuccessMessage()) << sheet->errorLabel()->text().toStdString();
        const QJsonObject audio = streamOfType(probeWithFfprobe(file), "audio");
        EXPECT_EQ(audio["codec_name"].toString(), "aac");
        encoded[rate] = audio["bit_rate"].toString().toInt();
    }
    // The stream's bit rate follows the choice (the encoder may spend a little less on a tone).
    EXPECT_LE(encoded[96000], 96000 * 1.1);
    // Compares the files with each other, which holds even if the encoder stays somewhat below
    // each rate asked for.
    EXPECT_GT(encoded[128000], encoded[96000]);
    // If the 128000 file uses its full rate, the bound is 192000, so the largest choice has to
    // land clearly above the default and not just above its neighbour.
    EXPECT_GT(encoded[320000], encoded[128000] * 3 / 2);
}

// An export goes on after its sheet closes: the editor's toolbar shows how far it is and can
// cancel it, and the word goes once the export ends.
TEST_F(ExportViewTest, TheToolbarShowsAnExportThatRunsOnAfterItsSheetCloses) {
    MainWindowServices services;
    services.start = startServices();
    services.defaults = &env.defaults;
    services.editor.defaults = &env.defaults;
    services.editor.timeline.clock = &env.clock;
    services.editor.timeline.compositionBuilder = &composition;
    // The toolbar must watch the same runs that the sheet starts, otherwise it would not see the
    // export.
    services.editor.exportRuns = &runs;
    services.exportSheet = [this](AppState& state, QWidget* host) -> QDialog* {
        ExportSheetServices s;
        s.runs = &runs;
        s.presets = &presets;
        s.workspace = &workspace;
        s.moviesFolder = movies.path();
        s.savePanel = [this](const SavePanelRequest&, std::function<void(std::optional<QUrl>)> done) {
            done(panelAnswer);
        };
        return new ExportView(state, s, host);
    };
    app().setHasCompletedOnboarding(true);
    MainWindow window(app(), services);
    window.show();
    openClipProject(6);
    ASSERT_TRUE(waitFor([&] { return window.editor() != nullptr; }, 5000));
    auto* status = qobject_cast<ExportProgressView*>(window.editor()->toolbar()->exportStatus());
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible()) << "nothing runs yet";

    // Both passes use one window, so the second also shows that the status comes back after it has
    // been hidden once.
    for (const char* name : {"Finished.mp4", "Cancelled.mp4"}) {
        SCOPED_TRACE(name);
        const bool cancel = QByteArray(name) == "Cancelled.mp4";
        // Opens the sheet through the app's state instead of the shortcut, and the sheet is there
        // without a wait.
        app().isShowingExportSheet = true;
        auto* sheet = qobject_cast<ExportView*>(window.exportSheet()->sheet());
        ASSERT_NE(sheet, nullptr);
        panelAnswer = QUrl::fromLocalFile(outputPath(QString::fromLatin1(name)));
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        // The progress has no value while nothing runs, hence the 0. A low mark leaves most of the
        // export still to come once the sheet is closed.
        ASSERT_TRUE(waitFor([&] { return runs.progress.get().value_or(0) > 0.02; }));
        EXPECT_FALSE(status->isVisible()) << "the sheet shows its own progress";
        // From here on the sheet pointer is not used, since closing may have destroyed it.
        app().isShowingExportSheet = false; // closed; the export runs on
        QApplication::processEvents();
        ASSERT_TRUE(status->isVisible());
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("Exporting ")));
        EXPECT_EQ(status->button()->buttonStyle().title, status->text());
        // The bar has to keep moving with the sheet closed, not just show where it stood at that
        // moment.
        ASSERT_TRUE(waitFor([&] { return status->bar()->value() > 20; }));
        if (cancel) {
            // The menu is built on request and handed over, so the test owns it and deletes it.
            std::unique_ptr<QMenu> menu(status->button()->buildMenu());
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Cancel Export"));
            menu->actions()[0]->trigger();
        }
        // Both passes end here, one by finishing and one by its cancel, and the status must go in
        // either case.
        ASSERT_TRUE(waitFor([&] { return runs.runningCount() == 0; }));
        EXPECT_FALSE(status->isVisible()) << "the word goes once the export ends";
        // No value, which is not the same as a progress of 0: nothing is running any more.
        EXPECT_FALSE(runs.progress.get().has_value());
        if (cancel) {
            EXPECT_EQ(app().toastMessage.get().value_or(QString()), "Export failed: Export was cancelled.");
            EXPECT_FALSE(QFileInfo::exists(outputPath(QString::fromLatin1(name))));
        } else {
            EXPECT_EQ(app().toastMessage.get().value_or(QString()), "Export completed successfully");
            EXPECT_TRUE(QFileInfo::exists(outputPath(QString::fromLatin1(name))));
        }
    }
}

} // namespace
} // namespace cutova::testing
