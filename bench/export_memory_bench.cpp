// Peak memory of an export at a large output size: 4 s of the 1080p bench clip with a brightness
// effect (so every frame is drawn, not handed on as decoded) exported through the composition
// build and the export driver as H.264, beside ffmpeg scaling the same clip to the same size with
// the same encoder settings. Whole process against whole process, runs alternating; prints wall,
// CPU and peak memory of both, and the memory check's estimate against our peak.
//
// Rows: 3840×2160 at High quality (x264 medium, CRF 18) and 8192×8192 at Low quality (x264
// veryfast, CRF 28): x264 at 8K keeps 12-19 GB of pictures at the slower presets, more than a
// shared machine should give a bench; held to two CPUs (`taskset -c 0,1`), x264 keeps about
// 5 GB there and the row fits beside other work. Each run's figures are printed as it ends.
//   bench_export_memory_bench [rounds] [W H [Low|Medium|High|Ultra]]   one row only when a size is given
//   bench_export_memory_bench --export DOC W H QUALITY OUT            exports the project document DOC
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "foundation/Files.h"
#include "media/ExportSessionPreset.h"
#include "media/detail/ExportJob.h"
#include "state/ProjectDocument.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>

using namespace cutova;

namespace {

int exportDocument(const QString& document, int w, int h, ExportQuality quality, const QString& out) {
    auto read = readProjectDocument(document);
    if (!read) return 1;
    const Project& project = read.value().project;
    CompositionService service;
    CompositionExportBuilder builder(service);
    ExportService exporter(builder);
    const ExportSettings settings(ExportFormat::mp4, quality, ExportCodec::h264, w, h, 30.0,
                                  ExportSettings().audioBitRate, false);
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

struct Row {
    int w, h;
    ExportQuality quality;
};

// One row: our export and ffmpeg's, alternating; false when either failed.
bool measureRow(const Row& row, int rounds, const QString& clipPath, QTemporaryDir& folder) {
    Clip clip(MediaReference(QUrl::fromLocalFile(clipPath), QFileInfo(clipPath).fileName(), 10, MediaType::video), 0);
    clip.mediaStart = 0;
    clip.mediaDuration = 4;
    clip.effects = {Effect(EffectType::brightness, {{"intensity", 0.1}})};
    ProjectSettings settings;
    settings.width = row.w;
    settings.height = row.h;
    settings.frameRate = 30;
    ProjectData data;
    data.project = Project(QStringLiteral("Large"), settings);
    data.project.timeline.videoTracks.at(0).clips = {clip};
    const QString document = folder.filePath("large.json");
    if (!writeFileAtomically(document, serializeJson(toJson(data))).ok()) return false;
    // Our export and ffmpeg encode with the same preset: this quality's x264 speed and CRF.
    const ExportSessionPreset* preset = findExportSessionPreset(exportPresetName(ExportCodec::h264, row.quality));
    if (!preset) return false;
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto mine = bench::runMeasured(QCoreApplication::applicationFilePath(),
                                       {"--export", document, QString::number(row.w), QString::number(row.h),
                                        rawValue(row.quality), folder.filePath("ours.mp4")});
        if (mine) std::printf("  run %d  ours   peak %6.0f MB  wall %6.2f s\n", i + 1, mine->peakMB, mine->wall);
        std::fflush(stdout);
        auto other = bench::runMeasured(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-y", "-t", "4", "-i", clipPath, "-vf",
             QStringLiteral("eq=brightness=0.1,scale=%1:%2,format=yuv420p").arg(row.w).arg(row.h), "-c:v",
             preset->videoEncoder, "-preset", preset->encoderSpeed, "-crf", QString::number(preset->constantQuality),
             folder.filePath("ffmpeg.mp4")});
        if (other) std::printf("  run %d  ffmpeg peak %6.0f MB  wall %6.2f s\n", i + 1, other->peakMB, other->wall);
        std::fflush(stdout);
        if (!mine || !other) {
            std::fprintf(stderr, "%s export failed\n", mine ? "the ffmpeg" : "our");
            return false;
        }
        ours.push_back(*mine);
        theirs.push_back(*other);
    }
    const QString what = QStringLiteral("4 s of 1080p with brightness, exported at %1x%2, %3 quality (x264 %4)")
                             .arg(row.w)
                             .arg(row.h)
                             .arg(rawValue(row.quality), preset->encoderSpeed);
    bench::printComparison(qPrintable(what), ours, "ffmpeg", theirs);
    // What the memory check asks for, beside what the export took.
    using Plan = detail::ExportMemoryPlan;
    const QSize size(row.w, row.h);
    const double estimateMB = Plan::leastBytes(size, Plan::encoderOf(*preset)) / double(1 << 20);
    std::printf("  estimate %6.0f MB  (%.2fx our peak; aim 1.0-1.3x)\n", estimateMB,
                estimateMB / bench::medianCost(ours).peakMB);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 7 && std::strcmp(argv[1], "--export") == 0) {
        const auto quality = enumFromRaw<ExportQuality>(QString::fromLatin1(argv[5]));
        if (!quality) return 1;
        return exportDocument(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), *quality,
                              QString::fromLocal8Bit(argv[6]));
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::vector<Row> rows{{3840, 2160, ExportQuality::high}, {8192, 8192, ExportQuality::low}};
    if (argc > 3) {
        const auto quality =
            argc > 4 ? enumFromRaw<ExportQuality>(QString::fromLatin1(argv[4])) : std::optional(ExportQuality::high);
        if (!quality) return 1;
        rows = {{std::atoi(argv[2]), std::atoi(argv[3]), *quality}};
    }
    const QString clipPath = bench::benchClip1080p(false);
    if (clipPath.isEmpty()) return 1;
    QTemporaryDir folder;
    for (const Row& row : rows)
        if (!measureRow(row, rounds, clipPath, folder)) return 1;
    std::printf("  aim     peak within 1.2x of ffmpeg's\n");
    return 0;
}
