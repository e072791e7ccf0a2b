// A stored project whose clips share one id, or whose track is listed twice, opens mended: every
// clip has an id of its own (so selecting, moving or deleting one no longer takes the other), and
// the user is told in a toast. The file is left as it is until the next edit writes the mended
// project, so a project only looked at keeps its bytes and date. Imported files are mended the
// same way before they are stored. Values the editor cannot work with (a speed of 0, a transition
// of -5 s) and one media id naming two files are mended the same way, and no mend makes clips
// overlap; values that are only beyond what the inspector's sliders reach stay as stored.
#include "StateTestSupport.h"

#include "state/ProjectDocument.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <unordered_set>

using namespace cutova;
using namespace cutova::testing;

namespace {

class AppStateRepairTest : public AppStateTest {
  protected:
    // A project of two clips that share the first one's id.
    Project twinClips(const QString& name) {
        Project project = makeProject(name);
        const MediaReference media = reference(env.writeFile("twin.mov"), MediaType::video, 4);
        Track& track = project.timeline.videoTracks.front();
        track.clips.emplace_back(media, 0.0);
        track.clips.emplace_back(media, 4.0);
        track.clips[1].id = track.clips[0].id;
        return project;
    }
    // The same project with its video track listed twice.
    static Project withTrackTwice(Project project) {
        project.timeline.videoTracks.push_back(project.timeline.videoTracks.front());
        return project;
    }

    static std::size_t distinctClipIDs(const Project& project) {
        std::unordered_set<Uuid> ids;
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips) ids.insert(clip.id);
        return ids.size();
    }
};

TEST_F(AppStateRepairTest, OpeningMendsRepeatedIdsSaysSoAndWritesOnlyAtTheNextEdit) {
    struct Case {
        const char* name;
        Project project;
        std::size_t clips;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"two clips sharing one id", twinClips("Twins"), 2, "1 clip repeated"},
        {"a duplicated track", withTrackTwice(twinClips("Double")), 4, "3 clips, 1 track repeated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(env.storage.saveProject(c.project, {}).ok());
        const QString file = env.projectFile(c.project.id);
        const QByteArray bytes = readFile(file).value();
        const QDateTime touched = QFileInfo(file).lastModified();
        app().openProject(ProjectSummary::of(c.project, std::nullopt));
        ASSERT_TRUE(app().hasProject());
        const Project& open = *app().currentProject.get();
        EXPECT_EQ(distinctClipIDs(open), c.clips);
        ASSERT_TRUE(app().toastMessage.get());
        EXPECT_TRUE(app().toastMessage.get()->contains(QLatin1String(c.said))) << app().toastMessage.get()->toStdString();
        EXPECT_TRUE(app().toastMessage.get()->contains(c.project.name));
        // One clip is selected on its own.
        const Uuid first = open.timeline.videoTracks[0].clips[0].id;
        app().selectClip(first);
        EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{first});

        // Only looked at: the file keeps its bytes and date.
        env.scheduler.advance(3s);
        env.storage.waitForWrites();
        EXPECT_EQ(readFile(file).value(), bytes);
        EXPECT_EQ(QFileInfo(file).lastModified(), touched);

        // The next edit stores the mended project.
        app().markProjectChanged();
        env.scheduler.advance(3s);
        env.storage.waitForWrites();
        const auto stored = env.stored(c.project.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(distinctClipIDs(stored->project), c.clips);
        EXPECT_TRUE(stored->repairs.isEmpty()); // nothing left to mend
        app().closeProject();
    }
}

// A stored document edited by hand, read as opening reads it: each case's mend is said, the ids
// and values end in range, and no two clips of a track overlap.
class ProjectDocumentMendTest : public AppStateRepairTest {
  protected:
    // Two 4 s clips of one file back to back on the video track, the second led in by a 0.5 s
    // dissolve, and a second file on the audio track; stored as the project store stores it,
    // then changed as `change` says.
    QString storedDocument(const std::function<void(QJsonObject& video0, QJsonObject& video1, QJsonObject& data)>& change) {
        Project project = makeProject(QStringLiteral("Hand edited"));
        const MediaReference first = reference(env.writeFile("first.mov"), MediaType::video, 4);
        const MediaReference second = reference(env.writeFile("second.m4a"), MediaType::audio, 4);
        Track& video = project.timeline.videoTracks.front();
        video.clips.emplace_back(first, 0.0);
        video.clips.emplace_back(first, 4.0);
        video.clips[1].inTransition = Transition(TransitionType::crossDissolve, 0.5);
        project.timeline.audioTracks.front().clips.emplace_back(second, 0.0);
        ProjectData data;
        data.project = project;
        data.mediaReferences = {first, second};
        QJsonObject root = QJsonDocument::fromJson(encodeJson(data).value()).object();
        QJsonObject stored = root[u"project"].toObject();
        QJsonObject timeline = stored[u"timeline"].toObject();
        QJsonArray tracks = timeline[u"videoTracks"].toArray();
        QJsonObject track = tracks[0].toObject();
        QJsonArray clips = track[u"clips"].toArray();
        QJsonObject clip0 = clips[0].toObject(), clip1 = clips[1].toObject();
        change(clip0, clip1, root);
        clips[0] = clip0;
        clips[1] = clip1;
        track[u"clips"] = clips;
        tracks[0] = track;
        stored = root[u"project"].toObject();
        timeline = stored[u"timeline"].toObject();
        timeline[u"videoTracks"] = tracks;
        stored[u"timeline"] = timeline;
        root[u"project"] = stored;
        return env.writeFile(QStringLiteral("edited-%1.json").arg(++documents_), QJsonDocument(root).toJson()).toLocalFile();
    }
    int documents_ = 0;

    static void expectNoOverlaps(const Project& project) {
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks) {
                std::vector<const Clip*> clips;
                for (const Clip& clip : track.clips) clips.push_back(&clip);
                std::sort(clips.begin(), clips.end(),
                          [](const Clip* a, const Clip* b) { return a->timelineStart < b->timelineStart; });
                for (std::size_t i = 1; i < clips.size(); ++i)
                    EXPECT_LE(clips[i - 1]->timelineStart + clips[i - 1]->timelineDuration(),
                              clips[i]->timelineStart + 1e-6);
            }
    }
};

TEST_F(ProjectDocumentMendTest, ValuesBeyondTheirBoundsAndSharedMediaIdsAreMendedAndSaid) {
    using Change = std::function<void(QJsonObject&, QJsonObject&, QJsonObject&)>;
    const auto setKeyframeSpeed = [](QJsonObject& clip, double speed) {
        QJsonArray keyframes;
        keyframes.append(QJsonObject{{"id", "0A1B2C3D-0000-4000-8000-0000000000AA"}, {"time", 0.0}, {"speed", 1.0}});
        keyframes.append(QJsonObject{{"id", "0A1B2C3D-0000-4000-8000-0000000000AB"}, {"time", 2.0}, {"speed", speed}});
        clip[u"speedKeyframes"] = keyframes;
    };
    const auto setTransition = [](QJsonObject& clip, double seconds) {
        QJsonObject transition = clip[u"inTransition"].toObject();
        transition[u"duration"] = seconds;
        clip[u"inTransition"] = transition;
    };
    struct Case {
        const char* name;
        Change change;
        const char* said; // empty: nothing to mend
        double firstClipEnd; // where the first clip ends after the mend
        double transition;   // the second clip's transition after the mend
    };
    const std::vector<Case> cases = {
        {"as stored", [](QJsonObject&, QJsonObject&, QJsonObject&) {}, "", 4, 0.5},
        {"a speed of 0 beside the next clip",
         [](QJsonObject& c0, QJsonObject&, QJsonObject&) { c0[u"speed"] = 0; },
         "1 clip had a speed or volume beyond what a clip can have and now has the nearest one; 1 now ends where "
         "the next clip starts.",
         4, 0.5},
        {"a speed of 0.1 beside the next clip",
         [](QJsonObject& c0, QJsonObject&, QJsonObject&) { c0[u"speed"] = 0.1; }, "now ends where the next clip starts",
         4, 0.5},
        {"a speed ramp down to 0", [=](QJsonObject& c0, QJsonObject&, QJsonObject&) { setKeyframeSpeed(c0, 0); },
         "now ends where the next clip starts", 4, 0.5},
        {"a speed of 1e5", [](QJsonObject& c0, QJsonObject&, QJsonObject&) { c0[u"speed"] = 1e5; },
         "1 clip had a speed or volume beyond what a clip can have and now has the nearest one.", 1, 0.5},
        {"a volume of 50", [](QJsonObject& c0, QJsonObject&, QJsonObject&) { c0[u"volume"] = 50; },
         "1 clip had a speed or volume beyond", 4, 0.5},
        {"a transition of -5 s", [=](QJsonObject&, QJsonObject& c1, QJsonObject&) { setTransition(c1, -5); },
         "1 transition had no length and now lasts 0.1 s.", 4, 0.1},
        {"a transition of 0 s", [=](QJsonObject&, QJsonObject& c1, QJsonObject&) { setTransition(c1, 0); },
         "1 transition had no length and now lasts 0.1 s.", 4, 0.1},
        // Longer or shorter than the inspector's slider reaches, but a length: kept as stored.
        {"a transition of 5 s", [=](QJsonObject&, QJsonObject& c1, QJsonObject&) { setTransition(c1, 5); }, "", 4, 5},
        {"a transition of 9e6 s", [=](QJsonObject&, QJsonObject& c1, QJsonObject&) { setTransition(c1, 9e6); }, "",
         4, 9e6},
        {"a transition of 0.05 s", [=](QJsonObject&, QJsonObject& c1, QJsonObject&) { setTransition(c1, 0.05); }, "",
         4, 0.05},
        {"one media id for two files",
         [](QJsonObject&, QJsonObject&, QJsonObject& data) {
             QJsonArray references = data[u"mediaReferences"].toArray();
             QJsonObject second = references[1].toObject();
             second[u"id"] = references[0].toObject()[u"id"];
             references[1] = second;
             data[u"mediaReferences"] = references;
             // and the audio clip's own copy of it
             QJsonObject project = data[u"project"].toObject();
             QJsonObject timeline = project[u"timeline"].toObject();
             QJsonArray audio = timeline[u"audioTracks"].toArray();
             QJsonObject track = audio[0].toObject();
             QJsonArray clips = track[u"clips"].toArray();
             QJsonObject clip = clips[0].toObject();
             QJsonObject media = clip[u"mediaReference"].toObject();
             media[u"id"] = second[u"id"];
             clip[u"mediaReference"] = media;
             clips[0] = clip;
             track[u"clips"] = clips;
             audio[0] = track;
             timeline[u"audioTracks"] = audio;
             project[u"timeline"] = timeline;
             data[u"project"] = project;
         },
         "1 media file shared another file's media id and now has one of its own.", 4, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readProjectDocument(storedDocument(c.change));
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        const ProjectData& data = read.value();
        EXPECT_TRUE(data.repairs.contains(QLatin1String(c.said))) << data.repairs.toStdString();
        EXPECT_EQ(data.repairs.isEmpty(), QByteArray(c.said).isEmpty()) << data.repairs.toStdString();
        const Track& video = data.project.timeline.videoTracks.front();
        EXPECT_NEAR(video.clips[0].timelineStart + video.clips[0].timelineDuration(), c.firstClipEnd, 1e-6);
        EXPECT_GE(video.clips[0].speed, 0.25);
        EXPECT_LE(video.clips[0].volume, 2.0);
        ASSERT_TRUE(video.clips[1].inTransition);
        EXPECT_DOUBLE_EQ(video.clips[1].inTransition->duration, c.transition);
        expectNoOverlaps(data.project);
        // One file per media id, in the library and in the clips alike.
        std::map<Uuid, QUrl> files;
        const auto check = [&](const MediaReference& media) {
            const auto [at, added] = files.try_emplace(media.id, media.url);
            EXPECT_EQ(at->second, media.url);
        };
        for (const MediaReference& media : data.mediaReferences) check(media);
        for (const auto* tracks : {&data.project.timeline.videoTracks, &data.project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips) check(clip.mediaReference);
        EXPECT_EQ(files.size(), 2u);
    }
}

// Values that only lie beyond what the inspector's sliders and handles reach are the project's
// own: a transition longer than 3 s or shorter than 0.1 s, an effect parameter past its slider
// (the shake presets store such values), keyframes before and after their clip, markers far out
// on the timeline. Reading the file and opening it keep every one of them, and say nothing.
TEST_F(ProjectDocumentMendTest, ValuesOnlyBeyondTheSlidersAreKeptAsStored) {
    Project project = makeProject(QStringLiteral("Far values"));
    const MediaReference media = reference(env.writeFile("far.mov"), MediaType::video, 4);
    Track& video = project.timeline.videoTracks.front();
    video.clips.emplace_back(media, 0.0);
    video.clips.emplace_back(media, 4.0);
    video.clips.emplace_back(media, 8.0);
    video.clips[1].inTransition = Transition(TransitionType::crossDissolve, 5);
    video.clips[2].inTransition = Transition(TransitionType::wipeLeft, 0.04);
    Effect blur(EffectType::gaussianBlur, {{QStringLiteral("radius"), 500}});
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(-3.0, 250.0, EasingMode::linear),
                                                PropertyKeyframe(60.0, 900.0, EasingMode::linear)};
    video.clips[0].effects.push_back(blur);
    video.clips[0].effects.push_back(Effect(EffectType::shakeX, {{QStringLiteral("amount"), -0.02}}));
    video.clips[0].effects.push_back(Effect(EffectType::scale, {{QStringLiteral("x"), 40}, {QStringLiteral("y"), 0.01}}));
    project.timeline.markers.emplace_back(QStringLiteral("far"), 90000.0, MarkerColor::blue);
    project.timeline.markers.emplace_back(QStringLiteral("before"), -2.0, MarkerColor::red);
    ProjectData data;
    data.project = project;
    data.mediaReferences = {media};
    const QUrl file = env.writeFile("far/far.json", encodeJson(data).value());

    auto read = readProjectDocument(file.toLocalFile());
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_EQ(read.value().repairs, QString());
    EXPECT_EQ(read.value().project, project);

    ASSERT_TRUE(env.storage.saveProject(project, {media}).ok());
    app().openProject(ProjectSummary::of(project, std::nullopt));
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(*app().currentProject.get(), project);
    EXPECT_FALSE(app().toastMessage.get()) << app().toastMessage.get()->toStdString();
    const Clip& second = app().currentProject.get()->timeline.videoTracks.front().clips[1];
    ASSERT_TRUE(second.inTransition);
    EXPECT_DOUBLE_EQ(second.inTransition->duration, 5);
}

// A clip's keyframe speeds and volumes are the project's own, also beyond what a new keyframe
// gets: opening keeps them, times the clip by them, says nothing and writes them back as they
// were at the next edit. Only a speed no timing works with (0, below 0, so near 0 that the clip
// would outlast any timeline) takes the nearest speed a clip can have, and the user is told.
TEST_F(AppStateRepairTest, StoredKeyframeSpeedsAndVolumesAreKeptUnlessNoTimingWorksWithThem) {
    struct Case {
        const char* name;
        std::vector<double> speeds;  // the stored keyframe speeds, at 0 s, 3 s, ... of 6 s of media
        std::vector<double> volumes; // the stored keyframe volumes, likewise
        std::vector<double> opened;  // the keyframe speeds once open
        double length;               // the clip's length on the timeline
        bool mended;
    };
    const std::vector<Case> cases = {
        {"a speed of 10", {10}, {}, {10}, 0.6, false},
        {"a speed of 0.1", {0.1}, {}, {0.1}, 60, false},
        {"a ramp from 10 to 5", {10, 5}, {}, {10, 5}, 3 * std::log(0.5) / -5 + 3.0 / 5, false},
        {"volumes of 3 and 50", {2}, {3, 50}, {2}, 3, false},
        {"a volume below 0", {}, {-1, 1}, {}, 6, false},
        {"a speed of 0", {0}, {}, {0.25}, 24, true},
        {"a speed below 0", {-2}, {}, {0.25}, 24, true},
        {"a speed of 10 and one of 0", {10, 0}, {}, {10, 0.25}, 3 * std::log(0.025) / -9.75 + 3 / 0.25, true},
        {"a speed so near 0 that the clip never ends", {1e-300}, {}, {0.25}, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = makeProject(QStringLiteral("Keyframed"));
        const MediaReference media = reference(env.writeFile("ramp.mov"), MediaType::video, 6);
        project.timeline.videoTracks.front().clips.emplace_back(media, 0.0);
        ASSERT_TRUE(env.storage.saveProject(project, {media}).ok());
        // The keyframes written into the stored file as they are, by hand.
        const QString file = env.projectFile(project.id);
        QJsonObject root = QJsonDocument::fromJson(readFile(file).value()).object();
        QJsonObject stored = root[u"project"].toObject();
        QJsonObject timeline = stored[u"timeline"].toObject();
        QJsonArray tracks = timeline[u"videoTracks"].toArray();
        QJsonObject track = tracks[0].toObject();
        QJsonArray clips = track[u"clips"].toArray();
        QJsonObject clip = clips[0].toObject();
        const auto keyframes = [](const std::vector<double>& values, const char* key) {
            QJsonArray list;
            for (std::size_t i = 0; i < values.size(); ++i)
                list.append(QJsonObject{{"id", uuidString(makeUuid())}, {"time", 3.0 * double(i)},
                                        {QLatin1String(key), values[i]}, {"easing", "Linear"}});
            return list;
        };
        clip[u"speedKeyframes"] = keyframes(c.speeds, "speed");
        clip[u"volumeKeyframes"] = keyframes(c.volumes, "volume");
        clips[0] = clip;
        track[u"clips"] = clips;
        tracks[0] = track;
        timeline[u"videoTracks"] = tracks;
        stored[u"timeline"] = timeline;
        root[u"project"] = stored;
        ASSERT_TRUE(writeFileAtomically(file, QJsonDocument(root).toJson()).ok());

        app().openProject(ProjectSummary::of(project, std::nullopt));
        ASSERT_TRUE(app().hasProject());
        const Clip& open = app().currentProject.get()->timeline.videoTracks.front().clips.front();
        const auto speeds = [](const Clip& clip) {
            std::vector<double> out;
            for (const SpeedKeyframe& k : clip.speedKeyframes) out.push_back(k.speed);
            return out;
        };
        const auto volumes = [](const Clip& clip) {
            std::vector<double> out;
            for (const VolumeKeyframe& k : clip.volumeKeyframes) out.push_back(k.volume);
            return out;
        };
        EXPECT_EQ(speeds(open), c.opened);
        EXPECT_EQ(volumes(open), c.volumes);
        EXPECT_NEAR(open.timelineDuration(), c.length, 1e-9);
        const std::optional<QString> toast = app().toastMessage.get();
        if (c.mended) {
            ASSERT_TRUE(toast);
            EXPECT_TRUE(toast->contains(
                QLatin1String("1 clip had a speed or volume beyond what a clip can have and now has the nearest one")))
                << toast->toStdString();
        } else {
            EXPECT_FALSE(toast) << toast->toStdString();
        }

        // The next edit writes the keyframes as they were opened.
        app().markProjectChanged();
        env.scheduler.advance(3s);
        env.storage.waitForWrites();
        const auto written = env.stored(project.id);
        ASSERT_TRUE(written);
        const Clip& kept = written->project.timeline.videoTracks.front().clips.front();
        EXPECT_EQ(speeds(kept), c.opened);
        EXPECT_EQ(volumes(kept), c.volumes);
        EXPECT_TRUE(written->repairs.isEmpty()) << written->repairs.toStdString();
        app().closeProject();
    }
}

TEST_F(AppStateRepairTest, AnImportedFileIsMendedBeforeItIsStored) {
    const Project twins = twinClips("Imported Twins");
    ProjectData data;
    data.project = twins;
    const QUrl file = env.writeFile("outside/twins.json", encodeJson(data).value());
    app().importProjectFile(file);
    ASSERT_TRUE(app().hasProject()) << app().projectLoadError.get().value_or(QString()).toStdString();
    EXPECT_EQ(distinctClipIDs(*app().currentProject.get()), 2u);
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage.get()->contains(QStringLiteral("1 clip repeated")));
    const auto stored = env.stored(app().currentProject.get()->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(distinctClipIDs(stored->project), 2u);
}

} // namespace
