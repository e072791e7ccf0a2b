// Packed pictures (RGBA, BGRA) that swscale reads or writes. Its vector code works in whole
// blocks of pixels and runs past the end of a row: converting to RGBA it writes the rest of a
// 16-pixel block after a row of 1080 or 1000 pixels (32 bytes past the last row of a tightly
// packed picture), and reading RGBA it reads past the last row of a small picture. A row whose
// length is a multiple of 64 bytes holds every such block, so swscale is only ever given rows of
// that length; pictures with other rows (a plain QImage's are 4-byte aligned) go through a
// padded copy. Pure functions; any thread.
#pragma once

#include <QImage>
#include <QSize>

struct AVFrame;
struct SwsContext;

namespace cutova::detail {

inline constexpr qsizetype kSwscaleRowBytes = 64;

// Whether swscale may read or write `image` in place: its rows are multiples of kSwscaleRowBytes.
bool swscaleFits(const QImage& image);

// A picture of `size` in `format` whose rows are padded to multiples of kSwscaleRowBytes (the
// padding is no part of the picture). Null for an empty size or when out of memory.
QImage makeSwscaleImage(QSize size, QImage::Format format);

// Converts `frame` with `sws`, set up for the frame's size and format and for `into`'s size and
// packed format, into `into`: in place when swscaleFits(into), otherwise through a padded picture
// whose rows are then copied. False, and `into` untouched, when out of memory.
bool scaleFrameInto(SwsContext* sws, const AVFrame* frame, QImage& into);

// `image` as swscale may read it: itself when swscaleFits(image), otherwise a padded copy (null
// when out of memory).
QImage swscaleSource(const QImage& image);

} // namespace cutova::detail
