#include "media/AudioMixRenderer.h"

#include "media/TimeStretcher.h"
#include "media/detail/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

namespace cutova {

namespace {
using Wide = __int128;

// First sample at or after t on a `rate` time line.
int64_t ceilSample(const MediaTime& t, int rate) {
    const Wide num = Wide(t.value) * rate;
    Wide q = num / t.timescale;
    if (num % t.timescale != 0 && num > 0) ++q;
    return int64_t(q);
}
int64_t floorSample(const MediaTime& t, int rate) {
    const Wide num = Wide(t.value) * rate;
    Wide q = num / t.timescale;
    if (num % t.timescale != 0 && num < 0) --q;
    return int64_t(q);
}

// Reads a source forward from a cursor, for the stretcher.
class DecoderSource final : public TimeStretcher::Source {
  public:
    detail::AudioDecoder* decoder = nullptr;
    int64_t cursor = 0;
    void pull(float* left, float* right, int frames) override {
        if (decoder)
            decoder->read(cursor, left, right, frames);
        else {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        cursor += frames;
    }
};

struct TrackState {
    const CompositionTrack* track = nullptr;
    std::vector<const AudioMixInputParameters*> parameters;
    AudioTap* tap = nullptr;
    int latency = 0;     // the tap's: this track is rendered that far ahead of the mix
    bool primed = false; // the tap has been fed up to the mix position plus its latency
    // Decoders of this track's sources, most recently used first. A track alternates between
    // a few files at most; four avoids reopening at every cut.
    std::list<std::unique_ptr<detail::AudioDecoder>> decoders;
    TimeStretcher stretcher;
    DecoderSource stretchSource;
    int stretchSegment = -1;
    int64_t stretchNext = -1; // the output sample the stretcher continues at
    std::vector<float> left, right, gains;
    // A second reader of the same track for the stretches its tap must hear first, with decoders
    // and a stretcher of its own so the played stream's state is not disturbed (made with a tap).
    std::unique_ptr<TrackState> warm;

    detail::AudioDecoder* decoderFor(const AssetTrack& source, int rate) {
        for (auto it = decoders.begin(); it != decoders.end(); ++it)
            if ((*it)->path() == source.source->path && (*it)->streamIndex() == source.streamIndex) {
                decoders.splice(decoders.begin(), decoders, it);
                return decoders.front().get();
            }
        auto opened = detail::AudioDecoder::open(source.source->path, source.streamIndex, rate);
        if (!opened) return nullptr; // an unreadable source plays as silence
        decoders.push_front(std::move(opened.value()));
        if (decoders.size() > 4) decoders.pop_back();
        return decoders.front().get();
    }
};

} // namespace

struct AudioMixRenderer::Impl {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const AudioMix> mix;
    int rate;
    int64_t position = 0;
    int64_t length = 0;
    std::vector<std::unique_ptr<TrackState>> tracks;

    void renderTrack(TrackState& s, int64_t from, int n) {
        if (s.tap && s.warm) warmUp(s, from, n);
        renderSamples(s, from, n);
        if (s.tap) {
            float* channels[2] = {s.left.data(), s.right.data()};
            AudioBufferView view{channels, 2, n, 1, rate, MediaTime(from, rate)};
            s.tap->process(view);
        }
    }

    // Plays the tap the stretches it must hear before samples [from, from + n) (AudioTap).
    void warmUp(TrackState& s, int64_t from, int n) {
        const TimeRange upcoming{MediaTime(from, rate), MediaTime(n, rate)};
        TrackState& w = *s.warm;
        // A tap that keeps asking for stretches it has been given gets no more than this many.
        for (int stretches = 0; stretches < 64; ++stretches) {
            const std::optional<TimeRange> range = s.tap->warmUpRange(upcoming);
            if (!range || !range->start.isNumeric() || !range->duration.isNumeric()) return;
            const int64_t end = ceilSample(range->end(), rate);
            for (int64_t p = floorSample(range->start, rate); p < end;) {
                const int m = int(std::min<int64_t>(kMaxBlock, end - p));
                renderSamples(w, p, m);
                float* channels[2] = {w.left.data(), w.right.data()};
                AudioBufferView view{channels, 2, m, 1, rate, MediaTime(p, rate)};
                s.tap->warmUp(view);
                p += m;
                if (p < end && s.tap->warmUpRange(upcoming) != range) break;
            }
        }
    }

    // The track's samples [from, from + n), volume applied, into s.left and s.right.
    void renderSamples(TrackState& s, int64_t from, int n) {
        float* L = s.left.data();
        float* R = s.right.data();
        int64_t p = from;
        while (p < from + n) {
            const int off = int(p - from);
            const auto mapping = s.track->mappingAt(MediaTime(p, rate));
            if (!mapping) {
                std::fill(L + off, L + n, 0.0f);
                std::fill(R + off, R + n, 0.0f);
                break;
            }
            const CompositionSegment& seg = *mapping->segment;
            const int64_t segEnd = ceilSample(seg.target.end(), rate);
            const int m = int(std::max<int64_t>(1, std::min<int64_t>(from + n, segEnd) - p));
            detail::AudioDecoder* decoder = seg.isEmpty() ? nullptr : s.decoderFor(*seg.source, rate);
            if (!decoder) {
                std::fill(L + off, L + off + m, 0.0f);
                std::fill(R + off, R + off + m, 0.0f);
            } else if (seg.sourceRange.duration == seg.target.duration) {
                decoder->read(floorSample(mapping->sourceTime, rate), L + off, R + off, m);
            } else {
                if (s.stretchSegment != mapping->segmentIndex || s.stretchNext != p) {
                    s.stretcher.reset(seg.rate());
                    s.stretchSource.decoder = decoder;
                    s.stretchSource.cursor = floorSample(mapping->sourceTime, rate);
                    s.stretchSegment = mapping->segmentIndex;
                }
                s.stretcher.process(s.stretchSource, L + off, R + off, m);
                s.stretchNext = p + m;
            }
            p += m;
        }
        // Volume, then the tap.
        if (!s.parameters.empty()) {
            std::fill(s.gains.begin(), s.gains.begin() + n, 1.0f);
            for (const auto* params : s.parameters)
                params->applyGains(s.gains.data(), n, from, rate);
            for (int i = 0; i < n; ++i) {
                L[i] *= s.gains[size_t(i)];
                R[i] *= s.gains[size_t(i)];
            }
        }
    }

    void bindMix() {
        for (auto& t : tracks) {
            t->parameters.clear();
            t->tap = nullptr;
            t->latency = 0;
            t->primed = false;
            if (!mix) continue;
            t->parameters = mix->parametersFor(t->track->trackID());
            // One tap per track: the first parameters object that carries one. Running a second
            // tap would process the same track (and its processor chain) twice.
            for (const auto* p : t->parameters)
                if (p->tap()) {
                    t->tap = p->tap().get();
                    t->tap->prepare(rate, kMaxBlock);
                    t->latency = std::max(0, t->tap->latency());
                    if (!t->warm) {
                        t->warm = std::make_unique<TrackState>();
                        t->warm->track = t->track;
                        t->warm->left.resize(kMaxBlock);
                        t->warm->right.resize(kMaxBlock);
                        t->warm->gains.resize(kMaxBlock);
                    }
                    t->warm->parameters = t->parameters;
                    break;
                }
        }
    }

    // A tap that delays its output must have taken in the `latency` samples that follow the
    // mix position before its output lines up with it; it also gets the `latency` samples before
    // the position, so its first output is as whole as in continuous play. Their output is
    // discarded.
    void prime(TrackState& s) {
        s.primed = true;
        if (!s.tap) return;
        const int64_t from = std::max<int64_t>(0, position - s.latency);
        s.tap->seek(MediaTime(from, rate));
        for (int64_t p = from; p < position + s.latency;) {
            const int n = int(std::min<int64_t>(kMaxBlock, position + s.latency - p));
            renderTrack(s, p, n);
            p += n;
        }
    }
};

AudioMixRenderer::AudioMixRenderer(std::shared_ptr<const Composition> composition,
                                   std::shared_ptr<const AudioMix> mix, int sampleRate)
    : d_(std::make_unique<Impl>()) {
    d_->composition = std::move(composition);
    d_->mix = std::move(mix);
    d_->rate = sampleRate > 0 ? sampleRate : kDefaultSampleRate;
    d_->length = ceilSample(d_->composition->duration(), d_->rate);
    for (const CompositionTrack* t : d_->composition->tracks(TrackMediaType::audio)) {
        auto state = std::make_unique<TrackState>();
        state->track = t;
        state->left.resize(kMaxBlock);
        state->right.resize(kMaxBlock);
        state->gains.resize(kMaxBlock);
        d_->tracks.push_back(std::move(state));
    }
    d_->bindMix();
}

AudioMixRenderer::~AudioMixRenderer() = default;

int AudioMixRenderer::sampleRate() const {
    return d_->rate;
}
int64_t AudioMixRenderer::lengthInSamples() const {
    return d_->length;
}
int64_t AudioMixRenderer::position() const {
    return d_->position;
}

void AudioMixRenderer::setAudioMix(std::shared_ptr<const AudioMix> mix) {
    d_->mix = std::move(mix);
    d_->bindMix();
}

void AudioMixRenderer::seek(const MediaTime& t) {
    d_->position = t.isNumeric() ? std::max<int64_t>(0, floorSample(t, d_->rate)) : 0;
    for (auto& s : d_->tracks) {
        s->stretchSegment = -1;
        s->primed = false;
    }
}

int AudioMixRenderer::render(float* left, float* right, int frames) {
    Impl& d = *d_;
    const int total = int(std::clamp<int64_t>(d.length - d.position, 0, frames));
    int done = 0;
    while (done < total) {
        const int n = std::min(kMaxBlock, total - done);
        std::fill(left + done, left + done + n, 0.0f);
        std::fill(right + done, right + done + n, 0.0f);
        for (auto& s : d.tracks) {
            if (!s->primed) d.prime(*s);
            d.renderTrack(*s, d.position + s->latency, n);
            for (int i = 0; i < n; ++i) {
                left[done + i] += s->left[size_t(i)];
                right[done + i] += s->right[size_t(i)];
            }
        }
        d.position += n;
        done += n;
    }
    return total;
}

} // namespace cutova
