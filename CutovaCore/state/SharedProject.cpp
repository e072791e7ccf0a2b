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

// One past the last item (clip or text overlay) of the run starting at `begin`.
template <class Item> std::size_t runEnd(const std::vector<Item>& items, std::size_t begin) {
    const std::size_t last = std::min(items.size(), begin + longestRun);
    for (std::size_t i = begin; i < last; ++i)
        if (std::hash<Uuid>{}(items[i].id) % runBoundaryModulus == 0) return i + 1;
    return last;
}

template <class Item> using RunOf = std::shared_ptr<const std::vector<Item>>;

// Two copies of one URL share their data, and comparing URLs part by part (as their == does) was
// the larger part of comparing a clip with its copy in the snapshot next to it.
bool sameUrl(const QUrl& a, const QUrl& b) {
    return const_cast<QUrl&>(a).data_ptr() == const_cast<QUrl&>(b).data_ptr() || a == b;
}

// Equal exactly when the clips' == says so, comparing the cheap fields first and the URL as above.
// Every field is named, so a field added to Clip or MediaReference stops the build here.
bool equalItems(const Clip& a, const Clip& b) {
    const auto& [id, media, timelineStart, mediaStart, mediaDuration, effects, speed, volume, volumeKeyframes,
                 speedKeyframes, audioDetached, isAudioMuted, inTransition, groupID, label, color,
                 beatMarkers] = a;
    const auto& [mediaID, url, fileName, duration, mediaType, width, height] = media;
    const MediaReference& theirs = b.mediaReference;
    return id == b.id && timelineStart == b.timelineStart && mediaStart == b.mediaStart &&
           mediaDuration == b.mediaDuration && speed == b.speed && volume == b.volume &&
           audioDetached == b.audioDetached && isAudioMuted == b.isAudioMuted && groupID == b.groupID &&
           color == b.color && mediaID == theirs.id && duration == theirs.duration &&
           mediaType == theirs.mediaType && width == theirs.width && height == theirs.height &&
           fileName == theirs.fileName && sameUrl(url, theirs.url) && label == b.label &&
           inTransition == b.inTransition && volumeKeyframes == b.volumeKeyframes &&
           speedKeyframes == b.speedKeyframes && beatMarkers == b.beatMarkers && effects == b.effects;
}

bool equalItems(const TextOverlay& a, const TextOverlay& b) {
    return a == b;
}

// The neighbour's run holding exactly these items, looked for from `cursor` on by the id of the
// first one; the cursor moves past a run found by id, equal or not.
template <class Item>
RunOf<Item> matchingRun(const std::vector<RunOf<Item>>& theirs, std::size_t& cursor,
                        std::span<const Item> items) {
    const std::size_t last = std::min(theirs.size(), cursor + matchWindow);
    for (std::size_t k = cursor; k < last; ++k) {
        const std::vector<Item>& run = *theirs[k];
        if (run.front().id != items.front().id) continue;
        cursor = k + 1;
        if (std::ranges::equal(run, items, [](const Item& x, const Item& y) { return equalItems(x, y); }))
            return theirs[k];
        return nullptr;
    }
    return nullptr;
}

// Splits the items into runs, taking each run equal to one of `theirs` from it and moving (from
// a const list, copying) the others' items into new runs.
template <class Items>
auto splitIntoRuns(Items& items,
                   const std::vector<RunOf<typename std::remove_const_t<Items>::value_type>>* theirs) {
    using Item = typename std::remove_const_t<Items>::value_type;
    std::vector<RunOf<Item>> runs;
    std::size_t cursor = 0;
    for (std::size_t begin = 0; begin < items.size();) {
        const std::size_t end = runEnd(items, begin);
        const auto first = items.begin() + std::ptrdiff_t(begin), last = items.begin() + std::ptrdiff_t(end);
        RunOf<Item> run =
            theirs ? matchingRun(*theirs, cursor, std::span<const Item>(&*first, end - begin)) : nullptr;
        if (!run) {
            if constexpr (std::is_const_v<Items>)
                run = std::make_shared<const std::vector<Item>>(first, last);
            else
                run = std::make_shared<const std::vector<Item>>(std::make_move_iterator(first),
                                                                std::make_move_iterator(last));
        }
        runs.push_back(std::move(run));
        begin = end;
    }
    return runs;
}

// Puts a list back together from its runs.
template <class Item> void fillFromRuns(std::vector<Item>& items, const std::vector<RunOf<Item>>& runs) {
    std::size_t count = 0;
    for (const auto& run : runs)
        count += run->size();
    items.reserve(count);
    for (const auto& run : runs)
        items.insert(items.end(), run->begin(), run->end());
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

// The text track without its overlays; every field named, as above.
TextTrack withoutOverlays(const TextTrack& track) {
    const auto& [id, name, overlays, isLocked, isHidden, color, cloudRecordChangeTag, vectorClock,
                 lastModifiedBy] = track;
    TextTrack out;
    out.id = id;
    out.name = name;
    out.isLocked = isLocked;
    out.isHidden = isHidden;
    out.color = color;
    out.cloudRecordChangeTag = cloudRecordChangeTag;
    out.vectorClock = vectorClock;
    out.lastModifiedBy = lastModifiedBy;
    return out;
}

// The timeline with its video and audio tracks' clips and its text tracks' overlays left out;
// every field named, as above.
Timeline layoutOf(const Timeline& timeline) {
    const auto& [videoTracks, audioTracks, textTracks, adjustmentTracks, markers] = timeline;
    Timeline out;
    for (const auto& [from, to] :
         {std::pair{&videoTracks, &out.videoTracks}, std::pair{&audioTracks, &out.audioTracks}}) {
        to->reserve(from->size());
        for (const Track& track : *from)
            to->push_back(withoutClips(track));
    }
    out.textTracks.reserve(textTracks.size());
    for (const TextTrack& track : textTracks)
        out.textTracks.push_back(withoutOverlays(track));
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

template <class Item> std::size_t runCount(const std::vector<std::vector<RunOf<Item>>>& tracks) {
    std::size_t count = 0;
    for (const auto& runs : tracks)
        count += runs.size();
    return count;
}

// How many of `mine`'s runs are the very same runs as some of `theirs`.
template <class Item>
std::size_t sharedRunCount(const std::vector<std::vector<RunOf<Item>>>& mine,
                           const std::vector<std::vector<RunOf<Item>>>& theirs) {
    std::vector<const void*> held;
    for (const auto& runs : theirs)
        for (const auto& run : runs)
            held.push_back(run.get());
    std::ranges::sort(held);
    std::size_t shared = 0;
    for (const auto& runs : mine)
        for (const auto& run : runs)
            shared += std::ranges::binary_search(held, static_cast<const void*>(run.get()));
    return shared;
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

namespace {

// The runs `theirRuns` holds for the track with the id in `theirTracks`, looked for at the same
// index first; null when it has no such track.
template <class TrackValue, class Runs>
const Runs* runsOfTrack(const std::vector<TrackValue>& theirTracks, const std::vector<Runs>& theirRuns,
                        const Uuid& trackID, std::size_t likelyIndex) {
    if (likelyIndex < theirTracks.size() && theirTracks[likelyIndex].id == trackID)
        return &theirRuns[likelyIndex];
    for (std::size_t i = 0; i < theirTracks.size(); ++i)
        if (theirTracks[i].id == trackID) return &theirRuns[i];
    return nullptr;
}

// Splits each track's list (`items`, its clips or overlays) into runs, next to the neighbour's
// tracks and runs when there is a neighbour; a list that is not const is moved into the runs.
template <class Tracks, class Items, class TrackValue, class Runs>
void splitLists(Tracks& tracks, Items items, const std::vector<TrackValue>* theirTracks,
                const std::vector<Runs>* theirRuns, std::vector<Runs>& into) {
    into.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto& list = tracks[i].*items;
        const Runs* theirs = theirTracks ? runsOfTrack(*theirTracks, *theirRuns, tracks[i].id, i) : nullptr;
        into.push_back(splitIntoRuns(list, theirs));
        if constexpr (!std::is_const_v<Tracks>) list.clear();
    }
}

} // namespace

template <class TimelineValue>
void SharedProject::splitTracks(TimelineValue& timeline, const SharedProject* neighbour) {
    const Timeline* theirs = neighbour ? neighbour->layout_.get() : nullptr;
    splitLists(timeline.videoTracks, &Track::clips, theirs ? &theirs->videoTracks : nullptr,
               neighbour ? &neighbour->videoRuns_ : nullptr, videoRuns_);
    splitLists(timeline.audioTracks, &Track::clips, theirs ? &theirs->audioTracks : nullptr,
               neighbour ? &neighbour->audioRuns_ : nullptr, audioRuns_);
    splitLists(timeline.textTracks, &TextTrack::overlays, theirs ? &theirs->textTracks : nullptr,
               neighbour ? &neighbour->textRuns_ : nullptr, textRuns_);
}

Project SharedProject::value() const {
    Project project = *header_;
    project.timeline = timeline();
    return project;
}

Timeline SharedProject::timeline() const {
    Timeline timeline = *layout_;
    const auto fill = [](auto& tracks, auto items, const auto& runs) {
        for (std::size_t i = 0; i < tracks.size(); ++i)
            fillFromRuns(tracks[i].*items, runs[i]);
    };
    fill(timeline.videoTracks, &Track::clips, videoRuns_);
    fill(timeline.audioTracks, &Track::clips, audioRuns_);
    fill(timeline.textTracks, &TextTrack::overlays, textRuns_);
    return timeline;
}

std::size_t SharedProject::partCount() const {
    return 2 + runCount(videoRuns_) + runCount(audioRuns_) + runCount(textRuns_);
}

std::size_t SharedProject::partsSharedWith(const SharedProject& other) const {
    return (header_ == other.header_) + (layout_ == other.layout_) +
           sharedRunCount(videoRuns_, other.videoRuns_) + sharedRunCount(audioRuns_, other.audioRuns_) +
           sharedRunCount(textRuns_, other.textRuns_);
}

bool SharedProject::isSameAs(const SharedProject& other) const {
    return header_ == other.header_ && layout_ == other.layout_ && videoRuns_ == other.videoRuns_ &&
           audioRuns_ == other.audioRuns_ && textRuns_ == other.textRuns_;
}

} // namespace cutova
