#include "vision/FrameRegistration.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cutova {

namespace {

// Phase correlation's peak against the rest of the spectrum: below this the frames share no
// structure worth trusting (flat or dark pictures) and the pair counts as unregistered.
constexpr double kRegistrationMinResponse = 0.02;
constexpr int kRegistrationMinMatches = 12;

} // namespace

struct FrameRegistration::Impl {
    int workingSide = 480;
    cv::Mat older, newer;         // reduced grey, 8-bit
    cv::Mat olderF, newerF;       // the same as float, for phase correlation
    cv::Mat window;               // Hann window of the reduced size
    double scale = 1;             // full pixels per reduced pixel
    double fullWidth = 0, fullHeight = 0;
    int frames = 0;
};

FrameRegistration::FrameRegistration(int workingSide) : d_(std::make_unique<Impl>()) {
    d_->workingSide = std::max(32, workingSide);
}

FrameRegistration::~FrameRegistration() = default;

bool FrameRegistration::push(const QImage& frame) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return false;
    Impl& d = *d_;
    const QImage bgra = frame.format() == QImage::Format_ARGB32 || frame.format() == QImage::Format_RGB32
                            ? frame
                            : frame.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat view(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                       size_t(bgra.bytesPerLine()));
    const int longer = std::max(bgra.width(), bgra.height());
    const double reduce = longer > d.workingSide ? double(d.workingSide) / longer : 1.0;
    const cv::Size size(std::max(1, int(std::lround(bgra.width() * reduce))),
                        std::max(1, int(std::lround(bgra.height() * reduce))));
    cv::Mat small;
    if (size.width != bgra.width() || size.height != bgra.height())
        cv::resize(view, small, size, 0, 0, cv::INTER_AREA);
    else
        small = view;
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
    // A change of size starts a new run: the older frame cannot be compared.
    if (!d.newer.empty() && d.newer.size() != grey.size()) d.frames = 0;
    std::swap(d.older, d.newer);
    std::swap(d.olderF, d.newerF);
    d.newer = grey;
    grey.convertTo(d.newerF, CV_32F);
    if (d.window.size() != grey.size()) cv::createHanningWindow(d.window, grey.size(), CV_32F);
    d.scale = double(bgra.width()) / size.width;
    d.fullWidth = bgra.width();
    d.fullHeight = bgra.height();
    ++d.frames;
    return true;
}

std::optional<RegistrationTranslation> FrameRegistration::translational() const {
    const Impl& d = *d_;
    if (d.frames < 2) return std::nullopt;
    double response = 0;
    cv::Point2d shift;
    try {
        // The shift of the newer picture's content against the older's, y down.
        shift = cv::phaseCorrelate(d.olderF, d.newerF, d.window, &response);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    if (!(response >= kRegistrationMinResponse) || !std::isfinite(shift.x) || !std::isfinite(shift.y))
        return std::nullopt;
    // Laying the newer frame onto the older undoes the content's move; y flips to point up.
    return RegistrationTranslation{-shift.x * d.scale, shift.y * d.scale};
}

std::optional<RegistrationHomography> FrameRegistration::homographic() const {
    const Impl& d = *d_;
    if (d.frames < 2) return std::nullopt;
    try {
        thread_local cv::Ptr<cv::ORB> orb = cv::ORB::create(800);
        std::vector<cv::KeyPoint> olderPoints, newerPoints;
        cv::Mat olderDescriptors, newerDescriptors;
        orb->detectAndCompute(d.older, cv::noArray(), olderPoints, olderDescriptors);
        orb->detectAndCompute(d.newer, cv::noArray(), newerPoints, newerDescriptors);
        if (olderDescriptors.empty() || newerDescriptors.empty()) return std::nullopt;
        cv::BFMatcher matcher(cv::NORM_HAMMING, true);
        std::vector<cv::DMatch> matches;
        matcher.match(newerDescriptors, olderDescriptors, matches);
        if (int(matches.size()) < kRegistrationMinMatches) return std::nullopt;
        // Points in full pixels of a y-up plane centred on the frame, where the renderer turns
        // and scales.
        const double cx = d.fullWidth / 2, cy = d.fullHeight / 2;
        auto centred = [&](const cv::Point2f& p) {
            return cv::Point2f(float(p.x * d.scale - cx), float(cy - p.y * d.scale));
        };
        std::vector<cv::Point2f> from, to;
        for (const cv::DMatch& m : matches) {
            from.push_back(centred(newerPoints[size_t(m.queryIdx)].pt));
            to.push_back(centred(olderPoints[size_t(m.trainIdx)].pt));
        }
        // A camera's shake between two frames is a turn, a zoom and a shift: the similarity fit
        // (a homography without shear or perspective) stays stable where a free one would chase
        // noise in the matches.
        std::vector<unsigned char> inliers;
        const cv::Mat A = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, 1.5 * d.scale, 4000, 0.995, 20);
        if (A.empty() || std::count(inliers.begin(), inliers.end(), 1) < kRegistrationMinMatches)
            return std::nullopt;
        auto at = [&](int r, int c) { return A.at<double>(r, c); };
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                if (!std::isfinite(at(r, c))) return std::nullopt;
        RegistrationHomography out;
        out.c0 = {at(0, 0), at(1, 0), 0};
        out.c1 = {at(0, 1), at(1, 1), 0};
        out.c2 = {at(0, 2), at(1, 2), 1};
        return out;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

} // namespace cutova
