#include "state/SharedProject.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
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
                 speedKeyframes, speedPush, audioDetached, isAudioMuted, inTransition, groupID, label, color,
                 beatMarkers] = a;
    const auto& [mediaID, url, fileName, duration, mediaType, width, height] = media;
    const MediaReference& theirs = b.mediaReference;
    return id == b.id && timelineStart == b.timelineStart && mediaStart == b.mediaStart &&
           mediaDuration == b.mediaDuration && speed == b.speed && volume == b.volume &&
           speedPush == b.speedPush && audioDetached == b.audioDetached && isAudioMuted == b.isAudioMuted && groupID == b.groupID &&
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

template <class Item> RunOf<Item> newRun(std::vector<Item>& items, std::size_t begin, std::size_t end) {
    const auto first = items.begin() + std::ptrdiff_t(begin), last = items.begin() + std::ptrdiff_t(end);
    return std::make_shared<const std::vector<Item>>(std::make_move_iterator(first), std::make_move_iterator(last));
}
template <class Item> RunOf<Item> newRun(const std::vector<Item>& items, std::size_t begin, std::size_t end) {
    return std::make_shared<const std::vector<Item>>(items.begin() + std::ptrdiff_t(begin),
                                                     items.begin() + std::ptrdiff_t(end));
}

// Splits the items into runs next to `theirs`, knowing which of them are their very items (all
// but the changed stretches `origin` lists, ClipList.h): each of their runs lying within an
// unchanged stretch, at a place a run of ours begins, is taken as it is without looking at an
// item, and only the changed stretches are split anew (moved or copied), so the cost follows the
// change, not the list.
//   theirs: |a b c|d e f|g h i|     changed: [4, 5) (e was replaced by x)
//   mine:   |a b c|d x f|g h i|     first and last run taken, the middle one new
template <class Items, class Item = typename std::remove_const_t<Items>::value_type>
std::vector<RunOf<Item>> splitAroundChanges(Items& items, const std::vector<RunOf<Item>>& theirs,
                                            const ClipList::Origin& origin) {
    std::vector<RunOf<Item>> runs;
    runs.reserve(theirs.size() + origin.changeCount);
    std::size_t k = 0, theirStart = 0; // their run k starts at theirStart in their list
    std::size_t c = 0;                 // the first change not wholly before `begin`
    for (std::size_t begin = 0; begin < items.size();) {
        while (c < origin.changeCount && origin.changes[c].end <= begin)
            ++c;
        RunOf<Item> run;
        if (c == origin.changeCount || origin.changes[c].begin > begin) { // an unchanged stretch
            const std::size_t stretchEnd = c < origin.changeCount ? origin.changes[c].begin : items.size();
            const ClipList::Change* before = c > 0 ? &origin.changes[c - 1] : nullptr;
            const std::size_t theirPos = before ? begin - before->end + before->originEnd : begin;
            while (k < theirs.size() && theirStart < theirPos)
                theirStart += theirs[k++]->size();
            if (k < theirs.size() && theirStart == theirPos && begin + theirs[k]->size() <= stretchEnd)
                run = theirs[k];
        }
        const std::size_t end = run ? begin + run->size() : runEnd(items, begin);
        runs.push_back(run ? std::move(run) : newRun(items, begin, end));
        begin = end;
    }
    return runs;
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
        RunOf<Item> run =
            theirs ? matchingRun(*theirs, cursor, std::span<const Item>(items.data() + begin, end - begin))
                   : nullptr;
        runs.push_back(run ? std::move(run) : newRun(items, begin, end));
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

void fillFromRuns(ClipList& clips, const std::vector<RunOf<Clip>>& runs, std::uint64_t stamp) {
    std::vector<Clip> items;
    fillFromRuns(items, runs);
    clips = std::move(items);
    clips.setOrigin(stamp);
}

// The runs of one list, as `SharedProject` holds them (a `ListRuns` behind a shared pointer).
template <class Parts> using ListRunsOf = std::remove_const_t<typename Parts::element_type>;

// Stamps name one track's runs of one shared project; copies of it share them. Never reused, so
// a list stamped with a shared project that is gone matches nothing.
std::uint64_t newStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The text track without its overlays; every field named, as in withoutClips (Track.h).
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

template <class Parts> std::size_t runCount(const std::vector<Parts>& tracks) {
    std::size_t count = 0;
    for (const auto& parts : tracks)
        count += parts->runs.size();
    return count;
}

// How many of `mine`'s runs are the very same runs as some of `theirs`.
template <class Parts> std::size_t sharedRunCount(const std::vector<Parts>& mine, const std::vector<Parts>& theirs) {
    std::vector<const void*> held;
    for (const auto& parts : theirs)
        for (const auto& run : parts->runs)
            held.push_back(run.get());
    std::ranges::sort(held);
    std::size_t shared = 0;
    for (const auto& parts : mine)
        for (const auto& run : parts->runs)
            shared += std::ranges::binary_search(held, static_cast<const void*>(run.get()));
    return shared;
}

// True when both lists of tracks hold the very same runs, track by track.
template <class Parts> bool sameRuns(const std::vector<Parts>& a, const std::vector<Parts>& b) {
    return std::ranges::equal(a, b, [](const Parts& x, const Parts& y) { return x == y || x->runs == y->runs; });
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

// The index of the track with the id in `theirTracks`, looked for at the same index first.
template <class TrackValue>
std::optional<std::size_t> indexOfTrack(const std::vector<TrackValue>& theirTracks, const Uuid& trackID,
                                        std::size_t likelyIndex) {
    if (likelyIndex < theirTracks.size() && theirTracks[likelyIndex].id == trackID) return likelyIndex;
    for (std::size_t i = 0; i < theirTracks.size(); ++i)
        if (theirTracks[i].id == trackID) return i;
    return std::nullopt;
}

// A list's items, as a vector to read or (from a list not const) to move out of.
const std::vector<TextOverlay>& listItems(const std::vector<TextOverlay>& items) {
    return items;
}
std::vector<TextOverlay>& listItems(std::vector<TextOverlay>& items) {
    return items;
}
const std::vector<Clip>& listItems(const ClipList& clips) {
    return clips.items();
}
std::vector<Clip>& listItems(ClipList& clips) {
    return clips.mutableItems();
}
// What changed in a list since it held the very items of the runs stamped `theirStamp`; nothing
// known when it did not come from them.
const ClipList::Origin* changesSince(const std::vector<TextOverlay>&, std::uint64_t) {
    return nullptr;
}
const ClipList::Origin* changesSince(const ClipList& clips, std::uint64_t theirStamp) {
    const ClipList::Origin& origin = clips.origin();
    return origin.stamp != 0 && origin.stamp == theirStamp ? &origin : nullptr;
}

// Splits each track's list (`items`, its clips or overlays) into runs, next to the neighbour's
// tracks and runs when there is a neighbour; a list that is not const is moved into the runs.
// With stamps (clip lists), each track's runs are stamped: the neighbour's stamp when they are
// all its runs, a new one otherwise.
// A list that still holds exactly the neighbour's runs takes their part as it is, looking at
// neither a run nor an item.
template <class Tracks, class Items, class TrackValue, class Parts>
void splitLists(Tracks& tracks, Items items, const std::vector<TrackValue>* theirTracks,
                const std::vector<Parts>* theirParts, const std::vector<std::uint64_t>* theirStamps,
                std::vector<Parts>& into, std::vector<std::uint64_t>* stamps) {
    into.reserve(tracks.size());
    if (stamps) stamps->reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto& list = tracks[i].*items;
        const auto theirIndex = theirTracks ? indexOfTrack(*theirTracks, tracks[i].id, i) : std::nullopt;
        const Parts* theirs = theirIndex ? &(*theirParts)[*theirIndex] : nullptr;
        const std::uint64_t theirStamp = theirIndex && theirStamps ? (*theirStamps)[*theirIndex] : 0;
        // Copied before the list is taken for moving out of, which counts it all as changed.
        const ClipList::Origin* known = theirs ? changesSince(list, theirStamp) : nullptr;
        if (known && known->changeCount == 0) {
            into.push_back(*theirs);
            if (stamps) stamps->push_back(theirStamp);
            if constexpr (!std::is_const_v<Tracks>) list.clear();
            continue;
        }
        const std::optional<ClipList::Origin> changes = known ? std::optional(*known) : std::nullopt;
        auto& listed = listItems(list);
        const std::size_t itemCount = listed.size();
        auto runs = changes ? splitAroundChanges(listed, (*theirs)->runs, *changes)
                            : splitIntoRuns(listed, theirs ? &(*theirs)->runs : nullptr);
        const bool same = theirs && runs == (*theirs)->runs;
        into.push_back(same ? *theirs
                            : std::make_shared<const ListRunsOf<Parts>>(ListRunsOf<Parts>{std::move(runs), itemCount}));
        if (stamps) stamps->push_back(same ? theirStamp : newStamp());
        if constexpr (!std::is_const_v<Tracks>) list.clear();
    }
}

} // namespace

template <class TimelineValue>
void SharedProject::splitTracks(TimelineValue& timeline, const SharedProject* neighbour) {
    const Timeline* theirs = neighbour ? neighbour->layout_.get() : nullptr;
    splitLists(timeline.videoTracks, &Track::clips, theirs ? &theirs->videoTracks : nullptr,
               neighbour ? &neighbour->videoRuns_ : nullptr, neighbour ? &neighbour->videoStamps_ : nullptr,
               videoRuns_, &videoStamps_);
    splitLists(timeline.audioTracks, &Track::clips, theirs ? &theirs->audioTracks : nullptr,
               neighbour ? &neighbour->audioRuns_ : nullptr, neighbour ? &neighbour->audioStamps_ : nullptr,
               audioRuns_, &audioStamps_);
    splitLists(timeline.textTracks, &TextTrack::overlays, theirs ? &theirs->textTracks : nullptr,
               neighbour ? &neighbour->textRuns_ : nullptr, nullptr, textRuns_,
               static_cast<std::vector<std::uint64_t>*>(nullptr));
}

Project SharedProject::value() const {
    Project project = *header_;
    project.timeline = timeline();
    return project;
}

Timeline SharedProject::timeline() const {
    Timeline timeline = *layout_;
    for (std::size_t i = 0; i < timeline.videoTracks.size(); ++i)
        fillFromRuns(timeline.videoTracks[i].clips, videoRuns_[i]->runs, videoStamps_[i]);
    for (std::size_t i = 0; i < timeline.audioTracks.size(); ++i)
        fillFromRuns(timeline.audioTracks[i].clips, audioRuns_[i]->runs, audioStamps_[i]);
    for (std::size_t i = 0; i < timeline.textTracks.size(); ++i)
        fillFromRuns(timeline.textTracks[i].overlays, textRuns_[i]->runs);
    return timeline;
}

namespace {

// Changes `list`, which holds exactly the clips of the runs `theirs`, into the clips of `mine`:
// the runs both hold (the very same runs, in the same order) stay, and each stretch between them
// is replaced by this one's clips, from the last stretch to the first so that the positions of
// those before do not move. A stretch of as many clips as it replaces is written in place.
void changeInPlace(ClipList& list, const std::vector<RunOf<Clip>>& theirs, const std::vector<RunOf<Clip>>& mine) {
    // Where each of their runs starts in the list, and which of mine each is (if any).
    std::vector<std::pair<const void*, std::size_t>> mineAt; // (run, index in mine), by run
    mineAt.reserve(mine.size());
    for (std::size_t j = 0; j < mine.size(); ++j)
        mineAt.emplace_back(mine[j].get(), j);
    std::ranges::sort(mineAt);
    // The runs kept: pairs (their index, my index), both increasing.
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const auto found = std::ranges::lower_bound(mineAt, std::pair{static_cast<const void*>(theirs[i].get()), std::size_t{0}});
        if (found == mineAt.end() || found->first != theirs[i].get()) continue;
        if (!kept.empty() && found->second <= kept.back().second) continue; // out of order: replaced
        kept.emplace_back(i, found->second);
    }
    std::vector<std::size_t> theirStart(theirs.size() + 1, 0);
    for (std::size_t i = 0; i < theirs.size(); ++i)
        theirStart[i + 1] = theirStart[i] + theirs[i]->size();
    // The stretches between kept runs, back to front: their runs [i0, i1) become my runs [j0, j1).
    std::size_t i1 = theirs.size(), j1 = mine.size();
    for (std::size_t k = kept.size() + 1; k-- > 0;) {
        const std::size_t i0 = k > 0 ? kept[k - 1].first + 1 : 0;
        const std::size_t j0 = k > 0 ? kept[k - 1].second + 1 : 0;
        if (i0 < i1 || j0 < j1) {
            std::vector<Clip> clips;
            for (std::size_t j = j0; j < j1; ++j)
                clips.insert(clips.end(), mine[j]->begin(), mine[j]->end());
            // The clips at either end that the stretch already holds are left alone, so the
            // list (and its index) counts only the clips that differ as changed.
            std::size_t at = theirStart[i0], replaced = theirStart[i1] - at;
            const ClipList& held = list;
            std::size_t first = 0;
            while (first < replaced && first < clips.size() && equalItems(held[at + first], clips[first]))
                ++first;
            std::size_t last = 0;
            while (last < replaced - first && last < clips.size() - first &&
                   equalItems(held[at + replaced - 1 - last], clips[clips.size() - 1 - last]))
                ++last;
            clips.erase(clips.end() - std::ptrdiff_t(last), clips.end());
            clips.erase(clips.begin(), clips.begin() + std::ptrdiff_t(first));
            at += first;
            replaced -= first + last;
            const std::size_t common = std::min(replaced, clips.size());
            for (std::size_t c = 0; c < common; ++c)
                list[at + c] = std::move(clips[c]);
            const auto from = list.cbegin() + std::ptrdiff_t(at + common);
            if (replaced > common)
                list.erase(from, from + std::ptrdiff_t(replaced - common));
            else if (clips.size() > common)
                list.insert(from, std::make_move_iterator(clips.begin() + std::ptrdiff_t(common)),
                            std::make_move_iterator(clips.end()));
        }
        if (k > 0) {
            i1 = kept[k - 1].first;
            j1 = kept[k - 1].second;
        }
    }
}

// Gives each track of `tracks` (a layout's, without clips) this project's clips, taking the list
// of the current track with its id and changing it in place where it differs (above). A track the
// current project lacks, or whose list no longer holds its parts' clips, is filled from its runs.
template <class Parts>
void restoreLists(std::vector<Track>& tracks, const std::vector<Parts>& runs, const std::vector<std::uint64_t>& stamps,
                  std::vector<Track>& currentTracks, const std::vector<Track>& currentLayout,
                  const std::vector<Parts>& currentRuns) {
    const bool aligned = currentTracks.size() == currentLayout.size();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto j = aligned ? indexOfTrack(currentLayout, tracks[i].id, i) : std::nullopt;
        ClipList* current = j && currentTracks[*j].id == tracks[i].id ? &currentTracks[*j].clips : nullptr;
        if (!current || current->size() != currentRuns[*j]->itemCount) {
            fillFromRuns(tracks[i].clips, runs[i]->runs, stamps[i]);
            continue;
        }
        if (currentRuns[*j] != runs[i] && currentRuns[*j]->runs != runs[i]->runs)
            changeInPlace(*current, currentRuns[*j]->runs, runs[i]->runs);
        current->setOrigin(stamps[i]);
        tracks[i].clips = std::move(*current);
    }
}

} // namespace

Project SharedProject::valueOver(Project&& current, const SharedProject& currentParts) const {
    Project project = *header_;
    Timeline timeline = *layout_;
    Timeline& from = current.timeline;
    const Timeline& fromLayout = *currentParts.layout_;
    restoreLists(timeline.videoTracks, videoRuns_, videoStamps_, from.videoTracks, fromLayout.videoTracks,
                 currentParts.videoRuns_);
    restoreLists(timeline.audioTracks, audioRuns_, audioStamps_, from.audioTracks, fromLayout.audioTracks,
                 currentParts.audioRuns_);
    const bool textAligned = from.textTracks.size() == fromLayout.textTracks.size();
    for (std::size_t i = 0; i < timeline.textTracks.size(); ++i) {
        const auto j = textAligned ? indexOfTrack(fromLayout.textTracks, timeline.textTracks[i].id, i) : std::nullopt;
        if (j && from.textTracks[*j].id == timeline.textTracks[i].id && currentParts.textRuns_[*j] == textRuns_[i])
            timeline.textTracks[i].overlays = std::move(from.textTracks[*j].overlays);
        else
            fillFromRuns(timeline.textTracks[i].overlays, textRuns_[i]->runs);
    }
    project.timeline = std::move(timeline);
    return project;
}

void SharedProject::markAsOriginOf(Timeline& timeline) const {
    const auto mark = [](std::vector<Track>& tracks, const std::vector<Track>& layout,
                         const std::vector<TrackRuns>& runs, const std::vector<std::uint64_t>& stamps) {
        if (tracks.size() != layout.size()) return;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].id != layout[i].id) continue;
            if (tracks[i].clips.size() == runs[i]->itemCount) tracks[i].clips.setOrigin(stamps[i]);
        }
    };
    mark(timeline.videoTracks, layout_->videoTracks, videoRuns_, videoStamps_);
    mark(timeline.audioTracks, layout_->audioTracks, audioRuns_, audioStamps_);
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
    return header_ == other.header_ && layout_ == other.layout_ && sameRuns(videoRuns_, other.videoRuns_) &&
           sameRuns(audioRuns_, other.audioRuns_) && sameRuns(textRuns_, other.textRuns_);
}

} // namespace cutova
