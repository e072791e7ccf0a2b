// AudioProcessingTap: the tap AudioMeterService puts on one audio track. On the render thread it
// runs the track's clip chains over the samples and adds the processed samples' peak and energy
// to the meter's accumulator.
//
// Layouts: separate channels (the left chains on channel 0, the right ones on channel 1), any
// interleaved buffer (channels 0 and 1 gathered into scratch, processed, put back; the others
// untouched) and mono (the left chains only; its level counts for both sides).
//
// Timing: a chain runs over its clip's range only, chosen per sample from the buffer's time. The
// spectral processors delay their output, so the tap reports the longest chain's delay as its
// `latency`, delays the shorter chains and the unprocessed stretches to match, and feeds each
// chain from `latency` samples before its range to `latency` after it, so its output is whole
// at both edges. A chain whose left list is empty is not run at all.
//
// Warm-up: a chain holding a processor that learns from the start of its signal (noise
// reduction) asks, before it is first fed, to hear its range from its start until it has learnt
// (at most `kMaxWarmUpSeconds`, for a clip that opens in long digital silence); the renderer plays
// it that stretch through `warmUp`. So every chain has learnt from its clip's first sound before
// it plays, wherever the mix starts, and the export and every preview sound the same.
//
// prepare allocates every buffer; process allocates nothing.
#pragma once

#include "media/AudioMix.h"
#include "playback/AudioMeterService.h"

#include <memory>
#include <vector>

namespace cutova {

class AudioProcessingTap final : public AudioTap {
  public:
    AudioProcessingTap(std::shared_ptr<AudioLevelAccumulator> accumulator,
                       std::vector<AudioMeterService::AudioProcessorChain> chains);

    void prepare(int sampleRate, int maxFrames) override;
    int latency() const override { return latency_; }
    void seek(const MediaTime& time) override;
    void process(AudioBufferView& buffer) override;
    std::optional<TimeRange> warmUpRange(const TimeRange& upcoming) override;
    void warmUp(AudioBufferView& buffer) override;

    static constexpr int kMaxWarmUpSeconds = 10;

  private:
    // A fixed delay of `length` samples (0: none).
    struct DelayLine {
        std::vector<float> line;
        size_t pos = 0;
        void resize(int64_t length);
        void clear();
        void run(float* x, int n);
    };
    struct Side {
        AudioMeterService::ProcessorList processors;
        DelayLine compensation;
        int64_t nextInput = 0; // the input sample that continues this side's state
        bool running = false;
    };
    struct Chain {
        std::optional<TimeRange> timeRange;
        int64_t start = 0; // output samples [start, end) at the prepared rate
        int64_t end = 0;
        Side sides[2];
        bool heard = false; // its warm-up is over (or it needs none)
    };

    void processBlock(AudioBufferView& buffer, int offset, int n, int64_t firstSample);
    void processSide(int side, float* x, int n, int64_t firstSample);

    std::shared_ptr<AudioLevelAccumulator> accumulator_;
    std::vector<Chain> chains_;
    int rate_ = 0;
    int capacity_ = 0;
    int latency_ = 0;
    int64_t nextSample_ = 0; // where an untimed buffer continues
    int warming_ = -1;       // the chain warmUpRange named last
    int64_t warmEnd_ = 0;    // and the end of the stretch it asked for
    DelayLine dry_[2];
    std::vector<float> gathered_[2];
    std::vector<float> out_;
    std::vector<float> chainScratch_;
};

} // namespace cutova
