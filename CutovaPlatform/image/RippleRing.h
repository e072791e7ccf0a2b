// The ripple transition's ring, worked out a stretch of a row at a time: where each pixel of the
// stretch samples the two pictures (a few lanes of pixels at once), then both pictures sampled
// with shared weights and mixed. Internal to the image layer; any thread.
#pragma once

#include <QtGlobal>

namespace cutova {

// A ring of `width` whose outer edge lies `front` from the centre (cx, cy): `to` inside it,
// `from` outside, and across it a wave that bends the pictures towards or away from the centre
// by up to `scale` pixels while it mixes them.
struct RippleWave {
    double cx, cy, front, width, scale;
};

// Two premultiplied float RGBA pictures as tables of their rows: entry i of each is the row
// `y` + i (rows counted upwards), starting at column `x`; both cover `width` × `height` pixels.
struct RippleFrames {
    const float* const* from;
    const float* const* to;
    int x, y, width, height;
};

// Pixels [begin, end) of the row at `y` whose pixel 0 is column `x0`, into `row` (pixel 0 at
// `row`). Each pixel wholly inside the ring's inner edge is a copy of `to`, one on or beyond its
// outer edge a copy of `from`; those between sample both pictures at the bent point, samples
// leaving the frames taking their edge. The frames must cover the pixels themselves. A pixel's
// value depends on it alone, not on the stretch or the frames' extent.
void drawRippleRing(const RippleWave& wave, const RippleFrames& frames, int x0, int y, int begin, int end,
                    float* row);

} // namespace cutova
