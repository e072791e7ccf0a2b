/*
 * Exercises the export service from request to final message, first against scripted parts and
 * then against the real media layer. In the scripted tests a fake builder supplies the
 * composition, the session factory hands out sessions the test ends by hand, and a virtual clock
 * moves when told to. A run goes from the request to the builder, then to a session, whose end is
 * reported on a worker thread and reaches the caller once the scheduler runs its due work. The
 * end-to-end tests pump the Qt event loop instead and inspect the files left on disk. Throughout,
 * the service's observable error, progress and running state are read alongside the completion
 * callback.
 */
#include "export/ExportService.h"

#include "foundation/Files.h"
#include "media/Asset.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <thread>

namespace cutova {
namespace {

// A session the test finishes by hand, on the test's thread or another.
class ScriptedSession : public ExportSessionHandle {
  public:
    void setOutputURL(const QUrl& url) override { outputURL = url; }
    void setOutputFileType(MediaFileType type) override { fileType = type; }
    void setShouldOptimizeForNetworkUse(bool on) override { fastStart = on; }
    void setReplacesExistingFile(bool on) override { replaces = on; }
    // The composition and the audio mix are dropped, since no scripted test looks at them.
    void setVideoComposition(std::shared_ptr<const VideoComposition>) override {}
    void setAudioMix(std::shared_ptr<const AudioMix>) override {}
    void setTimeRange(const TimeRange& r) override { range = r; }
    // Stores the callback without running it, so the export stays in progress until the test calls
    // end().
    void exportAsynchronously(std::function<void()> completion) override { done = std::move(completion); }
    void cancelExport() override { cancelled = true; }
    float progress() const override { return currentProgress; }
    ExportSession::Status status() const override { return endStatus; }
    std::optional<PlatformError> error() const override { return endError; }

    // Plays the session's finish. The export must have been started first, and end() works once
    // per start: the callback is emptied here, and calling an empty std::function throws.
    void end(ExportSession::Status status, std::optional<PlatformError> error = std::nullopt) {
        // Status and error are set before the callback runs, so whoever is called back can already
        // read the final values.
        endStatus = status;
        endError = std::move(error);
        // Dropped once called, as the real session does: the callback holds the service's run,
        // which holds this session.
        auto callback = std::move(done);
        done = nullptr;
        callback();
    }

    QUrl outputURL;
    // Empty until the service sets it, so a test can tell "not configured" from a particular type.
    std::optional<MediaFileType> fileType;
    bool fastStart = false, replaces = false, cancelled = false;
    // Stays empty when the service sets no range, which is how a whole-composition export shows
    // up.
    std::optional<TimeRange> range;
    std::function<void()> done;
    float currentProgress = 0;
    ExportSession::Status endStatus = ExportSession::Status::unknown;
    std::optional<PlatformError> endError;
};

// Builds a composition of a given length (none for 0) at once or when released.
class FakeBuilder : public ExportCompositionBuilder {
  public:
    // Records the request, then either completes before returning or keeps the completion for
    // release(). In the immediate case the service has its composition while exportProject is
    // still on the stack, so a test can look at the session right after start().
    void buildExportComposition(const Timeline&, bool includeAudio, const ProjectSettings&,
                                std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                                std::optional<double> rate,
                                std::function<void(ExportBuild)> completion) override {
        calls.push_back({includeAudio, w, h, rate});
        if (hold) {
            held.push_back(std::move(completion));
            return;
        }
        completion(make());
    }
    // With seconds at 0 the composition stays null, which stands for a timeline with nothing to
    // export. Otherwise a single video track holds an empty range of that length: enough to have a
    // duration without any media file.
    ExportBuild make() const {
        ExportBuild build;
        if (seconds > 0) {
            auto composition = std::make_shared<Composition>();
            auto* track = composition->addTrack(TrackMediaType::video);
            track->insertEmptyTimeRange({MediaTime::zero(), MediaTime::fromSeconds(seconds)});
            build.composition = composition;
        }
        return build;
    }
    // Completes the builds held so far.
    void release() {
        // The list is moved out first, so a completion that asks for another build adds to a fresh
        // list and does not disturb the loop below. The result is made at this point, so it uses
        // the value seconds has now, not the one at request time.
        auto pending = std::move(held);
        held.clear();
        for (auto& completion : pending)
            completion(make());
    }
    struct Call {
        bool includeAudio;
        std::optional<std::int64_t> w, h;
        std::optional<double> rate;
    };
    std::vector<Call> calls;
    // The default length of 10 also fixes the expected numbers in the time range test.
    double seconds = 10;
    bool hold = false; // keep builds until release()
    std::vector<std::function<void(ExportBuild)>> held;
};

PlatformError err(const QString& domain, std::int64_t code, const QString& description) {
    return PlatformError{domain, code, description, nullptr};
}

// What the caller's completion reported. The count tells apart a completion not yet called, called
// once as required, and called twice by mistake.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::optional<QUrl> file;
};

// Scripted setup for one service. Member order matters: the service is built from the scheduler
// and builder declared above it, and members are destroyed in reverse, so the service goes before
// the things it refers to. The destination likewise needs the temporary directory to exist first.
class ExportServiceTest : public ::testing::Test {
  protected:
    // The default destination lies in this folder, and an export into a folder that does not exist
    // is refused.
    ExportServiceTest() { QDir(dir.path()).mkpath(QStringLiteral("Clips")); }
    QTemporaryDir dir;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    FakeBuilder builder;
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
    // Makes the factory return null, as when no session can be created for the chosen preset.
    bool refuse = false;
    // Preset names the factory reports as usable with the source. The service consults them to
    // word its message after a refusal.
    QStringList compatible;
    ExportService service{
        builder, scheduler,
        ExportSessionFactory{[this](std::shared_ptr<const Composition>,
                                    const QString&) -> std::shared_ptr<ExportSessionHandle> {
                                 if (refuse) return nullptr;
                                 // Kept in creation order, so a test can reach an older session
                                 // after a newer one has started. The shared pointer also keeps a
                                 // session readable after its run has ended.
                                 sessions.push_back(std::make_shared<ScriptedSession>());
                                 return sessions.back();
                             },
                             [this](const Composition&) { return compatible; }}};
    ExportSettings settings{
        ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 1280, 720, 30, 192000, true};
    QUrl destination = QUrl::fromLocalFile(dir.filePath("Clips/out.mp4"));

    // Starts an export with the fixture's current settings and destination, so tests change those
    // members beforehand. The outcome is shared with the callback, which may fire long after this
    // function has returned.
    std::shared_ptr<Outcome> start(Timeline timeline = {}) {
        auto outcome = std::make_shared<Outcome>();
        service.exportProject(timeline, settings, ProjectSettings{}, destination,
                              [outcome](bool ok, std::optional<QUrl> file) {
                                  ++outcome->calls;
                                  outcome->success = ok;
                                  outcome->file = file;
                              });
        return outcome;
    }
    void finishOnWorker(ScriptedSession& session, ExportSession::Status status,
                        std::optional<PlatformError> error = std::nullopt) {
        // Ends the session on another thread, as a real one may. The join guarantees that the end
        // has been reported before the scheduler is asked for work, and it keeps the captured
        // references valid.
        std::thread([&] { session.end(status, error); }).join();
        // The worker's report takes effect here, on the test's thread. Without this call the
        // completion and the final state would not have arrived yet.
        scheduler.runDue();
    }
};

TEST_F(ExportServiceTest, EmptyTimelineIsRefusedBeforeAnythingRuns) {
    // Makes the builder return no composition.
    builder.seconds = 0;
    auto outcome = start();
    // The completion has already run by the time start() returns, so no scheduler step is needed.
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(*service.error, "No content to export. Add clips to the timeline first.");
    EXPECT_FALSE(*service.isExporting);
    EXPECT_TRUE(sessions.empty());
}

TEST_F(ExportServiceTest, RefusedSessionMessages) {
    refuse = true;
    start();
    EXPECT_EQ(*service.error,
              "The H.264 codec is not compatible with the current source media. Try a different "
              "codec (e.g., H.264).");
    // Same refusal, but now the codec's preset is listed as compatible, so the codec is not blamed
    // and the general message is used.
    compatible = {exportPresetName(ExportCodec::h264)};
    start();
    EXPECT_EQ(*service.error, "Failed to create export session. Try a different codec or format.");
}

TEST_F(ExportServiceTest, ConfiguresTheSessionAndCopiesProgress) {
    auto outcome = start();
    ASSERT_EQ(sessions.size(), 1u);
    auto& session = *sessions[0];
    EXPECT_EQ(session.outputURL, destination);
    EXPECT_EQ(session.fileType, MediaFileType::mpeg4);
    EXPECT_TRUE(session.fastStart);
    EXPECT_TRUE(session.replaces);
    EXPECT_FALSE(session.range); // whole composition
    EXPECT_EQ(builder.calls.back().w, 1280);
    EXPECT_EQ(builder.calls.back().rate, 30);
    EXPECT_TRUE(*service.isExporting);

    // Progress is polled on the virtual clock. After 99 ms the service still shows 0, and one more
    // millisecond reaches the 100 ms tick that copies 0.4.
    session.currentProgress = 0.4f;
    scheduler.advance(99ms);
    EXPECT_EQ(*service.progress, 0);
    scheduler.advance(1ms);
    EXPECT_FLOAT_EQ(*service.progress, 0.4f);

    finishOnWorker(session, ExportSession::Status::completed);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->success);
    EXPECT_EQ(outcome->file, destination);
    // Completion sets full progress by itself; the session still reports 0.4 at this moment.
    EXPECT_EQ(*service.progress, 1.0);
    EXPECT_FALSE(service.error->has_value());
    EXPECT_FALSE(*service.isExporting);
}

TEST_F(ExportServiceTest, TimeRanges) {
    struct Case {
        std::optional<double> start, end;
        TimeRange expected;
    };
    // Times are in units of 1/600 second. With just an end of 5, the range starts at 0 and lasts
    // 3000/600 = 5 seconds. With just a start of 2, it begins at 1200/600 and runs to the end of
    // the 10 second composition, giving 4800/600 = 8 seconds.
    const Case cases[] = {
        {{}, 5, {MediaTime(0, 600), MediaTime(3000, 600)}},
        {2, {}, {MediaTime(1200, 600), MediaTime(4800, 600)}},
    };
    for (const auto& c : cases) {
        settings.exportStartTime = c.start;
        settings.exportEndTime = c.end;
        start();
        ASSERT_TRUE(sessions.back()->range);
        EXPECT_EQ(sessions.back()->range->start, c.expected.start);
        EXPECT_EQ(sessions.back()->range->duration, c.expected.duration);
        // Ends the run before the next case, because a service that is still exporting would
        // refuse it.
        finishOnWorker(*sessions.back(), ExportSession::Status::completed);
    }
}

TEST_F(ExportServiceTest, FailureMessages) {
    // The outer code just says that the export failed; the nested cause is what selects the
    // message about the frame size. The memory case further down uses the same outer code with
    // another cause and gets different advice.
    const PlatformError sizeError =
        err(PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed, "Encoder refused")
            .withUnderlying(err(PlatformErrorDomain::osStatus, kEncoderCannotEncodeSizeStatus, "odd"));
    struct Case {
        std::optional<PlatformError> error;
        QString message;
    };
    const QString av = PlatformErrorDomain::avFoundation, cocoa = PlatformErrorDomain::cocoa;
    // Each row pairs an error with the sentence the user sees. A placeholder description such as
    // "x" must not show up in a message chosen by code. Errors without a wording of their own pass
    // their description through, as "Cannot open the file" and "The disk is odd" do.
    const Case cases[] = {
        {std::nullopt, "Export failed. Try a different format or codec."},
        {err(av, -11843, "x"), "The file extension \".mp4\" doesn't match the selected format "
                               "(MP4). Use Browse to pick a new destination."},
        {err(av, -11823, "x"),
         "A file already exists at \"out.mp4\". Choose a different name or delete the existing file."},
        {sizeError,
         "The H.264 codec can't encode this content at 1280x720. Try a lower resolution or different codec."},
        {err(av, -11805, "x"), "Export failed while writing the file. Try a different codec (H.264 may not "
                               "support this content) or lower the resolution."},
        {err(av, -11807, "x"), "Not enough disk space to save the export. Free up space and try again."},
        {err(cocoa, 640, "x"), "Not enough disk space to save the export. Free up space and try again."},
        {err(cocoa, 513, "x"),
         "Cutova doesn't have permission to save to \"Clips\". Choose a different folder."},
        {err(cocoa, 642, "x"),
         "Cutova doesn't have permission to save to \"Clips\". Choose a different folder."},
        {err("Other", 1, "Cannot open the file"),
         "Cannot open the file — try changing the codec, format, or destination folder."},
        {err(av, -11800, "The disk is odd"), "Export failed: The disk is odd"},
        // File errors from the system are said for what they are, never as codec advice.
        {fileWriteError(ENOENT, "The movie could not be written"),
         "The folder \"Clips\" doesn't exist anymore. Choose a different folder."},
        {fileWriteError(ENAMETOOLONG, "The movie could not be written"),
         "The file name is too long for this disk. Choose a shorter name."},
        {fileWriteError(EIO, "The movie could not be written"),
         "The disk reported an error while saving \"out.mp4\". Check the disk or choose a different folder."},
        {fileWriteError(ENOSPC, "The movie could not be written"),
         "Not enough disk space to save the export. Free up space and try again."},
        {fileWriteError(EACCES, "The movie could not be written"),
         "Cutova doesn't have permission to save to \"Clips\". Choose a different folder."},
        // A memory refusal says so with its figures, never as codec advice.
        {err(av, AVErrorCode::exportFailed, "There is not enough memory to export at 8192×8192: it needs about 9.9 GB, "
                                            "and 7.5 GB is free.")
             .withUnderlying(err(PlatformErrorDomain::posix, ENOMEM, "x")),
         "There is not enough memory to export at 8192×8192: it needs about 9.9 GB, and 7.5 GB is free. Close other "
         "programs to free memory, or export at a lower resolution."},
    };
    // One service goes through all rows, so each row also shows that a failed run frees its
    // destination and that its message is replaced by the next.
    for (const auto& c : cases) {
        auto outcome = start();
        finishOnWorker(*sessions.back(), ExportSession::Status::failed, c.error);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->success);
        EXPECT_EQ(*service.error, c.message);
    }
    auto outcome = start();
    // Waiting is not a final state, so a session that ends in it gets a message of its own.
    finishOnWorker(*sessions.back(), ExportSession::Status::waiting);
    EXPECT_EQ(*service.error, "Export ended unexpectedly. Try exporting again.");
}

TEST_F(ExportServiceTest, CancelResetsAtOnceAndTheRunEndsCancelled) {
    auto outcome = start();
    sessions[0]->currentProgress = 0.5f;
    scheduler.advance(100ms);
    service.cancelExport();
    // Cancelling resets what the user sees immediately, while the session has merely been asked to
    // stop. The completion and the cancelled message follow once the session reports its end.
    EXPECT_TRUE(sessions[0]->cancelled);
    EXPECT_FALSE(*service.isExporting);
    EXPECT_EQ(*service.progress, 0);
    finishOnWorker(*sessions[0], ExportSession::Status::cancelled);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(*service.error, "Export was cancelled.");
}

TEST_F(ExportServiceTest, ACancelledRunEndingLateLeavesTheNewerRunAlone) {
    auto first = start();
    service.cancelExport();
    // The cancelled session still writes until it notices: its destination is not free yet.
    auto refused = start();
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(*service.error,
              "\"out.mp4\" is already being exported. Wait for that export to finish or cancel it.");
    // Moves to a free file name, so the next start is accepted although the first session has not
    // ended.
    destination = QUrl::fromLocalFile(dir.filePath("Clips/other.mp4"));
    auto second = start();
    // Two sessions for three requests: the refused one did not create any.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(*service.isExporting);
    // The older run ends while the newer one is in progress. Its own caller is told, but the state
    // shown belongs to the newer run and must not change.
    finishOnWorker(*sessions[0], ExportSession::Status::cancelled);
    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->success);
    EXPECT_TRUE(*service.isExporting); // the second run is untouched
    EXPECT_FALSE(service.error->has_value());
    // Progress is now taken from the second session, which shows that the poll follows the current
    // run.
    sessions[1]->currentProgress = 0.25f;
    scheduler.advance(100ms);
    EXPECT_FLOAT_EQ(*service.progress, 0.25f);
    finishOnWorker(*sessions[1], ExportSession::Status::completed);
    EXPECT_TRUE(second->success);
}

// Export pressed twice while the composition is built: the second press is refused, and Cancel
// stops the one export there is; nothing is written.
TEST_F(ExportServiceTest, ASecondRequestDuringTheBuildIsRefused) {
    builder.hold = true;
    auto first = start();
    auto second = start();
    EXPECT_EQ(second->calls, 1);
    EXPECT_FALSE(second->success);
    EXPECT_EQ(*service.error, "An export is already running. Wait for it to finish or cancel it.");
    EXPECT_EQ(builder.held.size(), 1u);
    // The refusal answered the second caller alone; the first is still waiting for its build.
    EXPECT_EQ(first->calls, 0);

    // There is no session to stop yet. The cancellation is remembered and takes effect when the
    // held build is released, so the run ends without a session being created.
    service.cancelExport();
    builder.release();
    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->success);
    EXPECT_EQ(*service.error, "Export was cancelled.");
    EXPECT_TRUE(sessions.empty());

    // Once ended, the destination is free again.
    builder.hold = false;
    // This run is accepted, so a run cancelled during its build has given up its claim on the
    // file.
    auto third = start();
    ASSERT_EQ(sessions.size(), 1u);
    finishOnWorker(*sessions[0], ExportSession::Status::completed);
    EXPECT_TRUE(third->success);
}

// The export sheet and the social sheet each have their own service: they never write one file
// at the same time.
TEST_F(ExportServiceTest, OneExportPerDestinationInTheWholeProcess) {
    auto first = start();
    ASSERT_EQ(sessions.size(), 1u);
    // A second service that shares the session list with the first, so the list's size counts the
    // sessions of both.
    ExportService other{builder, scheduler,
                        ExportSessionFactory{[this](std::shared_ptr<const Composition>,
                                                    const QString&) -> std::shared_ptr<ExportSessionHandle> {
                                                 sessions.push_back(std::make_shared<ScriptedSession>());
                                                 return sessions.back();
                                             },
                                             [](const Composition&) { return QStringList(); }}};
    // Starts as true so that the check below fails unless the completion is really called with
    // false.
    bool ok = true;
    // Another spelling of the same file is the same destination.
    other.exportProject(Timeline{}, settings, ProjectSettings{},
                        QUrl::fromLocalFile(dir.path() + "/Clips/../Clips/out.mp4"),
                        [&](bool success, std::optional<QUrl>) { ok = success; });
    EXPECT_FALSE(ok);
    EXPECT_EQ(*other.error, "\"out.mp4\" is already being exported. Wait for that export to finish or cancel it.");
    EXPECT_EQ(sessions.size(), 1u);

    finishOnWorker(*sessions[0], ExportSession::Status::completed);
    EXPECT_TRUE(first->success);
    other.exportProject(Timeline{}, settings, ProjectSettings{}, destination,
                        [&](bool success, std::optional<QUrl>) { ok = success; });
    EXPECT_EQ(sessions.size(), 2u);
    // Works for either service, since both post to the fixture's scheduler.
    finishOnWorker(*sessions[1], ExportSession::Status::completed);
    EXPECT_TRUE(ok);
}

// A destination that cannot take a file is said for what it is, before anything is built.
TEST_F(ExportServiceTest, AMissingFolderOrAnOverlongNameIsRefusedForWhatItIs) {
    struct Case {
        QString path;
        QString message;
    };
    // The long name has just 104 characters, but U+65E5 takes three bytes in UTF-8: 100 × 3 + 4
    // for ".mp4" = 304 bytes, above the usual 255 byte limit. Counting characters would let it
    // through.
    const Case cases[] = {
        {dir.filePath("Gone/out.mp4"), "The folder \"Gone\" doesn't exist anymore. Choose a different folder."},
        {dir.filePath("Clips/") + QString(100, QChar(0x65E5)) + ".mp4",
         "The file name is too long for this disk. Choose a shorter name."},
    };
    for (const Case& c : cases) {
        destination = QUrl::fromLocalFile(c.path);
        auto outcome = start();
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->success);
        EXPECT_EQ(*service.error, c.message);
    }
    // No build was requested in either case, so the destination is checked before the costly work.
    EXPECT_TRUE(builder.calls.empty());
}

TEST_F(ExportServiceTest, RefusesUnusableRatesRangesAndMediaAsDestination) {
    // Covers both sides of the range from 1 to 240 and the values that are not ordinary numbers.
    // Comparisons with NaN are false, so a check that merely looks for "too small" or "too large"
    // would accept it.
    for (double rate : {0.5, 0.0, 241.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        settings.frameRate = rate;
        auto outcome = start();
        EXPECT_FALSE(outcome->success);
        EXPECT_EQ(*service.error, "The frame rate must be between 1 and 240 frames per second.");
    }
    // Back to a usable rate, so the next refusal can come from the range alone.
    settings.frameRate = 29.97;
    settings.exportStartTime = std::nan("");
    start();
    EXPECT_EQ(*service.error, "Export range must be within the timeline duration.");
    settings.exportStartTime.reset();

    const QString source = dir.filePath("source.mp4");
    ASSERT_TRUE(writeFileAtomically(source, "media").ok());
    Timeline timeline = Timeline::defaultLayout();
    timeline.videoTracks[0].clips.push_back(
        Clip(MediaReference(QUrl::fromLocalFile(source), "source.mp4", 3, MediaType::video), 0));
    // The extra "/./" spells the same file differently, so comparing the paths as plain text would
    // miss the match.
    destination = QUrl::fromLocalFile(dir.path() + "/./source.mp4");
    auto outcome = start(timeline);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(*service.error, "The destination \"source.mp4\" is one of this project's media files. Choose a "
                              "different name.");
    EXPECT_TRUE(builder.calls.empty() || sessions.empty());
    // The source still has its original bytes: the refusal came before anything touched the file.
    EXPECT_EQ(readFile(source).value(), "media");
}

// The real media layer underneath: a one-clip build of the tone video.
class ClipBuilder : public ExportCompositionBuilder {
  public:
    // Uses the first clip of the first video track and ignores the rest of the timeline as well as
    // the requested size and rate. Without such a clip the composition stays null. The completion
    // runs before this function returns.
    void buildExportComposition(const Timeline& timeline, bool includeAudio, const ProjectSettings&,
                                std::optional<std::int64_t>, std::optional<std::int64_t>,
                                std::optional<double>, std::function<void(ExportBuild)> completion) override {
        ExportBuild build;
        if (!timeline.videoTracks.empty() && !timeline.videoTracks[0].clips.empty()) {
            const auto asset = Asset::open(timeline.videoTracks[0].clips[0].mediaReference.url);
            auto composition = std::make_shared<Composition>();
            // The clip is cut to two seconds, which is the movie length the probe expects later.
            const MediaTime length = MediaTime::fromSeconds(2);
            for (auto type : {TrackMediaType::video, TrackMediaType::audio}) {
                if (type == TrackMediaType::audio && !includeAudio) continue;
                auto tracks = asset->tracks(type);
                EXPECT_TRUE(tracks.ok() && !tracks.value().empty());
                EXPECT_TRUE(composition->addTrack(type)
                                ->insertTimeRange({MediaTime::zero(), length}, tracks.value().front(),
                                                  MediaTime::zero())
                                .ok());
            }
            build.composition = composition;
        }
        completion(build);
    }
};

// Setup with real sessions, files and scheduling. The builder is declared before the service that
// refers to it, so it also outlives it.
class ExportEndToEnd : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ClipBuilder builder;
    ExportService service{builder};
    Timeline timeline = Timeline::defaultLayout();

    void SetUp() override {
        // Clip 0 is a good, readable video. Tests that add damaged clips put them after it, and
        // the builder keeps using this one.
        timeline.videoTracks[0].clips.push_back(
            Clip(MediaReference(QUrl::fromLocalFile(test::toneVideo()), "tone.mp4", 3, MediaType::video), 0));
    }
    // Runs one export to completion on the real scheduler.
    bool run(const ExportSettings& settings, const QString& path, ExportOptions options = {}) {
        bool finished = false, ok = false;
        service.exportProject(
            timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(path),
            [&](bool success, std::optional<QUrl>) {
                finished = true;
                ok = success;
            },
            options);
        // The completion is delivered through this thread's event loop, so the loop has to be
        // pumped; blocking here would keep it from arriving. The callback captures locals by
        // reference, which is valid because the function does not return before it has run.
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return ok;
    }
};

TEST_F(ExportEndToEnd, ReplacesAnExistingFileOnlyWithAFinishedMovie) {
    const QString path = dir.filePath("movie.mp4");
    ASSERT_TRUE(writeFileAtomically(path, "the user's old file").ok());
    ExportSettings settings(ExportFormat::mp4, ExportQuality::high, ExportCodec::proRes422, 320, 180, 30,
                            192000, true);
    EXPECT_FALSE(run(settings, path)); // ProRes cannot go into MPEG-4
    // Asks for some explanation without fixing its wording; value_or turns a missing error into an
    // empty text, which fails the check.
    EXPECT_FALSE(service.error->value_or("").isEmpty());
    EXPECT_EQ(readFile(path).value(), "the user's old file");

    settings.codec = ExportCodec::h264;
    // Same path as the failed attempt, so this also shows that the failure left the destination
    // usable.
    ASSERT_TRUE(run(settings, path)) << service.error->value_or("").toStdString();
    const auto probe = test::probeWithFfprobe(path);
    EXPECT_EQ(test::streamOfType(probe, "video")["codec_name"].toString(), "h264");
    EXPECT_FALSE(test::streamOfType(probe, "audio").isEmpty());
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 2.0, 0.1);
    EXPECT_EQ(test::entriesOf(dir.path()), QStringList{"movie.mp4"}); // no temporary file left
}

TEST_F(ExportEndToEnd, CancelLeavesTheDestinationUntouched) {
    const QString path = dir.filePath("movie.mov");
    ASSERT_TRUE(writeFileAtomically(path, "keep me").ok());
    ExportSettings settings(ExportFormat::mov, ExportQuality::high, ExportCodec::h264, 320, 180, 30, 192000,
                            false);
    bool finished = false;
    service.exportProject(timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(path),
                          [&](bool, std::optional<QUrl>) { finished = true; });
    // Called before the event loop has turned, so the cancellation meets the run at its earliest
    // stage. The completion is still expected, and the loop below waits for it.
    service.cancelExport();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(*service.error, "Export was cancelled.");
    EXPECT_EQ(readFile(path).value(), "keep me");
    EXPECT_EQ(test::entriesOf(dir.path()), QStringList{"movie.mov"});
}

// A clip whose media is missing, or a still that is not a picture, is named before anything is
// written; the movie is made without them only when the user says so, never silently shorter.
TEST_F(ExportEndToEnd, UnreadableMediaIsNamedAndLeftOutOnlyWhenTheUserAgrees) {
    const QString broken = dir.filePath("broken.png");
    ASSERT_TRUE(writeFileAtomically(broken, "not a picture").ok());
    // This file is never created, so the clip counts as missing. The clips follow one another on
    // the timeline at 0, 3 and 6, each 3 long.
    timeline.videoTracks[0].clips.push_back(
        Clip(MediaReference(QUrl::fromLocalFile(dir.filePath("beach.mp4")), "beach.mp4", 3, MediaType::video), 3));
    // This file exists but cannot be decoded, so it is reported as unreadable and not as missing.
    timeline.videoTracks[0].clips.push_back(
        Clip(MediaReference(QUrl::fromLocalFile(broken), "broken.png", 3, MediaType::image), 6));
    const QString path = dir.filePath("movie.mp4");
    const ExportSettings settings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, 30,
                                  192000, false);
    EXPECT_FALSE(run(settings, path));
    EXPECT_EQ(*service.error, "The media of 2 clips can't be read (files missing or damaged): \"beach.mp4\", "
                              "\"broken.png\". Export without them, or relink them first.");
    // A copy, because the service's own list changes with the later runs while these clip IDs are
    // still needed to give consent.
    const auto unreadable = *service.unreadableClips;
    ASSERT_EQ(unreadable.size(), 2u);
    // Index 1, since the readable clip at index 0 is not reported. The entries follow timeline
    // order.
    EXPECT_EQ(unreadable[0].clipID, timeline.videoTracks[0].clips[1].id);
    EXPECT_TRUE(unreadable[0].isMissing);
    EXPECT_FALSE(unreadable[1].isMissing);
    EXPECT_FALSE(QFile::exists(path));

    // Agreeing to one of the two is not enough.
    EXPECT_FALSE(run(settings, path, ExportOptions{{unreadable[0].clipID}}));
    EXPECT_FALSE(QFile::exists(path));

    // Consent is given clip by clip through the IDs. With both named, the export goes ahead and
    // the list of unreadable clips is emptied.
    ASSERT_TRUE(run(settings, path, ExportOptions{{unreadable[0].clipID, unreadable[1].clipID}}))
        << service.error->value_or("").toStdString();
    EXPECT_TRUE(service.unreadableClips->empty());
    EXPECT_TRUE(QFile::exists(path));

    // A project whose one clip is missing says which, not that there is nothing to export.
    timeline.videoTracks[0].clips.erase(timeline.videoTracks[0].clips.begin());
    // With the first and last clips removed, just the missing video is left, which also brings out
    // the singular wording of the message.
    timeline.videoTracks[0].clips.pop_back();
    EXPECT_FALSE(run(settings, dir.filePath("other.mp4")));
    EXPECT_EQ(*service.error, "The media of \"beach.mp4\" can't be read (the file is missing or damaged). "
                              "Export without it, or relink it first.");
}

// The check reads stills as the renderer does: a HEIC photo, which Qt's own readers do not
// take, is drawn in the movie and so is not offered to be left out.
TEST_F(ExportEndToEnd, StillsTheRendererDrawsAreReadable) {
    if (!test::canMakeHeic()) GTEST_SKIP() << "this libheif cannot encode HEVC";
    const QString broken = dir.filePath("broken.heic");
    // Starts like a HEIC file but holds no image. The length 12 is given because the text begins
    // with zero bytes, which would otherwise end it at once. The literal is split because the "f"
    // would be read as another hex digit after \x18.
    ASSERT_TRUE(writeFileAtomically(broken, QByteArray("\0\0\0\x18" "ftypheic", 12) + "not a picture").ok());
    struct Row {
        QString path;
        bool readable;
    };
    const Row rows[] = {{test::heicStill(), true}, {test::stillPng(), true}, {broken, false}};
    for (const Row& row : rows) {
        Timeline still = Timeline::defaultLayout();
        still.videoTracks[0].clips.push_back(
            Clip(MediaReference(QUrl::fromLocalFile(row.path), QFileInfo(row.path).fileName(), 3, MediaType::image),
                 0));
        // A readable still must give an empty list and the broken one a non-empty list, so a check
        // that accepted or rejected all pictures would fail on some row.
        EXPECT_EQ(findUnreadableClips(still, false).empty(), row.readable) << row.path.toStdString();
    }
}

// A service closed while its session runs (the sheet closing, or the application quitting): the
// session is stopped and its thread has ended when the service is gone, and its end reaches
// nothing, neither the caller's completion nor the scheduler, which may be gone by then too.
TEST(ExportServiceLifetime, ASessionEndingAfterTheServiceAndSchedulerAreGoneTouchesNeither) {
    QTemporaryDir dir;
    // Held by pointer, like the service, so the test can destroy the two in a chosen order and
    // carry on afterwards.
    auto scheduler = std::make_unique<Scheduler>(Scheduler::Mode::virtualTime);
    FakeBuilder builder;
    // The test keeps its own reference, so the session can still be ended after the service has
    // let go of it.
    auto session = std::make_shared<ScriptedSession>();
    auto service = std::make_unique<ExportService>(
        builder, *scheduler,
        ExportSessionFactory{[&](std::shared_ptr<const Composition>, const QString&)
                                 -> std::shared_ptr<ExportSessionHandle> { return session; },
                             [](const Composition&) { return QStringList(); }});
    int completions = 0;
    const ExportSettings settings{ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 1280, 720, 30,
                                  192000, true};
    service->exportProject(Timeline{}, settings, ProjectSettings{}, QUrl::fromLocalFile(dir.filePath("out.mp4")),
                           [&](bool, std::optional<QUrl>) { ++completions; });
    // Confirms that the session has started, since otherwise there would be no callback to fire
    // late.
    ASSERT_TRUE(session->done);
    service.reset();
    EXPECT_TRUE(session->cancelled);
    // The scheduler goes after the service, which holds a reference to it.
    scheduler.reset();
    // The late end arrives on a worker thread with both objects gone. The stored callback has to
    // notice this by itself and do nothing.
    std::thread([&] { session->end(ExportSession::Status::cancelled); }).join();
    EXPECT_EQ(completions, 0);
}

TEST_F(ExportEndToEnd, ClosingTheServiceMidExportStopsTheSessionBeforeItIsGone) {
    std::shared_ptr<ExportSessionHandle> session;
    auto platform = ExportSessionFactory::platform();
    auto closing = std::make_unique<ExportService>(
        builder, Scheduler::main(),
        ExportSessionFactory{[&](std::shared_ptr<const Composition> composition, const QString& preset) {
                                 // Wraps the real factory to keep a second reference to the
                                 // session, so its status can be read once the service has been
                                 // destroyed.
                                 session = platform.create(std::move(composition), preset);
                                 return session;
                             },
                             platform.compatiblePresets});
    int completions = 0;
    const ExportSettings settings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, 30, 192000,
                                  true);
    closing->exportProject(timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(dir.filePath("movie.mp4")),
                           [&](bool, std::optional<QUrl>) { ++completions; });
    // The media check runs off the main thread; the session starts once it is back.
    while (!session)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    closing.reset();
    // Read straight after the destructor with no waiting, so the cancelled state must have been
    // reached before the destructor returned.
    EXPECT_EQ(session->status(), ExportSession::Status::cancelled);
    // Gives anything still queued a chance to run, so that a stray completion would be counted
    // below.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(test::entriesOf(dir.path()).isEmpty()); // no movie, no temporary file
}

} // namespace
} // namespace cutova
