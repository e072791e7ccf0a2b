// Generated clips for the reframing and stabilisation tests, made once with ffmpeg and cached in
// the shared fixture folder (see MediaFixtures.h).
#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace cutova::test {

// Makes `name` in the fixture folder with ffmpeg (`arguments` then the output path) unless it is
// there; the absolute path, or empty after a failed test assertion.
QString visionFixture(const QString& name, const QStringList& arguments);

// 2 s of 320×180 at 30 fps: a 40 px white box on near-black whose centre is at
// x = 40 + 120 t, y = 90 (stored orientation). `rotated`: stored the same way with a 90°
// clockwise display rotation, so it displays 180×320 and the box moves down.
QString movingBoxClip(bool rotated = false);

// The horizontal crop offset of frame n in shakenPatternClip().
int shakeOffsetX(int n);
int shakeOffsetY(int n);
// 2 s at 30 fps of one still testsrc2 picture, `width` × `height`, cut from a larger one at
// (24 + shakeOffsetX(n), 24 + shakeOffsetY(n)) in frame n, so its content jumps by known whole
// pixels each frame.
// `rotated` adds a 90° clockwise display rotation.
QString shakenPatternClip(int width, int height, bool rotated = false);

// 1 s of 1920 × 1080 at 30 fps: a drawn face `faceWidth` px wide (syntheticFace with
// `contrast`), its top-left corner at (x0 + 200 t, y0), over the lavfi picture `background`.
QString faceOnBusyClip(int faceWidth, double contrast, const QString& background, int x0, int y0);

// A real face for the face stage's tests: a crop of a sample photograph (or one of the faces of
// scikit-image's LFW subset, 25 × 25 grey) with the face's place in it, in pixels.
struct FacePicture {
    QImage picture;
    QRectF face;
};
// The astronaut's face, with her hair and the helmet's rim around it.
FacePicture astronautFace();
// Face `index` (0…99) of the LFW subset: the whole picture is the face.
FacePicture lfwFace(int index);

// 2 s at 24 fps, `width` × `height`: `face` enlarged so the face is `faceWidth` px wide, its
// contrast scaled by `contrast` around mid-grey, moving from (x0, y0) (the picture's top-left
// corner) by (vx, vy) px a second over `background` (a lavfi source for `width` × `height`, or a
// sample photograph's file name, enlarged to cover), with ffmpeg's temporal grain of strength
// `grain`, in H.264 at `crf`. `name` keys the cached clip.
struct FaceClip {
    QString name;
    int width = 1920, height = 1080;
    double faceWidth = 100, contrast = 1;
    QString background;
    double x0 = 0, y0 = 0, vx = 0, vy = 0;
    int grain = 0, crf = 23;
};
QString realFaceOnBusyClip(const FaceClip& clip, const FacePicture& face);

// The folder of scikit-image's sample pictures (Debian's python3-skimage): photographs of
// things, textures and text, two of them with people.
QString samplePhotoFolder();
// The sample photographs without a face in them (file names).
QStringList photosWithoutFaces();

// A slow pan across a photograph: enlarged to cover `cover`, a 1920 × 1080 window starting
// in the middle (the top left when `fromCorner`) drifts by `drift` pixels over the clip.
struct PhotoPan {
    QSize cover{2100, 1200};
    QPoint drift{180, 120};
    bool fromCorner = true;
};

// `seconds` of 1920 × 1080 at 30 fps panning slowly across the photograph `photo` (a sample
// photograph's file name), `grey`: desaturated.
QString photoPanClip(const QString& photo, bool grey, double seconds = 4, const PhotoPan& pan = {});

// A path through (t, x, y) points, straight between them, holding the first before it and the
// last after it; two points a millisecond apart make a jump.
struct ScenePath {
    std::vector<std::array<double, 3>> points;
    double at(double t, int axis) const; // axis 1: x, 2: y
    QString expression(int axis) const;  // the same as an ffmpeg expression of t
};

// One subject of a reframing scene, its centre following `path` (pixels) while `from` <= t < `to`.
// A face is framed by an orange ring `kSceneRing` px wide, so the exported frames show how much of
// it they hold: a drawn face (syntheticFace) or the astronaut's face and hair (scikit-image's
// portrait, 120 × 156 px of it), `width` wide and 1.3 × as tall inside the ring; a box is `width`
// px of plain orange.
struct SceneSubject {
    enum Kind { drawnFace, realFace, box } kind = drawnFace;
    int width = 80;
    ScenePath path;
    double from = 0, to = 1e9;
    // The orange part's outer size, pixels, and the orange pixels a frame holding it shows.
    double outerWidth() const;
    double outerHeight() const;
    double orangePixels() const;
};
constexpr int kSceneRing = 8;

// A face's or box's place over time: (t, x, y) points of the clip, shown while `from` <= t < `to`.
SceneSubject sceneSubject(SceneSubject::Kind kind, int width, std::vector<std::array<double, 3>> points,
                          double from = 0, double to = 1e9);

// `seconds` at 30 fps of `width` × `height`: the picture `ground` (a filter graph whose last
// output is [g]), desaturated so that only the subjects are orange, and the subjects over it.
// `name` keys the cached clip: one name, one scene.
QString reframeSceneClip(const QString& name, int width, int height, double seconds, const QString& ground,
                         const std::vector<SceneSubject>& subjects);

// `work(i)` for each i below `count`, a few at a time on threads of their own (as many as the
// machine has cores, four at most: each may hold a large clip's pictures), the results in order.
// Cases that each make a clip and analyse it run side by side; the caller judges the results on
// its own thread. `work` may add failures (gtest takes them from any thread) but not assert.
template <class Work>
auto inParallel(size_t count, const Work& work) {
    using Answer = decltype(work(size_t(0)));
    std::vector<std::optional<Answer>> answers(count);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) answers[i].emplace(work(i));
    };
    const size_t helpers = count ? std::min<size_t>(count, size_t(std::clamp(QThread::idealThreadCount(), 1, 4))) - 1 : 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    std::vector<Answer> all;
    all.reserve(count);
    for (std::optional<Answer>& a : answers) all.push_back(std::move(*a));
    return all;
}

} // namespace cutova::test
