#include "analysis/ColorMatchService.h"

#include "analysis/ColorMatchFit.h"
#include "analysis/RenderedColorMatch.h"

#include "image/ImageFile.h"
#include "media/FrameConversion.h"
#include "media/Asset.h"
#include "media/ImageGenerator.h"
#include "media/MediaError.h"
#include "media/MediaTime.h"
#include "model/MediaReference.h"
#include "state/MediaFiles.h"

#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>

namespace cutova {

namespace {

QString colorMatchFileName(const QUrl& url) {
    const QString name = url.fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

Result<QImage> colorMatchFrameFailure(const QUrl& url, const QString& kind, const QString& sentence) {
    return Failure{Error{kind, url.toString(), sentence.arg(colorMatchFileName(url))}};
}

// A still picture stands for itself at every time: read it fitted inside the frame box.
Result<QImage> colorMatchStillFrame(const QUrl& url) {
    const auto path = acceptableMediaPath(url);
    if (!path) return colorMatchFrameFailure(url, MediaErrorKind::notLocalFile, QStringLiteral("\u201C%1\u201D is not a local file."));
    QImage image = readImageFile(*path, ColorMatchService::frameSize);
    if (image.isNull())
        return colorMatchFrameFailure(url, MediaErrorKind::unreadableMedia,
                                      QStringLiteral("\u201C%1\u201D is not a picture that can be read."));
    if (image.width() > ColorMatchService::frameSize.width() || image.height() > ColorMatchService::frameSize.height())
        image = image.scaled(ColorMatchService::frameSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QFuture<Result<QImage>> ColorMatchService::extractFrame(const QUrl& url, double seconds) {
    const QString fileName = url.fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && mediaTypeFromFileExtension(QStringView(fileName).mid(dot + 1)) == MediaType::image)
        return QtConcurrent::run(QThreadPool::globalInstance(), [url] { return colorMatchStillFrame(url); });

    auto generator = std::make_shared<ImageGenerator>(Asset::open(url));
    generator->appliesPreferredTrackTransform = true;
    generator->maximumSize = QSizeF(frameSize);
    const MediaTime tolerance = MediaTime::fromSeconds(frameTolerance, 600);
    generator->requestedTimeToleranceBefore = tolerance;
    generator->requestedTimeToleranceAfter = tolerance;
    const double time = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // The continuation keeps the generator alive: releasing it would cancel the request.
    return generator->image(MediaTime::fromSeconds(time, 600)).then([generator, url](Result<GeneratedImage> frame) {
        if (frame) return Result<QImage>(std::move(frame.value().image));
        const QString& kind = frame.error().kind;
        if (kind == MediaErrorKind::fileNotFound)
            return colorMatchFrameFailure(url, kind, QStringLiteral("\u201C%1\u201D could not be found."));
        if (kind == MediaErrorKind::noSuchTrack)
            return colorMatchFrameFailure(url, kind, QStringLiteral("\u201C%1\u201D has no pictures."));
        if (kind == MediaErrorKind::notLocalFile || kind == MediaErrorKind::notRegularFile)
            return colorMatchFrameFailure(url, kind, QStringLiteral("\u201C%1\u201D is not a local file."));
        return colorMatchFrameFailure(url, kind, QStringLiteral("No frame of \u201C%1\u201D could be read."));
    });
}

ColorStats ColorMatchService::computeStats(const QImage& image) {
    if (image.isNull()) return ColorStats::neutral();
    const int width = std::min(image.width(), statsSize.width());
    const int height = std::min(image.height(), statsSize.height());
    // B, G, R, A bytes per pixel, premultiplied, starting transparent black: alpha then only
    // darkens, as it would on a bitmap the picture is drawn into.
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return ColorStats::neutral();
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), image);
    }

    // Every `step`-th pixel of every `step`-th row, starting half a step in, is a sample.
    int step = 1;
    while ((width + step - 1) / step * ((height + step - 1) / step) > maxSamples)
        ++step;
    ColorStats stats;
    double sum[4] = {0, 0, 0, 0}, squares[4] = {0, 0, 0, 0}, saturation = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
        const bool sampledRow = y % step == step / 2;
        for (int x = 0; x < width; ++x) {
            const double r = qRed(row[x]) / 255.0, g = qGreen(row[x]) / 255.0, b = qBlue(row[x]) / 255.0;
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            const double values[4] = {r, g, b, luma};
            for (int i = 0; i < 4; ++i) {
                sum[i] += values[i];
                squares[i] += values[i] * values[i];
            }
            const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
            if (mx > 0) saturation += (mx - mn) / mx;
            if (sampledRow && x % step == step / 2)
                stats.samples.push_back({float(r), float(g), float(b)});
        }
    }
    stats.sampleColumns = (width - step / 2 + step - 1) / step;
    const double n = double(width) * double(height);
    double mean[4], deviation[4];
    for (int i = 0; i < 4; ++i) {
        mean[i] = sum[i] / n;
        deviation[i] = std::sqrt(std::max(0.0, squares[i] / n - mean[i] * mean[i]));
    }
    stats.meanR = mean[0];
    stats.meanG = mean[1];
    stats.meanB = mean[2];
    stats.meanLuma = mean[3];
    stats.stdR = deviation[0];
    stats.stdG = deviation[1];
    stats.stdB = deviation[2];
    stats.stdLuma = deviation[3];
    stats.meanSaturation = saturation / n;
    const LabMoments lab = labMoments(stats.samples);
    stats.meanLab = lab.mean;
    stats.stdLab = lab.deviation;
    return stats;
}

ColorMatchService::MatchResult ColorMatchService::matchColors(const ColorStats& reference, const ColorStats& target) {
    return match(reference, target).settings;
}

namespace {

// The search draws at most this many pixels per candidate; the judgement draws them all.
constexpr int kMatchSearchPixels = 4096;

// How much farther from the reference's a* the clip's is after the match than before: on the
// same side the growth, turned to the other side all of it.
double tintAdded(double after, double before) {
    if (!std::isfinite(before)) return 0;
    return after * before > 0 ? std::abs(after) - std::abs(before) : std::abs(after);
}

void keepFinite(ColorMatchService::MatchResult& result) {
    // Statistics of a broken picture (NaN) must not reach the project, which could not be saved.
    const ColorMatchService::MatchResult unchanged;
    for (double ColorMatchResult::*field :
         {&ColorMatchResult::exposure, &ColorMatchResult::brightness, &ColorMatchResult::contrast,
          &ColorMatchResult::saturation, &ColorMatchResult::temperature})
        if (!std::isfinite(result.*field)) result.*field = unchanged.*field;
}

// Frames of different scenes: the spreads of L*, a* and b* are matched and compared, each
// candidate drawn by the effect chain; a fit that barely moves the spread is as likely to move a
// cast it cannot undo elsewhere as to undo it, so only a clear gain is applied.
ColorMatchService::Outcome matchSpreads(const ColorStats& reference, const ColorStats& target,
                                        const ColorMatchLook& look) {
    ColorMatchService::Outcome outcome;
    const ColorMatchService::MatchResult unchanged;
    ColorMatchFit fit(reference, target, look);
    if (!fit.isUsable()) {
        outcome.isCloser = false;
        return outcome;
    }
    ColorMatchService::MatchResult result = fit.bestSettings();
    keepFinite(result);
    const double before = fit.distanceNow(), after = fit.distance(result);
    outcome.isCloser = std::isfinite(before) && std::isfinite(after) && after < 0.9 * before && before - after > 0.5;
    outcome.settings = outcome.isCloser ? result : unchanged;
    outcome.differenceBefore = before;
    outcome.differenceAfter = outcome.isCloser ? after : before;
    const double tint = outcome.isCloser ? fit.tintDifference(result) : fit.tintDifferenceNow();
    const double tintBefore = fit.tintDifferenceNow();
    outcome.tintLeft = std::isfinite(tint) ? tint : 0;
    outcome.tintAdded = tintAdded(outcome.tintLeft, tintBefore);
    return outcome;
}

// What the picture the clip shows afterwards still differs from the reference by.
void tellLeft(ColorMatchService::Outcome& outcome, const RenderedColorMatch::Drawn& shown) {
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    outcome.lightnessLeft = finite(shown.lightness);
    outcome.chromaLeft = finite(shown.chroma);
    outcome.contrastLeft = finite(shown.contrast);
    outcome.warmthLeft = finite(shown.warmth);
    outcome.tintShiftLeft = finite(shown.tintShift);
}

// Frames on one grid: when they show one scene, the settings are searched and judged by the
// drawn picture's difference from the reference, pixel for pixel; otherwise by the spreads.
ColorMatchService::Outcome matchOnGrid(const ColorMatchGrid& grid, const ColorStats& reference,
                                       const ColorStats& target, const ColorMatchLook& look) {
    ColorMatchService::Outcome outcome;
    const ColorMatchService::MatchResult unchanged;
    const RenderedColorMatch judge(grid, look);
    if (!judge.isUsable()) {
        outcome.isCloser = false;
        return outcome;
    }
    if (judge.corresponds()) {
        int step = 1;
        while ((grid.columns + step - 1) / step * ((grid.rows() + step - 1) / step) > kMatchSearchPixels)
            ++step;
        ColorMatchService::MatchResult result = RenderedColorMatch(grid.thinned(step), look).bestSettings();
        keepFinite(result);
        const auto before = judge.drawnNow(), after = judge.drawn(result);
        const double clearGain = std::max(0.1, 0.02 * before.difference);
        outcome.isCloser = std::isfinite(before.difference) && std::isfinite(after.difference) &&
                           after.difference <= before.difference - clearGain;
        outcome.settings = outcome.isCloser ? result : unchanged;
        const auto& shown = outcome.isCloser ? after : before;
        outcome.differenceBefore = before.difference;
        outcome.differenceAfter = shown.difference;
        outcome.tintLeft = std::isfinite(shown.tint) ? shown.tint : 0;
        outcome.tintAdded = tintAdded(outcome.tintLeft, before.tint);
        tellLeft(outcome, shown);
        outcome.layersOverClip = int(look.layers.size());
        outcome.clipKeepsOwnLook = judge.keepsOwnLook();
        outcome.sameScene = true;
        return outcome;
    }
    outcome = matchSpreads(reference, target, look);
    // The tints and what is left are those of the drawn pictures.
    const auto before = judge.drawnNow();
    const auto shown = outcome.isCloser ? judge.drawn(outcome.settings) : before;
    if (std::isfinite(shown.tint)) outcome.tintLeft = shown.tint;
    outcome.tintAdded = tintAdded(outcome.tintLeft, before.tint);
    tellLeft(outcome, shown);
    outcome.layersOverClip = int(look.layers.size());
    outcome.clipKeepsOwnLook = judge.keepsOwnLook();
    return outcome;
}

} // namespace

ColorMatchService::Outcome ColorMatchService::match(const ColorStats& reference, const ColorStats& target) {
    if (!reference.samples.empty() && reference.sampleColumns > 0 &&
        reference.sampleColumns == target.sampleColumns && reference.samples.size() == target.samples.size())
        return matchOnGrid({target.sampleColumns, target.samples, reference.samples}, reference, target, {});
    return matchSpreads(reference, target, {});
}

ColorMatchService::Outcome ColorMatchService::match(const QImage& reference, const QImage& target,
                                                    const ColorMatchLook& referenceLook,
                                                    const ColorMatchLook& targetLook) {
    // The reference as it is drawn, through its clip's effects and the layers over it.
    QImage seen = reference;
    if (!referenceLook.isPlain() && !reference.isNull()) {
        const QImage drawn =
            referenceLook.draw(reference.convertToFormat(kFloatFrameFormat), referenceLook.now());
        if (!drawn.isNull()) seen = drawn;
    }
    const ColorMatchGrid grid = ColorMatchGrid::ofFrames(seen, target);
    if (!grid.isUsable()) {
        Outcome outcome;
        outcome.isCloser = false;
        return outcome;
    }
    Outcome outcome = matchOnGrid(grid, computeStats(seen), computeStats(target), targetLook);
    outcome.layersOverReference = int(referenceLook.layers.size());
    outcome.referenceHasLook = !referenceLook.now().empty();
    return outcome;
}

} // namespace cutova
