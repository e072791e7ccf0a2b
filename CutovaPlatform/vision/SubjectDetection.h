// SubjectDetector: finds what a picture is about, for automatic reframing: faces, whole people
// and the regions that stand out. Boxes are normalised to the picture (0…1 on both axes) with the
// origin at the bottom-left corner (y up), the way the reframing maths reads them. Each call is
// independent and reports an empty list when it finds nothing or fails. The OpenCV detector
// works on grey copies of the picture: the frontal-face Haar cascade (opencv-data) on the picture
// up to 1280 px wide with its contrast evened out locally (faces from 24 px), each face checked by
// two other frontal-face cascades, Lienhart's and the improved LBP one (see
// `NormalizedBox::confirmed`), and, reduced, the
// HOG people detector (full bodies) and the fine-grained (centre-surround) saliency map
// (opencv-contrib) thresholded into blobs, each measured for how far it stands out. Any thread; the OpenCV detector loads its cascade once per thread.
#pragma once

#include <QImage>

#include <memory>
#include <vector>

namespace cutova {

struct NormalizedBox {
    double x = 0; // left edge
    double y = 0; // bottom edge
    double width = 0;
    double height = 0;
    // A face only: whether a second detector agrees that one is there. Alone, an unconfirmed
    // face is more often a texture than a face; beside a face about as large in the same place at
    // the sample before or after, it is the same face, less clearly seen.
    bool confirmed = true;
    // A salient region only: how far it stands out from what lies just around it, its colour (in
    // CIE L*a*b*) as far from theirs as this many times the spread of both: high for a flat patch
    // of a colour or brightness of its own, low for a part of a busy picture that is much like the
    // rest. 0 when not measured.
    double standsOut = 0;
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double area() const { return width * height; }
    bool operator==(const NormalizedBox&) const = default;
};

class SubjectDetector {
  public:
    virtual ~SubjectDetector() = default;
    // `frame` is any QImage, top row first, in the orientation it is shown.
    virtual std::vector<NormalizedBox> faces(const QImage& frame) = 0;
    virtual std::vector<NormalizedBox> people(const QImage& frame) = 0;
    virtual std::vector<NormalizedBox> salientObjects(const QImage& frame) = 0;
};

// The OpenCV detector (see the header comment).
std::shared_ptr<SubjectDetector> makeOpenCVSubjectDetector();

} // namespace cutova
