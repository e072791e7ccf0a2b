/*
 * Takes an export from request to finished file in stages, with one shared Run carrying the
 * inputs, the claim on the destination and the completion through all of them. exportProject
 * checks the request, a pool thread tests the media, checkedMedia removes clips the user agreed to
 * lose, the builder makes the composition, and startSession starts the encoder session. The
 * session's own thread only posts finish back through the scheduler. A run is held in building_
 * until its session is set up and in current_ from then on. Cancelling marks the run, and the next
 * stage ends it.
 */
#include "export/ExportService.h"

#include "composition/BuildMedia.h"
#include "export/ExportFailure.h"
#include "foundation/Log.h"
#include "image/ImageFile.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace cutova {

namespace {

const Logger& exportLog() {
    static const Logger log(QStringLiteral("Export"));
    return log;
}

// Forwards each call unchanged to an ExportSession. The service works only with the
// ExportSessionHandle interface, so a different ExportSessionFactory can supply another kind of
// session.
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
    void setAudioBitRate(int bitsPerSecond) override { session_->setAudioBitRate(bitsPerSecond); }
    void exportAsynchronously(std::function<void()> completion) override {
        session_->exportAsynchronously(std::move(completion));
    }
    void cancelExport() override { session_->cancelExport(); }
    void waitUntilEnded() override { session_->waitUntilEnded(); }
    float progress() const override { return session_->progress(); }
    ExportSession::Status status() const override { return session_->status(); }
    std::optional<PlatformError> error() const override { return session_->error(); }

  private:
    std::shared_ptr<ExportSession> session_;
};

// The message in exportProject spells out both limits, so change it together with them.
constexpr double kMinFrameRate = 1;
constexpr double kMaxFrameRate = 240;

// The same file, also through a link or another spelling of its path.
bool sameFile(const QString& a, const QString& b) {
    // The canonical path of a file that does not exist is empty; without the check for that, two
    // missing files would count as the same one.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// The session is told to replace an existing file, so exporting onto a clip's source would destroy
// it. Muted and audio tracks count too, whatever the export includes, since the project still
// needs their files.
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

// The destination as one file, whatever spelling of its folder names it.
QString destinationKey(const QUrl& destination) {
    if (!destination.isLocalFile()) return destination.toString();
    const QFileInfo file(destination.toLocalFile());
    // The file itself may not exist yet and would have no canonical path, so only its folder is
    // resolved and the name is added after. If /link points to /Movies, /link/out.mp4 and
    // /Movies/out.mp4 give the same key. A folder that can't be resolved keeps its absolute path.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

// The destinations exports of this process write to; an export holds its claim until its session
// has ended, a cancelled one included, so no second export replaces the file meanwhile.
class DestinationClaim {
  public:
    // Gives null when the key is already held. The constructor is private, so a claim exists only
    // for a key that was really inserted, and its destructor can't free another claim's entry.
    static std::unique_ptr<DestinationClaim> take(const QUrl& destination) {
        const QString key = destinationKey(destination);
        std::lock_guard lock(mutex());
        if (!held().insert(key).second) return nullptr;
        return std::unique_ptr<DestinationClaim>(new DestinationClaim(key));
    }
    ~DestinationClaim() {
        std::lock_guard lock(mutex());
        // Uses the key stored at the start; working it out again could give another path if a link
        // has changed since.
        held().erase(key_);
    }

  private:
    explicit DestinationClaim(QString key) : key_(std::move(key)) {}
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // One set for the whole process, so claims of different ExportService objects see each other.
    static std::set<QString>& held() {
        static std::set<QString> keys;
        return keys;
    }
    QString key_;
};

// Read as the renderer reads stills (readImageFile: Qt's readers plus HEIC and HEIF through
// libheif), small, so that a picture the renderer can draw is never left out and one that only
// has a readable header is.
bool isReadableImage(const QUrl& url) {
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return false;
    return !readImageFile(url.toLocalFile(), QSize(64, 64)).isNull();
}

// Whether the timeline holds a clip whose media the check reads.
bool hasMediaClips(const Timeline& timeline, bool includeAudio) {
    // Skips muted tracks just as findUnreadableClips does. The two have to agree, because a false
    // answer sends the export on without any media check.
    for (const Track& track : timeline.videoTracks)
        if (!track.isMuted && !track.clips.empty()) return true;
    if (includeAudio)
        for (const Track& track : timeline.audioTracks)
            if (!track.isMuted && !track.clips.empty()) return true;
    return false;
}

QString unreadableMessage(const std::vector<UnreadableClip>& clips) {
    if (clips.size() == 1)
        return QStringLiteral("The media of %1 can't be read (the file is missing or damaged). Export without "
                              "it, or relink it first.")
            .arg(quoted(clips[0].name));
    // Keeps the message short: seven clips give five names and "and 2 more".
    constexpr std::size_t kNamed = 5;
    QStringList names;
    for (std::size_t i = 0; i < clips.size() && i < kNamed; ++i)
        names << quoted(clips[i].name);
    QString list = names.join(QStringLiteral(", "));
    if (clips.size() > kNamed) list += QStringLiteral(" and %1 more").arg(clips.size() - kNamed);
    // The count is filled in before the list, so a clip name that holds "%1" is not taken for a
    // placeholder.
    return QStringLiteral("The media of %1 clips can't be read (files missing or damaged): %2. Export without "
                          "them, or relink them first.")
        .arg(clips.size())
        .arg(list);
}

} // namespace

// Touches only its arguments and the files, so exportProject can run it on a pool thread. Stills
// are decoded one by one, while other media counts as readable when the probe found a duration for
// it.
std::vector<UnreadableClip> findUnreadableClips(const Timeline& timeline, bool includeAudio) {
    // Has to be a named variable, because the reference below may point to it until the function
    // returns.
    const std::vector<Track> noTracks;
    const std::vector<Track>& audio = includeAudio ? timeline.audioTracks : noTracks;
    // One probe takes the URLs of all the tracks together, and the loop below only looks up its
    // results.
    const BuildMedia media = BuildMedia::probe(BuildMedia::mediaURLs(timeline.videoTracks, audio));
    std::vector<UnreadableClip> unreadable;
    for (const auto* tracks : {&timeline.videoTracks, &audio}) {
        for (const Track& track : *tracks) {
            if (track.isMuted) continue;
            for (const Clip& clip : track.clips) {
                const QUrl& url = clip.mediaReference.url;
                const bool readable = clip.mediaReference.mediaType == MediaType::image
                                          ? isReadableImage(url)
                                          : media.duration(url).ok();
                if (readable) continue;
                // Tells a file that is gone from one that is there but can't be read; a URL that
                // is not a local file counts as missing.
                const bool missing = !url.isLocalFile() || !QFileInfo::exists(url.toLocalFile());
                unreadable.push_back({clip.id, clip.displayName(), url, missing});
            }
        }
    }
    return unreadable;
}

ExportSessionFactory ExportSessionFactory::platform() {
    return {[](std::shared_ptr<const Composition> composition,
               const QString& preset) -> std::shared_ptr<ExportSessionHandle> {
                auto session = ExportSession::create(std::move(composition), preset);
                // A null session must stay null and not be wrapped, because startSession tests for
                // it to choose its message.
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
    // A copy, so edits made during the export don't reach it, and checkedMedia can remove clips
    // without changing the project.
    Timeline timeline;
    ProjectSettings projectSettings;
    ExportOptions options;
    std::unique_ptr<DestinationClaim> claim; // released when the run reports its end
    // Empty until startSession has set the session up.
    std::shared_ptr<ExportSessionHandle> session;
    // Set by cancelExport and read when the media check or the build comes back; neither of those
    // is interrupted.
    bool cancelled = false;
};

// Whether a session's end may still be posted to the service; sessions' threads check it.
struct ExportService::Gate {
    // Held while posting as well as while closing, so the gate can't close between the check and
    // the post. The callbacks share ownership of the gate, so the mutex outlives the service if a
    // session ends late.
    std::mutex mutex;
    bool open = true;
};

ExportService::ExportService(ExportCompositionBuilder& builder, Scheduler& scheduler,
                             ExportSessionFactory sessions)
    : builder_(builder), scheduler_(scheduler), sessions_(std::move(sessions)),
      gate_(std::make_shared<Gate>()) {}

// The order matters: close the gate, cancel every session, then wait. A run whose session ends
// after the gate has closed does not call its completion.
ExportService::~ExportService() {
    {
        // A session ending from now on posts nothing: neither the service nor (at the
        // application's end) its scheduler may be there to take it.
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    // The gate's lock is already released here. A session's callback takes the same mutex, so
    // waiting with it held could block both sides for good.
    std::vector<std::shared_ptr<ExportSessionHandle>> running;
    // Covers cancelled sessions that a newer run has replaced, which current_ no longer points to.
    // The strong pointers keep each session alive through the wait.
    for (const auto& started : sessionsStarted_)
        if (auto session = started.lock()) running.push_back(std::move(session));
    // Cancels all of them before waiting for the first, so they wind down side by side.
    for (const auto& session : running)
        session->cancelExport();
    // Cancelled sessions stop within a frame; their threads end before the service's members do.
    for (const auto& session : running)
        session->waitUntilEnded();
}

// A refused request calls its completion before this returns and leaves a running export alone,
// apart from the error text. Nothing is claimed or stored until the checks on the request have
// passed.
void ExportService::exportProject(const Timeline& timeline, ExportSettings settings,
                                  const ProjectSettings& projectSettings, const QUrl& destination,
                                  Completion completion, ExportOptions options) {
    auto fail = [&](const QString& message) {
        error.set(message);
        completion(false, std::nullopt);
    };
    // NaN is neither below 1 nor above 240, so the two comparisons alone would let it through.
    if (!std::isfinite(settings.frameRate) || settings.frameRate < kMinFrameRate ||
        settings.frameRate > kMaxFrameRate)
        return fail(QStringLiteral("The frame rate must be between 1 and 240 frames per second."));
    // An absent time is allowed: startSession puts the start or the end of the composition in its
    // place.
    const auto finiteOrAbsent = [](const std::optional<double>& t) { return !t || std::isfinite(*t); };
    if (!finiteOrAbsent(settings.exportStartTime) || !finiteOrAbsent(settings.exportEndTime))
        return fail(QStringLiteral("Export range must be within the timeline duration."));
    if (destination.isLocalFile() && isTimelineMedia(timeline, destination.toLocalFile()))
        return fail(
            QStringLiteral("The destination %1 is one of this project's media files. Choose a different "
                           "name.")
                .arg(quoted(destination.fileName())));
    if (const auto problem = destinationProblem(destination))
        return fail(exportFailureMessage(*problem, std::nullopt, destination, settings));

    // building_ covers the time until startSession and current_ the time until finish. A cancelled
    // run blocks neither, so a new export can start while the old session is still stopping.
    const auto building = building_.lock();
    if ((building && !building->cancelled) || (current_ && !current_->cancelled))
        return fail(QStringLiteral("An export is already running. Wait for it to finish or cancel it."));
    // A cancelled export keeps its claim until it has ended, so a new one may go to another file
    // at once but not to the same one.
    auto claim = DestinationClaim::take(destination);
    if (!claim)
        return fail(QStringLiteral("%1 is already being exported. Wait for that export to finish or cancel it.")
                        .arg(quoted(destination.fileName())));

    // Removes what an earlier refused export reported, so the list speaks only for this run.
    unreadableClips.set({});
    // The completion and the claim move into the run here, so fail must not be used after this
    // point.
    auto run = std::make_shared<Run>(Run{settings, destination, std::move(completion), timeline, projectSettings,
                                         std::move(options), std::move(claim), nullptr});
    // Only a weak reference: the pending callbacks keep the run alive.
    building_ = run;
    // With nothing to read, the check is skipped and the run goes straight on; startSession
    // reports it if no composition comes of it.
    if (!hasMediaClips(timeline, settings.includeAudio)) return checkedMedia(run, {});
    // Reading every file takes a moment: off the main thread, back on it for the answer.
    QtConcurrent::run(QThreadPool::globalInstance(),
                      [timeline, includeAudio = settings.includeAudio] {
                          // Works on its own copy of the timeline, so the main thread may go on
                          // editing.
                          return findUnreadableClips(timeline, includeAudio);
                      })
        .then(&context_, [this, run](std::vector<UnreadableClip> unreadable) {
            // Runs on the thread of context_, and is dropped if that object is gone, so it does
            // not reach a destroyed service.
            checkedMedia(run, std::move(unreadable));
        });
}

void ExportService::checkedMedia(const std::shared_ptr<Run>& run, std::vector<UnreadableClip> unreadable) {
    if (run->cancelled) {
        // After a cancel a newer run may already be in building_, and it must not be cleared by
        // the old one.
        if (building_.lock() == run) building_.reset();
        return end(run, QStringLiteral("Export was cancelled."));
    }
    // True for an empty list, so a check that found nothing goes on. If clips A and B are
    // unreadable and the user agreed only to lose A, the export is refused and both are reported.
    const bool accepted = std::all_of(unreadable.begin(), unreadable.end(), [&](const UnreadableClip& c) {
        return run->options.withoutClips.contains(c.clipID);
    });
    if (!accepted) {
        // Cleared before the completion is called, which may start the export again at once and
        // would otherwise be told that one is running.
        if (building_.lock() == run) building_.reset();
        // Made before the list is moved away on the next line.
        const QString message = unreadableMessage(unreadable);
        unreadableClips.set(std::move(unreadable));
        return end(run, message);
    }
    // The user chose to go on without them: they leave the exported timeline.
    UuidSet left;
    // Taken from what was found now and not from the user's list, so a clip that has become
    // readable again stays in the export.
    for (const UnreadableClip& clip : unreadable)
        left.insert(clip.clipID);
    for (auto* tracks : {&run->timeline.videoTracks, &run->timeline.audioTracks})
        for (Track& track : *tracks)
            track.clips.eraseIf([&](const Clip& clip) { return left.contains(clip.id); });
    build(run);
}

void ExportService::build(const std::shared_ptr<Run>& run) {
    const ExportSettings& settings = run->settings;
    // The builder may answer after the service is gone. The weak pointer to lifetime_ shows that,
    // and the build is then dropped without calling the completion.
    builder_.buildExportComposition(run->timeline, settings.includeAudio, run->projectSettings, settings.width,
                                    settings.height, settings.frameRate,
                                    [this, run, alive = std::weak_ptr<char>(lifetime_)](ExportBuild build) {
                                        if (alive.lock()) startSession(run, std::move(build));
                                    });
}

// Ends a run that never started a session. The claim goes before the completion, so the completion
// can export to the same file again. isExporting and progress are left alone, as they may belong
// to another run.
void ExportService::end(const std::shared_ptr<Run>& run, const QString& message) {
    error.set(message);
    run->claim.reset();
    run->completion(false, std::nullopt);
}

void ExportService::startSession(const std::shared_ptr<Run>& run, ExportBuild build) {
    const ExportSettings& settings = run->settings;
    if (building_.lock() == run) building_.reset();
    if (run->cancelled) {
        // A cancel before there was anything to stop must still stop it: the destination stays
        // as it was.
        return end(run, QStringLiteral("Export was cancelled."));
    }
    if (!build.composition) return end(run, QStringLiteral("No content to export. Add clips to the timeline first."));
    const QString preset = exportPresetName(settings.codec, settings.quality);
    auto session = sessions_.create(build.composition, preset);
    if (!session) {
        // Asked only after a failure, to tell a codec this composition can't use from other
        // reasons.
        if (!sessions_.compatiblePresets(*build.composition).contains(preset))
            return end(run, QStringLiteral("The %1 codec is not compatible with the current source media. Try a "
                                           "different codec (e.g., H.264).")
                                .arg(rawValue(settings.codec)));
        return end(run, QStringLiteral("Failed to create export session. Try a different codec or format."));
    }
    session->setOutputURL(run->destination);
    session->setOutputFileType(fileType(settings.format));
    session->setShouldOptimizeForNetworkUse(true);
    session->setReplacesExistingFile(true);
    if (build.videoComposition) session->setVideoComposition(build.videoComposition);
    if (build.audioMix) session->setAudioMix(build.audioMix);
    // The cap is applied in 64 bits before narrowing to int, so a huge value becomes 512000
    // instead of overflowing; 192000 passes unchanged. Zero or less leaves the session's own rate.
    if (settings.includeAudio && settings.audioBitRate > 0) session->setAudioBitRate(int(std::min<std::int64_t>(settings.audioBitRate, 512000)));
    // One bound is enough. With only a start of 2 s in a composition of 10 s, the start is
    // 1200/600, the end 6000/600 and the range lasts 8 s. The composition's duration is converted
    // to the same timescale of 600 before subtracting.
    if (settings.exportStartTime || settings.exportEndTime) {
        const MediaTime start = MediaTime::fromSeconds(settings.exportStartTime.value_or(0), 600);
        const MediaTime end = settings.exportEndTime
                                  ? MediaTime::fromSeconds(*settings.exportEndTime, 600)
                                  : MediaTime::fromSeconds(build.composition->duration().seconds(), 600);
        session->setTimeRange(TimeRange{start, end - start});
    }

    // The run, the flags and the timer are set before the session starts, because finish
    // recognises its run by comparing it with current_.
    run->session = session;
    current_ = run;
    isExporting.set(true);
    progress.set(0.0);
    error.set(std::nullopt);
    startProgressTimer();
    // Drops entries of sessions that no longer exist, so the list does not grow with every export.
    std::erase_if(sessionsStarted_, [](const auto& started) { return started.expired(); });
    sessionsStarted_.push_back(session);
    // The session calls back on its own thread; the run finishes on the main thread, unless the
    // service has gone meanwhile (the callback then touches nothing of it).
    session->exportAsynchronously([this, run, gate = gate_, scheduler = &scheduler_] {
        std::lock_guard lock(gate->mutex);
        if (gate->open) scheduler->post([this, run] { finish(run); }, &context_);
    });
}

void ExportService::finish(const std::shared_ptr<Run>& run) {
    // The session has ended: its destination is free for the next export.
    run->claim.reset();
    if (run != current_) {
        // A run that was cancelled and then superseded by a newer one: it reports its own end
        // and leaves the newer run's state alone.
        run->completion(false, std::nullopt);
        return;
    }
    progressTimer_.cancel();
    // The session's status decides, not the run's cancelled flag: a session that completed before
    // the cancel reached it is reported as a success.
    const auto status = run->session->status();
    bool success = false;
    switch (status) {
    case ExportSession::Status::completed:
        progress.set(1.0);
        error.set(std::nullopt); // a refused second request may have left its text meanwhile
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
    // Cleared before the completion is called, so that it can start another export. The caller's
    // own reference keeps the run alive after current_ lets go of it.
    isExporting.set(false);
    current_.reset();
    if (success)
        run->completion(true, run->destination);
    else
        run->completion(false, std::nullopt);
}

// Resets the visible state at once, but the completion comes later, from the stage that notices
// the cancel or from finish. current_ stays set so that finish still knows the run as its own.
// Without a run this only resets the state.
void ExportService::cancelExport() {
    if (const auto run = building_.lock()) run->cancelled = true;
    if (current_) current_->cancelled = true;
    if (current_ && current_->session) current_->session->cancelExport();
    progressTimer_.cancel();
    isExporting.set(false);
    progress.set(0.0);
}

void ExportService::startProgressTimer() {
    progressTimer_ = scheduler_.every(
        100ms,
        [this] {
            // A tick that still arrives after a cancel finds isExporting false and does not
            // overwrite the progress of 0.
            if (current_ && current_->session && *isExporting) progress.set(current_->session->progress());
        },
        &context_);
}

QString ExportService::exportErrorMessage(const std::optional<PlatformError>& error, const QUrl& destination,
                                          const ExportSettings& settings) {
    // The log gets the domain and code, which the user's message leaves out. Without an error
    // object nothing is logged, and the text is that of the unknown cause.
    if (error)
        exportLog().error("Export failed: domain=%s code=%ld %s", error->domain, long(error->code),
                          error->localizedDescription);
    return exportFailureMessage(exportFailureCause(error), error, destination, settings);
}

} // namespace cutova
