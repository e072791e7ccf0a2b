// Families of reframed clips for the analysis benchmark: subject paths made from a seed (an
// orange box on dark blue-grey, or a drawn face on a busy picture), made into clips with ffmpeg,
// and the share of frames whose reframing holds the whole subject, beside a centre crop.
#pragma once

#include "analysis/AutoReframeService.h"
#include "rendering/EffectFilterMapper.h"

#include "support/SyntheticFace.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

namespace cutova::bench {

// A path of a subject's centre (pixels) through its turning points, straight between them.
struct ReframeTrack {
    std::vector<std::array<double, 3>> points; // t, x, y
    double at(double t, int axis) const {
        if (t <= points.front()[0]) return points.front()[axis];
        for (size_t i = 1; i < points.size(); ++i)
            if (t <= points[i][0]) {
                const auto &a = points[i - 1], &b = points[i];
                return a[axis] + (b[axis] - a[axis]) * (t - a[0]) / std::max(b[0] - a[0], 1e-9);
            }
        return points.back()[axis];
    }
    // The same path as an ffmpeg expression of t.
    QString expression(int axis) const {
        QString e = QString::number(points.back()[axis], 'f', 3);
        for (size_t i = points.size() - 1; i >= 1; --i) {
            const auto &a = points[i - 1], &b = points[i];
            const double slope = (b[axis] - a[axis]) / std::max(b[0] - a[0], 1e-9);
            e = QStringLiteral("if(lt(t\\,%1)\\,%2+%3*(t-%4)\\,%5)")
                    .arg(b[0], 0, 'f', 4)
                    .arg(a[axis], 0, 'f', 3)
                    .arg(slope, 0, 'f', 4)
                    .arg(a[0], 0, 'f', 4)
                    .arg(e);
        }
        return QStringLiteral("if(lt(t\\,%1)\\,%2\\,%3)").arg(points.front()[0], 0, 'f', 4).arg(points.front()[axis], 0, 'f', 3).arg(e);
    }
};

// One reframed clip of a family: a subject (an orange box on dark blue-grey, or a drawn face on a
// busy picture) following `track`, maybe beside a second box, onto a frame of `targetAspect`.
struct ReframeCase {
    QString name;
    int width = 640, height = 360;
    double seconds = 8;
    double boxWidth = 56, boxHeight = 56;
    ReframeTrack track;
    std::optional<ReframeTrack> other; // a second, smaller box
    double otherSide = 40;
    bool face = false;
    // Scenes (see addReframeScenes): the picture behind the subjects, a filter graph whose last
    // output is [g], 30 pictures a second; empty for the plain families above.
    QString ground;
    bool realFace = false;  // the subject's face is the astronaut's, not a drawn one
    double faceFrom = 0;    // before this time the subject is an orange box of `boxHeight` px
    bool otherFace = false; // the second subject is a drawn face `otherSide` wide
    bool both = false;      // while the two fit in the frame side by side, both are to be held
    QString boxColour = QStringLiteral("0xff8000"); // a scene's box

    double otherWidth() const { return otherSide; }
    double otherHeight() const { return otherFace ? std::round(otherSide * 1.3) : otherSide; }
    // The subject's box at `t`: a face from `faceFrom` on, a box before.
    double subjectWidth(double t) const { return face && t < faceFrom ? boxHeight : boxWidth; }
    double subjectHeight(double) const { return boxHeight; }
};

using ReframeRandom = std::function<double(double, double)>;

// Walks to a few per cent from the edge, stands and crosses; zig-zags with a period of 2 to 3 s;
// leaves the picture and comes back.
inline void addReframeWalks(std::vector<ReframeCase>& cases, std::mt19937& random, const ReframeRandom& uniform) {
    {
        ReframeCase c;
        const double side = uniform(40, 64), margin = uniform(0.02, 0.05) * 640;
        const bool left = random() % 2;
        const double edge = left ? margin + side / 2 : 640 - margin - side / 2;
        const double y = uniform(100, 260), walk = uniform(1.5, 4), stand = uniform(2, 4), cross = uniform(2, 5);
        c.name = QStringLiteral("to %1 % of the edge, stand, cross").arg(margin / 6.4, 0, 'f', 1);
        c.boxWidth = c.boxHeight = side;
        c.track.points = {{0, uniform(250, 390), y}, {walk, edge, y}, {walk + stand, edge, y},
                          {walk + stand + cross, 640 - edge, y}};
        c.seconds = walk + stand + cross + 1;
        cases.push_back(c);
    }
    {
        ReframeCase c;
        const double side = uniform(40, 64), period = uniform(2.0, 3.0);
        const double low = uniform(side / 2 + 10, 220), high = uniform(420, 630 - side / 2);
        const double y = uniform(100, 260);
        c.name = QStringLiteral("zig-zag, period %1 s").arg(period, 0, 'f', 2);
        c.boxWidth = c.boxHeight = side;
        c.seconds = 8;
        double t = -uniform(0, period);
        bool up = random() % 2;
        while (t < c.seconds + period) {
            c.track.points.push_back({t, up ? low : high, y});
            t += period / 2;
            up = !up;
        }
        cases.push_back(c);
    }
    {
        ReframeCase c;
        const double side = uniform(40, 64), y = uniform(100, 260);
        const bool left = random() % 2, backLeft = random() % 2;
        const double out = left ? -side : 640 + side, back = backLeft ? -side : 640 + side;
        // It comes back between two pictures, so that none shows it halfway through the jump.
        const double t1 = uniform(1.5, 3), t2 = (std::round((t1 + uniform(0.5, 1.5)) * 30) + 0.5) / 30;
        const double t3 = t2 + uniform(1, 2.5);
        const double rest = uniform(150, 490);
        c.name = QStringLiteral("leave %1, return %2").arg(left ? "left" : "right", backLeft ? "left" : "right");
        c.boxWidth = c.boxHeight = side;
        c.track.points = {{0, uniform(200, 440), y}, {t1, out, y}, {t2, out, y}, {t2 + 0.001, back, y}, {t3, rest, y}};
        c.seconds = t3 + 1.5;
        cases.push_back(c);
    }
}

// Crosses at its own speed; stands beside a second, alike box too far away to share the frame;
// and a drawn face of 80 to 120 px walking over a busy 1080p picture (the face stage).
inline void addReframeCrossings(std::vector<ReframeCase>& cases, std::mt19937& random, const ReframeRandom& uniform) {
    {
        ReframeCase c;
        const double side = uniform(40, 64), seconds = uniform(1.5, 7);
        const bool right = random() % 2;
        const double from = uniform(side / 2 + 2, 120), to = 640 - uniform(side / 2 + 2, 120);
        c.name = QStringLiteral("cross in %1 s").arg(seconds, 0, 'f', 1);
        c.boxWidth = c.boxHeight = side;
        c.track.points = {{0, right ? from : to, uniform(100, 260)}, {seconds, right ? to : from, uniform(100, 260)}};
        c.seconds = seconds + 1;
        cases.push_back(c);
    }
    {
        ReframeCase c;
        c.name = QStringLiteral("two boxes, one fits at a time");
        c.boxWidth = c.boxHeight = uniform(48, 64);
        c.otherSide = c.boxWidth * uniform(0.85, 1.0);
        const double x = uniform(80, 160), y = uniform(120, 240);
        c.track.points = {{0, x, y}, {6, x + uniform(-40, 40), y + uniform(-40, 40)}};
        ReframeTrack other;
        const double ox = uniform(450, 600);
        other.points = {{0, ox, uniform(100, 260)}};
        c.other = other;
        c.seconds = 6;
        cases.push_back(c);
    }
    {
        ReframeCase c;
        c.face = true;
        c.width = 1920;
        c.height = 1080;
        c.boxWidth = std::round(uniform(80, 120));
        c.boxHeight = std::round(c.boxWidth * 1.3);
        const double y = uniform(200, 880), seconds = uniform(3, 6);
        const double from = uniform(c.boxWidth, 600), to = uniform(1320, 1920 - c.boxWidth);
        c.name = QStringLiteral("%1 px face on a busy picture").arg(int(c.boxWidth));
        c.track.points = {{0, from, y}, {seconds, to, y}, {seconds + 1.5, to, y}};
        c.seconds = seconds + 2;
        cases.push_back(c);
    }
}

inline bool makeReframeScene(const ReframeCase& c, const QString& clip, const ReframeRandom& uniform);

// Makes the clip of `c` at `clip` with ffmpeg; false when it could not be made.
inline bool makeReframeClip(const ReframeCase& c, const QString& clip, std::mt19937& random,
                            const ReframeRandom& uniform) {
    if (!c.ground.isEmpty()) return makeReframeScene(c, clip, uniform);
    static const char* const busy[] = {"cellauto=s=1920x1080:rule=110:random_fill_ratio=0.5:r=30",
                                       "mandelbrot=s=1920x1080:r=30", "testsrc2=s=1920x1080:r=30",
                                       "life=s=960x540:mold=10:r=30:ratio=0.3,scale=1920:1080"};
    QStringList args{"-nostdin", "-v", "error", "-y"};
    if (c.face) {
        const QString face = clip + QStringLiteral(".face.png");
        test::syntheticFace(int(c.boxWidth), uniform(0.25, 0.6)).save(face);
        args << "-f" << "lavfi" << "-t" << QString::number(c.seconds) << "-i"
             << QString::fromLatin1(busy[random() % std::size(busy)]) << "-loop" << "1" << "-i" << face
             << "-filter_complex"
             << QStringLiteral("[0]format=yuv420p[b];[b][1]overlay=x=%1-%2:y=%3-%4:shortest=1,format=yuv420p")
                    .arg(c.track.expression(1))
                    .arg(c.boxWidth / 2)
                    .arg(c.track.expression(2))
                    .arg(c.boxHeight / 2);
    } else {
        const QString box = QStringLiteral("color=c=0xff8000:s=%1x%1:r=30:d=%2");
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("color=c=0x182430:s=%1x%2:r=30:d=%3").arg(c.width).arg(c.height).arg(c.seconds) << "-f"
             << "lavfi" << "-i" << box.arg(int(c.boxWidth)).arg(c.seconds);
        QString graph = QStringLiteral("[0][1]overlay=x=%1-%2:y=%3-%2:shortest=1")
                            .arg(c.track.expression(1))
                            .arg(int(c.boxWidth) / 2)
                            .arg(c.track.expression(2));
        if (c.other) {
            args << "-f" << "lavfi" << "-i" << box.arg(int(c.otherSide)).arg(c.seconds);
            graph += QStringLiteral("[m];[m][2]overlay=x=%1-%2:y=%3-%2:shortest=1")
                         .arg(c.other->expression(1))
                         .arg(int(c.otherSide) / 2)
                         .arg(c.other->expression(2));
        }
        args << "-filter_complex" << graph + QStringLiteral(",format=yuv420p");
    }
    args << "-c:v" << "libx264" << "-crf" << "16" << "-g" << "30" << clip;
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0;
}

// scikit-image's sample pictures (Debian's python3-skimage).
inline QString reframePhoto(const char* name) {
    return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/") + QString::fromLatin1(name);
}

// A filter graph of a photograph without a face, enlarged to cover `width` × `height` and
// labelled [label]: panned by (dx, dy) px a second when `moving`, else still.
inline QString reframePhotoGround(const char* photo, int width, int height, double dx, double dy, const QString& label) {
    return QStringLiteral("movie=%1,scale=%2:%3:force_original_aspect_ratio=increase,crop=%2:%3,format=yuv420p,"
                          "loop=loop=-1:size=1:start=0,settb=1/30,setpts=N,crop=%4:%5:x=%6+%7*t:y=%8+%9*t[%10]")
        .arg(reframePhoto(photo))
        .arg(width + int(std::ceil(std::abs(dx) * 12)) + 8)
        .arg(height + int(std::ceil(std::abs(dy) * 12)) + 8)
        .arg(width)
        .arg(height)
        .arg(dx < 0 ? std::ceil(-dx * 12) : 0.0)
        .arg(dx, 0, 'f', 2)
        .arg(dy < 0 ? std::ceil(-dy * 12) : 0.0)
        .arg(dy, 0, 'f', 2)
        .arg(label);
}

// A busy 1080p picture that moves, labelled [label]: a cellular automaton, a zooming fractal, a
// test pattern, the game of life, or a photograph panned under the subject.
inline QString reframeBusyGround(std::mt19937& random, const ReframeRandom& uniform, const QString& label) {
    static const char* const sources[] = {"cellauto=s=1920x1080:rule=110:random_fill_ratio=0.5:r=30",
                                          "mandelbrot=s=1920x1080:r=30", "testsrc2=s=1920x1080:r=30",
                                          "life=s=960x540:mold=10:r=30:ratio=0.3,scale=1920:1080"};
    static const char* const photos[] = {"coffee.png", "chelsea.png", "motorcycle_left.png", "rocket.jpg", "brick.png",
                                         "gravel.png", "hubble_deep_field.jpg", "page.png"};
    const size_t pick = random() % (std::size(sources) + 2);
    if (pick < std::size(sources)) {
        QString source = QString::fromLatin1(sources[pick]);
        // The automata start from a random field: the run's seed sets it.
        if (source.startsWith(QLatin1String("cellauto")) || source.startsWith(QLatin1String("life")))
            source.replace(QLatin1String(":r=30"), QStringLiteral(":seed=%1:r=30").arg(random() % 100000));
        return source + QStringLiteral(",format=yuv420p[%1]").arg(label);
    }
    return reframePhotoGround(photos[random() % std::size(photos)], 1920, 1080, uniform(-60, 60), uniform(-30, 30), label);
}

// Scenes of 1080p faces and of cuts, each made by makeReframeScene: two faces that start apart
// and come to fit in the frame together; a face walking over a busy moving picture; a slow pan
// over a panorama of photographs, so the face drifts across the picture; and hard cuts, onto a
// background with bright lights as large as the subject where it stood, with the subject jumping
// to the other side, and from an orange box to a face.
inline void addReframeScenes(std::vector<ReframeCase>& cases, std::mt19937& random, const ReframeRandom& uniform) {
    auto faceCase = [&](const QString& name) {
        ReframeCase c;
        c.name = name;
        c.face = true;
        c.width = 1920;
        c.height = 1080;
        c.boxWidth = std::round(uniform(90, 130));
        c.boxHeight = std::round(c.boxWidth * 1.3);
        c.realFace = random() % 2;
        return c;
    };
    {
        ReframeCase c = faceCase(QStringLiteral("two faces come together"));
        c.otherFace = true;
        c.otherSide = std::round(uniform(90, 130));
        c.both = true;
        const double y = uniform(300, 700), oy = y + uniform(-80, 80), walk = uniform(2, 4), stand = uniform(3, 4);
        const double meet = uniform(700, 1200), gap = uniform(170, 330);
        c.track.points = {{0, uniform(150, 450), y}, {walk, meet - gap / 2, y}};
        ReframeTrack other;
        other.points = {{0, uniform(1450, 1780), oy}, {walk * uniform(0.7, 1.0), meet + gap / 2, oy}};
        c.other = other;
        c.seconds = walk + stand;
        c.ground = reframePhotoGround("coffee.png", 1920, 1080, 0, 0, QStringLiteral("g"));
        if (random() % 2) c.ground = reframeBusyGround(random, uniform, QStringLiteral("g"));
        cases.push_back(c);
    }
    {
        ReframeCase c = faceCase(QString());
        c.name = QStringLiteral("%1 px face over a moving picture").arg(int(c.boxWidth));
        const double y = uniform(250, 830), seconds = uniform(4, 6);
        const bool right = random() % 2;
        const double from = uniform(c.boxWidth, 500), to = uniform(1420, 1920 - c.boxWidth);
        c.track.points = {{0, right ? from : to, y}, {seconds, right ? to : from, y + uniform(-150, 150)}};
        c.seconds = seconds + 1;
        c.ground = reframeBusyGround(random, uniform, QStringLiteral("g"));
        cases.push_back(c);
    }
    {
        ReframeCase c = faceCase(QStringLiteral("slow pan over a panorama"));
        static const char* const photos[] = {"coffee.png", "chelsea.png", "motorcycle_left.png", "motorcycle_right.png",
                                             "horse.png", "rocket.jpg", "retina.jpg"};
        QString graph, stack;
        double panorama = 0;
        for (int i = 0; i < 3; ++i) {
            const char* photo = photos[random() % std::size(photos)];
            const QSize size = QImage(reframePhoto(photo)).size();
            panorama += 2 * std::round(1080.0 * size.width() / std::max(size.height(), 1) / 2);
            graph += QStringLiteral("movie=%1,scale=-2:1080,setsar=1,format=yuv420p[p%2];").arg(reframePhoto(photo)).arg(i);
            stack += QStringLiteral("[p%1]").arg(i);
        }
        c.seconds = uniform(6, 8);
        const double speed = std::min(uniform(50, 110), (panorama - 1930) / c.seconds);
        const double y = uniform(250, 830), start = uniform(1250, 1750);
        c.ground = graph + stack +
                   QStringLiteral("hstack=3,loop=loop=-1:size=1:start=0,settb=1/30,setpts=N,crop=1920:1080:x=%1*t:y=0[g]")
                       .arg(speed, 0, 'f', 2);
        c.track.points = {{0, start, y}, {c.seconds, start - speed * c.seconds, y}};
        cases.push_back(c);
    }
    // The cut between two pictures, never at a sample and never at a picture.
    auto cutTime = [&](double from, double to) { return (std::round(uniform(from, to) * 30) + 0.5) / 30; };
    {
        ReframeCase c;
        c.boxWidth = c.boxHeight = std::round(uniform(44, 60));
        const double cut = cutTime(1.6, 3.4), x1 = uniform(80, 560), y1 = uniform(80, 280);
        const double x2 = x1 < 320 ? uniform(400, 580) : uniform(60, 240), y2 = uniform(80, 280);
        const int light = int(c.boxWidth * uniform(0.8, 1.0));
        c.name = QStringLiteral("cut onto bright lights");
        c.seconds = cut + uniform(2, 3);
        c.track.points = {{0, x1, y1}, {cut, x1, y1}, {cut + 0.001, x2, y2}, {c.seconds, x2 + uniform(-40, 40), y2}};
        c.ground = QStringLiteral("color=c=0x182430:s=640x360:r=30[a];color=c=0x707880:s=640x360:r=30,"
                                  "drawbox=x=%1:y=%2:w=%3:h=%3:color=white:t=fill,"
                                  "drawbox=x=%4:y=%5:w=%3:h=%3:color=white:t=fill[b];[a][b]overlay=enable='gte(t\\,%6)'[g]")
                       .arg(int(x1 - light / 2))
                       .arg(int(y1 - light / 2))
                       .arg(light)
                       .arg(int(std::clamp(x1 + uniform(-120, 120), 0.0, 600.0)))
                       .arg(int(std::clamp(y1 + uniform(60, 120), 0.0, 320.0)) % 300)
                       .arg(cut, 0, 'f', 4);
        cases.push_back(c);
    }
    {
        ReframeCase c = faceCase(QStringLiteral("cut, the face jumps side"));
        const double cut = cutTime(1.6, 3.4), y1 = uniform(250, 830), y2 = uniform(250, 830);
        const bool left = random() % 2;
        const double x1 = left ? uniform(150, 600) : uniform(1320, 1770);
        const double x2 = left ? uniform(1320, 1770) : uniform(150, 600);
        c.seconds = cut + uniform(2, 3);
        c.track.points = {{0, x1, y1}, {cut, x1 + uniform(-100, 100), y1}, {cut + 0.001, x2, y2},
                          {c.seconds, x2 + uniform(-100, 100), y2}};
        c.ground = reframeBusyGround(random, uniform, QStringLiteral("a")) + QStringLiteral(";") +
                   reframeBusyGround(random, uniform, QStringLiteral("b")) +
                   QStringLiteral(";[a][b]overlay=enable='gte(t\\,%1)'[g]").arg(cut, 0, 'f', 4);
        cases.push_back(c);
    }
    {
        ReframeCase c = faceCase(QStringLiteral("cut from a box to a face"));
        const double cut = cutTime(1.6, 3.4);
        c.faceFrom = cut;
        const double x1 = uniform(150, 1770), y1 = uniform(150, 930);
        const double x2 = x1 < 960 ? uniform(1100, 1770) : uniform(150, 820), y2 = uniform(250, 830);
        c.seconds = cut + uniform(2, 3);
        c.track.points = {{0, x1, y1}, {cut, x1, y1}, {cut + 0.001, x2, y2}, {c.seconds, x2 + uniform(-100, 100), y2}};
        c.ground = QStringLiteral("color=c=0x182430:s=1920x1080:r=30[a];") +
                   reframePhotoGround("chelsea.png", 1920, 1080, uniform(-30, 30), 0, QStringLiteral("p")) +
                   QStringLiteral(";[p]drawbox=x=%1:y=%2:w=%3:h=%3:color=white:t=fill[b];[a][b]overlay=enable='gte(t\\,%4)'[g]")
                       .arg(int(x1 - c.boxHeight / 2))
                       .arg(int(y1 - c.boxHeight / 2))
                       .arg(int(c.boxHeight))
                       .arg(cut, 0, 'f', 4);
        cases.push_back(c);
    }
}

// Scenes of a flat square of a colour of its own (orange, red, blue, green, magenta), 110 to 200
// px, over 1080p photographs whose colours are faded to 30 to 40 %: still, moving, and cut from
// one photograph to another two or three times, the square jumping elsewhere at each cut.
inline void addReframeColourScenes(std::vector<ReframeCase>& cases, std::mt19937& random, const ReframeRandom& uniform) {
    static const char* const photos[] = {"rocket.jpg", "chelsea.png", "coffee.png", "motorcycle_left.png", "brick.png",
                                         "gravel.png", "motorcycle_right.png", "coins.png", "grass.png"};
    static const char* const colours[] = {"0xff8000", "0xe02020", "0x2050f0", "0x20c030", "0xe030d0"};
    // A faded photograph, still or panned slowly, as [label].
    auto ground = [&](const QString& label) {
        const bool still = random() % 2;
        return reframePhotoGround(photos[random() % std::size(photos)], 1920, 1080, still ? 0 : uniform(-40, 40),
                                  still ? 0 : uniform(-20, 20), label + QStringLiteral("r")) +
               QStringLiteral(";[%1r]hue=s=%2[%1]").arg(label).arg(uniform(0.3, 0.4), 0, 'f', 2);
    };
    auto square = [&](const QString& name) {
        ReframeCase c;
        c.name = name;
        c.width = 1920;
        c.height = 1080;
        c.boxWidth = c.boxHeight = std::round(uniform(110, 200));
        c.boxColour = QString::fromLatin1(colours[random() % std::size(colours)]);
        return c;
    };
    auto place = [&](const ReframeCase& c, double& x, double& y) {
        x = uniform(c.boxWidth / 2 + 20, 1900 - c.boxWidth / 2);
        y = uniform(c.boxHeight / 2 + 20, 1060 - c.boxHeight / 2);
    };
    {
        ReframeCase c = square(QStringLiteral("still square on a faded photo"));
        double x, y;
        place(c, x, y);
        c.seconds = uniform(3, 5);
        c.track.points = {{0, x, y}};
        c.ground = ground(QStringLiteral("g"));
        cases.push_back(c);
    }
    {
        ReframeCase c = square(QStringLiteral("square moving on a faded photo"));
        double x0, y0, x1, y1;
        place(c, x0, y0);
        place(c, x1, y1);
        c.seconds = uniform(4, 6);
        c.track.points = {{0, x0, y0}, {c.seconds - uniform(0.5, 1.5), x1, y1}};
        c.ground = ground(QStringLiteral("g"));
        cases.push_back(c);
    }
    {
        ReframeCase c = square(QString());
        const int shots = 2 + int(random() % 2);
        c.name = QStringLiteral("square, %1 cuts between photos").arg(shots - 1);
        const bool moving = random() % 2;
        double t = 0;
        QString graph;
        for (int i = 0; i < shots; ++i) {
            // Each cut between two pictures, never at a sample.
            const double end = i + 1 < shots ? (std::round((t + uniform(1.6, 2.6)) * 30) + 0.5) / 30 : t + uniform(1.5, 2.5);
            double x0, y0, x1, y1;
            place(c, x0, y0);
            if (moving) place(c, x1, y1);
            else x1 = x0, y1 = y0;
            x1 = x0 + std::clamp(x1 - x0, -300.0, 300.0);
            c.track.points.push_back({i == 0 ? 0.0 : t + 0.001, x0, y0});
            c.track.points.push_back({end, x1, y1});
            graph += ground(QStringLiteral("s%1").arg(i)) + QStringLiteral(";");
            t = end;
        }
        c.seconds = t;
        // The shots laid over one another, each from its cut on.
        QString chain = QStringLiteral("[s0]");
        for (int i = 1; i < shots; ++i) {
            const QString out = i + 1 < shots ? QStringLiteral("[c%1]").arg(i) : QStringLiteral("[g]");
            graph += chain + QStringLiteral("[s%1]overlay=enable='gte(t\\,%2)'").arg(i).arg(c.track.points[size_t(2 * i)][0], 0, 'f', 4) + out +
                     (i + 1 < shots ? QStringLiteral(";") : QString());
            chain = out;
        }
        c.ground = graph;
        cases.push_back(c);
    }
}

// Makes the clip of a scene (a case with a `ground`) at `clip` with ffmpeg: the subjects over the
// ground, each its own picture looped; false when it could not be made.
inline bool makeReframeScene(const ReframeCase& c, const QString& clip, const ReframeRandom& uniform) {
    QString graph = c.ground + QStringLiteral(";");
    auto facePicture = [&](double width, bool real, const QString& file, const QString& label) {
        if (real) {
            // The astronaut's face and hair, 120 × 156 px of her portrait.
            graph += QStringLiteral("movie=%1,crop=120:156:155:35,scale=%2:%3").arg(reframePhoto("astronaut.png")).arg(int(width)).arg(int(std::round(width * 1.3)));
        } else {
            if (!test::syntheticFace(int(width), uniform(0.3, 0.6)).save(file)) return false;
            graph += QStringLiteral("movie=%1").arg(file);
        }
        graph += QStringLiteral(",format=rgba,loop=loop=-1:size=1:start=0,settb=1/30,setpts=N[%1];").arg(label);
        return true;
    };
    auto place = [&](const ReframeTrack& track, double w, double h) {
        return QStringLiteral("x=%1-%2:y=%3-%4").arg(track.expression(1)).arg(w / 2).arg(track.expression(2)).arg(h / 2);
    };
    QString chain = QStringLiteral("[g]");
    int step = 0;
    auto overlay = [&](const QString& input, const QString& where, const QString& enable) {
        const QString out = QStringLiteral("[o%1]").arg(step++);
        graph += chain + input + QStringLiteral("overlay=") + where + enable + out + QStringLiteral(";");
        chain = out;
    };
    if (!c.face || c.faceFrom > 0) {
        const int side = int(c.face ? c.boxHeight : c.boxWidth);
        graph += QStringLiteral("color=c=%1:s=%2x%2:r=30[box];").arg(c.boxColour).arg(side);
        overlay(QStringLiteral("[box]"), place(c.track, side, side),
                c.face ? QStringLiteral(":enable='lt(t\\,%1)'").arg(c.faceFrom, 0, 'f', 4) : QString());
    }
    if (c.face) {
        if (!facePicture(c.boxWidth, c.realFace, clip + QStringLiteral(".face.png"), QStringLiteral("face"))) return false;
        overlay(QStringLiteral("[face]"), place(c.track, c.boxWidth, c.boxHeight),
                c.faceFrom > 0 ? QStringLiteral(":enable='gte(t\\,%1)'").arg(c.faceFrom, 0, 'f', 4) : QString());
    }
    if (c.other && c.otherFace) {
        if (!facePicture(c.otherWidth(), false, clip + QStringLiteral(".other.png"), QStringLiteral("other"))) return false;
        overlay(QStringLiteral("[other]"), place(*c.other, c.otherWidth(), c.otherHeight()), QString());
    }
    graph += chain + QStringLiteral("format=yuv420p[v]");
    const QStringList args{"-nostdin", "-v", "error", "-y", "-filter_complex", graph, "-map", "[v]", "-t",
                           QString::number(c.seconds), "-r", "30", "-c:v", "libx264", "-crf", "16", "-g", "30", clip};
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0;
}

// Frames of `c` (30 fps) where a subject is wholly in the picture, and of those the ones whose
// whole box the reframed frame holds, with the keyframes evaluated as the renderer evaluates
// them (a positive vertical offset moves the picture down), and the ones a centre crop holds.
struct ReframeScore {
    int counted = 0, held = 0, centred = 0;
};
inline ReframeScore scoreReframe(const ReframeCase& c, const ReframeResult& result, double sourceAspect, double targetAspect) {
    // The clip covers the frame on one axis and reaches `fill` times it on the other.
    const double fillX = sourceAspect > targetAspect ? result.fillScale : 1;
    const double fillY = sourceAspect > targetAspect ? 1 : result.fillScale;
    auto inside = [&](double x, double y, double w, double h, double dx, double dy) {
        const double cx = fillX * (x / c.width - 0.5) + dx, cy = fillY * (y / c.height - 0.5) + dy;
        return std::abs(cx) + fillX * w / 2 / c.width <= 0.5 && std::abs(cy) + fillY * h / 2 / c.height <= 0.5;
    };
    auto inPicture = [&](double x, double y, double w, double h) {
        return x - w / 2 >= 0 && x + w / 2 <= c.width && y - h / 2 >= 0 && y + h / 2 <= c.height;
    };
    ReframeScore score;
    for (int i = 0; i < int(c.seconds * 30); ++i) {
        const double t = i / 30.0;
        const double dx = EffectFilterMapper::keyframedValue(result.positionKeyframes, t);
        const double dy = EffectFilterMapper::keyframedValue(result.positionYKeyframes, t);
        // Where ffmpeg's overlay put the box: its corner on whole pixels.
        const double w = c.subjectWidth(t), h = c.subjectHeight(t);
        const double x = std::round(c.track.at(t, 1) - w / 2) + w / 2;
        const double y = std::round(c.track.at(t, 2) - h / 2) + h / 2;
        const double ow = c.otherWidth(), oh = c.otherHeight();
        const double ox = c.other ? std::round(c.other->at(t, 1) - ow / 2) + ow / 2 : 0;
        const double oy = c.other ? std::round(c.other->at(t, 2) - oh / 2) + oh / 2 : 0;
        const bool subject = inPicture(x, y, w, h);
        const bool second = c.other && inPicture(ox, oy, ow, oh);
        if (!subject && !second) continue;
        ++score.counted;
        // Two subjects that fit in the frame together with room to spare are one: the face
        // stage's boxes reach a little beyond a face, and the framing keeps room for the head.
        const bool together = c.both && subject && second &&
                              fillX * (std::max(x + w / 2, ox + ow / 2) - std::min(x - w / 2, ox - ow / 2)) / c.width <= 0.85 &&
                              fillY * (std::max(y + h / 2, oy + oh / 2) - std::min(y - h / 2, oy - oh / 2)) / c.height <= 0.85;
        auto holds = [&](double offX, double offY) {
            const bool first = subject && inside(x, y, w, h, offX, offY);
            const bool other = second && inside(ox, oy, ow, oh, offX, offY);
            return together ? first && other : first || other;
        };
        score.held += holds(dx, dy);
        score.centred += holds(0, 0);
    }
    return score;
}

inline void printReframeRow(const QString& name, const ReframeScore& s) {
    std::printf("  %-34s %7.1f %% %10.1f %% %7d", qPrintable(name), 100.0 * s.held / std::max(s.counted, 1),
                100.0 * s.centred / std::max(s.counted, 1), s.counted);
}

} // namespace cutova::bench
