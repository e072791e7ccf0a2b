// The record sheet in the editor window over a private X server (Xvfb) with the synthetic camera
// and microphone: opened from the toolbar, a screen and a camera recording kept on the timeline
// with their files in the recordings folder; closing during a recording, a copy that fails,
// Discard, refused access; and the region picker, floating preview and level meter as widgets.
#include "support/AccessibleNames.h"
#include "app/editor/EditorTestSupport.h"
#include "support/WaitFor.h"
#include "support/MediaFixtures.h"
#include "support/XTestWindow.h"
#include "support/XvfbServer.h"

#include "app/SheetPresenter.h"
#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "playback/MediaFileImporter.h"
#include "recording/CapturePreviewViews.h"
#include "recording/FloatingRecordingPreview.h"
#include "recording/RecordSheet.h"
#include "recording/RecordingService.h"
#include "recording/RegionSelectionOverlay.h"
#include "recording/ScreenPreviewSink.h"
#include "design/OptionChip.h"
#include "text/TextInspectorControls.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <limits>

namespace cutova::testing {
namespace {

// A press, two moves and a release with the left button held throughout.
void recordSheetDrag(QWidget* w, QPointF from, QPointF to) {
    // The events are built by hand because each has to say which button changed and which are
    // held. sendEvent delivers them before it returns, so callers can check the widget straight
    // after the drag.
    QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The stop halfway gives the widget a first move that differs from the final position, so a
    // drag that begins on the first move still has to follow the second.
    const QPointF mid = (from + to) / 2;
    QMouseEvent move1(QEvent::MouseMove, mid, w->mapToGlobal(mid), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move1);
    QMouseEvent move2(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move2);
    QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// One X server serves the whole suite, while each test gets its own service, so no recording state
// passes from one test to the next.
class RecordSheetTest : public EditorTest {
  protected:
    static void SetUpTestSuite() {
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
        xvfb = new XvfbServer(QSize(640, 360));
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
        // The override is static and therefore outlives a test's service. It is cleared before and
        // after each test, so that a test that denies access cannot affect the others.
        RecordingService::setAuthorizationForTesting(std::nullopt);
        service = std::make_unique<RecordingService>();
    }
    void TearDown() override {
        RecordingService::setAuthorizationForTesting(std::nullopt);
        // The service is missing when SetUp skipped the test. Otherwise any recording a test left
        // behind is dropped here, before the fixture destroys the service.
        if (service) service->resetRecording();
    }

    EditorServices recordServices() {
        EditorServices s = editorServices();
        // The sheet works on the fixture's service through a plain pointer. That holds because the
        // editor is a local of the test body and is gone before the service is.
        s.panels.recordSheet = [this](EditorContext& c, QWidget* host) {
            return new RecordSheet(c.timelineVM, c.appState, {service.get(), nullptr}, host);
        };
        return s;
    }

    // The result is null when no sheet is shown. A sheet belongs to one opening: after it has
    // closed, earlier pointers must not be used, and the tests call this again for a new one.
    RecordSheet* openFromToolbar(EditorView& editor) {
        QTest::mouseClick(editor.toolbar()->recordChip(), Qt::LeftButton);
        return qobject_cast<RecordSheet*>(editor.recordSheet()->sheet());
    }

    // Starts with the sheet's button and waits until the service records.
    bool startAndWaitForRecording(RecordSheet* sheet) {
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        // The service's state is awaited and not the sheet's phase, because the sheet already
        // shows its recording phase before the access checks have run.
        return waitFor([&] { return service->state->kind == RecordingState::Kind::recording; }, 30000);
    }

    // Records for `seconds`, stops with the sheet's button and waits for the review.
    bool recordAndReview(RecordSheet* sheet, double seconds) {
        if (!startAndWaitForRecording(sheet)) return false;
        // The length is measured by the service's own clock, so a slow start of the capture does
        // not shorten the recording. The first step that fails or times out ends the helper with
        // false.
        if (!waitFor([&] { return service->elapsedTime.get() >= seconds; }, 30000)) return false;
        QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
        return waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000);
    }

    static inline XvfbServer* xvfb = nullptr;
    std::unique_ptr<RecordingService> service;
};

TEST_F(RecordSheetTest, screenRecordingFromTheToolbarLandsOnTheTimelineFromTheRecordingsFolder) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::configure);
    EXPECT_EQ(sheet->selection().sourceType, RecordingSourceType::screen);
    // The private server has a single screen, and its number starts at 0, so the list holds
    // exactly "Display 0".
    ASSERT_EQ(sheet->displayPicker()->count(), 1);
    EXPECT_EQ(sheet->displayPicker()->currentText(), QString::fromUtf8("Display 0 (640\u00D7360)"));
    EXPECT_EQ(sheet->selection().selectedMicrophoneID, QStringLiteral("synthetic:microphone"))
        << "the first microphone, not None";
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // The fill is checked besides the enabled state because the button shows both: it has the
    // accent colour here and the muted one when nothing can be recorded.
    EXPECT_EQ(sheet->startButton()->buttonStyle().fill, CutovaColors::accent());
    // Every button of each phase has a name a screen reader can say.
    EXPECT_EQ(cutova::test::unnamedControls(*sheet), QStringList());
    EXPECT_EQ(sheet->startButton()->accessibleName(), sheet->startButton()->buttonStyle().title);
    EXPECT_FALSE(sheet->startButton()->accessibleName().isEmpty());

    ASSERT_TRUE(startAndWaitForRecording(sheet));
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::recording);
    EXPECT_EQ(cutova::test::unnamedControls(*sheet), QStringList());
    EXPECT_EQ(sheet->stopButton()->accessibleName(), QStringLiteral("Stop Recording"));
    EXPECT_EQ(sheet->sourceDescriptionLabel()->text(), QStringLiteral("Display 0"));
    // The floating preview shows the live picture in the screen's bottom-right corner.
    DraggablePanel* pip = sheet->pipPanelController().panel();
    ASSERT_NE(pip, nullptr);
    EXPECT_TRUE(pip->isVisible());
    // The expected frame comes from the rule function, whose numbers are tested on their own. This
    // line checks that the panel really is placed by it, on the primary screen's available area.
    EXPECT_EQ(pip->geometry(), floatingPreviewFrame(QGuiApplication::primaryScreen()->availableGeometry()));
    EXPECT_TRUE(sheet->visibleLevelMeters().empty()) << "no microphone included";

    ASSERT_TRUE(waitFor([&] { return service->elapsedTime.get() >= 2.0; }, 30000));
    // Only the start of the text is compared, since the exact time depends on the machine. Any
    // recording shorter than ten seconds begins with "00:0".
    EXPECT_TRUE(sheet->timeLabel()->text().startsWith(QStringLiteral("00:0"))) << sheet->timeLabel()->text().toStdString();
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000));
    EXPECT_EQ(sheet->pipPanelController().panel(), nullptr) << "the preview closes with the recording";
    EXPECT_EQ(sheet->reviewTitle()->text(), QStringLiteral("Recording Complete"));
    // isVisibleTo asks whether the line would be seen if the sheet were, so the answer depends on
    // the line itself and not on the state of the windows above it.
    EXPECT_FALSE(sheet->stopNoticeLine()->isVisibleTo(sheet));
    ASSERT_TRUE(sheet->completedURL().has_value());
    const QString temporary = sheet->completedURL()->toLocalFile();
    EXPECT_TRUE(QFileInfo::exists(temporary));
    // The info values are read by position: 0 is the length and 2 the file format.
    EXPECT_EQ(sheet->infoValue(2)->text(), QStringLiteral("MOV"));
    EXPECT_TRUE(sheet->infoValue(0)->text().startsWith(QStringLiteral("00:0")));
    EXPECT_GT(sheet->recordedFileSize(), 0);
    EXPECT_EQ(cutova::test::unnamedControls(*sheet), QStringList());
    EXPECT_FALSE(sheet->addToTimelineButton()->accessibleName().isEmpty());
    EXPECT_FALSE(sheet->addToLibraryButton()->accessibleName().isEmpty());

    // One press: the buttons are disabled while the copy runs, so a second press places nothing more.
    QTest::mouseClick(sheet->addToTimelineButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isCopying());
    EXPECT_FALSE(sheet->addToTimelineButton()->isEnabled());
    EXPECT_FALSE(sheet->addToLibraryButton()->isEnabled());
    EXPECT_FALSE(sheet->discardButton()->isEnabled());
    // Direct calls go past the disabled buttons, so the methods themselves must turn away a second
    // request while a copy runs. If one got through, the counts of media and clips below would be
    // 2.
    sheet->addToTimeline();
    sheet->addToLibrary();
    // A sheet that has closed shows as null in the presenter. The old pointer is not touched from
    // here on, which is why the temporary path was stored earlier.
    ASSERT_TRUE(waitFor([&] { return editor->recordSheet()->sheet() == nullptr; }, 30000));
    EXPECT_FALSE(app().isShowingRecordSheet.get());

    ASSERT_EQ(app().mediaReferences->size(), 1u);
    const MediaReference& media = app().mediaReferences->front();
    // Both sides are made absolute before the comparison, so a relative folder path cannot make
    // equal folders look different.
    EXPECT_EQ(QFileInfo(media.url.toLocalFile()).absolutePath(), QFileInfo(MediaFileImporter::recordingsDirectory()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(media.url.toLocalFile()));
    EXPECT_EQ(media.mediaType, MediaType::video);
    const Timeline& timeline = app().currentProject->value().timeline;
    std::size_t clips = 0;
    // Video and audio tracks are both counted. Without a microphone the recording must place one
    // clip in total, and an extra audio clip beside the picture would make it two.
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                ++clips;
                EXPECT_EQ(clip.mediaReference.url, media.url);
            }
    EXPECT_EQ(clips, 1u);
    EXPECT_FALSE(QFileInfo::exists(temporary)) << "the project has its own copy";
    // Idle shows that the service has let go of the recording; were it still completed, the next
    // sheet would open with its review.
    EXPECT_EQ(service->state->kind, RecordingState::Kind::idle);
}

TEST_F(RecordSheetTest, cameraRecordingWithPreviewLandsOnTheTimeline) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->sourceTab(RecordingSourceType::camera), Qt::LeftButton);
    EXPECT_EQ(sheet->selection().sourceType, RecordingSourceType::camera);
    // Asserted before the wait because the lambda dereferences the session on each round.
    ASSERT_NE(sheet->cameraPreviewSession(), nullptr) << "the camera tab previews the chosen camera";
    ASSERT_TRUE(waitFor([&] { return sheet->cameraPreviewSession()->framesShown() > 0; }, 30000));
    QTest::mouseClick(sheet->sourceTab(RecordingSourceType::audio), Qt::LeftButton);
    EXPECT_EQ(sheet->cameraPreviewSession(), nullptr) << "leaving the tab stops the preview";
    QTest::mouseClick(sheet->sourceTab(RecordingSourceType::camera), Qt::LeftButton);
    // The tab was left and chosen again, so this is a preview started anew: stopping one must not
    // prevent the next.
    ASSERT_NE(sheet->cameraPreviewSession(), nullptr);

    // While it records, the camera is shown from the recording's own frames.
    ASSERT_TRUE(startAndWaitForRecording(sheet));
    // Starting the recording changes where the preview gets its pictures, so the session is looked
    // up again and awaited instead of being kept from before.
    ASSERT_TRUE(waitFor([&] { return sheet->cameraPreviewSession() != nullptr; }, 10000));
    EXPECT_NE(sheet->cameraPreviewSession()->tappedSession(), nullptr) << "no second reader of the camera";
    // More than two frames show that pictures keep coming from the recording and that it was not a
    // single still.
    ASSERT_TRUE(waitFor([&] { return sheet->cameraPreviewSession()->framesShown() > 2; }, 30000));
    EXPECT_FALSE(sheet->cameraPreviewSession()->latestFrame().isNull());
    ASSERT_TRUE(waitFor([&] { return service->elapsedTime.get() >= 2.0; }, 30000));
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000));
    EXPECT_EQ(sheet->cameraPreviewSession(), nullptr) << "the preview ends with the recording";
    EXPECT_EQ(sheet->infoValue(2)->text(), QStringLiteral("MOV"));
    QTest::mouseClick(sheet->addToTimelineButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return editor->recordSheet()->sheet() == nullptr; }, 30000));
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    const MediaReference& media = app().mediaReferences->front();
    EXPECT_TRUE(media.url.toLocalFile().startsWith(MediaFileImporter::recordingsDirectory()));
    // The service counted at least 2.0 seconds. The half second allowed here covers time without
    // pictures at the start and the end.
    EXPECT_GE(media.duration, 1.5);
    const Timeline& timeline = app().currentProject->value().timeline;
    // front() on an empty list is undefined, so the sizes are asserted before the clip is read.
    ASSERT_FALSE(timeline.videoTracks.empty());
    ASSERT_EQ(timeline.videoTracks.front().clips.size(), 1u);
    EXPECT_EQ(timeline.videoTracks.front().clips.front().mediaReference.url, media.url);
}

TEST_F(RecordSheetTest, closingDuringARecordingOffersItForReview) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    // The test takes a recording through three endings in turn: closed while it runs, closed while
    // it is reviewed, and taken away with the sheet while it runs. In none of them may the
    // recording be lost.
    sheet->selectSourceType(RecordingSourceType::audio);
    ASSERT_TRUE(startAndWaitForRecording(sheet));
    EXPECT_EQ(sheet->visibleLevelMeters().size(), 1u) << "an audio recording shows one meter";
    // Some sound is in: a recording stopped before its first sample has nothing to offer.
    ASSERT_TRUE(waitFor([&] { return service->elapsedTime.get() >= 0.5; }, 30000));
    // The close button stops the recording and the sheet stays for its review.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000));
    // It must be the same sheet, not a new one: this first press of the close button only stops
    // the recording.
    ASSERT_EQ(editor->recordSheet()->sheet(), sheet);
    EXPECT_EQ(sheet->infoValue(2)->text(), QStringLiteral("M4A"));
    // Copied out of the sheet, because the sheet is gone when the file and the next sheet's URL
    // are compared with it.
    const QUrl first = *sheet->completedURL();
    EXPECT_TRUE(QFileInfo::exists(first.toLocalFile()));
    // Closed in review, the recording stays with the service and the next sheet offers it again.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return editor->recordSheet()->sheet() == nullptr; }, 5000));
    EXPECT_TRUE(QFileInfo::exists(first.toLocalFile()));
    sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::review);
    EXPECT_EQ(sheet->completedURL(), first);
    // Discarding brings this sheet back to its set-up, so the next recording can start in it
    // without another opening.
    QTest::mouseClick(sheet->discardButton(), Qt::LeftButton);

    // A sheet that goes away while recording (the project closes) stops it; the next one reviews it.
    sheet->selectSourceType(RecordingSourceType::audio);
    ASSERT_TRUE(startAndWaitForRecording(sheet));
    ASSERT_TRUE(waitFor([&] { return service->elapsedTime.get() >= 0.5; }, 30000));
    // Clearing the flag takes the sheet away without its close button, so nothing keeps it for a
    // review. From here the pointer is not used, and the end of the recording is read from the
    // service.
    app().isShowingRecordSheet = false;
    ASSERT_TRUE(waitFor([&] { return service->state->kind == RecordingState::Kind::completed; }, 30000));
    // Events left over from the closing are run before another sheet is asked for.
    QApplication::processEvents();
    sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::review);
    ASSERT_TRUE(sheet->completedURL().has_value());
    EXPECT_TRUE(QFileInfo::exists(sheet->completedURL()->toLocalFile()));
}

TEST_F(RecordSheetTest, failedCopyKeepsTheRecordingUntilItIsPlacedAndSaysSo) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    sheet->selectSourceType(RecordingSourceType::audio);
    ASSERT_TRUE(recordAndReview(sheet, 0.5));
    const QString temporary = sheet->completedURL()->toLocalFile();
    // A folder under the recording's name in the recordings folder: the copy cannot land.
    const QString blocked = MediaFileImporter::recordingsDirectory() + QLatin1Char('/') + QFileInfo(temporary).fileName();
    // The folder has exactly the path the copy would be written to. The file put inside keeps it
    // from being empty, so it cannot simply be removed to make room.
    ASSERT_TRUE(QDir().mkpath(blocked));
    QFile inside(blocked + QStringLiteral("/keep"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    QTest::mouseClick(sheet->addToLibraryButton(), Qt::LeftButton);
    // The end of the copying is awaited and not the closing of the sheet, which must not happen
    // here.
    ASSERT_TRUE(waitFor([&] { return !sheet->isCopying(); }, 30000));
    EXPECT_EQ(editor->recordSheet()->sheet(), sheet) << "the sheet stays";
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::review);
    // Asserted first, since the next check dereferences the optional.
    ASSERT_TRUE(sheet->copyError().has_value());
    // What went wrong, why, and what the user can do.
    EXPECT_EQ(*sheet->copyError(),
              QStringLiteral("The recording could not be copied into the project's recordings folder, so it was not "
                             "added. Could not copy to \u201C%1\u201D: a folder has that name. It is kept here: try "
                             "again, or discard it.")
                  .arg(QFileInfo(temporary).fileName()));
    // The message has to reach the user as well, so the label is looked up by its object name and
    // compared with the stored error.
    const auto* errorLine = sheet->findChild<QLabel*>(QStringLiteral("copyErrorLine"));
    ASSERT_NE(errorLine, nullptr);
    EXPECT_TRUE(errorLine->isVisible());
    EXPECT_EQ(errorLine->text(), *sheet->copyError());
    EXPECT_TRUE(QFileInfo::exists(temporary));
    EXPECT_TRUE(app().mediaReferences->empty()) << "nothing refers to the temporary file";
    EXPECT_TRUE(sheet->addToLibraryButton()->isEnabled());
    // The service still holds the finished recording, which is what makes the second try below
    // possible.
    EXPECT_EQ(service->state->kind, RecordingState::Kind::completed);

    // With the obstacle gone the same button is pressed again in the same sheet, and the copy ends
    // up under the recording's own name, without a number or suffix added.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    QTest::mouseClick(sheet->addToLibraryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return editor->recordSheet()->sheet() == nullptr; }, 30000));
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().url.toLocalFile(),
              MediaFileImporter::recordingsDirectory() + QLatin1Char('/') + QFileInfo(temporary).fileName());
    EXPECT_EQ(app().mediaReferences->front().mediaType, MediaType::audio);
}

TEST_F(RecordSheetTest, discardDeletesTheFileAndKeepsTheChoices) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    sheet->selectSourceType(RecordingSourceType::audio);
    // A copy of the selection and not a reference, so it still holds the choices made before the
    // recording when they are compared after the discard.
    const RecordSelection before = sheet->selection();
    ASSERT_TRUE(recordAndReview(sheet, 0.3));
    const QString temporary = sheet->completedURL()->toLocalFile();
    // The key goes to the sheet itself, as it would when no button has the focus. A default button
    // would react to it, and the file would be gone.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(QFileInfo::exists(temporary)) << "Return never discards";
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::review);
    // "Discard" is the kit's button shaped like "Add to Library" beside it, its title in the
    // error colour, not a native push button.
    auto* discard = qobject_cast<PlainButton*>(sheet->findChild<QAbstractButton*>(QStringLiteral("discardButton")));
    ASSERT_NE(discard, nullptr);
    // The shape is compared with the neighbour's own style instead of fixed numbers, so both
    // buttons may be restyled together and the test still holds.
    const PlainButtonStyle& neighbour = sheet->addToLibraryButton()->buttonStyle();
    EXPECT_EQ(discard->buttonStyle().title, QStringLiteral("Discard"));
    EXPECT_EQ(discard->buttonStyle().foreground, CutovaColors::error());
    EXPECT_EQ(discard->buttonStyle().fill, neighbour.fill);
    EXPECT_EQ(discard->buttonStyle().radius, neighbour.radius);
    EXPECT_EQ(discard->buttonStyle().padding, neighbour.padding);
    EXPECT_EQ(discard->height(), sheet->addToLibraryButton()->height());
    QTest::mouseClick(discard, Qt::LeftButton);
    // Nothing is awaited between the click and these checks: the file is deleted and the phase
    // changed before the click returns.
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::configure);
    EXPECT_EQ(sheet->selection().sourceType, before.sourceType);
    EXPECT_EQ(sheet->selection().selectedMicrophoneID, before.selectedMicrophoneID);
    EXPECT_EQ(service->state->kind, RecordingState::Kind::idle);
    EXPECT_EQ(editor->recordSheet()->sheet(), sheet);
    EXPECT_TRUE(app().mediaReferences->empty());
}

TEST_F(RecordSheetTest, refusedAccessReturnsToSetUpWithoutCallingTheService) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    int serviceStates = 0;
    QObject watcher;
    // Counts each state the service reports from here on. The expected total is 0, so subscribing
    // must not report the current state either.
    service->state.subscribe(&watcher, [&](const RecordingState&) { ++serviceStates; });
    RecordingService::setAuthorizationForTesting(CaptureAuthorization::denied);
    const std::pair<RecordingSourceType, const char*> cases[] = {
        {RecordingSourceType::audio, "Microphone access denied."},
        {RecordingSourceType::camera, "Camera access denied."},
    };
    for (const auto& [type, text] : cases) {
        sheet->selectSourceType(type);
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        // Read directly after the click, before the refusal arrives. This is why the return to the
        // set-up has to be awaited on the next line.
        EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::recording) << "the phase changes before the checks";
        ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::configure; }, 5000));
        EXPECT_EQ(sheet->errorMessage(), QString::fromUtf8(text));
        EXPECT_TRUE(sheet->errorLine()->isVisible());
        EXPECT_EQ(sheet->errorLine()->text(), QString::fromUtf8(text));
    }
    // The screen with the microphone included asks for it before anything else.
    sheet->selectSourceType(RecordingSourceType::screen);
    // The click aims at the middle of the toggle, which is known only after the layout has run.
    QApplication::processEvents(); // lays out the tab just shown
    QTest::mouseClick(sheet->microphoneToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet->selection().includeMicrophone);
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::configure; }, 5000));
    // The last refusal in the loop was the camera's, so the microphone's text here must come from
    // this new start and cannot be left over.
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("Microphone access denied."));
    EXPECT_EQ(serviceStates, 0) << "the service was never asked to record";
    EXPECT_EQ(service->state->kind, RecordingState::Kind::idle);
}

TEST_F(RecordSheetTest, pickersFollowTheRulesOfTheirLists) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    // Region mode: the button opens the picker; confirming stores the rectangle with its fractions.
    ASSERT_EQ(sheet->captureModePicker()->segments().size(), 3u);
    QTest::mouseClick(sheet->captureModePicker()->segments()[2], Qt::LeftButton);
    EXPECT_EQ(sheet->selection().screenMode, QStringLiteral("region"));
    EXPECT_FALSE(sheet->startButton()->isEnabled()) << "no region yet";
    EXPECT_EQ(sheet->regionButton()->buttonStyle().title, QStringLiteral("Select Region"));
    QTest::mouseClick(sheet->regionButton(), Qt::LeftButton);
    RegionSelectionOverlay* overlay = sheet->regionPanelController().panel();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->size(), QSize(640, 360)) << "the overlay is exactly as large as the display";
    // Drawn from the lower right to the upper left, so the selection also has to be normalised:
    // 400 − 100 = 300 wide and 300 − 50 = 250 high.
    recordSheetDrag(overlay, QPointF(400, 300), QPointF(100, 50));
    ASSERT_TRUE(overlay->selectionRect().has_value());
    EXPECT_EQ(*overlay->selectionRect(), QRectF(100, 50, 300, 250));
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_EQ(sheet->selection().selectedRegion, QRectF(100, 50, 300, 250));
    // The panel itself handles the key that confirms it, so pending events are run before asking
    // whether it has gone.
    QApplication::processEvents();
    EXPECT_EQ(sheet->regionPanelController().panel(), nullptr) << "the picker closes after confirming";
    EXPECT_EQ(sheet->regionLine()->text(), QString::fromUtf8("300 \u00D7 250 region selected"));
    EXPECT_EQ(sheet->regionButton()->buttonStyle().title, QStringLiteral("Reselect Region"));
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // Reselecting and cancelling leaves no region.
    QTest::mouseClick(sheet->regionButton(), Qt::LeftButton);
    ASSERT_NE(sheet->regionPanelController().panel(), nullptr);
    QTest::keyClick(sheet->regionPanelController().panel(), Qt::Key_Escape);
    // The 300 × 250 region confirmed earlier does not come back on Escape, and the button's title
    // returns to that of a first selection.
    EXPECT_FALSE(sheet->selection().selectedRegion.has_value());
    EXPECT_EQ(sheet->regionButton()->buttonStyle().title, QStringLiteral("Select Region"));
    // Leaving region mode clears a region.
    sheet->selectRegion();
    // 190 × 190 is above the minimum of 100, so the rectangle stands as drawn. This time it is
    // confirmed with the button instead of Return.
    recordSheetDrag(sheet->regionPanelController().panel(), QPointF(10, 10), QPointF(200, 200));
    QTest::mouseClick(sheet->regionPanelController().panel()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->selection().selectedRegion.has_value());
    // Goes to window mode and straight back. The region must be gone on the return, not only
    // hidden while another mode is shown.
    QTest::mouseClick(sheet->captureModePicker()->segments()[1], Qt::LeftButton);
    QTest::mouseClick(sheet->captureModePicker()->segments()[2], Qt::LeftButton);
    EXPECT_FALSE(sheet->selection().selectedRegion.has_value());

    // "None" clears the microphone and keeps the toggle; turning the toggle off keeps the choice.
    QApplication::processEvents();
    QTest::mouseClick(sheet->microphoneToggle(), Qt::LeftButton);
    sheet->selectMicrophone(std::nullopt);
    EXPECT_TRUE(sheet->selection().includeMicrophone);
    // A microphone is chosen again, because after "None" there would be no choice left for the
    // toggle to keep.
    sheet->selectMicrophone(QStringLiteral("synthetic:microphone"));
    QTest::mouseClick(sheet->microphoneToggle(), Qt::LeftButton);
    EXPECT_FALSE(sheet->selection().includeMicrophone);
    EXPECT_EQ(sheet->selection().selectedMicrophoneID, QStringLiteral("synthetic:microphone"));
}

// The window list follows windows opened while the sheet is shown, and the window chosen in it is
// the one recorded, not the first listed.
TEST_F(RecordSheetTest, windowPickerFollowsNewWindowsAndRecordsTheChosenOne) {
    // This window exists before the sheet and the blue one comes after it. They differ in size and
    // in colour, so the recorded picture tells which of the two was captured.
    XTestWindow red({QRect(20, 20, 240, 160), 0xff0000, "Red", "Painter"});
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->captureModePicker()->segments()[1], Qt::LeftButton);
    ASSERT_EQ(sheet->selection().screenMode, QStringLiteral("window"));
    QComboBox* picker = sheet->windowPicker();
    // findData gives −1 when nothing matches. The windows are looked up by id and not by row,
    // because other windows may be listed too.
    ASSERT_GE(picker->findData(QVariant::fromValue(red.id())), 0);
    const int before = picker->count();

    XTestWindow blue({QRect(300, 120, 200, 120), 0x0000ff, "Blue", "Painter"});
    ASSERT_TRUE(waitFor([&] { return picker->findData(QVariant::fromValue(blue.id())) >= 0; }, 10000))
        << "a window opened after the sheet is listed without reopening it";
    EXPECT_EQ(picker->count(), before + 1);
    // The list has grown under the user's hands, and the selection must still name the window in
    // the first row, not the one that has just appeared.
    EXPECT_EQ(sheet->selection().selectedWindowID, picker->itemData(0).value<uint32_t>()) << "the first stays chosen";

    const int index = picker->findData(QVariant::fromValue(blue.id()));
    picker->setCurrentIndex(index);
    // Qt sends activated only when the user picks an entry, not for setCurrentIndex, so the test
    // emits it to act as the user.
    emit picker->activated(index);
    EXPECT_EQ(sheet->selection().selectedWindowID, blue.id());
    // Runs the re-listing at once instead of waiting for it. The stored choice and the row shown
    // are then checked separately, since rebuilding the list could move one without the other.
    sheet->followWindows();
    EXPECT_EQ(sheet->selection().selectedWindowID, blue.id()) << "re-listing keeps a choice that is still open";
    EXPECT_EQ(picker->currentIndex(), picker->findData(QVariant::fromValue(blue.id())));

    ASSERT_TRUE(recordAndReview(sheet, 1.0));
    ASSERT_TRUE(sheet->completedURL().has_value());
    const QString path = sheet->completedURL()->toLocalFile();
    QTemporaryDir frames;
    const QString still = frames.filePath("still.png");
    // A still of the first frame is enough, as the window does not change. The temporary folder
    // removes it at the end of the test.
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", still}), 0);
    const QImage image(still);
    EXPECT_EQ(image.size(), QSize(200, 120)) << "the blue window's size, not the red one's";
    // The middle of the 200 × 120 picture. The limits leave room for what compression does to a
    // pure blue, and still rule out the red window.
    const QColor middle = image.pixelColor(100, 60);
    EXPECT_LT(middle.red(), 60);
    EXPECT_GT(middle.blue(), 190);
}

// A recording the service stops because the disk is nearly full says so in the review.
TEST_F(RecordSheetTest, reviewSaysWhenTheDiskStoppedTheRecording) {
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(startAndWaitForRecording(sheet));
    // Raised only after the recording has begun, so this tests a recording stopped under way and
    // not a start that is refused. Nothing presses Stop: the review has to come from the service's
    // own check of the disk.
    service->minimumFreeDiskSpace = std::numeric_limits<int64_t>::max(); // more than any disk has left
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000));
    EXPECT_EQ(sheet->reviewTitle()->text(), QStringLiteral("Recording stopped: the disk is nearly full"));
    EXPECT_TRUE(sheet->stopNoticeLine()->isVisibleTo(sheet));
    // The wording is taken from the service, so the test checks that its notice is shown without
    // repeating the text.
    EXPECT_EQ(sheet->stopNoticeLine()->text(), RecordingService::diskNearlyFullNotice());
    ASSERT_TRUE(sheet->completedURL().has_value());
    EXPECT_TRUE(QFileInfo::exists(sheet->completedURL()->toLocalFile())) << "what was recorded is kept";
    sheet->discardRecording();
    EXPECT_EQ(sheet->phase(), RecordSheet::SheetPhase::configure);
}

TEST_F(RecordSheetTest, withoutAnX11DisplayTheScreenTabSaysSoAndLooksAgainOnRequest) {
    // The variable is removed before the editor and the sheet exist, so the sheet finds no display
    // when it opens. The value is kept because the later part of the test, and the tests that
    // share this server, need it back.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    auto editor = makeEditor(recordServices());
    RecordSheet* sheet = openFromToolbar(*editor);
    ASSERT_NE(sheet, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(sheet->screenPermissionNotice()->isVisible());
    EXPECT_FALSE(sheet->captureModePicker()->isVisible());
    EXPECT_TRUE(sheet->microphoneToggle()->isVisible()) << "the toggle stays";
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    EXPECT_EQ(sheet->startButton()->buttonStyle().fill, CutovaColors::textMuted());
    // Linux has no prompt: asking says what is missing.
    QTest::mouseClick(sheet->requestAccessButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorMessage(), ScreenAccess::noAccessDescription());
    // Asking for access changes nothing while the display is missing, so the notice must still be
    // there beside the error.
    EXPECT_TRUE(sheet->screenPermissionNotice()->isVisible());
    // With the display back, looking again shows the pickers and chooses the first display.
    qputenv("DISPLAY", display);
    QTest::mouseClick(sheet->checkAgainButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->screenPermissionNotice()->isVisible());
    EXPECT_TRUE(sheet->captureModePicker()->isVisible());
    // The sheet opened without any display to choose, so this choice can only have been made by
    // looking again. The first X screen has the number 0.
    EXPECT_EQ(sheet->selection().selectedDisplayID, 0u);
    EXPECT_TRUE(sheet->startButton()->isEnabled());
}

TEST(RegionSelectionOverlayWidget, drawsResizesConfirmsAndCancels) {
    std::optional<QRectF> confirmed;
    int cancels = 0;
    // The overlay is used here without a sheet. The two callbacks are its only results, so they
    // store the rectangle and count the cancels.
    RegionSelectionOverlay overlay(QSizeF(1440, 900), [&](QRectF r) { confirmed = r; }, [&] { ++cancels; });
    overlay.show();
    QTest::keyClick(&overlay, Qt::Key_Return);
    EXPECT_FALSE(confirmed) << "Return does nothing before a selection";
    // The drag is 2 × 1 pixels. Drawing raises small rectangles to 100 × 100, so without a
    // threshold for movement a mere click would leave a selection of that size.
    recordSheetDrag(&overlay, QPointF(300, 200), QPointF(302, 201));
    EXPECT_FALSE(overlay.selectionRect()) << "a click without moving draws nothing";
    EXPECT_FALSE(overlay.confirmButton()->isVisible());
    recordSheetDrag(&overlay, QPointF(500, 400), QPointF(200, 100));
    ASSERT_TRUE(overlay.selectionRect());
    EXPECT_EQ(*overlay.selectionRect(), QRectF(200, 100, 300, 300));
    EXPECT_TRUE(overlay.confirmButton()->isVisible());
    // The button's parent is the row that gets positioned. It is expected below the middle of the
    // selection, at 200 + 300 / 2 = 350 and 400 + 36 = 436; the tolerance of 1 covers whole-pixel
    // geometry.
    const QPoint rowCentre = overlay.confirmButton()->parentWidget()->geometry().center();
    EXPECT_NEAR(rowCentre.x(), 350, 1);
    EXPECT_NEAR(rowCentre.y(), 436, 1);
    // The leading handle dragged 250 to the right: 100 wide, the right edge stays at 500.
    ASSERT_EQ(overlay.handleAt(QPointF(200, 250)), RegionResizeHandle::leading);
    // The left edge would go from 200 to 450 and leave 50. The minimum of 100 stops it at 400.
    // Pressing on a handle must also resize the selection and not begin a new one.
    recordSheetDrag(&overlay, QPointF(200, 250), QPointF(450, 250));
    EXPECT_EQ(*overlay.selectionRect(), QRectF(400, 100, 100, 300));
    QTest::mouseClick(overlay.confirmButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, QRectF(400, 100, 100, 300));
    QTest::keyClick(&overlay, Qt::Key_Escape);
    QTest::mouseClick(overlay.cancelButton(), Qt::LeftButton);
    // Escape and the Cancel button each count once, and confirming earlier must not have counted
    // at all.
    EXPECT_EQ(cancels, 2);
}

// Given a still of the display, the picker paints it dimmed with the selection undimmed, opaque,
// so that it is seen without a compositing manager.
TEST(RegionSelectionOverlayWidget, showsADimmedStillOfTheDisplayWithTheSelectionUndimmed) {
    RegionSelectionOverlay overlay(QSizeF(400, 300), [](QRectF) {}, [] {});
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TranslucentBackground)) << "translucent without a still";
    QImage still(800, 600, QImage::Format_ARGB32); // a display at twice the overlay's pixels
    still.fill(QColor(200, 160, 40));
    overlay.setBackdrop(still);
    // A still makes the overlay paint its whole area itself, so the translucent background asked
    // for without one must be switched off again.
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_TranslucentBackground));
    overlay.show();
    recordSheetDrag(&overlay, QPointF(100, 100), QPointF(300, 200));
    const QImage shot = overlay.grab().toImage();
    // The first and last points lie outside the selection (x 100 to 300, y 100 to 200), the second
    // in its middle, away from its border and handles. Dimming halves each channel: 200, 160, 40
    // becomes 100, 80, 20. The still's pixels must not appear as the untouched colour out there.
    const struct {
        QPoint at;
        QColor expected;
    } cases[] = {{{20, 20}, QColor(100, 80, 20)}, {{200, 150}, QColor(200, 160, 40)}, {{380, 280}, QColor(100, 80, 20)}};
    for (const auto& c : cases) {
        const QColor got = shot.pixelColor(c.at);
        EXPECT_NEAR(got.red(), c.expected.red(), 3) << c.at.x() << "," << c.at.y();
        EXPECT_NEAR(got.green(), c.expected.green(), 3) << c.at.x() << "," << c.at.y();
        EXPECT_NEAR(got.blue(), c.expected.blue(), 3) << c.at.x() << "," << c.at.y();
        // An alpha below 255 would let the desktop through, which depends on a compositing
        // manager.
        EXPECT_EQ(got.alpha(), 255);
    }
}

TEST(FloatingPreviewWidget, showsOnePanelInTheCornerWithACloseButtonOnHover) {
    auto sink = std::make_shared<ScreenPreviewSink>();
    PiPPreviewPanelController controller;
    QScreen* screen = QGuiApplication::primaryScreen();
    // No screen is given here, and the panel is expected on the primary one.
    controller.showPiPPreview(sink, nullptr);
    ASSERT_NE(controller.panel(), nullptr);
    EXPECT_EQ(controller.panel()->geometry(), floatingPreviewFrame(screen->availableGeometry()));
    EXPECT_TRUE(controller.panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) << "never the active window";
    // Asked for a second time while a panel is open. The count below must stay at one, whether the
    // old panel is kept or replaced.
    controller.showPiPPreview(sink, screen);
    QApplication::processEvents();
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FloatingRecordingPreview") && w->isVisible()) ++shown;
    EXPECT_EQ(shown, 1);
    auto* content = controller.panel()->findChild<PiPPreviewContent*>();
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->closeButton()->isVisible());
    // Without a window manager to move it, the panel follows the pointer while the button is held.
    DraggablePanel* panel = controller.panel();
    const QPoint start = panel->pos();
    // The same point inside the panel serves press and move, and only the global position changes.
    // A panel that followed the local position would therefore not move at all.
    const QPointF inside(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, inside, panel->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(panel, &press);
    // 150 to the left and 90 up from the press, and the panel must move by exactly that much.
    QMouseEvent drag(QEvent::MouseMove, inside, panel->mapToGlobal(inside) - QPointF(150, 90), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drag);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, panel->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(panel, &release);
    EXPECT_EQ(panel->pos(), start - QPoint(150, 90));
    // A move with no button held, 40 further in each direction. If the release had not ended the
    // drag, the panel would follow it.
    QMouseEvent after(QEvent::MouseMove, inside, panel->mapToGlobal(inside) + QPointF(40, 40), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &after);
    EXPECT_EQ(panel->pos(), start - QPoint(150, 90)) << "the release ends the move";

    // Sent to the content and not to the panel, since the content is what shows and hides the
    // close button.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(content, &enter);
    EXPECT_TRUE(content->closeButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(content, &leave);
    EXPECT_FALSE(content->closeButton()->isVisible());
    // The leave event has hidden the button again, so the pointer has to enter once more before it
    // can be clicked.
    QApplication::sendEvent(content, &enter);
    QTest::mouseClick(content->closeButton(), Qt::LeftButton);
    EXPECT_EQ(controller.panel(), nullptr);
    // Closing when nothing is open must do no harm, as the user may have closed the panel before
    // the recording ends and closes it too.
    controller.closePiPPreview();
    EXPECT_EQ(controller.panel(), nullptr);
}

TEST(RecordingLevelMeterWidget, paintsItsZonesAtMinusSixDecibels) {
    RecordingLevelMeterView meter;
    meter.setFixedWidth(300);
    // −6 dB fills 88 % of the 300 wide meter, up to 264. Of the points read below, 100 lies in the
    // green zone that ends at 228, 250 in the warning zone, and 290 beyond the fill, where the
    // empty track shows.
    meter.setLevelDB(-6);
    const QImage image = meter.grab().toImage();
    // The grabbed image can have more pixels than the widget has points on a scaled screen, so x
    // is converted from the 300 wide layout.
    const auto at = [&](int x) { return image.pixelColor(x * image.width() / 300, image.height() / 2).rgb(); };
    EXPECT_EQ(at(100), CutovaColors::success().rgb());
    EXPECT_EQ(at(250), CutovaColors::warning().rgb());
    EXPECT_EQ(at(290), CutovaColors::surface().rgb());
    // −50 dB is the bottom of the scale, so nothing may be filled. The point a tenth of the way in
    // would turn green at any level above −45 dB.
    meter.setLevelDB(-50);
    const QImage empty = meter.grab().toImage();
    EXPECT_EQ(empty.pixelColor(empty.width() / 10, empty.height() / 2).rgb(), CutovaColors::surface().rgb());
}

} // namespace
} // namespace cutova::testing
