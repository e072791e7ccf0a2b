// The auto-caption sheet in the editor window: configure, transcribe (a scripted recogniser, and
// once the real on-machine one over espeak-ng speech), review with edits, apply; cancelling and
// runs that end late; the review's text rules (times, word timings after an edit, confidence).
#include "app/editor/EditorTestSupport.h"
#include "support/MediaFixtures.h"
#include "support/SpeechFixtures.h"

#include "analysis/TranscriptionService.h"
#include "captions/AutoCaptionSheet.h"
#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "speech/SpeechRecognizer.h"
#include "timeline/TimelineViewModel.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>

#include <condition_variable>
#include <mutex>
#include "support/WaitFor.h"

namespace cutova::testing {
namespace {

// Words said over a file, heard after an optional wait for cancel.
class ScriptedRecognizer final : public SpeechRecognizer {
  public:
    ScriptedRecognizer(std::vector<RecognizedSegment> words, bool waitForCancel)
        : words_(std::move(words)), waitForCancel_(waitForCancel) {}
    bool isAvailable() const override { return true; }
    // Plays a run in two steps: the first word alone as a partial result, then the whole list as
    // the final one. With waitForCancel_ it stops between the two until cancel() is called, and a
    // cancelled run returns a failure without a final result. An empty list gives an empty partial
    // result, since min(1, 0) is 0.
    Result<void> recognize(const QString&, bool,
                           const std::function<void(const SpeechRecognitionResult&)>& handler) override {
        handler(SpeechRecognitionResult{{words_.begin(), words_.begin() + std::min<size_t>(1, words_.size())}, false});
        std::unique_lock lock(mutex_);
        if (waitForCancel_) cv_.wait(lock, [&] { return cancelled_; });
        // Checked even when there was no wait, so a cancel that came in before this point also
        // ends the run.
        if (cancelled_) return Failure(Error{"cancelled", {}, "cancelled"});
        // The handler runs without the lock. If it called cancel() while the lock was held, the
        // same thread would lock a non-recursive mutex twice.
        lock.unlock();
        handler(SpeechRecognitionResult{words_, true});
        return {};
    }
    // Has to come from another thread than the one waiting in recognize(). Setting the flag under
    // the mutex means the wake-up can't fall between the waiter's check and its sleep.
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cv_.notify_all();
    }

  private:
    std::vector<RecognizedSegment> words_;
    bool waitForCancel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_ and never set back, so one recogniser serves one run once cancelled;
    // scriptedService makes a new one for each request.
    bool cancelled_ = false;
};

// QTest's QTRY macros only return from the test on failure under gtest; this fails it.
using cutova::testing::waitFor;

// Seven words, the fourth heard with low confidence.
std::vector<RecognizedSegment> sevenWords() {
    std::vector<RecognizedSegment> words;
    const char* texts[] = {"one", "two", "three", "four", "five", "six", "seven"};
    // Words start 0.4 s apart and last 0.3 s: "one" at 0.5 s, "four" at 1.7 s, "seven" from 2.9 to
    // 3.2 s.
    for (int i = 0; i < 7; ++i)
        words.push_back({QString::fromLatin1(texts[i]), 0.5 + 0.4 * i, 0.3, i == 3 ? 0.4f : 0.9f});
    return words;
}

class AutoCaptionSheetTest : public EditorTest {
  protected:
    // An editor whose caption sheet uses `service`, over a project holding one clip of a real
    // file with sound at `timelineStart`, played at `speed`.
    void open(TranscriptionService& service, const QString& file, double mediaDuration, double timelineStart = 0,
              double speed = 1) {
        EditorServices s = editorServices();
        s.panels.autoCaptionSheet = [&service](EditorContext& c, QWidget* host) {
            return new AutoCaptionSheet(c.timelineVM, c.appState, &service, host);
        };
        editor = makeEditor(std::move(s));
        // The project is changed as a copy and assigned back whole. It goes in before the flag
        // below is raised, so the sheet opens over a timeline that already holds the clip.
        Project project = *app().currentProject.get();
        Clip clip(MediaReference(QUrl::fromLocalFile(file), QFileInfo(file).fileName(), mediaDuration,
                                 MediaType::video),
                  timelineStart);
        clip.speed = speed;
        clipID = clip.id;
        project.timeline.videoTracks.front().clips.push_back(clip);
        app().currentProject = project;
        app().isShowingAutoCaptionSheet = true;
        QApplication::processEvents();
        sheet = editor->findChild<AutoCaptionSheet*>();
        ASSERT_NE(sheet, nullptr);
    }
    // Finds a widget of the sheet by type and object name; null if there is none.
    template <class T> T* child(const char* name) { return sheet->findChild<T*>(QString::fromLatin1(name)); }
    // Looks the button up as QAbstractButton, so any button class will do, and checks that it
    // exists and is visible first, so a failure names the button.
    void click(const char* name) {
        auto* button = child<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Reads the project and not the sheet, so generated lines show up here only once they are
    // applied. A project must be open.
    std::vector<TextOverlay> captionsOnTimeline() {
        return app().currentProject.get()->timeline.allTextOverlays();
    }

    std::unique_ptr<EditorView> editor;
    AutoCaptionSheet* sheet = nullptr;
    Uuid clipID;
};

// The words are captured by value because the lambda lives on in the service after this call
// returns.
TranscriptionService scriptedService(std::vector<RecognizedSegment> words, bool waitForCancel = false) {
    return TranscriptionService([words, waitForCancel](const QString&) {
        return std::make_unique<ScriptedRecognizer>(words, waitForCancel);
    });
}

TEST_F(AutoCaptionSheetTest, GenerateReviewEditAndApply) {
    TranscriptionService service = scriptedService(sevenWords());
    // The clip starts at 12 s and plays at double speed, so a word at media time t belongs at 12 +
    // t / 2 on the timeline.
    open(service, test::indexedToneMovie(), 8, 12.0, 2.0);
    // The only clip is preselected; the words-per-line slider starts at 5.
    EXPECT_EQ(sheet->selectedClipID(), std::optional<Uuid>(clipID));
    EXPECT_EQ(child<QComboBox>("clipPicker")->currentText(), QFileInfo(test::indexedToneMovie()).fileName());
    EXPECT_EQ(child<QSlider>("wordsSlider")->value(), 5);
    // Three words a line.
    child<QSlider>("wordsSlider")->setValue(3);
    EXPECT_DOUBLE_EQ(sheet->maxWordsPerLine(), 3);

    click("generateButton");
    // Read straight after the click, so the sheet must change phase within the click itself; the
    // result is then waited for.
    EXPECT_EQ(sheet->phase(), AutoCaptionSheet::SheetPhase::transcribing);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == AutoCaptionSheet::SheetPhase::review; }, 30000))
        << sheet->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(sheet->progressLabel(), QStringLiteral("Done!"));
    ASSERT_EQ(sheet->generatedOverlays().size(), 3u); // 3 + 3 + 1 words
    EXPECT_EQ(child<QLabel>("lineCount")->text(), QStringLiteral("3 caption lines generated"));
    EXPECT_EQ(child<QLabel>("confidence")->text(), QStringLiteral("83% confidence")); // (6 × 0.9 + 0.4) / 7
    // At double speed the first word (media 0.5 s) plays 0.25 s after the clip's start.
    EXPECT_NEAR(sheet->generatedOverlays()[0].timelineStart, 12.25, 1e-6);
    // Tenths are cut off, not rounded: 12.25 shows as 12.2.
    EXPECT_EQ(AutoCaptionSheet::formattedTime(sheet->generatedOverlays()[0].timelineStart), QStringLiteral("0:12.2"));

    // Typing into a line: the same number of words keeps the timings.
    auto* field = child<QLineEdit>("captionField0");
    ASSERT_NE(field, nullptr);
    // With everything selected, the first key replaces the old line instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("One two Three"));
    EXPECT_EQ(sheet->generatedOverlays()[0].text, QStringLiteral("One two Three"));
    // at() throws if there are fewer than three timings, so this also needs one timing for each
    // typed word.
    EXPECT_EQ(sheet->generatedOverlays()[0].wordTimings->at(2).word, QStringLiteral("Three"));

    click("applyButton");
    // From here the checks read the project and the flag, since applying takes the sheet's flag
    // down.
    const auto captions = captionsOnTimeline();
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0].text, QStringLiteral("One two Three"));
    EXPECT_NEAR(captions[0].timelineStart, 12.25, 1e-6);
    EXPECT_FALSE(app().isShowingAutoCaptionSheet.get());
    // One undoable edit.
    app().undoLastEdit();
    EXPECT_TRUE(captionsOnTimeline().empty());
}

TEST_F(AutoCaptionSheetTest, CancelAndARunThatEndsLate) {
    // The recogniser holds after its first word, which keeps the run going until the test cancels
    // it.
    TranscriptionService service = scriptedService(sevenWords(), true);
    open(service, test::indexedToneMovie(), 8);
    click("generateButton");
    ASSERT_TRUE(waitFor([&] { return sheet->progressLabel().startsWith(QStringLiteral("Transcribing...")); }, 30000))
        << sheet->errorMessage().value_or(QString()).toStdString();
    EXPECT_GE(child<QProgressBar>("progressBar")->value(), 100);
    click("cancelButton");
    // The sheet is back at configure as soon as the click returns. The run itself ends later with
    // its failure, so the message is waited for, and that late end must not bring any lines.
    EXPECT_EQ(sheet->phase(), AutoCaptionSheet::SheetPhase::configure);
    ASSERT_TRUE(waitFor([&] { return sheet->errorMessage() == std::optional<QString>(QStringLiteral("Transcription was cancelled.")); }, 30000));
    EXPECT_TRUE(child<QLabel>("errorLine")->isVisible());
    EXPECT_TRUE(sheet->generatedOverlays().empty());

    // A clip that has left the project: no run, the error line says so.
    Project project = *app().currentProject.get();
    project.timeline.videoTracks.front().clips.clear();
    app().currentProject = project;
    click("generateButton");
    EXPECT_EQ(sheet->phase(), AutoCaptionSheet::SheetPhase::configure);
    // This message replaces the cancellation text left by the earlier run.
    EXPECT_EQ(sheet->errorMessage(), std::optional<QString>(QStringLiteral("Please select a clip.")));
}

TEST_F(AutoCaptionSheetTest, ReviewTextRules) {
    struct Time {
        double seconds;
        const char* text;
    };
    // Minutes are not carried into hours and seconds have two digits: 3725.99 s is 62 minutes and
    // 5.99 s, cut to "62:05.9".
    for (const Time& t : {Time{75.46, "1:15.4"}, Time{5.0, "0:05.0"}, Time{3725.99, "62:05.9"}, Time{0, "0:00.0"}})
        EXPECT_EQ(AutoCaptionSheet::formattedTime(t.seconds), QString::fromLatin1(t.text)) << t.seconds;

    // Two timed words over 0-1 s, edited in several ways.
    TranscriptionService service = scriptedService({{"hello", 0, 0.5, 0.9f}, {"world", 0.5, 0.5, 0.8f}});
    open(service, test::indexedToneMovie(), 8);
    click("generateButton");
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == AutoCaptionSheet::SheetPhase::review; }, 30000))
        << sheet->errorMessage().value_or(QString()).toStdString();
    // Two words stay under the five-word limit the slider starts at, so they make one line.
    ASSERT_EQ(sheet->generatedOverlays().size(), 1u);
    // Fetches the timings anew on each call, so every check sees the state after the latest edit.
    const auto words = [&] { return *sheet->generatedOverlays()[0].wordTimings; };
    const Uuid firstID = words()[0].id;

    // Still two words, so each keeps its identity, and the second its confidence, while the text
    // changes.
    sheet->updateOverlayText(0, QStringLiteral("Hello world"));
    EXPECT_EQ(words()[0].word, QStringLiteral("Hello"));
    EXPECT_EQ(words()[0].id, firstID);
    EXPECT_FLOAT_EQ(words()[1].confidence, 0.8f);

    // Splitting at spaces gives "a", "b\tc", "d" and "e". Four words no longer match the two that
    // were heard, so the line's 1 s is shared out evenly, 0.25 s each.
    sheet->updateOverlayText(0, QStringLiteral("a  b\tc d e")); // two spaces count once; a tab joins
    ASSERT_EQ(words().size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(words()[size_t(k)].startTime, 0.25 * k, 1e-9);
        EXPECT_NEAR(words()[size_t(k)].duration, 0.25, 1e-9);
        EXPECT_EQ(words()[size_t(k)].confidence, 0.0f);
    }
    // Words made by an edit carry confidence 0 and are left out of the average. With no others
    // left the result is -1, which the label shows as N/A.
    EXPECT_EQ(sheet->averageConfidence(), -1.0);
    EXPECT_EQ(child<QLabel>("confidence")->text(), QStringLiteral("Confidence: N/A"));

    // The text is taken as typed, but it holds no words, so the four earlier timings stay.
    sheet->updateOverlayText(0, QStringLiteral("   "));
    EXPECT_EQ(sheet->generatedOverlays()[0].text, QStringLiteral("   "));
    EXPECT_EQ(words().size(), 4u);
    // The only line has index 0; an index past the end must be ignored.
    sheet->updateOverlayText(5, QStringLiteral("out of range")); // nothing

    // Regenerate keeps the choices and clears the lines.
    sheet->selectPreset(1);
    // Read after the preset is chosen, so it holds whatever limit applies with that preset.
    const double words1 = sheet->maxWordsPerLine();
    sheet->regenerate();
    EXPECT_EQ(sheet->phase(), AutoCaptionSheet::SheetPhase::configure);
    EXPECT_TRUE(sheet->generatedOverlays().empty());
    EXPECT_EQ(sheet->selectedPresetIndex(), 1);
    EXPECT_EQ(sheet->maxWordsPerLine(), words1);
    EXPECT_FALSE(sheet->errorMessage());
}

// The real recogniser over espeak-ng speech: the captions hold the spoken words, in the clip's
// range and order.
TEST_F(AutoCaptionSheetTest, RealSpeechBecomesCaptionsOnTheTimeline) {
    const test::SpeechMovie movie = test::speechMovie({QStringLiteral("the weather is nice today")}, 1.0);
    ASSERT_FALSE(movie.path.isEmpty());
    // A machine without a speech model skips the test rather than failing it.
    if (installedSpeechLocales().isEmpty()) GTEST_SKIP() << "no speech model installed";
    TranscriptionService service;
    // The clip runs 1 s past the last spoken sentence, so the speech ends before the clip does.
    const double length = movie.sentences.back().end + 1.0;
    open(service, movie.path, length, 3.0);
    EXPECT_TRUE(sheet->canRecognize());
    click("generateButton");
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == AutoCaptionSheet::SheetPhase::review; }, 120000))
        << sheet->errorMessage().value_or(QString()).toStdString();
    ASSERT_FALSE(sheet->generatedOverlays().empty());
    click("applyButton");
    const auto captions = captionsOnTimeline();
    ASSERT_FALSE(captions.empty());
    QStringList text;
    for (const TextOverlay& c : captions) {
        // At normal speed a media time t plays at 3 + t; the 0.3 s on either side leaves room for
        // the recogniser's own timing.
        EXPECT_GE(c.timelineStart, 3.0 + movie.sentences.front().start - 0.3);
        EXPECT_LE(c.timelineStart, 3.0 + movie.sentences.back().end + 0.3);
        text << c.text;
    }
    // Only one word is looked for, so mishearing the others does not fail the test.
    EXPECT_TRUE(text.join(u' ').contains(QStringLiteral("weather"))) << text.join(u' ').toStdString();
}

} // namespace
} // namespace cutova::testing
