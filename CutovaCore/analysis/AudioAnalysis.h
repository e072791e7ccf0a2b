// The two spectral analyses of a media file's sound, and the services that cache them per file.
//
// Beat detection finds note onsets (after the SuperFlux method): log-compressed levels of bands a
// quarter tone wide every 512 samples of 44.1 kHz mono, each rising against the loudest of itself
// and its neighbours in the frame before (so a gliding pitch does not rise), the rises summed; a
// frame is an onset where that sum is the largest around it, stands clear of its median over about
// a sixth of a second, and its sound comes within a margin of the loudness of the second around
// it (so soft passages keep their notes); or where the same holds of the rises above 3 kHz alone,
// taken over the frame's middle half, judged against that range's own rises and loudness, with a
// lower threshold, where that range's level grows (so
// a soft hat, shaker or triangle among loud kicks, snares, bass or chords is found). Each onset
// is judged on its own, at every length of file; onsets closer than four frames are joined, each
// moved to its loudest sample and classed strong or weak. Voice activity finds speech: the power between 280 Hz and 3 kHz of frames stepped by 1024 samples
// against a threshold set from the file's noise level and an absolute floor, with hysteresis,
// and (for speech over music) stretches whose spectrum there keeps changing well beyond the file's
// usual change; either kind counts only where enough of it is voiced (a pitch of 80 to 400 Hz held
// for a few frames, which drum hits lack); runs of speech frames joined across pauses under 0.5 s,
// pieces under 0.1 s dropped.
//
// Both stream the decoded sound: only the frame in hand and a few numbers per frame are kept, so
// memory stays bounded whatever the length. An unreadable file is an error; a file without sound
// or without onsets or speech gives an empty list. The computations run on any thread; the
// services are used from the main thread and answer there.
#pragma once

#include "analysis/AnalysisCache.h"
#include "model/BeatMarker.h"

#include <QUrl>

#include <vector>

namespace cutova {

struct VoiceSegment {
    double startTime = 0; // seconds of media time
    double endTime = 0;
    bool operator==(const VoiceSegment&) const = default;
};

// The analyses themselves (blocking). `keepGoing` hears the share of the sound read so far; when it
// answers false the analysis stops and fails.
Result<std::vector<BeatMarker>> computeBeats(const QUrl& url, const AnalysisKeepGoing& keepGoing = {});
Result<std::vector<VoiceSegment>> computeVoiceSegments(const QUrl& url, double sensitivity,
                                                       const AnalysisKeepGoing& keepGoing = {});

// The per-frame steps, for callers that already hold the numbers.
struct BeatFrame {
    float flux = 0;          // the summed rise of the compressed band levels from the frame before
    float lowFlux = 0;       // its share below 260 Hz
    float level = 0;         // decibels against the loudness around the frame
    int64_t onsetSample = 0; // the loudest sample near the frame's start
    // The same rise above 3 kHz, over the frame's middle half, and the level there in decibels
    // against that range's own loudness around the frame: a soft hat among loud kicks and snares
    // adds little to the whole, but the top range rises for it.
    float highFlux = 0;
    float highLevel = 0;
    float highStep = 0; // how far the top range's level over the frame's middle grew from the frame before (dB)
};
std::vector<BeatMarker> beatsFromFrames(const std::vector<BeatFrame>& frames);
// The pitch found in a frame's speech band: the strength of the autocorrelation (about 1 for a
// steady tone, near 0.1 for noise) at the period, in samples at 44.1 kHz.
struct VoicePitch {
    float strength = 0;
    float period = 0;
};
// Levels of frames 1024 samples apart and, when known, the mean change of each frame's log
// spectrum in the speech band from the frame before and each frame's pitch (without it every frame
// counts as voiced); the sensitivity is clamped to 0...1.
std::vector<VoiceSegment> voiceSegmentsFromLevels(const std::vector<float>& levels, double sensitivity,
                                                  const std::vector<float>& changes = {},
                                                  const std::vector<VoicePitch>& pitch = {});

class BeatDetectionService {
  public:
    static constexpr int maxCacheSize = 30;
    static BeatDetectionService& shared();

    // `progress` hears the share of the file analysed; deleting `context` abandons the request,
    // and the analysis stops once no request waits for it.
    void detectBeats(const QUrl& url, QObject* context,
                     std::function<void(const Result<std::vector<BeatMarker>>&)> reply,
                     std::function<void(double fraction)> progress = {});
    void invalidateCache(const QUrl& url) { cache_.invalidate(url); }
    void clearCache() { cache_.clear(); }
    AnalysisCache<std::vector<BeatMarker>>& cache() { return cache_; }

  private:
    AnalysisCache<std::vector<BeatMarker>> cache_{maxCacheSize};
};

class AudioDuckingService {
  public:
    static constexpr int maxCacheSize = 30;
    static AudioDuckingService& shared();

    // The sensitivity is not part of the cache key: invalidate first to use a new one.
    // Progress and abandoning as for beats.
    void detectVoiceActivity(const QUrl& url, double sensitivity, QObject* context,
                             std::function<void(const Result<std::vector<VoiceSegment>>&)> reply,
                             std::function<void(double fraction)> progress = {});
    void invalidateCache(const QUrl& url) { cache_.invalidate(url); }
    void clearCache() { cache_.clear(); }
    AnalysisCache<std::vector<VoiceSegment>>& cache() { return cache_; }

  private:
    AnalysisCache<std::vector<VoiceSegment>> cache_{maxCacheSize};
};

} // namespace cutova
