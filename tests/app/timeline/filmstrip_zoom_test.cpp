// The filmstrip of a real movie as the user zooms in: the lanes ask for a denser strip once their
// tiles outnumber its frames, the engine has it made off the main thread, and the tiles then show
// more distinct frames, the denser strips staying within their byte budget.
#include "TimelineViewTestSupport.h"

#include "playback/ClipMediaCacheLoader.h"
#include "playback/MediaThumbnailService.h"
#include "playback/WaveformService.h"
#include "support/MediaFixtures.h"
#include "timeline/lanes/ClipGeometry.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QTest>

#include <algorithm>
#include <set>

namespace cutova::testing {
namespace {

class FilmstripZoomTest : public TimelineViewTest {
  protected:
    QWidget* lanes() { return view_->lanes()->viewport(); }
    const Clip& videoClip() { return current().timeline.videoTracks[0].clips[0]; }
    std::size_t framesHeld() {
        const auto& cache = engine().thumbnailCache.get();
        const auto found = cache.find(videoClip().id);
        return found == cache.end() ? 0 : found->second.size();
    }
    // The distinct frames the tiles in view show (each tile read by the index it carries).
    std::set<int> framesShown() {
        const LaneRow& r = *view_->laneLayout().laneOf(current().timeline.videoTracks[0].id);
        const QImage shot = lanes()->grab().toImage();
        const double top = r.y + 2 - view_->lanes()->verticalOffset();
        const int height = int(std::lround(r.height - 4 - audioStripHeight(r.height)));
        const int tileWidth = int(std::lround(height * 16.0 / 9));
        std::set<int> shown;
        // The first tile carries the name chip; the others are read whole.
        for (int x = tileWidth; x + tileWidth <= shot.width(); x += tileWidth)
            shown.insert(test::readFrameIndex(shot.copy(QRect(x + 1, int(top) + 1, tileWidth - 2, height - 2))));
        return shown;
    }
    bool waitFor(const std::function<bool()>& done) {
        return QTest::qWaitFor([&] {
            env.scheduler.runDue();
            return done();
        }, 60000);
    }
};

TEST_F(FilmstripZoomTest, ZoomingInAsksForAndShowsMoreDistinctFramesWithinTheBudget) {
    const QString movie = test::indexedToneMovie(); // 8 s at 30 frames a second; frame n shows n
    ASSERT_FALSE(movie.isEmpty());
    MediaThumbnailService thumbnails(env.storage);
    WaveformService waveforms;
    ClipMediaCacheLoader loader(thumbnails, waveforms);
    mediaCacheLoader = &loader;
    Clip clip(MediaReference(QUrl::fromLocalFile(movie), QStringLiteral("indexed.mov"), 8, MediaType::video, 320, 180), 0);
    clip.mediaDuration = 8;
    open(projectWith({trackOf("V1", TrackType::video, {clip})}, {trackOf("A1", TrackType::audio, {})}));
    engine().setTrackHeight(120, current().timeline.videoTracks[0].id);
    app().zoomLevel = 0.5; // 400 px: three tiles, fewer than the usual four frames
    showPanel(1100, 500);
    engine().loadThumbnails(videoClip());
    ASSERT_TRUE(waitFor([&] { return framesHeld() == 4; }));
    QApplication::processEvents();
    env.scheduler.runDue();
    EXPECT_EQ(framesHeld(), 4u); // nothing more asked for while the tiles are fewer than the frames

    app().zoomLevel = 4; // 3,200 px: about 19 tiles, of which six in view
    QApplication::processEvents();
    const std::set<int> before = framesShown(); // the usual strip: a frame every 2 s
    ASSERT_TRUE(waitFor([&] { return framesHeld() > 4; }));
    EXPECT_GE(framesHeld(), 19u);
    EXPECT_LE(framesHeld(), std::size_t(TimelineViewModel::maxFilmstripFrames));
    lanes()->update();
    QApplication::processEvents();
    const std::set<int> after = framesShown();
    EXPECT_LE(before.size(), 2u);
    EXPECT_GE(after.size(), 5u); // every tile in view a frame of its own

    std::size_t bytes = 0;
    for (const auto& [id, frames] : engine().thumbnailCache.get())
        for (const QImage& frame : frames)
            bytes += std::size_t(frame.sizeInBytes());
    EXPECT_LE(bytes, TimelineViewModel::filmstripByteBudget);
}

} // namespace
} // namespace cutova::testing
