// The timeline engine over a real app state, for benchmarks of what a gesture costs on the main
// thread. Saves and rebuilds wait on a virtual clock that only advances when a bench runs it,
// and the composition builder builds nothing, so only the edit or query itself is measured.
#pragma once

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QTemporaryDir>

#include <memory>

namespace cutova::bench {

class NoBuilds : public CompositionBuilder {
  public:
    void buildPlayerItem(const Timeline&, const ProjectSettings&, AudioMeterService*,
                         std::function<void(std::shared_ptr<PlayerItem>)>) override {}
    std::shared_ptr<const AudioMix> refreshAudioMix(const std::vector<Track>&, const std::vector<Track>&,
                                                    AudioMeterService*) override {
        return nullptr;
    }
    std::shared_ptr<const VideoComposition>
    makeOverlayVideoComposition(const Composition&, const OverlayCompositionRequest&) override {
        return nullptr;
    }
};

// Members are declared in the order they must be built; the engine is attached to the app state.
struct EngineHarness {
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ManualWallClock clock;
    ProjectStorageService storage{folder.filePath(QStringLiteral("Projects")), scheduler, clock};
    SyncIdentity identity{defaults};
    AppState app{appServices()};
    NoBuilds builder;
    TimelineViewModel engine{engineServices()};

    EngineHarness() { engine.setAppState(&app); }

  private:
    AppStateServices appServices() {
        AppStateServices services;
        services.scheduler = &scheduler;
        services.defaults = &defaults;
        services.clock = &clock;
        services.storage = &storage;
        services.syncIdentity = &identity;
        return services;
    }

    TimelineServices engineServices() {
        TimelineServices services;
        services.scheduler = &scheduler;
        services.clock = &clock;
        services.compositionBuilder = &builder;
        return services;
    }
};

} // namespace cutova::bench
