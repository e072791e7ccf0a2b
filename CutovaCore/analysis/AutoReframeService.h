// AutoReframeService: finds where a video's subject stands over time and turns that path into a
// fill scale and offset keyframes, so a clip of one shape can fill a frame of another while its
// subject stays in view. Frames are sampled about every interval, read reduced and in the
// orientation they are displayed, and looked at by three stages in turn — faces, people, what
// stands out — the first that finds something deciding. Focus is normalised, origin bottom-left.
//
// Results are kept per file identity (path, size, modification time), the least recently used of
// 20 going first, and requests for a file under analysis join it. The sampling runs on the
// cache's pool; requests and answers belong to the main thread. The maths (sample times, subject
// choice, smoothing, the reframe result) are static and pure.
#pragma once

#include "analysis/AnalysisCache.h"
#include "model/Keyframe.h"

#include <QImage>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class SubjectDetector;
struct NormalizedBox;

struct SubjectKeypoint {
    double mediaTime = 0;  // seconds of the media file
    double focusX = 0.5;   // 0 at the left edge
    double focusY = 0.5;   // 0 at the bottom edge
    double confidence = 0; // faces 0.5 (one) or 1.0 (several), a person 0.6, saliency 0.4, none 0.1
    // How far the found box reaches from the focus (from the middle of the span, when the
    // subject is spanned), left or right and up or down, normalised; 0 when nothing was found. The
    // reframe keeps that much of the subject in view.
    double halfWidth = 0;
    double halfHeight = 0;
    // The largest of the boxes found (the largest face when there are several), centre and reach:
    // what the framing holds when all of them cannot fit together. 0 reach when nothing was found.
    double primaryX = 0.5;
    double primaryY = 0.5;
    double primaryHalfWidth = 0;
    double primaryHalfHeight = 0;
    // Several faces: the middle of the span they cover, which the focus (their area-weighted
    // centre) leans away from towards the larger ones.
    bool spanned = false;
    double spanX = 0.5;
    double spanY = 0.5;
    // Where the subject was seen after this sample and before the next one, in time order: the
    // clip's last picture, when the sample times stop short of it. The framing holds these too.
    std::vector<SubjectKeypoint> later;
    bool operator==(const SubjectKeypoint&) const = default;
};

struct ReframeResult {
    double fillScale = 1;
    std::vector<PropertyKeyframe> positionKeyframes;  // fraction of the frame's width, 0 = centred
    // Fraction of the frame's height, 0 = centred, positive moving the picture down the screen as
    // the position effect draws it: a subject at the top edge gives the positive limit.
    std::vector<PropertyKeyframe> positionYKeyframes;
};

class AutoReframeService {
  public:
    static constexpr int maxCacheSize = 20;
    using Keypoints = std::vector<SubjectKeypoint>;
    using Reply = std::function<void(const Result<Keypoints>&)>;
    using KeepGoing = std::function<bool(double fraction)>;
    using Progress = std::function<void(double fraction)>;

    explicit AutoReframeService(std::shared_ptr<SubjectDetector> detector = {});
    static AutoReframeService& shared();

    // The keypoints of the file's first video track (empty for a file without video), from the
    // cache, a running analysis of the file, or a new one. `progress` (0…1 of the samples) and
    // `reply` run on the main thread unless `context` is gone by then. Deleting `context`
    // abandons the request; when every request waiting for an analysis is abandoned, the
    // analysis stops between frames and keeps nothing. An unreadable file is a failure and is
    // not kept.
    void analyze(const QUrl& url, double sampleInterval, QObject* context, Reply reply, Progress progress = {});
    void invalidate(const QUrl& url) { cache_.invalidate(url); }
    void clearCache() { cache_.clear(); }
    AnalysisCache<Keypoints>& cache() { return cache_; }

    // The blocking sampling of one file (any thread).
    static Result<Keypoints> sampleKeypoints(const QUrl& url, double sampleInterval, SubjectDetector& detector,
                                             const KeepGoing& keepGoing = {});
    // t = 0, interval, 2 × interval … while below the duration, then duration − 0.01 when more
    // than half an interval, and less than a whole one, is left: 1.8 s at 0.5 gives 0, 0.5, 1.0,
    // 1.5, 1.79; 2.0 s gives 0, 0.5, 1.0, 1.5.
    static std::vector<double> sampleTimes(double duration, double sampleInterval);
    // The first stage that finds something decides: faces (area-weighted centre), the largest
    // person, the largest salient region of those that stand out about as far as the one that
    // stands out most, else the centre. With the keypoint of the sample `before`, of boxes about
    // as large as the largest (7/10 of its area or more) the one nearest the subject there is
    // taken, and named the largest face.
    // Faces count when a second detector confirms them, or when they stand where a face was at
    // the sample before; the other faces found are added to `doubtful`, so the sample after can
    // vouch for them (a face found in their place makes them this sample's subject).
    static SubjectKeypoint detectSubject(SubjectDetector& detector, const QImage& frame, double mediaTime,
                                         const SubjectKeypoint* before = nullptr,
                                         std::vector<NormalizedBox>* doubtful = nullptr);
    // The keypoint of faces: their area-weighted centre and reach, the largest (or, of alike ones,
    // the one nearest the subject `before`) as the primary; nothing when their area is 0.
    static std::optional<SubjectKeypoint> keypointOfFaces(const std::vector<NormalizedBox>& faces, double mediaTime,
                                                          const SubjectKeypoint* before);
    // A face found at sample `now` makes the unconfirmed faces in its place at the sample before
    // (the last of `keypoints`, which found no face) that sample's subject.
    static void vouchForFaces(Keypoints& keypoints, const std::vector<NormalizedBox>& doubtful,
                              const SubjectKeypoint& now);
    // Jumps over 0.4 are followed at once, moves of 0.05 or more eased (0.7 old + 0.3 new), smaller
    // ones ignored.
    static Keypoints smoothKeypoints(const Keypoints& keypoints);
    // The fill that covers the target frame, and per axis an offset that centres the smoothed
    // focus, fill × (0.5 − focus) with the vertical focus counted from the top, held to the range
    // the fill allows, (fill − 1) / 2. The smoothing lags a moving subject, so each offset is then
    // limited to keep the subject's box as detected at that sample inside the frame. A sample that
    // found nothing keeps the framing before it. Keyframes thinned to changes over 0.02, led by
    // one at time 0 (value 0) unless the first sample is there; then the eased path is checked
    // against the subject's box between samples (see ReframePath.h), and a keyframe is kept or
    // added wherever the path would cut it. Aspects are width over height.
    static ReframeResult makeReframeResult(const Keypoints& keypoints, double sourceAspect, double targetAspect);

  private:
    // The requests waiting for one analysis: told its progress, and stopping it when all are gone.
    struct Run;

    std::shared_ptr<SubjectDetector> detector_;
    std::map<QString, std::shared_ptr<Run>> runs_; // by file, main thread
    QObject receiver_;
    AnalysisCache<Keypoints> cache_{maxCacheSize};
};

} // namespace cutova
