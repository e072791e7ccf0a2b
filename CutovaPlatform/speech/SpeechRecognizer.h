// SpeechRecognizer: recognition of the speech in one audio file, entirely on this machine. A
// recogniser is made for a locale; `recognize` hands partial results (the words heard so far)
// and then one final result to its handler, or ends with an error, and `cancel` stops it with a
// "cancelled" error. Segments carry their text, start and duration in seconds from the start of
// the file, and a confidence of 0...1.
//
// The audio file must be 16 kHz mono 16-bit PCM WAV (what the transcription service extracts).
// The pocketsphinx recogniser serves the locales whose acoustic model, language model and
// dictionary are installed (Debian's US-English model gives "en-US"). One recogniser runs one
// recognition at a time, on the calling thread; `cancel` may come from any thread.
#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace cutova {

struct RecognizedSegment {
    QString substring;
    double timestamp = 0; // seconds from the start of the file
    double duration = 0;  // seconds
    float confidence = 0; // 0...1
};

struct SpeechRecognitionResult {
    std::vector<RecognizedSegment> segments; // the best transcription, in time order
    bool isFinal = false;
};

class SpeechRecognizer {
  public:
    virtual ~SpeechRecognizer() = default;

    // False when the recogniser cannot run (its model is missing).
    virtual bool isAvailable() const = 0;
    // True for a recogniser that never leaves the machine (every recogniser of this system).
    virtual bool supportsOnDeviceRecognition() const { return true; }

    // Recognises `wavPath`. `handler` gets each partial result that adds words and then the final
    // one, on the calling thread. Fails with kind "cancelled" once `cancel` is called, or with
    // the reading or decoding error.
    virtual Result<void> recognize(const QString& wavPath, bool requireOnDevice,
                                   const std::function<void(const SpeechRecognitionResult&)>& handler) = 0;
    // Stops a recognition in flight, and any that starts afterwards on this recogniser.
    virtual void cancel() = 0;
};

// The locales with an installed model, sorted by identifier ("en-US").
QStringList installedSpeechLocales();

// The on-machine recogniser for `locale`; nullptr when no model is installed for it.
std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer(const QString& locale);

// Writes 16-bit mono PCM as a WAV file with permissions 0600; false on failure (nothing left).
bool writeMonoWav(const QString& path, const int16_t* samples, int64_t count, int sampleRate);
// Reads `count` samples (all when negative) from sample `first` of a 16-bit mono PCM WAV file;
// fewer at the file's end.
Result<std::vector<int16_t>> readMonoWav(const QString& path, int* sampleRate = nullptr, int64_t first = 0,
                                         int64_t count = -1);

} // namespace cutova
