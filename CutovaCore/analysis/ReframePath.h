// ReframeCorridor: where a reframed clip's offset may lie on one axis, moment by moment, so that
// the subject found at the analysed samples stays wholly inside the output frame between them
// too; and the check that adds keyframes wherever the eased path between the kept ones leaves
// that corridor. Pure values, any thread.
//
// Between two samples of one subject the box is taken as moving in a straight line, and, when the
// motion before and after bends (a turn, a start, a stop), also along the two neighbouring
// motions extended until they meet: a subject turning between samples goes farther than the
// straight line says. The corridor holds both where they fit together, else the box halfway
// between them; it holds all the boxes found where they fit, else the largest alone. A frame
// shows the last picture decoded at or before its time, so each moment also holds the box of a
// short while earlier. A subject that leaves, or that comes back, between a sample that found it
// and one that found nothing is held while it is wholly in the picture; where the subject jumped
// (a cut, another subject), the first is held until just before the next sample; elsewhere
// around a sample that found nothing, nothing is asked.
#pragma once

#include "model/Keyframe.h"

#include <vector>

namespace cutova {

// One analysed sample on one axis, in the clip's normalised coordinates.
struct ReframeSample {
    double time = 0;
    bool found = false;
    bool followsPrevious = false; // the same subject as the sample before, moved less than a jump
    double centre = 0.5;          // all the boxes found: centre and reach
    double half = 0;
    double primaryCentre = 0.5; // the largest box alone
    double primaryHalf = 0;
};

class ReframeCorridor {
  public:
    // Offsets are fractions of the frame, the clip `fill` times the frame's size, each limited
    // to ±`range`. `tail`: how long after the last sample the clip may still show.
    ReframeCorridor(std::vector<ReframeSample> samples, double fill, double range, double tail);

    struct Band {
        double low = 0;
        double high = 0;
        bool holds = false; // false: nothing to hold, or nothing that can be held
    };
    // The offsets at media time `t` that keep the subject inside, with a little room.
    Band band(double t) const;
    // The offsets that hold the subject from `t` − `reach` to `t` + `reach` alike, where there are
    // any; else those of `t` alone. A keyframe there leaves the ease on either side some room.
    Band steadyBand(double t, double reach) const;

    // `keys` (time order, easeInOut) with keyframes added where the path, evaluated as the
    // renderer evaluates it, would cut the subject at any moment: first the dropped samples'
    // keyframes (`sampleOffsets`, one per sample), then new ones between adjacent keyframes. The
    // first keyframe is kept as it is.
    std::vector<PropertyKeyframe> hold(std::vector<PropertyKeyframe> keys, const std::vector<double>& sampleOffsets) const;

  private:
    struct Span {
        double low = 0, high = 0;
        bool known = false;
    };
    // The reach of the subject at `t` (union when `primary` is false, the largest box otherwise),
    // taking in the turn model (`mid` false) or the path halfway between it and the line.
    Span subjectAt(double t, bool primary, bool mid) const;
    Band bandOf(const Span& span) const;

    std::vector<ReframeSample> samples_;
    double fill_ = 1;
    double range_ = 0;
    double tail_ = 0;
};

} // namespace cutova
