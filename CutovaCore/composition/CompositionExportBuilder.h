// The export driver's composition builder: the composition service's export build.
#pragma once

#include "composition/CompositionService.h"
#include "export/ExportService.h"

namespace cutova {

// Lets the export driver reach the composition service through its own interface. Project settings
// are required here, so the service has a canvas size and background to use even when no output
// size is given.
class CompositionExportBuilder final : public ExportCompositionBuilder {
  public:
    explicit CompositionExportBuilder(CompositionService& service = CompositionService::shared())
        : service_(service) {}

    void buildExportComposition(const Timeline& timeline, bool includeAudio,
                                const ProjectSettings& projectSettings, std::optional<std::int64_t> width,
                                std::optional<std::int64_t> height, std::optional<double> frameRate,
                                std::function<void(ExportBuild)> completion) override {
        service_.buildExportComposition(timeline, includeAudio, projectSettings, width, height, frameRate,
                                        std::move(completion));
    }

  private:
    // Not owned: a service passed in must outlive this object, while the default one lasts until
    // the program ends.
    CompositionService& service_;
};

} // namespace cutova
