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

// Feeds the file's first audio track as 44.1 kHz mono floats to `consume` in order, telling
// `keepGoing` the share read after each block. A file without sound feeds nothing; a file that
// cannot be opened or read fails, and so does a run that `keepGoing` stops.
template <class Consume>
Result<void> streamSound(const QUrl& url, const AnalysisKeepGoing& keepGoing, Consume&& consume) {
    const auto asset = Asset::open(url);
    const auto probe = asset->probe();
    if (!probe)
        return Failure(probe.error());
    const auto tracks = assetTracks(probe.value(), TrackMediaType::audio);
    if (tracks.empty())
        return {};
    const double expected = std::max(1.0, probe.value()->duration.seconds() * analysisRate);
    double fed = 0;
    auto reader = AssetReader::forAudio(tracks.front(), PcmOutputSettings{analysisRate, 1});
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
        fed += double(n);
        if (keepGoing && !keepGoing(std::min(1.0, fed / expected))) {
            reader->cancelReading();
            return Failure(Error{"cancelled", url.toString(), QStringLiteral("The analysis was cancelled.")});
        }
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

// The loudest sample near the frame starting at `c`: in the loudest 64-sample window from 512
// samples before the frame to the end of its window. A sound entering the window late already
// raises the compressed spectrum most, so the onset often lies well past the frame's start.
int64_t loudestNear(const FrameWindow& stream, int64_t c) {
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
    int64_t onset = c;
    float peak = 0;
    for (int64_t i = best; i < best + 64; ++i)
        if (std::fabs(stream.at(i)) > peak) {
            peak = std::fabs(stream.at(i));
            onset = i;
        }
    return onset;
}

struct Band {
    int first, last;
    float weight;
};
constexpr Band beatBands[3] = {{1, 12, 1.0f}, {13, 138, 1.0f}, {139, 742, 0.8f}};
// The rise of a bin is taken against the largest of its neighbours in the frame before, this
// share of its frequency either side (at least one bin): a partial that glides by a semitone or so
// between frames (vibrato, a sung or spoken pitch) then rises nowhere.
constexpr double kBeatGlideShare = 0.06;
// A band's peak counts when it exceeds this many times the band's median rise over about a second
// around it plus this rise per bin (log-compressed magnitude units), and is the largest rise within
// this many frames either side.
constexpr double kBeatLocalMedianFactor = 2.0;
constexpr double kBeatFloorPerBin = 1.0;
constexpr int kBeatMedianHalfSpan = 43; // 87 frames, 1.01 s
constexpr int kBeatPeakHalfSpan = 3;
// Beats recur. In a stretch of this many frames (5.9 s) whose onset strength shows no repeating
// period between these lags (0.3 s to 1 s, a beat of 60 to 200 per minute) of at least this
// autocorrelation, the onsets are speech or free sounds and no beats. Shorter inputs are not judged.
constexpr int kBeatRhythmSpan = 512;
constexpr int kBeatShortestPeriod = 26;
constexpr int kBeatLongestPeriod = 86;
constexpr double kBeatLeastPeriodicity = 0.3;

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
// Speech is voiced: its vowels carry a pitch of 80 to 400 Hz (these periods, in samples) that holds
// or glides for several frames, where drum hits are noise or a decaying thump. A frame is voiced
// when the autocorrelation of its speech band at some period reaches this strength, the period
// moves by under this share from the frame before, and such frames last at least this many frames
// (70 ms) above a level: for the stretches found by their level, kVoiceLeastMargin over the noise
// level; for those found by their changing spectrum (speech as loud as the sound around it), this
// much over it. A stretch is speech only when at least this share of its frames is voiced.
constexpr int kPitchShortestPeriod = 110;
constexpr int kPitchLongestPeriod = 551;
constexpr double kPitchLeastStrength = 0.43;
constexpr double kPitchLargestStep = 0.1;
constexpr int kVoicedLeastRun = 3;
constexpr double kVoicedUnderRise = 3.0;
constexpr double kVoicedLeastShare = 0.1;

} // namespace

Result<std::vector<BeatMarker>> computeBeats(const QUrl& url, const AnalysisKeepGoing& keepGoing) {
    constexpr int hop = 512;
    constexpr int bins = fftLength / 2;
    dsp::RealFft fft(fftLength);
    if (!fft.isValid())
        return std::vector<BeatMarker>{};
    std::vector<float> window(fftLength), windowed(fftLength), re(bins), im(bins);
    std::vector<float> spectrum(bins), previous(bins), reach(bins);
    dsp::hannWindow(window.data(), fftLength);
    // How far each bin looks for its neighbours' level in the frame before.
    std::vector<int> spread(bins);
    for (int k = 0; k < bins; ++k)
        spread[size_t(k)] = std::max(1, int(std::lround(kBeatGlideShare * k)));
    std::vector<BeatFrame> frames;
    FrameWindow stream(hop, hop);
    auto streamed = streamSound(url, keepGoing, [&](const float* x, size_t n) {
        stream.push(x, n, [&](int64_t f, const float* samples, int64_t c) {
            for (int i = 0; i < fftLength; ++i)
                windowed[size_t(i)] = samples[i] * window[size_t(i)];
            fft.forward(windowed.data(), re.data(), im.data());
            for (int k = 0; k < bins; ++k)
                spectrum[size_t(k)] = std::log(1.0f + 100.0f * std::sqrt(re[size_t(k)] * re[size_t(k)] +
                                                                        im[size_t(k)] * im[size_t(k)]));
            BeatFrame frame;
            if (f > 0) {
                for (int k = 1; k <= beatBands[2].last; ++k) {
                    const int from = std::max(0, k - spread[size_t(k)]), to = std::min(bins - 1, k + spread[size_t(k)]);
                    reach[size_t(k)] = *std::max_element(previous.begin() + from, previous.begin() + to + 1);
                }
                for (int b = 0; b < 3; ++b) {
                    float sum = 0;
                    for (int k = beatBands[b].first; k <= beatBands[b].last; ++k)
                        sum += std::max(0.0f, spectrum[size_t(k)] - reach[size_t(k)]);
                    frame.flux[b] = sum;
                }
            }
            spectrum.swap(previous);
            frame.onsetSample = loudestNear(stream, c);
            frames.push_back(frame);
        });
    });
    if (!streamed)
        return Failure(streamed.error());
    return beatsFromFrames(frames);
}

namespace {

// Per band, the frames whose rise is a peak: above the floor set by the rises of about a second
// around it (a held chord, a tone or noise rises a little all the time; a busy loop a lot) and the
// largest within a few frames.
std::vector<std::array<bool, 3>> bandPeaks(const std::vector<BeatFrame>& frames) {
    const int64_t n = int64_t(frames.size());
    std::vector<std::array<bool, 3>> peaks(size_t(n), {false, false, false});
    std::vector<float> around;
    for (int b = 0; b < 3; ++b) {
        const double perBin = kBeatFloorPerBin * double(beatBands[b].last - beatBands[b].first + 1);
        for (int64_t i = 1; i + 1 < n; ++i) {
            const float v = frames[size_t(i)].flux[b];
            if (v <= perBin)
                continue;
            bool largest = true;
            for (int64_t j = std::max<int64_t>(0, i - kBeatPeakHalfSpan); largest && j <= std::min(n - 1, i + kBeatPeakHalfSpan); ++j)
                largest = j < i ? frames[size_t(j)].flux[b] < v : j == i || frames[size_t(j)].flux[b] <= v;
            if (!largest)
                continue;
            const int64_t from = std::max<int64_t>(0, i - kBeatMedianHalfSpan), to = std::min(n, i + kBeatMedianHalfSpan + 1);
            around.clear();
            for (int64_t j = from; j < to; ++j)
                around.push_back(frames[size_t(j)].flux[b]);
            std::nth_element(around.begin(), around.begin() + ptrdiff_t(around.size() / 2), around.end());
            peaks[size_t(i)][size_t(b)] = v > kBeatLocalMedianFactor * around[around.size() / 2] + perBin;
        }
    }
    return peaks;
}

// Which frames lie in a stretch with a beat: see kBeatRhythmSpan. All of them for inputs shorter
// than one stretch.
std::vector<bool> rhythmicFrames(const std::vector<BeatFrame>& frames) {
    const int64_t n = int64_t(frames.size());
    if (n < kBeatRhythmSpan)
        return std::vector<bool>(size_t(n), true);
    std::vector<bool> rhythmic(size_t(n), false);
    // The onset strength: the rise per bin, summed over the bands.
    std::vector<double> strength(static_cast<size_t>(n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int b = 0; b < 3; ++b)
            strength[size_t(i)] += frames[size_t(i)].flux[b] / double(beatBands[b].last - beatBands[b].first + 1);
    std::vector<double> part(kBeatRhythmSpan);
    for (int64_t start = 0;; start += kBeatRhythmSpan / 2) {
        const int64_t from = std::min(start, n - kBeatRhythmSpan);
        double mean = 0;
        for (int i = 0; i < kBeatRhythmSpan; ++i)
            mean += strength[size_t(from + i)];
        mean /= kBeatRhythmSpan;
        double energy = 0;
        for (int i = 0; i < kBeatRhythmSpan; ++i) {
            part[size_t(i)] = strength[size_t(from + i)] - mean;
            energy += part[size_t(i)] * part[size_t(i)];
        }
        double best = 0;
        for (int lag = kBeatShortestPeriod; energy > 0 && lag <= kBeatLongestPeriod; ++lag) {
            double sum = 0;
            for (int i = 0; i + lag < kBeatRhythmSpan; ++i)
                sum += part[size_t(i)] * part[size_t(i + lag)];
            best = std::max(best, sum / energy);
        }
        if (best >= kBeatLeastPeriodicity)
            std::fill(rhythmic.begin() + from, rhythmic.begin() + from + kBeatRhythmSpan, true);
        if (from + kBeatRhythmSpan >= n)
            break;
    }
    return rhythmic;
}

} // namespace

std::vector<BeatMarker> beatsFromFrames(const std::vector<BeatFrame>& frames) {
    const int64_t n = int64_t(frames.size());
    if (n < 2)
        return {};
    const auto peaks = bandPeaks(frames);
    const auto rhythmic = rhythmicFrames(frames);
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
        if (!any || !rhythmic[size_t(i)])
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

namespace {

// The pitch of the speech band of windowed frames: the strongest normalised autocorrelation at a
// period between kPitchShortestPeriod and kPitchLongestPeriod. The autocorrelation is taken of the
// band's magnitudes rather than its power: the power of a low sound (a kick, a bass note) leaking in
// at the band's lower edge falls so steeply that it would pass for a tone at the edge frequency.
class BandPitch {
  public:
    BandPitch(dsp::RealFft& fft, const std::vector<float>& window)
        : fft_(fft), magnitude_(fftLength / 2, 0.0f), zero_(fftLength / 2, 0.0f), correlation_(fftLength),
          windowCorrelation_(kPitchLongestPeriod + 2) {
        // The window's own autocorrelation, which tapers every frame's.
        for (int lag = 0; lag <= kPitchLongestPeriod + 1; ++lag) {
            double sum = 0;
            for (int i = 0; i + lag < fftLength; ++i)
                sum += double(window[size_t(i)]) * window[size_t(i + lag)];
            windowCorrelation_[size_t(lag)] = sum;
        }
        for (int lag = kPitchLongestPeriod + 1; lag >= 0; --lag)
            windowCorrelation_[size_t(lag)] /= windowCorrelation_[0];
    }
    // `power`: the frame's power in bins `first` to `last`, indexed from `first`.
    VoicePitch operator()(const float* power, int first, int last) {
        for (int k = first; k <= last; ++k)
            magnitude_[size_t(k)] = std::sqrt(power[k - first]);
        fft_.inverse(magnitude_.data(), zero_.data(), correlation_.data());
        VoicePitch pitch;
        if (correlation_[0] <= 0)
            return pitch;
        int best = 0;
        for (int lag = kPitchShortestPeriod; lag <= kPitchLongestPeriod; ++lag) {
            const float strength = normalised(lag);
            if (strength > pitch.strength) {
                pitch.strength = strength;
                best = lag;
            }
        }
        if (best == 0)
            return pitch;
        // The period between samples, from the parabola through the peak and its neighbours.
        const double a = normalised(best - 1), b = normalised(best), c = normalised(best + 1);
        const double bend = a - 2 * b + c;
        pitch.period = float(best + (bend < 0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0));
        return pitch;
    }

  private:
    float normalised(int lag) const {
        return float(correlation_[size_t(lag)] / correlation_[0] / windowCorrelation_[size_t(lag)]);
    }
    dsp::RealFft& fft_;
    std::vector<float> magnitude_, zero_, correlation_;
    std::vector<double> windowCorrelation_;
};

} // namespace

Result<std::vector<VoiceSegment>> computeVoiceSegments(const QUrl& url, double sensitivity,
                                                       const AnalysisKeepGoing& keepGoing) {
    constexpr int hop = 1024;
    constexpr int first = 13, last = 138; // 280 Hz to 3 kHz
    dsp::RealFft fft(fftLength);
    if (!fft.isValid())
        return std::vector<VoiceSegment>{};
    std::vector<float> window(fftLength), windowed(fftLength), re(fftLength / 2), im(fftLength / 2);
    dsp::hannWindow(window.data(), fftLength);
    BandPitch bandPitch(fft, window);
    std::vector<float> levels, changes;
    std::vector<VoicePitch> pitch;
    std::vector<float> power(last - first + 1), logPower(fftLength / 2), lastLogPower(fftLength / 2);
    FrameWindow stream(hop, 0);
    auto streamed = streamSound(url, keepGoing, [&](const float* x, size_t n) {
        stream.push(x, n, [&](int64_t, const float* samples, int64_t) {
            for (int i = 0; i < fftLength; ++i)
                windowed[size_t(i)] = samples[i] * window[size_t(i)];
            fft.forward(windowed.data(), re.data(), im.data());
            float level = 0, change = 0;
            for (int k = first; k <= last; ++k) {
                const float p = re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)];
                power[size_t(k - first)] = p;
                level += p;
                logPower[size_t(k)] = std::log(p + 1e-6f);
                change += std::fabs(logPower[size_t(k)] - lastLogPower[size_t(k)]);
            }
            changes.push_back(levels.empty() ? 0.0f : change / float(last - first + 1));
            logPower.swap(lastLogPower);
            levels.push_back(level);
            pitch.push_back(bandPitch(power.data(), first, last));
        });
    });
    if (!streamed)
        return Failure(streamed.error());
    return voiceSegmentsFromLevels(levels, sensitivity, changes, pitch);
}

namespace {

// Speech over music as loud as itself raises the level by a few decibels only, but its spectrum
// never rests: formants and pitch move all the time, where held notes, chords, hum and noise keep
// their spectrum from frame to frame between attacks. Frames whose spectral change (smoothed over
// about a quarter second) stands this many times above the file's usual change are speech when
// they are also a little louder than its noise level; a lower sensitivity asks more.
constexpr int kVoiceChangeHalfSpan = 5;
constexpr double kVoiceChangeLeastFactor = 1.8;
constexpr double kVoiceChangeFactorRange = 1.2;
constexpr double kVoiceChangeLeastRise = 0.5; // dB over the noise level
constexpr double kVoiceChangeLeastBaseline = 0.3;

std::vector<bool> changingFrames(const std::vector<float>& changes, const std::vector<double>& decibels,
                                 double noiseLevel, double sensitivity) {
    const int64_t n = int64_t(decibels.size());
    std::vector<bool> speech(size_t(n), false);
    if (n < 2 * kVoiceChangeHalfSpan + 1 || changes.size() != decibels.size())
        return speech;
    std::vector<double> smoothed(static_cast<size_t>(n), 0.0), around;
    for (int64_t i = 0; i < n; ++i) {
        around.assign(changes.begin() + std::max<int64_t>(0, i - kVoiceChangeHalfSpan),
                      changes.begin() + std::min(n, i + kVoiceChangeHalfSpan + 1));
        std::nth_element(around.begin(), around.begin() + ptrdiff_t(around.size() / 2), around.end());
        smoothed[size_t(i)] = around[around.size() / 2];
    }
    std::vector<double> sorted = smoothed;
    std::nth_element(sorted.begin(), sorted.begin() + n / 10, sorted.end());
    const double baseline = std::max(sorted[size_t(n / 10)], kVoiceChangeLeastBaseline);
    const double factor = kVoiceChangeLeastFactor + (1.0 - sensitivity) * kVoiceChangeFactorRange;
    for (int64_t i = 0; i < n; ++i)
        speech[size_t(i)] = smoothed[size_t(i)] > factor * baseline &&
                            decibels[size_t(i)] > std::max(noiseLevel + kVoiceChangeLeastRise, kVoiceAbsoluteFloor);
    return speech;
}

// Which frames are voiced (see kPitchLeastStrength); all of them when the pitch is not known.
std::vector<bool> voicedFrames(const std::vector<VoicePitch>& pitch, const std::vector<double>& decibels,
                               double leastLevel) {
    const int64_t n = int64_t(decibels.size());
    if (pitch.size() != decibels.size())
        return std::vector<bool>(size_t(n), true);
    std::vector<bool> voiced(size_t(n), false);
    auto strong = [&](int64_t i) {
        return pitch[size_t(i)].strength >= kPitchLeastStrength && decibels[size_t(i)] > leastLevel;
    };
    for (int64_t i = 0; i < n;) {
        if (!strong(i)) {
            ++i;
            continue;
        }
        int64_t j = i + 1;
        while (j < n && strong(j) &&
               std::fabs(pitch[size_t(j)].period - pitch[size_t(j - 1)].period) <=
                   kPitchLargestStep * pitch[size_t(j - 1)].period)
            ++j;
        if (j - i >= kVoicedLeastRun)
            std::fill(voiced.begin() + i, voiced.begin() + j, true);
        i = j;
    }
    return voiced;
}

// Whether frames `from` up to `to` are voiced enough to be speech.
bool voicedEnough(const std::vector<bool>& voiced, int64_t from, int64_t to) {
    if (to <= from)
        return false;
    const auto count = std::count(voiced.begin() + from, voiced.begin() + to, true);
    return double(count) >= kVoicedLeastShare * double(to - from);
}

// `segments` joined across pauses shorter than the hold, in time order.
std::vector<VoiceSegment> joinedAcrossPauses(std::vector<VoiceSegment> segments) {
    std::sort(segments.begin(), segments.end(),
              [](const VoiceSegment& a, const VoiceSegment& b) { return a.startTime < b.startTime; });
    std::vector<VoiceSegment> all;
    for (const VoiceSegment& s : segments) {
        if (!all.empty() && s.startTime - all.back().endTime < kVoiceHold)
            all.back().endTime = std::max(all.back().endTime, s.endTime);
        else
            all.push_back(s);
    }
    return all;
}

// `segments` with the stretches of `frames` (frames `step` seconds long) added: runs of frames
// joined across pauses shorter than the hold, each kept when voiced enough as a whole (the pauses
// of speech under music are not voiced, nor need each piece between them be); then everything
// joined again and pieces under 0.1 s dropped.
std::vector<VoiceSegment> withStretches(std::vector<VoiceSegment> segments, const std::vector<bool>& frames,
                                        const std::vector<bool>& voiced, double step) {
    const int64_t n = int64_t(frames.size());
    std::vector<VoiceSegment> runs;
    for (int64_t i = 0; i < n;) {
        if (!frames[size_t(i)]) {
            ++i;
            continue;
        }
        int64_t j = i;
        while (j < n && frames[size_t(j)])
            ++j;
        runs.push_back({double(i) * step, double(j) * step});
        i = j;
    }
    std::vector<VoiceSegment> stretches = joinedAcrossPauses(std::move(runs));
    std::erase_if(stretches, [&](const VoiceSegment& s) {
        const int64_t from = int64_t(std::llround(s.startTime / step));
        return !voicedEnough(voiced, from, std::min(n, int64_t(std::llround(s.endTime / step))));
    });
    segments.insert(segments.end(), stretches.begin(), stretches.end());
    auto all = joinedAcrossPauses(std::move(segments));
    std::erase_if(all, [](const VoiceSegment& s) { return s.endTime - s.startTime < 0.1; });
    return all;
}

} // namespace

std::vector<VoiceSegment> voiceSegmentsFromLevels(const std::vector<float>& levels, double sensitivity,
                                                  const std::vector<float>& changes,
                                                  const std::vector<VoicePitch>& pitch) {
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
    sensitivity = std::clamp(sensitivity, 0.0, 1.0);
    const double margin = kVoiceLeastMargin + (1.0 - sensitivity) * kVoiceMarginRange;
    const double onThreshold = std::max(sorted[tenth] + margin, kVoiceAbsoluteFloor);
    // Once speech has started, it lasts while the level stays within a few decibels of the start
    // threshold: the soft ends of words belong to them.
    const double offThreshold = onThreshold - kVoiceHysteresis;
    // A run of loud frames without a voice in it (a drum hit, a slammed door) is no speech.
    const auto voiced = voicedFrames(pitch, decibels, std::max(sorted[tenth] + kVoiceLeastMargin, kVoiceAbsoluteFloor));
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
        if (loud && voicedEnough(voiced, runStart, i))
            runs.push_back({double(runStart) * step, double(i) * step});
        runStart = -1;
        loud = false;
    }
    // Pauses between words and clauses are held; the pause between sentences is not.
    std::vector<VoiceSegment> joined = joinedAcrossPauses(std::move(runs));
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
    // Add the stretches whose spectrum keeps changing (speech under or over other sound), voiced a
    // little above the other sound's level.
    const auto voicedUnder =
        voicedFrames(pitch, decibels, std::max(sorted[tenth] + kVoicedUnderRise, kVoiceAbsoluteFloor));
    return withStretches(std::move(joined), changingFrames(changes, decibels, sorted[tenth], sensitivity),
                         voicedUnder, step);
}

BeatDetectionService& BeatDetectionService::shared() {
    static BeatDetectionService* service = new BeatDetectionService();
    return *service;
}

void BeatDetectionService::detectBeats(const QUrl& url, QObject* context,
                                       std::function<void(const Result<std::vector<BeatMarker>>&)> reply,
                                       std::function<void(double fraction)> progress) {
    cache_.request(
        url, context,
        AnalysisCache<std::vector<BeatMarker>>::Analysis(
            [url](const AnalysisKeepGoing& keepGoing) { return computeBeats(url, keepGoing); }),
        std::move(reply), std::move(progress));
}

AudioDuckingService& AudioDuckingService::shared() {
    static AudioDuckingService* service = new AudioDuckingService();
    return *service;
}

void AudioDuckingService::detectVoiceActivity(const QUrl& url, double sensitivity, QObject* context,
                                              std::function<void(const Result<std::vector<VoiceSegment>>&)> reply,
                                              std::function<void(double fraction)> progress) {
    cache_.request(url, context,
                   AnalysisCache<std::vector<VoiceSegment>>::Analysis(
                       [url, sensitivity](const AnalysisKeepGoing& keepGoing) {
                           return computeVoiceSegments(url, sensitivity, keepGoing);
                       }),
                   std::move(reply), std::move(progress));
}

} // namespace cutova
