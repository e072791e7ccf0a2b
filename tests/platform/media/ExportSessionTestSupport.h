// What the export session tests share: compositors that scale, fail or draw quadrants, and a
// small movie made on disk to export from.
#pragma once

#include "media/AssetReader.h"
#include "media/Composition.h"
#include "media/ExportSession.h"
#include "media/UnfinishedExports.h"
#include "media/FrameConversion.h"
#include "media/ImageGenerator.h"
#include "media/detail/ExportJob.h"

#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace cutova {
namespace {

AssetTrack firstTrack(const QString& path, TrackMediaType type) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(type);
    EXPECT_TRUE(tracks.ok() && !tracks.value().empty());
    return tracks.value().front();
}

// Draws the first required track scaled into the render size (black where there is none).
class ScalingCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        QImage out = request.newFrame();
        out.fill(Qt::black);
        const auto& ids = *request.instruction().requiredSourceTrackIDs;
        const QImage source = ids.empty() ? QImage() : request.sourceFrame(ids.front());
        if (!source.isNull()) {
            QPainter painter(&out);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(QPoint(0, 0), out.size()), source);
        }
        request.finish(out);
    }
};

// Fails every frame from `failFrom` on.
class FailingCompositor : public VideoCompositor {
  public:
    explicit FailingCompositor(MediaTime failFrom) : failFrom_(failFrom) {}
    void startRequest(VideoCompositionRequest& request) override {
        if (!(request.compositionTime() < failFrom_)) {
            request.finish(VideoCompositionError{QStringLiteral("test"), 7, QStringLiteral("broken effect")});
            return;
        }
        QImage out = request.newFrame();
        out.fill(Qt::darkGreen);
        request.finish(out);
    }

  private:
    MediaTime failFrom_;
};

// Quadrants of pure red, green, blue and mid grey.
class QuadrantCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        QImage out = request.newFrame();
        const int w = out.width() / 2, h = out.height() / 2;
        QPainter painter(&out);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, w, h, QColor(255, 0, 0));
        painter.fillRect(w, 0, out.width() - w, h, QColor(0, 255, 0));
        painter.fillRect(0, h, w, out.height() - h, QColor(0, 0, 255));
        painter.fillRect(w, h, out.width() - w, out.height() - h, QColor(128, 128, 128));
        painter.end();
        request.finish(out);
    }
};

struct Movie {
    std::shared_ptr<Composition> composition;
    std::shared_ptr<VideoComposition> video;
};

// `seconds` of the 3 s tone video (looped), video and audio tracks, drawn at `size` every
// `frameDuration`.
Movie toneMovie(double seconds, QSizeF size = QSizeF(256, 144), MediaTime frameDuration = MediaTime(1, 25)) {
    const QString clip = test::toneVideo();
    Movie m;
    m.composition = std::make_shared<Composition>();
    CompositionTrack* video = m.composition->addTrack(TrackMediaType::video);
    CompositionTrack* audio = m.composition->addTrack(TrackMediaType::audio);
    const AssetTrack v = firstTrack(clip, TrackMediaType::video);
    const AssetTrack a = firstTrack(clip, TrackMediaType::audio);
    for (double at = 0; at < seconds - 1e-9; at += 3.0) {
        const MediaTime length = MediaTime::fromSeconds(std::min(3.0, seconds - at));
        EXPECT_TRUE(video->insertTimeRange({MediaTime::zero(), length}, v, MediaTime::fromSeconds(at)).ok());
        EXPECT_TRUE(audio->insertTimeRange({MediaTime::zero(), length}, a, MediaTime::fromSeconds(at)).ok());
    }
    m.video = std::make_shared<VideoComposition>();
    m.video->renderSize = size;
    m.video->frameDuration = frameDuration;
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), m.composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{video->trackID()};
    m.video->instructions = {instruction};
    m.video->customCompositor = [] { return std::make_shared<ScalingCompositor>(); };
    return m;
}

// Starts an export; the future is ready once its completion has run. The promise lives in the
// completion, so a test that stops early leaves nothing dangling.
std::future<void> startExport(ExportSession& session) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> future = finished->get_future();
    session.exportAsynchronously([finished] { finished->set_value(); });
    return future;
}

// Runs an export to its end.
void exportAndWait(ExportSession& session, int timeoutMs = 120000) {
    ASSERT_EQ(startExport(session).wait_for(std::chrono::milliseconds(timeoutMs)), std::future_status::ready);
}

// The top-level boxes of an MPEG-4 file, in order.
QStringList topLevelBoxes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList boxes;
    qint64 offset = 0;
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        quint64 size = (quint64(uchar(header[0])) << 24) | (quint64(uchar(header[1])) << 16) |
                       (quint64(uchar(header[2])) << 8) | quint64(uchar(header[3]));
        if (size == 1)
            for (int i = 8; i < 16; ++i)
                size = (i == 8 ? 0 : size << 8) | uchar(header[i]);
        boxes << QString::fromLatin1(header.mid(4, 4));
        if (size < 8) break;
        offset += qint64(size);
    }
    return boxes;
}

} // namespace
} // namespace cutova
