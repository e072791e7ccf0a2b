/*
 * Checks the frame analysis behind the scopes, first as a plain function and then as a running
 * service. The plain checks hand one-colour images to analyze and compare waveform, histograms and
 * vectorscope points with values worked out by hand. The service checks push frames into the
 * output that attach adds to a PlayerItem, then pump a virtual-time Scheduler until the result
 * shows in histogramR. The analysesRun count tells whether a picture was analysed again or passed
 * over.
 */
#include "playback/ScopeAnalysisService.h"

#include "core/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

namespace cutova::testing {
namespace {

// Every pixel is equal, so the expected values hold whichever pixels the analysis samples.
QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(ScopeAnalysis, SamplesAGridOfAbout320By180) {
    struct Case {
        int w, h;
        // Reading 1920 x 1080 at every 6th pixel gives 320 x 180 = 57600 samples, and a quarter of
        // them, 14400, become points. Reading 1000 pixels at every 3rd hits 334 positions, 0 to
        // 999, but 1000 / 3 leaves 333 columns.
        size_t columns, perColumn, points;
        float samples; // before normalising
    };
    for (const Case& c :
         {Case{1920, 1080, 320, 180, 14400, 57600}, Case{3840, 2160, 320, 180, 14400, 57600},
          Case{1000, 500, 333, 250, 167 * 125, 334 * 250}, Case{300, 100, 300, 100, 7500, 30000}}) {
        // Grey 128: every sample in bin 128 of every histogram.
        const ScopeAnalysis a = ScopeAnalysisService::analyze(solid(c.w, c.h, QColor(128, 128, 128)));
        ASSERT_EQ(a.waveformColumns.size(), c.columns) << c.w;
        for (const auto& column : a.waveformColumns)
            ASSERT_EQ(column.size(), c.perColumn) << c.w;
        EXPECT_EQ(a.vectorscopePoints.size(), c.points) << c.w;
        EXPECT_EQ(a.histogramR[128], 1.0f);
        (void)c.samples;
    }
}

TEST(ScopeAnalysis, BlackAndRedFrames) {
    const ScopeAnalysis black = ScopeAnalysisService::analyze(solid(640, 360, Qt::black));
    for (const auto* h : {&black.histogramR, &black.histogramG, &black.histogramB, &black.histogramLuma}) {
        EXPECT_EQ((*h)[0], 1.0f);
        // Bin 0 already holds 1.0, so this sum leaves nothing for the other 255 bins.
        EXPECT_EQ(std::accumulate(h->begin(), h->end(), 0.0f), 1.0f);
    }
    for (const auto& column : black.waveformColumns)
        for (float v : column)
            ASSERT_EQ(v, 0.0f);
    for (const QVector2D& p : black.vectorscopePoints)
        ASSERT_EQ(p, QVector2D(0, 0));

    const ScopeAnalysis red = ScopeAnalysisService::analyze(solid(640, 360, QColor(255, 0, 0)));
    EXPECT_EQ(red.histogramR[255], 1.0f);
    EXPECT_EQ(red.histogramG[0], 1.0f);
    EXPECT_EQ(red.histogramB[0], 1.0f);
    // Luma of pure red is 0.299 * 255 = 76.2, which lands in bin 76.
    EXPECT_EQ(red.histogramLuma[76], 1.0f);
    ASSERT_FALSE(red.vectorscopePoints.empty());
    // x is the blue difference and y the red one. The tolerance is tight enough to pin the rounded
    // coefficient: -0.168736 would fail.
    EXPECT_NEAR(red.vectorscopePoints.front().x(), -0.169f, 1e-6);
    EXPECT_NEAR(red.vectorscopePoints.front().y(), 0.5f, 1e-6);

    const ScopeAnalysis empty = ScopeAnalysisService::analyze(QImage());
    // A null image still yields one waveform column, while its histograms stay at zero instead of
    // being divided by a zero peak.
    EXPECT_EQ(empty.waveformColumns.size(), 1u);
    EXPECT_TRUE(empty.vectorscopePoints.empty());
    EXPECT_EQ(empty.histogramLuma[0], 0.0f);
}

TEST(ScopeAnalysis, SamplesTenTimesASecondOnlyWhileOnAndAttached) {
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    ScopeAnalysisService scopes(scheduler);
    auto item = std::make_shared<PlayerItem>(std::make_shared<const Composition>());
    scopes.toggleActive();
    EXPECT_FALSE(scopes.isTimerRunning()) << "on, but nothing attached";
    scopes.attach(item);
    EXPECT_TRUE(scopes.isTimerRunning());
    ASSERT_EQ(item->outputs().size(), 1u);

    // A shown frame is analysed once; a paused picture is not analysed again.
    item->outputs().front()->frameShown(MediaTime(1, 1), solid(320, 180, QColor(255, 0, 0)), 0);
    scheduler.advance(100ms);
    ASSERT_TRUE(waitFor([&] {
        scheduler.runDue();
        return scopes.histogramR.get()[255] == 1.0f;
    }));
    // Ten more sampling periods pass without a new frame, so the count must stay at 1.
    scheduler.advance(1s);
    EXPECT_EQ(scopes.analysesRun(), 1);

    // Off keeps what was shown; detaching on swap keeps isActive.
    scopes.toggleActive();
    EXPECT_FALSE(scopes.isTimerRunning());
    EXPECT_EQ(scopes.histogramR.get()[255], 1.0f);
    scopes.toggleActive();
    auto next = std::make_shared<PlayerItem>(std::make_shared<const Composition>());
    // Attaching without a detach first must take the output off the old item.
    scopes.attach(next);
    EXPECT_TRUE(item->outputs().empty());
    EXPECT_TRUE(scopes.isActive.get());
    scopes.detach();
    EXPECT_TRUE(next->outputs().empty());
    EXPECT_FALSE(scopes.isTimerRunning());
}

TEST(ScopeAnalysis, FramesArrivingFasterThanTheWorkerDoNotQueue) {
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    ScopeAnalysisService scopes(scheduler);
    auto item = std::make_shared<PlayerItem>(std::make_shared<const Composition>());
    scopes.toggleActive();
    scopes.attach(item);
    const QImage big = solid(3840, 2160, Qt::black);
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        // Only the last frame is white, so bin 255 can fill only from the newest frame.
        const bool last = i == kFrames - 1;
        item->outputs().front()->frameShown(MediaTime(i, 30), last ? solid(3840, 2160, Qt::white) : big, 0);
        scopes.captureCurrentFrame();
    }
    ASSERT_TRUE(waitFor([&] {
        scheduler.runDue();
        return scopes.histogramR.get()[255] == 1.0f;
    })) << "the newest frame is analysed";
    EXPECT_LT(scopes.analysesRun(), kFrames);
}

} // namespace
} // namespace cutova::testing
