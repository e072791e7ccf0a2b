// Test media made on demand with the ffmpeg and sox command-line tools and cached in the build's
// fixture folder (CUTOVA_FIXTURE_CACHE), so every test executable shares one copy. Files are
// written under a temporary name and linked into place, because test executables run in
// parallel processes. Each function returns the absolute path, or fails the calling test (and
// returns an empty string) when the tool cannot make the file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QColor;
class QImage;
class QJsonObject;

namespace cutova::test {

// The folder that holds the cached fixtures (created on first use).
QString fixtureFolder();

// `name` in the fixture folder, made with `make(temporaryPath)` unless it is already there. A
// file once in place is never replaced, even when another process makes the same one at once.
QString cachedFixture(const QString& name, const std::function<bool(const QString&)>& make);

// 3 s of 320×180 test pattern at 30 fps (H.264, yuv420p) with a 440 Hz stereo AAC tone.
QString toneVideo();

// 3 s of 44.1 kHz stereo 16-bit WAV: a `frequencyHz` sine at −6 dBFS in both channels.
QString stereoTone(int frequencyHz = 440, double seconds = 3.0);

// 4 s of 44.1 kHz mono 16-bit WAV: a 4 ms click of 2 kHz every 0.5 s (120 beats a minute).
QString clickTrack120Bpm();

// A 64×48 PNG still: left half red, right half blue.
QString stillPng();

// Whether this libheif can encode HEVC, which heicStill() needs.
bool canMakeHeic();

// stillPng()'s picture (64×48, left half red, right half blue) as a HEIC still, written with
// libheif; only where canMakeHeic().
QString heicStill();

// 1 s of 320×180 at 30 fps in one flat colour ("808080"), stored with the codec: "png" keeps
// the colour exact (RGB), "libx264" goes through 4:2:0 YUV as camera files do. No audio.
QString solidColorMovie(const QString& rgbHex, const QString& codec = QStringLiteral("png"));

// 4 s of 320×180 at 30 fps whose frame n shows n as eight binary blocks across the top half
// (block k, 40 px wide, white when bit k of n is set) and mid grey in the bottom half;
// readFrameIndex() decodes it. No audio. A key frame every 30 frames or sooner; asked for
// B-frames, x264 lays none in this pattern, though the stream keeps their reordering delay of two
// frames (bFramesIndexedClip has them).
QString indexedClip();

// 8 s of indexedClip()'s pattern (frames 0 … 239) at 30 fps with a single key frame, as a camera's
// long groups of pictures leave most times far from a key frame. No audio.
QString longGopIndexedClip();

// longGopIndexedClip() with B-frames laid as cameras lay them: three between references, the
// middle one a reference, the other two referred to by no frame. (x264 left to choose puts
// none in this pattern.)
QString bFramesIndexedClip();

// indexedClip() stored as 320×180 with a 90° clockwise display rotation (a portrait phone
// recording): its display matrix is (0, 1, −1, 0) and it displays as 180×320, the stored top
// edge on the right.
QString rotatedIndexedClip();

// One 8192×8192 grey frame of H.264 (about 200 KB): a small file whose pictures are too large
// to decode.
QString hugePictureClip();

// A `width` × `height` still picture in the format of `extension` ("jpg", "png"): left half red,
// right half blue. Large sizes make photos beyond what decodes whole within a frame's budget.
QString largeStill(int width, int height, const QString& extension);

// Three frames (10 fps) of a `size` picture in four quadrants of flat colour, top-left red,
// top-right blue, bottom-left green (00FF00), bottom-right white (a quadrant of an odd side takes
// the larger half), stored in `pixelFormat` with a codec that keeps it and the exact size: H.264
// for even-sized "yuv420p" (as cameras and phones write), MJPEG for "yuvj420p", PNG for "rgb24"
// and "rgba" (opaque), FFV1 (Matroska) for the rest, such as odd-sized "yuv420p", "yuv422p",
// "yuv444p" and "yuva420p" (opaque). No audio.
QString quadrantClip(int width, int height, const QString& pixelFormat);

// 2 s (10 fps) of quadrantClip()'s picture stored as `width` × `height` H.264 with a sample aspect
// ratio of sarNum:sarDen, as anamorphic sources are (PAL DV 720×576 at 64:45, HDV 1440×1080 at
// 4:3, NTSC DVD 720×480 at 32:27). No audio.
QString anamorphicClip(int width, int height, int sarNum, int sarDen);

// The same picture as one still file of the extension ("png" in RGB, "jpg" in 4:2:0).
QString quadrantStill(int width, int height, const QString& extension);

// The quadrant colour ("red", "blue", "green", "white") nearest a pixel of a quadrant picture, or
// its components when it is near none of them. Loose enough for a picture read with another
// matrix (an untagged HD picture is read as BT.709, which turns the clips' BT.601 blue to about
// (56, 5, 188)), not for one colour taken for another.
std::string quadrantColour(const QColor& pixel);

// 0.2 s of 1920×1080 ProRes 4444 with straight alpha at 30 fps: opaque green on the right half,
// pure red at alpha 0 on the left half (what a premultiplied reading would add as red).
QString proresAlphaClip();

// 8 s of indexedClip()'s pattern (frames 0 … 239) with ffmpeg's 440 Hz sine (peak about −21 dBFS)
// in stereo 16-bit PCM at 44.1 kHz, in a QuickTime movie (PCM has no encoder delay, so sound and picture
// start together at 0).
QString indexedToneMovie();

// Reads the frame index drawn by indexedClip() from an image of the stored (unrotated)
// orientation, any size and format; −1 when the pattern is not readable.
int readFrameIndex(const QImage& frame);

// What ffprobe reports of a file: {"streams": [...], "format": {...}} with codec, size, frame
// rate, durations, sample rate, channels, tags and pixel format; an empty object when ffprobe
// cannot read it.
QJsonObject probeWithFfprobe(const QString& path);

// The first stream of `codecType` ("video", "audio") in a probeWithFfprobe() result; an empty
// object when there is none.
QJsonObject streamOfType(const QJsonObject& probe, const QString& codecType);

// The container's major brand ("M4A ", "qt  "...) in a probeWithFfprobe() result, trimmed.
QString majorBrand(const QJsonObject& probe);

// Every entry of a folder, hidden ones included (to see that no temporary file is left).
QStringList entriesOf(const QString& folder);

// Runs a tool (ffmpeg, sox, ffprobe) and returns its exit code; output goes to `log` if given.
int runTool(const QString& program, const QStringList& arguments, QString* log = nullptr);

} // namespace cutova::test
