/*
 * Designs three second-order filters for a sample rate and runs mono samples through them in turn.
 * The constructor reduces each design to normalised coefficients; process then passes each sample
 * through high-pass, bell and low-pass, whose delay values persist, so blocks of one signal must
 * arrive in order.
 */
#include "dsp/VocalEqualizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cutova::dsp {

namespace {

struct Coefficients {
    double b0, b1, b2, a0, a1, a2;
};

// Second-order sections after R. Bristow-Johnson's audio equaliser formulas.
Coefficients highPass(double fs, double f0, double q) {
    const double w = 2 * std::numbers::pi * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Coefficients lowPass(double fs, double f0, double q) {
    const double w = 2 * std::numbers::pi * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Coefficients bell(double fs, double f0, double octaves, double gainDb) {
    // The boost multiplies above and divides below, so each side takes half the decibels: 8 dB
    // gives a = 1.585 and a gain at f0 of a * a = 2.51.
    const double a = std::pow(10.0, gainDb / 40), w = 2 * std::numbers::pi * f0 / fs;
    const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2 * octaves * w / std::sin(w));
    const double c = std::cos(w);
    return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}

} // namespace

float VocalEqualizer::Biquad::run(float x) {
    const double y = b0 * x + z1;
    // This needs the old z2, so it must run before the next line replaces it.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return float(y);
}

VocalEqualizer::VocalEqualizer(double sampleRate) {
    const double q = std::sqrt(0.5);
    const double nyquistGuard = sampleRate * 0.45; // a low-pass above Nyquist is no filter at all
    // At 8000 Hz the guard is 3600, which lowers the low-pass to 3600 and leaves the bell at 3000.
    const Coefficients all[3] = {highPass(sampleRate, 350, q), bell(sampleRate, std::min(3000.0, nyquistGuard), 2.0, 8.0),
                                 lowPass(sampleRate, std::min(7000.0, nyquistGuard), q)};
    for (int i = 0; i < 3; ++i) {
        const Coefficients& k = all[i];
        // Dividing by a0 lets run leave it out; z1 and z2 start at their zero defaults.
        bands_[size_t(i)] = {k.b0 / k.a0, k.b1 / k.a0, k.b2 / k.a0, k.a1 / k.a0, k.a2 / k.a0};
    }
}

void VocalEqualizer::process(float* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        float x = samples[i];
        for (Biquad& band : bands_)
            x = band.run(x);
        samples[i] = x;
    }
}

} // namespace cutova::dsp
