// Shared set-up of the timeline engine tests: compact builders of clips and tracks written as
// [start, end) spans, recording fakes of the composition builder, the preview, the player and the
// text-image and media caches, and an engine wired to a real app state over a private folder and
// a virtual scheduler.
#pragma once

#include "TimelineBuilders.h"

#include "core/state/StateTestSupport.h"
#include "media/Player.h"
#include "timeline/TimelineViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace cutova::testing {

// The parameter key the effect tests animate.
inline const QString kIntensity = QStringLiteral("intensity");

// --- building timelines

using Span = std::pair<double, double>; // [start, end) on the timeline
using Spans = std::vector<Span>;

inline MediaReference media(MediaType type = MediaType::video, double duration = 10,
                            std::optional<std::int64_t> width = std::nullopt,
                            std::optional<std::int64_t> height = std::nullopt) {
    const char* name = type == MediaType::audio   ? "sound.m4a"
                       : type == MediaType::image ? "still.png"
                                                  : "take.mov";
    return MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/") + QString::fromLatin1(name)),
                          QString::fromLatin1(name), duration, type, width, height);
}

// A clip covering [start, end) at the speed (media length = timeline length x speed).
inline Clip clipSpan(double start, double end, double speed = 1, MediaType type = MediaType::video) {
    Clip clip(media(type, 100), start);
    clip.mediaDuration = (end - start) * speed;
    clip.speed = speed;
    return clip;
}

inline Track trackOf(const QString& name, TrackType type, std::vector<Clip> clips, bool locked = false) {
    Track track(name, type);
    track.clips = std::move(clips);
    track.isLocked = locked;
    return track;
}

inline std::vector<Clip> clipsAt(const Spans& spans, MediaType type = MediaType::video) {
    std::vector<Clip> clips;
    for (const auto& [start, end] : spans)
        clips.push_back(clipSpan(start, end, 1, type));
    return clips;
}

// The spans of a track's clips in stored order.
inline Spans spansOf(const std::vector<Clip>& clips) {
    Spans spans;
    for (const Clip& clip : clips)
        spans.emplace_back(clip.timelineStart, clip.timelineEnd());
    return spans;
}

inline void expectSpans(const std::vector<Clip>& clips, const Spans& expected) {
    const Spans actual = spansOf(clips);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "clip " << i << " start";
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "clip " << i << " end";
    }
}

// A project whose timeline holds the given video and audio tracks (and no text tracks).
inline Project projectWith(std::vector<Track> video, std::vector<Track> audio = {}) {
    Project project = makeProject(QStringLiteral("Edit"));
    project.timeline = Timeline();
    project.timeline.videoTracks = std::move(video);
    project.timeline.audioTracks = std::move(audio);
    return project;
}

inline TextTrack textTrack(const QString& name, std::vector<TextOverlay> overlays = {}) {
    return TextTrack(name, std::move(overlays));
}

// --- fakes of the neighbours

class FakeCompositionBuilder : public CompositionBuilder {
  public:
    struct Build {
        Timeline timeline;
        ProjectSettings settings;
        AudioMeterService* meter;
        std::function<void(std::shared_ptr<PlayerItem>)> completion;
    };

    void buildPlayerItem(const Timeline& timeline, const ProjectSettings& settings, AudioMeterService* meter,
                         std::function<void(std::shared_ptr<PlayerItem>)> completion) override {
        builds.push_back({timeline, settings, meter, std::move(completion)});
    }
    std::shared_ptr<const AudioMix> refreshAudioMix(const std::vector<Track>& videoTracks,
                                                    const std::vector<Track>& audioTracks,
                                                    AudioMeterService* meter) override {
        mixRequests.push_back({videoTracks, audioTracks, meter});
        return mix;
    }
    std::shared_ptr<const VideoComposition>
    makeOverlayVideoComposition(const Composition&, const OverlayCompositionRequest& request) override {
        overlayRequests.push_back(request);
        return videoComposition;
    }

    struct MixRequest {
        std::vector<Track> videoTracks;
        std::vector<Track> audioTracks;
        AudioMeterService* meter;
    };
    std::vector<Build> builds;
    std::vector<MixRequest> mixRequests;
    std::vector<OverlayCompositionRequest> overlayRequests;
    std::shared_ptr<const AudioMix> mix = std::make_shared<AudioMix>();
    std::shared_ptr<const VideoComposition> videoComposition = std::make_shared<VideoComposition>();
};

inline std::shared_ptr<PlayerItem> compositionItem() {
    return std::make_shared<PlayerItem>(std::make_shared<const Composition>());
}

// A player that only holds its item.
class HoldingPlayer : public Player {
  public:
    std::shared_ptr<PlayerItem> currentItem() const override { return item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> next) override { item = std::move(next); }
    Status status() const override { return Status::readyToPlay; }
    std::optional<Error> error() const override { return std::nullopt; }
    float rate() const override { return rate_; }
    void setRate(float rate) override { rate_ = rate; }
    float volume() const override { return 1; }
    void setVolume(float) override {}
    MediaTime currentTime() const override { return MediaTime(0, 600); }
    void seek(const MediaTime&, const MediaTime&, const MediaTime&,
              std::function<void(bool)> completion) override {
        if (completion) completion(true);
    }
    TimeObserverToken addPeriodicTimeObserver(const MediaTime&,
                                              std::function<void(const MediaTime&)>) override {
        return 1;
    }
    void removeTimeObserver(TimeObserverToken) override {}

    std::shared_ptr<PlayerItem> item;

  private:
    float rate_ = 0;
};

class RecordingPreview : public PreviewTarget {
  public:
    Player* player() const override { return holdsPlayer ? const_cast<HoldingPlayer*>(&player_) : nullptr; }
    AudioMeterService* audioMeterService() const override { return meter; }
    void replacePlayerItem(std::shared_ptr<PlayerItem> item, double restoreTime) override {
        replaced.push_back({std::move(item), restoreTime});
    }
    void tearDownPlayer() override { ++tearDowns; }

    struct Replacement {
        std::shared_ptr<PlayerItem> item;
        double restoreTime;
    };
    std::vector<Replacement> replaced;
    int tearDowns = 0;
    bool holdsPlayer = true;
    AudioMeterService* meter = reinterpret_cast<AudioMeterService*>(0x1); // never dereferenced
    HoldingPlayer player_;
};

class CountingTextImageCache : public TextImageCache {
  public:
    void removeAllObjects() override { ++cleared; }
    int cleared = 0;
};

class RecordingMediaCaches : public MediaCacheLoader {
  public:
    void thumbnails(const Clip& clip, std::function<void(std::vector<QImage>)> completion) override {
        thumbnailClips.push_back(clip.id);
        completion({QImage(thumbnailSize, QImage::Format_RGB32)});
    }
    void thumbnailsWhileWanted(const Clip& clip, std::function<void(std::vector<QImage>)> completion,
                               std::function<bool()> wanted) override {
        thumbnailWanted[clip.id] = std::move(wanted);
        thumbnails(clip, std::move(completion));
    }
    // Denser strips of `count` frames of 160 x 90, as the thumbnail service makes them.
    void filmstripWhileWanted(const Clip& clip, std::int64_t count, std::function<void(std::vector<QImage>)> completion,
                              std::function<bool()> wanted) override {
        filmstripCounts.emplace_back(clip.id, count);
        if (!wanted()) return;
        completion(std::vector<QImage>(std::size_t(count), QImage(160, 90, QImage::Format_RGB32)));
    }
    void waveform(const Clip& clip, std::function<void(std::vector<float>)> completion) override {
        waveformClips.push_back(clip.id);
        completion({0.5f});
    }
    void forgetFile(const QUrl& url) override { forgottenFiles.push_back(url); }
    QSize thumbnailSize{4, 4}; // each clip's strip: one new picture of this size
    std::vector<Uuid> thumbnailClips;
    std::vector<std::pair<Uuid, std::int64_t>> filmstripCounts; // denser strips asked for
    std::map<Uuid, std::function<bool()>> thumbnailWanted; // whether each clip's strip is still wanted
    std::vector<Uuid> waveformClips;
    std::vector<QUrl> forgottenFiles;
};

// Other devices' collaboration locks, as a test sets them.
class ScriptedTrackLocks : public TrackLockQuery {
  public:
    bool isLockedByOther(const Uuid& trackID) override { return locked.contains(trackID); }
    std::optional<TrackLock> activeLock(const Uuid& trackID) override {
        if (!locked.contains(trackID) || !holder) return std::nullopt;
        return TrackLock{trackID, QStringLiteral("device-2"), *holder, QDateTime::currentDateTimeUtc()};
    }
    UuidSet locked;
    std::optional<QString> holder;
};

// --- an engine over a real app state

class EngineTest : public AppStateTest {
  protected:
    TimelineViewModel& engine() {
        if (!engine_) {
            TimelineServices services;
            services.scheduler = &env.scheduler;
            services.clock = &env.clock;
            services.compositionBuilder = compositionBuilder ? compositionBuilder : &builder;
            services.textImageCache = &textCache;
            services.mediaCaches = mediaCacheLoader ? mediaCacheLoader : &caches;
            services.trackLocks = trackLocks ? trackLocks : &otherDevices;
            engine_ = std::make_unique<TimelineViewModel>(services);
            engine_->setAppState(&app());
            engine_->setPreviewVM(&preview);
        }
        return *engine_;
    }

    // Makes the project current through the app state, with an empty history and its first write
    // done, as opening a project leaves it.
    const Project& open(Project project) {
        app().adoptNewProject(project);
        env.scheduler.advance(3s);
        return current();
    }
    const Project& current() { return *app().currentProject.get(); }
    void destroyEngine() { engine_.reset(); }
    const Timeline& timeline() { return current().timeline; }
    const UndoRedoManager& history() { return app().undoRedoManager; }

    // The edit left one undo step named `action`, and undoing it restores `before` exactly.
    void expectUndoRestores(const QString& action, const Project& before, std::size_t steps = 1) {
        ASSERT_EQ(history().undoStack().size(), steps);
        EXPECT_EQ(history().undoStack().back().actionName, action);
        EXPECT_TRUE(*history().undoStack().back().project == before);
        app().undoLastEdit();
        EXPECT_TRUE(current() == before);
        EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Undid: ") + action);
    }

    // Runs the debounced builds requested so far and counts every build made.
    std::size_t builds() {
        env.scheduler.advance(250ms);
        return builder.builds.size();
    }
    // The undo steps' names, oldest first.
    std::vector<QString> actionNames() {
        std::vector<QString> names;
        for (const auto& step : history().undoStack())
            names.push_back(step.actionName);
        return names;
    }
    // The clip with the id in the open project, as it is now.
    const Clip& currentClip(const Uuid& id) { return *timeline().findClip(id); }

    // A change made without an undo step (`change`) is marked changed, handed to sync and written
    // by the debounced save like any other edit; `applied` tells the changed project apart.
    void expectMarkedSyncedAndSaved(const std::function<void()>& change,
                                    const std::function<bool(const Project&)>& applied) {
        env.sync.handedOver.clear();
        ASSERT_FALSE(app().hasUnsavedChanges.get());
        change();
        EXPECT_TRUE(app().hasUnsavedChanges.get());
        ASSERT_FALSE(env.sync.handedOver.empty());
        EXPECT_TRUE(applied(env.sync.handedOver.back()));
        env.scheduler.advance(3s);
        EXPECT_FALSE(app().hasUnsavedChanges.get());
        const auto stored = env.stored(current().id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(applied(stored->project));
    }

    // Nothing was recorded, marked or changed.
    void expectNoStep(const Project& before) {
        EXPECT_TRUE(history().undoStack().empty());
        EXPECT_FALSE(app().hasUnsavedChanges.get());
        EXPECT_TRUE(current() == before);
    }

    FakeCompositionBuilder builder;
    CompositionBuilder* compositionBuilder = nullptr; // set before the engine is made to build for real
    MediaCacheLoader* mediaCacheLoader = nullptr;     // set before the engine is made to make real strips
    TrackLockQuery* trackLocks =
        nullptr; // set before the engine is made to ask these locks, not otherDevices
    RecordingPreview preview;
    CountingTextImageCache textCache;
    RecordingMediaCaches caches;
    ScriptedTrackLocks otherDevices; // holds nothing unless a test says so

  private:
    std::unique_ptr<TimelineViewModel> engine_;
};

} // namespace cutova::testing
