/*
 * Makes the media files that tests open, on first use, and keeps them in the build's fixture
 * folder for later runs. Each maker gives cachedFixture() a file name and a function that writes
 * the file, mostly by running ffmpeg through runTool(); on failure the test is marked failed and
 * the path is empty. Two kinds of picture can be read back: clips that carry their frame number in
 * black and white blocks, decoded by readFrameIndex(), and pictures of four coloured quadrants,
 * whose colours quadrantColour() names. The remaining functions probe finished files and list
 * folders.
 */
#include "MediaFixtures.h"

#include "support/RunQueueWait.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <functional>

#include <unistd.h>

// The build's fixture folder, compiled apart (the one source that differs between checkouts).
const char* cutovaFixtureCache();

namespace cutova::test {

// The name is the whole key: a file that exists under it is returned without calling `make`.
// Whatever a maker varies must therefore be part of the name, and a changed recipe needs a new
// name or an emptied folder.
QString cachedFixture(const QString& name, const std::function<bool(const QString&)>& make) {
    const QString path = fixtureFolder() + QLatin1Char('/') + name;
    if (QFileInfo(path).isFile()) return path;
    const QFileInfo info(name);
    // The file is written under a hidden name of its own, such as .still-64x48-4242-1234567.png,
    // so that no other test sees it half made. The process id and random number keep racing makers
    // apart, the suffix stays because ffmpeg picks the container by it, and the same folder keeps
    // link() within one file system.
    const QString temp = QStringLiteral("%1/.%2-%3-%4.%5")
                             .arg(fixtureFolder(), info.completeBaseName())
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate())
                             .arg(info.suffix());
    if (!make(temp) || !QFileInfo(temp).isFile()) {
        QFile::remove(temp);
        ADD_FAILURE() << "could not make fixture " << name.toStdString();
        return {};
    }
    // link() never replaces: when a racing process put its copy in place first, that copy stays,
    // so a file another test already opened or keyed by its identity is never swapped under it.
    const bool linked = ::link(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
    // Once linked, both names stand for the same file, so removing this one leaves the fixture in
    // place. After a lost race it discards the surplus copy.
    QFile::remove(temp);
    // A failed link is an error only if no fixture stands there; otherwise another process was
    // first and its copy serves.
    if (!linked && !QFileInfo(path).isFile()) {
        ADD_FAILURE() << "could not move fixture " << name.toStdString() << " into place";
        return {};
    }
    return path;
}

namespace {

// Each prepend goes in front of the last, so the command begins -y -nostdin -v error. The log then
// holds little but the error messages, which go into the test failure.
bool ffmpeg(QStringList args) {
    QString log;
    args.prepend(QStringLiteral("error"));
    args.prepend(QStringLiteral("-v"));
    args.prepend(QStringLiteral("-nostdin"));
    args.prepend(QStringLiteral("-y"));
    const int code = runTool(QStringLiteral("ffmpeg"), args, &log);
    if (code != 0) ADD_FAILURE() << "ffmpeg failed: " << log.toStdString();
    return code == 0;
}

// Eight 40-pixel blocks: block k is white when bit k of the frame number is set.
const QString kIndexPattern =
    QStringLiteral("geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X/40))),2),235,16),128)':cb=128:cr=128");

} // namespace

QString fixtureFolder() {
    // Worked out on the first call, which also creates the folder; initialising a local static is
    // thread-safe, so tests may call this from several threads.
    static const QString folder = [] {
        const QString f = QString::fromUtf8(cutovaFixtureCache());
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

// Returns the tool's exit code, or −1 when it did not start, ran out of time or crashed. `log` may
// be null; otherwise it gets the output, or a short message in the first two cases.
int runTool(const QString& program, const QStringList& arguments, QString* log) {
    QProcess process;
    // Standard output and standard error arrive as one text, in `log`.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (log) *log = program + QStringLiteral(" did not start");
        return -1;
    }
    // The tool sees the end of its input at once, so one that reads it does not wait for an
    // answer.
    process.closeWriteChannel();
    // Two minutes of the machine's time, however long a loaded machine takes to give them.
    if (!waitForProcessEnd(process, 120)) {
        process.kill();
        process.waitForFinished();
        if (log) *log = program + QStringLiteral(" timed out");
        return -1;
    }
    if (log) *log = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Three seconds at 30 frames a second, so 90 frames. ffmpeg's sine source is mono; -ac 2 makes the
// track stereo.
QString toneVideo() {
    return cachedFixture(QStringLiteral("tone-320x180.mp4"), [](const QString& out) {
        return ffmpeg({"-f",        "lavfi",    "-i",       "testsrc2=size=320x180:rate=30:duration=3",
                       "-f",        "lavfi",    "-i",       "sine=frequency=440:sample_rate=44100:duration=3",
                       "-ac",       "2",        "-c:v",     "libx264",
                       "-preset",   "veryfast", "-pix_fmt", "yuv420p",
                       "-c:a",      "aac",      "-b:a",     "128k",
                       "-shortest", out});
    });
}

QString stereoTone(int frequencyHz, double seconds) {
    // Both values are in the name: 440 Hz for 0.5 s gives tone-440hz-0.5s.wav.
    const QString name = QStringLiteral("tone-%1hz-%2s.wav").arg(frequencyHz).arg(seconds);
    return cachedFixture(name, [&](const QString& out) {
        QString log;
        const int code =
            runTool(QStringLiteral("sox"),
                    {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", out, "synth", QString::number(seconds),
                     "sine", QString::number(frequencyHz), "vol", "0.5"},
                    &log);
        if (code != 0) ADD_FAILURE() << "sox failed: " << log.toStdString();
        return code == 0;
    });
}

// A 2 kHz burst of 4 ms, eight cycles, starts every 0.5 s: eight clicks from 0 to 3.5 s. The
// commas inside the expression are escaped because a bare comma would end the filter.
QString clickTrack120Bpm() {
    return cachedFixture(QStringLiteral("clicks-120bpm-4s.wav"), [](const QString& out) {
        return runTool(QStringLiteral("ffmpeg"),
                       {"-y", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=if(lt(mod(t\\,0.5)\\,0.004)\\,0.8*sin(2*PI*2000*t)\\,0):s=44100:d=4", "-c:a",
                        "pcm_s16le", out}) == 0;
    });
}

// The left half is red and the right half blue, so a mirrored picture shows. PNG is lossless, so
// the colours read back exactly.
QString stillPng() {
    return cachedFixture(QStringLiteral("still-64x48.png"), [](const QString& out) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int y = 0; y < 48; ++y)
            for (int x = 32; x < 64; ++x)
                image.setPixel(x, y, qRgb(0, 0, 255));
        return image.save(out, "PNG");
    });
}

// libheif may be built without an HEVC encoder; heicStill() fails the test in that case, so ask
// here first.
bool canMakeHeic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

QString heicStill() {
    return cachedFixture(QStringLiteral("still-64x48.heic"), [](const QString& out) {
        constexpr int w = 64, h = 48;
        heif_context* ctx = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_image* image = nullptr;
        // The steps are joined by &&, so a failure skips those after it and may leave `image` or
        // `encoder` null. The releases at the end test for that.
        bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
                      heif_error_Ok &&
                  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
                      heif_error_Ok &&
                  heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
        if (ok) {
            int stride = 0;
            uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows are `stride` bytes apart, which may be more than the 3 × 64 = 192 bytes
                    // of pixels, so the address must not be worked out from the width.
                    uint8_t* px = p + y * stride + 3 * x;
                    px[0] = x < w / 2 ? 255 : 0;
                    px[1] = 0;
                    px[2] = x < w / 2 ? 0 : 255;
                }
            // HEVC at this quality is still lossy: compare the colours with a tolerance.
            heif_encoder_set_lossy_quality(encoder, 95);
            ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
                 heif_context_write_to_file(ctx, out.toUtf8().constData()).code == heif_error_Ok;
        }
        if (image) heif_image_release(image);
        if (encoder) heif_encoder_release(encoder);
        heif_context_free(ctx);
        return ok;
    });
}

// `rgbHex` is six hex digits without a prefix: "ff8000" with "png" gives solid-ff8000-png.mov. Any
// codec but png gets 4:2:0 YUV with quantiser 0, which in libx264 is lossless, so there the colour
// is off by the YUV rounding alone.
QString solidColorMovie(const QString& rgbHex, const QString& codec) {
    const bool lossless = codec == QStringLiteral("png");
    return cachedFixture(QStringLiteral("solid-%1-%2.mov").arg(rgbHex, codec), [&](const QString& out) {
        // The lossless file has the colour drawn straight into RGB, so no YUV rounding.
        const QString source = QStringLiteral("color=c=0x%1:s=320x180:r=30:d=1,format=%2")
                                   .arg(rgbHex, lossless ? QStringLiteral("rgb24") : QStringLiteral("yuv420p"));
        QStringList args = {"-f", "lavfi", "-i", source, "-c:v", codec};
        if (lossless) args << "-pix_fmt" << "rgb24";
        else args << "-pix_fmt" << "yuv420p" << "-qp" << "0";
        return ffmpeg(args << out);
    });
}

// 120 frames, so the numbers 0 to 119 fit the eight blocks and none comes twice. A keyframe comes
// at least every 30 frames, so a seek has at most a second to decode.
QString indexedClip() {
    return cachedFixture(QStringLiteral("indexed-320x180.mp4"), [](const QString& out) {
        return ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30:duration=4", "-vf",
                       kIndexPattern, "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "30",
                       "-bf", "3", "-pix_fmt", "yuv420p", out});
    });
}

// 240 frames, still within eight bits. The keyframe interval of 300 is longer than the clip and
// scene-cut detection is off, so the first frame is the one keyframe and any later frame has to be
// decoded from the start.
QString longGopIndexedClip() {
    return cachedFixture(QStringLiteral("indexed-longgop-320x180.mp4"), [](const QString& out) {
        return ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30:duration=8", "-vf",
                       kIndexPattern, "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "300",
                       "-keyint_min", "300", "-sc_threshold", "0", "-bf", "3", "-pix_fmt", "yuv420p", out});
    });
}

// As the long-GOP clip, but b-adapt=0 stops x264 from choosing where B-frames pay off: it places
// runs of three throughout, so decoding order differs from display order all through the clip.
QString bFramesIndexedClip() {
    return cachedFixture(QStringLiteral("indexed-bframes-320x180.mp4"), [](const QString& out) {
        return ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30:duration=8", "-vf", kIndexPattern,
                       "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "300", "-keyint_min", "300",
                       "-sc_threshold", "0", "-bf", "3", "-x264-params", "b-adapt=0", "-pix_fmt", "yuv420p", out});
    });
}

// The sound is PCM, which has no encoder delay or padding as AAC has, so audio and frame times can
// be compared directly.
QString indexedToneMovie() {
    return cachedFixture(QStringLiteral("indexed-tone-320x180.mov"), [](const QString& out) {
        return ffmpeg(
            {"-f",       "lavfi",       "-i",      "color=c=black:size=320x180:rate=30:duration=8",
             "-f",       "lavfi",       "-i",      "sine=frequency=440:sample_rate=44100:duration=8",
             "-vf",      kIndexPattern, "-ac",     "2",
             "-c:v",     "libx264",     "-preset", "veryfast",
             "-crf",     "12",          "-g",      "30",
             "-pix_fmt", "yuv420p",     "-c:a",    "pcm_s16le",
             out});
    });
}

QString rotatedIndexedClip() {
    // Made first, since the copy needs it. When it fails, the failure is already reported and no
    // second one is added.
    const QString source = indexedClip();
    if (source.isEmpty()) return {};
    return cachedFixture(QStringLiteral("indexed-rotated-320x180.mp4"), [&](const QString& out) {
        // FFmpeg's "rotate" tag counts counter-clockwise: 270 writes the (0, 1, −1, 0) matrix of a
        // phone held upright, which displays the stored picture turned 90° clockwise.
        return ffmpeg({"-i", source, "-c", "copy", "-metadata:s:v:0", "rotate=270", out});
    });
}

// One frame of 67,108,864 pixels, which takes 256 MiB at four bytes a pixel.
QString hugePictureClip() {
    return cachedFixture(QStringLiteral("grey-8192x8192.mp4"), [](const QString& out) {
        return ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=8192x8192:rate=1:duration=1", "-frames:v", "1",
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
    });
}

QString largeStill(int width, int height, const QString& extension) {
    const QString name = QStringLiteral("still-%1x%2.%3").arg(width).arg(height).arg(extension);
    return cachedFixture(name, [&](const QString& out) {
        const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
        // The picture is red with its right half blue: 4000 wide gives a box at x 2000, 2000 wide.
        const QString box = QStringLiteral("drawbox=x=%1:y=0:w=%1:h=%2:color=blue:t=fill").arg(width / 2).arg(height);
        QStringList args{"-f", "lavfi", "-i", "color=c=red:size=" + size, "-vf", box, "-frames:v", "1"};
        if (extension == QLatin1String("jpg")) args << "-pix_fmt" << "yuvj420p" << "-q:v" << "3";
        else args << "-pix_fmt" << "rgb24";
        args << "-f" << "image2" << out;
        return ffmpeg(args);
    });
}

namespace {

// The quadrants of quadrantClip(): drawn in RGB, so that no size is too small for the source.
QString quadrantSource(int width, int height) {
    // Red top left, blue top right, green bottom left, white bottom right. Halves are rounded up:
    // of 5 columns, 0 to 2 are left and 3 and 4 right. Green is written 0x00FF00 because ffmpeg's
    // "green" is a darker colour. The source has no end, so callers must limit the frames.
    return QStringLiteral("color=c=red:size=%1x%2:rate=10,format=gbrp,"
                          "drawbox=x=(iw+1)/2:y=0:w=iw:h=(ih+1)/2:color=blue:t=fill,"
                          "drawbox=x=0:y=(ih+1)/2:w=(iw+1)/2:h=ih:color=0x00FF00:t=fill,"
                          "drawbox=x=(iw+1)/2:y=(ih+1)/2:w=iw:h=ih:color=white:t=fill")
        .arg(width)
        .arg(height);
}

} // namespace

QString quadrantClip(int width, int height, const QString& pixelFormat) {
    QStringList codec;
    QString extension = QStringLiteral("mkv");
    // H.264 in 4:2:0 needs even sides, so an odd size falls through to FFV1, which is lossless and
    // takes it: 64x48 in yuv420p becomes an mp4, 5x3 in yuv420p an mkv.
    if (pixelFormat == QLatin1String("yuv420p") && width % 2 == 0 && height % 2 == 0) {
        codec = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12"};
        extension = QStringLiteral("mp4");
    } else if (pixelFormat == QLatin1String("yuvj420p")) {
        codec = {"-c:v", "mjpeg", "-q:v", "2"};
    } else if (pixelFormat == QLatin1String("rgb24") || pixelFormat == QLatin1String("rgba")) {
        codec = {"-c:v", "png"};
    } else {
        codec = {"-c:v", "ffv1"};
    }
    const QString name =
        QStringLiteral("quadrants-%1x%2-%3.%4").arg(width).arg(height).arg(pixelFormat, extension);
    return cachedFixture(name, [&](const QString& out) {
        return ffmpeg(QStringList{"-f", "lavfi", "-i", quadrantSource(width, height), "-frames:v", "3", "-pix_fmt",
                                  pixelFormat} +
                      codec + QStringList{"-f", extension == QLatin1String("mp4") ? "mp4" : "matroska", out});
    });
}

// The pixel shape is just a tag and the stored size stays as given: 720x576 with 64:45 is meant to
// be shown 1024 wide. Both sides must be even, since this is always H.264 in 4:2:0.
QString anamorphicClip(int width, int height, int sarNum, int sarDen) {
    const QString name =
        QStringLiteral("anamorphic-%1x%2-sar%3-%4.mp4").arg(width).arg(height).arg(sarNum).arg(sarDen);
    return cachedFixture(name, [&](const QString& out) {
        const QString source = quadrantSource(width, height) + QStringLiteral(",setsar=%1/%2").arg(sarNum).arg(sarDen);
        return ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", "20", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                       "-preset", "ultrafast", "-crf", "12", "-f", "mp4", out});
    });
}

QString quadrantStill(int width, int height, const QString& extension) {
    const QString name = QStringLiteral("quadrants-%1x%2.%3").arg(width).arg(height).arg(extension);
    return cachedFixture(name, [&](const QString& out) {
        // JPEG gets full-range YUV and other formats plain RGB, so colours read from a JPEG are
        // near the drawn ones, not equal.
        const bool jpeg = extension == QLatin1String("jpg");
        return ffmpeg({"-f", "lavfi", "-i", quadrantSource(width, height), "-frames:v", "1", "-pix_fmt",
                       jpeg ? "yuvj420p" : "rgb24", "-q:v", "2", "-f", "image2", out});
    });
}

// Compares by the sum of the channel differences, which must be under 200: (230, 30, 20) is 75
// from red and so "red", while mid grey is near none and comes back as "(128,128,128)". The four
// colours lie 510 apart from each other, so at most one can match.
std::string quadrantColour(const QColor& c) {
    struct Named {
        const char* name;
        int r, g, b;
    };
    static const Named names[] = {
        {"red", 255, 0, 0}, {"blue", 0, 0, 255}, {"green", 0, 255, 0}, {"white", 255, 255, 255}};
    const Named* nearest = nullptr;
    int least = 200;
    for (const Named& n : names)
        if (const int d = std::abs(c.red() - n.r) + std::abs(c.green() - n.g) + std::abs(c.blue() - n.b); d < least) {
            least = d;
            nearest = &n;
        }
    if (nearest) return nearest->name;
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

QString proresAlphaClip() {
    return cachedFixture(QStringLiteral("prores4444-alpha-1920x1080.mov"), [](const QString& out) {
        // Alpha 0 on the left half, 255 on the right; the colour under the transparent half is red.
        return ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=1920x1080:rate=30:duration=0.2", "-vf",
                       "format=rgba,drawbox=x=960:y=0:w=960:h=1080:color=lime:t=fill,"
                       "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,960),0,255)'",
                       "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", out});
    });
}

QJsonObject probeWithFfprobe(const QString& path) {
    QString output;
    const int code = runTool(QStringLiteral("ffprobe"),
                             {"-v", "error", "-show_entries",
                              "stream=codec_name,codec_type,codec_tag_string,profile,width,height,pix_fmt,"
                              "avg_frame_rate,r_frame_rate,duration,nb_frames,sample_rate,channels,bit_rate:"
                              "format=format_name,duration,bit_rate:format_tags=major_brand",
                              "-of", "json", path},
                             &output);
    if (code != 0) return {};
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

// The first stream of that type, such as "video" or "audio"; an empty object when there is none.
QJsonObject streamOfType(const QJsonObject& probe, const QString& codecType) {
    for (const auto& s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == codecType) return s.toObject();
    return {};
}

// A missing level yields an empty string rather than an error. Brands are padded to four
// characters, so QuickTime's "qt  " is trimmed to "qt".
QString majorBrand(const QJsonObject& probe) {
    return probe.value("format")
        .toObject()
        .value("tags")
        .toObject()
        .value("major_brand")
        .toString()
        .trimmed();
}

QStringList entriesOf(const QString& folder) {
    // Hidden entries count too, so temporary files with a leading dot are listed; System adds such
    // things as broken links.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Gives the number drawn into the frame, modulo 256, or −1 when the picture cannot be read as the
// pattern. In frame 5 blocks 0 and 2 are white, so the result is 1 + 4 = 5.
int readFrameIndex(const QImage& frame) {
    if (frame.isNull()) return -1;
    // Scaling to the drawn size, whatever the shape, lets the fixed positions below serve for
    // frames of any size.
    const QImage image = frame.convertToFormat(QImage::Format_RGB32).scaled(320, 180);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // Average the middle of block `bit` in the top half.
        int sum = 0, count = 0;
        // Takes 16 of the block's 40 columns and 30 rows, clear of the edges, where scaling and
        // compression mix neighbouring blocks.
        for (int y = 30; y < 60; ++y)
            for (int x = bit * 40 + 12; x < bit * 40 + 28; ++x) {
                sum += qGray(image.pixel(x, y));
                ++count;
            }
        const int mean = sum / count;
        // White is near 255 and black near 0. A mean from 61 to 190 is neither, as with two frames
        // blended, and is refused rather than guessed.
        if (mean > 190)
            index |= 1 << bit;
        else if (mean > 60)
            return -1;
    }
    // The bottom half must be mid grey, or this is not the pattern (or not the right way up).
    const int grey = qGray(image.pixel(160, 135));
    // Without this an all-black frame would pass as frame 0. The drawn luma of 128 comes out near
    // 130 in RGB, inside the range.
    if (grey < 100 || grey > 156) return -1;
    return index;
}

} // namespace cutova::test
