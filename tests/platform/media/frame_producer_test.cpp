#include "media/Composition.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"
#include "media/MediaError.h"

#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace cutova {
namespace {

MediaTime frames(int64_t n) {
    return MediaTime(n, 30);
}

AssetTrack firstVideoTrack(const QString& path) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    EXPECT_TRUE(tracks.ok());
    EXPECT_FALSE(tracks.value().empty());
    return tracks.value().front();
}

int indexOf(const QImage& floatFrame) {
    return test::readFrameIndex(toRgba8(floatFrame));
}

bool isTransparent(const QImage& floatFrame) {
    const QImage rgba = toRgba8(floatFrame);
    return qAlpha(rgba.pixel(rgba.width() / 2, rgba.height() / 4)) == 0;
}

// Draws the one required track as it is, or a transparent frame when it has none.
class PassThroughCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        const auto& ids = *request.instruction().requiredSourceTrackIDs;
        QImage source = ids.empty() ? QImage() : request.sourceFrame(ids.front());
        if (source.isNull()) {
            source = request.newFrame();
            source.fill(Qt::transparent);
        }
        request.finish(source);
    }
};

// Passes the first required track through, noting each request for two tracks: its time, the
// frame index the first track showed (-1 for none) and whether the second had a picture.
class RecordingCompositor : public PassThroughCompositor {
  public:
    struct Seen {
        MediaTime time;
        int first = -1;
        bool second = false;
    };
    void startRequest(VideoCompositionRequest& request) override {
        const auto& ids = *request.instruction().requiredSourceTrackIDs;
        if (ids.size() == 2) {
            const QImage first = request.sourceFrame(ids[0]), second = request.sourceFrame(ids[1]);
            std::lock_guard lock(mutex_);
            seen_.push_back(
                {request.compositionTime(), first.isNull() ? -1 : indexOf(first), !second.isNull()});
        }
        PassThroughCompositor::startRequest(request);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Compares, on every request, each required track's frame read as rows with sourceFrame: whole
// rows and parts from even and odd pixels must match bit for bit, and a track without a
// picture offers no rows.
class RowCheckingCompositor : public PassThroughCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        for (int32_t id : *request.instruction().requiredSourceTrackIDs) {
            const QImage frame = request.sourceFrame(id);
            const VideoCompositionRequest::SourceRows rows = request.sourceRows(id);
            int bad = 0;
            if (frame.isNull()) {
                bad = rows.size.isEmpty() ? 0 : 1;
            } else if (rows.size != frame.size() || !rows.read) {
                bad = 1;
            } else {
                const int w = frame.width();
                std::vector<float> line(size_t(w) * 4);
                for (int row = 0; row < frame.height(); ++row)
                    for (const auto& [x, width] : {std::pair{0, w}, {1, w - 2}, {2, w - 3}, {w - 1, 1}}) {
                        rows.read(row, x, width, line.data());
                        bad += std::memcmp(line.data(), frame.constScanLine(row) + size_t(x) * 16,
                                           size_t(width) * 16) != 0;
                    }
            }
            std::lock_guard lock(mutex_);
            mismatches_ += bad;
            (frame.isNull() ? empty_ : checked_) += 1;
        }
        PassThroughCompositor::startRequest(request);
    }
    std::tuple<int, int, int> counts() {
        std::lock_guard lock(mutex_);
        return {checked_, empty_, mismatches_};
    }

  private:
    std::mutex mutex_;
    int checked_ = 0, empty_ = 0, mismatches_ = 0;
};

std::shared_ptr<VideoComposition> passThrough(const Composition& composition, int32_t trackID) {
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = QSizeF(320, 180);
    vc->frameDuration = MediaTime(1, 30);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition.duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{trackID};
    vc->instructions.push_back(instruction);
    vc->customCompositor = [] { return std::make_shared<PassThroughCompositor>(); };
    return vc;
}

TEST(FrameProducer, FrameAtTimeIsExactAfterSeeksBothWays) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(
        track->insertTimeRange({frames(0), frames(120)}, firstVideoTrack(clip), MediaTime::zero()).ok());
    FrameProducer producer(composition, passThrough(*composition, track->trackID()));

    // Forwards, far backwards across key frames, within a GOP, to the first and last frames.
    const int order[] = {0, 1, 2, 45, 44, 29, 30, 31, 119, 118, 60, 3, 89, 90, 91, 59, 0, 100, 15, 16};
    for (int n : order) {
        // Probe the middle of frame n and exactly its start.
        for (const MediaTime& t : {frames(n), frames(n) + MediaTime(1, 60)}) {
            auto frame = producer.renderFrame(t);
            ASSERT_TRUE(frame.ok()) << frame.error().message.toStdString();
            EXPECT_EQ(indexOf(frame.value().image), n) << "at " << t.seconds() << " s";
        }
    }
    EXPECT_GT(producer.decoderSeeks(), 2);
    EXPECT_EQ(producer.decoderOpens(), 1);

    // A refreshed video composition draws from the next frame on, on the same decoders.
    auto marked = std::make_shared<VideoComposition>(
        VideoComposition::withFilterHandler(*composition, [](VideoFilterRequest& r) {
            QImage out = r.sourceImage.copy();
            out.setPixelColor(0, 0, QColor(255, 0, 0));
            r.finish(out);
        }));
    producer.setVideoComposition(marked);
    auto frame = producer.renderFrame(frames(16));
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(toRgba8(frame.value().image).pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(indexOf(frame.value().image), 16);
    EXPECT_EQ(producer.decoderOpens(), 1);
}

// A producer gone idle (a paused preview) closes the decoders its last frame did not read,
// which would otherwise stay open, up to eight, each with its reference pictures, threads and
// tables; the one it read stays where it is, so the frames after it come without a new open or
// a seek, also in a run stopped at a full ring, as a paused player leaves it.
TEST(FrameProducer, IdleReleaseClosesOnlyTheDecodersTheLastFrameDidNotRead) {
    const QString first = test::indexedClip(), second = test::longGopIndexedClip();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    // Source frames 0–29 of the first file from 0 s, then 0–59 of the second from 1 s.
    ASSERT_TRUE(track->insertTimeRange({frames(0), frames(30)}, firstVideoTrack(first), frames(0)).ok());
    ASSERT_TRUE(track->insertTimeRange({frames(0), frames(60)}, firstVideoTrack(second), frames(30)).ok());
    FrameProducer producer(composition, passThrough(*composition, track->trackID()));
    const auto shows = [&](int64_t at, int index) {
        auto frame = producer.renderFrame(frames(at));
        ASSERT_TRUE(frame.ok()) << frame.error().message.toStdString();
        EXPECT_EQ(indexOf(frame.value().image), index) << "at frame " << at;
    };
    shows(5, 5);
    shows(35, 5);
    EXPECT_EQ(producer.openDecoders(), 2);
    producer.releaseIdle(true);
    EXPECT_EQ(producer.openDecoders(), 1);
    const int seeks = producer.decoderSeeks();
    shows(36, 6);
    EXPECT_EQ(producer.decoderOpens(), 2);
    EXPECT_EQ(producer.decoderSeeks(), seeks);

    // Released in the middle of a run, across the cut, whatever the run is doing: the frames
    // are the run's own.
    producer.start(frames(20));
    for (int k = 20; k < 40; ++k) {
        if (k == 24 || k == 29 || k == 31) producer.releaseIdle(true);
        auto frame = producer.next();
        ASSERT_TRUE(frame && frame->ok());
        EXPECT_EQ(indexOf(frame->value().image), k < 30 ? k : k - 30) << "frame " << k;
    }
    producer.stop();
}

// A track that first shows part-way through a run (a transition's incoming side) has its
// decoder opened and primed ahead; the frames are the same as ever and the decoder is opened
// once, at the frame it first draws, without a seek away and back. The frame where it first
// shows is also drawn ahead once per render thread and thrown away (so the compositor's working
// memory for it is ready), with its own picture and the other track's current one.
TEST(FrameProducer, TrackStartingLaterShowsExactFramesFromAPrimedDecoder) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* a = composition->addTrack(TrackMediaType::video);
    CompositionTrack* b = composition->addTrack(TrackMediaType::video);
    // A: source frames 0–89 from 0 s; B: source frames 10–69 from 1.5 s (frame 45), so B's
    // decoder is needed 45 frames into the run, within the priming horizon from frame 0.
    ASSERT_TRUE(a->insertTimeRange({frames(0), frames(90)}, firstVideoTrack(clip), frames(0)).ok());
    ASSERT_TRUE(b->insertTimeRange({frames(10), frames(60)}, firstVideoTrack(clip), frames(45)).ok());
    auto vc = passThrough(*composition, a->trackID());
    vc->instructions.clear();
    for (const auto& [start, end, ids] :
         {std::tuple{0, 45, std::vector<int32_t>{a->trackID()}},
          std::tuple{45, 105, std::vector<int32_t>{b->trackID(), a->trackID()}}}) {
        auto instruction = std::make_shared<VideoCompositionInstruction>();
        instruction->timeRange = {frames(start), frames(end - start)};
        instruction->requiredSourceTrackIDs = ids;
        vc->instructions.push_back(instruction);
    }

    auto compositor = std::make_shared<RecordingCompositor>();
    vc->customCompositor = [compositor] { return compositor; };

    {
        FrameProducer producer(composition, vc, FrameProducerOptions{2, 4, 8, 0, {}});
        producer.start(MediaTime::zero());
        int k = 0;
        while (auto frame = producer.next()) {
            ASSERT_TRUE(frame->ok()) << frame->error().message.toStdString();
            EXPECT_EQ(indexOf(frame->value().image), k < 45 ? k : 10 + (k - 45)) << k;
            ++k;
        }
        EXPECT_EQ(k, 105);
        EXPECT_EQ(producer.decoderOpens(), 2);
        EXPECT_LE(producer.decoderSeeks(), 1); // at most B's own way to source frame 10, while priming
    }                                          // its priming and rehearsals have ended
    int atCut = 0;
    for (const auto& seen : compositor->seen()) {
        if (seen.time != frames(45)) continue;
        ++atCut;
        EXPECT_EQ(seen.first, 10);
        EXPECT_TRUE(seen.second);
    }
    EXPECT_EQ(atCut, 3); // the frame itself and a rehearsal for each of the two render threads
}

TEST(FrameProducer, RunDeliversEveryFrameInOrderAcrossTwoClipsAndAGap) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    // Clip A: source frames 30–59 at 0 s; a 15-frame gap; clip B: source frames 90–104 at 1.5 s,
    // inserted at the end first and then clip A before it, which pushes it later.
    ASSERT_TRUE(track->insertTimeRange({frames(90), frames(15)}, firstVideoTrack(clip), frames(15)).ok());
    ASSERT_TRUE(track->insertTimeRange({frames(30), frames(30)}, firstVideoTrack(clip), frames(0)).ok());
    ASSERT_EQ(composition->duration(), frames(60));

    // Frames in flight bounded by count, and by bytes to the point of one frame at a time.
    for (const size_t bytesAhead : {FrameProducerOptions{}.bytesAhead, size_t(1)}) {
        SCOPED_TRACE(bytesAhead);
        FrameProducer run(composition, passThrough(*composition, track->trackID()),
                          FrameProducerOptions{3, 4, 8, 0, {}, bytesAhead});
        run.start(MediaTime::zero());
        int k = 0;
        while (auto frame = run.next()) {
            ASSERT_TRUE(frame->ok()) << frame->error().message.toStdString();
            EXPECT_EQ(frame->value().time, frames(k));
            if (k < 30)
                EXPECT_EQ(indexOf(frame->value().image), 30 + k) << k;
            else if (k < 45)
                EXPECT_TRUE(isTransparent(frame->value().image)) << k;
            else
                EXPECT_EQ(indexOf(frame->value().image), 90 + (k - 45)) << k;
            ++k;
        }
        EXPECT_EQ(k, 60);
    }

    FrameProducer producer(composition, passThrough(*composition, track->trackID()),
                           FrameProducerOptions{3, 4, 8, 0, {}});

    // A second run from the middle, then a restart before it ends.
    producer.start(frames(50));
    auto first = producer.next();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(indexOf(first->value().image), 95);
    producer.start(frames(10), frames(12));
    auto a = producer.next(), b = producer.next(), end = producer.next();
    ASSERT_TRUE(a && b && a->ok() && b->ok());
    EXPECT_EQ(indexOf(a->value().image), 40);
    EXPECT_EQ(indexOf(b->value().image), 41);
    EXPECT_FALSE(end.has_value());

    // Ending mid-run, or destroying a running producer, neither hangs nor leaks work.
    producer.start(MediaTime::zero());
    ASSERT_TRUE(producer.next().has_value());
    producer.stop();
    EXPECT_FALSE(producer.next().has_value());
    FrameProducer abandoned(composition, passThrough(*composition, track->trackID()));
    abandoned.start(MediaTime::zero());

    // A compositor reading the frames as rows gets sourceFrame's pixels; the gap offers none.
    auto checking = passThrough(*composition, track->trackID());
    auto rows = std::make_shared<RowCheckingCompositor>();
    checking->customCompositor = [rows] { return rows; };
    FrameProducer reader(composition, checking, FrameProducerOptions{2, 4, 8, 0, {}});
    reader.start(MediaTime::zero());
    int n = 0;
    while (auto frame = reader.next()) {
        ASSERT_TRUE(frame->ok()) << frame->error().message.toStdString();
        ++n;
    }
    EXPECT_EQ(n, 60);
    const auto [checked, empty, mismatches] = rows->counts();
    EXPECT_GE(checked, 45);
    EXPECT_GE(empty, 15);
    EXPECT_EQ(mismatches, 0);
}

TEST(FrameProducer, RetimedSegmentShowsTheMappedSourceFrame) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(
        track->insertTimeRange({frames(0), frames(60)}, firstVideoTrack(clip), MediaTime::zero()).ok());
    track->scaleTimeRange({frames(0), frames(60)}, frames(30)); // 2×
    FrameProducer producer(composition, passThrough(*composition, track->trackID()));
    producer.start(MediaTime::zero());
    int k = 0;
    while (auto frame = producer.next()) {
        ASSERT_TRUE(frame->ok());
        EXPECT_EQ(indexOf(frame->value().image), 2 * k);
        ++k;
    }
    EXPECT_EQ(k, 30);
}

TEST(FrameProducer, RotatedPhoneClipIsTurnedAndFrameAccurate) {
    const QString clip = test::rotatedIndexedClip();
    ASSERT_FALSE(clip.isEmpty());
    const AssetTrack source = firstVideoTrack(clip);
    EXPECT_EQ(source.preferredTransform(), QTransform(0, 1, -1, 0, 0, 0));
    EXPECT_EQ(displaySize(source.naturalSize(), source.preferredTransform()), QSizeF(180, 320));

    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(track->insertTimeRange({frames(0), frames(120)}, source, MediaTime::zero()).ok());
    track->setPreferredTransform(source.preferredTransform());

    // No video composition: the track plays as displayed.
    FrameProducer plain(composition, nullptr);
    EXPECT_EQ(plain.renderSize(), QSizeF(180, 320));
    // The filter-handler form sees the same turned picture.
    auto filtered = std::make_shared<VideoComposition>(VideoComposition::withFilterHandler(
        *composition, [](VideoFilterRequest& r) { r.finish(r.sourceImage); }));
    EXPECT_EQ(filtered->renderSize, QSizeF(180, 320));
    FrameProducer handler(composition, filtered);

    for (FrameProducer* producer : {&plain, &handler}) {
        for (int n : {77, 12, 100, 13}) {
            auto frame = producer->renderFrame(frames(n));
            ASSERT_TRUE(frame.ok());
            const QImage shown = toRgba8(frame.value().image);
            ASSERT_EQ(shown.size(), QSize(180, 320));
            // The stored top (the index blocks) is on the right: a quarter turn clockwise.
            EXPECT_EQ(test::readFrameIndex(shown.transformed(QTransform().rotate(-90))), n);
        }
    }
}

// A source the composition draws smaller than it is reaches the compositor already scaled (its
// decoded picture scaled in YUV, before anything turns it into float), as rows and as a frame
// alike, showing the same frame; where the composition draws it at its own size or larger it
// comes as decoded. The factor is asked for with the picture as displayed: a portrait phone clip
// is 180×320 there and scaled in its stored orientation.
TEST(FrameProducer, SourceDrawnSmallerComesScaledBeforeItBecomesFloat) {
    class SizeNoting : public PassThroughCompositor {
      public:
        void startRequest(VideoCompositionRequest& request) override {
            const int32_t id = request.instruction().requiredSourceTrackIDs->front();
            const QSize rows = request.sourceRows(id).size;
            const QImage frame = request.sourceFrame(id);
            {
                std::lock_guard lock(mutex);
                seen.push_back({rows, frame.size()});
            }
            request.finish(frame);
        }
        std::mutex mutex;
        std::vector<std::pair<QSize, QSize>> seen;
    };
    for (const bool rotated : {false, true}) {
        const QString clip = rotated ? test::rotatedIndexedClip() : test::indexedClip();
        ASSERT_FALSE(clip.isEmpty());
        const AssetTrack source = firstVideoTrack(clip);
        auto composition = std::make_shared<Composition>();
        CompositionTrack* track = composition->addTrack(TrackMediaType::video);
        ASSERT_TRUE(track->insertTimeRange({frames(0), frames(60)}, source, MediaTime::zero()).ok());
        track->setPreferredTransform(source.preferredTransform());
        auto vc = passThrough(*composition, track->trackID());
        auto compositor = std::make_shared<SizeNoting>();
        vc->customCompositor = [compositor] { return compositor; };
        std::mutex mutex;
        std::vector<QSizeF> asked;
        vc->sourceDrawScale = [&](const MediaTime& t, int32_t, QSizeF displayed) {
            std::lock_guard lock(mutex);
            asked.push_back(displayed);
            return t < frames(20) ? 0.5 : t < frames(40) ? 0.0 : 2.0;
        };
        FrameProducer producer(composition, vc);
        const struct {
            int frame;
            QSize size;
        } cases[] = {{3, {160, 90}}, {3, {160, 90}}, {25, {320, 180}}, {10, {160, 90}}, {50, {320, 180}}};
        for (const auto& c : cases) {
            auto frame = producer.renderFrame(frames(c.frame));
            ASSERT_TRUE(frame.ok());
            std::lock_guard lock(compositor->mutex);
            ASSERT_FALSE(compositor->seen.empty());
            EXPECT_EQ(compositor->seen.back().first, c.size) << "frame " << c.frame << ", rotated " << rotated;
            EXPECT_EQ(compositor->seen.back().second, c.size) << "frame " << c.frame << ", rotated " << rotated;
            EXPECT_EQ(indexOf(frame.value().image), c.frame) << "rotated " << rotated;
        }
        std::lock_guard lock(mutex);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), rotated ? QSizeF(180, 320) : QSizeF(320, 180));
    }
}

// A source drawn smaller than it is is scaled as its frame is gathered: frames waiting for a
// render thread hold the small copies, so the decoder has its pictures back at once and holds no
// more than its frame threads need, however many frames wait (at 8K each picture is 50 MB).
TEST(FrameProducer, FramesWaitingToBeDrawnHoldScaledSourcesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One reference frame and no reordering, so the decoder's own share is its threads' pictures
    // and the reference.
    const QString clip = dir.filePath("p-frames.mp4");
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-i", test::indexedClip(), "-t", "1", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-crf", "18", "-bf", "0", "-refs", "1", clip}),
              0);
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(track->insertTimeRange({frames(0), frames(30)}, firstVideoTrack(clip), MediaTime::zero()).ok());
    auto vc = passThrough(*composition, track->trackID());
    // Holds the render threads on the first frames until the test lets them go.
    class Gate : public VideoCompositor {
      public:
        void startRequest(VideoCompositionRequest& request) override {
            std::unique_lock lock(mutex);
            open.wait(lock, [&] { return isOpen; });
            lock.unlock();
            request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
        }
        void letGo() {
            {
                std::lock_guard lock(mutex);
                isOpen = true;
            }
            open.notify_all();
        }
        std::mutex mutex;
        std::condition_variable open;
        bool isOpen = false;
    };
    auto gate = std::make_shared<Gate>();
    vc->customCompositor = [gate] { return gate; };
    std::atomic<int> scaled{0};
    vc->sourceDrawScale = [&](const MediaTime&, int32_t, QSizeF) {
        ++scaled;
        return 0.5;
    };
    constexpr int kThreads = 3, kWaiting = 8;
    FrameProducer producer(composition, vc, FrameProducerOptions{2, 2 + kWaiting, 8, kThreads, {}});
    // Let go before the producer ends, whatever happens, so that it can stop its threads.
    const std::shared_ptr<void> letGo(nullptr, [gate](void*) { gate->letGo(); });
    producer.start(MediaTime::zero());
    // Every slot filled: two frames held by the render threads, the rest waiting, all gathered.
    ASSERT_TRUE(testing::waitFor([&] { return scaled.load() >= 2 + kWaiting; }, 30000));
    gate->letGo();
    int k = 0;
    while (auto frame = producer.next()) {
        ASSERT_TRUE(frame->ok());
        EXPECT_EQ(frame->value().image.size(), QSize(160, 90));
        EXPECT_EQ(indexOf(frame->value().image), k++);
    }
    EXPECT_EQ(k, 30);
    EXPECT_LE(producer.decoderPicturesOutAtMost(), kThreads + 2);
}

// A drawn frame may wait long for its consumer (an exporter's encoder at 4K) while the next ones
// are drawn, and then keeps no float copy of its source: one drawing thread needs one copy at a
// time however many frames wait, and a picture that several frames show (a slowed clip) is still
// the right one each time. A frame that is its source's copy itself (a player's plain frame)
// keeps it, so frames showing the same picture share one conversion.
TEST(FrameProducer, DrawnFramesWaitingForTheConsumerKeepNoFloatCopyOfTheirSource) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    struct Case {
        const char* name;
        int sourceFrames;    // shown over 30 frames
        bool drawsTheSource; // the frame is the source's float copy, kept by the consumer
        size_t copies;       // float copies made at once, at most; 0: not counted
        size_t conversions;  // float copies made in all; 0: not counted
    };
    for (const Case& c : {Case{"exported as it is", 30, false, 1, 0},
                          Case{"exported slowed to half speed", 15, false, 1, 0},
                          Case{"played slowed to half speed", 15, true, 0, 15}}) {
        SCOPED_TRACE(c.name);
        auto composition = std::make_shared<Composition>();
        CompositionTrack* track = composition->addTrack(TrackMediaType::video);
        ASSERT_TRUE(track->insertTimeRange({frames(0), frames(c.sourceFrames)}, firstVideoTrack(clip),
                                           MediaTime::zero())
                        .ok());
        track->scaleTimeRange({frames(0), frames(c.sourceFrames)}, frames(30));
        std::mutex mutex;
        std::set<const uchar*> blocks; // the memory of the float copies the handler was given
        std::set<qint64> conversions;  // the copies themselves
        std::atomic<int> drawn{0};
        auto vc = std::make_shared<VideoComposition>(
            VideoComposition::withFilterHandler(*composition, [&](VideoFilterRequest& r) {
                {
                    std::lock_guard lock(mutex);
                    blocks.insert(r.sourceImage.constBits());
                    conversions.insert(r.sourceImage.cacheKey());
                }
                r.finish(c.drawsTheSource ? r.sourceImage : r.sourceImage.copy());
                ++drawn;
            }));
        FrameProducerOptions options;
        options.renderThreads = 1;
        options.framesAhead = 3;
        // An exported frame leaves float as an exporter's does: only its index is kept.
        if (!c.drawsTheSource)
            options.finishFrame = [](RenderedFrame& frame) -> Result<void> {
                frame.finished = std::make_shared<int>(indexOf(frame.image));
                frame.image = QImage();
                return {};
            };
        FrameProducer producer(composition, vc, options);
        producer.start(MediaTime::zero());
        // Every slot drawn before the consumer takes the first.
        ASSERT_TRUE(testing::waitFor([&] { return drawn.load() >= 3; }, 30000));
        std::vector<int> shown, expected;
        while (auto frame = producer.next()) {
            ASSERT_TRUE(frame->ok());
            const RenderedFrame& f = frame->value();
            shown.push_back(c.drawsTheSource ? indexOf(f.image) : *std::static_pointer_cast<int>(f.finished));
            expected.push_back(int(expected.size()) * c.sourceFrames / 30);
        }
        EXPECT_EQ(shown, expected);
        std::lock_guard lock(mutex);
        if (c.copies) { EXPECT_EQ(blocks.size(), c.copies); }
        if (c.conversions) { EXPECT_EQ(conversions.size(), c.conversions); }
    }
}

TEST(FrameProducer, ErrorsComeBackPerFrame) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(
        track->insertTimeRange({frames(0), frames(30)}, firstVideoTrack(clip), MediaTime::zero()).ok());

    // A compositor error and a missing instruction each fail their frame only.
    class Failing : public VideoCompositor {
        void startRequest(VideoCompositionRequest& r) override {
            if (r.compositionTime() == frames(1))
                r.finish(VideoCompositionError{"TransitionCompositor", -1, "Invalid instruction type"});
            else
                r.finish(r.sourceFrame(1));
        }
    };
    auto vc = passThrough(*composition, track->trackID());
    vc->customCompositor = [] { return std::make_shared<Failing>(); };
    auto shortInstruction = std::make_shared<VideoCompositionInstruction>(*vc->instructions.front());
    shortInstruction->timeRange = {MediaTime::zero(), frames(3)};
    vc->instructions = {shortInstruction};
    EXPECT_FALSE(vc->validate(composition->duration()).ok());

    FrameProducer producer(composition, vc);
    producer.start(MediaTime::zero(), frames(5));
    std::vector<bool> ok;
    std::vector<QString> kinds;
    while (auto frame = producer.next()) {
        ok.push_back(frame->ok());
        kinds.push_back(frame->ok() ? QString() : frame->error().kind);
    }
    EXPECT_EQ(ok, (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(kinds[1], MediaErrorKind::compositorFailed);
    EXPECT_EQ(kinds[3], MediaErrorKind::noInstruction);
}

} // namespace
} // namespace cutova
