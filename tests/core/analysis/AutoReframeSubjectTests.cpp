// A subject that stands out by its colour, or by its own flat brightness, from a busy photograph
// whose colours are faded: the salient stage takes it, not the photograph's texture, on a single
// picture and in the editor's exported frames, from the first picture and across a cut.
#include "VisionFixtures.h"

#include "analysis/AutoReframeService.h"
#include "core/timeline/TimelineTestSupport.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "vision/SubjectDetection.h"

#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

// A sample photograph enlarged to cover `size`, its colours faded to `saturation` (0…1) of
// theirs, as a decoder hands out a picture: through a JPEG, the colour at half resolution.
QImage fadedPhoto(const char* photo, QSize size, double saturation) {
    QImage picture = QImage(test::samplePhotoFolder() + QLatin1Char('/') + QString::fromLatin1(photo))
                         .convertToFormat(QImage::Format_ARGB32)
                         .scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    picture = picture.copy((picture.width() - size.width()) / 2, (picture.height() - size.height()) / 2, size.width(),
                           size.height());
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = line[x];
            const double grey = qGray(p);
            auto fade = [&](int c) { return int(std::lround(grey + (c - grey) * saturation)); };
            line[x] = qRgb(fade(qRed(p)), fade(qGreen(p)), fade(qBlue(p)));
        }
    }
    return picture;
}

QImage throughJpeg(const QImage& picture) {
    QByteArray coded;
    QBuffer buffer(&coded);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 85);
    return QImage::fromData(coded, "JPG").convertToFormat(QImage::Format_ARGB32);
}

// The subjects of the tables below: colours of their own, and a flat patch brighter than the
// picture around it.
const QColor kOrange(0xff, 0x80, 0x00), kRed(0xe0, 0x20, 0x20), kBlue(0x20, 0x50, 0xf0), kGreen(0x20, 0xc0, 0x30),
    kMagenta(0xe0, 0x30, 0xd0), kBright(0xd8, 0xd8, 0xd8);

// A flat square on a faded photograph, in the picture the analysis reads of a 1920 × 1080 clip
// (960 × 540): the subject found is the square, whatever its colour and size and wherever it
// stands, not the photograph's texture beside it.
TEST(AutoReframeSalientSubjects, AFlatSquareOfItsOwnColourOrBrightnessIsTheSubjectOnAFadedPhotograph) {
    struct Case {
        const char* photo;
        double saturation;
        QColor colour;
        int side;   // pixels of the 960 × 540 picture
        QPoint at;  // its centre
    };
    const Case cases[] = {
        {"rocket.jpg", 0.35, kOrange, 75, {300, 300}},
        {"rocket.jpg", 0.3, kBlue, 60, {720, 150}},
        {"rocket.jpg", 0.35, kRed, 60, {480, 470}},
        {"rocket.jpg", 0.4, kBright, 70, {180, 200}},
        {"chelsea.png", 0.35, kOrange, 55, {200, 330}},
        {"chelsea.png", 0.3, kGreen, 90, {700, 250}},
        {"chelsea.png", 0.4, kBlue, 65, {620, 380}},
        {"coffee.png", 0.35, kRed, 70, {400, 200}},
        {"coffee.png", 0.3, kMagenta, 60, {150, 400}},
        {"motorcycle_left.png", 0.35, kMagenta, 80, {480, 260}},
        {"motorcycle_left.png", 0.4, kOrange, 55, {820, 420}},
        {"gravel.png", 0.35, kBlue, 70, {300, 150}},
        {"gravel.png", 0.35, kOrange, 60, {650, 300}},
        {"brick.png", 0.4, kGreen, 65, {800, 120}},
        {"brick.png", 0.3, kRed, 100, {240, 380}},
        {"horse.png", 0.35, kBlue, 75, {500, 420}},
        {"coins.png", 0.35, kOrange, 60, {720, 300}},
    };
    auto detector = makeOpenCVSubjectDetector();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2 %, %3, %4 px at %5,%6")
                         .arg(QString::fromLatin1(c.photo))
                         .arg(c.saturation * 100)
                         .arg(c.colour.name())
                         .arg(c.side)
                         .arg(c.at.x())
                         .arg(c.at.y())
                         .toStdString());
        QImage picture = fadedPhoto(c.photo, {960, 540}, c.saturation);
        {
            QPainter painter(&picture);
            painter.fillRect(QRect(c.at.x() - c.side / 2, c.at.y() - c.side / 2, c.side, c.side), c.colour);
        }
        picture = throughJpeg(picture);
        const SubjectKeypoint k = AutoReframeService::detectSubject(*detector, picture, 0);
        // Within the square, a few pixels either way (the saliency map is a sixth of it wide).
        EXPECT_NEAR(k.focusX * 960, c.at.x(), c.side / 2.0);
        EXPECT_NEAR((1 - k.focusY) * 540, c.at.y(), c.side / 2.0);
    }
}

// One scene: a 960 × 540 clip of `seconds` at 30 fps over faded photographs, cut from one to the
// next at `cuts`, and a flat square subject of one colour on each shot, still or moving.
struct ColourScene {
    const char* name;
    double seconds;
    std::vector<const char*> photos; // one a shot
    std::vector<double> cuts;        // between pictures
    double saturation;
    QColor colour;
    int side;
    test::ScenePath path;            // the square's centre, pixels
};

// Makes the clip of `scene` (cached by its name).
QString colourSceneClip(const ColourScene& scene) {
    QString graph;
    for (size_t i = 0; i < scene.photos.size(); ++i)
        graph += QStringLiteral("movie=%1/%2,scale=960:540:force_original_aspect_ratio=increase,crop=960:540,"
                                "hue=s=%3,format=yuv420p,loop=loop=-1:size=1:start=0,settb=1/30,setpts=N[p%4];")
                     .arg(test::samplePhotoFolder(), QString::fromLatin1(scene.photos[i]))
                     .arg(scene.saturation)
                     .arg(i);
    QString chain = QStringLiteral("[p0]");
    for (size_t i = 1; i < scene.photos.size(); ++i) {
        graph += chain + QStringLiteral("[p%1]overlay=enable='gte(t\\,%2)'[c%1];").arg(i).arg(scene.cuts[i - 1], 0, 'f', 4);
        chain = QStringLiteral("[c%1]").arg(i);
    }
    graph += QStringLiteral("color=c=%1:s=%2x%2:r=30[s];").arg(scene.colour.name().replace('#', "0x")).arg(scene.side);
    graph += chain + QStringLiteral("[s]overlay=x=%1-%3:y=%2-%3,format=yuv420p[v]")
                         .arg(scene.path.expression(1), scene.path.expression(2))
                         .arg(scene.side / 2);
    return test::visionFixture(QStringLiteral("colour-scene-%1.mp4").arg(QString::fromLatin1(scene.name)),
                               {"-filter_complex", graph, "-map", "[v]", "-t", QString::number(scene.seconds), "-r",
                                "30", "-c:v", "libx264", "-crf", "16", "-g", "30"});
}

// Per frame of a movie read through ffmpeg as RGB: how many pixels have `colour` (near enough,
// through the coding), and whether any of them lies in the outermost two rows or columns.
struct SquareInFrame {
    int pixels = 0;
    bool atEdge = false;
};
std::vector<SquareInFrame> squarePerFrame(const QString& path, QSize size, const QColor& colour) {
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("frames.rgb"));
    if (test::runTool(QStringLiteral("ffmpeg"),
                      {"-y", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
    std::vector<SquareInFrame> frames;
    for (qsizetype at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        SquareInFrame frame;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at + (qsizetype(y) * size.width() + x) * 3);
                if (std::abs(p[0] - colour.red()) + std::abs(p[1] - colour.green()) + std::abs(p[2] - colour.blue()) < 90) {
                    ++frame.pixels;
                    frame.atEdge = frame.atEdge || x < 2 || x >= size.width() - 2 || y < 2 || y >= size.height() - 2;
                }
            }
        frames.push_back(frame);
    }
    return frames;
}

class AutoReframeSalientExport : public EngineTest {
  protected:
    // `source` (960 × 540, `seconds` at 30 fps) on a 360 × 640 canvas, reframed in one step and
    // exported through the editor's own path into `folder`: the movie's path, empty on a failure.
    QString exportTall(const QString& source, double seconds, const QString& folder) {
        Clip clip = clipSpan(0, seconds);
        clip.mediaReference.url = QUrl::fromLocalFile(source);
        clip.mediaReference.width = 960;
        clip.mediaReference.height = 540;
        clip.mediaReference.duration = seconds;
        clip.mediaDuration = seconds;
        Project project = projectWith({trackOf("V1", TrackType::video, {clip})});
        project.settings.canvasRatio = CanvasRatio::r9_16;
        project.settings.width = 360;
        project.settings.height = 640;
        project.settings.frameRate = 30;
        open(project);
        engine().autoReframe(clip.id);
        if (!waitFor([&] { return engine().autoReframeInProgress->count(clip.id) == 0; }))
            return ADD_FAILURE() << "the reframe never ended", QString();
        EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});
        const QString movie = QDir(folder).filePath(QStringLiteral("reframed.mp4"));
        CompositionService composition;
        CompositionExportBuilder builder(composition);
        ExportService service(builder);
        ExportSettings settings(current().settings);
        settings.includeAudio = false;
        std::optional<bool> done;
        service.exportProject(timeline(), settings, current().settings, QUrl::fromLocalFile(movie),
                              [&](bool success, std::optional<QUrl>) { done = success; });
        if (!waitFor([&] { return done.has_value(); })) return ADD_FAILURE() << "the export never ended", QString();
        if (!*done) return ADD_FAILURE() << service.error.get().value_or(QString()).toStdString(), QString();
        return movie;
    }
};

// Squares of a colour of their own over faded photographs, still and moving, across cuts from one
// photograph to another, reframed onto a tall canvas and exported by the editor: nearly every
// frame holds the whole square, the first ones and those just after each cut included.
TEST_F(AutoReframeSalientExport, AnExportedReframeHoldsASquareOfItsOwnColourOnFadedPhotographs) {
    const std::vector<ColourScene> scenes = {
        {"orange-rocket-to-chelsea", 4, {"rocket.jpg", "chelsea.png"}, {2.05}, 0.35, kOrange, 80,
         {{{0, 250, 300}, {2.05, 420, 300}, {2.051, 760, 200}, {4, 700, 230}}}},
        {"magenta-coffee-to-motorcycle", 4, {"coffee.png", "motorcycle_left.png"}, {1.95}, 0.3, kMagenta, 70,
         {{{0, 720, 380}, {1.95, 720, 380}, {1.951, 180, 150}, {4, 330, 170}}}},
    };
    const QSize canvas(360, 640);
    const double scale = 640.0 / 540;
    for (const ColourScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const QString source = colourSceneClip(scene);
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir out;
        const QString movie = exportTall(source, scene.seconds, out.path());
        ASSERT_FALSE(movie.isEmpty());
        const std::vector<SquareInFrame> frames = squarePerFrame(movie, canvas, scene.colour);
        ASSERT_FALSE(frames.empty());
        // Nearly all of it shown (the scaling and the colour subsampling blur its rim), touching
        // no side.
        const double whole = scene.side * scene.side * scale * scale;
        int held = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].pixels >= 0.85 * whole && !frames[i].atEdge) ++held;
            else std::printf("  %s frame %zu (%.2f s): %d of %.0f px%s\n", scene.name, i, double(i) / 30,
                             frames[i].pixels, whole, frames[i].atEdge ? ", at the edge" : "");
        }
        EXPECT_GE(double(held) / double(frames.size()), 0.99);
    }
}

} // namespace
