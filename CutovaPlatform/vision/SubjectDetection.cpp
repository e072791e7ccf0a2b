#include "vision/SubjectDetection.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace cutova {

namespace {

const char* const kSubjectCascadePath = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// How wide the copies are that each stage looks at: faces and people need some detail (the people
// window is 64 × 128), saliency only the coarse layout. Faces are looked for in the picture as
// given, up to this: the cascade's window is 24 px, and a face of a few dozen pixels in a
// reduced copy loses the detail that tells it from a busy background.
constexpr int kSubjectFaceWidth = 1280;
constexpr int kSubjectSmallestFace = 24;
// Overlapping finds a face needs: more drops soft faces on busy pictures (a face of 30 px in the
// copy of a 4K picture draws two finds, not three); fewer lets the background make faces of its
// own, which the confirmation below turns away.
constexpr int kSubjectFaceNeighbours = 2;
constexpr int kSubjectPeopleWidth = 400;
constexpr int kSubjectSaliencyWidth = 160;

// A grey copy of `frame` at most `width` wide (never enlarged), top row first.
cv::Mat subjectGreyCopy(const QImage& frame, int width) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return {};
    const QImage bgra = frame.format() == QImage::Format_ARGB32 || frame.format() == QImage::Format_RGB32
                            ? frame
                            : frame.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat view(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                       size_t(bgra.bytesPerLine()));
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGRA2GRAY);
    if (grey.cols > width) {
        const int height = std::max(1, int(std::lround(double(grey.rows) * width / grey.cols)));
        cv::Mat small;
        cv::resize(grey, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        return small;
    }
    return grey;
}

// `frame` reduced to `size` in CIE L*a*b* (8-bit scale: a* and b* about 128), as floats.
cv::Mat subjectLabCopy(const QImage& frame, const cv::Size& size) {
    if (frame.isNull() || size.width <= 0 || size.height <= 0) return {};
    const QImage bgra = frame.format() == QImage::Format_ARGB32 || frame.format() == QImage::Format_RGB32
                            ? frame
                            : frame.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat view(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                       size_t(bgra.bytesPerLine()));
    cv::Mat small, bgr, lab, out;
    cv::resize(view, small, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    lab.convertTo(out, CV_32FC3);
    return out;
}

// How coloured each pixel of `lab` is: the distance of its a* and b* from grey, 0 for any grey.
cv::Mat subjectChromaOf(const cv::Mat& lab) {
    if (lab.empty()) return {};
    std::vector<cv::Mat> parts;
    cv::split(lab, parts);
    cv::Mat chroma, out;
    cv::magnitude(parts[1] - 128, parts[2] - 128, chroma);
    chroma.convertTo(out, CV_8U);
    return out;
}

// A pixel rectangle of a `size` picture (y down) as a normalised box with the origin bottom-left.
NormalizedBox subjectNormalised(const cv::Rect& r, const cv::Size& size) {
    const double w = size.width, h = size.height;
    return {r.x / w, 1.0 - (r.y + r.height) / h, r.width / w, r.height / h};
}

// The median of the values of `inside` along its rim.
int subjectRimMedian(const cv::Mat& inside) {
    std::vector<uchar> rim;
    for (int x = 0; x < inside.cols; ++x)
        rim.push_back(inside.at<uchar>(0, x)), rim.push_back(inside.at<uchar>(inside.rows - 1, x));
    for (int y = 1; y + 1 < inside.rows; ++y)
        rim.push_back(inside.at<uchar>(y, 0)), rim.push_back(inside.at<uchar>(y, inside.cols - 1));
    std::nth_element(rim.begin(), rim.begin() + long(rim.size() / 2), rim.end());
    return rim[rim.size() / 2];
}

// Where `inside` stands out from its rim's median by at least half as much as its most, when the
// most is `least` or more; empty when nothing stands out that far.
cv::Mat subjectStandingOut(const cv::Mat& inside, double least) {
    cv::Mat difference;
    cv::absdiff(inside, cv::Scalar(subjectRimMedian(inside)), difference);
    double most = 0;
    cv::minMaxLoc(difference, nullptr, &most);
    if (most < least) return {};
    return difference >= 0.5 * most;
}

// How far the part `core` of `lab` (a picture in L*a*b*, see subjectLabCopy) stands out from
// what lies around it, as far again as half its size: how far the colours around it lie from its
// mean colour, on average, over the spread of its own colours (the length of its three
// deviations), a few levels added to the spread so that a flat patch is not infinitely far out.
// A flat patch of a colour or brightness of its own stands far out, whatever lies around it (a
// busy picture, or things of two kinds); a part of a busy picture is as spread as what is around
// it. The reduction blurs the part's rim into its surroundings: a sixth of it on each side is
// left out.
double subjectStandsOut(const cv::Mat& lab, const cv::Rect& core) {
    const cv::Rect whole(0, 0, lab.cols, lab.rows);
    if (lab.empty() || (core & whole).area() <= 0) return 0;
    const int insetX = core.width / 6, insetY = core.height / 6;
    cv::Rect inner =
        cv::Rect(core.x + insetX, core.y + insetY, core.width - 2 * insetX, core.height - 2 * insetY) & whole;
    if (inner.area() <= 0) inner = core & whole;
    const int margin = std::max(2, std::max(core.width, core.height) / 2);
    const cv::Rect around =
        cv::Rect(core.x - margin, core.y - margin, core.width + 2 * margin, core.height + 2 * margin) & whole;
    cv::Scalar mean, spread;
    cv::meanStdDev(lab(inner), mean, spread);
    double distance = 0;
    int count = 0;
    for (int y = around.y; y < around.br().y; ++y)
        for (int x = around.x; x < around.br().x; ++x) {
            if (core.contains(cv::Point(x, y))) continue;
            const cv::Vec3f& c = lab.at<cv::Vec3f>(y, x);
            distance += std::sqrt((c[0] - mean[0]) * (c[0] - mean[0]) + (c[1] - mean[1]) * (c[1] - mean[1]) +
                                  (c[2] - mean[2]) * (c[2] - mean[2]));
            ++count;
        }
    if (count == 0) return 0;
    constexpr double kSubjectSpreadFloor = 4;
    const double own = std::sqrt(spread[0] * spread[0] + spread[1] * spread[1] + spread[2] * spread[2]);
    return distance / count / (own + kSubjectSpreadFloor);
}

// The bounding box of the parts of `standing` (a mask of `inside`, `tint`) that reach into
// `own`, lights left out (see subjectSalientCore); `own` itself when nothing stands out, empty
// when things stand out around it but none reaches into it.
cv::Rect subjectPartsInto(const cv::Mat& standing, const cv::Mat& inside, const cv::Mat& tint, const cv::Rect& own,
                          bool* lightsOnly = nullptr) {
    if (lightsOnly) *lightsOnly = false;
    if (standing.empty()) return own;
    // Each part that stands out on its own, whether it is the blob's (reaches into it), and
    // whether it is a light: a quarter of it or more blown out (its rim is blurred into the
    // background by the reduction), next to none of it coloured.
    cv::Mat parts;
    const int count = cv::connectedComponents(standing, parts, 8, CV_32S);
    std::vector<int> size(size_t(count), 0), blown(size_t(count), 0), tinted(size_t(count), 0);
    std::vector<bool> ours(size_t(count), false);
    for (int y = 0; y < parts.rows; ++y)
        for (int x = 0; x < parts.cols; ++x) {
            const size_t part = size_t(parts.at<int>(y, x));
            if (part == 0) continue;
            const int chroma = tint.empty() ? 0 : tint.at<uchar>(y, x);
            ++size[part];
            blown[part] += inside.at<uchar>(y, x) >= 225 && chroma < 12;
            tinted[part] += chroma >= 24;
            if (own.contains(cv::Point(x, y))) ours[part] = true;
        }
    auto light = [&](int part) {
        const size_t p = size_t(part);
        return 4 * blown[p] >= size[p] && 10 * tinted[p] <= size[p];
    };
    bool other = false, anyLight = false;
    for (int part = 1; part < count; ++part) {
        other = other || (ours[size_t(part)] && !light(part));
        anyLight = anyLight || (ours[size_t(part)] && light(part));
    }
    if (lightsOnly) *lightsOnly = anyLight && !other;
    std::vector<cv::Point> points;
    for (int y = 0; y < parts.rows; ++y)
        for (int x = 0; x < parts.cols; ++x)
            if (const int part = parts.at<int>(y, x);
                part != 0 && ours[size_t(part)] && !(other && light(part)))
                points.emplace_back(x, y);
    // Things stand out around the blob but none reaches into it: the map's glow between or beside
    // them (two lights side by side light up the dark between them), no region of its own.
    if (points.empty()) return count > 1 ? cv::Rect() : own;
    return cv::boundingRect(points);
}

// The blurring and closing that join a region's parts into one blob also widen it by several
// pixels of the reduced map on each side, and the centre-surround map itself answers around an
// edge as much as on it: scaled up, that can be more than the subject itself. The region is what
// stands out, in grey or in colour, from the background just around the blob, where anything
// does, and reaches into the blob: an orange coat stands out from a grey wall by its colour only.
// Blown-out colourless points (lights) are left out of it when anything else stands out: a
// subject next to lights comes as one blob with them, and the brightest part of that blob is
// the lights.
// On a busy picture the parts that stand out in grey are the picture's own texture as much as
// the subject: a patch of a colour of its own comes as one blob with the texture beside it. So
// when both stand out, the parts that stand out in colour alone, in grey alone and in either are
// each measured (see subjectStandsOut), and the region is the one that stands out most. The
// region and how far it stands out.
std::pair<cv::Rect, double> subjectSalientCore(const cv::Mat& grey, const cv::Mat& colour, const cv::Mat& lab,
                                               const cv::Rect& blob) {
    if (blob.width < 3 || blob.height < 3) return {blob, subjectStandsOut(lab, blob)};
    // The background is read around the blob, as far again as half its size: the threshold that
    // made it may cut through the subject, or keep only its middle, and its own rim is then more
    // subject than background.
    const int margin = std::max(3, std::max(blob.width, blob.height) / 2);
    const cv::Rect around =
        cv::Rect(blob.x - margin, blob.y - margin, blob.width + 2 * margin, blob.height + 2 * margin) &
        cv::Rect(0, 0, grey.cols, grey.rows);
    const cv::Mat inside = grey(around);
    const cv::Mat tint = colour.empty() ? cv::Mat() : colour(around);
    const cv::Mat bright = subjectStandingOut(inside, 24);
    const cv::Mat tinted = tint.empty() ? cv::Mat() : subjectStandingOut(tint, 24);
    const cv::Rect own = blob - around.tl();
    std::vector<cv::Mat> choices;
    if (bright.empty() || tinted.empty()) choices.push_back(bright.empty() ? tinted : bright);
    else choices = {bright | tinted, tinted, bright};
    // Lights are no subject: a part that stands out in grey alone may be lights only, where
    // the parts that stand out in either hold something else too.
    cv::Rect best;
    double most = -1;
    bool besideLights = false;
    for (const cv::Mat& standing : choices) {
        bool lightsOnly = false;
        const cv::Rect core = subjectPartsInto(standing, inside, tint, own, &lightsOnly);
        if (&standing == &choices.front()) besideLights = !lightsOnly;
        else if (lightsOnly && besideLights) continue;
        if (core.empty()) continue;
        const cv::Rect placed = core + around.tl();
        const double out = subjectStandsOut(lab, placed);
        if (out > most) best = placed, most = out;
    }
    return {best, std::max(most, 0.0)};
}

// A face the frontal cascade finds is confirmed only when two detectors of other kinds agree,
// each run on the found box and its surroundings brought to sizes it reads well: Lienhart's
// frontal-face cascade ("alt", opencv-data, a 20 px window) with the face at 30 px, then the
// improved LBP cascade (opencv-data) with the face at 64, 80 or 96 px. Textures, text and the
// edges of things fool the first cascade in their own ways, which the others, trained on other
// pictures or other features, seldom share. The LBP cascade needs to agree at one size only: a
// face of 30 px in the picture (an 80 px face of a 4K frame) is soft when brought up to these
// sizes, and it answers at some of them only; the "alt" cascade reads such a face at its own
// size, and turns away most textures before the LBP cascade runs.
//
// Each must find the face over and over: a cascade's window lands on a face at many nearby places
// and scales, while a letter or a stone blown up until it looks like a face at a glance draws a
// few such finds. The "alt" cascade finds soft, grainy 80 px faces seven times or more, and most
// such phantoms five times or fewer; the LBP cascade, at the size where it answers best, four.
const char* const kSubjectCheckCascadePath = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
constexpr int kSubjectCheckSize = 30;
constexpr int kSubjectCheckFinds = 7;
const char* const kSubjectConfirmCascadePath = "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml";
constexpr int kSubjectConfirmSizes[] = {64, 80, 96};
constexpr int kSubjectConfirmFinds = 4;

// Whether the cascade `confirm` finds the face `face` of `grey` brought to `size`, at least
// `least` times over.
bool subjectFaceAgrees(cv::CascadeClassifier& confirm, const cv::Mat& grey, const cv::Rect& face, int size,
                       int least) {
    const int margin = face.width / 4;
    const cv::Rect area =
        cv::Rect(face.x - margin, face.y - margin, face.width + 2 * margin, face.height + 2 * margin) &
        cv::Rect(0, 0, grey.cols, grey.rows);
    const double k = double(size) / face.width;
    cv::Mat near;
    cv::resize(grey(area), near, cv::Size(), k, k, k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Finds grouped as they overlap, with how many each group holds.
    std::vector<cv::Rect> found;
    std::vector<int> finds;
    try {
        confirm.detectMultiScale(near, found, finds, 1.05, 1, 0, cv::Size(size * 6 / 10, size * 6 / 10),
                                 cv::Size(size * 3 / 2, size * 3 / 2));
    } catch (const cv::Exception&) {
        return false;
    }
    // The same face: a group centred near the first one's centre.
    const double cx = (face.x - area.x + face.width / 2.0) * k, cy = (face.y - area.y + face.height / 2.0) * k;
    for (size_t i = 0; i < found.size() && i < finds.size(); ++i) {
        const cv::Rect& r = found[i];
        if (finds[i] >= least && std::hypot(r.x + r.width / 2.0 - cx, r.y + r.height / 2.0 - cy) < 0.3 * size)
            return true;
    }
    return false;
}

bool subjectFaceConfirmed(const cv::Mat& grey, const cv::Rect& face) {
    // Each keeps scratch state while it runs: one per thread.
    auto load = [](const char* path) {
        cv::CascadeClassifier c;
        c.load(path);
        return c;
    };
    thread_local cv::CascadeClassifier check = load(kSubjectCheckCascadePath);
    thread_local cv::CascadeClassifier confirm = load(kSubjectConfirmCascadePath);
    if (check.empty() || confirm.empty() || face.width <= 0) return true;
    if (!subjectFaceAgrees(check, grey, face, kSubjectCheckSize, kSubjectCheckFinds)) return false;
    return std::any_of(std::begin(kSubjectConfirmSizes), std::end(kSubjectConfirmSizes), [&](int size) {
        return subjectFaceAgrees(confirm, grey, face, size, kSubjectConfirmFinds);
    });
}

class OpenCVSubjectDetector final : public SubjectDetector {
  public:
    std::vector<NormalizedBox> faces(const QImage& frame) override {
        // The cascade keeps scratch state while it runs: one per thread.
        thread_local cv::CascadeClassifier cascade = [] {
            cv::CascadeClassifier c;
            c.load(kSubjectCascadePath);
            return c;
        }();
        std::vector<NormalizedBox> out;
        if (cascade.empty()) return out;
        cv::Mat grey = subjectGreyCopy(frame, kSubjectFaceWidth);
        if (grey.empty()) return out;
        // Contrast evened out locally: over the whole picture, a busy or bright background takes
        // the grey levels and leaves a face flat.
        thread_local const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
        clahe->apply(grey, grey);
        std::vector<cv::Rect> found;
        try {
            cascade.detectMultiScale(grey, found, 1.1, kSubjectFaceNeighbours, 0,
                                     cv::Size(kSubjectSmallestFace, kSubjectSmallestFace));
        } catch (const cv::Exception&) {
            return out;
        }
        for (const cv::Rect& r : found) {
            NormalizedBox face = subjectNormalised(r, grey.size());
            face.confirmed = subjectFaceConfirmed(grey, r);
            out.push_back(face);
        }
        return out;
    }

    std::vector<NormalizedBox> people(const QImage& frame) override {
        static const cv::HOGDescriptor hog = [] {
            cv::HOGDescriptor h;
            h.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
            return h;
        }();
        std::vector<NormalizedBox> out;
        const cv::Mat grey = subjectGreyCopy(frame, kSubjectPeopleWidth);
        if (grey.empty() || grey.cols < hog.winSize.width || grey.rows < hog.winSize.height) return out;
        std::vector<cv::Rect> found;
        std::vector<double> weights;
        try {
            hog.detectMultiScale(grey, found, weights, 0.3, cv::Size(8, 8), cv::Size(0, 0), 1.08, 2.0);
        } catch (const cv::Exception&) {
            return out;
        }
        for (const cv::Rect& r : found)
            out.push_back(subjectNormalised(r & cv::Rect(0, 0, grey.cols, grey.rows), grey.size()));
        return out;
    }

    std::vector<NormalizedBox> salientObjects(const QImage& frame) override {
        std::vector<NormalizedBox> out;
        const cv::Mat grey = subjectGreyCopy(frame, kSubjectSaliencyWidth);
        if (grey.empty()) return out;
        // What stands out in brightness, or in colour: an orange coat can be no brighter than the
        // wall behind it, and a lamp, brighter than anything, has no colour.
        const cv::Mat lab = subjectLabCopy(frame, grey.size());
        const cv::Mat colour = subjectChromaOf(lab);
        cv::Mat map;
        try {
            cv::saliency::StaticSaliencyFineGrained saliency;
            for (const cv::Mat* channel : {&grey, &colour}) {
                cv::Mat raw, part;
                if (channel->empty() || !saliency.computeSaliency(*channel, raw) || raw.empty()) continue;
                raw.convertTo(part, CV_32F);
                map = map.empty() ? part : cv::max(map, part);
            }
        } catch (const cv::Exception&) {
            return out;
        }
        if (map.empty()) return out;
        // A flat picture has nothing that stands out.
        cv::Scalar mean, deviation;
        cv::meanStdDev(map, mean, deviation);
        if (deviation[0] <= 1e-6) return out;
        cv::Mat blurred;
        cv::GaussianBlur(map, blurred, cv::Size(0, 0), 2.0);
        cv::meanStdDev(blurred, mean, deviation);
        cv::Mat mask = blurred > (mean[0] + 2.0 * deviation[0]);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const double minimum = 0.001 * double(grey.cols) * grey.rows;
        for (const auto& contour : contours) {
            const cv::Rect r = cv::boundingRect(contour);
            if (double(r.area()) < minimum) continue;
            const auto [core, standsOut] = subjectSalientCore(grey, colour, lab, r);
            if (core.empty()) continue;
            NormalizedBox region = subjectNormalised(core, map.size());
            region.standsOut = standsOut;
            out.push_back(region);
        }
        return out;
    }
};

} // namespace

std::shared_ptr<SubjectDetector> makeOpenCVSubjectDetector() {
    return std::make_shared<OpenCVSubjectDetector>();
}

} // namespace cutova
