// TranscriptionService: turns the speech of one media range into timed words, on this machine
// only (nothing is ever sent elsewhere). A run extracts the range's audio into a private folder,
// recognises it (in overlapping 55-second chunks when longer), retries once through the vocal
// equaliser when nothing was heard, and reports a stream of TranscriptionProgress elements ending
// with `complete` or `error` (or with nothing, when cancelled between stages).
//
// Runs execute on a worker thread of their own; their elements reach the caller's sink on the
// thread of the caller's context object, tagged with the run. Starting a run supersedes the
// previous one: it is cancelled and nothing more of it is delivered. A sink whose context object
// is destroyed receives nothing more. Use from the main thread.
#pragma once

#include "model/Transcription.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cutova {

class SpeechRecognizer;

enum class TranscriptionError { noAudioTrack, exportFailed, recognizerUnavailable, cancelled };

// The message a user sees for each failure.
QString transcriptionErrorText(TranscriptionError error);

// One chunk of a long range: where it starts and how long it lasts (seconds of the extracted
// audio) and the progress fraction reported before it.
struct TranscriptionChunk {
    double start = 0;
    double duration = 0;
    double fraction = 0;
};

class TranscriptionService {
  public:
    using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>(const QString& locale)>;
    using Sink = std::function<void(uint64_t run, const TranscriptionProgress& element)>;

    static constexpr double chunkLength = 55.0;
    static constexpr double chunkStep = 53.0;
    static constexpr double seamLength = 2.0;

    static TranscriptionService& shared();

    // The default factory makes the on-machine pocketsphinx recogniser.
    explicit TranscriptionService(RecognizerFactory factory = {});
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    // Locales with an installed on-machine model, sorted ("en-US").
    QStringList supportedLocales() const;

    // Starts a run over `duration` seconds of `url`'s audio from `start` and returns its tag.
    // Only local files are read.
    uint64_t transcribe(const QUrl& url, const QString& locale, double start, double duration, QObject* context,
                        Sink sink);
    // Cancels the current run.
    void cancel();
    // The tag of the latest run (0 before any).
    uint64_t currentRun() const { return currentRun_; }
    // Blocks until every run's worker has ended (tests, shutdown).
    void waitForIdle();

    // The chunks of `length` seconds of audio (one up to 55 s): every 53 s, 55 s long, the last one shorter; the
    // fraction is the chunk index over the number of chunks minus one (0 for a single chunk).
    static std::vector<TranscriptionChunk> chunksFor(double length);
    // Adds one chunk's words (times from the chunk's start) to `merged` (times from the file's
    // start), in time order. Of the seam both chunks heard, the earlier chunk keeps the words
    // starting in its first half and the later one the rest, so each word is kept once.
    static void mergeChunkWords(std::vector<TranscriptionWord>& merged, const std::vector<TranscriptionWord>& chunk,
                                double offset);
    // The folder that holds a run's temporary audio (mode 0700, removed when the run ends).
    static QString temporaryPrefix();

  private:
    struct Run;
    void runWorker(std::shared_ptr<Run> run);
    void reap();

    RecognizerFactory factory_;
    QObject receiver_;
    uint64_t currentRun_ = 0;
    std::shared_ptr<Run> current_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

} // namespace cutova
