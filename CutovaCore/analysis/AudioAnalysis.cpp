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
    // Adaptive thresholds and peaks per band.
    std::vector<std::array<bool, 3>> peaks(size_t(n), {false, false, false});
    for (int b = 0; b < 3; ++b) {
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
            peaks[size_t(i)][size_t(b)] =
                v > threshold && v > frames[size_t(i - 1)].flux[b] && v >= frames[size_t(i + 1)].flux[b];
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
    // Above 1.11 the factor would fall to 0 or below and every frame would count as speech.
    const float factor = float((1.0 - std::clamp(sensitivity, 0.0, 1.0)) * 4.5 + 0.5);
    const double step = 1024.0 / analysisRate;
    std::vector<VoiceSegment> runs;
    std::vector<float> neighbourhood;
    int64_t runStart = -1;
    for (int64_t i = 0; i <= n; ++i) {
        bool speech = false;
        if (i < n) {
            const int64_t from = std::max<int64_t>(0, i - 21), to = std::min(n, i + 22);
            neighbourhood.assign(levels.begin() + from, levels.begin() + to);
            const size_t middle = neighbourhood.size() / 2;
            std::nth_element(neighbourhood.begin(), neighbourhood.begin() + ptrdiff_t(middle), neighbourhood.end());
            speech = levels[size_t(i)] > neighbourhood[middle] * factor;
        }
        if (speech && runStart < 0)
            runStart = i;
        if (!speech && runStart >= 0) {
            runs.push_back({double(runStart) * step, double(i) * step});
            runStart = -1;
        }
    }
    std::vector<VoiceSegment> joined;
    for (const VoiceSegment& s : runs) {
        if (!joined.empty() && s.startTime - joined.back().endTime < 0.15)
            joined.back().endTime = std::max(joined.back().endTime, s.endTime);
        else
            joined.push_back(s);
    }
    std::erase_if(joined, [](const VoiceSegment& s) { return s.endTime - s.startTime < 0.1; });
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
