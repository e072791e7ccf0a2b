/*
 * Measures the movement between neighbouring frames of a local video, smooths the resulting camera
 * path and keeps per-frame corrections in memory and on disk. analyze() answers from the cache
 * when it can; otherwise a pool thread runs compute(), which decodes and measures in
 * measureMotions() and smooths in stabilizationFromMotions(). The raw motions are kept beside the
 * corrections, so another strength needs new smoothing but no new decoding. The maps, the recency
 * list and the byte count are guarded by mutex_, which is not held during decoding, smoothing or
 * disk access. Answers and progress are queued to the thread of receiver_.
 */
#include "analysis/VideoStabilizationService.h"

#include "media/Asset.h"
#include "media/AssetReader.h"
#include "media/FrameConversion.h"
#include "foundation/Files.h"
#include "foundation/Paths.h"
#include "vision/FrameRegistration.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace cutova {

namespace {

// The reduced copy frames are registered on: long side at most this, so a 1080p frame is
// compared at a quarter of its width and the shifts are scaled back up.
constexpr int kStabilizationWorkingSide = 480;
// Limits the turn between two neighbouring frames, in radians and in both directions; the summed
// correction may be larger.
constexpr double kStabilizationMaxTurn = 0.0349065850398866; // 2°

// The stored form of a result: this tag, a version, the frame values and the corrections.
constexpr quint32 kStabilizationFileTag = 0x43535442; // "CSTB"
// Version 1 held no motions; it is still read, its corrections fixed at the strength they were made at.
constexpr quint32 kStabilizationFileVersion = 2;

// The order and width of the fields must match stabilizationFromBytes(); a changed layout needs a
// new version number, or older files would be read wrongly.
QByteArray stabilizationBytes(const StabilizationData& data) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pins the encoding so that a file reads back the same under a later Qt; the reader sets the
    // same version.
    out.setVersion(QDataStream::Qt_6_4);
    out << kStabilizationFileTag << kStabilizationFileVersion << data.cropFactor << data.frameRate
        << qint32(data.frameCount) << data.frameWidth << data.frameHeight << quint32(data.corrections.size());
    for (const FrameMotion& m : data.corrections)
        out << m.tx << m.ty << m.rotation << m.scale;
    out << quint32(data.motions.size());
    for (const FrameMotion& m : data.motions)
        out << m.tx << m.ty << m.rotation << m.scale;
    return bytes;
}

// nullopt for anything that is not a whole result of this version.
std::optional<StabilizationData> stabilizationFromBytes(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 tag = 0, version = 0, count = 0;
    qint32 frameCount = 0;
    StabilizationData data;
    in >> tag >> version >> data.cropFactor >> data.frameRate >> frameCount >> data.frameWidth >> data.frameHeight >>
        count;
    // A read past the end leaves the stream in a failed state, so one status check covers all the
    // header fields above.
    if (in.status() != QDataStream::Ok || tag != kStabilizationFileTag || version < 1 ||
        version > kStabilizationFileVersion)
        return std::nullopt;
    // Four doubles a frame: a count the bytes cannot hold is a damaged file.
    if (qint64(count) * 32 > bytes.size() || frameCount != qint32(count)) return std::nullopt;
    data.frameCount = frameCount;
    // The size check above bounds this allocation: 3200 bytes admit at most 100 entries.
    data.corrections.resize(count);
    for (FrameMotion& m : data.corrections)
        in >> m.tx >> m.ty >> m.rotation >> m.scale;
    // A version 1 file leaves the motions empty, which stabilizationAtStrength() takes as a sign
    // to return the corrections unchanged.
    if (version >= 2) {
        quint32 motions = 0;
        in >> motions;
        // One motion between each two frames.
        if (in.status() != QDataStream::Ok || motions + 1 != count) return std::nullopt;
        data.motions.resize(motions);
        for (FrameMotion& m : data.motions)
            in >> m.tx >> m.ty >> m.rotation >> m.scale;
    }
    // Bytes left over are refused as well as missing ones, so the content must end exactly after
    // the last motion.
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return data;
}

Error stabilizationError(const QUrl& url, const QString& message) {
    return Error{"stabilization", url.toString(), message};
}

// Centred moving average over [i − half, i + half] (clipped to the list), by prefix sums.
std::vector<double> stabilizationMovingAverage(const std::vector<double>& values, int half) {
    // Each average costs two lookups whatever the window: the values lo to hi sum to prefix[hi +
    // 1] − prefix[lo]. For {0, 3, 6} and half 1 the result is {1.5, 3, 4.5}, since the end windows
    // hold only two values.
    const size_t n = values.size();
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + values[i];
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        // Compared before subtracting, because an unsigned i − half would wrap round near the
        // start of the list.
        const size_t lo = i >= size_t(half) ? i - size_t(half) : 0;
        const size_t hi = std::min(n - 1, i + size_t(half));
        out[i] = (prefix[hi + 1] - prefix[lo]) / double(hi - lo + 1);
    }
    return out;
}

// Reads the turn and zoom from the first column, the image of the x axis: its angle is the
// rotation and its length the scale. Columns (0, 1) and (−1, 0) give a quarter turn, determinant 1
// and scale 1. Shear and perspective are dropped.
FrameMotion stabilizationHomographicMotion(const RegistrationHomography& h) {
    const double rotation = std::atan2(h.c0[1], h.c0[0]);
    const double determinant = h.c0[0] * h.c1[1] - h.c1[0] * h.c0[1];
    // The determinant is the change in area; halving or doubling between two frames is taken as a
    // failed match and gives a default motion. The negated form also catches NaN, for which both
    // comparisons are false.
    if (!(determinant > 0.5 && determinant < 2.0)) return {};
    const double scale = std::sqrt(h.c0[0] * h.c0[0] + h.c0[1] * h.c0[1]);
    if (!(scale > 0.8 && scale < 1.2)) return {};
    return {h.c2[0], h.c2[1], rotation, scale};
}

} // namespace

// Adds the motions up to a camera path, smooths the path and returns, for each frame, the path
// minus its smoothed form. N motions give N + 1 corrections. The result keeps the motions as
// clamped here, so smoothing them again at the same frame size starts from the same path.
StabilizationData stabilizationFromMotions(std::vector<FrameMotion> motions, double frameRate, double strength,
                                           double width, double height) {
    const double maxDim = std::max(width, height);
    const double aspect = width / std::max(height, 1.0);
    // For a 1920 × 1080 frame this allows 38.4 pixels a step on each axis.
    const double limit = 0.02 * maxDim;
    // Clamped before summing, because an outlier would otherwise shift every later point of the
    // path.
    for (FrameMotion& m : motions) {
        m.tx = std::clamp(m.tx, -limit, limit);
        m.ty = std::clamp(m.ty, -limit, limit);
        m.rotation = std::clamp(m.rotation, -kStabilizationMaxTurn, kStabilizationMaxTurn);
        m.scale = std::clamp(m.scale, 0.95, 1.05);
    }
    // The first frame sits at the origin of the path; each motion leads to the next frame.
    const size_t frames = motions.size() + 1;
    std::vector<double> x(frames, 0.0), y(frames, 0.0), r(frames, 0.0), s(frames, 0.0);
    for (size_t i = 0; i < motions.size(); ++i) {
        x[i + 1] = x[i] + motions[i].tx;
        y[i + 1] = y[i] + motions[i].ty;
        r[i + 1] = r[i] + motions[i].rotation;
        // Scales multiply, so their logarithms are summed: 1.05 followed by 1/1.05 comes back to
        // 0. The clamp above keeps the argument positive, and std::exp below turns the difference
        // back into a factor.
        s[i + 1] = s[i] + std::log(motions[i].scale);
    }
    // A negative, non-finite or absurd strength smooths nothing or as much as a clip can hold.
    const double span = std::isfinite(strength) ? std::clamp(strength * frameRate, 0.0, 1e8) : 0.0;
    // Strength acts as seconds of video: 0.5 at 30 frames a second gives a window of 15 and a half
    // of 7, so 15 frames are averaged. With a window of 1 the half is 0, smoothing returns the
    // path itself and the corrections are neutral.
    const int window = std::max(1, int(span));
    const int half = window / 2;
    // Averaging twice weights near frames more than far ones and reaches up to 2 × half frames to
    // each side, which gives a softer path than a single flat window.
    auto smooth = [half](const std::vector<double>& v) {
        return stabilizationMovingAverage(stabilizationMovingAverage(v, half), half);
    };
    const auto sx = smooth(x), sy = smooth(y), sr = smooth(r), ss = smooth(s);
    StabilizationData data;
    data.corrections.reserve(frames);
    const double maxShiftAllowed = 0.15 * maxDim;
    double maxShift = 0, maxRotation = 0;
    for (size_t i = 0; i < frames; ++i) {
        double dx = x[i] - sx[i], dy = y[i] - sy[i];
        const double length = std::hypot(dx, dy);
        // Shortens the shift but keeps its direction. At a long side of 1920 the limit is 288, so
        // (300, 400), of length 500, becomes (172.8, 230.4).
        if (length > maxShiftAllowed && length > 0) {
            dx *= maxShiftAllowed / length;
            dy *= maxShiftAllowed / length;
        }
        const double rotation = r[i] - sr[i];
        data.corrections.push_back({dx, dy, rotation, std::exp(s[i] - ss[i])});
        maxShift = std::max(maxShift, std::hypot(dx, dy));
        maxRotation = std::max(maxRotation, std::abs(rotation));
    }
    // The crop must cover the largest shift and the largest turn together, as a share of the long
    // side. At 1920 × 1080, a shift of 96 and a turn of 0.01 radians give 0.05 + 0.018, about
    // 0.068. The sum stops at 0.15, and 0.05 is used when the frame has no size.
    data.cropFactor = maxDim > 0 ? std::min(maxShift / maxDim + aspect * std::abs(std::sin(maxRotation)), 0.15) : 0.05;
    // Moved only now, as the path above was built from these values.
    data.motions = std::move(motions);
    data.frameRate = frameRate;
    data.frameCount = int(frames);
    data.frameWidth = width;
    data.frameHeight = height;
    return data;
}

// Without one motion between each two frames there is no path to rebuild, so the kept corrections
// come back whatever the strength.
StabilizationData stabilizationAtStrength(const StabilizationData& kept, double strength) {
    if (kept.motions.empty() || kept.motions.size() + 1 != kept.corrections.size()) return kept;
    return stabilizationFromMotions(kept.motions, kept.frameRate, strength, kept.frameWidth, kept.frameHeight);
}

// An empty folder turns the disk cache off and leaves the results in memory only. receiver_ starts
// on the constructing thread, and Qt lets an object be moved only from its own thread, so the move
// belongs here.
VideoStabilizationService::VideoStabilizationService(qint64 byteLimit, QString folder)
    : byteLimit_(byteLimit), folder_(std::move(folder)) {
    // Each run decodes with threads of its own; two runs at once are plenty.
    pool_.setMaxThreadCount(2);
    // The renderer may be first to ask for the service, on a thread with no event loop: answers
    // queued there would never run.
    if (auto* app = QCoreApplication::instance(); app && receiver_.thread() != app->thread())
        receiver_.moveToThread(app->thread());
}

VideoStabilizationService::~VideoStabilizationService() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [path, flag] : running_)
            *flag = true;
    }
    // Waits without the lock, because each ending worker takes mutex_ to remove its entry and
    // would otherwise block for good. The wait also keeps the `this` held by the workers valid.
    pool_.waitForDone();
}

VideoStabilizationService& VideoStabilizationService::shared() {
    static VideoStabilizationService service(kDefaultByteLimit, cachesDirectory() + QStringLiteral("/Stabilization"));
    return service;
}

bool VideoStabilizationService::Key::operator<(const Key& o) const {
    return std::tie(path, size, modified, mode) < std::tie(o.path, o.size, o.modified, o.mode);
}

// Identifies a file by absolute path, size and modification time in milliseconds. An edited file
// therefore gets a new key and results made from its earlier content are no longer found.
std::optional<VideoStabilizationService::Key> VideoStabilizationService::keyFor(const QUrl& url, int mode) {
    if (!url.isLocalFile()) return std::nullopt;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile()) return std::nullopt;
    return Key{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch(), mode};
}

// Counts capacity, the memory the lists really hold, rather than size. The same amount is added on
// storing and subtracted on removal, so a stored entry must not be changed in place or bytes_
// would drift.
qint64 VideoStabilizationService::bytesOf(const StabilizationData& data) {
    return qint64((data.corrections.capacity() + data.motions.capacity()) * sizeof(FrameMotion)) +
           qint64(sizeof(StabilizationData)) + 128;
}

// Blocks the calling thread for the whole decode. At least two usable frames are needed, since one
// frame gives no motion.
Result<StabilizationData> VideoStabilizationService::compute(const QUrl& url, int mode, double strength,
                                                            const KeepGoing& keepGoing) {
    auto measured = measureMotions(url, mode, keepGoing);
    if (!measured) return Failure(measured.error());
    MeasuredMotions& m = measured.value();
    if (m.motions.empty())
        return Failure(stabilizationError(url, QStringLiteral("The video is too short to stabilize.")));
    return stabilizationFromMotions(std::move(m.motions), m.frameRate, strength, m.width, m.height);
}

// Returns one motion for each pair of successive accepted frames, with shifts in pixels of the
// displayed frame, not of the reduced copy.
Result<VideoStabilizationService::MeasuredMotions>
VideoStabilizationService::measureMotions(const QUrl& url, int mode, const KeepGoing& keepGoing) {
    // Only local regular files reach the decoder (the probe refuses anything else).
    const auto asset = Asset::open(url);
    const auto probe = asset->probe();
    if (!probe) return Failure(stabilizationError(url, probe.error().message));
    const auto tracks = assetTracks(probe.value(), TrackMediaType::video);
    if (tracks.empty())
        return Failure(stabilizationError(url, QStringLiteral("The file has no video to stabilize.")));
    const AssetTrack& track = tracks.front();
    const double frameRate = track.nominalFrameRate();
    // The negated comparison refuses zero, negative and NaN rates; the second test refuses
    // infinity.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        return Failure(stabilizationError(url, QStringLiteral("The video's frame rate cannot be read.")));
    const QTransform transform = track.preferredTransform();
    QSizeF shown = displaySize(track.naturalSize(), transform);
    if (shown.width() <= 0 || shown.height() <= 0) shown = QSizeF(1920, 1080);
    // Kept above zero because the progress fraction divides by it.
    const double duration = std::max(1e-3, probe.value()->duration.seconds());

    auto reader = AssetReader::forVideo(track, QSize(kStabilizationWorkingSide, kStabilizationWorkingSide));
    if (!reader->startReading()) {
        const auto& error = reader->error();
        return Failure(stabilizationError(
            url, error ? error->message : QStringLiteral("The video cannot be read.")));
    }
    FrameRegistration registration(kStabilizationWorkingSide);
    std::vector<FrameMotion> motions;
    // Only a reservation: 10 seconds at 30 frames a second reserve 302 places, and a longer list
    // still grows.
    motions.reserve(size_t(std::clamp(duration * frameRate + 2, 2.0, 1e6)));
    // Mode 1 fits a full homography; any other mode measures shifts alone.
    const bool turnsAndZooms = mode == 1;
    int frames = 0;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        if (buffer->image.isNull()) continue;
        // Turned upright before registration, so the shifts lie along the displayed axes, the same
        // ones `shown` is measured in.
        const QImage frame =
            transform.isIdentity() ? buffer->image : applyDisplayTransform(buffer->image, transform);
        if (!registration.push(frame)) continue;
        ++frames;
        if (frames >= 2) {
            // Back from the reduced copy to pixels of the displayed frame.
            const double k = shown.width() / frame.width();
            // Stays at its default when registration finds no match, and is pushed all the same.
            // Skipping it would break the rule of one motion between each two frames and pair
            // later motions with the wrong frames.
            FrameMotion motion;
            if (turnsAndZooms) {
                if (const auto h = registration.homographic()) {
                    motion = stabilizationHomographicMotion(*h);
                    // Only shifts depend on the resolution; angle and scale are the same on the
                    // reduced copy. With 1920 shown and 480 registered, k is 4 and a shift of 2.5
                    // becomes 10.
                    motion.tx *= k;
                    motion.ty *= k;
                }
            } else if (const auto t = registration.translational()) {
                motion = {t->tx * k, t->ty * k, 0, 1};
            }
            motions.push_back(motion);
        }
        // Asked once for each accepted frame, so a cancelled run ends within about one frame. An
        // empty callback lets the run go to the end.
        if (keepGoing && !keepGoing(std::clamp(buffer->presentationTime.seconds() / duration, 0.0, 1.0))) {
            reader->cancelReading();
            return Failure(stabilizationError(url, QStringLiteral("The analysis was cancelled.")));
        }
    }
    // A read failure is reported only when nothing was measured; otherwise the motions gathered up
    // to that point are returned.
    if (reader->status() == AssetReader::Status::failed && motions.empty()) {
        const auto& error = reader->error();
        return Failure(stabilizationError(url, error ? error->message : QStringLiteral("The video cannot be read.")));
    }
    reader->cancelReading();
    return MeasuredMotions{std::move(motions), frameRate, shown.width(), shown.height()};
}

// Answers with an error, a cached result or a new run. Even an answer known at once is queued, so
// on the thread of receiver_ `done` does not run inside this call. A run cancelled because its
// context was destroyed calls nothing. The cache lookup may read a file on the calling thread.
void VideoStabilizationService::analyze(const QUrl& url, int mode, double strength, QObject* context,
                                        Progress progress, Done done) {
    QPointer<QObject> guard(context);
    // A null guard could mean either that no context was given or that it has been destroyed; this
    // flag tells the two apart.
    const bool hasContext = context != nullptr;
    auto deliver = [this, guard, hasContext, done](Result<StabilizationData> answer) {
        QMetaObject::invokeMethod(
            &receiver_,
            [guard, hasContext, done, answer] {
                // Tested when the queued call runs, not when it is posted, so a context destroyed
                // in between gets no answer.
                if ((!hasContext || guard) && done) done(answer);
            },
            Qt::QueuedConnection);
    };
    const auto key = keyFor(url, mode);
    if (!key) {
        deliver(Failure(stabilizationError(url, QStringLiteral("The media file cannot be read."))));
        return;
    }
    // An earlier result, from this session or kept on disk from another, smoothed as asked now.
    if (auto kept = cachedData(url, mode)) {
        deliver(stabilizationAtStrength(*kept, strength));
        return;
    }
    std::shared_ptr<std::atomic_bool> cancelled;
    {
        // Held over both the look-up and the insertion, so two requests for one file cannot both
        // start. The map goes by path alone: a request in another mode is also refused while a run
        // is active.
        std::lock_guard lock(mutex_);
        auto running = running_.find(key->path);
        // A run whose asker went away is ending anyway: a new request replaces it.
        if (running != running_.end() && !*running->second) {
            deliver(Failure(stabilizationError(url, QStringLiteral("This file is already being analyzed."))));
            return;
        }
        // Each run has its own flag, shared by the map, the worker and the context's destroyed
        // signal. Its address also tells this run from a later one on the same path.
        cancelled = std::make_shared<std::atomic_bool>(false);
        running_[key->path] = cancelled;
    }
    // Captures the flag alone, so the signal may come after the run has ended without touching
    // anything freed.
    if (context) QObject::connect(context, &QObject::destroyed, [cancelled] { *cancelled = true; });
    auto reportProgress = [this, guard, hasContext, progress](double fraction) {
        if (!progress) return;
        QMetaObject::invokeMethod(
            &receiver_,
            [guard, hasContext, progress, fraction] {
                if (!hasContext || guard) progress(fraction);
            },
            Qt::QueuedConnection);
    };
    pool_.start([this, url, mode, strength, key = *key, cancelled, reportProgress, deliver] {
        int lastPercent = -1;
        auto answer = compute(url, mode, strength, [&](double fraction) {
            // Progress is passed on only when the whole percent changes, which keeps a long clip
            // from queuing one event per frame. Starting at −1 lets 0 percent through.
            const int percent = int(fraction * 100);
            if (percent != lastPercent) {
                lastPercent = percent;
                reportProgress(fraction);
            }
            return !*cancelled;
        });
        {
            std::lock_guard lock(mutex_);
            // Erased only if the flag is still this run's own; a request made after cancellation
            // may have put its entry under the same path. This comes before the answer is
            // delivered, so `done` can ask for the file again without being refused.
            auto it = running_.find(key.path);
            if (it != running_.end() && it->second == cancelled) running_.erase(it);
        }
        if (*cancelled) return;
        if (answer) {
            // Filed under the identity taken before decoding. If the file changed meanwhile, later
            // look-ups form another key and do not get this result.
            store(key, answer.value());
            writeToDisk(key, answer.value());
        }
        deliver(std::move(answer));
    });
}

// Keeps entries_, order_ and bytes_ in step: each key appears once in the list, with the least
// recently used in front. The smoothed copy is dropped first, as it was derived from the data
// being replaced.
void VideoStabilizationService::store(const Key& key, StabilizationData data) const {
    std::lock_guard lock(mutex_);
    smoothed_.erase(key);
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= bytesOf(it->second);
        entries_.erase(it);
        order_.remove(key);
    }
    bytes_ += bytesOf(data);
    entries_.emplace(key, std::move(data));
    order_.push_back(key);
    // The newest entry stays even alone over the limit: the clip it was made for needs it.
    while (bytes_ > byteLimit_ && order_.size() > 1) {
        auto oldest = entries_.find(order_.front());
        if (oldest != entries_.end()) {
            bytes_ -= bytesOf(oldest->second);
            entries_.erase(oldest);
        }
        // A smoothed copy leaves together with its entry; these copies are not counted in bytes_.
        smoothed_.erase(order_.front());
        order_.pop_front();
    }
}

// Returns a copy, so the caller needs no lock and later eviction does not affect it. A hit moves
// the key to the back of the list, away from eviction.
std::optional<StabilizationData> VideoStabilizationService::cachedData(const QUrl& mediaURL, int mode) const {
    const auto key = keyFor(mediaURL, mode);
    if (!key) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.find(*key); it != entries_.end()) {
            order_.remove(*key);
            order_.push_back(*key);
            return it->second;
        }
    }
    // Read without the lock so that slow storage does not hold up other callers. Two threads may
    // load the same file; store() then replaces the first copy instead of counting it twice.
    auto kept = readFromDisk(*key);
    if (kept) store(*key, *kept);
    return kept;
}

// Keeps one smoothed copy per key, for the last strength asked. Repeated calls at one strength are
// cheap, while alternating between two strengths smooths again each time.
std::optional<StabilizationData> VideoStabilizationService::dataAt(const QUrl& mediaURL, int mode,
                                                                  double strength) const {
    const auto key = keyFor(mediaURL, mode);
    if (!key) return std::nullopt;
    // Called before the lock is taken, because cachedData() locks mutex_ itself.
    auto kept = cachedData(mediaURL, mode);
    if (!kept) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = smoothed_.find(*key); it != smoothed_.end() && it->second.first == strength)
            return it->second.second;
    }
    auto data = stabilizationAtStrength(*kept, strength);
    std::lock_guard lock(mutex_);
    // Another thread may have stored a different strength while this one was smoothing; the last
    // writer wins, and each caller still returns its own data.
    smoothed_[*key] = {strength, data};
    return data;
}

// Hashing turns a path of any length or characters into a fixed 40-digit folder name. All results
// of one path share that folder, which lets removeFromDisk() find them without knowing size or
// time.
QString VideoStabilizationService::folderOf(const QString& path) const {
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder_ + QLatin1Char('/') + QString::fromLatin1(hash);
}

// Size 1000, time 5 and mode 1 give "1000-5-mode1.stab". removeFromDisk() matches the ending, so
// the two must change together.
QString VideoStabilizationService::fileOf(const Key& key) const {
    return folderOf(key.path) + QStringLiteral("/%1-%2-mode%3.stab").arg(key.size).arg(key.modified).arg(key.mode);
}

void VideoStabilizationService::writeToDisk(const Key& key, const StabilizationData& data) const {
    if (folder_.isEmpty()) return;
    // A result that cannot be kept on disk still serves this session from memory.
    if (!createDirectory(folderOf(key.path))) return;
    (void)writeFileAtomically(fileOf(key), stabilizationBytes(data));
}

// A missing, unreadable or damaged file counts as no result. Only one that was read but did not
// parse is deleted; one that could not be read stays for another try.
std::optional<StabilizationData> VideoStabilizationService::readFromDisk(const Key& key) const {
    if (folder_.isEmpty()) return std::nullopt;
    const QString file = fileOf(key);
    if (!QFileInfo::exists(file)) return std::nullopt;
    const auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    auto data = stabilizationFromBytes(bytes.value());
    // The file was made for this identity and mode, but a damaged one is not worth keeping.
    if (!data) (void)removeFile(file);
    return data;
}

void VideoStabilizationService::removeFromDisk(const QString& path, bool allModes) const {
    if (folder_.isEmpty()) return;
    QDir folder(folderOf(path));
    if (!folder.exists()) return;
    if (allModes) {
        folder.removeRecursively();
        return;
    }
    // The patterns leave size and time open, so results of earlier states of the file go too.
    for (const QString& name : folder.entryList({QStringLiteral("*-mode0.stab"), QStringLiteral("*-mode1.stab")}, QDir::Files))
        folder.remove(name);
}

void VideoStabilizationService::clearCache(const QUrl& url) {
    if (!url.isLocalFile()) return;
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    // The disk goes first: with memory emptied first, a look-up in between could load the file
    // straight back.
    removeFromDisk(path, false);
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->first.path == path && (it->first.mode == 0 || it->first.mode == 1)) {
            // The look-ups by it->first must come before the erase below, which destroys the key
            // they refer to.
            smoothed_.erase(it->first);
            bytes_ -= bytesOf(it->second);
            order_.remove(it->first);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops the results of every mode, where clearCache() drops those of modes 0 and 1. Both match by
// path rather than by full key, so they also work once the file has changed or gone.
void VideoStabilizationService::invalidate(const QUrl& url) {
    if (!url.isLocalFile()) return;
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    removeFromDisk(path, true);
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->first.path == path) {
            smoothed_.erase(it->first);
            bytes_ -= bytesOf(it->second);
            order_.remove(it->first);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

// A cancelled run that is still winding down counts as not analyzing, in line with analyze(),
// which lets a new request replace it.
bool VideoStabilizationService::isAnalyzing(const QUrl& url) const {
    if (!url.isLocalFile()) return false;
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    std::lock_guard lock(mutex_);
    const auto it = running_.find(path);
    return it != running_.end() && !*it->second;
}

// Covers the entries in memory, not the smoothed copies or the files on disk.
qint64 VideoStabilizationService::storedBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

int VideoStabilizationService::storedCount() const {
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

} // namespace cutova
