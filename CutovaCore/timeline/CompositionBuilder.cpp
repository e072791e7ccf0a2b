/*
 * Debounces preview rebuilds with two guards: cancelling the pending task stops a request that is
 * still waiting, and the generation number each request captures weeds out one already past that
 * stage. The caller's functions travel in one shared request from the delayed task to the posted
 * turn.
 */
#include "timeline/CompositionBuilder.h"

namespace cutova {

void CompositionBuilder::scheduleRebuild(Scheduler& scheduler, std::function<Timeline()> timeline,
                                         ProjectSettings settings, std::function<AudioMeterService*()> meter,
                                         std::function<void()> willBuild,
                                         std::function<void(std::shared_ptr<PlayerItem>)> completion,
                                         Duration delay) {
    debounceTask.cancel();
    const std::int64_t generation = ++rebuildGeneration;
    // Shared so that the task and the turn it yields to need no copies of what they carry.
    struct Request {
        std::function<Timeline()> timeline;
        ProjectSettings settings;
        std::function<AudioMeterService*()> meter;
        std::function<void()> willBuild;
        std::function<void(std::shared_ptr<PlayerItem>)> completion;
    };
    auto request =
        std::make_shared<Request>(Request{std::move(timeline), std::move(settings), std::move(meter),
                                          std::move(willBuild), std::move(completion)});
    debounceTask = scheduler.afterWithOutcome(
        delay, [this, &scheduler, generation, request](TaskOutcome outcome) {
            if (outcome == TaskOutcome::cancelled) return; // tested first
            if (rebuildGeneration != generation) return;
            // This turn does not compare generations again: a newer request made before it runs
            // does not stop the build, whose item is then dropped in the callback below.
            scheduler.post([this, generation, request] {
                if (request->willBuild) request->willBuild();
                buildPlayerItem(request->timeline(), request->settings,
                                request->meter ? request->meter() : nullptr,
                                [this, generation, request](std::shared_ptr<PlayerItem> item) {
                                    // Unlike willBuild and meter, completion is called without a
                                    // test for empty, so a caller must supply one.
                                    if (rebuildGeneration == generation) request->completion(std::move(item));
                                });
            });
        });
}

} // namespace cutova
