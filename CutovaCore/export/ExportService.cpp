#include "export/ExportService.h"

#include "foundation/Log.h"

#include <QFileInfo>

#include <cmath>

namespace cutova {

namespace {

const Logger& exportLog() {
    static const Logger log(QStringLiteral("Export"));
    return log;
}

class PlatformSession final : public ExportSessionHandle {
  public:
    explicit PlatformSession(std::shared_ptr<ExportSession> session) : session_(std::move(session)) {}
    void setOutputURL(const QUrl& url) override { session_->setOutputURL(url); }
    void setOutputFileType(MediaFileType type) override { session_->setOutputFileType(type); }
    void setShouldOptimizeForNetworkUse(bool on) override { session_->setShouldOptimizeForNetworkUse(on); }
    void setReplacesExistingFile(bool on) override { session_->setReplacesExistingFile(on); }
    void setVideoComposition(std::shared_ptr<const VideoComposition> vc) override {
        session_->setVideoComposition(std::move(vc));
    }
    void setAudioMix(std::shared_ptr<const AudioMix> mix) override { session_->setAudioMix(std::move(mix)); }
    void setTimeRange(const TimeRange& range) override { session_->setTimeRange(range); }
    void exportAsynchronously(std::function<void()> completion) override {
        session_->exportAsynchronously(std::move(completion));
    }
    void cancelExport() override { session_->cancelExport(); }
    float progress() const override { return session_->progress(); }
    ExportSession::Status status() const override { return session_->status(); }
    std::optional<PlatformError> error() const override { return session_->error(); }

  private:
    std::shared_ptr<ExportSession> session_;
};

// The other AVFoundation code that the message table reads as a failed write.
constexpr std::int64_t kWriteFailedAlternateCode = -11805;

constexpr double kMinFrameRate = 1;
constexpr double kMaxFrameRate = 240;

// The same file, also through a link or another spelling of its path.
bool sameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

bool isTimelineMedia(const Timeline& timeline, const QString& destination) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                const QUrl& url = clip.mediaReference.url;
                if (url.isLocalFile() && sameFile(url.toLocalFile(), destination)) return true;
            }
    return false;
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

ExportSessionFactory ExportSessionFactory::platform() {
    return {[](std::shared_ptr<const Composition> composition,
               const QString& preset) -> std::shared_ptr<ExportSessionHandle> {
                auto session = ExportSession::create(std::move(composition), preset);
                if (!session) return nullptr;
                return std::make_shared<PlatformSession>(std::move(session));
            },
            [](const Composition& composition) { return ExportSession::compatiblePresets(composition); }};
}

// One call of exportProject: what its completion needs, whatever the service does meanwhile.
struct ExportService::Run {
    ExportSettings settings;
    QUrl destination;
    Completion completion;
    std::shared_ptr<ExportSessionHandle> session;
    bool cancelled = false; // cancelled while its composition was still being built
};

ExportService::ExportService(ExportCompositionBuilder& builder, Scheduler& scheduler,
                             ExportSessionFactory sessions)
    : builder_(builder), scheduler_(scheduler), sessions_(std::move(sessions)) {}

ExportService::~ExportService() {
    if (current_ && current_->session) current_->session->cancelExport();
}

void ExportService::exportProject(const Timeline& timeline, ExportSettings settings,
                                  const ProjectSettings& projectSettings, const QUrl& destination,
                                  Completion completion) {
    auto fail = [&](const QString& message) {
        error.set(message);
        completion(false, std::nullopt);
    };
    if (!std::isfinite(settings.frameRate) || settings.frameRate < kMinFrameRate ||
        settings.frameRate > kMaxFrameRate)
        return fail(QStringLiteral("The frame rate must be between 1 and 240 frames per second."));
    const auto finiteOrAbsent = [](const std::optional<double>& t) { return !t || std::isfinite(*t); };
    if (!finiteOrAbsent(settings.exportStartTime) || !finiteOrAbsent(settings.exportEndTime))
        return fail(QStringLiteral("Export range must be within the timeline duration."));
    if (destination.isLocalFile() && isTimelineMedia(timeline, destination.toLocalFile()))
        return fail(
            QStringLiteral("The destination %1 is one of this project's media files. Choose a different "
                           "name.")
                .arg(quoted(destination.fileName())));

    auto run = std::make_shared<Run>(Run{settings, destination, std::move(completion), nullptr});
    building_ = run;
    builder_.buildExportComposition(timeline, settings.includeAudio, projectSettings, settings.width,
                                    settings.height, settings.frameRate,
                                    [this, run, alive = std::weak_ptr<char>(lifetime_)](ExportBuild build) {
                                        if (alive.lock()) startSession(run, std::move(build));
                                    });
}

void ExportService::startSession(const std::shared_ptr<Run>& run, ExportBuild build) {
    const ExportSettings& settings = run->settings;
    if (building_.lock() == run) building_.reset();
    if (run->cancelled) {
        // A cancel before there was anything to stop must still stop it: the destination stays
        // as it was.
        error.set(QStringLiteral("Export was cancelled."));
        run->completion(false, std::nullopt);
        return;
    }
    if (!build.composition) {
        error.set(QStringLiteral("No content to export. Add clips to the timeline first."));
        run->completion(false, std::nullopt);
        return;
    }
    const QString preset = exportPresetName(settings.codec);
    auto session = sessions_.create(build.composition, preset);
    if (!session) {
        if (!sessions_.compatiblePresets(*build.composition).contains(preset))
            error.set(QStringLiteral(
                          "The %1 codec is not compatible with the current source media. Try a different "
                          "codec (e.g., H.264).")
                          .arg(rawValue(settings.codec)));
        else
            error.set(QStringLiteral("Failed to create export session. Try a different codec or format."));
        run->completion(false, std::nullopt);
        return;
    }
    session->setOutputURL(run->destination);
    session->setOutputFileType(fileType(settings.format));
    session->setShouldOptimizeForNetworkUse(true);
    session->setReplacesExistingFile(true);
    if (build.videoComposition) session->setVideoComposition(build.videoComposition);
    if (build.audioMix) session->setAudioMix(build.audioMix);
    if (settings.exportStartTime || settings.exportEndTime) {
        const MediaTime start = MediaTime::fromSeconds(settings.exportStartTime.value_or(0), 600);
        const MediaTime end = settings.exportEndTime
                                  ? MediaTime::fromSeconds(*settings.exportEndTime, 600)
                                  : MediaTime::fromSeconds(build.composition->duration().seconds(), 600);
        session->setTimeRange(TimeRange{start, end - start});
    }

    run->session = session;
    current_ = run;
    isExporting.set(true);
    progress.set(0.0);
    error.set(std::nullopt);
    startProgressTimer();
    // The session calls back on its own thread; the run finishes on the main thread.
    session->exportAsynchronously([this, run] { scheduler_.post([this, run] { finish(run); }, &context_); });
}

void ExportService::finish(const std::shared_ptr<Run>& run) {
    if (run != current_) {
        // A run that was cancelled and then superseded by a newer one: it reports its own end
        // and leaves the newer run's state alone.
        run->completion(false, std::nullopt);
        return;
    }
    progressTimer_.cancel();
    const auto status = run->session->status();
    bool success = false;
    switch (status) {
    case ExportSession::Status::completed:
        progress.set(1.0);
        success = true;
        break;
    case ExportSession::Status::failed:
        error.set(exportErrorMessage(run->session->error(), run->destination, run->settings));
        break;
    case ExportSession::Status::cancelled:
        error.set(QStringLiteral("Export was cancelled."));
        break;
    default:
        error.set(QStringLiteral("Export ended unexpectedly. Try exporting again."));
        break;
    }
    isExporting.set(false);
    current_.reset();
    if (success)
        run->completion(true, run->destination);
    else
        run->completion(false, std::nullopt);
}

void ExportService::cancelExport() {
    if (const auto run = building_.lock()) run->cancelled = true;
    if (current_ && current_->session) current_->session->cancelExport();
    progressTimer_.cancel();
    isExporting.set(false);
    progress.set(0.0);
}

void ExportService::startProgressTimer() {
    progressTimer_ = scheduler_.every(
        100ms,
        [this] {
            if (current_ && current_->session && *isExporting) progress.set(current_->session->progress());
        },
        &context_);
}

QString ExportService::exportErrorMessage(const std::optional<PlatformError>& error, const QUrl& destination,
                                          const ExportSettings& settings) {
    if (!error) return QStringLiteral("Export failed. Try a different format or codec.");
    exportLog().error("Export failed: domain=%s code=%ld %s", error->domain, long(error->code),
                      error->localizedDescription);
    const QString codec = rawValue(settings.codec);
    const bool av = error->domain == PlatformErrorDomain::avFoundation;
    const bool cocoa = error->domain == PlatformErrorDomain::cocoa;
    if (av && error->code == AVErrorCode::invalidOutputURLPathExtension)
        return QStringLiteral(
                   "The file extension \".%1\" doesn't match the selected format (%2). Use Browse to pick "
                   "a new destination.")
            .arg(QFileInfo(destination.path()).suffix(), rawValue(settings.format));
    if (av && error->code == AVErrorCode::fileAlreadyExists)
        return QStringLiteral(
                   "A file already exists at %1. Choose a different name or delete the existing file.")
            .arg(quoted(destination.fileName()));
    if (av && (error->code == AVErrorCode::exportFailed || error->code == kWriteFailedAlternateCode)) {
        const auto& cause = error->underlying;
        if (cause && cause->domain == PlatformErrorDomain::osStatus &&
            cause->code == kEncoderCannotEncodeSizeStatus)
            return QStringLiteral(
                       "The %1 codec can't encode this content at %2x%3. Try a lower resolution or "
                       "different codec.")
                .arg(codec, QString::number(settings.width), QString::number(settings.height));
        return QStringLiteral(
                   "Export failed while writing the file. Try a different codec (%1 may not support this "
                   "content) or lower the resolution.")
            .arg(codec);
    }
    if ((av && error->code == AVErrorCode::diskFull) ||
        (cocoa && error->code == CocoaErrorCode::fileWriteOutOfSpace))
        return QStringLiteral("Not enough disk space to save the export. Free up space and try again.");
    if (cocoa && (error->code == CocoaErrorCode::fileWriteVolumeReadOnly ||
                  error->code == CocoaErrorCode::fileWriteNoPermission))
        return QStringLiteral("Cutova doesn't have permission to save to %1. Choose a different folder.")
            .arg(quoted(QFileInfo(QFileInfo(destination.path()).path()).fileName()));
    const QString description = error->localizedDescription;
    const QString lower = description.toLower();
    if (lower.contains(QStringLiteral("cannot")) || lower.contains(QStringLiteral("can't")))
        return description + QStringLiteral(" — try changing the codec, format, or destination folder.");
    return QStringLiteral("Export failed: ") + description;
}

} // namespace cutova
