// A real project exported through the composition build, against ffmpeg, whole process against
// whole process. Two 10 s 1080p30 H.264 + AAC inputs; a project document with clip A at 0–9.5 s
// (media from 0) and clip B at 9.5–19 s (media from 0.5) joined by a 1 s cross-dissolve, read
// back with readProjectDocument, built by buildExportComposition (audio, 1920×1080, 30 fps) and
// exported through the export driver as H.264 (whose session preset is libx264 medium, CRF 18,
// AAC 192 kb/s at 48 kHz, the index moved to the front), beside
//   ffmpeg -i a.mp4 -i b.mp4 -filter_complex "[0:v][1:v]xfade=transition=fade:duration=1:offset=9,
//          format=yuv420p[v];[0:a][1:a]acrossfade=d=1[a]" -map "[v]" -map "[a]" -c:v libx264
//          -preset medium -crf 18 -c:a aac -b:a 192k -ar 48000 -movflags +faststart out.mp4
// (the encoder settings read from the same preset table, so both sides encode alike; xfade hands
// on 4:4:4, which x264 would encode as such, so the format brings it to our 4:2:0) and a one-clip
// project (the filter handler draws it; its frames reach the encoder as decoded) beside a plain
// ffmpeg transcode of the clip; and one-clip projects of a 5 s 8K (7680×4320) and a 5 s 4K
// (3840×2160) clip exported at 1080p beside `ffmpeg -i clip -vf scale=1920:1080,format=yuv420p`
// with the same encoding. Runs alternate; each output is checked with ffprobe (duration within a
// frame, 1920×1080, 30 fps, 4:2:0, an audio stream). Prints wall time, CPU time and peak memory
// of both sides, and each output's video bit rate.
//
//   bench_composition_export_bench [rounds] [dissolve|single|8k|4k]   the comparisons (default 3
//                                                                     rounds, all)
//   bench_composition_export_bench --export DOC OUT   exports the project document DOC to OUT
//   bench_composition_export_bench --document dissolve|single|8k|4k|title DOC   writes a project (to profile;
//                                                                   "title": 2 s of a clip under a title)
//   bench_composition_export_bench --slideshow [count]   peak memory of a hard-cut slideshow of
//       `count` (default 100) distinct 12 MP JPEG photos, 0.5 s each, exported as above
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "foundation/Files.h"
#include "media/ExportSession.h"
#include "media/ExportSessionPreset.h"
#include "state/ProjectDocument.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

using namespace cutova;

namespace {

// Our export and ffmpeg encode with the same preset: this quality's (libx264 medium, CRF 18).
constexpr ExportQuality kBenchQuality = ExportQuality::high;

QString secondClip() {
    return bench::cachedBenchMedia(QStringLiteral("h264-aac-1080p30-10s-b.mp4"),
                                   {"-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=30:duration=10",
                                    "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=10",
                                    "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                    "yuv420p", "-c:a", "aac", "-shortest"});
}

Clip clipOf(const QString& path, double start, double mediaStart, double mediaDuration) {
    Clip clip(MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), 10, MediaType::video),
              start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    return clip;
}

// Writes a project document holding `clips` on its first video track and `titles` on its first
// text track.
bool writeProject(const QString& path, std::vector<Clip> clips, std::vector<TextOverlay> titles = {}) {
    ProjectSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.frameRate = 30;
    ProjectData data;
    data.project = Project(QStringLiteral("Bench"), settings);
    data.project.timeline.videoTracks.at(0).clips = std::move(clips);
    if (!titles.empty()) {
        if (data.project.timeline.textTracks.empty()) data.project.timeline.addTextTrack();
        data.project.timeline.textTracks.front().overlays = std::move(titles);
    }
    return writeFileAtomically(path, serializeJson(toJson(data))).ok();
}

// Exports a project document the way the editor does: through the export driver with the H.264
// medium settings at 1920×1080, 30 fps, with audio; prints the driver's message.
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
    // The editor's default audio bit rate, which the ffmpeg side is given too.
    const ExportSettings settings(ExportFormat::mp4, kBenchQuality, ExportCodec::h264, 1920, 1080,
                                  30.0, ExportSettings().audioBitRate, true);
    // The main thread waits in its event loop, as the editor's does (a loop polling for events
    // would spend a core of its own).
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
    std::printf("Exported %s\n", qPrintable(out));
    return 0;
}

// A clip of `width`×`height` test pattern with a stereo tone, 5 s at 30 fps, made once.
QString largeClip(int width, int height) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    return bench::cachedBenchMedia(QStringLiteral("h264-aac-%1-5s.mp4").arg(size),
                                   {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30:duration=5").arg(size),
                                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5",
                                    "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                    "yuv420p", "-c:a", "aac", "-shortest"});
}

// ffprobe's view of an output: duration within a frame of `seconds`, 1920×1080, 30 fps, 4:2:0,
// audio; prints the video stream's bit rate too.
bool checkOutput(const QString& path, double seconds, const char* who) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    probe.waitForFinished(60000);
    const QJsonObject json = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    const double duration = json["format"].toObject()["duration"].toString().toDouble();
    QJsonObject video, audio;
    for (const auto& s : json["streams"].toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream["codec_type"] == "video" && video.isEmpty()) video = stream;
        if (stream["codec_type"] == "audio" && audio.isEmpty()) audio = stream;
    }
    const QString pixelFormat = video["pix_fmt"].toString();
    const bool ok = std::abs(duration - seconds) <= 1.0 / 30 + 1e-3 && video["width"].toInt() == 1920 &&
                    video["height"].toInt() == 1080 && video["r_frame_rate"].toString() == "30/1" &&
                    pixelFormat == "yuv420p" && !audio.isEmpty();
    std::printf("  %-7s %.3f s, %dx%d, %s fps, %s, video %.2f Mb/s, audio %s: %s\n", who, duration,
                video["width"].toInt(), video["height"].toInt(), qPrintable(video["r_frame_rate"].toString()),
                qPrintable(pixelFormat), video["bit_rate"].toString().toDouble() / 1e6,
                audio.isEmpty() ? "no" : "yes", ok ? "ok" : "WRONG");
    return ok;
}

// `count` distinct 4000×3000 JPEG photos (test patterns turned through the hue circle), cached.
std::vector<QString> photos(int count) {
    std::vector<QString> out;
    for (int i = 0; i < count; ++i) {
        const QString file = bench::cachedBenchMedia(
            QStringLiteral("photo-12mp-%1.jpg").arg(i),
            {"-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=4000x3000:rate=1,hue=h=%1").arg(i * 360.0 / count), "-frames:v",
             "1", "-q:v", "3"});
        if (file.isEmpty()) return {};
        out.push_back(file);
    }
    return out;
}

// Exports a slideshow of `count` photos in a child process and prints what it cost: the stills
// decoded for the frames are what its memory holds, so the peak shows whether they are bounded.
int slideshow(int count) {
    const std::vector<QString> files = photos(count);
    if (files.empty()) return 1;
    std::vector<Clip> clips;
    for (int i = 0; i < count; ++i) {
        Clip clip(MediaReference(QUrl::fromLocalFile(files[size_t(i)]),
                                 QFileInfo(files[size_t(i)]).fileName(), 0, MediaType::image),
                  0.5 * i);
        clip.mediaDuration = 0.5;
        clips.push_back(clip);
    }
    QTemporaryDir folder;
    const QString document = folder.filePath(QStringLiteral("slideshow.json"));
    const QString out = folder.filePath(QStringLiteral("slideshow.mp4"));
    if (!writeProject(document, clips)) return 1;
    auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(), {"--export", document, out});
    if (!cost) {
        std::fprintf(stderr, "the slideshow export failed\n");
        return 1;
    }
    std::printf("%d photos of 12 MP, 0.5 s each (%.1f s of 1080p30): wall %.1f s, CPU %.1f s, peak %.0f MB\n",
                count, 0.5 * count, cost->wall, cost->cpu, cost->peakMB);
    return 0;
}

struct Comparison {
    const char* name;
    QString document;
    QStringList ffmpegArguments;
    double seconds;
    std::vector<bench::ProcessCost> ours = {}, theirs = {};
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--export") == 0) {
        // Titles are drawn with the desktop's fonts, which need a GUI application; nothing is
        // shown, so any display will do and none is needed.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return exportDocument(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--slideshow") == 0)
        return slideshow(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100);

    const QString a = bench::benchClip1080p(true), b = secondClip();
    if (a.isEmpty() || b.isEmpty()) return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir folder;
    const QString ours = folder.filePath(QStringLiteral("ours.mp4"));
    const QString theirs = folder.filePath(QStringLiteral("ffmpeg.mp4"));

    Clip incoming = clipOf(b, 9.5, 0.5, 9.5);
    incoming.inTransition = Transition{};
    incoming.inTransition->type = TransitionType::crossDissolve;
    incoming.inTransition->duration = 1;
    const std::vector<Clip> dissolveClips{clipOf(a, 0, 0, 9.5), incoming}, singleClips{clipOf(a, 0, 0, 10)};
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    // The large clips are made only when asked for (the 8K one takes a while the first time).
    const QString clip8k = wanted("8k") ? largeClip(7680, 4320) : QString();
    const QString clip4k = wanted("4k") ? largeClip(3840, 2160) : QString();
    if ((wanted("8k") && clip8k.isEmpty()) || (wanted("4k") && clip4k.isEmpty())) return 1;
    const std::vector<Clip> clips8k{clipOf(clip8k, 0, 0, 5)}, clips4k{clipOf(clip4k, 0, 0, 5)};
    if (argc == 4 && std::strcmp(argv[1], "--document") == 0) {
        const QString path = QString::fromLocal8Bit(argv[3]);
        const std::string kind = argv[2];
        // "title": two seconds of the clip under a title, which the export draws with real fonts.
        if (kind == "title")
            return writeProject(path, {clipOf(a, 0, 0, 2)}, {TextOverlay(QStringLiteral("Title"), 0.5, 1)}) ? 0 : 1;
        return writeProject(path, kind == "single" ? singleClips
                                  : kind == "8k"   ? clips8k
                                  : kind == "4k"   ? clips4k
                                                   : dissolveClips)
                   ? 0
                   : 1;
    }
    const QString dissolve = folder.filePath(QStringLiteral("dissolve.json"));
    const QString single = folder.filePath(QStringLiteral("single.json"));
    const QString document8k = folder.filePath(QStringLiteral("8k.json"));
    const QString document4k = folder.filePath(QStringLiteral("4k.json"));
    if (!writeProject(dissolve, dissolveClips) || !writeProject(single, singleClips) ||
        (wanted("8k") && !writeProject(document8k, clips8k)) || (wanted("4k") && !writeProject(document4k, clips4k)))
        return 1;

    // The encoding the export driver's H.264 session uses, for ffmpeg too.
    const ExportSessionPreset* preset = findExportSessionPreset(exportPresetName(ExportCodec::h264, kBenchQuality));
    if (!preset) return 1;
    const QStringList encode{"-c:v",      preset->videoEncoder,
                             "-preset",   preset->encoderSpeed,
                             "-crf",      QString::number(preset->constantQuality),
                             "-c:a",      preset->audioEncoder,
                             "-b:a",      QString::number(ExportSettings().audioBitRate),
                             "-ar",       QString::number(preset->audioSampleRate),
                             "-movflags", "+faststart"};
    std::vector<Comparison> comparisons{
        {"two clips with a 1 s dissolve, 19 s of 1080p30", dissolve,
         QStringList{"-nostdin", "-v", "error", "-y", "-i", a, "-i", b, "-filter_complex",
                     "[0:v][1:v]xfade=transition=fade:duration=1:offset=9,format=yuv420p[v];"
                     "[0:a][1:a]acrossfade=d=1[a]",
                     "-map", "[v]", "-map", "[a]"} +
             encode + QStringList{theirs},
         19},
        {"one clip through the filter handler, 10 s of 1080p30", single,
         QStringList{"-nostdin", "-v", "error", "-y", "-i", a} + encode + QStringList{theirs}, 10},
        {"an 8K clip exported at 1080p, 5 s at 30 fps", document8k,
         QStringList{"-nostdin", "-v", "error", "-y", "-i", clip8k, "-vf", "scale=1920:1080,format=yuv420p"} +
             encode + QStringList{theirs},
         5},
        {"a 4K clip exported at 1080p, 5 s at 30 fps", document4k,
         QStringList{"-nostdin", "-v", "error", "-y", "-i", clip4k, "-vf", "scale=1920:1080,format=yuv420p"} +
             encode + QStringList{theirs},
         5},
    };
    const char* kinds[] = {"dissolve", "single", "8k", "4k"};
    for (size_t k = 0; k < comparisons.size(); ++k) {
        Comparison& c = comparisons[k];
        if (!wanted(kinds[k])) continue;
        for (int i = 0; i < rounds; ++i) {
            auto mine =
                bench::runMeasured(QCoreApplication::applicationFilePath(), {"--export", c.document, ours});
            auto other = bench::runMeasured(QStringLiteral("ffmpeg"), c.ffmpegArguments);
            if (!mine || !other) {
                std::fprintf(stderr, "%s export failed\n", mine ? "the ffmpeg" : "our");
                return 1;
            }
            c.ours.push_back(*mine);
            c.theirs.push_back(*other);
            if (i + 1 == rounds) {
                std::printf("%s: outputs\n", c.name);
                if (!checkOutput(ours, c.seconds, "ours") || !checkOutput(theirs, c.seconds, "ffmpeg"))
                    return 1;
            }
            QFile::remove(ours);
            QFile::remove(theirs);
        }
        bench::printComparison(c.name, c.ours, "ffmpeg", c.theirs);
    }
    return 0;
}
