// Accuracy and speed of the on-machine speech recogniser on human read speech: the LibriVox
// recordings with transcriptions that Debian's pocketsphinx-testdata package ships
// (/usr/share/pocketsphinx/test/data/librivox). For each recording it prints the words heard,
// the word error rate (substitutions, deletions and insertions over the reference's words, by
// word-level edit distance, case and punctuation ignored) and the real-time factor (recognition
// time over the recording's length); then the totals. Generated speech (espeak-ng) is for the
// timing tests, not for accuracy.
// Run: taskset -c 0,1 bench_transcription_bench [data folder]
#include "speech/SpeechRecognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace cutova;

namespace {

QStringList wordsOf(const QString& text) {
    QString plain = text.toLower();
    plain.remove(QRegularExpression(QStringLiteral("<[^>]*>|\\([^)]*\\)|[^a-z' ]")));
    return plain.split(u' ', Qt::SkipEmptyParts);
}

// Substitutions + deletions + insertions turning `reference` into `heard`.
int editDistance(const QStringList& reference, const QStringList& heard) {
    std::vector<int> row(size_t(heard.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j) - 1] + 1,
                                       diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

// Seconds of a 16 kHz mono 16-bit WAV.
double wavSeconds(const QString& path) {
    const qint64 bytes = QFileInfo(path).size();
    return bytes > 44 ? double(bytes - 44) / (16000.0 * 2) : 0;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
    QFile transcription(QDir(folder).filePath(QStringLiteral("transcription")));
    if (!transcription.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no transcription in %s (install pocketsphinx-testdata)\n", qPrintable(folder));
        return 1;
    }
    auto recognizer = makePocketSphinxRecognizer(QStringLiteral("en-US"));
    if (!recognizer || !recognizer->isAvailable()) {
        std::fprintf(stderr, "no US-English speech model installed (pocketsphinx-en-us)\n");
        return 1;
    }
    int errors = 0, referenceWords = 0;
    double audio = 0, wall = 0, cpu = 0;
    const QRegularExpression line(QStringLiteral("^(.*)\\(([^)]+)\\)\\s*$"));
    for (const QString& text : QString::fromUtf8(transcription.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(text);
        if (!m.hasMatch()) continue;
        const QString wav = QDir(folder).filePath(m.captured(2) + QStringLiteral(".wav"));
        const QStringList reference = wordsOf(m.captured(1));
        QStringList heard;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = cpuSeconds();
        const auto done = recognizer->recognize(wav, true, [&](const SpeechRecognitionResult& r) {
            if (!r.isFinal) return;
            heard.clear();
            for (const RecognizedSegment& s : r.segments)
                heard += wordsOf(s.substring);
        });
        const double seconds = timer.nsecsElapsed() / 1e9, used = cpuSeconds() - cpu0;
        if (!done) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(wav), qPrintable(done.error().message));
            return 1;
        }
        const int e = editDistance(reference, heard);
        const double length = wavSeconds(wav);
        std::printf("%-45s %4.1f s  WER %5.1f %%  RTF %.2f (CPU %.2f)\n  heard: %s\n",
                    qPrintable(m.captured(2)), length, 100.0 * e / std::max<qsizetype>(1, reference.size()),
                    seconds / length, used / length, qPrintable(heard.join(u' ')));
        errors += e;
        referenceWords += int(reference.size());
        audio += length;
        wall += seconds;
        cpu += used;
    }
    if (referenceWords == 0) return 1;
    std::printf("total: %d reference words, %.1f s of speech: WER %.1f %%, RTF %.2f (CPU %.2f)\n", referenceWords,
                audio, 100.0 * errors / referenceWords, wall / audio, cpu / audio);
    return 0;
}
