/*
 * Speaks each sentence into its own WAV, measures where the voice lies in it, and joins the clips
 * with equal silences into one track for ffmpeg to encode. The sentence times are added up while
 * the list of clips to join is built, so the two must stay in step. The WAVs are made anew on each
 * call, in a folder of this process; only the MP4 goes through cachedFixture.
 */
#include "support/SpeechFixtures.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova::test {

namespace {

// Where the voice of a 16-bit mono WAV begins and ends (first and last sample above 1 %).
std::pair<double, double> voicedSpan(const QString& wav, int rate) {
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray bytes = f.readAll();
    // Skips the 44-byte header of a plain PCM WAV; the rest is read as samples in the machine's
    // byte order.
    const auto* s = reinterpret_cast<const int16_t*>(bytes.constData() + 44);
    const qsizetype n = (bytes.size() - 44) / 2;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < n; ++i)
        if (std::abs(s[i]) > 328) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return {0, 0};
    // `last + 1` makes the end exclusive: at 16000 Hz, samples 1600 to 17599 give 0.1 s to 1.1 s.
    return {double(first) / rate, double(last + 1) / rate};
}

} // namespace

SpeechMovie speechMovie(const std::vector<QString>& sentences, double silenceSeconds) {
    const int rate = 16000;
    // Sentences and silence make the key. The tools' options are not in it, so changing them needs
    // another prefix here to get a new folder.
    QByteArray key = "repeatable|" + QByteArray::number(silenceSeconds);
    for (const QString& s : sentences)
        key += s.toUtf8() + '|';
    const QString id = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(12));
    const QString folder = fixtureFolder() + "/speech-" + id;
    QDir().mkpath(folder);
    // Set apart by process id, so tests running at once don't overwrite each other's WAVs.
    const QString work = folder + QStringLiteral("/work-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(work);

    SpeechMovie movie;
    QStringList parts;
    const QString silence = work + "/silence.wav";
    // sox dithers with fresh noise on every run unless repeatable (-R): the recogniser's reading of
    // the voice must not turn on it.
    if (runTool("sox", {"-R", "-n", "-r", QString::number(rate), "-c", "1", "-b", "16", silence, "trim", "0",
                        QString::number(silenceSeconds)}) != 0) {
        ADD_FAILURE() << "sox failed";
        return {};
    }
    parts << silence;
    double at = silenceSeconds;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const QString raw = work + QStringLiteral("/raw%1.wav").arg(i);
        const QString wav = work + QStringLiteral("/s%1.wav").arg(i);
        if (runTool("espeak-ng", {"-v", "en-us", "-s", "150", "-w", raw, sentences[i]}) != 0 ||
            runTool("sox", {"-R", raw, "-r", QString::number(rate), "-c", "1", "-b", "16", wav}) != 0) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return {};
        }
        const auto [from, to] = voicedSpan(wav, rate);
        // The whole clip, quiet ends included, moves `at` on: with 0.5 s of silence, a 2 s clip
        // voiced from 0.1 to 1.8 is noted as 0.6 to 2.3, and the next clip starts at 3.0.
        const double length = double(QFileInfo(wav).size() - 44) / 2 / rate;
        movie.sentences.push_back({sentences[i], at + from, at + to});
        at += length + silenceSeconds;
        parts << wav << silence;
    }
    const QString joined = work + "/speech.wav";
    if (runTool("sox", QStringList{"-R"} + parts + QStringList{joined}) != 0) {
        ADD_FAILURE() << "sox failed to join the speech";
        return {};
    }
    // PCM in MOV would be exact; AAC in MP4 is what users bring, and its priming is trimmed.
    const QString out = cachedFixture(QStringLiteral("speech-%1/speech.mp4").arg(id), [&](const QString& part) {
        // `at` now counts the closing silence too, so the picture lasts as long as the track.
        return runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                                  QStringLiteral("color=c=gray:s=160x90:r=10:d=%1").arg(at), "-i", joined, "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-shortest",
                                  part}) == 0;
    });
    QDir(work).removeRecursively();
    if (out.isEmpty()) return {};
    movie.path = out;
    return movie;
}

} // namespace cutova::test
