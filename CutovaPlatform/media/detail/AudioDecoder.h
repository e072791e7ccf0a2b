// Decodes one audio stream to deinterleaved float stereo at a fixed rate (mono is duplicated,
// more channels are mixed down), addressed by sample index on the source's time line at that
// rate. Sequential reads continue; any other position seeks. Used by one thread at a time.
#pragma once

#include "foundation/Result.h"

#include <QString>

#include <memory>
#include <vector>

namespace cutova::detail {

class AudioDecoder {
  public:
    static Result<std::unique_ptr<AudioDecoder>> open(const QString& path, int streamIndex, int sampleRate);
    ~AudioDecoder();

    // Fills `frames` samples per channel from source sample `position` on; silence before the
    // stream's first sample and after its end. Returns false on a decode error (the buffers are
    // then silent from the failure on).
    bool read(int64_t position, float* left, float* right, int frames);

    const QString& path() const { return path_; }
    int streamIndex() const { return streamIndex_; }

  private:
    struct State;
    AudioDecoder(QString path, int streamIndex, std::unique_ptr<State> state);
    bool seek(int64_t position);
    bool fill(); // decodes one more frame into the queue; false at the end or on error

    QString path_;
    int streamIndex_;
    std::unique_ptr<State> s_;
};

} // namespace cutova::detail
