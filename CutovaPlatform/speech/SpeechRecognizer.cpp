/*
 * Turns a WAV file of speech into timed words with pocketsphinx, and reads and writes the simple
 * WAV files involved. makePocketSphinxRecognizer builds a recogniser only if modelFor finds the
 * model on disk. Its recognize call loads all samples, creates a decoder for that call alone,
 * feeds it short blocks and turns the decoder's segments into results through segmentsOf. The
 * atomic cancelled_ flag is how another thread reaches a running call, which polls it between
 * blocks.
 */
#include "speech/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace cutova {

namespace {

const char* const modelRoot = "/usr/share/pocketsphinx/model/en-us";

struct ModelFiles {
    QString hmm, lm, dict;
};

// Accepts both spellings of the locale in any letter case. It checks only that the model directory
// and files exist; a model that exists but cannot be loaded shows up later, as an error from
// recognize.
std::optional<ModelFiles> modelFor(const QString& locale) {
    if (locale.compare(QLatin1String("en-US"), Qt::CaseInsensitive) != 0 &&
        locale.compare(QLatin1String("en_US"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString root = QString::fromLatin1(modelRoot);
    ModelFiles files{root + "/en-us", root + "/en-us.lm.bin", root + "/cmudict-en-us.dict"};
    if (!QFileInfo(files.hmm).isDir() || !QFileInfo::exists(files.lm) || !QFileInfo::exists(files.dict))
        return std::nullopt;
    return files;
}

Error cancelledError() { return Error{"cancelled", {}, QStringLiteral("Recognition was cancelled.")}; }

// Words the decoder marks as silence or noise, and the "(2)" of alternative pronunciations.
QString spokenWord(const char* raw) {
    // Such entries come back empty, and segmentsOf skips empty words.
    if (!raw || raw[0] == '<' || raw[0] == '[' || raw[0] == '+')
        return {};
    QString word = QString::fromUtf8(raw);
    const int paren = word.indexOf('(');
    // "read(2)" becomes "read"; a parenthesis in first place is kept, as cutting there would leave
    // nothing.
    if (paren > 0)
        word.truncate(paren);
    return word;
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
  public:
    explicit PocketSphinxRecognizer(ModelFiles files) : files_(std::move(files)) {}

    // The factory creates this class only after modelFor has found the files.
    bool isAvailable() const override { return true; }

    // The on-device flag is unnamed because decoding here is always local.
    Result<void> recognize(const QString& wavPath, bool,
                           const std::function<void(const SpeechRecognitionResult&)>& handler) override {
        if (cancelled_)
            return Failure(cancelledError());
        int rate = 0;
        auto samples = readMonoWav(wavPath, &rate);
        if (!samples)
            return Failure(samples.error());
        // Nothing here resamples, and the block length below assumes this rate.
        if (rate != 16000)
            return Failure(Error{"format", wavPath, QStringLiteral("The audio is not 16 kHz speech audio.")});

        // Named variables keep the path bytes alive while cmd_ln_init reads the raw pointers.
        const QByteArray hmm = files_.hmm.toLocal8Bit(), lm = files_.lm.toLocal8Bit(), dict = files_.dict.toLocal8Bit();
        // The decoder's own silence removal would count word frames from the first voiced frame.
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                       "-dict", dict.constData(), "-logfn", "/dev/null", "-remove_silence", "no", nullptr);
        if (!config)
            return Failure(Error{"recognizer", {}, QStringLiteral("The speech model could not be loaded.")});
        ps_decoder_t* ps = ps_init(config);
        if (!ps) {
            // No decoder took over, so the configuration is released directly.
            cmd_ln_free_r(config);
            return Failure(Error{"recognizer", {}, QStringLiteral("The speech model could not be loaded.")});
        }
        // Every return from here on must run this once, as both are plain C handles with no
        // automatic release.
        auto cleanup = [&] {
            ps_free(ps);
            cmd_ln_free_r(config);
        };

        ps_start_utt(ps);
        const std::vector<int16_t>& pcm = samples.value();
        // 4000 samples; this also bounds how much audio is decoded before a cancel is noticed.
        const size_t block = 16000 / 4; // a quarter second
        size_t lastWordCount = 0;
        for (size_t pos = 0; pos < pcm.size(); pos += block) {
            if (cancelled_) {
                ps_end_utt(ps);
                cleanup();
                return Failure(cancelledError());
            }
            const size_t n = std::min(block, pcm.size() - pos);
            // The last FALSE tells the decoder that this is a piece of the utterance, not the
            // whole of it.
            ps_process_raw(ps, pcm.data() + pos, n, FALSE, FALSE);
            // Blocks 3, 7, 11 and so on pass the test, that is, after 1, 2 and 3 seconds have been
            // fed.
            if ((pos / block) % 4 == 3) { // a partial result every second of audio
                SpeechRecognitionResult partial = segmentsOf(ps);
                // Compares word counts only: a revised guess with no more words than the largest
                // reported so far is not sent.
                if (partial.segments.size() > lastWordCount) {
                    lastWordCount = partial.segments.size();
                    handler(partial);
                }
            }
        }
        ps_end_utt(ps);
        // Catches a cancel that came during the last block or while the utterance was being
        // closed, so that no final result is delivered.
        if (cancelled_) {
            cleanup();
            return Failure(cancelledError());
        }
        SpeechRecognitionResult final = segmentsOf(ps);
        final.isFinal = true;
        // The decoder can go before the handler runs, because the result holds its own copies of
        // the words.
        cleanup();
        handler(final);
        return {};
    }

    // Nothing sets the flag back, so a cancelled recogniser stays cancelled and a new one is
    // needed.
    void cancel() override { cancelled_ = true; }

  private:
    static SpeechRecognitionResult segmentsOf(ps_decoder_t* ps) {
        SpeechRecognitionResult result;
        logmath_t* lmath = ps_get_logmath(ps);
        // Matches the decoder's default frame rate, which the configuration leaves unchanged;
        // changing it there means changing it here.
        const int framesPerSecond = 100;
        // ps_seg_next frees the iterator when it reaches the end. Leaving the loop early would
        // need an explicit ps_seg_free.
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            const QString word = spokenWord(ps_seg_word(seg));
            if (word.isEmpty())
                continue;
            int sf = 0, ef = 0;
            // The end frame is inclusive, hence the + 1 below: frames 120 to 149 give a start of
            // 1.2 s and a duration of 0.3 s.
            ps_seg_frames(seg, &sf, &ef);
            int32 ascr = 0, lscr = 0, lback = 0;
            const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
            // The probability is a logarithm in the decoder's own base, where 0 stands for 1.0.
            float confidence = prob == 0 ? 1.0f : float(logmath_exp(lmath, prob));
            result.segments.push_back({word, double(sf) / framesPerSecond, double(ef + 1 - sf) / framesPerSecond,
                                       std::clamp(confidence, 0.0f, 1.0f)});
        }
        return result;
    }

    ModelFiles files_;
    std::atomic<bool> cancelled_{false};
};

// Writes the lowest byte first whatever the host's byte order: 16000 (0x3E80) in four bytes is 80
// 3E 00 00.
void putLe(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// The cast through uint8_t stops bytes of 0x80 and above from being sign-extended into the higher
// bits.
uint32_t getLe(const char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}

} // namespace

// modelFor knows a single locale, so the list has one entry or none; a new locale has to be added
// in both places.
QStringList installedSpeechLocales() {
    QStringList locales;
    if (modelFor(QStringLiteral("en-US")))
        locales << QStringLiteral("en-US");
    return locales;
}

std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer(const QString& locale) {
    auto files = modelFor(locale);
    if (!files)
        return nullptr;
    return std::make_unique<PocketSphinxRecognizer>(*files);
}

bool writeMonoWav(const QString& path, const int16_t* samples, int64_t count, int sampleRate) {
    QByteArray header;
    const uint32_t dataBytes = uint32_t(count * 2);
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header minus 8 is 36.
    putLe(header, 36 + dataBytes, 4);
    header.append("WAVEfmt ");
    putLe(header, 16, 4);
    // Format tag 1 is PCM, followed by one channel, the sample rate, bytes per second (32000 at 16
    // kHz), 2 bytes per sample frame and 16 bits per sample.
    putLe(header, 1, 2);
    putLe(header, 1, 2);
    putLe(header, uint32_t(sampleRate), 4);
    putLe(header, uint32_t(sampleRate) * 2, 4);
    putLe(header, 2, 2);
    putLe(header, 16, 2);
    header.append("data");
    putLe(header, dataBytes, 4);

    const QByteArray local = QFile::encodeName(path);
    // O_EXCL makes the call fail if the path already exists, so no file is overwritten and the
    // unlink below removes only a file created here.
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // write may accept fewer bytes than asked, so the loop continues from where it stopped.
    auto writeAll = [fd](const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    };
    const bool ok = writeAll(header.constData(), size_t(header.size())) &&
                    writeAll(reinterpret_cast<const char*>(samples), size_t(count) * 2);
    ::close(fd);
    if (!ok)
        ::unlink(local.constData());
    return ok;
}

// Walks the chunks until it meets "data", skipping unknown ones, and fails if the file ends first.
Result<std::vector<int16_t>> readMonoWav(const QString& path, int* sampleRate, int64_t first, int64_t count) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(Error{"read", path, QStringLiteral("The audio file could not be read.")});
    const Error bad{"format", path, QStringLiteral("The audio file is not 16-bit mono WAV.")};
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return Failure(bad);
    int rate = 0;
    bool haveFormat = false;
    for (;;) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return Failure(bad);
        // Held in 64 bits so that adding a 32-bit chunk size to the position cannot overflow.
        const qint64 size = getLe(chunk.constData() + 4, 4);
        const qint64 body = file.pos();
        if (chunk.startsWith("fmt ")) {
            const QByteArray f = file.read(16);
            if (size < 16 || f.size() < 16 || getLe(f.constData(), 2) != 1 || getLe(f.constData() + 2, 2) != 1 ||
                getLe(f.constData() + 14, 2) != 16)
                return Failure(bad);
            rate = int(getLe(f.constData() + 4, 4));
            haveFormat = true;
        } else if (chunk.startsWith("data")) {
            // The format must come before the samples, or their layout would be unknown.
            if (!haveFormat)
                return Failure(bad);
            // The smaller of the declared size and the bytes really present, so a header that
            // claims too much is tolerated; halving drops an odd last byte.
            const qint64 total = std::min(size, file.size() - body) / 2;
            first = std::clamp<qint64>(first, 0, total);
            // With 100 samples, first = 90 and count = 20, n is 10. A first beyond the end is
            // clamped and gives an empty result.
            const qint64 n = count < 0 ? total - first : std::min<qint64>(count, total - first);
            std::vector<int16_t> samples(static_cast<size_t>(n));
            if (!file.seek(body + first * 2) ||
                file.read(reinterpret_cast<char*>(samples.data()), n * 2) != n * 2)
                return Failure(Error{"read", path, QStringLiteral("The audio file could not be read.")});
            if (sampleRate)
                *sampleRate = rate;
            return samples;
        }
        // Chunks are padded to even length: a size of 5 skips 6 bytes. Seeking from body also
        // passes any format bytes beyond the 16 read.
        if (!file.seek(body + size + (size & 1)))
            return Failure(bad);
    }
}

} // namespace cutova
