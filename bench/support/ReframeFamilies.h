// Families of reframed clips for the analysis benchmark: subject paths made from a seed (an
// orange box on dark blue-grey, or a drawn face on a busy picture), made into clips with ffmpeg,
// and the share of frames whose reframing holds the whole subject, beside a centre crop.
#pragma once

#include "analysis/AutoReframeService.h"
#include "rendering/EffectFilterMapper.h"

#include "support/SyntheticFace.h"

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
        const double t1 = uniform(1.5, 3), t2 = t1 + uniform(0.5, 1.5), t3 = t2 + uniform(1, 2.5);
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

// Makes the clip of `c` at `clip` with ffmpeg; false when it could not be made.
inline bool makeReframeClip(const ReframeCase& c, const QString& clip, std::mt19937& random,
                            const ReframeRandom& uniform) {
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
        const double x = std::round(c.track.at(t, 1) - c.boxWidth / 2) + c.boxWidth / 2;
        const double y = std::round(c.track.at(t, 2) - c.boxHeight / 2) + c.boxHeight / 2;
        const double ox = c.other ? std::round(c.other->at(t, 1) - c.otherSide / 2) + c.otherSide / 2 : 0;
        const double oy = c.other ? std::round(c.other->at(t, 2) - c.otherSide / 2) + c.otherSide / 2 : 0;
        const bool subject = inPicture(x, y, c.boxWidth, c.boxHeight);
        const bool second = c.other && inPicture(ox, oy, c.otherSide, c.otherSide);
        if (!subject && !second) continue;
        ++score.counted;
        auto holds = [&](double offX, double offY) {
            return (subject && inside(x, y, c.boxWidth, c.boxHeight, offX, offY)) ||
                   (second && inside(ox, oy, c.otherSide, c.otherSide, offX, offY));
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
