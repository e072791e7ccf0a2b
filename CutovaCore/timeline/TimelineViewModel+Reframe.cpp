// TimelineViewModel: automatic reframing — a clip scaled to fill a canvas of another shape and
// moved over time so its subject stays in view.
#include "timeline/TimelineViewModel.h"

#include "analysis/AutoReframeService.h"
#include "model/CanvasRatio.h"
#include "rendering/EffectFilterMapper.h"
#include "state/AppState.h"
#include "timeline/ClipChange.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <optional>

namespace cutova {

namespace {

constexpr double kReframeSampleInterval = 0.5;

void reframeMark(Published<UuidSet>& running, const Uuid& clipID, bool on) {
    auto ids = running.get();
    if (on)
        ids.insert(clipID);
    else
        ids.erase(clipID);
    running.set(ids);
}

void reframeSetProgress(Published<std::unordered_map<Uuid, double>>& progress, const Uuid& clipID,
                        std::optional<double> fraction) {
    auto all = progress.get();
    if (fraction)
        all[clipID] = *fraction;
    else
        all.erase(clipID);
    progress.set(all);
}

// The first effect of the type, or a new one with the type's defaults appended.
Effect& reframeEffectOfType(Clip& clip, EffectType type) {
    for (Effect& effect : clip.effects)
        if (effect.type == type) return effect;
    clip.effects.push_back(Effect(type));
    return clip.effects.back();
}

size_t indexOfType(const Clip& clip, EffectType type) {
    const auto it = std::find_if(clip.effects.begin(), clip.effects.end(),
                                 [&](const Effect& e) { return e.type == type; });
    return size_t(it - clip.effects.begin());
}

// The offsets move the filled picture: the position effect is drawn after the scale, in the
// same run of transforms (only transforms, or effects the chain passes over, between them), so
// no crop between the two cuts away what the offset brings into view. Otherwise it moves to
// just after the scale.
void keepPositionAfterScale(Clip& clip) {
    const size_t scale = indexOfType(clip, EffectType::scale);
    const size_t position = indexOfType(clip, EffectType::position);
    if (scale >= clip.effects.size() || position >= clip.effects.size()) return;
    bool together = position > scale;
    for (size_t i = scale + 1; together && i < position; ++i)
        together = EffectFilterMapper::movesPicture(clip.effects[i].type) ||
                   EffectFilterMapper::isSkipped(clip.effects[i]);
    if (together) return;
    Effect moved = std::move(clip.effects[position]);
    clip.effects.erase(clip.effects.begin() + std::ptrdiff_t(position));
    clip.effects.insert(clip.effects.begin() + std::ptrdiff_t(indexOfType(clip, EffectType::scale) + 1),
                        std::move(moved));
}

} // namespace

void TimelineViewModel::applyReframeTranslation(Clip& clip, const ReframeResult& result) {
    const double f = result.fillScale;
    Effect& scale = reframeEffectOfType(clip, EffectType::scale);
    scale.parameters = {{QStringLiteral("x"), f}, {QStringLiteral("y"), f}};
    scale.keyframes.clear();
    // The analysis times are seconds of the source file; the clip's keyframes count from its
    // media start, so framing found at a moment of the source plays when that moment does.
    auto shifted = [&](const std::vector<PropertyKeyframe>& list) {
        std::vector<PropertyKeyframe> out = list;
        for (PropertyKeyframe& k : out)
            k.time -= clip.mediaStart;
        return out;
    };
    Effect& position = reframeEffectOfType(clip, EffectType::position);
    position.parameters = {{QStringLiteral("translateX"), 0.0}, {QStringLiteral("translateY"), 0.0}};
    position.keyframes = {{QStringLiteral("translateX"), shifted(result.positionKeyframes)},
                          {QStringLiteral("translateY"), shifted(result.positionYKeyframes)}};
    keepPositionAfterScale(clip);
}

void TimelineViewModel::autoReframe(const Uuid& clipID) {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return;
    const MediaReference& media = clip->mediaReference;
    if (!media.width || !media.height || *media.width <= 0 || *media.height <= 0) return;
    reframeMark(autoReframeInProgress, clipID, true);
    const double source = double(*media.width) / double(*media.height);
    const double target = aspectRatio(current->settings.canvasRatio).value_or(source);
    if (std::abs(target - source) <= 0.01) {
        reframeMark(autoReframeInProgress, clipID, false);
        return;
    }
    // A second run of the clip takes the place of the first, whose answer no longer matters.
    QPointer<QObject> previous = autoReframeRuns_[clipID];
    auto* run = new QObject(this);
    autoReframeRuns_[clipID] = run;
    reframeSetProgress(autoReframeProgress, clipID, 0.0);
    AutoReframeService::shared().analyze(
        media.url, kReframeSampleInterval, run,
        [this, clipID, source, target, run](const Result<AutoReframeService::Keypoints>& answer) {
            const auto unmark = qScopeGuard([&] {
                reframeMark(autoReframeInProgress, clipID, false);
                reframeSetProgress(autoReframeProgress, clipID, std::nullopt);
                autoReframeRuns_.erase(clipID);
                run->deleteLater();
            });
            if (!answer) {
                // A file that cannot be read is a failure the user is told of, not silence.
                if (appState_)
                    appState_->showToast(QStringLiteral("Auto-Reframe failed: %1").arg(answer.error().message),
                                         ToastStyle::error);
                return;
            }
            if (answer.value().empty()) return;
            const ReframeResult result = AutoReframeService::makeReframeResult(answer.value(), source, target);
            commit(QStringLiteral("Auto-Reframe"), [&](const Project& p) {
                return changeClip(p, clipID, [&](Clip& c) -> ChangeResult {
                    applyReframeTranslation(c, result);
                    return {};
                });
            });
        },
        [this, clipID](double fraction) { reframeSetProgress(autoReframeProgress, clipID, fraction); });
    delete previous.data();
}

void TimelineViewModel::cancelAutoReframe(const Uuid& clipID) {
    const auto it = autoReframeRuns_.find(clipID);
    if (it == autoReframeRuns_.end()) return;
    // The run's answer never comes once its request object is gone.
    QObject* run = it->second.data();
    autoReframeRuns_.erase(it);
    delete run;
    reframeMark(autoReframeInProgress, clipID, false);
    reframeSetProgress(autoReframeProgress, clipID, std::nullopt);
}

} // namespace cutova
