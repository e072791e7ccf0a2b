// No two clips of a track overlap, whatever the user does: random runs of drops, moves (on the
// track, to another track, several at once), duplicates and trims, with the magnet on and off, on
// the main track, another video track and the audio tracks. Thousands of runs go through the edit
// functions the engine's gestures commit; a few hundred through the engine itself, each gesture
// checked as one undo step at most.
#include "TimelineTestSupport.h"

#include "timeline/ClipAdding.h"
#include "timeline/ClipDuplicating.h"
#include "timeline/ClipMoving.h"
#include "timeline/ClipTrimming.h"
#include "timeline/MainTrack.h"
#include "timeline/OverlapResolution.h"
#include "timeline/SelectionCommands.h"

#include <algorithm>
#include <random>

using namespace cutova;
using namespace cutova::testing;

namespace {

// The first pair of clips of a track that overlap by more than the tolerance, as text; empty when
// none do.
std::string firstOverlap(const Timeline& timeline) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            std::vector<Span> spans = spansOf(track.clips);
            std::sort(spans.begin(), spans.end());
            for (std::size_t i = 0; i + 1 < spans.size(); ++i)
                if (spans[i + 1].first + 0.001 < spans[i].second)
                    return track.name.toStdString() + ": [" + std::to_string(spans[i].first) + ", " +
                           std::to_string(spans[i].second) + ") and [" + std::to_string(spans[i + 1].first) +
                           ", " + std::to_string(spans[i + 1].second) + ")";
        }
    }
    return {};
}

double shortestClip(const Timeline& timeline) {
    double shortest = 1e9;
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                shortest = std::min(shortest, clip.timelineDuration());
    return shortest;
}

// Main track, a second video track and two audio tracks, each with a few clips end to end.
Project startProject() {
    return projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 2}, {2, 5}, {5, 6}})),
                        trackOf("V2", TrackType::video, clipsAt({{1, 3}, {4, 4.5}}))},
                       {trackOf("A1", TrackType::audio, clipsAt({{0, 3}, {3, 8}}, MediaType::audio)),
                        trackOf("A2", TrackType::audio, {})});
}

// A random clip of the tracks of the kind, or none.
std::optional<Uuid> randomClip(std::mt19937& random, const Timeline& timeline, bool audio) {
    std::vector<Uuid> ids;
    for (const Track& track : audio ? timeline.audioTracks : timeline.videoTracks)
        for (const Clip& clip : track.clips)
            ids.push_back(clip.id);
    if (ids.empty()) return std::nullopt;
    return ids[random() % ids.size()];
}

// One random gesture's edit on the project, as the engine commits it; its name.
const char* randomEdit(std::mt19937& random, Project& project, bool magnet) {
    const bool audio = random() % 3 == 0;
    const auto& tracks = audio ? project.timeline.audioTracks : project.timeline.videoTracks;
    const Uuid track = tracks[random() % tracks.size()].id;
    const double time = double(random() % 400) / 20;
    const auto clip = randomClip(random, project.timeline, audio);
    const auto keep = [&](EditResult<Project> edited) {
        if (edited) project = std::move(edited.value());
    };
    const auto someClips = [&] {
        UuidSet ids;
        for (int i = 0; i < 3; ++i)
            if (const auto c = randomClip(random, project.timeline, random() % 2 == 0)) ids.insert(*c);
        return ids;
    };
    switch (random() % 6) {
    case 0:
        keep(addClipToTrack(project, media(audio ? MediaType::audio : MediaType::video, 0.5 + double(random() % 80) / 10),
                            track, time, makeUuid(), magnet));
        return "drop";
    case 1:
        if (clip) keep(moveClip(project, *clip, time, magnet));
        return "move";
    case 2:
        if (clip) keep(moveClipToTrack(project, *clip, track, time, magnet));
        return "move to track";
    case 3:
        duplicateClips(project.timeline, someClips());
        return "duplicate";
    case 4: {
        const UuidSet ids = someClips();
        if (shiftItems(project.timeline, ids, {}, double(int(random() % 200) - 100) / 20))
            resolveOverlaps(project.timeline, ids);
        return "move several";
    }
    default:
        if (clip) {
            const double delta = double(int(random() % 1200) - 600) / 100;
            auto& list = audio ? project.timeline.audioTracks : project.timeline.videoTracks;
            random() % 2 ? trimLeadingEdge(list, *clip, delta) : trimTrailingEdge(list, *clip, delta);
            if (magnet && isOnMainTrack(project.timeline, *clip)) applyMagnet(project.timeline, true);
            resolveOverlaps(project.timeline, UuidSet{*clip});
        }
        return "trim";
    }
}

TEST(NoOverlapEdits, ThousandsOfRandomGestureSequencesLeaveNoTrackOverlapping) {
    std::mt19937 random(2026);
    for (int sequence = 0; sequence < 4000; ++sequence) {
        Project project = startProject();
        const bool magnet = sequence % 2 == 1;
        std::string run;
        for (int step = 0; step < 8; ++step) {
            run += std::string(randomEdit(random, project, magnet)) + "; ";
            const std::string overlap = firstOverlap(project.timeline);
            ASSERT_TRUE(overlap.empty()) << "sequence " << sequence << " (" << run << "magnet " << magnet
                                         << "): " << overlap;
            ASSERT_GE(shortestClip(project.timeline), 0.1 - 1e-9) << "sequence " << sequence << ": " << run;
        }
    }
}

class NoOverlapProperty : public EngineTest {
  protected:
    void openStart() { open(startProject()); }

    // A random clip of the tracks of the kind, or none.
    std::optional<Uuid> someClip(std::mt19937& random, bool audio) {
        std::vector<Uuid> ids;
        for (const Track& track : audio ? timeline().audioTracks : timeline().videoTracks)
            for (const Clip& clip : track.clips)
                ids.push_back(clip.id);
        if (ids.empty()) return std::nullopt;
        return ids[random() % ids.size()];
    }

    // One random gesture; its name.
    const char* gesture(std::mt19937& random) {
        const bool audio = random() % 3 == 0;
        const auto& tracks = audio ? timeline().audioTracks : timeline().videoTracks;
        const Uuid track = tracks[random() % tracks.size()].id;
        const double time = double(random() % 400) / 20; // 0 to 20 s in 0.05 s steps
        const auto clip = someClip(random, audio);
        switch (random() % 6) {
        case 0:
            engine().addClip(media(audio ? MediaType::audio : MediaType::video, 0.5 + double(random() % 80) / 10),
                             track, time);
            return "drop";
        case 1:
            if (clip) engine().moveClip(*clip, time);
            return "move";
        case 2:
            if (clip) engine().moveClipToTrack(*clip, track, time);
            return "move to track";
        case 3: {
            UuidSet ids;
            for (int i = 0; i < 3; ++i)
                if (const auto c = someClip(random, random() % 2 == 0)) ids.insert(*c);
            engine().duplicateClips(ids);
            return "duplicate";
        }
        case 4: {
            UuidSet ids;
            for (int i = 0; i < 3; ++i)
                if (const auto c = someClip(random, random() % 2 == 0)) ids.insert(*c);
            engine().moveClips(ids, double(int(random() % 200) - 100) / 20);
            return "move several";
        }
        default:
            if (clip)
                engine().trimClip(*clip, random() % 2 ? TimelineViewModel::TrimEdge::leading : TimelineViewModel::TrimEdge::trailing,
                                  double(int(random() % 1200) - 600), 1);
            return "trim";
        }
    }
};

TEST_F(NoOverlapProperty, NoGestureSequenceThroughTheEngineLeavesTwoClipsOfATrackOverlapping) {
    std::mt19937 random(66);
    int sequences = 0;
    for (; sequences < 200; ++sequences) {
        openStart();
        app().isMagnetEnabled = sequences % 2 == 1;
        std::vector<const char*> done;
        for (int step = 0; step < 6; ++step) {
            const std::size_t steps = history().undoStack().size();
            done.push_back(gesture(random));
            // A gesture is one undo step or none.
            ASSERT_LE(history().undoStack().size(), steps + 1);
            const std::string overlap = firstOverlap(timeline());
            if (!overlap.empty()) {
                std::string run;
                for (const char* name : done)
                    run += std::string(name) + "; ";
                FAIL() << "sequence " << sequences << " (" << run << "magnet " << app().isMagnetEnabled.get()
                       << "): " << overlap;
            }
            ASSERT_GE(shortestClip(timeline()), 0.1 - 1e-9) << "sequence " << sequences;
        }
    }
    EXPECT_EQ(sequences, 200);
}

} // namespace
