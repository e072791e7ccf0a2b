#include "playback/WaveformService.h"

#include "media/Asset.h"
#include "media/AssetReader.h"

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

// The value count the track's header promises: duration × rate × channels.
std::int64_t expectedValueCount(const AssetTrack& track) {
    const MediaStreamInfo& info = track.info();
    const double frames = std::round(info.timeRange.duration.seconds() * info.sampleRate);
    if (!std::isfinite(frames) || frames < 1 || info.channels < 1 || frames > 1e15) return 0;
    return std::int64_t(frames) * info.channels;
}

} // namespace

WaveformService::WaveformService(Extractor extractor, QObject* parent)
    : QObject(parent), extractor_(std::move(extractor)) {
    if (!extractor_)
        extractor_ = [](const QUrl& url, std::int64_t target) { return extractWaveform(url, target); };
}

WaveformService::~WaveformService() = default;

WaveformService& WaveformService::shared() {
    static auto* service = new WaveformService({}, QCoreApplication::instance());
    return *service;
}

void WaveformService::waveformData(const QUrl& url, std::int64_t sampleCount, double mediaStart,
                                   std::optional<double> mediaDuration, std::optional<double> sourceDuration,
                                   Completion completion) {
    auto answer = [this, url, sampleCount, mediaStart, mediaDuration, sourceDuration,
                   completion = std::move(completion)] {
        const std::vector<float>* peaks = cache_.find(url);
        completion(peaks ? selectWaveform(*peaks, sampleCount, mediaStart, mediaDuration, sourceDuration)
                         : std::vector<float>{});
    };
    if (cache_.contains(url)) {
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
        return;
    }
    if (const auto waiting = waiters_.find(url); waiting != waiters_.end()) {
        waiting->push_back(std::move(answer));
        return;
    }
    waiters_[url].push_back(std::move(answer));
    const std::int64_t target = std::max(sampleCount, minimumTargetSamples);
    QtConcurrent::run(QThreadPool::globalInstance(), [extractor = extractor_, url, target] {
        return extractor(url, target);
    }).then(this, [this, url](std::vector<float> peaks) { finishExtraction(url, std::move(peaks)); });
}

void WaveformService::finishExtraction(const QUrl& url, std::vector<float> peaks) {
    if (!peaks.empty()) cacheWaveform(url, std::move(peaks));
    const std::vector<std::function<void()>> waiting = waiters_.take(url);
    for (const auto& resume : waiting)
        resume();
}

std::vector<float> WaveformService::extractWaveform(const QUrl& url, std::int64_t targetSamples,
                                                    WaveformPeakReducer::Reduction reduction) {
    const auto tracks = Asset::open(url)->tracks(TrackMediaType::audio);
    if (!tracks || tracks.value().empty()) return {};
    const AssetTrack& track = tracks.value().front();

    const WaveformPlan promised = WaveformPlan::forValueCount(expectedValueCount(track), targetSamples);
    auto reduced = reduceTrack(track, promised.valuesPerPeak, reduction);
    if (!reduced || reduced->valueCount() < 1) return {};
    const WaveformPlan actual = WaveformPlan::forValueCount(reduced->valueCount(), targetSamples);
    if (actual.valuesPerPeak != std::max<std::int64_t>(promised.valuesPerPeak, 1)) {
        reduced = reduceTrack(track, actual.valuesPerPeak, reduction);
        if (!reduced) return {};
    }
    return reduced->finish();
}

} // namespace cutova
