// The editor window's four stored settings: the left sidebar shown, the inspector column allowed,
// the audio meter shown and the sidebar's tab. They live in the user defaults under
// "isMediaBrowserVisible", "isInspectorVisible", "showAudioMeter" and "leftPanelTab" (its raw
// value), are read through at construction and written through on every change, so the next
// launch shows the same layout. Owned by the editor window; main thread only; each field
// publishes its changes for the views that follow it (toolbar toggles, sidebar, meter).
#pragma once

#include "foundation/Published.h"
#include "foundation/UserDefaults.h"

#include <QObject>
#include <QString>

#include <optional>

namespace cutova {

// The left sidebar's five tabs, stored by raw value.
enum class LeftPanelTab { media, effects, music, transitions, history };

QString rawValue(LeftPanelTab tab);
// Nothing for a text that is not one of the five raw values.
std::optional<LeftPanelTab> leftPanelTabFromRaw(const QString& raw);

class EditorSettings : public QObject {
    Q_OBJECT
  public:
    static inline const QString mediaBrowserKey = QStringLiteral("isMediaBrowserVisible");
    static inline const QString inspectorKey = QStringLiteral("isInspectorVisible");
    static inline const QString audioMeterKey = QStringLiteral("showAudioMeter");
    static inline const QString leftPanelTabKey = QStringLiteral("leftPanelTab");

    // Reads the stored values (true, true, true, media when missing or invalid).
    explicit EditorSettings(UserDefaults& defaults, QObject* parent = nullptr);

    Published<bool> isMediaBrowserVisible{true};
    Published<bool> isInspectorVisible{true};
    Published<bool> showAudioMeter{true};
    Published<LeftPanelTab> leftPanelTab{LeftPanelTab::media};

  private:
    UserDefaults& defaults_;
};

} // namespace cutova
