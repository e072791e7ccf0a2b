/*
 * Makes the video clips and face pictures that the vision tests measure against, with positions
 * and movements known in advance. Most clips are built as an FFmpeg filter graph and rendered
 * through visionFixture(), which goes through the fixture cache; still pictures of faces are made
 * first and then laid over a moving or busy background. Helpers such as ScenePath::at() and
 * shakeOffsetX() repeat in C++ the arithmetic used in the graphs, so both sides must be changed
 * together. A failure comes back as an empty path or a null picture, which the functions here pass
 * on to their callers.
 */
#include "VisionFixtures.h"

#include "support/MediaFixtures.h"
#include "support/SyntheticFace.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace cutova::test {

// The cache is given only the name and the function that makes the file, not the arguments. Clips
// made with different arguments therefore need different names, which is why the callers put their
// parameters into them.
QString visionFixture(const QString& name, const QStringList& arguments) {
    return cachedFixture(name, [&](const QString& out) {
        QString log;
        // Overwrites a leftover file, keeps ffmpeg from reading the terminal and limits the log to
        // errors, so the failure message below stays short. The output path has to come last.
        QStringList args{"-y", "-nostdin", "-v", "error"};
        args << arguments << out;
        if (runTool(QStringLiteral("ffmpeg"), args, &log) == 0) return true;
        ADD_FAILURE() << "ffmpeg could not make " << name.toStdString() << ": " << log.toStdString();
        return false;
    });
}

namespace {

// The same stream with a 90° clockwise display rotation. FFmpeg's "rotate" tag counts
// counter-clockwise and is only written when the stream is copied.
QString rotatedCopy(const QString& plain, const QString& name) {
    if (plain.isEmpty()) return {};
    return visionFixture(name, {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
}

} // namespace

// A white 40 px box on a dark ground moves right at 120 px/s, 4 px a frame, from x = 20 and at a
// constant y = 70, the vertical middle. On the last frame, at 59/30 s, it is at x = 256, so it
// stays fully inside the 320 px picture.
QString movingBoxClip(bool rotated) {
    QStringList args{"-f", "lavfi", "-i", "color=c=0x101010:s=320x180:r=30:d=2",
                     "-f", "lavfi", "-i", "color=c=white:s=40x40:r=30:d=2",
                     "-filter_complex", "[0][1]overlay=x='20+120*t':y=70:shortest=1,format=yuv420p",
                     "-c:v", "libx264", "-crf", "12", "-g", "30"};
    const QString plain = visionFixture(QStringLiteral("moving-box.mp4"), args);
    return rotated ? rotatedCopy(plain, QStringLiteral("moving-box-rotated.mp4")) : plain;
}

// The horizontal shift of frame n, from -5 to 5: frame 0 gives 13 % 11 - 5 = -3 and frame 1 gives
// -4. It must match the crop expression in shakenPatternClip(). Negative frame numbers would leave
// the range.
int shakeOffsetX(int n) {
    return (n * 7919 + 13) % 11 - 5;
}
// The vertical shift, from -4 to 4: frame 0 gives 3 and frame 1 gives -1. It repeats after 9
// frames and the horizontal one after 11, so the pair does not repeat within the clip's 60 frames.
int shakeOffsetY(int n) {
    return (n * 104729 + 7) % 9 - 4;
}

QString shakenPatternClip(int width, int height, bool rotated) {
    // The pattern is 48 px larger each way than the clip. The crop window sits 24 px in and moves
    // by at most 5, so it does not reach the edge.
    const QString source = QStringLiteral("testsrc2=s=%1x%2:r=30:d=2").arg(width + 48).arg(height + 48);
    // One still frame of the pattern (its own moving parts would add motion of their own), shaken.
    const QString crop = QStringLiteral("trim=end_frame=1,loop=loop=59:size=1:start=0,setpts=N/30/TB,format=rgb24,crop=w=%1:h=%2:x='24+mod(n*7919+13\\,11)-5':"
                                        "y='24+mod(n*104729+7\\,9)-4':exact=1,format=yuv420p")
                             .arg(width)
                             .arg(height);
    QStringList args{"-f", "lavfi", "-i", source, "-vf", crop, "-c:v", "libx264", "-crf", "6", "-g", "30"};
    const QString plain = visionFixture(QStringLiteral("shaken-still-%1x%2.mp4").arg(width).arg(height), args);
    return rotated ? rotatedCopy(plain, QStringLiteral("shaken-still-%1x%2-rotated.mp4").arg(width).arg(height))
                   : plain;
}

// The face moves right at 200 px/s for one second over a background scaled to 1920 × 1080, so half
// a second in its left edge is at x0 + 100.
QString faceOnBusyClip(int faceWidth, double contrast, const QString& background, int x0, int y0) {
    // The background is a filter description, which makes a poor file name, so its hash goes into
    // the key instead.
    const QString key = QStringLiteral("%1-%2-%3-%4-%5")
                            .arg(faceWidth)
                            .arg(contrast)
                            .arg(qHash(background), 0, 16)
                            .arg(x0)
                            .arg(y0);
    // The picture depends only on width and contrast, so clips that differ in background or
    // position share it.
    const QString face = cachedFixture(QStringLiteral("face-%1-%2.png").arg(faceWidth).arg(contrast), [&](const QString& out) {
        return syntheticFace(faceWidth, contrast).save(out, "PNG");
    });
    if (face.isEmpty()) return {};
    return visionFixture(QStringLiteral("face-on-busy-%1.mp4").arg(key),
                         {"-f", "lavfi", "-t", "1", "-i", background, "-loop", "1", "-i", face, "-filter_complex",
                          QStringLiteral("[0]scale=1920:1080,format=yuv420p[b];[b][1]overlay=x=%1+200*t:y=%2:shortest=1,"
                                         "format=yuv420p")
                              .arg(x0)
                              .arg(y0),
                          "-c:v", "libx264", "-crf", "18", "-g", "30"});
}

FacePicture astronautFace() {
    // If the photograph is missing the image is null and so is the cut made from it, which
    // realFaceOnBusyClip() reports.
    const QImage photo(samplePhotoFolder() + QStringLiteral("/astronaut.png"));
    // The face is at (175, 64), 99 px square, in the 512 × 512 photograph.
    return {photo.copy(150, 40, 170, 190).convertToFormat(QImage::Format_ARGB32), QRectF(25, 24, 99, 99)};
}

FacePicture lfwFace(int index) {
    QFile file(samplePhotoFolder() + QStringLiteral("/lfw_subset.npy"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // NumPy's format: magic, version, header length, a header naming '<f8' and (200, 25, 25), data.
    const QByteArray all = file.readAll();
    // The header length is stored low byte first in bytes 8 and 9, after six bytes of magic and
    // two of version, so the data begins at 10 plus that length.
    const int headerLength = uchar(all.at(8)) | (uchar(all.at(9)) << 8);
    // Each picture takes 25 × 25 × 8 = 5000 bytes, so picture 3 begins 15000 bytes into the data.
    const qsizetype start = 10 + headerLength + qsizetype(index) * 25 * 25 * 8;
    // Only the first 100 of the 200 pictures can be asked for. The size check also turns down a
    // file that ends before the picture does.
    if (index < 0 || index >= 100 || all.size() < start + 25 * 25 * 8) return {};
    QImage picture(25, 25, QImage::Format_ARGB32);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            double v = 0;
            // Copied byte by byte because the position in the file need not be aligned for a
            // double.
            std::memcpy(&v, all.constData() + start + 8 * (y * 25 + x), sizeof v);
            // The values run from 0 to 1 and become grey levels, so 0.5 gives 128. Clamping
            // catches values slightly outside.
            const int g = std::clamp(int(std::lround(v * 255)), 0, 255);
            picture.setPixel(x, y, qRgb(g, g, g));
        }
    return {picture, QRectF(0, 0, 25, 25)};
}

// Lays a scaled and softened face over a photograph or a generated background, moves it in a
// straight line for 2 s and adds grain. Both files are named after clip.name alone, so a name must
// stand for one face and one set of values.
QString realFaceOnBusyClip(const FaceClip& clip, const FacePicture& face) {
    if (face.picture.isNull()) {
        ADD_FAILURE() << "no face picture for " << clip.name.toStdString() << " (python3-skimage)";
        return {};
    }
    const QString facePath = cachedFixture(QStringLiteral("real-face-%1.png").arg(clip.name), [&](const QString& out) {
        // The scale brings the face itself, not the whole picture, to the wanted width: a 99 px
        // face asked for at 198 px doubles a 170 × 190 cut to 340 × 380.
        const double k = clip.faceWidth / face.face.width();
        QImage scaled = face.picture.scaled(int(std::lround(face.picture.width() * k)),
                                            int(std::lround(face.picture.height() * k)), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < scaled.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            for (int x = 0; x < scaled.width(); ++x) {
                // Pulls each channel towards the middle grey 128: at contrast 0.5, 200 becomes 164
                // and 28 becomes 78. Above 1 it pushes them apart, which is when the clamp is
                // needed.
                auto soft = [&](int v) { return std::clamp(int(128 + (v - 128) * clip.contrast), 0, 255); };
                line[x] = qRgb(soft(qRed(line[x])), soft(qGreen(line[x])), soft(qBlue(line[x])));
            }
        }
        return scaled.save(out, "PNG");
    });
    if (facePath.isEmpty()) return {};
    QStringList args;
    // An equals sign marks a generated source with its options; anything else is taken as a file
    // name in the sample photo folder.
    if (clip.background.contains(QLatin1Char('=')))
        args << "-f" << "lavfi" << "-t" << "2" << "-i" << clip.background;
    else
        args << "-loop" << "1" << "-framerate" << "24" << "-t" << "2" << "-i"
             << samplePhotoFolder() + QLatin1Char('/') + clip.background;
    // The start and speed place the corner of the whole cut, so the face's own position is offset
    // by its rectangle times the scale. The noise comes after the overlay so that face and
    // background get the same grain.
    args << "-loop" << "1" << "-framerate" << "24" << "-i" << facePath << "-filter_complex"
         << QStringLiteral("[0]scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,format=yuv420p[b];"
                           "[b][1]overlay=x='%3+%4*t':y='%5+%6*t':shortest=1,noise=alls=%7:allf=t,format=yuv420p")
                .arg(clip.width)
                .arg(clip.height)
                .arg(clip.x0)
                .arg(clip.vx)
                .arg(clip.y0)
                .arg(clip.vy)
                .arg(clip.grain)
         << "-t" << "2" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-crf" << QString::number(clip.crf) << "-g"
         << "24";
    return visionFixture(QStringLiteral("real-face-%1.mp4").arg(clip.name), args);
}

// The place where Debian's python3-skimage package installs its pictures.
QString samplePhotoFolder() {
    return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data");
}

QStringList photosWithoutFaces() {
    // astronaut.png and camera.png show people; these are things, an animal, textures and text.
    return {"brick.png", "cell.png",         "chelsea.png",          "clock_motion.png", "coffee.png",
            "coins.png", "grass.png",        "gravel.png",           "horse.png",        "hubble_deep_field.jpg",
            "ihc.png",   "microaneurysms.png", "moon.png",           "motorcycle_left.png", "motorcycle_right.png",
            "page.png",  "retina.jpg",       "rocket.jpg",           "text.png"};
}

// Moves a 1920 × 1080 window over a still photo that has been scaled to fill pan.cover and cut to
// it. The drift is the whole way covered in the given seconds, not a speed.
QString photoPanClip(const QString& photo, bool grey, double seconds, const PhotoPan& pan) {
    const QString source = samplePhotoFolder() + QLatin1Char('/') + photo;
    // Without fromCorner the window starts in the centre: a cover of 2400 × 1350 gives (240, 135).
    // A drift of 100 px over 2 s then has x at 290 after one second. The drift must fit into the
    // room left beside the window.
    const QPoint start =
        pan.fromCorner ? QPoint() : QPoint((pan.cover.width() - 1920) / 2, (pan.cover.height() - 1080) / 2);
    const QString graph = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,"
                                         "crop=1920:1080:x='%3+%4*t/%5':y='%6+%7*t/%5'%8,format=yuv420p")
                              .arg(pan.cover.width())
                              .arg(pan.cover.height())
                              .arg(start.x())
                              .arg(pan.drift.x())
                              .arg(seconds)
                              .arg(start.y())
                              .arg(pan.drift.y())
                              .arg(grey ? QStringLiteral(",hue=s=0") : QString());
    // Holds every parameter, since any of them changes the picture.
    const QString name = QStringLiteral("photo-pan-%1-%2-%3-%4x%5-%6-%7-%8.mp4")
                             .arg(QFileInfo(photo).completeBaseName())
                             .arg(grey)
                             .arg(seconds)
                             .arg(pan.cover.width())
                             .arg(pan.cover.height())
                             .arg(pan.drift.x())
                             .arg(pan.drift.y())
                             .arg(pan.fromCorner);
    return visionFixture(name, {"-loop", "1", "-framerate", "30", "-t", QString::number(seconds), "-i",
                                source, "-vf", graph, "-c:v", "libx264", "-crf", "20", "-g", "30"});
}

// Each point is a time followed by x and y, so axis is 1 or 2. Between points the value changes
// linearly: from 100 at 0 s to 300 at 2 s it is 150 at 0.5 s. Before the first and after the last
// point it holds their values. There must be at least one point, and the times must not go down.
double ScenePath::at(double t, int axis) const {
    if (t <= points.front()[0]) return points.front()[size_t(axis)];
    for (size_t i = 1; i < points.size(); ++i)
        if (t <= points[i][0]) {
            const auto &a = points[i - 1], &b = points[i];
            // The lower limit avoids a division by zero when two points share a time, which is how
            // a jump is written.
            return a[size_t(axis)] + (b[size_t(axis)] - a[size_t(axis)]) * (t - a[0]) / std::max(b[0] - a[0], 1e-9);
        }
    return points.back()[size_t(axis)];
}

// Writes the same path as nested conditions for FFmpeg. It starts with the value held at the end
// and wraps the segments around it from last to first, so the outermost test is for the earliest
// time. The commas are escaped because the result is put into the graph without quotes.
QString ScenePath::expression(int axis) const {
    const size_t a = size_t(axis);
    QString e = QString::number(points.back()[a], 'f', 3);
    for (size_t i = points.size() - 1; i >= 1; --i) {
        const auto &p = points[i - 1], &q = points[i];
        e = QStringLiteral("if(lt(t\\,%1)\\,%2+%3*(t-%4)\\,%5)")
                .arg(q[0], 0, 'f', 4)
                .arg(p[a], 0, 'f', 3)
                .arg((q[a] - p[a]) / std::max(q[0] - p[0], 1e-9), 0, 'f', 4)
                .arg(p[0], 0, 'f', 4)
                .arg(e);
    }
    return QStringLiteral("if(lt(t\\,%1)\\,%2\\,%3)").arg(points.front()[0], 0, 'f', 4).arg(points.front()[a], 0, 'f', 3).arg(e);
}

SceneSubject sceneSubject(SceneSubject::Kind kind, int width, std::vector<std::array<double, 3>> points,
                          double from, double to) {
    SceneSubject s;
    s.kind = kind;
    s.width = width;
    s.path.points = std::move(points);
    s.from = from;
    s.to = to;
    return s;
}

// Faces have an orange ring of kSceneRing pixels on each side; a box is orange all over and needs
// none.
double SceneSubject::outerWidth() const {
    return kind == box ? width : width + 2 * kSceneRing;
}
// Faces are 1.3 times as high as wide, rounded to whole pixels as in reframeSceneClip(), and the
// two must agree.
double SceneSubject::outerHeight() const {
    return kind == box ? width : std::round(width * 1.3) + 2 * kSceneRing;
}
double SceneSubject::orangePixels() const {
    if (kind == box) return double(width) * width;
    // The ring less a pixel along each of its rims, which the colour subsampling blurs.
    const double w = outerWidth(), h = outerHeight();
    // The outer rectangle shrinks and the hole grows by a pixel on each side. For a face 100 wide
    // and a ring of 4, the outer size is 108 × 138, which leaves 106 × 136 - 102 × 132 = 952
    // pixels.
    return (w - 2) * (h - 2) - (w - 2 * kSceneRing + 2) * (h - 2 * kSceneRing + 2);
}

// Builds one graph in which each subject is drawn over the result of the one before, so later
// subjects cover earlier ones. The ground must end in a stream labelled [g]. Only name and size go
// into the file name, so scenes with other subjects or timing need another name.
QString reframeSceneClip(const QString& name, int width, int height, double seconds, const QString& ground,
                         const std::vector<SceneSubject>& subjects) {
    // The ground loses its colour so that it cannot be mistaken for the orange of the subjects.
    QString graph = ground + QStringLiteral(";[g]scale=%1:%2,hue=s=0,format=yuv420p[s0];").arg(width).arg(height);
    for (size_t i = 0; i < subjects.size(); ++i) {
        const SceneSubject& s = subjects[i];
        const int faceHeight = int(std::round(s.width * 1.3));
        if (s.kind == SceneSubject::box) {
            graph += QStringLiteral("color=c=0xff8000:s=%1x%1:r=30[p%2];").arg(s.width).arg(i);
        } else {
            QString picture;
            if (s.kind == SceneSubject::realFace) {
                // The cut of 120 × 156 already has the ratio 1.3, so scaling it to the subject's
                // size does not distort the face.
                picture = QStringLiteral("movie=%1/astronaut.png,crop=120:156:155:35,scale=%2:%3")
                              .arg(samplePhotoFolder())
                              .arg(s.width)
                              .arg(faceHeight);
            } else {
                // The same name and picture as faceOnBusyClip() uses at contrast 0.5, so the two
                // can share the file.
                const QString face = cachedFixture(QStringLiteral("face-%1-0.5.png").arg(s.width), [&](const QString& out) {
                    return syntheticFace(s.width, 0.5).save(out, "PNG");
                });
                if (face.isEmpty()) return {};
                picture = QStringLiteral("movie=%1,scale=%2:%3").arg(face).arg(s.width).arg(faceHeight);
            }
            // Timestamps in frames: in the picture's own time base (1/25) the overlay would show
            // it a frame early or late.
            graph += picture + QStringLiteral(",format=rgba,pad=%1:%2:%3:%3:color=0xff8000,"
                                              "loop=loop=-1:size=1:start=0,settb=1/30,setpts=N[p%4];")
                                   .arg(s.outerWidth())
                                   .arg(s.outerHeight())
                                   .arg(kSceneRing)
                                   .arg(i);
        }
        // The path gives the subject's centre, hence the half sizes taken off. As between()
        // includes both ends, the end is moved 0.0001 s earlier: a subject that lasts until 1.0 is
        // gone in the frame at 1.0. The limit of 10000 keeps a very large end time printable.
        graph += QStringLiteral("[s%1][p%1]overlay=x=%2-%3:y=%4-%5:enable='between(t\\,%6\\,%7)'[s%8];")
                     .arg(i)
                     .arg(s.path.expression(1))
                     .arg(s.outerWidth() / 2)
                     .arg(s.path.expression(2))
                     .arg(s.outerHeight() / 2)
                     .arg(s.from, 0, 'f', 4)
                     .arg(std::min(s.to, 1e4) - 1e-4, 0, 'f', 4)
                     .arg(i + 1);
    }
    // The last label is numbered by the subject count, so with no subjects the bare ground goes
    // straight to the output.
    graph += QStringLiteral("[s%1]format=yuv420p[v]").arg(subjects.size());
    return visionFixture(QStringLiteral("scene-%1-%2x%3.mp4").arg(name).arg(width).arg(height),
                         {"-filter_complex", graph, "-map", "[v]", "-t", QString::number(seconds), "-r", "30", "-c:v",
                          "libx264", "-crf", "14", "-g", "30"});
}

} // namespace cutova::test
