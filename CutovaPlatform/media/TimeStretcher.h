// TimeStretcher: changes the speed of stereo audio without changing its pitch, by waveform-
// similarity overlap-add (WSOLA). Output is made in hops of half a window; each window of input
// is taken near its nominal position (input advances `tempo` times faster than output), shifted
// by up to ±kSearch samples to the place that best continues the previous window, so periodic
// sound keeps its period. Used by one audio render thread; allocates only in the constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cutova {

class TimeStretcher {
  public:
    static constexpr int kWindow = 1024; // ≈ 23 ms at 44.1 kHz
    static constexpr int kHop = kWindow / 2;
    static constexpr int kSearch = 256;

    // Supplies input: `frames` samples per channel from where the previous call ended.
    class Source {
      public:
        virtual ~Source() = default;
        virtual void pull(float* left, float* right, int frames) = 0;
    };

    TimeStretcher();

    // Starts over at the source's current position. tempo = input seconds per output second
    // (2 plays twice as fast); clamped to [0.25, 4].
    void reset(double tempo);
    double tempo() const { return tempo_; }

    // Makes exactly `frames` output samples per channel.
    void process(Source& source, float* left, float* right, int frames);

  private:
    void ensureInput(Source& source, int64_t untilAbsolute);
    void makeHop(Source& source);
    float at(const std::vector<float>& channel, int64_t absolute) const {
        return channel[std::size_t(absolute - bufferStart_)];
    }

    double tempo_ = 1.0;
    std::vector<float> window_;    // periodic Hann, rising then falling halves sum to 1
    std::vector<float> inL_, inR_; // input from absolute sample bufferStart_
    int64_t bufferStart_ = 0;
    int64_t bufferEnd_ = 0;            // absolute end of valid input
    double nominal_ = 0;               // nominal input position of the next window
    int64_t previous_ = -1;            // start of the previous chosen window; −1 before the first
    std::vector<float> tailL_, tailR_; // falling half of the previous window, to overlap
    std::vector<float> hopL_, hopR_;   // the finished hop being handed out
    int hopRead_ = kHop;               // next unread sample of the hop
};

} // namespace cutova
