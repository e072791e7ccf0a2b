// render_sheet: pictures of the rendering substrate for a person to check.
//   render_sheet blend A.png B.png out.png     A over B in the 22 blend filters, then the 13
//                                              codes of the layer-compositing kernel
//   render_sheet masks out.png                 shape masks under typical and edge parameters
//   render_sheet frame fixture.json t out.png  one frame of a JSON instruction at t seconds
//   render_sheet effects in.png out.png        each effect kind at its defaults over a picture
//   render_sheet chain in.png k1,k2,… out.png [--lut f.cube]
//                                              one picture through a list of effect kinds
//   render_sheet transitions A.png B.png out.png
//                                              the 25 transitions, one row each, at progress 0,
//                                              0.5 and 1
//   render_sheet full-transitions A.png B.png folder
//                                              one 1920×1080 frame per transition at progress
//                                              0.5, as folder/<transition>.png
//   render_sheet text out.png                  text styles, entrance animations halfway, and
//                                              the six caption styles with the second word spoken
// Exits 0 when the picture was written, 1 with a message otherwise.
#include "rendering/CompositionRecords.h"
#include "image/CompositeLayers.h"
#include "image/ComputeDevice.h"
#include "image/Filter.h"
#include "image/FitImage.h"
#include "image/ImageContext.h"
#include "image/ImageFile.h"
#include "media/FrameConversion.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"
#include "rendering/MaskGenerator.h"
#include "rendering/TextRenderService.h"
#include "rendering/TransitionCompositor.h"
#include "rendering/TransitionFilterMapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace cutova;

namespace {

// Each cell is the tile plus an 18-pixel caption strip, so a default cell is 240 by 153. The tile
// keeps a 16:9 shape, because Sheet::save stretches pictures to fill it and other proportions
// would come out distorted.
constexpr int kTileW = 240, kTileH = 135, kLabelH = 18, kColumns = 6;

// Returns 1 so that a caller can print the message and leave with the failing exit code in one
// statement, as in return fail(...).
int fail(const QString& message) {
    std::fprintf(stderr, "render_sheet: %s\n", message.toUtf8().constData());
    return 1;
}

// Tiles with captions laid out in rows of `columns`.
class Sheet {
  public:
    explicit Sheet(int columns = kColumns, int tileW = kTileW, int tileH = kTileH)
        : columns_(columns), tileW_(tileW), tileH_(tileH) {}
    // Keeps the picture at whatever size it arrives; scaling waits until save. A sheet of
    // full-size pictures therefore holds them all in memory until then.
    void add(const QString& caption, const QImage& picture) { tiles_.push_back({caption, picture}); }
    bool save(const QString& path) const {
        // Rounds up so that a partly filled last row still gets space: 12 tiles in 6 columns give
        // (12 + 5) / 6 = 2 rows, and 13 give 3. With no tiles the height is 0, the image is null
        // and saving fails.
        const int rows = (int(tiles_.size()) + columns_ - 1) / columns_;
        QImage sheet(columns_ * tileW_, rows * (tileH_ + kLabelH), QImage::Format_RGB32);
        sheet.fill(QColor(40, 40, 40));
        QPainter p(&sheet);
        p.setPen(Qt::white);
        QFont font;
        font.setPixelSize(12);
        p.setFont(font);
        for (size_t i = 0; i < tiles_.size(); ++i) {
            // Tiles fill row by row in the order they were added. With 6 columns, tile 8 lands in
            // column 2 of row 1, at x = 480 and y = 153.
            const int x = int(i % columns_) * tileW_, y = int(i / columns_) * (tileH_ + kLabelH);
            // Scales to the tile without keeping the aspect ratio. A null picture draws nothing,
            // so its cell stays dark grey above the caption and shows which case gave no result.
            p.drawImage(QRect(x, y, tileW_, tileH_), tiles_[i].picture);
            p.drawText(QRect(x, y + tileH_, tileW_, kLabelH), Qt::AlignCenter, tiles_[i].caption);
        }
        // The painter has to let go of the image before it is written to disk.
        p.end();
        return sheet.save(path);
    }

  private:
    struct Tile {
        QString caption;
        QImage picture;
    };
    // Declared in the order the constructor initialises them. Being const, they also make a Sheet
    // impossible to assign to.
    const int columns_, tileW_, tileH_;
    std::vector<Tile> tiles_;
};

// The one rectangle used for fitting, filtering and rendering small tiles. Inputs fitted to it and
// outputs rendered from it line up pixel for pixel.
const ImageRect kTile{0, 0, kTileW, kTileH};

// Puts the result over mid-grey before rendering, so transparent areas show as grey and can be
// told apart from black or white picture content.
QImage renderTile(const Image& image) {
    return ImageContext().render(image.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})), kTile,
                                 QImage::Format_RGBA8888_Premultiplied);
}

int blendSheet(const QString& aPath, const QString& bPath, const QString& out) {
    const QImage a = readImageFile(aPath), b = readImageFile(bPath);
    if (a.isNull()) return fail("cannot read " + aPath);
    if (b.isNull()) return fail("cannot read " + bPath);
    // Both pictures are fitted to the tile once, and the filters and the kernel then share these
    // two images. Differences between the two groups of tiles therefore come from the blending and
    // not from the input.
    const Image fg = fitImage(Image::fromFrame(a), kTile), bg = fitImage(Image::fromFrame(b), kTile);
    Sheet sheet;
    for (const auto& entry : enumEntries(BlendMode{})) {
        // A is the foreground and B the background; swapping the two keys would change the modes
        // that are not symmetric.
        const auto result = applyFilter(ciFilterName(entry.value),
                                        {{FilterKey::image, fg}, {FilterKey::backgroundImage, bg}});
        // A filter that yields no result adds a blank tile under its name, so the other modes are
        // still drawn and the gap is visible.
        sheet.add(QString::fromLatin1(entry.raw), result ? renderTile(*result) : QImage());
    }
    // The kernel's codes on the same pair.
    auto device = ComputeDevice::systemDefault();
    auto queue = device->makeCommandQueue();
    ComputeError error;
    const auto pipeline = device->makePipeline(*device->makeFunction("compositeLayers"), &error);
    // One context serves both uploads below, which turn the lazy images into the textures the
    // kernel reads. Here the grey goes under B before blending, whereas the filter tiles above get
    // their grey only after blending.
    ImageContext context;
    const TextureDescriptor d{kTileW, kTileH};
    auto background = device->makeTexture(d), layer = device->makeTexture(d);
    (void)context.render(bg.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})), kTile, *background);
    (void)context.render(fg, kTile, *layer);
    // Indexed by the kernel's blend code, so the order must follow the codes. More names than
    // kLayerBlendCodeCount fail to compile, but fewer leave null pointers at the end, so a new
    // code needs a new name here.
    static const char* codeNames[kLayerBlendCodeCount] = {
        "normal",    "multiply",  "screen",    "overlay",    "darken",    "lighten",   "colorDodge",
        "colorBurn", "softLight", "hardLight", "difference", "exclusion", "luminosity"};
    for (int code = 0; code < kLayerBlendCodeCount; ++code) {
        // A new output texture and command buffer for each code keep one code's result from
        // reaching the next; the two input textures are reused unchanged.
        auto output = device->makeTexture(d);
        auto buffer = queue->makeCommandBuffer();
        ComputeEncoder* encoder = buffer->makeComputeEncoder();
        encoder->setPipeline(*pipeline);
        encoder->setTexture(background.get(), 0);
        // Slot 0 holds the background and slot 1 the one real layer. Slots 2 to 5 are filled with
        // the background texture merely so that each of the five layer slots has something bound;
        // the count of 1 passed below says how many are in use.
        for (int i = 1; i <= 5; ++i)
            encoder->setTexture(i == 1 ? layer.get() : background.get(), i);
        encoder->setTexture(output.get(), 6);
        // Only the first record is spelled out; the other four are zero-initialised. The whole
        // array is passed, so its length has to agree with the five layer slots.
        const LayerConfig records[5] = {{code, 1.0f, 1, 0}};
        const int32_t count = 1;
        encoder->setBytes(records, sizeof(records), 0);
        encoder->setBytes(&count, sizeof(count), 1);
        // Rounds the group counts up so that the edges are covered: (240 + 15) / 16 = 15 groups
        // across and (135 + 15) / 16 = 9 down. Nine groups of 16 reach row 144, a little past the
        // 135 rows of the tile; rounding down would stop at row 128.
        encoder->dispatchThreadgroups((kTileW + 15) / 16, (kTileH + 15) / 16, 16, 16);
        buffer->commit();
        // The deep copy gives the sheet its own pixels, since the output texture is destroyed at
        // the end of this pass and the sheet is saved only after the loop.
        sheet.add(QStringLiteral("kernel %1 %2").arg(code).arg(QString::fromLatin1(codeNames[code])),
                  output->frame().copy());
    }
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

// Hands each parameter set to MaskGenerator and draws the mask itself as greyscale, with no
// picture under it.
int maskSheet(const QString& out) {
    // Each case names only the parameters it changes, and the rest are left for generateMask to
    // fill in. The last cases feed it a negative expansion, a NaN and values near the top of the
    // double range, to show that it still returns a usable picture.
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
    // Shares ownership of the instruction, because instruction() hands out a reference that has to
    // stay valid for as long as the request does.
    FixtureRequest(std::shared_ptr<const TransitionCompositionInstruction> i, MediaTime t)
        : i_(std::move(i)), t_(t) {}
    MediaTime compositionTime() const override { return t_; }
    const VideoCompositionInstruction& instruction() const override { return *i_; }
    QSizeF renderSize() const override { return i_->renderSize; }
    QImage sourceFrame(int32_t trackID) const override {
        // A track without a picture gives a null QImage and not an error, so a fixture can leave
        // out a source to see how the compositor treats a missing frame.
        const auto it = frames.find(trackID);
        return it == frames.end() ? QImage() : it->second;
    }
    QImage newFrame() const override {
        // Clamps each side to at least 1 pixel. The fixture check limits renderSize only from
        // above, so a size of 0 or below gets this far and would otherwise make a null image.
        return QImage(std::max(1, int(i_->renderSize.width())), std::max(1, int(i_->renderSize.height())),
                      kFloatFrameFormat);
    }
    // The two finish overloads only record the outcome: a frame goes to output, a failure to
    // error. frameSheet looks at error first and uses output only when there is none.
    void finish(QImage frame) override { output = std::move(frame); }
    void finish(VideoCompositionError e) override { error = std::move(e); }
    // Filled by the caller before the request is started; keyed by track ID.
    std::map<int32_t, QImage> frames;
    QImage output;
    std::optional<VideoCompositionError> error;

  private:
    std::shared_ptr<const TransitionCompositionInstruction> i_;
    MediaTime t_;
};

// Anything that is not an array gives an empty list, and an element that is not a number becomes
// 0. Callers test the length, which catches a missing field, but [1, "x", 3] passes as 1, 0, 3.
std::vector<double> numbers(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

// A source picture: {"file": path relative to the fixture} or {"color": [r, g, b, a], "size": [w, h]}
// with an optional "split" colour for its left half, so orientation shows.
QImage sourcePicture(const QJsonObject& o, const QString& baseDir) {
    // A file takes precedence over a colour when both are present. The path is always joined to
    // the fixture's folder, whatever the working directory is.
    if (o.contains("file")) return toFloatFrame(readImageFile(baseDir + "/" + o["file"].toString()));
    const std::vector<double> c = numbers(o["color"]), s = numbers(o["size"]), split = numbers(o["split"]);
    // The comparisons are written as a negated whole so that a NaN side is rejected too. The upper
    // limit stops a typing error in a fixture from asking for a huge image. A bad description
    // gives a null picture.
    if (c.size() != 4 || s.size() != 2 || !(s[0] >= 1 && s[1] >= 1 && s[0] <= 8192 && s[1] <= 8192))
        return {};
    // Fractional sizes are cut, so a width of 100.9 makes 100 pixels.
    QImage rgba{int(s[0]), int(s[1]), QImage::Format_RGBA8888};
    rgba.fill(QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3])));
    // The painter lives only inside this block, so it has finished before the image is converted
    // below. A translucent split colour is blended over the base colour and does not replace it.
    // An odd width gives the left part the smaller share: 5 pixels split into 2 and 3.
    if (split.size() == 4) {
        QPainter p(&rgba);
        p.fillRect(QRect(0, 0, rgba.width() / 2, rgba.height()),
                   QColor::fromRgbF(float(split[0]), float(split[1]), float(split[2]), float(split[3])));
    }
    return toFloatFrame(rgba);
}

// Turns the fixture into the same instruction type the compositor takes, runs one request at the
// given time and saves the frame. Unknown enum names stop the run with a message, while most other
// absent fields fall back to a default.
int frameSheet(const QString& fixturePath, const QString& timeText, const QString& out) {
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot read " + fixturePath);
    QJsonParseError parseError;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    // Only broken JSON is reported here. A valid document whose root is not an object becomes an
    // empty object and is turned away by the renderSize check.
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
        // An absent blendMode means normal; a name that is present but unknown is an error, so a
        // misspelling cannot pass as a normal blend.
        const auto mode = enumFromRaw<BlendMode>(o["blendMode"].toString(QStringLiteral("normal")));
        if (!mode) return fail("unknown blend mode " + o["blendMode"].toString());
        l.blendMode = *mode;
        const std::vector<double> m = numbers(o["transform"]);
        // The six numbers are the affine form m11, m12, m21, m22, dx, dy, so [1, 0, 0, 1, 100, 50]
        // shifts by 100 and 50 without scaling. A list of another length is ignored and the layer
        // keeps its default transform.
        if (m.size() == 6) l.transform = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
        layers.push_back(l);
        // Pictures belong to tracks and not to layers: when two layers name the same track, the
        // later source replaces the earlier one for both.
        if (o.contains("source")) frames[l.trackID] = sourcePicture(o["source"].toObject(), baseDir);
    }
    std::vector<int32_t> tracks;
    for (const QJsonValue& v : root["requiredTrackIDs"].toArray())
        tracks.push_back(v.toInt());
    std::vector<TransitionTimeRangeEntry> transitions;
    for (const QJsonValue& v : root["transitions"].toArray()) {
        const QJsonObject o = v.toObject();
        TransitionTimeRangeEntry e;
        // The range and the separate duration field are both set from the same JSON value and have
        // to stay equal.
        e.timeRange = TimeRange::fromSeconds(o["start"].toDouble(), o["duration"].toDouble());
        e.duration = o["duration"].toDouble();
        e.trackAID = o["trackA"].toInt();
        e.trackBID = o["trackB"].toInt();
        const auto type = enumFromRaw<TransitionType>(o["type"].toString(QStringLiteral("crossDissolve")));
        if (!type) return fail("unknown transition " + o["type"].toString());
        e.transitionType = *type;
        transitions.push_back(e);
    }
    // Overlays: {"text", "start", "duration"} and optionally "fontSize", "positionX",
    // "positionY", "stroke" (bool), "shadow" (bool), "background" ("none", "solid", "rounded").
    std::vector<TextOverlay> overlays;
    for (const QJsonValue& v : root["textOverlays"].toArray()) {
        const QJsonObject o = v.toObject();
        TextOverlay overlay(o["text"].toString(), o["start"].toDouble(), o["duration"].toDouble());
        // Each optional field passes the overlay's current value as the fallback, so a field left
        // out of the fixture keeps the default the constructor set.
        overlay.fontSize = o["fontSize"].toDouble(overlay.fontSize);
        overlay.positionX = o["positionX"].toDouble(overlay.positionX);
        overlay.positionY = o["positionY"].toDouble(overlay.positionY);
        overlay.hasStroke = o["stroke"].toBool(overlay.hasStroke);
        overlay.hasShadow = o["shadow"].toBool(overlay.hasShadow);
        const auto box = enumFromRaw<TextBackgroundStyle>(o["background"].toString(QStringLiteral("none")));
        if (!box) return fail("unknown text background " + o["background"].toString());
        overlay.backgroundColor = *box;
        overlays.push_back(overlay);
    }
    // Anything but four numbers gives an opaque black canvas.
    const ColorValue canvasColor =
        canvas.size() == 4 ? ColorValue{canvas[0], canvas[1], canvas[2], canvas[3]} : ColorValue{0, 0, 0, 1};
    // The instruction spans one hour from zero, which leaves room for any ordinary test time. The
    // lists for timed effects, image clips and adjustment layers are passed empty, so a fixture
    // cannot exercise those.
    auto instruction = std::make_shared<TransitionCompositionInstruction>(
        TimeRange::fromSeconds(0, 3600), tracks, transitions, std::vector<TimeRangeEffectEntry>{}, overlays,
        QSizeF(size[0], size[1]), false, std::vector<ImageClipEntry>{}, canvasColor, layers,
        std::vector<AdjustmentLayerEntry>{});
    FixtureRequest request(instruction, MediaTime::fromSeconds(t));
    request.frames = frames;
    // The outcome is read straight after this call, so the compositor has to have called one of
    // the finish overloads before it returns.
    TransitionCompositor().startRequest(request);
    if (request.error)
        return fail(
            QStringLiteral("frame failed: %1 %2").arg(request.error->code).arg(request.error->description));
    // The compositor works in float frames; the conversion brings the result down to 8 bits per
    // channel for the image file.
    return toRgba8(request.output).save(out) ? 0 : fail("cannot write " + out);
}

Image effectsOn(const QImage& picture, const std::vector<Effect>& effects, const EffectServices& services) {
    // The effect area is the whole picture at its own size, so effects measured against the frame
    // see the real dimensions and not those of a tile.
    const ImageRect rect{0, 0, double(picture.width()), double(picture.height())};
    return EffectFilterMapper::applyEffects(effects, Image::fromFrame(picture), 0.0, 0.0, false, std::nullopt,
                                            rect, services);
}

// Does what renderTile does, but at the size given, so effects are rendered at full resolution and
// shrunk only when a sheet is saved.
QImage renderPicture(const Image& image, QSize size) {
    return ImageContext().render(image.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})),
                                 {0, 0, double(size.width()), double(size.height())},
                                 QImage::Format_RGBA8888_Premultiplied);
}

int effectsSheet(const QString& in, const QString& out) {
    const QImage picture = readImageFile(in);
    if (picture.isNull()) return fail("cannot read " + in);
    Sheet sheet;
    for (const auto& entry : enumEntries(EffectType{}))
        sheet.add(QString::fromLatin1(entry.raw),
                  renderPicture(effectsOn(picture, {Effect(entry.value)}, EffectServices::shared()),
                                picture.size()));
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

// Expects the full argument list with the mode at index 0: input at 1, effect names at 2, output
// at 3 and, with six arguments, the LUT file at 5. main checks the count beforehand.
int chainPicture(const QStringList& args) {
    const QImage picture = readImageFile(args[1]);
    if (picture.isNull()) return fail("cannot read " + args[1]);
    std::vector<Effect> effects;
    // Empty parts are dropped and names trimmed, so "a,, b" means a then b. The order is kept and
    // a repeated name is applied again.
    for (const QString& name : args[2].split(u',', Qt::SkipEmptyParts)) {
        const auto type = enumFromRaw<EffectType>(name.trimmed());
        if (!type) return fail("no effect kind " + name);
        effects.emplace_back(*type);
    }
    // A local copy, so pointing luts at the temporary library below leaves the shared services as
    // they were.
    EffectServices services = EffectServices::shared();
    // The folder and the library are declared outside the if because services keeps a bare pointer
    // to the library, which must last until the picture is rendered. The folder comes first so
    // that it is removed only after the library is gone.
    QTemporaryDir folder;
    std::optional<LUTService> library;
    if (args.size() == 6) {
        library.emplace(folder.path());
        // The path is made absolute first, since a file URL made from a relative path would not
        // point at the file.
        const auto name = library->importLUT(QUrl::fromLocalFile(QFileInfo(args[5]).absoluteFilePath()));
        if (!name) return fail(name.error().message + " " + args[5]);
        services.luts = &*library;
        // Giving a LUT file without naming lutFilter still applies it, as the last effect. When
        // lutFilter is named, its place in the list is kept, and each occurrence gets the same
        // file.
        if (std::none_of(effects.begin(), effects.end(),
                         [](const Effect& e) { return e.type == EffectType::lutFilter; }))
            effects.emplace_back(EffectType::lutFilter);
        for (Effect& e : effects)
            if (e.type == EffectType::lutFilter) e.lutFileName = name.value();
    }
    const QImage result = renderPicture(effectsOn(picture, effects, services), picture.size());
    return result.save(args[3]) ? 0 : fail("cannot write " + args[3]);
}

int transitionSheet(const QString& aPath, const QString& bPath, const QString& out) {
    const QImage a = readImageFile(aPath), b = readImageFile(bPath);
    if (a.isNull()) return fail("cannot read " + aPath);
    if (b.isNull()) return fail("cannot read " + bPath);
    const Image A = fitImage(Image::fromFrame(a), kTile), B = fitImage(Image::fromFrame(b), kTile);
    // Three columns match the three progress values of the inner loop, which is what puts each
    // transition on its own row. A change to the list of values needs the same change here.
    Sheet sheet(3);
    for (const auto& entry : enumEntries(TransitionType{}))
        for (const double p : {0.0, 0.5, 1.0})
            sheet.add(
                QStringLiteral("%1 %2").arg(QString::fromLatin1(entry.raw)).arg(p),
                renderTile(TransitionFilterMapper::transitionImage(A, B, entry.value, p, kTileW, kTileH)));
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

// Each transition at full size, where faults that small tiles hide (a recipe drawing only part
// of the frame, a band drawn wrongly) show. The name is written in the top-left corner.
int fullTransitions(const QString& aPath, const QString& bPath, const QString& folder) {
    constexpr int w = 1920, h = 1080;
    const ImageRect R{0, 0, w, h};
    const QImage a = readImageFile(aPath), b = readImageFile(bPath);
    if (a.isNull()) return fail("cannot read " + aPath);
    if (b.isNull()) return fail("cannot read " + bPath);
    // Creates missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) return fail("cannot make " + folder);
    const Image A = fitImage(Image::fromFrame(a), R), B = fitImage(Image::fromFrame(b), R);
    for (const auto& entry : enumEntries(TransitionType{})) {
        const Image mid = TransitionFilterMapper::transitionImage(A, B, entry.value, 0.5, w, h);
        QImage frame = ImageContext().render(mid.compositedOver(Image::solid({0.5, 0.5, 0.5, 1})), R,
                                             QImage::Format_RGBA8888_Premultiplied);
        QPainter p(&frame);
        QFont font;
        font.setPixelSize(36);
        p.setFont(font);
        const QString caption = QStringLiteral("%1 at 0.5").arg(QString::fromLatin1(entry.raw));
        p.fillRect(QRect(0, 0, 520, 56), QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        p.drawText(QRect(16, 0, 504, 56), Qt::AlignVCenter | Qt::AlignLeft, caption);
        p.end();
        const QString out = folder + u'/' + QString::fromLatin1(entry.raw) + QStringLiteral(".png");
        // Each frame is written as soon as it is drawn, so a failure stops the run but leaves the
        // earlier pictures in place.
        if (!frame.save(out)) return fail("cannot write " + out);
    }
    return 0;
}

int textSheet(const QString& out) {
    // Twice the 480 by 270 tile in each direction, so text is laid out at a larger size and shown
    // at half scale without changing its proportions.
    constexpr int w = 960, h = 540;
    const auto base = [](const QString& text) {
        // Shown from 0 for 4 seconds, which contains the sampling times used below: 0.42, 0.5 and
        // 1.0.
        TextOverlay o(text, 0, 4);
        o.fontFamily = QStringLiteral("DejaVu Sans");
        o.fontSize = 96;
        return o;
    };
    std::vector<std::pair<QString, TextOverlay>> cases;
    // Takes the overlay by value, so each block can build and alter its own without touching the
    // others. Captions are read as Latin-1, so they should stay plain ASCII.
    const auto add = [&](const char* caption, TextOverlay o) {
        cases.emplace_back(QString::fromLatin1(caption), o);
    };
    add("plain, shadow", base(QStringLiteral("Plain title")));
    {
        TextOverlay o = base(QStringLiteral("Bold italic underlined"));
        o.fontWeight = FontWeight::bold, o.isItalic = true, o.isUnderline = true;
        add("bold italic underline", o);
    }
    {
        TextOverlay o = base(QStringLiteral("Stroke and shadow"));
        o.hasStroke = true, o.strokeWidth = 4, o.strokeColorRed = 0.9, o.shadowRadius = 12,
        o.shadowOffsetY = 8;
        add("stroke 4 %, shadow 12", o);
    }
    {
        TextOverlay o = base(QStringLiteral("Rounded box"));
        o.backgroundColor = TextBackgroundStyle::rounded, o.bgColorBlue = 0.8, o.hasShadow = false;
        add("rounded box", o);
    }
    {
        TextOverlay o = base(QStringLiteral("solid BOX, capitalised"));
        o.backgroundColor = TextBackgroundStyle::solid, o.textTransform = TextTransform::capitalize;
        add("solid box, capitalize", o);
    }
    {
        TextOverlay o = base(QStringLiteral("Spaced out"));
        o.letterSpacing = 20;
        add("letter spacing 20", o);
    }
    {
        TextOverlay o = base(QStringLiteral("A long line that wraps inside a narrow box, left aligned"));
        o.textBoxWidth = 0.5, o.alignment = TextAlignment::left, o.lineHeightMultiple = 1.4, o.fontSize = 64;
        add("box 0.5, left, line height 1.4", o);
    }
    {
        TextOverlay o = base(QStringLiteral("Turned 30°"));
        o.rotation = 30, o.scale = 1.3;
        add("rotation 30, scale 1.3", o);
    }
    const TextAnimation entrances[] = {TextAnimation::fade, TextAnimation::slideLeft, TextAnimation::slideUp,
                                       TextAnimation::scale, TextAnimation::typewriter};
    for (const TextAnimation a : entrances) {
        TextOverlay o = base(QStringLiteral("Entrance halfway"));
        // A one-second entrance makes the 0.5 s sampling time exactly half of it. Changing this
        // duration means changing the time chosen in the drawing loop.
        o.entranceAnimation = a, o.entranceDuration = 1;
        // Finds the name by using the enum value as an index, which holds only while the entries
        // are listed in value order starting at 0.
        cases.emplace_back(
            QStringLiteral("%1 in, halfway").arg(QString::fromLatin1(enumEntries(a)[size_t(a)].raw)), o);
    }
    for (const auto& entry : enumEntries(CaptionHighlightStyle{})) {
        TextOverlay o = base(QString());
        // The words follow each other without gaps, starting at 0, 0.4, 0.8 and 1.2 s, so at 0.42
        // s the first is over, the second is current and two are still to come.
        o.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("every"), 0, 0.4, 0.9f),
                                                WordTiming(QStringLiteral("word"), 0.4, 0.4, 0.9f),
                                                WordTiming(QStringLiteral("unsure"), 0.8, 0.4, 0.3f),
                                                WordTiming(QStringLiteral("timed"), 1.2, 0.4, 0.9f)};
        o.captionHighlightStyle = entry.value;
        o.hasStroke = true, o.strokeWidth = 3;
        cases.emplace_back(QStringLiteral("caption %1").arg(QString::fromLatin1(entry.raw)), o);
    }
    Sheet sheet(4, 480, 270);
    const ImageRect frame{0, 0, w, h};
    for (const auto& [caption, o] : cases) {
        // Entrances halfway through their second; captions 0.02 s after the second word starts.
        const double t = o.hasWordTimings() ? 0.42 : o.entranceAnimation != TextAnimation::none ? 0.5 : 1.0;
        // When nothing is drawn for the overlay, the tile shows the bare backdrop, so the case
        // still appears on the sheet.
        const auto image = TextRenderService::renderOverlays({o}, t, w, h);
        const Image backdrop = Image::solid({0.25, 0.3, 0.35, 1}).cropped(frame);
        sheet.add(caption, ImageContext().render(image ? image->compositedOver(backdrop) : backdrop, frame,
                                                 QImage::Format_RGBA8888_Premultiplied));
    }
    return sheet.save(out) ? 0 : fail("cannot write " + out);
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed.
    // The offscreen plugin lets the tool run without a display; a value already set by the user is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Taken from Qt and not from argv, so options that Qt handles itself are already removed, and
    // mid(1) drops the program name.
    const QStringList args = app.arguments().mid(1);
    // The count is tested before args[0] is read, so an empty command line falls through to the
    // usage text without indexing an empty list. A known mode with the wrong number of arguments
    // ends there too.
    if (args.size() == 4 && args[0] == "blend") return blendSheet(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "masks") return maskSheet(args[1]);
    if (args.size() == 4 && args[0] == "frame") return frameSheet(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "effects") return effectsSheet(args[1], args[2]);
    if ((args.size() == 4 || (args.size() == 6 && args[4] == "--lut")) && args[0] == "chain")
        return chainPicture(args);
    if (args.size() == 4 && args[0] == "transitions") return transitionSheet(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "full-transitions") return fullTransitions(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "text") return textSheet(args[1]);
    std::fprintf(
        stderr,
        "usage: render_sheet blend A.png B.png out.png | masks out.png | frame fixture.json t out.png |\n"
        "       effects in.png out.png | chain in.png k1,k2 out.png [--lut f.cube] |\n"
        "       transitions A.png B.png out.png | full-transitions A.png B.png folder | text out.png\n");
    return 2;
}
