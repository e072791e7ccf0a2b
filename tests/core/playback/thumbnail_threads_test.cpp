// Thumbnails of a project with many clips: the work runs on a bounded set of threads, however
// many clips ask at once, and every clip still gets its pictures.
#include "PlaybackTestSupport.h"

#include "core/state/StateTestSupport.h"
#include "media/ImageGenerator.h"
#include "playback/MediaThumbnailService.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <map>
#include <thread>

namespace cutova::testing {
namespace {

// The number of threads of this process now.
int thumbnailThreadsTestLiveThreads() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Samples the process's thread count from its own thread until stopped, keeping the highest.
class ThreadCountPeak {
  public:
    ThreadCountPeak()
        : sampler_([this] {
              while (!stop_.load()) {
                  peak_.store(std::max(peak_.load(), thumbnailThreadsTestLiveThreads()));
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    ~ThreadCountPeak() { stopSampling(); }
    int stopSampling() {
        stop_.store(true);
        if (sampler_.joinable()) sampler_.join();
        return peak_.load();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

class ThumbnailThreadsTest : public ::testing::Test {
  protected:
    // `count` links to the indexed clip (4 s, frames 0 … 119), each a file of its own to the
    // service.
    std::vector<QUrl> clips(int count) {
        std::vector<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            const QString path = media.path(QStringLiteral("clip%1.mp4").arg(i));
            EXPECT_TRUE(QFile::link(test::indexedClip(), path));
            urls.push_back(fileUrl(path));
        }
        return urls;
    }
    // Waits for the queue to empty and everything started to end, keeping the most bytes seen
    // in flight.
    bool settle(std::int64_t* mostBytes = nullptr) {
        return waitFor([&] {
            if (mostBytes) *mostBytes = std::max(*mostBytes, service.bytesInFlight());
            return service.waitingCount() == 0 && service.bytesInFlight() == 0;
        });
    }

    MediaFolder media;
    StateEnvironment env;
    MediaThumbnailService service{env.storage};
};

// Each clip's picture and filmstrip used to open a decoder with a thread per core and keep it
// until the main thread took the answer: forty clips added hundreds of threads.
TEST_F(ThumbnailThreadsTest, ManyClipsAreMadeOnTheStillFrameThreadsAndEachGetsItsPictures) {
    constexpr int clipCount = 40;
    const std::vector<QUrl> urls = clips(clipCount);
    const int before = thumbnailThreadsTestLiveThreads();
    std::vector<Answer<std::optional<QImage>>> stills(clipCount);
    std::vector<Answer<std::vector<QImage>>> strips(clipCount);
    std::int64_t mostBytes = 0;
    {
        ThreadCountPeak peak;
        for (int i = 0; i < clipCount; ++i) {
            service.thumbnail(reference(urls[i], MediaType::video, 4, 320, 180), stills[i].receiver());
            service.filmstripThumbnails(urls[i], 4, 4, 0, strips[i].receiver());
        }
        ASSERT_TRUE(settle(&mostBytes));
        const int added = peak.stopSampling() - 1 - before; // less the sampler
        EXPECT_LE(added, ImageGenerator::stillFrameThreadCount());
    }
    EXPECT_LE(mostBytes, MediaThumbnailService::maxBytesInFlight);
    for (int i = 0; i < clipCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(stills[i].count, 1);
        ASSERT_TRUE(*stills[i].value);
        EXPECT_EQ(test::readFrameIndex(**stills[i].value), 0);
        ASSERT_EQ(strips[i].count, 1);
        std::vector<int> frames;
        for (const QImage& frame : *strips[i].value)
            frames.push_back(test::readFrameIndex(frame));
        EXPECT_EQ(frames, (std::vector<int>{0, 30, 60, 90}));
    }
}

// Sources said to be 2560 × 1440 cost about 59 MB each, so two run at a time and the rest wait:
// those no longer wanted when their turn comes are never made nor answered, except a picture
// someone asked for again meanwhile.
TEST_F(ThumbnailThreadsTest, RequestsNoLongerWantedWhenTheirTurnComesAreDropped) {
    constexpr int clipCount = 12;
    const std::vector<QUrl> urls = clips(clipCount);
    const QSize large(2560, 1440);
    ASSERT_GT(3 * MediaThumbnailService::decodingBytes(large), MediaThumbnailService::maxBytesInFlight);
    std::vector<char> wanted(clipCount, 1);
    std::vector<Answer<std::optional<QImage>>> stills(clipCount);
    std::vector<Answer<std::vector<QImage>>> strips(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        auto isWanted = [&wanted, i] { return wanted[std::size_t(i)] != 0; };
        service.thumbnailWhileWanted(reference(urls[i], MediaType::video, 4, large.width(), large.height()),
                                     stills[i].receiver(), isWanted);
        service.filmstripThumbnails(urls[i], 4, 4, 0, strips[i].receiver(), {large, isWanted});
    }
    EXPECT_LE(service.bytesInFlight(), MediaThumbnailService::maxBytesInFlight);
    EXPECT_GE(service.waitingCount(), std::size_t(2 * clipCount - 2));
    for (int i = clipCount / 2; i < clipCount; ++i)
        wanted[std::size_t(i)] = 0;
    Answer<std::optional<QImage>> again; // the last clip's picture, asked for once more
    service.thumbnail(reference(urls.back(), MediaType::video, 4), again.receiver());
    std::int64_t mostBytes = 0;
    ASSERT_TRUE(settle(&mostBytes));
    EXPECT_LE(mostBytes, MediaThumbnailService::maxBytesInFlight);
    ASSERT_TRUE(again.wait());
    EXPECT_FALSE(*again.value); // it was being made

    for (int i = 0; i < clipCount; ++i) {
        SCOPED_TRACE(i);
        const bool kept = i < clipCount / 2;
        EXPECT_EQ(strips[i].count, kept ? 1 : 0);
        if (kept) { EXPECT_EQ(strips[i].value->size(), 4u); }
        const bool made = kept || i == clipCount - 1;
        EXPECT_EQ(stills[i].count, made ? 1 : 0);
        EXPECT_EQ(service.cache().contains(urls[i]), made);
        EXPECT_FALSE(service.isInProgress(urls[i]));
    }
}

// Clips cut from one file ask for their strips together and several are made side by side: a
// frame one strip is making is waited for by the others, never decoded twice, so every strip
// holds the one copy of it. A strip dropped while it waits, or while it makes a frame others
// wait for, is not answered, and the others still get theirs.
TEST_F(ThumbnailThreadsTest, StripsOfOneFileMadeSideBySideDecodeEachFrameOnce) {
    constexpr int stripCount = 12;
    const QUrl url = clips(1).front();
    std::vector<Answer<std::vector<QImage>>> strips(stripCount);
    std::vector<int> asked(stripCount, 0);
    const auto droppedAfterItStarts = [](int i) { return i < 2; };
    for (int i = 0; i < stripCount; ++i) {
        // Asked once as its turn comes and once as it starts; the first two are dropped after.
        auto isWanted = [&asked, i, droppedAfterItStarts] {
            return !droppedAfterItStarts(i) || ++asked[std::size_t(i)] <= 2;
        };
        // Every other strip has two frames, at 0 and 2 s.
        service.filmstripThumbnails(url, i % 2 == 1 ? 2 : 4, 4, 0, strips[i].receiver(), {{}, isWanted});
    }
    ASSERT_TRUE(settle());

    std::map<int, const uchar*> pixelsOfFrame;
    for (int i = 0; i < stripCount; ++i) {
        SCOPED_TRACE(i);
        if (droppedAfterItStarts(i)) {
            EXPECT_EQ(strips[i].count, 0);
            continue;
        }
        ASSERT_EQ(strips[i].count, 1);
        std::vector<int> frames;
        for (const QImage& frame : *strips[i].value) {
            const int index = test::readFrameIndex(frame);
            frames.push_back(index);
            const auto [seen, first] = pixelsOfFrame.emplace(index, frame.constBits());
            EXPECT_EQ(seen->second, frame.constBits()) << "frame " << index;
        }
        EXPECT_EQ(frames, i % 2 == 1 ? (std::vector<int>{0, 60}) : (std::vector<int>{0, 30, 60, 90}));
    }
    EXPECT_EQ(pixelsOfFrame.size(), 4u);
}

// While the preview plays the service decodes nothing: requests wait in the queue, and a strip
// being made stops before its next frame and lets its decoder go. Let go, every request is
// answered as if nothing had happened, the stopped strip going on from the frame it had reached.
TEST_F(ThumbnailThreadsTest, NothingIsDecodedWhileHeldAndAllIsMadeOnceLetGo) {
    const std::vector<QUrl> urls = clips(3);
    // Asked as its turn comes, then before each frame: held before its second frame.
    int asks = 0;
    Answer<std::vector<QImage>> stopped;
    service.filmstripThumbnails(urls[0], 4, 4, 0, stopped.receiver(), {{}, [&] {
                                    if (++asks == 3) service.setHeld(true);
                                    return true;
                                }});
    ASSERT_TRUE(waitFor([&] { return asks >= 3; }));
    EXPECT_TRUE(service.isHeld());
    Answer<std::optional<QImage>> still;
    Answer<std::vector<QImage>> waiting;
    service.thumbnail(reference(urls[1], MediaType::video, 4, 320, 180), still.receiver());
    service.filmstripThumbnails(urls[2], 2, 4, 0, waiting.receiver());
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(service.waitingCount(), 2u) << "nothing starts while held";
    EXPECT_EQ(stopped.count + still.count + waiting.count, 0);

    service.setHeld(false);
    ASSERT_TRUE(settle());
    const auto frameIndexes = [](const std::vector<QImage>& frames) {
        std::vector<int> indexes;
        for (const QImage& frame : frames)
            indexes.push_back(test::readFrameIndex(frame));
        return indexes;
    };
    ASSERT_EQ(stopped.count, 1);
    EXPECT_EQ(frameIndexes(*stopped.value), (std::vector<int>{0, 30, 60, 90}));
    ASSERT_EQ(waiting.count, 1);
    EXPECT_EQ(frameIndexes(*waiting.value), (std::vector<int>{0, 60}));
    ASSERT_EQ(still.count, 1);
    ASSERT_TRUE(*still.value);
    EXPECT_EQ(test::readFrameIndex(**still.value), 0);
}

} // namespace
} // namespace cutova::testing
