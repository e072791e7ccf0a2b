/*
 * Turns a media URL into a description of the file's audio and video streams, reading the file
 * only when no kept description fits. The URL is first checked and reduced to an absolute path,
 * whose size and modification time then form the cache key together with it. A miss goes through a
 * list of probes under way, so callers asking for the same key at the same moment share one read.
 * Results are immutable shared objects, which lets callers on different threads hold one after the
 * cache has dropped it. One mutex guards both the cache and that list, and it is not held while a
 * file is read.
 */
#include "media/MediaProbe.h"

#include "media/MediaError.h"
#include "media/detail/FFmpegInput.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace cutova {

// The pointers lead into this probe's own stream list, so they hold only while the probe lives and
// the list neither grows nor shrinks.
std::vector<const MediaStreamInfo*> MediaProbe::streamsOfType(TrackMediaType type) const {
    std::vector<const MediaStreamInfo*> out;
    for (const auto& s : streams)
        if (s.type == type) out.push_back(&s);
    return out;
}

Result<QString> localMediaPath(const QUrl& url) {
    QString path;
    if (url.isLocalFile()) {
        path = url.toLocalFile();
    } else if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char('/'))) {
        path = url.path();
    } else {
        return Failure{mediaError(MediaErrorKind::notLocalFile, url.toString(),
                                  QStringLiteral("Only media files on this computer can be opened."))};
    }
    // A host names another machine's share; a relative path depends on the working folder.
    if (!url.host().isEmpty() || !QFileInfo(path).isAbsolute())
        return Failure{mediaError(MediaErrorKind::notLocalFile, url.toString(),
                                  QStringLiteral("Only media files on this computer can be opened."))};
    const QFileInfo info(path);
    // QFileInfo follows symbolic links, so a link whose target is gone counts as missing, and a
    // link to a regular file passes both this test and the next.
    if (!info.exists())
        return Failure{
            mediaError(MediaErrorKind::fileNotFound, path, QStringLiteral("The media file is missing."))};
    if (!info.isFile())
        return Failure{mediaError(MediaErrorKind::notRegularFile, path,
                                  QStringLiteral("The media path is not a file."))};
    // The path is made absolute but links are not resolved, so one file reached through two links
    // is probed and cached once for each path.
    return info.absoluteFilePath();
}

namespace {

MediaTime streamTime(int64_t value, AVRational tb) {
    // With a numerator of 1 the value carries over exactly: 180000 at 1/90000 is 2 s. At
    // 1001/30000 a value of 30 is instead rescaled to 1001000 microseconds.
    if (tb.num == 1 && tb.den > 0) return MediaTime(value, tb.den);
    // An unusual time base: keep microsecond precision.
    return MediaTime(av_rescale_q(value, tb, AVRational{1, 1000000}), 1000000);
}

QTransform displayTransform(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A stream without a complete matrix of nine values gets the identity transform, so it shows
    // as stored.
    if (!data || size < 9 * sizeof(int32_t)) return {};
    const auto* m = reinterpret_cast<const int32_t*>(data);
    // The matrix is stored as in the file's track header: a, b, c, d and the translation in
    // 16.16 fixed point, mapping (x, y) to (a·x + c·y + tx, b·x + d·y + ty) like QTransform.
    const auto fixed = [](int32_t v) { return double(v) / 65536.0; };
    // Elements 2, 5 and 8 form the matrix's last column, which an affine transform does not need.
    // A quarter turn stored as 0, 65536, -65536, 0 becomes 0, 1, -1, 0.
    return QTransform(fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7]));
}

// Size and modification time are passed in rather than read here, so the finished probe carries
// exactly the key its caller looked up.
Result<std::shared_ptr<const MediaProbe>> probeFile(const QString& path, qint64 size, qint64 modifiedNs) {
    auto opened = detail::openMediaInput(path);
    if (!opened) return Failure{opened.error()};
    AVFormatContext* format = opened.value().get();
    auto probe = std::make_shared<MediaProbe>();
    probe->path = path;
    probe->size = size;
    probe->modifiedNs = modifiedNs;
    probe->formatName = QString::fromUtf8(format->iformat->name);
    MediaTime longest;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        // Subtitle and data streams are left out, yet the index kept below is the one in the file:
        // with video 0, data 1 and audio 2, the audio is second in the list but keeps index 2.
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // Cover art is a video stream of one picture; it is no video track.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        MediaStreamInfo info;
        info.index = int(i);
        // Without a positive id the stream is numbered from its index plus one, so the first
        // stream gets 1 and no track ID is zero.
        info.trackID = stream->id > 0 ? stream->id : int(i) + 1;
        info.type = par->codec_type == AVMEDIA_TYPE_VIDEO ? TrackMediaType::video : TrackMediaType::audio;
        info.codecName = QString::fromUtf8(avcodec_get_name(par->codec_id));
        info.timeBaseNum = stream->time_base.num;
        info.timeBaseDen = stream->time_base.den;
        MediaTime end;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            // The range below begins at zero, so a late start is added to the length: start 9000
            // and duration 90000 at 1/90000 end at 1.1 s. A negative or unknown start counts as
            // zero.
            const int64_t start =
                stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0 ? stream->start_time : 0;
            end = streamTime(start + stream->duration, stream->time_base);
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            end = MediaTime(format->duration, AV_TIME_BASE);
        } else {
            end = MediaTime::zero();
        }
        info.timeRange = {MediaTime::zero(), end};
        info.bitRate = std::max<int64_t>(0, par->bit_rate);
        if (info.type == TrackMediaType::video) {
            // Widening to 64 bits before multiplying keeps huge dimensions from overflowing. One
            // oversized video stream fails the whole file instead of being skipped.
            if (int64_t(par->width) * par->height > detail::kMaxPicturePixels)
                return Failure{mediaError(
                    MediaErrorKind::unsupportedFormat, path,
                    QStringLiteral(
                        "The video's pictures are %1×%2 pixels; pictures over %3 megapixels cannot be used.")
                        .arg(par->width)
                        .arg(par->height)
                        .arg(double(detail::kMaxPicturePixels) / 1e6, 0, 'f', 1))};
            info.naturalSize = detail::squarePixelSize(format, stream, nullptr, QSize(par->width, par->height));
            info.preferredTransform = displayTransform(stream);
            // The average rate is preferred; FFmpeg's estimated base rate stands in when there is
            // no average. A rate of 30000/1001 comes out as about 29.97, and an unknown one as 0.
            AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                                  ? stream->avg_frame_rate
                                  : stream->r_frame_rate;
            info.nominalFrameRate = rate.den > 0 ? float(av_q2d(rate)) : 0.0f;
        } else {
            info.sampleRate = par->sample_rate;
            info.channels = par->ch_layout.nb_channels;
        }
        // The file lasts as long as its longest kept stream: ends at 10 s and 10.02 s give 10.02
        // s.
        if (!longest.isValid() || longest < end) longest = end;
        probe->streams.push_back(std::move(info));
    }
    if (!longest.isValid())
        longest = format->duration != AV_NOPTS_VALUE && format->duration > 0
                      ? MediaTime(format->duration, AV_TIME_BASE)
                      : MediaTime::zero();
    probe->duration = longest;
    // Containers without per-stream rates (Matroska, MPEG-TS): a lone video stream gets the file's
    // average rate less what its audio streams are known to take.
    const auto videos = probe->streamsOfType(TrackMediaType::video);
    // With two video streams the remainder could not be divided between them, so their rates stay
    // 0. For one, a file at 5000000 bit/s with audio at 128000 leaves 4872000; an audio stream of
    // unknown rate takes nothing off, and the result never drops below 0.
    if (videos.size() == 1 && videos.front()->bitRate == 0 && format->bit_rate > 0) {
        int64_t rate = format->bit_rate;
        for (const MediaStreamInfo* audio : probe->streamsOfType(TrackMediaType::audio))
            rate -= audio->bitRate;
        for (MediaStreamInfo& info : probe->streams)
            if (info.type == TrackMediaType::video) info.bitRate = std::max<int64_t>(0, rate);
    }
    if (probe->streams.empty())
        return Failure{mediaError(MediaErrorKind::unsupportedFormat, path,
                                  QStringLiteral("The file holds no audio or video."))};
    return std::shared_ptr<const MediaProbe>(std::move(probe));
}

// Probing reads and parses the file header and a few packets; editors open the same file
// for every clip and every rebuild, so the last 64 probes are kept. The key includes size and
// modification time so a replaced file is never served from the cache.
class ProbeCache {
  public:
    static constexpr size_t kCapacity = 64;

    std::shared_ptr<const MediaProbe> find(const QString& path, qint64 size, qint64 modified) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->path == path && (*it)->size == size && (*it)->modifiedNs == modified) {
                // Moving the hit to the front keeps the list in order of last use, so the entry
                // dropped at the back is the one unused for longest.
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front();
            }
        }
        return nullptr;
    }
    void insert(std::shared_ptr<const MediaProbe> probe) {
        std::lock_guard lock(mutex_);
        // Matching on the path alone removes the entry of a file's earlier size or time, so each
        // path has at most one entry. This must come before the move below, which empties the
        // pointer being compared.
        entries_.remove_if([&](const auto& e) { return e->path == probe->path; });
        entries_.push_front(std::move(probe));
        if (entries_.size() > kCapacity) entries_.pop_back();
    }
    // Probes under way are not affected: they still reach their waiters and are inserted when
    // done.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    // One probe of a file at a time: a second asker (a build started while another still probes
    // the same media) waits for the first one's answer rather than reading the file again.
    Result<std::shared_ptr<const MediaProbe>> probeOnce(const QString& path, qint64 size, qint64 modified) {
        std::shared_ptr<Flight> flight;
        {
            std::unique_lock lock(mutex_);
            for (const auto& f : flights_)
                if (f->path == path && f->size == size && f->modified == modified) flight = f;
            if (flight) {
                // One condition serves every flight, so a wake-up may belong to another file; the
                // test on this flight's own result sorts that out. The local shared pointer keeps
                // the flight alive after it leaves the list.
                landed_.wait(lock, [&] { return flight->result.has_value(); });
                return *flight->result;
            }
            flight = std::make_shared<Flight>(Flight{path, size, modified, std::nullopt});
            flights_.push_back(flight);
        }
        auto probed = probeFile(path, size, modified);
        // The insertion takes the same non-recursive mutex, so it must stay outside the locked
        // blocks. Failures are handed to the waiters but not cached, so a later call reads the
        // file again.
        if (probed) insert(probed.value());
        {
            std::lock_guard lock(mutex_);
            // Result and removal happen under one lock: whoever finds the flight in the list waits
            // for its result, and nobody can join it once it has landed.
            flight->result = probed;
            flights_.remove(flight);
        }
        landed_.notify_all();
        return probed;
    }

  private:
    // A probe under way, identified by the same three values as a cache entry. The result stays
    // empty until the file has been read and is touched only under the mutex.
    struct Flight {
        QString path;
        qint64 size = 0, modified = 0;
        std::optional<Result<std::shared_ptr<const MediaProbe>>> result;
    };
    std::mutex mutex_;
    std::condition_variable landed_;
    std::list<std::shared_ptr<const MediaProbe>> entries_;
    std::list<std::shared_ptr<Flight>> flights_;
};

ProbeCache& probeCache() {
    static ProbeCache cache;
    return cache;
}

} // namespace

Result<std::shared_ptr<const MediaProbe>> probeMedia(const QUrl& url) {
    auto path = localMediaPath(url);
    if (!path) return Failure{path.error()};
    struct stat st {};
    if (::stat(QFile::encodeName(path.value()).constData(), &st) != 0)
        return Failure{mediaError(MediaErrorKind::fileNotFound, path.value(),
                                  QStringLiteral("The media file is missing."))};
    const qint64 size = st.st_size;
    // Seconds and nanoseconds join into one number, 5 s and 20 ns giving 5000000020, so two writes
    // within the same second can still be told apart where the file system records it.
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (auto hit = probeCache().find(path.value(), size, modified)) return hit;
    return probeCache().probeOnce(path.value(), size, modified);
}

void clearMediaProbeCache() {
    probeCache().clear();
}

} // namespace cutova
