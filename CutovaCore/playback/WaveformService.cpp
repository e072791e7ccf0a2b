/*
 * Answers waveform requests from a cache of whole-file peaks and fills that cache by extraction on
 * a small thread pool. A request becomes a stored closure that looks the file up again when it
 * runs, so cache hits and requests that waited take the same path. The waiter table marks a file
 * as being extracted: its first request starts the work and later ones only join the list. The
 * extraction's continuation returns to the service's thread, caches the peaks and then runs the
 * waiting closures.
 */
#include "playback/WaveformService.h"

#include "foundation/ThreadPriority.h"
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "media/AwaitedPicture.h"

#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace cutova {

namespace {

// One reading of the track into a reducer of `valuesPerPeak`; nothing when the reader fails to
// start. A read that stops part way gives the peaks of what was read.
std::optional<WaveformPeakReducer> reduceTrack(const AssetTrack& track, std::int64_t valuesPerPeak,
                                               WaveformPeakReducer::Reduction reduction) {
    auto reader = AssetReader::forAudio(track);
    if (!reader->startReading()) return std::nullopt;
    WaveformPeakReducer reducer(valuesPerPeak, reduction);
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const QByteArray& bytes = buffer->data;
        reducer.append(reinterpret_cast<const std::int16_t*>(bytes.constData()), bytes.size() / 2);
    }
    return reducer;
}

// The most peaks worth making of `valueCount` values of the track: maximumPeaksPerSecond for each
// second they last, and never fewer than the smallest target.
std::int64_t largestTarget(const AssetTrack& track, std::int64_t valueCount) {
    // The rate and channel count are raised to at least 1, so a header without them cannot cause a
    // division by zero. Example: 882,000 values of 44.1 kHz stereo last 10 seconds and allow
    // 10,000 peaks.
    const MediaStreamInfo& info = track.info();
    const double perSecond = double(std::max(info.sampleRate, 1)) * double(std::max(info.channels, 1));
    const double seconds = double(valueCount) / perSecond;
    return std::max<std::int64_t>(WaveformService::minimumTargetSamples,
                                  std::int64_t(std::ceil(seconds * WaveformService::maximumPeaksPerSecond)));
}

// The value count the track's header promises: duration × rate × channels.
std::int64_t expectedValueCount(const AssetTrack& track) {
    const MediaStreamInfo& info = track.info();
    const double frames = std::round(info.timeRange.duration.seconds() * info.sampleRate);
    // These checks come before the cast because converting a non-finite or huge double to an
    // integer is undefined. A result of 0 means the header promises nothing usable.
    if (!std::isfinite(frames) || frames < 1 || info.channels < 1 || frames > 1e15) return 0;
    return std::int64_t(frames) * info.channels;
}

} // namespace

WaveformService::WaveformService(Extractor extractor, QObject* parent)
    : QObject(parent), extractor_(std::move(extractor)) {
    extraction_.setMaxThreadCount(2);
    if (!extractor_)
        extractor_ = [](const QUrl& url, std::int64_t target) { return extractWaveform(url, target); };
}

WaveformService::~WaveformService() {
    // Extractions still running finish on their threads; their answers are not delivered.
    extraction_.waitForDone();
}

WaveformService& WaveformService::shared() {
    static auto* service = new WaveformService({}, QCoreApplication::instance());
    return *service;
}

void WaveformService::waveformData(const QUrl& url, std::int64_t sampleCount, double mediaStart,
                                   std::optional<double> mediaDuration, std::optional<double> sourceDuration,
                                   Completion completion) {
    auto answer = [this, url, sampleCount, mediaStart, mediaDuration, sourceDuration,
                   completion = std::move(completion)] {
        // Looked up when the answer runs, not when it was asked for: peaks removed in between, or
        // an extraction that gave none, lead to an empty answer.
        const std::vector<float>* peaks = cache_.find(url);
        if (!peaks) return completion({});
        const auto most = std::int64_t(peaks->size()) * maximumValuesPerPeak;
        completion(selectWaveform(*peaks, std::min(sampleCount, most), mediaStart, mediaDuration, sourceDuration));
    };
    if (cache_.contains(url)) {
        // Queued even on a hit, so the completion never runs inside the caller's own call.
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
        return;
    }
    if (const auto waiting = waiters_.find(url); waiting != waiters_.end()) {
        waiting->push_back(std::move(answer));
        return;
    }
    waiters_[url].push_back(std::move(answer));
    // Only the request that starts the extraction sets the target. Those that join later are
    // resampled from the same peaks, even if they ask for more values.
    const std::int64_t target = std::max(sampleCount, minimumTargetSamples);
    QtConcurrent::run(&extraction_, [extractor = extractor_, url, target] {
        // Background work: a picture someone waits for (a seek's) goes first.
        runAtBackgroundPriority();
        AwaitedPicture::waitUntilNone();
        return extractor(url, target);
    }).then(this, [this, url](std::vector<float> peaks) { finishExtraction(url, std::move(peaks)); });
}

void WaveformService::finishExtraction(const QUrl& url, std::vector<float> peaks) {
    if (!peaks.empty()) cacheWaveform(url, std::move(peaks));
    // The list is taken out after caching and before any closure runs, so the closures find the
    // peaks, and a completion that asks for this file again cannot alter the list being walked.
    const std::vector<std::function<void()>> waiting = waiters_.take(url);
    for (const auto& resume : waiting)
        resume();
}

std::vector<float> WaveformService::extractWaveform(const QUrl& url, std::int64_t targetSamples,
                                                    WaveformPeakReducer::Reduction reduction) {
    const auto tracks = Asset::open(url)->tracks(TrackMediaType::audio);
    if (!tracks || tracks.value().empty()) return {};
    const AssetTrack& track = tracks.value().front();

    const std::int64_t promisedCount = expectedValueCount(track);
    const WaveformPlan promised = WaveformPlan::forValueCount(
        promisedCount, std::min(targetSamples, largestTarget(track, promisedCount)));
    auto reduced = reduceTrack(track, promised.valuesPerPeak, reduction);
    if (!reduced || reduced->valueCount() < 1) return {};
    const WaveformPlan actual = WaveformPlan::forValueCount(
        reduced->valueCount(), std::min(targetSamples, largestTarget(track, reduced->valueCount())));
    // Only a different run length forces another read. With mono 44.1 kHz sound and a target of
    // 8,000, a promised 441,000 values give runs of 55; if 400,000 are decoded, the runs should be
    // 50 and the track is read again.
    if (actual.valuesPerPeak != std::max<std::int64_t>(promised.valuesPerPeak, 1)) {
        reduced = reduceTrack(track, actual.valuesPerPeak, reduction);
        if (!reduced) return {};
    }
    return reduced->finish();
}

} // namespace cutova
