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

// Where the attack lies near the frame starting at `c`: of the 64-sample blocks from 512 samples
// before the frame to the end of its window, the one whose energy rises most over the 256 samples
// before it, and in it the loudest sample. The loudest block alone would often be the tail of an
// earlier, louder hit (a kick ringing under the snare that follows it).
int64_t attackNear(const FrameWindow& stream, int64_t c) {
    constexpr int block = 64, before = 4;
    const int64_t start = std::max<int64_t>(0, c - 512);
    const int count = int((c + fftLength - start) / block);
    std::array<float, (fftLength + 512) / block> energy{};
    float loudest = 0;
    for (int j = 0; j < count; ++j) {
        for (int64_t i = start + j * block; i < start + (j + 1) * block; ++i)
            energy[size_t(j)] += stream.at(i) * stream.at(i);
        loudest = std::max(loudest, energy[size_t(j)]);
    }
    // Rises out of near silence count only as far as a floor under the loudest block.
    const float floor = 1e-3f * loudest + 1e-12f;
    int best = 0;
    float bestRise = 0;
    for (int j = 0; j < count; ++j) {
        float earlier = 0;
        for (int k = std::max(0, j - before); k < j; ++k)
            earlier += energy[size_t(k)];
        earlier = j > 0 ? earlier / float(std::min(j, before)) : energy[0];
        const float rise = energy[size_t(j)] / (earlier + floor);
        if (rise > bestRise) {
            bestRise = rise;
            best = j;
        }
    }
    int64_t onset = start + best * block;
    float peak = 0;
    for (int64_t i = start + best * block; i < start + (best + 1) * block; ++i)
        if (std::fabs(stream.at(i)) > peak) {
            peak = std::fabs(stream.at(i));
            onset = i;
        }
    return onset;
}

// Beats (note onsets), after the SuperFlux method: the log-compressed levels of bands
// kBeatBandsPerOctave to the octave rise against the loudest of each band and its
// kBeatMaxFilterHalfWidth neighbours either side in the frame before, so a gliding pitch does not
// rise; the rises summed over the bands peak at an onset. A peak counts when it is the largest
// within kBeatPeakHalfSpan frames either side, exceeds kBeatMedianFactor times the median rise from
// kBeatAroundBefore frames before to kBeatAroundAfter after by kBeatDelta (noise and held sounds
// rise a little all the time), and its sound reaches within kBeatFloorDb of the loudness around it.
// Every peak is judged on its own, the same way at every length of file. Read at the gain of the
// loudness around them, noise, surf and a murmur rise by chance, once in a few minutes, up to about
// 3.9 over that median, and so does a vibrato of most of a semitone at its steepest; all but a few
// in a thousand notes, soft ones among loud ones too, rise by more than 4.
// The range above kBeatHighBandHz is also judged on its own, the same way but against its own
// rises and within kBeatHighFloorDb of its own loudness: a closed hat, a shaker or a triangle
// played softly among loud kicks, snares, a bass line or a tutti rises there while adding little
// to the whole. Its levels are taken over the middle kBeatHighLength samples of the frame, with
// the time to tell a hat of a few milliseconds from the snare's tail it falls on. A hat in that
// tail rises by only 3 to 5, where the noise of the tail rises by well under 1: the top range's
// rise must clear kBeatHighMedianFactor times its median by kBeatHighDelta, and the range's level
// over the frame's middle must grow by kBeatHighLeastStepDb from the frame before: where a
// consonant's hiss changes colour (some bands up, as many down) the range rises without an attack.
constexpr int kBeatHop = 512;
constexpr double kBeatLowestHz = 30;
constexpr double kBeatHighestHz = 17000;
constexpr double kBeatBandsPerOctave = 24;
constexpr double kBeatLowBandHz = 260;
constexpr double kBeatHighBandHz = 3000;
constexpr int kBeatHighLength = 1024;
constexpr double kBeatHighFloorDb = 40;
constexpr double kBeatHighMedianFactor = 2.0;
constexpr double kBeatHighDelta = 3.0;
constexpr double kBeatHighLeastStepDb = 1.0;
constexpr int kBeatMaxFilterHalfWidth = 1;
constexpr int kBeatPeakHalfSpan = 3;
constexpr int kBeatAroundBefore = 9;
constexpr int kBeatAroundAfter = 6;
constexpr double kBeatMedianFactor = 1.25;
constexpr double kBeatDelta = 4.0;
constexpr double kBeatFloorDb = 18;
// The loudness a frame is heard against is that of the stretch of kBeatAroundSeconds around it
// (the quietest such stretch that holds it; at the file's ends, down to kBeatAroundLeastSeconds):
// the level a share kBeatLoudShare of its frames exceeds, at most kBeatQuieterReachDb under the
// whole file's. A second is as short as a passage of music gets: with longer stretches a soft
// passage of a second or two between loud ones was heard against them, and lost its notes.
constexpr double kBeatAroundSeconds = 1.0;
constexpr double kBeatAroundLeastSeconds = 0.75;
constexpr double kBeatLoudShare = 0.01;
constexpr double kBeatQuieterReachDb = 40;
// Levels are compressed as log10(1 + gain x magnitude) at gains kBeatGainStepDb apart, from 1 up;
// each frame's rises are read at the gain that brings the loudness around it (decibels of a
// full-scale sine's RMS) to kBeatLoudness, so a soft passage rises as much as a loud one.
constexpr int kBeatGains = 7;
constexpr double kBeatGainStepDb = 10;
constexpr double kBeatLoudness = -10;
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

namespace {

// The log-filtered spectrum of the beat analysis: triangular bands, kBeatBandsPerOctave to the
// octave from kBeatLowestHz to kBeatHighestHz (fewer at the bottom, where an FFT bin is wider than a
// band), each the weighted sum of its bins' magnitudes.
class LogBands {
  public:
    // Over frames of `length` samples.
    explicit LogBands(int length = fftLength) {
        const double binHz = double(analysisRate) / length;
        std::vector<int> edges;
        for (double f = kBeatLowestHz; f <= kBeatHighestHz; f *= std::pow(2.0, 1.0 / kBeatBandsPerOctave)) {
            const int bin = int(std::lround(f / binHz));
            if (edges.empty() || bin != edges.back())
                edges.push_back(bin);
        }
        for (size_t i = 1; i + 1 < edges.size(); ++i) {
            Band band{edges[i - 1], {}};
            for (int k = edges[i - 1]; k < edges[i + 1]; ++k)
                band.weights.push_back(k < edges[i] ? float(k - edges[i - 1]) / float(edges[i] - edges[i - 1])
                                                    : 1.0f - float(k - edges[i]) / float(edges[i + 1] - edges[i]));
            if (edges[i] * binHz < kBeatLowBandHz)
                ++lowCount_;
            if (edges[i] * binHz < kBeatHighBandHz)
                ++highFirst_;
            bands_.push_back(std::move(band));
        }
    }
    int count() const { return int(bands_.size()); }
    // The bands below kBeatLowBandHz come first.
    int lowCount() const { return lowCount_; }
    // The first band from kBeatHighBandHz up.
    int highFirst() const { return highFirst_; }
    void apply(const float* magnitude, float* out) const {
        for (size_t b = 0; b < bands_.size(); ++b) {
            float sum = 0;
            const Band& band = bands_[b];
            for (size_t k = 0; k < band.weights.size(); ++k)
                sum += band.weights[k] * magnitude[size_t(band.first) + k];
            out[b] = sum;
        }
    }

  private:
    struct Band {
        int first;
        std::vector<float> weights;
    };
    std::vector<Band> bands_;
    int lowCount_ = 0;
    int highFirst_ = 0;
};

// A frame's rises at every compression gain (the gain is chosen once the file's loudness is known)
// and its level.
struct GainedFrame {
    std::array<float, kBeatGains> flux{}, lowFlux{}, highFlux{};
    float level = 0;     // decibels, full-scale sine RMS at about 0
    float highLevel = 0; // the same above kBeatHighBandHz
    float highMiddleLevel = 0; // the same over the frame's middle, in decibels of its own scale
    int64_t onsetSample = 0;
};

// The level of a frame from its magnitudes: 10 log10 of their summed squares, less that of a
// full-scale sine's RMS (2 N² for this transform's scaling).
float frameLevel(const float* magnitude, int bins, int first = 1) {
    double sum = 0;
    for (int k = first; k < bins; ++k)
        sum += double(magnitude[k]) * magnitude[k];
    return float(10.0 * std::log10(sum + 1e-9) - 10.0 * std::log10(2.0 * fftLength * fftLength));
}

// The level that a share kBeatLoudShare of `levels` exceeds.
double loudLevel(std::vector<float> levels) {
    const size_t top = std::min(levels.size() - 1, size_t((1 - kBeatLoudShare) * double(levels.size())));
    std::nth_element(levels.begin(), levels.begin() + ptrdiff_t(top), levels.end());
    return levels[top];
}

// The loudness each frame is heard against: of the stretches kBeatAroundSeconds long that hold the
// frame, the quietest one's loudness (the level a share kBeatLoudShare of its frames exceeds). So
// a soft passage after or before a loud one, or between two, is heard at its own loudness once it
// lasts that long, and a loud note at its own, however soft the music around it. At the file's
// start and end a stretch is cut short by the file, down to kBeatAroundLeastSeconds: a soft
// passage that ends a file (or opens it) has no more sound after it (before it) to be heard
// against. No frame is heard more than kBeatQuieterReachDb under the whole file's loudness:
// silence between passages stays silence.
std::vector<double> loudnessAround(const std::vector<float>& levels) {
    const int64_t n = int64_t(levels.size());
    const double file = loudLevel(levels);
    const int64_t span = int64_t(std::lround(kBeatAroundSeconds * analysisRate / kBeatHop));
    const int64_t least =
        std::min(n, int64_t(std::lround(kBeatAroundLeastSeconds * analysisRate / kBeatHop)));
    std::vector<double> around(size_t(n), file);
    if (least < 1) return around;
    // Stretches [from, to) every kStride frames: those cut short at the start, the full ones, those
    // cut short at the end, and the last ones at each end.
    constexpr int64_t kStride = 8;
    std::vector<std::pair<int64_t, int64_t>> stretches;
    for (int64_t to = least; to < std::min(span, n); to += kStride)
        stretches.emplace_back(0, to);
    for (int64_t from = 0; from + least <= n; from += kStride)
        stretches.emplace_back(from, std::min(n, from + span));
    stretches.emplace_back(std::max<int64_t>(0, n - span), n);
    stretches.emplace_back(n - least, n);
    stretches.emplace_back(0, least);
    std::vector<double> quietest(size_t(n), std::numeric_limits<double>::infinity());
    for (const auto& [from, to] : stretches) {
        const double level = loudLevel({levels.begin() + from, levels.begin() + to});
        for (int64_t i = from; i < to; ++i)
            quietest[size_t(i)] = std::min(quietest[size_t(i)], level);
    }
    for (int64_t i = 0; i < n; ++i)
        around[size_t(i)] = std::max(quietest[size_t(i)], file - kBeatQuieterReachDb);
    return around;
}

} // namespace

Result<std::vector<BeatMarker>> computeBeats(const QUrl& url, const AnalysisKeepGoing& keepGoing) {
    constexpr int bins = fftLength / 2;
    dsp::RealFft fft(fftLength);
    if (!fft.isValid())
        return std::vector<BeatMarker>{};
    static const LogBands bands;
    const int count = bands.count();
    std::vector<float> window(fftLength), windowed(fftLength), re(bins), im(bins), magnitude(bins);
    std::vector<float> banded(static_cast<size_t>(count));
    dsp::hannWindow(window.data(), fftLength);
    // Compressed band levels of this and the previous frame, per gain; the previous widened by the
    // maximum across neighbouring bands.
    std::vector<float> levels(size_t(count) * kBeatGains);
    std::vector<float> reach(size_t(count) * kBeatGains);
    std::vector<GainedFrame> frames;
    // The top range over the frame's middle: its own transform, window and bands (magnitudes
    // doubled to the scale of the whole frame's), and its compressed levels as above.
    dsp::RealFft highFft(kBeatHighLength);
    if (!highFft.isValid())
        return std::vector<BeatMarker>{};
    static const LogBands highBands(kBeatHighLength);
    const int highCount = highBands.count(), highFirst = highBands.highFirst();
    std::vector<float> highWindow(kBeatHighLength), highWindowed(kBeatHighLength), highRe(kBeatHighLength / 2),
        highIm(kBeatHighLength / 2), highMagnitude(kBeatHighLength / 2), highBanded(static_cast<size_t>(highCount));
    dsp::hannWindow(highWindow.data(), kBeatHighLength);
    std::vector<float> highLevels(size_t(highCount) * kBeatGains), highReach(size_t(highCount) * kBeatGains);
    const int highBin = int(std::lround(kBeatHighBandHz * fftLength / analysisRate));
    FrameWindow stream(kBeatHop, kBeatHop);
    auto streamed = streamSound(url, keepGoing, [&](const float* x, size_t n) {
        stream.push(x, n, [&](int64_t f, const float* samples, int64_t c) {
            for (int i = 0; i < fftLength; ++i)
                windowed[size_t(i)] = samples[i] * window[size_t(i)];
            fft.forward(windowed.data(), re.data(), im.data());
            for (int k = 0; k < bins; ++k)
                magnitude[size_t(k)] = std::sqrt(re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)]);
            bands.apply(magnitude.data(), banded.data());
            GainedFrame frame;
            frame.level = frameLevel(magnitude.data(), bins);
            for (int g = 0; g < kBeatGains; ++g) {
                const float gain = std::pow(10.0f, float(g) * float(kBeatGainStepDb) / 20.0f);
                float* now = levels.data() + size_t(g) * size_t(count);
                const float* before = reach.data() + size_t(g) * size_t(count);
                float rise = 0, low = 0;
                for (int b = 0; b < count; ++b) {
                    now[b] = std::log10(1.0f + gain * banded[size_t(b)]);
                    const float up = f > 0 ? std::max(0.0f, now[b] - before[b]) : 0.0f;
                    rise += up;
                    if (b < bands.lowCount())
                        low += up;
                }
                frame.flux[size_t(g)] = rise;
                frame.lowFlux[size_t(g)] = low;
                // The next frame rises against the loudest of each band and its neighbours here, so
                // a partial gliding into a neighbouring band (vibrato, a sung pitch) does not rise.
                float* next = reach.data() + size_t(g) * size_t(count);
                for (int b = 0; b < count; ++b) {
                    float most = now[b];
                    for (int d = 1; d <= kBeatMaxFilterHalfWidth; ++d) {
                        if (b - d >= 0) most = std::max(most, now[b - d]);
                        if (b + d < count) most = std::max(most, now[b + d]);
                    }
                    next[b] = most;
                }
            }
            frame.highLevel = frameLevel(magnitude.data(), bins, highBin);
            const float* middle = samples + (fftLength - kBeatHighLength) / 2;
            for (int i = 0; i < kBeatHighLength; ++i)
                highWindowed[size_t(i)] = middle[i] * highWindow[size_t(i)];
            highFft.forward(highWindowed.data(), highRe.data(), highIm.data());
            for (int k = 0; k < kBeatHighLength / 2; ++k)
                highMagnitude[size_t(k)] =
                    2.0f * std::sqrt(highRe[size_t(k)] * highRe[size_t(k)] + highIm[size_t(k)] * highIm[size_t(k)]);
            highBands.apply(highMagnitude.data(), highBanded.data());
            double highMiddlePower = 0;
            for (int k = highBin * kBeatHighLength / fftLength; k < kBeatHighLength / 2; ++k)
                highMiddlePower += double(highMagnitude[size_t(k)]) * highMagnitude[size_t(k)];
            frame.highMiddleLevel = float(10.0 * std::log10(highMiddlePower + 1e-9));
            for (int g = 0; g < kBeatGains; ++g) {
                const float gain = std::pow(10.0f, float(g) * float(kBeatGainStepDb) / 20.0f);
                float* now = highLevels.data() + size_t(g) * size_t(highCount);
                float* before = highReach.data() + size_t(g) * size_t(highCount);
                float rise = 0;
                for (int b = highFirst; b < highCount; ++b) {
                    now[b] = std::log10(1.0f + gain * highBanded[size_t(b)]);
                    if (f > 0)
                        rise += std::max(0.0f, now[b] - before[b]);
                }
                frame.highFlux[size_t(g)] = rise;
                for (int b = highFirst; b < highCount; ++b) {
                    float most = now[b];
                    for (int d = 1; d <= kBeatMaxFilterHalfWidth; ++d) {
                        if (b - d >= highFirst) most = std::max(most, now[b - d]);
                        if (b + d < highCount) most = std::max(most, now[b + d]);
                    }
                    before[b] = most;
                }
            }
            frame.onsetSample = attackNear(stream, c);
            frames.push_back(frame);
        });
    });
    if (!streamed)
        return Failure(streamed.error());
    if (frames.size() < 2)
        return std::vector<BeatMarker>{};
    // Each frame is read at the gain, and judged against the floor, of the loudness around it.
    std::vector<float> frameLevels;
    frameLevels.reserve(frames.size());
    for (const GainedFrame& f : frames)
        frameLevels.push_back(f.level);
    const std::vector<double> loudness = loudnessAround(frameLevels);
    for (size_t i = 0; i < frames.size(); ++i)
        frameLevels[i] = frames[i].highLevel;
    const std::vector<double> highLoudness = loudnessAround(frameLevels);
    std::vector<BeatFrame> beatFrames;
    beatFrames.reserve(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const GainedFrame& f = frames[i];
        const double step =
            std::clamp((kBeatLoudness - loudness[i]) / kBeatGainStepDb, 0.0, double(kBeatGains - 1));
        const int below = std::min(kBeatGains - 2, int(step));
        const float share = float(step - below);
        BeatFrame b;
        b.flux = (1 - share) * f.flux[size_t(below)] + share * f.flux[size_t(below + 1)];
        b.lowFlux = (1 - share) * f.lowFlux[size_t(below)] + share * f.lowFlux[size_t(below + 1)];
        b.highFlux = (1 - share) * f.highFlux[size_t(below)] + share * f.highFlux[size_t(below + 1)];
        b.highLevel = float(f.highLevel - highLoudness[i]);
        b.highStep = i > 0 ? f.highMiddleLevel - frames[i - 1].highMiddleLevel : 0.0f;
        b.level = float(f.level - loudness[i]);
        b.onsetSample = f.onsetSample;
        beatFrames.push_back(b);
    }
    return beatsFromFrames(beatFrames);
}

std::vector<BeatMarker> beatsFromFrames(const std::vector<BeatFrame>& frames) {
    const int64_t n = int64_t(frames.size());
    if (n < 2)
        return {};
    auto flux = [&](int64_t i) { return frames[size_t(i)].flux; };
    struct Onset {
        int64_t frame;
        float strength;
    };
    std::vector<Onset> onsets;
    std::vector<float> around;
    // Whether frame `i` is an onset by the rises `rise` of the frames and their levels `level`,
    // which must come within `floorDb` of the loudness around, the rise clearing `factor` times
    // the median of the rises around by `delta`.
    auto peaks = [&](int64_t i, auto rise, auto level, double floorDb, double factor, double delta) {
        const float v = rise(i);
        if (v <= 0)
            return false;
        // The largest rise around (ties go to the earlier frame).
        for (int64_t j = std::max<int64_t>(0, i - kBeatPeakHalfSpan); j <= std::min(n - 1, i + kBeatPeakHalfSpan); ++j)
            if (j < i ? rise(j) >= v : j > i && rise(j) > v)
                return false;
        // Clear of the rises around it: their median, which the other hits of a busy loop near it
        // do not raise the way they raise a mean.
        around.clear();
        const int64_t from = std::max<int64_t>(0, i - kBeatAroundBefore), to = std::min(n, i + kBeatAroundAfter + 1);
        for (int64_t j = from; j < to; ++j)
            around.push_back(rise(j));
        std::nth_element(around.begin(), around.begin() + ptrdiff_t(around.size() / 2), around.end());
        const double typical = around[around.size() / 2];
        // Loud enough for its surroundings: the frame or those just after it.
        float loudest = level(i);
        for (int64_t j = i + 1; j <= std::min(n - 1, i + 2); ++j)
            loudest = std::max(loudest, level(j));
        return v >= factor * typical + delta && loudest >= -floorDb;
    };
    for (int64_t i = 1; i < n; ++i) {
        const float v = flux(i);
        if (v <= 0)
            continue;
        // The whole sound rises, or its top range does, growing louder.
        const bool accepted =
            peaks(i, flux, [&](int64_t j) { return frames[size_t(j)].level; }, kBeatFloorDb, kBeatMedianFactor,
                  kBeatDelta) ||
            (frames[size_t(i)].highStep >= kBeatHighLeastStepDb &&
             peaks(i, [&](int64_t j) { return frames[size_t(j)].highFlux; },
                   [&](int64_t j) { return frames[size_t(j)].highLevel; }, kBeatHighFloorDb, kBeatHighMedianFactor,
                   kBeatHighDelta));
        if (!accepted)
            continue;
        if (!onsets.empty() && i - onsets.back().frame <= 3) {
            if (v > onsets.back().strength)
                onsets.back() = {i, v};
            continue;
        }
        onsets.push_back({i, v});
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
        // A rise that peaks in the low bands too (a kick, a bass note) is strong whatever its size.
        const bool lowPeak = f.lowFlux > 0 && f.lowFlux > frames[size_t(o.frame - 1)].lowFlux &&
                             (o.frame + 1 >= n || f.lowFlux >= frames[size_t(o.frame + 1)].lowFlux);
        const bool strong = o.strength >= threshold || lowPeak;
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
