#include "analysis/AudioAnalysis.h"

#include "dsp/RealFft.h"
#include "dsp/VectorOps.h"
#include "media/Asset.h"
#include "media/AssetReader.h"

#include <algorithm>
#include <cmath>
#include <array>

namespace cutova {

namespace {

constexpr int analysisRate = 44100;
constexpr int fftLength = 2048;

// Feeds the file's first audio track as 44.1 kHz mono floats to `consume` in order. A file
// without sound feeds nothing; a file that cannot be opened or read fails.
template <class Consume>
Result<void> streamSound(const QUrl& url, Consume&& consume) {
    const auto asset = Asset::open(url);
    auto tracks = asset->tracks(TrackMediaType::audio);
    if (!tracks)
        return Failure(tracks.error());
    if (tracks.value().empty())
        return {};
    auto reader = AssetReader::forAudio(tracks.value().front(), PcmOutputSettings{analysisRate, 1});
    if (!reader || !reader->startReading())
        return Failure(Error{"read", url.toString(), QStringLiteral("The sound of the file cannot be read.")});
    std::vector<float> block;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const auto* s = reinterpret_cast<const int16_t*>(buffer->data.constData());
        const size_t n = size_t(buffer->data.size() / 2);
        block.resize(n);
        for (size_t i = 0; i < n; ++i)
            block[i] = float(s[i]) * (1.0f / 32768.0f);
        consume(block.data(), n);
    }
    if (reader->status() == AssetReader::Status::failed)
        return Failure(reader->error().value_or(
            Error{"read", url.toString(), QStringLiteral("The sound of the file cannot be read.")}));
    return {};
}

// Frames of `fftLength` samples every `hop` samples out of a stream, keeping `history` samples
// before the frame's start.
class FrameWindow {
  public:
    FrameWindow(int hop, int history) : hop_(hop), history_(history) {}
    template <class Frame> void push(const float* x, size_t n, Frame&& frame) {
        buffer_.insert(buffer_.end(), x, x + n);
        // buffer_[0] is sample bufferStart_.
        while (frameStart() + fftLength <= bufferStart_ + int64_t(buffer_.size())) {
            frame(frames_, buffer_.data() + (frameStart() - bufferStart_), frameStart());
            ++frames_;
            const int64_t keepFrom = std::max<int64_t>(0, frameStart() - history_);
            const int64_t drop = keepFrom - bufferStart_;
            if (drop > int64_t(1) << 16) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
                bufferStart_ = keepFrom;
            }
        }
    }
    // Sample `index` (must still be held).
    float at(int64_t index) const { return buffer_[size_t(index - bufferStart_)]; }

  private:
    int64_t frameStart() const { return frames_ * hop_; }
    int hop_;
    int history_;
    std::vector<float> buffer_;
    int64_t bufferStart_ = 0;
    int64_t frames_ = 0;
};

struct Band {
    int first, last;
    float weight;
};
constexpr Band beatBands[3] = {{1, 12, 1.0f}, {13, 138, 1.0f}, {139, 742, 0.8f}};
// A band's peak counts when it exceeds this many times the band's median rise plus this rise per
// bin (log-compressed magnitude units), and an onset when it has this share of the strongest.
constexpr double kBeatMedianFactor = 4.0;
constexpr double kBeatFloorPerBin = 1.0;
constexpr float kBeatMinimumShare = 0.1f;

// Voice activity, in decibels of a frame's speech-band power: the margin over the file's noise
// level at full sensitivity and what zero sensitivity adds to it, the level below which nothing is
// speech (about 65 dB under a full-scale tone), how far a started stretch may fall before it ends,
// and the longest pause (seconds) held inside one stretch of speech.
constexpr double kVoiceLeastMargin = 6.0;
constexpr double kVoiceMarginRange = 14.0;
constexpr double kVoiceAbsoluteFloor = -10.0;
constexpr double kVoiceHysteresis = 6.0;
constexpr double kVoiceHold = 0.5;
// The least mean change of level, in decibels from one frame to the next, of a stretch of speech.
constexpr double kVoiceLeastMovement = 1.5;

} // namespace

Result<std::vector<BeatMarker>> computeBeats(const QUrl& url) {
    constexpr int hop = 512;
    dsp::RealFft fft(fftLength);
    if (!fft.isValid())
        return std::vector<BeatMarker>{};
    std::vector<float> window(fftLength), windowed(fftLength), re(fftLength / 2), im(fftLength / 2);
    std::vector<float> spectrum(fftLength / 2), previous(fftLength / 2);
    dsp::hannWindow(window.data(), fftLength);
    std::vector<BeatFrame> frames;
    FrameWindow stream(hop, hop);
    auto streamed = streamSound(url, [&](const float* x, size_t n) {
        stream.push(x, n, [&](int64_t f, const float* samples, int64_t c) {
            for (int i = 0; i < fftLength; ++i)
                windowed[size_t(i)] = samples[i] * window[size_t(i)];
            fft.forward(windowed.data(), re.data(), im.data());
            for (int k = 0; k < fftLength / 2; ++k)
                spectrum[size_t(k)] = std::log(1.0f + 100.0f * std::sqrt(re[size_t(k)] * re[size_t(k)] +
                                                                        im[size_t(k)] * im[size_t(k)]));
            BeatFrame frame;
            if (f > 0)
                for (int b = 0; b < 3; ++b) {
                    float sum = 0;
                    for (int k = beatBands[b].first; k <= beatBands[b].last; ++k)
                        sum += std::max(0.0f, spectrum[size_t(k)] - previous[size_t(k)]);
                    frame.flux[b] = sum;
                }
            spectrum.swap(previous);
            // The loudest 64-sample window from 512 samples before the frame to the end of its
            // window: a sound entering the window late already raises the compressed spectrum
            // most, so the onset often lies well past the frame's start.
            const int64_t start = std::max<int64_t>(0, c - 512), end = c + fftLength;
            const int64_t lastStart = std::max(end - 64, start);
            int64_t best = start;
            float bestEnergy = 0;
            for (int64_t p = start; p <= lastStart; p += 16) {
                float energy = 0;
                for (int64_t i = p; i < p + 64; ++i)
                    energy += stream.at(i) * stream.at(i);
                if (energy > bestEnergy) {
                    bestEnergy = energy;
                    best = p;
                }
            }
            frame.onsetSample = c;
            float peak = 0;
            for (int64_t i = best; i < best + 64; ++i)
                if (std::fabs(stream.at(i)) > peak) {
                    peak = std::fabs(stream.at(i));
                    frame.onsetSample = i;
                }
            frames.push_back(frame);
        });
    });
    if (!streamed)
        return Failure(streamed.error());
    return beatsFromFrames(frames);
}

std::vector<BeatMarker> beatsFromFrames(const std::vector<BeatFrame>& frames) {
    const int64_t n = int64_t(frames.size());
    if (n < 2)
        return {};
    // Adaptive thresholds and peaks per band. A peak must also stand well above the band's
    // typical rise over the whole file and above a floor per bin: the endless small rises of a
    // held chord, a tone or noise are peaks of their neighbourhood but no onsets.
    std::vector<std::array<bool, 3>> peaks(size_t(n), {false, false, false});
    std::vector<float> values(frames.size());
    for (int b = 0; b < 3; ++b) {
        for (int64_t i = 0; i < n; ++i)
            values[size_t(i)] = frames[size_t(i)].flux[b];
        std::nth_element(values.begin(), values.begin() + n / 2, values.end());
        const double floor = kBeatMedianFactor * values[size_t(n / 2)] +
                             kBeatFloorPerBin * double(beatBands[b].last - beatBands[b].first + 1);
        for (int64_t i = 1; i + 1 < n; ++i) {
            const int64_t from = std::max<int64_t>(0, i - 21), to = std::min(n, i + 22);
            double sum = 0;
            for (int64_t j = from; j < to; ++j)
                sum += frames[size_t(j)].flux[b];
            const double mean = sum / double(to - from);
            double var = 0;
            for (int64_t j = from; j < to; ++j)
                var += (frames[size_t(j)].flux[b] - mean) * (frames[size_t(j)].flux[b] - mean);
            const double threshold = mean + 1.2 * std::sqrt(var / double(to - from));
            const float v = frames[size_t(i)].flux[b];
            peaks[size_t(i)][size_t(b)] = v > threshold && v > floor && v > frames[size_t(i - 1)].flux[b] &&
                                          v >= frames[size_t(i + 1)].flux[b];
        }
    }
    struct Onset {
        int64_t frame;
        float strength;
    };
    std::vector<Onset> onsets;
    for (int64_t i = 1; i < n; ++i) {
        float strength = 0;
        bool any = false;
        for (int b = 0; b < 3; ++b)
            if (peaks[size_t(i)][size_t(b)]) {
                strength += beatBands[b].weight * frames[size_t(i)].flux[b];
                any = true;
            }
        if (!any)
            continue;
        if (!onsets.empty() && i - onsets.back().frame <= 3) {
            if (strength > onsets.back().strength)
                onsets.back() = {i, strength};
            continue;
        }
        onsets.push_back({i, strength});
    }
    // Onsets far weaker than the file's strongest are the ripple of a sustained sound.
    float strongest = 0;
    for (const Onset& o : onsets)
        strongest = std::max(strongest, o.strength);
    std::erase_if(onsets, [&](const Onset& o) { return o.strength < kBeatMinimumShare * strongest; });
    if (onsets.empty())
        return {};
    std::vector<float> sorted;
    for (const Onset& o : onsets)
        sorted.push_back(o.strength);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const size_t count = sorted.size();
    const size_t k = std::min(count - 1, std::max<size_t>(1, size_t(0.4 * double(count))));
    const float threshold = sorted[k];
    std::vector<BeatMarker> markers;
    for (const Onset& o : onsets) {
        const BeatFrame& f = frames[size_t(o.frame)];
        const bool strong = o.strength >= threshold || (peaks[size_t(o.frame)][0] && f.flux[0] > 0);
        markers.emplace_back(double(f.onsetSample) / analysisRate, strong ? BeatStrength::strong : BeatStrength::weak);
    }
    std::stable_sort(markers.begin(), markers.end(),
                     [](const BeatMarker& a, const BeatMarker& b) { return a.mediaTime < b.mediaTime; });
    return markers;
}

Result<std::vector<VoiceSegment>> computeVoiceSegments(const QUrl& url, double sensitivity) {
    constexpr int hop = 1024;
    dsp::RealFft fft(fftLength);
    if (!fft.isValid())
        return std::vector<VoiceSegment>{};
    std::vector<float> window(fftLength), windowed(fftLength), re(fftLength / 2), im(fftLength / 2);
    dsp::hannWindow(window.data(), fftLength);
    std::vector<float> levels;
    FrameWindow stream(hop, 0);
    auto streamed = streamSound(url, [&](const float* x, size_t n) {
        stream.push(x, n, [&](int64_t, const float* samples, int64_t) {
            for (int i = 0; i < fftLength; ++i)
                windowed[size_t(i)] = samples[i] * window[size_t(i)];
            fft.forward(windowed.data(), re.data(), im.data());
            float level = 0;
            for (int k = 13; k <= 138; ++k)
                level += re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)];
            levels.push_back(level);
        });
    });
    if (!streamed)
        return Failure(streamed.error());
    return voiceSegmentsFromLevels(levels, sensitivity);
}

std::vector<VoiceSegment> voiceSegmentsFromLevels(const std::vector<float>& levels, double sensitivity) {
    const int64_t n = int64_t(levels.size());
    if (n < 2)
        return {};
    const double step = 1024.0 / analysisRate;
    std::vector<double> decibels(levels.size());
    for (int64_t i = 0; i < n; ++i)
        decibels[size_t(i)] = 10.0 * std::log10(std::max(double(levels[size_t(i)]), 1e-12));
    // The file's noise level: the quietest tenth of its frames. Speech stands a margin above it
    // (wider at low sensitivity) and above an absolute floor, so steady sound (music, hum, room
    // noise) sits at its own noise level and is never speech.
    std::vector<double> sorted = decibels;
    const size_t tenth = size_t(n / 10);
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(tenth), sorted.end());
    const double margin = kVoiceLeastMargin + (1.0 - std::clamp(sensitivity, 0.0, 1.0)) * kVoiceMarginRange;
    const double onThreshold = std::max(sorted[tenth] + margin, kVoiceAbsoluteFloor);
    // Once speech has started, it lasts while the level stays within a few decibels of the start
    // threshold: the soft ends of words belong to them.
    const double offThreshold = onThreshold - kVoiceHysteresis;
    std::vector<VoiceSegment> runs;
    int64_t runStart = -1;
    bool loud = false;
    for (int64_t i = 0; i <= n; ++i) {
        const double level = i < n ? decibels[size_t(i)] : -1e9;
        if (runStart < 0) {
            if (level > offThreshold) {
                runStart = i;
                loud = level > onThreshold;
            }
            continue;
        }
        if (level > offThreshold) {
            loud = loud || level > onThreshold;
            continue;
        }
        if (loud)
            runs.push_back({double(runStart) * step, double(i) * step});
        runStart = -1;
        loud = false;
    }
    // Pauses between words and clauses are held; the pause between sentences is not.
    std::vector<VoiceSegment> joined;
    for (const VoiceSegment& s : runs) {
        if (!joined.empty() && s.startTime - joined.back().endTime < kVoiceHold)
            joined.back().endTime = std::max(joined.back().endTime, s.endTime);
        else
            joined.push_back(s);
    }
    // Speech comes in syllables: its level keeps rising and falling from frame to frame, where a
    // held chord or a melody stays nearly level. A stretch whose level barely moves (counting the
    // steps into and out of it) is music or hum, not a voice.
    auto moves = [&](const VoiceSegment& s) {
        const int64_t first = std::max<int64_t>(1, int64_t(std::llround(s.startTime / step)));
        const int64_t last = std::min<int64_t>(n - 1, int64_t(std::llround(s.endTime / step)));
        double change = 0;
        for (int64_t i = first; i <= last; ++i)
            change += std::fabs(decibels[size_t(i)] - decibels[size_t(i - 1)]);
        return last >= first && change / double(last - first + 1) >= kVoiceLeastMovement;
    };
    std::erase_if(joined, [&](const VoiceSegment& s) { return s.endTime - s.startTime < 0.1 || !moves(s); });
    return joined;
}

BeatDetectionService& BeatDetectionService::shared() {
    static BeatDetectionService* service = new BeatDetectionService();
    return *service;
}

void BeatDetectionService::detectBeats(const QUrl& url, QObject* context,
                                       std::function<void(const Result<std::vector<BeatMarker>>&)> reply) {
    cache_.request(url, context, [url] { return computeBeats(url); }, std::move(reply));
}

AudioDuckingService& AudioDuckingService::shared() {
    static AudioDuckingService* service = new AudioDuckingService();
    return *service;
}

void AudioDuckingService::detectVoiceActivity(const QUrl& url, double sensitivity, QObject* context,
                                              std::function<void(const Result<std::vector<VoiceSegment>>&)> reply) {
    cache_.request(url, context, [url, sensitivity] { return computeVoiceSegments(url, sensitivity); },
                   std::move(reply));
}

} // namespace cutova
