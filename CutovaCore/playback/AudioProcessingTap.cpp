/*
 * Runs each clip chain over the stretch of audio it covers and keeps processed and unprocessed
 * samples equally late. prepare fixes the common delay and sizes the scratch buffers; process then
 * cuts a buffer into blocks, processBlock brings each channel to contiguous samples, and
 * processSide mixes dry and chain output before the level is measured. Positions are sample counts
 * at the prepared rate, and nextSample_ carries them from one buffer to the next. warmUpRange and
 * warmUp work as a pair through warming_ and warmEnd_, and share chainScratch_ with processSide,
 * so they must not overlap with process.
 */
#include "playback/AudioProcessingTap.h"

#include "dsp/VectorOps.h"

#include <algorithm>
#include <limits>

namespace cutova {

namespace {
// A quarter of the integer range, so that adding a latency or a buffer length to either bound
// cannot overflow.
constexpr int64_t kFarPast = std::numeric_limits<int64_t>::min() / 4;
constexpr int64_t kFarFuture = std::numeric_limits<int64_t>::max() / 4;

// The sample nearest to `t` on a `rate` time line; the infinities map far out.
int64_t sampleAt(const MediaTime& t, int rate, int64_t fallback) {
    if (t.isPositiveInfinity()) return kFarFuture;
    if (t.isNegativeInfinity()) return kFarPast;
    if (!t.isNumeric()) return fallback;
    const MediaTime s = t.convertScale(rate, TimeRounding::halfAwayFromZero);
    return s.isNumeric() ? std::clamp(s.value, kFarPast, kFarFuture) : fallback;
}

bool anyLearning(const AudioMeterService::ProcessorList& list) {
    for (const auto& p : list)
        if (p->isLearning()) return true;
    return false;
}

// The processors run in series, so their delays add up.
int64_t chainLatency(const AudioMeterService::ProcessorList& list) {
    int64_t total = 0;
    for (const auto& p : list)
        total += p->latency();
    return total;
}
} // namespace

void AudioProcessingTap::DelayLine::resize(int64_t length) {
    // A negative length gives an empty line, which run passes over. That happens to a chain whose
    // own delay exceeds the cap on latency_.
    line.assign(size_t(std::max<int64_t>(0, length)), 0.0f);
    pos = 0;
}

void AudioProcessingTap::DelayLine::clear() {
    std::fill(line.begin(), line.end(), 0.0f);
    pos = 0;
}

void AudioProcessingTap::DelayLine::run(float* x, int n) {
    if (line.empty()) return;
    const size_t length = line.size();
    for (int i = 0; i < n; ++i) {
        // The swap hands out the oldest sample and stores the new one in its place. With length 3,
        // the input 1 2 3 4 5 comes out as 0 0 0 1 2, and pos ends at 2, where the 3 waits.
        std::swap(x[i], line[pos]);
        if (++pos == length) pos = 0;
    }
}

AudioProcessingTap::AudioProcessingTap(std::shared_ptr<AudioLevelAccumulator> accumulator,
                                       std::vector<AudioMeterService::AudioProcessorChain> chains)
    : accumulator_(std::move(accumulator)) {
    for (auto& c : chains) {
        if (c.left.empty()) continue; // a chain without a left list is not run
        Chain chain;
        chain.timeRange = c.timeRange;
        chain.sides[0].processors = std::move(c.left);
        chain.sides[1].processors = std::move(c.right);
        chains_.push_back(std::move(chain));
    }
}

void AudioProcessingTap::prepare(int sampleRate, int maxFrames) {
    rate_ = sampleRate > 0 ? sampleRate : 44100;
    capacity_ = std::max(1, maxFrames);
    int64_t longest = 0;
    for (Chain& c : chains_)
        for (Side& s : c.sides) {
            // Each processor is prepared before its latency is asked, so the sum holds for the new
            // rate.
            for (const auto& p : s.processors)
                p->prepare(float(rate_));
            longest = std::max(longest, chainLatency(s.processors));
        }
    // The spectral processors lag 2047 samples each; a chain of both lags 4094.
    latency_ = int(std::min<int64_t>(longest, 1 << 20));
    for (Chain& c : chains_) {
        // A chain without a time range, or with an unusable start or end, is open on that side.
        c.start = c.timeRange ? sampleAt(c.timeRange->start, rate_, kFarPast) : kFarPast;
        c.end = c.timeRange ? sampleAt(c.timeRange->end(), rate_, kFarFuture) : kFarFuture;
        // Tops each side up to the common delay: with latency_ at 4094, a side that lags 2047 gets
        // 2047 more.
        for (Side& s : c.sides)
            s.compensation.resize(latency_ - chainLatency(s.processors));
        c.heard = false;
    }
    warming_ = -1;
    for (DelayLine& d : dry_)
        d.resize(latency_);
    for (auto& g : gathered_)
        g.assign(size_t(capacity_), 0.0f);
    out_.assign(size_t(capacity_), 0.0f);
    chainScratch_.assign(size_t(capacity_), 0.0f);
    seek(MediaTime::zero());
}

void AudioProcessingTap::seek(const MediaTime& time) {
    for (DelayLine& d : dry_)
        d.clear();
    // The processors are not reset here; clearing the flag makes processSide do it before their
    // next samples.
    for (Chain& c : chains_)
        for (Side& s : c.sides)
            s.running = false; // reset when next fed
    if (rate_ > 0) nextSample_ = sampleAt(time, rate_, nextSample_);
}

void AudioProcessingTap::process(AudioBufferView& buffer) {
    const int n = buffer.frames;
    if (n < 1) return;
    if (capacity_ == 0) prepare(buffer.sampleRate, std::max(n, 4096)); // a host that skipped prepare
    // An untimed buffer is taken to follow the previous one.
    int64_t first = sampleAt(buffer.time, rate_, nextSample_);
    // The scratch buffers hold capacity_ samples, so a longer buffer goes through in pieces: 10000
    // frames at a capacity of 4096 run as 4096, 4096 and 1808.
    for (int offset = 0; offset < n; offset += capacity_) {
        const int m = std::min(capacity_, n - offset);
        processBlock(buffer, offset, m, first + offset);
    }
    nextSample_ = first + n;
}

// Names one chain per call, the first that is near the upcoming range and still learning. The same
// chain is named again until warmUp marks it heard.
std::optional<TimeRange> AudioProcessingTap::warmUpRange(const TimeRange& upcoming) {
    if (rate_ == 0) return std::nullopt;
    const int64_t from = sampleAt(upcoming.start, rate_, nextSample_);
    const int64_t to = from + std::max<int64_t>(1, sampleAt(upcoming.duration, rate_, 0));
    for (size_t i = 0; i < chains_.size(); ++i) {
        Chain& c = chains_[i];
        // The chain's range is widened by latency_ at both ends, as in processSide, so the warm-up
        // is asked for before the first sample is fed.
        if (c.heard || !(c.start - latency_ < to && from < c.end + latency_)) continue;
        if (!anyLearning(c.sides[0].processors) && !anyLearning(c.sides[1].processors)) {
            c.heard = true;
            continue;
        }
        // From the range's start, where play from the beginning first feeds it its clip.
        const int64_t start = std::max<int64_t>(0, c.start);
        // At 48000 Hz the cap is 480000 samples, which also bounds a chain with an open end.
        const int64_t end = std::min(c.end, start + int64_t(kMaxWarmUpSeconds) * rate_);
        if (start >= end) {
            c.heard = true;
            continue;
        }
        warming_ = int(i);
        warmEnd_ = end;
        return TimeRange{MediaTime(start, rate_), MediaTime(end - start, rate_)};
    }
    return std::nullopt;
}

void AudioProcessingTap::warmUp(AudioBufferView& buffer) {
    if (warming_ < 0 || size_t(warming_) >= chains_.size() || buffer.frames < 1 || !buffer.channels) return;
    Chain& c = chains_[size_t(warming_)];
    const int sides = std::min(buffer.channelCount, 2);
    const int stride = std::max(1, buffer.stride);
    bool learning = false;
    for (int offset = 0; offset < buffer.frames; offset += capacity_) {
        const int m = std::min(capacity_, buffer.frames - offset);
        for (int side = 0; side < sides; ++side) {
            Side& s = c.sides[side];
            if (!buffer.channels[side] || s.processors.empty()) continue;
            float* scratch = chainScratch_.data();
            for (int i = 0; i < m; ++i)
                scratch[i] = buffer.channels[side][int64_t(offset + i) * stride];
            for (const auto& p : s.processors)
                p->process(scratch, m);
        }
    }
    for (int side = 0; side < sides; ++side) {
        learning |= anyLearning(c.sides[side].processors);
        c.sides[side].running = false; // the real feed starts afresh
    }
    const int64_t reached = sampleAt(buffer.time, rate_, 0) + buffer.frames;
    // Ends as soon as both sides have learnt, or at the end of the stretch even if they have not,
    // so that a silent opening cannot hold the chain back forever.
    if (!learning || reached >= warmEnd_) {
        c.heard = true;
        warming_ = -1;
    }
}

void AudioProcessingTap::processBlock(AudioBufferView& buffer, int offset, int n, int64_t firstSample) {
    float* const* channels = buffer.channels;
    const int count = channels ? buffer.channelCount : 0;
    const int stride = std::max(1, buffer.stride);
    float* ch[2] = {count >= 1 ? channels[0] : nullptr, count >= 2 ? channels[1] : nullptr};
    // Offsets count frames, so in an interleaved stereo buffer frame 4096 lies 8192 floats in.
    for (float*& c : ch)
        if (c) c += int64_t(offset) * stride;

    // Effects (and the delay that keeps unprocessed stretches in step with processed ones).
    const int sides = count >= 2 ? 2 : count;
    for (int side = 0; side < sides; ++side) {
        if (!ch[side]) continue;
        if (stride == 1) {
            processSide(side, ch[side], n, firstSample);
            continue;
        }
        float* g = gathered_[side].data();
        for (int i = 0; i < n; ++i)
            g[i] = ch[side][int64_t(i) * stride];
        processSide(side, g, n, firstSample);
        for (int i = 0; i < n; ++i)
            ch[side][int64_t(i) * stride] = g[i];
    }

    // Measurement of the processed samples.
    float peak[2] = {0, 0}, sum[2] = {0, 0};
    for (int side = 0; side < sides; ++side)
        if (ch[side]) {
            peak[side] = dsp::maxMagnitude(ch[side], n, stride);
            sum[side] = dsp::sumOfSquares(ch[side], n, stride);
        }
    if (sides == 1) {
        peak[1] = peak[0];
        sum[1] = sum[0];
    }
    // A block without channels still adds its n frames, with zero peak and energy.
    accumulator_->accumulate(peak[0], peak[1], sum[0], sum[1], n);
}

void AudioProcessingTap::processSide(int side, float* x, int n, int64_t firstSample) {
    const int64_t lastSample = firstSample + n; // exclusive
    bool anyChain = false;
    for (const Chain& c : chains_)
        anyChain |= !c.sides[side].processors.empty() && c.start - latency_ < lastSample &&
                    firstSample < c.end + latency_;
    // With a latency, even a block that no chain touches must pass through the dry delay.
    if (!anyChain && latency_ == 0) return; // nothing to do in place

    // The unprocessed signal, delayed like the chains, where no chain covers the output.
    float* out = out_.data();
    std::copy(x, x + n, out);
    // Runs under covered stretches too, so the line holds the right samples when a chain ends.
    dry_[side].run(out, n);

    for (Chain& c : chains_) {
        Side& s = c.sides[side];
        if (s.processors.empty()) continue;
        const int64_t from = std::max(firstSample, c.start - latency_);
        const int64_t to = std::min(lastSample, c.end + latency_);
        if (from >= to) continue;
        // A gap or jump in the input would join unrelated signals in the filters and delay lines,
        // so the side starts again from cleared state.
        if (!s.running || s.nextInput != from) {
            for (const auto& p : s.processors)
                p->reset();
            s.compensation.clear();
            s.running = true;
        }
        s.nextInput = to;
        const int begin = int(from - firstSample);
        const int m = int(to - from);
        float* scratch = chainScratch_.data();
        // Each chain reads the untouched input in x, which is why x is overwritten only at the
        // end. Where chains overlap, the later one in the list replaces the earlier one's output.
        std::copy(x + begin, x + begin + m, scratch);
        for (const auto& p : s.processors)
            p->process(scratch, m);
        s.compensation.run(scratch, m);
        // Input sample k comes out as the output of sample k - latency.
        const int64_t outFrom = std::max(from, c.start + latency_);
        const int64_t outTo = std::min(to, c.end + latency_);
        for (int64_t k = outFrom; k < outTo; ++k)
            out[k - firstSample] = scratch[k - from];
    }
    std::copy(out, out + n, x);
}

} // namespace cutova
