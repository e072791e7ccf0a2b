// The engine fixture of the text tests: a project of text tracks only, the names of the undo
// steps taken, and overlays looked up by id.
#pragma once

#include "TimelineTestSupport.h"

#include "sync/TrackLockManager.h"
#include "timeline/TextKeyframes.h"

#include <limits>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Answers on the next turn of the main loop, as the recogniser and caption generator will.
class ScriptedCaptionService {
  public:
    explicit ScriptedCaptionService(Scheduler& scheduler) : scheduler_(scheduler) {}
    void generate(std::function<void(std::vector<TextOverlay>)> completion) {
        scheduler_.post([completion, captions = captions] { completion(captions); });
    }
    std::vector<TextOverlay> captions;

  private:
    Scheduler& scheduler_;
};

TextOverlay textAt(const char* text, double start, double duration = 3) {
    return TextOverlay(QString::fromLatin1(text), start, duration);
}

class EngineText : public EngineTest {
  protected:
    // Text tracks only; the video and audio lists keep one empty track each.
    const Project& openText(std::vector<TextTrack> tracks) {
        Project project =
            projectWith({trackOf("V1", TrackType::video, {})}, {trackOf("A1", TrackType::audio, {})});
        project.timeline.textTracks = std::move(tracks);
        return open(project);
    }
    std::vector<QString> actionNames() {
        std::vector<QString> names;
        for (const auto& step : history().undoStack())
            names.push_back(step.actionName);
        return names;
    }
    std::size_t builds() {
        env.scheduler.advance(250ms);
        return builder.builds.size();
    }
    const TextTrack& textTrackAt(std::size_t i) { return timeline().textTracks.at(i); }
};

} // namespace

namespace {

const TextOverlay* overlayIn(const Timeline& timeline, const Uuid& id) {
    const auto at = locateTextOverlay(id, timeline.textTracks);
    return at ? &timeline.textTracks[at->trackIndex].overlays[at->overlayIndex] : nullptr;
}

std::vector<TextOverlay> captionsAt(int count) {
    std::vector<TextOverlay> captions;
    for (int i = 0; i < count; ++i) {
        TextOverlay caption = textAt("line", i * 2.0, 2);
        caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("line"), 0, 1, 1)};
        captions.push_back(caption);
    }
    return captions;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace
