/*
 * Turns dropped URLs into timeline clips in two phases. placeDroppedMedia looks each local file up
 * in the library and asks the maker for a reference to those it lacks, while a shared PendingDrop
 * collects the answers by index. The last answer runs finish, which walks the files in drop order,
 * adds new ones to the library and places them on the lane or, through placeOnNewTrack, on a track
 * of their own. Because answers land in fixed slots, the importer may reply in whatever sequence
 * it likes without changing the order of the clips.
 */
#include "timeline/frame/MediaDrops.h"

#include "playback/MediaFileImporter.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace cutova {

bool mediaReferenceMatchesURL(const MediaReference& reference, const QUrl& url) {
    return reference.url == url;
}

bool isMediaCompatible(const MediaReference& reference, TrackType trackType) {
    if (trackType == TrackType::video)
        return reference.mediaType == MediaType::video || reference.mediaType == MediaType::image;
    // A track type other than video falls through to the audio rule.
    return reference.mediaType == MediaType::audio;
}

// Must add the lanes up the way the drop space stacks them, because the y alone tells addClip that
// a new track is wanted. With no tracks at all the result is 90 for video and 91 for audio, the
// extra 1 being the line between the two groups.
double newTrackDropY(const Timeline& timeline, const TrackHeights& heights, TrackType kind) {
    double y = geometry::defaultTrackHeight * double(timeline.textTracks.size());
    for (const Track& track : timeline.videoTracks)
        y += geometry::laneHeight(heights, track.id);
    if (kind == TrackType::audio) {
        y += 1;
        for (const Track& track : timeline.audioTracks)
            y += geometry::laneHeight(heights, track.id);
    }
    return y + 1.5 * geometry::defaultTrackHeight;
}

MediaReferenceMaker defaultMediaReferenceMaker() {
    return [](const QUrl& url, std::function<void(Result<MediaReference>)> completion) {
        // The URL and the completion are captured by value, since the importer answers after the
        // caller's arguments may be gone.
        MediaFileImporter::shared().importMediaExplaining(
            {url}, [url, completion = std::move(completion)](std::vector<MediaReference> references,
                                                             std::vector<QString> refusals) {
                // One URL was passed in, so the front entry is its reference; a reference wins
                // over a refusal if both are present.
                if (!references.empty()) {
                    completion(std::move(references.front()));
                    return;
                }
                // The importer may give neither a reference nor a reason; the file name then makes
                // up the message, so the failure still names its file.
                const QString why = refusals.empty()
                                        ? QStringLiteral("\u201C%1\u201D cannot be imported.").arg(url.fileName())
                                        : refusals.front();
                completion(Failure{Error{QStringLiteral("notImportable"), url.toString(), why}});
            });
    };
}

namespace {

// The outcome for one dropped URL: a library reference (isNew false), one just made (isNew true),
// or a refusal text. A slot left at its defaults has neither reference nor refusal, and finish
// passes over it in silence; web URLs end up that way.
struct Resolved {
    std::optional<MediaReference> reference;
    bool isNew = false;
    QString refusal; // why a file has no reference
};

// State kept alive by the importer callbacks that share it. The QPointers turn null when their
// objects are destroyed, and projectID lets finish notice that another project has been opened
// since the drop.
struct PendingDrop {
    QPointer<AppState> appState;
    QPointer<TimelineViewModel> viewModel;
    Uuid projectID;
    double time = 0;
    MediaDropTarget target;
    std::vector<Resolved> files;
    // Maker answers still outstanding; finish runs when it falls to 0.
    std::size_t waiting = 0;
};

const std::vector<Track>& tracksOf(const Timeline& timeline, TrackType kind) {
    return kind == TrackType::audio ? timeline.audioTracks : timeline.videoTracks;
}

// The clips of one kind placed on a new track: the first makes the track through the engine's
// drop-space rule, the rest follow it on that track.
struct NewTrackChain {
    std::optional<Uuid> trackID;
    // Start time in seconds for the next clip of the chain.
    double next = 0;
};

void placeOnNewTrack(AppState& appState, TimelineViewModel& viewModel, const MediaReference& reference,
                     TrackType kind, NewTrackChain& chain) {
    const auto& project = appState.currentProject.get();
    if (!project) return;
    if (chain.trackID) {
        viewModel.addClip(reference, *chain.trackID, chain.next);
    } else {
        // The new track is recognised by its id: whichever id is missing from this snapshot after
        // the add belongs to the track the engine made. The snapshot therefore has to be taken
        // before addClip.
        UuidSet before;
        for (const Track& track : tracksOf(project->timeline, kind))
            before.insert(track.id);
        viewModel.addClip(reference, chain.next,
                          newTrackDropY(project->timeline, viewModel.trackHeights.get(), kind));
        if (const auto& after = appState.currentProject.get())
            for (const Track& track : tracksOf(after->timeline, kind))
                if (!before.count(track.id)) chain.trackID = track.id;
        // The chain stays as it was, so the next file of this kind tries again to make the track
        // at the same time.
        if (!chain.trackID) return; // refused: nothing was placed
    }
    // Clips follow end to end: from start 2, media of 3 s and 4 s are placed at 2 and 5, and next
    // becomes 9.
    chain.next += reference.duration;
}

void finish(PendingDrop& drop) {
    // The import may outlast the panel or the application state, so both pointers are checked
    // before they are dereferenced.
    if (!drop.appState || !drop.viewModel) return;
    AppState& appState = *drop.appState;
    TimelineViewModel& viewModel = *drop.viewModel;
    const auto& project = appState.currentProject.get();
    if (!project || project->id != drop.projectID) return;
    const double start = std::max(drop.time, 0.0);
    double laneNext = start;
    // Video and audio chains advance separately from the same start. A 4 s movie and a 3 s sound
    // dropped on the empty area at 10 both begin at 10, on two new tracks.
    NewTrackChain video{std::nullopt, start};
    NewTrackChain audio{std::nullopt, start};
    QStringList refusals;
    for (const Resolved& file : drop.files) {
        if (!file.reference) {
            if (!file.refusal.isEmpty()) refusals << file.refusal;
            continue;
        }
        const MediaReference& reference = *file.reference;
        switch (drop.target.kind) {
        case MediaDropTarget::Kind::lane:
            // A file that does not fit the lane is left out, and a new one stays out of the library.
            if (!isMediaCompatible(reference, drop.target.trackType)) {
                refusals << (drop.target.trackType == TrackType::audio
                                 ? QStringLiteral("\u201C%1\u201D is not a sound, and an audio track holds only sounds.")
                                 : QStringLiteral("\u201C%1\u201D is a sound, and a video track holds only "
                                                  "movies and pictures."))
                                .arg(reference.fileName);
                break;
            }
            // The reference joins the library before a clip is made from it; the other two cases
            // keep the same order.
            if (file.isNew) appState.importMediaURLs({reference});
            viewModel.addClip(reference, drop.target.trackID, laneNext);
            laneNext += reference.duration;
            break;
        case MediaDropTarget::Kind::newTrack:
            // A new file of the other kind still joins the library here, but no clip is made from
            // it.
            if (file.isNew) appState.importMediaURLs({reference});
            if (isMediaCompatible(reference, drop.target.trackType))
                placeOnNewTrack(appState, viewModel, reference, drop.target.trackType,
                                drop.target.trackType == TrackType::audio ? audio : video);
            break;
        case MediaDropTarget::Kind::emptyArea: {
            if (file.isNew) appState.importMediaURLs({reference});
            // The media decides the track kind here; the target's trackType is ignored.
            const TrackType kind = trackTypeFor(reference.mediaType);
            placeOnNewTrack(appState, viewModel, reference, kind, kind == TrackType::audio ? audio : video);
            break;
        }
        }
    }
    // Refusals are gathered over the whole drop so that several bad files give one toast.
    if (!refusals.isEmpty())
        appState.showToast(QStringLiteral("Not imported: ") + refusals.join(QLatin1Char(' ')), ToastStyle::error);
}

} // namespace

// True means the drop was accepted, not that clips exist: placement may still be waiting for the
// importer, or every file may turn out to be refused.
bool placeDroppedMedia(AppState& appState, TimelineViewModel& viewModel, const MediaReferenceMaker& maker,
                       const std::vector<QUrl>& urls, double time, const MediaDropTarget& target) {
    const auto& project = appState.currentProject.get();
    if (!project || urls.empty()) return false;
    auto drop = std::make_shared<PendingDrop>();
    drop->appState = &appState;
    drop->viewModel = &viewModel;
    drop->projectID = project->id;
    drop->time = time;
    drop->target = target;
    // One slot per URL, at the same index, is what preserves the dragged order.
    drop->files.resize(urls.size());
    const auto& library = appState.mediaReferences.get();
    std::vector<std::size_t> toImport;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (!urls[i].isLocalFile()) continue; // a web URL: taken, nothing placed
        const auto known = std::find_if(library.begin(), library.end(),
                                        [&](const MediaReference& r) { return mediaReferenceMatchesURL(r, urls[i]); });
        if (known != library.end()) drop->files[i].reference = *known;
        else toImport.push_back(i);
    }
    // Set to the full count before the first maker call, so that even a maker answering at once
    // cannot bring it to 0 while other files are still to be requested.
    drop->waiting = toImport.size();
    // With nothing to import no callback would ever come, so placement happens here, before
    // returning.
    if (toImport.empty()) {
        finish(*drop);
        return true;
    }
    for (const std::size_t i : toImport)
        maker(urls[i], [drop, i](Result<MediaReference> made) {
            // A failure fills its slot too, with the message finish will show, and counts as an
            // answer like a success does.
            if (made)
                drop->files[i] = Resolved{std::move(made).value(), true, {}};
            else
                drop->files[i] = Resolved{std::nullopt, true, made.error().message};
            if (--drop->waiting == 0) finish(*drop);
        });
    return true;
}

} // namespace cutova
