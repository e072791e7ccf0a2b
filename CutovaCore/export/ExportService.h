// The export driver: asks the composition builder for an export build of a timeline, runs an
// export session on it configured from ExportSettings, copies its progress every 0.1 s, and turns
// the outcome into one user-facing message. One instance per sheet that exports; main thread only.
// Publishes `isExporting`, `progress` and `error`.
//
// Safety over the letter of the usual driver: an existing destination is never deleted up front;
// the session replaces it only with the finished movie's final rename, so a refused, failed or
// cancelled export leaves the user's file as it was. A destination that is one of the timeline's
// own media is refused, and so are frame rates outside 1…240 and non-finite ranges.
#pragma once

#include "export/ExportSettings.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/ExportSession.h"
#include "media/VideoComposition.h"
#include "model/ProjectSettings.h"
#include "model/Timeline.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cutova {

// What the composition builder hands the driver; all absent for an empty timeline.
struct ExportBuild {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> videoComposition;
    std::shared_ptr<const AudioMix> audioMix;
};

// The composition builder's export build, as the driver calls it. `completion` runs later on the
// main thread, exactly once.
class ExportCompositionBuilder {
  public:
    virtual ~ExportCompositionBuilder() = default;
    virtual void buildExportComposition(const Timeline& timeline, bool includeAudio,
                                        const ProjectSettings& projectSettings,
                                        std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                        std::optional<double> frameRate,
                                        std::function<void(ExportBuild)> completion) = 0;
};

// One export session as the driver uses it; the media layer's ExportSession in the app, a
// scripted session in tests.
class ExportSessionHandle {
  public:
    virtual ~ExportSessionHandle() = default;
    virtual void setOutputURL(const QUrl& url) = 0;
    virtual void setOutputFileType(MediaFileType type) = 0;
    virtual void setShouldOptimizeForNetworkUse(bool on) = 0;
    virtual void setReplacesExistingFile(bool on) = 0;
    virtual void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) = 0;
    virtual void setAudioMix(std::shared_ptr<const AudioMix> audioMix) = 0;
    virtual void setTimeRange(const TimeRange& range) = 0;
    // `completion` may run on any thread, once.
    virtual void exportAsynchronously(std::function<void()> completion) = 0;
    virtual void cancelExport() = 0;
    virtual float progress() const = 0;
    virtual ExportSession::Status status() const = 0;
    virtual std::optional<PlatformError> error() const = 0;
};

struct ExportSessionFactory {
    // Null when the platform refuses a session for the composition and preset.
    std::function<std::shared_ptr<ExportSessionHandle>(std::shared_ptr<const Composition>, const QString&)>
        create;
    std::function<QStringList(const Composition&)> compatiblePresets;

    // Sessions of the media layer.
    static ExportSessionFactory platform();
};

class ExportService {
  public:
    using Completion = std::function<void(bool success, std::optional<QUrl> exportedFile)>;

    ExportService(ExportCompositionBuilder& builder, Scheduler& scheduler = Scheduler::main(),
                  ExportSessionFactory sessions = ExportSessionFactory::platform());
    // Cancels a running session; its completion is then not called.
    ~ExportService();
    ExportService(const ExportService&) = delete;
    ExportService& operator=(const ExportService&) = delete;

    Published<bool> isExporting{false};
    Published<double> progress{0.0};
    Published<std::optional<QString>> error;

    // Exports the timeline to `destination`; `completion` runs exactly once on the main thread:
    // (true, destination) after a completed export, else (false, none) with the reason in `error`.
    void exportProject(const Timeline& timeline, ExportSettings settings,
                       const ProjectSettings& projectSettings, const QUrl& destination,
                       Completion completion);
    // Stops the running export: `isExporting` false and `progress` 0 at once; the export's
    // completion then reports "Export was cancelled.". An export whose composition is still being
    // built never starts writing. Safe when nothing runs.
    void cancelExport();

    // The user-facing text for a failed session.
    static QString exportErrorMessage(const std::optional<PlatformError>& error, const QUrl& destination,
                                      const ExportSettings& settings);

  private:
    struct Run;
    void startSession(const std::shared_ptr<Run>& run, ExportBuild build);
    void finish(const std::shared_ptr<Run>& run);
    void startProgressTimer();

    ExportCompositionBuilder& builder_;
    Scheduler& scheduler_;
    ExportSessionFactory sessions_;
    QObject context_; // scheduler tasks and posted completions end with the service
    std::shared_ptr<char> lifetime_ = std::make_shared<char>(); // builds finishing late see it gone
    std::shared_ptr<Run> current_;
    std::weak_ptr<Run> building_; // the run whose composition is being built
    ScopedTask progressTimer_;
};

} // namespace cutova
