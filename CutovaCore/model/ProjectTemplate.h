// Built-in recipes for new projects: canvas settings and timed sections whose placeholder texts
// are styled by the text style presets. Fixed data, never stored. The registry is built once on
// first use (thread-safe) and only read afterwards.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Json.h"
#include "model/CanvasBackground.h"
#include "model/CanvasRatio.h"
#include "model/Marker.h"
#include "model/TextOverlayEnums.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace cutova {

struct Project;

enum class ProjectTemplateCategory { socialMedia, youtube, podcast, education, business };

CUTOVA_ENUM_RAW_VALUES(ProjectTemplateCategory, {ProjectTemplateCategory::socialMedia, "Social Media"},
                       {ProjectTemplateCategory::youtube, "YouTube"},
                       {ProjectTemplateCategory::podcast, "Podcast"},
                       {ProjectTemplateCategory::education, "Education"},
                       {ProjectTemplateCategory::business, "Business"})

struct TemplateSettings {
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    double frameRate = 30;
    CanvasRatio canvasRatio = CanvasRatio::original;
    CanvasBackground canvasBackground = CanvasBackground::darkGray;
    bool operator==(const TemplateSettings&) const = default;
};

struct TemplateTextOverlay {
    QString text;
    std::optional<QString> textStylePresetID; // a built-in text style preset's id
    double positionX = 0.5;                   // normalised like an overlay's position
    double positionY = 0.5;
    double relativeStart = 0; // seconds from the start of its section
    double duration = 0;
    TextAnimation entranceAnimation = TextAnimation::none;
    TextAnimation exitAnimation = TextAnimation::none;
    std::optional<double> fontSizeOverride;
    std::optional<FontWeight> fontWeightOverride;
    bool operator==(const TemplateTextOverlay&) const = default;
};

struct TemplateSection {
    QString name;
    double duration = 0; // seconds
    std::vector<TemplateTextOverlay> textOverlays;
    bool operator==(const TemplateSection&) const = default;
};

struct TemplateMarker {
    QString name;
    double timeOffset = 0; // seconds from the start of the project
    MarkerColor color = MarkerColor::red;
    bool operator==(const TemplateMarker&) const = default;
};

struct ProjectTemplate {
    QString id;
    QString name;
    ProjectTemplateCategory category = ProjectTemplateCategory::socialMedia;
    QString iconName;
    QString description;
    TemplateSettings settings;
    std::vector<TemplateSection> sections; // in playing order
    std::vector<TemplateMarker> markers;

    // A new project named `name`: the template's canvas at 48000 Hz on the default timeline, a
    // blue marker at the start of every section followed by the template markers, and, when any
    // section has texts, one text track "Template Text" with them in place of "Text 1". Each text
    // starts from a new overlay's look, then its style preset, then its size and weight overrides.
    Project createProject(const QString& name, const WallClock& clock = WallClock::system()) const;

    bool operator==(const ProjectTemplate&) const = default;
};

// The built-in templates in list order: the registry's contents.
std::vector<ProjectTemplate> builtInProjectTemplates();

class ProjectTemplateRegistry {
public:
    // Builds the built-in list; the shared instance is the one the editor uses.
    ProjectTemplateRegistry();
    static const ProjectTemplateRegistry& shared();

    const std::vector<ProjectTemplate>& templates() const { return templates_; }
    // The templates of one category in list order.
    std::vector<ProjectTemplate> templates(ProjectTemplateCategory category) const;
    // The first template with this id, or null.
    const ProjectTemplate* templateById(const QString& id) const;

private:
    std::vector<ProjectTemplate> templates_;
};

} // namespace cutova
