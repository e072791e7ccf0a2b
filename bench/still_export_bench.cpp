// A slideshow of 100 distinct 12-megapixel photos (4000×3000 JPEG), half a second each, exported
// through the composition build and the export driver as 1080p30 H.264: the peak memory shows
// whether decoded stills are bounded (each decoded whole would be 48 MB; decoded at the render
// size and kept within the still cache's budget they cost a few frames' worth). Prints wall, CPU
// and peak memory of the export process; with a second argument, of ffmpeg making the same
// slideshow from the same files too.
//   bench_still_export_bench [rounds] [ffmpeg]
//   bench_still_export_bench --export DOC OUT     exports the project document DOC to OUT
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "foundation/Files.h"
#include "state/ProjectDocument.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>

using namespace cutova;

namespace {

constexpr int kStills = 100;
constexpr double kSeconds = 0.5;

int exportDocument(const QString& document, const QString& out) {
    auto read = readProjectDocument(document);
    if (!read) {
        std::fprintf(stderr, "%s\n", qPrintable(read.error().message));
        return 1;
    }
    const Project& project = read.value().project;
    CompositionService service;
    CompositionExportBuilder builder(service);
    ExportService exporter(builder);
    const ExportSettings settings(ExportFormat::mp4, ExportQuality::medium, ExportCodec::h264, 1920, 1080,
                                  30.0, 128000, true);
    std::optional<bool> ok;
    QEventLoop loop;
    exporter.exportProject(project.timeline, settings, project.settings, QUrl::fromLocalFile(out),
                           [&](bool success, std::optional<QUrl>) {
                               ok = success;
                               loop.quit();
                           });
    if (!ok) loop.exec();
    if (!*ok) {
        std::fprintf(stderr, "%s\n", qPrintable(exporter.error->value_or(QStringLiteral("Export failed."))));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--export") == 0)
        return exportDocument(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const QString photo = bench::cachedBenchMedia(
        QStringLiteral("photo-4000x3000.jpg"),
        {"-f", "lavfi", "-i", "mandelbrot=size=4000x3000", "-frames:v", "1", "-q:v", "3", "-pix_fmt", "yuvj420p"});
    if (photo.isEmpty()) return 1;
    QTemporaryDir folder;
    // Distinct files: the still cache keys by path, size and time.
    std::vector<Clip> clips;
    QStringList list;
    for (int i = 0; i < kStills; ++i) {
        const QString path = folder.filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (!QFile::copy(photo, path)) return 1;
        Clip clip(MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), 5, MediaType::image),
                  i * kSeconds);
        clip.mediaStart = 0;
        clip.mediaDuration = kSeconds;
        clips.push_back(clip);
        list << QStringLiteral("file '%1'\nduration %2").arg(path).arg(kSeconds);
    }
    list << QStringLiteral("file '%1'").arg(folder.filePath("photo-099.jpg"));
    ProjectSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.frameRate = 30;
    ProjectData data;
    data.project = Project(QStringLiteral("Slideshow"), settings);
    data.project.timeline.videoTracks.at(0).clips = clips;
    const QString document = folder.filePath("slideshow.json");
    if (!writeFileAtomically(document, serializeJson(toJson(data))).ok()) return 1;
    const QString concat = folder.filePath("list.txt");
    if (!writeFileAtomically(concat, list.join('\n').toUtf8()).ok()) return 1;
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto mine = bench::runMeasured(QCoreApplication::applicationFilePath(),
                                       {"--export", document, folder.filePath("ours.mp4")});
        if (!mine) return 1;
        ours.push_back(*mine);
        if (argc > 2) {
            auto other = bench::runMeasured(
                QStringLiteral("ffmpeg"),
                {"-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", concat, "-vf",
                 "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,fps=30,"
                 "format=yuv420p",
                 "-c:v", "libx264", "-preset", "medium", "-crf", "18", folder.filePath("ffmpeg.mp4")});
            if (!other) return 1;
            theirs.push_back(*other);
        }
    }
    if (theirs.empty()) {
        const bench::ProcessCost c = bench::medianCost(ours);
        std::printf("100 distinct 12 MP stills, 50 s of 1080p30 H.264: wall %.1f s, CPU %.1f s, peak %.0f MB\n",
                    c.wall, c.cpu, c.peakMB);
    } else {
        bench::printComparison("100 distinct 12 MP stills, 50 s of 1080p30 H.264", ours, "ffmpeg", theirs);
    }
    return 0;
}
