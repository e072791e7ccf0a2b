// Drum loops for the beat tests and the analysis bench: one-shot sounds synthesised by sox (kick,
// snare, ghost snare, hi-hat, bass note, pad chord) laid on a 16-step grid at a tempo, with the
// time of every kick and snare kept as the truth. No test framework here: the bench uses it too.
#pragma once

#include <QString>

#include <vector>

namespace cutova::test {

enum class LoopStyle {
    funk96,       // 96 BPM, syncopated kicks, snares on two and four, ghost notes, sixteenth hats
    rock140,      // 140 BPM, straight kicks and snares, eighth hats, a held chord
    breakbeat174, // 174 BPM, a broken pattern of kicks and snares, eighth hats
};

struct DrumLoop {
    QString path;                      // 44.1 kHz mono 16-bit WAV
    std::vector<double> kicksAndSnares; // seconds; ghost notes and hats are not counted
    double seconds = 0;
};

// Writes (or finds, made earlier) the loop as `folder`/drums-<style>.wav; `seconds` long. With
// `drumsOnly` the bass line and the chord are left out (kicks, snares, ghost notes and hats alone).
// Empty path when sox is missing or fails.
DrumLoop drumLoop(LoopStyle style, const QString& folder, double seconds = 20.0, bool drumsOnly = false);
const char* loopName(LoopStyle style);

// The share of `truth` with a beat in `found` within `tolerance` seconds, each beat matching at
// most one hit.
double beatRecall(const std::vector<double>& truth, const std::vector<double>& found, double tolerance = 0.05);

} // namespace cutova::test
