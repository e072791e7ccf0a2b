// Sounds with known note onsets, synthesised from a seed, for the beat tests and the analysis
// bench: drum loops (a kit built anew from each seed) under a loud bass line, played on the grid or
// humanised, slow piano-like chord progressions, passages of notes whose level changes by up to
// 30 dB, soft hits in one band while other bands are loud (hats and ghost notes in a groove, a
// shaker over a bass line, a triangle in a tutti), and sounds without any onset (tones, vibrato,
// pads, noise, espeak-ng speech, speech over chords, bowed strings, surf, murmur, organ, a sweep).
// Every sound is written as a 44.1 kHz mono 16-bit WAV at a level drawn from the seed. No test
// framework here: the bench uses it too.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace cutova::test {

enum class OnsetFamily {
    loop,             // kicks, snares, hats and a loud bass line on a 16-step grid, 70-180 BPM
    humanisedLoop,    // the same played live: each hit up to 12 ms off the grid, velocity +-25 %
    chords,           // piano-like chords every 1.2-4 s, each decaying under the next
    tone,             // a steady tone (sine or a few harmonics), fading in or not
    vibrato,          // a sung-like harmonic tone with a vibrato of up to one semitone
    pad,              // detuned chords that swell, breathe and cross-fade slowly
    noise,            // white, pink or brown noise, steady or slowly swelling
    speech,           // espeak-ng reading sentences, a voice and speed drawn from the seed
    speechOverChords, // speech over a chord progression as loud as itself
    dynamics,         // passages of notes 12-30 dB apart: soft after loud, loud after soft, a
                      // crescendo or diminuendo, or alternating; plucks (sox), mallets, stabs, drums
    bowed,            // bowed-string notes swelling in and out, legato, with vibrato
    waves,            // surf: filtered noise surging and falling back every few seconds
    murmur,           // a crowd's murmur: a dozen voice-like tones, each in syllables of its own
    organ,            // a held organ chord with a tremulant
    sweep,            // a tone gliding over several octaves
    groove,           // kicks and backbeat snares with closed hats and ghost snares at velocity 20-80
    shakerOverBass,   // a soft shaker on eighths or sixteenths over a loud legato bass line
    triangleInTutti,  // a softly struck, ringing triangle in a loud tutti of held chords
};
const char* familyName(OnsetFamily family);

struct OnsetSound {
    QString path;                 // empty when a tool failed
    double seconds = 0;
    std::vector<double> hits;     // onsets that must be found: kicks, snares, chord attacks, and
                                  // the soft hits of the grooves, shakers and triangles
    std::vector<double> events;   // every onset in the sound (hits, hats, ghost notes, bass notes,
                                  // the start of the sound): a reported onset near none is false
    QString description;          // tempo, kit or voice, level
};

// Writes the sound for `seed` (`seconds` long) into `folder`, or finds it made earlier.
OnsetSound onsetSound(OnsetFamily family, uint32_t seed, double seconds, const QString& folder);

struct OnsetScore {
    int hits = 0;          // of the sound's hits
    int found = 0;         // hits with an onset within the tolerance
    int falseOnsets = 0;   // onsets farther than the tolerance from every event
    double seconds = 0;
    double recall() const { return hits ? double(found) / hits : 1.0; }
    double falsePerTenSeconds() const { return seconds > 0 ? 10.0 * falseOnsets / seconds : 0.0; }
    OnsetScore& operator+=(const OnsetScore& o) {
        hits += o.hits;
        found += o.found;
        falseOnsets += o.falseOnsets;
        seconds += o.seconds;
        return *this;
    }
};
// Each onset matches at most one hit.
OnsetScore scoreOnsets(const OnsetSound& sound, const std::vector<double>& onsets, double tolerance = 0.05);

// Writes 16-bit mono PCM samples (clipped to -1...1) as a WAV file at `rate`, through a file of
// this process's own that takes the name at the end, so processes making the same fixture at once
// never read one half written. True when the file is there.
bool writeMonoWav(const QString& path, const std::vector<float>& samples, int rate);

} // namespace cutova::test
