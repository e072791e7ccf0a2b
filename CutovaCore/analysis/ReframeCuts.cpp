#include "analysis/ReframeCuts.h"

#include "media/Asset.h"
#include "media/ImageGenerator.h"

#include <cstdlib>

namespace cutova {

namespace {

// Points read over the subject's place: enough for a face of a few dozen pixels.
constexpr int kWatchPoints = 16;
// A cut changes the place by this many grey levels on average at least, and this many times the
// median change between the pictures before it.
constexpr double kWatchCutChange = 5;
constexpr double kWatchCutOverUsual = 2.5;
// A point of the subject's place that changes by no more than this many grey levels from one
// picture to the next stands still; a share of the points watched alone must stand still, between
// these many and this share of all.
constexpr double kWatchSteadyPoint = 8;
constexpr double kWatchLeastSteadyPoints = 12;
constexpr double kWatchMostSteadyShare = 0.7;
// Of the points still standing, a cut moves at least this share at once.
constexpr double kWatchCutShare = 0.6;
// Changes seen before one can stand out from them.
constexpr size_t kWatchLeastBefore = 2;
// Changes that stood out kept at once, with their pictures.
constexpr size_t kWatchMostCuts = 3;

} // namespace

void ReframeSubjectWatch::start(const QRectF& area, std::span<const UnconvertedPicture> lead) {
    points_.clear();
    prune_ = false;
    begin(area, lead);
}

void ReframeSubjectWatch::startAtSteadyPoints(const QRectF& area, std::span<const UnconvertedPicture> lead) {
    points_.assign(size_t(kWatchPoints * kWatchPoints), 1);
    prune_ = true;
    begin(area, lead);
    const auto steady = double(std::count(points_.begin(), points_.end(), uchar(1)));
    if (changes_.size() < 2 || steady < kWatchLeastSteadyPoints ||
        steady > kWatchMostSteadyShare * double(points_.size()))
        begin(QRectF(), {});
}

void ReframeSubjectWatch::begin(const QRectF& area, std::span<const UnconvertedPicture> lead) {
    area_ = area & QRectF(0, 0, 1, 1);
    last_ = QImage();
    lastPicture_.reset();
    changes_.clear();
    cuts_.clear();
    largest_ = 0;
    for (const UnconvertedPicture& picture : lead)
        see(picture);
}

ReframeSubjectWatch::PointChange ReframeSubjectWatch::changeAt(const QImage& a, const QImage& b,
                                                               const std::vector<uchar>& points) {
    if (a.isNull() || a.size() != QSize(kWatchPoints, kWatchPoints) || b.size() != a.size()) return {};
    long sum = 0, moved = 0, count = 0;
    for (int y = 0; y < kWatchPoints; ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < kWatchPoints; ++x)
            if (points.empty() || points[size_t(y * kWatchPoints + x)]) {
                const int d = std::abs(int(p[x]) - int(q[x]));
                sum += d;
                moved += d > kWatchSteadyPoint;
                ++count;
            }
    }
    if (!count) return {};
    return {double(sum) / double(count), double(moved) / double(count)};
}

double ReframeSubjectWatch::apart(const QImage& a, const QImage& b, const std::vector<uchar>& points) const {
    return measureOf(changeAt(a, b, points));
}

void ReframeSubjectWatch::see(const UnconvertedPicture& picture) {
    if (area_.isEmpty()) return;
    QImage glance = picture.brightnessGlance(QSize(kWatchPoints, kWatchPoints), area_);
    if (glance.isNull()) return;
    if (!last_.isNull() && lastPicture_) {
        // A change that stands out from those before it. After a cut onto a busy picture the place
        // goes on changing as much from picture to picture, and a face moving over a still one
        // changes it a little now and then: the cut is the first change at least half as large
        // as the largest.
        const PointChange pointChange = changeAt(glance, last_, points_);
        const double change = measureOf(pointChange);
        const bool enough = !prune_ || double(std::count(points_.begin(), points_.end(), uchar(1))) >=
                                           kWatchLeastSteadyPoints;
        if (changes_.size() >= kWatchLeastBefore && enough) {
            // A share stands out when it moves at least half the points the usual change leaves.
            const double usual = reframeMedian(changes_);
            const double least = prune_ ? std::max(kWatchCutShare, (1 + usual) / 2)
                                        : std::max(kWatchCutChange, kWatchCutOverUsual * usual);
            if (change >= least && change >= 0.5 * largest_) {
                largest_ = std::max(largest_, change);
                std::erase_if(cuts_, [&](const Cut& c) { return c.change < 0.5 * largest_; });
                if (cuts_.size() >= kWatchMostCuts && cuts_.back().change < change) cuts_.pop_back();
                if (cuts_.size() < kWatchMostCuts)
                    cuts_.push_back({change, least, pointChange.moved, points_, *lastPicture_, picture});
            }
        }
        changes_.push_back(change);
        if (prune_)
            for (int y = 0; y < kWatchPoints; ++y) {
                const uchar* p = glance.constScanLine(y);
                const uchar* q = last_.constScanLine(y);
                for (int x = 0; x < kWatchPoints; ++x)
                    if (std::abs(int(p[x]) - int(q[x])) > kWatchSteadyPoint)
                        points_[size_t(y * kWatchPoints + x)] = 0;
            }
    }
    last_ = std::move(glance);
    lastPicture_ = picture;
}

// Decodes the pictures shown between `from` and `to` (decoded pictures a cut apart) and tells on
// which side of the cut each falls, as `afterCut` judges it (null when it cannot tell).
ReframeCutSides reframeCutInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                                const std::function<std::optional<bool>(const QImage&)>& afterCut) {
    ReframeCutSides sides;
    ImageGenerator generator(Asset::open(url));
    generator.maximumSize = QSizeF(side, side);
    generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime::zero();
    double last = from;
    for (int k = 1; from + k * frameDuration < to - frameDuration / 2; ++k) {
        // The middle of the picture's time on screen, so rounding cannot give its neighbour.
        const auto got = generator.copyImage(MediaTime::fromSeconds(from + (k + 0.5) * frameDuration));
        if (!got) break;
        const double t = got.value().actualTime.seconds();
        if (t <= last + 1e-6 || t >= to - 1e-6) continue;
        last = t;
        const std::optional<bool> after = afterCut(got.value().image);
        if (!after) break;
        if (*after) {
            sides.after = {t, got.value().image};
            break;
        }
        sides.before = {t, got.value().image};
    }
    return sides;
}

// The same, for a cut seen over the whole picture, whose glances on either side are `fromGlance`
// and `toGlance`: each picture falls on the side its glance is nearer.
ReframeCutSides reframeCutInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                                const QImage& fromGlance, const QImage& toGlance) {
    return reframeCutInGap(
        url, side, from, to, frameDuration, [&](const QImage& image) -> std::optional<bool> {
            const QImage glance = ReframeCutWatch::glanceOf(image);
            if (glance.isNull()) return std::nullopt;
            return ReframeCutWatch::apart(glance, toGlance) < ReframeCutWatch::apart(glance, fromGlance);
        });
}

ReframeCutSides ReframeSubjectWatch::cutInGap(const QUrl& url, int side, double frameDuration,
                                              const ReframeGapPicture& lastBefore,
                                              const ReframeGapPicture& firstAfter) const {
    const QSize size(kWatchPoints, kWatchPoints);
    QImage previous = UnconvertedPicture::brightnessGlanceOf(lastBefore.image, size, area_);
    if (previous.isNull() || cuts_.empty()) return {};
    const double least = cutChange();
    const std::vector<uchar>& points = cuts_.front().points;
    return reframeCutInGap(url, side, lastBefore.time, firstAfter.time, frameDuration,
                           [&](const QImage& image) -> std::optional<bool> {
                               QImage glance = UnconvertedPicture::brightnessGlanceOf(image, size, area_);
                               if (glance.isNull()) return std::nullopt;
                               const bool cut = apart(glance, previous, points) >= least;
                               previous = std::move(glance);
                               return cut;
                           });
}

} // namespace cutova
