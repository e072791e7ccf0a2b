/*
 * Turns a time range of a media file's audio into timed words, with one worker thread per request.
 * `transcribe()` cancels the run before it, gives the new one the next tag and starts
 * `runWorker()`, which writes the range to a 16 kHz WAV file, recognises it whole or in
 * overlapping chunks, and tries once more on equalised audio when no words come out. Progress,
 * errors and the result go through `receiver_`'s event loop to the run's sink. The caller and the
 * worker share the `Run`: its atomic flag and its mutex-guarded recogniser pointer are how a
 * cancel reaches the worker.
 */
#include "analysis/TranscriptionService.h"

#include "dsp/VocalEqualizer.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "speech/SpeechRecognizer.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace cutova {

namespace {

const Logger& transcriptionLog() {
    static const Logger log(QStringLiteral("TranscriptionService"));
    return log;
}

// Samples per second in every file written here. Seconds become sample positions by this factor,
// so extraction, chunk slicing, the WAV header and the length worked out from the file size must
// all use the same value.
constexpr int speechRate = 16000;

const QString noSpeechText_ = QStringLiteral(
    "No speech detected. This can happen with singing over music — the recognizer works best with clear spoken "
    "voice. Check the language setting is correct.");

// The failure side of the variants that the worker's steps return. The message is passed to the
// log and the sink as it stands, so it must already be text for the user.
struct RunFailure {
    QString message;
};

RunFailure transcriptionFailure(TranscriptionError error) { return {transcriptionErrorText(error)}; }

// A 16 kHz mono 16-bit WAV file written as the samples arrive; mode 0600.
class SpeechWavStream {
  public:
    // Fails when the path already exists (O_EXCL), so an existing file is never overwritten. The
    // 44 zero bytes hold the header's place, because the sizes in it are known only once the last
    // sample is in; `finish()` writes over them.
    bool open(const QString& path) {
        path_ = QFile::encodeName(path);
        fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return false;
        const char header[44] = {};
        return writeAll(header, sizeof header);
    }
    // `count` is in samples, two bytes each. The total grows before the write is tried, so it
    // matches the file only as long as every append has succeeded.
    bool append(const int16_t* samples, size_t count) {
        count_ += count;
        return writeAll(reinterpret_cast<const char*>(samples), count * 2);
    }
    // Writes the real header over the placeholder and closes the file; call it once, after the
    // last append. One second of sound is 16000 samples, which gives a data size of 32000 and a
    // RIFF size of 32036.
    bool finish() {
        unsigned char h[44];
        auto put = [&](int at, uint32_t v, int bytes) {
            // Lowest byte first, whatever the machine's own byte order, as WAV wants its numbers.
            for (int i = 0; i < bytes; ++i)
                h[at + i] = uint8_t(v >> (8 * i));
        };
        std::memcpy(h, "RIFF", 4);
        put(4, uint32_t(36 + count_ * 2), 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put(16, 16, 4);
        put(20, 1, 2);
        put(22, 1, 2);
        put(24, speechRate, 4);
        put(28, speechRate * 2, 4);
        put(32, 2, 2);
        put(34, 16, 2);
        std::memcpy(h + 36, "data", 4);
        put(40, uint32_t(count_ * 2), 4);
        // pwrite takes its own offset, so the header lands at byte 0 although the file position
        // stands at the end of the samples.
        const bool ok = ::pwrite(fd_, h, 44, 0) == 44;
        ::close(fd_);
        // Marks the file as closed, so that the destructor does not close the same descriptor
        // number again, which another thread may have been given since.
        fd_ = -1;
        return ok;
    }
    ~SpeechWavStream() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    size_t count() const { return count_; }

  private:
    // A write may take fewer bytes than asked, so it goes on from where the last one stopped until
    // all are out.
    bool writeAll(const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    QByteArray path_;
    int fd_ = -1;
    size_t count_ = 0;
};

} // namespace

QString transcriptionErrorText(TranscriptionError error) {
    switch (error) {
    case TranscriptionError::noAudioTrack:
        return QStringLiteral("This clip has no audio track.");
    case TranscriptionError::exportFailed:
        return QStringLiteral("Failed to extract audio from the clip.");
    case TranscriptionError::recognizerUnavailable:
        return QStringLiteral("Speech recognizer is not available. Check that a speech model for this language is "
                              "installed (Debian: the pocketsphinx-en-us package).");
    case TranscriptionError::cancelled:
        return QStringLiteral("Transcription was cancelled.");
    }
    return {};
}

// One request and its state, held by shared pointer: the worker and each queued progress element
// keep it alive after `current_` has moved on to a newer run.
struct TranscriptionService::Run {
    uint64_t tag = 0;
    QUrl url;
    QString locale;
    double start = 0;
    double duration = 0;
    // Becomes null when the caller's object is destroyed; the sink is then no longer called.
    QPointer<QObject> context;
    Sink sink;
    std::atomic<bool> cancelled{false};
    // Guards `recognizer`, which points at an object the worker owns and destroys after each file.
    std::mutex recognizerMutex;
    SpeechRecognizer* recognizer = nullptr; // the recognition in flight
    QString folder;                          // private, 0700
    std::atomic<bool> done{false};

    void cancel() {
        // The flag is set before the lock is taken, and the worker checks it under the same lock
        // before it publishes its recogniser. So either the worker sees the flag and does not
        // start, or this call finds the pointer and stops the recogniser; a cancel cannot fall
        // between the two.
        cancelled = true;
        std::lock_guard lock(recognizerMutex);
        if (recognizer)
            recognizer->cancel();
    }
};

TranscriptionService& TranscriptionService::shared() {
    // Never deleted, so its destructor, which would join the workers, does not run at program
    // exit.
    static TranscriptionService* service = new TranscriptionService();
    return *service;
}

TranscriptionService::TranscriptionService(RecognizerFactory factory) : factory_(std::move(factory)) {
    // An empty factory means the PocketSphinx recogniser; passing one puts another recogniser in
    // its place.
    if (!factory_)
        factory_ = [](const QString& locale) { return makePocketSphinxRecognizer(locale); };
}

// The workers use this object's factory and receiver, so they must all have ended before the
// members go. Cancelling first keeps the wait short.
TranscriptionService::~TranscriptionService() {
    if (current_)
        current_->cancel();
    waitForIdle();
}

QStringList TranscriptionService::supportedLocales() const { return installedSpeechLocales(); }

QString TranscriptionService::temporaryPrefix() { return QStringLiteral("cutova-transcription-"); }

uint64_t TranscriptionService::transcribe(const QUrl& url, const QString& locale, double start, double duration,
                                          QObject* context, Sink sink) {
    reap();
    if (current_)
        current_->cancel(); // superseded: stopped, and nothing more of it reaches a sink
    auto run = std::make_shared<Run>();
    // From here on, elements still queued for an older run no longer match `currentRun_` and are
    // dropped when their turn comes.
    run->tag = ++currentRun_;
    run->url = url;
    run->locale = locale;
    run->start = start;
    run->duration = duration;
    run->context = context;
    run->sink = std::move(sink);
    current_ = run;
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back([this, run] { runWorker(run); });
    return run->tag;
}

void TranscriptionService::cancel() {
    if (current_)
        current_->cancel();
}

// Joins the threads known at the time of the call. They are swapped out under the lock and joined
// outside it, so the lock is not held during the wait; a run started after the swap is not waited
// for.
void TranscriptionService::waitForIdle() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        t.join();
}

// Threads of finished runs stay in the list until eight have gathered here or `waitForIdle()`
// takes them.
void TranscriptionService::reap() {
    std::lock_guard lock(threadsMutex_);
    // Threads are joined lazily; a finished run's thread returns at once.
    if (threads_.size() < 8)
        return;
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

// Cuts a length in seconds into chunks that start every `chunkStep` and last `chunkLength`, the
// last ones shortened to end with the audio. Audio of `chunkLength` or less is one chunk.
std::vector<TranscriptionChunk> TranscriptionService::chunksFor(double length) {
    std::vector<TranscriptionChunk> chunks;
    if (length <= chunkLength)
        return {{0, length, 0}};
    for (int k = 0; chunkStep * k < length; ++k)
        chunks.push_back({chunkStep * k, std::min(length - chunkStep * k, chunkLength), 0});
    const size_t n = chunks.size();
    // Spreads the chunks evenly from 0 to 1: four of them get 0, 1/3, 2/3 and 1. The check on `n`
    // avoids dividing by zero for a single chunk.
    for (size_t k = 0; k < n; ++k)
        chunks[k].fraction = n > 1 ? double(k) / double(n - 1) : 0.0;
    return chunks;
}

// Adds a chunk's words to those merged so far, moving their times from the chunk's start to the
// range's by `offset`. Chunks must come in time order, since everything merged from the seam's
// middle on is erased. With an offset of 50 and a seam of 10, say, the middle is 55: a word at
// 54.9 stays from the earlier chunk, one at 55 comes from the later. The first chunk, at offset 0,
// has no seam and is taken whole.
void TranscriptionService::mergeChunkWords(std::vector<TranscriptionWord>& merged,
                                           const std::vector<TranscriptionWord>& chunk, double offset) {
    // Both chunks heard the seam: the earlier one keeps the words that start in its first half,
    // the later one those from the middle on. A word cut off by the earlier chunk's end is taken
    // whole from the later one, and a word heard by both is kept once.
    const double middle = offset + seamLength / 2;
    if (offset > 0)
        std::erase_if(merged, [&](const TranscriptionWord& m) { return m.startTime >= middle; });
    for (const TranscriptionWord& w : chunk) {
        const double time = offset + w.startTime;
        if (offset > 0 && time < middle)
            continue;
        merged.push_back({w.word, time, w.duration, w.confidence});
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TranscriptionWord& a, const TranscriptionWord& b) { return a.startTime < b.startTime; });
}

// The whole of one run, on its own thread: extract, recognise, perhaps equalise and recognise
// again, then send one closing element, an error or the result. A run cancelled during extraction
// ends without one.
void TranscriptionService::runWorker(std::shared_ptr<Run> run) {
    // Callable from the worker: the element is queued and the sink runs later, on the thread
    // `receiver_` lives in. The tag and the context are therefore checked at delivery, not here,
    // which also catches a run superseded while its element was waiting.
    auto yield = [this, run](TranscriptionProgress element) {
        QMetaObject::invokeMethod(
            &receiver_,
            [this, run, element = std::move(element)] {
                // Superseded runs and dismissed callers get nothing more.
                if (run->tag != currentRun_ || !run->context)
                    return;
                run->sink(run->tag, element);
            },
            Qt::QueuedConnection);
    };
    auto yieldError = [&](const QString& message) { yield({TranscriptionProgress::Error{message}}); };
    auto removeFile = [](const QString& path) {
        if (!path.isEmpty())
            QFile::remove(path);
    };

    // The run's private folder; it and everything in it goes when the run ends, on every path.
    QByteArray folderTemplate = QFile::encodeName(temporaryDirectory() + "/" + temporaryPrefix() + "XXXXXX");
    // mkdtemp fills in the X's in place and makes the folder open to its owner alone. If it fails,
    // `folder` stays empty and `extract()` reports the failed export.
    if (::mkdtemp(folderTemplate.data()))
        run->folder = QFile::decodeName(folderTemplate);
    struct FolderGuard {
        QString path;
        ~FolderGuard() {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } folderGuard{run->folder};

    // The counter is shared by all runs and never goes back, so no two names in a folder are
    // alike; `SpeechWavStream::open()` would fail on a name already taken.
    auto newFile = [&](const QString& prefix) {
        static std::atomic<int> counter{0};
        return run->folder + "/" + prefix + QString::number(++counter) + ".wav";
    };

    // Extraction: the range as 16 kHz mono PCM, its time zero at the range's start.
    auto extract = [&]() -> std::variant<QString, RunFailure> {
        if (run->folder.isEmpty())
            return transcriptionFailure(TranscriptionError::exportFailed);
        const auto asset = Asset::open(run->url);
        auto tracks = asset->tracks(TrackMediaType::audio);
        if (!tracks)
            return RunFailure{tracks.error().message};
        if (tracks.value().empty())
            return transcriptionFailure(TranscriptionError::noAudioTrack);
        auto reader = AssetReader::forAudio(tracks.value().front(), PcmOutputSettings{speechRate, 1});
        if (!reader || !reader->startReading())
            return transcriptionFailure(TranscriptionError::exportFailed);
        const QString path = newFile(QStringLiteral("range_"));
        SpeechWavStream out;
        if (!out.open(path)) {
            removeFile(path);
            return transcriptionFailure(TranscriptionError::exportFailed);
        }
        // The range in samples, `last` not included: a start of 1.5 s and a duration of 2 s give
        // 24000 to 56000. A negative start counts as 0 and leaves the duration as it is.
        const int64_t first = std::llround(std::max(0.0, run->start) * speechRate);
        const int64_t last = first + std::llround(std::max(0.0, run->duration) * speechRate);
        bool ok = true;
        while (auto buffer = reader->copyNextSampleBuffer()) {
            if (run->cancelled)
                break;
            const int64_t at = std::llround(buffer->presentationTime.seconds() * speechRate);
            const auto* samples = reinterpret_cast<const int16_t*>(buffer->data.constData());
            const int64_t count = buffer->frameCount;
            // Cuts the buffer to the range. With `first` at 24000, a buffer of 1024 samples at
            // 23500 gives `from` 500 and `to` 1024; a buffer wholly outside the range gives `from`
            // equal to `to`, and nothing is written.
            const int64_t from = std::clamp(first - at, int64_t(0), count);
            const int64_t to = std::clamp(last - at, int64_t(0), count);
            if (to > from && !out.append(samples + from, size_t(to - from))) {
                ok = false;
                break;
            }
            if (at + count >= last)
                break;
        }
        // The loop also ends when the reader fails midway, so the status tells a broken read from
        // the end of the audio.
        if (reader->status() == AssetReader::Status::failed)
            ok = false;
        // `finish()` stands first so that it runs, and closes the file, whatever the other
        // conditions say. An empty range counts as a failed export. After a cancel a part of the
        // range may still pass as a success; the worker checks the flag before using it.
        if (!out.finish() || !ok || out.count() == 0) {
            removeFile(path);
            return transcriptionFailure(TranscriptionError::exportFailed);
        }
        return path;
    };

    // The share of the pass that the file being recognised covers (one chunk of several, or the
    // whole), so that the readings of a pass only ever go forward.
    double progressBase = 0, progressSpan = 1, progressShown = -1;
    auto reportProgress = [&](double fraction) {
        const double value = std::min(1.0, progressBase + progressSpan * fraction);
        if (value <= progressShown)
            return;
        progressShown = value;
        yield({TranscriptionProgress::Recognizing{value}});
    };

    // One file through the recogniser.
    auto recogniseFile = [&](const QString& path) -> std::variant<TranscriptionResult, RunFailure> {
        std::unique_ptr<SpeechRecognizer> recognizer = factory_(run->locale);
        if (!recognizer || !recognizer->isAvailable())
            return transcriptionFailure(TranscriptionError::recognizerUnavailable);
        {
            // The flag check and the publishing of the pointer belong under one lock, see
            // `Run::cancel()`.
            std::lock_guard lock(run->recognizerMutex);
            if (run->cancelled)
                return transcriptionFailure(TranscriptionError::cancelled);
            run->recognizer = recognizer.get();
        }
        size_t lastSegmentCount = 0;
        std::optional<TranscriptionResult> final;
        const Result<void> outcome =
            recognizer->recognize(path, true, [&](const SpeechRecognitionResult& result) {
                if (run->cancelled)
                    return;
                const size_t n = result.segments.size();
                if (n > lastSegmentCount) {
                    lastSegmentCount = n;
                    // The number of segments to come is unknown, so the share only nears its end:
                    // 5 segments give 0.5, 15 give 0.75, and from 95 on it stays at 0.95.
                    reportProgress(std::min(0.95, double(n) / double(n + 5)));
                }
                if (!result.isFinal)
                    return;
                TranscriptionResult words;
                for (const RecognizedSegment& s : result.segments) {
                    const QString text = s.substring.trimmed();
                    if (!text.isEmpty())
                        words.words.push_back({text, s.timestamp, s.duration, s.confidence});
                }
                words.totalDuration = result.segments.empty()
                                          ? 0.0
                                          : result.segments.back().timestamp + result.segments.back().duration;
                words.language = run->locale;
                final = std::move(words);
            });
        {
            // Withdrawn before the recogniser is destroyed at the end of this lambda; otherwise a
            // late cancel would call into a dead object.
            std::lock_guard lock(run->recognizerMutex);
            run->recognizer = nullptr;
        }
        if (run->cancelled)
            return transcriptionFailure(TranscriptionError::cancelled);
        if (!outcome)
            return RunFailure{outcome.error().kind == QLatin1String("cancelled")
                                  ? transcriptionErrorText(TranscriptionError::cancelled)
                                  : outcome.error().message};
        if (!final)
            return TranscriptionResult{{}, run->locale, 0};
        return *final;
    };

    // Long audio in overlapping chunks of its real length.
    auto recogniseChunks = [&](const QString& path, double length) -> std::variant<TranscriptionResult, RunFailure> {
        int rate = 0;
        TranscriptionResult merged{{}, run->locale, length};
        int index = 0;
        const auto chunks = chunksFor(length);
        for (const TranscriptionChunk& chunk : chunks) {
            if (run->cancelled)
                return transcriptionFailure(TranscriptionError::cancelled);
            auto slice = readMonoWav(path, &rate, int64_t(std::llround(chunk.start * speechRate)),
                                     int64_t(std::llround(chunk.duration * speechRate)));
            if (!slice)
                return transcriptionFailure(TranscriptionError::exportFailed);
            const QString chunkPath = newFile(QStringLiteral("chunk_%1_").arg(index++));
            if (!writeMonoWav(chunkPath, slice.value().data(), int64_t(slice.value().size()), speechRate))
                return transcriptionFailure(TranscriptionError::exportFailed);
            // `index` was already raised for the file name, hence the less one.
            progressBase = double(index - 1) / double(chunks.size());
            progressSpan = 1.0 / double(chunks.size());
            reportProgress(0);
            auto words = recogniseFile(chunkPath);
            removeFile(chunkPath);
            if (auto* f = std::get_if<RunFailure>(&words))
                return *f;
            mergeChunkWords(merged.words, std::get<TranscriptionResult>(words).words, chunk.start);
        }
        return merged;
    };

    auto pass = [&](const QString& path, double length) {
        return length > chunkLength ? recogniseChunks(path, length) : recogniseFile(path);
    };

    // The equaliser pass that brings the voice forward for a second attempt.
    auto isolateVocals = [&](const QString& path) -> std::variant<QString, RunFailure> {
        auto samples = readMonoWav(path);
        if (!samples)
            return RunFailure{samples.error().message};
        // The samples keep their 16-bit scale as floats, not ±1, so they can be rounded straight
        // back to integers afterwards.
        std::vector<float> x(samples.value().begin(), samples.value().end());
        dsp::VocalEqualizer eq(speechRate);
        eq.process(x.data(), int64_t(x.size()));
        std::vector<int16_t> out(x.size());
        // The equaliser can lift a sample past the 16-bit range; without the clamp, 40000 would
        // wrap to a negative value instead of stopping at 32767.
        for (size_t i = 0; i < x.size(); ++i)
            out[i] = int16_t(std::clamp(std::lround(x[i]), -32768L, 32767L));
        const QString outPath = newFile(QStringLiteral("vocals_"));
        if (!writeMonoWav(outPath, out.data(), int64_t(out.size()), speechRate))
            return transcriptionFailure(TranscriptionError::exportFailed);
        return outPath;
    };

    auto fail = [&](const QString& message) {
        transcriptionLog().error("Transcription failed: %s", message);
        yieldError(message);
    };

    yield({TranscriptionProgress::ExtractingAudio{}});
    auto extracted = extract();
    if (auto* f = std::get_if<RunFailure>(&extracted)) {
        if (run->cancelled)
            return; // stopped while extracting: nothing more to say
        fail(f->message);
        return;
    }
    const QString audioPath = std::get<QString>(extracted);
    if (run->cancelled)
        return;
    int rate = 0;
    // The real length from the file size, which is shorter than the range asked for when the audio
    // ends early. 320044 bytes less the 44 of the header are 160000 samples, so 10 s.
    const double length = [&] {
        QFile f(audioPath);
        return double(std::max<qint64>(0, f.size() - 44) / 2) / speechRate;
    }();
    (void)rate;

    auto raw = pass(audioPath, length);
    // A failure of the first pass ends the run. Below, a failure of the equalising or of the
    // second pass is only logged, and the empty first result stands.
    if (auto* f = std::get_if<RunFailure>(&raw)) {
        fail(f->message);
        return;
    }
    TranscriptionResult result = std::get<TranscriptionResult>(raw);
    if (result.words.empty() && !run->cancelled) {
        transcriptionLog().info("Raw audio produced 0 words, retrying with vocal isolation filter");
        yield({TranscriptionProgress::ExtractingAudio{}});
        auto filtered = isolateVocals(audioPath);
        if (auto* f = std::get_if<RunFailure>(&filtered)) {
            transcriptionLog().error("Vocal isolation failed, using raw result: %s", f->message);
        } else {
            // The second pass starts its own count from there.
            progressBase = 0;
            progressSpan = 1;
            // Readings of 0.1 or less are held back, so progress does not fall below the 0.1 sent
            // next.
            progressShown = 0.1;
            yield({TranscriptionProgress::Recognizing{0.1}});
            auto second = pass(std::get<QString>(filtered), length);
            removeFile(std::get<QString>(filtered));
            if (auto* f2 = std::get_if<RunFailure>(&second))
                transcriptionLog().error("Vocal isolation failed, using raw result: %s", f2->message);
            else
                result = std::get<TranscriptionResult>(second);
        }
    }
    // Catches a cancel that came during the second attempt, whose failure was only logged, before
    // it could be reported as missing speech.
    if (run->cancelled)
        return;
    if (result.words.empty())
        yieldError(noSpeechText_);
    else
        yield({TranscriptionProgress::Complete{std::move(result)}});
}

} // namespace cutova
