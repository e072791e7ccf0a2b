#include "playback/AudioMeterService.h"

#include <algorithm>

namespace cutova {

namespace {

// Runs each chain over the samples inside its range.
class ChainTap final : public AudioTap {
  public:
    explicit ChainTap(std::vector<AudioMeterService::AudioProcessorChain> chains)
        : chains_(std::move(chains)) {}

    void prepare(int sampleRate, int) override {
        rate_ = sampleRate;
        for (auto& chain : chains_)
            for (auto* list : {&chain.left, &chain.right})
                for (auto& p : *list)
                    p->prepare(float(sampleRate));
    }

    void process(AudioBufferView& buffer) override {
        if (buffer.stride != 1 || rate_ <= 0) return;
        const double start = buffer.time.seconds();
        for (auto& chain : chains_) {
            int64_t from = 0, to = buffer.frames;
            if (chain.timeRange) {
                from = std::clamp<int64_t>(int64_t((chain.timeRange->start.seconds() - start) * rate_), 0,
                                           buffer.frames);
                const double end = chain.timeRange->end().seconds();
                to = std::clamp<int64_t>(int64_t((end - start) * rate_), from, buffer.frames);
            }
            if (to <= from) continue;
            for (int c = 0; c < std::min(buffer.channelCount, 2); ++c)
                for (auto& p : c == 0 ? chain.left : chain.right)
                    p->process(buffer.channels[c] + from, to - from);
        }
    }

  private:
    std::vector<AudioMeterService::AudioProcessorChain> chains_;
    int rate_ = 0;
};

} // namespace

AudioMeterService::AudioMeterService(Scheduler& scheduler) : scheduler_(scheduler) {}

std::shared_ptr<AudioMix> AudioMeterService::installTap(const AudioMix* mix,
                                                        const std::vector<int32_t>& trackIDs,
                                                        const TrackChains& chains) {
    auto out = std::make_shared<AudioMix>();
    if (mix)
        for (const auto& p : mix->inputParameters)
            if (p) out->inputParameters.push_back(std::make_shared<AudioMixInputParameters>(*p));
    for (int32_t id : trackIDs)
        if (out->parametersFor(id).empty())
            out->inputParameters.push_back(std::make_shared<AudioMixInputParameters>(id));
    std::vector<int32_t> tapped;
    for (auto& p : out->inputParameters) {
        if (std::find(tapped.begin(), tapped.end(), p->trackID()) != tapped.end()) {
            p->setTap(nullptr);
            continue;
        }
        tapped.push_back(p->trackID());
        const auto it = chains.find(p->trackID());
        p->setTap(
            std::make_shared<ChainTap>(it == chains.end() ? std::vector<AudioProcessorChain>{} : it->second));
    }
    return out;
}

} // namespace cutova
