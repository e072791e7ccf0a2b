// What the feedback sheet sends or copies: the report's JSON body, the same content as plain
// text for the clipboard, the one-line description of the machine, the excerpt of this session's
// log, and the rules for when a report may be sent. Pure functions of their arguments apart from
// `currentSystemInfo`; any thread.
#pragma once

#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace cutova {

enum class FeedbackType { bug, feature, general };

CUTOVA_ENUM_RAW_VALUES(FeedbackType, {FeedbackType::bug, "Bug Report"},
                       {FeedbackType::feature, "Feature Request"},
                       {FeedbackType::general, "General Feedback"})

inline constexpr FeedbackType allFeedbackTypes[] = {FeedbackType::bug, FeedbackType::feature,
                                                    FeedbackType::general};

// Both texts hold more than blanks (spaces and tabs; a line break counts as content).
bool canSubmitFeedback(const QString& subject, const QString& description);

struct FeedbackContent {
    FeedbackType type = FeedbackType::general;
    QString subject;                   // as typed, never trimmed
    QString description;               // as typed, never trimmed
    std::optional<QString> systemInfo; // present while the user includes it
    QString logs;                      // empty unless the user includes the session log
};

// A compact JSON object of strings: "type", "subject", "description", "systemInfo" (only when
// present) and "logs" (always, possibly empty).
QByteArray feedbackJson(const FeedbackContent& content);

// "[Bug Report] subject", a blank line and the description, then the system line and the
// "--- Session Logs ---" section, each only when present.
QString feedbackClipboardText(const FeedbackContent& content);

struct SystemInfo {
    QString osVersion;
    std::optional<QString> appVersion;
    std::optional<QString> build;
    std::optional<QString> gpu;
};

// "Linux: <os> | Cutova: <version> (<build>) | GPU: <gpu>", with "Unknown" for what is missing.
QString systemInfoString(const SystemInfo& info);

// This machine: the distribution's name and version, the application's version and build, and
// the renderer string of an OpenGL context when one can be made (asked once per process).
SystemInfo currentSystemInfo(const QString& appVersion, const QString& build);

// The store's entries of the editor's logging subsystem, newest first, one line each
// ("[date] [category] [LEVEL] message\n"), stopping before the first line that would take the
// text past `maxCharacters` user-perceived characters.
inline constexpr qsizetype sessionLogCharacterLimit = 50000;
QString collectSessionLogs(const LogStore& store, qsizetype maxCharacters = sessionLogCharacterLimit);

} // namespace cutova
