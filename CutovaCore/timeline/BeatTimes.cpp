/*
 * Collects the visited beat times into a vector for callers that need a list, neither sorted nor
 * stripped of duplicates.
 */
#include "timeline/BeatTimes.h"

namespace cutova {

std::vector<double> beatTimes(const std::vector<Track>& videoTracks, const std::vector<Track>& audioTracks,
                              const std::optional<Uuid>& excluding) {
    std::vector<double> times;
    forEachBeatTime(videoTracks, audioTracks, excluding, [&](double t) { times.push_back(t); });
    return times;
}

} // namespace cutova
