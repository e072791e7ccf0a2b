/*
 * Synthesises test sounds whose onset times are known, writes them as WAV files and scores the
 * onsets a detector reports for them. onsetSound() seeds one Dice, picks a generator by family and
 * hands it an empty mix; the generator adds its samples there and records times in two lists. The
 * list `hits` holds onsets that have to be found, while `events` also holds those that may be
 * found without counting as false. The finished mix is scaled and saved, and scoreOnsets()
 * compares a detector's times with both lists. The generators share the Dice, so the order and
 * number of draws are part of each sound: an extra draw changes everything drawn after it.
 */
#include "support/OnsetFamilies.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

namespace cutova::test {

namespace {

// The generators, the sox calls and the saved files share this rate. Some lengths are written
// directly in samples for it, such as 2205 (50 ms) and 512 (about 12 ms), and would have to change
// with it.
constexpr int kSynthRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

using Sound = std::vector<float>;

// Draws from the seed; the same seed gives the same sound on every machine.
class Dice {
  public:
    explicit Dice(uint32_t seed) : engine_(seed) {}
    // Dividing a 32-bit draw by 2^32 keeps the fraction below 1. The arithmetic is written out
    // because the standard fixes the output of mt19937 but leaves the method of its distributions
    // to each library.
    double uniform(double from, double to) { return from + (to - from) * double(engine_()) / 4294967296.0; }
    bool chance(double p) { return uniform(0, 1) < p; }
    // Gives 0 to count - 1, so `count` must be at least 1. The minimum guards an array index
    // against a product that rounds up to `count` itself.
    int pick(int count) { return std::min(count - 1, int(uniform(0, count))); }
    float noise() { return float(uniform(-1, 1)); }

  private:
    // Each uniform() call takes exactly one number from here, and chance(), pick() and noise() are
    // built on uniform(). A branch that skips one of them therefore shifts all later draws.
    std::mt19937 engine_;
};

// A second-order filter (the audio EQ cookbook's low-, high- and band-pass).
class Biquad {
  public:
    enum Kind { lowPass, highPass, bandPass };
    // Works out the coefficients once for a fixed frequency. The frequency is capped at 0.45 of
    // the sample rate (19845 Hz), which keeps it below half the rate, where the formulas stop
    // making sense. The gain is 1 at zero frequency for the low-pass, at half the sample rate for
    // the high-pass and at the centre for the band-pass.
    Biquad(Kind kind, double frequency, double q = 0.707) {
        const double w = kTwoPi * std::min(frequency, 0.45 * kSynthRate) / kSynthRate, cw = std::cos(w), alpha = std::sin(w) / (2 * q);
        double b0 = 0, b1 = 0, b2 = 0;
        switch (kind) {
        case lowPass: b0 = b2 = (1 - cw) / 2, b1 = 1 - cw; break;
        case highPass: b0 = b2 = (1 + cw) / 2, b1 = -(1 + cw); break;
        case bandPass: b0 = alpha, b1 = 0, b2 = -alpha; break;
        }
        const double a0 = 1 + alpha;
        // Dividing everything by a0 makes the leading feedback coefficient 1, so run() needs no
        // division per sample.
        b_ = {b0 / a0, b1 / a0, b2 / a0};
        a_ = {-2 * cw / a0, (1 - alpha) / a0};
    }
    // Filters in place and keeps the last two inputs and outputs in the object, so a second call
    // continues the same signal. Use a new Biquad for each separate sound, or the tail of one
    // leaks into the start of the next.
    void run(Sound& x) {
        for (float& v : x) {
            const double y = b_[0] * v + b_[1] * x1_ + b_[2] * x2_ - a_[0] * y1_ - a_[1] * y2_;
            // The older value has to be moved before the newer one is overwritten. The output is
            // remembered as a double, so the rounding to float in the next line does not feed back
            // into the filter.
            x2_ = x1_, x1_ = v, y2_ = y1_, y1_ = y;
            v = float(y);
        }
    }

  private:
    std::array<double, 3> b_;
    std::array<double, 2> a_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Rounds down, and a negative duration gives 0 rather than wrapping round to a huge unsigned size:
// 0.25 s is 11025 samples and -1 s is none.
size_t samplesOf(double seconds) { return size_t(std::max(0.0, seconds) * kSynthRate); }
// Equal temperament with note 69 at 440 Hz: 81 gives 880 Hz and 57 gives 220 Hz. Fractional notes
// work as well.
double midiHz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12); }

// Adds to what is already in the mix, starting at the sample nearest to `at`. A negative time
// starts at 0, and whatever runs past the end of the mix is dropped, so callers may lay down
// sounds whose tails are longer than the room left.
void mixSoundInto(Sound& mix, const Sound& sound, double at, double gain) {
    const size_t from = size_t(std::llround(std::max(0.0, at) * kSynthRate));
    for (size_t i = 0; i < sound.size() && from + i < mix.size(); ++i)
        mix[from + i] += float(gain) * sound[i];
}

// Scales up as well as down. A silent or empty sound stays as it is, since there is no peak to
// divide by.
void scalePeakTo(Sound& x, double peak) {
    float most = 0;
    for (float v : x) most = std::max(most, std::fabs(v));
    if (most > 0)
        for (float& v : x) v *= float(peak / most);
}

// Root mean square level, with 0 for an empty sound instead of a division by zero.
double rms(const Sound& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// A band-limited tone of `partials` amplitudes (partial h at h times the frequency) following
// `frequency` (Hz per sample) and `level`.
template <class Frequency, class Level>
Sound harmonicTone(size_t n, const std::vector<double>& partials, Frequency frequency, Level level) {
    // The phase is summed from sample to sample rather than computed as frequency times time, so a
    // changing `frequency` bends the pitch without a jump in the wave.
    Sound out(n, 0.0f);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = frequency(i);
        phase += kTwoPi * f / kSynthRate;
        // sin((h + 1) p) = 2 cos(p) sin(h p) - sin((h - 1) p)
        const double twice = 2 * std::cos(phase);
        // Starts the recurrence at sin(0) = 0 and sin(p), so each further partial costs one
        // multiplication and one subtraction instead of a sine call.
        double below = 0, here = std::sin(phase), v = 0;
        // Partials at or above 19845 Hz are left out so they cannot fold back as false lower
        // tones. At 440 Hz up to 45 partials fit (19800 Hz), at 1000 Hz 19. The test runs for
        // every sample because the frequency may move.
        for (size_t h = 0; h < partials.size() && f * double(h + 1) < 0.45 * kSynthRate; ++h) {
            v += partials[h] * here;
            const double next = twice * here - below;
            below = here;
            here = next;
        }
        out[i] = float(v * level(i));
    }
    return out;
}

// --- a drum kit of the seed's own

struct Kit {
    // kitOf() scales each drum to a peak of 1, so the gain given to mixSoundInto() is the peak
    // level of the hit.
    Sound kick, snare, hat;
    QString name;
};

// A sine whose pitch falls from `top` towards `bottom`, with a noise click that decays in about 2
// ms. The length of six decay times lets the body fall to exp(-6), about 0.25 %, so the end of the
// buffer makes no click of its own.
Sound kickOf(Dice& dice) {
    const double top = dice.uniform(80, 200), bottom = dice.uniform(38, 65), sweep = dice.uniform(0.01, 0.06);
    const double decay = dice.uniform(0.08, 0.35), click = dice.uniform(0, 0.35), drive = dice.uniform(1, 4);
    Sound k(samplesOf(6 * decay), 0.0f);
    double phase = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        const double t = double(i) / kSynthRate;
        phase += kTwoPi * (bottom + (top - bottom) * std::exp(-t / sweep)) / kSynthRate;
        const double body = std::sin(phase) * std::exp(-t / decay);
        // tanh() flattens the body more as `drive` grows; dividing by tanh(drive) brings a
        // full-scale body back to 1, so the drive changes the colour and not the peak.
        k[i] = float(std::tanh(drive * body) / std::tanh(drive) + click * dice.noise() * std::exp(-t / 0.002));
    }
    return k;
}

// Two decaying sines, the upper at 1.6 times the lower, mixed with filtered noise. The buffer is
// sized by the slower of the two decays so that neither part is cut short.
Sound snareOf(Dice& dice) {
    const double tone = dice.uniform(150, 280), toneDecay = dice.uniform(0.03, 0.12);
    const double noiseDecay = dice.uniform(0.05, 0.25), mix = dice.uniform(0.3, 0.8);
    Sound noise(samplesOf(6 * std::max(noiseDecay, toneDecay)));
    for (float& v : noise) v = dice.noise();
    // The noise is filtered at a steady level and gets its decay only afterwards, so the filter's
    // ringing is shaped by the envelope too.
    if (dice.chance(0.5)) Biquad(Biquad::highPass, dice.uniform(900, 3000)).run(noise);
    else Biquad(Biquad::bandPass, dice.uniform(1500, 5000), dice.uniform(0.5, 1.5)).run(noise);
    Sound s(noise.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kSynthRate;
        const double body = (std::sin(kTwoPi * tone * t) + 0.5 * std::sin(kTwoPi * tone * 1.6 * t)) * std::exp(-t / toneDecay);
        s[i] = float((1 - mix) * body + mix * 2 * noise[i] * std::exp(-t / noiseDecay));
    }
    return s;
}

Sound hatOf(Dice& dice) {
    const double decay = dice.uniform(0.015, 0.08);
    Sound h(samplesOf(6 * decay), 0.0f);
    if (dice.chance(0.5)) {
        for (float& v : h) v = dice.noise();
    } else {
        // Metallic: square waves at inharmonic ratios.
        const double base = dice.uniform(300, 520);
        for (const double ratio : {2.0, 3.0, 4.16, 5.43, 6.79, 8.21})
            for (size_t i = 0; i < h.size(); ++i)
                h[i] += std::sin(kTwoPi * base * ratio * double(i) / kSynthRate) > 0 ? 0.3f : -0.3f;
    }
    // Removes the low part of either source and leaves the bright part that makes a hat. The decay
    // is applied after it, and kitOf() evens out the level, which differs between noise and six
    // added square waves.
    Biquad(Biquad::highPass, dice.uniform(5000, 9000)).run(h);
    for (size_t i = 0; i < h.size(); ++i) h[i] *= float(std::exp(-double(i) / kSynthRate / decay));
    return h;
}

Kit kitOf(Dice& dice) {
    // A braced list is evaluated from left to right, so kick, snare and hat take their draws in a
    // fixed order. The same calls as ordinary function arguments would have no such guarantee.
    Kit kit{kickOf(dice), snareOf(dice), hatOf(dice), {}};
    scalePeakTo(kit.kick, 1.0);
    scalePeakTo(kit.snare, 1.0);
    scalePeakTo(kit.hat, 1.0);
    return kit;
}

// A bass note: saw, square or rounded sine, low-passed, with a soft start and end.
Sound bassNote(Dice& dice, int shape, double cutoff, double note, double seconds) {
    // Shape 0 has all partials at 1/h (saw), shape 1 only the odd ones (square), and shape 2 just
    // the first two, at 1 and 1/4. The low-pass below takes off the top of each.
    std::vector<double> partials;
    for (int h = 1; h <= 24; ++h)
        partials.push_back(shape == 0 ? 1.0 / h : shape == 1 ? (h % 2 ? 1.0 / h : 0.0) : (h <= 2 ? 1.0 / (h * h) : 0.0));
    const size_t n = samplesOf(seconds);
    // Both are in samples. The rise takes 4-15 ms and the fall 30 ms; between them the level sinks
    // from 1 towards 0.7 with a time constant of 0.2 s, so a held note keeps sounding under the
    // drums.
    const double attack = dice.uniform(0.004, 0.015) * kSynthRate, release = 0.03 * kSynthRate;
    Sound s = harmonicTone(n, partials, [f = midiHz(note)](size_t) { return f; }, [&](size_t i) {
        const double rise = std::min(1.0, double(i) / attack);
        const double fall = std::min(1.0, double(n - i) / release);
        return rise * fall * (0.7 + 0.3 * std::exp(-double(i) / kSynthRate / 0.2));
    });
    Biquad(Biquad::lowPass, cutoff).run(s);
    return s;
}

// Draws one bar of sixteen steps and repeats it until the sound is full. Kicks and full snares go
// into both lists; ghost snares, hats and bass notes go into `events` only, so a detector may
// report them but loses nothing by missing them.
void addLoop(Dice& dice, bool humanised, double seconds, Sound& mix, OnsetSound& sound) {
    // A step is a sixteenth note: at 120 BPM it lasts 60 / 120 / 4 = 0.125 s and the bar of
    // sixteen lasts 2 s.
    const double bpm = dice.uniform(70, 180), step = 60.0 / bpm / 4;
    const Kit kit = kitOf(dice);
    bool kick[16] = {}, snare[16] = {}, ghost[16] = {};
    kick[0] = true;
    kick[8] = dice.chance(0.7);
    snare[4] = dice.chance(0.9);
    // If the snare on step 4 was not drawn, the one on step 12 is certain, so each bar has at
    // least one backbeat.
    snare[12] = !snare[4] || dice.chance(0.9);
    // The order matters: a step gets an extra snare only if it has no kick, and a ghost note only
    // if it has neither. Steps 4, 8 and 12 are passed over for extra kicks because they were
    // settled above.
    for (int s = 1; s < 16; ++s) {
        if (s != 4 && s != 12 && s != 8) kick[s] = dice.chance(0.15);
        if (!kick[s] && !snare[s]) snare[s] = dice.chance(0.06);
        if (!kick[s] && !snare[s]) ghost[s] = dice.chance(0.15);
    }
    // Hats on sixteenths, eighths or quarters. The 2 stands in the list twice, so eighths come up
    // half of the time.
    const int hatEvery = std::array{1, 2, 2, 4}[size_t(dice.pick(4))];
    const double hatLevel = dice.uniform(0.12, 0.3), bassLevel = dice.uniform(0.5, 0.9);
    const int bassShape = dice.pick(3);
    const double bassCutoff = dice.uniform(150, 900), root = dice.uniform(28, 40);
    bool bass[16] = {};
    bass[0] = true;
    for (int s = 1; s < 16; ++s) bass[s] = dice.chance(0.3);
    const double lead = dice.uniform(0.05, 0.4);
    // Returns the time and gain a note is really played with: up to 12 ms early or late and 25 %
    // softer or louder when humanised. Callers must record the returned time and not `t`, or the
    // expected onset would differ from the audible one. Straight loops take no draws here.
    auto played = [&](double t, double gain) {
        const double late = humanised ? dice.uniform(-0.012, 0.012) : 0.0;
        const double v = humanised ? dice.uniform(0.75, 1.25) : 1.0;
        return std::pair{std::max(0.0, t + late), gain * v};
    };
    int bar = -1;
    double barRoot = root;
    // The last 0.3 s gets no new notes, so each onset has some sound after it.
    for (int i = 0; lead + i * step < seconds - 0.3; ++i) {
        const int s = i % 16;
        if (s == 0) barRoot = root + std::array{0, 0, 5, 7, 3, -2}[size_t(dice.pick(6))], ++bar;
        const double t = lead + i * step;
        // The fixed pattern comes first; on even steps without a kick there is a 3 % chance of a
        // stray one, so the bars are not all alike.
        if (kick[s] || (s % 2 == 0 && dice.chance(0.03))) {
            const auto [at, g] = played(t, 0.8);
            mixSoundInto(mix, kit.kick, at, g);
            sound.hits.push_back(at);
            sound.events.push_back(at);
        }
        if (snare[s]) {
            const auto [at, g] = played(t, 0.6);
            mixSoundInto(mix, kit.snare, at, g);
            sound.hits.push_back(at);
            sound.events.push_back(at);
        } else if (ghost[s]) {
            const auto [at, g] = played(t, dice.uniform(0.1, 0.2));
            mixSoundInto(mix, kit.snare, at, g);
            sound.events.push_back(at);
        }
        if (s % hatEvery == 0) {
            const auto [at, g] = played(t, hatLevel * (s % 4 == 0 ? 1.0 : 0.7));
            mixSoundInto(mix, kit.hat, at, g);
            sound.events.push_back(at);
        }
        if (bass[s]) {
            // The note may last until the next bass step or the end of the bar, where the root can
            // change. With notes on steps 4 and 10 at 120 BPM the room is 6 x 0.125 = 0.75 s, of
            // which 60-100 % is used.
            int next = s + 1;
            while (next < 16 && !bass[next]) ++next;
            const double length = (next - s) * step * dice.uniform(0.6, 1.0);
            const auto [at, g] = played(t, bassLevel);
            mixSoundInto(mix, bassNote(dice, bassShape, bassCutoff, barRoot + (dice.chance(0.2) ? 12 : 0), length), at, g);
            sound.events.push_back(at);
        }
    }
    sound.description = QStringLiteral("%1 BPM, hats every %2, bass %3").arg(bpm, 0, 'f', 1).arg(hatEvery).arg(bassLevel, 0, 'f', 2);
}

// --- piano-like chords

void addChords(Dice& dice, double seconds, Sound& mix, OnsetSound& sound, double gain = 1.0) {
    const double ring = dice.uniform(0.8, 3.0), inharmonic = dice.uniform(0, 4e-4), bright = dice.uniform(0.8, 1.6);
    const bool pedal = dice.chance(0.5);
    double t = dice.uniform(0.1, 0.6);
    std::vector<std::pair<size_t, size_t>> ringing; // start and length of the last chord's notes
    int chords = 0;
    while (t < seconds - 0.4) {
        const double next = t + dice.uniform(1.2, 4.0);
        const double velocity = dice.uniform(0.75, 1.25);
        const int root = 45 + dice.pick(16);
        const bool minor = dice.chance(0.5);
        std::vector<int> notes = {root - 12, root, root + (minor ? 3 : 4), root + 7};
        if (dice.chance(0.4)) notes.push_back(root + (dice.chance(0.5) ? 10 : 12));
        // With the pedal a chord rings 1.5 s into the next one; without it, it ends about 60 ms
        // after the next begins, which is also the length of the fade-out. For chords at 1 s and 3
        // s the notes last 3.5 s or 2.06 s.
        const double length = pedal ? std::max(next - t + 1.5, 2.0) : next - t + 0.06;
        double earliest = 1e9;
        for (const int note : notes) {
            const double at = t + dice.uniform(0, 0.012);
            // The notes are spread over up to 12 ms, and the chord is heard from the first of
            // them, so that time is what gets recorded.
            earliest = std::min(earliest, at);
            // Higher notes die away sooner: an octave above 261.6 Hz the decay is 0.5^0.4, about
            // 0.76 of `ring`, and an octave below about 1.32 of it.
            const double f = midiHz(note), decay = ring * std::pow(261.6 / f, 0.4);
            std::vector<double> partials;
            for (int h = 1; h <= 16; ++h) partials.push_back(std::pow(double(h), -bright) * (velocity > 1 ? 1.0 : velocity));
            const size_t n = samplesOf(std::min(length, seconds - at));
            const double attack = dice.uniform(0.001, 0.006) * kSynthRate, damp = 0.06 * kSynthRate;
            // Upper partials die sooner: each partial has its own decay, so they are summed apart.
            Sound s(n, 0.0f);
            for (int h = 1; h <= 16; ++h) {
                // A stiff string's partials lie a little above whole multiples. At the largest
                // `inharmonic`, 0.0004, partial 16 is raised by sqrt(1 + 0.0004 x 256), about 5 %.
                // This is why harmonicTone(), which needs exact multiples, is not used here.
                const double fh = h * f * std::sqrt(1 + inharmonic * h * h);
                if (fh > 0.45 * kSynthRate) break;
                // Partial 1 keeps the full decay, while partial 16 dies 1 + 0.35 x 15 = 6.25 times
                // faster, so the note grows duller as it rings.
                const double tau = decay / (1 + 0.35 * (h - 1));
                // A decaying phasor, turned and shrunk each sample.
                const double turn = kTwoPi * fh / kSynthRate, shrink = std::exp(-1.0 / kSynthRate / tau);
                const double c = std::cos(turn) * shrink, d = std::sin(turn) * shrink;
                // The imaginary part is what is heard. It starts at 0, so the partial begins as a
                // sine without a step. Each turn also shrinks the pair, so after `tau` seconds it
                // is down to 1/e with no sine or exponential per sample.
                double re = partials[size_t(h - 1)], im = 0;
                for (size_t i = 0; i < n; ++i) {
                    s[i] += float(im);
                    const double r = re * c - im * d;
                    im = re * d + im * c;
                    re = r;
                }
            }
            for (size_t i = 0; i < n; ++i)
                s[i] *= float(std::min(1.0, double(i) / attack) * std::min(1.0, double(n - i) / damp));
            // A noise burst with a 4 ms decay, softened above 2500 Hz, gives each note the sharp
            // attack that the sines alone lack.
            Sound thump(samplesOf(0.03));
            for (size_t i = 0; i < thump.size(); ++i) thump[i] = dice.noise() * float(std::exp(-double(i) / kSynthRate / 0.004));
            Biquad(Biquad::lowPass, 2500).run(thump);
            mixSoundInto(mix, s, at, gain * 0.25 * velocity);
            mixSoundInto(mix, thump, at, gain * 0.05 * velocity);
        }
        sound.hits.push_back(earliest);
        sound.events.push_back(earliest);
        ++chords;
        t = next;
    }
    sound.description = QStringLiteral("%1 chords, ring %2 s%3").arg(chords).arg(ring, 0, 'f', 1).arg(pedal ? ", pedal" : "");
}

// --- sounds without an onset after their start

void addTone(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    // Half of the tones have no fade and start at full level on the first sample. No hits are
    // recorded here; onsetSound() adds the start as the one permitted event.
    const double f = dice.uniform(110, 880), fade = dice.chance(0.5) ? dice.uniform(0.05, 1.0) : 0.0;
    const double wobble = dice.uniform(0, 0.2), rate = dice.uniform(0.2, 2.0);
    std::vector<double> partials{1.0};
    if (dice.chance(0.5))
        for (int h = 2; h <= 2 + dice.pick(5); ++h) partials.push_back(1.0 / h);
    mixSoundInto(mix, harmonicTone(samplesOf(seconds), partials, [f](size_t) { return f; }, [&](size_t i) {
                const double t = double(i) / kSynthRate;
                return (fade > 0 ? std::min(1.0, t / fade) : 1.0) * (1 - wobble * 0.5 * (1 + std::sin(kTwoPi * rate * t)));
            }), 0, 1.0);
    sound.description = QStringLiteral("%1 Hz, %2 partials").arg(f, 0, 'f', 0).arg(partials.size());
}

void addVibrato(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    // `depth` is in semitones to either side and `rate` in Hz. The pitch moves all the time but no
    // new note begins, so onsets reported after the start are false.
    const double f = dice.uniform(150, 600), rate = dice.uniform(4.5, 7.0), depth = dice.uniform(0.3, 1.0);
    const double tremolo = dice.uniform(0, 0.25), formant = dice.uniform(500, 1500);
    std::vector<double> partials;
    // A resonance around `formant`: a partial 600 Hz away from it has half the strength and one
    // 1200 Hz away a fifth.
    for (int h = 1; h <= 10; ++h) partials.push_back(1.0 / (1 + std::pow((h * f - formant) / 600, 2)));
    const double fade = dice.uniform(0.05, 0.4);
    mixSoundInto(mix, harmonicTone(samplesOf(seconds), partials, [&](size_t i) {
                const double t = double(i) / kSynthRate;
                return f * std::pow(2.0, depth / 12 * std::sin(kTwoPi * rate * t + 0.3 * std::sin(kTwoPi * 0.7 * t)));
            }, [&](size_t i) {
                const double t = double(i) / kSynthRate;
                return std::min(1.0, t / fade) * (1 - tremolo * 0.5 * (1 + std::sin(kTwoPi * rate * t)));
            }), 0, 1.0);
    sound.description = QStringLiteral("%1 Hz, +-%2 semitone at %3 Hz").arg(f, 0, 'f', 0).arg(depth, 0, 'f', 2).arg(rate, 0, 'f', 1);
}

// Overlapping chords that cross-fade slowly, so the harmony changes without an attack. Only the
// start of the whole sound is entered as an event, later by onsetSound().
void addPad(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const double swell = dice.uniform(0.3, 2.0), breath = dice.uniform(0.1, 0.5), depth = dice.uniform(0, 0.3);
    const double hold = dice.uniform(3, 8), fade = dice.uniform(0.8, 2.0), cutoff = dice.uniform(600, 3000);
    std::vector<double> partials;
    for (int h = 1; h <= 12; ++h) partials.push_back(1.0 / h);
    const size_t n = samplesOf(seconds);
    for (double start = 0; start < seconds; start += hold) {
        const int root = 48 + dice.pick(12);
        // Each chord reaches one `fade` beyond its own span on both sides. With hold 4 and fade 1,
        // the chord due at 4 s rises from 3 to 4 s, and the one before it falls from 4 to 5 s, so
        // the old one starts to sink only when the new one is fully in.
        const double begin = std::max(0.0, start - fade), end = std::min(seconds, start + hold + fade);
        const size_t length = samplesOf(end - begin);
        for (const int note : {root, root + (dice.chance(0.5) ? 3 : 4), root + 7}) {
            for (int voice = 0; voice < 2; ++voice) {
                // Two voices per note, each up to 0.4 % off pitch (about 1.8 Hz at 440 Hz), beat
                // slowly against each other and thicken the sound.
                const double f = midiHz(note) * (1 + dice.uniform(-0.004, 0.004));
                Sound s = harmonicTone(length, partials, [f](size_t) { return f; }, [&](size_t i) {
                    const double t = begin + double(i) / kSynthRate;
                    // The first chord rises over `swell` from the start of the file. Likewise a
                    // chord that reaches the end of the file is not faded out, so the pad is
                    // simply cut off there.
                    const double in = start == 0 ? std::min(1.0, t / swell) : std::min(1.0, (t - begin) / fade);
                    const double out = std::min(1.0, (end - t) / fade);
                    // The slow breathing depends on the time in the file and not in the chord, so
                    // overlapping chords rise and fall together.
                    return std::max(0.0, std::min(in, end >= seconds ? 1.0 : out)) *
                           (1 - depth * 0.5 * (1 + std::sin(kTwoPi * breath * t)));
                });
                Biquad(Biquad::lowPass, cutoff).run(s);
                mixSoundInto(mix, s, begin, 0.1);
            }
        }
    }
    (void)n;
    sound.description = QStringLiteral("swell %1 s, chords every %2 s").arg(swell, 0, 'f', 1).arg(hold, 0, 'f', 1);
}

void addNoise(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const int colour = dice.pick(3);
    const double depth = dice.chance(0.5) ? dice.uniform(0, 0.5) : 0.0, rate = dice.uniform(0.05, 0.3);
    Sound s(samplesOf(seconds));
    double b0 = 0, b1 = 0, b2 = 0, brown = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double w = dice.noise();
        double v = w;
        if (colour == 1) { // pink (Paul Kellet's economy filter)
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = (b0 + b1 + b2 + w * 0.1848) * 0.2;
        } else if (colour == 2) {
            // A leaky sum of the white noise: the factor 0.995 lets old values fade, so the level
            // cannot drift away as a plain running sum would.
            brown = 0.995 * brown + 0.05 * w;
            v = brown * 3;
        }
        const double t = double(i) / kSynthRate;
        s[i] = float(v * (1 - depth * 0.5 * (1 + std::sin(kTwoPi * rate * t))));
    }
    mixSoundInto(mix, s, 0, 1.0);
    sound.description = QString::fromLatin1(std::array{"white", "pink", "brown"}[size_t(colour)]);
}

// 16-bit little-endian mono samples as floats.
Sound rawSamples(const QByteArray& bytes) {
    // Two bytes make one sample, and an odd last byte is ignored. Dividing by 32768 maps the full
    // range to -1 up to just below 1.
    Sound s(size_t(bytes.size() / 2));
    for (size_t i = 0; i < s.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.constData() + 2 * i, 2);
        s[i] = float(v) / 32768.0f;
    }
    return s;
}

// sox's own synthesiser (`sox -n ... synth ARGS`) at 44.1 kHz mono; empty on failure.
Sound soxSynth(const QStringList& synth) {
    QProcess sox;
    // Raw output has no header, so rawSamples() can read the bytes as they come.
    sox.start(QStringLiteral("sox"), QStringList{"-n", "-r", QString::number(kSynthRate), "-c", "1", "-b", "16", "-e",
                                                 "signed-integer", "-t", "raw", "-", "synth"} + synth);
    // Covers a tool that cannot be started, one that runs longer than 60 s and one that reports an
    // error. Callers tell failure by the empty result.
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) return {};
    return rawSamples(sox.readAllStandardOutput());
}

// --- passages of notes at levels far apart

// One note of an instrument: 0 a plucked string (sox's pluck), 1 a mallet on a bar, 2 a stab of
// a filtered sawtooth, 3 a kick or a snare of the seed's kit. Peak 1.
Sound noteOf(Dice& dice, int instrument, double note, const Kit& kit) {
    Sound s;
    if (instrument == 0) {
        // Only this instrument needs an outside tool, so it is the one whose failure gives an
        // empty note and makes addDynamics() give up.
        s = soxSynth({QString::number(dice.uniform(0.5, 1.2), 'f', 2), "pluck", QString::number(midiHz(note), 'f', 2)});
    } else if (instrument == 1) {
        const double f = midiHz(note), decay = dice.uniform(0.15, 0.6);
        s.assign(samplesOf(5 * decay), 0.0f);
        for (size_t i = 0; i < s.size(); ++i) {
            const double t = double(i) / kSynthRate;
            // The upper modes are not whole multiples of the pitch, and they fade at 0.3 and 0.1
            // of the main decay, which leaves a short bright knock before a purer tone.
            s[i] = float(std::sin(kTwoPi * f * t) * std::exp(-t / decay) +
                         0.4 * std::sin(kTwoPi * f * 3.93 * t) * std::exp(-t / (0.3 * decay)) +
                         0.2 * std::sin(kTwoPi * f * 9.2 * t) * std::exp(-t / (0.1 * decay)));
        }
    } else if (instrument == 2) {
        // Band-limited: sox's own sawtooth aliases into tones that beat.
        std::vector<double> partials;
        for (int h = 1; h <= 30; ++h) partials.push_back(1.0 / h);
        const size_t n = samplesOf(dice.uniform(0.2, 0.6));
        const double attack = 0.004 * kSynthRate;
        s = harmonicTone(n, partials, [f = midiHz(note)](size_t) { return f; }, [&](size_t i) {
            // Full level after a 4 ms rise for the first 30 % of the note, then a straight fall to
            // the end: a 0.4 s note starts to sink at 0.12 s.
            return std::min(1.0, double(i) / attack) * std::min(1.0, double(n - i) / (0.7 * double(n)));
        });
        Biquad(Biquad::lowPass, dice.uniform(1200, 4000)).run(s);
    } else {
        s = dice.chance(0.5) ? kit.kick : kit.snare;
    }
    scalePeakTo(s, 1.0);
    // Damped at its end rather than cut, which would click.
    const size_t damp = std::min(s.size(), samplesOf(0.03));
    for (size_t i = 0; i < damp; ++i) s[s.size() - 1 - i] *= float(i) / float(damp);
    return s;
}

// Passages (a shape from the seed: soft after loud, loud after soft, a crescendo or diminuendo,
// or four alternating) of notes 0.2-0.6 s apart, each passage of an instrument of its own, the
// soft ones 12-30 dB under the loud ones. Every note is a hit. False when sox failed.
bool addDynamics(Dice& dice, uint32_t seed, double seconds, Sound& mix, OnsetSound& sound) {
    static const char* const shapes[] = {"soft after loud", "loud after soft", "crescendo", "alternating"};
    static const char* const instruments[] = {"plucks", "mallets", "stabs", "drums"};
    // Taken from the seed and not drawn, so any four consecutive seeds cover the four shapes.
    const int shape = int(seed % 4);
    const double range = dice.uniform(12, 30);
    const Kit kit = kitOf(dice);
    // Passage boundaries (seconds) and each passage's level at its start and end (dB).
    struct Passage {
        // A constant passage has the same level at both ends; a crescendo is a single passage from
        // one level to the other. The note loop below can then treat all shapes alike.
        double from, to, startDb, endDb;
        int instrument;
    };
    std::vector<Passage> passages;
    auto instrument = [&] { return dice.pick(4); };
    if (shape == 0 || shape == 1) {
        const double split = seconds * dice.uniform(0.3, 0.5);
        // 0 dB is the loud level and `range` lies below it. At a range of 20 dB a soft note has a
        // tenth of the amplitude of a loud one, before the random 2 dB up or down.
        const double first = shape == 0 ? 0 : -range, second = shape == 0 ? -range : 0;
        passages = {{0, split, first, first, instrument()}, {split, seconds, second, second, instrument()}};
    } else if (shape == 2) {
        const bool up = dice.chance(0.5);
        passages = {{0, seconds, up ? -range : 0, up ? 0 : -range, instrument()}};
    } else {
        for (int k = 0; k < 4; ++k)
            passages.push_back({seconds * k / 4, seconds * (k + 1) / 4, k % 2 ? -range : 0, k % 2 ? -range : 0,
                                instrument()});
    }
    QString played;
    for (const Passage& p : passages) {
        double t = p.from + dice.uniform(0.05, 0.3);
        const double root = 45 + dice.pick(15);
        // A note must start inside its own passage but may ring on into the next. The next passage
        // starts at least 50 ms after the boundary, so notes on either side of it stay more than
        // 35 ms apart and are not merged into one hit later.
        while (t < std::min(p.to, seconds - 0.3)) {
            const double share = (t - p.from) / std::max(p.to - p.from, 1e-9);
            // The level follows the position in the passage. In a crescendo from -20 to 0 dB over
            // 8 s, a note at 4 s has a share of 0.5 and so -10 dB, which the mixing line turns
            // into a gain of 0.5 x 0.316 = 0.158.
            const double db = p.startDb + share * (p.endDb - p.startDb) + dice.uniform(-2, 2);
            const Sound note = noteOf(dice, p.instrument, root + std::array{0, 3, 5, 7, 10, 12}[size_t(dice.pick(6))], kit);
            // By now earlier notes may already be in the mix and the lists, so the caller must
            // throw both away; onsetSound() returns a fresh, empty result.
            if (note.empty()) return false;
            mixSoundInto(mix, note, t, 0.5 * std::pow(10.0, db / 20));
            sound.hits.push_back(t);
            sound.events.push_back(t);
            t += dice.uniform(0.2, 0.6);
        }
        played += (played.isEmpty() ? "" : ", ") + QString::fromLatin1(instruments[p.instrument]);
    }
    sound.description = QStringLiteral("%1, %2 dB apart, %3").arg(QString::fromLatin1(shapes[shape])).arg(range, 0, 'f', 0).arg(played);
    return true;
}

// --- more sounds without an onset after their start

// Bowed-string notes of 2.5-5 s, each swelling in over 0.4-1.2 s as the last swells out (legato),
// with a vibrato of 0.1-0.3 semitone.
void addBowed(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    std::vector<double> partials;
    for (int h = 1; h <= 20; ++h) partials.push_back(1.0 / h);
    const double rate = dice.uniform(4.8, 6.5), depth = dice.uniform(0.1, 0.3), swell = dice.uniform(0.4, 1.2);
    const double cutoff = dice.uniform(1500, 4000);
    int notes = 0;
    for (double t = 0; t < seconds; ++notes) {
        const double length = dice.uniform(2.5, 5), f = midiHz(43 + dice.pick(24));
        // The note begins one `swell` before the nominal time, while the last one still sounds. A
        // length of at least 2.5 s against a swell of at most 1.2 s makes `t` move on in each
        // round, so the loop ends.
        const double begin = std::max(0.0, t - swell);
        const size_t n = samplesOf(std::min(length + swell, seconds - begin));
        Sound s = harmonicTone(n, partials, [&](size_t i) {
            return f * std::pow(2.0, depth / 12 * std::sin(kTwoPi * rate * double(i) / kSynthRate));
        }, [&](size_t i) {
            const double in = std::min(1.0, double(i) / kSynthRate / swell), out = std::min(1.0, double(n - i) / kSynthRate / swell);
            // Both ramps go through 3x² - 2x³, which starts and ends with zero slope. The level
            // then has no corner that could pass for an attack.
            return in * in * (3 - 2 * in) * out * out * (3 - 2 * out);
        });
        Biquad(Biquad::lowPass, cutoff).run(s);
        mixSoundInto(mix, s, begin, 0.2);
        t = begin + length;
    }
    sound.description = QStringLiteral("%1 notes, swell %2 s").arg(notes).arg(swell, 0, 'f', 1);
}

// Surf: pink-ish noise, low-passed, whose level surges over 1.5-3 s and falls back over 2-5 s,
// wave after wave.
void addWaves(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    Sound s(samplesOf(seconds));
    double b0 = 0, b1 = 0;
    for (float& v : s) {
        const double w = dice.noise();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        v = float(b0 + b1 + w * 0.1848);
    }
    Biquad(Biquad::lowPass, dice.uniform(800, 3000)).run(s);
    const double floor = dice.uniform(0.15, 0.4);
    std::vector<std::array<double, 3>> surges; // start, rise, fall
    // The first wave starts up to 3 s before the file does, so the sound can open in the middle of
    // a surge.
    for (double t = -dice.uniform(0, 3); t < seconds; t += dice.uniform(4, 9))
        surges.push_back({t, dice.uniform(1.5, 3), dice.uniform(2, 5)});
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kSynthRate;
        double level = floor;
        for (const auto& [start, rise, fall] : surges) {
            const double x = t - start;
            // A wave rises along half a cosine from 0 to 1 and then decays, reaching exp(-2),
            // about 14 %, after `fall` seconds. Waves that overlap add up on top of the constant
            // `floor`, so the surf never goes silent between them.
            if (x > 0) level += x < rise ? 0.5 * (1 - std::cos(std::numbers::pi * x / rise)) : std::exp(-(x - rise) / fall * 2);
        }
        // The half-second fade-in keeps the file from opening with a sudden burst of noise.
        s[i] *= float(level * std::min(1.0, t / 0.5));
    }
    mixSoundInto(mix, s, 0, 1.0);
    sound.description = QStringLiteral("%1 waves").arg(surges.size());
}

// A dozen voice-like tones (a gliding pitch of 90-260 Hz through a formant), each in syllables of
// 3-6 a second and phrases of its own, summed into one murmur.
void addMurmur(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const int voices = 10 + dice.pick(6);
    std::vector<double> partials;
    for (int h = 1; h <= 16; ++h) partials.push_back(1.0 / h);
    const size_t n = samplesOf(seconds);
    for (int v = 0; v < voices; ++v) {
        const double f = dice.uniform(90, 260), glide = dice.uniform(0.1, 0.6), syllables = dice.uniform(3, 6);
        // `phase` is used for the glide, the syllables and, doubled, the phrases, so the voices do
        // not pulse in step and blur into one murmur.
        const double phrase = dice.uniform(0.15, 0.4), phase = dice.uniform(0, kTwoPi), fade = dice.uniform(0.3, 1.0);
        Sound s = harmonicTone(n, partials, [&](size_t i) {
            return f * (1 + 0.15 * std::sin(kTwoPi * glide * double(i) / kSynthRate + phase));
        }, [&](size_t i) {
            const double t = double(i) / kSynthRate;
            const double syllable = 0.5 * (1 + std::sin(kTwoPi * syllables * t + phase));
            const double talking = 0.5 * (1 + std::sin(kTwoPi * phrase * t + 2 * phase));
            // Apart from the opening fade, a voice never falls below 0.3 x 0.2 = 0.06 of its
            // level, so it does not restart from silence.
            return std::min(1.0, t / fade) * (0.3 + 0.7 * syllable) * (0.2 + 0.8 * talking);
        });
        Biquad(Biquad::bandPass, dice.uniform(500, 2500), dice.uniform(0.7, 2)).run(s);
        mixSoundInto(mix, s, 0, 0.3);
    }
    sound.description = QStringLiteral("%1 voices").arg(voices);
}

// A held organ chord (drawbar partials 1, 2, 3, 4, 6, 8) fading in, with a tremulant of 5-7 Hz.
void addOrgan(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    std::vector<double> partials(8, 0.0);
    // Partial h sits at index h - 1. Partials 5 and 7 stay at 0, since harmonicTone() needs the
    // list without gaps.
    for (const int h : {1, 2, 3, 4, 6, 8}) partials[size_t(h - 1)] = dice.uniform(0.2, 1.0) / std::sqrt(double(h));
    const double tremolo = dice.uniform(5, 7), depth = dice.uniform(0, 0.15), fade = dice.uniform(0.05, 1.0);
    const int root = 40 + dice.pick(20);
    for (const int note : {root, root + (dice.chance(0.5) ? 3 : 4), root + 7, root + 12}) {
        const double f = midiHz(note);
        mixSoundInto(mix, harmonicTone(samplesOf(seconds), partials, [f](size_t) { return f; }, [&](size_t i) {
                    const double t = double(i) / kSynthRate;
                    return std::min(1.0, t / fade) * (1 - depth * 0.5 * (1 + std::sin(kTwoPi * tremolo * t)));
                }), 0, 0.2);
    }
    sound.description = QStringLiteral("tremulant %1 Hz, depth %2").arg(tremolo, 0, 'f', 1).arg(depth, 0, 'f', 2);
}

// A sine or a band-limited sawtooth gliding exponentially from 50-300 Hz to 2-8 kHz (or down);
// the sawtooth's partials fade out towards 18 kHz instead of vanishing there (which would click).
void addSweep(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const double low = dice.uniform(50, 300), high = dice.uniform(2000, 8000);
    const bool up = dice.chance(0.5), saw = dice.chance(0.5);
    const size_t n = samplesOf(seconds);
    Sound s(n, 0.0f);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i) / double(std::max<size_t>(n, 1));
        // Equal times cover equal musical intervals: from 100 to 6400 Hz the halfway point is 800
        // Hz. Going down uses the same curve backwards.
        const double f = low * std::pow(high / low, up ? x : 1 - x);
        phase += kTwoPi * f / kSynthRate;
        double v = 0;
        for (int h = 1; h <= (saw ? 60 : 1); ++h) {
            // A partial has full strength up to 14 kHz, half at 16 kHz and none from 18 kHz.
            // Higher partials are further along this slope, so the loop may stop at the first one
            // that reaches 0.
            const double fade = std::clamp((18000 - h * f) / 4000, 0.0, 1.0);
            if (fade <= 0) break;
            v += fade * std::sin(h * phase) / h;
        }
        s[i] = float(v * std::min(1.0, double(i) / kSynthRate / 0.05));
    }
    mixSoundInto(mix, s, 0, 0.5);
    sound.description = QStringLiteral("%1 %2 %3-%4 Hz").arg(saw ? "sawtooth" : "sine", up ? "up" : "down").arg(low, 0, 'f', 0).arg(high, 0, 'f', 0);
}

// --- soft hits in one band while other bands are loud

// The gain of a General MIDI velocity (1-127): 40 log10(velocity / 127) decibels.
double velocityGain(double velocity) { return std::pow(velocity / 127.0, 2.0); }

// The soft hits' velocity: one of 20, 40, 60 or 80 for the whole sound, or each drawn from 20-80.
std::function<double()> softVelocities(Dice& dice, QString& told) {
    if (dice.chance(0.5)) {
        const double v = std::array{20.0, 40.0, 60.0, 80.0}[size_t(dice.pick(4))];
        told = QStringLiteral("soft hits at %1").arg(v);
        return [v] { return v; };
    }
    told = QStringLiteral("soft hits at 20-80");
    return [&dice] { return dice.uniform(20, 80); };
}

// Soft hits laid into a mix, to be sorted once the mix is whole: a soft hit is to be found only
// where it stands out of the rest of the mix in its own range (above `highPass` Hz) over its first
// 12 ms, at most 6 dB under it; one masked by the ringing tail of a loud hit is an event, not a hit.
struct SoftHit {
    double at;
    // Not owned: it points at a drum or strike held by the generator, which must stay alive and
    // unchanged until addSoftHits() has run.
    const Sound* sound;
    // The gain the hit was mixed with, velocity included. It must match the value given to
    // mixSoundInto(), because addSoftHits() rebuilds the hit from it.
    double gain;
    double highPass;
};

// Decides for each soft hit whether it belongs in `hits` or only in `events`, by comparing its
// energy with what surrounds it in the mix. Call it after the last layer has been mixed in, since
// a layer added later could mask a hit already judged audible. `audible` is counted up and not
// reset.
void addSoftHits(const Sound& mix, const std::vector<SoftHit>& soft, OnsetSound& sound, int& audible) {
    constexpr size_t window = 512, preroll = 2205;
    for (const SoftHit& h : soft) {
        const size_t at = samplesOf(h.at);
        // A hit without a full window before the end of the mix cannot be measured and goes into
        // neither list.
        if (at + window > mix.size()) continue;
        // Up to 50 ms before the hit are filtered along with it. Cutting into a running mix gives
        // the filter a sudden start, and this lead lets that disturbance die away before the
        // measurement.
        const size_t from = at >= preroll ? at - preroll : 0;
        Sound rest(mix.begin() + ptrdiff_t(from), mix.begin() + ptrdiff_t(at + window)), own(rest.size(), 0.0f);
        for (size_t i = at; i < at + window && i - at < h.sound->size(); ++i) {
            own[i - from] = float(h.gain) * (*h.sound)[i - at];
            rest[i - from] -= own[i - from];
        }
        for (Sound* x : {&rest, &own}) {
            // Two equal second-order filters in a row fall by 24 dB per octave, steep enough that
            // loud low notes hardly count. Both signals need filters of their own because a Biquad
            // remembers past samples.
            Biquad first(Biquad::highPass, h.highPass), second(Biquad::highPass, h.highPass);
            first.run(*x);
            second.run(*x);
        }
        double restEnergy = 0, ownEnergy = 0;
        // The sums begin at the hit itself and leave out the lead-in, so only the 512 samples of
        // the window count.
        for (size_t i = at - from; i < rest.size(); ++i) {
            restEnergy += double(rest[i]) * rest[i];
            ownEnergy += double(own[i]) * own[i];
        }
        sound.events.push_back(h.at);
        // A quarter of the energy is 6 dB less. With a rest of 1.0, a hit of 0.3 has to be found,
        // while one of 0.2 is merely permitted.
        if (ownEnergy > 0.25 * restEnergy) {
            sound.hits.push_back(h.at);
            ++audible;
        }
    }
}

// A groove: kicks, a backbeat snare, closed hats on the off-eighths (or on every eighth or
// sixteenth) and ghost snares, the kicks and snares at velocity 100-127, the hats and ghost notes
// softer. Every hit is to be found but the soft ones under a louder tail.
void addGroove(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const double bpm = dice.uniform(70, 180), step = 60.0 / bpm / 4;
    const Kit kit = kitOf(dice);
    bool kick[16] = {}, snare[16] = {}, ghost[16] = {}, hat[16] = {};
    kick[0] = true;
    kick[8] = dice.chance(0.6);
    kick[10] = dice.chance(0.3);
    snare[4] = snare[12] = true;
    const int hats = dice.pick(3); // off-eighths, eighths, sixteenths
    for (int s = 0; s < 16; ++s) {
        hat[s] = hats == 0 ? s % 4 == 2 : hats == 1 ? s % 2 == 0 : true;
        // Ghost notes keep off the four beats and off steps that have a kick, so they do not sit
        // under a loud drum of the same step.
        if (s != 0 && s != 4 && s != 8 && s != 12 && !kick[s]) ghost[s] = dice.chance(0.25);
    }
    QString told;
    const auto velocity = softVelocities(dice, told);
    std::vector<SoftHit> soft;
    for (int i = 0; i * step < seconds - 0.3; ++i) {
        const int s = i % 16;
        const double t = 0.05 + i * step;
        // A loud hit goes straight into both lists, with no test of whether it stands out.
        auto hit = [&](const Sound& drum, double v) {
            mixSoundInto(mix, drum, t, 0.8 * velocityGain(v));
            sound.hits.push_back(t);
            sound.events.push_back(t);
        };
        // A soft hit is only noted for now, since later drums may still ring over it. The address
        // of `drum` is stored, so pass a member of `kit` and never a temporary sound.
        auto softly = [&](const Sound& drum, double at, double highPass) {
            const double gain = 0.8 * velocityGain(velocity());
            mixSoundInto(mix, drum, at, gain);
            soft.push_back({at, &drum, gain, highPass});
        };
        if (kick[s]) hit(kit.kick, dice.uniform(100, 127));
        if (snare[s]) hit(kit.snare, dice.uniform(100, 127));
        else if (ghost[s]) softly(kit.snare, t + 0.01, 260);
        // Where a hat falls together with a kick or snare it is played at a fixed velocity of 100
        // and recorded at the same time as the drum; onsetSound() later merges the two into one
        // hit.
        if (hat[s] && !snare[s] && !kick[s]) softly(kit.hat, t, 3000);
        else if (hat[s]) hit(kit.hat, 100);
    }
    int audible = 0;
    addSoftHits(mix, soft, sound, audible);
    sound.description = QStringLiteral("%1 BPM, hats %2, %3, %4 of %5 standing out")
                            .arg(bpm, 0, 'f', 1)
                            .arg(std::array{"on the off-eighths", "on eighths", "on sixteenths"}[size_t(hats)])
                            .arg(told)
                            .arg(audible)
                            .arg(soft.size());
}

// A shaker (band-passed noise with a short swell and decay) on eighths or sixteenths over a loud
// legato bass line. The shakes and the bass notes are to be found.
void addShakerOverBass(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const double bpm = dice.uniform(70, 150), step = 60.0 / bpm / (dice.chance(0.5) ? 2 : 4);
    Sound shake(samplesOf(0.25));
    const double swell = dice.uniform(0.004, 0.015), decay = dice.uniform(0.03, 0.08);
    for (float& v : shake) v = dice.noise();
    Biquad(Biquad::bandPass, dice.uniform(4000, 8000), dice.uniform(0.7, 1.5)).run(shake);
    Biquad(Biquad::highPass, 2500).run(shake);
    for (size_t i = 0; i < shake.size(); ++i) {
        const double t = double(i) / kSynthRate;
        // The level climbs in a straight line for 4-15 ms and then decays. The hit is recorded at
        // the start of the climb, not at its top.
        shake[i] *= float(t < swell ? t / swell : std::exp(-(t - swell) / decay));
    }
    scalePeakTo(shake, 1.0);
    QString told;
    const auto velocity = softVelocities(dice, told);
    std::vector<SoftHit> soft;
    for (double t = 0.05; t < seconds - 0.3; t += step) {
        const double gain = 0.8 * velocityGain(velocity());
        mixSoundInto(mix, shake, t, gain);
        soft.push_back({t, &shake, gain, 3000});
    }
    const int shape = dice.pick(3);
    const double cutoff = dice.uniform(150, 600), root = dice.uniform(28, 40);
    // The first bass note falls on the first or the third shake. Its length is a multiple of four
    // steps, so later notes also land on the grid of shakes, and the next note starts exactly
    // where the last ends.
    for (double t = 0.05 + 2 * step * dice.pick(2); t < seconds - 0.3;) {
        const double length = std::min(seconds - t, 4 * step * (1 + dice.pick(4)));
        Sound note = bassNote(dice, shape, cutoff, root + std::array{0, 3, 5, 7, 10, 12}[size_t(dice.pick(6))], length);
        // The low-pass takes a different amount from each note, so the level is evened out here to
        // keep the bass loud whatever the cutoff.
        scalePeakTo(note, 1.0);
        mixSoundInto(mix, note, t, 0.8);
        sound.hits.push_back(t);
        sound.events.push_back(t);
        t += length;
    }
    int audible = 0;
    addSoftHits(mix, soft, sound, audible);
    sound.description = QStringLiteral("shakes %1 s apart, %2, %3 of %4 standing out")
                            .arg(step, 0, 'f', 3).arg(told).arg(audible).arg(soft.size());
}

// A triangle (inharmonic partials of 1-10 kHz ringing for seconds) struck on the beats or every
// other beat in a loud tutti of held chords (sawtooth sections low-passed under 2-5 kHz). The
// strikes and the chords' attacks are to be found.
void addTriangleInTutti(Dice& dice, double seconds, Sound& mix, OnsetSound& sound) {
    const double beat = 60.0 / dice.uniform(60, 140) * (dice.chance(0.5) ? 1 : 2);
    const double base = dice.uniform(900, 1400), ring = dice.uniform(0.8, 2.5);
    Sound strike(samplesOf(3 * ring), 0.0f);
    for (const double ratio : {1.0, 2.76, 5.40, 8.93})
        for (size_t i = 0; i < strike.size(); ++i) {
            const double t = double(i) / kSynthRate;
            // Higher partials are weaker and shorter by the root of their ratio: the one at 8.93
            // has a third of the strength and rings a third as long.
            strike[i] += float(std::sin(kTwoPi * base * ratio * t) * std::exp(-t / (ring / std::sqrt(ratio))) / std::sqrt(ratio));
        }
    // Noise that fades to nothing within 2 ms marks the moment of the strike.
    for (size_t i = 0; i < samplesOf(0.002); ++i) strike[i] += 0.5f * dice.noise() * float(1 - double(i) / double(samplesOf(0.002)));
    Biquad(Biquad::highPass, 800).run(strike);
    scalePeakTo(strike, 1.0);
    QString told;
    const auto velocity = softVelocities(dice, told);
    std::vector<SoftHit> soft;
    for (double t = 0.05 + beat * dice.pick(2); t < seconds - 0.3; t += beat) {
        const double gain = 0.8 * velocityGain(velocity());
        mixSoundInto(mix, strike, t, gain);
        soft.push_back({t, &strike, gain, 3000});
    }
    std::vector<double> partials;
    for (int h = 1; h <= 30; ++h) partials.push_back(1.0 / h);
    const double cutoff = dice.uniform(2000, 5000);
    for (double t = 0.05; t < seconds - 0.3;) {
        // A chord holds for 2-4 strike intervals and is cut to the time left; the next starts as
        // it ends. The release of 50 ms lies inside this length.
        const double length = std::min(seconds - t, beat * (2 + dice.pick(3)));
        const size_t n = samplesOf(length);
        const double attack = dice.uniform(0.01, 0.04) * kSynthRate;
        const int root = 40 + dice.pick(12);
        Sound chord(n, 0.0f);
        for (const int note : {root - 12, root, root + (dice.chance(0.5) ? 3 : 4), root + 7, root + 12}) {
            const double f = midiHz(note), vibrato = dice.uniform(4.5, 6.5);
            const Sound s = harmonicTone(n, partials, [&](size_t i) {
                return f * (1 + 0.003 * std::sin(kTwoPi * vibrato * double(i) / kSynthRate));
            }, [&](size_t i) { return std::min(1.0, double(i) / attack) * std::min(1.0, double(n - i) / (0.05 * kSynthRate)); });
            mixSoundInto(chord, s, 0, 1.0);
        }
        // Run twice for a steeper fall above the cutoff, which leaves the range over 3000 Hz,
        // where the strikes are judged, less covered by the chords.
        Biquad(Biquad::lowPass, cutoff).run(chord);
        Biquad(Biquad::lowPass, cutoff).run(chord);
        scalePeakTo(chord, 1.0);
        mixSoundInto(mix, chord, t, 0.8);
        sound.hits.push_back(t);
        sound.events.push_back(t);
        t += length;
    }
    int audible = 0;
    addSoftHits(mix, soft, sound, audible);
    sound.description = QStringLiteral("strikes %1 s apart, ring %2 s, tutti under %3 Hz, %4, %5 of %6 standing out")
                            .arg(beat, 0, 'f', 2).arg(ring, 0, 'f', 1).arg(cutoff, 0, 'f', 0).arg(told)
                            .arg(audible).arg(soft.size());
}

// espeak-ng reading sentences drawn from the seed, resampled to 44.1 kHz; empty on failure.
Sound speechOf(Dice& dice, double seconds, QString& voice) {
    static const char* const subjects[] = {"the old sailor", "my neighbour", "a tired student", "the quiet river",
                                           "every morning train", "her brother", "the city council", "a small dog"};
    static const char* const verbs[] = {"remembers", "carries", "follows", "describes", "forgets", "paints",
                                        "announces", "repairs"};
    static const char* const objects[] = {"the broken window", "a letter from the coast", "seven green bottles",
                                          "the history of bread", "an empty garden", "the weather in spring",
                                          "a long story about cheese", "the price of tickets"};
    static const char* const voices[] = {"en-us", "en", "en-gb-x-rp", "en-029", "en-gb-scotland", "en-us+f3",
                                         "en+m3", "en+f2", "en-us+klatt", "en+m7", "en+f4", "en-gb+croak"};
    QString text;
    // Counts six words to a sentence and asks for 3.5 words a second, 210 a minute, which is above
    // the fastest speed drawn below (189). For 10 s that makes six sentences; onsetSound() cuts
    // off what is too long and pads what is too short.
    for (double words = 0; words < seconds * 3.5; words += 6)
        text += QStringLiteral("%1 %2 %3%4 ")
                    .arg(QString::fromLatin1(subjects[dice.pick(8)]), QString::fromLatin1(verbs[dice.pick(8)]),
                         QString::fromLatin1(objects[dice.pick(8)]), dice.chance(0.5) ? "," : ".");
    voice = QString::fromLatin1(voices[dice.pick(int(std::size(voices)))]);
    const int speed = 130 + dice.pick(60), pitch = 25 + dice.pick(50);
    // The folder and the file in it are deleted when the function returns, so sox has to finish
    // reading before then.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {"-v", voice, "-s", QString::number(speed), "-p", QString::number(pitch),
                                               "-w", raw, text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) return {};
    QProcess sox;
    sox.start(QStringLiteral("sox"), {raw, "-r", QString::number(kSynthRate), "-c", "1", "-b", "16", "-e", "signed-integer",
                                      "-t", "raw", "-"});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) return {};
    Sound s = rawSamples(sox.readAllStandardOutput());
    voice += QStringLiteral(" %1 wpm").arg(speed);
    return s;
}

// The first moment the sound reaches a tenth of its peak.
double startOf(const Sound& x) {
    float most = 0;
    for (float v : x) most = std::max(most, std::fabs(v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) >= 0.1f * most) return double(i) / kSynthRate;
    return 0;
}

} // namespace

// Writes 16-bit mono PCM and returns true if a file is at `path` afterwards. An existing file
// counts as success and is kept, so parallel test processes can ask for the same sound.
bool writeMonoWav(const QString& path, const std::vector<float>& samples, int rate) {
    QByteArray data(qsizetype(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamping comes first because a value beyond 1 would not fit into 16 bits and would wrap
        // to the other sign. 1.0 becomes 32767 and 0.5 becomes 16384.
        const auto s = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        qToLittleEndian(s, data.data() + 2 * i);
    }
    QByteArray header(44, '\0');
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian(v, header.data() + at); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian(v, header.data() + at); };
    std::memcpy(header.data(), "RIFF", 4);
    // The size field leaves out its own 8 leading bytes, hence 36 and not 44. For 3 s at 44.1 kHz
    // the data has 264600 bytes, this field holds 264636 and the whole file is 264644 bytes long.
    put32(4, uint32_t(36 + data.size()));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, uint32_t(rate));
    put32(28, uint32_t(rate) * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    put32(40, uint32_t(data.size()));
    // The process id keeps parallel processes from writing into each other's temporary file, and
    // no reader sees a half-written file under the final name.
    const QString temp = path + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly) || file.write(header + data) != 44 + data.size()) return false;
    file.close();
    if (QFileInfo(path).isFile()) return QFile::remove(temp), true;
    // QFile::rename() does not overwrite, so it fails if another process has put its file there in
    // the meantime. That file serves just as well, hence the second check.
    return QFile::rename(temp, path) || QFileInfo(path).isFile();
}

// The name is also part of the WAV file's name, with spaces turned into dashes, so names must
// differ between families. The empty string is reached only by a value outside the enumeration.
const char* familyName(OnsetFamily family) {
    switch (family) {
    case OnsetFamily::loop: return "loop";
    case OnsetFamily::humanisedLoop: return "humanised loop";
    case OnsetFamily::chords: return "chords";
    case OnsetFamily::tone: return "tone";
    case OnsetFamily::vibrato: return "vibrato";
    case OnsetFamily::pad: return "pad";
    case OnsetFamily::noise: return "noise";
    case OnsetFamily::speech: return "speech";
    case OnsetFamily::speechOverChords: return "speech over chords";
    case OnsetFamily::dynamics: return "dynamics";
    case OnsetFamily::bowed: return "bowed strings";
    case OnsetFamily::waves: return "waves";
    case OnsetFamily::murmur: return "murmur";
    case OnsetFamily::organ: return "organ";
    case OnsetFamily::sweep: return "sweep";
    case OnsetFamily::groove: return "groove";
    case OnsetFamily::shakerOverBass: return "shaker over bass";
    case OnsetFamily::triangleInTutti: return "triangle in tutti";
    }
    return "";
}

// Builds the sound, its expected onsets and its file from the family and seed. The synthesis runs
// even if the file exists, because the lists and the description come only from it. If an outside
// tool or the writing fails, `path` is not set, and callers should check that.
OnsetSound onsetSound(OnsetFamily family, uint32_t seed, double seconds, const QString& folder) {
    // Sixteen families to a seed; those after them draw from streams of their own.
    Dice dice(uint32_t(family) < 16 ? seed * 16u + uint32_t(family) : (seed * 16u + uint32_t(family) % 16u) ^ 0x9e3779b9u);
    OnsetSound sound;
    sound.seconds = seconds;
    // The length is fixed here and the generators never resize the mix.
    Sound mix(samplesOf(seconds), 0.0f);
    switch (family) {
    case OnsetFamily::loop:
    case OnsetFamily::humanisedLoop: addLoop(dice, family == OnsetFamily::humanisedLoop, seconds, mix, sound); break;
    case OnsetFamily::chords: addChords(dice, seconds, mix, sound); break;
    case OnsetFamily::tone: addTone(dice, seconds, mix, sound); break;
    case OnsetFamily::vibrato: addVibrato(dice, seconds, mix, sound); break;
    case OnsetFamily::pad: addPad(dice, seconds, mix, sound); break;
    case OnsetFamily::noise: addNoise(dice, seconds, mix, sound); break;
    case OnsetFamily::dynamics:
        if (!addDynamics(dice, seed, seconds, mix, sound)) return OnsetSound{};
        break;
    case OnsetFamily::bowed: addBowed(dice, seconds, mix, sound); break;
    case OnsetFamily::waves: addWaves(dice, seconds, mix, sound); break;
    case OnsetFamily::murmur: addMurmur(dice, seconds, mix, sound); break;
    case OnsetFamily::organ: addOrgan(dice, seconds, mix, sound); break;
    case OnsetFamily::sweep: addSweep(dice, seconds, mix, sound); break;
    case OnsetFamily::groove: addGroove(dice, seconds, mix, sound); break;
    case OnsetFamily::shakerOverBass: addShakerOverBass(dice, seconds, mix, sound); break;
    case OnsetFamily::triangleInTutti: addTriangleInTutti(dice, seconds, mix, sound); break;
    case OnsetFamily::speech:
    case OnsetFamily::speechOverChords: {
        QString voice;
        Sound speech = speechOf(dice, seconds, voice);
        if (speech.empty()) return sound;
        speech.resize(mix.size(), 0.0f);
        // A short fade at the cut, so the end of the file is no onset either.
        for (size_t i = 0; i < std::min<size_t>(2205, speech.size()); ++i) speech[speech.size() - 1 - i] *= float(i) / 2205;
        // Only the start of the speech is a permitted event; syllables after it are not recorded,
        // so onsets reported on them count as false.
        sound.events.push_back(startOf(speech));
        if (family == OnsetFamily::speechOverChords) {
            addChords(dice, seconds, mix, sound);
            const double ratio = rms(mix) > 0 ? rms(speech) / rms(mix) : 1.0;
            for (float& v : mix) v *= float(ratio * dice.uniform(0.5, 1.2));
        }
        mixSoundInto(mix, speech, 0, 1.0);
        sound.description = voice + (sound.description.isEmpty() ? QString() : QStringLiteral(", ") + sound.description);
        break;
    }
    }
    // The families named here record their own events. For the others the start of the sound is
    // the only event and `hits` stays empty, so they measure false onsets alone. A new family that
    // records its own events has to be added to this list.
    if (family != OnsetFamily::loop && family != OnsetFamily::humanisedLoop && family != OnsetFamily::chords &&
        family != OnsetFamily::speechOverChords && family != OnsetFamily::dynamics && family != OnsetFamily::groove &&
        family != OnsetFamily::shakerOverBass && family != OnsetFamily::triangleInTutti)
        sound.events.push_back(startOf(mix));
    // The merging below compares neighbours and needs ascending times. A kick at 1.000 s and a
    // snare at 1.020 s leave the single hit 1.000; `events` keeps both, so an onset near either is
    // accepted.
    std::sort(sound.hits.begin(), sound.hits.end());
    std::sort(sound.events.begin(), sound.events.end());
    // Hits closer than 35 ms (a kick and a snare on one step) are heard, and found, as one.
    sound.hits.erase(std::unique(sound.hits.begin(), sound.hits.end(), [](double a, double b) { return b - a < 0.035; }),
                     sound.hits.end());
    // Drawn last, so the level does not influence the synthesis. It lies between -24 dB (about
    // 0.063) and -1 dB (about 0.89), so the file never reaches the clamp in writeMonoWav().
    const double level = dice.uniform(-24, -1);
    scalePeakTo(mix, std::pow(10.0, level / 20));
    sound.description += QStringLiteral(", peak %1 dB").arg(level, 0, 'f', 0);
    QDir().mkpath(folder);
    // The name holds only family, seed and length. After a change to a generator the folder has to
    // be emptied, or the old audio would be paired with newly computed onset times.
    const QString path = QStringLiteral("%1/onsets-%2-%3-%4ms.wav")
                             .arg(folder, QString::fromLatin1(familyName(family)).replace(' ', '-'))
                             .arg(seed)
                             .arg(std::llround(seconds * 1000));
    if (QFileInfo(path).isFile() || writeMonoWav(path, mix, kSynthRate)) sound.path = path;
    return sound;
}

// Pairs hits with onsets and counts what is left over. In time order, each hit takes the nearest
// onset still free within `tolerance` seconds, limits included, so one onset cannot satisfy two
// hits.
OnsetScore scoreOnsets(const OnsetSound& sound, const std::vector<double>& onsets, double tolerance) {
    OnsetScore score;
    score.seconds = sound.seconds;
    score.hits = int(sound.hits.size());
    std::vector<bool> used(onsets.size(), false);
    for (const double hit : sound.hits) {
        // The size of the list stands for "none found yet", as it is no valid index.
        size_t best = onsets.size();
        for (size_t j = 0; j < onsets.size(); ++j)
            if (!used[j] && std::abs(onsets[j] - hit) <= tolerance &&
                (best == onsets.size() || std::abs(onsets[j] - hit) < std::abs(onsets[best] - hit)))
                best = j;
        if (best < onsets.size()) used[best] = true, ++score.found;
    }
    // False onsets are judged against `events`, whether or not they were paired above. With a hit
    // at 1.00 s, onsets at 0.99 and 1.02 s and a tolerance of 0.05, one hit is found and the
    // second onset is not false, since the same event is near it.
    for (const double t : onsets) {
        const bool near = std::any_of(sound.events.begin(), sound.events.end(),
                                      [&](double e) { return std::abs(e - t) <= tolerance; });
        if (!near) ++score.falseOnsets;
    }
    return score;
}

} // namespace cutova::test
