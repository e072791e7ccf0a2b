// Set-up shared by the timeline panel's tests: the engine over a real app state (virtual
// scheduler, recording fakes of the composition builder, preview and media caches) and the
// fixture timeline of one text, two video (60 and 100 px), one adjustment and two audio tracks.
#pragma once

#include "core/timeline/TimelineTestSupport.h"
#include "timeline/frame/TimelineView.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace cutova::testing {

class TimelineViewTest : public EngineTest {
  protected:
    // Text "Titles"; video "V1" (clips 0-4, 5-9), "V2" (100 px, clip 2-6); adjustment "Grade";
    // audio "A1" (clip 0-8), "A2" (empty). V2's height is stored in the engine.
    const Project& openFixture() {
        Project project = projectWith(
            {trackOf("V1", TrackType::video, clipsAt({{0, 4}, {5, 9}})), trackOf("V2", TrackType::video, clipsAt({{2, 6}}))},
            {trackOf("A1", TrackType::audio, clipsAt({{0, 8}}, MediaType::audio)), trackOf("A2", TrackType::audio, {})});
        project.timeline.textTracks.push_back(textTrack(QStringLiteral("Titles"), {TextOverlay(QStringLiteral("Hello"), 1, 3)}));
        project.timeline.adjustmentTracks.push_back(AdjustmentTrack(QStringLiteral("Grade")));
        const Project& opened = open(std::move(project));
        engine().setTrackHeight(100, opened.timeline.videoTracks[1].id);
        return opened;
    }

    // The panel on screen at a size.
    TimelineView& showPanel(int width = 900, int height = 500) {
        if (!view_) view_ = std::make_unique<TimelineView>(engine(), app());
        view_->resize(width, height);
        view_->show();
        QApplication::processEvents();
        return *view_;
    }
    void hidePanel() { view_.reset(); }

    std::unique_ptr<TimelineView> view_;
};

} // namespace cutova::testing
