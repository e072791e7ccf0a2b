/*
 * Exercises opening and probing of media files, from a healthy clip to missing, truncated,
 * disguised and half-cut ones. Metadata is reached in two ways: asynchronous loads, whose futures
 * are pumped to completion on the calling thread by awaitOnMain, and direct calls to tracks or
 * probeMedia, which return a result at once. The probe cache outlives a single call, so the tests
 * that depend on it work on copies in their own temporary folder, where a file can be replaced or
 * probed for the first time. The last tests cut files in half and tell apart damage that must
 * refuse the whole file from damage that may only cost frames.
 */
#include "media/Asset.h"
#include "support/RunQueueWait.h"
#include "media/Composition.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"
#include "media/MediaError.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace cutova {
namespace {

// Waits on the main thread's event loop for a continuation, as the editor does.
template <class T> T awaitOnMain(QFuture<T> future) {
    std::optional<T> out;
    // The continuation runs on the thread that owns this object, here the caller's, and only while
    // the loop below processes events. That is why out needs no lock.
    QObject context;
    future.then(&context, [&](T value) { out.emplace(std::move(value)); });
    const cutova::test::MachineDeadline timer(20);
    // The events must be pumped rather than the future waited on: blocking this thread would keep
    // the queued continuation from ever running.
    while (!out && !timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(out.has_value()) << "the load never finished";
    return std::move(*out);
}

TEST(Asset, LoadsDurationTracksSizeTransformAndRate) {
    const QString path = test::toneVideo();
    ASSERT_FALSE(path.isEmpty());
    auto asset = Asset::open(QUrl::fromLocalFile(path));
    QThread* mainThread = QThread::currentThread();
    QThread* resumedOn = nullptr;
    QObject context;
    // Records the thread it resumes on and passes the result through unchanged, so the chained
    // future can still be awaited for the duration.
    auto done = asset->loadDuration().then(&context, [&](Result<MediaTime> d) {
        resumedOn = QThread::currentThread();
        return d;
    });
    const auto duration = awaitOnMain(done);
    EXPECT_EQ(resumedOn, mainThread);
    ASSERT_TRUE(duration.ok());
    EXPECT_NEAR(duration.value().seconds(), 3.0, 0.05);

    const auto video = awaitOnMain(asset->loadTracks(TrackMediaType::video));
    ASSERT_TRUE(video.ok());
    ASSERT_EQ(video.value().size(), 1u);
    EXPECT_EQ(video.value()[0].naturalSize(), QSizeF(320, 180));
    EXPECT_TRUE(video.value()[0].preferredTransform().isIdentity());
    EXPECT_FLOAT_EQ(video.value()[0].nominalFrameRate(), 30.0f);
    const auto audio = awaitOnMain(asset->loadTracks(TrackMediaType::audio));
    ASSERT_TRUE(audio.ok());
    ASSERT_EQ(audio.value().size(), 1u);
    EXPECT_EQ(audio.value()[0].info().channels, 2);
    EXPECT_EQ(audio.value()[0].info().sampleRate, 44100);

    // An audio-only file has no video tracks, which is no error.
    const auto none = Asset::open(QUrl::fromLocalFile(test::stereoTone()))->tracks(TrackMediaType::video);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
}

TEST(Asset, ProbeCacheNoticesAChangedFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.wav"));
    // The fixture is copied because the test later replaces the file under the same path.
    ASSERT_TRUE(QFile::copy(test::stereoTone(440, 3.0), path));
    const auto first = probeMedia(QUrl::fromLocalFile(path));
    ASSERT_TRUE(first.ok());
    // Both values are shared pointers, so equality means the very same probe object, not merely
    // equal contents.
    EXPECT_EQ(probeMedia(QUrl::fromLocalFile(path)).value(), first.value()) << "served from the cache";
    // QFile::copy refuses to overwrite, so the old file has to go first. The new one lasts 1 s
    // instead of 3 s, so a stale cache entry would show up as a duration of 3 s.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(test::stereoTone(440, 1.0), path));
    const auto second = probeMedia(QUrl::fromLocalFile(path));
    ASSERT_TRUE(second.ok());
    EXPECT_NEAR(second.value()->duration.seconds(), 1.0, 0.01);
}

// Builds started one after another probe the same media at once: the file is read once, and
// every asker gets that one probe.
TEST(Asset, AFileProbedFromManyThreadsAtOnceIsReadOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(test::indexedClip(), path));
    clearMediaProbeCache();
    // Sized once before the threads start and never resized, so each thread can write through a
    // pointer to its own element without a lock.
    std::vector<std::shared_ptr<const MediaProbe>> answers(6);
    std::vector<std::thread> askers;
    std::atomic<int> ready{0};
    for (auto& answer : answers)
        askers.emplace_back([&, slot = &answer] {
            // A starting gate: each thread counts itself in and yields until all six have arrived,
            // so that the probes overlap instead of the first one filling the cache for the rest.
            ++ready;
            while (ready < int(answers.size()))
                std::this_thread::yield();
            if (auto probed = probeMedia(QUrl::fromLocalFile(path))) *slot = probed.value();
        });
    // Joining comes before any assertion, since a failed ASSERT returns from the test and
    // destroying a joinable thread ends the process. It also makes the slots' contents visible
    // here.
    for (std::thread& asker : askers)
        asker.join();
    // A failed probe leaves its slot null. With the first known to be set, equality with it proves
    // that the others succeeded too.
    ASSERT_NE(answers.front(), nullptr);
    for (const auto& answer : answers)
        EXPECT_EQ(answer, answers.front()) << "one probe for all";
}

TEST(Asset, BadInputFailsClearlyWithoutHanging) {
    QTemporaryDir dir;
    const QString truncated = dir.filePath(QStringLiteral("truncated.mp4"));
    {
        // The inner scope closes both files, which flushes the written half to disk before
        // anything probes it.
        QFile source(test::toneVideo());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QFile out(truncated);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(source.read(source.size() / 2));
    }
    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    {
        QFile out(text);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("These are meeting notes, not a movie.\n");
    }
    const QString playlist = dir.filePath(QStringLiteral("list.mp4"));
    {
        // A playlist that would pull in another file must not be followed.
        QFile out(playlist);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The entry names a real, playable video, so following the playlist would make the load
        // succeed and fail the checks below.
        out.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n%1\n#EXT-X-ENDLIST\n")
                      .arg(test::toneVideo())
                      .toUtf8());
    }
    struct Case {
        const char* name;
        QUrl url;
        // Left empty when only the failure itself matters and not which kind is reported, as for
        // the truncated file.
        QString kind;
    };
    const Case cases[] = {
        {"truncated file", QUrl::fromLocalFile(truncated), QString()},
        {"text named .mp4", QUrl::fromLocalFile(text), MediaErrorKind::unsupportedFormat},
        {"playlist named .mp4", QUrl::fromLocalFile(playlist), MediaErrorKind::unsupportedFormat},
        {"8192×8192 pictures, over the decoding budget", QUrl::fromLocalFile(test::hugePictureClip()),
         MediaErrorKind::unsupportedFormat},
        {"missing file", QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mp4"))),
         MediaErrorKind::fileNotFound},
        {"http URL", QUrl(QStringLiteral("http://127.0.0.1:9/clip.mp4")), MediaErrorKind::notLocalFile},
        {"relative file URL", QUrl(QStringLiteral("file:clip.mp4")), MediaErrorKind::notLocalFile},
        {"file URL on another host", QUrl(QStringLiteral("file://server/share/clip.mp4")),
         MediaErrorKind::notLocalFile},
        {"folder", QUrl::fromLocalFile(dir.path()), MediaErrorKind::notRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so one slow file does not use up the time of the next.
        const cutova::test::MachineDeadline deadline(60);
        auto asset = Asset::open(c.url);
        const auto duration = awaitOnMain(asset->loadDuration());
        const auto tracks = awaitOnMain(asset->loadTracks(TrackMediaType::video));
        ASSERT_FALSE(duration.ok());
        ASSERT_FALSE(tracks.ok());
        if (!c.kind.isEmpty()) {
            EXPECT_EQ(duration.error().kind, c.kind);
        }
        EXPECT_FALSE(duration.error().message.isEmpty());
        // Only a hang fails this: a loaded test machine can take seconds to probe a large file, and
        // the time its threads waited for a core does not count.
        EXPECT_FALSE(deadline.hasExpired());
    }
}

// An MP4 with its index at the front, cut at half its length: the index still names every frame.
QString faststartCutInHalf(const QTemporaryDir& dir) {
    const QString cut = dir.filePath(QStringLiteral("faststart.mp4"));
    // Stream copy keeps the encoded frames as they are, and faststart moves the index ahead of
    // them. An empty path tells the caller that a step failed.
    if (test::runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-i", test::indexedClip(), "-c",
                                                 "copy", "-movflags", "+faststart", cut}) != 0)
        return {};
    QFile file(cut);
    // ReadWrite keeps the contents on opening, where WriteOnly alone would empty the file before
    // it could be halved.
    if (!file.open(QIODevice::ReadWrite) || !file.resize(file.size() / 2)) return {};
    return cut;
}

TEST(Asset, AFileCutShortIsRefusedAsDamagedNotPlayedToTheCut) {
    QTemporaryDir dir;
    const QString cut = faststartCutInHalf(dir);
    ASSERT_FALSE(cut.isEmpty());
    const auto probe = probeMedia(QUrl::fromLocalFile(cut));
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().kind, MediaErrorKind::damagedMedia);
    EXPECT_TRUE(probe.error().message.contains(QStringLiteral("damaged"))) << probe.error().message.toStdString();
    // The whole file, index first, opens as before.
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    // The control case: the same command without the cut, so the refusal above can only come from
    // the missing half and not from the remuxing.
    ASSERT_EQ(test::runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-i", test::indexedClip(),
                                                       "-c", "copy", "-movflags", "+faststart", whole}),
              0);
    EXPECT_TRUE(probeMedia(QUrl::fromLocalFile(whole)).ok());
}

TEST(Asset, DamagedMediaFailsFramesNotTheProcess) {
    // A file whose header is intact but whose media data is cut short (a Matroska file keeps no
    // index ahead of its frames, so it opens and fails only where the data stops).
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.mkv"));
    ASSERT_EQ(test::runTool(QStringLiteral("ffmpeg"),
                            {"-nostdin", "-v", "error", "-y", "-i", test::indexedClip(), "-c", "copy", cut}),
              0);
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    // Closed before the asset opens the same path, so the reader sees the shortened file.
    file.close();
    auto tracks = Asset::open(QUrl::fromLocalFile(cut))->tracks(TrackMediaType::video);
    ASSERT_TRUE(tracks.ok());
    auto composition = std::make_shared<Composition>();
    // Asks for a full 4 s even though the data stops earlier, so the later frames fall where
    // nothing can be read.
    ASSERT_TRUE(
        composition->addTrack(TrackMediaType::video)
            ->insertTimeRange({MediaTime::zero(), MediaTime(4, 1)}, tracks.value().front(), MediaTime::zero())
            .ok());
    FrameProducer producer(composition, nullptr);
    producer.start(MediaTime::zero());
    int frames = 0;
    while (auto frame = producer.next())
        ++frames; // every frame comes back, drawn or failed
    // 4 s at 30 frames a second make 120. A producer that gave up at the cut would return fewer.
    EXPECT_EQ(frames, 120);
    // Late frames hold the last picture that could be decoded.
    auto late = producer.renderFrame(MediaTime(119, 30));
    // An error is accepted here as well, but a picture that does come back must carry a readable
    // frame number. 119/30 s is the time of the last of the 120 frames.
    if (late.ok()) {
        EXPECT_GE(test::readFrameIndex(toRgba8(late.value().image)), 0);
    }
}

} // namespace
} // namespace cutova
