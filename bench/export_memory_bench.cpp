// Peak memory of an export at a large output size: a few seconds of the 1080p bench clip with a
// brightness effect (so every frame is drawn, not handed on as decoded) exported through the
// composition build and the export driver, beside ffmpeg scaling the same clip to the same size
// with the same encoder settings. Whole process against whole process, runs alternating; prints
// wall, CPU and peak memory of both, and the memory check's estimate against our peak.
//
// Default rows: 3840×2160 at High quality (x264 medium, CRF 18) and 8192×8192 at Low quality
// (x264 veryfast, CRF 28): x264 at 8K keeps 12-19 GB of pictures at the slower presets, more than
// a shared machine should give a bench; held to two CPUs, x264 keeps about 5 GB there and the row
// fits beside other work. Each run's figures are printed as it ends.
//
// A row may name its codec and the CPUs the exports are held to (`taskset`; the encoders' thread
// counts follow them). The clip is long enough to fill each encoder's look-ahead before the peak
// is read: x264 keeps up to about 65 pictures at the slow preset on 8 CPUs (4 s), x265 up to
// about 30 (2 s), ProRes only the pictures its frame threads code (1 s); `--seconds S` exports S
// seconds instead (to see that the peak no longer grows). `--ours` skips ffmpeg.
//   bench_export_memory_bench [rounds] [W H [QUALITY [CODEC [CPUS]]]] [--ours] [--seconds S]
//   bench_export_memory_bench --export DOC W H QUALITY CODEC OUT   exports the project document DOC
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "foundation/CpuCount.h"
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

int exportDocument(const QString& document, int w, int h, ExportQuality quality, ExportCodec codec,
                   const QString& out) {
    auto read = readProjectDocument(document);
    if (!read) return 1;
    const Project& project = read.value().project;
    CompositionService service;
    CompositionExportBuilder builder(service);
    ExportService exporter(builder);
    const ExportSettings settings(isProRes(codec) ? ExportFormat::mov : ExportFormat::mp4, quality, codec, w, h,
                                  30.0, ExportSettings().audioBitRate, false);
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
    ExportCodec codec = ExportCodec::h264;
    int cpus = 0;        // 0: as many as this process may use
    double seconds = 0; // 0: enough for the codec's look-ahead
};

// Seconds of the clip that fill the encoder's look-ahead (see the top of the file).
double secondsFor(ExportCodec codec) {
    switch (codec) {
    case ExportCodec::h264: return 4;
    case ExportCodec::h265: return 2;
    default: return 1;
    }
}

// ffmpeg's encoder arguments for the same encoding as the preset's.
QStringList ffmpegEncoder(const ExportSessionPreset& preset, int cpus) {
    if (preset.videoCodec == ExportVideoCodec::proRes422 || preset.videoCodec == ExportVideoCodec::proRes4444)
        return {"-c:v", "prores_ks", "-profile:v", QString::number(preset.proResProfile), "-pix_fmt",
                preset.videoCodec == ExportVideoCodec::proRes422 ? "yuv422p10le" : "yuva444p10le"};
    QStringList args{"-c:v", preset.videoEncoder, "-preset", preset.encoderSpeed, "-crf",
                     QString::number(preset.constantQuality), "-pix_fmt", "yuv420p"};
    if (preset.videoEncoder == QLatin1String("libx265"))
        args << "-x265-params" << QStringLiteral("log-level=error:pools=%1").arg(cpus);
    return args;
}

// `program` with `arguments`, held to the first `cpus` CPUs when a count is given.
std::optional<bench::ProcessCost> runHeld(int cpus, const QString& program, QStringList arguments) {
    if (cpus <= 0) return bench::runMeasured(program, arguments);
    arguments.prepend(program);
    arguments.prepend(QStringLiteral("0-%1").arg(cpus - 1));
    arguments.prepend(QStringLiteral("-c"));
    return bench::runMeasured(QStringLiteral("taskset"), arguments);
}

// One row: our export and (unless `oursOnly`) ffmpeg's, alternating; false when either failed.
bool measureRow(const Row& row, int rounds, bool oursOnly, const QString& clipPath, QTemporaryDir& folder) {
    const double seconds = row.seconds > 0 ? row.seconds : secondsFor(row.codec);
    Clip clip(MediaReference(QUrl::fromLocalFile(clipPath), QFileInfo(clipPath).fileName(), 10, MediaType::video), 0);
    clip.mediaStart = 0;
    clip.mediaDuration = seconds;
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
    // Our export and ffmpeg encode with the same preset: this quality's speed and CRF.
    const ExportSessionPreset* preset = findExportSessionPreset(exportPresetName(row.codec, row.quality));
    if (!preset) return false;
    const int cpus = row.cpus > 0 ? row.cpus : usableCpuCount();
    const QString extension = isProRes(row.codec) ? QStringLiteral("mov") : QStringLiteral("mp4");
    std::vector<bench::ProcessCost> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        QFile::remove(folder.filePath("ours." + extension));
        auto mine = runHeld(row.cpus, QCoreApplication::applicationFilePath(),
                            {"--export", document, QString::number(row.w), QString::number(row.h),
                             rawValue(row.quality), rawValue(row.codec), folder.filePath("ours." + extension)});
        if (mine) std::printf("  run %d  ours   peak %6.0f MB  wall %6.2f s\n", i + 1, mine->peakMB, mine->wall);
        std::fflush(stdout);
        if (!mine) {
            std::fprintf(stderr, "our export failed\n");
            return false;
        }
        ours.push_back(*mine);
        if (oursOnly) continue;
        auto other = runHeld(row.cpus, QStringLiteral("ffmpeg"),
                             QStringList{"-nostdin", "-v", "error", "-y", "-t", QString::number(seconds), "-i",
                                         clipPath, "-vf",
                                         QStringLiteral("eq=brightness=0.1,scale=%1:%2").arg(row.w).arg(row.h)}
                                 << ffmpegEncoder(*preset, cpus) << folder.filePath("ffmpeg." + extension));
        if (other) std::printf("  run %d  ffmpeg peak %6.0f MB  wall %6.2f s\n", i + 1, other->peakMB, other->wall);
        std::fflush(stdout);
        if (!other) {
            std::fprintf(stderr, "the ffmpeg export failed\n");
            return false;
        }
        theirs.push_back(*other);
    }
    const QString what = QStringLiteral("%1 s of 1080p with brightness, exported at %2x%3, %4 %5 (%6) on %7 CPUs")
                             .arg(seconds)
                             .arg(row.w)
                             .arg(row.h)
                             .arg(rawValue(row.codec), rawValue(row.quality),
                                  preset->encoderSpeed.isEmpty() ? preset->videoEncoder : preset->encoderSpeed)
                             .arg(cpus);
    if (!oursOnly) bench::printComparison(qPrintable(what), ours, "ffmpeg", theirs);
    // What the memory check asks for at the drawing threads the export used, beside what it took.
    using Plan = detail::ExportMemoryPlan;
    const QSize size(row.w, row.h);
    const Plan::Encoder encoder{preset->videoCodec, preset->encoderSpeed, cpus};
    const int threads = Plan::renderThreads(size, std::max(2, cpus / 2));
    const double peakMB = bench::medianCost(ours).peakMB;
    const double estimateMB = Plan::peakBytes(size, encoder, threads) / 1e6;
    std::printf("  %s\n", qPrintable(what));
    std::printf("  peak %6.0f MB  estimate %6.0f MB  (%.2fx our peak; aim 1.0-1.25x)\n", peakMB * 1.048576,
                estimateMB, estimateMB / (peakMB * 1.048576));
    // One line a row for tables: size, codec, speed, CPUs, drawing threads, peak and estimate (10^6 bytes).
    std::printf("ROW %d %d %s %s %d %d %.0f %.0f\n", row.w, row.h, qPrintable(QString(rawValue(row.codec)).remove(' ')),
                qPrintable(preset->encoderSpeed.isEmpty() ? QStringLiteral("-") : preset->encoderSpeed), cpus, threads,
                peakMB * 1.048576, estimateMB);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 8 && std::strcmp(argv[1], "--export") == 0) {
        const auto quality = enumFromRaw<ExportQuality>(QString::fromLatin1(argv[5]));
        const auto codec = enumFromRaw<ExportCodec>(QString::fromLatin1(argv[6]));
        if (!quality || !codec) return 1;
        return exportDocument(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), *quality,
                              *codec, QString::fromLocal8Bit(argv[7]));
    }
    QStringList args;
    bool oursOnly = false;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ours") == 0)
            oursOnly = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::min(10.0, std::atof(argv[++i]));
        else
            args << QString::fromLocal8Bit(argv[i]);
    }
    const int rounds = args.size() > 0 ? std::max(1, args[0].toInt()) : 1;
    std::vector<Row> rows{{3840, 2160, ExportQuality::high}, {8192, 8192, ExportQuality::low, ExportCodec::h264, 2}};
    if (args.size() > 2) {
        const auto quality = args.size() > 3 ? enumFromRaw<ExportQuality>(args[3]) : std::optional(ExportQuality::high);
        const auto codec = args.size() > 4 ? enumFromRaw<ExportCodec>(args[4]) : std::optional(ExportCodec::h264);
        if (!quality || !codec) return 1;
        rows = {{args[1].toInt(), args[2].toInt(), *quality, *codec, args.size() > 5 ? args[5].toInt() : 0, seconds}};
    }
    const QString clipPath = bench::benchClip1080p(false);
    if (clipPath.isEmpty()) return 1;
    QTemporaryDir folder;
    for (const Row& row : rows)
        if (!measureRow(row, rounds, oursOnly, clipPath, folder)) return 1;
    if (!oursOnly) std::printf("  aim     peak within 1.2x of ffmpeg's\n");
    return 0;
}
