/*
 * Checks the text and decision side of feedback with plain function calls, needing neither a sheet
 * nor a server. A FeedbackContent is filled in and rendered either as the JSON body to post or as
 * the text to copy, and the session log that goes into it is collected from a LogStore. The send
 * tests cover the two decisions around a request: which message a result turns into, and whether a
 * redirect may be followed. Log entries come from one helper with fixed UTC times, so the expected
 * lines can be spelled out in full.
 */
#include "feedback/FeedbackReport.h"
#include "feedback/FeedbackSender.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// Blank means spaces and tabs here: " \t " is refused as a description, while "\n\n" passes.
// Blanks around real text do no harm, so "\tx\t" counts as a subject.
TEST(FeedbackReport, CanSubmitNeedsMoreThanBlanksInBothFields) {
    const struct {
        QString subject, description;
        bool can;
    } rows[] = {
        {"Crash", "On export", true}, {"", "text", false},  {"   ", "text", false}, {"Crash", " \t ", false},
        {"Crash", "\n\n", true},      {"\tx\t", "y", true}, {"Crash", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(canSubmitFeedback(row.subject, row.description), row.can)
            << row.subject.toStdString() << " / " << row.description.toStdString();
}

TEST(FeedbackReport, JsonBodyCarriesSystemInfoOnlyWhenIncludedAndLogsAlways) {
    const struct {
        std::optional<QString> systemInfo;
        QString logs;
        // QJsonObject::keys() returns the names sorted, so these lists must be alphabetical
        // whatever order the body is built in.
        QStringList keys;
    } rows[] = {
        {std::nullopt, "", {"description", "logs", "subject", "type"}},
        {QString("Linux: x"), "", {"description", "logs", "subject", "systemInfo", "type"}},
        {QString("Linux: x"), "[l]\n", {"description", "logs", "subject", "systemInfo", "type"}},
    };
    for (const auto& row : rows) {
        FeedbackContent content;
        content.type = FeedbackType::bug;
        content.subject = QStringLiteral("  Subject ");
        content.description = QStringLiteral("Line one\nline two ");
        content.systemInfo = row.systemInfo;
        content.logs = row.logs;
        const QByteArray body = feedbackJson(content);
        // The description holds a line break, but JSON escapes it, so a raw newline byte could
        // only come from indented output.
        EXPECT_FALSE(body.contains('\n')) << "compact";
        const QJsonObject report = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(report.keys(), row.keys);
        EXPECT_EQ(report.value("type").toString(), QStringLiteral("Bug Report"));
        EXPECT_EQ(report.value("subject").toString(), content.subject) << "sent exactly as typed";
        EXPECT_EQ(report.value("description").toString(), content.description);
        EXPECT_EQ(report.value("logs").toString(), row.logs);
        if (row.systemInfo) {
            EXPECT_EQ(report.value("systemInfo").toString(), *row.systemInfo);
        }
    }
}

// Without system info and logs the text ends right after the description, with no empty log
// heading. With them, a blank line sets each part off and the log keeps its own final newline.
TEST(FeedbackReport, ClipboardTextHasOnlyThePartsPresent) {
    FeedbackContent content;
    content.type = FeedbackType::bug;
    content.subject = QStringLiteral("S");
    content.description = QStringLiteral("D");
    EXPECT_EQ(feedbackClipboardText(content), QStringLiteral("[Bug Report] S\n\nD"));
    content.type = FeedbackType::feature;
    content.systemInfo = QStringLiteral("Linux: 12");
    content.logs = QStringLiteral("[2025-03-01T09:30:00Z] [AppState] [INFO] hi\n");
    EXPECT_EQ(feedbackClipboardText(content),
              QStringLiteral("[Feature Request] S\n\nD\n\nLinux: 12\n\n--- Session Logs ---\n"
                             "[2025-03-01T09:30:00Z] [AppState] [INFO] hi\n"));
}

TEST(FeedbackReport, SystemInfoLineSaysUnknownForWhatIsMissing) {
    EXPECT_EQ(systemInfoString({"Debian GNU/Linux 12", QString("0.1"), QString("7"), QString("llvmpipe")}),
              QStringLiteral("Linux: Debian GNU/Linux 12 | Cutova: 0.1 (7) | GPU: llvmpipe"));
    // An empty system name and a missing optional are treated alike: both read Unknown.
    EXPECT_EQ(systemInfoString({"", std::nullopt, std::nullopt, std::nullopt}),
              QStringLiteral("Linux: Unknown | Cutova: Unknown (Unknown) | GPU: Unknown"));
    // The real values differ between machines, so only the fixed prefix is compared.
    EXPECT_TRUE(systemInfoString(currentSystemInfo("0.1", "1")).startsWith(QStringLiteral("Linux: ")));
}

// The category is fixed, so entries of the same level have a prefix of the same length, which the
// limit test's arithmetic relies on.
LogEntry entry(const char* subsystem, LogLevel level, const QString& message, int second) {
    return {QDateTime(QDate(2025, 3, 1), QTime(9, 30, second), Qt::UTC), QString::fromLatin1(subsystem),
            QStringLiteral("AppState"), level, message};
}

TEST(FeedbackReport, SessionLogsAreTheEditorsEntriesNewestFirst) {
    LogStore store;
    store.append(entry("com.cutova.app", LogLevel::info, "first", 1));
    // Selection goes by subsystem, not severity: this error is dropped while the info entry before
    // it is kept.
    store.append(entry("org.other", LogLevel::error, "foreign", 2));
    store.append(entry("com.cutova.app", LogLevel::fault, "last", 3));
    EXPECT_EQ(collectSessionLogs(store), QStringLiteral("[2025-03-01T09:30:03Z] [AppState] [FAULT] last\n"
                                                        "[2025-03-01T09:30:01Z] [AppState] [INFO] first\n"));
    EXPECT_EQ(collectSessionLogs(LogStore()), QString());
}

TEST(FeedbackReport, SessionLogsStopAtTheFirstLineThatWouldPassTheLimit) {
    LogStore store;
    // The prefix "[2025-03-01T09:30:00Z] [AppState] [INFO] " is 41 characters and the newline adds
    // one, so a line costs 42 plus its message.
    const qsizetype lineOverhead = formatLogLine(entry("com.cutova.app", LogLevel::info, "", 0)).size() + 1;
    // Newest first with a limit of 200: a 150-character line fits, the 60-character message after
    // it does not, and the short oldest line, which alone would still fit, is left out as well.
    store.append(entry("com.cutova.app", LogLevel::info, "x", 1));
    store.append(entry("com.cutova.app", LogLevel::info, QString(60, u'b'), 2));
    // The message gets 108 characters, which makes the line exactly 150. The next line costs 42 +
    // 60 = 102 and would bring the total to 252. The oldest costs 43 and would give 193, so only
    // the stop rule keeps it out.
    store.append(entry("com.cutova.app", LogLevel::info, QString(150 - lineOverhead, u'a'), 3));
    const QString text = collectSessionLogs(store, 200);
    EXPECT_EQ(text.size(), 150);
    EXPECT_FALSE(text.contains(QStringLiteral("] x")));

    // Characters are counted as the user sees them: a flag is one character, not four code units.
    LogStore flags;
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    flags.append(entry("com.cutova.app", LogLevel::info, flag.repeated(10), 1));
    // Ten flags are 40 UTF-16 units but count as 10, so the line costs 52. A limit of 52 admits
    // it, which makes the limit inclusive; at 51 nothing is returned, because the line is not cut
    // to fit.
    EXPECT_FALSE(collectSessionLogs(flags, lineOverhead + 10).isEmpty());
    EXPECT_TRUE(collectSessionLogs(flags, lineOverhead + 9).isEmpty());
}

TEST(FeedbackSend, StatusAndErrorsMapToTheSheetsTexts) {
    const QString server = QStringLiteral("Server error. Try Copy to Clipboard instead.");
    const struct {
        // Initialised as transport error, then HTTP status. No text means success, which takes a
        // status from 200 to 299. A result with neither value gets the server text, while a
        // transport error is quoted.
        FeedbackSendResult result;
        std::optional<QString> text;
    } rows[] = {
        {{std::nullopt, 200}, std::nullopt},
        {{std::nullopt, 204}, std::nullopt},
        {{std::nullopt, 299}, std::nullopt},
        {{std::nullopt, 300}, server},
        {{std::nullopt, 404}, server},
        {{std::nullopt, 500}, server},
        {{std::nullopt, 101}, server},
        {{std::nullopt, std::nullopt}, server},
        {{QString("Connection refused"), std::nullopt}, QStringLiteral("Failed to send: Connection refused")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(feedbackFailureText(row.result), row.text);
}

// A repost needs scheme, host and port to agree with the endpoint. Upper case in the host and an
// explicit 443 make no difference, since QUrl lowercases hosts and 443 is the https default. On
// the same origin a 302 is reposted just like a 307, although many HTTP clients turn a 302 into a
// GET without the body.
TEST(FeedbackSend, RedirectsRepostOnlyToTheEndpointsOwnHttpsOriginAndNeverSendTheReportElsewhere) {
    const QUrl endpoint("https://script.example.com/macros/s/ID/exec");
    const struct {
        const char* target;
        int status;
        RedirectAction action;
    } rows[] = {
        {"https://script.example.com/other", 302, RedirectAction::repost},
        {"https://script.example.com/other", 307, RedirectAction::repost},
        {"https://SCRIPT.example.com:443/x", 308, RedirectAction::repost},
        {"https://script.example.com.evil.net/x", 302, RedirectAction::stop}, // contains the name
        {"https://evilscript.example.com/x", 303, RedirectAction::stop},
        {"https://script.example.com:8443/x", 301, RedirectAction::stop},
        {"https://usercontent.example.org/x", 302, RedirectAction::stop},
        // "Send it there instead": the report was not taken, and it goes to no other host.
        {"https://usercontent.example.org/x", 307, RedirectAction::stop},
        {"https://script.example.com:8443/x", 308, RedirectAction::stop},
        {"http://script.example.com/x", 302, RedirectAction::stop}, // never downgraded
        {"ftp://script.example.com/x", 302, RedirectAction::stop},
    };
    for (const auto& row : rows)
        EXPECT_EQ(feedbackRedirectAction(endpoint, QUrl(QString::fromLatin1(row.target)), row.status), row.action)
            << row.target << " " << row.status;
}

} // namespace
} // namespace cutova
