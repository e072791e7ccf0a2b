/*
 * Tests how 16-bit sound values become a short list of peak levels, from the arithmetic up to the
 * service that answers requests. A plan settles how many values one peak covers, a reduction takes
 * the largest absolute value of each run as a fraction of 32768, and selection and resampling fit
 * those peaks to one request. The CPU reduction is the reference that the kernel and the streaming
 * reducer must equal exactly. Expected slices are built with resampleWaveform, which is itself
 * checked against written-out numbers. The service answers after the request has returned, so its
 * tests wait before they read an answer.
 */
#include "PlaybackTestSupport.h"

#include "playback/WaveformPeaks.h"
#include "playback/WaveformPeaksKernel.h"
#include "playback/WaveformService.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <random>

namespace cutova::testing {
namespace {

using Reduction = WaveformPeakReducer::Reduction;

// --- arithmetic

TEST(WaveformPlan, GroupsValuesAtFiveHundredPeaksPerFortyFourThousandValues) {
    struct Row {
        std::int64_t values, target, perPeak, peaks;
    };
    // T is values × 500 / 44,100, and the larger of T and the target divides the values. For
    // 441,000 values T is 5,000, 441,000 / 5,000 = 88.2 is cut to 88 values per peak, and 441,000
    // / 88 gives 5,011 whole peaks. With a target of 100,000 the quotient 4.41 is cut to 4, hence
    // 110,250 peaks. The quotient never falls below one value per peak, and an incomplete last run
    // gets no peak.
    const Row rows[] = {
        {441000, 1000, 88, 5011},  // 10 s mono 44.1 kHz: T 5,000; the last 32 values uncovered
        {960000, 1000, 88, 10909}, // 10 s stereo 48 kHz: T 10,884
        {100, 200, 1, 100},        // fewer values than the target: one peak per value
        {1, 200, 1, 1},
        {441000, 100000, 4, 110250}, // a large request raises the density
        // Past 2^32 values (over 12 hours of 48 kHz stereo) the counts stay exact in 64 bits.
        {5000000000, 200, 88, 56818181},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.values);
        const WaveformPlan plan = WaveformPlan::forValueCount(row.values, row.target);
        EXPECT_EQ(plan.valuesPerPeak, row.perPeak);
        EXPECT_EQ(plan.peakCount, row.peaks);
    }
    // No values give the default plan, so an empty file needs no division by a count of zero in
    // this expectation.
    EXPECT_EQ(WaveformPlan::forValueCount(0, 200), WaveformPlan{});
}

TEST(WaveformResample, StretchesLinearlyAndShrinksByBucketMaximum) {
    struct Row {
        std::vector<float> in;
        std::int64_t count;
        std::vector<float> out;
    };
    // Stretching keeps both end values: three values to five are read at positions 0, 0.5, 1, 1.5
    // and 2. Shrinking four to two takes the larger of each pair, so a loud moment is not averaged
    // away. One value fills whatever length is asked for, and an empty input or a count of zero or
    // less gives an empty result.
    const Row rows[] = {
        {{0, 1, 0}, 5, {0, 0.5f, 1, 0.5f, 0}},
        {{0.1f, 0.9f, 0.3f, 0.2f}, 2, {0.9f, 0.3f}},
        {{0.1f, 0.9f, 0.3f}, 3, {0.1f, 0.9f, 0.3f}},
        {{0.4f}, 3, {0.4f, 0.4f, 0.4f}},
        {{0.2f, 0.6f}, 1, {0.6f}},
        {{}, 4, {}},
        {{0.5f}, 0, {}},
        {{0.5f}, -3, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(resampleWaveform(row.in, row.count), row.out);
}

TEST(WaveformSelection, SlicesTheClipsStretchOrAnswersEmpty) {
    // A rising ramp gives neighbouring peaks different values, so a slice taken from the wrong
    // place shows up in the comparison.
    std::vector<float> peaks(5000);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = float(i) / 5000.0f;
    const double nan = std::nan(""), inf = INFINITY;
    struct Row {
        const char* name;
        double start;
        std::optional<double> duration, source;
        std::optional<std::pair<std::size_t, std::size_t>> range; // selected peaks, or empty
    };
    // With 5,000 peaks over a 10 s source one second is 500 peaks, so 3 s from 2 s is the range
    // 1,000 to 2,500, the end excluded. A duration of 5 s from 8 s is cut at the source's end,
    // whereas one of 1e300 is answered empty, as are negative and non-finite times. Without a
    // source duration there is no scale to slice by, and the whole list is used.
    const Row rows[] = {
        {"no slicing from the start without a duration", 0, std::nullopt, 10.0, std::pair{0, 5000}},
        {"no slicing without a source duration", 2, 3.0, std::nullopt, std::pair{0, 5000}},
        {"a clip of 3 s from 2 s", 2, 3.0, 10.0, std::pair{1000, 2500}},
        {"to the end without a duration", 8, std::nullopt, 10.0, std::pair{4000, 5000}},
        {"a duration past the end is cut", 8, 5.0, 10.0, std::pair{4000, 5000}},
        {"starting at the end", 10, 1.0, 10.0, std::nullopt},
        {"starting past the end", 12, 1.0, 10.0, std::nullopt},
        {"an empty clip", 2, 0.0, 10.0, std::nullopt},
        {"a non-finite start", nan, 1.0, 10.0, std::nullopt},
        {"an infinite duration", 2, inf, 10.0, std::nullopt},
        {"a negative start", -2, 3.0, 10.0, std::nullopt},
        {"a negative duration", 2, -3.0, 10.0, std::nullopt},
        {"a huge start", 1e300, 1.0, 10.0, std::nullopt},
        {"a huge duration", 2, 1e300, 10.0, std::nullopt},
        {"a tiny source", 2, 3.0, 1e-300, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto selected = selectWaveform(peaks, 7, row.start, row.duration, row.source);
        if (!row.range) {
            EXPECT_TRUE(selected.empty());
            continue;
        }
        const std::span<const float> expected(peaks.data() + row.range->first,
                                              row.range->second - row.range->first);
        EXPECT_EQ(selected, resampleWaveform(expected, 7));
    }
    EXPECT_TRUE(selectWaveform({}, 7, 0, std::nullopt, std::nullopt).empty());
}

// --- reduction

std::vector<std::int16_t> randomValues(std::size_t count, unsigned seed) {
    // The seed is fixed by the caller, so a failing run can be repeated with the same values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> values(count);
    for (auto& v : values)
        v = std::int16_t(value(random));
    // The middle is inside a complete run for the sizes used here, while the last values may
    // belong to no peak. With 100,003 values and 88 per peak, index 50,001 falls in run 568 of
    // 1,136.
    values[count / 2] = -32768; // a full-scale negative value gives exactly 1
    return values;
}

TEST(WaveformKernel, ComputesWhatTheCpuReductionDefinesAndWritesNothingPastTheLastPeak) {
    // One value per peak leaves no remainder, 7 leaves one value over and 88 leaves 35, so both
    // exact and incomplete endings are covered.
    for (const std::int64_t perPeak : {1, 7, 88}) {
        SCOPED_TRACE(perPeak);
        const auto values = randomValues(100003, unsigned(perPeak));
        const auto n = std::int64_t(values.size());
        const std::int64_t peaks = n / perPeak;
        std::vector<float> cpu(static_cast<std::size_t>(peaks));
        reduceWaveformPeaks(values.data(), n, perPeak, cpu.data());

        // Room for every thread of the last group, filled with a mark the kernel must leave alone.
        const std::uint32_t width = 256;
        // Rounds up to whole groups. At 88 values per peak there are 1,136 peaks, hence 5 groups
        // and 1,280 slots, of which the last 144 must keep their mark.
        const auto groups = std::uint32_t((peaks + width - 1) / width);
        std::vector<float> kernel(std::size_t(groups) * width, -1.0f);
        dispatchExtractWaveformPeaks({values.data(), kernel.data(), std::uint32_t(perPeak), std::uint32_t(n)},
                                     width, groups);
        EXPECT_EQ(std::vector<float>(kernel.begin(), kernel.begin() + peaks), cpu);
        // A peak is an absolute value and lies between 0 and 1, so -1 can only be a slot that was
        // not written.
        EXPECT_TRUE(std::all_of(kernel.begin() + peaks, kernel.end(), [](float v) { return v == -1.0f; }));
        EXPECT_EQ(*std::max_element(cpu.begin(), cpu.end()), 1.0f);
    }
}

TEST(WaveformReducer, StreamingGivesTheSamePeaksWhateverTheBufferSizes) {
    // The 1,234 values beyond three chunks make 14 more peaks and leave 2 values over, so finish()
    // has to deliver a part-filled chunk and drop an incomplete run.
    const auto values = randomValues(3 * WaveformPeakReducer::chunkPeaks * 88 + 1234, 5);
    const auto n = std::int64_t(values.size());
    std::vector<float> whole(static_cast<std::size_t>(n / 88));
    reduceWaveformPeaks(values.data(), n, 88, whole.data());
    for (const Reduction reduction : {Reduction::kernel, Reduction::cpu})
        for (const std::int64_t buffer : {std::int64_t(1000), std::int64_t(4096), n}) {
            SCOPED_TRACE(buffer);
            WaveformPeakReducer reducer(88, reduction);
            for (std::int64_t at = 0; at < n; at += buffer)
                reducer.append(values.data() + at, std::min(buffer, n - at));
            // The count includes the values left over at the end that belong to no peak.
            EXPECT_EQ(reducer.valueCount(), n);
            EXPECT_EQ(reducer.finish(), whole);
        }
}

// --- extraction from files

class WaveformFiles : public ::testing::Test {
  protected:
    MediaFolder media;
};

TEST_F(WaveformFiles, ExtractsThePlannedPeaksOfRealFilesWithKernelAndCpuAlike) {
    // Stays within -10,000 and 9,999. The index k counts single values rather than frames, so in
    // the stereo file a peak's run of 88 values covers both channels.
    auto saw = [](std::int64_t k) { return std::int16_t((k * 37) % 20000 - 10000); };
    struct Row {
        const char* name;
        int rate, channels;
        std::int64_t frames, target, peaks;
    };
    const Row rows[] = {
        {"mono44.wav", 44100, 1, 441000, 1000, 5011},
        {"stereo48.wav", 48000, 2, 480000, 1000, 10909},
        {"tiny.wav", 44100, 1, 100, 200, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QUrl url = media.wav(row.name, row.rate, row.channels, row.frames, saw);
        const auto kernel = WaveformService::extractWaveform(url, row.target, Reduction::kernel);
        ASSERT_EQ(std::int64_t(kernel.size()), row.peaks);
        EXPECT_EQ(WaveformService::extractWaveform(url, row.target, Reduction::cpu), kernel);
        // Each peak is its run's largest value.
        const std::int64_t perPeak = row.frames * row.channels / row.peaks;
        for (std::int64_t i : {std::int64_t(0), row.peaks / 2, row.peaks - 1}) {
            int largest = 0;
            for (std::int64_t k = i * perPeak; k < (i + 1) * perPeak; ++k)
                largest = std::max(largest, std::abs(int(saw(k))));
            // Dividing a 16-bit magnitude by 32,768, a power of two, is exact in a float, so plain
            // equality is right here and no tolerance is needed.
            EXPECT_EQ(kernel[std::size_t(i)], float(largest) / 32768.0f);
        }
    }
}

TEST_F(WaveformFiles, FilesWithoutSoundOrNotMediaGiveNoPeaks) {
    // A clip with no sound, a file that is not media, a missing file and a remote address are all
    // answered with an empty list, which callers cannot tell apart.
    EXPECT_TRUE(WaveformService::extractWaveform(fileUrl(test::indexedClip()), 1000).empty());
    EXPECT_TRUE(WaveformService::extractWaveform(media.text("noise.mp4"), 1000).empty());
    EXPECT_TRUE(WaveformService::extractWaveform(media.url("missing.wav"), 1000).empty());
    EXPECT_TRUE(WaveformService::extractWaveform(QUrl("https://example.com/a.wav"), 1000).empty());
}

std::int64_t statusKilobytes(const char* field) {
    // Finds a line such as "VmRSS:   1234 kB" and returns 1234. The field is passed with its
    // colon, and -1 means that the status could not be read or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Reading a long file keeps memory flat: an hour of 8 kHz mono is 57.6 MB as 16-bit values, which
// the reduction never holds; the resident peak grows by the bounded chunk and the peaks only.
TEST_F(WaveformFiles, ALongFileIsReducedWithoutHoldingItsSound) {
    const std::int64_t frames = 8000LL * 3600;
    auto tone = [](std::int64_t k) { return std::int16_t(((k * 7919) % 30001) - 15000); };
#if defined(__SANITIZE_ADDRESS__)
    // Skips before the hour of sound is written, since the memory figures could not be judged
    // afterwards.
    GTEST_SKIP() << "AddressSanitizer keeps freed memory resident in its quarantine";
#endif
    const QUrl url = media.wav("hour.wav", 8000, 1, frames, tone);

    // Writing "5" to clear_refs resets the process's resident high-water mark.
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1) GTEST_SKIP() << "cannot reset VmHWM";
    // QFile may hold the single byte in its buffer until it is closed, so the mark is reset only
    // for certain from here on. Both readings below depend on that.
    reset.close();
    // Read after the file has been written, so memory used for making it counts towards the start
    // and not towards the growth.
    const std::int64_t before = statusKilobytes("VmRSS:");
    const auto peaks = WaveformService::extractWaveform(url, 200);
    const std::int64_t highWater = statusKilobytes("VmHWM:");

    const WaveformPlan plan = WaveformPlan::forValueCount(frames, 200);
    ASSERT_EQ(std::int64_t(peaks.size()), plan.peakCount);
    // The plan gives 327,272 peaks. A step of 997 checks 329 of them spread over the whole hour,
    // which would reveal a run shifted or lost between chunks.
    for (std::int64_t i = 0; i < plan.peakCount; i += 997) {
        int largest = 0;
        for (std::int64_t k = i * plan.valuesPerPeak; k < (i + 1) * plan.valuesPerPeak; ++k)
            largest = std::max(largest, std::abs(int(tone(k))));
        ASSERT_EQ(peaks[std::size_t(i)], float(largest) / 32768.0f) << i;
    }
    // The limit is 24,576 KiB, less than half of the 56,250 KiB of sound, while the finished peaks
    // take about 1,280 KiB. Holding the whole sound at once would therefore exceed it.
    EXPECT_LT(highWater - before, 24 * 1024) << "resident growth in KiB while reading 57.6 MB of sound";
}

// --- the service

// An extractor the test releases by hand, counting extractions per file.
struct ScriptedExtractor {
    // The returned function keeps a pointer to this object, so the extractor must outlive the
    // service; the tests declare it first. The peaks are set before the first request, and
    // lastTarget, which is not atomic, is read only once an answer has arrived.
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::vector<float> peaks;
    std::int64_t lastTarget = 0;
    WaveformService::Extractor function() {
        return [this](const QUrl&, std::int64_t target) {
            ++calls;
            lastTarget = target;
            // Blocks the thread that extracts until the test lets go, which holds an extraction
            // open for as long as further requests are to join it.
            while (!released)
                QThread::msleep(1);
            return peaks;
        };
    }
};

TEST(WaveformServiceRequests, ConcurrentRequestsShareOneExtractionAndGetTheirOwnSlices) {
    ScriptedExtractor extractor;
    extractor.peaks.resize(5000);
    for (std::size_t i = 0; i < 5000; ++i)
        extractor.peaks[i] = float(i % 100) / 100.0f;
    WaveformService service(extractor.function());
    const QUrl url("file:///media/a.mov");

    std::vector<int> order;
    std::vector<std::vector<float>> answers(2);
    service.waveformData(url, 150, 0, std::nullopt, 10.0, [&](std::vector<float> p) {
        order.push_back(0);
        answers[0] = std::move(p);
    });
    // The first extraction cannot have ended, because the extractor is not yet released, so this
    // request has to join it instead of finding cached peaks.
    service.waveformData(url, 40, 2, 3.0, 10.0, [&](std::vector<float> p) {
        order.push_back(1);
        answers[1] = std::move(p);
    });
    EXPECT_TRUE(service.isExtracting(url));
    extractor.released = true;
    ASSERT_TRUE(waitFor([&] { return order.size() == 2; }));

    EXPECT_EQ(extractor.calls, 1);
    // The target comes from the first request, raised to the minimum of 200; the joining request
    // does not change it.
    EXPECT_EQ(extractor.lastTarget, 200); // max(150, 200)
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(answers[0], resampleWaveform(extractor.peaks, 150));
    // 5,000 peaks over 10 s put second 2 at peak 1,000, and 3 s are 1,500 peaks.
    EXPECT_EQ(answers[1], resampleWaveform(std::span(extractor.peaks).subspan(1000, 1500), 40));
    EXPECT_FALSE(service.isExtracting(url));

    // A later request is served from the cache, later too, without reading the file again.
    Answer<std::vector<float>> cached;
    service.waveformData(url, 5000, 0, std::nullopt, std::nullopt, cached.receiver());
    // Even a cached answer does not arrive inside the call, so a caller can rely on its receiver
    // running later in both cases.
    EXPECT_EQ(cached.count, 0);
    ASSERT_TRUE(cached.wait());
    EXPECT_EQ(*cached.value, extractor.peaks);
    EXPECT_EQ(extractor.calls, 1);
}

TEST(WaveformServiceRequests, AFileWithoutSoundIsNotCachedAndIsReadAgain) {
    ScriptedExtractor extractor;
    extractor.released = true;
    WaveformService service(extractor.function());
    const QUrl url("file:///media/silent.mov");
    for (int round = 1; round <= 2; ++round) {
        Answer<std::vector<float>> answer;
        service.waveformData(url, 100, 0, std::nullopt, 1.0, answer.receiver());
        ASSERT_TRUE(answer.wait());
        EXPECT_TRUE(answer.value->empty());
        // An empty result is not remembered, so the second round extracts again and the count
        // follows the round.
        EXPECT_EQ(extractor.calls, round);
        EXPECT_EQ(service.cache().size(), 0u);
    }
}

TEST(WaveformServiceCache, KeepsTheFiftyLatestInsertionsWhateverWasRead) {
    WaveformService service([](const QUrl&, std::int64_t) { return std::vector<float>{}; });
    auto url = [](int i) { return QUrl(QStringLiteral("file:///media/%1.wav").arg(i)); };
    for (int i = 0; i < 50; ++i)
        service.cacheWaveform(url(i), {float(i)});
    Answer<std::vector<float>> read;
    service.waveformData(url(0), 1, 0, std::nullopt, std::nullopt, read.receiver());
    ASSERT_TRUE(read.wait());
    // The service's own extractor returns nothing, so the value 0 can only have come from the
    // cache.
    EXPECT_EQ(*read.value, std::vector<float>{0.0f});

    // The read above did not renew file 0: as the oldest insertion it makes room for the
    // fifty-first file.
    service.cacheWaveform(url(50), {50});
    EXPECT_EQ(service.cache().size(), 50u);
    EXPECT_FALSE(service.cache().contains(url(0)));
    EXPECT_TRUE(service.cache().contains(url(1)));

    // Inserting a held file again moves it to the end once.
    service.cacheWaveform(url(1), {1});
    EXPECT_EQ(service.cache().order().back(), url(1));
    EXPECT_EQ(std::count(service.cache().order().begin(), service.cache().order().end(), url(1)), 1);
    // File 1 now stands behind file 50, which leaves file 2 as the oldest and the one to go.
    service.cacheWaveform(url(51), {51});
    EXPECT_FALSE(service.cache().contains(url(2)));
    EXPECT_TRUE(service.cache().contains(url(1)));

    service.clearCache();
    EXPECT_EQ(service.cache().size(), 0u);
    EXPECT_TRUE(service.cache().order().empty());
}

TEST_F(WaveformFiles, TheServiceReadsARealFileOnce) {
    const QUrl url =
        media.wav("clip.wav", 44100, 1, 441000, [](std::int64_t k) { return std::int16_t(k % 1000); });
    WaveformService service;
    Answer<std::vector<float>> whole, slice;
    service.waveformData(url, 1000, 0, std::nullopt, 10.0, whole.receiver());
    service.waveformData(url, 100, 5, 5.0, 10.0, slice.receiver());
    ASSERT_TRUE(whole.wait() && slice.wait());
    ASSERT_EQ(service.cache().find(url)->size(), 5011u);
    EXPECT_EQ(whole.value->size(), 1000u);
    // Half of 5,011 peaks is 2,505.5, and both the start and the length are rounded down, so the
    // slice covers peaks 2,505 to 5,009 and leaves out the very last.
    EXPECT_EQ(*slice.value, resampleWaveform(std::span(*service.cache().find(url)).subspan(2505, 2505), 100));
}

// Extractions run beside everything else the application does on the global pool (opening files
// for the player and the importer, image thumbnails): many at once on a small pool all finish,
// and the pool still runs other work afterwards.
TEST_F(WaveformFiles, ManyExtractionsAtOnceFinishAndLeaveTheGlobalPoolFree) {
    // The pool's size is a setting of the whole process, so the old value is kept and put back
    // after the rounds.
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(4);
    auto saw = [](std::int64_t k) { return std::int16_t((k * 37) % 20000 - 10000); };
    // Four extractions can occupy all four threads and eight must queue as well. If extractions
    // waited for further work queued on the same full pool, the answers below would not arrive.
    for (int count : {4, 8}) {
        SCOPED_TRACE(count);
        WaveformService service;
        std::vector<Answer<std::vector<float>>> answers(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // 20 s of mono: peaks in several threadgroups of the kernel.
            const QUrl url = media.wav(QStringLiteral("many%1-%2.wav").arg(count).arg(i), 44100, 1, 882000, saw);
            service.waveformData(url, 1000, 0, std::nullopt, 20.0, answers[std::size_t(i)].receiver());
        }
        for (auto& answer : answers) {
            ASSERT_TRUE(answer.wait());
            EXPECT_EQ(answer.value->size(), 1000u);
        }
        // Shows that the pool still has a thread to give once the answers are in.
        auto other = QtConcurrent::run(&pool, [] { return 7; });
        ASSERT_TRUE(waitFor([&] { return other.isFinished(); }));
        EXPECT_EQ(other.result(), 7);
    }
    pool.setMaxThreadCount(threads);
}

// A clip length read from a damaged project (ten million seconds of a 10 s file) asks for a
// billion values: the answer and the extraction stay within what the file's real length holds.
TEST_F(WaveformFiles, ADamagedClipLengthIsBoundedByTheFilesRealLength) {
    const QUrl url =
        media.wav("short.wav", 44100, 1, 441000, [](std::int64_t k) { return std::int16_t(k % 1000); });
    WaveformService service;
    Answer<std::vector<float>> answer;
    const std::int64_t damaged = 1000000000; // 1e7 s × 100 values per second
    // Start 0 with equal clip and source lengths selects the whole file, so only the requested
    // count is out of proportion.
    service.waveformData(url, damaged, 0, 1e7, 1e7, answer.receiver());
    ASSERT_TRUE(answer.wait());
    const std::size_t peaks = service.cache().find(url)->size();
    // A target of a thousand per second: T 10,000, S 44, P 10,022.
    EXPECT_EQ(peaks, 10022u);
    EXPECT_GE(peaks, 5011u);
    EXPECT_FALSE(answer.value->empty());
    // The answer may be stretched beyond the peaks there are, but to no more than eight times
    // their number: 80,176 values here instead of a billion.
    EXPECT_LE(answer.value->size(), 8 * peaks);
}

} // namespace
} // namespace cutova::testing
