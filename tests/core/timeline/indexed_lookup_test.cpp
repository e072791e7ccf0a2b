// Edits that find their clip by id give the same project whether each track's clips are indexed
// (as opening a project and undo leave them) or not, and undo walks each one back. The project
// holds enough clips that the index is kept through the edits, an id shared by clips on a locked
// video track, an unlocked one and an audio track (the first unlocked match in track order is the
// one split and trimmed), and a group spanning three tracks.
#include "TimelineTestSupport.h"

#include <set>

using namespace cutova;
using namespace cutova::testing;

namespace {

constexpr std::size_t indexedLookupClipsPerTrack = 120;

struct IndexedLookupIDs {
    Uuid shared;  // on the locked second video track, the third one and the first audio track
    Uuid mainClip;
    Uuid otherVideo;
    Uuid audio;
    Uuid grouped; // one of three clips sharing a group, on the main track
    Uuid groupedAudio1;
    Uuid groupedAudio2;
};

Project indexedLookupProject(IndexedLookupIDs& ids) {
    const auto track = [](const char* name, TrackType type, bool locked) {
        std::vector<Clip> clips;
        for (std::size_t i = 0; i < indexedLookupClipsPerTrack; ++i)
            clips.push_back(clipSpan(double(i) * 2, double(i) * 2 + 2, 1,
                                     type == TrackType::audio ? MediaType::audio : MediaType::video));
        return trackOf(QString::fromLatin1(name), type, std::move(clips), locked);
    };
    Project project = projectWith({track("Video 1", TrackType::video, false), track("Video 2", TrackType::video, true),
                                   track("Video 3", TrackType::video, false)},
                                  {track("Audio 1", TrackType::audio, false), track("Audio 2", TrackType::audio, false)});
    auto& video = project.timeline.videoTracks;
    auto& audio = project.timeline.audioTracks;
    ids.shared = video[1].clips[30].id;
    video[2].clips[30].id = ids.shared;
    audio[0].clips[30].id = ids.shared;
    ids.mainClip = video[0].clips[60].id;
    ids.otherVideo = video[2].clips[40].id;
    ids.audio = audio[1].clips[80].id;
    const Uuid group = makeUuid();
    for (Clip* clip : {&video[0].clips[90], &audio[0].clips[90], &audio[1].clips[91]})
        clip->groupID = group;
    ids.grouped = video[0].clips[90].id;
    ids.groupedAudio1 = audio[0].clips[90].id;
    ids.groupedAudio2 = audio[1].clips[91].id;
    video[2].clips[50].volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear),
                                          VolumeKeyframe(1.5, 0.5, EasingMode::linear)};
    return project;
}

// The project with the ids of tracks and clips it did not start with, and of transitions and
// volume keyframes, cleared: such ids are made afresh by each edit, so two runs of the same edit
// differ in them and nothing else.
Project withNewIDsCleared(Project project, const std::set<Uuid>& known) {
    for (auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (Track& track : *tracks) {
            if (!known.contains(track.id)) track.id = Uuid();
            for (Clip& clip : track.clips.mutableItems()) {
                if (!known.contains(clip.id)) clip.id = Uuid();
                if (clip.inTransition) clip.inTransition->id = Uuid();
                for (VolumeKeyframe& key : clip.volumeKeyframes)
                    key.id = Uuid();
            }
        }
    return project;
}

class IndexedLookup : public EngineTest {
  protected:
    bool everyTrackIndexed() {
        for (const auto* tracks : {&timeline().videoTracks, &timeline().audioTracks})
            for (const Track& track : *tracks)
                if (!track.clips.index()) return false;
        return true;
    }
    void dropIndexes() {
        app().currentProject.modify([](std::optional<Project>& project) {
            for (auto* tracks : {&project->timeline.videoTracks, &project->timeline.audioTracks})
                for (Track& track : *tracks)
                    track.clips = std::vector<Clip>(std::as_const(track.clips).items());
        });
    }
    // Opens the project and makes an edit first that inserts a clip on two tracks, so the index is
    // read together with the changes made since it; then drops the indexes, unless `indexed`.
    void openAndSplitEarlyClips(const Project& project, bool indexed) {
        open(project);
        engine().splitClip(timeline().videoTracks[0].clips[3].id, 7);
        engine().splitClip(timeline().audioTracks[0].clips[3].id, 7);
        if (!indexed) dropIndexes();
    }
};

} // namespace

TEST_F(IndexedLookup, EditsGiveTheSameProjectWithOrWithoutTheIndexAndUndoWalksThemBack) {
    IndexedLookupIDs ids;
    const Project project = indexedLookupProject(ids);
    std::set<Uuid> known;
    for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *tracks) {
            known.insert(track.id);
            for (const Clip& clip : track.clips)
                known.insert(clip.id);
        }

    struct Case {
        const char* name;
        std::function<void(TimelineViewModel&)> edit;
        std::function<void(const Timeline&)> check; // what the edit did, beyond matching
    };
    const auto videoClip = [](const Timeline& t, std::size_t track, std::size_t i) -> const Clip& {
        return t.videoTracks[track].clips[i];
    };
    const Case cases[] = {
        {"split", [&](auto& e) { e.splitClip(ids.otherVideo, 81); },
         [&](const Timeline& t) { EXPECT_EQ(t.videoTracks[2].clips.size(), indexedLookupClipsPerTrack + 1); }},
        {"split a shared id: the unlocked video clip", [&](auto& e) { e.splitClip(ids.shared, 61); },
         [&](const Timeline& t) {
             EXPECT_EQ(t.videoTracks[1].clips.size(), indexedLookupClipsPerTrack);
             EXPECT_EQ(t.videoTracks[2].clips.size(), indexedLookupClipsPerTrack + 1);
             EXPECT_EQ(t.audioTracks[0].clips.size(), indexedLookupClipsPerTrack + 1); // the early split only
         }},
        {"trim leading", [&](auto& e) { e.trimClipLeading(ids.mainClip, 40, 1); },
         [&](const Timeline& t) { EXPECT_NE(t.findClip(ids.mainClip)->mediaStart, 0); }},
        {"trim trailing, shared id", [&](auto& e) { e.trimClipTrailing(ids.shared, -40, 1); },
         [&](const Timeline& t) {
             EXPECT_LT(videoClip(t, 2, 30).timelineDuration(), 2);
             EXPECT_EQ(videoClip(t, 1, 30).timelineDuration(), 2);
         }},
        {"delete a main-track clip", [&](auto& e) { e.deleteClip(ids.mainClip); },
         [&](const Timeline& t) { EXPECT_FALSE(t.findClip(ids.mainClip)); }},
        {"delete a shared id", [&](auto& e) { e.deleteClip(ids.shared); }, [](const Timeline&) {}},
        {"duplicate", [&](auto& e) { e.duplicateClips(UuidSet{ids.audio, ids.otherVideo}); },
         [&](const Timeline& t) {
             EXPECT_EQ(t.audioTracks[1].clips.size(), indexedLookupClipsPerTrack + 1);
             EXPECT_EQ(t.videoTracks[2].clips.size(), indexedLookupClipsPerTrack + 1);
         }},
        {"grouped move", [&](auto& e) { e.moveClip(ids.grouped, 1000); },
         [&](const Timeline& t) {
             EXPECT_EQ(t.findClip(ids.groupedAudio1)->timelineStart, 1000);
             EXPECT_EQ(t.findClip(ids.groupedAudio2)->timelineStart, 1002);
         }},
        {"volume keyframe", [&](auto& e) { e.addVolumeKeyframe(videoClip(timeline(), 2, 50).id, true, 1, 0.25); },
         [&](const Timeline& t) { EXPECT_EQ(videoClip(t, 2, 50).volumeKeyframes.size(), 3u); }},
        {"transition", [&](auto& e) { e.addTransition(TransitionType::crossDissolve, ids.otherVideo); },
         [&](const Timeline& t) { EXPECT_TRUE(t.findClip(ids.otherVideo)->inTransition); }},
        {"detach audio", [&](auto& e) { e.detachAudio(ids.mainClip); },
         [&](const Timeline& t) { EXPECT_TRUE(t.findClip(ids.mainClip)->audioDetached); }},
        {"speed", [&](auto& e) { e.changeSpeed(ids.audio, 2); },
         [&](const Timeline& t) { EXPECT_EQ(t.findClip(ids.audio)->speed, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAndSplitEarlyClips(project, false);
        ASSERT_FALSE(everyTrackIndexed());
        c.edit(engine());
        const Project plain = current();

        openAndSplitEarlyClips(project, true);
        ASSERT_TRUE(everyTrackIndexed());
        const Project before = current();
        const std::size_t steps = history().undoStack().size();
        c.edit(engine());
        EXPECT_EQ(history().undoStack().size(), steps + 1);
        EXPECT_FALSE(current() == before);
        c.check(timeline());
        EXPECT_TRUE(withNewIDsCleared(current(), known) == withNewIDsCleared(plain, known));

        app().undoLastEdit();
        EXPECT_TRUE(current() == before);
        app().undoLastEdit();
        app().undoLastEdit();
        EXPECT_TRUE(current() == project);
    }
}
