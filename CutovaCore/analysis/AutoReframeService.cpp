#include "analysis/AutoReframeService.h"

#include "media/Asset.h"
#include "media/AssetReader.h"
#include "media/FrameConversion.h"
#include "vision/SubjectDetection.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// Frames are read no larger than this on their longer side: enough for the face stage, whose
// smallest face is 20 px of a 480-px copy.
constexpr int kReframeReadSide = 640;
// A buffer serves a sample time when it is at most this much early.
constexpr double kReframeEarlyTolerance = 0.05;

// The box with the largest area; the earliest wins ties.
const NormalizedBox* reframeLargest(const std::vector<NormalizedBox>& boxes) {
    const NormalizedBox* chosen = nullptr;
    for (const NormalizedBox& box : boxes)
        if (!chosen || box.area() > chosen->area()) chosen = &box;
    return chosen;
}

} // namespace

AutoReframeService::AutoReframeService(std::shared_ptr<SubjectDetector> detector)
    : detector_(detector ? std::move(detector) : makeOpenCVSubjectDetector()) {}

AutoReframeService& AutoReframeService::shared() {
    static AutoReframeService service;
    return service;
}

void AutoReframeService::analyze(const QUrl& url, double sampleInterval, QObject* context, Reply reply) {
    std::shared_ptr<SubjectDetector> detector = detector_;
    cache_.request(
        url, context, [url, sampleInterval, detector] { return sampleKeypoints(url, sampleInterval, *detector); },
        std::move(reply));
}

std::vector<double> AutoReframeService::sampleTimes(double duration, double sampleInterval) {
    std::vector<double> times;
    if (!(duration > 0) || !(sampleInterval > 0) || !std::isfinite(duration) || !std::isfinite(sampleInterval))
        return times;
    // Counting steps instead of adding keeps 0.1-style intervals from drifting.
    for (long long i = 0;; ++i) {
        const double t = double(i) * sampleInterval;
        if (t >= duration) break;
        times.push_back(t);
    }
    // The end gets a sample of its own when more than half an interval follows the last one, but
    // not when the duration is a whole number of intervals (2.0 s at 0.5 s: 0, 0.5, 1.0, 1.5).
    const double rest = duration - times.back();
    if (rest > sampleInterval / 2 && rest < sampleInterval * (1 - 1e-9)) times.push_back(duration - 0.01);
    return times;
}

SubjectKeypoint AutoReframeService::detectSubject(SubjectDetector& detector, const QImage& frame, double mediaTime) {
    const auto faces = detector.faces(frame);
    if (!faces.empty()) {
        double area = 0, x = 0, y = 0;
        for (const NormalizedBox& face : faces) {
            const double a = face.area();
            area += a;
            x += face.midX() * a;
            y += face.midY() * a;
        }
        if (area > 0) return {mediaTime, x / area, y / area, std::min(double(faces.size()) * 0.5, 1.0)};
    }
    const auto people = detector.people(frame);
    if (const NormalizedBox* person = reframeLargest(people))
        return {mediaTime, person->midX(), person->midY(), 0.6};
    const auto salient = detector.salientObjects(frame);
    if (const NormalizedBox* region = reframeLargest(salient))
        return {mediaTime, region->midX(), region->midY(), 0.4};
    return {mediaTime, 0.5, 0.5, 0.1};
}

Result<AutoReframeService::Keypoints> AutoReframeService::sampleKeypoints(const QUrl& url, double sampleInterval,
                                                                          SubjectDetector& detector,
                                                                          const KeepGoing& keepGoing) {
    // Only local regular files reach the decoder (the probe refuses anything else).
    const auto probe = Asset::open(url)->probe();
    if (!probe) return Failure(probe.error());
    Keypoints keypoints;
    const auto tracks = assetTracks(probe.value(), TrackMediaType::video);
    if (tracks.empty()) return keypoints;
    const AssetTrack& track = tracks.front();
    const double duration = probe.value()->duration.seconds();
    const QSizeF size = track.naturalSize();
    if (!(duration > 0) || !(size.width() > 0) || !(size.height() > 0)) return keypoints;
    const auto times = sampleTimes(duration, sampleInterval);
    if (times.empty()) return keypoints;

    auto reader = AssetReader::forVideo(track, QSize(kReframeReadSide, kReframeReadSide));
    if (!reader->startReading()) {
        if (const auto& error = reader->error()) return Failure(*error);
        return keypoints;
    }
    const QTransform transform = track.preferredTransform();
    size_t next = 0;
    while (next < times.size()) {
        auto buffer = reader->copyNextSampleBuffer();
        if (!buffer) break;
        const double t = buffer->presentationTime.seconds();
        if (t < times[next] - kReframeEarlyTolerance) continue;
        if (!buffer->image.isNull()) {
            // Looked at as shown, so the focus is on the axes the renderer draws.
            const QImage frame =
                transform.isIdentity() ? buffer->image : applyDisplayTransform(buffer->image, transform);
            keypoints.push_back(detectSubject(detector, frame, t));
        }
        ++next;
        if (keepGoing && !keepGoing(double(next) / double(times.size()))) break;
    }
    reader->cancelReading();
    return keypoints;
}

AutoReframeService::Keypoints AutoReframeService::smoothKeypoints(const Keypoints& keypoints) {
    if (keypoints.size() < 2) return keypoints;
    Keypoints out;
    out.reserve(keypoints.size());
    out.push_back(keypoints.front());
    for (size_t i = 1; i < keypoints.size(); ++i) {
        const double px = out.back().focusX, py = out.back().focusY;
        const double x = keypoints[i].focusX, y = keypoints[i].focusY;
        const double dx = x - px, dy = y - py;
        SubjectKeypoint k = keypoints[i];
        if (std::sqrt(dx * dx + dy * dy) > 0.4) {
            // A cut or a new subject: follow at once.
        } else if (std::abs(dx) >= 0.05 || std::abs(dy) >= 0.05) {
            k.focusX = 0.7 * px + 0.3 * x;
            k.focusY = 0.7 * py + 0.3 * y;
        } else {
            k.focusX = px;
            k.focusY = py;
        }
        out.push_back(k);
    }
    return out;
}

ReframeResult AutoReframeService::makeReframeResult(const Keypoints& keypoints, double sourceAspect,
                                                    double targetAspect) {
    ReframeResult result;
    if (keypoints.empty()) return result;
    double rangeX = 0, rangeY = 0;
    if (targetAspect >= sourceAspect) {
        // The frame is relatively wider: the clip overflows it vertically.
        result.fillScale = targetAspect / sourceAspect;
        rangeY = (result.fillScale - 1) / 2;
    } else {
        result.fillScale = sourceAspect / targetAspect;
        rangeX = (result.fillScale - 1) / 2;
    }
    const auto smoothed = smoothKeypoints(keypoints);
    for (size_t i = 0; i < smoothed.size(); ++i) {
        const SubjectKeypoint& k = smoothed[i];
        // A subject left of centre moves the clip right (positive offset), and likewise below.
        const double offsetX = std::clamp(rangeX * (1 - 2 * k.focusX), -rangeX, rangeX);
        const double offsetY = std::clamp(rangeY * (1 - 2 * k.focusY), -rangeY, rangeY);
        if (i == 0 || std::abs(offsetX - result.positionKeyframes.back().value) > 0.02)
            result.positionKeyframes.emplace_back(k.mediaTime, offsetX, EasingMode::easeInOut);
        if (i == 0 || std::abs(offsetY - result.positionYKeyframes.back().value) > 0.02)
            result.positionYKeyframes.emplace_back(k.mediaTime, offsetY, EasingMode::easeInOut);
    }
    for (auto* list : {&result.positionKeyframes, &result.positionYKeyframes})
        if (list->empty() || list->front().time > 0.01)
            list->insert(list->begin(), PropertyKeyframe(0, 0, EasingMode::easeInOut));
    return result;
}

} // namespace cutova
