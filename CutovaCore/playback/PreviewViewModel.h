// PreviewViewModel: the player model of the editor window. It owns the player that plays the
// composition built from the timeline (swapped in place after every rebuild under a generation
// counter, so late completions are dropped) or one media file from the library, and publishes
// what the preview, the transport bar, the full-screen preview, the scopes and the level meter
// draw: the player, playing state, time, duration, rate, volume, the full-screen flags, the
// trim-preview frame and whether playing keeps up with the sound. It runs transport, the
// periodic time observer (which feeds the app's playhead clock and loops the in/out marks),
// scrubbing with at most one seek in flight, trim previews from an image generator, and the
// full-screen coordination with the window.
//
// The editor window owns one for its life. Main thread only; worker results (durations, trim
// frames, seek completions) come back as main-thread tasks and check they still apply. The app
// state is held weakly and read at the moment of use.
#pragma once

#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "media/ImageGenerator.h"
#include "media/Player.h"
#include "model/MediaReference.h"
#include "playback/AudioMeterService.h"
#include "playback/ScopeAnalysisService.h"
#include "timeline/PreviewTarget.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class AppState;
class PreviewWindowAdapter;
class UserDefaults;

using PlayerFactory = std::function<std::unique_ptr<Player>(std::shared_ptr<PlayerItem>)>;

struct PreviewViewModelServices {
    Scheduler* scheduler = nullptr;   // the application's main scheduler when null
    UserDefaults* defaults = nullptr; // the standard defaults when null
    // Makes the player for an item; the FFmpeg player on the scheduler when empty.
    PlayerFactory makePlayer;
    // Makes the trim-preview frame source for a file; an ImageGenerator with the trim settings
    // (display transform applied, at most 480 × 270, 0.5 s tolerance) when empty.
    ImageGeneratorFactory makeTrimGenerator;
    // The windows the full-screen preview works with; none: the toggle only moves the flags.
    PreviewWindowAdapter* window = nullptr;
};

class PreviewViewModel : public PreviewTarget {
    Q_OBJECT
  public:
    explicit PreviewViewModel(PreviewViewModelServices services = {}, QObject* parent = nullptr);
    ~PreviewViewModel() override;

    static constexpr float playbackRates[] = {0.25f, 0.5f, 1.0f, 1.5f, 2.0f};
    static constexpr double trimFrameMinInterval = 0.04;

    ObjectWillChange objectWillChange;
    // The player the preview shows (`player()` reads it); published for the views.
    Published<Player*> publishedPlayer{objectWillChange, nullptr};
    Published<bool> isPlaying{objectWillChange, false};
    Published<double> currentTime{objectWillChange, 0.0};
    Published<double> duration{objectWillChange, 0.0};
    Published<float> playbackRate{objectWillChange, 1.0f};
    Published<float> volume{objectWillChange, 1.0f};
    Published<bool> isFullScreenPreviewPresented{objectWillChange, false};
    Published<bool> wantsPreviewFullScreen{objectWillChange, false};
    Published<bool> shouldExitAppFullScreenOnClose{objectWillChange, false};
    Published<bool> wasWindowFullScreenBeforePreview{objectWillChange, false};
    Published<QImage> trimPreviewImage{objectWillChange};
    // True while playing drops most frames because the machine cannot draw the preview in time
    // at its quality (over a second, more than a quarter dropped; false again under a twentieth):
    // a lower preview quality would play smoothly.
    Published<bool> isFallingBehind{objectWillChange, false};
    // The file name of the library item the player shows instead of the timeline (loadMedia);
    // none while it shows the timeline or nothing.
    Published<std::optional<QString>> previewedMediaName{objectWillChange};

    // Stored under "isLoopingPlayback"; false when absent.
    bool isLooping() const;
    void setLooping(bool looping);

    AudioMeterService& meter() { return audioMeterService_; }
    ScopeAnalysisService& scopeAnalysisService() { return scopeAnalysisService_; }
    QPointer<AppState> appState;

    // --- PreviewTarget
    Player* player() const override { return publishedPlayer.get(); }
    AudioMeterService* audioMeterService() const override {
        return const_cast<AudioMeterService*>(&audioMeterService_);
    }
    void replacePlayerItem(std::shared_ptr<PlayerItem> item, double restoreTime) override {
        replacePlayerItem(std::move(item), restoreTime, false);
    }
    void tearDownPlayer() override;
    bool showsLibraryItem() const override { return previewedMediaName->has_value(); }
    void scrubTo(double time) override;
    void seekExact(double time) override;
    void prepareTrimPreview(const QUrl& url) override;
    bool hasTrimImageGenerator() const override { return trimImageGenerator_ != nullptr; }
    void requestTrimFrame(double time) override;
    void endTrimPreview() override;

    // --- item lifecycle
    void createPlayer(std::shared_ptr<PlayerItem> item, double time, bool skipSeek);
    void replacePlayerItem(std::shared_ptr<PlayerItem> item, double time, bool skipSeek);
    void loadMedia(const MediaReference& media);
    void setVideoComposition(std::shared_ptr<const VideoComposition> composition);
    void setAudioMix(std::shared_ptr<const AudioMix> mix);

    // --- transport
    void togglePlayPause();
    void play();
    void pause();
    void stepForward(int frames);
    void stepBackward(int frames);
    void setPlaybackRate(float rate);
    void setVolume(float volume);
    QString formattedCurrentTime() const;
    QString formattedDuration() const;
    double progress() const;

    // --- scrubbing and trim preview
    void cancelScrubAndSeek(double time);
    void beginAudioScrubbing();
    void endAudioScrubbing();
    void performScrubSeek(double time);
    void requestTrimFrameThrottled(double time);

    // --- full screen
    void observeFullScreenTransitions();
    void toggleFullScreenPreview();
    void dismissFullScreenPreview();

    int replaceGeneration() const { return replaceGeneration_; }
    int trimGenerationID() const { return trimGenerationID_; }

  private:
    double frameRate() const;
    void addPeriodicTimeObserver();
    void observeItemEnd();
    void removeItemObservers();
    void awaitReadiness(std::shared_ptr<PlayerItem> item, int generation, double time, bool skipSeek,
                        int sleeps);
    void loadDurationAfterCreate(std::shared_ptr<PlayerItem> item, int generation, double time,
                                 bool skipSeek);
    void afterDurationLoads(const PlayerItem& item, std::function<void(Result<MediaTime>)> then);
    void playerSeek(double time, double tolerance, std::function<void(bool)> completion = {});
    void onPlayToEnd();
    void followDroppedFrames();
    void onFailedToPlay();

    Scheduler& scheduler_;
    UserDefaults& defaults_;
    PlayerFactory makePlayer_;
    ImageGeneratorFactory makeTrimGenerator_;
    PreviewWindowAdapter* window_;

    AudioMeterService audioMeterService_;
    ScopeAnalysisService scopeAnalysisService_;
    std::unique_ptr<Player> ownedPlayer_;

    std::optional<TimeObserverToken> timeObserver_;
    std::vector<QMetaObject::Connection> itemObservers_;
    int replaceGeneration_ = 0;
    // Whether playback ran before the swaps still pending: a second swap landing before the
    // first completed sees isPlaying false, and would otherwise leave playback stopped.
    bool swapWasPlaying_ = false;

    // Advanced when the player goes: scrub-seek completions of an older player are dropped.
    int scrubGeneration_ = 0;

    // The player's counters at the start of the second of playing being followed.
    struct DropWindow {
        double start = 0;
        int64_t dropped = 0, shown = 0;
    };
    std::optional<DropWindow> dropWindow_;

    std::shared_ptr<AbstractImageGenerator> trimImageGenerator_;
    int trimGenerationID_ = 0;

    bool observingFullScreen_ = false;
};

} // namespace cutova
