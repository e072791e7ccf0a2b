// Hard cuts in a clip being reframed. ReframeCutWatch tells a cut from a coarse glance of each
// whole picture; ReframeSubjectWatch, between two samples, watches the place where the subject
// stood, for a cut between two pictures alike all over; reframeCutInGap finds a cut among pictures
// the reader left undecoded. One thread each.
#pragma once

#include "media/AssetReader.h"

#include <QImage>
#include <QRectF>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace cutova {

// The middle of `values` (the upper one of an even count); not empty.
inline double reframeMedian(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Tells a hard cut from one picture to the next: the mean change of a coarse grey picture (32 ×
// 18 cells, each the mean of a few of its pixels) larger than motion, even fast motion, makes
// (after a still picture, larger than a cell's change), over most of the picture; or, between two busy
// pictures whose cells all average alike, a change in how the picture's greys are spread (its histogram) that
// no motion makes. Either must also be several times the change between the pictures just before (a flicker
// or a pattern that changes with every picture is no cut).
class ReframeCutWatch {
  public:
    // The grey glance a picture is judged by: a few points of each cell.
    static QSize glanceSize() { return QSize(kColumns * kSteps, kRows * kSteps); }

    // The glance of a converted picture, as UnconvertedPicture::brightnessGlance takes it.
    static QImage glanceOf(const QImage& image) {
        const QSize size = glanceSize();
        if (image.width() < size.width() || image.height() < size.height()) return {};
        return UnconvertedPicture::brightnessGlanceOf(image, size);
    }

    // How far apart two glances are, in steps of a cut on either measure.
    static double apart(const QImage& a, const QImage& b) {
        const Signature x = signature(a), y = signature(b);
        if (x.cells.empty() || x.cells.size() != y.cells.size()) return 0;
        const Change d = changeBetween(x, y);
        return d.cells / kCutChange + d.spread / kCutSpread;
    }

    bool cutAt(const QImage& glance) {
        Signature now = signature(glance);
        bool cut = false;
        if (!last_.cells.empty() && now.cells.size() == last_.cells.size()) {
            const Change change = changeBetween(now, last_);
            auto usual = [](const std::vector<double>& recent) {
                return recent.empty() ? 0.0 : reframeMedian(recent);
            };
            // After pictures that did not move, no motion explains a change over most of the
            // picture: it need not be larger than fast motion makes. Between the first two
            // pictures nothing is known of the motion yet.
            const double least =
                !recentCells_.empty() && usual(recentCells_) < kStillChange ? kCellChange : kCutChange;
            const bool cells = change.cells > least && change.cells > kCutOverUsual * usual(recentCells_) &&
                               double(change.changed) >= kCutShare * double(now.cells.size());
            const bool spread =
                change.spread > kCutSpread && change.spread > kCutOverUsual * usual(recentSpread_);
            cut = cells || spread;
            if (pairs_ < 2) firstChanges_[pairs_] = change;
            ++pairs_;
            for (auto [recent, value] :
                 {std::pair{&recentCells_, change.cells}, std::pair{&recentSpread_, change.spread}}) {
                recent->push_back(value);
                if (recent->size() > kRecent) recent->erase(recent->begin());
            }
        }
        last_ = std::move(now);
        return cut;
    }

    // Whether the change between the first two pictures went on as large between the second and
    // the third, on both measures: motion (a fine pattern panning), not a cut, though it was
    // taken for one when nothing was known of the motion yet. Known from the third picture on.
    bool firstChangeWentOn() const {
        return pairs_ >= 2 && kCutOverUsual * firstChanges_[1].cells >= firstChanges_[0].cells &&
               kCutOverUsual * firstChanges_[1].spread >= firstChanges_[0].spread;
    }

  private:
    static constexpr int kColumns = 32, kRows = 18, kSteps = 4;
    static constexpr double kCutChange = 40; // grey levels
    static constexpr double kCutOverUsual = 3;
    // A cut changes most of the picture; a subject, however fast, a part of it.
    static constexpr double kCellChange = 20; // grey levels
    // The usual change of pictures that stand still, but for the encoder's noise.
    static constexpr double kStillChange = 1; // grey levels
    static constexpr double kCutShare = 0.6;
    // Half the summed difference of two histograms: 0 alike, 1 with no grey in common.
    static constexpr double kCutSpread = 0.45;
    static constexpr int kBins = 16;
    static constexpr size_t kRecent = 15;
    std::vector<double> recentCells_, recentSpread_;

    struct Signature {
        std::vector<float> cells;
        std::array<double, kBins> histogram{};
    };
    struct Change {
        double cells = 0;   // mean change of a cell, grey levels
        size_t changed = 0; // cells changed by more than kCellChange
        double spread = 0;
    };
    static Change changeBetween(const Signature& a, const Signature& b) {
        Change change;
        for (size_t i = 0; i < a.cells.size(); ++i) {
            const double d = std::abs(a.cells[i] - b.cells[i]);
            change.cells += d;
            change.changed += d > kCellChange;
        }
        change.cells /= double(a.cells.size());
        for (int i = 0; i < kBins; ++i)
            change.spread += std::abs(a.histogram[size_t(i)] - b.histogram[size_t(i)]);
        change.spread /= 2;
        return change;
    }
    static Signature signature(const QImage& glance) {
        if (glance.width() != kColumns * kSteps || glance.height() != kRows * kSteps ||
            glance.format() != QImage::Format_Grayscale8)
            return {};
        Signature out;
        const double point = 1.0 / (glance.width() * glance.height());
        for (int y = 0; y < glance.height(); ++y) {
            const uchar* line = glance.constScanLine(y);
            for (int x = 0; x < glance.width(); ++x)
                out.histogram[size_t(line[x] * kBins / 256)] += point;
        }
        std::vector<float>& cells = out.cells;
        cells.resize(size_t(kColumns * kRows));
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                int sum = 0;
                for (int j = 0; j < kSteps; ++j) {
                    const uchar* line = glance.constScanLine(r * kSteps + j) + c * kSteps;
                    for (int i = 0; i < kSteps; ++i)
                        sum += line[i];
                }
                cells[size_t(r * kColumns + c)] = float(sum) / (kSteps * kSteps);
            }
        return out;
    }
    Signature last_;
    // The changes between the first pictures, and how many changes were seen.
    std::array<Change, 2> firstChanges_{};
    size_t pairs_ = 0;
};

struct ReframeGapPicture {
    double time = 0;
    QImage image;
};
// The last picture of the old scene and the first of the new among pictures decoded afresh;
// null images where the decoded pictures on either side are those.
struct ReframeCutSides {
    ReframeGapPicture before, after;
};

// Between two samples of the reframe analysis, how much the place where the subject stood at the
// first changes from each decoded picture to the next. A cut between two busy pictures alike all
// over (two automata, two fields of grain) escapes a watch of the whole picture, but the
// subject's own place changes at once where a moving subject changes it bit by bit; the pictures
// either side of the first change that stands out are kept for the analysis to look at. Holds a
// few decoded pictures at most.
class ReframeSubjectWatch {
  public:
    // Watches `area` (shares of the stored picture from its top left) from here on; an empty area
    // watches nothing. `lead`: the pictures shown just before, up to the one looked at, in order;
    // their changes at `area` are the first a cut must stand out from, so one a picture or two
    // later is seen too.
    void start(const QRectF& area, std::span<const UnconvertedPicture> lead = {});
    // The same for the points of `area` that stand still, each watched until it changes, where
    // some of them stood still between all the `lead` pictures (at least three) and most did not:
    // a subject on a busy ground stands still where the ground changes all the time. Watches
    // nothing otherwise.
    void startAtSteadyPoints(const QRectF& area, std::span<const UnconvertedPicture> lead);
    void see(const UnconvertedPicture& picture);
    // Whether a change stood out from those before it as a cut does: the first such change at
    // least half as large as the largest.
    bool cutSeen() const { return !cuts_.empty(); }
    // The largest share of the points watched that a change that stood out changed: a cut changes
    // most of them at once, a subject moving off a plain ground a strip along its edge.
    double cutMovedShare() const {
        double most = 0;
        for (const Cut& cut : cuts_)
            most = std::max(most, cut.moved);
        return most;
    }

    // The last picture before the cut and the first after it (null images when no cut was seen).
    // The pictures shown between those either side of each change that stood out are decoded,
    // and the change from each to the next measured: within one such gap the cut is the first that
    // reaches both the least a cut must make and half the largest among them (a subject moving
    // changes its place a little from picture to picture, and after a cut onto a busy picture it
    // goes on changing as much). Of the changes that stood out, the cut is then the first whose
    // change from one picture to the next is half the largest or more: between two pictures
    // decoded several apart, a subject moving on changes its place as much as a cut does.
    ReframeCutSides cutSides(const QUrl& url, int side, double frameDuration) const;

  private:
    struct Cut {
        double change = 0, least = 0, moved = 0;
        // The points it was seen at.
        std::vector<uchar> points;
        UnconvertedPicture before, after;
    };
    void begin(const QRectF& area, std::span<const UnconvertedPicture> lead);
    // How far apart two glances of the area are at `points` (all when empty): the mean change
    // of a point, grey levels; when points are watched until they change, the share of them that
    // did (a cut moves nearly all that still stand at once, a busy ground a few more each time).
    double apart(const QImage& a, const QImage& b, const std::vector<uchar>& points) const;
    // The mean change of `points` (all when empty) between two glances, grey levels, and the
    // share of them that changed.
    struct PointChange {
        double mean = 0, moved = 0;
    };
    static PointChange changeAt(const QImage& a, const QImage& b, const std::vector<uchar>& points);
    // The measure `apart` gives of a change: the share moved when points are pruned, else the mean.
    double measureOf(const PointChange& change) const { return prune_ ? change.moved : change.mean; }

    QRectF area_;
    // The points of the glance watched, one flag each; all when empty. `prune_`: a point that
    // changes is watched no more.
    std::vector<uchar> points_;
    bool prune_ = false;
    QImage last_;
    std::optional<UnconvertedPicture> lastPicture_;
    std::vector<double> changes_;
    // The changes that stood out and may still be the cut, earliest first.
    std::vector<Cut> cuts_;
    double largest_ = 0;
};

// Decodes the pictures shown between `from` and `to` (decoded pictures a cut apart), handing each
// to `take` in order while it asks for more.
void reframeEachInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                      const std::function<bool(ReframeGapPicture)>& take);

// The last picture before a cut seen over the whole picture and the first after it, among those
// shown between `from` and `to` (null images where the pictures at `from` and `to` are those):
// each picture falls on the side its glance is nearer, `fromGlance` or `toGlance`.
ReframeCutSides reframeCutInGap(const QUrl& url, int side, double from, double to, double frameDuration,
                                const QImage& fromGlance, const QImage& toGlance);

} // namespace cutova
