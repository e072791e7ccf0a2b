// render_sheet: pictures of the rendering substrate for a person to check.
//   render_sheet blend A.png B.png out.png     A over B in the 22 blend filters, then the 13
//                                              codes of the layer-compositing kernel
//   render_sheet masks out.png                 shape masks under typical and edge parameters
//   render_sheet frame fixture.json t out.png  one frame of a JSON instruction at t seconds
// Exits 0 when the picture was written, 1 with a message otherwise.
#include "composition/CompositionRecords.h"
#include "image/CompositeLayers.h"
#include "image/ComputeDevice.h"
#include "image/Filter.h"
#include "image/FitImage.h"
#include "image/ImageContext.h"
#include "image/ImageFile.h"
#include "media/FrameConversion.h"
#include "rendering/MaskGenerator.h"
#include "rendering/TransitionCompositor.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdio>
#include <map>

using namespace cutova;

namespace {

constexpr int kTileW = 240, kTileH = 135, kLabelH = 18, kColumns = 6;

int fail(const QString& message) {
    std::fprintf(stderr, "render_sheet: %s\n", message.toUtf8().constData());
    return 1;
}

// Tiles with captions laid out in rows of kColumns.
class Sheet {
  public:
    void add(const QString& caption, const QImage& picture) { tiles_.push_back({caption, picture}); }
    bool save(const QString& path) const {
        const int rows = (int(tiles_.size()) + kColumns - 1) / kColumns;
        QImage sheet(kColumns * kTileW, rows * (kTileH + kLabelH), QImage::Format_RGB32);
        sheet.fill(QColor(40, 40, 40));
        QPainter p(&sheet);
        p.setPen(Qt::white);
        QFont font;
        font.setPixelSize(12);
        p.setFont(font);
        for (size_t i = 0; i < tiles_.size(); ++i) {
            const int x = int(i % kColumns) * kTileW, y = int(i / kColumns) * (kTileH + kLabelH);
            p.drawImage(QRect(x, y, kTileW, kTileH), tiles_[i].picture);
            p.drawText(QRect(x, y + kTileH, kTileW, kLabelH), Qt::AlignCenter, tiles_[i].caption);
        }
        p.end();
        return sheet.save(path);
    }

  private:
    struct Tile {
        QString caption;
        QImage picture;
    };
    std::vector<Tile> tiles_;
};

const ImageRect kTile{0, 0, kTileW, kTileH};

QImage renderTile(const Image& image) {
    return ImageContext().render(image.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})), kTile,
                                 QImage::Format_RGBA8888_Premultiplied);
}

int blendSheet(const QString& aPath, const QString& bPath, const QString& out) {
    const QImage a = readImageFile(aPath), b = readImageFile(bPath);
    if (a.isNull()) return fail("cannot read " + aPath);
    if (b.isNull()) return fail("cannot read " + bPath);
    const Image fg = fitImage(Image::fromFrame(a), kTile), bg = fitImage(Image::fromFrame(b), kTile);
    Sheet sheet;
    for (const auto& entry : enumEntries(BlendMode{})) {
        const auto result = applyFilter(ciFilterName(entry.value),
                                        {{FilterKey::image, fg}, {FilterKey::backgroundImage, bg}});
        sheet.add(QString::fromLatin1(entry.raw), result ? renderTile(*result) : QImage());
    }
    // The kernel's codes on the same pair.
    auto device = ComputeDevice::systemDefault();
    auto queue = device->makeCommandQueue();
    ComputeError error;
    const auto pipeline = device->makePipeline(*device->makeFunction("compositeLayers"), &error);
    ImageContext context;
    const TextureDescriptor d{kTileW, kTileH};
    auto background = device->makeTexture(d), layer = device->makeTexture(d);
    (void)context.render(bg.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})), kTile, *background);
    (void)context.render(fg, kTile, *layer);
    static const char* codeNames[kLayerBlendCodeCount] = {
        "normal",    "multiply",  "screen",    "overlay",    "darken",    "lighten",   "colorDodge",
        "colorBurn", "softLight", "hardLight", "difference", "exclusion", "luminosity"};
    for (int code = 0; code < kLayerBlendCodeCount; ++code) {
        auto output = device->makeTexture(d);
        auto buffer = queue->makeCommandBuffer();
        ComputeEncoder* encoder = buffer->makeComputeEncoder();
        encoder->setPipeline(*pipeline);
        encoder->setTexture(background.get(), 0);
        for (int i = 1; i <= 5; ++i)
            encoder->setTexture(i == 1 ? layer.get() : background.get(), i);
        encoder->setTexture(output.get(), 6);
        const LayerConfig records[5] = {{code, 1.0f, 1, 0}};
        const int32_t count = 1;
        encoder->setBytes(records, sizeof(records), 0);
        encoder->setBytes(&count, sizeof(count), 1);
        encoder->dispatchThreadgroups((kTileW + 15) / 16, (kTileH + 15) / 16, 16, 16);
        buffer->commit();
        sheet.add(QStringLiteral("kernel %1 %2").arg(code).arg(QString::fromLatin1(codeNames[code])),
                  output->frame().copy());
    }
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

int maskSheet(const QString& out) {
    const std::pair<const char*, std::map<QString, double>> cases[] = {
        {"defaults", {}},
        {"hard edge", {{"maskFeather", 0}}},
        {"ellipse", {{"maskShape", 1}, {"maskFeather", 0}}},
        {"ellipse 0.5 (ellipse)", {{"maskShape", 0.5}}},
        {"rotated 30", {{"maskRotation", 30}, {"maskFeather", 0}}},
        {"expanded 0.2", {{"maskExpansion", 0.2}}},
        {"inverted", {{"maskInvert", 1}}},
        {"top-left centre", {{"maskCenterX", 0}, {"maskCenterY", 0}}},
        {"feather 100", {{"maskFeather", 100}, {"maskShape", 1}}},
        {"negative size", {{"maskExpansion", -0.5}, {"maskFeather", 0}}},
        {"NaN width (default)", {{"maskWidth", std::nan("")}}},
        {"huge values (bounded)", {{"maskWidth", 1e308}, {"maskFeather", 1e308}, {"maskRotation", 1e308}}},
    };
    Sheet sheet;
    for (const auto& [caption, params] : cases)
        sheet.add(QString::fromLatin1(caption),
                  ImageContext().render(MaskGenerator::generateMask(params, kTile), kTile,
                                        QImage::Format_Grayscale8));
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

// A scripted frame request over pictures made from the fixture.
class FixtureRequest final : public VideoCompositionRequest {
  public:
    FixtureRequest(std::shared_ptr<const TransitionCompositionInstruction> i, MediaTime t)
        : i_(std::move(i)), t_(t) {}
    MediaTime compositionTime() const override { return t_; }
    const VideoCompositionInstruction& instruction() const override { return *i_; }
    QSizeF renderSize() const override { return i_->renderSize; }
    QImage sourceFrame(int32_t trackID) const override {
        const auto it = frames.find(trackID);
        return it == frames.end() ? QImage() : it->second;
    }
    QImage newFrame() const override {
        return QImage(std::max(1, int(i_->renderSize.width())), std::max(1, int(i_->renderSize.height())),
                      kFloatFrameFormat);
    }
    void finish(QImage frame) override { output = std::move(frame); }
    void finish(VideoCompositionError e) override { error = std::move(e); }
    std::map<int32_t, QImage> frames;
    QImage output;
    std::optional<VideoCompositionError> error;

  private:
    std::shared_ptr<const TransitionCompositionInstruction> i_;
    MediaTime t_;
};

std::vector<double> numbers(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

// A source picture: {"file": path relative to the fixture} or {"color": [r, g, b, a], "size": [w, h]}
// with an optional "split" colour for its left half, so orientation shows.
QImage sourcePicture(const QJsonObject& o, const QString& baseDir) {
    if (o.contains("file")) return toFloatFrame(readImageFile(baseDir + "/" + o["file"].toString()));
    const std::vector<double> c = numbers(o["color"]), s = numbers(o["size"]), split = numbers(o["split"]);
    if (c.size() != 4 || s.size() != 2 || !(s[0] >= 1 && s[1] >= 1 && s[0] <= 8192 && s[1] <= 8192))
        return {};
    QImage rgba{int(s[0]), int(s[1]), QImage::Format_RGBA8888};
    rgba.fill(QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3])));
    if (split.size() == 4) {
        QPainter p(&rgba);
        p.fillRect(QRect(0, 0, rgba.width() / 2, rgba.height()),
                   QColor::fromRgbF(float(split[0]), float(split[1]), float(split[2]), float(split[3])));
    }
    return toFloatFrame(rgba);
}

int frameSheet(const QString& fixturePath, const QString& timeText, const QString& out) {
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot read " + fixturePath);
    QJsonParseError parseError;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return fail(fixturePath + ": " + parseError.errorString());
    bool ok = false;
    const double t = timeText.toDouble(&ok);
    if (!ok || !std::isfinite(t)) return fail("not a time: " + timeText);
    const QString baseDir = QFileInfo(fixturePath).absolutePath();

    const std::vector<double> size = numbers(root["renderSize"]), canvas = numbers(root["canvasColor"]);
    if (size.size() != 2 || !(size[0] <= 8192 && size[1] <= 8192))
        return fail("renderSize must be [w, h] up to 8192");
    std::vector<LayerInfo> layers;
    std::map<int32_t, QImage> frames;
    for (const QJsonValue& v : root["layers"].toArray()) {
        const QJsonObject o = v.toObject();
        LayerInfo l;
        l.trackID = o["trackID"].toInt();
        l.order = o["order"].toInteger();
        const auto mode = enumFromRaw<BlendMode>(o["blendMode"].toString(QStringLiteral("normal")));
        if (!mode) return fail("unknown blend mode " + o["blendMode"].toString());
        l.blendMode = *mode;
        const std::vector<double> m = numbers(o["transform"]);
        if (m.size() == 6) l.transform = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
        layers.push_back(l);
        if (o.contains("source")) frames[l.trackID] = sourcePicture(o["source"].toObject(), baseDir);
    }
    std::vector<int32_t> tracks;
    for (const QJsonValue& v : root["requiredTrackIDs"].toArray())
        tracks.push_back(v.toInt());
    std::vector<TransitionTimeRangeEntry> transitions;
    for (const QJsonValue& v : root["transitions"].toArray()) {
        const QJsonObject o = v.toObject();
        TransitionTimeRangeEntry e;
        e.timeRange = TimeRange::fromSeconds(o["start"].toDouble(), o["duration"].toDouble());
        e.duration = o["duration"].toDouble();
        e.trackAID = o["trackA"].toInt();
        e.trackBID = o["trackB"].toInt();
        transitions.push_back(e);
    }
    const ColorValue canvasColor =
        canvas.size() == 4 ? ColorValue{canvas[0], canvas[1], canvas[2], canvas[3]} : ColorValue{0, 0, 0, 1};
    auto instruction = std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 3600), tracks, transitions, std::vector<TimeRangeEffectEntry>{},
        std::vector<TextOverlay>{}, QSizeF(size[0], size[1]), false, std::vector<ImageClipEntry>{},
        canvasColor, layers, std::vector<AdjustmentLayerEntry>{});
    FixtureRequest request(instruction, MediaTime::fromSeconds(t));
    request.frames = frames;
    TransitionCompositor().startRequest(request);
    if (request.error)
        return fail(
            QStringLiteral("frame failed: %1 %2").arg(request.error->code).arg(request.error->description));
    return toRgba8(request.output).save(out) ? 0 : fail("cannot write " + out);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == "blend") return blendSheet(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "masks") return maskSheet(args[1]);
    if (args.size() == 4 && args[0] == "frame") return frameSheet(args[1], args[2], args[3]);
    std::fprintf(
        stderr,
        "usage: render_sheet blend A.png B.png out.png | masks out.png | frame fixture.json t out.png\n");
    return 2;
}
