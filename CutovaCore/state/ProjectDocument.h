// The project document: one JSON file per project in the projects folder, holding the project,
// its media library and one bookmark per media reference so the files are found again after a
// restart. Written and read by `ProjectStorageService` and by project import. Plain value.
//
//   { "version" : 1, "project" : {...}, "mediaReferences" : [...],
//     "mediaBookmarks" : { "<MEDIA UUID>" : "<base64>" } }
//
// Reading trusts nothing: every media URL, in the library and in every clip, must be a local
// `file:` URL (see MediaFiles.h), or the whole document is rejected with the offending path.
// "version" is optional (1) and otherwise ignored; the other three keys are required.
#pragma once

#include "foundation/Json.h"
#include "model/MediaReference.h"
#include "model/Project.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace cutova {

struct ProjectData {
    std::int64_t version = 1;
    Project project;
    std::vector<MediaReference> mediaReferences;
    std::map<QString, QByteArray> mediaBookmarks; // upper-case media UUID -> bookmark bytes
    // Not stored: what reading mended in the project (repeated ids, `renewRepeatedIdentities`), in words
    // for the user; empty when the document needed nothing.
    QString repairs;

    bool operator==(const ProjectData&) const = default;
};

JsonValue toJson(const ProjectData& data);
void fromJson(const JsonNode& node, ProjectData& out);

// Reads and decodes the document at `path`, then mends repeated ids (saying so in `repairs`).
// Errors carry a readable description: the file system's, or the decoder's with the coding path
// ("… (at project.timeline.videoTracks[0])").
Result<ProjectData> readProjectDocument(const QString& path);

// The decoder's error as a general error of kind "coding".
Error codingError(const CodingError& error);

} // namespace cutova
