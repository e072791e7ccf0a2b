/*
 * Reduces a whole project to the few values a list shows, and moves that row to and from JSON.
 * Building from a project leaves documentPath and damage unset and the decoder does not touch
 * them, so the caller fills them in where they apply.
 */
#include "model/ProjectSummary.h"

#include "model/Project.h"

namespace cutova {

ProjectSummary ProjectSummary::of(const Project& project, std::optional<QString> thumbnailPath) {
    ProjectSummary summary;
    summary.id = project.id;
    summary.name = project.name;
    summary.modifiedAt = project.modifiedAt;
    // The length stays absent unless it is above zero, so an empty timeline shows no duration
    // rather than 0.
    if (const double length = project.timeline.duration(); length > 0) summary.duration = length;
    summary.resolutionLabel = project.settings.resolutionLabel();
    summary.thumbnailPath = std::move(thumbnailPath);
    return summary;
}

JsonValue toJson(const ProjectSummary& summary) {
    return JsonObjectBuilder()
        .add("id", summary.id)
        .add("name", summary.name)
        .add("modifiedAt", summary.modifiedAt)
        .addIfPresent("duration", summary.duration)
        .addIfPresent("resolutionLabel", summary.resolutionLabel)
        .addIfPresent("thumbnailPath", summary.thumbnailPath);
}

void fromJson(const JsonNode& node, ProjectSummary& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.modifiedAt = r.required<QDateTime>("modifiedAt");
    out.duration = r.optional<double>("duration");
    out.resolutionLabel = r.optional<QString>("resolutionLabel");
    out.thumbnailPath = r.optional<QString>("thumbnailPath");
}

} // namespace cutova
