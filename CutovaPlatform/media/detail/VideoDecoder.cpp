#include "media/detail/VideoDecoder.h"

#include "media/MediaError.h"
#include "media/detail/FFmpegInput.h"
#include "media/detail/PicturePool.h"
#include "media/detail/SwscaleImage.h"

#include "media/FrameConversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CUTOVA_HAVE_AVX2_PATH 1
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace cutova::detail {

namespace {
// What the packets read for a request are sent to the decoder with.
struct PacketChoices {
    // A decoder of single pictures (stills, filmstrips) asked for the key frame a seek lands on
    // drains the decoder right after that frame's packet, so the picture comes out at once
    // rather than after the frames the stream reorders behind it are decoded too (two with a
    // B-frame pyramid, the next being as large as a key frame in grainy footage). The stream is
    // then cut there, and the next request seeks.
    int64_t drainAtKey = AV_NOPTS_VALUE; // the tick asked for
    bool drainedEarly = false;
    // A frame that shows before another one already read which shows at or before the tick
    // asked for is no request's answer, now or on the way forward: its packet goes to the
    // decoder to be skipped when no other frame refers to it (most B-frames passed over on the
    // way from a key frame to a seek's frame). Exact requests only.
    int64_t askedTick = AV_NOPTS_VALUE;
    int64_t latestReadUpTo = AV_NOPTS_VALUE; // the latest time at or before askedTick read
    int64_t skippedBelow = AV_NOPTS_VALUE;   // since the last seek, frames before it may be missing
};
} // namespace

struct VideoDecoder::State {
    FormatContextPtr format;
    std::shared_ptr<PicturePool> pictures; // before the codec, which calls it until freed
    CodecContextPtr codec;
    AVStream* stream = nullptr;
    PacketPtr packet = makePacket();
    FramePtr current = makeFrame(); // last frame with pts ≤ the last target
    FramePtr next = makeFrame();    // the frame after it, when decoded
    bool hasCurrent = false;
    bool hasNext = false;
    bool flushed = false; // end of file reached and the decoder drained
    bool sentFlush = false;
    bool singlePictures = false;
    PacketChoices choices;
    int64_t firstPts = AV_NOPTS_VALUE;
    int64_t lastPts = AV_NOPTS_VALUE;
    std::shared_ptr<FramePool> pool;
    int64_t sharedPts = AV_NOPTS_VALUE;
    std::shared_ptr<const DecodedPicture> shared; // the current frame, once handed out
};

DecodedPicture::~DecodedPicture() {
    av_frame_free(&frame_);
}

QSize DecodedPicture::size() const {
    return {frame_->width, frame_->height};
}

void DecodedPicture::convertToRgba8(QImage& into) const {
    // swscale contexts are not shareable between threads: one per thread, reused.
    thread_local SwsPtr sws;
    const AVFrame* frame = frame_;
    sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr));
    if (!sws) {
        into.fill(Qt::black);
        return;
    }
    const bool hd = frame->height >= 720;
    const int space =
        frame->colorspace == AVCOL_SPC_BT709 || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && hd)
            ? SWS_CS_ITU709
            : SWS_CS_ITU601;
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    if (!scaleFrameInto(sws.get(), frame, into)) into.fill(Qt::black);
}

namespace {

// Y'CbCr → R'G'B' for one picture: R = y + rv·v, G = y + gu·u + gv·v, B = y + bu·u, with
// y = (Y − yOffset)·yScale and u, v = (C − 128)·cScale.
struct YuvToRgb {
    float yScale, yOffset, cScale, rv, gu, gv, bu;
};

YuvToRgb yuvToRgb(const AVFrame* frame) {
    const bool hd = frame->height >= 720;
    const bool bt709 =
        frame->colorspace == AVCOL_SPC_BT709 || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && hd);
    const bool full = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
    const float kr = bt709 ? 0.2126f : 0.299f, kb = bt709 ? 0.0722f : 0.114f, kg = 1.0f - kr - kb;
    YuvToRgb c{};
    c.yScale = full ? 1.0f / 255.0f : 1.0f / 219.0f;
    c.yOffset = full ? 0.0f : 16.0f;
    c.cScale = full ? 1.0f / 255.0f : 1.0f / 224.0f;
    c.rv = 2.0f * (1.0f - kr);
    c.bu = 2.0f * (1.0f - kb);
    c.gu = -c.bu * kb / kg;
    c.gv = -c.rv * kr / kg;
    return c;
}

#if defined(CUTOVA_HAVE_AVX2_PATH)
// The same sums as yuvRowToFloat's, in the same order (no fused multiply-add), eight pixels a
// step: the pictures are bit for bit those of the SSE2 path. Returns the pixels done.
__attribute__((target("avx2"))) int yuvRowToFloatAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                      float* out, int width, const YuvToRgb& c, bool stream) {
    const __m256 ys = _mm256_set1_ps(c.yScale), yo = _mm256_set1_ps(c.yOffset), cs = _mm256_set1_ps(c.cScale);
    const __m256 half = _mm256_set1_ps(128.0f), rv = _mm256_set1_ps(c.rv), gu = _mm256_set1_ps(c.gu),
                 gv = _mm256_set1_ps(c.gv), bu = _mm256_set1_ps(c.bu), zero = _mm256_setzero_ps(),
                 one = _mm256_set1_ps(1.0f);
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const bool aligned = stream && (reinterpret_cast<uintptr_t>(out) & 31) == 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        int32_t u4, v4;
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        const __m256i yi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i ui = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(u4)), pairs);
        const __m256i vi = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(v4)), pairs);
        const __m256 yf = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(yi), yo), ys);
        const __m256 uf = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(ui), half), cs);
        const __m256 vf = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(vi), half), cs);
        const __m256 r = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(yf, _mm256_mul_ps(rv, vf))));
        const __m256 g =
            _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(yf, _mm256_add_ps(_mm256_mul_ps(gu, uf),
                                                                                   _mm256_mul_ps(gv, vf)))));
        const __m256 b = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(yf, _mm256_mul_ps(bu, uf))));
        // r, g, b, a (eight pixels each) to RGBA pixels 0–7.
        const __m256 rgLo = _mm256_unpacklo_ps(r, g), rgHi = _mm256_unpackhi_ps(r, g); // 0 1 4 5 | 2 3 6 7
        const __m256 baLo = _mm256_unpacklo_ps(b, one), baHi = _mm256_unpackhi_ps(b, one);
        const __m256 p04 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p15 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 p26 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p37 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 p01 = _mm256_permute2f128_ps(p04, p15, 0x20),
                     p23 = _mm256_permute2f128_ps(p26, p37, 0x20);
        const __m256 p45 = _mm256_permute2f128_ps(p04, p15, 0x31),
                     p67 = _mm256_permute2f128_ps(p26, p37, 0x31);
        float* o = out + x * 4;
        if (aligned) {
            _mm256_stream_ps(o, p01);
            _mm256_stream_ps(o + 8, p23);
            _mm256_stream_ps(o + 16, p45);
            _mm256_stream_ps(o + 24, p67);
        } else {
            _mm256_storeu_ps(o, p01);
            _mm256_storeu_ps(o + 8, p23);
            _mm256_storeu_ps(o + 16, p45);
            _mm256_storeu_ps(o + 24, p67);
        }
    }
    return x;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// One row of 4:2:0 (or 4:2:2) 8-bit pixels to opaque float RGBA; each chroma sample covers two
// pixels across, as swscale's unscaled converters do. `stream` writes a row that is read much
// later (a whole frame) past the caches; a row drawn into a band is read at once, from the cache.
void yuvRowToFloat(const uint8_t* y, const uint8_t* u, const uint8_t* v, float* out, int width,
                   const YuvToRgb& c, bool stream) {
    int x = 0;
#if defined(CUTOVA_HAVE_AVX2_PATH)
    if (kAvx2) x = yuvRowToFloatAvx2(y, u, v, out, width, c, stream);
#endif
#if defined(__SSE2__)
    const __m128 ys = _mm_set1_ps(c.yScale), yo = _mm_set1_ps(c.yOffset), cs = _mm_set1_ps(c.cScale);
    const __m128 half = _mm_set1_ps(128.0f), rv = _mm_set1_ps(c.rv), gu = _mm_set1_ps(c.gu),
                 gv = _mm_set1_ps(c.gv), bu = _mm_set1_ps(c.bu), zero = _mm_setzero_ps(),
                 one = _mm_set1_ps(1.0f);
    const __m128i z = _mm_setzero_si128();
    const bool aligned = stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), z);
        int32_t u4, v4;
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        __m128i u16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), z);
        __m128i v16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), z);
        u16 = _mm_unpacklo_epi16(u16, u16); // u0 u0 u1 u1 u2 u2 u3 u3
        v16 = _mm_unpacklo_epi16(v16, v16);
        for (int half4 = 0; half4 < 2; ++half4) {
            const __m128i yi = half4 ? _mm_unpackhi_epi16(y16, z) : _mm_unpacklo_epi16(y16, z);
            const __m128i ui = half4 ? _mm_unpackhi_epi16(u16, z) : _mm_unpacklo_epi16(u16, z);
            const __m128i vi = half4 ? _mm_unpackhi_epi16(v16, z) : _mm_unpacklo_epi16(v16, z);
            const __m128 yf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(yi), yo), ys);
            const __m128 uf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(ui), half), cs);
            const __m128 vf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(vi), half), cs);
            __m128 r = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(yf, _mm_mul_ps(rv, vf))));
            __m128 g = _mm_min_ps(
                one, _mm_max_ps(zero, _mm_add_ps(yf, _mm_add_ps(_mm_mul_ps(gu, uf), _mm_mul_ps(gv, vf)))));
            __m128 b = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(yf, _mm_mul_ps(bu, uf))));
            __m128 a = one;
            _MM_TRANSPOSE4_PS(r, g, b, a);
            float* o = out + (x + half4 * 4) * 4;
            if (aligned) {
                // The frame is written once and read later, mostly by another thread: keep it out
                // of the cache.
                _mm_stream_ps(o, r);
                _mm_stream_ps(o + 4, g);
                _mm_stream_ps(o + 8, b);
                _mm_stream_ps(o + 12, a);
            } else {
                _mm_storeu_ps(o, r);
                _mm_storeu_ps(o + 4, g);
                _mm_storeu_ps(o + 8, b);
                _mm_storeu_ps(o + 12, a);
            }
        }
    }
#endif
    for (; x < width; ++x) {
        const float yf = (float(y[x]) - c.yOffset) * c.yScale;
        const float uf = (float(u[x / 2]) - 128.0f) * c.cScale, vf = (float(v[x / 2]) - 128.0f) * c.cScale;
        float* o = out + x * 4;
        o[0] = std::clamp(yf + c.rv * vf, 0.0f, 1.0f);
        o[1] = std::clamp(yf + c.gu * uf + c.gv * vf, 0.0f, 1.0f);
        o[2] = std::clamp(yf + c.bu * uf, 0.0f, 1.0f);
        o[3] = 1.0f;
    }
}

} // namespace

QImage DecodedPicture::toFloat(FramePool& pool) const {
    QImage out = pool.acquire(size(), kFloatFrameFormat);
    if (!out.isNull()) convertToFloat(out, &pool);
    return out;
}

bool DecodedPicture::readsFloatRows() const {
    const int f = frame_->format;
    return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUV422P ||
           f == AV_PIX_FMT_YUVJ422P;
}

void DecodedPicture::convertRowToFloat(int row, int x, int width, float* out) const {
    const AVFrame* frame = frame_;
    if (row < 0 || row >= frame->height || x < 0 || width <= 0 || x + width > frame->width) return;
    const YuvToRgb c = yuvToRgb(frame);
    const bool halfHeight = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    const int crow = halfHeight ? row / 2 : row;
    const uint8_t* y = frame->data[0] + ptrdiff_t(row) * frame->linesize[0];
    const uint8_t* u = frame->data[1] + ptrdiff_t(crow) * frame->linesize[1];
    const uint8_t* v = frame->data[2] + ptrdiff_t(crow) * frame->linesize[2];
    if (x == 0 && width == frame->width) {
        yuvRowToFloat(y, u, v, out, width, c, false);
    } else {
        // Part of a row: the whole row, so every pixel is converted by the same lanes as in
        // convertToFloat, bit for bit.
        thread_local std::vector<float> whole;
        whole.resize(size_t(frame->width) * 4);
        yuvRowToFloat(y, u, v, whole.data(), frame->width, c, false);
        std::memcpy(out, whole.data() + size_t(x) * 4, size_t(width) * 16);
    }
}

void DecodedPicture::convertToFloat(QImage& out, FramePool* pool) const {
    const AVFrame* frame = frame_;
    if (!readsFloatRows()) {
        // Other layouts go through swscale's RGBA8 first.
        QImage rgba8 = pool ? pool->acquire(size(), QImage::Format_RGBA8888)
                            : makeSwscaleImage(size(), QImage::Format_RGBA8888);
        if (rgba8.isNull()) return;
        convertToRgba8(rgba8);
        convertRgba8ToFloat(rgba8, out);
        // Pictures with alpha (ProRes 4444, QuickTime Animation, PNG) decode with straight alpha;
        // the image layer's frames are premultiplied.
        if (!isOpaque())
            for (int row = 0; row < out.height(); ++row) {
                float* p = reinterpret_cast<float*>(out.scanLine(row));
                for (int x = 0; x < out.width(); ++x, p += 4)
                    p[0] *= p[3], p[1] *= p[3], p[2] *= p[3];
            }
        return;
    }
    // The common case in one pass, without an 8-bit picture in between.
    const YuvToRgb c = yuvToRgb(frame);
    const bool halfHeight = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    for (int row = 0; row < frame->height; ++row) {
        const int crow = halfHeight ? row / 2 : row;
        yuvRowToFloat(frame->data[0] + ptrdiff_t(row) * frame->linesize[0],
                      frame->data[1] + ptrdiff_t(crow) * frame->linesize[1],
                      frame->data[2] + ptrdiff_t(crow) * frame->linesize[2],
                      reinterpret_cast<float*>(out.scanLine(row)), frame->width, c, true);
    }
#if defined(__SSE2__)
    _mm_sfence(); // the streamed rows are complete before another thread reads them
#endif
}

std::shared_ptr<const DecodedPicture> DecodedPicture::scaled(QSize size) const {
    const AVFrame* frame = frame_;
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_ALPHA)) ||
        d->nb_components < 3 || size.width() < 1 || size.height() < 1)
        return nullptr;
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat source = format;
    // The "J" formats are full-range forms of the plain ones; swscale wants the range said apart.
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P) {
        source = format == AV_PIX_FMT_YUVJ420P   ? AV_PIX_FMT_YUV420P
                 : format == AV_PIX_FMT_YUVJ422P ? AV_PIX_FMT_YUV422P
                                                 : AV_PIX_FMT_YUV444P;
        fullRange = true;
    }
    const AVPixelFormat target =
        source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUV422P ? source : AV_PIX_FMT_YUV420P;
    FramePtr out = makeFrame();
    if (!out) return nullptr;
    out->format = target;
    out->width = size.width();
    out->height = size.height();
    // The matrix the picture is read with at its own size (see yuvToRgb), said outright: the
    // smaller picture may fall below the height at which an untagged picture counts as HD.
    const bool bt709 =
        frame->colorspace == AVCOL_SPC_BT709 || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= 720);
    out->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    out->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    out->color_primaries = frame->color_primaries;
    out->color_trc = frame->color_trc;
    out->chroma_location = frame->chroma_location;
    // The pixels' shape after the scale: an anamorphic picture scaled to its shown size has square
    // pixels. Unknown stays unknown.
    out->sample_aspect_ratio =
        frame->sample_aspect_ratio.num > 0
            ? av_mul_q(frame->sample_aspect_ratio, AVRational{frame->width * size.height(), size.width() * frame->height})
            : frame->sample_aspect_ratio;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    // swscale contexts are not shareable between threads: one per thread, made again only when
    // the conversion changes. The range is the same on both sides: only the size changes.
    thread_local struct {
        SwsPtr context;
        int width = 0, height = 0, toWidth = 0, toHeight = 0;
        AVPixelFormat from = AV_PIX_FMT_NONE, to = AV_PIX_FMT_NONE;
        bool fullRange = false;
    } sws;
    if (!sws.context || sws.width != frame->width || sws.height != frame->height || sws.from != source ||
        sws.to != target || sws.fullRange != fullRange || sws.toWidth != size.width() ||
        sws.toHeight != size.height()) {
        sws.context.reset(sws_alloc_context());
        SwsContext* c = sws.context.get();
        if (!c) return nullptr;
        av_opt_set_int(c, "srcw", frame->width, 0);
        av_opt_set_int(c, "srch", frame->height, 0);
        av_opt_set_int(c, "src_format", source, 0);
        av_opt_set_int(c, "dstw", size.width(), 0);
        av_opt_set_int(c, "dsth", size.height(), 0);
        av_opt_set_int(c, "dst_format", target, 0);
        av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(c, "src_range", fullRange ? 1 : 0, 0);
        av_opt_set_int(c, "dst_range", fullRange ? 1 : 0, 0);
        if (sws_init_context(c, nullptr, nullptr) < 0) {
            sws.context.reset();
            return nullptr;
        }
        sws.width = frame->width;
        sws.height = frame->height;
        sws.toWidth = size.width();
        sws.toHeight = size.height();
        sws.from = source;
        sws.to = target;
        sws.fullRange = fullRange;
    }
    if (sws_scale(sws.context.get(), frame->data, frame->linesize, 0, frame->height, out->data,
                  out->linesize) != size.height())
        return nullptr;
    return std::make_shared<const DecodedPicture>(out.release());
}

bool DecodedPicture::isOpaque() const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    return d && !(d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

DecodedPicture::YuvRoute DecodedPicture::yuvRoute(YuvLayout layout, QSize size) const {
    const AVFrame* frame = frame_;
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // The matrix convertToRgba8 reads the picture with; swscale keeps it between YUV layouts.
    const bool bt709 = frame->colorspace == AVCOL_SPC_BT709 ||
                       (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= 720);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) ||
        d->nb_components < 3 || !bt709 || QSize(frame->width, frame->height) != size)
        return YuvRoute::none;
    const bool full = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                      format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    return format == AVPixelFormat(ffmpegPixelFormat(layout)) && !full ? YuvRoute::asIs : YuvRoute::convert;
}

bool DecodedPicture::referencePlanes(AVFrame* into) const {
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        into->data[i] = frame_->data[i];
        into->linesize[i] = frame_->linesize[i];
        if (!frame_->buf[i]) continue;
        into->buf[i] = av_buffer_ref(frame_->buf[i]);
        if (!into->buf[i]) {
            av_frame_unref(into);
            return false;
        }
    }
    return true;
}

bool DecodedPicture::convertToYuv(YuvLayout layout, uint8_t* const planes[4], const int strides[4]) const {
    const AVFrame* frame = frame_;
    AVPixelFormat source = AVPixelFormat(frame->format);
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    // The "J" formats are full-range forms of the plain ones; swscale wants the range said apart.
    switch (source) {
    case AV_PIX_FMT_YUVJ420P:
        source = AV_PIX_FMT_YUV420P;
        fullRange = true;
        break;
    case AV_PIX_FMT_YUVJ422P:
        source = AV_PIX_FMT_YUV422P;
        fullRange = true;
        break;
    case AV_PIX_FMT_YUVJ444P:
        source = AV_PIX_FMT_YUV444P;
        fullRange = true;
        break;
    default:
        break;
    }
    const AVPixelFormat target = AVPixelFormat(ffmpegPixelFormat(layout));
    // swscale contexts are not shareable between threads: one per thread, made again only when
    // the conversion changes. The ranges are set before the context is set up, since swscale
    // picks its plain copying paths then and would not convert the range afterwards.
    thread_local struct {
        SwsPtr context;
        int width = 0, height = 0;
        AVPixelFormat from = AV_PIX_FMT_NONE, to = AV_PIX_FMT_NONE;
        bool fullRange = false;
    } sws;
    if (!sws.context || sws.width != frame->width || sws.height != frame->height || sws.from != source ||
        sws.to != target || sws.fullRange != fullRange) {
        sws.context.reset(sws_alloc_context());
        SwsContext* c = sws.context.get();
        if (!c) return false;
        av_opt_set_int(c, "srcw", frame->width, 0);
        av_opt_set_int(c, "srch", frame->height, 0);
        av_opt_set_int(c, "src_format", source, 0);
        av_opt_set_int(c, "dstw", frame->width, 0);
        av_opt_set_int(c, "dsth", frame->height, 0);
        av_opt_set_int(c, "dst_format", target, 0);
        av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(c, "src_range", fullRange ? 1 : 0, 0);
        av_opt_set_int(c, "dst_range", 0, 0);
        if (sws_init_context(c, nullptr, nullptr) < 0) {
            sws.context.reset();
            return false;
        }
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(c, bt709, fullRange ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16);
        sws.width = frame->width;
        sws.height = frame->height;
        sws.from = source;
        sws.to = target;
        sws.fullRange = fullRange;
    }
    return sws_scale(sws.context.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) ==
           frame->height;
}

QImage DecodedPicture::toRgba8(FramePool& pool) const {
    QImage image = pool.acquire(size(), QImage::Format_RGBA8888);
    if (!image.isNull()) convertToRgba8(image);
    return image;
}

namespace {
using Wide = __int128;

int64_t framePts(const AVFrame* f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// pts (in tb) ≤ t, exactly.
bool atOrBefore(int64_t pts, AVRational tb, const MediaTime& t) {
    return Wide(pts) * tb.num * t.timescale <= Wide(t.value) * tb.den;
}

int64_t toStreamTicks(const MediaTime& t, AVRational tb) {
    // floor(t / tb)
    const Wide num = Wide(t.value) * tb.den, den = Wide(t.timescale) * tb.num;
    Wide q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return int64_t(q);
}

Error decodeError(const QString& path, int rc) {
    return mediaError(MediaErrorKind::decodeFailed, path,
                      QStringLiteral("The video could not be decoded: %1").arg(ffmpegErrorText(rc)));
}
} // namespace

VideoDecoder::VideoDecoder(QString path, int streamIndex, std::unique_ptr<State> state)
    : path_(std::move(path)), streamIndex_(streamIndex), s_(std::move(state)) {}

PicturePool::Stats VideoDecoder::pictureStats() const {
    return s_->pictures->stats();
}

size_t VideoDecoder::releaseIdlePictures() {
    return s_->pictures->releaseIdle();
}

VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const QString& path, int streamIndex,
                                                         std::shared_ptr<FramePool> pool, int threads,
                                                         int picturesHeld, bool fillPictures) {
    // The file was probed before anything decodes it: its header suffices where it says enough.
    auto format = openMediaInput(path, streamIndex, true);
    if (!format) return Failure{format.error()};
    auto state = std::make_unique<State>();
    state->format = std::move(format.value());
    if (streamIndex < 0 || streamIndex >= int(state->format->nb_streams) ||
        state->format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return Failure{mediaError(MediaErrorKind::noSuchTrack, path,
                                  QStringLiteral("The file has no such video track."))};
    state->pictures = PicturePool::create(kPicturesHeld + picturesHeld, fillPictures);
    state->singlePictures = !fillPictures;
    auto codec = openDecoder(state->format.get(), streamIndex, threads, path, state->pictures.get());
    if (!codec) return Failure{codec.error()};
    state->codec = std::move(codec.value());
    state->stream = state->format->streams[streamIndex];
    // Only this stream's packets are wanted.
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
        if (int(i) != streamIndex) state->format->streams[i]->discard = AVDISCARD_ALL;
    state->pool = pool ? std::move(pool) : FramePool::create();
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(path, streamIndex, std::move(state)));
}

namespace {
// Decodes the next frame into `out`. 1: a frame; 0: end of stream; < 0: an error.
int decodeNext(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVPacket* packet,
               AVFrame* out, bool& sentFlush, PacketChoices& c) {
    for (;;) {
        int rc = avcodec_receive_frame(codec, out);
        if (rc == 0) return 1;
        if (rc == AVERROR_EOF) return 0;
        if (rc != AVERROR(EAGAIN)) return rc;
        if (sentFlush) return 0;
        for (;;) {
            rc = av_read_frame(format, packet);
            if (rc < 0) {
                // End of file, or a damaged tail: drain what the decoder holds.
                avcodec_send_packet(codec, nullptr);
                sentFlush = true;
                break;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet);
                continue;
            }
            const int64_t pts = packet->pts;
            const bool drainAfter =
                c.drainAtKey != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_KEY) && pts == c.drainAtKey;
            bool passedOver = false;
            if (c.askedTick != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE) {
                passedOver = c.latestReadUpTo != AV_NOPTS_VALUE && pts < c.latestReadUpTo;
                if (pts <= c.askedTick && (c.latestReadUpTo == AV_NOPTS_VALUE || pts > c.latestReadUpTo))
                    c.latestReadUpTo = pts;
                if (passedOver)
                    c.skippedBelow = c.skippedBelow == AV_NOPTS_VALUE
                                         ? c.latestReadUpTo
                                         : std::max(c.skippedBelow, c.latestReadUpTo);
            }
            codec->skip_frame = passedOver ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            rc = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            // A damaged packet is skipped; the decoder recovers at the next key frame.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return rc;
            if (drainAfter && rc == 0) {
                avcodec_send_packet(codec, nullptr);
                sentFlush = c.drainedEarly = true;
            }
            break;
        }
    }
}
} // namespace

Result<DecodedVideoFrame> VideoDecoder::frameAt(const MediaTime& t, const std::function<bool()>& stopped) {
    return decode(t, nullptr, nullptr, stopped);
}

Result<DecodedVideoFrame> VideoDecoder::frameNear(const MediaTime& t, const MediaTime& before,
                                                  const MediaTime& after) {
    return decode(t, &before, &after);
}

struct VideoDecoder::Window {
    bool tolerant = false;
    MediaTime earliest, latest;
    AVRational tb{1, 1};

    // Inside [earliest, latest] when the request allows any frame near its time.
    bool accepts(const AVFrame* f) const {
        return tolerant && !atOrBefore(framePts(f), tb, earliest - MediaTime(1, 1000000000)) &&
               atOrBefore(framePts(f), tb, latest);
    }
};

int VideoDecoder::decodeInto(AVFrame* frame) {
    State& s = *s_;
    av_frame_unref(frame);
    const int rc =
        decodeNext(s.format.get(), s.codec.get(), s.stream, s.packet.get(), frame, s.sentFlush, s.choices);
    if (rc == 0) s.flushed = true;
    if (rc == 1) {
        ++framesDecoded_;
        if (framePts(frame) == AV_NOPTS_VALUE)
            frame->best_effort_timestamp = s.lastPts == AV_NOPTS_VALUE ? 0 : s.lastPts + 1;
        s.lastPts = framePts(frame);
    }
    return rc;
}

Result<void> VideoDecoder::seekTo(const MediaTime& target) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    ++seeks_;
    // A key frame's decode time can precede t while it shows after t; step back until the
    // first decoded frame is at or before t (or the stream's start is reached).
    MediaTime seekTime = target;
    for (int attempt = 0;; ++attempt) {
        int64_t ts = toStreamTicks(seekTime, tb);
        if (s.stream->start_time != AV_NOPTS_VALUE && ts < s.stream->start_time) ts = s.stream->start_time;
        int rc = av_seek_frame(s.format.get(), s.stream->index, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            rc = av_seek_frame(s.format.get(), s.stream->index, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        avcodec_flush_buffers(s.codec.get());
        s.hasCurrent = s.hasNext = false;
        s.flushed = s.sentFlush = s.choices.drainedEarly = false;
        s.choices.latestReadUpTo = s.choices.skippedBelow = AV_NOPTS_VALUE;
        if (rc < 0) return Failure{decodeError(path_, rc)};
        rc = decodeInto(s.next.get());
        if (rc < 0) return Failure{decodeError(path_, rc)};
        if (rc == 0) return {}; // nothing at or after the seek point
        s.hasNext = true;
        const bool atStart = s.firstPts != AV_NOPTS_VALUE && framePts(s.next.get()) <= s.firstPts;
        // A seek to the start or before lands on the stream's first frame.
        if (!(MediaTime::zero() < seekTime) && s.firstPts == AV_NOPTS_VALUE)
            s.firstPts = framePts(s.next.get());
        if (atOrBefore(framePts(s.next.get()), tb, target) || atStart || attempt >= 6 ||
            !(MediaTime::zero() < seekTime))
            return {};
        seekTime = seekTime - MediaTime(int64_t(1) << attempt, 1);
    }
}

bool VideoDecoder::laterKeyFrameBefore(const MediaTime& t) const {
    const State& s = *s_;
    const int idx =
        av_index_search_timestamp(s.stream, toStreamTicks(t, s.stream->time_base), AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = idx >= 0 ? avformat_index_get_entry(s.stream, idx) : nullptr;
    return key && key->timestamp > INT64_MIN &&
           av_index_search_timestamp(s.stream, key->timestamp - 1, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool VideoDecoder::keyFrameBefore(const MediaTime& t) const {
    const State& s = *s_;
    const AVRational tb = s.stream->time_base;
    const int64_t target = toStreamTicks(t, tb);
    const int idx = av_index_search_timestamp(s.stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = idx >= 0 ? avformat_index_get_entry(s.stream, idx) : nullptr;
    const int64_t here = framePts(s.next.get());
    // Without an index, jump when t is more than two seconds ahead.
    return key ? key->timestamp > here : double(target - here) * av_q2d(tb) > 2.0;
}

Result<void> VideoDecoder::advance(const MediaTime& t, const Window& window,
                                   const std::function<bool()>& stopped) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    const auto promoteNext = [&] {
        std::swap(s.current, s.next);
        av_frame_unref(s.next.get()); // the old current's picture goes back now
        s.hasCurrent = true;
        s.hasNext = false;
    };
    // Make `current` the last frame at or before t, or the first acceptable one.
    for (;;) {
        if (s.hasCurrent && window.accepts(s.current.get())) return {};
        // A frame on the last tick at or before t is the answer: presentation times only grow,
        // so the next frame is at least a tick later, past t. It is decoded when it is asked
        // for rather than held from now on, so a run at the source's own frame rate holds one
        // picture fewer (an 8K picture is 50 MB).
        if (s.hasCurrent && !s.hasNext && framePts(s.current.get()) == toStreamTicks(t, tb)) return {};
        if (!s.hasNext) {
            if (s.flushed) return {};
            // Between frames current and next are consistent, so stopping here loses nothing.
            if (stopped && stopped())
                return Failure{mediaError(MediaErrorKind::cancelled, path_,
                                          QStringLiteral("The picture request was cancelled."))};
            const int rc = decodeInto(s.next.get());
            if (rc < 0) return Failure{decodeError(path_, rc)};
            if (rc == 0) return {};
            s.hasNext = true;
        }
        if (window.accepts(s.next.get())) {
            promoteNext();
            return {};
        }
        if (!atOrBefore(framePts(s.next.get()), tb, t)) {
            // The kept frame is the answer; with none, t precedes the first reachable frame,
            // which is shown.
            if (!s.hasCurrent) promoteNext();
            return {};
        }
        promoteNext();
    }
}

Result<DecodedVideoFrame> VideoDecoder::shareCurrent() {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    AVFrame* frame = s.current.get();
    const int64_t pts = framePts(frame);
    if (pts != s.sharedPts || !s.shared) {
        AVFrame* copy = av_frame_clone(frame);
        if (!copy)
            return Failure{mediaError(MediaErrorKind::decodeFailed, path_, QStringLiteral("Out of memory."))};
        auto picture = std::make_shared<const DecodedPicture>(copy);
        // Anamorphic pictures are handed out in square pixels, the size the probe reports, so
        // that everything fitting them draws them as players do.
        const QSize square = squarePixelSize(s.format.get(), s.stream, frame, picture->size());
        if (square != picture->size())
            if (auto scaled = picture->scaled(square)) picture = std::move(scaled);
        s.shared = std::move(picture);
        s.sharedPts = pts;
    }
    DecodedVideoFrame out;
    out.picture = s.shared;
    out.pts = pts;
    out.time = tb.num == 1 ? MediaTime(pts, tb.den)
                           : MediaTime(av_rescale_q(pts, tb, AVRational{1, 1000000}), 1000000);
    return out;
}

Result<DecodedVideoFrame> VideoDecoder::decode(const MediaTime& t, const MediaTime* before,
                                               const MediaTime* after, const std::function<bool()>& stopped) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    if (!t.isNumeric())
        return Failure{mediaError(MediaErrorKind::invalidTime, path_, QStringLiteral("No such time."))};

    Window window;
    window.tb = tb;
    window.tolerant = before && after && (MediaTime::zero() < *before || MediaTime::zero() < *after);
    if (window.tolerant) {
        window.earliest = t - *before;
        window.latest = t + *after;
    }

    const int64_t tick = toStreamTicks(t, tb);
    s.choices.drainAtKey = s.singlePictures ? tick : AV_NOPTS_VALUE;
    s.choices.askedTick = window.tolerant ? AV_NOPTS_VALUE : tick;
    // What was read past this time proves nothing about the frames up to it.
    if (s.choices.latestReadUpTo != AV_NOPTS_VALUE && s.choices.latestReadUpTo > tick)
        s.choices.latestReadUpTo = AV_NOPTS_VALUE;
    const bool fresh = s.firstPts == AV_NOPTS_VALUE && s.lastPts == AV_NOPTS_VALUE; // nothing decoded yet
    const bool goStraightThere = fresh && laterKeyFrameBefore(t);
    if (goStraightThere) {
        // A first request past the stream's second key frame goes straight there: the first
        // frame, decoded only to learn where the stream starts, would be thrown away (a key
        // frame of a grainy 1080p file takes a tenth of a second). The start is learnt when a
        // seek reaches it.
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    } else if (fresh) {
        // Learn where the stream starts: the first decoded frame.
        const int rc = decodeInto(s.next.get());
        if (rc < 0) return Failure{decodeError(path_, rc)};
        if (rc == 0)
            return Failure{
                mediaError(MediaErrorKind::decodeFailed, path_, QStringLiteral("The video has no frames."))};
        s.hasNext = true;
        s.firstPts = framePts(s.next.get());
    }

    const bool currentFits =
        s.hasCurrent && (atOrBefore(framePts(s.current.get()), tb, t) || window.accepts(s.current.get()));
    const bool currentIsFirst =
        s.hasCurrent && s.firstPts != AV_NOPTS_VALUE && framePts(s.current.get()) <= s.firstPts;
    const bool currentIsAsked = s.hasCurrent && framePts(s.current.get()) == tick;
    // A stream cut after a key frame answers only what that frame answers.
    const bool cutShort =
        (s.choices.drainedEarly && !currentIsAsked && !(s.hasCurrent && window.accepts(s.current.get())) &&
         !(s.hasNext && framePts(s.next.get()) == tick)) ||
        // Frames this early may have been passed over on the way to a later request's.
        (s.choices.skippedBelow != AV_NOPTS_VALUE && tick < s.choices.skippedBelow && !currentIsAsked);
    if (!s.choices.drainedEarly && currentFits && !s.hasNext && !s.flushed &&
        !window.accepts(s.current.get()) && !currentIsAsked) {
        // Moving on from a frame answered exactly (see advance): the frame after it, decoded
        // now, says whether t lies past a key frame.
        const int rc = decodeInto(s.next.get());
        if (rc < 0) return Failure{decodeError(path_, rc)};
        s.hasNext = rc == 1;
    }
    if (goStraightThere) {
        // Where the seek landed is where it decodes on from.
    } else if (cutShort) {
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    } else if (s.hasCurrent && !currentFits && !currentIsFirst) {
        // Backwards.
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    } else if ((currentFits || !s.hasCurrent) && s.hasNext && atOrBefore(framePts(s.next.get()), tb, t) &&
               keyFrameBefore(t)) {
        // Far forwards: past a key frame, seeking beats decoding everything in between.
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    }
    if (auto r = advance(t, window, stopped); !r) return Failure{r.error()};
    if (!s.hasCurrent)
        return Failure{mediaError(MediaErrorKind::decodeFailed, path_,
                                  QStringLiteral("The video has no frame at this time."))};
    return shareCurrent();
}

} // namespace cutova::detail
