// ExportSession: writes a composition (or a file) to a movie or audio file with one of the
// export presets, the way the editor's export driver expects of the platform's export session.
// Configure it on one thread (the main thread), then exportAsynchronously(): the export runs on
// the session's own thread, draws frames with the frame production engine on every core, mixes
// the audio with the audio mix renderer, and calls the completion on its own thread once it has
// ended. progress(), status() and error() may be read from any thread meanwhile; cancelExport()
// may be called from any thread.
//
// What the session refuses, before any file exists: an output file type the preset cannot
// write (ProRes or PCM in an MPEG-4 file, video in an M4A file), a path whose extension does
// not match the file type, an existing file at the path (unless told to replace it), an empty time
// range, an invalid video composition, and a picture size the encoder cannot take (odd sizes for
// H.264 and HEVC, sides over 16384). The movie is written to a hidden temporary file beside the
// destination and renamed into place only when complete; a failed or cancelled export leaves
// nothing behind. Memory stays bounded: a fixed number of frames is in flight at any time.
//
//   auto session = ExportSession::create(composition, ExportPresetName::highestQuality);
//   session->setOutputURL(QUrl::fromLocalFile(path));
//   session->setOutputFileType(MediaFileType::mpeg4);
//   session->exportAsynchronously([=] { QMetaObject::invokeMethod(context, [=] { done(session->status()); });
//   });
#pragma once

#include "media/Asset.h"
#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/ExportSessionPreset.h"
#include "media/MediaFileType.h"
#include "media/MediaTime.h"
#include "media/PlatformError.h"
#include "media/VideoComposition.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class ExportSession : public std::enable_shared_from_this<ExportSession> {
  public:
    enum class Status { unknown, waiting, exporting, completed, failed, cancelled };

    // A session for the composition with a preset, or null when the preset is unknown or not
    // among compatiblePresets() for it.
    static std::shared_ptr<ExportSession> create(std::shared_ptr<const Composition> composition,
                                                 const QString& presetName);
    // A session on a media file: its video and audio tracks, whole, from its time 0. Null when the
    // file cannot be read or the preset does not fit it. Probes the file on the calling thread.
    static std::shared_ptr<ExportSession> create(const std::shared_ptr<const Asset>& asset,
                                                 const QString& presetName);

    // Every preset name, in table order.
    static QStringList allPresets();
    // The presets that can export this composition: their encoders exist in this build, and the
    // composition has something for them (any track for the movie presets, an audio track for
    // the audio-only one).
    static QStringList compatiblePresets(const Composition& composition);

    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    const QString& presetName() const;
    // The file types this session's preset can write.
    std::vector<MediaFileType> supportedFileTypes() const;

    // Settings, read when the export starts.
    void setOutputURL(const QUrl& url);
    QUrl outputURL() const;
    void setOutputFileType(MediaFileType type);
    std::optional<MediaFileType> outputFileType() const;
    // Moves the movie's index to the front of the file so it can play while downloading.
    void setShouldOptimizeForNetworkUse(bool on);
    bool shouldOptimizeForNetworkUse() const;
    // Off by default: an existing file at the output URL refuses the export. On: a regular file
    // there is replaced, but only by the finished movie's final rename, so a refused, failed or
    // cancelled export leaves it as it was.
    void setReplacesExistingFile(bool on);
    bool replacesExistingFile() const;
    // How frames are drawn: render size, frame duration and instructions. Null: the first
    // video track as it is, at 30 frames per second.
    void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition);
    std::shared_ptr<const VideoComposition> videoComposition() const;
    void setAudioMix(std::shared_ptr<const AudioMix> audioMix);
    std::shared_ptr<const AudioMix> audioMix() const;
    // The part of the composition to export; the file's time 0 is the range's start. The default
    // (0, +∞) and any range reaching past the end stop at the composition's end.
    void setTimeRange(const TimeRange& range);
    TimeRange timeRange() const;
    // The AAC audio's bits per second (stereo; half for mono) in place of the preset's own,
    // within 32 to 512 kbit/s; presets that keep uncompressed audio ignore it.
    void setAudioBitRate(int bitsPerSecond);
    std::optional<int> audioBitRate() const;

    // Starts the export; `completion` runs once, on the session's thread, after the status has
    // become completed, failed or cancelled. The session stays alive until then. Only the first
    // call exports; a later one just calls its completion at once.
    void exportAsynchronously(std::function<void()> completion);
    // Stops a running export (within a frame's time); the status becomes cancelled and no file
    // is left. Before the export starts it makes the export end cancelled. Idempotent.
    void cancelExport();
    // Blocks until a started export has ended and its thread has finished, its completion
    // included; returns at once when nothing was started. Call it on the thread that configured
    // the session, never from the completion. With cancelExport() first it returns within a
    // frame's time.
    void waitUntilEnded();

    // 0…1, rising; exactly 1 once completed.
    float progress() const;
    Status status() const;
    // The failure of a failed export; a cancelled one carries the Cocoa user-cancelled error.
    std::optional<PlatformError> error() const;

  private:
    struct Impl;
    ExportSession(std::shared_ptr<const Composition> composition, const ExportSessionPreset& preset);
    void run();

    std::unique_ptr<Impl> d_;
};

} // namespace cutova
