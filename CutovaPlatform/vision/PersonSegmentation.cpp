/*
 * Turns one picture into at most one grey mask covering all the people found in it. A HOG
 * detector, a face cascade and an upper-body cascade each add rectangles to a shared list, which
 * is clipped to the picture and painted into a GrabCut seed mask. GrabCut then trims the
 * rectangles to colour boundaries, and its labels become white or black pixels. Detectors are kept
 * between calls, while pictures, boxes and masks are local to each call.
 */
#include "vision/PersonSegmentation.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>

namespace cutova {

namespace {

const char* const kCascadeFolder = "/usr/share/opencv4/haarcascades/";

// The cascades keep scratch state while detecting, so each thread loads its own once.
struct Cascades {
    cv::CascadeClassifier face;
    cv::CascadeClassifier upperBody;
    // A file that fails to load leaves its classifier empty; perform() then skips that detector
    // and goes on with the others.
    Cascades() {
        face.load(std::string(kCascadeFolder) + "haarcascade_frontalface_default.xml");
        upperBody.load(std::string(kCascadeFolder) + "haarcascade_upperbody.xml");
    }
};

const cv::HOGDescriptor& peopleDetector() {
    static const cv::HOGDescriptor hog = [] {
        cv::HOGDescriptor h;
        h.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
        return h;
    }();
    return hog;
}

class OpenCVPersonSegmenter final : public PersonSegmenter {
  public:
    std::optional<std::vector<QImage>> perform(const QImage& frame, Level level) override {
        if (frame.isNull()) return std::nullopt;
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        // Wraps the pixels of `rgba` without copying, so `rgba` must outlive `view`; the
        // conversions below only read from it.
        const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
                           size_t(rgba.bytesPerLine()));
        cv::Mat bgr, grey;
        try {
            cv::cvtColor(view, bgr, cv::COLOR_RGBA2BGR);
            cv::cvtColor(view, grey, cv::COLOR_RGBA2GRAY);
            // Only the cascades read the equalised grey copy; the HOG detector gets the unaltered
            // colours.
            cv::equalizeHist(grey, grey);
            const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
            std::vector<cv::Rect> boxes;

            // Whole people; the detector's window is 64 × 128, so small frames find only large ones.
            if (bgr.cols >= 64 && bgr.rows >= 128) {
                std::vector<cv::Rect> people;
                peopleDetector().detectMultiScale(bgr, people, 0, cv::Size(8, 8), cv::Size(), 1.05, 2);
                boxes.insert(boxes.end(), people.begin(), people.end());
            }
            thread_local Cascades cascades;
            // A face stands for a head and shoulders below it.
            if (!cascades.face.empty()) {
                std::vector<cv::Rect> faces;
                cascades.face.detectMultiScale(grey, faces, 1.1, 4, 0, cv::Size(16, 16));
                // A 40 × 40 face at (100, 80) gives a 120 × 280 box at (60, 60), centred on the
                // face.
                for (const cv::Rect& f : faces)
                    boxes.emplace_back(f.x - f.width, f.y - f.height / 2, f.width * 3, f.height * 7);
            }
            if (!cascades.upperBody.empty()) {
                std::vector<cv::Rect> bodies;
                cascades.upperBody.detectMultiScale(grey, bodies, 1.1, 3, 0, cv::Size(22, 18));
                for (const cv::Rect& b : bodies)
                    boxes.emplace_back(b.x, b.y, b.width, b.height * 2);
            }
            // The widened boxes can pass the picture's edges, and mask(b) throws on a rectangle
            // outside the mask.
            for (cv::Rect& b : boxes)
                b &= whole;
            std::erase_if(boxes, [](const cv::Rect& b) { return b.area() <= 0; });
            if (boxes.empty()) return std::vector<QImage>{};

            // GrabCut seeded with the boxes as probable person and the rest as background.
            cv::Mat mask(bgr.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
            // GrabCut never changes GC_BGD pixels, so the result can only shrink within the boxes.
            // Overlapping boxes simply merge.
            for (const cv::Rect& b : boxes)
                mask(b).setTo(cv::Scalar(cv::GC_PR_FGD));
            const bool hasBackground = cv::countNonZero(mask == cv::GC_BGD) > 0;
            // GrabCut needs samples of both kinds and throws without background. When the boxes
            // cover the whole picture it is skipped, and the mask comes out all white.
            if (hasBackground) {
                cv::Mat bgModel, fgModel;
                cv::grabCut(bgr, mask, cv::Rect(), bgModel, fgModel, level == Level::accurate ? 4 : 2,
                            cv::GC_INIT_WITH_MASK);
            }
            QImage out(bgr.cols, bgr.rows, QImage::Format_Grayscale8);
            for (int y = 0; y < mask.rows; ++y) {
                const uchar* m = mask.ptr<uchar>(y);
                // QImage pads its rows to 4 bytes, so each is addressed through scanLine.
                uchar* o = out.scanLine(y);
                for (int x = 0; x < mask.cols; ++x)
                    o[x] = m[x] == cv::GC_FGD || m[x] == cv::GC_PR_FGD ? 255 : 0;
            }
            return std::vector<QImage>{out};
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }
};

} // namespace

std::shared_ptr<PersonSegmenter> makeOpenCVPersonSegmenter() {
    return std::make_shared<OpenCVPersonSegmenter>();
}

} // namespace cutova
