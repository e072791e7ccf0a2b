// The one place where FFmpeg inputs are opened, and owning handles for FFmpeg objects.
// Only forward declarations here: FFmpeg headers stay in .cpp files.
// Media named by project files is untrusted, so openMediaInput() lets FFmpeg read through the
// `file` protocol alone and only with demuxers of self-contained containers: playlist-style
// demuxers (hls, dash, concat, …) that would open further files or URLs are never allowed.
#pragma once

#include "foundation/Result.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace cutova::detail {

class PicturePool;

struct FormatContextDeleter {
    void operator()(AVFormatContext* p) const noexcept;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const noexcept;
};
struct FrameDeleter {
    void operator()(AVFrame* p) const noexcept;
};
struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept;
};
struct SwsDeleter {
    void operator()(SwsContext* p) const noexcept;
};
struct SwrDeleter {
    void operator()(SwrContext* p) const noexcept;
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();

// Keeps FFmpeg's own log to errors (encoders announce their settings at info level). Once per
// process; any thread.
void quietFFmpegLog();

// FFmpeg's text for an error code.
QString ffmpegErrorText(int code);

// The largest picture decoded, in pixels: 8192×4352, the largest any level of H.264 or HEVC
// allows. A decoded picture costs memory in proportion to its declared size, however small its
// file, so a file whose video stream declares a larger picture is refused when probed
// (`unsupportedFormat`) and decoders refuse larger pictures met later in a stream.
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 4352;

// The size a picture of `stored` pixels shows at in square pixels: its width stretched (or
// narrowed) by the sample aspect ratio, as players draw anamorphic video (PAL DV's 720×576 at
// 64:45 shows as 1024×576, HDV's 1440×1080 at 4:3 as 1920×1080). The ratio is the container's,
// else the decoded picture's (`frame`, when given), else the coded stream's; `stored` itself
// when none declares one, or one outside 1:4 … 4:1 or that would make the picture larger than
// kMaxPicturePixels.
QSize squarePixelSize(AVFormatContext* format, const AVStream* stream, const AVFrame* frame, QSize stored);

// Opens a local regular file (already checked by the caller) and reads its stream info. With
// `onlyStream`, the streams the container lists besides that one are left unread and their
// info unprobed: an audio reader of a movie then decodes no picture to learn the video's
// format (an 8K one takes 66 MB while it is probed).
// A file whose index names frames past its end (cut short while copied) is refused as damaged.
// With `headerSuffices` (a decoder's opening of a file already probed), a QuickTime-family file
// whose header describes `onlyStream` fully (codec, picture size, codec setup) is not read
// further: reading stream info decodes its first picture on one thread, which for a high-rate
// 1080p key frame takes longer than the seek the decoder is opened for, and the decoder learns
// the rest from the stream itself.
Result<FormatContextPtr> openMediaInput(const QString& path, int onlyStream = -1, bool headerSuffices = false);

// True when the container's index places a frame beyond the end of the file.
bool endsBeforeItsIndex(AVFormatContext* format);

// What the frame threads of one video decoder may hold in pictures together: each thread
// decodes into a picture of its own.
inline constexpr int64_t kFrameThreadBytes = int64_t(256) << 20;

// The decoder threads for pictures of `pictureBytes` bytes: 0 (FFmpeg's own choice, one per CPU
// the process may run on, plus one) unless fewer than that fit in kFrameThreadBytes; then as
// many as fit, at least 1. 0 for an unknown size.
int frameThreadsFor(int64_t pictureBytes);

// Opens a decoder for stream `streamIndex`; `threads` 0 lets FFmpeg choose (for video, no more
// than frameThreadsFor allows). With `pictures`, the decoder's pictures come from it (it must
// outlive the context).
Result<CodecContextPtr> openDecoder(AVFormatContext* format, int streamIndex, int threads,
                                    const QString& path, PicturePool* pictures = nullptr);

} // namespace cutova::detail
