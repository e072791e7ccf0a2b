// PersonSegmenter: finds the people in a picture and returns grey masks of them (white where a
// person is), at the segmenter's own resolution. The OpenCV segmenter finds people boxes with
// the HOG people detector and the face and upper-body cascades, then refines them with GrabCut
// on the given copy. It is rough: a box-seeded cut, not a trained segmentation, so edges follow
// colour boundaries and limbs outside the boxes are often lost. Each call is independent; any
// thread (the OpenCV segmenter loads its detectors once, thread-safely).
#pragma once

#include <QImage>

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class PersonSegmenter {
  public:
    // accurate: the export quality; balanced: the preview quality.
    enum class Level { accurate = 0, balanced = 1 };
    virtual ~PersonSegmenter() = default;
    // `frame` is an RGBA8888 picture, top row first, about workingWidth(level) wide. Returns
    // none on an error, else the masks found (Grayscale8): an empty list when no one was found.
    virtual std::optional<std::vector<QImage>> perform(const QImage& frame, Level level) = 0;
    // How wide a copy of the frame the segmenter works on at a level.
    virtual int workingWidth(Level level) const { return level == Level::accurate ? 512 : 256; }
};

// The OpenCV segmenter (see the header comment).
std::shared_ptr<PersonSegmenter> makeOpenCVPersonSegmenter();

} // namespace cutova
