// A picture someone waits for (a player's first frame after a seek or a new item) goes before
// background stills: an image generator's request made while it is drawn starts only after it.
#include "media/AwaitedPicture.h"
#include "support/RunQueueWait.h"
#include "media/Composition.h"
#include "media/FFmpegPlayer.h"
#include "media/ImageGenerator.h"
#include "media/VideoComposition.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cutova {
namespace {

// Draws the required track as it is, once the test lets it.
struct Latch {
    // Guards open and waiting, which the drawing side and the test both touch; changed is always
    // waited on with this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    // Set once and never cleared, so requests that arrive after the release pass straight through.
    bool open = false;
    // Counts requests that have reached the compositor and never goes down, so above zero means
    // one has arrived, not that one is still held.
    int waiting = 0;
};

class HeldCompositor : public VideoCompositor {
  public:
    explicit HeldCompositor(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
    void startRequest(VideoCompositionRequest& request) override {
        {
            std::unique_lock lock(latch_->mutex);
            ++latch_->waiting;
            latch_->changed.notify_all();
            // Blocks the calling thread until the latch opens, so drawing has to run off the
            // test's thread. The wait gives up the mutex, which lets the test read waiting
            // meanwhile.
            latch_->changed.wait(lock, [&] { return latch_->open; });
        }
        // Runs after the lock's scope ends. The track list is dereferenced unchecked, so the
        // instruction must name at least one track.
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }

  private:
    std::shared_ptr<Latch> latch_;
};

// Pumps the scheduler and Qt's events on the calling thread until done() holds. The condition is
// tested before the deadline, so one already met returns true even with no time left.
template <class F> bool runEventsUntil(Scheduler& scheduler, F done, int milliseconds) {
    const cutova::test::MachineDeadline timer(milliseconds / 1000.0);
    while (!done()) {
        if (timer.hasExpired()) return false;
        scheduler.runDue();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AwaitedPicture, AStillAskedForWhileASeeksFrameIsDrawnWaitsForIt) {
    const QString clip = test::indexedClip(), other = test::toneVideo();
    ASSERT_FALSE(clip.isEmpty() || other.isEmpty());
    std::shared_ptr<const Composition> composition = compositionOfAsset(*Asset::open(QUrl::fromLocalFile(clip)));
    ASSERT_TRUE(composition);
    const int32_t track = composition->tracks(TrackMediaType::video).front()->trackID();
    auto latch = std::make_shared<Latch>();
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = QSizeF(320, 180);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{track};
    vc->instructions = {instruction};
    // Each compositor made here shares the one latch, so a single release frees them all.
    vc->customCompositor = [latch] { return std::make_shared<HeldCompositor>(latch); };
    auto item = std::make_shared<PlayerItem>(composition);
    item->setVideoComposition(vc);

    Scheduler scheduler(Scheduler::Mode::virtualTime);
    FFmpegPlayerOptions options;
    options.scheduler = &scheduler;
    FFmpegPlayer player(nullptr, options);
    int shown = 0;
    player.setVideoFrameSink([&](const QImage&, const MediaTime&) { ++shown; });
    player.replaceCurrentItem(item);
    std::optional<bool> sought;
    // Zero tolerance asks for the exact frame: 2.5 s at 30 frames a second is frame 75 of 120.
    player.seek(MediaTime::fromSeconds(2.5), MediaTime::zero(), MediaTime::zero(), [&](bool f) { sought = f; });
    // The seek's frame is being drawn (held in the compositor).
    ASSERT_TRUE(runEventsUntil(scheduler, [&] {
        std::lock_guard lock(latch->mutex);
        return latch->waiting > 0;
    }, 20000));
    EXPECT_EQ(AwaitedPicture::count(), 1);

    ImageGenerator generator(Asset::open(QUrl::fromLocalFile(other)));
    QFuture<Result<GeneratedImage>> still = generator.image(MediaTime::zero());
    // Nothing lets the still start while the seek's frame is drawn: it is not made meanwhile.
    runEventsUntil(scheduler, [&] { return still.isFinished(); }, 500);
    EXPECT_FALSE(still.isFinished());

    {
        // Changing the flag under the mutex keeps the compositor from missing the wake-up between
        // testing it and going to sleep.
        std::lock_guard lock(latch->mutex);
        latch->open = true;
    }
    latch->changed.notify_all();
    ASSERT_TRUE(runEventsUntil(scheduler, [&] { return still.isFinished() && sought.has_value(); }, 20000));
    EXPECT_TRUE(*sought);
    EXPECT_GE(shown, 1);
    ASSERT_TRUE(still.result().ok());
    EXPECT_FALSE(still.result().value().image.isNull());
    EXPECT_EQ(AwaitedPicture::count(), 0);
}

} // namespace
} // namespace cutova
