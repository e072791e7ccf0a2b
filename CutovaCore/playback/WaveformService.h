// The waveform peaks of media files: reads a file's first audio track once as 16-bit PCM,
// reduces it to full-file peaks (WaveformPeaks.h), keeps the peaks of the 50 most recently
// inserted files, and answers each request with the stretch a clip plays, resampled to the
// values the caller asks for. Concurrent requests for one file share one extraction.
//
// One instance for the application (`shared()`); tests build their own with a scripted
// extractor. Cache and waiters live on the main thread; extraction, which blocks its thread
// while it reads, runs on the service's own two threads, so it neither fills the global pool nor
// waits on it; they run at the background priority and start no read while an awaited picture (a
// seek's) is drawn. Every completion runs later on the main thread, exactly once; nothing fails loudly: a
// file without sound, or one that cannot be read, answers an empty array, is not cached, and is
// read again on the next request.
#pragma once

#include "playback/InsertionOrderedCache.h"
#include "playback/WaveformPeaks.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cutova {

class WaveformService : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t maxCacheSize = 50;
    // The fewest peaks an extraction asks for.
    static constexpr std::int64_t minimumTargetSamples = 200;
    // The most peaks an extraction makes per second of the file's sound, and the most values an
    // answer stretches each peak to: a count from a damaged clip length (up to 2^31) is bounded
    // by the file's real length.
    static constexpr std::int64_t maximumPeaksPerSecond = 1000;
    static constexpr std::int64_t maximumValuesPerPeak = 8;

    // Reads a file's full-file peaks at least `targetSamples` long; blocking, on a worker thread.
    using Extractor = std::function<std::vector<float>(const QUrl& url, std::int64_t targetSamples)>;
    using Completion = std::function<void(std::vector<float>)>;

    // Without an extractor the file is read with `extractWaveform` through the compute kernel.
    explicit WaveformService(Extractor extractor = {}, QObject* parent = nullptr);
    ~WaveformService() override;

    // The application's instance, created on first use on the main thread.
    static WaveformService& shared();

    // The peaks of the clip's stretch [mediaStart, mediaStart + mediaDuration) of the file, out of
    // a file of `sourceDuration` seconds, resampled to `sampleCount` values (selectWaveform). The
    // first request for a file extracts it with max(sampleCount, 200) as the target; requests that
    // arrive meanwhile wait for it and are answered in the order they came. An answer has at most
    // maximumValuesPerPeak values for each of the file's peaks.
    void waveformData(const QUrl& url, std::int64_t sampleCount, double mediaStart,
                      std::optional<double> mediaDuration, std::optional<double> sourceDuration,
                      Completion completion);

    // Empties the cache; extractions under way still finish and cache their peaks.
    void clearCache() { cache_.clear(); }
    void cacheWaveform(const QUrl& url, std::vector<float> peaks) { cache_.insert(url, std::move(peaks)); }
    // Forgets one file's peaks (an extraction under way still caches its own).
    void removeWaveform(const QUrl& url) { cache_.remove(url); }
    const InsertionOrderedCache<QUrl, std::vector<float>>& cache() const { return cache_; }
    bool isExtracting(const QUrl& url) const { return waiters_.contains(url); }

    // Reads the first audio track and reduces it while reading, so memory stays flat however long
    // the file. The peak grouping depends on the total value count, known only at the end: the
    // reduction runs on the count the file's header promises and, in the rare case the decoded
    // count groups differently, reads the file a second time with the real count. The target is
    // held to maximumPeaksPerSecond of the sound read. Blocking.
    static std::vector<float>
    extractWaveform(const QUrl& url, std::int64_t targetSamples,
                    WaveformPeakReducer::Reduction reduction = WaveformPeakReducer::Reduction::kernel);

  private:
    void finishExtraction(const QUrl& url, std::vector<float> peaks);

    Extractor extractor_;
    QThreadPool extraction_;
    // A three-hour file's peaks at the most per second take 43 MB, so fifty files could hold
    // gigabytes: the bytes bound the cache to a few long files' peaks or many short ones'.
    static constexpr std::size_t maxCacheBytes = std::size_t(64) << 20;
    static std::size_t costOf(const std::vector<float>& peaks) { return peaks.size() * sizeof(float); }
    InsertionOrderedCache<QUrl, std::vector<float>> cache_{maxCacheSize, maxCacheBytes, &costOf};
    // Files being extracted, with the requests waiting for them in arrival order.
    QHash<QUrl, std::vector<std::function<void()>>> waiters_;
};

} // namespace cutova
