// Export sessions, continued: large pictures and their threads, existing files left alone,
// progress and cancel, failed frames, time ranges, sources reaching the encoder in YUV, audio
// ranges, file system errors and long names.
#include "ExportSessionTestSupport.h"
#include "support/RunQueueWait.h"

namespace cutova {
namespace {

TEST(ExportSession, LargePicturesAreDrawnByFewerThreadsAndTooLargeOnesAreRefused) {
    using Plan = detail::ExportMemoryPlan;
    // The drawing threads' frames stay within the budget at every size; one thread at least.
    EXPECT_EQ(Plan::renderThreads({1920, 1080}, 4), 4);
    EXPECT_EQ(Plan::renderThreads({3840, 2160}, 8), 1);
    EXPECT_EQ(Plan::renderThreads({2560, 1440}, 8), 3);
    EXPECT_EQ(Plan::renderThreads({6144, 6144}, 4), 1);
    EXPECT_EQ(Plan::renderThreads({16384, 16384}, 4), 1);
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160), QSize(8192, 8192)}) {
        const int threads = Plan::renderThreads(size, 64);
        EXPECT_LE(threads * double(size.width()) * size.height() * Plan::kBytesPerThreadPixel,
                  std::max(Plan::kFrameBudget, double(size.width()) * size.height() * Plan::kBytesPerThreadPixel));
    }
    // The estimate against the peaks real exports reached: export_memory_test.cpp.
    // x264 runs one and a half threads a CPU, fewer on short pictures; each holds pictures.
    EXPECT_EQ(Plan::x264Threads(2160, 8), 12);
    EXPECT_EQ(Plan::x264Threads(64, 8), 2);
    EXPECT_EQ(Plan::x264Threads(2160, 1), 1);
    const Plan::Encoder medium{ExportVideoCodec::h264, QStringLiteral("medium"), 8};
    EXPECT_LT(Plan::encoderBytesPerPixel({3840, 2160}, {ExportVideoCodec::h264, QStringLiteral("veryfast"), 8}),
              Plan::encoderBytesPerPixel({3840, 2160}, medium));
    EXPECT_LT(Plan::encoderBytesPerPixel({3840, 2160}, {ExportVideoCodec::h264, QStringLiteral("medium"), 2}),
              Plan::encoderBytesPerPixel({3840, 2160}, medium));
    // The least is one thread's peak; more threads cost more.
    EXPECT_EQ(Plan::leastBytes({8192, 8192}, medium), Plan::peakBytes({8192, 8192}, medium, 1));
    EXPECT_LT(Plan::peakBytes({3840, 2160}, medium, 2), Plan::peakBytes({3840, 2160}, medium, 3));
    ASSERT_TRUE(Plan::availableBytes().has_value());
    EXPECT_GT(*Plan::availableBytes(), 0);

    // Where the memory free cannot hold 16384 × 16384 (this machine's, or half what the picture
    // needs where the machine has more), the export is refused before it starts, with a message,
    // and leaves no file.
    const QSize huge(16384, 16384);
    const double half = Plan::leastBytes(huge, {ExportVideoCodec::proRes422, {}, 1}) / 2;
    if (!(*Plan::availableBytes() < half)) Plan::setAvailableBytesForTesting(half);
    QTemporaryDir folder;
    Movie m = toneMovie(1.0, huge);
    auto session = ExportSession::create(m.composition, ExportPresetName::appleProRes422LPCM);
    ASSERT_TRUE(session);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath("a.mov")));
    session->setOutputFileType(MediaFileType::quickTimeMovie);
    session->setVideoComposition(m.video);
    exportAndWait(*session);
    Plan::setAvailableBytesForTesting(std::nullopt);
    EXPECT_EQ(session->status(), ExportSession::Status::failed);
    ASSERT_TRUE(session->error());
    EXPECT_TRUE(session->error()->localizedDescription.contains("not enough memory"))
        << session->error()->localizedDescription.toStdString();
    ASSERT_TRUE(session->error()->underlying);
    EXPECT_EQ(session->error()->underlying->code, ENOMEM);
    EXPECT_TRUE(test::entriesOf(folder.path()).isEmpty());
}

TEST(ExportSession, NeverTouchesAnExistingFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("keep.mp4");
    {
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
    }
    Movie m = toneMovie(1.0);
    auto session = ExportSession::create(m.composition, ExportPresetName::highestQuality);
    session->setOutputURL(QUrl::fromLocalFile(path));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(m.video);
    exportAndWait(*session);
    EXPECT_EQ(session->status(), ExportSession::Status::failed);
    EXPECT_EQ(session->error()->code, AVErrorCode::fileAlreadyExists);
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("precious"));
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{"keep.mp4"});

    // A session exports once; asking again only calls the new completion, at once.
    bool called = false;
    session->exportAsynchronously([&] { called = session->status() == ExportSession::Status::failed; });
    EXPECT_TRUE(called);
}

TEST(ExportSession, ProgressRisesToOneAndCancelStopsQuicklyWithoutAFile) {
    QTemporaryDir folder;
    Movie m = toneMovie(30.0, QSizeF(640, 360), MediaTime(1, 30));

    // A full export: progress never falls and ends at exactly 1.
    const QString done = folder.filePath("done.mov");
    {
        Movie shortMovie = toneMovie(3.0, QSizeF(640, 360), MediaTime(1, 30));
        auto session = ExportSession::create(shortMovie.composition, ExportPresetName::highestQuality);
        session->setOutputURL(QUrl::fromLocalFile(done));
        session->setOutputFileType(MediaFileType::quickTimeMovie);
        session->setVideoComposition(shortMovie.video);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        session->exportAsynchronously([finished] { *finished = true; });
        std::vector<float> seen{session->progress()};
        const cutova::test::MachineDeadline timer(120);
        while (!*finished && !timer.hasExpired()) {
            seen.push_back(session->progress());
            QThread::msleep(2);
        }
        ASSERT_TRUE(*finished);
        seen.push_back(session->progress());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 1.0f);
        EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](float p) { return p > 0 && p < 1; }), 2);
        EXPECT_EQ(session->status(), ExportSession::Status::completed);
    }

    // A long export cancelled part-way ends cancelled and leaves only the earlier file. How soon it
    // stops is a speed question for the export bench; the wait here only guards against a hang.
    auto session = ExportSession::create(m.composition, ExportPresetName::highestQuality);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath("cancelled.mov")));
    session->setOutputFileType(MediaFileType::quickTimeMovie);
    session->setVideoComposition(m.video);
    std::future<void> finished = startExport(*session);
    const cutova::test::MachineDeadline timer(60);
    while (session->progress() < 0.05f && !timer.hasExpired())
        QThread::msleep(5);
    ASSERT_GE(session->progress(), 0.05f);
    ASSERT_LT(session->progress(), 0.9f);
    session->cancelExport();
    session->cancelExport(); // idempotent
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(session->status(), ExportSession::Status::cancelled);
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{"done.mov"});

    // Cancelled before it starts: ends cancelled without writing.
    auto early = ExportSession::create(m.composition, ExportPresetName::highestQuality);
    early->setOutputURL(QUrl::fromLocalFile(folder.filePath("early.mov")));
    early->setOutputFileType(MediaFileType::quickTimeMovie);
    early->cancelExport();
    exportAndWait(*early);
    EXPECT_EQ(early->status(), ExportSession::Status::cancelled);
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{"done.mov"});
}

TEST(ExportSession, AFrameThatCannotBeDrawnFailsTheExportAndLeavesNoFile) {
    QTemporaryDir folder;
    Movie m = toneMovie(2.0);
    m.video->customCompositor = [] { return std::make_shared<FailingCompositor>(MediaTime(1, 1)); };
    auto session = ExportSession::create(m.composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath("broken.mp4")));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(m.video);
    exportAndWait(*session);
    EXPECT_EQ(session->status(), ExportSession::Status::failed);
    EXPECT_EQ(session->error()->code, AVErrorCode::invalidVideoComposition);
    EXPECT_TRUE(session->error()->localizedDescription.contains("broken effect"));
    EXPECT_TRUE(test::entriesOf(folder.path()).isEmpty());
}

TEST(ExportSession, TimeRangeStartsTheFileAtItsStart) {
    // Frames 30–59 of the numbered clip: the file's first frame is source frame 30.
    QTemporaryDir folder;
    const QString clip = test::indexedClip();
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    ASSERT_TRUE(track
                    ->insertTimeRange({MediaTime::zero(), MediaTime(4, 1)},
                                      firstTrack(clip, TrackMediaType::video), MediaTime::zero())
                    .ok());
    auto session = ExportSession::create(composition, ExportPresetName::highestQuality);
    const QString path = folder.filePath("range.mp4");
    session->setOutputURL(QUrl::fromLocalFile(path));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setTimeRange({MediaTime(600, 600), MediaTime(600, 600)});
    session->setShouldOptimizeForNetworkUse(true);
    exportAndWait(*session);
    ASSERT_EQ(session->status(), ExportSession::Status::completed);

    const QJsonObject video = test::streamOfType(test::probeWithFfprobe(path), "video");
    EXPECT_EQ(video.value("nb_frames").toString(), "30"); // a null video composition: 30 fps
    EXPECT_EQ(video.value("width").toInt(), 320);
    auto reader = AssetReader::forVideo(firstTrack(path, TrackMediaType::video));
    ASSERT_TRUE(reader->startReading());
    std::vector<int> indices;
    while (auto buffer = reader->copyNextSampleBuffer())
        indices.push_back(test::readFrameIndex(buffer->image));
    ASSERT_EQ(indices.size(), 30u);
    EXPECT_EQ(indices.front(), 30);
    EXPECT_EQ(indices.back(), 59);

    // Optimised for network use: the index comes before the media data.
    const QStringList boxes = topLevelBoxes(path);
    ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat"));
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat"));
}

// A source shown as it is (opaque, the output size, untransformed) reaches the encoder in YUV,
// as it is or through swscale for another range, whether a pass-through instruction, a filter
// handler that keeps it or the plain form shows it; a source with another matrix, and the frames
// where the handler draws, take the float route. Every way, the file has each frame once in
// order and the source's pixels (its range read as tagged) within the codec's tolerance.
TEST(ExportSession, ASourceShownAsItIsReachesTheEncoderInYuv) {
    QTemporaryDir folder;
    const QStringList bt709{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    const auto derived = [&](const QString& name, const QStringList& options) {
        const QString path = folder.filePath(name);
        EXPECT_EQ(
            test::runTool("ffmpeg",
                          QStringList{"-v", "error", "-i", test::indexedClip(), "-t", "2"} + options +
                              QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", path}),
            0);
        return path;
    };
    struct Source {
        const char* name;
        QString path;
        bool staysYuv;
    };
    const Source sources[] = {
        {"BT.709", derived("bt709.mp4", QStringList{"-pix_fmt", "yuv420p"} + bt709), true},
        {"full-range BT.709",
         derived("full.mp4", QStringList{"-vf", "scale=out_range=full", "-pix_fmt", "yuvj420p"} + bt709),
         true},
        {"BT.601", test::indexedClip(), false},
    };
    // The plain form once more into ProRes 4444, whose layout (10-bit 4:4:4 with alpha) swscale
    // makes: opaque, as the source is.
    enum class Form { filterHandler, plain, passThrough, plainProRes4444 };
    const TimeRange drawn{MediaTime(1, 1), MediaTime(1, 2)}; // where the handler draws
    for (const Source& source : sources)
        for (Form form : {Form::filterHandler, Form::plain, Form::passThrough, Form::plainProRes4444}) {
            SCOPED_TRACE(std::string(source.name) + " form " + std::to_string(int(form)));
            const AssetTrack track = firstTrack(source.path, TrackMediaType::video);
            auto composition = std::make_shared<Composition>();
            CompositionTrack* v = composition->addTrack(TrackMediaType::video);
            ASSERT_TRUE(
                v->insertTimeRange({MediaTime::zero(), MediaTime(2, 1)}, track, MediaTime::zero()).ok());
            std::shared_ptr<VideoComposition> video;
            auto calls = std::make_shared<std::atomic<int>>(0);
            if (form == Form::filterHandler) {
                video = std::make_shared<VideoComposition>(
                    VideoComposition::withFilterHandler(*composition, [calls](VideoFilterRequest& request) {
                        ++*calls;
                        request.finish(request.sourceImage);
                    }));
                video->filterKeepsOpaqueSource = [drawn](const MediaTime& t) { return !drawn.contains(t); };
            } else if (form == Form::passThrough) {
                video = std::make_shared<VideoComposition>();
                video->customCompositor = [] { return std::make_shared<ScalingCompositor>(); };
                video->renderSize = QSizeF(320, 180);
                video->frameDuration = MediaTime(1, 30);
                auto instruction = std::make_shared<VideoCompositionInstruction>();
                instruction->timeRange = {MediaTime::zero(), composition->duration()};
                instruction->requiredSourceTrackIDs = std::vector<int32_t>{v->trackID()};
                instruction->passthroughTrackID = v->trackID();
                video->instructions = {instruction};
            }
            const bool proRes = form == Form::plainProRes4444;
            const QString path =
                folder.filePath(QStringLiteral("out%1.%2").arg(int(form)).arg(proRes ? "mov" : "mp4"));
            QFile::remove(path);
            auto session = ExportSession::create(composition, proRes ? ExportPresetName::appleProRes4444LPCM
                                                                     : ExportPresetName::highestQuality);
            session->setOutputURL(QUrl::fromLocalFile(path));
            session->setOutputFileType(proRes ? MediaFileType::quickTimeMovie : MediaFileType::mpeg4);
            if (video) session->setVideoComposition(video);
            exportAndWait(*session);
            ASSERT_EQ(session->status(), ExportSession::Status::completed);

            const QJsonObject stream = test::streamOfType(test::probeWithFfprobe(path), "video");
            EXPECT_EQ(stream.value("nb_frames").toString(), "60");
            EXPECT_EQ(stream.value("pix_fmt").toString(), proRes ? "yuva444p12le" : "yuv420p");
            if (form == Form::filterHandler) { EXPECT_EQ(calls->load(), source.staysYuv ? 15 : 60); }

            auto theirs = AssetReader::forVideo(track);
            auto ours = AssetReader::forVideo(firstTrack(path, TrackMediaType::video));
            ASSERT_TRUE(theirs->startReading() && ours->startReading());
            int k = 0;
            double worstMean = 0;
            while (auto mine = ours->copyNextSampleBuffer()) {
                auto original = theirs->copyNextSampleBuffer();
                ASSERT_TRUE(original.has_value());
                EXPECT_EQ(test::readFrameIndex(mine->image), k);
                const QImage& a = mine->image;
                const QImage& b = original->image;
                ASSERT_EQ(a.size(), b.size());
                double sum = 0;
                for (int y = 0; y < a.height(); ++y)
                    for (int x = 0; x < a.width() * 4; ++x)
                        sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
                worstMean = std::max(worstMean, sum / (a.width() * a.height() * 4.0));
                ++k;
            }
            EXPECT_EQ(k, 60);
            EXPECT_LE(worstMean, 2.0) << worstMean; // alpha included: an opaque picture stays opaque
        }
}

TEST(ExportSession, AudioRangeOfAFileAsM4a) {
    // What transcription asks for: a range of a file's audio, at the source's rate and channels.
    QTemporaryDir folder;
    EXPECT_FALSE(ExportSession::create(Asset::open(QUrl::fromLocalFile(folder.filePath("none.mp4"))),
                                       ExportPresetName::appleM4A)); // no file: no session
    auto session = ExportSession::create(Asset::open(QUrl::fromLocalFile(test::toneVideo())),
                                         ExportPresetName::appleM4A);
    ASSERT_TRUE(session);
    const QString path = folder.filePath("range.m4a");
    session->setOutputURL(QUrl::fromLocalFile(path));
    session->setOutputFileType(MediaFileType::appleM4A);
    session->setTimeRange({MediaTime(600, 600), MediaTime(900, 600)});
    exportAndWait(*session);
    ASSERT_EQ(session->status(), ExportSession::Status::completed);
    const QJsonObject probe = test::probeWithFfprobe(path);
    EXPECT_TRUE(test::streamOfType(probe, "video").isEmpty());
    const QJsonObject audio = test::streamOfType(probe, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "44100");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 1.5, 0.03);

    // A range past the end is cut at the end; a range wholly past it is refused.
    auto tail = ExportSession::create(Asset::open(QUrl::fromLocalFile(test::toneVideo())),
                                      ExportPresetName::appleM4A);
    tail->setOutputURL(QUrl::fromLocalFile(folder.filePath("tail.m4a")));
    tail->setOutputFileType(MediaFileType::appleM4A);
    tail->setTimeRange({MediaTime(2, 1), MediaTime(55, 1)});
    exportAndWait(*tail);
    ASSERT_EQ(tail->status(), ExportSession::Status::completed);
    EXPECT_NEAR(test::streamOfType(test::probeWithFfprobe(folder.filePath("tail.m4a")), "audio")
                    .value("duration")
                    .toString()
                    .toDouble(),
                1.0, 0.03);
    auto beyond = ExportSession::create(Asset::open(QUrl::fromLocalFile(test::toneVideo())),
                                        ExportPresetName::appleM4A);
    beyond->setOutputURL(QUrl::fromLocalFile(folder.filePath("beyond.m4a")));
    beyond->setOutputFileType(MediaFileType::appleM4A);
    beyond->setTimeRange({MediaTime(10, 1), MediaTime(5, 1)});
    exportAndWait(*beyond);
    EXPECT_EQ(beyond->status(), ExportSession::Status::failed);
    EXPECT_EQ(beyond->error()->code, AVErrorCode::invalidSourceMedia);
    EXPECT_FALSE(QFile::exists(folder.filePath("beyond.m4a")));
}

TEST(PlatformError, FileWriteErrorsMapToThePlatformCodes) {
    const struct {
        int errnoValue;
        QString domain;
        int64_t code;
    } cases[] = {
        {ENOSPC, PlatformErrorDomain::avFoundation, AVErrorCode::diskFull},
        {EDQUOT, PlatformErrorDomain::avFoundation, AVErrorCode::diskFull},
        {EACCES, PlatformErrorDomain::cocoa, CocoaErrorCode::fileWriteNoPermission},
        {EPERM, PlatformErrorDomain::cocoa, CocoaErrorCode::fileWriteNoPermission},
        {EROFS, PlatformErrorDomain::cocoa, CocoaErrorCode::fileWriteVolumeReadOnly},
        {ENOENT, PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed},
    };
    for (const auto& c : cases) {
        const PlatformError e =
            fileWriteError(c.errnoValue, QStringLiteral("The movie could not be written"));
        EXPECT_EQ(e.domain, c.domain) << c.errnoValue;
        EXPECT_EQ(e.code, c.code) << c.errnoValue;
        EXPECT_TRUE(e.localizedDescription.startsWith("The movie could not be written")) << c.errnoValue;
        // The system's error rides along, so a missing folder is not read as an encoder's failure.
        ASSERT_TRUE(e.underlying) << c.errnoValue;
        EXPECT_EQ(e.underlying->domain, PlatformErrorDomain::posix);
        EXPECT_EQ(e.underlying->code, c.errnoValue);
    }
}

TEST(ExportSession, AMissingFolderFailsWithoutAFile) {
    QTemporaryDir folder;
    Movie m = toneMovie(1.0);
    auto session = ExportSession::create(m.composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath("missing/out.mp4")));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(m.video);
    exportAndWait(*session);
    EXPECT_EQ(session->status(), ExportSession::Status::failed);
    EXPECT_EQ(session->error()->code, AVErrorCode::exportFailed);
    ASSERT_TRUE(session->error()->underlying);
    EXPECT_EQ(session->error()->underlying->code, ENOENT);
    EXPECT_TRUE(test::entriesOf(folder.path()).isEmpty());
}

// A name the file system takes, but only just: the hidden file the movie is written to first
// shortens it to fit, and while it exists a record names it for a later launch.
TEST(ExportSession, ANameNearTheFileSystemsLimitExports) {
    QTemporaryDir folder;
    const QString name = QString(245, QLatin1Char('n')) + QStringLiteral(".mp4");
    Movie m = toneMovie(1.0);
    auto session = ExportSession::create(m.composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath(name)));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(m.video);
    auto finished = startExport(*session);
    bool recorded = false;
    while (finished.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        recorded = recorded || !QDir(unfinishedExportsDirectory()).entryList(QDir::Files).isEmpty();
    EXPECT_EQ(session->status(), ExportSession::Status::completed)
        << session->error().value_or(PlatformError{}).localizedDescription.toStdString();
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{name});
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(QDir(unfinishedExportsDirectory()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace cutova
