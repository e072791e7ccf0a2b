/*
 * Turns one FeedbackContent into the two forms in which a report leaves the sheet, JSON for the
 * endpoint and plain text for the clipboard, and gathers the optional parts that go into it. The
 * system line takes two steps: currentSystemInfo() fills a SystemInfo, then systemInfoString()
 * formats it. The log excerpt comes from collectSessionLogs(). The GPU name is the one value kept
 * between calls.
 */
#include "feedback/FeedbackReport.h"
#include "foundation/TextFormat.h"

#include "foundation/Blanks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSysInfo>

namespace cutova {

namespace {

// Makes a throwaway offscreen context current, since glGetString answers only for a current
// context. Any step that fails gives nullopt, which ends up as "Unknown" in the system line.
std::optional<QString> openGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<QString> name;
    // Copied while the context is still current, as the string belongs to the GL driver.
    if (renderer && *renderer) name = QString::fromUtf8(renderer);
    context.doneCurrent();
    return name;
}

} // namespace

bool canSubmitFeedback(const QString& subject, const QString& description) {
    return !trimmingBlanks(subject).isEmpty() && !trimmingBlanks(description).isEmpty();
}

QByteArray feedbackJson(const FeedbackContent& content) {
    QJsonObject report;
    report.insert(QStringLiteral("type"), rawValue(content.type));
    report.insert(QStringLiteral("subject"), content.subject);
    report.insert(QStringLiteral("description"), content.description);
    if (content.systemInfo) report.insert(QStringLiteral("systemInfo"), *content.systemInfo);
    report.insert(QStringLiteral("logs"), content.logs);
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

QString feedbackClipboardText(const FeedbackContent& content) {
    QString text = QStringLiteral("[%1] ").arg(rawValue(content.type)) + content.subject +
                   QStringLiteral("\n\n") + content.description;
    if (content.systemInfo) text += QStringLiteral("\n\n") + *content.systemInfo;
    if (!content.logs.isEmpty()) text += QStringLiteral("\n\n--- Session Logs ---\n") + content.logs;
    return text;
}

QString systemInfoString(const SystemInfo& info) {
    const QString unknown = QStringLiteral("Unknown");
    // One arg() call fills all four places in a single pass, so a value that itself contains "%2"
    // is left as it is.
    return QStringLiteral("Linux: %1 | Cutova: %2 (%3) | GPU: %4")
        .arg(info.osVersion.isEmpty() ? unknown : info.osVersion, info.appVersion.value_or(unknown),
             info.build.value_or(unknown), info.gpu.value_or(unknown));
}

SystemInfo currentSystemInfo(const QString& appVersion, const QString& build) {
    // Making a context costs a few milliseconds and the answer cannot change while running.
    static const std::optional<QString> gpu = openGLRenderer();
    SystemInfo info;
    info.osVersion = QSysInfo::prettyProductName();
    if (!appVersion.isEmpty()) info.appVersion = appVersion;
    if (!build.isEmpty()) info.build = build;
    info.gpu = gpu;
    return info;
}

QString collectSessionLogs(const LogStore& store, qsizetype maxCharacters) {
    const std::vector<LogEntry> entries = store.entries(); // oldest first
    QString text;
    qsizetype characters = 0;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->subsystem != QLatin1StringView(Logger::subsystem)) continue;
        const QString line = formatLogLine(*entry) + u'\n';
        const qsizetype length = graphemeCount(line);
        // The line break is part of the length. With a limit of 10 and lines of 6 and 5, the first
        // is kept and 6 + 5 = 11 ends the loop. Stopping here, not skipping, keeps the excerpt
        // free of gaps.
        if (characters + length > maxCharacters) break;
        text += line;
        characters += length;
    }
    return text;
}

} // namespace cutova
