/*
 * Builds the single-instruction filter form, looks up the instruction for a time, and checks that
 * the instructions cover the timeline in order. The lookup is a linear scan that relies on no
 * ordering and does not call validate; in a list that validate accepts, ranges neither overlap nor
 * leave holes.
 */
#include "media/VideoComposition.h"

#include "media/FrameConversion.h"
#include "media/MediaError.h"

namespace cutova {

VideoComposition VideoComposition::withFilterHandler(const Composition& asset, VideoFilterHandler handler) {
    VideoComposition vc;
    vc.filterHandler = std::move(handler);
    const auto videoTracks = asset.tracks(TrackMediaType::video);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), asset.duration()};
    // An engaged but empty list says that no track is read, which differs from leaving the
    // optional unset.
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{};
    if (!videoTracks.empty()) instruction->requiredSourceTrackIDs->push_back(videoTracks.front()->trackID());
    vc.instructions.push_back(std::move(instruction));
    vc.renderSize = QSizeF(1920, 1080);
    if (!videoTracks.empty()) {
        const QSizeF s =
            displaySize(videoTracks.front()->naturalSize(), videoTracks.front()->preferredTransform());
        // A track without a usable size keeps the 1920×1080 set above.
        if (s.width() > 0 && s.height() > 0) vc.renderSize = s;
    }
    return vc;
}

// The result points into the instructions vector, so it holds only until that vector is changed.
// Null entries are skipped.
const VideoCompositionInstructionPtr* VideoComposition::instructionAt(const MediaTime& t) const {
    for (const auto& i : instructions)
        if (i && i->timeRange.contains(t)) return &i;
    return nullptr;
}

Result<void> VideoComposition::validate(const MediaTime& duration) const {
    const auto fail = [](const QString& why) {
        return Failure{mediaError(MediaErrorKind::noInstruction, QString(), why)};
    };
    if (!frameDuration.isNumeric() || !(MediaTime::zero() < frameDuration))
        return fail(QStringLiteral("The frame duration must be positive."));
    if (instructions.empty()) return fail(QStringLiteral("The video composition has no instructions."));
    MediaTime expected;
    // For a duration of 10 s, ranges 0–4 and 4–10 pass, while 0–4 and 5–10 fail at k = 1 because 5
    // differs from the expected 4.
    for (size_t k = 0; k < instructions.size(); ++k) {
        const auto& i = instructions[k];
        if (!i || !i->timeRange.isValid())
            return fail(QStringLiteral("Instruction %1 has no valid time range.").arg(k));
        if (k == 0 && MediaTime::zero() < i->timeRange.start)
            return fail(QStringLiteral("The first instruction starts after time zero."));
        if (k > 0 && i->timeRange.start != expected)
            return fail(QStringLiteral("Instruction %1 does not start where the previous one ends.").arg(k));
        expected = i->timeRange.end();
    }
    if (expected < duration) return fail(QStringLiteral("The instructions end before the composition does."));
    return {};
}

} // namespace cutova
