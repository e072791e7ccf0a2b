#include "analysis/AutoReframeService.h"

#include "analysis/ReframeCuts.h"
#include "analysis/ReframePath.h"

#include "media/Asset.h"
#include "media/AssetReader.h"
#include "media/FrameConversion.h"
#include "media/ImageGenerator.h"
#include "vision/SubjectDetection.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <span>

namespace cutova {

namespace {

// Frames are read at half their size on the longer side, within these bounds and never enlarged:
// a face of 80 px in the picture is then 40 px (27 px in a 4K picture), where the face stage's
// smallest is 24 px.
constexpr int kReframeReadSideLeast = 640;
constexpr int kReframeReadSideMost = 1280;

int reframeReadSide(const QSizeF& size) {
    const int longer = int(std::ceil(std::max(size.width(), size.height())));
    return std::min(longer, std::clamp(longer / 2, kReframeReadSideLeast, kReframeReadSideMost));
}
// A buffer serves a sample time when it is at most this much early.
constexpr double kReframeEarlyTolerance = 0.05;
// Pictures decoded for a sample: from the earliest that serves it to this much later (a picture
// at 10 fps falls within), and the clip's last ones.
constexpr double kReframeWantedReach = 0.12;
constexpr double kReframeWantedEnd = 0.3;

// The error kind of an analysis stopped because no one waits for it any more.
const QString kReframeCancelled = QStringLiteral("cancelled");

// Room kept between the subject's box and the frame's edge, as a fraction of the frame.
constexpr double kReframeEdgeRoom = 0.02;
// easeInOut (4t³, then mirrored) trails a straight line by at most 0.19 of the step between two
// keyframes: a subject moving steadily between samples runs that far ahead of the framing.
constexpr double kReframeEaseLead = 0.2;

// How far a head (hair, ears, chin) reaches beyond its face's box on each side, as a share of the
// box.
constexpr double kReframeHeadReach = 0.2;

// Boxes within this share of the largest one's area count as large as it, for keeping to the
// subject of the sample before.
constexpr double kReframeAlikeArea = 0.7;

// The box with the largest area; the earliest wins ties. Given where the subject stood at the
// sample before, the box nearest there among those about as large as the largest, so two alike
// subjects do not take turns from sample to sample.
const NormalizedBox* reframeLargest(const std::vector<NormalizedBox>& boxes, const SubjectKeypoint* before = nullptr) {
    const NormalizedBox* chosen = nullptr;
    for (const NormalizedBox& box : boxes)
        if (!chosen || box.area() > chosen->area()) chosen = &box;
    if (!chosen || !before || before->confidence <= 0.1) return chosen;
    const double least = kReframeAlikeArea * chosen->area();
    auto distance = [&](const NormalizedBox& box) {
        return std::hypot(box.midX() - before->primaryX, box.midY() - before->primaryY);
    };
    for (const NormalizedBox& box : boxes)
        if (box.area() >= least && distance(box) < distance(*chosen)) chosen = &box;
    return chosen;
}

// Whether the region `box` of `frame` is lights (lamps, windows, the sun on a wall): its bright
// part, a tenth of it or more, blown out to near white, and next to no colour anywhere in it. Saliency finds lights,
// but they are never what a shot is about; two of them may come as one region, the dark between
// them included.
bool reframeIsLight(const QImage& frame, const NormalizedBox& box) {
    const int w = frame.width(), h = frame.height();
    const int left = std::clamp(int(box.x * w), 0, w), right = std::clamp(int(std::ceil((box.x + box.width) * w)), 0, w);
    const int top = std::clamp(int((1 - box.y - box.height) * h), 0, h);
    const int bottom = std::clamp(int(std::ceil((1 - box.y) * h)), 0, h);
    if (right <= left || bottom <= top) return false;
    // A grid of at most 24 × 24 points is enough to tell.
    const int stepX = std::max(1, (right - left) / 24), stepY = std::max(1, (bottom - top) / 24);
    int points = 0, bright = 0, white = 0, coloured = 0;
    for (int y = top; y < bottom; y += stepY)
        for (int x = left; x < right; x += stepX) {
            const QRgb p = frame.pixel(x, y);
            const int least = std::min({qRed(p), qGreen(p), qBlue(p)}), most = std::max({qRed(p), qGreen(p), qBlue(p)});
            ++points;
            bright += qGray(p) >= 200;
            white += least >= 225;
            coloured += most - least >= 60;
        }
    // What stands out in it is bright, and that is blown-out white.
    return points > 0 && bright >= 0.1 * points && white >= 0.8 * bright && coloured <= 0.03 * points;
}

// The salient regions of `frame` that are not lights, or all of them when every one is.
std::vector<NormalizedBox> reframeWithoutLights(const QImage& frame, std::vector<NormalizedBox> regions) {
    std::vector<NormalizedBox> kept;
    for (const NormalizedBox& region : regions)
        if (!reframeIsLight(frame, region)) kept.push_back(region);
    return kept.empty() ? regions : kept;
}

// Regions that stand out at least this share as far as the one that stands out most count as
// salient objects beside it.
constexpr double kReframeStandingOutShare = 0.5;

// The salient regions that stand out about as far as the one that stands out most (see
// NormalizedBox::standsOut): on a busy photograph the texture is salient all over, in regions
// larger than a subject of a colour or brightness of its own that draws the eye at once. All of
// them when none was measured.
std::vector<NormalizedBox> reframeStandingOut(std::vector<NormalizedBox> regions) {
    double most = 0;
    for (const NormalizedBox& region : regions)
        most = std::max(most, region.standsOut);
    if (!(most > 0)) return regions;
    std::erase_if(regions, [most](const NormalizedBox& r) { return r.standsOut < kReframeStandingOutShare * most; });
    return regions;
}

SubjectKeypoint reframeKeypointOfBox(double mediaTime, const NormalizedBox& box, double confidence) {
    return {mediaTime, box.midX(), box.midY(), confidence, box.width / 2, box.height / 2,
            box.midX(),  box.midY(), box.width / 2, box.height / 2};
}

// A sample at which every stage came back empty says nothing of where the subject is.
bool reframeFoundSomething(const SubjectKeypoint& k) {
    return k.confidence > 0.1;
}

// A box this near the picture's edge (a fraction of the picture) touches it.
constexpr double kReframeEdgeTouch = 0.01;

// The stages see only what is in the picture: a subject leaving it is found cut off at the edge,
// smaller than it was and its middle short of its own, so it seems to slow down as it goes. A box
// (`centre`, `half`, on one axis) that touches one edge and is smaller than the one before
// (`halfBefore`) is that subject, as large as before and reaching past the edge.
void reframeBeyondTheEdge(double& centre, double& half, double halfBefore) {
    if (!(halfBefore > half)) return;
    const double low = centre - half, high = centre + half;
    if (low <= kReframeEdgeTouch && high < 1 - kReframeEdgeTouch)
        centre = high - halfBefore;
    else if (high >= 1 - kReframeEdgeTouch && low > kReframeEdgeTouch)
        centre = low + halfBefore;
    else
        return;
    half = halfBefore;
}

// A move this long between samples is a cut or another subject, not motion (as in the smoothing).
constexpr double kReframeJump = 0.4;

// Whether `k` holds a face of its own (the primary one), beside the box of all it found.
bool reframeHoldsFace(const SubjectKeypoint& k) {
    return k.primaryHalfWidth > 0 || k.primaryHalfHeight > 0;
}

// Whether the subject found at `b` lies `least` or farther from the one found at `a` (by default a
// jump away).
bool reframeJumped(const SubjectKeypoint& a, const SubjectKeypoint& b, double least = kReframeJump) {
    return reframeFoundSomething(a) && reframeFoundSomething(b) &&
           std::hypot(b.focusX - a.focusX, b.focusY - a.focusY) > least;
}

// A change that stood out at the subject's place was a cut when the subject found after it stands
// a jump away from before; or this far, when the change reached most of the place at once and the
// place was a face's, or the still points of a region on a busy ground: a tall frame of a wide
// picture is about a third of its width, and an ease between two samples across half of that
// loses the subject for a few pictures. (A subject moving off a plain ground that far changes its
// place a strip at a time; a camera swung about changes all of a salient region's place at once.)
constexpr double kReframeCutMove = 0.15;
constexpr double kReframeCutReach = 0.5;

// The middle of where the subject of `k` stands, as shares of the picture from its top left: of
// the face held when there is one, else of the subject's box, this share of it each way (a box
// reaches a little past its subject, to the background, which may change all the time); empty
// when nothing was found.
constexpr double kReframeSubjectMiddle = 0.6;
QRectF reframeSubjectArea(const SubjectKeypoint& k) {
    if (!reframeFoundSomething(k)) return {};
    const bool primary = reframeHoldsFace(k);
    const double x = primary ? k.primaryX : k.focusX, y = primary ? k.primaryY : k.focusY;
    const double w = kReframeSubjectMiddle * (primary ? k.primaryHalfWidth : k.halfWidth);
    const double h = kReframeSubjectMiddle * (primary ? k.primaryHalfHeight : k.halfHeight);
    return QRectF(x - w, 1 - y - h, 2 * w, 2 * h);
}

// The subject's box of `k` and the ground around it, as far again as half its size each way, as
// shares of the picture from its top left (see reframeSubjectArea).
QRectF reframeAroundSubject(const SubjectKeypoint& k) {
    const QRectF middle = reframeSubjectArea(k);
    if (middle.isEmpty()) return middle;
    const double grow = 2 / kReframeSubjectMiddle;
    const QPointF centre = middle.center();
    const double w = middle.width() * grow, h = middle.height() * grow;
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h) & QRectF(0, 0, 1, 1);
}

// The part of the stored picture that `area` (shares of the picture as shown, from its top left)
// shows under `transform`: a quarter turn or a mirror swaps or flips the shares; empty for any
// other turn, whose parts are no rectangles of the stored picture.
QRectF reframeStoredArea(const QRectF& area, const QTransform& transform) {
    if (area.isEmpty() || transform.isIdentity()) return area;
    const QTransform linear(transform.m11(), transform.m12(), transform.m21(), transform.m22(), 0, 0);
    auto zero = [](double v) { return std::abs(v) < 1e-9; };
    if (!(zero(linear.m12()) && zero(linear.m21())) && !(zero(linear.m11()) && zero(linear.m22()))) return {};
    const QRectF shown = linear.mapRect(QRectF(0, 0, 1, 1));
    const QRectF part(shown.left() + area.x() * shown.width(), shown.top() + area.y() * shown.height(),
                      area.width() * shown.width(), area.height() * shown.height());
    return linear.inverted().mapRect(part);
}

// The face stage misses a face that is plainly there for a sample or two (turned a little,
// blurred by its motion, on a busy ground): a weaker stage then answers with something else, or
// one face of a pair is found alone. A face seen on both sides of such a gap, where it was, was
// there all along; gaps up to this long (three samples missed) are bridged.
constexpr double kReframeFaceGap = 1.6;
// Pictures up to and including a sample's own that the watch of the subject's place starts from.
constexpr size_t kReframeWatchLead = 3;
// A weaker stage's answer in the clip's last picture this close after its last face is taken
// for the same miss, the face held where it was found.
constexpr double kReframeFaceEnd = 0.75;

// The face stage's answers: one face (0.5), several (1.0).
bool reframeOneFace(const SubjectKeypoint& k) {
    return std::abs(k.confidence - 0.5) < 1e-9;
}
bool reframeSeveralFaces(const SubjectKeypoint& k) {
    return std::abs(k.confidence - 1.0) < 1e-9;
}
bool reframeIsFace(const SubjectKeypoint& k) {
    return reframeOneFace(k) || reframeSeveralFaces(k);
}

// `a` and `b` blended at `u` (0…1): place, reach and the largest face.
SubjectKeypoint reframeBlend(const SubjectKeypoint& a, const SubjectKeypoint& b, double u, double mediaTime) {
    auto mix = [u](double p, double q) { return p + (q - p) * u; };
    SubjectKeypoint k = a;
    k.mediaTime = mediaTime;
    k.later.clear();
    k.focusX = mix(a.focusX, b.focusX);
    k.focusY = mix(a.focusY, b.focusY);
    k.spanX = mix(a.spanX, b.spanX);
    k.spanY = mix(a.spanY, b.spanY);
    k.halfWidth = mix(a.halfWidth, b.halfWidth);
    k.halfHeight = mix(a.halfHeight, b.halfHeight);
    k.primaryX = mix(a.primaryX, b.primaryX);
    k.primaryY = mix(a.primaryY, b.primaryY);
    k.primaryHalfWidth = mix(a.primaryHalfWidth, b.primaryHalfWidth);
    k.primaryHalfHeight = mix(a.primaryHalfHeight, b.primaryHalfHeight);
    return k;
}

// Widens the span of `k` (about its focus) to cover that of `other` too, on both axes.
void reframeReachOver(SubjectKeypoint& k, const SubjectKeypoint& other) {
    auto cover = [](double& centre, double& half, double otherCentre, double otherHalf) {
        const double low = std::min(centre - half, otherCentre - otherHalf);
        const double high = std::max(centre + half, otherCentre + otherHalf);
        centre = (low + high) / 2;
        half = (high - low) / 2;
    };
    cover(k.focusX, k.halfWidth, other.focusX, other.halfWidth);
    cover(k.focusY, k.halfHeight, other.focusY, other.halfHeight);
    k.spanX = k.focusX;
    k.spanY = k.focusY;
}

// Whether the largest faces of `a` and `b` are one face that moved at most as a walk does (two
// face widths, and a quarter of the picture a second), never as far as a jump.
bool reframeFaceStayed(const SubjectKeypoint& a, const SubjectKeypoint& b) {
    const double width = 2 * std::max(a.primaryHalfWidth, b.primaryHalfWidth);
    const double reach = std::min(kReframeJump, 2 * width + 0.25 * std::abs(b.mediaTime - a.mediaTime));
    return std::hypot(a.primaryX - b.primaryX, a.primaryY - b.primaryY) < reach;
}

// Whether the faces of `k` lie within the reach of all the faces of `around` (blended in time).
bool reframeAmong(const SubjectKeypoint& k, const SubjectKeypoint& around) {
    constexpr double slack = 0.02;
    return k.focusX - k.halfWidth >= around.focusX - around.halfWidth - slack &&
           k.focusX + k.halfWidth <= around.focusX + around.halfWidth + slack &&
           k.focusY - k.halfHeight >= around.focusY - around.halfHeight - slack &&
           k.focusY + k.halfHeight <= around.focusY + around.halfHeight + slack;
}

// Bridges the face stage's misses in `keypoints` (time order): a weaker stage's answer between
// two sightings of one face becomes that face, moved on between them; a face found alone between
// two sightings of several faces around it keeps the others; samples that found nothing just
// before a face take its place; and in the last picture, looked at after the samples
// (`lastPictures`), a weaker answer shortly after the last face holds it.
void reframeBridgeFaces(AutoReframeService::Keypoints& keypoints, const std::vector<bool>& lastPictures) {
    std::vector<size_t> faces;
    for (size_t i = 0; i < keypoints.size(); ++i)
        if (reframeIsFace(keypoints[i])) faces.push_back(i);
    if (faces.empty()) return;
    for (size_t f = 1; f < faces.size(); ++f) {
        const SubjectKeypoint a = keypoints[faces[f - 1]], b = keypoints[faces[f]];
        const double span = b.mediaTime - a.mediaTime;
        if (faces[f] == faces[f - 1] + 1 || !(span > 0) || span > kReframeFaceGap || !reframeFaceStayed(a, b)) continue;
        for (size_t i = faces[f - 1] + 1; i < faces[f]; ++i)
            keypoints[i] = reframeBlend(a, b, (keypoints[i].mediaTime - a.mediaTime) / span, keypoints[i].mediaTime);
    }
    // Samples that found nothing just before a face (after a cut, the face stage taking a moment
    // to find the new face): the face was there already.
    for (const size_t f : faces)
        for (size_t i = f; i-- > 0 && keypoints[i].confidence <= 0.1 &&
                           keypoints[f].mediaTime - keypoints[i].mediaTime <= kReframeFaceGap;)
            keypoints[i] = reframeBlend(keypoints[f], keypoints[f], 0, keypoints[i].mediaTime);
    // Several faces on both sides of a run of samples that found fewer of them, or before a run
    // that ends the clip.
    for (size_t i = 0; i < keypoints.size();) {
        if (!reframeSeveralFaces(keypoints[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < keypoints.size() && reframeOneFace(keypoints[j])) ++j;
        const bool toEnd = j >= keypoints.size();
        if (j == i + 1 || (!toEnd && !reframeSeveralFaces(keypoints[j])) ||
            keypoints[j - (toEnd ? 1 : 0)].mediaTime - keypoints[i].mediaTime > kReframeFaceGap) {
            i = j;
            continue;
        }
        const SubjectKeypoint a = keypoints[i], b = toEnd ? a : keypoints[j];
        const double span = toEnd ? 1 : b.mediaTime - a.mediaTime;
        auto at = [&](double t) { return toEnd ? 0.0 : (t - a.mediaTime) / span; };
        bool among = span > 0;
        for (size_t m = i + 1; m < j && among; ++m)
            among = reframeAmong(keypoints[m], reframeBlend(a, b, at(keypoints[m].mediaTime), 0));
        if (among)
            for (size_t m = i + 1; m < j; ++m) {
                SubjectKeypoint all = reframeBlend(a, b, at(keypoints[m].mediaTime), keypoints[m].mediaTime);
                const SubjectKeypoint& own = keypoints[m];
                all.primaryX = own.primaryX;
                all.primaryY = own.primaryY;
                all.primaryHalfWidth = own.primaryHalfWidth;
                all.primaryHalfHeight = own.primaryHalfHeight;
                // The others kept where they were last seen, and the faces found here where
                // they are now: a face that walked on reaches past the others' old span.
                reframeReachOver(all, own);
                keypoints[m] = all;
            }
        i = j;
    }
    for (size_t i = faces.back() + 1; i < keypoints.size(); ++i)
        if (lastPictures[i] && keypoints[i].mediaTime - keypoints[faces.back()].mediaTime <= kReframeFaceEnd)
            keypoints[i] = reframeBlend(keypoints[faces.back()], keypoints[faces.back()], 0, keypoints[i].mediaTime);
}

// The samples of `sampled` with the subject seen between them (the clip's last picture) as
// samples of their own, in time order, the face stage's misses bridged.
AutoReframeService::Keypoints reframeSamplesOf(const AutoReframeService::Keypoints& sampled) {
    AutoReframeService::Keypoints keypoints;
    keypoints.reserve(sampled.size());
    std::vector<bool> seenLater;
    for (const SubjectKeypoint& k : sampled) {
        keypoints.push_back(k);
        keypoints.back().later.clear();
        seenLater.push_back(false);
        for (const SubjectKeypoint& seen : k.later) {
            keypoints.push_back(seen);
            keypoints.back().later.clear();
            seenLater.push_back(true);
        }
    }
    // Several faces are framed about the middle of their span, so they fit together wherever
    // they fit side by side.
    for (SubjectKeypoint& k : keypoints)
        if (k.spanned) {
            k.focusX = k.spanX;
            k.focusY = k.spanY;
        }
    reframeBridgeFaces(keypoints, seenLater);
    return keypoints;
}

// A face's box holds the eyes, nose and mouth; the framing holds the head around it as far as the
// frame (the clip `fill` times its size, cropped on the axes said) has room for it, so faces
// that fit together stay together.
void reframeAddHeads(AutoReframeService::Keypoints& keypoints, double fill, bool croppedX, bool croppedY) {
    const double most = (0.5 - kReframeEdgeRoom) / fill;
    auto grow = [most](double& half, double by, bool cropped) {
        half = cropped ? std::max(half, std::min(half + by, most)) : half + by;
    };
    for (SubjectKeypoint& k : keypoints) {
        if (!reframeIsFace(k)) continue;
        const double dx = kReframeHeadReach * 2 * k.primaryHalfWidth, dy = kReframeHeadReach * 2 * k.primaryHalfHeight;
        grow(k.halfWidth, dx, croppedX);
        grow(k.primaryHalfWidth, dx, croppedX);
        grow(k.halfHeight, dy, croppedY);
        grow(k.primaryHalfHeight, dy, croppedY);
    }
}

// One axis of the framing: the slack the fill leaves and the offsets over the samples.
struct ReframeAxis {
    double fill = 1;
    double range = 0;
    double SubjectKeypoint::*focus;
    double SubjectKeypoint::*half;
    double SubjectKeypoint::*primary;
    double SubjectKeypoint::*primaryHalf;

    // A subject at `focus` (0…1 of the clip) stands at fill × (focus − 0.5) + offset of the frame
    // from its middle, so fill × (0.5 − focus) centres it.
    double offset(const SubjectKeypoint& raw, const SubjectKeypoint& smoothed, double step) const {
        if (range <= 0) return 0;
        double value = std::clamp(fill * (0.5 - smoothed.*focus), -range, range);
        // The smoothing lags a moving subject: hold the box found at this sample inside the frame.
        const double room = 0.5 - fill * raw.*half - kReframeEdgeRoom - kReframeEaseLead * fill * step;
        const double centred = fill * (0.5 - raw.*focus);
        if (room > 0) value = std::clamp(value, centred - room, centred + room);
        else value = centred;
        return std::clamp(value, -range, range);
    }
};

} // namespace

AutoReframeService::AutoReframeService(std::shared_ptr<SubjectDetector> detector)
    : detector_(detector ? std::move(detector) : makeOpenCVSubjectDetector()) {}

AutoReframeService& AutoReframeService::shared() {
    static AutoReframeService service;
    return service;
}

struct AutoReframeService::Run {
    std::atomic_bool stop{false};
    // Main thread only. A null context stands for a caller that never abandons its request.
    struct Listener {
        QPointer<QObject> context;
        bool hasContext = false;
        Progress progress;
    };
    std::vector<Listener> listeners;
};

void AutoReframeService::analyze(const QUrl& url, double sampleInterval, QObject* context, Reply reply,
                                 Progress progress) {
    const QString key = url.toString();
    std::shared_ptr<Run>& slot = runs_[key];
    // A stopped analysis is not joined: its end only makes way for a new one.
    if (!slot || slot->stop) slot = std::make_shared<Run>();
    std::shared_ptr<Run> run = slot;
    run->listeners.push_back({context, context != nullptr, std::move(progress)});
    if (context)
        QObject::connect(context, &QObject::destroyed, &receiver_, [run, context] {
            const bool anyoneLeft = std::any_of(run->listeners.begin(), run->listeners.end(), [&](const Run::Listener& l) {
                return !l.hasContext || (l.context && l.context.data() != context);
            });
            if (!anyoneLeft) run->stop = true;
        });
    std::shared_ptr<SubjectDetector> detector = detector_;
    QObject* receiver = &receiver_;
    auto analysis = [url, sampleInterval, detector, run, receiver] {
        return sampleKeypoints(url, sampleInterval, *detector, [run, receiver](double fraction) {
            QMetaObject::invokeMethod(
                receiver,
                [run, fraction] {
                    for (const Run::Listener& l : run->listeners)
                        if (l.progress && (!l.hasContext || l.context)) l.progress(fraction);
                },
                Qt::QueuedConnection);
            return !run->stop;
        });
    };
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    cache_.request(url, context, std::move(analysis),
                   [this, key, run, url, sampleInterval, guard, hasContext, reply](const Result<Keypoints>& answer) {
                       if (auto it = runs_.find(key); it != runs_.end() && it->second == run) runs_.erase(it);
                       // Joined an analysis that others abandoned just before: this request
                       // still stands, so it asks again.
                       if (!answer && answer.error().kind == kReframeCancelled && !run->stop &&
                           (!hasContext || guard)) {
                           analyze(url, sampleInterval, guard.data(), reply);
                           return;
                       }
                       reply(answer);
                   });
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

namespace {

// A face a sample away is about as large: it comes nearer or goes further only so fast.
constexpr double kReframeFaceGrowth = 1.5;

// Whether `face` stands where the face `before` stood, a sample away: about as large, its centre
// within two widths of that face (a walk across a wide shot in a few seconds). The reach is the
// face's before, not the new one's: a large texture beside a face is not that face.
bool reframeSameBox(const NormalizedBox& before, const NormalizedBox& face) {
    if (face.width > kReframeFaceGrowth * before.width || face.width * kReframeFaceGrowth < before.width)
        return false;
    return std::hypot(face.midX() - before.midX(), face.midY() - before.midY()) < 2 * before.width;
}

// The same for the face held at keypoint `k`.
bool reframeSameFace(const NormalizedBox& face, const SubjectKeypoint& k) {
    if (k.confidence < 0.5 || k.confidence > 1.0 || k.primaryHalfWidth <= 0) return false;
    const NormalizedBox held{k.primaryX - k.primaryHalfWidth, k.primaryY - k.primaryHalfHeight,
                             2 * k.primaryHalfWidth, 2 * k.primaryHalfHeight};
    return reframeSameBox(held, face);
}

} // namespace

void AutoReframeService::vouchForFaces(Keypoints& keypoints, const std::vector<NormalizedBox>& doubtful,
                                              const SubjectKeypoint& now) {
    if (keypoints.empty() || doubtful.empty() || keypoints.back().confidence >= 0.5 || now.confidence < 0.5 ||
        now.confidence > 1.0)
        return;
    std::vector<NormalizedBox> vouched;
    for (const NormalizedBox& face : doubtful)
        if (reframeSameFace(face, now)) vouched.push_back(face);
    const SubjectKeypoint* before = keypoints.size() >= 2 ? &keypoints[keypoints.size() - 2] : nullptr;
    if (auto k = keypointOfFaces(vouched, keypoints.back().mediaTime, before)) keypoints.back() = *k;
}

std::optional<SubjectKeypoint> AutoReframeService::keypointOfFaces(const std::vector<NormalizedBox>& faces,
                                                                   double mediaTime, const SubjectKeypoint* before) {
    double area = 0, x = 0, y = 0;
    for (const NormalizedBox& face : faces) {
        const double a = face.area();
        area += a;
        x += face.midX() * a;
        y += face.midY() * a;
    }
    if (!(area > 0)) return std::nullopt;
    SubjectKeypoint k{mediaTime, x / area, y / area, std::min(double(faces.size()) * 0.5, 1.0)};
    // The face that goes on from the one held at the sample before (near it and about as large)
    // stays the one held when all cannot be, rather than a larger face that comes and goes.
    const NormalizedBox* held = nullptr;
    if (before && reframeIsFace(*before) && before->primaryHalfWidth > 0)
        for (const NormalizedBox& face : faces) {
            const double ratio = face.width / (2 * before->primaryHalfWidth);
            auto distance = [&](const NormalizedBox& f) {
                return std::hypot(f.midX() - before->primaryX, f.midY() - before->primaryY);
            };
            if (ratio > 0.6 && ratio < 1.6 && reframeSameFace(face, *before) && (!held || distance(face) < distance(*held)))
                held = &face;
        }
    const NormalizedBox& largest = held ? *held : *reframeLargest(faces, before);
    k.primaryX = largest.midX();
    k.primaryY = largest.midY();
    k.primaryHalfWidth = largest.width / 2;
    k.primaryHalfHeight = largest.height / 2;
    // All the faces are the subject: the span they cover, and their reach from its middle.
    double left = 1, right = 0, bottom = 1, top = 0;
    for (const NormalizedBox& face : faces) {
        left = std::min(left, face.x);
        right = std::max(right, face.x + face.width);
        bottom = std::min(bottom, face.y);
        top = std::max(top, face.y + face.height);
    }
    k.spanned = faces.size() > 1;
    k.spanX = k.spanned ? (left + right) / 2 : k.focusX;
    k.spanY = k.spanned ? (bottom + top) / 2 : k.focusY;
    k.halfWidth = std::max(right - k.spanX, k.spanX - left);
    k.halfHeight = std::max(top - k.spanY, k.spanY - bottom);
    return k;
}

namespace {

// The subject as the stages after the face stage see it: the largest person, else the largest
// salient region, else the centre.
SubjectKeypoint reframeSubjectBesideFaces(SubjectDetector& detector, const QImage& frame, double mediaTime,
                                          const SubjectKeypoint* before) {
    const auto people = detector.people(frame);
    if (const NormalizedBox* person = reframeLargest(people, before))
        return reframeKeypointOfBox(mediaTime, *person, 0.6);
    const auto salient = reframeStandingOut(reframeWithoutLights(frame, detector.salientObjects(frame)));
    if (const NormalizedBox* region = reframeLargest(salient, before))
        return reframeKeypointOfBox(mediaTime, *region, 0.4);
    return {mediaTime, 0.5, 0.5, 0.1};
}

// What a sample's faces rest on: whether a face found there was confirmed, and when its subject
// is faces, what the other stages saw, for when those faces turn out to be none.
struct ReframeFaceGrounds {
    bool confirmed = false;
    std::optional<SubjectKeypoint> otherwise;
    bool fresh = false; // looked at after a cut, the sample before saying nothing of it
    // Every face the face stage found, and those the keypoint was made of (none when it was
    // made otherwise).
    std::vector<NormalizedBox> found, held;
};

// One look at `frame`: the subject as `detectSubject` finds it, with its grounds.
SubjectKeypoint reframeLook(SubjectDetector& detector, const QImage& frame, double mediaTime,
                            const SubjectKeypoint* before, std::vector<NormalizedBox>* doubtful,
                            ReframeFaceGrounds* grounds) {
    // Confirmed faces, and unconfirmed ones where the face of the sample before was, when it is
    // not found confirmed here (a face moving past a texture leaves the texture behind where it
    // was); the others are handed back, for the sample after to vouch for.
    const std::vector<NormalizedBox> found = detector.faces(frame);
    const bool beforeFound =
        before && std::any_of(found.begin(), found.end(), [&](const NormalizedBox& face) {
            return face.confirmed && reframeSameFace(face, *before);
        });
    std::vector<NormalizedBox> faces;
    bool confirmed = false;
    for (const NormalizedBox& face : found) {
        confirmed = confirmed || face.confirmed;
        if (face.confirmed || (before && !beforeFound && reframeSameFace(face, *before)))
            faces.push_back(face);
        else if (doubtful) doubtful->push_back(face);
    }
    if (auto k = AutoReframeService::keypointOfFaces(faces, mediaTime, before)) {
        if (grounds)
            *grounds = {confirmed, reframeSubjectBesideFaces(detector, frame, mediaTime, before), false,
                        found, faces};
        return *k;
    }
    if (grounds) *grounds = {false, std::nullopt, false, found, {}};
    return reframeSubjectBesideFaces(detector, frame, mediaTime, before);
}

// Whether the face `face` held at sample `i` is confirmed at two samples at least and at half of
// those that find it, following it sample by sample either way while the face stage finds it
// there, up to a cut.
bool reframeFaceTrackConfirmed(const std::vector<ReframeFaceGrounds>& grounds, size_t i,
                               const NormalizedBox& face) {
    int found = 1, confirmed = face.confirmed;
    for (const int step : {-1, 1}) {
        NormalizedBox last = face;
        for (size_t j = i;;) {
            // A cut starts a new shot: the sample looked at after it and those before are apart.
            if (step < 0 ? (j == 0 || grounds[j].fresh) : (j + 1 >= grounds.size() || grounds[j + 1].fresh))
                break;
            j = step < 0 ? j - 1 : j + 1;
            const NormalizedBox* same = nullptr;
            for (const NormalizedBox& f : grounds[j].found)
                if (reframeSameBox(last, f) &&
                    (!same || std::hypot(f.midX() - last.midX(), f.midY() - last.midY()) <
                                  std::hypot(same->midX() - last.midX(), same->midY() - last.midY())))
                    same = &f;
            if (!same) break;
            ++found;
            confirmed += same->confirmed;
            last = *same;
        }
    }
    return confirmed >= 2 && 2 * confirmed >= found;
}

// A face beside others is held to what holds for a face alone (below): a texture the other
// detectors take for a face once in a while (a letter of a page of text) is found over and over
// where it is, and beside real faces it would widen their span at the samples that confirm it.
// Such faces are left out of those samples.
void reframeDropLoneFaces(AutoReframeService::Keypoints& keypoints,
                          std::vector<ReframeFaceGrounds>& grounds) {
    for (size_t i = 0; i < keypoints.size(); ++i) {
        const std::vector<NormalizedBox>& held = grounds[i].held;
        if (held.size() < 2 || !reframeSeveralFaces(keypoints[i])) continue;
        std::vector<NormalizedBox> kept;
        for (const NormalizedBox& face : held)
            if (reframeFaceTrackConfirmed(grounds, i, face)) kept.push_back(face);
        if (kept.empty() || kept.size() == held.size()) continue;
        const SubjectKeypoint* before = i > 0 ? &keypoints[i - 1] : nullptr;
        if (auto k = AutoReframeService::keypointOfFaces(kept, keypoints[i].mediaTime, before)) {
            k->later = keypoints[i].later;
            keypoints[i] = *k;
            grounds[i].held = std::move(kept);
        }
    }
}

// A face is confirmed by the other detectors at most of the samples that hold it, and at more
// than one; a texture they take for a face once in a while is carried on by the samples that take
// an unconfirmed find where a face was, and vouch for the one before. So the samples holding one
// face (each within a short gap of the one before, the face having stayed, no cut between) are
// that face only when at least two and at least half of them found it confirmed. Those that fall
// short take what the other stages saw.
void reframeKeepConfirmedRuns(AutoReframeService::Keypoints& keypoints,
                              const std::vector<ReframeFaceGrounds>& grounds) {
    std::vector<size_t> run;
    size_t confirmed = 0;
    auto settle = [&] {
        if (confirmed < 2 || 2 * confirmed < run.size())
            for (const size_t k : run)
                keypoints[k] = *grounds[k].otherwise;
        run.clear();
        confirmed = 0;
    };
    bool cutSince = false;
    for (size_t i = 0; i < keypoints.size(); ++i) {
        cutSince = cutSince || grounds[i].fresh;
        if (!reframeIsFace(keypoints[i]) || !grounds[i].otherwise) continue;
        if (!run.empty()) {
            const SubjectKeypoint& last = keypoints[run.back()];
            if (cutSince || keypoints[i].mediaTime - last.mediaTime > kReframeFaceGap ||
                !reframeFaceStayed(last, keypoints[i]))
                settle();
        }
        run.push_back(i);
        confirmed += grounds[i].confirmed;
        cutSince = false;
    }
    if (!run.empty()) settle();
}

// The first picture after a cut may show the new shot's face too soft or too small for the face
// stage, which finds it at the next sample. When that sample follows within `within` seconds,
// the face was the subject from the cut on: the picture after the cut takes it, and the framing
// switches at the cut instead of easing across from what the other stages made of that picture.
// A person found there is a subject of its own and stays.
void reframeFaceFromTheCut(AutoReframeService::Keypoints& keypoints,
                           const std::vector<ReframeFaceGrounds>& grounds, double within) {
    for (size_t i = 0; i + 1 < keypoints.size(); ++i) {
        SubjectKeypoint& after = keypoints[i];
        const SubjectKeypoint& next = keypoints[i + 1];
        if (!grounds[i].fresh || grounds[i + 1].fresh || reframeIsFace(after) || after.confidence >= 0.6 ||
            !reframeIsFace(next) || next.mediaTime - after.mediaTime > within + 1e-6)
            continue;
        SubjectKeypoint face = next;
        face.mediaTime = after.mediaTime;
        face.later = after.later;
        after = std::move(face);
    }
}

} // namespace

SubjectKeypoint AutoReframeService::detectSubject(SubjectDetector& detector, const QImage& frame,
                                                  double mediaTime, const SubjectKeypoint* before,
                                                  std::vector<NormalizedBox>* doubtful) {
    return reframeLook(detector, frame, mediaTime, before, doubtful, nullptr);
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

    const int side = reframeReadSide(size);
    auto reader = AssetReader::forVideo(track, QSize(side, side));
    if (!reader->startReading()) {
        if (const auto& error = reader->error()) return Failure(*error);
        return keypoints;
    }
    const QTransform transform = track.preferredTransform();
    size_t next = 0;
    // The unconfirmed faces of the last sample, which a face found in their place now confirms.
    std::vector<NormalizedBox> doubtfulBefore;
    // What each keypoint's faces rest on.
    std::vector<ReframeFaceGrounds> grounds;
    const double frameDuration = track.nominalFrameRate() > 0 ? 1.0 / track.nominalFrameRate() : 0;
    // From each look on, the subject's place is watched for a cut the whole picture does not show.
    ReframeSubjectWatch subjectWatch, steadyWatch;
    // Looked at as shown, so the focus is on the axes the renderer draws. `fresh`: after a cut,
    // where the subject stood before says nothing of where it stands now.
    // The pictures decoded last, up to the one in hand, none from before a cut: what the watch of
    // the subject's place starts from at a look at the picture in hand.
    std::vector<UnconvertedPicture> recent;
    auto look = [&](const QImage& image, double t, bool fresh,
                    std::span<const UnconvertedPicture> lead = {}) {
        const QImage frame = transform.isIdentity() ? image : applyDisplayTransform(image, transform);
        std::vector<NormalizedBox> doubtful;
        const SubjectKeypoint* before = keypoints.empty() || fresh ? nullptr : &keypoints.back();
        ReframeFaceGrounds found;
        const SubjectKeypoint k = reframeLook(detector, frame, t, before, &doubtful, &found);
        found.fresh = fresh;
        if (!fresh && !keypoints.empty() && !reframeIsFace(keypoints.back())) {
            // Vouched for, the sample before keeps what it saw in case this face is none.
            const SubjectKeypoint seen = keypoints.back();
            vouchForFaces(keypoints, doubtfulBefore, k);
            if (reframeIsFace(keypoints.back()))
                grounds.back() = {false, seen, grounds.back().fresh, grounds.back().found, {}};
        }
        keypoints.push_back(k);
        grounds.push_back(found);
        doubtfulBefore = std::move(doubtful);
        const QRectF area = reframeStoredArea(reframeSubjectArea(k), transform);
        subjectWatch.start(area, lead);
        // A salient region or a person's box may reach well past its subject onto a busy ground
        // whose changes hide a cut at the subject's place, or hold the subject alone, the busy
        // ground just around it: the points of it and of the ground around it, as far again as
        // half its size, that stand still are watched too.
        steadyWatch.startAtSteadyPoints(reframeIsFace(k) ? QRectF() : reframeStoredArea(reframeAroundSubject(k), transform),
                                        lead);
    };
    // Looks at a sample; when the subject moved far since the sample before and its place changed
    // at once between them, that was a cut: the pictures either side are looked at first.
    auto lookAtSample = [&](const QImage& image, double t, bool fresh) {
        // The still points changing at once tell a cut more surely than the subject's place
        // changing: they are taken first.
        const ReframeSubjectWatch* watch = steadyWatch.cutSeen()    ? &steadyWatch
                                           : subjectWatch.cutSeen() ? &subjectWatch
                                                                    : nullptr;
        if (fresh || keypoints.empty() || !watch) {
            look(image, t, fresh, fresh ? std::span<const UnconvertedPicture>() : std::span(recent));
            return;
        }
        // The look restarts the watches: what they saw is kept first.
        const SubjectKeypoint earlier = keypoints.back();
        const ReframeFaceGrounds earlierGrounds = grounds.back();
        const std::vector<NormalizedBox> earlierDoubtful = doubtfulBefore;
        const ReframeSubjectWatch seen = *watch;
        look(image, t, false, recent);
        const bool steadyPoints = watch == &steadyWatch,
                   faces = reframeIsFace(earlier) && reframeIsFace(keypoints.back());
        if (!reframeJumped(earlier, keypoints.back()) &&
            !((steadyPoints || faces) && reframeJumped(earlier, keypoints.back(), kReframeCutMove) &&
              seen.cutMovedShare() >= kReframeCutReach))
            return;
        const auto [before, after] = seen.cutSides(url, side, frameDuration);
        if (before.image.isNull() || after.image.isNull() || !(before.time > earlier.mediaTime - 1e-6) ||
            !(after.time <= t + 1e-6))
            return;
        keypoints.pop_back();
        keypoints.back() = earlier;
        grounds.pop_back();
        grounds.back() = earlierGrounds;
        doubtfulBefore = earlierDoubtful;
        // A cut just after the sample before has that sample for its last picture before it.
        if (before.time > earlier.mediaTime + 1e-6) look(before.image, before.time, false);
        if (after.time < t - 1e-6) {
            look(after.image, after.time, true);
            look(image, t, false);
        } else {
            look(image, t, true);
        }
    };
    // Every picture decoded is glanced at for cuts, and only the pictures looked at are converted.
    // Away from the samples and the clip's end, the pictures nothing else is decoded from are not
    // decoded at all: an encoder starts a new scene with a picture the next ones are decoded
    // from, so a cut is still seen where it is.
    std::vector<MediaTime> wanted;
    for (const double t : times)
        wanted.push_back(MediaTime::fromSeconds(t - kReframeEarlyTolerance));
    wanted.push_back(MediaTime::fromSeconds(duration - kReframeWantedEnd));
    reader->decodeUnreferencedOnlyNear(std::move(wanted), MediaTime::fromSeconds(kReframeWantedReach));
    ReframeCutWatch cuts;
    std::optional<UnconvertedPicture> previous;
    QImage previousGlance;
    // A cut between the first two pictures is taken back at the third when the change went on:
    // the look it started afresh (then no longer fresh, or dropped when it was no sample's).
    size_t decoded = 0, firstCutLook = 0;
    bool firstCut = false, firstCutAtSample = false;
    while (next < times.size()) {
        auto picture = reader->nextPicture();
        if (!picture) break;
        const double t = picture->presentationTime.seconds();
        const bool sample = t >= times[next] - kReframeEarlyTolerance;
        QImage glance = picture->brightnessGlance(ReframeCutWatch::glanceSize());
        const bool cut = cuts.cutAt(glance) && previous;
        ++decoded;
        if (firstCut && decoded == 3) {
            if (cuts.firstChangeWentOn() && firstCutLook + 1 == grounds.size()) {
                if (firstCutAtSample) {
                    grounds.back().fresh = false;
                } else {
                    keypoints.pop_back();
                    grounds.pop_back();
                }
            }
            firstCut = false;
        }
        if (cut && decoded == 2) {
            firstCut = true;
            firstCutLook = grounds.size();
            firstCutAtSample = sample;
        }
        if (cut) recent.clear();
        if (recent.size() >= kReframeWatchLead) recent.erase(recent.begin());
        recent.push_back(*picture);
        if (!cut) {
            subjectWatch.see(*picture);
            steadyWatch.see(*picture);
        }
        // A hard cut between samples is looked at on both sides, so the framing changes with it:
        // the last picture before it and the first after.
        bool lookedAfter = false;
        if (cut) {
            const double before = previous->presentationTime.seconds();
            // A cut the encoder did not start with a picture of its own may lie among the
            // pictures left undecoded just before this one.
            // Such an encoder is not trusted again: from here on every picture is decoded.
            ReframeCutSides sides;
            if (!picture->intraCoded() && frameDuration > 0 && t - before > 1.5 * frameDuration) {
                sides = reframeCutInGap(url, side, before, t, frameDuration, previousGlance, glance);
                reader->decodeUnreferencedOnlyNear({}, MediaTime::zero());
            }
            if (sides.before.image.isNull() &&
                (keypoints.empty() || keypoints.back().mediaTime < before - 1e-6))
                sides.before = {before, previous->image()};
            if (!sides.before.image.isNull()) look(sides.before.image, sides.before.time, false);
            if (!sides.after.image.isNull()) {
                look(sides.after.image, sides.after.time, true);
                lookedAfter = true;
            }
        }
        const QImage image = sample || (cut && !lookedAfter) ? picture->image() : QImage();
        if (cut && !lookedAfter && !sample && !image.isNull()) look(image, t, true);
        previous = std::move(picture);
        previousGlance = std::move(glance);
        if (!sample) continue;
        if (!image.isNull() && !(cut && !keypoints.empty() && keypoints.back().mediaTime == t))
            lookAtSample(image, t, cut && !lookedAfter);
        ++next;
        if (keepGoing && !keepGoing(double(next) / double(times.size()))) {
            reader->cancelReading();
            return Failure(Error{kReframeCancelled, url.toString(), QStringLiteral("The analysis was cancelled.")});
        }
    }
    reframeDropLoneFaces(keypoints, grounds);
    reframeKeepConfirmedRuns(keypoints, grounds);
    reframeFaceFromTheCut(keypoints, grounds, sampleInterval);
    // The sample times may stop up to an interval before the end: the subject is looked for in
    // the last picture too, so the framing knows where it went.
    if (next >= times.size() && !keypoints.empty()) {
        std::optional<UnconvertedPicture> last;
        while (auto picture = reader->nextPicture())
            last = std::move(picture);
        const QImage image = last ? last->image() : QImage();
        if (!image.isNull() &&
            last->presentationTime.seconds() - keypoints.back().mediaTime > 2 * kReframeEarlyTolerance) {
            const QImage frame = transform.isIdentity() ? image : applyDisplayTransform(image, transform);
            keypoints.back().later.push_back(
                detectSubject(detector, frame, last->presentationTime.seconds(), &keypoints.back()));
        }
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

ReframeResult AutoReframeService::makeReframeResult(const Keypoints& sampled, double sourceAspect,
                                                    double targetAspect) {
    ReframeResult result;
    if (sampled.empty()) return result;
    Keypoints keypoints = reframeSamplesOf(sampled);
    // The renderer moves the picture down the screen for a positive vertical offset, while focus
    // counts up from the bottom: the vertical axis is worked out from the top, as it is drawn.
    for (SubjectKeypoint& k : keypoints) {
        k.focusY = 1 - k.focusY;
        k.primaryY = 1 - k.primaryY;
    }
    ReframeAxis x{1, 0, &SubjectKeypoint::focusX, &SubjectKeypoint::halfWidth, &SubjectKeypoint::primaryX,
                  &SubjectKeypoint::primaryHalfWidth};
    ReframeAxis y{1, 0, &SubjectKeypoint::focusY, &SubjectKeypoint::halfHeight, &SubjectKeypoint::primaryY,
                  &SubjectKeypoint::primaryHalfHeight};
    if (targetAspect >= sourceAspect) {
        // The frame is relatively wider: the clip overflows it vertically.
        result.fillScale = targetAspect / sourceAspect;
        y.range = (result.fillScale - 1) / 2;
    } else {
        result.fillScale = sourceAspect / targetAspect;
        x.range = (result.fillScale - 1) / 2;
    }
    x.fill = y.fill = result.fillScale;
    reframeAddHeads(keypoints, result.fillScale, x.range > 0, y.range > 0);
    const auto smoothed = smoothKeypoints(keypoints);
    // How far the subject moves to or from its neighbours, on one axis.
    auto step = [&](size_t i, double SubjectKeypoint::*focus) {
        double d = 0;
        if (i > 0) d = std::abs(keypoints[i].*focus - keypoints[i - 1].*focus);
        if (i + 1 < keypoints.size()) d = std::max(d, std::abs(keypoints[i + 1].*focus - keypoints[i].*focus));
        return d;
    };
    // The sampling interval, and how long the clip may go on after the last sample (up to an
    // interval, a whole number of which may fill the clip, or 0.01 s after one put at its end).
    double tail = 0, interval = 0;
    if (keypoints.size() >= 2) {
        std::vector<double> gaps;
        for (size_t i = 1; i < keypoints.size(); ++i)
            gaps.push_back(keypoints[i].mediaTime - keypoints[i - 1].mediaTime);
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        interval = gaps[gaps.size() / 2];
        // The clip's last picture, when it was looked at, ends the clip.
        const bool lastPicture = !sampled.back().later.empty();
        tail = !lastPicture &&
                       (keypoints.back().mediaTime - keypoints[keypoints.size() - 2].mediaTime) >= 0.9 * interval
                   ? interval
                   : 0.02;
    }
    for (ReframeAxis* axis : {&x, &y}) {
        std::vector<PropertyKeyframe>& list = axis == &x ? result.positionKeyframes : result.positionYKeyframes;
        std::vector<ReframeSample> samples;
        samples.reserve(keypoints.size());
        for (size_t i = 0; i < keypoints.size(); ++i) {
            const SubjectKeypoint& k = keypoints[i];
            ReframeSample s;
            s.time = k.mediaTime;
            s.found = reframeFoundSomething(k);
            s.followsPrevious = s.found && i > 0 && reframeFoundSomething(keypoints[i - 1]) &&
                                !reframeJumped(keypoints[i - 1], k);
            s.centre = k.*(axis->focus);
            s.half = k.*(axis->half);
            const bool primary = reframeHoldsFace(k);
            s.primaryCentre = primary ? k.*(axis->primary) : s.centre;
            s.primaryHalf = primary ? k.*(axis->primaryHalf) : s.half;
            if (s.followsPrevious) {
                reframeBeyondTheEdge(s.centre, s.half, samples.back().half);
                reframeBeyondTheEdge(s.primaryCentre, s.primaryHalf, samples.back().primaryHalf);
            }
            samples.push_back(s);
        }
        const ReframeCorridor corridor(samples, axis->fill, axis->range, tail);
        // One offset per sample: centred, held to what keeps the subject inside; a sample that
        // found nothing keeps the framing before it (or the first one found after it).
        std::vector<double> offsets(keypoints.size(), 0);
        std::vector<bool> known(keypoints.size(), false);
        for (size_t i = 0; i < keypoints.size(); ++i) {
            if (!samples[i].found) continue;
            double value = axis->offset(keypoints[i], smoothed[i], step(i, axis->focus));
            if (const auto band = corridor.steadyBand(samples[i].time, interval / 4); band.holds)
                value = std::clamp(value, band.low, band.high);
            offsets[i] = value;
            known[i] = true;
        }
        const auto firstFound = std::find(known.begin(), known.end(), true);
        if (firstFound != known.end()) {
            double held = offsets[size_t(firstFound - known.begin())];
            for (size_t i = 0; i < offsets.size(); ++i) {
                if (known[i]) held = offsets[i];
                else offsets[i] = held;
            }
        }
        for (size_t i = 0; i < keypoints.size(); ++i)
            if (i == 0 || std::abs(offsets[i] - list.back().value) > 0.02)
                list.emplace_back(keypoints[i].mediaTime, offsets[i], EasingMode::easeInOut);
        if (list.empty() || list.front().time > 0.01) list.insert(list.begin(), PropertyKeyframe(0, 0, EasingMode::easeInOut));
        list = corridor.hold(std::move(list), offsets);
    }
    return result;
}

} // namespace cutova
