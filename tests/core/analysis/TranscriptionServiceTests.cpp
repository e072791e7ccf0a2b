/*
 * Drives TranscriptionService through whole runs on generated media, with a scripted recogniser in
 * place of the real one except in the last test. A test queues steps in the shared Script, starts
 * a run, waits for it and processes events, then compares the progress elements it received with
 * the expected ones. The factory gives its recognisers the same Script, so a test can also see how
 * many were made and which files they were given. Elements arrive only while the test thread
 * processes events, so the run tests do that before they check anything. Chunk layout and the
 * joining of words are tested directly through the service's static functions.
 */
#include "analysis/TranscriptionService.h"

#include "support/SpeechFixtures.h"
#include "speech/SpeechRecognizer.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/stat.h>

namespace cutova {
namespace {

using Element = TranscriptionProgress;

// What one recognition of the scripted recogniser does.
struct Step {
    std::vector<int> partialCounts;       // partial results with this many segments
    std::vector<RecognizedSegment> words; // the final result
    std::optional<QString> error;         // fails instead
    bool waitForCancel = false;           // blocks until cancelled

    // A default step sends no partials and ends with an empty final result, so it stands for a
    // recognition that heard nothing.
    Step() = default;
    // The arguments follow the order in which a recognition uses them, except that waiting comes
    // before the error and the words. A step that waits ends as cancelled, so its words are not
    // reported.
    Step(std::vector<int> partials, std::vector<RecognizedSegment> final, std::optional<QString> failure = {},
         bool wait = false)
        : partialCounts(std::move(partials)), words(std::move(final)), error(std::move(failure)), waitForCancel(wait) {}
};

// Shared between the test and the recognisers made by the factory, which may run on another
// thread. Tests use it without the mutex only before a run starts or after finish(); while a run
// is going they must lock it, as the superseded run test does.
struct Script {
    std::mutex mutex;
    std::deque<Step> steps;
    std::vector<QString> paths; // the files recognised, in order
    // Runs inside recognize(), while the extracted file still exists, which lets a test look at
    // the file or cancel at that exact moment.
    std::function<void(const QString&)> onRecognize;
    // Counts the recognisers asked of the factory; zero after a run shows that it failed before it
    // needed one.
    int made = 0;
};

// Plays one queued step for each call to recognize(), in the order hook, partial results, optional
// wait, then cancellation, error or final words. The cancelled flag is not reset, so once
// cancelled this object fails its later recognitions too.
class ScriptedRecognizer final : public SpeechRecognizer {
  public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool isAvailable() const override { return true; }
    Result<void> recognize(const QString& path, bool,
                           const std::function<void(const SpeechRecognitionResult&)>& handler) override {
        // Stays as it is when the queue is empty, so a recognition the test did not plan for
        // reports an empty result instead of failing or blocking.
        Step step;
        std::function<void(const QString&)> hook;
        {
            std::lock_guard lock(script_->mutex);
            script_->paths.push_back(path);
            if (!script_->steps.empty()) {
                step = script_->steps.front();
                script_->steps.pop_front();
            }
            // The hook is copied here and called once the lock is gone, so it may call back into
            // the service or take its time without blocking others that need the script.
            hook = script_->onRecognize;
        }
        if (hook)
            hook(path);
        for (int n : step.partialCounts) {
            SpeechRecognitionResult partial;
            // The partial segments are all alike because the tests look only at how their number
            // moves the progress.
            partial.segments.resize(size_t(n), RecognizedSegment{"w", 0, 0.1, 0.5});
            handler(partial);
        }
        if (step.waitForCancel) {
            std::unique_lock lock(mutex_);
            // The predicate makes a cancel that arrives before the wait count as well: the flag is
            // already set and the wait returns at once.
            cv_.wait(lock, [&] { return cancelled_; });
        }
        // Cancellation is tested before the step's own error and words, so it wins over both, also
        // when the hook caused it.
        if (cancelled_)
            return Failure(Error{"cancelled", {}, "cancelled"});
        if (step.error)
            return Failure(Error{"recognizer", {}, *step.error});
        handler(SpeechRecognitionResult{step.words, true});
        return {};
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cv_.notify_all();
    }

  private:
    std::shared_ptr<Script> script_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

// Ties a service to its script and collects what its runs deliver. The script is declared before
// the service because the factory copies the pointer while the service is being initialised.
struct Harness {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    TranscriptionService service{[s = script](const QString&) {
        std::lock_guard lock(s->mutex);
        ++s->made;
        return std::make_unique<ScriptedRecognizer>(s);
    }};
    // Deliveries are bound to this object, which lives in the test's thread, so elements is filled
    // there and needs no lock.
    QObject context;
    std::vector<std::pair<uint64_t, Element>> elements;

    // Returns the run's number, which is also passed with each element. The callback keeps a
    // pointer to this harness, so the harness must stay where it is until its runs are finished.
    uint64_t start(const QString& path, double from, double duration) {
        return service.transcribe(QUrl::fromLocalFile(path), "en-US", from, duration, &context,
                                  [this](uint64_t run, const Element& e) { elements.emplace_back(run, e); });
    }
    // Waits for every run to end and delivers what they sent.
    void finish() {
        // The order matters: processing events first would miss whatever a run sends while it is
        // still being waited for.
        service.waitForIdle();
        QCoreApplication::processEvents();
    }
    // Picks one run's elements in the order of arrival, so that two runs on the same harness can
    // be checked apart.
    std::vector<Element> of(uint64_t run) const {
        std::vector<Element> out;
        for (const auto& [r, e] : elements)
            if (r == run)
                out.push_back(e);
        return out;
    }
};

Element extracting() { return {Element::ExtractingAudio{}}; }
// A recognition's progress grows with the number n of segments heard, as n / (n + 5): 2 segments
// give 2/7, 5 give 0.5 and 7 give 7/12. It approaches 1 without reaching it, as the final number
// is not known in advance.
Element recognizing(double p) { return {Element::Recognizing{p}}; }
Element error(const QString& m) { return {Element::Error{m}}; }

// Spelled out here instead of being taken from the service, so a change of the wording makes the
// test fail.
const QString noSpeech = QStringLiteral(
    "No speech detected. This can happen with singing over music — the recognizer works best with clear spoken "
    "voice. Check the language setting is correct.");

TEST(TranscriptionTexts, FixedMessages) {
    EXPECT_EQ(transcriptionErrorText(TranscriptionError::noAudioTrack), "This clip has no audio track.");
    EXPECT_EQ(transcriptionErrorText(TranscriptionError::exportFailed), "Failed to extract audio from the clip.");
    EXPECT_EQ(transcriptionErrorText(TranscriptionError::recognizerUnavailable),
              "Speech recognizer is not available. Check that a speech model for this language is installed "
              "(Debian: the pocketsphinx-en-us package).");
    EXPECT_EQ(transcriptionErrorText(TranscriptionError::cancelled), "Transcription was cancelled.");
}

// Chunks are 55 s long and start 53 s apart, so neighbours share 2 s. For 110 s they start at 0,
// 53 and 106, and the last is cut to the 4 s that remain. A length of exactly 55 s still fits in
// one chunk, while 56 s needs a second one of 3 s.
TEST(TranscriptionChunks, LayoutOfTheRealLength) {
    struct Case {
        double length;
        // In these cases the fraction is the chunk's start over the start of the last chunk, 53 /
        // 106 = 0.5 for the middle one of three, and 0 when there is just one.
        std::vector<TranscriptionChunk> chunks;
    };
    const std::vector<Case> cases = {
        {110, {{0, 55, 0}, {53, 55, 0.5}, {106, 4, 1.0}}},
        {56, {{0, 55, 0}, {53, 3, 1.0}}},
        {55, {{0, 55, 0}}},
        {3, {{0, 3, 0}}},
    };
    for (const Case& c : cases) {
        const auto chunks = TranscriptionService::chunksFor(c.length);
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.length;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_DOUBLE_EQ(chunks[i].start, c.chunks[i].start) << c.length << " #" << i;
            EXPECT_DOUBLE_EQ(chunks[i].duration, c.chunks[i].duration) << c.length << " #" << i;
            EXPECT_DOUBLE_EQ(chunks[i].fraction, c.chunks[i].fraction) << c.length << " #" << i;
        }
    }
    // Long audio never reports more than the whole.
    for (const auto& chunk : TranscriptionService::chunksFor(2200))
        EXPECT_LE(chunk.fraction, 1.0);
}

// The chunks overlap from 53 to 55 s: the earlier keeps words starting before 54 s, the later the
// rest, so a word heard by both, or cut off by the earlier chunk's end, is kept once, in order.
TEST(TranscriptionChunks, SeamWordsAreKeptOnceInTimeOrder) {
    struct Case {
        const char* name;
        std::vector<TranscriptionWord> earlier; // times from the file's start
        std::vector<TranscriptionWord> later;   // times from 53 s
        std::vector<std::pair<QString, double>> expected;
    };
    const std::vector<Case> cases = {
        {"heard by both past the middle", {{"Hello", 54.1, 0.4, 0.9f}}, {{"hello", 1.1, 0.4, 0.9f}}, {{"hello", 54.1}}},
        {"heard by both before the middle", {{"Hello", 53.7, 0.4, 0.9f}}, {{"hello", 0.7, 0.4, 0.9f}}, {{"Hello", 53.7}}},
        {"cut off by the earlier chunk's end",
         {{"near", 53.2, 0.3, 0.9f}, {"hel", 54.7, 0.3, 0.5f}},
         {{"near", 0.2, 0.3, 0.9f}, {"helicopter", 1.7, 0.8, 0.9f}},
         {{"near", 53.2}, {"helicopter", 54.7}}},
        {"the later chunk's first word lands before the earlier's last",
         {{"one", 10, 0.3, 0.9f}, {"two", 53.9, 0.3, 0.9f}},
         {{"three", 1.2, 0.3, 0.9f}, {"four", 4, 0.3, 0.9f}},
         {{"one", 10}, {"two", 53.9}, {"three", 54.2}, {"four", 57}}},
    };
    for (const Case& c : cases) {
        // Chunks are merged in time order, each with its own start as the offset. In the third
        // case "hel" at 54.7 is past the 54 s limit and goes, while "helicopter" at 1.7 + 53 =
        // 54.7 takes its place.
        std::vector<TranscriptionWord> merged;
        TranscriptionService::mergeChunkWords(merged, c.earlier, 0);
        TranscriptionService::mergeChunkWords(merged, c.later, 53);
        std::vector<std::pair<QString, double>> got;
        // The pairs are compared exactly, and 53 + 1.1 need not give the same double as 54.1.
        // Rounding both to whole milliseconds removes that difference.
        for (const auto& w : merged)
            got.push_back({w.word, std::round(w.startTime * 1000) / 1000});
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(TranscriptionRun, ElementOrderToComplete) {
    Harness h;
    // The final result has a word with spaces around it, which must come back trimmed, and a blank
    // one, which must be dropped. The final count, 2 or 3 words, would read lower than the 7/12
    // already reported, so no further progress element is expected.
    h.script->steps.push_back(Step{{2, 5, 5, 7}, {{" Hello ", 0.5, 0.3, 0.9f}, {"  ", 0.9, 0.1, 0.1f}, {"world", 1.0, 0.4, 0.8f}}});
    const uint64_t run = h.start(test::stereoTone(440, 3.0), 0, 3);
    h.finish();
    const auto e = h.of(run);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], extracting());
    EXPECT_EQ(e[1], recognizing(2.0 / 7));
    EXPECT_EQ(e[2], recognizing(0.5)); // five segments; the repeated count adds nothing
    EXPECT_EQ(e[3], recognizing(7.0 / 12));
    const auto* complete = std::get_if<Element::Complete>(&e[4].state);
    ASSERT_NE(complete, nullptr);
    ASSERT_EQ(complete->result.words.size(), 2u);
    EXPECT_EQ(complete->result.words[0].word, "Hello");
    EXPECT_EQ(complete->result.words[1].word, "world");
    EXPECT_EQ(complete->result.language, "en-US");
    // The end of the last word: it starts at 1.0 and lasts 0.4.
    EXPECT_DOUBLE_EQ(complete->result.totalDuration, 1.4);
}

TEST(TranscriptionRun, EmptyResultRetriesThroughTheVocalFilter) {
    Harness h;
    // The first recognition hears nothing, which starts a second pass over a newly extracted file;
    // hence two extracting elements in a row, with no progress reading between them.
    h.script->steps.push_back(Step{{}, {}});
    h.script->steps.push_back(Step{{}, {{"found", 0.2, 0.3, 0.7f}}});
    const uint64_t run = h.start(test::stereoTone(440, 3.0), 0, 3);
    h.finish();
    const auto e = h.of(run);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], extracting());
    EXPECT_EQ(e[1], extracting());
    // The second pass opens at 0.1, and its single word then gives 1 / (1 + 5) = 1/6. The reading
    // has to rise to be reported.
    EXPECT_EQ(e[2], recognizing(0.1));
    EXPECT_EQ(e[3], recognizing(1.0 / 6));
    ASSERT_TRUE(std::holds_alternative<Element::Complete>(e[4].state));
    ASSERT_EQ(h.script->paths.size(), 2u);
    EXPECT_NE(h.script->paths[0], h.script->paths[1]); // the filtered file

    // Nothing heard twice: the no-speech message.
    Harness silent;
    // Both passes need an empty result here, because the message is sent only after the filtered
    // file has been tried as well.
    silent.script->steps = {Step{}, Step{}};
    const uint64_t second = silent.start(test::stereoTone(440, 3.0), 0, 3);
    silent.finish();
    EXPECT_EQ(silent.of(second).back(), error(noSpeech));
}

TEST(TranscriptionRun, FailuresEndWithTheirMessage) {
    {
        Harness h; // a file without sound
        const uint64_t run = h.start(test::indexedClip(), 0, 2);
        h.finish();
        EXPECT_EQ(h.of(run), (std::vector<Element>{extracting(), error("This clip has no audio track.")}));
        // The missing track is noticed during extraction, before a recogniser is asked for.
        EXPECT_EQ(h.script->made, 0);
    }
    {
        Harness h; // a recogniser error
        // The recogniser's own text is passed on unchanged. It also shows that an error is not
        // retried: a second pass would find the queue empty, hear nothing and end with the
        // no-speech message.
        h.script->steps.push_back(Step{{}, {}, QStringLiteral("The decoder broke.")});
        const uint64_t run = h.start(test::stereoTone(440, 3.0), 0, 3);
        h.finish();
        EXPECT_EQ(h.of(run).back(), error("The decoder broke."));
    }
    {
        Harness h; // no recogniser for the language
        // A null pointer from the factory is how a missing recogniser is reported. The harness
        // only lends its context here, since its own service has a working factory.
        TranscriptionService none{[](const QString&) { return std::unique_ptr<SpeechRecognizer>(); }};
        std::vector<Element> got;
        none.transcribe(QUrl::fromLocalFile(test::stereoTone(440, 3.0)), "xx-XX", 0, 3, &h.context,
                        [&](uint64_t, const Element& e) { got.push_back(e); });
        none.waitForIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(got.back(), error(transcriptionErrorText(TranscriptionError::recognizerUnavailable)));
    }
    {
        Harness h; // project data naming something other than a local file
        // The URL has to be refused before recognition, with one element and then an error. The
        // error's text is left open, so only its type is checked.
        const uint64_t run = h.service.transcribe(QUrl("http://127.0.0.1:9/a.mp4"), "en-US", 0, 3, &h.context,
                                                  [&](uint64_t r, const Element& e) { h.elements.emplace_back(r, e); });
        h.finish();
        const auto e = h.of(run);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<Element::Error>(e[1].state));
        EXPECT_EQ(h.script->made, 0);
    }
}

TEST(TranscriptionRun, RangePastTheEndIsChunkedByItsRealLength) {
    Harness h;
    // The word heard by both chunks starts exactly at the limit of 54.0 s, so the later chunk's
    // copy is the one kept: 1.0 + 53 = 54.0. With "one" and "two" that leaves three words.
    h.script->steps.push_back(Step{{}, {{"one", 1.0, 0.3, 0.9f}, {"seam", 54.0, 0.3, 0.9f}}});
    h.script->steps.push_back(Step{{}, {{"seam", 1.0, 0.3, 0.9f}, {"two", 4.0, 0.3, 0.9f}}});
    // The file's 60 s make two chunks, 0 to 55 and 53 to 60. Laying out the requested 120 s would
    // make three, and the readings below would not match.
    const uint64_t run = h.start(test::stereoTone(440, 60.0), 0, 120); // twice what the file holds
    h.finish();
    const auto e = h.of(run);
    std::vector<double> fractions;
    for (const Element& x : e)
        if (auto* r = std::get_if<Element::Recognizing>(&x.state))
            fractions.push_back(r->progress);
    // Each of the two chunks covers half the pass: the readings only go forward.
    const std::vector<double> expected{0.0, 1.0 / 7, 0.5, 9.0 / 14};
    ASSERT_EQ(fractions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(fractions[i], expected[i], 1e-12) << i;
    const auto* complete = std::get_if<Element::Complete>(&e.back().state);
    ASSERT_NE(complete, nullptr);
    ASSERT_EQ(complete->result.words.size(), 3u);
    // The later chunk's word at 4.0 s, moved by that chunk's start of 53 s.
    EXPECT_DOUBLE_EQ(complete->result.words[2].startTime, 57.0);
    // With several chunks the total is the length of the audio, not the end of the last word,
    // which would be 57.3.
    EXPECT_NEAR(complete->result.totalDuration, 60.0, 0.01);
}

TEST(TranscriptionRun, CancelAtEachStage) {
    {
        Harness h; // during recognition: the run ends with the cancelled message
        h.script->steps.push_back(Step{{3}, {}, std::nullopt, true});
        const uint64_t run = h.start(test::stereoTone(440, 3.0), 0, 3);
        // The second element is the reading for the three partial segments. Once it has arrived,
        // the recogniser is waiting or about to wait, so the cancel is certain to hit the
        // recognition stage.
        while (h.of(run).size() < 2)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        h.service.cancel();
        h.finish();
        EXPECT_EQ(h.of(run).back(), error("Transcription was cancelled."));
    }
    {
        Harness h; // between chunks
        // Cancels from within the first chunk's recognition. The 60 s file has two chunks, so a
        // single recognised path proves that the second was not begun.
        h.script->onRecognize = [&](const QString&) { h.service.cancel(); };
        h.script->steps.push_back(Step{{}, {{"one", 1.0, 0.3, 0.9f}}});
        const uint64_t run = h.start(test::stereoTone(440, 60.0), 0, 60);
        h.finish();
        EXPECT_EQ(h.of(run).back(), error("Transcription was cancelled."));
        EXPECT_EQ(h.script->paths.size(), 1u);
    }
    {
        Harness h; // before recognition: no terminal element at all
        const uint64_t run = h.start(test::stereoTone(440, 3.0), 0, 3);
        h.service.cancel();
        h.finish();
        // How far the run got before the cancel depends on timing, so the test rules out a
        // completed result and accepts any other elements, or none.
        for (const Element& e : h.of(run))
            EXPECT_FALSE(std::holds_alternative<Element::Complete>(e.state));
    }
}

TEST(TranscriptionRun, SupersededRunDeliversNothingMore) {
    Harness h;
    // This run blocks after its one partial result, so it is sure to be unfinished when the second
    // one starts.
    h.script->steps.push_back(Step{{1}, {{"stale", 0.1, 0.2, 0.9f}}, std::nullopt, true});
    const uint64_t first = h.start(test::stereoTone(440, 3.0), 0, 3);
    while (h.of(first).size() < 2)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    h.service.cancel();
    {
        std::lock_guard lock(h.script->mutex);
        // The first run has already taken its step, as its partial result has arrived, so this one
        // is left for the second run. The lock is needed because the first run's recogniser may
        // still be active.
        h.script->steps.push_back(Step{{}, {{"fresh", 0.1, 0.2, 0.9f}}});
    }
    // No events are processed between the cancel and the start of the second run. The first run's
    // error can therefore only arrive in finish(), when that run is already superseded.
    const size_t before = h.of(first).size();
    const uint64_t second = h.start(test::stereoTone(440, 3.0), 0, 3);
    h.finish();
    EXPECT_NE(first, second);
    EXPECT_EQ(h.of(first).size(), before); // its late cancelled error is dropped
    const auto secondElements = h.of(second);
    const auto* complete = std::get_if<Element::Complete>(&secondElements.back().state);
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->result.words.at(0).word, "fresh");
}

TEST(TranscriptionRun, DismissedCallerGetsNothing) {
    Harness h;
    h.script->steps.push_back(Step{{}, {{"late", 0.1, 0.2, 0.9f}}});
    auto context = std::make_unique<QObject>();
    int delivered = 0;
    h.service.transcribe(QUrl::fromLocalFile(test::stereoTone(440, 3.0)), "en-US", 0, 3, context.get(),
                         [&](uint64_t, const Element&) { ++delivered; });
    // The context goes away before any event is processed, so elements already on their way have
    // no receiver left. The run itself is still waited for below.
    context.reset();
    h.finish();
    EXPECT_EQ(delivered, 0);
}

TEST(TranscriptionRun, AudioStaysInAPrivateFolderThatIsRemoved) {
    Harness h;
    // Both stay 0 if the file or folder cannot be examined, which fails the checks below.
    mode_t folderMode = 0, fileMode = 0;
    QString folder;
    h.script->onRecognize = [&](const QString& path) {
        struct stat st {};
        folder = QFileInfo(path).absolutePath();
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            fileMode = st.st_mode & 0777;
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
            folderMode = st.st_mode & 0777;
    };
    // Fails on purpose, so that the removal of the folder is tested on the error path.
    h.script->steps.push_back(Step{{}, {}, QStringLiteral("failed")});
    h.start(test::stereoTone(440, 3.0), 0.5, 2);
    h.finish();
    EXPECT_EQ(folderMode, 0700u);
    EXPECT_EQ(fileMode, 0600u);
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)); // removed after the failure too

}

TEST(TranscriptionRun, ExtractedRangeStartsAtTheRangeStart) {
    Harness h;
    int64_t samples = 0;
    h.script->onRecognize = [&](const QString& path) {
        int rate = 0;
        auto pcm = readMonoWav(path, &rate);
        if (pcm)
            samples = int64_t(pcm.value().size());
        EXPECT_EQ(rate, 16000);
    };
    // One word is enough to avoid the second pass, so the hook measures the plain extraction and
    // not the filtered file.
    h.script->steps.push_back(Step{{}, {{"x", 0, 0.1, 1}}});
    h.start(test::stereoTone(440, 3.0), 0.5, 2);
    h.finish();
    // Two seconds at 16 kHz are 32000 samples, with 160 allowed either way. Extracting from 0.5 s
    // to the end of the tone would give 2.5 s and fail.
    EXPECT_NEAR(double(samples) / 16000, 2.0, 0.01);
}

// The real recogniser on generated speech.
TEST(PocketSphinxTranscription, WordsOfGeneratedSpeechInOrderAndInTime) {
    if (installedSpeechLocales().isEmpty())
        GTEST_SKIP() << "no speech model installed";
    const auto movie = test::speechMovie({"the weather is nice today", "please open the door"}, 1.0);
    ASSERT_FALSE(movie.path.isEmpty());
    TranscriptionService service;
    QObject context;
    std::vector<Element> got;
    service.transcribe(QUrl::fromLocalFile(movie.path), "en-US", 0, 60, &context,
                       [&](uint64_t, const Element& e) { got.push_back(e); });
    service.waitForIdle();
    QCoreApplication::processEvents();
    ASSERT_FALSE(got.empty());
    const auto* complete = std::get_if<Element::Complete>(&got.back().state);
    ASSERT_NE(complete, nullptr) << (std::holds_alternative<Element::Error>(got.back().state)
                                         ? std::get<Element::Error>(got.back().state).message.toStdString()
                                         : "");
    const auto& words = complete->result.words;
    QStringList text;
    for (const auto& w : words)
        text << w.word;
    SCOPED_TRACE(text.join(' ').toStdString());
    // Nine words are spoken. The recogniser may miss or merge some of them, so fewer than half are
    // required.
    ASSERT_GE(words.size(), 4u);
    for (size_t i = 1; i < words.size(); ++i)
        EXPECT_GE(words[i].startTime, words[i - 1].startTime);
    // Both sentences' boundaries: first word start and last word end within 0.3 s.
    const auto& a = movie.sentences[0];
    const auto& b = movie.sentences[1];
    EXPECT_NEAR(words.front().startTime, a.start, 0.3);
    EXPECT_NEAR(words.back().startTime + words.back().duration, b.end, 0.3);
    // The middle of the pause splits the words into the two sentences by start time, without
    // relying on what was recognised. The backward search then finds the last word of the first
    // sentence and the forward search the first word of the second.
    const double gapMiddle = (a.end + b.start) / 2;
    auto lastOfA = std::find_if(words.rbegin(), words.rend(), [&](auto& w) { return w.startTime < gapMiddle; });
    auto firstOfB = std::find_if(words.begin(), words.end(), [&](auto& w) { return w.startTime > gapMiddle; });
    ASSERT_NE(lastOfA, words.rend());
    ASSERT_NE(firstOfB, words.end());
    EXPECT_NEAR(lastOfA->startTime + lastOfA->duration, a.end, 0.3);
    EXPECT_NEAR(firstOfB->startTime, b.start, 0.3);
    EXPECT_TRUE(text.join(' ').contains("weather")) << text.join(' ').toStdString();
    for (const auto& w : words) {
        EXPECT_GE(w.confidence, 0.0f);
        EXPECT_LE(w.confidence, 1.0f);
    }

    // A file with only pictures.
    got.clear();
    // Uses the same service again, so it also covers a new run after one that has completed.
    service.transcribe(QUrl::fromLocalFile(test::indexedClip()), "en-US", 0, 2, &context,
                       [&](uint64_t, const Element& e) { got.push_back(e); });
    service.waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(got.back(), error("This clip has no audio track."));
}

} // namespace
} // namespace cutova
