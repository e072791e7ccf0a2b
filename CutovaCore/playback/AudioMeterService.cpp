/*
 * Collects what the taps measure and turns it into meter levels. installTap gives every tap the
 * same accumulator; each tick then empties it, converts the figures to decibels, applies the rise,
 * fall and hold rules and publishes the result. The smoothed and held values carry over from tick
 * to tick, and stopMetering puts them back to the floor.
 */
#include "playback/AudioMeterService.h"

#include "playback/AudioProcessingTap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace cutova {

// The figures of all taps run together: the peak is that of the loudest track, and the RMS is
// averaged over the frames of all tracks, not taken from their mixed sum.
void AudioLevelAccumulator::accumulate(float leftPeak, float rightPeak, float leftSumOfSquares,
                                       float rightSumOfSquares, int64_t frameCount) {
    std::lock_guard lock(lock_);
    figures_.leftPeak = std::max(figures_.leftPeak, leftPeak);
    figures_.rightPeak = std::max(figures_.rightPeak, rightPeak);
    figures_.leftSumOfSquares += leftSumOfSquares;
    figures_.rightSumOfSquares += rightSumOfSquares;
    figures_.sampleCount += frameCount;
}

AudioLevelAccumulator::Reading AudioLevelAccumulator::readAndReset() {
    // Reading and zeroing happen under one lock, so a buffer added meanwhile lands wholly in this
    // reading or in the next.
    std::lock_guard lock(lock_);
    return std::exchange(figures_, Reading{});
}

AudioMeterService::AudioMeterService(Scheduler& scheduler)
    : scheduler_(scheduler), accumulator_(std::make_shared<AudioLevelAccumulator>()) {}

AudioMeterService::~AudioMeterService() = default;

std::shared_ptr<AudioMix> AudioMeterService::installTap(const AudioMix* mix,
                                                        const std::vector<int32_t>& trackIDs,
                                                        const TrackChains& chains) {
    auto result = std::make_shared<AudioMix>();
    std::set<int32_t> present;
    if (mix)
        for (const auto& p : mix->inputParameters) {
            if (!p) continue;
            // A copy: the given mix may be playing, and its parameters are read on the render thread.
            result->inputParameters.push_back(std::make_shared<AudioMixInputParameters>(*p));
            present.insert(p->trackID());
        }
    // insert reports true only for an ID not seen before, so a track already in the mix, or listed
    // twice, gets no second parameters object.
    for (int32_t id : trackIDs)
        if (present.insert(id).second)
            result->inputParameters.push_back(std::make_shared<AudioMixInputParameters>(id));

    // One tap per track, on its first parameters object: the renderer runs only that one, and a
    // second tap would run the same processors twice.
    std::set<int32_t> tapped;
    for (const auto& p : result->inputParameters) {
        if (!tapped.insert(p->trackID()).second) {
            p->setTap(nullptr);
            continue;
        }
        std::vector<AudioProcessorChain> trackChains;
        if (const auto found = chains.find(p->trackID()); found != chains.end()) trackChains = found->second;
        p->setTap(std::make_shared<AudioProcessingTap>(accumulator_, std::move(trackChains)));
    }
    return result;
}

void AudioMeterService::startMetering() {
    if (meterTimer_.isActive()) return;
    isActive = true;
    meterTimer_ = scheduler_.every(tickInterval, [this] { updateLevels(); });
    updateLevels(); // the first tick comes at once
}

// The timer is cancelled first so that no tick follows the reset. Clearing lastUpdateTime_ keeps
// the pause out of the next tick's dt; the hold times can stay, because the first tick finds the
// holds at the floor and renews them.
void AudioMeterService::stopMetering() {
    meterTimer_.cancel();
    accumulator_->readAndReset();
    levels = AudioLevels{};
    isActive = false;
    leftPeakHold_ = rightPeakHold_ = AudioLevels::floor;
    smoothedLeftRMS_ = smoothedRightRMS_ = AudioLevels::floor;
    lastUpdateTime_.reset();
}

namespace {
// The inner limit keeps log10 away from 0. Half of full scale, 0.5, gives about -6 dB; silence
// gives -200, which is raised to -50.
float decibels(float x) {
    return std::max(20.0f * std::log10(std::max(x, 1e-10f)), AudioLevels::floor);
}

// Moves s towards the target by at most rate times dt, without passing it. At 1/15 s a tick that
// is about 13.3 dB up but only 2 dB down, so -50 reaches -10 in about three ticks.
void smooth(float& s, float target, float dt) {
    if (s < target)
        s = std::min(s + AudioMeterService::rmsRiseDbPerSecond * dt, target);
    else
        s = std::max(std::max(s - AudioMeterService::rmsFallDbPerSecond * dt, target), AudioLevels::floor);
}

// A peak equal to the hold also renews it. After 1.5 s without one the hold sinks about 1.3 dB a
// tick; heldSince stays put meanwhile, so it keeps sinking until a peak meets it.
void hold(float& h, double& heldSince, float peak, double now, float dt) {
    if (h <= peak) {
        h = peak;
        heldSince = now;
    } else if (now - heldSince > AudioMeterService::peakHoldSeconds) {
        h = std::max(h - AudioMeterService::peakDecayDbPerSecond * dt, AudioLevels::floor);
    }
}
} // namespace

void AudioMeterService::updateLevels() {
    const AudioLevelAccumulator::Reading r = accumulator_->readAndReset();
    const double now = std::chrono::duration<double>(scheduler_.now()).count();
    // The first tick has no earlier time to measure from and assumes 1/30 s, which lets the RMS
    // rise by at most about 6.7 dB.
    const float dt = lastUpdateTime_ ? float(now - *lastUpdateTime_) : 1.0f / 30.0f;
    lastUpdateTime_ = now;

    float peakL = AudioLevels::floor, peakR = AudioLevels::floor;
    float rmsL = AudioLevels::floor, rmsR = AudioLevels::floor;
    // With no frames since the last tick the targets stay at the floor, so the meter sinks
    // gradually, and the division by the count is never by 0.
    if (r.sampleCount >= 1) {
        const float count = float(r.sampleCount);
        peakL = decibels(r.leftPeak);
        peakR = decibels(r.rightPeak);
        rmsL = decibels(std::sqrt(r.leftSumOfSquares / count));
        rmsR = decibels(std::sqrt(r.rightSumOfSquares / count));
    }
    smooth(smoothedLeftRMS_, rmsL, dt);
    smooth(smoothedRightRMS_, rmsR, dt);
    hold(leftPeakHold_, leftPeakHoldTime_, peakL, now, dt);
    hold(rightPeakHold_, rightPeakHoldTime_, peakR, now, dt);

    const AudioLevels next{leftPeakHold_, rightPeakHold_, smoothedLeftRMS_, smoothedRightRMS_};
    if (next != *levels) levels = next;
}

} // namespace cutova
