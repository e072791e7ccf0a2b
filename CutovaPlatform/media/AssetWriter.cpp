/*
 * Records appended pictures and PCM audio into a new movie file, encoding H.264 and AAC on a
 * thread of its own. An input's append queues a sample under the writer's mutex; the worker's loop
 * takes samples in order, converts them outside the lock and hands them to the OutputMovie. One
 * condition variable tells both sides of new samples, freed room, finishing, cancelling and
 * failure. Inputs are added first, then startWriting opens the file and starts the worker; samples
 * are accepted only between startSession and finishWriting.
 */
#include "media/AssetWriter.h"

#include "media/ExportSessionPreset.h"
#include "media/detail/FFmpegInput.h"
#include "media/detail/OutputMovie.h"
#include "media/detail/SwscaleImage.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cutova {

namespace {
using Wide = __int128;

// Samples a video input may have queued: about a second of frames (at least 8), enough to ride
// out the encoder's slow start and a busy machine's stall without dropping a frame, and never
// more picture memory than kVideoQueueBytes (at least one frame), so a large capture holds fewer
// frames rather than more memory (a 1080p screen frame is 8 MB: 30 of them fit). Audio buffers
// are small.
constexpr int kVideoQueueMinimumLimit = 8;
constexpr qsizetype kVideoQueueBytes = qsizetype(256) << 20;
constexpr int kAudioQueueLimit = 64;
// Video times count in 1/90000 s, fine enough for any capture clock.
constexpr int kVideoTimescale = 90000;
// An audio input is kept on its samples' times: where they run this far behind what was written
// (a dropped buffer, a device clock slower than the capture clock) the gap is filled with silence,
// up to the cap (a clock jump is not worth minutes of silence); where they run this far ahead (a
// faster device clock) the overlap is dropped. Within it, samples simply follow each other.
constexpr double kAudioGapSeconds = 0.02;
constexpr double kMaxSilenceSeconds = 10.0;

// Rounds a time to the nearest tick of `rate` per second: value 1 at timescale 30 gives 3000 ticks
// at 90000. The product is taken in 128 bits, since a 64-bit time value multiplied by the rate
// could overflow.
int64_t ticksIn(const MediaTime& t, int rate) {
    return int64_t(
        media_time_detail::divideRounded(Wide(t.value) * rate, t.timescale, TimeRounding::halfAwayFromZero));
}

PlatformError writerError(int64_t code, const QString& description) {
    return {PlatformErrorDomain::avFoundation, code, description, nullptr};
}
} // namespace

// --- inputs -----------------------------------------------------------------------------------

struct AssetWriterInput::Impl {
    TrackMediaType type = TrackMediaType::video;
    VideoSettings video;
    AudioSettings audio;
    bool realTime = false;

    // Set when added to a writer; guarded by the writer's mutex from then on.
    std::weak_ptr<AssetWriter::Impl> writer;
    // The movie's index for this input, -1 until startWriting has added its stream.
    int stream = -1;
    // Counts samples from append until the worker has written or dropped them, so the one being
    // encoded still takes up room.
    int queued = 0;
    qsizetype queuedBytes = 0; // of the queued video frames' images
    // Set by markAsFinished or finishWriting and not cleared again; append then refuses samples.
    bool finished = false;

    // The writer thread's conversion state.
    detail::SwsPtr sws;
    // The last frame time handed to the encoder, in 1/90000 s. It starts at -1 so that a first
    // frame at time 0 passes the rising-times check.
    int64_t lastPts = -1;
    detail::SwrPtr swr;
    // The source format the resampler was built for; setUpResampler compares each buffer with it.
    int swrRate = 0, swrChannels = 0;
    SampleFormat swrFormat = SampleFormat::int16;
    bool audioStarted = false;
    int64_t position = 0; // output samples placed on the time line (encoded + pending)
    // Resampled samples, one vector per output channel, waiting to fill an encoder frame. The
    // channels stay equally long, so the first one's size stands for all.
    std::vector<std::vector<float>> pending;
    // Per-channel room for the resampler's output, grown when needed and kept between buffers to
    // save allocations.
    std::vector<std::vector<float>> scratch;

    // Whether another sample fits in the queue.
    bool hasRoom() const {
        if (type == TrackMediaType::audio) return queued < kAudioQueueLimit;
        // 30 frames a second allow 30 queued, 5 allow 8, and 240 allow 120.
        const int limit = std::clamp(int(std::ceil(std::max(1.0, video.frameRate))), kVideoQueueMinimumLimit, 120);
        // An empty queue takes a frame of whatever size, or one larger than the byte bound could
        // never be appended. The bytes are checked before the new frame is counted: 1080p frames
        // of 8,294,400 bytes are accepted while up to 32 are queued, if the frame limit allows as
        // many.
        return queued == 0 || (queued < limit && queuedBytes < kVideoQueueBytes);
    }
    // The memory a queued sample holds, as counted against the video queue's bound.
    static qsizetype bytesOf(const SampleBuffer& sample) { return sample.image.sizeInBytes(); }
};

// --- the writer's shared state -----------------------------------------------------------------

struct AssetWriter::Impl {
    QUrl url;
    MediaFileType type = MediaFileType::quickTimeMovie;
    QString path;

    mutable std::mutex mutex;
    // Shared by the worker waiting for jobs and by appenders waiting for room, hence notify_all
    // throughout: waking a single thread could pick one whose condition still does not hold.
    std::condition_variable changed;
    Status status = Status::unknown;
    std::optional<PlatformError> error;
    std::vector<std::shared_ptr<AssetWriterInput>> inputs;
    struct Job {
        // A plain pointer is enough, because `inputs` owns the inputs and none is removed while
        // the writer's state lives.
        AssetWriterInput::Impl* input;
        SampleBuffer sample;
    };
    std::deque<Job> queue;
    bool sessionStarted = false;
    // The source time that becomes 0 in the file. It is set once, before the first job can be
    // queued, so the worker reads it without the lock.
    MediaTime sessionStart;
    bool finishRequested = false;
    bool cancelRequested = false;
    std::function<void()> done;
    std::thread worker;

    std::unique_ptr<detail::OutputMovie> movie; // the writer thread's, once writing

    // --- on the writer thread -------------------------------------------------------------

    Result<void, PlatformError> writeVideo(AssetWriterInput::Impl& in, const SampleBuffer& sample) {
        const MediaTime offset = sample.presentationTime - sessionStart;
        // Frames from before the session's start are left out, not moved to 0.
        if (offset < MediaTime::zero() || sample.image.isNull()) return {};
        int64_t pts = ticksIn(offset, kVideoTimescale);
        // Two frames that both round to tick 3000 are written at 3000 and 3001; a frame that then
        // arrives with 2900 gets 3002.
        if (pts <= in.lastPts) pts = in.lastPts + 1; // the encoder needs rising times
        in.lastPts = pts;

        QImage image = sample.image;
        // QImage's 32-bit ARGB formats lie in memory as B, G, R, A on little-endian machines,
        // while the RGBA8888 formats keep R, G, B, A order. Other formats are converted to ARGB32
        // first.
        AVPixelFormat format = AV_PIX_FMT_BGRA;
        switch (image.format()) {
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB32:
            break;
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
        case QImage::Format_RGBX8888:
            format = AV_PIX_FMT_RGBA;
            break;
        default:
            image = image.convertToFormat(QImage::Format_ARGB32);
            break;
        }
        image = detail::swscaleSource(image);
        if (image.isNull())
            return Failure{writerError(AVErrorCode::exportFailed, QStringLiteral("Out of memory."))};
        auto picture = movie->takePicture(in.stream);
        if (!picture)
            return Failure{writerError(AVErrorCode::exportFailed, QStringLiteral("Out of memory."))};
        // Scaled to the input's size when the capture delivers another.
        in.sws.reset(sws_getCachedContext(in.sws.release(), image.width(), image.height(), format,
                                          in.video.width, in.video.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                          nullptr, nullptr, nullptr));
        if (!in.sws)
            return Failure{
                writerError(AVErrorCode::exportFailed, QStringLiteral("The frame cannot be converted."))};
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Full-range RGB becomes limited-range BT.709 video, with brightness, contrast and
        // saturation neutral (1 << 16 is 1.0 in fixed point). This is set for every frame because
        // a newly made context starts with swscale's defaults.
        sws_setColorspaceDetails(in.sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        const uint8_t* src[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(in.sws.get(), src, srcStride, 0, image.height(), picture->planes, picture->strides);
        return movie->writeVideo(in.stream, *picture, pts);
    }

    // Makes sure the resampler fits this buffer's rate, channels and sample type, building a new
    // one when any of them changed. Its output is planar float at the input's own settings,
    // whatever the source delivers.
    bool setUpResampler(AssetWriterInput::Impl& in, const SampleBuffer& sample) {
        if (in.swr && in.swrRate == sample.sampleRate && in.swrChannels == sample.channels &&
            in.swrFormat == sample.sampleFormat)
            return true;
        AVChannelLayout inLayout{}, outLayout{};
        av_channel_layout_default(&inLayout, sample.channels);
        av_channel_layout_default(&outLayout, in.audio.channels);
        SwrContext* raw = nullptr;
        const AVSampleFormat inFormat =
            sample.sampleFormat == SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLTP, in.audio.sampleRate, &inLayout,
                                     inFormat, sample.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(raw) < 0) {
            swr_free(&raw);
            return false;
        }
        in.swr.reset(raw);
        in.swrRate = sample.sampleRate;
        in.swrChannels = sample.channels;
        in.swrFormat = sample.sampleFormat;
        return true;
    }

    // Encodes the whole frames pending (all of them when `everything`).
    Result<void, PlatformError> flushAudio(AssetWriterInput::Impl& in, bool everything) {
        // At least 1, because with a block of 0 the loop below would never end.
        const int block = std::max(1, movie->audioFrameSize(in.stream));
        size_t used = 0;
        const size_t available = in.pending[0].size();
        // With a block of 1024 and 2500 samples pending, two blocks are written and 452 samples
        // stay for the next buffer. With `everything`, those 452 go out as a last short block.
        while (available - used >= size_t(block) || (everything && used < available)) {
            const int n = int(std::min<size_t>(size_t(block), available - used));
            const float* channels[8] = {};
            for (size_t c = 0; c < in.pending.size(); ++c)
                channels[c] = in.pending[c].data() + used;
            auto written = movie->writeAudio(in.stream, channels, n);
            if (!written) return written;
            used += size_t(n);
        }
        // Removed once after the loop, so the remainder is moved a single time rather than after
        // each block.
        for (auto& channel : in.pending)
            channel.erase(channel.begin(), channel.begin() + ptrdiff_t(used));
        return {};
    }

    void appendSilence(AssetWriterInput::Impl& in, int64_t samples) {
        for (auto& channel : in.pending)
            channel.insert(channel.end(), size_t(samples), 0.f);
        // Must move along with the samples added, since writeAudio measures gaps and overlaps
        // against it.
        in.position += samples;
    }

    // Places a buffer on the output time line, then resamples it and encodes the blocks that are
    // full. `at` is where the buffer should begin and `position` where the samples written so far
    // end; the difference decides between adding silence, cutting the buffer's start and simply
    // appending.
    Result<void, PlatformError> writeAudio(AssetWriterInput::Impl& in, const SampleBuffer& sample) {
        const int bytesPerSample = sample.sampleFormat == SampleFormat::float32 ? 4 : 2;
        if (sample.channels < 1 || sample.sampleRate < 1) return {};
        int64_t frames = sample.data.size() / (bytesPerSample * sample.channels);
        // The byte count limits a frame count that claims more than the data holds, so the
        // resampler does not read past its end.
        if (sample.frameCount > 0) frames = std::min<int64_t>(frames, sample.frameCount);
        const int rate = in.audio.sampleRate;
        const MediaTime offset = sample.presentationTime - sessionStart;
        int64_t skip = 0;
        const int64_t at = ticksIn(offset, rate);
        const int64_t maxSilence = int64_t(kMaxSilenceSeconds * rate);
        if (!in.audioStarted) {
            if (at < 0) {
                // Counted at the source's rate, as the cut is made before resampling: a 48000 Hz
                // buffer that begins 0.01 s early loses its first 480 frames. A buffer wholly
                // before the start leaves `audioStarted` false, so the next one is placed in the
                // same way.
                skip = ticksIn(-offset, sample.sampleRate); // cut at the session's start
                if (skip >= frames) return {};
            } else {
                appendSilence(in, std::min(at, maxSilence));
            }
            in.audioStarted = true;
        } else if (at - in.position > int64_t(kAudioGapSeconds * rate)) {
            // At 48000 Hz the tolerance is 960 samples: with `position` 48000 and `at` 49000, 1000
            // samples of silence are added, while an `at` of 48900 adds none.
            appendSilence(in, std::min(at - in.position, maxSilence));
        } else if (in.position - at > int64_t(kAudioGapSeconds * rate)) {
            // Turns the overlap from output samples into source frames: 2000 samples at 48000 Hz
            // skip 1837 frames of a 44100 Hz buffer.
            skip = (in.position - at) * sample.sampleRate / rate;
            if (skip >= frames) return {};
        }
        if (!setUpResampler(in, sample))
            return Failure{writerError(AVErrorCode::exportFailed,
                                       QStringLiteral("The audio format cannot be converted."))};
        const int inFrames = int(frames - skip);
        // An upper bound that includes what the resampler still holds from earlier buffers; the
        // real count is `made`.
        const int capacity = swr_get_out_samples(in.swr.get(), inFrames);
        uint8_t* out[8] = {};
        for (size_t c = 0; c < in.scratch.size(); ++c) {
            if (in.scratch[c].size() < size_t(capacity)) in.scratch[c].resize(size_t(capacity));
            out[c] = reinterpret_cast<uint8_t*>(in.scratch[c].data());
        }
        // The source is interleaved, so a skipped frame covers one sample of every channel.
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(sample.data.constData()) +
                                 skip * bytesPerSample * sample.channels};
        const int made = swr_convert(in.swr.get(), out, capacity, src, inFrames);
        if (made < 0)
            return Failure{
                writerError(AVErrorCode::exportFailed, QStringLiteral("The audio could not be converted."))};
        for (size_t c = 0; c < in.pending.size(); ++c)
            in.pending[c].insert(in.pending[c].end(), in.scratch[c].begin(), in.scratch[c].begin() + made);
        // Counts what came out rather than what went in: the resampler may hold some samples back,
        // and those count when they emerge.
        in.position += made;
        return flushAudio(in, false);
    }

    // Gets the last samples of an input out before the file is finished: first what the resampler
    // holds back, then the block that never filled. An input that received no audio has no
    // resampler and nothing pending, so nothing is written.
    Result<void, PlatformError> drainAudio(AssetWriterInput::Impl& in) {
        if (in.swr) {
            const int capacity = std::max(0, swr_get_out_samples(in.swr.get(), 0));
            if (capacity > 0) {
                uint8_t* out[8] = {};
                for (size_t c = 0; c < in.scratch.size(); ++c) {
                    if (in.scratch[c].size() < size_t(capacity)) in.scratch[c].resize(size_t(capacity));
                    out[c] = reinterpret_cast<uint8_t*>(in.scratch[c].data());
                }
                // A null source tells swresample to give out its remaining samples.
                const int made = swr_convert(in.swr.get(), out, capacity, nullptr, 0);
                for (size_t c = 0; c < in.pending.size() && made > 0; ++c)
                    in.pending[c].insert(in.pending[c].end(), in.scratch[c].begin(),
                                         in.scratch[c].begin() + made);
            }
        }
        return flushAudio(in, true);
    }

    void failWith(PlatformError e) {
        std::lock_guard lock(mutex);
        // A cancelled writer keeps its status and gets no error, even when the write that was
        // under way fails.
        if (status == Status::writing) {
            status = Status::failed;
            error = std::move(e);
        }
        // The counts go to zero together with the queue. The failed job has already been taken off
        // them in loop, so nothing is subtracted twice.
        queue.clear();
        for (auto& input : inputs) {
            input->d_->queued = 0;
            input->d_->queuedBytes = 0;
        }
        changed.notify_all();
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return cancelRequested || !queue.empty() || finishRequested; });
                // Cancelling comes before queued samples, while finishing waits until the queue is
                // empty, so everything accepted before finishWriting still reaches the file.
                if (cancelRequested) break;
                if (queue.empty()) {
                    finishLocked(lock);
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
                if (status != Status::writing) { // failed: drop what is left
                    --job.input->queued;
                    job.input->queuedBytes -= AssetWriterInput::Impl::bytesOf(job.sample);
                    changed.notify_all();
                    continue;
                }
            }
            // Runs without the mutex, so that appending and status calls do not wait for the
            // encoder.
            auto written = job.input->type == TrackMediaType::video ? writeVideo(*job.input, job.sample)
                                                                    : writeAudio(*job.input, job.sample);
            {
                std::lock_guard lock(mutex);
                --job.input->queued;
                job.input->queuedBytes -= AssetWriterInput::Impl::bytesOf(job.sample);
                changed.notify_all();
            }
            if (!written) failWith(written.error());
        }
        // Cancelled.
        movie->abandon();
    }

    // Called with the queue empty after finishWriting(): completes the file.
    void finishLocked(std::unique_lock<std::mutex>& lock) {
        const bool writing = status == Status::writing;
        const bool hadSession = sessionStarted;
        // Draining and finishing can take long, so they run unlocked. The list of inputs is stable
        // by now, as inputs are added only before writing starts.
        lock.unlock();
        std::optional<PlatformError> failure;
        if (writing && !hadSession)
            failure = writerError(AVErrorCode::exportFailed,
                                  QStringLiteral("Nothing was recorded: no session was started."));
        if (writing && !failure)
            for (auto& input : inputs)
                if (input->d_->type == TrackMediaType::audio)
                    if (auto drained = drainAudio(*input->d_); !drained) {
                        failure = drained.error();
                        break;
                    }
        if (writing && !failure)
            if (auto finished = movie->finish(); !finished) failure = finished.error();
        // Also reached without a failure here, when an earlier sample failed after finishing had
        // been requested.
        if (!writing || failure) movie->abandon();
        std::function<void()> callback;
        {
            std::lock_guard relock(mutex);
            if (status == Status::writing) {
                status = failure ? Status::failed : Status::completed;
                if (failure) error = failure;
            }
            // Taken out under the lock but called after it is released, with the final status
            // already set: the callback can ask for status() or error(), or drop the last
            // reference to the writer, without locking up.
            callback = std::move(done);
            changed.notify_all();
        }
        if (callback) callback();
    }
};

// --- AssetWriterInput --------------------------------------------------------------------------

AssetWriterInput::AssetWriterInput(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
AssetWriterInput::~AssetWriterInput() = default;

std::shared_ptr<AssetWriterInput> AssetWriterInput::makeVideo(const VideoSettings& settings) {
    auto impl = std::make_unique<Impl>();
    impl->type = TrackMediaType::video;
    impl->video = settings;
    return std::shared_ptr<AssetWriterInput>(new AssetWriterInput(std::move(impl)));
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::makeAudio(const AudioSettings& settings) {
    auto impl = std::make_unique<Impl>();
    impl->type = TrackMediaType::audio;
    impl->audio = settings;
    // One or two channels. The vectors sized from it are never empty, which flushAudio relies on
    // when it reads the first channel.
    impl->audio.channels = std::clamp(settings.channels, 1, 2);
    impl->pending.resize(size_t(impl->audio.channels));
    impl->scratch.resize(size_t(impl->audio.channels));
    return std::shared_ptr<AssetWriterInput>(new AssetWriterInput(std::move(impl)));
}

TrackMediaType AssetWriterInput::mediaType() const {
    return d_->type;
}

// Decides what append does when the queue is full, refuse or wait, and which encoder speed
// startWriting picks; for the latter it must be set before writing starts.
void AssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
    d_->realTime = realTime;
}
bool AssetWriterInput::expectsMediaDataInRealTime() const {
    return d_->realTime;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    auto writer = d_->writer.lock();
    if (!writer) return false;
    std::lock_guard lock(writer->mutex);
    return writer->status == AssetWriter::Status::writing && !writer->finishRequested && !d_->finished &&
           d_->hasRoom();
}

bool AssetWriterInput::append(const SampleBuffer& sample) {
    if (!sample.isValid()) return false;
    if (d_->type == TrackMediaType::video ? sample.image.isNull() : sample.data.isEmpty()) return false;
    auto writer = d_->writer.lock();
    if (!writer) return false;
    std::unique_lock lock(writer->mutex);
    // Checked again after waiting, since the writer may have failed, been cancelled or begun to
    // finish meanwhile.
    const auto open = [&] {
        return writer->status == AssetWriter::Status::writing && !writer->finishRequested && !d_->finished &&
               writer->sessionStarted;
    };
    if (!open()) return false;
    if (!d_->hasRoom()) {
        // A live source loses this sample instead of being held up; other callers block until the
        // worker frees room.
        if (d_->realTime) return false;
        writer->changed.wait(lock, [&] { return !open() || d_->hasRoom(); });
        if (!open()) return false;
    }
    writer->queue.push_back({d_.get(), sample});
    ++d_->queued;
    d_->queuedBytes += Impl::bytesOf(sample);
    writer->changed.notify_all();
    return true;
}

// Ends this input only; the file is completed by finishWriting. The notification releases an
// append that is waiting for room, which then returns false.
void AssetWriterInput::markAsFinished() {
    auto writer = d_->writer.lock();
    if (!writer) {
        d_->finished = true;
        return;
    }
    std::lock_guard lock(writer->mutex);
    d_->finished = true;
    writer->changed.notify_all();
}

// --- AssetWriter -------------------------------------------------------------------------------

AssetWriter::AssetWriter(QUrl url, MediaFileType type, QString path) : d_(std::make_shared<Impl>()) {
    d_->url = std::move(url);
    d_->type = type;
    d_->path = std::move(path);
}

// When finishing was already requested, the worker is left to complete the file and this waits for
// it.
AssetWriter::~AssetWriter() {
    {
        std::lock_guard lock(d_->mutex);
        // Abandoned while writing: nothing will finish the file, so stop and remove it.
        if (!d_->finishRequested) d_->cancelRequested = true;
        d_->changed.notify_all();
    }
    if (!d_->worker.joinable()) return;
    // A thread cannot join itself. Once detached, the worker still holds its own reference to the
    // shared state, so that state outlives this object until loop returns.
    if (d_->worker.get_id() == std::this_thread::get_id())
        d_->worker.detach(); // released from its own completion callback
    else
        d_->worker.join();
}

Result<std::shared_ptr<AssetWriter>, PlatformError> AssetWriter::create(const QUrl& url, MediaFileType type) {
    QString path;
    if (url.isLocalFile())
        path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    else if (url.scheme().isEmpty() && QFileInfo(url.path()).isAbsolute())
        path = url.path();
    else
        return Failure{writerError(AVErrorCode::exportFailed,
                                   QStringLiteral("The recording destination is not a local file."))};
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the destination counts as existing even
    // when its target is missing.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return Failure{writerError(AVErrorCode::fileAlreadyExists,
                                   QStringLiteral("A file already exists at the destination."))};
    return std::shared_ptr<AssetWriter>(new AssetWriter(url, type, path));
}

const QUrl& AssetWriter::outputURL() const {
    return d_->url;
}

MediaFileType AssetWriter::outputFileType() const {
    return d_->type;
}

bool AssetWriter::canAddInput(const AssetWriterInput& input) const {
    std::lock_guard lock(d_->mutex);
    // Inputs can join only before writing starts, and only while no living writer holds them.
    if (d_->status != Status::unknown || !input.d_->writer.expired()) return false;
    if (input.d_->type == TrackMediaType::video && !mediaFileTypeHoldsVideo(d_->type)) return false;
    return d_->inputs.size() < 8;
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    // canAddInput locks the mutex itself, so it has to run before the lock below; the mutex is not
    // recursive.
    if (!input || !canAddInput(*input)) return;
    std::lock_guard lock(d_->mutex);
    // A weak reference: the writer owns its inputs, and a strong one back would keep both alive
    // for good.
    input->d_->writer = d_;
    d_->inputs.push_back(std::move(input));
}

bool AssetWriter::startWriting() {
    Impl& d = *d_;
    {
        std::lock_guard lock(d.mutex);
        if (d.status != Status::unknown) return false;
    }
    // Every failure from here on leaves the writer in `failed` for good, since startWriting
    // accepts only `unknown`.
    const auto failed = [&](PlatformError e) {
        std::lock_guard lock(d.mutex);
        d.status = Status::failed;
        d.error = std::move(e);
        if (d.movie) d.movie->abandon();
        return false;
    };
    if (d.inputs.empty())
        return failed(writerError(AVErrorCode::exportFailed, QStringLiteral("The writer has no inputs.")));
    auto made = detail::OutputMovie::create(d.type, false);
    if (!made) return failed(made.error());
    d.movie = std::move(made.value());
    // A live recording keeps what it captured when the process dies mid-way.
    d.movie->setFragmented(true);
    for (auto& input : d.inputs) {
        AssetWriterInput::Impl& in = *input->d_;
        Result<int, PlatformError> stream = Failure{PlatformError{}};
        if (in.type == TrackMediaType::video) {
            const int w = in.video.width, h = in.video.height;
            // Sides must be even because YUV 4:2:0 stores colour at half the width and height.
            if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || w > kMaxExportPictureSide ||
                h > kMaxExportPictureSide)
                return failed(
                    writerError(AVErrorCode::exportFailed,
                                QStringLiteral("The H.264 encoder cannot encode this picture size."))
                        .withUnderlying({PlatformErrorDomain::osStatus, kEncoderCannotEncodeSizeStatus,
                                         QStringLiteral("H.264 video cannot be recorded at %1×%2: the width "
                                                        "and height must be even, 2 to %3 pixels.")
                                             .arg(w)
                                             .arg(h)
                                             .arg(kMaxExportPictureSide),
                                         nullptr}));
            detail::VideoStreamSettings v;
            v.encoder = QStringLiteral("libx264");
            v.width = in.video.width;
            v.height = in.video.height;
            v.timeBaseNum = 1;
            v.timeBaseDen = kVideoTimescale;
            // A frame's nominal length: 3000 ticks at 30 frames a second, 3003 at 29.97. Rates
            // below 1, zero included, count as 1, which avoids dividing by zero.
            v.frameTicks =
                std::max<int64_t>(1, std::llround(kVideoTimescale / std::max(1.0, in.video.frameRate)));
            // Pictures that arrive live are dropped when the encoder falls behind: for them a faster
            // search at the same bit rate (about a quarter less CPU at 1080p) drops far fewer on a
            // busy two-core machine; files written at their own pace keep the finer one.
            v.speedPreset = in.realTime ? QStringLiteral("superfast") : QStringLiteral("veryfast");
            v.bitsByFrameRate = in.realTime;
            v.bitRate = in.video.averageBitRate;
            v.highProfile = true;
            stream = d.movie->addVideo(v);
        } else {
            detail::AudioStreamSettings a;
            a.encoder = QStringLiteral("aac");
            a.sampleRate = in.audio.sampleRate;
            a.channels = in.audio.channels;
            a.bitRate = in.audio.bitRate;
            stream = d.movie->addAudio(a);
        }
        if (!stream) return failed(stream.error());
        in.stream = stream.value();
    }
    if (auto opened = d.movie->open(d.path); !opened) return failed(opened.error());
    {
        std::lock_guard lock(d.mutex);
        d.status = Status::writing;
    }
    // Started last, once the file is open and the streams are known: from here the movie belongs
    // to the worker. The captured shared pointer keeps the state alive for as long as loop runs.
    d.worker = std::thread([impl = d_] { impl->loop(); });
    return true;
}

void AssetWriter::startSession(const MediaTime& t) {
    std::lock_guard lock(d_->mutex);
    // Only the first start counts; moving it later would shift samples against those already
    // written.
    if (d_->sessionStarted || d_->status != Status::writing || !t.isNumeric()) return;
    d_->sessionStarted = true;
    d_->sessionStart = t;
    d_->changed.notify_all();
}

void AssetWriter::finishWriting(std::function<void()> done) {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->status == Status::writing && !d_->finishRequested && !d_->cancelRequested) {
            d_->finishRequested = true;
            d_->done = std::move(done);
            for (auto& input : d_->inputs)
                input->d_->finished = true;
            d_->changed.notify_all();
            return;
        }
    }
    // Reached when there is nothing to finish, for example after a failure or a cancel; `done`
    // then runs on the caller's thread before this returns.
    if (done) done();
}

void AssetWriter::cancelWriting() {
    {
        std::lock_guard lock(d_->mutex);
        // Once finishing was requested, cancelling has no effect and the file is completed.
        if (d_->status != Status::writing || d_->finishRequested) return;
        d_->cancelRequested = true;
        d_->status = Status::cancelled;
        d_->queue.clear();
        d_->changed.notify_all();
    }
    // Waits until the worker has ended its current sample and abandoned the file, except when
    // called on the worker itself.
    if (d_->worker.joinable() && d_->worker.get_id() != std::this_thread::get_id()) d_->worker.join();
}

AssetWriter::Status AssetWriter::status() const {
    std::lock_guard lock(d_->mutex);
    return d_->status;
}

std::optional<PlatformError> AssetWriter::error() const {
    std::lock_guard lock(d_->mutex);
    return d_->error;
}

} // namespace cutova
