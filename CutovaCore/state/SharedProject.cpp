#include "state/SharedProject.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

namespace cutova {

namespace {

constexpr std::size_t runBoundaryModulus = 16;
constexpr std::size_t longestRun = 64;
// How many of the neighbour's runs past the last match are looked at for the next one: enough
// to step over the runs an edit inserted or removed.
constexpr std::size_t matchWindow = 4;

// One past the last clip of the run starting at `begin`.
std::size_t runEnd(const std::vector<Clip>& clips, std::size_t begin) {
    const std::size_t last = std::min(clips.size(), begin + longestRun);
    for (std::size_t i = begin; i < last; ++i)
        if (std::hash<Uuid>{}(clips[i].id) % runBoundaryModulus == 0) return i + 1;
    return last;
}

using Run = std::shared_ptr<const std::vector<Clip>>;

// The neighbour's run holding exactly these clips, looked for from `cursor` on by the id of the
// first clip; the cursor moves past a run found by id, equal or not.
Run matchingRun(const std::vector<Run>& theirs, std::size_t& cursor, std::span<const Clip> clips) {
    const std::size_t last = std::min(theirs.size(), cursor + matchWindow);
    for (std::size_t k = cursor; k < last; ++k) {
        const std::vector<Clip>& run = *theirs[k];
        if (run.front().id != clips.front().id) continue;
        cursor = k + 1;
        if (std::ranges::equal(run, clips)) return theirs[k];
        return nullptr;
    }
    return nullptr;
}

// Splits the clips into runs, taking each run equal to one of `theirs` from it and moving (from
// a const list, copying) the others' clips into new runs.
template <class Clips> std::vector<Run> splitIntoRuns(Clips& clips, const std::vector<Run>* theirs) {
    std::vector<Run> runs;
    std::size_t cursor = 0;
    for (std::size_t begin = 0; begin < clips.size();) {
        const std::size_t end = runEnd(clips, begin);
        const auto first = clips.begin() + std::ptrdiff_t(begin), last = clips.begin() + std::ptrdiff_t(end);
        Run run =
            theirs ? matchingRun(*theirs, cursor, std::span<const Clip>(&*first, end - begin)) : nullptr;
        if (!run) {
            if constexpr (std::is_const_v<Clips>)
                run = std::make_shared<const std::vector<Clip>>(first, last);
            else
                run = std::make_shared<const std::vector<Clip>>(std::make_move_iterator(first),
                                                                std::make_move_iterator(last));
        }
        runs.push_back(std::move(run));
        begin = end;
    }
    return runs;
}

// The track without its clips. The bindings name every field, so a field added to Track stops
// the build here instead of going missing from the history.
Track withoutClips(const Track& track) {
    const auto& [id, name, type, clips, isMuted, isLocked, isAudioMuted, color, blendMode,
                 cloudRecordChangeTag, vectorClock, lastModifiedBy] = track;
    Track out;
    out.id = id;
    out.name = name;
    out.type = type;
    out.isMuted = isMuted;
    out.isLocked = isLocked;
    out.isAudioMuted = isAudioMuted;
    out.color = color;
    out.blendMode = blendMode;
    out.cloudRecordChangeTag = cloudRecordChangeTag;
    out.vectorClock = vectorClock;
    out.lastModifiedBy = lastModifiedBy;
    return out;
}

// The timeline with its video and audio tracks' clips left out; every field named, as above.
Timeline layoutOf(const Timeline& timeline) {
    const auto& [videoTracks, audioTracks, textTracks, adjustmentTracks, markers] = timeline;
    Timeline out;
    for (const auto& [from, to] :
         {std::pair{&videoTracks, &out.videoTracks}, std::pair{&audioTracks, &out.audioTracks}}) {
        to->reserve(from->size());
        for (const Track& track : *from)
            to->push_back(withoutClips(track));
    }
    out.textTracks = textTracks;
    out.adjustmentTracks = adjustmentTracks;
    out.markers = markers;
    return out;
}

// The project with an empty timeline; every field named, as above.
Project withoutTimeline(const Project& project) {
    const auto& [id, name, createdAt, modifiedAt, settings, timeline, syncStatus, lastSyncedAt,
                 cloudRecordChangeTag, isCloudEnabled] = project;
    Project out;
    out.id = id;
    out.name = name;
    out.createdAt = createdAt;
    out.modifiedAt = modifiedAt;
    out.settings = settings;
    out.timeline = Timeline();
    out.syncStatus = syncStatus;
    out.lastSyncedAt = lastSyncedAt;
    out.cloudRecordChangeTag = cloudRecordChangeTag;
    out.isCloudEnabled = isCloudEnabled;
    return out;
}

template <class T> std::shared_ptr<const T> shareIfEqual(T&& value, const std::shared_ptr<const T>* theirs) {
    if (theirs && **theirs == value) return *theirs;
    return std::make_shared<const T>(std::move(value));
}

std::size_t runCount(const std::vector<std::vector<Run>>& tracks) {
    std::size_t count = 0;
    for (const auto& runs : tracks)
        count += runs.size();
    return count;
}

} // namespace

SharedProject::SharedProject(Project&& project, const SharedProject* neighbour) {
    splitTracks(project.timeline, neighbour);
    layout_ =
        shareIfEqual(std::exchange(project.timeline, Timeline()), neighbour ? &neighbour->layout_ : nullptr);
    header_ = shareIfEqual(std::move(project), neighbour ? &neighbour->header_ : nullptr);
}

SharedProject::SharedProject(const Project& project, const SharedProject* neighbour) {
    splitTracks(project.timeline, neighbour);
    layout_ = shareIfEqual(layoutOf(project.timeline), neighbour ? &neighbour->layout_ : nullptr);
    header_ = shareIfEqual(withoutTimeline(project), neighbour ? &neighbour->header_ : nullptr);
}

template <class TimelineValue>
void SharedProject::splitTracks(TimelineValue& timeline, const SharedProject* neighbour) {
    const auto split = [&](auto& tracks, TrackType type, std::vector<TrackRuns>& into) {
        into.reserve(tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const TrackRuns* theirs = neighbour ? neighbour->runsOfTrack(tracks[i].id, type, i) : nullptr;
            into.push_back(splitIntoRuns(tracks[i].clips, theirs));
            if constexpr (!std::is_const_v<TimelineValue>) tracks[i].clips.clear(); // moved into the runs
        }
    };
    split(timeline.videoTracks, TrackType::video, videoRuns_);
    split(timeline.audioTracks, TrackType::audio, audioRuns_);
}

Project SharedProject::value() const {
    Project project = *header_;
    project.timeline = *layout_;
    const auto fill = [](std::vector<Track>& tracks, const std::vector<TrackRuns>& runs) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            std::size_t count = 0;
            for (const Run& run : runs[i])
                count += run->size();
            std::vector<Clip>& clips = tracks[i].clips;
            clips.reserve(count);
            for (const Run& run : runs[i])
                clips.insert(clips.end(), run->begin(), run->end());
        }
    };
    fill(project.timeline.videoTracks, videoRuns_);
    fill(project.timeline.audioTracks, audioRuns_);
    return project;
}

const SharedProject::TrackRuns* SharedProject::runsOfTrack(const Uuid& trackID, TrackType type,
                                                           std::size_t likelyIndex) const {
    const std::vector<Track>& tracks = type == TrackType::video ? layout_->videoTracks : layout_->audioTracks;
    const std::vector<TrackRuns>& runs = type == TrackType::video ? videoRuns_ : audioRuns_;
    if (likelyIndex < tracks.size() && tracks[likelyIndex].id == trackID) return &runs[likelyIndex];
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == trackID) return &runs[i];
    return nullptr;
}

std::size_t SharedProject::partCount() const {
    return 2 + runCount(videoRuns_) + runCount(audioRuns_);
}

std::size_t SharedProject::partsSharedWith(const SharedProject& other) const {
    std::size_t shared = (header_ == other.header_) + (layout_ == other.layout_);
    const auto count = [&](const std::vector<TrackRuns>& mine, const std::vector<TrackRuns>& theirs) {
        std::vector<const void*> held;
        for (const TrackRuns& runs : theirs)
            for (const Run& run : runs)
                held.push_back(run.get());
        std::ranges::sort(held);
        for (const TrackRuns& runs : mine)
            for (const Run& run : runs)
                shared += std::ranges::binary_search(held, static_cast<const void*>(run.get()));
    };
    count(videoRuns_, other.videoRuns_);
    count(audioRuns_, other.audioRuns_);
    return shared;
}

bool SharedProject::isSameAs(const SharedProject& other) const {
    return header_ == other.header_ && layout_ == other.layout_ && videoRuns_ == other.videoRuns_ &&
           audioRuns_ == other.audioRuns_;
}

} // namespace cutova
