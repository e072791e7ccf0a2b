// Replacing a clip's media: the new file's properties on every clip of the old media (and its
// library entries), ranges kept inside the new file, other kinds refused in words, one undo step,
// the old and new files' caches dropped and the clips' strips made again; with real files read
// by the importer (a shorter movie, a picture and a sound for a movie clip). And the reloads after
// trims, one per clip, so two quick trims of two clips refresh both filmstrips, after undo and
// redo of a trim or a replacement, and after undoing the deletion of a clip whose strip was
// dropped because the clip was gone when its turn came.
#include "timeline/MediaReplacement.h"

#include "TimelineTestSupport.h"

#include "playback/ClipMediaCacheLoader.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaThumbnailService.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <cstddef>
#include <functional>
#include <memory>

using namespace cutova;
using namespace cutova::testing;

namespace {

MediaReference mediaNamed(const char* name, MediaType type, double duration) {
    return MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/") + QString::fromLatin1(name)),
                          QString::fromLatin1(name), duration, type,
                          type == MediaType::audio ? std::nullopt : std::optional<std::int64_t>(1920),
                          type == MediaType::audio ? std::nullopt : std::optional<std::int64_t>(1080));
}

Clip clipOf(const MediaReference& media, double timelineStart, double mediaStart, double mediaDuration) {
    Clip clip(media, timelineStart);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    return clip;
}

TEST(MediaReplacement, RangesAreKeptInsideTheNewFile) {
    const MediaReference take = mediaNamed("take.mov", MediaType::video, 10);
    MediaReference shorter = mediaNamed("short.mov", MediaType::video, 3);
    shorter.width = 1280;
    shorter.height = 720;
    struct Case {
        const char* name;
        double mediaStart, mediaDuration;
        double expectedStart, expectedDuration;
    };
    const Case cases[] = {
        {"fits as it is", 1, 1.5, 1, 1.5},
        {"slides back to end with the file", 5, 2, 1, 2},
        {"longer than the file: the whole file", 0, 4, 0, 3},
        {"starts past the end and is longer", 8, 2, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = clipOf(take, 4, c.mediaStart, c.mediaDuration);
        clip.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear), VolumeKeyframe(1, 0.5, EasingMode::linear),
                                VolumeKeyframe(c.mediaDuration, 0, EasingMode::linear)};
        clip.beatMarkers = {BeatMarker(0.5, BeatStrength::strong), BeatMarker(1.0, BeatStrength::weak)};
        pointClipAtMedia(clip, shorter);
        // The old file's beats are not the new one's.
        EXPECT_TRUE(clip.beatMarkers.empty());
        EXPECT_NEAR(clip.mediaStart, c.expectedStart, 1e-9);
        EXPECT_NEAR(clip.mediaDuration, c.expectedDuration, 1e-9);
        EXPECT_EQ(clip.timelineStart, 4);
        // The new file's properties under the old reference's id.
        EXPECT_EQ(clip.mediaReference.id, take.id);
        EXPECT_EQ(clip.mediaReference.url, shorter.url);
        EXPECT_EQ(clip.mediaReference.fileName, "short.mov");
        EXPECT_EQ(clip.mediaReference.duration, 3);
        EXPECT_EQ(clip.mediaReference.width, 1280);
        EXPECT_EQ(clip.mediaReference.height, 720);
        // Keyframes past the new length go, as a trim drops them.
        for (const auto& key : clip.volumeKeyframes) EXPECT_LE(key.time, clip.mediaDuration + 1e-9);
        EXPECT_EQ(clip.volumeKeyframes.size(), c.expectedDuration < c.mediaDuration ? 2u : 3u);
    }
    // A still has no end: its range stays.
    Clip still = clipOf(mediaNamed("a.png", MediaType::image, 5), 0, 0, 12);
    still.beatMarkers = {BeatMarker(0.5, BeatStrength::strong)};
    pointClipAtMedia(still, mediaNamed("b.png", MediaType::image, 5));
    EXPECT_TRUE(still.beatMarkers.empty());
    EXPECT_EQ(still.mediaDuration, 12);
}

TEST(MediaReplacement, EveryClipOfTheMediaAlikeAndOtherKindsRefused) {
    const MediaReference take = mediaNamed("take.mov", MediaType::video, 10);
    MediaReference sameFile = take; // imported twice: another entry for the same file
    sameFile.id = makeUuid();
    const MediaReference other = mediaNamed("other.mov", MediaType::video, 10);
    const Clip first = clipOf(take, 0, 0, 4), second = clipOf(sameFile, 4, 6, 4), untouched = clipOf(other, 8, 0, 2);
    Clip detached = clipOf(take, 0, 0, 4); // its sound on an audio track
    const Project project = projectWith({trackOf("V1", TrackType::video, {first, second, untouched})},
                                        {trackOf("A1", TrackType::audio, {detached})});
    const MediaReference replacement = mediaNamed("new.mov", MediaType::video, 5);

    const auto result = replaceMedia(project, take, replacement);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().clipIDs, (std::vector<Uuid>{first.id, second.id, detached.id}));
    const Timeline& t = result.value().project.timeline;
    for (const Clip* clip : {t.findClip(first.id), t.findClip(second.id), t.findClip(detached.id)}) {
        EXPECT_EQ(clip->mediaReference.url, replacement.url);
        EXPECT_EQ(clip->mediaReference.duration, 5);
        EXPECT_LE(clip->mediaStart + clip->mediaDuration, 5 + 1e-9);
    }
    EXPECT_EQ(t.findClip(second.id)->mediaReference.id, sameFile.id);
    EXPECT_EQ(*t.findClip(untouched.id), untouched);

    struct Refused {
        MediaReference current, replacement;
        const char* message;
    };
    const Refused refusals[] = {
        {take, mediaNamed("tone.wav", MediaType::audio, 3),
         "\u201Ctone.wav\u201D is a sound file, so it cannot replace the movie \u201Ctake.mov\u201D."},
        {take, mediaNamed("still.png", MediaType::image, 5),
         "\u201Cstill.png\u201D is a picture, so it cannot replace the movie \u201Ctake.mov\u201D."},
        {mediaNamed("tone.wav", MediaType::audio, 3), take,
         "\u201Ctake.mov\u201D is a movie, so it cannot replace the sound file \u201Ctone.wav\u201D."},
    };
    for (const Refused& r : refusals) {
        EXPECT_EQ(mediaReplacementRefusal(r.current, r.replacement), QString::fromUtf8(r.message));
        EXPECT_FALSE(replaceMedia(project, r.current, r.replacement).ok());
    }
    EXPECT_FALSE(mediaReplacementRefusal(take, replacement));
}

class MediaReplacementEngine : public EngineTest {
  protected:
    MediaReference examined(const QString& path) {
        auto reference = MediaFileImporter::examineMediaFile(QUrl::fromLocalFile(path));
        EXPECT_TRUE(reference.ok()) << (reference.ok() ? "" : reference.error().message.toStdString());
        return reference.ok() ? reference.value() : MediaReference();
    }

    // An engine on the real thumbnail service, over this test's app state and preview.
    std::unique_ptr<TimelineViewModel> realThumbnailEngine() {
        TimelineServices services;
        services.scheduler = &env.scheduler;
        services.clock = &env.clock;
        services.compositionBuilder = &builder;
        services.textImageCache = &textCache;
        services.mediaCaches = &ClipMediaCacheLoader::shared();
        services.trackLocks = &otherDevices;
        auto engine = std::make_unique<TimelineViewModel>(services);
        engine->setAppState(&app());
        engine->setPreviewVM(&preview);
        return engine;
    }

    // The number of filmstrip frames `engine` holds for `clipID` (0: none yet).
    static std::size_t stripLength(const TimelineViewModel& engine, const Uuid& clipID) {
        const auto& cache = engine.thumbnailCache.get();
        const auto found = cache.find(clipID);
        return found == cache.end() ? 0 : found->second.size();
    }
};

TEST_F(MediaReplacementEngine, OneStepForEveryClipTheLibraryAndTheCaches) {
    const MediaReference take = mediaNamed("take.mov", MediaType::video, 10);
    const Clip a = clipOf(take, 0, 2, 6), b = clipOf(take, 6, 0, 3);
    const Clip other = clipOf(mediaNamed("other.mov", MediaType::video, 10), 9, 0, 2);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b, other})}));
    app().mediaReferences = {take, other.mediaReference};
    engine().thumbnailCache.modify([&](auto& cache) { cache[a.id] = {}; cache[other.id] = {}; });
    caches.thumbnailClips.clear();

    const MediaReference replacement = mediaNamed("new.mov", MediaType::video, 4);
    ASSERT_TRUE(engine().applyMediaReplacement(a.id, replacement));
    EXPECT_EQ(currentClip(a.id).mediaReference.url, replacement.url);
    EXPECT_EQ(currentClip(b.id).mediaReference.url, replacement.url);
    EXPECT_NEAR(currentClip(a.id).mediaStart, 0, 1e-9); // 2...8 of 10 s becomes 0...4 of 4 s
    EXPECT_NEAR(currentClip(a.id).mediaDuration, 4, 1e-9);
    // The library entry follows under its own id.
    ASSERT_EQ(app().mediaReferences->size(), 2u);
    EXPECT_EQ(app().mediaReferences->at(0).id, take.id);
    EXPECT_EQ(app().mediaReferences->at(0).url, replacement.url);
    EXPECT_EQ(app().mediaReferences->at(0).duration, 4);
    EXPECT_EQ(app().mediaReferences->at(1), other.mediaReference);
    // The project file holds the new library entry too.
    env.scheduler.advance(3s);
    const auto stored = env.stored(current().id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->mediaReferences.size(), 2u);
    EXPECT_EQ(stored->mediaReferences[0].url, replacement.url);
    EXPECT_EQ(stored->project.timeline.findClip(b.id)->mediaReference.url, replacement.url);
    // Both files' kept waveforms and thumbnails are dropped; both clips' strips are made again.
    EXPECT_EQ(caches.forgottenFiles, (std::vector<QUrl>{take.url, replacement.url}));
    EXPECT_EQ(caches.thumbnailClips, (std::vector<Uuid>{a.id, b.id}));
    EXPECT_TRUE(engine().thumbnailCache->contains(other.id));

    expectUndoRestores(QStringLiteral("Replace Media File"), before);
}

TEST_F(MediaReplacementEngine, RealFilesAShorterMovieAPictureAndASound) {
    const MediaReference movie = examined(test::indexedToneMovie()); // 8 s, with sound
    ASSERT_EQ(movie.mediaType, MediaType::video);
    const Clip clip = clipOf(movie, 0, 4, 4);
    Clip sound = clipOf(movie, 0, 4, 4); // its detached sound
    const Project before =
        open(projectWith({trackOf("V1", TrackType::video, {clip})}, {trackOf("A1", TrackType::audio, {sound})}));

    // A picture or a sound cannot stand in for a movie: nothing changes, and the toast says why.
    const MediaReference picture = examined(test::stillPng());
    EXPECT_FALSE(engine().applyMediaReplacement(clip.id, picture));
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("\u201Cstill-64x48.png\u201D is a picture, so it cannot "
                                                       "replace the movie \u201C%1\u201D.").arg(movie.fileName));
    const MediaReference tone = examined(test::stereoTone());
    EXPECT_FALSE(engine().applyMediaReplacement(clip.id, tone));
    EXPECT_TRUE(app().toastMessage.get().value_or(QString()).contains(QStringLiteral("is a sound file, so it cannot replace the movie")));
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(current() == before);

    // A 3 s movie: both clips take its length, size and range.
    const MediaReference shorter = examined(test::toneVideo());
    ASSERT_TRUE(engine().applyMediaReplacement(clip.id, shorter));
    for (const Uuid& id : {clip.id, sound.id}) {
        const Clip& now = currentClip(id);
        EXPECT_EQ(now.mediaReference.fileName, shorter.fileName);
        EXPECT_NEAR(now.mediaReference.duration, shorter.duration, 1e-9);
        EXPECT_EQ(now.mediaReference.width, 320);
        EXPECT_EQ(now.mediaReference.height, 180);
        EXPECT_NEAR(now.mediaStart, 0, 1e-9);
        EXPECT_NEAR(now.mediaDuration, shorter.duration, 1e-9);
    }
    EXPECT_EQ(actionNames(), std::vector<QString>{"Replace Media File"});
}

// --- reloads after trims

TEST_F(MediaReplacementEngine, TwoQuickTrimsOfTwoClipsReloadBoth) {
    const Clip a = clipSpan(0, 5), b = clipSpan(5, 10);
    open(projectWith({trackOf("V1", TrackType::video, {a}), trackOf("V2", TrackType::video, {b})}));
    caches.thumbnailClips.clear();
    engine().trimClipTrailing(a.id, -100, 1);
    env.scheduler.advance(100ms);
    engine().trimClipTrailing(b.id, -100, 1);
    env.scheduler.advance(200ms);
    EXPECT_EQ(caches.thumbnailClips, std::vector<Uuid>{a.id}); // 0.3 s after the first trim
    env.scheduler.advance(100ms);
    EXPECT_EQ(caches.thumbnailClips, (std::vector<Uuid>{a.id, b.id}));
    EXPECT_TRUE(engine().deferredReloadTasks.empty());
}

// The same over the real thumbnail service and a real movie: both filmstrips end up sized for the
// trimmed clips.
TEST_F(MediaReplacementEngine, RealFilmstripsOfTwoQuicklyTrimmedClips) {
    const auto engineOnRealThumbnails = realThumbnailEngine();
    TimelineViewModel& realEngine = *engineOnRealThumbnails;

    const MediaReference movie = examined(test::indexedToneMovie()); // 8 s
    const Clip a = clipOf(movie, 0, 0, 8), b = clipOf(movie, 0, 0, 8);
    open(projectWith({trackOf("V1", TrackType::video, {a}), trackOf("V2", TrackType::video, {b})}));
    realEngine.loadAllThumbnails();
    auto strip = [&](const Uuid& id) { return stripLength(realEngine, id); };
    ASSERT_TRUE(waitFor([&] { return strip(a.id) == 4u && strip(b.id) == 4u; })); // one per 2 s

    realEngine.trimClipTrailing(a.id, -400, 1); // 4 s: two frames
    env.scheduler.advance(100ms);
    realEngine.trimClipTrailing(b.id, -200, 1); // 6 s: three frames
    env.scheduler.advance(300ms);
    EXPECT_TRUE(waitFor([&] { return strip(a.id) == 2u && strip(b.id) == 3u; }))
        << "strips " << strip(a.id) << " and " << strip(b.id);
}

// Undo and redo of a trim or a replacement give the clip back another range or file: its
// filmstrip is made again for it, as after the trim itself.
TEST_F(MediaReplacementEngine, UndoAndRedoRemakeTheFilmstripsOfTrimmedAndReplacedClips) {
    const auto engineOnRealThumbnails = realThumbnailEngine();
    TimelineViewModel& realEngine = *engineOnRealThumbnails;

    const MediaReference movie = examined(test::indexedToneMovie()); // 8 s
    const MediaReference shorter = examined(test::toneVideo());     // 3 s
    const Clip clip = clipOf(movie, 0, 0, 8);
    open(projectWith({trackOf("V1", TrackType::video, {clip})}));
    realEngine.loadAllThumbnails();
    auto strip = [&] { return stripLength(realEngine, clip.id); };
    ASSERT_TRUE(waitFor([&] { return strip() == 4u; })); // one per 2 s

    struct Step {
        const char* name;
        std::function<void()> act;
        std::size_t frames;
    };
    const Step steps[] = {
        {"trim to 4 s", [&] { realEngine.trimClipTrailing(clip.id, -400, 1); }, 2},
        {"undo the trim", [&] { app().undoLastEdit(); }, 4},
        {"redo the trim", [&] { app().redoLastEdit(); }, 2},
        {"undo it again", [&] { app().undoLastEdit(); }, 4},
        {"replace with a 3 s movie", [&] { ASSERT_TRUE(realEngine.applyMediaReplacement(clip.id, shorter)); }, 1},
        {"undo the replacement", [&] { app().undoLastEdit(); }, 4},
        {"redo the replacement", [&] { app().redoLastEdit(); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        env.scheduler.advance(300ms);
        EXPECT_TRUE(waitFor([&] { return strip() == step.frames; }, 20000)) << "strip of " << strip();
    }
}

// A strip's request waits for its turn, and a clip deleted by then has it dropped;
// undoing that edit brings the clip back, and its strip is asked for again.
TEST_F(MediaReplacementEngine, UndoingTheEditThatDroppedAStripAsksForItAgain) {
    const auto engineOnRealThumbnails = realThumbnailEngine();
    TimelineViewModel& realEngine = *engineOnRealThumbnails;
    const MediaReference movie = examined(test::indexedToneMovie()); // 8 s
    struct Case {
        const char* name;
        std::function<void(const Uuid&)> edit;
    };
    const Case cases[] = {
        {"deleted", [&](const Uuid& id) { realEngine.deleteClip(id); }},
        {"ripple-deleted", [&](const Uuid& id) { realEngine.rippleDelete(UuidSet{id}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip kept = clipOf(movie, 0, 0, 8), gone = clipOf(movie, 0, 0, 8);
        open(projectWith({trackOf("V1", TrackType::video, {kept}), trackOf("V2", TrackType::video, {gone})}));
        auto strip = [&](const Uuid& id) { return stripLength(realEngine, id); };
        // Requests start on a later turn of the event loop: the edit comes before the turn.
        realEngine.loadAllThumbnails();
        c.edit(gone.id);
        ASSERT_FALSE(realEngine.findClip(gone.id));
        ASSERT_TRUE(waitFor([&] { return strip(kept.id) == 4u; })); // one per 2 s
        ASSERT_TRUE(waitFor([] {
            return MediaThumbnailService::shared().waitingCount() == 0 &&
                   MediaThumbnailService::shared().bytesInFlight() == 0;
        }));
        EXPECT_EQ(strip(gone.id), 0u) << "the request was dropped";

        app().undoLastEdit();
        ASSERT_TRUE(realEngine.findClip(gone.id));
        env.scheduler.advance(300ms);
        EXPECT_TRUE(waitFor([&] { return strip(gone.id) == 4u; }, 20000)) << "strip of " << strip(gone.id);
    }
}

} // namespace
