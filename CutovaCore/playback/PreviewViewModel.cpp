/*
 * Drives the preview: it owns one player at a time, publishes its time, duration and playing
 * state, and turns transport, scrub, trim and full-screen requests into calls on it. A new item
 * goes into the living player or, when there is none or it has failed, into a freshly made one.
 * Work that finishes later carries a generation number taken at its start and is dropped once that
 * number has moved on, so late durations, scrub seeks and trim frames leave newer state alone.
 * Scrubbing and trimming keep one request running and remember just the newest time asked for
 * meanwhile.
 */
#include "playback/PreviewViewModel.h"

#include "foundation/UserDefaults.h"
#include "media/FFmpegPlayer.h"
#include "model/TimeFormatter.h"
#include "playback/PreviewWindowAdapter.h"
#include "state/AppState.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

const QString kLoopingKey = QStringLiteral("isLoopingPlayback");

MediaTime at600(double seconds) {
    return MediaTime::fromSeconds(seconds, kMediaTimescale);
}

} // namespace

PreviewViewModel::PreviewViewModel(PreviewViewModelServices services, QObject* parent)
    : PreviewTarget(parent), scheduler_(services.scheduler ? *services.scheduler : Scheduler::main()),
      defaults_(services.defaults ? *services.defaults : UserDefaults::standard()),
      makePlayer_(std::move(services.makePlayer)), makeTrimGenerator_(std::move(services.makeTrimGenerator)),
      window_(services.window), audioMeterService_(scheduler_), scopeAnalysisService_(scheduler_) {
    // The lambda captures the scheduler and not this object, so the player runs on the same clock
    // and queue as the view model.
    if (!makePlayer_) {
        Scheduler* scheduler = &scheduler_;
        makePlayer_ = [scheduler](std::shared_ptr<PlayerItem> item) -> std::unique_ptr<Player> {
            FFmpegPlayerOptions options;
            options.scheduler = scheduler;
            return std::make_unique<FFmpegPlayer>(std::move(item), options);
        };
    }
    if (!makeTrimGenerator_) {
        makeTrimGenerator_ =
            [](std::shared_ptr<const Asset> asset) -> std::unique_ptr<AbstractImageGenerator> {
            auto generator = std::make_unique<ImageGenerator>(std::move(asset));
            generator->appliesPreferredTrackTransform = true;
            // Trim frames are small and may come from up to 300 ticks either side of the asked
            // time, which spares the generator from decoding up to the exact frame while an edge
            // is dragged.
            generator->maximumSize = QSizeF(480, 270);
            generator->requestedTimeToleranceBefore = MediaTime(300, kMediaTimescale);
            generator->requestedTimeToleranceAfter = MediaTime(300, kMediaTimescale);
            return generator;
        };
    }
}

// The published pointer is cleared before the player it points to is freed, so that whoever reads
// it finds null and not a dangling pointer.
PreviewViewModel::~PreviewViewModel() {
    removeItemObservers();
    if (trimImageGenerator_) trimImageGenerator_->cancelAll();
    scopeAnalysisService_.detach();
    publishedPlayer.set(nullptr);
    ownedPlayer_.reset();
}

// The setting lives in the user defaults and is read again at every end of play, so a change made
// during playback counts at the next end.
bool PreviewViewModel::isLooping() const {
    return defaults_.boolValue(kLoopingKey);
}

void PreviewViewModel::setLooping(bool looping) {
    defaults_.set(kLoopingKey, looping);
}

// Without an open project it falls back to 30, so the divisions by it for steps, tolerances and
// the observer interval still have a usable value.
double PreviewViewModel::frameRate() const {
    if (appState && appState->currentProject.get()) return appState->currentProject.get()->settings.frameRate;
    return 30;
}

// --- item lifecycle ----------------------------------------------------------------------------

void PreviewViewModel::afterDurationLoads(const PlayerItem& item,
                                          std::function<void(Result<MediaTime>)> then) {
    // Always a later main-thread task, even for a duration known at once, so a swap's completion
    // never runs inside the call that made the swap.
    item.loadDuration().then(this, [this, then = std::move(then)](Result<MediaTime> loaded) {
        scheduler_.post([then, loaded] { then(loaded); }, this);
    });
}

// The teardown comes first because it zeroes the duration and time and raises the generation. The
// number taken here is therefore newer than the one any earlier load holds. The stored volume is
// handed over since a new player knows nothing of it.
void PreviewViewModel::createPlayer(std::shared_ptr<PlayerItem> item, double time, bool skipSeek) {
    tearDownPlayer();
    ownedPlayer_ = makePlayer_(item);
    ownedPlayer_->setVolume(volume.get());
    publishedPlayer = ownedPlayer_.get();
    const int generation = ++replaceGeneration_;
    awaitReadiness(item, generation, time, skipSeek, 0);
    addPeriodicTimeObserver();
    observeItemEnd();
    scopeAnalysisService_.attach(item);
}

void PreviewViewModel::awaitReadiness(std::shared_ptr<PlayerItem> item, int generation, double time,
                                      bool skipSeek, int sleeps) {
    // Up to 100 waits of 10 ms for the item to be ready or failed, then on regardless.
    const bool settled = item->status() != PlayerItem::Status::unknown;
    // A ready item goes on at once. One that has already failed still gets a single 10 ms wait,
    // and an item that never settles is given up on after 100 waits, about one second. The
    // generation is compared just before going on, so a superseded wait ends without effect.
    if (item->status() == PlayerItem::Status::readyToPlay || (sleeps > 0 && settled) || sleeps >= 100) {
        if (replaceGeneration_ != generation) return;
        loadDurationAfterCreate(std::move(item), generation, time, skipSeek);
        return;
    }
    scheduler_.after(
        10ms,
        [this, item, generation, time, skipSeek, sleeps] {
            awaitReadiness(item, generation, time, skipSeek, sleeps + 1);
        },
        this);
}

// The seek waits for the duration because seekExact clamps to it: with 10 s loaded, a request for
// 12 s lands on 10 s, whereas an unknown duration of 0 sets no upper limit.
void PreviewViewModel::loadDurationAfterCreate(std::shared_ptr<PlayerItem> item, int generation, double time,
                                               bool skipSeek) {
    afterDurationLoads(*item, [this, generation, time, skipSeek](Result<MediaTime> loaded) {
        if (replaceGeneration_ != generation) return;
        if (loaded && loaded.value().isNumeric()) duration = loaded.value().seconds();
        if (!skipSeek) seekExact(time);
    });
}

// Swaps the item inside the same player, so the published player stays as it is. Playback is
// paused for the swap and taken up again once the new duration is known, the seek is made and the
// item has not failed.
void PreviewViewModel::replacePlayerItem(std::shared_ptr<PlayerItem> item, double time, bool skipSeek) {
    Player* current = player();
    std::shared_ptr<PlayerItem> currentItem = current ? current->currentItem() : nullptr;
    // A player that failed, or whose item did, is not reused: it is torn down and a new one made.
    if (!current || current->status() == Player::Status::failed ||
        (currentItem && (currentItem->status() == PlayerItem::Status::failed || currentItem->error()))) {
        createPlayer(std::move(item), time, skipSeek);
        return;
    }
    audioMeterService_.stopMetering();
    if (previewedMediaName->has_value()) previewedMediaName = std::nullopt; // the timeline's item comes in
    // A second swap may arrive before the first has finished, when isPlaying is already false. The
    // remembered flag carries the playing state across: play, swap A, swap B still ends playing.
    const bool wasPlaying = isPlaying.get() || swapWasPlaying_;
    swapWasPlaying_ = wasPlaying;
    current->pause();
    isPlaying = false;
    // A seek still running belongs to the outgoing item. Raising the generation drops its
    // completion, which would have cleared isSeeking, so the flag has to be cleared by hand or
    // later scrubs would wait forever.
    ++scrubGeneration_;
    pendingScrubTime.reset();
    isSeeking = false;
    if (timeObserver_) current->removeTimeObserver(*timeObserver_);
    timeObserver_.reset();
    const int generation = ++replaceGeneration_;
    current->replaceCurrentItem(item);
    afterDurationLoads(
        *item, [this, item, generation, time, skipSeek, wasPlaying, current](Result<MediaTime> loaded) {
            // This test stands before the flag is cleared: a superseded swap must leave
            // swapWasPlaying_ for the newer one, which still needs it.
            if (replaceGeneration_ != generation) return;
            swapWasPlaying_ = false;
            if (loaded && loaded.value().isNumeric()) duration = loaded.value().seconds();
            if (!skipSeek) seekExact(time);
            // The seek above comes before the rate is set, so the new item does not start from its
            // old position and then jump.
            if (item->status() != PlayerItem::Status::failed && !item->error() && wasPlaying &&
                player() == current) {
                current->setRate(playbackRate.get());
                isPlaying = true;
                audioMeterService_.startMetering();
            }
        });
    addPeriodicTimeObserver();
    observeItemEnd();
    scopeAnalysisService_.attach(item);
}

// Previews a single media file outside the timeline. The teardown resets duration and
// previewedMediaName, so both are set after it; the duration comes from the media reference and
// needs no loading.
void PreviewViewModel::loadMedia(const MediaReference& media) {
    tearDownPlayer();
    auto item = std::make_shared<PlayerItem>(Asset::open(media.url));
    ownedPlayer_ = makePlayer_(item);
    ownedPlayer_->setVolume(volume.get());
    publishedPlayer = ownedPlayer_.get();
    duration = media.duration;
    previewedMediaName = media.fileName;
    addPeriodicTimeObserver();
    observeItemEnd();
}

// Changes the current item in place, without a swap, pause or seek. Nothing happens when there is
// no player or item.
void PreviewViewModel::setVideoComposition(std::shared_ptr<const VideoComposition> composition) {
    if (Player* p = player())
        if (auto item = p->currentItem()) item->setVideoComposition(std::move(composition));
}

void PreviewViewModel::setAudioMix(std::shared_ptr<const AudioMix> mix) {
    if (Player* p = player())
        if (auto item = p->currentItem()) item->setAudioMix(std::move(mix));
}

// Releases the player and returns the published state to its empty values. The time observer and
// item connections go while the player still exists, and the published pointer is cleared before
// the player is freed.
void PreviewViewModel::tearDownPlayer() {
    if (previewedMediaName->has_value()) previewedMediaName = std::nullopt;
    audioMeterService_.stopMetering();
    scopeAnalysisService_.detach();
    if (timeObserver_ && player()) player()->removeTimeObserver(*timeObserver_);
    timeObserver_.reset();
    removeItemObservers();
    if (Player* p = player()) p->pause();
    // A swap or a new player whose duration is still loading must not publish into, seek or
    // restart the player released here.
    ++replaceGeneration_;
    swapWasPlaying_ = false;
    // A scrub seek of the released player may never complete: the next player starts clean, and
    // a completion that does come late belongs to no scrub of its.
    ++scrubGeneration_;
    isSeeking = false;
    pendingScrubTime.reset();
    publishedPlayer = nullptr;
    ownedPlayer_.reset();
    dropWindow_.reset();
    if (isFallingBehind.get()) isFallingBehind = false;
    isPlaying = false;
    currentTime = 0.0;
    duration = 0.0;
}

// --- transport ---------------------------------------------------------------------------------

void PreviewViewModel::seekExact(double time) {
    // Clamps to 0 ... duration when the duration is known. The negated comparison also catches
    // NaN, which fails every comparison: -1 and NaN both become 0.
    double target = duration.get() > 0 ? std::min(time, duration.get()) : time;
    if (!(target >= 0)) target = 0;
    if (Player* p = player()) p->seek(at600(target), MediaTime::zero(), MediaTime::zero());
    currentTime = target;
}

namespace {

// An item that failed cannot play: starting it would show playing while nothing plays.
bool hasFailedItem(const Player& player) {
    // A player without any item does not count as failed.
    const std::shared_ptr<PlayerItem> item = player.currentItem();
    return player.status() == Player::Status::failed || (item && item->status() == PlayerItem::Status::failed);
}

} // namespace

void PreviewViewModel::play() {
    Player* p = player();
    if (!p || isPlaying.get() || hasFailedItem(*p)) return;
    if (appState && appState->markInTime.get() && appState->markOutTime.get()) {
        const double in = *appState->markInTime.get();
        const double out = *appState->markOutTime.get();
        // The marked range is half open: with marks at 2 and 5, a playhead at 5 counts as outside
        // and starts again from 2, since the time observer turns back at 5.
        if (currentTime.get() < in || currentTime.get() >= out) seekExact(in);
    }
    p->setRate(playbackRate.get());
    isPlaying = true;
    audioMeterService_.startMetering();
}

void PreviewViewModel::pause() {
    Player* p = player();
    if (!p || !isPlaying.get()) return;
    p->pause();
    isPlaying = false;
    audioMeterService_.stopMetering();
}

void PreviewViewModel::togglePlayPause() {
    Player* p = player();
    if (!p) return;
    if (!isPlaying.get()) {
        if (hasFailedItem(*p)) return;
        // Within a tenth of a second of the end, play begins again from the start: with a duration
        // of 10, a playhead at 9.95 goes back to 0.
        if (currentTime.get() >= duration.get() - 0.1) seekExact(0);
        p->setRate(playbackRate.get());
        audioMeterService_.startMetering();
    } else {
        p->pause();
        audioMeterService_.stopMetering();
    }
    isPlaying = !isPlaying.get();
}

void PreviewViewModel::stepForward(int frames) {
    // At 25 frames a second, 5 frames move by 0.2 s; a step that would pass the end stops at the
    // duration.
    seekExact(std::min(currentTime.get() + frames / frameRate(), duration.get()));
}

void PreviewViewModel::stepBackward(int frames) {
    const double target = currentTime.get() - frames / frameRate();
    seekExact(target > 0 ? target : 0);
}

void PreviewViewModel::setPlaybackRate(float rate) {
    playbackRate = rate;
    // Setting a rate is what starts the player, so while paused the new rate is just stored; play
    // and togglePlayPause hand it over later.
    if (isPlaying.get())
        if (Player* p = player()) p->setRate(rate);
}

void PreviewViewModel::setVolume(float value) {
    // Kept here as well as in the player, because each newly made player is given this value.
    volume = value;
    if (Player* p = player()) p->setVolume(value);
}

QString PreviewViewModel::formattedCurrentTime() const {
    return TimeFormatter::formatTimecode(currentTime.get(), 30);
}

QString PreviewViewModel::formattedDuration() const {
    return TimeFormatter::formatTimecode(duration.get(), 30);
}

double PreviewViewModel::progress() const {
    // An unknown duration of 0 gives 0 and avoids dividing by it.
    return duration.get() > 0 ? currentTime.get() / duration.get() : 0.0;
}

// Ticks about once per project frame and is the path by which playback moves currentTime and the
// app's playhead. The guarded pointer makes a tick that outlives this object do nothing.
void PreviewViewModel::addPeriodicTimeObserver() {
    Player* p = player();
    if (!p) return;
    QPointer<PreviewViewModel> self(this);
    timeObserver_ = p->addPeriodicTimeObserver(at600(1.0 / frameRate()), [self](const MediaTime& t) {
        if (!self) return;
        const double s = t.seconds();
        self->currentTime = s;
        self->followDroppedFrames();
        if (self->appState) self->appState->playheadClock.time = s;
        // Reaching the mark-out while playing returns to the mark-in, or to 0 without one. The
        // player is not paused, so the range repeats whatever isLooping says.
        if (self->isPlaying.get() && self->appState && self->appState->markOutTime.get() &&
            *self->appState->markOutTime.get() <= s) {
            const auto in = self->appState ? self->appState->markInTime.get() : std::nullopt;
            self->seekExact(in.value_or(0.0));
        }
    });
}

void PreviewViewModel::followDroppedFrames() {
    const auto* player = dynamic_cast<const FFmpegPlayer*>(this->player());
    if (!player || !isPlaying.get()) {
        // Paused time must not count towards the one-second window, so the next tick while playing
        // starts a fresh one.
        dropWindow_.reset();
        return;
    }
    const double now = std::chrono::duration<double>(scheduler_.now()).count();
    if (!dropWindow_) {
        dropWindow_ = DropWindow{now, player->droppedFrames(), player->shownFrames()};
        return;
    }
    if (now - dropWindow_->start < 1.0) return;
    // Over each second of playing: most frames dropped means the machine cannot draw this
    // preview in time; hardly any means it can again.
    const auto dropped = double(player->droppedFrames() - dropWindow_->dropped);
    const auto shown = double(player->shownFrames() - dropWindow_->shown);
    const double share = dropped + shown > 0 ? dropped / (dropped + shown) : 0;
    // Two thresholds keep the flag from flickering. With 30 frames in the window, 8 dropped (0.27)
    // set it, 1 dropped (0.03) clears it, and 3 dropped (0.10) leave it as it was. No frames at
    // all count as a share of 0.
    if (share > 0.25 && !isFallingBehind.get()) isFallingBehind = true;
    if (share < 0.05 && isFallingBehind.get()) isFallingBehind = false;
    dropWindow_ = DropWindow{now, player->droppedFrames(), player->shownFrames()};
}

void PreviewViewModel::observeItemEnd() {
    // Connections to the previous item go first, so calling this again neither doubles a handler
    // nor leaves one on an item already replaced.
    removeItemObservers();
    Player* p = player();
    std::shared_ptr<PlayerItem> item = p ? p->currentItem() : nullptr;
    if (!item) return;
    QPointer<PreviewViewModel> self(this);
    itemObservers_.push_back(connect(item.get(), &PlayerItem::didPlayToEndTime, this, [this, self] {
        // The handler is posted so that it does not seek or restart the player from inside the
        // item's own signal. The pointer is checked again because this object may be gone by the
        // time the task runs.
        scheduler_.post([self] {
            if (self) self->onPlayToEnd();
        });
    }));
    itemObservers_.push_back(connect(item.get(), &PlayerItem::failedToPlayToEndTime, this, [this, self] {
        scheduler_.post([self] {
            if (self) self->onFailedToPlay();
        });
    }));
}

void PreviewViewModel::removeItemObservers() {
    for (auto& c : itemObservers_)
        disconnect(c);
    itemObservers_.clear();
}

void PreviewViewModel::onPlayToEnd() {
    // When looping, isPlaying stays true and the rate is set again to get the player going after
    // the seek.
    if (isLooping()) {
        const auto in = appState ? appState->markInTime.get() : std::nullopt;
        seekExact(in.value_or(0.0));
        if (Player* p = player()) p->setRate(playbackRate.get());
        return;
    }
    isPlaying = false;
    audioMeterService_.stopMetering();
}

void PreviewViewModel::onFailedToPlay() {
    isPlaying = false;
    audioMeterService_.stopMetering();
}

// --- scrubbing ---------------------------------------------------------------------------------

void PreviewViewModel::playerSeek(double time, double tolerance, std::function<void(bool)> completion) {
    // Needs a player: the pointer is used without a test, so callers check it first. The
    // generation is compared inside the posted task, so a cancel that falls between the end of the
    // seek and the task still suppresses the completion.
    const MediaTime tol = at600(tolerance);
    QPointer<PreviewViewModel> self(this);
    const int generation = scrubGeneration_;
    player()->seek(at600(time), tol, tol, [self, generation, completion = std::move(completion)](bool finished) {
        if (!self) return;
        self->scheduler_.post(
            [self, generation, completion, finished] {
                if (self && self->scrubGeneration_ == generation) completion(finished);
            },
            self);
    });
}

// One seek runs at a time and the newest target waits: if 1.1, 1.2 and 1.3 arrive while the seek
// to 1.0 runs, the next seek goes straight to 1.3. currentTime follows each request at once, so
// the playhead does not lag behind the pointer.
void PreviewViewModel::scrubTo(double time) {
    if (!std::isfinite(time)) return;
    double target = std::min(time, duration.get());
    if (target < 0) target = 0;
    currentTime = target;
    Player* p = player();
    if (isAudioScrubbing && p) {
        if (isSeeking) {
            pendingScrubTime = target;
            return;
        }
        p->setRate(0);
        isSeeking = true;
        // A third of a frame either way, about 11 ms at 30 frames a second, is closer than the
        // half frame allowed for silent scrubbing.
        playerSeek(target, (1.0 / frameRate()) / 3.0, [this](bool finished) {
            // Cleared before scrubTo is called again, which would otherwise store the target as
            // pending with no seek left to take it up.
            isSeeking = false;
            if (pendingScrubTime) {
                const double next = *std::exchange(pendingScrubTime, std::nullopt);
                scrubTo(next);
            } else if (isAudioScrubbing && finished) {
                // With no newer target waiting, the player runs at half speed from the new
                // position so that sound is heard there. An interrupted seek leaves it stopped.
                if (Player* q = player()) q->setRate(0.5f);
            }
        });
        return;
    }
    if (isSeeking)
        pendingScrubTime = target;
    else
        performScrubSeek(target);
}

void PreviewViewModel::performScrubSeek(double time) {
    if (!player()) {
        // If the player has gone, the flag must not stay set, or every later scrub would be stored
        // and never carried out.
        isSeeking = false;
        return;
    }
    isSeeking = true;
    playerSeek(time, 0.5 / frameRate(), [this](bool) {
        if (pendingScrubTime) {
            const double next = *std::exchange(pendingScrubTime, std::nullopt);
            // Goes on directly and not through scrubTo, with isSeeking still true, so a scrub
            // arriving now keeps joining the pending slot.
            performScrubSeek(next);
        } else {
            isSeeking = false;
        }
    });
}

void PreviewViewModel::cancelScrubAndSeek(double time) {
    // The raised generation silences the running seek's completion, so the state that completion
    // would have reset is reset here before the exact seek.
    ++scrubGeneration_;
    pendingScrubTime.reset();
    isSeeking = false;
    seekExact(time);
}

void PreviewViewModel::beginAudioScrubbing() {
    Player* p = player();
    if (!p || isAudioScrubbing) return;
    isAudioScrubbing = true;
    p->pause();
}

void PreviewViewModel::endAudioScrubbing() {
    if (!isAudioScrubbing) return;
    // Cleared before the pause: a scrub seek completing later sees it and does not start the
    // half-speed playback again.
    isAudioScrubbing = false;
    if (Player* p = player()) p->pause();
}

// --- trim preview ------------------------------------------------------------------------------

void PreviewViewModel::prepareTrimPreview(const QUrl& url) {
    if (Player* p = player()) p->pause();
    trimImageGenerator_ = std::shared_ptr<AbstractImageGenerator>(makeTrimGenerator_(Asset::open(url)));
    isTrimGenerating = false;
    pendingTrimTime.reset();
}

void PreviewViewModel::requestTrimFrameThrottled(double time) {
    if (!trimImageGenerator_) return;
    const double now = std::chrono::duration<double>(scheduler_.now()).count();
    // A frame starts at once when none is running and the minimum interval since the last start
    // has passed. Otherwise the time is stored over any older one, and the completion in
    // requestTrimFrame takes it up.
    if (!isTrimGenerating && (!lastTrimFrameTime || now - *lastTrimFrameTime >= trimFrameMinInterval)) {
        lastTrimFrameTime = now;
        requestTrimFrame(time);
        return;
    }
    pendingTrimTime = time;
}

void PreviewViewModel::requestTrimFrame(double time) {
    if (!trimImageGenerator_) return;
    isTrimGenerating = true;
    const int generation = trimGenerationID_;
    QPointer<PreviewViewModel> self(this);
    trimImageGenerator_->image(at600(std::max(time, 0.0)))
        .then(this, [self, generation](Result<GeneratedImage> generated) {
            // endTrimPreview raises the ID, so an image arriving after it cannot reappear in the
            // cleared preview. A failed frame keeps the image shown before and still lets the
            // pending time go ahead.
            if (!self || self->trimGenerationID_ != generation) return;
            if (generated) self->trimPreviewImage = generated.value().image;
            self->isTrimGenerating = false;
            if (self->pendingTrimTime) {
                const double next = *std::exchange(self->pendingTrimTime, std::nullopt);
                self->requestTrimFrame(next);
            }
        });
}

void PreviewViewModel::endTrimPreview() {
    if (trimImageGenerator_) trimImageGenerator_->cancelAll();
    trimImageGenerator_.reset();
    trimPreviewImage = QImage();
    pendingTrimTime.reset();
    isTrimGenerating = false;
    ++trimGenerationID_;
}

// --- full screen -------------------------------------------------------------------------------

void PreviewViewModel::observeFullScreenTransitions() {
    // The flag makes repeated calls harmless: a second pair of connections would toggle the window
    // twice on one exit.
    if (observingFullScreen_ || !window_) return;
    observingFullScreen_ = true;
    connect(window_, &PreviewWindowAdapter::windowDidEnterFullScreen, this, [this] {
        if (wantsPreviewFullScreen.get()) isFullScreenPreviewPresented = true;
    });
    connect(window_, &PreviewWindowAdapter::windowDidExitFullScreen, this, [this] {
        isFullScreenPreviewPresented = false;
        // Cleared before the window is toggled below: the entry that follows is for the window
        // alone and must not present the preview again.
        wantsPreviewFullScreen = false;
        shouldExitAppFullScreenOnClose = false;
        if (wasWindowFullScreenBeforePreview.get()) {
            wasWindowFullScreenBeforePreview = false;
            if (window_->hasWindow()) window_->toggleFullScreen();
        }
    });
}

// Opening from a normal window just asks for full screen, and the window's entry notification then
// presents the preview. A window already in full screen sends no such notification, so the preview
// is presented at once. Closing leaves full screen only if opening the preview had entered it.
void PreviewViewModel::toggleFullScreenPreview() {
    const bool hasWindow = window_ && window_->hasWindow();
    const bool windowFullScreen = hasWindow && window_->isWindowFullScreen();
    if (!isFullScreenPreviewPresented.get()) {
        wantsPreviewFullScreen = true;
        if (!windowFullScreen) {
            shouldExitAppFullScreenOnClose = true;
            if (hasWindow) window_->toggleFullScreen();
        } else {
            wasWindowFullScreenBeforePreview = true;
            shouldExitAppFullScreenOnClose = false;
            isFullScreenPreviewPresented = true;
        }
        return;
    }
    isFullScreenPreviewPresented = false;
    wantsPreviewFullScreen = false;
    if (shouldExitAppFullScreenOnClose.get() && hasWindow) window_->toggleFullScreen();
    shouldExitAppFullScreenOnClose = false;
    // The window stays in the full screen it had before; a later exit from it is the user's own.
    wasWindowFullScreenBeforePreview = false;
}

// Ends the preview without toggling the window, which stays in whatever mode it has. With the
// flags cleared, a later entry into full screen does not present the preview and a later exit is
// not undone.
void PreviewViewModel::dismissFullScreenPreview() {
    isFullScreenPreviewPresented = false;
    wantsPreviewFullScreen = false;
    wasWindowFullScreenBeforePreview = false;
}

} // namespace cutova
