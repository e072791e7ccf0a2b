// FrameRegistration: measures how the camera moved between two consecutive frames, for the
// stabilisation analysis. One object serves one run of frames and keeps the reduced grey copy of
// the previous frame, so each frame is reduced once. Translation uses phase correlation; the
// full mode matches ORB features and fits a turn, zoom and shift (a homography without shear or
// perspective) with RANSAC. Both work on a copy reduced
// to at most `workingSide` pixels on its longer side and answer in pixels of the full frame.
//
// Sign convention (shared with the stabilisation renderer): a measured motion is the transform
// that lays the newer frame onto the older one, in a y-up plane (origin bottom-left, as the
// renderer's image space). Content that moves 3 px right and 2 px down between two frames gives
// (tx, ty) = (−3, +2). Owned and used by one thread.
#pragma once

#include <QImage>

#include <array>
#include <memory>
#include <optional>

namespace cutova {

struct RegistrationTranslation {
    double tx = 0;
    double ty = 0;
};

// A 3 × 3 matrix as three columns c0, c1, c2 of (x, y, w): rotation atan2(c0.y, c0.x), scale
// √(c0.x² + c0.y²), translation (c2.x, c2.y).
struct RegistrationHomography {
    std::array<double, 3> c0{1, 0, 0};
    std::array<double, 3> c1{0, 1, 0};
    std::array<double, 3> c2{0, 0, 1};
};

class FrameRegistration {
  public:
    explicit FrameRegistration(int workingSide = 480);
    ~FrameRegistration();

    // Makes `frame` (any QImage, top row first) the newer frame; the one before becomes the
    // older. Returns false for an empty picture (which is then ignored).
    bool push(const QImage& frame);
    // The motion between the older and the newer frame; none before two frames were pushed or
    // when the frames cannot be registered (too little texture, no consistent matches).
    std::optional<RegistrationTranslation> translational() const;
    std::optional<RegistrationHomography> homographic() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
