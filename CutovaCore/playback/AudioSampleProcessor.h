// AudioSampleProcessor: the family of clip audio effects (equaliser, echo, noise reduction,
// pitch shift, reverb) that the audio taps run over one channel of one track, in place.
//
// Threads: a processor's parameters are properties that any thread may read and write, guarded
// by a small lock of the processor's own and copied once at the start of every `process` call,
// so a change takes effect with the next buffer. `prepare`, `process`, `reset` and `latency`
// belong to the one thread that runs the processor's tap. Every parameter is clamped to its
// catalogue range when set (a value that is not a finite number becomes the default), so no
// setting can make a filter or a delay line grow without bound.
#pragma once

#include "foundation/SpinLock.h"
#include "model/EffectType.h"

#include <cstdint>
#include <mutex>

namespace cutova {

class AudioSampleProcessor {
  public:
    virtual ~AudioSampleProcessor() = default;

    // The rate the samples will arrive at: sizes the delay lines and filters for it and clears
    // the running state. Allocates; called before the first buffer and when the rate changes,
    // never per buffer. A rate that is not a positive finite number is ignored.
    virtual void prepare(float sampleRate) = 0;
    // Transforms `frameCount` samples of one channel in place; the next call continues the
    // same signal. Allocates nothing.
    virtual void process(float* samples, int64_t frameCount) = 0;
    // Clears the running state (filter memories, delay lines, rings); the parameters stay.
    virtual void reset() = 0;
    // How many samples the output lags the input, at the parameters of this moment.
    virtual int64_t latency() const { return 0; }
    // Still learning from the start of its signal (noise reduction learns the noise of its clip's
    // first quarter second). The tap feeds such a processor its clip's first stretch before
    // anything else, so play that starts mid-clip sounds as play from the clip's start.
    virtual bool isLearning() const { return false; }
};

// Makes every sample that is not a finite number silence (0), in place. Each processor runs it
// over its input first: one NaN from a damaged decode would otherwise live on in a filter's
// memory, a delay line or a spectrum and silence or poison the rest of the clip. Any thread.
void silenceNonFinite(float* samples, int64_t count);

// The value a processor runs with for parameter `key` of `kind`: `value` clamped to the
// catalogue's range, or the catalogue's default when `value` is not finite. Any thread.
float clampedAudioParameter(EffectType kind, const char* key, double value);

// One effect parameter of a processor, clamped when written. Reads and writes from other threads
// take the processor's lock; `process` copies `value` while it holds that lock itself.
class ProcessorParameter {
  public:
    ProcessorParameter(SpinLock& lock, EffectType kind, const char* key, double initial)
        : value(clampedAudioParameter(kind, key, initial)), lock_(lock), kind_(kind), key_(key) {}

    float get() const {
        std::lock_guard guard(lock_);
        return value;
    }
    // `alsoSet`, when given, is set to true under the same lock (a "coefficients are stale" flag).
    void set(double v, bool* alsoSet = nullptr) {
        const float clamped = clampedAudioParameter(kind_, key_, v);
        std::lock_guard guard(lock_);
        value = clamped;
        if (alsoSet) *alsoSet = true;
    }

    float value; // guarded by the lock

  private:
    SpinLock& lock_;
    EffectType kind_;
    const char* key_;
};

} // namespace cutova
