// The LUT effect on 1080p frames: what a frame costs with a cube already parsed (an ordinary
// frame), the first frame after a 64³ cube is put in the library behind the service's back (it
// reads and parses the file on the frame) and after the same cube is imported (parsed at import,
// off the frame path), and ten frames naming a 256 MB junk ".cube" (refused by its size, once).
// Every figure is the median of several runs, each with a fresh service.
// Run: taskset -c 0,1 bench_lut_bench
#include "image/ImageContext.h"
#include "media/FrameConversion.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cutova;

namespace {

QByteArray cube64() {
    QByteArray text = "TITLE \"bench\"\nLUT_3D_SIZE 64\n";
    text.reserve(64 * 64 * 64 * 28);
    char line[64];
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) {
                const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", 1 - r / 63.0, g / 63.0,
                                            0.5 + b / 126.0);
                text.append(line, n);
            }
    return text;
}

Image frame1080() {
    QImage f(1920, 1080, kFloatFrameFormat);
    for (int y = 0; y < f.height(); ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < f.width(); ++x, p += 4)
            p[0] = float(x) / 1920, p[1] = float(y) / 1080, p[2] = 0.3f, p[3] = 1;
    }
    return Image::fromFrame(f);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString sources = dir.filePath("sources");
    QDir().mkpath(sources);
    const QByteArray text = cube64();
    {
        QFile f(sources + "/look.cube");
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return 1;
    }
    const Image input = frame1080();
    const ImageRect R{0, 0, 1920, 1080};
    QImage out(1920, 1080, kFloatFrameFormat);
    ImageContext context;
    const auto frame = [&](LUTService& service, const QString& name) {
        EffectServices services;
        services.luts = &service;
        QElapsedTimer t;
        t.start();
        const Image image = EffectFilterMapper::applyEffects({Effect(EffectType::lutFilter, {{"intensity", 1}}, name)},
                                                             input, std::nullopt, std::nullopt, true, std::nullopt,
                                                             R, services);
        context.render(image, R, out);
        return t.nsecsElapsed() / 1e6;
    };
    std::vector<double> ordinary, firstUnparsed, firstImported, importing, junkFirst, junkRest;
    for (int run = 0; run < 7; ++run) {
        const QString library = dir.filePath(QStringLiteral("lib%1").arg(run));
        {
            // Behind the service's back: the first frame finds a file it has never read.
            LUTService service(library);
            QFile::copy(sources + "/look.cube", service.lutDirectory() + "/look.cube");
            firstUnparsed.push_back(frame(service, "look.cube"));
            for (int i = 0; i < 3; ++i)
                ordinary.push_back(frame(service, "look.cube"));
        }
        {
            LUTService service(library + "i");
            QElapsedTimer t;
            t.start();
            if (!service.importLUT(QUrl::fromLocalFile(sources + "/look.cube")).ok()) return 1;
            importing.push_back(t.nsecsElapsed() / 1e6);
            firstImported.push_back(frame(service, "look.cube"));
        }
        {
            LUTService service(library + "j");
            QFile junk(service.lutDirectory() + "/junk.cube");
            if (!junk.open(QIODevice::WriteOnly)) return 1;
            // 256 MB of junk text, written for real (not a sparse file).
            const QByteArray block(1 << 20, 'z');
            for (int i = 0; i < 256; ++i)
                junk.write(block);
            junk.close();
            junkFirst.push_back(frame(service, "junk.cube"));
            for (int i = 0; i < 9; ++i)
                junkRest.push_back(frame(service, "junk.cube"));
            QFile::remove(junk.fileName());
        }
    }
    std::printf("1080p frame with the LUT effect, median of %zu runs (ms):\n", firstUnparsed.size());
    std::printf("  ordinary frame (cube parsed)                 %7.2f\n", median(ordinary));
    std::printf("  first frame, 64^3 cube never read            %7.2f  (%.2fx ordinary; aim <= 2x)\n", median(firstUnparsed),
                median(firstUnparsed) / median(ordinary));
    std::printf("  importing the 64^3 cube (%.1f MB)            %7.2f\n", text.size() / 1048576.0, median(importing));
    std::printf("  first frame after the import                 %7.2f  (%.2fx ordinary)\n", median(firstImported),
                median(firstImported) / median(ordinary));
    std::printf("  256 MB junk .cube: first frame               %7.2f\n", median(junkFirst));
    std::printf("  256 MB junk .cube: each later frame          %7.2f\n", median(junkRest));
    return 0;
}
