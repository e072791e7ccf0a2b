/*
 * Runs one export of a composition on a worker thread and publishes its state to other threads.
 * Settings are collected under a mutex until exportAsynchronously starts the worker; run() then
 * copies them, hands them to an ExportJob and turns its outcome into the final status and error.
 * Progress and the cancel flag are atomics, so they can be read or set without the mutex. The
 * worker holds a shared reference to the session, which therefore outlives callers that let go of
 * it during an export.
 */
#include "media/ExportSession.h"

#include "media/detail/ExportJob.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace cutova {

namespace {

// An empty name asks for no encoder and counts as available; other names are looked up in the
// libavcodec in use.
bool encoderAvailable(const QString& name) {
    return name.isEmpty() || avcodec_find_encoder_by_name(name.toLatin1().constData()) != nullptr;
}

} // namespace

struct ExportSession::Impl {
    std::shared_ptr<const Composition> composition;
    // Not owned: the preset passed to the constructor must outlive the session.
    const ExportSessionPreset* preset = nullptr;

    // Guards settings, status, error and started.
    mutable std::mutex mutex;
    detail::ExportSettings settings;
    Status status = Status::unknown;
    std::optional<PlatformError> error;
    bool started = false;

    std::atomic<float> progress{0.f};
    std::atomic<bool> cancelled{false};
    std::thread worker;
};

ExportSession::ExportSession(std::shared_ptr<const Composition> composition,
                             const ExportSessionPreset& preset)
    : d_(std::make_unique<Impl>()) {
    d_->composition = std::move(composition);
    d_->preset = &preset;
}

ExportSession::~ExportSession() {
    // Not joinable when no export was started or when waitUntilEnded has already joined the
    // worker.
    if (!d_->worker.joinable()) return;
    // The worker keeps the session alive while it runs, so the last owner can be the worker
    // itself (from its completion); it cannot wait for itself.
    if (d_->worker.get_id() == std::this_thread::get_id())
        d_->worker.detach();
    else
        d_->worker.join();
}

// Lists the presets without regard to the encoders present; compatiblePresets does the filtering.
QStringList ExportSession::allPresets() {
    QStringList names;
    for (const ExportSessionPreset& p : exportSessionPresets())
        names << p.name;
    return names;
}

QStringList ExportSession::compatiblePresets(const Composition& composition) {
    const bool hasAudio = !composition.tracks(TrackMediaType::audio).empty();
    const bool hasTracks = !composition.allTracks().empty();
    QStringList names;
    for (const ExportSessionPreset& p : exportSessionPresets()) {
        if (!encoderAvailable(p.videoEncoder) || !encoderAvailable(p.audioEncoder)) continue;
        // A preset with video accepts a composition with a track of either type, so audio alone
        // will do; a preset without video needs an audio track. Only the presence of tracks
        // counts, not what they contain.
        if (p.hasVideo() ? !hasTracks : !hasAudio) continue;
        names << p.name;
    }
    return names;
}

std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<const Composition> composition,
                                                     const QString& presetName) {
    // Null also arrives from the overload below when the asset could not be read.
    if (!composition) return nullptr;
    const ExportSessionPreset* preset = findExportSessionPreset(presetName);
    if (!preset || !compatiblePresets(*composition).contains(presetName)) return nullptr;
    // The session must be owned by a shared_ptr, because exportAsynchronously calls
    // shared_from_this.
    return std::shared_ptr<ExportSession>(new ExportSession(std::move(composition), *preset));
}

std::shared_ptr<ExportSession> ExportSession::create(const std::shared_ptr<const Asset>& asset,
                                                     const QString& presetName) {
    if (!asset) return nullptr;
    // Probes the file on the calling thread, so this overload does not belong on the main thread.
    return create(compositionOfAsset(*asset), presetName);
}

const QString& ExportSession::presetName() const {
    return d_->preset->name;
}

std::vector<MediaFileType> ExportSession::supportedFileTypes() const {
    return d_->preset->fileTypes;
}

void ExportSession::setOutputURL(const QUrl& url) {
    std::lock_guard lock(d_->mutex);
    d_->settings.outputURL = url;
}
QUrl ExportSession::outputURL() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.outputURL;
}
void ExportSession::setOutputFileType(MediaFileType type) {
    std::lock_guard lock(d_->mutex);
    d_->settings.fileType = type;
}
std::optional<MediaFileType> ExportSession::outputFileType() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.fileType;
}
void ExportSession::setShouldOptimizeForNetworkUse(bool on) {
    std::lock_guard lock(d_->mutex);
    d_->settings.fastStart = on;
}
bool ExportSession::shouldOptimizeForNetworkUse() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.fastStart;
}
void ExportSession::setReplacesExistingFile(bool on) {
    std::lock_guard lock(d_->mutex);
    d_->settings.replacesExistingFile = on;
}
bool ExportSession::replacesExistingFile() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.replacesExistingFile;
}
void ExportSession::setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
    std::lock_guard lock(d_->mutex);
    d_->settings.videoComposition = std::move(videoComposition);
}
std::shared_ptr<const VideoComposition> ExportSession::videoComposition() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.videoComposition;
}
void ExportSession::setAudioMix(std::shared_ptr<const AudioMix> audioMix) {
    std::lock_guard lock(d_->mutex);
    d_->settings.audioMix = std::move(audioMix);
}
std::shared_ptr<const AudioMix> ExportSession::audioMix() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.audioMix;
}
void ExportSession::setTimeRange(const TimeRange& range) {
    std::lock_guard lock(d_->mutex);
    d_->settings.timeRange = range;
}
TimeRange ExportSession::timeRange() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.timeRange;
}

// Out-of-range values are pulled to the nearest limit rather than refused: 600000 is stored, and
// read back, as 512000. The value takes effect only with an AAC preset.
void ExportSession::setAudioBitRate(int bitsPerSecond) {
    std::lock_guard lock(d_->mutex);
    d_->settings.audioBitRate = std::clamp(bitsPerSecond, 32000, 512000);
}
std::optional<int> ExportSession::audioBitRate() const {
    std::lock_guard lock(d_->mutex);
    return d_->settings.audioBitRate;
}

float ExportSession::progress() const {
    // Relaxed order is enough for a number that is only displayed or polled; no other data is read
    // on the strength of it.
    return d_->progress.load(std::memory_order_relaxed);
}

ExportSession::Status ExportSession::status() const {
    std::lock_guard lock(d_->mutex);
    return d_->status;
}

std::optional<PlatformError> ExportSession::error() const {
    std::lock_guard lock(d_->mutex);
    return d_->error;
}

// Only raises the flag and returns at once; the status becomes cancelled when the job reports that
// outcome.
void ExportSession::cancelExport() {
    d_->cancelled.store(true);
}

// Joining waits for the completion callback too. Called from that callback it returns at once,
// since a thread cannot join itself.
void ExportSession::waitUntilEnded() {
    // The caller holds the session, so its destructor cannot join the worker meanwhile.
    if (d_->worker.joinable() && d_->worker.get_id() != std::this_thread::get_id()) d_->worker.join();
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
    bool again = false;
    {
        // Testing and setting started under one lock lets a single caller through when two arrive
        // together.
        std::lock_guard lock(d_->mutex);
        again = d_->started;
        d_->started = true;
        if (!again) d_->status = Status::waiting;
    }
    // A session exports once. A further call starts nothing and runs its completion right away on
    // the calling thread, even if the first export is still going.
    if (again) {
        if (completion) completion();
        return;
    }
    auto self = shared_from_this();
    d_->worker = std::thread([self, completion = std::move(completion)]() mutable {
        // The final status and error are set before the completion runs, so it can read them. It
        // runs on this worker thread.
        self->run();
        if (completion) completion();
        // Dropping `self` may end the session here; its destructor then detaches this thread.
        completion = nullptr;
        self.reset();
    });
}

void ExportSession::run() {
    Impl& d = *d_;
    detail::ExportSettings settings;
    {
        std::lock_guard lock(d.mutex);
        // Copied so that the mutex is free during the export and the getters do not block; a
        // setter called after this point no longer affects the output.
        settings = d.settings;
        // A cancel that came before the worker got here leaves the status at waiting instead of
        // briefly showing exporting.
        if (!d.cancelled.load()) d.status = Status::exporting;
    }
    // A copy, so that the bit rate chosen for this session does not change the preset others use.
    ExportSessionPreset preset = *d.preset;
    if (settings.audioBitRate && preset.audioCodec == ExportAudioCodec::aac) preset.audioBitRate = *settings.audioBitRate;
    detail::ExportJob job(d.composition, preset, settings, d.cancelled, d.progress);
    // Blocks for the whole export, with the mutex released.
    const detail::ExportOutcome outcome = job.run();

    std::lock_guard lock(d.mutex);
    switch (outcome.kind) {
    case detail::ExportOutcome::completed:
        // Set before the status, so a caller that sees completed also reads full progress.
        d.progress.store(1.f);
        d.status = Status::completed;
        break;
    case detail::ExportOutcome::cancelled:
        d.status = Status::cancelled;
        // Cancelling fills in an error as well, so error() is set for both endings that did not
        // complete.
        d.error = PlatformError{PlatformErrorDomain::cocoa, CocoaErrorCode::userCancelled,
                                QStringLiteral("The export was cancelled."), nullptr};
        break;
    case detail::ExportOutcome::failed:
        d.status = Status::failed;
        d.error = outcome.error;
        break;
    }
}

} // namespace cutova
