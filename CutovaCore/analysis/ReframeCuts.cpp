#include "analysis/ReframeCuts.h"

#include "media/Asset.h"
#include "media/ImageGenerator.h"

#include <algorithm>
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

void reframeEachInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                      const std::function<bool(ReframeGapPicture)>& take) {
    ImageGenerator generator(Asset::open(url));
    generator.maximumSize = QSizeF(side, side);
    generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime::zero();
    double last = from;
    for (int k = 1; from + k * frameDuration < to - frameDuration / 2; ++k) {
        // The middle of the picture's time on screen, so rounding cannot give its neighbour.
        auto got = generator.copyImage(MediaTime::fromSeconds(from + (k + 0.5) * frameDuration));
        if (!got) break;
        const double t = got.value().actualTime.seconds();
        if (t <= last + 1e-6 || t >= to - 1e-6) continue;
        last = t;
        if (!take({t, std::move(got.value().image)})) break;
    }
}

// A cut seen over the whole picture, whose glances on either side are `fromGlance` and
// `toGlance`: each picture falls on the side its glance is nearer.
ReframeCutSides reframeCutInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                                const QImage& fromGlance, const QImage& toGlance) {
    ReframeCutSides sides;
    reframeEachInGap(url, side, from, to, frameDuration, [&](ReframeGapPicture picture) {
        const QImage glance = ReframeCutWatch::glanceOf(picture.image);
        if (glance.isNull()) return false;
        if (ReframeCutWatch::apart(glance, toGlance) < ReframeCutWatch::apart(glance, fromGlance)) {
            sides.after = std::move(picture);
            return false;
        }
        sides.before = std::move(picture);
        return true;
    });
    return sides;
}

ReframeCutSides ReframeSubjectWatch::cutSides(const QUrl& url, int side, double frameDuration) const {
    const QSize size(kWatchPoints, kWatchPoints);
    // Each change that stood out, placed at its picture: the pictures between that are the last
    // before it and the first after (none where the decoded ones either side are those), and its
    // change from one picture to the next.
    struct Placed {
        const Cut* cut;
        ReframeCutSides between;
        double change;
    };
    std::vector<Placed> placed;
    for (const Cut& cut : cuts_) {
        Placed here{&cut, {}, cut.change};
        const double from = cut.before.presentationTime.seconds(), to = cut.after.presentationTime.seconds();
        if (frameDuration > 0 && to - from > 1.5 * frameDuration) {
            QImage previous = UnconvertedPicture::brightnessGlanceOf(cut.before.image(), size, area_);
            // The change into each picture between, and into the first after (unknown when a
            // picture cannot be glanced at).
            std::vector<ReframeGapPicture> pictures;
            std::vector<double> changes;
            bool whole = !previous.isNull();
            if (whole)
                reframeEachInGap(url, side, from, to, frameDuration, [&](ReframeGapPicture picture) {
                    QImage glance = UnconvertedPicture::brightnessGlanceOf(picture.image, size, area_);
                    if (glance.isNull()) {
                        whole = false;
                        return false;
                    }
                    changes.push_back(apart(glance, previous, cut.points));
                    pictures.push_back(std::move(picture));
                    previous = std::move(glance);
                    return true;
                });
            const QImage after =
                whole ? UnconvertedPicture::brightnessGlanceOf(cut.after.image(), size, area_) : QImage();
            if (!after.isNull()) changes.push_back(apart(after, previous, cut.points));
            if (!changes.empty()) {
                here.change = *std::max_element(changes.begin(), changes.end());
                const double least = std::max(cut.least, 0.5 * here.change);
                for (size_t i = 0; i < changes.size(); ++i) {
                    if (changes[i] >= least) {
                        here.change = changes[i];
                        if (i < pictures.size()) here.between.after = std::move(pictures[i]);
                        break;
                    }
                    if (i < pictures.size()) here.between.before = std::move(pictures[i]);
                }
            }
        }
        placed.push_back(std::move(here));
    }
    double largest = 0;
    for (const Placed& p : placed)
        largest = std::max(largest, p.change);
    for (Placed& p : placed) {
        if (p.change < 0.5 * largest) continue;
        ReframeCutSides sides = std::move(p.between);
        if (sides.before.image.isNull())
            sides.before = {p.cut->before.presentationTime.seconds(), p.cut->before.image()};
        if (sides.after.image.isNull())
            sides.after = {p.cut->after.presentationTime.seconds(), p.cut->after.image()};
        return sides;
    }
    return {};
}

} // namespace cutova
