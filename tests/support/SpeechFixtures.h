// Speech made with espeak-ng for the analysis tests, cached in the fixture folder.
#pragma once

#include <QString>

#include <vector>

namespace cutova::test {

struct SpokenSentence {
    QString text;
    double start = 0; // seconds in the file where its voice begins
    double end = 0;   // and ends
};

struct SpeechMovie {
    QString path;
    std::vector<SpokenSentence> sentences;
};

// An MP4 (small H.264 picture, AAC speech) of `sentences` spoken by espeak-ng with
// `silenceSeconds` of silence before, between and after them; voice boundaries are measured on
// the spoken audio. Empty path on failure (the test has failed then).
SpeechMovie speechMovie(const std::vector<QString>& sentences, double silenceSeconds);

} // namespace cutova::test
