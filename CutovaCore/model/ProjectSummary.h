// One row of the project browser and the recent-projects list: what a list of stored projects
// shows without opening them. Built by the project store's listing. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace cutova {

struct Project;

struct ProjectSummary {
    Uuid id;
    QString name;
    QDateTime modifiedAt;
    std::optional<double> duration;         // seconds; absent for an empty timeline
    std::optional<QString> resolutionLabel; // the settings' label, "1080p" or "1080x1920"
    std::optional<QString> thumbnailPath;   // set only when the thumbnail file exists
    // The document the listing read it from: normally "<id>.cutova.json" in the projects folder,
    // but a file copied or renamed there by hand has another name. Not part of the summary's JSON.
    std::optional<QString> documentPath;
    // Set when the document cannot be read or decoded: why, in words (the decoder's, naming the
    // field). Such a summary's id and name are the document's where they could be read, else the
    // file's name, and its date is the file's. Not part of the summary's JSON.
    std::optional<QString> damage;

    // The summary of a stored project. `thumbnailPath` is passed in by the store, which alone
    // knows where thumbnails live; give it only when the file exists.
    static ProjectSummary of(const Project& project, std::optional<QString> thumbnailPath);

    bool operator==(const ProjectSummary&) const = default;
};

// "id", "name" and "modifiedAt" required; the rest left out when absent.
JsonValue toJson(const ProjectSummary& summary);
void fromJson(const JsonNode& node, ProjectSummary& out);

} // namespace cutova
