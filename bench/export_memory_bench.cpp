// Peak memory of an export at a large output size: 4 s of the 1080p bench clip with a brightness
// effect (so every frame is drawn, not handed on as decoded) exported through the composition
// build and the export driver as H.264 at W×H (3840×2160 by default), beside ffmpeg scaling the
// same clip to the same size with the same encoder settings. Whole process against whole process,
// runs alternating; prints wall, CPU and peak memory of both, and the aim for the peak.
//   bench_export_memory_bench [rounds] [W H]
//   bench_export_memory_bench --export DOC W H OUT    exports the project document DOC at W×H
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "foundation/Files.h"
#include "media/ExportSessionPreset.h"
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

// Our export and ffmpeg encode with the same preset: this quality's (libx264 medium, CRF 18).
constexpr ExportQuality kBenchQuality = ExportQuality::high;

int exportDocument(const QString& document, int w, int h, const QString& out) {
    auto read = readProjectDocument(document);
    if (!read) return 1;
    const Project& project = read.value().project;
    CompositionService service;
    CompositionExportBuilder builder(service);
    ExportService exporter(builder);
    const ExportSettings settings(ExportFormat::mp4, kBenchQuality, ExportCodec::h264, w, h, 30.0,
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 6 && std::strcmp(argv[1], "--export") == 0)
        return exportDocument(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                              QString::fromLocal8Bit(argv[5]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int w = argc > 3 ? std::atoi(argv[2]) : 3840, h = argc > 3 ? std::atoi(argv[3]) : 2160;
    const QString clipPath = bench::benchClip1080p(false);
    if (clipPath.isEmpty()) return 1;
    QTemporaryDir folder;
    Clip clip(MediaReference(QUrl::fromLocalFile(clipPath), QFileInfo(clipPath).fileName(), 10, MediaType::video), 0);
    clip.mediaStart = 0;
    clip.mediaDuration = 4;
    clip.effects = {Effect(EffectType::brightness, {{"intensity", 0.1}})};
    ProjectSettings settings;
    settings.width = w;
    settings.height = h;
    settings.frameRate = 30;
    ProjectData data;
    data.project = Project(QStringLiteral("Large"), settings);
    data.project.timeline.videoTracks.at(0).clips = {clip};
    const QString document = folder.filePath("large.json");
    if (!writeFileAtomically(document, serializeJson(toJson(data))).ok()) return 1;
    const ExportSessionPreset* preset = findExportSessionPreset(exportPresetName(ExportCodec::h264, kBenchQuality));
    if (!preset) return 1;
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto mine = bench::runMeasured(QCoreApplication::applicationFilePath(),
                                       {"--export", document, QString::number(w), QString::number(h),
                                        folder.filePath("ours.mp4")});
        auto other = bench::runMeasured(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-y", "-t", "4", "-i", clipPath, "-vf",
             QStringLiteral("eq=brightness=0.1,scale=%1:%2,format=yuv420p").arg(w).arg(h), "-c:v",
             preset->videoEncoder, "-preset", preset->encoderSpeed, "-crf", QString::number(preset->constantQuality),
             folder.filePath("ffmpeg.mp4")});
        if (!mine || !other) {
            std::fprintf(stderr, "%s export failed\n", mine ? "the ffmpeg" : "our");
            return 1;
        }
        ours.push_back(*mine);
        theirs.push_back(*other);
    }
    const QString what = QStringLiteral("4 s of 1080p with brightness, exported at %1x%2").arg(w).arg(h);
    bench::printComparison(qPrintable(what), ours, "ffmpeg", theirs);
    std::printf("  aim     peak within 1.2x of ffmpeg's\n");
    return 0;
}
