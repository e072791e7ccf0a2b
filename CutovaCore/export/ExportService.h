// The export driver: asks the composition builder for an export build of a timeline, runs an
// export session on it configured from ExportSettings, copies its progress every 0.1 s, and turns
// the outcome into one user-facing message. One instance per sheet that exports; main thread only.
// Publishes `isExporting`, `progress` and `error`.
//
// Safety over the letter of the usual driver: an existing destination is never deleted up front;
// the session replaces it only with the finished movie's final rename, so a refused, failed or
// cancelled export leaves the user's file as it was. A destination that is one of the timeline's
// own media is refused, and so are frame rates outside 1…240 and non-finite ranges. One export
// writes to a destination at a time in the whole process, and one service runs one export at a
// time: a second request meanwhile is refused with a message. Before building, every clip's media
// is read: clips whose media is missing or cannot be read are named (`unreadableClips`) and the
// export stops, unless the caller passes exactly those clips to leave out, so a movie never comes
// out shorter without a word.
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
#include <vector>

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
    // The user's audio bit rate in place of the preset's.
    virtual void setAudioBitRate(int /*bitsPerSecond*/) {}
    // `completion` may run on any thread, once.
    virtual void exportAsynchronously(std::function<void()> completion) = 0;
    virtual void cancelExport() = 0;
    // Blocks until a started export's thread has finished, its completion included. Sessions
    // that end only when told to (scripted ones) need not wait.
    virtual void waitUntilEnded() {}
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

// A clip whose media the export cannot read: the file is missing, not media, or a still image
// that cannot be decoded.
struct UnreadableClip {
    Uuid clipID;
    QString name; // the clip's label, or its media file's name
    QUrl url;
    bool isMissing = false; // no file there at all
    bool operator==(const UnreadableClip&) const = default;
};

// The clips of the timeline the export plays (shown video tracks, audio tracks that play when
// audio is included) whose media cannot be read, in track order. Reads every file; any thread.
std::vector<UnreadableClip> findUnreadableClips(const Timeline& timeline, bool includeAudio);

struct ExportOptions {
    // Clips the user agreed to export without: the export goes on when every unreadable clip is
    // among them, and leaves them out.
    UuidSet withoutClips;
};

class ExportService {
  public:
    using Completion = std::function<void(bool success, std::optional<QUrl> exportedFile)>;

    ExportService(ExportCompositionBuilder& builder, Scheduler& scheduler = Scheduler::main(),
                  ExportSessionFactory sessions = ExportSessionFactory::platform());
    // Cancels the sessions still running and waits for their threads to end; their completions
    // are then not called, and nothing is posted to the scheduler after the service is gone.
    ~ExportService();
    ExportService(const ExportService&) = delete;
    ExportService& operator=(const ExportService&) = delete;

    Published<bool> isExporting{false};
    Published<double> progress{0.0};
    Published<std::optional<QString>> error;
    // The clips the last export stopped for because their media cannot be read; empty otherwise.
    // The sheet names them and offers to export without them (`ExportOptions::withoutClips`).
    Published<std::vector<UnreadableClip>> unreadableClips;

    // Exports the timeline to `destination`; `completion` runs exactly once on the main thread:
    // (true, destination) after a completed export, else (false, none) with the reason in `error`.
    // Refused while this service runs an export, or while any export writes to `destination`.
    void exportProject(const Timeline& timeline, ExportSettings settings,
                       const ProjectSettings& projectSettings, const QUrl& destination,
                       Completion completion, ExportOptions options = {});
    // Stops the running export: `isExporting` false and `progress` 0 at once; the export's
    // completion then reports "Export was cancelled.". An export whose composition is still being
    // built never starts writing. Safe when nothing runs.
    void cancelExport();

    // The user-facing text for a failed session.
    static QString exportErrorMessage(const std::optional<PlatformError>& error, const QUrl& destination,
                                      const ExportSettings& settings);

  private:
    struct Run;
    struct Gate;
    void checkedMedia(const std::shared_ptr<Run>& run, std::vector<UnreadableClip> unreadable);
    void build(const std::shared_ptr<Run>& run);
    void end(const std::shared_ptr<Run>& run, const QString& message);
    void startSession(const std::shared_ptr<Run>& run, ExportBuild build);
    void finish(const std::shared_ptr<Run>& run);
    void startProgressTimer();

    ExportCompositionBuilder& builder_;
    Scheduler& scheduler_;
    ExportSessionFactory sessions_;
    QObject context_; // scheduler tasks and posted completions end with the service
    std::shared_ptr<char> lifetime_ = std::make_shared<char>(); // builds finishing late see it gone
    std::shared_ptr<Run> current_;
    std::weak_ptr<Run> building_; // the run whose media is checked or composition built
    ScopedTask progressTimer_;
    // Sessions' threads post their end through the gate, which closes when the service goes.
    std::shared_ptr<Gate> gate_;
    std::vector<std::weak_ptr<ExportSessionHandle>> sessionsStarted_;
};

} // namespace cutova
