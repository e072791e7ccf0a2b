/*
 * Loads the editor's layout settings from the user defaults and writes later changes back under
 * the same keys. The tab is converted through one table in both directions, so a stored text reads
 * back as the tab that wrote it.
 */
#include "editor/EditorSettings.h"

#include <array>
#include <utility>

namespace cutova {

namespace {

// A new tab needs a row here and a larger array size. Without its row, rawValue() would store it
// as "media".
constexpr std::array<std::pair<LeftPanelTab, const char*>, 5> kLeftPanelTabRaw{{
    {LeftPanelTab::media, "media"},
    {LeftPanelTab::effects, "effects"},
    {LeftPanelTab::music, "music"},
    {LeftPanelTab::transitions, "transitions"},
    {LeftPanelTab::history, "history"},
}};

bool storedBool(const UserDefaults& defaults, const QString& key) {
    // The key is checked first, so a stored false stays false and only a missing key counts as
    // true.
    return defaults.contains(key) ? defaults.boolValue(key) : true;
}

} // namespace

QString rawValue(LeftPanelTab tab) {
    for (const auto& [value, raw] : kLeftPanelTabRaw)
        if (value == tab) return QString::fromLatin1(raw);
    return QStringLiteral("media");
}

std::optional<LeftPanelTab> leftPanelTabFromRaw(const QString& raw) {
    for (const auto& [value, text] : kLeftPanelTabRaw)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

EditorSettings::EditorSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    isMediaBrowserVisible = storedBool(defaults_, mediaBrowserKey);
    isInspectorVisible = storedBool(defaults_, inspectorKey);
    showAudioMeter = storedBool(defaults_, audioMeterKey);
    // A stored "history" gives the history tab and an unknown text gives media; a missing key
    // leaves the field's initial value.
    if (auto raw = defaults_.string(leftPanelTabKey))
        leftPanelTab = leftPanelTabFromRaw(*raw).value_or(LeftPanelTab::media);

    // Subscribed after the loads above, so those assignments do not trigger a write.
    isMediaBrowserVisible.subscribe(this, [this](bool v) { defaults_.set(mediaBrowserKey, v); });
    isInspectorVisible.subscribe(this, [this](bool v) { defaults_.set(inspectorKey, v); });
    showAudioMeter.subscribe(this, [this](bool v) { defaults_.set(audioMeterKey, v); });
    leftPanelTab.subscribe(this, [this](LeftPanelTab t) { defaults_.set(leftPanelTabKey, rawValue(t)); });
}

} // namespace cutova
