// The engine's automatic reframing on real video: one "Auto-Reframe" step that fills the canvas
// and keys the position at the clip's keyframe times, the clip marked while the analysis runs,
// the refusals that leave no trace, and an unreadable file told in words.
#include "VisionFixtures.h"

#include "analysis/AutoReframeService.h"
#include "core/timeline/TimelineTestSupport.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

using namespace cutova;
using namespace cutova::testing;

namespace {

class AutoReframeEngine : public EngineTest {
  protected:
    Uuid openClip(const QString& path, CanvasRatio ratio, double mediaStart = 0, std::vector<Effect> effects = {}) {
        Clip clip = clipSpan(0, 1.5);
        clip.mediaReference.url = QUrl::fromLocalFile(path);
        clip.mediaReference.width = 320;
        clip.mediaReference.height = 180;
        clip.mediaStart = mediaStart;
        clip.effects = std::move(effects);
        Project project = projectWith({trackOf("V1", TrackType::video, {clip})});
        project.settings.canvasRatio = ratio;
        open(project);
        engine();
        return clip.id;
    }
    bool settled(const Uuid& id) {
        return waitFor([&] { return engine().autoReframeInProgress->count(id) == 0; });
    }
    // A clip of `seconds` and `clipSize` on a `canvas` canvas of `ratio` at 30 fps, reframed in
    // one step and exported through the editor's own path into `folder`: the movie's path, empty
    // on a failure.
    QString exportReframed(const QString& source, double seconds, QSize clipSize, CanvasRatio ratio, QSize canvas,
                           const QString& folder) {
        const Uuid id = openClip(source, ratio);
        app().currentProject.modify([&](std::optional<Project>& p) {
            p->settings.width = canvas.width();
            p->settings.height = canvas.height();
            p->settings.frameRate = 30;
            Clip& clip = p->timeline.videoTracks[0].clips[0];
            clip.mediaReference.width = clipSize.width();
            clip.mediaReference.height = clipSize.height();
            clip.mediaReference.duration = seconds;
            clip.mediaDuration = seconds;
        });
        engine().autoReframe(id);
        if (!settled(id)) return ADD_FAILURE() << "the reframe never ended", QString();
        EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});

        const QString movie = QDir(folder).filePath(QStringLiteral("reframed.mp4"));
        CompositionService composition;
        CompositionExportBuilder builder(composition);
        ExportService service(builder);
        ExportSettings settings(current().settings);
        settings.includeAudio = false;
        // The framing is judged, not the encoding: H.264 writes these frames several times over
        // faster than the default H.265, which spent about half of each exported scene's time.
        settings.codec = ExportCodec::h264;
        std::optional<bool> done;
        service.exportProject(timeline(), settings, current().settings, QUrl::fromLocalFile(movie),
                              [&](bool success, std::optional<QUrl>) { done = success; });
        if (!waitFor([&] { return done.has_value(); })) return ADD_FAILURE() << "the export never ended", QString();
        if (!*done) return ADD_FAILURE() << service.error.get().value_or(QString()).toStdString(), QString();
        return movie;
    }
    // A 640 x 360 clip on a 360 x 640 canvas.
    QString exportReframedTall(const QString& source, double seconds, const QString& folder) {
        return exportReframed(source, seconds, {640, 360}, CanvasRatio::r9_16, {360, 640}, folder);
    }
};

// Starts the shared analysis of each of `sources` (at the editor's interval, 0.5 s) on the
// analysis pool, side by side: the editor's reframe of each then joins its run or finds it
// cached, and the exports, which go one at a time, no longer wait on one analysis after another.
void analyseAhead(const std::vector<QString>& sources) {
    for (const QString& source : sources)
        if (!source.isEmpty())
            AutoReframeService::shared().analyze(QUrl::fromLocalFile(source), 0.5, nullptr,
                                                 [](const Result<AutoReframeService::Keypoints>&) {});
}

TEST_F(AutoReframeEngine, AWideClipFillsATallCanvasAndFollowsItsSubject) {
    // A keyframed scale effect beforehand: its keyframes go, its place in the list stays.
    Effect scale(EffectType::scale, {{"x", 2.0}, {"y", 2.0}});
    scale.keyframes["x"] = {PropertyKeyframe(0, 1, EasingMode::linear)};
    const Effect bright(EffectType::brightness);
    const Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0.5, {bright, scale});
    engine().autoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 1u);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});

    const Clip& clip = currentClip(id);
    ASSERT_EQ(clip.effects.size(), 3u);
    EXPECT_EQ(clip.effects[0].type, EffectType::brightness);
    const Effect& filled = clip.effects[1];
    EXPECT_EQ(filled.id, scale.id);
    const double fill = (16.0 / 9.0) / (9.0 / 16.0);
    EXPECT_NEAR(filled.parameters.at("x"), fill, 1e-9);
    EXPECT_NEAR(filled.parameters.at("y"), fill, 1e-9);
    EXPECT_EQ(filled.parameters.size(), 2u);
    EXPECT_FALSE(filled.hasKeyframes());

    const Effect& moved = clip.effects[2];
    EXPECT_EQ(moved.type, EffectType::position);
    EXPECT_EQ(moved.parameters.at("translateX"), 0);
    EXPECT_EQ(moved.parameters.at("translateY"), 0);
    // Keyframe times count from the clip's media start (0.5 s): the first sample, at source time
    // 0, lands at −0.5 (a sample is the first frame at most 0.05 s before its time); the box moves
    // right, so the clip moves left. Each sample keeps its keyframe; others stand between them
    // where the eased path would cut the box.
    const auto& xs = moved.keyframes.at("translateX");
    const double times[] = {-0.5, 0, 0.5, 1.0};
    std::vector<double> atSamples;
    for (const double t : times)
        for (const auto& k : xs)
            if (std::abs(k.time - t) < 0.05) {
                atSamples.push_back(k.value);
                break;
            }
    ASSERT_EQ(atSamples.size(), 4u);
    for (size_t i = 1; i < atSamples.size(); ++i)
        EXPECT_LT(atSamples[i], atSamples[i - 1]) << i;
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(xs[i].easing, EasingMode::easeInOut);
        EXPECT_GE(xs[i].time, -0.55) << i;
        EXPECT_LE(xs[i].time, 1.5) << i;
        if (i > 0) {
            EXPECT_GT(xs[i].time, xs[i - 1].time) << i;
            EXPECT_LE(xs[i].value, xs[i - 1].value) << i;
        }
    }
    EXPECT_GT(xs.front().value, 0.5); // the box starts at an eighth of the width
    ASSERT_FALSE(moved.keyframes.at("translateY").empty());
    for (const auto& k : moved.keyframes.at("translateY"))
        EXPECT_EQ(k.value, 0);
    EXPECT_FALSE(app().toastMessage.get());
}

TEST_F(AutoReframeEngine, ThePositionJoinsTheScaleWhereAnotherEffectSeparatedThem) {
    // A look between the two would crop the filled picture before the offset moves it.
    const Effect scale(EffectType::scale), bright(EffectType::brightness), position(EffectType::position);
    Effect off(EffectType::contrast);
    off.isEnabled = false;
    const Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0, {scale, bright, position});
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    std::vector<Uuid> order;
    for (const Effect& e : currentClip(id).effects) order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<Uuid>{scale.id, position.id, bright.id}));

    // Only transforms, or what the chain passes over, between them: the order stays.
    const Uuid kept = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0,
                               {scale, Effect(EffectType::rotation), off, position});
    engine().autoReframe(kept);
    ASSERT_TRUE(settled(kept));
    EXPECT_EQ(currentClip(kept).effects.size(), 4u);
    EXPECT_EQ(currentClip(kept).effects[3].id, position.id);
}

// Per frame of a movie read through ffmpeg as RGB: how many pixels have the box's orange, and
// whether any of them lies in the outermost two rows or columns. Empty when the movie cannot be
// read. The frames are counted as ffmpeg hands them over, none of them written out.
struct BoxInFrame {
    int pixels = 0;
    bool atEdge = false;
};
std::vector<BoxInFrame> orangeBoxPerFrame(const QString& path, int width, int height) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForStarted()) return {};
    const qsizetype size = qsizetype(width) * height * 3;
    std::vector<BoxInFrame> frames;
    for (bool more = true; more;) {
        more = ffmpeg.waitForReadyRead(120000) || ffmpeg.state() == QProcess::Running;
        while (ffmpeg.bytesAvailable() >= size) {
            const QByteArray bytes = ffmpeg.read(size);
            BoxInFrame frame;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + (qsizetype(y) * width + x) * 3);
                    if (p[0] > 180 && p[1] > 70 && p[1] < 190 && p[2] < 90) {
                        ++frame.pixels;
                        frame.atEdge = frame.atEdge || x < 2 || x >= width - 2 || y < 2 || y >= height - 2;
                    }
                }
            frames.push_back(frame);
        }
    }
    if (ffmpeg.state() != QProcess::NotRunning && !ffmpeg.waitForFinished(120000)) return {};
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) return {};
    return frames;
}

// The share of frames of an exported movie that must hold the whole subject.
constexpr double kHeldAim = 0.99;

// The share of `frames` (30 fps) that hold the whole box, `wholeAt` (its time) pixels of the
// canvas: nearly all of it shown (the scaling and the colour subsampling blur its rim) and
// touching no side. Only frames for which `counts` holds are judged (all when it is empty); those
// that miss are printed.
double wholeBoxShare(const std::vector<BoxInFrame>& frames, const std::function<double(double seconds)>& wholeAt,
                     const std::string& name, const std::function<bool(double seconds)>& counts = {}) {
    int counted = 0, held = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (counts && !counts(double(i) / 30)) continue;
        ++counted;
        const double whole = wholeAt(double(i) / 30);
        if (frames[i].pixels >= 0.85 * whole && !frames[i].atEdge) ++held;
        else std::printf("  %s frame %zu (%.2f s): %d of %.0f px%s\n", name.c_str(), i, double(i) / 30,
                         frames[i].pixels, whole, frames[i].atEdge ? ", at the edge" : "");
    }
    EXPECT_GT(counted, 0) << name;
    return counted ? double(held) / counted : 0;
}
double wholeBoxShare(const std::vector<BoxInFrame>& frames, double whole, const std::string& name,
                     const std::function<bool(double seconds)>& counts = {}) {
    return wholeBoxShare(frames, [whole](double) { return whole; }, name, counts);
}

// `size` at 30 fps: a `side` px orange box on dark blue-grey, its centre at (x(t), y(t)).
QString boxPathClip(const QString& name, double seconds, const QString& x, const QString& y, QSize size = {640, 360},
                    int side = 56) {
    const QString dimensions = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    return test::cachedFixture(QStringLiteral("reframe-%1-%2.mp4").arg(name, dimensions), [&](const QString& out) {
        const QString length = QString::number(seconds);
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              QStringLiteral("color=c=0x182430:s=%1:r=30:d=%2").arg(dimensions, length), "-f", "lavfi",
                              "-i", QStringLiteral("color=c=0xff8000:s=%1x%1:r=30:d=%2").arg(side).arg(length),
                              "-filter_complex",
                              QStringLiteral("[0][1]overlay=x=%1-%3:y=%2-%3:shortest=1,format=yuv420p")
                                  .arg(x, y)
                                  .arg(side / 2),
                              "-c:v", "libx264", "-crf", "12", "-g", "30", out}) == 0;
    });
}

// ffmpeg's expression of a value that holds the first of (time, value) points until its time,
// goes straight between them and holds the last.
QString glideExpression(const std::vector<std::pair<double, double>>& points) {
    QString e = QString::number(points.back().second);
    for (size_t i = points.size() - 1; i >= 1; --i) {
        const auto [t0, v0] = points[i - 1];
        const auto [t1, v1] = points[i];
        e = QStringLiteral("if(lt(t\\,%1)\\,%2+%3*(t-%4)\\,%5)")
                .arg(t1)
                .arg(v0)
                .arg((v1 - v0) / (t1 - t0))
                .arg(t0)
                .arg(e);
    }
    return QStringLiteral("if(lt(t\\,%1)\\,%2\\,%3)").arg(points.front().first).arg(points.front().second).arg(e);
}

TEST_F(AutoReframeEngine, AnExportedTallReframeKeepsASubjectCrossingTheWideShotWhollyInView) {
    // The 16:9 clip reframed for a 9:16 canvas shows under a third of its width: the subject is
    // centred, wherever it stands, and the smoothing may not carry it out of the frame.
    const struct {
        const char* name;
        double seconds;
        const char* x;
        const char* y;
    } paths[] = {
        // 5 % to 95 % of the width in 8 s, then standing at the right edge for 3 s.
        {"cross-8s-then-stand", 11, "32+576*min(t/8\\,1)", "180"},
        {"cross-6s-15-85", 6, "96+448*t/6", "150"},
        {"cross-back-3s", 3.5, "608-576*min(t/3\\,1)", "200"},
        {"cross-2s", 2.5, "32+576*min(t/2\\,1)", "180"},
        // Circling at 0.5 ± 0.36 of the width, once in 8 s.
        {"circle-8s", 8, "320+230*cos(2*PI*t/8)", "180+110*sin(2*PI*t/8)"},
    };
    const std::vector<QString> sources = test::inParallel(std::size(paths), [&](size_t i) {
        return boxPathClip(QString::fromLatin1(paths[i].name), paths[i].seconds, QString::fromLatin1(paths[i].x),
                           QString::fromLatin1(paths[i].y));
    });
    analyseAhead(sources);
    for (size_t i = 0; i < std::size(paths); ++i) {
        const auto& path = paths[i];
        SCOPED_TRACE(path.name);
        const QString& source = sources[i];
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir out;
        const QString tall = exportReframedTall(source, path.seconds, out.path());
        ASSERT_FALSE(tall.isEmpty());

        // The box is 56 of the clip's 360 rows, so about 100 x 100 of the canvas's 360 x 640.
        const std::vector<BoxInFrame> frames = orangeBoxPerFrame(tall, 360, 640);
        ASSERT_GE(double(frames.size()), path.seconds * 30 - 2);
        const double whole = (56 * 640.0 / 360) * (56 * 640.0 / 360);
        EXPECT_GE(wholeBoxShare(frames, whole, path.name), kHeldAim);
    }
}

// Paths that stand near an edge, turn quickly or leave the picture: in the exported 9:16 movie
// the box is wholly in view in all but a few frames of those where it is wholly in the clip.
TEST_F(AutoReframeEngine, AnExportedTallReframeHoldsASubjectThatStandsAtTheEdgeTurnsOrLeaves) {
    const struct {
        const char* name;
        double seconds;
        const char* x; // ffmpeg's expression of the box's centre
        std::function<double(double)> centre; // the same, pixels
    } paths[] = {
        // From the middle to 3 % from the left edge in 2 s, 3 s standing there, then across in 4 s.
        {"edge-3-stand-cross", 10, "if(lt(t\\,2)\\,320-136.5*t\\,if(lt(t\\,5)\\,47\\,47+136.5*min(t-5\\,4)))",
         [](double t) { return t < 2 ? 320 - 136.5 * t : t < 5 ? 47 : 47 + 136.5 * std::min(t - 5, 4.0); }},
        // A zig-zag between 180 and 460 px, once every 2 s.
        {"zigzag-2s", 8, "180+280*abs(2*mod(t/2+0.125\\,1)-1)",
         [](double t) { return 180 + 280 * std::abs(2 * std::fmod(t / 2 + 0.125, 1.0) - 1); }},
        // Out through the right edge by 2.5 s, away for a second, back from the left.
        {"leave-right-return-left", 7, "if(lt(t\\,2.5)\\,400+110*t\\,if(lt(t\\,3.5)\\,-40\\,min(-40+180*(t-3.5)\\,400)))",
         [](double t) { return t < 2.5 ? 400 + 110 * t : t < 3.5 ? -40 : std::min(-40 + 180 * (t - 3.5), 400.0); }},
    };
    const std::vector<QString> sources = test::inParallel(std::size(paths), [&](size_t i) {
        return boxPathClip(QString::fromLatin1(paths[i].name), paths[i].seconds, QString::fromLatin1(paths[i].x),
                           QStringLiteral("170"));
    });
    analyseAhead(sources);
    for (size_t i = 0; i < std::size(paths); ++i) {
        const auto& path = paths[i];
        SCOPED_TRACE(path.name);
        const QString& source = sources[i];
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir out;
        const QString tall = exportReframedTall(source, path.seconds, out.path());
        ASSERT_FALSE(tall.isEmpty());

        const std::vector<BoxInFrame> frames = orangeBoxPerFrame(tall, 360, 640);
        ASSERT_GE(double(frames.size()), path.seconds * 30 - 2);
        const double whole = (56 * 640.0 / 360) * (56 * 640.0 / 360);
        // Only frames where the box is wholly in the clip: elsewhere there is nothing to hold.
        const auto inClip = [&](double t) { return path.centre(t) - 28 >= 0 && path.centre(t) + 28 <= 640; };
        EXPECT_GE(wholeBoxShare(frames, whole, path.name, inClip), kHeldAim);
    }
}

// Every pair of five shapes, each way. The clip's box stands at the middle of its top edge, then
// glides to the right edge, the bottom and the left, standing a while at each: wherever the
// canvas is relatively wider than the clip the framing pans up and down, elsewhere sideways, and
// the exported frames show the whole box at every edge.
TEST_F(AutoReframeEngine, EveryPairOfShapesHoldsASubjectAtEachEdgeInTheExport) {
    const struct Shape {
        const char* name;
        CanvasRatio ratio;
        QSize size;
    } shapes[] = {{"9x16", CanvasRatio::r9_16, {180, 320}},
                  {"1x1", CanvasRatio::r1_1, {240, 240}},
                  {"4x3", CanvasRatio::r4_3, {320, 240}},
                  {"16x9", CanvasRatio::r16_9, {320, 180}},
                  {"2.35x1", CanvasRatio::r2_35_1, {470, 200}}};
    constexpr int side = 40, margin = 6;
    constexpr double seconds = 7.2;
    const std::vector<QString> sources = test::inParallel(std::size(shapes), [&](size_t i) {
        const Shape& from = shapes[i];
        const double w = from.size.width(), h = from.size.height();
        const double cx = w / 2, cy = h / 2, top = margin + side / 2.0, bottom = h - margin - side / 2.0;
        const double left = margin + side / 2.0, right = w - margin - side / 2.0;
        // Top, right, bottom, left: 1.2 s standing at each, 0.8 s between them.
        const QString x = glideExpression({{1.2, cx}, {2.0, right}, {3.2, right}, {4.0, cx}, {5.2, cx}, {6.0, left}});
        const QString y = glideExpression({{1.2, top}, {2.0, cy}, {3.2, cy}, {4.0, bottom}, {5.2, bottom}, {6.0, cy}});
        return boxPathClip(QStringLiteral("edges-%1").arg(QString::fromLatin1(from.name)), seconds, x, y, from.size,
                           side);
    });
    analyseAhead(sources);
    for (const Shape& from : shapes) {
        const double w = from.size.width(), h = from.size.height();
        const QString& source = sources[size_t(&from - shapes)];
        ASSERT_FALSE(source.isEmpty()) << from.name;
        for (const Shape& to : shapes) {
            if (&to == &from) continue;
            const std::string name = std::string(from.name) + " onto " + to.name;
            SCOPED_TRACE(name);
            QTemporaryDir out;
            const QString movie = exportReframed(source, seconds, from.size, to.ratio, to.size, out.path());
            ASSERT_FALSE(movie.isEmpty());
            const std::vector<BoxInFrame> frames = orangeBoxPerFrame(movie, to.size.width(), to.size.height());
            ASSERT_GE(double(frames.size()), seconds * 30 - 2);
            const double scale = std::max(to.size.width() / w, to.size.height() / h);
            EXPECT_GE(wholeBoxShare(frames, (side * scale) * (side * scale), name), kHeldAim);
        }
    }
}

// Hard cuts between samples onto other backgrounds, the subject elsewhere after each, and beside
// it after the first bright lights as large as itself, standing where the subject stood before:
// the framing follows the subject across each cut at once, in the editor's exported frames.
// Encoders mostly start a scene with a key frame; one told not to (or laying B-frames, which
// the analysis leaves undecoded between samples, where the cut falls) must not hide the cut.
TEST_F(AutoReframeEngine, AnExportedReframeFollowsTheSubjectAcrossHardCuts) {
    struct Encoding {
        const char* name;
        QStringList options;
    } const encodings[] = {
        {"scene-cut-keys", {"-g", "30"}},
        {"b-frames-no-scene-keys",
         {"-g", "300", "-sc_threshold", "0", "-bf", "3", "-x264-params", "b-adapt=0"}},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        const QString source = test::cachedFixture(
            QStringLiteral("reframe-cuts-3-640x360-%1.mp4").arg(QLatin1String(e.name)),
            [&](const QString& out) {
                // Cuts at 2.3 s and 4.15 s: dark blue-grey, then grey with two white lights on the
                // left, each nearly as large as the box, then dark green; the box stands at 150,
                // then 480, then 300 px.
                const QString graph = QStringLiteral(
                    "[0][1]overlay=enable='gte(t\\,2.3)'[b];[b][2]overlay=enable='gte(t\\,4.15)'[c];"
                    "[c]drawbox=x=110:y=40:w=50:h=50:color=white:t=fill:enable='between(t\\,2.3\\,4.15)',"
                    "drawbox=x=150:y=260:w=50:h=50:color=white:t=fill:enable='between(t\\,2.3\\,4.15)'[d];"
                    "[d][3]overlay=x='if(lt(t\\,2.3)\\,150\\,if(lt(t\\,4.15)\\,480\\,300))-28':y=152:"
                    "shortest=1,"
                    "format=yuv420p");
                QStringList args{"-y",
                                 "-loglevel",
                                 "error",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=c=0x182430:s=640x360:r=30:d=6",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=c=0x707880:s=640x360:r=30:d=6",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=c=0x204020:s=640x360:r=30:d=6",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=c=0xff8000:s=56x56:r=30:d=6",
                                 "-filter_complex",
                                 graph,
                                 "-c:v",
                                 "libx264",
                                 "-crf",
                                 "12"};
                args << e.options << out;
                return test::runTool(QStringLiteral("ffmpeg"), args) == 0;
            });
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir out;
        const QString tall = exportReframedTall(source, 6, out.path());
        ASSERT_FALSE(tall.isEmpty());
        const std::vector<BoxInFrame> frames = orangeBoxPerFrame(tall, 360, 640);
        ASSERT_GE(frames.size(), 178u);
        const double whole = (56 * 640.0 / 360) * (56 * 640.0 / 360);
        EXPECT_GE(wholeBoxShare(frames, whole, "cuts"), kHeldAim);
    }
}

// The share of frames of `movie` (a `clip`-sized scene exported onto `canvas`, the clip filling
// its height) that hold every subject of `subjects` wholly in the clip at that moment, judged
// where those fit in the frame together with room to spare (the face stage's boxes reach a little
// beyond a face, and the framing keeps room around the head) and nowhere else.
double sceneHeldShare(const QString& movie, QSize clip, QSize canvas, const std::vector<test::SceneSubject>& subjects,
                      const std::string& name) {
    const double scale = double(canvas.height()) / clip.height();
    const double frameWidth = canvas.width() / scale;
    auto present = [&](double t) {
        std::vector<const test::SceneSubject*> in;
        for (const test::SceneSubject& s : subjects) {
            const double x = s.path.at(t, 1), y = s.path.at(t, 2);
            if (t >= s.from && t < s.to && x - s.outerWidth() / 2 >= 0 && x + s.outerWidth() / 2 <= clip.width() &&
                y - s.outerHeight() / 2 >= 0 && y + s.outerHeight() / 2 <= clip.height())
                in.push_back(&s);
        }
        return in;
    };
    auto counts = [&](double t) {
        const auto in = present(t);
        double left = clip.width(), right = 0;
        for (const test::SceneSubject* s : in) {
            left = std::min(left, s->path.at(t, 1) - s->outerWidth() / 2);
            right = std::max(right, s->path.at(t, 1) + s->outerWidth() / 2);
        }
        return !in.empty() && right - left <= 0.85 * frameWidth;
    };
    auto whole = [&](double t) {
        double pixels = 0;
        for (const test::SceneSubject* s : present(t)) pixels += s->orangePixels() * scale * scale;
        return pixels;
    };
    const std::vector<BoxInFrame> frames = orangeBoxPerFrame(movie, canvas.width(), canvas.height());
    EXPECT_FALSE(frames.empty()) << name;
    return wholeBoxShare(frames, whole, name, counts);
}

using test::sceneSubject;

// One scene of the tables below: a 960 × 540 clip of `seconds` with its subjects over `ground`.
struct ReframeScene {
    const char* name;
    double seconds;
    QString ground;
    std::vector<test::SceneSubject> subjects;
};

// Each scene analysed, reframed onto a 360 × 640 canvas and exported by the editor: the subjects
// are held in all but a few frames.
void expectScenesHeld(const std::vector<ReframeScene>& scenes,
                      const std::function<QString(const QString&, double, QSize, const QString&)>& exportTall) {
    const QSize clip(960, 540), canvas(360, 640);
    // The clips made a few at a time side by side, and analysed so.
    const std::vector<QString> sources = test::inParallel(scenes.size(), [&](size_t i) {
        return test::reframeSceneClip(QString::fromLatin1(scenes[i].name), clip.width(), clip.height(),
                                      scenes[i].seconds, scenes[i].ground, scenes[i].subjects);
    });
    analyseAhead(sources);
    for (size_t i = 0; i < scenes.size(); ++i) {
        const ReframeScene& scene = scenes[i];
        SCOPED_TRACE(scene.name);
        const QString& source = sources[i];
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir out;
        const QString movie = exportTall(source, scene.seconds, clip, out.path());
        ASSERT_FALSE(movie.isEmpty());
        EXPECT_GE(sceneHeldShare(movie, clip, canvas, scene.subjects, scene.name), kHeldAim);
    }
}

// A sample photograph enlarged to cover 960 × 540 as [label], still or panned by (dx, dy) px a
// second.
QString photoGround(const char* photo, double dx = 0, double dy = 0, const QString& label = QStringLiteral("g")) {
    return QStringLiteral("movie=%1/%2,scale=1100:620:force_original_aspect_ratio=increase,crop=1100:620,"
                          "loop=loop=-1:size=1:start=0,settb=1/30,setpts=N,crop=960:540:x=%3+%4*t:y=%5+%6*t[%7]")
        .arg(test::samplePhotoFolder(), QString::fromLatin1(photo))
        .arg(dx < 0 ? 140 : 0)
        .arg(dx)
        .arg(dy < 0 ? 80 : 0)
        .arg(dy)
        .arg(label);
}

// The scenes below, a suite of their own, so each process stays within its share of the machine.
class AutoReframeScenes : public AutoReframeEngine {
  protected:
    void expectHeldInTallExports(const std::vector<ReframeScene>& scenes) {
        expectScenesHeld(scenes, [&](const QString& source, double seconds, QSize clip, const QString& folder) {
            return exportReframed(source, seconds, clip, CanvasRatio::r9_16, {360, 640}, folder);
        });
    }
};

// Two faces that start too far apart to share the tall frame walk together and stand: once they
// fit, both stay in the exported frames, though the face stage misses one of them now and then.
TEST_F(AutoReframeScenes, AnExportedReframeHoldsBothFacesOnceTheyComeToFitTogether) {
    using S = test::SceneSubject;
    const std::vector<ReframeScene> scenes = {
        {"faces-together-still", 6, photoGround("coffee.png"),
         {sceneSubject(S::drawnFace, 72, {{0, 130, 300}, {3, 400, 300}}),
          sceneSubject(S::realFace, 72, {{0, 830, 250}, {2.5, 560, 260}})}},
        {"faces-together-cellauto", 6, QStringLiteral("cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=7:r=30[g]"),
         {sceneSubject(S::drawnFace, 80, {{0, 100, 200}, {2.5, 410, 220}}),
          sceneSubject(S::drawnFace, 80, {{0, 870, 330}, {3, 570, 300}})}},
        {"faces-together-chelsea", 6.5, photoGround("chelsea.png", 20, 0),
         {sceneSubject(S::realFace, 80, {{0, 140, 350}, {3.5, 430, 300}}),
          sceneSubject(S::drawnFace, 72, {{0, 840, 200}, {2, 580, 220}})}},
    };
    expectHeldInTallExports(scenes);
}

// A face walking over pictures that move themselves (a cellular automaton, a zooming fractal, a
// test pattern, the game of life, a panned photograph) and one still in a slow pan over a
// panorama of photographs, so it drifts across the picture.
TEST_F(AutoReframeScenes, AnExportedReframeHoldsAFaceOverAMovingPicture) {
    using S = test::SceneSubject;
    const QString panorama = QStringLiteral(
        "movie=%1/coffee.png,scale=-2:540,setsar=1,format=yuv420p[p0];movie=%1/motorcycle_left.png,scale=-2:540,"
        "setsar=1,format=yuv420p[p1];movie=%1/chelsea.png,scale=-2:540,setsar=1,format=yuv420p[p2];"
        "[p0][p1][p2]hstack=3,loop=loop=-1:size=1:start=0,settb=1/30,setpts=N,crop=960:540:x=60*t:y=0[g]")
                                 .arg(test::samplePhotoFolder());
    const std::vector<ReframeScene> scenes = {
        {"face-over-cellauto", 5, QStringLiteral("cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=7:r=30[g]"),
         {sceneSubject(S::drawnFace, 72, {{0, 120, 200}, {4.5, 840, 330}})}},
        {"face-over-mandelbrot", 4.5, QStringLiteral("mandelbrot=s=960x540:r=30[g]"),
         {sceneSubject(S::realFace, 72, {{0, 830, 300}, {4, 150, 250}})}},
        {"face-over-testsrc2", 4.5, QStringLiteral("testsrc2=s=960x540:r=30[g]"),
         {sceneSubject(S::drawnFace, 64, {{0, 200, 380}, {4, 760, 160}})}},
        {"face-over-life", 4.5, QStringLiteral("life=s=480x270:mold=10:r=30:ratio=0.3:seed=7,scale=960:540[g]"),
         {sceneSubject(S::realFace, 80, {{0, 780, 200}, {4, 260, 360}})}},
        {"face-over-panned-photo", 4.5, photoGround("gravel.png", -30, 15),
         {sceneSubject(S::drawnFace, 72, {{0, 160, 270}, {4, 800, 270}})}},
        {"face-in-a-panorama-pan", 6, panorama, {sceneSubject(S::realFace, 80, {{0, 820, 280}, {6, 460, 280}})}},
    };
    expectHeldInTallExports(scenes);
}

// Cuts onto a background with bright lights where the subject stood, with the subject jumping
// side, from a box to a face and back and forth: the framing finds the subject again at once.
TEST_F(AutoReframeScenes, AnExportedReframeFindsTheSubjectAgainAcrossEveryKindOfCut) {
    using S = test::SceneSubject;
    // The cuts fall between pictures: 2.35 s is halfway between the 70th and the 71st.
    const QString lights = QStringLiteral(
        "color=c=0x182430:s=960x540:r=30[a];color=c=0x707880:s=960x540:r=30,"
        "drawbox=x=170:y=170:w=60:h=60:color=white:t=fill,drawbox=x=300:y=360:w=56:h=56:color=white:t=fill[b];"
        "[a][b]overlay=enable='gte(t\\,2.35)'[g]");
    // Two lights beside each other where the box stood, which the saliency stage sees as one.
    const QString lightsTogether = QStringLiteral(
        "color=c=0x182430:s=960x540:r=30[a];color=c=0x707880:s=960x540:r=30,"
        "drawbox=x=170:y=170:w=60:h=60:color=white:t=fill,drawbox=x=262:y=250:w=56:h=56:color=white:t=fill[b];"
        "[a][b]overlay=enable='gte(t\\,2.35)'[g]");
    // Two lights beside the place the box comes to, close enough that the saliency stage joins the
    // three into one region, the lights its brightest part.
    const QString lightsBeside = QStringLiteral(
        "color=c=0x182430:s=960x540:r=30[a];color=c=0x707880:s=960x540:r=30,"
        "drawbox=x=412:y=132:w=60:h=60:color=white:t=fill,drawbox=x=528:y=264:w=60:h=60:color=white:t=fill[b];"
        "[a][b]overlay=enable='gte(t\\,2.35)'[g]");
    const QString busy = QStringLiteral("mandelbrot=s=960x540:r=30[a];") + photoGround("brick.png", 25, 0, QStringLiteral("b")) +
                         QStringLiteral(";[a][b]overlay=enable='gte(t\\,2.15)'[g]");
    // Two busy pictures whose cells all average alike; only the spread of their greys tells them apart.
    const QString busyToBusy = QStringLiteral("cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=7:r=30[a];") +
                               photoGround("gravel.png", 20, 0, QStringLiteral("p")) +
                               QStringLiteral(";[p]hue=s=0[b];[a][b]overlay=enable='gte(t\\,2.25)'[g]");
    // Two runs of one automaton, from other seeds: alike all over, so only the place where the
    // face stood tells the cut.
    const QString alikeAutomata =
        QStringLiteral("cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=7:r=30[a];"
                       "cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=11:r=30[b];"
                       "[a][b]overlay=enable='gte(t\\,2.35)'[g]");
    // From a still photograph to a slowly moving picture of about its brightness: nothing moved
    // before the cut, and the cut changes most of the picture by less than fast motion can.
    const QString stillToMoving =
        photoGround("gravel.png", 10, 0, QStringLiteral("a")) +
        QStringLiteral(";mandelbrot=s=960x540:r=30[b];[a][b]overlay=enable='gte(t\\,2.05)'[g]");
    const QString toPhoto = QStringLiteral("color=c=0x182430:s=960x540:r=30[a];") + photoGround("chelsea.png", 0, 0, QStringLiteral("b")) +
                            QStringLiteral(";[a][b]overlay=enable='gte(t\\,2.45)'[g]");
    const QString toLights = QStringLiteral(
        "testsrc2=s=960x540:r=30[a];color=c=0x606060:s=960x540:r=30,"
        "drawbox=x=710:y=210:w=80:h=100:color=white:t=fill,drawbox=x=560:y=60:w=70:h=70:color=white:t=fill[b];"
        "[a][b]overlay=enable='gte(t\\,1.95)'[g]");
    const QString threeShots = QStringLiteral("color=c=0x203040:s=960x540:r=30[a];") + photoGround("coffee.png", 0, 0, QStringLiteral("b")) +
                               QStringLiteral(";color=c=0x304020:s=960x540:r=30[c];[a][b]overlay=enable='gte(t\\,1.85)'[ab];"
                                              "[ab][c]overlay=enable='gte(t\\,3.75)'[g]");
    const std::vector<ReframeScene> scenes = {
        {"cut-onto-lights", 4.5, lights,
         {sceneSubject(S::box, 60, {{0, 200, 200}}, 0, 2.35), sceneSubject(S::box, 60, {{0, 760, 300}}, 2.35)}},
        {"cut-onto-lights-together", 4.5, lightsTogether,
         {sceneSubject(S::box, 60, {{0, 200, 200}}, 0, 2.35), sceneSubject(S::box, 60, {{0, 700, 380}}, 2.35)}},
        {"cut-onto-lights-beside-the-subject", 4.5, lightsBeside,
         {sceneSubject(S::box, 60, {{0, 440, 160}}, 0, 2.35), sceneSubject(S::box, 60, {{0, 640, 390}}, 2.35)}},
        {"cut-face-jumps-side-brick", 4.5, busy,
         {sceneSubject(S::drawnFace, 72, {{0, 180, 250}, {2.15, 230, 250}}, 0, 2.15),
          sceneSubject(S::drawnFace, 72, {{2.15, 780, 300}, {4.5, 720, 300}}, 2.15)}},
        {"cut-between-busy-pictures", 4.5, busyToBusy,
         {sceneSubject(S::realFace, 80, {{0, 200, 250}, {2.25, 240, 250}}, 0, 2.25),
          sceneSubject(S::realFace, 80, {{2.25, 760, 300}, {4.5, 720, 300}}, 2.25)}},
        {"cut-from-a-still-picture", 4.5, stillToMoving,
         {sceneSubject(S::realFace, 72, {{0, 160, 230}, {2.05, 170, 230}}, 0, 2.05),
          sceneSubject(S::realFace, 72, {{2.05, 790, 110}, {4.5, 800, 110}}, 2.05)}},
        {"cut-between-alike-automata", 4.5, alikeAutomata,
         {sceneSubject(S::drawnFace, 72, {{0, 760, 250}, {2.35, 720, 250}}, 0, 2.35),
          sceneSubject(S::drawnFace, 72, {{2.35, 180, 330}, {4.5, 230, 330}}, 2.35)}},
        {"cut-box-to-face", 4.5, toPhoto,
         {sceneSubject(S::box, 60, {{0, 700, 150}}, 0, 2.45), sceneSubject(S::realFace, 80, {{0, 220, 300}}, 2.45)}},
        {"cut-face-to-face-by-lights", 4, toLights,
         {sceneSubject(S::drawnFace, 72, {{0, 750, 270}}, 0, 1.95),
          sceneSubject(S::realFace, 72, {{1.95, 180, 330}, {4, 240, 330}}, 1.95)}},
        {"cuts-back-and-forth", 5.5, threeShots,
         {sceneSubject(S::drawnFace, 72, {{0, 160, 270}}, 0, 1.85), sceneSubject(S::realFace, 80, {{0, 800, 250}}, 1.85, 3.75),
          sceneSubject(S::drawnFace, 64, {{0, 200, 330}}, 3.75)}},
    };
    expectHeldInTallExports(scenes);
}

TEST_F(AutoReframeEngine, ARunTellsItsProgressAndCanBeCancelled) {
    // The 11 s crossing: 22 samples, so the analysis reports its way there.
    const QString source = boxPathClip(QStringLiteral("cross-8s-then-stand"), 11, QStringLiteral("32+576*min(t/8\\,1)"),
                                       QStringLiteral("180"));
    ASSERT_FALSE(source.isEmpty());
    AutoReframeService::shared().clearCache();
    Uuid id = openClip(source, CanvasRatio::r9_16);
    std::vector<double> seen;
    QObject watcher;
    engine().autoReframeProgress.subscribe(&watcher, [&](const std::unordered_map<Uuid, double>& all) {
        if (const auto it = all.find(id); it != all.end()) seen.push_back(it->second);
    });
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NEAR(seen.back(), 1.0, 1e-9);
    EXPECT_EQ(engine().autoReframeProgress->count(id), 0u);

    // Cancelled at once: the mark and the progress go, nothing is written and nothing is kept,
    // so a later run analyses the file again.
    AutoReframeService::shared().clearCache();
    id = openClip(source, CanvasRatio::r9_16);
    const int started = AutoReframeService::shared().cache().analysesStarted();
    engine().autoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 1u);
    engine().cancelAutoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 0u);
    EXPECT_EQ(engine().autoReframeProgress->count(id), 0u);
    AutoReframeService::shared().cache().waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(actionNames().empty());
    EXPECT_FALSE(AutoReframeService::shared().cache().contains(QUrl::fromLocalFile(source)));
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});
    EXPECT_EQ(AutoReframeService::shared().cache().analysesStarted(), started + 2);
}

TEST_F(AutoReframeEngine, RefusalsLeaveNoTraceAndFailuresAreTold) {
    // The canvas has the clip's shape (16:9 against 320 × 180): nothing happens, no step.
    Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r16_9);
    engine().autoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 0u);
    EXPECT_TRUE(actionNames().empty());

    // An audio clip has no picture size: it is never marked.
    Clip sound = clipSpan(0, 2, 1, MediaType::audio);
    open(projectWith({}, {trackOf("A1", TrackType::audio, {sound})}));
    engine().autoReframe(sound.id);
    EXPECT_EQ(engine().autoReframeInProgress->count(sound.id), 0u);

    // A file that cannot be read: told in an error toast, nothing changed, the mark cleared.
    id = openClip(QStringLiteral("/nonexistent/wide.mp4"), CanvasRatio::r9_16);
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    EXPECT_TRUE(actionNames().empty());
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage.get()->startsWith("Auto-Reframe failed: ")) << app().toastMessage.get()->toStdString();
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    EXPECT_TRUE(currentClip(id).effects.empty());
}

} // namespace
