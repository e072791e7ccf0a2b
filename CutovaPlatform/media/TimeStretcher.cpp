/*
 * Output leaves in finished hops: process copies from the current hop and calls makeHop when it is
 * used up. makeHop chooses the input window that correlates best with what followed the last one,
 * adds its rising half to the saved falling half and saves its own falling half for the next hop.
 * ensureInput slides a fixed input buffer forward underneath, addressed by absolute sample
 * positions counted from the last reset. All of this state lasts between calls, so the output does
 * not depend on how it is divided into process calls.
 */
#include "media/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace cutova {

namespace {
// Input kept: a window plus the search span on both sides plus a window of continuation, plus
// the farthest one hop can advance at the highest tempo.
constexpr int kBufferSize = 8 * TimeStretcher::kWindow + 4 * TimeStretcher::kSearch;
} // namespace

TimeStretcher::TimeStretcher()
    : window_(kWindow), inL_(kBufferSize), inR_(kBufferSize), tailL_(kHop), tailR_(kHop), hopL_(kHop),
      hopR_(kHop) {
    // Dividing by kWindow rather than kWindow - 1 makes entries i and i + kHop add up to 1, e.g.
    // 0.5 + 0.5 at 256 and 768, so overlapped hops keep their level.
    for (int i = 0; i < kWindow; ++i)
        window_[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kWindow));
    reset(1.0);
}

void TimeStretcher::reset(double tempo) {
    tempo_ = std::clamp(tempo, 0.25, 4.0);
    bufferStart_ = bufferEnd_ = 0;
    nominal_ = 0;
    previous_ = -1;
    // Marks the hop as used up, so the next process call makes a new one. Input pulled ahead but
    // not yet played is forgotten here; the source is not wound back.
    hopRead_ = kHop;
    std::fill(tailL_.begin(), tailL_.end(), 0.0f);
    std::fill(tailR_.begin(), tailR_.end(), 0.0f);
}

void TimeStretcher::ensureInput(Source& source, int64_t untilAbsolute) {
    if (untilAbsolute <= bufferEnd_) return;
    // Drop what no later window can reach: everything before the earliest search start.
    const int64_t keepFrom =
        std::max<int64_t>(bufferStart_, std::min<int64_t>(int64_t(nominal_) - kSearch,
                                                          previous_ < 0 ? bufferStart_ : previous_ + kHop));
    // At high tempo the continuation of the previous window lies before the search range and is
    // still needed for matching: with tempo 2, a previous window at 1000 and nominal 2024, this
    // keeps from min(1768, 1512) = 1512.
    if (keepFrom > bufferStart_) {
        const size_t drop = size_t(keepFrom - bufferStart_);
        const size_t keep = size_t(bufferEnd_ - keepFrom);
        std::memmove(inL_.data(), inL_.data() + drop, keep * sizeof(float));
        std::memmove(inR_.data(), inR_.data() + drop, keep * sizeof(float));
        bufferStart_ = keepFrom;
    }
    const int64_t want = std::min<int64_t>(untilAbsolute, bufferStart_ + kBufferSize);
    const int n = int(want - bufferEnd_);
    if (n > 0) {
        source.pull(inL_.data() + (bufferEnd_ - bufferStart_), inR_.data() + (bufferEnd_ - bufferStart_), n);
        bufferEnd_ = want;
    }
}

void TimeStretcher::makeHop(Source& source) {
    const int64_t target = int64_t(std::llround(nominal_));
    int64_t chosen = target;
    if (previous_ < 0) {
        ensureInput(source, target + kWindow);
        // First window: its rising half goes out unwindowed, so the sound starts at full level.
        for (int i = 0; i < kHop; ++i) {
            hopL_[size_t(i)] = at(inL_, chosen + i);
            hopR_[size_t(i)] = at(inR_, chosen + i);
        }
    } else {
        // The input that naturally follows the previous window, which the new one should match.
        const int64_t natural = previous_ + kHop;
        ensureInput(source, std::max(target + kSearch + kWindow, natural + kHop));
        const int64_t lo = std::max<int64_t>(bufferStart_, target - kSearch);
        const int64_t hi = target + kSearch;
        // Plain correlation of the channel sums, on every second sample to halve the work. Ties
        // keep the earliest candidate, so in digital silence the first position searched wins.
        double best = -1e300;
        for (int64_t c = lo; c <= hi; ++c) {
            double score = 0;
            for (int i = 0; i < kHop; i += 2) {
                const float a = at(inL_, c + i) + at(inR_, c + i);
                const float b = at(inL_, natural + i) + at(inR_, natural + i);
                score += double(a) * double(b);
            }
            if (score > best) {
                best = score;
                chosen = c;
            }
        }
        for (int i = 0; i < kHop; ++i) {
            const float w = window_[size_t(i)];
            hopL_[size_t(i)] = tailL_[size_t(i)] + w * at(inL_, chosen + i);
            hopR_[size_t(i)] = tailR_[size_t(i)] + w * at(inR_, chosen + i);
        }
    }
    for (int i = 0; i < kHop; ++i) {
        const float w = window_[size_t(kHop + i)];
        tailL_[size_t(i)] = w * at(inL_, chosen + kHop + i);
        tailR_[size_t(i)] = w * at(inR_, chosen + kHop + i);
    }
    previous_ = chosen;
    // Advances from the nominal position, not the chosen one, so search shifts never add up to
    // drift: at tempo 1.5 each hop moves it by 768.
    nominal_ += tempo_ * kHop;
    hopRead_ = 0;
}

void TimeStretcher::process(Source& source, float* left, float* right, int frames) {
    int written = 0;
    while (written < frames) {
        if (hopRead_ >= kHop) makeHop(source);
        const int n = std::min(frames - written, kHop - hopRead_);
        std::memcpy(left + written, hopL_.data() + hopRead_, size_t(n) * sizeof(float));
        std::memcpy(right + written, hopR_.data() + hopRead_, size_t(n) * sizeof(float));
        hopRead_ += n;
        written += n;
    }
}

} // namespace cutova
