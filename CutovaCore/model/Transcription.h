// What speech transcription reports: the recognised words, the final result and the progress
// values of a transcription stream. Transient plain values, never stored; any thread.
#pragma once

#include <QString>

#include <variant>
#include <vector>

namespace cutova {

struct TranscriptionWord {
    QString word;
    double startTime = 0; // seconds
    double duration = 0;  // seconds
    float confidence = 0; // 0...1

    bool operator==(const TranscriptionWord&) const = default;
};

struct TranscriptionResult {
    std::vector<TranscriptionWord> words;
    QString language;         // identifier of the recognition locale
    double totalDuration = 0; // end of the last recognised word (its start plus its duration)

    bool operator==(const TranscriptionResult&) const = default;
};

// One value of a transcription stream: extracting audio, recognising (with a 0...1 fraction),
// complete (with the result) or failed (with a message).
struct TranscriptionProgress {
    struct ExtractingAudio {
        bool operator==(const ExtractingAudio&) const = default;
    };
    struct Recognizing {
        double progress = 0;
        bool operator==(const Recognizing&) const = default;
    };
    struct Complete {
        TranscriptionResult result;
        bool operator==(const Complete&) const = default;
    };
    struct Error {
        QString message;
        bool operator==(const Error&) const = default;
    };

    std::variant<ExtractingAudio, Recognizing, Complete, Error> state;

    bool operator==(const TranscriptionProgress&) const = default;
};

} // namespace cutova
