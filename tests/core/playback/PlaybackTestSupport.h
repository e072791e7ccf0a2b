// Shared set-up of the media-service tests: waiting on the main loop for completions that the
// services deliver later, exact WAV files written sample by sample, and small movies, sounds and
// pictures made with ffmpeg in a private folder.
#pragma once

#include "foundation/FileUrl.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "support/WaitFor.h"

namespace cutova::testing {

// A completion slot: the answer once it came, and how many answers came.
template <class T> struct Answer {
    std::optional<T> value;
    int count = 0;
    std::function<void(T)> receiver() {
        return [this](T answer) {
            value = std::move(answer);
            ++count;
        };
    }
    bool wait() {
        return waitFor([this] { return count > 0; });
    }
};

// A 16-bit PCM WAV of `frames` frames whose interleaved value k is `value(k)`, written in blocks
// so long files never sit in memory.
inline bool writeWav(const QString& path, int sampleRate, int channels, std::int64_t frames,
                     const std::function<std::int16_t(std::int64_t)>& value) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::int64_t values = frames * channels;
    const auto dataBytes = std::uint32_t(values * 2);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << std::uint32_t(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << std::uint32_t(16) << std::uint16_t(1) << std::uint16_t(channels) << std::uint32_t(sampleRate)
        << std::uint32_t(sampleRate * channels * 2) << std::uint16_t(channels * 2) << std::uint16_t(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    std::vector<std::int16_t> block;
    for (std::int64_t k = 0; k < values;) {
        block.clear();
        for (; k < values && block.size() < 65536; ++k)
            block.push_back(value(k));
        out.writeRawData(reinterpret_cast<const char*>(block.data()), int(block.size() * 2));
    }
    return out.status() == QDataStream::Ok;
}

// Files made for one test in a private folder.
struct MediaFolder {
    QTemporaryDir folder;

    QString path(const QString& name) const { return folder.filePath(name); }
    QUrl url(const QString& name) const { return fileUrl(path(name)); }

    QUrl wav(const QString& name, int sampleRate, int channels, std::int64_t frames,
             const std::function<std::int16_t(std::int64_t)>& value) {
        EXPECT_TRUE(writeWav(path(name), sampleRate, channels, frames, value));
        return url(name);
    }
    // Runs ffmpeg with the arguments and `name` as the output.
    QUrl ffmpeg(const QString& name, QStringList arguments) {
        arguments = QStringList{"-v", "error", "-y"} + arguments;
        arguments << path(name);
        QString log;
        EXPECT_EQ(test::runTool(QStringLiteral("ffmpeg"), arguments, &log), 0) << log.toStdString();
        return url(name);
    }
    QUrl picture(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path(name)));
        return url(name);
    }
    QUrl text(const QString& name, const QByteArray& bytes = "not media at all\n") {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return url(name);
    }
};

} // namespace cutova::testing
