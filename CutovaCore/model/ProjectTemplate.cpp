/*
 * Turns a template into an editable project and serves the built-in templates from one shared,
 * read-only list. Times inside a section are relative: createProject keeps a running start, which
 * places each section's marker and is handed to placeholderOverlay to shift that section's texts
 * onto the project's timeline. The finished texts then replace the default text tracks as a single
 * track.
 */
#include "model/ProjectTemplate.h"

#include "model/Project.h"
#include "model/TextStylePreset.h"

namespace cutova {
namespace {

// A new overlay's look, then the named style preset, then the size and weight overrides.
TextOverlay placeholderOverlay(const TemplateTextOverlay& text, double sectionStart) {
    TextOverlay overlay(text.text, sectionStart + text.relativeStart, text.duration);
    overlay.positionX = text.positionX;
    overlay.positionY = text.positionY;
    overlay.entranceAnimation = text.entranceAnimation;
    overlay.exitAnimation = text.exitAnimation;
    // An id the preset registry does not know is passed over silently, leaving the new overlay's
    // own look. The overrides must come after this, or the preset could write over them.
    if (text.textStylePresetID)
        if (const auto* preset = TextStylePresetRegistry::shared().preset(*text.textStylePresetID))
            preset->apply(overlay);
    if (text.fontSizeOverride) overlay.fontSize = *text.fontSizeOverride;
    if (text.fontWeightOverride) overlay.fontWeight = *text.fontWeightOverride;
    return overlay;
}

} // namespace

Project ProjectTemplate::createProject(const QString& name, const WallClock& clock) const {
    // The values are matched by position: 48000 lands in sampleRate, for which a template has no
    // field. Reordering the fields of ProjectSettings would break this.
    Project project(name,
                    ProjectSettings{settings.width, settings.height, settings.frameRate, 48000, settings.canvasRatio,
                                    settings.canvasBackground},
                    clock);
    std::vector<Marker> markerList;
    std::vector<TextOverlay> overlays;
    double sectionStart = 0;
    for (const auto& section : sections) {
        markerList.emplace_back(section.name, sectionStart, MarkerColor::blue);
        for (const auto& text : section.textOverlays) overlays.push_back(placeholderOverlay(text, sectionStart));
        // Advances only after the section's marker and texts are placed: sections of 3, 5 and 5
        // seconds start at 0, 3 and 8.
        sectionStart += section.duration;
    }
    for (const auto& marker : markers) markerList.emplace_back(marker.name, marker.timeOffset, marker.color);
    project.timeline.markers = std::move(markerList);
    if (!overlays.empty()) {
        project.timeline.textTracks.clear();
        project.timeline.textTracks.emplace_back(QStringLiteral("Template Text"), std::move(overlays));
    }
    return project;
}

ProjectTemplateRegistry::ProjectTemplateRegistry() : templates_(builtInProjectTemplates()) {}

const ProjectTemplateRegistry& ProjectTemplateRegistry::shared() {
    static const ProjectTemplateRegistry registry;
    return registry;
}

std::vector<ProjectTemplate> ProjectTemplateRegistry::templates(ProjectTemplateCategory category) const {
    std::vector<ProjectTemplate> matching;
    for (const auto& t : templates_)
        if (t.category == category) matching.push_back(t);
    return matching;
}

// The pointer refers into templates_, so it must not outlive the registry.
const ProjectTemplate* ProjectTemplateRegistry::templateById(const QString& id) const {
    for (const auto& t : templates_)
        if (t.id == id) return &t;
    return nullptr;
}

} // namespace cutova
