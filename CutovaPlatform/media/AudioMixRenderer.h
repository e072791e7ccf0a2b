// AudioMixRenderer: renders a composition's audio as float stereo at one sample rate: every
// audio track decoded through its edit list (speed-scaled segments time-stretched with their
// pitch kept), multiplied by its volume curves, passed through its processing tap, and summed.
// A track whose tap reports a latency is read that far ahead, and the tap is primed after every
// seek and new mix, so its delayed output lines up with the rest.
// Owned and called by one audio thread (the player's audio loop or the export session);
// it allocates when made and when given a new mix, never while rendering.
#pragma once

#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/MediaTime.h"

#include <memory>

namespace cutova {

class AudioMixRenderer {
  public:
    static constexpr int kDefaultSampleRate = 44100;
    static constexpr int kMaxBlock = 4096; // frames per tap call, at most

    AudioMixRenderer(std::shared_ptr<const Composition> composition, std::shared_ptr<const AudioMix> mix,
                     int sampleRate = kDefaultSampleRate);
    ~AudioMixRenderer();

    int sampleRate() const;
    // The composition's length in samples: render() stops there.
    int64_t lengthInSamples() const;

    // Replaces the mix (volumes and taps) from the next render call on; the position is kept.
    void setAudioMix(std::shared_ptr<const AudioMix> mix);
    void seek(const MediaTime& t);
    int64_t position() const;

    // Renders up to `frames` samples per channel from the current position and advances it;
    // returns how many were rendered (fewer at the end, 0 past it).
    int render(float* left, float* right, int frames);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
